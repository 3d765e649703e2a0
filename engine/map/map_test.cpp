#include "engine/map/map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/services/riff.h"
#include "engine/gr/grimage.h"
#include "engine/gr/img/img.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grpriv.h"
#include "engine/gr/grtest.h"
#include "engine/map/mapenv.h"
#include "engine/map/mapint.h"
#include "engine/map/mapvis.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnlod.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trntex.h"
#include "engine/map/zones/zones.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "engine/sound/sndtest.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace maptest {

// The local world's map in its downloaded (Stripped) form, from our own
// generator and the one layout table.
const std::string& Meadow() {
    static const std::string image = TestRunReference("tools/dataset/mapgen.py", R"({"op": "meadow"})");
    return image;
}

void Store(uint32_t fileId, unsigned stream, const std::string& bytes) {
    HFile file = FileOpenInArchive(nullptr, fileId, stream, FILE_OPEN_WRITE, nullptr);
    ASSERT_NE(file, nullptr);
    FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
    HandleClose(file);
}

std::u16string ArchivePath(uint32_t fileId) {
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    return path;
}

unsigned CountLines(const std::vector<std::pair<int, std::u16string>>& log, const std::u16string& text) {
    unsigned n = 0;
    for (const auto& line : log)
        n += line.second.find(text) != std::u16string::npos;
    return n;
}

void ExpectRect(float x0, float y0, float x1, float y1) {
    MapRect r;
    MapGetRect(&r);
    EXPECT_EQ(r.x0, x0);
    EXPECT_EQ(r.y0, y0);
    EXPECT_EQ(r.x1, x1);
    EXPECT_EQ(r.y1, y1);
}

class MapObject : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        MapTestReset();
        LogQueueClose(m_log);
        if (m_device) {
            HandleClose(m_device);
            GrFakeUninstall();
        }
    }
    void MakeDevice() {
        GrFakeInstall();
        m_device = GrDeviceCreate();
    }
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }

    LogQueueNode* m_log = nullptr;
    HGrDevice m_device = nullptr;
};

const CVector3 kUp{0, 0, -1.0f};

}  // namespace maptest

using namespace maptest;

TEST_F(MapObject, ADownloadedMapIsReBloatedOnceThenLoadsFromItsBloatedStream) {
    TestArchive archive;
    ASSERT_TRUE(archive.Open());
    const uint32_t id = 0x1234;
    Store(id, 0, Meadow());
    const std::u16string name = ArchivePath(id);
    std::vector<float> progress;
    auto onProgress = [](uint32_t, void* value, float position) {
        static_cast<std::vector<float>*>(value)->push_back(position);
    };
    ASSERT_TRUE(MapLoad(name.c_str(), onProgress, &progress));
    auto log = Log();
    EXPECT_EQ(CountLines(log, u"Map file '0x001234' failed to load.  Attempting to re-bloat."), 1u);
    EXPECT_EQ(CountLines(log, u"Creating default map"), 0u);
    EXPECT_TRUE(FileExists(nullptr, id, 1));
    ASSERT_FALSE(progress.empty());
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);

    // The meadow's numbers, from the layout table.
    ExpectRect(0, 0, 24576, 24576);
    CVector3 eye, target;
    MapGetCameraStart(&eye, &target);
    EXPECT_EQ(eye.x, 12288.0f);
    EXPECT_EQ(eye.y, 12288.0f - 1200.0f);
    EXPECT_EQ(eye.z, -900.0f);
    EXPECT_EQ(target.z, -200.0f);
    CMap* map = MapCurrentGet();
    ASSERT_NE(map->terrain, nullptr);
    const MapMissionStart* spawn = MapMissionGetStart(&map->mission, 0, 0);
    ASSERT_NE(spawn, nullptr);
    EXPECT_EQ(spawn->x, 12288.0f);
    EXPECT_EQ(spawn->y, 12288.0f);
    EXPECT_EQ(MapGetTerrainAltitude(MapPoint{12288, 12288, 0}, 0), -200.0f);
    EXPECT_EQ(map->light->records.Count(), 2u);
    ASSERT_EQ(map->locations.lists[0].Count(), 1u);
    EXPECT_EQ(map->locations.lists[0][0].x, 12288.0f);
    EXPECT_EQ(map->locations.lists[1].Count(), 1u);
    ASSERT_NE(map->visData, nullptr);
    std::vector<float> heights(2 * MAP_VISDATA_CELLS, 0.0f);
    MapVisDataGetHeights(map->visData, 4, 4, heights.data());
    EXPECT_EQ(heights[2 * 255], -200.0f);

    // Surfaces by tile: grass on the plateau, mud by the pond; nothing off
    // the map or on a plane no prop stands behind.
    struct Surface {
        MapPoint point;
        uint32_t type;
    };
    const Surface surfaces[] = {
        {{12288, 12288, 0}, 4},
        {{17088, 12288, 0}, 12},
        {{-10, 100, 0}, 0},
        {{12288, -1, 0}, 0},
        {{12288, 12288, 7}, 0},
    };
    for (const Surface& c : surfaces)
        EXPECT_EQ(MapGetSurfaceType(c.point), c.type) << c.point.x << " " << c.point.y << " " << c.point.plane;
    // The props of the layout table, on the plateau at its height: six
    // crates, four trees, two rocks (the models in the order of their
    // sorted names), the keyed crate with the blit texture, the crate with
    // its fence of points, the rock without an outline. The archive lacks
    // the models: each is logged once while the map expands.
    const CProps* props = map->props;
    ASSERT_EQ(PropsGetCount(props), 12u);
    EXPECT_EQ(CountLines(log, u"Prop FileExists: "), 3u);
    EXPECT_EQ(PropFindIndex(props, 0x1234), 4);
    const IProps::Prop* keyed = props->propArray[4];
    EXPECT_EQ(keyed->position.x, 12300.0f);
    EXPECT_EQ(keyed->position.z, -200.0f);
    ASSERT_NE(keyed->blitTextureName, nullptr);
    EXPECT_EQ(ExtractArchiveFileId(keyed->blitTextureName, nullptr), 0x4000110u);
    EXPECT_EQ(ExtractArchiveFileId(keyed->modelData->fileName, nullptr), 0x4000101u);
    EXPECT_EQ(ExtractArchiveFileId(props->propArray[6]->modelData->fileName, nullptr), 0x4000102u);
    EXPECT_EQ(props->propArray[0]->modelData, props->propArray[3]->modelData);
    EXPECT_EQ(props->propArray[11]->flags, 0x01u);
    ASSERT_EQ(props->propArray[5]->pointCount, 4u);
    EXPECT_EQ(props->points[props->propArray[5]->firstPoint].x, 11300.0f - 60.0f);
    for (const IProps::Prop* prop : props->propArray)
        EXPECT_EQ(prop->position.z, MapGetTerrainAltitude(MapPoint{prop->position.x, prop->position.y, 0}, 0))
            << prop->index;

    // The atmosphere: the sun at 45 degrees, water at altitude 0 (below the
    // plateau, above the pond's floor), the grove's denser haze and the
    // pond's own water where they lie, the global settings at the spawn.
    CEnvironment* env = map->environment;
    ASSERT_EQ(env->envArray.Count(), 2u);
    EXPECT_FLOAT_EQ(env->global.settings.light.sunAngle, 3.14159265f / 4);
    EXPECT_EQ(EnvGetWaterLevel(env), 0.0f);
    EXPECT_EQ(env->global.settings.cloud.altitude, 1600.0f);
    ASSERT_NE(env->global.settings.sky.gradient, nullptr);
    EXPECT_EQ(ExtractArchiveFileId(env->global.settings.sky.gradient, nullptr), 0x4000120u);
    EXPECT_EQ(env->tags.at(1)->index, 0);
    EXPECT_EQ(env->tags.at(2)->index, 1);
    EnvSettings blended;
    EnvBlend(env, CVector3{10900, 11300, 0}, &blended);
    EXPECT_EQ(blended.haze.nearDistance, 1500.0f);
    EXPECT_GT(blended.wind.speed, env->global.settings.wind.speed);
    EnvBlend(env, CVector3{17088, 12288, 0}, &blended);
    EXPECT_EQ(blended.water.colorA, 0xC070A0C0u);
    EXPECT_EQ(blended.haze.nearDistance, 4000.0f);
    EnvBlend(env, CVector3{12288, 12288, 0}, &blended);
    EXPECT_EQ(std::memcmp(&blended.haze, &env->global.settings.haze, sizeof blended.haze), 0);
    EXPECT_EQ(blended.water.colorA, 0xC080B0D0u);
    // From the mission's camera the props are drawn: their models are made
    // on first sight (the first frame sees everything in range),
    // placeholders while the archive lacks the files.
    MakeDevice();
    CVector3 viewDir;
    CArray<HHandle> drawn;
    for (int frame = 0; frame < 2; ++frame) {
        MapUpdate(0.05f, eye, target, kUp, &viewDir);
        drawn.Clear();
        MapRender(MapRenderParams{0.05f, &drawn, nullptr, nullptr, nullptr});
    }
    for (const IProps::Prop* prop : props->propArray)
        EXPECT_NE(prop->model, nullptr) << prop->index;
    // The pond's surf: a closed loop of 12 points and an open bank, built
    // in the cells round the pond (the window spans the whole meadow) and
    // drawn, both copies, while water is in view.
    ASSERT_TRUE(map->shore);
    ASSERT_EQ(map->shore->chains.size(), 2u);
    EXPECT_EQ(map->shore->chains[0].loop, 1u);
    EXPECT_EQ(map->shore->chains[0].points.size(), 12u);
    EXPECT_EQ(map->shore->chains[1].loop, 0u);
    const ShoreCell& pondCell = map->shore->grid.At(5, 3);
    ASSERT_TRUE(pondCell.modelA);
    EXPECT_EQ(pondCell.count, 2u);
    MapVisSetAll();
    map->renderFlags |= MAP_RENDER_REFLECTION;
    drawn.Clear();
    MapRender(MapRenderParams{0.05f, &drawn, nullptr, nullptr, nullptr});
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), pondCell.modelA), 1);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), pondCell.modelB), 1);
    map->renderFlags &= ~MAP_RENDER_REFLECTION;
    drawn.Clear();
    MapRender(MapRenderParams{0.05f, &drawn, nullptr, nullptr, nullptr});
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), pondCell.modelA), 0);
    CVector3 normal;
    MapGetGroundNormal(MapPoint{12288, 12288, 0}, 10, &normal);
    EXPECT_NEAR(normal.z, -1.0f, 0.01f);  // level ground
    CVector2 size;
    MapGetElementSize(1, &size);
    EXPECT_EQ(size.x, 96.0f);
    EXPECT_ASSERT(MapGetElementSize(2, &size), "element < MAP_ELEMENTS");

    // The next load reads the stored bloated form.
    ASSERT_TRUE(MapLoad(name.c_str(), nullptr, nullptr));
    EXPECT_EQ(CountLines(Log(), u"re-bloat"), 0u);
    EXPECT_NE(MapCurrentGet(), map);
}

TEST_F(MapObject, ANameThatFailsGivesTheDefaultMap) {
    TestArchive archive;
    ASSERT_TRUE(archive.Open());
    Store(0x2001, 0, "not a map");   // stored form that cannot be bloated
    Store(0x2002, 1, "not a map");   // a broken bloated form and no stored one
    Store(0x2003, 0, Meadow());
    Store(0x2003, 1, "not a map");   // a broken bloated form: re-bloated from the stored one
    struct Case {
        std::u16string name;
        unsigned rebloats;
        bool failed;  // "failed to load" and "Creating default map" logged
    };
    const Case cases[] = {
        {ArchivePath(0x2001), 1, true},
        {ArchivePath(0x2002), 1, true},
        {ArchivePath(0x2003), 1, false},
        {u"no-such-folder/none.map", 0, true},  // a disk file is never re-bloated
        {u"(null)", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Log();
        ASSERT_TRUE(MapLoad(c.name.c_str(), nullptr, nullptr));
        auto log = Log();
        EXPECT_EQ(CountLines(log, u"Attempting to re-bloat."), c.rebloats);
        // (The map's ground tiles are not in this archive: the terrain logs
        // their substitutes apart.)
        EXPECT_EQ(CountLines(log, u"failed to load") - CountLines(log, u"Terrain texture"),
                  c.failed ? 1u + c.rebloats : c.rebloats);
        EXPECT_EQ(CountLines(log, u"Creating default map"), c.failed ? 1u : 0u);
        if (c.name != ArchivePath(0x2003))
            ExpectRect(-3072, -3072, 3072, 3072);
        EXPECT_TRUE(MapIsLoaded());
    }
    EXPECT_ASSERT(MapLoad(u"", nullptr, nullptr), "filename");
}

TEST_F(MapObject, PreferencesReachTheTerrainAndHighDetailActsOnlyOnAChange) {
    MapSetPref(MAP_PREF_VIS_DEBUG, 1);
    MapSetPref(MAP_PREF_REFLECTIONS, 2);
    MapSetPref(MAP_PREF_TEX_QUALITY, 4);
    EXPECT_EQ(TrnGetPref(MAP_PREF_REFLECTIONS), 2);
    EXPECT_EQ(TrnGetPref(MAP_PREF_TEX_QUALITY), 4);
    EXPECT_EQ(MapGetPref(MAP_PREF_VIS_DEBUG), 1u);
    EXPECT_EQ(MapGetPref(MAP_PREF_REFLECTIONS), 2u);
    EXPECT_EQ(MapGetPref(MAP_PREF_TEX_QUALITY), 4u);
    EXPECT_ASSERT(MapSetPref(MAP_PREF_TEX_QUALITY, 5), "s_prefs.texQuality < MAP_PREF_TEX_QUALITY_TERM");
    EXPECT_ASSERT(MapGetPref(MAP_PREF_HIGH_DETAIL), "No valid case for switch variable 'pref'");
    EXPECT_ASSERT(MapSetTerrainBudget(MAP_TERRAIN_BUDGETS), "budget < MAP_TERRAIN_BUDGETS");

    const unsigned impostorsOff = unsigned(ModelGetImpostorsDisabled());
    for (int twice = 0; twice < 2; ++twice)
        MapSetPref(MAP_PREF_HIGH_DETAIL, 1);
    EXPECT_EQ(EnvGetDetailScale(), 1.55f);
    EXPECT_EQ(ZnGetDetailFactor(), 2u);
    EXPECT_EQ(PropsGetDetailLevel(), 2u);
    EXPECT_EQ(unsigned(ModelGetImpostorsDisabled()), impostorsOff + 1);
    EXPECT_NEAR(TrnGetInverseLodScale(), 0.1f, 0.1f * 0.005f);  // a fast reciprocal
    for (int twice = 0; twice < 2; ++twice)
        MapSetPref(MAP_PREF_HIGH_DETAIL, 0);
    EXPECT_EQ(EnvGetDetailScale(), 1.0f);
    EXPECT_EQ(PropsGetDetailLevel(), 1u);
    EXPECT_EQ(unsigned(ModelGetImpostorsDisabled()), impostorsOff);
    EXPECT_NEAR(TrnGetInverseLodScale(), 1.0f, 0.005f);
}

TEST_F(MapObject, AnEyeOnItsTargetKeepsTheLastViewDirection) {
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    CVector3 dir{};
    // The very first update may already have no direction.
    MapUpdate(0, {5, 5, -5}, {5, 5, -5}, kUp, &dir);
    EXPECT_TRUE(std::isfinite(dir.x) && std::isfinite(dir.y) && std::isfinite(dir.z));
    MapUpdate(0, {0, 0, -100}, {0, 1000, -100}, kUp, &dir);
    const CVector3 kept = dir;
    EXPECT_NEAR(dir.y, 1.0f, 0.01f);  // the fast square root's precision
    MapUpdate(0, {7, 7, -7}, {7, 7, -7}, kUp, &dir);
    EXPECT_EQ(dir.y, kept.y);
    EXPECT_EQ(dir.x, 0.0f);
    const SndState& snd = SndGetState();
    for (float v : snd.listener)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(snd.listener[0], 7.0f);  // the eye: the view is shorter than 360 units
}

TEST_F(MapObject, TheListenerStandsBeforeAFarTarget) {
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    CVector3 dir;
    MapUpdate(0, {0, 0, -100}, {0, 1000, -100}, kUp, &dir);
    EXPECT_NEAR(SndGetState().listener[1], 640.0f, 2.0f);
    MapPauseUpdates();  // a cinematic hears from the eye
    MapUpdate(0, {0, 0, -100}, {0, 1000, -100}, kUp, &dir);
    EXPECT_EQ(SndGetState().listener[1], 0.0f);
    MapResumeUpdates();
}

TEST_F(MapObject, ASnapshotDrawsFromItsCameraAndPutsTheMapsCameraBack) {
    MakeDevice();
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    const unsigned resets = GrDeviceGetResetCount(nullptr);
    CVector3 dir;
    const CVector3 eye{10, 20, -300}, target{10, 500, -100};
    MapUpdate(0, eye, target, kUp, &dir);
    MapUpdate(0, eye, target, kUp, &dir);
    EXPECT_EQ(GrDeviceGetResetCount(nullptr), resets + 1);  // once per map

    const uint32_t before = MapTestFrameCount();
    // The snapshot draws in the plain-render mode, and only the snapshot.
    int plainWhileDrawing = -1;
    GrFakeSetHook([&](uint32_t, const DdiCmdHdr*) { plainWhileDrawing = ModelGetPlainRender(); });
    MapRenderSnapshot({0, 0, -7000}, {0, 1, 0}, kUp, nullptr);
    GrFakeSetHook(nullptr);
    EXPECT_EQ(plainWhileDrawing, 1);
    EXPECT_EQ(ModelGetPlainRender(), 0);
    EXPECT_EQ(MapTestFrameCount(), before + 2) << "from its camera, then from the map's again";
    CMap* map = MapCurrentGet();
    EXPECT_EQ(map->cameraEye.y, eye.y);
    EXPECT_EQ(map->cameraTarget.y, target.y);
    EXPECT_EQ(map->renderModels.Count(), 0u);
    EXPECT_EQ(ModelGetImpostorsDisabled(), 0);

    // The main pass clears to the haze only when the last update saw water
    // reflect (whether it does depends on the waves' phase); the models
    // list is required, and a clear flag needs its colour.
    CArray<HHandle> models;
    int clear = 7;
    uint32_t color = 0;
    MapRender({0, &models, nullptr, &clear, &color});
    const bool reflects = (map->renderFlags & MAP_RENDER_REFLECTION) != 0;
    EXPECT_EQ(clear, reflects ? 1 : 0);
    if (reflects) {
        EXPECT_EQ(color, EnvGetHazeColor(map->environment));
    }
    // The water plane is drawn with the sky only while water reflects.
    ASSERT_TRUE(map->water->model);
    auto drawn = [&models](HHandle model) {
        unsigned count = 0;
        for (HHandle m : models)
            count += m == model;
        return count;
    };
    map->renderFlags |= MAP_RENDER_REFLECTION;
    models.Clear();
    MapRender({0, &models, nullptr, &clear, &color});
    EXPECT_EQ(drawn(map->water->model), 1u);
    map->renderFlags &= ~MAP_RENDER_REFLECTION;
    models.Clear();
    MapRender({0, &models, nullptr, &clear, &color});
    EXPECT_EQ(clear, 0);
    EXPECT_EQ(drawn(map->water->model), 0u);
    EXPECT_ASSERT(MapRender({0, nullptr, nullptr, nullptr, nullptr}), "models");
    EXPECT_ASSERT(MapRender({0, &models, nullptr, &clear, nullptr}), "!clear || clearColor");
}

// The reflection looks from the eye mirrored in the water's surface as it
// is drawn (a z, down positive), not in the environment's altitude: with
// the surface at z = -500 an eye at z = -1000 mirrors to z = 0, and the
// model system culls from there.
TEST_F(MapObject, TheReflectionMirrorsTheEyeInTheWatersSurface) {
    MakeDevice();
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    CMap* map = MapCurrentGet();
    ASSERT_TRUE(map->water);
    CVector3 dir;
    const CVector3 eye{10, 20, -1000}, target{10, 900, -1000};
    MapUpdate(0, eye, target, kUp, &dir);
    map->water->level = -500;
    map->renderFlags |= MAP_RENDER_REFLECTION;
    map->environment->reflectionNeeded = 1;
    ModelViewSetCamera({1, 2, 3}, {0, 1, 0});
    MapRenderReflection(0, 0, nullptr);
    float at[3], facing[3][4], upright[3][4];
    ModelViewGetTop(at, facing, upright);
    EXPECT_NEAR(at[0], eye.x, 1);
    EXPECT_NEAR(at[2], 0.0f, 2) << "mirrored about z = -500";
}

// Each update hands the environment's light to the ground's two constants:
// the default light's secondary colour (R 0xC8, G 0xC8, B 0xFF) at 0.7 is
// the shadowed colour, and its sun (R 0xFF, G 0xFF, B 0x80) at 0.8, 45
// degrees up, adds to it up to 1.
TEST_F(MapObject, AnUpdateLightsTheGroundWithTheEnvironmentsLight) {
    MakeDevice();
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    CVector3 dir;
    MapUpdate(0, {10, 20, -300}, {10, 500, -100}, kUp, &dir);
    auto constant = [&](const char* name) {
        uint32_t words[4] = {};
        EXPECT_TRUE(GrTestGetConstant(m_device, GrMaterialConstantId(name), words)) << name;
        std::vector<float> v(4);
        std::memcpy(v.data(), words, sizeof words);
        return v;
    };
    const float k = 0.8f * std::sin(0.7853982f);
    const std::vector<float> ambient = constant("lightAmbient");
    const float want[4] = {0.7f * 200 / 255, 0.7f * 200 / 255, 0.7f, 1.0f};
    const float lit[4] = {1.0f, 1.0f, std::min(1.0f, 0.7f + k * 128 / 255), 1.0f};
    const std::vector<float> got = constant("lightDiffusePlusAmbient");
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(ambient[i], want[i], 1e-6f) << i;
        EXPECT_NEAR(got[i], lit[i], 1e-6f) << i;
    }
    // A sun on the horizon adds nothing to the ambient part.
    const uint8_t white[3] = {255, 255, 255}, grey[3] = {51, 102, 153};
    const float level[3] = {1, 0, 0};
    TrnSetLightConstants(nullptr, white, 1.0f, grey, 1.0f, level);
    const std::vector<float> dark = constant("lightDiffusePlusAmbient");
    EXPECT_NEAR(dark[0], 0.6f, 1e-6f);
    EXPECT_NEAR(dark[1], 0.4f, 1e-6f);
    EXPECT_NEAR(dark[2], 0.2f, 1e-6f);
}

TEST_F(MapObject, AltitudeOnTheBorderIsValidAndOutsideIsClampedIn) {
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    Log();
    float altitude = 1;
    EXPECT_TRUE(MapQueryAltitude(MapPoint{3072, -3072, 0}, 0, &altitude, nullptr));
    EXPECT_EQ(CountLines(Log(), u"MapQueryAltitude() invalid params"), 0u);
    EXPECT_TRUE(MapQueryAltitude(MapPoint{3073, 0, 0}, 0, &altitude, nullptr));
    EXPECT_EQ(CountLines(Log(), u"MapQueryAltitude() invalid params point=(3073.000000,0.000000,0)"), 1u);
    // A prop plane with no prop behind it keeps the terrain's answer and fails.
    CVector3 normal{};
    altitude = 1;
    EXPECT_FALSE(MapQueryAltitude(MapPoint{0, 0, 9}, 0, &altitude, &normal));
    EXPECT_EQ(altitude, MapGetTerrainAltitude(MapPoint{0, 0, 0}, 0));
    EXPECT_EQ(normal.z, -1.0f);
}

namespace maptest {

// A DDS file with one level of seeded DXT blocks (any 16 bytes are a valid
// DXT3 block), written field by field after the DDS layout.
std::string Dds(const char fourCc[4], unsigned side, uint32_t seed) {
    const unsigned blockBytes = fourCc[3] == '1' ? 8 : 16;
    const unsigned blocks = (side / 4) * (side / 4);
    std::string out(128 + blocks * blockBytes, '\0');
    CByteWriter w(out.data(), out.size());
    w.Write("DDS ", 4);
    w.U32(124);
    w.U32(0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
    w.U32(side);
    w.U32(side);
    w.U32(blocks * blockBytes);
    w.U32(0);
    w.U32(1);  // one level
    w.Zero(11 * 4);
    w.U32(32);
    w.U32(0x4);  // a four-character code
    w.Write(fourCc, 4);
    w.Zero(5 * 4);
    w.U32(0x1000);
    w.Zero(4 * 4);
    for (unsigned i = 0; i < blocks * blockBytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        w.U8(uint8_t(seed >> 16));
    }
    return out;
}

}  // namespace maptest

TEST_F(MapObject, ATerrainTextureBecomesAWholeChainAContainerAndATrailer) {
    const std::string dds = Dds("DXT3", 256, 7);
    CArray<uint8_t> out;
    ASSERT_TRUE(MapBloatTerrainTexture(uint32_t(dds.size()), dds.data(), &out));
    ASSERT_GT(out.Count(), 12u);
    CByteReader trailer(out.Ptr() + out.Count() - 12, 12);
    const uint32_t textureBytes = trailer.U32();
    EXPECT_EQ(trailer.U32(), 0u);
    EXPECT_EQ(trailer.U32(), 0x4B545458u);
    ASSERT_LT(textureBytes, out.Count() - 12);
    // The container of type 7 follows the image.
    EXPECT_EQ(RiffGetType(out.Count() - 12 - textureBytes, out.Ptr() + textureBytes), 7u);

    uint8_t** bits = nullptr;
    unsigned format = 0, levels = 0;
    Coord2u dims{};
    ASSERT_TRUE(GrImageLoadMemory(textureBytes, out.Ptr(), &bits, nullptr, &format, &dims, &levels));
    EXPECT_EQ(format, unsigned(GR_FORMAT_DXT3));
    EXPECT_EQ(dims.x, 256u);
    EXPECT_EQ(levels, 9u);
    // KTTX rebuilds the two block rows and columns on each side of every
    // 32-block tile; every block inside them is ours as it came.
    unsigned differing = 0, inside = 0;
    for (unsigned y = 0; y < 64; ++y)
        for (unsigned x = 0; x < 64; ++x) {
            const bool border = x % 32 < 2 || x % 32 >= 30 || y % 32 < 2 || y % 32 >= 30;
            const bool same = std::memcmp(bits[0] + (y * 64 + x) * 16, dds.data() + 128 + (y * 64 + x) * 16, 16) == 0;
            differing += !same;
            inside += !border && !same;
        }
    EXPECT_EQ(inside, 0u);
    EXPECT_LE(differing, 960u);
    GrImageFree(bits);

    struct Refused {
        std::string data;
        const char* why;
    };
    const Refused refused[] = {
        {Dds("DXT1", 256, 7), "another format"},
        {Dds("DXT3", 128, 7), "another size"},
        {std::string("KTTX not an image at all"), "no image"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.why);
        out.Add(1);
        EXPECT_FALSE(MapBloatTerrainTexture(uint32_t(r.data.size()), r.data.data(), &out));
        EXPECT_EQ(out.Count(), 0u);
    }
}

TEST_F(MapObject, TheTerrainsVerticesAndUpdatesAreReachedThroughTheMap) {
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    const CTerrain* terrain = MapCurrentGet()->terrain;
    ASSERT_TRUE(terrain);
    TrnSampleRect rect{9, 9, 9, 9};
    MapGetTerrainVertexRect(&rect);
    // 6144 units of 96-unit tiles: 64 a side, one vertex more.
    EXPECT_EQ(rect.x0, 0u);
    EXPECT_EQ(rect.y0, 0u);
    EXPECT_EQ(rect.x1, 65u);
    EXPECT_EQ(rect.y1, 65u);
    MapSetTerrainUpdates(false);
    EXPECT_TRUE(terrain->update.m_flags & TRN_UPDATE_PAUSED);
    MapSetTerrainUpdates(true);
    EXPECT_FALSE(terrain->update.m_flags & TRN_UPDATE_PAUSED);
    // The debug switch shows the terrain's edge overlay and hides it again.
    ASSERT_FALSE(terrain->debugEdges);
    MapToggleTerrainDebug();
    EXPECT_TRUE(terrain->debugEdges);
    MapToggleTerrainDebug();
    EXPECT_FALSE(terrain->debugEdges);
}

// The terrain's tile tables come through the map as the terrain has them,
// and its vertices as world points, row by row from the rectangle's top
// left (row 0 the map's upper edge), up to the last row and column.
TEST_F(MapObject, TheTerrainsTablesAndVerticesAreReachedThroughTheMap) {
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    CTerrain* terrain = MapCurrentGet()->terrain;
    ASSERT_TRUE(terrain);
    unsigned count = 99, terrainCount = 0;
    EXPECT_EQ(MapGetTerrainTiles(&count), TrnGetSurfaceCodes(terrain, &terrainCount));
    EXPECT_EQ(count, terrainCount);
    EXPECT_EQ(count, 1u);
    count = 99;
    EXPECT_EQ(MapGetTerrainTextureData(&count), TrnGetTileColors(terrain, &terrainCount));
    EXPECT_EQ(count, terrainCount);

    for (uint32_t y = 0; y <= 64; ++y)
        for (uint32_t x = 0; x <= 64; ++x)
            terrain->mapMgr.m_heights.At(x, y) = -float(1000 * x + y);
    const CRect& r = terrain->mapRect;
    for (const TrnSampleRect& rect : {TrnSampleRect{2, 3, 5, 5}, TrnSampleRect{63, 64, 65, 65},
                                      TrnSampleRect{7, 7, 7, 9}}) {
        SCOPED_TRACE(testing::Message() << rect.x0 << " " << rect.y0 << " " << rect.x1 << " " << rect.y1);
        CArray<CVector3> vertices;
        vertices.Add(CVector3{1, 2, 3});
        ASSERT_TRUE(MapQueryTerrainVertices(&rect, &vertices));
        ASSERT_EQ(vertices.Count(), (rect.x1 - rect.x0) * (rect.y1 - rect.y0));
        unsigned i = 0;
        for (uint32_t y = rect.y0; y < rect.y1; ++y)
            for (uint32_t x = rect.x0; x < rect.x1; ++x, ++i) {
                EXPECT_EQ(vertices[i].x, r.x0 + 96.0f * float(x)) << i;
                EXPECT_EQ(vertices[i].y, r.y1 - 96.0f * float(y)) << i;
                EXPECT_EQ(vertices[i].z, -float(1000 * x + y)) << i;
            }
    }
}

TEST_F(MapObject, OcclusionPlanesAreShownOnlyInDevelopmentBuilds) {
    MapOccludersShowPlanes();
    const auto log = Log();
    ASSERT_EQ(CountLines(log, u"Occlusion plane rendering is only enabled for Dev. build versions."), 1u);
    for (const auto& line : log) {
        if (line.second.find(u"Occlusion plane") != std::u16string::npos) {
            EXPECT_EQ(line.first, 0);
        }
    }
}

// The ground normal follows the slope of the meadow's hill side (the
// altitudes a few units either side), is level on the plateau and up for
// a point that is not a number; the light forwarder hands out a second
// reference to the chunk's light texture once the terrain has made it,
// none off the terrain.
TEST_F(MapObject, TheGroundsNormalAndLightComeFromTheTerrain) {
    TestArchive archive;
    ASSERT_TRUE(archive.Open());
    Store(0x1234, 0, Meadow());
    ASSERT_TRUE(MapLoad(ArchivePath(0x1234).c_str(), nullptr, nullptr));
    const CVector2 points[] = {{12288 + 40, 12288 - 3700}, {12288 - 500, 12288 + 3900}, {12288 - 3800, 12288 - 900}};
    for (const CVector2& p : points) {
        constexpr float D = 4;
        const float dzdx = (MapGetTerrainAltitude(MapPoint{p.x + D, p.y, 0}, 0) -
                            MapGetTerrainAltitude(MapPoint{p.x - D, p.y, 0}, 0)) / (2 * D);
        const float dzdy = (MapGetTerrainAltitude(MapPoint{p.x, p.y + D, 0}, 0) -
                            MapGetTerrainAltitude(MapPoint{p.x, p.y - D, 0}, 0)) / (2 * D);
        const float length = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1);
        ASSERT_GT(std::fabs(dzdx) + std::fabs(dzdy), 0.05f) << p.x << " " << p.y;  // a slope indeed
        CVector3 n;
        MapGetGroundNormal(MapPoint{p.x, p.y, 0}, 0, &n);
        EXPECT_NEAR(n.x, dzdx / length, 0.02f) << p.x << " " << p.y;
        EXPECT_NEAR(n.y, dzdy / length, 0.02f) << p.x << " " << p.y;
        EXPECT_NEAR(n.z, -1 / length, 0.02f) << p.x << " " << p.y;
    }
    CVector3 n;
    MapGetGroundNormal(MapPoint{NAN, 12288, 0}, 0, &n);
    EXPECT_EQ(std::make_tuple(n.x, n.y, n.z), std::make_tuple(0.0f, 0.0f, -1.0f));

    MakeDevice();
    EXPECT_EQ(MapGetTerrainLight(128, 128), nullptr);  // not lit yet
    CVector3 eye, target, dir;
    MapGetCameraStart(&eye, &target);
    MapUpdate(0.05f, eye, target, kUp, &dir);
    const CTrnChunk* chunk = TrnChunkGet(&MapCurrentGet()->terrain->chunks, TrnDims{4, 4});
    ASSERT_TRUE(chunk && chunk->m_lightTexture);
    HGrTexture light = MapGetTerrainLight(128, 128);
    ASSERT_NE(light, nullptr);
    EXPECT_NE(light, chunk->m_lightTexture);
    EXPECT_EQ(HandleGetObject(light, GR_KEY_TEXTURE), HandleGetObject(chunk->m_lightTexture, GR_KEY_TEXTURE));
    HandleClose(light);
    EXPECT_NE(HandleGetObject(chunk->m_lightTexture, GR_KEY_TEXTURE), nullptr);  // the chunk keeps its own
    EXPECT_EQ(MapGetTerrainLight(256, 0), nullptr);
    EXPECT_EQ(MapGetTerrainLight(0, 100000), nullptr);
}

TEST_F(MapObject, DecorationInViewNearTheCameraIsCollectedEveryFrame) {
    TestArchive archive;
    ASSERT_TRUE(archive.Open());
    Store(0x1234, 0, Meadow());
    ASSERT_TRUE(MapLoad(ArchivePath(0x1234).c_str(), nullptr, nullptr));
    MakeDevice();
    CZones* zones = MapCurrentGet()->zones;
    ASSERT_TRUE(zones);
    // The game view's camera behind a character at the spawn (the eye on
    // a chunk's edge in y), walking on along +y, then turned along -x.
    struct Camera {
        CVector3 eye, target;
    };
    std::vector<Camera> cameras;
    const float back = 400 * std::cos(0.224f), lift = 400 * std::sin(0.224f);
    for (int step = 0; step < 4; ++step) {
        const float y = 12288 + 40.0f * float(step);
        cameras.push_back({{12288, y - back, -280 - lift}, {12288, y, -280}});
    }
    cameras.push_back({{12288 + back, 12288, -280 - lift}, {12288, 12288, -280}});
    unsigned checked = 0;
    for (size_t frame = 0; frame < cameras.size(); ++frame) {
        const Camera& c = cameras[frame];
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, 1.0471976f, 48000.0f, EGrPerspectiveType(2));
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, c.eye, c.target, kUp);
        CVector3 dir;
        MapUpdate(0.05f, c.eye, c.target, kUp, &dir);
        // Every decoration within 1500 units whose centre the camera sees
        // is in the main list.
        unsigned inView = 0, missing = 0;
        for (uint32_t level = 1; level < ZONE_LEVEL_COUNT; ++level) {
            const ZnCellRect& w = zones->levels[level].window;
            for (int32_t y = w.y0; y < w.y1; ++y)
                for (int32_t x = w.x0; x < w.x1; ++x) {
                    ZnProp* props = nullptr;
                    uint32_t slots = 0;
                    const unsigned n = ZnMapGetCell(zones, level, x, y, &props, &slots);
                    for (unsigned i = 0; i < n; ++i) {
                        const CVector3& p = props[i].position;
                        if ((p.x - c.eye.x) * (p.x - c.eye.x) + (p.y - c.eye.y) * (p.y - c.eye.y) > 1500.0f * 1500.0f)
                            continue;
                        CVector3 v = p;
                        GrTransformPoints(GR_TRANSFORM_VIEW, 0, 1, &v);
                        float clip[1][4] = {{v.x, v.y, v.z, 1}};
                        GrTransformProject(1, clip);
                        if (!(clip[0][3] > 0 && std::fabs(clip[0][0]) < clip[0][3] && std::fabs(clip[0][1]) < clip[0][3]))
                            continue;
                        ++inView;
                        const bool listed = std::find(zones->mainList.begin(), zones->mainList.end(), &props[i]) !=
                                            zones->mainList.end();
                        missing += !listed;
                        EXPECT_TRUE(listed) << "frame " << frame << " level " << level << " at " << p.x << ", "
                                            << p.y;
                    }
                }
        }
        EXPECT_EQ(missing, 0u) << "frame " << frame;
        checked += inView;
        CArray<HHandle> drawn;
        MapRender(MapRenderParams{0.05f, &drawn, nullptr, nullptr, nullptr});
    }
    EXPECT_GT(checked, 10u);  // the meadow's rocks stand round the spawn
}
