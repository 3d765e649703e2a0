#include "platform/winsys/x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/winsys/backend.h"
#include "platform/winsys/surface.h"
#include "platform/winsys/testwin.h"
#include "platform/winsys/xvfbtest.h"

namespace wintest {
// libX11 is not built for ThreadSanitizer: when its connection breaks under
// it, its error path gives back locks on another thread than took them,
// which the checker reports as a lock fault of ours.
extern "C" const char* __tsan_default_suppressions() {
    return "mutex:libX11.so\n";
}

namespace {

// One private X server for the suite; every test opens the back end on it,
// runs its event thread and closes it again.
class WinX11 : public WinFixture {
protected:
    static void SetUpTestSuite() {
        s_server = new XvfbServer;
        std::string error;
        if (!s_server->Start(&error))
            s_error = error;
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        WinFixture::SetUp();
        ASSERT_TRUE(s_error.empty()) << s_error;
        Open(false);
    }
    void TearDown() override {
        Close();
        WinFixture::TearDown();
    }

    void Open(bool noShm) {
        // The pointer starts in the corner, over none of our windows, before
        // the back end opens: it takes the server's pointer as the cursor's
        // place, and the two must agree.
        XTestFakeMotionEvent(Peer(), 0, 0, 0, 0);
        XSync(Peer(), False);
        WinX11Options options{s_server->Name().c_str(), nullptr, noShm};
        ASSERT_TRUE(WinX11Open(options));
        m_events = std::thread(WinX11RunEvents);
        ASSERT_TRUE(WinX11Sync());
        WinInjectMouseMove(0, 0);
    }
    void Close() {
        WinX11Close();
        if (m_events.joinable())
            m_events.join();
    }

    static Display* Peer() { return s_server->Peer(); }

    // Lets the server's answers to everything done so far arrive.
    static void Settle() {
        XSync(Peer(), False);
        ASSERT_TRUE(WinX11Sync());
    }

    static XWindowAttributes Attributes(HWND hwnd) {
        XWindowAttributes a{};
        XGetWindowAttributes(Peer(), Window(WinX11WindowOf(hwnd)), &a);
        return a;
    }

    // A pattern no two neighbouring pixels share, different for each seed.
    static void Paint(HWND hwnd, uint32_t seed) {
        WinSurface s;
        ASSERT_TRUE(WinSurfaceGet(hwnd, &s));
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x)
                s.pixels[y * s.pitch + x] =
                    ((uint32_t(x) * 7 + seed) & 0xFF) << 16 | ((uint32_t(y) * 13) & 0xFF) << 8 |
                    ((uint32_t(x ^ y) + seed * 3) & 0xFF);
        }
    }

    static XvfbServer* s_server;
    static std::string s_error;
    std::thread m_events;
};

XvfbServer* WinX11::s_server;
std::string WinX11::s_error;

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(WinX11, PresentedPixelsReadBackExactlyWithAndWithoutSharedMemory) {
    for (bool noShm : {false, true}) {
        SCOPED_TRACE(noShm ? "XPutImage" : "MIT-SHM");
        Close();
        Open(noShm);
        EXPECT_EQ(WinX11UsesShm(), !noShm);
        HWND h = Make(100, 50, 300, 200);
        Drain();
        Settle();
        XWindowAttributes a = Attributes(h);
        // The X window is the client area, where the window system has it.
        EXPECT_EQ(a.x, 108);
        EXPECT_EQ(a.y, 81);
        EXPECT_EQ(a.width, 284);
        EXPECT_EQ(a.height, 161);
        EXPECT_EQ(a.map_state, IsViewable);

        Paint(h, 1);
        WinSurfacePresent(h, nullptr);
        Settle();
        WinSurface s;
        ASSERT_TRUE(WinSurfaceGet(h, &s));
        std::vector<uint32_t> want(s.pixels, s.pixels + s.width * s.height);
        EXPECT_EQ(XGrab(Peer(), WinX11WindowOf(h), 0, 0, 284, 161), want);
        // The screen shows it there too.
        EXPECT_EQ(XGrab(Peer(), DefaultRootWindow(Peer()), 108, 81, 284, 161), want);

        // Only the part the program names is sent.
        Paint(h, 2);
        RECT part{10, 20, 50, 30};
        WinSurfacePresent(h, &part);
        Settle();
        std::vector<uint32_t> got = XGrab(Peer(), WinX11WindowOf(h), 0, 0, 284, 161);
        ASSERT_EQ(got.size(), want.size());
        size_t changed = 0, wrong = 0;
        for (int y = 0; y < 161; ++y) {
            for (int x = 0; x < 284; ++x) {
                bool inside = x >= 10 && x < 50 && y >= 20 && y < 30;
                uint32_t expect = inside ? s.pixels[y * s.pitch + x] : want[y * 284 + x];
                changed += got[y * 284 + x] != want[y * 284 + x];
                wrong += got[y * 284 + x] != expect;
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(changed, 40u * 10u);

        // Exposed parts come back from the kept image: a window put over it
        // and taken away leaves the picture as it was.
        Paint(h, 3);
        WinSurfacePresent(h, nullptr);
        Settle();
        std::vector<uint32_t> before = XGrab(Peer(), WinX11WindowOf(h), 0, 0, 284, 161);
        XSetWindowAttributes cover{};
        cover.background_pixel = 0x00FF00;
        Window over = XCreateWindow(Peer(), DefaultRootWindow(Peer()), 150, 100, 100, 100, 0,
                                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixel,
                                    &cover);
        XMapRaised(Peer(), over);
        XSync(Peer(), False);
        XDestroyWindow(Peer(), over);
        Settle();
        Settle();  // the redraw answers the exposure
        EXPECT_EQ(XGrab(Peer(), WinX11WindowOf(h), 0, 0, 284, 161), before);
        DestroyWindow(h);
    }
}

TEST_F(WinX11, WindowsShowMoveResizeRetitleTakeFocusAndGo) {
    HWND a = Make(100, 100, 300, 200);
    HWND b = Make(500, 100, 300, 200, WS_OVERLAPPEDWINDOW);
    Drain();
    Settle();
    ASSERT_TRUE(WinX11WindowOf(b));
    EXPECT_EQ(Attributes(b).map_state, IsUnmapped);
    ShowWindow(b, SW_SHOW);
    Settle();
    Drain();
    EXPECT_EQ(Attributes(b).map_state, IsViewable);
    // A colormap of its own that lives with it: screen grabbers (xwd -root)
    // read the colours of every window through it.
    EXPECT_NE(Attributes(b).colormap, Colormap(None));
    XColor colour{};
    colour.pixel = 0;
    EXPECT_NE(XQueryColor(Peer(), Attributes(b).colormap, &colour), 0);
    Window focus;
    int revert;
    XGetInputFocus(Peer(), &focus, &revert);
    EXPECT_EQ(focus, Window(WinX11WindowOf(b)));
    SetActiveWindow(a);
    Settle();
    XGetInputFocus(Peer(), &focus, &revert);
    EXPECT_EQ(focus, Window(WinX11WindowOf(a)));
    EXPECT_EQ(GetActiveWindow(), a);  // the focus-in the server sends back changes nothing
    Drain();

    SetWindowPos(a, nullptr, 40, 30, 400, 250, SWP_NOZORDER);
    Settle();
    XWindowAttributes at = Attributes(a);
    EXPECT_EQ(at.x, 48);
    EXPECT_EQ(at.y, 61);
    EXPECT_EQ(at.width, 384);
    EXPECT_EQ(at.height, 211);

    // The title goes over as UTF-8.
    const char16_t* title = u"Quorvane \u00e9t\u00e9 \u2713 \U0001F600";
    SetWindowTextW(a, title);
    Settle();
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(Peer(), Window(WinX11WindowOf(a)),
                       XInternAtom(Peer(), "_NET_WM_NAME", False), 0, 256, False, AnyPropertyType,
                       &type, &format, &items, &after, &data);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), items),
              "Quorvane \xC3\xA9t\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80");
    EXPECT_EQ(type, XInternAtom(Peer(), "UTF8_STRING", False));
    XFree(data);

    ShowWindow(b, SW_HIDE);
    Settle();
    EXPECT_EQ(Attributes(b).map_state, IsUnmapped);

    Window gone = Window(WinX11WindowOf(a));
    DestroyWindow(a);
    Settle();
    EXPECT_EQ(WinX11WindowOf(a), 0u);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(Peer(), DefaultRootWindow(Peer()), &root, &parent, &children, &count);
    EXPECT_EQ(std::count(children, children + count, gone), 0);
    EXPECT_EQ(std::count(children, children + count, Window(WinX11WindowOf(b))), 1);
    XFree(children);

    // Child windows draw into their parent and have no X window of their own.
    HWND child = Make(0, 0, 10, 10, WS_CHILD | WS_VISIBLE, u"Logged", b);
    EXPECT_EQ(WinX11WindowOf(child), 0u);
}

// Our top-level windows in the server's stacking order, bottom first.
std::vector<Window> OurStack(Display* peer, std::initializer_list<HWND> ours) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(peer, DefaultRootWindow(peer), &root, &parent, &children, &count);
    std::vector<Window> out;
    for (unsigned i = 0; i < count; ++i) {
        for (HWND h : ours) {
            if (children[i] == Window(WinX11WindowOf(h)))
                out.push_back(children[i]);
        }
    }
    XFree(children);
    return out;
}

TEST_F(WinX11, ANewerWindowShownComesOnTopWithTheFocusAndTheOlderOneTakesOverWhenItGoes) {
    Display* p = Peer();
    // The second window comes while the server's answers to the first one
    // (its map and focus) are still on their way, as a dialog asked for at
    // once after the main window shows. In even rounds the peer holds the
    // server until both windows are made, so that the event thread hears
    // the first window appear only after the second one is active.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        if (round % 2 == 0) {
            XGrabServer(p);
            XSync(p, False);
        }
        HWND a = Make(0, 0, 640, 480);
        HWND b = Make(200, 150, 240, 120, WS_CAPTION | WS_VISIBLE);
        if (round % 2 == 0) {
            XUngrabServer(p);
            XSync(p, False);
        }
        Window xa = Window(WinX11WindowOf(a)), xb = Window(WinX11WindowOf(b));
        for (int sync = 0; sync < 4; ++sync) {
            // The older window keeps presenting frames and changing, as a
            // game window does while the dialog waits.
            Paint(a, uint32_t(sync));
            WinSurfacePresent(a, nullptr);
            SetWindowTextW(a, sync % 2 ? u"A" : u"A.");
            Settle();
            Drain(true);
            EXPECT_EQ(GetActiveWindow(), b);
            EXPECT_EQ(OurStack(p, {a, b}), (std::vector<Window>{xa, xb}));
            Window focus;
            int revert;
            XGetInputFocus(p, &focus, &revert);
            EXPECT_EQ(focus, xb);
        }
        // What the screen shows where the dialog is: the dialog.
        Paint(b, 9);
        WinSurfacePresent(b, nullptr);
        Settle();
        WinSurface s;
        ASSERT_TRUE(WinSurfaceGet(b, &s));
        POINT origin{0, 0};
        ClientToScreen(b, &origin);
        EXPECT_EQ(XGrab(p, DefaultRootWindow(p), origin.x, origin.y, s.width, s.height),
                  std::vector<uint32_t>(s.pixels, s.pixels + s.width * s.height));
        if (round == 0) {
            EXPECT_TRUE(SaveWindowShot(p, a, 640, 480, 0, "x11-dialog-over-window.png"));
        }
        // The dialog goes: the older window is active again, with the focus.
        DestroyWindow(b);
        Settle();
        Drain(true);
        EXPECT_EQ(GetActiveWindow(), a);
        EXPECT_EQ(GetFocus(), a);
        Window focus;
        int revert;
        XGetInputFocus(p, &focus, &revert);
        EXPECT_EQ(focus, xa);
        DestroyWindow(a);
        Settle();
        Drain(true);
        if (HasFailure())
            break;
    }
}

TEST_F(WinX11, TheWindowManagersMovesSizesAndCloseRequestsReachTheProgram) {
    HWND h = Make(100, 100, 300, 200);
    Settle();
    Drain(true);
    g_log.clear();
    Window xid = Window(WinX11WindowOf(h));

    // The window manager (the peer here) moves and resizes the window.
    XMoveResizeWindow(Peer(), xid, 200, 150, 320, 240);
    Settle();
    Drain(true);
    RECT c;
    GetClientRect(h, &c);
    EXPECT_TRUE(c == (RECT{0, 0, 320, 240}));
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    EXPECT_EQ(origin.x, 200);
    EXPECT_EQ(origin.y, 150);
    ASSERT_TRUE(Find(WM_SIZE));
    EXPECT_EQ(Find(WM_SIZE)->lParam, MAKELPARAM(320, 240));
    ASSERT_TRUE(Find(WM_MOVE));
    EXPECT_EQ(Find(WM_MOVE)->lParam, MAKELPARAM(200, 150));
    // Nothing went back to the server: the window stays where it was put.
    XWindowAttributes a = Attributes(h);
    EXPECT_EQ(a.x, 200);
    EXPECT_EQ(a.width, 320);

    // Its close button speaks the WM_DELETE_WINDOW protocol.
    g_log.clear();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(Peer(), "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(Peer(), "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(Peer(), xid, False, NoEventMask, &e);
    Settle();
    std::vector<MSG> got = Drain(true);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].message, WM_SYSCOMMAND);
    EXPECT_EQ(got[0].wParam, SC_CLOSE);
    EXPECT_TRUE(Find(WM_CLOSE));
    EXPECT_FALSE(IsWindow(h));  // the default procedure closed it
    EXPECT_EQ(WinX11WindowOf(h), 0u);
}

// One step of a user's script, played on the device side of the window
// system directly and through the X server.
struct Step {
    enum Kind { MOVE, BUTTON, WHEEL, KEY } kind;
    int a, b;         // MOVE: screen position; BUTTON: button, down; WHEEL: notches; KEY: down
    KeySym sym;       // KEY: the key as the X server names it
    uint8_t scan;     // KEY: its scan code
    bool extended;
};

const Step kScript[] = {
    {Step::MOVE, 150, 150, 0, 0, false},
    {Step::MOVE, 160, 155, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_LEFT, 1, 0, 0, false},
    {Step::MOVE, 170, 160, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_LEFT, 0, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_LEFT, 1, 0, 0, false},  // a double-click (the clock stands still)
    {Step::BUTTON, WIN_BUTTON_LEFT, 0, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_RIGHT, 1, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_RIGHT, 0, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_MIDDLE, 1, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_MIDDLE, 0, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_X1, 1, 0, 0, false},
    {Step::BUTTON, WIN_BUTTON_X1, 0, 0, 0, false},
    {Step::WHEEL, 1, 0, 0, 0, false},
    {Step::WHEEL, -1, 0, 0, 0, false},
    {Step::KEY, 1, 0, XK_a, 0x1E, false},
    {Step::KEY, 0, 0, XK_a, 0x1E, false},
    {Step::KEY, 1, 0, XK_Shift_L, 0x2A, false},
    {Step::KEY, 1, 0, XK_b, 0x30, false},
    {Step::KEY, 0, 0, XK_b, 0x30, false},
    {Step::KEY, 0, 0, XK_Shift_L, 0x2A, false},
    {Step::KEY, 1, 0, XK_Right, 0x4D, true},
    {Step::KEY, 0, 0, XK_Right, 0x4D, true},
    {Step::KEY, 1, 0, XK_KP_Enter, 0x1C, true},
    {Step::KEY, 0, 0, XK_KP_Enter, 0x1C, true},
    {Step::KEY, 1, 0, XK_Control_R, 0x1D, true},
    {Step::KEY, 0, 0, XK_Control_R, 0x1D, true},
    {Step::KEY, 1, 0, XK_KP_Left, 0x4B, false},  // keypad 4, Num Lock off
    {Step::KEY, 0, 0, XK_KP_Left, 0x4B, false},
    {Step::KEY, 1, 0, XK_Num_Lock, 0x45, true},
    {Step::KEY, 0, 0, XK_Num_Lock, 0x45, true},
    {Step::KEY, 1, 0, XK_KP_Left, 0x4B, false},  // keypad 4, Num Lock on
    {Step::KEY, 0, 0, XK_KP_Left, 0x4B, false},
    {Step::KEY, 1, 0, XK_Num_Lock, 0x45, true},
    {Step::KEY, 0, 0, XK_Num_Lock, 0x45, true},
    {Step::KEY, 1, 0, XK_Alt_L, 0x38, false},
    {Step::KEY, 1, 0, XK_F1, 0x3B, false},
    {Step::KEY, 0, 0, XK_F1, 0x3B, false},
    {Step::KEY, 0, 0, XK_Alt_L, 0x38, false},
    {Step::KEY, 1, 0, XK_Home, 0x47, true},
    {Step::KEY, 0, 0, XK_Home, 0x47, true},
    {Step::KEY, 1, 0, XK_bracketleft, 0x1A, false},
    {Step::KEY, 0, 0, XK_bracketleft, 0x1A, false},
    {Step::MOVE, 20, 20, 0, 0, false},  // out of the window: the mouse leaves
};

constexpr size_t kSteps = sizeof kScript / sizeof kScript[0];

void PlayDirectly(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        const Step& s = kScript[i];
        switch (s.kind) {
            case Step::MOVE: WinInjectMouseMove(s.a, s.b); break;
            case Step::BUTTON: WinInjectMouseButton(WinButton(s.a), s.b); break;
            case Step::WHEEL: WinInjectWheel(s.a * WHEEL_DELTA); break;
            case Step::KEY: WinInjectKey(s.scan, s.extended, s.a); break;
        }
    }
}

void PlayOnServer(Display* peer, size_t from, size_t to) {
    static const unsigned kButtons[] = {1, 2, 3, 8, 9};
    for (size_t i = from; i < to; ++i) {
        const Step& s = kScript[i];
        switch (s.kind) {
            case Step::MOVE: XTestFakeMotionEvent(peer, 0, s.a, s.b, 0); break;
            case Step::BUTTON: XTestFakeButtonEvent(peer, kButtons[s.a], s.b, 0); break;
            case Step::WHEEL:
                XTestFakeButtonEvent(peer, s.a > 0 ? 4 : 5, True, 0);
                XTestFakeButtonEvent(peer, s.a > 0 ? 4 : 5, False, 0);
                break;
            case Step::KEY:
                XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, s.sym), s.a, 0);
                break;
        }
    }
    XSync(peer, False);
    WinX11Sync();
}

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Received&) const = default;
};

void PrintTo(const Received& r, std::ostream* os) {
    *os << std::hex << "{0x" << r.message << ", 0x" << r.wParam << ", 0x" << r.lParam << "}";
}

// Takes the waiting messages as a program's loop would, translating keys.
void Collect(std::vector<Received>* out) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        if (m.message == WM_PAINT)
            ValidateRect(m.hwnd, nullptr);
        else
            out->push_back(Received{m.message, m.wParam, m.lParam});
    }
}

// The window's messages after the script: all but its last step, then the
// program asks to hear when the mouse leaves, then the last step.
std::vector<Received> RunScript(Display* peer) {
    HWND h = CreateWindowExW(0, u"Logged", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300,
                             200, nullptr, nullptr, nullptr, nullptr);
    std::vector<Received> out;
    if (peer) {
        XSync(peer, False);
        WinX11Sync();
    }
    Collect(&out);
    out.clear();
    if (peer)
        PlayOnServer(peer, 0, kSteps - 1);
    else
        PlayDirectly(0, kSteps - 1);
    Collect(&out);
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, h, 0};
    TrackMouseEvent(&t);
    if (peer)
        PlayOnServer(peer, kSteps - 1, kSteps);
    else
        PlayDirectly(kSteps - 1, kSteps);
    Collect(&out);
    DestroyWindow(h);
    return out;
}

TEST_F(WinX11, UsersInputArrivesAsTheSameMessagesAsOnTheDeviceSide) {
    Close();
    std::vector<Received> direct = RunScript(nullptr);
    WinFixture::SetUp();
    Open(false);
    std::vector<Received> served = RunScript(Peer());
    ASSERT_FALSE(direct.empty());
    EXPECT_EQ(served, direct);
    size_t leaves = 0;
    for (const Received& r : direct)
        leaves += r.message == WM_MOUSELEAVE;
    EXPECT_EQ(leaves, 1u);
}

TEST_F(WinX11, AHeldKeyRepeatsAsKeyDownsWithoutReleases) {
    HWND h = Make(100, 100, 300, 200);
    Settle();
    Drain();
    // The server's own repeat, made quick for the test.
    ASSERT_TRUE(XkbSetAutoRepeatRate(Peer(), XkbUseCoreKbd, 20, 10));
    KeyCode a = XKeysymToKeycode(Peer(), XK_a);
    XTestFakeKeyEvent(Peer(), a, True, 0);
    XSync(Peer(), False);
    std::vector<MSG> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t downs = 0;
    while (downs < 3 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(WinX11Sync());
        for (const MSG& m : Drain()) {
            got.push_back(m);
            downs += m.message == WM_KEYDOWN;
        }
    }
    XTestFakeKeyEvent(Peer(), a, False, 0);
    XkbSetAutoRepeatRate(Peer(), XkbUseCoreKbd, 660, 40);
    Settle();
    for (const MSG& m : Drain())
        got.push_back(m);
    ASSERT_GE(downs, 3u);
    std::vector<UINT> messages;
    for (size_t i = 0; i < got.size(); ++i) {
        messages.push_back(got[i].message);
        EXPECT_EQ(got[i].hwnd, h);
        EXPECT_EQ(got[i].wParam, WPARAM('A'));
        // The first press was not down before; every repeat was.
        bool previous = got[i].lParam & KF_REPEAT_BIT;
        EXPECT_EQ(previous, i > 0) << i;
    }
    EXPECT_EQ(messages.back(), WM_KEYUP);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), WM_KEYUP), 1);
}

TEST_F(WinX11, TheUsersLayoutDecidesWhatKeysTypeNotWhereTheyAre) {
    HKL us = LoadKeyboardLayoutW(u"00000409", 0);
    // The server's US layout types '<' and '>' on the key beside the left
    // Shift, where US English has '\\' and '|': a layout of its own.
    HKL start = GetKeyboardLayout(0);
    EXPECT_EQ(MapVirtualKeyExW(0x15, MAPVK_VSC_TO_VK, start), UINT('Y'));
    HWND h = Make(100, 100, 300, 200);
    Settle();
    Drain();
    // The user switches to a layout where Y and Z change places.
    Display* p = Peer();
    KeyCode keyY = XKeysymToKeycode(p, XK_y), keyZ = XKeysymToKeycode(p, XK_z);
    int per = 0;
    KeySym* oldY = XGetKeyboardMapping(p, keyY, 1, &per);
    KeySym* oldZ = XGetKeyboardMapping(p, keyZ, 1, &per);
    KeySym typesZ[2] = {XK_z, XK_Z}, typesY[2] = {XK_y, XK_Y};
    XChangeKeyboardMapping(p, keyY, 2, typesZ, 1);
    XChangeKeyboardMapping(p, keyZ, 2, typesY, 1);
    Settle();
    HKL user = GetKeyboardLayout(0);
    EXPECT_NE(user, us);
    XTestFakeKeyEvent(p, keyY, True, 0);
    XTestFakeKeyEvent(p, keyY, False, 0);
    Settle();
    std::vector<MSG> got = Drain(true);
    XChangeKeyboardMapping(p, keyY, per, oldY, 1);
    XChangeKeyboardMapping(p, keyZ, per, oldZ, 1);
    XFree(oldY);
    XFree(oldZ);
    Settle();
    EXPECT_EQ(GetKeyboardLayout(0), start);  // and back

    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, WM_KEYDOWN);
    EXPECT_EQ(got[0].hwnd, h);
    EXPECT_EQ(got[0].wParam, WPARAM('Z'));
    EXPECT_EQ((got[0].lParam >> 16) & 0xFF, 0x15);  // the key where US English has Y
    EXPECT_EQ(got[1].message, WM_CHAR);  // posted: ahead of the input still queued
    EXPECT_EQ(got[1].wParam, WPARAM('z'));
    EXPECT_EQ(got[2].message, WM_KEYUP);
    EXPECT_EQ(got[2].wParam, WPARAM('Z'));
    // The program asks what a key position types in the user's layout.
    EXPECT_EQ(MapVirtualKeyExW(0x15, MAPVK_VSC_TO_VK, user), UINT('Z'));
    EXPECT_EQ(MapVirtualKeyExW(0x2C, MAPVK_VSC_TO_VK, user), UINT('Y'));
    EXPECT_EQ(MapVirtualKeyExW(0x15, MAPVK_VSC_TO_VK, us), UINT('Y'));
}

TEST_F(WinX11, FocusGoingToAnotherProgramDeactivatesAndKeysLetGoThereAreReleased) {
    HWND h = Make(100, 100, 300, 200);
    Settle();
    Drain();
    ASSERT_EQ(GetForegroundWindow(), h);
    Display* p = Peer();
    // Another program's window.
    Window other = XCreateSimpleWindow(p, DefaultRootWindow(p), 600, 100, 100, 100, 0, 0, 0);
    XMapRaised(p, other);
    XSync(p, False);
    KeyCode shift = XKeysymToKeycode(p, XK_Shift_L);
    XTestFakeKeyEvent(p, shift, True, 0);  // pressed in our window...
    Settle();
    Drain();
    EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
    g_log.clear();
    XSetInputFocus(p, other, RevertToParent, CurrentTime);
    Settle();
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    ASSERT_TRUE(Find(WM_ACTIVATEAPP, h));
    EXPECT_EQ(Find(WM_ACTIVATEAPP, h)->wParam, 0u);
    EXPECT_TRUE(Find(WM_KILLFOCUS, h));

    XTestFakeKeyEvent(p, shift, False, 0);  // ...let go in the other
    XSync(p, False);
    XSetInputFocus(p, Window(WinX11WindowOf(h)), RevertToParent, CurrentTime);
    Settle();
    EXPECT_EQ(GetForegroundWindow(), h);
    std::vector<MSG> got = Drain();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().message, WM_KEYUP);
    EXPECT_EQ(got.back().wParam, WPARAM(VK_SHIFT));
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
    XDestroyWindow(p, other);
    XSync(p, False);
}

TEST_F(WinX11, ThePointerMovesOnlyWhenTheProgramMovesTheCursor) {
    Make(100, 100, 300, 200);
    Settle();
    Display* p = Peer();
    XTestFakeMotionEvent(p, 0, 40, 30, 0);  // the user's pointer, over no window of ours
    Settle();
    auto pointer = [p] {
        Window root, child;
        int x, y, wx, wy;
        unsigned mask;
        XQueryPointer(p, DefaultRootWindow(p), &root, &child, &x, &y, &wx, &wy, &mask);
        return std::make_pair(x, y);
    };
    ShowCursor(0);  // hidden over our windows; the pointer stays
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
    Settle();
    EXPECT_EQ(pointer(), std::make_pair(40, 30));
    SetCursorPos(300, 250);  // relative mouse mode keeps the cursor centred like this
    Settle();
    EXPECT_EQ(pointer(), std::make_pair(300, 250));
    ShowCursor(1);
}

TEST_F(WinX11, AColourCursorShowsItsOwnPixels) {
    Make(100, 100, 300, 200);
    Settle();
    Display* p = Peer();
    XTestFakeMotionEvent(p, 0, 200, 150, 0);  // over our window
    Settle();
    std::vector<uint32_t> colours(32 * 32, 0x00FF00), maskBits(32, 0);
    colours[0] = 0x123456;
    for (int y = 0; y < 32; ++y)
        maskBits[size_t(y)] = y < 16 ? 0 : 0xFFFFFFFF;  // the lower half transparent
    HBITMAP mask = CreateBitmap(32, 32, 1, 1, maskBits.data());
    HBITMAP color = CreateBitmap(32, 32, 1, 32, colours.data());
    ICONINFO info{0, 2, 3, mask, color};
    auto cursor = reinterpret_cast<HCURSOR>(CreateIconIndirect(&info));
    ASSERT_TRUE(cursor);
    SetCursor(cursor);
    Settle();
    XFixesCursorImage* shown = XFixesGetCursorImage(p);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 32);
    EXPECT_EQ(shown->height, 32);
    EXPECT_EQ(shown->xhot, 2);
    EXPECT_EQ(shown->yhot, 3);
    EXPECT_EQ(uint32_t(shown->pixels[0]), 0xFF123456u);
    EXPECT_EQ(uint32_t(shown->pixels[1]), 0xFF00FF00u);
    EXPECT_EQ(uint32_t(shown->pixels[20 * 32 + 5]), 0u);
    XFree(shown);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    Settle();
    shown = XFixesGetCursorImage(p);
    ASSERT_TRUE(shown);
    EXPECT_NE(uint32_t(shown->pixels[0]), 0xFF123456u);
    XFree(shown);
    DestroyCursor(cursor);
    DeleteObject(mask);
    DeleteObject(color);
}

std::atomic<int> g_lost;
void DisplayLost() {
    ++g_lost;
}

TEST_F(WinX11, LosingTheServerIsAShutdownRequestNotACrash) {
    Close();
    XvfbServer doomed;
    std::string error;
    ASSERT_TRUE(doomed.Start(&error)) << error;
    g_lost = 0;
    WinX11Options options{doomed.Name().c_str(), DisplayLost, false};
    ASSERT_TRUE(WinX11Open(options));
    m_events = std::thread(WinX11RunEvents);
    HWND h = Make(10, 10, 200, 100);
    Paint(h, 4);
    WinSurfacePresent(h, nullptr);
    doomed.Kill();
    m_events.join();  // the event thread ends by itself
    EXPECT_EQ(g_lost.load(), 1);
    EXPECT_FALSE(WinX11IsOpen());
    // The program goes on headless until it has shut down.
    Paint(h, 5);
    WinSurfacePresent(h, nullptr);
    SetWindowPos(h, nullptr, 30, 30, 100, 100, SWP_NOZORDER);
    SetWindowTextW(h, u"still here");
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(WinX11Sync());
}

TEST_F(WinX11, PresentingAFullScreenSurfaceKeepsUpWithTheFrameRate) {
    HWND h = CreateWindowExW(0, u"Logged", u"", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr,
                             nullptr, nullptr, nullptr);
    Drain();
    Paint(h, 6);
    WinSurfacePresent(h, nullptr);  // the image is made once
    constexpr int kFrames = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        WinSurface s;
        ASSERT_TRUE(WinSurfaceGet(h, &s));
        s.pixels[i] = uint32_t(i);
        WinSurfacePresent(h, nullptr);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double fps = kFrames / seconds;
    printf("presenting 1024 x 768 (%s): %.0f frames per second\n",
           WinX11UsesShm() ? "MIT-SHM" : "XPutImage", fps);
    // Far below the release build's rate: this build is sanitised and the
    // machine is shared.
    EXPECT_GT(fps, 30.0);
    DestroyWindow(h);
}


// A game window in full screen steps aside (minimised) for a question that
// its thread asks at once: the question gets the keys and the clicks, and
// the game window gets them back when it is restored and the question goes.
TEST_F(WinX11, AQuestionOverAMinimisedFullScreenWindowTakesTheKeysAndTheMouse) {
    Display* p = Peer();
    HWND game = CreateWindowExW(0, u"Logged", u"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                                nullptr, nullptr, nullptr);
    SetWindowLongPtrW(game, GWL_STYLE, LONG_PTR(WS_POPUP | WS_SYSMENU));
    SetWindowPos(game, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
    SetWindowPos(game, nullptr, 0, 0, 1024, 768, SWP_NOZORDER);
    ShowWindow(game, SW_SHOW);
    Drain(true);
    ShowWindow(game, SW_MINIMIZE);
    HWND ask = Make(200, 250, 600, 230, WS_CAPTION | WS_MINIMIZEBOX | WS_VISIBLE);
    for (int i = 0; i < 3; ++i) {
        Settle();
        Drain(true);
    }
    Window focus;
    int revert;
    XGetInputFocus(p, &focus, &revert);
    EXPECT_EQ(focus, Window(WinX11WindowOf(ask)));
    EXPECT_EQ(GetActiveWindow(), ask);
    EXPECT_EQ(GetFocus(), ask);
    g_log.clear();
    KeyCode ret = XKeysymToKeycode(p, XK_Return);
    XTestFakeKeyEvent(p, ret, True, 0);
    XTestFakeKeyEvent(p, ret, False, 0);
    Settle();
    Drain(true);
    const Logged* key = Find(WM_KEYDOWN);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->hwnd, ask);
    EXPECT_EQ(key->wParam, WPARAM(VK_RETURN));

    POINT at{300, 100};
    ClientToScreen(ask, &at);
    g_log.clear();
    XTestFakeMotionEvent(p, 0, at.x, at.y, 0);
    XTestFakeButtonEvent(p, 1, True, 0);
    XTestFakeButtonEvent(p, 1, False, 0);
    Settle();
    Drain(true);
    const Logged* click = Find(WM_LBUTTONDOWN);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->hwnd, ask);
    EXPECT_EQ(click->lParam, MAKELPARAM(300, 100));

    // Answered: the game window comes back and takes the keys again.
    ShowWindow(game, SW_RESTORE);
    DestroyWindow(ask);
    for (int i = 0; i < 3; ++i) {
        Settle();
        Drain(true);
    }
    EXPECT_EQ(GetActiveWindow(), game);
    XGetInputFocus(p, &focus, &revert);
    EXPECT_EQ(focus, Window(WinX11WindowOf(game)));
    g_log.clear();
    XTestFakeKeyEvent(p, ret, True, 0);
    XTestFakeKeyEvent(p, ret, False, 0);
    Settle();
    Drain(true);
    key = Find(WM_KEYDOWN);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->hwnd, game);
    DestroyWindow(game);
}

}  // namespace
}  // namespace wintest
