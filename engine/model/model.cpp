#include "engine/model/model.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "engine/gr/gr.h"

int ModelBloatFile(uint32_t fileId, uint32_t bytes, const void* data, void** state) {
    (void)fileId, (void)bytes, (void)data;
    if (state)
        *state = nullptr;
    return 1;
}

namespace {

ModelSettings s_settings;
ModelStageState s_stage{};

}  // namespace

void ModelSetKeepCache(int keep) {
    s_settings.keepCache = keep;
}
void ModelDisableImpostors(int on) {
    s_settings.impostorsDisabled += on ? 1 : -1;
    ASSERT_TEXT(s_settings.impostorsDisabled >= 0, "s_impostorsDisabled >= 0");
}
void ModelForceHighDetail(int on) {
    s_settings.highDetail += on ? 1 : -1;
    ASSERT_TEXT(s_settings.highDetail >= 0, "s_highDetail >= 0");
}
void ModelImpostorCacheStart() {
    s_settings.impostorCache = true;
}
void ModelImpostorCacheStop() {
    s_settings.impostorCache = false;
}
void ModelEffectsLoad(uint32_t fileId, const char16_t*) {
    s_settings.effectsFile = fileId;
}
void ModelShutdown() {
    ++s_settings.shutdowns;
}
const ModelSettings& ModelGetSettings() {
    return s_settings;
}
void ModelTestReset() {
    s_settings = ModelSettings{};
    s_stage = ModelStageState{};
}

// ---------------------------------------------------------------- instances

namespace {

struct AttachSet {
    uint32_t key;
    CArray<CVector3> positions, directions;
};

class CModelInstance : public CHandleObject {
public:
    ~CModelInstance() override {
        HandleCloseSafe(m_info.grModel);
        HandleCloseSafe(m_info.blitTexture);
        for (AttachSet* set : m_attach)
            delete set;
        --s_instances;
    }
    ModelInstanceInfo m_info{};
    CArray<AttachSet*> m_attach;
    static inline unsigned s_instances = 0;
};

CModelInstance* Lookup(HModel model) {
    ASSERT_TEXT(model, "model");
    return static_cast<CModelInstance*>(HandleGetObject(model, MODEL_HANDLE_KEY));
}

// A file that opens and holds no bytes yields no renderer model; a file
// that cannot be read (not downloaded, no archive) shows the placeholder.
bool FileIsEmptyModel(const char16_t* filename) {
    if (ExtractArchiveFileId(filename, nullptr) && !FileHasDefaultArchive())
        return false;
    HFile file = FileOpen(filename, FILE_OPEN_READ, nullptr);
    if (!file)
        return false;
    const bool empty = FileGetSize(file) == 0;
    HandleClose(file);
    return empty;
}

HGrModel BuildPlaceholder() {
    const float half = MODEL_PLACEHOLDER_SIZE / 2;
    HGrGeoset geoset = GrBuildBoxGeoset({-half, -half, -MODEL_PLACEHOLDER_HEIGHT}, {half, half, 0});
    HGrMaterial material = GrMaterialCreateSolidColor(MODEL_PLACEHOLDER_COLOR);
    HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
    HandleCloseSafe(geoset);
    HandleCloseSafe(material);
    return model;
}

}  // namespace

HModel ModelCreate(const char16_t* filename, const CVector3& position, uint32_t flags,
                   uint32_t reserved) {
    (void)reserved;
    if (!filename || !*filename)
        return nullptr;
    auto* instance = new CModelInstance;
    ++CModelInstance::s_instances;
    ModelInstanceInfo& info = instance->m_info;
    info.fileId = ExtractArchiveFileId(filename, nullptr);
    info.flags = flags;
    info.position = position;
    info.forward = {0, 1, 0};
    info.scale = 1;
    if (!FileIsEmptyModel(filename))
        info.grModel = BuildPlaceholder();
    return HandleCreate(instance, "HModel", MODEL_HANDLE_KEY);
}

HModel ModelCreateById(uint32_t fileId, const CVector3& position, uint32_t flags) {
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    return ModelCreate(path, position, flags, 0);
}

void ModelRender(HModel model, float seconds, CArray<HGrModel>* list, uint32_t reserved) {
    (void)seconds, (void)reserved;
    ASSERT_TEXT(list, "list");
    CModelInstance* instance = Lookup(model);
    const ModelInstanceInfo& info = instance->m_info;
    if (!info.grModel)
        return;
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformTranslate(GR_TRANSFORM_WORLD, info.position);
    if (info.forward.x != 0 || info.forward.y != 0)
        GrTransformRotate(GR_TRANSFORM_WORLD, std::atan2(info.forward.x, info.forward.y),
                          CVector3{0, 0, 1});
    GrTransformScaleUniform(GR_TRANSFORM_WORLD, info.scale);
    GrModelSetTransform(info.grModel, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    list->Add(info.grModel);
}

void ModelFindAttachPoints(HModel model, uint32_t key, CArray<CVector3>* positions,
                           CArray<CVector3>* directions) {
    CModelInstance* instance = Lookup(model);
    for (const AttachSet* set : instance->m_attach)
        if (set->key == key) {
            if (positions)
                positions->Append(set->positions.Ptr(), set->positions.Count());
            if (directions)
                directions->Append(set->directions.Ptr(), set->directions.Count());
        }
}

void ModelPlaySequence(HModel model, uint32_t a, uint32_t b) {
    ModelInstanceInfo& info = Lookup(model)->m_info;
    info.sequenceA = a;
    info.sequenceB = b;
    ++info.sequences;
}

void ModelSetPositionForward(HModel model, const CVector3& position, const CVector3& forward) {
    ModelInstanceInfo& info = Lookup(model)->m_info;
    info.position = position;
    info.forward = forward;
}

void ModelSetScale(HModel model, float scale) {
    Lookup(model)->m_info.scale = scale;
}

void ModelSetBlitTexture(HModel model, unsigned slot, HGrTexture texture) {
    ModelInstanceInfo& info = Lookup(model)->m_info;
    HandleCloseSafe(info.blitTexture);
    info.blitSlot = slot;
    info.blitTexture = texture ? HandleDuplicate(texture) : nullptr;
}

void ModelAdvanceTime(float seconds) {
    s_stage.time += seconds;
}
void ModelSetClothWind(const CVector3& wind) {
    s_stage.clothWind = wind;
}
void ModelSetTextureMode(int on) {
    s_stage.textureMode = on;
}
void ModelViewSetCamera(const CVector3& eye, const CVector3& direction) {
    s_stage.cameraEye = eye;
    s_stage.cameraDirection = direction;
}

ModelInstanceInfo ModelGetInfo(HModel model) {
    return Lookup(model)->m_info;
}
const ModelStageState& ModelGetStageState() {
    return s_stage;
}

void ModelTestSetAttachPoints(HModel model, uint32_t key, unsigned count,
                              const CVector3* positions, const CVector3* directions) {
    CModelInstance* instance = Lookup(model);
    auto* set = new AttachSet;
    set->key = key;
    set->positions.Append(positions, count);
    set->directions.Append(directions, count);
    instance->m_attach.Add(set);
}

unsigned ModelGetInstanceCount() {
    return CModelInstance::s_instances;
}
