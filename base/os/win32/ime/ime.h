// The input-method layer as the input queue sees it.
//
// Text entry in Asian languages goes through an input method: it sees the
// keystrokes first, may take them for itself, and turns its state
// (composition, candidate lists, reading strings, open/closed status) into
// the input records 4, 5, 6 and 8-12 (and 7 for characters it re-routes).
// The input queue (base/os/win32/exe/input.h) calls this layer at four
// points: every window message before it is queued (ImeFilterMessage), the
// translation of the messages that belong to input methods (ImeTranslate,
// ImeTranslatePrivate), the pump's message retrieval (ImePeekMessage,
// ImeGetMessage) and focus changes. Edit controls hand it their text,
// selection and caret rectangle through the input queue's OsIme* entries.
//
// The layer built here serves keyboard layouts without an input method,
// which is every layout the window system offers today: it withholds no
// message, produces no record, takes no keystroke, and has no composition
// to place, so the edit controls' text, selection and rectangle have
// nowhere to go. An input-method layer replaces these functions one for
// one.
#pragma once

#include "base/os/win32/exe/input.h"
#include "platform/winsys/winsys.h"

// Non-zero when the default window procedure must not see the message.
int ImeFilterMessage(const OsInputRaw* raw);
// Non-zero when the message made an input record. WM_INPUTLANGCHANGE,
// WM_IME_SETCONTEXT, WM_IME_NOTIFY, WM_IME_STARTCOMPOSITION,
// WM_IME_ENDCOMPOSITION, WM_IME_COMPOSITION and the private message 0x8002.
int ImeTranslate(const OsInputRaw* raw, OsInputRecord* record);
// The private messages 0x8004 to 0x800A from the text-services objects.
int ImeTranslatePrivate(const OsInputRaw* raw, OsInputRecord* record);
// The pump's retrieval: ImePeekMessage looks without removing; ImeGetMessage
// removes and returns 0 for the quit message. *swallow is set when the
// input method took the message, which is then neither translated nor
// dispatched.
int ImePeekMessage(win::MSG* msg);
int ImeGetMessage(win::MSG* msg, int* swallow);
void ImeOnFocusLost(win::HWND window);
void ImeOnFocusGained(win::HWND window);
void ImeSetText(const char16_t* text, unsigned count);
void ImeSetTextRect(int left, int top, int right, int bottom);
void ImeSetSelection(unsigned caret, unsigned start, unsigned end);
