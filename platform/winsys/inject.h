// The device side of the window system: the keyboard, the mouse, the
// user's hands on window frames, the screen and the clock.
//
// Everything a person does at the machine enters here, as the hardware
// reports it: keys by scan code (the layout decides the virtual key and the
// character), mouse motion in screen coordinates, buttons and the wheel.
// The window system turns each event into the messages the system would
// post and routes them to the owning thread's queue, so these functions may
// be called from any thread. Tests drive them directly; a display back end
// (backend.h) feeds them from its events.
//
// Frame actions (resize, close, activation) act on the window the way the
// system acts when the user drags a frame, clicks the close box or switches
// applications: the window's procedure hears of it through its messages.
#pragma once

#include <cstdint>

#include "platform/winsys/winsys.h"

namespace win {

enum WinButton : int {
    WIN_BUTTON_LEFT,
    WIN_BUTTON_MIDDLE,
    WIN_BUTTON_RIGHT,
    WIN_BUTTON_X1,
    WIN_BUTTON_X2,
    WIN_BUTTONS,
};

// A key changes state. extended: the key sends the 0xE0 prefix (right Ctrl
// and Alt, the navigation block, keypad Enter and /, Num Lock, Print
// Screen). Scan codes the layout does not know are ignored. Print Screen
// reaches programs only on release, as the system keeps the press.
void WinInjectKey(uint8_t scan, bool extended, bool down);
void WinInjectKeyPress(uint8_t scan, bool extended);  // down, then up
// Types a character: with the keys that make it on the layout (Shift as
// needed), else as a bare WM_CHAR to the focus window.
void WinInjectChar(char16_t ch);
// Sets a lock key's toggle (Caps Lock, Num Lock, Scroll Lock) without a
// key press, as if it had been set before the program started.
void WinInjectSetKeyToggle(uint32_t vk, bool on);
// Installs another keyboard layout under its handle (an input-method layout
// has 0xE in the top four bits). Its keys are those of the US English
// keyboard; what it types beyond them is the input method's business.
void WinInjectInstallLayout(HKL layout);
// The user's own layout as the display reports it: chars[scan] is what the
// key of that scan code types without and with Shift (0: nothing). Keys that
// type a letter take the letter's virtual key; the others keep the US
// English ones. Installs and activates it, or US English when it types the
// same; null: back to US English. Returns the layout's handle.
HKL WinInjectSetUserLayout(const char16_t (*chars)[2]);

void WinInjectMouseMove(int x, int y);  // screen coordinates, kept inside the clip
void WinInjectMouseButton(WinButton button, bool down);
void WinInjectClick(WinButton button);  // down, then up
void WinInjectWheel(int delta);         // WHEEL_DELTA a notch; positive away from the user

// The user drags the frame until the client area has this size.
void WinInjectResize(HWND hwnd, int clientWidth, int clientHeight);
// The user drags the window until its client area's top-left corner is at
// x, y on the screen.
void WinInjectMove(HWND hwnd, int x, int y);
// The user clicks the close box: WM_SYSCOMMAND SC_CLOSE is queued.
void WinInjectClose(HWND hwnd);
// The user switches to the window's application (active) or away from it.
void WinInjectActivate(HWND hwnd, bool active);

void WinInjectSetScreenSize(int width, int height);  // also resets the cursor clip
// The monitors (the first is the primary): their rectangles and work areas
// on the screen. Empty: the one monitor of the whole screen.
struct WinMonitor {
    RECT rect;
    RECT work;
};
void WinInjectSetMonitors(const WinMonitor* monitors, unsigned count);
// Replaces the millisecond clock under GetTickCount (null: the monotonic clock).
using WinTickProc = DWORD (*)();
void WinInjectSetTickProc(WinTickProc proc);

// Back to the state of a fresh process: every window, class, timer, queued
// message, key state, capture, focus, cursor setting and clipboard content
// is forgotten without notifying anyone; the screen is 1024 x 768 again.
// For tests, between cases.
void WinInjectReset();

}  // namespace win
