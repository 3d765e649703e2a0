// The graphics core's object records, shared by its files.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gr/gr.h"
#include "engine/gr/grid.h"

inline constexpr uint32_t GR_KEY_DEVICE = HANDLE_KEY('g', 'r', 'd', 'v');
inline constexpr uint32_t GR_KEY_TEXTURE = HANDLE_KEY('g', 'r', 't', 'x');
inline constexpr uint32_t GR_KEY_MATERIAL = HANDLE_KEY('g', 'r', 'm', 't');
inline constexpr uint32_t GR_KEY_MODEL = HANDLE_KEY('g', 'r', 'm', 'd');
inline constexpr uint32_t GR_KEY_FONT = HANDLE_KEY('g', 'r', 'f', 'o');
inline constexpr uint32_t GR_KEY_PERF_GRAPH = HANDLE_KEY('g', 'r', 'p', 'g');

// The queues of a device, sent in this order at a flush.
enum : unsigned {
    GR_QUEUE_RELEASE = 0,   // id releases
    GR_QUEUE_TEXTURES = 1,  // wanted textures, texture changes, the debug switch
    GR_QUEUE_DRAW = 2,      // everything else
};

// Live objects by kind (GrTestObjectCounts).
extern std::atomic<unsigned> g_grTextures, g_grMaterials, g_grGeosets, g_grModels, g_grFonts;

// The device module's process-wide values (grdevice.cpp), which its test
// support resets and sets.
struct GrDeviceGlobals {
    unsigned deviceCount = 0;       // live devices
    unsigned interfaceId = 0;       // the interface chosen, 0 until probed
    float smooth = 0.03f;           // smoothed frame time in seconds
    float carry = 0;                // frame time owed to later frames
    uint64_t (*clock)() = nullptr;  // the test's clock, null: the monotonic one
};
extern GrDeviceGlobals g_grDevice;

// The performance counters' running totals and frame records (grperf.cpp),
// which its test support resets.
struct GrPerfFrameRecord {
    uint32_t counters[GR_COUNTERS];
    uint32_t ms;
};
struct GrPerfState {
    uint32_t counters[GR_COUNTERS] = {};     // the running totals
    std::vector<GrPerfFrameRecord> records;  // oldest first; never empty once started
    size_t head = 0;                         // the first record kept (older ones are spare)
};
extern GrPerfState g_grPerf;

// Keeps a kind's live count.
template <std::atomic<unsigned>& Count, class Base = CHandleObject>
struct CGrCounted : Base {
    CGrCounted() { Count.fetch_add(1); }
    ~CGrCounted() override { Count.fetch_sub(1); }
};

class CIGrTexture;
class CIGrTextureSet;
class CIGrMaterialData;
struct CIGrMaterialShare;

// A material (grmaterial.cpp): its shared texture set and data, a
// reference on each.
struct CGrMaterial : CGrCounted<g_grMaterials> {
    ~CGrMaterial() override;
    unsigned m_flags = 0;
    int m_sortOrder = 0;
    CIGrTextureSet* m_set = nullptr;
    CIGrMaterialData* m_shader = nullptr;
    CIGrMaterialShare* m_share = nullptr;  // its entry in the share table
    bool m_resolved = true;
    bool m_valid = true;
};
// Releases the shared parts (the material's destruction).
void IGrMaterialReleaseParts(CGrMaterial* material);

// What the records of draws in tests tell beside the core's own state: the
// colour a solid-colour material was made of, a text model's text and
// colour, the handle made with a model. The core needs none of it, so it
// keeps none of it: the test support's recording driver
// (grfake_testsupport.cpp) defines these and notes it in a table of its own.
// They are weak and the program never links the test support, so there they
// stay undefined, their addresses null, and each place costs one test of the
// address.
class GrModelObject;
[[gnu::weak]] void GrTestNoteMaterialSolid(const CGrMaterial* material, uint32_t color);
[[gnu::weak]] void GrTestNoteModelText(const GrModelObject* model, std::u16string_view text,
                                       uint32_t color);
[[gnu::weak]] void GrTestNoteModelHandle(const GrModelObject* model, HGrModel handle);
// A copy (GrModelCopy) keeps its source's text and colour.
[[gnu::weak]] void GrTestNoteModelCopy(const GrModelObject* from, const GrModelObject* to);
// A material or model is destroyed.
[[gnu::weak]] void GrTestNoteForget(const void* object);

// Looks a handle up; a handle of another kind or a dead one is an assertion.
CGrMaterial* GrMaterialLookup(HGrMaterial material);
// Transforms and snapshots (grtransform.cpp, grfrustum.cpp): the inverse
// projection's current entry, and dropping the current snapshot.
const GrMatrix& IGrTransformGetInverseProjection();
void IGrFrustumDropCurrent();

// A new command of size bytes in a queue of the device (the next queue while
// that one is being sent); the caller fills type and payload. The address
// stays valid until the next command goes to that queue.
void* GrDeviceQueueById(uint32_t deviceId, unsigned queue, size_t size);
// The flush: 1 when the last queue that held commands was taken.
int IGrDeviceFlushById(uint32_t deviceId);
uint32_t IGrDeviceGetShaderQuality(uint32_t deviceId);

// The device callbacks of the driver table (slots 2 to 9).
void DdiDeviceGetConstants(uint32_t deviceId, uint32_t* count, const DdiConstant** values);
int DdiDeviceGetModeMetric(uint32_t deviceId, uint32_t metric, uint32_t* value);
int DdiDeviceGetMode(uint32_t deviceId, uint32_t* mode);
void* DdiDeviceGetParentWindow(uint32_t deviceId);
const char* DdiDeviceGetTitle(uint32_t deviceId);
void DdiDeviceSetModeMetric(uint32_t deviceId, uint32_t mode, uint32_t metric, uint32_t value,
                            int markDirty);
void DdiDeviceSetMode(uint32_t deviceId, uint32_t mode, int markDirty);
void DdiDeviceReportReset(uint32_t deviceId);
void DdiDebugMessage(const char* file, uint32_t line, const char* format, ...);

// Textures (grtex2d.cpp, grtexfile.cpp, grtexmod.cpp): the end-of-frame
// upkeep, the flush of partial changes, and callbacks 30 to 37.
void GrTextureResetImmediateOps();
void GrTextureProcessFrame();
void GrTextureFlushDirtyRects();
void DdiTextureReleaseBits(uint32_t textureId);
void DdiTextureBlt(uint32_t textureId, uint8_t* destBits, uint32_t destFormat,
                   uint32_t destPitch, uint32_t level);
void DdiTextureBltRect(uint32_t textureId, uint8_t* const* destLevels, uint32_t format,
                       const uint32_t position[2], const uint32_t dims[2],
                       const uint32_t* pitches, const uint32_t rect[4], uint32_t levelCount);
void DdiTextureGetInfo(uint32_t textureId, uint32_t dims[2], uint32_t* levels, uint32_t* flags);
int DdiTextureGetFormat(uint32_t textureId, uint32_t choice, uint32_t* format,
                        uint32_t* bitCount);
uint32_t DdiTextureGetType(uint32_t textureId);
int DdiTextureIsValid(uint32_t textureId);
// The formats a back end may use for a texture of format, in the order to
// try them after the format itself; their count.
unsigned GrTextureFormatCandidates(unsigned format, unsigned* out);

// Performance (grperf.cpp).
class CGrPerfGraph;
void GrPerfAddCounter(unsigned counter, uint32_t value);
void GrPerfEndFrame();
void DdiPerfCounterAdd(uint32_t counter, uint32_t value);
void DdiPerfGraphGetInfo(uint32_t graphId, const char16_t** title, uint32_t* seriesCount,
                         const char16_t* const** seriesNames, const uint32_t** seriesColors,
                         float range[2], uint32_t* toggleCount,
                         const char16_t* const** toggleNames, uint32_t* toggleState);
void DdiPerfGraphSetToggle(uint32_t graphId, uint32_t value);
// A graph owned inside the core (one reference, no handle).
CGrPerfGraph* IGrPerfGraphCreate(const char16_t* title, unsigned seriesCount,
                                 const char16_t* const* seriesNames,
                                 const uint32_t* seriesColors, const float range[2],
                                 unsigned toggleCount, const char16_t* const* toggleNames);
// Copies the values and sends them to device deviceId (command 30).
void IGrPerfGraphSend(CGrPerfGraph* graph, const uint32_t* values, uint32_t deviceId);
void IGrPerfGraphRelease(CGrPerfGraph* graph);

// The clock of frame times and frame records: a monotonic count of 100-ns
// units (tests drive their own through GrTestSetClock).
uint64_t GrClockGetTicks();
