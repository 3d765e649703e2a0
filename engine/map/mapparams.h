// Map Parameters: the rectangle, the parameter level and flags and the guid
// of a map (its chunk 12), read first so every later chunk knows the map's
// extent.
#pragma once

#include <cstdint>

#include "engine/map/map.h"

struct MapDims;

inline constexpr uint32_t MAP_PARAMS_SIGNATURE = 0x5943eeef;
inline constexpr uint32_t MAP_PARAMS_VERSION = 2;
inline constexpr float CHUNK_DIMS = 3072.0f;
// The widest side a map may have: 63 chunks, so every partition over the
// map (the agent views' of 8 tiles too) stays under 256 cells a side.
inline constexpr float MAP_PARAMS_MAX_EXTENT = 63.0f * 3072.0f;
// Set whenever the parameter level (the flags' top byte) is 3 or more.
inline constexpr uint32_t MAP_PARAMS_FLAG_LEVEL3 = 0x20;

struct MapParams {
    MapRect rect;
    uint32_t flags;  // top byte: the parameter level
    uint32_t guid[4];
};

inline unsigned MapParamsGetLevel(const MapParams& params) {
    return params.flags >> 24;
}

// A map of whole chunks centred on the origin, level 3.
void MapParamsCreate(MapParams* params, const MapDims& dims);
// Reads the chunk payload; the guid is unscrambled with a key made from
// name (the file's path, or the fixed bloat name).
bool MapParamsLoad(MapParams* params, const char16_t* name, unsigned bytes, const void* data);
