// Inside the model system: the instance record and the module state that
// the building, animation and test code share.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/gr/img/img.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlmtl.h"
#include "engine/model/model.h"

using HGrCloth = HHandle;
using HGrCloud = HHandle;
using HGrLight = HHandle;
using HGrLightning = HHandle;
using HGrStreak = HHandle;
using HGrModel = HHandle;
using HGrTexture = HHandle;

// Which material set the last rebind put on the submodels.
enum : uint32_t {
    MODEL_REBIND_NONE = 0,
    MODEL_REBIND_MAIN = 1,
    MODEL_REBIND_FADE = 2,
};

class ModelInstance;

struct ModelActionPoint {
    CVector3 position;   // +infinity until first placed
    CVector3 direction;
    int32_t visible;
    uint32_t key;
    CArray<ModelInstance*>* children;  // made on the first link; each holds a reference
};

// A sound started at build and where it sits on the model.
struct ModelBuildSound {
    uint32_t sound;  // HSound
    CVector3 offset;
};

// A variable passed to every sound of an instance.
struct ModelSoundVar {
    uint32_t id;
    int32_t value;
};

struct ModelSequenceSlot {
    uint32_t playFlags;
    int32_t time;
    const ModelSequence* sequence;
};

// A second sequence played on one bone.
struct ModelDeformer {
    ModelSequenceSlot slot;
    uint32_t bone;
    float weight;
};

class ModelInstance;

// Where ModelRender finds an instance: its ModelHot (model.h) and its
// ModelPlace, the same slot of the model system's two dense tables, which
// the handle's record numbers (HandleRec::ownerSlot). The instance's
// members of the same names refer there.

struct ModelPlace {
    CVector3 position{0, 0, 0};
    ModelSkeletonFile* skel = nullptr;
    ModelInstance* instance = nullptr;
};

class ModelInstance : public CHandleObject {
public:
    ModelInstance();  // takes a record of the dense table
    ~ModelInstance() override;  // and gives it back
    ModelInstance(const ModelInstance&) = delete;
    ModelInstance& operator=(const ModelInstance&) = delete;

    const uint32_t m_slot;
    ModelHot& m_hot;
    ModelPlace& m_place;
    ModelGeometryFile* m_geom = nullptr;
    ModelSkeletonFile*& m_skel = m_place.skel;
    CVector3& m_position = m_place.position;
    CVector3 m_forward{0, 1, 0};
    CVector3 m_up{0, 0, -1};
    float m_scale = 1.0f;
    HGrModel& m_grModel = m_hot.grModel;
    HGrModel& m_grEffectModel = m_hot.grEffectModel;
    // One per cloud record: its enable word (1 from the build) and cloud.
    struct Cloud {
        uint32_t flags;
        HGrCloud cloud;
    };
    CArray<Cloud> m_clouds;
    CArray<HGrCloth> m_iCloths;  // one per cloth record
    CArray<HGrLight> m_lights;  // one per light record of the geometry
    CArray<ModelBuildSound> m_buildSounds;
    CArray<ModelBuildSound> m_eventSounds{16};  // started by sequence events, until they end
    int32_t m_cloudTicks = 0;  // ticks not yet handed to the clouds
    CArray<ModelSoundVar> m_soundVars{32};  // sorted by id
    // One streak system per record, then seven words per streak emitter:
    // its 1-based colour animation (0 for none) and the emitter state.
    CArray<HGrStreak> m_streaks;
    CArray<HGrLightning> m_lightnings;
    CArray<uint32_t> m_streakEmitters;
    float m_impostorDistance;  // d x |d|; +infinity without an impostor
    uint32_t m_impostorId = 0;  // mdlimpostor.h; 0 without one
    int64_t m_fadeStart = 0;   // model clock; 0 before the fade began
    int32_t m_linkCount = 0;
    ModelSequenceSlot m_current{};
    ModelSequenceSlot m_blend{};
    // The blend of m_blend over m_current: a timed blend (flag 0x10000) or
    // the cross-fade of a sequence change, both over blendTime ticks.
    int32_t m_blendElapsed = 0;
    float m_blendRatio = 0;
    int32_t m_blendTime = 0;
    int32_t m_rampInTime = 0;
    int32_t m_rampOutTime = 0;
    CArray<ModelDeformer> m_deformers;
    CArray<ModelActionPoint> m_actionPoints;
    HGrTexture m_blitTextures[MODEL_NUM_TEX_BLITIDS] = {};
    uint32_t m_debugView = 0;
    uint8_t m_effects[4] = {};
    ModelMtlSet* m_iOpaqueMtls = nullptr;  // the main set
    ModelMtlSet* m_iFadeMtls = nullptr;    // key 1, while fading
    uint32_t m_visibilityMask = 0xFFFFFFFF;
    int32_t m_targetOpacity = 255;
    int32_t& m_currentOpacity = m_hot.currentOpacity;
    uint32_t& m_flags = m_hot.flags;
    uint32_t& m_renderState = m_hot.renderState;
    float m_values[4][4] = {};
    unsigned m_materialMode = 0;
    uint32_t m_lastRebind = MODEL_REBIND_NONE;  // for the opacity rebind's tests
    unsigned m_rebinds = 0;
    bool m_emittersUnplacedLogged = false;  // the pose logs a file's stray emitters once
    bool m_linkTooDeepLogged = false;       // a child left out for the stack's depth is logged once
};

// The instance moved, or what its detail level depends on changed: its
// next render takes the level again.
inline void ModelLevelStale(ModelInstance* m) {
    m->m_hot.levelEye = 0;
}

ModelInstance* ModelFromHandle(HModel model);
// An instance of loaded records (the impostors' pictures): built, with
// creation flags, and a handle.
HModel ModelCreateFromRecords(ModelGeometryFile* geom, ModelSkeletonFile* skel, const CVector3& position,
                              uint32_t flags);

// A new instance's handle, numbering its record.
HModel ModelMakeHandle(ModelInstance* instance);
// The model clock, in ticks.
int64_t ModelGetClock();
// Sets the current opacity, rebinding the material sets at the 255 line.
void ModelSetCurrentOpacity(ModelInstance* instance, int32_t opacity);
// The detail level (1, 2 or 4) the view's eye gives the instance.
unsigned ModelComputeDetailLevel(const ModelInstance* instance);
unsigned ModelComputeDetailLevel(const ModelHot& hot, const ModelPlace& place);
// The detail level the view gives the instance, switched when it changed.
void ModelUpdateDetailLevel(ModelInstance* instance);
// The fade-in decision and the opacity update of one animation step.
void ModelUpdateFade(ModelInstance* instance);
// The renderer models of the instance (when its opacity is not 0), its
// effect model, and those of the children on its visible points.
void ModelCollectModels(const ModelInstance* instance, CArray<HGrModel>* list);
// One animation step: advances the sequence slots by dt ticks and, with a
// render list, fades, appends, poses and updates the appearance and the
// linked children; the instance's flags after it.
uint32_t ModelAnimate(ModelInstance* instance, int32_t dt, CArray<HGrModel>* list, uint32_t renderFlags);
// The longest particle life left (seconds) over the instance's clouds and
// its children's; hide first marks each to show only its particles.
float ModelParticleLife(ModelInstance* instance, bool hide);
// Effects and events (mdlfx.cpp): the emitter transform of cloud emitter e
// on the point at local (bone space, the bone's matrix current); the
// per-frame updates of the animation step (clouds: non-zero while any
// emitter is on or particles live); the events a slot's advance passed; the
// sounds following the model.
void ModelPlaceCloudEmitter(ModelInstance* m, unsigned e, const CVector3& local);
uint32_t ModelUpdateClouds(ModelInstance* m, int32_t dt);
void ModelUpdateCloths(ModelInstance* m, int32_t dt, bool lodChange);
void ModelUpdateLightning(ModelInstance* m, int32_t dt);
void ModelUpdateStreaks(ModelInstance* m, int32_t dt);
void ModelUpdateSounds(ModelInstance* m);
void ModelFireSoundEvents(ModelInstance* m, const uint32_t* events, unsigned count);
void ModelFireSpawnEvents(ModelInstance* m, const ModelSkeletonFile* file, const uint32_t* events, unsigned count);
// Spawns event index of file's spawn list on the instance: linked at the
// spawned model's link key, one-shot unless at time 0x7FFFFFFF.
void ModelSpawnEvent(ModelInstance* m, const ModelSkeletonFile* file, unsigned index);
// Closes the event and build sounds (the instance's end).
void ModelCloseSounds(ModelInstance* m);
// Plays a sequence id on an instance (mdlseq.cpp).
void ModelPlaySequenceOf(ModelInstance* instance, uint32_t sequenceId, uint32_t flags);
// Links (mdllink.cpp): the children of a point placed by the bone walk at
// the point's position in the bone's space, and the children's own steps.
void ModelPlaceLinkedChildren(ModelInstance* parent, ModelActionPoint& point, const CVector3& local);
uint32_t ModelAnimateChildren(ModelInstance* parent, int32_t dt, CArray<HGrModel>* list, uint32_t renderFlags);
// Links on instances (the spawn events and the animation use them).
void ModelLinkInstance(ModelInstance* parent, uint32_t key, ModelInstance* child, uint32_t options);
void ModelUnlinkInstance(ModelInstance* parent, uint32_t key, ModelInstance* child);
// A built instance's target opacity, passed on to the children that
// follow it (nothing when unchanged).
void ModelSetTargetOpacity(ModelInstance* instance, int32_t value);
// Lets every child go, last point first (the instance's destruction).
void ModelReleaseChildren(ModelInstance* instance);
// Whether every geoset material of the main set is loaded.
bool ModelMtlsReady(const ModelInstance* instance);

// The three world rows of the instance's placement (no scale): a point p
// goes to (row . (p, 1)) per row.
void ModelGetPlacementRows(const ModelInstance* instance, float rows[3][4]);
// Builds a freshly constructed instance (mdlbuild.cpp): its renderer model,
// or the placeholder when the instance cannot be built.
void ModelBuildInstance(ModelInstance* instance);
// Binds (or unbinds) the child's surface emitters to the parent's geoset
// submodels; nothing when the parent has no geosets or the child no
// clouds built.
void ModelLinkCloudEmitters(ModelInstance* parent, ModelInstance* child, bool bind);
// Makes the geoset detail table of a geometry record once: levels 1, 2 and
// 4, each a row of m_geoCount handles; a level whose index count equals
// the one before holds a duplicate handle of the same geoset.
void ModelGeometryMakeGeosets(ModelGeometryFile* geom);

// Model textures. A white DXT1 texture of 4 x 4 with three levels.
HGrTexture ModelTexCreateWhite(uint32_t flags);
// The mip-level view of a model's texture path: the texture with its
// smaller levels painted (white when it cannot be shown).
HGrTexture MdlTex(const char16_t* modelFileName, const char16_t* texturePath);
// One texture of a model file by path (resolved as the file's names are;
// a cube map for cube paths).
HHandle ModelTexLoadOne(const char16_t* modelFileName, const char16_t* texturePath, bool cube, uint32_t flags);
// Loads what the file's materials need: base textures, and for each blit
// slot the instance has no texture in, the file's slot texture (and the
// path after it for slot bit 0x20), of which the instance gets a reference.
// Flag-word bit 0 (a composite): no slot textures from the file.
void ModelTexLoad(ModelGeometryFile* geom, bool blitFlag, HGrTexture* blit, uint32_t flagWord);
// Frees the shared placeholders and empties the effects tables.
void ModelTexShutdown();
// Paints the levels below the top of a DXT1, DXT3 or DXT5 chain of
// storedLevels levels in place; the number of levels to create (0 for
// another format).
unsigned MdlTexRecolor(uint8_t* const* bits, unsigned format, Coord2u dims, unsigned storedLevels);

// The expansion's impostor step: chunk 4003 of a stored container to
// stream 1 of the file id and chunk 4010 to stream 12; 1 when chunk 4003
// was there.
using HRiff = HHandle;
int MdlExpandImpostor(uint32_t fileId, HRiff stored);
// The same from stream 0 of the file id, for the interface texture loader.
int IMdlDecompUnpackUiImpostor(uint32_t fileId);

// Nesting counters and switches, for tests and diagnostics.
int ModelGetImpostorsDisabled();
int ModelGetHighDetail();
int64_t ModelGetPurgeAccumulator();
// Test support (model_testsupport.cpp: the tests link it, the program does
// not): the purge accumulator set, and back to the start state (no
// instances may be alive).
void ModelTestSetPurgeAccumulator(int64_t ticks);
// The last eye number handed out: the next new eye takes the one after it.
void ModelTestSetEyeCount(uint32_t count);
void ModelTestReset();
// The top of the model view stack.
void ModelViewGetTop(float eye[3], float facing[3][4], float upright[3][4]);
// The materials count as ready (the default) or not (test support).
void ModelTestSetMtlsReady(bool ready);
CVector3 ModelGetWind();
int ModelGetTextureMode();
