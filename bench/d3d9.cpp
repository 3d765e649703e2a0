// The software device's renderer beside OSMesa's llvmpipe (one thread,
// LP_NUM_THREADS=1) on the same scenes, in one run:
// - 10,000 small triangles through an m4x4, one-light vertex shader (GL:
//   the same transform and one directional light): triangles per second;
// - full-screen blended Gouraud quads at 800 x 600: pixels per second,
//   beside a memcpy of the target;
// - full-screen textured quads at 800 x 600 (a 256 x 256 A8R8G8B8 texture
//   with mips, LINEAR, minified at a level of detail of 0.77 so every
//   pixel mixes two levels), modulated by the diffuse colour and
//   alpha-blended: pixels per second.
// Our device draws on one thread (no thread starter is installed), except
// in BM_SoftTexturedQuadsThreads, which starts its tile threads.
//
//   build/bench/bench/bench_d3d9 --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench/benchd3d9.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/glref.h"
#include "platform/d3d9/render.h"

namespace {

using namespace win;

constexpr int kW = 800, kH = 600;
constexpr int kTriangles = 10000;

struct Mesh {
    std::vector<float> v;  // x, y, z, nx, ny, nz per vertex; 3 per triangle
};

const Mesh& SmallTriangles() {
    static Mesh m = [] {
        Mesh m;
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> p(-0.95f, 0.95f), d(-0.02f, 0.02f), n(-1, 1);
        for (int i = 0; i < kTriangles; ++i) {
            float cx = p(rng), cy = p(rng), cz = 0.5f + 0.4f * p(rng);
            float nx = n(rng), ny = n(rng), nz = 1;
            for (int k = 0; k < 3; ++k) {
                float dx = d(rng), dy = d(rng);
                m.v.insert(m.v.end(), {cx + dx, cy + dy, cz, nx, ny, nz});
            }
        }
        return m;
    }();
    return m;
}

struct Device {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    Device() {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        dev = BenchCreateDevice(d3d, u"BenchD3d", kW, kH, true);
        dev->BeginScene();
    }
    ~Device() {
        dev->EndScene();
        dev->Release();
        d3d->Release();
    }
};

DWORD Reg(unsigned type, unsigned num) {
    return 0x80000000u | (type & 7) << 28 | num;
}

void BM_SoftTriangles(benchmark::State& state) {
    Device d;
    IDirect3DDevice9* dev = d.dev;
    // oPos = v0 * c0..c3; oD0 = max(dot(n, c4), 0) * c5
    const DWORD vs[] = {
        0xFFFE0101, 31, 0x80000000u, Reg(1, 0) | 0xF0000, 31, 0x80000003u, Reg(1, 1) | 0xF0000,
        20, Reg(4, 0) | 0xF0000, Reg(1, 0) | 0xE40000, Reg(2, 0) | 0xE40000,
        8, Reg(0, 0) | 0xF0000, Reg(1, 1) | 0xE40000, Reg(2, 4) | 0xE40000,
        11, Reg(0, 0) | 0xF0000, Reg(0, 0) | 0xE40000, Reg(2, 6) | 0xE40000,
        5, Reg(5, 0) | 0xF0000, Reg(0, 0) | 0xE40000, Reg(2, 5) | 0xE40000,
        0x0000FFFF};
    IDirect3DVertexShader9* shader = nullptr;
    dev->CreateVertexShader(vs, &shader);
    dev->SetVertexShader(shader);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    const float consts[] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                            0.3f, 0.4f, 0.866f, 0, 1, 0.8f, 0.6f, 1, 0, 0, 0, 0};
    dev->SetVertexShaderConstantF(0, consts, 7);
    dev->SetRenderState(D3DRS_CULLMODE, 1);
    const Mesh& m = SmallTriangles();
    for (auto _ : state) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, m.v.data(), 24);
    }
    state.counters["tri/s"] =
        benchmark::Counter(double(kTriangles) * state.iterations(), benchmark::Counter::kIsRate);
    shader->Release();
}
BENCHMARK(BM_SoftTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void GlLlvmpipeOneThread() {
    setenv("LP_NUM_THREADS", "1", 1);
}

void BM_LlvmpipeTriangles(benchmark::State& state) {
    GlLlvmpipeOneThread();
    d3dtest::GlRef gl(kW, kH);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float dir[4] = {0.3f, 0.4f, 0.866f, 0}, col[4] = {1, 0.8f, 0.6f, 1},
                black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, dir);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, col);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    const Mesh& m = SmallTriangles();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 24, m.v.data());
    glNormalPointer(GL_FLOAT, 24, m.v.data() + 3);
    for (auto _ : state) {
        gl.Clear();
        glDrawArrays(GL_TRIANGLES, 0, kTriangles * 3);
        gl.Finish();
    }
    state.counters["tri/s"] =
        benchmark::Counter(double(kTriangles) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LlvmpipeTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

struct QuadV {
    float x, y, z, rhw;
    DWORD c;
};

void BM_SoftBlendedQuads(benchmark::State& state) {
    Device d;
    IDirect3DDevice9* dev = d.dev;
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->SetRenderState(D3DRS_CULLMODE, 1);
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, 5);
    dev->SetRenderState(D3DRS_DESTBLEND, 6);
    const QuadV q[4] = {{-0.5f, -0.5f, 0, 1, 0x80FF0000}, {kW - 0.5f, -0.5f, 0, 1, 0x8000FF00},
                        {-0.5f, kH - 0.5f, 0, 1, 0x800000FF}, {kW - 0.5f, kH - 0.5f, 0, 1, 0x80FFFFFF}};
    for (auto _ : state)
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(QuadV));
    state.counters["pixel/s"] =
        benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoftBlendedQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LlvmpipeBlendedQuads(benchmark::State& state) {
    GlLlvmpipeOneThread();
    d3dtest::GlRef gl(kW, kH);
    gl.Clear();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const std::vector<d3dtest::SceneV> q = {
        {-0.5f, -0.5f, 0, 1, 0x80FF0000}, {kW - 0.5f, -0.5f, 0, 1, 0x8000FF00},
        {kW - 0.5f, kH - 0.5f, 0, 1, 0x80FFFFFF}, {-0.5f, kH - 0.5f, 0, 1, 0x800000FF}};
    for (auto _ : state) {
        gl.Draw(GL_QUADS, q);
        gl.Finish();
    }
    state.counters["pixel/s"] =
        benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LlvmpipeBlendedQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// 256 x 256 with its chain: a tint per level over a pattern.
std::vector<std::vector<uint32_t>> TextureLevels() {
    std::vector<std::vector<uint32_t>> levels;
    std::mt19937 rng(5);
    for (unsigned n = 256, l = 0; n; n >>= 1, ++l) {
        std::vector<uint32_t> px(size_t(n) * n);
        for (uint32_t& p : px)
            p = 0x80000000u | (rng() & 0x7F7F7F) | (l * 20) << 16 | (0x3F + (rng() & 0x3F)) << 24;
        levels.push_back(std::move(px));
    }
    return levels;
}

struct TexQuadV {
    float x, y, z, rhw;
    DWORD c;
    float u, v;
};

void SoftTexturedQuads(benchmark::State& state) {
    Device d;
    IDirect3DDevice9* dev = d.dev;
    std::vector<std::vector<uint32_t>> levels = TextureLevels();
    IDirect3DTexture9* t = nullptr;
    dev->CreateTexture(256, 256, UINT(levels.size()), 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t,
                       nullptr);
    for (UINT l = 0; l < levels.size(); ++l) {
        D3DLOCKED_RECT lr{};
        t->LockRect(l, &lr, nullptr, 0);
        unsigned n = 256 >> l;
        for (unsigned y = 0; y < n; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * size_t(lr.Pitch),
                        &levels[l][size_t(y) * n], size_t(n) * 4);
        t->UnlockRect(l);
    }
    dev->SetTexture(0, t);
    for (DWORD s : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
        dev->SetSamplerState(0, s, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, 4);  // MODULATE texture, diffuse
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, 0);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, 4);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, 0);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | 0x100);
    dev->SetRenderState(D3DRS_CULLMODE, 1);
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, 5);
    dev->SetRenderState(D3DRS_DESTBLEND, 6);
    const TexQuadV q[4] = {{-0.5f, -0.5f, 0, 1, 0xC0FF8040, 0, 0},
                           {kW - 0.5f, -0.5f, 0, 1, 0xC040FF80, 4, 0},
                           {-0.5f, kH - 0.5f, 0, 1, 0xC08040FF, 0, 4},
                           {kW - 0.5f, kH - 0.5f, 0, 1, 0xC0FFFFFF, 4, 4}};
    for (auto _ : state)
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TexQuadV));
    state.counters["pixel/s"] =
        benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
    dev->SetTexture(0, nullptr);
    t->Release();
}

void BM_SoftTexturedQuads(benchmark::State& state) {
    SoftTexturedQuads(state);
}
BENCHMARK(BM_SoftTexturedQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

void* StartThread(void (*proc)(void*), void* arg, const char*) {
    return new std::thread(proc, arg);
}
void JoinThread(void* t) {
    static_cast<std::thread*>(t)->join();
    delete static_cast<std::thread*>(t);
}

// The same with the device's tile threads (QV_D3D_THREADS, else the
// processors up to 8).
void BM_SoftTexturedQuadsThreads(benchmark::State& state) {
    static const D3dThreadHooks hooks{StartThread, JoinThread};
    D3dSetThreadHooks(&hooks);
    SoftTexturedQuads(state);
    D3dSetThreadHooks(nullptr);
}
BENCHMARK(BM_SoftTexturedQuadsThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LlvmpipeTexturedQuads(benchmark::State& state) {
    GlLlvmpipeOneThread();
    d3dtest::GlRef gl(kW, kH);
    gl.Clear();
    std::vector<std::vector<uint32_t>> levels = TextureLevels();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    for (size_t l = 0; l < levels.size(); ++l)
        d3dtest::GlRef::TexLevel(GL_TEXTURE_2D, int(l), 256 >> l, 256 >> l, levels[l]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    auto v = [](float x, float y, uint32_t c, float u, float w) {
        d3dtest::SceneV s{x, y, 0, 1, c};
        s.tex[0] = u, s.tex[1] = w;
        return s;
    };
    const std::vector<d3dtest::SceneV> q = {
        v(-0.5f, -0.5f, 0xC0FF8040, 0, 0), v(kW - 0.5f, -0.5f, 0xC040FF80, 4, 0),
        v(kW - 0.5f, kH - 0.5f, 0xC0FFFFFF, 4, 4), v(-0.5f, kH - 0.5f, 0xC08040FF, 0, 4)};
    for (auto _ : state) {
        gl.Draw(GL_QUADS, q);
        gl.Finish();
    }
    state.counters["pixel/s"] =
        benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
    glDeleteTextures(1, &name);
}
BENCHMARK(BM_LlvmpipeTexturedQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyTarget(benchmark::State& state) {
    std::vector<uint8_t> a(size_t(kW) * kH * 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["pixel/s"] =
        benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyTarget)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
