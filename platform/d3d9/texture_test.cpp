// Texture sampling and the texture stages: texels to pixels 1:1, address
// modes, levels of detail, cube faces, coordinate sets, the operations and
// the bump stage, and the decoded copies following the texture's bytes.
#include <cmath>
#include <functional>
#include <string>

#include "platform/d3d9/render.h"
#include "platform/d3d9/rendertest.h"

// Its own namespace: the shader tests of this folder use the same short names.
namespace texturetest {

namespace {

using namespace d3dtest;

constexpr DWORD SAMP_BORDERCOLOR = 4, SAMP_MAXMIPLEVEL = 9;
constexpr DWORD TOP_SELECTARG1 = 2, TOP_SELECTARG2 = 3, TOP_MODULATE = 4, TOP_MODULATE2X = 5,
                TOP_ADD = 7, TOP_ADDSMOOTH = 11, TOP_BLENDTEXTUREALPHA = 13,
                TOP_BLENDTEXTUREALPHAPM = 15, TOP_BLENDCURRENTALPHA = 16,
                TOP_MODULATEALPHA_ADDCOLOR = 18, TOP_BUMPENVMAP = 22, TOP_DOTPRODUCT3 = 24;
constexpr DWORD TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3,
                TA_COMPLEMENT = 0x10;

class D3dTexture : public D3dRenderFixture {
protected:
    void SetUp() override {
        D3dRenderFixture::SetUp();
        Open(64, 48);
    }
    void TearDown() override {
        for (IDirect3DBaseTexture9* t : m_made)
            t->Release();
        D3dRenderFixture::TearDown();
    }
    IDirect3DTexture9* Tex(UINT w, UINT h, UINT levels, D3DFORMAT f = D3DFMT_A8R8G8B8,
                           DWORD pool = D3DPOOL_MANAGED) {
        IDirect3DTexture9* t = MakeTexture(w, h, levels, f, pool);
        if (t)
            m_made.push_back(t);
        return t;
    }
    // A texture whose level l texel (x, y) is Texel(l, x, y).
    IDirect3DTexture9* Pattern(UINT w, UINT h, UINT levels) {
        IDirect3DTexture9* t = Tex(w, h, levels);
        for (UINT l = 0; l < levels; ++l) {
            UINT lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
            std::vector<uint32_t> px(size_t(lw) * lh);
            for (UINT y = 0; y < lh; ++y)
                for (UINT x = 0; x < lw; ++x)
                    px[y * lw + x] = Texel(l, x, y);
            Fill(t, l, px, lw);
        }
        return t;
    }
    static uint32_t Texel(UINT l, UINT x, UINT y) {
        return 0xFF000000u | (40 + 50 * l) << 16 | (20 + 30 * x) << 8 | (20 + 30 * y);
    }
    uint32_t At(int x, int y) { return Pixels()[size_t(y) * 64 + size_t(x)]; }
    std::vector<IDirect3DBaseTexture9*> m_made;
};

int Channel(uint32_t c, int k) {  // 0 r, 1 g, 2 b, 3 a
    return int(c >> (k == 3 ? 24 : 16 - 8 * k) & 0xFF);
}

TEST_F(D3dTexture, TexelsLandOneToOneUnderPointAndLinear) {
    m_device->SetTexture(0, Pattern(4, 4, 1));
    for (DWORD f : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        SCOPED_TRACE(f);
        Samp(0, D3DSAMP_MAGFILTER, f);
        Samp(0, D3DSAMP_MINFILTER, f);
        Clear(0);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0, 1, 1));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(At(x, y), Texel(0, x, y)) << x << "," << y;
        EXPECT_EQ(At(4, 0), 0xFF000000u);
    }
}

TEST_F(D3dTexture, SetLodAndMaxMipLevelChooseTheLargestLevel) {
    IDirect3DTexture9* t = Pattern(4, 4, 3);
    m_device->SetTexture(0, t);
    Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    t->SetLOD(1);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0, 1, 1));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(At(x, y), Texel(1, x / 2, y / 2)) << x << "," << y;
    t->SetLOD(0);
    Samp(0, SAMP_MAXMIPLEVEL, 2);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0, 1, 1));
    EXPECT_EQ(At(3, 3), Texel(2, 0, 0));
    // Beyond the last level: the last.
    Samp(0, SAMP_MAXMIPLEVEL, 9);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0, 1, 1));
    EXPECT_EQ(At(0, 0), Texel(2, 0, 0));
}

// Pixel x of a 12-pixel row reads u = -1 + (x + 0.5) / 4: texel index x - 4
// of a 4-texel row, then addressed.
TEST_F(D3dTexture, AddressModesPlaceEveryTexel) {
    m_device->SetTexture(0, Pattern(4, 1, 1));
    const DWORD border = 0xFF123456;
    Samp(0, SAMP_BORDERCOLOR, border);
    Samp(0, D3DSAMP_ADDRESSV, 3);
    struct Mode {
        DWORD mode;
        int want[12];  // texel, -1 the border
    };
    const Mode modes[] = {
        {1, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},        // WRAP
        {2, {3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0}},        // MIRROR
        {3, {0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3}},        // CLAMP
        {4, {-1, -1, -1, -1, 0, 1, 2, 3, -1, -1, -1, -1}},  // BORDER
        {5, {3, 2, 1, 0, 0, 1, 2, 3, 3, 3, 3, 3}},        // MIRRORONCE
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.mode);
        Samp(0, D3DSAMP_ADDRESSU, m.mode);
        Clear(0);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 11.5f, 0.5f, -1, 0, 2, 1));
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(At(x, 0), m.want[x] < 0 ? border : Texel(0, UINT(m.want[x]), 0)) << x;
    }
}

// Level l of a 16 x 16 texture is all Texel(l, 0, 0); a quad 16 / 2^k
// pixels wide shows the whole texture at a level of detail of k.
TEST_F(D3dTexture, MipLevelsByLevelOfDetailFilterAndBias) {
    m_device->SetTexture(0, Tex(16, 16, 5));
    IDirect3DBaseTexture9* base = m_made.back();
    auto* t = static_cast<IDirect3DTexture9*>(base);
    for (UINT l = 0; l < 5; ++l) {
        UINT n = 16 >> l;
        Fill(t, l, std::vector<uint32_t>(size_t(n) * n, Texel(l, 0, 0)), n);
    }
    Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    auto draw = [&](float size) {
        Clear(0);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, size - 0.5f, size - 0.5f, 0, 0, 1, 1));
        return At(0, 0);
    };
    struct Row {
        DWORD mip;
        float size, bias;
        double level;  // the expected mix: 1.5 is half of levels 1 and 2
    };
    const Row rows[] = {
        {D3DTEXF_POINT, 8, 0, 1},    {D3DTEXF_POINT, 4, 0, 2},   {D3DTEXF_POINT, 2, 0, 3},
        {D3DTEXF_POINT, 1, 0, 4},    {D3DTEXF_POINT, 1, 1, 4},  // past the last level
        {D3DTEXF_POINT, 12, 0, 0},   // lod 0.415 rounds to 0
        {D3DTEXF_POINT, 16, 1, 1},   {D3DTEXF_POINT, 8, -1, 0},  // bias
        {D3DTEXF_NONE, 4, 0, 0},     // one level only
        {D3DTEXF_LINEAR, 16 / std::sqrt(2.0f), 0, 0.5}, {D3DTEXF_LINEAR, 4 / std::sqrt(2.0f), 0, 2.5},
        {D3DTEXF_LINEAR, 8, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.mip << " size " << r.size << " bias " << r.bias);
        Samp(0, D3DSAMP_MIPFILTER, r.mip);
        Samp(0, D3DSAMP_MIPMAPLODBIAS, DWORD(D3dFloatArg(r.bias)));
        uint32_t got = draw(r.size);
        int l0 = int(std::floor(r.level));
        double f = r.level - l0;
        double want = (1 - f) * (40 + 50 * l0) + f * (40 + 50 * std::min(l0 + 1, 4));
        EXPECT_NEAR(Channel(got, 0), want, 1.0);
    }
}

// Each face's 2 x 2 texels are (face, x, y); a small quad of one direction
// reads one texel, by the documented face layout.
TEST_F(D3dTexture, CubeFacesByMajorAxisAndTheirLayout) {
    IDirect3DCubeTexture9* c = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &c, nullptr),
              D3D_OK);
    m_made.push_back(c);
    for (DWORD f = 0; f < 6; ++f) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(c->LockRect(f, 0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                uint32_t v = 0xFF000000u | (30 * f + 10) << 16 | (100 + 100 * x) << 8 | (50 + 100 * y);
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
            }
        c->UnlockRect(f, 0);
    }
    m_device->SetTexture(0, c);
    struct V {
        float x, y, z, rhw;
        float s, t, r;
    };
    struct Case {
        float s, t, r;
        int face, x, y;
    };
    const Case cases[] = {
        {1, -0.5f, 0.5f, 0, 0, 1},  {-1, 0.5f, 0.5f, 1, 1, 0},   {0.5f, 1, -0.5f, 2, 1, 0},
        {0.5f, -1, -0.5f, 3, 1, 1}, {-0.5f, -0.5f, 1, 4, 0, 1},  {-0.5f, 0.5f, -1, 5, 1, 0},
    };
    m_device->SetFVF(D3DFVF_XYZRHW | 0x100 | 0x10000 /* TEXCOORDSIZE3(0) */);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.face);
        const V v[3] = {{-0.5f, -0.5f, 0, 1, k.s, k.t, k.r}, {3.5f, -0.5f, 0, 1, k.s, k.t, k.r},
                        {-0.5f, 3.5f, 0, 1, k.s, k.t, k.r}};
        Clear(0);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
        uint32_t want = 0xFF000000u | (30 * k.face + 10) << 16 | (100 + 100 * k.x) << 8 |
                        (50 + 100 * k.y);
        EXPECT_EQ(At(0, 0), want);
    }
}

// The level of detail of a cube comes from the face coordinates: 0.8 of
// an 8-texel face (directions from -0.8 to 0.8 on a unit major axis)
// across 4 pixels is 1.6 texels a pixel, level 1 of 3.
TEST_F(D3dTexture, CubeLevelOfDetailFromTheFaceCoordinates) {
    IDirect3DCubeTexture9* c = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(8, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &c, nullptr),
              D3D_OK);
    m_made.push_back(c);
    for (DWORD f = 0; f < 6; ++f) {
        for (UINT l = 0; l < 3; ++l) {
            D3DLOCKED_RECT lr{};
            ASSERT_EQ(c->LockRect(f, l, &lr, nullptr, 0), D3D_OK);
            for (UINT y = 0; y < (8u >> l); ++y)
                for (UINT x = 0; x < (8u >> l); ++x) {
                    uint32_t v = Texel(l, 0, 0);
                    std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
                }
            c->UnlockRect(f, l);
        }
    }
    m_device->SetTexture(0, c);
    Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    struct V {
        float x, y, z, rhw;
        float s, t, r;
    };
    m_device->SetFVF(D3DFVF_XYZRHW | 0x100 | 0x10000 /* TEXCOORDSIZE3(0) */);
    // The -Z face: s runs with -x, t with -y.
    const V q[6] = {{-0.5f, -0.5f, 0, 1, 0.8f, 0.8f, -1}, {3.5f, -0.5f, 0, 1, -0.8f, 0.8f, -1},
                    {3.5f, 3.5f, 0, 1, -0.8f, -0.8f, -1}, {-0.5f, -0.5f, 0, 1, 0.8f, 0.8f, -1},
                    {3.5f, 3.5f, 0, 1, -0.8f, -0.8f, -1}, {-0.5f, 3.5f, 0, 1, 0.8f, -0.8f, -1}};
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, q, sizeof(V)), D3D_OK);
    EXPECT_EQ(At(1, 1), Texel(1, 0, 0));
    EXPECT_EQ(At(2, 2), Texel(1, 0, 0));
}

TEST_F(D3dTexture, CoordinateSetsAndProjection) {
    m_device->SetTexture(0, Pattern(4, 4, 1));
    struct V {
        float x, y, z, rhw;
        float a[4];  // set 0: four coordinates
        float b[2];  // set 1
    };
    // Set 0 holds (2u, 2v, 4, 2); set 1 holds (u, v).
    auto quad = [](float s) {
        auto v = [&](float x, float y, float u, float w) {
            return V{x, y, 0, 1, {u * s, w * s, 4, s}, {u, w}};
        };
        return std::vector<V>{v(-0.5f, -0.5f, 0, 0), v(3.5f, -0.5f, 1, 0), v(3.5f, 3.5f, 1, 1),
                              v(-0.5f, -0.5f, 0, 0), v(3.5f, 3.5f, 1, 1), v(-0.5f, 3.5f, 0, 1)};
    };
    std::vector<V> q = quad(2);
    m_device->SetFVF(D3DFVF_XYZRHW | 0x200 /* TEX2 */ | 0x20000 /* TEXCOORDSIZE4(0) */);
    struct Case {
        DWORD index, flags;
    };
    for (Case c : {Case{1, 0}, Case{0, D3DTTFF_PROJECTED}, Case{0x30001, 0}}) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.flags);
        Tss(0, D3DTSS_TEXCOORDINDEX, c.index);  // generation bits are not read
        Tss(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        Clear(0);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, q.data(), sizeof(V)), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(At(x, y), Texel(0, x, y)) << x << "," << y;
    }
    // COUNT3 | PROJECTED divides by the third coordinate: (2u / 4, 2v / 4).
    Tss(0, D3DTSS_TEXCOORDINDEX, 0);
    Tss(0, D3DTSS_TEXTURETRANSFORMFLAGS, 3 | D3DTTFF_PROJECTED);
    Clear(0);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, q.data(), sizeof(V)), D3D_OK);
    EXPECT_EQ(At(3, 3), Texel(0, 1, 1));
}

// Under a vertex shader the coordinates are its oT outputs: stage 0 reads
// oT1 by its TEXCOORDINDEX, the generation bits aside.
TEST_F(D3dTexture, VertexShaderCoordinateOutputs) {
    m_device->SetTexture(0, Pattern(4, 4, 1));
    VsAsm a;
    a.Dcl(0, 0, 0).Dcl(5 /* TEXCOORD */, 0, 1);
    a.Op(1, {VsAsm::Dst(R_RASTOUT, 0), VsAsm::Src(R_INPUT, 0)});
    a.Op(1, {VsAsm::Dst(R_TEXCRD, 1), VsAsm::Src(R_INPUT, 1)});
    std::vector<DWORD> tokens = a.End();
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(tokens.data(), &vs), D3D_OK);
    const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, 0, 0},
                                     {0, 16, D3DDECLTYPE_FLOAT2, 0, 5, 0}, D3DDECL_END};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(els, &decl), D3D_OK);
    m_device->SetVertexShader(vs);
    m_device->SetVertexDeclaration(decl);
    struct V {
        float x, y, z, w, u, v;
    };
    // Pixel edges -0.5 and 3.5 of the 64 x 48 viewport in clip space.
    auto v = [](float sx, float sy, float u, float t) {
        return V{sx / 32 - 1, 1 - sy / 24, 0.5f, 1, u, t};
    };
    const V q[6] = {v(-0.5f, -0.5f, 0, 0), v(3.5f, -0.5f, 1, 0), v(3.5f, 3.5f, 1, 1),
                    v(-0.5f, -0.5f, 0, 0), v(3.5f, 3.5f, 1, 1), v(-0.5f, 3.5f, 0, 1)};
    Tss(0, D3DTSS_TEXCOORDINDEX, 0x30001);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, q, sizeof(V)), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(At(x, y), Texel(0, x, y)) << x << "," << y;
    m_device->SetVertexShader(nullptr);
    m_device->SetVertexDeclaration(nullptr);
    vs->Release();
    decl->Release();
}

// Constant inputs through one or two stages into an A8R8G8B8 target:
// texture T, diffuse D, factor F.
TEST_F(D3dTexture, OperationsOnConstantInputs) {
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(m_device->CreateRenderTarget(64, 48, D3DFMT_A8R8G8B8, 0, 0, 1, &rt, nullptr), D3D_OK);
    m_device->SetRenderTarget(0, rt);
    const uint32_t T = 0x99CC6633, D = 0x663399FF, F = 0xCC808040;
    IDirect3DTexture9* t = Tex(1, 1, 1);
    Fill(t, 0, {T}, 1);
    m_device->SetTexture(0, t);
    Rs(D3DRS_TEXTUREFACTOR, F);
    auto ch = [](uint32_t c, int k) { return Channel(c, k) / 255.0; };
    using Fn = std::function<double(int k)>;  // the expected channel k
    auto Tk = [&](int k) { return ch(T, k); };
    auto Dk = [&](int k) { return ch(D, k); };
    auto Fk = [&](int k) { return ch(F, k); };
    struct Row {
        const char* name;
        DWORD op, arg1, arg2;
        Fn want;
    };
    const Row rows[] = {
        {"select1", TOP_SELECTARG1, TA_TEXTURE, TA_DIFFUSE, Tk},
        {"select2", TOP_SELECTARG2, TA_TEXTURE, TA_DIFFUSE, Dk},
        {"current is diffuse", TOP_SELECTARG1, TA_CURRENT, TA_TEXTURE, Dk},
        {"factor", TOP_SELECTARG1, TA_TFACTOR, TA_TEXTURE, Fk},
        {"complement", TOP_SELECTARG1, TA_TEXTURE | TA_COMPLEMENT, TA_DIFFUSE,
         [&](int k) { return 1 - Tk(k); }},
        {"add", TOP_ADD, TA_TEXTURE, TA_DIFFUSE,
         [&](int k) { return std::min(1.0, Tk(k) + Dk(k)); }},
        {"modulate", TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, [&](int k) { return Tk(k) * Dk(k); }},
        {"modulate2x", TOP_MODULATE2X, TA_TEXTURE, TA_TFACTOR,
         [&](int k) { return std::min(1.0, 2 * Tk(k) * Fk(k)); }},
        {"modulatealpha addcolor", TOP_MODULATEALPHA_ADDCOLOR, TA_TEXTURE, TA_DIFFUSE,
         [&](int k) { return std::min(1.0, Tk(k) + Tk(3) * Dk(k)); }},
        {"addsmooth", TOP_ADDSMOOTH, TA_TEXTURE, TA_DIFFUSE,
         [&](int k) { return Tk(k) + Dk(k) - Tk(k) * Dk(k); }},
        {"blendtexturealpha", TOP_BLENDTEXTUREALPHA, TA_TFACTOR, TA_DIFFUSE,
         [&](int k) { return Fk(k) * Tk(3) + Dk(k) * (1 - Tk(3)); }},
        {"blendtexturealphapm", TOP_BLENDTEXTUREALPHAPM, TA_TFACTOR, TA_DIFFUSE,
         [&](int k) { return std::min(1.0, Fk(k) + Dk(k) * (1 - Tk(3))); }},
        {"blendcurrentalpha", TOP_BLENDCURRENTALPHA, TA_TEXTURE, TA_TFACTOR,
         [&](int k) { return Tk(k) * Dk(3) + Fk(k) * (1 - Dk(3)); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Tss(0, D3DTSS_COLOROP, r.op);
        Tss(0, D3DTSS_COLORARG1, r.arg1);
        Tss(0, D3DTSS_COLORARG2, r.arg2);
        Tss(0, D3DTSS_ALPHAOP, r.op);
        Tss(0, D3DTSS_ALPHAARG1, r.arg1);
        Tss(0, D3DTSS_ALPHAARG2, r.arg2);
        Clear(0);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1, D));
        uint32_t got = SurfacePixels((rt->AddRef(), rt))[0];
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(Channel(got, k), 255 * r.want(k), 1.0) << "channel " << k;
    }
    // Stage 1 reads stage 0's result as CURRENT; an operation the device
    // does not perform ends the chain before it.
    Tss(0, D3DTSS_COLOROP, TOP_SELECTARG1);
    Tss(0, D3DTSS_COLORARG1, TA_TEXTURE);
    Tss(0, D3DTSS_ALPHAOP, TOP_SELECTARG1);
    Tss(0, D3DTSS_ALPHAARG1, TA_TEXTURE);
    Tss(1, D3DTSS_COLOROP, TOP_MODULATE);
    Tss(1, D3DTSS_COLORARG1, TA_CURRENT);
    Tss(1, D3DTSS_COLORARG2, TA_TFACTOR);
    Tss(1, D3DTSS_ALPHAOP, TOP_SELECTARG2);
    Tss(1, D3DTSS_ALPHAARG2, TA_DIFFUSE);
    Clear(0);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1, D));
    uint32_t got = SurfacePixels((rt->AddRef(), rt))[0];
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(Channel(got, k), 255 * Tk(k) * Fk(k), 1.0) << k;
    EXPECT_EQ(Channel(got, 3), Channel(D, 3));
    Tss(1, D3DTSS_COLOROP, TOP_DOTPRODUCT3);
    Clear(0);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1, D));
    EXPECT_EQ(SurfacePixels((rt->AddRef(), rt))[0], T);
    rt->Release();
}

// Stage 0's V8U8 texel (127, -128) is (1, -1): through the matrix it moves
// stage 1's lookup one texel right (0.25 of a 4-texel row).
TEST_F(D3dTexture, BumpMapMovesTheNextStagesLookup) {
    IDirect3DTexture9* bump = Tex(1, 1, 1, D3DFMT_V8U8);
    FillBytes(bump, 0, {0x7F, 0x80}, 2);
    m_device->SetTexture(0, bump);
    m_device->SetTexture(1, Pattern(4, 4, 1));
    Tss(0, D3DTSS_COLOROP, TOP_BUMPENVMAP);
    Tss(0, D3DTSS_ALPHAOP, TOP_BUMPENVMAP);
    Tss(1, D3DTSS_COLOROP, TOP_SELECTARG1);
    Tss(1, D3DTSS_COLORARG1, TA_TEXTURE);
    Tss(1, D3DTSS_ALPHAOP, TOP_SELECTARG1);
    Tss(1, D3DTSS_ALPHAARG1, TA_TEXTURE);
    Tss(1, D3DTSS_TEXCOORDINDEX, 0);
    // u += M00 du + M10 dv, v += M01 du + M11 dv: (0.25 - 0, 0 + 0.25 * 1)
    const float m[4] = {0.25f, 0, 0, -0.25f};
    for (int k = 0; k < 4; ++k)
        Tss(0, D3DTSS_BUMPENVMAT00 + k, DWORD(D3dFloatArg(m[k])));
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0, 1, 1));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(At(x, y), Texel(0, (x + 1) % 4, (y + 1) % 4)) << x << "," << y;
}

TEST_F(D3dTexture, DecodedCopiesFollowLocksAndUpdates) {
    IDirect3DTexture9* t = Tex(2, 2, 1);
    Fill(t, 0, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}, 2);
    m_device->SetTexture(0, t);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1));
    EXPECT_EQ(At(0, 0), 0xFF0000FFu);
    Fill(t, 0, {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00}, 2);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1));
    EXPECT_EQ(At(0, 0), 0xFF00FF00u);
    // A default-pool texture filled through UpdateTexture.
    IDirect3DTexture9* stage = Tex(2, 2, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    IDirect3DTexture9* dev = Tex(2, 2, 1, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    m_device->SetTexture(0, dev);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1));
    EXPECT_EQ(At(0, 0), 0u | 0xFF000000u);  // zeros: transparent black, drawn opaque by X8
    Fill(stage, 0, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}, 2);
    ASSERT_EQ(m_device->UpdateTexture(stage, dev), D3D_OK);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1));
    EXPECT_EQ(At(0, 0), 0xFFFF0000u);
}

// NaN, infinite and huge coordinates under every mode and filter read a
// texel or the border (ASan checks that no read leaves the level).
TEST_F(D3dTexture, WildCoordinatesStayInsideTheLevel) {
    m_device->SetTexture(0, Pattern(4, 4, 3));
    const DWORD border = 0xFF123456;
    Samp(0, SAMP_BORDERCOLOR, border);
    Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    const float wild[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 3e9f, -7e6f};
    for (DWORD mode = 1; mode <= 5; ++mode) {
        for (DWORD f : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
            Samp(0, D3DSAMP_ADDRESSU, mode);
            Samp(0, D3DSAMP_ADDRESSV, mode);
            Samp(0, D3DSAMP_MAGFILTER, f);
            Samp(0, D3DSAMP_MINFILTER, f);
            for (float u : wild) {
                SCOPED_TRACE(testing::Message() << mode << " " << f << " " << u);
                Clear(0);
                DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 1.5f, 1.5f, u, u, u, 0.5f));
                uint32_t p = At(0, 0);
                bool known = p == border;
                for (UINT l = 0; l < 3; ++l)
                    for (UINT y = 0; y < 4; ++y)
                        for (UINT x = 0; x < 4; ++x)
                            known |= f == D3DTEXF_LINEAR || p == Texel(l, x, y);
                EXPECT_TRUE(known) << std::hex << p;
            }
        }
    }
}

// Perspective, trilinear, blended triangles over a target larger than a
// tile: the threads' bytes are the one thread's.
TEST_F(D3dTexture, TexturedTilesOnThreadsGiveTheOneThreadBytes) {
    auto scene = [&] {
        IDirect3DTexture9* t = MakeTexture(32, 32, 6);
        for (UINT l = 0; l < 6; ++l) {
            UINT n = 32 >> l;
            std::vector<uint32_t> px(size_t(n) * n);
            for (size_t i = 0; i < px.size(); ++i)
                px[i] = 0x80000000u | uint32_t(i * 2654435761u >> 8) | l << 30;
            Fill(t, l, px, n);
        }
        m_device->SetTexture(0, t);
        Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        Rs(D3DRS_ALPHABLENDENABLE, 1);
        Rs(D3DRS_SRCBLEND, 5);
        Rs(D3DRS_DESTBLEND, 6);
        std::vector<TexV> v;
        uint32_t seed = 7;
        auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF; };
        for (int i = 0; i < 300; ++i) {
            float rhw = 0.2f + float(rnd() % 100) / 100;
            v.push_back({float(rnd() % 240) - 20, float(rnd() % 190) - 20, 0.5f, rhw, rnd() << 8,
                         float(rnd() % 400) / 50 - 4, float(rnd() % 400) / 50 - 4});
        }
        DrawTex(D3DPT_TRIANGLELIST, v);
        m_device->SetTexture(0, nullptr);
        t->Release();
        return Bytes();
    };
    std::vector<uint8_t> one, four;
    DrawOnOneAndFourThreads(200, 150, scene, &one, &four);
    EXPECT_TRUE(one == four);
}

}  // namespace

namespace {

// A small triangle far from the screen's origin whose 1/w falls steeply
// (from 1 to 1/40 across its 40 pixels), point-sampling a wrapped texture
// of 1024 texels repeated 2048 times and squeezed towards its far end:
// each pixel reads the texel that the rules give, evaluated in double
// precision (or one beside it where the exact coordinate lies near a
// texel's edge). Planes taken from the screen's origin in single
// precision land dozens of its pixels on other texels.
TEST_F(D3dTexture, SteepPerspectiveSamplesTheTexelOfTheExactCoordinate) {
    m_device->Release();
    m_device = nullptr;
    Open(800, 64);
    Clear(0);
    constexpr UINT kTexels = 1024;
    IDirect3DTexture9* t = Tex(kTexels, 1, 1);
    std::vector<uint32_t> px(kTexels);
    for (UINT i = 0; i < kTexels; ++i)
        px[i] = 0xFF0000FFu | (i & 0xFF) << 16 | (i >> 8) << 8;
    Fill(t, 0, px, kTexels);
    m_device->SetTexture(0, t);
    for (DWORD s : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER})
        Samp(0, s, D3DTEXF_POINT);
    Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    Tss(0, D3DTSS_COLOROP, TOP_SELECTARG1);
    Tss(0, D3DTSS_COLORARG1, TA_TEXTURE);
    // Positions on the 1/256 pixel grid: the rasteriser uses them as given.
    const double x[3] = {740, 780, 740}, y[3] = {2, 2, 42}, rhw[3] = {1, 1.0 / 40, 1};
    const double u[3] = {0, 2048, 0};
    std::vector<TexV> v;
    for (int k = 0; k < 3; ++k)
        v.push_back({float(x[k]), float(y[k]), 0.5f, float(rhw[k]), 0xFFFFFFFF, float(u[k]),
                     0.5f});
    DrawTex(D3DPT_TRIANGLELIST, v);
    m_device->SetTexture(0, nullptr);
    // The planes of u / w and 1 / w through the vertices, in double.
    auto plane = [&](const double f[3], double out[3]) {
        double a = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        out[1] = ((f[1] - f[0]) * (y[2] - y[0]) - (f[2] - f[0]) * (y[1] - y[0])) / a;
        out[2] = ((f[2] - f[0]) * (x[1] - x[0]) - (f[1] - f[0]) * (x[2] - x[0])) / a;
        out[0] = f[0] - out[1] * x[0] - out[2] * y[0];
    };
    const double uw[3] = {u[0] * rhw[0], u[1] * rhw[1], u[2] * rhw[2]};
    double pu[3], pw[3];
    plane(uw, pu);
    plane(rhw, pw);
    std::vector<uint32_t> got = Pixels();
    unsigned checked = 0, worst = 0, wrong = 0;
    std::string first;
    for (int py = 0; py < 64; ++py) {
        for (int qx = 0; qx < 800; ++qx) {
            uint32_t c = got[size_t(py) * 800 + size_t(qx)];
            if (!(c & 0xFF))
                continue;  // not covered: every texel has blue
            double ex = (pu[0] + pu[1] * qx + pu[2] * py) / (pw[0] + pw[1] * qx + pw[2] * py);
            double want = ex * kTexels;
            int texel = int((c >> 16 & 0xFF) | (c >> 8 & 0xFF) << 8);
            double frac = want - std::floor(want);
            bool edge = frac < 0.25 || frac > 0.75;
            int exact = int(std::fmod(std::floor(want), double(kTexels)));
            int d = std::abs(texel - exact);
            unsigned off = unsigned(std::min(d, int(kTexels) - d));
            worst = std::max(worst, edge ? 0u : off);
            if (off > (edge ? 1u : 0u) && !wrong++) {
                first = std::to_string(qx) + "," + std::to_string(py) + ": texel " +
                        std::to_string(texel) + ", exactly " + std::to_string(want);
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 600u);
    EXPECT_EQ(wrong, 0u) << "the first: " << first << "; off by up to " << worst;
}

}  // namespace

}  // namespace texturetest
