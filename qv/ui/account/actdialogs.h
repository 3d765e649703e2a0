// The dialogs that can follow a login. The terms of use (acteula.h) and
// the matrix card (actmatrix.h) are built; the change of e-mail, the e-mail
// validation error, the account choice and the second factor are least
// forms until their screens are built, each an empty frame under its name.
// The login frame hosts them all and reacts to their notifications. Game
// thread only.
#pragma once

struct FrameMsgHdr;

int ActDlgEulaProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActMatrixCardProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActCtlChangeEmailProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgValidationErrorProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgChooseAcctProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgSecondFactorProc(const FrameMsgHdr* hdr, void* msg, void* out);
