/*
 * Packs shadow bitmaps into run-length bytes, unpacks them, and compresses 4 x 4 blocks of 8-bit
 * values into 16-byte DXT5 blocks. The row encoder and decoder share one convention: every row
 * stands alone and starts with value 0, each byte gives a run length and then switches the value,
 * and 255 means 254 bits without a switch. A change to either side must be matched in the other.
 * The block encoder is independent of them and also produces a half-size average of its source.
 */
#include "engine/map/terrain/trnshadowcodec.h"

#include <array>

#include "base/rtl/bytes.h"
#include "engine/map/terrain/trnbits.h"

namespace trnshadowcodec {

// Bounded output cursor: once pos reaches end, Put neither stores nor counts, so written is the
// number of bytes really in the buffer.
struct RunOut {
    uint8_t* pos;
    uint8_t* end;
    uint32_t written = 0;
    void Put(uint8_t b) {
        if (pos < end) {
            *pos++ = b;
            ++written;
        }
    }
    void PutRun(uint32_t run) {
        ASSERT(run);
        // A run of exactly 254 fits one byte, while 300 becomes 255, 46. At least 1 is left after
        // the loop, so the closing byte is never 0 or 255 and does switch the value.
        while (run > 254) {
            Put(255);
            run -= 254;
        }
        Put(uint8_t(run));
    }
};

// Entry r is 0x70000 / r: seven steps over the range r, in 16.16 fixed point.
constexpr std::array<uint32_t, 256> BuildReciprocals() {
    std::array<uint32_t, 256> table{};
    // Starting at 1 avoids dividing by zero and leaves entry 0 at 0, which a block of equal values
    // relies on.
    for (uint32_t r = 1; r < 256; ++r)
        table[r] = 0x70000 / r;
    return table;
}
constexpr std::array<uint32_t, 256> s_reciprocal = BuildReciprocals();

// Code of position p (0 the smallest value, 7 the largest).
constexpr uint8_t s_alphaCode[8] = {0, 2, 3, 4, 5, 6, 7, 1};

}  // namespace trnshadowcodec

int TrnShadowEncodeRows(const uint8_t* bitmap, uint32_t bitsPerRow, uint32_t stride, uint32_t rows,
                        uint8_t* out, uint32_t capacity, uint32_t* outLength) {
    trnshadowcodec::RunOut o{out, out + capacity};
    for (uint32_t row = 0; row < rows; ++row) {
        if (!bitsPerRow)
            continue;
        TrnBitReader reader;
        reader.Open(bitmap + size_t(row) * stride, (bitsPerRow + 7) / 8);
        // Decoding assumes a row starts with 0, so a leading 1 needs an empty run first: 11100
        // becomes 0, 3, 2.
        uint32_t value = reader.Read(1);
        if (value)
            o.Put(0);
        uint32_t run = 1;
        for (uint32_t i = 1; i < bitsPerRow; ++i) {
            uint32_t bit = reader.Read(1);
            if (bit == value) {
                ++run;
                continue;
            }
            o.PutRun(run);
            value = bit;
            run = 1;
        }
        o.PutRun(run);
    }
    *outLength = o.written;
    return 1;
}

int TrnShadowDecodeRows(uint32_t length, const uint8_t* input, uint8_t* bitmap, uint32_t bitsPerRow,
                        uint32_t stride, uint32_t rows) {
    const uint8_t* end = input + length;
    for (uint32_t row = 0; row < rows; ++row) {
        if (!bitsPerRow)
            continue;
        TrnBitWriter writer;
        writer.Open(bitmap + size_t(row) * stride, (bitsPerRow + 7) / 8);
        uint32_t value = 0, sum = 0;
        while (sum < bitsPerRow && input < end) {
            uint8_t b = *input++;
            uint32_t run = b == 255 ? 254 : b;
            // Checked before anything is written, so a run cannot spill past its row.
            if (sum + run > bitsPerRow)
                return 0;
            sum += run;
            uint32_t ones = value ? 0x7FFFFFFF : 0;
            for (uint32_t left = run; left;) {
                // Pieces of at most 31 bits keep the shift from going negative: a run of 70 goes
                // out as 31, 31 and 8, and a piece of 5 shifts by 26 to leave five ones.
                uint32_t piece = left < 31 ? left : 31;
                writer.Write(ones >> (31 - piece), piece);
                left -= piece;
            }
            if (b != 255)
                value ^= 1;
        }
        // Reached with a short sum when the input ends in the middle of a row.
        if (sum != bitsPerRow)
            return 0;
        writer.Flush();
    }
    return 1;
}

void TrnEncodeAlphaBlock(const uint8_t* source, uint32_t stride, uint32_t color, uint8_t block[16],
                         uint8_t* half) {
    // The 2 x 2 averages, rounded down, use the source's stride. They are written before the
    // source is scanned below, so half must not overlap the block.
    for (uint32_t qy = 0; qy < 2; ++qy)
        for (uint32_t qx = 0; qx < 2; ++qx) {
            const uint8_t* q = source + size_t(2 * qy) * stride + 2 * qx;
            half[qy * stride + qx] = uint8_t((q[0] + q[1] + q[stride] + q[stride + 1]) / 4);
        }
    uint32_t m = 255, mx = 0;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            uint32_t v = source[y * stride + x];
            m = v < m ? v : m;
            mx = v > mx ? v : mx;
        }
    uint32_t v = trnshadowcodec::s_reciprocal[mx - m];
    // The offset subtracts the minimum and adds one half for rounding. With values from 100 to
    // 200, v is 4587, and 140 gives (4587 * 40 + 32768) / 65536 = 3, stored as code 4.
    uint32_t w = 0x8000 - m * v;  // wraps like the fixed-point sum it offsets
    uint64_t codes = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t x = source[(i / 4) * stride + i % 4];
        uint32_t p = (v * x + w) / 65536;
        codes |= uint64_t(trnshadowcodec::s_alphaCode[p & 7]) << (3 * i);
    }
    // Values are inverted, so the smallest becomes the first and larger endpoint, which selects
    // DXT5's eight-level mode. If all are equal, every code is 0 and picks that endpoint.
    block[0] = uint8_t(255 - m);
    block[1] = uint8_t(255 - mx);
    for (int i = 0; i < 6; ++i)
        block[2 + i] = uint8_t(codes >> (8 * i));
    ByteStoreLe32(block + 8, color);
    // Zero colour indices make all sixteen texels use the first colour endpoint.
    ByteStoreLe32(block + 12, 0);
}
