// Prop collision outlines: where props block movement and where they can
// be walked on, placed into the world while a map's Props chunk expands.
//
// A prop model file carries in its auxiliary stream an outline: polylines
// of points on the ground (layer 0) or on the model's own walkable layers,
// with links joining a layer to the ground, and bounding cylinders. The
// build places each prop's outline (rotated by its forward vector, scaled,
// rounded to whole units), simplifies it, and numbers its layers and links
// so they are unique over the map. Its three outputs go into the bloated
// chunk and on to the path build: the collision points (the ground's, then
// the layers'), the path layer table (the prop of each map-wide layer) and
// the portal segments (a linked ground point and the point after it).
//
// The records come from a downloaded map: every record and point run is
// checked against the bytes, every name index against the names, and ids
// past 16 bits fail the build; a model missing from the archive is logged
// and contributes no outline.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/hash.h"
#include "engine/map/props/props.h"
#include "engine/model/mdlfile.h"

struct MsProgress;

inline constexpr unsigned PR_BLOATED_RECORD_BYTES = 48;
inline constexpr uint32_t PR_POINT_LINKED = 0x4;   // the point has a link
inline constexpr uint32_t PR_POINT_END = 0x2;      // ends a polyline (MODEL_FLAG_COLLISION_END)
inline constexpr uint32_t PR_POINT_KEEP = 0x1;     // stops the simplification after it
inline constexpr float PR_SIMPLIFY_DISTANCE = 2.0f;

// One model's outline in the cache: its run of the shared point array.
struct PrModelOutline : CHashKeyStrI {
    char16_t* name;
    unsigned first, count;
    float radius;
    CHashLink link;
};

struct PrCollisionContext {
    uint32_t layerBase = 0;
    uint32_t linkBase = 0;
    CArray<uint16_t> layerTable{128};
    CArray<PropCollisionPoint> groundPoints{10};
    CArray<PropCollisionPoint> layerPoints{10};
    CArray<ModelCollisionShape> tmpPointArray;
    CArray<ModelCollisionShape> outlinePoints;  // every cached outline's points
    CHashTableDecl<PrModelOutline, &PrModelOutline::link> cache;
    MsProgress* progress = nullptr;

    PrCollisionContext() = default;
    PrCollisionContext(const PrCollisionContext&) = delete;
    PrCollisionContext& operator=(const PrCollisionContext&) = delete;
    ~PrCollisionContext();
};

// Runs over propCount bloated prop records (48 bytes, each followed by its
// absolute points) in records[0 .. bytes): writes each record's radius and
// fills the outputs. False on a record or point run past the bytes, a name
// index past the names or an id past 16 bits; the outputs are then left
// as they were.
bool PrCollisionBuild(uint32_t propCount, uint32_t bytes, uint8_t* records, const char16_t* names,
                      MsProgress* progress, CArray<PropCollisionPoint>* collisionPoints,
                      CArray<uint16_t>* pathLayers, CArray<PropPortalPoint>* portalPoints);

// The cached outline of a model file (read on first use): its points and
// the radius of its first cylinder with id 0, else of its last, else 0.
void PrCollisionGetModel(PrCollisionContext* context, const char16_t* name, unsigned* count,
                         const ModelCollisionShape** points, float* radius);

// The radius of the first cylinder with id 0, else of the last, else 0.
float PrOutlineRadius(const ModelCylinderRecord* cylinders, unsigned count);
// The build's outputs from the context: the ground points, then the layer
// points; the layer table; a portal segment from each linked ground point
// to the ground point after it.
void PrCollisionFinish(const PrCollisionContext& context, CArray<PropCollisionPoint>* collisionPoints,
                       CArray<uint16_t>* pathLayers, CArray<PropPortalPoint>* portalPoints);

// The outline simplified into out (model units): after each point without
// flags 0x1 and 0x2, following points of its flags, layer and link lying
// within 2 units of the line from it to the point after them are dropped.
void PrSimplifyOutline(const ModelCollisionShape* points, unsigned count, CArray<ModelCollisionShape>* out);

// Places one prop's outline into the context's arrays; false when its
// layer or link ids would pass 16 bits.
bool PrAddOutline(PrCollisionContext* context, unsigned propIndex, const CVector3& position, float fx, float fy,
                  float scale, const ModelCollisionShape* points, unsigned count);
