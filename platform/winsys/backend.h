// The display seam of the window system.
//
// The window system keeps every window, queue and surface in the process
// and runs without a display. A display back end (for example one that
// mirrors each top-level window in a window of the desktop it runs on)
// installs itself here and is told of every change it has to show; it
// feeds what the user does back through the device side (inject.h), from
// its own thread if it likes: input is routed to the right queue from any
// thread.
//
// Hooks are called without any window-system lock held, so they may call
// back into the window system. A null hook is skipped.
#pragma once

#include "platform/winsys/surface.h"
#include "platform/winsys/winsys.h"

namespace win {

struct WinBackend {
    void (*windowCreated)(HWND hwnd);
    void (*windowDestroyed)(HWND hwnd);
    // Shown, hidden, moved, resized, restyled, retitled or restacked.
    void (*windowChanged)(HWND hwnd);
    // Called on the window's thread; the surface may be read until it returns.
    void (*surfacePresented)(HWND hwnd, const RECT* changed, const WinSurface* surface);
    // The program moved, clipped, showed, hid or reshaped the cursor.
    void (*cursorChanged)();
    // The program replaced the clipboard's contents.
    void (*clipboardChanged)();
    // What WinSurfaceDisplayWindow, WinSurfaceSetDirect and WinSurfaceDamage
    // (surface.h) ask of the display.
    BOOL (*displayWindow)(HWND hwnd, WinDisplayWindow* out);
    void (*directChanged)(HWND hwnd, bool direct);
    uint32_t (*damage)(HWND hwnd);
};

// The cursor's show count (ShowCursor): the cursor shows while it is >= 0.
int WinCursorShowCount();

// Installs a back end (null: none, which is the default). The table must
// outlive its use.
void WinSetBackend(const WinBackend* backend);

}  // namespace win
