#include "engine/gr/grimage.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"

namespace {

unsigned ChainOrLess(Coord2u dims, unsigned levels) {
    unsigned full = ImgCalcLevelCount(dims);
    return levels && levels < full ? levels : full;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

}  // namespace

uint8_t** GrImageAlloc(unsigned format, Coord2u dims, unsigned levels, uint32_t** palette) {
    return ImgAlloc(format, dims, levels, palette);
}

void GrImageFree(uint8_t** bits) { MemFree(bits); }

unsigned GrImageGetLevelCount(Coord2u dims) { return ImgCalcLevelCount(dims); }

void GrImageBlt(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
                const uint8_t* const* sourceBits, const uint32_t* sourcePalette,
                unsigned sourceFormat, Coord2u dims, unsigned levels, uint32_t bltFlags) {
    ASSERT(destPalette || !(ImgFmtClassify(destFormat) & IMG_FMT_PALETTED));
    ASSERT(sourcePalette || !(ImgFmtClassify(sourceFormat) & IMG_FMT_PALETTED));
    ImgBlt(destBits, destPalette, destFormat, nullptr, sourceBits, sourcePalette, sourceFormat,
           nullptr, dims, ChainOrLess(dims, levels), bltFlags, nullptr);
}

void GrImageScale(uint8_t* destBits, const uint32_t* destPalette, unsigned destFormat,
                  Coord2u destDims, const uint8_t* sourceBits, const uint32_t* sourcePalette,
                  unsigned sourceFormat, Coord2u sourceDims, float filter) {
    ASSERT(destFormat < GR_FORMATS);
    ASSERT(destDims.x);
    ASSERT(destDims.y);
    ASSERT(sourceFormat < GR_FORMATS);
    ASSERT(sourceDims.x);
    ASSERT(sourceDims.y);
    uint8_t** sourceWork = nullptr;
    const uint8_t* source = sourceBits;
    if (sourceFormat != GR_FORMAT_ARGB8888) {
        sourceWork = ImgAlloc(GR_FORMAT_ARGB8888, sourceDims, 1, nullptr);
        const uint8_t* in[1] = {sourceBits};
        GrImageBlt(sourceWork, nullptr, GR_FORMAT_ARGB8888, in, sourcePalette, sourceFormat,
                   sourceDims, 1, 0);
        source = sourceWork[0];
    }
    uint8_t** destWork = nullptr;
    uint8_t* dest = destBits;
    if (destFormat != GR_FORMAT_ARGB8888) {
        destWork = ImgAlloc(GR_FORMAT_ARGB8888, destDims, 1, nullptr);
        dest = destWork[0];
    }
    ImgScale(dest, &destDims, source, &sourceDims, filter);
    if (destWork) {
        uint8_t* out[1] = {destBits};
        GrImageBlt(out, destPalette, destFormat, destWork, nullptr, GR_FORMAT_ARGB8888, destDims, 1, 0);
        MemFree(destWork);
    }
    if (sourceWork)
        MemFree(sourceWork);
}

int GrImageLoadMemory(size_t bytes, const void* data, uint8_t*** bits, uint32_t** palette,
                      unsigned* format, Coord2u* dims, unsigned* levels) {
    ASSERT(bits || !palette);
    if (bits)
        *bits = nullptr;
    if (palette)
        *palette = nullptr;
    if (format)
        *format = GR_FORMATS;
    if (dims)
        *dims = {0, 0};
    if (levels)
        *levels = 0;
    if (!bytes || !data)
        return 0;
    unsigned fmt, count;
    Coord2u size;
    if (!ImgKtexIdentify(data, bytes, &fmt, &size, &count))
        return 0;
    if (bits) {
        uint8_t** image = ImgAlloc(fmt, size, 0, nullptr);
        if (!ImgKtexRead(data, bytes, fmt, size, count, image, nullptr)) {
            MemFree(image);
            return 0;
        }
        *bits = image;
    }
    if (format)
        *format = fmt;
    if (dims)
        *dims = size;
    if (levels)
        *levels = count;
    return 1;
}

int GrImageSave(CArray<uint8_t>* fileData, const char* path, const uint8_t* const* bits,
                const uint32_t* palette, unsigned format, Coord2u dims, unsigned levels) {
    ASSERT(fileData);
    ASSERT(palette || !(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    const char* ext = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '.')
            ext = p + 1;
    }
    using Save = int (*)(const uint8_t* const*, const uint32_t*, unsigned, Coord2u, unsigned,
                         CArray<uint8_t>*);
    static const struct {
        const char* ext;
        Save save;
    } s_savers[] = {{"ktex", ImgKtexSave}, {"kttx", ImgKttxSave}};
    for (const auto& s : s_savers) {
        if (EqualsIgnoringCase(ext, s.ext)) {
            fileData->SetChunk(0x10000);
            fileData->SetCount(0);
            return s.save(bits, palette, format, dims, ChainOrLess(dims, levels), fileData);
        }
    }
    return 0;
}

int GrImageBloatKtex(size_t bytes, const void* data, CArray<uint8_t>* fileData, void** state) {
    if (bytes < 4 || !data || ByteLoadLe32(data) != KTEX_MAGIC)
        return 0;
    return ImgKtexBloat(bytes, data, fileData, state);
}
