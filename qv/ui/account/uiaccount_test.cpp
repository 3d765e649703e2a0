// The account-edit screen's page masks.
#include "qv/ui/account/uiaccount.h"

#include <gtest/gtest.h>

namespace {

// Each row names a page and whether Cancel, Prev and the border belong on it: page 15 has Cancel
// and the border but not Prev, page 24 none of them.
TEST(UiAccountEdit, ThePageMasksShowTheirControlsOnTheirPages) {
    struct Case {
        unsigned page;
        bool cancel, prev, border;
    } cases[] = {
        {0, false, true, false},  {11, false, true, false}, {12, true, false, false},
        {15, true, false, true},  {21, true, false, true},  {22, false, true, false},
        {23, true, false, false}, {24, false, false, false},
    };
    for (const Case& c : cases) {
        // The streamed page number tells which row failed.
        EXPECT_EQ(UiAccountEditControlShown(UI_ACCOUNT_EDIT_BTN_CANCEL, c.page), c.cancel) << c.page;
        EXPECT_EQ(UiAccountEditControlShown(UI_ACCOUNT_EDIT_BTN_PREV, c.page), c.prev) << c.page;
        EXPECT_EQ(UiAccountEditControlShown(UI_ACCOUNT_EDIT_BORDER, c.page), c.border) << c.page;
    }
}

}  // namespace
