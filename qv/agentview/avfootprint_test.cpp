// Footprints, the trail grid, ground decals, display figures and compass
// flags: the decoration of the ground and of no agent.
#include "qv/agentview/avfootprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/map/mapoverlay.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharcli.h"
#include "qv/agentview/avdecal.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avmannequin.h"
#include "qv/agentview/avtest.h"
#include "testing/testing.h"

namespace {

class AvGroundDecor : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        LoadMap();
        AvFootprintInit();
    }
    void TearDown() override {
        AvFootprintShutdown();
        AvDecalDestroyAll();
        UnloadMap();
        AvViews::TearDown();
    }
    // A footprint facing +y on the terrain at (x, y).
    static void Step(float x, float y, uint32_t plane = 0, unsigned kind = 0) {
        AvFootprintAdd({x, y}, plane, {x, y, 0}, {0, 1}, 1, kind);
    }
    static AvFootprintAreaInfo Area(int column = 0, int row = 0) {
        AvFootprintAreaInfo info{};
        EXPECT_TRUE(AvFootprintGetArea(column, row, &info));
        return info;
    }
    // The area of the last footprint's triangles.
    static double TriangleArea() {
        const auto& v = AvFootprintLastVertices();
        const auto& idx = AvFootprintLastIndices();
        double sum = 0;
        for (unsigned i = 0; i + 2 < idx.Count(); i += 3) {
            const auto &a = v[idx[i]], &b = v[idx[i + 1]], &c = v[idx[i + 2]];
            sum += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
        }
        return sum;
    }
    // The shoelace area of the four corners the print was cut from.
    static double CornerArea() {
        const auto& v = AvFootprintLastVertices();
        double sum = 0;
        for (unsigned i = 0; i < 4; ++i)
            sum += double(v[i].x) * v[(i + 1) % 4].y - double(v[(i + 1) % 4].x) * v[i].y;
        return std::abs(sum) / 2;
    }
};

// The fixed path (no programs): 2.9 units apart only the first is laid,
// nothing on a prop's plane or off the map; a print in one cell is cut
// once by the cell's diagonal, or not at all when the diagonal misses it.
TEST_F(AvGroundDecor, FootprintsAreSpacedAndCutAlongTheCells) {
    ASSERT_FALSE(AvFootprintIsShaderPath());
    Step(48, 48);  // across the diagonal of cell (0, 0)
    EXPECT_EQ(AvFootprintLastVertices().Count(), 6u);
    EXPECT_EQ(AvFootprintLastIndices().Count(), 12u);
    EXPECT_NEAR(TriangleArea(), CornerArea(), 1e-3);
    Step(48, 50.9f);
    EXPECT_EQ(Area().footprints, 1u);
    Step(148, 48, 1);  // a bridge
    Step(3071, 48);    // past the map's edge (3072)
    EXPECT_EQ(Area().footprints, 1u);
    Step(20, 170);  // beside the diagonal of cell (0, 1): whole
    EXPECT_EQ(AvFootprintLastVertices().Count(), 4u);
    EXPECT_EQ(Area().footprints, 2u);
    EXPECT_EQ(Area().vertexCount, 10u);
    EXPECT_EQ(Area().indexCount, 18u);
    EXPECT_EQ(AvFootprintAreaCount(), 1u);
}

// The frame's list: the squares of prints near the camera are lent, ahead
// of the range AvRender says the caller closes once drawn, so closing that
// range leaves the squares to the module, and nothing of them outlives it.
TEST_F(AvGroundDecor, TheFrameBorrowsTheSquaresAndTheModuleFreesThem) {
    const GrTestCounts before = GrTestObjectCounts();  // no squares yet
    Step(48, 48);
    AvSetCamera({48, 48, -500}, {48, 48, 0});
    for (int frame = 0; frame < 2; ++frame) {
        CArray<HGrModel> list;
        unsigned first = 99, count = 99;
        AvRender(0.1f, &list, &first, &count);
        ASSERT_EQ(list.Count(), 1u);
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(count, 0u);
        HandleCloseAll(list.Ptr() + first, count);
        list.Free();
    }
    AvFootprintShutdown();
    EXPECT_EQ(GrTestObjectCounts().models, before.models) << "the square's model went with the module";
}

// A print over several cells is cut along their lines and diagonals; the
// pieces cover the quad, whatever the turn.
TEST_F(AvGroundDecor, AFootprintAcrossCellsIsCutAndStillCoversItsQuad) {
    for (float degrees : {0.0f, 30.0f, 45.0f, 100.0f}) {
        const float a = degrees * 3.14159265f / 180;
        const CVector3 forward = {std::cos(a), std::sin(a), 0};
        ASSERT_TRUE(AvFootprintBuild({96, 96, 0}, forward, {0, 0, -1}, 4, 0, 0));
        EXPECT_GT(AvFootprintLastIndices().Count(), 12u) << degrees;
        EXPECT_NEAR(TriangleArea(), 28.0 * 56.0, 0.05) << degrees;
    }
}

// The texture windows by kind: the style's half of the row, a quarter of
// it chosen at random; odd kinds mirror it and negate the tangent.
TEST_F(AvGroundDecor, TheTextureWindowFollowsTheKind) {
    const struct {
        unsigned kind;
        std::set<std::pair<float, float>> windows;  // (u of corner 0, u of corner 1)
        float tangentX;
    } cases[] = {
        {0, {{0.5f, 0.75f}, {0.75f, 1.0f}}, 3.5f},
        {1, {{0.75f, 0.5f}, {1.0f, 0.75f}}, -3.5f},
        {2, {{0.0f, 0.25f}, {0.25f, 0.5f}}, 3.5f},
        {3, {{0.25f, 0.0f}, {0.5f, 0.25f}}, -3.5f},
    };
    for (const auto& c : cases) {
        std::set<std::pair<float, float>> seen;
        for (int i = 0; i < 32; ++i) {
            ASSERT_TRUE(AvFootprintBuild({20, 70, 0}, {0, 1, 0}, {0, 0, -1}, 1, c.kind, 1));
            const auto& v = AvFootprintLastVertices();
            seen.insert({v[0].u, v[1].u});
            EXPECT_EQ(v[0].t[0], c.tangentX) << c.kind;
            EXPECT_EQ(v[0].v, 0.5f);
            EXPECT_EQ(v[3].v, 1.0f);
        }
        EXPECT_EQ(seen, c.windows) << c.kind;
    }
}

// 127 four-vertex prints fill 508 slots; the next (six vertices) goes
// round the ring: the two oldest are dropped and the count stays 508.
TEST_F(AvGroundDecor, AFullAreaOverwritesItsOldestPrints) {
    for (int k = 0; k < 127; ++k)
        Step(20 + 96.0f * float(k % 25), 70 + 96.0f * float(k / 25));
    AvFootprintAreaInfo info = Area();
    ASSERT_EQ(info.vertexCount, 508u);
    ASSERT_EQ(info.footprints, 127u);
    Step(48 + 96 * 10, 48 + 96 * 10);
    ASSERT_EQ(AvFootprintLastVertices().Count(), 6u);
    info = Area();
    EXPECT_EQ(info.vertexCount, 508u);
    EXPECT_EQ(info.vertexIndex, 6u);
    EXPECT_EQ(info.footprints, 126u);
    EXPECT_EQ(info.indexCount, 125u * 6 + 12);
}

// A straight walk marks at most one point per 1152 units, never two
// closer than 1152.
TEST_F(AvGroundDecor, TheTrailMarksSparsePoints) {
    for (float x = -3072; x < 3072; x += 7)
        AvFootprintMarkTrail(x, 100 + x / 10);
    unsigned w = 0, h = 0;
    const uint16_t* grid = AvFootprintGetTrailGrid(&w, &h);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(w, 6u);  // 6144 / 1152 + 1
    EXPECT_EQ(h, 6u);
    std::vector<std::pair<float, float>> points;
    for (unsigned r = 0; r < h; ++r)
        for (unsigned c = 0; c < w; ++c)
            if (uint16_t v = grid[r * w + c]) {
                EXPECT_TRUE(v & 0x8000);
                points.push_back({-3072 + 1152 * (float(c) + float(v & 0x3F) / 63),
                                  -3072 + 1152 * (float(r) + float((v >> 6) & 0x3F) / 63)});
            }
    ASSERT_GE(points.size(), 3u);
    EXPECT_LE(points.size(), 6u);
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t j = i + 1; j < points.size(); ++j) {
            const float dx = points[i].first - points[j].first, dy = points[i].second - points[j].second;
            EXPECT_GE(dx * dx + dy * dy, 1152.0f * 1152.0f);
        }
    // Outside the map nothing is marked.
    AvFootprintMarkTrail(5000, 0);
}

// Decals of class 0 fade in over a second and out from 160 to 180 s;
// class 1 shows at once at 128 and goes after 30 s. The last one goes
// without moving any other.
TEST_F(AvGroundDecor, DecalsFollowTheirClassTimeline) {
    HGrTexture texture = GrTextureCreateSolidColor(0xFFFFFFFF);
    auto make = [&](uint32_t decalClass) {
        HMapOverlay overlay = MapOverlayCreateCircle(10, 1, &texture, nullptr);
        MapOverlayHide(overlay);
        AvDecalAdd(overlay, decalClass, AV_DECAL_SHOW | AV_DECAL_FADE_IN | AV_DECAL_FADE_OUT | AV_DECAL_SCALE);
        return overlay;
    };
    auto alphaOf = [](HMapOverlay overlay) {
        MapOverlayTestInfo info;
        MapOverlayTestGetInfo(overlay, &info);
        return std::make_pair(info.color >> 24, (info.flags & MAP_OVERLAY_HIDDEN) != 0);
    };
    HMapOverlay zero = make(0);
    AvDecalUpdate(0.5f);
    EXPECT_EQ(alphaOf(zero), std::make_pair(128u, false));
    AvDecalUpdate(169.5f);  // 170 s
    EXPECT_EQ(alphaOf(zero), std::make_pair(128u, false));
    HMapOverlay one = make(1);
    AvDecalUpdate(0.01f);
    EXPECT_EQ(alphaOf(one), std::make_pair(128u, false));
    EXPECT_EQ(AvDecalCount(), 2u);
    AvDecalUpdate(10.0f);  // the first is past 180 s: the last takes its slot
    ASSERT_EQ(AvDecalCount(), 1u);
    EXPECT_EQ(AvDecalGetOverlay(0), one);
    AvDecalUpdate(20.0f);  // 30.01 s
    EXPECT_EQ(AvDecalCount(), 0u);
    HandleClose(texture);
}

// The shader path (a device with vertex and pixel shaders of its own
// kind): the built-in material over the normal map, prints of 14 floats
// whose tangent and binormal carry the surface's weight, cut as on the
// fixed path.
TEST_F(AvGroundDecor, TheShaderPathLaysPrintsWithItsMaterial) {
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, AV_FOOTPRINT_CAPS_SHADER);
    AvFootprintShutdown();
    AvFootprintInit();
    EXPECT_TRUE(AvFootprintIsShaderPath());
    Step(48, 48);
    EXPECT_EQ(Area().footprints, 1u);
    EXPECT_EQ(AvFootprintLastVertices().Count(), 6u);
    EXPECT_NEAR(TriangleArea(), CornerArea(), 1e-3);
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, AV_FOOTPRINT_CAPS_SHADER | 0x200);
    AvFootprintShutdown();
    AvFootprintInit();
    EXPECT_FALSE(AvFootprintIsShaderPath()) << "a device with programs of its own takes the fixed path";
}

TEST(AvFootprintMaterial, TheBuiltInMaterialIsTheGeneratorsOutput) {
    TestTempDir dir;
    const std::string command =
        "/usr/bin/python3 " + TestDataPath("tools/avfootprintmtlgen.py") + " " + dir.File("gen.inc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(TestReadFile(dir.File("gen.inc")), TestReadFile(TestDataPath("qv/agentview/avfootprintbuiltin.inc")));
}

class AvFigures : public AvGroundDecor {
protected:
    void SetUp() override {
        AvGroundDecor::SetUp();
        ASSERT_TRUE(m_archive.Open());
        MdlTestPutArchive(AvFlagGetFile(2), MdlTestGenerate(R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}]}})"));
    }
    void TearDown() override {
        AvFlagShutdown();
        AvGhostShutdown();
        AvMannequinShutdown();
        m_archive.Close();
        AvGroundDecor::TearDown();
    }
    MdlTestArchive m_archive;
};

// Numbers past the 64 figures are refused (they come from the server).
TEST_F(AvFigures, MannequinNumbersAreBounded) {
    EXPECT_TRUE(AvMannequinPlace(63, {1, 2, 3}, {0, 1}));
    EXPECT_FALSE(AvMannequinPlace(64, {1, 2, 3}, {0, 1}));
    EXPECT_FALSE(AvMannequinCreate(64, 0, 0, nullptr, nullptr, nullptr));
    AvMannequinRemove(64);  // nothing
    AvMannequinRemove(5);   // no slot: nothing
    EXPECT_EQ(AvMannequinGetModel(63), nullptr);
}

// The server's figure is dressed on the next frame, not in the message:
// until then there is nothing to draw; a new message replaces what was
// asked for, a removal drops it. Drawn only within 5000 of the camera.
TEST_F(AvFigures, AFigureFromTheServerIsDressedOnTheNextFrameAndDrawnNearTheCamera) {
    const uint32_t ids[AV_MANNEQUIN_ITEMS] = {0, 0xFFFFFF}, values[AV_MANNEQUIN_ITEMS] = {}, flags[AV_MANNEQUIN_ITEMS] = {};
    const float at[3] = {1000, 1000, -200}, facing[2] = {0, 1};
    AvMannequinPlaceApi(3, at, facing);
    LogQueueNode* log = LogQueueOpen(0);
    AvMannequinCreateApi(3, 0, 6, ids, values, flags);
    EXPECT_FALSE(AvMannequinIsPending(3)) << "six items: more than the message holds";
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"6 items"));
    LogQueueClose(log);

    AvMannequinCreateApi(3, 0, 0, ids, values, flags);
    AvMannequinCreateApi(3, 0, 0, ids, values, flags);
    EXPECT_TRUE(AvMannequinIsPending(3));
    EXPECT_EQ(AvMannequinGetModel(3), nullptr);
    AvMannequinRemoveApi(3);
    EXPECT_FALSE(AvMannequinIsPending(3));

    CArray<HGrModel> list;
    const float far[3] = {1000, 1000 + 5001, -200};
    for (const float* place : {at, far}) {
        AvMannequinPlaceApi(3, place, facing);
        AvMannequinCreateApi(3, 0, 2, ids, values, flags);  // no composite of either id: skipped
        AvMannequinRender({1000, 1000, -200}, 0.1f, &list);
        EXPECT_FALSE(AvMannequinIsPending(3));
        ASSERT_NE(AvMannequinGetModel(3), nullptr);
        EXPECT_EQ(ModelGetScale(AvMannequinGetModel(3)), AV_MANNEQUIN_SCALE);
        EXPECT_EQ(list.Count() > 0, place == at) << "drawn within 5000 only";
        list.SetCount(0);  // lent entries: the model's own
    }
    list.Free();
    AvMannequinRemove(3);
    EXPECT_EQ(AvMannequinGetModel(3), nullptr);
}

// Flag 2 set twice leaves one ghost, at the second point; set while the
// views are hidden it only removes the old one.
TEST_F(AvFigures, AFlagIsOneGhostAtItsLastPoint) {
    AvFlagSet(2, {100, 200}, 0);
    AvFlagSet(2, {300, 400}, 0);
    EXPECT_EQ(AvGhostCountLive(), 1u);
    ASSERT_NE(AvFlagGetGhost(2), nullptr);
    EXPECT_EQ(AvFlagGetGhost(2)->position.x, 300);
    EXPECT_EQ(AvFlagGetGhost(2)->position.y, 400);
    AvAgentsHide();
    AvFlagSet(2, {500, 600}, 0);
    AvAgentsShow();
    EXPECT_EQ(AvFlagGetGhost(2), nullptr);
    EXPECT_EQ(AvGhostCountLive(), 0u);
    EXPECT_ASSERT(AvFlagSet(8, {0, 0}, 0), "flag < AV_FLAGS");
}

// The forwards of the clients and windows reach the figures and flags.
TEST_F(AvFigures, TheForwardsPlaceFiguresAndSetFlags) {
    const float at[3] = {1, 2, 3}, facing[2] = {0, 1};
    LogQueueNode* log = LogQueueOpen(0);
    AvMannequinPlaceApi(64, at, facing);
    EXPECT_EQ(TestLogRead(log).size(), 1u) << "a figure past the 64 is refused with a line";
    LogQueueClose(log);
    AvMannequinPlaceApi(3, at, facing);
    AvMannequinRemoveApi(3);
    EXPECT_EQ(AvMannequinGetModel(3), nullptr);

    AvFlagSetApi(2, 100, 200, 0);
    ASSERT_NE(AvFlagGetGhost(2), nullptr);
    EXPECT_EQ(AvFlagGetGhost(2)->position.x, 100);
    AvFlagClearApi(2);
    EXPECT_EQ(AvFlagGetGhost(2), nullptr);
}

}  // namespace
