// The terrain's shadow bitmap run codec and its light block encoder.
//
// Shadow bitmaps are stored as run bytes, each row on its own: alternating
// runs of equal bits, the first of 0 bits. A byte b of 0 to 254 is a run of
// b bits after which the bit value flips; 255 is a run of 254 bits after
// which it does not (the run goes on in the next byte). A row that starts
// with a 1 bit begins with the byte 0. A run of r bits is k bytes 255 and
// then r - 254k (1 to 254), with k = 0 up to 254 bits, else
// (r - 255) / 254 + 1.
//
// Light maps keep 8-bit light values in the alpha of DXT5 blocks: alpha 0 is
// 255 - the block's smallest value, alpha 1 is 255 - its largest, and each
// value takes the code of its position between them in sevenths.
#pragma once

#include <cstdint>

// The bytes of one decoded chunk bitmap: 272 rows of 34 bytes.
inline constexpr unsigned SHADOW_BITMAP_ROWS = 272;
inline constexpr unsigned SHADOW_BITMAP_STRIDE = 34;
inline constexpr unsigned SHADOW_BITMAP_BYTES = SHADOW_BITMAP_ROWS * SHADOW_BITMAP_STRIDE;

// Encodes rows of bits (most significant bit first) into out; bytes past
// capacity are dropped and *outLength is what was written. Returns 1.
int TrnShadowEncodeRows(const uint8_t* bitmap, uint32_t bitsPerRow, uint32_t stride, uint32_t rows,
                        uint8_t* out, uint32_t capacity, uint32_t* outLength);
// Decodes length run bytes into rows; 0 when a row's runs do not add up to
// exactly its bits, the input included (it is never read past length).
int TrnShadowDecodeRows(uint32_t length, const uint8_t* input, uint8_t* bitmap, uint32_t bitsPerRow,
                        uint32_t stride, uint32_t rows);

// Encodes the 4 x 4 values at source (rows stride bytes apart) as one DXT5
// block with colour word `color`, and writes their 2 x 2 quarter averages
// to half (same stride).
void TrnEncodeAlphaBlock(const uint8_t* source, uint32_t stride, uint32_t color, uint8_t block[16],
                         uint8_t* half);
