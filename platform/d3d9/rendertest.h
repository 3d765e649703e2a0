// Test support for the renderer: a device with a lockable back buffer,
// vertices in the two forms the tests draw (screen vertices, and clip-space
// ones through a pass-through vertex shader), read-back, and a small
// vs_1_1 token writer.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/d3d9/d3dfixture.h"
#include "platform/d3d9/format.h"
#include "platform/d3d9/render.h"

namespace d3dtest {

// Register types of the token format.
enum : unsigned { R_TEMP = 0, R_INPUT = 1, R_CONST = 2, R_ADDR = 3, R_RASTOUT = 4,
                  R_ATTROUT = 5, R_TEXCRD = 6, R_CONSTINT = 7, R_CONSTBOOL = 14, R_LOOP = 15,
                  R_LABEL = 18 };

// vs_1_1 by default; VsAsm::V20() writes vs_2_0, whose opcode tokens carry
// their length.
struct VsAsm {
    std::vector<DWORD> t{0xFFFE0101u};
    bool lengths = false;
    static VsAsm V20() {
        VsAsm a;
        a.t[0] = 0xFFFE0200u;
        a.lengths = true;
        return a;
    }
    static DWORD Reg(unsigned type, unsigned num) {
        return 0x80000000u | (type & 7) << 28 | ((type >> 3) & 3) << 11 | num;
    }
    static DWORD Dst(unsigned type, unsigned num, unsigned mask = 0xF) {
        return Reg(type, num) | mask << 16;
    }
    static DWORD Src(unsigned type, unsigned num, unsigned swz = 0xE4, bool neg = false,
                     bool rel = false) {
        return Reg(type, num) | swz << 16 | (neg ? 1u : 0u) << 24 | (rel ? 0x2000u : 0u);
    }
    VsAsm& Op(DWORD op, std::initializer_list<DWORD> params) {
        t.push_back(op | (lengths ? DWORD(params.size()) << 24 : 0u));
        t.insert(t.end(), params);
        return *this;
    }
    VsAsm& Dcl(unsigned usage, unsigned index, unsigned v) {
        return Op(31, {0x80000000u | usage | index << 16, Dst(R_INPUT, v)});
    }
    VsAsm& Def(unsigned c, float x, float y, float z, float w) {
        DWORD b[4];
        float f[4] = {x, y, z, w};
        std::memcpy(b, f, sizeof b);
        return Op(81, {Dst(R_CONST, c), b[0], b[1], b[2], b[3]});
    }
    VsAsm& Defi(unsigned i, int x, int y, int z, int w) {
        return Op(48, {Dst(R_CONSTINT, i), DWORD(x), DWORD(y), DWORD(z), DWORD(w)});
    }
    VsAsm& Defb(unsigned b, bool value) { return Op(47, {Dst(R_CONSTBOOL, b), value ? 1u : 0u}); }
    std::vector<DWORD> End() const {
        std::vector<DWORD> out = t;
        out.push_back(0x0000FFFFu);
        return out;
    }
};

// x, y in pixels (centres at integers), z, rhw, colour.
struct RhwV {
    float x, y, z, rhw;
    DWORD color;
};
// A screen vertex with one set of two texture coordinates.
struct TexV {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
// Clip space position and colour, drawn through the pass-through shader.
struct ClipV4 {
    float x, y, z, w;
    DWORD color;
};

class D3dRenderFixture : public D3dFixture {
protected:
    // A device drawing into a lockable back buffer of the window's size.
    void Open(unsigned w = 64, unsigned h = 48, D3DFORMAT depth = D3DFMT_D24S8) {
        D3DPRESENT_PARAMETERS pp = Windowed(depth);
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        ASSERT_EQ(CreateWith(pp), D3D_OK);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        Clear(0);
        m_device->SetRenderState(D3DRS_CULLMODE, 1);
    }
    // The bytes a scene draws on a device of w x h with one thread, then
    // with four tile threads: the scene runs on each fresh device in turn.
    // (The program's start-up may have installed thread hooks: the
    // one-thread device is opened without them, or both would use threads.)
    // (DrawClip's shader and declaration are the device's: made again on each.)
    // hooks: how the tile threads start and end (plain threads when null).
    void DrawOnOneAndFourThreads(unsigned w, unsigned h,
                                 const std::function<std::vector<uint8_t>()>& scene,
                                 std::vector<uint8_t>* one, std::vector<uint8_t>* four,
                                 const win::D3dThreadHooks* hooks = nullptr) {
        auto close = [&] {
            if (m_pass)
                m_pass->Release();
            if (m_decl)
                m_decl->Release();
            m_pass = nullptr;
            m_decl = nullptr;
            if (m_device)
                m_device->Release();
            m_device = nullptr;
        };
        close();
        win::D3dSetThreadHooks(nullptr);
        Open(w, h);
        *one = scene();
        close();
        static const win::D3dThreadHooks plain{
            [](void (*proc)(void*), void* arg, const char*) -> void* {
                return new std::thread(proc, arg);
            },
            [](void* t) {
                auto* thread = static_cast<std::thread*>(t);
                thread->join();
                delete thread;
            }};
        win::D3dSetThreadHooks(hooks ? hooks : &plain);
        setenv("QV_D3D_THREADS", "4", 1);
        Open(w, h);
        *four = scene();
        unsetenv("QV_D3D_THREADS");
        close();  // joins the workers
        win::D3dSetThreadHooks(nullptr);
    }
    void Clear(D3DCOLOR c, float z = 1, DWORD stencil = 0) {
        DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
        ASSERT_EQ(m_device->Clear(0, nullptr, flags, c, z, stencil), D3D_OK);
    }
    void Rs(DWORD state, DWORD value) { ASSERT_EQ(m_device->SetRenderState(state, value), D3D_OK); }
    void RsF(DWORD state, float value) { Rs(state, DWORD(D3dFloatArg(value))); }

    void DrawRhw(DWORD prim, const std::vector<RhwV>& v, UINT prims = 0) {
        ASSERT_EQ(m_device->SetVertexShader(nullptr), D3D_OK);
        ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitiveUP(prim, prims ? prims : Prims(prim, v.size()), v.data(),
                                            sizeof(RhwV)),
                  D3D_OK);
    }
    // Through `mov oPos, v0; mov oD0, v1`, from a vertex buffer and indices.
    void DrawClip(DWORD prim, const std::vector<ClipV4>& v, const std::vector<uint16_t>& idx) {
        if (!m_pass) {
            VsAsm a;
            a.Dcl(0, 0, 0).Dcl(10, 0, 1);
            a.Op(1, {VsAsm::Dst(R_RASTOUT, 0), VsAsm::Src(R_INPUT, 0)});
            a.Op(1, {VsAsm::Dst(R_ATTROUT, 0), VsAsm::Src(R_INPUT, 1)});
            std::vector<DWORD> tokens = a.End();
            ASSERT_EQ(m_device->CreateVertexShader(tokens.data(), &m_pass), D3D_OK);
            const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, 0, 0},
                                             {0, 16, D3DDECLTYPE_D3DCOLOR, 0, 10, 0},
                                             D3DDECL_END};
            ASSERT_EQ(m_device->CreateVertexDeclaration(els, &m_decl), D3D_OK);
        }
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        UINT vbytes = UINT(v.size() * sizeof(ClipV4)), ibytes = UINT(idx.size() * 2);
        ASSERT_EQ(m_device->CreateVertexBuffer(vbytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb,
                                               nullptr),
                  D3D_OK);
        ASSERT_EQ(m_device->CreateIndexBuffer(ibytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                              D3DPOOL_MANAGED, &ib, nullptr),
                  D3D_OK);
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, v.data(), vbytes);
        vb->Unlock();
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, idx.data(), ibytes);
        ib->Unlock();
        m_device->SetVertexShader(m_pass);
        m_device->SetVertexDeclaration(m_decl);
        m_device->SetStreamSource(0, vb, 0, sizeof(ClipV4));
        m_device->SetIndices(ib);
        EXPECT_EQ(m_device->DrawIndexedPrimitive(prim, 0, 0, UINT(v.size()), 0,
                                                 Prims(prim, idx.size())),
                  D3D_OK);
        m_device->SetStreamSource(0, nullptr, 0, 0);
        m_device->SetIndices(nullptr);
        vb->Release();
        ib->Release();
    }
    void DrawTex(DWORD prim, const std::vector<TexV>& v) {
        ASSERT_EQ(m_device->SetVertexShader(nullptr), D3D_OK);
        ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | 0x100 /* TEX1 */), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitiveUP(prim, Prims(prim, v.size()), v.data(), sizeof(TexV)),
                  D3D_OK);
    }
    // A rectangle from (x0, y0) to (x1, y1) (pixel edges: centres are at
    // integers, so -0.5 starts at pixel 0) with coordinates u0..u1, v0..v1.
    static std::vector<TexV> TexQuad(float x0, float y0, float x1, float y1, float u0, float v0,
                                     float u1, float v1, DWORD c = 0xFFFFFFFF) {
        return {{x0, y0, 0.5f, 1, c, u0, v0}, {x1, y0, 0.5f, 1, c, u1, v0},
                {x1, y1, 0.5f, 1, c, u1, v1}, {x0, y0, 0.5f, 1, c, u0, v0},
                {x1, y1, 0.5f, 1, c, u1, v1}, {x0, y1, 0.5f, 1, c, u0, v1}};
    }
    void Tss(DWORD stage, DWORD type, DWORD value) {
        ASSERT_EQ(m_device->SetTextureStageState(stage, type, value), D3D_OK);
    }
    void Samp(DWORD sampler, DWORD type, DWORD value) {
        ASSERT_EQ(m_device->SetSamplerState(sampler, type, value), D3D_OK);
    }
    IDirect3DTexture9* MakeTexture(UINT w, UINT h, UINT levels, D3DFORMAT f = D3DFMT_A8R8G8B8,
                                   DWORD pool = D3DPOOL_MANAGED) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(m_device->CreateTexture(w, h, levels, 0, f, pool, &t, nullptr), D3D_OK);
        return t;
    }
    // Writes a level's rows from packed bytes (rows of the level's pitch-less size).
    static void FillBytes(IDirect3DTexture9* t, UINT level, const std::vector<uint8_t>& bytes,
                          size_t rowBytes) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
        for (size_t r = 0; r * rowBytes < bytes.size(); ++r)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + r * size_t(lr.Pitch),
                        bytes.data() + r * rowBytes, rowBytes);
        ASSERT_EQ(t->UnlockRect(level), D3D_OK);
    }
    // An A8R8G8B8 level from 0xAARRGGBB words, rows of `width`.
    static void Fill(IDirect3DTexture9* t, UINT level, const std::vector<uint32_t>& argb,
                     UINT width) {
        std::vector<uint8_t> b(argb.size() * 4);
        std::memcpy(b.data(), argb.data(), b.size());  // little-endian words: B, G, R, A
        FillBytes(t, level, b, size_t(width) * 4);
    }
    static UINT Prims(DWORD prim, size_t n) {
        switch (prim) {
        case D3DPT_LINELIST: return UINT(n / 2);
        case D3DPT_LINESTRIP: return UINT(n - 1);
        case D3DPT_TRIANGLELIST: return UINT(n / 3);
        default: return UINT(n - 2);
        }
    }
    void TearDown() override {
        if (m_pass)
            m_pass->Release();
        if (m_decl)
            m_decl->Release();
        D3dFixture::TearDown();
    }

    // The back buffer as 0xAARRGGBB per pixel.
    std::vector<uint32_t> Pixels() { return SurfacePixels(BackBuffer()); }
    std::vector<uint8_t> Bytes() {
        IDirect3DSurface9* s = BackBuffer();
        std::vector<uint8_t> out = SurfaceBytes(s);
        s->Release();
        return out;
    }
    // A lockable surface's rows, pitch and all.
    static std::vector<uint8_t> SurfaceBytes(IDirect3DSurface9* s) {
        D3DSURFACE_DESC d{};
        s->GetDesc(&d);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        auto* p = static_cast<const uint8_t*>(lr.pBits);
        std::vector<uint8_t> out(p, p + size_t(lr.Pitch) * d.Height);
        s->UnlockRect();
        return out;
    }
    IDirect3DSurface9* BackBuffer() {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s), D3D_OK);
        return s;
    }
    static std::vector<uint32_t> SurfacePixels(IDirect3DSurface9* s) {
        D3DSURFACE_DESC d{};
        s->GetDesc(&d);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        const D3dFormatInfo* f = D3dFormatFind(d.Format);
        std::vector<uint32_t> out(size_t(d.Width) * d.Height);
        for (UINT y = 0; y < d.Height; ++y) {
            for (UINT x = 0; x < d.Width; ++x) {
                const uint8_t* p = static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch +
                                   size_t(x) * f->bits / 8;
                out[y * d.Width + x] = D3dColorLoad(d.Format, p);
            }
        }
        s->UnlockRect();
        s->Release();
        return out;
    }

    IDirect3DVertexShader9* m_pass = nullptr;
    IDirect3DVertexDeclaration9* m_decl = nullptr;
};

}  // namespace d3dtest
