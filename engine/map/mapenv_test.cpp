#include "engine/map/mapenv.h"
#include "engine/map/mapwater.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmatfile.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grpriv.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtex.h"
#include "engine/gr/grtransform.h"
#include "engine/map/terrain/terrain.h"
#include "platform/d3d9/shader.h"
#include "testing/testing.h"

// The back end's check of a precompiled-shader chunk (dx9shbinary.h, whose
// chunk ids the material file's header also names).
bool Dx9ShaderBinaryValidateData(const void* data, size_t bytes);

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


// The frame hands the water its values in order: the global water group
// asks for the fresnel technique (w3 and w7 set, w8 0) at the plane's
// radius, so a plane built for it stays and wants its reflection.
TEST(MapEnv, TheUpdateHandsTheWaterItsValuesAndFillsReflectionNeeded) {
    Held held(Load(""));
    ASSERT_TRUE(held.env);
    CMapWater* water = MapWaterCreate();
    water->technique = 3;
    water->farDistance = MAP_WATER_FAR_DISTANCE;
    for (int frame = 0; frame < 20; ++frame) {
        EnvUpdate(held.env, water, 0.1f, CVector3{10, 10, 0}, CVector3{0, 1, 0});
        EXPECT_LE(std::fabs(MapWaterGetLevel(water)), 3.0f);  // altitude 0, wave height 1
    }
    EXPECT_EQ(water->technique, 3u);
    EXPECT_TRUE(EnvIsReflectionNeeded(held.env));
    held.env->global.settings.water.colorB |= 0xFF000000u;  // opaque: nothing to reflect
    EnvUpdate(held.env, water, 0.1f, CVector3{10, 10, 0}, CVector3{0, 1, 0});
    EXPECT_FALSE(EnvIsReflectionNeeded(held.env));
    MapWaterDestroy(water);
    MapWaterResetWaves();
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

// Water values may be any finite float: two settings at the float's limit
// blend to their mean, not to an overflowed sum.
TEST(MapEnv, WaterValuesAtTheFloatsLimitBlendToTheirMean) {
    Held held(Load(R"("water": [[1, 7, [0, 1, 1, 1, 1, 1, 1, 0.5, 0, 0.5], 0, 0, null, null],)"
                   R"(          [1, 7, [0, -3e38, 3e38, 1, 1, 1, 1, 0.5, 0, 0.5], 0, 0, null, null]],)"
                   R"("locals": [[[0, 0, 0, 0, 0, 0, 1, 0], 1000, 1000, 100, 200],)"
                   R"(            [[0, 0, 0, 0, 0, 0, 1, 0], 1000, 1000, 100, 200]])"));
    ASSERT_TRUE(held.env);
    const EnvSettings s = BlendAt(held.env, 1000, 1000);
    EXPECT_FLOAT_EQ(s.water.values[1], -3e38f);
    EXPECT_FLOAT_EQ(s.water.values[2], 3e38f);
}

// A later tag record of an id replaces the earlier one, and the setting the
// earlier one named is left untagged, not pointing at the record it lost.
TEST(MapEnv, ATagIdGivenTwiceTagsOnlyTheLaterSetting) {
    Held held(Load(R"("locals": [[[0, 0, 1, 0, 0, 0, 0, 0], 1000, 1000, 100, 200],)"
                   R"(            [[0, 0, 2, 0, 0, 0, 0, 0], 3000, 3000, 100, 200]],)"
                   R"("tags": [[7, 0, 1], [7, 1, 0], [8, 65535, 0], [8, 0, 0]])"));
    ASSERT_TRUE(held.env);
    EXPECT_EQ(held.env->envArray[0]->tag, held.env->tags.at(8));
    EXPECT_FALSE(held.env->global.tag);
    ASSERT_TRUE(held.env->envArray[1]->tag);
    EXPECT_EQ(held.env->envArray[1]->tag->index, 1);
    EXPECT_EQ(held.env->tags.at(7), held.env->envArray[1]->tag);
    // The template flag of the lost record no longer hides local 0.
    EXPECT_EQ(BlendAt(held.env, 1000, 1000).haze.nearDistance, 2000.0f);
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


// The cloud mask over a terrain of hills: the rule against numpy's, and
// the DXT5 texels Pillow decodes within the coding's error of it.
TEST(MapEnv, TheCloudMaskClearsOverHillsAndDecodesWithPillow) {
    constexpr unsigned W = 48, H = 40, TW = 32, TH = 32;  // rounded up to 64 x 64, halved
    std::vector<float> heights(W * H);
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x)
            heights[y * W + x] = -1400.0f * (0.5f + 0.5f * std::sin(x * 0.3f) * std::cos(y * 0.2f));
    std::vector<uint32_t> pixels(TW * TH);
    EnvCloudsMaskPixels(1600, 0.4f, W, H, heights.data(), TW, TH, pixels.data());
    unsigned clear = 0, whole = 0;
    std::string alphas;
    for (uint32_t p : pixels) {
        EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu);
        alphas.push_back(char(p >> 24));
        clear += (p >> 24) < 128;
        whole += (p >> 24) == 255;
    }
    EXPECT_GT(clear, 0u);  // the hills thin the layer,
    EXPECT_GT(whole, 0u);  // the low ground keeps it

    TestTempDir dir;
    const Coord2u dims{TW, TH};
    uint8_t** dxt = GrImageAlloc(GR_FORMAT_DXT5, dims, 1, nullptr);
    const uint8_t* level[1] = {reinterpret_cast<const uint8_t*>(pixels.data())};
    GrImageBlt(dxt, nullptr, GR_FORMAT_DXT5, level, nullptr, GR_FORMAT_ARGB8888, dims, 1, 0);
    const std::string dds = dir.File("mask.dds");
    ASSERT_TRUE(GrImageSaveFile(std::u16string(dds.begin(), dds.end()).c_str(), dxt, nullptr, GR_FORMAT_DXT5, dims,
                                1));
    GrImageFree(dxt);
    TestWriteFile(dir.File("heights.bin"), std::string(reinterpret_cast<const char*>(heights.data()), W * H * 4));
    TestWriteFile(dir.File("pixels.bin"), alphas);
    std::istringstream out(TestRunReference(
        "tools/envclouds_ref.py",
        R"({"altitude": 1600, "fade": 0.4, "grid": [48, 40], "texture": [32, 32], "heights": ")" +
            dir.File("heights.bin") + R"(", "pixels": ")" + dir.File("pixels.bin") + R"(", "dds": ")" + dds + "\"}"));
    std::string word;
    int exact = -1, dxtError = -1;
    out >> word >> exact >> word >> dxtError;
    EXPECT_EQ(exact, 0);
    EXPECT_GE(dxtError, 0);
    EXPECT_LE(dxtError, 19);  // 8 alpha levels a block
}

// The domes' images and programs are what the back end reads: valid
// material files and shader streams of their versions.
TEST(MapEnv, TheSkysImagesAndProgramsAreValid) {
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const EnvSkyBlob image = EnvSkyBuiltinImage(i);
        GrMaterialSummary summary;
        ASSERT_TRUE(IGrMaterialReadSummary(image.bytes, image.size, &summary));
        EXPECT_EQ(summary.textureCount, i < 2 ? 2 * (i + 1) : i - 1);
        EXPECT_EQ(summary.sortOrder, i < 2 ? 3u : 7u);
        const uint8_t* chunk = IGrMaterialFindChunkIn(image.bytes, image.size, KMAT_CHUNK_SHADER);
        ASSERT_NE(chunk, nullptr);
        EXPECT_TRUE(Dx9ShaderBinaryValidateData(chunk, IGrMaterialChunkSize(chunk) + 8));
    }
    for (unsigned i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const EnvSkyBlob program = EnvSkyBuiltinProgram(i);
        ASSERT_EQ(program.size % 4, 0u);
        std::vector<uint32_t> tokens(program.size / 4);
        std::memcpy(tokens.data(), program.bytes, program.size);
        win::D3dShaderInfo info{};
        const char* why = nullptr;
        EXPECT_TRUE(win::D3dShaderValidate(tokens.data(), tokens.size(), 96, &info, &why)) << (why ? why : "");
        EXPECT_EQ(info.pixel, i < 4);
    }
    // The generator still writes them.
    TestTempDir dir;
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/mdlmtlgen.py") + " " +
                                dir.File("model.inc") + " " + dir.File("sky.inc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(TestReadFile(dir.File("sky.inc")), TestReadFile(TestDataPath("engine/map/mapenvskybuiltin.inc")));
}

uint64_t s_envTestTicks = 1000000000;
uint64_t EnvTestClock() { return s_envTestTicks; }

// The sky and the clouds on the recording device.
class MapEnvDevice : public ::testing::Test {
protected:
    void SetUp() override {
        GrFakeInstall();
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
        GrTransformTestReset();
        GrTestSetClock(EnvTestClock);
        m_device = GrDeviceCreate();
        ASSERT_TRUE(m_device);
        GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    }
    void TearDown() override {
        if (m_device)
            HandleClose(m_device);
        GrFakeUninstall();
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
    }
    void SetCaps(uint32_t caps) { GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps); }
    // A device constant's w, or -1 when it was never set.
    float ConstantW(unsigned id, unsigned component = 3) const {
        const uint32_t index = GrTestDeviceId(m_device);
        uint32_t count = 0;
        const DdiConstant* values = nullptr;
        GrFakeCallbacks(index)->deviceGetConstants(index, &count, &values);
        if (id >= count)
            return -1;
        float v;
        std::memcpy(&v, &values[id].words[component], 4);
        return v;
    }
    static GrSubmodel& Submodel(HGrModel model) { return IGrModelLookup(model)->m_submodel[0]; }
    static std::vector<CIGrTexture*> Textures(HGrModel model) { return Submodel(model).material->m_set->m_textures; }
    static bool Has(const CArray<HHandle>& list, HHandle model) {
        for (HHandle h : list)
            if (h == model)
                return true;
        return false;
    }

    HGrDevice m_device = nullptr;
};

// One environment: dome 1 with its gradient and clouds (dome 2 only with
// shaders), no blend weights sent, no haze height sent as 1e8; without a
// gradient the transparent placeholder; a sun of size 0 is none.
TEST_F(MapEnvDevice, TheSkyBuildsItsDomesAndSunForTheDevice) {
    for (uint32_t caps : {0x808000u, 0u}) {
        SCOPED_TRACE(caps);
        SetCaps(caps);
        {
            Held held(Load(""));
            ASSERT_TRUE(held.env);
            EnvUpdate(held.env, nullptr, 0.1f, CVector3{10, 10, 0}, CVector3{0, 1, 0});
            const EnvSky& sky = held.env->sky;
            ASSERT_TRUE(sky.created);
            EXPECT_EQ(sky.useShaders, caps != 0);
            EXPECT_EQ(sky.dome2 != nullptr, caps != 0);
            EXPECT_FALSE(sky.sun);  // record 0: no sun
            EXPECT_EQ(Textures(sky.dome1).size(), 2u);
            CArray<HHandle> list{8};
            EnvRender(held.env, CVector3{10, 10, -100}, &list);
            EXPECT_EQ(list.Count(), caps ? 2u : 1u);
            EXPECT_TRUE(Has(list, sky.dome1));
            if (caps) {
                EXPECT_EQ(ConstantW(sky.hazeScale, 0), 1e8f);
                EXPECT_LE(ConstantW(sky.blendWeights0), 0.0f);  // one layer: never sent
            }
        }
        {
            // Record 1: no gradient, a sun of half size.
            Held held(Load(R"("global": [[0, 0, 0, 0, 0, 1, 0, 0], 64])"));
            ASSERT_TRUE(held.env);
            EnvUpdate(held.env, nullptr, 0.1f, CVector3{10, 10, 0}, CVector3{0, 1, 0});
            EnvSky& sky = held.env->sky;
            EXPECT_EQ(Textures(sky.dome1)[0], IGrTextureLookup(sky.placeholder));
            ASSERT_TRUE(sky.sun);
            CArray<HHandle> list{8};
            EnvRender(held.env, CVector3{10, 10, -100}, &list);
            EXPECT_TRUE(Has(list, sky.sun));
            held.env->global.settings.sky.sunSize = 0;
            EnvUpdate(held.env, nullptr, 0.1f, CVector3{10, 10, 0}, CVector3{0, 1, 0});
            EXPECT_FALSE(sky.sun);
        }
    }
}

// Two environments cross-fade: the weights as constants with shaders, as
// dome 1's shade without; both layers' textures in dome 1's material.
TEST_F(MapEnvDevice, TwoSkiesCrossFadeByTheirWeights) {
    for (uint32_t caps : {0x808000u, 0u}) {
        SCOPED_TRACE(caps);
        SetCaps(caps);
        Held held(Load(R"("locals": [[[0, 0, 0, 0, 0, 1, 0, 0], 1000, 1000, 100, 200]])"));
        ASSERT_TRUE(held.env);
        // r^2 = 22500 between 100^2 and 200^2: the local weighs 0.5833.
        EnvUpdate(held.env, nullptr, 0.1f, CVector3{1150, 1000, 0}, CVector3{0, 1, 0});
        const EnvSky& sky = held.env->sky;
        ASSERT_EQ(sky.shown.Count(), 2u);
        EXPECT_EQ(sky.shown[0].key, 0);
        const float w0 = 17500.0f / 30000.0f;
        EXPECT_NEAR(sky.shown[0].weight, w0, 1e-5f);
        EXPECT_EQ(Textures(sky.dome1).size(), 4u);
        if (caps) {
            EXPECT_NEAR(ConstantW(sky.blendWeights0), w0, 1e-5f);
            EXPECT_NEAR(ConstantW(sky.blendWeights1), 1 - w0, 1e-5f);
        } else {
            EXPECT_EQ(Submodel(sky.dome1).color, EnvSkyDomeShade(sky.shown[0].weight) * 0x01010101u);
        }
    }
}

// Masks are made once per distinct altitude, five at most (a sixth logged);
// the layer fades as the eye nears its altitude and is not drawn there.
TEST_F(MapEnvDevice, CloudLayersShareMasksAndFadeNearTheirAltitude) {
    CTerrain* terrain = TrnCreate(CRect{kRect.x0, kRect.y0, kRect.x1, kRect.y1}, 0);
    ASSERT_TRUE(terrain);
    std::string clouds = R"("cloud": [[255, 64, 1600, 0, 0, 0])";
    std::string locals = R"("locals": [)";
    const int altitudes[] = {2000, 2100, 2200, 2300, 2400, 2500, 1600};
    for (int i = 0; i < 7; ++i) {
        clouds += ", [128, 64, " + std::to_string(altitudes[i]) + ", 0, 0, 0]";
        locals += std::string(i ? ", " : "") + "[[" + std::to_string(i + 1) + ", 0, 0, 0, 0, 0, 0, 0], 5000, 5000, 1, 2]";
    }
    LogQueueNode* reader = LogQueueOpen(0);
    const std::string payload = Payload(clouds + "], " + locals + "]");
    CEnvironment* env = EnvLoad(kRect, unsigned(payload.size()), payload.data(), kNames, terrain, nullptr);
    auto log = TestLogRead(reader);
    LogQueueClose(reader);
    ASSERT_TRUE(env);
    Held held(env);
    unsigned logged = 0;
    for (const auto& line : log)
        logged += line.first == 1 && line.second == u"Maps can have a maximum of 5 cloud alpha textures.";
    EXPECT_EQ(logged, 2u);  // 2400 and 2500; 1600 shares the global's
    EXPECT_EQ(env->clouds.alphaAltitudes[0], 1600.0f);
    for (unsigned i = 0; i < ENV_CLOUD_ALPHA_TEXTURES; ++i)
        EXPECT_TRUE(env->clouds.alphaTextures[i]) << i;

    EnvUpdate(env, nullptr, 0.1f, CVector3{10, 10, 0}, CVector3{0, 1, 0});
    HGrModel layer = env->clouds.models[0];
    ASSERT_TRUE(layer);
    const struct {
        float eyeZ;
        bool drawn;
        unsigned alpha;
    } eyes[] = {
        {-1600, false, 0},                        // at the altitude
        {-1100, true, unsigned(255.0f / 256 * 255)},  // 500 below: the whole opacity
        {-2600, true, unsigned(255.0f / 256 * 255)},  // far above
        {-1350, true, unsigned(0.25f * 255.0f / 256 * 255)},
    };
    for (const auto& e : eyes) {
        CArray<HHandle> list{8};
        EnvRender(env, CVector3{10, 10, e.eyeZ}, &list);
        EXPECT_EQ(Has(list, layer), e.drawn) << e.eyeZ;
        if (e.drawn) {
            EXPECT_EQ(Submodel(layer).color, e.alpha << 24 | 0xFFFFFFu) << e.eyeZ;
        }
    }
    EXPECT_EQ(EnvCloudsLayerAlpha(-1600, 1600, 1, 1), 0u);
    held.env = nullptr;
    EnvDestroy(env);
    TrnDestroy(terrain);
}


// The sky drawn for real through the back end and the software device:
// looking straight up from the dome's centre shows the gradient's top
// through the clouds' clear parts, looking just above the horizon its
// bottom, and at the horizon the haze; a sun straight up covers the
// zenith.
class MapSkyDraw : public dx9test::GrDx9Fixture {
protected:
    static constexpr unsigned SIDE = 64;
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(SIDE, SIDE);
        if (HasFatalFailure())
            return;
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, 0.5f, 100000, 1, GR_PERSPECTIVE_VERTICAL);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
    }
    void TearDown() override {
        // The camera it looked through goes with it: a later test's model
        // drawn at the origin would fall outside it.
        GrTransformTestReset();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // Draws the environment's sky and clouds from the origin toward target
    // on black; the frame's centre pixel.
    uint32_t Centre(CEnvironment* env, const CVector3& target) {
        uint32_t centre = 0;
        for (int frame = 0; frame < 3; ++frame) {  // the files decode at the frame pump
            GrTransformIdentity(GR_TRANSFORM_VIEW);
            GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{0, 0, 0}, target, CVector3{0, 1, 0});
            CArray<HHandle> models{8};
            EnvRender(env, CVector3{0, 0, 0}, &models);
            GrModelCaptureTransformsList(models.Count(), models.Ptr());
            GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
            GrDeviceDrawModels(m_device, models.Count(), models.Ptr(), 0);
            std::vector<uint32_t> pixels(SIDE * SIDE, 1);
            EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {SIDE, SIDE}, pixels.data()), 1);
            GrDeviceEndFrame(m_device);
            centre = pixels[(SIDE / 2) * SIDE + SIDE / 2];
        }
        return centre;
    }
    HGrDevice m_device = nullptr;
};

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

TEST_F(MapSkyDraw, TheDomeShowsItsGradientFromZenithToHorizon) {
    TestTempDir dir;
    // A gradient of blue at the zenith (v = 0) to yellow at the horizon,
    // and clouds that are clear everywhere.
    const Coord2u rampDims{4, 64};
    uint8_t** ramp = GrImageAlloc(GR_FORMAT_ARGB8888, rampDims, 1, nullptr);
    for (unsigned y = 0; y < 64; ++y)
        for (unsigned x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(ramp[0])[y * 4 + x] = y < 32 ? 0xFF2040C0 : 0xFFC0C020;
    const Coord2u cloudDims{4, 4};
    uint8_t** cloud = GrImageAlloc(GR_FORMAT_ARGB8888, cloudDims, 1, nullptr);
    for (unsigned i = 0; i < 16; ++i)
        reinterpret_cast<uint32_t*>(cloud[0])[i] = 0x00FFFFFF;
    const std::string rampPath = dir.File("ramp.dds"), cloudPath = dir.File("cloud.dds");
    const std::u16string rampName(rampPath.begin(), rampPath.end()), cloudName(cloudPath.begin(), cloudPath.end());
    ASSERT_TRUE(GrImageSaveFile(rampName.c_str(), ramp, nullptr, GR_FORMAT_ARGB8888, rampDims, 1));
    ASSERT_TRUE(GrImageSaveFile(cloudName.c_str(), cloud, nullptr, GR_FORMAT_ARGB8888, cloudDims, 1));
    GrImageFree(ramp);
    GrImageFree(cloud);
    uint8_t** sunBits = GrImageAlloc(GR_FORMAT_ARGB8888, cloudDims, 1, nullptr);
    for (unsigned i = 0; i < 16; ++i)
        reinterpret_cast<uint32_t*>(sunBits[0])[i] = 0xFFF0A020;
    const std::string sunPath = dir.File("sun.dds");
    const std::u16string sunName(sunPath.begin(), sunPath.end());
    ASSERT_TRUE(GrImageSaveFile(sunName.c_str(), sunBits, nullptr, GR_FORMAT_ARGB8888, cloudDims, 1));
    GrImageFree(sunBits);
    const std::u16string names = rampName + u'\0' + cloudName + u'\0' + sunName + u'\0';
    Held held(Load("", names.c_str()));
    ASSERT_TRUE(held.env);
    EnvUpdate(held.env, nullptr, 0.016f, CVector3{10, 10, 0}, CVector3{0, 1, 0});
    ASSERT_TRUE(held.env->sky.created);
    ASSERT_TRUE(held.env->sky.useShaders);  // the software device's profile has them
    const uint32_t zenith = Centre(held.env, CVector3{0, 0.001f, -1});
    EXPECT_TRUE(Near(zenith, 0xFF2040C0, 8)) << std::hex << zenith;
    const uint32_t horizon = Centre(held.env, CVector3{1, 0, -0.05f});
    EXPECT_TRUE(Near(horizon, 0xFFC0C020, 8)) << std::hex << horizon;
    // Without a haze height only the lowest ring lies in the haze (the
    // global haze colour, 100 grey).
    const uint32_t haze = Centre(held.env, CVector3{1, 0, 0});
    EXPECT_TRUE(Near(haze, 0xFF646464, 8)) << std::hex << haze;

    // Sky record 1: no gradient (the transparent placeholder), a sun of half
    // size, straight up at the sun angle of pi/2.
    Held sunny(Load(R"("global": [[0, 0, 0, 0, 0, 1, 0, 0], 64])", names.c_str()));
    ASSERT_TRUE(sunny.env);
    EnvUpdate(sunny.env, nullptr, 0.016f, CVector3{10, 10, 0}, CVector3{0, 1, 0});
    ASSERT_TRUE(sunny.env->sky.sun);
    const uint32_t sun = Centre(sunny.env, CVector3{0, 0.001f, -1});
    EXPECT_TRUE(Near(sun, 0xFFF0A020, 8)) << std::hex << sun;
}

}  // namespace mapenvtest
