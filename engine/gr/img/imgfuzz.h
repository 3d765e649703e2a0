// The round trip that the image-file fuzz targets share: whatever the bytes,
// identify either refuses them or the read fills an image of the identified
// size without faults, and an image the file kind can hold saves as a file
// that identifies the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

struct ImgFuzzFileKind {
    bool (*identify)(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                     unsigned* levels);
    int (*read)(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
                uint8_t* const* bits, uint32_t* palette);
    int (*save)(const uint8_t* const* bits, const uint32_t* palette, unsigned format,
                Coord2u dims, unsigned levels, CArray<uint8_t>* out);
    bool saveMayRefuse = false;  // some read formats are not written by this kind
    bool multiLevel = false;     // files of this kind hold mip chains
};

inline void ImgFuzzRoundTrip(const ImgFuzzFileKind& kind, const uint8_t* data, size_t size) {
    unsigned format, levels;
    Coord2u dims;
    if (!kind.identify(data, size, &format, &dims, &levels))
        return;
    if (levels != 1 && !kind.multiLevel)
        __builtin_trap();
    // Sides up to the cap are accepted; the fuzzer keeps to smaller images
    // so that it runs many inputs (the large ones take the same paths).
    if (uint64_t(dims.x) * dims.y > (1u << 20))
        return;
    uint32_t* palette = nullptr;
    uint8_t** bits = ImgAlloc(format, dims, 0, &palette);
    if (kind.read(data, size, format, dims, levels, bits, palette)) {
        CArray<uint8_t> file;
        if (kind.save(bits, palette, format, dims, levels, &file)) {
            unsigned format2, levels2;
            Coord2u dims2;
            if (!kind.identify(file.Ptr(), file.Count(), &format2, &dims2, &levels2) ||
                format2 != format || dims2.x != dims.x || dims2.y != dims.y || levels2 != levels)
                __builtin_trap();
        } else if (!kind.saveMayRefuse) {
            __builtin_trap();
        }
    }
    MemFree(bits);
}
