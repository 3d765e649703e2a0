// The software device's pixel shader path beside its texture stages and
// OSMesa's llvmpipe (one thread, LP_NUM_THREADS=1), in one run: a
// full-screen textured pass at 800 x 600 (a 256 x 256 A8R8G8B8 texture
// with mips, LINEAR, minified so every pixel mixes two levels) computing
// texture x c0 + diffuse:
// - BM_SoftShaderTexMad: ps_2_0 texld, mad, mov oC0;
// - BM_SoftStagesTexMad: the same through two stages (MODULATE by the
//   texture factor, then ADD the diffuse colour);
// - BM_SoftStagesModulate: one stage, texture x diffuse, the stages' span
//   path, for scale;
// - BM_LlvmpipeFragmentProgram: the same pass as an ARB fragment program
//   (TEX, MAD).
// Pixels per second; one thread (no thread starter is installed).
//
// And the shapes of the game's big outdoor draws at 1280 x 1024, under
// vertex fog and a 24-bit depth test, over a ground plane in perspective
// (two 256 x 256 textures, WRAP, LINEAR with mips):
// - BM_SoftOutdoorTwoStages: two stages modulating two textures with the
//   diffuse colour, blended by source alpha, alpha tested, depth not
//   written (the sky's set-up);
// - BM_SoftOutdoorClouds: the cloud layer's set-up as the back end emits
//   it: the cloud texture (WRAP) modulated by the diffuse colour, its
//   mask (CLAMP, a coordinate set of its own) modulating that, and a third
//   stage without texture taking the layer's alpha from the texture
//   factor; blended by source alpha, alpha tested (GREATEREQUAL 1), depth
//   tested and not written;
// - BM_SoftOutdoorCloudsHidden: the same behind what is drawn already;
// - BM_SoftOutdoorShaderBlendTest: ps_2_0 texld, mul by v0, blended by
//   source alpha and alpha tested (the swaying grass's);
// - BM_SoftOutdoorShaderOpaque: ps_2_0 two texld, mul, mul by v0, opaque,
//   depth written (the ground's);
// - BM_SoftOutdoorShaderHidden: the grass's shape behind what is drawn
//   already (every pixel fails the depth test);
// - BM_SoftOutdoorShaderOneLevel: the ground's shader reading textures of
//   one level (as the water reads its reflection): no levels to mix;
// - BM_SoftOutdoorGround11: the ground's ps_1_1 (four textures lerped by
//   their alphas, times the light map's lerp of two constants), opaque;
// - BM_SoftOutdoorGrass11: the grass's ps_1_1 (the atlas times two
//   constants lerped by the light map's alpha, times v0), blended and
//   alpha tested;
// - BM_SoftOutdoorGrassBlades11: the same over 6000 small blades, as the
//   meadow draws it: each triangle's set-up and rows beside its quads.
//
//   build/bench/bench_d3d9ps --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES 0
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench/benchd3d9.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9test.h"
#include "platform/d3d9/glref.h"
#include "platform/d3d9/render.h"

namespace {

using namespace win;

constexpr int kW = 800, kH = 600;
const float kFactor[4] = {0.75f, 0.5f, 0.625f, 1.0f};  // c0, and the texture factor

// An adapter with ps_2_0: the program's own once it reports them, else
// the shader model 2 test profile (the same renderer).
IDirect3D9* CreateD3dPs20() {
    IDirect3D9* d3d = BenchCreateD3d();
    D3DCAPS9 caps{};
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    if ((caps.PixelShaderVersion & 0xFFFF) < 0x200) {
        d3d->Release();
        D3dTestSetAdapters({*D3dProfileFind("sm2")});
        d3d = BenchCreateD3d();
    }
    return d3d;
}

struct Device {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DTexture9* tex = nullptr;
    Device() {
        d3d = CreateD3dPs20();
        dev = BenchCreateDevice(d3d, u"BenchD3dPs", kW, kH, false);
        dev->BeginScene();
        std::mt19937 rng(5);
        Levels([&](unsigned n, unsigned l, std::vector<uint32_t>& px) {
            for (uint32_t& p : px)
                p = 0x80000000u | (rng() & 0x7F7F7F) | (l * 20) << 16 |
                    (0x3F + (rng() & 0x3F)) << 24;
            (void)n;
        });
        dev->SetTexture(0, tex);
        BenchLinear(dev, 0);
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | 0x100);
        dev->SetRenderState(D3DRS_CULLMODE, 1);
        dev->SetRenderState(D3DRS_ZENABLE, 0);
    }
    template <class F>
    void Levels(F fill) {
        dev->CreateTexture(256, 256, 9, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
        for (unsigned n = 256, l = 0; n; n >>= 1, ++l) {
            std::vector<uint32_t> px(size_t(n) * n);
            fill(n, l, px);
            levels.push_back(px);
            D3DLOCKED_RECT lr{};
            tex->LockRect(l, &lr, nullptr, 0);
            for (unsigned y = 0; y < n; ++y)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * size_t(lr.Pitch),
                            &px[size_t(y) * n], size_t(n) * 4);
            tex->UnlockRect(l);
        }
    }
    ~Device() {
        dev->SetTexture(0, nullptr);
        tex->Release();
        dev->EndScene();
        dev->Release();
        d3d->Release();
    }
    std::vector<std::vector<uint32_t>> levels;
};

struct TexQuadV {
    float x, y, z, rhw;
    DWORD c;
    float u, v;
};
const TexQuadV kQuad[4] = {{-0.5f, -0.5f, 0, 1, 0xC0402010, 0, 0},
                           {kW - 0.5f, -0.5f, 0, 1, 0xC0104020, 4, 0},
                           {-0.5f, kH - 0.5f, 0, 1, 0xC0201040, 0, 4},
                           {kW - 0.5f, kH - 0.5f, 0, 1, 0xC0404040, 4, 4}};

void Run(benchmark::State& state, IDirect3DDevice9* dev) {
    for (auto _ : state) {
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(TexQuadV));
        BenchMakeDraws(state, dev);
    }
    state.counters["pixel/s"] =
        benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
}

DWORD Reg(unsigned type, unsigned num, unsigned bits) {
    return 0x80000000u | (type & 7) << 28 | ((type >> 3) & 3) << 11 | num | bits << 16;
}

void BM_SoftShaderTexMad(benchmark::State& state) {
    Device d;
    const DWORD ps[] = {
        0xFFFF0200,
        31 | 2u << 24, 0x80000000u, Reg(3, 0, 0xF),               // dcl t0
        31 | 2u << 24, 0x80000000u, Reg(1, 0, 0xF),               // dcl v0
        31 | 2u << 24, 0x90000000u, Reg(10, 0, 0xF),              // dcl_2d s0
        66 | 3u << 24, Reg(0, 0, 0xF), Reg(3, 0, 0xE4), Reg(10, 0, 0xE4),  // texld r0, t0, s0
        4 | 4u << 24, Reg(0, 0, 0xF), Reg(0, 0, 0xE4), Reg(2, 0, 0xE4), Reg(1, 0, 0xE4),
        1 | 2u << 24, Reg(8, 0, 0xF), Reg(0, 0, 0xE4),             // mov oC0, r0
        0x0000FFFF};
    IDirect3DPixelShader9* shader = nullptr;
    if (d.dev->CreatePixelShader(ps, &shader) != D3D_OK) {
        state.SkipWithError("the device refused the shader");
        return;
    }
    d.dev->SetPixelShader(shader);
    d.dev->SetPixelShaderConstantF(0, kFactor, 1);
    Run(state, d.dev);
    d.dev->SetPixelShader(nullptr);
    shader->Release();
}
BENCHMARK(BM_SoftShaderTexMad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftStagesTexMad(benchmark::State& state) {
    Device d;
    IDirect3DDevice9* dev = d.dev;
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFBF80A0);  // kFactor
    dev->SetTextureStageState(0, D3DTSS_COLOROP, 4);        // MODULATE texture, factor
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, 3);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, 4);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, 3);
    dev->SetTextureStageState(1, D3DTSS_COLOROP, 7);  // ADD current, diffuse
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, 1);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, 0);
    dev->SetTextureStageState(1, D3DTSS_ALPHAOP, 7);
    dev->SetTextureStageState(1, 5 /* ALPHAARG1 */, 1);
    dev->SetTextureStageState(1, 6 /* ALPHAARG2 */, 0);
    Run(state, dev);
}
BENCHMARK(BM_SoftStagesTexMad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftStagesModulate(benchmark::State& state) {
    Device d;
    d.dev->SetTextureStageState(0, D3DTSS_COLORARG2, 0);  // MODULATE texture, diffuse
    d.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, 4);
    d.dev->SetTextureStageState(0, 6 /* ALPHAARG2 */, 0);
    Run(state, d.dev);
}
BENCHMARK(BM_SoftStagesModulate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The outdoor shapes: a device of 1280 x 1024 with depth, two textures,
// vertex fog from the specular colour's alpha, and a ground plane whose
// far edge (the top) is four times as far as its near one.
constexpr int kOutW = 1280, kOutH = 1024;

struct OutdoorV {
    float x, y, z, rhw;
    DWORD c, spec;
    float u, v;
};
const OutdoorV kGround[4] = {{-0.5f, -0.5f, 0.9f, 0.25f, 0xE0806040, 0x40000000, 0, 0},
                             {kOutW - 0.5f, -0.5f, 0.9f, 0.25f, 0xC0604080, 0x40000000, 8, 0},
                             {-0.5f, kOutH - 0.5f, 0.2f, 1, 0xA0408060, 0xF0000000, 0, 2},
                             {kOutW - 0.5f, kOutH - 0.5f, 0.2f, 1, 0xFF808080, 0xF0000000, 8, 2}};

struct Outdoor {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DTexture9* tex[2] = {};
    // levels: the textures' mip levels (1: one level, as a render target's).
    explicit Outdoor(unsigned levels = 9) {
        d3d = CreateD3dPs20();
        dev = BenchCreateDevice(d3d, u"BenchD3dOutdoor", kOutW, kOutH, true);
        dev->BeginScene();
        std::mt19937 rng(7);
        for (unsigned s = 0; s < 2; ++s) {
            dev->CreateTexture(256, 256, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex[s],
                               nullptr);
            for (unsigned n = 256, l = 0; n && l < levels; n >>= 1, ++l) {
                D3DLOCKED_RECT lr{};
                tex[s]->LockRect(l, &lr, nullptr, 0);
                for (unsigned y = 0; y < n; ++y) {
                    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) +
                                                            y * size_t(lr.Pitch));
                    for (unsigned x = 0; x < n; ++x)
                        row[x] = uint32_t(rng()) | 0x20000000u;
                }
                tex[s]->UnlockRect(l);
            }
            dev->SetTexture(s, tex[s]);
            BenchLinear(dev, s);
        }
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x100);
        dev->SetRenderState(D3DRS_CULLMODE, 1);
        dev->SetRenderState(D3DRS_FOGENABLE, 1);
        dev->SetRenderState(D3DRS_FOGCOLOR, 0x00A0B0C0);
        dev->SetRenderState(D3DRS_ZENABLE, 1);
        dev->SetRenderState(D3DRS_ZFUNC, 4);  // LESSEQUAL
    }
    // Blending by source alpha and the alpha test, the depth not written.
    void Blended() {
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        dev->SetRenderState(D3DRS_SRCBLEND, 5);
        dev->SetRenderState(D3DRS_DESTBLEND, 6);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        dev->SetRenderState(D3DRS_ALPHAFUNC, 7);  // GREATEREQUAL
        dev->SetRenderState(D3DRS_ALPHAREF, 0x50);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    }
    ~Outdoor() {
        for (unsigned s = 0; s < 2; ++s) {
            dev->SetTexture(s, nullptr);
            tex[s]->Release();
        }
        dev->EndScene();
        dev->Release();
        d3d->Release();
    }
};

// clearZ: the depth cleared to before each frame (below the ground's: the
// ground is hidden behind what was drawn before); the ground's strip of
// four vertices, kGround unless given.
void RunOutdoor(benchmark::State& state, IDirect3DDevice9* dev, float clearZ = 1.0f,
                const void* ground = kGround, UINT stride = sizeof(OutdoorV)) {
    D3DRECT all{0, 0, kOutW, kOutH};
    for (auto _ : state) {
        dev->Clear(1, &all, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF304050, clearZ, 0);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ground, stride);
        BenchMakeDraws(state, dev);
    }
    state.counters["pixel/s"] = benchmark::Counter(double(kOutW) * kOutH * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void BM_SoftOutdoorTwoStages(benchmark::State& state) {
    Outdoor o;
    IDirect3DDevice9* dev = o.dev;
    o.Blended();
    for (DWORD s = 0; s < 2; ++s) {  // MODULATE texture, diffuse / current
        dev->SetTextureStageState(s, D3DTSS_COLOROP, 4);
        dev->SetTextureStageState(s, D3DTSS_COLORARG1, 2);
        dev->SetTextureStageState(s, D3DTSS_COLORARG2, s ? 1 : 0);
        dev->SetTextureStageState(s, D3DTSS_ALPHAOP, 4);
        dev->SetTextureStageState(s, 5 /* ALPHAARG1 */, 2);
        dev->SetTextureStageState(s, 6 /* ALPHAARG2 */, s ? 1 : 0);
        dev->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
    }
    RunOutdoor(state, dev);
}
BENCHMARK(BM_SoftOutdoorTwoStages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ground plane with a second coordinate set: the cloud mask's, over
// the map (a quarter of the clouds' repeats, off centre).
struct CloudV {
    float x, y, z, rhw;
    DWORD c, spec;
    float u, v, mu, mv;
};

void RunClouds(benchmark::State& state, float clearZ) {
    Outdoor o;
    IDirect3DDevice9* dev = o.dev;
    o.Blended();
    dev->SetRenderState(D3DRS_ALPHAREF, 1);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xC0FFFFFF);  // the layer's alpha
    dev->SetSamplerState(1, D3DSAMP_ADDRESSU, 3);  // CLAMP
    dev->SetSamplerState(1, D3DSAMP_ADDRESSV, 3);
    for (DWORD s = 0; s < 2; ++s) {  // MODULATE texture, current
        dev->SetTextureStageState(s, D3DTSS_COLOROP, 4);
        dev->SetTextureStageState(s, D3DTSS_COLORARG1, 2);
        dev->SetTextureStageState(s, D3DTSS_COLORARG2, 1);
        dev->SetTextureStageState(s, D3DTSS_ALPHAOP, 4);
        dev->SetTextureStageState(s, 5 /* ALPHAARG1 */, 2);
        dev->SetTextureStageState(s, 6 /* ALPHAARG2 */, 1);
        dev->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
    }
    dev->SetTextureStageState(2, D3DTSS_COLOROP, 3);  // SELECTARG2 current
    dev->SetTextureStageState(2, D3DTSS_COLORARG1, 1);
    dev->SetTextureStageState(2, D3DTSS_COLORARG2, 1);
    dev->SetTextureStageState(2, D3DTSS_ALPHAOP, 4);  // MODULATE factor, current
    dev->SetTextureStageState(2, 5 /* ALPHAARG1 */, 3);
    dev->SetTextureStageState(2, 6 /* ALPHAARG2 */, 1);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x200);
    CloudV quad[4];
    for (int i = 0; i < 4; ++i) {
        const OutdoorV& g = kGround[i];
        quad[i] = {g.x, g.y, g.z, g.rhw, g.c, g.spec, g.u, g.v, 0.3f + g.u / 32, 0.4f + g.v / 8};
    }
    RunOutdoor(state, dev, clearZ, quad, sizeof(CloudV));
}

void BM_SoftOutdoorClouds(benchmark::State& state) {
    RunClouds(state, 1.0f);
}
BENCHMARK(BM_SoftOutdoorClouds)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOutdoorCloudsHidden(benchmark::State& state) {
    RunClouds(state, 0.1f);
}
BENCHMARK(BM_SoftOutdoorCloudsHidden)->Unit(benchmark::kMillisecond)->UseRealTime();

IDirect3DPixelShader9* OutdoorShader(IDirect3DDevice9* dev, bool two) {
    std::vector<DWORD> ps = {
        0xFFFF0200,
        31 | 2u << 24, 0x80000000u, Reg(3, 0, 0xF),                        // dcl t0
        31 | 2u << 24, 0x80000000u, Reg(1, 0, 0xF),                        // dcl v0
        31 | 2u << 24, 0x90000000u, Reg(10, 0, 0xF),                       // dcl_2d s0
        31 | 2u << 24, 0x90000000u, Reg(10, 1, 0xF),                       // dcl_2d s1
        66 | 3u << 24, Reg(0, 0, 0xF), Reg(3, 0, 0xE4), Reg(10, 0, 0xE4)};  // texld r0, t0, s0
    if (two) {
        const DWORD more[] = {
            66 | 3u << 24, Reg(0, 1, 0xF), Reg(3, 0, 0xE4), Reg(10, 1, 0xE4),  // texld r1, t0, s1
            5 | 3u << 24, Reg(0, 0, 0xF), Reg(0, 0, 0xE4), Reg(0, 1, 0xE4)};   // mul r0, r0, r1
        ps.insert(ps.end(), std::begin(more), std::end(more));
    }
    const DWORD tail[] = {
        5 | 3u << 24, Reg(0, 0, 0xF), Reg(0, 0, 0xE4), Reg(1, 0, 0xE4),  // mul r0, r0, v0
        1 | 2u << 24, Reg(8, 0, 0xF), Reg(0, 0, 0xE4),                   // mov oC0, r0
        0x0000FFFF};
    ps.insert(ps.end(), std::begin(tail), std::end(tail));
    IDirect3DPixelShader9* shader = nullptr;
    dev->CreatePixelShader(ps.data(), &shader);
    return shader;
}

void RunOutdoorShader(benchmark::State& state, Outdoor& o, bool two, float clearZ = 1.0f) {
    IDirect3DPixelShader9* shader = OutdoorShader(o.dev, two);
    if (!shader) {
        state.SkipWithError("the device refused the shader");
        return;
    }
    o.dev->SetPixelShader(shader);
    RunOutdoor(state, o.dev, clearZ);
    o.dev->SetPixelShader(nullptr);
    shader->Release();
}

void BM_SoftOutdoorShaderBlendTest(benchmark::State& state) {
    Outdoor o;
    o.Blended();
    RunOutdoorShader(state, o, false);
}
BENCHMARK(BM_SoftOutdoorShaderBlendTest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOutdoorShaderOpaque(benchmark::State& state) {
    Outdoor o;
    RunOutdoorShader(state, o, true);
}
BENCHMARK(BM_SoftOutdoorShaderOpaque)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOutdoorShaderOneLevel(benchmark::State& state) {
    Outdoor o(1);
    RunOutdoorShader(state, o, true);
}
BENCHMARK(BM_SoftOutdoorShaderOneLevel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOutdoorShaderHidden(benchmark::State& state) {
    Outdoor o;
    o.Blended();
    RunOutdoorShader(state, o, false, 0.1f);
}
BENCHMARK(BM_SoftOutdoorShaderHidden)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ground and the grass as the game writes them, ps_1_1 over four and
// two coordinate sets (the two textures read again through stages 2 and
// 3, each set at its own scale): the ground's layers lerped by their
// alphas under the light map's lerp of two constants, opaque; the
// grass's atlas times two constants lerped by the light map's alpha,
// times v0, blended and alpha tested.
struct OutdoorV4 {
    float x, y, z, rhw;
    DWORD c, spec;
    float uv[4][2];
};

void RunShader11(benchmark::State& state, Outdoor& o, const std::vector<DWORD>& ps);

// The ground's or the grass's program.
std::vector<DWORD> Outdoor11(bool ground) {
    auto r = [](unsigned type, unsigned num, unsigned swz = 0xE4) { return Reg(type, num, swz); };
    std::vector<DWORD> ps = {0xFFFF0101};
    for (unsigned n = 0; n < (ground ? 4u : 2u); ++n)
        ps.insert(ps.end(), {66, r(3, n, 0xF)});  // tex tn
    if (ground) {
        ps.insert(ps.end(), {18, r(0, 0, 0xF), r(3, 1, 0xFF), r(3, 1), r(3, 0),    // lrp r0, t1.a, t1, t0
                             18, r(0, 0, 0xF), r(3, 2, 0xFF), r(3, 2), r(0, 0),    // lrp r0, t2.a, t2, r0
                             18, r(0, 1, 0xF), r(3, 3, 0xFF), r(2, 1), r(2, 0),    // lrp r1, t3.a, c1, c0
                             5, r(0, 0, 0xF), r(0, 0), r(0, 1)});                  // mul r0, r0, r1
    } else {
        ps.insert(ps.end(), {5, r(0, 0, 0xF), r(3, 1), r(2, 0),                    // mul r0, t1, c0
                             5, r(0, 1, 0xF), r(3, 1), r(2, 1),                    // mul r1, t1, c1
                             18, r(0, 0, 0xF), r(3, 0, 0xFF), r(0, 0), r(0, 1),    // lrp r0, t0.a, r0, r1
                             5, r(0, 0, 0xF), r(0, 0), r(1, 0)});                  // mul r0, r0, v0
    }
    ps.push_back(0x0000FFFF);
    return ps;
}

void RunOutdoor11(benchmark::State& state, Outdoor& o, bool ground) {
    RunShader11(state, o, Outdoor11(ground));
}

// The program with its constants; null (the benchmark ended) when refused.
IDirect3DPixelShader9* Shader11(benchmark::State& state, IDirect3DDevice9* dev,
                                const std::vector<DWORD>& ps) {
    IDirect3DPixelShader9* shader = nullptr;
    if (dev->CreatePixelShader(ps.data(), &shader) != D3D_OK) {
        state.SkipWithError("the device refused the shader");
        return nullptr;
    }
    const float consts[8] = {0.45f, 0.5f, 0.55f, 1.0f, 0.95f, 0.9f, 0.85f, 1.0f};
    dev->SetPixelShaderConstantF(0, consts, 2);
    return shader;
}

void RunShader11(benchmark::State& state, Outdoor& o, const std::vector<DWORD>& ps) {
    IDirect3DDevice9* dev = o.dev;
    IDirect3DPixelShader9* shader = Shader11(state, dev, ps);
    if (!shader)
        return;
    for (DWORD s = 2; s < 4; ++s) {
        dev->SetTexture(s, o.tex[s - 2]);
        BenchLinear(dev, s);
    }
    OutdoorV4 quad[4];
    for (unsigned i = 0; i < 4; ++i) {
        const OutdoorV& g = kGround[i];
        quad[i] = {g.x, g.y, g.z, g.rhw, g.c, g.spec, {}};
        for (unsigned n = 0; n < 4; ++n)
            quad[i].uv[n][0] = g.u * float(n + 1) * 0.5f, quad[i].uv[n][1] = g.v * float(n + 1) * 0.5f;
    }
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x400);
    dev->SetPixelShader(shader);
    RunOutdoor(state, dev, 1.0f, quad, sizeof(OutdoorV4));
    dev->SetPixelShader(nullptr);
    shader->Release();
    for (DWORD s = 2; s < 4; ++s)
        dev->SetTexture(s, nullptr);
}

// The grass's ps_1_1 over blades as the meadow draws them: small quads
// (12 x 36 pixels, two triangles each) standing at random over the frame,
// each its atlas cell, blended and alpha tested over the depth of the
// ground; what the draw's set-up and its rows cost beside its quads.
void BM_SoftOutdoorGrassBlades11(benchmark::State& state) {
    Outdoor o;
    o.Blended();
    IDirect3DDevice9* dev = o.dev;
    IDirect3DPixelShader9* shader = Shader11(state, dev, Outdoor11(false));
    if (!shader)
        return;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> px(0, kOutW - 12), py(0, kOutH - 36), cell(0, 7);
    std::vector<OutdoorV4> v;
    for (int i = 0; i < 6000; ++i) {
        const float x = px(rng), y = py(rng), u = std::floor(cell(rng)) / 8, w = 0.5f;
        const float z = 0.2f + 0.7f * (1 - y / kOutH);
        auto at = [&](float dx, float dy) {
            OutdoorV4 c{x + dx, y + dy, z, w, 0xE0A0C080, 0x80000000, {}};
            c.uv[0][0] = (u + dx / 12 / 8) * w, c.uv[0][1] = dy / 36 * w;
            c.uv[1][0] = (x + dx) / kOutW * 4 * w, c.uv[1][1] = (y + dy) / kOutH * 4 * w;
            return c;
        };
        const OutdoorV4 a = at(0, 0), b = at(12, 0), c = at(0, 36), d = at(12, 36);
        v.insert(v.end(), {a, b, c, b, d, c});
    }
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x200);
    dev->SetPixelShader(shader);
    D3DRECT all{0, 0, kOutW, kOutH};
    size_t pixels = 0;
    for (auto _ : state) {
        dev->Clear(1, &all, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF304050, 1.0f, 0);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(), sizeof(OutdoorV4));
        BenchMakeDraws(state, dev);
        pixels += size_t(12 * 36) * (v.size() / 6);
    }
    state.counters["pixel/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
    dev->SetPixelShader(nullptr);
    shader->Release();
}
BENCHMARK(BM_SoftOutdoorGrassBlades11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOutdoorGround11(benchmark::State& state) {
    Outdoor o;
    RunOutdoor11(state, o, true);
}
BENCHMARK(BM_SoftOutdoorGround11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOutdoorGrass11(benchmark::State& state) {
    Outdoor o;
    o.Blended();
    RunOutdoor11(state, o, false);
}
BENCHMARK(BM_SoftOutdoorGrass11)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sky's two domes' shaders, ps_1_1 over the ground plane's sets with
// the depth test off (the sky's visible part: the game depth-tests the
// domes behind the ground drawn before them): the dome's gradient (set 0)
// under its clouds (set 1) lerped by the clouds' alpha, opaque; the
// cloud dome's texture as it stands, blended and alpha tested. The "Two"
// forms are those of two sky layers at once, weighted by c0's and c1's
// alphas.
std::vector<DWORD> Sky11(bool clouds, bool twoLayers) {
    auto r = [](unsigned type, unsigned num, unsigned swz = 0xE4) { return Reg(type, num, swz); };
    std::vector<DWORD> ps = {0xFFFF0101};
    const unsigned reads = (clouds ? 1u : 2u) * (twoLayers ? 2u : 1u);
    for (unsigned n = 0; n < reads; ++n)
        ps.insert(ps.end(), {66, r(3, n, 0xF)});  // tex tn
    if (clouds && twoLayers) {
        ps.insert(ps.end(), {5, r(0, 0, 0xF), r(3, 0), r(2, 0, 0xFF),              // mul r0, t0, c0.a
                             4, r(0, 0, 0xF), r(3, 1), r(2, 1, 0xFF), r(0, 0)});   // mad r0, t1, c1.a, r0
    } else if (clouds) {
        ps.insert(ps.end(), {1, r(0, 0, 0xF), r(3, 0)});  // mov r0, t0
    } else {
        ps.insert(ps.end(), {18, r(0, 0, 0xF), r(3, 1, 0xFF), r(3, 1), r(3, 0)});  // lrp r0, t1.a, t1, t0
        if (twoLayers)
            ps.insert(ps.end(), {18, r(0, 1, 0xF), r(3, 3, 0xFF), r(3, 3), r(3, 2),  // lrp r1, t3.a, t3, t2
                                 5, r(0, 0, 0xF), r(0, 0), r(2, 0, 0xFF),            // mul r0, r0, c0.a
                                 4, r(0, 0, 0xF), r(0, 1), r(2, 1, 0xFF), r(0, 0)}); // mad r0, r1, c1.a, r0
    }
    ps.push_back(0x0000FFFF);
    return ps;
}

void RunSky11(benchmark::State& state, bool clouds, bool twoLayers) {
    Outdoor o;
    if (clouds)
        o.Blended();
    o.dev->SetRenderState(D3DRS_ZENABLE, 0);
    RunShader11(state, o, Sky11(clouds, twoLayers));
}

void BM_SoftOutdoorSkyDome11(benchmark::State& state) {
    RunSky11(state, false, false);
}
BENCHMARK(BM_SoftOutdoorSkyDome11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOutdoorSkyDomeTwo11(benchmark::State& state) {
    RunSky11(state, false, true);
}
BENCHMARK(BM_SoftOutdoorSkyDomeTwo11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOutdoorCloudDome11(benchmark::State& state) {
    RunSky11(state, true, false);
}
BENCHMARK(BM_SoftOutdoorCloudDome11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftOutdoorCloudDomeTwo11(benchmark::State& state) {
    RunSky11(state, true, true);
}
BENCHMARK(BM_SoftOutdoorCloudDomeTwo11)->Unit(benchmark::kMillisecond)->UseRealTime();

// BM_SoftMeadowFlush: the draws of a meadow's frame as the game queues
// them, into one 1280 x 1024 target on the tile threads (QV_D3D_THREADS,
// else the processors up to 8), so that the tiles' unequal costs and the
// draws' set-ups show: the ground (the ground's ps_1_1) in 16 chunks of
// 512 indexed triangles over the lower part of the screen in perspective;
// 120 rocks, each a small draw of five faces; the grass (the grass's
// ps_1_1, blended and alpha tested) as 2,400 upright quads in six draws,
// more and larger near the eye; the cloud layer's three stages over the
// ground; then the sky dome and the cloud dome behind the ground (depth
// tested at the far end) over the upper part: 145 draws, more than wait
// in one queue. The time is the frame's wall time, "load" the load
// average at the end; the frame must give the one-thread device's bytes.
// Every read is bilinear and mipmapped, as the game's meadow reads (it
// takes no point-filtered read). On an 8-processor virtual machine, load
// under 3: 222-244 ms on one thread, 34-43 ms on 8.
//
//   QV_D3D_THREADS=8 build/bench/bench/bench_d3d9ps --benchmark_filter=MeadowFlush
namespace meadow {

constexpr float kHorizon = 400, kNear = 1, kFar = 60;


// A point of the ground at screen column sx and distance z.
OutdoorV4 GroundAt(float sx, float z, float scale) {
    OutdoorV4 v{};
    v.x = sx;
    v.y = kHorizon + (kOutH - kHorizon) * kNear / z - 0.5f;
    v.z = 1.0f - 0.5f * kNear / z;
    v.rhw = 1.0f / z;
    const float wx = (sx - kOutW / 2.0f) * z / (kOutW / 2.0f);
    const uint32_t shade = 0x60u + uint32_t(std::fmod(wx * 7 + z * 3, 64.0f) + 64) % 64;
    v.c = 0xFF000000u | shade << 16 | (shade + 0x20) << 8 | shade;
    const float fog = 1.0f - 0.75f * (1.0f - kNear / z);
    v.spec = uint32_t(fog * 255) << 24;
    for (unsigned n = 0; n < 4; ++n)
        v.uv[n][0] = wx * scale * float(n + 1), v.uv[n][1] = z * scale * float(n + 1);
    return v;
}

// A grid of cells x cells over columns [x0, x1) and distances [z0, z1]
// (steps even in 1 / z, as the screen's rows are), as indexed triangles.
void Grid(float x0, float x1, float z0, float z1, unsigned cells, float scale,
          std::vector<OutdoorV4>& v, std::vector<uint16_t>& idx) {
    v.clear();
    idx.clear();
    for (unsigned j = 0; j <= cells; ++j) {
        const float w = 1 / z0 + (1 / z1 - 1 / z0) * float(j) / float(cells);
        for (unsigned i = 0; i <= cells; ++i)
            v.push_back(GroundAt(x0 + (x1 - x0) * float(i) / float(cells), 1 / w, scale));
    }
    for (unsigned j = 0; j < cells; ++j) {
        for (unsigned i = 0; i < cells; ++i) {
            const auto a = uint16_t(j * (cells + 1) + i), b = uint16_t(a + 1),
                       c = uint16_t(a + cells + 1), d = uint16_t(c + 1);
            idx.insert(idx.end(), {a, b, c, b, d, c});
        }
    }
}

struct Draw {
    std::vector<OutdoorV4> v;
    std::vector<uint16_t> idx;
};

// An upright quad at `foot`'s depth less dz: columns x0 to x1, rows y0 to
// y1, its first coordinate set from (u, v) to (u + 1, v + 1).
void AddQuad(Draw& d, const OutdoorV4& foot, float x0, float x1, float y0, float y1, float dz,
             float u, float v) {
    OutdoorV4 c[4] = {foot, foot, foot, foot};
    c[0].x = c[2].x = x0;
    c[1].x = c[3].x = x1;
    c[0].y = c[1].y = y0;
    c[2].y = c[3].y = y1;
    for (unsigned i = 0; i < 4; ++i) {
        c[i].z -= dz;
        c[i].uv[0][0] = u + float(i & 1), c[i].uv[0][1] = v + float(i >> 1);
    }
    const auto base = uint16_t(d.v.size());
    d.v.insert(d.v.end(), std::begin(c), std::end(c));
    d.idx.insert(d.idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 1),
                               uint16_t(base + 3), uint16_t(base + 2)});
}

struct Scene {
    std::vector<Draw> ground, grass, rocks;
    Draw clouds, sky;
    Scene() {
        constexpr unsigned kChunks = 4;
        for (unsigned cz = 0; cz < kChunks; ++cz) {
            const float w0 = 1 / kNear + (1 / kFar - 1 / kNear) * float(cz) / kChunks;
            const float w1 = 1 / kNear + (1 / kFar - 1 / kNear) * float(cz + 1) / kChunks;
            for (unsigned cx = 0; cx < kChunks; ++cx) {
                Draw d;
                Grid(float(cx) * kOutW / kChunks - 0.5f, float(cx + 1) * kOutW / kChunks - 0.5f,
                     1 / w0, 1 / w1, 16, 0.25f, d.v, d.idx);
                ground.push_back(std::move(d));
            }
        }
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0, 1);
        for (unsigned k = 0; k < 6; ++k) {
            Draw d;
            for (unsigned q = 0; q < 400; ++q) {
                // Even in 1 / z up to a third of the way: near ones many.
                const float z = 1 / (1 / 1.2f - (1 / 1.2f - 1 / 20.0f) * u(rng));
                const float sx = u(rng) * (kOutW + 200) - 100;
                const OutdoorV4 foot = GroundAt(sx, z, 0.25f);
                const float h = 40 / z, half = 30 / z;
                AddQuad(d, foot, sx - half, sx + half, foot.y - h, foot.y, 0.0005f, 0, 0);
            }
            grass.push_back(std::move(d));
        }
        // Rocks and other small things: 120 draws of a box's five faces.
        for (unsigned k = 0; k < 120; ++k) {
            Draw d;
            const float z = 1 / (1 / 1.5f - (1 / 1.5f - 1 / 40.0f) * u(rng));
            const float sx = u(rng) * kOutW;
            const OutdoorV4 foot = GroundAt(sx, z, 0.25f);
            const float size = 60 / z;
            for (unsigned f = 0; f < 5; ++f) {
                const float x0 = sx - size + float(f) * size * 0.4f, y1 = foot.y - float(f) * size * 0.2f;
                AddQuad(d, foot, x0, x0 + size, y1 - size, y1, 0.001f * float(f + 1),
                        foot.uv[0][0], foot.uv[0][1]);
            }
            rocks.push_back(std::move(d));
        }
        Grid(-0.5f, kOutW - 0.5f, kNear, kFar, 8, 0.05f, clouds.v, clouds.idx);
        // The dome: rows from the top to a little below the horizon, at the
        // far end of the depth range.
        for (unsigned j = 0; j <= 8; ++j) {
            for (unsigned i = 0; i <= 16; ++i) {
                OutdoorV4 v{};
                v.x = float(i) * kOutW / 16 - 0.5f;
                v.y = float(j) * (kHorizon + 40) / 8 - 0.5f;
                v.z = 0.9999f;
                v.rhw = 1.0f / (1 + float(j));
                v.c = 0xFFFFFFFF;
                v.spec = 0xFF000000u;
                for (unsigned n = 0; n < 4; ++n)
                    v.uv[n][0] = float(i) * 0.2f * float(n + 1), v.uv[n][1] = float(j) * 0.3f;
                sky.v.push_back(v);
            }
        }
        for (unsigned j = 0; j < 8; ++j) {
            for (unsigned i = 0; i < 16; ++i) {
                const auto a = uint16_t(j * 17 + i), b = uint16_t(a + 1), c = uint16_t(a + 17),
                           d = uint16_t(c + 1);
                sky.idx.insert(sky.idx.end(), {a, b, c, b, d, c});
            }
        }
    }
};

struct Rig {
    Outdoor o;
    IDirect3DPixelShader9* ps[4] = {};  // ground, grass, sky dome, cloud dome
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    struct Range {
        int base;
        UINT verts, start, prims;
    };
    std::vector<Range> ground, grass, rocks;
    Range clouds{}, sky{};
    explicit Rig(const Scene& s) {
        // Every draw's vertices and indices in one buffer each.
        std::vector<OutdoorV4> verts;
        std::vector<uint16_t> indices;
        auto add = [&](const Draw& d) {
            Range r{int(verts.size()), UINT(d.v.size()), UINT(indices.size()),
                    UINT(d.idx.size() / 3)};
            verts.insert(verts.end(), d.v.begin(), d.v.end());
            indices.insert(indices.end(), d.idx.begin(), d.idx.end());
            return r;
        };
        for (const Draw& d : s.ground)
            ground.push_back(add(d));
        for (const Draw& d : s.grass)
            grass.push_back(add(d));
        for (const Draw& d : s.rocks)
            rocks.push_back(add(d));
        clouds = add(s.clouds);
        sky = add(s.sky);
        void* at = nullptr;
        o.dev->CreateVertexBuffer(UINT(verts.size() * sizeof(OutdoorV4)), D3DUSAGE_WRITEONLY, 0,
                                  D3DPOOL_MANAGED, &vb, nullptr);
        o.dev->CreateIndexBuffer(UINT(indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                 D3DPOOL_MANAGED, &ib, nullptr);
        if (vb && vb->Lock(0, 0, &at, 0) == D3D_OK) {
            std::memcpy(at, verts.data(), verts.size() * sizeof(OutdoorV4));
            vb->Unlock();
        }
        if (ib && ib->Lock(0, 0, &at, 0) == D3D_OK) {
            std::memcpy(at, indices.data(), indices.size() * 2);
            ib->Unlock();
        }
        o.dev->SetStreamSource(0, vb, 0, sizeof(OutdoorV4));
        o.dev->SetIndices(ib);
        const std::vector<DWORD> code[4] = {Outdoor11(true), Outdoor11(false), Sky11(false, false),
                                            Sky11(true, false)};
        for (unsigned k = 0; k < 4; ++k)
            o.dev->CreatePixelShader(code[k].data(), &ps[k]);
        const float consts[8] = {0.45f, 0.5f, 0.55f, 1.0f, 0.95f, 0.9f, 0.85f, 1.0f};
        o.dev->SetPixelShaderConstantF(0, consts, 2);
        o.dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xC0FFFFFF);
        o.dev->SetSamplerState(1, D3DSAMP_ADDRESSU, 3);
        o.dev->SetSamplerState(1, D3DSAMP_ADDRESSV, 3);
        // The ground's third and fourth reads and the domes' as the game
        // reads them (its meadow takes no point-filtered read).
        BenchLinear(o.dev, 2);
        BenchLinear(o.dev, 3);
        o.dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x400);
    }
    ~Rig() {
        o.dev->SetPixelShader(nullptr);
        for (IDirect3DPixelShader9* p : ps) {
            if (p)
                p->Release();
        }
        for (DWORD s = 2; s < 4; ++s)
            o.dev->SetTexture(s, nullptr);
        o.dev->SetStreamSource(0, nullptr, 0, 0);
        o.dev->SetIndices(nullptr);
        if (vb)
            vb->Release();
        if (ib)
            ib->Release();
    }
    bool Ok() const { return ps[0] && ps[1] && ps[2] && ps[3] && vb && ib; }
    void Blend(bool on) {
        IDirect3DDevice9* dev = o.dev;
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, on);
        dev->SetRenderState(D3DRS_SRCBLEND, 5);
        dev->SetRenderState(D3DRS_DESTBLEND, 6);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, on);
        dev->SetRenderState(D3DRS_ALPHAFUNC, 7);  // GREATEREQUAL
        dev->SetRenderState(D3DRS_ALPHAREF, 0x50);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, !on);
    }
    void Put(const Range& r) {
        o.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, r.base, 0, r.verts, r.start, r.prims);
    }
    void Frame() {
        IDirect3DDevice9* dev = o.dev;
        const D3DRECT all{0, 0, kOutW, kOutH};
        dev->Clear(1, &all, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF304050, 1.0f, 0);
        for (DWORD st = 2; st < 4; ++st)
            dev->SetTexture(st, o.tex[st - 2]);
        Blend(false);
        dev->SetPixelShader(ps[0]);
        for (const Range& r : ground)
            Put(r);
        for (const Range& r : rocks)
            Put(r);
        Blend(true);
        dev->SetPixelShader(ps[1]);
        for (const Range& r : grass)
            Put(r);
        // The cloud layer: its three stages over the ground.
        dev->SetPixelShader(nullptr);
        dev->SetRenderState(D3DRS_ALPHAREF, 1);
        for (DWORD st = 0; st < 2; ++st) {
            dev->SetTextureStageState(st, D3DTSS_COLOROP, 4);
            dev->SetTextureStageState(st, D3DTSS_COLORARG1, 2);
            dev->SetTextureStageState(st, D3DTSS_COLORARG2, 1);
            dev->SetTextureStageState(st, D3DTSS_ALPHAOP, 4);
            dev->SetTextureStageState(st, 5 /* ALPHAARG1 */, 2);
            dev->SetTextureStageState(st, 6 /* ALPHAARG2 */, 1);
            dev->SetTextureStageState(st, D3DTSS_TEXCOORDINDEX, st);
        }
        dev->SetTextureStageState(2, D3DTSS_COLOROP, 3);
        dev->SetTextureStageState(2, D3DTSS_COLORARG1, 1);
        dev->SetTextureStageState(2, D3DTSS_COLORARG2, 1);
        dev->SetTextureStageState(2, D3DTSS_ALPHAOP, 4);
        dev->SetTextureStageState(2, 5 /* ALPHAARG1 */, 3);
        dev->SetTextureStageState(2, 6 /* ALPHAARG2 */, 1);
        for (DWORD st = 2; st < 4; ++st)
            dev->SetTexture(st, nullptr);
        Put(clouds);
        for (DWORD st = 0; st < 3; ++st)
            dev->SetTextureStageState(st, D3DTSS_COLOROP, st ? 1 : 4);  // back to the defaults
        for (DWORD st = 2; st < 4; ++st)
            dev->SetTexture(st, o.tex[st - 2]);
        // The domes behind the ground.
        Blend(false);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
        dev->SetPixelShader(ps[2]);
        Put(sky);
        Blend(true);
        dev->SetPixelShader(ps[3]);
        Put(sky);
    }
};

}  // namespace meadow

void BM_SoftMeadowFlush(benchmark::State& state) {
    static const meadow::Scene scene;
    uint64_t one = 0;
    {
        D3dSetThreadHooks(nullptr);
        meadow::Rig rig(scene);
        if (!rig.Ok()) {
            state.SkipWithError("the device refused a shader or a buffer");
            return;
        }
        rig.Frame();
        one = BenchTargetSum(rig.o.dev, kOutW, kOutH);
    }
    static const D3dThreadHooks hooks{BenchStartThread, BenchJoinThread};
    D3dSetThreadHooks(&hooks);
    {
        meadow::Rig rig(scene);
        for (auto _ : state) {
            rig.Frame();
            BenchMakeDraws(state, rig.o.dev);
        }
        if (BenchTargetSum(rig.o.dev, kOutW, kOutH) != one)
            state.SkipWithError("the tile threads' frame differs from the one thread's");
    }
    D3dSetThreadHooks(nullptr);
    state.counters["threads"] = d3d::TileThreadCount();
    state.counters["load"] = BenchLoadAverage();
}
BENCHMARK(BM_SoftMeadowFlush)->Unit(benchmark::kMillisecond)->UseRealTime();

template <class F>
F Proc(const char* name) {
    return reinterpret_cast<F>(OSMesaGetProcAddress(name));
}

void BM_LlvmpipeFragmentProgram(benchmark::State& state) {
    setenv("LP_NUM_THREADS", "1", 1);
    d3dtest::GlRef gl(kW, kH);
    auto gen = Proc<PFNGLGENPROGRAMSARBPROC>("glGenProgramsARB");
    auto bind = Proc<PFNGLBINDPROGRAMARBPROC>("glBindProgramARB");
    auto source = Proc<PFNGLPROGRAMSTRINGARBPROC>("glProgramStringARB");
    auto local = Proc<PFNGLPROGRAMLOCALPARAMETER4FVARBPROC>("glProgramLocalParameter4fvARB");
    if (!gl.Ok() || !gen || !bind || !source || !local) {
        state.SkipWithError("no ARB fragment programs");
        return;
    }
    gl.Clear();
    std::mt19937 rng(5);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    for (unsigned n = 256, l = 0; n; n >>= 1, ++l) {
        std::vector<uint32_t> px(size_t(n) * n);
        for (uint32_t& p : px)
            p = 0x80000000u | (rng() & 0x7F7F7F) | (l * 20) << 16 | (0x3F + (rng() & 0x3F)) << 24;
        d3dtest::GlRef::TexLevel(GL_TEXTURE_2D, int(l), int(n), int(n), px);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    const char program[] =
        "!!ARBfp1.0\n"
        "TEMP t;\n"
        "TEX t, fragment.texcoord[0], texture[0], 2D;\n"
        "MAD result.color, t, program.local[0], fragment.color;\n"
        "END\n";
    GLuint fp = 0;
    gen(1, &fp);
    bind(GL_FRAGMENT_PROGRAM_ARB, fp);
    source(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(sizeof program - 1),
           program);
    if (glGetError() != GL_NO_ERROR) {
        state.SkipWithError("the fragment program was refused");
        return;
    }
    local(GL_FRAGMENT_PROGRAM_ARB, 0, kFactor);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    auto v = [](const TexQuadV& q) {
        d3dtest::SceneV s{q.x, q.y, 0, 1, q.c};
        s.tex[0] = q.u, s.tex[1] = q.v;
        return s;
    };
    const std::vector<d3dtest::SceneV> quad = {v(kQuad[0]), v(kQuad[1]), v(kQuad[3]),
                                               v(kQuad[2])};
    for (auto _ : state) {
        gl.Draw(GL_QUADS, quad);
        gl.Finish();
    }
    state.counters["pixel/s"] =
        benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    glDeleteTextures(1, &name);
}
BENCHMARK(BM_LlvmpipeFragmentProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
