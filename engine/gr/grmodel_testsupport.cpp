// The renderer models' and materials' read-backs (grtest.h). Test support:
// the tests link it, the program does not.
#include "engine/gr/grcombine.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grpriv.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtex.h"

namespace {

// A geoset's vertices as {x, y, z, u, v} floats, read as a back end does
// (callback 17); elements the code lacks read as 0.
std::vector<float> ReadPositionsUv(const GrGeosetObject* geoset) {
    uint32_t count, fvf;
    const void* vertices;
    GrDdiGetCallbacks()->geosetGetVertices(GrGeosetGetId(geoset), &count, &vertices, &fvf);
    constexpr uint32_t POS_UV = GR_FVF_POSITION | GR_FVF_TEXCOORDS(1);
    // Five floats for each vertex, so vertex i starts at 5 * i.
    std::vector<float> out(size_t(count) * 5);
    // A grouped code is read through identity transforms, one per group byte.
    std::vector<GrMatrix> identities((fvf & GR_FVF_GROUP) ? 256 : 0);
    // A group byte runs from 0 to 255, so 256 matrices cover any value. Identities leave the
    // positions as stored.
    for (GrMatrix& m : identities)
        GrMatrixIdentity(&m);
    ConvertFvf(out.data(), 0, POS_UV, vertices, fvf, count, identities.data(), 0);
    return out;
}

// The sizes are flat, two for each texture: texture i has its width at 2 * i and its height at 2 *
// i + 1.
GrTestMaterial MaterialInfo(const CGrMaterial* material) {
    GrTestMaterial info{{}, material->m_flags, material->m_sortOrder, {}};
    for (CIGrTexture* texture : material->m_set->m_textures) {
        Coord2u dims = IGrTexture2d(texture)->m_dims;
        info.textures.push_back(texture->m_data->m_name);
        info.sizes.push_back(dims.x);
        info.sizes.push_back(dims.y);
    }
    return info;
}

}  // namespace

GrTestMaterial GrTestMaterialInfo(HGrMaterial material) {
    return MaterialInfo(GrMaterialLookup(material));
}

namespace {

// Null for a model without submodels, for which each reader below picks its own default. The
// pointer leads into m_submodel, so it must not be kept across a change to that array.
GrSubmodel* FirstSubmodel(HGrModel model) {
    GrModelObject* ptr = IGrModelLookup(model);
    return ptr->m_submodel.empty() ? nullptr : &ptr->m_submodel[0];
}

}  // namespace

uint32_t GrTestModelColor(HGrModel model) {
    // With no submodel the answer is opaque white, the color a new submodel starts with.
    GrSubmodel* s = FirstSubmodel(model);
    return s ? s->color : 0xFFFFFFFF;
}

unsigned GrTestModelAlpha(HGrModel model) {
    // The top byte: 0x80FFFFFF gives 0x80.
    return GrTestModelColor(model) >> 24;
}

unsigned GrTestModelVisible(HGrModel model) {
    GrSubmodel* s = FirstSubmodel(model);
    return s ? s->visible : 0;
}

unsigned GrTestModelCached(HGrModel model) {
    return IGrModelLookup(model)->m_cachedCount;
}

std::vector<GrMatrix> GrTestModelTextureTransforms(HGrModel model) {
    // Returned by value, so later changes to the model do not show in it.
    return IGrModelLookup(model)->m_texture;
}

uint32_t GrTestModelTag(HGrModel model) {
    return IGrModelLookup(model)->m_tag;
}

std::vector<float> GrTestModelVertices(HGrModel model) {
    GrSubmodel* s = FirstSubmodel(model);
    // A submodel need not have a geoset; without one the result is empty.
    return s && s->m_geoset ? ReadPositionsUv(s->m_geoset) : std::vector<float>{};
}

std::vector<uint16_t> GrTestModelIndices(HGrModel model) {
    GrSubmodel* s = FirstSubmodel(model);
    if (!s || !s->m_geoset)
        return {};
    uint32_t count, inUse;
    const uint16_t* indices;
    DdiGeosetGetIndices(s->geosetId, &count, &indices, &inUse);
    // Copies the indices out, so the result does not depend on the geoset's lifetime.
    return std::vector<uint16_t>(indices, indices + count);
}

GrTestMaterial GrTestModelMaterial(HGrModel model) {
    GrSubmodel* s = FirstSubmodel(model);
    return s ? MaterialInfo(s->material) : GrTestMaterial{};
}
