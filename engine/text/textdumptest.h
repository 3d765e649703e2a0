// Test support: a coded string read back as its text ids and parameters,
// in a short notation that a table of expected results can spell out.
//
//   2436([2372], 5)        text 2436 with a nested coded string (text 2372)
//                          and the number 5, in the order they were encoded
//   "Axe"                  a literal parameter or literal run
//   a + b                  two items of one string (CONCAT_CODED / LITERAL)
//   [a + b]                a nested string of two items
//
// String keys are left out. A string the structural rules refuse reads as
// "<invalid>", so a test compares one string either way.
#pragma once

#include <string>

std::string TextInspect(const char16_t* coded);
