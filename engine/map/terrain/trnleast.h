// The least terrain: flat ground until the height-field terrain is built.
//
// A least terrain covers the map with level ground at z = -100 (z points
// down), the height a new terrain has before its chunk is imported. Its
// rectangle is the map's, grown rightward and downward to whole chunks of
// 32 samples, as the real terrain sizes itself. Every tile is material 0,
// whose one-entry flag table and surface code let decoration and footsteps
// work; nothing is lit and nothing is drawn. It cannot import or bloat a
// Terrain chunk: those fail, so a map that has one fails to load until the
// real terrain replaces this file. Tests may give it a height function,
// which its height iterator and queries then follow.
//
// The preferences, the view scale, the budgets and the light constants are
// kept, with the asserts of the real entry points, so their callers can be
// built and tested against them now.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"

template <class T>
class CArray;
struct MsProgress;

inline constexpr uint32_t TERRAIN_TYPE_CLIENT = 0;
inline constexpr float XY_DIST = 96.0f;  // world units between samples
inline constexpr unsigned CHUNK_SIZE = 32;  // cells per chunk side
inline constexpr float TRN_LEAST_ALTITUDE = -100.0f;
inline constexpr unsigned MAP_TERRAIN_BUDGETS = 3;
inline constexpr unsigned MAP_PREF_REFLECTIONS_TERM = 4;
inline constexpr unsigned MAP_PREF_TEX_QUALITY_TERM = 5;

using TrnHeightFunc = float (*)(float x, float y);

struct TrnDims {
    uint32_t x;
    uint32_t y;
};

struct TrnSampleRect {
    uint32_t x0, y0, x1, y1;  // x1, y1 exclusive
};

struct TrnCircle {
    float x, y, radius;
};

struct CTerrain {
    uint32_t type;
    TrnDims dims;        // samples per side, multiples of 32
    TrnDims chunkDims;
    uint32_t createFlags;
    MapRect mapRect;     // the samples' world rectangle
    TrnHeightFunc height;  // null: flat at TRN_LEAST_ALTITUDE
    uint32_t budgetLevel;
    bool paused;
    uint32_t displayMode;
    HGrTexture overlay;
    uint32_t debug;
};

CTerrain* TrnCreate(const MapRect& mapRect, uint32_t createFlags);
CTerrain* TrnBloat(const MapRect& mapRect, uint32_t createFlags, unsigned bytes, const void* data,
                   const char16_t* deps, MsProgress* progress);
bool TrnBloatData(const MapRect& mapRect, unsigned bytes, const void* data, MsProgress* progress,
                  CArray<uint8_t>* buffer);
void TrnDestroy(CTerrain* terrain);
void TrnUpdate(CTerrain* terrain, const CVector3& eye, const CVector3& target, int run);
void TrnRender(CTerrain* terrain, unsigned pass, CArray<HGrModel>* models);
void TrnEnableUpdates(CTerrain* terrain, int enable);
void TrnRunBudget(CTerrain* terrain, unsigned budget);
void TrnSetViewScale(float factor);
float TrnGetViewScale();
void TrnSetLodScale(CTerrain* terrain, float scale);
float TrnGetLodScale();
void TrnSetDetailFactor(unsigned factor);
void TrnApplyTexPrefs(CTerrain* terrain);
unsigned TrnGetPref(unsigned pref);
void TrnSetPref(unsigned pref, unsigned value);
// Back to the preferences and scales of a fresh start.
void TrnTestResetPrefs();
void TrnSetLightConstants(const void* unused, const uint8_t diffuse[3], float diffuseScale,
                          const uint8_t ambient[3], float ambientScale, const CVector3& direction);
void TrnSetDisplayMode(CTerrain* terrain, uint32_t mode);
void TrnSetOverlayTexture(CTerrain* terrain, HGrTexture texture);
void TrnToggleDebugOverlay(CTerrain* terrain);
const void* TrnGetTextureData(CTerrain* terrain, unsigned* bytes);
// Writes the terrain texture chunks of a downloaded tile into a container.
void TrnWriteTextureChunks(HHandle riff, const void* image);
// Tests only: heights by a function of the world point.
void TrnTestSetHeightFunc(CTerrain* terrain, TrnHeightFunc height);

// Queries.
int TrnQueryAltitude(CTerrain* terrain, const TrnCircle& circle, float* altitude, CVector3* normal);
void TrnQueryNormal(CTerrain* terrain, const TrnCircle& circle, CVector3* normal);
void TrnNormalAtPoint(CTerrain* terrain, const CVector2& point, CVector3* normal);
int TrnIntersectSegment(CTerrain* terrain, const CVector3& origin, const CVector3& direction,
                        float* length);
int TrnIntersectSegmentPoints(CTerrain* terrain, const CVector3& start, const CVector3& end,
                              float minFraction, float* fraction);
int TrnTestSegment(CTerrain* terrain, const CVector3& start, const CVector3& end, float* fraction);
int TrnQueryLine(CTerrain* terrain, const CVector2& start, const CVector2& end,
                 CArray<CVector3>* lineVertices);
// The ground under a circle or a convex quad as a position-only geoset,
// rebuilt only when its vertices' checksum changes.
void TrnBuildOverlayCircle(CTerrain* terrain, const TrnCircle& circle, HGrGeoset* geoset,
                           uint32_t* hash, int* changed);
void TrnBuildOverlayQuad(CTerrain* terrain, const CVector2 quad[4], HGrGeoset* geoset, uint32_t* hash,
                         int* changed);
int TrnWorldToSample(CTerrain* terrain, const CVector2& point, TrnDims* sample);
uint32_t TrnGetTileSurface(CTerrain* terrain, const TrnDims& sample);
const uint32_t* TrnGetSurfaceCodes(CTerrain* terrain, unsigned* count);
// The flag word of each terrain material.
const uint32_t* TrnGetTileFlagTable(CTerrain* terrain, unsigned* count);
void TrnGetSampleRect(CTerrain* terrain, TrnSampleRect* rect);
uint8_t TrnGetVertexLight(CTerrain* terrain, const TrnDims& vertex);
int TrnIsPointInShadow(CTerrain* terrain, const CVector2& point);
void TrnGetElementSize(CVector2* size, unsigned element);

// Cursors over the height samples (counted from the map's left and upper
// edges) and over the material byte of each tile, row by row.
struct TrnGridIter {
    const CTerrain* terrain;
    TrnSampleRect rect;
    uint32_t x, y;
};
void TrnHeightIterBegin(TrnGridIter* iter, CTerrain* terrain, const TrnSampleRect& rect);
bool TrnHeightIterNext(TrnGridIter* iter, float* height);
void TrnTileIterBegin(TrnGridIter* iter, CTerrain* terrain, const TrnSampleRect& rect);
bool TrnTileIterNext(TrnGridIter* iter, uint8_t* material);
