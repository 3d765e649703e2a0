/*
 * Lets the player bind keys to commands: a command is picked in one list, a key is pressed in a
 * capture box, and buttons assign it, remove a binding, restore the defaults or undo. The page's
 * state lives in file-level variables, so one page may exist at a time. Build makes the controls
 * and loads the map from the preferences; OnNotify then reacts to the children, and a button that
 * changes the map ends in UpdateState and Store, so changes are kept at once. The capture box is
 * an edit control that turns a key press into the key's name and reports its number to the page.
 */
#include "qv/ui/dialog/dlgkey.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctllist.h"
#include "engine/controls/ctltextsel.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constkey.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictledit.h"

// The page's helpers keep a namespace of their own: the folder compiles
// as one unit, beside the other pages' helpers.
namespace dlgkey {

constexpr uint32_t TEXT_HEADER = 38703, TEXT_COMMANDS = 167, TEXT_CAPTURE = 168, TEXT_BOUND = 169,
                   TEXT_ASSIGN = 20, TEXT_REMOVE = 21, TEXT_DEFAULTS = 41930, TEXT_UNDO = 41982,
                   TEXT_NO_KEY = 1, TEXT_STATE = 164, TEXT_UNBOUND = 165;
constexpr int32_t HEADER_TEXT_STYLE = 8;
constexpr uint32_t LABEL_COLOR = 0xFFFFEAB8;

constexpr uint32_t TEXT_STYLES = 0x100, WRAPPED_TEXT_STYLES = 0x40100, COMMANDS_STYLES = 0x20000,
                   ENTRY_STYLES = 0x4000, ASSIGN_STYLES = 0x224102, REMOVE_STYLES = 0x220102,
                   PLAIN_BUTTON_STYLES = 0x220100;
constexpr float BUTTON_WIDTH = 130, COLUMN_MIN_WIDTH = 162;

// Keys the capture box treats apart.
constexpr uint32_t KEY_ESCAPE = 9, KEY_BACKSPACE = 18, KEY_RETURN = 20, KEY_TAB = 22, KEY_F1 = 32,
                   KEY_F12 = 43;
constexpr uint32_t CAPTURE_ESCAPE_FLAGS = FRAME_KEY_OUTRANK_FOCUS, CAPTURE_F_KEY_FLAGS = FRAME_KEY_ANY_MODIFIERS;
// Marks the box's own decode request, so that its answer can be told from other decoded text.
constexpr uint32_t KEY_NAME_TAG = 1;
constexpr uint32_t NO_KEY = UINT32_MAX;

// The page's map: word k is what key k stands for.
unsigned s_instance;
// A key has one word and so one command at most, while a command may have several keys.
uint32_t s_keys[KEYS];
// The map as it was when the page was built; undo copies it back, and nothing else writes it after
// Build.
uint32_t s_keysAtOpen[KEYS];
// The captured key waiting to be assigned, or NO_KEY.
uint32_t s_currKey = NO_KEY;

uint32_t Child(uint32_t page, uint32_t code) {
    return FrameGetChild(page, code);
}

uint32_t CommandList(uint32_t page) {
    return CtlViewGetPage(Child(page, DLG_KEY_CHILD_COMMANDS));
}

// The command selected in the list (asserted: the page always has one).
uint32_t SelectedCommand(uint32_t page) {
    uint32_t command = 0;
    const bool selected = CtlFrameListGetSelection(CommandList(page), &command);
    ASSERT_TEXT(selected, "actionSelected");
    return command;
}

// A key stands for nothing when its word is the key itself or the
// no-default code (which the default map and stored maps hold for keys
// that do nothing).
bool IsUnbound(uint32_t key) {
    // Removing a binding writes the first form: key 32 then holds 32.
    return s_keys[key] == key || s_keys[key] == CONST_KEY_NONE;
}

// Compares words, not meanings: a key holding its own number and one holding the no-default code
// count as different here, though IsUnbound treats them alike.
bool SameMap(const uint32_t* a, const uint32_t* b) {
    return !std::memcmp(a, b, KEYS * sizeof(uint32_t));
}

// The row's parameter carries the key number, which the remove button reads back to find the word
// to reset; the text is only for show.
void AddKeyRow(uint32_t page, uint32_t key) {
    CtlListItem row{};
    row.fieldMask = CtlListItem::FIELD_PARAM | CtlListItem::FIELD_TEXT;
    row.index = UINT32_MAX;
    row.param = key;
    row.text = const_cast<char16_t*>(ConstKeyGetName(key));
    FrameSendMsg(Child(page, DLG_KEY_CHILD_BOUND), CTL_LIST_MSG_ADD_ROW, &row, nullptr);
}

// Rebuilds the list of keys bound to the selected command by scanning the whole map. Remove is
// disabled first because it needs a selected row, and comes back when the list reports a
// selection.
void FillKeys(uint32_t page) {
    FrameEnable(Child(page, DLG_KEY_CHILD_REMOVE), 0);
    FrameSendMsg(Child(page, DLG_KEY_CHILD_BOUND), CTL_LIST_MSG_CLEAR, nullptr, nullptr);
    const uint32_t command = SelectedCommand(page);
    for (uint32_t key = 0; key < KEYS; ++key)
        if (s_keys[key] == command)
            AddKeyRow(page, key);
}

// Makes key the waiting key and refreshes what depends on it. The defaults and undo buttons depend
// on the whole map, so updateButtons is needed only after the map has changed, not after a new
// selection or capture.
void UpdateState(uint32_t page, uint32_t key, bool updateButtons) {
    s_currKey = key;
    if (updateButtons) {
        FrameEnable(Child(page, DLG_KEY_CHILD_DEFAULTS), !SameMap(s_keys, ConstKeyGetDefaults()));
        FrameEnable(Child(page, DLG_KEY_CHILD_UNDO), !SameMap(s_keys, s_keysAtOpen));
    }
    const uint32_t command = SelectedCommand(page);
    const bool known = key != NO_KEY && key < KEYS;
    // The range test in known comes first, so the map is not indexed with NO_KEY. A key that
    // already has this command cannot be assigned again, which also keeps a second row for it out
    // of the list.
    FrameEnable(Child(page, DLG_KEY_CHILD_ASSIGN),
                known && key != CONST_KEY_NONE && s_keys[key] != command);
    const uint32_t state = Child(page, DLG_KEY_CHILD_STATE);
    if (!known) {
        CtlTextSetCodedText(state, TextBuildCodedId(TEXT_NO_KEY));
        return;
    }
    // The nested text is built first: the builders share the ring of
    // text buffers, and each result stays valid until the next release.
    const char16_t* bound = IsUnbound(key) ? TextBuildCodedId(TEXT_UNBOUND) : ConstKeyGetName(s_keys[key]);
    CtlTextSetCodedText(state, TextBuildCoded(TEXT_STATE, {{TEXT_PARAM_CODED1, bound}}));
}

// The waiting key is kept, so the player may press a key first and choose the command after;
// Assign is judged anew for the new command.
void SelectCommand(uint32_t page, uint32_t command) {
    CtlTextSetCodedText(Child(page, DLG_KEY_CHILD_HELP), ConstKeyGetInfo(command));
    FillKeys(page);
    UpdateState(page, s_currKey, false);
}

void Store() {
    PrefSetKeys(KEYS, s_keys);
}

// A textId of 0 creates the text empty; the help and state lines are made so and filled later.
// Labels get LABEL_COLOR, the header and help text do not.
uint32_t MakeText(uint32_t page, uint32_t styles, uint32_t code, uint32_t textId, const char16_t* name) {
    const uint32_t text = FrameCreate(page, styles, code, CtlTextProc,
                                      textId ? const_cast<char16_t*>(TextBuildCodedId(textId)) : nullptr, name);
    uint32_t color = LABEL_COLOR;
    if (text && code != DLG_KEY_CHILD_HEADER && code != DLG_KEY_CHILD_HELP)
        FrameSendMsg(text, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    return text;
}

void Build(uint32_t page) {
    // The first page takes the count from 0 to 1 and passes; a second one made while it lives
    // fails. Destroying the page takes the count back to 0.
    ASSERT_TEXT(!s_instance++, "!s_instance++");
    if (uint32_t header = MakeText(page, TEXT_STYLES, DLG_KEY_CHILD_HEADER, TEXT_HEADER, u"HeaderText"))
        FrameSetTextStyle(header, HEADER_TEXT_STYLE);
    MakeText(page, TEXT_STYLES, DLG_KEY_CHILD_COMMANDS_LABEL, TEXT_COMMANDS, u"CommandsLabel");

    // The commands: a view holding a selectable list of rows, kept in the
    // rows' natural order.
    const uint32_t view = FrameCreate(page, COMMANDS_STYLES, DLG_KEY_CHILD_COMMANDS, UiCtlViewProc, nullptr,
                                      u"CommandList");
    FrameSubclass(view, UiCtlBackgroundProc, 0);
    const CtlViewPageSpec listSpec{0, CtlFrameListProc, nullptr};
    CtlViewSetPage(view, &listSpec);
    const uint32_t list = CtlViewGetPage(view);
    FrameSubclass(list, CtlFrameListSelectProc, 0);
    FrameSendMsg(list, 84, reinterpret_cast<void*>(&CtlTextSelectableSortCompare), nullptr);
    // A row's code is its command number, so a selection in the list yields the command directly.
    for (uint32_t command = CONST_KEY_FIRST; command < CONST_KEY_TERM; ++command)
        CtlFrameListAddItem(list, ENTRY_STYLES, command, UiCtlTextItemProc,
                            const_cast<char16_t*>(ConstKeyGetName(command)));

    MakeText(page, WRAPPED_TEXT_STYLES, DLG_KEY_CHILD_HELP, 0, u"HelpText");
    FrameCreate(page, TEXT_STYLES, DLG_KEY_CHILD_CAPTURE, DlgKeyCaptureProc, nullptr, u"CaptureBox");
    MakeText(page, TEXT_STYLES, DLG_KEY_CHILD_CAPTURE_LABEL, TEXT_CAPTURE, u"CaptureLabel");
    MakeText(page, WRAPPED_TEXT_STYLES, DLG_KEY_CHILD_STATE, 0, u"StateText");
    MakeText(page, TEXT_STYLES, DLG_KEY_CHILD_BOUND_LABEL, TEXT_BOUND, u"BoundLabel");
    const uint32_t bound = FrameCreate(page, 0, DLG_KEY_CHILD_BOUND, UiCtlListProc, nullptr, u"BoundList");
    FrameSubclass(bound, UiCtlBackgroundProc, 0);
    FrameCreate(page, ASSIGN_STYLES, DLG_KEY_CHILD_ASSIGN, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(TEXT_ASSIGN)), u"BtnAssign");
    FrameCreate(page, REMOVE_STYLES, DLG_KEY_CHILD_REMOVE, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(TEXT_REMOVE)), u"BtnRemove");
    FrameCreate(page, PLAIN_BUTTON_STYLES, DLG_KEY_CHILD_DEFAULTS, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(TEXT_DEFAULTS)), u"BtnDefaults");
    const uint32_t undo = FrameCreate(page, PLAIN_BUTTON_STYLES, DLG_KEY_CHILD_UNDO, UiCtlBtnProc,
                                      const_cast<char16_t*>(TextBuildCodedId(TEXT_UNDO)), u"BtnUndo");
    // Nothing to undo yet: both maps are filled from the same source below.
    FrameEnable(undo, 0);

    // The variable outlives the page, so a key left from an earlier opening must be dropped.
    s_currKey = NO_KEY;
    // Copies KEYS words, so the preferences must supply that many. It has to come before FillKeys,
    // which reads the map.
    std::memcpy(s_keys, PrefGetKeys(), sizeof s_keys);
    std::memcpy(s_keysAtOpen, s_keys, sizeof s_keys);
    // FillKeys and UpdateState assert that a command is selected, so the list must have its
    // selection before they run.
    FrameSendMsg(list, 88, reinterpret_cast<void*>(uintptr_t(CONST_KEY_FIRST)), nullptr);
    CtlTextSetCodedText(Child(page, DLG_KEY_CHILD_HELP), ConstKeyGetInfo(CONST_KEY_FIRST));
    FillKeys(page);
    UpdateState(page, NO_KEY, false);
    FrameEnable(Child(page, DLG_KEY_CHILD_DEFAULTS), !SameMap(s_keys, ConstKeyGetDefaults()));
}

// The first switch deals with the lists and the capture box and returns; what is left counts only
// as a button click. Buttons that change the map break out to the shared update and store at the
// end, and unknown children return before it.
void OnNotify(uint32_t page, const FrameMsgNotify* n) {
    switch (n->childCode) {
    case DLG_KEY_CHILD_COMMANDS:
        if (n->notifyId == CTL_FRAMELIST_NOTIFY_SELECT) {
            SelectCommand(page, uint32_t(reinterpret_cast<uintptr_t>(n->data)));
        } else if (n->notifyId == CTL_FRAMELIST_NOTIFY_ITEM) {
            // A row whose name arrived takes its place in the order.
            const auto* item = static_cast<const FrameMsgNotify*>(n->data);
            // The row's notification comes wrapped in the list's own: n->data points to it, and
            // its childCode is the row's command.
            if (item && item->notifyId == CTLTEXTSEL_NOTIFY_RESOLVED && !item->data)
                FrameSendMsg(CommandList(page), 81, reinterpret_cast<void*>(uintptr_t(item->childCode)), nullptr);
        }
        return;
    case DLG_KEY_CHILD_BOUND:
        // No selection is -1. The second test also catches a 32-bit -1 widened without sign, which
        // in a 64-bit pointer is 4294967295 and not -1.
        if (n->notifyId == CTL_LIST_NOTIFY_SELECT)
            FrameEnable(Child(page, DLG_KEY_CHILD_REMOVE),
                        reinterpret_cast<intptr_t>(n->data) != -1 && uint32_t(uintptr_t(n->data)) != UINT32_MAX);
        return;
    case DLG_KEY_CHILD_CAPTURE:
        if (n->notifyId == DLG_KEY_NOTIFY_CAPTURED) {
            const intptr_t key = reinterpret_cast<intptr_t>(n->data);
            // A negative number means the box was emptied. The map is unchanged, so the defaults
            // and undo buttons need no update.
            UpdateState(page, key < 0 ? NO_KEY : uint32_t(key), false);
        }
        return;
    default:
        break;
    }
    if (n->notifyId != CTLBTN_NOTIFY_CLICKED)
        return;
    switch (n->childCode) {
    case DLG_KEY_CHILD_ASSIGN: {
        const uint32_t command = SelectedCommand(page);
        // Also rejects NO_KEY. The write below replaces whatever the key did before.
        ASSERT_TEXT(s_currKey < KEYS, "s_currKey < arrsize(s_keys)");
        s_keys[s_currKey] = command;
        AddKeyRow(page, s_currKey);
        CtlEditSetText(Child(page, DLG_KEY_CHILD_CAPTURE), u"");
        // Emptying the box here does not pass through its backspace handling, which reports -1, so
        // the waiting key is reset by hand.
        s_currKey = NO_KEY;
        break;
    }
    case DLG_KEY_CHILD_REMOVE: {
        const uint32_t bound = Child(page, DLG_KEY_CHILD_BOUND);
        CtlListItem item{};
        item.fieldMask = CtlListItem::FIELD_PARAM;
        // The message replaces this index with the selected row's and fills in its key.
        item.index = UINT32_MAX;
        FrameSendMsg(bound, CTL_LIST_MSG_GET_FIELDS, &item, nullptr);
        ASSERT_TEXT(item.index != UINT32_MAX, "item.index != CTL_LIST_INDEX_NULL");
        ASSERT_TEXT(item.param < KEYS, "(unsigned)item.param < arrsize(s_keys)");
        // The key's own number marks it unbound. If this is also the waiting key, UpdateState then
        // offers it for assignment again.
        s_keys[item.param] = uint32_t(item.param);
        FrameSendMsg(bound, CTL_LIST_MSG_DELETE_ROW, reinterpret_cast<void*>(uintptr_t(item.index)), nullptr);
        FrameEnable(Child(page, DLG_KEY_CHILD_REMOVE), 0);
        break;
    }
    case DLG_KEY_CHILD_DEFAULTS:
        // The whole map changes, so the list is refilled instead of edited by row. The copy from
        // opening stays, so undo can still take this back.
        std::memcpy(s_keys, ConstKeyGetDefaults(), sizeof s_keys);
        FillKeys(page);
        break;
    case DLG_KEY_CHILD_UNDO:
        std::memcpy(s_keys, s_keysAtOpen, sizeof s_keys);
        FillKeys(page);
        break;
    default:
        return;
    }
    UpdateState(page, s_currKey, true);
    Store();
}

// A missing control measures 0 by 0. Layout passes width 0 to learn a label's own width.
FrameSize Natural(uint32_t frame, float width) {
    return frame ? FrameCalcSize(frame, {width, 0}) : FrameSize{0, 0};
}

// Header across the top; at the right a column as wide as its widest
// label (162 at least) with the undo and defaults buttons, the remove and
// assign buttons, the state line, the capture box and its label, and the
// bound keys filling the rest; at the left the commands' label, the help
// text and the commands filling the rest.
void Layout(uint32_t page, float width, float height) {
    const float f = FrameGetFontHeight(page);
    float top = height;
    // y grows upwards, so top starts at the page's height and falls: with top 500 and h 20 the
    // control sits at 480, and the next one hangs from there.
    auto place = [&](uint32_t code, float x, float w, float h) {
        if (uint32_t c = Child(page, code))
            FrameSetPosition(c, {x, top - h}, {w, h});
        top -= h;
    };
    const FrameSize header = Natural(Child(page, DLG_KEY_CHILD_HEADER), width);
    place(DLG_KEY_CHILD_HEADER, 0, width, header.h);
    const float below = top;

    float column = COLUMN_MIN_WIDTH;
    for (uint32_t code : {DLG_KEY_CHILD_BOUND_LABEL, DLG_KEY_CHILD_CAPTURE_LABEL, DLG_KEY_CHILD_STATE})
        column = std::max(column, Natural(Child(page, code), 0).w);
    // Capped at the page's width so that right cannot go below 0. A column of 200 on a page 600
    // wide starts at 400.
    column = std::min(column, width);
    const float right = width - column;
    auto buttons = [&](uint32_t first, uint32_t second) {
        const float h = std::max(Natural(Child(page, first), BUTTON_WIDTH).h,
                                 Natural(Child(page, second), BUTTON_WIDTH).h);
        // Half the column at most, so the pair never overlaps: a 162 column gives 81 each, and the
        // full 130 needs a column of 260.
        const float w = std::min(BUTTON_WIDTH, column / 2);
        if (uint32_t c = Child(page, first))
            FrameSetPosition(c, {right, top - h}, {w, h});
        if (uint32_t c = Child(page, second))
            FrameSetPosition(c, {width - w, top - h}, {w, h});
        top -= h;
    };
    place(DLG_KEY_CHILD_BOUND_LABEL, right, column, Natural(Child(page, DLG_KEY_CHILD_BOUND_LABEL), column).h);
    buttons(DLG_KEY_CHILD_UNDO, DLG_KEY_CHILD_DEFAULTS);
    top -= f / 2;
    buttons(DLG_KEY_CHILD_REMOVE, DLG_KEY_CHILD_ASSIGN);
    top -= f / 2;
    // A fixed height, since the state text changes with each key while Layout runs only when the
    // page's rectangle changes.
    place(DLG_KEY_CHILD_STATE, right, column, 2.5f * f);
    place(DLG_KEY_CHILD_CAPTURE, right, column, Natural(Child(page, DLG_KEY_CHILD_CAPTURE), column).h);
    place(DLG_KEY_CHILD_CAPTURE_LABEL, right, column,
          Natural(Child(page, DLG_KEY_CHILD_CAPTURE_LABEL), column).h);
    top -= f / 2;
    // Placed last to take what is left; on a page too short for the rest its height is 0, not
    // negative.
    place(DLG_KEY_CHILD_BOUND, right, column, std::max(top, 0.0f));

    // Back to just under the header for the left column.
    top = below;
    const float left = std::max(right - f / 2, 0.0f);
    place(DLG_KEY_CHILD_COMMANDS_LABEL, 0, left, Natural(Child(page, DLG_KEY_CHILD_COMMANDS_LABEL), left).h);
    place(DLG_KEY_CHILD_HELP, 0, left, 4.5f * f);
    top -= f / 2;
    place(DLG_KEY_CHILD_COMMANDS, 0, left, std::max(top, 0.0f));
}

// Escape and the function keys reach the box while it holds the focus,
// ahead of the windows and commands registered for them.
void RegisterCaptureKeys(uint32_t box, bool focus) {
    // One list of keys and flags serves both ways, so losing the focus releases exactly what
    // gaining it registered.
    auto each = focus ? FrameRegisterKey : FrameUnregisterKey;
    each(box, KEY_ESCAPE, CAPTURE_ESCAPE_FLAGS);
    for (uint32_t key = KEY_F1; key <= KEY_F12; ++key)
        each(box, key, CAPTURE_F_KEY_FLAGS);
}

// The box's text is its only record of whether a key was captured. Two units, a character and the
// terminator, are enough to tell.
bool ShowsKey(uint32_t box) {
    char16_t text[2] = {};
    CtlEditGetText(box, 2, text);
    return text[0] != 0;
}

// The page's own work comes first, then each message goes on to the default handling.
int PageProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        Build(hdr->frameId);
        break;
    case FRAME_MSG_DESTROY:
        ASSERT_TEXT(!--s_instance, "!--s_instance");
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        OnNotify(hdr->frameId, static_cast<const FrameMsgNotify*>(msg));
        break;
    case FRAME_MSG_RECT_CHANGED: {
        const auto* rect = static_cast<const FrameMsgRectChanged*>(msg);
        Layout(hdr->frameId, rect->clientWidth, rect->clientHeight);
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Builds on the edit control named in the base message. Returning 0 ends a message here, while
// break passes it on to the default handling.
int CaptureProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = UiCtlEditProc;
        return 0;
    case FRAME_MSG_CHAR:
        // Swallowed, or the typed character would go on to the edit control beside the key's name.
        return 0;
    case FRAME_MSG_KEY_FOCUS:
        RegisterCaptureKeys(id, static_cast<const FrameMsgKeyFocus*>(msg)->focus != 0);
        break;
    case FRAME_MSG_KEY_DOWN: {
        const uint32_t key = static_cast<const FrameMsgKey*>(msg)->key;
        // The page indexes its map with the reported key, so numbers outside it stop here.
        if (key == CONST_KEY_NONE || key >= KEYS)
            return 0;
        const bool shown = ShowsKey(id);
        // On an empty box these keys are captured like others. Once a key is shown they get their
        // usual handling, so a first Escape is captured and a second one passes on.
        if (shown && (key == KEY_ESCAPE || key == KEY_RETURN || key == KEY_TAB))
            break;
        // On an empty box backspace is itself captured; otherwise it empties the box and reports
        // -1, which the page turns into NO_KEY.
        if (shown && key == KEY_BACKSPACE) {
            CtlEditSetText(id, u"");
            FrameNotifyParent(id, DLG_KEY_NOTIFY_CAPTURED, reinterpret_cast<void*>(intptr_t(-1)), nullptr);
            return 0;
        }
        // The name is coded text, so it is decoded first and shown when the answer arrives below.
        // The page needs only the number and is told now.
        FrameDecodeText(id, KEY_NAME_TAG, ConstKeyGetName(key));
        FrameNotifyParent(id, DLG_KEY_NOTIFY_CAPTURED, reinterpret_cast<void*>(intptr_t(key)), nullptr);
        return 0;
    }
    case FRAME_MSG_DECODED_TEXT: {
        const auto* decoded = static_cast<const FrameMsgDecodedText*>(msg);
        if (decoded->tag != KEY_NAME_TAG)
            break;
        CtlEditSetText(id, decoded->text);
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

}  // namespace dlgkey

int DlgKeyProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return dlgkey::PageProc(hdr, msg, out);
}

// Build refers to the capture box's procedure by this outer name, as CaptureProc is defined after
// it.
int DlgKeyCaptureProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return dlgkey::CaptureProc(hdr, msg, out);
}
