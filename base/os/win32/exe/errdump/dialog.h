// The crash-report dialog: a plain window that explains the failure, lets
// the user type notes, shows the whole report on request and sends it.
//
// Controls (ids as the report texts name them): 1000, 1001 and 1002 texts;
// 1006 "show details", which grows the window about its centre and shows
// the read-only report (1003); 1 send; 2 don't send; 1005 "include my
// address", which starts unchecked (the address is the user's; it goes
// only when asked for); 1004 the notes, at most 512 characters.
//
// States: idle (send offered) -> sending (button 1 counts the seconds left
// of ERR_MAIL_TIMEOUT_MS and cancels; button 2, the check box and the notes
// are gone) -> sent (the thanks text and an OK button that ends the dialog)
// or failed (the failure text; only closing the window ends it). A report
// is mailed only after the user pressed send, at most once. Ending the
// dialog, or destroying it, stops a mail still running.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/oswindow.h"

struct ErrMailJob;

enum ErrDialogState : uint32_t {
    ERR_DIALOG_IDLE,
    ERR_DIALOG_SENDING,
    ERR_DIALOG_SENT,
    ERR_DIALOG_FAILED,
    ERR_DIALOG_STATES,
};

enum : int {
    ERR_ID_SEND = 1,
    ERR_ID_DONT_SEND = 2,
    ERR_ID_TEXT = 1000,
    ERR_ID_THANKS = 1001,
    ERR_ID_NOTES_LABEL = 1002,
    ERR_ID_DETAILS = 1003,
    ERR_ID_NOTES = 1004,
    ERR_ID_INCLUDE_REPLY = 1005,
    ERR_ID_SHOW_DETAILS = 1006,
};

class CErrReportDialog : public COsWindow {
public:
    CErrReportDialog(const char* programBaseName, const char* title, const char* file, int line,
                     unsigned capacity, char* reportText);
    ~CErrReportDialog() override;

    void OnInput(const OsInputRecord* record) override;
    void OnPaint(uint8_t* pixels, int width) override;

    ErrDialogState State() const { return m_state; }
    bool Ended() const { return m_ended || !Window(); }
    // A control's rectangle in client pixels, and whether it shows now.
    static win::RECT ControlRect(int id);
    bool ControlVisible(int id) const;
    const char* ButtonText() const { return m_buttonText; }
    const char* Notes() const { return m_notes; }
    bool IncludeReply() const { return m_includeReply; }

private:
    void Click(int x, int y);
    void TypeNote(char16_t ch);  // 8 takes the last character back
    void Send();
    void Countdown();
    void End();

    const char* m_programBaseName;
    const char* m_title;
    const char* m_file;
    int m_line;
    unsigned m_capacity;
    char* m_reportText;
    ErrDialogState m_state = ERR_DIALOG_IDLE;
    bool m_ended = false;
    bool m_details = false;       // the report is shown
    bool m_includeReply = false;  // the check box
    bool m_notesFocus = true;
    unsigned m_attempts = 0;
    ErrMailJob* m_job = nullptr;
    uint32_t m_deadline = 0;      // tick count
    int m_secondsShown = -1;
    int m_scroll = 0;             // first report line shown
    char m_buttonText[64];
    char m_notes[1536];           // UTF-8
    unsigned m_noteChars = 0;
    unsigned m_fonts[2];          // text, report
};

// Shows the dialog modally; 0 when it could not be made, else 1.
int ErrShowReportDialog(const char* programBaseName, const char* title, const char* file,
                        int line, unsigned capacity, char* reportText);
