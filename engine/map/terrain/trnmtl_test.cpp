// The ground's materials: the embedded images as material files, the
// choice by display mode and device, and the lit ground drawn for real.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtransform.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmatfile.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grpriv.h"
#include "engine/gr/grtest.h"
#include "engine/map/cubemap/mapcubemap.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapvsreftest.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmtl.h"
#include "engine/map/terrain/trntex.h"
#include "platform/d3d9/pshader.h"
#include "platform/d3d9/psreftest.h"
#include "platform/d3d9/shader.h"
#include "platform/d3d9/stages.h"
#include "testing/testing.h"

// The back end's check of a shader chunk (its header names clash with the
// material file's).
bool Dx9ShaderBinaryValidateData(const void* data, size_t bytes);

namespace trnmtlbuiltin {
#include "engine/map/terrain/trnmtlbuiltin.inc"
}  // namespace trnmtlbuiltin

namespace {

// Every image is a material file the core and the back end read: its
// textures, its passes (the data material's flag), a shader chunk that
// checks out and programs the device's validator takes; the program holds
// what the generator writes today.
TEST(TrnMtlImages, EmbeddedImagesAreValidMaterialFiles) {
    for (unsigned kind = 0; kind < TRN_EMBEDDED_KINDS; ++kind)
        for (uint32_t option : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(kind) + " option " + std::to_string(option));
            const TrnEmbeddedImage image = TrnTexEmbeddedImage(TrnEmbeddedKind(kind), option);
            GrMaterialSummary summary;
            ASSERT_TRUE(IGrMaterialReadSummary(image.bytes, image.size, &summary));
            const bool full = kind == TRN_EMBEDDED_FULL_DETAIL_PLAIN || kind == TRN_EMBEDDED_FULL_DETAIL_DATA;
            const bool data = kind >= TRN_EMBEDDED_FULL_DETAIL_DATA;
            EXPECT_EQ(summary.textureCount, full ? 4u : 2u);
            EXPECT_EQ(summary.sortOrder, 1u);
            EXPECT_EQ((summary.dataFlags & GR_DATA_PASS_BREAKS) != 0, data);
            const uint8_t* chunk = IGrMaterialFindChunkIn(image.bytes, image.size, KMAT_CHUNK_SHADER);
            ASSERT_NE(chunk, nullptr);
            EXPECT_TRUE(Dx9ShaderBinaryValidateData(chunk, IGrMaterialChunkSize(chunk) + 8));
            const auto shaders = Dx9TestChunkShaders(chunk);
            EXPECT_EQ(shaders.size(), data ? 3u : 2u);
            for (const std::vector<uint32_t>& tokens : shaders) {
                const char* why = nullptr;
                EXPECT_TRUE(win::D3dShaderValidate(tokens.data(), tokens.size(), 96, nullptr, &why))
                    << (why ? why : "");
            }
        }
    // The shining images: the plain pass and the shine's, over their
    // textures (the plain ones, then normal x 3 and cube, or the cube).
    const struct {
        TrnEmbeddedImage image;
        unsigned textures;
    } shining[] = {{{trnmtlbuiltin::s_trnFullDetailBumped, sizeof trnmtlbuiltin::s_trnFullDetailBumped}, 6},
                   {{trnmtlbuiltin::s_trnLowResBumped, sizeof trnmtlbuiltin::s_trnLowResBumped}, 4},
                   {{trnmtlbuiltin::s_trnFullDetailReflect, sizeof trnmtlbuiltin::s_trnFullDetailReflect}, 5},
                   {{trnmtlbuiltin::s_trnLowResReflect, sizeof trnmtlbuiltin::s_trnLowResReflect}, 3}};
    for (const auto& s : shining) {
        SCOPED_TRACE(testing::Message() << "shining image of " << s.textures << " textures");
        GrMaterialSummary summary;
        ASSERT_TRUE(IGrMaterialReadSummary(s.image.bytes, s.image.size, &summary));
        EXPECT_EQ(summary.textureCount, s.textures);
        const uint8_t* chunk = IGrMaterialFindChunkIn(s.image.bytes, s.image.size, KMAT_CHUNK_SHADER);
        ASSERT_NE(chunk, nullptr);
        EXPECT_TRUE(Dx9ShaderBinaryValidateData(chunk, IGrMaterialChunkSize(chunk) + 8));
        const auto shaders = Dx9TestChunkShaders(chunk);
        EXPECT_EQ(shaders.size(), 4u);
        for (const std::vector<uint32_t>& tokens : shaders) {
            const char* why = nullptr;
            EXPECT_TRUE(win::D3dShaderValidate(tokens.data(), tokens.size(), 96, nullptr, &why)) << (why ? why : "");
        }
    }
    TestTempDir dir;
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/trnmtlgen.py") + " " + dir.File("gen.inc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(TestReadFile(dir.File("gen.inc")), TestReadFile(TestDataPath("engine/map/terrain/trnmtlbuiltin.inc")));
}

// The shine's vertex programs on the device's interpreter, against
// tools/vs11_ref.py: the primary colour is the mask times the strength,
// 1 on ground below 0.944 of the shine height (-z up), 0 above 1.056 of
// it, 0.5 at it; the reflection program mirrors the eye in flat ground.
TEST(TrnMtlImages, TheShineProgramsGiveTheMaskOfTheLowGround) {
    const float h = 400, strength = 0.75f;
    std::vector<float> consts(15 * 4, 0.0f);
    auto set = [&](unsigned reg, std::array<float, 4> v) { std::copy(v.begin(), v.end(), consts.begin() + 4 * reg); };
    for (unsigned r = 0; r < 4; ++r) {
        std::array<float, 4> row{};
        row[r] = 1;
        set(r, row);  // grWorldViewProj: identity rows
        if (r < 3)
            set(4 + r, row);  // grWorld
    }
    set(7, {-1 / (2 * h), 0, 0, 0});
    set(8, {-0.472f, 17.857141f, -2, 3});
    set(9, {0, 0, 1, 0});
    set(10, {strength, strength, strength, strength});
    set(11, {0, 0, -1000, 1});
    set(12, {1.0f / 512, 1.0f / 512, 1.0f / 512, 1.0f / 512});
    set(13, {1, 0, 0, 0});
    set(14, {2, 0, 0, 0});
    const float heights[4] = {-0.9f * h, -h, -1.1f * h, 0};
    const float masks[4] = {1, 0.5f, 0, 1};
    std::vector<std::array<float, 8>> vertices;
    for (float z : heights)
        vertices.push_back({0, 0, z, 1, 0, 0, -1, 0});
    for (bool bumped : {true, false}) {
        SCOPED_TRACE(bumped ? "bumped" : "reflection");
        const uint8_t* bytes = bumped ? trnmtlbuiltin::s_trnShineBumpVertexProgram
                                      : trnmtlbuiltin::s_trnShineReflectVertexProgram;
        const size_t size = bumped ? sizeof trnmtlbuiltin::s_trnShineBumpVertexProgram
                                   : sizeof trnmtlbuiltin::s_trnShineReflectVertexProgram;
        std::vector<uint32_t> tokens(size / 4);
        std::memcpy(tokens.data(), bytes, size);
        const std::vector<std::vector<float>> out = MapVsRunAgainstReference(tokens, consts, vertices);
        ASSERT_EQ(out.size(), vertices.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i][5], masks[i] * strength, 1e-3f) << "height " << heights[i];  // oD0.r
            if (!bumped) {  // the eye straight above: reflected straight up
                EXPECT_NEAR(out[i][13 + 2], -1.0f, 1e-5f);
                EXPECT_NEAR(out[i][13], 0.0f, 1e-5f);
            }
        }
    }
}

// The terrain's pixel programs (the lit ground of both paths and the two
// shine passes) on the device's interpreter, against tools/ps_ref.py, for
// random coordinates, colours, light constants and textures (the shine's
// cube among them), read plainly and divided by their fourth coordinate.
TEST(TrnMtlImages, ThePixelProgramsAgreeWithTheNumpyReference) {
    using namespace win::d3d;
    enum Kind { NONE, FLAT, CUBE };
    struct Case {
        const char* name;
        const uint8_t* bytes;
        size_t size;
        Kind stages[4];
    };
    const Case cases[] = {
        {"full detail", trnmtlbuiltin::s_trnFullDetailLitProgram, sizeof trnmtlbuiltin::s_trnFullDetailLitProgram,
         {FLAT, FLAT, FLAT, FLAT}},
        {"low resolution", trnmtlbuiltin::s_trnLowResLitProgram, sizeof trnmtlbuiltin::s_trnLowResLitProgram,
         {FLAT, FLAT, NONE, NONE}},
        {"shine reflection", trnmtlbuiltin::s_trnShineReflectPixelProgram,
         sizeof trnmtlbuiltin::s_trnShineReflectPixelProgram, {CUBE, NONE, NONE, NONE}},
        {"shine bumped", trnmtlbuiltin::s_trnShineBumpPixelProgram, sizeof trnmtlbuiltin::s_trnShineBumpPixelProgram,
         {FLAT, NONE, NONE, CUBE}},
    };
    const int kSide = 4, kRuns = 6;
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    std::mt19937 rng(136);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::ostringstream in;
    std::vector<std::vector<uint32_t>> mine;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        std::vector<uint32_t> tokens(c.size / 4);
        std::memcpy(tokens.data(), c.bytes, c.size);
        auto program = PsCompile(tokens.data(), tokens.size());
        ASSERT_TRUE(program) << c.name;
        for (int run = 0; run < kRuns; ++run) {
            const bool projected = run % 2 == 1;
            // Textures: random texels, point filtered and wrapped at level 0.
            std::vector<uint32_t> texels[4];
            Sampler samplers[kPsSamplers] = {};
            for (int i = 0; i < 4; ++i) {
                if (c.stages[i] == NONE)
                    continue;
                const int faces = c.stages[i] == CUBE ? 6 : 1;
                texels[i].resize(size_t(faces) * kSide * kSide);
                for (uint32_t& t : texels[i])
                    t = uint32_t(rng());
                Sampler& sm = samplers[i];
                sm.bound = true;
                sm.cube = faces == 6;
                sm.kind = TEX_ARGB;
                for (int f = 0; f < faces; ++f)
                    sm.lv[f][0] = TexLevel{kSide, kSide, texels[i].data() + f * kSide * kSide, nullptr,
                                           size_t(kSide) * 4};
                sm.addr[0] = sm.addr[1] = sm.addr[2] = 1;  // wrap
                sm.mag = sm.min = 1;                       // point
            }
            std::vector<float> consts(kPsConsts * 4);
            for (float& f : consts)
                f = uniform(0, 1);
            PsDraw draw{};
            PsPrepare(*program, consts.data(), kPsConsts, draw);
            draw.samplers = samplers;
            for (unsigned& p : draw.project)
                p = projected ? 4 : 0;
            PsQuad q{};
            std::array<float, 4 * 10 + 1> inputs{};  // v0, v1, t0-t7, z
            for (int k = 0; k < 8; ++k)
                inputs[k] = uniform(0, 1);
            for (int s = 0; s < 4; ++s)
                for (int k = 0; k < 4; ++k)
                    inputs[8 + 4 * s + k] = k == 3 && projected ? uniform(0.5f, 2) : uniform(-2, 2);
            inputs[40] = uniform(0, 1);
            for (int l = 0; l < kPsLanes; ++l) {
                for (int k = 0; k < 4; ++k) {
                    q.v[0][k][l] = inputs[k];
                    q.v[1][k][l] = inputs[4 + k];
                    for (int s = 0; s < 8; ++s)
                        q.t[s][k][l] = inputs[8 + 4 * s + k];
                }
                q.z[l] = inputs[40];
            }
            PsRun(*program, draw, q);
            mine.push_back(PsOutcome(q));
            names.push_back(std::string(c.name) + (projected ? ", projected" : ""));

            in << "case\ntokens";
            for (uint32_t t : tokens)
                in << ' ' << std::hex << t;
            in << "\nconsts";
            for (float f : consts)
                in << ' ' << std::hex << bits(f);
            in << "\nbump";
            for (int i = 0; i < 8 * 6; ++i)
                in << " 0";
            in << "\nproject";
            for (unsigned p : draw.project)
                in << ' ' << p;
            for (int i = 0; i < 4; ++i) {
                if (texels[i].empty())
                    continue;
                in << "\ntex " << i << ' ' << kSide << ' ' << kSide << ' ' << (c.stages[i] == CUBE ? 2 : 0);
                for (uint32_t t : texels[i])
                    in << ' ' << std::hex << t;
            }
            in << "\nin";
            for (float f : inputs)
                in << ' ' << std::hex << bits(f);
            in << '\n';
        }
    }
    PsExpectReference(in.str(), mine, [&](size_t c) { return names[c] + ", run " + std::to_string(c % kRuns); });
}

}  // namespace

namespace trnmtlchoice {

// The materials chosen on the recording driver, by the capability word it
// reports and by what its device accepts.
class TrnMtlChoice : public ::testing::Test {
protected:
    void SetUp() override {
        GrFakeInstall();
        GrDeviceTestReset();
        m_device = GrDeviceCreate();
        GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
        m_tiles = GrTextureCreateSolidColor(0xFF808080);
        m_light = GrTextureCreateSolidColor(0x80FFFFFF);
        TrnTexInit(&m_tex);
    }
    void TearDown() override {
        TrnTexDestroy(&m_tex);
        HandleClose(m_tiles);
        HandleClose(m_light);
        HandleClose(m_device);
        GrFakeUninstall();
        GrDeviceTestReset();
    }
    void SetCaps(uint32_t caps) { GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps); }
    // What the builder of the path made: "embedded", "program", "passes"
    // or "layers".
    std::string Made(bool full) {
        HGrMaterial h = full ? TrnTexMaterialFullDetail(&m_tex, m_tiles, m_light)
                             : TrnTexMaterialLowRes(&m_tex, m_tiles, m_light);
        auto* m = static_cast<CGrMaterial*>(HandleGetObject(h, GR_KEY_MATERIAL));
        std::string kind = "layers";
        if (m->m_shader->IsBinary())
            kind = "embedded";
        else if (GrMaterialGetDrawInfo(m).dataFlags & GR_DATA_PROGRAM)
            kind = m->m_flags == TRN_PROGRAM_FLAGS ? "program" : "program with other flags";
        else if (m->m_flags == TRN_PASSES_FLAGS)
            kind = "passes";
        if (kind != "embedded")  // the image says its own
            EXPECT_EQ(m->m_sortOrder, int(TRN_MATERIAL_SORT)) << kind;
        HandleClose(h);
        return kind;
    }
    HGrDevice m_device = nullptr;
    HGrTexture m_tiles = nullptr, m_light = nullptr;
    CTrnTexMgr m_tex;
};

TEST_F(TrnMtlChoice, TheDeviceDecidesOncePerKind) {
    constexpr uint32_t PROGRAMS = 0x200 | 0x8000 | 0x400000;
    struct Build {
        bool full;
        bool refused;  // the device refuses what it is asked meanwhile
        const char* made;
    };
    struct Case {
        const char* what;
        uint32_t caps;
        uint32_t state[3];
        std::vector<Build> builds;
        uint32_t after[3];
    };
    // A kind the device accepted is not asked again (the second "lit
    // programs" build, which the device would refuse, keeps the program); a
    // refused kind is never made again (the last two builds, accepted now).
    const Case cases[] = {
        {"no programs", 0, {1, 1, 1}, {{true, false, "embedded"}, {false, false, "embedded"}}, {1, 1, 1}},
        {"0x200 alone", 0x200, {1, 1, 1},
         {{true, false, "passes"}, {true, true, "passes"}, {false, false, "layers"}}, {1, 2, 1}},
        {"lit programs", PROGRAMS, {1, 1, 1},
         {{true, false, "program"}, {true, true, "program"}, {false, false, "program"}, {false, true, "program"}},
         {2, 1, 2}},
        {"a refused program kind", PROGRAMS, {0, 1, 1}, {{true, false, "passes"}}, {0, 2, 1}},
        {"refused programs and passes", PROGRAMS, {1, 1, 1},
         {{true, true, "layers"}, {false, true, "layers"}, {true, false, "layers"}, {false, false, "layers"}},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetCaps(c.caps);
        std::copy(c.state, c.state + 3, m_tex.m_programState);
        for (size_t i = 0; i < c.builds.size(); ++i) {
            const Build& b = c.builds[i];
            SCOPED_TRACE(i);
            GrTestSetUsable(m_device, b.refused ? 0 : 1);
            EXPECT_EQ(Made(b.full), b.made);
            GrTestSetUsable(m_device, 1);
        }
        EXPECT_EQ(std::vector<uint32_t>(m_tex.m_programState, m_tex.m_programState + 3),
                  std::vector<uint32_t>(c.after, c.after + 3));
    }
}

// The shine: which chunks it reaches (their lowest ground, -m_zMax, up to
// the shine height), and the constants it sets, read back from the device,
// whose smooth step masks ground below 0.944 of the height fully and above
// 1.056 not at all.
TEST_F(TrnMtlChoice, TheShineReachesTheLowGround) {
    struct Case {
        float strength, height, zMax;
        bool shines;
    };
    const Case cases[] = {{1, 100, -150, false}, {1, 100, -80, true}, {1, 100, -100, true}, {0, 100, -80, false},
                          {0.5f, 0, 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.strength << " " << c.height << " " << c.zMax);
        TrnTexSetShiny(&m_tex, nullptr, c.strength, 512, 2, c.height);
        CTrnChunk chunk;
        chunk.m_zMax = c.zMax;
        EXPECT_EQ(TrnTexShineApplies(&m_tex, &chunk), c.shines);
    }
    TrnTexSetShiny(&m_tex, nullptr, 0.75f, 512, 2, 400);
    auto constant = [&](const char* name) {
        uint32_t words[4] = {};
        EXPECT_TRUE(GrTestGetConstant(m_device, GrMaterialConstantId(name), words)) << name;
        std::vector<float> v(4);
        std::memcpy(v.data(), words, sizeof words);
        return v;
    };
    EXPECT_EQ(constant("trnShinyScale"), std::vector<float>(4, 1.0f / 512));
    EXPECT_EQ(constant("trnShinyStrength"), std::vector<float>(4, 0.75f));
    EXPECT_EQ(constant("trnShinyHeight"), (std::vector<float>{-1.0f / 800, 0, 0, 0}));
    EXPECT_EQ(constant("trnNScale"), (std::vector<float>{2, 0, 0, 0}));
    EXPECT_EQ(constant("trnConst0"), (std::vector<float>{1, 0, 0, 0}));
    const std::vector<float> step = constant("trnShinyStep"), height = constant("trnShinyHeight");
    // The shine programs' mask at world height z (-z up), t clamped to
    // [0, 1] as grZhot's x and z bound it.
    auto mask = [&](float z) {
        const float t = std::clamp((z * height[0] + step[0]) * step[1], 0.0f, 1.0f);
        return 1 - t * t * (step[3] + step[2] * t);
    };
    EXPECT_FLOAT_EQ(mask(-0.94f * 400), 1.0f);
    EXPECT_FLOAT_EQ(mask(-1.06f * 400), 0.0f);
    EXPECT_NEAR(mask(-400), 0.5f, 1e-3f);
    EXPECT_GT(mask(-0.98f * 400), mask(-1.02f * 400));
    // No scale: no repeat of the shine texture.
    TrnTexSetShiny(&m_tex, nullptr, 1, 0, 1, 100);
    EXPECT_EQ(constant("trnShinyScale"), std::vector<float>(4, 0.0f));
}

}  // namespace trnmtlchoice

namespace dx9test {
namespace {

// Quads that fill the frame, drawn with the ground's materials through the
// core, the back end and the software device. Textures are ARGB 8888 of
// 2 x 2 blocks of one colour, each sampled at its middle (where linear
// filtering reads the block's own colour).
class TrnMtlDraw : public GrDx9Fixture {
protected:
    static constexpr unsigned SIDE = 16;
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(SIDE, SIDE);
        if (HasFatalFailure())
            return;
        // Straight down on the quad (-1 to 1 in x and y, z 0) from above
        // (-z is up), its largest y at the top of the frame.
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{0, 0, -10}, CVector3{0, 0, 0}, CVector3{0, 1, 0});
        const float square[4] = {-1, -1, 1, 1};
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 100);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        TrnTexInit(&m_tex);
    }
    void TearDown() override {
        TrnTexDestroy(&m_tex);
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // A 4 x 4 texture of four 2 x 2 blocks: block k (0 upper left, 1 upper
    // right, 2 lower left, 3 lower right) of colour k.
    static HGrTexture Blocks(const uint32_t colors[4]) {
        uint8_t** bits = GrImageAlloc(GR_FORMAT_ARGB8888, {4, 4}, 1, nullptr);
        auto* texels = reinterpret_cast<uint32_t*>(bits[0]);
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 4; ++x)
                texels[y * 4 + x] = colors[(y / 2) * 2 + x / 2];
        return GrTextureCreate(bits, GR_FORMAT_ARGB8888, {4, 4}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP);
    }
    static void Light(const float lit[3], const float shadowed[3]) {
        const float a[4] = {lit[0], lit[1], lit[2], 1}, b[4] = {shadowed[0], shadowed[1], shadowed[2], 1};
        uint32_t words[4];
        std::memcpy(words, a, sizeof words);
        GrDeviceSetConstant(nullptr, GrMaterialConstantId("lightDiffusePlusAmbient"), words);
        std::memcpy(words, b, sizeof words);
        GrDeviceSetConstant(nullptr, GrMaterialConstantId("lightAmbient"), words);
    }
    // A quad of the vertex code from x0 to x1 (y -1 to 1) with the
    // material; layer k of every vertex reads block blocks[k].
    static HGrModel Quad(HGrMaterial material, bool fullDetail, const unsigned blocks[4], float x0 = -1,
                         float x1 = 1) {
        auto uv = [&](unsigned k, float* out) {
            out[0] = (blocks[k] & 1) ? 0.75f : 0.25f;
            out[1] = (blocks[k] & 2) ? 0.75f : 0.25f;
        };
        const float corners[4][2] = {{x0, 1}, {x1, 1}, {x0, -1}, {x1, -1}};
        TrnFullDetailVertex full[4] = {};
        struct {
            float x, y, z, nx, ny, nz, u, v;
        } reduced[4] = {};
        for (unsigned i = 0; i < 4; ++i) {
            full[i].x = reduced[i].x = corners[i][0];
            full[i].y = reduced[i].y = corners[i][1];
            full[i].z = reduced[i].z = 0;
            full[i].nz = reduced[i].nz = -1;
            for (unsigned k = 0; k < 3; ++k)
                uv(k, full[i].atlas[k]);
            float light[2];
            uv(fullDetail ? 3 : 0, light);
            full[i].u = light[0];
            full[i].v = light[1];
            reduced[i].u = light[0];
            reduced[i].v = light[1];
        }
        // Wound as the terrain winds its chunks: the side the culling keeps.
        const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
        HGrGeoset geoset = fullDetail ? GrGeosetCreate(4, TRN_FULL_DETAIL_FVF, full, 6, indices, 0)
                                      : GrGeosetCreate(4, TRN_STAGING_FVF, reduced, 6, indices, 0);
        HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
        HandleClose(geoset);
        GrModelSetTransform(model, 0);
        GrModelCaptureTransforms(model);
        return model;
    }
    // A quad from x0 to x1 (y -1 to 1) of unlit vertices (position and one
    // coordinate set, in the middle of the texture) with the material.
    static HGrModel PlainQuad(HGrMaterial material, float x0, float x1) {
        const float vertices[4][5] = {{x0, 1, 0, 0.5f, 0.5f}, {x1, 1, 0, 0.5f, 0.5f}, {x0, -1, 0, 0.5f, 0.5f},
                                      {x1, -1, 0, 0.5f, 0.5f}};
        const uint16_t indices[6] = {0, 2, 1, 1, 2, 3};
        HGrGeoset geoset = GrGeosetCreate(4, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices, 6, indices, 0);
        HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
        HandleClose(geoset);
        GrModelSetTransform(model, 0);
        GrModelCaptureTransforms(model);
        return model;
    }
    // Draws the models in order on black, twice (the second frame with
    // everything already on the device); the second frame.
    std::vector<uint32_t> DrawFrame(const std::vector<HGrModel>& models) {
        std::vector<uint32_t> pixels(SIDE * SIDE);
        for (int frame = 0; frame < 2; ++frame) {
            GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
            GrDeviceDrawModels(m_device, unsigned(models.size()), models.data(), 0);
            EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {SIDE, SIDE}, pixels.data()), 1);
            GrDeviceEndFrame(m_device);
        }
        return pixels;
    }
    // Draws a frame-filling quad of the vertex code with the material on
    // black; the frame's middle pixel. Layer k of every vertex reads block
    // blocks[k].
    uint32_t Draw(HGrMaterial material, bool fullDetail, const unsigned blocks[4]) {
        HGrModel model = Quad(material, fullDetail, blocks);
        const uint32_t middle = DrawFrame({model})[(SIDE / 2) * SIDE + SIDE / 2];
        HandleClose(model);
        return middle;
    }
    CTrnTexMgr m_tex;
};

// Channel c (0 blue, 8 green, 16 red, 24 alpha) of a colour, 0 to 1.
float Channel(uint32_t color, int shift) {
    return float(color >> shift & 0xFF) / 255.0f;
}

// The ground as the lit programs paint it: the tiles over each other by
// their alphas, times lerp(lit, shadowed, light alpha).
uint32_t Expected(const std::vector<uint32_t>& layers, uint32_t light, const float lit[3], const float shadowed[3]) {
    uint32_t out = 0xFF000000;
    for (int c = 0; c < 3; ++c) {
        float colour = Channel(layers[0], 8 * c);
        for (size_t k = 1; k < layers.size(); ++k) {
            const float a = Channel(layers[k], 24);
            colour = a * Channel(layers[k], 8 * c) + (1 - a) * colour;
        }
        const float a = Channel(light, 24);
        const float l = a * shadowed[2 - c] + (1 - a) * lit[2 - c];
        const float v = colour * std::min(1.0f, std::max(0.0f, l));
        out |= uint32_t(std::lround(v * 255)) << (8 * c);
    }
    return out;
}

bool TrnMtlNear(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

// The plain materials of both paths light their tiles by the light map's
// alpha between the lit and the shadowed colour; the data material lays
// its grey over that at half strength.
TEST_F(TrnMtlDraw, TheEmbeddedMaterialsLightTheTilesByTheLightMap) {
    const uint32_t tiles[4] = {0xFF3C9A4C, 0x80C08040, 0x40204060, 0x00FFFFFF};
    const uint32_t lights[4] = {0x00000000, 0xFF000000, 0x80FFFFFF, 0x33102030};
    HGrTexture atlas = Blocks(tiles), light = Blocks(lights);
    const float lit[3] = {0.9f, 0.85f, 0.7f}, shadowed[3] = {0.3f, 0.35f, 0.5f};
    Light(lit, shadowed);
    for (bool data : {false, true})
        for (bool full : {true, false})
            for (unsigned lightBlock = 0; lightBlock < 4; ++lightBlock) {
                const unsigned layerSets[3][3] = {{0, 3, 3}, {0, 1, 3}, {0, 1, 2}};
                for (unsigned n = 0; n < (full ? 3u : 1u); ++n) {
                    // The reduced path reads its blend and light map at the
                    // same coordinates.
                    const unsigned reducedSet[3] = {lightBlock, 0, 0};
                    const unsigned* set = full ? layerSets[n] : reducedSet;
                    SCOPED_TRACE(std::to_string(full) + " data " + std::to_string(data) + " light " +
                                 std::to_string(lightBlock) + " layers " + std::to_string(set[1]) +
                                 std::to_string(set[2]));
                    const unsigned blocks[4] = {set[0], set[1], set[2], lightBlock};
                    HGrMaterial material = data ? TrnTexMaterialData(&m_tex, full, atlas, light)
                                           : full ? TrnTexMaterialFullDetail(&m_tex, atlas, light)
                                                  : TrnTexMaterialLowRes(&m_tex, atlas, light);
                    std::vector<uint32_t> layers = {tiles[set[0]]};
                    if (full) {
                        layers.push_back(tiles[set[1]]);
                        layers.push_back(tiles[set[2]]);
                    }
                    uint32_t want = Expected(layers, lights[lightBlock], lit, shadowed);
                    if (data) {
                        uint32_t grey = 0xFF000000;
                        for (int c = 0; c < 24; c += 8)
                            grey |= uint32_t(std::lround(0.5f * 127.5f + 0.5f * float(want >> c & 0xFF))) << c;
                        want = grey;
                    }
                    const uint32_t got = Draw(material, full, blocks);
                    EXPECT_TRUE(TrnMtlNear(got, want, 2)) << std::hex << got << " want " << want;
                    HandleClose(material);
                }
            }
    HandleClose(atlas);
    HandleClose(light);
}

// A map whose cube map is one grey cube (made when first asked for), the
// current map while it lives.
struct GreyCubeMap {
    CMap map{};
    GreyCubeMap() {
        map.cubeMap = MapCubeMapCreate();
        MapCurrentSet(&map);
    }
    ~GreyCubeMap() {
        MapCurrentSet(nullptr);
        MapCubeMapDestroy(map.cubeMap);
        map.cubeMap = nullptr;
    }
};

// The shine of the low ground (a chunk at z = 0, the shine height 100
// above it: mask 1): the plain ground with the map's cube added times the
// strength, bumped above quality 2 and reflected only at 2, for both
// paths. On this device the embedded images draw it; made to report
// programs, the program materials draw the same picture within 1 a
// channel. The first shining material makes the normal texture for both.
TEST_F(TrnMtlDraw, TheLowGroundShinesWithTheCubeAndTheProgramsDrawTheImagesPicture) {
    GreyCubeMap cubeMap;
    const uint32_t tiles[4] = {0xFF3C9A4C, 0x80C08040, 0x40204060, 0x00FFFFFF};
    const uint32_t lights[4] = {0x00000000, 0xFF000000, 0x80FFFFFF, 0x33102030};
    HGrTexture atlas = Blocks(tiles), light = Blocks(lights);
    const float lit[3] = {0.6f, 0.55f, 0.5f}, shadowed[3] = {0.2f, 0.25f, 0.3f};
    Light(lit, shadowed);
    const float strength = 0.5f;
    TrnTexSetShiny(&m_tex, nullptr, strength, 512, 1, 100);
    CTrnChunk chunk;
    chunk.m_zMax = 0;
    ASSERT_TRUE(TrnTexShineApplies(&m_tex, &chunk));
    const uint32_t caps = GrDeviceGetMetric(m_device, GR_METRIC_CAPS);
    ASSERT_EQ(caps & 0x808200, 0x808000u) << std::hex << caps;
    // The cube's colour, as the grey cube holds it.
    HGrTexture cube = MapCubeMapGetTexture(CVector3{0, 0, 0});
    ASSERT_TRUE(cube);
    EXPECT_EQ(m_tex.m_shinyTexture, nullptr);
    for (unsigned quality : {3u, 2u})
        for (bool full : {true, false}) {
            SCOPED_TRACE(testing::Message() << "quality " << quality << " full " << full);
            m_tex.m_quality = quality;
            const unsigned blocks[4] = {0, 1, 2, 1};
            const unsigned reduced[4] = {1, 0, 0, 0};
            const unsigned* set = full ? blocks : reduced;
            auto draw = [&](HGrMaterial material) {
                HGrModel model = Quad(material, full, set);
                const std::vector<uint32_t> frame = DrawFrame({model});
                HandleClose(model);
                HandleClose(material);
                return frame;
            };
            const std::vector<uint32_t> plain = draw(full ? TrnTexMaterialFullDetail(&m_tex, atlas, light)
                                                          : TrnTexMaterialLowRes(&m_tex, atlas, light));
            const std::vector<uint32_t> image = draw(full ? TrnTexMaterialFullDetailShiny(&m_tex, &chunk, atlas, light)
                                                          : TrnTexMaterialLowResShiny(&m_tex, &chunk, atlas, light));
            GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps | 0x200 | 0x400000);
            const std::vector<uint32_t> programs =
                draw(full ? TrnTexMaterialFullDetailShiny(&m_tex, &chunk, atlas, light)
                          : TrnTexMaterialLowResShiny(&m_tex, &chunk, atlas, light));
            GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps);
            // The normal texture: made by the first builder (full detail's
            // colour), kept for both paths.
            EXPECT_NE(m_tex.m_shinyTexture, nullptr);
            const size_t middle = (SIDE / 2) * SIDE + SIDE / 2;
            unsigned differing = 0;
            for (size_t i = 0; i < image.size(); ++i)
                differing += !TrnMtlNear(programs[i], image[i], 1);
            EXPECT_EQ(differing, 0u) << std::hex << programs[middle] << " image " << image[middle];
            for (int shift = 0; shift < 24; shift += 8) {
                const int added = int(image[middle] >> shift & 0xFF) - int(plain[middle] >> shift & 0xFF);
                EXPECT_NEAR(added, std::lround(0x80 * strength), 3)
                    << std::hex << image[middle] << " over " << plain[middle];
            }
        }
    // Without vertex shaders, or without a cube map, the plain material.
    const unsigned blocks[4] = {0, 1, 2, 1};
    auto middleOf = [&](HGrMaterial material) {
        const uint32_t pixel = Draw(material, true, blocks);
        HandleClose(material);
        return pixel;
    };
    const uint32_t plain = middleOf(TrnTexMaterialFullDetail(&m_tex, atlas, light));
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps & ~0x800000u);
    EXPECT_EQ(middleOf(TrnTexMaterialFullDetailShiny(&m_tex, &chunk, atlas, light)), plain) << "no vertex shaders";
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps);
    MapCurrentSet(nullptr);
    EXPECT_EQ(middleOf(TrnTexMaterialFullDetailShiny(&m_tex, &chunk, atlas, light)), plain) << "no cube map";
    HandleClose(atlas);
    HandleClose(light);
}

// The lit ground beside a model of one plain texture layer: each shows in
// one frame, in either order, what it shows alone, so neither the light
// constants nor the ground's layers reach the other.
TEST_F(TrnMtlDraw, TheLitGroundAndAPlainModelShowTheSameInEitherOrder) {
    const uint32_t tiles[4] = {0xFF3C9A4C, 0xFF3C9A4C, 0xFF3C9A4C, 0xFF3C9A4C};
    const uint32_t lights[4] = {0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF};
    const uint32_t plainColors[4] = {0xFF4060C0, 0xFF4060C0, 0xFF4060C0, 0xFF4060C0};
    HGrTexture atlas = Blocks(tiles), light = Blocks(lights), plainTexture = Blocks(plainColors);
    const float lit[3] = {0.9f, 0.85f, 0.7f}, shadowed[3] = {0.3f, 0.35f, 0.5f};
    Light(lit, shadowed);
    unsigned op = 0;
    uint32_t flags = 0;
    HGrMaterial plain = GrMaterialCreate(1, &plainTexture, &op, &flags, nullptr, nullptr, 0x3E0, 0);
    const unsigned blocks[4] = {0, 0, 0, 0};
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "full detail" : "reduced");
        HGrMaterial ground = full ? TrnTexMaterialFullDetail(&m_tex, atlas, light)
                                  : TrnTexMaterialLowRes(&m_tex, atlas, light);
        const uint32_t groundAlone = Draw(ground, full, blocks);
        HGrModel alone = PlainQuad(plain, -1, 1);
        const uint32_t plainAlone = DrawFrame({alone})[(SIDE / 2) * SIDE + SIDE / 2];
        HandleClose(alone);
        const std::vector<uint32_t> layers = {tiles[0]};
        EXPECT_TRUE(TrnMtlNear(groundAlone, Expected(layers, lights[0], lit, shadowed), 2)) << std::hex << groundAlone;
        EXPECT_TRUE(TrnMtlNear(plainAlone, plainColors[0], 2)) << std::hex << plainAlone;
        HGrModel left = Quad(ground, full, blocks, -1, 0), right = PlainQuad(plain, 0, 1);
        for (bool groundFirst : {true, false}) {
            SCOPED_TRACE(groundFirst ? "ground first" : "plain first");
            const std::vector<uint32_t> frame =
                DrawFrame(groundFirst ? std::vector<HGrModel>{left, right} : std::vector<HGrModel>{right, left});
            const unsigned row = (SIDE / 2) * SIDE;
            EXPECT_EQ(frame[row + SIDE / 4], groundAlone) << std::hex << frame[row + SIDE / 4];
            EXPECT_EQ(frame[row + 3 * SIDE / 4], plainAlone) << std::hex << frame[row + 3 * SIDE / 4];
        }
        HandleClose(left);
        HandleClose(right);
        HandleClose(ground);
    }
    HandleClose(plain);
    HandleClose(atlas);
    HandleClose(light);
    HandleClose(plainTexture);
}

}  // namespace
}  // namespace dx9test
