// The driver interface: the one place where the graphics core and its back
// ends meet. Nothing else of the core is visible to a back end, and the
// core never calls one except through the entry below.
//
// Ids. The two sides exchange no pointers to objects. Every object a back
// end may mirror carries a DDI id, a small number unique among the live
// objects of its kind (DDI_*); the back end keeps its mirrors in arrays
// indexed by id and reads an object's data through the callbacks, which
// turn the id back into the object. DDI_INVALID_ID stands for none.
//
// Commands. Each device collects what it is asked to do as commands in
// three byte queues (releases, texture work, everything else), sent in that
// order at a flush, one buffer per queue, through the entry of the device's
// interface. A buffer is commands packed back to back, no padding: each
// starts with its byte size (header included) and its type, and the next
// one starts where the size says, except after a draw batch, which says
// its byte count in its own field. The layouts are the packed structs below;
// fields are little-endian 32-bit words, floats are IEEE singles, and an
// address is pointer-sized and valid only while the buffer executes.
// applyNow is 1 for a command written inside a frame; a 0 asks the back
// end to apply the value with the next settings command (17).
//
// Entry. The entry of an interface takes (device index, byte count, bytes)
// and answers the last command's answer: 0 success, 2 and 3 (device lost)
// count as 0 and are never answered, 4 no back-end device, 5 no back end,
// 6 no such mode, 7 not supported, 9 unknown command. It runs every command
// even after one failed. Entries sit in a table by interface id: 1 the
// Direct3D 9 back end, which registers itself at start-up (until it does,
// interface 1 answers 5 to everything), 2 the stub, which answers 7.
// Adapter and mode enumeration and reset go to the entry directly, outside
// the queues; with no device yet the device index is 0.
//
// Callbacks. The core hands the address of its 44-entry callback table to
// the back end in every device-creation command. Callbacks run on the
// flushing thread, inside the entry; a command they append goes to the
// queue after the one being sent.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- ids

inline constexpr uint32_t DDI_IDS = 11;
enum : uint32_t {
    DDI_TEXTURE_SET = 0,
    DDI_DEVICE = 1,
    DDI_GEOMETRY = 2,
    DDI_FRUSTUM = 3,
    DDI_GEOSET = 4,
    DDI_MODEL = 5,
    DDI_PERF_GRAPH = 6,
    DDI_MATERIAL_DATA = 7,
    DDI_PIXEL_PROGRAM = 8,
    DDI_VERTEX_PROGRAM = 9,
    DDI_TEXTURE = 10,
};
inline constexpr uint32_t DDI_INVALID_ID = 0xFFFFFFFF;

// A vertex layout (GR_FVF word): the fields present, held in this order:
// position, group index, normal, diffuse colour, tangent, bitangent, packed
// tangent frame (never with normal, tangent or bitangent), then n texture
// sets of two floats, n being the consecutive bits from bit 8.
enum : uint32_t {
    GR_FVF_POSITION = 0x1,
    GR_FVF_GROUP = 0x2,
    GR_FVF_NORMAL = 0x4,
    GR_FVF_DIFFUSE = 0x8,
    GR_FVF_TANGENT = 0x10,
    GR_FVF_BITANGENT = 0x20,
    GR_FVF_TANGENT_FRAME = 0x40,
    GR_FVF_TEXCOORD0 = 0x100,  // set n is 0x100 << n
    GR_FVF_TEXCOORD_MASK = 0xFF00,
};
inline constexpr unsigned GR_FVF_TEXCOORD_SETS = 8;
inline constexpr uint32_t GR_FVF_TEXCOORDS(uint32_t n) {
    return ((1u << n) - 1) << 8;
}
inline constexpr uint32_t GR_FVF_TEXCOORD_COUNT(uint32_t grfvf) {
    uint32_t bits = grfvf & GR_FVF_TEXCOORD_MASK;
    return bits ? 32 - uint32_t(__builtin_clz(bits)) - 8 : 0;
}

// Light types of command 29.
enum : uint32_t {
    GR_LIGHT_DIRECTIONAL = 0,
    GR_LIGHT_OMNI = 1,
};

// Texture types (callback 36) and the texture flags only the back end acts
// on (callback 34; the other bits are the core's GR_TEXTURE_*).
enum : uint32_t {
    DDI_TEXTURE_2D = 0,
    DDI_TEXTURE_CUBE = 2,
};
inline constexpr uint32_t DDI_TEXTURE_RENDER_TARGET = 0x10000;  // never has bits
// The core drops its copy once the device has it.
inline constexpr uint32_t DDI_TEXTURE_TRANSFER_DEVICE = 0x20000;

// ---------------------------------------------------------------- modes, metrics, settings

// Display modes; a device starts with none selected (GR_MODE_NONE).
inline constexpr uint32_t GR_MODES = 3;
inline constexpr uint32_t GR_MODE_NONE = 3;  // a new device has no mode selected
enum : uint32_t {
    GR_MODE_FULLSCREEN = 0,
    GR_MODE_HIDDEN = 1,
    GR_MODE_WINDOWED = 2,
};

inline constexpr uint32_t GR_METRICS = 26;
enum : uint32_t {
    GR_METRIC_COLOR_BITS = 0,
    GR_METRIC_RESERVED1 = 1,
    GR_METRIC_DIALOG_MODE = 2,
    GR_METRIC_FRAME_RATE_MAX = 3,
    GR_METRIC_GAMMA = 4,
    GR_METRIC_MULTISAMPLE = 5,
    GR_METRIC_WINDOW_X = 6,
    GR_METRIC_WINDOW_Y = 7,
    GR_METRIC_REFRESH_RATE = 8,
    GR_METRIC_SHADER_QUALITY = 9,
    GR_METRIC_WIDTH = 10,
    GR_METRIC_HEIGHT = 11,
    GR_METRIC_TEXTURE_FILTER = 12,
    GR_METRIC_TEXTURE_LOD = 13,
    GR_METRIC_SHADER_OPTION = 14,
    GR_METRIC_VSYNC = 15,
    GR_METRIC_BORDERLESS = 16,
    GR_METRIC_DEVICE_ID = 17,
    GR_METRIC_VENDOR_ID = 18,
    GR_METRIC_CAPS = 19,
    GR_METRIC_GPU_CLASS_A = 20,
    GR_METRIC_GPU_CLASS_B = 21,
    GR_METRIC_DESKTOP_REFRESH = 22,
    GR_METRIC_TEXTURE_MAX_CX = 23,
    GR_METRIC_TEXTURE_MAX_CY = 24,
    GR_METRIC_VIDEO_MEMORY = 25,
};

// The dirty mask of command 17: the settings changed since the last one.
// Each metric of the current mode sets its bits when it changes; a mode
// change sets every bit but DDI_DIRTY_BORDERLESS, which only metric 16
// sets (with the window position and size bits).
enum : uint32_t {
    DDI_DIRTY_COLOR_BITS = 0x1,
    DDI_DIRTY_CLIP_PLANES = 0x2,  // set outside a frame
    DDI_DIRTY_RESERVED1 = 0x4,
    DDI_DIRTY_DIALOG_MODE = 0x8,
    DDI_DIRTY_FRAME_RATE_MAX = 0x10,
    DDI_DIRTY_GAMMA = 0x20,
    DDI_DIRTY_HAZE = 0x40,  // set outside a frame
    DDI_DIRTY_MULTISAMPLE = 0x100,
    DDI_DIRTY_WINDOW_POSITION = 0x400,
    DDI_DIRTY_REFRESH = 0x800,  // refresh rate and vertical sync
    DDI_DIRTY_SHADER_QUALITY = 0x1000,
    DDI_DIRTY_SIZE = 0x2000,
    DDI_DIRTY_TEXTURE_FILTER = 0x4000,
    DDI_DIRTY_TEXTURE_LOD = 0x8000,
    DDI_DIRTY_TITLE = 0x10000,
    DDI_DIRTY_SHADER_OPTION = 0x20000,
    DDI_DIRTY_VIEWPORT = 0x40000,  // set outside a frame
    DDI_DIRTY_BORDERLESS = 0x80000,
    DDI_DIRTY_ALL = 0xFFF7FFFF,  // a mode change
};

// ---------------------------------------------------------------- interfaces and answers

enum : uint32_t {
    GR_INTERFACE_DX9 = 1,
    GR_INTERFACE_STUB = 2,
    GR_INTERFACES = 3,  // ids below this have an entry
};

enum : uint32_t {
    DDI_OK = 0,
    DDI_DEVICE_LOST = 2,
    DDI_DEVICE_NOT_RESET = 3,
    DDI_NO_DEVICE = 4,
    DDI_NO_BACK_END = 5,
    DDI_NO_MODE = 6,
    DDI_NOT_SUPPORTED = 7,
    DDI_UNKNOWN_COMMAND = 9,
};

// Adapter flags (command 26): the adapter is a reference rasteriser, which
// the interface choice passes over; the adapter has a hardware cursor.
enum : uint32_t {
    DDI_ADAPTER_HW_CURSOR = 0x40,
    DDI_ADAPTER_REFERENCE = 0x40000,
};

// ---------------------------------------------------------------- performance counters

// Running totals over the whole program (wrapping at 2^32). A back end adds
// to the ones marked "back end" through callback slot 20.
inline constexpr uint32_t GR_COUNTERS = 18;
enum : uint32_t {
    GR_COUNTER_DRAW_MODEL_CALLS = 0,
    GR_COUNTER_TRANSFORMS = 1,
    GR_COUNTER_DRAW_CALLS = 2,  // back end
    GR_COUNTER_FONT_PAGES = 3,
    GR_COUNTER_FRAMES = 4,
    GR_COUNTER_LIGHTS = 5,
    GR_COUNTER_MATERIALS = 6,         // back end
    GR_COUNTER_MATERIAL_PASSES = 7,   // back end
    GR_COUNTER_MODELS = 8,
    GR_COUNTER_CLOUD_PARTICLES = 9,
    GR_COUNTER_SUBMODELS = 10,
    GR_COUNTER_SUBMODELS_QUEUED = 11,
    GR_COUNTER_TRIANGLES = 12,
    GR_COUNTER_VERTICES = 13,
    GR_COUNTER_VERTICES_HARDWARE_TRANSFORM = 14,  // back end
    GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM = 15,  // back end
    GR_COUNTER_VIDMEM_RESOURCES = 16,             // back end, at each present
    GR_COUNTER_VIDMEM_TOTAL = 17,                 // back end, at each present
};

// ---------------------------------------------------------------- commands

enum : uint32_t {
    DDI_CMD_CLEAR = 0,
    DDI_CMD_CLIP_PLANES = 1,
    DDI_CMD_DESTROY_WINDOW = 2,
    DDI_CMD_COPY_TO_TEXTURE = 3,
    DDI_CMD_CURSOR = 4,
    DDI_CMD_DESTROY_DEVICE = 5,
    DDI_CMD_DISABLE_CAPS = 6,
    DDI_CMD_GET_VENDOR = 7,
    DDI_CMD_GET_WINDOW = 8,
    DDI_CMD_HAZE = 9,
    DDI_CMD_HAZE_HEIGHT = 10,
    DDI_CMD_WINDOW = 11,
    DDI_CMD_CREATE_DEVICE = 12,
    DDI_CMD_RESET = 13,
    DDI_CMD_DEBUG_MODE = 14,
    DDI_CMD_PRESENT = 15,
    DDI_CMD_READ_FRAME = 16,
    DDI_CMD_SETTINGS = 17,
    DDI_CMD_RENDER_TARGET = 18,
    DDI_CMD_VIEWPORT = 20,
    DDI_CMD_DRAW_BATCH = 21,
    DDI_CMD_BATCH_TEXTURE_SET = 22,  // inside a batch
    DDI_CMD_DRAW_GEOMETRY = 23,      // inside a batch: dynamic geometry
    DDI_CMD_DRAW_GEOSET = 24,        // inside a batch
    DDI_CMD_BATCH_MATERIAL = 25,     // inside a batch
    DDI_CMD_ENUM_ADAPTER = 26,
    DDI_CMD_ENUM_MODE = 27,
    DDI_CMD_RELEASE_ID = 28,
    DDI_CMD_LIGHT = 29,
    DDI_CMD_PERF_GRAPH = 30,
    DDI_CMD_VALIDATE_MATERIAL = 32,
    DDI_CMD_WANTED_TEXTURES = 33,
    DDI_CMD_TEXTURE_CHANGED = 34,
    DDI_CMD_TYPES = 35,
};

// Clear flags (command 0).
enum : uint32_t {
    GR_CLEAR_COLOR = 0x1,
    GR_CLEAR_DEPTH = 0x2,
    GR_CLEAR_STENCIL = 0x4,
};

// Input-method operations on the device window (command 11): 0 switch the
// input method off, 1 on, 2 close candidate list value1, 3 select candidate
// value2 of list value1, 4 select it and make it the page start, 5 cancel
// the composition, 6 complete it.
inline constexpr uint32_t DDI_WINDOW_OPS = 7;

// Converts a frame read back (command 16) into the caller's bits: zero-fills
// width x height pixels when there are no source bits, else converts the
// overlap of the two sizes.
using DdiReadFrameConvertProc = void (*)(void* bits, uint32_t format, uint32_t width,
                                         uint32_t height, const void* sourceBits,
                                         uint32_t sourceFormat, uint32_t sourceWidth,
                                         uint32_t sourceHeight, uint32_t sourcePitch);

struct DdiCallbacks;

#pragma pack(push, 1)
struct DdiCmdHdr {
    uint32_t size;  // the whole command, header included
    uint32_t type;
};
struct DdiCmdClear : DdiCmdHdr {
    uint32_t flags;  // GR_CLEAR_*
    uint32_t color;  // ARGB
};
struct DdiCmdClipPlanes : DdiCmdHdr {
    uint32_t applyNow;
    uint32_t count;
    // followed by count planes of four floats (a, b, c, d)
};
struct DdiCmdCopyToTexture : DdiCmdHdr {
    uint32_t textureId;
};
struct DdiCmdCursor : DdiCmdHdr {
    uint32_t textureId;  // DDI_INVALID_ID: no cursor texture
    uint32_t hotX;
    uint32_t hotY;
};
struct DdiCmdDisableCaps : DdiCmdHdr {
    uint32_t mask;  // capability bits (metric 19) to clear; the back end's meaning
};
struct DdiCmdGetVendor : DdiCmdHdr {
    uint32_t* usable;      // receives 1 unless the chip's driver is known to misreport
    uint32_t nameChars;    // room at name, terminator included
    char16_t* name;        // receives the vendor's short name ("nvidia" ...), or ""
};
struct DdiCmdGetWindow : DdiCmdHdr {
    void** window;  // receives the back end's window handle
};
struct DdiCmdHaze : DdiCmdHdr {
    uint32_t color;
    float nearDistance;
    float farDistance;
    uint32_t applyNow;
};
struct DdiCmdHazeHeight : DdiCmdHdr {
    float lower;
    float upper;
    uint32_t applyNow;
};
struct DdiCmdWindow : DdiCmdHdr {
    uint32_t operation;  // < DDI_WINDOW_OPS
    uint32_t value1;
    uint32_t value2;
};
struct DdiCmdCreateDevice : DdiCmdHdr {
    uint32_t adapter;
    const DdiCallbacks* callbacks;
};
struct DdiCmdDebugMode : DdiCmdHdr {
    uint32_t on;  // 1: show the performance overlay (debug mode 1)
};
struct DdiCmdPresent : DdiCmdHdr {
    uint32_t skip;  // 1: the back end rebuilt its device during the frame
};
struct DdiCmdReadFrame : DdiCmdHdr {
    DdiReadFrameConvertProc convert;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    void* bits;
};
struct DdiCmdSettings : DdiCmdHdr {
    uint32_t dirty;  // the device's dirty mask
};
struct DdiCmdRenderTarget : DdiCmdHdr {
    uint32_t textureId;  // DDI_INVALID_ID: the device's own back buffer
    uint32_t useDepthBuffer;
};
struct DdiCmdViewport : DdiCmdHdr {
    float x0, y0, x1, y1;
    uint32_t applyNow;
};
struct DdiCmdDrawBatch : DdiCmdHdr {
    uint32_t ambient;    // always 0 from the core
    uint32_t byteCount;  // the whole batch, header included
};
// A batch's sub-commands. The latest material and texture set apply to
// each draw; draws of one sequence number may be reordered among
// themselves, never across numbers.
struct DdiCmdBatchMaterial : DdiCmdHdr {
    uint32_t materialDataId;
    uint32_t dataFlags;
};
struct DdiCmdBatchTextureSet : DdiCmdHdr {
    uint32_t textureSetId;
    float depth;  // the set's nearest depth in this call
};
struct DdiCmdDraw : DdiCmdHdr {
    uint32_t modelId;
    uint32_t submodel;
    uint32_t geometryId;  // dynamic geometry (23) or geoset (24)
    uint32_t frustumId;
    uint32_t materialFlags;
    uint32_t color;  // ARGB
    uint32_t sequence;
    uint32_t lightMask;  // back-end light slots
    const void* constants;  // {constant id, four floats} entries, valid until the flush
    uint32_t constantCount;
};
struct DdiCmdEnumAdapter : DdiCmdHdr {
    uint32_t adapter;
    uint32_t descriptionChars;
    char16_t* description;  // or null
    uint32_t* flags;        // DDI_ADAPTER_*, or null
    uint32_t* videoMemory;  // bytes, or null
};
struct DdiCmdEnumMode : DdiCmdHdr {
    uint32_t adapter;
    uint32_t mode;
    uint32_t* width;
    uint32_t* height;
    uint32_t* colorBits;
    uint32_t* refreshRate;
};
struct DdiCmdReleaseId : DdiCmdHdr {
    uint32_t kind;
    uint32_t id;
};
struct DdiCmdLight : DdiCmdHdr {
    uint32_t slot;  // 0 to 31
    uint32_t lightType;
    float color[3];
    float color2[3];
    float position[3];  // or direction
    float nearDistance;
    float farDistance;
};
struct DdiCmdPerfGraph : DdiCmdHdr {
    uint32_t graphId;
    const uint32_t* values;
};
struct DdiCmdValidateMaterial : DdiCmdHdr {
    uint32_t materialDataId;
};
struct DdiCmdWantedTextures : DdiCmdHdr {
    uint32_t count;
    // followed by count words: bit i of word w wants texture id 32 w + i
};
struct DdiCmdTextureChanged : DdiCmdHdr {
    uint32_t textureId;
    uint32_t rect[4];  // x0, y0, x1, y1
};
#pragma pack(pop)

static_assert(sizeof(DdiCmdClear) == 16 && sizeof(DdiCmdClipPlanes) == 16 &&
              sizeof(DdiCmdCopyToTexture) == 12 && sizeof(DdiCmdCursor) == 20 &&
              sizeof(DdiCmdDisableCaps) == 12 && sizeof(DdiCmdGetVendor) == 28 &&
              sizeof(DdiCmdGetWindow) == 16 &&
              sizeof(DdiCmdHaze) == 24 && sizeof(DdiCmdHazeHeight) == 20 &&
              sizeof(DdiCmdWindow) == 20 && sizeof(DdiCmdCreateDevice) == 20 &&
              sizeof(DdiCmdDebugMode) == 12 && sizeof(DdiCmdPresent) == 12 &&
              sizeof(DdiCmdReadFrame) == 36 && sizeof(DdiCmdSettings) == 12 &&
              sizeof(DdiCmdRenderTarget) == 16 && sizeof(DdiCmdViewport) == 28 &&
              sizeof(DdiCmdDrawBatch) == 16 && sizeof(DdiCmdDraw) == 52 &&
              sizeof(DdiCmdBatchMaterial) == 16 && sizeof(DdiCmdBatchTextureSet) == 16 && sizeof(DdiCmdEnumAdapter) == 40 &&
              sizeof(DdiCmdEnumMode) == 48 && sizeof(DdiCmdReleaseId) == 16 &&
              sizeof(DdiCmdLight) == 60 && sizeof(DdiCmdPerfGraph) == 20 &&
              sizeof(DdiCmdValidateMaterial) == 12 && sizeof(DdiCmdWantedTextures) == 12 &&
              sizeof(DdiCmdTextureChanged) == 28,
              "command layouts are packed");

// ---------------------------------------------------------------- callbacks

struct DdiConstant {
    uint32_t words[4];
};

// A stage definition of a material pass (callback 23), nine words; the last
// definition of a pass is its output stage, whose colorOp is the frame
// blend mode.
struct DdiStageDef {
    uint32_t argFlags;
    uint32_t colorOp;
    uint32_t alphaOp;
    uint32_t texFlags;
    int32_t texture;       // -1: none
    int32_t texArray;      // a coordinate set, or -1, -2, -3 for generated ones
    int32_t texTransform;  // -1: none
    int32_t reserved[2];   // both -1
};
static_assert(sizeof(DdiStageDef) == 36, "nine words");

// The 44 callbacks in slot order. Every callback that takes an id asserts
// when no object of that kind has the id.
struct DdiCallbacks {
    // 0
    void (*textureSetGetTextures)(uint32_t textureSetId, uint32_t* count,
                                  const uint32_t** textureIds);
    // 1: diagnostics; discarded
    void (*debugMessage)(const char* file, uint32_t line, const char* format, ...);
    // 2-9: the device
    void (*deviceGetConstants)(uint32_t deviceId, uint32_t* count, const DdiConstant** values);
    int (*deviceGetModeMetric)(uint32_t deviceId, uint32_t metric, uint32_t* value);
    int (*deviceGetMode)(uint32_t deviceId, uint32_t* mode);
    void* (*deviceGetParentWindow)(uint32_t deviceId);
    const char* (*deviceGetTitle)(uint32_t deviceId);
    void (*deviceSetModeMetric)(uint32_t deviceId, uint32_t mode, uint32_t metric, uint32_t value,
                                int markDirty);
    void (*deviceSetMode)(uint32_t deviceId, uint32_t mode, int markDirty);
    void (*deviceReportReset)(uint32_t deviceId);
    // 10-13: dynamic geometry
    uint32_t (*geometryGetFvf)(uint32_t geometryId);
    uint32_t (*geometryGetIndexCount)(uint32_t geometryId);
    uint32_t (*geometryGetVertexCount)(uint32_t geometryId);
    void (*geometryOutput)(uint32_t vertexCount, void* vertices, uint32_t fvf,
                           uint32_t indexCount, uint16_t* indices, uint32_t geometryId,
                           uint32_t frustumId, const float* transforms, uint32_t* result,
                           uint32_t requestFlags);
    // 14-15: vertices
    void (*vertexPlaneDistances)(float* values, const void* vertices, uint32_t fvf,
                                 uint32_t count, const float* planes);
    void (*vertexConvert)(void* dest, uint32_t destFvf, const void* source, uint32_t sourceFvf,
                          uint32_t count, const float* transforms);
    // 16-17: geosets
    void (*geosetGetIndices)(uint32_t geosetId, uint32_t* indexCount, const uint16_t** indices,
                             uint32_t* verticesInUse);
    void (*geosetGetVertices)(uint32_t geosetId, uint32_t* vertexCount, const void** vertices,
                              uint32_t* fvf);
    // 18: the back end now mirrors the object
    const uint32_t* (*idMark)(uint32_t deviceId, uint32_t kind, uint32_t id);
    // 19
    uint32_t (*modelGetTag)(uint32_t modelId);
    // 20-22: performance
    void (*perfCounterAdd)(uint32_t counter, uint32_t value);
    void (*perfGraphGetInfo)(uint32_t graphId, const char16_t** title, uint32_t* seriesCount,
                             const char16_t* const** seriesNames, const uint32_t** seriesColors,
                             float range[2], uint32_t* toggleCount,
                             const char16_t* const** toggleNames, uint32_t* toggleState);
    void (*perfGraphSetToggle)(uint32_t graphId, uint32_t value);
    // 23-29: materials and programs
    int (*materialGetPass)(uint32_t materialDataId, uint32_t pass, uint32_t* stageCount,
                           const void** stages, uint32_t* dataFlags, uint32_t* lastPass);
    uint32_t (*materialConstantRegister)(const char* name, uint32_t registerCount);
    const char* (*materialConstantGetName)(uint32_t constantId);
    const void* (*shaderGetBinary)(uint32_t materialDataId, uint32_t chunkId, uint32_t* dataFlags,
                                   uint32_t* transformCount, const uint32_t** transformIndices);
    void (*pixelProgramGetData)(uint32_t programId, uint32_t* byteCount, const void** bytes,
                                uint32_t* constantCount, const char* const** constantNames);
    void (*vertexProgramGetData)(uint32_t programId, uint32_t* byteCount, const void** bytes,
                                 uint32_t* constantCount, const char* const** constantNames);
    int (*materialIsBinary)(uint32_t materialDataId);
    // 30-37: textures
    void (*textureReleaseBits)(uint32_t textureId);
    void (*textureBlt)(uint32_t textureId, uint8_t* destBits, uint32_t destFormat,
                       uint32_t destPitch, uint32_t level);
    void (*textureBltRect)(uint32_t textureId, uint8_t* const* destLevels, uint32_t format,
                           const uint32_t position[2], const uint32_t dims[2],
                           const uint32_t* pitches, const uint32_t rect[4], uint32_t levelCount);
    void (*textureCubeBlt)(uint32_t textureId, uint32_t face, uint8_t* destBits, uint32_t format,
                           uint32_t pitch, uint32_t level);
    void (*textureGetInfo)(uint32_t textureId, uint32_t dims[2], uint32_t* levels,
                           uint32_t* flags);
    int (*textureGetFormat)(uint32_t textureId, uint32_t choice, uint32_t* format,
                            uint32_t* bitCount);
    uint32_t (*textureGetType)(uint32_t textureId);
    int (*textureIsValid)(uint32_t textureId);
    // 38-43: transforms
    void (*frustumGetMatrices)(uint32_t frustumId, const float** view, const float** projection,
                               const float** eye);
    void (*frustumGetBoneDepthPlanes)(uint32_t frustumId, uint32_t modelId, uint32_t submodel,
                                      const float** planes);
    void (*modelGetBoneMatrices)(uint32_t modelId, uint32_t submodel, const float** matrices);
    void (*modelGetBoneMatrices4x4)(uint32_t modelId, uint32_t submodel, uint32_t* count,
                                    const float** matrices);
    void (*modelGetPerturbMatrices)(uint32_t modelId, uint32_t count, const uint32_t* indexes,
                                    const float** matrices);
    void (*modelGetTextureMatrices)(uint32_t modelId, uint32_t count, const uint32_t* indexes,
                                    uint32_t flags3d, const float** matrices);
};
inline constexpr unsigned DDI_CALLBACKS = 44;

// Entered directly, outside the table: a submodel's bone matrices as 12
// floats each, valid until the next call.
void GrModelGetBoneMatrices3x4(uint32_t modelId, uint32_t submodel, uint32_t* count,
                               const float** matrices);
static_assert(sizeof(DdiCallbacks) == DDI_CALLBACKS * sizeof(void*), "44 callback slots");

// ---------------------------------------------------------------- entry

using DdiExecuteProc = uint32_t (*)(uint32_t deviceIndex, uint32_t byteCount, const void* bytes);

// The entry of an interface (1 or 2). A back end registers itself at
// start-up; null puts back what the interface answers without one.
void GrDdiSetEntry(uint32_t interfaceId, DdiExecuteProc proc);
DdiExecuteProc GrDdiGetEntry(uint32_t interfaceId);
// The stub back end: does nothing and answers 7.
uint32_t GrStubDdiExecute(uint32_t deviceIndex, uint32_t byteCount, const void* bytes);
// The callback table whose address travels in command 12.
const DdiCallbacks* GrDdiGetCallbacks();
