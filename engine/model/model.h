// The model system. So far only the expansion hook that the download
// manager calls for every received model file.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrModel = HHandle;
using HGrTexture = HHandle;

// Expands the stored form of a model file (a chunk container of type 2 or
// 5) into its runtime streams. With state non-null it may stop early and
// keep its progress in *state (null again once finished). 1 on success.
// The model loader is not built yet: nothing is written, and the loader of
// later will expand a file again when its expanded streams are missing.
int ModelBloatFile(uint32_t fileId, uint32_t bytes, const void* data, void** state);

// The model system's switches as the client's start and the screenshots
// set them. The models themselves are not built yet: these keep the
// settings (counters nest) so the callers can be checked.
// Keep cached model data after the last instance goes.
void ModelSetKeepCache(int keep);
// Nesting counters: each 1 adds one, each 0 takes one back.
void ModelDisableImpostors(int on);
void ModelForceHighDetail(int on);
// The impostor cache lives between start and stop.
void ModelImpostorCacheStart();
void ModelImpostorCacheStop();
// Loads the effects file (an archive file id) with an optional path.
void ModelEffectsLoad(uint32_t fileId, const char16_t* path);
// Releases every cached model (the client's exit).
void ModelShutdown();

struct ModelSettings {
    int keepCache;
    int impostorsDisabled;  // nesting count
    int highDetail;         // nesting count
    bool impostorCache;
    uint32_t effectsFile;
    unsigned shutdowns;
};
const ModelSettings& ModelGetSettings();
void ModelTestReset();

// Model instances. An instance is made from a model file (a disk path or
// an archive pseudo path) and poses one graphics-core model. Until the
// model loader comes, that model is a marked placeholder box (colour
// MODEL_PLACEHOLDER_COLOR, MODEL_PLACEHOLDER_SIZE wide, standing up from
// its position along -z, which is up); a file that can be read and holds
// nothing yields no renderer model at all. Attachment points come only
// from tests (ModelTestSetAttachPoints). The other calls are recorded.
// Game thread only. Instances are handles: HandleClose releases one.
using HModel = HHandle;
inline constexpr uint32_t MODEL_HANDLE_KEY = HANDLE_KEY('m', 'd', 'l', 'i');
inline constexpr uint32_t MODEL_PLACEHOLDER_COLOR = 0xFFFF00FF;
inline constexpr float MODEL_PLACEHOLDER_SIZE = 40.0f;
inline constexpr float MODEL_PLACEHOLDER_HEIGHT = 70.0f;

// flags as the callers give them (0x22 a stage model, 0xa2 the sky);
// reserved is 0. Null for a null or empty file name.
HModel ModelCreate(const char16_t* filename, const CVector3& position, uint32_t flags,
                   uint32_t reserved);
// The same for an archive file id.
HModel ModelCreateById(uint32_t fileId, const CVector3& position, uint32_t flags);
// Poses the instance at time seconds and appends its renderer models to
// list: the placeholder's world transform 0 is the current world transform
// (transform 2) times the instance's placement.
void ModelRender(HModel model, float seconds, CArray<HGrModel>* list, uint32_t reserved);
// Appends the positions and directions of the attachment points of key.
void ModelFindAttachPoints(HModel model, uint32_t key, CArray<CVector3>* positions,
                           CArray<CVector3>* directions);
void ModelPlaySequence(HModel model, uint32_t a, uint32_t b);
// forward is a direction; only its horizontal part turns the model.
void ModelSetPositionForward(HModel model, const CVector3& position, const CVector3& forward);
void ModelSetScale(HModel model, float scale);
void ModelSetBlitTexture(HModel model, unsigned slot, HGrTexture texture);
// Process-wide switches of the pregame stage.
void ModelAdvanceTime(float seconds);
void ModelSetClothWind(const CVector3& wind);
void ModelSetTextureMode(int on);
void ModelViewSetCamera(const CVector3& eye, const CVector3& direction);

// What an instance was told, for tests and diagnostics.
struct ModelInstanceInfo {
    uint32_t fileId;  // 0 for a disk path
    uint32_t flags;
    CVector3 position, forward;
    float scale;
    uint32_t sequenceA, sequenceB;
    unsigned sequences;   // ModelPlaySequence calls
    unsigned blitSlot;
    HGrTexture blitTexture;
    HGrModel grModel;     // null: the file yields no renderer model
};
ModelInstanceInfo ModelGetInfo(HModel model);
struct ModelStageState {
    int textureMode;
    float time;  // ModelAdvanceTime's sum
    CVector3 clothWind;
    CVector3 cameraEye, cameraDirection;
};
const ModelStageState& ModelGetStageState();
void ModelTestSetAttachPoints(HModel model, uint32_t key, unsigned count,
                              const CVector3* positions, const CVector3* directions);
// Live instances (to check that owners close theirs).
unsigned ModelGetInstanceCount();
