// Primitive builders: boxes, closed cylinders, discs and rectangles as
// geosets and models, and textures and materials of one solid colour made
// from a single 4 x 4 DXT block.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtex.h"

namespace {

// Position, normal, one texture coordinate pair: the vertex code below.
struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
// The vertices are passed to GrGeosetCreate as raw memory, so the struct may hold no padding and
// its fields must keep the order that the format code describes.
static_assert(sizeof(Vertex) == 32);
constexpr uint32_t BUILD_FVF = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORDS(1);
static_assert(BUILD_FVF == 0x105);

constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;
// 16-bit indices reach 65536 vertices.
constexpr unsigned MAX_VERTICES = 0x10000;

// The geometry builders here all end in this call, which keeps the layout and its format code
// paired. Indices are 16 bits wide, so the callers must limit the vertex count first.
HGrGeoset MakeGeoset(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices) {
    return GrGeosetCreate(unsigned(vertices.size()), BUILD_FVF, vertices.data(),
                          unsigned(indices.size()), indices.data(), 0);
}

// The one-submodel model of a geoset; the model keeps its own reference.
HGrModel MakeModel(HGrGeoset geoset, HGrMaterial material) {
    // A null geoset passes straight through, so the model builders can nest a geoset builder
    // without checking its result.
    if (!geoset)
        return nullptr;
    HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
    // This function takes over the caller's reference and closes it whether or not the model was
    // made.
    HandleClose(geoset);
    return model;
}

}  // namespace

// ---------------------------------------------------------------- geometry

HGrGeoset GrBuildBoxGeoset(const CVector3& minPoint, const CVector3& maxPoint) {
    ASSERT_TEXT(maxPoint.x >= minPoint.x, "maxPoint.x >= minPoint.x");
    ASSERT_TEXT(maxPoint.y >= minPoint.y, "maxPoint.y >= minPoint.y");
    ASSERT_TEXT(maxPoint.z >= minPoint.z, "maxPoint.z >= minPoint.z");
    // The same conditions are tested again so that bad input yields null should execution continue
    // past the asserts. Equal coordinates are allowed and give a flat box; a NaN fails, because
    // the comparisons are negated as a whole.
    if (!(maxPoint.x >= minPoint.x && maxPoint.y >= minPoint.y && maxPoint.z >= minPoint.z))
        return nullptr;
    const float x0 = minPoint.x, y0 = minPoint.y, z0 = minPoint.z;
    const float x1 = maxPoint.x, y1 = maxPoint.y, z1 = maxPoint.z;
    const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    // The bottom and top are fans around their centres; u runs once around
    // the four sides in quarters.
    const std::vector<Vertex> vertices = {
        {cx, cy, z0, 0, 0, -1, 0, 0},
        {x0, y0, z0, 0, 0, -1, 0, 0.25f},
        {x1, y0, z0, 0, 0, -1, 0.25f, 0.25f},
        {x1, y1, z0, 0, 0, -1, 0.5f, 0.25f},
        {x0, y1, z0, 0, 0, -1, 0.75f, 0.25f},
        {cx, cy, z1, 0, 0, 1, 0, 1},
        {x0, y0, z1, 0, 0, 1, 0, 0.75f},
        {x1, y0, z1, 0, 0, 1, 0.25f, 0.75f},
        {x1, y1, z1, 0, 0, 1, 0.5f, 0.75f},
        {x0, y1, z1, 0, 0, 1, 0.75f, 0.75f},
        {x0, y0, z0, 0, -1, 0, 0, 0.25f},
        {x1, y0, z0, 0, -1, 0, 0.25f, 0.25f},
        {x0, y0, z1, 0, -1, 0, 0, 0.75f},
        {x1, y0, z1, 0, -1, 0, 0.25f, 0.75f},
        {x1, y0, z0, 1, 0, 0, 0.25f, 0.25f},
        {x1, y1, z0, 1, 0, 0, 0.5f, 0.25f},
        {x1, y0, z1, 1, 0, 0, 0.25f, 0.75f},
        {x1, y1, z1, 1, 0, 0, 0.5f, 0.75f},
        {x1, y1, z0, 0, 1, 0, 0.5f, 0.25f},
        {x0, y1, z0, 0, 1, 0, 0.75f, 0.25f},
        {x1, y1, z1, 0, 1, 0, 0.5f, 0.75f},
        {x0, y1, z1, 0, 1, 0, 0.75f, 0.75f},
        {x0, y1, z0, -1, 0, 0, 0.75f, 0.25f},
        {x0, y0, z0, -1, 0, 0, 1, 0.25f},
        {x0, y1, z1, -1, 0, 0, 0.75f, 0.75f},
        {x0, y0, z1, -1, 0, 0, 1, 0.75f},
    };
    // Four triangles each for bottom and top, then two for each side: 16 triangles over 26
    // vertices. Each corner appears three times, because its three faces need different normals.
    // The winding follows those normals: for a, b, c the cross product of b - a and c - a points
    // out of the box, as in 10, 11, 12, where +x cross +z gives -y. Reordering the vertices breaks
    // this table.
    const std::vector<uint16_t> indices = {
        0,  2,  1,  0,  3,  2,  0,  4,  3,  0,  1,  4,  5,  6,  7,  5,
        7,  8,  5,  8,  9,  5,  9,  6,  10, 11, 12, 12, 11, 13, 14, 15,
        16, 16, 15, 17, 18, 19, 20, 20, 19, 21, 22, 23, 24, 24, 23, 25,
    };
    return MakeGeoset(vertices, indices);
}

// Builds a closed cylinder whose caps and side share no vertices, since their normals differ. Two
// cap centres, two rims of rings + 1 and a side of 2 * (rings + 1) make 4 * rings + 6 vertices, so
// the largest count accepted is 16382.
HGrGeoset GrBuildRingGeoset(const CVector2& centre, float radius, const float zRange[2],
                            unsigned rings) {
    ASSERT_TEXT(rings >= 3, "rings >= 3");
    // The sum is formed in 64 bits so that a huge count cannot wrap around and pass.
    ASSERT_TEXT(4 * uint64_t(rings) + 6 <= MAX_VERTICES, "4 * rings + 6 <= 65536");
    if (rings < 3 || 4 * uint64_t(rings) + 6 > MAX_VERTICES)
        return nullptr;
    const float z0 = zRange[0], z1 = zRange[1];
    const float h = std::fabs(z1 - z0);
    // v follows the angle at which the rim is seen from the cylinder's middle, with 0 and 1 kept
    // for the cap centres. When half the height equals the radius the angle is PI / 4, so lift is
    // 0.25 and the rims lie at 0.75 and 0.25.
    const float lift = std::atan2(h / 2, radius) / PI;
    const float vTop = 0.5f + lift, vBottom = 0.5f - lift;
    // Angles accumulate in single precision; the last one is exactly 0 so
    // that the seam closes.
    std::vector<float> cosines(rings + 1), sines(rings + 1);
    float theta = 0;
    const float step = TWO_PI / float(rings);
    for (unsigned k = 0; k <= rings; ++k) {
        const float angle = k == rings ? 0.0f : theta;
        cosines[k] = std::cos(angle);
        sines[k] = std::sin(angle);
        theta += step;
    }
    // The first and last vertices of a rim share a position but have u 0 and 1; joining them would
    // run the texture backwards across the last segment.
    auto u = [&](unsigned k) { return float(k) / float(rings); };
    std::vector<Vertex> vertices;
    vertices.reserve(4 * rings + 6);
    // The index code below relies on this order: top centre, top rim, bottom centre, bottom rim,
    // side. With 3 rings these are vertex 0, 1 to 4, 5, 6 to 9 and 10 to 17.
    vertices.push_back({centre.x, centre.y, z1, 0, 0, 1, 0.5f, 1});
    for (unsigned k = 0; k <= rings; ++k)
        vertices.push_back({centre.x + radius * cosines[k], centre.y + radius * sines[k], z1, 0, 0,
                            1, u(k), vTop});
    vertices.push_back({centre.x, centre.y, z0, 0, 0, -1, 0.5f, 0});
    for (unsigned k = 0; k <= rings; ++k)
        vertices.push_back({centre.x + radius * cosines[k], centre.y + radius * sines[k], z0, 0, 0,
                            -1, u(k), vBottom});
    // The side repeats the rim positions with normals pointing outwards, top and bottom
    // alternating, so each step around advances by two vertices.
    for (unsigned k = 0; k <= rings; ++k) {
        const float px = centre.x + radius * cosines[k], py = centre.y + radius * sines[k];
        vertices.push_back({px, py, z1, cosines[k], sines[k], 0, u(k), vTop});
        vertices.push_back({px, py, z0, cosines[k], sines[k], 0, u(k), vBottom});
    }
    std::vector<uint16_t> indices;
    indices.reserve(12 * rings);
    auto tri = [&](unsigned a, unsigned b, unsigned c) {
        indices.push_back(uint16_t(a));
        indices.push_back(uint16_t(b));
        indices.push_back(uint16_t(c));
    };
    for (unsigned j = 0; j < rings; ++j)
        tri(0, j + 1, j + 2);
    // The bottom fan is wound the other way from the top one, since it faces -z. With 3 rings its
    // first triangle is 5, 7, 6.
    for (unsigned k = 0; k < rings; ++k)
        tri(rings + 2, rings + k + 4, rings + k + 3);
    for (unsigned k = 0; k < rings; ++k) {
        // r is the top vertex of segment k, r + 1 the one below it, and r + 2 and r + 3 the next
        // pair. With 3 rings, segment 0 is 10, 11, 12 and 12, 11, 13.
        const unsigned r = 2 * (rings + 2) + 2 * k;
        tri(r, r + 1, r + 2);
        tri(r + 2, r + 1, r + 3);
    }
    return MakeGeoset(vertices, indices);
}

HGrModel GrBuildRingModel(const CVector2& centre, float radius, const float zRange[2],
                          unsigned rings, HGrMaterial material) {
    return MakeModel(GrBuildRingGeoset(centre, radius, zRange, rings), material);
}

// Builds a flat fan facing -z. Its rim has no repeated seam vertex, because the texture
// coordinates follow the circle and come back to their start.
HGrModel GrBuildDiscModel(const CVector3& centre, float radius, unsigned rings, unsigned uvMode,
                          HGrMaterial material) {
    ASSERT_TEXT(rings >= 3, "rings >= 3");
    ASSERT_TEXT(uint64_t(rings) + 1 <= MAX_VERTICES, "rings + 1 <= 65536");
    if (rings < 3 || uint64_t(rings) + 1 > MAX_VERTICES)
        return nullptr;
    // The material is checked before any geometry exists, so a bad handle returns null with
    // nothing to release. The pointer serves only this check; the model is given the handle.
    auto* materialPtr = static_cast<CGrMaterial*>(HandleGetObject(material, GR_KEY_MATERIAL));
    ASSERT_TEXT(materialPtr, "materialPtr");
    if (!materialPtr)
        return nullptr;
    // Mode 1 fits the disc into 0 to 1 around 0.5 and turns v over; any other mode uses the bare
    // cosine and sine, from -1 to 1. A quarter turn round, the rim has coordinates of about (0.5,
    // 0) in mode 1 and (0, 1) otherwise.
    const bool centred = uvMode == 1;
    std::vector<Vertex> vertices;
    vertices.reserve(rings + 1);
    vertices.push_back(
        {centre.x, centre.y, centre.z, 0, 0, -1, centred ? 0.5f : 0, centred ? 0.5f : 0});
    float theta = 0;
    const float step = TWO_PI / float(rings);
    for (unsigned k = 0; k < rings; ++k) {
        const float c = std::cos(theta), s = std::sin(theta);
        vertices.push_back({centre.x + radius * c, centre.y + radius * s, centre.z, 0, 0, -1,
                            centred ? 0.5f + 0.5f * c : c, centred ? 0.5f - 0.5f * s : s});
        theta += step;
    }
    std::vector<uint16_t> indices;
    indices.reserve(3 * rings);
    for (unsigned i = 1; i <= rings; ++i) {
        indices.push_back(0);
        // The remainder closes the fan: with 4 rings, i = 3 is followed by vertex 4 and i = 4 by
        // vertex 1. Putting the next vertex before the current one turns the face towards -z.
        indices.push_back(uint16_t(i % rings + 1));
        indices.push_back(uint16_t(i));
    }
    return MakeModel(MakeGeoset(vertices, indices), material);
}

HGrGeoset GrBuildRectGeoset(const float rect[4], float z, unsigned uvMode) {
    static const float s_uv[2][4][2] = {
        {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}},
        {{0, 1}, {0, 0}, {1, 1}, {1, 0}},
    };
    // Any mode but 1 selects the first row, which spans -1 to 1. In mode 1 the span is 0 to 1 with
    // v running against y, so y0 gets 1 and y1 gets 0.
    const float(*uv)[2] = s_uv[uvMode == 1 ? 1 : 0];
    const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    const std::vector<Vertex> vertices = {
        {x0, y0, z, 0, 0, -1, uv[0][0], uv[0][1]},
        {x0, y1, z, 0, 0, -1, uv[1][0], uv[1][1]},
        {x1, y0, z, 0, 0, -1, uv[2][0], uv[2][1]},
        {x1, y1, z, 0, 0, -1, uv[3][0], uv[3][1]},
    };
    // The vertices go up the x0 edge and then the x1 edge, so both triangles face -z as their
    // normals do, provided x0 < x1 and y0 < y1.
    return MakeGeoset(vertices, {0, 1, 2, 2, 1, 3});
}

HGrModel GrBuildRectModel(const float rect[4], float z, unsigned uvMode, HGrMaterial material) {
    return MakeModel(GrBuildRectGeoset(rect, z, uvMode), material);
}

// ---------------------------------------------------------------- solid colours

void GrBuildSolidColorBlock(uint32_t color, unsigned* format, uint8_t block[16]) {
    // Only a partial alpha needs the 16 bytes of DXT5. At 0 and 0xFF the block is DXT1 and just
    // the first 8 bytes are written, so the reader must go by the format. 0x80FF0000 has alpha
    // 0x80 and becomes DXT5.
    const unsigned alpha = color >> 24;
    *format = alpha && alpha != 0xFF ? GR_FORMAT_DXT5 : GR_FORMAT_DXT1;
    uint32_t half[2];
    if (!alpha) {
        // Both end points 0xFFFF and every index 3: transparent black in
        // DXT1, whatever the colour.
        std::memset(block, 0xFF, 8);
    } else if (alpha == 0xFF) {
        ImgDxtEncodeSolidColor(half, color, true);
        ByteStoreLe32(block, half[0]);
        ByteStoreLe32(block + 4, half[1]);
    } else {
        // A DXT5 block stores its alpha half before its colour half. Both encoders write to the
        // same two words, so the alpha must be stored before the colour is encoded.
        ImgDxtEncodeSolidAlpha(half, alpha);
        ByteStoreLe32(block, half[0]);
        ByteStoreLe32(block + 4, half[1]);
        ImgDxtEncodeSolidColor(half, color, false);
        ByteStoreLe32(block + 8, half[0]);
        ByteStoreLe32(block + 12, half[1]);
    }
}

namespace {

// The one block of a colour as a level table of 4 x 4, 2 x 2 and 1 x 1:
// each level is the whole block, which the texture copies.
struct SolidLevels {
    explicit SolidLevels(uint32_t color, unsigned flags) {
        // The block lives inside this object, a local of the create functions, and is gone when
        // they return.
        ASSERT(!(flags & GR_TEXTURE_TRANSFER_OWNERSHIP));  // the block is the builder's
        GrBuildSolidColorBlock(color, &format, block);
    }
    uint8_t block[16];
    unsigned format;
    // These pointers refer to the object's own block, so a copy of the object would still point
    // into the original.
    uint8_t* levels[3] = {block, block, block};
};

}  // namespace

HGrTexture GrTextureCreateSolidColorFlags(uint32_t color, unsigned flags) {
    SolidLevels solid(color, flags);
    return GrTextureCreate(solid.levels, solid.format, {4, 4}, 3, flags);
}

HGrTextureCube GrTextureCubeCreateSolidColor(uint32_t color, unsigned flags) {
    SolidLevels solid(color, flags);
    // All six faces share one level table.
    uint8_t** faces[6] = {solid.levels, solid.levels, solid.levels,
                          solid.levels, solid.levels, solid.levels};
    return GrTextureCubeCreate(faces, solid.format, {4, 4}, 3, flags);
}

HGrTexture GrTextureCreateSolidColor(uint32_t color) {
    return GrTextureCreateSolidColorFlags(color, 0);
}

HGrMaterial GrMaterialCreateSolidColorFlags(uint32_t color, unsigned materialFlags,
                                            unsigned texFlags) {
    // texFlags reaches the SolidLevels assert, so it must not include
    // GR_TEXTURE_TRANSFER_OWNERSHIP.
    HGrTexture texture = GrTextureCreateSolidColorFlags(color, texFlags);
    // An opaque colour loads; a translucent one blends its alpha.
    const unsigned op = (color >> 24) == 0xFF ? 0 : 7;
    HGrMaterial material =
        GrMaterialCreate(1, &texture, &op, nullptr, nullptr, nullptr, materialFlags, 0);
    HandleClose(texture);  // the material holds it
    // The hook is optional and runs only when set; it gets the looked-up material along with the
    // colour it was made from.
    if (GrTestNoteMaterialSolid)
        GrTestNoteMaterialSolid(GrMaterialLookup(material), color);
    return material;
}

HGrMaterial GrMaterialCreateSolidColor(uint32_t color) {
    return GrMaterialCreateSolidColorFlags(color, 0, 0);
}
