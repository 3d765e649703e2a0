/*
 * Runs the clipboard functions against the window system's clipboard, which the fixture resets
 * before and after each test so that no text or open clipboard carries over. The tests write
 * through OsClipboardSetText or build a block by hand, then read back through Get, checking both
 * the text and the array's count.
 */
#include "base/os/win32/exe/clipboard.h"

#include <cstring>
#include <string>
#include <thread>

#include "base/rtl/array.h"
#include "platform/winsys/inject.h"
#include "platform/winsys/winsys.h"
#include "testing/testing.h"

namespace {

using namespace win;

class OsClipboard : public ::testing::Test {
protected:
    void SetUp() override { WinInjectReset(); }
    void TearDown() override { WinInjectReset(); }

    // The text is copied into the returned string before the local array goes; count receives the
    // array's size, terminator included.
    static std::u16string Get(unsigned maxChars, unsigned* count = nullptr) {
        CArray<char16_t> text;
        std::u16string out = OsClipboardGetText(maxChars, &text);
        if (count)
            *count = text.Count();
        return out;
    }
};

TEST_F(OsClipboard, TextGoesInAndComesOutCut) {
    unsigned count;
    EXPECT_EQ(Get(100, &count), u"");  // nothing on the clipboard
    EXPECT_EQ(count, 1u);
    OsClipboardSetText(u"0123456789");
    EXPECT_EQ(Get(100, &count), u"0123456789");
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(Get(5, &count), u"0123");
    EXPECT_EQ(count, 5u);
    // Room for one character is room for the terminator alone.
    EXPECT_EQ(Get(1, &count), u"");
    EXPECT_EQ(count, 1u);
    OsClipboardSetText(u"");
    // Empty text still puts a block holding just a terminator on the clipboard, so the format is
    // present although the text reads like nothing.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(Get(100, &count), u"");
    EXPECT_EQ(count, 1u);
}

TEST_F(OsClipboard, TextWithoutTerminatorIsReadToItsBlocksEnd) {
    // Another program's text, three characters and no terminator.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Six bytes make room 3 in the reader, which is what ends its search for a terminator.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3 * sizeof(char16_t));
    std::memcpy(GlobalLock(block), u"abc", 3 * sizeof(char16_t));
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
    unsigned count;
    EXPECT_EQ(Get(100, &count), u"abc");
    EXPECT_EQ(count, 4u);
}

TEST_F(OsClipboard, AClipboardHeldElsewhereReadsEmptyAndRefusesWrites) {
    OsClipboardSetText(u"kept");
    // The thread ends without closing the clipboard, and the hold outlasts it until the reset
    // below.
    std::thread([] {
        ASSERT_TRUE(OpenClipboard(nullptr));  // another program holds it
    }).join();
    EXPECT_EQ(Get(100), u"");
    OsClipboardSetText(u"lost");
    WinInjectReset();  // let it go
    EXPECT_EQ(Get(100), u"");  // the reset also emptied it
    OsClipboardSetText(u"now");
    EXPECT_EQ(Get(100), u"now");
}

TEST_F(OsClipboard, ArgumentsAreChecked) {
    CArray<char16_t> text;
    EXPECT_ASSERT(OsClipboardGetText(0, &text), "maxChars");
    EXPECT_ASSERT(OsClipboardGetText(10, nullptr), "text");
    // One element is enough to break the rule that the array comes in empty.
    text.Add(u'x');
    EXPECT_ASSERT(OsClipboardGetText(10, &text), "!text->Count()");
    EXPECT_ASSERT(OsClipboardSetText(nullptr), "text");
}

}  // namespace
