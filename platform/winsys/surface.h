// A window's pixel surface: what drawing code fills and a display shows.
//
// Every window has one surface of 32-bit pixels (0x00RRGGBB, so bytes in
// memory run blue, green, red, unused), rows top-down, as wide and high as
// its client area. The surface is touched only on the window's own thread:
// drawing code fills it, then calls WinSurfacePresent with the part it
// changed, which is when a display back end copies it. A resize takes
// effect at the next WinSurfaceGet, which keeps the pixels that still fit
// and clears the new ones to 0; a minimised window keeps its surface.
#pragma once

#include <cstdint>

#include "platform/winsys/winsys.h"

namespace win {

struct WinSurface {
    uint32_t* pixels;  // row y starts at pixels + y * pitch
    int width;
    int height;
    int pitch;  // pixels from one row to the next
};

// FALSE (and nothing written) for a bad window or a call from another thread.
// The pixels stay valid until the window changes size or is destroyed.
BOOL WinSurfaceGet(HWND hwnd, WinSurface* surface);
// The drawing in `changed` (null: all of it) is finished.
void WinSurfacePresent(HWND hwnd, const RECT* changed);

// An image presented but not made yet: before the window's surface is next
// handed out (to be read or drawn over), fill(context) runs once, on the
// window's thread, and makes it (it may get and present the surface
// itself). Null clears it; a new one replaces the old.
void WinSurfaceSetSource(HWND hwnd, void (*fill)(void* context), void* context);
// Whether a display shows presented surfaces (false when headless): what is
// presented and never read need not be drawn.
bool WinSurfacesShown();

// A window as the display shows it, for a device that draws into it
// through the display's own graphics library (GLX on an X server).
struct WinDisplayWindow {
    char display[256];     // the display's name, for a connection of the device's own
    unsigned long window;  // the display's window (an X window id)
    unsigned long visual;  // its visual (an X visual id)
};
// FALSE when no display back end shows the window (headless, a child window).
// The display has the window when this returns: another connection may use it.
BOOL WinSurfaceDisplayWindow(HWND hwnd, WinDisplayWindow* out);
// While direct, a device puts the window's image on the display itself:
// presented surfaces stay in the window's surface for its readers but are
// not sent to the display.
void WinSurfaceSetDirect(HWND hwnd, bool direct);
// How many times the display lost part of a direct window's image (another
// window uncovered it, say): the device shows its image again when this
// moves, even when it drew nothing new.
uint32_t WinSurfaceDamage(HWND hwnd);

}  // namespace win
