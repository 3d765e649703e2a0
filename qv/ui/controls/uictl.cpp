/*
 * Layers a per-frame skin choice and a count of value messages over the engine's progress bar,
 * kept in one shared table that the skin message fills and frame destruction empties.
 */
#include "qv/ui/controls/uictl.h"

#include "base/rtl/array.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlprogress.h"
#include "engine/frame/frame.h"

namespace {

struct Skin {
    uint32_t frameId;
    uint32_t skin;
    uint32_t values;  // value messages received
};
CArray<Skin> s_skins;  // game thread only; one entry per bar that chose a skin

Skin* Find(uint32_t frameId) {
    for (Skin& s : s_skins)
        if (s.frameId == frameId)
            return &s;
    return nullptr;
}

}  // namespace

int UiCtlProgressProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UICTL_MSG_SKIN) {
        auto skin = uint32_t(reinterpret_cast<uintptr_t>(msg));
        // An out-of-range skin adds no entry and leaves an earlier choice standing.
        if (skin >= UICTL_SKINS)
            return 0;
        Skin* s = Find(hdr->frameId);
        if (!s)
            s = &s_skins[s_skins.Add({hdr->frameId, 0, 0})];
        s->skin = skin;
        FrameInvalidate(hdr->frameId);
        return 1;
    }
    if (hdr->msgId == CTL_PROGRESS_MSG_SET_PERCENT) {
        // Counting starts with the first accepted skin: three values before it and two after give
        // 2.
        if (Skin* s = Find(hdr->frameId))
            s->values++;
    }
    if (hdr->msgId == FRAME_MSG_DESTROY) {
        // A later frame with the same id would otherwise inherit this skin and count.
        for (unsigned i = 0; i < s_skins.Count(); ++i) {
            if (s_skins[i].frameId == hdr->frameId) {
                s_skins.RemoveAt(i);
                break;
            }
        }
    }
    return CtlProgressProc(hdr, msg, out);
}

uint32_t UiCtlProgressGetSkin(uint32_t frameId) {
    Skin* s = Find(frameId);
    // 0 means either skin 0 or no entry.
    return s ? s->skin : 0;
}

uint32_t UiCtlProgressGetValueCount(uint32_t frameId) {
    Skin* s = Find(frameId);
    return s ? s->values : 0;
}
