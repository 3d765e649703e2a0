// Materials, geosets and models as recorded objects.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtex.h"

CGrMaterial::~CGrMaterial() {
    IGrMaterialReleaseParts(this);
}

CGrModel::~CGrModel() {
    for (GrGeosetObject* geoset : m_geosets)
        geoset->Release();
    for (CGrMaterial* material : m_materials)
        material->Release();
}

CGrMaterial* GrMaterialLookup(HGrMaterial material) {
    auto* ptr = static_cast<CGrMaterial*>(HandleGetObject(material, GR_KEY_MATERIAL));
    ASSERT_TEXT(ptr, "materialPtr");
    return ptr;
}

CGrModel* GrModelLookup(HGrModel model) {
    auto* ptr = static_cast<CGrModel*>(HandleGetObject(model, GR_KEY_MODEL));
    ASSERT_TEXT(ptr, "modelPtr");
    return ptr;
}

HGrModel GrModelCreate(unsigned submodelCount, const HGrGeoset* geosets,
                       const HGrMaterial* materials, const void*, const void*) {
    ASSERT(!submodelCount || (geosets && materials));
    auto* model = new CGrModel;
    for (unsigned i = 0; i < submodelCount; ++i) {
        GrGeosetObject* geoset = IGrGeosetFromHandle(geosets[i]);
        CGrMaterial* material = GrMaterialLookup(materials[i]);
        geoset->AddRef();
        material->AddRef();
        model->m_geosets.push_back(geoset);
        model->m_materials.push_back(material);
    }
    return HandleCreate(model, "HGrModel", GR_KEY_MODEL);
}

void GrModelSetTag(HGrModel model, uint32_t tag) {
    GrModelLookup(model)->m_tag = tag;
}

void GrModelSetRenderGroup(HGrModel model, unsigned group) {
    GrModelLookup(model)->m_renderGroup = group;
}

void GrModelSetTransform(HGrModel model, unsigned index) {
    ASSERT(index < 2);
    GrModelLookup(model)->m_transforms[index] = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
}

void GrModelSetAlpha(HGrModel model, unsigned alpha) {
    ASSERT(alpha <= 255);
    GrModelLookup(model)->m_alpha = alpha;
}

void GrModelSetColor(HGrModel model, uint32_t color) {
    CGrModel* ptr = GrModelLookup(model);
    ptr->m_rgb = color & 0xFFFFFF;
    ptr->m_alpha = color >> 24;
}

void GrModelSetTextureTransform(HGrModel model, unsigned index) {
    CGrModel* ptr = GrModelLookup(model);
    if (ptr->m_texTransforms.size() <= index)
        ptr->m_texTransforms.resize(size_t(index) + 1, GrMatrix{});
    ptr->m_texTransforms[index] = GrTransformGetCurrent(GR_TRANSFORM_TEXTURE);
}

uint32_t GrTestModelColor(HGrModel model) {
    CGrModel* ptr = GrModelLookup(model);
    return uint32_t(ptr->m_alpha) << 24 | ptr->m_rgb;
}

std::vector<GrMatrix> GrTestModelTextureTransforms(HGrModel model) {
    return GrModelLookup(model)->m_texTransforms;
}

std::u16string GrTestModelText(HGrModel model) {
    return GrModelLookup(model)->m_text;
}

uint32_t GrTestModelTag(HGrModel model) {
    return GrModelLookup(model)->m_tag;
}

void GrModelEnableHitTest(HGrModel model, unsigned value) {
    GrModelLookup(model)->m_enabled = value;
}

void GrModelMarkCached(unsigned count, const HGrModel* models) {
    for (unsigned i = 0; i < count; ++i)
        ++GrModelLookup(models[i])->m_cached;
}

void GrModelUnmarkCached(unsigned count, const HGrModel* models) {
    for (unsigned i = 0; i < count; ++i) {
        CGrModel* ptr = GrModelLookup(models[i]);
        ASSERT_TEXT(ptr->m_cached, "m_cached");
        --ptr->m_cached;
    }
}

std::vector<float> IGrGeosetReadPositionsUv(const GrGeosetObject* geoset) {
    uint32_t count, fvf;
    const void* vertices;
    GrDdiGetCallbacks()->geosetGetVertices(GrGeosetGetId(geoset), &count, &vertices, &fvf);
    constexpr uint32_t POS_UV = GR_FVF_POSITION | GR_FVF_TEXCOORDS(1);
    std::vector<float> out(size_t(count) * 5);
    // A grouped code is read through identity transforms, one per group byte.
    std::vector<GrMatrix> identities((fvf & GR_FVF_GROUP) ? 256 : 0);
    for (GrMatrix& m : identities)
        GrMatrixIdentity(&m);
    ConvertFvf(out.data(), 0, POS_UV, vertices, fvf, count, identities.data(), 0);
    return out;
}

std::vector<float> GrTestModelVertices(HGrModel model) {
    CGrModel* ptr = GrModelLookup(model);
    return ptr->m_geosets.empty() ? std::vector<float>{}
                                  : IGrGeosetReadPositionsUv(ptr->m_geosets[0]);
}

std::vector<uint16_t> GrTestModelIndices(HGrModel model) {
    CGrModel* ptr = GrModelLookup(model);
    if (ptr->m_geosets.empty())
        return {};
    uint32_t count, inUse;
    const uint16_t* indices;
    GrDdiGetCallbacks()->geosetGetIndices(GrGeosetGetId(ptr->m_geosets[0]), &count, &indices,
                                          &inUse);
    return std::vector<uint16_t>(indices, indices + count);
}

unsigned GrTestModelAlpha(HGrModel model) {
    return GrModelLookup(model)->m_alpha;
}

unsigned GrTestModelEnabled(HGrModel model) {
    return GrModelLookup(model)->m_enabled;
}

unsigned GrTestModelCached(HGrModel model) {
    return GrModelLookup(model)->m_cached;
}

static GrTestMaterial MaterialInfo(const CGrMaterial* material) {
    GrTestMaterial info{{}, material->m_flags, material->m_sortOrder, {}};
    for (CIGrTexture* texture : material->m_set->m_textures) {
        Coord2u dims = IGrTexture2d(texture)->m_dims;
        info.textures.push_back(texture->m_data->m_name);
        info.sizes.push_back(dims.x);
        info.sizes.push_back(dims.y);
    }
    return info;
}

GrTestMaterial GrTestModelMaterial(HGrModel model) {
    CGrModel* ptr = GrModelLookup(model);
    return ptr->m_materials.empty() ? GrTestMaterial{} : MaterialInfo(ptr->m_materials[0]);
}

GrTestMaterial GrTestMaterialInfo(HGrMaterial material) {
    return MaterialInfo(GrMaterialLookup(material));
}

