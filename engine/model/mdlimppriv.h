// Inside the impostors (mdlimpostor.cpp): the manager and its records,
// shared with the model system's test support.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/gr/gr.h"
#include "engine/model/mdlimpostor.h"

class ModelGeometryFile;
class ModelSkeletonFile;

namespace mdlimp {

using HGrTextureSheet = HHandle;

constexpr int32_t kFadeUnset = -1;

struct Angle {
    CVector3 eye{0, 0, 0};
    int64_t requestStamp = -1;
    uint32_t requestCount = 0;
    unsigned width = 0, height = 0;
    HGrMaterial mtl = nullptr;
    HGrTexture renderTarget = nullptr;
    HGrTextureSheet sheet = nullptr;  // the sheet of the rectangle (not held)
    uint32_t status = IMP_STATUS_NOT_AVAILABLE;
    float rect[4] = {};
    uint32_t priority = 0;
};

struct TargetSet {
    uint32_t hash = 0;
    ModelGeometryFile* geom = nullptr;
    ModelSkeletonFile* skel = nullptr;
    unsigned facing = 0;
    uint32_t setFlags = 0;
    uint32_t count = 0;
    unsigned numAngles = 0;
    uint32_t singlePass = 0;
    CVector3 position{0, 0, 0};
    CVector3 forward{0, 0, 0};
    float frame[4] = {};
    float depth = 0;
    Angle targets[MODEL_IMPOSTOR_ANGLES];
};

struct Impostor {
    HGrModel quad = nullptr;
    HGrMaterial currentMtl = nullptr;
    unsigned numAngles = 0;
    uint32_t targetId = 0;
    CVector3 position{0, 0, 0};
    int64_t lastClock = -1;
    int32_t fade = kFadeUnset;
    float tilt[2][4] = {};
    uint32_t index = 0;
    bool free = false;
    uint8_t alpha = 255;  // a new quad is white
    // What the set needs again on a new facing.
    ModelGeometryFile* geom = nullptr;
    ModelSkeletonFile* skel = nullptr;
    uint32_t setFlags = 0;
};

struct Manager {
    CArray<HGrTextureSheet> freeSheets;  // sheets with free texels: pictures go here
    CArray<HGrTextureSheet> fullSheets;
    unsigned sheetCount = 0;
    unsigned sheetWidth = 0, sheetHeight = 0;
    bool available = false;
    bool pending = false;
    CArray<Impostor*> impostors{64};     // m_impostors, entry 0 the dummy
    CArray<TargetSet*> targetSets{64};   // m_targetSetRef, entry 0 the dummy
    std::unordered_multimap<uint32_t, uint32_t> setTable;  // key hash -> targetId
    CArray<uint32_t> freeImpostors;
    CArray<uint32_t> freeSets;
    int64_t lastSchedule = 0;
    unsigned lastResetCount = 0;
    CArray<HGrModel> modelArray;  // s_modelArray: the render list of a picture
    unsigned renders = 0;
};

Manager& Imp();
Impostor* ImpostorOf(uint32_t impostorId);
TargetSet* SetOf(uint32_t targetId);
extern uint32_t s_perfCounts[IMP_COUNTERS];

}  // namespace mdlimp
