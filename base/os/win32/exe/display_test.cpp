/*
 * Checks how the display is chosen and how the X11 back end shows windows and delivers input, on a
 * private X server. The tests act on that server through a second connection, the peer, which
 * grabs pixels and fakes input as an outside client would. The input test plays one script twice,
 * first through the server and then through the headless injection calls, and expects equal
 * records. Because the chosen display is process-wide state, the fixture starts it before each of
 * its tests and stops it afterwards.
 */
#include "base/os/win32/exe/display.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/oswindow.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "platform/winsys/inject.h"
#include "platform/winsys/surface.h"
#include "platform/winsys/x11.h"
#include "platform/winsys/xvfbtest.h"
#include "testing/testing.h"

using namespace win;

namespace {

TEST(OsDisplay, TheUserAsksForTheHeadlessWindowSystem) {
    struct Case {
        const char16_t* commandLine;
        const char* env;
        bool headless;
    };
    // The option must be a whole token of nine characters, a dash or slash and then the name in
    // either case. "-headlessly" has eleven characters and the bare "headless" eight, so both fail
    // on length. For the environment variable, empty and "0" count as not set.
    const Case cases[] = {
        {u"quorvane", nullptr, false},
        {u"quorvane -headless", nullptr, true},
        {u"quorvane  /HEADLESS -port 80", nullptr, true},
        {u"quorvane -headlessly", nullptr, false},
        {u"quorvane -name headless", nullptr, false},
        {nullptr, "1", true},
        {u"quorvane", "yes", true},
        {u"quorvane", "0", false},
        {u"quorvane", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsDisplayHeadlessAsked(c.commandLine, c.env), c.headless)
            << (c.env ? c.env : "(no env)");
}

// The plain windows shown on a private X server.
class OsDisplayX11 : public ::testing::Test {
protected:
    void SetUp() override {
        WinInjectReset();
        std::string error;
        ASSERT_TRUE(m_server.Start(&error)) << error;
        // OsDisplayStartX11 returns true at once when a display is already running, so a display
        // left over from an earlier test would keep this one off its own server.
        ASSERT_TRUE(OsDisplayStartX11(m_server.Name().c_str()));
        ASSERT_EQ(OsDisplayCurrent(), OS_DISPLAY_X11);
    }
    void TearDown() override {
        // Closes the display and waits for its event thread before the window system is reset. A
        // test that has stopped the display itself makes this call do nothing.
        OsDisplayStop();
        WinInjectReset();
    }
    void Settle() {
        // First the server works through the peer's requests, then the window system catches up
        // with the server; a grab taken after both sees the finished picture.
        XSync(m_server.Peer(), False);
        ASSERT_TRUE(WinX11Sync());
    }
    // A member, so the server object is still there when TearDown closes the display.
    wintest::XvfbServer m_server;
};

// A window like the updater's: text in two fonts on the face colour.
class TextWindow : public COsWindow {
public:
    TextWindow() : COsWindow(u"Quorvane \u2013 Update", 360, 120, true) {
        m_title = OsWindowAddFont(this, 20, true, false);
        m_body = OsWindowAddFont(this, 13, false, false);
    }
    void OnPaint(uint8_t* pixels, int width) override {
        for (int x = 10; x < Width() - 10; ++x) {  // a rule under the title
            // Three bytes a pixel, rows packed without padding: at width 360 the rule's first
            // pixel, x 10 in row 36, starts at byte (36 * 360 + 10) * 3 = 38910.
            uint8_t* p = pixels + (size_t(36) * size_t(width) + size_t(x)) * 3;
            p[0] = 0x80, p[1] = 0x40, p[2] = 0x20;
        }
        RECT title{10, 8, Width() - 10, 34};
        OsWindowDrawText(this, m_title, 0x202060, &title, 0, "Quorvane", nullptr);
        RECT body{10, 46, Width() - 10, Height() - 8};
        const char* text = "Downloading the game data: 12 of 40 files.\nPlease wait.";
        const char* next = nullptr;
        // next carries the undrawn rest of the text from this call to the following one, and
        // body.top moves down 18 pixels between lines: 46, 64, then 82 for "Cancel".
        OsWindowDrawText(this, m_body, 0x000000, &body, OS_TEXT_WRAP, text, &next);
        body.top += 18;
        OsWindowDrawText(this, m_body, 0x000000, &body, OS_TEXT_WRAP, next, &next);
        body.top += 18;
        OsWindowDrawText(this, m_body, 0x800000, &body, OS_TEXT_RIGHT, "Cancel", nullptr);
    }
    // Copies the record, so the list does not depend on the caller's memory.
    void OnInput(const OsInputRecord* r) override { records.push_back(*r); }
    std::vector<OsInputRecord> records;

private:
    unsigned m_title, m_body;
};

void Pump() {
    MSG m;
    // The peek leaves the message in the queue; OsWindowPumpMessages is what removes it, and the
    // loop ends when the queue is empty.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE))
        OsWindowPumpMessages(false);
}

TEST_F(OsDisplayX11, APlainWindowWithTextShowsPixelForPixel) {
    TextWindow w;
    Pump();
    Settle();
    int width = w.Width(), height = w.Height();
    std::vector<uint32_t> shown =
        wintest::XGrab(m_server.Peer(), WinX11WindowOf(w.Window()), 0, 0, width, height);
    // The loops below index shown by width and height, so a failed or short grab must stop the
    // test here.
    ASSERT_EQ(shown.size(), size_t(width) * size_t(height));
    size_t wrong = 0, ink = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t want = OsWindowGetPixel(&w, x, y);
            wrong += shown[size_t(y) * size_t(width) + size_t(x)] != want;
            // Counts pixels that differ from the plain face colour; without it two equally blank
            // pictures would pass.
            ink += want != OS_WINDOW_FACE_COLOUR;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(ink, 1000u);  // the text is there

    // The screenshot, centred on the screen as the window is, for people
    // to look at beside the build.
    EXPECT_TRUE(
        wintest::SaveWindowShot(m_server.Peer(), w.Window(), width, height, 20, "plain-window.png"));
}

// One step of the user's script in client coordinates of the window.
struct Step {
    enum Kind { MOVE, BUTTON, WHEEL, KEY } kind;
    // The meaning depends on the kind: MOVE has x and y, BUTTON the button and 1 for down, WHEEL
    // the notches in a, KEY 1 for down in a. A key is named twice, by sym for the X server and by
    // scan and extended for the injected run.
    int a, b;
    KeySym sym;
    uint8_t scan;
    bool extended;
};

// Each press has its release, so nothing stays held when the second run begins. The Left and
// keypad Left keys share scan code 0x4B and differ only in the extended flag.
const Step kScript[] = {
    {Step::MOVE, 30, 40, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_LEFT, 1, 0, 0, false},
    {Step::MOVE, 35, 42, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_LEFT, 0, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_LEFT, 1, 0, 0, false},  // the second click: a double-click
    {Step::BUTTON, WIN_BUTTON_LEFT, 0, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_RIGHT, 1, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_LEFT, 1, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_RIGHT, 0, 0, 0, false},  // the capture stays for the left
    {Step::BUTTON, WIN_BUTTON_LEFT, 0, 0, 0, false},
    {Step::WHEEL, -1, 0, 0, 0, false},
    {Step::KEY, 1, 0, XK_q, 0x10, false},
    {Step::KEY, 0, 0, XK_q, 0x10, false},
    {Step::KEY, 1, 0, XK_Shift_R, 0x36, false},
    {Step::KEY, 1, 0, XK_1, 0x02, false},
    {Step::KEY, 0, 0, XK_1, 0x02, false},
    {Step::KEY, 0, 0, XK_Shift_R, 0x36, false},
    {Step::KEY, 1, 0, XK_Left, 0x4B, true},
    {Step::KEY, 0, 0, XK_Left, 0x4B, true},
    {Step::KEY, 1, 0, XK_KP_Left, 0x4B, false},
    {Step::KEY, 0, 0, XK_KP_Left, 0x4B, false},
    {Step::KEY, 1, 0, XK_Alt_R, 0x38, true},
    {Step::KEY, 0, 0, XK_Alt_R, 0x38, true},
    {Step::KEY, 1, 0, XK_Escape, 0x01, false},
    {Step::KEY, 0, 0, XK_Escape, 0x01, false},
    {Step::MOVE, -20, -20, 0, 0, false},  // out of the window
};

void Play(Display* peer, POINT origin) {
    // X button numbers, indexed by the WIN_BUTTON_ value. X uses 4 and 5 for the wheel, so the
    // list goes from 3 to 8.
    static const unsigned kButtons[] = {1, 2, 3, 8, 9};
    for (const Step& s : kScript) {
        switch (s.kind) {
            case Step::MOVE:
                if (peer)
                    XTestFakeMotionEvent(peer, 0, origin.x + s.a, origin.y + s.b, 0);
                else
                    WinInjectMouseMove(origin.x + s.a, origin.y + s.b);
                break;
            case Step::BUTTON:
                if (peer)
                    XTestFakeButtonEvent(peer, kButtons[s.a], s.b, 0);
                else
                    WinInjectMouseButton(WinButton(s.a), s.b);
                break;
            case Step::WHEEL:
                if (peer) {
                    // X has no wheel event in its core protocol: a notch is a press and release of
                    // button 4 for up or 5 for down. The script's -1 becomes button 5 here and
                    // -WHEEL_DELTA in the injected run.
                    XTestFakeButtonEvent(peer, s.a > 0 ? 4 : 5, True, 0);
                    XTestFakeButtonEvent(peer, s.a > 0 ? 4 : 5, False, 0);
                } else {
                    WinInjectWheel(s.a * WHEEL_DELTA);
                }
                break;
            case Step::KEY:
                if (peer)
                    XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, s.sym), s.a, 0);
                else
                    WinInjectKey(s.scan, s.extended, s.a);
                break;
        }
        if (peer) {
            // Step by step, as a person's hands go: the window's own answers
            // (its capture) take effect before the next event.
            XSync(peer, False);
            WinX11Sync();
        }
        // Both runs pump after each step, so the window handles one step's input at a time and the
        // two lists line up.
        Pump();
    }
}

// Plain numbers can be compared with EXPECT_EQ and are printed readably when they differ.
std::vector<std::vector<int64_t>> Fields(const std::vector<OsInputRecord>& records) {
    std::vector<std::vector<int64_t>> out;
    for (const OsInputRecord& r : records)
        out.push_back({r.code, r.x, r.y, r.value, r.flag});
    return out;
}

std::vector<OsInputRecord> RunScript(Display* peer) {
    OsInputReset();  // no leave tracking left from an earlier window
    TextWindow w;
    Pump();
    if (peer) {
        // The server keeps its own pointer position, so it is moved to the corner as well as the
        // window system's; both runs then start from the same place.
        XTestFakeMotionEvent(peer, 0, 0, 0, 0);
        XSync(peer, False);
        WinX11Sync();
    }
    WinInjectMouseMove(0, 0);
    Pump();
    // Drops what opening the window and placing the pointer recorded, leaving only the script's
    // records.
    w.records.clear();
    POINT origin{0, 0};
    // The script is in client coordinates, so Play adds the client area's screen position: with an
    // origin of (100, 50), the first move goes to (130, 90).
    ClientToScreen(w.Window(), &origin);
    Play(peer, origin);
    return w.records;
}

TEST_F(OsDisplayX11, TheServersInputGivesTheSameRecordsAsTheDeviceSide) {
    // Static, so the lambdas can read it without a capture.
    static DWORD s_now = 5000;  // the clock stands still: double-clicks do not depend on speed
    WinInjectSetTickProc([]() -> DWORD { return s_now; });
    std::vector<OsInputRecord> served = RunScript(m_server.Peer());
    // From here the window system is headless, and the second run gets its input from the
    // injection calls alone. The clock is set again after the reset so that both runs see tick
    // 5000.
    OsDisplayStop();
    WinInjectReset();
    WinInjectSetTickProc([]() -> DWORD { return s_now; });
    std::vector<OsInputRecord> direct = RunScript(nullptr);
    EXPECT_EQ(Fields(served), Fields(direct));
    std::vector<uint32_t> codes;
    for (const OsInputRecord& r : direct)
        codes.push_back(r.code);
    // Equal lists could both lack a kind of input, so each kind must turn up at least once.
    for (uint32_t code : {OS_INPUT_BUTTON_DOWN, OS_INPUT_BUTTON_UP, OS_INPUT_MOUSE_MOVE,
                          OS_INPUT_KEY_DOWN, OS_INPUT_KEY_UP, OS_INPUT_CHAR, OS_INPUT_WHEEL,
                          OS_INPUT_MOUSE_LEAVE})
        EXPECT_NE(std::count(codes.begin(), codes.end(), code), 0) << code;
}

TEST_F(OsDisplayX11, LosingTheDisplayRequestsTheShutdown) {
    TextWindow w;
    Pump();
    m_server.Kill();
    // The event thread notices the lost connection and DisplayLost asks the program to stop, which
    // ends this wait.
    ExeWaitShutdown();  // returns once the request is made
    // Clears the request so that later tests do not find the program shutting down.
    ExeShutdownReset();
    // Losing the connection does not change the recorded display kind; only this stop makes it
    // headless again.
    OsDisplayStop();
    EXPECT_EQ(OsDisplayCurrent(), OS_DISPLAY_HEADLESS);
    OsWindowRedraw(&w);  // the window goes on, unseen
}

TEST(OsDisplay, ADisplayThatDoesNotOpenLeavesTheWindowSystemHeadless) {
    EXPECT_FALSE(OsDisplayStartX11(":65000"));
    EXPECT_EQ(OsDisplayCurrent(), OS_DISPLAY_HEADLESS);
    // Stopping when nothing was started returns at once.
    OsDisplayStop();
}

}  // namespace
