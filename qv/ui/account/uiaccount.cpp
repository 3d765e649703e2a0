#include "qv/ui/account/uiaccount.h"

#include "engine/frame/frame.h"
#include "qv/ui/account/uilogin.h"

int UiAccountCreateProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

int UiAccountEditProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

int UiConciseTextOfferProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

int UiAuthFormProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiLoginFormProc(hdr, msg, out);
}
