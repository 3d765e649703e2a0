// The adapter list: one record per usable adapter with its capability and
// compatibility words, its shader limits, antialiasing and video memory;
// and the commands that read and adjust it (26, 27, 7, 6).
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/gr/dx9/dx9priv.h"
#include "platform/module/module.h"

namespace dx9 {

// Set once the first accepted adapter has been measured, even when the answer was 0, so failed
// probes are not repeated. Neither Dx9EnumAdapters nor Dx9EnumFree clears it.
bool s_videoMemoryKnown;
// In bytes, 0 when unknown. Each record gets the same figure, whichever adapter it was measured
// for.
uint32_t s_videoMemory;

}  // namespace dx9

namespace {

using namespace win;

// Commands name an adapter by its position here, which differs from the Direct3D ordinal once an
// earlier adapter has been left out.
std::vector<Dx9Adapter> s_adapters;
// Decided once a process, for the first adapter, and kept for every later
// one: the probes are slow and their answer does not change.
using dx9::s_videoMemoryKnown;
using dx9::s_videoMemory;

// Megabytes as bytes in 32 bits: 4096 MB or more saturate just below 4 GB
// rather than wrap (a wrapped 0 would switch the memory budget off).
uint32_t MegabytesToBytes(unsigned long megabytes) {
    // The saturated value equals 4095 << 20, the largest whole number of megabytes that fits in 32
    // bits.
    if (megabytes >= 4096)
        return 0xFFF00000;
    return uint32_t(megabytes) << 20;
}

// The null first argument of DirectDrawCreate asks for the active display driver, so the answer
// does not depend on the adapter being enumerated. A failure at any step gives 0, meaning unknown.
uint32_t DirectDrawVideoMemory() {
    HMODULE module = LoadLibraryA("ddraw.dll");
    if (!module)
        return 0;
    DWORD total = 0;
    auto create =
        reinterpret_cast<DirectDrawCreateProc>(GetProcAddress(module, "DirectDrawCreate"));
    IDirectDraw* draw = nullptr;
    if (create && create(nullptr, &draw, nullptr) >= 0 && draw) {
        IDirectDraw7* draw7 = nullptr;
        if (draw->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&draw7)) >= 0 &&
            draw7) {
            // Local memory only: system memory reached over AGP is not counted.
            DDSCAPS2 caps{DDSCAPS_3DDEVICE | DDSCAPS_LOCALVIDMEM, 0, 0, 0};
            DWORD free = 0;
            if (draw7->GetAvailableVidMem(&caps, &total, &free) < 0)
                total = 0;
            draw7->Release();
        }
        // Both interfaces must be released before FreeLibrary, because their code lives in the
        // DLL.
        draw->Release();
    }
    FreeLibrary(module);
    return total;
}

// Drops the shader-kind tag in the high word so that versions compare as plain numbers: 0xFFFF0104
// becomes 0x104, between 0x101 and 0x200.
uint32_t VersionOf(DWORD version) {
    return version & 0xFFFF;  // major << 8 | minor
}

}  // namespace

// Reads the size from the diagnostics' text. A failed query, text without a leading number or a
// caught exception gives 0, and Dx9EnumAdapter then turns to DirectDraw.
uint32_t Dx9GetVideoMemory() {
    try {
        char16_t text[64];
        if (DxDiagGetDisplayMemoryEnglish(text, 64) < 0)
            return 0;
        char narrow[64];
        OsStrToAnsi(narrow, text, sizeof narrow);
        // The leading number, its base by its prefix ("0x" hexadecimal).
        char* end = nullptr;
        unsigned long megabytes = std::strtoul(narrow, &end, 0);
        if (end == narrow)
            return 0;
        // A number too large for unsigned long comes back from strtoul as ULONG_MAX, so it
        // saturates here too.
        return MegabytesToBytes(megabytes);
    } catch (const std::exception&) {
        LogMsg(2, "Exception while retrieving local video memory from dxdiag.");
        return 0;
    }
}

// Rebuilds the whole list, so a position obtained before the call may name another adapter after
// it.
void Dx9EnumAdapters(IDirect3D9* d3d) {
    ASSERT(d3d);
    s_adapters.clear();
    UINT count = d3d->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < count; ++ordinal)
        Dx9EnumAdapter(d3d, ordinal, D3DDEVTYPE_HAL);
    s_adapters.shrink_to_fit();
}

// Adds one record or none. Both rejections come before the record is made, so no half-filled one
// is left behind. The later returns keep the record and only skip the remaining antialiasing
// steps.
void Dx9EnumAdapter(IDirect3D9* d3d, uint32_t ordinal, uint32_t devType) {
    D3DCAPS9 caps{};
    if (d3d->GetDeviceCaps(ordinal, devType, &caps) < 0)
        return;
    bool hal = devType == D3DDEVTYPE_HAL;
    if (hal && !(caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION))
        return;
    // The reference dies when the vector next grows, so nothing below may add another record.
    Dx9Adapter& a = s_adapters.emplace_back(Dx9Adapter{});
    a.ordinal = ordinal;
    a.devType = devType;
    a.maxClipPlanes = caps.MaxUserClipPlanes;
    a.psVersion = caps.PixelShaderVersion;
    // A stage needs both a blend stage and a texture slot, so the scarcer of the two sets the
    // limit.
    a.maxStages = std::min(caps.MaxTextureBlendStages, caps.MaxSimultaneousTextures);
    a.vsVersion = caps.VertexShaderVersion;

    // Must precede the rest: compatFlags steers video memory, anisotropy, shaders and antialiasing
    // below, and vendorId picks the quality table.
    Dx9CompatLookup(d3d, &a);
    if (!a.maxClipPlanes)
        a.compatFlags |= COMPAT_USER_CLIP_IN_SHADER;

    // A compatibility flag beats both probes, and DirectDraw is asked only when the diagnostics
    // return 0. The flags of the first accepted adapter therefore settle the figure for all.
    if (!s_videoMemoryKnown) {
        if (a.compatFlags & COMPAT_VIDMEM_16MB)
            s_videoMemory = 0x1000000;
        else if (a.compatFlags & COMPAT_VIDMEM_64MB)
            s_videoMemory = 0x4000000;
        else if (!(s_videoMemory = Dx9GetVideoMemory()))
            s_videoMemory = DirectDrawVideoMemory();
        s_videoMemoryKnown = true;
    }
    a.videoMemory = s_videoMemory;

    uint32_t devCaps = DX9_CAPS_ALWAYS;
    if (hal) {
        devCaps |= DX9_CAPS_HAL;
        if (caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION)
            devCaps |= DX9_CAPS_HW_RASTER;
        if (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
            devCaps |= DX9_CAPS_HW_TNL;
    }
    if (caps.CubeTextureFilterCaps & D3DPTFILTERCAPS_MIPFPOINT)
        devCaps |= DX9_CAPS_CUBE_MIPMAP;
    // The levels accumulate: a maximum of 16 sets all three bits, 8 sets the first two, and 2 sets
    // none.
    if ((caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC) &&
        !(a.compatFlags & COMPAT_NO_ANISOTROPY)) {
        if (caps.MaxAnisotropy >= 4)
            devCaps |= DX9_CAPS_ANISO4;
        if (caps.MaxAnisotropy >= 8)
            devCaps |= DX9_CAPS_ANISO8;
        if (caps.MaxAnisotropy >= 16)
            devCaps |= DX9_CAPS_ANISO16;
    }
    if (caps.TextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR)
        devCaps |= DX9_CAPS_TRILINEAR;
    if (caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA)
        devCaps |= DX9_CAPS_GAMMA;
    // D3DPTEXTURECAPS_POW2 is a restriction, so its absence means that any size works. The
    // conditional bit admits other sizes with limits on their use.
    if ((caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) ||
        !(caps.TextureCaps & D3DPTEXTURECAPS_POW2))
        devCaps |= DX9_CAPS_NONPOW2;
    if (caps.PixelShaderVersion) {
        uint32_t ps = VersionOf(caps.PixelShaderVersion);
        if (ps >= 0x101)
            devCaps |= DX9_CAPS_PS11;
        if (ps >= 0x104)
            devCaps |= DX9_CAPS_PS14;
        if (ps >= 0x200)
            devCaps |= DX9_CAPS_PS20;
    }
    if (caps.VertexShaderVersion && VersionOf(caps.VertexShaderVersion) >= 0x101)
        devCaps |= DX9_CAPS_VS;

    // Shader overrides, in this order.
    if (a.compatFlags & COMPAT_SOFTWARE_VS11) {
        // Software vertex shaders need a device created without hardware vertex processing, so a
        // table entry must set both flags.
        ASSERT_TEXT(a.compatFlags & COMPAT_DISABLE_HARDWARE_VERTEX_PROCESSING,
                    "device->compatFlags & COMPAT_DISABLE_HARDWARE_VERTEX_PROCESSING");
        // 0xFFFE0101 is Direct3D's own form of vertex shader version 1.1. It replaces whatever the
        // device reported.
        a.vsVersion = 0xFFFE0101;
        devCaps |= DX9_CAPS_VS | DX9_CAPS_HW_TNL;
    }
    // Vertex shaders are used only beside pixel shaders. This test runs before the two removals
    // below, so COMPAT_NO_PIXEL_SHADERS alone does not take DX9_CAPS_VS away.
    if ((devCaps & DX9_CAPS_VS) && !(devCaps & DX9_CAPS_PS11))
        devCaps &= ~DX9_CAPS_VS;
    if (a.compatFlags & COMPAT_NO_PIXEL_SHADERS)
        devCaps &= ~DX9_CAPS_PS11;
    if (a.compatFlags & COMPAT_NO_VERTEX_SHADERS)
        devCaps &= ~DX9_CAPS_VS;

    // Tested after the overrides, so an adapter that lost its vertex shaders keeps a constant
    // count of 0. A reported 64 becomes 96, and 1024 becomes 256.
    if (devCaps & DX9_CAPS_VS) {
        devCaps |= DX9_CAPS_VS_USABLE;
        a.vsConstBase = 128;
        a.vsConstCount = std::clamp<uint32_t>(caps.MaxVertexShaderConst, 96, 256);
    }
    // Stored before the antialiasing part, which may return early and from here on adds its bits
    // straight to the record.
    a.devCaps = devCaps;
    if (a.compatFlags & COMPAT_NO_ANTIALIAS)
        return;

    // Antialiasing for the full-screen back buffer.
    static const DWORD kSamples[] = {2, 3, 4, 8};
    // Paired by index with kSamples: 2, 3, 4 and 8 samples give levels 1 to 4. Each count is asked
    // for separately, so a missing 3 does not hide 4.
    static const uint32_t kLevels[] = {DX9_CAPS_AA1, DX9_CAPS_AA2, DX9_CAPS_AA3, DX9_CAPS_AA4};
    for (unsigned i = 0; i < 4; ++i)
        if (d3d->CheckDeviceMultiSampleType(ordinal, devType, D3DFMT_X8R8G8B8, 0, kSamples[i],
                                            nullptr) >= 0)
            a.devCaps |= kLevels[i];
    if (a.devCaps & (DX9_CAPS_AA1 | DX9_CAPS_AA2 | DX9_CAPS_AA3))
        return;
    // Reached only without 2, 3 or 4 real samples. The driver's non-maskable mode then stands in,
    // with quality levels instead of sample counts.
    DWORD qualities = 0;
    if (d3d->CheckDeviceMultiSampleType(ordinal, devType, D3DFMT_X8R8G8B8, 0,
                                        D3DMULTISAMPLE_NONMASKABLE, &qualities) < 0)
        return;
    a.devCaps |= DX9_CAPS_AA1;
    a.msaaNonMaskable = 1;
    if (a.vendorId == 0x10DE) {
        static const uint32_t kTable[DX9_AA_LEVELS] = {0, 0, 1, 2, 2};
        std::copy(kTable, kTable + DX9_AA_LEVELS, a.msaaQualityTable);
        if (qualities >= 1)
            a.devCaps |= DX9_CAPS_AA2;
        if (qualities >= 2)
            a.devCaps |= DX9_CAPS_AA3;
    } else {
        static const uint32_t kTable[DX9_AA_LEVELS] = {0, 0, 0, 1, 1};
        std::copy(kTable, kTable + DX9_AA_LEVELS, a.msaaQualityTable);
        if (qualities >= 1)
            a.devCaps |= DX9_CAPS_AA3;
    }
}

// Hands out a copy, which stays valid when the list is rebuilt. On false, dest is left untouched.
bool Dx9AdapterGet(uint32_t index, Dx9Adapter* dest) {
    if (index >= s_adapters.size())
        return false;
    *dest = s_adapters[index];
    return true;
}

uint32_t Dx9AdapterCount() {
    return uint32_t(s_adapters.size());
}

void Dx9EnumFree() {
    s_adapters.clear();
    s_adapters.shrink_to_fit();
}

// Each output is optional and is skipped when its pointer is null.
uint32_t Dx9AdapterProbe(const DdiCmdEnumAdapter* cmd) {
    IDirect3D9* d3d = Dx9GetDirect3D();
    if (!d3d)
        return DX9_NO_D3D;
    if (cmd->adapter >= s_adapters.size())
        return DX9_NO_DEVICE;
    const Dx9Adapter& a = s_adapters[cmd->adapter];
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_TEXT(d3d->GetAdapterIdentifier(a.ordinal, 0, &id) >= 0, "!FAILED(result)");
    if (cmd->description && cmd->descriptionChars) {
        // Terminated by hand so that the conversion cannot run past a description that fills the
        // array.
        id.Description[sizeof id.Description - 1] = 0;
        OsStrToWide(cmd->description, id.Description, cmd->descriptionChars);
    }
    if (cmd->flags)
        *cmd->flags = a.devCaps;
    if (cmd->videoMemory)
        *cmd->videoMemory = a.videoMemory;
    return DX9_OK;
}

// A caller lists the modes by counting up from 0 until DX9_NO_MODE. The four output pointers must
// be valid, since they are written without a check.
uint32_t Dx9AdapterEnumMode(const DdiCmdEnumMode* cmd) {
    IDirect3D9* d3d = Dx9GetDirect3D();
    if (!d3d)
        return DX9_NO_D3D;
    if (cmd->adapter >= s_adapters.size())
        return DX9_NO_DEVICE;
    UINT ordinal = s_adapters[cmd->adapter].ordinal;
    if (cmd->mode >= d3d->GetAdapterModeCount(ordinal, D3DFMT_X8R8G8B8))
        return DX9_NO_MODE;
    D3DDISPLAYMODE mode{};
    ASSERT_TEXT(d3d->EnumAdapterModes(ordinal, D3DFMT_X8R8G8B8, cmd->mode, &mode) >= 0,
                "!FAILED(result)");
    *cmd->width = mode.Width;
    *cmd->height = mode.Height;
    // Counts colour bits, not storage: X8R8G8B8 takes 32 bits a pixel but reports 24.
    bool deep = mode.Format == D3DFMT_R8G8B8 || mode.Format == D3DFMT_A8R8G8B8 ||
                mode.Format == D3DFMT_X8R8G8B8;
    *cmd->colorBits = deep ? 24 : 16;
    *cmd->refreshRate = mode.RefreshRate;
    return DX9_OK;
}

uint32_t Dx9AdapterGetVendor(Dx9Context* context, const DdiCmdGetVendor* cmd) {
    *cmd->usable = context->adapter.compatFlags & COMPAT_VENDOR_UNUSABLE ? 0 : 1;
    if (cmd->name && cmd->nameChars)
        StrCopy(cmd->name, context->adapter.vendorName, cmd->nameChars);
    return DX9_OK;
}

// Changes only the context's own adapter record. The shared list keeps the full word for devices
// created later.
uint32_t Dx9DeviceDisableCaps(Dx9Context* context, const DdiCmdDisableCaps* cmd) {
    const uint32_t allowDisable = DX9_CAPS_VS | DX9_CAPS_VS_USABLE | DX9_CAPS_PS11;
    ASSERT_TEXT(cmd->mask & allowDisable, "cmd.disabledDevCaps & allowDisable");
    uint32_t mask = cmd->mask;
    // DX9_CAPS_VS_USABLE is derived from DX9_CAPS_VS at enumeration, so it must not outlive it.
    if (mask & DX9_CAPS_VS)
        mask |= DX9_CAPS_VS_USABLE;
    context->adapter.devCaps &= ~mask;
    uint32_t mode = GR_MODE_HIDDEN;
    context->callbacks.deviceGetMode(context->deviceIndex, &mode);
    uint32_t published = context->adapter.devCaps;
    // The stencil bit is added to the published word alone, so context->adapter.devCaps never
    // gains it here.
    if (context->hasStencil)
        published |= DX9_CAPS_STENCIL;
    // With a mode out of range nothing is published, though the capabilities are already gone from
    // the context.
    if (mode < GR_MODES)
        context->callbacks.deviceSetModeMetric(context->deviceIndex, mode, GR_METRIC_CAPS,
                                               published, 0);
    return DX9_OK;
}
