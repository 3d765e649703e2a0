#include "engine/map/mapenv.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace mapenvtest {

constexpr MapRect kRect{0, 0, 6144, 6144};
const char16_t kNames[] = u"a.dds\0b.dds\0c.dds\0";

// Two records a table (0 the global's), as stored. Later keys of the JSON
// replace earlier ones, so a test appends what it changes.
const std::string kTables =
    R"("cloud": [[255, 0, 1600, 0, 0, null], [128, 64, 2000, 16, 32, 0]],)"
    R"("post": [[0, 255, 0, [255, 255, 255]], [128, 128, 128, [10, 20, 30]]],)"
    R"("haze": [[[100, 100, 100], 1000, 10000, -50, -60], [[200, 50, 0], 2000, 4000, -100, -200],)"
    R"(         [[0, 0, 0], 3000, 6000, 0, 0]],)"
    R"("light": [[[10, 20, 30], 128, [40, 50, 60], 200], [[110, 120, 130], 64, [140, 150, 160], 100]],)"
    R"("extra": [null, 1],)"
    R"("sky": [[0, 0, 1, null, null, 0, 32768, 32768, 0, 0], [128, null, null, null, 2, 64, 49152, 16384, 128, 64]],)"
    R"("water": [[1, 7, [0, 1, 1, 1, 1, 1, 1, 0.5, 0, 0.5], 3229659344, 1619034240, null, null],)"
    R"(          [2, 255, [-10, 2, 2, 2, 2, 2, 2, 1, 1, 1], 270544960, 1348497520, 0, null]],)"
    R"("wind": [[0, 0, 0, 0], [64, 192, 128, 255]],)"
    R"("version": 65552, "global": [[0, 0, 0, 0, 0, 0, 0, 0], 64])";

std::string Payload(const std::string& changes) {
    return TestRunReference("tools/dataset/mapgen.py", R"({"op": "environment", "environment": {)" + kTables +
                                                           (changes.empty() ? "" : ", " + changes) + "}}");
}

CEnvironment* Load(const std::string& changes, const char16_t* names = kNames) {
    const std::string payload = Payload(changes);
    return EnvLoad(kRect, unsigned(payload.size()), payload.data(), names, nullptr, nullptr);
}

struct Held {
    CEnvironment* env;
    explicit Held(CEnvironment* e) : env(e) {}
    ~Held() {
        if (env)
            EnvDestroy(env);
    }
};

EnvSettings BlendAt(CEnvironment* env, float x, float y) {
    EnvSettings s;
    EnvBlend(env, CVector3{x, y, 0}, &s);
    return s;
}

float WeightOf(const CArray<EnvSelection>& list, int32_t key) {
    for (const EnvSelection& e : list)
        if (e.key == key)
            return e.weight;
    return -1;
}


// Every group decoded from its record; flags only for the non-zero indices;
// radii squared; tags to the global and to a local; names pooled.
TEST(MapEnv, TheChunkDecodesEveryGroupFlagsTagsAndPooledNames) {
    Held held(Load(R"("locals": [[[1, 1, 1, 1, 1, 1, 1, 1], 1000, 1000, 100, 200],)"
                   R"(            [[0, 0, 0, 0, 0, 0, 0, 0], 3000, 3000, 100, 500]],)"
                   R"("tags": [[7, 65535, 0], [8, 0, 1]])"));
    CEnvironment* env = held.env;
    ASSERT_TRUE(env);
    ASSERT_EQ(env->envArray.Count(), 2u);
    const EnvSettings& g = env->global.settings;
    EXPECT_EQ(g.flags, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(g.light.sunAngle, 3.14159265f / 2);
    EXPECT_EQ(g.haze.nearDistance, 1000.0f);
    EXPECT_EQ(g.haze.heightLow, -50.0f);
    ASSERT_TRUE(g.sky.cloud1);
    EXPECT_EQ(std::u16string(g.sky.cloud1), u"b.dds");

    const EnvSettings& s = env->envArray[0]->settings;
    EXPECT_EQ(s.flags, 0x1EFu);
    EXPECT_EQ(s.innerSq, 10000.0f);
    EXPECT_EQ(s.outerSq, 40000.0f);
    EXPECT_EQ(s.centreX, 1000.0f);
    EXPECT_EQ(s.cloud.opacity, 0.5f);
    EXPECT_EQ(s.cloud.fadeRatio, 0.25f);
    EXPECT_EQ(s.cloud.altitude, 2000.0f);
    EXPECT_EQ(s.cloud.textureScale, 16 * 15 / 256.0f + 1);
    EXPECT_EQ(s.cloud.scrollSpeed, 0.125f);
    EXPECT_EQ(s.post.effect1, 0.5f);
    EXPECT_EQ(s.post.effect8Bgr[2], 30);
    EXPECT_EQ(s.haze.bgr[0], 200);
    EXPECT_EQ(s.haze.heightHigh, -200.0f);
    EXPECT_EQ(s.light.secondaryBgr[2], 130);
    EXPECT_EQ(s.light.secondaryIntensity, 0.25f);
    EXPECT_EQ(s.sky.domeScale, 0.5f);
    EXPECT_EQ(s.sky.hazeHeight, 0.25f);
    EXPECT_EQ(s.sky.scroll1, 0.5f);
    EXPECT_EQ(s.sky.scroll2, -0.5f);
    EXPECT_EQ(s.sky.sunSize, 0.5f);
    EXPECT_EQ(s.sky.hazeOffset, 0.25f);
    EXPECT_EQ(s.water.kind, 2);
    EXPECT_EQ(s.water.flags, 7u);
    EXPECT_EQ(s.water.values[0], -10.0f);
    EXPECT_EQ(s.water.colorA, 270544960u);
    EXPECT_FLOAT_EQ(s.wind.yaw, 3.14159265f / 2);
    EXPECT_FLOAT_EQ(s.wind.pitch, -3.14159265f / 2);  // 3 pi / 2 wraps below
    EXPECT_EQ(s.wind.gust, 0.5f);
    EXPECT_EQ(s.wind.speed, 255 * 1000 / 256.0f);
    // Names by pointer, whatever their case.
    const char16_t* pooled = EnvNameAcquire(u"C.DDS");
    EXPECT_EQ(s.sky.sunTexture, pooled);
    EXPECT_EQ(s.extraTexture, g.sky.cloud1);
    EXPECT_EQ(s.cloud.texture, s.water.textureA);
    EnvNameRelease(pooled);

    EXPECT_EQ(env->envArray[1]->settings.flags, 0u);
    ASSERT_TRUE(env->global.tag);
    EXPECT_EQ(env->global.tag->index, -1);
    EXPECT_EQ(env->tags.at(7), env->global.tag);
    ASSERT_TRUE(env->envArray[0]->tag);
    EXPECT_EQ(env->envArray[0]->tag->isTemplate, 1u);
}

// The 15-byte sky records of version 0x10 leave the haze offset 0; a
// polygon given in two records is one polygon with its centre and reach.
TEST(MapEnv, ShortSkyRecordsAndPolygonsMadeOfSeveralRecords) {
    Held held(Load(R"("version": 16, "sky": [[0, 0, 1, null, null, 0, 32768, 32768, 0], )"
                   R"([128, null, null, null, 2, 64, 49152, 16384, 128]],)"
                   R"("locals": [[[0, 0, 0, 0, 0, 1, 0, 0], 0, 0, 0, 0]],)"
                   R"("polygons": [[0, [[0, 0], [100, 0]]], [0, [[100, 100], [0, 100]]]])"));
    ASSERT_TRUE(held.env);
    const EnvLocal* local = held.env->envArray[0];
    EXPECT_EQ(local->settings.sky.hazeOffset, 0.0f);
    EXPECT_EQ(local->settings.sky.sunSize, 0.5f);
    ASSERT_EQ(local->polygon.Count(), 4u);
    EXPECT_EQ(local->polygon[2].x, 100.0f);
    EXPECT_EQ(local->settings.centreX, 50.0f);
    EXPECT_EQ(local->settings.centreY, 50.0f);
    EXPECT_EQ(local->settings.outerSq, 5000.0f);
}

TEST(MapEnv, BrokenChunksAreRefused) {
    const std::string empty = R"("cloud": [], "post": [], "haze": [], "light": [], "extra": [], "sky": [],)"
                              R"("water": [], "wind": [])";
    const struct {
        const char* what;
        std::string changes;
        const char16_t* names;
    } cases[] = {
        {"empty tables fail at the global record", empty, kNames},
        {"a name index past the list", R"("cloud": [[0, 0, 0, 0, 0, 3]])", kNames},
        {"a name index with no list", R"("cloud": [[0, 0, 0, 0, 0, 0]])", nullptr},
        {"a group index past its table", R"("global": [[0, 0, 0, 0, 0, 0, 0, 2], 0])", kNames},
        {"water kind 4", R"("water": [[4, 7, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], 0, 0, null, null]])", kNames},
        {"a water value not finite", R"("water": [[1, 7, [NaN, 0, 0, 0, 0, 0, 0, 0, 0, 0], 0, 0, null, null]])",
         kNames},
        {"a tag past the locals", R"("tags": [[1, 0, 0]])", kNames},
        {"a polygon past the locals", R"("polygons": [[0, [[0, 0]]]])", kNames},
        {"more locals counted than there are", R"("locals": [[[0, 0, 0, 0, 0, 0, 0, 0], 0, 0, 1, 2]], "count": 2)",
         kNames},
        {"no end tag", R"("end": false)", kNames},
        {"version 17", R"("version": 17)", kNames},
    };
    for (const auto& c : cases) {
        const std::string payload = Payload(c.changes);
        EXPECT_FALSE(EnvLoad(kRect, unsigned(payload.size()), payload.data(), c.names, nullptr, nullptr)) << c.what;
    }
    // Every cut of a good payload fails too, and nothing stays pooled.
    const std::string good = Payload("");
    for (size_t cut = 0; cut < good.size(); cut += 7)
        EXPECT_FALSE(EnvLoad(kRect, unsigned(cut), good.data(), kNames, nullptr, nullptr)) << cut;
    EXPECT_EQ(EnvNameReferences(u"b.dds"), 0u);
    Held whole(EnvLoad(kRect, unsigned(good.size()), good.data(), kNames, nullptr, nullptr));
    EXPECT_TRUE(whole.env);
    EXPECT_GT(EnvNameReferences(u"B.DDS"), 0u);
}

// Circles at the focus (1000, 1000): weights from the squared distances.
TEST(MapEnv, BlendingWeighsCirclesAndFillsWithTheGlobalSettings) {
    // A: 80 away, outer 100 -> 0.36, haze record 1, its own clouds.
    // B: 90 away, outer 100 -> 0.19, haze record 2.
    // C: its rim on the focus -> found at weight 0, its own water.
    // D: all zero indices, weight 1 where it lies (3000, 3000).
    Held held(Load(R"("locals": [[[1, 0, 1, 0, 0, 0, 0, 0], 1080, 1000, 0, 100],)"
                   R"(            [[0, 0, 2, 0, 0, 0, 0, 0], 1000, 910, 0, 100],)"
                   R"(            [[0, 0, 0, 0, 0, 0, 1, 0], 900, 1000, 0, 100],)"
                   R"(            [[0, 0, 0, 0, 0, 0, 0, 0], 3000, 3000, 200, 300]])"));
    CEnvironment* env = held.env;
    ASSERT_TRUE(env);
    const EnvSettings& g = env->global.settings;

    EnvSettings s = BlendAt(env, 1000, 1000);
    EXPECT_NEAR(s.haze.nearDistance, 0.36f * 2000 + 0.19f * 3000 + 0.45f * 1000, 0.01f);
    EXPECT_NEAR(s.haze.farDistance, 0.36f * 4000 + 0.19f * 6000 + 0.45f * 10000, 0.01f);
    EXPECT_EQ(s.haze.bgr[0], uint8_t(std::lround(0.36 * 200 + 0.45 * 100)));
    EXPECT_EQ(s.cloud.altitude, 2000.0f);  // A's, the only one with clouds
    EXPECT_EQ(s.water.kind, 2);            // C's, found at weight 0
    EXPECT_EQ(s.water.values[0], -10.0f);
    EXPECT_EQ(s.water.values[1], 1.0f);  // blended: C weighs nothing
    EXPECT_EQ(s.light.sunAngle, g.light.sunAngle);
    EXPECT_NEAR(WeightOf(env->clouds.selection, 0), 0.36f, 1e-5f);
    EXPECT_NEAR(WeightOf(env->clouds.selection, -1), 0.64f, 1e-5f);
    EXPECT_EQ(env->sky.selection.Count(), 1u);
    EXPECT_NEAR(WeightOf(env->sky.selection, -1), 1.0f, 1e-5f);

    // A local of all zero indices, and no local at all: the global settings.
    for (const CVector3 at : {CVector3{3000, 3000, 0}, CVector3{5000, 100, 0}}) {
        s = BlendAt(env, at.x, at.y);
        EXPECT_EQ(s.haze.nearDistance, g.haze.nearDistance);
        EXPECT_EQ(std::memcmp(&s.water, &g.water, sizeof s.water), 0);
        EXPECT_EQ(std::memcmp(&s.cloud, &g.cloud, sizeof s.cloud), 0);
        EXPECT_EQ(std::memcmp(s.light.sunBgr, g.light.sunBgr, 3), 0);
        ASSERT_EQ(env->clouds.selection.Count(), 1u);
        EXPECT_EQ(env->clouds.selection[0].key, -1);
        EXPECT_EQ(env->clouds.selection[0].weight, 1.0f);
    }
}

TEST(MapEnv, WeightsAboveOneGiveTheWeightedMeanWithoutTheGlobal) {
    // A: weight 1 inside its inner radius; B: 50 away of 100 -> 0.75.
    Held held(Load(R"("locals": [[[1, 0, 1, 0, 0, 0, 0, 0], 1000, 1000, 50, 100],)"
                   R"(            [[0, 0, 2, 0, 0, 0, 0, 0], 1050, 1000, 0, 100]])"));
    ASSERT_TRUE(held.env);
    const EnvSettings s = BlendAt(held.env, 1000, 1000);
    EXPECT_NEAR(s.haze.nearDistance, (2000 + 0.75f * 3000) / 1.75f, 0.01f);
    EXPECT_NEAR(WeightOf(held.env->clouds.selection, 0), 1 / 1.75f, 1e-5f);
    EXPECT_NEAR(WeightOf(held.env->clouds.selection, -1), 0.75f / 1.75f, 1e-5f);
}

TEST(MapEnv, CircleWeightsAtTheirEdges) {
    EnvLocal local{};
    local.settings.centreX = 0;
    local.settings.centreY = 0;
    const struct {
        float innerSq, outerSq, x;
        bool found;
        float weight;
    } cases[] = {
        {100, 400, 5, true, 1.0f},      // inside the inner radius
        {100, 400, 15, true, 175.0f / 300},
        {100, 400, 20, true, 0.0f},     // on the rim
        {100, 400, 20.01f, false, 0},
        {400, 400, 20, true, 1.0f},     // no fade band: whole to the rim
    };
    for (const auto& c : cases) {
        local.settings.innerSq = c.innerSq;
        local.settings.outerSq = c.outerSq;
        float w = -1;
        EXPECT_EQ(EnvLocalWeight(local, c.x, 0, &w), c.found) << c.x;
        if (c.found) {
            EXPECT_NEAR(w, c.weight, 1e-6f) << c.x;
        }
    }
}

// A concave polygon fading in over 50 units, against shapely.
TEST(MapEnv, PolygonWeightsMatchShapely) {
    const std::vector<CVector2> points = {{0, 0}, {400, 0}, {400, 300}, {200, 150}, {0, 300}};
    EnvLocal local{};
    for (const CVector2& p : points)
        local.polygon.Add(p);
    local.settings.innerSq = 2500;
    std::string query = R"({"op": "polygon_weights", "fade": 50, "polygon": [[0, 0], [400, 0], [400, 300], )"
                        R"([200, 150], [0, 300]], "points": [)";
    std::vector<CVector2> probes;
    for (float x = -30.5f; x < 430; x += 23)
        for (float y = -20.25f; y < 330; y += 19)
            probes.push_back({x, y});
    for (size_t i = 0; i < probes.size(); ++i)
        query += (i ? ", [" : "[") + std::to_string(probes[i].x) + ", " + std::to_string(probes[i].y) + "]";
    const std::string answer = TestRunReference("tools/dataset/mapgen.py", query + "]}");
    // [[true, 0.25], [false, 1.0], ...]
    size_t pos = 0;
    unsigned compared = 0;
    for (const CVector2& p : probes) {
        pos = answer.find('[', pos + 1);
        ASSERT_NE(pos, std::string::npos);
        const bool inside = answer.compare(pos + 1, 4, "true") == 0;
        const float weight = std::stof(answer.substr(answer.find(',', pos) + 1));
        if (inside && weight * 2500 < 1)
            continue;  // within a unit of an edge
        float w = -1;
        const bool found = EnvLocalWeight(local, p.x, p.y, &w);
        if (!inside) {
            // Outside points near an edge may round either way.
            bool nearEdge = false;
            for (size_t k = 0; k < points.size(); ++k) {
                const CVector2 a = points[k], b = points[(k + 1) % points.size()];
                const float ex = b.x - a.x, ey = b.y - a.y;
                float t = ((p.x - a.x) * ex + (p.y - a.y) * ey) / (ex * ex + ey * ey);
                t = std::fmin(1, std::fmax(0, t));
                const float dx = a.x + t * ex - p.x, dy = a.y + t * ey - p.y;
                nearEdge |= dx * dx + dy * dy < 1;
            }
            if (nearEdge)
                continue;
        }
        EXPECT_EQ(found, inside) << p.x << ", " << p.y;
        if (found && inside) {
            EXPECT_NEAR(w, weight, 1e-3f) << p.x << ", " << p.y;
        }
        ++compared;
    }
    EXPECT_GT(compared, 250u);
}

TEST(MapEnv, TemplatesOnlyServeFadesAndFadesCopyEveryGroup) {
    // Local 0 (tag 5) is a template with haze 1; local 1 (tag 6) has haze 2;
    // both weigh 1 at (1000, 1000).
    Held held(Load(R"("locals": [[[1, 0, 1, 0, 0, 0, 0, 0], 1000, 1000, 50, 100],)"
                   R"(            [[0, 0, 2, 0, 0, 0, 0, 0], 1000, 1000, 50, 100]],)"
                   R"("tags": [[5, 0, 1], [6, 1, 0], [9, 65535, 0]])"));
    CEnvironment* env = held.env;
    ASSERT_TRUE(env);
    EXPECT_EQ(BlendAt(env, 1000, 1000).haze.nearDistance, 3000.0f);

    EnvFade(env, 6, 6, 2.0f);  // the same tag: only marks
    EXPECT_TRUE(env->clouds.changed && env->sky.changed);
    EXPECT_EQ(env->envArray[1]->settings.haze.nearDistance, 3000.0f);

    LogQueueNode* reader = LogQueueOpen(0);
    EnvFade(env, 6, 77, 1.0f);  // no such tag
    EnvFade(env, 6, 9, 1.0f);   // the global settings are no target
    auto log = TestLogRead(reader);
    LogQueueClose(reader);
    EXPECT_TRUE(TestLogHas(log, 2, u"EnvFade() could not find tagged environment 77"));
    EXPECT_TRUE(TestLogHas(log, 2, u"EnvFade() could not find tagged environment 9"));
    EXPECT_EQ(env->envArray[1]->settings.haze.nearDistance, 3000.0f);

    env->clouds.changed = env->sky.changed = false;
    EnvFade(env, 6, 5, 1.0f);
    const EnvSettings& faded = env->envArray[1]->settings;
    EXPECT_EQ(faded.haze.nearDistance, 2000.0f);
    EXPECT_EQ(faded.cloud.altitude, 2000.0f);  // every group, flagged or not
    EXPECT_EQ(faded.flags, uint32_t(ENV_FLAG_HAZE));
    EXPECT_EQ(env->envArray[1]->tag->id, 6u);
    EXPECT_TRUE(env->clouds.changed && env->sky.changed);
    EXPECT_EQ(BlendAt(env, 1000, 1000).haze.nearDistance, 2000.0f);
    // An unknown source fades the global settings.
    EnvFade(env, 1234, 5, 1.0f);
    EXPECT_EQ(env->global.settings.haze.nearDistance, 2000.0f);
}

TEST(MapEnv, FireworksTurnTheGlobalSettingsToNightOnceAndBack) {
    Held held(EnvCreateDefault(kRect));
    CEnvironment* env = held.env;
    const EnvSettings before = env->global.settings;
    EXPECT_EQ(std::memcmp(&before.haze, &EnvDefaultSettings().haze, sizeof before.haze), 0);
    const char16_t* textures[4] = {u"a", u"b", u"c", u"d"};
    EnvFireworksStart(env, textures, u"sky", u"bang", 0);
    EXPECT_EQ(env->global.settings.light.secondaryIntensity, 0.2f);
    EXPECT_FLOAT_EQ(env->global.settings.light.sunIntensity, 0.896094f);
    EXPECT_EQ(env->global.settings.haze.bgr[1], 0);
    EXPECT_EQ(env->global.settings.post.effect1, 0.6f);
    env->global.settings.haze.nearDistance = 1;  // a second start saves nothing
    EnvFireworksStart(env, textures, u"sky", u"bang", 0);
    EXPECT_EQ(env->saved.haze.nearDistance, before.haze.nearDistance);
    EnvFireworksStop(env);
    EXPECT_EQ(std::memcmp(&env->global.settings, &before, sizeof before), 0);
    EXPECT_FALSE(env->fireworks);
}

TEST(MapEnv, DetailScaleAndViewDistance) {
    Held held(EnvCreateDefault(kRect));
    const CVector3 focus{100, 100, 0}, down{0, 0, 1};
    EnvSetDetailScale(0.05f);
    EXPECT_EQ(EnvGetDetailScale(), 0.1f);
    const struct {
        float scale, distance;
    } cases[] = {{1.55f, 15000 * 2.05f}, {1.0f, 15000}, {0.5f, 7500}};
    for (const auto& c : cases) {
        EnvSetDetailScale(c.scale);
        EnvUpdate(held.env, nullptr, 0.016f, focus, down);
        EXPECT_NEAR(EnvGetViewDistance(held.env), c.distance, 0.01f) << c.scale;
    }
    EnvSetDetailScale(1.0f);
    EXPECT_EQ(EnvGetWaterLevel(held.env), 0.0f);
    EXPECT_EQ(EnvGetWaterFlags(held.env), 7u);
    EXPECT_EQ(EnvGetWaterKind(held.env), 1);
    EXPECT_EQ(EnvGetHazeColor(held.env), 0xFF608080u);
    EXPECT_EQ(EnvGetWindSway(held.env), 0.0f);
}

// The sun along (cos a, 0, sin a); the view light along the view tilted 60
// degrees about the horizontal axis across it, at 0.35 of the sun.
TEST(MapEnv, TheSunAndTheViewLightFollowTheAngleAndTheView) {
    Held held(Load(R"("global": [[0, 0, 0, 0, 0, 0, 0, 0], 64])"));
    ASSERT_TRUE(held.env);
    const CVector3 sun = EnvGetSunDirection(held.env);
    EXPECT_NEAR(sun.x, 0, 1e-6f);
    EXPECT_EQ(sun.y, 0);
    EXPECT_NEAR(sun.z, 1, 1e-6f);
    EXPECT_FLOAT_EQ(EnvLightsViewIntensity(0.8f), 0.28f);

    const CVector3 previous{0.25f, 0.5f, 0.75f};
    const CVector3 views[] = {{0, 1, 0}, {0.6f, 0, 0.8f}, {-0.48f, 0.64f, -0.6f}};
    for (const CVector3& d : views) {
        const CVector3 out = EnvLightsViewDirection(d, previous);
        const float alongBack = -(out.x * d.x + out.y * d.y + out.z * d.z);
        EXPECT_NEAR(alongBack, 0.5f, 1e-2f) << d.x << " " << d.y;        // 60 degrees from -D
        EXPECT_NEAR(out.x * d.y - out.y * d.x, 0, 2e-3f) << d.x << " " << d.y;  // across the axis
        // The axis is normalised by the fast reciprocal square root.
        EXPECT_NEAR(out.x * out.x + out.y * out.y + out.z * out.z, 1, 1e-2f);
    }
    // A vertical view keeps the last direction.
    const CVector3 kept = EnvLightsViewDirection(CVector3{0, 0, 1}, previous);
    EXPECT_EQ(kept.x, previous.x);
    EXPECT_EQ(kept.z, previous.z);
    EnvUpdate(held.env, nullptr, 0.016f, CVector3{10, 10, 0}, CVector3{0, 0, 1});
    EXPECT_EQ(held.env->light.viewDirection.x, EnvGetSunDirection(held.env).x);
}

// The sky dome and the cloud disc against numpy's, from their profiles.
TEST(MapEnv, TheSkyDomeAndTheCloudDiscMatchTheirProfiles) {
    static EnvSkyVertex vertices[ENV_SKY_DOME_VERTICES];
    static uint16_t indices[ENV_SKY_DOME_INDICES];  // the larger of the two
    const struct {
        const char* request;
        unsigned vertexCount, indexCount;
        unsigned shadeShift;  // where the reference's shade goes in the colour
    } cases[] = {
        {R"({"radius": 33941.0})", ENV_SKY_DOME_VERTICES, ENV_SKY_DOME_INDICES, 0},
        {R"({"disc": true})", ENV_CLOUD_DISC_VERTICES, ENV_CLOUD_DISC_INDICES, 24},
    };
    for (const auto& c : cases) {
        if (c.shadeShift)
            EnvCloudsBuildDisc(vertices, indices);
        else
            EnvSkyBuildDome(33941.0f, vertices, indices);
        std::istringstream ref(TestRunReference("tools/envsky_ref.py", c.request));
        for (unsigned i = 0; i < c.vertexCount; ++i) {
            float x, y, z, u, v;
            unsigned shade;
            ASSERT_TRUE(ref >> x >> y >> z >> shade >> u >> v) << i;
            EXPECT_NEAR(vertices[i].x, x, 0.02f) << i;
            EXPECT_NEAR(vertices[i].y, y, 0.02f) << i;
            EXPECT_EQ(vertices[i].z, z) << i;
            const uint32_t color = c.shadeShift ? shade << 24 | 0xFFFFFFu : 0xFF000000u | shade * 0x010101u;
            EXPECT_EQ(vertices[i].color, color) << c.request << " " << i;
            EXPECT_NEAR(vertices[i].u, u, 1e-6f) << i;
            EXPECT_NEAR(vertices[i].v, v, 1e-6f) << i;
        }
        for (unsigned i = 0; i < c.indexCount; ++i) {
            unsigned index;
            ASSERT_TRUE(ref >> index) << i;
            EXPECT_EQ(indices[i], index) << c.request << " " << i;
        }
        std::string rest;
        EXPECT_FALSE(ref >> rest);
    }
}

TEST(MapEnv, CloudsShowTheTwoHeaviestLayersAndRebuildWhenTheyChange) {
    std::string locals = R"("locals": [)";
    for (int i = 0; i < 6; ++i)
        locals += std::string(i ? ", " : "") + "[[1, 0, 0, 0, 0, 0, 0, 0], 5000, 5000, 1, 2]";
    Held held(Load(locals + "]"));
    CEnvironment* env = held.env;
    ASSERT_TRUE(env);
    auto select = [env](std::vector<EnvSelection> entries) {
        env->clouds.selection.Clear();
        for (const EnvSelection& e : entries)
            env->clouds.selection.Add(e);
    };
    const CVector3 wind{1, 0, 0};
    select({{2, 0.2f}, {-1, 0.5f}, {4, 0.3f}});
    EXPECT_TRUE(EnvCloudsUpdate(env, 0.1f, wind));
    ASSERT_EQ(env->clouds.shown.Count(), 2u);
    EXPECT_EQ(env->clouds.shown[0].key, -1);
    EXPECT_FLOAT_EQ(env->clouds.shown[0].weight, 0.625f);
    EXPECT_EQ(env->clouds.shown[1].key, 4);
    EXPECT_FLOAT_EQ(env->clouds.shown[1].weight, 0.375f);
    // Scrolled by the layers' speeds (the global 0, record 1's 0.125).
    EXPECT_FLOAT_EQ(env->clouds.scrollU, 0.375f * 0.125f * 0.1f * 0.01f);
    EXPECT_EQ(env->clouds.scrollV, 0.0f);

    const struct {
        std::vector<EnvSelection> entries;
        bool changed;  // asked to rebuild
        bool rebuilds;
    } steps[] = {
        {{{-1, 1.0f}}, false, true},
        {{{-1, 1.0f}}, false, false},
        {{{5, 0.5f}, {-1, 0.5f}}, false, true},  // walking into environment 5
        {{{5, 0.6f}, {-1, 0.4f}}, false, false},
        {{{5, 0.6f}, {-1, 0.4f}}, true, true},
    };
    for (const auto& step : steps) {
        select(step.entries);
        env->clouds.changed = step.changed;
        EXPECT_EQ(EnvCloudsUpdate(env, 0.1f, wind), step.rebuilds) << step.entries.size();
    }
}

TEST(MapEnv, TheSkysScalesShadesAndScrolls) {
    EXPECT_EQ(EnvSkyHazeScale(0), 1e8f);
    EXPECT_EQ(EnvSkyHazeScale(0.5f), 4.0f);
    EXPECT_EQ(EnvSkyCloudDomeScale(1.0f), 0.975f);
    EXPECT_EQ(EnvSkyCloudDomeScale(0.5f), 0.75f);
    EXPECT_EQ(EnvSkyDomeShade(0.625f), 255 - 159);
    EXPECT_EQ(EnvSkyDomeShade(1.0f), 0);

    Held held(Load(""));
    ASSERT_TRUE(held.env);
    EXPECT_EQ(held.env->sky.scrollV, 1.5707964f);
    held.env->applied.sky.scroll1 = 0.5f;
    EnvUpdate(held.env, nullptr, 2.0f, CVector3{10, 10, 0}, CVector3{0, 1, 0});
    EXPECT_FLOAT_EQ(held.env->sky.scrollU, 2.0f * 0.5f * 0.03125f);
    ASSERT_EQ(held.env->sky.shown.Count(), 1u);
    EXPECT_EQ(held.env->sky.shown[0].key, -1);
}

}  // namespace mapenvtest
