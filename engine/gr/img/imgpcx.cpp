// PCX files of 8 bits a channel (one plane of palette indices or grey, or
// three planes of red, green and blue), run-length coded, and DCX files,
// the multi-page container, whose page i is mip level i. Files come from
// downloads: sides are capped, runs stop at the end of their plane line,
// reading past the scan lines gives zeros, and a DCX has at most as many
// pages as its first page's mip chain has levels.
#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

namespace {

constexpr size_t PCX_HEADER_BYTES = 128;
constexpr size_t PCX_PALETTE_BYTES = 769;  // the byte 12, then 256 x RGB
constexpr uint8_t PCX_PALETTE_SIGNATURE = 12;
constexpr uint32_t DCX_MAGIC = 0x3ADE68B1;
constexpr unsigned DCX_MAX_PAGES = 1024;

struct PcxInfo {
    unsigned format, planes;
    Coord2u dims;
    size_t linesEnd;  // where the scan lines stop
};

bool PcxParse(const void* data, size_t bytes, PcxInfo* info) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || bytes < PCX_HEADER_BYTES)
        return false;
    CByteReader r(p, PCX_HEADER_BYTES);
    unsigned manufacturer = r.U8(), version = r.U8(), encoding = r.U8(), bits = r.U8();
    unsigned xmin = r.U16(), ymin = r.U16(), xmax = r.U16(), ymax = r.U16();
    r.Seek(64);
    unsigned reserved = r.U8(), planes = r.U8(), bytesPerLine = r.U16(), paletteInfo = r.U16();
    if (manufacturer != 10 || version <= 4 || encoding != 1 || bits != 8 || xmax < xmin ||
        ymax < ymin || reserved || (planes != 1 && planes != 3) ||
        bytesPerLine != xmax - xmin + 1 || (paletteInfo != 1 && paletteInfo != 2))
        return false;
    bool paletted = planes == 1 && paletteInfo == 1;
    if (paletted && (bytes < 897 || p[bytes - PCX_PALETTE_BYTES] != PCX_PALETTE_SIGNATURE))
        return false;
    info->dims = {xmax - xmin + 1, ymax - ymin + 1};
    if (info->dims.x > IMG_MAX_DIM || info->dims.y > IMG_MAX_DIM)
        return false;
    info->planes = planes;
    info->format = planes == 3 ? GR_FORMAT_RGB888 : paletted ? GR_FORMAT_P8 : GR_FORMAT_L8;
    // A coded line takes at least one byte a plane, so shorter data cannot
    // hold the image.
    uint64_t least = paletted ? 897 + uint64_t(info->dims.y)
                              : PCX_HEADER_BYTES + uint64_t(planes) * info->dims.y;
    if (bytes < least)
        return false;
    info->linesEnd = paletted ? bytes - PCX_PALETTE_BYTES : bytes;
    // At best a run codes 63 bytes in two and stops at its plane line's
    // end; zeros past the data must not make up a large image.
    const uint64_t perLine = 2 * uint64_t(info->dims.x / 63) + (info->dims.x % 63 ? 1 : 0);
    return ImgCodedCanFill("PCX", info->dims, uint64_t(planes) * info->dims.x * info->dims.y,
                           info->linesEnd - PCX_HEADER_BYTES,
                           perLine * planes * info->dims.y);
}

// Writes one plane line coded: runs of up to 63 equal bytes.
void EncodeLine(const uint8_t* pixels, unsigned stride, uint32_t width, CByteWriter* w) {
    for (uint32_t x = 0; x < width;) {
        uint8_t v = pixels[size_t(x) * stride];
        uint32_t run = 1;
        while (run < 63 && x + run < width && pixels[size_t(x + run) * stride] == v)
            ++run;
        if (run > 1 || v >= 192)
            w->U8(uint8_t(192 | run));
        w->U8(v);
        x += run;
    }
}

struct DcxPages {
    unsigned count;
    uint32_t offsets[DCX_MAX_PAGES + 1];  // the last one is the end of the data
};

bool ParseDcx(const void* data, size_t bytes, DcxPages* pages, unsigned* format, Coord2u* dims) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || bytes < 12 || ByteLoadLe32(p) != DCX_MAGIC)
        return false;
    CByteReader r(p + 4, bytes - 4);
    unsigned count = 0;
    while (count < DCX_MAX_PAGES) {
        uint32_t offset = r.U32();
        if (r.Error())
            return false;  // the table runs off the data
        if (!offset)
            break;
        if (count && offset <= pages->offsets[count - 1])
            return false;
        pages->offsets[count++] = offset;
    }
    if (!count)
        return false;
    pages->count = count;
    pages->offsets[count] = uint32_t(bytes < 0xFFFFFFFFu ? bytes : 0xFFFFFFFFu);
    if (pages->offsets[count - 1] >= bytes)
        return false;
    for (unsigned i = 0; i < count; ++i) {
        uint64_t start = pages->offsets[i], end = pages->offsets[i + 1];
        if (start < 4 + 4 * uint64_t(count) || end > bytes)
            return false;
        PcxInfo info;
        if (!PcxParse(p + start, size_t(end - start), &info))
            return false;
        if (!i) {
            *format = info.format;
            *dims = info.dims;
            // The image has room for one page a level of the chain.
            if (count > ImgCalcLevelCount(info.dims))
                return false;
        } else {
            Coord2u half{dims->x >> i ? dims->x >> i : 1, dims->y >> i ? dims->y >> i : 1};
            if (info.format != *format || info.dims.x != half.x || info.dims.y != half.y)
                return false;
        }
    }
    return true;
}

}  // namespace

bool ImgPcxIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels) {
    PcxInfo info;
    if (!PcxParse(data, bytes, &info))
        return false;
    *format = info.format;
    *dims = info.dims;
    *levels = 1;
    return true;
}

int ImgPcxRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette) {
    ASSERT(levels == 1);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    PcxInfo info;
    if (!PcxParse(data, bytes, &info) || info.format != format || info.dims.x != dims.x ||
        info.dims.y != dims.y)
        return 0;
    CByteReader r(p + PCX_HEADER_BYTES, info.linesEnd - PCX_HEADER_BYTES);  // zeros past the end
    unsigned planes = info.planes;
    for (uint32_t y = 0; y < dims.y; ++y) {
        uint8_t* row = bits[0] + size_t(y) * dims.x * planes;
        for (unsigned j = 0; j < planes; ++j) {
            uint8_t* out = row + (planes - 1 - j);
            for (uint32_t x = 0; x < dims.x;) {
                unsigned b = r.U8(), count = 1;
                if (b >= 192) {
                    count = b & 0x3F;
                    b = r.U8();
                }
                // A run ends with its plane line; the rest is dropped.
                for (; count && x < dims.x; --count, ++x)
                    out[size_t(x) * planes] = uint8_t(b);
            }
        }
    }
    if (palette && format == GR_FORMAT_P8) {
        const uint8_t* e = p + info.linesEnd + 1;
        for (unsigned i = 0; i < 256; ++i, e += 3)
            palette[i] = 0xFF000000u | uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
    }
    return 1;
}

int ImgPcxSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out) {
    // The window ends and the line length are 16-bit.
    if (levels != 1 || !dims.x || !dims.y || dims.x > 0xFFFF || dims.y > 0x10000)
        return 0;
    if (format != GR_FORMAT_RGB888 && format != GR_FORMAT_L8 && format != GR_FORMAT_P8)
        return 0;
    if (format == GR_FORMAT_P8 && !palette)
        return 0;
    unsigned planes = format == GR_FORMAT_RGB888 ? 3 : 1;
    bool eightBit = planes == 1;
    // The worst case codes every byte as a run of one.
    uint64_t room = PCX_HEADER_BYTES + 2 * uint64_t(dims.x) * dims.y * planes +
                    (eightBit ? PCX_PALETTE_BYTES : 0);
    if (room > 0xFFFFFFFFu)
        return 0;
    out->SetCount(unsigned(room));
    uint8_t* p = out->Ptr();
    MemZero(p, PCX_HEADER_BYTES);

    uint8_t colors[768];
    for (unsigned i = 0; i < 256; ++i) {
        uint32_t c = format == GR_FORMAT_P8 ? palette[i] : i * 0x010101u;
        colors[3 * i] = uint8_t(c >> 16);
        colors[3 * i + 1] = uint8_t(c >> 8);
        colors[3 * i + 2] = uint8_t(c);
    }
    CByteWriter w(p, size_t(room));
    w.U8(10);
    w.U8(5);
    w.U8(1);
    w.U8(8);
    w.U16(0);
    w.U16(0);
    w.U16(uint16_t(dims.x - 1));
    w.U16(uint16_t(dims.y - 1));
    w.U16(72);
    w.U16(72);
    if (eightBit)
        w.Write(colors + 240 * 3, 48);
    else
        w.Zero(48);
    w.U8(0);
    w.U8(uint8_t(planes));
    w.U16(uint16_t(dims.x));
    w.U16(format == GR_FORMAT_L8 ? 2 : 1);
    w.Zero(PCX_HEADER_BYTES - 70);

    for (uint32_t y = 0; y < dims.y; ++y) {
        const uint8_t* row = bits[0] + size_t(y) * dims.x * planes;
        for (unsigned j = 0; j < planes; ++j)
            EncodeLine(row + (planes - 1 - j), planes, dims.x, &w);
    }
    if (eightBit) {
        w.U8(PCX_PALETTE_SIGNATURE);
        w.Write(colors, sizeof colors);
    }
    ASSERT(!w.Error());
    out->SetCount(unsigned(w.Offset()));
    return 1;
}

bool ImgDcxIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels) {
    DcxPages pages;
    if (!ParseDcx(data, bytes, &pages, format, dims))
        return false;
    *levels = pages.count;
    return true;
}

int ImgDcxRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette) {
    DcxPages pages;
    unsigned fileFormat;
    Coord2u fileDims;
    if (!ParseDcx(data, bytes, &pages, &fileFormat, &fileDims) || fileFormat != format ||
        fileDims.x != dims.x || fileDims.y != dims.y || !levels || levels > pages.count)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (unsigned i = 0; i < levels; ++i) {
        Coord2u size{dims.x >> i ? dims.x >> i : 1, dims.y >> i ? dims.y >> i : 1};
        // Each page brings its palette; the last one read stays.
        if (!ImgPcxRead(p + pages.offsets[i], pages.offsets[i + 1] - pages.offsets[i], format, size,
                        1, bits + i, palette))
            return 0;
    }
    return 1;
}

int ImgDcxSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out) {
    if (!levels || levels > DCX_MAX_PAGES || !dims.x || !dims.y || levels > ImgCalcLevelCount(dims))
        return 0;
    unsigned tableWords = 1 + levels + (levels < DCX_MAX_PAGES ? 1 : 0);
    CArray<uint8_t> file;
    file.SetCount(tableWords * 4);
    MemZero(file.Ptr(), file.Count());
    ByteStoreLe32(file.Ptr(), DCX_MAGIC);
    CArray<uint8_t> page;
    for (unsigned i = 0; i < levels; ++i) {
        Coord2u size{dims.x >> i ? dims.x >> i : 1, dims.y >> i ? dims.y >> i : 1};
        if (!ImgPcxSave(bits + i, palette, format, size, 1, &page))
            return 0;
        if (uint64_t(file.Count()) + page.Count() > 0xFFFFFFFFu)
            return 0;
        ByteStoreLe32(file.Ptr() + 4 + 4 * i, file.Count());
        file.Append(page.Ptr(), page.Count());
    }
    out->SetCount(file.Count());
    MemCopy(out->Ptr(), file.Ptr(), file.Count());
    return 1;
}
