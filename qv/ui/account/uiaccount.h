// The account screens the game UI frame and the login dialog create, as
// least forms: the account-creation and account-edit frames and the
// account offer dialog are empty frames until their screens are built;
// the account login form of the login dialog (UiAuthFormProc) is the login
// form. Game thread only.
#pragma once

struct FrameMsgHdr;

int UiAccountCreateProc(const FrameMsgHdr* hdr, void* msg, void* out);
int UiAccountEditProc(const FrameMsgHdr* hdr, void* msg, void* out);
int UiConciseTextOfferProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The login form inside the login dialog: the account's e-mail and
// password over the login; it notifies its parent with 6 when the login
// completed (the reply as data).
int UiAuthFormProc(const FrameMsgHdr* hdr, void* msg, void* out);
