// The user and the input method, played by a test.
//
// A real input method turns keystrokes into compositions, candidate lists
// and reading strings by rules of its own language. Here a test says what
// the input method does next, and the input-method manager (imm.h) keeps
// the state and posts the messages the window would get, exactly as if the
// input method had done it. Each action works on the context of the window
// that has the keyboard focus; it fails (false) when no window has the
// focus or the focus window has no context, as typing would go nowhere.
// Messages are posted, so the state a window reads back is the state when
// it retrieves them: a test pumps between actions it wants seen apart.
//
// Input methods belong to keyboard layouts: ImmScriptInstallIme installs a
// layout (0xE in the top four bits of the handle) with its input-method
// file and the file's version; ImmScriptSwitchLayout makes a layout current
// and tells the focus window (WM_INPUTLANGCHANGE), as the user does with
// the language bar.
#pragma once

#include <cstdint>

#include "platform/ime/imm.h"
#include "platform/winsys/winsys.h"

namespace win {

struct ImmScriptIme {
    HKL layout;
    const char* file;    // the input-method file name, e.g. "MSTCIPHA.IME"
    DWORD versionMS;     // major << 16 | minor
    DWORD versionLS;     // build << 16 | private part
    bool readingExports;  // the file exports GetReadingString and ShowReadingWindow
};

void ImmScriptInstallIme(const ImmScriptIme& ime);
void ImmScriptSwitchLayout(HKL layout);
// Without "imm32.dll" the program finds no input-method manager at all.
void ImmScriptSetLibraryPresent(bool present);

// WM_IME_SETCONTEXT to the focus window (the system sends it on activation).
bool ImmScriptSetContext(bool active);
// The open status and the modes; each change notifies (IMN_SETOPENSTATUS,
// IMN_SETCONVERSIONMODE, IMN_SETSENTENCEMODE).
bool ImmScriptSetOpen(bool open);
bool ImmScriptSetConversion(DWORD conversion);
bool ImmScriptSetSentence(DWORD sentence);

// Composition: begin (WM_IME_STARTCOMPOSITION), then set the composition
// string with one attribute per character (null: all ATTR_INPUT), clause
// boundaries (clauseCount clauses; null: one clause) and the cursor
// (WM_IME_COMPOSITION with GCS_COMPSTR, GCS_COMPATTR, GCS_COMPCLAUSE and
// GCS_CURSORPOS). Setting a string without a running composition begins one.
bool ImmScriptBeginComposition();
bool ImmScriptSetComposition(const char16_t* text, const uint8_t* attrs = nullptr,
                             const DWORD* clauseEnds = nullptr, unsigned clauseCount = 0,
                             int cursor = -1);  // -1: behind the text
// Commits: the result string is the given text, else the selected candidate
// of an open list 0, else the composition string; candidate lists close,
// WM_IME_COMPOSITION with GCS_RESULTSTR and WM_IME_ENDCOMPOSITION follow.
bool ImmScriptCommit(const char16_t* result = nullptr);
// Throws the composition away: lists close, WM_IME_COMPOSITION with an
// empty composition string and WM_IME_ENDCOMPOSITION follow.
bool ImmScriptCancel();

// Candidate list `list` (0-3): open with these candidates (IMN_OPENCANDIDATE,
// lParam 1 << list), select one, show another page (IMN_CHANGECANDIDATE),
// close (IMN_CLOSECANDIDATE).
bool ImmScriptOpenCandidates(const char16_t* const* candidates, unsigned count, unsigned pageSize,
                             unsigned selection = 0, unsigned list = 0);
bool ImmScriptSelectCandidate(unsigned index, unsigned list = 0);
bool ImmScriptPageCandidates(unsigned pageStart, unsigned list = 0);
bool ImmScriptCloseCandidates(unsigned list = 0);

// The reading string as GetReadingString reports it, then IMN_PRIVATE with
// the input method's own value.
bool ImmScriptSetReading(const char16_t* text, int errorIndex, bool vertical,
                         LPARAM privateValue = 1);
// The input method's private data block (INPUTCONTEXT::hPrivate), copied.
bool ImmScriptSetPrivateData(const void* data, DWORD bytes);
// The input method takes a key: WM_KEYDOWN with VK_PROCESSKEY, behind
// which ImmGetVirtualKey finds vk.
bool ImmScriptProcessKey(UINT vk);

// What the program did to the input method, for tests to read.
struct ImmScriptSeen {
    unsigned notifies;         // ImmNotifyIME calls that acted
    DWORD lastAction;          // the last one's action, index and value
    DWORD lastIndex;
    DWORD lastValue;
    bool textFrameDisabled;    // ImmDisableTextFrameService was called
    bool toolbarHidden;        // the language bar is hidden now
    int readingWindowShown;    // the last ShowReadingWindow argument, -1 never called
    unsigned libraryLoads;     // modules loaded and not yet freed
};
ImmScriptSeen ImmScriptGetSeen();
// The context associated with a window now (no default is made).
HIMC ImmScriptContextOf(HWND hwnd);
// The composition state of a context, for tests.
bool ImmScriptIsComposing(HIMC himc);

// Back to a fresh process: every context, layout, module and setting goes.
// Tests call it with WinInjectReset.
void ImmScriptReset();

}  // namespace win
