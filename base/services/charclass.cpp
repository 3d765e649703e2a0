/*
 * Classifies single UTF-16 units from fixed tables; surrogate pairs are not combined. Letters are
 * found by a scan that stops early and ranges by bisection, so both tables must stay ascending. An
 * ideograph's class takes two lookups: its code character selects an entry in a small palette of
 * class bytes.
 */
#include "base/services/charclass.h"

#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"

#include "base/services/cjkclass.inc"

namespace {

struct CharRange {
    char16_t first, last;
};

// Sorted and disjoint: CharFindRange bisects on the last units.
constexpr CharRange s_ranges[CHAR_RANGES] = {
    {0x0000, 0x001F}, {0x0020, 0x007E}, {0x00A1, 0x017F}, {0x0391, 0x045F}, {0x2010, 0x20B5},
    {0x2100, 0x266A}, {0x3000, 0x301F}, {0x3041, 0x3094}, {0x30A1, 0x30FE}, {0x3105, 0x3129},
    {0x3131, 0x318E}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}, {0xF900, 0xFA6A}, {0xFF01, 0xFF64},
    {0xFF65, 0xFF9F}, {0xFFE0, 0xFFE6},
};

constexpr CharRange s_letters[] = {
    {'A', 'Z'},       {'a', 'z'},       {0x00C0, 0x017F}, {0x0391, 0x045F}, {0x3041, 0x3094},
    {0x30A1, 0x30FE}, {0x3105, 0x3129}, {0x3131, 0x318E}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},
    {0xF900, 0xFA6A}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
};

// The bounds are inclusive, which accounts for one of the added 2; the terminator is the other.
static_assert(sizeof(s_cjkClassCodes) == CHAR_CJK_LAST - CHAR_CJK_FIRST + 2,
              "one class per ideograph and the terminator");

}  // namespace

bool CharIsLetter(char16_t c) {
    for (const CharRange& r : s_letters) {
        if (c < r.first)
            return false;  // the ranges ascend
        if (c <= r.last)
            return true;
    }
    return false;
}

char16_t CharToLowerAscii(char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 0x20) : c; }

char16_t CharToUpperAscii(char16_t c) { return c >= 'a' && c <= 'z' ? char16_t(c - 0x20) : c; }

int CharFindRange(char16_t c) {
    // The first range whose last unit is not below c; c is in it or in none.
    unsigned lo = 0, hi = CHAR_RANGES;
    // For 0x00A0 this ends at index 2, whose first unit is 0x00A1, so the result is -1. Above
    // 0xFFE6 it ends at CHAR_RANGES, which must be ruled out before indexing.
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (s_ranges[mid].last < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < CHAR_RANGES && c >= s_ranges[lo].first ? int(lo) : -1;
}

unsigned CharGetCjkClass(char16_t c) {
    if (c < CHAR_CJK_FIRST || c > CHAR_CJK_LAST)
        return 0;
    // A code below 'A' wraps to a huge unsigned value, so the one assert covers both ends.
    unsigned code = unsigned(s_cjkClassCodes[c - CHAR_CJK_FIRST] - 'A');
    ASSERT(code < sizeof(s_cjkClassPalette));
    return s_cjkClassPalette[code];
}
