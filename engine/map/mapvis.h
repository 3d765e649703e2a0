// The map's visibility bits: which blocks around the camera are visible
// this frame, per visibility type (0 the main view, 1 the reflection) and
// level, over a window of 25 x 25 map chunks whose thirteenth is the
// camera's. Level L has 400 >> L rows of 400 >> L bits (a bit covers 2^L
// blocks of 2 x 2 tiles), each row padded to whole 32-bit words. Level 4
// has one 32-bit word per chunk row around the camera's chunk: row y at
// index y - camera chunk y + 12, chunk x at bit x - camera chunk x + 12.
//
// Until the map's visibility grid is built, every block counts as visible.
#pragma once

#include <cstdint>

inline constexpr unsigned MAP_VIS_LEVEL_WORDS = 25;  // level 4
inline constexpr unsigned MAP_VIS_LEVEL0_WORDS = 5200;
// The words of a level: 5200, 1400, 400, 100, 25.
constexpr unsigned MapVisLevelWords(unsigned level) {
    return (400u >> level) * (((400u >> level) + 31) / 32);
}

// The level's words; *end (when given) is one past the last.
const uint32_t* MapVisGetLevelBits(unsigned visType, unsigned level, const uint32_t** end);

// The height the grid gives ground without a profile; a map's visibility
// data sets it, MapVisReset puts back the default.
inline constexpr float MAP_VIS_DEFAULT_HEIGHT_PARAM = 240.0f;
void MapVisSetHeightParam(float parameter);
float MapVisGetHeightParam();
// Before a map loads: the grid starts afresh.
void MapVisReset();
