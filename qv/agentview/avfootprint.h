// Footprints and the trail grid.
//
// A footprint is a small textured quad laid on the terrain, cut along the
// terrain's 96-unit cell lines and diagonals so that it follows the ground,
// and appended to the vertex buffer of the 3072-unit square it falls in.
// Footprints never fade: a square keeps at most AV_FOOTPRINT_AREA_VERTICES
// vertices and overwrites its oldest footprints, at most AV_FOOTPRINT_AREAS
// squares exist (the least recently seen goes first), and only the 3 x 3
// squares around the camera are drawn. Devices with vertex and pixel
// programs of the tangent-frame kind (and without their own terrain
// programs) take the shader path, whose vertices carry the ground's frame;
// the others the fixed path of position and texture only.
//
// The trail grid marks where the local player walked, one point per
// 1152-unit cell at most, for the world map window.
//
// AvInit and AvDestroyAll start and end the module with the map. Game
// thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrModel = HHandle;

inline constexpr unsigned AV_FOOTPRINT_AREAS = 256;
inline constexpr unsigned AV_FOOTPRINT_AREA_VERTICES = 512;
inline constexpr float AV_FOOTPRINT_AREA_SIZE = 3072.0f;
inline constexpr float AV_FOOTPRINT_CELL = 96.0f;
inline constexpr float AV_FOOTPRINT_TRAIL_CELL = 1152.0f;
// Trail grids past this many cells a side are refused.
inline constexpr unsigned AV_FOOTPRINT_TRAIL_MAX = 1024;
inline constexpr uint32_t AV_FOOTPRINT_CAPS_SHADER = 0x8000 | 0x800000;
inline constexpr uint32_t AV_FOOTPRINT_CAPS_OWN_PROGRAMS = 0x200;
inline constexpr uint32_t AV_FOOTPRINT_TEXTURE_FIXED = 87548;
inline constexpr uint32_t AV_FOOTPRINT_TEXTURE_SHADER = 191423;

void AvFootprintInit();
void AvFootprintShutdown();
// A footprint of the foot at foot, on the ground point (x, y, plane),
// facing (x, y), of the character's scale; kind 0..3 (odd: the mirrored
// foot; 0 and 1 one style, 2 and 3 the other).
void AvFootprintAdd(const CVector2& ground, uint32_t plane, const CVector3& foot, const CVector2& facing,
                    float scale, unsigned kind);
// Appends the models of the 3 x 3 squares around the camera, lent: they
// stay the module's. The listed squares become the most recently seen, and
// a square goes only as the least recently seen of AV_FOOTPRINT_AREAS or at
// the module's end, so none goes before the frame is drawn.
void AvFootprintCollectVisible(CArray<HGrModel>* list);
void AvFootprintMarkTrail(float x, float y);
// The cells (0 unmarked, else 0x8000 | fy << 6 | fx), row by row; none
// without a grid.
const uint16_t* AvFootprintGetTrailGrid(unsigned* width, unsigned* height);

// ---- tests
struct AvFootprintAreaInfo {
    unsigned vertexCount, vertexIndex, indexCount, footprints;
    float zMin, zMax;
};
bool AvFootprintGetArea(int column, int row, AvFootprintAreaInfo* info);
unsigned AvFootprintAreaCount();
bool AvFootprintIsShaderPath();
// The last footprint built: its vertices (x, y, z, u, v, and the tangent)
// and its triangles (indices into them).
struct AvFootprintVertex {
    float x, y, z;
    float n[3], t[3], b[3];
    float u, v;
};
const CArray<AvFootprintVertex>& AvFootprintLastVertices();
const CArray<uint16_t>& AvFootprintLastIndices();
// The builder alone: a footprint at p (z from the ground) into the scratch
// lists; false when nothing was built.
bool AvFootprintBuild(const CVector3& p, const CVector3& forward, const CVector3& normal, float scale,
                      unsigned kind, unsigned row);
