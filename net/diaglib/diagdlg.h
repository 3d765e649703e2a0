// The diagnostics window: a small plain window with one row per test (its
// title and "Testing..." or "Complete") and one button, which reads
// "&Cancel" while the tests run, "Canceling" (disabled) once the player
// cancelled, and "&View results" after a complete run.
//
// The "Diag" thread reports through a DiagView whose procedures only note
// what happened under a lock; the window takes the notes in on its own
// thread (its timer, every DIAG_DIALOG_POLL_MS, and whenever it is idle)
// and redraws. Cancel (the button, Escape, Enter or Space on it) signals the
// thread and waits for it to end the run; a cancelled run closes the window
// by itself with the result 0. After a complete run the button (or closing
// the window) ends it with 1, and the caller opens the report.
//
// The window system closes a window whose close box is used: before the
// end of a run that cancels it (the run still writes its report), after it
// it is the same as "&View results".
#pragma once

#include <cstdint>

#include "base/os/win32/exe/oswindow.h"
#include "net/diaglib/diag.h"

inline constexpr unsigned DIAG_DIALOG_POLL_MS = 50;

enum DiagDialogEnd : int {
    DIAG_DIALOG_RUNNING = -1,
    DIAG_DIALOG_CANCELLED = 0,
    DIAG_DIALOG_RESULTS = 1,
    DIAG_DIALOG_RESULTS_UNOPENED = 2,  // asked for, but no opener took the report
};

class CDiagDialog : public COsWindow {
public:
    // Opens the window and starts the run; title is the window's caption.
    CDiagDialog(const char16_t* title, const char16_t* reportPath);
    // Stops a run still going (see DiagStop).
    ~CDiagDialog() override;

    void OnIdle() override;
    void OnInput(const OsInputRecord* record) override;
    void OnPaint(uint8_t* pixels, int width) override;

    // The button or the close command.
    void Press();
    // Takes in what the thread reported since the last call.
    void Sync();
    // DIAG_DIALOG_RUNNING until the window is done.
    int Result() const { return m_result; }

    unsigned ButtonState() const { return m_button; }
    // "", "Testing..." or "Complete".
    const char* StatusText(unsigned test) const;
    static win::RECT ButtonRect();

private:
    void End(int result);

    unsigned m_font;
    unsigned m_button = 0;
    uint8_t m_status[DIAG_TESTS] = {};
    bool m_pressed = false;  // the mouse went down on the button
    int m_result = DIAG_DIALOG_RUNNING;
};

// Runs the whole diagnostics in the window until it is done; returns its
// result. Then opens the report (through the desktop's opener) when the
// player asked to view it.
int DiagRunWindow(const char16_t* reportPath);
