// The input-method layer for keyboard layouts without an input method (see
// ime.h): messages pass untouched, retrieval is the window system's own.
#include "base/os/win32/ime/ime.h"

using namespace win;

int ImeFilterMessage(const OsInputRaw*) {
    return 0;
}

int ImeTranslate(const OsInputRaw*, OsInputRecord*) {
    return 0;
}

int ImeTranslatePrivate(const OsInputRaw*, OsInputRecord*) {
    return 0;
}

int ImePeekMessage(MSG* msg) {
    return PeekMessageW(msg, nullptr, 0, 0, PM_NOREMOVE);
}

int ImeGetMessage(MSG* msg, int* swallow) {
    *swallow = 0;
    return GetMessageW(msg, nullptr, 0, 0);
}

void ImeOnFocusLost(HWND) {}

void ImeOnFocusGained(HWND) {}

void ImeSetText(const char16_t*, unsigned) {}

void ImeSetTextRect(int, int, int, int) {}

void ImeSetSelection(unsigned, unsigned, unsigned) {}
