// The least progress bar: an instance of the control template drawing
// into its own content layer.
#include <algorithm>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/gr/gr.h"

namespace {

constexpr unsigned BAR_LAYER = 5;

FrameRectF ClientBox(const FrameMsgRebuild* rebuild) {
    return {0, 0, rebuild->clientRect.x1 - rebuild->clientRect.x0,
            rebuild->clientRect.y1 - rebuild->clientRect.y0};
}

struct ProgressControl : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;
    unsigned percent = 0;

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        switch (hdr->msgId) {
        case CTL_MSG_VALUE_75: {
            // A percent from a caller's data: out-of-range values are held
            // to the bar's ends.
            unsigned value = unsigned(std::min<uintptr_t>(reinterpret_cast<uintptr_t>(msg), 100));
            if (value != percent) {
                percent = value;
                FrameInvalidateLayers(hdr->frameId, 1u << BAR_LAYER);
            }
            break;
        }
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
            if (percent && (rebuild->layers & (1u << BAR_LAYER))) {
                FrameRectF box = ClientBox(rebuild);
                box.x1 = box.x1 * float(percent) / 100;
                FrameContentRect bar{hdr->frameId, box, 0xFFFFFFFF, 0, BAR_LAYER, nullptr};
                FrameContentAddRect(&bar);
            }
            break;
        }
        }
    }
};

}  // namespace

int CtlProgressProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<ProgressControl>(hdr, msg, out);
}
