// The exports of an installed input method's file.
//
// The file is a module of the module table (platform/module/module.h):
// the program loads it by the name ImmGetIMEFileNameA gives and looks up
// "GetReadingString" and "ShowReadingWindow", which older input methods
// lack. It carries a version resource with the method's version.
#pragma once

#include "platform/ime/imm.h"
#include "platform/module/module.h"

namespace win {

// The reading-string exports of an input-method file.
// GetReadingString: with a null buffer the reading string's length; else
// the characters copied (at most chars), the error or cursor index (-1
// none), whether the input method prefers vertical reading windows, and
// the longest reading it makes.
using GetReadingStringProc = UINT (*)(HIMC himc, UINT chars, char16_t* buffer, int* errorIndex,
                                      BOOL* vertical, UINT* maxChars);
// ShowReadingWindow: whether the input method draws its own reading window.
using ShowReadingWindowProc = BOOL (*)(HIMC himc, BOOL show);

}  // namespace win
