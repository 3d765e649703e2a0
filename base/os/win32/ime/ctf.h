// The text-services objects: the program's side of the text-services
// framework, which hosts input processors in place of the input-method
// manager's input methods.
//
// In framework mode the program offers the focused edit control's text
// through its own text store and draws candidate and reading windows
// itself; changes reach the input-method layer (ime.h) as the private
// messages 0x8004-0x800A with the same records the manager's path makes.
//
// The framework itself is not part of this platform: CtfInit finds none
// and answers 0, so the layer stays with the input-method manager. What has
// a meaning without it is built here as plain objects that the framework
// would drive:
// - CtfTextStore: the document text, the selection and caret, the lock
//   protocol (one lock at a time; a read-write request made during a read
//   lock is granted when the read lock ends), the advised sink, the
//   composition the framework runs in the text, and the composition
//   snapshot (0x8005) and selection record (11, through 0x8004) it reports.
// - The candidate and reading elements (CtfCandidateElement,
//   CtfReadingElement) and CtfUiElements, which pages candidates the
//   program's way and reports 0x8006-0x800A.
// - CtfDataObject: one wide text offered as CF_UNICODETEXT.
// After CtfTextStore::Shutdown nothing more is reported.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "platform/winsys/winsys.h"

using CtfResult = int32_t;  // the framework's result codes

enum : uint32_t {
    CTF_S_OK = 0,
    CTF_S_ASYNC = 0x00040300,           // the lock will be granted later
    CTF_E_NOTIMPL = 0x80004001,
    CTF_E_FAIL = 0x80004005,
    CTF_E_UNEXPECTED = 0x8000FFFF,
    CTF_E_INVALIDARG = 0x80070057,
    CTF_E_OUTOFMEMORY = 0x8007000E,
    CTF_E_NOCONNECTION = 0x80040200,    // CONNECT_E_NOCONNECTION
    CTF_E_ADVISELIMIT = 0x80040201,     // CONNECT_E_ADVISELIMIT
    CTF_E_INVALIDPOS = 0x80040200,      // TS_E_INVALIDPOS
    CTF_E_NOLOCK = 0x80040201,          // TS_E_NOLOCK
    CTF_E_SYNCHRONOUS = 0x80040205,     // TS_E_SYNCHRONOUS
    CTF_E_NOLAYOUT = 0x80040206,        // TS_E_NOLAYOUT
    CTF_DV_E_FORMATETC = 0x80040064,
    CTF_DV_E_TYMED = 0x80040069,
    CTF_DV_E_DVASPECT = 0x8004006B,
    CTF_DV_E_CLIPFORMAT = 0x8004006A,
    CTF_STG_E_MEDIUMFULL = 0x80030070,
};

// Lock flags (TS_LF_*).
enum : uint32_t {
    CTF_LOCK_SYNC = 0x1,
    CTF_LOCK_READ = 0x2,
    CTF_LOCK_READWRITE = 0x6,
};

// InsertTextAtSelection flags (TF_IAS_*).
enum : uint32_t { CTF_IAS_NOQUERY = 0x1, CTF_IAS_QUERYONLY = 0x2 };

// Where the caret sits in a selection (TS_AE_*).
enum CtfActiveEnd : uint32_t { CTF_AE_NONE = 0, CTF_AE_START = 1, CTF_AE_END = 2 };

inline constexpr int32_t CTF_DEFAULT_SELECTION = -1;

struct CtfSelection {
    int32_t start;
    int32_t end;
    CtfActiveEnd activeEnd;
    int32_t interim;
};

// The framework's side of a text store (ITextStoreACPSink).
class CtfTextStoreSink {
public:
    virtual ~CtfTextStoreSink() = default;
    virtual CtfResult OnLockGranted(uint32_t lockFlags) = 0;
    virtual void OnLayoutChange() = 0;
};

class CtfTextStore {
public:
    explicit CtfTextStore(win::HWND window);

    CtfResult AdviseSink(CtfTextStoreSink* sink, uint32_t mask);
    CtfResult UnadviseSink(CtfTextStoreSink* sink);
    CtfResult RequestLock(uint32_t lockFlags, CtfResult* session);
    CtfResult QueryInsert(int32_t start, int32_t end, int32_t* outStart, int32_t* outEnd) const;
    CtfResult GetSelection(int32_t index, CtfSelection* out) const;
    CtfResult SetSelection(const CtfSelection* sel, unsigned count);
    // end -1: to the end of the text. Copies at most chars characters.
    CtfResult GetText(int32_t start, int32_t end, char16_t* buffer, unsigned chars,
                      unsigned* copied) const;
    CtfResult SetText(int32_t start, int32_t end, const char16_t* text, unsigned count);
    CtfResult InsertTextAtSelection(uint32_t flags, const char16_t* text, unsigned count,
                                    int32_t* outStart, int32_t* outEnd);
    CtfResult GetEndACP(int32_t* end) const;
    CtfResult GetTextExt(int32_t view, win::RECT* rect, int* clipped) const;

    // The framework's composition in the text (ITfContextOwnerCompositionSink).
    void OnStartComposition();
    void OnUpdateComposition(int32_t compStart, int32_t compEnd, int32_t newStart, int32_t newEnd);
    void OnEndComposition(int32_t rangeStart, int32_t rangeEnd);
    // The end of an edit: display attributes (0-5, else 6) of the positions
    // [start, end), then the composition snapshot is reported.
    void SetAttribute(int32_t start, int32_t end, uint32_t attr);
    void OnEndEdit();

    // The edit control's side: its text, selection and rectangle.
    void SetDocText(const char16_t* text, unsigned count);
    void SetDocSelection(unsigned caret, unsigned start, unsigned end);
    void SetTextRect(int left, int top, int right, int bottom);
    void SetFocused(bool focused) { m_focused = focused; }
    void Shutdown() { m_shuttingDown = true; }
    bool IsComposing() const { return m_composing; }
    unsigned Caret() const { return m_caret; }
    const char16_t* Text() const { return m_text.Ptr(); }

private:
    bool Locked() const { return m_lock != 0; }
    void Unlock();
    void Report(uint32_t message, void* payload);

    win::HWND m_window;
    CtfTextStoreSink* m_sink = nullptr;
    uint32_t m_mask = 0;
    uint32_t m_lock = 0;            // the lock held, 0 none
    bool m_queuedWrite = false;     // a read-write request waits for the read lock to end
    bool m_layoutChanged = false;
    bool m_composing = false;
    char16_t m_compText[256] = {};  // what the composition shows
    unsigned m_compLength = 0;
    int32_t m_compStart = 0;
    int32_t m_compEnd = 0;
    bool m_attrsPresent = false;
    uint8_t m_attrs[256] = {};
    CArray<char16_t> m_text{256};   // always terminated
    unsigned m_selStart = 0;
    unsigned m_selEnd = 0;
    unsigned m_caret = 0;
    bool m_interim = false;
    win::RECT m_rect{};
    bool m_focused = true;
    bool m_shuttingDown = false;
};

// A candidate list element as the framework shows it
// (ITfCandidateListUIElement).
class CtfCandidateElement {
public:
    virtual ~CtfCandidateElement() = default;
    virtual unsigned Count() = 0;
    virtual int Selection() = 0;  // -1 when unavailable
    virtual unsigned CurrentPage() = 0;
    virtual unsigned PageIndex(unsigned* starts, unsigned max) = 0;  // page starts, the count
    virtual void SetPageIndex(const unsigned* starts, unsigned count) = 0;
    virtual const char16_t* String(unsigned index) = 0;
};

// A reading element (ITfReadingInformationUIElement).
class CtfReadingElement {
public:
    virtual ~CtfReadingElement() = default;
    virtual const char16_t* String() = 0;
    virtual bool IsVertical() = 0;
    virtual int ErrorIndex() = 0;
};

// The UI-element sink: candidate lists and readings shown by the program.
class CtfUiElements {
public:
    explicit CtfUiElements(win::HWND window) : m_window(window) {}
    // lang: the input-method layer's language (ime.h ImeLang); horizontalElement:
    // the element is the simplified-Chinese horizontal list.
    void BeginCandidates(uint32_t lang, bool horizontalElement);
    void UpdateCandidates(CtfCandidateElement* element, bool pageIndexChanged, bool numbered);
    void EndCandidates();
    void UpdateReading(CtfReadingElement* element);
    void EndReading();
    void Shutdown() { m_shuttingDown = true; }

private:
    win::HWND m_window;
    unsigned m_openLists = 0;
    bool m_listShown = false;
    bool m_vertical = false;
    bool m_readingShown = false;
    bool m_shuttingDown = false;
};

// One wide text offered as CF_UNICODETEXT in a global memory block.
class CtfDataObject {
public:
    explicit CtfDataObject(const char16_t* text);
    ~CtfDataObject();
    CtfDataObject(const CtfDataObject&) = delete;
    CtfDataObject& operator=(const CtfDataObject&) = delete;
    // format: the clipboard format; a new movable block the caller frees.
    CtfResult GetData(uint32_t format, win::HGLOBAL* out) const;
    CtfResult GetDataHere(uint32_t format, bool globalMedium, win::HGLOBAL block) const;
    CtfResult QueryGetData(uint32_t format, bool contentAspect, bool globalMedium) const;

private:
    win::HGLOBAL m_block = nullptr;  // the text with its terminator; null for an empty text
};

// The manager, as the input-method layer calls it.
int CtfInit();
void CtfAttachWindow(win::HWND window);
void CtfShutdown();
void CtfEnable();
void CtfDisable();
void CtfOnFocusGained();
void CtfSetFullScreen(int fullScreen);
void CtfSetText(const char16_t* text, unsigned count);
void CtfSetTextRect(int left, int top, int right, int bottom);
void CtfSetSelection(unsigned caret, unsigned start, unsigned end);
void CtfCancelCandidates();
void CtfSelectCandidate(unsigned index);
void CtfTerminateComposition();
int CtfPeekMessage(win::MSG* msg);
int CtfGetMessage(win::MSG* msg, int* swallow);
