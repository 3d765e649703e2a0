// The Direct3D 9 back end's shared records and functions (not for the
// graphics core, which sees only dx9.h).
//
// One Dx9Context per device of the core, from command 12 to command 5, in
// the context table by device index. Fields owned by a later part of the
// back end join the record with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gr/grddi.h"
#include "platform/d3d9/d3d9.h"

// Result codes of handlers and of the entry (grddi.h names the ones the core
// reads).
enum : uint32_t {
    DX9_OK = 0,
    DX9_UPDATE_FAILED = 1,
    DX9_DEVICE_LOST = 2,
    DX9_TARGET_FAILED = 3,
    DX9_NO_DEVICE = 4,
    DX9_NO_D3D = 5,
    DX9_NO_MODE = 6,
    DX9_NOT_SUPPORTED = 7,
    DX9_OUT_OF_VIDEO_MEMORY = 8,
    DX9_UNKNOWN = 9,
};

// devCaps bits.
enum : uint32_t {
    DX9_CAPS_CUBE_MIPMAP = 0x1,
    DX9_CAPS_ANISO4 = 0x2,
    DX9_CAPS_ANISO8 = 0x4,
    DX9_CAPS_ANISO16 = 0x8,
    DX9_CAPS_TRILINEAR = 0x10,
    DX9_CAPS_GAMMA = 0x20,
    DX9_CAPS_HAL = 0x40,
    DX9_CAPS_HW_RASTER = 0x80,
    DX9_CAPS_HW_TNL = 0x100,
    DX9_CAPS_AA1 = 0x400,
    DX9_CAPS_AA2 = 0x800,
    DX9_CAPS_AA3 = 0x1000,
    DX9_CAPS_AA4 = 0x2000,
    DX9_CAPS_NONPOW2 = 0x4000,
    DX9_CAPS_PS11 = 0x8000,
    DX9_CAPS_PS14 = 0x10000,
    DX9_CAPS_PS20 = 0x20000,
    DX9_CAPS_STENCIL = 0x200000,
    DX9_CAPS_VS_USABLE = 0x400000,
    DX9_CAPS_VS = 0x800000,
    DX9_CAPS_ALWAYS = 0x2000000,
    DX9_CAPS_UBYTE4 = 0x1000000,
};

// compatFlags bits the adapter code acts on itself (the rest are read where
// they take effect).
enum : uint32_t {
    COMPAT_USER_CLIP_IN_SHADER = 0x1,
    COMPAT_KEEP_SETCURSOR = 0x2,
    COMPAT_NO_ANISOTROPY = 0x10,
    COMPAT_DISABLE_HARDWARE_VERTEX_PROCESSING = 0x40,
    COMPAT_NO_ANTIALIAS = 0x200,
    COMPAT_NO_PIXEL_SHADERS = 0x800,
    COMPAT_NO_HAZE_HEIGHT = 0x8,
    COMPAT_NO_RESET_ON_REQUEST = 0x2000,
    COMPAT_STENCIL_FULLSCREEN_ONLY = 0x4000,
    COMPAT_NO_VERTEX_SHADERS = 0x10000,
    COMPAT_NO_WINDOWED = 0x40000,
    COMPAT_VENDOR_UNUSABLE = 0x400000,
    COMPAT_SOFTWARE_VS11 = 0x4000000,
    COMPAT_VIDMEM_16MB = 0x8000000,
    COMPAT_VIDMEM_64MB = 0x10000000,
};

inline constexpr unsigned DX9_VENDOR_NAME_CHARS = 32;
inline constexpr unsigned DX9_AA_LEVELS = 5;

struct Dx9Adapter {
    uint32_t ordinal;
    uint32_t compatFlags;
    uint32_t devType;
    uint32_t devCaps;
    uint32_t deviceId;
    uint32_t vendorId;
    uint32_t maxClipPlanes;
    uint32_t vsConstCount;
    uint32_t vsConstBase;
    uint32_t msaaNonMaskable;
    uint32_t msaaQualityTable[DX9_AA_LEVELS];
    uint32_t tierA, tierB;
    uint32_t psVersion;
    uint32_t maxStages;
    char16_t vendorName[DX9_VENDOR_NAME_CHARS];
    uint32_t vsVersion;
    uint32_t videoMemory;  // bytes
};

inline constexpr unsigned DX9_LIGHT_SLOTS = 32;

// A light of the core copied into a slot by command 29; the draw code fills
// the light constants from it.
struct Dx9Light {
    uint32_t type;         // GR_LIGHT_*
    uint32_t position[3];  // direction or position, bit for bit
    float diffuseColor[4];  // reversed from the command, fourth 0
    float ambientColor[4];
    float rangeScale;  // 32 / range
    float range;       // at most 1e19
};

struct DdiCmdDraw;
struct DdiCmdBatchMaterial;
struct DdiCmdBatchTextureSet;
struct Dx9FvfCache;
struct DxPerfHud;
struct Dx9ShaderState;
struct DxBufferAlloc;
struct DxBufferAllocator;
class DxTexture;

// A geoset's cached uploads, by geoset id (dx9geo.cpp).
struct Dx9GeosetVb {
    DxBufferAlloc* vertex;
    uint32_t fvf;          // extended code
    uint32_t transformed;  // transformed on the processor
};
struct Dx9GeosetIb {
    DxBufferAlloc* index;
    uint32_t vertexCount;
};

// What the device has bound for drawing, so a draw sets only what changed.
// Dx9DrawResetState puts the defaults back at every creation and reset.
struct Dx9Selected {
    uint32_t fvf;  // extended code, 0: none known
    win::IDirect3DVertexBuffer9* vertexBuffer;
    uint32_t stride;
    win::IDirect3DIndexBuffer9* indexBuffer;
    // The draw batch's part (dx9draw.cpp).
    float cameraPosition[4];
    const DdiCmdBatchTextureSet* material;  // whose textures are bound
    const DdiCmdBatchMaterial* shader;      // whose pass is applied
    const DdiCmdDraw* item;            // the draw being drawn
    uint32_t colorWrite;
    uint32_t textureFactor;
    uint32_t depthBias;  // float bits
    uint32_t depthFunc;
    uint32_t depthWrite;
    uint32_t depthEnable;
    uint32_t frustum;
    float ambient[4];  // the gathered lights' ambient colours summed
    uint32_t dirCount;
    int32_t dirSlots[8];
    uint32_t pointCount;
    int32_t pointSlots[8];
    uint32_t fogFlags;  // the draw flags last used for fog and multisampling
    float projection[16], view[16], viewProj[16];  // row vectors
    uint32_t pass;
    uint32_t samplerCount;
    uint32_t texCoordCount;
    int32_t registers[54];  // register | count << 16 of each built-in constant, -1: unused
};

// The sampler stages a pass may bind (the shader stages' maximum).
inline constexpr uint32_t DX9_SAMPLER_STAGES = 7;

struct Dx9Context {
    uint32_t deviceIndex;
    Dx9Adapter adapter;
    DdiCallbacks callbacks;  // the core's table, copied at command 12
    win::IDirect3DDevice9* device;
    uint32_t devLost;
    uint32_t needReset;
    uint32_t inScene;
    uint32_t hasStencil;
    uint32_t frameCount;
    uint32_t maxBones;
    uint32_t frustumId;
    uint32_t cursorTexture;
    uint32_t devRenderTarget;
    float viewport[4];  // x0, y0, x1, y1 as fractions of the target
    uint32_t devMode;   // GR_MODE_*
    win::D3DDISPLAYMODE desktopMode;
    win::D3DDISPLAYMODE displayMode;  // the device's own, read at each reset
    win::RECT workArea;
    // The window.
    win::HWND devWindow;
    win::HMONITOR monitor;
    win::RECT clientRect;     // screen coordinates
    int32_t frameBorders[4];  // left, top, right, bottom
    win::STICKYKEYS savedStickyKeys;
    uint32_t pendingUpdate;
    // The Direct3D device's settings, found at each creation and reset.
    uint32_t vidMemAtReset;
    uint32_t frameResourceBytes;
    uint32_t msaaType;
    uint32_t msaaQuality;
    win::D3DFORMAT depthFormat;
    uint32_t softwareVertexProcessing;
    uint32_t shaderQuality;
    uint32_t trilinear;
    DxPerfHud* perfHud;  // the performance display, from the first command 14 that shows it
    // Surfaces fetched at most once a frame, released at present.
    win::IDirect3DSurface9* backBuffer;
    win::D3DSURFACE_DESC backBufferDesc;
    win::IDirect3DSurface9* depthSurface;
    win::IDirect3DSurface9* readbackSurface;
    win::IDirect3DSurface9* targetDepthSurface;
    // The frame cap.
    uint64_t lastPresentTime;  // system time, 100-ns units
    uint32_t minFrameMs;
    // Haze.
    float hazeColorVec[4];
    uint32_t hazeColor;
    uint32_t hazeEnabled;
    float hazeHeightParams[4];
    uint32_t hazeHeightEnabled;
    float hazeParams[4];
    Dx9Light lights[DX9_LIGHT_SLOTS];
    Dx9FvfCache* fvfCache;  // vertex declarations by extended code
    Dx9ShaderState* shaderState;  // state shadows, shader objects, shader cache (dx9shader.h)
    // The hardware cursor built from cursorTexture.
    win::HCURSOR hwCursor;
    uint32_t cursorHotX, cursorHotY;
    // Render targets, viewport and clip planes (dx9target.cpp).
    uint32_t depthDisabled;
    uint32_t rtDepthWidth, rtDepthHeight;  // of targetDepthSurface
    uint32_t readbackWidth, readbackHeight, readbackFormat;
    std::vector<float> clipPlaneArray;  // four floats a plane
    uint32_t clipPlanes;                // planes in force
    // Vertex and index buffers and the geoset caches (dx9buffer.cpp,
    // dx9geo.cpp).
    DxBufferAllocator* bufferAllocator;
    std::vector<Dx9GeosetVb> geosetVb;
    std::vector<Dx9GeosetIb> geosetIb;
    Dx9Selected selected;
    uint32_t drawInBatch;
    uint32_t lastAmbient;  // the last D3DRS_AMBIENT sent
    // Textures by id, least recently used first in the list (dx9tex.cpp),
    // the budget and the sampler stages (dx9texbudget.cpp).
    std::vector<DxTexture*> texArray;
    DxTexture* texLruFirst;
    DxTexture* texLruLast;
    uint32_t texSupportedFormats;
    uint32_t texSupportedRenderTargets;
    uint32_t texQualitySkip;
    uint32_t texReducedCount;
    uint32_t texLastReductionFrame;
    uint32_t texBoundCount;
    uint32_t texBound[DX9_SAMPLER_STAGES];
};

// --- entry (dx9ddi.cpp) ---
// The context of a device index, or null.
Dx9Context* Dx9ContextGet(uint32_t deviceIndex);
void Dx9ContextInit(Dx9Context* context);
// Forgets every context and the thread binding; for tests (no window may
// remain).
void Dx9TestReset();
// The thread bound to the back end (0: none) and the context table's length.
uint32_t Dx9TestThreadId();
size_t Dx9TestContextSlots();

// What the other parts read of a context.
inline win::D3DFORMAT Dx9DeviceGetFormat(const Dx9Context* context) {
    return context->displayMode.Format;
}
inline uint32_t IDxDeviceGetRenderTarget(const Dx9Context* context) {
    return context->devRenderTarget;  // DDI_INVALID_ID: the back buffer
}
inline uint32_t Dx9GetFrustumId(const Dx9Context* context) {
    return context->frustumId;
}

// --- binding (dx9bind.cpp) ---
bool Dx9Bind();
bool Dx9BindAddRef();
void Dx9Unbind();
win::IDirect3D9* Dx9GetDirect3D();
unsigned Dx9BindGetRefCount();
// Drops the binding whatever its count; for tests.
void Dx9TestUnbindAll();
[[noreturn]] void Dx9CheckResult(win::HRESULT result, const char* file, int line);
#define DX9_CHECK(expr)                                      \
    do {                                                     \
        win::HRESULT result_ = (expr);                       \
        if (result_ < 0)                                     \
            Dx9CheckResult(result_, __FILE__, __LINE__);     \
    } while (0)

// --- adapters (dx9enum.cpp, dx9compat.cpp) ---
void Dx9EnumAdapters(win::IDirect3D9* d3d);
void Dx9EnumAdapter(win::IDirect3D9* d3d, uint32_t ordinal, uint32_t devType);
void Dx9CompatLookup(win::IDirect3D9* d3d, Dx9Adapter* adapter);
uint32_t Dx9GetVideoMemory();
bool Dx9AdapterGet(uint32_t index, Dx9Adapter* dest);
uint32_t Dx9AdapterCount();
void Dx9EnumFree();
// Forgets the per-process video-memory figure; for tests.
void Dx9TestForgetVideoMemory();
uint32_t Dx9AdapterProbe(const DdiCmdEnumAdapter* cmd);
uint32_t Dx9AdapterEnumMode(const DdiCmdEnumMode* cmd);
uint32_t Dx9AdapterGetVendor(Dx9Context* context, const DdiCmdGetVendor* cmd);
uint32_t Dx9DeviceDisableCaps(Dx9Context* context, const DdiCmdDisableCaps* cmd);

// The compatibility tables as views, so tests can count and search them.
struct Dx9CompatVendor {
    uint16_t vendorId;
    uint8_t code;
    const char16_t* name;
};
struct Dx9CompatOs {
    uint16_t version;  // major in the low byte, minor in the high byte
    uint8_t code;
};
struct Dx9CompatChip {
    uint16_t vendorId;
    uint16_t first;
    uint16_t last;
    uint8_t vendorCode;
    uint8_t chipClass;
};
struct Dx9CompatTier {
    uint8_t firstClass, lastClass;
    uint8_t tierA, tierB;
};
struct Dx9CompatRule {
    uint8_t vendorCode;  // 0: any
    uint8_t chipClass;   // 0: any
    uint8_t osCode;      // 0: any
    uint64_t driverFrom;
    uint64_t driverBelow;
    uint32_t flags;
};
template <class T>
struct Dx9Table {
    const T* rows;
    unsigned count;
};
Dx9Table<Dx9CompatVendor> Dx9CompatVendors();
Dx9Table<Dx9CompatOs> Dx9CompatOsCodes();
Dx9Table<Dx9CompatChip> Dx9CompatChips();
Dx9Table<Dx9CompatTier> Dx9CompatTiers();
Dx9Table<Dx9CompatRule> Dx9CompatRules();
// The table searches on their own: chip class (0 when none) and vendor code
// of a PCI id pair; the OS code of a version word; the combined flags of the
// rules that apply.
void Dx9CompatFindChip(uint32_t vendorId, uint32_t deviceId, uint32_t* vendorCode,
                       uint32_t* chipClass);
uint32_t Dx9CompatOsCode(uint32_t version);
uint32_t Dx9CompatRuleFlags(uint32_t vendorCode, uint32_t chipClass, uint32_t osCode,
                            uint64_t driverVersion);

// --- device (dx9dev.cpp) ---
uint32_t Dx9DeviceCreate(Dx9Context* context, const DdiCmdCreateDevice* cmd);
uint32_t Dx9DeviceDestroy(Dx9Context* context);
bool Dx9WindowCreate(Dx9Context* context);
uint32_t Dx9WindowDestroy(Dx9Context* context);
uint32_t Dx9WindowGet(Dx9Context* context, const DdiCmdGetWindow* cmd);
uint32_t Dx9ImeCommand(Dx9Context* context, const DdiCmdWindow* cmd);
void Dx9WindowPlace(Dx9Context* context, uint32_t updateFlags);
void Dx9WindowMove(Dx9Context* context);
void Dx9WindowApplyStyle(Dx9Context* context);
void Dx9DeviceReadDesktopMode(Dx9Context* context);
win::LRESULT Dx9WindowProc(win::HWND window, uint32_t message, win::WPARAM wParam,
                           win::LPARAM lParam);
// Settings update, for the window procedure; answers whether it was applied.
// Until the device-life part lands it only places and moves the window.
bool Dx9DeviceUpdate(Dx9Context* context, uint32_t flags);
unsigned Dx9VisibleWindowCount();

// --- the Direct3D device's life (dx9life.cpp) ---
bool Dx9DeviceReset(Dx9Context* context);
win::HRESULT Dx9DeviceCreateD3D(Dx9Context* context, win::DWORD behaviour,
                                win::D3DPRESENT_PARAMETERS* pp);
// What the other parts keep on the device, set again after every reset.
void Dx9DeviceRestoreState(Dx9Context* context);
void Dx9DeviceReleaseResources(Dx9Context* context, bool full);
void Dx9DeviceReleaseSurfaces(Dx9Context* context, bool full);
// The back buffer, fetched once a frame (null without a device).
win::IDirect3DSurface9* Dx9DeviceGetBackBuffer(Dx9Context* context);
uint32_t Dx9BeginScene(Dx9Context* context);
void Dx9EndScene(Dx9Context* context);
void Dx9DeviceRequestReset(Dx9Context* context);
// The performance display over the finished frame, when it is on.
void Dx9PerfHudDrawOver(Dx9Context* context);
uint32_t Dx9DeviceValidate(Dx9Context* context, const DdiCmdSettings* cmd);
uint32_t Dx9DeviceEndSceneReset(Dx9Context* context);
uint32_t Dx9DevicePresent(Dx9Context* context, const DdiCmdPresent* cmd);
uint32_t Dx9PerfHudSwitch(Dx9Context* context, const DdiCmdDebugMode* cmd);
// The frame cap's clock: system time in 100-ns units and the sleep; tests
// replace them (null: the system's).
using Dx9NowProc = uint64_t (*)();
using Dx9SleepProc = void (*)(uint32_t ms);
void Dx9TestSetClock(Dx9NowProc now, Dx9SleepProc sleep);
void Dx9TestResetLife();

// --- the hardware cursor (dx9cursor.cpp) ---
uint32_t Dx9CursorSet(Dx9Context* context, const DdiCmdCursor* cmd);
void Dx9CursorBuild(Dx9Context* context);
void Dx9CursorDestroy(Dx9Context* context);

// --- gamma and haze (dx9gamma.cpp) ---
void Dx9GammaApply(Dx9Context* context);
// The ramp of a gamma metric (16.16, 0: 1.0), before it meets the one in force.
void Dx9GammaBuild(uint32_t metric, win::D3DGAMMARAMP* ramp);
uint32_t Dx9HazeSet(Dx9Context* context, const DdiCmdHaze* cmd);
uint32_t Dx9HazeHeightSet(Dx9Context* context, const DdiCmdHazeHeight* cmd);

// --- vertex formats (dx9fvf.cpp) ---
// The back end's own bits of the extended code, beside Direct3D's.
inline constexpr uint32_t D3DFVF_TANGENT = 0x10000;
inline constexpr uint32_t D3DFVF_BITANGENT = 0x20000;
inline constexpr uint32_t D3DFVF_TANGENT_FRAME = 0x40000;
uint32_t Dx9FvfTranslate(uint32_t grfvf);
// Bytes of a vertex of a GR_FVF word.
uint32_t Dx9FvfVertexSize(uint32_t grfvf);
void Dx9FvfSet(Dx9Context* context, uint32_t fvf);
win::IDirect3DVertexDeclaration9* Dx9FvfCreateDeclaration(Dx9Context* context, uint32_t fvf);
void Dx9FvfDestroyDeclarations(Dx9Context* context);
unsigned Dx9FvfCachedCount(const Dx9Context* context);

// --- light slots (dx9light.cpp) ---
uint32_t Dx9LightSet(Dx9Context* context, const DdiCmdLight* cmd);
// Tests replace the settings update to script its outcome (null: the
// back end's own); and reset the window statics.
using Dx9UpdateHook = bool (*)(Dx9Context* context, uint32_t flags);
void Dx9TestSetUpdateHook(Dx9UpdateHook hook);
void Dx9TestResetWindows();

// --- render targets, viewport, clip planes, read-back (dx9target.cpp) ---
// The image-library format of a read-back in a display format.
uint32_t Dx9ReadbackFormat(win::D3DFORMAT format);
uint32_t Dx9DeviceClear(Dx9Context* context, const DdiCmdClear* cmd);
uint32_t Dx9ClipPlanesSet(Dx9Context* context, const DdiCmdClipPlanes* cmd);
uint32_t Dx9ClipPlanesApply(Dx9Context* context, const float* matrix);
void Dx9ClipSetFrustum(Dx9Context* context, const float* matrix, uint32_t frustumId);
uint32_t Dx9BackBufferCopy(Dx9Context* context, const DdiCmdCopyToTexture* cmd);
uint32_t Dx9FrameRead(Dx9Context* context, const DdiCmdReadFrame* cmd);
uint32_t Dx9RenderTargetSet(Dx9Context* context, const DdiCmdRenderTarget* cmd);
uint32_t Dx9ViewportSet(Dx9Context* context, const DdiCmdViewport* cmd);
uint32_t Dx9ViewportApply(Dx9Context* context);

// --- textures (dx9tex.cpp; the record in dx9tex.h) ---
uint32_t Dx9TexturePreload(Dx9Context* context, const DdiCmdWantedTextures* cmd);
uint32_t Dx9TextureUpdateCmd(Dx9Context* context, const DdiCmdTextureChanged* cmd);
void Dx9TextureRelease(Dx9Context* context, uint32_t textureId);
void Dx9TextureReleaseAll(Dx9Context* context, bool full);
void Dx9TextureRestore(Dx9Context* context);
int Dx9TextureGetSize(Dx9Context* context, uint32_t textureId, uint32_t* width,
                      uint32_t* height);
// The level-0 surface of a texture for the target code (the caller
// releases it), its format and size; answers a result code.
uint32_t Dx9TextureGetRenderSurface(Dx9Context* context, uint32_t textureId, int readBack,
                                    int renderTargetOnly, uint32_t* format, uint32_t* width,
                                    uint32_t* height, win::IDirect3DSurface9** surface);

// --- vertex and index buffers (dx9buffer.cpp) and geometry (dx9geo.cpp) ---
void Dx9BufferUpkeep(Dx9Context* context);
void Dx9BufferShutdown(Dx9Context* context);
void Dx9BufferReleaseGeosetIndices(Dx9Context* context, uint32_t geosetId);
void Dx9BufferReleaseGeosetVertices(Dx9Context* context, uint32_t geosetId);

// --- draw batches, draw constants and transforms (dx9draw.cpp) ---
uint32_t Dx9DrawBatch(Dx9Context* context, const DdiCmdDrawBatch* batch);
void Dx9DrawResetState(Dx9Context* context);
void Dx9DrawForgetVertexFormat(Dx9Context* context);
// The shadowed constant setters: word is register | count << 16.
void Dx9SetVertexConstant(Dx9Context* context, int32_t word, const float* value);
void Dx9SetVertexConstants(Dx9Context* context, int32_t word, const float* values,
                           uint32_t available);
void Dx9SetPixelConstant(Dx9Context* context, uint32_t reg, const float* value);
// 4 x 4 matrices, row-major, for row vectors. Multiply: out = a x b (out
// apart from a and b). Inverse in place; a singular matrix becomes zeros.
void Dx9MatrixMultiply(float* out, const float* a, const float* b);
void Dx9MatrixInverse(float* m);
void Dx9MatrixTranspose(float* m);
void Dx9Vec4Scale(float* out, const float* v, float s);
// The projection with the clip plane (a, b, c, d) of world space folded in
// as its near plane: clip-space z of a point is the plane's value there.
void Dx9DrawFoldClipPlane(float* projection, const float* view, const float* plane);
// The file time grTime reads (100-ns units); tests replace it (null: the
// system's).
using Dx9FileTimeProc = uint64_t (*)();
void Dx9TestSetFileTime(Dx9FileTimeProc proc);
// The core's group matrices of a submodel (the direct service); tests
// replace it (null: the core's).
using Dx9GroupMatricesProc = void (*)(uint32_t modelId, uint32_t submodel, uint32_t* count,
                                      const float** matrices);
void Dx9TestSetGroupMatrices(Dx9GroupMatricesProc proc);

// The back end's process-wide values (dx9bind.cpp, dx9ddi.cpp, dx9dev.cpp,
// dx9draw.cpp, dx9enum.cpp, dx9life.cpp), shared with its test support
// (dx9_testsupport.cpp), which resets and replaces them.
namespace dx9 {

extern unsigned s_refCount;  // devices that hold the binding
extern std::vector<Dx9Context*> s_contexts;  // by device index; null where no device is
extern win::DWORD s_threadId;  // the thread bound to the back end, 0 when none
extern bool s_updating;        // a settings update is running
extern unsigned s_visibleWindowCount;  // device windows not in the hidden mode
extern Dx9UpdateHook s_updateHook;
extern Dx9FileTimeProc s_fileTime;
extern Dx9GroupMatricesProc s_groupMatrices;
extern bool s_videoMemoryKnown;
extern uint32_t s_videoMemory;
extern bool s_infoSectionAdded;  // "DirectX Device Info", once a process
extern Dx9NowProc s_nowProc;
extern Dx9SleepProc s_sleepProc;

}  // namespace dx9
