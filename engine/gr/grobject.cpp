// Textures, materials, geosets and models as recorded objects.
#include <cstring>
#include <unordered_map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/gr/grpriv.h"

namespace {

// File textures by lower-cased path; an entry lives as long as its texture.
std::unordered_map<std::u16string, CGrTexture*>& FileTextures() {
    static std::unordered_map<std::u16string, CGrTexture*> s_files;
    return s_files;
}

std::u16string FoldCase(const char16_t* path) {
    std::u16string folded(path);
    for (char16_t& ch : folded)
        if (ch >= u'A' && ch <= u'Z')
            ch = char16_t(ch - u'A' + u'a');
    return folded;
}

HGrTexture TextureHandle(CGrTexture* texture) {
    return HandleCreate(texture, "HGrTexture", GR_KEY_TEXTURE);
}

HGrMaterial MaterialHandle(CGrMaterial* material) {
    return HandleCreate(material, "HGrMaterial", GR_KEY_MATERIAL);
}

}  // namespace

CGrTexture::~CGrTexture() {
    if (!m_path.empty())
        FileTextures().erase(m_path);
}

CGrMaterial::~CGrMaterial() {
    for (CGrTexture* texture : m_textures)
        texture->Release();
}

CGrModel::~CGrModel() {
    for (CGrGeoset* geoset : m_geosets)
        geoset->Release();
    for (CGrMaterial* material : m_materials)
        material->Release();
}

CGrTexture* GrTextureLookup(HGrTexture texture) {
    auto* ptr = static_cast<CGrTexture*>(HandleGetObject(texture, GR_KEY_TEXTURE));
    ASSERT_TEXT(ptr, "texturePtr");
    return ptr;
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

HGrTexture GrTextureCreateSolidColorFlags(uint32_t color, unsigned flags) {
    auto* texture = new CGrTexture;
    texture->m_color = color;
    texture->m_flags = flags;
    return TextureHandle(texture);
}

HGrTexture GrTextureCreateFromFile(const char16_t* path, unsigned flags) {
    ASSERT(path);
    std::u16string key = FoldCase(path);
    auto found = FileTextures().find(key);
    if (found != FileTextures().end())
        return TextureHandle(found->second);
    auto* texture = new CGrTexture;
    texture->m_path = key;
    texture->m_flags = flags;
    FileTextures().emplace(key, texture);
    return TextureHandle(texture);
}

HGrTexture GrTextureCreateReference(HGrTexture texture) {
    return TextureHandle(GrTextureLookup(texture));
}

HGrMaterial GrMaterialCreateSolidColorFlags(uint32_t color, unsigned flags, unsigned) {
    auto* material = new CGrMaterial;
    material->m_color = color;
    material->m_flags = flags;
    return MaterialHandle(material);
}

HGrMaterial GrMaterialCreate(unsigned layerCount, const HGrTexture* textures, const unsigned*,
                             const unsigned*, const float*, const float*,
                             unsigned materialFlags, int sortOrder) {
    ASSERT(!layerCount || textures);
    auto* material = new CGrMaterial;
    for (unsigned i = 0; i < layerCount; ++i) {
        if (!textures[i])
            continue;
        CGrTexture* texture = GrTextureLookup(textures[i]);
        texture->AddRef();
        material->m_textures.push_back(texture);
    }
    material->m_flags = materialFlags;
    material->m_sortOrder = sortOrder;
    return MaterialHandle(material);
}

HGrGeoset GrGeosetCreate(unsigned vertexCount, unsigned vertexLayout, const float* vertices,
                         unsigned indexCount, const uint16_t* indices, unsigned) {
    ASSERT(vertexLayout == GR_VERTEX_POS_UV);
    ASSERT(!vertexCount || vertices);
    ASSERT(!indexCount || indices);
    for (unsigned i = 0; i < indexCount; ++i) {
        uint16_t index = indices[i];
        ASSERT(index < vertexCount);
    }
    auto* geoset = new CGrGeoset;
    geoset->m_layout = vertexLayout;
    geoset->m_vertices.assign(vertices, vertices + size_t(vertexCount) * 5);
    geoset->m_indices.assign(indices, indices + indexCount);
    return HandleCreate(geoset, "HGrGeoset", GR_KEY_GEOSET);
}

HGrModel GrModelCreate(unsigned submodelCount, const HGrGeoset* geosets,
                       const HGrMaterial* materials, const void*, const void*) {
    ASSERT(!submodelCount || (geosets && materials));
    auto* model = new CGrModel;
    for (unsigned i = 0; i < submodelCount; ++i) {
        auto* geoset = static_cast<CGrGeoset*>(HandleGetObject(geosets[i], GR_KEY_GEOSET));
        ASSERT_TEXT(geoset, "geosetPtr");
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
    std::memcpy(GrModelLookup(model)->m_transforms[index], GrTransformGetWorld(),
                16 * sizeof(float));
}

void GrModelSetAlpha(HGrModel model, unsigned alpha) {
    ASSERT(alpha <= 255);
    GrModelLookup(model)->m_alpha = alpha;
}

std::u16string GrTestModelText(HGrModel model) {
    return GrModelLookup(model)->m_text;
}

uint32_t GrTestModelTag(HGrModel model) {
    return GrModelLookup(model)->m_tag;
}
