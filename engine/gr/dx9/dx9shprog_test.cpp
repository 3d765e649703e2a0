// The core's program materials drawn through the back end: the cache
// records made of the programs, the programs on the software device and on
// the OpenGL device, and the programs a device refuses.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/gr/dx9/dx9shader.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtransform.h"
#include "platform/d3d9/d3d9test.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

// vs_1_1: dcl_position v0; dcl_texcoord0 v1; m4x4 oPos, v0, c0 (the rows
// grWorldViewProjT0-T3); mov oT0, v1; mov oD0, c4 (grZhot).
const uint32_t kVertexProgram[] = {
    0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x80000005,
    0x900F0001, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000, 0x00000001,
    0xE00F0000, 0x90E40001, 0x00000001, 0xD00F0000, 0xA0E40004, 0x0000FFFF,
};
const char* const kVertexConstants[] = {"grWorldViewProjT0", "grWorldViewProjT1",
                                        "grWorldViewProjT2", "grWorldViewProjT3", "grZhot"};
// ps_1_1: tex t0; mad r0, t0, c0, v0 (texel x tint + the vertex colour).
const uint32_t kPixelProgram[] = {
    0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000004, 0x800F0000,
    0xB0E40000, 0xA0E40000, 0x90E40000, 0x0000FFFF,
};
const char* const kPixelConstants[] = {"progTestTint"};

// What the record says of its constants: {name, register | count << 16}.
std::vector<std::pair<std::string, uint32_t>> RecordConstants(const std::vector<uint8_t>& record) {
    auto word = [&](size_t at) { return ByteLoadLe32(record.data() + at); };
    auto follow = [&](size_t at) { return at + int32_t(word(at)); };
    std::vector<std::pair<std::string, uint32_t>> out;
    for (uint32_t k = 0; k < word(16); ++k) {
        const char* name = reinterpret_cast<const char*>(record.data() + follow(follow(24) + 4 * k));
        out.emplace_back(name, word(follow(20) + 4 * k));
    }
    return out;
}

// Rows of a built-in matrix from T0 on in consecutive registers become that
// matrix over as many registers; the programs' names of built-ins read the
// built-ins; everything else is a material constant of one register.
TEST(Dx9ShaderProgramRecord, RowsOfBuiltInMatricesBecomeTheMatrices) {
    using Constants = std::vector<std::pair<std::string, uint32_t>>;
    struct Case {
        const char* what;
        std::vector<const char*> names;
        Constants want;
    };
    const Case cases[] = {
        {"four rows and a constant",
         {"grWorldViewProjT0", "grWorldViewProjT1", "grWorldViewProjT2", "grWorldViewProjT3", "grZhot"},
         {{"grWorldViewProj", 0 | 4 << 16}, {"grZhot", 4 | 1 << 16}}},
        {"three world rows after a constant",
         {"waterFresnel", "grWorldT0", "grWorldT1", "grWorldT2", "grCamera"},
         {{"waterFresnel", 0 | 1 << 16}, {"grWorld", 1 | 3 << 16}, {"grCameraPosition", 4 | 1 << 16}}},
        {"texture transform rows, colours",
         {"grTexTrans1T0", "grTexTrans1T1", "grConstColor", "grFogColor"},
         {{"grTexTrans1", 0 | 2 << 16}, {"grModelColor", 2 | 1 << 16}, {"grHazeColor", 3 | 1 << 16}}},
        {"a run broken by a gap",
         {"grViewProjT0", "grViewProjT2", "grViewProjT1"},
         {{"grViewProj", 0 | 1 << 16}, {"grViewProjT2", 1 | 1 << 16}, {"grViewProjT1", 2 | 1 << 16}}},
        {"rows of something not built in", {"skyT0", "skyT1"}, {{"skyT0", 0 | 1 << 16}, {"skyT1", 1 | 1 << 16}}},
        {"no names", {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> record =
            Dx9ShaderProgramRecord(kPixelProgram, sizeof kPixelProgram, uint32_t(c.names.size()), c.names.data());
        ASSERT_FALSE(record.empty()) << c.what;
        EXPECT_EQ(RecordConstants(record), c.want) << c.what;
        EXPECT_EQ(ByteLoadLe32(record.data() + 8), std::size(kPixelProgram)) << c.what;
        EXPECT_EQ(std::memcmp(record.data() + 12 + ByteLoadLe32(record.data() + 12), kPixelProgram,
                              sizeof kPixelProgram),
                  0)
            << c.what;
    }
    // Bytes that are not whole tokens make no record.
    EXPECT_TRUE(Dx9ShaderProgramRecord(kPixelProgram, sizeof kPixelProgram - 2, 0, nullptr).empty());
    EXPECT_TRUE(Dx9ShaderProgramRecord(kPixelProgram, 4, 0, nullptr).empty());
}

// A frame-filling quad of one program material through the core, the back
// end and a device of the given profile; textures of one colour.
class Dx9ProgramDraw : public GrDx9Fixture {
protected:
    static constexpr unsigned SIDE = 16;
    static constexpr uint32_t kTexel = 0xC0806040;  // a 0.75, r 0.5, g 0.375, b 0.25
    void Open(const char* profile) {
        UseProfiles({Profile(profile)});
        OpenCoreDevice(SIDE, SIDE);
        if (HasFatalFailure())
            return;
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{0, 0, -10}, CVector3{0, 0, 0}, CVector3{0, 1, 0});
        const float square[4] = {-1, -1, 1, 1};
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 100);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
    }
    void TearDown() override {
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    static HGrTexture Solid(uint32_t color) {
        uint8_t** bits = GrImageAlloc(GR_FORMAT_ARGB8888, {4, 4}, 1, nullptr);
        auto* texels = reinterpret_cast<uint32_t*>(bits[0]);
        std::fill(texels, texels + 16, color);
        return GrTextureCreate(bits, GR_FORMAT_ARGB8888, {4, 4}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP);
    }
    static HGrMaterial Program(const void* pixel, unsigned pixelBytes, const void* vertex, unsigned vertexBytes,
                               HGrTexture texture) {
        HGrMaterialProgram ps = GrMaterialProgramCreate(0, pixelBytes, pixel, 1, kPixelConstants);
        HGrMaterialProgram vs =
            vertex ? GrMaterialProgramCreate(1, vertexBytes, vertex, 5, kVertexConstants) : nullptr;
        const unsigned count = 1, blend = 0;
        HGrMaterial material = GrMaterialCreateWithProgram(1, &ps, vertex ? &vs : nullptr, &count, &texture,
                                                           nullptr, nullptr, nullptr, &blend, 0x1000400, 1);
        HandleClose(ps);
        HandleCloseSafe(vs);
        return material;
    }
    // The quad's middle pixel, the tint a constant of the submodel.
    uint32_t Draw(HGrMaterial material, const float tint[4]) {
        const float vertices[4][5] = {{-1, 1, 0, 0.5f, 0.5f}, {1, 1, 0, 0.5f, 0.5f}, {-1, -1, 0, 0.5f, 0.5f},
                                      {1, -1, 0, 0.5f, 0.5f}};
        const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
        HGrGeoset geoset = GrGeosetCreate(4, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices, 6, indices, 0);
        HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
        HandleClose(geoset);
        GrModelSetTransform(model, 0);
        GrModelSetSubmodelConstant(model, 0, GrMaterialConstantId("progTestTint"), tint);
        GrModelCaptureTransforms(model);
        std::vector<uint32_t> pixels(SIDE * SIDE);
        for (int frame = 0; frame < 2; ++frame) {
            GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
            GrDeviceDrawModels(m_device, 1, &model, 0);
            EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {SIDE, SIDE}, pixels.data()), 1);
            GrDeviceEndFrame(m_device);
        }
        HandleClose(model);
        return pixels[(SIDE / 2) * SIDE + SIDE / 2];
    }
    // Both programs: the texel times the tint, plus grZhot (0, 0, 1, 0) from
    // the vertex program, which places the quad by the transform's rows.
    std::vector<uint32_t> DrawBoth() {
        HGrTexture texture = Solid(kTexel);
        HGrMaterial material =
            Program(kPixelProgram, sizeof kPixelProgram, kVertexProgram, sizeof kVertexProgram, texture);
        EXPECT_EQ(GrDeviceValidateMaterial(m_device, material), 1);
        const float tints[2][4] = {{1, 0.5f, 2, 1}, {0.5f, 1, 0, 1}};
        std::vector<uint32_t> out;
        for (const float* tint : tints)
            out.push_back(Draw(material, tint));
        // The pixel program alone, with the generated vertex shader (no
        // vertex colour: v0 is white).
        HGrMaterial pixelOnly = Program(kPixelProgram, sizeof kPixelProgram, nullptr, 0, texture);
        EXPECT_EQ(GrDeviceValidateMaterial(m_device, pixelOnly), 1);
        out.push_back(Draw(pixelOnly, tints[1]));
        HandleClose(pixelOnly);
        HandleClose(material);
        HandleClose(texture);
        return out;
    }
};

// The colour of channels (r, g, b, a) in 0..1 as ARGB, each rounded.
uint32_t Argb(float r, float g, float b, float a) {
    auto byte = [](float v) { return uint32_t(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255)); };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// The frame holds no alpha: colours compare in red, green and blue.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

TEST_F(Dx9ProgramDraw, TheProgramsDrawWithTheirConstantsOnTheSoftwareDevice) {
    Open("soft");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint32_t> got = DrawBoth();
    const float r = 0.5f, g = 0.375f, b = 0.25f, a = 0.75f;
    const uint32_t want[3] = {
        Argb(r * 1, g * 0.5f, b * 2 + 1, a),  // blue saturates with grZhot's z
        Argb(r * 0.5f, g, 0 + 1, a),
        Argb(r * 0.5f + 1, g + 1, 1, a + 1),  // white vertex colour added
    };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(Near(got[i], want[i], 1)) << i << ": " << std::hex << got[i] << " want " << want[i];
}

// The same programs on the OpenGL device draw what the software device
// draws, within 2 a channel.
TEST_F(Dx9ProgramDraw, TheProgramsDrawTheSameOnTheOpenGlDevice) {
    std::string why;
    if (!win::D3dGlProfile(&why))
        GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
    Open("soft");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint32_t> soft = DrawBoth();
    CloseCoreDevice();
    Open("gl");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint32_t> gl = DrawBoth();
    ASSERT_EQ(gl.size(), soft.size());
    for (size_t i = 0; i < soft.size(); ++i)
        EXPECT_TRUE(Near(gl[i], soft[i], 2)) << i << ": " << std::hex << gl[i] << " soft " << soft[i];
}

// A program the device refuses (a shader model it lacks), and programs of
// the wrong kind in a place, leave the material invalid: the device says so
// before anything is drawn, and a draw of it shows nothing.
TEST_F(Dx9ProgramDraw, ProgramsTheDeviceCannotRunLeaveTheMaterialInvalid) {
    Open("soft");
    ASSERT_FALSE(HasFatalFailure());
    HGrTexture texture = Solid(kTexel);
    std::vector<uint32_t> model3(std::begin(kPixelProgram), std::end(kPixelProgram));
    model3[0] = 0xFFFF0300;
    struct Case {
        const char* what;
        const void* pixel;
        unsigned pixelBytes;
        const void* vertex;
        unsigned vertexBytes;
    };
    const Case cases[] = {
        {"pixel shader model 3", model3.data(), unsigned(4 * model3.size()), nullptr, 0},
        {"a vertex program as the pixel program", kVertexProgram, sizeof kVertexProgram, nullptr, 0},
        {"a pixel program as the vertex program", kPixelProgram, sizeof kPixelProgram, kPixelProgram,
         sizeof kPixelProgram},
    };
    const float tint[4] = {1, 1, 1, 1};
    for (const Case& c : cases) {
        HGrMaterial material = Program(c.pixel, c.pixelBytes, c.vertex, c.vertexBytes, texture);
        EXPECT_EQ(GrDeviceValidateMaterial(m_device, material), 0) << c.what;
        EXPECT_EQ(Draw(material, tint), 0xFF000000u) << c.what;
        HandleClose(material);
    }
    HandleClose(texture);
}

}  // namespace
}  // namespace dx9test
