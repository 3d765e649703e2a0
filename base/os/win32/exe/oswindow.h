// Plain windows: small fixed-size windows the program draws itself, shown
// before the 3-D device exists (updater splash, download progress, alerts,
// the crash report).
//
// An owner derives from COsWindow and overrides what it needs: OnIdle (the
// pump found no message waiting), OnInput (a window message that translates
// into an input record, OS_INPUT_TIMER for the window timer) and OnPaint
// (draw into the back buffer: 24-bit pixels top-down, 3 bytes each in blue,
// green, red order, `width` pixels a row). The client area is the size
// asked for, each side rounded up to a multiple of 4, centred on the screen.
//
// Each window has a record in one global array; freed records are reused
// through a stack of free indexes, and the array goes when the last window
// does. The back buffer is made at the first paint, filled with the button
// face colour before every paint and copied to the window's surface after
// it. Text is drawn only while OnPaint runs, with fonts added to the window
// by height (the built-in bitmap font of plainfont.h, so measurements are
// exact and the same everywhere).
//
// Everything here runs on the thread that made the windows; nothing locks.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/input.h"
#include "platform/winsys/winsys.h"

class COsWindow {
public:
    COsWindow(const char16_t* title, int width, int height, bool closeBox);
    virtual ~COsWindow();
    COsWindow(const COsWindow&) = delete;
    COsWindow& operator=(const COsWindow&) = delete;

    virtual void OnIdle() {}
    virtual void OnInput(const OsInputRecord* record) { (void)record; }
    virtual void OnPaint(uint8_t* pixels, int width) { (void)pixels, (void)width; }

    // Window timer 1: OnInput gets OS_INPUT_TIMER every ms milliseconds.
    void StartTimer(unsigned ms);
    void StopTimer();

    unsigned RecordIndex() const { return m_index; }
    win::HWND Window() const;  // null once the system window is gone
    int Width() const;         // the rounded client size
    int Height() const;

private:
    unsigned m_index;  // of the window record
};

// Draw flags of OsWindowDrawText.
enum : uint32_t {
    OS_TEXT_CENTER = 0x01,
    OS_TEXT_RIGHT = 0x02,
    OS_TEXT_VCENTER = 0x04,
    OS_TEXT_BOTTOM = 0x08,
    OS_TEXT_WRAP = 0x10,
};

inline constexpr uint32_t OS_WINDOW_FACE_COLOUR = 0xD4D0C8;  // 0xRRGGBB of the button face

unsigned OsWindowAddFont(COsWindow* window, int height, bool bold, bool underline);
int OsWindowGetFontHeight(COsWindow* window, unsigned fontIndex);
// 0 for single-byte text (or no user language); else 1 up to height 11,
// 2 up to 17, 3 above.
int OsWindowGetFontClass(COsWindow* window, unsigned fontIndex);
// Draws the first line of text (up to '\n') in rect {left, top, right,
// bottom}; colour is 0xRRGGBB. With OS_TEXT_WRAP only what fits the width
// is drawn, cut after the last space when there is one. *next (when given)
// receives where the rest begins, following spaces and the '\n' skipped.
// Only during OnPaint; otherwise nothing is drawn and *next is text.
void OsWindowDrawText(COsWindow* window, unsigned fontIndex, uint32_t colour,
                      const win::RECT* rect, uint32_t flags, const char* text, const char** next);
// Width in pixels of the text's first line; 0 outside OnPaint.
int OsWindowTextWidth(COsWindow* window, unsigned fontIndex, const char* text);
void OsWindowRedraw(COsWindow* window);
// Gives the window a new client size (rounded up to multiples of 4) about
// the same centre; the back buffer is made anew at the next paint.
void OsWindowSetClientSize(COsWindow* window, int width, int height);
// Destroys the system window only; the object and its record stay.
void OsWindowDestroyWindow(COsWindow* window);
// 0 when no plain window exists. Else, with no message waiting, calls
// every owner's OnIdle and (unless wait) returns 1; otherwise takes one
// message, waiting for it, dispatches it and returns 1.
int OsWindowPumpMessages(bool wait);
// Ends every wait for window messages under way on any thread, as a quit
// message does: a stop request must not be held by a question that a
// thread other than the main one is waiting on.
void OsWindowQuitWaits();
void OsWindowCenter(win::HWND hwnd);
void OsWindowMinimize(win::HWND hwnd);
void OsWindowRestore(win::HWND hwnd);
win::HWND OsGetCurrentPlainWindow();

void OsSetAppTitle(const char16_t* title, uint32_t value);
const char16_t* OsGetAppTitle();
uint32_t OsGetAppValue();

// Drawing into a back buffer of `width` x `height` pixels as OnPaint gets
// it (colours 0xRRGGBB); what lies outside the buffer is left out. The edge
// is one pixel wide: `light` on the top and left, `dark` on the bottom and
// right.
void OsPixelsFill(uint8_t* pixels, int width, int height, const win::RECT& r, uint32_t rgb);
void OsPixelsEdge(uint8_t* pixels, int width, int height, const win::RECT& r, uint32_t light,
                  uint32_t dark);
// A dotted outline on the rectangle's border (a focus rectangle): every
// other pixel from the top-left corner.
void OsPixelsDotted(uint8_t* pixels, int width, int height, const win::RECT& r, uint32_t rgb);

// The pixel at x, y of the window's back buffer as 0xRRGGBB (0 outside it or
// before the first paint); the test's view of what was drawn.
uint32_t OsWindowGetPixel(COsWindow* window, int x, int y);
