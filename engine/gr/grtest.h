// Test access to the graphics core: the recording driver FAKE-DDI that
// stands in for the back end, what a device was asked to draw, and the
// switches and resets tests need. Only tests (and the fuzz targets and
// benchmarks, which need a device) include this header. The driver and the
// records of draws are test support (grfake_testsupport.cpp, not in the
// program); the rest reads the core's own state beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/gr/gr.h"

// ---------------------------------------------------------------- FAKE-DDI

// Installs the recording driver as interface 1, with an empty record and
// the default script: every
// command answers 0, one adapter with a hardware cursor, three modes.
// Devices are created on it from then on; uninstall after the last one.
void GrFakeInstall();
void GrFakeUninstall();

// One command as the driver received it: the device index, the type, the
// number of the buffer it came in (from 1) and its bytes. The record, like
// the devices' traces, keeps the latest 32768 to 65536 entries.
struct GrFakeCommand {
    uint32_t deviceIndex;
    uint32_t type;
    unsigned buffer;
    std::vector<uint8_t> bytes;
};
const std::vector<GrFakeCommand>& GrFakeRecord();
void GrFakeClearRecord();
constexpr size_t GR_FAKE_RECORD_MAX = size_t(1) << 16;
std::vector<GrFakeCommand> GrFakeCommands(uint32_t deviceIndex, uint32_t type);

// Script. The answer of every command of a type (0: its own answer), or of
// every command of a device (0: none forced).
void GrFakeSetAnswer(uint32_t type, uint32_t answer);
void GrFakeSetDeviceAnswer(uint32_t deviceIndex, uint32_t answer);
// The adapters command 26 knows (past the last: 4) and their flags.
void GrFakeSetAdapter(unsigned count, uint32_t flags);
struct GrFakeMode {
    uint32_t width, height, colorBits, refreshRate;
};
void GrFakeSetModes(const std::vector<GrFakeMode>& modes);
// The window that command 8 answers and command 11 acts on.
void GrFakeSetWindow(void* window);
// Called for each command as it is received, before it runs: a test calls
// slots from here as a back end would.
using GrFakeHook = std::function<void(uint32_t deviceIndex, const DdiCmdHdr* cmd)>;
void GrFakeSetHook(GrFakeHook hook);
// The callback table a live device's creation handed over, or null.
const DdiCallbacks* GrFakeCallbacks(uint32_t deviceIndex);
// Textures: the formats the fake accepts from slot 35 (empty: all); the
// texture slots it called, as "<slot>:<id>[:<choice or level>]"; a level of
// a texture it mirrors (false when it holds none).
void GrFakeSetTextureFormats(const std::vector<uint32_t>& formats);
const std::vector<std::string>& GrFakeTextureTrace(uint32_t deviceIndex);
// Materials: the records a pass may hold on the fake's device (8 unless
// set); the slot-23 requests of command 32 as "<pass>:<limit>:<count>"
// (":fallback:" when the pass could not be given).
void GrFakeSetStageRecords(unsigned records);
const std::vector<std::string>& GrFakeMaterialTrace(uint32_t deviceIndex);
bool GrFakeTextureLevel(uint32_t deviceIndex, uint32_t textureId, unsigned level,
                        uint32_t* format, Coord2u* dims, std::vector<uint8_t>* bytes);
// Whether the driver is bound to a thread.
bool GrFakeIsBound();

// ---------------------------------------------------------------- the core

uint32_t GrTestDeviceId(HGrDevice device);
uint32_t GrTestDirtyMask(HGrDevice device);
void GrTestFrameState(HGrDevice device, int* inFrame, int* inSubFrame);
// Bytes the device's queues hold room for.
size_t GrTestQueueCapacity(HGrDevice device);
// The clock of frame times and frame records, in 100-ns units (null: the
// monotonic clock).
void GrTestSetClock(uint64_t (*clock)());
// Resets of the modules' globals, for tests (no device may be alive).
void GrDeviceTestReset();
void GrPerfTestReset();
// Adds to a performance counter as the core's drawing does (triangles,
// models and the other counters the back end does not feed).
void GrPerfTestAddCounter(unsigned counter, uint32_t value);
// Forgets the id module's device records, kind-used flags and pending
// releases (no device may be alive).
void GrIdTestReset();
// The devices of the releases waiting for their thread, in order.
std::vector<uint32_t> GrIdTestPendingDevices();
// Snapshots waiting on the spare list.
unsigned GrFrustumTestSpareCount();
std::u16string GrTestTextureNameById(uint32_t textureId);

// One draw (sub-command 23 or 24) of the batches the driver received, as
// FAKE-DDI read it: the fields of the draw, what the slots answer about it
// (the tag through slot 19, the first bone matrix through slot 40, the
// texture set through slot 0) and what the core knows of the model.
struct GrTestDraw {
    uint32_t tag;          // GrModelSetTag, 0 when none
    unsigned renderGroup;
    unsigned alpha;        // of the draw colour
    unsigned submodels;    // of the model
    uint32_t color;        // the draw's one-colour texture, or the text colour
    uint32_t drawColor;    // as the batch carries it (halved under flag 0x2000)
    std::u16string text;   // the text of a font model
    GrMatrix world;        // the submodel's first bone matrix
    float viewport[4];     // the device viewport when it was drawn
    unsigned call;         // the batch it came in, from 1 since the last clear
    HGrModel model;        // the handle made with the model (valid while its owner holds it)
    uint32_t modelId, submodel, type;
    uint32_t materialDataId, dataFlags, textureSetId;
    float setDepth;        // of the texture set sub-command in force
    uint32_t materialFlags, sequence, lightMask, constantCount;
    std::vector<uint32_t> constantIds;  // read through the draw's address
};

// What the driver saw of a device. Whether its commands succeed; settings
// commands (17) it received; presents (15) it received.
void GrTestSetUsable(HGrDevice device, int usable);
unsigned GrTestValidateCount(HGrDevice device);
unsigned GrTestFramesEnded(HGrDevice device);
// Models drawn since the last clear, in order (what is queued is sent
// first).
const std::vector<GrTestDraw>& GrTestDrawn(HGrDevice device);
void GrTestClearDrawn(HGrDevice device);
// The adapter flags the driver answers (default DDI_ADAPTER_HW_CURSOR).
void GrTestSetAdapterCaps(HGrDevice device, uint32_t caps);
// The hardware cursor the driver last received (what is queued is sent
// first): its texture's name (empty when removed), hot spot, and how often
// it was set.
struct GrTestCursor {
    std::u16string texture;
    unsigned hotX, hotY;
    unsigned sets;
};
GrTestCursor GrTestGetCursor(HGrDevice device);
// What the driver received, in order: "settings" (17), "clear:<flags>",
// "cursor", "read", "end" (15), "window:<op>,<v1>,<v2>" and "draw:<draws>"
// (a batch).
const std::vector<std::string>& GrTestTrace(HGrDevice device);
// Live objects of each kind, to check that owners release what they made.
struct GrTestCounts {
    unsigned textures, materials, geosets, models, fonts;
};
GrTestCounts GrTestObjectCounts();
// The value a device holds for a constant (GrDeviceSetConstant); false when
// none was ever set.
bool GrTestGetConstant(HGrDevice device, unsigned constantId, uint32_t value[4]);
// A model's text and tag (for models that were not drawn).
std::u16string GrTestModelText(HGrModel model);
uint32_t GrTestModelTag(HGrModel model);
// A model's first geoset as {x, y, z, u, v} vertices and its indices.
std::vector<float> GrTestModelVertices(HGrModel model);
std::vector<uint16_t> GrTestModelIndices(HGrModel model);
unsigned GrTestModelAlpha(HGrModel model);
// The first submodel's colour (GrModelSetColor, with GrModelSetAlpha's alpha).
uint32_t GrTestModelColor(HGrModel model);
// The texture transforms stored by index (all zero where none was).
std::vector<GrMatrix> GrTestModelTextureTransforms(HGrModel model);
// The first submodel's visible word; the frame-cache references.
unsigned GrTestModelVisible(HGrModel model);
unsigned GrTestModelCached(HGrModel model);
// What the core knows of a model by id, for the records of draws.
void GrTestModelDrawInfo(uint32_t modelId, GrTestDraw* draw);
// The colour a submodel's solid-colour material, or a material, was made
// of; false (color unchanged) for any other material.
bool GrTestSubmodelSolidColor(uint32_t modelId, uint32_t submodel, uint32_t* color);
bool GrTestMaterialSolidColor(HGrMaterial material, uint32_t* color);
// The first submodel's material: its textures' identities (file path, or
// "#<serial>" for created textures), flags and sort order.
struct GrTestMaterial {
    std::vector<std::u16string> textures;
    unsigned flags;
    int sortOrder;
    std::vector<unsigned> sizes;  // width and height of each texture
};
GrTestMaterial GrTestModelMaterial(HGrModel model);
GrTestMaterial GrTestMaterialInfo(HGrMaterial material);
std::u16string GrTestTextureName(HGrTexture texture);
// A texture's level 0 as ARGB 8888 texels (row 0 first), after its queued
// changes ran; empty without bits.
std::vector<uint32_t> GrTestTexturePixels(HGrTexture texture);
// A block-compressed texture's level 0 as stored (its 8- or 16-byte
// blocks, row of blocks 0 first), after its queued changes ran; empty
// without bits or for other formats.
std::vector<uint8_t> GrTestTextureBlocks(HGrTexture texture);
// A texture's data as stored: dims, level count and flags.
void GrTestTextureInfo(HGrTexture texture, Coord2u* dims, unsigned* levels, uint32_t* flags);
// Forgets the textures' shared state: budget, generation, frame number
// (no texture may be alive).
void GrTextureTestReset();
// The 2-D texture files' load queue in order, as (name, last poll).
std::vector<std::pair<std::u16string, uint32_t>> IGrTextureTestQueue();

// Lights: the default and current zones dropped, the slots reset to 0..31
// without owners, the frame maximum 0 (no light may be alive).
void GrLightTestReset();
// A light's stored values, the slot list front to back, and the lights in
// a zone's list front to back with whether it has a partition.
struct GrTestLight {
    unsigned type;
    float color[3], color2[3], position[3];
    float nearDistance, farDistance;
    unsigned enabled, slot;
};
GrTestLight GrTestLightInfo(HGrLight light);
void GrTestLightSlots(unsigned order[32], GrLightObject* owners[32]);
GrLightObject* GrTestLightObject(HGrLight light);
unsigned GrTestLightZoneList(HGrLightZone zone, GrLightObject** lights, unsigned max);

// Fonts: the kind of a font's glyph range i (0 loaded, 1 failed, 2 waiting,
// 3 built in, 4 released); the count the upkeep holds towards its report of
// frequent text builds, and its reset; the rectangle {x0, y0, x1, y1} of
// the last glyph page placed in a sheet.
unsigned GrFontTestRangeKind(HGrFont font, unsigned index);
// A font's coverage levels L0..L3 and ink threshold, its metrics brought
// up to date.
void GrFontTestLevels(HGrFont font, uint8_t levels[4], unsigned* threshold);
unsigned GrFontTestBuildSum();
void GrFontTestReset();
void GrFontTestLastPageRect(uint32_t rect[4]);

// A texture's driver id; a plain flush of the device's queues (no frame
// state changes), answering the flush result.
uint32_t GrTestTextureId(HGrTexture texture);
int GrTestFlush(HGrDevice device);
