// Fuzz target of the exploration image decoder: whatever bytes the server
// sends for a map of whatever size it may announce, decoding never reads
// or writes outside the image and the grid, sizes the grid exactly, and
// leaves the rows past the last whole group of 16 unexplored.
//
// The input: the width in words of cells (1 byte, 1 + b % 16), the height
// in rows (1 byte, 16 + b), then the image.
#include <cstdint>

#include "base/rtl/array.h"
#include "qv/char/charquest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 2 + 65536)
        return 0;
    const uint32_t x = 32 * (1 + data[0] % 16), y = 16 + data[1];
    CArray<uint32_t> words;
    CharCliMapDecode(data + 2, uint32_t(size - 2), x, y, &words);
    if (words.Count() != x * y / 32)
        __builtin_trap();
    for (uint32_t w = (y / 16) * 16 * x / 32; w < words.Count(); ++w)
        if (words[w])
            __builtin_trap();
    return 0;
}
