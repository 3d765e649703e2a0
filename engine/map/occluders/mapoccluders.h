// The map's occluders: flat quads behind which nothing needs drawing. Each
// frame the ones whose centre lies within MAP_OCCLUDERS_RANGE of the camera
// go to the graphics core's occlusion culling. A binary tree of bounding
// spheres over the centres keeps that query to the occluders near the
// camera. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

inline constexpr uint32_t MAP_OCCLUDERS_SIGNATURE = 0x46554342;  // "BCUF"
inline constexpr uint32_t MAP_OCCLUDERS_VERSION = 1;
inline constexpr float MAP_OCCLUDERS_RANGE = 20000.0f;
// The culling takes four corners per occluder.
inline constexpr unsigned MAP_OCCLUDER_POINTS = 4;

struct MapOccluder {
    uint32_t id;
    CArray<CVector3> points{21};
    CVector3 centre;     // the mean of the points
    HHandle debugModel;  // none: the planes are drawn in development builds only
};

// A tree node: two occluder slots, each bounding the centres stored below
// it in its child by its radius.
struct MapOccluderNode {
    MapOccluder* occluder[2];
    float radius[2];
    MapOccluderNode* child[2];
};

struct CMapOccluders {
    CArray<MapOccluder*> occluders{64};
    MapOccluderNode root{};
    bool treeOutOfDate = true;
    bool showDebug = false;
};

CMapOccluders* MapOccludersCreate();
// The Occluders chunk's payload; null on a format error. Occluders of other
// than four points, or with a point that is not finite, are left out (one
// log line). The dependency names are not used.
CMapOccluders* MapOccludersLoad(unsigned bytes, const void* data, const char16_t* names);
void MapOccludersDestroy(CMapOccluders* occluders);
// Appends an occluder; its index.
unsigned MapOccludersAdd(CMapOccluders* occluders, const CVector3* points, unsigned count, uint32_t id);
// The points of the occluders whose centre lies within range of the
// camera, appended to points in the tree's order; count is how many.
void MapOccludersCollect(CMapOccluders* occluders, const CVector3& camera, CArray<CVector3>* points,
                         unsigned* count);
// Adds the occluders' debug models while the debug display is on.
void MapOccludersAddDebugModels(CMapOccluders* occluders, CArray<HHandle>* models);
// Drawing the occlusion planes is for development builds only: it says so.
void MapOccludersShowPlanes();
