// Whole-file text reading and writing for settings and response files.
//
// Text is read the way the program always read text files: UTF-16 that
// starts with a byte-order mark, in either byte order, is taken as it is
// (byte-swapped when needed); anything else is 8-bit text in the system's
// code page (UTF-8 here, whose own mark is dropped) and is widened. Either
// way the result starts with U+FEFF and ends with one terminator; an
// embedded zero ends the text early, as it would for any reader of it.
//
// Files are outside input: a reader names the largest file it accepts, and
// only regular files are read, so a device or a pipe cannot stall or flood
// it. Paths are made full paths first, so '\' and '/' both work.
#pragma once

#include <cstddef>

template <class T>
class CArray;

// False, with text untouched, when the file cannot be opened or read, is
// not a regular file, or is larger than maxBytes.
bool TextFileRead(const char16_t* path, size_t maxBytes, CArray<char16_t>* text);
// Replaces the file's content with bytes; false when it cannot be opened or
// written in full.
bool TextFileWrite(const char16_t* path, const void* data, size_t bytes);
