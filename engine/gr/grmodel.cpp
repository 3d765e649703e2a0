// Models: submodels of geometry and material, their transforms, snapshot
// and light zones, queueing for draws, and hit tests.
#include "engine/gr/grmodel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"
#include "engine/gr/grgeohit.h"
#include "engine/gr/grlight.h"

namespace {

// One render queue per device id: the models that device queued since its
// last flush, each counted in m_renderRefCount.
std::vector<std::vector<GrModelObject*>>& Queues() {
    // The outer index is the device id, and IGrModelQueue grows it on demand. The entries are
    // plain pointers that hold no reference, so a queued model must stay alive until
    // IGrModelReleaseQueue.
    static std::vector<std::vector<GrModelObject*>> s_queues;
    return s_queues;
}

// Constant arrays that grew while their model was queued: the draws
// written since point into them until the flush.
std::vector<std::vector<GrSubmodelConstant>>& Retired() {
    // Not split by device, so it can be emptied only once no device has a model queued.
    static std::vector<std::vector<GrSubmodelConstant>> s_retired;
    return s_retired;
}

// One buffer shared by all models, so its content means something only between the save and the
// restore within a single Rebuild.
CArray<GrMatrix>& SavedTransforms() {
    static CArray<GrMatrix> s_saved;
    return s_saved;
}

// One vector for each type T, kept between calls to spare allocations. The matrix getters at the
// end share Scratch<float>, so the pointer any of them returns holds its data only until the next
// call to one of them.
template <class T>
std::vector<T>& Scratch() {
    static std::vector<T> s_scratch;
    return s_scratch;
}

// One key covers both static geosets and dynamic geometry. Callers tell them apart by m_type.
GrIdObject* LookupGeometry(HGrGeoset geometry) {
    return static_cast<GrIdObject*>(HandleGetObject(geometry, GR_KEY_GEOMETRY));
}

// Takes a reference and fills one of the two geometry pointers, with the other null and its id
// 0xFFFFFFFF. It overwrites the old pointers without releasing them, so on a submodel already in
// use ReleaseGeometry has to come first.
void SetGeometry(GrSubmodel* s, GrIdObject* geometry) {
    geometry->AddRef();
    if (geometry->m_type == DDI_GEOSET) {
        s->m_geoset = static_cast<GrGeosetObject*>(geometry);
        s->m_dynamic = nullptr;
        s->geosetId = GrGeosetGetId(s->m_geoset);
        s->dynamicId = 0xFFFFFFFF;
    } else {
        s->m_dynamic = static_cast<CIGrDynamicGeometry*>(geometry);
        s->m_geoset = nullptr;
        s->dynamicId = geometry->m_id;
        s->geosetId = 0xFFFFFFFF;
    }
}

// Clears the pointers so that a second call releases nothing. The ids stay as they were until
// SetGeometry writes them again.
void ReleaseGeometry(GrSubmodel* s) {
    if (s->m_geoset)
        s->m_geoset->Release();
    if (s->m_dynamic)
        s->m_dynamic->Release();
    s->m_geoset = nullptr;
    s->m_dynamic = nullptr;
}

// Keeps a copy of the material's draw values in the submodel, where the queueing and the ray test
// read them. It has to run again whenever s->material changes.
void SetDrawInfo(GrSubmodel* s) {
    GrMaterialDrawInfo info = GrMaterialGetDrawInfo(s->material);
    s->sortOrder = info.sortOrder;
    s->materialDataId = info.dataId;
    s->dataFlags = info.dataFlags;
    s->textureSetId = info.textureSetId;
    s->materialFlags = info.materialFlags;
}

// Matrix arrays grow with zeroed entries: the back end reads them.
void GrowMatrices(std::vector<GrMatrix>* array, size_t count) {
    if (array->size() < count)
        array->resize(count, GrMatrix{});
}

bool IsBumpMapped(CGrMaterial* material) {
    return (GrMaterialGetDrawInfo(material).dataFlags & 0x4000) != 0;
}

// The matrices belong to the model and are shared by its submodels, so each array must cover the
// largest range among them. With ranges 2 and 3, of which only the first is bump mapped, there are
// 3 texture and 2 perturb matrices.
void SizeMatrices(GrModelObject* model) {
    size_t texture = 0, perturb = 0;
    for (GrSubmodel& s : model->m_submodel) {
        size_t range = GrMaterialGetTexTransformRange(s.material);
        texture = std::max(texture, range);
        if (IsBumpMapped(s.material))
            perturb = std::max(perturb, range);
    }
    GrowMatrices(&model->m_texture, texture);
    GrowMatrices(&model->m_perturb, perturb);
}

// The bounds follow at the first update.
void ModelBuild(GrModelObject* model) {
    model->m_combiner.Build(unsigned(model->m_submodel.size()), model->m_submodel.data());
    model->m_combiner.m_combinedDirty = 1;
}

// Models with entries in m_dynasetToBound are updated on each call, even when nothing has marked
// them dirty. Call this before reading bounds.
void UpdateIfDirty(GrModelObject* model) {
    if (model->m_combiner.m_combinedDirty || model->m_combiner.m_dynasetToBound.Count())
        model->m_combiner.Update(unsigned(model->m_submodel.size()), model->m_submodel.data(),
                                 model->m_tag);
}

// Guards changes that queued submodels could not follow: they already sit in a sort group and
// carry ids, a zone and a frustum taken when they were queued.
void AssertNotQueued(const GrModelObject* model) {
    ASSERT_TEXT(model->m_renderRefCount == 0, "m_renderRefCount == 0");
}

GrSubmodel& Submodel(GrModelObject* model, unsigned index) {
    ASSERT_TEXT(index < model->m_submodel.size(), "index < m_submodel.Count()");
    return model->m_submodel[index];
}

HGrModel ModelHandle(GrModelObject* model) {
    return IGrModelHandle(model);
}

// Geometry changed: keep the world transforms that still exist.
void Rebuild(GrModelObject* model) {
    // The save must come before ModelBuild, which sets the combiner up anew from the submodels'
    // present geometry.
    CArray<GrMatrix>& saved = SavedTransforms();
    model->m_combiner.SaveTransforms(&saved);
    ModelBuild(model);
    model->m_combiner.RestoreTransforms(saved.Count(), saved.Ptr());
    GrIdRelease(DDI_MODEL, model->m_id);
}

}  // namespace

GrModelObject::GrModelObject() {
    // DDI_MODEL is the type that IGrModelLookup and ModelById ask for when they turn a handle or
    // an id back into a model.
    Register(DDI_MODEL);
}

GrModelObject::~GrModelObject() {
    if (GrTestNoteForget)
        GrTestNoteForget(this);
    // The queue holds bare pointers, so a model destroyed here would leave a dangling entry for
    // IGrModelReleaseQueue to count down. The tag is logged first to tell which model it was.
    if (m_renderRefCount) {
        LogMsg(2, "Model 0x%x closed while queued for render.\n", m_tag);
        ASSERT_TEXT(false, "Model closed while in render queue");
    }
    if (m_cachedCount) {
        LogMsg(2, "Model 0x%x closed while cached.\n", m_tag);
        ASSERT_TEXT(false, "Model closed while cached");
    }
    // Gives back the references taken in IGrModelCreate, GrModelCopy or the setters: one on the
    // material and one on the geometry for each submodel.
    for (size_t i = m_submodel.size(); i-- > 0;) {
        GrSubmodel& s = m_submodel[i];
        s.material->Release();
        ReleaseGeometry(&s);
    }
    if (m_frustum)
        GrFrustumRelease(m_frustum);
    IGrLightZoneRelease(m_lightZone);
    // The private zone is this model's own copy, unlike m_lightZone, which is shared and counted.
    // Hence the different release.
    IGrLightZoneReleaseCopy(m_privateLightZone);
    GrIdRelease(DDI_MODEL, m_id);
}

// Takes over the caller's reference: the model must arrive with one, and afterwards the handle
// keeps it alive. The release has to follow HandleCreate, or the count could reach zero before the
// handle has its share.
HGrModel IGrModelHandle(GrModelObject* model) {
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    HGrModel handle = HandleCreate(model, "HGrModel", GR_KEY_MODEL);
    model->Release();  // the handle holds it now
    if (GrTestNoteModelHandle)
        GrTestNoteModelHandle(model, handle);
    return handle;
}

GrModelObject* IGrModelLookup(HGrModel model) {
    return static_cast<GrModelObject*>(GrIdFromHandle(model, GR_KEY_MODEL, DDI_MODEL));
}

// ---------------------------------------------------------------- creation

GrModelObject* IGrModelCreate(unsigned count, GrIdObject* const* geometry,
                              CGrMaterial* const* materials, const unsigned* visible,
                              const uint32_t* colors) {
    auto* model = new GrModelObject;
    // This reference belongs to the caller, who passes it on to IGrModelHandle.
    model->AddRef();
    // Sized once, before any address is taken. The sort groups hold pointers to these elements, so
    // the vector must not be resized while the model is queued.
    model->m_submodel.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        GrSubmodel& s = model->m_submodel[i];
        s.modelId = model->m_id;
        s.index = i;
        // Room for a first dozen constants, so that most additions need no reallocation while
        // draws point at them. GrModelSetSubmodelConstant deals with the case where the room runs
        // out.
        s.constants.reserve(12);
        SetGeometry(&s, geometry[i]);
        materials[i]->AddRef();
        s.material = materials[i];
        SetDrawInfo(&s);
        // Without the optional arrays a submodel is visible and its colour is 0xFFFFFFFF.
        s.visible = visible ? visible[i] : 1;
        s.color = colors ? colors[i] : 0xFFFFFFFF;
    }
    SizeMatrices(model);
    ModelBuild(model);
    return model;
}

HGrModel GrModelCreate(unsigned count, const HGrGeoset* geosets, const HGrMaterial* materials,
                       const unsigned* visible, const uint32_t* colors) {
    ASSERT_TEXT(geosets, "geoset");
    ASSERT_TEXT(materials, "material");
    // All handles are resolved before the model is made, and a single assert covers the lot, so a
    // bad handle is caught before any reference is taken.
    std::vector<GrIdObject*> geometry(count);
    std::vector<CGrMaterial*> resolved(count);
    bool result = true;
    for (unsigned i = 0; i < count; ++i) {
        geometry[i] = LookupGeometry(geosets[i]);
        resolved[i] = static_cast<CGrMaterial*>(HandleGetObject(materials[i], GR_KEY_MATERIAL));
        result = result && geometry[i] && resolved[i];
    }
    ASSERT(result);
    return ModelHandle(IGrModelCreate(count, geometry.data(), resolved.data(), visible, colors));
}

HGrModel GrModelCreateMerged(unsigned count, const HGrGeoset* geosets, HGrMaterial material,
                             const float (*xWorld)[4], const float (*yWorld)[4],
                             const float (*zWorld)[4], const float (*uTexture)[3],
                             const float (*vTexture)[3], uint32_t texCoordSpec) {
    ASSERT_TEXT(geosets, "geoset");
    ASSERT_TEXT(xWorld, "xWorldTransform");
    ASSERT_TEXT(yWorld, "yWorldTransform");
    ASSERT_TEXT(zWorld, "zWorldTransform");
    ASSERT_TEXT(uTexture, "xTextureTransform");
    ASSERT_TEXT(vTexture, "yTextureTransform");
    std::vector<GrGeosetObject*> instances(count);
    bool result = true;
    for (unsigned i = 0; i < count; ++i) {
        GrIdObject* object = LookupGeometry(geosets[i]);
        // Only static geosets can be merged, since their vertices are copied once here. Dynamic
        // geometry shares the handle key and is turned away by its type.
        result = result && object && object->m_type == DDI_GEOSET;
        instances[i] = static_cast<GrGeosetObject*>(object);
    }
    auto* mat = static_cast<CGrMaterial*>(HandleGetObject(material, GR_KEY_MATERIAL));
    ASSERT(result && mat);
    // The totals are needed first: they size the two buffers, and they are checked against what
    // GrGeosetAppend really wrote.
    size_t vertexCount = 0, indexCount = 0;
    for (GrGeosetObject* geoset : instances) {
        ASSERT_TEXT(IGrGeosetGetGroupCount(geoset) <= 1,
                    "IGrGeosetGetGroupCount(**geosetCurr) <= 1");
        vertexCount += GrGeosetGetVerticesInUse(geoset);
        indexCount += GrGeosetGetIndexCount(geoset);
    }
    // 16-bit indices reach 65536 vertices: more would wrap.
    if (vertexCount > 65536) {
        LogMsg(2, "Merged model of %u vertices refused: indices reach 65536.\n",
               unsigned(vertexCount));
        return nullptr;
    }
    unsigned sets = texCoordSpec ? MathHighBitPos(texCoordSpec) / 4 + 1 : 0;
    // The vertex format needs enough coordinate sets for both the spec and the material, so the
    // larger count wins.
    sets = std::max(sets, GrMaterialGetTexArrayRange(mat));
    uint32_t fvf, stride;
    GrFvfMake(1, sets, 1, &fvf, &stride);
    // At least one byte, and below at least one index, so that merging empty geosets never asks
    // for a block of size zero.
    auto* vertices = static_cast<uint8_t*>(
        MemAlloc(std::max<size_t>(vertexCount * stride, 1), 0, __FILE__, __LINE__));
    auto* indices = static_cast<uint16_t*>(
        MemAlloc(std::max<size_t>(indexCount * 2, 2), 0, __FILE__, __LINE__));
    unsigned vertexOffset = 0, indexOffset = 0;
    for (unsigned i = 0; i < count; ++i) {
        GrMatrix world, texture;
        GrMatrixFromRows(&world, xWorld[i], yWorld[i], zWorld[i]);
        GrMatrixFrom2dRows(&texture, uTexture[i], vTexture[i]);
        // GrGeosetAppend moves vertexOffset on, so the start of this instance is kept for the
        // coordinate passes below.
        const unsigned first = vertexOffset;
        GrGeosetAppend(instances[i], vertices, fvf, indices, &vertexOffset, &indexOffset, &world,
                       texture);
        uint8_t* dest = vertices + size_t(first) * stride;
        // The fourth entries of the x and y rows, the instance's translation, so all vertices of
        // one instance get the same pair.
        const float uv[2] = {xWorld[i][3], yWorld[i][3]};
        // Four bits for each coordinate set, lowest first. With 0x210, set 0 is left as appended,
        // set 1 is filled with uv, set 2 is cleared, and the loop stops at k = 3 because nothing
        // is left. Testing k < 8 first keeps the shift below 32.
        for (unsigned k = 0; k < 8 && (texCoordSpec >> (4 * k)); ++k) {
            const unsigned op = (texCoordSpec >> (4 * k)) & 0xF;
            if (op == 1)
                GrGeosetFillTexCoords(instances[i], dest, fvf, stride, uv, k);
            else if (op == 2)
                GrGeosetClearTexCoords(instances[i], dest, fvf, stride, k);
        }
    }
    ASSERT_TEXT(vertexOffset == vertexCount, "vertexOffset == vertexCount");
    ASSERT_TEXT(indexOffset == indexCount, "indexOffset == indexCount");
    // The adopt flags hand both buffers to the new geoset, so they are not freed here.
    GrGeosetObject* merged =
        GrGeosetCreateRef(unsigned(vertexCount), fvf, vertices, unsigned(indexCount), indices,
                          GR_GEOSET_ADOPT_INDICES | GR_GEOSET_ADOPT_VERTICES);
    GrIdObject* geometry = merged;
    GrModelObject* model = IGrModelCreate(1, &geometry, &mat, nullptr, nullptr);
    // The model took its own reference in SetGeometry, so the one from the creation is given back.
    merged->Release();
    return ModelHandle(model);
}

// Makes a second model that shares geometry, materials, frustum and light zone with the source,
// while the transforms, colours and constants are its own. Tag, render group and the queue and
// cache counts are not taken over here.
HGrModel GrModelCopy(HGrModel source) {
    GrModelObject* from = IGrModelLookup(source);
    auto* model = new GrModelObject;
    model->AddRef();
    model->m_combiner = from->m_combiner;
    model->m_perturb = from->m_perturb;
    model->m_texture = from->m_texture;
    model->m_submodel = from->m_submodel;
    if (GrTestNoteModelCopy)
        GrTestNoteModelCopy(from, model);
    // Copying the vector copied bare pointers. Each needs a reference of its own, or the two
    // models would release the same one twice. The model id is also still the source's until it is
    // set here.
    for (GrSubmodel& s : model->m_submodel) {
        s.modelId = model->m_id;
        if (s.m_geoset)
            s.m_geoset->AddRef();
        if (s.m_dynamic)
            s.m_dynamic->AddRef();
        s.material->AddRef();
    }
    model->m_frustum = from->m_frustum;
    if (model->m_frustum)
        GrFrustumAddRef(model->m_frustum);
    model->m_lightZone = from->m_lightZone;
    IGrLightZoneAddRef(model->m_lightZone);
    // Copied rather than shared, because each model releases its private zone as its own in the
    // destructor.
    if (from->m_privateLightZone)
        model->m_privateLightZone = IGrLightZoneCopy(from->m_privateLightZone);
    return ModelHandle(model);
}

// ---------------------------------------------------------------- submodel state

void GrModelSetColor(HGrModel model, uint32_t color) {
    for (GrSubmodel& s : IGrModelLookup(model)->m_submodel)
        s.color = color;
}

void GrModelSetSubmodelColor(HGrModel model, unsigned index, uint32_t color) {
    Submodel(IGrModelLookup(model), index).color = color;
}

void GrModelSetAlpha(HGrModel model, unsigned alpha) {
    // Alpha is the top byte and the other three stay: 0x80 on 0xFF102030 gives 0x80102030. Only
    // the low eight bits of alpha count, so 256 acts as 0.
    for (GrSubmodel& s : IGrModelLookup(model)->m_submodel)
        s.color = (s.color & 0xFFFFFF) | uint32_t(alpha & 0xFF) << 24;
}

// Visibility is read when the model is queued, so a change does not take out submodels that are
// already in a sort group.
void GrModelSetVisible(HGrModel model, unsigned visible) {
    for (GrSubmodel& s : IGrModelLookup(model)->m_submodel)
        s.visible = visible;
}

void GrModelSetSubmodelVisible(HGrModel model, unsigned index, unsigned visible) {
    Submodel(IGrModelLookup(model), index).visible = visible;
}

void GrModelSetSubmodelConstant(HGrModel model, unsigned index, unsigned constantId,
                                const float value[4]) {
    GrModelObject* object = IGrModelLookup(model);
    std::vector<GrSubmodelConstant>& constants = Submodel(object, index).constants;
    // A binary search for the first id not below constantId. The array stays sorted with no id
    // twice: a known id has its value overwritten, and a new one is inserted at lo.
    size_t lo = 0, hi = constants.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (constants[mid].id < constantId)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == constants.size() || constants[lo].id != constantId) {
        if (object->m_renderRefCount && constants.size() == constants.capacity()) {
            // Queued draws point at the entries: they stay until the flush.
            std::vector<GrSubmodelConstant> grown;
            // The reserve comes first because assign keeps the larger capacity: a full array of 12
            // moves on with room for at least 24.
            grown.reserve(constants.capacity() + 12);
            grown.assign(constants.begin(), constants.end());
            // Moving a vector hands over its buffer without moving the entries, so addresses held
            // by queued draws stay good until Retired is cleared.
            Retired().push_back(std::move(constants));
            constants = std::move(grown);
        }
        constants.insert(constants.begin() + ptrdiff_t(lo), GrSubmodelConstant{constantId, {}});
    }
    std::memcpy(constants[lo].value, value, sizeof constants[lo].value);
}

// A queued submodel sits in the group its old sortOrder chose, so the material may change only
// while the model is out of every queue.
static void SetMaterial(GrModelObject* model, unsigned index, CGrMaterial* material) {
    GrSubmodel& s = Submodel(model, index);
    AssertNotQueued(model);
    // The new reference is taken before the old one is dropped, so setting the same material again
    // cannot destroy it.
    material->AddRef();
    s.material->Release();
    s.material = material;
    SetDrawInfo(&s);
    size_t range = GrMaterialGetTexTransformRange(material);
    GrowMatrices(&model->m_texture, range);
    // The perturb array grows here whether or not the material is bump mapped, unlike in
    // SizeMatrices. The arrays never shrink, so matrices set earlier survive a material with a
    // smaller range.
    GrowMatrices(&model->m_perturb, range);
    GrIdRelease(DDI_MODEL, model->m_id);
}

static CGrMaterial* ResolveMaterial(HGrMaterial material) {
    auto* ptr = static_cast<CGrMaterial*>(HandleGetObject(material, GR_KEY_MATERIAL));
    ASSERT_TEXT(ptr, "materialPtr");
    return ptr;
}

void GrModelSetSubmodelMaterial(HGrModel model, unsigned index, HGrMaterial material) {
    CGrMaterial* ptr = ResolveMaterial(material);
    SetMaterial(IGrModelLookup(model), index, ptr);
}

void GrModelSetMaterial(HGrModel model, HGrMaterial material) {
    CGrMaterial* ptr = ResolveMaterial(material);
    GrModelObject* object = IGrModelLookup(model);
    // Each submodel takes its own reference and draw info, so the handle is resolved once but
    // SetMaterial runs for each of them.
    for (size_t i = object->m_submodel.size(); i-- > 0;)
        SetMaterial(object, unsigned(i), ptr);
}

static GrIdObject* ResolveGeometry(HGrGeoset geometry) {
    GrIdObject* ptr = LookupGeometry(geometry);
    ASSERT_TEXT(ptr, "geometryPtr");
    return ptr;
}

void GrModelSetSubmodelGeoset(HGrModel model, unsigned index, HGrGeoset geometry) {
    GrIdObject* ptr = ResolveGeometry(geometry);
    GrModelObject* object = IGrModelLookup(model);
    GrSubmodel& s = Submodel(object, index);
    AssertNotQueued(object);
    ptr->AddRef();  // the same geometry again must survive its release
    // The release must come before SetGeometry, which overwrites the pointers. The extra reference
    // from above is dropped once the submodel holds its own.
    ReleaseGeometry(&s);
    SetGeometry(&s, ptr);
    ptr->Release();
    Rebuild(object);
}

// Replaces the geometry of the first count submodels, while any beyond them keep theirs. The
// combiner is rebuilt once at the end rather than after each change.
void GrModelSetGeosets(HGrModel model, unsigned count, const HGrGeoset* geometry) {
    ASSERT(count);
    ASSERT_TEXT(geometry, "geoset");
    GrModelObject* object = IGrModelLookup(model);
    ASSERT_TEXT(count <= object->m_submodel.size(), "count <= m_submodel.Count()");
    AssertNotQueued(object);
    for (unsigned i = 0; i < count; ++i) {
        GrIdObject* ptr = ResolveGeometry(geometry[i]);
        ptr->AddRef();
        ReleaseGeometry(&object->m_submodel[i]);
        SetGeometry(&object->m_submodel[i], ptr);
        ptr->Release();
    }
    Rebuild(object);
}

// ---------------------------------------------------------------- model state

void GrModelSetTag(HGrModel model, uint32_t tag) {
    IGrModelLookup(model)->m_tag = tag;
}

void GrModelSetRenderGroup(HGrModel model, unsigned group) {
    // Takes effect at the next IGrModelQueue, which tests the group against the device's mask.
    IGrModelLookup(model)->m_renderGroup = group;
}

void IGrModelSetRenderGroup(GrModelObject* model, unsigned group) {
    model->m_renderGroup = group;
}

// The tag goes along with the index to the combiner, as it does in the updates.
void GrModelSetTransform(HGrModel model, unsigned index) {
    GrModelObject* ptr = IGrModelLookup(model);
    ptr->m_combiner.SetTransform(index, ptr->m_tag);
}

void GrModelApplyTransform(HGrModel model, unsigned index) {
    GrModelObject* ptr = IGrModelLookup(model);
    const GrCombiner& c = ptr->m_combiner;
    // A world index goes through m_worldToCombined to reach its matrix in m_combined. The index
    // into m_combined can differ, so the two must not be mixed.
    ASSERT_TEXT(index < c.m_worldToCombined.Count(), "index < m_worldToCombined.Count()");
    GrTransformSet(GR_TRANSFORM_WORLD, c.m_combined[c.m_worldToCombined[index]]);
}

void IGrModelResetTransform(GrModelObject* model, unsigned index) {
    GrCombiner& c = model->m_combiner;
    ASSERT_TEXT(index < c.m_worldToCombined.Count(), "index < m_worldToCombined.Count()");
    GrMatrixIdentity(&c.m_combined[c.m_worldToCombined[index]]);
    // The matrix was written directly, so the combiner must be told that its derived values are
    // stale.
    c.m_combinedDirty = 1;
}

// Storing beyond the end grows the array and zeroes the gap: index 3 in an array of one makes four
// entries, of which 1 and 2 are zero until they are set.
static void StoreMatrix(std::vector<GrMatrix>* array, unsigned index, unsigned transform) {
    if (index >= array->size())
        array->resize(size_t(index) + 1, GrMatrix{});
    (*array)[index] = GrTransformGetCurrent(transform);
}

void GrModelSetTextureTransform(HGrModel model, unsigned index) {
    StoreMatrix(&IGrModelLookup(model)->m_texture, index, GR_TRANSFORM_TEXTURE);
}

void GrModelSetPerturbTransform(HGrModel model, unsigned index) {
    StoreMatrix(&IGrModelLookup(model)->m_perturb, index, GR_TRANSFORM_PERTURB);
}

// The captured frustum is what IGrModelQueue culls against, so a model must pass through here
// before it is queued for drawing. The new one is referenced first, so capturing the same frustum
// twice is harmless.
static void Capture(GrModelObject* model, CIGrFrustum* frustum) {
    AssertNotQueued(model);
    GrFrustumAddRef(frustum);
    if (model->m_frustum)
        GrFrustumRelease(model->m_frustum);
    model->m_frustum = frustum;
}

void GrModelCaptureTransforms(HGrModel model) {
    GrModelObject* ptr = IGrModelLookup(model);
    Capture(ptr, GrFrustumGetCurrent());
}

void GrModelCaptureTransformsList(unsigned count, const HGrModel* models) {
    // Fetched once, so that the whole list shares one frustum, each model with its own reference.
    CIGrFrustum* frustum = GrFrustumGetCurrent();
    for (unsigned i = 0; i < count; ++i)
        Capture(IGrModelLookup(models[i]), frustum);
}

static void SetZone(unsigned count, const HGrModel* models, GrLightZoneObject* zone) {
    for (unsigned i = 0; i < count; ++i) {
        GrModelObject* ptr = IGrModelLookup(models[i]);
        // Queueing copies the zone pointer into the submodels without a reference. Releasing the
        // zone under a queued model could leave them pointing at freed memory.
        AssertNotQueued(ptr);
        IGrLightZoneAddRef(zone);
        IGrLightZoneRelease(ptr->m_lightZone);
        ptr->m_lightZone = zone;
    }
}

void GrModelSetLightZone(unsigned count, const HGrModel* models, HGrLightZone zone) {
    // A null handle is allowed and takes the models out of their zone.
    GrLightZoneObject* ptr = nullptr;
    if (zone) {
        ptr = IGrLightZoneFromHandle(zone);
        ASSERT_TEXT(ptr, "zonePtr");
    }
    SetZone(count, models, ptr);
}

void GrModelSetCurrentLightZone(unsigned count, const HGrModel* models) {
    SetZone(count, models, GrLightZoneGetCurrent());
}

// A plain count, not a reference: it does not keep the model alive, but the destructor asserts
// that it is back at zero. A model listed twice is counted twice and needs two releases.
void GrModelCacheAddRef(unsigned count, const HGrModel* models) {
    for (unsigned i = 0; i < count; ++i)
        ++IGrModelLookup(models[i])->m_cachedCount;
}

void GrModelCacheRelease(unsigned count, const HGrModel* models) {
    for (unsigned i = 0; i < count; ++i) {
        GrModelObject* ptr = IGrModelLookup(models[i]);
        ASSERT_TEXT(ptr->m_cachedCount, "m_cachedCount");
        --ptr->m_cachedCount;
    }
}

// ---------------------------------------------------------------- queries

int GrModelIntersectRay(HGrModel model, const CVector3& origin, const CVector3& direction,
                        float slope, float* nearest, unsigned options) {
    GrModelObject* ptr = IGrModelLookup(model);
    const float squared = direction.x * direction.x + direction.y * direction.y +
                          direction.z * direction.z;
    // The tolerance is on the squared length, which lets through lengths from about 0.99 to 1.01.
    if (std::fabs(squared - 1) > 0.02f) {
        LogMsg(2, "(%g, %g, %g) magnitude %g", double(direction.x), double(direction.y),
               double(direction.z), std::sqrt(double(squared)));
        ASSERT_TEXT(false, "Invalid unit vector");
    }
    // Only the dirty flag matters here, as submodels without a static geoset are skipped below.
    if (ptr->m_combiner.m_combinedDirty)
        ptr->m_combiner.Update(unsigned(ptr->m_submodel.size()), ptr->m_submodel.data(),
                               ptr->m_tag);
    int hit = 0;
    for (size_t i = ptr->m_submodel.size(); i-- > 0;) {
        const GrSubmodel& s = ptr->m_submodel[i];
        // Bit 0 of options leaves out submodels whose dataFlags have 0x4000000.
        if (!s.visible || !s.m_geoset || ((options & 1) && (s.dataFlags & 0x4000000)))
            continue;
        // With no slope the test is a plain ray, and a bound no nearer than *nearest cannot
        // improve the result, so the caller must set *nearest to the farthest distance of
        // interest. With a slope the bound is tested against a cone instead, without that cut by
        // distance.
        if (slope == 0) {
            if (GrBoundRayDistance(s.m_bound, origin, direction) >= *nearest)
                continue;
        } else if (!GrBoundInCone(s.m_bound, origin, direction, slope)) {
            continue;
        }
        unsigned count;
        const GrMatrix* bones;
        ptr->m_combiner.GetSubmodelRange(unsigned(i), &count, &bones);
        if (GrGeosetIntersect(s.m_geoset, bones, origin, direction, slope, nearest))
            hit = 1;
    }
    return hit;
}

void GrModelsGetCylinder(unsigned count, const HGrModel* models, const CVector2& point,
                         float* reach, float zRange[2]) {
    *reach = 0;
    // An inverted range, so the first bound replaces both ends. If no submodel has a bound it is
    // returned like this, with a reach of 0.
    zRange[0] = INFINITY;
    zRange[1] = -INFINITY;
    for (unsigned i = 0; i < count; ++i) {
        GrModelObject* ptr = IGrModelLookup(models[i]);
        UpdateIfDirty(ptr);
        for (const GrSubmodel& s : ptr->m_submodel) {
            const GrBound& b = s.m_bound;
            if (b.m_sphereRadius == 0)
                continue;
            // The distance is taken in x and y alone, for an upright cylinder around point. A
            // sphere of radius 2 at (3, 4, 10) seen from the origin gives 5 + 2 = 7 for the reach
            // and 8 to 12 in z.
            float dx = b.m_centre.x - point.x, dy = b.m_centre.y - point.y;
            float distance = dx * dx + dy * dy;
            MathFastSqrt(distance);
            *reach = std::max(*reach, b.m_sphereRadius + distance);
            zRange[0] = std::min(zRange[0], b.m_centre.z - b.m_sphereRadius);
            zRange[1] = std::max(zRange[1], b.m_centre.z + b.m_sphereRadius);
        }
    }
}

uint32_t IGrModelGetTag(const GrModelObject* model) {
    return model->m_tag;
}

// ---------------------------------------------------------------- queueing

void IGrModelQueue(uint32_t deviceId, GrModelObject* model, uint32_t groupMask,
                   unsigned passFlags, GrSortGroups* groups) {
    // Counted and listed before any test, even for a model the mask leaves out, so that each count
    // has exactly one entry for IGrModelReleaseQueue to undo. A model queued twice is in the list
    // twice.
    ++model->m_renderRefCount;
    auto& queues = Queues();
    if (queues.size() <= deviceId)
        queues.resize(size_t(deviceId) + 1);
    queues[deviceId].push_back(model);
    // The group wraps at 32, so group 33 is tested with bit 1.
    if (!(groupMask & (1u << (model->m_renderGroup & 31))))
        return;
    // The bounds must be current before the culling below reads them.
    UpdateIfDirty(model);
    ASSERT_TEXT(model->m_frustum, "m_frustum");
    uint32_t frustumId;
    const CPlane* planes;
    float length;
    unsigned occluderCount;
    const CPlane* occluders;
    GrFrustumGetCullInfo(model->m_frustum, &frustumId, &planes, &length, &occluderCount,
                         &occluders);
    const unsigned level = IGrDeviceGetShaderQuality(deviceId);
    unsigned queued = 0;
    for (GrSubmodel& s : model->m_submodel) {
        // A submodel whose material is not ready is left out of this queueing rather than drawn
        // without it.
        if (!s.visible || !GrMaterialIsReady(s.material))
            continue;
        float depth;
        if (!GrBoundIsVisible(s.m_bound, planes, length, occluderCount, occluders, &depth))
            continue;
        s.depth = depth > 0 ? depth : 0;  // a NaN fails the test too
        // Sort order 16 has a pass of its own: with bit 2 of passFlags only those submodels are
        // queued, without it only the others.
        if (((passFlags & 2) != 0) != (s.sortOrder == 16))
            continue;
        unsigned triangles, vertices;
        if (s.m_geoset) {
            triangles = GrGeosetGetIndexCount(s.m_geoset) / 3;
            vertices = GrGeosetGetVerticesInUse(s.m_geoset);
        } else {
            vertices = s.m_dynamic->GetVertexCount();
            unsigned indices = s.m_dynamic->GetIndexCount();
            // Dynamic geometry may have no indices, and then each three vertices make a triangle:
            // 36 vertices give 12.
            triangles = (indices ? indices : vertices) / 3;
        }
        // Fewer than three indices or vertices make no triangle, so such a submodel is never
        // handed to the draws.
        if (!triangles)
            continue;
        ASSERT_TEXT(vertices, "vertexCount");
        // These fields travel with the submodel to the draws. The zones are copied without a
        // reference, relying on the model to hold them while it is queued.
        s.frustumId = frustumId;
        s.lightZone = model->m_lightZone;
        s.privateLightZone = model->m_privateLightZone;
        ASSERT_TEXT(s.sortOrder < GR_SORTS, "submodel->sortOrder < GR_SORTS");
        // The group stores the address of the element in m_submodel, not a copy, so later changes
        // to the submodel can be seen through it.
        groups[s.sortOrder].push_back(&s);
        GrMaterialMarkTextures(s.material, deviceId, level, s.depth);
        GrPerfAddCounter(GR_COUNTER_TRIANGLES, triangles);
        GrPerfAddCounter(GR_COUNTER_VERTICES, vertices);
        ++queued;
    }
    // Counts every submodel, including those culled or hidden, so that the next counter can be
    // compared with it.
    GrPerfAddCounter(GR_COUNTER_SUBMODELS, unsigned(model->m_submodel.size()));
    GrPerfAddCounter(GR_COUNTER_SUBMODELS_QUEUED, queued);
    GrPerfAddCounter(GR_COUNTER_TRANSFORMS, unsigned(model->m_texture.size()) +
                                                model->m_combiner.m_worldToCombined.Count());
}

void IGrModelReleaseQueue(uint32_t deviceId) {
    auto& queues = Queues();
    // A device that has never queued a model may have no list yet.
    if (deviceId >= queues.size())
        return;
    for (GrModelObject* model : queues[deviceId]) {
        ASSERT(model->m_renderRefCount);
        --model->m_renderRefCount;
    }
    queues[deviceId].clear();
    // Retired arrays do not record which device's draws point at them, and one model can be queued
    // on several devices, so they go only when every queue is empty.
    if (std::all_of(queues.begin(), queues.end(), [](const auto& q) { return q.empty(); }))
        Retired().clear();
}

// ---------------------------------------------------------------- accessors

void IGrModelGetSubmodelTransforms(GrModelObject* model, unsigned submodel, unsigned* count,
                                   const GrMatrix** first) {
    ASSERT_TEXT(submodel < model->m_submodel.size(), "submodel < m_submodel.Count()");
    // Only the dirty flag is tested, so dynamic geometry alone does not cause an update here as it
    // does in UpdateIfDirty.
    if (model->m_combiner.m_combinedDirty)
        model->m_combiner.Update(unsigned(model->m_submodel.size()), model->m_submodel.data(),
                                 model->m_tag);
    model->m_combiner.GetSubmodelRange(submodel, count, first);
}

// The result carries no reference of its own and must not outlive the submodel's hold on it. The
// cast gives both branches a common type, since the two classes convert to each other only through
// their base.
GrIdObject* IGrModelGetSubmodelGeometry(GrModelObject* model, unsigned index) {
    GrSubmodel& s = Submodel(model, index);
    return s.m_dynamic ? static_cast<GrIdObject*>(s.m_dynamic) : s.m_geoset;
}

// Hands out the array itself, not a copy. Storing a matrix at a higher index or setting a material
// with a larger range can move it.
void IGrModelGetTextureTransforms(GrModelObject* model, unsigned* count, const GrMatrix** array) {
    *count = unsigned(model->m_texture.size());
    *array = model->m_texture.data();
}

void IGrModelGetPerturbTransforms(GrModelObject* model, unsigned* count, const GrMatrix** array) {
    *count = unsigned(model->m_perturb.size());
    *array = model->m_perturb.data();
}

// Gives the matrix as it stands, without an update, and by reference, so a later change to the
// combiner shows through it.
const GrMatrix& IGrModelGetCombinedTransform(GrModelObject* model, unsigned index) {
    const GrCombiner& c = model->m_combiner;
    ASSERT_TEXT(index < c.m_worldToCombined.Count(), "index < m_worldToCombined.Count()");
    return c.m_combined[c.m_worldToCombined[index]];
}

void IGrModelGetTransformedBounds(GrModelObject* model, unsigned* count,
                                  const GrCombinerSphere** spheres) {
    // The update may rebuild the array, so the count and pointer are read after it and hold until
    // the next one.
    UpdateIfDirty(model);
    *count = model->m_combiner.m_combinedTransformedBound.Count();
    *spheres = model->m_combiner.m_combinedTransformedBound.Ptr();
}

bool GrModelGetExtent(unsigned count, const HGrModel* models, CVector3* min, CVector3* max) {
    ASSERT_TEXT(min && max, "min && max");
    bool any = false;
    for (unsigned i = 0; i < count; ++i) {
        GrModelObject* model = IGrModelLookup(models[i]);
        UpdateIfDirty(model);
        const GrCombiner& c = model->m_combiner;
        // Stops at the shorter array, as each bound needs the matrix with the same index.
        for (unsigned g = 0; g < c.m_combinedBound.Count() && g < c.m_combined.Count(); ++g) {
            const GrBound& b = c.m_combinedBound[g];
            if (b.m_sphereRadius == 0 && b.m_boxExtent.x == 0 && b.m_boxExtent.y == 0 && b.m_boxExtent.z == 0)
                continue;  // an empty group
            // The box's centre through the group's matrix, its half sizes
            // through the matrix's absolute values.
            const GrMatrix& m = c.m_combined[g];
            CVector3 centre;
            GrMatrixTransformPoint(&centre, m, b.m_centre);
            const float e[3] = {b.m_boxExtent.x, b.m_boxExtent.y, b.m_boxExtent.z};
            const float mid[3] = {centre.x, centre.y, centre.z};
            float lo[3], hi[3];
            for (unsigned r = 0; r < 3; ++r) {
                // A quarter turn about z with half sizes (1, 2, 3) has rows (0, -1, 0), (1, 0, 0)
                // and (0, 0, 1), which gives (2, 1, 3). Without the absolute values the first
                // would come out as -2 and turn the box inside out.
                const float half = std::fabs(m.m[r][0]) * e[0] + std::fabs(m.m[r][1]) * e[1] +
                                   std::fabs(m.m[r][2]) * e[2];
                lo[r] = mid[r] - half;
                hi[r] = mid[r] + half;
            }
            // The first box sets both corners, because min and max hold nothing useful on entry.
            if (!any) {
                *min = {lo[0], lo[1], lo[2]};
                *max = {hi[0], hi[1], hi[2]};
                any = true;
                continue;
            }
            *min = {std::min(min->x, lo[0]), std::min(min->y, lo[1]), std::min(min->z, lo[2])};
            *max = {std::max(max->x, hi[0]), std::max(max->y, hi[1]), std::max(max->z, hi[2])};
        }
    }
    // With no models or only empty groups both corners are the origin, and false tells this apart
    // from a real box there.
    if (!any)
        *min = *max = {0, 0, 0};
    return any;
}

// ---------------------------------------------------------------- callbacks

static GrModelObject* ModelById(uint32_t modelId) {
    return static_cast<GrModelObject*>(GrIdFromId(DDI_MODEL, modelId));
}

uint32_t DdiModelGetTag(uint32_t modelId) {
    return ModelById(modelId)->m_tag;
}

// Passes on the combiner's own matrices without a copy, so the pointer is good only while they are
// left alone. The two functions below copy into the scratch vector instead.
void DdiModelGetBoneMatrices(uint32_t modelId, uint32_t submodel, const float** matrices) {
    unsigned count;
    const GrMatrix* first;
    IGrModelGetSubmodelTransforms(ModelById(modelId), submodel, &count, &first);
    *matrices = &first->m[0][0];
}

void DdiModelGetBoneMatrices4x4(uint32_t modelId, uint32_t submodel, uint32_t* count,
                                const float** matrices) {
    unsigned n;
    const GrMatrix* first;
    IGrModelGetSubmodelTransforms(ModelById(modelId), submodel, &n, &first);
    std::vector<float>& out = Scratch<float>();
    // Sixteen floats for each matrix, laid end to end.
    out.resize(size_t(n) * 16);
    for (unsigned i = 0; i < n; ++i)
        GrMatrixTo4x4(&out[size_t(i) * 16], first[i]);
    *count = n;
    *matrices = out.data();
}

void GrModelGetBoneMatrices3x4(uint32_t modelId, uint32_t submodel, uint32_t* count,
                               const float** matrices) {
    unsigned n;
    const GrMatrix* first;
    IGrModelGetSubmodelTransforms(ModelById(modelId), submodel, &n, &first);
    std::vector<float>& out = Scratch<float>();
    // Packed as three rows of four floats, so matrix i starts at float 12 * i.
    out.resize(size_t(n) * 12);
    for (unsigned i = 0; i < n; ++i)
        std::memcpy(&out[size_t(i) * 12], first[i].m, 12 * sizeof(float));
    *count = n;
    *matrices = out.data();
}

void DdiModelGetPerturbMatrices(uint32_t modelId, uint32_t count, const uint32_t* indexes,
                                const float** matrices) {
    GrModelObject* model = ModelById(modelId);
    std::vector<float>& out = Scratch<float>();
    out.resize(size_t(count) * 4);
    for (uint32_t i = 0; i < count; ++i) {
        if (indexes[i] == 0xFFFFFFFF)
            continue;
        // The low byte of the index picks the matrix: 0x102 reads matrix 2. Slot i of the output
        // belongs to indexes[i], so skipped entries still take up their place.
        const unsigned k = indexes[i] & 0xFF;
        ASSERT_TEXT(k < model->m_perturb.size(), "index < transformCount");
        const GrMatrix& m = model->m_perturb[k];
        float* e = &out[size_t(i) * 4];
        // The upper left 2x2 part, transposed: the output goes down the columns of the stored
        // matrix.
        e[0] = m.m[0][0];
        e[1] = m.m[1][0];
        e[2] = m.m[0][1];
        e[3] = m.m[1][1];
    }
    *matrices = out.data();
}

void DdiModelGetTextureMatrices(uint32_t modelId, uint32_t count, const uint32_t* indexes,
                                uint32_t flags3d, const float** matrices) {
    GrModelObject* model = ModelById(modelId);
    std::vector<float>& out = Scratch<float>();
    out.resize(size_t(count) * 16);
    for (uint32_t i = 0; i < count; ++i) {
        if (indexes[i] == 0xFFFFFFFF)
            continue;
        const unsigned k = indexes[i] & 0xFF;
        ASSERT_TEXT(k < model->m_texture.size(), "index < transformCount");
        const auto& m = model->m_texture[k].m;
        float* e = &out[size_t(i) * 16];
        // Bit i of flags3d asks for the full 3D form. Shifting a 32-bit value by 32 or more is
        // undefined, so entries from 32 on take the 2D form.
        if (i < 32 && (flags3d >> i) & 1) {
            // The stored three rows of four become columns, which puts the translation in the last
            // row, where (x, y, z, 1) as a row vector picks it up.
            const float rows[16] = {m[0][0], m[1][0], m[2][0], 0, m[0][1], m[1][1], m[2][1], 0,
                                    m[0][2], m[1][2], m[2][2], 0, m[0][3], m[1][3], m[2][3], 1};
            std::memcpy(e, rows, sizeof rows);
        } else {
            // For two coordinates the translation goes in the third row instead: (u, v, 1, 0) as a
            // row vector gives u * m[0][0] + v * m[0][1] + m[0][3] first. The stored third row and
            // column are dropped.
            const float rows[16] = {m[0][0], m[1][0], 0, 0, m[0][1], m[1][1], 0, 0,
                                    m[0][3], m[1][3], 1, 0, 0,       0,       0, 1};
            std::memcpy(e, rows, sizeof rows);
        }
    }
    *matrices = out.data();
}
