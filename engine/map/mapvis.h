// The visibility grid: which ground blocks around the camera can be seen
// this frame, for the main view (type 0) and the water reflection (type 1).
//
// Blocks. A block is 2 x 2 tiles (192 units); a map chunk is 32 x 32 tiles,
// 16 x 16 blocks. Tile columns count from the map's x0 up, tile rows from
// its y1 down.
//
// Window. The grid covers 800 x 800 tiles (25 x 25 chunks, 400 x 400
// blocks) whose origin lies 12 chunks before the camera's chunk in each
// direction, so the camera's chunk is the thirteenth. Level L of the bits
// has 400 >> L cells a side, each covering 2^L x 2^L blocks, with each row
// padded to whole 32-bit words (13, 7, 4, 2 and 1 words); at level 4 a
// cell is a map chunk: row y at index y - camera chunk y + 12, chunk x at
// bit x - camera chunk x + 12.
//
// Work. The height grid (each block's highest point, raised by the height
// parameter, and its lowest ground) is rebuilt only when the window moves;
// a fan of rays from the camera block walks it in the manner of a horizon
// test only when the camera changes block, rises by more than 50 units or
// the water plane moves; every frame the traced bits are masked to the view
// frustum and halved into the coarser levels 16 bits at a time.
//
// One grid per process, for the current map; game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

inline constexpr unsigned MAP_CX = 400;  // blocks a side of the window
inline constexpr unsigned MAP_CY = 400;
inline constexpr unsigned MAP_CX_DWORDS = 13;
inline constexpr unsigned MAP_CHUNK_SIZE = 32;  // tiles a chunk side
inline constexpr unsigned MAP_VIS_TYPES = 2;
inline constexpr unsigned MAP_VIS_LEVELS = 5;
// Words of a level-4 array (one per chunk row of the window).
inline constexpr unsigned MAP_VIS_LEVEL_WORDS = 25;

// The level's words; *end (when given) is one past the last.
const uint32_t* MapVisGetLevelBits(unsigned visType, unsigned level, const uint32_t** end);
// 32-bit words a row of the level holds.
unsigned MapVisGetLevelRowWords(unsigned level);

// The per-frame step of the current map: waterZ is the water plane's z.
// rebuilt tells that the height grid was rebuilt or the rays retraced;
// reflectionVisible that some chunk shows in the reflection.
void MapVisUpdate(const CVector3& eye, float waterZ, bool* rebuilt, bool* reflectionVisible);

// The height the grid gives ground without a profile; a map's visibility
// data sets it, MapVisReset puts back the default.
inline constexpr float MAP_VIS_DEFAULT_HEIGHT_PARAM = 240.0f;
void MapVisSetHeightParam(float parameter);
float MapVisGetHeightParam();
// Before a map loads: the cached chunks are dropped and the next update
// rebuilds and retraces.
void MapVisReset();
// Every bit of every level of both types (the first update of a map).
void MapVisSetAll();
// Debug: the map's visibility profiles off or on again, with a reset.
void MapVisToggleVisData();
bool MapVisIsVisDataOn();

// ---------------------------------------------------------------- debug display

// The 256 x 256 picture of the first 512 x 512 tiles of the window and the
// outlines of the blocks within 16 of the camera block (the map's
// MAP_PREF_VIS_DEBUG).
inline constexpr unsigned MAP_VIS_DEBUG_CX = 256;
inline constexpr unsigned MAP_VIS_DEBUG_CY = 256;
inline constexpr uint16_t MAP_VIS_DEBUG_BACKGROUND = 0x5555;
inline constexpr uint16_t MAP_VIS_DEBUG_WATER = 13201;
inline constexpr uint32_t MAP_VIS_DEBUG_VISIBLE = 0xff00ff00;
inline constexpr uint32_t MAP_VIS_DEBUG_HIDDEN = 0xffff0000;
inline constexpr uint32_t MAP_VIS_DEBUG_CAMERA = 0xff0000ff;
void MapVisDebugUpdate();
void MapVisDebugRelease();
// The picture of the last MapVisDebugUpdate (RGB565, row-major) and its
// outlines: {block x, block y, colour}.
struct MapVisDebugOutline {
    int32_t x, y;
    uint32_t color;
};
const uint16_t* MapVisDebugGetImage();
const CArray<MapVisDebugOutline>& MapVisDebugGetOutlines();

// ---------------------------------------------------------------- for tests

struct MapVisCell {
    float top, bottom;
};
// The window's state after the last update.
struct MapVisState {
    int32_t column0, row0;        // window origin in tiles
    int32_t intersection[4];      // the window clipped to the map, in tiles
    int32_t bx, by;               // camera block
    float retraceHeight;
    float highestTop;
    float waterZ;
    unsigned rebuilds, traces;    // counts since start-up
};
const MapVisState& MapVisGetState();
const MapVisCell& MapVisGetCell(unsigned x, unsigned y);
// The traced bits of a type (400 rows of 13 words), before masking.
const uint32_t* MapVisGetTraced(unsigned visType);
// Halves a level of 400 >> (level - 1) rows into the next: the per-frame
// step, exposed for checks against an independent reduction.
void MapVisHalve(const uint32_t* source, unsigned level, uint32_t* target);
