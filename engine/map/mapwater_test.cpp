#include "engine/map/mapwater.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtransform.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtex.h"
#include "engine/map/mapvsreftest.h"
#include "engine/map/mapwatertest.h"
#include "testing/testing.h"

namespace mapwaterbuiltin {
#include "engine/map/mapwaterbuiltin.inc"
}  // namespace mapwaterbuiltin

namespace mapwatertest {

// Every level of the three textures against numpy's evaluation.
TEST(MapWater, TheFresnelPerturbationAndSpecularTexturesMatchNumpy) {
    std::istringstream ref(TestRunReference("tools/mapwater_ref.py", "{}"));
    unsigned levels = 0;
    float amplitude = 1.0f;
    for (unsigned side = MAP_WATER_TEXTURE_SIDE; side >= 1; side /= 2, amplitude *= 0.75f, ++levels) {
        std::string kind;
        unsigned refSide = 0;
        ASSERT_TRUE(ref >> kind >> refSide);
        ASSERT_EQ(kind, "fresnel");
        ASSERT_EQ(refSide, side);
        std::vector<uint8_t> fresnel(side);
        MapWaterFresnelRow(side, fresnel.data());
        for (unsigned j = 0; j < side; ++j) {
            int want;
            ASSERT_TRUE(ref >> want);
            EXPECT_EQ(fresnel[j], want) << side << " " << j;
        }
        ASSERT_TRUE(ref >> kind >> refSide);
        ASSERT_EQ(kind, "perturb");
        std::vector<int8_t> perturb(2 * side * side);
        MapWaterPerturbationLevel(side, amplitude, perturb.data());
        for (size_t i = 0; i < perturb.size(); ++i) {
            int want;
            ASSERT_TRUE(ref >> want);
            EXPECT_EQ(perturb[i], want) << side << " " << i;
        }
        ASSERT_TRUE(ref >> kind >> refSide);
        ASSERT_EQ(kind, "specular");
        std::vector<uint8_t> specular(side * side);
        MapWaterSpecularLevel(side, specular.data());
        for (size_t i = 0; i < specular.size(); ++i) {
            int want;
            ASSERT_TRUE(ref >> want);
            EXPECT_EQ(specular[i], want) << side << " " << i;
        }
    }
    EXPECT_EQ(levels, 9u);
    std::string rest;
    EXPECT_FALSE(ref >> rest);
}

TEST(MapWater, ReflectionTargetsFollowQualityMemoryAndTheDevice) {
    constexpr uint32_t MIB = 1 << 20;
    const struct {
        unsigned quality;
        uint32_t memory, width, height;
        Coord2u want;
    } cases[] = {
        {1, 64 * MIB, 1280, 1024, {1024, 512}},
        {0, 64 * MIB, 1280, 1024, {512, 256}},
        {1, 64 * MIB, 640, 480, {512, 256}},
        {0, 64 * MIB, 640, 480, {256, 128}},
        {1, 63 * MIB, 1280, 1024, {512, 256}},  // high falls to low
        {1, 64 * MIB, 1, 1024, {0, 0}},
        {1, 64 * MIB, 64, 1024, {64, 64}},      // height lowered to the width
        {1, 64 * MIB, 4096, 32, {256, 32}},     // width at most 8 x the height
    };
    for (const auto& c : cases) {
        const Coord2u got = MapWaterTargetSize(c.quality, c.memory, c.width, c.height);
        EXPECT_EQ(got.x, c.want.x) << c.width << "x" << c.height << " q" << c.quality;
        EXPECT_EQ(got.y, c.want.y) << c.width << "x" << c.height << " q" << c.quality;
    }
}

TEST(MapWater, WavesStayWithinThreeWaveHeightsOfTheAltitude) {
    MapWaterResetWaves();
    float low = 1e9f, high = -1e9f;
    for (int frame = 0; frame < 20000; ++frame) {
        const float wave = MapWaterAdvanceWaves(0.05f);
        EXPECT_EQ(MapWaterLevel(wave, 40, 0), -40.0f);
        const float level = MapWaterLevel(wave, 40, 10);
        low = std::min(low, level);
        high = std::max(high, level);
    }
    EXPECT_GE(low, -40 - 30.0f);
    EXPECT_LE(high, -40 + 30.0f);
    EXPECT_LT(low, -40 - 15.0f);  // the waves reach well out
    EXPECT_GT(high, -40 + 15.0f);
    MapWaterResetWaves();
    EXPECT_EQ(MapWaterAdvanceWaves(0), 0.0f);
}

// Quality by payload; 32 names or none (logged).
TEST(MapWater, TheChunkGivesItsQualityAndItsThirtyTwoFrames) {
    std::u16string list;
    for (int i = 0; i < 32; ++i)
        list += u"noise" + std::u16string(1, char16_t(u'a' + i % 26)) + u".dds" + u'\0';
    const std::u16string full = list + u'\0';
    const std::u16string shorter = list.substr(0, list.size() - 11) + u'\0';  // 31 names
    const uint8_t high[5] = {1, 0, 0, 0, 7}, low[5] = {1, 0, 0, 0, 0}, wrong[5] = {2, 0, 0, 0, 1};
    const struct {
        unsigned bytes;
        const uint8_t* data;
        const char16_t* names;
        unsigned quality;
        bool frames;
    } cases[] = {
        {0, nullptr, full.c_str(), 1, true},
        {5, high, full.c_str(), 1, true},
        {5, low, full.c_str(), 0, true},
        {5, wrong, full.c_str(), 0, true},
        {4, high, full.c_str(), 0, true},
        {5, high, shorter.c_str(), 1, false},
        {5, high, nullptr, 1, false},
        {5, high, u"\0", 1, false},
    };
    for (const auto& c : cases) {
        LogQueueNode* reader = LogQueueOpen(0);
        MapWaterChunk chunk;
        MapWaterReadChunk(c.bytes, c.data, c.names, &chunk);
        const auto log = TestLogRead(reader);
        LogQueueClose(reader);
        EXPECT_EQ(chunk.reflectQuality, c.quality) << c.bytes;
        EXPECT_EQ(chunk.hasFrames, c.frames);
        EXPECT_EQ(chunk.frames[31].empty(), !c.frames);
        EXPECT_EQ(log.size(), c.frames ? 0u : 1u);
        if (c.frames) {
            EXPECT_EQ(chunk.frames[1], u"noiseb.dds");
        }
    }
}

// The richest technique the settings ask for and the device draws.
TEST(MapWater, TechniquesFallFromTheDesiredToWhatTheDeviceTakes) {
    EXPECT_EQ(MapWaterDesiredTechnique(0, 0, 0), 1u);
    EXPECT_EQ(MapWaterDesiredTechnique(1, 0, 0), 2u);
    EXPECT_EQ(MapWaterDesiredTechnique(1, 0.5f, 0), 3u);
    EXPECT_EQ(MapWaterDesiredTechnique(0, 0.5f, 2), 4u);
    const struct {
        uint32_t caps;
        unsigned refused;  // bit t: the device refuses technique t
        unsigned want;
    } cases[] = {
        {0x888000, 0, 4},
        {0x888000, 1u << 4, 3},          // a refused 4 falls to 3
        {0x888000, 0x1E, 0},
        {0x808000, 0, 0},                // without 0x80000 always 0
        {0x80000 | 0x8000, 0, 2},        // without vertex shaders no 3 or 4
        {0x80000 | 0x800000, 1u << 2, 1},
    };
    for (const auto& c : cases) {
        bool capable[5] = {true, true, true, true, true};
        MapWaterApplyCaps(c.caps, capable);
        const unsigned got =
            MapWaterChooseTechnique(4, capable, [&c](unsigned t) { return !(c.refused >> t & 1); });
        EXPECT_EQ(got, c.want) << std::hex << c.caps << " " << c.refused;
        if (c.refused >> 4 & 1) {
            EXPECT_FALSE(capable[4]);
        }
    }
}

// The vertex programs of techniques 3 and 4, run by the device's
// interpreter on vertices of the disc's kind, give what tools/vs11_ref.py
// reckons from the same tokens and constants in numpy.
TEST(MapWater, TheVertexProgramsRunAsTheReferenceReckons) {
    using namespace mapwaterbuiltin;
    std::vector<float> consts(4 * std::size(s_mapWaterConstants));
    for (size_t i = 0; i < consts.size(); ++i)
        consts[i] = float(int(i * 37 % 29) - 14) / 9.0f;
    const float fixed[][5] = {{7, 0, 0, 1, 0},          // grZhot
                              {18, 30, -40, -500, 1},   // grCamera, well above
                              {19, 0.3f, 0.3f, 0.3f, 0.3f},
                              {23, 1, 1, 1, 1}};        // grOne
    for (const auto& f : fixed)
        std::copy(f + 1, f + 5, consts.begin() + 4 * ptrdiff_t(f[0]));
    const std::vector<std::array<float, 8>> vertices = {{0, 0, 0, 1, 0, 0, -1, 0},
                                                        {250.5f, -120.25f, 0, 1, 0, 0, -1, 0},
                                                        {-9000, 4000, 0, 1, 0, 0, -1, 0}};
    for (const auto& [bytes, size] : {std::pair{s_mapWaterVertex, sizeof s_mapWaterVertex},
                                      std::pair{s_mapWaterGlintVertex, sizeof s_mapWaterGlintVertex}}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        std::vector<uint32_t> tokens(size / 4);
        std::memcpy(tokens.data(), bytes, size);
        EXPECT_EQ(MapVsRunAgainstReference(tokens, consts, vertices).size(), vertices.size());
    }
    // The built-in programs and image are what the generator writes today.
    TestTempDir dir;
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/mapwatergen.py") + " " + dir.File("gen.inc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(TestReadFile(dir.File("gen.inc")), TestReadFile(TestDataPath("engine/map/mapwaterbuiltin.inc")));
}

TEST(MapWater, TheDiscMatchesNumpy) {
    static MapWaterVertex vertices[MAP_WATER_DISC_VERTICES];
    static uint16_t indices[MAP_WATER_DISC_INDICES];
    MapWaterBuildDisc(33941.0f, vertices, indices);
    std::istringstream ref(TestRunReference("tools/mapwater_ref.py", R"({"disc": 33941.0})"));
    for (unsigned i = 0; i < MAP_WATER_DISC_VERTICES; ++i) {
        float x, y, z;
        ASSERT_TRUE(ref >> x >> y >> z) << i;
        EXPECT_NEAR(vertices[i].x, x, 0.02f) << i;
        EXPECT_NEAR(vertices[i].y, y, 0.02f) << i;
        EXPECT_EQ(vertices[i].z, 0.0f);
        EXPECT_EQ(vertices[i].nz, -1.0f);
    }
    for (unsigned i = 0; i < MAP_WATER_DISC_INDICES; ++i) {
        unsigned index;
        ASSERT_TRUE(ref >> index) << i;
        EXPECT_EQ(indices[i], index) << i;
        EXPECT_LT(index, MAP_WATER_DISC_VERTICES);
    }
    std::string rest;
    EXPECT_FALSE(ref >> rest);
}

// Values of 0 or not finite leave the transforms whole; a sun behind the
// eye puts no glint on the screen.
TEST(MapWater, UncheckedValuesAndASunBehindTheEyeStayFinite) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float scale, want;
    } scales[] = {{0, 1}, {nan, 1}, {inf, 1}, {1e-45f, 1}, {4, 0.25f}, {-2, -0.5f}};
    for (const auto& c : scales)
        EXPECT_EQ(MapWaterInverseScale(c.scale), c.want) << c.scale;
    const struct {
        float x, y, w;
        bool seen;
    } glints[] = {{0.5f, -0.25f, 2, true}, {0.5f, 0.5f, 0, false}, {0.5f, 0.5f, -3, false},
                  {nan, 0, 1, false}, {0, 0, inf, false}, {1e30f, 0, 1e-30f, false}};
    for (const auto& g : glints) {
        float sx, sy;
        EXPECT_EQ(MapWaterGlintCentre(g.x, g.y, g.w, &sx, &sy), g.seen) << g.x << " " << g.w;
        EXPECT_TRUE(std::isfinite(sx) && std::isfinite(sy));
        if (g.seen) {
            EXPECT_EQ(sx, g.x / g.w);
        } else {
            EXPECT_GE(std::fabs(sx), 1e5f);  // off the screen
        }
    }
}

struct HeldWater {
    CMapWater* water = MapWaterCreate();
    ~HeldWater() { MapWaterDestroy(water); }
};

// The plane as a build leaves it: the technique chosen, the radius cached.
MapWaterValues BuiltValues(CMapWater* water, unsigned technique) {
    MapWaterValues v{};
    v.farDistance = MAP_WATER_FAR_DISTANCE;
    water->farDistance = MAP_WATER_FAR_DISTANCE;
    water->technique = technique;
    v.w[3] = technique >= 2 ? 1.0f : 0.0f;
    v.w[7] = technique >= 3 ? 1.0f : 0.0f;
    v.w[8] = technique == 4 ? 1.0f : 0.0f;
    return v;
}

// Creation, the chunk's quality and what drops the build.
TEST(MapWater, TheChunkTheQualityAndTheTextureNamesDropTheBuild) {
    HeldWater created;
    EXPECT_EQ(created.water->reflectQuality, 0u);  // no chunk: low
    EXPECT_EQ(created.water->technique, MAP_WATER_REBUILD);
    EXPECT_EQ(MapWaterGetLevel(created.water), 0.0f);

    HeldWater empty;
    EXPECT_TRUE(MapWaterLoad(empty.water, 0, nullptr, nullptr));
    EXPECT_EQ(empty.water->reflectQuality, 1u);
    const uint8_t low[] = {1, 0, 0, 0, 0};
    HeldWater lowChunk;
    EXPECT_TRUE(MapWaterLoad(lowChunk.water, sizeof low, low, u"a\0"));
    EXPECT_EQ(lowChunk.water->reflectQuality, 0u);
    EXPECT_TRUE(lowChunk.water->frames[0].empty());  // one name is no set of frames

    CMapWater* water = created.water;
    const struct {
        const char* what;
        void (*change)(CMapWater*);
        bool drops;
    } cases[] = {
        {"the same quality", [](CMapWater* w) { MapWaterSetReflectQuality(w, 0); }, false},
        {"a new quality", [](CMapWater* w) { MapWaterSetReflectQuality(w, 7); }, true},
        {"texture A", [](CMapWater* w) { MapWaterSetTextureA(w, u"ripple"); }, true},
        {"texture B", [](CMapWater* w) { MapWaterSetTextureB(w, u"bumps"); }, true},
    };
    for (const auto& c : cases) {
        water->technique = 2;
        c.change(water);
        EXPECT_EQ(water->technique, c.drops ? MAP_WATER_REBUILD : 2u) << c.what;
    }
    EXPECT_EQ(water->reflectQuality, 1u);
    EXPECT_EQ(water->textureA, u"ripple");
    EXPECT_EQ(water->textureB, u"bumps");
    MapWaterSetTextureA(water, nullptr);
    EXPECT_TRUE(water->textureA.empty());
}

// The reflection is asked for by a technique with the target, a colour A
// that shows and a colour B that lets it through.
TEST(MapWater, UpdatesMoveTheLevelAndAskForTheReflection) {
    HeldWater held;
    CMapWater* water = held.water;
    const struct {
        unsigned technique;
        uint32_t colorA, colorB;
        int32_t want;
    } cases[] = {
        {1, 0xC0000000, 0x60000000, 1}, {4, 0x01000000, 0xFE000000, 1},
        {0, 0xC0000000, 0x60000000, 0},  // the plain pattern has no target
        {2, 0x00000000, 0x00000000, 0},  // invisible
        {3, 0x00FFFFFF, 0x60000000, 0},  // colour A clear
        {4, 0xC0000000, 0xFF000000, 0},  // colour B opaque
    };
    for (const auto& c : cases) {
        MapWaterValues v = BuiltValues(water, c.technique);
        v.colorA = c.colorA;
        v.colorB = c.colorB;
        int32_t needed = -1;
        MapWaterUpdate(water, 0.1f, {}, {}, 0, v, &needed);
        EXPECT_EQ(needed, c.want) << c.technique << " " << std::hex << c.colorA << " " << c.colorB;
    }

    // Level: -w0 without waves, within 3 wave heights with them.
    MapWaterValues v = BuiltValues(water, 2);
    v.w[0] = 12;
    int32_t needed;
    for (int frame = 0; frame < 200; ++frame) {
        MapWaterUpdate(water, 0.1f, {}, {}, 0, v, &needed);
        EXPECT_EQ(MapWaterGetLevel(water), -12.0f);
    }
    v.w[1] = 2;
    float spread = 0;
    for (int frame = 0; frame < 200; ++frame) {
        MapWaterUpdate(water, 0.1f, {}, {}, 0, v, &needed);
        const float level = MapWaterGetLevel(water);
        EXPECT_LE(std::fabs(level + 12), 6.0f);
        spread = std::max(spread, std::fabs(level + 12));
    }
    EXPECT_GT(spread, 1.0f);
    EXPECT_EQ(water->technique, 2u);

    // A new technique rebuilds when the device can draw it; a new radius
    // always does.
    v = BuiltValues(water, 2);
    v.w[7] = 1;  // asks for 3
    water->capable[3] = false;
    MapWaterUpdate(water, 0, {}, {}, 0, v, &needed);
    EXPECT_EQ(water->technique, 2u);
    water->capable[3] = true;
    MapWaterUpdate(water, 0, {}, {}, 0, v, &needed);
    EXPECT_EQ(water->technique, MAP_WATER_REBUILD);
    v = BuiltValues(water, 2);
    v.farDistance = 1000;
    MapWaterUpdate(water, 0, {}, {}, 0, v, &needed);
    EXPECT_EQ(water->technique, MAP_WATER_REBUILD);
    EXPECT_EQ(water->farDistance, 1000.0f);
    MapWaterResetWaves();
}

// The textures on the recording device: made once, the target sized for
// the device and the quality, everything released with the build.
TEST(MapWaterDevice, TheBuildMakesItsTexturesAndATargetForTheDevice) {
    GrFakeInstall();
    GrDeviceTestReset();
    HGrDevice device = GrDeviceCreate();
    ASSERT_TRUE(device);
    GrDeviceSetMode(device, GR_MODE_WINDOWED);
    auto metric = [device](unsigned m, uint32_t v) { GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, m, v); };
    metric(GR_METRIC_WIDTH, 1280);
    metric(GR_METRIC_HEIGHT, 1024);
    metric(GR_METRIC_VIDEO_MEMORY, 64u << 20);
    {
        HeldWater held;
        CMapWater* water = held.water;
        MapWaterSetReflectQuality(water, 1);
        EXPECT_TRUE(MapWaterBuildTextures(water, 0x00102030));
        const struct {
            HGrTexture texture;
            unsigned format;
            Coord2u dims;
            unsigned levels;
        } made[] = {
            {water->fresnel, GR_FORMAT_A8, {256, 4}, 9},
            {water->perturbation, GR_FORMAT_VU88, {256, 256}, 9},
            {water->specular, GR_FORMAT_L8, {256, 256}, 9},
        };
        for (const auto& m : made) {
            CIGrTexture* t = IGrTextureLookup(m.texture);
            ASSERT_TRUE(t) << m.format;
            Coord2u dims;
            unsigned levels;
            uint32_t flags;
            t->m_data->GetInfo(&dims, &levels, &flags);
            EXPECT_EQ(t->m_data->GetFormat(), m.format);
            EXPECT_EQ(dims.x, m.dims.x) << m.format;
            EXPECT_EQ(dims.y, m.dims.y) << m.format;
            EXPECT_EQ(levels, m.levels) << m.format;
        }
        EXPECT_TRUE(water->absorption && water->pattern && water->noise[0] && water->noise[31]);
        EXPECT_TRUE(water->target);
        EXPECT_EQ(water->targetSize.x, 1024u);
        EXPECT_EQ(water->targetSize.y, 512u);

        // The same size keeps the target; a new quality drops everything and
        // the next build makes the low one.
        const HGrTexture target = water->target;
        EXPECT_FALSE(MapWaterBuildTextures(water, 0));
        EXPECT_EQ(water->target, target);
        MapWaterSetReflectQuality(water, 0);
        EXPECT_FALSE(water->target || water->fresnel || water->noise[5]);
        EXPECT_TRUE(MapWaterBuildTextures(water, 0));
        EXPECT_EQ(water->targetSize.x, 512u);
        EXPECT_EQ(water->targetSize.y, 256u);

        // The reflection pass: into the target with depth, clipped above
        // the plane, colour and depth cleared, then back to the device
        // unclipped.
        water->level = -3.5f;
        GrFakeClearRecord();
        MapWaterRenderReflection(water, 0, nullptr);
        GrDeviceFlush(device);
        const uint32_t id = GrTestDeviceId(device);
        const auto targets = GrFakeCommands(id, DDI_CMD_RENDER_TARGET);
        ASSERT_EQ(targets.size(), 2u);
        DdiCmdRenderTarget first, last;
        std::memcpy(&first, targets[0].bytes.data(), sizeof first);
        std::memcpy(&last, targets[1].bytes.data(), sizeof last);
        EXPECT_NE(first.textureId, DDI_INVALID_ID);
        EXPECT_EQ(first.useDepthBuffer, 1u);
        EXPECT_EQ(last.textureId, DDI_INVALID_ID);
        const auto planes = GrFakeCommands(id, DDI_CMD_CLIP_PLANES);
        ASSERT_GE(planes.size(), 1u);
        DdiCmdClipPlanes clip;
        std::memcpy(&clip, planes[0].bytes.data(), sizeof clip);
        ASSERT_EQ(clip.count, 1u);
        float plane[4];
        std::memcpy(plane, planes[0].bytes.data() + sizeof clip, sizeof plane);
        EXPECT_EQ(plane[0], 0.0f);
        EXPECT_EQ(plane[1], 0.0f);
        EXPECT_EQ(plane[2], -1.0f);
        EXPECT_EQ(plane[3], -2.5f);
        std::memcpy(&clip, planes.back().bytes.data(), sizeof clip);
        EXPECT_EQ(clip.count, 0u);
        const auto clears = GrFakeCommands(id, DDI_CMD_CLEAR);
        ASSERT_EQ(clears.size(), 1u);
        DdiCmdClear clear;
        std::memcpy(&clear, clears[0].bytes.data(), sizeof clear);
        EXPECT_EQ(clear.flags, 3u);
    }
    HandleClose(device);
    GrFakeUninstall();
    GrDeviceTestReset();
}

// The fake device with the screen, memory and capabilities of a card that
// draws every technique.
struct WaterDevice {
    HGrDevice device;
    explicit WaterDevice(uint32_t caps) {
        GrFakeInstall();
        GrDeviceTestReset();
        device = GrDeviceCreate();
        GrDeviceSetMode(device, GR_MODE_WINDOWED);
        const uint32_t metrics[][2] = {{GR_METRIC_WIDTH, 640}, {GR_METRIC_HEIGHT, 480},
                                       {GR_METRIC_VIDEO_MEMORY, 64u << 20}, {GR_METRIC_CAPS, caps}};
        for (const auto& m : metrics)
            GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, m[0], m[1]);
    }
    ~WaterDevice() {
        HandleClose(device);
        GrFakeUninstall();
        GrDeviceTestReset();
        MapWaterResetWaves();
        MapWaterResetScroll();
    }
};

MapWaterValues PondValues(float w3, float w7, float w8) {
    return MapWaterTestPond(1, w3, w7, w8);
}

// The build on a device: the technique the settings and the card allow,
// the textures it reads and no others, and a disc model in group 7 that
// the main pass draws while it shows.
TEST(MapWaterDevice, TheBuildDrawsTheRichestTechniqueTheCardTakesAndKeepsOnlyItsTextures) {
    const struct {
        uint32_t caps;
        float w3, w7, w8;
        unsigned want;
    } cases[] = {
        {0x888000, 1, 0, 0, 2},         // the perturbed reflection
        {0x888000, 0, 0, 0, 1},         // the noise frames
        {0x808000, 1, 0, 0, 0},         // no render targets: the plain pattern
        {0x888000, 1, 0.5f, 0, 3},      // the fresnel image
        {0x888000, 1, 0.5f, 2, 4},      // the glint asked for, the image drawn
        {0x888200, 1, 0.5f, 0, 3},      // the fresnel programs
        {0x888200, 1, 0.5f, 2, 4},      // with the glint's pass
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.caps << " want " << c.want);
        WaterDevice card(c.caps);
        HeldWater held;
        CMapWater* water = held.water;
        int32_t needed = -1;
        const MapWaterValues values = PondValues(c.w3, c.w7, c.w8);
        MapWaterUpdate(water, 0.1f, {}, {0, 0, 1}, 0xFFFFFFFF, values, &needed);
        EXPECT_EQ(water->technique, c.want);
        ASSERT_TRUE(water->model);
        EXPECT_EQ(needed, c.want ? 1 : 0);
        EXPECT_EQ(IGrModelLookup(water->model)->m_renderGroup, 7u);
        EXPECT_EQ(water->target != nullptr, c.want != 0);
        EXPECT_EQ(water->absorption != nullptr, c.want == 1 || c.want == 2);
        EXPECT_EQ(water->perturbation != nullptr, c.want >= 2);
        EXPECT_EQ(water->noise[31] != nullptr, c.want == 1);
        EXPECT_EQ(water->frameMaterials[31] != nullptr, c.want == 1);
        EXPECT_EQ(water->fresnel != nullptr, c.want >= 3);
        EXPECT_EQ(water->specular != nullptr, c.want == 4 && (c.caps & 0x200));
        EXPECT_EQ(water->programs[3] != nullptr, c.want >= 3 && (c.caps & 0x200));
        EXPECT_TRUE(water->pattern);

        // Another frame builds nothing anew.
        const HGrModel model = water->model;
        MapWaterUpdate(water, 0.1f, {}, {0, 0, 1}, 0xFFFFFFFF, values, &needed);
        EXPECT_EQ(water->model, model);

        CArray<HHandle> list;
        MapWaterRender(water, &list);
        ASSERT_EQ(list.Count(), 1u);
        EXPECT_EQ(list[0], model);
        MapWaterValues clear = values;
        clear.colorA = clear.colorB = 0x00FFFFFF;
        MapWaterUpdate(water, 0.1f, {}, {0, 0, 1}, 0xFFFFFFFF, clear, &needed);
        EXPECT_EQ(needed, 0);
        list.Clear();
        MapWaterRender(water, &list);
        EXPECT_EQ(list.Count(), 0u);
    }
}

// Broken or zero values and a sun behind the eye: every texture transform
// stays finite and the glint stays off the screen; the reflection maps
// the screen's corners onto the target's.
TEST(MapWaterDevice, TransformsStayFiniteAndTheGlintLeavesTheScreenWhenTheSunIsBehind) {
    WaterDevice card(0x888000);
    HeldWater held;
    CMapWater* water = held.water;
    int32_t needed;
    MapWaterUpdate(water, 0.1f, {}, {0, 0, 1}, 0xFFFFFFFF, PondValues(1, 0, 0), &needed);
    ASSERT_TRUE(water->model);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.0f, 10000.0f, 4.0f / 3.0f, GR_PERSPECTIVE_VERTICAL);
    float extents[2];
    GrTransformGetViewExtents(extents);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float w2, w5, w9;
        CVector3 sun;  // the sun's direction: its image lies at -direction, mirrored
        bool onScreen;
    } cases[] = {
        {1, 1, 0.5f, {0, 0, -1.0f}, false},  // the image behind the eye
        {0, 0, 0, {0, 0.2f, 1.0f}, true},
        {nan, nan, nan, {0, 0, -1.0f}, false},
        {1, 1, 0.5f, {0, 0, 0}, false},     // the image on the eye's plane
        {1, 1, 0.25f, {0.1f, 0, 1.0f}, true},
    };
    for (const auto& c : cases) {
        MapWaterValues v = PondValues(1, 0, 0);
        v.w[2] = c.w2, v.w[5] = c.w5, v.w[9] = c.w9;
        water->technique = 4;  // the glint's transforms on the built model
        water->level = 0;
        MapWaterApply(water, 0.1f, {}, c.sun, 0xFFFFFFFF, v);
        unsigned count;
        const GrMatrix* transforms;
        IGrModelGetTextureTransforms(IGrModelLookup(water->model), &count, &transforms);
        ASSERT_EQ(count, 4u);
        for (unsigned i = 0; i < count; ++i)
            for (const auto& row : transforms[i].m)
                for (float term : row)
                    EXPECT_TRUE(std::isfinite(term)) << i << " " << c.w2;
        // The glint's texture coordinates of the screen's centre: the
        // spot's middle when the sun's image is there, far off otherwise.
        const GrMatrix& glint = transforms[3];
        const float u = glint.m[0][2] / glint.m[2][2];
        if (c.onScreen) {
            EXPECT_LT(std::fabs(u - 0.5f), 1e4f);
        } else {
            EXPECT_GT(std::fabs(u), 1e4f) << c.sun.z;
        }
        // The reflection: the view's corners at depth 1 onto (0, 0) and (1, 1).
        const GrMatrix& r = transforms[1];
        for (float sign : {-1.0f, 1.0f}) {
            const float x = sign * extents[0], y = sign * extents[1];
            EXPECT_NEAR((r.m[0][0] * x + r.m[0][2]) / r.m[2][2], sign > 0 ? 1 : 0, 1e-5f);
            EXPECT_NEAR((r.m[1][1] * y + r.m[1][2]) / r.m[2][2], sign > 0 ? 1 : 0, 1e-5f);
        }
    }
    // The glint's spot: the centre's screen point at (0.5, 0.5), one size
    // off at its edge.
    GrMatrix m;
    MapWaterGlintMatrix(extents[0], extents[1], 0.25f, -0.5f, 0.1f, &m);
    const float x = 0.25f * extents[0], y = -0.5f * extents[1];
    EXPECT_NEAR(m.m[0][0] * x + m.m[0][2], 0.5f, 1e-5f);
    EXPECT_NEAR(m.m[1][1] * y + m.m[1][2], 0.5f, 1e-5f);
    EXPECT_NEAR(m.m[0][0] * (x + 0.2f * extents[0]) + m.m[0][2], 1.5f, 1e-4f);
}

}  // namespace mapwatertest
