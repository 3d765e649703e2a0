// The binding to Direct3D 9: "d3d9.dll" through the module table, the one
// Direct3D object of the process, and the count of devices that hold it.
#include <cstdio>
#include <exception>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9priv.h"
#include "platform/module/module.h"

namespace dx9 {

unsigned s_refCount;  // devices that hold the binding

}  // namespace dx9

namespace {

win::IDirect3D9* s_d3d;
win::HMODULE s_module;
using dx9::s_refCount;

}  // namespace

bool Dx9Bind() {
    try {
        if (!s_module) {
            s_module = win::LoadLibraryA("d3d9.dll");
            if (!s_module)
                return false;
        }
        if (!s_d3d) {
            auto create = reinterpret_cast<win::Direct3DCreate9Proc>(
                win::GetProcAddress(s_module, "Direct3DCreate9"));
            if (!create)
                return false;
            s_d3d = create(win::D3D_SDK_VERSION);
            if (!s_d3d)
                return false;
        }
        Dx9EnumAdapters(s_d3d);
        return true;
    } catch (const std::exception&) {
        // A driver that throws while starting: forget what was obtained (the
        // library stays loaded, it may still be running code of its own).
        LogMsg(2, "Direct3D9 initialization exception caught");
        s_d3d = nullptr;
        s_module = nullptr;
        return false;
    }
}

bool Dx9BindAddRef() {
    if (s_d3d) {
        ++s_refCount;
        return true;
    }
    // Counted whatever the outcome: each device destruction lowers it once.
    bool bound = Dx9Bind();
    ++s_refCount;
    return bound;
}

void Dx9Unbind() {
    ASSERT_TEXT(s_refCount, "m_refCount");
    if (--s_refCount)
        return;
    Dx9EnumFree();
    if (s_d3d)
        s_d3d->Release();
    if (s_module)
        win::FreeLibrary(s_module);
    s_d3d = nullptr;
    s_module = nullptr;
}

win::IDirect3D9* Dx9GetDirect3D() {
    if (!s_d3d)
        Dx9Bind();
    return s_d3d;
}

unsigned Dx9BindGetRefCount() {
    return s_refCount;
}

void Dx9CheckResult(win::HRESULT result, const char* file, int line) {
    static char s_text[64];  // the assertion report reads it after this frame
    std::snprintf(s_text, sizeof s_text, "!FAILED(result), result = 0x%x", unsigned(result));
    ErrAssert(s_text, file, line);
}

