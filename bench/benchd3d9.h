// A device of the software Direct3D 9 for the benchmarks: a pop-up window of
// the size asked and a windowed device on it (software vertex processing,
// a discarding swap chain), with a 24-bit depth and 8-bit stencil buffer
// when asked; the window through windowOut when given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9test.h"

namespace win {

// The Direct3D object of the software device: the program's adapter list
// puts the OpenGL device first wherever a driver answers (OSMesa too), and
// its draws would then run in that driver.
inline IDirect3D9* BenchCreateD3d() {
    setenv("QV_D3D9", "soft", 1);
    return Direct3DCreate9(D3D_SDK_VERSION);
}

// The Direct3D object of the OpenGL device (EGL, Mesa's llvmpipe here),
// its rasteriser on every processor unless LP_NUM_THREADS says otherwise;
// null where no OpenGL 3.3 context can be made.
inline IDirect3D9* BenchCreateD3dGl() {
    setenv("QV_D3D9", "gl", 1);
    unsigned cores = std::thread::hardware_concurrency();
    setenv("LP_NUM_THREADS", std::to_string(cores ? cores : 1).c_str(), 0);
    if (!D3dGlProfile())
        return nullptr;
    return Direct3DCreate9(D3D_SDK_VERSION);
}

inline IDirect3DDevice9* BenchCreateDevice(IDirect3D9* d3d, const char16_t* className, unsigned width,
                                           unsigned height, bool depth, HWND* windowOut = nullptr,
                                           DWORD behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(0, className, u"", WS_POPUP, 0, 0, int(width), int(height), nullptr,
                                  nullptr, nullptr, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = 1;
    if (depth) {
        pp.EnableAutoDepthStencil = 1;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    }
    if (windowOut)
        *windowOut = window;
    IDirect3DDevice9* device = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, behaviour, &pp, &device);
    return device;
}

// Tile threads as plain threads (the device's thread starter and joiner).
inline void* BenchStartThread(void (*proc)(void*), void* arg, const char*) {
    return new std::thread(proc, arg);
}
inline void BenchJoinThread(void* t) {
    static_cast<std::thread*>(t)->join();
    delete static_cast<std::thread*>(t);
}

// The machine's load average over the last minute (0 where unknown).
inline double BenchLoadAverage() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

// The sampler of a stage bilinear and mipmapped (samplers start at POINT).
inline void BenchLinear(IDirect3DDevice9* dev, DWORD stage) {
    for (DWORD state : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
        dev->SetSamplerState(stage, state, D3DTEXF_LINEAR);
}

// A checksum of the colour channels of the back buffer's w x h pixels,
// read back as a program would.
inline uint64_t BenchTargetSum(IDirect3DDevice9* dev, int w, int h) {
    IDirect3DSurface9* back = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    IDirect3DSurface9* copy = nullptr;
    dev->CreateOffscreenPlainSurface(UINT(w), UINT(h), D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                     nullptr);
    uint64_t sum = 0;
    if (back && copy && dev->GetRenderTargetData(back, copy) == D3D_OK) {
        D3DLOCKED_RECT lr{};
        if (copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (int y = 0; y < h; ++y) {
                const auto* row =
                    static_cast<const uint32_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch / 4);
                for (int x = 0; x < w; ++x)
                    sum = (sum ^ (row[x] & 0xFFFFFF)) * 1099511628211ull;
            }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    if (back)
        back->Release();
    return sum;
}

// The device records a frame's draws and makes them only when their pixels
// are seen: a benchmark's iteration makes them, so it measures drawing. A
// draw the device skipped ends the benchmark with an error.
inline void BenchMakeDraws(benchmark::State& state, IDirect3DDevice9* device) {
    if (D3dTestSkippedDraws(device))
        state.SkipWithError("the device skipped draws");
}

}  // namespace win
