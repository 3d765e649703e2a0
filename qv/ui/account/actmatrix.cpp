/*
 * Draws a prompt that asks for characters read off a printed card and collects the answer by
 * mouse. The card frame builds a grid and a keypad as children and hands the grid its own creation
 * parameter, the three challenged cells. A click on a key travels from the button to the keypad,
 * which turns it into a digit or a clear for the card. The card rewrites its read-only answer box
 * and enables or disables Submit to match. Submit and Cancel leave as notifications to the card's
 * parent. The cells share one art material, counted by the cells alive.
 */
#include "qv/ui/account/actmatrix.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlframelist.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/ui/account/actdialogs.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictledit.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/uiart.h"
#include "qv/ui/account/uilogin.h"

namespace actmatrix {

// Messages and notifications carry a void pointer, so small integers such as a label character or
// a digit travel inside the pointer itself. Value is the inverse at the receiving end; such a
// pointer must never be dereferenced.
void* AsData(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

uintptr_t Value(const void* data) {
    return reinterpret_cast<uintptr_t>(data);
}

// ---- cells ------------------------------------------------------------------------------

constexpr uint32_t TYPES = 3;
constexpr uint32_t CELL_STYLES = FRAME_STYLE_PARENT_LAYOUT;
constexpr uint32_t CELL_TEXT_STYLES =
    uint32_t(FRAME_STYLE_FILL_PARENT) | CTLTEXT_STYLE_HCENTER | CTLTEXT_STYLE_VCENTER;  // 0x24080
// Indexed by cell type, so a new type needs an entry here and a higher TYPES. Entry 0 only keeps
// the indexes aligned, because plain cells skip the colour layer.
constexpr uint32_t CELL_COLORS[TYPES] = {0, 0x7F0000FF, 0x7F00FF00};
constexpr uint32_t COLOR_LAYER = 0, ART_LAYER = 1;
constexpr unsigned CELL_ART_TEXTURE_FLAGS = 0, CELL_ART_LAYER_FLAGS = 0x12;

// The cell art every cell shares: made with the first cell, released with
// the last.
HGrMaterial s_cellArt;
// Live cells, raised in OnCreate and lowered in OnDestroy. The two must stay paired: a missed
// decrement keeps the art open, and an extra one closes it while cells still draw with it. Neither
// static is locked.
uint32_t s_cells;

// One square of the grid, header or card cell alike. It starts plain and changes only through
// Mark, which ActMatrixCellProc calls for the two cell messages.
class CCell : public CUiCtlInstance {
public:
    uint32_t m_type = ACT_MATRIX_CELL_PLAIN;

    void OnCreate(const FrameMsgCreate*) override {
        // Only the step from 0 to 1 loads the art. If that load gives null, later cells do not
        // retry it; they draw without art until the count has fallen back to zero.
        if (s_cells++ == 0)
            s_cellArt = UiArtMaterial(MATRIX_CELL_ART_FILE_ID, CELL_ART_TEXTURE_FLAGS, CELL_ART_LAYER_FLAGS);
        FrameCreate(m_frameId, CELL_TEXT_STYLES, ACT_MATRIX_CELL_CHILD_TEXT, CtlTextProc, nullptr, u"Label");
    }
    void OnDestroy() override {
        // Clearing the pointer after the close lets the next first cell start afresh and keeps the
        // closed handle from being used again.
        if (--s_cells == 0 && s_cellArt) {
            HandleClose(s_cellArt);
            s_cellArt = nullptr;
        }
    }
    void OnDrawLayers(const FrameMsgRebuild* msg) override {
        ASSERT_TEXT(m_type < TYPES, "m_type < TYPES");
        // msg->layers has one bit per layer, and only the layers asked for are filled. The colour
        // is on layer 0 and the art on layer 1, so a marked cell shows its colour beneath the art.
        if ((msg->layers & (1u << COLOR_LAYER)) && m_type != ACT_MATRIX_CELL_PLAIN) {
            if (HGrMaterial color = GrMaterialCreateSolidColor(CELL_COLORS[m_type])) {
                FrameContentAddMaterial(m_frameId, &msg->clientRect, color, {0, 0}, {1, 1}, COLOR_LAYER, nullptr);
                // This handle belongs to the current rebuild and is closed at once, whereas
                // s_cellArt stays open because the other cells use it too.
                HandleClose(color);
            }
        }
        if ((msg->layers & (1u << ART_LAYER)) && s_cellArt)
            FrameContentAddMaterial(m_frameId, &msg->clientRect, s_cellArt, {0, 0}, {1, 1}, ART_LAYER, nullptr);
    }
    // A second mark replaces both type and label. The type must be set before the redraw, since
    // OnDrawLayers picks the colour from it.
    void Mark(uint32_t type, char16_t label) {
        m_type = type;
        const char16_t text[2] = {label, 0};
        CtlTextSetText(FrameGetChild(m_frameId, ACT_MATRIX_CELL_CHILD_TEXT), text);
        FrameInvalidate(m_frameId);
    }
};

// ---- the grid ---------------------------------------------------------------------------

constexpr uint32_t GRID_ITEMS = MATRIX_ROW_COUNT * MATRIX_COLUMN_COUNT;
constexpr uint32_t GRID_CELL_ROWS = 9;

// Row r, column c at (c w, H - (r + 1) h), one tenth of the list each way.
void PlaceCells(const CArray<uint32_t>& items, const FrameMsgRectChanged* msg) {
    const float w = msg->clientWidth / MATRIX_COLUMN_COUNT, h = msg->clientHeight / MATRIX_ROW_COUNT;
    for (uint32_t i = 0; i < items.Count(); ++i) {
        // The position comes from the item's code, not its index in the array, so the order of
        // items does not matter. In a 250 by 200 list, code 23 is row 2, column 3: x = 3 * 25 =
        // 75, y = 200 - 3 * 20 = 140.
        const uint32_t code = FrameGetCode(items[i]);
        const uint32_t r = code / MATRIX_COLUMN_COUNT, c = code % MATRIX_COLUMN_COUNT;
        FrameSetPosition(items[i], {c * w, msg->clientHeight - (r + 1) * h}, {w, h});
    }
}

// Adds all 100 items first, then marks them by code, since a mark needs an existing frame. Item 0,
// the corner, gets no label. A null cells pointer gives a card with headers and no challenge.
void BuildGrid(uint32_t grid, const uint32_t* cells) {
    const uint32_t list =
        FrameCreate(grid, FRAME_STYLE_FILL_PARENT, ACT_MATRIX_GRID_CHILD_LIST, CtlFrameListProc, nullptr, u"Cells");
    if (!list)
        return;
    // The cast drops the function's type, so the compiler cannot check PlaceCells against the way
    // the list calls it; its parameters must be changed with care.
    FrameSendMsg(list, 82, reinterpret_cast<void*>(&PlaceCells), nullptr);
    for (uint32_t code = 0; code < GRID_ITEMS; ++code) {
        ASSERT_TEXT(code / MATRIX_COLUMN_COUNT < MATRIX_ROW_COUNT, "row < MATRIX_ROW_COUNT");
        CtlFrameListAddItem(list, CELL_STYLES, code, ActMatrixCellProc, nullptr);
    }
    for (uint32_t row = 1; row < MATRIX_ROW_COUNT; ++row)
        FrameSendMsg(CtlFrameListGetItemFrameId(list, row * MATRIX_COLUMN_COUNT), ACT_MATRIX_CELL_MSG_HEADER,
                     AsData(u'0' + row), nullptr);
    for (uint32_t column = 1; column < MATRIX_COLUMN_COUNT; ++column) {
        ASSERT_TEXT(column < MATRIX_COLUMN_COUNT, "column < MATRIX_COLUMN_COUNT");
        FrameSendMsg(CtlFrameListGetItemFrameId(list, column), ACT_MATRIX_CELL_MSG_HEADER,
                     AsData(u'A' + column - 1), nullptr);
    }
    if (!cells)
        return;
    // The label is the place in the challenge, so the order of cells matters: {0, 40, 80} marks
    // items 11, 55 and 99 as 1, 2 and 3. If a cell came twice, the later label would replace the
    // earlier one. Header items cannot be hit, because ActMatrixCellItem gives row and column 1 or
    // more.
    for (uint32_t k = 0; k < MATRIX_CHALLENGE_CELLS; ++k) {
        ASSERT_TEXT(cells[k] / GRID_CELL_ROWS < GRID_CELL_ROWS, "cell / 9 < 9");
        FrameSendMsg(CtlFrameListGetItemFrameId(list, ActMatrixCellItem(cells[k])), ACT_MATRIX_CELL_MSG_CHALLENGE,
                     AsData(u'1' + k), nullptr);
    }
}

// ---- the keypad -------------------------------------------------------------------------

constexpr uint32_t KEY_STYLES = CTLBTN_STYLE_NO_ELEMENT;  // 0x20000
// The step from key to key is KEY_GAP plus half the font height. As KEY_GAP equals KEY_SIZE, the
// visible space between two keys is that half font height.
constexpr float KEY_SIZE = 32, KEY_GAP = 32;
constexpr uint32_t TEXT_CLEAR = 61655, TEXT_LINE = 8;

// A value from 0 to bound - 1, every one equally likely: the system's bytes,
// redrawn past the largest multiple of bound. Without them (never on a
// working system) the draw falls back on the runtime's generator.
uint32_t UniformBelow(uint32_t bound) {
    // A plain remainder would favour small results, as 2^32 is not a multiple of every bound. For
    // bound 10 the limit is 4294967290, so the six highest values are drawn again and each
    // remainder has the same number of sources. bound must not be 0; the shuffle passes 2 to 10.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        uint32_t value = 0;
        const ssize_t n = getrandom(&value, sizeof value, 0);
        // Only a full four-byte read counts. A call interrupted by a signal is repeated; any other
        // outcome is logged and takes the fallback.
        if (n == ssize_t(sizeof value)) {
            if (value < limit)
                return value % bound;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        LogMsg(1, "Matrix keypad: the system gives no random bytes (%d)", errno);
        return uint32_t(RandomInt(0, int(bound) - 1));
    }
}

float HalfFont(uint32_t frame) {
    return FrameGetFontHeight(frame) / 2;
}

// Shuffles afresh at each call, so any change of the keypad's rectangle moves the digits, while
// clicks leave them in place. The order lives only in this call; nothing else needs it, because a
// key is known by its child code.
void PlaceKeys(uint32_t keypad, const FrameMsgRectChanged* msg) {
    uint8_t order[MATRIX_KEYPAD_DIGITS];
    ActMatrixKeypadShuffle(order);
    const float d = HalfFont(keypad) + KEY_GAP, height = msg->clientHeight;
    for (uint32_t digit = 0; digit < MATRIX_KEYPAD_DIGITS; ++digit) {
        // Places run left to right and top down, three to a row. With d = 40 and height 160, place
        // 7 is column 1, row 2, at (40, 40); place 9 stands alone in the fourth row at (0, 0).
        const uint32_t e = order[digit];
        if (uint32_t key = FrameGetChild(keypad, digit))
            FrameSetPosition(key, {d * float(e % 3), height - d * float(e / 3 + 1)}, {KEY_SIZE, KEY_SIZE});
    }
    // Clear does not take part in the shuffle. It fills columns 1 and 2 of the fourth row, beside
    // place 9: with d = 40 it runs from x = 40 to 112, the right edge of the third column.
    if (uint32_t clear = FrameGetChild(keypad, ACT_MATRIX_KEYPAD_CHILD_CLEAR))
        FrameSetPosition(clear, {d, height - 4 * d}, {KEY_SIZE + d, KEY_SIZE});
}

void BuildKeypad(uint32_t keypad) {
    // The child code is the digit itself. ActMatrixKeypadProc sends that code on as the value, so
    // label and code must stay equal.
    for (uint32_t digit = 0; digit < MATRIX_KEYPAD_DIGITS; ++digit) {
        const char16_t label[2] = {char16_t(u'0' + digit), 0};
        FrameCreate(keypad, KEY_STYLES | FRAME_STYLE_PARENT_LAYOUT, digit, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCoded(TEXT_LINE, {{TEXT_PARAM_STR1, label}})), u"Digit");
    }
    FrameCreate(keypad, KEY_STYLES | FRAME_STYLE_PARENT_LAYOUT, ACT_MATRIX_KEYPAD_CHILD_CLEAR, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(TEXT_CLEAR)), u"Clear");
}

// ---- the prompt -------------------------------------------------------------------------

constexpr uint32_t TEXT_TITLE = 58760, TEXT_CANCEL = 24, TEXT_SUBMIT = 31, TEXT_INSTRUCTION = 58761;
constexpr uint32_t LAID_OUT = FRAME_STYLE_PARENT_LAYOUT;  // 0x100
constexpr uint32_t BUTTON_STYLES = LAID_OUT | CTLBTN_STYLE_NO_ELEMENT;  // 0x20100
constexpr uint32_t ANSWER_STYLES = LAID_OUT | CTL_EDIT_STYLE_PASSWORD;  // 0x1000100
constexpr uint32_t PANEL_STYLES = LAID_OUT | FRAME_STYLE_PARENT_SIZE;  // 0x300
constexpr int32_t TITLE_TEXT_STYLE = 7;
constexpr float GRID_SIDE = 256, BUTTON_WIDTH = 120, ROW_HEIGHT = 32;
// The longest answer, 31 digits, leaving one place in the buffer for the terminator.
constexpr size_t ANSWER_MAX = MATRIX_ANSWER_CHARS - 1;

// Holds no copy of the answer: the edit box is the only lasting store, and each method reads it
// into a local buffer when needed.
class CCard : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override {
        const uint32_t card = m_frameId;
        if (uint32_t title = FrameCreate(card, LAID_OUT, ACT_MATRIX_CHILD_TITLE, CtlTextProc,
                                         const_cast<char16_t*>(TextBuildCodedId(TEXT_TITLE)), u"Title"))
            FrameSetTextStyle(title, TITLE_TEXT_STYLE);
        FrameCreate(card, BUTTON_STYLES, ACT_MATRIX_CHILD_CANCEL, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_CANCEL)), u"Cancel");
        // Starts disabled to agree with the empty box; UpdateSubmit keeps the two in step from
        // then on.
        FrameCreate(card, BUTTON_STYLES | FRAME_STYLE_DISABLED, ACT_MATRIX_CHILD_SUBMIT, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_SUBMIT)), u"Submit");
        if (uint32_t answer = FrameCreate(card, ANSWER_STYLES, ACT_MATRIX_CHILD_ANSWER, UiCtlEditProc, nullptr,
                                          u"Answer")) {
            CtlSendValue74(answer, MATRIX_ANSWER_CHARS);
            // Read-only stops typing and deleting by keyboard, while CtlEditSetText still changes
            // the box, which is how the keypad's digits get in.
            FrameSendMsg(answer, CTLEDIT_MSG_SET_READ_ONLY, AsData(1), nullptr);
        }
        FrameCreate(card, LAID_OUT, ACT_MATRIX_CHILD_INSTRUCTION, CtlTextProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_INSTRUCTION)), u"Instruction");
        // The grid reads the challenge pointer while handling its own create message and does not
        // keep it.
        FrameCreate(card, PANEL_STYLES, ACT_MATRIX_CHILD_GRID, ActMatrixGridProc, msg->createParam, u"Grid");
        FrameCreate(card, PANEL_STYLES, ACT_MATRIX_CHILD_KEYPAD, ActMatrixKeypadProc, nullptr, u"Keypad");
    }
    void OnChildNotify(const FrameMsgNotify* n) override {
        // The sender is told apart first because the ids overlap: 6 and 7 mean digit and clear
        // from the keypad, but cancel and answer when this card notifies its parent.
        switch (n->childCode) {
        case ACT_MATRIX_CHILD_KEYPAD:
            if (n->notifyId == ACT_MATRIX_KEYPAD_NOTIFY_DIGIT)
                Append(char16_t(u'0' + Value(n->data) % MATRIX_KEYPAD_DIGITS));
            else if (n->notifyId == ACT_MATRIX_KEYPAD_NOTIFY_CLEAR)
                SetAnswer(u"");
            break;
        case ACT_MATRIX_CHILD_ANSWER:
            if (n->notifyId == CTL_EDIT_NOTIFY_CHANGED)
                UpdateSubmit();
            break;
        case ACT_MATRIX_CHILD_CANCEL:
            if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
                FrameNotifyParent(m_frameId, ACT_MATRIX_NOTIFY_CANCEL, nullptr, nullptr);
            break;
        case ACT_MATRIX_CHILD_SUBMIT:
            if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
                Submit();
            break;
        default:
            break;
        }
    }
    void OnRectChanged(const FrameMsgRectChanged* msg) override {
        // Top down (y grows upwards): the title, the grid, the buttons, then
        // the keypad beside the answer box and the instruction.
        const float m = HalfFont(m_frameId), w = msg->clientWidth;
        // top is the upper edge of the space still free, lowered after each row by its height and
        // one margin. With m = 8 and a client of 400 by 560, the title's y is 528, the grid's 264,
        // the buttons' 224 and the keypad's 56.
        float top = msg->clientHeight;
        const float titleHeight = 2 * m + ROW_HEIGHT / 2;
        Place(ACT_MATRIX_CHILD_TITLE, 0, top - titleHeight, w, titleHeight);
        top -= titleHeight + m;
        Place(ACT_MATRIX_CHILD_GRID, (w - GRID_SIDE) / 2, top - GRID_SIDE, GRID_SIDE, GRID_SIDE);
        top -= GRID_SIDE + m;
        Place(ACT_MATRIX_CHILD_CANCEL, w / 2 - BUTTON_WIDTH - m / 2, top - ROW_HEIGHT, BUTTON_WIDTH, ROW_HEIGHT);
        Place(ACT_MATRIX_CHILD_SUBMIT, w / 2 + m / 2, top - ROW_HEIGHT, BUTTON_WIDTH, ROW_HEIGHT);
        top -= ROW_HEIGHT + m;
        const FrameSize keypad = KeypadSize(m);
        Place(ACT_MATRIX_CHILD_KEYPAD, 0, top - keypad.h, keypad.w, keypad.h);
        const float x = keypad.w + m;
        Place(ACT_MATRIX_CHILD_ANSWER, x, top - ROW_HEIGHT, BUTTON_WIDTH, ROW_HEIGHT);
        // Shares the keypad's bottom edge and ends one margin below the answer box. The width is
        // kept at 1 or more when the card is narrower than the keypad.
        Place(ACT_MATRIX_CHILD_INSTRUCTION, x, top - keypad.h, std::max(1.0f, w - x), keypad.h - ROW_HEIGHT - m);
    }
    // Must add up the same rows as OnRectChanged, or the lowest row falls outside the card. With m
    // = 8 the height is 16 + 16 + 8 + 256 + 8 + 32 + 8 + 160 = 504, and the width is 112 + 8 + 240
    // = 360, set by the keypad row.
    void OnMeasure(const FrameMsgMeasure* msg) override {
        if (!msg->size)
            return;
        const float m = HalfFont(m_frameId);
        const FrameSize keypad = KeypadSize(m);
        msg->size->w = std::max({GRID_SIDE, 2 * BUTTON_WIDTH + m, keypad.w + m + 2 * BUTTON_WIDTH});
        msg->size->h = 2 * m + ROW_HEIGHT / 2 + m + GRID_SIDE + m + ROW_HEIGHT + m + keypad.h;
    }
    // The room PlaceKeys fills: two steps and a key across, four steps down, each step m + 32. For
    // m = 8 that is 112 by 160. The numbers must follow KEY_SIZE and KEY_GAP, and the card's and
    // the keypad's fonts must have equal heights for an exact fit.
    static FrameSize KeypadSize(float m) { return {2 * m + 96, 4 * m + 128}; }

private:
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    // Sizes are raised to at least 1, so a very small card never passes a zero or negative size
    // on.
    void Place(uint32_t code, float x, float y, float w, float h) {
        if (uint32_t child = Child(code))
            FrameSetPosition(child, {x, y}, {std::max(1.0f, w), std::max(1.0f, h)});
    }
    void UpdateSubmit() {
        // Room for one character and the terminator is enough to tell an empty box from a filled
        // one.
        char16_t first[2] = {};
        CtlEditGetText(Child(ACT_MATRIX_CHILD_ANSWER), 2, first);
        FrameEnable(Child(ACT_MATRIX_CHILD_SUBMIT), first[0] ? 1 : 0);
    }
    void SetAnswer(const char16_t* text) {
        CtlEditSetText(Child(ACT_MATRIX_CHILD_ANSWER), text);
        UpdateSubmit();
    }
    // Reads the whole answer, adds the digit and writes it back, so "4" and then 0 gives "40". At
    // 31 digits the new one is dropped and the same text is written again. The local copy is wiped
    // before returning.
    void Append(char16_t digit) {
        char16_t answer[MATRIX_ANSWER_CHARS] = {};
        CtlEditGetText(Child(ACT_MATRIX_CHILD_ANSWER), MATRIX_ANSWER_CHARS, answer);
        const size_t length = StrLen(answer);
        if (length < ANSWER_MAX) {
            answer[length] = digit;
            answer[length + 1] = 0;
        }
        SetAnswer(answer);
        ActWipeText(answer, std::size(answer));
    }
    void Submit() {
        char16_t answer[MATRIX_ANSWER_CHARS] = {};
        CtlEditGetText(Child(ACT_MATRIX_CHILD_ANSWER), MATRIX_ANSWER_CHARS, answer);
        // The parent gets a pointer to this stack buffer, wiped as soon as the call returns, so it
        // must copy the text while handling the notification.
        FrameNotifyParent(m_frameId, ACT_MATRIX_NOTIFY_ANSWER, answer, nullptr);
        ActWipeText(answer, std::size(answer));
        if (FrameIsValid(m_frameId))
            SetAnswer(u"");
    }
};

}  // namespace actmatrix

uint32_t ActMatrixCellItem(uint32_t cell) {
    // Splits the cell on the card's 9 by 9 layout and joins it again on the 10 by 10 grid; 11
    // skips the header row (10) and header column (1). Cell 40 is row 4, column 4, so item 4 * 10
    // + 4 + 11 = 55.
    return (cell / actmatrix::GRID_CELL_ROWS) * MATRIX_COLUMN_COUNT + cell % actmatrix::GRID_CELL_ROWS + 11;
}

void ActMatrixKeypadShuffle(uint8_t order[MATRIX_KEYPAD_DIGITS]) {
    for (uint32_t i = 0; i < MATRIX_KEYPAD_DIGITS; ++i)
        order[i] = uint8_t(i);
    // Each step settles place i with a draw from 0 to i. Including i itself matters: an entry must
    // be able to stay where it is, or some orders could never come up.
    for (uint32_t i = MATRIX_KEYPAD_DIGITS - 1; i > 0; --i)
        std::swap(order[i], order[actmatrix::UniformBelow(i + 1)]);
}

int ActMatrixCellProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using actmatrix::CCell;
    switch (hdr->msgId) {
    case ACT_MATRIX_CELL_MSG_HEADER:
    case ACT_MATRIX_CELL_MSG_CHALLENGE:
        // hdr->param points to the slot holding the instance. While that slot is empty there is no
        // CCell to mark, so the message is dropped.
        if (hdr->param && *hdr->param)
            static_cast<CCell*>(UiCtlInstanceGet(hdr))
                ->Mark(hdr->msgId == ACT_MATRIX_CELL_MSG_HEADER ? ACT_MATRIX_CELL_HEADER : ACT_MATRIX_CELL_CHALLENGED,
                       char16_t(actmatrix::Value(msg)));
        return 0;
    default:
        break;
    }
    return UiCtlInstanceProc<CCell>(hdr, msg, out);
}

int ActMatrixGridProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The list and its cells are built before the default handling of the create message, which
    // still runs afterwards.
    if (hdr->msgId == FRAME_MSG_CREATE)
        actmatrix::BuildGrid(hdr->frameId, static_cast<const uint32_t*>(static_cast<FrameMsgCreate*>(msg)->createParam));
    return FrameDefProc(hdr, msg, out);
}

int ActMatrixKeypadProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t keypad = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        actmatrix::BuildKeypad(keypad);
        break;
    case FRAME_MSG_RECT_CHANGED: {
        const int result = FrameDefProc(hdr, msg, out);
        actmatrix::PlaceKeys(keypad, static_cast<const FrameMsgRectChanged*>(msg));
        return result;
    }
    case FRAME_MSG_MEASURE:
        // Answers with the keypad's own size and skips the default handling; without a size to
        // fill in, the message goes on to it.
        if (auto* measure = static_cast<const FrameMsgMeasure*>(msg); measure && measure->size) {
            *measure->size = actmatrix::CCard::KeypadSize(actmatrix::HalfFont(keypad));
            return 0;
        }
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* n = static_cast<const FrameMsgNotify*>(msg);
        if (n->notifyId != CTLBTN_NOTIFY_CLICKED)
            break;
        // Codes 0 to 9 are the digits and 10 is clear. The parent receives the digit, never the
        // place, so the shuffle stays a matter of layout alone.
        if (n->childCode < MATRIX_KEYPAD_DIGITS)
            FrameNotifyParent(keypad, ACT_MATRIX_KEYPAD_NOTIFY_DIGIT, actmatrix::AsData(n->childCode), nullptr);
        else if (n->childCode == ACT_MATRIX_KEYPAD_CHILD_CLEAR)
            FrameNotifyParent(keypad, ACT_MATRIX_KEYPAD_NOTIFY_CLEAR, nullptr, nullptr);
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int ActMatrixCardProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<actmatrix::CCard>(hdr, msg, out);
}
