#include "qv/ui/account/uiaccount.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"

namespace {

// The screen's page sets: the account details' pages (15 to 21) and the
// key-entry pages (4 to 10).
constexpr uint32_t UI_ACCOUNT_PAGES_DETAILS = 0x3F8000;
constexpr uint32_t UI_ACCOUNT_PAGES_KEYS = 0x7F0;

constexpr uint32_t s_uiAccountEditMasks[UI_ACCOUNT_EDIT_MASKED_CONTROLS] = {
    UI_ACCOUNT_PAGES_DETAILS | 0x807000,  // "BtnCancel": pages 12 to 21 and 23
    UI_ACCOUNT_PAGES_KEYS | 0x40080F,     // "BtnPrev": pages 0 to 11 and 22
    UI_ACCOUNT_PAGES_DETAILS,             // "Border": pages 15 to 21
};

}  // namespace

uint32_t UiAccountEditPageMask(UiAccountEditControl control) {
    ASSERT(control < UI_ACCOUNT_EDIT_MASKED_CONTROLS);
    return s_uiAccountEditMasks[control];
}

bool UiAccountEditControlShown(UiAccountEditControl control, unsigned pageKind) {
    return pageKind < UI_ACCOUNT_EDIT_PAGE_KINDS && (UiAccountEditPageMask(control) >> pageKind & 1);
}
