/*
 * Checks the clipboard calls by handing over a global memory block, reading it back and emptying
 * it again. One test follows a single block through these steps while a back end callback counts
 * the reported changes. The other checks that an open clipboard shuts out a second thread until it
 * is closed.
 */
#include <cstring>
#include <thread>

#include "platform/winsys/backend.h"
#include "platform/winsys/testwin.h"

namespace wintest {
namespace {

using WinClipboard = WinFixture;

// The count must include the terminating zero, since readers take the block as a zero-terminated
// string: "hi" needs 3, giving 6 bytes.
HGLOBAL TextBlock(const char16_t* text, size_t chars) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, chars * sizeof(char16_t));
    std::memcpy(GlobalLock(block), text, chars * sizeof(char16_t));
    GlobalUnlock(block);
    return block;
}

int g_changes;
// The initializer is positional, so the callback has to stay in the sixth place.
const WinBackend kClipboardBackend = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                      [] { ++g_changes; }, nullptr, nullptr, nullptr};

TEST_F(WinClipboard, TakesBlocksAndGivesThemOutWhileOpen) {
    g_changes = 0;
    WinSetBackend(&kClipboardBackend);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL block = TextBlock(u"hi", 3);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
    ASSERT_TRUE(CloseClipboard());
    // Emptying and then setting within one open session counts as a single change.
    EXPECT_EQ(g_changes, 1);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));

    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);  // not open
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL held = GetClipboardData(CF_UNICODETEXT);
    ASSERT_EQ(held, block);
    EXPECT_EQ(GlobalSize(held), 6u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(held))), u"hi");
    GlobalUnlock(held);
    CloseClipboard();
    EXPECT_EQ(g_changes, 1);  // reading changes nothing

    // Emptying frees the block; its handle is refused from then on.
    OpenClipboard(nullptr);
    EmptyClipboard();
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), nullptr);
    // GlobalFree returns null on success and the handle itself on failure, so this expects a
    // refusal.
    EXPECT_EQ(GlobalFree(block), block);
    CloseClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(CloseClipboard());
    WinSetBackend(nullptr);
}

TEST_F(WinClipboard, OneThreadHoldsItOpen) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Joining here makes the attempt finish while this thread still holds the clipboard.
    std::thread([] { EXPECT_FALSE(OpenClipboard(nullptr)); }).join();
    CloseClipboard();
    std::thread([] {
        EXPECT_TRUE(OpenClipboard(nullptr));
        CloseClipboard();
    }).join();
}

}  // namespace
}  // namespace wintest
