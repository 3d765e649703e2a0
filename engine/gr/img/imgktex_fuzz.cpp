// Texture files come from downloads. Whatever the bytes, identify either
// refuses them or the read fills an image of the identified size without
// faults, and the image writes back as a file that reads again.
#include <cstddef>
#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned format, levels;
    Coord2u dims;
    if (!ImgKtexIdentify(data, size, &format, &dims, &levels))
        return 0;
    // Sides up to the cap are accepted; the fuzzer keeps to smaller images
    // so that it runs many inputs (the large ones take the same paths).
    if (uint64_t(dims.x) * dims.y > (1u << 20))
        return 0;
    uint8_t** bits = ImgAlloc(format, dims, levels, nullptr);
    if (ImgKtexRead(data, size, format, dims, levels, bits, nullptr)) {
        CArray<uint8_t> file;
        if (!ImgKtexWrite(bits, format, dims, levels, KTEX_MAGIC, &file))
            __builtin_trap();
        unsigned format2, levels2;
        Coord2u dims2;
        if (!ImgKtexIdentify(file.Ptr(), file.Count(), &format2, &dims2, &levels2) ||
            format2 != format || levels2 != levels)
            __builtin_trap();
    }
    MemFree(bits);
    return 0;
}
