/*
 * Feeds device-level key, mouse and activation events into the window system and checks the
 * messages, key state and cursor state that come out. The usual path is Make for a window, Drain
 * to discard what its creation queued, a WinInject call, then Drain again to collect the result.
 * Drain(true) is used where a test needs translated characters or the default window procedure's
 * action. g_log records what the window procedures received, so a test clears it just before the
 * step it examines.
 */
#include "platform/winsys/testwin.h"

namespace wintest {
namespace {

using WinInput = WinFixture;

TEST_F(WinInput, DeviceKeysBecomeTheSystemsKeyMessages) {
    struct Case {
        uint8_t scan;
        bool extended;
        bool numLock;
        // The shared code, not the sided one: right Ctrl reports VK_CONTROL here, and the
        // left/right distinction shows only in the key state.
        UINT vk;
        UINT downMessage;  // 0: the press is not reported
    } cases[] = {
        {0x1E, false, false, 'A', WM_KEYDOWN},
        {0x4B, false, false, VK_LEFT, WM_KEYDOWN},    // keypad 4, Num Lock off
        {0x4B, false, true, VK_NUMPAD4, WM_KEYDOWN},  // keypad 4, Num Lock on
        {0x4B, true, true, VK_LEFT, WM_KEYDOWN},      // the arrow key
        {0x53, false, true, VK_DECIMAL, WM_KEYDOWN},
        {0x1C, true, false, VK_RETURN, WM_KEYDOWN},  // keypad Enter
        {0x35, true, false, VK_DIVIDE, WM_KEYDOWN},
        {0x1D, true, false, VK_CONTROL, WM_KEYDOWN},  // right Ctrl
        {0x45, true, false, VK_NUMLOCK, WM_KEYDOWN},
        {0x45, false, false, VK_PAUSE, WM_KEYDOWN},
        {0x44, false, false, VK_F10, WM_SYSKEYDOWN},  // F10 is a system key
        {0x5B, true, false, VK_LWIN, WM_KEYDOWN},
        {0x37, true, false, VK_SNAPSHOT, 0},  // Print Screen: the release only
    };
    HWND h = Make(0, 0, 100, 100);
    for (const Case& c : cases) {
        Drain();
        // Set before the press, because the Num Lock state helps choose the virtual key: scan 0x4B
        // without the prefix gives VK_LEFT or VK_NUMPAD4. It is set anew for every case since
        // pressing Num Lock is itself one of the cases.
        WinInjectSetKeyToggle(VK_NUMLOCK, c.numLock);
        WinInjectKeyPress(c.scan, c.extended);
        std::vector<MSG> got = Drain();
        // A press and a release, or the release alone for Print Screen; got[n - 1] is the release
        // either way.
        size_t n = c.downMessage ? 2 : 1;
        ASSERT_EQ(got.size(), n) << std::hex << int(c.scan);
        if (c.downMessage) {
            EXPECT_EQ(got[0].message, c.downMessage);
            EXPECT_EQ(got[0].wParam, c.vk);
        }
        const MSG& up = got[n - 1];
        EXPECT_EQ(up.hwnd, h);
        EXPECT_EQ(up.message, c.downMessage == WM_SYSKEYDOWN ? WM_SYSKEYUP : WM_KEYUP);
        EXPECT_EQ(up.wParam, c.vk) << std::hex << int(c.scan);
        // Repeat count 1, the scan code from bit 16, then the flags. A release always has the
        // previous-state and transition bits set, so keypad Enter (0x1C with the prefix) gives
        // 0xC11C0001.
        uint32_t expected = 1 | uint32_t(c.scan) << 16 | (c.extended ? KF_EXTENDED_BIT : 0) |
                            KF_REPEAT_BIT | KF_UP_BIT;
        EXPECT_EQ(uint32_t(up.lParam), expected) << std::hex << int(c.scan);
    }
    // A key held down repeats with the previous-state bit set.
    Drain();
    // Two presses with no release between them are how a held key looks to the system.
    WinInjectKey(0x1E, false, true);
    WinInjectKey(0x1E, false, true);
    std::vector<MSG> got = Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].lParam & KF_REPEAT_BIT);
    EXPECT_TRUE(got[1].lParam & KF_REPEAT_BIT);
}

TEST_F(WinInput, AltMakesSystemKeysAndTheDefaultActs) {
    HWND h = Make(0, 0, 100, 100);
    Drain();
    g_log.clear();
    WinInjectKey(0x38, false, true);  // Alt
    WinInjectKeyPress(0x1C, false);   // Enter
    WinInjectKey(0x38, false, false);
    std::vector<MSG> got = Drain(true);
    // Only the leading messages are checked; the releases of Enter and Alt come after them.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].message, WM_SYSKEYDOWN);
    EXPECT_TRUE(got[0].lParam & KF_ALTDOWN_BIT);
    EXPECT_EQ(got[1].message, WM_SYSKEYDOWN);
    EXPECT_EQ(got[1].wParam, VK_RETURN);
    EXPECT_EQ(got[2].message, WM_SYSCHAR);
    EXPECT_EQ(got[2].wParam, WPARAM('\r'));
    // Alt+Enter asks for the key menu with the character; Alt released
    // after another key does not.
    std::vector<LPARAM> keyMenus;
    for (const Logged& e : g_log) {
        if (e.message == WM_SYSCOMMAND && e.wParam == SC_KEYMENU)
            keyMenus.push_back(e.lParam);
    }
    // Comparing the whole list also proves that releasing Alt added no second request with a zero
    // lParam.
    EXPECT_EQ(keyMenus, std::vector<LPARAM>{'\r'});

    // Alt alone asks for the key menu on release.
    g_log.clear();
    WinInjectKeyPress(0x38, false);
    Drain(true);
    ASSERT_TRUE(Find(WM_SYSCOMMAND));
    EXPECT_EQ(Find(WM_SYSCOMMAND)->wParam, SC_KEYMENU);
    EXPECT_EQ(Find(WM_SYSCOMMAND)->lParam, 0);

    // With Ctrl held, Alt+key is an ordinary key.
    WinInjectKey(0x1D, false, true);
    WinInjectKey(0x38, false, true);
    // Takes the messages of Ctrl and Alt themselves, so that only the letter's press is left to
    // count.
    Drain();
    WinInjectKey(0x1E, false, true);
    got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_KEYDOWN);
    // The letter and Ctrl go up but Alt stays down, which the Alt+F4 step below depends on.
    WinInjectKey(0x1E, false, false);
    WinInjectKey(0x1D, false, false);
    Drain();

    // Alt+F4 closes the window through the default procedure.
    WinInjectKeyPress(0x3E, false);  // F4, Alt still held
    Drain(true);
    EXPECT_FALSE(IsWindow(h));
}

// Two key states are compared: GetAsyncKeyState follows the device at once, while GetKeyState
// changes only when the thread retrieves the input message that carries the key.
TEST_F(WinInput, KeyStateFollowsTheMessagesATheadReads) {
    Make(0, 0, 100, 100);
    Drain();
    WinInjectKey(0x36, false, true);  // right Shift
    EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);  // not read yet
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
    // Scan code 0x36 alone identifies the right Shift, so the shared and the right key are down
    // and the left one is not.
    EXPECT_TRUE(GetKeyState(VK_RSHIFT) & 0x8000);
    EXPECT_FALSE(GetKeyState(VK_LSHIFT) & 0x8000);
    WinInjectKey(0x36, false, false);
    Drain();
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);

    WinInjectKeyPress(0x3A, false);  // Caps Lock toggles on the press
    Drain();
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
    WinInjectKeyPress(0x3A, false);
    Drain();
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
    WinInjectSetKeyToggle(VK_NUMLOCK, true);
    // No message is read after the injection, so the toggle has to reach the thread's own key
    // state directly.
    EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);
    BYTE keys[256];
    ASSERT_TRUE(GetKeyboardState(keys));
    EXPECT_EQ(keys[VK_NUMLOCK] & 1, 1);
}

TEST_F(WinInput, TypedCharactersArriveThroughTheirKeys) {
    Make(0, 0, 100, 100);
    Drain();
    // H and ! need Shift on the US layout and i does not. No US key types U+00FC, yet it must
    // still arrive as a WM_CHAR in its place.
    for (char16_t c : std::u16string(u"Hi!\u00FC"))
        WinInjectChar(c);
    std::u16string text;
    for (const MSG& m : Drain(true)) {
        if (m.message == WM_CHAR)
            text += char16_t(m.wParam);
    }
    EXPECT_EQ(text, u"Hi!\u00FC");
    EXPECT_FALSE(GetAsyncKeyState(VK_SHIFT) & 0x8000);  // Shift was let go again
}

TEST_F(WinInput, MouseGoesToTheClientAreaUnderTheCursorOrToTheCapture) {
    // Client area (108, 131) - (392, 292).
    HWND h = Make(100, 100, 300, 200);
    Drain();
    WinInjectMouseMove(150, 150);
    WinInjectMouseMove(104, 104);  // on the frame
    WinInjectMouseMove(10, 10);    // on no window
    std::vector<MSG> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
    // Client coordinates: 150 - 108 = 42 and 150 - 131 = 19. The moves over the frame and over no
    // window add nothing to this queue.
    EXPECT_EQ(got[0].lParam, MAKELPARAM(42, 19));

    WinInjectMouseMove(150, 150);
    WinInjectMouseButton(WIN_BUTTON_LEFT, true);
    SetCapture(h);
    WinInjectMouseMove(10, 10);
    WinInjectMouseButton(WIN_BUTTON_LEFT, false);
    got = Drain();
    // Move, press, captured move, release. The press between the two moves keeps them from merging
    // into one.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].message, WM_LBUTTONDOWN);
    EXPECT_EQ(got[1].wParam, MK_LBUTTON);
    EXPECT_EQ(got[2].message, WM_MOUSEMOVE);
    // With the capture, points outside the client area are reported as negative offsets: 10 - 108
    // = -98 and 10 - 131 = -121. They must be read as signed 16-bit values.
    EXPECT_EQ(GET_X_LPARAM(got[2].lParam), -98);
    EXPECT_EQ(GET_Y_LPARAM(got[2].lParam), -121);
    EXPECT_EQ(got[3].message, WM_LBUTTONUP);
    // wParam tells which buttons are down after the event, so the release of the only button
    // leaves 0.
    EXPECT_EQ(got[3].wParam, 0u);
    g_log.clear();
    ReleaseCapture();
    ASSERT_TRUE(Find(WM_CAPTURECHANGED, h));
    // lParam names the window that gains the capture; here none does.
    EXPECT_EQ(Find(WM_CAPTURECHANGED, h)->lParam, 0);
    WinInjectClick(WIN_BUTTON_LEFT);
    EXPECT_TRUE(Drain().empty());  // outside, and nobody holds the capture
}

// The cases sit on both sides of each limit: 500 ms still doubles and 501 does not, 2 pixels still
// double and 3 do not.
TEST_F(WinInput, DoubleClicksNeedTheClassTimeAndPlace) {
    struct Case {
        const char16_t* cls;
        DWORD gap;   // ms between the clicks
        int moved;   // pixels between the clicks
        bool other;  // another button pressed in between
        bool doubled;
    } cases[] = {
        {u"Logged", 500, 0, false, true},
        {u"Logged", 0, 2, false, true},
        {u"Logged", 501, 0, false, false},
        {u"Logged", 0, 3, false, false},
        {u"Logged", 0, 0, true, false},
        {u"LoggedPlain", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        // Every case starts from a reset system, so the clock and the fixture's setup have to be
        // put in place again before a window is made.
        WinInjectReset();
        WinInjectSetTickProc(DrivenTick);
        SetUp();
        Make(0, 0, 200, 200, WS_POPUP | WS_VISIBLE, c.cls);
        WinInjectMouseMove(50, 50);
        WinInjectClick(WIN_BUTTON_LEFT);
        // Only the last button press is remembered, so a right click in between displaces the left
        // one.
        if (c.other)
            WinInjectClick(WIN_BUTTON_RIGHT);
        g_now += c.gap;
        WinInjectMouseMove(50 + c.moved, 50);
        // Removes the first click and any right click, leaving exactly the two later clicks, four
        // messages, to examine.
        Drain();
        WinInjectClick(WIN_BUTTON_LEFT);
        WinInjectClick(WIN_BUTTON_LEFT);  // a third press starts over
        std::vector<MSG> got = Drain();
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].message, c.doubled ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN)
            << c.gap << " " << c.moved;
        // Checked only after a double-click. Otherwise the second press counts as a new first
        // click, and the third, at the same time and place, may double it.
        if (c.doubled) {
            EXPECT_EQ(got[2].message, WM_LBUTTONDOWN);
        }
    }
}

TEST_F(WinInput, ExtraButtonsAndTheWheel) {
    HWND h = Make(0, 0, 200, 200, WS_POPUP | WS_VISIBLE);
    WinInjectMouseMove(20, 30);
    Drain();
    WinInjectMouseButton(WIN_BUTTON_X2, true);
    WinInjectMouseButton(WIN_BUTTON_X1, true);
    WinInjectWheel(-WHEEL_DELTA);
    std::vector<MSG> got = Drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, WM_XBUTTONDOWN);
    EXPECT_EQ(GET_XBUTTON_WPARAM(got[0].wParam), XBUTTON2);
    EXPECT_EQ(got[1].message, WM_XBUTTONDOWN);
    EXPECT_EQ(GET_XBUTTON_WPARAM(got[1].wParam), XBUTTON1);
    // The high word names the button that changed, the low word all that are held: X2 is still
    // down when X1 is pressed.
    EXPECT_EQ(LOWORD(got[1].wParam), MK_XBUTTON1 | MK_XBUTTON2);
    EXPECT_EQ(got[2].message, WM_MOUSEWHEEL);
    EXPECT_EQ(got[2].hwnd, h);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[2].wParam), -WHEEL_DELTA);
    EXPECT_EQ(got[2].lParam, MAKELPARAM(20, 30));  // screen coordinates
}

TEST_F(WinInput, LeavingIsReportedOnceAndWaitsForTheCapture) {
    HWND h = Make(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    WinInjectMouseMove(50, 50);
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, h, 0};
    ASSERT_TRUE(TrackMouseEvent(&track));
    Drain();
    WinInjectMouseMove(150, 50);
    WinInjectMouseMove(50, 50);
    WinInjectMouseMove(150, 50);  // the request ended with the first report
    std::vector<MSG> got = Drain();
    // The first exit and the return are reported; the second exit is silent because no request is
    // active any more.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_MOUSELEAVE);
    EXPECT_EQ(got[1].message, WM_MOUSEMOVE);

    TrackMouseEvent(&track);  // already outside: reported at once
    got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_MOUSELEAVE);

    // The mouse must be back inside before tracking is requested, or the leave would be reported
    // at once as above.
    WinInjectMouseMove(50, 50);
    TrackMouseEvent(&track);
    SetCapture(h);
    Drain();
    WinInjectMouseMove(150, 50);
    got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_MOUSEMOVE);  // captured: no leave yet
    // Releasing the capture makes the system look again at where the mouse is, and the postponed
    // leave is posted without another move.
    ReleaseCapture();
    got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_MOUSELEAVE);
}

TEST_F(WinInput, MovesMergeUntilSomethingElseComes) {
    Make(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    Drain();
    WinInjectMouseMove(10, 10);
    WinInjectMouseMove(20, 20);
    WinInjectMouseButton(WIN_BUTTON_LEFT, true);
    WinInjectMouseMove(30, 30);
    WinInjectMouseMove(40, 40);
    std::vector<MSG> got = Drain();
    // A move replaces only a move that is last in the queue. Merging across the press would lose
    // the position (20, 20) at which the button went down.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].lParam, MAKELPARAM(20, 20));
    EXPECT_EQ(got[1].message, WM_LBUTTONDOWN);
    EXPECT_EQ(got[2].lParam, MAKELPARAM(40, 40));
}

TEST_F(WinInput, CursorStaysInItsClipAndCountsShows) {
    RECT clip{10, 10, 20, 20};
    ClipCursor(&clip);
    WinInjectMouseMove(500, 500);
    POINT pt;
    GetCursorPos(&pt);
    // The clip's right and bottom edges lie outside it, so 500 is held to 20 - 1 = 19.
    EXPECT_EQ(pt.x, 19);
    EXPECT_EQ(pt.y, 19);
    SetCursorPos(0, 0);
    GetCursorPos(&pt);
    // SetCursorPos obeys the clip as well: 0 is raised to the left edge, 10.
    EXPECT_EQ(pt.x, 10);
    RECT got;
    GetClipCursor(&got);
    EXPECT_EQ(got.right, 20);
    ClipCursor(nullptr);
    GetClipCursor(&got);
    // A null clip restores the whole default screen, 1024 by 768.
    EXPECT_EQ(got.right, 1024);
    EXPECT_EQ(got.bottom, 768);
    // ShowCursor returns the new count, which starts at 0 here; hiding twice takes two shows to
    // undo.
    EXPECT_EQ(ShowCursor(0), -1);
    EXPECT_EQ(ShowCursor(0), -2);
    EXPECT_EQ(ShowCursor(1), -1);
}

TEST_F(WinInput, FrameActionsReachTheWindow) {
    HWND a = Make(0, 0, 100, 100);
    HWND b = Make(200, 0, 100, 100);
    Drain();
    g_log.clear();
    WinInjectActivate(a, false);
    // b was made last and is active, so it gets the loss of activation and focus although a is the
    // window passed. a hears only that the application went inactive. The log fills without a
    // Drain because these messages are sent, not queued.
    EXPECT_EQ(Messages(b), (std::vector<UINT>{WM_ACTIVATE, WM_ACTIVATEAPP, WM_KILLFOCUS}));
    EXPECT_EQ(Messages(a), (std::vector<UINT>{WM_ACTIVATEAPP}));
    EXPECT_EQ(GetFocus(), nullptr);
    g_log.clear();
    WinInjectActivate(a, true);
    // On the way back the application message comes first, then the window's activation and its
    // focus.
    EXPECT_EQ(Messages(a), (std::vector<UINT>{WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS}));
    EXPECT_EQ(Find(WM_ACTIVATEAPP, a)->wParam, 1u);
    EXPECT_EQ(GetFocus(), a);

    WinInjectClose(a);
    EXPECT_TRUE(IsWindow(a));  // queued, not done yet
    Drain(true);
    EXPECT_FALSE(IsWindow(a));  // SC_CLOSE -> WM_CLOSE -> destroyed by default
}

}  // namespace
}  // namespace wintest
