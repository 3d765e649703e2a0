#include "engine/gr/grimage.h"

#include <iterator>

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

namespace {

using ImgIdentifyFn = bool (*)(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                               unsigned* levels);
using ImgReadFn = int (*)(const void* data, size_t bytes, unsigned format, Coord2u dims,
                          unsigned levels, uint8_t* const* bits, uint32_t* palette);

int ReadKtex(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
             uint8_t* const* bits, uint32_t*) {
    return ImgKtexRead(data, bytes, format, dims, levels, bits, nullptr);
}

// The file kinds by content, in the order they are tried: the stricter
// signatures first, TGA (which has none) last.
const struct {
    ImgIdentifyFn identify;
    ImgReadFn read;
} s_loaders[] = {
    {ImgKtexIdentify, ReadKtex}, {ImgDdsIdentify, ImgDdsRead}, {ImgBmpIdentify, ImgBmpRead},
    {ImgDcxIdentify, ImgDcxRead}, {ImgPcxIdentify, ImgPcxRead}, {ImgPsdIdentify, ImgPsdRead},
    {ImgTgaIdentify, ImgTgaRead},
};

}  // namespace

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
    unsigned fmt = GR_FORMATS, count = 0;
    Coord2u size{};
    const auto* loader = std::begin(s_loaders);
    for (; loader != std::end(s_loaders); ++loader)
        if (loader->identify(data, bytes, &fmt, &size, &count))
            break;
    if (loader == std::end(s_loaders))
        return 0;
    if (bits) {
        bool paletted = ImgFmtClassify(fmt) & IMG_FMT_PALETTED;
        uint32_t* pal = nullptr;
        uint8_t** image = ImgAlloc(fmt, size, 0, paletted ? &pal : nullptr);
        if (!loader->read(data, bytes, fmt, size, count, image, pal)) {
            MemFree(image);
            return 0;
        }
        if (paletted && !palette) {
            // The caller takes no palette: the colours come out in full,
            // with alpha only when the palette has any.
            unsigned full = ImgPalHasAlpha(pal) ? GR_FORMAT_ARGB8888 : GR_FORMAT_RGB888;
            uint8_t** converted = ImgAlloc(full, size, 0, nullptr);
            ImgBlt(converted, nullptr, full, nullptr, image, pal, fmt, nullptr, size, count, 0,
                   nullptr);
            MemFree(image);
            image = converted;
            fmt = full;
        } else if (palette) {
            *palette = pal;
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
    } s_savers[] = {
        {"ktex", ImgKtexSave}, {"kttx", ImgKttxSave}, {"bmp", ImgBmpSave}, {"dcx", ImgDcxSave},
        {"dds", ImgDdsSave},   {"jpg", ImgJpegSave},  {"pcx", ImgPcxSave}, {"psd", ImgPsdSave},
        {"raw", ImgRawSave},   {"rle", ImgBmpSaveRle}, {"tga", ImgTgaSave},
    };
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
