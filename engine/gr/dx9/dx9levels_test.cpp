// The device's texels through the installed level converter: every format
// the back end creates (no adapter textures R8G8B8), drawn 1:1, equals the image library's decoding with
// Direct3D 9's reading of the missing channels; V8U8 and R32F are read by
// the device itself.
#include "engine/gr/dx9/dx9levels.h"

#include <random>

#include "engine/gr/img/img.h"
#include "platform/d3d9/render.h"
#include "platform/d3d9/rendertest.h"

namespace {

using namespace d3dtest;

class GrDx9Levels : public D3dRenderFixture {
protected:
    void SetUp() override {
        D3dRenderFixture::SetUp();
        Dx9LevelConverterInstall();  // as the engine's start-up list does
        Open(64, 48);
        ASSERT_EQ(m_device->CreateRenderTarget(64, 48, D3DFMT_A8R8G8B8, 0, 0, 1, &m_rt, nullptr),
                  D3D_OK);
        m_device->SetRenderTarget(0, m_rt);
        Tss(0, D3DTSS_COLOROP, 2);  // SELECTARG1: the texel itself
        Tss(0, D3DTSS_ALPHAOP, 2);
    }
    void TearDown() override {
        if (m_rt)
            m_rt->Release();
        D3dRenderFixture::TearDown();
    }
    // An 8 x 8 texture of the bytes, drawn 1:1: its texels as 0xAARRGGBB.
    std::vector<uint32_t> Draw(D3DFORMAT f, const std::vector<uint8_t>& bytes, size_t rowBytes) {
        IDirect3DTexture9* t = MakeTexture(8, 8, 1, f);
        FillBytes(t, 0, bytes, rowBytes);
        m_device->SetTexture(0, t);
        Clear(0);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 7.5f, 7.5f, 0, 0, 1, 1));
        m_device->SetTexture(0, nullptr);
        t->Release();
        std::vector<uint32_t> all = SurfacePixels((m_rt->AddRef(), m_rt)), out;
        for (int y = 0; y < 8; ++y)
            out.insert(out.end(), all.begin() + y * 64, all.begin() + y * 64 + 8);
        return out;
    }
    IDirect3DSurface9* m_rt = nullptr;
};

TEST_F(GrDx9Levels, EveryFormatReadsAsTheLibraryDecodesIt) {
    struct Row {
        D3DFORMAT d3d;
        unsigned gr;
        size_t rowBytes;  // of the 8 x 8 level (of blocks for DXT)
        size_t rows;
    };
    const Row rows[] = {
        {D3DFMT_A8R8G8B8, GR_FORMAT_ARGB8888, 32, 8}, {D3DFMT_X8R8G8B8, GR_FORMAT_XRGB8888, 32, 8},
        {D3DFMT_A4R4G4B4, GR_FORMAT_ARGB4444, 16, 8}, {D3DFMT_A1R5G5B5, GR_FORMAT_ARGB1555, 16, 8},
        {D3DFMT_R5G6B5, GR_FORMAT_RGB565, 16, 8},
        {D3DFMT_X1R5G5B5, GR_FORMAT_RGB555, 16, 8},   {D3DFMT_A8L8, GR_FORMAT_AL88, 16, 8},
        {D3DFMT_A4L4, GR_FORMAT_AL44, 8, 8},          {D3DFMT_L8, GR_FORMAT_L8, 8, 8},
        {D3DFMT_A8, GR_FORMAT_A8, 8, 8},              {D3DFMT_DXT1, GR_FORMAT_DXT1, 16, 2},
        {D3DFMT_DXT2, GR_FORMAT_DXT2, 32, 2},         {D3DFMT_DXT3, GR_FORMAT_DXT3, 32, 2},
        {D3DFMT_DXT4, GR_FORMAT_DXT4, 32, 2},         {D3DFMT_DXT5, GR_FORMAT_DXT5, 32, 2},
    };
    std::mt19937 rng(12);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.d3d);
        EXPECT_EQ(Dx9LevelGrFormat(r.d3d), r.gr);
        std::vector<uint8_t> bytes(r.rowBytes * r.rows);
        for (uint8_t& b : bytes)
            b = uint8_t(rng());
        std::vector<uint32_t> want(64);
        uint8_t* dest[1] = {reinterpret_cast<uint8_t*>(want.data())};
        const uint8_t* source[1] = {bytes.data()};
        const uint32_t destPitch[1] = {32}, sourcePitch[1] = {uint32_t(r.rowBytes)};
        ImgBlt(dest, nullptr, GR_FORMAT_ARGB8888, destPitch, source, nullptr, r.gr, sourcePitch,
               Coord2u{8, 8}, 1, 0, nullptr);
        if (r.d3d == D3DFMT_A8) {
            for (uint32_t& w : want)
                w &= 0xFF000000u;
        }
        std::vector<uint32_t> got = Draw(r.d3d, bytes, r.rowBytes);
        for (size_t i = 0; i < 64; ++i)
            ASSERT_EQ(got[i], want[i]) << "texel " << i << std::hex << " " << got[i] << " " << want[i];
    }
}

// Direct3D 9's reading of the channels a format lacks, texel by texel.
TEST_F(GrDx9Levels, MissingChannelsSignedAndFloatTexels) {
    struct Row {
        D3DFORMAT f;
        std::vector<uint8_t> texel;
        uint32_t want;
    };
    float half = 0.5f;
    std::vector<uint8_t> r32f(4);
    std::memcpy(r32f.data(), &half, 4);
    const Row rows[] = {
        {D3DFMT_L8, {0x40}, 0xFF404040},
        {D3DFMT_A8, {0x40}, 0x40000000},
        {D3DFMT_A8L8, {0x40, 0x90}, 0x90404040},
        {D3DFMT_A4L4, {0x9C}, 0x99CCCCCC},
        {D3DFMT_X8R8G8B8, {0x10, 0x20, 0x30, 0x00}, 0xFF302010},
        {D3DFMT_R5G6B5, {0x00, 0xF8}, 0xFFFF0000},
        // V8U8 (127, -128) is (1, -1), blue and alpha 1; R32F 0.5 is (0.5, 1, 1, 1).
        {D3DFMT_V8U8, {0x7F, 0x80}, 0xFFFF00FF},
        {D3DFMT_R32F, r32f, 0xFF80FFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.f);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 64; ++i)
            bytes.insert(bytes.end(), r.texel.begin(), r.texel.end());
        std::vector<uint32_t> got = Draw(r.f, bytes, r.texel.size() * 8);
        EXPECT_EQ(got[0], r.want) << std::hex << got[0];
        EXPECT_EQ(got[63], r.want) << std::hex << got[63];
    }
}

}  // namespace
