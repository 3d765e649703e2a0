// The clipboard: UTF-16 text between the program and the system, for the
// edit controls' copy, cut and paste.
//
// Text on the clipboard comes from other programs: its length is bounded by
// the block that holds it, so text without a terminator is read up to the
// block's end and no further. Failing to open the clipboard (another program
// has it) reads as an empty clipboard and drops a write.
#pragma once

template <class T>
class CArray;

// Copies at most maxChars - 1 characters of the clipboard's text into the
// empty array and terminates it (the terminator counts in the array);
// returns the array's characters.
const char16_t* OsClipboardGetText(unsigned maxChars, CArray<char16_t>* text);
// Replaces the clipboard's contents with the text, terminator included.
void OsClipboardSetText(const char16_t* text);
