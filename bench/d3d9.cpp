// The software device's renderer beside OSMesa's llvmpipe (one thread,
// LP_NUM_THREADS=1) on the same scenes, in one run:
// - 10,000 small triangles through an m4x4, one-light vertex shader (GL:
//   the same transform and one directional light): triangles per second;
// - full-screen blended Gouraud quads at 800 x 600: pixels per second,
//   beside a memcpy of the target.
// Our device draws on one thread here (no thread starter is installed).
//
//   build/bench/bench/bench_d3d9 --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/glref.h"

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
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"BenchD3d";
        RegisterClassExW(&wc);
        HWND w = CreateWindowExW(0, u"BenchD3d", u"", WS_POPUP, 0, 0, kW, kH, nullptr, nullptr,
                                 nullptr, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kW;
        pp.BackBufferHeight = kH;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = w;
        pp.Windowed = 1;
        pp.EnableAutoDepthStencil = 1;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, w, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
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
