// The type-the-name confirmation shared by the dialogs that delete or
// dismiss something named (a character, a guild member): the dialog's edit
// box (child 1) enables its confirm button (child 2) only while the typed
// text, brought into name form (one space between words, each word
// capitalised), is exactly the name; confirm reports the name to the
// dialog's parent (6), cancel (child 3) reports 7, and either ends the
// dialog. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgNotify;
struct FrameMsgMeasure;

enum : uint32_t {
    UI_CONFIRM_NAME_CHILD_TEXT = 0,
    UI_CONFIRM_NAME_CHILD_EDIT = 1,
    UI_CONFIRM_NAME_CHILD_CONFIRM = 2,
    UI_CONFIRM_NAME_CHILD_CANCEL = 3,
};
inline constexpr uint32_t UI_CONFIRM_NAME_NOTIFY_CONFIRMED = 6;  // data: the name
inline constexpr uint32_t UI_CONFIRM_NAME_NOTIFY_CANCELLED = 7;
// The buttons' least width; the text and edit box are measured this wide.
inline constexpr float UI_CONFIRM_NAME_BUTTON_WIDTH = 120;
inline constexpr float UI_CONFIRM_NAME_TEXT_WIDTH = 300;
inline constexpr float UI_CONFIRM_NAME_MIN_WIDTH = 240;

// A child notification of the dialog; true when it was the confirmation's.
// After a confirm or cancel the dialog is destroyed.
bool UiDlgConfirmNameNotify(uint32_t dialogId, const char16_t* name, const FrameMsgNotify* notify);
void UiDlgConfirmNameMeasure(uint32_t dialogId, const FrameMsgMeasure* measure);
// The layout for a client rectangle of width x height.
void UiDlgConfirmNameLayout(uint32_t dialogId, float width, float height);
