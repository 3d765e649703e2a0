// The page masks of the account-edit screen's Cancel, Back and border
// rows (the screen itself is actedit.h's).
#pragma once

#include <cstdint>

// The account-edit screen has 24 page kinds; each control of its table
// carries a mask whose bit n shows it on page kind n. The masks of most
// rows are constants; these three are made from the screen's page sets.
inline constexpr unsigned UI_ACCOUNT_EDIT_PAGE_KINDS = 24;
enum UiAccountEditControl : unsigned {
    UI_ACCOUNT_EDIT_BTN_CANCEL,
    UI_ACCOUNT_EDIT_BTN_PREV,
    UI_ACCOUNT_EDIT_BORDER,
    UI_ACCOUNT_EDIT_MASKED_CONTROLS
};
uint32_t UiAccountEditPageMask(UiAccountEditControl control);
// Whether the control shows on a page kind (none past the last kind).
bool UiAccountEditControlShown(UiAccountEditControl control, unsigned pageKind);
