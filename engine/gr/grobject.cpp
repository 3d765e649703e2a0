// Material lookups and the test views of materials and geosets.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtex.h"

const GrTestRecorder* g_grTestRecorder;

CGrMaterial::~CGrMaterial() {
    if (g_grTestRecorder)
        g_grTestRecorder->forget(this);
    IGrMaterialReleaseParts(this);
}

CGrMaterial* GrMaterialLookup(HGrMaterial material) {
    auto* ptr = static_cast<CGrMaterial*>(HandleGetObject(material, GR_KEY_MATERIAL));
    ASSERT_TEXT(ptr, "materialPtr");
    return ptr;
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

GrTestMaterial IGrTestMaterialInfo(const CGrMaterial* material) {
    GrTestMaterial info{{}, material->m_flags, material->m_sortOrder, {}};
    for (CIGrTexture* texture : material->m_set->m_textures) {
        Coord2u dims = IGrTexture2d(texture)->m_dims;
        info.textures.push_back(texture->m_data->m_name);
        info.sizes.push_back(dims.x);
        info.sizes.push_back(dims.y);
    }
    return info;
}

GrTestMaterial GrTestMaterialInfo(HGrMaterial material) {
    return IGrTestMaterialInfo(GrMaterialLookup(material));
}

