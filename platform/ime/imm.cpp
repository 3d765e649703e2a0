// The input-method manager's state: contexts, associations and installed
// input methods (imm.h, script.h). The manager and each installed method's
// file are modules of the module table (platform/module), registered here.
//
// One lock guards everything here. Nothing here calls a window procedure:
// the window hears of changes only through posted messages, so the lock is
// never held while the program runs.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ime/imm.h"
#include "platform/ime/imefile.h"
#include "platform/ime/script.h"
#include "platform/module/providers.h"
#include "platform/winsys/inject.h"

namespace win {
namespace {

// Plays an input method to the program: the script calls change the focus window's context and
// post the messages an input method would send, and the Imm calls let the program read and change
// that same context. A handle is the address of a context, or of the private block inside it, and
// is looked up among the live contexts before it is used. Functions ending in Locked expect the
// caller to hold the state's lock, which is not recursive, so a public function that takes it must
// not be called with it held.
struct PrivateBlock {
    std::vector<uint8_t> bytes;
};

// One candidate window. While open it has at least one item, selection and pageStart are below the
// item count, and pageSize is at least 1; ImmScriptOpenCandidates sets this up and later changes
// check their range. Closing replaces the whole struct with a fresh one.
struct CandidateList {
    bool open = false;
    std::vector<std::u16string> items;
    DWORD selection = 0;
    DWORD pageStart = 0;
    DWORD pageSize = 0;
};

// The state of one input context. It is held through a unique_ptr, so its address, which serves as
// the handle, stays the same when the list of contexts grows.
struct Context {
    // ImmLockIMC hands out a pointer to this member. Its hWnd is also where Post sends this
    // context's messages.
    INPUTCONTEXT ic{};
    PrivateBlock priv;
    bool composing = false;
    std::u16string comp;
    std::vector<uint8_t> attrs;   // one per character of comp
    // For a text of 5 characters in clauses of 2 and 3 this holds 0, 2, 5.
    std::vector<DWORD> clauses;   // 0, then each clause's end
    // Counted in characters from 0 to the length of comp.
    DWORD cursor = 0;
    // Outlives the commit so that the window can fetch it when the posted message arrives; a new
    // composition or a cancel clears it.
    std::u16string result;
    CandidateList lists[IMM_CANDIDATE_LISTS];
    std::u16string reading;
    int readingError = -1;
    bool readingVertical = false;
};

// An installed input method, found by its keyboard layout; a layout has at most one entry.
struct Ime {
    HKL layout;
    std::string file;
    DWORD versionMS;
    DWORD versionLS;
    bool readingExports;
};

// Everything the manager remembers. The pointers in defaultContext and assoc do not own: contexts
// does, so whoever removes a context must also clear the pointers to it.
struct State {
    std::mutex lock;
    std::vector<std::unique_ptr<Context>> contexts;
    Context* defaultContext = nullptr;
    // A window missing here uses the default context, while an entry holding null means the window
    // has no context at all.
    std::map<HWND, Context*> assoc;  // windows given another context or none
    std::vector<Ime> imes;
    HWND processWindow = nullptr;
    UINT processVk = 0;
    bool toolbarShown = true;
    ImmScriptSeen seen{0, 0, 0, 0, false, false, -1, 0};
};

// Built at first use, which the language makes thread-safe, so it does not depend on the order in
// which static objects are set up.
State& S() {
    static State s_state;
    return s_state;
}

using Lock = std::unique_lock<std::mutex>;

// Compares addresses and does not follow the handle, so null or a handle not in the list simply
// gives null.
Context* FindLocked(HIMC himc) {
    for (auto& c : S().contexts) {
        if (reinterpret_cast<HIMC>(c.get()) == himc)
            return c.get();
    }
    return nullptr;
}

// The default context is made when first needed and after a reset, and is shared by the windows
// without an entry in assoc.
Context* DefaultLocked() {
    State& s = S();
    if (!s.defaultContext) {
        s.contexts.push_back(std::make_unique<Context>());
        s.defaultContext = s.contexts.back().get();
    }
    return s.defaultContext;
}

Context* ContextOfLocked(HWND hwnd) {
    auto it = S().assoc.find(hwnd);
    return it != S().assoc.end() ? it->second : DefaultLocked();
}

// The context typing goes to: the focus window's.
Context* FocusContextLocked() {
    HWND focus = GetFocus();
    if (!focus)
        return nullptr;
    // One context may serve several windows, so its target is moved to the focus window here;
    // messages posted afterwards go there.
    Context* c = ContextOfLocked(focus);
    if (c)
        c->ic.hWnd = focus;
    return c;
}

// A context that has not yet been tied to a window drops its messages.
void Post(Context* c, UINT message, WPARAM wParam, LPARAM lParam) {
    if (c->ic.hWnd)
        PostMessageW(c->ic.hWnd, message, wParam, lParam);
}

void CloseListsLocked(Context* c) {
    for (unsigned i = 0; i < IMM_CANDIDATE_LISTS; ++i) {
        if (!c->lists[i].open)
            continue;
        c->lists[i] = CandidateList{};
        // The lists are named by a bit mask: closing list 2 sends 4.
        Post(c, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, LPARAM(1) << i);
    }
}

// Clears the text and what describes it. The composing flag and the result are left to the caller.
void ClearCompositionLocked(Context* c) {
    c->comp.clear();
    c->attrs.clear();
    c->clauses.clear();
    c->cursor = 0;
}

// Ends a composition with a result, chosen in this order: the given text, the selected item of
// open list 0, the composition text. A given text is committed even when no composition was
// running; without one, and with nothing composed, nothing is posted and the answer is false.
bool CommitLocked(Context* c, const char16_t* result) {
    if (!c->composing && c->comp.empty() && !result)
        return false;
    // A reference into the context, so the chosen item must be copied before the lists are closed
    // below.
    const CandidateList& l = c->lists[0];
    if (result)
        c->result = result;
    else if (l.open && l.selection < l.items.size())
        c->result = l.items[l.selection];
    else
        c->result = c->comp;
    CloseListsLocked(c);
    ClearCompositionLocked(c);
    c->composing = false;
    // Carries the first character of the result, or 0 for an empty one. It is posted before the
    // end message, so the window learns of the result while it still regards the composition as
    // running.
    Post(c, WM_IME_COMPOSITION, c->result.empty() ? 0 : c->result[0], GCS_RESULTSTR);
    Post(c, WM_IME_ENDCOMPOSITION, 0, 0);
    return true;
}

// Ends a composition without a result. When none is running, nothing is changed or posted, and
// open lists stay open.
bool CancelLocked(Context* c) {
    if (!c->composing)
        return false;
    CloseListsLocked(c);
    ClearCompositionLocked(c);
    c->result.clear();
    c->composing = false;
    // The composition string is now empty, and the window is told so.
    Post(c, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_COMPATTR | GCS_COMPCLAUSE | GCS_CURSORPOS);
    Post(c, WM_IME_ENDCOMPOSITION, 0, 0);
    return true;
}

// Implements the read convention of the composition calls: with bytes 0 it returns the full size,
// otherwise it copies as much as fits and returns that amount. Sizes are in bytes and no
// terminator is added; 6 bytes of data with room for 4 give 4.
LONG CopyOut(const void* data, DWORD size, void* buffer, DWORD bytes) {
    if (!bytes)
        return LONG(size);
    if (!buffer)
        return IMM_ERROR_GENERAL;
    DWORD n = std::min(size, bytes);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (n)
        std::memcpy(buffer, data, n);
    return LONG(n);
}

// The result points into the list of input methods, so it may be used only while the lock is held
// and the list is unchanged.
const Ime* FindImeByLayoutLocked(HKL layout) {
    for (const Ime& i : S().imes) {
        if (i.layout == layout)
            return &i;
    }
    return nullptr;
}

// The exports of an installed input method's file.
UINT ReadingExport(HIMC himc, UINT chars, char16_t* buffer, int* errorIndex, BOOL* vertical,
                   UINT* maxChars) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    if (!c)
        return 0;
    // The outputs are filled before the buffer is looked at, so a call that only asks for the
    // length gets them too.
    if (errorIndex)
        *errorIndex = c->readingError;
    if (vertical)
        *vertical = c->readingVertical;
    if (maxChars)
        *maxChars = 64;
    UINT len = UINT(c->reading.size());
    if (!buffer)
        return len;
    // Copies at most chars characters and adds no terminator; the return value is the caller's
    // only measure of the length.
    UINT n = std::min(len, chars);
    std::copy_n(c->reading.data(), n, buffer);
    return n;
}

// Draws nothing and ignores the context; it notes the last request, as 1 or 0, for the script to
// read.
BOOL ShowReadingExport(HIMC, BOOL show) {
    Lock l(S().lock);
    S().seen.readingWindowShown = show ? 1 : 0;
    return 1;
}

template <class Fn>
FARPROC P(Fn* fn) {
    return ModuleProc(fn);
}

const ModuleExport kImmExports[] = {
    {"ImmGetContext", P(ImmGetContext)},
    {"ImmReleaseContext", P(ImmReleaseContext)},
    {"ImmAssociateContext", P(ImmAssociateContext)},
    {"ImmCreateContext", P(ImmCreateContext)},
    {"ImmDestroyContext", P(ImmDestroyContext)},
    {"ImmLockIMC", P(ImmLockIMC)},
    {"ImmUnlockIMC", P(ImmUnlockIMC)},
    {"ImmLockIMCC", P(ImmLockIMCC)},
    {"ImmUnlockIMCC", P(ImmUnlockIMCC)},
    {"ImmGetIMCCSize", P(ImmGetIMCCSize)},
    {"ImmGetConversionStatus", P(ImmGetConversionStatus)},
    {"ImmSetConversionStatus", P(ImmSetConversionStatus)},
    {"ImmGetOpenStatus", P(ImmGetOpenStatus)},
    {"ImmSetOpenStatus", P(ImmSetOpenStatus)},
    {"ImmGetCompositionStringW", P(ImmGetCompositionStringW)},
    {"ImmGetCandidateListW", P(ImmGetCandidateListW)},
    {"ImmGetIMEFileNameA", P(ImmGetIMEFileNameA)},
    {"ImmGetVirtualKey", P(ImmGetVirtualKey)},
    {"ImmNotifyIME", P(ImmNotifyIME)},
    {"ImmDisableTextFrameService", P(ImmDisableTextFrameService)},
    {"CtfImmHideToolbarWnd", P(CtfImmHideToolbarWnd)},
    {"CtfImmRestoreToolbarWnd", P(CtfImmRestoreToolbarWnd)},
};

const ModuleExport kReadingExports[] = {
    {"GetReadingString", P(ReadingExport)},
    {"ShowReadingWindow", P(ShowReadingExport)},
};

// An installed input method's file as a module: its version, and the
// reading exports when the method has them.
void RegisterImeFile(const Ime& ime) {
    // A layout without a file name has no module to load.
    if (ime.file.empty())
        return;
    // The export table is the same for each method; a count of 0 hides both names, as with a
    // method that lacks them.
    ModuleRegister(ModuleDesc{ime.file.c_str(), kReadingExports,
                              ime.readingExports ? std::size(kReadingExports) : 0, true,
                              ime.versionMS, ime.versionLS});
}

}  // namespace

ModuleDesc ImmModuleDesc() {
    return ModuleDesc{"imm32.dll", kImmExports, std::size(kImmExports), false, 0, 0};
}

// --- contexts ---

HIMC ImmGetContext(HWND hwnd) {
    // Checked before the lock, so the window system is not called under it on this path.
    if (!IsWindow(hwnd))
        return nullptr;
    Lock l(S().lock);
    // Null when the window was given no context; a window without an entry gets the default, which
    // may be created here.
    return reinterpret_cast<HIMC>(ContextOfLocked(hwnd));
}

// Contexts are not counted, so this only reports whether both handles are known.
BOOL ImmReleaseContext(HWND hwnd, HIMC himc) {
    Lock l(S().lock);
    return IsWindow(hwnd) && FindLocked(himc) ? 1 : 0;
}

// Gives a window another context, or none for a null handle, and returns the one it had. An
// unknown handle changes nothing and returns null, which is also the answer for a window that had
// no context.
HIMC ImmAssociateContext(HWND hwnd, HIMC himc) {
    if (!IsWindow(hwnd))
        return nullptr;
    Lock l(S().lock);
    Context* next = himc ? FindLocked(himc) : nullptr;
    if (himc && !next)
        return nullptr;
    // Read before the entry is overwritten. For a window without an entry this is the default
    // context.
    Context* old = ContextOfLocked(hwnd);
    S().assoc[hwnd] = next;
    if (next)
        next->ic.hWnd = hwnd;
    return reinterpret_cast<HIMC>(old);
}

HIMC ImmCreateContext() {
    Lock l(S().lock);
    S().contexts.push_back(std::make_unique<Context>());
    return reinterpret_cast<HIMC>(S().contexts.back().get());
}

// The default context is refused, since windows without an entry rely on it.
BOOL ImmDestroyContext(HIMC himc) {
    Lock l(S().lock);
    State& s = S();
    Context* c = FindLocked(himc);
    if (!c || c == s.defaultContext)
        return 0;
    // Windows using the context are left with none, so no entry points at freed memory; they do
    // not fall back to the default.
    for (auto& [hwnd, ctx] : s.assoc) {
        if (ctx == c)
            ctx = nullptr;
    }
    // Frees the context together with its private block, so both handles and the pointers got by
    // locking them end here.
    s.contexts.erase(std::find_if(s.contexts.begin(), s.contexts.end(),
                                  [c](const auto& p) { return p.get() == c; }));
    return 1;
}

// The returned pointer is used after the lock is gone and stays good until the context is
// destroyed or the state reset. There is no lock count.
INPUTCONTEXT* ImmLockIMC(HIMC himc) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    if (!c)
        return nullptr;
    // Refreshed at each call, so a program sees new private data after locking again; with no data
    // the handle is null.
    c->ic.hPrivate = c->priv.bytes.empty() ? nullptr : reinterpret_cast<HIMCC>(&c->priv);
    return &c->ic;
}

BOOL ImmUnlockIMC(HIMC himc) {
    Lock l(S().lock);
    return FindLocked(himc) ? 1 : 0;
}

namespace {
// The block's handle is its address inside a context, so the search runs over the contexts and
// fails once the context is gone.
PrivateBlock* FindBlockLocked(HIMCC block) {
    for (auto& c : S().contexts) {
        if (reinterpret_cast<HIMCC>(&c->priv) == block)
            return &c->priv;
    }
    return nullptr;
}
}  // namespace

// Returns null for an unknown or empty block. The pointer lasts until ImmScriptSetPrivateData
// replaces the bytes, which may move them.
void* ImmLockIMCC(HIMCC block) {
    Lock l(S().lock);
    PrivateBlock* b = FindBlockLocked(block);
    return b && !b->bytes.empty() ? b->bytes.data() : nullptr;
}

BOOL ImmUnlockIMCC(HIMCC block) {
    Lock l(S().lock);
    return FindBlockLocked(block) ? 1 : 0;
}

// 0 stands for an unknown block as well as an empty one.
DWORD ImmGetIMCCSize(HIMCC block) {
    Lock l(S().lock);
    PrivateBlock* b = FindBlockLocked(block);
    return b ? DWORD(b->bytes.size()) : 0;
}

BOOL ImmGetConversionStatus(HIMC himc, DWORD* conversion, DWORD* sentence) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    if (!c)
        return 0;
    if (conversion)
        *conversion = c->ic.fdwConversion;
    if (sentence)
        *sentence = c->ic.fdwSentence;
    return 1;
}

// The two modes are handled apart, and a notice is posted only for one that really changes. The
// new value is stored first, so the window reads it when the notice arrives.
BOOL ImmSetConversionStatus(HIMC himc, DWORD conversion, DWORD sentence) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    if (!c)
        return 0;
    if (c->ic.fdwConversion != conversion) {
        c->ic.fdwConversion = conversion;
        Post(c, WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0);
    }
    if (c->ic.fdwSentence != sentence) {
        c->ic.fdwSentence = sentence;
        Post(c, WM_IME_NOTIFY, IMN_SETSENTENCEMODE, 0);
    }
    return 1;
}

BOOL ImmGetOpenStatus(HIMC himc) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    return c ? c->ic.fOpen : 0;
}

BOOL ImmSetOpenStatus(HIMC himc, BOOL open) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    if (!c)
        return 0;
    // Reduced to 0 or 1 so that, say, 5 on an open context counts as no change.
    open = open ? 1 : 0;
    if (c->ic.fOpen != open) {
        c->ic.fOpen = open;
        // Closing drops a running composition first, so its messages reach the window before the
        // open-status notice.
        if (!open)
            CancelLocked(c);
        Post(c, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    }
    return 1;
}

LONG ImmGetCompositionStringW(HIMC himc, DWORD index, void* buffer, DWORD bytes) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    if (!c)
        return IMM_ERROR_GENERAL;
    // Text is counted at 2 bytes a character, attributes at 1 and clause positions at 4. The
    // cursor is the return value itself and the buffer is ignored.
    switch (index) {
        case GCS_COMPSTR:
            return CopyOut(c->comp.data(), DWORD(c->comp.size() * 2), buffer, bytes);
        case GCS_COMPATTR:
            return CopyOut(c->attrs.data(), DWORD(c->attrs.size()), buffer, bytes);
        case GCS_COMPCLAUSE:
            return CopyOut(c->clauses.data(), DWORD(c->clauses.size() * 4), buffer, bytes);
        case GCS_CURSORPOS:
            return LONG(c->cursor);
        case GCS_RESULTSTR:
            return CopyOut(c->result.data(), DWORD(c->result.size() * 2), buffer, bytes);
        default:
            return IMM_ERROR_NODATA;
    }
}

// Writes the list as one block: the header, an offset for each item, then the strings with their
// terminators. Offsets count from the start of the block. Items "ab" and "c" need 24 + 8 + 6 + 4 =
// 42 bytes, with offsets 32 and 38.
DWORD ImmGetCandidateListW(HIMC himc, DWORD index, CANDIDATELIST* list, DWORD bytes) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    if (!c || index >= IMM_CANDIDATE_LISTS || !c->lists[index].open)
        return 0;
    const CandidateList& cl = c->lists[index];
    DWORD count = DWORD(cl.items.size());
    DWORD size = DWORD(offsetof(CANDIDATELIST, dwOffset) + sizeof(DWORD) * count);
    for (const auto& s : cl.items)
        size += DWORD((s.size() + 1) * 2);
    if (!bytes)
        return size;
    // A list is written whole or not at all, unlike the composition strings, which are cut to fit.
    if (!list || bytes < size)
        return 0;
    auto* base = reinterpret_cast<uint8_t*>(list);
    list->dwSize = size;
    list->dwStyle = 0;
    list->dwCount = count;
    list->dwSelection = cl.selection;
    list->dwPageStart = cl.pageStart;
    list->dwPageSize = cl.pageSize;
    // The first string starts right behind the offsets; at then moves on by each string's size.
    DWORD at = DWORD(offsetof(CANDIDATELIST, dwOffset) + sizeof(DWORD) * count);
    for (DWORD i = 0; i < count; ++i) {
        // dwOffset is declared with one entry: the rest lie beyond it.
        std::memcpy(base + offsetof(CANDIDATELIST, dwOffset) + sizeof(DWORD) * i, &at, sizeof at);
        DWORD n = DWORD((cl.items[i].size() + 1) * 2);
        std::memcpy(base + at, cl.items[i].c_str(), n);
        at += n;
    }
    return size;
}

// Returns the length without the terminator, also when only asked for the size, so a caller must
// allow one more char for the buffer.
UINT ImmGetIMEFileNameA(HKL layout, char* buffer, UINT chars) {
    Lock l(S().lock);
    const Ime* ime = FindImeByLayoutLocked(layout);
    if (!ime)
        return 0;
    UINT len = UINT(ime->file.size());
    if (!chars)
        return len;
    if (!buffer)
        return 0;
    // One char is kept for the terminator. The case of 0 chars has returned above, so the
    // subtraction cannot wrap.
    UINT n = std::min(len, chars - 1);
    std::memcpy(buffer, ime->file.data(), n);
    buffer[n] = 0;
    return n;
}

// Gives the real key behind VK_PROCESSKEY, but only to the window that ImmScriptProcessKey last
// sent one to; others get VK_PROCESSKEY back.
UINT ImmGetVirtualKey(HWND hwnd) {
    Lock l(S().lock);
    return hwnd && hwnd == S().processWindow && S().processVk ? S().processVk : UINT(VK_PROCESSKEY);
}

BOOL ImmNotifyIME(HIMC himc, DWORD action, DWORD index, DWORD value) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    if (!c)
        return 0;
    bool done = false;
    // For NI_COMPOSITIONSTR the index is a command and not a list number, so an index out of range
    // is not refused here; the list cases check for null.
    CandidateList* cl = index < IMM_CANDIDATE_LISTS ? &c->lists[index] : nullptr;
    switch (action) {
        case NI_CLOSECANDIDATE:
            if (cl && cl->open) {
                *cl = CandidateList{};
                Post(c, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, LPARAM(1) << index);
                done = true;
            }
            break;
        case NI_SELECTCANDIDATESTR:
            if (cl && cl->open && value < cl->items.size()) {
                // The selection moves alone; the page start changes through its own action.
                cl->selection = value;
                Post(c, WM_IME_NOTIFY, IMN_CHANGECANDIDATE, LPARAM(1) << index);
                done = true;
            }
            break;
        case NI_SETCANDIDATE_PAGESTART:
            if (cl && cl->open && value < cl->items.size()) {
                cl->pageStart = value;
                Post(c, WM_IME_NOTIFY, IMN_CHANGECANDIDATE, LPARAM(1) << index);
                done = true;
            }
            break;
        // Complete passes no text, so the selected candidate of list 0 or the composition itself
        // becomes the result.
        case NI_COMPOSITIONSTR:
            if (index == CPS_COMPLETE)
                done = CommitLocked(c, nullptr);
            else if (index == CPS_CANCEL)
                done = CancelLocked(c);
            break;
        default:
            break;
    }
    // Requests that had no effect are not counted, so the record holds the last one that took
    // hold.
    if (done) {
        ImmScriptSeen& seen = S().seen;
        ++seen.notifies;
        seen.lastAction = action;
        seen.lastIndex = index;
        seen.lastValue = value;
    }
    return done;
}

BOOL ImmDisableTextFrameService(DWORD) {
    Lock l(S().lock);
    S().seen.textFrameDisabled = true;
    return 1;
}

// Returns 1 only for the call that hides the toolbar; a second call in a row gets 0.
DWORD CtfImmHideToolbarWnd() {
    Lock l(S().lock);
    if (!S().toolbarShown)
        return 0;
    S().toolbarShown = false;
    S().seen.toolbarHidden = true;
    return 1;
}

void CtfImmRestoreToolbarWnd(DWORD flags) {
    Lock l(S().lock);
    // Only bit 0 restores the toolbar; other flags do nothing.
    if (flags & 1) {
        S().toolbarShown = true;
        S().seen.toolbarHidden = false;
    }
}

// --- the script ---

void ImmScriptInstallIme(const ImmScriptIme& ime) {
    // Done before taking the lock, so the window system's call does not run under it.
    WinInjectInstallLayout(ime.layout);
    Lock l(S().lock);
    Ime made{ime.layout, ime.file ? ime.file : "", ime.versionMS, ime.versionLS,
             ime.readingExports};
    // Installing a layout again replaces its entry in place, which keeps one entry for each
    // layout.
    for (Ime& i : S().imes) {
        if (i.layout == ime.layout) {
            i = made;
            RegisterImeFile(i);
            return;
        }
    }
    S().imes.push_back(made);
    RegisterImeFile(S().imes.back());
}

void ImmScriptSwitchLayout(HKL layout) {
    // The focus window is told only if the layout could be activated.
    if (!ActivateKeyboardLayout(layout, 0))
        return;
    HWND focus = GetFocus();
    if (focus)
        PostMessageW(focus, WM_INPUTLANGCHANGE, 0, LPARAM(reinterpret_cast<uintptr_t>(layout)));
}

void ImmScriptSetLibraryPresent(bool present) {
    ModuleSetPresent("imm32.dll", present);
}

bool ImmScriptSetContext(bool active) {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    if (!c)
        return false;
    Post(c, WM_IME_SETCONTEXT, active ? 1 : 0, 0);
    return true;
}

bool ImmScriptSetOpen(bool open) {
    HIMC himc;
    {
        // The scope ends before ImmSetOpenStatus, which takes the same lock and would otherwise
        // block on it.
        Lock l(S().lock);
        himc = reinterpret_cast<HIMC>(FocusContextLocked());
    }
    return himc && ImmSetOpenStatus(himc, open);
}

bool ImmScriptSetConversion(DWORD conversion) {
    HIMC himc;
    DWORD sentence = 0;
    {
        Lock l(S().lock);
        Context* c = FocusContextLocked();
        himc = reinterpret_cast<HIMC>(c);
        // The current sentence mode is passed back unchanged, so only the conversion mode can
        // cause a notice.
        if (c)
            sentence = c->ic.fdwSentence;
    }
    return himc && ImmSetConversionStatus(himc, conversion, sentence);
}

bool ImmScriptSetSentence(DWORD sentence) {
    HIMC himc;
    DWORD conversion = 0;
    {
        Lock l(S().lock);
        Context* c = FocusContextLocked();
        himc = reinterpret_cast<HIMC>(c);
        // The mirror case: the conversion mode is handed back as it was.
        if (c)
            conversion = c->ic.fdwConversion;
    }
    return himc && ImmSetConversionStatus(himc, conversion, sentence);
}

namespace {
// Starts a composition unless one is running, in which case its text is kept and nothing is
// posted. The answer is true either way.
bool BeginLocked(Context* c) {
    if (c->composing)
        return true;
    c->composing = true;
    // The result of the last commit is dropped here, so the new composition does not start with
    // old text to read.
    c->result.clear();
    ClearCompositionLocked(c);
    Post(c, WM_IME_STARTCOMPOSITION, 0, 0);
    return true;
}
}  // namespace

bool ImmScriptBeginComposition() {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    return c && BeginLocked(c);
}

// Replaces the whole composition, starting one if needed. Null text is refused, while an empty
// string is a valid, empty composition. When attrs is given it must hold one entry for each
// character of the text.
bool ImmScriptSetComposition(const char16_t* text, const uint8_t* attrs, const DWORD* clauseEnds,
                             unsigned clauseCount, int cursor) {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    if (!c || !text)
        return false;
    BeginLocked(c);
    c->comp = text;
    DWORD len = DWORD(c->comp.size());
    c->attrs.assign(len, ATTR_INPUT);
    if (attrs)
        std::copy_n(attrs, len, c->attrs.begin());
    // Rebuilt from 0 each time. Ends past the text are cut to its length: "abcd" with ends 2 and 9
    // gives 0, 2, 4; with no ends the text is one clause, 0 and 4.
    c->clauses.assign(1, 0);
    if (clauseEnds && clauseCount) {
        for (unsigned i = 0; i < clauseCount; ++i)
            c->clauses.push_back(std::min(clauseEnds[i], len));
    } else {
        c->clauses.push_back(len);
    }
    // A negative cursor means the end of the text, and one beyond the end is pulled back to it.
    c->cursor = cursor < 0 ? len : std::min(DWORD(cursor), len);
    // Sends the last character of the text, or 0 when it is empty.
    Post(c, WM_IME_COMPOSITION, len ? c->comp.back() : 0,
         GCS_COMPSTR | GCS_COMPATTR | GCS_COMPCLAUSE | GCS_CURSORPOS);
    return true;
}

bool ImmScriptCommit(const char16_t* result) {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    return c && CommitLocked(c, result);
}

bool ImmScriptCancel() {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    return c && CancelLocked(c);
}

bool ImmScriptOpenCandidates(const char16_t* const* candidates, unsigned count, unsigned pageSize,
                             unsigned selection, unsigned list) {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    if (!c || list >= IMM_CANDIDATE_LISTS || !count || !candidates)
        return false;
    CandidateList& cl = c->lists[list];
    // The fields below are all set anew, so a list that is already open is simply replaced.
    cl.open = true;
    cl.items.assign(candidates, candidates + count);
    // At least 1, because the page start is found by dividing by it.
    cl.pageSize = std::max(pageSize, 1u);
    cl.selection = std::min(selection, count - 1);
    // The first item of the page holding the selection: item 7 with pages of 5 starts at 5.
    cl.pageStart = cl.selection / cl.pageSize * cl.pageSize;
    Post(c, WM_IME_NOTIFY, IMN_OPENCANDIDATE, LPARAM(1) << list);
    return true;
}

bool ImmScriptSelectCandidate(unsigned index, unsigned list) {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    if (!c || list >= IMM_CANDIDATE_LISTS)
        return false;
    CandidateList& cl = c->lists[list];
    if (!cl.open || index >= cl.items.size())
        return false;
    cl.selection = index;
    // Turns to the page of the new selection: item 12 with pages of 5 gives 10. The size cannot be
    // 0 in an open list.
    cl.pageStart = index / cl.pageSize * cl.pageSize;
    Post(c, WM_IME_NOTIFY, IMN_CHANGECANDIDATE, LPARAM(1) << list);
    return true;
}

bool ImmScriptPageCandidates(unsigned pageStart, unsigned list) {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    if (!c || list >= IMM_CANDIDATE_LISTS)
        return false;
    CandidateList& cl = c->lists[list];
    if (!cl.open || pageStart >= cl.items.size())
        return false;
    // Taken as given, without rounding to a page boundary, and the selection stays where it was.
    cl.pageStart = pageStart;
    Post(c, WM_IME_NOTIFY, IMN_CHANGECANDIDATE, LPARAM(1) << list);
    return true;
}

bool ImmScriptCloseCandidates(unsigned list) {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    if (!c || list >= IMM_CANDIDATE_LISTS || !c->lists[list].open)
        return false;
    c->lists[list] = CandidateList{};
    Post(c, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, LPARAM(1) << list);
    return true;
}

bool ImmScriptSetReading(const char16_t* text, int errorIndex, bool vertical, LPARAM privateValue) {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    if (!c)
        return false;
    // Null clears the reading, which makes the exported length 0.
    c->reading = text ? text : u"";
    c->readingError = errorIndex;
    c->readingVertical = vertical;
    // Posted after the fields are stored, so a window that answers by calling GetReadingString
    // finds the new reading.
    Post(c, WM_IME_NOTIFY, IMN_PRIVATE, privateValue);
    return true;
}

bool ImmScriptSetPrivateData(const void* data, DWORD bytes) {
    Lock l(S().lock);
    Context* c = FocusContextLocked();
    if (!c)
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    // Null data empties the block whatever bytes says. No message is posted; the program sees the
    // change when it locks the context again.
    c->priv.bytes.assign(p, p + (p ? bytes : 0));
    return true;
}

bool ImmScriptProcessKey(UINT vk) {
    HWND focus = GetFocus();
    if (!focus)
        return false;
    {
        // Recorded before the message is posted, so that ImmGetVirtualKey can answer while the
        // window handles it.
        Lock l(S().lock);
        S().processWindow = focus;
        S().processVk = vk;
    }
    UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, nullptr);
    // The low word is the repeat count 1 and bits 16 to 23 are the scan code: a scan code of 0x1E
    // gives 0x001E0001.
    return PostMessageW(focus, WM_KEYDOWN, VK_PROCESSKEY, LPARAM(1 | (scan & 0xFF) << 16));
}

ImmScriptSeen ImmScriptGetSeen() {
    Lock l(S().lock);
    // The lock order is the manager's lock, then the module table's.
    ImmScriptSeen seen = S().seen;
    // Added to the copy, not to the stored record, so asking twice does not count the loads twice.
    seen.libraryLoads = ModuleLoadCount("imm32.dll");
    for (const Ime& i : S().imes) {
        if (!i.file.empty())
            seen.libraryLoads += ModuleLoadCount(i.file.c_str());
    }
    return seen;
}

// Does not check that the window exists, and creates the default context if the window needs it.
HIMC ImmScriptContextOf(HWND hwnd) {
    Lock l(S().lock);
    return reinterpret_cast<HIMC>(ContextOfLocked(hwnd));
}

bool ImmScriptIsComposing(HIMC himc) {
    Lock l(S().lock);
    Context* c = FindLocked(himc);
    return c && c->composing;
}

void ImmScriptReset() {
    Lock l(S().lock);
    State& s = S();
    // All contexts are freed, so the default pointer and the associations must be dropped with
    // them; handles held from before are no longer found.
    s.contexts.clear();
    s.defaultContext = nullptr;
    s.assoc.clear();
    // The file names are needed to unregister the modules, so this runs before the list is
    // cleared.
    for (const Ime& i : s.imes) {
        if (!i.file.empty())
            ModuleUnregister(i.file.c_str());
    }
    s.imes.clear();
    // A fresh manager module: present, and loaded by nobody.
    ModuleUnregister("imm32.dll");
    ModuleRegister(ImmModuleDesc());
    s.processWindow = nullptr;
    s.processVk = 0;
    s.toolbarShown = true;
    s.seen = ImmScriptSeen{0, 0, 0, 0, false, false, -1, 0};
}

}  // namespace win
