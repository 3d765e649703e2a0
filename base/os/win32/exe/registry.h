// Registry access: the program's thin layer over the registry.
//
// Names and strings are wide everywhere. Every operation takes a none key
// (null) quietly: it does nothing and reads report absence. Only
// OsRegDeleteKey passes on the registry's result. Missing name pointers are
// the caller's fault and fail an assertion.
//
// This platform is never a system with only 8-bit registry functions, so
// the wide path is the only one.
#pragma once

#include <cstdint>

#include "platform/registry/registry.h"

win::HKEY OsRegOpenKey(win::HKEY key, const char16_t* keyName, uint32_t access);
win::HKEY OsRegCreateKey(win::HKEY key, const char16_t* keyName, uint32_t access);
void OsRegCloseKey(win::HKEY key);
long OsRegDeleteKey(win::HKEY key, const char16_t* keyName);
void OsRegDeleteValue(win::HKEY key, const char16_t* value);
// Empty unless the value is a REG_SZ of at most chars - 1 characters.
void OsRegQueryString(win::HKEY key, const char16_t* value, unsigned chars, char16_t* string);
// 1 and the value for a REG_DWORD; else 0 and 0.
int OsRegQueryNumber(win::HKEY key, const char16_t* value, uint32_t* result);
void OsRegSetString(win::HKEY key, const char16_t* value, const char16_t* string);
void OsRegSetNumber(win::HKEY key, const char16_t* value, uint32_t number);
// "Software\<programName>" in the machine hive, else in the user hive.
void OsRegReadString(const char16_t* programName, const char16_t* valueName, char16_t* dest,
                     unsigned chars);
