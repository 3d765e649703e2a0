// Frame models: the small 2-D models that content layers hold. Textured
// quads, nine-slice models that stretch an art file's middle and keep its
// borders, and dashed outlines; art textures are cached by file name.
#include <cmath>
#include <string>
#include <unordered_map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"

namespace {

constexpr uint32_t FRAME_MODEL_TAG = HANDLE_KEY('f', 'r', 'm', 'e');
constexpr unsigned FRAME_RENDER_GROUP = 6;
constexpr unsigned FRAME_MATERIAL_FLAGS = 0x3E0;
constexpr unsigned ART_TEXTURE_FLAGS = 48;

// Art textures by file name (as given; the graphics core shares files
// without case on its own).
std::unordered_map<std::u16string, HGrTexture>& ArtCache() {
    static std::unordered_map<std::u16string, HGrTexture> s_cache;
    return s_cache;
}

HGrTexture ArtTexture(const char16_t* artFile) {
    ASSERT(artFile);
    auto& cache = ArtCache();
    auto found = cache.find(artFile);
    if (found != cache.end())
        return found->second;
    HGrTexture texture = GrTextureCreateFromFile(artFile, ART_TEXTURE_FLAGS);
    ASSERT_TEXT(texture, "texture");
    cache.emplace(artFile, texture);
    return texture;
}

HGrModel BuildModel(unsigned vertexCount, const float* vertices, unsigned indexCount,
                    const uint16_t* indices, HGrMaterial material) {
    HGrGeoset geoset =
        GrGeosetCreate(vertexCount, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices, indexCount,
                       indices, 0);
    HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
    HandleClose(geoset);
    ASSERT_TEXT(model, "model");
    FrameModelFinish(model);
    return model;
}

// One axis of a nine-slice: the four edge positions and their texture
// coordinates. lowBorder is the border at p0's end. h is half a texel.
void SliceAxis(float p0, float p1, float lowBorder, float highBorder, float artSize,
               bool textureRunsDown, float pos[4], float tex[4]) {
    float h = 0.5f / artSize;
    float dir = p1 >= p0 ? 1.0f : -1.0f;
    float inner0 = p0 + dir * lowBorder;
    float inner1 = p1 - dir * highBorder;
    float t0, t1;  // texture coordinates of the inner edges, low end first
    if ((inner1 - inner0) * dir >= 0) {
        t0 = h + (1 - 2 * h) * (lowBorder / artSize);
        t1 = h + (1 - 2 * h) * (1 - highBorder / artSize);
    } else {
        // Narrower than both borders: they meet at a point that splits the
        // rectangle in the ratio of the border widths.
        float split = p0 + (lowBorder / (lowBorder + highBorder)) * (p1 - p0);
        inner0 = inner1 = split;
        t0 = std::fabs(split - p0) / artSize;
        t1 = 1 - std::fabs(p1 - split) / artSize;
    }
    pos[0] = p0;
    pos[1] = inner0;
    pos[2] = inner1;
    pos[3] = p1;
    tex[0] = h;
    tex[1] = t0;
    tex[2] = t1;
    tex[3] = 1 - h;
    if (textureRunsDown) {
        // Texture rows run downward: the low (bottom) end takes the high v.
        for (unsigned i = 0; i < 4; ++i)
            tex[i] = 1 - tex[i];
    }
}

}  // namespace

void FrameModelFinish(HGrModel model) {
    GrModelSetTag(model, FRAME_MODEL_TAG);
    GrModelSetRenderGroup(model, FRAME_RENDER_GROUP);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(model, 0);
}

HGrMaterial FrameModelArtMaterial(const char16_t* artFile, unsigned textureOp,
                                  unsigned layerFlags) {
    HGrTexture texture = ArtTexture(artFile);
    layerFlags |= 0x180;
    if (!(layerFlags & 0x100000))
        layerFlags |= 0x12;
    return GrMaterialCreate(1, &texture, &textureOp, &layerFlags, nullptr, nullptr,
                            FRAME_MATERIAL_FLAGS, textureOp < 13 ? 0 : 12);
}

HGrModel FrameModelQuad(const FrameRectF& r, FramePoint uv1, FramePoint uv2,
                        HGrMaterial material) {
    // Left edge u1, right edge u2, top edge v1, bottom edge v2: an image
    // whose rows run downward stands upright.
    const float vertices[4 * 5] = {
        r.x0, r.y0, 0, uv1.x, uv2.y,  //
        r.x1, r.y0, 0, uv2.x, uv2.y,  //
        r.x1, r.y1, 0, uv2.x, uv1.y,  //
        r.x0, r.y1, 0, uv1.x, uv1.y,
    };
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    return BuildModel(4, vertices, 6, indices, material);
}

HGrModel FrameModelArtQuad(const FrameRectF& rect, const char16_t* artFile, FramePoint artDims,
                           FramePoint texPos, FramePoint texSize, unsigned textureOp,
                           unsigned layerFlags) {
    HGrMaterial material = FrameModelArtMaterial(artFile, textureOp, layerFlags);
    float hx = 0.5f / artDims.x, hy = 0.5f / artDims.y;
    FramePoint uv1{texPos.x / artDims.x + hx, texPos.y / artDims.y + hy};
    FramePoint uv2{(texPos.x + texSize.x) / artDims.x - hx,
                   (texPos.y + texSize.y) / artDims.y - hy};
    HGrModel model = FrameModelQuad(rect, uv1, uv2, material);
    HandleClose(material);
    return model;
}

HGrModel FrameModelNineSlice(const FrameRectF& rect, const FrameRectF& border,
                             const char16_t* artFile, FramePoint artDims, unsigned textureOp,
                             unsigned layerFlags) {
    float xs[4], us[4], ys[4], vs[4];
    SliceAxis(rect.x0, rect.x1, border.x0, border.x1, artDims.x, false, xs, us);
    SliceAxis(rect.y0, rect.y1, border.y0, border.y1, artDims.y, true, ys, vs);
    float vertices[16 * 5];
    for (unsigned row = 0; row < 4; ++row) {
        for (unsigned col = 0; col < 4; ++col) {
            float* v = vertices + (row * 4 + col) * 5;
            v[0] = xs[col];
            v[1] = ys[row];
            v[2] = 0;
            v[3] = us[col];
            v[4] = vs[row];
        }
    }
    uint16_t indices[54];
    unsigned n = 0;
    for (unsigned row = 0; row < 3; ++row) {
        for (unsigned col = 0; col < 3; ++col) {
            auto at = [&](unsigned r, unsigned c) { return uint16_t(r * 4 + c); };
            const uint16_t quad[6] = {at(row, col),     at(row, col + 1),     at(row + 1, col + 1),
                                      at(row, col),     at(row + 1, col + 1), at(row + 1, col)};
            for (uint16_t index : quad)
                indices[n++] = index;
        }
    }
    HGrMaterial material = FrameModelArtMaterial(artFile, textureOp, layerFlags);
    HGrModel model = BuildModel(16, vertices, 54, indices, material);
    HandleClose(material);
    return model;
}

HGrModel FrameModelDashed(const FrameRectF& r, uint32_t pattern, uint32_t color) {
    uint32_t bits[32 * 32];
    for (unsigned row = 0; row < 32; ++row)
        for (unsigned col = 0; col < 32; ++col)
            bits[row * 32 + col] = (pattern >> col) & 1 ? color : 0;
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(bits)};
    HGrTexture texture = GrTextureCreate(level, GR_FORMAT_ARGB8888, {32, 32}, 1, 0);
    unsigned op = 7, flags = 0x400312;
    HGrMaterial material =
        GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, FRAME_MATERIAL_FLAGS, 0);
    HandleClose(texture);
    float w = std::fabs(r.x1 - r.x0) / 32, h = std::fabs(r.y1 - r.y0) / 32;
    // Four sides as line segments, each with the pattern running along it.
    const float vertices[8 * 5] = {
        r.x0, r.y0, 0, 0, 0,  r.x1, r.y0, 0, w, 0,  //
        r.x1, r.y0, 0, 0, 0,  r.x1, r.y1, 0, h, 0,  //
        r.x1, r.y1, 0, 0, 0,  r.x0, r.y1, 0, w, 0,  //
        r.x0, r.y1, 0, 0, 0,  r.x0, r.y0, 0, h, 0,
    };
    const uint16_t indices[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    HGrModel model = BuildModel(8, vertices, 8, indices, material);
    HandleClose(material);
    return model;
}

void FrameReleaseAllModels() {
    for (auto& entry : ArtCache())
        HandleClose(entry.second);
    ArtCache().clear();
}
