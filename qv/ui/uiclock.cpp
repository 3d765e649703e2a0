/*
 * Keeps one child text filled with the formatted time, driven by a timer on the parent frame.
 * Creation makes the text and starts the timer; each timer message runs Show, which sets the timer
 * again, reads the clock mode and fills or hides the text. The outer procedure only watches for a
 * change of mode and brings the timer forward, so a refresh takes the same path as a normal
 * second.
 */
#include "qv/ui/uiclock.h"

#include "base/os/win32/exe/time.h"
#include "base/rtl/time.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "qv/const/consttime.h"
#include "qv/mission/missioncli.h"
#include "qv/pref/pref.h"

namespace {

constexpr uint32_t TIMER_CLOCK = 0;
constexpr uint32_t TEXT_STYLES = 0xa4000;  // centred both ways, one line
constexpr int32_t TEXT_STYLE = 11;
constexpr uintptr_t TEXT_EFFECTS = 24;
constexpr uint32_t TEXT_PLACEMENT = FRAME_MARGIN_CENTER | FRAME_MARGIN_FILL_WIDTH |
                                    FRAME_MARGIN_FILL_HEIGHT;

void Show(uint32_t frameId) {
    // Set before the mode is looked at, so the timer runs on while the text is hidden, and a
    // refresh with zero delay goes back to one second.
    FrameSetTimer(frameId, TIMER_CLOCK, 1.0f);
    const uint32_t text = FrameGetChild(frameId, 0);
    uint64_t fileTime = 0;
    uint32_t flags = OsGetTimeFormatFlags();
    switch (PrefGetValue(PREF_VALUE_CLOCK_MODE)) {
    case UI_CLOCK_LOCAL:
        fileTime = TimeGetFileTime();
        break;
    case UI_CLOCK_SERVER:
        fileTime = MissionCliGetServerFileTime();
        flags |= CONST_TIME_UTC;
        break;
    default:
        FrameShow(text, 0);
        return;
    }
    CtlTextSetCodedText(text, ConstTimeFormatTime(fileTime, flags));
    FrameShow(text, 1);
}

}  // namespace

int UiClockBodyProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        uint32_t text = FrameCreate(hdr->frameId, TEXT_STYLES, 0, CtlTextProc, nullptr);
        FrameSetTextStyle(text, TEXT_STYLE);
        CtlSendValue75(text, TEXT_EFFECTS);
        FrameSetMouseFlags(hdr->frameId, 0, 0xFFFFFFFF);
        // Only UiClockProc acts on this message; a frame with the body procedure alone sees a new
        // mode at its next timer message.
        FrameRegisterMsg(hdr->frameId, PREF_MSG_VALUE);
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_TICK);
        FrameSetTimer(hdr->frameId, TIMER_CLOCK, 1.0f);
        break;
    }
    case FRAME_MSG_TIMER:
        Show(hdr->frameId);
        break;
    case FRAME_MSG_RECT_CHANGED: {
        auto* rc = static_cast<const FrameMsgRectChanged*>(msg);
        FrameRectF margins{0, 0, rc->clientWidth, rc->clientHeight};
        if (uint32_t text = FrameGetChild(hdr->frameId, 0))
            FramePlaceInMargins(text, TEXT_PLACEMENT, &margins, nullptr);
        break;
    }
    case FRAME_MSG_MEASURE: {
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        *measure->size = FrameSize{measure->availWidth, measure->availHeight};
        // Takes all the space offered: 120 by 30 available gives a size of 120 by 30.
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiClockProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == PREF_MSG_VALUE &&
        static_cast<const UiMsgPrefValue*>(msg)->id == PREF_VALUE_CLOCK_MODE) {
        FrameKillTimer(hdr->frameId, TIMER_CLOCK);
        FrameSetTimer(hdr->frameId, TIMER_CLOCK, 0.0f);
    }
    return UiClockBodyProc(hdr, msg, out);
}
