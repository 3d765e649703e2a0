// BMP files come from downloads. Whatever the bytes, identify either
// refuses them or the read fills an image of the identified size without
// faults, and when its format is one a bitmap holds (bit fields can name
// formats with alpha, which are not written) it saves as a file that
// identifies the same.
#include <cstddef>
#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned format, levels;
    Coord2u dims;
    if (!ImgBmpIdentify(data, size, &format, &dims, &levels))
        return 0;
    if (levels != 1)
        __builtin_trap();
    // Sides up to the cap are accepted; the fuzzer keeps to smaller images
    // so that it runs many inputs (the large ones take the same paths).
    if (uint64_t(dims.x) * dims.y > (1u << 20))
        return 0;
    uint32_t* palette = nullptr;
    uint8_t** bits = ImgAlloc(format, dims, 1, &palette);
    if (ImgBmpRead(data, size, format, dims, 1, bits, palette)) {
        CArray<uint8_t> file;
        if (ImgBmpSave(bits, palette, format, dims, 1, &file)) {
            unsigned format2, levels2;
            Coord2u dims2;
            if (!ImgBmpIdentify(file.Ptr(), file.Count(), &format2, &dims2, &levels2) ||
                format2 != format || dims2.x != dims.x || dims2.y != dims.y)
                __builtin_trap();
        }
    }
    MemFree(bits);
    return 0;
}
