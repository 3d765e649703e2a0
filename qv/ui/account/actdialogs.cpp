#include "qv/ui/account/actdialogs.h"

#include "engine/frame/frame.h"

int ActCtlChangeEmailProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

int ActDlgValidationErrorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

int ActDlgChooseAcctProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

int ActDlgSecondFactorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
