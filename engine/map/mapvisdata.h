// The map's ground profiles for the visibility grid (its chunk 20): per map
// chunk, the heights of its 16 x 16 cells as a run-length stream, and the
// grid's height parameter.
//
// Payload: "VISD", u32 0, f32 height parameter, u32 byte count n, then n
// bytes: a row-major table of columns x rows i32 offsets into those bytes
// (-1: the chunk has no profile), and at each offset f32 base, f32 scale
// and the chunk's stream. Stream: byte d is the next cell's height base +
// d x scale (0: no height); a byte equal to the one before it is followed
// by a repeat count of further cells with that value, and the comparison
// starts afresh after it.
//
// Outside input: a payload that does not hold what it declares loads as no
// profiles at all (the map still loads); a stream that runs past its cells
// or ends early stops that chunk's profile with one logged line.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "engine/map/map.h"

inline constexpr uint32_t MAP_VISDATA_SIGNATURE = 0x44534956;  // "VISD"
inline constexpr unsigned MAP_VISDATA_CELLS = 256;

struct CMapVisData {
    uint32_t columns;  // map chunks across, rounded up
    uint32_t rows;
    CArray<uint8_t> heights;
    // A broken profile is reported once: the grid decodes every chunk again
    // on each rebuild.
    mutable bool reported = false;
};

// Null for a payload without profiles (which is no error).
CMapVisData* MapVisDataLoad(const MapRect& rect, unsigned bytes, const void* data);
void MapVisDataDestroy(CMapVisData* visData);
// Lowers heights[i * stride] (the first float of each 8-byte entry) to the
// chunk's decoded height wherever that is smaller; nothing for a chunk
// outside the grid or without a profile.
void MapVisDataGetHeights(const CMapVisData* visData, unsigned x, unsigned y, float heights[2 * MAP_VISDATA_CELLS]);
