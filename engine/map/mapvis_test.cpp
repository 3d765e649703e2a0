// The visibility grid on maps of our own: flat ground, walls and ridges set
// into the terrain's heights, cameras placed through the transforms the
// frustum is built from, and the levels against numpy's reduction.
#include "engine/map/mapvis.h"

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "testing/testing.h"

namespace mapvistest {

constexpr float SIDE = 24576.0f;  // 8 x 8 chunks: x and y from -12288 to 12288

bool Bit(const uint32_t* words, unsigned rowWords, unsigned x, unsigned y) {
    return words[y * rowWords + x / 32] >> (x % 32) & 1;
}

class MapVisGrid : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestReset();
        GrTransformTestReset();
        GrFakeInstall();
        m_device = GrDeviceCreate();
        MsProgress progress;
        MsProgressInit(&progress, nullptr, nullptr);
        MapCurrentSet(MapCreate(MAP_TYPE_CLIENT, MapDims{SIDE, SIDE}, &progress));
        ASSERT_NE(MapCurrentGet(), nullptr);
        ASSERT_NE(MapCurrentGet()->terrain, nullptr);
        // Flat ground at 0 (a new terrain lies at -100 with edges at 0).
        for (unsigned j = 0; j <= 256; ++j)
            for (unsigned i = 0; i <= 256; ++i)
                SetHeight(i, j, 0);
        MapVisReset();
    }
    void TearDown() override {
        MapTestReset();
        GrTransformTestReset();
        if (!MapVisIsVisDataOn())
            MapVisToggleVisData();
        MapVisReset();
        HandleClose(m_device);
        GrFakeUninstall();
    }
    CMap* Map() { return MapCurrentGet(); }
    void Camera(const CVector3& eye, const CVector3& target, float far = 40000.0f) {
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.0f, far, 1, GR_PERSPECTIVE_VERTICAL);
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        const CVector3 up = std::fabs(target.x - eye.x) + std::fabs(target.y - eye.y) < 1 ? CVector3{0, 1, 0}
                                                                                          : CVector3{0, 0, -1.0f};
        GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, up);
        m_eye = eye;
    }
    bool Update(float waterZ = 1e6f) {
        bool rebuilt = false;
        MapVisUpdate(m_eye, waterZ, &rebuilt, &m_reflection);
        return rebuilt;
    }
    // The vertex heights of the terrain, sample (i, j) at world
    // (x0 + 96 i, y1 - 96 j).
    void SetHeight(unsigned i, unsigned j, float z) { Map()->terrain->mapMgr.m_heights.At(i, j) = z; }
    // The window block under a world point.
    void Block(float x, float y, unsigned* bx, unsigned* by) {
        const MapVisState& st = MapVisGetState();
        const MapRect& r = Map()->params.rect;
        *bx = unsigned(std::floor((x - (r.x0 + float(st.column0) * 96)) / 192));
        *by = unsigned(std::floor((r.y1 - float(st.row0) * 96 - y) / 192));
    }
    bool Traced(unsigned type, float x, float y) {
        unsigned bx, by;
        Block(x, y, &bx, &by);
        return Bit(MapVisGetTraced(type), MAP_CX_DWORDS, bx, by);
    }
    bool Visible(unsigned type, float x, float y) {
        unsigned bx, by;
        Block(x, y, &bx, &by);
        return Bit(MapVisGetLevelBits(type, 0, nullptr), MAP_CX_DWORDS, bx, by);
    }
    // Blocks of the window inside the map (from the window's clip).
    void MapBlocks(int* x0, int* y0, int* x1, int* y1) {
        const MapVisState& st = MapVisGetState();
        *x0 = (st.intersection[0] - st.column0) / 2;
        *y0 = (st.intersection[1] - st.row0) / 2;
        *x1 = (st.intersection[2] - st.column0) / 2;
        *y1 = (st.intersection[3] - st.row0) / 2;
    }

    CVector3 m_eye{};
    bool m_reflection = false;
    HGrDevice m_device = nullptr;
};

}  // namespace mapvistest

using namespace mapvistest;

TEST_F(MapVisGrid, FlatGroundIsSeenWhereTheFrustumLooksAndAWallHidesWhatIsBehindIt) {
    Camera({0, 0, -2000}, {0, 3000, 0});
    EXPECT_TRUE(Update());
    int x0, y0, x1, y1;
    MapBlocks(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x1 - x0, 128);
    EXPECT_EQ(y1 - y0, 128);
    // Every block of flat ground is traced visible, nothing outside the map.
    const uint32_t* traced = MapVisGetTraced(0);
    unsigned inside = 0, outside = 0;
    for (int y = 0; y < int(MAP_CY); ++y)
        for (int x = 0; x < int(MAP_CX); ++x) {
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            const bool bit = Bit(traced, MAP_CX_DWORDS, unsigned(x), unsigned(y));
            inside += in && bit;
            outside += !in && bit;
        }
    EXPECT_EQ(inside, 128u * 128u);
    EXPECT_EQ(outside, 0u);
    // Level 0 keeps what lies in the view: ahead, not behind nor far aside.
    EXPECT_TRUE(Visible(0, 0, 3000));
    EXPECT_TRUE(Visible(0, 200, 9000));
    EXPECT_FALSE(Visible(0, 0, -3000));
    EXPECT_FALSE(Visible(0, 11000, 1000));
    const uint32_t* level0 = MapVisGetLevelBits(0, 0, nullptr);
    for (unsigned i = 0; i < MAP_CY * MAP_CX_DWORDS; ++i)
        ASSERT_EQ(level0[i] & ~traced[i], 0u) << i;

    // A wall across the view 2000 units ahead, far above the camera and
    // whole blocks thick: a block's lowest ground lifts the line of sight.
    const unsigned wallRow = (12288 - 2016) / 96;
    for (unsigned j = wallRow - 2; j <= wallRow + 2; ++j)
        for (unsigned i = 0; i <= 256; ++i)
            SetHeight(i, j, -5000.0f);
    MapVisReset();
    Camera({0, 0, -500}, {0, 3000, 0});
    Update();
    EXPECT_TRUE(Traced(0, 0, 1000));   // in front
    EXPECT_TRUE(Traced(0, 0, 2000));   // the wall
    EXPECT_FALSE(Traced(0, 0, 3000));  // behind it
    EXPECT_FALSE(Traced(0, 500, 8000));
    EXPECT_TRUE(Traced(0, 0, -3000));  // behind the camera, open ground
    EXPECT_FALSE(Visible(0, 0, 3000));
}

TEST_F(MapVisGrid, TheRaysAreRetracedWhenTheCameraRisesChangesBlockOrTheWaterMoves) {
    struct Step {
        CVector3 eye;
        float water;
        bool retraced;
    };
    const Step steps[] = {
        {{10, 10, -1000}, 0, true},       // the first update
        {{10, 10, -990}, 0, false},       // lowered
        {{10, 10, -1000}, 0, false},      // back up, within 50 of the trace
        {{10, 10, -1050.0f}, 0, false},   // exactly 50 above
        {{10, 10, -1050.1f}, 0, true},    // 50.1 above
        {{10, 10, -1050.1f}, 5, true},    // a new water plane
        {{60, 10, -1050.1f}, 5, false},   // inside the same block
        {{200, 10, -1050.1f}, 5, true},   // the next block
        {{200, 10, -900}, 5, false},
    };
    unsigned traces = MapVisGetState().traces;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.eye.x << " " << s.eye.z << " " << s.water);
        Camera(s.eye, {s.eye.x, s.eye.y + 3000, 0});
        const bool rebuilt = Update(s.water);
        const unsigned now = MapVisGetState().traces;
        EXPECT_EQ(now - traces, s.retraced ? 1u : 0u);
        EXPECT_EQ(rebuilt, s.retraced);
        traces = now;
    }
    // Only the first update built the height grid: the window stayed put.
    EXPECT_EQ(MapVisGetState().retraceHeight, -1100.1f);
}

TEST_F(MapVisGrid, EachLevelIsTheTwoByTwoReductionOfTheLevelBelow) {
    std::mt19937 rng(1234);
    for (double density : {0.02, 0.5}) {
        SCOPED_TRACE(density);
        std::vector<uint32_t> levels[5];
        levels[0].assign(MAP_CY * MAP_CX_DWORDS, 0);
        std::bernoulli_distribution bit(density);
        for (unsigned y = 0; y < MAP_CY; ++y)
            for (unsigned x = 0; x < MAP_CX; ++x)
                if (bit(rng))
                    levels[0][y * MAP_CX_DWORDS + x / 32] |= 1u << (x % 32);
        std::ostringstream in;
        for (uint32_t w : levels[0])
            in << std::hex << w << ' ';
        for (unsigned level = 1; level < 5; ++level) {
            levels[level].assign((MAP_CY >> level) * MapVisGetLevelRowWords(level), 0xDEADBEEF);
            MapVisHalve(levels[level - 1].data(), level, levels[level].data());
        }
        std::istringstream out(TestRunReference("tools/mapvis_ref.py", in.str()));
        for (unsigned level = 1; level < 5; ++level) {
            std::string line;
            std::getline(out, line);
            std::istringstream words(line);
            std::vector<uint32_t> expected;
            for (std::string w; words >> w;)
                expected.push_back(uint32_t(std::stoul(w, nullptr, 16)));
            EXPECT_EQ(levels[level], expected) << "level " << level;
        }
    }
}

TEST_F(MapVisGrid, ACameraInTheFirstChunkSeesPastTheMapEdgeOnlyInTheReflectionWhileLookingDown) {
    const MapRect& r = Map()->params.rect;
    struct Case {
        bool ridge;       // the map's first three tiles raised above the camera
        bool edgeMarked;  // the cells left of and above the map in type 1
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.ridge);
        for (unsigned k = 0; k <= 256; ++k)
            for (unsigned e = 0; e <= 2; ++e) {
                SetHeight(k, e, c.ridge ? -8000.0f : 0.0f);
                SetHeight(e, k, c.ridge ? -8000.0f : 0.0f);
            }
        MapVisReset();
        Camera({r.x0 + 500, r.y1 - 500, -3000}, {r.x0 + 3000, r.y1 - 3000, 0});
        Update();
        const MapVisState& st = MapVisGetState();
        EXPECT_EQ(st.column0, -384);
        EXPECT_EQ(st.row0, -384);
        EXPECT_EQ(st.intersection[0], 0);
        EXPECT_EQ(st.intersection[1], 0);
        int x0, y0, x1, y1;
        MapBlocks(&x0, &y0, &x1, &y1);
        ASSERT_EQ(x0, 192);
        const uint32_t* type0 = MapVisGetTraced(0);
        const uint32_t* type1 = MapVisGetTraced(1);
        unsigned edge = 0;
        for (int y = 0; y < int(MAP_CY); ++y)
            for (int x = 0; x < int(MAP_CX); ++x) {
                const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
                const bool frame = x == 0 || y == 0 || x == 399 || y == 399;
                if (in)
                    continue;
                ASSERT_FALSE(Bit(type0, MAP_CX_DWORDS, unsigned(x), unsigned(y))) << x << "," << y;
                const bool marked = Bit(type1, MAP_CX_DWORDS, unsigned(x), unsigned(y));
                if (frame) {
                    ASSERT_FALSE(marked) << x << "," << y;
                }
                if ((x == x0 - 1 && y >= y0 && y < y1) || (y == y0 - 1 && x >= x0 && x < x1))
                    edge += marked;
            }
        if (c.edgeMarked) {
            EXPECT_GT(edge, 40u);
        } else {
            EXPECT_EQ(edge, 0u);
        }
        // The water lies far below: no block of the map is in the reflection.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                ASSERT_FALSE(Bit(type1, MAP_CX_DWORDS, unsigned(x), unsigned(y)));
    }
}

TEST_F(MapVisGrid, WithoutWaterUnderTheViewTheReflectionIsSkippedUntilEverythingIsSetVisible) {
    // Straight down from high up with a short view: no edge of the map in
    // the frustum, the water far below the ground.
    Camera({0, 0, -1500}, {0, 0, 0}, 3000.0f);
    Update(1e6f);
    EXPECT_FALSE(m_reflection);
    const uint32_t *bits, *end;
    bits = MapVisGetLevelBits(1, 4, &end);
    EXPECT_EQ(end - bits, 25);
    for (const uint32_t* p = bits; p < end; ++p)
        EXPECT_EQ(*p, 0u);
    EXPECT_TRUE(Visible(0, 0, 0));
    // The same view over water at the ground's height: the line of sight
    // meets the water plane, so the ground shows in the reflection.
    Update(0.0f);
    EXPECT_TRUE(m_reflection);
    EXPECT_TRUE(Visible(1, 0, 0));

    MapVisSetAll();
    for (unsigned type = 0; type < MAP_VIS_TYPES; ++type)
        for (unsigned level = 0; level < MAP_VIS_LEVELS; ++level) {
            bits = MapVisGetLevelBits(type, level, &end);
            EXPECT_EQ(end - bits, long((MAP_CY >> level) * MapVisGetLevelRowWords(level)));
            for (const uint32_t* p = bits; p < end; ++p)
                ASSERT_EQ(*p, 0xFFFFFFFFu);
        }
}

TEST_F(MapVisGrid, TheHeightGridTakesTheTerrainRaisedByTheParameterAndTheWindowFrame) {
    // One raised vertex, one above 0 (taken as 0).
    SetHeight(130, 130, -700.0f);
    SetHeight(140, 140, 300.0f);
    MapVisSetHeightParam(100.0f);
    Camera({0, 0, -1000}, {0, 3000, 0});
    Update();
    const MapVisState& st = MapVisGetState();
    // Vertex (130, 130) is a corner of blocks (64, 64) and (65, 65) of the
    // map, shared by four blocks.
    const unsigned gx = unsigned(-st.column0) / 2 + 65, gy = unsigned(-st.row0) / 2 + 65;
    for (unsigned dy = 0; dy < 2; ++dy)
        for (unsigned dx = 0; dx < 2; ++dx) {
            EXPECT_EQ(MapVisGetCell(gx - dx, gy - dy).top, -800.0f);
            EXPECT_EQ(MapVisGetCell(gx - dx, gy - dy).bottom, 0.0f);
        }
    EXPECT_EQ(MapVisGetCell(gx + 1, gy + 1).top, -100.0f);
    EXPECT_EQ(MapVisGetCell(gx + 5, gy + 5).bottom, 0.0f);
    EXPECT_EQ(st.highestTop, -800.0f);
    EXPECT_EQ(MapVisGetCell(0, 200).top, -INFINITY);
    EXPECT_EQ(MapVisGetCell(200, 399).bottom, -INFINITY);
    EXPECT_EQ(MapVisGetCell(1, 200).bottom, -3.4028235e38f);
    EXPECT_EQ(MapVisGetCell(398, 398).top, -3.4028235e38f);
}

// The map's prop operations by key reach the prop with that key and do
// nothing for a key no prop has.
TEST_F(MapVisGrid, MapPropOperationsByKeyReachOnlyAPropWithTheKey) {
    CProps* props = Map()->props;
    ASSERT_NE(props, nullptr);
    PropsAddProp(props, PropPlacement{u"lamp.mdl", {100, 100, 0}, {0, 1, 0}, {0, 0, -1.0f}, 1, 0, 0, nullptr});
    PropsAddKey(props, 0x5150, 0);
    MapPropPlaySequence(0x5151, 9, 1);
    EXPECT_EQ(props->propArray[0]->sequenceId, 0u);
    const float adjust[5] = {0.5f, 1, 0, 1, 1};
    MapPropSetRecord(0x5151, adjust);
    EXPECT_EQ(props->propArray[0]->colorAdjust, 0u);
    MapPropPlaySequence(0x5150, 9, 1);
    EXPECT_EQ(props->propArray[0]->sequenceId, 9u);
    EXPECT_EQ(props->propArray[0]->sequenceFlags, 1u);
    MapPropSetRecord(0x5150, adjust);
    EXPECT_EQ(props->propArray[0]->colorAdjust, 1u);
    MapPropBlitTexture(0x5151, 2);
    EXPECT_EQ(MapGetPropName(0), nullptr);  // no model yet
    MapPropsCycleDebugView();
    EXPECT_EQ(props->visMode, 0);
    // Nothing drawn this frame: no pick.
    float distance = 1000;
    unsigned index = 7;
    EXPECT_FALSE(MapIntersectProps({0, 100, -10}, {1, 0, 0}, &distance, &index));
    EXPECT_EQ(index, 7u);
}

TEST_F(MapVisGrid, TheDebugPictureDarkensWhatTheViewDoesNotSeeAndOutlinesTheCameraBlock) {
    // Before the first update there is nothing to draw.
    CArray<HHandle> debugModels;
    MapVisDebugAddModels(&debugModels);
    MapVisDebugAddImage(&debugModels);
    EXPECT_EQ(debugModels.Count(), 0u);
    MapSetPref(MAP_PREF_VIS_DEBUG, 1);
    Camera({0, 0, -2000}, {0, 3000, 0});
    CVector3 dir;
    MapUpdate(0, m_eye, {0, 3000, 0}, {0, 0, -1.0f}, &dir);  // the first: everything visible
    MapUpdate(0, m_eye, {0, 3000, 0}, {0, 0, -1.0f}, &dir);
    const uint16_t* image = MapVisDebugGetImage();
    auto halve = [](uint16_t c) {
        return uint16_t((c >> 12) << 11 | ((c >> 5 & 0x3F) >> 1) << 5 | (c & 0x1F) >> 1);
    };
    // Ground inside the map lies at the water plane; outside is background.
    int x0, y0, x1, y1;
    MapBlocks(&x0, &y0, &x1, &y1);
    const uint32_t* level0 = MapVisGetLevelBits(0, 0, nullptr);
    const uint32_t* level4 = MapVisGetLevelBits(0, 4, nullptr);
    unsigned lit = 0, darkened = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            uint16_t expected = in ? MAP_VIS_DEBUG_WATER : MAP_VIS_DEBUG_BACKGROUND;
            if (!Bit(level0, MAP_CX_DWORDS, unsigned(x), unsigned(y)))
                expected = halve(expected);
            if (!Bit(level4, 1, unsigned(x) >> 4, unsigned(y) >> 4))
                expected = halve(expected);
            ASSERT_EQ(image[y * 256 + x], expected) << x << "," << y;
            lit += in && image[y * 256 + x] == MAP_VIS_DEBUG_WATER;
            darkened += in && image[y * 256 + x] != MAP_VIS_DEBUG_WATER;
        }
    EXPECT_GT(lit, 100u);
    EXPECT_GT(darkened, 100u);
    const CArray<MapVisDebugOutline>& outlines = MapVisDebugGetOutlines();
    ASSERT_EQ(outlines.Count(), 33u * 33u);
    const MapVisState& st = MapVisGetState();
    unsigned cameras = 0, visible = 0, hidden = 0;
    for (const MapVisDebugOutline& o : outlines) {
        cameras += o.color == MAP_VIS_DEBUG_CAMERA && o.x == st.bx && o.y == st.by;
        visible += o.color == MAP_VIS_DEBUG_VISIBLE;
        hidden += o.color == MAP_VIS_DEBUG_HIDDEN;
    }
    EXPECT_EQ(cameras, 1u);
    EXPECT_GT(visible, 100u);
    EXPECT_GT(hidden, 100u);
    // The outlines' line model and the picture's quad, one each, until the
    // map goes.
    MapVisDebugAddModels(&debugModels);
    ASSERT_EQ(debugModels.Count(), 1u);
    MapVisDebugAddImage(&debugModels);
    ASSERT_EQ(debugModels.Count(), 2u);
    EXPECT_NE(debugModels[0], debugModels[1]);
    // The main pass draws both while the switch is on, and neither when off.
    for (const uint32_t on : {1u, 0u}) {
        MapSetPref(MAP_PREF_VIS_DEBUG, on);
        CArray<HHandle> drawn;
        MapRender({0, &drawn, nullptr, nullptr, nullptr});
        unsigned found = 0;
        for (HHandle h : drawn)
            found += h == debugModels[0] || h == debugModels[1];
        EXPECT_EQ(found, on ? 2u : 0u) << on;
    }
    MapUnload();
    debugModels.Clear();
    MapVisDebugAddModels(&debugModels);
    MapVisDebugAddImage(&debugModels);
    EXPECT_EQ(debugModels.Count(), 0u);
}

TEST_F(MapVisGrid, TheMapsProfilesRaiseTheirChunksTopsWhileTheSwitchIsOn) {
    MapTestReset();
    // Chunk (3, 2) of an 8 x 8-chunk map has a profile 2000 above the ground
    // (base -3000 + 100 x 10 for every cell); the parameter is 300.
    const std::string image = TestRunReference(
        "tools/dataset/mapgen.py",
        R"({"op": "write", "chunks": [{"base": 0, "header": true}, )"
        R"({"base": 12, "params": {"rect": [0, 0, 24576, 24576], "flags": 33554433}}, )"
        R"({"base": 20, "visdata": {"parameter": 300, "columns": 8, "rows": 8, )"
        R"("profiles": [[3, 2, -3000, 10, [100, 100, 254]]]}}]})");
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    MapVisReset();
    MapCurrentSet(MapLoadImage(MAP_TYPE_CLIENT, u"maps/vis.map", unsigned(image.size()), image.data(), &progress));
    ASSERT_NE(MapCurrentGet(), nullptr);
    ASSERT_NE(MapCurrentGet()->visData, nullptr);
    Camera({12288, 12288, -1000}, {12288, 15000, 0});
    Update();
    const MapVisState& st = MapVisGetState();
    const unsigned px = unsigned(3 * 32 - st.column0) / 2, py = unsigned(2 * 32 - st.row0) / 2;
    const float flatTop = MapVisGetCell(px + 16, py).top;  // chunk (4, 2): the ground less 300
    EXPECT_EQ(MapVisGetCell(px, py).top, -2000.0f);
    EXPECT_EQ(MapVisGetCell(px + 15, py + 15).top, -2000.0f);
    EXPECT_EQ(st.highestTop, -2000.0f);  // the profile counts for the stop height
    EXPECT_LT(-2000.0f, flatTop);

    MapVisToggleVisData();
    EXPECT_FALSE(MapVisIsVisDataOn());
    EXPECT_EQ(MapVisGetHeightParam(), 300.0f);
    Update();
    EXPECT_EQ(MapVisGetCell(px, py).top, flatTop);
    EXPECT_EQ(st.highestTop, flatTop);
    MapVisToggleVisData();
}
