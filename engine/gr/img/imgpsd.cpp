// PSD documents (the composite image of a flat 8-bit document, raw or
// PackBits-coded; layers are skipped) and RAW files (the bytes of level 0
// alone). Files come from downloads: everything the reader relies on (the
// sections, the colour table, the compression, the row table and that
// every row is there) is checked when the file is identified; a channel
// lands in its byte of the pixel, pixels being the format's bytes apart,
// and every literal and run stops at the end of its row and of the data.
#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

namespace {

constexpr uint32_t PSD_SIGNATURE = 0x38425053;  // "8BPS", big-endian
constexpr unsigned PSD_COMP_RAW = 0, PSD_COMP_RLE = 1;
constexpr unsigned PSD_MODE_GREY = 1, PSD_MODE_INDEXED = 2, PSD_MODE_RGB = 3;
constexpr uint32_t PSD_COLOR_TABLE_BYTES = 0x300;
constexpr size_t PSD_HEADER_BYTES = 26;

struct PsdInfo {
    unsigned format, channels, compression, mode;
    Coord2u dims;
    size_t colorTable;  // offset of the colour-mode data
    size_t image;       // offset of the planes (after the row table when coded)
};

// The pixel byte channel i of the file fills.
unsigned ChannelByte(unsigned i, unsigned bpp) {
    static const unsigned s_rgba[4] = {2, 1, 0, 3};
    return bpp == 1 ? 0 : s_rgba[i];
}

// How many of the file's channels the image has room for.
unsigned ChannelsRead(const PsdInfo& info) {
    unsigned bpp = ImgFmtGetBitCount(info.format) / 8;
    return info.channels < bpp ? info.channels : bpp;
}

bool PsdParse(const void* data, size_t bytes, PsdInfo* info) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || bytes < PSD_HEADER_BYTES)
        return false;
    CByteReader r(p, bytes);
    if (r.U32Be() != PSD_SIGNATURE || r.U16Be() != 1)
        return false;
    r.Skip(6);
    info->channels = r.U16Be();
    uint32_t height = r.U32Be(), width = r.U32Be();
    unsigned depth = r.U16Be();
    info->mode = r.U16Be();
    if (depth != 8 || !info->channels)
        return false;
    if (info->mode == PSD_MODE_GREY)
        info->format = GR_FORMAT_L8;
    else if (info->mode == PSD_MODE_INDEXED && info->channels == 1)
        info->format = GR_FORMAT_P8;
    else if (info->mode == PSD_MODE_RGB && info->channels >= 3)
        info->format = info->channels == 3 ? GR_FORMAT_RGB888 : GR_FORMAT_ARGB8888;
    else
        return false;
    if (!width || !height || width > IMG_MAX_DIM || height > IMG_MAX_DIM)
        return false;
    info->dims = {width, height};

    uint32_t colorModeBytes = r.U32Be();
    info->colorTable = r.Offset();
    if (info->format == GR_FORMAT_P8 && colorModeBytes != PSD_COLOR_TABLE_BYTES)
        return false;
    r.Skip(colorModeBytes);
    r.Skip(r.U32Be());  // image resources
    r.Skip(r.U32Be());  // layers and masks
    info->compression = r.U16Be();
    if (r.Error() || (info->compression != PSD_COMP_RAW && info->compression != PSD_COMP_RLE))
        return false;

    uint64_t planeBytes = uint64_t(width) * height;
    unsigned used = ChannelsRead(*info);
    if (info->compression == PSD_COMP_RAW) {
        info->image = r.Offset();
        return r.Remaining() >= used * planeBytes;
    }
    // The row table lists every channel of the file; the rows of the
    // channels read must all be in the data, each long enough to code a
    // row of the width (two bytes a run of at most 129).
    uint64_t rows = uint64_t(info->channels) * height;
    if (r.Remaining() < rows * 2)
        return false;
    info->image = r.Offset() + size_t(rows * 2);
    uint64_t least = 2 * ((uint64_t(width) + 128) / 129), packed = 0;
    for (uint64_t row = 0; row < uint64_t(used) * height; ++row) {
        uint64_t count = r.U16Be();
        if (count < least)
            return false;
        packed += count;
    }
    return packed <= bytes - info->image;
}

}  // namespace

bool ImgPsdIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels) {
    PsdInfo info;
    if (!PsdParse(data, bytes, &info))
        return false;
    *format = info.format;
    *dims = info.dims;
    *levels = 1;
    return true;
}

int ImgPsdRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette) {
    ASSERT(levels == 1);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    PsdInfo info;
    if (!PsdParse(data, bytes, &info) || info.format != format || info.dims.x != dims.x ||
        info.dims.y != dims.y)
        return 0;
    if (palette && format == GR_FORMAT_P8) {
        const uint8_t* t = p + info.colorTable;
        for (unsigned i = 0; i < 256; ++i)
            palette[i] = 0xFF000000u | uint32_t(t[i]) << 16 | uint32_t(t[256 + i]) << 8 | t[512 + i];
    }
    unsigned bpp = ImgFmtGetBitCount(format) / 8, used = ChannelsRead(info);
    size_t plane = size_t(dims.x) * dims.y;
    if (info.compression == PSD_COMP_RAW) {
        for (unsigned i = 0; i < used; ++i) {
            const uint8_t* in = p + info.image + i * plane;
            uint8_t* out = bits[0] + ChannelByte(i, bpp);
            for (size_t n = 0; n < plane; ++n)
                out[n * bpp] = in[n];
        }
        return 1;
    }
    const uint8_t* table = p + info.image - size_t(info.channels) * dims.y * 2;
    size_t offset = info.image;
    for (unsigned i = 0; i < used; ++i) {
        for (uint32_t y = 0; y < dims.y; ++y) {
            size_t count = ByteLoadBe16(table + 2 * (size_t(i) * dims.y + y));
            CByteReader r(p + offset, count);
            offset += count;
            uint8_t* out = bits[0] + size_t(y) * dims.x * bpp + ChannelByte(i, bpp);
            uint32_t x = 0;
            while (!r.AtEnd() && !r.Error()) {
                unsigned h = r.U8();
                if (h < 128) {
                    const uint8_t* literal = r.Take(h + 1);
                    if (!literal || h + 1 > dims.x - x)
                        return 0;
                    for (unsigned n = 0; n <= h; ++n, ++x)
                        out[size_t(x) * bpp] = literal[n];
                } else if (h == 128 && x == dims.x) {
                    // Other writers end full rows with 128 as a no-op pad.
                } else {
                    unsigned run = 257 - h;
                    uint8_t v = r.U8();
                    if (r.Error() || run > dims.x - x)
                        return 0;
                    for (unsigned n = 0; n < run; ++n, ++x)
                        out[size_t(x) * bpp] = v;
                }
            }
            // A row must code exactly the width in exactly its bytes.
            if (r.Error() || x != dims.x)
                return 0;
        }
    }
    return 1;
}

int ImgPsdSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out) {
    if (levels != 1 || !dims.x || !dims.y)
        return 0;
    unsigned mode;
    switch (format) {
    case GR_FORMAT_ARGB8888:
    case GR_FORMAT_RGB888: mode = PSD_MODE_RGB; break;
    case GR_FORMAT_L8: mode = PSD_MODE_GREY; break;
    case GR_FORMAT_P8: mode = PSD_MODE_INDEXED; break;
    default: return 0;
    }
    if (format == GR_FORMAT_P8 && !palette)
        return 0;
    unsigned channels = ImgFmtGetBitCount(format) / 8;
    uint64_t plane = uint64_t(dims.x) * dims.y;
    uint64_t colorBytes = format == GR_FORMAT_P8 ? PSD_COLOR_TABLE_BYTES : 0;
    uint64_t fileSize = 40 + colorBytes + plane * channels;
    if (fileSize > 0xFFFFFFFFu)
        return 0;
    out->SetCount(unsigned(fileSize));
    CByteWriter w(out->Ptr(), size_t(fileSize));
    w.U32Be(PSD_SIGNATURE);
    w.U16Be(1);
    w.Zero(6);
    w.U16Be(uint16_t(channels));
    w.U32Be(dims.y);
    w.U32Be(dims.x);
    w.U16Be(8);
    w.U16Be(uint16_t(mode));
    w.U32Be(uint32_t(colorBytes));
    for (unsigned shift : {16u, 8u, 0u})
        for (unsigned i = 0; colorBytes && i < 256; ++i)
            w.U8(uint8_t(palette[i] >> shift));
    w.U32Be(0);  // image resources
    w.U32Be(0);  // layers and masks
    w.U16Be(PSD_COMP_RAW);
    uint8_t* planes = out->Ptr() + w.Offset();
    for (unsigned i = 0; i < channels; ++i) {
        const uint8_t* in = bits[0] + ChannelByte(i, channels);
        for (size_t n = 0; n < plane; ++n)
            planes[i * plane + n] = in[n * channels];
    }
    ASSERT(!w.Error() && w.Offset() + plane * channels == fileSize);
    return 1;
}

int ImgRawSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out) {
    (void)palette;
    ASSERT(format < GR_FORMATS);
    if (levels != 1 || (ImgFmtClassify(format) & IMG_FMT_PALETTED))
        return 0;
    uint64_t size = uint64_t(dims.x) * dims.y * ImgFmtGetBitCount(format) / 8;
    if (size > 0xFFFFFFFFu)
        return 0;
    out->SetCount(unsigned(size));
    MemCopy(out->Ptr(), bits[0], size_t(size));
    return 1;
}
