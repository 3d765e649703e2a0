/*
 * Decodes compressed terrain heights into floats in block order. TrnHeightDecode opens one bit
 * reader over the input and calls DecodeBlock for each 32 x 32 block; that reads the block's
 * header and Huffman table, decodes the coefficients and inverts the transform. One decoder is
 * reused for all blocks, and for each it must go through TrnHuffInit, TrnHuffReadTable and
 * TrnHuffBuild, in that order, before TrnHuffDecode.
 */
#include "engine/map/terrain/trnheightcodec.h"

#include <cstring>

#include "base/rtl/math.h"

void TrnHuffInit(TrnHuffDecoder* dec, unsigned symbolCount, unsigned maxLength) {
    // The per-length arrays hold TRN_HUFF_MAX_LENGTH + 1 entries, indexed by the length itself.
    ASSERT(maxLength <= TRN_HUFF_MAX_LENGTH);
    dec->symbolCount = symbolCount;
    dec->maxLength = maxLength;
    std::memset(dec->counts, 0, sizeof dec->counts);
    dec->symbols.Clear();
}

int TrnHuffReadTable(TrnHuffDecoder* dec, TrnBitReader* reader, unsigned countWidth) {
    unsigned w = reader->Read(countWidth);
    if (w + 1 >= 32)
        return 0;
    uint64_t total = 0, space = 0;
    for (unsigned l = 1; l <= dec->maxLength; ++l) {
        dec->counts[l] = reader->Read(w + 1);
        total += dec->counts[l];
        // A code of length l takes 2^(maxLength - l) of the 2^maxLength slots. With maxLength 18,
        // two codes of length 1 take 131072 each and fill the space, so one more code of any
        // length is refused.
        space += uint64_t(dec->counts[l]) << (dec->maxLength - l);
    }
    if (reader->Exhausted())
        return 0;
    // More codes than symbols, or more than the lengths can tell apart.
    if (total > dec->symbolCount || space > (uint64_t(1) << dec->maxLength))
        return 0;
    unsigned symbolBits = MathHighBitPos(dec->symbolCount - 1) + 1;
    dec->symbols.SetCount(unsigned(total));
    for (unsigned i = 0; i < total; ++i)
        dec->symbols[i] = uint16_t(reader->Read(symbolBits));
    return 1;
}

// Assigns codes in increasing order, shortest first. Counts of 1, 1 and 2 for lengths 1 to 3 give
// the codes 0, then 10, then 110 and 111. Codes of up to 8 bits also fill every fast entry that
// begins with them: 10 has span 64 and fills entries 128 to 191. A fastLength of 0 means that no
// short code matches.
void TrnHuffBuild(TrnHuffDecoder* dec) {
    std::memset(dec->fastLength, 0, sizeof dec->fastLength);
    std::memset(dec->fastSymbol, 0, sizeof dec->fastSymbol);
    int32_t code = 0, index = 0;
    for (unsigned l = 1; l <= dec->maxLength; ++l) {
        int32_t count = int32_t(dec->counts[l]);
        dec->firstIndex[l] = index;
        dec->firstCode[l] = code;
        dec->lastCode[l] = count ? code + count - 1 : -1;
        if (l <= 8)
            for (int32_t k = 0; k < count; ++k) {
                unsigned span = 1u << (8 - l);
                unsigned start = unsigned(code + k) * span;
                for (unsigned e = start; e < start + span; ++e) {
                    dec->fastSymbol[e] = dec->symbols[unsigned(index + k)];
                    dec->fastLength[e] = uint8_t(l);
                }
            }
        code = (code + count) * 2;
        index += count;
    }
}

unsigned TrnHuffDecode(const TrnHuffDecoder* dec, TrnBitReader* reader) {
    unsigned p = reader->Peek(8);
    if (dec->fastLength[p]) {
        reader->Skip(dec->fastLength[p]);
        return dec->fastSymbol[p];
    }
    // No code of up to 8 bits matched, so these bits start a longer code, which grows bit by bit
    // until it falls in the range of its length.
    reader->Skip(8);
    int32_t v = int32_t(p);
    for (unsigned l = 9; l <= dec->maxLength; ++l) {
        v = 2 * v + int32_t(reader->Read(1));
        if (dec->lastCode[l] != -1 && v <= dec->lastCode[l] && v >= dec->firstCode[l])
            return dec->symbols[unsigned(dec->firstIndex[l] + v - dec->firstCode[l])];
    }
    // Counts may leave code space unused; bits that match no code give symbol 0.
    return 0;
}

void TrnHuffFree(TrnHuffDecoder* dec) {
    dec->symbols.Free();
}

TrnDims TrnHeightCodecInit(const TrnDims& dims) {
    ASSERT_TEXT(dims.x % TRN_BLOCK_SIZE == 0, "dims.x % CHUNK_SIZE == 0");
    ASSERT_TEXT(dims.y % TRN_BLOCK_SIZE == 0, "dims.y % CHUNK_SIZE == 0");
    return {dims.x / TRN_BLOCK_SIZE, dims.y / TRN_BLOCK_SIZE};
}

namespace trnheightcodec {

int32_t SignExtend16(uint32_t v) {
    return int32_t(int16_t(uint16_t(v)));
}

// The inputs are copied first because the outputs overwrite them. For example (10, 1, 2, 3)
// becomes (7, 11, 8, 14).
void Inverse(int32_t& a, int32_t& b, int32_t& c, int32_t& d) {
    // Unsigned arithmetic: hostile coefficients wrap instead of overflowing.
    uint32_t A = uint32_t(a), B = uint32_t(b), C = uint32_t(c), D = uint32_t(d);
    a = int32_t(A - B - C);
    b = int32_t(A - B + C);
    c = int32_t(A + B - D);
    d = int32_t(A + B + D);
}

bool DecodeBlock(TrnBitReader* reader, TrnHuffDecoder* dec, float* block) {
    int32_t dcBase = SignExtend16(reader->Read(16));
    unsigned dcWidth = reader->Read(4) + 1;
    int32_t escBase = SignExtend16(reader->Read(16));
    unsigned escWidth = reader->Read(4) + 1;
    reader->Align();
    TrnHuffInit(dec, TRN_HEIGHT_SYMBOLS, TRN_HUFF_MAX_LENGTH);
    if (!TrnHuffReadTable(dec, reader, 8))
        return false;
    TrnHuffBuild(dec);
    for (unsigned sub = 0; sub < 64; ++sub) {
        if (reader->Exhausted())
            return false;
        int32_t x[16];
        x[0] = int32_t(reader->Read(dcWidth)) + dcBase;
        for (unsigned i = 1; i < 16; ++i) {
            if (reader->Exhausted())
                return false;
            unsigned s = TrnHuffDecode(dec, reader);
            // Symbol 512 is coefficient 0, and the direct range is -512 to 510; other values need
            // the escape.
            x[i] = s == TRN_HEIGHT_ESCAPE ? int32_t(reader->Read(escWidth)) + escBase : int32_t(s) - 512;
        }
        // Catches a stream that ended inside this sub-block's last value, which the check at the
        // top of the loop above comes too early to see.
        if (reader->Overrun())
            return false;
        for (unsigned col = 0; col < 4; ++col)
            Inverse(x[col], x[4 + col], x[8 + col], x[12 + col]);
        for (unsigned row = 0; row < 4; ++row)
            Inverse(x[4 * row], x[4 * row + 1], x[4 * row + 2], x[4 * row + 3]);
        // Sub-block 10 is in row 1, column 2 of the 8 x 8 layout, so it starts at 1 * 4 * 32 + 2 *
        // 4 = 136.
        float* out = block + (sub / 8) * 4 * TRN_BLOCK_SIZE + (sub % 8) * 4;
        for (unsigned row = 0; row < 4; ++row)
            for (unsigned col = 0; col < 4; ++col)
                out[row * TRN_BLOCK_SIZE + col] = float(x[4 * row + col]);
    }
    reader->Align();
    return true;
}

}  // namespace trnheightcodec

// Grows out by the full size up front, then fills it block by block. On failure *cursor stays
// where it was, but out keeps its new size and the blocks decoded so far, so the caller must
// discard them.
int TrnHeightDecode(const TrnDims& dims, const uint8_t** cursor, const uint8_t* end, CArray<uint8_t>* out) {
    TrnDims blocks = TrnHeightCodecInit(dims);
    size_t bytes = size_t(dims.x) * dims.y * sizeof(float);
    ASSERT(size_t(out->Count()) + bytes < 0x7FFFFFFF);
    uint32_t start = out->Count();
    out->SetCount(start + uint32_t(bytes));
    TrnBitReader reader;
    reader.Open(*cursor, uint32_t(end - *cursor));
    TrnHuffDecoder dec;
    float block[TRN_BLOCK_ELEMENTS];
    int ok = 1;
    for (uint32_t b = 0; b < blocks.x * blocks.y; ++b) {
        if (!trnheightcodec::DecodeBlock(&reader, &dec, block)) {
            ok = 0;
            break;
        }
        // Copying from a local block keeps a half-decoded block out of the result and needs no
        // float alignment in the byte array.
        std::memcpy(out->Ptr() + start + size_t(b) * sizeof block, block, sizeof block);
    }
    TrnHuffFree(&dec);
    if (!ok)
        return 0;
    reader.Align();
    *cursor += reader.ConsumedBytes();
    return 1;
}
