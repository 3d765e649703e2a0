// Shared state of the window system's implementation files.
//
// One lock (State::lock) guards everything here. The rule that keeps it
// free of deadlocks: no window procedure, timer procedure or back-end hook
// is ever called with the lock held. Code that must notify a procedure
// collects what it needs under the lock, leaves it, then calls Send.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winsys/backend.h"
#include "platform/winsys/inject.h"
#include "platform/winsys/surface.h"
#include "platform/winsys/winsys.h"

namespace win::detail {

using Lock = std::unique_lock<std::mutex>;

struct Class {
    std::u16string name;
    UINT style;
    WNDPROC proc;
    HCURSOR cursor;
    HICON icon;
    HBRUSH background;
    unsigned windows;  // windows of the class that exist
};

struct Queue;

// A queued posted or input message. Input messages also carry the key whose
// message-time state they change when the thread retrieves them.
struct QueuedMsg {
    MSG msg;
    uint8_t vk[2];  // the shared and the left/right key, 0 when none
    bool down;
};

// A message sent from another thread, waiting for the owner's next retrieval.
struct SentMsg {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    bool done;
    Queue* sender;  // woken when done; null: nobody waits and the receiver frees it
};

struct Queue {
    DWORD thread;
    std::deque<QueuedMsg> posted;
    std::deque<QueuedMsg> input;
    std::deque<SentMsg*> sent;
    bool quit = false;
    int quitCode = 0;
    std::condition_variable changed;  // anything arrived for this thread
    BYTE keys[256];                   // key state as of the last input message retrieved
    MSG last{};                       // the last message retrieved
    bool altAlone = false;            // Alt went down and no other key since
};

struct Window {
    HWND hwnd;
    Queue* queue;  // of the thread that created it
    Class* cls;
    WNDPROC proc;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    DWORD style;
    DWORD exStyle;
    std::u16string title;
    HWND parent = nullptr;  // child windows
    HWND owner = nullptr;   // top-level windows
    RECT rect;              // screen coordinates, or the parent's client coordinates for a child
    RECT frame;             // frame widths: left, top (with the caption), right, bottom
    RECT normal;            // the rectangle to restore while minimised or maximised
    bool minimized = false;
    bool maximized = false;
    bool hasUpdate = false;
    RECT update{};   // bounds of the update region, client coordinates
    uint64_t z;      // stacking among siblings: higher is in front
    bool destroying = false;
    std::vector<uint32_t> pixels;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    // Fills the pixels before anyone next reads or draws them (WinSurfaceSetSource).
    void (*source)(void* context) = nullptr;
    void* sourceContext = nullptr;
};

struct Timer {
    HWND hwnd;
    Queue* queue;
    UINT_PTR id;
    UINT period;
    DWORD due;
    TIMERPROC proc;
};

struct GlobalBlock;

struct State {
    std::mutex lock;
    std::vector<Class*> classes;
    std::map<uintptr_t, Window*> windows;  // by handle, so walks are in creation order
    uintptr_t nextHandle = 0x10010;
    uint64_t nextZ = 1;
    std::vector<Queue*> queues;
    std::vector<Timer> timers;
    UINT_PTR nextTimerId = 0x7F00;

    // The desktop.
    int screenWidth = 1024;
    int screenHeight = 768;
    bool appActive = false;
    HWND active = nullptr;
    HWND focus = nullptr;
    HWND capture = nullptr;
    HWND tracking = nullptr;  // the window that asked to hear when the mouse leaves it
    POINT cursor{};
    RECT clip{0, 0, 1024, 768};  // the cursor stays inside; right and bottom outside
    int showCount = 0;
    HCURSOR cursorShape = nullptr;
    BYTE keys[256]{};  // the keys now: bit 7 down, bit 0 toggled
    HKL layout = nullptr;
    // The last button press, for double-clicks.
    int clickButton = -1;
    HWND clickWindow = nullptr;
    DWORD clickTime = 0;
    POINT clickPoint{};

    WinTickProc tickProc = nullptr;
    const WinBackend* backend = nullptr;

    // The clipboard.
    DWORD clipboardThread = 0;  // the thread that has it open, 0 when closed
    bool clipboardChanged = false;
    std::map<UINT, GlobalBlock*> clipboard;
};

// DIB sections and fonts (gdi.cpp): DeleteObject of one; forgetting all
// (WinInjectReset). Lock held.
bool GdiDeleteLocked(uintptr_t handle);
void GdiResetLocked();
State& S();

// The calling thread's queue, made on first use. Lock held.
Queue* CurrentQueueLocked();
Window* FindLocked(HWND hwnd);
// FindLocked, setting the last error ERROR_INVALID_WINDOW_HANDLE when hwnd
// names no window.
Window* FindOrFailLocked(HWND hwnd);
DWORD TickLocked();

// Posts to the window's thread (input: the input part of its queue). Lock held.
bool PostLocked(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool input,
                uint8_t vk0 = 0, uint8_t vk1 = 0, bool down = false);
// Sends to a window from any thread. Lock not held.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Geometry, lock held.
RECT WindowScreenRectLocked(const Window* w);
RECT ClientScreenRectLocked(const Window* w);  // empty while minimised
// The deepest visible window under a screen point, and whether the point is
// in its client area.
Window* HitTestLocked(POINT pt, bool* inClient);

// Posts WM_MOUSELEAVE when the mouse is no longer over the tracking window's
// client area. Lock held.
void CheckMouseLeaveLocked();
// Forgets the desktop's references to a window that goes. Lock held.
void ForgetWindowLocked(HWND hwnd);

// Empties every queue and drops every timer (WinInjectReset). Lock held.
void ResetQueuesLocked();
// Back to one monitor, default sticky keys and priority, no made cursors
// (WinInjectReset). Lock held.
void MonitorResetLocked();
// Empties and closes the clipboard (WinInjectReset). Lock held.
void ClipboardResetLocked();
// Wakes every waiting thread to look again (the clock changed). Lock held.
void WakeQueuesLocked();

// Focus and activation with their messages. Lock not held.
void ActivateWindow(HWND hwnd);
void DeactivateApp();

// The keyboard layout (keyboard.cpp).
HKL UsLayout();
// Forgets the installed layouts other than US English (WinInjectReset). Takes
// a lock of its own, which may be taken with the state lock held.
void LayoutReset();
// The virtual key that a key event of the device makes, 0 when the layout has none.
UINT LayoutDeviceVk(UINT scan, bool extended, bool numLock);
// The left or right key of Shift, Ctrl and Alt (VK_LSHIFT ...) that the
// scan code and the extended bit name; 0 for every other key.
UINT SidedVk(UINT vk, UINT scan, bool extended);
// The virtual key and Shift state that type ch; false when no key does.
bool LayoutCharKey(char16_t ch, bool capsLock, UINT* vk, bool* shift);

// Calls a back-end hook when one is installed. Lock not held.
template <class Fn>
void Notify(Fn fn) {
    const WinBackend* backend;
    {
        Lock l(S().lock);
        backend = S().backend;
    }
    if (backend)
        fn(*backend);
}

}  // namespace win::detail
