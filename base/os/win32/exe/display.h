// The display the window system shows its windows on.
//
// The window system runs headless unless start-up gives it a display: the
// X server named by DISPLAY, when it opens. The headless back end is kept
// when the user asks for it, with the command-line option "-headless" or
// the environment variable QV_HEADLESS set to anything but "" or "0", and
// in tests, which choose for themselves.
//
// With a display, one named thread ("WinX11Events") reads its events.
// Losing the display later is a shutdown request, as closing the program
// is: the windows have nowhere left to show.
#pragma once

enum OsDisplayKind {
    OS_DISPLAY_HEADLESS,
    OS_DISPLAY_X11,
};

// Whether the user asked for the headless window system; commandLine and
// headlessEnv may be null.
bool OsDisplayHeadlessAsked(const char16_t* commandLine, const char* headlessEnv);
// Chooses the display from the program's command line and environment and
// starts it; returns what was chosen.
OsDisplayKind OsDisplayStart();
// Starts the X11 display on the named X display (null: DISPLAY); false
// (headless) when it does not open.
bool OsDisplayStartX11(const char* displayName);
// Stops the display's thread and closes it; the window system is headless
// again.
void OsDisplayStop();
OsDisplayKind OsDisplayCurrent();
