#include "qv/ui/controls/uictlstat.h"

#include <cstdlib>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"

namespace {

constexpr uint32_t CHILD_NAME_STYLES = 0x80300;
constexpr uint32_t CHILD_VALUE_STYLES = 0x300;
constexpr uint32_t NAME_COLOR = 0xFFFFEAB8, VALUE_COLOR = 0xFFF0F0F0;
constexpr uint32_t VALUE_PLACEMENT = 0x8A, NAME_PLACEMENT = 0x86;
constexpr float NAME_GAP = 5;
enum : uint32_t { TEXT_NUMBER = 4, TEXT_NEGATIVE_NUMBER = 5 };

uint32_t MakeText(uint32_t frameId, uint32_t code, uint32_t styles, uint32_t color) {
    const uint32_t child = FrameCreate(frameId, styles, code, CtlTextProc, nullptr);
    FrameSendMsg(child, CTLTEXT_MSG_SET_COLOR, const_cast<uint32_t*>(&color), nullptr);
    FrameSetMouseFlags(child, 0, 0xFFFFFFFF);
    return child;
}

void SetChildText(uint32_t frameId, uint32_t code, const char16_t* coded) {
    if (const uint32_t child = FrameGetChild(frameId, code))
        CtlTextSetCodedText(child, coded);
}

}  // namespace

int UiCtlStatProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            ASSERT_TEXT(!*hdr->param, "!*hdr.param");
            *hdr->param = id;
            MakeText(id, UI_CTL_STAT_CHILD_NAME, CHILD_NAME_STYLES, NAME_COLOR);
            MakeText(id, UI_CTL_STAT_CHILD_VALUE, CHILD_VALUE_STYLES, VALUE_COLOR);
            break;
        case FRAME_MSG_DESTROY:
            *hdr->param = 0;
            break;
        case FRAME_MSG_RECT_CHANGED: {
            const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            FrameRectF margins{0, 0, changed->clientWidth, changed->clientHeight};
            if (const uint32_t value = FrameGetChild(id, UI_CTL_STAT_CHILD_VALUE))
                FramePlaceInMargins(value, VALUE_PLACEMENT, &margins, nullptr);
            if (const uint32_t name = FrameGetChild(id, UI_CTL_STAT_CHILD_NAME))
                FramePlaceInMargins(name, NAME_PLACEMENT, &margins, nullptr);
            break;
        }
        case FRAME_MSG_MEASURE: {
            const int result = FrameDefProc(hdr, msg, out);
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            FrameRectF margins{0, 0, measure->availWidth, measure->availHeight};
            FrameSize occupied{0, 0};
            if (const uint32_t value = FrameGetChild(id, UI_CTL_STAT_CHILD_VALUE))
                FrameMarginsPlace(value, VALUE_PLACEMENT, &margins, &occupied, nullptr);
            FrameMarginsConsume(NAME_GAP, FRAME_EDGE_RIGHT, &margins, &occupied);
            if (const uint32_t name = FrameGetChild(id, UI_CTL_STAT_CHILD_NAME))
                FrameMarginsPlace(name, NAME_PLACEMENT, &margins, &occupied, nullptr);
            *measure->size = occupied;
            return result;
        }
        case UI_CTL_STAT_MSG_SET_NAME:
            ASSERT_TEXT(msg, "codedName");
            SetChildText(id, UI_CTL_STAT_CHILD_NAME, static_cast<const char16_t*>(msg));
            return 0;
        case UI_CTL_STAT_MSG_SET_TEXT:
            ASSERT_TEXT(msg, "codedText");
            SetChildText(id, UI_CTL_STAT_CHILD_VALUE, static_cast<const char16_t*>(msg));
            return 0;
        case UI_CTL_STAT_MSG_SET_VALUE: {
            const auto n = int32_t(reinterpret_cast<intptr_t>(msg));
            const uint32_t magnitude = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
            SetChildText(id, UI_CTL_STAT_CHILD_VALUE,
                         TextBuildCoded(n >= 0 ? TEXT_NUMBER : TEXT_NEGATIVE_NUMBER, {{TEXT_PARAM_NUM1, magnitude}}));
            return 0;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
