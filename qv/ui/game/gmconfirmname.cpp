/*
 * Handles the notifications, measuring and layout of a dialog that asks for a name to be typed
 * before it goes on. It keeps no state: the caller passes the dialog and the name each time, and
 * the typed text is read from the edit box when it changes. Measuring and layout both stack text,
 * edit box and buttons with one font height between them, so a change to one needs the same change
 * in the other.
 */
#include "qv/ui/game/gmconfirmname.h"

#include <algorithm>

#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/frame/frame.h"
#include "engine/text/textname.h"

namespace {

// What the box can hold is more than any name; longer text never matches.
constexpr unsigned TYPED_CHARS = 64;
constexpr uint32_t TEXT_PLACEMENT = FRAME_MARGIN_TOP | FRAME_MARGIN_LEFT | FRAME_MARGIN_CONSUME_Y;        // 276
constexpr uint32_t EDIT_PLACEMENT = FRAME_MARGIN_TOP | FRAME_MARGIN_FILL_WIDTH | FRAME_MARGIN_CONSUME_Y;  // 304
// The buttons use up width instead of height, so they stand side by side from the right edge.
constexpr uint32_t BUTTON_PLACEMENT = FRAME_MARGIN_BOTTOM | FRAME_MARGIN_RIGHT | FRAME_MARGIN_CONSUME_X;  // 137
constexpr uint32_t AT_LEAST_WIDTH = 0x4;  // FrameMarginsParams: the width is at least the given one

bool TypedIsName(uint32_t dialogId, const char16_t* name) {
    // One place more than TYPED_CHARS holds the terminator, and the zeroes make the text empty if
    // the box writes nothing.
    char16_t typed[TYPED_CHARS + 1] = {};
    FrameSendMsg(FrameGetChild(dialogId, UI_CONFIRM_NAME_CHILD_EDIT), CTLEDIT_MSG_GET_TEXT,
                 reinterpret_cast<void*>(uintptr_t(TYPED_CHARS + 1)), typed);
    typed[TYPED_CHARS] = 0;
    // Only the typed text is normalised. The name is compared as it stands, so it must already be
    // in that form for a match to be possible.
    GmNameNormalize(typed);
    return StrCmp(typed, name) == 0;
}

}  // namespace

bool UiDlgConfirmNameNotify(uint32_t dialogId, const char16_t* name, const FrameMsgNotify* notify) {
    switch (notify->childCode) {
    case UI_CONFIRM_NAME_CHILD_EDIT:
        // Other notifications of the same child give false, so the caller can tell that they were
        // not handled here.
        if (notify->notifyId != CTL_EDIT_NOTIFY_CHANGED)
            return false;
        FrameEnable(FrameGetChild(dialogId, UI_CONFIRM_NAME_CHILD_CONFIRM), TypedIsName(dialogId, name) ? 1 : 0);
        return true;
    case UI_CONFIRM_NAME_CHILD_CONFIRM:
        if (notify->notifyId != CTLBTN_NOTIFY_CLICKED)
            return false;
        // The parent is told first, while the dialog still exists. After the destroy the caller
        // must not use the dialog's id again.
        FrameNotifyParent(dialogId, UI_CONFIRM_NAME_NOTIFY_CONFIRMED, const_cast<char16_t*>(name), nullptr);
        FrameDestroy(dialogId);
        return true;
    case UI_CONFIRM_NAME_CHILD_CANCEL:
        if (notify->notifyId != CTLBTN_NOTIFY_CLICKED)
            return false;
        FrameNotifyParent(dialogId, UI_CONFIRM_NAME_NOTIFY_CANCELLED, nullptr, nullptr);
        FrameDestroy(dialogId);
        return true;
    default:
        return false;
    }
}

void UiDlgConfirmNameLayout(uint32_t dialogId, float width, float height) {
    // With no width or no height there is nothing to share out, and the children stay where they
    // are.
    if (!width || !height)
        return;
    const float font = FrameGetFontHeight(dialogId);
    FrameRectF margins{0, 0, width, height};
    if (uint32_t text = FrameGetChild(dialogId, UI_CONFIRM_NAME_CHILD_TEXT))
        FramePlaceInMargins(text, TEXT_PLACEMENT, &margins, nullptr);
    FrameMarginsInset(font, FRAME_EDGE_TOP, &margins);
    if (uint32_t edit = FrameGetChild(dialogId, UI_CONFIRM_NAME_CHILD_EDIT))
        FramePlaceInMargins(edit, EDIT_PLACEMENT, &margins, nullptr);
    FrameMarginsInset(font, FRAME_EDGE_TOP, &margins);
    float tallest = 0;
    // Cancel is placed first and so gets the right edge; confirm follows to its left.
    for (uint32_t code : {UI_CONFIRM_NAME_CHILD_CANCEL, UI_CONFIRM_NAME_CHILD_CONFIRM}) {
        const uint32_t button = FrameGetChild(dialogId, code);
        if (!button)
            continue;
        FrameMarginsParams params{};
        params.inputMask = AT_LEAST_WIDTH;
        params.width = UI_CONFIRM_NAME_BUTTON_WIDTH;
        FramePlaceInMargins(button, BUTTON_PLACEMENT, &margins, &params);
        tallest = std::max(tallest, params.outHeight);
    }
    FrameMarginsInset(tallest, FRAME_EDGE_BOTTOM, &margins);
}

void UiDlgConfirmNameMeasure(uint32_t dialogId, const FrameMsgMeasure* measure) {
    // The offered width is ignored: text and edit box are measured at the fixed width, and only
    // the height comes from the caller.
    const FrameSize avail{UI_CONFIRM_NAME_TEXT_WIDTH, measure->availHeight};
    FrameSize text{0, 0}, edit{0, 0};
    if (uint32_t child = FrameGetChild(dialogId, UI_CONFIRM_NAME_CHILD_TEXT))
        text = FrameCalcSize(child, avail);
    if (uint32_t child = FrameGetChild(dialogId, UI_CONFIRM_NAME_CHILD_EDIT))
        edit = FrameCalcSize(child, avail);
    float tallest = 0;
    for (uint32_t code : {UI_CONFIRM_NAME_CHILD_CANCEL, UI_CONFIRM_NAME_CHILD_CONFIRM})
        if (uint32_t button = FrameGetChild(dialogId, code))
            tallest = std::max(tallest, FrameCalcSize(button, {UI_CONFIRM_NAME_BUTTON_WIDTH, measure->availHeight}).h);
    // Two font heights match the two gaps in the layout. Text 40, edit box 20, buttons 24 and font
    // 12 give a height of 108. The least width of 240 has room for two buttons of 120.
    const float font = FrameGetFontHeight(dialogId);
    *measure->size = {std::max({text.w, edit.w, UI_CONFIRM_NAME_MIN_WIDTH}), text.h + edit.h + 2 * font + tallest};
}
