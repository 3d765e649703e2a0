/*
 * Lets the user choose an install folder in a hand-drawn modal dialog with a text field, a folder
 * tree and two buttons. InstallFolderDialog creates the window and pumps messages until a result
 * is set or the window is gone. Input changes the one shared InstallFolderDialogState and marks it
 * for redraw; OnIdle then asks for a repaint, and OnPaint draws from the state alone. The tree is
 * kept as nodes, read from disk when a folder is first expanded, plus a list of the rows now
 * shown, which has to be rebuilt whenever a folder opens or closes. Selecting a folder rewrites
 * the field, and OK submits the field, not the tree selection.
 */
#include "base/os/win32/install/infolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/os/win32/exe/clipboard.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/plainfont.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/array.h"
#include "base/rtl/str.h"

using namespace win;

namespace {

constexpr unsigned PATH_CHARS = 260;           // the field and every tree path, terminator included
constexpr unsigned FOLDER_CHILDREN_MAX = 10000;  // subfolders listed per folder; the rest are left out
constexpr int FONT_HEIGHT = 12;
constexpr int ROW_HEIGHT = 16;
constexpr int INDENT = 16;
constexpr int SCROLL_WIDTH = 16;
constexpr int WHEEL_ROWS = 3;  // rows a wheel notch scrolls

// Width of one character in pixels. Caret placement, mouse hits in the field and label widths all
// multiply by it, so they hold only for a font whose characters are equally wide.
int Advance() {
    return OsFontMake(FONT_HEIGHT, false, false).advance;
}

// Dialog units to pixels: the classic grid at 7/4 pixel a unit.
constexpr int Dlu(int units) {
    // Adding 2 before dividing by 4 rounds to the nearest pixel: 14 units are 24.5 pixels and
    // become 25.
    return (units * 7 + 2) / 4;
}
constexpr int DIALOG_WIDTH = Dlu(313), DIALOG_HEIGHT = Dlu(178);

// The size is converted apart from the position, so boxes of equal units get equal pixels wherever
// they stand: both buttons are 88 by 25.
constexpr RECT Box(int x, int y, int w, int h) {
    return RECT{Dlu(x), Dlu(y), Dlu(x) + Dlu(w), Dlu(y) + Dlu(h)};
}
constexpr RECT LABEL1 = Box(6, 6, 244, 8);
constexpr RECT FIELD = Box(6, 17, 244, 14);
constexpr RECT LABEL2 = Box(6, 36, 244, 8);
constexpr RECT TREE = Box(6, 47, 244, 127);
constexpr RECT BUTTON_OK = Box(257, 4, 50, 14);
constexpr RECT BUTTON_CANCEL = Box(257, 22, 50, 14);

constexpr uint32_t BLACK = 0x000000, WHITE = 0xFFFFFF, SHADOW = 0x808080, DARK = 0x404040;
constexpr uint32_t LIGHT = 0xE8E6E0, HIGHLIGHT = 0x0A246A, FOLDER = 0xE8C35A, FOLDER_EDGE = 0x9A7A20;

// The order is the Tab order, and FOCUS_COUNT is the modulus for stepping through it.
enum Focus : int { FOCUS_FIELD, FOCUS_TREE, FOCUS_OK, FOCUS_CANCEL, FOCUS_COUNT };

// Nodes refer to one another by index, because the array that holds them may move when it grows. A
// folder's children are adjacent and stand after it.
struct FolderNode {
    char16_t path[PATH_CHARS];  // full path
    // For "/home/bob" below "/home" this is 6, so the row shows "bob"; a root shows its whole
    // path.
    unsigned nameAt;            // where the shown name starts in path (0 for a root)
    int parent;                 // node index; -1 for a root
    unsigned first, count;      // children: a run of nodes, once read
    unsigned depth;
    bool read;                  // children read
    // Starts out true without a look at the disk, and is cleared when reading the folder finds no
    // subfolders.
    bool box;                   // shows an expand box: may have subfolders
    bool expanded;
};

// Right and bottom edges are outside, so two boxes that touch never both claim a point.
bool Inside(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Control texts carry '&' before their access key; the plain window has no
// access keys, so the marks go ("&&" stays one '&').
void StripMarks(char* out, const char* text, size_t bytes) {
    size_t n = 0;
    for (const char* p = text; *p && n + 1 < bytes; ++p) {
        // Skips the mark and takes the character after it, whatever that is: "&Next && go" becomes
        // "Next & go". A lone '&' at the end is dropped, and stepping on from there would leave
        // the string.
        if (*p == '&' && *++p == 0)
            break;
        out[n++] = *p;
    }
    out[n] = 0;
}

// Loads the caption inside the constructor's initialiser list, before the dialog has a body to do
// it in. The temporary dies once the base constructor returns, so its text can be used only until
// then.
struct Caption {
    Caption() { InstallGetStringWide(3, 256, text); }
    char16_t text[256];
};

}  // namespace

// Fields without an initialiser, such as caret, top, pressed and result, rely on being created
// with "new State{}"; without the braces they would hold garbage.
struct InstallFolderDialogState {
    // The installer texts of the labels and buttons, by control id (101,
    // 102, 1, 2), as InstallSetDialogTexts gives them.
    const char* label1 = "";
    const char* label2 = "";
    const char* ok = "";
    const char* cancel = "";
    char16_t initial[PATH_CHARS];
    char16_t text[PATH_CHARS];  // the field
    unsigned length;            // of text
    unsigned caret;
    unsigned firstChar;         // the field's first character in view
    // Nodes are only ever added at the end, so an index stays good for the life of the dialog;
    // collapsing a folder keeps its children here.
    CArray<FolderNode> nodes{64};
    // Derived from nodes and their expanded flags by RebuildRows, and stale after either changes
    // until that runs.
    CArray<unsigned> rows{64};  // nodes shown, top to bottom
    int selected = -1;          // node
    unsigned top;               // first row in view
    int focus = FOCUS_FIELD;
    int pressed;                // button held by the mouse (0: none)
    int armed;                  // button held by Space (0: none)
    bool dragThumb;
    int dragOffset;             // pointer to thumb top while dragging
    int lastClickNode = -1;     // for double-clicks on a row
    DWORD lastClickTime;
    // 0 while the dialog is open, 1 after an accepted OK, 2 after Cancel or Escape.
    int result;
    bool redraw = true;
    unsigned font;
};

namespace {

using State = InstallFolderDialogState;

// Whole rows only, inside a border of two pixels on each side: (222 - 4) / 16 gives 13.
unsigned RowsInView() {
    return unsigned((TREE.bottom - TREE.top - 4) / ROW_HEIGHT);
}

bool HasScrollBar(const State* s) {
    return s->rows.Count() > RowsInView();
}

// Gives -1 for a node that is not shown, such as one inside a collapsed folder.
int RowOfNode(const State* s, int node) {
    for (unsigned i = 0; i < s->rows.Count(); ++i) {
        if (int(s->rows[i]) == node)
            return int(i);
    }
    return -1;
}

// Adds the node, then its children in order if it is expanded, so a subtree follows its folder
// directly. Only rows grows here, so the reference into nodes stays valid.
void AddRows(State* s, unsigned node) {
    s->rows.Add(node);
    const FolderNode& n = s->nodes[node];
    if (!n.expanded)
        return;
    for (unsigned i = 0; i < n.count; ++i)
        AddRows(s, n.first + i);
}

void RebuildRows(State* s) {
    s->rows.Clear();
    // The roots were added before anything could be expanded, so they stand at the front and the
    // first node with a parent ends them.
    for (unsigned i = 0; i < s->nodes.Count() && s->nodes[i].parent < 0; ++i)
        AddRows(s, i);
    unsigned view = RowsInView();
    unsigned maxTop = s->rows.Count() > view ? s->rows.Count() - view : 0;
    // Collapsing can leave fewer rows than were scrolled past; the view then moves back so that it
    // does not end in empty space.
    if (s->top > maxTop)
        s->top = maxTop;
}

// Takes any target and clamps it, so callers may pass values below 0 or past the end. With 20 rows
// and 13 in view, the last possible top is 7.
void ScrollTo(State* s, int top) {
    unsigned view = RowsInView();
    int maxTop = s->rows.Count() > view ? int(s->rows.Count() - view) : 0;
    top = std::clamp(top, 0, maxTop);
    if (unsigned(top) != s->top) {
        s->top = unsigned(top);
        s->redraw = true;
    }
}

// Scrolls by the least amount: row 13 with the top at 0 and 13 rows in view moves the top to 1.
void EnsureRowVisible(State* s, int row) {
    if (row < 0)
        return;
    if (unsigned(row) < s->top)
        ScrollTo(s, row);
    else if (unsigned(row) >= s->top + RowsInView())
        ScrollTo(s, row - int(RowsInView()) + 1);
}

// The field keeps its caret in view: the characters are all one width.
void FieldKeepCaret(State* s, int advance) {
    // The 6 pixels are the 3-pixel margins left and right. The caret may stand just behind the
    // last character in view, so it scrolls only when more than room characters lie before it.
    int room = (FIELD.right - FIELD.left - 6) / advance;
    if (room < 1)
        room = 1;
    if (s->caret < s->firstChar)
        s->firstChar = s->caret;
    else if (int(s->caret - s->firstChar) > room)
        s->firstChar = s->caret - unsigned(room);
    if (s->firstChar > s->length)
        s->firstChar = s->length;
}

// Puts the caret at the end but shows the text from its start. When the text is too wide, OnPaint
// leaves the caret out until a key or click calls FieldKeepCaret.
void FieldSet(State* s, const char16_t* text) {
    StrCopy(s->text, text, PATH_CHARS);
    s->length = unsigned(StrLen(s->text));
    s->caret = s->length;
    s->firstChar = 0;
    s->redraw = true;
}

// Inserts at the caret and stops silently when the field holds 259 characters. Callers run
// FieldKeepCaret afterwards.
void FieldInsert(State* s, const char16_t* text, unsigned count) {
    for (unsigned i = 0; i < count && s->length + 1 < PATH_CHARS; ++i) {
        char16_t c = text[i];
        // Control characters arrive both as typed characters and in pasted text; a path field has
        // no use for tabs or line breaks.
        if (c < 0x20 || c == 0x7F)
            continue;
        // The extra 1 moves the terminator along, so the text stays terminated after each
        // character.
        std::memmove(s->text + s->caret + 1, s->text + s->caret,
                     (s->length - s->caret + 1) * sizeof(char16_t));
        s->text[s->caret++] = c;
        ++s->length;
    }
    s->redraw = true;
}

// Backspace passes the position before the caret, which then moves back; Delete passes the caret
// itself, which stays. At the end of the text nothing happens.
void FieldErase(State* s, unsigned at) {
    if (at >= s->length)
        return;
    // length - at counts the characters behind the erased one plus the terminator: erasing index 1
    // of "abc" moves 2, the 'c' and the 0.
    std::memmove(s->text + at, s->text + at + 1, (s->length - at) * sizeof(char16_t));
    --s->length;
    if (s->caret > at)
        --s->caret;
    s->redraw = true;
}

// The name survives the trip to 16-bit text and back unchanged, and the
// joined path fits; else the folder is left out of the tree.
bool JoinChild(const char16_t* parent, const char* name, char16_t* out, unsigned* nameAt) {
    char16_t wide[PATH_CHARS];
    StrFromUtf8(wide, name, PATH_CHARS);
    // Converting back shows whether anything was lost: a name that was cut off or is not valid
    // UTF-8 no longer matches, and a path built from it would name another folder.
    char back[PATH_CHARS * 4];
    StrToUtf8(back, wide, sizeof back);
    if (!wide[0] || std::strcmp(back, name) != 0)
        return false;
    size_t plen = StrLen(parent), nlen = StrLen(wide);
    // The root "/" already ends in a slash, and a second one would spoil the path.
    bool slash = plen && parent[plen - 1] != u'/';
    // The last 1 is the terminator: a parent of 250 characters, a slash and a name of 8 fill the
    // 260 exactly, while a name of 9 is refused.
    if (plen + slash + nlen + 1 > PATH_CHARS)
        return false;
    StrCopy(out, parent, PATH_CHARS);
    if (slash)
        out[plen++] = u'/';
    StrCopy(out + plen, wide, PATH_CHARS - plen);
    *nameAt = unsigned(plen);
    return true;
}

// The directory entry's type answers most cases without touching the folder itself. Links and
// entries of unknown type go through stat, which follows links, so a link to a folder counts and a
// broken one does not.
bool IsFolder(const char* parent, const dirent* e) {
    if (e->d_type == DT_DIR)
        return true;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
        return false;
    char full[PATH_CHARS * 8];
    std::snprintf(full, sizeof full, "%s/%s", parent, e->d_name);
    struct stat st;
    return stat(full, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the folder's subfolders into a run of new nodes, sorted by name.
// Nodes may move: the caller keeps indexes, not pointers.
void ExpandNode(State* s, unsigned index) {
    // Set before the folder is opened, so one that cannot be read is not tried again.
    s->nodes[index].read = true;
    char dirPath[PATH_CHARS * 4];
    StrToUtf8(dirPath, s->nodes[index].path, sizeof dirPath);
    unsigned first = s->nodes.Count();
    if (DIR* dir = opendir(dirPath)) {
        while (const dirent* e = readdir(dir)) {
            // The dot test drops "." and "..", which would repeat the tree without end, and hidden
            // folders with them.
            if (e->d_name[0] == '.' || !IsFolder(dirPath, e))
                continue;
            if (s->nodes.Count() - first >= FOLDER_CHILDREN_MAX)
                break;
            FolderNode child{};
            if (!JoinChild(s->nodes[index].path, e->d_name, child.path, &child.nameAt))
                continue;
            child.parent = int(index);
            child.depth = s->nodes[index].depth + 1;
            child.box = true;
            // The child is built in a local and joined to its parent's path before this line,
            // since Add may move the very node that path is in.
            s->nodes.Add(child);
        }
        closedir(dir);
    }
    // A reference is fine from here on: no more nodes are added.
    FolderNode& n = s->nodes[index];
    n.first = first;
    n.count = s->nodes.Count() - first;
    // An unreadable folder ends here too and loses its box like an empty one.
    if (!n.count) {
        n.box = false;
        return;
    }
    // The new run is the tail of the array, and no index points into it yet, so it can still be
    // reordered. Names that differ only in case are ordered by an exact comparison, which keeps
    // the order definite.
    std::sort(s->nodes.Ptr() + first, s->nodes.Term(), [](const FolderNode& a, const FolderNode& b) {
        int c = StrCmpI(a.path + a.nameAt, b.path + b.nameAt);
        return c ? c < 0 : StrCmp(a.path + a.nameAt, b.path + b.nameAt) < 0;
    });
}

void Select(State* s, int node) {
    // Selecting the same folder again must not overwrite what the user has typed into the field
    // since.
    if (node == s->selected)
        return;
    s->selected = node;
    s->redraw = true;
    // With no folder selected, the field keeps its text.
    if (node < 0)
        return;
    // The folder joined with the game name, or the initial path when that
    // does not fit.
    const char16_t* game = IInStrGetLocalizedGameName();
    const char16_t* path = s->nodes[unsigned(node)].path;
    size_t plen = StrLen(path), glen = StrLen(game);
    bool slash = plen && path[plen - 1] != u'/';
    // Counts folder, slash, game name and terminator, all of which must fit in 260 characters.
    if (plen + slash + glen + 1 > PATH_CHARS) {
        FieldSet(s, s->initial);
        return;
    }
    char16_t joined[PATH_CHARS];
    StrCopy(joined, path, PATH_CHARS);
    if (slash)
        joined[plen++] = u'/';
    StrCopy(joined + plen, game, PATH_CHARS - plen);
    FieldSet(s, joined);
}

// Opens or closes a folder and brings the rows up to date. It works with indexes throughout,
// because ExpandNode may move the nodes.
void SetExpanded(State* s, int node, bool expand) {
    if (node < 0)
        return;
    unsigned index = unsigned(node);
    if (expand) {
        if (!s->nodes[index].box || s->nodes[index].expanded)
            return;
        // The disk is read once per folder; opening it again shows the same children, even if the
        // disk has changed meanwhile.
        if (!s->nodes[index].read)
            ExpandNode(s, index);
        // A folder that turned out to have no subfolders stays collapsed, so an expanded one has
        // at least one child row.
        s->nodes[index].expanded = s->nodes[index].count != 0;
    } else {
        if (!s->nodes[index].expanded)
            return;
        s->nodes[index].expanded = false;
        // A selection inside the collapsed folder moves up to it.
        for (int p = s->selected; p >= 0; p = s->nodes[unsigned(p)].parent) {
            if (p == node && p != s->selected) {
                Select(s, node);
                break;
            }
        }
    }
    // Comes after the flag and the selection have changed, as the rows are built from the flag.
    RebuildRows(s);
    s->redraw = true;
}

// Maps a height in the tree to a row, or -1 on the border and below the last row.
int RowAt(const State* s, int y) {
    if (y < TREE.top + 2 || y >= TREE.bottom - 2)
        return -1;
    unsigned row = s->top + unsigned((y - TREE.top - 2) / ROW_HEIGHT);
    return row < s->rows.Count() ? int(row) : -1;
}

// A row out of view gets an empty rectangle; BoxRect and LabelRect test for that by comparing
// right with left.
RECT RowRect(const State* s, unsigned row) {
    if (row < s->top || row >= s->top + RowsInView() || row >= s->rows.Count())
        return RECT{};
    int right = TREE.right - 2 - (HasScrollBar(s) ? SCROLL_WIDTH : 0);
    int top = TREE.top + 2 + int(row - s->top) * ROW_HEIGHT;
    return RECT{TREE.left + 2, top, right, top + ROW_HEIGHT};
}

RECT BoxRect(const State* s, unsigned row) {
    RECT r = RowRect(s, row);
    if (r.right == r.left)
        return r;
    // Each level moves 16 pixels to the right, so a folder at depth 2 has its box 36 pixels from
    // the row's left edge.
    int x = r.left + 4 + int(s->nodes[s->rows[row]].depth) * INDENT;
    int y = r.top + (ROW_HEIGHT - 9) / 2;
    return RECT{x, y, x + 9, y + 9};
}

RECT LabelRect(const State* s, unsigned row, int advance) {
    RECT r = RowRect(s, row);
    if (r.right == r.left)
        return r;
    const FolderNode& n = s->nodes[s->rows[row]];
    // 13 is the 9-pixel box and the gap of 4 behind it; 18 is the 14-pixel folder picture and its
    // gap. OnPaint places the picture by the same measures, so they must change together.
    int x = r.left + 4 + int(n.depth) * INDENT + 13 + 18;
    int chars = int(StrLen(n.path + n.nameAt));
    return RECT{x - 2, r.top, std::min<int>(x + chars * advance + 2, r.right), r.bottom};
}

// Relies on siblings being adjacent: roots at the front of the array, children in their parent's
// run.
bool HasNextSibling(const State* s, unsigned node) {
    const FolderNode& n = s->nodes[node];
    if (n.parent < 0)
        return node + 1 < s->nodes.Count() && s->nodes[node + 1].parent < 0;
    const FolderNode& p = s->nodes[unsigned(n.parent)];
    return node + 1 < p.first + p.count;
}

// The scroll bar's parts: arrows and the thumb, within the track.
struct ScrollParts {
    RECT up, down, thumb;
};
// Works out the bar from the rows and top on each call, so painting and mouse hits agree. With 26
// rows and 13 in view, the 186-pixel track gets a 93-pixel thumb, and at top 13 the thumb touches
// the lower arrow.
ScrollParts ScrollBar(const State* s) {
    int x = TREE.right - 2 - SCROLL_WIDTH;
    ScrollParts p;
    p.up = RECT{x, TREE.top + 2, x + SCROLL_WIDTH, TREE.top + 2 + SCROLL_WIDTH};
    p.down = RECT{x, TREE.bottom - 2 - SCROLL_WIDTH, x + SCROLL_WIDTH, TREE.bottom - 2};
    int track = p.down.top - p.up.bottom;
    // At least 1, as the thumb size is divided by it.
    unsigned total = s->rows.Count() ? s->rows.Count() : 1;
    // A long list would shrink the thumb to nothing, so it keeps at least 8 pixels to grab.
    int thumb = std::max(8, int(int64_t(track) * RowsInView() / total));
    if (thumb > track)
        thumb = track;
    unsigned range = total > RowsInView() ? total - RowsInView() : 0;
    int at = range ? int(int64_t(track - thumb) * s->top / range) : 0;
    p.thumb = RECT{x, p.up.bottom + at, x + SCROLL_WIDTH, p.up.bottom + at + thumb};
    return p;
}

// Pixels -----------------------------------------------------------------

struct Canvas {
    uint8_t* pixels;
    int width, height;
    void Fill(const RECT& r, uint32_t rgb) const { OsPixelsFill(pixels, width, height, r, rgb); }
    void Plot(int x, int y, uint32_t rgb) const { Fill(RECT{x, y, x + 1, y + 1}, rgb); }
    // Light top and left edges, dark bottom and right ones.
    void Edge(const RECT& r, uint32_t light, uint32_t dark) const {
        OsPixelsEdge(pixels, width, height, r, light, dark);
    }
    void Frame(const RECT& r, uint32_t rgb) const { Edge(r, rgb, rgb); }
    // Every other pixel of a line one pixel wide or high, on the pixel grid
    // so that lines meet in step.
    void DottedLine(const RECT& r, uint32_t rgb) const {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                // Parity comes from the canvas position, not from the start of the line, so
                // separate lines continue one pattern where they cross.
                if (!((x + y) & 1))
                    Plot(x, y, rgb);
            }
        }
    }
    void Dotted(const RECT& r, uint32_t rgb) const {
        OsPixelsDotted(pixels, width, height, r, rgb);
    }
    // A sunken well: the field's and the tree's border.
    void Sunken(const RECT& r) const {
        Edge(r, SHADOW, WHITE);
        Edge(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, DARK, LIGHT);
    }
    void Raised(const RECT& r) const {
        Edge(r, WHITE, DARK);
        Edge(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, LIGHT, SHADOW);
    }
};

// Four lines of 1, 3, 5 and 7 pixels form the triangle; the down arrow stacks them from the
// bottom, with the tip lowest.
void DrawArrow(const Canvas& c, const RECT& r, bool up) {
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2 + (up ? -2 : -1);
    for (int i = 0; i < 4; ++i) {
        int y = up ? cy + i : cy + 3 - i;
        c.Fill(RECT{cx - i, y, cx + i + 1, y + 1}, BLACK);
    }
}

}  // namespace

// Callback for InstallSetDialogTexts, which hands the dialog back as an untyped pointer. It writes
// to m_state, so the state must exist before the call.
void CInstallFolderDialog::SetText(void* dialog, int controlId, const char* text) {
    auto* self = static_cast<CInstallFolderDialog*>(dialog);
    State* s = self->m_state;
    switch (controlId) {
        case 0: {
            char16_t caption[256];
            OsStrToWide(caption, text, 256);
            if (self->Window())
                win::SetWindowTextW(self->Window(), caption);
            break;
        }
        // Only the pointers are kept, not the texts, so the strings must outlive the dialog.
        case 101: s->label1 = text; break;
        case 102: s->label2 = text; break;
        case 1: s->ok = text; break;
        case 2: s->cancel = text; break;
        default: break;
    }
}

CInstallFolderDialog::CInstallFolderDialog(const char16_t* initial)
    : COsWindow(Caption().text, DIALOG_WIDTH, DIALOG_HEIGHT, true), m_state(new State{}) {
    ASSERT(initial);
    State* s = m_state;
    StrCopy(s->initial, initial, PATH_CHARS);
    // Caption, labels and buttons: the installer's texts in the user's
    // language.
    static const int ids[] = {0, 101, 102, 1, 2};
    // Paired with ids by position: control 101 gets text 1, and button 1 gets text 6.
    static const unsigned texts[] = {3, 1, 2, 6, 7};
    InstallSetDialogTexts(this, SetText, 5, ids, texts);
    // No folder is selected at first, so the field shows the caller's path until the user picks
    // one.
    FieldSet(s, initial);
    s->font = OsWindowAddFont(this, FONT_HEIGHT, false, false);

    // The roots: the user's home folder, then the whole file system.
    FolderNode root{};
    root.parent = -1;
    root.box = true;
    const char* home = std::getenv("HOME");
    struct stat st;
    // HOME becomes a root only if it is an absolute path to an existing folder. "/" is ruled out
    // because it is added below anyway and would appear twice.
    if (home && home[0] == '/' && std::strcmp(home, "/") != 0 && stat(home, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        char16_t wide[PATH_CHARS];
        StrFromUtf8(wide, home, PATH_CHARS);
        char back[PATH_CHARS * 4];
        StrToUtf8(back, wide, sizeof back);
        // As in JoinChild, a path that does not survive the conversion unchanged is left out.
        if (std::strcmp(back, home) == 0 && StrLen(wide) + 1 < PATH_CHARS) {
            StrCopy(root.path, wide, PATH_CHARS);
            s->nodes.Add(root);
        }
    }
    StrCopy(root.path, u"/", PATH_CHARS);
    // This root is added whatever HOME holds, so the tree has at least one row.
    s->nodes.Add(root);
    RebuildRows(s);
}

CInstallFolderDialog::~CInstallFolderDialog() {
    delete m_state;
}

int CInstallFolderDialog::Result() const {
    return m_state->result;
}
const char16_t* CInstallFolderDialog::Text() const {
    return m_state->text;
}
unsigned CInstallFolderDialog::Caret() const {
    return m_state->caret;
}
unsigned CInstallFolderDialog::RowCount() const {
    return m_state->rows.Count();
}
// The pointer leads into the node array, so it holds only until a folder is next expanded.
const char16_t* CInstallFolderDialog::RowPath(unsigned row) const {
    ASSERT(row < m_state->rows.Count());
    return m_state->nodes[m_state->rows[row]].path;
}
unsigned CInstallFolderDialog::RowDepth(unsigned row) const {
    ASSERT(row < m_state->rows.Count());
    return m_state->nodes[m_state->rows[row]].depth;
}
bool CInstallFolderDialog::RowHasBox(unsigned row) const {
    ASSERT(row < m_state->rows.Count());
    return m_state->nodes[m_state->rows[row]].box;
}
bool CInstallFolderDialog::RowExpanded(unsigned row) const {
    ASSERT(row < m_state->rows.Count());
    return m_state->nodes[m_state->rows[row]].expanded;
}
int CInstallFolderDialog::SelectedRow() const {
    return m_state->selected < 0 ? -1 : RowOfNode(m_state, m_state->selected);
}
unsigned CInstallFolderDialog::TopRow() const {
    return m_state->top;
}
// The leading "::" picks the free function; without it the method would call itself.
unsigned CInstallFolderDialog::RowsInView() const {
    return ::RowsInView();
}
RECT CInstallFolderDialog::RowLabelRect(unsigned row) const {
    return LabelRect(m_state, row, Advance());
}
RECT CInstallFolderDialog::RowBoxRect(unsigned row) const {
    return BoxRect(m_state, row);
}
RECT CInstallFolderDialog::ButtonRect(unsigned id) const {
    ASSERT(id == 1 || id == 2);
    return id == 1 ? BUTTON_OK : BUTTON_CANCEL;
}
RECT CInstallFolderDialog::FieldRect() const {
    return FIELD;
}
RECT CInstallFolderDialog::TreeRect() const {
    return TREE;
}

namespace {

using Dialog = CInstallFolderDialog;

// The result is set before the window goes, so OnInput ignores whatever still arrives during the
// teardown.
void End(Dialog* d, State* s, int result) {
    s->result = result;
    OsWindowDestroyWindow(d);
}

// OK: the folder check decides; its refusal leaves the dialog open. The
// dialog takes no input while the check's message is up.
void Confirm(Dialog* d, State* s) {
    // The check works on a copy that it may change, so the field keeps the user's text if the
    // folder is refused.
    char16_t path[PATH_CHARS];
    StrCopy(path, s->text, PATH_CHARS);
    HWND hwnd = d->Window();
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    SetWindowLongPtrW(hwnd, GWL_STYLE, style | LONG_PTR(WS_DISABLED));
    int ok = InstallCheckFolder(hwnd, PATH_CHARS, path);
    // The window may have been closed while the check was running; there is then nothing left to
    // enable or end.
    if (!IsWindow(hwnd))
        return;
    SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~LONG_PTR(WS_DISABLED));
    if (GetActiveWindow() != hwnd)
        SetActiveWindow(hwnd);
    s->redraw = true;
    if (!ok)
        return;
    // Stores the path as the check left it, since the caller reads it back through Text.
    FieldSet(s, path);
    End(d, s, 1);
}

void RunButton(Dialog* d, State* s, int id) {
    if (id == 1)
        Confirm(d, s);
    else if (id == 2)
        End(d, s, 2);
}

// Clamps the row, so the key handling can step past either end and simply stays on the first or
// last row.
void MoveSelection(State* s, int row) {
    if (!s->rows.Count())
        return;
    row = std::clamp(row, 0, int(s->rows.Count()) - 1);
    Select(s, int(s->rows[unsigned(row)]));
    EnsureRowVisible(s, row);
}

void TreeKey(State* s, uint32_t key) {
    // With nothing selected the row is -1, so Down lands on row 0 without a case of its own.
    int row = s->selected < 0 ? -1 : RowOfNode(s, s->selected);
    // One row less than the view, so a row of the old page stays in sight: 12 for a view of 13.
    int page = int(RowsInView()) - 1;
    switch (key) {
        case OS_KEY_UP:
            MoveSelection(s, row < 0 ? 0 : row - 1);
            break;
        case OS_KEY_DOWN:
            MoveSelection(s, row + 1);
            break;
        case OS_KEY_HOME:
            MoveSelection(s, 0);
            break;
        case OS_KEY_END:
            MoveSelection(s, int(s->rows.Count()) - 1);
            break;
        case OS_KEY_PAGEUP:
            MoveSelection(s, row < 0 ? 0 : row - page);
            break;
        case OS_KEY_PAGEDOWN:
            MoveSelection(s, row + page);
            break;
        // Right opens a closed folder and steps to the first child of an open one; the keypad plus
        // only opens. An expanded folder has children, so the next row is the first of them.
        case OS_KEY_RIGHT:
        case OS_KEY_PAD_ADD:
            if (row < 0) {
                MoveSelection(s, 0);
            } else if (!s->nodes[unsigned(s->selected)].expanded) {
                SetExpanded(s, s->selected, true);
            } else if (key == OS_KEY_RIGHT) {
                MoveSelection(s, row + 1);
            }
            break;
        // Left closes an open folder, and otherwise moves to the parent, which must have a row
        // because its child has one. The keypad minus only closes.
        case OS_KEY_LEFT:
        case OS_KEY_PAD_SUBTRACT:
            if (row < 0) {
                MoveSelection(s, 0);
            } else if (s->nodes[unsigned(s->selected)].expanded) {
                SetExpanded(s, s->selected, false);
            } else if (key == OS_KEY_LEFT && s->nodes[unsigned(s->selected)].parent >= 0) {
                int parent = s->nodes[unsigned(s->selected)].parent;
                MoveSelection(s, RowOfNode(s, parent));
            }
            break;
        default:
            break;
    }
}

void FieldKey(State* s, uint32_t key) {
    switch (key) {
        case OS_KEY_LEFT:
            if (s->caret)
                --s->caret;
            break;
        case OS_KEY_RIGHT:
            if (s->caret < s->length)
                ++s->caret;
            break;
        case OS_KEY_HOME:
            s->caret = 0;
            break;
        case OS_KEY_END:
            s->caret = s->length;
            break;
        case OS_KEY_BACKSPACE:
            if (s->caret)
                FieldErase(s, s->caret - 1);
            break;
        case OS_KEY_DELETE:
            FieldErase(s, s->caret);
            break;
        // Letter keys are taken to be numbered in sequence, so V is found by its distance from A.
        // Without Ctrl this changes nothing, as the letter itself comes in as a character record.
        case OS_KEY_A + ('V' - 'A'):
            if (OsInputGetAsyncModifiers(OS_KEY_CTRL)) {
                CArray<char16_t> clip;
                const char16_t* text = OsClipboardGetText(PATH_CHARS, &clip);
                FieldInsert(s, text, unsigned(StrLen(text)));
            }
            break;
        // Other keys leave caret and text alone and need no redraw.
        default:
            return;
    }
    FieldKeepCaret(s, Advance());
    s->redraw = true;
}

// The scroll bar is tried first, then the expand box, then the row itself.
void TreePress(State* s, int x, int y) {
    if (HasScrollBar(s) && x >= TREE.right - 2 - SCROLL_WIDTH && x < TREE.right - 2) {
        ScrollParts p = ScrollBar(s);
        if (Inside(p.up, x, y)) {
            ScrollTo(s, int(s->top) - 1);
        } else if (Inside(p.down, x, y)) {
            ScrollTo(s, int(s->top) + 1);
        } else if (Inside(p.thumb, x, y)) {
            s->dragThumb = true;
            // Remembers where the thumb was grabbed, so it does not jump under the pointer on the
            // first move.
            s->dragOffset = y - p.thumb.top;
        } else if (y < p.thumb.top && y >= p.up.bottom) {
            // Pressing the track above or below the thumb moves by a whole view.
            ScrollTo(s, int(s->top) - int(RowsInView()));
        } else if (y >= p.thumb.bottom && y < p.down.top) {
            ScrollTo(s, int(s->top) + int(RowsInView()));
        }
        return;
    }
    int row = RowAt(s, y);
    if (row < 0)
        return;
    int node = int(s->rows[unsigned(row)]);
    RECT box = BoxRect(s, unsigned(row));
    // The box reacts 2 pixels beyond its sides and over the row's full height, which makes the
    // small target easier to hit.
    if (s->nodes[unsigned(node)].box && x >= box.left - 2 && x < box.right + 2) {
        SetExpanded(s, node, !s->nodes[unsigned(node)].expanded);
        // Forgets the last click, so that a press on the box is not taken for half of a
        // double-click.
        s->lastClickNode = -1;
        return;
    }
    DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps around to 0.
    bool twice = node == s->lastClickNode && now - s->lastClickTime <= GetDoubleClickTime();
    Select(s, node);
    EnsureRowVisible(s, row);
    if (twice) {
        SetExpanded(s, node, !s->nodes[unsigned(node)].expanded);
        // A third quick click starts a new pair instead of toggling the folder again.
        s->lastClickNode = -1;
    } else {
        s->lastClickNode = node;
        s->lastClickTime = now;
    }
}

void DragThumb(State* s, int y) {
    ScrollParts p = ScrollBar(s);
    int track = p.down.top - p.up.bottom, thumb = p.thumb.bottom - p.thumb.top;
    unsigned view = RowsInView();
    // No travel means no position to work out, and the division below would be by zero.
    if (track <= thumb || s->rows.Count() <= view)
        return;
    int range = int(s->rows.Count() - view);
    int at = y - s->dragOffset - p.up.bottom;
    // Reverses the sum in ScrollBar and rounds to the nearest row. With 26 rows, 93 pixels of
    // travel and a range of 13, a thumb at 50 gives (650 + 46) / 93 = 7.
    ScrollTo(s, (at * range + (track - thumb) / 2) / (track - thumb));
}

int ButtonAt(int x, int y) {
    return Inside(BUTTON_OK, x, y) ? 1 : Inside(BUTTON_CANCEL, x, y) ? 2 : 0;
}

}  // namespace

// Painting waits until idle, so several input records in a row cost one redraw.
void CInstallFolderDialog::OnIdle() {
    if (!m_state->redraw || !Window())
        return;
    m_state->redraw = false;
    OsWindowRedraw(this);
}

void CInstallFolderDialog::OnInput(const OsInputRecord* record) {
    State* s = m_state;
    // Once a button has decided, later records must not change the field or run another button.
    if (s->result)
        return;
    switch (record->code) {
        case OS_INPUT_KEY_DOWN: {
            uint32_t key = record->value;
            if (key == OS_KEY_ESCAPE) {
                End(this, s, 2);
            } else if (key == OS_KEY_ENTER || key == OS_KEY_PAD_ENTER) {
                // Enter means OK from anywhere but the Cancel button.
                RunButton(this, s, s->focus == FOCUS_CANCEL ? 2 : 1);
            } else if (key == OS_KEY_TAB) {
                // Going back one is adding 3 modulo 4, which avoids a negative remainder.
                int step = OsInputIsShiftDown(OS_KEY_SHIFT) ? FOCUS_COUNT - 1 : 1;
                s->focus = (s->focus + step) % FOCUS_COUNT;
                s->redraw = true;
            } else if (key == OS_KEY_SPACE && (s->focus == FOCUS_OK || s->focus == FOCUS_CANCEL)) {
                // Space only holds the button down; it runs on release, so losing the focus in
                // between calls it off.
                s->armed = s->focus == FOCUS_OK ? 1 : 2;
                s->redraw = true;
            } else if (s->focus == FOCUS_FIELD) {
                FieldKey(s, key);
            } else if (s->focus == FOCUS_TREE) {
                TreeKey(s, key);
            }
            break;
        }
        case OS_INPUT_KEY_UP:
            if (record->value == OS_KEY_SPACE && s->armed) {
                // The held state is cleared before the button runs, since Confirm may show a
                // message and the button must not stay armed meanwhile.
                int id = s->armed;
                s->armed = 0;
                s->redraw = true;
                RunButton(this, s, id);
            }
            break;
        case OS_INPUT_CHAR: {
            char16_t c = char16_t(record->value);
            if (s->focus == FOCUS_FIELD) {
                FieldInsert(s, &c, 1);
                FieldKeepCaret(s, Advance());
            } else if (s->focus == FOCUS_TREE && (c == u'+' || c == u'-')) {
                // If a keypad plus or minus also arrives as a character, SetExpanded finds the
                // folder already in that state and returns.
                SetExpanded(s, s->selected, c == u'+');
            }
            break;
        }
        case OS_INPUT_BUTTON_DOWN: {
            if (record->value != 0)
                break;
            int x = record->x, y = record->y;
            if (int id = ButtonAt(x, y)) {
                s->pressed = id;
                s->focus = id == 1 ? FOCUS_OK : FOCUS_CANCEL;
            } else if (Inside(FIELD, x, y)) {
                s->focus = FOCUS_FIELD;
                // Half a character is added so that the caret goes to the nearest gap. With
                // 7-pixel characters, a click 10 pixels into the text gives 13 / 7 = 1, and one at
                // 11 gives 14 / 7 = 2.
                int at = s->firstChar + (x - FIELD.left - 3 + Advance() / 2) / Advance();
                s->caret = unsigned(std::clamp(at, 0, int(s->length)));
                FieldKeepCaret(s, Advance());
            } else if (Inside(TREE, x, y)) {
                s->focus = FOCUS_TREE;
                TreePress(s, x, y);
            }
            s->redraw = true;
            break;
        }
        case OS_INPUT_MOUSE_MOVE:
            if (s->dragThumb)
                DragThumb(s, record->y);
            break;
        case OS_INPUT_BUTTON_UP: {
            if (record->value != 0)
                break;
            // The release ends a drag where it happens, so a last move
            // that was merged away still counts. (A capture-lost notice
            // comes before every release: the held state stays until here.)
            if (s->dragThumb)
                DragThumb(s, record->y);
            s->dragThumb = false;
            // Taken and cleared before RunButton, as for Space. The button runs only if the
            // pointer is still over the one that was pressed, so moving off it cancels.
            int id = s->pressed;
            s->pressed = 0;
            s->redraw = true;
            if (id && ButtonAt(record->x, record->y) == id)
                RunButton(this, s, id);
            break;
        }
        case OS_INPUT_FOCUS_LOST:
            // The release may go to another window, so nothing may stay held.
            s->pressed = s->armed = 0;
            s->dragThumb = false;
            s->redraw = true;
            break;
        case OS_INPUT_WHEEL:
            // A notch is 120 and scrolls 3 rows: a value of -240 moves the top down by 6. The cast
            // restores the sign of the unsigned field, and less than a full notch does nothing.
            ScrollTo(s, int(s->top) - int32_t(record->value) / 120 * WHEEL_ROWS);
            break;
        default:
            break;
    }
}

void CInstallFolderDialog::OnPaint(uint8_t* pixels, int width) {
    State* s = m_state;
    Canvas c{pixels, width, Height()};
    const int adv = Advance();
    char text[PATH_CHARS * 4];

    StripMarks(text, s->label1, sizeof text);
    OsWindowDrawText(this, s->font, BLACK, &LABEL1, OS_TEXT_VCENTER, text, nullptr);
    StripMarks(text, s->label2, sizeof text);
    OsWindowDrawText(this, s->font, BLACK, &LABEL2, OS_TEXT_VCENTER, text, nullptr);

    // The field: the text from its first character in view, and the caret
    // while it has the focus.
    c.Fill(FIELD, WHITE);
    c.Sunken(FIELD);
    RECT inner{FIELD.left + 3, FIELD.top + 2, FIELD.right - 3, FIELD.bottom - 2};
    StrToUtf8(text, s->text + s->firstChar, sizeof text);
    OsWindowDrawText(this, s->font, BLACK, &inner, OS_TEXT_VCENTER, text, nullptr);
    if (s->focus == FOCUS_FIELD) {
        int x = inner.left + int(s->caret - s->firstChar) * adv;
        // The caret can lie beyond the right edge after FieldSet; it is then left out instead of
        // being drawn over the border.
        if (x < inner.right)
            c.Fill(RECT{x, inner.top + 2, x + 1, inner.bottom - 2}, BLACK);
    }

    // The tree.
    c.Fill(TREE, WHITE);
    c.Sunken(TREE);
    for (unsigned row = s->top; row < s->rows.Count() && row < s->top + RowsInView(); ++row) {
        const unsigned node = s->rows[row];
        const FolderNode& n = s->nodes[node];
        RECT box = BoxRect(s, row);
        RECT line = RowRect(s, row);
        int mid = (box.top + box.bottom) / 2, cx = (box.left + box.right) / 2;
        // The lines: down from the row above (every row but the very first),
        // on to the next sibling, across to the folder; and the lines of
        // ancestors that have siblings still to come.
        c.DottedLine(RECT{cx, node ? line.top : mid, cx + 1,
                          HasNextSibling(s, node) ? line.bottom : mid + 1}, SHADOW);
        c.DottedLine(RECT{cx, mid, box.right + 3, mid + 1}, SHADOW);
        for (int a = n.parent; a >= 0; a = s->nodes[unsigned(a)].parent) {
            if (!HasNextSibling(s, unsigned(a)))
                continue;
            // An ancestor's line runs in its own box column, 16 pixels to the left for each level
            // between.
            int ax = cx - int(n.depth - s->nodes[unsigned(a)].depth) * INDENT;
            c.DottedLine(RECT{ax, line.top, ax + 1, line.bottom}, SHADOW);
        }
        if (n.box) {
            // The box is filled after the lines are drawn, so they seem to end at its edge.
            c.Fill(box, WHITE);
            c.Frame(box, SHADOW);
            c.Fill(RECT{box.left + 2, mid, box.right - 2, mid + 1}, BLACK);
            // The bar across is a minus sign; the upright one turns it into a plus for a closed
            // folder.
            if (!n.expanded)
                c.Fill(RECT{box.left + 4, box.top + 2, box.left + 5, box.bottom - 2}, BLACK);
        }
        // A small folder picture between the box and the name.
        int fx = box.right + 4, fy = mid - 5;
        c.Fill(RECT{fx, fy, fx + 6, fy + 2}, FOLDER_EDGE);
        c.Fill(RECT{fx, fy + 2, fx + 14, fy + 11}, FOLDER);
        c.Frame(RECT{fx, fy + 2, fx + 14, fy + 11}, FOLDER_EDGE);

        RECT label = LabelRect(s, row, adv);
        bool selected = int(s->rows[row]) == s->selected;
        uint32_t ink = BLACK;
        if (selected) {
            bool focused = s->focus == FOCUS_TREE;
            // The selection stays visible without the focus, but in the window's face colour.
            c.Fill(label, focused ? HIGHLIGHT : OS_WINDOW_FACE_COLOUR);
            ink = focused ? WHITE : BLACK;
            if (focused)
                c.Dotted(label, 0xFFFF80);
        }
        // Undoes the 2 pixels LabelRect adds on the left, so the highlight has a margin and the
        // text stays in place.
        RECT textRect{label.left + 2, label.top, label.right, label.bottom};
        StrToUtf8(text, n.path + n.nameAt, sizeof text);
        OsWindowDrawText(this, s->font, ink, &textRect, OS_TEXT_VCENTER, text, nullptr);
    }
    if (HasScrollBar(s)) {
        ScrollParts p = ScrollBar(s);
        c.Fill(RECT{p.up.left, p.up.top, p.down.right, p.down.bottom}, LIGHT);
        c.Fill(p.up, OS_WINDOW_FACE_COLOUR);
        c.Raised(p.up);
        DrawArrow(c, p.up, true);
        c.Fill(p.down, OS_WINDOW_FACE_COLOUR);
        c.Raised(p.down);
        DrawArrow(c, p.down, false);
        c.Fill(p.thumb, OS_WINDOW_FACE_COLOUR);
        c.Raised(p.thumb);
    }

    // The buttons: OK is the default (its black outline), the focused one
    // has a dotted frame, a held one is sunken.
    for (int id = 1; id <= 2; ++id) {
        RECT r = id == 1 ? BUTTON_OK : BUTTON_CANCEL;
        bool focused = s->focus == (id == 1 ? FOCUS_OK : FOCUS_CANCEL);
        bool held = s->pressed == id || s->armed == id;
        // The outline shows which button Enter would run, so this has to match the Enter case in
        // OnInput.
        bool outlined = id == 1 ? s->focus != FOCUS_CANCEL : focused;
        c.Fill(r, OS_WINDOW_FACE_COLOUR);
        RECT face = r;
        if (outlined) {
            c.Frame(r, BLACK);
            // The face shrinks by the outline's pixel, so the raised edge does not paint over it.
            face = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        }
        if (held)
            c.Frame(face, SHADOW);
        else
            c.Raised(face);
        StripMarks(text, id == 1 ? s->ok : s->cancel, sizeof text);
        RECT label = face;
        // Text moves with the face, which makes the button look pressed.
        if (held)
            label.left += 2, label.top += 2;
        OsWindowDrawText(this, s->font, BLACK, &label, OS_TEXT_CENTER | OS_TEXT_VCENTER, text,
                         nullptr);
        if (focused)
            c.Dotted(RECT{face.left + 3, face.top + 3, face.right - 3, face.bottom - 3}, BLACK);
    }
}

// Shows the dialog and waits for it. path gives the first text and receives the chosen folder, cut
// to chars; after anything but an accepted OK it is unchanged and the result is 0.
int InstallFolderDialog(unsigned chars, char16_t* path) {
    ASSERT(chars && path);
    // The window under the dialog takes no clicks until it is closed.
    HWND owner = OsGetCurrentPlainWindow();
    LONG_PTR ownerStyle = owner ? GetWindowLongPtrW(owner, GWL_STYLE) : 0;
    if (owner)
        SetWindowLongPtrW(owner, GWL_STYLE, ownerStyle | LONG_PTR(WS_DISABLED));
    int result;
    {
        CInstallFolderDialog dialog(path);
        ASSERT_TEXT(dialog.Window(), "result != -1");
        // A window closed by other means leaves the result at 0, so the window is tested too; the
        // loop also ends when the pump reports false.
        while (!dialog.Result() && dialog.Window() && OsWindowPumpMessages(true)) {
        }
        result = dialog.Result();
        // Copied inside the block, because Text points into the state that the dialog's destructor
        // deletes.
        if (result == 1)
            StrCopy(path, dialog.Text(), chars);
    }
    // The owner may have been closed while the dialog was up.
    if (owner && IsWindow(owner)) {
        // An owner that was disabled before the call stays so. Its style is read afresh, so other
        // changes made meanwhile are kept.
        if (!(ownerStyle & LONG_PTR(WS_DISABLED)))
            SetWindowLongPtrW(owner, GWL_STYLE,
                              GetWindowLongPtrW(owner, GWL_STYLE) & ~LONG_PTR(WS_DISABLED));
        SetActiveWindow(owner);
    }
    return result == 1;
}
