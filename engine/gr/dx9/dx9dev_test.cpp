// The game window: its class and frame, the procedure's handling, placement
// per mode with monitors and work areas, and commands 2, 8 and 11.
#include "engine/gr/dx9/dx9test.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

std::vector<uint32_t> g_updates;  // flags of each settings update the hook saw
int g_failUpdates;                // updates that fail from now on (-1: all)

bool ScriptedUpdate(Dx9Context*, uint32_t flags) {
    g_updates.push_back(flags);
    if (g_failUpdates) {
        if (g_failUpdates > 0)
            --g_failUpdates;
        return false;
    }
    return true;
}

class Dx9Window : public Dx9Fixture {
protected:
    void SetUp() override {
        Dx9Fixture::SetUp();
        g_updates.clear();
        g_failUpdates = 0;
    }
    Dx9Context* Create(uint32_t device = 0) {
        EXPECT_EQ(Buffer().Create().Run(device), DDI_OK);
        Dx9Context* context = Dx9ContextGet(device);
        EXPECT_TRUE(context && context->devWindow);
        return context;
    }
    static RECT WindowRect(HWND hwnd) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        return r;
    }
    // Places the window as a settings update of the position would.
    static RECT Place(Dx9Context* context, int x, int y, int w, int h, uint32_t flags = 0) {
        FakeDevice& d = Device(context->deviceIndex);
        d.Set(d.mode, GR_METRIC_WINDOW_X, uint32_t(x));
        d.Set(d.mode, GR_METRIC_WINDOW_Y, uint32_t(y));
        d.Set(d.mode, GR_METRIC_WIDTH, uint32_t(w));
        d.Set(d.mode, GR_METRIC_HEIGHT, uint32_t(h));
        Dx9WindowPlace(context, flags);
        return context->clientRect;
    }
};

TEST_F(Dx9Window, CreationMakesTheGameWindowOnTheWorkArea) {
    WinMonitor monitor{{0, 0, 1024, 768}, {0, 0, 1024, 728}};
    WinInjectSetMonitors(&monitor, 1);
    Device(0).title = "Quorvane";
    Dx9Context* context = Create();
    HWND window = context->devWindow;
    char16_t title[32];
    GetWindowTextW(window, title, 32);
    EXPECT_EQ(std::u16string(title), u"Quorvane");
    EXPECT_EQ(DWORD(GetWindowLongPtrW(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
              DWORD(WS_OVERLAPPEDWINDOW));
    RECT r = WindowRect(window);
    EXPECT_EQ(r.right - r.left, 1024);
    EXPECT_EQ(r.bottom - r.top, 728);
    EXPECT_EQ(FindWindowW(u"Kestrelo_Dx_Window_Class", nullptr), window);
    auto cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCLP_HCURSOR));
    EXPECT_TRUE(WinCursorIsTransparent(cursor));
    // The frame: the caption makes the top border the widest.
    EXPECT_GT(context->frameBorders[1], context->frameBorders[0]);
    EXPECT_EQ(context->frameBorders[0], context->frameBorders[2]);
    EXPECT_EQ(Dx9VisibleWindowCount(), 1u);
    // The desktop mode was read at WM_CREATE and published.
    EXPECT_EQ(context->desktopMode.Width, 1280u);
    EXPECT_EQ(Device(0).Get(GR_METRIC_DESKTOP_REFRESH), 60u);

    void* got = nullptr;
    DdiCmdGetWindow get{};
    get.window = &got;
    EXPECT_EQ(Buffer().Add(DDI_CMD_GET_WINDOW, get).Run(), DDI_OK);
    EXPECT_EQ(got, window);
}

TEST_F(Dx9Window, AnOldWindowOfOurOwnIsHiddenAndToldToGo) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wintest::LogProc;
    wc.lpszClassName = u"MOM Class";
    ASSERT_TRUE(RegisterClassExW(&wc));
    HWND old = Make(10, 10, 100, 100, WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"MOM Class");
    wintest::g_log.clear();
    Create();
    EXPECT_FALSE(IsWindowVisible(old));
    EXPECT_TRUE(Find(WM_DESTROY, old));
    EXPECT_TRUE(Find(WM_NCDESTROY, old));
}

TEST_F(Dx9Window, DestroyingTheWindowHidesTheDeviceAndEndsTheLoop) {
    Dx9Context* context = Create();
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    EXPECT_EQ(Buffer().Type(DDI_CMD_DESTROY_WINDOW).Run(), DDI_OK);
    EXPECT_EQ(context->devWindow, nullptr);
    EXPECT_EQ(context->devMode, GR_MODE_HIDDEN);
    EXPECT_EQ(Dx9VisibleWindowCount(), 0u);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
    MSG msg{};
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);  // the quit message
    // Without a window: command 2 again and the input-method commands do nothing.
    EXPECT_EQ(Buffer().Type(DDI_CMD_DESTROY_WINDOW).Run(), DDI_OK);
    DdiCmdWindow ime{};
    ime.operation = 9;
    EXPECT_EQ(Buffer().Add(DDI_CMD_WINDOW, ime).Run(), DDI_OK);
    EXPECT_EQ(Buffer().Destroy().Run(), DDI_OK);  // hidden, no window: fine
}

TEST_F(Dx9Window, InputMethodCommands) {
    Create();
    for (uint32_t op = 0; op < DDI_WINDOW_OPS; ++op) {
        DdiCmdWindow ime{};
        ime.operation = op;
        EXPECT_EQ(Buffer().Add(DDI_CMD_WINDOW, ime).Run(), DDI_OK) << op;
    }
    DdiCmdWindow ime{};
    ime.operation = DDI_WINDOW_OPS;
    EXPECT_ASSERT(Buffer().Add(DDI_CMD_WINDOW, ime).Run(),
                  "No valid case for switch variable 'command'");
}

TEST_F(Dx9Window, MessagesReachTheInputQueueUnlessTheDeviceIsHidden) {
    Dx9Context* context = Create();
    OsInputReset();
    SendMessageW(context->devWindow, WM_CHAR, 'q', 0);
    OsInputRecord record{};
    ASSERT_TRUE(OsInputPop(&record));
    EXPECT_EQ(record.code, uint32_t(OS_INPUT_CHAR));
    EXPECT_EQ(record.value, uint32_t('q'));
    context->devMode = GR_MODE_HIDDEN;
    SendMessageW(context->devWindow, WM_CHAR, 'r', 0);
    EXPECT_FALSE(OsInputPop(&record));
    context->devMode = GR_MODE_WINDOWED;
}

TEST_F(Dx9Window, TheCloseBoxOnlyQueuesTheRequest) {
    Dx9Context* context = Create();
    HWND window = context->devWindow;
    OsInputReset();
    WinInjectClose(window);
    Drain(true);
    EXPECT_TRUE(IsWindow(window));
    OsInputRecord record{};
    OsInputPop(&record);  // the game reads the request: now it goes
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(context->devWindow, nullptr);
}

TEST_F(Dx9Window, KeyboardMenusNeverOpenAndAltEnterSwitchesTheMode) {
    Dx9TestSetUpdateHook(ScriptedUpdate);
    Dx9Context* context = Create();
    HWND window = context->devWindow;
    // Alt alone: handled, no update.
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, 0), 0);
    EXPECT_TRUE(g_updates.empty());
    // Alt+Enter in a window goes to full screen.
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, 13), 0);
    EXPECT_EQ(g_updates, std::vector<uint32_t>{0x80});
    EXPECT_EQ(Device(0).mode, GR_MODE_FULLSCREEN);
    // Hidden: swallowed.
    g_updates.clear();
    context->devMode = GR_MODE_HIDDEN;
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, 13), 0);
    EXPECT_TRUE(g_updates.empty());
    context->devMode = GR_MODE_WINDOWED;
}

TEST_F(Dx9Window, AFailedSwitchToFullScreenTriesTheDefaultRateThenGoesBack) {
    Dx9TestSetUpdateHook(ScriptedUpdate);
    Dx9Context* context = Create();
    FakeDevice& d = Device(0);
    d.Set(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, 85);
    g_failUpdates = 2;
    SendMessageW(context->devWindow, WM_SYSCOMMAND, SC_KEYMENU, 13);
    EXPECT_EQ(g_updates, (std::vector<uint32_t>{0x80, 0x80, 0x80}));
    EXPECT_EQ(d.mode, GR_MODE_WINDOWED);
    EXPECT_EQ(d.metrics[GR_MODE_FULLSCREEN][GR_METRIC_REFRESH_RATE], 85u);
    // The default rate working keeps full screen at rate 0.
    g_updates.clear();
    g_failUpdates = 1;
    SendMessageW(context->devWindow, WM_SYSCOMMAND, SC_KEYMENU, 13);
    EXPECT_EQ(g_updates.size(), 2u);
    EXPECT_EQ(d.mode, GR_MODE_FULLSCREEN);
    EXPECT_EQ(d.metrics[GR_MODE_FULLSCREEN][GR_METRIC_REFRESH_RATE], 0u);
    // Maximising fails back to the previous mode.
    context->devMode = d.mode = GR_MODE_WINDOWED;
    g_updates.clear();
    g_failUpdates = 1;
    EXPECT_EQ(SendMessageW(context->devWindow, WM_SYSCOMMAND, SC_MAXIMIZE, 0), 0);
    EXPECT_EQ(g_updates.size(), 2u);
    EXPECT_EQ(d.mode, GR_MODE_WINDOWED);
}

TEST_F(Dx9Window, MovingAndSizingPublishTheMetricsAndAnotherMonitorTheSize) {
    WinMonitor monitors[] = {{{0, 0, 1024, 768}, {0, 0, 1024, 728}},
                             {{1024, 0, 2304, 1024}, {1024, 0, 2304, 1024}}};
    WinInjectSetMonitors(monitors, 2);
    Dx9Context* context = Create();
    Place(context, 100, 100, 640, 480);
    FakeDevice& d = Device(0);
    d.dirty = 0;
    WinInjectMove(context->devWindow, 200, 150);
    EXPECT_EQ(d.Get(GR_METRIC_WINDOW_X), 200u);
    EXPECT_EQ(d.Get(GR_METRIC_WINDOW_Y), 150u);
    EXPECT_EQ(d.dirty, uint32_t(DDI_DIRTY_WINDOW_POSITION));
    WinInjectMove(context->devWindow, 1300, 150);
    EXPECT_TRUE(d.dirty & DDI_DIRTY_SIZE);  // the back buffer is made again there
    d.dirty = 0;
    WinInjectResize(context->devWindow, 700, 500);
    EXPECT_EQ(d.Get(GR_METRIC_WIDTH), 700u);
    EXPECT_EQ(d.Get(GR_METRIC_HEIGHT), 500u);
    EXPECT_TRUE(d.dirty & DDI_DIRTY_SIZE);
}

TEST_F(Dx9Window, PlacementKeepsACaptionHighStripOnTheMonitor) {
    WinMonitor monitors[] = {{{0, 0, 1024, 768}, {0, 0, 1024, 728}},
                             {{1024, 0, 2304, 1024}, {1024, 40, 2304, 1024}}};
    WinInjectSetMonitors(monitors, 2);
    Dx9Context* context = Create();
    int32_t t = context->frameBorders[1];
    // On the second monitor: placed there, clamped to its work area.
    MoveWindow(context->devWindow, 1100, 100, 400, 300, 1);
    RECT r = Place(context, 1100, 100, 400, 300);
    EXPECT_EQ(context->monitor, MonitorFromWindow(context->devWindow, MONITOR_DEFAULTTONEAREST));
    EXPECT_EQ(r.left, 1100);
    EXPECT_EQ(r.top, 100);
    // Too tall for the work area: limited to its height below the caption.
    r = Place(context, 1100, 100, 400, 5000);
    EXPECT_EQ(r.bottom - r.top, 984 - t);
    // Dragged right until only a caption-high strip remains: it stays.
    r = Place(context, 2304 - t, 100, 400, 300);
    EXPECT_EQ(r.left, 2304 - t);
    // Further: pulled back to that limit; above the work area likewise.
    r = Place(context, 2304 - t + 50, 10, 400, 300);
    EXPECT_EQ(r.left, 2304 - t);
    EXPECT_EQ(r.top, 40 + t);
    // The borderless settings fill the work area or the whole monitor.
    Device(0).Set(GR_MODE_WINDOWED, GR_METRIC_BORDERLESS, 1);
    r = Place(context, 1100, 100, 400, 300);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
              (std::vector<LONG>{1024, 40, 2304, 1024}));
    Device(0).Set(GR_MODE_WINDOWED, GR_METRIC_BORDERLESS, 2);
    r = Place(context, 1100, 100, 400, 300);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
              (std::vector<LONG>{1024, 0, 2304, 1024}));
    // The move to the work area's top left.
    Device(0).Set(GR_MODE_WINDOWED, GR_METRIC_BORDERLESS, 0);
    Device(0).dirty = 0;
    r = Place(context, 1500, 500, 400, 300, DDI_DIRTY_BORDERLESS);
    EXPECT_EQ(r.left, 1024);
    EXPECT_EQ(r.top, 40 + t);
    // Published without marking anything dirty.
    EXPECT_EQ(Device(0).Get(GR_METRIC_WINDOW_X), 1024u);
    EXPECT_EQ(Device(0).dirty & DDI_DIRTY_WINDOW_POSITION, 0u);
}

TEST_F(Dx9Window, EachModeHasItsStyleAndPlace) {
    Dx9Context* context = Create();
    HWND window = context->devWindow;
    FakeDevice& d = Device(0);
    d.Set(GR_MODE_WINDOWED, GR_METRIC_WINDOW_X, 50);
    d.Set(GR_MODE_WINDOWED, GR_METRIC_WINDOW_Y, 60);
    d.Set(GR_MODE_WINDOWED, GR_METRIC_WIDTH, 320);
    d.Set(GR_MODE_WINDOWED, GR_METRIC_HEIGHT, 240);
    ASSERT_TRUE(Dx9DeviceUpdate(context, 0x2000));
    EXPECT_TRUE(IsWindowVisible(window));
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ((std::vector<LONG>{origin.x, origin.y, client.right, client.bottom}),
              (std::vector<LONG>{50, 60, 320, 240}));
    EXPECT_EQ(DWORD(GetWindowLongPtrW(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
              DWORD(WS_OVERLAPPEDWINDOW));

    // Full screen: a topmost popup of the desktop's size.
    d.mode = GR_MODE_FULLSCREEN;
    ASSERT_TRUE(Dx9DeviceUpdate(context, 0x80));
    DWORD style = DWORD(GetWindowLongPtrW(window, GWL_STYLE));
    EXPECT_EQ(style & (WS_POPUP | WS_SYSMENU | WS_CAPTION), DWORD(WS_POPUP | WS_SYSMENU));
    EXPECT_TRUE(DWORD(GetWindowLongPtrW(window, GWL_EXSTYLE)) & WS_EX_TOPMOST);
    EXPECT_EQ(d.Get(GR_METRIC_WIDTH), 1280u);
    EXPECT_EQ(d.Get(GR_METRIC_HEIGHT), 1024u);
    // While the program is active the cursor stays in the client area.
    WinInjectActivate(window, true);
    Drain(true);
    RECT clip{};
    GetClipCursor(&clip);
    EXPECT_EQ(clip.right, std::min(1280, GetSystemMetrics(SM_CXSCREEN)));
    // Minimised for a question, it has no client area: the program made
    // active again through the question leaves the cursor free to reach it.
    ShowWindow(window, SW_MINIMIZE);
    WinInjectActivate(nullptr, false);
    HWND question = Make(100, 100, 300, 200);
    Drain(true);
    ASSERT_EQ(GetActiveWindow(), question);
    GetClipCursor(&clip);
    EXPECT_EQ((std::vector<LONG>{clip.left, clip.top, clip.right, clip.bottom}),
              (std::vector<LONG>{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
    DestroyWindow(question);
    ShowWindow(window, SW_RESTORE);
    Drain(true);

    // A parent window makes it a child.
    HWND parent = Make(0, 0, 500, 400);
    d.parent = parent;
    d.mode = GR_MODE_WINDOWED;
    ASSERT_TRUE(Dx9DeviceUpdate(context, 0x80));
    EXPECT_EQ(GetParent(window), parent);
    EXPECT_TRUE(DWORD(GetWindowLongPtrW(window, GWL_STYLE)) & WS_CHILD);

    // Hidden: the window goes out of sight.
    d.mode = GR_MODE_HIDDEN;
    ASSERT_TRUE(Dx9DeviceUpdate(context, 0x80));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(Dx9VisibleWindowCount(), 0u);
}

TEST_F(Dx9Window, TheStickyKeysHotKeyIsOffWhileActiveAndBackAfterwards) {
    Dx9Context* context = Create();
    auto hotKey = [] {
        STICKYKEYS keys{sizeof(STICKYKEYS), 0};
        SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof keys, &keys, 0);
        return (keys.dwFlags & SKF_HOTKEYACTIVE) != 0;
    };
    ASSERT_TRUE(hotKey());
    SendMessageW(context->devWindow, WM_ACTIVATEAPP, 1, 0);
    EXPECT_FALSE(hotKey());
    SendMessageW(context->devWindow, WM_ACTIVATEAPP, 0, 0);
    EXPECT_TRUE(hotKey());
    // Activated twice in a row: the user's setting still comes back.
    SendMessageW(context->devWindow, WM_ACTIVATEAPP, 1, 0);
    SendMessageW(context->devWindow, WM_ACTIVATEAPP, 1, 0);
    SendMessageW(context->devWindow, WM_ACTIVATEAPP, 0, 0);
    EXPECT_TRUE(hotKey());
    // Destroyed while active: the settings still come back.
    SendMessageW(context->devWindow, WM_ACTIVATEAPP, 1, 0);
    EXPECT_FALSE(hotKey());
    EXPECT_EQ(Buffer().Destroy().Run(), DDI_OK);
    EXPECT_TRUE(hotKey());
}

TEST_F(Dx9Window, DisplayChangesUpdateTheWindowedDeviceOrWait) {
    Dx9TestSetUpdateHook(ScriptedUpdate);
    Dx9Context* context = Create();
    SendMessageW(context->devWindow, WM_DISPLAYCHANGE, 32, 0);
    EXPECT_EQ(g_updates, std::vector<uint32_t>{0x2005});
    // The close message and the background are the window's own.
    EXPECT_EQ(SendMessageW(context->devWindow, WM_ERASEBKGND, 0, 0), 1);
    EXPECT_EQ(SendMessageW(context->devWindow, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(context->devWindow));
}

}  // namespace
}  // namespace dx9test
