// The height codec of the stripped Terrain chunk, and its canonical Huffman
// decoder.
//
// Heights come in 32 x 32 blocks, each cut into 8 x 8 sub-blocks of 4 x 4
// samples. A block's code is: DC base (16 bits, signed), DC width - 1 (4),
// escape base (16, signed), escape width - 1 (4), padding to a byte, a
// Huffman table, then per sub-block row by row its DC value (DC width bits
// plus the base) and 15 Huffman symbols: 1023 escapes a value of escape
// width bits (plus the escape base), any other symbol s is the coefficient
// s - 512; then padding to a byte. The sixteen integers X (row by row) are
// inverted with T(a, b, c, d) = (a - b - c, a - b + c, a + b - d,
// a + b + d), on the columns and then on the rows, in 32-bit integers: the
// heights are whole numbers.
//
// Huffman table: 8 bits W, the counts of codes of lengths 1 to 18 in W + 1
// bits each, then every code's symbol in 10 bits, shortest codes first.
// Codes are canonical in that order.
//
// Outside data. A table that does not fit the code space (W + 1 of 32 or
// more, more than 1024 codes, or counts that oversubscribe the lengths)
// fails its block, and so does a stream that ends before a table, a value
// or inside the last code: a cut map file never decodes as heights.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "engine/map/terrain/trnbits.h"
#include "engine/map/terrain/trngrid.h"

inline constexpr unsigned TRN_HUFF_MAX_LENGTH = 18;
inline constexpr unsigned TRN_HEIGHT_SYMBOLS = 1024;
inline constexpr unsigned TRN_HEIGHT_ESCAPE = 1023;

struct TrnHuffDecoder {
    unsigned symbolCount = 0;
    unsigned maxLength = 0;
    uint32_t counts[TRN_HUFF_MAX_LENGTH + 1] = {};
    CArray<uint16_t> symbols;
    uint16_t fastSymbol[256] = {};
    uint8_t fastLength[256] = {};
    int32_t firstIndex[TRN_HUFF_MAX_LENGTH + 1] = {};
    int32_t firstCode[TRN_HUFF_MAX_LENGTH + 1] = {};
    int32_t lastCode[TRN_HUFF_MAX_LENGTH + 1] = {};
};

void TrnHuffInit(TrnHuffDecoder* dec, unsigned symbolCount, unsigned maxLength);
int TrnHuffReadTable(TrnHuffDecoder* dec, TrnBitReader* reader, unsigned countWidth);
void TrnHuffBuild(TrnHuffDecoder* dec);
unsigned TrnHuffDecode(const TrnHuffDecoder* dec, TrnBitReader* reader);
void TrnHuffFree(TrnHuffDecoder* dec);

// Block counts of a height grid of dims samples (multiples of 32).
TrnDims TrnHeightCodecInit(const TrnDims& dims);
// Decodes dims.x x dims.y heights from *cursor, appending them as floats in
// block order to out; advances *cursor. 0 on a damaged or short code.
int TrnHeightDecode(const TrnDims& dims, const uint8_t** cursor, const uint8_t* end, CArray<uint8_t>* out);
