// Keyboard and mouse: the device side (inject.h), the key state, the
// cursor, capture and mouse-leave tracking.
//
// A key event updates the key state now (and the lock toggles), then posts
// the key message the system would post: WM_SYSKEYDOWN/UP while Alt is held
// without Ctrl, for F10, or when no window has the focus (then to the active
// window); WM_KEYDOWN/UP otherwise. Its lParam carries a repeat count of 1,
// the scan code, the extended bit, Alt in the context bit, whether the key
// was already down, and the release bit.
//
// A mouse event goes to the capture window when there is one, else to the
// window whose client area is under the cursor, in that window's client
// coordinates; with nothing there it goes nowhere. A second press of the
// same button on the same window within GetDoubleClickTime and
// SM_CXDOUBLECLK / SM_CYDOUBLECLK of the first is a double-click when the
// window's class has CS_DBLCLKS; a third press starts over. The wheel goes
// to the focus window with screen coordinates.
//
// Mouse leave: once a window has asked (TrackMouseEvent), WM_MOUSELEAVE is
// queued as soon as the cursor is no longer over its client area, and the
// request ends. While the window holds the capture the report waits for the
// capture to go.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/winsys/internal.h"

namespace win {
namespace detail {
namespace {

constexpr UINT kDoubleClickMs = 500;
constexpr int kDoubleClickSize = 4;
constexpr int kCursorSize = 32;

struct ButtonInfo {
    UINT vk;
    UINT down;
    UINT up;
    UINT doubleClick;
    WPARAM xButton;  // high word of wParam for the extra buttons
};

const ButtonInfo kButtons[WIN_BUTTONS] = {
    {VK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, 0},
    {VK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, 0},
    {VK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, 0},
    {VK_XBUTTON1, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, XBUTTON1},
    {VK_XBUTTON2, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, XBUTTON2},
};

bool Down(UINT vk) {
    return S().keys[vk & 0xFF] & 0x80;
}

// Sets the key state now; returns whether the key was down before.
bool SetKeyLocked(UINT vk, bool down) {
    BYTE& k = S().keys[vk & 0xFF];
    bool was = k & 0x80;
    if (down) {
        k |= 0x80;
        if (!was)
            k ^= 1;
    } else {
        k &= BYTE(~0x80);
    }
    return was;
}

WPARAM MouseKeysLocked() {
    WPARAM keys = 0;
    if (Down(VK_LBUTTON))
        keys |= MK_LBUTTON;
    if (Down(VK_RBUTTON))
        keys |= MK_RBUTTON;
    if (Down(VK_SHIFT))
        keys |= MK_SHIFT;
    if (Down(VK_CONTROL))
        keys |= MK_CONTROL;
    if (Down(VK_MBUTTON))
        keys |= MK_MBUTTON;
    if (Down(VK_XBUTTON1))
        keys |= MK_XBUTTON1;
    if (Down(VK_XBUTTON2))
        keys |= MK_XBUTTON2;
    return keys;
}

// The window that mouse input goes to now, and the cursor in its client
// coordinates.
Window* MouseTargetLocked(POINT* client) {
    Window* w = FindLocked(S().capture);
    if (!w) {
        bool inClient;
        w = HitTestLocked(S().cursor, &inClient);
        if (!inClient)
            return nullptr;
    }
    RECT c = ClientScreenRectLocked(w);
    *client = POINT{S().cursor.x - c.left, S().cursor.y - c.top};
    return w;
}

POINT ClampToClipLocked(int x, int y) {
    const RECT& c = S().clip;
    return POINT{std::clamp<LONG>(x, c.left, std::max(c.left, c.right - 1)),
                 std::clamp<LONG>(y, c.top, std::max(c.top, c.bottom - 1))};
}

void CursorChanged() {
    Notify([](const WinBackend& b) {
        if (b.cursorChanged)
            b.cursorChanged();
    });
}

// A key changes state: the key state now, then the message.
void KeyEvent(UINT vk, UINT scan, bool extended, bool down) {
    Lock l(S().lock);
    bool altBefore = Down(VK_MENU);
    bool was = SetKeyLocked(vk, down);
    UINT sided = SidedVk(vk, scan, extended);
    if (sided)
        SetKeyLocked(sided, down);
    if (vk == VK_SNAPSHOT && down)
        return;  // the system keeps Print Screen's press
    bool alt = down ? Down(VK_MENU) : altBefore;
    bool sys = (alt && !Down(VK_CONTROL)) || vk == VK_F10;
    Window* target = FindLocked(S().focus);
    if (!target) {
        target = FindLocked(S().active);
        sys = true;
    }
    if (!target)
        return;
    UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    uint32_t lParam = 1 | (scan & 0xFF) << 16 | (extended ? KF_EXTENDED_BIT : 0) |
                      (alt ? KF_ALTDOWN_BIT : 0);
    if (down)
        lParam |= was ? KF_REPEAT_BIT : 0;
    else
        lParam |= KF_REPEAT_BIT | KF_UP_BIT;
    PostLocked(target, message, vk, LPARAM(lParam), true, uint8_t(vk), uint8_t(sided), down);
}

}  // namespace

void CheckMouseLeaveLocked() {
    State& s = S();
    if (!s.tracking)
        return;
    Window* t = FindLocked(s.tracking);
    if (!t) {
        s.tracking = nullptr;
        return;
    }
    if (s.capture == s.tracking)
        return;
    bool inClient;
    if (HitTestLocked(s.cursor, &inClient) == t && inClient)
        return;
    s.tracking = nullptr;
    PostLocked(t, WM_MOUSELEAVE, 0, 0, true);
}

}  // namespace detail

using namespace detail;

void WinInjectKey(uint8_t scan, bool extended, bool down) {
    UINT vk;
    {
        Lock l(S().lock);
        vk = LayoutDeviceVk(scan, extended, S().keys[VK_NUMLOCK] & 1);
    }
    if (vk)
        KeyEvent(vk, scan, extended, down);
}

void WinInjectKeyPress(uint8_t scan, bool extended) {
    WinInjectKey(scan, extended, true);
    WinInjectKey(scan, extended, false);
}

void WinInjectChar(char16_t ch) {
    UINT vk;
    bool shift, shiftHeld, caps;
    {
        Lock l(S().lock);
        caps = S().keys[VK_CAPITAL] & 1;
        shiftHeld = Down(VK_SHIFT);
    }
    if (LayoutCharKey(ch, caps, &vk, &shift)) {
        uint8_t scan = uint8_t(MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, UsLayout()));
        if (shift != shiftHeld)
            WinInjectKey(0x2A, false, shift);
        WinInjectKeyPress(scan, false);
        if (shift != shiftHeld)
            WinInjectKey(0x2A, false, shiftHeld);
        return;
    }
    Lock l(S().lock);
    Window* target = FindLocked(S().focus);
    if (!target)
        target = FindLocked(S().active);
    if (target)
        PostLocked(target, WM_CHAR, ch, 1, true);
}

void WinInjectSetKeyToggle(uint32_t vk, bool on) {
    Lock l(S().lock);
    vk &= 0xFF;
    auto set = [on](BYTE& k) { k = BYTE(on ? (k | 1) : (k & ~1)); };
    set(S().keys[vk]);
    for (Queue* q : S().queues)
        set(q->keys[vk]);
}

void WinInjectMouseMove(int x, int y) {
    Lock l(S().lock);
    POINT pt = ClampToClipLocked(x, y);
    if (pt.x == S().cursor.x && pt.y == S().cursor.y)
        return;
    S().cursor = pt;
    POINT c;
    if (Window* w = MouseTargetLocked(&c))
        PostLocked(w, WM_MOUSEMOVE, MouseKeysLocked(), MAKELPARAM(c.x, c.y), true);
    CheckMouseLeaveLocked();
}

void WinInjectMouseButton(WinButton button, bool down) {
    if (button < 0 || button >= WIN_BUTTONS)
        return;
    const ButtonInfo& b = kButtons[button];
    Lock l(S().lock);
    if (SetKeyLocked(b.vk, down) == down)
        return;  // no change: a button cannot go down twice
    POINT c;
    Window* w = MouseTargetLocked(&c);
    if (!w) {
        S().clickButton = -1;
        return;
    }
    UINT message = down ? b.down : b.up;
    if (down) {
        State& s = S();
        DWORD now = TickLocked();
        bool twice = (w->cls->style & CS_DBLCLKS) && s.clickButton == button &&
                     s.clickWindow == w->hwnd && now - s.clickTime <= kDoubleClickMs &&
                     std::abs(s.cursor.x - s.clickPoint.x) <= kDoubleClickSize / 2 &&
                     std::abs(s.cursor.y - s.clickPoint.y) <= kDoubleClickSize / 2;
        if (twice) {
            message = b.doubleClick;
            s.clickButton = -1;
        } else {
            s.clickButton = button;
            s.clickWindow = w->hwnd;
            s.clickTime = now;
            s.clickPoint = s.cursor;
        }
    }
    PostLocked(w, message, MouseKeysLocked() | b.xButton << 16, MAKELPARAM(c.x, c.y), true,
               uint8_t(b.vk), 0, down);
}

void WinInjectClick(WinButton button) {
    WinInjectMouseButton(button, true);
    WinInjectMouseButton(button, false);
}

void WinInjectWheel(int delta) {
    Lock l(S().lock);
    Window* w = FindLocked(S().focus);
    if (!w)
        w = FindLocked(S().active);
    if (!w)
        return;
    WPARAM wParam = MouseKeysLocked() | WPARAM(uint16_t(delta)) << 16;
    PostLocked(w, WM_MOUSEWHEEL, wParam, MAKELPARAM(S().cursor.x, S().cursor.y), true);
}

void WinInjectResize(HWND hwnd, int clientWidth, int clientHeight) {
    RECT frame;
    {
        Lock l(S().lock);
        Window* w = FindLocked(hwnd);
        if (!w)
            return;
        frame = w->frame;
        w->maximized = false;
        w->style &= ~WS_MAXIMIZE;
    }
    SetWindowPos(hwnd, nullptr, 0, 0, std::max(clientWidth, 0) + frame.left + frame.right,
                 std::max(clientHeight, 0) + frame.top + frame.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinInjectMove(HWND hwnd, int x, int y) {
    RECT frame;
    {
        Lock l(S().lock);
        Window* w = FindLocked(hwnd);
        if (!w || w->minimized)
            return;
        frame = w->frame;
    }
    SetWindowPos(hwnd, nullptr, x - frame.left, y - frame.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinInjectClose(HWND hwnd) {
    Lock l(S().lock);
    if (Window* w = FindLocked(hwnd))
        PostLocked(w, WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(S().cursor.x, S().cursor.y), false);
}

void WinInjectActivate(HWND hwnd, bool active) {
    if (active)
        ActivateWindow(hwnd);
    else
        DeactivateApp();
}

void WinInjectSetScreenSize(int width, int height) {
    {
        Lock l(S().lock);
        S().screenWidth = std::max(width, 1);
        S().screenHeight = std::max(height, 1);
        S().clip = RECT{0, 0, S().screenWidth, S().screenHeight};
        S().cursor = ClampToClipLocked(S().cursor.x, S().cursor.y);
        CheckMouseLeaveLocked();
    }
    CursorChanged();
}

void WinInjectSetTickProc(WinTickProc proc) {
    Lock l(S().lock);
    S().tickProc = proc;
    WakeQueuesLocked();
}

void WinInjectReset() {
    Lock l(S().lock);
    State& s = S();
    for (auto& [handle, w] : s.windows)
        delete w;
    s.windows.clear();
    for (Class* c : s.classes)
        delete c;
    s.classes.clear();
    ResetQueuesLocked();
    s.screenWidth = 1024;
    s.screenHeight = 768;
    MonitorResetLocked();
    s.appActive = false;
    s.active = s.focus = s.capture = s.tracking = nullptr;
    s.cursor = POINT{};
    s.clip = RECT{0, 0, s.screenWidth, s.screenHeight};
    s.showCount = 0;
    s.cursorShape = nullptr;
    std::memset(s.keys, 0, sizeof s.keys);
    s.layout = nullptr;
    LayoutReset();
    s.clickButton = -1;
    s.clickWindow = nullptr;
    s.clickTime = 0;
    s.tickProc = nullptr;
    ClipboardResetLocked();
}

BOOL GetCursorPos(POINT* point) {
    if (!point)
        return 0;
    Lock l(S().lock);
    *point = S().cursor;
    return 1;
}

BOOL SetCursorPos(int x, int y) {
    {
        Lock l(S().lock);
        S().cursor = ClampToClipLocked(x, y);
        CheckMouseLeaveLocked();
    }
    CursorChanged();
    return 1;
}

BOOL ClipCursor(const RECT* rect) {
    {
        Lock l(S().lock);
        RECT screen{0, 0, S().screenWidth, S().screenHeight};
        RECT c = screen;
        if (rect) {
            c = RECT{std::max(rect->left, screen.left), std::max(rect->top, screen.top),
                     std::min(rect->right, screen.right), std::min(rect->bottom, screen.bottom)};
            if (c.right <= c.left || c.bottom <= c.top)
                c = RECT{c.left, c.top, c.left + 1, c.top + 1};
        }
        S().clip = c;
        S().cursor = ClampToClipLocked(S().cursor.x, S().cursor.y);
        CheckMouseLeaveLocked();
    }
    CursorChanged();
    return 1;
}

BOOL GetClipCursor(RECT* rect) {
    if (!rect)
        return 0;
    Lock l(S().lock);
    *rect = S().clip;
    return 1;
}

int ShowCursor(BOOL show) {
    int count;
    {
        Lock l(S().lock);
        count = S().showCount += show ? 1 : -1;
    }
    CursorChanged();
    return count;
}

int WinCursorShowCount() {
    Lock l(S().lock);
    return S().showCount;
}

HCURSOR LoadCursorW(HINSTANCE instance, uintptr_t id) {
    if (instance)
        return nullptr;  // this program carries no cursor resources
    switch (id) {
        case IDC_ARROW:
        case IDC_IBEAM:
        case IDC_WAIT:
        case IDC_CROSS:
        case IDC_HAND: return reinterpret_cast<HCURSOR>(id);
        default: return nullptr;
    }
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old;
    {
        Lock l(S().lock);
        old = S().cursorShape;
        S().cursorShape = cursor;
    }
    if (old != cursor)
        CursorChanged();
    return old;
}

HCURSOR GetCursor() {
    Lock l(S().lock);
    return S().cursorShape;
}

UINT GetDoubleClickTime() {
    return kDoubleClickMs;
}

int GetSystemMetrics(int index) {
    Lock l(S().lock);
    switch (index) {
        case SM_CXSCREEN: return S().screenWidth;
        case SM_CYSCREEN: return S().screenHeight;
        case SM_CYCAPTION: return 23;
        case SM_CXBORDER:
        case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: return 3;
        case SM_CXFRAME:
        case SM_CYFRAME: return 8;
        case SM_CXCURSOR:
        case SM_CYCURSOR: return kCursorSize;
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK: return kDoubleClickSize;
        case SM_CMOUSEBUTTONS: return WIN_BUTTONS;
        default: return 0;
    }
}

HWND SetCapture(HWND hwnd) {
    HWND old;
    {
        Lock l(S().lock);
        if (!FindOrFailLocked(hwnd))
            return nullptr;
        old = S().capture;
        S().capture = hwnd;
    }
    if (old && old != hwnd)
        Send(old, WM_CAPTURECHANGED, 0, LPARAM(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    HWND old;
    {
        Lock l(S().lock);
        old = S().capture;
        S().capture = nullptr;
    }
    if (old)
        Send(old, WM_CAPTURECHANGED, 0, 0);
    Lock l(S().lock);
    CheckMouseLeaveLocked();
    return 1;
}

HWND GetCapture() {
    Lock l(S().lock);
    return S().capture;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
    if (!track) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock l(S().lock);
    if (!FindOrFailLocked(track->hwndTrack))
        return 0;
    if (track->dwFlags & TME_LEAVE) {
        if (track->dwFlags & TME_CANCEL) {
            if (S().tracking == track->hwndTrack)
                S().tracking = nullptr;
        } else {
            S().tracking = track->hwndTrack;
            CheckMouseLeaveLocked();  // already outside: reported at once
        }
    }
    return 1;
}

SHORT GetKeyState(int vk) {
    Lock l(S().lock);
    BYTE k = CurrentQueueLocked()->keys[vk & 0xFF];
    return SHORT(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

SHORT GetAsyncKeyState(int vk) {
    Lock l(S().lock);
    return SHORT(Down(UINT(vk)) ? 0x8000 : 0);
}

BOOL GetKeyboardState(BYTE* keys) {
    if (!keys)
        return 0;
    Lock l(S().lock);
    std::copy_n(CurrentQueueLocked()->keys, 256, keys);
    return 1;
}

void keybd_event(BYTE vk, BYTE scan, DWORD flags, uintptr_t) {
    if (vk)
        KeyEvent(vk, scan, flags & KEYEVENTF_EXTENDEDKEY, !(flags & KEYEVENTF_KEYUP));
}

}  // namespace win
