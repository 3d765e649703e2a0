// Monitors and work areas, sticky keys, SetParent, the priority class and
// cursors made from bit planes.
#include "platform/winsys/testwin.h"

namespace wintest {
namespace {

class WinMonitors : public WinFixture {};

// With no monitor list set, the handle, the work area and the primary flag must all come from the
// screen size.
TEST_F(WinMonitors, OneMonitorIsTheScreenUnlessATestSetsMore) {
    WinInjectSetScreenSize(800, 600);
    HWND w = Make(10, 10, 100, 100);
    HMONITOR m = MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(m, &info));
    EXPECT_EQ(info.rcMonitor.right, 800);
    EXPECT_EQ(info.rcWork.bottom, 600);
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.right, 800);
}

TEST_F(WinMonitors, AWindowBelongsToTheMonitorItOverlapsMostOrTheNearest) {
    // Each entry is the full area, then the work area. The first loses 40 rows at the bottom and
    // the second 30 at the top, so a wrong monitor shows in the numbers.
    WinMonitor monitors[] = {{{0, 0, 1024, 768}, {0, 0, 1024, 728}},
                             {{1024, 0, 2048, 768}, {1024, 30, 2048, 768}}};
    WinInjectSetMonitors(monitors, 2);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(work.bottom, 728);  // the primary's
    // It covers x 900 to 1300: 124 columns on the first monitor and 276 on the second.
    HWND w = Make(900, 100, 400, 300, WS_POPUP | WS_VISIBLE);  // mostly on the second
    HMONITOR second = MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(second, &info));
    EXPECT_EQ(info.rcWork.top, 30);
    EXPECT_EQ(info.dwFlags, 0u);
    // The gap is 3000 - 2048 = 952 to the second monitor and 1976 to the first. The three flags
    // then give three different answers for the same place.
    MoveWindow(w, 3000, 100, 100, 100, 1);  // off every monitor: the nearest
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), second);
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_NE(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), second);
    // Smaller than the structure, so the call must refuse although the handle is good.
    info.cbSize = 4;
    EXPECT_FALSE(GetMonitorInfoA(second, &info));
}

TEST_F(WinMonitors, StickyKeysAndPriorityAreKeptForTheProcess) {
    STICKYKEYS keys{sizeof keys, 0};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof keys, &keys, 0));
    EXPECT_TRUE(keys.dwFlags & SKF_HOTKEYACTIVE);
    // Clears the one bit and sends the rest back as read, as a program does that turns the
    // shortcut off for a while.
    keys.dwFlags &= ~SKF_HOTKEYACTIVE;
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETSTICKYKEYS, sizeof keys, &keys, 0));
    STICKYKEYS read{sizeof read, 0};
    SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof read, &read, 0);
    EXPECT_FALSE(read.dwFlags & SKF_HOTKEYACTIVE);
    read.cbSize = 3;
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof read, &read, 0));

    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(HIGH_PRIORITY_CLASS));
    // Refused because it is not a known class; the reset that follows must still bring back the
    // normal one.
    EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
    WinInjectReset();
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
}

TEST_F(WinMonitors, SetParentKeepsTheWindowWhereItIsOnTheScreen) {
    HWND parent = Make(100, 100, 400, 300, WS_POPUP | WS_VISIBLE);
    HWND w = Make(150, 160, 50, 40, WS_POPUP | WS_VISIBLE);
    // Made a child before SetParent, which turns the rect into parent coordinates only for windows
    // with WS_CHILD.
    SetWindowLongPtrW(w, GWL_STYLE, WS_CHILD | WS_VISIBLE);
    // Null is the old parent here, not a failure; GetParent on the next line proves that the move
    // happened.
    EXPECT_EQ(SetParent(w, parent), nullptr);
    EXPECT_EQ(GetParent(w), parent);
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
              (std::vector<LONG>{150, 160, 200, 200}));
    EXPECT_EQ(SetParent(parent, w), nullptr);  // not inside its own child
    // The parent moves 100 to the right, so the child's left edge goes from 150 to 250 with its
    // own rect unchanged.
    MoveWindow(parent, 200, 100, 400, 300, 1);  // the child goes along
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 250);
    EXPECT_EQ(SetParent(w, nullptr), parent);
}

TEST_F(WinMonitors, CursorsFromPlanesKnowWhetherTheyShowAnything) {
    // 32 pixels at one bit each make 4 bytes a row.
    const int width = 32, height = 32, row = 4;
    std::vector<uint8_t> ones(row * height, 0xFF), zeros(row * height, 0);
    HCURSOR clear = CreateCursor(nullptr, 0, 0, width, height, ones.data(), zeros.data());
    ASSERT_TRUE(clear);
    EXPECT_TRUE(WinCursorIsTransparent(clear));
    // Byte 5 is the second byte of row 1, and 0x10 its fourth bit from the left, so the pixel is
    // (11, 1). With the AND bit also set it inverts the screen, and that counts as visible.
    zeros[5] = 0x10;
    HCURSOR dot = CreateCursor(nullptr, 0, 0, width, height, ones.data(), zeros.data());
    EXPECT_FALSE(WinCursorIsTransparent(dot));
    EXPECT_TRUE(DestroyCursor(clear));
    EXPECT_FALSE(DestroyCursor(clear));
    EXPECT_TRUE(WinCursorIsTransparent(clear));  // the shape stays with its users
    // Column 40 lies outside a cursor 32 wide.
    EXPECT_FALSE(CreateCursor(nullptr, 40, 0, width, height, ones.data(), zeros.data()));
    EXPECT_FALSE(WinCursorIsTransparent(LoadCursorW(nullptr, IDC_ARROW)));
}

}  // namespace
TEST_F(WinMonitors, ColourCursorsFromAMaskAndABitmap) {
    // 2 x 2: the mask's rows are 16-bit words, leftmost pixel in the top bit.
    const uint8_t maskBits[4] = {0x40, 0, 0x00, 0};  // (1, 0) transparent
    // The top bytes are 0, yet the pixels expected below have 0xFF there: opacity is taken from
    // the mask.
    const uint32_t colours[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    HBITMAP mask = CreateBitmap(2, 2, 1, 1, maskBits);
    HBITMAP color = CreateBitmap(2, 2, 1, 32, colours);
    ASSERT_TRUE(mask && color);
    // The hot spot is (1, 1), the last pixel that a 2 x 2 image allows.
    ICONINFO info{0, 1, 1, mask, color};
    auto cursor = reinterpret_cast<HCURSOR>(CreateIconIndirect(&info));
    ASSERT_TRUE(cursor);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    POINT hot{};
    ASSERT_TRUE(WinCursorGetImage(cursor, &pixels, &w, &h, &hot));
    // Rows run from the top. The second pixel is 0 altogether, its colour dropped by the mask.
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0xFF112233, 0, 0xFF778899, 0xFFAABBCC}));
    EXPECT_EQ(hot.x, 1);
    EXPECT_FALSE(WinCursorIsTransparent(cursor));
    // The class cursor of a window's class.
    HWND window = Make(0, 0, 100, 100);
    uintptr_t old = SetClassLongPtrW(window, GCLP_HCURSOR, reinterpret_cast<uintptr_t>(cursor));
    EXPECT_EQ(GetClassLongPtrW(window, GCLP_HCURSOR), reinterpret_cast<uintptr_t>(cursor));
    // Put back, because the cursor is destroyed at the end of the test and the class should not go
    // on naming it.
    SetClassLongPtrW(window, GCLP_HCURSOR, old);
    // Refused: a hot spot outside, sizes that differ, bad bitmaps.
    info.xHotspot = 2;
    EXPECT_FALSE(CreateIconIndirect(&info));
    // Null bits are allowed and give a zeroed bitmap, so only its size makes the next call fail.
    HBITMAP small = CreateBitmap(1, 1, 1, 16, nullptr);
    ICONINFO mismatched{0, 0, 0, mask, small};
    EXPECT_FALSE(CreateIconIndirect(&mismatched));
    EXPECT_FALSE(CreateBitmap(2, 2, 1, 8, nullptr));
    EXPECT_FALSE(CreateBitmap(0, 2, 1, 1, nullptr));
    EXPECT_TRUE(DeleteObject(small));
    EXPECT_FALSE(DeleteObject(small));
    // The mask is still good; the refusal comes from the colour handle, which was deleted just
    // above.
    ICONINFO gone{0, 0, 0, mask, small};
    EXPECT_FALSE(CreateIconIndirect(&gone));
    EXPECT_TRUE(DeleteObject(mask));
    EXPECT_TRUE(DeleteObject(color));
    // The cursor keeps its shape without its bitmaps.
    EXPECT_TRUE(WinCursorGetImage(cursor, &pixels, &w, &h, &hot));
    EXPECT_TRUE(DestroyCursor(cursor));
}

}  // namespace wintest
