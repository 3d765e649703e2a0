/*
 * Shows a crash report window that offers to mail the report with a note from the user, and
 * follows the sending until it ends. Input arrives at OnInput, which passes clicks to Click, text
 * to TypeNote and timer ticks to Countdown. One state value runs from idle to sending and then to
 * sent or failed; it decides which controls show, whether the notes can be edited and what the
 * send button does. Hit testing and painting share one table of rectangles, so a control is
 * pressed where it is drawn. ErrShowReportDialog pumps messages until End sets the ended flag.
 */
#include "base/os/win32/exe/errdump/dialog.h"

#include <cstdio>
#include <cstring>

#include "base/os/win32/exe/errdump/mail.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/plainfont.h"
#include "base/rtl/str.h"

using namespace win;

namespace {

constexpr int DIALOG_WIDTH = 632;
constexpr int DIALOG_HEIGHT = 204;           // without the report
constexpr int DIALOG_DETAILS_HEIGHT = 412;   // with it
// Limit in typed characters, counted by m_noteChars; the byte size of m_notes is a second,
// separate limit in TypeNote.
constexpr unsigned NOTES_CHARS = 512;
constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t SHADOW = 0x808080;
constexpr uint32_t GREY_TEXT = 0x808080;

struct Control {
    int id;
    RECT rect;
};

// Client coordinates, with right and bottom exclusive. The details box starts at y 204, exactly
// DIALOG_HEIGHT, so it lies wholly below the short window and the other controls need not move
// when the window grows.
const Control s_controls[] = {
    {ERR_ID_TEXT, {16, 6, 616, 54}},
    {ERR_ID_THANKS, {16, 56, 616, 82}},
    {ERR_ID_SHOW_DETAILS, {16, 86, 132, 108}},
    {ERR_ID_SEND, {318, 86, 498, 108}},
    {ERR_ID_DONT_SEND, {508, 86, 616, 108}},
    {ERR_ID_INCLUDE_REPLY, {318, 112, 616, 126}},
    {ERR_ID_NOTES_LABEL, {16, 130, 616, 144}},
    {ERR_ID_NOTES, {16, 146, 616, 198}},
    {ERR_ID_DETAILS, {16, 204, 616, 404}},
};

// A report text without its '&' mnemonic marks ("&&" is one '&').
void Plain(const char* text, char* out, size_t chars) {
    // "&Send" gives "Send" and "A&&B" gives "A&B". A single '&' at the very end is dropped too.
    // Output is cut to chars - 1 bytes, and chars must be at least 1 because the terminator is
    // always written.
    size_t n = 0;
    for (const char* p = text; *p && n + 1 < chars; ++p) {
        if (*p == '&' && p[1] != '&')
            continue;
        if (*p == '&')
            ++p;
        out[n++] = *p;
    }
    out[n] = 0;
}

// The countdown text: its first "%u" becomes the seconds; any other '%'
// stays as it is, since the text may come from a language file.
void FormatSeconds(const char* format, int seconds, char* out, size_t chars) {
    const char* mark = std::strstr(format, "%u");
    if (!mark) {
        std::snprintf(out, chars, "%s", format);
        return;
    }
    // The text before the mark is copied by length and the rest from two bytes after it, so
    // neither part is ever used as a format. "Wait %u s" with 9 gives "Wait 9 s"; a negative count
    // shows as 0.
    std::snprintf(out, chars, "%.*s%u%s", int(mark - format), format,
                  unsigned(seconds < 0 ? 0 : seconds), mark + 2);
}

}  // namespace

// Null strings become empty ones, but reportText stays a plain pointer and may be null, in which
// case no details are painted. The caller's buffer must outlive the dialog, since it is read again
// at every paint. Creating the window can fail, hence the checks of Window() here and in
// ErrShowReportDialog.
CErrReportDialog::CErrReportDialog(const char* programBaseName, const char* title,
                                   const char* file, int line, unsigned capacity,
                                   char* reportText)
    : COsWindow(u"", DIALOG_WIDTH, DIALOG_HEIGHT, true),
      m_programBaseName(programBaseName ? programBaseName : ""),
      m_title(title ? title : ""),
      m_file(file ? file : ""),
      m_line(line),
      m_capacity(capacity),
      m_reportText(reportText) {
    char16_t caption[256];
    OsStrToWide(caption, m_programBaseName, 256);
    if (Window())
        SetWindowTextW(Window(), caption);
    Plain(ErrGetText(0), m_buttonText, sizeof m_buttonText);
    m_notes[0] = 0;
    m_fonts[0] = OsWindowAddFont(this, 12, false, false);
    m_fonts[1] = OsWindowAddFont(this, 12, false, false);
    if (Window()) {
        SetForegroundWindow(Window());
        OsWindowRedraw(this);
    }
}

// Covers a dialog that goes away while a job still runs, as when the message pump stops before End
// was called.
CErrReportDialog::~CErrReportDialog() {
    ErrMailThreadKill(m_job);
    m_job = nullptr;
}

// An id that is not in the table gives an empty rectangle.
RECT CErrReportDialog::ControlRect(int id) {
    for (const Control& c : s_controls) {
        if (c.id == id)
            return c.rect;
    }
    return RECT{0, 0, 0, 0};
}

// Click asks this as well as OnPaint, so a hidden control cannot be pressed.
bool CErrReportDialog::ControlVisible(int id) const {
    switch (id) {
        case ERR_ID_SEND:
            // After a failed send too, as OK: a dialog must not end with
            // nothing to press.
            return true;
        case ERR_ID_DONT_SEND:
        case ERR_ID_INCLUDE_REPLY:
            return m_state == ERR_DIALOG_IDLE;
        case ERR_ID_SHOW_DETAILS:
            return !m_details;
        case ERR_ID_DETAILS:
            return m_details;
        default:
            return true;
    }
}

void CErrReportDialog::OnInput(const OsInputRecord* record) {
    switch (record->code) {
        case OS_INPUT_BUTTON_DOWN:
            if (record->value == 0)
                Click(record->x, record->y);
            break;
        case OS_INPUT_CHAR:
            if (record->value >= 32)
                TypeNote(char16_t(record->value));
            break;
        case OS_INPUT_WHEEL:
            if (m_details) {
                // The value is signed: 120 scrolls three lines towards the start, -120 three lines
                // towards the end.
                m_scroll -= int(int32_t(record->value)) / 40;
                if (m_scroll < 0)
                    m_scroll = 0;
                OsWindowRedraw(this);
            }
            break;
        case OS_INPUT_KEY_DOWN:
            // Control keys arrive as keys, not characters.
            if (record->value == OS_KEY_BACKSPACE || record->value == OS_KEY_ENTER)
                TypeNote(record->value == OS_KEY_ENTER ? char16_t('\n') : char16_t(8));
            if (m_details && (record->value == OS_KEY_PAGEDOWN || record->value == OS_KEY_PAGEUP)) {
                // The details box has room for 16 rows of 12 pixels, so a page of 15 keeps one
                // line in view from the page before.
                m_scroll += record->value == OS_KEY_PAGEDOWN ? 15 : -15;
                if (m_scroll < 0)
                    m_scroll = 0;
                OsWindowRedraw(this);
            }
            break;
        case OS_INPUT_TIMER:
            Countdown();
            break;
        default:
            break;
    }
}

// Accepts input only while the notes have the focus and nothing has been sent, so the text handed
// to the mail job matches what is on display.
void CErrReportDialog::TypeNote(char16_t ch) {
    if (!m_notesFocus || m_state != ERR_DIALOG_IDLE)
        return;
    size_t used = std::strlen(m_notes);
    if (ch == 8) {
        if (!used)
            return;
        // Back over one UTF-8 sequence.
        while (used > 0 && (uint8_t(m_notes[used - 1]) & 0xC0) == 0x80)
            --used;
        // The loop stopped just after the lead byte, which is cut here. For "a" followed by the
        // bytes C3 A9, used goes from 3 to 2 and the terminator lands at index 1, leaving "a".
        m_notes[used ? used - 1 : 0] = 0;
        --m_noteChars;
    } else {
        char bytes[4];
        char16_t wide[2] = {ch, 0};
        unsigned n = OsStrToAnsi(bytes, wide, sizeof bytes);
        // A character that does not fit is refused whole, so the notes never end in part of a
        // UTF-8 sequence. The >= keeps a byte for the terminator.
        if (!n || m_noteChars >= NOTES_CHARS || used + n >= sizeof m_notes)
            return;
        std::memcpy(m_notes + used, bytes, n);
        m_notes[used + n] = 0;
        ++m_noteChars;
    }
    OsWindowRedraw(this);
}

// Labels fall through to the default case and do nothing. A click outside the controls leaves the
// notes' focus as it was.
void CErrReportDialog::Click(int x, int y) {
    for (const Control& c : s_controls) {
        const RECT& r = c.rect;
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom || !ControlVisible(c.id))
            continue;
        switch (c.id) {
            case ERR_ID_SEND:
                if (m_state == ERR_DIALOG_IDLE)
                    Send();
                else
                    End();  // cancel while sending; OK once sent
                return;
            case ERR_ID_DONT_SEND:
                End();
                return;
            case ERR_ID_SHOW_DETAILS:
                // This also hides the button itself, through ControlVisible, so the details stay
                // open once shown.
                m_details = true;
                OsWindowSetClientSize(this, DIALOG_WIDTH, DIALOG_DETAILS_HEIGHT);
                OsWindowRedraw(this);
                return;
            case ERR_ID_INCLUDE_REPLY:
                m_includeReply = !m_includeReply;
                OsWindowRedraw(this);
                return;
            case ERR_ID_NOTES:
                m_notesFocus = true;
                return;
            case ERR_ID_DETAILS:
                m_notesFocus = false;
                return;
            default:
                break;
        }
    }
}

// One dialog sends at most once: m_attempts is never cleared here, and a failed send leaves only
// OK to press.
void CErrReportDialog::Send() {
    if (m_attempts)
        return;
    m_attempts = 1;
    m_state = ERR_DIALOG_SENDING;
    m_job = ErrMailStart(m_programBaseName, ErrGetMailEndpoint(), m_title, m_file, m_line, m_notes,
                         m_capacity, m_reportText, m_includeReply);
    m_deadline = GetTickCount() + ERR_MAIL_TIMEOUT_MS;
    // The timer must start before the direct Countdown call. If no job came back, that call fails
    // the send at once and stops the timer; in the other order the timer would be left running.
    StartTimer(50);
    Countdown();
}

void CErrReportDialog::Countdown() {
    if (m_state != ERR_DIALOG_SENDING)
        return;
    uint32_t now = GetTickCount();
    // Subtracting first and then reading the result as signed keeps this right when the tick count
    // wraps: a deadline of 0x100 seen at 0xFFFFFF00 is still 512 ms away. Division drops the
    // fraction, so 4999 ms shows as 4.
    int seconds = int(int32_t(m_deadline - now)) / 1000;
    if (seconds != m_secondsShown) {
        m_secondsShown = seconds;
        FormatSeconds(ErrGetText(8), seconds, m_buttonText, sizeof m_buttonText);
        OsWindowRedraw(this);
    }
    // Stays 1, a failure, unless a finished job reports otherwise.
    uint32_t code = 1;
    bool done = m_job && ErrMailThreadDone(m_job, &code);
    // Waiting goes on only with a job that is unfinished and has time left. A job found finished
    // counts by its code even if the deadline has just passed.
    if (!done && m_job && int32_t(now - m_deadline) < 0)
        return;
    StopTimer();
    ErrMailThreadKill(m_job);
    m_job = nullptr;
    if (done && code == 0) {
        m_state = ERR_DIALOG_SENT;
        std::snprintf(m_buttonText, sizeof m_buttonText, "OK");
    } else {
        m_state = ERR_DIALOG_FAILED;
        std::snprintf(m_buttonText, sizeof m_buttonText, "OK");
    }
    OsWindowRedraw(this);
}

// Also cancels a send in progress. The window itself stays until the dialog object is destroyed,
// after the pump loop has seen the flag.
void CErrReportDialog::End() {
    StopTimer();
    ErrMailThreadKill(m_job);
    m_job = nullptr;
    m_ended = true;
}

void CErrReportDialog::OnPaint(uint8_t* pixels, int width) {
    int height = Height();
    char text[600];
    auto label = [&](int id, const char* source, uint32_t colour) {
        RECT r = ControlRect(id);
        Plain(source, text, sizeof text);
        // Each draw moves rest past what fitted on the row. Rows are 12 pixels high and text
        // beyond the last whole row is left out; the main text, from y 6 to 54, gets four.
        const char* rest = text;
        for (int y = r.top; *rest && y + 12 <= r.bottom; y += 12) {
            RECT line{r.left, y, r.right, y + 12};
            OsWindowDrawText(this, m_fonts[0], colour, &line, OS_TEXT_WRAP, rest, &rest);
        }
    };
    auto button = [&](int id, const char* caption) {
        RECT r = ControlRect(id);
        OsPixelsFill(pixels, width, height, r, OS_WINDOW_FACE_COLOUR);
        OsPixelsEdge(pixels, width, height, r, WHITE, SHADOW);
        Plain(caption, text, sizeof text);
        OsWindowDrawText(this, m_fonts[0], BLACK, &r, OS_TEXT_CENTER | OS_TEXT_VCENTER, text,
                         nullptr);
    };

    label(ERR_ID_TEXT, ErrGetText(2), BLACK);
    label(ERR_ID_THANKS, ErrGetText(3), BLACK);
    if (m_state == ERR_DIALOG_SENT || m_state == ERR_DIALOG_FAILED) {
        // The outcome takes the check box's line, from the left edge: the
        // whole sentence fits there.
        RECT r = ControlRect(ERR_ID_INCLUDE_REPLY);
        // The check box shows only in the idle state, so its line is free by now.
        r.left = ControlRect(ERR_ID_TEXT).left;
        Plain(ErrGetText(m_state == ERR_DIALOG_SENT ? 6 : 7), text, sizeof text);
        OsWindowDrawText(this, m_fonts[0], BLACK, &r, OS_TEXT_VCENTER, text, nullptr);
    }
    if (ControlVisible(ERR_ID_SHOW_DETAILS))
        button(ERR_ID_SHOW_DETAILS, ErrGetText(9));
    if (ControlVisible(ERR_ID_SEND))
        button(ERR_ID_SEND, m_buttonText);
    if (ControlVisible(ERR_ID_DONT_SEND))
        button(ERR_ID_DONT_SEND, ErrGetText(1));
    if (ControlVisible(ERR_ID_INCLUDE_REPLY)) {
        RECT r = ControlRect(ERR_ID_INCLUDE_REPLY);
        RECT box{r.left, r.top + 1, r.left + 12, r.top + 13};
        OsPixelsFill(pixels, width, height, box, WHITE);
        OsPixelsEdge(pixels, width, height, box, SHADOW, BLACK);
        if (m_includeReply)
            OsPixelsFill(pixels, width, height,
                         {box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, BLACK);
        Plain(ErrGetText(5), text, sizeof text);
        RECT t{r.left + 18, r.top, r.right, r.bottom};
        OsWindowDrawText(this, m_fonts[0], BLACK, &t, OS_TEXT_VCENTER, text, nullptr);
    }
    label(ERR_ID_NOTES_LABEL, ErrGetText(4), BLACK);

    // The notes: white while they can be edited, line after line.
    RECT notes = ControlRect(ERR_ID_NOTES);
    bool editable = m_state == ERR_DIALOG_IDLE;
    OsPixelsFill(pixels, width, height, notes, editable ? WHITE : OS_WINDOW_FACE_COLOUR);
    OsPixelsEdge(pixels, width, height, notes, SHADOW, WHITE);
    const char* rest = m_notes;
    // Four rows fit, at y 148, 160, 172 and 184. Longer notes are kept in m_notes and sent, though
    // the rest is not drawn.
    for (int y = notes.top + 2; *rest && y + 12 <= notes.bottom - 2; y += 12) {
        RECT line{notes.left + 3, y, notes.right - 3, y + 12};
        OsWindowDrawText(this, m_fonts[0], editable ? BLACK : GREY_TEXT, &line, OS_TEXT_WRAP,
                         rest, &rest);
    }

    if (m_details && m_reportText) {
        RECT r = ControlRect(ERR_ID_DETAILS);
        OsPixelsFill(pixels, width, height, r, WHITE);
        OsPixelsEdge(pixels, width, height, r, SHADOW, WHITE);
        const char* line = m_reportText;
        // Scrolling past the last line stops at the terminator and leaves the box empty.
        for (int skip = m_scroll; skip > 0 && *line; --skip) {
            const char* lf = std::strchr(line, '\n');
            line = lf ? lf + 1 : line + std::strlen(line);
        }
        for (int y = r.top + 2; *line && y + 12 <= r.bottom - 2; y += 12) {
            RECT box{r.left + 3, y, r.right - 3, y + 12};
            OsWindowDrawText(this, m_fonts[1], BLACK, &box, 0, line, nullptr);
            const char* lf = std::strchr(line, '\n');
            line = lf ? lf + 1 : line + std::strlen(line);
        }
    }
}

// Returns 0 when no window could be made, so nothing was shown, and 1 once the dialog was up,
// whether the report was sent, failed or declined.
int ErrShowReportDialog(const char* programBaseName, const char* title, const char* file,
                        int line, unsigned capacity, char* reportText) {
    CErrReportDialog dialog(programBaseName, title, file, line, capacity, reportText);
    if (!dialog.Window())
        return 0;
    ShowCursor(1);
    while (!dialog.Ended() && OsWindowPumpMessages(true)) {
    }
    return 1;
}
