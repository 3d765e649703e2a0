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
// The BM_Scene* benchmarks (further down) draw the world's kinds of scene
// on one thread, on every tile thread and in llvmpipe with its rasteriser
// on the calling thread; compare the one-thread figures of one run with
// each other, as other work on the machine moves them all. A loaded
// machine (the load average above the processors) shows no speed-up of
// the tile threads at all: read their figures on a quiet one.
// Every device here is the software device (BenchCreateD3d), and every
// iteration makes the draws the device recorded for its frame
// (BenchMakeDraws), so the figures are those of drawing; a Scene
// benchmark whose frames went undrawn ends with an error.
// BM_SceneRatio* draw each scene on our one thread and in llvmpipe frame
// after frame in one run and give the ratio of the median frame times
// ("soft/gl"), the figure to compare on a loaded machine. On 8 processors
// under a load average of 17-25 (other work), 800 x 600: lit 1.57-1.62,
// depth 1.46-1.54, depth through SELECTARG1 DIFFUSE 1.50-1.59, textured
// 1.47-1.69 (one-thread frames of 31-45 ms beside llvmpipe's 19-27 ms):
// every scene within 2x. BM_SceneMapView* draw a map view's worth of
// ground (further down) at 1280 x 1024: 75-115 ms a frame on one thread.
// Run at real-time priority (chrt -f 10, so that the other work does not
// starve the tile threads), 8 tile threads took 26-29 ms for its 49 chunk
// draws (35-39 frames a second; 31-40 ms while a job's caller slept
// instead of waiting awake for the last workers) and 14-16 ms for the same
// triangles as one draw (BM_SceneMapViewOneDrawSoftN, 60-70 frames a
// second): each draw ended with a wait for its slowest job (its tiles now
// wait for the frame's, below, but its vertex and set-up jobs do not).
// BM_SceneMapViewRead* draw the same map view on the software device (every
// tile thread) and on the OpenGL device (the vertex shader as GLSL, Mesa's
// llvmpipe on every processor), each frame read back, as the OpenGL
// device's headless frames are drawn only when read: on 8 processors under
// a load average of 13-20 (other work), medians of three runs of 7-12
// frames: 119 ms (89-120) a frame on the software device, 66 ms (44-88)
// on the OpenGL device, 1.8x; the clear and read-back alone 1.1 and 5.1
// ms. Since the tile threads draw a frame's draws together (the tiles of
// the 49 chunk draws in one pass), at real-time priority under a load of
// about 24: 22-26 ms a frame (their tiles drawn draw by draw: 24-26 ms;
// the same triangles as one draw 15-17 ms): what is left between them is
// each draw's own vertex and set-up jobs.
// BM_SceneMapViewRatio draws the two frame after frame in one run and
// gives the ratio of the medians: under a load average of 27-40, 1.95-2.16
// in four runs of 10-22 frames a device (software 117-205 ms, OpenGL
// 56-105 ms), 1.3-2.3 in runs of 9-15 frames at the busiest, 2.4-3.5
// under a load average of about 16 (software 59-134 ms, OpenGL 24-39
// ms); llvmpipe's
// rasteriser threads take nearly all of the OpenGL frame, the calling
// thread's fetch and llvmpipe's vertex stage about 14 ms of processor time.
// BM_DrawCalls*: 1,000 one-triangle draws, a constant set before each,
// then the read-back: 12-14 ms on the software device (recorded, then
// rasterised on its threads); 9.3-12.5 ms on the OpenGL device while each
// draw asked EGL whether its context was current (a system call in the
// dispatch library) and formatted its program's key as text, 3.3-5.9 ms
// since (about 3-4 microseconds a draw).
//
//   build/release/bench/bench_d3d9 --benchmark_counters_tabular=true
//   build/release/bench/bench_d3d9 --benchmark_filter=Scene
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench/benchd3d9.h"
#include "bench/ratio.h"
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
        d3d = BenchCreateD3d();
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
        BenchMakeDraws(state, dev);
    }
    state.counters["tri/s"] =
        benchmark::Counter(double(kTriangles) * state.iterations(), benchmark::Counter::kIsRate);
    shader->Release();
}
BENCHMARK(BM_SoftTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void GlLlvmpipeOneThread() {
    setenv("LP_NUM_THREADS", "1", 1);
}

// llvmpipe's fixed-function light the device's lit scenes match: one
// directional light, no ambient, white material; the mesh's positions and
// normals interleaved six floats a vertex.
void GlLitMesh(const Mesh& m) {
    // Direct3D's pixel centres sit where its clip space's -1 and 1 fall
    // (GL's half a pixel inside): the same pixels are covered a half pixel
    // right and down.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glTranslatef(1.0f / kW, -1.0f / kH, 0);
    glMatrixMode(GL_MODELVIEW);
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
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 24, m.v.data());
    glNormalPointer(GL_FLOAT, 24, m.v.data() + 3);
}

void BM_LlvmpipeTriangles(benchmark::State& state) {
    GlLlvmpipeOneThread();
    d3dtest::GlRef gl(kW, kH);
    GlLitMesh(SmallTriangles());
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
    for (auto _ : state) {
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(QuadV));
        BenchMakeDraws(state, dev);
    }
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
    BenchLinear(dev, 0);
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
    for (auto _ : state) {
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TexQuadV));
        BenchMakeDraws(state, dev);
    }
    state.counters["pixel/s"] =
        benchmark::Counter(double(kW) * kH * state.iterations(), benchmark::Counter::kIsRate);
    dev->SetTexture(0, nullptr);
    t->Release();
}

void BM_SoftTexturedQuads(benchmark::State& state) {
    SoftTexturedQuads(state);
}
BENCHMARK(BM_SoftTexturedQuads)->Unit(benchmark::kMillisecond)->UseRealTime();


// The same with the device's tile threads (QV_D3D_THREADS, else the
// processors up to 8).
void BM_SoftTexturedQuadsThreads(benchmark::State& state) {
    static const D3dThreadHooks hooks{BenchStartThread, BenchJoinThread};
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

// --- the world's scenes, each on one thread, on every tile thread and in
// llvmpipe with its rasteriser on the calling thread (LP_NUM_THREADS=0):
// - Lit: 20,000 triangles of about 60 pixels through the one-light vertex
//   shader, depth tested;
// - Depth: 64 opaque Gouraud quads of 20-60 % of the screen at random
//   depths, depth LESS (most fragments rejected);
// - DepthSelect: the same with stage 0 SELECTARG1 DIFFUSE (the same picture);
// - Textured: six large textured, blended quads.
// The frame's checksum is a counter, the same for one thread and threads.

constexpr int kLitTriangles = 20000;

const Mesh& LitTriangles() {
    static Mesh m = [] {
        Mesh m;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> p(-0.97f, 0.97f), n(-1, 1), z(0.05f, 0.95f);
        // Legs of 11 pixels: about 60 pixels each.
        const float sx = 11.0f * 2 / kW, sy = 11.0f * 2 / kH;
        for (int i = 0; i < kLitTriangles; ++i) {
            float cx = p(rng), cy = p(rng), cz = z(rng);
            float nx = n(rng), ny = n(rng), nz = 1;
            const float at[3][2] = {{cx, cy}, {cx + sx, cy}, {cx, cy - sy}};
            for (const auto& a : at)
                m.v.insert(m.v.end(), {a[0], a[1], cz, nx, ny, nz});
        }
        return m;
    }();
    return m;
}

struct SceneQuads {
    std::vector<QuadV> tris;  // triangle list
    std::vector<d3dtest::SceneV> quads;
};

const SceneQuads& DepthQuads() {
    static SceneQuads s = [] {
        SceneQuads s;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> f(0.2f, 0.6f), u(0, 1), z(0.02f, 0.98f);
        for (int i = 0; i < 64; ++i) {
            float area = f(rng), aspect = 0.75f + 0.5f * u(rng);
            float w = std::min(float(kW), std::sqrt(area * kW * kH * aspect));
            float h = std::min(float(kH), area * kW * kH / w);
            float x0 = u(rng) * (kW - w) - 0.5f, y0 = u(rng) * (kH - h) - 0.5f, d = z(rng);
            uint32_t c[4];
            for (uint32_t& k : c)
                k = 0xFF000000u | (uint32_t(rng()) & 0xFFFFFF);
            const QuadV q[4] = {{x0, y0, d, 1, c[0]}, {x0 + w, y0, d, 1, c[1]},
                                {x0 + w, y0 + h, d, 1, c[2]}, {x0, y0 + h, d, 1, c[3]}};
            for (int k : {0, 1, 2, 0, 2, 3})
                s.tris.push_back(q[k]);
            for (const QuadV& v : q)
                s.quads.push_back({v.x, v.y, v.z, 1, v.c});
        }
        return s;
    }();
    return s;
}

// Six quads of 70 % of the screen's width and height, stepped across it.
std::vector<TexQuadV> TexturedQuads() {
    std::vector<TexQuadV> v;
    const float w = kW * 0.7f, h = kH * 0.7f;
    for (int i = 0; i < 6; ++i) {
        float x0 = float(i) * (kW - w) / 5 - 0.5f, y0 = float(i % 3) * (kH - h) / 2 - 0.5f;
        float s = 0.25f * float(i);
        const TexQuadV q[4] = {{x0, y0, 0, 1, 0xC0FF8040, s, 0},
                               {x0 + w, y0, 0, 1, 0xC040FF80, s + 3, 0},
                               {x0 + w, y0 + h, 0, 1, 0xC0FFFFFF, s + 3, 3},
                               {x0, y0 + h, 0, 1, 0xC08040FF, s, 3}};
        for (int k : {0, 1, 2, 0, 2, 3})
            v.push_back(q[k]);
    }
    return v;
}

// Copies the back buffer into `copy` (w x h, system memory): the device
// draws what it recorded, and the OpenGL device reads its frame back.
void ReadBack(IDirect3DDevice9* dev, IDirect3DSurface9* copy) {
    IDirect3DSurface9* back = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (back) {
        dev->GetRenderTargetData(back, copy);
        back->Release();
    }
}

enum Scene { SCENE_LIT, SCENE_DEPTH, SCENE_DEPTH_SELECT, SCENE_TEXTURED };

// A scene on our device, set up once; Frame() clears and draws it, and the
// device makes the frame's draws then and there.
class SoftRig {
public:
    SoftRig(Scene scene, bool threads) {
        static const D3dThreadHooks hooks{BenchStartThread, BenchJoinThread};
        D3dSetThreadHooks(threads ? &hooks : nullptr);
        m_d3d = BenchCreateD3d();
        m_dev = BenchCreateDevice(m_d3d, u"BenchD3d", kW, kH, true);
        m_dev->BeginScene();
        IDirect3DDevice9* dev = m_dev;
        if (scene == SCENE_LIT) {
            const DWORD vs[] = {
                0xFFFE0101, 31, 0x80000000u, Reg(1, 0) | 0xF0000, 31, 0x80000003u,
                Reg(1, 1) | 0xF0000, 20, Reg(4, 0) | 0xF0000, Reg(1, 0) | 0xE40000,
                Reg(2, 0) | 0xE40000, 8, Reg(0, 0) | 0xF0000, Reg(1, 1) | 0xE40000,
                Reg(2, 4) | 0xE40000, 11, Reg(0, 0) | 0xF0000, Reg(0, 0) | 0xE40000,
                Reg(2, 6) | 0xE40000, 5, Reg(5, 0) | 0xF0000, Reg(0, 0) | 0xE40000,
                Reg(2, 5) | 0xE40000, 0x0000FFFF};
            dev->CreateVertexShader(vs, &m_shader);
            dev->SetVertexShader(m_shader);
            dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
            const float consts[] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                    0.3f, 0.4f, 0.866f, 0, 1, 0.8f, 0.6f, 1, 0, 0, 0, 0};
            dev->SetVertexShaderConstantF(0, consts, 7);
            dev->SetRenderState(D3DRS_CULLMODE, 1);
            const Mesh& m = LitTriangles();
            m_draw = [dev, &m] {
                dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kLitTriangles, m.v.data(), 24);
            };
            units = kLitTriangles;
        } else if (scene == SCENE_DEPTH || scene == SCENE_DEPTH_SELECT) {
            dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            dev->SetRenderState(D3DRS_CULLMODE, 1);
            dev->SetRenderState(D3DRS_ZFUNC, 2 /* LESS */);
            if (scene == SCENE_DEPTH_SELECT) {
                dev->SetTextureStageState(0, D3DTSS_COLOROP, 2 /* SELECTARG1 */);
                dev->SetTextureStageState(0, D3DTSS_COLORARG1, 0 /* DIFFUSE */);
                dev->SetTextureStageState(0, D3DTSS_ALPHAOP, 2 /* SELECTARG1 */);
                dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, 0 /* DIFFUSE */);
            } else {
                dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
            }
            const SceneQuads& q = DepthQuads();
            m_draw = [dev, &q] {
                dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(q.tris.size() / 3), q.tris.data(),
                                     sizeof(QuadV));
            };
            units = double(q.tris.size() / 6);
        } else {
            std::vector<std::vector<uint32_t>> levels = TextureLevels();
            dev->CreateTexture(256, 256, UINT(levels.size()), 0, D3DFMT_A8R8G8B8,
                               D3DPOOL_MANAGED, &m_texture, nullptr);
            for (UINT l = 0; l < levels.size(); ++l) {
                D3DLOCKED_RECT lr{};
                m_texture->LockRect(l, &lr, nullptr, 0);
                unsigned n = 256 >> l;
                for (unsigned y = 0; y < n; ++y)
                    std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * size_t(lr.Pitch),
                                &levels[l][size_t(y) * n], size_t(n) * 4);
                m_texture->UnlockRect(l);
            }
            dev->SetTexture(0, m_texture);
            BenchLinear(dev, 0);
            dev->SetTextureStageState(0, D3DTSS_COLOROP, 4);
            dev->SetTextureStageState(0, D3DTSS_COLORARG2, 0);
            dev->SetTextureStageState(0, D3DTSS_ALPHAOP, 4);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, 0);
            dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | 0x100);
            dev->SetRenderState(D3DRS_CULLMODE, 1);
            dev->SetRenderState(D3DRS_ZENABLE, 0);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            dev->SetRenderState(D3DRS_SRCBLEND, 5);
            dev->SetRenderState(D3DRS_DESTBLEND, 6);
            static const std::vector<TexQuadV> q = TexturedQuads();
            m_draw = [dev] {
                dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(q.size() / 3), q.data(),
                                     sizeof(TexQuadV));
            };
            units = 6;
        }
        m_draw();  // warm: textures decoded, scratch grown
        m_skipped = D3dTestSkippedDraws(m_dev) != 0;
        dev->CreateOffscreenPlainSurface(kW, kH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &m_copy,
                                         nullptr);
    }
    ~SoftRig() {
        if (m_copy)
            m_copy->Release();
        m_dev->SetTexture(0, nullptr);
        if (m_texture)
            m_texture->Release();
        if (m_shader) {
            m_dev->SetVertexShader(nullptr);
            m_shader->Release();
        }
        m_dev->EndScene();
        m_dev->Release();
        m_d3d->Release();
        D3dSetThreadHooks(nullptr);
    }
    void Frame() {
        m_dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0);
        m_draw();
        m_skipped = m_skipped || D3dTestSkippedDraws(m_dev) != 0;  // makes the draws
    }
    // A frame as a program that shows it sees it: drawn and read back into
    // system memory.
    void FrameRead() {
        m_dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0);
        m_draw();
        ReadBack(m_dev, m_copy);
    }
    // The last frame read, rows of 0xFFRRGGBB.
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> px(size_t(kW) * kH);
        D3DLOCKED_RECT lr{};
        if (m_copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (int y = 0; y < kH; ++y) {
                const auto* row =
                    static_cast<const uint32_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch / 4);
                for (int x = 0; x < kW; ++x)
                    px[size_t(y) * kW + size_t(x)] = row[x] | 0xFF000000u;
            }
            m_copy->UnlockRect();
        }
        return px;
    }
    // An error when a draw was skipped, or frames went undrawn.
    const char* Fault(uint64_t frames) const {
        uint64_t drawn = 0, spared = 0;
        D3dTestFrames(m_dev, &drawn, &spared);
        if (m_skipped)
            return "the device skipped draws";
        return drawn < frames + 1 ? "frames were recorded but not drawn" : nullptr;
    }
    uint64_t Sum() const { return BenchTargetSum(m_dev, kW, kH); }
    double units = 0;  // primitives of a frame

private:
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_dev = nullptr;
    IDirect3DVertexShader9* m_shader = nullptr;
    IDirect3DTexture9* m_texture = nullptr;
    IDirect3DSurface9* m_copy = nullptr;
    std::function<void()> m_draw;
    bool m_skipped = false;
};

// The same scene in llvmpipe, its rasteriser on the calling thread.
class GlRig {
public:
    explicit GlRig(Scene scene) {
        setenv("LP_NUM_THREADS", "0", 1);
        m_gl = std::make_unique<d3dtest::GlRef>(kW, kH);
        d3dtest::GlRef& gl = *m_gl;
        if (scene == SCENE_LIT) {
            GlLitMesh(LitTriangles());
            m_draw = [] { glDrawArrays(GL_TRIANGLES, 0, kLitTriangles * 3); };
            units = kLitTriangles;
        } else if (scene == SCENE_DEPTH || scene == SCENE_DEPTH_SELECT) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LESS);
            m_quads = DepthQuads().quads;
            m_draw = [this, &gl] { gl.Draw(GL_QUADS, m_quads); };
            units = double(m_quads.size() / 4);
        } else {
            std::vector<std::vector<uint32_t>> levels = TextureLevels();
            glGenTextures(1, &m_name);
            glBindTexture(GL_TEXTURE_2D, m_name);
            for (size_t l = 0; l < levels.size(); ++l)
                d3dtest::GlRef::TexLevel(GL_TEXTURE_2D, int(l), 256 >> l, 256 >> l, levels[l]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            glEnable(GL_TEXTURE_2D);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            for (const TexQuadV& v : TexturedQuads()) {
                d3dtest::SceneV sv{v.x, v.y, 0, 1, v.c};
                sv.tex[0] = v.u, sv.tex[1] = v.v;
                m_quads.push_back(sv);
            }
            m_draw = [this, &gl] { gl.Draw(GL_TRIANGLES, m_quads); };
            units = 6;
        }
        m_draw();  // warm: the shaders llvmpipe compiles for the state
        gl.Finish();
    }
    ~GlRig() {
        if (m_name)
            glDeleteTextures(1, &m_name);
    }
    void Frame() {
        m_gl->Clear();
        m_draw();
        m_gl->Finish();
    }
    // Drawn and read back, as the OpenGL device reads a frame: glFinish,
    // then glReadPixels of the whole target. Makes its context current
    // first, so rigs of several scenes take turns.
    void FrameRead() {
        m_gl->MakeCurrent();
        m_gl->Clear();
        m_draw();
        m_gl->Finish();
        m_read.resize(size_t(kW) * kH * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, m_read.data());
    }
    // The last frame read, in our rows (y down) of 0xFFRRGGBB.
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> px(size_t(kW) * kH);
        for (int y = 0; y < kH && !m_read.empty(); ++y) {
            for (int x = 0; x < kW; ++x) {
                const uint8_t* p = &m_read[(size_t(kH - 1 - y) * kW + size_t(x)) * 4];
                px[size_t(y) * kW + size_t(x)] =
                    0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
        }
        return px;
    }
    double units = 0;

private:
    std::unique_ptr<d3dtest::GlRef> m_gl;
    std::vector<d3dtest::SceneV> m_quads;
    std::function<void()> m_draw;
    GLuint m_name = 0;
    std::vector<uint8_t> m_read;
};

void SoftScene(benchmark::State& state, Scene scene, bool threads) {
    SoftRig rig(scene, threads);
    for (auto _ : state)
        rig.Frame();
    if (const char* fault = rig.Fault(uint64_t(state.iterations())))
        state.SkipWithError(fault);
    state.counters["prim/s"] =
        benchmark::Counter(rig.units * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["sum"] = double(rig.Sum() & 0xFFFFFFFFFFFFull);
}

void LlvmpipeScene(benchmark::State& state, Scene scene) {
    GlRig rig(scene);
    for (auto _ : state)
        rig.Frame();
    state.counters["prim/s"] =
        benchmark::Counter(rig.units * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Our one-thread frame beside llvmpipe's in alternating batches of one run
// (bench/ratio.h): "soft/gl" is the ratio of the median frame times, which
// the machine's other work moves far less than either figure alone.
void SceneRatio(benchmark::State& state, Scene scene) {
    SoftRig soft(scene, false);
    GlRig gl(scene);
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("soft", 1, [&] { soft.Frame(); });
        ratio.Time("gl", 1, [&] { gl.Frame(); });
    }
    if (const char* fault = soft.Fault(uint64_t(state.iterations())))
        state.SkipWithError(fault);
    ratio.Report(state, "soft", "gl");
    state.counters["soft ms"] = ratio.Median("soft") * 1000;
    state.counters["gl ms"] = ratio.Median("gl") * 1000;
}

void BM_SceneLitSoft1(benchmark::State& s) { SoftScene(s, SCENE_LIT, false); }
void BM_SceneLitSoftN(benchmark::State& s) { SoftScene(s, SCENE_LIT, true); }
void BM_SceneLitLlvmpipe(benchmark::State& s) { LlvmpipeScene(s, SCENE_LIT); }
void BM_SceneDepthSoft1(benchmark::State& s) { SoftScene(s, SCENE_DEPTH, false); }
void BM_SceneDepthSoftN(benchmark::State& s) { SoftScene(s, SCENE_DEPTH, true); }
void BM_SceneDepthLlvmpipe(benchmark::State& s) { LlvmpipeScene(s, SCENE_DEPTH); }
void BM_SceneDepthSelectSoft1(benchmark::State& s) { SoftScene(s, SCENE_DEPTH_SELECT, false); }
void BM_SceneDepthSelectSoftN(benchmark::State& s) { SoftScene(s, SCENE_DEPTH_SELECT, true); }
void BM_SceneTexturedSoft1(benchmark::State& s) { SoftScene(s, SCENE_TEXTURED, false); }
void BM_SceneTexturedSoftN(benchmark::State& s) { SoftScene(s, SCENE_TEXTURED, true); }
void BM_SceneTexturedLlvmpipe(benchmark::State& s) { LlvmpipeScene(s, SCENE_TEXTURED); }
BENCHMARK(BM_SceneLitSoft1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneLitSoftN)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneLitLlvmpipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneDepthSoft1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneDepthSoftN)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneDepthSelectSoft1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneDepthSelectSoftN)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneDepthLlvmpipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneTexturedSoft1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneTexturedSoftN)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneTexturedLlvmpipe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneRatioLit(benchmark::State& s) { SceneRatio(s, SCENE_LIT); }
void BM_SceneRatioDepth(benchmark::State& s) { SceneRatio(s, SCENE_DEPTH); }
void BM_SceneRatioDepthSelect(benchmark::State& s) { SceneRatio(s, SCENE_DEPTH_SELECT); }
void BM_SceneRatioTextured(benchmark::State& s) { SceneRatio(s, SCENE_TEXTURED); }
BENCHMARK(BM_SceneRatioLit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SceneRatioDepth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SceneRatioDepthSelect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SceneRatioTextured)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// --- side by side, as a program that shows its frames meets them ---
// BM_BesideLlvmpipe draws, round after round in one run:
// - each of three scenes (Textured, Lit, Depth above) on our device and in
//   llvmpipe, one thread each (ours without a thread starter, llvmpipe's
//   rasteriser on the calling thread), every frame read back into system
//   memory (GetRenderTargetData; glFinish and glReadPixels of the same
//   size);
// - the lit scene on every tile thread, read back the same way;
// - one piece of plain arithmetic on one thread and as many pieces on as
//   many threads as the device has tile threads, at the same moment: what
//   the machine gives threads then (the control of the tiles' speed-up).
// In each round the device and llvmpipe take turns at going first.
// Counters, each the median of the rounds' own ratios or times:
// - "tex", "lit", "depth": our frame time over llvmpipe's (below 1 is
//   faster); "tex ms", "tex gl ms" and so on: the two frame times;
// - "tiles": the lit scene's one-thread frame time over the tile threads';
//   "tiles ms" their frame time; "tiles cores": the processor time the
//   process took over the tiles' frame (getrusage; their spinning
//   included) over its wall time; "arith": the arithmetic's speed-up on as
//   many threads; "tiles/arith"; "rounds";
// - "threads": the tile threads; "load": the machine's load average over
//   the last minute, at the start and the end (other work: on a quiet
//   machine it stays below 1);
// - "tex off", "lit off", "depth off": the share of the pixels that
//   differ from llvmpipe's by more than 8 in a channel (its rules for
//   edges, rounding and levels of detail are not ours).
//
//
// Figures on 8 processors (other work beside: the load averages given),
// each line one run of 16-23 rounds (58 at real-time priority):
//   load 18-22:  tex 1.46-1.54  lit 1.64-1.83  depth 1.28-1.37
//                tiles 1.06-1.52  arith 1.40-2.21  tiles/arith 0.59-0.75
//   chrt -f 10, load 22-23 (the other work cannot take the processors
//   from ours; what a quiet machine would give):
//                tex 1.32  lit 1.62  depth 1.29  tiles 3.81  arith 7.4
//                tiles/arith 0.52
// Since a tile fetches its next primitive's set-up ahead (the lit scene
// about a tenth faster), one run each:
//   load 17-18:  tex 1.21  lit 1.29  depth 1.33  tiles 0.97  arith 1.43
//                tiles/arith 0.68 (frames: tex 44 / 36 ms, lit 34 / 27,
//                depth 30 / 22, tiles 34)
//   chrt -f 10, load 17-18:
//                tex 1.18  lit 1.35  depth 1.31  tiles 3.94  arith 7.38
//                tiles/arith 0.53 (tiles 6.6 ms beside one thread's 26)
// (lit 1.72-1.83 came before llvmpipe's lit scene moved by half a pixel
// to Direct3D's centres: its "lit off" went from 0.26 to 0.0007.) Before
// this benchmark the same workloads measured by hand gave tex 2.15-2.36,
// lit 1.61 and depth 1.96. The tiles' speed-up with read-back is below
// BM_SceneLitSoftN's without it (4.3-4.8x at real-time priority): the
// clear, the recording of the frame's 1.4 MB of vertices and the read-back
// stay on one thread, and on a loaded machine the workers that sleep
// between a frame's jobs wake late, where the arithmetic's threads run
// without a break.
// Measured inside the lit frame on the tile threads (8, load 2-6): each of
// its jobs (the clear, the draw's set-up, its tiles) found six or seven of
// the seven workers asleep, and a worker took 0.8-2 ms to join: one that
// woke after a short job had closed slept through the next, the 50 us a
// worker looked out for the next job was shorter than a job's tail, and
// tiles side by side shared the cache lines where their rows meet (as did
// the set-up runs' lists), so the threads' work took 1.4-1.7 times one
// thread's. Since the tile threads stay awake through a frame and its
// read-back (yielding the processor while they look out for a job, up to
// 2 ms), a late worker looks out for the next job, tiles go out down the
// columns, set-up lists and bins have cache lines of their own and the
// read-back copies in bands on the threads, three runs each, alternated,
// on 8 processors:
//   before, load 3.3-5.5: tiles 3.14-3.43  arith 4.28-4.45
//                tiles/arith 0.71-0.80 (tiles 7.9-8.9 ms; tex 1.22-1.32,
//                lit 1.35-1.42, depth 1.15-1.31)
//   after,  load 3.0-5.2: tiles 3.99-4.70  arith 4.20-5.12
//                tiles/arith 0.84-1.09 (tiles 5.8-6.6 ms; tex 1.24-1.31,
//                lit 1.40-1.41, depth 1.17-1.32)
// Counted inside the lit frame read back on 8 threads: it handed out four
// jobs (the target's clear in bands, the draw's set-up, its tiles, the
// read-back in bands; the depth clear, which keeps the stencil, ran on the
// caller alone), and at each the caller waited for the workers' last
// items: on a loaded machine (load 8-10) 0.2-2 ms a job, for a worker the
// scheduler had taken away with an item in hand, and about 1 ms more to
// be woken itself. Since a clear waits for the next draw, whose tiles make
// it (the depth clear too), and the tiles copy the read-back as each is
// done, the frame hands out two jobs. Runs alternated, on 8 processors:
//   load 4.4-5.5 (other work; no quieter moment came), three runs each:
//     before tiles 3.15-4.16  arith 3.83-4.80  tiles/arith 0.82-0.94
//            (tiles 6.0-8.6 ms, 29-38 ms of processor time a frame)
//     after  tiles 4.34-5.16  arith 4.05-4.76  tiles/arith 0.99-1.20
//            (tiles 5.5-5.7 ms, 28-30 ms of processor time a frame;
//            tex 1.25-1.30, lit 1.42-1.47, depth 1.19-1.26)
//   8 spinning shells beside, load 7.6-14, two series of three runs each:
//     before tiles 1.61-2.29  arith 2.70-4.52  tiles/arith 0.40-0.77
//            (tiles 22-31 ms)
//     after  tiles 2.34-3.45  arith 2.46-4.25  tiles/arith 0.68-0.96
//            (tiles 14-24 ms), tiles/arith 0.8 or more in 3 runs of 6
//   (tex 1.15-1.29, lit 1.37-1.45, depth 1.27-1.37 after; "tiles cores",
//   the process's processor time over the tiles' frame, 1.3-2.0 beside
//   the spinning shells, before and after alike)
// A held worker now looks out for the next job for 0.3 ms, not 2 (the
// frame's jobs are two), alternated with the 2 ms look, 8 processors:
//   load 6-9 (a build beside): 0.3 ms tiles 4.75-5.18 tiles/arith 1.13-1.18
//     (4.97-5.26 cores), 2 ms tiles 4.67-4.99 tiles/arith 1.11-1.15
//     (5.23-5.48 cores); beside 8 spinning shells (load 7-11): 0.3 ms
//     tiles/arith 0.68-0.86, 2 ms 0.67-0.76: the same within the noise.
// Timed inside BM_SceneLitSoftN on 8 threads beside 8 spinning shells
// (load 9-11 before them): a frame of 16.6-18.2 ms spent 8.4-9.9 ms in its
// tiles' job and 2.2-2.9 ms more waiting for its last tiles, 3.6-3.7 ms in
// the set-up and 0.9-1.0 ms waiting for its last lists; with no shells,
// 5.6-5.8 ms, the two waits 0.11-0.17 ms each. The caller drew 15-16 % of
// the tiles either way. A worker the kernel takes away with a tile in
// hand keeps it until it runs again, here up to a tick (4 ms at 250 Hz),
// and nothing else can finish it: a tile cannot be drawn
// twice into the target, and a set-up list read again by the waiting
// thread would still leave the late worker inside the draw's own state,
// which it must leave before the draw returns. None of these moved
// tiles/arith beyond the noise (alternated runs, load 10-21, each
// 0.49-1.11 either way): a short scheduler slice asked for the workers
// (100 or 300 us, sched_setattr) with or without the caller, workers that
// sleep at once between jobs instead of looking out for 0.3 ms, looking
// out without yielding the processor, and the caller waiting awake at
// the end of a job for up to 20 ms instead of 0.1.
//
// BM_BesideLlvmpipe takes 10 seconds of rounds (under half a minute in
// all), BM_BesideLlvmpipeLong a minute:
//
//   build/release/bench/bench_d3d9 --benchmark_filter=BesideLlvmpipe/
//   build/release/bench/bench_d3d9 --benchmark_filter=BesideLlvmpipeLong
constexpr Scene kBesideScenes[] = {SCENE_TEXTURED, SCENE_LIT, SCENE_DEPTH};
constexpr const char* kBesideNames[] = {"tex", "lit", "depth"};

// Plain arithmetic that touches no memory: four chains of multiply-adds.
double Arithmetic(uint64_t n) {
    double a = 1, b = 2, c = 3, d = 4;
    for (uint64_t i = 0; i < n; ++i) {
        a = a * 0.9999999 + 1e-7;
        b = b * 0.9999998 + 2e-7;
        c = c * 0.9999997 + 3e-7;
        d = d * 0.9999996 + 4e-7;
    }
    return a + b + c + d;
}

double Seconds(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time the whole process has taken, in seconds.
double ProcessSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double MedianOf(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The share of pixels with a channel more than 8 apart.
double ShareOff(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    size_t off = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int k = 0; k < 24; k += 8) {
            int d = int(a[i] >> k & 0xFF) - int(b[i] >> k & 0xFF);
            if (d > 8 || d < -8) {
                ++off;
                break;
            }
        }
    }
    return a.empty() ? 0 : double(off) / double(a.size());
}

void BM_BesideLlvmpipe(benchmark::State& state) {
    const double load0 = BenchLoadAverage();
    std::vector<std::unique_ptr<SoftRig>> soft;
    std::vector<std::unique_ptr<GlRig>> gl;
    for (Scene scene : kBesideScenes) {
        soft.push_back(std::make_unique<SoftRig>(scene, false));
        gl.push_back(std::make_unique<GlRig>(scene));
    }
    SoftRig tiles(SCENE_LIT, true);
    const unsigned threads = d3d::TileThreadCount();
    // A piece of arithmetic of about the lit scene's one-thread frame.
    for (int k = 0; k < 3; ++k)
        soft[1]->FrameRead();
    const double litOne = Seconds([&] { soft[1]->FrameRead(); });
    uint64_t piece = 1 << 16;
    while (piece < (uint64_t(1) << 34) &&
           Seconds([&] { benchmark::DoNotOptimize(Arithmetic(piece)); }) < litOne)
        piece *= 2;
    tiles.FrameRead();
    std::vector<double> ratio[3], softMs[3], glMs[3], tileUp, tileMs, tileCores, arithUp;
    bool glFirst = false;
    for (auto _ : state) {
        double one = 0;
        for (int i = 0; i < 3; ++i) {
            // Who goes first alternates round by round, so neither pays
            // alone for what the other leaves in the caches.
            double s = 0, g = 0;
            if (glFirst)
                g = Seconds([&] { gl[size_t(i)]->FrameRead(); });
            s = Seconds([&] { soft[size_t(i)]->FrameRead(); });
            if (!glFirst)
                g = Seconds([&] { gl[size_t(i)]->FrameRead(); });
            ratio[i].push_back(s / g);
            softMs[i].push_back(s * 1000);
            glMs[i].push_back(g * 1000);
            if (kBesideScenes[i] == SCENE_LIT)
                one = s;
        }
        glFirst = !glFirst;
        const double cpu0 = ProcessSeconds();
        const double many = Seconds([&] { tiles.FrameRead(); });
        tileCores.push_back((ProcessSeconds() - cpu0) / many);
        tileUp.push_back(one / many);
        tileMs.push_back(many * 1000);
        double a1 = Seconds([&] { benchmark::DoNotOptimize(Arithmetic(piece)); });
        double an = Seconds([&] {
            std::vector<std::thread> workers;
            for (unsigned t = 0; t < threads; ++t)
                workers.emplace_back([&] { benchmark::DoNotOptimize(Arithmetic(piece)); });
            for (std::thread& w : workers)
                w.join();
        });
        arithUp.push_back(double(threads) * a1 / an);
    }
    for (int i = 0; i < 3; ++i) {
        if (const char* fault = soft[size_t(i)]->Fault(0)) {
            state.SkipWithError(fault);
            return;
        }
        state.counters[kBesideNames[i]] = MedianOf(ratio[i]);
        state.counters[std::string(kBesideNames[i]) + " ms"] = MedianOf(softMs[i]);
        state.counters[std::string(kBesideNames[i]) + " gl ms"] = MedianOf(glMs[i]);
        state.counters[std::string(kBesideNames[i]) + " off"] =
            ShareOff(soft[size_t(i)]->Pixels(), gl[size_t(i)]->Pixels());
    }
    const double up = MedianOf(tileUp), control = MedianOf(arithUp);
    state.counters["tiles"] = up;
    state.counters["tiles ms"] = MedianOf(tileMs);
    state.counters["tiles cores"] = MedianOf(tileCores);
    state.counters["rounds"] = double(tileUp.size());
    state.counters["arith"] = control;
    state.counters["tiles/arith"] = control > 0 ? up / control : 0;
    state.counters["threads"] = threads;
    state.counters["load0"] = load0;
    state.counters["load"] = BenchLoadAverage();
    if (tiles.Sum() != soft[1]->Sum())
        state.SkipWithError("the tile threads' frame differs from the one thread's");
}
BENCHMARK(BM_BesideLlvmpipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);
// The same for a note: a minute of rounds.
void BM_BesideLlvmpipeLong(benchmark::State& state) { BM_BesideLlvmpipe(state); }
BENCHMARK(BM_BesideLlvmpipeLong)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(60.0);

// --- the map view's size: the local world's ground as the game's camera
// sees it, at 1280 x 1024. The terrain within the view distance of the
// camera's map chunk (7 x 7 chunks of 32 x 32 tiles of 96 units: 100,352
// triangles, every chunk at full detail, no decimation), heights shaped as
// the meadow's (a plateau round the spawn easing into hills), drawn as 49
// indexed chunks through a vs_1_1 shader (transform, one light, a texture
// coordinate; oD0 = max(n . c4, 0) * c5 + c7) with a trilinear 256 x 256 texture modulated by the light,
// depth tested, from the mission's camera (layout.py). Frame time on one
// thread and on every tile thread (the frame's checksum the same); the aim
// is 30 frames a second on 8.

constexpr int kMapW = 1280, kMapH = 1024;
constexpr int kChunkTiles = 32, kChunkVerts = kChunkTiles + 1, kMapChunks = 7;
constexpr float kTile = 96;

struct MapVertex {
    float x, y, z, nx, ny, nz, u, v;
};

float MeadowHeight(float x, float y) {
    const float d = std::hypot(x - 12288.0f, y - 12288.0f);
    float t = std::clamp((d - 3000.0f) / 1500.0f, 0.0f, 1.0f);
    t = t * t * (3 - 2 * t);
    const float hills = 0.5f + 0.5f * std::sin(x / 1500.0f) * std::cos(y / 1700.0f);
    return -200.0f - 700.0f * t * hills;  // z points down: hills are negative
}

// Rows of the matrix clip = m * (x, y, z, 1): Direct3D's left-handed look-at
// and perspective (depth 0 at the near plane, 1 at the far one).
void MapCamera(float m[16]) {
    const float eye[3] = {12288.0f, 12288.0f - 1200.0f, -900.0f};
    const float target[3] = {12288.0f, 12288.0f, -200.0f}, up[3] = {0, 0, -1};
    auto norm = [](float* v) {
        float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k)
            v[k] /= l;
    };
    auto cross = [](const float* a, const float* b, float* o) {
        o[0] = a[1] * b[2] - a[2] * b[1];
        o[1] = a[2] * b[0] - a[0] * b[2];
        o[2] = a[0] * b[1] - a[1] * b[0];
    };
    float zx[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]}, xx[3], yx[3];
    norm(zx);
    cross(up, zx, xx);
    norm(xx);
    cross(zx, xx, yx);
    const float* axes[3] = {xx, yx, zx};
    float view[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            view[r][k] = axes[r][k];
        view[r][3] = -(axes[r][0] * eye[0] + axes[r][1] * eye[1] + axes[r][2] * eye[2]);
    }
    const float nearZ = 10, farZ = 12000, ys = 1 / std::tan(0.5f * 1.0f);  // 57 degrees
    const float xs = ys * kMapH / kMapW, q = farZ / (farZ - nearZ);
    for (int k = 0; k < 4; ++k) {
        m[k] = xs * view[0][k];
        m[4 + k] = ys * view[1][k];
        m[8 + k] = q * view[2][k] - (k == 3 ? q * nearZ : 0.0f);
        m[12 + k] = view[2][k];
    }
}

// How a map view frame is measured: `read` reads each frame back (the
// OpenGL device's frames are drawn only so; the software device's too
// when asked, for a like comparison); `clearOnly` draws nothing but the
// clear (what the read-back costs alone).
struct MapRun {
    bool threads = false, oneDraw = false, gl = false, read = false, clearOnly = false;
};

// One device drawing the map view: made and filled once, then a frame a
// call. The software device draws on its tile threads when `threads`.
class MapRig {
public:
    MapRig(bool threads, bool oneDraw, MapRun run) : m_oneDraw(oneDraw), m_run(run) {
        static const D3dThreadHooks hooks{BenchStartThread, BenchJoinThread};
        D3dSetThreadHooks(threads ? &hooks : nullptr);
        m_d3d = run.gl ? BenchCreateD3dGl() : BenchCreateD3d();
        if (!m_d3d)
            return;
        m_dev = BenchCreateDevice(m_d3d, u"BenchD3dMap", kMapW, kMapH, true, nullptr,
                                  run.gl ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                         : D3DCREATE_SOFTWARE_VERTEXPROCESSING);
        IDirect3DDevice9* dev = m_dev;
        dev->CreateOffscreenPlainSurface(kMapW, kMapH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &m_copy,
                                         nullptr);
        dev->BeginScene();
        // The ground: chunk after chunk, each its own vertices.
        std::vector<MapVertex> verts;
        const float x0 = 3072.0f, y0 = 3072.0f;  // chunks 1-7 round the spawn's chunk 4
        for (int cy = 0; cy < kMapChunks; ++cy) {
            for (int cx = 0; cx < kMapChunks; ++cx) {
                for (int j = 0; j < kChunkVerts; ++j) {
                    for (int i = 0; i < kChunkVerts; ++i) {
                        float x = x0 + float(cx * kChunkTiles + i) * kTile;
                        float y = y0 + float(cy * kChunkTiles + j) * kTile;
                        float z = MeadowHeight(x, y);
                        float gx = MeadowHeight(x + 1, y) - z, gy = MeadowHeight(x, y + 1) - z;
                        float l = std::sqrt(gx * gx + gy * gy + 1);
                        verts.push_back({x, y, z, -gx / l, -gy / l, -1 / l, x / (4 * kTile),
                                         y / (4 * kTile)});
                    }
                }
            }
        }
        m_vertexCount = UINT(verts.size());
        std::vector<uint16_t> indices;
        for (int j = 0; j < kChunkTiles; ++j) {
            for (int i = 0; i < kChunkTiles; ++i) {
                uint16_t a = uint16_t(j * kChunkVerts + i), b = uint16_t(a + 1),
                         c = uint16_t(a + kChunkVerts), d = uint16_t(c + 1);
                indices.insert(indices.end(), {a, b, d, a, d, c});
            }
        }
        void* at = nullptr;
        dev->CreateVertexBuffer(UINT(verts.size() * sizeof(MapVertex)), D3DUSAGE_WRITEONLY, 0,
                                D3DPOOL_MANAGED, &m_vb, nullptr);
        m_vb->Lock(0, 0, &at, 0);
        std::memcpy(at, verts.data(), verts.size() * sizeof(MapVertex));
        m_vb->Unlock();
        m_tris = UINT(indices.size() / 3);
        if (oneDraw) {  // every chunk's triangles in one list
            const size_t n = indices.size();
            for (int c = 1; c < kMapChunks * kMapChunks; ++c) {
                for (size_t k = 0; k < n; ++k)
                    indices.push_back(uint16_t(indices[k] + c * kChunkVerts * kChunkVerts));
            }
        }
        dev->CreateIndexBuffer(UINT(indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                               D3DPOOL_MANAGED, &m_ib, nullptr);
        m_ib->Lock(0, 0, &at, 0);
        std::memcpy(at, indices.data(), indices.size() * 2);
        m_ib->Unlock();
        const DWORD vs[] = {
            0xFFFE0101, 31, 0x80000000u, Reg(1, 0) | 0xF0000, 31, 0x80000003u,
            Reg(1, 1) | 0xF0000, 31, 0x80000005u, Reg(1, 2) | 0xF0000,
            20, Reg(4, 0) | 0xF0000, Reg(1, 0) | 0xE40000, Reg(2, 0) | 0xE40000,
            8, Reg(0, 0) | 0xF0000, Reg(1, 1) | 0xE40000, Reg(2, 4) | 0xE40000,
            11, Reg(0, 0) | 0xF0000, Reg(0, 0) | 0xE40000, Reg(2, 6) | 0xE40000,
            1, Reg(0, 1) | 0xF0000, Reg(2, 7) | 0xE40000,  // one constant an instruction
            4, Reg(5, 0) | 0xF0000, Reg(0, 0) | 0xE40000, Reg(2, 5) | 0xE40000,
            Reg(0, 1) | 0xE40000,
            1, Reg(6, 0) | 0x30000, Reg(1, 2) | 0xE40000, 0x0000FFFF};
        dev->CreateVertexShader(vs, &m_shader);
        dev->SetVertexShader(m_shader);
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | 0x100);
        float consts[32] = {};
        MapCamera(consts);
        const float light[16] = {0.3f, 0.4f, -0.866f, 0, 0.8f, 0.8f, 0.7f, 1,
                                 0,    0,    0,       0, 0.2f, 0.2f, 0.25f, 0};
        std::memcpy(consts + 16, light, sizeof light);
        dev->SetVertexShaderConstantF(0, consts, 8);
        std::vector<std::vector<uint32_t>> levels = TextureLevels();
        dev->CreateTexture(256, 256, UINT(levels.size()), 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                           &m_texture, nullptr);
        for (UINT l = 0; l < levels.size(); ++l) {
            D3DLOCKED_RECT lr{};
            m_texture->LockRect(l, &lr, nullptr, 0);
            unsigned n = 256 >> l;
            for (unsigned y = 0; y < n; ++y)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * size_t(lr.Pitch),
                            &levels[l][size_t(y) * n], size_t(n) * 4);
            m_texture->UnlockRect(l);
        }
        dev->SetTexture(0, m_texture);
        BenchLinear(dev, 0);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, 4);  // MODULATE texture, diffuse
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, 0);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, 2);  // SELECTARG1 texture
        dev->SetRenderState(D3DRS_CULLMODE, 1);
        dev->SetStreamSource(0, m_vb, 0, sizeof(MapVertex));
        dev->SetIndices(m_ib);
        D3dSetThreadHooks(nullptr);
    }
    ~MapRig() {
        if (!m_dev) {
            if (m_d3d)
                m_d3d->Release();
            return;
        }
        IDirect3DDevice9* dev = m_dev;
        dev->SetTexture(0, nullptr);
        m_texture->Release();
        dev->SetVertexShader(nullptr);
        m_shader->Release();
        dev->SetStreamSource(0, nullptr, 0, 0);
        dev->SetIndices(nullptr);
        m_vb->Release();
        m_ib->Release();
        m_copy->Release();
        dev->EndScene();
        dev->Release();
        m_d3d->Release();
    }
    bool Ok() const { return m_dev != nullptr; }
    // One frame: the clear, the ground, and the read-back where asked.
    // The thread hooks are the rig's while it draws.
    void Frame(bool threads) {
        static const D3dThreadHooks hooks{BenchStartThread, BenchJoinThread};
        D3dSetThreadHooks(threads ? &hooks : nullptr);
        IDirect3DDevice9* dev = m_dev;
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF8090A0, 1, 0);
        if (m_run.clearOnly) {
            ReadBack(dev, m_copy);
        } else {
            const UINT chunkVerts = kChunkVerts * kChunkVerts;
            if (m_oneDraw) {
                dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_vertexCount, 0,
                                          m_tris * kMapChunks * kMapChunks);
            }
            for (int c = 0; !m_oneDraw && c < kMapChunks * kMapChunks; ++c)
                dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, int(c * chunkVerts), 0, chunkVerts,
                                          0, m_tris);
            if (m_run.read)
                ReadBack(dev, m_copy);
            m_skipped |= D3dTestSkippedDraws(dev);
        }
        D3dSetThreadHooks(nullptr);
    }
    // Why the frames do not count, or null.
    const char* Fault(uint64_t frames) const {
        if (m_skipped)
            return "the device skipped draws";
        uint64_t drawn = 0, spared = 0;
        D3dTestFrames(m_dev, &drawn, &spared);
        if (!m_run.read && !m_run.clearOnly && drawn < frames)
            return "frames were recorded but not drawn";
        return nullptr;
    }
    double Triangles() const { return double(m_tris) * kMapChunks * kMapChunks; }
    uint64_t Sum() const { return BenchTargetSum(m_dev, kMapW, kMapH); }

private:
    bool m_oneDraw;
    MapRun m_run;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_dev = nullptr;
    IDirect3DSurface9* m_copy = nullptr;
    IDirect3DVertexBuffer9* m_vb = nullptr;
    IDirect3DIndexBuffer9* m_ib = nullptr;
    IDirect3DVertexShader9* m_shader = nullptr;
    IDirect3DTexture9* m_texture = nullptr;
    UINT m_vertexCount = 0, m_tris = 0;
    bool m_skipped = false;
};

void MapView(benchmark::State& state, bool threads, bool oneDraw, MapRun run = {}) {
    MapRig rig(threads, oneDraw, run);
    if (!rig.Ok()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    rig.Frame(threads);  // warm: texture decoded, scratch grown
    for (auto _ : state)
        rig.Frame(threads);
    if (const char* fault = rig.Fault(uint64_t(state.iterations()) + 1))
        state.SkipWithError(fault);
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["tri"] = rig.Triangles();
    state.counters["sum"] = double(rig.Sum() & 0xFFFFFFFFFFFFull);
}

void BM_SceneMapViewSoft1(benchmark::State& s) { MapView(s, false, false); }
void BM_SceneMapViewSoftN(benchmark::State& s) { MapView(s, true, false); }
void BM_SceneMapViewOneDrawSoftN(benchmark::State& s) { MapView(s, true, true); }
BENCHMARK(BM_SceneMapViewSoft1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneMapViewSoftN)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneMapViewOneDrawSoftN)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same map view side by side, each frame read back: the software
// device on every tile thread, the OpenGL device (its vertex shader in
// GLSL, llvmpipe on every processor), and the clear and read-back alone
// on each (what a frame costs besides its draws).
void BM_SceneMapViewReadSoftN(benchmark::State& s) {
    MapView(s, true, false, MapRun{true, false, false, true, false});
}
void BM_SceneMapViewReadGl(benchmark::State& s) {
    MapView(s, false, false, MapRun{false, false, true, true, false});
}
void BM_SceneMapViewClearReadSoftN(benchmark::State& s) {
    MapView(s, true, false, MapRun{true, false, false, false, true});
}
void BM_SceneMapViewClearReadGl(benchmark::State& s) {
    MapView(s, false, false, MapRun{false, false, true, false, true});
}
BENCHMARK(BM_SceneMapViewReadSoftN)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneMapViewReadGl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneMapViewClearReadSoftN)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneMapViewClearReadGl)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two devices frame after frame in one run (bench/ratio.h), each frame
// read back: "soft/gl" is the ratio of the median frame times, the
// OpenGL device's speed-up on the map view, which the machine's other
// work moves far less than either figure alone.
void BM_SceneMapViewRatio(benchmark::State& state) {
    MapRig soft(true, false, MapRun{true, false, false, true, false});
    MapRig gl(false, false, MapRun{false, false, true, true, false});
    if (!gl.Ok()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    soft.Frame(true);  // warm both
    gl.Frame(false);
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("soft", 1, [&] { soft.Frame(true); });
        ratio.Time("gl", 1, [&] { gl.Frame(false); });
    }
    if (const char* fault = soft.Fault(0))
        state.SkipWithError(fault);
    ratio.Report(state, "soft", "gl");
    state.counters["soft ms"] = ratio.Median("soft") * 1000;
    state.counters["gl ms"] = ratio.Median("gl") * 1000;
}
BENCHMARK(BM_SceneMapViewRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The draw-call overhead: 1,000 small draws (one triangle each through a
// vs_1_1, a constant set before each) into a 256 x 256 target, then the
// frame read back; beside the read-back alone (draws = 0). The software
// device records the calls and draws them at the read; the OpenGL device
// records them too and replays them as GL calls.
void DrawCalls(benchmark::State& state, bool gl, int draws) {
    static const D3dThreadHooks hooks{BenchStartThread, BenchJoinThread};
    D3dSetThreadHooks(gl ? nullptr : &hooks);
    IDirect3D9* d3d = gl ? BenchCreateD3dGl() : BenchCreateD3d();
    if (!d3d) {
        state.SkipWithError("no OpenGL 3.3 core context");
        D3dSetThreadHooks(nullptr);
        return;
    }
    constexpr unsigned kSide = 256;
    IDirect3DDevice9* dev = BenchCreateDevice(d3d, u"BenchD3dCalls", kSide, kSide, false, nullptr,
                                              D3DCREATE_HARDWARE_VERTEXPROCESSING);
    IDirect3DSurface9* copy = nullptr;
    dev->CreateOffscreenPlainSurface(kSide, kSide, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                     nullptr);
    const DWORD vs[] = {0xFFFE0101, 31, 0x80000000u, Reg(1, 0) | 0xF0000,
                        20, Reg(4, 0) | 0xF0000, Reg(1, 0) | 0xE40000, Reg(2, 0) | 0xE40000,
                        1, Reg(5, 0) | 0xF0000, Reg(2, 4) | 0xE40000, 0x0000FFFF};
    IDirect3DVertexShader9* shader = nullptr;
    dev->CreateVertexShader(vs, &shader);
    dev->BeginScene();
    dev->SetVertexShader(shader);
    dev->SetFVF(D3DFVF_XYZ);
    dev->SetRenderState(D3DRS_CULLMODE, 1);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    dev->SetVertexShaderConstantF(0, m, 4);
    struct P {
        float x, y, z;
    };
    for (auto _ : state) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        for (int i = 0; i < draws; ++i) {
            float x = float(i % 40) / 20 - 1, y = float(i / 40 % 25) / 12.5f - 1;
            const P tri[3] = {{x, y, 0.5f}, {x + 0.04f, y, 0.5f}, {x, y + 0.06f, 0.5f}};
            const float c[4] = {float(i & 255) / 255, float(i >> 2 & 255) / 255, 0.5f, 1};
            dev->SetVertexShaderConstantF(4, c, 1);
            dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(P));
        }
        ReadBack(dev, copy);
        BenchMakeDraws(state, dev);
    }
    state.counters["draws"] = draws;
    dev->EndScene();
    dev->SetVertexShader(nullptr);
    shader->Release();
    copy->Release();
    dev->Release();
    d3d->Release();
    D3dSetThreadHooks(nullptr);
}
void BM_DrawCallsSoftN(benchmark::State& s) { DrawCalls(s, false, int(s.range(0))); }
void BM_DrawCallsGl(benchmark::State& s) { DrawCalls(s, true, int(s.range(0))); }
BENCHMARK(BM_DrawCallsSoftN)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawCallsGl)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
