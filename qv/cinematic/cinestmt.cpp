// The statement table of cinematic scripts (see cinestmt.h).
#include "qv/cinematic/cinestmt.h"

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// The entries most statements open with.
#define CINE_HEAD {0, 0, 23}, {23, 0, 1}, {1, 0, 2}, {2, 2, 3}
// A list ends at field number 24, not at a length: the arrays carry none, so a walk over a list
// without this entry would run past its end. The 24 in the third word of the entry before it does
// not end anything.
#define CINE_END {CINE_FIELD_END, CINE_KIND_END, 0}

// An example of the byte layout: the code byte goes to field 0, the next byte to 23 if that field
// is requested, one byte to 1, 32 bits to 2 and 32 bits to 16. That is 10 bytes, or 11 with field
// 23.
const CineStatementEntry E1[] = {CINE_HEAD, {16, 2, 24}, CINE_END};
// This list and the next do without CINE_HEAD: fields 23, 1 and 2 have no entry, so the layout is
// the same with or without a request for field 23. E8 takes 1 + 1 + 4 + 4 + 4 = 14 bytes, E9 takes
// 10.
const CineStatementEntry E8[] = {{0, 0, 3}, {19, 0, 4}, {20, 2, 5}, {21, 2, 6}, {22, 2, 24}, CINE_END};
const CineStatementEntry E9[] = {{0, 0, 3}, {19, 0, 4}, {20, 2, 5}, {21, 2, 24}, CINE_END};
const CineStatementEntry E10[] = {CINE_HEAD, {16, 1, 24}, CINE_END};
const CineStatementEntry E12[] = {CINE_HEAD, {16, 1, 4}, {17, 0, 24}, CINE_END};
const CineStatementEntry E13[] = {CINE_HEAD, {16, 0, 4}, {17, 0, 5}, {18, 1, 24}, CINE_END};
const CineStatementEntry E14[] = {CINE_HEAD, {16, 4, 4}, {17, 0, 24}, CINE_END};
// E17 has the same entries, but codes 15 and 19 use this list and 17 its own, so a change here
// leaves 17 as it was.
const CineStatementEntry E15[] = {CINE_HEAD, {16, 2, 4}, {17, 4, 5}, {18, 0, 24}, CINE_END};
const CineStatementEntry E17[] = {CINE_HEAD, {16, 2, 4}, {17, 4, 5}, {18, 0, 24}, CINE_END};
const CineStatementEntry E20[] = {CINE_HEAD, {16, 1, 4}, {17, 1, 5}, {18, 1, 24}, CINE_END};
const CineStatementEntry E21[] = {CINE_HEAD, {16, 0, 4}, {17, 2, 24}, CINE_END};
const CineStatementEntry E22[] = {CINE_HEAD, {16, 0, 4}, {17, 0, 5}, {18, 2, 24}, CINE_END};
const CineStatementEntry E23[] = {CINE_HEAD, {7, 1, 4}, {8, 1, 5}, {9, 0, 6}, {10, 0, 24}, CINE_END};
const CineStatementEntry E24[] = {CINE_HEAD, {10, 0, 24}, CINE_END};
const CineStatementEntry E25[] = {CINE_HEAD, {11, 0, 4}, {12, 0, 24}, CINE_END};
const CineStatementEntry E26[] = {CINE_HEAD, {12, 0, 24}, CINE_END};
const CineStatementEntry E27[] = {CINE_HEAD, {16, 2, 24}, CINE_END};
// Entry for entry the head, except that the last third word is 24 and not 3: the statement carries
// no values of its own.
const CineStatementEntry E28[] = {{0, 0, 23}, {23, 0, 1}, {1, 0, 2}, {2, 2, 24}, CINE_END};
// Entries follow the order of the bytes, not of the fields: the first byte after the head goes to
// 14, the second to 13. Sorting them by field would swap the two values without upsetting the rest
// of the read.
const CineStatementEntry E29[] = {CINE_HEAD, {14, 0, 4}, {13, 0, 24}, CINE_END};
const CineStatementEntry E31[] = {CINE_HEAD, {14, 0, 4}, {13, 0, 5}, {15, 0, 24}, CINE_END};
const CineStatementEntry E32[] = {CINE_HEAD, {13, 0, 24}, CINE_END};
const CineStatementEntry E33[] = {CINE_HEAD, {14, 0, 24}, CINE_END};
// A string has no fixed size, so what follows is found only by reading up to its zero unit. The
// text "ab" takes 2 + 2 + 2 = 6 bytes before the byte of field 17, an empty text 2.
const CineStatementEntry E34[] = {CINE_HEAD, {16, 3, 4}, {17, 0, 24}, CINE_END};
const CineStatementEntry E37[] = {CINE_HEAD, {16, 2, 4}, {17, 0, 5}, {18, 1, 24}, CINE_END};
const CineStatementEntry E40[] = {CINE_HEAD, {16, 2, 4}, {17, 3, 24}, CINE_END};
const CineStatementEntry E41[] = {CINE_HEAD, {16, 2, 4}, {17, 3, 5}, {18, 3, 24}, CINE_END};
const CineStatementEntry E44[] = {CINE_HEAD, {16, 2, 4}, {17, 0, 24}, CINE_END};
const CineStatementEntry E50[] = {CINE_HEAD, {16, 2, 4}, {17, 2, 24}, CINE_END};
const CineStatementEntry E52[] = {CINE_HEAD, {16, 2, 4}, {17, 2, 5}, {18, 2, 24}, CINE_END};
const CineStatementEntry E54[] = {CINE_HEAD, {16, 2, 24}, CINE_END};
const CineStatementEntry E57[] = {CINE_HEAD, {16, 2, 4}, {17, 2, 5}, {18, 0, 24}, CINE_END};
const CineStatementEntry E76[] = {CINE_HEAD, {16, 3, 4}, {17, 3, 5}, {18, 1, 24}, CINE_END};
const CineStatementEntry E82[] = {CINE_HEAD, {16, 1, 24}, CINE_END};
const CineStatementEntry E83[] = {CINE_HEAD, {16, 0, 24}, CINE_END};
const CineStatementEntry E84[] = {CINE_HEAD, {16, 0, 4}, {17, 0, 24}, CINE_END};
const CineStatementEntry E86[] = {CINE_HEAD, {16, 0, 4}, {17, 0, 5}, {18, 0, 24}, CINE_END};
const CineStatementEntry E89[] = {CINE_HEAD, {16, 0, 24}, CINE_END};
const CineStatementEntry E90[] = {CINE_HEAD, {16, 0, 24}, CINE_END};

// The array becomes a bare pointer here, which is why its end entry is needed. Definitions and
// arrays are namespace constants, so a pointer handed out by CineGetStatementDef stays valid for
// the whole run.
const CineStatementDef D1 = {0, E1};
const CineStatementDef D8 = {0, E8};
const CineStatementDef D9 = {0, E9};
const CineStatementDef D10 = {0, E10};
const CineStatementDef D12 = {0, E12};
const CineStatementDef D13 = {0, E13};
const CineStatementDef D14 = {0, E14};
const CineStatementDef D15 = {0, E15};
const CineStatementDef D17 = {0, E17};
const CineStatementDef D20 = {0, E20};
const CineStatementDef D21 = {0, E21};
const CineStatementDef D22 = {0, E22};
const CineStatementDef D23 = {0, E23};
const CineStatementDef D24 = {0, E24};
const CineStatementDef D25 = {0, E25};
const CineStatementDef D26 = {0, E26};
const CineStatementDef D27 = {0, E27};
const CineStatementDef D28 = {0, E28};
const CineStatementDef D29 = {0, E29};
const CineStatementDef D31 = {0, E31};
const CineStatementDef D32 = {0, E32};
const CineStatementDef D33 = {0, E33};
const CineStatementDef D34 = {0, E34};
const CineStatementDef D37 = {0, E37};
const CineStatementDef D40 = {0, E40};
const CineStatementDef D41 = {0, E41};
const CineStatementDef D44 = {0, E44};
const CineStatementDef D50 = {0, E50};
const CineStatementDef D52 = {0, E52};
const CineStatementDef D54 = {0, E54};
const CineStatementDef D57 = {0, E57};
const CineStatementDef D76 = {0, E76};
const CineStatementDef D82 = {0, E82};
const CineStatementDef D83 = {0, E83};
const CineStatementDef D84 = {0, E84};
const CineStatementDef D86 = {0, E86};
const CineStatementDef D89 = {0, E89};
const CineStatementDef D90 = {0, E90};

// Codes of one group share one definition.
const CineStatementDef* const STATEMENTS[CINE_STATEMENTS] = {
    /* 0 */ nullptr,
    /* 1 */ &D1,
    /* 2 */ nullptr,
    /* 3 */ nullptr,
    /* 4 */ nullptr,
    /* 5 */ nullptr,
    /* 6 */ nullptr,
    /* 7 */ nullptr,
    /* 8 */ &D8,
    /* 9 */ &D9,
    /* 10 */ &D10,
    /* 11 */ &D10,
    /* 12 */ &D12,
    /* 13 */ &D13,
    /* 14 */ &D14,
    /* 15 */ &D15,
    /* 16 */ &D14,
    /* 17 */ &D17,
    /* 18 */ &D14,
    /* 19 */ &D15,
    /* 20 */ &D20,
    /* 21 */ &D21,
    /* 22 */ &D22,
    /* 23 */ &D23,
    /* 24 */ &D24,
    /* 25 */ &D25,
    /* 26 */ &D26,
    /* 27 */ &D27,
    /* 28 */ &D28,
    /* 29 */ &D29,
    /* 30 */ &D29,
    /* 31 */ &D31,
    /* 32 */ &D32,
    /* 33 */ &D33,
    /* 34 */ &D34,
    /* 35 */ nullptr,
    /* 36 */ nullptr,
    /* 37 */ &D37,
    /* 38 */ nullptr,
    /* 39 */ nullptr,
    /* 40 */ &D40,
    /* 41 */ &D41,
    /* 42 */ nullptr,
    /* 43 */ nullptr,
    /* 44 */ &D44,
    /* 45 */ nullptr,
    /* 46 */ nullptr,
    /* 47 */ nullptr,
    /* 48 */ nullptr,
    /* 49 */ nullptr,
    /* 50 */ &D50,
    /* 51 */ &D50,
    /* 52 */ &D52,
    /* 53 */ &D52,
    /* 54 */ &D54,
    /* 55 */ &D50,
    /* 56 */ &D50,
    /* 57 */ &D57,
    /* 58 */ &D50,
    /* 59 */ nullptr,
    /* 60 */ nullptr,
    /* 61 */ nullptr,
    /* 62 */ nullptr,
    /* 63 */ nullptr,
    /* 64 */ nullptr,
    /* 65 */ nullptr,
    /* 66 */ nullptr,
    /* 67 */ nullptr,
    /* 68 */ nullptr,
    /* 69 */ nullptr,
    /* 70 */ nullptr,
    /* 71 */ nullptr,
    /* 72 */ nullptr,
    /* 73 */ nullptr,
    /* 74 */ nullptr,
    /* 75 */ nullptr,
    /* 76 */ &D76,
    /* 77 */ nullptr,
    /* 78 */ nullptr,
    /* 79 */ nullptr,
    /* 80 */ nullptr,
    /* 81 */ nullptr,
    /* 82 */ &D82,
    /* 83 */ &D83,
    /* 84 */ &D84,
    /* 85 */ &D82,
    /* 86 */ &D86,
    /* 87 */ nullptr,
    /* 88 */ nullptr,
    /* 89 */ &D89,
    /* 90 */ &D90,
    /* 91 */ nullptr,
    /* 92 */ nullptr,
    /* 93 */ nullptr,
    /* 94 */ nullptr,
};

#undef CINE_HEAD
#undef CINE_END

}  // namespace

// Null means that the code has no definition, as for 0 or 35, so callers test the result before
// reading entries. Codes that share a definition get the same pointer, 10 and 11 both &D10, so it
// does not identify the code.
const CineStatementDef* CineGetStatementDef(uint32_t statement) {
    // The codes run from 0 to 94, while a script's byte can hold up to 255, so the range has to be
    // checked before the table is indexed.
    ASSERT_TEXT(statement < CINE_STATEMENTS, "statement < CINE_STATEMENTS");
    return STATEMENTS[statement];
}
