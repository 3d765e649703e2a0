/*
 * Converts, scales, loads and saves images held as a table of level pointers, leaving the pixel
 * work and file codecs to the Img functions and adding argument checks, level limits and slow-blit
 * reports. Loading runs the data past a table of identifiers and lets the first match read into a
 * newly allocated image. Saving goes the other way, from a path's extension to an encoder that
 * fills a byte array. Mip building and scaling filter in ARGB 8888 and convert on the way in and
 * out when a format differs. The loaders reset the caller's outs before looking at the data, so a
 * failed load leaves known values behind.
 */
#include "engine/gr/grimage.h"

#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"
#include "engine/gr/gr.h"

namespace {

// Each level halves both sides, and a side that reaches zero is held at 1: 16x4 at level 3 is 2x1,
// as 4 >> 3 is 0.
Coord2u LevelDims(Coord2u dims, unsigned level) {
    return {std::max(1u, dims.x >> level), std::max(1u, dims.y >> level)};
}

// Both 0 and a count past the end mean the full chain, so the result never exceeds what the dims
// allow: with a chain of 5, a request of 3 stays 3, while 0 and 9 give 5.
unsigned ChainOrLess(Coord2u dims, unsigned levels) {
    unsigned full = ImgCalcLevelCount(dims);
    return levels && levels < full ? levels : full;
}

// Folds only the letters A to Z, so other characters must match exactly. It is a template because
// paths come as char or char16_t while the extension table is plain char.
template <class Char>
bool EqualsIgnoringCase(const Char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        Char x = *a >= 'A' && *a <= 'Z' ? Char(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != Char(y))
            return false;
    }
    // The loop stops at the end of the shorter string, so both must have ended here; otherwise
    // "tg" would match "tga".
    return !*a && !*b;
}

// The text after the last '.' of the file-name part, or null without one.
template <class Char>
const Char* FindExtension(const Char* path) {
    const Char* ext = nullptr;
    for (const Char* p = path; *p; ++p) {
        // A separator drops a dot found in a directory name: "d.x/noext" gives null, while
        // "a.b.tga" gives "tga". A name that ends in a dot gives an empty string, not null.
        if (*p == '/' || *p == '\\')
            ext = nullptr;
        else if (*p == '.')
            ext = p + 1;
    }
    return ext;
}

void ReportSlow(unsigned passes, const char16_t* where, unsigned destFormat,
                unsigned sourceFormat, uint32_t bltFlags) {
    if (passes > 1)
        GrPerfWarnSlowBlit(__FILE__, __LINE__, where, destFormat, sourceFormat, bltFlags);
}

}  // namespace

uint8_t** GrImageAlloc(unsigned format, Coord2u dims, unsigned levels, uint32_t** palette) {
    return ImgAlloc(format, dims, levels, palette);
}

// The pointer table, the levels and any palette handed out with them share one block, so this one
// call ends them all and the palette must not be freed by itself.
void GrImageFree(uint8_t** bits) { MemFree(bits); }

unsigned GrImageGetLevelCount(Coord2u dims) { return ImgCalcLevelCount(dims); }

void GrImageBlt(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
                const uint8_t* const* sourceBits, const uint32_t* sourcePalette,
                unsigned sourceFormat, Coord2u dims, unsigned levels, uint32_t bltFlags) {
    ASSERT(destPalette || !(ImgFmtClassify(destFormat) & IMG_FMT_PALETTED));
    ASSERT(sourcePalette || !(ImgFmtClassify(sourceFormat) & IMG_FMT_PALETTED));
    unsigned passes = 0;
    ImgBlt(destBits, destPalette, destFormat, nullptr, sourceBits, sourcePalette, sourceFormat,
           nullptr, dims, ChainOrLess(dims, levels), bltFlags, &passes);
    ReportSlow(passes, u"GrImageBlt()", destFormat, sourceFormat, bltFlags);
}

void GrImageBltRect(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
                    Coord2u destPos, Coord2u destDims, const uint8_t* const* sourceBits,
                    const uint32_t* sourcePalette, unsigned sourceFormat, ImgRect sourceRect,
                    Coord2u sourceDims, unsigned levels, uint32_t bltFlags) {
    ASSERT(destPalette || !(ImgFmtClassify(destFormat) & IMG_FMT_PALETTED));
    ASSERT(sourcePalette || !(ImgFmtClassify(sourceFormat) & IMG_FMT_PALETTED));
    Coord2u destBlock;
    ImgFmtGetBlockDims(&destBlock, destFormat);
    // Or-ing position and size checks both with one mask, which relies on block sides being powers
    // of two. With 4-wide blocks, x 1 and width 8 give 9 & 3 = 1 and assert.
    ASSERT(!((destPos.x | destDims.x) & (destBlock.x - 1)));
    ASSERT(!((destPos.y | destDims.y) & (destBlock.y - 1)));
    // The source rectangle is held to the destination's blocks too, not to those of its own
    // format.
    ASSERT(!((sourceRect.x0 | sourceRect.x1 | sourceDims.x) & (destBlock.x - 1)));
    ASSERT(!((sourceRect.y0 | sourceRect.y1 | sourceDims.y) & (destBlock.y - 1)));
    ASSERT(MathIsPow2(destDims.x));
    ASSERT(MathIsPow2(destDims.y));
    ASSERT(MathIsPow2(sourceDims.x));
    ASSERT(MathIsPow2(sourceDims.y));
    // The two images may differ in size, so the shorter chain is the limit; a level missing on
    // either side is not touched.
    unsigned count = std::min(ImgCalcLevelCount(destDims), ImgCalcLevelCount(sourceDims));
    if (levels && levels < count)
        count = levels;
    unsigned passes = 0;
    ImgBltRect(destBits, destPalette, destFormat, destPos, destDims, nullptr, sourceBits,
               sourcePalette, sourceFormat, sourceRect, sourceDims, nullptr, count, bltFlags,
               &passes);
    ReportSlow(passes, u"GrImageBlt()", destFormat, sourceFormat, bltFlags);
}

void GrImageBuildMips(uint8_t* const* bits, const uint32_t* palette, unsigned format,
                      Coord2u dims, unsigned levelsProvided, unsigned levels, float filter) {
    ASSERT(format < GR_FORMATS);
    // At least one finished level is needed, since the first one built is scaled from the level
    // before it.
    ASSERT(levelsProvided);
    unsigned target = ChainOrLess(dims, levels);
    if (levelsProvided >= target)
        return;
    // An ARGB 8888 image is filtered in place in the caller's levels; own stays null then, which
    // also skips the write-back at the end.
    uint8_t* const* work = bits;
    uint8_t** own = nullptr;
    if (format != GR_FORMAT_ARGB8888) {
        // Filtering runs on full colour; the caller's format is written back.
        own = ImgAlloc(GR_FORMAT_ARGB8888, dims, target, nullptr);
        // Only the levels the caller filled are converted; the rest of the work chain is produced
        // by the scaling below.
        GrImageBlt(own, nullptr, GR_FORMAT_ARGB8888, bits, palette, format, dims, levelsProvided,
                   0);
        work = own;
    }
    // The order must ascend, because each level reads the one just made: an 8x8 image with one
    // level provided gets 4x4 from 8x8, then 2x2 from 4x4, then 1x1 from 2x2.
    for (unsigned level = levelsProvided; level < target; ++level) {
        Coord2u above = LevelDims(dims, level - 1), here = LevelDims(dims, level);
        ImgScale(work[level], &here, work[level - 1], &above, filter);
    }
    if (own) {
        // Starting at levelsProvided keeps the caller's own levels byte for byte, with no loss
        // from a round trip through ARGB 8888.
        for (unsigned level = levelsProvided; level < target; ++level) {
            const uint8_t* in[1] = {own[level]};
            uint8_t* out[1] = {bits[level]};
            // One-entry tables present a single level as an image of its own. The count must be 1
            // here, as 0 would ask for the whole chain below these dims.
            GrImageBlt(out, palette, format, in, nullptr, GR_FORMAT_ARGB8888,
                       LevelDims(dims, level), 1, 0);
        }
        MemFree(own);
    }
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
    // The two sides are handled independently: a null work pointer means that side is ARGB 8888
    // already and the caller's memory is used directly.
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
        // The scaled pixels exist only in the work copy until this conversion, so it has to come
        // before the free.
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

// Gives the KTEX reader the signature the table needs; the palette argument is dropped, and null
// goes to the reader's own last parameter.
int ReadKtex(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
             uint8_t* const* bits, uint32_t*) {
    return ImgKtexRead(data, bytes, format, dims, levels, bits, nullptr);
}

// The file kinds by content, in the order they are tried: the stricter
// signatures first, TGA (which has none) last.
const struct {
    // Answers format, size and level count, from which the image is allocated before read is
    // called.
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
    // The palette lives in the block that bits points to, so a caller taking only the palette
    // would have nothing to free it by.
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
    // Without bits the call is a query: the answers come from identify alone, and a result of 1
    // does not say that the pixels can be read. A paletted file reports its paletted format then.
    if (bits) {
        bool paletted = ImgFmtClassify(fmt) & IMG_FMT_PALETTED;
        uint32_t* pal = nullptr;
        // The whole chain is allocated even when the file holds fewer levels; count tells the
        // caller how many are filled.
        uint8_t** image = ImgAlloc(fmt, size, 0, paletted ? &pal : nullptr);
        // The outs are written only after this succeeds, so a failed read leaves them at their
        // reset values.
        if (!loader->read(data, bytes, fmt, size, count, image, pal)) {
            MemFree(image);
            return 0;
        }
        if (paletted && !palette) {
            // The caller takes no palette: the colours come out in full,
            // with alpha only when the palette has any.
            unsigned full = ImgPalHasAlpha(pal) ? GR_FORMAT_ARGB8888 : GR_FORMAT_RGB888;
            uint8_t** converted = ImgAlloc(full, size, 0, nullptr);
            unsigned passes = 0;
            ImgBlt(converted, nullptr, full, nullptr, image, pal, fmt, nullptr, size, count, 0,
                   &passes);
            ReportSlow(passes, u"Depalettize()", full, fmt, 0);
            // This frees pal along with the image, so the conversion has to be finished first.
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

namespace {

using SaveFn = int (*)(const uint8_t* const*, const uint32_t*, unsigned, Coord2u, unsigned,
                       CArray<uint8_t>*);

// The encoder of a path's extension, or null.
template <class Char>
SaveFn FindEncoder(const Char* path) {
    // Extensions match as whole words: "jpg" is known but "jpeg" is not. "rle" selects a second
    // BMP encoder rather than another file kind.
    static const struct {
        const char* ext;
        SaveFn save;
    } s_savers[] = {
        {"ktex", ImgKtexSave}, {"kttx", ImgKttxSave}, {"bmp", ImgBmpSave}, {"dcx", ImgDcxSave},
        {"dds", ImgDdsSave},   {"jpg", ImgJpegSave},  {"pcx", ImgPcxSave}, {"psd", ImgPsdSave},
        {"raw", ImgRawSave},   {"rle", ImgBmpSaveRle}, {"tga", ImgTgaSave},
    };
    const Char* ext = FindExtension(path);
    if (!ext)
        return nullptr;
    for (const auto& s : s_savers)
        if (EqualsIgnoringCase(ext, s.ext))
            return s.save;
    return nullptr;
}

int Encode(SaveFn save, CArray<uint8_t>* fileData, const uint8_t* const* bits,
           const uint32_t* palette, unsigned format, Coord2u dims, unsigned levels) {
    ASSERT(fileData);
    ASSERT(palette || !(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    // A null encoder is accepted so that callers can pass the result of FindEncoder straight in;
    // the array is left untouched then.
    if (!save)
        return 0;
    fileData->SetChunk(0x10000);
    // Drops what an earlier save left, so one array can serve several saves in a row.
    fileData->SetCount(0);
    return save(bits, palette, format, dims, ChainOrLess(dims, levels), fileData);
}

}  // namespace

int GrImageSave(CArray<uint8_t>* fileData, const char* path, const uint8_t* const* bits,
                const uint32_t* palette, unsigned format, Coord2u dims, unsigned levels) {
    return Encode(FindEncoder(path), fileData, bits, palette, format, dims, levels);
}

int GrImageSaveFile(const char16_t* path, const uint8_t* const* bits, const uint32_t* palette,
                    unsigned format, Coord2u dims, unsigned levels) {
    CArray<uint8_t> fileData;
    // Encoding comes before the file is opened, so an unknown extension or a refused image neither
    // creates a file nor disturbs one already at the path.
    if (!Encode(FindEncoder(path), &fileData, bits, palette, format, dims, levels))
        return 0;
    HFile file = FileOpen(path, FILE_OPEN_WRITE, nullptr);
    if (!file)
        return 0;
    FileWriteData(file, fileData.Ptr(), fileData.Count());
    HandleClose(file);
    return 1;
}

int GrImageLoadFile(const char16_t* filename, uint8_t*** bits, uint32_t** palette,
                    unsigned* format, Coord2u* dims, unsigned* levels) {
    HFile file = GrImageOpenForRead(filename);
    // The call with no data does nothing but reset the outs, so a file that cannot be opened looks
    // the same to the caller as unknown data.
    if (!file)
        return GrImageLoadMemory(0, nullptr, bits, palette, format, dims, levels);
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    // The data is used only between the lock and the unlock; the loaded image has its own memory
    // and outlives both.
    int result = GrImageLoadMemory(bytes, data, bits, palette, format, dims, levels);
    FileUnlock(file, data);
    HandleClose(file);
    return result;
}

HFile GrImageOpenForRead(const char16_t* path) {
    if (ExtractArchiveFileId(path, nullptr)) {
        // A pseudo path names a file of the default archive; without one
        // there is nothing to open yet.
        return FileHasDefaultArchive() ? FileOpen(path, FILE_OPEN_READ, nullptr) : nullptr;
    }
    // The file layer opens a disk path only as a regular file (without
    // waiting on a pipe or a device).
    return FileOpen(path, FILE_OPEN_READ, nullptr);
}

int GrImageLoadCubeMemory(size_t bytes, const void* data, uint8_t**** faces, unsigned* format,
                          Coord2u* dims, unsigned* levels) {
    if (faces)
        *faces = nullptr;
    if (format)
        *format = GR_FORMATS;
    if (dims)
        *dims = {0, 0};
    if (levels)
        *levels = 0;
    if (!bytes || !data)
        return 0;
    unsigned fmt = GR_FORMATS, count = 0, kind = 0;
    Coord2u size{};
    // Only kind 2, a cube map, passes; a plain DDS is identified but refused here, with the outs
    // already reset.
    if (!ImgDdsIdentifyKind(data, bytes, &fmt, &size, &count, &kind) || kind != 2)
        return 0;
    if (faces) {
        // Each face gets the levels the file has, where GrImageLoadMemory allocates the whole
        // chain.
        uint8_t*** cube = ImgAllocCube(fmt, size, count);
        if (!ImgDdsReadCube(data, bytes, fmt, size, count, cube)) {
            MemFree(cube);
            return 0;
        }
        *faces = cube;
    }
    if (format)
        *format = fmt;
    if (dims)
        *dims = size;
    if (levels)
        *levels = count;
    return 1;
}

int GrImageBloatKtex(size_t bytes, const void* data, CArray<uint8_t>* fileData, void** state) {
    // The length test comes first, as reading the magic takes four bytes.
    if (bytes < 4 || !data || ByteLoadLe32(data) != KTEX_MAGIC)
        return 0;
    return ImgKtexBloat(bytes, data, fileData, state);
}
