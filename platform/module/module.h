// Modules the program loads at run time, and their version resources.
//
// The program looks up optional system interfaces by name, so a missing
// library or entry costs it a feature, not its start: the input-method
// manager ("imm32.dll") and each input method's file, the graphics device
// ("d3d9.dll"), and later the sound devices, the pathfinding library and
// the portal. Here a module is an entry in one table: a name (compared
// without regard to ASCII case), its exports by name, and optionally a
// version resource. The facility that provides a module registers it
// (ModuleRegister); nothing is read from disk. Each LoadLibraryA counts a
// reference; the module goes when FreeLibrary has taken every one, after
// which its handle finds no export. A registered module can be switched off
// (ModuleSetPresent), and LoadLibraryA then answers null as if the file
// were missing; loads already made stay valid.
//
// A module with a version resource answers GetFileVersionInfoSizeA with its
// size, GetFileVersionInfoA copies it, and VerQueryValueA with "\" finds
// the fixed part in the copy; a resource with a language and code page also
// answers "\VarFileInfo\Translation" (one pair) and, with a company name,
// "\StringFileInfo\<language><code page>\CompanyName" (eight hex
// digits, "040904b0"). The wide forms (...W) take wide names and give the
// company name in UTF-16.
//
// The system folder (GetSystemDirectoryA/W) is the machine's, not a folder
// on disk: a file name that starts with it and a separator is looked up by
// the rest, so a module registered as "drivers\x.sys" is the file
// <system folder>\drivers\x.sys.
//
// Locking: one lock guards the table; no export is ever called under it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

using BOOL = int;
using DWORD = uint32_t;
using UINT = uint32_t;

struct HMODULE__;
using HMODULE = HMODULE__*;
using FARPROC = void (*)();

HMODULE LoadLibraryA(const char* name);  // null when no such module
BOOL FreeLibrary(HMODULE module);
// null when not exported. A name pointer below 0x10000 is an ordinal: the
// export a provider names "#<ordinal>" ("#1").
FARPROC GetProcAddress(HMODULE module, const char* name);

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
// bytes: the fixed part's size, 4 for the translation, the company name's
// characters with the terminator.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** value, UINT* bytes);
DWORD GetFileVersionInfoSizeW(const char16_t* file, DWORD* handle);
BOOL GetFileVersionInfoW(const char16_t* file, DWORD handle, DWORD bytes, void* data);
BOOL VerQueryValueW(const void* block, const char16_t* subBlock, void** value, UINT* bytes);

// The system folder's characters without the terminator; when chars is too
// small, the characters it needs with the terminator and nothing written.
UINT GetSystemDirectoryA(char* buffer, UINT chars);
UINT GetSystemDirectoryW(char16_t* buffer, UINT chars);

// --- the providers' side ---

struct ModuleExport {
    const char* name;
    FARPROC proc;
};

template <class Fn>
FARPROC ModuleProc(Fn* fn) {
    return reinterpret_cast<FARPROC>(fn);
}

struct ModuleDesc {
    const char* name;
    const ModuleExport* exports;  // kept by pointer: a static table
    size_t exportCount;
    bool hasVersion;
    DWORD versionMS;  // major << 16 | minor
    DWORD versionLS;  // build << 16 | private part
    // The version resource's strings: a translation (0, 0: none) and the
    // company name (null: none; ASCII, at most 63 characters).
    uint16_t language = 0;
    uint16_t codePage = 0;
    const char* companyName = nullptr;
};

// Adds a module or replaces the description of one of that name; a
// replaced module keeps its handle and references, and is present again.
void ModuleRegister(const ModuleDesc& desc);
// Forgets a module; handles to it find nothing afterwards.
void ModuleUnregister(const char* name);
// Switches a module on or off for LoadLibraryA (tests: "no such file").
void ModuleSetPresent(const char* name, bool present);
// References that LoadLibraryA gave for this module and FreeLibrary has not
// taken back (0 for an unknown name).
unsigned ModuleLoadCount(const char* name);
// Back to the start: every module registered by the program's providers,
// present, and loaded by nobody. Tests call it between cases.
void ModuleReset();

}  // namespace win
