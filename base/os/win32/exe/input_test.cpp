#include "base/os/win32/exe/input.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/fpu.h"
#include "base/os/win32/exe/thread.h"
#include "platform/winsys/inject.h"
#include "testing/testing.h"

namespace {

using namespace win;

DWORD g_now;

DWORD Tick() {
    return g_now;
}

// The game window's procedure, as the graphics back end writes it: every
// message goes to the input queue; close requests wait there.
LRESULT GameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    int taken = OsInputPush(hwnd, message, wParam, lParam);
    if (message == WM_CLOSE || taken)
        return 0;
    if (message == WM_APP + 20)
        OsFpuSetPrecision(0);  // a procedure that leaves the precision changed
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class OsInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        WinInjectReset();
        OsInputReset();
        g_now = 5000;
        WinInjectSetTickProc(Tick);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = GameProc;
        wc.lpszClassName = u"GameWindow";
        ASSERT_TRUE(RegisterClassExW(&wc));
        m_window = Make(0, 0);
        ASSERT_TRUE(m_window);
        Records();  // the records of the window's creation
    }
    void TearDown() override {
        OsInputRestoreCursorPos();
        OsInputReset();
        WinInjectReset();
    }

    // A 640 x 480 window without a frame, so client and screen coordinates
    // differ by the position only.
    static HWND Make(int x, int y) {
        return CreateWindowExW(0, u"GameWindow", u"", WS_POPUP | WS_VISIBLE, x, y, 640, 480,
                               nullptr, nullptr, nullptr, nullptr);
    }

    // Pumps the thread's messages, then pops every record.
    static std::vector<OsInputRecord> Records() {
        int quit = 0;
        while (OsInputPump(&quit)) {
        }
        std::vector<OsInputRecord> out;
        OsInputRecord r;
        while (OsInputPop(&r))
            out.push_back(r);
        return out;
    }

    // "code:value:flag" of the key and character records.
    static std::string KeyRecords() {
        std::string out;
        for (const OsInputRecord& r : Records()) {
            if (r.code != OS_INPUT_KEY_DOWN && r.code != OS_INPUT_KEY_UP && r.code != OS_INPUT_CHAR)
                continue;
            if (!out.empty())
                out += ' ';
            out += std::to_string(r.code) + ':' + std::to_string(r.value) + ':' +
                   std::to_string(r.flag);
        }
        return out;
    }

    // "code:value:flag:x:y" of the mouse records.
    static std::string MouseRecords() {
        std::string out;
        for (const OsInputRecord& r : Records()) {
            if (r.code < OS_INPUT_BUTTON_DOWN || r.code > OS_INPUT_WHEEL)
                continue;
            if (!out.empty())
                out += ' ';
            out += std::to_string(r.code) + ':' + std::to_string(int32_t(r.value)) + ':' +
                   std::to_string(r.flag) + ':' + std::to_string(r.x) + ':' + std::to_string(r.y);
        }
        return out;
    }

    HWND m_window = nullptr;
};

TEST_F(OsInputTest, KeysBecomeKeyCodesByPhysicalPosition) {
    struct Case {
        uint8_t scan;
        bool extended;
        bool numLock;
        const char* records;
    } cases[] = {
        {0x1E, false, false, "13:65:0 0:97:0 14:65:1"},  // A, and its character
        {0x0B, false, false, "13:48:0 0:48:0 14:48:1"},  // 0
        {0x4B, false, false, "13:99:0 14:99:1"},         // keypad 4, Num Lock off
        {0x4B, false, true, "13:99:0 0:52:0 14:99:1"},   // keypad 4, Num Lock on: same key
        {0x4B, true, true, "13:29:0 14:29:1"},           // the Left arrow
        {0x4C, false, false, "13:100:0 14:100:1"},       // keypad 5 (Clear)
        {0x53, false, false, "13:92:0 14:92:1"},         // keypad decimal point (Delete)
        {0x53, true, false, "13:19:0 14:19:1"},          // Delete
        {0x51, true, false, "13:26:0 14:26:1"},          // Page Down
        {0x1C, false, false, "13:20:0 14:20:1"},         // Enter: no printable character
        {0x1C, true, false, "13:105:0 14:105:1"},        // keypad Enter
        {0x35, true, false, "13:93:0 0:47:0 14:93:1"},   // keypad /
        {0x35, false, false, "13:15:0 0:47:0 14:15:1"},  // /
        {0x37, false, false, "13:94:0 0:42:0 14:94:1"},  // keypad *
        {0x4A, false, false, "13:106:0 0:45:0 14:106:1"},
        {0x4E, false, false, "13:91:0 0:43:0 14:91:1"},
        {0x1D, false, false, "13:1:0 14:1:1"},           // left Ctrl
        {0x1D, true, false, "13:115:0 14:115:1"},        // right Ctrl
        {0x38, true, false, "13:114:0 14:114:1"},        // right Alt (system keys)
        {0x36, false, false, "13:2:0 14:2:1"},           // right Shift is Shift
        {0x3A, false, false, "13:5:0 14:5:1"},
        {0x45, true, false, "13:11:0 14:11:1"},          // Num Lock
        {0x45, false, false, "13:116:0 14:116:1"},       // Pause has no code
        {0x46, false, false, "13:116:0 14:116:1"},       // Scroll Lock neither
        {0x5B, true, false, "13:116:0 14:116:1"},        // nor the Windows key
        {0x37, true, false, "14:16:1"},                  // Print Screen: the release only
        {0x29, false, false, "13:17:0 0:96:0 14:17:1"},  // back-quote
        {0x28, false, false, "13:3:0 0:39:0 14:3:1"},    // quote
        {0x3B, false, false, "13:32:0 14:32:1"},         // F1
        {0x58, false, false, "13:43:0 14:43:1"},         // F12
        {0x70, false, false, "13:112:0 14:112:1"},       // Kana
        {0xF1, false, false, "13:113:0 14:113:1"},       // Hanja
    };
    for (const Case& c : cases) {
        WinInjectSetKeyToggle(VK_NUMLOCK, c.numLock);
        WinInjectKeyPress(c.scan, c.extended);
        EXPECT_EQ(KeyRecords(), c.records) << std::hex << int(c.scan) << (c.extended ? " ext" : "");
    }
    WinInjectSetKeyToggle(VK_CAPITAL, false);  // the Caps Lock case left it on
    // Held keys repeat, and so do their characters.
    WinInjectKey(0x1E, false, true);
    WinInjectKey(0x1E, false, true);
    WinInjectKey(0x1E, false, false);
    EXPECT_EQ(KeyRecords(), "13:65:0 0:97:0 13:65:1 0:97:1 14:65:1");
    // Shift makes capitals; the key code stays the key's.
    WinInjectKey(0x2A, false, true);
    WinInjectKeyPress(0x1E, false);
    WinInjectKey(0x2A, false, false);
    EXPECT_EQ(KeyRecords(), "13:2:0 13:65:0 0:65:0 14:65:1 14:2:1");
}

TEST_F(OsInputTest, AltF4AndAltEnterAreLeftToTheSystem) {
    WinInjectKey(0x38, false, true);
    WinInjectKeyPress(0x1C, false);  // Enter
    WinInjectKey(0x38, false, false);
    EXPECT_EQ(KeyRecords(), "13:0:0 14:20:1 14:0:1");
    EXPECT_TRUE(IsWindow(m_window));

    WinInjectKey(0x38, false, true);
    WinInjectKeyPress(0x3E, false);  // F4
    WinInjectKey(0x38, false, false);
    // The system turns Alt+F4 into a close request, which the queue carries
    // out when it reaches it.
    EXPECT_EQ(KeyRecords(), "13:0:0 14:35:1 14:0:1");
    EXPECT_FALSE(IsWindow(m_window));
}

TEST_F(OsInputTest, WindowMessagesBecomeRecords) {
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        int code;  // -1: no record
        int32_t x, y;
        uint32_t value, flag;
    } cases[] = {
        {WM_CHAR, 'q', LPARAM(KF_REPEAT_BIT), OS_INPUT_CHAR, 0, 0, 'q', 1},
        {WM_CHAR, 0x10000 | 'q', 0, OS_INPUT_CHAR, 0, 0, 'q', 0},  // the low 16 bits
        {WM_CHAR, 31, 0, -1, 0, 0, 0, 0},
        {WM_CHAR, 127, 0, -1, 0, 0, 0, 0},
        {WM_CHAR, 32, 0, OS_INPUT_CHAR, 0, 0, 32, 0},
        {WM_APP + 3, 0x4E2D, 0, OS_INPUT_IME_CHAR, 0, 0, 0x4E2D, 0},
        {WM_APP + 3, 13, 0, -1, 0, 0, 0, 0},
        {WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0, OS_INPUT_DEVICE, 0, 0, 1, 0},
        {WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0, OS_INPUT_DEVICE, 0, 0, 0, 0},
        {WM_DEVICECHANGE, 7, 0, -1, 0, 0, 0, 0},
        {WM_APP, 0, 0, OS_INPUT_DEVICE_ERROR, 0, 0, 0, 0},
        {WM_APP + 1, 0, 0, OS_INPUT_DEVICE_RESET, 0, 0, 0, 0},
        {WM_KEYDOWN, VK_PROCESSKEY, 0x1E0001, -1, 0, 0, 0, 0},  // the input method's key
        {WM_MOVE, 0, MAKELPARAM(-5, -7), OS_INPUT_MOVE, -5, -7, 0, 0},
        {WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600), OS_INPUT_SIZE, 800, 600, 0, 0},
        {WM_ACTIVATEAPP, 1, 0, OS_INPUT_ACTIVATE_APP, 0, 0, 1, 0},
        {WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 1), 0, OS_INPUT_ACTIVATE, 0, 0, 1, 0},
        {WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0, OS_INPUT_ACTIVATE, 0, 0, 0, 0},
        {WM_SETFOCUS, 0, 0, OS_INPUT_FOCUS_GAINED, 0, 0, 0, 0},
        {WM_KILLFOCUS, 0, 0, OS_INPUT_FOCUS_LOST, 0, 0, 0, 0},
        {WM_TIMER, 1, 0, OS_INPUT_TIMER, 0, 0, 0, 0},
        {WM_MOUSELEAVE, 0, 0, OS_INPUT_MOUSE_LEAVE, 0, 0, 0, 0},
        {WM_MOUSEWHEEL, WPARAM(uint32_t(-240) << 16), MAKELPARAM(30, 40), OS_INPUT_WHEEL, 30, 40,
         uint32_t(-240), 0},
        {WM_PAINT, 0, 0, -1, 0, 0, 0, 0},
        {WM_CAPTURECHANGED, 0, 0, -1, 0, 0, 0, 0},  // no button held
    };
    for (const Case& c : cases) {
        OsInputRaw raw{m_window, c.message, c.wParam, c.lParam, 0};
        OsInputRecord r;
        r.code = 99;
        int made = OsInputTranslate(&raw, &r);
        EXPECT_EQ(made, c.code >= 0) << std::hex << c.message;
        if (c.code < 0 || !made)
            continue;
        EXPECT_EQ(int(r.code), c.code) << std::hex << c.message;
        EXPECT_EQ(r.x, c.x) << std::hex << c.message;
        EXPECT_EQ(r.y, c.y) << std::hex << c.message;
        EXPECT_EQ(r.value, c.value) << std::hex << c.message;
        EXPECT_EQ(r.flag, c.flag) << std::hex << c.message;
        EXPECT_EQ(r.payload, nullptr);
    }
}

TEST_F(OsInputTest, ButtonsCaptureTheMouseUntilTheLastIsReleased) {
    WinInjectMouseMove(100, 50);
    Records();
    // A double-click: down, up, double-click down, up.
    WinInjectClick(WIN_BUTTON_LEFT);
    WinInjectMouseButton(WIN_BUTTON_LEFT, true);
    WinInjectMouseButton(WIN_BUTTON_LEFT, false);
    EXPECT_EQ(MouseRecords(), "16:0:0:100:50 19:0:0:100:50 16:0:1:100:50 19:0:0:100:50");
    EXPECT_EQ(GetCapture(), nullptr);

    // Two buttons: the capture stays until both are up.
    g_now += 1000;
    WinInjectMouseButton(WIN_BUTTON_LEFT, true);
    WinInjectMouseButton(WIN_BUTTON_RIGHT, true);
    WinInjectMouseButton(WIN_BUTTON_LEFT, false);
    EXPECT_EQ(MouseRecords(), "16:0:0:100:50 16:2:0:100:50 19:0:0:100:50");
    EXPECT_EQ(GetCapture(), m_window);
    WinInjectMouseMove(700, 500);  // outside, still reported through the capture
    WinInjectMouseButton(WIN_BUTTON_RIGHT, false);
    EXPECT_EQ(MouseRecords(), "18:0:0:700:500 19:2:0:700:500");
    EXPECT_EQ(GetCapture(), nullptr);

    // The extra buttons and the middle one.
    WinInjectMouseMove(10, 20);
    Records();
    WinInjectClick(WIN_BUTTON_X1);
    WinInjectClick(WIN_BUTTON_X2);
    WinInjectClick(WIN_BUTTON_MIDDLE);
    EXPECT_EQ(MouseRecords(),
              "16:3:0:10:20 19:3:0:10:20 16:4:0:10:20 19:4:0:10:20 16:1:0:10:20 19:1:0:10:20");
}

TEST_F(OsInputTest, LosingTheCaptureForgetsTheHeldButtons) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"Other";
    RegisterClassExW(&wc);
    HWND other = CreateWindowExW(0, u"Other", u"", WS_POPUP | WS_VISIBLE, 700, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    WinInjectMouseMove(100, 50);
    Records();
    WinInjectMouseButton(WIN_BUTTON_LEFT, true);
    WinInjectMouseButton(WIN_BUTTON_RIGHT, true);
    Records();
    SetCapture(other);  // someone else takes it
    EXPECT_EQ(MouseRecords(), "20:0:0:0:0");
    ReleaseCapture();
    // Nothing counts as held any more, so the next press captures again.
    WinInjectMouseButton(WIN_BUTTON_MIDDLE, true);
    EXPECT_EQ(MouseRecords(), "16:1:0:100:50");
    EXPECT_EQ(GetCapture(), m_window);
}

TEST_F(OsInputTest, AReleaseAndPressInOneFrameKeepTheCapture) {
    WinInjectMouseMove(100, 50);
    WinInjectMouseButton(WIN_BUTTON_LEFT, true);
    Records();
    // Both arrive before the next pump: the release's capture notice is read
    // after the press has captured the mouse again.
    g_now += 1000;
    WinInjectMouseButton(WIN_BUTTON_LEFT, false);
    WinInjectMouseButton(WIN_BUTTON_LEFT, true);
    EXPECT_EQ(MouseRecords(), "19:0:0:100:50 16:0:0:100:50");
    EXPECT_EQ(GetCapture(), m_window);
    WinInjectMouseButton(WIN_BUTTON_LEFT, false);
    EXPECT_EQ(MouseRecords(), "19:0:0:100:50");
}

TEST_F(OsInputTest, LeavingTheWindowIsReportedAfterTheFirstMove) {
    WinInjectMouseMove(800, 50);
    EXPECT_TRUE(Records().empty());  // nobody asked yet
    WinInjectMouseMove(100, 50);
    Records();
    WinInjectMouseMove(800, 50);
    std::vector<OsInputRecord> got = Records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, OS_INPUT_MOUSE_LEAVE);
    // Coming back asks again.
    WinInjectMouseMove(100, 50);
    Records();
    WinInjectMouseMove(800, 50);
    got = Records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, OS_INPUT_MOUSE_LEAVE);
}

TEST_F(OsInputTest, RelativeModeReportsMotionFromTheCentre) {
    WinInjectMouseMove(100, 50);
    Records();
    ASSERT_TRUE(OsInputSaveCursorPos());
    EXPECT_TRUE(OsInputSaveCursorPos());  // already on
    POINT pt;
    GetCursorPos(&pt);
    EXPECT_EQ(pt.x, 512);  // the middle of the 1024 x 768 clip
    EXPECT_EQ(pt.y, 384);
    EXPECT_EQ(ShowCursor(1), 0);  // hidden once
    ShowCursor(0);

    WinInjectMouseMove(522, 380);
    EXPECT_EQ(MouseRecords(), "18:0:0:10:-4");
    GetCursorPos(&pt);
    EXPECT_EQ(pt.x, 512);  // centred again
    EXPECT_EQ(pt.y, 384);
    RECT clip{100, 100, 301, 201};
    ClipCursor(&clip);
    WinInjectMouseMove(210, 150);
    EXPECT_EQ(MouseRecords(), "18:0:0:-302:-234");  // from the old centre
    GetCursorPos(&pt);
    EXPECT_EQ(pt.x, 200);  // the clip's middle now
    EXPECT_EQ(pt.y, 150);
    ClipCursor(nullptr);

    OsInputRestoreCursorPos();
    GetCursorPos(&pt);
    EXPECT_EQ(pt.x, 100);
    EXPECT_EQ(pt.y, 50);
    EXPECT_EQ(ShowCursor(0), -1);  // shown again
    ShowCursor(1);
    WinInjectMouseMove(110, 60);
    EXPECT_EQ(MouseRecords(), "18:0:0:110:60");
}

TEST_F(OsInputTest, UnreadRecordsLastTwoFrames) {
    auto push = [this](UINT message) {
        OsInputRaw raw{m_window, message, 0, 0, 0};
        OsInputPushRecord(&raw);
    };
    OsInputRecord r;
    push(WM_TIMER);
    push(WM_SETFOCUS);
    OsInputFrameEnd(m_window);
    OsInputFrameEnd(m_window);
    ASSERT_TRUE(OsInputPop(&r));  // queued before the last two trims: still there
    EXPECT_EQ(r.code, OS_INPUT_TIMER);
    OsInputFrameEnd(m_window);  // a third: the read one and the unread one go
    EXPECT_FALSE(OsInputPop(&r));

    // Read records go at the next trim; the unread ones stay.
    push(WM_TIMER);
    push(WM_SETFOCUS);
    ASSERT_TRUE(OsInputPop(&r));
    OsInputFrameEnd(m_window);
    ASSERT_TRUE(OsInputPop(&r));
    EXPECT_EQ(r.code, OS_INPUT_FOCUS_GAINED);
}

TEST_F(OsInputTest, ACloseRequestDroppedUnreadStillCloses) {
    auto push = [this](UINT message) {
        OsInputRaw raw{m_window, message, 0, 0, 0};
        if (message == WM_CLOSE)
            OsInputPush(m_window, message, 0, 0);
        else
            OsInputPushRecord(&raw);
    };
    OsInputRecord r;
    push(WM_TIMER);
    push(WM_TIMER);
    push(WM_TIMER);
    push(WM_CLOSE);
    // The reader takes one record a frame, so the trims drop the records in
    // front of the close request before it drops the request itself.
    ASSERT_TRUE(OsInputPop(&r));
    OsInputFrameEnd(m_window);
    ASSERT_TRUE(OsInputPop(&r));
    OsInputFrameEnd(m_window);
    EXPECT_TRUE(IsWindow(m_window));
    OsInputFrameEnd(m_window);  // drops the last record and the close request, unread
    EXPECT_FALSE(IsWindow(m_window));
}

TEST_F(OsInputTest, APoppedCloseRequestDestroysItsWindow) {
    WinInjectClose(m_window);
    Records();
    EXPECT_FALSE(IsWindow(m_window));
}

TEST_F(OsInputTest, KeyStateQueries) {
    WinInjectKey(0x1D, false, true);  // Ctrl, not yet pumped
    EXPECT_EQ(OsInputGetAsyncModifiers(OS_KEY_CTRL), 1);
    EXPECT_EQ(OsInputGetAsyncModifiers(OS_KEY_ALT), 0);
    WinInjectKey(0x4D, true, true);  // Right arrow
    EXPECT_EQ(OsInputGetAsyncModifiers(OS_KEY_RIGHT), 1);
    EXPECT_ASSERT(OsInputGetAsyncModifiers(3), "No valid case for switch variable 'key'");

    WinInjectKey(0x2A, false, true);
    EXPECT_EQ(OsInputIsShiftDown(OS_KEY_SHIFT), 0);  // message time: not read yet
    Records();
    EXPECT_EQ(OsInputIsShiftDown(OS_KEY_SHIFT), 1);
    EXPECT_ASSERT(OsInputIsShiftDown(OS_KEY_CAPSLOCK), "No valid case for switch variable 'key'");

    WinInjectKeyPress(0x3A, false);
    Records();
    EXPECT_EQ(OsInputIsCapsLock(OS_KEY_CAPSLOCK), 1);
    EXPECT_ASSERT(OsInputIsCapsLock(OS_KEY_SHIFT), "No valid case for switch variable 'key'");
}

TEST_F(OsInputTest, KeyCodesMapToTheCharactersOfTheirKeys) {
    struct Case {
        uint32_t key;
        char16_t ch;
    } cases[] = {
        {OS_KEY_A + 2, 'C'},          {OS_KEY_0 + 7, '7'},         {OS_KEY_SEMICOLON, ';'},
        {OS_KEY_SLASH, '/'},          {OS_KEY_PAD_DIVIDE, '/'},    {OS_KEY_SPACE, ' '},
        {OS_KEY_PAD_MULTIPLY, '*'},   {OS_KEY_F1, 0},              {OS_KEY_PAD_0 + 7, 0},
        {OS_KEY_OTHER, 0},            {OS_KEY_PRINTSCREEN, 0},     {OS_KEYS, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsInputMapVirtualKey(c.key), c.ch) << c.key;
}

TEST_F(OsInputTest, PagingSendsAKeyDownOnly) {
    OsInputSendPageDown();
    OsInputSendPageUp();
    EXPECT_EQ(KeyRecords(), "13:26:0 13:27:0");
}

TEST_F(OsInputTest, PumpReportsQuitAndKeepsTheFpuPrecision) {
    int quit = 0;
    EXPECT_EQ(OsInputPump(&quit), 0);
    unsigned precision = OsFpuGetPrecision();
    PostMessageW(m_window, WM_APP + 20, 0, 0);
    EXPECT_EQ(OsInputPump(&quit), 1);
    EXPECT_EQ(OsFpuGetPrecision(), precision);
    EXPECT_EQ(quit, 0);
    PostQuitMessage(0);
    EXPECT_EQ(OsInputPump(&quit), 1);
    EXPECT_EQ(quit, 1);
}

TEST(OsFpu, SetReturnsThePreviousPrecision) {
    unsigned old = OsFpuGetPrecision();
    EXPECT_EQ(OsFpuSetPrecision(0), old);
    EXPECT_EQ(OsFpuGetPrecision(), 0u);
    EXPECT_EQ(OsFpuSetPrecision(old), 0u);
    EXPECT_EQ(OsFpuGetPrecision(), old);
}

TEST_F(OsInputTest, QueueRefusesThreadsOtherThanTheGameThread) {
    ThreadClaimGameThread();
    std::vector<std::string> failed;
    std::thread other([&] {
        OsInputRecord record;
        int quit = 0;
        const std::function<void()> calls[] = {
            [&] { OsInputPush(m_window, WM_KEYDOWN, VK_SPACE, 0); },
            [&] { OsInputPop(&record); },
            [&] { OsInputPump(&quit); },
            [&] { OsInputFrameEnd(m_window); },
        };
        for (const auto& call : calls) {
            try {
                call();
                failed.push_back("");
            } catch (const ErrAssertFailure& failure) {
                failed.push_back(failure.expression);
            }
        }
    });
    other.join();
    EXPECT_EQ(failed, std::vector<std::string>(4, "ThreadIsGameThread()"));
    // The game thread itself goes on as before.
    OsInputPush(m_window, WM_KEYDOWN, VK_SPACE, 0x00390001);
    OsInputRecord record;
    EXPECT_EQ(OsInputPop(&record), 1);
    EXPECT_EQ(record.code, unsigned(OS_INPUT_KEY_DOWN));
    ThreadReleaseGameThread();
}

}  // namespace
