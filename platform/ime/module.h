// Modules the program loads at run time, and their version resources.
//
// The program looks up optional system interfaces by name, so a missing
// library or entry costs it a feature, not its start. The modules known
// here are those of the input-method facility: "imm32.dll", with the
// input-method manager's entries of imm.h under their own names, and each
// installed input method's file (script.h), which may export
// "GetReadingString" and "ShowReadingWindow" (below). Names compare
// without regard to ASCII case. Each load counts a reference; the module
// goes when FreeLibrary has taken every one.
//
// A module file carries a version resource: GetFileVersionInfoSizeA gives
// its size, GetFileVersionInfoA copies it, and VerQueryValueA with "\\"
// finds the fixed part in the copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ime/imm.h"
#include "platform/winsys/winsys.h"

namespace win {

struct HMODULE__;
using HMODULE = HMODULE__*;
using FARPROC = void (*)();

HMODULE LoadLibraryA(const char* name);  // null when no such module
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, const char* name);  // null when not exported

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;  // major << 16 | minor
    DWORD dwFileVersionLS;  // build << 16 | private part
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

DWORD GetFileVersionInfoSizeA(const char* file, DWORD* handle);  // 0 without a resource
BOOL GetFileVersionInfoA(const char* file, DWORD handle, DWORD bytes, void* data);
BOOL VerQueryValueA(const void* block, const char* subBlock, void** value, UINT* bytes);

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
