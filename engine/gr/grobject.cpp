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
    for (GrGeosetObject* geoset : m_geosets)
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

HGrMaterial GrMaterialCreatePasses(unsigned passCount, const unsigned*, const unsigned* stageCounts,
                                   unsigned stageTotalCount, const unsigned*,
                                   const HGrTexture* textures, const unsigned*, const unsigned*,
                                   const unsigned*, const void*, const void*, unsigned materialFlags,
                                   int sortOrder) {
    ASSERT(passCount && stageCounts && stageTotalCount && textures);
    unsigned stages = 0;
    for (unsigned i = 0; i < passCount; ++i)
        stages += stageCounts[i];
    ASSERT_TEXT(stages == stageTotalCount, "stageTotalCount");
    return GrMaterialCreate(1, textures, nullptr, nullptr, nullptr, nullptr, materialFlags, sortOrder);
}

int GrDeviceValidateMaterial(HGrDevice, HGrMaterial material) {
    return material && HandleGetObject(material, GR_KEY_MATERIAL) ? 1 : 0;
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

namespace {

unsigned s_textureSerial;  // names created textures for tests

std::u16string TextureName(const CGrTexture* texture) {
    if (!texture->m_path.empty())
        return texture->m_path;
    std::string name = "#" + std::to_string(texture->m_serial);
    return std::u16string(name.begin(), name.end());
}

uint32_t BlendOver(uint32_t dst, uint32_t src) {
    uint32_t a = src >> 24;
    uint32_t out = 0;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    uint32_t da = dst >> 24;
    out |= (a + (da * (255 - a) + 127) / 255) << 24;
    return out;
}

}  // namespace

HGrTexture GrTextureCreate(const uint32_t* bits, unsigned format, unsigned width, unsigned height,
                           unsigned, unsigned flags) {
    ASSERT(format == GR_FORMAT_ARGB8888);
    ASSERT(width && height && width <= 4096 && height <= 4096);
    auto* texture = new CGrTexture;
    texture->m_flags = flags;
    texture->m_serial = ++s_textureSerial;
    texture->m_width = width;
    texture->m_height = height;
    if (bits)
        texture->m_pixels.assign(bits, bits + size_t(width) * height);
    else
        texture->m_pixels.assign(size_t(width) * height, 0);
    return TextureHandle(texture);
}

HGrTexture GrTextureCreateEmpty(unsigned format, unsigned width, unsigned height, unsigned levels,
                                unsigned flags) {
    return GrTextureCreate(nullptr, format, width, height, levels, flags);
}

void GrTextureGetSize(HGrTexture texture, unsigned* width, unsigned* height) {
    CGrTexture* ptr = GrTextureLookup(texture);
    *width = ptr->m_width;
    *height = ptr->m_height;
}

void GrTextureBlt(HGrTexture dst, const int dstPos[2], HGrTexture src, const int srcRect[4],
                  unsigned, int blend) {
    CGrTexture* to = GrTextureLookup(dst);
    CGrTexture* from = GrTextureLookup(src);
    to->m_blits.push_back({TextureName(from), dstPos[0], dstPos[1], srcRect[0], srcRect[1],
                           srcRect[2], srcRect[3], blend});
    if (to->m_pixels.empty() || from->m_pixels.empty())
        return;
    for (int row = 0; row < srcRect[3]; ++row) {
        for (int col = 0; col < srcRect[2]; ++col) {
            int sx = srcRect[0] + col, sy = srcRect[1] + row;
            int dx = dstPos[0] + col, dy = dstPos[1] + row;
            if (sx < 0 || sy < 0 || unsigned(sx) >= from->m_width || unsigned(sy) >= from->m_height)
                continue;
            if (dx < 0 || dy < 0 || unsigned(dx) >= to->m_width || unsigned(dy) >= to->m_height)
                continue;
            uint32_t s = from->m_pixels[size_t(sy) * from->m_width + unsigned(sx)];
            uint32_t& d = to->m_pixels[size_t(dy) * to->m_width + unsigned(dx)];
            d = blend ? BlendOver(d, s) : s;
        }
    }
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
    for (const CGrTexture* texture : material->m_textures) {
        info.textures.push_back(TextureName(texture));
        info.sizes.push_back(texture->m_width);
        info.sizes.push_back(texture->m_height);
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

std::u16string GrTestTextureName(HGrTexture texture) {
    return TextureName(GrTextureLookup(texture));
}

std::vector<uint32_t> GrTestTexturePixels(HGrTexture texture) {
    return GrTextureLookup(texture)->m_pixels;
}

std::vector<GrTestBlit> GrTestTextureBlits(HGrTexture texture) {
    return GrTextureLookup(texture)->m_blits;
}

std::u16string GrTestTextureNameById(uint32_t textureId) {
    return TextureName(static_cast<CGrTexture*>(GrIdFromId(DDI_TEXTURE, textureId)));
}

uint32_t GrTestTextureId(HGrTexture texture) {
    return GrTextureLookup(texture)->m_id;
}
