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
//   build/bench/bench_d3d9ps --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES 0
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/benchd3d9.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9test.h"
#include "platform/d3d9/glref.h"

namespace {

using namespace win;

constexpr int kW = 800, kH = 600;
const float kFactor[4] = {0.75f, 0.5f, 0.625f, 1.0f};  // c0, and the texture factor

struct Device {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DTexture9* tex = nullptr;
    Device() {
        // An adapter with ps_2_0: the program's own once it reports them,
        // else the shader model 2 test profile (the same renderer).
        d3d = BenchCreateD3d();
        D3DCAPS9 caps{};
        d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
        if ((caps.PixelShaderVersion & 0xFFFF) < 0x200) {
            d3d->Release();
            D3dTestSetAdapters({*D3dProfileFind("sm2")});
            d3d = BenchCreateD3d();
        }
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
        for (DWORD s : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
            dev->SetSamplerState(0, s, D3DTEXF_LINEAR);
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
