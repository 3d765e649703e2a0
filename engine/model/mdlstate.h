// The model system's module state: the instances and views (model.cpp), the
// file registry (mdlfile.cpp) and the material sets (mdlmtl.cpp), shared
// with the model test support (model_testsupport.cpp). Game thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"
#include "engine/gr/gr.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlmtl.h"
#include "engine/model/model.h"

// One entry of the model view stack: the eye and the two billboard bases.
struct ModelView {
    float eye[3];
    float facing[3][4];
    float upright[3][4];
};

struct ModelState {
    int64_t clock = 0;
    int64_t purgeTicks = 0;
    unsigned instances = 0;
    int impostorsOff = 0;
    int highDetail = 0;
    int textureMode = 0;
    CVector3 wind{0, 0, 0};
    bool mtlsReady = true;  // tests make the materials late
    CArray<ModelView> views;
    // The instances' dense tables (mdlinst.h): one array each, allocated
    // whole at the first instance and never moved, so a record stays where
    // it is while instances come and go and the render finds it by its slot
    // alone. The system only writes the records it hands out (a block of
    // kHotBlock at a time), so the pages past them are never touched. The
    // arrays are mirrored in g_modelHot and s_modelPlace, which the render
    // reads without the guard of this function-local state.
    static constexpr uint32_t kHotBlock = 1024;
    static constexpr uint32_t kMaxHot = 1u << 20;  // instances alive at once
    ModelHot* hot = nullptr;
    ModelPlace* place = nullptr;
    uint32_t hotMade = 0;      // records constructed
    CArray<uint32_t> hotFree;  // records given back, taken again first
    uint32_t hotUsed = 0;      // records ever handed out

    // The numbers of the last few eyes of the view stack's top, each with
    // the high-detail switch it was numbered under (NumberEye).
    struct EyeNumber {
        float eye[3];
        bool highDetail;
        uint32_t number;  // 0: an unused entry
    };
    static constexpr unsigned kEyeNumbers = 8;
    static constexpr uint32_t kLastEyeNumber = 0xFFFFFFFEu;
    EyeNumber eyeNumbers[kEyeNumbers] = {};
    unsigned eyeNext = 0;      // the entry the next new eye replaces
    uint32_t eyeCount = 0;     // the last number handed out

    // The stack holds one entry from the start, its eye at the origin. The
    // render reads the handles' records one after the other: they get
    // chunks of their own, apart from the renderer models' handles made
    // with each instance.
    ModelState() {
        *views.Push() = ModelView{};
        NumberEye();
        HandleSetOwnPool(MODEL_HANDLE_KEY);
    }
    ~ModelState();
    uint32_t TakeHot();
    // Numbers the eye of the view stack's top and the high-detail switch
    // again after either may have changed (model.cpp).
    void NumberEye();
};

ModelState& MdlState();

using ModelRegistry = CHashTableDecl<ModelFileRecord, &ModelFileRecord::m_registryLink>;
using ModelUnusedList = CListDecl<ModelFileRecord, &ModelFileRecord::m_unusedLink>;

struct ModelFileState {
    ModelRegistry registry;
    ModelUnusedList unused;
    int keepFiles = 0;
};

ModelFileState& MdlFileState();
// Takes the record out of the registry and the unused list and deletes it.
void MdlFileDestroy(ModelFileRecord* record);

namespace mdlmtl {

// The shared placeholder textures and materials, made once.
struct Shared {
    bool made = false;
    HGrTexture textures[MODEL_MTL_TEX_COUNT] = {};
    HGrMaterial materials[MODEL_MTL_COUNT] = {};
    HGrMaterialProgram glow = nullptr;
};

struct SetState {
    int32_t clock = 0;
    int plainRender = 0;
    CArray<ModelMtlSet*> unused;  // unreferenced sets, oldest release first
    Shared shared;
};

SetState& State();

}  // namespace mdlmtl

