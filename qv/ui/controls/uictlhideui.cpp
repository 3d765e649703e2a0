/*
 * Drives one check box through a cycle of waiting, counting down and hiding. Checking it leads to
 * UiCtlHideUiArm, which starts listening to input and sets a timer; the timer starts the
 * count-down and registers for ticks, and the tick that reaches zero hides the interface and
 * cursor. Input at any point in the cycle goes to UiCtlHideUiOnInput, which undoes the hiding and
 * sets the timer again. That handler is given no frame, so it finds the control through
 * s_instance, which creation sets and destruction clears. UiCtlHoverFadeProc is separate and
 * shares none of this state.
 */
#include "qv/ui/controls/uictlhideui.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uitimer.h"

namespace {

constexpr uint32_t TIMER_COUNTDOWN_DELAY = 1;
constexpr uint32_t HIDE_UI_TEXT_AS_IS = 8;  // %str1%
constexpr int32_t INPUT_PRIORITY = 1;
constexpr float FADE_LOW = 0.7f, FADE_HIGH = 1.0f, FADE_SECONDS = 0.2f;

// Allocated on FRAME_MSG_CREATE, kept in the frame's parameter and deleted on FRAME_MSG_DESTROY.
struct UiCtlHideUiInstance {
    uint32_t frameId;
    CUiTimer countdown;
    uint32_t shown = 1;  // 0 while this control hides the interface
    // True while the input handlers are registered; it keeps each registration paired with one
    // removal.
    bool armed = false;
};
UiCtlHideUiInstance* s_instance;

void ListenEvents(void (*handler)(const EventHdr*, const void*), bool on) {
    for (uint32_t id : {EVENT_MOUSE_MOVE, EVENT_BUTTON_DOWN, EVENT_KEY_DOWN}) {
        if (on)
            EventRegisterHandler(id, handler, INPUT_PRIORITY);
        else
            EventUnregisterHandler(id, handler);
    }
}
UiCtlHideUiListen s_listen = ListenEvents;

void SetHideUiText(uint32_t frameId, const char16_t* coded) {
    FrameSendMsg(frameId, CTLBTN_MSG_SET_CODED, const_cast<char16_t*>(coded), nullptr);
}

void SetIdleText(const UiCtlHideUiInstance& in) {
    SetHideUiText(in.frameId, TextBuildCodedId(UI_CTL_HIDE_UI_TEXT));
}

// The label, a blank and the time left.
void SetCountText(const UiCtlHideUiInstance& in) {
    CArray<char16_t> text;
    TextBuildCodedBufId(&text, UI_CTL_HIDE_UI_TEXT);
    TextAppendCodedBuf(&text, HIDE_UI_TEXT_AS_IS, {{TEXT_PARAM_STR1, u" "}});
    TextAppendCodedStrBuf(&text, in.countdown.Format());
    SetHideUiText(in.frameId, text.Ptr());
}

// Runs on every input while armed, so the early return matters: one hide request gets exactly one
// show request.
void ShowAgain(UiCtlHideUiInstance& in) {
    if (in.shown)
        return;
    in.shown = 1;
    FrameShowInterface(1);
    FrameShowCursor(1);
}

// Also called when no count-down is running. The countdown value is left as it is, because
// OnHideUiTimer sets it anew.
void StopCountdown(UiCtlHideUiInstance& in) {
    FrameUnregisterMsg(in.frameId, FRAME_MSG_TICK);
    SetIdleText(in);
}

// Reached from both the button's notes and CTLBTN_MSG_SET_CHECKED, so a repeat must not register
// or remove the handlers twice. Repeated arming only starts the wait over.
void UiCtlHideUiArm(UiCtlHideUiInstance& in, bool arm) {
    if (arm) {
        if (!in.armed)
            s_listen(UiCtlHideUiOnInput, true);
        in.armed = true;
        FrameKillTimer(in.frameId, TIMER_COUNTDOWN_DELAY);
        FrameSetTimer(in.frameId, TIMER_COUNTDOWN_DELAY, UI_CTL_HIDE_UI_DELAY);
        return;
    }
    StopCountdown(in);
    FrameKillTimer(in.frameId, TIMER_COUNTDOWN_DELAY);
    if (in.armed)
        s_listen(UiCtlHideUiOnInput, false);
    in.armed = false;
    // Switched off while hiding (by its owner): what it hid comes back.
    ShowAgain(in);
}

void OnHideUiTimer(UiCtlHideUiInstance& in, const FrameMsgTimer* timer) {
    ASSERT_TEXT(timer->code == TIMER_COUNTDOWN_DELAY, "msg.code == TIMER_COUNTDOWN_DELAY");
    if (!CtlQueryValue72(in.frameId))
        return;
    // The count runs upwards from -10 to 0: -10 shows as 00:10 and -1 as 00:01, and reaching 0
    // ends it.
    in.countdown.SetSeconds(-UI_CTL_HIDE_UI_COUNTDOWN);
    SetCountText(in);
    FrameRegisterMsg(in.frameId, FRAME_MSG_TICK);
}

void OnHideUiTick(UiCtlHideUiInstance& in, const FrameMsgTick* tick) {
    bool changed = false;
    in.countdown.Advance(tick->elapsed, &changed);
    if (!changed)
        return;
    if (in.countdown.GetSeconds() < 0) {
        SetCountText(in);
        return;
    }
    StopCountdown(in);
    if (in.shown) {
        in.shown = 0;
        FrameShowInterface(0);
        FrameShowCursor(0);
    }
}

}  // namespace

// Change this only while no control is armed: handlers are removed through whichever function is
// set at that moment, not the one that registered them.
void UiCtlHideUiSetListen(UiCtlHideUiListen listen) {
    s_listen = listen ? listen : ListenEvents;
}

void UiCtlHideUiOnInput(const EventHdr*, const void*) {
    ASSERT_TEXT(s_instance, "ptr");
    UiCtlHideUiInstance& in = *s_instance;
    StopCountdown(in);
    ShowAgain(in);
    FrameKillTimer(in.frameId, TIMER_COUNTDOWN_DELAY);
    FrameSetTimer(in.frameId, TIMER_COUNTDOWN_DELAY, UI_CTL_HIDE_UI_DELAY);
}

int UiCtlHideUiProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    // Null until FRAME_MSG_CREATE has stored the instance and again after FRAME_MSG_DESTROY, hence
    // the checks in the cases below.
    auto* self = hdr->param ? reinterpret_cast<UiCtlHideUiInstance*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlBtnProc;
        *base->styles |= CTLBTN_STYLE_CHECKBOX;
        *base->baseCreateParam = const_cast<char16_t*>(TextBuildCodedId(UI_CTL_HIDE_UI_TEXT));
        break;
    }
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        self = new UiCtlHideUiInstance{id, {}};
        *hdr->param = reinterpret_cast<uintptr_t>(self);
        // The older frame must go before s_instance is replaced: its destroy case asserts that
        // s_instance is still its own, then clears it.
        if (s_instance)
            FrameDestroy(s_instance->frameId);
        s_instance = self;
        SetIdleText(*self);
        break;
    }
    case FRAME_MSG_DESTROY:
        if (self) {
            ShowAgain(*self);
            // The handlers have to go before s_instance is cleared, or the next input would run
            // into the assertion in UiCtlHideUiOnInput.
            if (self->armed)
                s_listen(UiCtlHideUiOnInput, false);
            ASSERT_TEXT(s_instance == self, "s_instance == this");
            s_instance = nullptr;
            delete self;
            *hdr->param = 0;
        }
        break;
    case FRAME_MSG_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (self && notify->notifyId == CTLBTN_NOTIFY_CHECKED)
            UiCtlHideUiArm(*self, true);
        else if (self && notify->notifyId == CTLBTN_NOTIFY_UNCHECKED)
            UiCtlHideUiArm(*self, false);
        break;
    }
    case CTLBTN_MSG_SET_CHECKED:
        // The message pointer is the value: null unchecks, anything else checks. The message then
        // goes on to FrameDefProc like the others.
        if (self)
            UiCtlHideUiArm(*self, msg != nullptr);
        break;
    case FRAME_MSG_TIMER:
        if (self)
            OnHideUiTimer(*self, static_cast<const FrameMsgTimer*>(msg));
        break;
    case FRAME_MSG_TICK:
        if (self)
            OnHideUiTick(*self, static_cast<const FrameMsgTick*>(msg));
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlHoverFadeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        FrameSetOpacity(id, FADE_LOW);
        FrameRegisterMsg(id, FRAME_MSG_HOVER);
        break;
    case FRAME_MSG_HOVER: {
        const auto* hover = static_cast<const FrameMsgHover*>(msg);
        auto inside = [id](uint32_t frame) {
            // The validity check comes before the ancestor test because a hover message may name a
            // frame that no longer exists.
            return frame && FrameIsValid(frame) && (frame == id || FrameIsAncestorOf(id, frame));
        };
        const bool now = inside(hover->newId), before = inside(hover->oldId);
        // Only crossing the outer edge starts a fade. Moving from the control to a frame inside it
        // makes both values true, so the opacity stays.
        if (now != before) {
            if (now)
                FrameFadeOpacity(id, FADE_LOW, FADE_HIGH, FADE_SECONDS, 0);
            else
                FrameFadeOpacity(id, FADE_HIGH, FADE_LOW, FADE_SECONDS, 0);
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
