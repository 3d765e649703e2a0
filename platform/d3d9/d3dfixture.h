// Test support for the graphics device: a window, the Direct3D object bound
// through the module table as the back end binds it, and a device.
#pragma once

#include <gtest/gtest.h>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9test.h"
#include "platform/module/module.h"
#include "platform/winsys/testwin.h"

namespace d3dtest {

using namespace win;

class D3dFixture : public wintest::WinFixture {
protected:
    void SetUp() override {
        WinFixture::SetUp();
        ModuleReset();
        D3dTestReset();
        // A hardware-like adapter; tests of another name theirs.
        D3dTestSetAdapters({*D3dProfileFind("sm2")});
        m_window = Make(0, 0, 64, 48, WS_POPUP | WS_VISIBLE);
        ASSERT_TRUE(m_window);
    }
    void TearDown() override {
        if (m_device)
            m_device->Release();
        if (m_d3d)
            m_d3d->Release();
        if (m_module)
            FreeLibrary(m_module);
        D3dTestReset();
        ModuleReset();
        WinFixture::TearDown();
    }

    // The object as the back end gets it: "d3d9.dll", then its export.
    IDirect3D9* Bind() {
        if (!m_d3d) {
            m_module = LoadLibraryA("d3d9.dll");
            auto create =
                reinterpret_cast<Direct3DCreate9Proc>(GetProcAddress(m_module, "Direct3DCreate9"));
            m_d3d = create ? create(D3D_SDK_VERSION) : nullptr;
        }
        return m_d3d;
    }

    D3DPRESENT_PARAMETERS Windowed(D3DFORMAT depth = D3DFMT_D24S8) const {
        D3DPRESENT_PARAMETERS pp{};
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = m_window;
        pp.Windowed = 1;
        pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
        pp.AutoDepthStencilFormat = depth;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }

    HRESULT Create(DWORD behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING) {
        D3DPRESENT_PARAMETERS pp = Windowed();
        return CreateWith(pp, behaviour);
    }
    HRESULT CreateWith(D3DPRESENT_PARAMETERS& pp,
                       DWORD behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING) {
        if (!Bind())
            return E_FAIL;
        return m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, behaviour, &pp, &m_device);
    }

    static void UseProfile(const char* name) {
        const D3dProfile* p = D3dProfileFind(name);
        ASSERT_TRUE(p) << name;
        D3dTestSetAdapters({*p});
    }

    HWND m_window = nullptr;
    HMODULE m_module = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
};

}  // namespace d3dtest
