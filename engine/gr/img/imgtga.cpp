// TGA files: colour-mapped, true-colour and greyscale images, raw or
// run-length coded, in any of the four origins, with or without the 2.0
// footer. Written bottom-left, run-length coded when that is smaller.
// Files come from downloads: every size is checked against the data in 64
// bits before anything is read or allocated.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"
#include "engine/gr/img/imgpriv.h"

namespace {

constexpr size_t TGA_HEADER_BYTES = 18;
constexpr size_t TGA_FOOTER_BYTES = 26;
constexpr char TGA_SIGNATURE[] = "TRUEVISION-XFILE.";  // and its 0 byte: 18 bytes

struct TgaHeader {
    unsigned idLength, mapType, imageType;
    unsigned mapFirst, mapLength, mapEntryBits;
    unsigned width, height, depth, descriptor;
};

void ParseHeader(const uint8_t* p, TgaHeader* h) {
    CByteReader r(p, TGA_HEADER_BYTES);
    h->idLength = r.U8();
    h->mapType = r.U8();
    h->imageType = r.U8();
    h->mapFirst = r.U16();
    h->mapLength = r.U16();
    h->mapEntryBits = r.U8();
    r.U16();  // x origin
    r.U16();  // y origin
    h->width = r.U16();
    h->height = r.U16();
    h->depth = r.U8();
    h->descriptor = r.U8();
}

bool HasFooter(const uint8_t* data, size_t bytes) {
    if (bytes <= TGA_FOOTER_BYTES)
        return false;
    const uint8_t* sig = data + bytes - 18;
    for (unsigned i = 0; i < 18; ++i) {
        uint8_t c = sig[i];
        if (c >= 'a' && c <= 'z')
            c = uint8_t(c - 'a' + 'A');
        if (c != uint8_t(TGA_SIGNATURE[i]))
            return false;
    }
    return true;
}

uint64_t MapBytes(const TgaHeader& h) {
    return (h.mapType & 1) ? uint64_t(h.mapLength) * ((h.mapEntryBits + 7) / 8) : 0;
}

// Everything identify checks; the format, the pixel-data offset and the
// end of the pixel data come out.
bool TgaParse(const uint8_t* data, size_t bytes, TgaHeader* h, unsigned* format, uint64_t* offset,
           uint64_t* termOffset) {
    if (!data || bytes < TGA_HEADER_BYTES)
        return false;
    ParseHeader(data, h);
    unsigned type = h->imageType & 7;
    unsigned attr = h->descriptor & 0xF;
    unsigned depth = h->depth;
    if (h->imageType & ~0xFu)
        return false;
    if (type == 1) {
        if (!(h->mapType & 1) || depth != 8)
            return false;
    } else if (type == 2) {
        if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
            return false;
    } else if (type == 3) {
        if (depth != 8)
            return false;
    } else {
        return false;
    }
    if (attr > depth || attr > 8 || ((depth == 15 || depth == 16 || depth == 24) && attr > 1))
        return false;
    if (h->mapType & 1) {
        if (!h->mapLength || h->mapFirst + h->mapLength > 256)
            return false;
        if (h->mapEntryBits != 15 && h->mapEntryBits != 16 && h->mapEntryBits != 24 &&
            h->mapEntryBits != 32)
            return false;
    }
    if (!h->width || !h->height || h->width > IMG_MAX_DIM || h->height > IMG_MAX_DIM)
        return false;

    if (type == 1)
        *format = GR_FORMAT_P8;
    else if (depth == 8)
        *format = attr == 8 ? GR_FORMAT_A8 : GR_FORMAT_L8;
    else if (depth == 16 && attr)
        *format = GR_FORMAT_ARGB1555;
    else if (depth == 15 || depth == 16)
        *format = GR_FORMAT_RGB555;
    else if (depth == 24)
        *format = GR_FORMAT_RGB888;
    else
        *format = GR_FORMAT_ARGB8888;

    uint64_t pixelBytes = (depth + 7) / 8;
    uint64_t pixels = uint64_t(h->width) * h->height;
    *offset = TGA_HEADER_BYTES + h->idLength + MapBytes(*h);
    bool rle = h->imageType & 8;
    // A run packet covers at most 128 pixels, so coded data shorter than
    // this cannot fill the image: refusing it keeps a tiny download from
    // asking for a large image.
    uint64_t needed = *offset + (rle ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes);
    if (bytes < needed)
        return false;

    *termOffset = bytes;
    if (HasFooter(data, bytes)) {
        if (bytes < needed + TGA_FOOTER_BYTES)
            return false;
        const uint8_t* footer = data + bytes - TGA_FOOTER_BYTES;
        uint64_t extension = ByteLoadLe32(footer), developer = ByteLoadLe32(footer + 4);
        for (uint64_t o : {extension, developer})
            if (o >= bytes || (o && o < needed))
                return false;
        *termOffset = bytes - TGA_FOOTER_BYTES;
        if (extension && extension < *termOffset)
            *termOffset = extension;
        if (developer && developer <= *termOffset)
            *termOffset = developer;
    }
    return true;
}

uint32_t Expand555(uint32_t v) {
    return ImgUp5((v >> 10) & 0x1F) << 16 | ImgUp5((v >> 5) & 0x1F) << 8 | ImgUp5(v & 0x1F);
}

void ReadColorMap(const uint8_t* data, const TgaHeader& h, uint32_t* palette) {
    const uint8_t* p = data + TGA_HEADER_BYTES + h.idLength;
    unsigned entryBytes = (h.mapEntryBits + 7) / 8;
    for (unsigned i = 0; i < 256; ++i)
        palette[i] = 0xFF000000;
    for (unsigned i = 0; i < h.mapLength; ++i, p += entryBytes) {
        uint32_t& e = palette[h.mapFirst + i];
        switch (h.mapEntryBits) {
        case 15: e = 0xFF000000 | Expand555(ByteLoadLe16(p)); break;
        case 16: {
            uint32_t v = ByteLoadLe16(p);
            e = (v & 0x8000 ? 0xFF000000 : 0) | Expand555(v);
            break;
        }
        case 24: e = 0xFF000000 | p[0] | p[1] << 8 | p[2] << 16; break;
        case 32: e = ByteLoadLe32(p); break;
        }
    }
}

// One pixel of bpp bytes (1 to 4), copied without a call.
inline void CopyPixel(uint8_t* dst, const uint8_t* src, unsigned bpp) {
    switch (bpp) {
    case 4: std::memcpy(dst, src, 4); break;
    case 3: std::memcpy(dst, src, 3); break;
    case 2: std::memcpy(dst, src, 2); break;
    default: dst[0] = src[0]; break;
    }
}

// Walks the image in file order: along a row (to the right, or to the left
// for right-to-left files), then to the next row up or down. Rows and
// columns are counted, never divided out of a pixel index.
struct PixelCursor {
    uint8_t* bits;
    uint32_t w, h;
    bool topDown, rightToLeft;
    unsigned bpp;
    uint32_t row = 0, col = 0;  // in file order
    uint8_t* at = nullptr;

    void Start() { SeekRow(0); }
    void SeekRow(uint32_t r) {
        row = r;
        col = 0;
        const uint64_t imageRow = topDown ? r : h - 1 - r;
        at = bits + (imageRow * w + (rightToLeft ? w - 1 : 0)) * bpp;
    }
    // Stores one pixel and moves on; the caller never passes the last one.
    void Put(const uint8_t* src) {
        CopyPixel(at, src, bpp);
        if (++col == w) {
            if (row + 1 < h)
                SeekRow(row + 1);
        } else {
            at = rightToLeft ? at - bpp : at + bpp;
        }
    }
};

}  // namespace

bool ImgTgaIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels) {
    TgaHeader h;
    uint64_t offset, term;
    if (!TgaParse(static_cast<const uint8_t*>(data), bytes, &h, format, &offset, &term))
        return false;
    *dims = {h.width, h.height};
    *levels = 1;
    return true;
}

int ImgTgaRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette) {
    ASSERT_TEXT(levels == 1, "levels == 1");
    const uint8_t* p = static_cast<const uint8_t*>(data);
    TgaHeader h;
    unsigned fileFormat;
    uint64_t offset, term;
    if (!TgaParse(p, bytes, &h, &fileFormat, &offset, &term) || fileFormat != format ||
        dims.x != h.width || dims.y != h.height)
        return 0;
    if (palette && format == GR_FORMAT_P8)
        ReadColorMap(p, h, palette);

    const unsigned bpp = ImgFmtGetBitCount(format) / 8;
    const bool topDown = (h.descriptor & 0x20) != 0, rightToLeft = (h.descriptor & 0x10) != 0;
    const uint64_t pixels = uint64_t(dims.x) * dims.y;
    if (!(h.imageType & 8)) {
        if (offset + pixels * bpp > term)
            return 0;
        // The file's pixel bytes are the format's: whole rows copy as they
        // stand, only right-to-left rows go pixel by pixel.
        const size_t rowBytes = size_t(dims.x) * bpp;
        const uint8_t* src = p + offset;
        for (uint32_t r = 0; r < dims.y; ++r, src += rowBytes) {
            uint8_t* dst = bits[0] + size_t(topDown ? r : dims.y - 1 - r) * rowBytes;
            if (!rightToLeft) {
                MemCopy(dst, src, rowBytes);
                continue;
            }
            for (uint32_t x = 0; x < dims.x; ++x)
                CopyPixel(dst + size_t(dims.x - 1 - x) * bpp, src + size_t(x) * bpp, bpp);
        }
        return 1;
    }
    if (!pixels)
        return 1;
    PixelCursor cursor{bits[0], dims.x, dims.y, topDown, rightToLeft, bpp};
    cursor.Start();
    uint64_t i = 0;
    while (i < pixels && offset < term) {
        unsigned head = p[offset++];
        uint64_t count = (head & 0x7F) + 1;
        if (count > pixels - i)
            count = pixels - i;  // a packet past the last pixel is cut there
        if (head & 0x80) {
            if (offset + bpp > term)
                break;
            for (uint64_t n = 0; n < count; ++n)
                cursor.Put(p + offset);
            i += count;
            offset += bpp;
        } else {
            for (uint64_t n = 0; n < count && offset + bpp <= term; ++n, offset += bpp, ++i)
                cursor.Put(p + offset);
        }
    }
    return 1;
}

// Codes the image bottom row first, no packet crossing a row end; returns
// the coded size, or room + 1 when the coding does not fit in room bytes.
size_t ImgTgaEncodeRle(const uint8_t* bits, Coord2u dims, unsigned bpp, uint8_t* out,
                       size_t room) {
    size_t used = 0;
    bool over = false;
    auto put = [&](const uint8_t* src, size_t n) {
        if (used + n > room) {
            over = true;
            return;
        }
        MemCopy(out + used, src, n);
        used += n;
    };
    uint64_t pixels = uint64_t(dims.x) * dims.y;
    auto pixel = [&](uint64_t i) {
        uint64_t r = dims.y - 1 - i / dims.x, c = i % dims.x;
        return bits + (r * dims.x + c) * bpp;
    };
    size_t rawHead = SIZE_MAX;  // offset of the open raw packet's header
    unsigned rawCount = 0;
    for (uint64_t i = 0; i < pixels && !over;) {
        // Packets stop at the end of a row: readers that follow the format
        // strictly (Pillow among them) refuse runs that wrap to the next.
        uint64_t rowEnd = (i / dims.x + 1) * dims.x;
        if (i % dims.x == 0)
            rawHead = SIZE_MAX;
        const uint8_t* px = pixel(i);
        unsigned same = 0;
        while (same < 127 && i + 1 + same < rowEnd && !MemCmp(pixel(i + 1 + same), px, bpp))
            ++same;
        if (same) {
            rawHead = SIZE_MAX;
            uint8_t head = uint8_t(0x80 | same);
            put(&head, 1);
            put(px, bpp);
            i += same + 1;
        } else {
            if (rawHead == SIZE_MAX || rawCount == 128) {
                uint8_t head = 0;
                rawHead = used;
                rawCount = 0;
                put(&head, 1);
            }
            put(px, bpp);
            if (!over)
                out[rawHead] = uint8_t(rawCount++);
            ++i;
        }
    }
    return over ? room + 1 : used;
}

int ImgTgaSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out) {
    if (levels != 1 || !dims.x || !dims.y || dims.x > 0xFFFF || dims.y > 0xFFFF)
        return 0;
    switch (format) {
    case GR_FORMAT_ARGB8888:
    case GR_FORMAT_ARGB1555:
    case GR_FORMAT_RGB888:
    case GR_FORMAT_RGB555:
    case GR_FORMAT_L8:
    case GR_FORMAT_A8:
    case GR_FORMAT_P8:
        break;
    default:
        return 0;
    }
    bool paletted = format == GR_FORMAT_P8;
    if (paletted && !palette)
        return 0;
    unsigned bpp = ImgFmtGetBitCount(format) / 8;
    unsigned mapBits = paletted ? (ImgPalHasAlpha(palette) ? 32 : 24) : 0;
    size_t mapBytes = paletted ? 256 * (mapBits / 8) : 0;
    size_t raw = size_t(uint64_t(dims.x) * dims.y * bpp);
    size_t offset = TGA_HEADER_BYTES + mapBytes;
    size_t fileSize = offset + raw + TGA_FOOTER_BYTES;
    if (fileSize > 0xFFFFFFFFu)
        return 0;
    out->SetCount(unsigned(fileSize));
    uint8_t* p = out->Ptr();
    MemZero(p, fileSize);

    size_t coded = ImgTgaEncodeRle(bits[0], dims, bpp, p + offset, raw);
    bool rle = coded < raw;
    if (!rle) {
        size_t pitch = size_t(dims.x) * bpp;
        for (uint32_t r = 0; r < dims.y; ++r)
            MemCopy(p + offset + size_t(r) * pitch, bits[0] + size_t(dims.y - 1 - r) * pitch, pitch);
        coded = raw;
    }

    CByteWriter w(p, TGA_HEADER_BYTES);
    w.U8(0);
    w.U8(paletted ? 1 : 0);
    unsigned type = paletted ? 1 : (format == GR_FORMAT_L8 || format == GR_FORMAT_A8) ? 3 : 2;
    w.U8(uint8_t(type | (rle ? 8 : 0)));
    w.U16(0);
    w.U16(paletted ? 256 : 0);
    w.U8(uint8_t(mapBits));
    w.U16(0);
    w.U16(0);
    w.U16(uint16_t(dims.x));
    w.U16(uint16_t(dims.y));
    w.U8(uint8_t(ImgFmtGetBitCount(format)));
    w.U8(uint8_t(paletted ? 8 : ImgFmtGetAlphaBits(format)));
    for (unsigned i = 0; paletted && i < 256; ++i) {
        uint8_t* e = p + TGA_HEADER_BYTES + i * (mapBits / 8);
        if (mapBits == 32)
            ByteStoreLe32(e, palette[i]);
        else
            e[0] = uint8_t(palette[i]), e[1] = uint8_t(palette[i] >> 8), e[2] = uint8_t(palette[i] >> 16);
    }
    size_t end = offset + coded;
    MemZero(p + end, 8);  // extension and developer offsets
    MemCopy(p + end + 8, TGA_SIGNATURE, 18);
    out->SetCount(unsigned(end + TGA_FOOTER_BYTES));
    return 1;
}
