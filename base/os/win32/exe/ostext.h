// Text conversion at the operating-system boundary.
//
// The program keeps paths and user-visible text as UTF-16; the system takes
// and returns UTF-8 (this platform's "ANSI" code page). Unlike the runtime
// library's unit-by-unit UTF-8 routines, these conversions pair surrogates
// and decode four-byte sequences, so every file name the system can hold
// survives the trip.
//
// This module depends on nothing but the assertion handler, so the runtime
// library (the log above all) can convert without pulling in the system
// wrappers of osstr.h, which themselves log.
#pragma once

#include <cstdint>

inline constexpr unsigned MAX_PATH = 260;

// Convert the whole source, terminator included. When dest is too small the
// text is cut at a character boundary and terminated. Return the characters
// (bytes for OsStrToAnsi) written without the terminator; destChars 0 writes
// nothing and returns 0.
unsigned OsStrToAnsi(char* dest, const char16_t* wideSrc, unsigned destChars);
unsigned OsStrToWide(char16_t* dest, const char* ansiSrc, unsigned destChars);
// The UTF-16 units OsStrToWide makes of the whole of ansiSrc, terminator
// excluded.
unsigned OsStrWideLength(const char* ansiSrc);

// A program path as the system takes it: UTF-8 with '/' for every '\\'.
// A path that does not fit in dst is never cut (a cut path names another
// file): dst becomes empty, errno ENAMETOOLONG, and the result false.
// OS_HOST_PATH_BYTES holds any path of MAX_PATH characters.
inline constexpr unsigned OS_HOST_PATH_BYTES = MAX_PATH * 4;
[[nodiscard]] bool OsHostPath(char* dst, const char16_t* path, unsigned dstBytes);
