// Profiles: INI-style settings held in memory.
//
// A profile is a set of named sections, each a set of named keys, each key a
// list of string values addressed by index ("key=a,b,c" holds three). Names
// ignore ASCII case; sections and keys enumerate and save in the order they
// were first created. A missing value, an empty one and one never set all
// read as absent.
//
// Loading opens the file, which starts reading it, and queues it; queued
// files are parsed, in the order they were queued, by the first operation
// that reads or changes the profile, later values replacing earlier ones
// index by index. Malformed
// text never fails a load: the reader takes what the rules below make of
// it, and logs only a text without its byte-order mark.
//
// The text format, as read:
//   - "[name]" starts a section; keys before the first header belong to the
//     section with the empty name. A ';' that follows a blank, a line break
//     or the start of the text begins a comment that runs to the line's end
//     (elsewhere ';' is an ordinary character).
//   - "key = a , b,,c": a key name (trailing blanks dropped), then values
//     split at commas, each without its leading and trailing blanks; an
//     empty value between commas counts, an empty last value does not. A
//     key line without '=' makes a key with no values.
//   - Double quotes switch quoting on and off and are dropped. Quoted text
//     keeps commas, semicolons and blanks. Inside quotes "" stands for one
//     quote and \\, \r and \n for a backslash, a carriage return and a line
//     feed; a bare carriage return is dropped.
// Saving writes UTF-16 with the byte-order mark and CR LF line ends. A
// value is quoted only when it must be (a comma, a quote, a semicolon, a
// line break, or a blank at either end), so every value reads back as it
// was saved (an empty last value is written as "" so that it is kept too),
// and no line break is ever written inside a value, so a value can never
// start a key or section of its own. A section or key whose name
// could not be read back as itself (a line break, ']' in a section name,
// '=' or a comment start in a key name, blanks at a key name's ends) is
// left out of the file with a log line for the same reason.
//
// Files are outside input: a file larger than PROFILE_MAX_FILE_BYTES is not
// loaded, and a file that cannot be read in full reads as empty. Files are
// read whole and written whole (in the background: a later load of the
// same path in this process sees the saved text at once).
//
// Numbers: the typed getters read decimal, "0x" hexadecimal and leading-0
// octal; text that holds no number gives the default (logged), a number
// followed by other text gives the number (logged as a warning).
//
// No locking: a profile is used by one thread at a time. Profiles and their
// enumerators are handles; an enumerator keeps its profile alive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/rtl/handle.h"

using HProfile = HHandle;
using HProfSectionEnum = HHandle;
using HProfKeyEnum = HHandle;

inline constexpr size_t PROFILE_MAX_FILE_BYTES = 16 << 20;
// A file naming more sections, or more keys in one section, is not loaded
// (logged): lookups slow down once a table holds thousands of names.
inline constexpr unsigned PROFILE_MAX_SECTIONS = 16384;
inline constexpr unsigned PROFILE_MAX_KEYS = 16384;
// Values per key that a caller may address.
inline constexpr unsigned PROFILE_MAX_VALUES = 0x10000;

HProfile ProfileCreate();
// False when the file cannot be opened for reading or is too large.
bool ProfileLoad(HProfile profile, const char16_t* path);
// False when the file cannot be opened for writing; a write that fails
// later is logged by the file layer.
bool ProfileSave(HProfile profile, const char16_t* path);

// The value, or def when it is absent or empty. The result stays valid until
// the value is changed or the profile goes.
const char16_t* ProfileGetString(HProfile profile, const char16_t* section, const char16_t* key,
                                 const char16_t* def, unsigned index);
int ProfileGetInt(HProfile profile, const char16_t* section, const char16_t* key, int def,
                  unsigned index);
unsigned ProfileGetUnsigned(HProfile profile, const char16_t* section, const char16_t* key,
                            unsigned def, unsigned index);
float ProfileGetFloat(HProfile profile, const char16_t* section, const char16_t* key, float def,
                      unsigned index);

// Creates the section and key as needed; values before index that do not
// exist yet become empty.
void ProfileSetString(HProfile profile, const char16_t* section, const char16_t* key,
                      const char16_t* value, unsigned index);
// Stores the number as unsigned decimal ("%u"), as the files always held it.
void ProfileSetInt(HProfile profile, const char16_t* section, const char16_t* key, int number,
                   unsigned index);

// Names in creation order; null at the end. An absent section enumerates
// nothing.
HProfSectionEnum ProfSectionEnumCreate(HProfile profile);
HProfKeyEnum ProfKeyEnumCreate(HProfile profile, const char16_t* section);
const char16_t* ProfSectionEnumNext(HProfSectionEnum enumerator);
const char16_t* ProfKeyEnumNext(HProfKeyEnum enumerator);
