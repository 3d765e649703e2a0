// The dialogs that can follow a login, as least forms until their screens
// are built: the terms of use, the matrix card, the change of e-mail, the
// e-mail validation error, the account choice and the second factor. Each
// is an empty frame under its name; the login frame hosts them and reacts
// to their notifications. Game thread only.
#pragma once

struct FrameMsgHdr;

int ActDlgEulaProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActMatrixCardProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActCtlChangeEmailProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgValidationErrorProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgChooseAcctProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgSecondFactorProc(const FrameMsgHdr* hdr, void* msg, void* out);
