// The X11 display back end: every top-level window of the window system
// shown as a window of an X server, and the user's keyboard and mouse fed
// back as the device events of inject.h.
//
// Concepts.
// - One connection to the X server, opened by WinX11Open and installed as
//   the window system's back end (backend.h). Only top-level windows get an
//   X window, as large as their client area and placed where the client
//   area is on the window system's desktop; the window manager draws the
//   frame. Child windows draw into their parents' surfaces and have none.
// - The window system's desktop is the X screen: its size is the root
//   window's, and where the window manager puts a window (or the user drags
//   or resizes it) becomes the window's place and size, with the messages a
//   user's drag makes (WM_MOVE, WM_SIZE). The close button of the window
//   manager (the WM_DELETE_WINDOW protocol) is the user's close request
//   (WM_SYSCOMMAND SC_CLOSE).
// - Presenting copies the changed part of the surface into an image of the
//   window's own (in shared memory when the server offers MIT-SHM) and
//   sends that part to the server in one image transfer, waiting until the
//   server has it, so the surface is free again when the present returns.
//   The image is kept: an exposed part of the window is redrawn from it
//   without the program's help.
// - Keys are told by their position on the keyboard (the X server's key
//   names), turned into the scan codes of a PC keyboard, so a key's scan
//   code is the same whatever layout the user has. What the keys type comes
//   from the user's layout on the server (its first group): it becomes the
//   window system's current layout (letters take the virtual key of the
//   letter they type), and US English when the two type the same. Held
//   keys repeat as further key-downs without releases.
//   The lock keys' toggles follow the X server's each time a window of
//   ours takes the focus, and keys released while another program had the
//   focus are released here too.
// - Mouse positions come relative to the window under the pointer, so they
//   land in the same window on the window system's desktop.
//
// Threads. The back end's hooks run on whatever thread changed a window;
// the server's events are read by one thread that runs WinX11RunEvents
// (the caller starts it, so it can be one of the program's named threads)
// and are injected from there. One lock guards the connection and every X
// window record. It is a leaf: no window-system call is made while it is
// held, so the window system's hooks and its injections never wait on each
// other.
//
// Losing the connection (the server ends or the network drops) is not a
// crash: the back end stops showing anything, WinX11RunEvents returns, and
// the displayLost procedure given to WinX11Open is called once on the event
// thread; the program treats it as a request to shut down.
#pragma once

#include "platform/winsys/winsys.h"

namespace win {

struct WinX11Options {
    const char* display;       // the X display name; null: $DISPLAY
    void (*displayLost)();     // null: nobody is told
    bool noShm;                // send images with plain XPutImage even when MIT-SHM is there
};

// Opens the display and installs the back end; false (and nothing
// installed) when the display does not open or cannot show 24-bit colour.
// Windows that exist before the call are not shown.
bool WinX11Open(const WinX11Options& options);
// Reads and handles the server's events until WinX11Close or the loss of
// the connection. Run it on one thread of its own.
void WinX11RunEvents();
// Takes the back end out, ends WinX11RunEvents (waiting for it when it runs),
// destroys the X windows and closes the connection.
void WinX11Close();

bool WinX11IsOpen();  // open and the connection alive
bool WinX11UsesShm();

// For tests. The X window that shows hwnd, 0 when none.
unsigned long WinX11WindowOf(HWND hwnd);
// Returns once every event the server sent before the call has been
// handled (injected into the window system), waiting a moment for a just
// started event thread; false when the connection is
// gone or no event thread runs.
bool WinX11Sync();

}  // namespace win
