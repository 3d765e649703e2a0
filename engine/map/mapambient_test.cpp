// The meadow's ambient sound, cube map, occluder and ground cover as the
// map object drives them each frame.
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapwater.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/zones/zones.h"
#include "engine/model/mdltest.h"
#include "engine/sound/sndenv.h"
#include "engine/sound/sndmusic.h"
#include "engine/sound/sndtest.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace mapambienttest {

constexpr uint32_t kMapFile = 0x1240;
// The layout table's numbers (tools/dataset/layout.py).
constexpr uint32_t kWindFile = 0x4000150, kWaterFile = 0x4000151, kLapFile = 0x4000152;
constexpr uint32_t kWindScript = 0x4000153, kWaterScript = 0x4000154, kLapScript = 0x4000155;
constexpr uint32_t kMusicScript = 0x40004a0, kMusicTrack = 0x40004a1;

// A script file of the data set's (its bytes from the writer's own function).
std::string DataSetScript(const std::string& text) {
    const std::string hex = TestDataSetText("make_sounds.sndscript.script_file(" + text + ").hex()");
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}
constexpr uint32_t kGrassFile = 0x4000104;
const CVector3 kSpawn{12288, 12288, -200}, kPond{17088, 12288, 0}, kUp{0, 0, -1.0f};

class MapAmbient : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestReset();
        SndTestReset();
        ASSERT_TRUE(m_archive.Open());
        const std::string meadow = TestRunReference("tools/dataset/mapgen.py", R"({"op": "meadow"})");
        HFile file = FileOpenInArchive(nullptr, kMapFile, 0, FILE_OPEN_WRITE, nullptr);
        ASSERT_NE(file, nullptr);
        FileWriteData(file, meadow.data(), uint32_t(meadow.size()));
        HandleClose(file);
        // The loops are short (1 s) so that they must loop to go on; the
        // scripts are the data set's.
        for (const uint32_t id : {kWindFile, kWaterFile, kLapFile, kMusicTrack}) {
            char16_t sound[4];
            FileMakeArchivePathId(id, sound);
            SndTestPutSound(sound, 1, 1000);
        }
        const std::pair<uint32_t, std::string> scripts[] = {
            {kWindScript, "make_sounds.loop_script(" + std::to_string(kWindFile) + ")"},
            {kWaterScript, "make_sounds.loop_script(" + std::to_string(kWaterFile) + ")"},
            {kLapScript, "make_sounds.loop_script(" + std::to_string(kLapFile) + ")"},
            {kMusicScript, "make_sounds.music_script()"}};
        for (const auto& [id, text] : scripts) {
            char16_t name[4];
            FileMakeArchivePathId(id, name);
            SndTestPutData(name, DataSetScript(text));
        }
        GrFakeInstall();
        m_device = GrDeviceCreate();
        char16_t path[4];
        FileMakeArchivePathId(kMapFile, path);
        ASSERT_TRUE(MapLoad(path, nullptr, nullptr));
        m_map = MapCurrentGet();
    }
    void TearDown() override {
        MapTestReset();
        HandleClose(m_device);
        GrFakeUninstall();
        SndTestReset();
    }
    // The live sounds the null device plays, by the file id of their name.
    static std::vector<uint32_t> Playing() {
        std::vector<uint32_t> ids;
        for (HSound h = 1; SndTestGetSound(h); ++h) {
            const SndNullSound* s = SndTestGetSound(h);
            if (s->live)
                ids.push_back(ExtractArchiveFileId(s->name, nullptr));
        }
        return ids;
    }
    void LookAt(const CVector3& eye, const CVector3& target) {
        CVector3 dir;
        MapUpdate(0.05f, eye, target, kUp, &dir);
    }

    TestArchive m_archive;
    HGrDevice m_device = nullptr;
    CMap* m_map = nullptr;
};

TEST_F(MapAmbient, TheWindBlowsEverywhereAndThePondJoinsInNearIt) {
    ASSERT_TRUE(m_map->sound);
    ASSERT_EQ(m_map->sound->regions.Count(), 1u);
    EXPECT_EQ(ExtractArchiveFileId(m_map->sound->blendDefault, nullptr), kWindScript);
    EXPECT_EQ(ExtractArchiveFileId(m_map->sound->dominantDefault, nullptr), kMusicScript);
    // At the spawn the wind's loop and the music script; the wind goes on
    // past its file's second.
    LookAt({kSpawn.x, kSpawn.y - 600, -700}, kSpawn);
    EXPECT_EQ(Playing(), (std::vector<uint32_t>{kWindScript, kMusicScript, kWindFile}));
    for (int i = 0; i < 30; ++i) {
        SndTestAdvance(100);
        LookAt({kSpawn.x, kSpawn.y - 600, -700}, kSpawn);
    }
    EXPECT_EQ(Playing(), (std::vector<uint32_t>{kWindScript, kMusicScript, kWindFile}))
        << "the wind loops";
    // At the pond's rim the water and the lapping shore (the wind's share
    // goes to the water there, the music's to the shore).
    LookAt({kPond.x, kPond.y - 2000, -700}, {kPond.x, kPond.y - 1600, 0});
    EXPECT_EQ(Playing(), (std::vector<uint32_t>{kWaterScript, kLapScript, kWaterFile, kLapFile}));
    EXPECT_EQ(SndTestGetSound(1)->stopFadeMs, MAP_SOUND_STOP_FADE_MS);

    // A cinematic silences the lapping, keeps the water, and the shore
    // comes back after it.
    MapPauseUpdates();
    LookAt({kPond.x, kPond.y - 2000, -700}, {kPond.x, kPond.y - 1600, 0});
    EXPECT_EQ(Playing(), (std::vector<uint32_t>{kWaterScript, kWaterFile}));
    MapResumeUpdates();
    LookAt({kPond.x, kPond.y - 2000, -700}, {kPond.x, kPond.y - 1600, 0});
    EXPECT_EQ(Playing(), (std::vector<uint32_t>{kWaterScript, kWaterFile, kLapScript, kLapFile}));
}

// The meadow is an outpost: its music state plays the chord track through
// the map's music script from the spawn on.
TEST_F(MapAmbient, TheOutpostsMusicPlaysAtTheSpawn) {
    SndSetMusicState(1, 0);
    // Two seconds of the sound clock reach the track; its file is read and
    // decoded on threads at their own pace (slow under a sanitizer on a
    // busy machine), so frames go on, the clock held, within seconds of
    // real time until it plays.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; (g_sndMusic.queue.empty() || g_sndMusic.queue.front()->state != SND_MUSIC_PLAYING) &&
                    (i < 20 || std::chrono::steady_clock::now() < end);
         ++i) {
        if (i < 20)
            SndTestAdvance(100);
        else
            std::this_thread::yield();
        LookAt({kSpawn.x, kSpawn.y - 600, -700}, kSpawn);
    }
    ASSERT_FALSE(g_sndMusic.queue.empty());
    EXPECT_EQ(g_sndMusic.queue.front()->state, SND_MUSIC_PLAYING);
    EXPECT_EQ(ExtractArchiveFileId(g_sndMusic.queue.front()->name, nullptr), kMusicTrack);
}

// The sound engine's sight line over the meadow: straight down through
// the ground at the spawn it is blocked, and what it gives is the share of
// the segment before the hit (a segment twice as long, through the same
// hit, gives half the share), not a distance.
TEST_F(MapAmbient, TheSoundsSightLineStopsAtTheGround) {
    const float above[3] = {kSpawn.x, kSpawn.y, kSpawn.z - 1000};
    const float down[3] = {kSpawn.x, kSpawn.y, kSpawn.z + 1000}, further[3] = {kSpawn.x, kSpawn.y, kSpawn.z + 3000};
    float shortShare = 1.0f, longShare = 1.0f;
    ASSERT_TRUE(g_sndLineOfSight(above, down, &shortShare));
    ASSERT_TRUE(g_sndLineOfSight(above, further, &longShare));
    EXPECT_GT(shortShare, 0.0f);
    EXPECT_LT(shortShare, 1.0f);
    EXPECT_NEAR(shortShare * 2000, longShare * 4000, 1.0f);
    const float beside[3] = {kSpawn.x + 300, kSpawn.y, kSpawn.z - 1000};
    float visible = 1.0f;
    EXPECT_FALSE(g_sndLineOfSight(above, beside, &visible)) << "the air above the ground";
    EXPECT_EQ(visible, 1.0f);
}

// The meadow's floor (the plane z = 0 under the whole terrain) is where
// the water rests: whoever walks into the pond stands on it, above the
// pond's bed, and the waves rise over their feet and fall below them. The
// water level the world reads is the waving surface the player sees.
TEST_F(MapAmbient, ThePondIsWalkedAtItsRestingSurfaceAndTheWavesWashOverTheFeet) {
    float altitude = 1;
    CVector3 normal;
    ASSERT_TRUE(MapQueryAltitude(MapPoint{kPond.x, kPond.y, 0}, 0.25f, &altitude, &normal));
    EXPECT_EQ(altitude, 0.0f);
    EXPECT_EQ(normal.z, -1.0f);
    // The bed, the terrain's own sample there, lies deeper.
    EXPECT_GT(m_map->terrain->mapMgr.m_heights.At(uint32_t(kPond.x / 96), uint32_t((24576 - kPond.y) / 96)), 40.0f);
    const float feet = altitude - 1;  // a view stands one unit above its ground
    MapWaterResetWaves();
    unsigned wet = 0, dry = 0;
    CVector3 dir;
    for (int second = 0; second < 30; ++second) {
        MapUpdate(1.0f, {kPond.x - 600, kPond.y, -400}, kPond, kUp, &dir);
        const float level = MapGetWaterLevel();
        ASSERT_LE(std::fabs(level), 3.0f) << "altitude 0, wave height 1";
        (feet > level ? wet : dry) += 1;
    }
    EXPECT_GT(wet, 0u);
    EXPECT_GT(dry, 0u);
    MapWaterResetWaves();
}

TEST_F(MapAmbient, TheCubeOverTheSpawnAnswersPropsAndThePreview) {
    ASSERT_TRUE(m_map->cubeMap);
    ASSERT_EQ(m_map->cubeMap->samples.Count(), 1u);
    const HGrTexture cube = MapCubeMapGetTexture(kPond);
    EXPECT_EQ(cube, m_map->cubeMap->samples[0].texture);
    HGrTexture preview = MapCubeMapGetFlagged(1);
    ASSERT_TRUE(preview);
    HandleClose(preview);
    MapUnload();
    EXPECT_EQ(MapCubeMapGetTexture(kPond), nullptr);
    EXPECT_EQ(MapCubeMapGetFlagged(1), nullptr);
}

// The quad in the hill behind the grove reaches the frame's culling while
// the camera is within range of it.
TEST_F(MapAmbient, TheOccluderBehindTheGroveGoesToTheCulling) {
    ASSERT_TRUE(m_map->occluders);
    ASSERT_EQ(m_map->occluders->occluders.Count(), 1u);
    struct Case {
        CVector3 eye, target;
        unsigned planes;
    } cases[] = {
        {{kSpawn.x, kSpawn.y, -500}, {kSpawn.x - 1000, kSpawn.y, -400}, 5},
        {{24000, 24000, -500}, {23000, 24000, -400}, 0},  // about 20460 away
    };
    for (const Case& c : cases) {
        LookAt(c.eye, c.target);
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, c.eye, c.target, kUp);
        CIGrFrustum* frustum = GrFrustumGetCurrent();
        GrFrustumAddRef(frustum);
        CArray<HHandle> models;
        MapRender(MapRenderParams{0.05f, &models, nullptr, nullptr, nullptr});
        uint32_t id;
        const CPlane *planes, *occluders;
        float length;
        unsigned count = 99;
        GrFrustumGetCullInfo(frustum, &id, &planes, &length, &count, &occluders);
        EXPECT_EQ(count, c.planes) << c.eye.x;
        GrFrustumRelease(frustum);
    }
}

// The field's tufts round the spawn draw as clusters of 4 x 4 level-0
// cells from one atlas; blocks without tufts have none.
TEST_F(MapAmbient, TheFieldsTuftsDrawAsClusters) {
    CZones* zones = m_map->zones;
    ASSERT_TRUE(zones);
    ASSERT_TRUE(zones->coverAtlas);
    ASSERT_EQ(zones->coverRecords.Count(), 2u);  // the tuft, id 1
    EXPECT_TRUE(zones->coverRecords[1].geoset);
    const CVector3 eye{kSpawn.x, kSpawn.y - 600, -700};
    LookAt(eye, kSpawn);
    LookAt(eye, kSpawn);
    ASSERT_FALSE(zones->clusters.empty());
    // Every cluster stands inside the field (radius 2400 round the spawn)
    // or on a block that reaches into it.
    for (const auto& entry : zones->clusters) {
        const float dx = entry.second.centre.x - kSpawn.x, dy = entry.second.centre.y - kSpawn.y;
        EXPECT_LT(std::sqrt(dx * dx + dy * dy), 2400.0f + 272.0f);
        EXPECT_EQ(entry.second.opacity, 255);
    }
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, kSpawn, kUp);
    CArray<HHandle> models;
    MapRender(MapRenderParams{0.05f, &models, nullptr, nullptr, nullptr});
    ASSERT_GT(zones->clusterMain.Count(), 0u);
    unsigned drawn = 0;
    for (const ZnCluster* cluster : zones->clusterMain)
        for (HHandle model : models)
            drawn += model == cluster->model;
    EXPECT_GT(drawn, 0u);
    // Far away no level-0 cell is in the window: no cluster.
    LookAt({1000, 23000, -900}, {1000, 23500, -400});
    EXPECT_TRUE(zones->clusters.empty());
}

unsigned VertexCount(HHandle geoset) {
    return geoset ? IGrGeosetFromHandle(geoset)->m_data->m_vertexCount : 0;
}

// With the data set's tuft in the archive the record takes its geometry
// (not the 4-vertex stand-in) and the atlas its texture's place.
TEST_F(MapAmbient, TheTuftModelGivesTheClustersItsGeometry) {
    EXPECT_EQ(VertexCount(m_map->zones->coverRecords[1].geoset), 4u);  // not served yet
    MdlTestPutArchive(kGrassFile, TestRunReference("tools/dataset/models.py", "grass expanded"));
    char16_t path[4];
    FileMakeArchivePathId(kMapFile, path);
    ASSERT_TRUE(MapLoad(path, nullptr, nullptr));
    CZones* zones = MapCurrentGet()->zones;
    ASSERT_EQ(zones->coverRecords.Count(), 2u);
    EXPECT_GT(VertexCount(zones->coverRecords[1].geoset), 4u);
    EXPECT_EQ(zones->coverRecords[1].uOffset, 0.0f);
    EXPECT_GT(zones->coverRecords[1].uScale, 0.0f);
}

}  // namespace mapambienttest
