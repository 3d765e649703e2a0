// Coded text, as far as the frame system needs it so far: a coded string
// is resolved to display text asynchronously, the result procedure being
// called by TextUpdate on the game thread. Until the string files and the
// word format arrive, a coded string reads as itself.
#pragma once

#include <cstdint>

using TextResultProc = void (*)(uintptr_t param, const char16_t* text);

// Starts resolving codedString; proc(param, text) is called by a later
// TextUpdate unless cancelled. Strings longer than TEXT_MAX_CHARS are cut.
void TextResolveCoded(const char16_t* codedString, TextResultProc proc, uintptr_t param);
// Cancels every pending resolution with this procedure and parameter.
void TextResolveCancel(TextResultProc proc, uintptr_t param);
// Delivers the resolutions that are ready (all of them, here).
void TextUpdate(unsigned elapsedMs);
// Forgets pending resolutions without delivering them (tests, shutdown).
void TextResolveReset();

inline constexpr unsigned TEXT_MAX_CHARS = 0x10000;
