// The device: swap chain, states, resources' creation, copies, clears,
// draws and present.
//
// Reset follows Direct3D 9: it is refused (D3DERR_INVALIDCALL, and the
// device then waits for a successful Reset) while the caller holds any
// DEFAULT-pool resource or a reference to the back buffer or the automatic
// depth surface; otherwise every binding is dropped, every state returns
// to its default and the swap chain is made anew; MANAGED and SYSTEMMEM
// resources keep their contents. A lost device answers D3DERR_DEVICELOST
// to Present and TestCooperativeLevel until it may be reset, then
// D3DERR_DEVICENOTRESET until it is.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/d3d9/frame.h"
#include "platform/d3d9/gl.h"
#include "platform/d3d9/internal.h"
#include "platform/d3d9/pshader.h"
#include "platform/d3d9/render.h"
#include "platform/d3d9/shader.h"
#include "platform/d3d9/vshader.h"
#include "platform/winsys/surface.h"

namespace win {
namespace d3d {
namespace {

// Implements the Direct3D 9 device as a checking and recording layer over a renderer. The Set
// calls validate their arguments and write into m_state or the binding slots, telling m_frames
// which bytes changed; draws and clears are checked, then handed to m_frames with a snapshot of
// the bindings. DoDraw, DoClear and DoDiscard make the pixels, through m_gl when the device has
// one and with the software renderer and its tile threads otherwise. Code that touches a surface's
// bytes directly must first flush the recorded draws and fetch the card's copy. Init or a
// successful Reset must have built the swap chain, then the default state, before other calls make
// sense.
constexpr UINT kMaxSurfaceSide = 16384;
// 256 shifted left by 20 is 268,435,456 bytes. MakeBuffer refuses a longer request before it
// allocates, since the whole storage is made and zeroed at creation.
constexpr size_t kMaxBufferBytes = size_t(256) << 20;
// Registers offered when the processor runs the vertex shaders. DefaultState makes 4 floats for
// each, so this choice costs 8192 * 4 = 32768 floats of constants per state.
constexpr unsigned kSoftwareVertexConsts = 8192;

// Render states are DWORDs, so float-valued ones are stored as their bit pattern: 1.0f becomes
// 0x3F800000. Copying the bytes avoids reading a float through an integer pointer, which the
// language does not allow.
inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// v & (v - 1) clears the lowest set bit, so a power of two leaves nothing: 64 & 63 is 0, while 48
// & 47 is 32. Zero would pass that test too and is ruled out first.
bool IsPow2(UINT v) {
    return v && !(v & (v - 1));
}

// Counts the mip levels down to 1 by 1, led by the longer side. For 64 by 48 the side halves six
// times (64, 32, 16, 8, 4, 2), and with the starting level that makes 7.
UINT FullChain(UINT w, UINT h) {
    UINT n = 1;
    for (UINT s = std::max(w, h); s > 1; s >>= 1)
        ++n;
    return n;
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    return m;
}

// Vertices a draw consumes: 10 triangles take 30 as a list but 12 as a strip or fan, where each
// triangle after the first adds one vertex. ValidateDraw checks the type and bounds prims by the
// MaxPrimitiveCount cap before it asks, so the 0 for an unknown type does not reach a draw.
UINT VertexCount(DWORD type, UINT prims) {
    switch (type) {
    case D3DPT_POINTLIST: return prims;
    case D3DPT_LINELIST: return prims * 2;
    case D3DPT_LINESTRIP: return prims + 1;
    case D3DPT_TRIANGLELIST: return prims * 3;
    case D3DPT_TRIANGLESTRIP: case D3DPT_TRIANGLEFAN: return prims + 2;
    default: return 0;
    }
}

// A null interface stays null through the cast, so callers test the result before using it. The
// cast itself checks nothing: the pointer must be a surface made by this library, and callers then
// compare its Dev() with their own device.
CSurface* SurfaceOf(IDirect3DSurface9* s) {
    return static_cast<CSurface*>(s);
}

// Writes one depth pixel, low byte first. A 16-bit format takes depth alone, D32 uses the whole
// word for depth, and the remaining formats are treated as 24 bits of depth above 8 bits of
// stencil. With z 0.5 and stencil 3 the last case stores 0x800000 in the upper bits and 0x03 in
// the lowest byte. z must lie in 0 to 1, which Clear has checked.
void StoreDepth(CSurface& s, unsigned x, unsigned y, float z, DWORD stencil, bool depth,
                bool stencilToo) {
    Image& im = s.m_image;
    uint8_t* p = im.bytes.data() + size_t(y) * im.pitch + size_t(x) * im.info->bits / 8;
    if (im.info->bits == 16) {
        if (depth) {
            uint32_t v = uint32_t(std::lround(double(z) * 0xFFFF));
            p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
        }
        return;
    }
    uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                    uint32_t(p[3]) << 24;
    if (im.format == D3DFMT_D32) {
        // The product can need all 32 bits unsigned, more than a 32-bit long holds, hence llround
        // here where the narrower formats use lround.
        if (depth)
            word = uint32_t(std::llround(double(z) * 0xFFFFFFFFu));
    } else {
        if (depth)
            word = (word & 0xFF) | uint32_t(std::lround(double(z) * 0xFFFFFF)) << 8;
        if (stencilToo)
            word = (word & ~0xFFu) | (stencil & 0xFF);
    }
    p[0] = uint8_t(word), p[1] = uint8_t(word >> 8), p[2] = uint8_t(word >> 16),
    p[3] = uint8_t(word >> 24);
}

}  // namespace

// Maps an API sampler number to an index shared by m_textures and the sampler states. Samplers 0
// to 15 keep their number, the displacement sampler becomes 16 and the four vertex samplers follow
// as 17 to 20. Numbers in between belong to no slot and give -1, which callers must test before
// indexing.
int SamplerSlot(DWORD sampler) {
    if (sampler < 16)
        return int(sampler);
    if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER0 + 3)
        return int(16 + sampler - D3DDMAPSAMPLER);
    return -1;
}

// --- life ---

CDevice::CDevice(CD3D* d3d, UINT adapter, HWND focus, DWORD behaviour)
    : m_d3d(d3d), m_adapter(adapter), m_focus(focus), m_behaviour(behaviour),
      m_tiles(TilePoolMake()) {
    // The device keeps its Direct3D object alive; the matching Release is the last statement of
    // the destructor, because the object's profile and caps are consulted throughout the device's
    // life.
    m_d3d->AddRef();
    // m_caps is this device's own copy, adjusted below for the behaviour flags. Later limits such
    // as texture size, stream stride, shader versions and constant count are read from this copy
    // and not from the adapter.
    m_d3d->Caps(adapter, &m_caps);
    if (behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING) {
        // The processor runs vertex shaders of every version.
        m_caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
        m_caps.MaxVertexShaderConst = kSoftwareVertexConsts;
    }
    if (!(behaviour & D3DCREATE_PUREDEVICE))
        m_caps.DevCaps &= ~D3DDEVCAPS_PUREDEVICE;
    // Multiplying by 257 spreads 0 to 255 over the full 16 bits: 128 becomes 32896, whose high
    // byte is 128 again. CopyToWindow uses that high byte, so this ramp changes no colour, and
    // ShowDirect compares against the same formula to see whether a ramp is in effect.
    for (unsigned i = 0; i < 256; ++i)
        m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = WORD(i * 257);
}

// The order matters. The recorder closes first, while the surfaces, bindings and tile pool it may
// still need exist. EndDirect then settles the window's pixels from the back buffer, the bindings
// are dropped, and what callers still hold is cut loose from the device before the device goes.
CDevice::~CDevice() {
    if (m_frames) {
        m_frames->Close();
        m_frames.reset();
    }
    EndDirect();
    ClearBindings();
    Orphan();
    // A caller still holding the back buffer or the depth surface keeps it,
    // deviceless, until its last Release.
    for (std::unique_ptr<CSurface>* s : {&m_backBuffer, &m_autoDepth}) {
        // Giving up the unique_ptr without deleting leaves the surface to the references the
        // caller holds. A surface with no such reference stays in its unique_ptr and is destroyed
        // with the device.
        if (*s && (*s)->Refs()) {
            (*s)->m_device = nullptr;
            (*s)->m_owned = false;
            (void)s->release();
        }
    }
    m_d3d->Release();
}

// The list holds plain pointers and no references, so nothing is released here. Clearing m_device
// lets an object that outlives the device know that there is none to report to any more.
void CDevice::Orphan() {
    for (Resource& r : m_resources)
        r.object->m_device = nullptr;
    m_resources.clear();
}

// Registers an object for three uses: the memory estimate, the check in Reset, and Orphan. Shaders
// and declarations are entered with kNoPool and 0 bytes, so they neither use up video memory nor
// stand in the way of a reset. The implicit back buffer and depth surface are not entered, and are
// handled by name instead.
void CDevice::AddResource(Counts* r, DWORD pool, size_t bytes) {
    m_resources.push_back(Resource{r, pool, bytes});
}

// Counts listed DEFAULT-pool objects whether or not a caller still holds them. Reset applies a
// narrower test and looks at m_refs as well.
unsigned CDevice::DefaultResources() const {
    return unsigned(std::count_if(m_resources.begin(), m_resources.end(),
                                  [](const Resource& r) { return r.pool == D3DPOOL_DEFAULT; }));
}

// An object that is not listed is ignored, so a call for an unknown or already removed one changes
// nothing.
void CDevice::RemoveResource(Counts* r) {
    auto it = std::find_if(m_resources.begin(), m_resources.end(),
                           [&](const Resource& e) { return e.object == r; });
    if (it != m_resources.end())
        m_resources.erase(it);
}

// Checks the parameters and fills in the defaults in the same struct: size, format and back buffer
// count. A late refusal can leave pp partly filled, so Reset passes a copy and writes it back only
// on success. The device itself is not changed here.
HRESULT CDevice::CheckParams(D3DPRESENT_PARAMETERS* pp) {
    const D3dProfile& prof = m_d3d->Profile(m_adapter);
    if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY ||
        pp->BackBufferCount > 3)
        return D3DERR_INVALIDCALL;
    HWND window = pp->hDeviceWindow ? pp->hDeviceWindow : m_focus;
    if (!window || !IsWindow(window))
        return D3DERR_INVALIDCALL;
    if (pp->Windowed) {
        // A zero side is taken from the client area, each side on its own: width 0 and height 48
        // in a client area 64 wide gives 64 by 48. An empty client area gives 1, so the back
        // buffer has at least one pixel.
        if (!pp->BackBufferWidth || !pp->BackBufferHeight) {
            RECT rc{};
            GetClientRect(window, &rc);
            if (!pp->BackBufferWidth)
                pp->BackBufferWidth = UINT(std::max<LONG>(rc.right - rc.left, 1));
            if (!pp->BackBufferHeight)
                pp->BackBufferHeight = UINT(std::max<LONG>(rc.bottom - rc.top, 1));
        }
        if (pp->BackBufferFormat == D3DFMT_UNKNOWN)
            pp->BackBufferFormat = prof.desktop.Format;
        // In a window the back buffer must have the desktop's format. The one exception is an
        // alpha channel over an X8R8G8B8 desktop, where the colour bits lie in the same places. A
        // refresh rate has no meaning in a window and is refused.
        bool matches = pp->BackBufferFormat == prof.desktop.Format ||
                       (prof.desktop.Format == D3DFMT_X8R8G8B8 &&
                        pp->BackBufferFormat == D3DFMT_A8R8G8B8);
        if (!matches || pp->FullScreen_RefreshRateInHz)
            return D3DERR_INVALIDCALL;
    } else {
        D3DFORMAT f = pp->BackBufferFormat;
        if (f != D3DFMT_X8R8G8B8 && f != D3DFMT_A8R8G8B8 && f != D3DFMT_R5G6B5 &&
            f != D3DFMT_X1R5G5B5)
            return D3DERR_INVALIDCALL;
        // Full screen must name one of the profile's modes by exact size, so a zero width or
        // height is not filled in as it is for a window. A refresh rate of 0 accepts a mode of
        // that size at any rate.
        bool found = false;
        for (unsigned i = 0; i < prof.modeCount; ++i) {
            const D3DDISPLAYMODE& m = prof.modes[i];
            if (m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight &&
                (!pp->FullScreen_RefreshRateInHz ||
                 m.RefreshRate == pp->FullScreen_RefreshRateInHz))
                found = true;
        }
        if (!found)
            return D3DERR_INVALIDCALL;
    }
    if (pp->BackBufferWidth > kMaxSurfaceSide || pp->BackBufferHeight > kMaxSurfaceSide)
        return D3DERR_INVALIDCALL;
    // Default, one and immediate are accepted in both modes. The values 2, 4 and 8, which
    // PresentPeriod turns into 2, 3 and 4 refreshes, are accepted in full screen only.
    UINT interval = pp->PresentationInterval;
    if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
        interval != D3DPRESENT_INTERVAL_IMMEDIATE &&
        (pp->Windowed || (interval != 2 && interval != 4 && interval != 8)))
        return D3DERR_INVALIDCALL;
    // Multisampling needs the discarding swap effect and a back buffer that cannot be locked. The
    // non-maskable type is picked by quality level, which must be below the profile's count; other
    // types are sample counts up to maxMultiSample and take quality 0. With a maximum of 4, type 4
    // passes and type 8 does not.
    if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) {
        bool ok = pp->SwapEffect == D3DSWAPEFFECT_DISCARD &&
                  !(pp->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) && prof.maxMultiSample &&
                  pp->MultiSampleType <= 16;
        if (pp->MultiSampleType == D3DMULTISAMPLE_NONMASKABLE)
            ok = ok && pp->MultiSampleQuality < prof.multiSampleQualities;
        else
            ok = ok && pp->MultiSampleType <= prof.maxMultiSample && !pp->MultiSampleQuality;
        if (!ok)
            return D3DERR_INVALIDCALL;
    }
    if (pp->EnableAutoDepthStencil &&
        !m_d3d->SupportsTexture(m_adapter, pp->AutoDepthStencilFormat, D3DUSAGE_DEPTHSTENCIL))
        return D3DERR_INVALIDCALL;
    // A count of 0 means one. The count only bounds the index GetBackBuffer accepts, since
    // MakeSwapChain makes a single surface whatever the count.
    if (!pp->BackBufferCount)
        pp->BackBufferCount = 1;
    return D3D_OK;
}

// Replaces the back buffer and the automatic depth surface, destroying the old ones, so bindings
// to them must be gone first, as Reset sees to. pp must already have passed CheckParams, which
// leaves no zero sizes. The parameters are kept in m_params, which DefaultState reads next.
HRESULT CDevice::MakeSwapChain(const D3DPRESENT_PARAMETERS& pp) {
    m_params = pp;
    m_backBuffer = std::make_unique<CSurface>(
        this, nullptr, pp.BackBufferFormat, pp.BackBufferWidth, pp.BackBufferHeight,
        D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, pp.MultiSampleType, pp.MultiSampleQuality,
        (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
    m_backBuffer->m_implicit = true;
    m_backBuffer->m_owned = true;
    // An implicit surface starts with no reference, so that Refs() tells whether a caller took one
    // through a Get call. Starting at 1 would make Reset believe the surface is held and refuse
    // each time.
    m_backBuffer->m_refs = 0;
    // Also dropped when no automatic depth is asked for now; Init and Reset then bind a null depth
    // surface.
    m_autoDepth.reset();
    if (pp.EnableAutoDepthStencil) {
        m_autoDepth = std::make_unique<CSurface>(
            this, nullptr, pp.AutoDepthStencilFormat, pp.BackBufferWidth, pp.BackBufferHeight,
            D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, pp.MultiSampleType, pp.MultiSampleQuality,
            pp.AutoDepthStencilFormat == D3DFMT_D16_LOCKABLE);
        m_autoDepth->m_implicit = true;
        m_autoDepth->m_owned = true;
        m_autoDepth->m_refs = 0;
    }
    return D3D_OK;
}

// Builds a whole new State, so pointers into the old one are dead afterwards; Reset restarts the
// recorder after this for its part. It reads m_params for the depth default and the viewport, and
// m_caps for the constant count, and so must run after MakeSwapChain.
void CDevice::DefaultState() {
    m_state = std::make_unique<State>();
    State& s = *m_state;
    // States not named below stay 0, which is their default here. Float states go through
    // FloatBits, and GetRenderState returns the same bits to the caller.
    std::fill(std::begin(s.rs), std::end(s.rs), 0u);
    auto rs = [&](DWORD i, DWORD v) { s.rs[i] = v; };
    // Depth testing starts on only when the swap chain brought its own depth surface; a device
    // without one would have nothing to test against.
    rs(D3DRS_ZENABLE, m_params.EnableAutoDepthStencil ? 1 : 0);
    rs(D3DRS_FILLMODE, 3);
    rs(D3DRS_SHADEMODE, 2);
    rs(D3DRS_ZWRITEENABLE, 1);
    rs(16 /* LASTPIXEL */, 1);
    rs(D3DRS_SRCBLEND, 2);
    rs(D3DRS_DESTBLEND, 1);
    rs(D3DRS_CULLMODE, 3);
    rs(D3DRS_ZFUNC, 4);
    rs(D3DRS_ALPHAFUNC, 8);
    rs(37 /* FOGEND */, FloatBits(1.0f));
    rs(38 /* FOGDENSITY */, FloatBits(1.0f));
    for (DWORD i : {53u, 54u, 55u})  // stencil fail, z-fail, pass: KEEP
        rs(i, 1);
    rs(D3DRS_STENCILFUNC, 8);
    rs(D3DRS_STENCILMASK, 0xFFFFFFFF);
    rs(59 /* STENCILWRITEMASK */, 0xFFFFFFFF);
    rs(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    rs(136 /* CLIPPING */, 1);
    rs(D3DRS_LIGHTING, 1);
    rs(141 /* COLORVERTEX */, 1);
    rs(D3DRS_LOCALVIEWER, 1);
    rs(145 /* DIFFUSEMATERIALSOURCE */, 1);
    rs(146 /* SPECULARMATERIALSOURCE */, 2);
    rs(154 /* POINTSIZE */, FloatBits(1.0f));
    rs(155 /* POINTSIZE_MIN */, FloatBits(1.0f));
    rs(158 /* POINTSCALE_A */, FloatBits(1.0f));
    rs(D3DRS_MULTISAMPLEANTIALIAS, 1);
    rs(162 /* MULTISAMPLEMASK */, 0xFFFFFFFF);
    rs(166 /* POINTSIZE_MAX */, FloatBits(64.0f));
    rs(D3DRS_COLORWRITEENABLE, 0xF);
    rs(171 /* BLENDOP */, 1);
    rs(172 /* POSITIONDEGREE */, 3);
    rs(173 /* NORMALDEGREE */, 1);
    rs(178 /* MINTESSELLATIONLEVEL */, FloatBits(1.0f));
    rs(179 /* MAXTESSELLATIONLEVEL */, FloatBits(1.0f));
    rs(182 /* ADAPTIVETESS_Z */, FloatBits(1.0f));
    for (DWORD i : {186u, 187u, 188u})  // counter-clockwise stencil ops: KEEP
        rs(i, 1);
    rs(189 /* CCW_STENCILFUNC */, 8);
    for (DWORD i : {190u, 191u, 192u})  // COLORWRITEENABLE1-3
        rs(i, 0xF);
    rs(193 /* BLENDFACTOR */, 0xFFFFFFFF);
    rs(207 /* SRCBLENDALPHA */, 2);
    rs(208 /* DESTBLENDALPHA */, 1);
    rs(209 /* BLENDOPALPHA */, 1);
    for (auto& samp : s.samp) {
        std::fill(std::begin(samp), std::end(samp), 0u);
        samp[D3DSAMP_ADDRESSU] = samp[D3DSAMP_ADDRESSV] = samp[D3DSAMP_ADDRESSW] = 1;  // WRAP
        samp[D3DSAMP_MAGFILTER] = samp[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        samp[D3DSAMP_MAXANISOTROPY] = 1;
    }
    // Stage 0 combines the texture with the current colour, while the later stages start disabled,
    // so a chain ends after the first stage until the caller enables more. Each stage reads the
    // coordinate set of its own number, stage 3 reading set 3.
    for (DWORD st = 0; st < D3DSTAGES; ++st) {
        DWORD* t = s.tss[st];
        std::fill(t, t + D3DTSS_COUNT, 0u);
        t[D3DTSS_COLOROP] = st ? D3DTOP_DISABLE : D3DTOP_MODULATE;
        t[D3DTSS_ALPHAOP] = st ? D3DTOP_DISABLE : D3DTOP_SELECTARG1;
        t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_TEXCOORDINDEX] = st;
        t[26] = t[27] = t[28] = D3DTA_CURRENT;  // COLORARG0, ALPHAARG0, RESULTARG
    }
    for (D3DMATRIX& m : s.transforms)
        m = Identity();
    s.material = D3DMATERIAL9{};
    // The viewport covers the whole back buffer with a depth range of 0 to 1, the same rule
    // SetRenderTarget applies when target 0 changes.
    s.viewport = D3DVIEWPORT9{0, 0, m_params.BackBufferWidth, m_params.BackBufferHeight, 0, 1};
    s.fvf = 0;
    // The size of this vector is what the constant calls later take as the register count, by
    // dividing by 4. It must therefore follow m_caps, which software vertex processing may have
    // raised.
    s.vsConst.assign(size_t(m_caps.MaxVertexShaderConst) * 4, 0.0f);
    std::fill(std::begin(s.vsInt), std::end(s.vsInt), 0);
    std::fill(std::begin(s.vsBool), std::end(s.vsBool), 0);
    std::fill(std::begin(s.psConst), std::end(s.psConst), 0.0f);
}

// Empties each slot the device can bind, with the stream offsets and strides. The implicit
// surfaces must still exist when this runs, as the slots may point to them. Target 0 is left null,
// so Init's and Reset's rebinding of the back buffer is needed before SetViewport may be called.
void CDevice::ClearBindings() {
    for (auto& t : m_targets)
        t.Set(nullptr);
    m_depth.Set(nullptr);
    for (Stream& st : m_streams) {
        st.buffer.Set(nullptr);
        st.offset = st.stride = 0;
    }
    m_indices.Set(nullptr);
    m_decl.Set(nullptr);
    m_vs.Set(nullptr);
    m_ps.Set(nullptr);
    for (auto& t : m_textures) {
        // The slot is emptied before the binding is given up, so it never points to a texture
        // whose last hold was this one.
        IDirect3DBaseTexture9* old = t;
        t = nullptr;
        if (old)
            TextureOf(old)->UnbindRef();
    }
}

// A refusal returns before anything is made, leaving m_state and m_frames null, which the
// destructor allows for. On success the order is swap chain, state sized from it, bindings to the
// new surfaces, and last the recorder, which is given the finished device. Defaults filled in by
// CheckParams reach the caller through params.
HRESULT CDevice::Init(D3DPRESENT_PARAMETERS* params) {
    HRESULT hr = CheckParams(params);
    if (hr != D3D_OK)
        return hr;
    MakeSwapChain(*params);
    DefaultState();
    m_targets[0].Set(m_backBuffer.get());
    m_depth.Set(m_autoDepth.get());
    m_frames = std::make_unique<FrameRecorder>(this);
    return D3D_OK;
}

// Reports m_lost without changing it. A fault injected through the trace is answered first and
// leaves the stored state alone, unlike in Reset and Present.
HRESULT CDevice::TestCooperativeLevel() {
    CTraceCall call("TestCooperativeLevel", {});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (m_lost == LOST_LOST)
        return call.Ret(D3DERR_DEVICELOST);
    return call.Ret(m_lost == LOST_NOTRESET ? D3DERR_DEVICENOTRESET : D3D_OK);
}

// An estimate from bookkeeping: the profile's video memory less the implicit surfaces and the
// DEFAULT and MANAGED resources. System-memory and scratch objects do not count.
UINT CDevice::GetAvailableTextureMem() {
    CTraceCall call("GetAvailableTextureMem", {});
    uint64_t used = m_backBuffer ? m_backBuffer->m_image.bytes.size() : 0;
    if (m_autoDepth)
        used += m_autoDepth->m_image.bytes.size();
    for (const Resource& r : m_resources) {
        if (r.pool == D3DPOOL_DEFAULT || r.pool == D3DPOOL_MANAGED)
            used += r.bytes;
    }
    uint64_t total = m_d3d->Profile(m_adapter).videoMemory;
    // Use beyond the profile's memory answers 0 instead of wrapping round. With 128 MB in total
    // and a single byte used, 0x7FFFFFF is left and rounds down to 0x7F00000, which is 127 MB.
    uint64_t left = total > used ? total - used : 0;
    left &= ~uint64_t(0xFFFFF);  // whole megabytes, as drivers answer
    // The cap is the largest whole megabyte that a 32-bit answer can hold, for profiles with 4 GB
    // or more.
    return UINT(std::min<uint64_t>(left, 0xFFF00000u));
}

HRESULT CDevice::EvictManagedResources() {
    CTraceCall call("EvictManagedResources", {});
    if (call.Faulted())
        return call.Ret(call.Fault());
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetDirect3D(IDirect3D9** d3d) {
    CTraceCall call("GetDirect3D", {});
    if (!d3d)
        return call.Ret(D3DERR_INVALIDCALL);
    m_d3d->AddRef();
    *d3d = m_d3d;
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetDeviceCaps(D3DCAPS9* caps) {
    CTraceCall call("GetDeviceCaps", {});
    if (!caps)
        return call.Ret(D3DERR_INVALIDCALL);
    *caps = m_caps;
    return call.Ret(D3D_OK);
}

// In a window the desktop's mode is the answer. In full screen the mode is rebuilt from the
// present parameters: a rate of 0 is reported as 60, and an alpha back buffer as X8R8G8B8, because
// a display mode has no alpha. Pace takes its refresh rate from here.
HRESULT CDevice::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
    CTraceCall call("GetDisplayMode", {swapChain});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (swapChain || !mode)
        return call.Ret(D3DERR_INVALIDCALL);
    const D3dProfile& p = m_d3d->Profile(m_adapter);
    if (m_params.Windowed) {
        *mode = p.desktop;
    } else {
        UINT rate = m_params.FullScreen_RefreshRateInHz ? m_params.FullScreen_RefreshRateInHz : 60;
        D3DFORMAT f = m_params.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8
                                                                  : m_params.BackBufferFormat;
        *mode = D3DDISPLAYMODE{m_params.BackBufferWidth, m_params.BackBufferHeight, rate, f};
    }
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) {
    CTraceCall call("GetCreationParameters", {});
    if (!params)
        return call.Ret(D3DERR_INVALIDCALL);
    *params = D3DDEVICE_CREATION_PARAMETERS{m_adapter, D3DDEVTYPE_HAL, m_focus, m_behaviour};
    return call.Ret(D3D_OK);
}

HRESULT CDevice::Reset(D3DPRESENT_PARAMETERS* pp) {
    // Stands in for a null pp, so that the call can be traced with zeros before the null is
    // refused.
    D3DPRESENT_PARAMETERS z{};
    const D3DPRESENT_PARAMETERS& a = pp ? *pp : z;
    CTraceCall call("Reset", {a.BackBufferWidth, a.BackBufferHeight, a.BackBufferFormat,
                              a.MultiSampleType, uint64_t(a.Windowed),
                              uint64_t(a.EnableAutoDepthStencil), a.AutoDepthStencilFormat,
                              a.Flags, a.PresentationInterval});
    if (call.Faulted()) {
        // An injected fault also moves the device into the matching lost state, so that
        // TestCooperativeLevel agrees with what Reset just answered.
        m_lost = call.Fault() == D3DERR_DEVICELOST ? LOST_LOST : LOST_NOTRESET;
        return call.Ret(call.Fault());
    }
    if (!pp)
        return call.Ret(D3DERR_INVALIDCALL);
    // While the device is lost outright the parameters are not even looked at, and the state stays
    // as it is. Only a device that is not lost, or that waits for a reset, goes on.
    if (m_lost == LOST_LOST)
        return call.Ret(D3DERR_DEVICELOST);
    bool held = (m_backBuffer && m_backBuffer->Refs()) || (m_autoDepth && m_autoDepth->Refs());
    for (const Resource& r : m_resources) {
        // What counts is the caller's references. An object the caller has released but a slot
        // still binds has m_refs at 0 and does not block the reset; ClearBindings lets go of it
        // below.
        if (r.pool == D3DPOOL_DEFAULT && r.object->m_refs)
            held = true;
    }
    D3DPRESENT_PARAMETERS next = *pp;
    // Bad parameters cost as much as a held resource: the device now needs a successful Reset
    // before it presents again, even if it was working before. pp is left untouched, since the
    // defaults were filled into the copy.
    if (held || CheckParams(&next) != D3D_OK) {
        m_lost = LOST_NOTRESET;
        return call.Ret(D3DERR_INVALIDCALL);
    }
    *pp = next;
    // What the frames drew into goes with the swap chain (or was released
    // by the caller, as a reset asks): the window keeps what was presented.
    m_frames->Close();
    // Must come before MakeSwapChain, which destroys the surfaces that the target and depth slots
    // may still point to. The scene flag goes too, so a reset in the middle of a scene needs a new
    // BeginScene.
    ClearBindings();
    m_inScene = false;
    m_dialogBoxMode = false;
    MakeSwapChain(next);
    DefaultState();
    m_targets[0].Set(m_backBuffer.get());
    m_depth.Set(m_autoDepth.get());
    // The recorder resumes only after the new state and bindings are in place, and m_lost is
    // cleared last, once the device is whole again.
    m_frames->Restart();
    m_lost = LOST_NONE;
    return call.Ret(D3D_OK);
}

// Waits for the refresh, checks the device, then hands the back buffer to the recorder for the
// chosen window. Source and destination rectangles are accepted only with the copying swap effect.
HRESULT CDevice::Present(const RECT* source, const RECT* dest, HWND destWindow,
                         const void* dirtyRegion) {
    CTraceCall call("Present", {P(source), P(dest), P(destWindow), P(dirtyRegion)});
    // Every present that asks for the refresh waits for it, a lost device's
    // and a refused one's too: with vertical sync the caller's frame loop has
    // no other pace.
    Pace();
    if (call.Faulted()) {
        // A loss reported on a working device is recorded as ready for reset, so the caller's next
        // TestCooperativeLevel answers D3DERR_DEVICENOTRESET and its recovery can go on. An
        // existing lost state is not overwritten.
        if (call.Fault() == D3DERR_DEVICELOST && m_lost == LOST_NONE)
            m_lost = LOST_NOTRESET;
        return call.Ret(call.Fault());
    }
    // Present answers D3DERR_DEVICELOST for both lost states; the difference between them is told
    // by TestCooperativeLevel.
    if (m_lost != LOST_NONE)
        return call.Ret(D3DERR_DEVICELOST);
    if ((source || dest) && m_params.SwapEffect != D3DSWAPEFFECT_COPY)
        return call.Ret(D3DERR_INVALIDCALL);
    // The window of this call comes first, then the swap chain's, then the focus window given at
    // creation. CheckParams made sure that one of the last two was a window when the swap chain
    // was made.
    HWND window = destWindow               ? destWindow
                  : m_params.hDeviceWindow ? m_params.hDeviceWindow
                                           : m_focus;
    // The frame is drawn and shown now, or kept until someone reads it, or
    // not drawn again when it is the image already shown (frame.h).
    m_frames->Present(window);
    // A discarding swap chain leaves the back buffer undefined after the
    // present: it reads black, so a frame that does not cover the whole
    // screen never shows what earlier frames drew (a screen that went).
    if (m_params.SwapEffect == D3DSWAPEFFECT_DISCARD)
        m_frames->Discard(m_backBuffer.get());
    return call.Ret(D3D_OK);
}

// Makes the back buffer black after a present. Queued tiles are flushed first, because they would
// otherwise draw old pixels over the cleared ones.
void CDevice::DoDiscard(CSurface* backBuffer) {
    RenderFlush();
    Image& bb = backBuffer->m_image;
    // On the card where the card holds the frame: its copy is the newer.
    D3DRECT whole{0, 0, LONG(bb.width), LONG(bb.height)};
    if (m_gl && bb.width && bb.height &&
        m_gl->Clear(&bb, nullptr, &whole, 1, D3DCLEAR_TARGET, 0, 1.0f, 0))
        return;
    // Without format information there is no pixel size to fill by, so the raw bytes are zeroed.
    // The version goes up so that a copy made from the earlier contents can be seen to be out of
    // date.
    if (!bb.info) {
        std::fill(bb.bytes.begin(), bb.bytes.end(), uint8_t(0));
        ++bb.version;
        return;
    }
    // Black as a clear makes it: by the next draw's tiles, on the threads.
    static constexpr uint8_t kBlack[16] = {};
    RenderFill(bb, whole, kBlack, m_tiles.get(), !m_gl);
}

// Returns how long to wait before this present and moves next, the time of the following one; all
// times share one unit. Take a period of 100: the first call at 1000 waits 0 and sets next to
// 1100, and a call at 1030 then waits 70 and sets next to 1200. A period of 0 or less means no
// pacing and forgets the beat.
int64_t PresentPacer::Wait(int64_t now, int64_t period, bool onRefresh) {
    if (period <= 0) {
        next = 0;
        return 0;
    }
    // A late present waits for the next refresh instead of going out at once. With next 1200,
    // period 100 and now 1250, the late time rounds up to one period, so the slot is 1300, the
    // wait 50, and next becomes 1400. Without onRefresh the same call would return 0 and start a
    // new beat from 1250.
    if (onRefresh && next > 0 && now > next) {
        // Missed: the first refresh at or after now, on the same beat.
        int64_t slot = next + (now - next + period - 1) / period * period;
        next = slot + period;
        return slot - now;
    }
    if (now >= next) {  // late, or the first: the refresh after this one is a period on
        next = now + period;
        return 0;
    }
    // On time, next advances from its old value and not from now, so small differences in when the
    // caller arrives do not add up to a drift.
    int64_t wait = next - now;
    next += period;
    return wait;
}

// Nanoseconds between presents. Interval values 2, 4 and 8 stand for 2, 3 and 4 refreshes, so 4 at
// 75 Hz gives 3 * 1000000000 / 75 = 40000000. A rate of 0 counts as 60 and others are held to 24
// to 500, which also keeps the division away from zero.
int64_t PresentPeriod(UINT interval, UINT rate, bool shown) {
    int64_t period = 0;
    if (interval != D3DPRESENT_INTERVAL_IMMEDIATE) {
        UINT refreshes = interval == 2 ? 2 : interval == 4 ? 3 : interval == 8 ? 4 : 1;
        rate = rate ? std::clamp<UINT>(rate, 24, 500) : 60;
        period = int64_t(refreshes) * 1000000000 / rate;
    }
    // With nothing on show even immediate presents are slowed to kHiddenPresentRate, so an unseen
    // frame loop does not run flat out. A period that is already longer is kept.
    return shown ? period : std::max<int64_t>(period, 1000000000 / kHiddenPresentRate);
}

// Turns the present interval and refresh rate into a sleep on the calling thread. It uses the
// steady clock, so a change to the system time cannot stretch or skip a wait. An immediate present
// with a window on show gets period 0 and returns without sleeping.
void CDevice::Pace() {
    // Tests drive presents as fast as they like.
    if (TraceOn()) {
        m_pacer.next = 0;
        return;
    }
    D3DDISPLAYMODE mode{};
    GetDisplayMode(0, &mode);
    const int64_t period = PresentPeriod(m_params.PresentationInterval, mode.RefreshRate, WinSurfacesShown());
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // A window the card shows through a driver whose swap waits for the
    // refresh keeps its own beat; otherwise this is the only wait there is.
    bool onRefresh = !(m_direct && m_gl && m_gl->ShowWaits());
    int64_t wait = m_pacer.Wait(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), period,
                                onRefresh);
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}

// Tries to have the card show the back buffer itself, without a copy through the window's pixels.
// False tells ShowBackBuffer to copy instead. On success the window is marked direct, its damage
// count is remembered for ShowAgain, and FillDirect is registered to supply the pixels if they are
// read.
bool CDevice::ShowDirect(HWND window) {
    if (!m_gl)
        return false;
    // The gamma ramp of a full screen applies on the way to the window's
    // pixels only.
    bool ramp = false;
    // The loop does not run at all for a windowed device, so ramp stays false there. In full
    // screen a single entry that differs from the ramp set by the constructor is enough to send
    // the frame through CopyToWindow.
    for (unsigned i = 0; i < 256 && !m_params.Windowed; ++i)
        ramp |= m_gamma.red[i] != i * 257 || m_gamma.green[i] != i * 257 ||
                m_gamma.blue[i] != i * 257;
    RECT client{};
    UINT interval = m_params.PresentationInterval;
    int refreshes = interval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0
                    : interval == 2                          ? 2
                    : interval == 4                          ? 3
                    : interval == 8                          ? 4
                                                             : 1;
    // When the card cannot show this frame, an earlier direct showing is ended as well, so the
    // copy that follows does not compete with a window still marked direct.
    if (ramp || !GetClientRect(window, &client) ||
        !m_gl->Show(&m_backBuffer->m_image, window, client.right - client.left,
                    client.bottom - client.top, refreshes)) {
        EndDirect();
        return false;
    }
    // One window at a time is shown directly. The previous one is settled from the back buffer and
    // unmarked before m_direct takes the new one.
    if (m_direct != window) {
        EndDirect();
        m_direct = window;
        WinSurfaceSetDirect(window, true);
    }
    m_directDamage = WinSurfaceDamage(window);
    // The window's pixels, for whoever reads them, are made from the back
    // buffer when they are read (SettleWindow keeps it from changing first).
    m_directFill = true;
    WinSurfaceSetSource(window, &CDevice::FillDirect, this);
    return true;
}

// Fills the directly shown window's pixels when someone reads them, at most once per shown frame.
// The flag is cleared before the copy, so a call that comes back in during the copy returns at
// once.
void CDevice::FillDirect(void* self) {
    auto* d = static_cast<CDevice*>(self);
    if (!d->m_directFill)
        return;
    d->m_directFill = false;
    d->CopyToWindow(d->m_direct);
}

// Must run before the back buffer changes while a direct window's pixels are still owed, since
// they would otherwise be made from the wrong frame. Passing another surface does nothing; passing
// null settles in any case. The source is unregistered first, then the copy is made straight away.
void CDevice::SettleWindow(const CSurface* changing) {
    if (!m_directFill || (changing && changing != m_backBuffer.get()))
        return;
    WinSurfaceSetSource(m_direct, nullptr, nullptr);
    FillDirect(this);
}

// Settling comes first because FillDirect copies into m_direct; only then may the mark and the
// pointer go. Without a direct window this does nothing, so it can be called freely.
void CDevice::EndDirect() {
    if (!m_direct)
        return;
    SettleWindow(nullptr);
    WinSurfaceSetDirect(m_direct, false);
    m_direct = nullptr;
}

// Covers a window that was damaged while its frame stayed the same: a damage count different from
// the one noted at the last showing means that the back buffer must be shown again. Other windows
// are left alone.
void CDevice::ShowAgain(HWND window) {
    if (m_direct == window && WinSurfaceDamage(window) != m_directDamage)
        ShowBackBuffer(window);
}

void CDevice::ShowBackBuffer(HWND window) {
    if (ShowDirect(window))
        return;
    CopyToWindow(window);
}

// Copies the back buffer into the window's own pixels, scaling if the sizes differ, then asks for
// the window to be shown. The two pitches have different units: the image's counts bytes, the
// window surface's counts 32-bit pixels.
void CDevice::CopyToWindow(HWND window) {
    if (!window)
        return;
    m_backBuffer->m_image.Fetch();  // the card's copy, when the card drew the frame
    WinSurface out;
    if (!WinSurfaceGet(window, &out) || out.width <= 0 || out.height <= 0)
        return;  // nothing to show it in; the frame is gone as on screen
    const Image& bb = m_backBuffer->m_image;
    if (!bb.info || !bb.width || !bb.height)
        return;
    size_t px = bb.info->bits / 8;
    // The ramp applies in full screen only, which also keeps full-screen frames off the fast path
    // below: each of their pixels must go through the table.
    bool gamma = !m_params.Windowed;
    // The common case, a 32-bit back buffer shown at its own size in a
    // window, is a copy of its rows: every frame of an idle screen takes it.
    if (!gamma && (bb.format == D3DFMT_X8R8G8B8 || bb.format == D3DFMT_A8R8G8B8) &&
        UINT(out.width) == bb.width && UINT(out.height) == bb.height) {
        // In bands of rows on the drawing threads: a large window's copy
        // would otherwise hold up the next frame.
        constexpr int kBand = 64;
        // Carries the two surfaces to the band function, which cannot capture them. It lives on
        // this stack frame, so the pool must be finished with it by the time TilePoolRun returns.
        struct Copy {
            const Image* bb;
            const WinSurface* out;
        } copy{&bb, &out};
        // Rounding up covers a short last band: 768 rows make 12 bands, 770 make 13, and the last
        // of those is cut to 2 rows by the min on y1. Bands do not share rows, so the threads
        // never write the same pixels.
        TilePoolRun(m_tiles.get(), (out.height + kBand - 1) / kBand,
                    [](void* context, int32_t band) {
                        const Copy& c = *static_cast<const Copy*>(context);
                        const int y1 = std::min(int(band + 1) * kBand, c.out->height);
                        for (int y = int(band) * kBand; y < y1; ++y) {
                            const uint8_t* row = c.bb->bytes.data() + size_t(y) * c.bb->pitch;
                            uint32_t* dst = c.out->pixels + size_t(y) * size_t(c.out->pitch);
                            for (int x = 0; x < c.out->width; ++x) {
                                uint32_t w;
                                std::memcpy(&w, row + size_t(x) * 4, 4);
                                // The mask drops the top byte, which in an alpha back buffer holds
                                // whatever the draws left there.
                                dst[x] = w & 0xFFFFFF;
                            }
                        }
                    },
                    &copy);
        WinSurfacePresent(window, nullptr);
        return;
    }
    // The general path picks the nearest earlier source pixel: with a back buffer 320 wide in a
    // window of 640, x 101 reads column 50. Converting through D3dColorLoad makes this work for
    // the 16-bit formats as well.
    for (int y = 0; y < out.height; ++y) {
        size_t sy = size_t(y) * bb.height / size_t(out.height);
        const uint8_t* row = bb.bytes.data() + sy * bb.pitch;
        uint32_t* dst = out.pixels + size_t(y) * size_t(out.pitch);
        for (int x = 0; x < out.width; ++x) {
            size_t sx = size_t(x) * bb.width / size_t(out.width);
            D3DCOLOR c = D3dColorLoad(bb.format, row + sx * px);
            if (gamma) {
                // Each 8-bit channel indexes its own table of 16-bit entries, of which the upper 8
                // bits are used. With the ramp of the constructor, 200 looks up 51400 and comes
                // back as 200.
                c = DWORD(m_gamma.red[c >> 16 & 0xFF] >> 8) << 16 |
                    DWORD(m_gamma.green[c >> 8 & 0xFF] >> 8) << 8 |
                    DWORD(m_gamma.blue[c & 0xFF] >> 8);
            }
            dst[x] = c & 0xFFFFFF;
        }
    }
    WinSurfacePresent(window, nullptr);
}

// Any index below the count answers with the same surface, as there is only one. The reference
// taken here counts as the caller's, and until it is released Reset is refused.
HRESULT CDevice::GetBackBuffer(UINT swapChain, UINT index, DWORD type,
                               IDirect3DSurface9** surface) {
    CTraceCall call("GetBackBuffer", {swapChain, index, type});
    if (surface)
        *surface = nullptr;
    if (swapChain || index >= m_params.BackBufferCount || type != D3DBACKBUFFER_TYPE_MONO ||
        !surface)
        return call.Ret(D3DERR_INVALIDCALL);
    m_backBuffer->AddRef();
    *surface = m_backBuffer.get();
    return call.Ret(D3D_OK);
}

HRESULT CDevice::SetDialogBoxMode(BOOL enable) {
    CTraceCall call("SetDialogBoxMode", {uint64_t(enable)});
    if (call.Faulted())
        return call.Ret(call.Fault());
    // Dialog boxes can be allowed only over a lockable back buffer without multisampling.
    // Switching the mode off is accepted with any swap chain, and Reset switches it off by itself.
    if (enable && (!(m_params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) ||
                   m_params.MultiSampleType != D3DMULTISAMPLE_NONE))
        return call.Ret(D3DERR_INVALIDCALL);
    m_dialogBoxMode = enable != 0;
    return call.Ret(D3D_OK);
}

// Has no result to report, so another swap chain or a null ramp is ignored. The ramp is stored
// here and takes effect when a frame is next shown in full screen; Reset leaves it as it is.
void CDevice::SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) {
    CTraceCall call("SetGammaRamp", {swapChain, flags, P(ramp)});
    if (!swapChain && ramp)
        m_gamma = *ramp;
}

void CDevice::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
    CTraceCall call("GetGammaRamp", {swapChain});
    if (!swapChain && ramp)
        *ramp = m_gamma;
}

// --- creation ---

HRESULT CDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                               D3DFORMAT format, DWORD pool, IDirect3DTexture9** texture,
                               void** shared) {
    CTraceCall call("CreateTexture", {width, height, levels, usage, format, pool});
    // The output is nulled before the first check, so that a caller who ignores the result finds
    // no stale pointer. The other creation calls follow the same rule.
    if (texture)
        *texture = nullptr;
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (!texture || shared || !width || !height || width > m_caps.MaxTextureWidth ||
        height > m_caps.MaxTextureHeight || pool > D3DPOOL_SCRATCH)
        return call.Ret(D3DERR_INVALIDCALL);
    // Surfaces the device draws into live in the DEFAULT pool only, and a dynamic texture cannot
    // be managed. CreateCubeTexture repeats both rules.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
        return call.Ret(D3DERR_INVALIDCALL);
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return call.Ret(D3DERR_INVALIDCALL);
    if (!m_d3d->SupportsTexture(m_adapter, format, usage) || !D3dFormatFind(format))
        return call.Ret(D3DERR_INVALIDCALL);
    // Asking for 0 levels means the whole chain, and asking for more than the chain has is an
    // error: a 64 by 48 texture has 7 levels, so 8 is refused.
    UINT full = FullChain(width, height);
    if (levels > full)
        return call.Ret(D3DERR_INVALIDCALL);
    if (!levels)
        levels = full;
    // On a card limited to powers of two, other sizes need the conditional cap and a single level.
    // The test sees the expanded count: 100 by 100 with levels 0 has become 7 by now and is
    // refused, while an explicit 1 passes.
    if ((m_caps.TextureCaps & D3DPTEXTURECAPS_POW2) && (!IsPow2(width) || !IsPow2(height))) {
        bool conditional = m_caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
        if (!conditional || levels != 1)
            return call.Ret(D3DERR_INVALIDCALL);
    }
    CBaseTexture* t = NewTexture(this, 1, width, height, levels, usage, format, pool);
    size_t bytes = TextureBytes(*t);
    // Entered with its pool and size, so that the texture counts in the memory estimate and, in
    // the DEFAULT pool, can hold back a reset.
    AddResource(t->CountsOf(), pool, bytes);
    *texture = static_cast<IDirect3DTexture9*>(t->Iface());
    return call.Ret(D3D_OK);
}

HRESULT CDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                   DWORD pool, IDirect3DCubeTexture9** texture, void** shared) {
    CTraceCall call("CreateCubeTexture", {edge, levels, usage, format, pool});
    if (texture)
        *texture = nullptr;
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (!texture || shared || !edge || edge > m_caps.MaxTextureWidth || pool > D3DPOOL_SCRATCH ||
        !(m_caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP))
        return call.Ret(D3DERR_INVALIDCALL);
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
        return call.Ret(D3DERR_INVALIDCALL);
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return call.Ret(D3DERR_INVALIDCALL);
    if (!m_d3d->SupportsTexture(m_adapter, format, usage) || !D3dFormatFind(format))
        return call.Ret(D3DERR_INVALIDCALL);
    UINT full = FullChain(edge, edge);
    // Cube edges must be a power of two whatever the card's caps say, unlike flat textures, where
    // the conditional cap can allow other sizes.
    if (levels > full || !IsPow2(edge))
        return call.Ret(D3DERR_INVALIDCALL);
    if (!levels)
        levels = full;
    CBaseTexture* t = NewTexture(this, 6, edge, edge, levels, usage, format, pool);
    AddResource(t->CountsOf(), pool, TextureBytes(*t));
    *texture = static_cast<IDirect3DCubeTexture9*>(t->Iface());
    return call.Ret(D3D_OK);
}

namespace {

// Both kinds of buffer are made alike: zeroed storage of a bounded length
// in a pool below scratch, never dynamic and managed, never shared; the
// kind's own refusal (an index format) is decided by the caller.
template <class Buffer, class I>
Buffer* MakeBuffer(CTraceCall& call, CDevice* device, UINT length, DWORD usage, DWORD pool,
                   I** buffer, void** shared, bool refused, HRESULT* result) {
    // On failure the result has already gone through call.Ret, and the caller returns it
    // unchanged. On success the trace call is left open, because the caller still has to set its
    // own field and register the buffer before it answers.
    if (buffer)
        *buffer = nullptr;
    if (call.Faulted()) {
        *result = call.Ret(call.Fault());
        return nullptr;
    }
    if (!buffer || shared || !length || length > kMaxBufferBytes || pool >= D3DPOOL_SCRATCH ||
        refused || ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)) {
        *result = call.Ret(D3DERR_INVALIDCALL);
        return nullptr;
    }
    auto* b = new Buffer();
    b->m_device = device;
    b->m_core.usage = usage;
    b->m_core.pool = pool;
    b->m_core.length = length;
    // The storage is shared so that a draw recorded for the tests can keep the bytes it used alive
    // after the buffer itself is gone.
    b->m_core.data = std::make_shared<std::vector<uint8_t>>(length, 0);
    *result = D3D_OK;
    return b;
}

}  // namespace

HRESULT CDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, DWORD pool,
                                    IDirect3DVertexBuffer9** buffer, void** shared) {
    CTraceCall call("CreateVertexBuffer", {length, usage, fvf, pool});
    HRESULT result;
    auto* b = MakeBuffer<CVertexBuffer>(call, this, length, usage, pool, buffer, shared, false,
                                        &result);
    if (!b)
        return result;
    b->m_fvf = fvf;
    AddResource(b, pool, length);
    *buffer = b;
    return call.Ret(D3D_OK);
}

HRESULT CDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, DWORD pool,
                                   IDirect3DIndexBuffer9** buffer, void** shared) {
    CTraceCall call("CreateIndexBuffer", {length, usage, format, pool});
    HRESULT result;
    // The format test is passed in as a flag instead of being made up front, so that nulling the
    // output and answering an injected fault still come before it.
    auto* b = MakeBuffer<CIndexBuffer>(call, this, length, usage, pool, buffer, shared,
                                       format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32,
                                       &result);
    if (!b)
        return result;
    b->m_format = format;
    AddResource(b, pool, length);
    *buffer = b;
    return call.Ret(D3D_OK);
}

// The common end of the three surface calls, which have checked the output pointer and the
// format's use by now. Here each side is held to 1 to 16384 and the format must be known. The size
// entered in the list is that of the bytes allocated.
HRESULT CDevice::MakeSurface(UINT w, UINT h, D3DFORMAT format, DWORD usage, DWORD pool, DWORD ms,
                             DWORD quality, bool lockable, IDirect3DSurface9** out) {
    if (!w || !h || w > kMaxSurfaceSide || h > kMaxSurfaceSide || !D3dFormatFind(format))
        return D3DERR_INVALIDCALL;
    auto* s = new CSurface(this, nullptr, format, w, h, usage, pool, ms, quality, lockable);
    AddResource(s, pool, s->m_image.bytes.size());
    *out = s;
    return D3D_OK;
}

HRESULT CDevice::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, DWORD ms,
                                    DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                                    void** shared) {
    CTraceCall call("CreateRenderTarget",
                    {width, height, format, ms, quality, uint64_t(lockable)});
    if (surface)
        *surface = nullptr;
    if (call.Faulted())
        return call.Ret(call.Fault());
    const D3dProfile& p = m_d3d->Profile(m_adapter);
    // Sample type 0 means none, 1 is non-maskable and chosen by quality, and 2 to 16 are counts up
    // to the profile's maximum. A multisampled target cannot be lockable.
    if (!surface || shared || !m_d3d->SupportsTexture(m_adapter, format, D3DUSAGE_RENDERTARGET) ||
        ms > 16 || (ms > 1 && ms > p.maxMultiSample) || (ms && lockable) ||
        (ms == D3DMULTISAMPLE_NONMASKABLE && quality >= p.multiSampleQualities))
        return call.Ret(D3DERR_INVALIDCALL);
    return call.Ret(MakeSurface(width, height, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, ms,
                                quality, lockable != 0, surface));
}

HRESULT CDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, DWORD ms,
                                           DWORD quality, BOOL discard,
                                           IDirect3DSurface9** surface, void** shared) {
    CTraceCall call("CreateDepthStencilSurface",
                    {width, height, format, ms, quality, uint64_t(discard)});
    if (surface)
        *surface = nullptr;
    if (call.Faulted())
        return call.Ret(call.Fault());
    const D3dProfile& p = m_d3d->Profile(m_adapter);
    if (!surface || shared || !m_d3d->SupportsTexture(m_adapter, format, D3DUSAGE_DEPTHSTENCIL) ||
        ms > 16 || (ms > 1 && ms > p.maxMultiSample))
        return call.Ret(D3DERR_INVALIDCALL);
    // Whether a depth surface can be locked follows from its format alone: only D16_LOCKABLE
    // allows it.
    return call.Ret(MakeSurface(width, height, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, ms,
                                quality, format == D3DFMT_D16_LOCKABLE, surface));
}

HRESULT CDevice::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                             DWORD pool, IDirect3DSurface9** surface,
                                             void** shared) {
    CTraceCall call("CreateOffscreenPlainSurface", {width, height, format, pool});
    if (surface)
        *surface = nullptr;
    if (call.Faulted())
        return call.Ret(call.Fault());
    // Any colour format the read-back may meet, and the texture formats.
    bool formatOk = D3dFormatIsColor(format) || m_d3d->SupportsTexture(m_adapter, format, 0);
    // A plain surface may be in the DEFAULT, SYSTEMMEM or SCRATCH pool, never managed, and holds
    // no depth format. It is made lockable and without usage flags, so SetRenderTarget will refuse
    // it.
    if (!surface || shared || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH || !formatOk ||
        D3dFormatIsDepth(format))
        return call.Ret(D3DERR_INVALIDCALL);
    return call.Ret(MakeSurface(width, height, format, 0, pool, 0, 0, true, surface));
}

// --- copies ---

HRESULT CDevice::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
    // Copies the changed parts of a system-memory texture into a DEFAULT-pool one. Both must
    // belong to this device and agree in format and in being a cube or not; the destination may
    // start at a smaller level of the source.
    CTraceCall call("UpdateTexture", {P(source), P(dest)});
    if (call.Faulted())
        return call.Ret(call.Fault());
    CBaseTexture* s = source ? TextureOf(source) : nullptr;
    CBaseTexture* d = dest ? TextureOf(dest) : nullptr;
    if (!s || !d || s->CountsOf()->m_device != this || d->CountsOf()->m_device != this ||
        s->m_pool != D3DPOOL_SYSTEMMEM || d->m_pool != D3DPOOL_DEFAULT || s->m_cube != d->m_cube ||
        s->m_format != d->m_format)
        return call.Ret(D3DERR_INVALIDCALL);
    // Draws already recorded must see the destination's old contents, so they are made before its
    // bytes change.
    m_frames->FlushFor(d);
    // The source level that matches the destination's top level.
    const Image& dTop = d->Level(0, 0)->m_image;
    // For a source 256 wide with 9 levels and a destination 64 wide, first ends at 2. The heights
    // must then match too, and the 7 source levels that remain must be enough for the
    // destination's chain.
    unsigned first = 0;
    while (first < s->m_levels && s->Level(0, first)->m_image.width != dTop.width)
        ++first;
    if (first == s->m_levels || s->Level(0, first)->m_image.height != dTop.height ||
        s->m_levels - first < d->m_levels)
        return call.Ret(D3DERR_INVALIDCALL);
    for (unsigned f = 0; f < s->m_faces; ++f) {
        RECT dirty = s->m_dirty[f];
        // An empty rectangle means that this face has not changed since it was last copied, so the
        // face is skipped.
        if (dirty.left >= dirty.right || dirty.top >= dirty.bottom)
            continue;
        for (unsigned l = 0; l < d->m_levels; ++l) {
            const Image& si = s->Level(f, first + l)->m_image;
            Image& di = d->Level(f, l)->m_image;
            // Only part of the level may be overwritten, so a newer copy on the card is brought
            // back first; the pixels outside the rectangle would otherwise be old.
            di.Fetch();
            unsigned sh = first + l;
            // The dirty rectangle at this level, rounded outwards (to whole
            // blocks for block formats).
            UINT top = UINT(dirty.top) >> sh;
            UINT bottom = std::min<UINT>((UINT(dirty.bottom) + (1u << sh) - 1) >> sh, si.height);
            UINT left = UINT(dirty.left) >> sh;
            UINT right = std::min<UINT>((UINT(dirty.right) + (1u << sh) - 1) >> sh, si.width);
            // Block formats are addressed in 4 by 4 blocks, so the bounds turn from pixels into
            // blocks: rows 5 to 9 become block rows 1 to 3, the end being exclusive. From here on
            // y, left and right count blocks.
            if (si.info->block) {
                top /= 4, left /= 4;
                bottom = (bottom + 3) / 4, right = (right + 3) / 4;
            }
            // Bytes per step along a row: the pitch of a row 4 pixels wide is one block, otherwise
            // one pixel.
            size_t unit = si.info->block ? D3dFormatPitch(*si.info, 4) : si.info->bits / 8;
            for (UINT y = top; y < bottom; ++y) {
                std::memcpy(di.bytes.data() + y * di.pitch + left * unit,
                            si.bytes.data() + y * si.pitch + left * unit, (right - left) * unit);
            }
            ++di.version;
        }
        // The source's record of changes is used up by this copy. A second update without new
        // writes to the source copies nothing, and that holds for a different destination as well.
        s->m_dirty[f] = RECT{};
    }
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) {
    CTraceCall call("GetRenderTargetData", {P(target), P(dest)});
    if (call.Faulted())
        return call.Ret(call.Fault());
    CSurface* s = SurfaceOf(target);
    CSurface* d = SurfaceOf(dest);
    // The destination must be a system-memory surface of the same size and format, as nothing is
    // scaled or converted here, and a multisampled target cannot be read directly. A lost device
    // is reported only after these checks, so bad arguments answer the same in either state.
    if (!s || !d || s->Dev() != this || d->Dev() != this || !(s->m_usage & D3DUSAGE_RENDERTARGET) ||
        s->m_multiSample || d->m_pool != D3DPOOL_SYSTEMMEM ||
        s->m_image.format != d->m_image.format || s->m_image.width != d->m_image.width ||
        s->m_image.height != d->m_image.height)
        return call.Ret(D3DERR_INVALIDCALL);
    if (m_lost != LOST_NONE)
        return call.Ret(D3DERR_DEVICELOST);
    // The frame's draws, then the copy in bands on the drawing threads,
    // which stay awake from one to the other.
    HoldTiles(true);
    RenderReadBackBegin(s->m_image, d->m_image);  // the frame's tiles copy as they finish
    // Both flushes must fall between the begin and the end of the read-back: the first makes the
    // pixels to be copied, the second makes sure that no recorded draw still needs the
    // destination's old contents. Fetch follows, since the flush may have drawn on the card.
    m_frames->FlushFor(s);
    m_frames->FlushFor(d);
    s->m_image.Fetch();
    RenderReadBackEnd(m_tiles.get(), !s->m_image.remote);
    HoldTiles(false);
    ++d->m_image.version;
    return call.Ret(D3D_OK);
}

// Copies a rectangle between DEFAULT-pool surfaces, with scaling and colour conversion, straight
// on their bytes. The destination must be a render target without multisampling.
HRESULT CDevice::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                             IDirect3DSurface9* dest, const RECT* destRect, DWORD filter) {
    CTraceCall call("StretchRect", {P(source), P(sourceRect), P(dest), P(destRect), filter});
    if (call.Faulted())
        return call.Ret(call.Fault());
    CSurface* s = SurfaceOf(source);
    CSurface* d = SurfaceOf(dest);
    if (!s || !d || s->Dev() != this || d->Dev() != this || s->m_pool != D3DPOOL_DEFAULT ||
        d->m_pool != D3DPOOL_DEFAULT || !(d->m_usage & D3DUSAGE_RENDERTARGET) ||
        filter > D3DTEXF_LINEAR || d->m_multiSample)
        return call.Ret(D3DERR_INVALIDCALL);
    const Image& si = s->m_image;
    Image& di = d->m_image;
    RECT sr = sourceRect ? *sourceRect : RECT{0, 0, LONG(si.width), LONG(si.height)};
    RECT dr = destRect ? *destRect : RECT{0, 0, LONG(di.width), LONG(di.height)};
    // Rectangles are not clipped: an empty, reversed or overhanging one makes the whole call fail.
    // That lets the copy loop index without bounds checks.
    auto inside = [](const RECT& r, const Image& im) {
        return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
               r.right <= LONG(im.width) && r.bottom <= LONG(im.height);
    };
    bool convertible =
        si.format == di.format || (D3dFormatIsColor(si.format) && D3dFormatIsColor(di.format));
    // Depth and block formats cannot be copied pixel by pixel here. Within one surface the two
    // rectangles must not overlap; lying side by side, with one's right equal to the other's left,
    // is allowed.
    if (!inside(sr, si) || !inside(dr, di) || si.info->depth || si.info->block || !convertible ||
        (s == d && !(sr.right <= dr.left || dr.right <= sr.left || sr.bottom <= dr.top ||
                     dr.bottom <= sr.top)))
        return call.Ret(D3DERR_INVALIDCALL);
    if (m_lost != LOST_NONE)
        return call.Ret(D3DERR_DEVICELOST);
    // Recorded draws into either surface are made first, then the card's
    // copies (when the card drew them) come back.
    m_frames->FlushFor(s);
    m_frames->FlushFor(d);
    s->m_image.Fetch();
    d->m_image.Fetch();
    size_t sp = si.info->bits / 8, dp = di.info->bits / 8;
    LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    std::vector<uint8_t> copy = si.bytes;  // source and destination may be one surface
    ++di.version;
    for (LONG y = 0; y < dh; ++y) {
        // Each destination pixel takes the nearest earlier source pixel. Shrinking 8 rows to 4
        // maps row 3 to 6, and growing 4 columns to 8 maps column 5 to 2. The 64-bit product keeps
        // large surfaces from overflowing.
        LONG sy = sr.top + LONG(int64_t(y) * sh / dh);
        for (LONG x = 0; x < dw; ++x) {
            LONG sx = sr.left + LONG(int64_t(x) * sw / dw);
            const uint8_t* from = copy.data() + size_t(sy) * si.pitch + size_t(sx) * sp;
            uint8_t* to =
                di.bytes.data() + size_t(dr.top + y) * di.pitch + size_t(dr.left + x) * dp;
            // With equal formats the raw bytes are copied, so no bit is lost to a conversion and
            // back.
            if (si.format == di.format)
                std::memcpy(to, from, sp);
            else
                D3dColorStore(di.format, D3dColorLoad(si.format, from), to);
        }
    }
    return call.Ret(D3D_OK);
}

HRESULT CDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    CTraceCall call("SetRenderTarget", {index, P(surface)});
    if (call.Faulted())
        return call.Ret(call.Fault());
    CSurface* s = SurfaceOf(surface);
    // Target 0 can be replaced but never emptied. SetViewport relies on this, as it reads the size
    // of target 0 without a null check. Higher targets may be set to null, up to the number the
    // caps allow.
    if (index >= m_caps.NumSimultaneousRTs || (!s && index == 0) ||
        (s && (s->Dev() != this || !(s->m_usage & D3DUSAGE_RENDERTARGET))))
        return call.Ret(D3DERR_INVALIDCALL);
    m_targets[index].Set(s);
    if (index == 0) {
        // A new target 0 resets the viewport to the whole of that surface, so a caller that wants
        // a smaller one must set it again afterwards. The other targets leave it alone.
        m_state->viewport = D3DVIEWPORT9{0, 0, s->m_image.width, s->m_image.height, 0, 1};
        Changed(&m_state->viewport, sizeof m_state->viewport);
    }
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
    CTraceCall call("GetRenderTarget", {index});
    if (!surface || index >= kTargets)
        return call.Ret(D3DERR_INVALIDCALL);
    *surface = m_targets[index].Get();
    // An empty slot is an answer of its own, D3DERR_NOTFOUND, with the output null.
    // GetDepthStencilSurface does the same, whereas the getters for textures, shaders and buffers
    // answer D3D_OK with null.
    if (!*surface)
        return call.Ret(D3DERR_NOTFOUND);
    (*surface)->AddRef();
    return call.Ret(D3D_OK);
}

// Null is accepted and unbinds the depth surface, after which Clear refuses depth and stencil
// flags. The surface's size is not compared with the target's here.
HRESULT CDevice::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    CTraceCall call("SetDepthStencilSurface", {P(surface)});
    if (call.Faulted())
        return call.Ret(call.Fault());
    CSurface* s = SurfaceOf(surface);
    if (s && (s->Dev() != this || !(s->m_usage & D3DUSAGE_DEPTHSTENCIL)))
        return call.Ret(D3DERR_INVALIDCALL);
    m_depth.Set(s);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    CTraceCall call("GetDepthStencilSurface", {});
    if (!surface)
        return call.Ret(D3DERR_INVALIDCALL);
    *surface = m_depth.Get();
    if (!*surface)
        return call.Ret(D3DERR_NOTFOUND);
    (*surface)->AddRef();
    return call.Ret(D3D_OK);
}

// --- scenes and clears ---

HRESULT CDevice::BeginScene() {
    CTraceCall call("BeginScene", {});
    if (call.Faulted())
        return call.Ret(call.Fault());
    // Scenes do not nest. The flag does no drawing work, but ValidateDraw refuses draws while it
    // is off; Clear does not ask for it.
    if (m_inScene)
        return call.Ret(D3DERR_INVALIDCALL);
    m_inScene = true;
    return call.Ret(D3D_OK);
}

HRESULT CDevice::EndScene() {
    CTraceCall call("EndScene", {});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (!m_inScene)
        return call.Ret(D3DERR_INVALIDCALL);
    m_inScene = false;
    return call.Ret(D3D_OK);
}

HRESULT CDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                       DWORD stencil) {
    CTraceCall call("Clear", {count, P(rects), flags, color, D3dFloatArg(z), stencil});
    if (call.Faulted())
        return call.Ret(call.Fault());
    CSurface* depth = m_depth.Get();
    // The count and the list must be given together or not at all. Writing the depth test as a
    // negated range also refuses a NaN, for which both comparisons are false.
    if ((count && !rects) || (!count && rects) || !flags ||
        (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || !(z >= 0 && z <= 1))
        return call.Ret(D3DERR_INVALIDCALL);
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth)
        return call.Ret(D3DERR_INVALIDCALL);
    // The depth surface is known to exist by now, since a stencil flag without one was refused
    // just above.
    if ((flags & D3DCLEAR_STENCIL) && !depth->m_image.info->stencilBits)
        return call.Ret(D3DERR_INVALIDCALL);
    m_frames->Clear(CurrentBindings(), FrameClear{count, rects, flags, color, z, stencil});
    return call.Ret(D3D_OK);
}

// Makes the pixels of a recorded clear, using the viewport of the state recorded with it and not
// the live one. Without rectangles the whole viewport is cleared; with them each is cut to the
// viewport first.
void CDevice::DoClear(const FrameBindings& b, const State& st, const FrameClear& c) {
    RenderFlush();  // the queued draws' pixels first
    CSurface* target = b.target;
    CSurface* depth = b.depth;
    DWORD count = c.count, flags = c.flags, stencil = c.stencil;
    const D3DRECT* rects = c.rects;
    float z = c.z;
    D3DCOLOR color = c.color;
    const D3DVIEWPORT9& vp = st.viewport;
    D3DRECT whole{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
    DWORD n = count ? count : 1;
    const D3DRECT* list = count ? rects : &whole;
    if (m_gl) {
        std::vector<D3DRECT> inside(list, list + n);
        for (D3DRECT& r : inside) {
            r = D3DRECT{std::max(r.x1, whole.x1), std::max(r.y1, whole.y1),
                        std::min(r.x2, whole.x2), std::min(r.y2, whole.y2)};
        }
        // When the card takes the clear there is nothing left to do; when it does not, the same
        // clear is made on the bytes below.
        if (m_gl->Clear(&target->m_image, depth ? &depth->m_image : nullptr, inside.data(), n,
                        flags, color, z, stencil))
            return;
    }
    // Only the surfaces this clear writes are brought back from the card. A fetch is needed even
    // for a clear, since pixels outside the rectangles must survive.
    if (flags & D3DCLEAR_TARGET)
        target->m_image.Fetch();
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
        depth->m_image.Fetch();
    uint8_t pixel[4] = {};
    // The colour is converted once into the target's own bytes. If the format cannot store a
    // colour the target is left alone, and depth and stencil are still cleared.
    bool colour = (flags & D3DCLEAR_TARGET) && D3dColorStore(target->m_image.format, color, pixel);
    // Each rectangle is clipped to the viewport, then to the image it
    // writes; what is left empty clears nothing there.
    auto clip = [](D3DRECT r, const Image& im, D3DRECT* out) {
        *out = D3DRECT{std::max(r.x1, LONG(0)), std::max(r.y1, LONG(0)),
                       std::min(r.x2, LONG(im.width)), std::min(r.y2, LONG(im.height))};
        return out->x1 < out->x2 && out->y1 < out->y2;
    };
    for (DWORD i = 0; i < n; ++i) {
        D3DRECT r = list[i];
        r.x1 = std::max(r.x1, whole.x1);
        r.y1 = std::max(r.y1, whole.y1);
        r.x2 = std::min(r.x2, whole.x2);
        r.y2 = std::min(r.y2, whole.y2);
        D3DRECT in;
        if (colour && clip(r, target->m_image, &in))
            RenderFill(target->m_image, in, pixel, m_tiles.get(), !m_gl);
        if (!(flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || !clip(r, depth->m_image, &in))
            continue;
        Image& im = depth->m_image;
        // True when no bit of the pixel has to survive: depth together with stencil, or depth
        // alone in a format without stencil. Depth alone over a format with stencil must keep the
        // stencil bits and takes a slower way.
        bool everyBit = (flags & D3DCLEAR_ZBUFFER) && ((flags & D3DCLEAR_STENCIL) || !im.info->stencilBits);
        if (everyBit) {
            // One word for every pixel: made once, then copied.
            StoreDepth(*depth, unsigned(in.x1), unsigned(in.y1), z, stencil, true, true);
            uint8_t word[4];
            std::memcpy(word, im.bytes.data() + size_t(in.y1) * im.pitch + size_t(in.x1) * im.info->bits / 8,
                        im.info->bits / 8);
            RenderFill(im, in, word, m_tiles.get(), !m_gl);
            continue;
        }
        // These formats do not have the 24 and 8 bit layout that the masks below assume, so
        // StoreDepth handles them pixel by pixel.
        if (im.info->bits != 32 || im.format == D3DFMT_D32) {
            for (LONG y = in.y1; y < in.y2; ++y) {
                for (LONG x = in.x1; x < in.x2; ++x)
                    StoreDepth(*depth, unsigned(x), unsigned(y), z, stencil, flags & D3DCLEAR_ZBUFFER,
                               flags & D3DCLEAR_STENCIL);
            }
            continue;
        }
        // Depth or stencil alone: the other bits of each word stay.
        uint32_t keep = flags & D3DCLEAR_ZBUFFER ? 0xFFu : 0xFFFFFF00u;
        // The new bits sit in the part of the word that keep leaves out. Depth 1 gives 0xFFFFFF00
        // with keep 0xFF; stencil 5 alone gives 5 with keep 0xFFFFFF00.
        uint32_t set = flags & D3DCLEAR_ZBUFFER ? uint32_t(std::lround(double(z) * 0xFFFFFF)) << 8
                                                : (stencil & 0xFF);
        uint8_t word[4];
        std::memcpy(word, &set, 4);
        RenderFill(im, in, word, m_tiles.get(), !m_gl, keep);
    }
}

// --- states ---

HRESULT CDevice::SetTransform(DWORD state, const D3DMATRIX* matrix) {
    CTraceCall call("SetTransform", {state, P(matrix)});
    // The state number is used directly as the index into transforms, so only view, projection,
    // the eight texture matrices and the world matrices below kTransforms may pass. GetTransform
    // is laxer and returns the identity for an index nobody can set.
    bool known = state == D3DTS_VIEW || state == D3DTS_PROJECTION ||
                 (state >= D3DTS_TEXTURE0 && state < D3DTS_TEXTURE0 + 8) ||
                 (state >= D3DTS_WORLD && state < kTransforms);
    if (!known || !matrix)
        return call.Ret(D3DERR_INVALIDCALL);
    m_state->transforms[state] = *matrix;
    Changed(&m_state->transforms[state], sizeof *matrix);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetTransform(DWORD state, D3DMATRIX* matrix) {
    CTraceCall call("GetTransform", {state});
    if (state >= kTransforms || !matrix)
        return call.Ret(D3DERR_INVALIDCALL);
    *matrix = m_state->transforms[state];
    return call.Ret(D3D_OK);
}

HRESULT CDevice::SetViewport(const D3DVIEWPORT9* v) {
    D3DVIEWPORT9 z{};
    const D3DVIEWPORT9& a = v ? *v : z;
    CTraceCall call("SetViewport", {a.X, a.Y, a.Width, a.Height, D3dFloatArg(a.MinZ),
                                    D3dFloatArg(a.MaxZ)});
    const Image& t = m_targets[0].Get()->m_image;
    // The sums are made in 64 bits, because X 1 with width 0xFFFFFFFF would wrap to 0 in 32 and
    // pass. The viewport must lie within target 0, and the negated range tests refuse a NaN depth
    // as well.
    if (!v || uint64_t(v->X) + v->Width > t.width || uint64_t(v->Y) + v->Height > t.height ||
        !(v->MinZ >= 0 && v->MinZ <= 1) || !(v->MaxZ >= 0 && v->MaxZ <= 1))
        return call.Ret(D3DERR_INVALIDCALL);
    m_state->viewport = *v;
    Changed(&m_state->viewport, sizeof *v);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetViewport(D3DVIEWPORT9* viewport) {
    CTraceCall call("GetViewport", {});
    if (!viewport)
        return call.Ret(D3DERR_INVALIDCALL);
    *viewport = m_state->viewport;
    return call.Ret(D3D_OK);
}

HRESULT CDevice::SetMaterial(const D3DMATERIAL9* material) {
    CTraceCall call("SetMaterial", {P(material)});
    if (!material)
        return call.Ret(D3DERR_INVALIDCALL);
    m_state->material = *material;
    Changed(&m_state->material, sizeof *material);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetMaterial(D3DMATERIAL9* material) {
    CTraceCall call("GetMaterial", {});
    if (!material)
        return call.Ret(D3DERR_INVALIDCALL);
    *material = m_state->material;
    return call.Ret(D3D_OK);
}

// Checks only that the number is in range; the value is stored as given and is for the renderer to
// interpret. Like the other Set calls it writes the field first and reports it through Changed
// afterwards.
HRESULT CDevice::SetRenderState(DWORD state, DWORD value) {
    CTraceCall call("SetRenderState", {state, value});
    if (state >= D3DRS_COUNT)
        return call.Ret(D3DERR_INVALIDCALL);
    m_state->rs[state] = value;
    Changed(&m_state->rs[state], sizeof value);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetRenderState(DWORD state, DWORD* value) {
    CTraceCall call("GetRenderState", {state});
    if (state >= D3DRS_COUNT || !value)
        return call.Ret(D3DERR_INVALIDCALL);
    *value = m_state->rs[state];
    return call.Ret(D3D_OK);
}

HRESULT CDevice::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
    CTraceCall call("SetTexture", {sampler, P(texture)});
    int slot = SamplerSlot(sampler);
    CBaseTexture* t = texture ? TextureOf(texture) : nullptr;
    // The device samples its own memory only: system-memory and scratch
    // textures are copied first (UpdateTexture), never bound.
    if (slot < 0 || (texture && (!t || t->CountsOf()->m_device != this ||
                                 t->m_pool == D3DPOOL_SYSTEMMEM || t->m_pool == D3DPOOL_SCRATCH)))
        return call.Ret(D3DERR_INVALIDCALL);
    // The new texture is held before the old one is let go, so setting the texture a slot already
    // has cannot drop its last hold in between.
    if (t)
        t->BindRef();
    IDirect3DBaseTexture9* old = m_textures[size_t(slot)];
    m_textures[size_t(slot)] = texture;
    if (old)
        TextureOf(old)->UnbindRef();
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetTexture(DWORD sampler, IDirect3DBaseTexture9** texture) {
    CTraceCall call("GetTexture", {sampler});
    int slot = SamplerSlot(sampler);
    if (slot < 0 || !texture)
        return call.Ret(D3DERR_INVALIDCALL);
    *texture = m_textures[size_t(slot)];
    if (*texture)
        (*texture)->AddRef();
    return call.Ret(D3D_OK);
}

HRESULT CDevice::SetTextureStageState(DWORD stage, DWORD type, DWORD value) {
    CTraceCall call("SetTextureStageState", {stage, type, value});
    if (stage >= D3DSTAGES || type >= D3DTSS_COUNT)
        return call.Ret(D3DERR_INVALIDCALL);
    m_state->tss[stage][type] = value;
    Changed(&m_state->tss[stage][type], sizeof value);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetTextureStageState(DWORD stage, DWORD type, DWORD* value) {
    CTraceCall call("GetTextureStageState", {stage, type});
    if (stage >= D3DSTAGES || type >= D3DTSS_COUNT || !value)
        return call.Ret(D3DERR_INVALIDCALL);
    *value = m_state->tss[stage][type];
    return call.Ret(D3D_OK);
}

HRESULT CDevice::SetSamplerState(DWORD sampler, DWORD type, DWORD value) {
    CTraceCall call("SetSamplerState", {sampler, type, value});
    // Uses the same slot numbers as SetTexture, so a vertex sampler's states and its texture share
    // one index.
    int slot = SamplerSlot(sampler);
    if (slot < 0 || type >= D3DSAMP_COUNT)
        return call.Ret(D3DERR_INVALIDCALL);
    m_state->samp[slot][type] = value;
    Changed(&m_state->samp[slot][type], sizeof value);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetSamplerState(DWORD sampler, DWORD type, DWORD* value) {
    CTraceCall call("GetSamplerState", {sampler, type});
    int slot = SamplerSlot(sampler);
    if (slot < 0 || type >= D3DSAMP_COUNT || !value)
        return call.Ret(D3DERR_INVALIDCALL);
    *value = m_state->samp[slot][type];
    return call.Ret(D3D_OK);
}

// --- draws ---

HRESULT CDevice::ValidateDraw(DWORD type, UINT prims, UINT* vertexCount) {
    // Draws need an open scene, a known primitive type and between 1 and MaxPrimitiveCount
    // primitives. The vertex layout must come from a shader's declaration, a declaration alone or
    // an FVF, so a device with none of the three set refuses.
    if (!m_inScene || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || !prims ||
        prims > m_caps.MaxPrimitiveCount)
        return D3DERR_INVALIDCALL;
    if (!m_vs.Get() && !m_decl.Get() && !m_state->fvf)
        return D3DERR_INVALIDCALL;
    // Without a vertex shader only screen vertices draw: this device does
    // not transform vertices by fixed function, and answers so rather than
    // report a draw it does not make.
    if (!m_vs.Get()) {
        bool screen = false;
        // With a declaration, one element of usage POSITIONT is enough to count as screen
        // vertices; the end marker with stream 0xFF is passed over. Otherwise the position bits of
        // the FVF decide.
        if (CVertexDecl* d = m_decl.Get()) {
            for (const D3DVERTEXELEMENT9& e : d->m_elements)
                screen |= e.Stream != 0xFF && e.Usage == D3DDECLUSAGE_POSITIONT;
        } else {
            screen = (m_state->fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
        }
        if (!screen)
            return D3DERR_INVALIDCALL;
    }
    *vertexCount = VertexCount(type, prims);
    return D3D_OK;
}

// Tells whether the bound buffers contain vertices first to first + count - 1 in each stream the
// layout reads. With offset 64, stride 32, first 10 and count 4 the buffer needs 64 + 14 * 32 =
// 512 bytes. A used stream without a buffer or with stride 0 fails. The sums are 64-bit, so large
// counts cannot wrap.
bool CDevice::StreamsHold(uint64_t first, uint64_t count) const {
    // The streams the vertex format reads: those of the declaration, else 0.
    bool used[kStreams] = {};
    if (CVertexDecl* d = m_decl.Get()) {
        for (const D3DVERTEXELEMENT9& e : d->m_elements) {
            if (e.Stream < kStreams)
                used[e.Stream] = true;
        }
    } else {
        used[0] = true;
    }
    for (unsigned s = 0; s < kStreams; ++s) {
        if (!used[s])
            continue;
        const Stream& st = m_streams[s];
        CVertexBuffer* vb = st.buffer.Get();
        if (!vb || !st.stride || st.offset + (first + count) * st.stride > vb->m_core.length)
            return false;
    }
    return true;
}

void CDevice::Record(D3dDraw draw) {
    // Kept for tests only, and boundedly: each record holds its vertices.
    constexpr size_t kMaxDraws = 65536;
    // Once the limit is reached further draws are left out of the record but still drawn. The
    // fields filled in below come from the live state, so callers record before they change any
    // bindings.
    if (!TraceOn() || m_draws.size() >= kMaxDraws)
        return;
    draw.fvf = m_state->fvf;
    draw.vertexShader = m_vs.Get() != nullptr;
    draw.pixelShader = m_ps.Get() != nullptr;
    m_draws.push_back(std::move(draw));
}

// Tells the recorder which bytes of the state were just written; field is the address inside
// m_state. The null test covers the time before Init has made the recorder.
void CDevice::Changed(const void* field, size_t bytes) {
    if (m_frames)
        m_frames->StateChanged(field, bytes);
}

// Gathers plain pointers without taking references, so the snapshot is good only while the objects
// stay bound or are otherwise kept alive.
FrameBindings CDevice::CurrentBindings() const {
    FrameBindings b;
    b.target = m_targets[0].Get();
    b.depth = m_depth.Get();
    b.decl = m_decl.Get();
    b.vs = m_vs.Get();
    b.ps = m_ps.Get();
    for (unsigned i = 0; i < D3DSTAGES; ++i)
        b.textures[i] = m_textures[i] ? TextureOf(m_textures[i]) : nullptr;
    return b;
}

// Packs a checked draw for the recorder. Vertices from the caller's memory go in as stream 0 with
// offset 0 and the other streams stay empty; otherwise each bound stream is passed with its whole
// storage, offset and stride. Nothing is copied at this point, so the pointers must hold until
// m_frames->Draw returns.
void CDevice::Render(DWORD type, UINT prims, UINT first, UINT count, const uint8_t* indices,
                     size_t indexCount, bool index32, int64_t baseVertex, const uint8_t* up,
                     size_t upBytes, UINT upStride) {
    FrameDraw d{};
    d.type = type;
    d.prims = prims;
    d.first = first;
    d.count = count;
    d.indices = indices;
    d.indexCount = indexCount;
    d.index32 = index32;
    d.baseVertex = baseVertex;
    if (up) {
        d.streams[0] = RenderStream{up, upBytes, 0, upStride};
    } else {
        for (unsigned s = 0; s < kStreams; ++s) {
            const Stream& st = m_streams[s];
            if (CVertexBuffer* vb = st.buffer.Get())
                d.streams[s] = RenderStream{vb->m_core.data->data(), vb->m_core.data->size(),
                                            st.offset, st.stride};
        }
    }
    m_frames->Draw(CurrentBindings(), d);
}

namespace {
// Translates a recorded draw into the renderer's terms, for DrawCovers and DoDraw alike, so both
// judge the same draw. The result points into the bindings and the state, which must outlive it,
// and b.target must not be null.
RenderDraw MakeRenderDraw(const FrameBindings& b, const State& st, const FrameDraw& d) {
    RenderDraw r{};
    r.state = &st;
    r.target = &b.target->m_image;
    r.depth = b.depth ? &b.depth->m_image : nullptr;
    r.primitive = d.type;
    r.primitiveCount = d.prims;
    if (CVertexDecl* decl = b.decl) {
        r.elements = decl->m_elements.data();
        r.elementCount = decl->m_elements.size();
    }
    for (unsigned s = 0; s < kStreams; ++s)
        r.streams[s] = d.streams[s];
    r.first = d.first;
    r.count = d.count;
    r.indices = d.indices;
    r.indexCount = d.indexCount;
    r.index32 = d.index32;
    r.baseVertex = d.baseVertex;
    // Whether a shader is bound is kept apart from its compiled program: a bound shader may have
    // none, and the renderer must not take that for a draw without a shader. The pixel shader
    // below is treated the same way.
    r.vertexShader = b.vs != nullptr;
    r.program = b.vs ? b.vs->m_compiled.get() : nullptr;
    r.pixelShader = b.ps != nullptr;
    r.pixelProgram = b.ps ? b.ps->m_pixelProgram.get() : nullptr;
    for (unsigned i = 0; i < D3DSTAGES; ++i)
        r.textures[i] = b.textures[i];
    return r;
}
}  // namespace

void CDevice::HoldTiles(bool awake) {
    TilePoolStayAwake(m_tiles.get(), awake);
}

// Asks whether a draw being issued now would cover its whole target. It reads the live state, so
// it is not meant for draws recorded under an earlier one. The null test comes first because
// MakeRenderDraw needs a target.
bool CDevice::DrawCovers(const FrameBindings& b, const FrameDraw& d) const {
    return b.target && RenderCoversTarget(MakeRenderDraw(b, CurrentState(), d));
}

// Carries out one recorded draw with the state recorded for it. A draw the renderer does not make
// is counted in m_skipped and logged, and raises no error, since the API call that asked for it
// has long returned.
void CDevice::DoDraw(const FrameBindings& b, const State& st, const FrameDraw& d) {
    RenderDraw r = MakeRenderDraw(b, st, d);
    r.pool = m_tiles.get();
    r.queue = !m_gl;  // the frame's replay flushes (frame.cpp)
    RenderResult result = m_gl ? m_gl->Draw(r) : RenderPrimitives(r);
    if (result == RENDER_DRAWN)
        return;
    ++m_skipped;
    // Once per kind and process: a frame would repeat it hundreds of times.
    static std::atomic<bool> s_told[RENDER_RESULT_COUNT];
    // The exchange returns the old flag, so just one caller sees false and logs, even if several
    // devices skip draws of that kind at the same time.
    if (!s_told[result].exchange(true)) {
        std::string text = std::string("The graphics device skips draws with ") +
                           RenderResultName(result);
        RenderLog(2, text.c_str());
    }
}

// Draws consecutive vertices from the bound streams. 10 triangles as a list from startVertex 5
// read vertices 5 to 34, and StreamsHold must find all of them before anything is recorded.
HRESULT CDevice::DrawPrimitive(DWORD type, UINT startVertex, UINT prims) {
    CTraceCall call("DrawPrimitive", {type, startVertex, prims});
    if (call.Faulted())
        return call.Ret(call.Fault());
    UINT n = 0;
    HRESULT hr = ValidateDraw(type, prims, &n);
    if (hr != D3D_OK)
        return call.Ret(hr);
    if (!StreamsHold(startVertex, n))
        return call.Ret(D3DERR_INVALIDCALL);
    const Stream& st = m_streams[0];
    CVertexBuffer* vb = st.buffer.Get();
    // The record shares the buffer's storage instead of copying it.
    D3dDraw d{"DrawPrimitive", type, prims, 0, 0, n, startVertex, 0, st.stride, st.offset,
              vb->m_core.data, nullptr, 0, 0, false, false};
    Record(std::move(d));
    Render(type, prims, startVertex, n, nullptr, 0, false, 0, nullptr, 0, 0);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::DrawIndexedPrimitive(DWORD type, int baseVertex, UINT minIndex,
                                      UINT numVertices, UINT startIndex, UINT prims) {
    CTraceCall call("DrawIndexedPrimitive",
                    {type, uint64_t(uint32_t(baseVertex)), minIndex, numVertices, startIndex,
                     prims});
    if (call.Faulted())
        return call.Ret(call.Fault());
    UINT n = 0;
    HRESULT hr = ValidateDraw(type, prims, &n);
    if (hr != D3D_OK)
        return call.Ret(hr);
    const Stream& st = m_streams[0];
    CVertexBuffer* vb = st.buffer.Get();
    CIndexBuffer* ib = m_indices.Get();
    if (!vb || !ib || !st.stride || !numVertices)
        return call.Ret(D3DERR_INVALIDCALL);
    // The base may be negative, so the sum is made in 64 bits: base -10 with minIndex 4 gives -6
    // and is refused, while base -4 with minIndex 4 starts at vertex 0.
    int64_t first = int64_t(baseVertex) + minIndex;
    if (first < 0 || !StreamsHold(uint64_t(first), numVertices))
        return call.Ret(D3DERR_INVALIDCALL);
    size_t indexBytes = ib->m_format == D3DFMT_INDEX32 ? 4 : 2;
    // The index buffer must contain the whole run: 30 indices of 2 bytes from startIndex 6 need (6
    // + 30) * 2 = 72 bytes.
    if ((uint64_t(startIndex) + n) * indexBytes > ib->m_core.length)
        return call.Ret(D3DERR_INVALIDCALL);
    const uint8_t* idx = ib->m_core.data->data() + size_t(startIndex) * indexBytes;
    // Each index is checked against the range the caller promised, because only that range was
    // compared with the buffers. With minIndex 4 and 8 vertices, 4 to 11 pass. Subtracting after
    // the lower test avoids a sum that could overflow.
    for (UINT i = 0; i < n; ++i) {
        uint32_t v = indexBytes == 4 ? uint32_t(idx[i * 4]) | uint32_t(idx[i * 4 + 1]) << 8 |
                                           uint32_t(idx[i * 4 + 2]) << 16 |
                                           uint32_t(idx[i * 4 + 3]) << 24
                                     : uint32_t(idx[i * 2]) | uint32_t(idx[i * 2 + 1]) << 8;
        if (v < minIndex || v - minIndex >= numVertices)
            return call.Ret(D3DERR_INVALIDCALL);
    }
    D3dDraw d{"DrawIndexedPrimitive", type, prims, baseVertex, minIndex, numVertices, 0,
              startIndex, st.stride, st.offset, vb->m_core.data, ib->m_core.data,
              ib->m_format, 0, false, false};
    Record(std::move(d));
    // The narrowing of first loses nothing: StreamsHold has shown that the vertices fit in a
    // buffer, whose length is at most 256 MB. idx already points at startIndex, while the base is
    // passed on separately to be added to each index.
    Render(type, prims, UINT(first), numVertices, idx, n, indexBytes == 4, baseVertex, nullptr, 0,
           0);
    return call.Ret(D3D_OK);
}

// Draws from the caller's own memory, whose length cannot be checked: it must hold the vertex
// count times the stride, so 5 triangles as a strip with stride 20 read 7 * 20 = 140 bytes.
HRESULT CDevice::DrawPrimitiveUP(DWORD type, UINT prims, const void* vertices, UINT stride) {
    CTraceCall call("DrawPrimitiveUP", {type, prims, P(vertices), stride});
    UINT n = 0;
    HRESULT hr = ValidateDraw(type, prims, &n);
    if (hr != D3D_OK)
        return call.Ret(hr);
    if (!vertices || !stride || stride > m_caps.MaxStreamStride)
        return call.Ret(D3DERR_INVALIDCALL);
    const uint8_t* p = static_cast<const uint8_t*>(vertices);
    // Only a traced draw keeps a copy of its own; the frame's log holds the
    // vertices it draws.
    std::shared_ptr<std::vector<uint8_t>> data;
    if (TraceOn())
        data = std::make_shared<std::vector<uint8_t>>(p, p + size_t(n) * stride);
    D3dDraw d{"DrawPrimitiveUP", type, prims, 0, 0, n, 0, 0, stride, 0, std::move(data),
              nullptr, 0, 0, false, false};
    Record(std::move(d));
    Render(type, prims, 0, n, nullptr, 0, false, 0, p, size_t(n) * stride, stride);
    // Direct3D 9 forgets stream 0 after a draw from the caller's memory.
    m_streams[0].buffer.Set(nullptr);
    m_streams[0].offset = m_streams[0].stride = 0;
    return call.Ret(D3D_OK);
}

// --- vertex formats, shaders, constants, streams ---

HRESULT CDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                         IDirect3DVertexDeclaration9** decl) {
    CTraceCall call("CreateVertexDeclaration", {P(elements)});
    if (decl)
        *decl = nullptr;
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (!elements || !decl)
        return call.Ret(D3DERR_INVALIDCALL);
    std::vector<D3DVERTEXELEMENT9> list;
    // The list ends at an element with stream 0xFF, which is stored with the others; code that
    // walks m_elements must therefore pass over it. The limit stops a walk through memory where
    // the end element is missing.
    for (UINT i = 0;; ++i) {
        if (i > MAXD3DDECLLENGTH)
            return call.Ret(D3DERR_INVALIDCALL);  // no end element where it must be
        const D3DVERTEXELEMENT9& e = elements[i];
        list.push_back(e);
        if (e.Stream == 0xFF)
            break;
        // Each element must name a stream this device has, a known type, method and usage, and an
        // offset that is a multiple of 4. The end element has left the loop before this test.
        if (e.Stream >= kStreams || e.Type >= D3DDECLTYPE_UNUSED || e.Method > 6 ||
            e.Usage > D3DDECLUSAGE_SAMPLE || e.UsageIndex >= 16 || e.Offset % 4)
            return call.Ret(D3DERR_INVALIDCALL);
        // No two elements may share both usage and usage index, as a shader input could not tell
        // them apart. Comparing the new element with the earlier ones is enough to cover each
        // pair.
        for (size_t k = 0; k + 1 < list.size(); ++k) {
            if (list[k].Usage == e.Usage && list[k].UsageIndex == e.UsageIndex)
                return call.Ret(D3DERR_INVALIDCALL);
        }
    }
    auto* d = new CVertexDecl();
    d->m_device = this;
    // With no pool and no bytes the declaration is listed only so that it can be cut loose from
    // the device; a caller may keep it across a Reset.
    AddResource(d, kNoPool, 0);
    d->m_elements = std::move(list);
    *decl = d;
    return call.Ret(D3D_OK);
}

// A declaration and an FVF exclude each other: setting one clears the other, so later code can ask
// for the declaration first and fall back on the FVF. Setting null clears the FVF too and leaves
// no layout at all.
HRESULT CDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
    CTraceCall call("SetVertexDeclaration", {P(decl)});
    auto* d = static_cast<CVertexDecl*>(decl);
    if (d && d->m_device != this)
        return call.Ret(D3DERR_INVALIDCALL);
    m_decl.Set(d);
    m_state->fvf = 0;
    Changed(&m_state->fvf, sizeof m_state->fvf);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
    CTraceCall call("GetVertexDeclaration", {});
    if (!decl)
        return call.Ret(D3DERR_INVALIDCALL);
    *decl = m_decl.Get();
    if (*decl)
        (*decl)->AddRef();
    return call.Ret(D3D_OK);
}

HRESULT CDevice::SetFVF(DWORD fvf) {
    CTraceCall call("SetFVF", {fvf});
    DWORD pos = fvf & D3DFVF_POSITION_MASK;
    // Accepts no position, XYZW, or an even position code up to XYZB5; the number of texture
    // coordinate sets may be at most 8.
    bool posOk = pos == 0 || pos == D3DFVF_XYZW || (pos <= D3DFVF_XYZB5 && !(pos & 1));
    if (!posOk || ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) > 8)
        return call.Ret(D3DERR_INVALIDCALL);
    m_state->fvf = fvf;
    Changed(&m_state->fvf, sizeof fvf);
    // Only a real FVF displaces the declaration. SetFVF(0) keeps it, so clearing the FVF does not
    // lose the layout in use.
    if (fvf)
        m_decl.Set(nullptr);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetFVF(DWORD* fvf) {
    CTraceCall call("GetFVF", {});
    if (!fvf)
        return call.Ret(D3DERR_INVALIDCALL);
    *fvf = m_state->fvf;
    return call.Ret(D3D_OK);
}

unsigned CDevice::ShaderVertexConsts() const {
    return m_caps.MaxVertexShaderConst;
}

namespace {

// The program's own streams come without a length: they end at the end
// token, and are read at most this far looking for it.
constexpr size_t kMaxUnsizedTokens = size_t(1) << 20;

// Length of a token stream, the end token included: an end token at index 5 gives 6. A length
// supplied by the caller is taken as it is, without looking for the end.
size_t Measure(const DWORD* function, size_t tokens) {
    if (tokens)
        return tokens;
    size_t n = 0;
    while (n < kMaxUnsizedTokens && function[n] != 0x0000FFFF)
        ++n;
    return n + 1;
}

// Binds an object of this device (or none) to one of its slots.
template <class T, class I>
HRESULT BindSlot(CTraceCall& call, const CDevice* device, Bound<T>& slot, I* object) {
    // A null object empties the slot. An object of another device, or one whose device is gone and
    // whose pointer was cleared, is refused and the slot keeps what it had.
    auto* o = static_cast<T*>(object);
    if (o && o->m_device != device)
        return call.Ret(D3DERR_INVALIDCALL);
    slot.Set(o);
    return call.Ret(D3D_OK);
}

// What a slot holds, with a reference for the caller.
template <class T, class I>
HRESULT GetSlot(CTraceCall& call, const Bound<T>& slot, I** object) {
    // An empty slot is not an error: the caller gets null and D3D_OK, and no reference is taken.
    if (!object)
        return call.Ret(D3DERR_INVALIDCALL);
    *object = slot.Get();
    if (*object)
        (*object)->AddRef();
    return call.Ret(D3D_OK);
}

// Copies count constant registers of 4 floats from start, of regs, into
// or out of a shader's constants.
HRESULT SetConsts(CTraceCall& call, float* consts, size_t regs, UINT start, const float* data,
                  UINT count) {
    // Comparing count with what is left after start avoids a sum that could wrap. Of 256
    // registers, start 250 with count 10 is refused, as 10 is more than 6. A count of 0 passes
    // even at start 256.
    if (!data || start > regs || count > regs - start)
        return call.Ret(D3DERR_INVALIDCALL);
    std::copy(data, data + size_t(count) * 4, consts + size_t(start) * 4);
    return call.Ret(D3D_OK);
}

HRESULT GetConsts(CTraceCall& call, const float* consts, size_t regs, UINT start, float* data,
                  UINT count) {
    if (!data || start > regs || count > regs - start)
        return call.Ret(D3DERR_INVALIDCALL);
    std::copy_n(consts + size_t(start) * 4, size_t(count) * 4, data);
    return call.Ret(D3D_OK);
}

// Float registers open to the caller, by the device's pixel shader version and not by the shader
// bound: a device of version 2.x has 32, one below that 8.
UINT PixelConstCount(DWORD version) {
    DWORD v = version & 0xFFFF;
    return v >= 0x300 ? kPixelConsts : v >= 0x200 ? 32 : 8;
}

// Both kinds of shader are made alike: a stream of the kind asked for, of a
// version the device supports (0: none), its tokens kept; vertex shaders
// are also compiled for the interpreter.
template <class Shader, class I>
HRESULT CreateShader(CTraceCall& call, CDevice* device, const DWORD* function, I** shader,
                     size_t tokens, unsigned vertexConsts, bool pixel, DWORD supported) {
    if (shader)
        *shader = nullptr;
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (!function || !shader)
        return call.Ret(D3DERR_INVALIDCALL);
    D3dShaderInfo info{};
    size_t count = Measure(function, tokens);
    // The stream must be valid, of the kind this call makes and no newer than the device. Versions
    // are compared by their low 16 bits, since the upper ones tell vertex shaders from pixel
    // shaders.
    if (!D3dShaderValidate(function, count, vertexConsts, &info) || info.pixel != pixel ||
        !supported || (info.version & 0xFFFF) > (supported & 0xFFFF))
        return call.Ret(D3DERR_INVALIDCALL);
    std::shared_ptr<const VsProgram> vertexProgram;
    if (!pixel) {
        // A vs_1_1 or vs_2_0 stream the interpreter will not run (flow it
        // cannot bound, a modifier the version lacks) is refused here, so
        // the caller falls back instead of drawing nothing.
        vertexProgram = VsCompile(function, info.tokens);
        if (!vertexProgram && (info.version & 0xFFFF) <= 0x200)
            return call.Ret(D3DERR_INVALIDCALL);
    }
    // A vertex stream above version 2.0 can get here without a compiled program, and a pixel
    // stream that does not compile is not refused on that ground either. Such shaders are created,
    // and MakeRenderDraw passes them on as bound but without a program.
    std::shared_ptr<const PsProgram> pixelProgram;
    if (pixel)
        pixelProgram = PsCompile(function, info.tokens);
    // The OpenGL device runs both as GLSL: a stream whose translation the
    // driver will not compile is refused here, as one the device cannot
    // run, and the caller falls back.
    if (device->m_gl && !device->m_gl->Accepts(vertexProgram.get(), vertexConsts,
                                                pixelProgram.get()))
        return call.Ret(D3DERR_INVALIDCALL);
    auto* s = new Shader();
    s->m_device = device;
    device->AddResource(s, kNoPool, 0);
    // The tokens are copied, so the caller's array may go once the call returns. The length comes
    // from the validated info and not from the measured count.
    s->m_tokens.assign(function, function + info.tokens);
    s->m_compiled = std::move(vertexProgram);
    s->m_pixelProgram = std::move(pixelProgram);
    *shader = s;
    return call.Ret(D3D_OK);
}

}  // namespace

HRESULT CDevice::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader,
                                    size_t tokens) {
    CTraceCall call("CreateVertexShader", {P(function), tokens});
    return CreateShader<CVertexShader>(call, this, function, shader, tokens, ShaderVertexConsts(),
                                       false, m_caps.VertexShaderVersion);
}

HRESULT CDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
    CTraceCall call("SetVertexShader", {P(shader)});
    return BindSlot(call, this, m_vs, shader);
}

HRESULT CDevice::GetVertexShader(IDirect3DVertexShader9** shader) {
    CTraceCall call("GetVertexShader", {});
    return GetSlot(call, m_vs, shader);
}

HRESULT CDevice::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
    CTraceCall call("SetVertexShaderConstantF", {start, P(data), count});
    HRESULT hr = SetConsts(call, m_state->vsConst.data(), m_state->vsConst.size() / 4, start,
                           data, count);
    // The constants are reported by register range and not through Changed, because vsConst is a
    // vector: its floats lie outside the State object, so their address would mean nothing as a
    // place in it.
    if (hr == D3D_OK)
        m_frames->VsConstsChanged(start, count);
    return hr;
}

HRESULT CDevice::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
    CTraceCall call("GetVertexShaderConstantF", {start, count});
    return GetConsts(call, m_state->vsConst.data(), m_state->vsConst.size() / 4, start, data,
                     count);
}

HRESULT CDevice::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
    CTraceCall call("SetVertexShaderConstantI", {start, P(data), count});
    if (!data || start > kVertexFlowConsts || count > kVertexFlowConsts - start)
        return call.Ret(D3DERR_INVALIDCALL);
    // An integer register holds 4 values, so start 2 with count 3 writes values 8 to 19 and
    // reports 48 bytes as changed.
    std::copy_n(data, size_t(count) * 4, m_state->vsInt + size_t(start) * 4);
    Changed(m_state->vsInt + size_t(start) * 4, size_t(count) * 4 * sizeof(int32_t));
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
    CTraceCall call("GetVertexShaderConstantI", {start, count});
    if (!data || start > kVertexFlowConsts || count > kVertexFlowConsts - start)
        return call.Ret(D3DERR_INVALIDCALL);
    std::copy_n(m_state->vsInt + size_t(start) * 4, size_t(count) * 4, data);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
    CTraceCall call("SetVertexShaderConstantB", {start, P(data), count});
    if (!data || start > kVertexFlowConsts || count > kVertexFlowConsts - start)
        return call.Ret(D3DERR_INVALIDCALL);
    // A boolean register holds a single value, so here start 2 with count 3 writes entries 2 to 4
    // and reports 12 bytes.
    std::copy_n(data, count, m_state->vsBool + start);
    Changed(m_state->vsBool + start, size_t(count) * sizeof(int32_t));
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
    CTraceCall call("GetVertexShaderConstantB", {start, count});
    if (!data || start > kVertexFlowConsts || count > kVertexFlowConsts - start)
        return call.Ret(D3DERR_INVALIDCALL);
    std::copy_n(m_state->vsBool + start, count, data);
    return call.Ret(D3D_OK);
}

HRESULT CDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader,
                                   size_t tokens) {
    CTraceCall call("CreatePixelShader", {P(function), tokens});
    return CreateShader<CPixelShader>(call, this, function, shader, tokens, ShaderVertexConsts(),
                                      true, m_caps.PixelShaderVersion);
}

HRESULT CDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
    CTraceCall call("SetPixelShader", {P(shader)});
    return BindSlot(call, this, m_ps, shader);
}

HRESULT CDevice::GetPixelShader(IDirect3DPixelShader9** shader) {
    CTraceCall call("GetPixelShader", {});
    return GetSlot(call, m_ps, shader);
}

HRESULT CDevice::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
    CTraceCall call("SetPixelShaderConstantF", {start, P(data), count});
    // The limit is the register count of the device's version, which can be smaller than the
    // array. The array is part of the State object itself, so the change can be reported by
    // address, unlike the vertex constants.
    HRESULT hr = SetConsts(call, m_state->psConst, PixelConstCount(m_caps.PixelShaderVersion),
                           start, data, count);
    if (hr == D3D_OK)
        Changed(m_state->psConst + size_t(start) * 4, size_t(count) * 4 * sizeof(float));
    return hr;
}

HRESULT CDevice::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
    CTraceCall call("GetPixelShaderConstantF", {start, count});
    return GetConsts(call, m_state->psConst, PixelConstCount(m_caps.PixelShaderVersion), start,
                     data, count);
}

HRESULT CDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                 UINT stride) {
    CTraceCall call("SetStreamSource", {stream, P(buffer), offset, stride});
    auto* b = static_cast<CVertexBuffer*>(buffer);
    // The offset must fall inside the buffer, but whether whole vertices fit is left to
    // StreamsHold at draw time, when the range is known.
    if (stream >= kStreams || stride > m_caps.MaxStreamStride || (b && b->m_device != this) ||
        (b && offset >= b->m_core.length))
        return call.Ret(D3DERR_INVALIDCALL);
    m_streams[stream].buffer.Set(b);
    // Unbinding also clears offset and stride, whatever the caller passed, so an empty stream
    // reads as all zero through GetStreamSource.
    m_streams[stream].offset = b ? offset : 0;
    m_streams[stream].stride = b ? stride : 0;
    return call.Ret(D3D_OK);
}

HRESULT CDevice::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                                 UINT* stride) {
    CTraceCall call("GetStreamSource", {stream});
    // All three outputs are required. The buffer comes with a reference for the caller, who must
    // release it, and an unbound stream gives null with D3D_OK.
    if (stream >= kStreams || !buffer || !offset || !stride)
        return call.Ret(D3DERR_INVALIDCALL);
    *buffer = m_streams[stream].buffer.Get();
    if (*buffer)
        (*buffer)->AddRef();
    *offset = m_streams[stream].offset;
    *stride = m_streams[stream].stride;
    return call.Ret(D3D_OK);
}

// Accepts null to unbind. Neither the format nor the length matters here; DrawIndexedPrimitive
// reads both from the bound buffer on each draw.
HRESULT CDevice::SetIndices(IDirect3DIndexBuffer9* buffer) {
    CTraceCall call("SetIndices", {P(buffer)});
    return BindSlot(call, this, m_indices, buffer);
}

HRESULT CDevice::GetIndices(IDirect3DIndexBuffer9** buffer) {
    CTraceCall call("GetIndices", {});
    return GetSlot(call, m_indices, buffer);
}

}  // namespace d3d

}  // namespace win
