// The Terrain chunk of a map file (chunk 2): bloat and import.
//
// Both forms start with u32 0x87821134 and u32 version 17, then records of
// a tag byte and, in the bloated form, a u32 body size.
//
// Bloated records in order: 0 header (26 bytes: u32 dims.x, u32 dims.y,
// f32 view distance, f32 sun elevation, u16 RGB565 shadow tint, f32
// intensity base, f32 intensity scale), 1 heights (f32, 32 x 32 blocks in
// block order), 2 tile ids (bytes, blocks), 4 tile types (byte n, n bytes),
// 5 surface codes (byte n, n bytes masked with 0x7F), 3 variant map
// (dims.x dims.y / 4 bytes of 32 x 32-cell tiles), 9 intensities (bytes,
// blocks), 7 shadow section, an optional 3 with 17 bytes of shine settings
// (byte unused, f32 normal scale, height, scale, strength), 255 the end.
//
// Stripped records: 0 a 9-byte header (u32 packed word: bits 0-5 view
// distance in chunks, bits 6-7 the value 2, bits 8-15 the spacing 96, bits
// 16-23 dims.y / 32 - 1, bits 24-31 dims.x / 32 - 1; byte sun elevation b
// for b pi / 508; u16 tint; bytes intensity base and scale, each
// byte 2 / 255), 1 the height code (trnheightcodec.h), 2 tile ids, 4 and 5
// bit-packed lists (8 bits count n, 0 alone for none; 3 bits width w; n
// values of w bits; padding), 3 the variant map, optional 7 the shadow
// section, optional 3 the shine, 255. The intensities are computed by the
// bloat from the heights.
//
// Outside data. Every record is checked against its size and the data's
// end before it is read; a map rectangle that does not match the dims, a
// value or height that is not finite, dims beyond 0x1000000 samples, a tile
// id without a tile type, a short record or a list of width 0 fail the step
// (logged), never an assertion. The shine texture of the dependency list is
// opened only as an archive path.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"

struct CTerrain;
struct MsProgress;

inline constexpr uint32_t TRN_CHUNK_MAGIC = 0x87821134;
inline constexpr uint32_t TRN_CHUNK_VERSION = 17;
inline constexpr uint32_t TRN_MAX_SAMPLES = 0x1000000;
inline constexpr uint32_t TRN_CREATE_SHINY_DEP = 0x8;

// A terrain from a bloated chunk, or null (the partial terrain destroyed).
// paths: zero-ended wide strings, the list ended by an empty one.
CTerrain* TrnImport(const CRect& mapRect, uint32_t createFlags, uint32_t dataLength, const uint8_t* data,
                    const char16_t* paths, MsProgress* progress);
// TrnImport that logs a failure.
CTerrain* TrnBloat(const CRect& mapRect, uint32_t createFlags, uint32_t bloatDataLength, const uint8_t* bloatData,
                   const char16_t* deps, MsProgress* progress);
// Appends the bloated form of a stripped chunk to buffer; 0 when a step
// failed (what was appended so far stays).
int TrnBloatData(const CRect& mapRect, uint32_t stripDataLength, const uint8_t* stripData, MsProgress* progress,
                 CArray<uint8_t>* buffer);
