/*
 * The tests build boxes, rings, discs, rectangles and solid-colour textures and materials, then
 * compare what comes out with tables worked out by hand. Geometry is copied into a Mesh by the
 * Read helpers and compared element by element. Solid-colour blocks are checked at byte level and
 * again by writing DDS files that Pillow decodes. The fixture holds one solid material for the
 * length of a test, and its TearDown closes it before expecting the object counts to be zero, so a
 * test must close each handle it makes.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grcube.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtex.h"
#include "engine/gr/img/imgtest.h"

namespace {

// The eight floats must stay in this order and unpadded: Read copies raw vertex bytes over them,
// and ExpectVertex walks them as an array starting at x.
struct V {
    float x, y, z, nx, ny, nz, u, v;
};

struct Mesh {
    std::vector<V> vertices;
    std::vector<uint16_t> indices;
    uint32_t fvf = 0;
};

// Copies the vertices and indices out, so a Mesh stays usable after its geoset is closed.
Mesh Read(const GrGeosetObject* geoset) {
    const GrGeosetData* data = geoset->m_data;
    Mesh mesh;
    mesh.fvf = data->m_fvf;
    mesh.vertices.resize(data->m_vertexCount);
    // This takes the stored vertex to be sizeof(V) = 32 bytes wide. A geoset with a second texture
    // set, or without normals, would be read askew.
    std::memcpy(mesh.vertices.data(), data->m_vertices, data->m_vertexCount * sizeof(V));
    mesh.indices.assign(data->m_indices, data->m_indices + data->m_indexCount);
    return mesh;
}

Mesh Read(HGrGeoset geoset) {
    return Read(IGrGeosetFromHandle(geoset));
}

Mesh ReadModel(HGrModel model) {
    GrModelObject* object = IGrModelLookup(model);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and so can't be
    // used in a function that returns a Mesh.
    EXPECT_EQ(object->m_submodel.size(), 1u);
    return Read(object->m_submodel[0].m_geoset);
}

// Compares exactly, so it suits values that are copied or computed by the same float steps.
// Positions that come from a sine or cosine are compared with EXPECT_NEAR in the tests instead.
// Element 0 is x, 3 is nx and 6 is u.
void ExpectVertex(const V& got, const V& want, unsigned index) {
    const float* g = &got.x;
    const float* w = &want.x;
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(g[i], w[i]) << "vertex " << index << " element " << i;
}

class GrBuild : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ImgStartup();
        GrTextureTestReset();
        m_material = GrMaterialCreateSolidColor(0xFF00FF00);
    }
    void TearDown() override {
        // The material keeps its solid texture alive, so it has to go before the texture count can
        // reach zero.
        HandleClose(m_material);
        EXPECT_EQ(GrTestObjectCounts().textures, 0u);
        EXPECT_EQ(GrTestObjectCounts().geosets, 0u);
        EXPECT_EQ(GrTestObjectCounts().models, 0u);
        EXPECT_EQ(IGrTextureCubeCount(), 0u);
        GrCore::TearDown();
    }
    HGrMaterial m_material = nullptr;
};

TEST_F(GrBuild, TheBoxIsTheFixedTableOverItsExtents) {
    // Two caps of five vertices (a centre and four corners) and four sides of four give 26.
    // Corners are repeated per side because each face needs its own normal and u.
    HGrGeoset box = GrBuildBoxGeoset({1, 2, 3}, {5, 8, 4});
    ASSERT_TRUE(box);
    Mesh mesh = Read(box);
    // Around the sides u runs 0, 0.25, 0.5, 0.75. The last side meets corner (1, 2) again and
    // expects u 1 there instead of 0, so the texture doesn't run backwards across that face.
    EXPECT_EQ(mesh.fvf, 0x105u);
    // cx 3, cy 5.
    const std::vector<V> want = {
        {3, 5, 3, 0, 0, -1, 0, 0},        {1, 2, 3, 0, 0, -1, 0, 0.25f},
        {5, 2, 3, 0, 0, -1, 0.25f, 0.25f}, {5, 8, 3, 0, 0, -1, 0.5f, 0.25f},
        {1, 8, 3, 0, 0, -1, 0.75f, 0.25f}, {3, 5, 4, 0, 0, 1, 0, 1},
        {1, 2, 4, 0, 0, 1, 0, 0.75f},      {5, 2, 4, 0, 0, 1, 0.25f, 0.75f},
        {5, 8, 4, 0, 0, 1, 0.5f, 0.75f},   {1, 8, 4, 0, 0, 1, 0.75f, 0.75f},
        {1, 2, 3, 0, -1, 0, 0, 0.25f},     {5, 2, 3, 0, -1, 0, 0.25f, 0.25f},
        {1, 2, 4, 0, -1, 0, 0, 0.75f},     {5, 2, 4, 0, -1, 0, 0.25f, 0.75f},
        {5, 2, 3, 1, 0, 0, 0.25f, 0.25f},  {5, 8, 3, 1, 0, 0, 0.5f, 0.25f},
        {5, 2, 4, 1, 0, 0, 0.25f, 0.75f},  {5, 8, 4, 1, 0, 0, 0.5f, 0.75f},
        {5, 8, 3, 0, 1, 0, 0.5f, 0.25f},   {1, 8, 3, 0, 1, 0, 0.75f, 0.25f},
        {5, 8, 4, 0, 1, 0, 0.5f, 0.75f},   {1, 8, 4, 0, 1, 0, 0.75f, 0.75f},
        {1, 8, 3, -1, 0, 0, 0.75f, 0.25f}, {1, 2, 3, -1, 0, 0, 1, 0.25f},
        {1, 8, 4, -1, 0, 0, 0.75f, 0.75f}, {1, 2, 4, -1, 0, 0, 1, 0.75f},
    };
    // Fatal, because the loop below indexes 26 entries whatever the geoset held.
    ASSERT_EQ(mesh.vertices.size(), 26u);
    for (unsigned i = 0; i < 26; ++i)
        ExpectVertex(mesh.vertices[i], want[i], i);
    // Four triangles per cap and two per side make 16 triangles, or 48 indices. The bottom fan (0,
    // 2, 1) winds the other way from the top one (5, 6, 7), as the two caps face opposite ways.
    EXPECT_EQ(mesh.indices,
              (std::vector<uint16_t>{0,  2,  1,  0,  3,  2,  0,  4,  3,  0,  1,  4,
                                     5,  6,  7,  5,  7,  8,  5,  8,  9,  5,  9,  6,
                                     10, 11, 12, 12, 11, 13, 14, 15, 16, 16, 15, 17,
                                     18, 19, 20, 20, 19, 21, 22, 23, 24, 24, 23, 25}));
    HandleClose(box);
}

// Equal corners pass the >= checks, so a degenerate box is valid input and only a maximum below
// its minimum is refused.
TEST_F(GrBuild, ABoxOfNoExtentIsMadeAndAnInvertedOneAsserts) {
    HGrGeoset point = GrBuildBoxGeoset({2, 2, 2}, {2, 2, 2});
    ASSERT_TRUE(point);
    // The range binds to a member of the returned Mesh, which extends the life of the whole
    // temporary to the end of the loop.
    for (const V& v : Read(point).vertices) {
        EXPECT_EQ(v.x, 2.0f);
        EXPECT_EQ(v.y, 2.0f);
        EXPECT_EQ(v.z, 2.0f);
    }
    HandleClose(point);
    // Each call inverts a single axis, here x with 3 above 2, so the message shows which check
    // fired.
    EXPECT_ASSERT(GrBuildBoxGeoset({3, 0, 0}, {2, 1, 1}), "maxPoint.x >= minPoint.x");
    EXPECT_ASSERT(GrBuildBoxGeoset({0, 0, 1}, {2, 1, 0}), "maxPoint.z >= minPoint.z");
}

// Three rings give 4 * 3 + 6 = 18 vertices: a centre and four rim vertices for each cap, and four
// top and bottom pairs for the side. The fourth rim vertex and the fourth pair repeat the first
// position with u 1 instead of 0.
TEST_F(GrBuild, ARingOfThreeClosesItsSeamExactlyAtAngleZero) {
    const float z[2] = {1, 3};
    HGrGeoset ring = GrBuildRingGeoset({10, 20}, 2, z, 3);
    ASSERT_TRUE(ring);
    Mesh mesh = Read(ring);
    ASSERT_EQ(mesh.vertices.size(), 18u);
    ASSERT_EQ(mesh.indices.size(), 36u);
    // Half the height is 1 and the radius 2, so lift is about 0.4636 / 3.1416 = 0.1476. The top
    // rim then expects v near 0.6476 and the bottom rim near 0.3524.
    const float lift = std::atan2(1.0f, 2.0f) / 3.1415927f;
    ExpectVertex(mesh.vertices[0], {10, 20, 3, 0, 0, 1, 0.5f, 1}, 0);
    ExpectVertex(mesh.vertices[1], {12, 20, 3, 0, 0, 1, 0, 0.5f + lift}, 1);
    ExpectVertex(mesh.vertices[4], {12, 20, 3, 0, 0, 1, 1, 0.5f + lift}, 4);
    ExpectVertex(mesh.vertices[5], {10, 20, 1, 0, 0, -1, 0.5f, 0}, 5);
    ExpectVertex(mesh.vertices[9], {12, 20, 1, 0, 0, -1, 1, 0.5f - lift}, 9);
    // The side pairs face outwards: the last pair closes the seam.
    ExpectVertex(mesh.vertices[16], {12, 20, 3, 1, 0, 0, 1, 0.5f + lift}, 16);
    // The normal must be exactly (1, 0, 0). A sine taken at a rounded full turn would leave a tiny
    // y behind and fail this comparison.
    ExpectVertex(mesh.vertices[17], {12, 20, 1, 1, 0, 0, 1, 0.5f - lift}, 17);
    // 2.0943952 is a third of a turn, which puts this vertex near (9, 21.732). The tolerance
    // allows for float trigonometry rounding differently on the two sides.
    EXPECT_NEAR(mesh.vertices[2].x, 10 + 2 * std::cos(2.0943952f), 1e-5);
    EXPECT_NEAR(mesh.vertices[2].y, 20 + 2 * std::sin(2.0943952f), 1e-5);
    EXPECT_EQ(mesh.indices,
              (std::vector<uint16_t>{0,  1,  2,  0,  2,  3,  0,  3,  4,  5,  7,  6,
                                     5,  8,  7,  5,  9,  8,  10, 11, 12, 12, 11, 13,
                                     12, 13, 14, 14, 13, 15, 14, 15, 16, 16, 15, 17}));
    HandleClose(ring);
    // Two rings enclose no area. At the other end 4 * 20000 + 6 = 80006 is over 65536, while 16382
    // rings, with 65534 vertices, would still fit.
    EXPECT_ASSERT(GrBuildRingGeoset({0, 0}, 1, z, 2), "rings >= 3");
    // More rings than 16-bit indices reach.
    EXPECT_ASSERT(GrBuildRingGeoset({0, 0}, 1, z, 20000), "4 * rings + 6 <= 65536");
}

// A disc has no seam vertex: four rings give a centre and four rim vertices, and the last triangle
// (0, 1, 4) goes back to vertex 1. In mode 1 the uv is centred on 0.5 with v falling as y rises,
// while mode 0 expects the plain cosine and sine.
TEST_F(GrBuild, DiscsMapTheirUvByMode) {
    HGrModel centred = GrBuildDiscModel({1, 2, 5}, 3, 4, 1, m_material);
    ASSERT_TRUE(centred);
    Mesh mesh = ReadModel(centred);
    ASSERT_EQ(mesh.vertices.size(), 5u);
    ExpectVertex(mesh.vertices[0], {1, 2, 5, 0, 0, -1, 0.5f, 0.5f}, 0);
    ExpectVertex(mesh.vertices[1], {4, 2, 5, 0, 0, -1, 1, 0.5f}, 1);
    const V& top = mesh.vertices[2];  // a quarter turn
    EXPECT_NEAR(top.x, 1, 1e-6);
    EXPECT_NEAR(top.y, 5, 1e-6);
    EXPECT_NEAR(top.u, 0.5f, 1e-6);
    EXPECT_NEAR(top.v, 0, 1e-6);
    EXPECT_EQ(mesh.indices, (std::vector<uint16_t>{0, 2, 1, 0, 3, 2, 0, 4, 3, 0, 1, 4}));
    HandleClose(centred);

    HGrModel unit = GrBuildDiscModel({0, 0, 0}, 1, 4, 0, m_material);
    mesh = ReadModel(unit);
    ExpectVertex(mesh.vertices[0], {0, 0, 0, 0, 0, -1, 0, 0}, 0);
    EXPECT_NEAR(mesh.vertices[2].u, 0, 1e-6);
    EXPECT_NEAR(mesh.vertices[2].v, 1, 1e-6);
    HandleClose(unit);

    EXPECT_ASSERT(GrBuildDiscModel({0, 0, 0}, 1, 2, 1, m_material), "rings >= 3");
    EXPECT_ASSERT(GrBuildDiscModel({0, 0, 0}, 1, 4, 1, nullptr), "materialPtr");
    // A geoset made ahead of the ring or material check would still be counted here.
    EXPECT_EQ(GrTestObjectCounts().geosets, 0u) << "nothing built before the checks";
}

TEST_F(GrBuild, RectanglesUseOneOfTwoUvTables) {
    const float rect[4] = {1, 2, 3, 4};
    // Mode 1 maps to 0..1 with v flipped against y. Modes 0 and 7 expect the same -1..1 table, so
    // 7 stands for values other than 1.
    struct Case {
        unsigned mode;
        float uv[4][2];
    } cases[] = {
        {1, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
        {0, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}},
        {7, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}},
    };
    const float corners[4][2] = {{1, 2}, {1, 4}, {3, 2}, {3, 4}};
    for (const Case& c : cases) {
        HGrGeoset geoset = GrBuildRectGeoset(rect, 0.5f, c.mode);
        Mesh mesh = Read(geoset);
        ASSERT_EQ(mesh.vertices.size(), 4u);
        for (unsigned i = 0; i < 4; ++i)
            ExpectVertex(mesh.vertices[i],
                         {corners[i][0], corners[i][1], 0.5f, 0, 0, -1, c.uv[i][0], c.uv[i][1]},
                         i);
        EXPECT_EQ(mesh.indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
        HandleClose(geoset);
    }
    // The model keeps the geoset alone and draws with the material.
    HGrModel model = GrBuildRectModel(rect, 0, 1, m_material);
    ASSERT_TRUE(model);
    EXPECT_EQ(GrTestObjectCounts().geosets, 1u);
    // Compares object pointers, so the submodel must refer to the very material behind the handle
    // and not to an equal one.
    EXPECT_EQ(IGrModelLookup(model)->m_submodel[0].material, GrMaterialLookup(m_material));
    HandleClose(model);
    EXPECT_EQ(GrTestObjectCounts().geosets, 0u);
}

TEST_F(GrBuild, RingModelsCloseTheirGeoset) {
    const float z[2] = {0, 1};
    HGrModel model = GrBuildRingModel({0, 0}, 1, z, 8, m_material);
    ASSERT_TRUE(model);
    // 4 * 8 + 6 = 38, the same count rule as for the bare ring geoset.
    EXPECT_EQ(ReadModel(model).vertices.size(), 38u);
    HandleClose(model);
    EXPECT_EQ(GrTestObjectCounts().geosets, 0u);
}

// ---------------------------------------------------------------- solid colours

TEST_F(GrBuild, SolidBlocksPickTheirFormatByAlpha) {
    uint8_t block[16];
    unsigned format = 0;
    for (uint32_t color : {0x00000000u, 0x00FF8040u, 0x0012FFFFu}) {
        // Cleared on each turn, or the 0xFF bytes of the previous colour would let a call that
        // wrote nothing pass.
        std::memset(block, 0, sizeof block);
        GrBuildSolidColorBlock(color, &format, block);
        EXPECT_EQ(format, GR_FORMAT_DXT1);
        // In DXT1 two equal end colours select the three-colour mode, where index 3 means
        // transparent black. Eight 0xFF bytes therefore decode to a fully clear block, whatever
        // the input colour was.
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(block[i], 0xFF) << std::hex << color;
    }
    GrBuildSolidColorBlock(0xFF3060A0, &format, block);
    EXPECT_EQ(format, GR_FORMAT_DXT1);
    uint32_t half[2];
    ImgDxtEncodeSolidColor(half, 0xFF3060A0, true);
    EXPECT_EQ(ByteLoadLe32(block), half[0]);
    EXPECT_EQ(ByteLoadLe32(block + 4), half[1]);
    GrBuildSolidColorBlock(0x803060A0, &format, block);
    EXPECT_EQ(format, GR_FORMAT_DXT5);
    // The alpha half of a DXT5 block: both end values are 0x80 and the index bits are zero, so
    // each texel takes the first end value. The colour half follows from byte 8.
    const uint8_t alpha[8] = {0x80, 0x80, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(block, alpha, 8), 0);
    ImgDxtEncodeSolidColor(half, 0x803060A0, false);
    EXPECT_EQ(ByteLoadLe32(block + 8), half[0]);
    EXPECT_EQ(ByteLoadLe32(block + 12), half[1]);
}

// A DDS file of one 4 x 4 block as Pillow reads it.
std::string Dds(const char* fourcc, const uint8_t* block, size_t bytes) {
    // Four bytes of magic and a 124-byte header. The vector starts zeroed, so header fields not
    // set below stay 0.
    std::vector<uint8_t> f(128);
    auto put = [&](size_t at, uint32_t v) { ByteStoreLe32(f.data() + at, v); };
    std::memcpy(f.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
    put(12, 4);
    put(16, 4);
    put(20, uint32_t(bytes));
    put(76, 32);
    put(80, 0x4);
    std::memcpy(f.data() + 84, fourcc, 4);
    put(108, 0x1000);
    f.insert(f.end(), block, block + bytes);
    return std::string(f.begin(), f.end());
}

TEST_F(GrBuild, SolidBlocksDecodeWithPillowToTheirColour) {
    struct Case {
        uint32_t color;
        uint32_t want;  // ARGB
        int tolerance;  // per channel
    } cases[] = {
        {0x00FF8040, 0x00000000, 0},  // transparent black whatever the colour
        {0x00000000, 0x00000000, 0},
        {0xFF3060A0, 0xFF3060A0, 4},  // 5-6-5 precision
        {0xFFFFFFFF, 0xFFFFFFFF, 0},
        {0xFF000000, 0xFF000000, 0},
        {0x80C02010, 0x80C02010, 4},
    };
    // Each case goes to its own numbered file, and one script run decodes them in order into a
    // single stream of bytes.
    TestTempDir dir;
    std::string list;
    for (size_t n = 0; n < std::size(cases); ++n) {
        uint8_t block[16];
        unsigned format;
        GrBuildSolidColorBlock(cases[n].color, &format, block);
        const bool dxt5 = format == GR_FORMAT_DXT5;
        TestWriteFile(dir.File(std::to_string(n) + ".dds"),
                      Dds(dxt5 ? "DXT5" : "DXT1", block, dxt5 ? 16 : 8));
    }
    std::string script = "import sys\nfrom PIL import Image\nfor n in range(" +
                         std::to_string(std::size(cases)) +
                         "):\n    sys.stdout.buffer.write(Image.open('" + dir.File("") +
                         "' + str(n) + '.dds').convert('RGBA').tobytes())\n";
    TestWriteFile(dir.File("read.py"), script);
    std::string rgba = TestRun(std::string(TestPython()) + " " + dir.File("read.py"));
    // 16 texels of four bytes make 64 bytes a case. A failed script gives a shorter output and
    // stops here, before texels is indexed.
    ASSERT_EQ(rgba.size(), std::size(cases) * 64) << "Pillow could not read the blocks";
    std::vector<uint32_t> texels =
        TestRgbaWords(std::vector<uint8_t>(rgba.begin(), rgba.end()));
    for (size_t n = 0; n < std::size(cases); ++n)
        for (unsigned i = 0; i < 16; ++i) {
            uint32_t got = texels[n * 16 + i];
            // Alpha, at shift 24, must match exactly, while colour may drift by the tolerance. For
            // example 0xA0 (160) lies between the five-bit levels 156 and 165, so the nearer one
            // is already 4 off.
            for (unsigned shift = 0; shift < 32; shift += 8) {
                int d = int((got >> shift) & 0xFF) - int((cases[n].want >> shift) & 0xFF);
                EXPECT_LE(std::abs(d), shift == 24 ? 0 : cases[n].tolerance)
                    << std::hex << cases[n].color << " gave " << got;
            }
        }
}

TEST_F(GrBuild, SolidTexturesAreThreeLevelsOfTheBlock) {
    HGrTexture texture = GrTextureCreateSolidColor(0xFF00FF00);
    Coord2u dims;
    unsigned levels;
    uint32_t flags;
    GrTestTextureInfo(texture, &dims, &levels, &flags);
    EXPECT_EQ(dims.x, 4u);
    EXPECT_EQ(levels, 3u);
    CIGrTexture2dData* data = IGrTexture2d(IGrTextureLookup(texture));
    EXPECT_EQ(data->m_format, unsigned(GR_FORMAT_DXT1));
    // Levels of 4, 2 and 1 texels each still occupy one whole block, so the same eight bytes must
    // appear in all three.
    for (unsigned level = 0; level < 3; ++level)
        EXPECT_EQ(std::memcmp(data->m_bits[level], data->m_bits[0], 8), 0) << level;
    // Pure green survives the 5-6-5 encoding without loss, hence the exact comparison.
    EXPECT_EQ(GrTestTexturePixels(texture), std::vector<uint32_t>(16, 0xFF00FF00));
    HandleClose(texture);
    EXPECT_ASSERT(GrTextureCreateSolidColorFlags(0xFF000000, GR_TEXTURE_TRANSFER_OWNERSHIP),
                  "!(flags & GR_TEXTURE_TRANSFER_OWNERSHIP)");

    // Alpha 0x80 calls for DXT5, so 16 bytes are compared: the smallest level of each face against
    // the largest of face 0.
    HGrTextureCube cube = GrTextureCubeCreateSolidColor(0x80FF0000, 0);
    auto* cubeData = static_cast<CIGrTextureCubeData*>(IGrTextureLookup(cube)->m_data);
    EXPECT_EQ(cubeData->GetType(), uint32_t(DDI_TEXTURE_CUBE));
    EXPECT_EQ(cubeData->m_format, unsigned(GR_FORMAT_DXT5));
    EXPECT_EQ(cubeData->m_levels, 3u);
    for (unsigned face = 0; face < 6; ++face)
        EXPECT_EQ(std::memcmp(cubeData->m_bits[face][2], cubeData->m_bits[0][0], 16), 0);
    HandleClose(cube);
}

TEST_F(GrBuild, SolidMaterialsLoadOpaqueColoursAndBlendTheRest) {
    for (uint32_t color : {0xFF102030u, 0x80102030u, 0x00102030u}) {
        HGrMaterial solid = GrMaterialCreateSolidColorFlags(color, 0x3E0, 0);
        CGrMaterial* object = GrMaterialLookup(solid);
        uint32_t made = 0;
        EXPECT_TRUE(GrTestMaterialSolidColor(solid, &made));
        EXPECT_EQ(made, color);
        // One texture belongs to the fixture's material and one to solid. The count is taken
        // before the hand-made texture below exists.
        EXPECT_EQ(GrTestObjectCounts().textures, 2u) << "the material holds its texture alone";
        // The same layer made by hand with the op the colour calls for
        // shares the solid material's data.
        HGrTexture texture = GrTextureCreateSolidColor(color);
        // Op 0 goes with alpha 0xFF and op 7 with anything lower, zero included.
        const unsigned op = (color >> 24) == 0xFF ? 0 : 7;
        HGrMaterial reference =
            GrMaterialCreate(1, &texture, &op, nullptr, nullptr, nullptr, 0x3E0, 0);
        EXPECT_EQ(GrMaterialLookup(reference)->m_shader, object->m_shader) << std::hex << color;
        // Closing all three here brings the texture count back to the fixture's one, which the
        // next colour's count of 2 relies on.
        for (HHandle h : {reference, texture, solid})
            HandleClose(h);
    }
}

}  // namespace
