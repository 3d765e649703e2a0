#include "qv/ui/dialog/dlgoptpages.h"

#include "engine/frame/frame.h"

int DlgOptGrProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
