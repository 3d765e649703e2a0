// Shores: the bands of surf drawn where the water meets the land. The map
// holds them as chains of points in the map plane (open lines or closed
// loops), each with a texture, a band height, an opacity and a wave
// frequency; near the camera each chain becomes a textured band beside
// its points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/map/map.h"

using HGrModel = HHandle;

// One chain of the Shore chunk.
struct ShoreChain {
    float frequency;   // waves a second, 0 for none
    float rect[4];     // the points' bounds: min x, min y, max x, max y
    float height;      // the band height
    uint32_t loop;     // the last point joins the first
    float opacity;     // 0 .. 1
    uint32_t textureWidth = 0, textureHeight = 0;  // 0 until first asked
    std::u16string texture;
    std::vector<CVector2> points;
};

// Reads a Shore chunk's payload (signature, version 3, the chains and the
// end record) with its double-terminated name list. False for a broken
// chunk: wrong signature or version, a record past the end, an opacity,
// height, frequency or point that is not a finite number in range, a name
// index outside the list or a missing end. A chain of fewer than two
// points cannot make a band: it is left out, logged.
bool ShoreReadChunk(unsigned bytes, const void* data, const char16_t* names, std::vector<ShoreChain>* chains);

// The band's left-of-travel direction at point k: the segments from k - w
// to k + w - 1 (w 1 for loops of fewer than 8 points, else 2), each's
// perpendicular summed, normalised (zero stays zero).
CVector2 ShorePointNormal(const CVector2* points, unsigned count, bool loop, unsigned k);

// A band's vertex: position, colour (ARGB), texture coordinates.
struct ShoreVertex {
    float x, y, z;
    uint32_t color;
    float u, v;
};
// The band of a chain in one cell (rect: x0, y0, x1, y1): two vertices a
// point (the outer at the band's width beside it, clear; the inner on it),
// two triangles a segment that starts in the cell, every triangle facing
// up. Nothing when no segment starts there. A band that would pass the
// 16-bit index range is cut there, logged.
void ShoreBuildStrip(const float rect[4], const CVector2* points, unsigned count, float height, bool loop,
                     unsigned textureWidth, unsigned textureHeight, float opacity,
                     std::vector<ShoreVertex>* vertices, std::vector<uint16_t>* indices);

// A cell of the shore grid: the bands of the chains touching it, one
// submodel each, in a model drawn twice (the copy half a wave later).
struct ShoreCell {
    unsigned count = 0;          // submodels
    std::vector<float> periods;  // per submodel: 1 / frequency, 0 for none
    HGrModel modelA = nullptr, modelB = nullptr;
};

inline constexpr float SHORE_CELL_SIZE = 3072.0f;  // 32 tiles
inline constexpr unsigned SHORE_GRID_DIM = 11;     // stored cells a side
inline constexpr int SHORE_WINDOW_RADIUS = 5;      // cells either side of the eye's
inline constexpr uint32_t SHORE_MATERIAL_UNTESTED = 0x1, SHORE_MATERIAL_PASSES = 0x2;

// The cells built around the camera: the window (cx1, cy1 exclusive; all
// 0 when empty) within the map's cell range, cell (cx, cy) stored at
// (cx - origin x, cy - origin y).
struct ShoreGrid {
    CVector3 lastEye;  // clamped into the map; starts outside it
    std::vector<ShoreChain*> scratch;
    uint32_t window[4] = {0, 0, 0, 0};
    uint32_t range[4] = {0, 0, 0, 0};
    ShoreCell cells[SHORE_GRID_DIM * SHORE_GRID_DIM];
    uint32_t origin[2] = {0, 0};
    double time = 0;
    uint8_t color[3] = {255, 255, 255};  // blue, green, red of the lit surf
    MapRect rect;
    uint32_t materialFlags = SHORE_MATERIAL_UNTESTED;
    CArray<HHandle> frameModels{64};

    ShoreCell& At(uint32_t cx, uint32_t cy);
};

// The map's shores: its chains over the map rectangle and the grid of
// bands built around the camera.
struct CShore {
    MapRect rect;
    std::vector<ShoreChain> chains;
    ShoreGrid grid;
};
CShore* ShoreCreate(const MapRect& rect);
// The chunk's chains into a created shore; false for a broken chunk, which
// leaves it without chains.
bool ShoreImport(CShore* shore, unsigned bytes, const void* data, const char16_t* names);
// Closes every built cell's models with the shore; null is ignored.
void ShoreDestroy(CShore* shore);
// The chain's texture size, read from the image's header once; 128 x 128
// (logged) when it cannot be read.
void ShoreChainGetTextureSize(ShoreChain* chain, unsigned* width, unsigned* height);

// A copy's wave at phase c (0 .. 1): the submodel's alpha byte and its
// texture's v offset. Rising (c < 0.5) the surf fades in from half and
// climbs the shore; falling it fades out as it slides back.
struct ShoreWave {
    uint32_t alpha;
    float vOffset;
};
ShoreWave ShoreWaveAt(float phase);
// The phases of the two copies of a band of wave period d (1 / frequency,
// 0 for none) at a time: A and, half a wave later, B; 0.5 for both
// without a period.
void ShorePhases(double time, float period, float* phaseA, float* phaseB);
// The lit surf's colour bytes (blue, green, red): per byte
// min(floor(255 (Lz D + E)), 255), D and E the sun's and the secondary
// colour at their intensities over 255.
void ShoreLightColor(float lightZ, const uint8_t sunBgr[3], float sunIntensity, const uint8_t secondaryBgr[3],
                     float secondaryIntensity, uint8_t out[3]);

// Moves the window of built cells to the eye (the first call always
// builds), then rolls every built cell's waves on by seconds, lowered to
// the water level when it lies above the ground plane (z below 0).
void ShoreUpdate(CShore* shore, float seconds, float waterLevel, const CVector3& eye);
// The surf's colour from the sun (its direction's z) and the secondary
// light.
void ShoreSetLight(CShore* shore, const float lightDirection[3], const uint8_t sunBgr[3], float sunIntensity,
                   const uint8_t secondaryBgr[3], float secondaryIntensity);
// Appends both copies of every built cell the visibility grid sees from
// the last eye, the top row first.
void ShoreRender(CShore* shore, CArray<HHandle>* models);
