// The registry: named keys holding typed values, kept per user in files.
//
// Concepts.
// - A hive is a tree of keys under one predefined root (HKEY_CURRENT_USER,
//   HKEY_LOCAL_MACHINE). A key is named by its path below the root, parts
//   joined by '\\'; it holds values, each a name, a type (REG_SZ, REG_DWORD,
//   ...) and up to REG_MAX_DATA bytes. Key paths and value names compare
//   without regard to ASCII case and keep the spelling they were made with;
//   the empty value name is the key's default value.
// - An open key is a handle with the access it was opened for: setting or
//   deleting values needs KEY_SET_VALUE, reading needs KEY_QUERY_VALUE. A key
//   deleted while open refuses everything with ERROR_KEY_DELETED.
//
// Storage. Each hive is one file in the store folder (by default
// "$XDG_CONFIG_HOME/quorvane/registry", else "~/.config/quorvane/registry"):
// "HKEY_CURRENT_USER.reg" and "HKEY_LOCAL_MACHINE.reg" (on this platform the
// machine hive is the user's too). A hive is read at its first use; every
// change rewrites its file whole into a temporary file beside it, which is
// flushed to disk and then renamed over the file, so a reader or a crash
// sees the old hive or the new one, never a torn one. The files are made
// with mode 0600. The file is outside input: its counts and lengths are
// bounded and it carries a checksum; a file that fails either is moved
// aside (".bad") and the hive starts empty. Writes are refused with
// ERROR_WRITE_FAULT when the file cannot be written; the change is then
// undone, so memory and disk agree.
//
// All functions may be called from any thread; one lock guards the store.
#pragma once

#include "platform/winsys/winsys.h"

namespace win {

struct HKEY__;
using HKEY = HKEY__*;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t(0x80000002));

// Value types.
enum : DWORD {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

// Access rights.
enum : DWORD {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_ALL_ACCESS = 0xF003F,
};

enum : DWORD { REG_OPTION_NON_VOLATILE = 0 };
enum : DWORD { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// Results besides those of winsys.h.
enum : LONG {
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_INVALID_HANDLE = 6,
    ERROR_WRITE_FAULT = 29,
    ERROR_MORE_DATA = 234,
    ERROR_KEY_DELETED = 1018,
};

inline constexpr DWORD REG_MAX_DATA = 1u << 20;       // bytes in one value
inline constexpr unsigned REG_MAX_NAME = 255;        // characters in a key path part
inline constexpr unsigned REG_MAX_VALUE_NAME = 16383;

LONG RegOpenKeyExW(HKEY root, const char16_t* subKey, DWORD options, DWORD access, HKEY* result);
LONG RegCreateKeyExW(HKEY root, const char16_t* subKey, DWORD reserved, char16_t* keyClass,
                     DWORD options, DWORD access, void* security, HKEY* result,
                     DWORD* disposition);
LONG RegCloseKey(HKEY key);
// Refused (ERROR_ACCESS_DENIED) while the key has sub-keys.
LONG RegDeleteKeyW(HKEY root, const char16_t* subKey);
LONG RegDeleteValueW(HKEY key, const char16_t* name);
// With data null only the type and size are returned; a buffer too small
// gives ERROR_MORE_DATA with the size needed in *bytes.
LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* bytes);
LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD bytes);

// The store folder (null: the default above); drops every hive from memory
// so the next use reads the files again, as a new process would.
void RegSetStoreFolder(const char* folder);

}  // namespace win
