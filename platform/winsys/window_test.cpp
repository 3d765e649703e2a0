/*
 * Checks how windows are created, shown, activated, stacked, painted into and destroyed, as seen
 * through message order, query results and what the back end is told. A test acts through the
 * public calls or the injected device side, then reads g_log through Messages and Find, or walks
 * it directly. Because that log accumulates, tests clear it just before the step whose messages
 * they check. The last test also records back end callbacks in g_backend, so its back end is
 * installed before the window is made and removed after the window is destroyed.
 */
#include <thread>

#include "platform/winsys/backend.h"
#include "platform/winsys/surface.h"
#include "platform/winsys/testwin.h"

namespace wintest {
namespace {

using WinWindow = WinFixture;

// RECT has no comparison of its own. GoogleTest's templates would not find this one by
// argument-dependent lookup, since it lies outside RECT's namespace, so the tests compare inside
// EXPECT_TRUE. The parentheses around RECT{...} there keep the macro from splitting at its commas.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(WinWindow, CreationSendsItsMessagesInOrderAndActivates) {
    int param = 7;
    HWND h = CreateWindowExW(0, u"logged", u"Title", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 50, 300,
                             200, nullptr, nullptr, nullptr, &param);
    ASSERT_TRUE(h);
    EXPECT_EQ(Messages(h), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE,
                                              WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_ACTIVATE,
                                              WM_SETFOCUS}));
    EXPECT_EQ(g_createParam, &param);
    // A sizing frame of 8 and a caption of 23 around a 284 x 161 client area.
    EXPECT_EQ(Find(WM_SIZE)->lParam, MAKELPARAM(284, 161));
    EXPECT_EQ(Find(WM_MOVE)->lParam, MAKELPARAM(108, 81));
    RECT r;
    ASSERT_TRUE(GetClientRect(h, &r));
    EXPECT_TRUE(r == (RECT{0, 0, 284, 161}));
    ASSERT_TRUE(GetWindowRect(h, &r));
    EXPECT_TRUE(r == (RECT{100, 50, 400, 250}));
    // Feeds the client area in screen coordinates back through the frame calculation: 108 - 8, 81
    // - 8 - 23, 392 + 8 and 242 + 8 give the window rectangle 100, 50, 400, 250 again.
    RECT adjusted{108, 81, 392, 242};
    AdjustWindowRectEx(&adjusted, WS_OVERLAPPEDWINDOW, 0, 0);
    EXPECT_TRUE(adjusted == r);
    EXPECT_EQ(GetActiveWindow(), h);
    EXPECT_EQ(GetFocus(), h);
    POINT pt{0, 0};
    ClientToScreen(h, &pt);
    EXPECT_EQ(pt.x, 108);
    EXPECT_EQ(pt.y, 81);
    char16_t title[4];
    EXPECT_EQ(GetWindowTextW(h, title, 4), 3);  // cut to fit, terminated
    EXPECT_EQ(std::u16string(title), u"Tit");
    // Class and title are both given in another case than at creation, so the lookup must ignore
    // case for both.
    EXPECT_EQ(FindWindowW(u"LOGGED", u"title"), h);
}

// A creation refused at WM_CREATE still runs WM_DESTROY and WM_NCDESTROY, so a procedure can
// release there what it set up in the first two messages.
TEST_F(WinWindow, RefusedCreationLeavesNothingBehind) {
    g_createResult = -1;
    EXPECT_EQ(Make(0, 0, 10, 10), nullptr);
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_TRUE(UnregisterClassW(u"Logged", nullptr));  // no window of the class is left
    EXPECT_EQ(CreateWindowExW(0, u"Missing", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    // LoggedPlain is used because Logged was unregistered above; with Logged, the null could
    // merely mean a missing class.
    EXPECT_EQ(Make(0, 0, 10, 10, WS_CHILD, u"LoggedPlain"), nullptr);  // a child needs a parent
}

TEST_F(WinWindow, DestructionTakesChildrenFocusAndCaptureAlong) {
    HWND parent = Make(0, 0, 300, 300);
    HWND child = Make(10, 10, 50, 50, WS_CHILD | WS_VISIBLE, u"Logged", parent);
    ASSERT_TRUE(child);
    SetFocus(child);
    SetCapture(child);
    EXPECT_FALSE(UnregisterClassW(u"Logged", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    // The error is read inside the lambda because Win32 keeps the last error per thread. Joining
    // before the log is cleared keeps this attempt out of the sequence checked below.
    std::thread([parent] {
        EXPECT_FALSE(DestroyWindow(parent));  // not this thread's window
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }).join();

    g_log.clear();
    ASSERT_TRUE(DestroyWindow(parent));
    std::vector<std::pair<HWND, UINT>> seen;
    for (const Logged& e : g_log)
        seen.emplace_back(e.hwnd, e.message);
    // The window is recorded with each message because the order runs both ways: WM_DESTROY
    // reaches the parent before the child, WM_NCDESTROY the child before the parent. Capture,
    // activation and focus are given up before either.
    EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{{child, WM_CAPTURECHANGED},
                                                         {parent, WM_ACTIVATE},
                                                         {child, WM_KILLFOCUS},
                                                         {parent, WM_DESTROY},
                                                         {child, WM_DESTROY},
                                                         {child, WM_NCDESTROY},
                                                         {parent, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_FALSE(PostMessageW(parent, WM_APP, 0, 0));
    EXPECT_TRUE(UnregisterClassW(u"Logged", nullptr));
}

TEST_F(WinWindow, ShowStatesChangeTheClientAreaAndActivation) {
    HWND h = Make(100, 50, 300, 200);
    g_log.clear();
    RECT r;

    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(h));
    GetClientRect(h, &r);
    EXPECT_TRUE(r == (RECT{0, 0, 0, 0}));
    // Asserted, not merely expected, because the next lines dereference the result.
    ASSERT_TRUE(Find(WM_SIZE));
    EXPECT_EQ(Find(WM_SIZE)->wParam, SIZE_MINIMIZED);
    EXPECT_EQ(Find(WM_SIZE)->lParam, 0);
    EXPECT_TRUE(Find(WM_KILLFOCUS));
    EXPECT_EQ(GetActiveWindow(), nullptr);

    // Without this, Find could answer with the WM_SIZE of the minimising.
    g_log.clear();
    ShowWindow(h, SW_RESTORE);
    EXPECT_FALSE(IsIconic(h));
    EXPECT_EQ(Find(WM_SIZE)->wParam, SIZE_RESTORED);
    EXPECT_EQ(Find(WM_SIZE)->lParam, MAKELPARAM(284, 161));
    GetWindowRect(h, &r);
    EXPECT_TRUE(r == (RECT{100, 50, 400, 250}));
    EXPECT_EQ(GetActiveWindow(), h);
    EXPECT_EQ(GetFocus(), h);

    ShowWindow(h, SW_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(h));
    GetClientRect(h, &r);
    EXPECT_TRUE(r == (RECT{0, 0, 1024, 768 - 23}));  // the whole screen below the caption
    POINT pt{0, 0};
    ClientToScreen(h, &pt);
    EXPECT_EQ(pt.y, 23);

    // ShowWindow returns the earlier visibility, not success: true for this hide, false for the
    // repeated one.
    EXPECT_TRUE(ShowWindow(h, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_FALSE(ShowWindow(h, SW_HIDE));
}

TEST_F(WinWindow, WhenTheActiveWindowGoesItsOwnerOrTheFrontMostOtherTakesOver) {
    enum How { DESTROY, HIDE, MINIMIZE };
    struct Case {
        How how;
        bool owned;  // the going window is owned by the back one
    };
    for (Case c : {Case{DESTROY, false}, Case{HIDE, false}, Case{MINIMIZE, false},
                   Case{DESTROY, true}}) {
        // Gives each case its own number in a failure: 0, 2 and 4 for the unowned destroy, hide
        // and minimise, 1 for the owned destroy.
        SCOPED_TRACE(int(c.how) * 2 + c.owned);
        HWND back = Make(0, 0, 400, 300);
        HWND front = Make(10, 10, 400, 300);
        HWND mini = Make(20, 20, 400, 300);
        ShowWindow(mini, SW_MINIMIZE);  // minimised windows are passed over
        HWND going = CreateWindowExW(0, u"Logged", u"", WS_CAPTION | WS_VISIBLE, 50, 50, 200, 100,
                                     c.owned ? back : nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(GetActiveWindow(), going);
        g_log.clear();
        switch (c.how) {
            case DESTROY: DestroyWindow(going); break;
            case HIDE: ShowWindow(going, SW_HIDE); break;
            case MINIMIZE: ShowWindow(going, SW_MINIMIZE); break;
        }
        // The owner wins even though front stands before it in the stacking order; without an
        // owner, the frontmost window that is not minimised is chosen.
        HWND want = c.owned ? back : front;
        EXPECT_EQ(GetActiveWindow(), want);
        EXPECT_EQ(GetFocus(), want);
        ASSERT_TRUE(Find(WM_ACTIVATE, want));
        EXPECT_EQ(LOWORD(Find(WM_ACTIVATE, want)->wParam), WA_ACTIVE);
        // Activation brings it to the front.
        EXPECT_EQ(WindowFromPoint(POINT{100, 100}), want);
        // Leftover windows could take the activation in the next case. The going window may
        // already be destroyed, hence the check.
        for (HWND h : {back, front, mini, going}) {
            if (IsWindow(h))
                DestroyWindow(h);
        }
    }
    // Without an active application nothing is activated.
    HWND a = Make(0, 0, 100, 100);
    HWND b = Make(0, 0, 100, 100);
    WinInjectActivate(nullptr, false);
    DestroyWindow(b);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    DestroyWindow(a);
}

TEST_F(WinWindow, FrameIsMeasuredAgainOnlyWhenAsked) {
    HWND h = Make(0, 0, 200, 100);
    // Changing the style alone leaves the old frame in force: the client area stays 200 - 16 by
    // 100 - 16 - 23, that is 184 x 61.
    SetWindowLongPtrW(h, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    RECT r;
    GetClientRect(h, &r);
    EXPECT_TRUE(r == (RECT{0, 0, 184, 61}));
    g_log.clear();
    // The zero position and size are ignored under these flags; only the frame is measured again.
    // The client origin shifts from 8, 31 to 0, 0, so WM_MOVE is sent although the window
    // rectangle stays put.
    SetWindowPos(h, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    GetClientRect(h, &r);
    EXPECT_TRUE(r == (RECT{0, 0, 200, 100}));
    EXPECT_EQ(Messages(h), (std::vector<UINT>{WM_SIZE, WM_MOVE}));
    EXPECT_EQ(Find(WM_SIZE)->lParam, MAKELPARAM(200, 100));
    EXPECT_EQ(Find(WM_MOVE)->lParam, MAKELPARAM(0, 0));
}

TEST_F(WinWindow, PointsFindTheFrontWindowAndItsChildren) {
    HWND a = Make(0, 0, 200, 200, WS_POPUP | WS_VISIBLE);
    HWND b = Make(100, 100, 200, 200, WS_POPUP | WS_VISIBLE);
    // Child coordinates count from the client area of b, so c covers 110 to 160 on the screen:
    // 150, 150 hits it and 170, 170 falls through to b.
    HWND c = Make(10, 10, 50, 50, WS_CHILD | WS_VISIBLE, u"Logged", b);
    POINT shared{150, 150};
    EXPECT_EQ(WindowFromPoint(shared), c);  // b came later, and its child sits there
    EXPECT_EQ(WindowFromPoint(POINT{170, 170}), b);
    SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(shared), a);  // topmost stays in front
    SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // In Win32 a window losing topmost lands in front of the ordinary ones, so b has to be raised
    // again.
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(shared), c);
    // Hiding b takes its child c out of the search too, though c keeps its own WS_VISIBLE.
    ShowWindow(b, SW_HIDE);
    EXPECT_EQ(WindowFromPoint(shared), a);
    EXPECT_EQ(WindowFromPoint(POINT{500, 500}), nullptr);
    EXPECT_EQ(GetParent(c), b);
}

// The back end callbacks are plain function pointers and cannot capture, so they record into this
// global, which the test resets before use.
struct BackendLog {
    std::vector<HWND> created, destroyed;
    HWND presented = nullptr;
    uint32_t firstPixel = 0;
    int width = 0;
    int clipboard = 0;
    int cursor = 0;
} g_backend;

// The entries are matched to WinBackend's fields by position, so a change of field order there
// must be followed here. Null stands where this test records nothing.
const WinBackend kRecordingBackend = {
    [](HWND h) { g_backend.created.push_back(h); },
    [](HWND h) { g_backend.destroyed.push_back(h); },
    nullptr,
    [](HWND h, const RECT*, const WinSurface* s) {
        g_backend.presented = h;
        g_backend.firstPixel = s->pixels[0];
        g_backend.width = s->width;
    },
    [] { ++g_backend.cursor; },
    [] { ++g_backend.clipboard; },
    nullptr,
    nullptr,
    nullptr,
};

TEST_F(WinWindow, SurfaceFollowsTheClientAreaAndReachesTheBackend) {
    g_backend = BackendLog{};
    WinSetBackend(&kRecordingBackend);
    HWND h = Make(0, 0, 100, 50, WS_POPUP | WS_VISIBLE);
    WinSurface s;
    ASSERT_TRUE(WinSurfaceGet(h, &s));
    EXPECT_EQ(s.width, 100);
    EXPECT_EQ(s.height, 50);
    EXPECT_EQ(s.pitch, 100);
    s.pixels[0] = 0x112233;
    // Pixels are indexed as y * pitch + x. This is row 49, column 59, the last column to survive
    // the narrowing to 60; the next line marks column 99, which is cut off.
    s.pixels[49 * 100 + 59] = 0x445566;
    s.pixels[49 * 100 + 99] = 0x778899;
    WinSurfacePresent(h, nullptr);
    EXPECT_EQ(g_backend.presented, h);
    EXPECT_EQ(g_backend.firstPixel, 0x112233u);

    g_log.clear();
    WinInjectResize(h, 60, 80);
    EXPECT_EQ(Find(WM_SIZE)->lParam, MAKELPARAM(60, 80));
    // The surface is fetched again because s still describes the 100 x 50 one.
    ASSERT_TRUE(WinSurfaceGet(h, &s));
    EXPECT_EQ(s.width, 60);
    EXPECT_EQ(s.height, 80);
    EXPECT_EQ(s.pixels[0], 0x112233u);            // kept
    // Row 49, column 59 is now index 2999. A flat copy of the old buffer would have put old row
    // 29, column 99 there, so this shows that rows are copied one by one.
    EXPECT_EQ(s.pixels[49 * 60 + 59], 0x445566u);  // kept at its place in the narrower rows
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(s.pixels[79 * 60 + x], 0u);  // new rows start clear
    std::thread([h] {
        WinSurface other;
        EXPECT_FALSE(WinSurfaceGet(h, &other));  // surfaces stay on their window's thread
    }).join();
    DestroyWindow(h);
    EXPECT_EQ(g_backend.created, std::vector<HWND>{h});
    EXPECT_EQ(g_backend.destroyed, std::vector<HWND>{h});
    // Comes after DestroyWindow, or the destroyed callback would not be recorded.
    WinSetBackend(nullptr);
}

}  // namespace
}  // namespace wintest
