// The order of the account choice's items: by the names the items answer
// to message 72 (a CArray<char16_t>, terminated), compared exactly (no
// folding of case) over the shorter name's length. Game thread only.
#pragma once

#include <cstdint>

// A frame-list sort handler: non-zero when item a sorts after item b.
int VnAcctNameCompare(uint32_t itemA, uint32_t itemB);
