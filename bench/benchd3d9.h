// A device of the software Direct3D 9 for the benchmarks: a pop-up window of
// the size asked and a windowed device on it (software vertex processing,
// a discarding swap chain), with a 24-bit depth and 8-bit stencil buffer
// when asked; the window through windowOut when given.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace win {

inline IDirect3DDevice9* BenchCreateDevice(IDirect3D9* d3d, const char16_t* className, unsigned width,
                                           unsigned height, bool depth, HWND* windowOut = nullptr) {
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
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    return device;
}

}  // namespace win
