// The text-services objects (see ctf.h).
#include "base/os/win32/ime/ctf.h"

#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/ime/ime.h"
#include "base/rtl/mem.h"

using namespace win;

namespace {

// Holds an edit control's text in a store that a framework sink can lock, read and edit, and
// queues the results to the window as records. The sink works inside a lock granted by
// RequestLock, while the control's own changes come in through SetDocText and SetDocSelection,
// which do nothing during a lock. Composition callbacks update the store's state, and OnEndEdit
// then sends one snapshot of it. The free functions at the end reach the single store through this
// pointer and tolerate it being null. The candidate and reading reporter and the clipboard data
// object keep their own state and never touch the store.
CtfTextStore* s_store;  // the attached window's store
// Kept apart from the store so that the state set by CtfEnable and CtfDisable outlives a change of
// window.
bool s_focused;         // the enabled document has the focus

// Count includes the terminator, so the length is one less. This needs a text that holds at least
// its terminator.
int32_t Len(const CArray<char16_t>& text) {
    return int32_t(text.Count()) - 1;
}

// Replaces [start, end) of a terminated text.
void Replace(CArray<char16_t>& text, unsigned start, unsigned end, const char16_t* chars,
             unsigned count) {
    unsigned len = text.Count() - 1;
    unsigned newLen = len - (end - start) + count;
    // The tail includes the terminator. Replacing [1, 3) of "abcd" with "xyz" gives len 4, newLen
    // 5 and tail 2 ("d" and the terminator), which moves from 3 to 4 and leaves "axyzd".
    unsigned tail = len + 1 - end;
    // Growing has to come before the move, which writes past the old end. Shrinking has to wait
    // until after it, or the tail would be cut off before it is moved.
    if (newLen + 1 > text.Count())
        text.SetCount(newLen + 1);
    MemMove(text.Ptr() + start + count, text.Ptr() + end, tail * sizeof(char16_t));
    if (newLen + 1 < text.Count())
        text.SetCount(newLen + 1);
    if (count)
        MemCopy(text.Ptr() + start, chars, count * sizeof(char16_t));
}

}  // namespace

// --- the text store ---

CtfTextStore::CtfTextStore(HWND window) : m_window(window) {
    // An empty text is one terminator, not an empty array; Len and Replace subtract one from the
    // count and would go wrong on zero.
    m_text.Add(0);
}

// There is room for one sink. Advising the same sink again just replaces its mask; a different one
// is refused until UnadviseSink. The store keeps a bare pointer and never deletes it, so a sink
// must be unadvised before it is destroyed.
CtfResult CtfTextStore::AdviseSink(CtfTextStoreSink* sink, uint32_t mask) {
    if (!sink)
        return CtfResult(CTF_E_INVALIDARG);
    if (sink == m_sink) {
        m_mask = mask;
        return CTF_S_OK;
    }
    if (m_sink)
        return CtfResult(CTF_E_ADVISELIMIT);
    m_sink = sink;
    m_mask = mask;
    return CTF_S_OK;
}

CtfResult CtfTextStore::UnadviseSink(CtfTextStoreSink* sink) {
    if (!sink || sink != m_sink)
        return CtfResult(CTF_E_NOCONNECTION);
    m_sink = nullptr;
    m_mask = 0;
    return CTF_S_OK;
}

// The return value says whether the request was handled; the outcome of the lock itself goes to
// session. A refused lock therefore still returns CTF_S_OK with an error in session. When no lock
// is held, the sink does its work inside OnLockGranted, and the lock is over when this returns.
CtfResult CtfTextStore::RequestLock(uint32_t lockFlags, CtfResult* session) {
    ASSERT(session);
    if (!m_sink)
        return CtfResult(CTF_E_UNEXPECTED);
    if (!Locked()) {
        // The mask drops the sync bit, so flags 0x7 are held as 0x6. The sink still gets the flags
        // as they were passed.
        m_lock = lockFlags & CTF_LOCK_READWRITE;
        *session = m_sink->OnLockGranted(lockFlags);
        Unlock();
        return CTF_S_OK;
    }
    // A synchronous request cannot wait for the current holder, so it fails at once.
    if (lockFlags & CTF_LOCK_SYNC) {
        *session = CtfResult(CTF_E_SYNCHRONOUS);
    } else if ((lockFlags & CTF_LOCK_READWRITE) == CTF_LOCK_READWRITE &&
               m_lock == CTF_LOCK_READ) {
        // One flag is enough: several write requests made during the same read lock end in a
        // single grant.
        m_queuedWrite = true;
        *session = CtfResult(CTF_S_ASYNC);
    } else {
        *session = CtfResult(CTF_E_FAIL);
    }
    return CTF_S_OK;
}

void CtfTextStore::Unlock() {
    // The lock must be cleared before the queued request is made, or RequestLock would see it as
    // still held and refuse it.
    m_lock = 0;
    if (m_queuedWrite) {
        // Cleared first, because RequestLock calls Unlock again and would otherwise grant the same
        // request without end.
        m_queuedWrite = false;
        CtfResult session;
        RequestLock(CTF_LOCK_READWRITE, &session);
    }
    // The nested Unlock of a queued write sends a pending notice and clears the flag, so the outer
    // call does not send it twice. The sink is told with no lock held and may ask for one from the
    // callback.
    if (m_layoutChanged) {
        m_layoutChanged = false;
        if (m_sink)
            m_sink->OnLayoutChange();
    }
}

CtfResult CtfTextStore::QueryInsert(int32_t start, int32_t end, int32_t* outStart,
                                    int32_t* outEnd) const {
    if (start < 0 || end < start || end > Len(m_text))
        return CtfResult(CTF_E_INVALIDARG);
    *outStart = start;
    *outEnd = end;
    return CTF_S_OK;
}

CtfResult CtfTextStore::GetSelection(int32_t index, CtfSelection* out) const {
    if (!Locked())
        return CtfResult(CTF_E_NOLOCK);
    // There is one selection, so index 0 and the default index mean the same.
    if (index != 0 && index != CTF_DEFAULT_SELECTION)
        return CtfResult(CTF_E_INVALIDARG);
    out->start = int32_t(m_selStart);
    out->end = int32_t(m_selEnd);
    out->activeEnd = m_interim ? CTF_AE_NONE : m_caret == m_selStart ? CTF_AE_START : CTF_AE_END;
    out->interim = m_interim;
    return CTF_S_OK;
}

// A count of zero succeeds and changes nothing. Positions are clamped to the text instead of
// refused, but start and end are not put in order; InsertTextAtSelection sorts them when it needs
// a range.
CtfResult CtfTextStore::SetSelection(const CtfSelection* sel, unsigned count) {
    if (count > 1)
        return CtfResult(CTF_E_INVALIDARG);
    if (!count)
        return CTF_S_OK;
    unsigned len = unsigned(Len(m_text));
    // The negative check comes before the cast: -3 becomes 0, whereas casting first would give a
    // huge value that clamps to the end of the text.
    m_selStart = std::min(unsigned(std::max(sel->start, 0)), len);
    m_selEnd = std::min(unsigned(std::max(sel->end, 0)), len);
    m_interim = sel->interim != 0;
    m_caret = !m_interim && sel->activeEnd == CTF_AE_START ? m_selStart : m_selEnd;
    // During a composition no selection record is sent, since the snapshot from OnEndEdit carries
    // the selection and caret.
    if (!m_composing && m_focused && !m_shuttingDown && m_window) {
        auto* rec = static_cast<OsInputRecord*>(MEMALLOC(sizeof(OsInputRecord), MEM_FLAG_ZERO));
        rec->code = OS_INPUT_IME_SELECTION;
        rec->x = int32_t(m_caret);
        rec->value = m_selStart;
        rec->flag = m_selEnd;
        ImeQueuePrivate(m_window, IME_MSG_RECORD, rec);
    }
    return CTF_S_OK;
}

// No terminator is written, so the caller must use copied. With a text of 5, start 2, end -1 and
// room for 2, the range is [2, 5) and 2 characters are copied. A start equal to the length is
// valid and copies none.
CtfResult CtfTextStore::GetText(int32_t start, int32_t end, char16_t* buffer, unsigned chars,
                                unsigned* copied) const {
    if (!Locked())
        return CtfResult(CTF_E_NOLOCK);
    int32_t len = Len(m_text);
    if (start < 0 || start > len)
        return CtfResult(CTF_E_INVALIDPOS);
    int32_t e = end == -1 ? len : std::min(std::max(end, start), len);
    unsigned n = std::min(unsigned(e - start), chars);
    if (n)
        MemCopy(buffer, m_text.Ptr() + start, n * sizeof(char16_t));
    *copied = n;
    return CTF_S_OK;
}

// Selects the clamped range and lets InsertTextAtSelection replace it, so the new text ends up
// selected. A null text deletes the range.
CtfResult CtfTextStore::SetText(int32_t start, int32_t end, const char16_t* text, unsigned count) {
    // The write flag value contains the read bit, so both bits are compared; testing for nonzero
    // would let a read lock through.
    if ((m_lock & CTF_LOCK_READWRITE) != CTF_LOCK_READWRITE)
        return CtfResult(CTF_E_NOLOCK);
    unsigned len = unsigned(Len(m_text));
    m_selStart = std::min(unsigned(std::max(start, 0)), len);
    m_selEnd = std::min(std::max(unsigned(std::max(end, 0)), m_selStart), len);
    m_interim = false;
    int32_t s, e;
    // With CTF_IAS_NOQUERY the two outputs are not written, so s and e stay unset and must not be
    // read.
    return InsertTextAtSelection(CTF_IAS_NOQUERY, text ? text : u"", text ? count : 0, &s, &e);
}

CtfResult CtfTextStore::InsertTextAtSelection(uint32_t flags, const char16_t* text, unsigned count,
                                              int32_t* outStart, int32_t* outEnd) {
    if ((flags & CTF_IAS_NOQUERY) && (!text || (flags & CTF_IAS_QUERYONLY)))
        return CtfResult(CTF_E_INVALIDARG);
    if (!Locked())
        return CtfResult(CTF_E_NOLOCK);
    // A query reports the range that an insert would replace and leaves the text alone.
    if (flags & CTF_IAS_QUERYONLY) {
        *outStart = int32_t(m_selStart);
        *outEnd = int32_t(m_selEnd);
        return CTF_S_OK;
    }
    if (!text)
        count = 0;
    unsigned start = std::min(m_selStart, m_selEnd);
    unsigned end = std::max(m_selStart, m_selEnd);
    Replace(m_text, start, end, text, count);
    m_selStart = start;
    m_selEnd = start + count;
    if (!(flags & CTF_IAS_NOQUERY)) {
        *outStart = int32_t(start);
        *outEnd = int32_t(m_selEnd);
    }
    // The sink hears of the change from Unlock, after the edit is over.
    m_layoutChanged = true;
    return CTF_S_OK;
}

CtfResult CtfTextStore::GetEndACP(int32_t* end) const {
    if (!Locked())
        return CtfResult(CTF_E_NOLOCK);
    *end = Len(m_text);
    return CTF_S_OK;
}

// Gives the whole text rectangle in screen coordinates. Clipping is decided first, while both
// rectangles are still in client coordinates.
CtfResult CtfTextStore::GetTextExt(int32_t view, RECT* rect, int* clipped) const {
    if (!m_window)
        return CtfResult(CTF_E_NOLAYOUT);
    if (!Locked())
        return CtfResult(CTF_E_NOLOCK);
    if (view != 0)
        return CtfResult(CTF_E_INVALIDARG);
    RECT client;
    if (!GetClientRect(m_window, &client))
        return CtfResult(CTF_E_NOLAYOUT);
    *clipped = m_rect.left < client.left || m_rect.top < client.top ||
               m_rect.right > client.right || m_rect.bottom > client.bottom;
    POINT a{m_rect.left, m_rect.top};
    POINT b{m_rect.right, m_rect.bottom};
    ClientToScreen(m_window, &a);
    ClientToScreen(m_window, &b);
    *rect = RECT{a.x, a.y, b.x, b.y};
    return CTF_S_OK;
}

void CtfTextStore::OnStartComposition() {
    if (m_composing)
        return;
    m_composing = true;
    m_attrsPresent = false;
    m_interim = false;
}

void CtfTextStore::OnUpdateComposition(int32_t compStart, int32_t compEnd, int32_t newStart,
                                       int32_t newEnd) {
    int32_t len = Len(m_text);
    newStart = std::clamp(newStart, 0, len);
    newEnd = std::clamp(newEnd, newStart, len);
    // The composition's front was committed: its start moved forward and it got shorter. Going
    // from [0, 6) to [4, 6) moves a caret at 2 up to 4, so that it does not stay inside the
    // committed text.
    if (newStart > compStart && newEnd - newStart < compEnd - compStart)
        m_caret = std::max(m_caret, unsigned(newStart));
    // The copy is cut to 255 characters, which leaves room for the terminator.
    unsigned n = std::min(unsigned(newEnd - newStart), unsigned(std::size(m_compText) - 1));
    if (n == m_compLength && MemCmp(m_compText, m_text.Ptr() + newStart, n * sizeof(char16_t)) == 0)
        return;
    MemCopy(m_compText, m_text.Ptr() + newStart, n * sizeof(char16_t));
    m_compText[n] = 0;
    m_compLength = n;
    m_compStart = newStart;
    m_compEnd = newEnd;
}

void CtfTextStore::OnEndComposition(int32_t rangeStart, int32_t rangeEnd) {
    // An empty range leaves the caret alone, which is what CtfTerminateComposition relies on when
    // it passes 0, 0.
    if (rangeStart != rangeEnd)
        m_caret = m_selEnd;
    m_composing = false;
    m_compStart = m_compEnd = std::clamp(rangeEnd, 0, Len(m_text));
    m_compLength = 0;
    m_compText[0] = 0;
    m_attrsPresent = false;
    m_interim = false;
}

void CtfTextStore::SetAttribute(int32_t start, int32_t end, uint32_t attr) {
    // Attributes are indexed by position in the document, not in the composition. With m_compEnd
    // at 6, a call for [2, 9) sets positions 2 to 5. OnUpdateComposition must therefore have set
    // the composition's end before.
    int32_t last = std::min(end, std::min(m_compEnd, int32_t(std::size(m_attrs))));
    for (int32_t i = std::max(start, 0); i < last; ++i)
        m_attrs[i] = uint8_t(attr > IME_RUN_ATTR_MAX ? IME_RUN_ATTR_OTHER : attr);
    m_attrsPresent = true;
}

void CtfTextStore::OnEndEdit() {
    if (m_shuttingDown)
        return;
    ImeRun runs[IME_RUNS_MAX];
    uint32_t runCount = 0;
    if (m_attrsPresent) {
        int32_t end = std::min(m_compEnd, int32_t(std::size(m_attrs)));
        // Joins neighbours with equal attributes into runs. A composition at [2, 6) with
        // attributes 1, 1, 3, 3 gives the runs [2, 4) with 1 and [4, 6) with 3. Whatever lies
        // beyond IME_RUNS_MAX runs is left out.
        for (int32_t i = m_compStart; i < end && runCount < IME_RUNS_MAX;) {
            int32_t j = i + 1;
            while (j < end && m_attrs[j] == m_attrs[i])
                ++j;
            runs[runCount++] = ImeRun{uint32_t(i), uint32_t(j), m_attrs[i]};
            i = j;
        }
    }
    ImeCompositionRecord fields{};
    fields.start = m_selStart;
    fields.end = m_selEnd;
    fields.cursor = m_caret;
    fields.composing = m_composing;
    fields.korean = m_interim;
    fields.runCount = runCount;
    // The count passed includes the terminator.
    ImeCompositionRecord* rec = ImeCompositionRecordCreate(fields, m_text.Ptr(), m_text.Count(), runs);
    Report(IME_MSG_COMPOSITION, rec);
}

// Takes over the payload: it is freed here when it cannot be queued, so callers must not touch it
// afterwards.
void CtfTextStore::Report(uint32_t message, void* payload) {
    if (m_shuttingDown || !m_window) {
        MemFree(payload);
        return;
    }
    ImeQueuePrivate(m_window, message, payload);
}

void CtfTextStore::SetDocText(const char16_t* text, unsigned count) {
    if (Locked())
        return;  // the framework is reading or writing the text
    m_text.SetCount(count + 1);
    if (count)
        MemCopy(m_text.Ptr(), text, count * sizeof(char16_t));
    m_text[count] = 0;
    // A shorter text may end before the old positions, so all three are clamped to it.
    m_selStart = std::min(m_selStart, count);
    m_selEnd = std::min(m_selEnd, count);
    m_caret = std::min(m_caret, count);
    m_layoutChanged = true;
    // Marks the lock as held just so that Unlock can end it and send the layout notice by its
    // usual path. No write can be waiting here, since one is queued only while a lock is held.
    m_lock = CTF_LOCK_READWRITE;
    Unlock();
}

// The ends may come in either order: 5 and 2 are stored as 2 and 5. Unlike SetSelection, this
// queues no record, as the change came from the control itself.
void CtfTextStore::SetDocSelection(unsigned caret, unsigned start, unsigned end) {
    if (Locked())
        return;
    unsigned len = unsigned(Len(m_text));
    m_caret = std::min(caret, len);
    m_selStart = std::min(std::min(start, end), len);
    m_selEnd = std::min(std::max(start, end), len);
    m_layoutChanged = true;
    m_lock = CTF_LOCK_READWRITE;
    Unlock();
}

void CtfTextStore::SetTextRect(int left, int top, int right, int bottom) {
    m_rect = RECT{left, top, right, bottom};
}

// --- candidate and reading elements ---

void CtfUiElements::BeginCandidates(uint32_t lang, bool horizontalElement) {
    // Lists can be nested; the count lets EndCandidates tell when the last one closes. The
    // direction is that of the list begun last.
    ++m_openLists;
    switch (lang) {
        case IME_LANG_JAPANESE:
        case IME_LANG_CHT: m_vertical = true; break;
        case IME_LANG_CHS: m_vertical = !horizontalElement; break;
        default: m_vertical = false; break;
    }
}

void CtfUiElements::UpdateCandidates(CtfCandidateElement* element, bool pageIndexChanged,
                                     bool numbered) {
    ASSERT(element);
    constexpr unsigned kMaxPages = 256;
    constexpr unsigned kPageSmall = 9;             // the usual page of numbered candidates
    constexpr unsigned kPageLarge = IME_CAND_MAX;  // when the framework made pages this large
    unsigned starts[kMaxPages];
    unsigned count = element->Count();
    if (pageIndexChanged && count) {
        // Pages of ten when the framework made one that large, else of nine.
        unsigned pages = std::min(element->PageIndex(starts, kMaxPages), kMaxPages);
        unsigned pageSize = kPageSmall;
        // One framework page of at least kPageLarge entries is enough to choose the large size.
        // With 20 candidates in pages of 5, the small size is used and the new starts are 0, 9 and
        // 18.
        for (unsigned i = 0; i < pages; ++i) {
            unsigned end = i + 1 < pages ? starts[i + 1] : count;
            if (end >= starts[i] + kPageLarge)
                pageSize = kPageLarge;
            if (end >= count)
                break;
        }
        unsigned n = 0;
        for (unsigned s = 0; s < count && n < kMaxPages; s += pageSize)
            starts[n++] = s;
        element->SetPageIndex(starts, n);
    }
    int selection = element->Selection();
    // The index is read again because SetPageIndex may just have changed it. The count is capped
    // because it could be larger than the array.
    unsigned pages = std::min(element->PageIndex(starts, kMaxPages), kMaxPages);
    unsigned page = element->CurrentPage();
    // A current page outside the index falls back to the first candidate.
    unsigned first = page < pages ? starts[page] : 0;
    unsigned end = page + 1 < pages ? starts[page + 1] : count;
    // Keeps the page within the list and within the number of entries a record can describe.
    end = std::min(std::min(end, count), first + IME_CAND_MAX);
    if (m_shuttingDown)
        return;
    auto* rec = static_cast<ImeCandidateRecord*>(MEMALLOC(sizeof(ImeCandidateRecord), MEM_FLAG_ZERO));
    rec->vertical = m_vertical;
    rec->total = count;
    rec->numbered = numbered;
    rec->selected = selection;
    rec->first = first;
    // The test keeps the unsigned subtraction from wrapping when the page starts at or after its
    // end.
    unsigned copied = end > first ? end - first : 0;
    rec->copied = copied;
    // A short page still reports at least nine: the page from 18 of 20 candidates has 2 copied and
    // a pageSize of 9.
    rec->pageSize = std::max(copied, kPageSmall);
    unsigned at = 0;
    // Strings are packed one after another, each with its terminator. Kept lengths of 2 and 1 take
    // 3 + 2 = 5 units, so textBytes is 10. Characters below IME_CAND_CHAR_MIN are dropped and long
    // strings cut. A null string becomes an empty one, so later entries keep their index.
    for (unsigned i = 0; i < copied; ++i) {
        const char16_t* s = element->String(first + i);
        unsigned n = 0;
        for (; s && *s; ++s) {
            if (*s >= IME_CAND_CHAR_MIN && n < IME_CAND_CHARS - 1)
                rec->text[at + n++] = *s;
        }
        rec->text[at + n] = 0;
        at += n + 1;
    }
    rec->textBytes = at * sizeof(char16_t);
    // The first update after opening announces the list; later ones refresh it until EndCandidates
    // resets the flag.
    ImeQueuePrivate(m_window, m_listShown ? IME_MSG_CAND_UPDATE : IME_MSG_CAND_FIRST, rec);
    m_listShown = true;
}

void CtfUiElements::EndCandidates() {
    // The zero test comes first, so an unmatched call cannot wrap the count. With two lists open,
    // the first call just lowers it to 1 and the window stays.
    if (!m_openLists || --m_openLists)
        return;
    m_listShown = false;
    if (!m_shuttingDown)
        ImeQueuePrivate(m_window, IME_MSG_CAND_CLOSE, nullptr);
}

void CtfUiElements::UpdateReading(CtfReadingElement* element) {
    ASSERT(element);
    if (m_shuttingDown)
        return;
    const char16_t* s = element->String();
    unsigned count = 0;
    // A null string counts as empty, and a long one is cut at IME_TEXT_MAX.
    while (s && s[count] && count < IME_TEXT_MAX)
        ++count;
    ImeReadingRecord* rec = ImeReadingRecordCreate(s, count, element->ErrorIndex(), !element->IsVertical());
    m_readingShown = true;
    ImeQueuePrivate(m_window, IME_MSG_READING_TSF, rec);
}

void CtfUiElements::EndReading() {
    m_readingShown = false;
    if (!m_shuttingDown)
        ImeQueuePrivate(m_window, IME_MSG_READING_CLOSE, nullptr);
}

// --- the data object ---

CtfDataObject::CtfDataObject(const char16_t* text) {
    size_t n = 0;
    while (text && text[n])
        ++n;
    // An empty or null text leaves m_block null, and GetData supplies the terminator itself.
    if (!n)
        return;
    m_block = GlobalAlloc(GMEM_FIXED, (n + 1) * sizeof(char16_t));
    if (m_block) {
        MemCopy(GlobalLock(m_block), text, (n + 1) * sizeof(char16_t));
        GlobalUnlock(m_block);
    }
}

CtfDataObject::~CtfDataObject() {
    if (m_block)
        GlobalFree(m_block);
}

CtfResult CtfDataObject::GetData(uint32_t format, HGLOBAL* out) const {
    ASSERT(out);
    *out = nullptr;
    if (format != CF_UNICODETEXT)
        return CtfResult(CTF_E_INVALIDARG);
    // The size comes from GlobalSize, which may exceed what was requested, because GetDataHere
    // checks the target against that same value. For an empty text the block has room for one
    // character, and GMEM_ZEROINIT makes it the terminator, since GetDataHere then copies nothing.
    size_t bytes = m_block ? GlobalSize(m_block) : sizeof(char16_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, bytes);
    if (!block)
        return CtfResult(CTF_E_OUTOFMEMORY);
    CtfResult r = GetDataHere(format, true, block);
    if (r != CtfResult(CTF_S_OK)) {
        GlobalFree(block);
        return r;
    }
    *out = block;
    return CTF_S_OK;
}

// Copies into a block the caller owns, which must be at least as large as the stored one. Any room
// beyond that is left as it was.
CtfResult CtfDataObject::GetDataHere(uint32_t format, bool globalMedium, HGLOBAL block) const {
    if (format != CF_UNICODETEXT)
        return CtfResult(CTF_DV_E_CLIPFORMAT);
    if (!globalMedium || !block)
        return CtfResult(CTF_DV_E_TYMED);
    size_t bytes = m_block ? GlobalSize(m_block) : 0;
    if (GlobalSize(block) < bytes)
        return CtfResult(CTF_STG_E_MEDIUMFULL);
    if (bytes) {
        MemCopy(GlobalLock(block), GlobalLock(m_block), bytes);
        GlobalUnlock(m_block);
        GlobalUnlock(block);
    }
    return CTF_S_OK;
}

CtfResult CtfDataObject::QueryGetData(uint32_t format, bool contentAspect, bool globalMedium) const {
    if (!contentAspect)
        return CtfResult(CTF_DV_E_DVASPECT);
    if (format != CF_UNICODETEXT || !globalMedium)
        return CtfResult(CTF_DV_E_TYMED);
    return CTF_S_OK;
}

// --- the manager ---

int CtfInit() {
    // No text-services framework runs on this platform.
    return 0;
}

// The new store starts with an empty text, no sink and no composition; nothing is carried over
// from the old one.
void CtfAttachWindow(HWND window) {
    delete s_store;
    s_store = new CtfTextStore(window);
}

void CtfShutdown() {
    if (s_store)
        s_store->Shutdown();
    delete s_store;
    s_store = nullptr;
    s_focused = false;
}

void CtfEnable() {
    s_focused = true;
    if (s_store)
        s_store->SetFocused(true);
}

void CtfDisable() {
    s_focused = false;
    if (s_store)
        s_store->SetFocused(false);
}

// Passes the recorded state on, which matters for a store attached after CtfEnable or CtfDisable,
// as a new store starts out focused.
void CtfOnFocusGained() {
    if (s_store)
        s_store->SetFocused(s_focused);
}

// The argument is ignored: a switch in either direction ends the composition.
void CtfSetFullScreen(int) {
    CtfTerminateComposition();
}

void CtfSetText(const char16_t* text, unsigned count) {
    // A null text counts as empty whatever the count says.
    if (s_store)
        s_store->SetDocText(text, text ? count : 0);
}

void CtfSetTextRect(int left, int top, int right, int bottom) {
    if (s_store)
        s_store->SetTextRect(left, top, right, bottom);
}

void CtfSetSelection(unsigned caret, unsigned start, unsigned end) {
    if (s_store)
        s_store->SetDocSelection(caret, start, end);
}

void CtfCancelCandidates() {}

void CtfSelectCandidate(unsigned) {}

// Resets the composition state but queues no snapshot, and the text stays as it is.
void CtfTerminateComposition() {
    if (s_store && s_store->IsComposing())
        s_store->OnEndComposition(0, 0);
}

int CtfPeekMessage(MSG* msg) {
    // PM_NOREMOVE leaves the message in the queue for a later CtfGetMessage.
    return PeekMessageW(msg, nullptr, 0, 0, PM_NOREMOVE);
}

int CtfGetMessage(MSG* msg, int* swallow) {
    *swallow = 0;
    // Passes on the result of GetMessageW, which is 0 for WM_QUIT and -1 on an error, so callers
    // should not treat it as a plain true or false.
    return GetMessageW(msg, nullptr, 0, 0);
}
