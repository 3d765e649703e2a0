// The device's window and the device's first and last steps: command 12
// prepares the context and the window, command 5 takes them down. The game
// window's procedure hands every message to the input queue and itself
// handles only what concerns the device: mode switches, size and position,
// the cursor clip and the accessibility hot key.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/fpu.h"
#include "base/os/win32/exe/input.h"
#include "base/os/win32/exe/ostext.h"
#include "base/os/win32/ime/ime.h"
#include "engine/gr/dx9/dx9perfhud.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/dx9/dx9tex.h"
#include "engine/gr/dx9/dx9shader.h"

namespace dx9 {

// Dx9DeviceUpdate and Dx9DeviceDestroy set this around their work. Meanwhile the window procedure
// writes no metrics for WM_MOVE and WM_SIZE, and a windowed WM_DISPLAYCHANGE is kept for later.
// Each exit of those two functions must clear it, or the next call asserts.
bool s_updating;                // a settings update is running
unsigned s_visibleWindowCount;  // device windows not in the hidden mode
// When set, the hook replaces the whole of Dx9DeviceUpdate, and its return value goes straight to
// the caller.
Dx9UpdateHook s_updateHook;

}  // namespace dx9

namespace {

using namespace win;

constexpr char16_t kClassName[] = u"Kestrelo_Dx_Window_Class";
// Any one of these bits sends Dx9DeviceUpdate through style, placement and device reset. The two
// masks below lie wholly inside it (0x2B8D & 0x2005 is 0x2005), so a mode switch and a display
// change both take that path.
constexpr uint32_t kUpdateResetPath = 0x2B8D;
constexpr uint32_t kUpdateModeSwitch = 0x80;
constexpr uint32_t kUpdateDisplayChange = 0x2005;

using dx9::s_updating;
using dx9::s_visibleWindowCount;
using dx9::s_updateHook;

// The mode asked for in the settings, which may differ from context->devMode, the mode last
// applied. It starts as hidden in case the callback writes nothing.
uint32_t CurrentMode(Dx9Context* context) {
    uint32_t mode = GR_MODE_HIDDEN;
    context->callbacks.deviceGetMode(context->deviceIndex, &mode);
    return mode;
}

// A metric of the current mode, or the default when it is not valid.
uint32_t Metric(Dx9Context* context, uint32_t metric, uint32_t otherwise) {
    uint32_t value = otherwise;
    if (!context->callbacks.deviceGetModeMetric(context->deviceIndex, metric, &value))
        return otherwise;
    return value;
}

// Tells a stored value from a missing one, which Metric cannot do. On false the caller keeps its
// own default and does not read value.
bool MetricValid(Dx9Context* context, uint32_t metric, uint32_t* value) {
    return context->callbacks.deviceGetModeMetric(context->deviceIndex, metric, value) != 0;
}

// Writes to the mode the settings name at this moment, so a SetMode must come before the metrics
// meant for that mode. An out-of-range mode writes nothing. With dirty 0 the value is only
// published; with 1 it is also marked as changed.
void SetMetric(Dx9Context* context, uint32_t metric, uint32_t value, int dirty) {
    uint32_t mode = CurrentMode(context);
    if (mode < GR_MODES)
        context->callbacks.deviceSetModeMetric(context->deviceIndex, mode, metric, value, dirty);
}

HWND ParentWindow(Dx9Context* context) {
    return static_cast<HWND>(context->callbacks.deviceGetParentWindow(context->deviceIndex));
}

// Changes the setting only. The window and the device follow at the next Dx9DeviceUpdate.
void SetMode(Dx9Context* context, uint32_t mode, int dirty) {
    context->callbacks.deviceSetMode(context->deviceIndex, mode, dirty);
}

// The hot key bit in the saved flags doubles as the mark that there is something to put back.
// Clearing the structure afterwards makes a second call do nothing, so both deactivation and
// Dx9DeviceDestroy may call this.
void RestoreStickyKeys(Dx9Context* context) {
    if (context->savedStickyKeys.dwFlags & SKF_HOTKEYACTIVE)
        SystemParametersInfoW(SPI_SETSTICKYKEYS, sizeof(STICKYKEYS), &context->savedStickyKeys, 0);
    context->savedStickyKeys = STICKYKEYS{};
}

void OnActivateApp(Dx9Context* context, HWND window, bool active) {
    if (active) {
        // A second activation without a deactivation between would save
        // the settings with the hot key already off and lose the user's own.
        if (!(context->savedStickyKeys.dwFlags & SKF_HOTKEYACTIVE)) {
            context->savedStickyKeys = STICKYKEYS{sizeof(STICKYKEYS), 0};
            SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof(STICKYKEYS),
                                  &context->savedStickyKeys, 0);
        }
        // Five Shift presses in a game must not open the accessibility box.
        if (context->savedStickyKeys.dwFlags & SKF_HOTKEYACTIVE) {
            // Only the copy loses the hot key bit. The saved structure keeps it, since
            // RestoreStickyKeys needs it both as the value and as the mark.
            STICKYKEYS keys = context->savedStickyKeys;
            keys.dwFlags &= ~SKF_HOTKEYACTIVE;
            SystemParametersInfoW(SPI_SETSTICKYKEYS, sizeof(STICKYKEYS), &keys, 0);
        }
        // A minimised window (stepped aside for a question) has no client
        // area: the cursor would be shut in one pixel, out of the
        // question's reach.
        if (context->devMode == GR_MODE_FULLSCREEN && !IsIconic(window)) {
            RECT client{};
            GetClientRect(window, &client);
            ClipCursor(&client);
        } else {
            ClipCursor(nullptr);
        }
        return;
    }
    RestoreStickyKeys(context);
    ClipCursor(nullptr);
}

// Alt+Enter: between full screen and a window, undoing a switch that fails.
void ToggleFullScreen(Dx9Context* context) {
    // The caller lets only windowed and full screen in, so the mode that is not the target is also
    // the one to go back to.
    uint32_t target = context->devMode == GR_MODE_WINDOWED ? GR_MODE_FULLSCREEN : GR_MODE_WINDOWED;
    SetMode(context, target, 1);
    if (Dx9DeviceUpdate(context, kUpdateModeSwitch))
        return;
    if (target == GR_MODE_FULLSCREEN) {
        // The chosen refresh rate may be what the display refuses: try its
        // default before giving up.
        uint32_t rate = 0;
        // SetMode has already made the target current, so this reads the full-screen rate. With 85
        // stored, a failed first try writes 0 and tries again. If that fails too, 85 is put back
        // before the return to a window; if it works, the rate stays 0.
        bool had = MetricValid(context, GR_METRIC_REFRESH_RATE, &rate);
        context->callbacks.deviceSetModeMetric(context->deviceIndex, target,
                                               GR_METRIC_REFRESH_RATE, 0, 1);
        if (Dx9DeviceUpdate(context, kUpdateModeSwitch))
            return;
        if (had)
            context->callbacks.deviceSetModeMetric(context->deviceIndex, target,
                                                   GR_METRIC_REFRESH_RATE, rate, 1);
        SetMode(context, GR_MODE_WINDOWED, 1);
    } else {
        SetMode(context, GR_MODE_FULLSCREEN, 1);
    }
    Dx9DeviceUpdate(context, kUpdateModeSwitch);
}

// The window's maximise command means full screen here. A minimised window is restored first
// because Dx9DeviceUpdate skips the reset path for one: it would record the new mode and report
// success without resetting the device.
void Maximize(Dx9Context* context, HWND window) {
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    uint32_t previous = CurrentMode(context);
    SetMode(context, GR_MODE_FULLSCREEN, 1);
    if (!Dx9DeviceUpdate(context, kUpdateModeSwitch)) {
        SetMode(context, previous, 1);
        Dx9DeviceUpdate(context, kUpdateModeSwitch);
    }
}

}  // namespace

// Each case leaves by break, never by return, so that the shared tail runs: the input queue, then
// DefWindowProcW for what is still unhandled, then the caller's floating-point precision. The
// context is null for messages sent before WM_CREATE, hence the checks for it.
LRESULT Dx9WindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    auto* context = reinterpret_cast<Dx9Context*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    unsigned precision = OsFpuSetPrecision(0);
    bool handled = false;
    LRESULT result = 0;
    switch (message) {
        case WM_CREATE:
            // The context arrives as the last argument of CreateWindowExW and is kept in the
            // window's user data for all later messages. This runs inside that call, before
            // context->devWindow is set.
            context = static_cast<Dx9Context*>(
                reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(context));
            if (context)
                Dx9DeviceReadDesktopMode(context);
            break;
        case WM_DESTROY:
            if (!context)
                break;
            // Going hidden first means the device leaves the count once only, and keeps this very
            // message out of the input queue below. With two visible devices the first destruction
            // takes the count from 2 to 1 and the program runs on; the second reaches 0 and posts
            // the quit message. A device already hidden posts none.
            if (context->devMode != GR_MODE_HIDDEN) {
                context->devMode = GR_MODE_HIDDEN;
                if (s_visibleWindowCount && !--s_visibleWindowCount) {
                    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
                    PostQuitMessage(0);
                }
            }
            ImeShutdown(window);
            // Dx9WindowDestroy and Dx9DeviceDestroy assert that this is null once DestroyWindow
            // returns.
            context->devWindow = nullptr;
            context->monitor = nullptr;
            ClipCursor(nullptr);
            break;
        case WM_MOVE:
            // The moves an update makes itself must not come back as changed settings, and a
            // minimised window reports a position far off the screen that must not be stored.
            if (!context || s_updating || IsIconic(window))
                break;
            // Coordinates are signed, as a monitor may lie left of or above the main one. An x of
            // -8 is stored as 0xFFFFFFF8 and becomes -8 again when Dx9WindowPlace casts it to
            // int32_t.
            SetMetric(context, GR_METRIC_WINDOW_X, uint32_t(GET_X_LPARAM(lParam)), 1);
            SetMetric(context, GR_METRIC_WINDOW_Y, uint32_t(GET_Y_LPARAM(lParam)), 1);
            // On another monitor the back buffer must be made again.
            if (context->devMode == GR_MODE_WINDOWED &&
                MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST) != context->monitor) {
                // The width is written back unchanged, just for its dirty mark. Dx9WindowPlace
                // later records the new monitor, which ends the difference tested here.
                uint32_t width = 0;
                if (MetricValid(context, GR_METRIC_WIDTH, &width))
                    SetMetric(context, GR_METRIC_WIDTH, width, 1);
            }
            break;
        case WM_SIZE:
            // A minimised window has no useful size, and the SIZE_MAXIMIZED message is one that
            // Dx9WindowMove sends itself in full screen, with a size taken from the metrics.
            if (!context || s_updating || wParam == SIZE_MINIMIZED || wParam == SIZE_MAXIMIZED)
                break;
            SetMetric(context, GR_METRIC_WIDTH, uint32_t(GET_X_LPARAM(lParam)), 1);
            SetMetric(context, GR_METRIC_HEIGHT, uint32_t(GET_Y_LPARAM(lParam)), 1);
            break;
        case WM_CLOSE:
            // The input layer queues the request; the window goes when the
            // game has read it.
            handled = true;
            result = 0;
            break;
        case WM_MOUSEMOVE:
            // Another window may have set its own cursor meanwhile.
            if (context && context->hwCursor)
                SetCursor(context->hwCursor);
            break;
        case WM_CHAR:
            // Tab pages through the performance graphs, backwards with Shift.
            if (context && context->perfHud && wParam == '\t') {
                Dx9PerfHudSelect(context->perfHud, GetKeyState(VK_SHIFT) < 0);
                handled = true;
            }
            break;
        case WM_SYSCHAR:
            if (context && context->perfHud) {
                Dx9PerfHudToggleKey(context, char16_t(wParam));
                handled = true;
            }
            break;
        case WM_ERASEBKGND:
            // Answering 1 tells Windows that the background is dealt with, so nothing is painted
            // over the rendered picture.
            handled = true;
            result = 1;
            break;
        case WM_ACTIVATEAPP:
            if (context)
                OnActivateApp(context, window, wParam != 0);
            break;
        case WM_SETCURSOR:
            if (context && (context->adapter.compatFlags & COMPAT_KEEP_SETCURSOR)) {
                // DefWindowProcW would put the class cursor back, so adapters with this flag keep
                // the cursor that is already set.
                handled = true;
                result = 0;
            }
            break;
        case WM_DISPLAYCHANGE:
            if (!context)
                break;
            if (context->devMode == GR_MODE_WINDOWED) {
                // A change arriving in the middle of an update cannot start another, which would
                // assert. It waits in pendingUpdate, and the next Dx9DeviceUpdate adds it to its
                // own flags.
                if (s_updating)
                    context->pendingUpdate = kUpdateDisplayChange;
                else
                    Dx9DeviceUpdate(context, kUpdateDisplayChange);
            } else if (context->devMode == GR_MODE_FULLSCREEN) {
                Dx9DeviceReadDesktopMode(context);
            }
            break;
        case WM_NCHITTEST:
            if (context && context->devMode == GR_MODE_FULLSCREEN) {
                // The whole window counts as client area in full screen, so no edge or caption can
                // be grabbed with the mouse.
                handled = true;
                result = HTCLIENT;
            }
            break;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of the command itself, so they are masked off before
            // comparing: 0xF032 still counts as SC_MAXIMIZE, 0xF030.
            if ((wParam & 0xFFF0) == SC_MAXIMIZE) {
                if (context)
                    Maximize(context, window);
                handled = true;
                result = 0;
            } else if ((wParam & 0xFFF0) == SC_KEYMENU) {
                // No system menu from the keyboard: Alt alone opens nothing,
                // Alt+Enter switches the mode.
                if (context && lParam == 13 &&
                    (context->devMode == GR_MODE_WINDOWED || context->devMode == GR_MODE_FULLSCREEN))
                    ToggleFullScreen(context);
                handled = true;
                result = 0;
            }
            break;
        default:
            break;
    }
    // The queue gets the messages of a device that is not hidden even when a case above has
    // handled them; handled only keeps them from DefWindowProcW. A hidden device queues nothing.
    if (context && context->devMode != GR_MODE_HIDDEN) {
        if (OsInputPush(window, message, wParam, lParam))
            handled = true;
    }
    if (!handled)
        result = DefWindowProcW(window, message, wParam, lParam);
    OsFpuSetPrecision(precision);
    return result;
}

// Makes the window without showing it and measures its frame. On failure context->devWindow is
// null and the result false. The frame widths are taken once here, for the overlapped style, and
// Dx9WindowPlace and Dx9WindowMove rely on them later.
bool Dx9WindowCreate(Dx9Context* context) {
    // A fully transparent class cursor: the game draws its own.
    int width = GetSystemMetrics(SM_CXCURSOR), height = GetSystemMetrics(SM_CYCURSOR);
    // Pixels to bytes, rounded up to a multiple of four: 32 pixels give 4 bytes, 48 give 8.
    size_t rowBytes = (size_t(width + 7) / 8 + 3) & ~size_t(3);
    // An AND bit of 1 with an XOR bit of 0 leaves the screen pixel as it is, which makes the
    // cursor invisible. Each plane holds one value throughout, so the buffers need only be large
    // enough.
    std::vector<uint8_t> andPlane(rowBytes * height, 0xFF), xorPlane(rowBytes * height, 0);
    HCURSOR cursor = CreateCursor(nullptr, 0, 0, width, height, andPlane.data(), xorPlane.data());

    // A window of an older client of this program left behind; only one of
    // our own process is touched, never another program's.
    if (HWND old = FindWindowW(u"MOM Class", nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(old, &process);
        if (process == DWORD(getpid())) {
            ShowWindow(old, SW_HIDE);
            SendMessageW(old, WM_DESTROY, 0, 0);
            SendMessageW(old, WM_NCDESTROY, 0, 0);
        }
    }

    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ImeInit();

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = Dx9WindowProc;
    wc.hCursor = cursor;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // a second device finds it registered

    char16_t title[256];
    const char* deviceTitle = context->callbacks.deviceGetTitle(context->deviceIndex);
    OsStrToWide(title, deviceTitle ? deviceTitle : "", 256);
    // WM_CREATE runs within this call and reads the desktop mode, so the context's adapter must be
    // filled in before.
    HWND window = CreateWindowExW(0, kClassName, title, WS_OVERLAPPEDWINDOW, work.left, work.top,
                                  work.right - work.left, work.bottom - work.top, nullptr, nullptr,
                                  nullptr, context);
    context->devWindow = window;
    if (cursor)
        DestroyCursor(cursor);
    if (!window)
        return false;
    ImeAttachWindow(window);

    RECT client{}, frame{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    GetWindowRect(window, &frame);
    // Left, top, right and bottom distance from the window's edge to its client area. A window at
    // (100, 100) whose client area starts at (108, 131) gives 8 and 31; the caption is part of the
    // top one.
    context->frameBorders[0] = origin.x - frame.left;
    context->frameBorders[1] = origin.y - frame.top;
    context->frameBorders[2] = frame.right - (origin.x + client.right);
    context->frameBorders[3] = frame.bottom - (origin.y + client.bottom);
    return true;
}

// Gives the window the style and stacking of context->devMode; a parent window takes precedence
// over the mode. Size and position stay as they are until Dx9WindowMove.
void Dx9WindowApplyStyle(Dx9Context* context) {
    HWND window = context->devWindow;
    // Setting the style replaces all its bits, so the visible bit is carried over by hand.
    DWORD visible = IsWindowVisible(window) ? DWORD(WS_VISIBLE) : 0;
    DWORD style;
    HWND after;
    if (HWND parent = ParentWindow(context)) {
        // The child style first: the window then keeps its place on the
        // screen inside the parent.
        SetWindowLongPtrW(window, GWL_STYLE, LONG_PTR(WS_CHILD | visible));
        SetParent(window, parent);
        style = WS_CHILD;
        after = HWND_NOTOPMOST;
    } else if (context->devMode == GR_MODE_FULLSCREEN) {
        style = WS_POPUP | WS_SYSMENU;
        after = HWND_TOPMOST;
    } else if (context->devMode == GR_MODE_WINDOWED) {
        // Full screen may have left the cursor clipped to its client area.
        ClipCursor(nullptr);
        style = Metric(context, GR_METRIC_BORDERLESS, 0) ? WS_POPUP : WS_OVERLAPPEDWINDOW;
        after = HWND_NOTOPMOST;
    } else {
        return;  // hidden: the style stays
    }
    SetWindowLongPtrW(window, GWL_STYLE, LONG_PTR(style | visible));
    // Windows caches the frame, so a new style shows fully only after a call with
    // SWP_FRAMECHANGED.
    SetWindowPos(window, after, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
}

// Works out the client rectangle and publishes it, but moves nothing. Defaults come first (256 by
// 256, the desktop's size in full screen, the present client size in a window), then valid metrics
// replace them, then a windowed result is fitted to the monitor. Dx9WindowMove applies it after
// the reset.
void Dx9WindowPlace(Dx9Context* context, uint32_t updateFlags) {
    HWND window = context->devWindow;
    int32_t w = 256, h = 256, x = 0, y = 0;
    uint32_t value = 0;
    bool windowed = context->devMode == GR_MODE_WINDOWED;
    if (context->devMode == GR_MODE_FULLSCREEN) {
        w = int32_t(context->desktopMode.Width);
        h = int32_t(context->desktopMode.Height);
    } else if (windowed) {
        RECT client{};
        GetClientRect(window, &client);
        w = client.right;
        h = client.bottom;
        if (MetricValid(context, GR_METRIC_WINDOW_X, &value))
            x = int32_t(value);
        if (MetricValid(context, GR_METRIC_WINDOW_Y, &value))
            y = int32_t(value);
    }
    if (MetricValid(context, GR_METRIC_WIDTH, &value))
        w = int32_t(value);
    if (MetricValid(context, GR_METRIC_HEIGHT, &value))
        h = int32_t(value);
    // This is the monitor the window is on now, not the one the stored position may point to. The
    // fitting below uses its areas.
    context->monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);

    if (windowed) {
        // The main display's areas, as Dx9DeviceReadDesktopMode left them, serve when the monitor
        // gives no information.
        RECT monitor{0, 0, LONG(context->desktopMode.Width), LONG(context->desktopMode.Height)};
        RECT work = context->workArea;
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (context->monitor && GetMonitorInfoA(context->monitor, &info)) {
            monitor = info.rcMonitor;
            work = info.rcWork;
        }
        switch (Metric(context, GR_METRIC_BORDERLESS, 0)) {
            case 1:
                x = work.left, y = work.top;
                w = work.right - work.left, h = work.bottom - work.top;
                break;
            case 2:
                x = monitor.left, y = monitor.top;
                w = monitor.right - monitor.left, h = monitor.bottom - monitor.top;
                break;
            default: {
                // The positions here are those of the client area, so room for the caption is
                // added above it. A child window has no frame of its own.
                int32_t top = ParentWindow(context) ? 0 : context->frameBorders[1];
                int32_t desktopWidth = context->workArea.right - context->workArea.left;
                // The width may reach that of the main display's work area even on a narrower
                // monitor. The height is held to this monitor: a work area from 40 to 1024 with a
                // top border of 30 allows 954.
                w = std::min(w, std::max(int32_t(work.right - work.left), desktopWidth));
                h = std::min(h, int32_t(work.bottom - work.top) - top);
                if (updateFlags & DDI_DIRTY_BORDERLESS) {
                    x = work.left;
                    y = work.top + top;
                } else if (context->monitor) {
                    // At least a caption's height of the window stays on the
                    // monitor, so it can still be dragged back.
                    x = std::max(int32_t(work.left) + top - w, std::min(x, int32_t(work.right) - top));
                    // With a work area from 40 to 1024 and a top border of 30, y stays between 70
                    // and 1024: 10 becomes 70. At 1024 the client area is below the work area and
                    // just the caption above it still shows. For x, a work area from 1024 to 2304
                    // and a width of 400 give 654 to 2274.
                    y = std::max(int32_t(work.top) + top, std::min(y, int32_t(work.bottom)));
                }
                break;
            }
        }
    }
    context->clientRect = RECT{x, y, x + w, y + h};
    // What was fitted replaces what was asked for, with dirty 0 because these values are already
    // being applied.
    SetMetric(context, GR_METRIC_WINDOW_X, uint32_t(x), 0);
    SetMetric(context, GR_METRIC_WINDOW_Y, uint32_t(y), 0);
    SetMetric(context, GR_METRIC_WIDTH, uint32_t(w), 0);
    SetMetric(context, GR_METRIC_HEIGHT, uint32_t(h), 0);
}

// Applies the published metrics to the window. It must follow Dx9WindowPlace and, in an update
// with a reset, the writing back of the back buffer's size.
void Dx9WindowMove(Dx9Context* context) {
    if (context->devMode == GR_MODE_HIDDEN)
        return;
    auto x = int32_t(Metric(context, GR_METRIC_WINDOW_X, 0));
    auto y = int32_t(Metric(context, GR_METRIC_WINDOW_Y, 0));
    auto w = int32_t(Metric(context, GR_METRIC_WIDTH, 0));
    auto h = int32_t(Metric(context, GR_METRIC_HEIGHT, 0));
    bool child = ParentWindow(context) != nullptr;
    if (context->devMode == GR_MODE_FULLSCREEN) {
        // Dx9WindowPlace leaves the position at 0, 0 in full screen.
        ASSERT_TEXT(!x, "!x");
        ASSERT_TEXT(!y, "!y");
    }
    if (context->devMode == GR_MODE_WINDOWED && !child && !Metric(context, GR_METRIC_BORDERLESS, 0)) {
        // From client area to outer window, as MoveWindow expects. With borders 8, 31, 8, 8 a
        // client area of 320 by 240 at (50, 60) becomes a window of 336 by 279 at (42, 29).
        x -= context->frameBorders[0];
        y -= context->frameBorders[1];
        w += context->frameBorders[0] + context->frameBorders[2];
        h += context->frameBorders[1] + context->frameBorders[3];
    }
    if (context->devMode == GR_MODE_WINDOWED || child)
        MoveWindow(context->devWindow, x, y, w, h, 1);
    else
        SendMessageW(context->devWindow, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(w, h));
}

// Needs the adapter but no device, so it works as early as WM_CREATE. A missing Direct3D object is
// treated like a lost device and gives a 1024 by 768 mode with refresh rate 0; other failures go
// to Dx9CheckResult. The work area read here is the main display's.
void Dx9DeviceReadDesktopMode(Dx9Context* context) {
    IDirect3D9* d3d = Dx9GetDirect3D();
    HRESULT hr = d3d ? d3d->GetAdapterDisplayMode(context->adapter.ordinal, &context->desktopMode)
                     : D3DERR_DEVICELOST;
    if (hr == D3DERR_DEVICELOST)
        context->desktopMode = D3DDISPLAYMODE{1024, 768, 0, D3DFMT_X8R8G8B8};
    else if (hr < 0)
        Dx9CheckResult(hr, __FILE__, __LINE__);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &context->workArea, 0);
    SetMetric(context, GR_METRIC_DESKTOP_REFRESH, context->desktopMode.RefreshRate, 0);
}

// Brings the window and the device in line with the settings; flags say what changed. It returns
// false without a window or when the reset fails, and then the caller chooses what to try next, as
// ToggleFullScreen does. It must not be entered again while it runs.
bool Dx9DeviceUpdate(Dx9Context* context, uint32_t flags) {
    if (s_updateHook)
        return s_updateHook(context, flags);
    if (!context->devWindow)
        return false;
    flags |= context->pendingUpdate;
    context->pendingUpdate = 0;
    Dx9EndScene(context);
    ASSERT_TEXT(!s_updating, "!s_updating");
    s_updating = true;
    uint32_t mode = CurrentMode(context);
    // An invalid mode in the settings keeps the one in force.
    if (mode >= GR_MODES)
        mode = context->devMode;
    // The device leaves the count under its old mode and joins it again under the new one:
    // windowed to full screen goes 1, 0, 1, and windowed to hidden ends at 0. The test for zero
    // keeps the unsigned count from wrapping.
    if (context->devMode != GR_MODE_HIDDEN && s_visibleWindowCount)
        --s_visibleWindowCount;
    if (mode == GR_MODE_WINDOWED && (context->adapter.compatFlags & COMPAT_NO_WINDOWED))
        mode = GR_MODE_FULLSCREEN;
    context->devMode = mode;
    if (mode != GR_MODE_HIDDEN)
        ++s_visibleWindowCount;
    // The mode may have been replaced above. It is published before any metric is written, since
    // SetMetric writes to the mode the settings name.
    SetMode(context, mode, 0);
    if (mode == GR_MODE_WINDOWED || (flags & 0x880))
        Dx9DeviceReadDesktopMode(context);
    if (flags & DDI_DIRTY_SHADER_QUALITY)
        Dx9ShaderDestroyAll(context);
    if (flags & DDI_DIRTY_TITLE) {
        char16_t title[256];
        const char* deviceTitle = context->callbacks.deviceGetTitle(context->deviceIndex);
        OsStrToWide(title, deviceTitle ? deviceTitle : "", 256);
        SetWindowTextW(context->devWindow, title);
    }
    if (flags & DDI_DIRTY_FRAME_RATE_MAX) {
        uint32_t rate = 0;
        // Whole milliseconds, rounded down: 60 frames a second give 16. A missing rate or 0 gives
        // 0, and so does a rate above 1000.
        context->minFrameMs = MetricValid(context, GR_METRIC_FRAME_RATE_MAX, &rate) && rate
                                  ? 1000 / rate
                                  : 0;
    }
    if ((flags & kUpdateResetPath) && !IsIconic(context->devWindow)) {
        ASSERT_TEXT(context->devWindow, "context->devWindow");
        ASSERT_TEXT(IsWindow(context->devWindow), "IsWindow(context->devWindow)");
        // The order matters: placement works out the size before the reset, and the window is
        // moved only afterwards, to the size the back buffer really got.
        Dx9WindowApplyStyle(context);
        Dx9WindowPlace(context, flags);
        bool reset = Dx9DeviceReset(context);
        if (reset || !context->device) {
            // A failed reset of an existing device keeps the size asked
            // for: the old back buffer's would make a retry at another
            // refresh rate ask for the wrong size.
            context->backBufferDesc = D3DSURFACE_DESC{};
            if (IDirect3DSurface9* back = Dx9DeviceGetBackBuffer(context))
                DX9_CHECK(back->GetDesc(&context->backBufferDesc));
            SetMetric(context, GR_METRIC_WIDTH, context->backBufferDesc.Width, 0);
            SetMetric(context, GR_METRIC_HEIGHT, context->backBufferDesc.Height, 0);
        }
        // The window is neither moved nor shown, and the steps further down are left out.
        if (!reset) {
            ASSERT_TEXT(context->devLost, "context->devLost");
            s_updating = false;
            return false;
        }
        Dx9WindowMove(context);
        ShowWindow(context->devWindow, mode == GR_MODE_HIDDEN ? SW_HIDE : SW_SHOW);
    } else {
        if (flags & DDI_DIRTY_WINDOW_POSITION) {
            Dx9WindowPlace(context, flags);
            Dx9WindowMove(context);
        }
        if ((flags & DDI_DIRTY_SHADER_QUALITY) && context->device)
            Dx9ShaderResetState(context);
    }
    // 0x80 and 0x2000 are in all four masks, so a mode switch or a display change applies clip
    // planes, viewport, cursor and gamma again after the reset. The other bits (0x2, 0x40000,
    // 0x20) each renew one of them alone.
    if (!context->devLost && context->device) {
        if (flags & 0x2082)
            Dx9ClipPlanesApply(context, nullptr);
        if (flags & 0x42080)
            Dx9ViewportApply(context);
        if (flags & 0x2080)
            Dx9CursorBuild(context);
        if (flags & 0x20A0)
            Dx9GammaApply(context);
    }
    if (flags & 0x24000) {
        context->trilinear = Metric(context, GR_METRIC_SHADER_OPTION, 0) &&
                             (context->adapter.devCaps & DX9_CAPS_TRILINEAR);
        // Stage shaders keep the filters they were built with.
        Dx9ShaderDestroyAll(context);
        if (context->device)
            Dx9ShaderResetState(context);
    }
    if (flags & DDI_DIRTY_SHADER_QUALITY)
        context->shaderQuality = Metric(context, GR_METRIC_SHADER_QUALITY, 3);
    if (flags & DDI_DIRTY_TEXTURE_LOD)
        Dx9TextureSetQuality(context, Metric(context, GR_METRIC_TEXTURE_LOD, 0));
    s_updating = false;
    return true;
}

unsigned Dx9VisibleWindowCount() {
    return s_visibleWindowCount;
}

// The adapter must be known before the window is made, because WM_CREATE reads the desktop mode by
// the adapter's ordinal. The mode stays hidden until the window exists, so creation messages are
// not queued as input and a failure leaves the window count alone.
uint32_t Dx9DeviceCreate(Dx9Context* context, const DdiCmdCreateDevice* cmd) {
    context->devMode = GR_MODE_HIDDEN;
    if (!Dx9BindAddRef())
        return DX9_NO_D3D;
    if (!Dx9AdapterGet(cmd->adapter, &context->adapter))
        return DX9_NO_DEVICE;
    if (!Dx9WindowCreate(context))
        return DX9_NO_DEVICE;
    // Goes with the windowed mode set below: each device that is not hidden counts once, even
    // though the window has not been shown yet.
    ++s_visibleWindowCount;
    context->viewport[0] = context->viewport[1] = 0;
    context->viewport[2] = context->viewport[3] = 1;
    context->frameCount = 1;
    context->frustumId = DDI_INVALID_ID;
    context->cursorTexture = DDI_INVALID_ID;
    context->devRenderTarget = DDI_INVALID_ID;
    context->devMode = GR_MODE_WINDOWED;
    // Three constants a bone, remainder dropped: 256 constants give (256 - 53) / 3 = 67 bones.
    if (context->adapter.devCaps & DX9_CAPS_VS)
        context->maxBones = (context->adapter.vsConstCount - 53) / 3;
    // The Direct3D device comes with the first settings command.
    return DX9_OK;
}

// Resources and surfaces go before the window they were made for, and Dx9Unbind comes last,
// matching the Dx9BindAddRef of Dx9DeviceCreate. s_updating keeps messages sent meanwhile from
// writing metrics. A device whose window is already gone must be in the hidden mode, as WM_DESTROY
// leaves it.
uint32_t Dx9DeviceDestroy(Dx9Context* context) {
    ASSERT_TEXT(!s_updating, "!s_updating");
    s_updating = true;
    // The settings saved while the window was active go back even when the
    // window never heard of its deactivation.
    RestoreStickyKeys(context);
    Dx9DeviceReleaseResources(context, true);
    Dx9DeviceReleaseSurfaces(context, true);
    if (context->devWindow) {
        DestroyWindow(context->devWindow);
        ASSERT_TEXT(!context->devWindow, "!context->devWindow");
    } else {
        ASSERT_TEXT(context->devMode == GR_MODE_HIDDEN, "context->devMode == GR_MODE_HIDDEN");
    }
    s_updating = false;
    Dx9Unbind();
    return DX9_OK;
}

// Takes down the window alone; the context remains for Dx9DeviceDestroy. A second call finds no
// window and succeeds.
uint32_t Dx9WindowDestroy(Dx9Context* context) {
    if (context->devWindow)
        DestroyWindow(context->devWindow);
    ASSERT_TEXT(!context->devWindow, "!context->devWindow");
    return DX9_OK;
}

// A null context is allowed and gives a null window.
uint32_t Dx9WindowGet(Dx9Context* context, const DdiCmdGetWindow* cmd) {
    // Without Direct3D there is no device and so no window to give.
    if (!Dx9GetDirect3D())
        return DX9_NO_D3D;
    *cmd->window = context ? context->devWindow : nullptr;
    return DX9_OK;
}

// Without a window there is nothing to do, and that counts as success. An operation that
// ImeRunDeviceCommand does not accept raises an assertion.
uint32_t Dx9ImeCommand(Dx9Context* context, const DdiCmdWindow* cmd) {
    HWND window = context->devWindow;
    if (!window)
        return DX9_OK;
    if (!ImeRunDeviceCommand(window, cmd->operation, cmd->value1, cmd->value2))
        ErrAssert("No valid case for switch variable 'command'", __FILE__, __LINE__);
    return DX9_OK;
}
