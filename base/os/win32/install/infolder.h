// The install-folder dialog: where the user picks the folder the program is
// installed into, before the updater installs it.
//
// A plain window drawn by the program itself: two labels, a one-line text
// field holding the folder, a folder tree and the OK (default) and Cancel
// buttons, laid out on the classic dialog grid of 313 x 178 units at 7/4
// pixel a unit. InstallFolderDialog (install.h) runs it modally; this
// header gives the window itself to tests, which drive it with the window
// system's injected input.
//
// The tree. Its roots are the user's home folder and the file system root
// "/". A folder's children are read the first time it is expanded: only
// directories (links to directories too), hidden (dot) folders skipped,
// sorted by name ignoring case. Names that do not survive the round trip to
// the program's 16-bit text, or whose full path would not fit 260
// characters, are skipped: the tree never shows a path it cannot hand on
// intact. A folder that turns out to have no subfolders, or cannot be read,
// loses its expand box. Selecting a folder puts "<folder>/<game name>" into
// the field; a folder whose joined path does not fit puts the initial path
// back.
//
// Input. Tab and Shift+Tab move the focus between the field, the tree and
// the two buttons. The field takes characters, Backspace, Delete, Left,
// Right, Home, End and Ctrl+V, and scrolls sideways to keep the caret in
// view. The tree takes Up, Down, Home, End, Page Up, Page Down, Right and
// "+" (expand, or step into an expanded folder), Left and "-" (collapse, or
// step out), clicks on a row (select) or its box (expand or collapse),
// double-clicks (expand or collapse), the wheel and its scroll bar. Enter
// confirms (Cancel when Cancel has the focus), Escape and the close box
// cancel. Confirming runs the folder check (InstallCheckFolder); the dialog
// stays open after a refusal, whose message the check shows.
//
// Everything runs on the thread that made the window; nothing locks.
#pragma once

#include "base/os/win32/exe/oswindow.h"

struct InstallFolderDialogState;

class CInstallFolderDialog : public COsWindow {
public:
    // initial: the folder proposed; shown in the field and put back by a
    // tree row that has no usable path.
    explicit CInstallFolderDialog(const char16_t* initial);
    ~CInstallFolderDialog() override;

    void OnIdle() override;
    void OnInput(const OsInputRecord* record) override;
    void OnPaint(uint8_t* pixels, int width) override;

    // 0 while open, 1 confirmed (Text is the checked folder), 2 cancelled.
    int Result() const;
    const char16_t* Text() const;  // the field's text
    unsigned Caret() const;        // the caret's index in the field

    // The tree's rows as shown (collapsed folders' children not counted),
    // top to bottom; for tests and for positions to click.
    unsigned RowCount() const;
    const char16_t* RowPath(unsigned row) const;
    unsigned RowDepth(unsigned row) const;
    bool RowHasBox(unsigned row) const;
    bool RowExpanded(unsigned row) const;
    int SelectedRow() const;  // -1 with no selection
    unsigned TopRow() const;  // the first row in view
    unsigned RowsInView() const;
    // Client rectangles {left, top, right, bottom}; empty for a row out of
    // view. Buttons: 1 OK, 2 Cancel.
    win::RECT RowLabelRect(unsigned row) const;
    win::RECT RowBoxRect(unsigned row) const;
    win::RECT ButtonRect(unsigned id) const;
    win::RECT FieldRect() const;
    win::RECT TreeRect() const;

private:
    static void SetText(void* dialog, int controlId, const char* text);
    InstallFolderDialogState* m_state;
};
