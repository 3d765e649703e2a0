// Sight: whether one agent can see or hit another.
//
// The map's sight data is the convex solids (plane sets) of every prop and
// decoration model that blocks sight, one world-to-model transform per
// placement, and a 2-D kd-tree over the map that lists, per node, the
// placements to test for a segment crossing it. The Sight chunk holds it
// ready to use in its bloated stage; the client builds it while it expands
// the map (sightbuild.cpp) from the props, the decoration placements and
// the plane sets of each model's auxiliary stream.
//
// The bloated chunk: u32 signature 0x53474854, u32 version 2, then records
// {u8 tag, u32 size}: 0 the node block, 1 the placements (56 bytes each), 2
// the model block, 255 the end (size 0).
//   node: u32 child 0 offset, u32 child 1 offset (0 none), f32 split, u32
//     count, count u32 placement indices; the root at offset 0 splits x,
//     its children y, and so on; child 0 lies below the split.
//   placement: u32 model offset, three rows of f32 x 4 (world to model),
//     u32 key (0xFFFFFFFF none).
//   model: u32 solid count s, s u32 solid offsets; solid: u32 flags (0x1
//     only at state 1, 0x2 only at state 2, 0x4 and 0x8 query classes),
//     u32 plane count n, n planes {nx, ny, nz, d}, inside where
//     n . p + d <= 0.
//
// Outside data: the import checks everything the walk trusts (children
// forward inside the node block and each node reached once, the tree at
// most 64 deep, placement indices, model and solid offsets and counts);
// a breach fails the chunk.
//
// A capsule (a segment with a radius) near a split walks both children as
// a capsule: a solid within the radius of the segment is found wherever
// the tree's splits fall.
//
// Game thread only.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/map/map.h"

struct CProps;
struct CZones;
struct MsProgress;

inline constexpr uint32_t SIGHT_SIGNATURE = 0x53474854;
inline constexpr uint32_t SIGHT_VERSION = 2;
inline constexpr unsigned SIGHT_PLACEMENT_BYTES = 56;
inline constexpr unsigned SIGHT_MAX_DEPTH = 64;
inline constexpr unsigned SIGHT_LEAF_PLACEMENTS = 5;
inline constexpr unsigned SIGHT_MAX_SOLID_PLANES = 64;
inline constexpr uint32_t SIGHT_NO_KEY = 0xFFFFFFFFu;

enum : uint32_t {
    SIGHT_SOLID_STATE_1 = 0x1,
    SIGHT_SOLID_STATE_2 = 0x2,
    SIGHT_SOLID_CLASSES = 0xC,
};

struct StPlacement {
    uint32_t model;  // byte offset in the model block
    float rows[3][4];
    uint32_t key;
};

struct CSight {
    uint32_t guid[4] = {};
    MapRect rect{};
    CArray<uint8_t> nodes;
    CArray<StPlacement> placements;
    CArray<uint8_t> models;
    std::unordered_map<uint32_t, uint32_t> keys;  // key -> placement
    CArray<uint32_t> stamps;
    CArray<uint32_t> states;
    uint32_t query = 0;
};

CSight* SightCreate(const uint32_t guid[4], const MapRect& rect);
// Fills an empty sight object from the bloated stage; false on a format
// error or a breach (the caller destroys the object).
bool SightImport(CSight* sight, unsigned bytes, const void* data);
void SightDestroy(CSight* sight);
void SightSetKeyState(CSight* sight, uint32_t key, uint32_t state);
// True when something blocks the segment (a capsule with a radius);
// *fraction the nearest hit's share of it, 1.0 when nothing. Without sight
// data false at once, *fraction untouched. Flags 0 ask for class 8.
bool SightTestLine(CSight* sight, const CVector3& start, const CVector3& end, unsigned flags, float* fraction,
                   float radius);

// The solid tests in model space: the hit fraction of s .. e.
bool SightSolidLineTest(const float* planes, unsigned count, const CVector3& s, const CVector3& e, float* fraction);
bool SightSolidCapsuleTest(const float* planes, unsigned count, const CVector3& s, const CVector3& e, float radius,
                           float* fraction);

// The expansion: the bloated chunk built from the props and the zones'
// placements, appended to dst.
bool SightBloat(const MapRect& rect, CProps* props, CZones* zones, unsigned bytes, const void* data,
                MsProgress* progress, CArray<uint8_t>* dst);
// The three blocks of the sight data.
void SightBuild(CProps* props, CZones* zones, const MapRect& rect, CArray<uint8_t>* nodes,
                CArray<uint8_t>* placements, CArray<uint8_t>* models);

// Where the build reads a model's plane sets (the reader's per-set flags,
// plane counts and planes); false when the model has none. Null (the
// start) reads the model's auxiliary stream; tests give their own.
struct ModelPlane;
using SightPlaneSource = bool (*)(const char16_t* name, CArray<uint32_t>* flags, CArray<uint32_t>* counts,
                                  CArray<ModelPlane>* planes);
void SightSetPlaneSource(SightPlaneSource source);

// One solid of the build: flags and planes {nx, ny, nz, d}.
struct SightBuildSolid {
    uint32_t flags;
    CArray<float> planes;
};
// The hull vertices of a model's solids (every point where three planes of
// a solid meet, inside all of its planes within 0.01); false when some
// solid has none.
bool SightHullVertices(const SightBuildSolid* solids, unsigned count, CArray<CVector3>* vertices);
