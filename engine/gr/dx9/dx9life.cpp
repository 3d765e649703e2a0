// The device's Direct3D device and its life: creation with its ladder of
// behaviours and depth formats, reset and loss, scenes, present with the
// frame cap, reset requests and the release steps of reset and
// destruction.
#include <time.h>

#include <cstdio>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/input.h"
#include "base/os/win32/ime/ime.h"
#include "engine/gr/dx9/dx9perfhud.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/dx9/dx9tex.h"
#include "engine/gr/dx9/dx9shader.h"
#include "platform/d3d9/format.h"

namespace dx9 {

bool s_infoSectionAdded;  // "DirectX Device Info", once a process
Dx9NowProc s_nowProc;
Dx9SleepProc s_sleepProc;

}  // namespace dx9

namespace {

using namespace win;

constexpr uint32_t kLifeUpdateModeSwitch = 0x80;
constexpr uint32_t kAaSamples[DX9_AA_LEVELS] = {0, 2, 3, 4, 8};

using dx9::s_infoSectionAdded;
using dx9::s_nowProc;
using dx9::s_sleepProc;

// The system time in 100-ns units.
uint64_t Now() {
    if (s_nowProc)
        return s_nowProc();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100u;
}

void SleepMs(uint32_t ms) {
    if (s_sleepProc)
        s_sleepProc(ms);
    else
        ExeSleep(ms);
}

uint32_t LifeCurrentMode(Dx9Context* context) {
    uint32_t mode = GR_MODE_HIDDEN;
    context->callbacks.deviceGetMode(context->deviceIndex, &mode);
    return mode;
}

bool LifeMetricValid(Dx9Context* context, uint32_t metric, uint32_t* value) {
    return context->callbacks.deviceGetModeMetric(context->deviceIndex, metric, value) != 0;
}

uint32_t LifeMetric(Dx9Context* context, uint32_t metric, uint32_t otherwise) {
    uint32_t value = otherwise;
    return LifeMetricValid(context, metric, &value) ? value : otherwise;
}

void LifeSetMetric(Dx9Context* context, uint32_t metric, uint32_t value) {
    uint32_t mode = LifeCurrentMode(context);
    if (mode < GR_MODES)
        context->callbacks.deviceSetModeMetric(context->deviceIndex, mode, metric, value, 0);
}

void SetMetricAllModes(Dx9Context* context, uint32_t metric, uint32_t value) {
    for (uint32_t mode = 0; mode < GR_MODES; ++mode)
        context->callbacks.deviceSetModeMetric(context->deviceIndex, mode, metric, value, 0);
}

bool IsDeep(D3DFORMAT format) {
    return format == D3DFMT_R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
}

void LifeRelease(IDirect3DSurface9** surface) {
    if (*surface) {
        (*surface)->Release();
        *surface = nullptr;
    }
}

uint32_t SurfaceBytes(IDirect3DSurface9* surface) {
    if (!surface)
        return 0;
    D3DSURFACE_DESC desc{};
    DX9_CHECK(surface->GetDesc(&desc));
    return Dx9SurfaceCalcBytes(desc);
}

void AddInfoSection(Dx9Context* context, IDirect3D9* d3d) {
    D3DADAPTER_IDENTIFIER9 id{};
    DX9_CHECK(d3d->GetAdapterIdentifier(context->adapter.ordinal, 0, &id));
    auto version = uint64_t(id.DriverVersion);
    id.Description[sizeof id.Description - 1] = 0;
    char text[1024];
    snprintf(text, sizeof text,
             "VendorId    = 0x%04x\r\nDeviceId    = 0x%04x\r\n"
             "Version     = %u.%u.%04u.%04u\r\nDescription = %s\r\n"
             "Compat      = 0x%08x\r\nVidMem      = %u MB\r\n",
             unsigned(id.VendorId), unsigned(id.DeviceId), unsigned(version >> 48 & 0xFFFF),
             unsigned(version >> 32 & 0xFFFF), unsigned(version >> 16 & 0xFFFF),
             unsigned(version & 0xFFFF), id.Description, unsigned(context->adapter.compatFlags),
             unsigned((uint64_t(context->adapter.videoMemory) + 0x80000) >> 20));
    ErrReportSection("DirectX Device Info", text);
}

// The presentation settings of every creation and reset, but for the depth
// format, which the ladder chooses.
struct ResetSettings {
    D3DPRESENT_PARAMETERS pp;
    bool deep;
    bool dialogMode;
};

ResetSettings BuildSettings(Dx9Context* context) {
    ResetSettings s{};
    D3DPRESENT_PARAMETERS& pp = s.pp;
    bool fullScreen = context->devMode == GR_MODE_FULLSCREEN;
    s.deep = IsDeep(context->desktopMode.Format);
    pp.BackBufferFormat = context->desktopMode.Format;
    if (fullScreen) {
        uint32_t bits = LifeMetric(context, GR_METRIC_COLOR_BITS, s.deep ? 32 : 16);
        bits = bits > 16 ? 32 : 16;
        LifeSetMetric(context, GR_METRIC_COLOR_BITS, bits);
        pp.BackBufferFormat = bits == 32 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5;
        s.deep = bits == 32;
        pp.FullScreen_RefreshRateInHz = LifeMetric(context, GR_METRIC_REFRESH_RATE, 0);
    }
    uint32_t vsync = 0;
    if (!LifeMetricValid(context, GR_METRIC_VSYNC, &vsync))
        pp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    else
        pp.PresentationInterval = vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    uint32_t level = 0;
    if (!(context->adapter.compatFlags & COMPAT_NO_ANTIALIAS))
        level = LifeMetric(context, GR_METRIC_MULTISAMPLE, 0);
    if (level >= DX9_AA_LEVELS)
        level = DX9_AA_LEVELS - 1;  // the levels the settings offer
    if (level) {
        if (context->adapter.msaaNonMaskable) {
            pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
            pp.MultiSampleQuality = context->adapter.msaaQualityTable[level];
        } else {
            pp.MultiSampleType = kAaSamples[level];
        }
    }
    // Dialog boxes over the back buffer matter only before Windows Vista.
    if ((GetVersion() & 0xFF) <= 5)
        s.dialogMode = LifeMetric(context, GR_METRIC_DIALOG_MODE, 0) != 0;
    ImeSetFullScreen(fullScreen ? 1 : 0);

    LONG width = context->clientRect.right - context->clientRect.left;
    LONG height = context->clientRect.bottom - context->clientRect.top;
    pp.BackBufferWidth = UINT(width < 1 ? 1 : width);
    pp.BackBufferHeight = UINT(height < 1 ? 1 : height);
    pp.BackBufferCount = 0;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = context->devWindow;
    pp.Windowed = !fullScreen;
    pp.EnableAutoDepthStencil = 1;
    pp.Flags = s.dialogMode ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    return s;
}

bool CreateLadder(Dx9Context* context, D3DPRESENT_PARAMETERS* pp, bool* stencil) {
    for (;;) {
        pp->AutoDepthStencilFormat = *stencil ? D3DFMT_D24S8 : D3DFMT_D16;
        bool software = (context->adapter.compatFlags & COMPAT_DISABLE_HARDWARE_VERTEX_PROCESSING) ||
                        !(context->adapter.devCaps & DX9_CAPS_VS);
        context->softwareVertexProcessing = software;
        DWORD behaviour =
            software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING;
        bool hal = context->adapter.devType == D3DDEVTYPE_HAL;
        if (hal && Dx9DeviceCreateD3D(context, behaviour | D3DCREATE_PUREDEVICE, pp) >= 0)
            return true;
        if (hal && Dx9DeviceCreateD3D(context, behaviour, pp) >= 0)
            return true;
        if (Dx9DeviceCreateD3D(context, D3DCREATE_SOFTWARE_VERTEXPROCESSING, pp) >= 0) {
            context->softwareVertexProcessing = 1;
            return true;
        }
        if (!*stencil)
            return false;
        *stencil = false;
    }
}

bool ResetLadder(Dx9Context* context, D3DPRESENT_PARAMETERS* pp, bool* stencil) {
    Dx9DeviceReleaseSurfaces(context, false);
    for (;;) {
        pp->AutoDepthStencilFormat = *stencil ? D3DFMT_D24S8 : D3DFMT_D16;
        context->device->TestCooperativeLevel();  // what it answers changes nothing
        D3DPRESENT_PARAMETERS tried = *pp;
        if (context->device->Reset(&tried) >= 0)
            return true;
        if (!*stencil)
            return false;
        *stencil = false;
    }
}

}  // namespace

HRESULT Dx9DeviceCreateD3D(Dx9Context* context, DWORD behaviour, D3DPRESENT_PARAMETERS* pp) {
    IDirect3D9* d3d = Dx9GetDirect3D();
    ASSERT_TEXT(d3d, "d3d");
    // The system is a layer of our own: a failure comes back as a result,
    // never as an exception.
    D3DPRESENT_PARAMETERS tried = *pp;
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = d3d->CreateDevice(context->adapter.ordinal, context->adapter.devType,
                                   context->devWindow, behaviour, &tried, &device);
    if (hr < 0) {
        context->device = nullptr;
        return hr;
    }
    context->device = device;
    SetMetricAllModes(context, GR_METRIC_VIDEO_MEMORY, context->adapter.videoMemory);
    SetMetricAllModes(context, GR_METRIC_GPU_CLASS_A, context->adapter.tierA);
    SetMetricAllModes(context, GR_METRIC_GPU_CLASS_B, context->adapter.tierB);
    SetMetricAllModes(context, GR_METRIC_DEVICE_ID, context->adapter.deviceId);
    SetMetricAllModes(context, GR_METRIC_VENDOR_ID, context->adapter.vendorId);
    if (!s_infoSectionAdded) {
        s_infoSectionAdded = true;
        AddInfoSection(context, d3d);
    }
    return hr;
}

bool Dx9DeviceReset(Dx9Context* context) {
    Dx9DeviceReleaseResources(context, false);
    ASSERT_TEXT(Dx9GetDirect3D(), "d3d");
    ResetSettings s = BuildSettings(context);
    bool fullScreen = context->devMode == GR_MODE_FULLSCREEN;
    bool stencil = fullScreen || !(context->adapter.compatFlags & COMPAT_STENCIL_FULLSCREEN_ONLY);
    bool existing = context->device != nullptr;
    bool made = existing ? ResetLadder(context, &s.pp, &stencil)
                         : CreateLadder(context, &s.pp, &stencil);
    if (!made) {
        context->devLost = 1;
        return false;
    }
    IDirect3DDevice9* device = context->device;
    context->hasStencil = stencil;
    context->devLost = 0;
    if (fullScreen)
        device->SetDialogBoxMode(s.dialogMode);
    DX9_CHECK(device->GetDisplayMode(0, &context->displayMode));
    context->depthFormat = s.pp.AutoDepthStencilFormat;
    context->msaaType = s.pp.MultiSampleType;
    context->msaaQuality = s.pp.MultiSampleQuality;
    context->vidMemAtReset = context->adapter.videoMemory;

    DX9_CHECK(device->SetRenderState(D3DRS_NORMALIZENORMALS,
                                     (context->adapter.devCaps & DX9_CAPS_HW_TNL) ? 1 : 0));
    DX9_CHECK(device->SetRenderState(D3DRS_DITHERENABLE, s.deep ? 0 : 1));
    DX9_CHECK(device->SetRenderState(D3DRS_LOCALVIEWER, 0));
    D3DMATERIAL9 material{};
    material.Diffuse = material.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
    DX9_CHECK(device->SetMaterial(&material));

    // What the other parts of the back end keep on the device.
    Dx9DeviceRestoreState(context);

    uint32_t caps = context->adapter.devCaps | (context->hasStencil ? uint32_t(DX9_CAPS_STENCIL) : 0u);
    LifeSetMetric(context, GR_METRIC_CAPS, caps);
    if (existing) {
        OsInputPush(context->devWindow, WM_APP + 1, 0, 0);
        context->callbacks.deviceReportReset(context->deviceIndex);
    }
    return true;
}

void Dx9DeviceRestoreState(Dx9Context* context) {
    Dx9DrawResetState(context);
    Dx9ShaderResetState(context);
    Dx9TextureRestore(context);
    Dx9GammaApply(context);
}

void Dx9PerfHudDrawOver(Dx9Context* context) {
    if (!context->perfHud || context->devLost || !context->device)
        return;
    Dx9ShaderSetOverlayState(context);
    Dx9PerfHudDraw(context->perfHud, context->device);
    Dx9DrawForgetVertexFormat(context);
}

void Dx9DeviceReleaseResources(Dx9Context* context, bool full) {
    Dx9CursorDestroy(context);
    if (full) {
        Dx9PerfHudDestroy(context->perfHud);
        context->perfHud = nullptr;
    }
    if (full)
        Dx9ShaderFreeState(context);
    Dx9FvfDestroyDeclarations(context);
    Dx9BufferShutdown(context);
    Dx9TextureReleaseAll(context, full);
    LifeRelease(&context->targetDepthSurface);
    context->rtDepthWidth = context->rtDepthHeight = 0;
}

void Dx9DeviceReleaseSurfaces(Dx9Context* context, bool full) {
    LifeRelease(&context->backBuffer);
    LifeRelease(&context->depthSurface);
    LifeRelease(&context->readbackSurface);
    if (full && context->device) {
        context->device->Release();
        context->device = nullptr;
    }
}

IDirect3DSurface9* Dx9DeviceGetBackBuffer(Dx9Context* context) {
    if (!context->backBuffer && context->device)
        DX9_CHECK(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO,
                                                 &context->backBuffer));
    return context->backBuffer;
}

void Dx9EndScene(Dx9Context* context) {
    if (!context->inScene)
        return;
    context->inScene = 0;
    if (context->device)
        context->device->EndScene();
}

uint32_t Dx9BeginScene(Dx9Context* context) {
    if (context->inScene)
        return DX9_OK;
    if (context->devLost && !Dx9DeviceUpdate(context, kLifeUpdateModeSwitch))
        return DX9_DEVICE_LOST;
    ASSERT_TEXT(context->device, "context->device");
    if (context->device->BeginScene() < 0)
        return DX9_DEVICE_LOST;
    context->inScene = 1;
    return DX9_OK;
}

void Dx9DeviceRequestReset(Dx9Context* context) {
    context->needReset = 1;
}

uint32_t Dx9DeviceValidate(Dx9Context* context, const DdiCmdSettings* cmd) {
    ASSERT_TEXT(Dx9GetDirect3D(), "d3d");
    if (!context || !context->devWindow)
        return DX9_OK;
    return Dx9DeviceUpdate(context, cmd->dirty) ? DX9_OK : DX9_UPDATE_FAILED;
}

uint32_t Dx9DeviceEndSceneReset(Dx9Context* context) {
    ASSERT_TEXT(context->device, "context->device");
    Dx9EndScene(context);
    if (!context->devLost && !(context->adapter.compatFlags & COMPAT_NO_RESET_ON_REQUEST))
        Dx9DeviceReset(context);
    return DX9_OK;
}

uint32_t Dx9DevicePresent(Dx9Context* context, const DdiCmdPresent* cmd) {
    ASSERT_TEXT(context->device, "context->device");
    if (!context->devWindow)
        return DX9_OK;
    Dx9EndScene(context);
    Dx9PerfHudDrawOver(context);

    uint32_t backBytes = context->displayMode.Width * context->displayMode.Height *
                         (IsDeep(context->displayMode.Format) ? 4 : 2);
    backBytes += SurfaceBytes(context->backBuffer) + SurfaceBytes(context->depthSurface) +
                 SurfaceBytes(context->targetDepthSurface);
    context->callbacks.perfCounterAdd(GR_COUNTER_VIDMEM_RESOURCES, context->frameResourceBytes);
    context->callbacks.perfCounterAdd(GR_COUNTER_VIDMEM_TOTAL,
                                      context->frameResourceBytes + backBytes);
    LifeRelease(&context->backBuffer);
    LifeRelease(&context->depthSurface);

    if (!cmd->skip) {
        if (context->device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST)
            context->devLost = 1;
        if (context->minFrameMs) {
            uint64_t now = Now();
            uint64_t elapsed = (now - context->lastPresentTime) / 10000;
            // The next frame's time runs from the end of the wait: timed
            // from before it, every frame after a capped one would count
            // the wait as its own time and go at once, and the cap would
            // let through nearly twice its rate.
            if (elapsed < context->minFrameMs) {
                SleepMs(uint32_t(context->minFrameMs - elapsed));
                now = Now();
            }
            context->lastPresentTime = now;
        }
    }

    Dx9DrawForgetVertexFormat(context);
    Dx9BufferUpkeep(context);
    Dx9TextureBudgetUpkeep(context, backBytes);
    if (++context->frameCount == 0)
        context->frameCount = 1;
    context->frameResourceBytes = 0;

    OsInputFrameEnd(context->devWindow);

    if (context->needReset) {
        context->needReset = 0;
        OsInputPush(context->devWindow, WM_APP, 0, 0);
        context->callbacks.debugMessage(__FILE__, __LINE__, "Device %u needs a reset",
                                        unsigned(context->deviceIndex));
    }
    return DX9_OK;
}

uint32_t Dx9PerfHudSwitch(Dx9Context* context, const DdiCmdDebugMode* cmd) {
    ASSERT_TEXT(context->device, "context->device");
    if (context->devLost)
        return DX9_DEVICE_LOST;
    if (!context->perfHud) {
        if (cmd->on)
            context->perfHud = Dx9PerfHudCreate(context->device);
    } else {
        Dx9PerfHudSetEnabled(context->perfHud, cmd->on != 0);
    }
    return DX9_OK;
}

