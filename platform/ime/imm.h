// The input-method manager: input contexts and what an input method keeps
// in them.
//
// Concepts.
// - An input context (HIMC) holds one input method's state for the windows
//   it is associated with: the open status, the conversion and sentence
//   modes, the composition string with one attribute byte per character,
//   its clauses and cursor, the result string of the last commit, the
//   candidate lists (each with its selection, page start and page size),
//   the reading string, and a block of the input method's private data
//   (INPUTCONTEXT::hPrivate).
// - Every window starts associated with the thread's default context;
//   ImmAssociateContext swaps it for another or for none (the window then
//   gets no input-method messages). ImmCreateContext makes a fresh one.
// - The input method tells the window what changed with messages posted to
//   it: WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION (lParam: the GCS_*
//   parts that changed), WM_IME_ENDCOMPOSITION, WM_IME_NOTIFY (wParam: an
//   IMN_* code; lParam: for candidate notices the bit mask of the lists,
//   for IMN_PRIVATE the input method's own value) and WM_IME_SETCONTEXT
//   (wParam: activation). The window reads the details back through the
//   ImmGet* functions.
// - Keys the input method takes arrive as WM_KEYDOWN with VK_PROCESSKEY;
//   ImmGetVirtualKey tells which key it was.
// - The program looks these functions up by name in "imm32.dll" (platform/module).
//
// What the input method does comes from the user's typing; here it comes
// from script.h, which plays the user and the input method together.
#pragma once

#include <cstdint>

#include "platform/winsys/winsys.h"

namespace win {

struct HIMC__;
using HIMC = HIMC__*;
struct HIMCC__;
using HIMCC = HIMCC__*;  // a block of memory inside an input context

// What ImmLockIMC shows of a context.
struct INPUTCONTEXT {
    HWND hWnd;  // the window it was last associated with
    BOOL fOpen;
    DWORD fdwConversion;
    DWORD fdwSentence;
    HIMCC hPrivate;  // the input method's private data
};

// A candidate list as ImmGetCandidateListW writes it: the strings follow
// the header, each at its byte offset from the start of the list.
struct CANDIDATELIST {
    DWORD dwSize;  // bytes of the whole list
    DWORD dwStyle;
    DWORD dwCount;
    DWORD dwSelection;
    DWORD dwPageStart;
    DWORD dwPageSize;
    DWORD dwOffset[1];  // dwCount entries
};

// ImmGetCompositionStringW indexes; WM_IME_COMPOSITION lParam bits.
enum : uint32_t {
    GCS_COMPREADSTR = 0x0001,
    GCS_COMPREADATTR = 0x0002,
    GCS_COMPREADCLAUSE = 0x0004,
    GCS_COMPSTR = 0x0008,
    GCS_COMPATTR = 0x0010,     // one byte per character
    GCS_COMPCLAUSE = 0x0020,   // DWORD character offsets: 0, each clause's end
    GCS_CURSORPOS = 0x0080,    // returned as the value, not copied
    GCS_DELTASTART = 0x0100,
    GCS_RESULTREADSTR = 0x0200,
    GCS_RESULTREADCLAUSE = 0x0400,
    GCS_RESULTSTR = 0x0800,
    GCS_RESULTCLAUSE = 0x1000,
};

// Composition attributes.
enum : uint8_t {
    ATTR_INPUT = 0,
    ATTR_TARGET_CONVERTED = 1,
    ATTR_CONVERTED = 2,
    ATTR_TARGET_NOTCONVERTED = 3,
    ATTR_INPUT_ERROR = 4,
    ATTR_FIXEDCONVERTED = 5,
};

// WM_IME_NOTIFY wParam.
enum : uint32_t {
    IMN_CLOSESTATUSWINDOW = 0x0001,
    IMN_OPENSTATUSWINDOW = 0x0002,
    IMN_CHANGECANDIDATE = 0x0003,
    IMN_CLOSECANDIDATE = 0x0004,
    IMN_OPENCANDIDATE = 0x0005,
    IMN_SETCONVERSIONMODE = 0x0006,
    IMN_SETSENTENCEMODE = 0x0007,
    IMN_SETOPENSTATUS = 0x0008,
    IMN_SETCANDIDATEPOS = 0x0009,
    IMN_SETCOMPOSITIONFONT = 0x000A,
    IMN_SETCOMPOSITIONWINDOW = 0x000B,
    IMN_SETSTATUSWINDOWPOS = 0x000C,
    IMN_GUIDELINE = 0x000D,
    IMN_PRIVATE = 0x000E,
};

// Conversion modes.
enum : uint32_t {
    IME_CMODE_ALPHANUMERIC = 0x0000,
    IME_CMODE_NATIVE = 0x0001,
    IME_CMODE_KATAKANA = 0x0002,
    IME_CMODE_FULLSHAPE = 0x0008,
    IME_CMODE_ROMAN = 0x0010,
    IME_CMODE_CHARCODE = 0x0020,
    IME_CMODE_HANJACONVERT = 0x0040,
    IME_CMODE_SOFTKBD = 0x0080,
    IME_CMODE_NOCONVERSION = 0x0100,
    IME_CMODE_EUDC = 0x0200,
    IME_CMODE_SYMBOL = 0x0400,
    IME_CMODE_FIXED = 0x0800,
};

// Sentence modes.
enum : uint32_t {
    IME_SMODE_NONE = 0x0000,
    IME_SMODE_PLAURALCLAUSE = 0x0001,
    IME_SMODE_SINGLECONVERT = 0x0002,
    IME_SMODE_AUTOMATIC = 0x0004,
    IME_SMODE_PHRASEPREDICT = 0x0008,
    IME_SMODE_CONVERSATION = 0x0010,
};

// ImmNotifyIME actions and their CPS_* values.
enum : uint32_t {
    NI_OPENCANDIDATE = 0x0010,
    NI_CLOSECANDIDATE = 0x0011,
    NI_SELECTCANDIDATESTR = 0x0012,
    NI_CHANGECANDIDATELIST = 0x0013,
    NI_FINALIZECONVERSIONRESULT = 0x0014,
    NI_COMPOSITIONSTR = 0x0015,
    NI_SETCANDIDATE_PAGESTART = 0x0016,
    NI_SETCANDIDATE_PAGESIZE = 0x0017,
};
enum : uint32_t { CPS_COMPLETE = 0x0001, CPS_CONVERT = 0x0002, CPS_REVERT = 0x0003, CPS_CANCEL = 0x0004 };

// ImmGetCompositionStringW failures.
inline constexpr LONG IMM_ERROR_NODATA = -1;
inline constexpr LONG IMM_ERROR_GENERAL = -2;

inline constexpr unsigned IMM_CANDIDATE_LISTS = 4;  // lists a context can hold

HIMC ImmGetContext(HWND hwnd);  // null when the window has no context
BOOL ImmReleaseContext(HWND hwnd, HIMC himc);
HIMC ImmAssociateContext(HWND hwnd, HIMC himc);  // returns the previous one
HIMC ImmCreateContext();
BOOL ImmDestroyContext(HIMC himc);
INPUTCONTEXT* ImmLockIMC(HIMC himc);
BOOL ImmUnlockIMC(HIMC himc);
void* ImmLockIMCC(HIMCC block);
BOOL ImmUnlockIMCC(HIMCC block);
DWORD ImmGetIMCCSize(HIMCC block);
BOOL ImmGetConversionStatus(HIMC himc, DWORD* conversion, DWORD* sentence);
BOOL ImmSetConversionStatus(HIMC himc, DWORD conversion, DWORD sentence);
BOOL ImmGetOpenStatus(HIMC himc);
BOOL ImmSetOpenStatus(HIMC himc, BOOL open);
// Bytes copied, or needed when bytes is 0; GCS_CURSORPOS returns the cursor.
LONG ImmGetCompositionStringW(HIMC himc, DWORD index, void* buffer, DWORD bytes);
// Bytes copied, or needed when bytes is 0; 0 when the list is not open.
DWORD ImmGetCandidateListW(HIMC himc, DWORD index, CANDIDATELIST* list, DWORD bytes);
// The layout's input-method file name; characters copied, or needed when
// chars is 0; 0 for a layout without an input method.
UINT ImmGetIMEFileNameA(HKL layout, char* buffer, UINT chars);
UINT ImmGetVirtualKey(HWND hwnd);  // the key behind VK_PROCESSKEY, else VK_PROCESSKEY
BOOL ImmNotifyIME(HIMC himc, DWORD action, DWORD index, DWORD value);
BOOL ImmDisableTextFrameService(DWORD threadId);  // -1: every thread
// The language bar: hiding returns flags (CTF_TOOLBAR_WAS_SHOWN: it was
// shown and is now hidden) that restoring takes back.
inline constexpr DWORD CTF_TOOLBAR_WAS_SHOWN = 0x1;
DWORD CtfImmHideToolbarWnd();
void CtfImmRestoreToolbarWnd(DWORD flags);

}  // namespace win
