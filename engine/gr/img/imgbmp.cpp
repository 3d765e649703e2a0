// BMP files: 8-bit paletted (plain or RLE8), 16, 24 and 32 bits, with or
// without bit-field masks; top-down files (negative height) too. Written
// bottom-up, RLE8 for paletted images when that is smaller. Files come from
// downloads: every size is checked in 64 bits against the data, the palette
// is taken only from bytes that are there, and RLE8 runs and moves stop at
// the image's edges.
#include <algorithm>
#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/img.h"

namespace {

// Parse checks a file's headers and fills a BmpInfo, and both ImgBmpIdentify and ImgBmpRead start
// from it. A caller learns format and size from the first, provides the buffers, and passes the
// same values to the second, which parses again and refuses a mismatch. Images in memory have
// their top row first and no row padding, so reading and writing both flip bottom-up rows and
// convert between tight and padded ones. ImgBmpWrite builds the whole file in one array, trying
// RLE8 first when allowed and falling back to plain rows.
constexpr size_t BMP_FILE_HEADER = 14;

// Parse fills this while it is still checking, so the fields mean something only after it has
// returned true. The height is stored positive, with its sign kept in topDown.
struct BmpInfo {
    uint32_t infoSize, offset, imageSize, colorsUsed, compression;
    unsigned bitCount;
    uint32_t width, height;
    bool topDown;
    uint32_t maskBytes;  // masks between a 40-byte header and the colour table
    unsigned format;
};

// File rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, giving 151 / 32 * 4 = 16
// bytes. The product is formed in 64 bits so that a large width can't overflow it.
uint64_t RowBytes(unsigned bitCount, uint32_t width) {
    return (uint64_t(bitCount) * width + 31) / 32 * 4;
}

bool Parse(const uint8_t* p, size_t bytes, BmpInfo* b) {
    // 30 bytes cover the fields read before the header's own size is known, the last being the bit
    // count at 28.
    if (!p || bytes < 30)
        return false;
    b->infoSize = ByteLoadLe32(p + 14);
    // Since bytes is at least 30, the subtraction can't wrap. The file must start with "BM", and
    // its size field has to match the data exactly.
    if (b->infoSize < 16 || b->infoSize > bytes - BMP_FILE_HEADER || ByteLoadLe16(p) != 0x4D42 ||
        ByteLoadLe32(p + 2) != bytes || ByteLoadLe32(p + 6) != 0)
        return false;
    b->offset = ByteLoadLe32(p + 10);
    if (uint64_t(b->offset) < uint64_t(b->infoSize) + BMP_FILE_HEADER || b->offset > bytes ||
        ByteLoadLe16(p + 26) != 1)
        return false;
    int32_t width = int32_t(ByteLoadLe32(p + 18)), height = int32_t(ByteLoadLe32(p + 22));
    b->bitCount = ByteLoadLe16(p + 28);
    // The fields from byte 30 on exist only in headers of 40 bytes or more. The check on infoSize
    // above has already shown that such a header lies within the data.
    bool wide = b->infoSize >= 40;
    b->compression = wide ? ByteLoadLe32(p + 30) : 0;
    b->imageSize = wide ? ByteLoadLe32(p + 34) : 0;
    b->colorsUsed = wide ? ByteLoadLe32(p + 46) : 0;
    if (b->bitCount != 8 && b->bitCount != 16 && b->bitCount != 24 && b->bitCount != 32)
        return false;
    // 0 is plain rows, 1 is RLE8 and only valid with 8 bits, 3 is bit-field masks.
    if (b->compression != 0 && b->compression != 3 && !(b->compression == 1 && b->bitCount == 8))
        return false;
    // A negative height is a top-down file.
    b->topDown = height < 0;
    // Widened before the negation, because the lowest 32-bit value has no positive counterpart in
    // 32 bits.
    uint64_t h = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    if (width <= 0 || uint64_t(width) > IMG_MAX_DIM || !h || h > IMG_MAX_DIM)
        return false;
    b->width = uint32_t(width);
    b->height = uint32_t(h);

    b->maskBytes = 0;
    if (b->compression == 3) {
        // The three colour masks end at byte 65, so at least 66 bytes are needed.
        if (bytes <= 65)
            return false;
        // The file holds red at 54, green at 58 and blue at 62, where ImgBmpWrite stores them too.
        // The alpha mask is read only if the header is long enough to contain it.
        ImgMasks masks{ByteLoadLe32(p + 62), ByteLoadLe32(p + 58), ByteLoadLe32(p + 54),
                       b->infoSize >= 56 ? ByteLoadLe32(p + 66) : 0};
        // Eight bits with a colour count but no masks at all is taken as a paletted image.
        if (b->bitCount == 8 && b->colorsUsed && !masks.r && !masks.g && !masks.b && !masks.a)
            b->format = GR_FORMAT_P8;
        else
            b->format = ImgFmtFromMasks(masks, false);
        // A format narrower than the file's pixel is accepted, since ImgBmpRead copies just the
        // bytes it needs; a wider one would read beyond the pixel.
        if (b->format == GR_FORMATS || ImgFmtGetBitCount(b->format) > b->bitCount)
            return false;
        if (b->infoSize == 40)
            b->maskBytes = 12;
    } else {
        // Without masks, 24 and 32 bits both become RGB888, and the fourth byte of a 32-bit pixel
        // is skipped on reading.
        b->format = b->bitCount == 8    ? GR_FORMAT_P8
                    : b->bitCount == 16 ? GR_FORMAT_RGB555
                                        : GR_FORMAT_RGB888;
    }
    if (b->format == GR_FORMAT_P8) {
        // The declared colour table must end before the pixels begin. With a 40-byte header and
        // 256 colours that means an offset of at least 14 + 40 + 1024 = 1078.
        uint64_t tableStart = BMP_FILE_HEADER + uint64_t(b->infoSize) + b->maskBytes;
        if (!wide || tableStart + uint64_t(b->colorsUsed) * 4 > b->offset)
            return false;
    }
    if (uint64_t(b->offset) + b->imageSize > bytes)
        return false;
    uint64_t rows = uint64_t(b->height) * RowBytes(b->bitCount, b->width);
    if (b->compression != 1) {
        // Plain rows must all be there, whatever the image-size field says.
        if (b->imageSize && b->imageSize < rows)
            return false;
        if (uint64_t(b->offset) + rows > bytes)
            return false;
    } else {
        // At best a run codes 255 pixels in two bytes; the skips (line
        // ends, moves, the end of the bitmap) serve only small images.
        const uint64_t perRow = 2 * ((uint64_t(b->width) + 254) / 255);
        // A width of 300, for example, needs two runs, so perRow is 4 bytes. The rows can't be
        // measured here as plain ones are, because their coded length is unknown until they are
        // decoded.
        return ImgCodedCanFill("BMP", {b->width, b->height}, uint64_t(b->width) * b->height,
                               bytes - b->offset, perRow * b->height);
    }
    return true;
}

// Position of an RLE8 decoder; row 0 is the bottom row.
struct RleCursor {
    uint8_t* bits;
    uint32_t w, h;
    bool topDown;
    // row counts in file order. eolRow is the row the current line may write to: once x wraps, row
    // moves ahead of it, and Put ignores further pixels until a line end or a move brings the two
    // together.
    uint64_t x = 0, row = 0, eolRow = 0;

    bool Done() const { return row >= h; }
    void Set(uint8_t v) {
        // Bottom-up files count from the last row in memory: with 4 rows, row 0 goes to row 3. The
        // caller must make sure that row is below h.
        uint64_t r = topDown ? row : h - 1 - row;
        bits[r * w + x] = v;
    }
    void Put(uint8_t v) {
        if (Done() || row != eolRow)
            return;  // the rest of a line longer than the width
        Set(v);
        if (++x == w)
            x = 0, ++row;
    }
    void FillRow(uint8_t v) {
        for (; x < w; ++x)
            Set(v);
        x = 0;
        ++row;
    }
};

}  // namespace

// Runs until all rows are filled, not until the data ends. Past the end the zeros read as line
// ends, each closing or filling a row, so truncated data still terminates with the rest set to
// 255. The width must not be zero.
void ImgBmpDecodeRle8(const uint8_t* data, size_t bytes, uint8_t* bits, Coord2u dims,
                      bool topDown) {
    RleCursor c{bits, dims.x, dims.y, topDown};
    CByteReader r(data, bytes);  // past the end it reads zeros
    while (!c.Done()) {
        // The two declarators are initialised in order, so the count is read before the value.
        unsigned n = r.U8(), v = r.U8();
        if (n) {
            for (unsigned i = 0; i < n; ++i)
                c.Put(uint8_t(v));
        } else if (v == 0) {
            // A line end after an exactly full row only closes it: x is 0 and row is already one
            // past eolRow. Otherwise the rest of the row, or the whole row when the line is empty,
            // is filled with 255.
            if (c.x || c.row == c.eolRow)
                c.FillRow(255);
            c.eolRow = c.row;
        } else if (v == 1) {
            while (!c.Done())
                c.FillRow(255);
        } else if (v == 2) {
            uint64_t dx = r.U8(), dy = r.U8();
            // A move stays on its target line and inside the image. With width 10, at x 8 of row
            // 0, a move of 5 right and 1 up is held at x 9 and gives position 19, so positions 8
            // to 18 are filled with index 0.
            uint64_t target = std::min<uint64_t>((c.row + dy) * c.w + std::min<uint64_t>(c.x + dx, c.w - 1),
                                                 uint64_t(c.w) * c.h);
            for (uint64_t at = c.row * c.w + c.x; at < target; ++at) {
                c.row = at / c.w, c.x = at % c.w;
                c.Set(0);
            }
            c.row = target / c.w, c.x = target % c.w;
            c.eolRow = c.row;  // a move to another line starts writing there
        } else {
            for (unsigned i = 0; i < v; ++i)
                c.Put(r.U8());
            // Literal runs are padded to an even number of bytes.
            if (v & 1)
                r.U8();
        }
    }
}

// The outputs are written only on success, so on false the caller's values are unchanged.
bool ImgBmpIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels) {
    BmpInfo b;
    if (!Parse(static_cast<const uint8_t*>(data), bytes, &b))
        return false;
    *format = b.format;
    *dims = {b.width, b.height};
    *levels = 1;
    return true;
}

int ImgBmpRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette) {
    ASSERT_TEXT(levels == 1, "levels == 1");
    const uint8_t* p = static_cast<const uint8_t*>(data);
    BmpInfo b;
    // Guards the caller's buffers, which were sized from these values. A refusal returns before
    // anything is written.
    if (!Parse(p, bytes, &b) || b.format != format || b.width != dims.x || b.height != dims.y)
        return 0;
    if (palette) {
        // The table runs up to the pixel data, at most 256 entries.
        uint64_t start = BMP_FILE_HEADER + uint64_t(b.infoSize) + b.maskBytes;
        // The number of entries follows from the gap before the pixel data, not from colorsUsed.
        // Entries not present become opaque black, and the file's fourth byte is replaced by alpha
        // 255.
        uint64_t count = b.offset > start ? (b.offset - start) / 4 : 0;
        count = std::min<uint64_t>(count, 256);
        for (unsigned i = 0; i < 256; ++i)
            palette[i] = i < count ? 0xFF000000 | (ByteLoadLe32(p + start + 4 * i) & 0xFFFFFF)
                                   : 0xFF000000;
    }
    if (b.compression == 1) {
        ImgBmpDecodeRle8(p + b.offset, bytes - b.offset, bits[0], dims, b.topDown);
        return 1;
    }
    // The two sizes differ when the file's pixel is wider than its format, such as 4 bytes in the
    // file for RGB888's 3.
    unsigned fileBpp = b.bitCount / 8, bpp = ImgFmtGetBitCount(format) / 8;
    uint64_t pitch = RowBytes(b.bitCount, b.width);
    for (uint64_t k = 0; k < b.height; ++k) {
        const uint8_t* src = p + b.offset + k * pitch;
        // With 3 rows bottom-up, file row 0 goes to memory row 2. Source rows step by the padded
        // pitch, destination rows by width times bpp.
        uint8_t* dst = bits[0] + (b.topDown ? k : b.height - 1 - k) * uint64_t(b.width) * bpp;
        if (fileBpp == bpp)
            MemCopy(dst, src, size_t(uint64_t(b.width) * bpp));
        else
            for (uint64_t x = 0; x < b.width; ++x)
                MemCopy(dst + x * bpp, src + x * fileBpp, bpp);
    }
    return 1;
}

// RLE8 of the image, bottom row first; returns room when it does not fit.
size_t ImgBmpEncodeRle8(const uint8_t* bits, Coord2u dims, uint8_t* out, size_t room) {
    size_t used = 0;
    bool over = false;
    // Stops storing at room but lets the encoder run on. A result of exactly room bytes and an
    // overflow both return room, so the caller's test coded < room treats both as no gain.
    auto put = [&](uint8_t v) {
        if (used < room)
            out[used++] = v;
        else
            over = true;
    };
    for (uint32_t k = 0; k < dims.y; ++k) {
        const uint8_t* row = bits + size_t(dims.y - 1 - k) * dims.x;
        uint32_t pending = 0, start = 0;
        auto flush = [&] {
            // A literal run needs at least 3 pixels, because 0, 1 and 2 after a zero byte mean
            // line end, bitmap end and move. One or two waiting pixels are written as runs of one
            // instead.
            if (pending > 2) {
                put(0), put(uint8_t(pending));
                for (uint32_t i = 0; i < pending; ++i)
                    put(row[start + i]);
                if (pending & 1)
                    put(0);
            } else {
                for (uint32_t i = 0; i < pending; ++i)
                    put(1), put(row[start + i]);
            }
            pending = 0;
        };
        for (uint32_t x = 0; x < dims.x;) {
            uint32_t run = 1;
            while (run < 255 && x + run < dims.x && row[x + run] == row[x])
                ++run;
            // Shorter repeats join the waiting literals. The flush has to come first, or the run
            // would overtake the pixels before it.
            if (run >= 4) {
                flush();
                put(uint8_t(run)), put(row[x]);
                x += run;
                continue;
            }
            if (!pending)
                start = x;
            ++pending;
            ++x;
            // 254 fits the count byte and is even, so a full literal run needs no padding. The
            // flush at the row's end matters because start refers to this row only.
            if (pending == 254 || x == dims.x)
                flush();
        }
        // Each row closes with a line end, the last with the end of the bitmap.
        put(0), put(k + 1 == dims.y ? 1 : 0);
    }
    return over ? room : used;
}

int ImgBmpWrite(const uint8_t* const* bits, const uint32_t* palette, unsigned format,
                Coord2u dims, unsigned levels, bool rleAllowed, CArray<uint8_t>* out) {
    // Only single-level images are written, either paletted or packed colour without alpha.
    uint32_t cls = ImgFmtClassify(format);
    if (levels != 1 || !(cls & (IMG_FMT_PACKED_COLOR | IMG_FMT_PALETTED)) ||
        ((cls & IMG_FMT_PACKED_COLOR) && (cls & IMG_FMT_ALPHA)))
        return 0;
    // The file's width and height are signed 32-bit fields, so larger values would read back as
    // negative.
    if (!dims.x || !dims.y || dims.x > 0x7FFFFFFF || dims.y > 0x7FFFFFFF)
        return 0;
    bool paletted = cls & IMG_FMT_PALETTED;
    if (paletted && !palette)
        return 0;
    unsigned bitCount = ImgFmtGetBitCount(format);
    // RGB888 and RGB555 are what Parse assumes when there are no masks; other packed formats have
    // to state theirs.
    bool bitFields = !paletted && format != GR_FORMAT_RGB888 && format != GR_FORMAT_RGB555;
    bool rle = rleAllowed && bitCount == 8 && !bitFields;
    size_t tableEnd = BMP_FILE_HEADER + 40 + (bitFields ? 12 : 0) + (bitCount == 8 ? 1024 : 0);
    // Plain pixels start on a multiple of 4: a palette ends at 1078, so they begin at 1080. RLE8
    // data starts right at tableEnd instead.
    size_t offset = (tableEnd + 3) / 4 * 4;
    uint64_t pitch = RowBytes(bitCount, dims.x);
    uint64_t fileSize = offset + pitch * dims.y;
    // The size field has 32 bits. Passing this check also makes the later casts to unsigned
    // lossless.
    if (fileSize > 0xFFFFFFFFu)
        return 0;
    out->SetCount(unsigned(fileSize));
    uint8_t* p = out->Ptr();
    // Row padding and the gap before the pixels are never written later, so they depend on this
    // clearing.
    MemZero(p, size_t(fileSize));
    unsigned compression = bitFields ? 3 : 0;
    if (rle) {
        size_t room = size_t(fileSize) - tableEnd;
        size_t coded = ImgBmpEncodeRle8(bits[0], dims, p + tableEnd, room);
        if (coded < room) {
            offset = tableEnd;
            fileSize = tableEnd + coded;
            compression = 1;
        } else {
            // The failed attempt has left coded bytes where row padding will lie, so the area is
            // cleared again.
            MemZero(p + tableEnd, room);
        }
    }
    if (compression != 1) {
        uint64_t rowBytes = uint64_t(dims.x) * bitCount / 8;
        for (uint32_t k = 0; k < dims.y; ++k)
            MemCopy(p + offset + k * pitch, bits[0] + (dims.y - 1 - k) * rowBytes, size_t(rowBytes));
    }
    CByteWriter w(p, 54);
    w.U16(0x4D42);
    w.U32(uint32_t(fileSize));
    w.U32(0);
    w.U32(uint32_t(offset));
    w.U32(40);
    w.U32(dims.x);
    w.U32(dims.y);
    w.U16(1);
    w.U16(uint16_t(bitCount));
    w.U32(compression);
    w.U32(uint32_t(fileSize - offset));
    w.U32(0);
    w.U32(0);
    w.U32(bitCount == 8 ? 256 : 0);
    w.U32(bitCount == 8 ? 256 : 0);
    // The masks follow the 54 header bytes, the place Parse reads them from.
    if (bitFields) {
        ImgMasks m;
        ImgFmtGetMasks(&m, format);
        ByteStoreLe32(p + 54, m.r);
        ByteStoreLe32(p + 58, m.g);
        ByteStoreLe32(p + 62, m.b);
    }
    // The alpha byte is stored as 0; ImgBmpRead sets it back to 255.
    if (bitCount == 8)
        for (unsigned i = 0; i < 256; ++i)
            ByteStoreLe32(p + 54 + 4 * i, palette ? palette[i] & 0xFFFFFF : 0);
    // Cuts the array, sized for plain rows, down to the coded size when RLE8 was used.
    out->SetCount(unsigned(fileSize));
    return 1;
}

// Paletted images are stored as plain rows here, so their file size depends only on format and
// dimensions.
int ImgBmpSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out) {
    return ImgBmpWrite(bits, palette, format, dims, levels, false, out);
}

// Same arguments and refusals as ImgBmpSave; formats that aren't 8-bit paletted come out identical
// from both.
int ImgBmpSaveRle(const uint8_t* const* bits, const uint32_t* palette, unsigned format,
                  Coord2u dims, unsigned levels, CArray<uint8_t>* out) {
    return ImgBmpWrite(bits, palette, format, dims, levels, true, out);
}
