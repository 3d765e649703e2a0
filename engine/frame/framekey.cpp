// Keyboard focus.

#include "engine/frame/framepriv.h"

namespace {

void SendFocus(uint32_t frameId, uint32_t focus) {
    FrameMsgKeyFocus msg{focus};
    FrameSendInternal(FrameFromId(frameId), FRAME_MSG_KEY_FOCUS, &msg, nullptr);
}

}  // namespace

int FrameSetKeyFocus(uint32_t frameId) {
    if (frameId && !CMsg::Validate(frameId))
        return 0;
    CFrame* target = frameId ? FrameFromId(frameId) : nullptr;
    if (target == s_keyFocus)
        return 0;
    if (target && !FrameShownInTree(target))
        return 0;

    if (CFrame* old = s_keyFocus) {
        s_keyFocus = nullptr;
        uint32_t oldId = old->Id();
        FrameSetState(old, 0, FRAME_STATE_KEY_FOCUS, 0);
        SendFocus(oldId, 0);
        // A handler that moved the focus itself keeps its choice.
        if (s_keyFocus)
            return 0;
    }
    if (!target || !CMsg::Validate(frameId))
        return 0;
    s_keyFocus = target;
    FrameSetState(target, FRAME_STATE_KEY_FOCUS, 0, 0);
    SendFocus(frameId, 1);
    return 1;
}

uint32_t FrameGetKeyFocus() {
    return s_keyFocus ? s_keyFocus->Id() : 0;
}
