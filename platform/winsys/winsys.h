// The window system: windows, their message queues, the keyboard and mouse,
// timers and the clipboard.
//
// Concepts.
// - A window class names a window procedure, class styles and a cursor;
//   class names compare without regard to ASCII case.
// - A window has a class, a procedure (replaceable through
//   SetWindowLongPtrW), one pointer-sized user-data word, styles, a title, a
//   parent (child windows) or owner, a window rectangle and a client area
//   inside its frame, a show state, an update region and a 32-bit pixel
//   surface the size of its client area (surface.h). A window belongs to the
//   thread that created it; only that thread may destroy it, and its
//   procedure runs only on that thread.
// - Each thread that touches the window system has a message queue. Three
//   kinds of message reach a thread, retrieved in this order: messages sent
//   from other threads (handled inside GetMessageW/PeekMessageW, never
//   returned), posted messages (PostMessageW, and the characters that
//   TranslateMessage makes), input messages (keyboard and mouse, routed by
//   the desktop state below), then the quit request, WM_PAINT for a visible
//   window with an update region, and WM_TIMER for a due timer. WM_PAINT
//   stays until the window is validated; a timer yields one WM_TIMER per
//   period however long nobody asks. Consecutive mouse moves to one window
//   are merged into the last, so a slow reader sees where the mouse is, not
//   every step it took.
// - SendMessageW on the window's own thread calls the procedure directly;
//   from another thread it waits until the owner retrieves messages, and
//   meanwhile handles messages sent to the waiting thread.
// - The desktop has one keyboard focus, one active window, one capture, one
//   cursor (position, clip rectangle, show count, shape) and one key state.
//   Key messages go to the focus window, or as system keys to the active
//   window when nothing has the focus; mouse messages go to the capture
//   window, else to the client area under the cursor. A thread also keeps
//   the key state as of the last input message it retrieved (GetKeyState),
//   beside the state of the keys now (GetAsyncKeyState).
// - The keyboard is a US English layout ("00000409") of scan codes, virtual
//   keys and characters (keyboard.cpp).
// - Where input comes from: the device side (inject.h) is the keyboard, the
//   mouse and the user's hands on window frames. Tests drive it directly; a
//   back end that shows the windows on a real display feeds it from the
//   display's events and is told of every visible change (backend.h).
//
// Refused, as the system refuses it: destroying another thread's window,
// unregistering a class that still has windows, a child window without a
// parent, reading the clipboard without opening it. Failures return
// 0/null/FALSE and leave a reason for GetLastError.
//
// Left out until something needs it: menus, dialogs, non-client mouse
// messages (a click on a frame does nothing), hover tracking, and the
// Shift-reverses-Num-Lock rule of the keypad. SetCursorPos moves the cursor
// without posting a mouse move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/winsys/messages.h"
#include "platform/winsys/vkeys.h"

namespace win {

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using SHORT = int16_t;
using ATOM = uint16_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;

struct HWND__;
using HWND = HWND__*;
struct HKL__;
using HKL = HKL__*;  // a keyboard layout
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HICON__;
using HICON = HICON__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;  // a movable global memory block

// An interface or device identifier of the COM-shaped stand-ins.
struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;  // right and bottom lie outside the rectangle
    LONG bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // GetTickCount when the message was queued
    POINT pt;    // the cursor then, in screen coordinates
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char16_t* lpszMenuName;
    const char16_t* lpszClassName;
    HICON hIconSm;
};

// WM_NCCREATE and WM_CREATE carry a pointer to this in lParam.
struct CREATESTRUCTW {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    const char16_t* lpszName;
    const char16_t* lpszClass;
    DWORD dwExStyle;
};

struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};

// Window styles.
enum : uint32_t {
    WS_OVERLAPPED = 0x00000000,
    WS_POPUP = 0x80000000,
    WS_CHILD = 0x40000000,
    WS_MINIMIZE = 0x20000000,
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_MAXIMIZE = 0x01000000,
    WS_CAPTION = 0x00C00000,  // WS_BORDER | WS_DLGFRAME
    WS_BORDER = 0x00800000,
    WS_DLGFRAME = 0x00400000,
    WS_VSCROLL = 0x00200000,
    WS_HSCROLL = 0x00100000,
    WS_SYSMENU = 0x00080000,
    WS_THICKFRAME = 0x00040000,
    WS_MINIMIZEBOX = 0x00020000,
    WS_MAXIMIZEBOX = 0x00010000,
    WS_OVERLAPPEDWINDOW = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                          WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
};

// Extended window styles.
enum : uint32_t {
    WS_EX_TOPMOST = 0x00000008,
    WS_EX_TOOLWINDOW = 0x00000080,
    WS_EX_APPWINDOW = 0x00040000,
    WS_EX_NOACTIVATE = 0x08000000,
};

// Class styles.
enum : uint32_t {
    CS_VREDRAW = 0x0001,
    CS_HREDRAW = 0x0002,
    CS_DBLCLKS = 0x0008,  // the class receives double-click messages
};

// Get/SetWindowLongPtrW indexes.
enum : int {
    GWLP_WNDPROC = -4,
    GWLP_HINSTANCE = -6,
    GWLP_ID = -12,
    GWL_STYLE = -16,
    GWL_EXSTYLE = -20,
    GWLP_USERDATA = -21,
};

// ShowWindow commands.
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_MAXIMIZE = 3,
    SW_SHOWNOACTIVATE = 4,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_SHOWMINNOACTIVE = 7,
    SW_SHOWNA = 8,
    SW_RESTORE = 9,
    SW_SHOWDEFAULT = 10,
};

// SetWindowPos flags and insert-after values.
enum : uint32_t {
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOZORDER = 0x0004,
    SWP_NOREDRAW = 0x0008,
    SWP_NOACTIVATE = 0x0010,
    SWP_FRAMECHANGED = 0x0020,  // re-measure the frame after a style change
    SWP_SHOWWINDOW = 0x0040,
    SWP_HIDEWINDOW = 0x0080,
};
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
// As a message filter: only messages posted to the thread itself.
inline const HWND HWND_THREAD_ONLY = reinterpret_cast<HWND>(-1);

inline constexpr int CW_USEDEFAULT = int(0x80000000);

// PeekMessageW flags.
enum : uint32_t { PM_NOREMOVE = 0, PM_REMOVE = 1 };

// TrackMouseEvent flags.
enum : uint32_t { TME_HOVER = 0x00000001, TME_LEAVE = 0x00000002, TME_CANCEL = 0x80000000 };

// GetSystemMetrics indexes.
enum : int {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CYCAPTION = 4,
    SM_CXBORDER = 5,
    SM_CYBORDER = 6,
    SM_CXDLGFRAME = 7,
    SM_CYDLGFRAME = 8,
    SM_CXCURSOR = 13,
    SM_CYCURSOR = 14,
    SM_SWAPBUTTON = 23,
    SM_CXFRAME = 32,
    SM_CYFRAME = 33,
    SM_CXDOUBLECLK = 36,
    SM_CYDOUBLECLK = 37,
    SM_CMOUSEBUTTONS = 43,
};

// System cursors for LoadCursorW with no instance.
enum : uintptr_t {
    IDC_ARROW = 32512,
    IDC_IBEAM = 32513,
    IDC_WAIT = 32514,
    IDC_CROSS = 32515,
    IDC_HAND = 32649,
};

// Clipboard formats.
enum : uint32_t { CF_TEXT = 1, CF_UNICODETEXT = 13 };

// GlobalAlloc flags.
enum : uint32_t {
    GMEM_FIXED = 0x0000,
    GMEM_MOVEABLE = 0x0002,
    GMEM_ZEROINIT = 0x0040,
    GMEM_DDESHARE = 0x2000,
};

// GetLastError values the window system leaves.
enum : uint32_t {
    ERROR_SUCCESS = 0,
    ERROR_ACCESS_DENIED = 5,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INVALID_WINDOW_HANDLE = 1400,
    ERROR_CANNOT_FIND_WND_CLASS = 1407,
    ERROR_CLASS_ALREADY_EXISTS = 1410,
    ERROR_CLASS_HAS_WINDOWS = 1412,
    ERROR_CLIPBOARD_NOT_OPEN = 1418,
    ERROR_INVALID_THREAD_ID = 1444,
};

inline constexpr UINT USER_TIMER_MINIMUM = 10;  // shorter periods are raised to it

inline constexpr WORD LOWORD(uintptr_t v) { return WORD(v & 0xFFFF); }
inline constexpr WORD HIWORD(uintptr_t v) { return WORD((v >> 16) & 0xFFFF); }
inline constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return LPARAM(DWORD((uint32_t(lo) & 0xFFFF) | (uint32_t(hi) & 0xFFFF) << 16));
}
inline constexpr WPARAM MAKEWPARAM(int lo, int hi) { return WPARAM(DWORD(MAKELPARAM(lo, hi))); }
inline constexpr int GET_X_LPARAM(LPARAM l) { return int(SHORT(LOWORD(uintptr_t(l)))); }
inline constexpr int GET_Y_LPARAM(LPARAM l) { return int(SHORT(HIWORD(uintptr_t(l)))); }
inline constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM w) { return int(SHORT(HIWORD(w))); }
inline constexpr WORD GET_XBUTTON_WPARAM(WPARAM w) { return HIWORD(w); }

DWORD GetLastError();
void SetLastError(DWORD error);
DWORD GetCurrentThreadId();
DWORD GetTickCount();  // milliseconds; wraps after 49 days

// Classes.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(const char16_t* className, HINSTANCE instance);

// Windows.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* title, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);  // it and every ancestor have WS_VISIBLE
BOOL IsIconic(HWND hwnd);         // minimised
BOOL IsZoomed(HWND hwnd);         // maximised
BOOL ShowWindow(HWND hwnd, int command);  // whether it was visible before
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
BOOL GetClientRect(HWND hwnd, RECT* rect);  // origin 0, 0
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
HWND WindowFromPoint(POINT point);
HWND GetParent(HWND hwnd);  // the parent of a child, the owner of a top-level window
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);  // returns the old value
HWND FindWindowW(const char16_t* className, const char16_t* title);  // top-level windows only
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
BOOL SetWindowTextW(HWND hwnd, const char16_t* text);
int GetWindowTextW(HWND hwnd, char16_t* text, int chars);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);  // null rect: all of it
BOOL ValidateRect(HWND hwnd, const RECT* rect);                // null rect: all of it
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);  // sends WM_PAINT now when an update is pending
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Focus and activation.
HWND SetFocus(HWND hwnd);  // returns the window that had the focus
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

// Messages.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SendNotifyMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Waits for a message; 0 for WM_QUIT, -1 for a bad window filter, else 1.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL WaitMessage();
BOOL TranslateMessage(const MSG* msg);  // posts WM_CHAR / WM_SYSCHAR for a key down
LRESULT DispatchMessageW(const MSG* msg);
DWORD GetMessageTime();
DWORD GetMessagePos();  // x in the low word, y in the high word

// Timers.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Mouse and cursor.
HWND SetCapture(HWND hwnd);  // returns the window that had the capture
BOOL ReleaseCapture();
HWND GetCapture();
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
BOOL ClipCursor(const RECT* rect);  // null: the whole screen
BOOL GetClipCursor(RECT* rect);
int ShowCursor(BOOL show);  // the new show count; the cursor shows while it is >= 0
HCURSOR LoadCursorW(HINSTANCE instance, uintptr_t id);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
UINT GetDoubleClickTime();
int GetSystemMetrics(int index);

// Keyboard.
// Bits of GetKeyState and GetAsyncKeyState.
inline constexpr uint16_t KEY_STATE_DOWN = 0x8000;
inline constexpr uint16_t KEY_STATE_TOGGLED = 0x0001;
SHORT GetKeyState(int vk);       // as of the last input message; bit 15 down, bit 0 toggled
SHORT GetAsyncKeyState(int vk);  // now; bit 15 down
BOOL GetKeyboardState(BYTE* keys);  // 256 bytes: bit 7 down, bit 0 toggled
void keybd_event(BYTE vk, BYTE scan, DWORD flags, uintptr_t extraInfo);
UINT MapVirtualKeyExW(UINT code, UINT mapType, HKL layout);  // null layout: the current one
UINT MapVirtualKeyW(UINT code, UINT mapType);
// The characters a key makes with a key state; 0 when none.
int ToUnicodeEx(UINT vk, UINT scan, const BYTE* keyState, char16_t* buffer, int chars, UINT flags,
                HKL layout);
HKL LoadKeyboardLayoutW(const char16_t* layoutId, UINT flags);  // null when not installed
HKL GetKeyboardLayout(DWORD threadId);
HKL ActivateKeyboardLayout(HKL layout, UINT flags);  // returns the previous layout

// Clipboard (process-wide; one thread holds it open at a time).
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
BOOL IsClipboardFormatAvailable(UINT format);
HGLOBAL GetClipboardData(UINT format);          // the clipboard keeps the block
HGLOBAL SetClipboardData(UINT format, HGLOBAL data);  // the clipboard takes the block

// Global memory blocks, which the clipboard trades in.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
HGLOBAL GlobalFree(HGLOBAL block);  // null on success
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);  // non-zero while still locked
size_t GlobalSize(HGLOBAL block);

// --- Monitors, system parameters, process priority, made cursors
// (monitor.cpp) ---

// A monitor is a rectangle of the screen and its work area (the part that
// the desktop's own bars leave free). There is one unless a test sets more
// (WinInjectSetMonitors): the whole screen, its work area the same.
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
enum : DWORD {
    MONITOR_DEFAULTTONULL = 0,
    MONITOR_DEFAULTTOPRIMARY = 1,
    MONITOR_DEFAULTTONEAREST = 2,
};
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
// The monitor the window overlaps most; else by the flags (nearest: the one
// closest to the window).
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

// SystemParametersInfoW actions: the primary monitor's work area (a RECT),
// the sticky-keys settings (a STICKYKEYS; the process keeps them).
enum : UINT {
    SPI_GETWORKAREA = 0x0030,
    SPI_GETSTICKYKEYS = 0x003A,
    SPI_SETSTICKYKEYS = 0x003B,
};
enum : DWORD {
    SKF_STICKYKEYSON = 0x1,
    SKF_AVAILABLE = 0x2,
    SKF_HOTKEYACTIVE = 0x4,  // five Shift presses switch sticky keys on
};
struct STICKYKEYS {
    UINT cbSize;
    DWORD dwFlags;
};
BOOL SystemParametersInfoW(UINT action, UINT param, void* data, UINT winIni);

// Makes a window (WS_CHILD: set the style first) the child of another
// (null: top-level again), keeping its place on the screen; returns the
// previous parent.
HWND SetParent(HWND hwnd, HWND parent);

// The process's priority class. Only recorded: an unprivileged process
// could not raise its priority again once lowered.
using HANDLE = void*;
enum : DWORD {
    NORMAL_PRIORITY_CLASS = 0x20,
    IDLE_PRIORITY_CLASS = 0x40,
    HIGH_PRIORITY_CLASS = 0x80,
    BELOW_NORMAL_PRIORITY_CLASS = 0x4000,
    ABOVE_NORMAL_PRIORITY_CLASS = 0x8000,
};
HANDLE GetCurrentProcess();
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);

// A cursor made from an AND and an XOR plane of height rows each, a row
// being (width + 7) / 8 bytes rounded up to a multiple of 4. A pixel is
// transparent where AND is 1 and XOR 0. DestroyCursor frees it; the
// cursor a window class took keeps its shape.
HCURSOR CreateCursor(HINSTANCE instance, int hotX, int hotY, int width, int height,
                     const void* andPlane, const void* xorPlane);
BOOL DestroyCursor(HCURSOR cursor);
// A window class's cursor, read through one of its windows.
inline constexpr int GCLP_HCURSOR = -12;
uintptr_t GetClassLongPtrW(HWND hwnd, int index);
// Whether a made cursor (destroyed or not) is fully transparent; false for
// any other cursor.
bool WinCursorIsTransparent(HCURSOR cursor);
uintptr_t SetClassLongPtrW(HWND hwnd, int index, uintptr_t value);  // the old value

// Bitmaps for colour cursors: width x height, 1 bit per pixel (rows of
// 16-bit words, most significant bit leftmost) or 16 (R5G6B5) or 32
// (X8R8G8B8) bits per pixel, rows packed to 2 bytes. DeleteObject frees one.
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
BOOL DeleteObject(HBITMAP bitmap);
// A colour cursor (fIcon 0) or icon from a monochrome mask (1: transparent)
// and a colour bitmap of the same size; the bitmaps stay the caller's.
struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
HICON CreateIconIndirect(const ICONINFO* info);
// A made colour cursor's shape as 0xAARRGGBB pixels (alpha 0 or 255) and
// its hot spot; false for any other cursor. For the display and tests.
bool WinCursorGetImage(HCURSOR cursor, std::vector<uint32_t>* pixels, int* width, int* height,
                       POINT* hotSpot);

// GDI text into memory bitmaps, what the performance display draws its
// labels with: a 32-bit top-down DIB section (BI_RGB, negative height)
// selected into a memory context with a font, filled black, written with
// TextOutW. Text is drawn by the program's glyph procedure at the font's
// height whatever its face: it draws one character with its cell's top
// left at (x, y), clipped to the width x height pixels, and answers the
// advance; without one TextOutW fails.
struct HDC__;
using HDC = HDC__*;
struct HFONT__;
using HFONT = HFONT__*;
using HGDIOBJ = void*;
using COLORREF = DWORD;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr DWORD DEFAULT_CHARSET = 1, OUT_DEFAULT_PRECIS = 0, CLIP_DEFAULT_PRECIS = 0,
                       ANTIALIASED_QUALITY = 4;
using WinGlyphProc = int (*)(int height, char16_t ch, uint32_t* pixels, int width, int heightPx,
                             int x, int y, uint32_t argb);
void WinGdiSetGlyphProc(WinGlyphProc proc);
HDC GetDC(HWND window);  // the screen's for none; no window has one
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight,
                  DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                  DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily,
                  const char16_t* face);
inline BOOL DeleteObject(HFONT font) {
    return DeleteObject(reinterpret_cast<HBITMAP>(font));
}
HGDIOBJ GetStockObject(int object);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL TextOutW(HDC dc, int x, int y, const char16_t* text, int count);
BOOL GdiFlush();

}  // namespace win
