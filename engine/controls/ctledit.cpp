// The edit control's text model: filtering, limits, editing, keys, the
// clipboard, focus, the hint text, the Caps Lock warning, marks and the
// message procedure. The display, the multi-line layout and the input
// method are in ctleditml.cpp.
//
// Limits. Every route into the text ends in ApplyLimits, which filters the
// whole text again where the styles ask for it and cuts it to the limit. A
// composition counts in full: the text never exceeds its limit, so what
// the input method composes past the limit is cut like pasted text.
//
// Outside input: the clipboard, the input method's composition and
// selection records are bounded before use. Nothing here logs text.
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/clipboard.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "base/rtl/array.h"
#include "base/rtl/str.h"
#include "base/services/charclass.h"
#include "engine/controls/ctleditpriv.h"

namespace {

constexpr uint32_t MOD_ALT = 1;
constexpr uint32_t MOD_CTRL = 2;
constexpr uint32_t MOD_SHIFT = 4;
constexpr float CAPS_FADE_SECONDS = 0.15f;
constexpr uint32_t HINT_TAG = 0;

// A zero counts as a break because callers pass 0 as the previous character at the start of the
// text, so the first letter is capitalized: "hello WORLD" becomes "Hello World".
bool IsCaseBreak(char16_t c) {
    return c == 0 || c == u' ' || (c >= 9 && c <= 13);
}

}  // namespace

// Zero is not blank here, unlike in IsCaseBreak. The multi-word filter relies on that: a blank at
// the end of the text, whose next character is 0, is kept, so the user can go on to type another
// word.
bool CtlEditIsBlank(char16_t c) {
    return c == 32 || (c >= 9 && c <= 13);
}

// Gives the character to store, or 0 to drop it. The steps run in order: control characters become
// spaces, then the case is changed, then the character is checked against the styles. The caller
// passes the neighbours, with 0 standing for the start or end of the text.
char16_t CtlEditFilterChar(uint32_t styles, char16_t c, char16_t previous, char16_t next) {
    if ((c < 32 || c == 127) && !(c == u'\n' && (styles & CTL_EDIT_STYLE_MULTILINE)))
        c = u' ';
    // The case styles share one field, masked by CTL_EDIT_STYLE_CAPITALIZE, so one of the three
    // cases applies at most.
    switch (styles & CTL_EDIT_STYLE_CAPITALIZE) {
        case CTL_EDIT_STYLE_LOWERCASE:
            c = CharToLowerAscii(c);
            break;
        case CTL_EDIT_STYLE_UPPERCASE:
            c = CharToUpperAscii(c);
            break;
        case CTL_EDIT_STYLE_CAPITALIZE:
            c = IsCaseBreak(previous) ? CharToUpperAscii(c) : CharToLowerAscii(c);
            break;
        default:
            break;
    }
    constexpr uint32_t CHECKED = CTL_EDIT_STYLE_ALPHA | CTL_EDIT_STYLE_MULTIWORD |
                                 CTL_EDIT_STYLE_NO_NEWLINE | CTL_EDIT_STYLE_NO_WHITESPACE |
                                 CTL_EDIT_STYLE_NUMERIC;
    if (!(styles & CHECKED))
        return c;
    // Only a multi-line edit gets here with a newline; in a single-line one it has already become
    // a space above.
    if ((styles & CTL_EDIT_STYLE_NO_NEWLINE) && c == u'\n')
        return 0;
    if ((styles & CTL_EDIT_STYLE_NO_WHITESPACE) && CtlEditIsBlank(c))
        return 0;
    if ((styles & CTL_EDIT_STYLE_MULTIWORD) && CtlEditIsBlank(c)) {
        // Of several blanks in a row only the last is kept, and none at the start. In "a  b" the
        // first blank is dropped because a blank follows, and the second stays because a and b
        // surround it. A newline or tab that is kept turns into a space.
        if (!previous || CtlEditIsBlank(previous) || CtlEditIsBlank(next))
            return 0;
        return u' ';
    }
    if (styles & (CTL_EDIT_STYLE_ALPHA | CTL_EDIT_STYLE_NUMERIC)) {
        bool letter = (styles & CTL_EDIT_STYLE_ALPHA) && CharIsLetter(c);
        bool digit = (styles & CTL_EDIT_STYLE_NUMERIC) && c >= u'0' && c <= u'9';
        if (!letter && !digit)
            return 0;
    }
    return c;
}

// Skips the rest of the current word and then the blanks after it, stopping at the terminator. In
// "one two", index 1 gives 4 and index 5 gives 7, the end.
uint32_t CtlEditNextWordStart(const char16_t* text, uint32_t index) {
    while (text[index] && !CtlEditIsBlank(text[index]))
        ++index;
    while (text[index] && CtlEditIsBlank(text[index]))
        ++index;
    return index;
}

// Steps back over blanks first, then to the start of the word before them. In "one two", index 3
// is the blank, so it gives 0, while index 6 gives 4. The index may be that of the terminator,
// which is not blank. Blanks that reach back to the start give 0.
uint32_t CtlEditPrevWordStart(const char16_t* text, uint32_t index) {
    while (CtlEditIsBlank(text[index])) {
        if (!index)
            return 0;
        --index;
    }
    while (index && !CtlEditIsBlank(text[index - 1]))
        --index;
    return index;
}

// ---------------------------------------------------------------------------
// Text model

bool CCtlEdit::HintShown() const {
    // The hint needs its decoded words as well as an empty text, so nothing stands in for it
    // between SetHint and OnDecoded. A composition hides it.
    return m_text.empty() && !m_composing && !m_hintCoded.empty() && m_hintDecodedValid;
}

// The hint comes before the password style, so it is shown in clear. A password gives one star for
// each stored character, which keeps display indexes equal to text indexes.
std::u16string CCtlEdit::DisplayText() const {
    if (HintShown())
        return m_hintDecoded;
    if (Styled(CTL_EDIT_STYLE_PASSWORD))
        return std::u16string(m_text.size(), u'*');
    return m_text;
}

// The size is invalidated too, because Measure works from the displayed text and any change to
// that may change the result.
void CCtlEdit::Invalidate() {
    FrameInvalidate(m_frameId);
    FrameInvalidateSize(m_frameId);
}

void CCtlEdit::Notify(uint32_t notifyId) {
    FrameNotifyParent(m_frameId, notifyId, nullptr, nullptr);
}

// Brings the text back within its rules after an edit. onlyIfStyled is true after typing or
// deleting, where new characters have passed the filter already and just some styles need the
// whole text looked at again; it is false for text that came in unfiltered, from SetText or Paste.
// forceImeUpdate hands the text and selection to the input method even if nothing was filtered or
// cut. During a composition the text is not filtered, only cut.
void CCtlEdit::ApplyLimits(bool onlyIfStyled, bool forceImeUpdate) {
    bool filtered = false, cut = false;
    // Deleting can break a rule that each character met when typed. Taking "two" out of "one two
    // three" leaves two blanks side by side, and the second pass drops one of them.
    constexpr uint32_t REFILTER =
        CTL_EDIT_STYLE_LOWERCASE | CTL_EDIT_STYLE_UPPERCASE | CTL_EDIT_STYLE_MULTIWORD;
    if (!m_composing && (!onlyIfStyled || Styled(REFILTER))) {
        filtered = true;
        size_t kept = 0;
        char16_t last = 0;
        for (size_t i = 0; i < m_text.size(); ++i) {
            // The next character is still unfiltered, while the last one passed on is the last
            // kept. The filter therefore judges blanks against the result so far on the left and
            // the raw text on the right.
            char16_t next = i + 1 < m_text.size() ? m_text[i + 1] : 0;
            char16_t c = CtlEditFilterChar(m_styles, m_text[i], last, next);
            if (c) {
                m_text[kept++] = c;
                last = c;
                continue;
            }
            // A dropped character pulls back an index that lies after it. With "ab1cd" in a
            // letters-only edit and the cursor at 4, the 1 is dropped when kept is 2, so the
            // cursor moves to 3 and still stands before d. A cursor at 2 stays.
            if (m_cursorIndex > kept)
                --m_cursorIndex;
            if (m_selectionTermIndex > kept)
                --m_selectionTermIndex;
        }
        m_text.resize(kept);
    }
    // The whole text counts, a composition included: the edit never holds
    // more than its limit.
    if (Count() > m_maxCharCount) {
        // The limit counts the terminator, so a limit of 11 leaves 10 characters.
        cut = true;
        m_text.resize(m_maxCharCount - 1);
    }
    uint32_t last = uint32_t(m_text.size());
    m_cursorIndex = std::min(m_cursorIndex, last);
    m_selectionTermIndex = std::min(m_selectionTermIndex, last);
    if (cut) {
        // The runs and marks hold positions in the text, so they must not reach past its new end.
        for (CtlEditRun& run : m_runs) {
            run.min = std::min(run.min, last);
            run.max = std::min(run.max, last);
        }
        if (m_marks.size() > m_text.size())
            m_marks.resize(m_text.size());
    }
    // The input method keeps its own view of text and selection, and would work with old positions
    // after a change here.
    if (filtered || cut || forceImeUpdate) {
        ImeHandText();
        ImeHandSelection();
    }
}

// Characters that can still go in, with the selection counted as free because typing and pasting
// replace it. With a limit of 11, 8 characters and 3 of them selected, Count() is 9 and the room
// is 11 + 3 - 9 = 5.
uint32_t CCtlEdit::RoomLeft() const {
    uint32_t selLength = SelMax() - SelMin();
    ASSERT_TEXT(selLength < Count(), "selLength < m_text.Count()");
    ASSERT_TEXT(Count() <= m_maxCharCount, "m_text.Count() <= m_maxCharCount");
    return m_maxCharCount + selLength - Count();
}

// Removes the marks of the deleted characters with them, so the marks after them stay on their own
// characters. Both indexes go to the start of the gap, though ApplyLimits may still move them back
// if it drops a blank before it. An empty selection does nothing, not even a repaint.
void CCtlEdit::DeleteSelection() {
    uint32_t min = SelMin(), max = SelMax();
    if (min == max)
        return;
    ASSERT_TEXT(max <= m_text.size(), "clip.max <= length");
    m_text.erase(min, max - min);
    if (m_marks.size() > min)
        m_marks.erase(m_marks.begin() + min, m_marks.begin() + std::min<size_t>(max, m_marks.size()));
    m_cursorIndex = m_selectionTermIndex = min;
    ApplyLimits(true, true);
    Invalidate();
}

// The caller must have deleted the selection and made sure of the room, since this asserts instead
// of cutting. New characters get a zero mark, but only where the marks reach that far; otherwise
// no later mark needs to move.
void CCtlEdit::InsertText(const char16_t* text, uint32_t count) {
    uint32_t index = m_cursorIndex;
    ASSERT_TEXT(index <= m_text.size(), "index <= sourceLen");
    ASSERT_TEXT(m_text.size() + count < m_maxCharCount, "(sourceLen + insertLen) < maxCharCount");
    m_text.insert(index, text, count);
    if (m_marks.size() > index)
        m_marks.insert(m_marks.begin() + index, count, 0u);
    m_cursorIndex = m_selectionTermIndex = index + count;
}

// One typed character's way into the text: check the room, filter, end the composition, replace
// the selection, insert. A character that is refused for lack of room or by the filter returns
// before the composition and the selection are touched.
void CCtlEdit::InsertChar(char16_t c) {
    if (m_readOnly)
        return;
    if (Styled(CTL_EDIT_STYLE_PASSWORD))
        FadeOutCapsWarning();
    if (!RoomLeft())
        return;
    char16_t previous = m_cursorIndex ? m_text[m_cursorIndex - 1] : 0;
    char16_t next = m_cursorIndex < m_text.size() ? m_text[m_cursorIndex] : 0;
    c = CtlEditFilterChar(m_styles, c, previous, next);
    if (!c)
        return;
    // Ending the composition can reach the parent, which may destroy this edit. The id is kept in
    // a local because the members are gone in that case.
    uint32_t id = m_frameId;
    CompleteComposition();
    if (!FrameIsValid(id))
        return;
    DeleteSelection();
    if (m_text.size() + 1 >= m_maxCharCount)
        return;  // the composition just completed took the room
    InsertText(&c, 1);
    ApplyLimits(true, true);
    Invalidate();
    // This comes last, since the parent may destroy the edit in its answer and no member may be
    // used afterwards.
    Notify(CTL_EDIT_NOTIFY_CHANGED);
}

// Both positions may equal the text's length, which is the place after the last character. The
// cursor may lie before or after the other end.
void CCtlEdit::SelectRange(const CtlEditSelection& selection) {
    ASSERT_TEXT(selection.cursorIndex < Count(), "selection.cursorIndex < m_text.Count()");
    ASSERT_TEXT(selection.selectionTermIndex < Count(),
                "selection.selectionTermIndex < m_text.Count()");
    m_cursorIndex = selection.cursorIndex;
    m_selectionTermIndex = selection.selectionTermIndex;
    Invalidate();
    ImeHandSelection();
}

void CCtlEdit::SetText(const char16_t* text) {
    ASSERT_TEXT(text, "text");
    // Only what fits is taken: the rest would be cut at once.
    size_t length = 0;
    // The extra 1 leaves space for the terminator: a limit of 8 takes at most 7 characters.
    while (text[length] && length + 1 < m_maxCharCount)
        ++length;
    // The old password is cleared before the new text overwrites it, because a shorter one would
    // leave the old tail in the buffer.
    WipeSecret();
    m_text.assign(text, length);
    m_marks.clear();
    m_cursorIndex = m_selectionTermIndex = uint32_t(m_text.size());
    CompleteComposition();
    ApplyLimits(false, true);
    Invalidate();
}

// Clears the whole capacity, as characters deleted earlier may linger beyond the current end. The
// writes are volatile so that the compiler does not drop them as useless just before the buffer is
// freed. The length is unchanged, so the caller must replace or discard the text next.
void CCtlEdit::WipeSecret() {
    if (!Styled(CTL_EDIT_STYLE_PASSWORD))
        return;
    volatile char16_t* p = m_text.data();
    for (size_t i = 0, n = m_text.capacity(); i < n; ++i)
        p[i] = 0;
}

// Returns whether something went to the clipboard. A password is refused whatever is selected.
// With the hint shown there is no text to select, so the hint itself is copied.
bool CCtlEdit::Copy() {
    if (Styled(CTL_EDIT_STYLE_PASSWORD))
        return false;
    if (HintShown()) {
        OsClipboardSetText(m_hintDecoded.c_str());
        return true;
    }
    uint32_t min = SelMin(), max = SelMax();
    if (min == max)
        return false;
    std::u16string selected = m_text.substr(min, max - min);
    OsClipboardSetText(selected.c_str());
    return true;
}

// Returns whether text was inserted, and KeyTable notifies the parent on that answer. Everything
// that can refuse the paste comes before DeleteSelection, so a failed paste leaves the selection
// in place.
bool CCtlEdit::Paste() {
    if (m_readOnly || Styled(CTL_EDIT_STYLE_NO_PASTE))
        return false;
    uint32_t id = m_frameId;
    CompleteComposition();
    if (!FrameIsValid(id))
        return false;
    uint32_t room = RoomLeft();
    if (!room)
        return false;
    CArray<char16_t> clip;
    // One more than the room is asked for, to leave space for the terminator.
    OsClipboardGetText(room + 1, &clip);
    // The clipboard's text is outside input: up to its terminator, within room.
    uint32_t count = 0;
    while (count < clip.Count() && count < room && clip[count])
        ++count;
    if (!count)
        return false;
    DeleteSelection();
    // The room is worked out again from the text as it now is, since DeleteSelection may have
    // filtered it. Continuing the example at RoomLeft, 5 characters remain and 11 - 1 - 5 = 5 may
    // go in, which meets the assertion in InsertText.
    count = std::min(count, m_maxCharCount - 1 - uint32_t(m_text.size()));
    InsertText(clip.Ptr(), count);
    // The pasted characters have not been through the filter, so the whole text is filtered
    // whatever the styles.
    ApplyLimits(false, true);
    Invalidate();
    return true;
}

// With Shift the other end of the selection stays put and the selection grows or shrinks; without
// it both ends meet and nothing is selected.
void CCtlEdit::MoveCursor(uint32_t cursor, bool shift) {
    m_cursorIndex = cursor;
    if (!shift)
        m_selectionTermIndex = cursor;
}

// Each case does its own work and sets flags for the steps after the switch: tell the parent,
// repaint, hand the selection to the input method. Alt combinations and unlisted keys do nothing
// here. Several cases can reach the parent, so the flags and the id are locals that outlive the
// object.
void CCtlEdit::KeyTable(uint32_t key, uint32_t modifiers) {
    if (modifiers & MOD_ALT)
        return;
    bool ctrl = modifiers & MOD_CTRL, shift = modifiers & MOD_SHIFT;
    bool invalidate = true, changed = false, handSelection = false;
    uint32_t id = m_frameId;
    uint32_t end = uint32_t(m_text.size());
    switch (key) {
        case OS_KEY_CAPSLOCK:
            UpdateCapsWarning(OsInputIsCapsLock(OS_KEY_CAPSLOCK) != 0);
            break;
        case OS_KEY_ESCAPE:
            Notify(CTL_EDIT_NOTIFY_ESCAPE);
            invalidate = false;
            break;
        case OS_KEY_BACKSPACE:
        case OS_KEY_DELETE:
            // A read-only edit's text did not change: its parent is not told
            // it did.
            if (m_readOnly) {
                invalidate = false;
                break;
            }
            // With nothing selected the neighbouring character is selected first, so both keys
            // share DeleteSelection. Backspace at 3 selects 2 to 3, and Delete at 3 selects 3 to
            // 4.
            if (SelMin() == SelMax()) {
                if (key == OS_KEY_BACKSPACE && m_cursorIndex)
                    m_selectionTermIndex = m_cursorIndex - 1;
                else if (key == OS_KEY_DELETE && m_cursorIndex < end)
                    m_selectionTermIndex = m_cursorIndex + 1;
            }
            DeleteSelection();
            ApplyLimits(true, true);
            changed = true;
            break;
        case OS_KEY_ENTER:
        case OS_KEY_PAD_ENTER:
            Notify(CTL_EDIT_NOTIFY_ENTER);
            invalidate = false;
            break;
        case OS_KEY_TAB:
            Notify(CTL_EDIT_NOTIFY_TAB);
            invalidate = false;
            break;
        case OS_KEY_END:
            MoveCursor(end, shift);
            handSelection = true;
            break;
        case OS_KEY_HOME:
            MoveCursor(0, shift);
            handSelection = true;
            break;
        case OS_KEY_LEFT: {
            uint32_t to = m_cursorIndex;
            if (ctrl) {
                if (m_cursorIndex)
                    to = CtlEditPrevWordStart(m_text.c_str(), m_cursorIndex - 1);
            } else if (SelMin() == SelMax() || shift) {
                to = m_cursorIndex ? m_cursorIndex - 1 : 0;
            } else {
                // An arrow without Shift first collapses a selection to the edge on its side,
                // without a further step. With 2 to 5 selected, Left goes to 2 and Right to 5.
                to = SelMin();
            }
            MoveCursor(to, shift);
            handSelection = true;
            break;
        }
        case OS_KEY_RIGHT: {
            uint32_t to = m_cursorIndex;
            if (ctrl) {
                if (m_cursorIndex < end)
                    to = CtlEditNextWordStart(m_text.c_str(), m_cursorIndex + 1);
            } else if (SelMin() == SelMax() || shift) {
                to = std::min(m_cursorIndex + 1, end);
            } else {
                to = SelMax();
            }
            MoveCursor(to, shift);
            handSelection = true;
            break;
        }
        case OS_KEY_A:
            if (ctrl) {
                m_cursorIndex = end;
                m_selectionTermIndex = 0;
            }
            break;
        case OS_KEY_A + ('C' - 'A'):
            if (ctrl)
                Copy();
            invalidate = false;
            break;
        case OS_KEY_A + ('V' - 'A'):
            if (ctrl) {
                changed = Paste();
                invalidate = changed;
            }
            break;
        case OS_KEY_A + ('X' - 'A'):
            if (ctrl) {
                // A read-only edit does not get as far as Copy, so Ctrl+X leaves the clipboard as
                // it was. In a password edit Copy refuses and nothing is cut.
                changed = !m_readOnly && Copy();
                if (changed)
                    DeleteSelection();
                invalidate = changed;
            }
            break;
        default:
            return;
    }
    // A notification or the end of a composition in the switch may have destroyed the edit; from
    // here on members are used again.
    if (!FrameIsValid(id))
        return;
    if (changed) {
        Notify(CTL_EDIT_NOTIFY_CHANGED);
        if (!FrameIsValid(id))
            return;
    }
    if (invalidate)
        Invalidate();
    if (handSelection)
        ImeHandSelection();
}

void CCtlEdit::KeyDown(const FrameMsgKey* key) {
    KeyTable(key->key, key->modifiers);
}

void CCtlEdit::MouseDown(const FrameMsgMouse* mouse) {
    // During a composition a click only ends it and does not move the cursor. Returning at once
    // also avoids using an edit that the completion may have destroyed.
    if (m_composing) {
        CompleteComposition();
        return;
    }
    if (mouse->button != 0)
        return;
    m_mouseDown = {mouse->x, mouse->y};
    // A double click selects around the cursor as the first click left it. In "one two" with the
    // cursor at 1 the selection runs from 0 to 4, so it takes in the blank after the word.
    if (mouse->doubleClick & 1) {
        uint32_t cursor = m_cursorIndex;
        m_selectionTermIndex = CtlEditPrevWordStart(m_text.c_str(), cursor);
        m_cursorIndex = CtlEditNextWordStart(m_text.c_str(), cursor);
    } else {
        HitTest({mouse->x, mouse->y});
        // The hit test moves just the cursor. With Shift held the other end stays where it was, so
        // the click extends the selection.
        if (!(mouse->modifiers & MOD_SHIFT))
            m_selectionTermIndex = m_cursorIndex;
    }
    Invalidate();
    ImeHandSelection();
}

namespace {
// One value for the whole process, 0 when no edit has the focus. It holds a frame id and not a
// pointer.
uint32_t s_imeTarget;  // the frame of the edit holding the key focus
}  // namespace

bool CCtlEdit::IsImeTarget() const {
    return s_imeTarget == m_frameId && Styled(CTL_EDIT_STYLE_ENABLE_IME);
}

// On gaining the focus the edit becomes the input-method target before the parent hears of it, and
// the input method is switched on after that, if the edit still exists. On losing it the order is
// reversed: the input method is released first and the parent told last.
void CCtlEdit::Focus(bool gained) {
    uint32_t id = m_frameId;
    if (gained) {
        s_imeTarget = m_frameId;
        if (Styled(CTL_EDIT_STYLE_PASSWORD))
            UpdateCapsWarning(OsInputIsCapsLock(OS_KEY_CAPSLOCK) != 0);
        // Selects the whole text with the cursor at its end, so that typing replaces it. Read-only
        // edits and those that keep their selection are left alone.
        if (!m_readOnly && !Styled(CTL_EDIT_STYLE_KEEP_SELECTION)) {
            m_selectionTermIndex = 0;
            m_cursorIndex = uint32_t(m_text.size());
        }
        Invalidate();
        Notify(CTL_EDIT_NOTIFY_FOCUS);
        if (!FrameIsValid(id))
            return;
        SwitchImeOn();
        ImeHandText();
        ImeHandSelection();
        return;
    }
    // Cleared only while it is still this edit's, as another edit may already have taken the focus
    // over.
    if (s_imeTarget == m_frameId)
        s_imeTarget = 0;
    if (Styled(CTL_EDIT_STYLE_PASSWORD))
        FadeOutCapsWarning();
    ReleaseIme(true);
    if (!FrameIsValid(id))
        return;
    if (!Styled(CTL_EDIT_STYLE_KEEP_SELECTION))
        m_selectionTermIndex = m_cursorIndex;
    Invalidate();
    Notify(CTL_EDIT_NOTIFY_BLUR);
}

// The input-method target is process-wide; an edit that is destroyed while
// it holds it gives it up.
void CtlEditForgetTarget(uint32_t frameId) {
    if (s_imeTarget == frameId)
        s_imeTarget = 0;
}

// ---------------------------------------------------------------------------
// Hint, Caps Lock warning, marks, limits

void CCtlEdit::SetHint(const char16_t* coded) {
    // The old words become invalid first, so HintShown is false until the new ones are decoded.
    // The coded text is kept for decoding again when the language changes. Null or an empty string
    // removes the hint.
    m_hintDecodedValid = false;
    m_hintDecoded.clear();
    if (coded && *coded) {
        FrameRegisterMsg(m_frameId, FRAME_MSG_LANGUAGE);
        m_hintCoded = coded;
        // The coded text must be stored before this request, because OnDecoded ignores an answer
        // while m_hintCoded is empty. The repaint also comes from there.
        FrameDecodeText(m_frameId, HINT_TAG, m_hintCoded.c_str());
    } else {
        m_hintCoded.clear();
        Invalidate();
    }
}

void CCtlEdit::OnDecoded(const FrameMsgDecodedText* decoded) {
    // An answer can arrive after the hint was removed; it is dropped here, so the old hint does
    // not come back.
    if (decoded->tag != HINT_TAG || m_hintCoded.empty() || !decoded->text)
        return;
    m_hintDecoded = decoded->text;
    m_hintDecodedValid = true;
    if (m_text.empty())
        Invalidate();
}

void CCtlEdit::OnLanguage() {
    if (m_hintCoded.empty())
        return;
    m_hintDecoded.clear();
    m_hintDecodedValid = false;
    FrameDecodeText(m_frameId, HINT_TAG, m_hintCoded.c_str());
}

// Shows or removes the Caps Lock warning of a password edit. The child frame exists only while the
// warning is shown or fading: it is made on demand and destroyed at the end of its fade-out.
void CCtlEdit::UpdateCapsWarning(bool capsDown) {
    if (!Styled(CTL_EDIT_STYLE_PASSWORD))
        return;
    uint32_t child = FrameGetChild(m_frameId, CTL_EDIT_CHILD_CAPS_WARNING);
    if (capsDown) {
        if (!child) {
            CtlEditCapsWarning warning{};
            uint32_t id = m_frameId;
            // The edit sends itself this message so that a class laid over it can supply the
            // warning. If nobody answers, createParam stays null and no warning is made.
            FrameSendMsg(m_frameId, CTLEDIT_MSG_CAPS_WARNING, nullptr, &warning);
            if (!FrameIsValid(id) || !warning.createParam)
                return;
            child = FrameCreate(m_frameId, 0x120, CTL_EDIT_CHILD_CAPS_WARNING, CtlTextProc,
                                warning.createParam);
            if (!child)
                return;
            if (warning.proc)
                FrameSubclass(child, warning.proc, 0);
            // The child starts out invisible, so it does not flash at full strength before the
            // fade-in.
            FrameSetOpacity(child, 0);
            // Placed now: the edit's rectangle may not change again.
            PlaceCapsWarning();
        }
        FrameFadeOpacity(child, 0, 1, CAPS_FADE_SECONDS, 0);
    } else if (child) {
        FrameFadeOpacity(child, 1, 0, CAPS_FADE_SECONDS, FRAME_FADE_DESTROY);
    }
}

void CCtlEdit::FadeOutCapsWarning() {
    if (uint32_t child = FrameGetChild(m_frameId, CTL_EDIT_CHILD_CAPS_WARNING))
        FrameFadeOpacity(child, 1, 0, CAPS_FADE_SECONDS, FRAME_FADE_DESTROY);
}

void CCtlEdit::SetMarks(const CtlEditMarks* marks) {
    ASSERT(marks);
    uint32_t count = marks->count;
    ASSERT_TEXT(!count || marks->marks, "marks");
    // The same marks again cost no repaint. The count is compared first, so the memory comparison
    // stays within both arrays, and it is skipped for an empty set, where the pointer may be null.
    if (count == m_marks.size() &&
        (!count || !std::memcmp(m_marks.data(), marks->marks, count * sizeof(uint32_t))))
        return;
    m_marks.assign(marks->marks, marks->marks + count);
    FrameInvalidate(m_frameId);
}

void CCtlEdit::SetLimit(uint32_t charCount) {
    ASSERT_TEXT(charCount >= 1, "charCount >= 1");
    m_maxCharCount = charCount;
    // A password's text gets all the room it may use at once, so it never
    // moves and leaves a copy behind in freed memory.
    if (Styled(CTL_EDIT_STYLE_PASSWORD) && m_text.capacity() < charCount) {
        std::u16string room;
        // The room is reserved before the text is copied in, so the copy does not allocate again.
        // The old buffer is wiped before the swap, since room then owns it and frees it on leaving
        // the block.
        room.reserve(charCount);
        room.assign(m_text);
        WipeSecret();
        m_text.swap(room);
    }
    if (m_maxCharCount < Count()) {
        // No forced update is needed: the text is over the new limit, so it is cut, and a cut
        // hands the text to the input method anyway.
        ApplyLimits(true, false);
        Invalidate();
    }
}

void CCtlEdit::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    uint32_t id = m_frameId;
    CompleteComposition();
    if (FrameIsValid(id))
        Invalidate();
}

void CCtlEdit::Measure(FrameMsgMeasure* measure) {
    std::u16string text = DisplayText();
    float fontHeight = FrameGetFontHeight(m_frameId);
    // With neither text nor hint the edit still asks for a square one font height wide, so it does
    // not shrink to nothing.
    if (text.empty()) {
        *measure->size = {fontHeight, fontHeight};
        return;
    }
    FrameRectF rect{0, 0, measure->availWidth, measure->availHeight};
    *measure->size = FrameMeasureText(m_frameId, text.c_str(), 0xFFFFFFFFu, &rect,
                                      FRAME_TEXT_SINGLE_LINE, FRAME_TEXT_STYLE_DEFAULT, 0,
                                      nullptr);
}

// Child positions count from the client corner, so the frame's rectangle is shifted by it. With
// the frame at 100 and the client area at 104, the frame's left edge becomes -4.
void CCtlEdit::PlaceCapsWarning() {
    const FrameRectF f = FrameGetFrameRect(m_frameId), c = FrameGetClientRect(m_frameId);
    PlaceCapsWarning({f.x0 - c.x0, f.y0 - c.y0, f.x1 - c.x0, f.y1 - c.y0});
}

// The warning hangs at the lower left of the edit's frame (given from the
// client corner).
void CCtlEdit::PlaceCapsWarning(const FrameRectF& frame) {
    if (uint32_t child = FrameGetChild(m_frameId, CTL_EDIT_CHILD_CAPS_WARNING)) {
        // The width is bounded at 200 and the height is as good as free, so long words wrap into
        // more lines. With the frame's corner at -4, -4 and a warning of 120 by 20, the position
        // is -140, -24: left of the edit and below its lower edge.
        FrameSize size = FrameCalcSize(child, {200, 1e6f});
        FrameSetPosition(child, {frame.x0 - size.w - 16, frame.y0 - size.h}, size);
    }
}

void CCtlEdit::RectChanged(const FrameMsgRectChanged* changed) {
    PlaceCapsWarning(changed->frame);
    PlaceImeWindows();
}

// ---------------------------------------------------------------------------
// Public functions and the procedure

void CtlEditGetText(uint32_t frameId, uint32_t length, char16_t* buffer) {
    ASSERT_TEXT(buffer, "text");
    // The buffer length travels in the message pointer itself, and the procedure casts it back to
    // a number.
    FrameSendMsg(frameId, CTLEDIT_MSG_GET_TEXT, reinterpret_cast<void*>(uintptr_t(length)), buffer);
}

void CtlEditSetText(uint32_t frameId, const char16_t* text) {
    ASSERT_TEXT(text, "text");
    FrameSendMsg(frameId, CTLEDIT_MSG_SET_TEXT, const_cast<char16_t*>(text), nullptr);
}

void CtlEditSetSelection(uint32_t frameId, uint32_t cursorIndex, uint32_t selectionTermIndex) {
    CtlEditSelection selection{cursorIndex, selectionTermIndex};
    FrameSendMsg(frameId, CTLEDIT_MSG_SET_SELECTION, &selection, nullptr);
}

uintptr_t CtlGetValue70(uint32_t frameId) {
    return CtlQueryValue70(frameId);
}

uintptr_t CtlGetValue72(uint32_t frameId) {
    return CtlQueryValue72(frameId);
}

int CtlEditProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    // Null before FRAME_MSG_CREATE and again once FRAME_MSG_DESTROY has cleared the parameter, so
    // the cases that use the object test it first.
    CCtlEdit* edit = CtlEditFromHdr(hdr);
    // The styles are copied anew with each message, so a style changed on the frame takes effect
    // without a message of its own.
    if (edit)
        edit->m_styles = hdr->styles;
    switch (hdr->msgId) {
        case FRAME_MSG_DRAW_CONTENT: {
            auto* draw = static_cast<FrameMsgDraw*>(msg);
            if (edit)
                edit->DrawElement(draw->element, draw->value, draw->rect, draw->layer);
            return 0;
        }
        case FRAME_MSG_CHAR:
            if (edit)
                edit->InsertChar(char16_t(static_cast<FrameMsgChar*>(msg)->ch));
            break;
        case FRAME_MSG_GET_BASE: {
            auto* base = static_cast<FrameMsgGetBase*>(msg);
            uint32_t styles = *base->styles;
            // These checks read the styles from the message because the object may not exist yet.
            ASSERT_TEXT(!((styles & CTL_EDIT_STYLE_ENABLE_IME) && (styles & CTL_EDIT_STYLE_PASSWORD)),
                        "!( (*msg.styles & CTL_EDIT_STYLE_ENABLE_IME) && (*msg.styles & "
                        "CTL_EDIT_STYLE_PASSWORD) )");
            ASSERT_TEXT(!((styles & CTL_EDIT_STYLE_MULTIWORD) &&
                          !(styles & (CTL_EDIT_STYLE_ALPHA | CTL_EDIT_STYLE_NUMERIC))),
                        "!( (*msg.styles & CTL_EDIT_STYLE_MULTIWORD) && !(*msg.styles & "
                        "(CTL_EDIT_STYLE_ALPHA | CTL_EDIT_STYLE_NUMERIC)) )");
            // The two contradict each other: the filter tests for no white space first and would
            // drop the very blanks that separate the words.
            ASSERT_TEXT(!((styles & CTL_EDIT_STYLE_MULTIWORD) && (styles & CTL_EDIT_STYLE_NO_WHITESPACE)),
                        "!( (*msg.styles & CTL_EDIT_STYLE_MULTIWORD) && (*msg.styles & "
                        "CTL_EDIT_STYLE_NO_WHITESPACE) )");
            *base->styles |= CTL_STYLE_TABSTOP;
            *base->baseProc = CtlDefProc;
            break;
        }
        case FRAME_MSG_DRAW_BACKGROUND:
            if (edit)
                edit->Draw(static_cast<FrameMsgRebuild*>(msg));
            break;
        case FRAME_MSG_CREATE: {
            ASSERT_TEXT(!edit, "!obj");
            void* block;
            // The multi-line style chooses the class once, here. Setting or clearing it later
            // changes m_styles but not the object's class.
            if (hdr->styles & CTL_EDIT_STYLE_MULTILINE)
                edit = ::new (block = MEMALLOC(sizeof(CCtlEditMultiLine), 0)) CCtlEditMultiLine;
            else
                edit = ::new (block = MEMALLOC(sizeof(CCtlEdit), 0)) CCtlEdit;
            edit->m_frameId = hdr->frameId;
            edit->m_styles = hdr->styles;
            *hdr->param = reinterpret_cast<uintptr_t>(edit);
            break;
        }
        case FRAME_MSG_CREATED:
            if (edit)
                edit->Created();
            break;
        case FRAME_MSG_DESTROY: {
            ASSERT_TEXT(edit, "obj");
            // The order matters. The input method lets go while the object is whole, the password
            // is wiped while its buffer still exists, and the frame's parameter is cleared before
            // the destructor, so a message sent during it finds no object.
            edit->ReleaseIme(false);
            CtlEditForgetTarget(hdr->frameId);
            edit->WipeSecret();
            *hdr->param = 0;
            edit->~CCtlEdit();
            // Pairs with the MEMALLOC and placement new at creation, which is why the destructor
            // is called by hand and delete is not used.
            MemFree(edit);
            break;
        }
        case FRAME_MSG_GET_CLIENT_INSETS: {
            ASSERT_TEXT(out, "param");
            *static_cast<FrameRectF*>(out) = {4, 4, 4, 4};
            break;
        }
        case FRAME_MSG_IME_22:
        case FRAME_MSG_IME_23:
        case FRAME_MSG_IME_24:
        case FRAME_MSG_IME_26:
        case FRAME_MSG_IME_27:
        case FRAME_MSG_IME_28:
        case FRAME_MSG_IME_29:
            if (edit)
                edit->ImeMessage(hdr->msgId, msg);
            break;
        case FRAME_MSG_IME_25: {
            auto* mode = static_cast<FrameMsgImeMode*>(msg);
            // Repaints only if the mode or language differs, so repeated reports cost nothing.
            if (edit && (mode->mode != edit->m_inputStatus || mode->language != edit->m_inputLanguage)) {
                edit->m_inputStatus = mode->mode;
                edit->m_inputLanguage = mode->language;
                edit->Invalidate();
            }
            break;
        }
        case FRAME_MSG_KEY_DOWN:
            if (edit)
                edit->KeyDown(static_cast<FrameMsgKey*>(msg));
            break;
        case FRAME_MSG_KEY_FOCUS:
            if (edit)
                edit->Focus(static_cast<FrameMsgKeyFocus*>(msg)->focus != 0);
            break;
        case FRAME_MSG_MOUSE_DOWN:
            if (edit)
                edit->MouseDown(static_cast<FrameMsgMouse*>(msg));
            break;
        case FRAME_MSG_MOUSE_MOVE: {
            auto* mouse = static_cast<FrameMsgMouse*>(msg);
            if (edit && !edit->m_composing && (mouse->buttonState & 1)) {
                float dx = mouse->x - edit->m_mouseDown.x, dy = mouse->y - edit->m_mouseDown.y;
                // Distance is measured from the point of the press, so a move reported at that
                // same point does not disturb what the press selected. A real drag moves the
                // cursor by the hit test and leaves the other end, which extends the selection.
                if (dx * dx + dy * dy > 1.1920929e-7f && edit->HitTest({mouse->x, mouse->y})) {
                    edit->Invalidate();
                    edit->ImeHandSelection();
                }
            }
            break;
        }
        case FRAME_MSG_MOUSE_WHEEL:
            if (edit)
                edit->Wheel(static_cast<FrameMsgMouse*>(msg));
            break;
        case FRAME_MSG_CHILD_NOTIFY: {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            // The warning's words arrive after it was made: it grows.
            if (edit && notify->childCode == CTL_EDIT_CHILD_CAPS_WARNING &&
                notify->notifyId == FRAME_NOTIFY_SIZE)
                edit->PlaceCapsWarning();
            if (edit)
                edit->ChildNotify(notify);
            break;
        }
        case FRAME_MSG_RECT_CHANGED:
            if (edit)
                edit->RectChanged(static_cast<FrameMsgRectChanged*>(msg));
            break;
        case FRAME_MSG_MEASURE:
            if (edit)
                edit->Measure(static_cast<FrameMsgMeasure*>(msg));
            break;
        case FRAME_MSG_TEXT_STYLE:
            FrameInvalidate(hdr->frameId);
            FrameInvalidateSize(hdr->frameId);
            break;
        case FRAME_MSG_DECODED_TEXT:
            if (edit)
                edit->OnDecoded(static_cast<FrameMsgDecodedText*>(msg));
            break;
        case FRAME_MSG_LANGUAGE:
            if (edit)
                edit->OnLanguage();
            break;
        case CTLEDIT_MSG_GET_READ_ONLY:
            ASSERT_TEXT(out, "readOnly");
            if (edit)
                *static_cast<uintptr_t*>(out) = edit->m_readOnly;
            break;
        case CTLEDIT_MSG_GET_TEXT: {
            ASSERT_TEXT(out, "text");
            auto* buffer = static_cast<char16_t*>(out);
            size_t length = reinterpret_cast<uintptr_t>(msg);
            // With a length of zero the buffer is not touched, not even to terminate it.
            if (edit && length) {
                StrCopy(buffer, edit->m_text.c_str(), length);
                size_t copied = StrLen(buffer);
                // The filter keeps one blank at the end while the user types, as another word may
                // follow. Readers do not get it: "one " is returned as "one". One step is enough,
                // since the filter leaves no two blanks together.
                if (edit->Styled(CTL_EDIT_STYLE_MULTIWORD) && copied &&
                    CtlEditIsBlank(buffer[copied - 1]))
                    buffer[copied - 1] = 0;
            }
            break;
        }
        case CTLEDIT_MSG_GET_LENGTH: {
            ASSERT_TEXT(out, "textLen");
            if (!edit)
                break;
            size_t length = edit->m_text.size();
            // Leaves out the same final blank as CTLEDIT_MSG_GET_TEXT, so the two agree: "one "
            // has length 3.
            if (edit->Styled(CTL_EDIT_STYLE_MULTIWORD) && length &&
                CtlEditIsBlank(edit->m_text.back()))
                --length;
            *static_cast<uintptr_t*>(out) = length;
            break;
        }
        case CTLEDIT_MSG_SET_MARKS:
            if (edit)
                edit->SetMarks(static_cast<CtlEditMarks*>(msg));
            break;
        case CTLEDIT_MSG_SET_LIMIT:
            // Clamped before the cast, because a plain cast would turn 0x100000000 into 0, which
            // SetLimit refuses.
            if (edit)
                edit->SetLimit(uint32_t(std::min<uintptr_t>(reinterpret_cast<uintptr_t>(msg), 0xFFFFFFFFu)));
            break;
        case CTLEDIT_MSG_SET_READ_ONLY:
            if (edit)
                edit->SetReadOnly(msg != nullptr);
            break;
        case CTLEDIT_MSG_SET_HINT:
            if (edit)
                edit->SetHint(static_cast<const char16_t*>(msg));
            break;
        case CTLEDIT_MSG_SET_SELECTION:
            ASSERT(msg);
            if (edit)
                edit->SelectRange(*static_cast<CtlEditSelection*>(msg));
            break;
        case CTLEDIT_MSG_SET_TEXT:
            if (edit)
                edit->SetText(static_cast<const char16_t*>(msg));
            break;
        case CTLEDIT_MSG_DISPLAY_TEXT: {
            auto* args = static_cast<FrameMsgTextArgs*>(msg);
            FrameTextRecord record{args->text, args->value, args->rect, uint32_t(args->value2),
                                   0, nullptr, nullptr};
            FrameSetTextRecord(hdr->frameId, &record);
            break;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
