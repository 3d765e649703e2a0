// The input-method layer over the input-method manager (see ime.h).
#include "base/os/win32/ime/ime.h"

#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/ostext.h"
#include "base/os/win32/ime/ctf.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"
#include "platform/ime/imm.h"
#include "platform/ime/imefile.h"

using namespace win;

namespace {

// Language ids: a primary language in the low ten bits, a sub-language
// above.
constexpr uint32_t LANG_CHT = 0x0404;
constexpr uint32_t LANG_CHS = 0x0804;
// Splitting 0x0404 gives primary 0x04 and sub-language 1, and 0x0804 gives 0x04 and 2. A Japanese
// id such as 0x0411 has primary 0x11, and its sub-language is not looked at.
constexpr uint32_t LANG_PRIMARY_MASK = 0x3FF;
constexpr unsigned LANG_SUB_SHIFT = 10;
constexpr uint32_t LANG_PRIMARY_CHINESE = 0x04;
constexpr uint32_t LANG_PRIMARY_JAPANESE = 0x11;
constexpr uint32_t LANG_PRIMARY_KOREAN = 0x12;
constexpr uint32_t SUBLANG_CHINESE_TRADITIONAL = 1;
constexpr uint32_t SUBLANG_CHINESE_SIMPLIFIED = 2;

// A layout handle: the language id in the low 16 bits, the device code in
// bits 16-28, and 0xE in the top four bits for an input method of the
// manager. The framework hosts the layouts whose handles lie below
// HKL_FRAMEWORK_LIMIT.
constexpr uintptr_t HKL_LANG_MASK = 0xFFFF;
// For the handle 0xE00E0804 the language is 0x0804, the device code is 0xE00E & 0x1FFF = 14 and
// the top four bits are 0xE, so it names an input method of the manager.
constexpr unsigned HKL_DEVICE_SHIFT = 16;
constexpr uintptr_t HKL_DEVICE_MASK = 0x1FFF;
constexpr uintptr_t HKL_KIND_MASK = 0xF0000000;
constexpr uintptr_t HKL_KIND_IME = 0xE0000000;
constexpr uintptr_t HKL_FRAMEWORK_LIMIT = 0x20000000;

// Device codes with a meaning of their own: the traditional-Chinese layout
// without numbered candidates, the simplified-Chinese ones whose paging or
// characters are special, and the codes given to known input-method files.
constexpr uint32_t DEVICE_CHT_UNNUMBERED = 6;
constexpr uint32_t DEVICE_CHS_NINE_CHAR_PAGES = 4;  // also: Caps Lock types characters
constexpr uint32_t DEVICE_CHS_KEYPAD_DIGITS = 5;    // keypad digits are not characters
constexpr uint32_t DEVICE_WINABC = 16;
constexpr uint32_t DEVICE_CHENHU = 32;
constexpr uint32_t DEVICE_PYJJ = 33;
constexpr uint32_t DEVICE_UNISPIM = 34;
constexpr uint32_t DEVICE_LAST_PLAIN = 5;  // codes above are replaced for known files

// The conversion mode in which a simplified-Chinese input method's
// characters are symbols, not input.
constexpr DWORD kChsSymbolMode = IME_CMODE_NOCONVERSION | IME_CMODE_SYMBOL;
// Pages of the simplified-Chinese candidate lists hold at most this many
// characters in all.
constexpr uint32_t kChsPageChars = 9;
// The bit of candidate list 0 in a candidate notice's list mask.
constexpr LPARAM kFirstList = 1;
// Layouts whose input methods lay their readings out in a row.
constexpr uintptr_t kHorizontalReadingLayouts[] = {0xE0040804, 0xE0090404, 0xE00E0804};

// The private notices (IMN_PRIVATE values) with which the recognised input
// methods of versions 4 and of 5 and 6 report their reading windows; the
// layer draws those itself, so the notices are withheld.
constexpr LPARAM kV4ReadingNotices[] = {1, 2};
constexpr LPARAM kV56ReadingNotices[] = {16, 17, 26, 27, 28};

// ImeGetId reads the version resource into a stack buffer of this size and treats a larger
// resource as unrecognised.
constexpr uint32_t kMaxVersionInfo = 8192;
constexpr unsigned kPendingMax = 64;  // payloads waiting for their record

// Major and minor version fill the high half and leave the low 16 bits free for the language id:
// IdChs(5, 3) is 0x05030804 and IdCht(4, 2) is 0x04020404.
constexpr uint32_t ImeVer(uint32_t major, uint32_t minor) {
    return major << 24 | minor << 16;
}
constexpr uint32_t IdCht(uint32_t major, uint32_t minor) {
    return ImeVer(major, minor) | LANG_CHT;
}
constexpr uint32_t IdChs(uint32_t major, uint32_t minor) {
    return ImeVer(major, minor) | LANG_CHS;
}

// The input-method manager's entries, looked up by name.
struct ImmApi {
    // A slot is null while the module is not loaded or when the module lacks the name, so callers
    // test a slot before they call through it.
    decltype(&ImmGetContext) GetContext;
    decltype(&ImmReleaseContext) ReleaseContext;
    decltype(&ImmAssociateContext) AssociateContext;
    decltype(&ImmCreateContext) CreateContext;
    decltype(&ImmDestroyContext) DestroyContext;
    decltype(&ImmLockIMC) LockIMC;
    decltype(&ImmUnlockIMC) UnlockIMC;
    decltype(&ImmLockIMCC) LockIMCC;
    decltype(&ImmUnlockIMCC) UnlockIMCC;
    decltype(&ImmGetIMCCSize) GetIMCCSize;
    decltype(&ImmGetConversionStatus) GetConversionStatus;
    decltype(&ImmGetOpenStatus) GetOpenStatus;
    decltype(&ImmGetCompositionStringW) GetCompositionString;
    decltype(&ImmGetCandidateListW) GetCandidateList;
    decltype(&ImmGetIMEFileNameA) GetIMEFileName;
    decltype(&ImmGetVirtualKey) GetVirtualKey;
    decltype(&ImmNotifyIME) NotifyIME;
    decltype(&ImmDisableTextFrameService) DisableTextFrameService;
    decltype(&CtfImmRestoreToolbarWnd) RestoreToolbarWnd;
    decltype(&CtfImmHideToolbarWnd) HideToolbarWnd;
};

// The edit text with the composition inside it. The range [start, end) is what the next
// composition or result string replaces, and CompClamp restores start <= end <= length after the
// text or the positions change. Positions count char16_t units from the start of the text.
struct Composition {
    uint32_t start;
    uint32_t end;
    uint32_t cursor;
    uint32_t composing;
    uint32_t korean;
    uint32_t runCount;
    CArray<char16_t> text{256};  // always terminated: Count() is the length + 1
    ImeRun runs[IME_RUNS_MAX];
};

// Ties a heap payload to the raw input record that will claim it. The raw record carries just the
// serial, in its reserved field, and the payload waits here.
struct Pending {
    uint32_t serial;
    void* payload;
};

HMODULE s_immModule;          // "imm32.dll" while loaded
ImmApi s_imm;                 // its entries; null where missing
HMODULE s_imeModule;          // the active input method's file
GetReadingStringProc s_getReadingString;
ShowReadingWindowProc s_showReadingWindow;
HWND s_window;                // the attached game window
HIMC s_ownContext;            // the window's own context, taken away while attached
HIMC s_privContext;           // ours, associated while input is enabled
// Kept in framework mode too, so that ImeSwitchMode can carry the setting from one mode to the
// other.
bool s_enabled;               // the private context is associated
DWORD s_toolbar;              // what hiding the language bar returned at start-up
// While set, the manager's module and contexts are released and the interface functions forward to
// their Ctf counterparts or do nothing.
bool s_framework;             // framework mode
bool s_frameworkAvailable;    // the text-services objects are up
bool s_candOpen;              // candidate list 0 is open
uint32_t s_imeCurLang;        // ImeLang of the active layout
HKL s_layout;                 // the layout the language state belongs to
bool s_vertical;              // candidates listed vertically
bool s_numbered = true;       // candidates shown with numbers
// Null means that nothing is cached. ImeLoadReadingExports and ImeShutdown clear it to force a new
// look-up.
HKL s_idLayout;               // the layout of the cached id
uint32_t s_id;                // its input-method id, 0 unrecognised
uint32_t s_idBuild;           // the low part of its file version
// Valid after a call of ImeGetId for the layout in question, which is why some callers call that
// function and ignore its result.
uint32_t s_idDevice;          // its device code, replaced for some known files
Composition* s_comp;          // ImeComposition
Pending s_pending[kPendingMax];  // oldest first
unsigned s_pendingCount;
uint32_t s_serial;            // the last serial handed out

// The 19 keys an input method keeps for itself, sorted by key.
struct HotKey {
    bool ctrl;
    bool shift;
    uint8_t vk;
};
// IsHotKey searches this table by halving, so a new entry has to go in at its key's place in the
// order, and the count asserted below changes with it.
constexpr HotKey kHotKeys[] = {
    {true, false, VK_BACK},    {true, false, VK_SPACE},  {true, false, VK_DELETE},
    {true, false, '8'},        {true, false, 'Y'},       {false, false, VK_APPS},
    {false, false, VK_F2},     {false, false, VK_F3},    {false, false, VK_F4},
    {false, false, VK_F5},     {false, true, VK_F6},     {true, false, VK_F7},
    {false, true, VK_F7},      {false, true, VK_F8},     {true, false, VK_F9},
    {true, false, VK_F10},     {true, true, VK_F10},     {true, false, VK_F11},
    {true, false, VK_F12},
};
static_assert(std::size(kHotKeys) == 19);

// Finds the first entry of the key and walks the ones that share it, as F7 and F10 have two each.
// Both modifiers must match exactly: Ctrl+Shift+F10 is in the table, Ctrl+Shift+F7 is not.
bool IsHotKey(UINT vk, bool ctrl, bool shift) {
    auto it = std::lower_bound(std::begin(kHotKeys), std::end(kHotKeys), vk,
                               [](const HotKey& h, UINT v) { return h.vk < v; });
    for (; it != std::end(kHotKeys) && it->vk == vk; ++it) {
        if (it->ctrl == ctrl && it->shift == shift)
            return true;
    }
    return false;
}

uintptr_t Hkl(HKL layout) {
    return reinterpret_cast<uintptr_t>(layout);
}

uint32_t LangOf(HKL layout) {
    return uint32_t(Hkl(layout) & HKL_LANG_MASK);
}

uint32_t DeviceOf(HKL layout) {
    return uint32_t((Hkl(layout) >> HKL_DEVICE_SHIFT) & HKL_DEVICE_MASK);
}

bool IsImeLayout(HKL layout) {
    return (Hkl(layout) & HKL_KIND_MASK) == HKL_KIND_IME;
}

// GetKeyState gives the state as of the messages this thread has taken from its queue, so the
// answer fits the key message being handled rather than the keyboard at this instant.
bool KeyDown(UINT vk) {
    return (GetKeyState(int(vk)) & KEY_STATE_DOWN) != 0;
}

bool IsChinese() {
    return s_imeCurLang == IME_LANG_CHT || s_imeCurLang == IME_LANG_CHS;
}

// --- pending payloads ---

uint32_t PendingAdd(void* payload) {
    // A read that failed gets serial 0, which PendingTake turns back into null. Callers can
    // therefore pass on a null payload without a test of their own.
    if (!payload)
        return 0;
    if (s_pendingCount == kPendingMax) {
        // Nobody pops the queue: the oldest goes, its record will make none.
        MemFree(s_pending[0].payload);
        MemMove(s_pending, s_pending + 1, sizeof(Pending) * (kPendingMax - 1));
        --s_pendingCount;
    }
    // Zero means "no payload", so the counter steps over it when it wraps.
    if (++s_serial == 0)
        s_serial = 1;
    s_pending[s_pendingCount++] = Pending{s_serial, payload};
    return s_serial;
}

// The payload of a serial; older payloads were dropped with their records.
void* PendingTake(uint32_t serial) {
    if (!serial)
        return nullptr;
    void* found = nullptr;
    unsigned keep = 0;
    for (unsigned i = 0; i < s_pendingCount; ++i) {
        Pending p = s_pending[i];
        // The signed difference keeps the order right across a wrap of the counter. With 3, 5 and
        // 7 waiting, taking 5 frees 3, returns 5 and keeps 7; with serial 1 against 0xFFFFFFFF the
        // age is 2, so the latter counts as older.
        int32_t age = int32_t(serial - p.serial);
        if (age == 0)
            found = p.payload;
        else if (age > 0)
            MemFree(p.payload);
        else
            s_pending[keep++] = p;
    }
    s_pendingCount = keep;
    return found;
}

void PendingFreeAll() {
    for (unsigned i = 0; i < s_pendingCount; ++i)
        MemFree(s_pending[i].payload);
    // The serial counter is left running, so a raw record that still holds an old serial does not
    // match the next payload added.
    s_pendingCount = 0;
}

// Takes over the payload, which may be null. Serials are handed out in the order in which records
// enter the queue, and PendingTake relies on that order when it frees the older ones.
void QueueRaw(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam, void* payload) {
    OsInputRaw raw;
    OsInputRawInit(&raw, window, message, wParam, lParam);
    raw.reserved = PendingAdd(payload);
    OsInputPushRecord(&raw);
}

// --- the input-method manager ---

template <class T>
void Entry(T& slot, const char* name) {
    // A name the module does not export leaves the slot null, which switches off the feature that
    // depends on it.
    slot = reinterpret_cast<T>(GetProcAddress(s_immModule, name));
}

void ImeLoadImm() {
    if (s_immModule)
        return;
    // If loading fails, the slots stay null and the functions that need them return without
    // effect.
    s_immModule = LoadLibraryA("imm32.dll");
    if (!s_immModule)
        return;
    Entry(s_imm.GetContext, "ImmGetContext");
    Entry(s_imm.ReleaseContext, "ImmReleaseContext");
    Entry(s_imm.AssociateContext, "ImmAssociateContext");
    Entry(s_imm.CreateContext, "ImmCreateContext");
    Entry(s_imm.DestroyContext, "ImmDestroyContext");
    Entry(s_imm.LockIMC, "ImmLockIMC");
    Entry(s_imm.UnlockIMC, "ImmUnlockIMC");
    Entry(s_imm.LockIMCC, "ImmLockIMCC");
    Entry(s_imm.UnlockIMCC, "ImmUnlockIMCC");
    Entry(s_imm.GetIMCCSize, "ImmGetIMCCSize");
    Entry(s_imm.GetConversionStatus, "ImmGetConversionStatus");
    Entry(s_imm.GetOpenStatus, "ImmGetOpenStatus");
    Entry(s_imm.GetCompositionString, "ImmGetCompositionStringW");
    Entry(s_imm.GetCandidateList, "ImmGetCandidateListW");
    Entry(s_imm.GetIMEFileName, "ImmGetIMEFileNameA");
    Entry(s_imm.GetVirtualKey, "ImmGetVirtualKey");
    Entry(s_imm.NotifyIME, "ImmNotifyIME");
    Entry(s_imm.DisableTextFrameService, "ImmDisableTextFrameService");
    Entry(s_imm.RestoreToolbarWnd, "CtfImmRestoreToolbarWnd");
    Entry(s_imm.HideToolbarWnd, "CtfImmHideToolbarWnd");
    // With the text-services objects up, ImeSwitchMode may hand control to them later, so text
    // services stay enabled. The steps below are for a process that works through the manager
    // alone.
    if (s_frameworkAvailable)
        return;
    // The value -1 turns text services off for all threads of the process, not just the calling
    // one.
    if (s_imm.DisableTextFrameService)
        s_imm.DisableTextFrameService(DWORD(-1));
    if (s_imm.HideToolbarWnd) {
        // The call returns the state before hiding. If the bar was not shown, that state is put
        // back at once and s_toolbar is not set, so the focus handlers have nothing to restore.
        DWORD hidden = s_imm.HideToolbarWnd();
        if (hidden & CTF_TOOLBAR_WAS_SHOWN)
            s_toolbar = hidden;  // given back on focus loss and at shut-down
        else if (s_imm.RestoreToolbarWnd)
            s_imm.RestoreToolbarWnd(hidden);
    }
}

// Restoring the toolbar calls into the module, so it happens before FreeLibrary. The slots are
// cleared afterwards so that later calls find null instead of addresses in an unloaded module.
// Contexts have to be released before this, since that needs the slots too.
void ImeReleaseImm() {
    if (!s_immModule)
        return;
    if ((s_toolbar & CTF_TOOLBAR_WAS_SHOWN) && s_imm.RestoreToolbarWnd)
        s_imm.RestoreToolbarWnd(s_toolbar);
    s_toolbar = 0;
    FreeLibrary(s_immModule);
    s_immModule = nullptr;
    MemZero(&s_imm, sizeof s_imm);
}

void ImeLoadReadingExports() {
    if (s_imeModule)
        FreeLibrary(s_imeModule);
    // The export pointers lead into the file just freed, so they are cleared before the first
    // early return. When no new file can be loaded, the layer continues as for a method without
    // exports.
    s_imeModule = nullptr;
    s_getReadingString = nullptr;
    s_showReadingWindow = nullptr;
    s_idLayout = nullptr;  // the id depends on the exports
    if (!s_imm.GetIMEFileName)
        return;
    char file[MAX_PATH];
    if (!s_imm.GetIMEFileName(GetKeyboardLayout(0), file, sizeof file))
        return;
    s_imeModule = LoadLibraryA(file);
    if (!s_imeModule)
        return;
    s_getReadingString =
        reinterpret_cast<GetReadingStringProc>(GetProcAddress(s_imeModule, "GetReadingString"));
    s_showReadingWindow =
        reinterpret_cast<ShowReadingWindowProc>(GetProcAddress(s_imeModule, "ShowReadingWindow"));
}

// Associating null returns the context the window had, which is kept for ImeReleaseContexts to
// give back. The window then has no context, and so no input method, until input is enabled.
void ImeCreateContexts() {
    if (!s_window || !s_imm.AssociateContext)
        return;
    s_ownContext = s_imm.AssociateContext(s_window, nullptr);
    if (s_imm.CreateContext)
        s_privContext = s_imm.CreateContext();
    // Input may have been enabled before the contexts existed, for example in framework mode. The
    // private context is then associated right away.
    if (s_enabled && s_privContext)
        s_imm.AssociateContext(s_window, s_privContext);
}

// The window gets its own context back first and the private one is destroyed second, so the
// window is not left pointing at a destroyed context.
void ImeReleaseContexts() {
    if (s_window && s_imm.AssociateContext)
        s_imm.AssociateContext(s_window, s_ownContext);
    if (s_privContext && s_imm.DestroyContext)
        s_imm.DestroyContext(s_privContext);
    s_ownContext = nullptr;
    s_privContext = nullptr;
}

// A context for reading: the window's, released by ContextRelease.
HIMC ContextGet(HWND window) {
    // Null also when the manager is not loaded, as in framework mode, so a caller has to expect
    // null even for a valid window.
    return s_imm.GetContext ? s_imm.GetContext(window) : nullptr;
}

void ContextRelease(HWND window, HIMC himc) {
    if (himc && s_imm.ReleaseContext)
        s_imm.ReleaseContext(window, himc);
}

// --- language state ---

bool SameStart(const char* a, const char* b, size_t n) {
    return StrCmpIA(a, b, n) == 0;
}

bool IdIsV4(uint32_t id) {
    return id == IdCht(4, 2) || id == IdCht(4, 3) || id == IdCht(4, 4) || id == IdChs(4, 1) ||
           id == IdChs(4, 2);
}

bool IdIsV56(uint32_t id) {
    return id == IdCht(5, 0) || id == IdCht(5, 1) || id == IdCht(5, 2) || id == IdCht(6, 0) ||
           id == IdChs(5, 3) || id == IdChs(6, 0);
}

// A small number for the active Chinese input method, which ImeUpdateStatus places in the high
// half of the status value. Zero stands for other languages and for device codes without a number.
uint32_t ImeIndicator() {
    switch (s_imeCurLang) {
        case IME_LANG_CHT: {
            uint32_t d = DeviceOf(s_layout);
            if (d >= 1 && d <= 9)
                return d;
            return d == 31 ? 10 : d == DEVICE_CHENHU ? 11 : 0;
        }
        case IME_LANG_CHS: {
            // Called for its side effect: it brings s_idDevice up to date, with the replacement
            // code for the files ImeGetId knows.
            ImeGetId(s_layout);
            uint32_t d = s_idDevice;
            if (d >= 1 && d <= 5)
                return d;
            switch (d) {
                case 14: return 6;
                case DEVICE_WINABC: return 4;
                case DEVICE_PYJJ: return 7;
                case DEVICE_UNISPIM: return 8;
                default: return 0;
            }
        }
        default:
            return 0;
    }
}

// Derives the language state from the handle alone, except that simplified Chinese also needs the
// input-method id. For IME_LANG_OTHER s_vertical keeps the value it had for the layout before.
void ImeSetLanguage(HKL layout) {
    s_layout = layout;
    uint32_t lang = LangOf(layout);
    uint32_t primary = lang & LANG_PRIMARY_MASK;
    uint32_t sub = lang >> LANG_SUB_SHIFT;
    s_numbered = true;
    switch (primary) {
        case LANG_PRIMARY_CHINESE:
            s_imeCurLang = sub == SUBLANG_CHINESE_TRADITIONAL ? IME_LANG_CHT
                           : sub == SUBLANG_CHINESE_SIMPLIFIED ? IME_LANG_CHS
                                                               : IME_LANG_OTHER;
            break;
        case LANG_PRIMARY_JAPANESE: s_imeCurLang = IME_LANG_JAPANESE; break;
        case LANG_PRIMARY_KOREAN: s_imeCurLang = IME_LANG_KOREAN; break;
        default: s_imeCurLang = IME_LANG_OTHER; break;
    }
    switch (s_imeCurLang) {
        case IME_LANG_CHT:
            s_numbered = DeviceOf(layout) != DEVICE_CHT_UNNUMBERED;
            s_vertical = true;
            break;
        case IME_LANG_CHS:
            // An unrecognised simplified method lists its candidates vertically and a recognised
            // one horizontally.
            s_vertical = ImeGetId(layout) == 0;
            break;
        case IME_LANG_JAPANESE: s_vertical = true; break;
        case IME_LANG_KOREAN: s_vertical = false; break;
        default: break;
    }
    // Narrow text of every layout is UTF-8 here, so there is no table of
    // double-byte lead bytes to rebuild: multibyte input-method text is
    // read as UTF-8 (ReadMultiByte).
}

void ImeUpdateStatus(HWND window, HKL layout, OsInputRecord* record) {
    BOOL open = 0;
    DWORD conversion = 0;
    HIMC himc = ContextGet(window);
    if (himc) {
        if (s_imm.GetOpenStatus)
            open = s_imm.GetOpenStatus(himc);
        if (s_imm.GetConversionStatus)
            s_imm.GetConversionStatus(himc, &conversion, nullptr);
        ContextRelease(window, himc);
    }
    // This has to come before the lines below, because the open rule, the indicator and the flag
    // all depend on s_imeCurLang.
    if (layout != s_layout)
        ImeSetLanguage(layout);
    // A Korean or Chinese method that is open but not in native mode passes plain letters through,
    // so it is reported as closed. Japanese is exempt from this rule.
    if (open && (s_imeCurLang == IME_LANG_KOREAN || IsChinese()) &&
        !(conversion & IME_CMODE_NATIVE))
        open = 0;
    record->code = OS_INPUT_IME_STATUS;
    record->x = 0;
    // Zero means closed; otherwise bit 0 is set and the indicator sits from bit 16 up. A
    // simplified method with device code 14 has indicator 6, which gives 0x60001.
    record->value = open ? 1 + (ImeIndicator() << 16) : 0;
    record->flag = s_imeCurLang;
}

// --- records ---

void* CompositionSnapshot() {
    const Composition& c = *s_comp;
    ImeCompositionRecord fields{};
    fields.start = c.start;
    fields.end = c.end;
    fields.cursor = c.cursor;
    fields.composing = c.composing;
    fields.korean = c.korean;
    fields.runCount = c.runCount;
    // Count() includes the terminator, so the copied text is terminated as well. The record is a
    // separate block and does not follow later changes of s_comp.
    return ImeCompositionRecordCreate(fields, c.text.Ptr(), c.text.Count(), c.runs);
}

// Replaces [start, end) of the composition's text.
void CompReplace(uint32_t start, uint32_t end, const char16_t* chars, uint32_t count) {
    Composition& c = *s_comp;
    uint32_t len = c.text.Count() - 1;
    // Positions past the text are clamped and a reversed range becomes empty at start, so the
    // subtraction below cannot wrap.
    start = std::min(start, len);
    end = std::min(std::max(end, start), len);
    uint32_t newLen = len - (end - start) + count;
    uint32_t tail = len + 1 - end;  // with the terminator
    // The array grows before the tail moves and shrinks after it, so both places of the tail lie
    // inside it. Replacing [1, 3) of "hello" by four characters gives newLen 5 - 2 + 4 = 7 and a
    // tail of 6 - 3 = 3 ("lo" and the terminator), which moves from 3 to 5.
    if (newLen + 1 > c.text.Count())
        c.text.SetCount(newLen + 1);
    MemMove(c.text.Ptr() + start + count, c.text.Ptr() + end, tail * sizeof(char16_t));
    if (newLen + 1 < c.text.Count())
        c.text.SetCount(newLen + 1);
    MemCopy(c.text.Ptr() + start, chars, count * sizeof(char16_t));
}

void CompClamp() {
    Composition& c = *s_comp;
    uint32_t len = c.text.Count() - 1;
    c.start = std::min(c.start, len);
    // The end is raised to the clamped start before it is limited, so start has to be clamped
    // first.
    c.end = std::min(std::max(c.end, c.start), len);
    c.cursor = std::min(c.cursor, len);
}

// Reads one composition string of at most IME_TEXT_MAX characters.
uint32_t ReadCompString(HIMC himc, DWORD index, char16_t* buffer) {
    if (!s_imm.GetCompositionString)
        return 0;
    // Both the buffer size and the result are in bytes, and a negative result is an error code.
    // The text comes back without a terminator, so callers go by the returned count.
    LONG bytes = s_imm.GetCompositionString(himc, index, buffer, IME_TEXT_MAX * sizeof(char16_t));
    if (bytes <= 0)
        return 0;
    return std::min(uint32_t(bytes) / 2, IME_TEXT_MAX);
}

// Turns the clause list into runs within the whole text. With c.start 2 and boundaries 0, 2, 5 the
// list has 12 bytes, which makes n = 2 and gives the runs [2, 4) and [4, 7). Without a usable
// clause list the composition has no runs.
void RebuildRuns(HIMC himc, uint32_t count) {
    Composition& c = *s_comp;
    c.runCount = 0;
    if (!s_imm.GetCompositionString)
        return;
    uint8_t attrs[IME_TEXT_MAX];
    DWORD clauses[IME_RUNS_MAX + 1];
    LONG attrBytes = s_imm.GetCompositionString(himc, GCS_COMPATTR, attrs, sizeof attrs);
    LONG clauseBytes = s_imm.GetCompositionString(himc, GCS_COMPCLAUSE, clauses, sizeof clauses);
    if (attrBytes < 0)
        attrBytes = 0;
    // Clause boundaries: 0, then each clause's end; one clause needs two.
    if (clauseBytes < LONG(2 * sizeof(DWORD)))
        return;
    uint32_t n = uint32_t(clauseBytes) / sizeof(DWORD) - 1;
    for (uint32_t i = 0; i < n && c.runCount < IME_RUNS_MAX; ++i) {
        // Boundaries beyond the string that was just read are cut to its length, so a run does not
        // reach past the composition.
        uint32_t s = std::min(uint32_t(clauses[i]), count);
        uint32_t e = std::min(uint32_t(clauses[i + 1]), count);
        if (e < s)
            continue;  // the input method's clause list is out of order
        // A clause takes the attribute of its first character, or 0 if the attribute list is too
        // short to cover it.
        uint32_t attr = s < uint32_t(attrBytes) ? attrs[s] : 0;
        c.runs[c.runCount++] = ImeRun{c.start + s, c.start + e, attr > IME_RUN_ATTR_MAX ? IME_RUN_ATTR_OTHER : attr};
    }
}

// Brings s_comp up to date while the manager still holds the strings of this message. The record
// is made later, when ImeTranslate takes a snapshot of s_comp.
void ImeOnComposition(const OsInputRaw& raw) {
    LPARAM flags = raw.lParam;
    if (!(flags & (GCS_RESULTSTR | GCS_COMPSTR)) || !s_comp)
        return;
    HIMC himc = ContextGet(raw.window);
    if (!himc)
        return;
    Composition& c = *s_comp;
    char16_t buf[IME_TEXT_MAX];
    // The result comes before the composition because one message can carry both. With start 2 and
    // a result of three characters, start and end move to 5, and a new composition of two
    // characters then covers [5, 7).
    if (flags & GCS_RESULTSTR) {
        uint32_t n = ReadCompString(himc, GCS_RESULTSTR, buf);
        CompReplace(c.start, c.end, buf, n);
        c.start = c.end = std::min(c.start, c.text.Count() - 1) + n;
        c.composing = 0;
        CompClamp();
    }
    if (flags & GCS_COMPSTR) {
        uint32_t n = ReadCompString(himc, GCS_COMPSTR, buf);
        // The reading goes out as a record of its own with a horizontal layout and no cursor, and
        // s_comp stays as it is.
        if (s_imeCurLang == IME_LANG_CHT && !ImeGetId(GetKeyboardLayout(0))) {
            // Such a method composes phonetic keys: what it shows is a reading.
            QueueRaw(raw.window, IME_MSG_READING, 0, 0, ImeReadingRecordCreate(buf, n, -1, true));
        } else {
            CompReplace(c.start, c.end, buf, n);
            c.start = std::min(c.start, c.text.Count() - 1);
            c.end = c.start + n;
            LONG cursor = s_imm.GetCompositionString
                              ? s_imm.GetCompositionString(himc, GCS_CURSORPOS, nullptr, 0)
                              : 0;
            // The cursor comes relative to the composition string. An error code counts as 0 and a
            // value past the string as its end.
            c.cursor = c.start + std::min(uint32_t(std::max<LONG>(cursor, 0)), n);
            c.korean = s_imeCurLang == IME_LANG_KOREAN;
            c.composing = 1;
            // Runs are built for Japanese alone. Other languages clear the count, so that runs of
            // an earlier composition do not remain.
            if (s_imeCurLang == IME_LANG_JAPANESE)
                RebuildRuns(himc, n);
            else
                c.runCount = 0;
        }
    }
    ContextRelease(raw.window, himc);
}

// Candidate `index` of a list of `bytes` bytes, positioned at its text. Its
// offset is entry `index` of dwOffset, which is declared with one entry and
// continues past it; a text runs to its terminator or the list's end, and a
// bad offset reads as an empty text.
CByteReader CandidateText(const CANDIDATELIST* list, DWORD bytes, DWORD index) {
    CByteReader r(list, bytes);
    r.Seek(offsetof(CANDIDATELIST, dwOffset) + size_t(index) * sizeof(DWORD));
    r.Seek(r.U32());
    return r;
}

// The candidate's text: at most IME_CAND_CHARS - 1 characters above the space.
uint32_t CopyCandidate(const CANDIDATELIST* list, DWORD bytes, DWORD index, char16_t* out) {
    CByteReader r = CandidateText(list, bytes, index);
    uint32_t n = 0;
    for (char16_t ch; (ch = r.U16()) != 0;) {
        // Characters below the minimum are dropped, and so is text beyond the limit, but reading
        // goes on to the terminator.
        if (ch >= IME_CAND_CHAR_MIN && n < IME_CAND_CHARS - 1)
            out[n++] = ch;
    }
    out[n] = 0;
    // The count includes the terminator, so the caller can pack the texts back to back by adding
    // up the results.
    return n + 1;
}

// Counts what the list holds, without the filter and limit of CopyCandidate. The page split needs
// this full length.
uint32_t CandidateLength(const CANDIDATELIST* list, DWORD bytes, DWORD index) {
    CByteReader r = CandidateText(list, bytes, index);
    uint32_t n = 0;
    while (r.U16())
        ++n;
    return n;
}

// Copies the visible page of candidate list 0 into a new record that the caller owns. Null means
// there is no context or no usable list. The size is asked for first and the list fetched second;
// if the second call returns another size, the list has changed in between and is not used.
ImeCandidateRecord* ImeReadCandidates(HWND window) {
    if (!s_imm.GetCandidateList)
        return nullptr;
    HIMC himc = ContextGet(window);
    if (!himc)
        return nullptr;
    ImeCandidateRecord* rec = nullptr;
    DWORD bytes = s_imm.GetCandidateList(himc, 0, nullptr, 0);
    if (bytes >= sizeof(CANDIDATELIST) && bytes < MAX_ALLOC) {
        auto* list = static_cast<CANDIDATELIST*>(MEMALLOC(bytes, MEM_FLAG_ZERO));
        if (s_imm.GetCandidateList(himc, 0, list, bytes) == bytes) {
            // Besides the id, this call refreshes s_idDevice, which the test for nine-character
            // pages reads below.
            uint32_t id = ImeGetId(GetKeyboardLayout(0));
            DWORD header = DWORD(offsetof(CANDIDATELIST, dwOffset));
            // The count claimed by the list is limited to the number of offsets that fit behind
            // the header, so each index below count has its offset inside the block.
            DWORD count = std::min<DWORD>(list->dwCount, (bytes - header) / sizeof(DWORD));
            DWORD selection = list->dwSelection;
            // A page size of 0 is replaced by the maximum, which also keeps the division below
            // defined.
            DWORD pageSize = list->dwPageSize ? std::min<DWORD>(list->dwPageSize, IME_CAND_MAX)
                                              : IME_CAND_MAX;
            DWORD first = list->dwPageStart;
            // The page is worked out from the selection when that is not the page's first
            // candidate: selection 13 with a page size of 9 gives 13 / 9 * 9 = 9.
            if (s_imeCurLang == IME_LANG_JAPANESE && selection != list->dwPageStart)
                first = selection / pageSize * pageSize;
            if (s_imeCurLang == IME_LANG_CHS && (id || s_idDevice == DEVICE_CHS_NINE_CHAR_PAGES)) {
                // Pages of at most nine characters in all; the selection's page shows.
                DWORD pageStart = 0, sum = 0;
                DWORD selStart = 0, selEnd = count;
                bool found = false;
                // With lengths 4, 4, 3, 2 and selection 2, the sum is 8 after two candidates and
                // the third would make 11, so a new page starts at 2. The selection is found
                // there, the fourth brings the sum to 5, and the page shown is [2, 4).
                for (DWORD i = 0; i < count; ++i) {
                    uint32_t len = CandidateLength(list, bytes, i);
                    // The test i > pageStart lets a single candidate longer than nine characters
                    // have a page to itself instead of starting new pages without end.
                    if (i > pageStart && sum + len > kChsPageChars) {
                        if (found) {
                            selEnd = i;
                            break;
                        }
                        pageStart = i;
                        sum = 0;
                    }
                    sum += len;
                    if (i == selection) {
                        found = true;
                        selStart = pageStart;
                    }
                }
                // If the selection lies outside the list, the starting values remain: the page
                // begins at 0 and runs on up to the maximum page size.
                first = selStart;
                pageSize = std::min<DWORD>(selEnd - selStart, IME_CAND_MAX);
            }
            rec = static_cast<ImeCandidateRecord*>(MEMALLOC(sizeof *rec, MEM_FLAG_ZERO));
            rec->vertical = s_vertical;
            rec->total = count;
            rec->numbered = s_numbered;
            // For Korean and for unrecognised Chinese methods the selection is reported as -1,
            // though it was still used to choose the page.
            bool unreported = s_imeCurLang == IME_LANG_KOREAN || (IsChinese() && !id);
            rec->selected = unreported ? -1 : int32_t(selection);
            rec->first = first;
            rec->pageSize = pageSize;
            // A page start at or past the count copies nothing, and the last page is cut to what
            // remains.
            uint32_t copied = first < count ? std::min<DWORD>(pageSize, count - first) : 0;
            copied = std::min(copied, IME_CAND_MAX);
            uint32_t at = 0;
            for (uint32_t i = 0; i < copied; ++i)
                at += CopyCandidate(list, bytes, first + i, rec->text + at);
            rec->copied = copied;
            rec->textBytes = at * sizeof(char16_t);
        }
        MemFree(list);
    }
    ContextRelease(window, himc);
    return rec;
}

// --- reading strings ---

// Where a recognised method without the reading export keeps its reading
// string in the context's private data. The record is found through a
// pointer in the block (or through a pointer in the record that one points
// to); count, cursor and text sit at offsets in that record.
struct PrivateLayout {
    uint32_t minSize;   // the block must be larger
    int32_t addr;       // offset of the pointer in the block
    int32_t indirect;   // offset of the second pointer, -1 none
    uint32_t count;
    uint32_t cursor;
    uint32_t text;
    // Set when the text consists of char16_t units. Otherwise it is bytes for ReadMultiByte, and
    // the cursor is a byte index.
    bool wide;
};

bool PrivateLayoutOf(uint32_t id, PrivateLayout* out) {
    if (id == IdChs(4, 1)) {
        *out = PrivateLayout{28, s_idBuild < 2 ? 28 : 32, -1, 156, 160, 56, true};
    } else if (id == IdCht(4, 2) || id == IdCht(4, 3) || id == IdCht(4, 4)) {
        *out = PrivateLayout{24, 24, -1, 156, 160, 56, true};
    } else if (id == IdChs(4, 2)) {
        *out = PrivateLayout{32, 32, -1, 96, 100, 64, true};
    } else if (id == IdCht(5, 0)) {
        *out = PrivateLayout{12, 12, 32, 80, 84, 64, false};
    } else if (id == IdCht(5, 1) || id == IdCht(5, 2) || id == IdChs(5, 3) || id == IdChs(6, 0)) {
        *out = PrivateLayout{4, 4, 24, 96, 100, 64, true};
    } else {
        // Some recognised ids, such as IdCht(6, 0), have no layout here. Without the reading
        // export they yield no reading record.
        return false;
    }
    return true;
}

// UTF-8 text, character by character; the cursor is a byte index.
uint32_t ReadMultiByte(const uint8_t* bytes, uint32_t count, uint32_t cursorByte, char16_t* out,
                       int32_t* cursor) {
    // The bytes E4 BD A0 41 with cursorByte 3 decode as follows: E4 announces three bytes, its low
    // four bits and two groups of six give 0x4F60, and i moves to 3. That equals cursorByte, so
    // *cursor becomes 1. A cursor inside a character leaves *cursor at the caller's value.
    uint32_t n = 0;
    uint32_t i = 0;
    while (i < count && n < IME_TEXT_MAX) {
        if (i == cursorByte)
            *cursor = int32_t(n);
        uint8_t b = bytes[i];
        uint32_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        uint32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
        for (uint32_t k = 1; k < len && i + k < count; ++k)
            cp = cp << 6 | (bytes[i + k] & 0x3F);
        // One unit is stored per decoded character. Code points above 0xFFFF would need two, so
        // they become a question mark, which keeps the cursor a plain index.
        out[n++] = cp > 0xFFFF ? u'?' : char16_t(cp);
        i += len;
    }
    // The loop does not visit the position after the last character, so a cursor at the end of the
    // text is matched here.
    if (i == cursorByte)
        *cursor = int32_t(n);
    return n;
}

ImeReadingRecord* ReadPrivateReading(HIMC himc, uint32_t id) {
    PrivateLayout layout;
    if (!PrivateLayoutOf(id, &layout) || !s_imm.LockIMC || !s_imm.LockIMCC || !s_imm.GetIMCCSize)
        return nullptr;
    // The context and then its private block are locked, and they are unlocked in reverse order
    // further down. Later failures therefore skip ahead to the unlocking instead of returning.
    INPUTCONTEXT* ic = s_imm.LockIMC(himc);
    if (!ic)
        return nullptr;
    ImeReadingRecord* rec = nullptr;
    HIMCC block = ic->hPrivate;
    DWORD size = block ? s_imm.GetIMCCSize(block) : 0;
    if (size > layout.minSize && size >= uint32_t(layout.addr) + sizeof(uintptr_t)) {
        const auto* data = static_cast<const uint8_t*>(s_imm.LockIMCC(block));
        if (data) {
            uintptr_t addr;
            MemCopy(&addr, data + layout.addr, sizeof addr);
            if (addr && layout.indirect >= 0)
                MemCopy(&addr, reinterpret_cast<const uint8_t*>(addr) + layout.indirect, sizeof addr);
            if (addr) {
                const auto* r = reinterpret_cast<const uint8_t*>(addr);
                uint32_t count, cursor;
                MemCopy(&count, r + layout.count, 4);
                MemCopy(&cursor, r + layout.cursor, 4);
                if (id == IdChs(4, 1))
                    cursor = std::min(cursor, count);
                char16_t chars[IME_TEXT_MAX];
                int32_t index = -1;
                uint32_t n;
                if (layout.wide) {
                    n = std::min(count, IME_TEXT_MAX);
                    MemCopy(chars, r + layout.text, n * sizeof(char16_t));
                    // A cursor past the text is reported as -1, meaning none.
                    if (cursor <= n)
                        index = int32_t(cursor);
                } else {
                    n = ReadMultiByte(r + layout.text, std::min(count, IME_TEXT_MAX), cursor, chars,
                                      &index);
                }
                uintptr_t h = Hkl(GetKeyboardLayout(0));
                // These methods always lay their readings out in a row. The
                // traditional ones may also do so by a setting kept in the
                // registry, which this platform does not have.
                bool horizontal = std::find(std::begin(kHorizontalReadingLayouts),
                                            std::end(kHorizontalReadingLayouts),
                                            h) != std::end(kHorizontalReadingLayouts);
                rec = ImeReadingRecordCreate(chars, n, index, horizontal);
            }
            if (s_imm.UnlockIMCC)
                s_imm.UnlockIMCC(block);
        }
    }
    if (s_imm.UnlockIMC)
        s_imm.UnlockIMC(himc);
    return rec;
}

// Prefers the input method's own export and falls back to the private data of a recognised method.
// The caller owns the record; null means that no reading could be read.
ImeReadingRecord* ImeReadReadingString(HWND window) {
    HIMC himc = ContextGet(window);
    if (!himc)
        return nullptr;
    ImeReadingRecord* rec = nullptr;
    if (s_getReadingString) {
        int error = -1;
        BOOL vertical = 0;
        UINT maxChars = 0;
        // The first call, without a buffer, asks for the length and the second fetches the text.
        // The length is limited before and after the second call, so it stays within chars even if
        // the answer changes.
        UINT len = s_getReadingString(himc, 0, nullptr, &error, &vertical, &maxChars);
        char16_t chars[IME_TEXT_MAX];
        len = std::min<UINT>(len, IME_TEXT_MAX);
        if (len)
            len = std::min<UINT>(s_getReadingString(himc, len, chars, &error, &vertical, &maxChars), len);
        // The error position serves as the reading's cursor when it lies between 0 and len, and
        // otherwise becomes -1. The export reports vertical layout, while the record stores
        // horizontal.
        rec = ImeReadingRecordCreate(chars, len, error >= 0 && UINT(error) <= len ? error : -1, !vertical);
    } else {
        rec = ReadPrivateReading(himc, ImeGetId(GetKeyboardLayout(0)));
    }
    ContextRelease(window, himc);
    return rec;
}

// Tells whether a typed character is input to an unrecognised simplified-Chinese method. A held
// Shift, a non-IME layout or a recognised method rules that out before the open state is asked
// for.
bool ImeIsChsCharacter(HWND window, char16_t ch) {
    HKL layout = GetKeyboardLayout(0);
    if (!IsImeLayout(layout) || ImeGetId(layout))
        return false;
    // The ImeGetId call in the condition above has just set this for the current layout.
    uint32_t device = s_idDevice;
    if (device == DEVICE_PYJJ || device == DEVICE_UNISPIM || KeyDown(VK_SHIFT))
        return false;
    // '*' to '/' are the keypad's operator keys, VK_MULTIPLY to VK_DIVIDE.
    bool pad = ch >= '*' && ch <= '/' && KeyDown(VK_MULTIPLY + (ch - '*'));
    // For this device the keypad operators do not count, and with Caps Lock on any other character
    // counts without a look at the open state.
    if (device == DEVICE_CHS_NINE_CHAR_PAGES) {
        if (pad)
            return false;
        if (GetKeyState(VK_CAPITAL) & KEY_STATE_TOGGLED)
            return true;
    } else if (device == DEVICE_CHS_KEYPAD_DIGITS) {
        if (pad || (ch >= '0' && ch <= '9' && KeyDown(VK_NUMPAD0 + (ch - '0'))))
            return false;
    }
    HIMC himc = ContextGet(window);
    if (!himc)
        return false;
    BOOL open = s_imm.GetOpenStatus ? s_imm.GetOpenStatus(himc) : 0;
    DWORD conversion = 0;
    if (s_imm.GetConversionStatus)
        s_imm.GetConversionStatus(himc, &conversion, nullptr);
    ContextRelease(window, himc);
    // The comparison is for equality, so symbol mode combined with further mode bits still counts
    // as input.
    return open && conversion != kChsSymbolMode;
}

// Returns 1, which keeps the message from the default procedure, for a WS_POPUP window and 0 for
// others.
int WithheldForPopup(HWND window) {
    return (uint32_t(GetWindowLongPtrW(window, GWL_STYLE)) & WS_POPUP) ? 1 : 0;
}

// Moves between the framework and the manager when the new layout needs the other one. Reading
// exports are not loaded here: ImeTranslate does that right after the switch.
void ImeSwitchMode(HKL layout) {
    bool framework = !IsImeLayout(layout);
    if (framework == s_framework)
        return;
    if (framework) {
        // The contexts go first because releasing them calls through the slots that ImeReleaseImm
        // clears.
        ImeReleaseContexts();
        ImeReleaseImm();
        s_framework = true;
        if (s_enabled)
            CtfEnable();
        else
            CtfDisable();
    } else {
        s_framework = false;
        // The module has to be loaded before the contexts can be created. ImeCreateContexts then
        // associates the private one if input is enabled.
        ImeLoadImm();
        ImeCreateContexts();
    }
}

}  // namespace

// --- the payload records ---

ImeCompositionRecord* ImeCompositionRecordCreate(const ImeCompositionRecord& fields,
                                                 const char16_t* text, uint32_t textChars,
                                                 const ImeRun* runs) {
    // textChars counts the terminator, so even an empty text has a length of 1. Readers of the
    // record take the text as terminated.
    ASSERT(text && textChars);
    ASSERT(fields.runCount <= IME_RUNS_MAX);
    ASSERT(runs || !fields.runCount);
    uint32_t textBytes = textChars * sizeof(char16_t);
    uint32_t runBytes = fields.runCount * sizeof(ImeRun);
    auto* rec = static_cast<ImeCompositionRecord*>(
        MEMALLOC(sizeof(ImeCompositionRecord) + textBytes + runBytes, MEM_FLAG_ZERO));
    *rec = fields;
    // These follow the copy of the fields, so sizes that the caller left in them are overwritten.
    rec->textBytes = textBytes;
    rec->runBytes = runBytes;
    // Header, text and runs share one block, in that order, so a single MemFree releases the
    // record.
    auto* p = reinterpret_cast<uint8_t*>(rec + 1);
    MemCopy(p, text, textBytes);
    if (runBytes)
        MemCopy(p + textBytes, runs, runBytes);
    return rec;
}

// Builds header and entries in one block. A count of 0 still gives a record, so an empty reading
// reaches the reader as such and differs from a failed read, which is null. A cursor of -1 means
// none.
ImeReadingRecord* ImeReadingRecordCreate(const char16_t* chars, uint32_t count, int32_t cursor,
                                         bool horizontal) {
    ASSERT(count <= IME_TEXT_MAX);
    ASSERT(chars || !count);
    auto* rec = static_cast<ImeReadingRecord*>(
        MEMALLOC(sizeof(ImeReadingRecord) + count * sizeof(ImeReadingEntry), MEM_FLAG_ZERO));
    rec->horizontal = horizontal;
    rec->count = count;
    rec->cursor = cursor;
    rec->textBytes = count * sizeof(ImeReadingEntry);
    auto* entries = reinterpret_cast<ImeReadingEntry*>(rec + 1);
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = ImeReadingEntry{chars[i], 0};
    return rec;
}

const char16_t* ImeCompositionText(const ImeCompositionRecord* record) {
    ASSERT(record);
    return reinterpret_cast<const char16_t*>(record + 1);
}

ImeRun ImeCompositionRun(const ImeCompositionRecord* record, uint32_t index) {
    ASSERT(record);
    ASSERT(index < record->runCount);
    // The text before the runs has any even length, so a run may sit at an
    // offset that a uint32_t may not be read from: copy it out.
    ImeRun run;
    MemCopy(&run, reinterpret_cast<const uint8_t*>(record + 1) + record->textBytes + index * sizeof run,
            sizeof run);
    return run;
}

char16_t ImeReadingChar(const ImeReadingRecord* record, uint32_t index) {
    ASSERT(record);
    ASSERT(index < record->count);
    return reinterpret_cast<const ImeReadingEntry*>(record + 1)[index].ch;
}

// --- the interface ---

void ImeInit() {
    // The framework hosts a layout unless it is one of the manager's own
    // input methods (those handles have 0xE in the top four bits).
    s_frameworkAvailable = CtfInit() != 0;
    // ImeLoadImm reads s_frameworkAvailable to decide about text services and the language bar, so
    // that flag must be settled before the call below.
    s_framework = s_frameworkAvailable && Hkl(GetKeyboardLayout(0)) < HKL_FRAMEWORK_LIMIT;
    if (!s_framework) {
        ImeLoadImm();
        ImeLoadReadingExports();
    }
    // Created in framework mode too, since a later switch to the manager needs it. The added 0 is
    // the terminator that the length calculations count on.
    if (!s_comp) {
        s_comp = new Composition{};
        s_comp->text.Add(0);
    }
}

void ImeAttachWindow(HWND window) {
    s_window = window;
    // The framework learns of the window even while the manager is active, because a layout change
    // can hand control to it later.
    if (s_frameworkAvailable)
        CtfAttachWindow(window);
    if (!s_framework)
        ImeCreateContexts();
}

void ImeShutdown(HWND window) {
    // Done while the manager's slots are still filled. ImeReleaseImm comes further down and clears
    // them.
    if (window && window == s_window)
        ImeReleaseContexts();
    if (s_frameworkAvailable)
        CtfShutdown();
    s_frameworkAvailable = false;
    s_framework = false;
    delete s_comp;
    s_comp = nullptr;
    PendingFreeAll();
    if (s_imeModule)
        FreeLibrary(s_imeModule);
    s_imeModule = nullptr;
    s_getReadingString = nullptr;
    s_showReadingWindow = nullptr;
    ImeReleaseImm();
    s_window = nullptr;
    s_enabled = false;
    s_candOpen = false;
    s_layout = nullptr;
    // The cached id is dropped with its layout, so a new start asks again.
    s_idLayout = nullptr;
    s_imeCurLang = IME_LANG_OTHER;
    s_vertical = false;
    s_numbered = true;
}

// Sees a message before the default procedure and returns 1 to withhold it or 0 to let it through.
// It also captures what the message refers to while the manager still has it, and leaves the
// serial in raw->reserved for ImeTranslate. In framework mode messages pass untouched.
int ImeFilterMessage(OsInputRaw* raw) {
    ASSERT(raw);
    if (s_framework)
        return 0;
    HWND window = raw->window;
    WPARAM w = raw->wParam;
    LPARAM l = raw->lParam;
    switch (raw->message) {
        case WM_CHAR:
            // The extra record marks the character as input to the method. It is queued next to
            // the WM_CHAR, which still passes.
            if (s_imeCurLang == IME_LANG_CHS && ImeIsChsCharacter(window, char16_t(w)))
                QueueRaw(window, IME_MSG_CHS_CHAR, w, l, nullptr);
            return 0;
        case WM_IME_COMPOSITION:
            ImeOnComposition(*raw);
            return 1;
        case WM_INPUTLANGCHANGE:
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
            return 1;
        case WM_IME_SETCONTEXT:
            return WithheldForPopup(window);
        case WM_IME_NOTIFY:
            break;
        default:
            return 0;
    }
    switch (w) {
        case IMN_OPENCANDIDATE:
        case IMN_CHANGECANDIDATE:
        case IMN_CLOSECANDIDATE: {
            if (!(l & kFirstList))
                return 0;  // another list: the default procedure's business
            s_candOpen = w != IMN_CLOSECANDIDATE;
            if (s_candOpen)
                raw->reserved = PendingAdd(ImeReadCandidates(window));
            // Called to refresh s_idDevice for the test below. Notices of the DEVICE_WINABC method
            // go on to the default procedure, while those of other methods are withheld.
            ImeGetId(GetKeyboardLayout(0));
            return s_imeCurLang == IME_LANG_CHS && s_idDevice == DEVICE_WINABC ? 0 : 1;
        }
        case IMN_PRIVATE: {
            uint32_t id = ImeGetId(GetKeyboardLayout(0));
            if (!id)
                return 0;
            // With candidate list 0 open no reading is fetched. The serial is then not set here
            // and the notice makes no reading record.
            if (!s_candOpen)
                raw->reserved = PendingAdd(ImeReadReadingString(window));
            auto among = [l](const auto& notices) {
                return std::find(std::begin(notices), std::end(notices), l) != std::end(notices);
            };
            if (IdIsV4(id))
                return among(kV4ReadingNotices);
            if (IdIsV56(id))
                return among(kV56ReadingNotices);
            return 0;
        }
        case IMN_CLOSESTATUSWINDOW:
        case IMN_OPENSTATUSWINDOW:
        case IMN_SETCONVERSIONMODE:
        case IMN_SETOPENSTATUS:
            return WithheldForPopup(window);
        default:
            return 1;
    }
}

// Turns a raw message into an input record and returns 1 if there is one. A payload in the record
// passes to the receiver. Messages without meaning for the layer return 0.
int ImeTranslate(const OsInputRaw* raw, OsInputRecord* record) {
    ASSERT(raw);
    ASSERT(record);
    HWND window = raw->window;
    switch (raw->message) {
        case WM_INPUTLANGCHANGE: {
            HKL layout = reinterpret_cast<HKL>(uintptr_t(raw->lParam));
            // The switch comes first because the new layout decides whether the rest of this case
            // applies. If the framework takes over, no status record is made here.
            if (s_frameworkAvailable)
                ImeSwitchMode(layout);
            if (s_framework)
                return 0;
            // This also clears the cached id, so ImeUpdateStatus works out the language state with
            // the exports of the new layout.
            ImeLoadReadingExports();
            if (s_showReadingWindow) {
                HIMC himc = ContextGet(window);
                if (himc) {
                    // Passing 0 hides the input method's own reading window, since readings are
                    // reported as records instead.
                    s_showReadingWindow(himc, 0);
                    ContextRelease(window, himc);
                }
            }
            ImeUpdateStatus(window, layout, record);
            return 1;
        }
        case WM_IME_SETCONTEXT:
            // A zero wParam means that the window is losing its context, so there is no status to
            // report.
            if (!raw->wParam)
                return 0;
            ImeUpdateStatus(window, GetKeyboardLayout(0), record);
            return 1;
        case WM_IME_ENDCOMPOSITION:
            if (!s_comp)
                return 0;
            // An ended composition is reported like an update, with composing 0 and an empty range
            // at start. The text itself stays.
            s_comp->end = s_comp->start;
            s_comp->cursor = 0;
            s_comp->composing = 0;
            s_comp->korean = 0;
            s_comp->runCount = 0;
            [[fallthrough]];
        case WM_IME_COMPOSITION:
            if (!s_comp)
                return 0;
            record->code = OS_INPUT_IME_COMPOSITION;
            record->payload = CompositionSnapshot();
            return 1;
        case WM_IME_NOTIFY:
            switch (raw->wParam) {
                case IMN_OPENCANDIDATE:
                case IMN_CHANGECANDIDATE:
                    record->payload = PendingTake(raw->reserved);
                    record->code = raw->wParam == IMN_OPENCANDIDATE ? OS_INPUT_IME_CAND_OPEN
                                                                   : OS_INPUT_IME_CAND_CHANGE;
                    // Null means the read failed or the payload was dropped when the pending list
                    // was full. No record is made then, though the code is already filled in.
                    return record->payload != nullptr;
                case IMN_CLOSECANDIDATE:
                    if (!(raw->lParam & kFirstList))
                        return 0;
                    record->code = OS_INPUT_IME_CAND_CLOSE;
                    return 1;
                case IMN_SETCONVERSIONMODE:
                case IMN_SETOPENSTATUS:
                    ImeUpdateStatus(window, GetKeyboardLayout(0), record);
                    return 1;
                case IMN_PRIVATE:
                    record->code = OS_INPUT_IME_READING;
                    record->payload = PendingTake(raw->reserved);
                    return record->payload != nullptr;
                default:
                    return 0;
            }
        case IME_MSG_READING:
            record->code = OS_INPUT_IME_READING;
            record->payload = PendingTake(raw->reserved);
            return record->payload != nullptr;
        default:
            return 0;
    }
}

int ImeTranslatePrivate(const OsInputRaw* raw, OsInputRecord* record) {
    ASSERT(raw);
    ASSERT(record);
    // Taken before the switch so that each path below either passes the payload on or frees it.
    void* payload = PendingTake(raw->reserved);
    switch (raw->message) {
        case IME_MSG_RECORD:
            if (!payload)
                return 0;
            // Here the payload is a complete input record. It is copied out by value and its block
            // freed, so a payload pointer inside it moves to the copy.
            MemCopy(record, payload, sizeof *record);
            MemFree(payload);
            return 1;
        case IME_MSG_COMPOSITION: record->code = OS_INPUT_IME_COMPOSITION; break;
        // A list shown for the first time is opened; later updates change it.
        case IME_MSG_CAND_FIRST: record->code = OS_INPUT_IME_CAND_OPEN; break;
        case IME_MSG_CAND_UPDATE: record->code = OS_INPUT_IME_CAND_CHANGE; break;
        case IME_MSG_READING_TSF: record->code = OS_INPUT_IME_READING; break;
        case IME_MSG_CAND_CLOSE:
            MemFree(payload);
            record->code = OS_INPUT_IME_CAND_CLOSE;
            return 1;
        case IME_MSG_READING_CLOSE:
            MemFree(payload);
            record->code = OS_INPUT_IME_READING_CLOSE;
            return 1;
        default:
            MemFree(payload);
            return 0;
    }
    record->payload = payload;
    return payload != nullptr;
}

// Takes over the payload. ImeTranslatePrivate claims it again by the serial that QueueRaw stores.
void ImeQueuePrivate(HWND window, uint32_t message, void* payload) {
    QueueRaw(window, message, 0, 0, payload);
}

int ImePeekMessage(MSG* msg) {
    if (s_framework)
        return CtfPeekMessage(msg);
    // PM_NOREMOVE leaves the message queued, so ImeGetMessage still finds it.
    return PeekMessageW(msg, nullptr, 0, 0, PM_NOREMOVE);
}

int ImeGetMessage(MSG* msg, int* swallow) {
    ASSERT(msg);
    ASSERT(swallow);
    *swallow = 0;
    if (s_framework)
        return CtfGetMessage(msg, swallow);
    int result = GetMessageW(msg, nullptr, 0, 0);
    // The input method has marked the key as its own by replacing it with VK_PROCESSKEY, so the
    // real key is asked for and looked up with the modifiers now held. Results of 0 (WM_QUIT) and
    // -1 (error) skip this.
    if (result > 0 && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) &&
        msg->wParam == VK_PROCESSKEY && s_imm.GetVirtualKey) {
        UINT vk = s_imm.GetVirtualKey(msg->hwnd);
        *swallow = IsHotKey(vk, KeyDown(VK_CONTROL), KeyDown(VK_SHIFT));
    }
    return result;
}

void ImeOnFocusLost(HWND) {
    // s_toolbar is kept after the bar is restored, so regaining the focus can hide it again.
    if (!s_framework && (s_toolbar & CTF_TOOLBAR_WAS_SHOWN) && s_imm.RestoreToolbarWnd)
        s_imm.RestoreToolbarWnd(s_toolbar);
}

void ImeOnFocusGained(HWND) {
    if (s_framework) {
        CtfOnFocusGained();
        return;
    }
    if ((s_toolbar & CTF_TOOLBAR_WAS_SHOWN) && s_imm.HideToolbarWnd)
        s_imm.HideToolbarWnd();
}

void ImeSetFullScreen(int fullScreen) {
    if (s_framework)
        CtfSetFullScreen(fullScreen);
}

void ImeSetText(const char16_t* text, unsigned count) {
    if (s_framework) {
        CtfSetText(text, count);
        return;
    }
    if (!s_comp)
        return;
    // A null text counts as empty whatever count says.
    if (!text)
        count = 0;
    s_comp->text.SetCount(count + 1);
    MemCopy(s_comp->text.Ptr(), text, count * sizeof(char16_t));
    s_comp->text[count] = 0;
    // The old positions may lie past the end of a shorter text.
    CompClamp();
}

void ImeSetTextRect(int left, int top, int right, int bottom) {
    if (s_framework)
        CtfSetTextRect(left, top, right, bottom);
}

// Positions beyond the current text are cut to its length, so new text has to be set before the
// selection that refers to it.
void ImeSetSelection(unsigned caret, unsigned start, unsigned end) {
    if (s_framework) {
        CtfSetSelection(caret, start, end);
        return;
    }
    if (!s_comp)
        return;
    s_comp->cursor = caret;
    s_comp->start = start;
    s_comp->end = end;
    CompClamp();
}

// Works on the private context, so nothing happens before it exists. The framework takes no index
// and closes its own list.
void ImeCancelCandidates(unsigned index) {
    if (s_framework)
        CtfCancelCandidates();
    else if (s_imm.NotifyIME && s_privContext)
        s_imm.NotifyIME(s_privContext, NI_CLOSECANDIDATE, index, 0);
}

void ImeSelectCandidate(unsigned list, unsigned index) {
    if (s_framework)
        CtfSelectCandidate(index);
    else if (s_imm.NotifyIME && s_privContext)
        s_imm.NotifyIME(s_privContext, NI_SELECTCANDIDATESTR, list, index);
}

void ImeSelectCandidatePage(unsigned list, unsigned index) {
    if (s_framework || !s_imm.NotifyIME || !s_privContext)
        return;  // the framework pages by itself
    // Both calls use the same index: the candidate becomes the selection and also the first one of
    // the page.
    s_imm.NotifyIME(s_privContext, NI_SELECTCANDIDATESTR, list, index);
    s_imm.NotifyIME(s_privContext, NI_SETCANDIDATE_PAGESTART, list, index);
}

// The framework ends a composition the same way here and in ImeCompleteComposition. The manager
// tells discarding from committing the text.
void ImeCancelComposition() {
    if (s_framework)
        CtfTerminateComposition();
    else if (s_imm.NotifyIME && s_privContext)
        s_imm.NotifyIME(s_privContext, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
}

void ImeCompleteComposition() {
    if (s_framework)
        CtfTerminateComposition();
    else if (s_imm.NotifyIME && s_privContext)
        s_imm.NotifyIME(s_privContext, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
}

void ImeDisable(HWND window) {
    // Recorded in both modes, so that the setting survives a change of layout that switches modes.
    s_enabled = false;
    if (s_framework)
        CtfDisable();
    else if (s_imm.AssociateContext)
        s_imm.AssociateContext(window, nullptr);
}

void ImeEnable(HWND window) {
    s_enabled = true;
    if (s_framework)
        CtfEnable();
    else if (s_imm.AssociateContext && s_privContext)
        s_imm.AssociateContext(window, s_privContext);
}

// Dispatches on the operation number, so these numbers are a contract with the caller. For
// operations 3 and 4 value1 is the list and value2 the candidate; operation 2 uses value1 alone.
// False means an unknown operation.
bool ImeRunDeviceCommand(HWND window, uint32_t operation, unsigned value1, unsigned value2) {
    switch (operation) {
        case 0: ImeDisable(window); return true;
        case 1: ImeEnable(window); return true;
        case 2: ImeCancelCandidates(value1); return true;
        case 3: ImeSelectCandidate(value1, value2); return true;
        case 4: ImeSelectCandidatePage(value1, value2); return true;
        case 5: ImeCancelComposition(); return true;
        case 6: ImeCompleteComposition(); return true;
        default: return false;
    }
}

void ImeKeyPageDown() {
    OsInputSendPageDown();
}

void ImeKeyPageUp() {
    OsInputSendPageUp();
}

// Identifies a Chinese input method by language and file version and returns 0 for one it does not
// recognise. It also sets s_idBuild and s_idDevice, and the device code is filled in even when the
// id is 0.
uint32_t ImeGetId(HKL layout) {
    if (layout == s_idLayout && s_idLayout)
        return s_id;
    // The cache is set before the look-up, so a failure is remembered as 0 and the file is not
    // examined again on each call.
    s_idLayout = layout;
    s_id = 0;
    s_idBuild = 0;
    s_idDevice = DeviceOf(layout);
    uint32_t lang = LangOf(layout);
    if ((lang != LANG_CHT && lang != LANG_CHS) || !s_imm.GetIMEFileName)
        return 0;
    char file[MAX_PATH];
    if (!s_imm.GetIMEFileName(layout, file, sizeof file))
        return 0;
    static const struct {
        const char* file;
        uint32_t device;
    } kReplaced[] = {
        {"winabc.ime", DEVICE_WINABC}, {"chenhu4.ime", DEVICE_CHENHU}, {"pyjj4.ime", DEVICE_PYJJ},
        {"unispim.ime", DEVICE_UNISPIM}, {"unispim5.ime", DEVICE_UNISPIM},
    };
    constexpr size_t kComparedChars = 5;  // the files are told apart by their first five characters
    if (s_idDevice > DEVICE_LAST_PLAIN) {
        for (const auto& r : kReplaced) {
            // Five characters cover both "unispim.ime" and "unispim5.ime", since each begins with
            // "unisp".
            if (SameStart(file, r.file, kComparedChars)) {
                s_idDevice = r.device;
                break;
            }
        }
    }
    // A method that exports GetReadingString is accepted whatever its file name and version.
    // Without the export both must be known, because its reading can then come just from private
    // data at fixed offsets.
    if (!s_getReadingString) {
        static const char* const kKnown[] = {"TINTLGNT.IME", "CINTLGNT.IME", "MSTCIPHA.IME",
                                             "PINTLGNT.IME", "MSSCIPYA.IME", "IMSC40W.IME"};
        bool known = false;
        for (const char* k : kKnown)
            known = known || StrCmpIA(file, k) == 0;
        if (!known)
            return 0;
    }
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(file, &handle);
    if (!size || size > kMaxVersionInfo)
        return 0;
    uint8_t info[kMaxVersionInfo];
    void* value = nullptr;
    UINT valueBytes = 0;
    if (!GetFileVersionInfoA(file, handle, size, info) ||
        !VerQueryValueA(info, "\\", &value, &valueBytes) || valueBytes < sizeof(VS_FIXEDFILEINFO))
        return 0;
    // The fixed part must lie inside the resource read from the file.
    uintptr_t at = reinterpret_cast<uintptr_t>(value);
    uintptr_t begin = reinterpret_cast<uintptr_t>(info);
    // The offset of the fixed part may be at most size minus its own length. That subtraction
    // wraps for a very small resource, which the last test catches.
    if (at < begin || at - begin > size - sizeof(VS_FIXEDFILEINFO) || size < sizeof(VS_FIXEDFILEINFO))
        return 0;
    VS_FIXEDFILEINFO fixed;
    MemCopy(&fixed, value, sizeof fixed);
    if (fixed.dwSignature != VS_FFI_SIGNATURE)
        return 0;
    // The version's high and low words are major and minor: 0x00050003 with language 0x0804 gives
    // 0x05030804, the value of IdChs(5, 3).
    uint32_t id = ImeVer(fixed.dwFileVersionMS >> 16, fixed.dwFileVersionMS & 0xFFFF) | lang;
    if (!s_getReadingString) {
        static const uint32_t kAccepted[] = {
            IdCht(4, 2), IdCht(4, 3), IdCht(4, 4), IdCht(5, 0), IdCht(5, 1), IdCht(5, 2),
            IdCht(6, 0), IdChs(4, 1), IdChs(4, 2), IdChs(5, 3), IdChs(6, 0),
        };
        if (std::find(std::begin(kAccepted), std::end(kAccepted), id) == std::end(kAccepted))
            return 0;
    }
    s_id = id;
    // PrivateLayoutOf needs this part of the version to tell apart two layouts of IdChs(4, 1).
    s_idBuild = fixed.dwFileVersionLS;
    return s_id;
}

uint32_t ImeGetLang() {
    // The language found by the last ImeSetLanguage. The keyboard layout is not asked for again
    // here.
    return s_imeCurLang;
}

int ImeIsFrameworkMode() {
    return s_framework;
}
