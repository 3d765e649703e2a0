/*
 * Hands the arguments of the one page procedure defined here unchanged to FrameDefProc.
 */
#include "qv/ui/dialog/dlgoptpages.h"

#include "engine/frame/frame.h"

int DlgOptSoundProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
