// The Direct3D object: adapters, their caps and modes, the format checks,
// device creation; the caps profiles and the module's export.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/d3d9/gl.h"
#include "platform/d3d9/internal.h"
#include "platform/module/providers.h"

namespace win {
namespace {

// Each row is width, height, refresh rate and format. Both tables list X8R8G8B8 alone, so
// GetAdapterModeCount and EnumAdapterModes turn away other formats before they look at a table.
// The same size may appear twice with another rate, as 1024x768 does at 60 and 75.
constexpr D3DDISPLAYMODE kModes[] = {
    {640, 480, 60, D3DFMT_X8R8G8B8},   {800, 600, 60, D3DFMT_X8R8G8B8},
    {1024, 768, 60, D3DFMT_X8R8G8B8},  {1024, 768, 75, D3DFMT_X8R8G8B8},
    {1280, 1024, 60, D3DFMT_X8R8G8B8}, {1600, 1200, 60, D3DFMT_X8R8G8B8},
};
// The shorter "old" lists serve the "sm1" and "fixed" profiles, whose desktop of 1024x768 at 60 is
// the last row here.
constexpr D3DDISPLAYMODE kOldModes[] = {
    {640, 480, 60, D3DFMT_X8R8G8B8},
    {800, 600, 60, D3DFMT_X8R8G8B8},
    {1024, 768, 60, D3DFMT_X8R8G8B8},
};
// R8G8B8 is in the read-back list but no adapter here textures with it.
constexpr D3DFORMAT kTextureFormats[] = {
    D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_R5G6B5,
    D3DFMT_X1R5G5B5, D3DFMT_R32F,     D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_L8,
    D3DFMT_A8,       D3DFMT_V8U8,     D3DFMT_DXT1,     D3DFMT_DXT2,     D3DFMT_DXT3,
    D3DFMT_DXT4,     D3DFMT_DXT5,     D3DFMT_G16R16,   D3DFMT_V16U16,   D3DFMT_X4R4G4B4,
};
// Against the list above this one drops, among others, R32F, A8, DXT2 and DXT4, so a program
// probing them on an old profile has to take its fallback.
constexpr D3DFORMAT kOldTextureFormats[] = {
    D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_R5G6B5,
    D3DFMT_X1R5G5B5, D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_V8U8,     D3DFMT_DXT1,
    D3DFMT_DXT3,     D3DFMT_DXT5,
};
// These lists answer for render targets and, through SupportsTexture, also for multisampling and
// depth matching. A format added here becomes available in all three checks at once.
constexpr D3DFORMAT kTargetFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                        D3DFMT_R32F};
constexpr D3DFORMAT kOldTargetFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
// One depth list for all profiles: no profile can refuse a depth format that another accepts.
constexpr D3DFORMAT kDepthFormats[] = {D3DFMT_D24S8, D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D16_LOCKABLE};

constexpr DWORD kAllFilters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                              D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MIPFPOINT |
                              D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                              D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
// Lacks the anisotropic bits and MIPFLINEAR, so an adapter with this mask can pick the nearest mip
// level but not blend between two.
constexpr DWORD kPlainFilters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MAGFPOINT |
                                D3DPTFILTERCAPS_MAGFLINEAR;
// POW2 together with NONPOW2CONDITIONAL means that other sizes are allowed under restrictions.
// With the second bit masked off, as in "sm1", POW2 alone demands powers of two.
constexpr DWORD kTexCaps = D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL |
                           D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                           D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP |
                           D3DPTEXTURECAPS_MIPCUBEMAP;
constexpr DWORD kHw = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION |
                      D3DDEVCAPS_PUREDEVICE;
constexpr DWORD kCaps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANMANAGERESOURCE |
                         D3DCAPS2_DYNAMICTEXTURES;

// Takes the array by reference so that N is deduced. The profiles keep a plain pointer with a
// separate length, and this keeps the length in step with the table when rows are added.
template <class T, size_t N>
constexpr unsigned Count(const T (&)[N]) {
    return unsigned(N);
}

// Packs four 16-bit parts, the first one highest: 6, 14, 11, 6921 gives 0x0006000E000B1B09. The
// casts come before the shifts because shifting a 32-bit value by 32 or 48 is undefined. A part
// above 65535 would spill into its neighbour.
uint64_t DriverVersion(unsigned a, unsigned b, unsigned c, unsigned d) {
    return uint64_t(a) << 48 | uint64_t(b) << 32 | uint64_t(c) << 16 | d;
}

// The rows are filled by position, so they must follow the field order of D3dProfile; a field
// inserted there shifts the values after it in all five rows. The last two numbers of a row are
// the highest sample count and the quality levels for the non-maskable type: 8 and 4 for "sm2", 0
// and 0 where there is no multisampling. The rows refer to the constant tables above, which live
// as long as the program.
std::vector<D3dProfile> MakeProfiles() {
    D3DDISPLAYMODE desktop{1280, 1024, 60, D3DFMT_X8R8G8B8};
    D3DDISPLAYMODE oldDesktop{1024, 768, 60, D3DFMT_X8R8G8B8};
    return {
        // The program's own adapter: this software device. Its
        // interpreters run ps_2_0 and vs_2_0 with 256 constants, so the
        // back end takes hardware vertex processing, skins up to 67 bones
        // in its vertex shaders and lets materials choose their shader
        // techniques; a vendor outside every chip record and an operating
        // system no rule names keep the compatibility rules out of it.
        {"soft", "Software device", 0xFFFE, 0x0001, DriverVersion(1, 0, 0, 1), 6, 1,
         D3DVS_VERSION(2, 0), D3DPS_VERSION(2, 0), 256, kHw, kCaps2, kTexCaps, kAllFilters,
         kAllFilters & ~DWORD(D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC),
         16, 0, 8, 8, 4096, 256ull << 20, desktop, kModes, Count(kModes), kTextureFormats,
         Count(kTextureFormats), kTargetFormats, Count(kTargetFormats), 0, 0},
        {"sm2", "Test adapter, shader model 2", 0x10DE, 0x0421, DriverVersion(6, 14, 11, 6921),
         5, 1, D3DVS_VERSION(2, 0), D3DPS_VERSION(2, 0), 256, kHw, kCaps2, kTexCaps, kAllFilters,
         kAllFilters & ~DWORD(D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC),
         16, 6, 8, 8, 4096, 256ull << 20, desktop, kModes, Count(kModes), kTextureFormats,
         Count(kTextureFormats), kTargetFormats, Count(kTargetFormats), 8, 4},
        {"sm3", "Test adapter, shader model 3", 0x1002, 0x9442, DriverVersion(8, 17, 10, 1230),
         6, 1, D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 256, kHw, kCaps2, kTexCaps, kAllFilters,
         kAllFilters, 16, 8, 8, 8, 8192, 512ull << 20, desktop, kModes, Count(kModes),
         kTextureFormats, Count(kTextureFormats), kTargetFormats, Count(kTargetFormats), 8, 8},
        {"sm1", "Test adapter, shader model 1", 0x10DE, 0x0253, DriverVersion(6, 14, 10, 4523),
         5, 1, D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 4), 96, kHw, kCaps2,
         kTexCaps & ~DWORD(D3DPTEXTURECAPS_NONPOW2CONDITIONAL), kAllFilters, kPlainFilters, 8, 6,
         8, 6, 2048, 64ull << 20, oldDesktop, kOldModes, Count(kOldModes), kOldTextureFormats,
         Count(kOldTextureFormats), kOldTargetFormats, Count(kOldTargetFormats), 4, 1},
        {"fixed", "Test adapter, no shaders", 0x8086, 0x2572, DriverVersion(6, 14, 10, 4020), 5,
         1, 0, 0, 0, D3DDEVCAPS_HWRASTERIZATION, D3DCAPS2_CANMANAGERESOURCE,
         D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP |
             D3DPTEXTURECAPS_CUBEMAP,
         kPlainFilters, kPlainFilters, 1, 0, 2, 2, 2048, 32ull << 20, oldDesktop, kOldModes,
         Count(kOldModes), kOldTextureFormats, Count(kOldTextureFormats), kOldTargetFormats,
         Count(kOldTargetFormats), 0, 0},
    };
}

// A linear search, since the lists are short. An empty list gives false.
bool Has(const D3DFORMAT* list, unsigned n, D3DFORMAT f) {
    return std::find(list, list + n, f) != list + n;
}

}  // namespace

// Built on the first call, which avoids any dependence on the order of static initialisation, and
// constant afterwards, so the pointers D3dProfileFind gives into it stay valid while the program
// runs.
const std::vector<D3dProfile>& D3dProfiles() {
    static const std::vector<D3dProfile> s_profiles = MakeProfiles();
    return s_profiles;
}

// Looks a profile up by its exact, case-sensitive name. "gl" is tested first because it is not a
// row of the table but comes from D3dGlProfile. An unknown or null name gives null.
const D3dProfile* D3dProfileFind(const char* name) {
    if (name && std::strcmp(name, "gl") == 0)
        return D3dGlProfile();
    for (const D3dProfile& p : D3dProfiles()) {
        // The null test sits inside the loop, so a null name matches no row and falls through to
        // the null result.
        if (name && std::strcmp(p.name, name) == 0)
            return &p;
    }
    return nullptr;
}

namespace d3d {

// The adapter list is fetched once, here. Adapter numbers in the other methods are indices into
// m_adapters, so a change of adapters has to be made before the object is created.
CD3D::CD3D() : m_adapters(CurrentAdapters()) {}

// Translates a profile into D3DCAPS9. It checks neither the index nor the pointer; GetDeviceCaps
// does that before calling. The structure is zeroed first, so a capability not set below reads as
// absent.
void CD3D::Caps(UINT adapter, D3DCAPS9* c) const {
    const D3dProfile& p = m_adapters[adapter];
    *c = D3DCAPS9{};
    c->DeviceType = D3DDEVTYPE_HAL;
    c->AdapterOrdinal = adapter;
    c->Caps2 = p.caps2;
    c->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    c->DevCaps = p.devCaps;
    // Both renderers do these whatever card the profile names: blend
    // operations with the alpha apart, stencil tests of both sides.
    c->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                           D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE |
                           D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_SEPARATEALPHABLEND;
    c->StencilCaps = D3DSTENCILCAPS_ALLOPS | D3DSTENCILCAPS_TWOSIDED;
    c->TextureCaps = p.textureCaps;
    c->TextureFilterCaps = p.textureFilterCaps;
    c->CubeTextureFilterCaps = p.cubeTextureFilterCaps;
    c->MaxTextureWidth = p.maxTextureSize;
    c->MaxTextureHeight = p.maxTextureSize;
    c->MaxAnisotropy = p.maxAnisotropy;
    c->MaxTextureBlendStages = p.maxTextureBlendStages;
    c->MaxSimultaneousTextures = p.maxSimultaneousTextures;
    // The light count, like the blend matrices, streams and index limits below, is the same for
    // all profiles and not read from the profile.
    c->MaxActiveLights = 8;
    c->MaxUserClipPlanes = p.maxUserClipPlanes;
    c->MaxVertexBlendMatrices = 4;
    c->MaxPrimitiveCount = 0xFFFFF;
    // A limit above 0xFFFF tells programs that 32-bit indices work, which agrees with
    // CheckDeviceFormat accepting INDEX32.
    c->MaxVertexIndex = 0xFFFFF;
    c->MaxStreams = 16;
    c->MaxStreamStride = 255;
    c->VertexShaderVersion = p.vertexShaderVersion;
    c->MaxVertexShaderConst = p.maxVertexShaderConst;
    c->PixelShaderVersion = p.pixelShaderVersion;
    // One target at a time: no rendering to several targets at once.
    c->NumSimultaneousRTs = 1;
}

// The usage bits choose the list: depth first, then render target, otherwise plain texture. Other
// bits have no influence, and if both the depth and target bits are set, depth wins. For example
// R32F as a render target is found for "sm2" but not for "sm1". The caller must have checked the
// adapter index.
bool CD3D::SupportsTexture(UINT adapter, D3DFORMAT f, DWORD usage) const {
    const D3dProfile& p = m_adapters[adapter];
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return Has(kDepthFormats, Count(kDepthFormats), f);
    if (usage & D3DUSAGE_RENDERTARGET)
        return Has(p.targetFormats, p.targetFormatCount, f);
    return Has(p.textureFormats, p.textureFormatCount, f);
}

// Returns a number and not an HRESULT, so the call is traced but no injected fault is consulted.
UINT CD3D::GetAdapterCount() {
    CTraceCall call("GetAdapterCount", {});
    return UINT(m_adapters.size());
}

HRESULT CD3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) {
    CTraceCall call("GetAdapterIdentifier", {adapter, flags});
    // The pattern of the methods that return an HRESULT: record the call, let an injected fault
    // answer, then check the arguments. Because the fault comes first, it is returned even when
    // the arguments are bad. Returning through Ret lets the trace hold the result as well.
    if (call.Faulted())
        return call.Ret(call.Fault());
    // Must precede the indexing below. The valid numbers run from 0 to one less than the adapter
    // count.
    if (adapter >= m_adapters.size() || !id)
        return call.Ret(D3DERR_INVALIDCALL);
    const D3dProfile& p = m_adapters[adapter];
    *id = D3DADAPTER_IDENTIFIER9{};
    // The driver file is numbered from 0 but the display name below from 1: adapter 0 is
    // qvsoft0.dll on DISPLAY1. snprintf cuts long text to the field and always ends it with a
    // zero.
    std::snprintf(id->Driver, sizeof id->Driver, "qvsoft%u.dll", adapter);
    std::snprintf(id->Description, sizeof id->Description, "%s", p.description);
    std::snprintf(id->DeviceName, sizeof id->DeviceName, "\\\\.\\DISPLAY%u", adapter + 1);
    id->DriverVersion = int64_t(p.driverVersion);
    id->VendorId = p.vendorId;
    id->DeviceId = p.deviceId;
    return call.Ret(D3D_OK);
}

UINT CD3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    CTraceCall call("GetAdapterModeCount", {adapter, format});
    // A bad adapter number also gives 0, since a count has no room for an error code.
    if (adapter >= m_adapters.size() || format != D3DFMT_X8R8G8B8)
        return 0;
    return m_adapters[adapter].modeCount;
}

HRESULT CD3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
    CTraceCall call("EnumAdapterModes", {adapter, format, mode});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (adapter >= m_adapters.size() || !out)
        return call.Ret(D3DERR_INVALIDCALL);
    const D3dProfile& p = m_adapters[adapter];
    // The two refusals differ: a format without modes is NOTAVAILABLE, while an index past the end
    // is INVALIDCALL. With three modes, indices 0 to 2 succeed and 3 fails.
    if (format != D3DFMT_X8R8G8B8)
        return call.Ret(D3DERR_NOTAVAILABLE);
    if (mode >= p.modeCount)
        return call.Ret(D3DERR_INVALIDCALL);
    *out = p.modes[mode];
    return call.Ret(D3D_OK);
}

HRESULT CD3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
    CTraceCall call("GetAdapterDisplayMode", {adapter});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (adapter >= m_adapters.size() || !mode)
        return call.Ret(D3DERR_INVALIDCALL);
    *mode = m_adapters[adapter].desktop;
    return call.Ret(D3D_OK);
}

HRESULT CD3D::CheckDeviceType(UINT adapter, DWORD type, D3DFORMAT display, D3DFORMAT back,
                              BOOL windowed) {
    CTraceCall call("CheckDeviceType", {adapter, type, display, back, uint64_t(windowed)});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (adapter >= m_adapters.size() || type != D3DDEVTYPE_HAL)
        return call.Ret(D3DERR_INVALIDCALL);
    // The back buffer must match the display format or add alpha to the same layout: X8R8G8B8 goes
    // with A8R8G8B8, but not with R5G6B5. No conversion between depths is offered, windowed or
    // not.
    bool pair = display == back || (display == D3DFMT_X8R8G8B8 && back == D3DFMT_A8R8G8B8) ||
                (display == D3DFMT_X1R5G5B5 && back == D3DFMT_A1R5G5B5);
    if (!D3dFormatIsDisplay(display) || !pair)
        return call.Ret(D3DERR_NOTAVAILABLE);
    return call.Ret(D3D_OK);
}

// Answers whether a format can be used for a kind of resource while the display is in
// adapterFormat. A display format that is no display format at all ends the check before the
// resource is considered.
HRESULT CD3D::CheckDeviceFormat(UINT adapter, DWORD type, D3DFORMAT adapterFormat, DWORD usage,
                                DWORD resourceType, D3DFORMAT format) {
    // Fault rules and trace checks refer to arguments by their position in this list, format being
    // number 5. Reordering it would make them match the wrong argument.
    CTraceCall call("CheckDeviceFormat",
                    {adapter, type, adapterFormat, usage, resourceType, format});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (adapter >= m_adapters.size() || type != D3DDEVTYPE_HAL)
        return call.Ret(D3DERR_INVALIDCALL);
    if (!D3dFormatIsDisplay(adapterFormat))
        return call.Ret(D3DERR_NOTAVAILABLE);
    switch (resourceType) {
    // The three kinds share one answer, so a plain surface without usage bits is judged by the
    // texture list, and cube maps have no list of their own.
    case D3DRTYPE_SURFACE: case D3DRTYPE_TEXTURE: case D3DRTYPE_CUBETEXTURE:
        return call.Ret(SupportsTexture(adapter, format, usage) ? D3D_OK : D3DERR_NOTAVAILABLE);
    // Vertex buffers hold untyped data, so the format is not looked at.
    case D3DRTYPE_VERTEXBUFFER:
        return call.Ret(D3D_OK);
    case D3DRTYPE_INDEXBUFFER:
        return call.Ret(format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32
                            ? D3D_OK
                            : D3DERR_NOTAVAILABLE);
    // Volume textures and other resource types end here, whatever the format.
    default:
        return call.Ret(D3DERR_NOTAVAILABLE);
    }
}

// Works out the number of quality levels for a sample type; zero levels means the type is not
// available. On "sm2", with a maximum of 8 and 4 qualities, the non-maskable type gives 4, type 4
// gives 1 and type 16 gives 0.
HRESULT CD3D::CheckDeviceMultiSampleType(UINT adapter, DWORD type, D3DFORMAT format,
                                         BOOL windowed, DWORD ms, DWORD* qualities) {
    CTraceCall call("CheckDeviceMultiSampleType",
                    {adapter, type, format, uint64_t(windowed), ms});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (adapter >= m_adapters.size() || type != D3DDEVTYPE_HAL || ms > 16)
        return call.Ret(D3DERR_INVALIDCALL);
    const D3dProfile& p = m_adapters[adapter];
    // Both colour targets and depth formats pass, because a multisampled target needs a depth
    // surface with the same sample type.
    bool formatOk = SupportsTexture(adapter, format, D3DUSAGE_RENDERTARGET) ||
                    Has(kDepthFormats, Count(kDepthFormats), format);
    DWORD levels = 0;
    // The two special types are tested before the range. NONE is 0 and NONMASKABLE is 1, so the
    // comparison with the maximum would otherwise take them for sample counts.
    if (ms == D3DMULTISAMPLE_NONE)
        levels = 1;
    else if (ms == D3DMULTISAMPLE_NONMASKABLE)
        levels = p.maxMultiSample ? p.multiSampleQualities : 0;
    else if (ms <= p.maxMultiSample)
        levels = 1;
    if (!formatOk || !levels)
        return call.Ret(D3DERR_NOTAVAILABLE);
    // Written on success only; after a refusal the caller's variable keeps its old value.
    if (qualities)
        *qualities = levels;
    return call.Ret(D3D_OK);
}

// Each format is checked by itself: any supported target goes with any listed depth format,
// without comparing their bit depths.
HRESULT CD3D::CheckDepthStencilMatch(UINT adapter, DWORD type, D3DFORMAT adapterFormat,
                                     D3DFORMAT target, D3DFORMAT depth) {
    CTraceCall call("CheckDepthStencilMatch", {adapter, type, adapterFormat, target, depth});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (adapter >= m_adapters.size() || type != D3DDEVTYPE_HAL)
        return call.Ret(D3DERR_INVALIDCALL);
    bool ok = D3dFormatIsDisplay(adapterFormat) &&
              SupportsTexture(adapter, target, D3DUSAGE_RENDERTARGET) &&
              Has(kDepthFormats, Count(kDepthFormats), depth);
    return call.Ret(ok ? D3D_OK : D3DERR_NOTAVAILABLE);
}

HRESULT CD3D::GetDeviceCaps(UINT adapter, DWORD type, D3DCAPS9* caps) {
    CTraceCall call("GetDeviceCaps", {adapter, type});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (adapter >= m_adapters.size() || !caps)
        return call.Ret(D3DERR_INVALIDCALL);
    // Another device type is NOTAVAILABLE here and in CreateDevice, whereas the Check methods call
    // it INVALIDCALL.
    if (type != D3DDEVTYPE_HAL)
        return call.Ret(D3DERR_NOTAVAILABLE);
    Caps(adapter, caps);
    return call.Ret(D3D_OK);
}

// Validates the request against the profile, makes the device, attaches the OpenGL renderer if the
// profile asks for one, and lets Init do the rest. The out pointer is set only after all of that
// has succeeded.
HRESULT CD3D::CreateDevice(UINT adapter, DWORD type, HWND focus, DWORD behaviour,
                           D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** device) {
    // Zeros take the place of missing parameters, so that the call can be traced before the null
    // check refuses it.
    D3DPRESENT_PARAMETERS z{};
    const D3DPRESENT_PARAMETERS& a = pp ? *pp : z;
    // Positions count here too: the behaviour flags are argument 3 and the automatic depth format
    // is argument 10.
    CTraceCall call("CreateDevice",
                    {adapter, type, P(focus), behaviour, a.BackBufferWidth, a.BackBufferHeight,
                     a.BackBufferFormat, a.MultiSampleType, uint64_t(a.Windowed),
                     uint64_t(a.EnableAutoDepthStencil), a.AutoDepthStencilFormat, a.Flags,
                     a.PresentationInterval});
    // Cleared before the first possible return, so that after any failure, injected ones included,
    // the caller holds null and not an old pointer.
    if (device)
        *device = nullptr;
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (adapter >= m_adapters.size() || !pp || !device)
        return call.Ret(D3DERR_INVALIDCALL);
    if (type != D3DDEVTYPE_HAL)
        return call.Ret(D3DERR_NOTAVAILABLE);
    DWORD vp = behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                            D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
    // Comparing the masked value with each single flag demands exactly one: no flag gives 0, and
    // two flags give a sum that equals none of them.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        return call.Ret(D3DERR_INVALIDCALL);
    const D3dProfile& p = m_adapters[adapter];
    // Mixed processing needs the hardware capability as well, so the "fixed" profile takes
    // software processing only.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && !(p.devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return call.Ret(D3DERR_INVALIDCALL);
    // A pure device needs plain hardware processing, not mixed, and the profile's own consent.
    if ((behaviour & D3DCREATE_PUREDEVICE) &&
        (vp != D3DCREATE_HARDWARE_VERTEXPROCESSING || !(p.devCaps & D3DDEVCAPS_PUREDEVICE)))
        return call.Ret(D3DERR_INVALIDCALL);
    // The focus window stands in when no device window is given. A focus window that was passed
    // must exist even if it is not the one drawn to.
    HWND window = pp->hDeviceWindow ? pp->hDeviceWindow : focus;
    if (!window || !IsWindow(window) || (focus && !IsWindow(focus)))
        return call.Ret(D3DERR_INVALIDCALL);
    auto* d = new CDevice(this, adapter, focus, behaviour);
    if (p.opengl) {
        std::string why;
        // The renderer is in place before Init runs. The reason for a failure goes to the log,
        // since the HRESULT cannot carry it.
        d->m_gl = GlRendererMake(window, &why);
        if (!d->m_gl) {
            RenderLog(2, ("The OpenGL device cannot start: " + why).c_str());
            d->Release();
            return call.Ret(D3DERR_NOTAVAILABLE);
        }
    }
    HRESULT hr = d->Init(pp);
    // Anything but D3D_OK counts as failure. The device is given up through Release, as a COM
    // object, and the caller's pointer is still null from above.
    if (hr != D3D_OK) {
        d->Release();
        return call.Ret(hr);
    }
    *device = d;
    return call.Ret(D3D_OK);
}

}  // namespace d3d

// The version must match exactly. The result is a pointer, so an injected error code is lost and
// the caller sees just null. The caller owns the new object and ends it with Release.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    d3d::CTraceCall call("Direct3DCreate9", {sdkVersion});
    if (call.Faulted() || sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    return new d3d::CD3D();
}

namespace {
// GetProcAddress finds entries by these strings, so the spelling must match what programs ask for.
const ModuleExport kD3d9Exports[] = {
    {"Direct3DCreate9", ModuleProc(Direct3DCreate9)},
};
}  // namespace

ModuleDesc D3d9ModuleDesc() {
    return ModuleDesc{"d3d9.dll", kD3d9Exports, std::size(kD3d9Exports), false, 0,
                      0};
}

}  // namespace win
