#include "engine/map/mapshore.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/gr/grmodel.h"
#include "engine/map/mapvis.h"
#include "testing/testing.h"

namespace mapshoretest {

// A Shore chunk's bytes, written field by field.
struct ChunkWriter {
    std::vector<uint8_t> bytes;
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Chain(uint32_t flags, float height, float opacity, float frequency, const std::vector<CVector2>& points,
               uint32_t name) {
        U32(flags);
        F32(height);
        F32(opacity);
        F32(frequency);
        U32(uint32_t(points.size()));
        for (const CVector2& p : points) {
            F32(p.x);
            F32(p.y);
        }
        U32(name);
    }
    void End() {
        bytes.push_back(255);
        U32(0);
    }
};

TEST(MapShore, TheChunkTakesWholeChainsAndRefusesBrokenOnes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<CVector2> two{{0, 0}, {96, 0}}, one{{5, 5}};
    const struct {
        const char* what;
        uint32_t version;
        std::vector<std::pair<float, std::vector<CVector2>>> chains;  // opacity, points
        uint32_t name;
        bool end;
        bool ok;
        size_t kept;
    } cases[] = {
        {"no chains", 3, {}, 0, true, true, 0},
        {"opacity 0 and 1", 3, {{0.0f, two}, {1.0f, two}}, 0, true, true, 2},
        {"opacity above 1", 3, {{1.0001f, two}}, 0, true, false, 0},
        {"opacity NaN", 3, {{nan, two}}, 0, true, false, 0},
        {"a point of NaN", 3, {{0.5f, {{0, 0}, {nan, 1}}}}, 0, true, false, 0},
        {"one point: left out", 3, {{0.5f, one}, {0.5f, two}}, 0, true, true, 1},
        {"no points: left out", 3, {{0.5f, {}}}, 0, true, true, 0},
        {"a name past the list", 3, {{0.5f, two}}, 1, true, false, 0},
        {"version 2", 2, {}, 0, true, false, 0},
        {"no end record", 3, {{0.5f, two}}, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        ChunkWriter w;
        w.U32(0x53484F52);
        w.U32(c.version);
        w.U32(uint32_t(c.chains.size()));
        for (const auto& [opacity, points] : c.chains)
            w.Chain(1, 40, opacity, 0.5f, points, c.name);
        if (c.end)
            w.End();
        std::vector<ShoreChain> chains;
        EXPECT_EQ(ShoreReadChunk(unsigned(w.bytes.size()), w.bytes.data(), u"surf\0", &chains), c.ok) << c.what;
        EXPECT_EQ(chains.size(), c.kept) << c.what;
    }

    // A chain's record: its rectangle, loop flag and texture; a count of
    // points past the data fails rather than allocating for it.
    ChunkWriter w;
    w.U32(0x53484F52);
    w.U32(3);
    w.U32(1);
    w.Chain(1, 40, 0.5f, 2, {{10, 20}, {-5, 7}, {30, 1}}, 1);
    w.End();
    std::vector<ShoreChain> chains;
    ASSERT_TRUE(ShoreReadChunk(unsigned(w.bytes.size()), w.bytes.data(), u"a\0surf\0", &chains));
    ASSERT_EQ(chains.size(), 1u);
    const ShoreChain& chain = chains[0];
    EXPECT_EQ(chain.texture, u"surf");
    EXPECT_EQ(chain.loop, 1u);
    EXPECT_EQ(chain.frequency, 2.0f);
    const float rect[4] = {-5, 1, 30, 20};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(chain.rect[i], rect[i]) << i;
    w.bytes[28] = 0xFF, w.bytes[29] = 0xFF, w.bytes[30] = 0xFF, w.bytes[31] = 0x0F;  // the point count
    EXPECT_FALSE(ShoreReadChunk(unsigned(w.bytes.size()), w.bytes.data(), u"a\0surf\0", &chains));
}

// A texture whose header cannot be read counts as 128 x 128, said once:
// the size is kept in the chain.
TEST(MapShore, ATextureSizeIsReadOnce) {
    LogQueueNode* log = LogQueueOpen(0);
    ShoreChain chain{};
    chain.texture = u"no-such-surf.dds";
    unsigned w = 0, h = 0;
    for (int twice = 0; twice < 2; ++twice) {
        ShoreChainGetTextureSize(&chain, &w, &h);
        EXPECT_EQ(w, 128u);
        EXPECT_EQ(h, 128u);
    }
    unsigned said = 0;
    for (const auto& [severity, text] : TestLogRead(log))
        said += severity == 2 && text.find(u"Could not get texture dimensions for shore texture.") == 0;
    EXPECT_EQ(said, 1u);
    LogQueueClose(log);
}

struct Band {
    std::vector<ShoreVertex> vertices;
    std::vector<uint16_t> indices;
};

Band Strip(const float rect[4], const std::vector<CVector2>& points, bool loop) {
    Band b;
    ShoreBuildStrip(rect, points.data(), unsigned(points.size()), 40, loop, 128, 64, 0.75f, &b.vertices, &b.indices);
    return b;
}

// A loop inside its cell and an open chain whose third segment leaves the
// cell (built whole in it) against numpy's transcription.
TEST(MapShore, StripsMatchNumpy) {
    const float rect[4] = {0, 0, 3072, 3072};
    const struct {
        std::vector<CVector2> points;
        bool loop;
        const char* json;
    } cases[] = {
        {{{1000, 1000}, {1400, 1100}, {1500, 1500}, {1100, 1600}, {900, 1300}}, true,
         R"({"rect": [0, 0, 3072, 3072], "points": [[1000, 1000], [1400, 1100], [1500, 1500], [1100, 1600],
             [900, 1300]], "height": 40, "loop": 1, "texture": [128, 64], "opacity": 0.75})"},
        {{{2500, 200}, {2800, 400}, {3000, 300}, {3300, 600}, {3500, 700}}, false,
         R"({"rect": [0, 0, 3072, 3072], "points": [[2500, 200], [2800, 400], [3000, 300], [3300, 600],
             [3500, 700]], "height": 40, "loop": 0, "texture": [128, 64], "opacity": 0.75})"},
    };
    for (const auto& c : cases) {
        const Band b = Strip(rect, c.points, c.loop);
        std::istringstream ref(TestRunReference("tools/mapshore_ref.py", c.json));
        std::string kind;
        size_t v = 0, i = 0;
        while (ref >> kind) {
            if (kind == "v") {
                double x, y, z, u, vv;
                uint32_t color;
                ASSERT_TRUE(ref >> x >> y >> z >> color >> u >> vv);
                ASSERT_LT(v, b.vertices.size());
                const ShoreVertex& got = b.vertices[v++];
                EXPECT_NEAR(got.x, x, 0.05) << v;
                EXPECT_NEAR(got.y, y, 0.05) << v;
                EXPECT_EQ(got.z, float(z)) << v;
                EXPECT_EQ(got.color, color) << v;
                EXPECT_NEAR(got.u, u, 5e-3 * (1 + u)) << v;  // the fast square root
                EXPECT_EQ(got.v, float(vv)) << v;
            } else {
                unsigned index;
                ASSERT_TRUE(ref >> index);
                ASSERT_LT(i, b.indices.size());
                EXPECT_EQ(b.indices[i++], index) << i;
            }
        }
        EXPECT_EQ(v, b.vertices.size());
        EXPECT_EQ(i, b.indices.size());
        // An open chain's ends are clear on the shoreline, a loop's not.
        const uint32_t firstInner = b.vertices[1].color >> 24, lastInner = b.vertices.back().color >> 24;
        EXPECT_EQ(firstInner == 0, !c.loop);
        // The loop closes on its first point; the open chain's segment that
        // leaves the cell ends on a point within the band, not its end.
        EXPECT_EQ(lastInner, 191u);
    }
}

// A straight chain: both triangles of each segment face up and cover its
// quad once, whichever way the chain runs.
TEST(MapShore, StraightBandsFaceUpAndCoverEachQuadOnce) {
    const float rect[4] = {0, 0, 3072, 3072};
    for (float sign : {1.0f, -1.0f}) {
        const std::vector<CVector2> points{{1500 - sign * 500, 1000}, {1500, 1000}, {1500 + sign * 500, 1000}};
        const Band b = Strip(rect, points, false);
        ASSERT_EQ(b.indices.size(), 12u);
        for (size_t g = 0; g < b.indices.size(); g += 6) {
            float area = 0;
            for (size_t t = g; t < g + 6; t += 3) {
                const ShoreVertex &a = b.vertices[b.indices[t]], &v = b.vertices[b.indices[t + 1]],
                                  &c = b.vertices[b.indices[t + 2]];
                // The face's normal (v - a) x (c - a): up (z below 0) towards
                // an eye above the water, the side the device's culling keeps.
                const float z = (v.x - a.x) * (c.y - a.y) - (v.y - a.y) * (c.x - a.x);
                EXPECT_LT(z, 0.0f) << sign << " " << t;
                area += std::fabs(z) / 2;
            }
            // The quad: 500 along the chain by the band's width across.
            EXPECT_NEAR(area, 500.0f * 64 * 96 / 112, 1.0f) << sign;
        }
    }
}

// The two copies' waves: half a wave apart, a band without waves resting at
// the crest; the light's colour kept in a byte.
TEST(MapShore, WavesRollHalfAWaveApartAndTheSurfTakesTheLight) {
    const struct {
        float phase;
        uint32_t alpha;
        float vOffset;
    } waves[] = {
        {0.0f, 127, -1.0f},      // 0.5 x 255, at the bottom
        {0.25f, 127, 0.7071f * 1.0625f - 1},  // 0.5 + 0.4 / 256
        {0.5f, 229, 0.0625f},    // the crest: 0.9 x 255
        {0.75f, 162, 0.9239f * 1.0625f - 1},
        {0.999f, 0, 0.7071f * 1.0625f - 1},
    };
    for (const auto& w : waves) {
        const ShoreWave got = ShoreWaveAt(w.phase);
        EXPECT_EQ(got.alpha, w.alpha) << w.phase;
        EXPECT_NEAR(got.vOffset, w.vOffset, 2e-3f) << w.phase;
    }
    float a, b;
    ShorePhases(12.3, 0, &a, &b);
    EXPECT_EQ(a, 0.5f);
    EXPECT_EQ(b, 0.5f);
    ShorePhases(2.5, 2.0f, &a, &b);
    EXPECT_NEAR(a, 0.25f, 1e-6f);
    EXPECT_NEAR(b, 0.75f, 1e-6f);
    ShorePhases(3.5, 2.0f, &a, &b);
    EXPECT_NEAR(a, 0.75f, 1e-6f);
    EXPECT_NEAR(b, 0.25f, 1e-6f);

    const uint8_t sun[3] = {255, 201, 101}, secondary[3] = {40, 40, 40};
    uint8_t color[3];
    ShoreLightColor(0.5f, sun, 0.9f, secondary, 0.5f, color);
    EXPECT_EQ(color[0], 134);  // floor(0.5 x 0.9 x 255 + 20)
    EXPECT_EQ(color[1], 110);  // floor(0.5 x 0.9 x 201 + 20)
    EXPECT_EQ(color[2], 65);
    ShoreLightColor(2.0f, sun, 2.0f, secondary, 1.0f, color);
    EXPECT_EQ(color[0], 255);
}

// A map of 20 x 20 cells with a straight chain along x in every cell
// (bounds of no height), each given its texture size so nothing is read.
struct GridShore {
    static constexpr float X0 = -30720, Y0 = 1000;
    CShore* shore;
    explicit GridShore(float frequency = 0.5f) {
        shore = ShoreCreate(MapRect{X0, Y0, X0 + 20 * SHORE_CELL_SIZE, Y0 + 20 * SHORE_CELL_SIZE});
        for (unsigned j = 0; j < 20; ++j)
            for (unsigned i = 0; i < 20; ++i) {
                ShoreChain c{};
                c.frequency = frequency;
                c.height = 3;
                c.opacity = 1;
                c.textureWidth = c.textureHeight = 128;
                c.texture = u"surf.dds";
                const CVector2 p{X0 + SHORE_CELL_SIZE * float(i) + 1000, Y0 + SHORE_CELL_SIZE * float(j) + 1500};
                c.points = {p, {p.x + 600, p.y}, {p.x + 1200, p.y}};
                c.rect[0] = p.x, c.rect[1] = p.y, c.rect[2] = p.x + 1200, c.rect[3] = p.y;
                shore->chains.push_back(c);
            }
    }
    ~GridShore() { ShoreDestroy(shore); }
    CVector3 Eye(float cx, float cy) const {
        return {X0 + SHORE_CELL_SIZE * cx, Y0 + SHORE_CELL_SIZE * cy, -500};
    }
    std::vector<uint32_t> Window() const { return {shore->grid.window, shore->grid.window + 4}; }
    HGrModel ModelAt(uint32_t cx, uint32_t cy) const { return shore->grid.At(cx, cy).modelA; }
};

// The window follows the eye cell by cell: the first update builds it, a
// move within a cell rebuilds nothing, a step keeps the cells that stay,
// a jump rebuilds, and at the map's edge the window shrinks.
TEST(MapShore, TheWindowOfBuiltCellsFollowsTheEye) {
    GridShore g;
    ShoreUpdate(g.shore, 0, 0, g.Eye(10.5f, 10.5f));
    EXPECT_EQ(g.Window(), (std::vector<uint32_t>{5, 5, 15, 15}));
    for (uint32_t j = 5; j < 15; ++j)
        for (uint32_t i = 5; i < 15; ++i) {
            const ShoreCell& cell = g.shore->grid.At(i, j);
            ASSERT_TRUE(cell.modelA && cell.modelB) << i << " " << j;  // the straight chain makes a band
            EXPECT_EQ(cell.count, 1u);
            EXPECT_EQ(cell.periods[0], 2.0f);
        }
    const HGrModel kept = g.ModelAt(10, 10);
    unsigned openBuilt, chunks;
    HandleGetCounts(&openBuilt, &chunks);
    ShoreUpdate(g.shore, 0, 0, g.Eye(10.9f, 10.1f));
    EXPECT_EQ(g.ModelAt(10, 10), kept);

    ShoreUpdate(g.shore, 0, 0, g.Eye(11.2f, 10.1f));
    EXPECT_EQ(g.Window(), (std::vector<uint32_t>{6, 5, 16, 15}));
    EXPECT_EQ(g.ModelAt(10, 10), kept);
    EXPECT_TRUE(g.ModelAt(15, 14));
    // The cells that left were closed: as many models open as before.
    unsigned open;
    HandleGetCounts(&open, &chunks);
    EXPECT_EQ(open, openBuilt);

    const struct {
        float x, y;
        std::vector<uint32_t> window;
    } edges[] = {
        {1.5f, 10.5f, {0, 5, 6, 15}},   // 6 x 10 at the left edge
        {-3, 25, {0, 15, 5, 20}},       // clamped into the map's corner
        {19.5f, 0.2f, {14, 0, 20, 5}},
    };
    for (const auto& e : edges) {
        ShoreUpdate(g.shore, 0, 0, g.Eye(e.x, e.y));
        EXPECT_EQ(g.Window(), e.window) << e.x << " " << e.y;
        for (uint32_t j = e.window[1]; j < e.window[3]; ++j)
            for (uint32_t i = e.window[0]; i < e.window[2]; ++i)
                EXPECT_TRUE(g.ModelAt(i, j)) << i << " " << j;
    }
}

// The copies roll half a wave apart in the light's colour and sink with
// water below the ground plane; the visible cells draw A then B, the top
// row first.
TEST(MapShore, CellsRollTheirCopiesAndDrawWhatTheGridSees) {
    const struct {
        float frequency, time, level;
        uint32_t alphaA, alphaB;
        float dropZ;
    } cases[] = {
        {0, 7.3f, 5, 229, 229, 0},         // no waves: both at the crest; water above 0 leaves it
        {0.5f, 0.5f, -20, 127, 162, -20},  // period 2: phases 0.25 and 0.75
    };
    for (const auto& c : cases) {
        GridShore g(c.frequency);
        const uint8_t sun[3] = {255, 128, 0}, none[3] = {0, 0, 0};
        const float light[3] = {0, 0, 1};
        ShoreSetLight(g.shore, light, sun, 1, none, 0);
        ShoreUpdate(g.shore, c.time, c.level, g.Eye(3.5f, 3.5f));
        GrModelObject* a = IGrModelLookup(g.ModelAt(3, 3));
        GrModelObject* b = IGrModelLookup(g.shore->grid.At(3, 3).modelB);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->m_submodel[0].color, c.alphaA << 24 | 0x0080FFu) << c.frequency;
        EXPECT_EQ(b->m_submodel[0].color, c.alphaB << 24 | 0x0080FFu) << c.frequency;
        EXPECT_EQ(IGrModelGetCombinedTransform(a, 0).m[2][3], c.dropZ);
        EXPECT_EQ(IGrModelGetCombinedTransform(b, 0).m[2][3], c.dropZ);
        // The texture rows: copy B a little along u; both up v by the rise.
        unsigned count;
        const GrMatrix *ta, *tb;
        IGrModelGetTextureTransforms(a, &count, &ta);
        ASSERT_GE(count, 1u);
        IGrModelGetTextureTransforms(b, &count, &tb);
        ASSERT_GE(count, 1u);
        float phaseA, phaseB;
        ShorePhases(c.time, c.frequency ? 1 / c.frequency : 0, &phaseA, &phaseB);
        EXPECT_EQ(ta[0].m[0][3], 0.0f);
        EXPECT_EQ(tb[0].m[0][3], -0.65f);
        EXPECT_EQ(ta[0].m[1][3], ShoreWaveAt(phaseA).vOffset);
        EXPECT_EQ(tb[0].m[1][3], ShoreWaveAt(phaseB).vOffset);
    }

    GridShore g;
    MapVisReset();
    MapVisSetAll();
    ShoreUpdate(g.shore, 0, 0, g.Eye(1.5f, 18.5f));
    CArray<HHandle> models{16};
    models.Add(nullptr);  // what the caller had stays first
    ShoreRender(g.shore, &models);
    const uint32_t* w = g.shore->grid.window;
    ASSERT_EQ(models.Count(), 1 + 2 * (w[2] - w[0]) * (w[3] - w[1]));
    EXPECT_EQ(models[1], g.ModelAt(0, w[3] - 1));
    EXPECT_EQ(models[2], g.shore->grid.At(0, w[3] - 1).modelB);
    EXPECT_EQ(models[models.Count() - 2], g.ModelAt(w[2] - 1, w[1]));
    MapVisReset();
}
}  // namespace mapshoretest
