// Whole frames through the back end and the software device: a clear, a
// light, a lit textured geoset and a present, read back through command 16
// and shown in the game window of a private X server (the picture stays
// beside the build as artifacts/dx9-frame.png).
#include <cmath>
#include <thread>

#include "engine/gr/dx9/dx9drawtest.h"
#include "engine/gr/dx9/dx9perfhud.h"
#include "engine/gr/dx9/dx9shbinarytest.h"
#include "platform/winsys/x11.h"
#include "platform/winsys/xvfbtest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr uint32_t kClear = 0xFF204060;
// The program's own adapter.
constexpr const char* kOwnProfile = "soft";
constexpr uint32_t kTexel = 0xFF80C0FF;  // r 128, g 192, b 255
// The light's diffuse colour (r, g, b); its ambient is black.
constexpr float kLight[3] = {0.75f, 0.5f, 0.25f};

// The expected lit texel of one channel: texel x light.
uint32_t Lit(unsigned shift, float light) {
    return uint32_t(float(kTexel >> shift & 0xFF) * light + 0.5f);
}

// Frame read back: the source rows as ARGB words.
struct Frame {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};
Frame g_frame;

void Keep(void*, uint32_t, uint32_t, uint32_t, const void* source, uint32_t format, uint32_t w,
          uint32_t h, uint32_t pitch) {
    g_frame = Frame{};
    if (!source || format != GR_FORMAT_ARGB8888)
        return;
    g_frame.width = w;
    g_frame.height = h;
    for (uint32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(source) +
                                                      size_t(y) * pitch);
        g_frame.pixels.insert(g_frame.pixels.end(), row, row + w);
    }
}

// Scripts a textured material 2, texture set 11 holding texture 100, a
// quad over the middle half of the view (geoset 60), and light slot 4.
void ScriptScene() {
    ScriptCameraAndModel();
    Pass(2, {kModulateStage, kOutputStage});
    g_core.textures[100] = MakeTexture(8, 8, 1, GR_FORMAT_ARGB8888, kTexel);
    g_core.textureSets[11] = {100};
    std::vector<Vertex> quad = {
        {-0.5f, 0.5f, 0.5f, {0, 0, -1}, 0, 0, 0}, {0.5f, 0.5f, 0.5f, {0, 0, -1}, 0, 1, 0},
        {-0.5f, -0.5f, 0.5f, {0, 0, -1}, 0, 0, 1}, {0.5f, -0.5f, 0.5f, {0, 0, -1}, 0, 1, 1}};
    ScriptGeoset(60, GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORDS(1), quad,
                 {0, 1, 2, 2, 1, 3});
}

// One frame's buffer: clear, the light, the batch, then (when asked) the
// read-back, and the present.
Buffer FrameBuffer(bool readBack) {
    Buffer b;
    b.Clear(kClear);
    DdiCmdLight light{};
    light.slot = 4;
    light.lightType = GR_LIGHT_DIRECTIONAL;
    for (int i = 0; i < 3; ++i)
        light.color[i] = kLight[2 - i];  // b, g, r
    light.position[2] = 1;               // shining along +z, onto normals of -z
    light.farDistance = 100;
    b.Add(DDI_CMD_LIGHT, light);
    Batch batch;
    batch.Material(2, 0x80000).TextureSet(11).Draw(60, 0, 0, 1u << 4);
    b.Append(batch.Bytes());
    if (readBack)
        b.ReadFrame(Keep);
    b.Add(DDI_CMD_PRESENT, DdiCmdPresent{});
    return b;
}

void ExpectChannel(uint32_t pixel, unsigned shift, uint32_t want, const char* what) {
    int got = int(pixel >> shift & 0xFF);
    EXPECT_NEAR(got, int(want), 2) << what << " of " << std::hex << pixel;
}

void ExpectFrame(const Frame& f, uint32_t w, uint32_t h) {
    ASSERT_EQ(f.width, w);
    ASSERT_EQ(f.height, h);
    // Outside the quad the clear colour; inside, texel times light.
    EXPECT_EQ(f.At(2, 2) & 0xFFFFFF, kClear & 0xFFFFFF);
    EXPECT_EQ(f.At(w - 3, h - 3) & 0xFFFFFF, kClear & 0xFFFFFF);
    for (auto [x, y] : {std::pair{w / 2, h / 2}, std::pair{w / 4 + 2, h / 4 + 2},
                        std::pair{3 * w / 4 - 3, 3 * h / 4 - 3}}) {
        uint32_t p = f.At(x, y);
        ExpectChannel(p, 16, Lit(16, kLight[0]), "red");
        ExpectChannel(p, 8, Lit(8, kLight[1]), "green");
        ExpectChannel(p, 0, Lit(0, kLight[2]), "blue");
    }
}

class Dx9Frame : public Dx9Res {};

TEST_F(Dx9Frame, ALitTexturedGeosetReadsBackAsTexelTimesLightInsideTheClearColour) {
    Dx9Context* context = Live("sm2", 64, 48);
    ScriptScene();
    ASSERT_EQ(FrameBuffer(true).Run(), 0u);
    ExpectFrame(g_frame, 64, 48);
    EXPECT_EQ(g_counters[GR_COUNTER_DRAW_CALLS], 1u);
    // The next frame draws the same after the present's upkeep.
    ASSERT_EQ(FrameBuffer(true).Run(), 0u);
    ExpectFrame(g_frame, 64, 48);
    EXPECT_FALSE(context->inScene);
}

// The same frame on the program's own adapter, which now processes
// vertices as on hardware and offers shader model 2.
TEST_F(Dx9Frame, TheLitTexturedFrameIsTheSameOnTheProgramsAdapter) {
    Dx9Context* context = Live(kOwnProfile, 64, 48);
    EXPECT_FALSE(context->softwareVertexProcessing);
    ScriptScene();
    ASSERT_EQ(FrameBuffer(true).Run(), 0u);
    ExpectFrame(g_frame, 64, 48);
}

// The same frame through the OpenGL device (EGL without a surface, Mesa
// here): the back end's generated vertex shader and stages drawn on the
// card, pixel for pixel within 2 of the software device's frame.
TEST_F(Dx9Frame, TheLitTexturedFrameIsTheSameOnTheOpenGlAdapter) {
    std::string why;
    if (!win::D3dGlProfile(&why))
        GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
    Live(kOwnProfile, 64, 48);
    ScriptScene();
    ASSERT_EQ(FrameBuffer(true).Run(), 0u);
    Frame soft = g_frame;
    TearDown();
    SetUp();
    Live("gl", 64, 48);
    ScriptScene();
    ASSERT_EQ(FrameBuffer(true).Run(), 0u);
    ExpectFrame(g_frame, 64, 48);
    ASSERT_EQ(g_frame.pixels.size(), soft.pixels.size());
    unsigned coverage = 0;
    int worst = 0;
    for (size_t i = 0; i < soft.pixels.size(); ++i) {
        uint32_t a = soft.pixels[i] & 0xFFFFFF, b = g_frame.pixels[i] & 0xFFFFFF;
        uint32_t bg = kClear & 0xFFFFFF;
        if ((a == bg) != (b == bg)) {
            ++coverage;
            continue;
        }
        for (unsigned shift : {0u, 8u, 16u})
            worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    }
    EXPECT_EQ(coverage, 0u);
    EXPECT_LE(worst, 2);
    // The next frame draws the same after the present's upkeep.
    ASSERT_EQ(FrameBuffer(true).Run(), 0u);
    ExpectFrame(g_frame, 64, 48);
}

// Groups 43 to 66 of one skinned geoset, each a small quad at the origin
// that its own bone moves into a cell of a 6 x 4 grid; every other bone
// moves its group out of view. Drawn on the device (the generated shader
// reads bone 3 x group from register 53 through the group byte times the
// literal 765.01), each cell holds exactly its own quad.
TEST_F(Dx9Frame, SkinnedGroupsUpToTheLastBoneReadTheirOwnBonesOnTheDevice) {
    Dx9Context* context = Live(kOwnProfile, 96, 64);
    ASSERT_EQ(context->maxBones, 67u);
    ScriptCameraAndModel();
    Pass(1, {kColorStage, kOutputStage});
    g_core.textureSets[10] = {};
    constexpr uint32_t kFirst = 43, kLast = 66, kCols = 6;
    auto cellOf = [](uint32_t g, float* x, float* y) {
        uint32_t i = (g - kFirst) % kCols, j = (g - kFirst) / kCols;
        *x = -1 + (float(i) + 0.5f) * 2 / 6;
        *y = 1 - (float(j) + 0.5f) * 2 / 4;
    };
    std::vector<float>& groups = g_core.models[5].groups;
    groups.assign(12 * size_t(context->maxBones), 0);
    for (uint32_t g = 0; g < context->maxBones; ++g) {
        float x = 5, y = 5;  // out of view
        if (g >= kFirst && g <= kLast)
            cellOf(g, &x, &y);
        float* m = &groups[12 * size_t(g)];
        m[0] = m[5] = m[10] = 1;
        m[3] = x;
        m[7] = y;
    }
    const uint32_t fvf = GR_FVF_POSITION | GR_FVF_GROUP | GR_FVF_DIFFUSE;
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    constexpr float h = 0.08f;
    for (uint32_t g = kFirst; g <= kLast; ++g) {
        auto base = uint16_t(vertices.size());
        for (auto [x, y] : {std::pair{-h, h}, {h, h}, {-h, -h}, {h, -h}})
            vertices.push_back({x, y, 0.5f, {0, 0, -1}, 0xFFFFFFFF, 0, 0});
        for (uint16_t k : {0, 1, 2, 2, 1, 3})
            indices.push_back(uint16_t(base + k));
    }
    ScriptGeoset(61, fvf, vertices, indices);
    FakeGeoset& geoset = Geoset(61);
    const uint32_t stride = FvfSize(fvf), at = FvfOffset(fvf, GR_FVF_GROUP);
    for (size_t v = 0; v < vertices.size(); ++v) {
        uint32_t group = kFirst + uint32_t(v / 4);
        std::memcpy(geoset.vertices.data() + v * stride + at, &group, 4);
    }
    Batch batch;
    batch.Material(1, 0).TextureSet(10).Draw(61);
    Buffer b;
    b.Clear(kClear).Append(batch.Bytes()).ReadFrame(Keep);
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(g_counters[GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM], 0u);
    EXPECT_EQ(g_counters[GR_COUNTER_VERTICES_HARDWARE_TRANSFORM], vertices.size());
    ASSERT_EQ(g_frame.width, 96u);
    for (uint32_t g = kFirst; g <= kLast; ++g) {
        float x, y;
        cellOf(g, &x, &y);
        // The quad is 4 pixels wide: its centre and the cell's corner.
        uint32_t px = uint32_t((x + 1) * 48), py = uint32_t((1 - y) * 32);
        EXPECT_EQ(g_frame.At(px, py) & 0xFFFFFF, 0xFFFFFFu) << "group " << g;
        EXPECT_EQ(g_frame.At(px - 7, py - 7) & 0xFFFFFF, kClear & 0xFFFFFF) << "group " << g;
    }
}

// A material whose only technique needs vs_2_0 and ps_2_0 draws with it on
// the program's adapter: the vertex shader counts a rep of defi i0 = 3
// steps of 0.25 into red, times grModelColor; the pixel shader writes its
// colour input.
TEST_F(Dx9Frame, AShaderModelTwoTechniqueDrawsOnTheProgramsAdapter) {
    using namespace dx9s;
    Dx9Context* context = Live(kOwnProfile, 64, 48);
    context->shaderQuality = 3;
    ScriptCameraAndModel();
    g_core.textureSets[10] = {};
    auto op = [](uint32_t code, std::initializer_list<uint32_t> params) {
        std::vector<uint32_t> t{code | uint32_t(params.size()) << 24};
        t.insert(t.end(), params);
        return t;
    };
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    std::vector<uint32_t> vs{0xFFFE0200};
    for (auto part : {op(OP_DCL, {0x80000000, Dst(REG_INPUT, 0)}),
                      op(48, {Dst(7, 0), 3, 0, 0, 0}),  // defi i0
                      op(81, {Dst(REG_CONST, 10), bits(0.25f), 0, 0, 0}),
                      op(81, {Dst(REG_CONST, 11), 0, 0, 0, bits(1)}),
                      op(OP_M4X4, {Dst(REG_RASTOUT, 0), Src(REG_INPUT, 0), Src(REG_CONST, 0)}),
                      op(OP_MOV, {Dst(REG_TEMP, 0), Src(REG_CONST, 11)}),
                      op(38, {Src(7, 0)}),  // rep i0
                      op(2, {Dst(REG_TEMP, 0), Src(REG_TEMP, 0), Src(REG_CONST, 10)}),
                      op(39, {}),  // endrep
                      op(5, {Dst(REG_ATTROUT, 0), Src(REG_TEMP, 0), Src(REG_CONST, 4)})})
        vs.insert(vs.end(), part.begin(), part.end());
    vs.push_back(OP_END);
    std::vector<uint32_t> ps{0xFFFF0200};
    for (auto part : {op(OP_DCL, {0x80000000, Dst(REG_INPUT, 0)}),
                      op(OP_MOV, {Dst(REG_COLOROUT, 0), Src(REG_INPUT, 0)})})
        ps.insert(ps.end(), part.begin(), part.end());
    ps.push_back(OP_END);
    Chunk chunk;
    chunk.shaders = {Shader{ps, {}},
                     Shader{vs, {{"grWorldViewProj", 0, 4}, {"grModelColor", 4}}}};
    chunk.techniques = {Technique{}};
    chunk.techniques[0].psVersion = 0x0200;
    chunk.techniques[0].vsVersion = 0x0200;
    g_core.binaries[7] = FakeBinary{chunk.Build(), 0, {}};
    std::vector<Vertex> quad = {
        {-0.5f, 0.5f, 0.5f, {0, 0, -1}, 0, 0, 0}, {0.5f, 0.5f, 0.5f, {0, 0, -1}, 0, 0, 0},
        {-0.5f, -0.5f, 0.5f, {0, 0, -1}, 0, 0, 0}, {0.5f, -0.5f, 0.5f, {0, 0, -1}, 0, 0, 0}};
    ScriptGeoset(62, GR_FVF_POSITION, quad, {0, 1, 2, 2, 1, 3});

    Batch batch;
    batch.Material(7, 0).TextureSet(10).Draw(62, 0, 0, 0, 0xFFFFFFFF);
    Buffer b;
    b.Clear(kClear).Append(batch.Bytes()).ReadFrame(Keep);
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(D3dTraceCount("CreatePixelShader"), 1u);
    EXPECT_EQ(D3dTestSkippedDraws(context->device), 0u);
    ASSERT_EQ(g_frame.width, 64u);
    EXPECT_EQ(g_frame.At(32, 24) & 0xFFFFFF, 0xBF0000u);  // 0.75 of 255, rounded
    EXPECT_EQ(g_frame.At(2, 2) & 0xFFFFFF, kClear & 0xFFFFFF);
}

class Dx9FrameXvfb : public Dx9Res {
protected:
    void SetUp() override {
        Dx9Res::SetUp();
        std::string error;
        ASSERT_TRUE(m_display.Open(&error, 640, 480)) << error;
    }
    void TearDown() override {
        Dx9TestReset();
        m_display.Close();
        Dx9Res::TearDown();
    }
    wintest::XvfbDisplay m_display;
};

TEST_F(Dx9FrameXvfb, TheLitTexturedFrameShowsInTheWindow) {
    constexpr uint32_t kW = 320, kH = 240;
    Dx9Context* context = Live("sm2", kW, kH);
    ASSERT_TRUE(WinX11Sync());
    ScriptScene();
    ASSERT_EQ(FrameBuffer(false).Run(), 0u);
    XSync(m_display.Peer(), False);
    ASSERT_TRUE(WinX11Sync());
    std::vector<uint32_t> shown = wintest::XGrab(
        m_display.Peer(), WinX11WindowOf(context->devWindow), 0, 0, int(kW), int(kH));
    ASSERT_EQ(shown.size(), size_t(kW) * kH);
    Frame f{kW, kH, shown};
    ExpectFrame(f, kW, kH);
    EXPECT_TRUE(wintest::SaveWindowShot(m_display.Peer(), context->devWindow, kW, kH, 0,
                                        "dx9-frame.png"));
}

TEST_F(Dx9FrameXvfb, ThePerformanceDisplayDrawsOverTheFrame) {
    constexpr uint32_t kW = 480, kH = 320;
    Dx9Context* context = Live("sm2", kW, kH);
    ASSERT_TRUE(WinX11Sync());
    ScriptScene();
    FakeGraph g;
    g.title = u"Frame time";
    g.seriesNames = {u"draw", u"present"};
    g.colors = {0xffff4040, 0xff40ff40};
    g.toggleNames = {u"shadows", u"water", u"fog"};
    g.toggleBits = 0x2;
    g_core.graphs[2] = g;
    DdiCmdDebugMode show{};
    show.on = 1;
    ASSERT_EQ(Buffer().Add(DDI_CMD_DEBUG_MODE, show).Run(), 0u);
    // Values go in from the first layout on: present once, then feed.
    float values[2] = {0, 0};
    DdiCmdPerfGraph feed{};
    feed.graphId = 2;
    feed.values = reinterpret_cast<const uint32_t*>(values);
    ASSERT_EQ(Buffer().Add(DDI_CMD_PERF_GRAPH, feed).Run(), 0u);
    ASSERT_EQ(FrameBuffer(false).Run(), 0u);
    for (int i = 0; i < 100; ++i) {
        values[0] = 50 + 40 * std::sin(float(i) / 8);
        values[1] = float(i % 50);
        ASSERT_EQ(Buffer().Add(DDI_CMD_PERF_GRAPH, feed).Run(), 0u);
    }
    ASSERT_EQ(FrameBuffer(false).Run(), 0u);
    XSync(m_display.Peer(), False);
    ASSERT_TRUE(WinX11Sync());
    std::vector<uint32_t> shown = wintest::XGrab(
        m_display.Peer(), WinX11WindowOf(context->devWindow), 0, 0, int(kW), int(kH));
    ASSERT_EQ(shown.size(), size_t(kW) * kH);
    // The plot's outline: left 4, top (320 - 192) / 2 = 64, in white; the
    // lit quad still underneath elsewhere.
    EXPECT_EQ(shown[size_t(64) * kW + 100], 0xFFFFFFu);
    EXPECT_EQ(shown[size_t(150) * kW + 4], 0xFFFFFFu);
    EXPECT_TRUE(wintest::SaveWindowShot(m_display.Peer(), context->devWindow, kW, kH, 0,
                                        "dx9-perfhud.png"));
}

}  // namespace
}  // namespace dx9test
