/*
 * Keeps two state bits, hovered and selected, in the frame's parameter word and draws the
 * selection border from them. The two set messages go through one helper that writes the word and
 * asks for a redraw, and the background draw then reads the same word back. Creation has to clear
 * the word first, since each later change builds on what is stored there.
 */
#include "qv/ui/game/gmctlselection.h"

#include "engine/frame/frame.h"
#include "qv/ui/uiart.h"

namespace gmctlselection {

constexpr uint32_t HOVER = 0x1, SELECTED = 0x2;
constexpr unsigned LAYER = 0;

void Set(const FrameMsgHdr* hdr, uint32_t bit, bool on) {
    const uint32_t state = uint32_t(*hdr->param);
    const uint32_t next = on ? state | bit : state & ~bit;
    // A repeated message costs no redraw: state 0x2 with HOVER on gives 0x3, and the same message
    // again gives 0x3 and stops here.
    if (next == state)
        return;
    *hdr->param = next;
    FrameInvalidate(hdr->frameId);
}

}  // namespace gmctlselection

int GmCtlSelectionProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmctlselection;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        *hdr->param = 0;
        FrameSetMouseFlags(hdr->frameId, 0, 0xFFFFFFFF);
        break;
    case FRAME_MSG_DESTROY:
        *hdr->param = 0;
        break;
    case GM_CTL_SELECTION_MSG_HOVER:
        // The message pointer carries a plain 1 or 0, so it is only tested against null and must
        // not be dereferenced.
        Set(hdr, HOVER, msg != nullptr);
        return 0;
    case GM_CTL_SELECTION_MSG_SELECTED:
        Set(hdr, SELECTED, msg != nullptr);
        return 0;
    case GM_CTL_SELECTION_MSG_GET_STATE:
        if (out)
            *static_cast<uintptr_t*>(out) = *hdr->param;
        return 0;
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & (1u << LAYER)) {
            const uint32_t state = uint32_t(*hdr->param);
            UiArtAddSelectionBorder(hdr->frameId, &rebuild->clientRect, LAYER, state & HOVER,
                                    state & SELECTED, 0);
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
