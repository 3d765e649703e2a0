/*
 * Handles the messages of a stat line, its value box, a note text, a titled panel and a plus
 * button. The stat line keeps no name or value itself: it turns each set message into a coded text
 * and hands it to the child found by its code. Its layout and its measuring visit the children in
 * the same order, the value before the name. The value box stacks three procedures: CtlTextProc as
 * the base, the value procedure over it, and a background subclass pushed on creation. Messages
 * left unanswered go on to FrameDefProc, or from the background to UiCtlBackgroundProc.
 */
#include "qv/ui/controls/uictlstat.h"

#include <algorithm>
#include <cstdlib>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlpriv.h"

namespace {

constexpr uint32_t CHILD_NAME_STYLES = 0x80300;
constexpr uint32_t CHILD_VALUE_STYLES = 0x300;
constexpr uint32_t NAME_COLOR = 0xFFFFEAB8, VALUE_COLOR = 0xFFF0F0F0;
constexpr uint32_t VALUE_PLACEMENT = 0x8A, NAME_PLACEMENT = 0x86;
constexpr float NAME_GAP = 5;
// The first two take a number as their parameter and differ by sign; the third takes a string.
enum : uint32_t { TEXT_NUMBER = 4, TEXT_NEGATIVE_NUMBER = 5, TEXT_AS_IS = 8 };
constexpr uint32_t VALUE_STYLES_ADDED = 0xA4000, VALUE_TEXT_FLAGS = 64;
constexpr float VALUE_MIN_WIDTH = 23;  // the box, insets included
constexpr float VALUE_INSET_LEFT = 6, VALUE_INSET_RIGHT = 6;
constexpr int32_t NOTE_TEXT_STYLE = 3;
constexpr uint32_t PANEL_ART = 134732;
constexpr uint32_t PANEL_TITLE_LAYOUT = 20, PANEL_TITLE_FLAGS = 64, PANEL_TITLE_COLOR = 0xFFDCDCDC;
constexpr unsigned PANEL_TITLE_LAYER = 3;
constexpr float PANEL_TITLE_HEIGHT = 20, PANEL_TITLE_RISE = 12;
constexpr uint32_t PLUS_STYLES_ADDED = 0x20000;
constexpr float PLUS_EXTRA_WIDTH = 16;

uint32_t MakeText(uint32_t frameId, uint32_t code, uint32_t styles, uint32_t color, FrameProc proc) {
    const uint32_t child = FrameCreate(frameId, styles, code, proc, nullptr);
    FrameSendMsg(child, CTLTEXT_MSG_SET_COLOR, const_cast<uint32_t*>(&color), nullptr);
    FrameSetMouseFlags(child, 0, 0xFFFFFFFF);
    return child;
}

// When the child is not found the text is dropped without a report.
void SetChildText(uint32_t frameId, uint32_t code, const char16_t* coded) {
    if (const uint32_t child = FrameGetChild(frameId, code))
        CtlTextSetCodedText(child, coded);
}

}  // namespace

int UiCtlStatProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            // The slot must still be zero on creation; it holds the frame's own id until destroy
            // zeroes it again.
            ASSERT_TEXT(!*hdr->param, "!*hdr.param");
            *hdr->param = id;
            MakeText(id, UI_CTL_STAT_CHILD_NAME, CHILD_NAME_STYLES, NAME_COLOR, CtlTextProc);
            // The value box sets its own colour when it is created, so only its mouse flags are
            // set from here.
            FrameSetMouseFlags(FrameCreate(id, CHILD_VALUE_STYLES, UI_CTL_STAT_CHILD_VALUE, UiCtlStatValueProc, nullptr),
                               0, 0xFFFFFFFF);
            break;
        case FRAME_MSG_DESTROY:
            *hdr->param = 0;
            break;
        case FRAME_MSG_GET_CLIENT_INSETS:
            // Insets read left, bottom, right, top: 2 come off the bottom and the top, nothing off
            // the sides.
            ASSERT_TEXT(out, "clientBorder");
            *static_cast<FrameRectF*>(out) = {0, 2, 0, 2};
            return 0;
        case FRAME_MSG_RECT_CHANGED: {
            const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            // Both children share one margins rectangle, the value going first. The measure case
            // uses the same order and placements, and has to change along with this one or the
            // measured size no longer fits the layout.
            FrameRectF margins{0, 0, changed->clientWidth, changed->clientHeight};
            if (const uint32_t value = FrameGetChild(id, UI_CTL_STAT_CHILD_VALUE))
                FramePlaceInMargins(value, VALUE_PLACEMENT, &margins, nullptr);
            if (const uint32_t name = FrameGetChild(id, UI_CTL_STAT_CHILD_NAME))
                FramePlaceInMargins(name, NAME_PLACEMENT, &margins, nullptr);
            break;
        }
        case FRAME_MSG_MEASURE: {
            // The default answer supplies only the return value; the size is overwritten below
            // with what the children occupy.
            const int result = FrameDefProc(hdr, msg, out);
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            FrameRectF margins{0, 0, measure->availWidth, measure->availHeight};
            FrameSize occupied{0, 0};
            if (const uint32_t value = FrameGetChild(id, UI_CTL_STAT_CHILD_VALUE))
                FrameMarginsPlace(value, VALUE_PLACEMENT, &margins, &occupied, nullptr);
            // The gap is counted between the two children: a name 100 wide and a box 40 wide make
            // a line of 145.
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
            // The number travels in the pointer itself, so msg is never dereferenced, and zero is
            // a valid value.
            const auto n = int32_t(reinterpret_cast<intptr_t>(msg));
            // Subtracting in unsigned arithmetic keeps the lowest value defined: -7 gives 7 and
            // INT32_MIN gives 2147483648, which a signed negation could not hold.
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

// Naming CtlTextProc as the base lets the box take text messages like a plain text: they pass
// through FrameDefProc to it. That is what the stat line relies on when it sets the value.
int UiCtlStatValueProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE: {
            auto* base = static_cast<FrameMsgGetBase*>(msg);
            *base->baseProc = CtlTextProc;
            *base->styles |= VALUE_STYLES_ADDED;
            break;
        }
        case FRAME_MSG_CREATE: {
            uint32_t color = VALUE_COLOR;
            FrameSendMsg(id, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
            CtlSendValue75(id, VALUE_TEXT_FLAGS);
            FrameSubclass(id, UiCtlStatValueBackgroundProc, 0);
            break;
        }
        case FRAME_MSG_MEASURE: {
            const int result = FrameDefProc(hdr, msg, out);
            // The frame system adds the background's insets to the answer.
            FrameSize* size = static_cast<FrameMsgMeasure*>(msg)->size;
            // The floor applies to the text alone: 23 - 6 - 6 = 11. An empty text is raised to 11,
            // and the 12 of insets bring the box to 23.
            size->w = std::max(size->w, VALUE_MIN_WIDTH - VALUE_INSET_LEFT - VALUE_INSET_RIGHT);
            return result;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Replaces only the insets of the shared background; drawing and the rest stay with
// UiCtlBackgroundProc. The horizontal insets must be the constants used in the least width above,
// or the box no longer comes out at 23.
int UiCtlStatValueBackgroundProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_CLIENT_INSETS) {
        *static_cast<FrameRectF*>(out) = {VALUE_INSET_LEFT, 2, VALUE_INSET_RIGHT, 4};
        return 0;
    }
    return UiCtlBackgroundProc(hdr, msg, out);
}

int UiCtlNoteTextProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE:
            *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlTextProc;
            break;
        case FRAME_MSG_CREATE:
            FrameSetTextStyle(hdr->frameId, NOTE_TEXT_STYLE);
            break;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Draws the bar and the title, then still lets FrameDefProc handle the background message.
int UiCtlTitledPanelProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            const FrameRectF& r = rebuild->frameRect;
            // One bit stands for each layer to rebuild, so art (bit 0) and title (bit 3, value 8)
            // are redone independently. y grows upward: in a frame from 0,0 to 200,100 the art
            // spans 5,80 to 195,112 and the title 32,80 to 168,100.
            if (rebuild->layers & 0x1)
                UiCtlAddNineSlice(id, {r.x0 + 5, r.y1 - PANEL_TITLE_HEIGHT, r.x1 - 5, r.y1 + PANEL_TITLE_RISE},
                                  PANEL_ART, {128, 32}, 0, nullptr, UI_CTL_ART_VALUE);
            if (rebuild->layers & (1u << PANEL_TITLE_LAYER)) {
                const FrameRectF rect{r.x0 + 32, r.y1 - PANEL_TITLE_HEIGHT, r.x1 - 32, r.y1};
                FrameSetText(id, FrameGetTitle(id), 0xFFFFFFFFu, &rect, PANEL_TITLE_LAYOUT, FRAME_TEXT_STYLE_DEFAULT,
                             PANEL_TITLE_FLAGS, PANEL_TITLE_COLOR, nullptr, nullptr, PANEL_TITLE_LAYER);
            }
            break;
        }
        // The top inset equals the title height, so the client area starts right below the title.
        case FRAME_MSG_GET_CLIENT_INSETS:
            *static_cast<FrameRectF*>(out) = {0, 0, 0, PANEL_TITLE_HEIGHT};
            return 0;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlPlusBtnProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE: {
            // The caption is supplied here as the base's create parameter, replacing whatever was
            // there, while the style and the compact flag are added to those already set.
            auto* base = static_cast<FrameMsgGetBase*>(msg);
            *base->styles |= PLUS_STYLES_ADDED;
            *base->baseProc = UiCtlBtnProc;
            *base->baseFlags |= UI_CTL_BTN_FLAG_COMPACT;
            *base->baseCreateParam = const_cast<char16_t*>(TextBuildCoded(TEXT_AS_IS, {{TEXT_PARAM_STR1, u"+"}}));
            break;
        }
        case FRAME_MSG_MEASURE: {
            // The base has to measure first, since the extra width is added to the size it wrote.
            const int result = FrameDefProc(hdr, msg, out);
            static_cast<FrameMsgMeasure*>(msg)->size->w += PLUS_EXTRA_WIDTH;
            return result;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
