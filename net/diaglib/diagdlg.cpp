#include "net/diaglib/diagdlg.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/services/url.h"

using win::RECT;

namespace {

// The layout in pixels: rows 13/8 of a dialog unit apart (16 pixels for
// ten units), columns wide enough for the longest title and status in the
// built-in font, the button centred under them.
constexpr int CLIENT_WIDTH = 360;
constexpr int CLIENT_HEIGHT = 163;
constexpr int ROW_HEIGHT = 13;
constexpr int LABEL_LEFT = 15, STATUS_LEFT = 262;
// The button takes its longest caption ("View results", 12 characters of
// the 13-pixel font's 8-pixel advance) with 12 pixels either side.
constexpr int BUTTON_WIDTH = 12 * ((6 * ROW_HEIGHT + 5) / 10) + 24;
constexpr RECT BUTTON_RECT{(CLIENT_WIDTH - BUTTON_WIDTH) / 2, 128,
                           (CLIENT_WIDTH + BUTTON_WIDTH) / 2, 151};
constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t SHADOW = 0x808080;
constexpr uint32_t GREY_TEXT = 0x808080;

enum : uint8_t { STATUS_NONE, STATUS_TESTING, STATUS_COMPLETE, STATUS_FAILED };

const char* const s_buttonTexts[3] = {"Cancel", "Canceling", "View results"};

// What the "Diag" thread reported and the window has not taken in yet. It
// lives as long as the program: a thread that outlived DiagStop's wait can
// still report into it.
struct Notes {
    CCritSection lock;
    uint8_t status[DIAG_TESTS];
    unsigned button;  // DIAG_BUTTON_*, or NO_BUTTON
    bool ended;
};
constexpr unsigned NO_BUTTON = ~0u;
Notes s_notes;

void NoteStatus(void*, unsigned test, unsigned state) {
    if (test >= DIAG_TESTS)
        return;
    CLockGuard guard(s_notes.lock);
    s_notes.status[test] = state == DIAG_STATUS_FAILED     ? STATUS_FAILED
                           : state == DIAG_STATUS_COMPLETE ? STATUS_COMPLETE
                                                           : STATUS_TESTING;
}

void NoteButton(void*, unsigned state) {
    CLockGuard guard(s_notes.lock);
    s_notes.button = state;
}

void NoteEnd(void*) {
    CLockGuard guard(s_notes.lock);
    s_notes.ended = true;
}

const DiagView s_diagdlgView{NoteStatus, NoteButton, NoteEnd, nullptr};

bool Inside(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

CDiagDialog::CDiagDialog(const char16_t* title, const char16_t* reportPath)
    : COsWindow(title, CLIENT_WIDTH, CLIENT_HEIGHT, true) {
    m_font = OsWindowAddFont(this, ROW_HEIGHT, false, false);
    {
        CLockGuard guard(s_notes.lock);
        std::memset(s_notes.status, 0, sizeof s_notes.status);
        s_notes.button = NO_BUTTON;
        s_notes.ended = false;
    }
    if (Window()) {
        win::SetForegroundWindow(Window());
        OsWindowRedraw(this);
    }
    StartTimer(DIAG_DIALOG_POLL_MS);
    DiagStart(&s_diagdlgView, reportPath);
}

CDiagDialog::~CDiagDialog() {
    StopTimer();
    DiagStop();
}

RECT CDiagDialog::ButtonRect() {
    return BUTTON_RECT;
}

const char* CDiagDialog::StatusText(unsigned test) const {
    ASSERT(test < DIAG_TESTS);
    switch (m_status[test]) {
        case STATUS_TESTING:
            return "Testing...";
        case STATUS_COMPLETE:
            return "Complete";
        case STATUS_FAILED:
            return "Failed";
        default:
            return "";
    }
}

void CDiagDialog::End(int result) {
    if (m_result != DIAG_DIALOG_RUNNING)
        return;
    m_result = result;
    StopTimer();
    OsWindowDestroyWindow(this);
}

void CDiagDialog::Press() {
    switch (m_button) {
        case DIAG_BUTTON_CANCEL:
            DiagSignalCancel();
            m_button = DIAG_BUTTON_CANCELING;
            OsWindowRedraw(this);
            break;
        case DIAG_BUTTON_RESULTS:
            End(DIAG_DIALOG_RESULTS);
            break;
        default:
            break;  // cancelling already
    }
}

void CDiagDialog::Sync() {
    if (m_result != DIAG_DIALOG_RUNNING)
        return;
    uint8_t status[DIAG_TESTS];
    unsigned button;
    bool ended;
    {
        CLockGuard guard(s_notes.lock);
        std::memcpy(status, s_notes.status, sizeof status);
        button = s_notes.button;
        ended = s_notes.ended;
        s_notes.button = NO_BUTTON;
    }
    bool changed = std::memcmp(status, m_status, sizeof status) != 0;
    std::memcpy(m_status, status, sizeof status);
    if (button == DIAG_BUTTON_CANCEL || button == DIAG_BUTTON_RESULTS) {
        changed = changed || button != m_button;
        m_button = button;
    } else if (button != NO_BUTTON) {
        ErrAssert("No valid case for switch variable 'state'", __FILE__, __LINE__);
    }
    if (ended) {
        End(DIAG_DIALOG_CANCELLED);
        return;
    }
    if (!Window()) {
        // Closed by the window system: that is the close command.
        if (m_button == DIAG_BUTTON_RESULTS) {
            End(DIAG_DIALOG_RESULTS);
            return;
        }
        Press();
    }
    if (changed)
        OsWindowRedraw(this);
}

void CDiagDialog::OnIdle() {
    Sync();
}

void CDiagDialog::OnInput(const OsInputRecord* record) {
    // A press acts on what the run has reported by now.
    Sync();
    switch (record->code) {
        case OS_INPUT_BUTTON_DOWN:
            m_pressed = record->value == 0 && Inside(BUTTON_RECT, record->x, record->y);
            break;
        case OS_INPUT_BUTTON_UP:
            if (record->value == 0 && m_pressed && Inside(BUTTON_RECT, record->x, record->y))
                Press();
            m_pressed = false;
            break;
        case OS_INPUT_KEY_DOWN:
            // The button is the only control and has the focus; Escape is
            // the cancel command.
            if (!record->flag && (record->value == OS_KEY_ENTER || record->value == OS_KEY_SPACE ||
                                  record->value == OS_KEY_ESCAPE))
                Press();
            break;
        default:
            break;
    }
}

void CDiagDialog::OnPaint(uint8_t* pixels, int width) {
    const int height = Height();
    for (unsigned test = 0; test < DIAG_TESTS; ++test) {
        const int top = int((10 + 10 * test) * 13 / 8);
        RECT label{LABEL_LEFT, top, STATUS_LEFT, top + ROW_HEIGHT};
        OsWindowDrawText(this, m_font, BLACK, &label, 0, DiagGetTestTitle(test), nullptr);
        RECT status{STATUS_LEFT, top, width - 4, top + ROW_HEIGHT};
        OsWindowDrawText(this, m_font, BLACK, &status, 0, StatusText(test), nullptr);
    }
    // The default push button: a black outline around a raised face.
    const RECT& r = BUTTON_RECT;
    const bool enabled = m_button != DIAG_BUTTON_CANCELING;
    OsPixelsFill(pixels, width, height, r, OS_WINDOW_FACE_COLOUR);
    OsPixelsEdge(pixels, width, height, r, BLACK, BLACK);
    OsPixelsEdge(pixels, width, height, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, WHITE,
                 SHADOW);
    const char* caption = m_button < 3 ? s_buttonTexts[m_button] : "";
    RECT text = r;
    OsWindowDrawText(this, m_font, enabled ? BLACK : GREY_TEXT, &text, OS_TEXT_CENTER | OS_TEXT_VCENTER,
                     caption, nullptr);
    if (enabled) {  // the focus rectangle inside the face
        OsPixelsDotted(pixels, width, height, {r.left + 3, r.top + 3, r.right - 3, r.bottom - 3},
                       BLACK);
    }
}

int DiagRunWindow(const char16_t* reportPath) {
    int result;
    {
        CDiagDialog dialog(ProgramGetName(), reportPath);
        while (dialog.Result() == DIAG_DIALOG_RUNNING) {
            // Without a window to pump (it was closed) the run is cancelled
            // and ends by itself; its thread is waited for here.
            if (!OsWindowPumpMessages(true))
                ExeSleep(DIAG_DIALOG_POLL_MS);
            dialog.Sync();
        }
        result = dialog.Result();
    }
    if (result == DIAG_DIALOG_RESULTS) {
        char host[OS_HOST_PATH_BYTES];
        if (!OsHostPath(host, reportPath, sizeof host) || !UrlOpenFile(host)) {
            // No desktop opener (xdg-open): the caller names the file.
            LogMsg(2, "Diag: the report cannot be opened");
            result = DIAG_DIALOG_RESULTS_UNOPENED;
        }
    }
    return result;
}
