// The device's objects, shared by its files (not for callers).
//
// Counting: every object has its callers' references (AddRef/Release) and
// the device's bindings (a texture set on a sampler, a buffer on a stream,
// a surface as render target ...); it is destroyed when both are gone. A
// resource registers with its device while it lives, so the device can
// count DEFAULT-pool resources for Reset and forget the rest when it goes
// first (the resource then has no device and refuses its calls). Surfaces
// of a texture belong to it: their references are the texture's.
//
// Calls are traced through CTraceCall: constructed first thing with the
// method's arguments, it says whether a fault is injected, and records the
// result the method returns through it. Calls the device makes on its own
// objects while serving a call (the AddRef of a getter, the release of a
// bound texture) are not the caller's: they are neither traced nor faulted.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9test.h"
#include "platform/d3d9/format.h"

namespace win::d3d {

class CDevice;
class CBaseTexture;
struct VsProgram;
struct PsProgram;
struct TilePool;
class GlRenderer;
struct FrameBindings;
struct FrameClear;
struct FrameDraw;
class FrameRecorder;

class CTraceCall {
public:
    CTraceCall(const char* method, std::initializer_list<uint64_t> args);
    ~CTraceCall();
    CTraceCall(const CTraceCall&) = delete;
    CTraceCall& operator=(const CTraceCall&) = delete;
    // The injected result, when a fault applies to this call.
    bool Faulted() const { return m_faulted; }
    HRESULT Fault() const { return m_fault; }
    HRESULT Ret(HRESULT result) {
        m_result = result;
        return result;
    }
    ULONG Count(ULONG refs) {
        m_result = HRESULT(refs);
        return refs;
    }

private:
    bool m_recorded;  // only the caller's calls: none made inside another
    size_t m_index = 0;
    uint64_t m_generation = 0;
    bool m_faulted = false;
    HRESULT m_fault = 0;
    HRESULT m_result = 0;
};

inline uint64_t P(const void* p) {
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

// The two counts of an object, reachable without knowing its interface.
struct Counts {
    ULONG m_refs = 1;
    unsigned m_binds = 0;
    // An owned object (a texture's level, the device's back buffer) is
    // destroyed by its owner, never by its count.
    bool m_owned = false;
    CDevice* m_device = nullptr;  // null once the device is gone
};

template <class I>
class TCounted : public I, public Counts {
public:
    ULONG AddRef() override {
        CTraceCall call("AddRef", {P(this)});
        return call.Count(++m_refs);
    }
    ULONG Release() override {
        CTraceCall call("Release", {P(this)});
        if (!m_refs)
            return 0;
        ULONG n = --m_refs;
        if (!n && !m_binds && !m_owned)
            delete this;
        return call.Count(n);
    }
    void Bind() { ++m_binds; }
    void Unbind() {
        if (m_binds && !--m_binds && !m_refs && !m_owned)
            delete this;
    }
    ULONG Refs() const { return m_refs; }
};

// Binds a counted object while held: the device's slots are these.
template <class T>
class Bound {
public:
    Bound() = default;
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
    ~Bound() { Set(nullptr); }
    void Set(T* p) {
        if (p)
            p->Bind();
        T* old = m_p;
        m_p = p;
        if (old)
            old->Unbind();
    }
    T* Get() const { return m_p; }

private:
    T* m_p = nullptr;
};


// A copy of an image that a device keeps elsewhere (the OpenGL device's on
// the graphics card). While `newer`, the copy holds pixels the bytes lack:
// Image::Fetch reads them back before anything on the processor reads or
// changes the bytes.
struct RemoteImage {
    virtual ~RemoteImage() = default;
    virtual void Read(struct Image& image) = 0;
    bool newer = false;
};

// Bytes of one 2-D image, the storage of every surface.
struct Image {
    D3DFORMAT format = 0;
    const D3dFormatInfo* info = nullptr;
    UINT width = 0;
    UINT height = 0;
    size_t pitch = 0;
    std::vector<uint8_t> bytes;
    void Make(D3DFORMAT f, UINT w, UINT h);
    // Bumped whenever the bytes may have changed (an unlock, a dirty
    // rectangle, a copy, a draw or clear into it): the sampler's decoded
    // copy (ARGB 8888, made at draw time on the drawing thread) is remade.
    uint64_t version = 0;
    mutable std::vector<uint32_t> decoded;
    mutable uint64_t decodedVersion = ~uint64_t(0);
    mutable uint64_t decodedConverter = 0;
    std::shared_ptr<RemoteImage> remote;
    void Fetch() {
        if (remote && remote->newer)
            remote->Read(*this);
    }
};

class CSurface : public TCounted<IDirect3DSurface9> {
public:
    CSurface(CDevice* device, CBaseTexture* container, D3DFORMAT format, UINT w, UINT h,
             DWORD usage, DWORD pool, DWORD ms, DWORD quality, bool lockable);
    ~CSurface() override;
    ULONG AddRef() override;
    ULONG Release() override;
    void Bind();
    void Unbind();
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {}
    DWORD GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    CDevice* Dev() const;  // the container's device for a texture's level
    // The work of LockRect, without the trace (textures lock through it).
    HRESULT DoLock(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT DoUnlock();

    CBaseTexture* m_container;  // null for a surface of its own
    Image m_image;
    DWORD m_usage;
    DWORD m_pool;
    DWORD m_multiSample;
    DWORD m_quality;
    bool m_lockable;
    bool m_locked = false;
    bool m_implicit = false;  // the device's back buffer or automatic depth surface
};

// Textures (2-D: one face; cube: six), a surface per face and level.
class CBaseTexture {
public:
    virtual ~CBaseTexture() = default;
    virtual IDirect3DBaseTexture9* Iface() = 0;
    virtual Counts* CountsOf() = 0;
    virtual void BindRef() = 0;
    virtual void UnbindRef() = 0;
    CSurface* Level(unsigned face, unsigned level) const {
        return m_surfaces[face * m_levels + level].get();
    }
    void MarkDirty(unsigned face, const RECT* rect);  // level-0 coordinates; null: all

    bool m_cube = false;
    unsigned m_faces = 1;
    unsigned m_levels = 0;
    D3DFORMAT m_format = 0;
    DWORD m_usage = 0;
    DWORD m_pool = 0;
    DWORD m_lod = 0;
    DWORD m_priority = 0;
    std::vector<std::unique_ptr<CSurface>> m_surfaces;
    std::array<RECT, 6> m_dirty{};  // empty when clean
    unsigned m_preloads = 0;
};

CBaseTexture* TextureOf(IDirect3DBaseTexture9* t);
// Textures of a device, their parameters checked by the caller; faces is 1
// or 6 (a cube, width == height).
CBaseTexture* NewTexture(CDevice* device, unsigned faces, UINT width, UINT height, UINT levels,
                         DWORD usage, D3DFORMAT format, DWORD pool);
size_t TextureBytes(const CBaseTexture& t);

// Objects of no pool (declarations, shaders) register with this.
inline constexpr DWORD kNoPool = 0xFF;

class CVertexDecl : public TCounted<IDirect3DVertexDeclaration9> {
public:
    ~CVertexDecl() override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
    std::vector<D3DVERTEXELEMENT9> m_elements;  // the end element included
};

template <class I>
class CShaderObj : public TCounted<I> {
public:
    ~CShaderObj() override;
    HRESULT GetFunction(void* data, UINT* bytes) override;
    std::vector<uint32_t> m_tokens;
    // The interpreter's form of a vertex shader; null when it does not run it.
    std::shared_ptr<const VsProgram> m_compiled;
    // And of a pixel shader.
    std::shared_ptr<const PsProgram> m_pixelProgram;
};
using CVertexShader = CShaderObj<IDirect3DVertexShader9>;
using CPixelShader = CShaderObj<IDirect3DPixelShader9>;

// What vertex and index buffers share.
struct BufferCore {
    DWORD usage = 0;
    DWORD pool = 0;
    UINT length = 0;
    unsigned locks = 0;
    std::shared_ptr<std::vector<uint8_t>> data;
    HRESULT Lock(UINT offset, UINT size, void** out, DWORD flags);
    HRESULT Unlock();
};

class CVertexBuffer : public TCounted<IDirect3DVertexBuffer9> {
public:
    ~CVertexBuffer() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override;
    DWORD GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
    BufferCore m_core;
    DWORD m_fvf = 0;
};

class CIndexBuffer : public TCounted<IDirect3DIndexBuffer9> {
public:
    ~CIndexBuffer() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override;
    DWORD GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
    BufferCore m_core;
    D3DFORMAT m_format = D3DFMT_INDEX16;
};

// Samplers 0-15, the displacement-map sampler and the 4 vertex samplers.
inline constexpr unsigned kSamplers = 21;
inline constexpr unsigned kStreams = 16;
inline constexpr unsigned kTargets = 4;
inline constexpr unsigned kTransforms = 512;
inline constexpr unsigned kPixelConsts = 224;
inline constexpr unsigned kVertexFlowConsts = 16;  // integer and boolean ones, each

int SamplerSlot(DWORD sampler);  // -1 when there is no such sampler

// Everything Reset returns to its default.
struct State {
    DWORD rs[D3DRS_COUNT];
    DWORD samp[kSamplers][D3DSAMP_COUNT];
    DWORD tss[D3DSTAGES][D3DTSS_COUNT];
    D3DMATRIX transforms[kTransforms];
    D3DMATERIAL9 material;
    D3DVIEWPORT9 viewport;
    DWORD fvf;
    std::vector<float> vsConst;  // 4 per register
    int32_t vsInt[kVertexFlowConsts * 4];
    int32_t vsBool[kVertexFlowConsts];
    float psConst[kPixelConsts * 4];
};

struct Stream {
    Bound<CVertexBuffer> buffer;
    UINT offset = 0;
    UINT stride = 0;
};

class CD3D;

// Keeps presents at most one a display refresh (or `interval` of them), as a
// present that waits for the refresh does where the driver cannot.
// How long a presented frame stays up, in nanoseconds, for a present of
// `interval` (D3DPRESENT_INTERVAL_...) at a display refresh of `rate` Hz (0:
// unknown); 0 for a present that waits for nothing. `shown`: a display
// shows the frames. Without one nobody sees a frame until its pixels are
// read, so presents keep a slow beat of their own, whatever they ask, as a
// compositor keeps for a window nobody can see.
int64_t PresentPeriod(UINT interval, UINT rate, bool shown);
inline constexpr UINT kHiddenPresentRate = 5;  // presents a second without a display

struct PresentPacer {
    int64_t next = 0;  // when the next present may go, in nanoseconds
    // How long a present at `now` waits; period 0 waits never. `onRefresh`:
    // nothing else waits for the display, so a present that missed its
    // refresh waits for the next one, as a display shows a frame only at a
    // refresh (a frame that takes longer than a refresh takes two, and the
    // time between is not spent drawing frames nobody sees whole). Without
    // it (a driver's swap waits for the refresh too), a late present goes
    // at once and the next one a period after it.
    int64_t Wait(int64_t now, int64_t period, bool onRefresh = false);
};

class CDevice : public TCounted<IDirect3DDevice9> {
public:
    CDevice(CD3D* d3d, UINT adapter, HWND focus, DWORD behaviour);
    ~CDevice() override;
    // Makes the swap chain and the default state; false with the answer
    // when the parameters are refused.
    HRESULT Init(D3DPRESENT_PARAMETERS* params);

    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT EvictManagedResources() override;
    HRESULT GetDirect3D(IDirect3D9** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    // Shows the back buffer in the window: straight from the card where the
    // OpenGL device draws into the window on its display (the window's
    // pixels are then made only when someone reads them), else copied into
    // the window's pixels (nothing without a window).
    void ShowBackBuffer(HWND window);
    // A frame equal to the one shown was not drawn again: shows the image
    // again where the display lost it (an uncovered window).
    void ShowAgain(HWND window);
    // The back buffer is about to change (any surface where null, or this
    // one): the window's pixels of a frame shown straight from the card
    // are made now, while the back buffer still holds it.
    void SettleWindow(const CSurface* changing);
    bool PresentsDirect() const { return m_direct != nullptr; }
    HRESULT Present(const RECT* source, const RECT* dest, HWND destWindow,
                    const void* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, DWORD type,
                          IDirect3DSurface9** surface) override;
    HRESULT SetDialogBoxMode(BOOL enable) override;
    void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
    void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          DWORD pool, IDirect3DTexture9** texture, void** shared) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, DWORD pool,
                              IDirect3DCubeTexture9** texture, void** shared) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, DWORD pool,
                               IDirect3DVertexBuffer9** buffer, void** shared) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, DWORD pool,
                              IDirect3DIndexBuffer9** buffer, void** shared) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, DWORD multiSample,
                               DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                               void** shared) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      DWORD multiSample, DWORD quality, BOOL discard,
                                      IDirect3DSurface9** surface, void** shared) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, DWORD pool,
                                        IDirect3DSurface9** surface, void** shared) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                        IDirect3DSurface9* dest, const RECT* destRect, DWORD filter) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;
    HRESULT SetTransform(DWORD state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(DWORD state, D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetRenderState(DWORD state, DWORD value) override;
    HRESULT GetRenderState(DWORD state, DWORD* value) override;
    HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTexture(DWORD sampler, IDirect3DBaseTexture9** texture) override;
    HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, DWORD type, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, DWORD type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, DWORD type, DWORD* value) override;
    HRESULT DrawPrimitive(DWORD type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(DWORD type, int baseVertex, UINT minIndex, UINT numVertices,
                                 UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(DWORD type, UINT primitiveCount, const void* vertices,
                            UINT stride) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** decl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT GetFVF(DWORD* fvf) override;
    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader,
                               size_t tokens) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
    HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader,
                              size_t tokens) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                            UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                            UINT* stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;

    // Resources register while they live.
    void AddResource(Counts* r, DWORD pool, size_t bytes);
    void RemoveResource(Counts* r);
    void Orphan();  // forgets every resource when the device goes first
    unsigned DefaultResources() const;

    // The frame recorder's side (frame.h): what draws and clears see, and
    // the work it replays.
    const State& CurrentState() const { return *m_state; }
    FrameBindings CurrentBindings() const;
    void DoClear(const FrameBindings& b, const State& s, const FrameClear& c);
    void DoDraw(const FrameBindings& b, const State& s, const FrameDraw& d);
    // Whether the draw, were it drawn now, would write every pixel of its
    // target afresh (RenderCoversTarget).
    bool DrawCovers(const FrameBindings& b, const FrameDraw& d) const;
    void DoDiscard(CSurface* backBuffer);
    // Holds the drawing threads awake while a frame's work goes on (true),
    // then lets them sleep (false); holds nest.
    void HoldTiles(bool awake);
    FrameRecorder* Frames() const { return m_frames.get(); }

    enum Lost { LOST_NONE, LOST_LOST, LOST_NOTRESET };
    Lost m_lost = LOST_NONE;
    bool m_dialogBoxMode = false;
    std::vector<D3dDraw> m_draws;
    unsigned m_skipped = 0;  // draws the renderer does not cover

private:
    struct Resource {
        Counts* object;
        DWORD pool;
        size_t bytes;
    };
    HRESULT CheckParams(D3DPRESENT_PARAMETERS* params);
    HRESULT MakeSwapChain(const D3DPRESENT_PARAMETERS& params);
    void DefaultState();
    void ClearBindings();
    HRESULT ValidateDraw(DWORD type, UINT primitiveCount, UINT* vertexCount);
    unsigned ShaderVertexConsts() const;
    void Record(D3dDraw draw);
    // Hands a checked draw to the frame: vertices [first, first + count)
    // of the streams (or of `up`, a draw from the caller's memory).
    void Render(DWORD type, UINT prims, UINT first, UINT count, const uint8_t* indices,
                size_t indexCount, bool index32, int64_t baseVertex, const uint8_t* up,
                size_t upBytes, UINT upStride);
    // The state at `field` changed (frame.h).
    void Changed(const void* field, size_t bytes);
    // Every stream the vertex format reads is bound and holds these vertices.
    bool StreamsHold(uint64_t first, uint64_t count) const;
    HRESULT MakeSurface(UINT w, UINT h, D3DFORMAT format, DWORD usage, DWORD pool, DWORD ms,
                        DWORD quality, bool lockable, IDirect3DSurface9** out);
    void CopyToWindow(HWND window);
    bool ShowDirect(HWND window);
    void EndDirect();
    static void FillDirect(void* self);
    // Waits, before a present, until the display has shown the last one.
    void Pace();

    CD3D* m_d3d;
    UINT m_adapter;
    HWND m_focus;
    DWORD m_behaviour;
    D3DCAPS9 m_caps{};
    D3DPRESENT_PARAMETERS m_params{};
    std::unique_ptr<CSurface> m_backBuffer;
    std::unique_ptr<CSurface> m_autoDepth;
    D3DGAMMARAMP m_gamma{};
    bool m_inScene = false;
    std::unique_ptr<State> m_state;
    Bound<CSurface> m_targets[kTargets];
    Bound<CSurface> m_depth;
    Stream m_streams[kStreams];
    Bound<CIndexBuffer> m_indices;
    Bound<CVertexDecl> m_decl;
    Bound<CVertexShader> m_vs;
    Bound<CPixelShader> m_ps;
    std::array<IDirect3DBaseTexture9*, kSamplers> m_textures{};  // bound through BindRef
    std::vector<Resource> m_resources;
    std::unique_ptr<TilePool, void (*)(TilePool*)> m_tiles;  // drawing threads, or none
    std::unique_ptr<FrameRecorder> m_frames;  // once the device is made
    HWND m_direct = nullptr;       // the window the card shows frames in
    bool m_directFill = false;     // whose pixels are not made yet
    uint32_t m_directDamage = 0;   // its damage count when last shown
    PresentPacer m_pacer;

public:
    // The OpenGL device's renderer in place of the software one; null on
    // the software device. Destroyed before the surfaces it drew into.
    std::shared_ptr<GlRenderer> m_gl;
};

class CD3D : public TCounted<IDirect3D9> {
public:
    CD3D();
    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags,
                                 D3DADAPTER_IDENTIFIER9* identifier) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode,
                             D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT CheckDeviceType(UINT adapter, DWORD type, D3DFORMAT displayFormat,
                            D3DFORMAT backBufferFormat, BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, DWORD type, D3DFORMAT adapterFormat, DWORD usage,
                              DWORD resourceType, D3DFORMAT format) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, DWORD type, D3DFORMAT format, BOOL windowed,
                                       DWORD multiSample, DWORD* qualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, DWORD type, D3DFORMAT adapterFormat,
                                   D3DFORMAT targetFormat, D3DFORMAT depthFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, DWORD type, D3DCAPS9* caps) override;
    HRESULT CreateDevice(UINT adapter, DWORD type, HWND focusWindow, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

    // Without tracing, for the device.
    void Caps(UINT adapter, D3DCAPS9* caps) const;
    const D3dProfile& Profile(UINT adapter) const { return m_adapters[adapter]; }
    bool SupportsTexture(UINT adapter, D3DFORMAT format, DWORD usage) const;

private:
    std::vector<D3dProfile> m_adapters;
};

// The test side's global state (trace.cpp).
std::vector<D3dProfile> CurrentAdapters();
// The program's own adapters (gl.cpp): the OpenGL one first where it can
// start, then the software one; QV_D3D9=soft or =gl forces one.
std::vector<D3dProfile> ProgramAdapters();
bool TraceOn();  // a test reads the trace and the draws

}  // namespace win::d3d
