/*
 * Opens, reads, writes and deletes registry keys and values, turning failures into a null key, an
 * empty string or a zero. A key obtained from an open or create is passed to the value functions
 * and then closed by the caller. Strings are written as REG_SZ and numbers as REG_DWORD, and the
 * queries accept no other type, so a value of the wrong type reads like a missing one.
 */
#include "base/os/win32/exe/registry.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"

using namespace win;

HKEY OsRegOpenKey(HKEY key, const char16_t* keyName, uint32_t access) {
    ASSERT(key);
    ASSERT(keyName);
    HKEY result = nullptr;
    if (RegOpenKeyExW(key, keyName, 0, access, &result) != ERROR_SUCCESS)
        return nullptr;
    return result;
}

HKEY OsRegCreateKey(HKEY key, const char16_t* keyName, uint32_t access) {
    ASSERT(key);
    ASSERT(keyName);
    HKEY result = nullptr;
    if (RegCreateKeyExW(key, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                        &result, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return result;
}

void OsRegCloseKey(HKEY key) {
    if (key)
        RegCloseKey(key);
}

long OsRegDeleteKey(HKEY key, const char16_t* keyName) {
    ASSERT(keyName);
    // A null key counts as success, so the result alone does not tell a deletion from a skipped
    // call.
    if (!key)
        return ERROR_SUCCESS;
    return RegDeleteKeyW(key, keyName);
}

void OsRegDeleteValue(HKEY key, const char16_t* value) {
    ASSERT(value);
    if (key)
        RegDeleteValueW(key, value);
}

void OsRegQueryString(HKEY key, const char16_t* value, unsigned chars, char16_t* string) {
    ASSERT(value);
    ASSERT(chars);
    ASSERT(string);
    // Emptied before the key is checked, so the early return below also leaves a valid string.
    string[0] = 0;
    if (!key)
        return;
    // The registry fills the buffer only when the whole value fits; a value
    // that does not is left out, never cut.
    DWORD type = REG_NONE;
    // The registry counts in bytes, the caller in characters.
    DWORD bytes = DWORD(chars * sizeof(char16_t));
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(string), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        // A value of another type may already have been copied into the buffer, so it is emptied
        // again.
        string[0] = 0;
        return;
    }
    // A REG_SZ may be stored without its terminator, so one is added after the units received.
    // "abcd" with its terminator is 10 bytes, so n is 5; with chars = 5 the index is held at 4,
    // where the stored terminator already stands.
    unsigned n = bytes / sizeof(char16_t);
    string[n < chars ? n : chars - 1] = 0;
}

int OsRegQueryNumber(HKEY key, const char16_t* value, uint32_t* result) {
    ASSERT(value);
    ASSERT(result);
    *result = 0;
    if (!key)
        return 0;
    DWORD type = REG_NONE;
    BYTE data[4];
    DWORD bytes = sizeof data;
    if (RegQueryValueExW(key, value, nullptr, &type, data, &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != 4)
        return 0;
    *result = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
              uint32_t(data[3]) << 24;
    return 1;
}

void OsRegSetString(HKEY key, const char16_t* value, const char16_t* string) {
    ASSERT(value);
    ASSERT(string);
    if (!key)
        return;
    // The terminator is stored too: "abcd" takes (4 + 1) * 2 = 10 bytes.
    DWORD bytes = DWORD((StrLen(string) + 1) * sizeof(char16_t));
    RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(string), bytes);
}

void OsRegSetNumber(HKEY key, const char16_t* value, uint32_t number) {
    ASSERT(value);
    if (!key)
        return;
    // Low byte first, as OsRegQueryNumber puts it together: 0x12345678 is stored as 78 56 34 12.
    const BYTE data[4] = {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)};
    RegSetValueExW(key, value, 0, REG_DWORD, data, 4);
}

void OsRegReadString(const char16_t* programName, const char16_t* valueName, char16_t* dest,
                     unsigned chars) {
    ASSERT(programName);
    ASSERT(valueName);
    ASSERT(dest);
    ASSERT(chars);
    dest[0] = 0;
    // "Software\" is 9 characters, and the terminator makes the 10 beyond the name.
    char16_t keyName[REG_MAX_NAME + 10];
    StrPrintf(keyName, REG_MAX_NAME + 10, u"Software\\%s", programName);
    // The choice of hive depends on the key, not the value: once the machine key opens, a value
    // missing there reads as empty and the user hive is not tried.
    HKEY key = OsRegOpenKey(HKEY_LOCAL_MACHINE, keyName, KEY_READ);
    if (!key)
        key = OsRegOpenKey(HKEY_CURRENT_USER, keyName, KEY_READ);
    if (!key)
        return;
    OsRegQueryString(key, valueName, chars, dest);
    OsRegCloseKey(key);
}
