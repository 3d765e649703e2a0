// The input-method layer: the system's input methods turned into the
// program's own input records.
//
// The game window draws all text itself, so the input method's own windows
// (composition, candidate list, reading window) stay hidden and what they
// would show becomes input records 4-12, which the event system hands to
// the focused edit control to draw. The layer talks to the input-method
// manager ("imm32.dll", looked up by name; every step without an entry is
// skipped and produces nothing) through the window's contexts: the
// window's own context is taken away when the window is attached, and a
// private one is associated while input is enabled (ImeEnable/ImeDisable).
// Where the text-services framework hosts the active layout (framework
// mode) the same records come from the text-services objects (ctf.h)
// through the private messages 0x8004-0x800A.
//
// Where the layer sits. The input queue (base/os/win32/exe/input.h) calls
// it at four points: every window message before it is queued
// (ImeFilterMessage, which may withhold it from the default procedure and
// attach a payload), the translation of the input-method messages
// (ImeTranslate, ImeTranslatePrivate), the pump's retrieval (ImePeekMessage,
// ImeGetMessage, which may swallow a key the input method wants) and focus
// changes. Edit controls hand it their text, selection and caret rectangle
// through the input queue's OsIme* entries.
//
// The composition (one record, ImeComposition): the focused edit control's
// text, the composed range [start, end) in it, the cursor, a composing flag,
// a Korean flag (the cursor shows as a box) and up to 256 attribute runs.
// A result string replaces the composed range and ends it; a composition
// string replaces the range and becomes it.
//
// Payloads. Records 4, 5, 9 and 12 carry a MemAlloc block (layouts below)
// that the event layer copies and frees. Those read when the message
// arrives (candidate lists, reading strings) wait in a list of pending
// payloads under a serial number kept in the raw record's spare word; the
// queue is first in, first out, so translating serial n frees every older
// payload that the queue dropped unread.
//
// Everything runs on the thread that owns the game window; nothing locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/os/win32/exe/input.h"
#include "platform/winsys/winsys.h"

// s_imeCurLang values.
enum ImeLang : uint32_t {
    IME_LANG_OTHER = 0,
    IME_LANG_KOREAN = 1,
    IME_LANG_CHT = 2,  // traditional Chinese
    IME_LANG_CHS = 3,  // simplified Chinese
    IME_LANG_JAPANESE = 4,
};

// Private messages: from the layer itself (0x8002, 0x8003) and from the
// text-services objects (0x8004-0x800A).
enum : uint32_t {
    IME_MSG_READING = 0x8002,      // a reading string made of a composition string
    IME_MSG_CHS_CHAR = 0x8003,     // a character of the simplified-Chinese path (record 7)
    IME_MSG_RECORD = 0x8004,       // payload: a ready OsInputRecord
    IME_MSG_COMPOSITION = 0x8005,  // payload: ImeCompositionRecord
    IME_MSG_CAND_FIRST = 0x8006,   // payload: ImeCandidateRecord, the list was not shown yet
    IME_MSG_CAND_UPDATE = 0x8007,  // payload: ImeCandidateRecord, the list is shown
    IME_MSG_CAND_CLOSE = 0x8008,
    IME_MSG_READING_TSF = 0x8009,  // payload: ImeReadingRecord
    IME_MSG_READING_CLOSE = 0x800A,
};

inline constexpr unsigned IME_CAND_MAX = 10;     // candidates in a record
inline constexpr unsigned IME_CAND_CHARS = 256;  // per candidate, with the terminator
inline constexpr char16_t IME_CAND_CHAR_MIN = 33;  // candidate texts keep only characters from here
inline constexpr unsigned IME_TEXT_MAX = 255;    // composition and result strings are cut here
inline constexpr unsigned IME_RUNS_MAX = 256;

// The payload records. The event layer copies their bytes into events, and
// events are recorded to files, so each layout is fixed: 32-bit words and
// 16-bit characters, no padding, the sizes and offsets asserted below. Code
// reads them through these structs and the functions below, never by
// counting bytes or words.

// Records 4 and 5: the header, then the copied candidate texts one after
// another, each terminated; textBytes counts them.
struct ImeCandidateRecord {
    uint32_t vertical;
    uint32_t total;
    uint32_t numbered;
    int32_t selected;  // -1 when the input method does not report it
    uint32_t first;    // index of the first candidate shown
    uint32_t pageSize;
    uint32_t copied;
    uint32_t textBytes;
    char16_t text[IME_CAND_MAX * IME_CAND_CHARS];
};
static_assert(offsetof(ImeCandidateRecord, textBytes) == 28);
static_assert(offsetof(ImeCandidateRecord, text) == 32);
static_assert(sizeof(ImeCandidateRecord) == 32 + IME_CAND_MAX * IME_CAND_CHARS * 2);
// The header's bytes: what an event carries before the texts.
inline constexpr uint32_t IME_CAND_HEADER_BYTES = offsetof(ImeCandidateRecord, text);

// Record 9: the header, then count entries of two characters, the reading
// character and 0; textBytes is count * 4.
struct ImeReadingRecord {
    uint32_t horizontal;
    uint32_t count;
    int32_t cursor;  // error or cursor index, -1 none
    uint32_t textBytes;
};
struct ImeReadingEntry {
    char16_t ch;
    char16_t zero;
};
static_assert(offsetof(ImeReadingRecord, textBytes) == 12);
static_assert(sizeof(ImeReadingRecord) == 16);
static_assert(sizeof(ImeReadingEntry) == 4);

// A composition attribute run; attr is 0 to IME_RUN_ATTR_MAX as the input
// method says (input, target converted, converted, target not converted,
// input error, fixed converted), IME_RUN_ATTR_OTHER for anything else.
inline constexpr uint32_t IME_RUN_ATTR_MAX = 5;
inline constexpr uint32_t IME_RUN_ATTR_OTHER = 6;
struct ImeRun {
    uint32_t start;
    uint32_t end;
    uint32_t attr;
};
static_assert(sizeof(ImeRun) == 12);

// Record 12: the header, the whole text with its terminator (textBytes), the
// runs (runBytes). The runs follow the text unaligned.
struct ImeCompositionRecord {
    uint32_t start;
    uint32_t end;
    uint32_t cursor;
    uint32_t composing;
    uint32_t korean;
    uint32_t runCount;
    uint32_t textBytes;
    uint32_t runBytes;
};
static_assert(offsetof(ImeCompositionRecord, runCount) == 20);
static_assert(offsetof(ImeCompositionRecord, textBytes) == 24);
static_assert(offsetof(ImeCompositionRecord, runBytes) == 28);
static_assert(sizeof(ImeCompositionRecord) == 32);

// The records as MemAlloc blocks, the one way both the input-method
// manager's path and the text-services objects make them. `fields` gives
// every word but the byte counts, which follow from textChars (the
// terminator included) and fields.runCount runs.
ImeCompositionRecord* ImeCompositionRecordCreate(const ImeCompositionRecord& fields,
                                                 const char16_t* text, uint32_t textChars,
                                                 const ImeRun* runs);
ImeReadingRecord* ImeReadingRecordCreate(const char16_t* chars, uint32_t count, int32_t cursor,
                                         bool horizontal);
// Reading them back: the composition's text (textBytes / 2 characters) and
// run `index` (below runCount), the reading's character `index` (below count).
const char16_t* ImeCompositionText(const ImeCompositionRecord* record);
ImeRun ImeCompositionRun(const ImeCompositionRecord* record, uint32_t index);
char16_t ImeReadingChar(const ImeReadingRecord* record, uint32_t index);

void ImeInit();
void ImeAttachWindow(win::HWND window);
void ImeShutdown(win::HWND window);

// Non-zero when the default window procedure must not see the message. It
// may attach a payload to the raw record (its spare word).
int ImeFilterMessage(OsInputRaw* raw);
// Non-zero when the message made an input record. WM_INPUTLANGCHANGE,
// WM_IME_SETCONTEXT, WM_IME_NOTIFY, WM_IME_STARTCOMPOSITION,
// WM_IME_ENDCOMPOSITION, WM_IME_COMPOSITION and the private message 0x8002.
int ImeTranslate(const OsInputRaw* raw, OsInputRecord* record);
// The private messages 0x8004 to 0x800A from the text-services objects.
int ImeTranslatePrivate(const OsInputRaw* raw, OsInputRecord* record);
// Queues a private message with a MemAlloc payload (taken over) behind the
// messages already queued; the text-services objects report through it.
void ImeQueuePrivate(win::HWND window, uint32_t message, void* payload);
// The pump's retrieval: ImePeekMessage looks without removing; ImeGetMessage
// removes and returns 0 for the quit message. *swallow is set when the
// input method took the message, which is then neither translated nor
// dispatched.
int ImePeekMessage(win::MSG* msg);
int ImeGetMessage(win::MSG* msg, int* swallow);
void ImeOnFocusLost(win::HWND window);
void ImeOnFocusGained(win::HWND window);
void ImeSetFullScreen(int fullScreen);

void ImeSetText(const char16_t* text, unsigned count);
void ImeSetTextRect(int left, int top, int right, int bottom);
void ImeSetSelection(unsigned caret, unsigned start, unsigned end);

// The edit controls' input-method commands.
void ImeCancelCandidates(unsigned index);
void ImeSelectCandidate(unsigned list, unsigned index);
void ImeSelectCandidatePage(unsigned list, unsigned index);
void ImeCancelComposition();
void ImeCompleteComposition();
void ImeDisable(win::HWND window);
void ImeEnable(win::HWND window);
void ImeKeyPageDown();
void ImeKeyPageUp();
// One of the commands above by the graphics device's number for it (0
// disable, 1 enable, 2 cancel candidates, 3 select, 4 select page, 5 cancel
// and 6 complete the composition); false for any other number.
bool ImeRunDeviceCommand(win::HWND window, uint32_t operation, unsigned value1, unsigned value2);

// The input-method id of a layout (only traditional and simplified Chinese
// input methods have one): version major << 24 | minor << 16 | language;
// 0 when the method is not recognised.
uint32_t ImeGetId(win::HKL layout);
uint32_t ImeGetLang();  // s_imeCurLang
int ImeIsFrameworkMode();
