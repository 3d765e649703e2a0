// The graphics core as callers use it: devices, the device transforms,
// performance counters and graphs, textures, vertex codes, geosets and
// dynasets, materials, models and lights, and bitmap fonts.
//
// Devices. A device writes every call as commands for its back end (see
// grddi.h, the one header back ends read) and sends them at a flush; the
// back end's answers reach callers only as flush results (1 taken, 0
// failed). A device has three display modes (GR_MODES) of 26 numbered
// metrics each, a valid mask per mode (an unset metric reads 0) and a
// dirty mask of the settings not yet sent. A new device holds only metric
// 9 = 3 in every mode, no current mode (3) and the dirty mask 0xFFF7FFFF;
// the settings go at the next sub-frame start, validation or read of a
// metric, and stay dirty when the back end refused them. Drawing calls
// start a frame; a flush ends the sub-frame; GrDeviceEndFrame presents. All
// device calls run on the interactive thread. A null device handle means
// the default device, the first one created (GrDeviceSetDefault changes it).
//
// Objects: every object is reference counted and reached through a handle
// (base/rtl/handle.h) with its own access key (grdv, grtx, grmt, grgm, grmd,
// grfo, grpg). A creator's handle holds one reference; objects that hold
// other objects (a material its textures, a model its geosets and
// materials) take references of their own, so callers close their handles
// as soon as they are done. GrDeviceDrawModels writes sorted draw batches
// for the back end.
//
// Fonts: a font is a cell size and a list of character ranges, each backed
// by a glyph file of the data archive that is read on the first use of one
// of its characters (an archive file that has not arrived is tried again at
// the next use). A line of text is laid out by the glyphs' widths, Latin
// letters kerned by their shapes; a space or a character without a glyph
// advances by the gap width (cell height + 3) / 4. A text model is the
// line's glyphs rendered onto pages of shared textures, one quad per band
// of up to 255 pixel columns, drawn in render group 6.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "engine/gr/grddi.h"
#include "engine/gr/img/img.h"

using HGrDevice = HHandle;
using HGrTexture = HHandle;
using HGrMaterial = HHandle;
using HGrGeoset = HHandle;
using HGrModel = HHandle;
using HGrFont = HHandle;

inline constexpr unsigned GR_QUEUES = 3;
inline constexpr unsigned GR_DEBUGS = 6;

// Performance periods (GrPerfGetCounter).
inline constexpr unsigned GR_PERIODS = 5;
enum : unsigned {
    GR_PERIOD_AVERAGE = 0,     // per frame over the last second
    GR_PERIOD_CURRENT = 1,     // the frame in progress so far
    GR_PERIOD_LAST_FRAME = 2,
    GR_PERIOD_WINDOW = 3,      // the last second or a little more
    GR_PERIOD_TOTAL = 4,       // everything up to the last frame end
};

using HGrPerfGraph = HHandle;

// Devices. Every operation takes a device handle; null means the default
// device. Answers named "the flush result" are 1 when the back end took the
// commands, 0 when it failed them.
unsigned GrDeviceSelectInterface();
// interfaceId 0 picks GrDeviceSelectInterface(); null when the back end
// cannot make the device. With a template, its metrics, mode and title are
// copied. Runs on the interactive thread only.
HGrDevice GrDeviceCreate(unsigned interfaceId = 0, unsigned adapterIndex = 0,
                         HGrDevice templateDevice = nullptr);
void GrDeviceSetDefault(HGrDevice device);
int GrDeviceExists();
uint32_t GrDeviceGetDefaultId();
unsigned GrDeviceGetInterfaceId(HGrDevice device);
unsigned IGrDeviceGetCount();  // live devices
// Work without a device: 1 when the back end answered.
int GrDeviceEnumAdapter(unsigned interfaceId, unsigned adapterIndex, unsigned descriptionChars,
                        char16_t* description, uint32_t* flags, uint32_t* videoMemory);
int GrDeviceEnumMode(unsigned interfaceId, unsigned adapterIndex, unsigned modeIndex,
                     uint32_t* width, uint32_t* height, uint32_t* colorBits,
                     uint32_t* refreshRate);
unsigned GrDeviceGetMode(HGrDevice device);
void GrDeviceSetMode(HGrDevice device, unsigned mode);
// The current mode's value; 0 when not set or when no mode is selected.
uint32_t GrDeviceGetMetric(HGrDevice device, unsigned metric);
uint32_t GrDeviceGetModeMetric(HGrDevice device, unsigned mode, unsigned metric);
void GrDeviceSetModeMetric(HGrDevice device, unsigned mode, unsigned metric, uint32_t value);
// 1 when the device is usable: sends the settings not yet sent.
int GrDeviceValidate(HGrDevice device);
// The back end's answer (0 success).
uint32_t GrDeviceReset(HGrDevice device);
unsigned GrDeviceGetResetCount(HGrDevice device);
void GrDeviceSetTitle(HGrDevice device, const char16_t* title);
// The back end's window.
void* GrDeviceGetWindow(HGrDevice device);
void GrDeviceDisableCaps(HGrDevice device, uint32_t mask);
// An input-method operation on the device window (DDI_WINDOW_OPS, see
// grddi.h), carried out by the back end; the flush result.
int GrDeviceWindowCommand(HGrDevice device, unsigned operation, uint32_t value1,
                          uint32_t value2);

// Drawing state.
void GrDeviceClear(HGrDevice device, unsigned flags, uint32_t color);
// Viewport as fractions {x0, y0, x1, y1} of the render target.
void GrDeviceSetViewport(HGrDevice device, const float viewport[4]);
// The viewport last set ({0, 0, 1, 1} before any), for drawers that put it back.
void GrDeviceGetViewport(HGrDevice device, float viewport[4]);
// count planes of {a, b, c, d}.
void GrDeviceSetClipPlanes(HGrDevice device, unsigned count, const float* planes);
void GrDeviceSetConstant(HGrDevice device, unsigned constantId, const uint32_t value[4]);
void GrDeviceSetHaze(HGrDevice device, const uint32_t* color, float nearDistance,
                     float farDistance);
void GrDeviceSetHazeHeight(HGrDevice device, float lower, float upper);
void GrDevicePushHaze(HGrDevice device);
void GrDevicePopHaze(HGrDevice device);
// The hardware cursor: a texture with its hot spot, or none to remove it.
void GrDeviceSetCursor(HGrDevice device, HGrTexture texture, unsigned hotX, unsigned hotY);
void GrDeviceSetRenderTarget(HGrDevice device, HGrTexture texture, int useDepthBuffer);
int GrDeviceCopyToTexture(HGrDevice device, HGrTexture texture);
void GrDevicePreloadTextures(HGrDevice device, unsigned count, const HGrTexture* textures);
// Reads the rendered frame into bits of format and dims (row 0 the top);
// the flush result.
int GrDeviceReadFrame(HGrDevice device, unsigned format, Coord2u dims, void* bits);
void GrDeviceSetDebugMode(HGrDevice device, unsigned mode);
unsigned GrDeviceGetDebugMode(HGrDevice device);
// The renderer's debug value, which a game master toggles; the new state.
bool GrToggleDebugValue();
bool GrGetDebugValue();
void GrDeviceDrawModels(HGrDevice device, unsigned count, const HGrModel* models, unsigned flags);
// Ends the sub-frame: the commands go to the back end. The flush result.
int GrDeviceFlush(HGrDevice device);
// Presents the frame and runs the per-frame upkeep.
void GrDeviceEndFrame(HGrDevice device);

// Performance counters and graphs.
uint32_t GrPerfGetCounter(unsigned counter, unsigned period);
void GrPerfWarnSlowBlit(const char* file, unsigned line, const char16_t* where,
                        unsigned destFormat, unsigned sourceFormat, uint32_t flags);
HGrPerfGraph GrPerfGraphCreate(const char16_t* title, unsigned seriesCount,
                               const char16_t* const* seriesNames, const uint32_t* seriesColors,
                               const float range[2], unsigned toggleCount,
                               const char16_t* const* toggleNames);
// values: one word per series (floats in practice).
void GrPerfGraphSetValues(HGrPerfGraph graph, const uint32_t* values);

// Transforms, frustum snapshots, bounds and ground-grid culling.
#include "engine/gr/grbound.h"
#include "engine/gr/grtransform.h"

// Textures (see engine/gr/grtex.h for how they live). Dims are powers of
// two of at least 4 per side unless said otherwise; bits are level tables
// (engine/gr/img/img.h), level 0 first.
inline constexpr uint32_t GR_TEXTURE_TRANSFER_OWNERSHIP = 0x1;  // creation: the bits are handed over
inline constexpr uint32_t GR_TEXTURE_BLIT_SOURCE = 0x2;
inline constexpr uint32_t GR_TEXTURE_CURSOR = 0x4;              // 32 x 32 only
inline constexpr uint32_t GR_TEXTURE_DETAIL_BIAS = 0x8;
inline constexpr uint32_t GR_TEXTURE_FULL_DETAIL = 0x10;
inline constexpr uint32_t GR_TEXTURE_NO_MIPS = 0x20;
inline constexpr uint32_t GR_TEXTURE_ENABLE_MODIFICATION = 0x40;
inline constexpr uint32_t GR_TEXTURE_FORCE_MIP_LEVELS = 0x100;
inline constexpr uint32_t GR_TEXTURE_RESIDENT = 0x200;
HGrTexture GrTextureCreate(uint8_t** bits, unsigned format, Coord2u dims, unsigned levels,
                           unsigned flags);
// A modifiable texture without bits: transparent black once blitted into.
HGrTexture GrTextureCreateEmpty(unsigned format, Coord2u dims, unsigned levels, unsigned flags);
// A file of the disk or an archive pseudo path, shared by name (without
// case) and mip key; the placeholder shows until the frame pump decoded it.
HGrTexture GrTextureCreateFromFile(const char16_t* filename, unsigned flags);
// Any dims.
HGrTexture GrTextureCreateRenderTarget(Coord2u dims, int withAlpha);
HGrTexture GrTextureCreateRenderTargetFormat(Coord2u dims, unsigned format, int resident);
void GrTextureResizeRenderTarget(HGrTexture texture, Coord2u dims, unsigned format);
// A second handle: of its own object on modifiable data, else on the same.
HGrTexture GrTextureCreateReference(HGrTexture texture);
// Cube textures: six faces (level tables, in the back end's face order)
// with one chain; read-only, and never modified. Handles of the texture
// kind, usable wherever a texture is.
using HGrTextureCube = HHandle;
HGrTextureCube GrTextureCubeCreate(uint8_t*** faces, unsigned format, Coord2u dims,
                                   unsigned levels, unsigned flags);
// A DDS cube file shared by name; transparent 4 x 4 faces until it is
// decoded, and for good when it is missing or no cube.
HGrTextureCube GrTextureCubeCreateFromFile(const char16_t* filename, unsigned flags);
// Texture sheets: one texture handed out in rectangles. An allocated
// rectangle comes as a texture of its own on the sheet's texture, with its
// position in rect; closing that texture gives the rectangle back. A sheet
// is a render target of ARGB 8888 without mips; textures on it outlive it.
using HGrTextureSheet = HHandle;
HGrTextureSheet GrTextureSheetCreate(Coord2u dims);
bool GrTextureSheetCanFit(HGrTextureSheet sheet, Coord2u dims);
// None when the rectangle does not fit.
HGrTexture GrTextureSheetAlloc(HGrTextureSheet sheet, Coord2u dims, ImgRect* rect);
// A texture of the whole sheet.
HGrTexture GrTextureSheetGetTexture(HGrTextureSheet sheet);
bool GrTextureSheetIsFull(HGrTextureSheet sheet);
// The alpha 0-255 of a DXT5 texture at uv in [0, 1] (255 otherwise).
unsigned GrTextureSampleAlpha(HGrTexture texture, const float uv[2], unsigned level);

// Modifications of textures made with GR_TEXTURE_ENABLE_MODIFICATION: run
// at once within a budget per frame (60 units: an adjustment or unpack 1, a
// blended blit 1, or 10 for a source wider or taller than 64), else queued
// and run by the frame pump or when the device needs the texture.
// Identity is (0, 1, 0, 1, 1); hue in radians.
void GrTextureAdjust(HGrTexture texture, float brightness, float contrast, float hue,
                     float saturation, float lightness);
// sourceRect (x1, y1 exclusive) of source level sourceLevel to destPos of
// level 0; bltFlags are GR_BLT_* (bit 0 blends).
void GrTextureBlt(HGrTexture dest, Coord2u destPos, HGrTexture source, ImgRect sourceRect,
                  unsigned sourceLevel, uint32_t bltFlags);
void GrTextureBltAll(HGrTexture dest, Coord2u destPos, HGrTexture source, uint32_t bltFlags);
void GrTextureRemoveLevel(HGrTexture texture, int invalidate);
void GrTextureUnpack(HGrTexture texture, unsigned key);
// Non-zero: 60 units a frame; zero: no limit.
void GrTextureLimitImmediateOps(int limited);

// Materials.
// A stack of texture layers, each combined into the layers below it by its
// op (layer flags GR_TEXFLAG_*; texArray and texTransform may be null).
// Layers below the topmost later load (op 0) are dropped; every kept layer
// needs its texture. sortOrder 0 chooses one.
HGrMaterial GrMaterialCreate(unsigned layerCount, const HGrTexture* texture, const unsigned* texOp,
                             const uint32_t* texFlags, const int* texArray,
                             const int* texTransform, uint32_t materialFlags, unsigned sortOrder);
// Explicit passes of texture stages: per pass its buffer op and stage
// count; per stage its argument word, texture (null: a stage without one),
// colour and alpha ops, and optionally flags, slot and transform.
HGrMaterial GrMaterialCreatePasses(unsigned passCount, const unsigned* bufferOp,
                                   const unsigned* stageCount, unsigned stageTotalCount,
                                   const uint32_t* stageArgs, const HGrTexture* texture,
                                   const unsigned* texColorOp, const unsigned* texAlphaOp,
                                   const uint32_t* texFlags, const int* texArray,
                                   const int* texTransform, uint32_t materialFlags,
                                   unsigned sortOrder);
// Non-zero when the device can draw the material.
int GrDeviceValidateMaterial(HGrDevice device, HGrMaterial material);

// Shader constants by name: one id per name for the whole run, from 0 in
// order of first registration; a name registered again with another
// register count keeps the smaller.
unsigned GrMaterialConstantRegister(const char* name, unsigned registerCount);
unsigned GrMaterialConstantId(const char* name);
// Material programs: shader bytecode with the names of the constants it
// reads, shared by bytes and kind (a shared program keeps its first names).
using HGrMaterialProgram = HHandle;
HGrMaterialProgram GrMaterialProgramCreate(int vertexProgram, unsigned byteCount,
                                           const void* bytes, unsigned constantCount,
                                           const char* const* constantNames);
// Materials of programs, of a material file and of a material file's bytes.
HGrMaterial GrMaterialCreateWithProgram(unsigned passCount, const HGrMaterialProgram* pixelProgram,
                                        const HGrMaterialProgram* vertexProgram,
                                        const unsigned* textureCount, const HGrTexture* textures,
                                        const uint32_t* texFlags, const int* texArray,
                                        const int* texTransform, const unsigned* frameBlend,
                                        unsigned materialFlags, unsigned sortOrder);
HGrMaterial GrMaterialCreateFromFile(const char16_t* filename, unsigned textureCount,
                                     const HGrTexture* textures, unsigned texTransformCount,
                                     const uint32_t* texTransform, unsigned materialFlags);
HGrMaterial GrMaterialCreateFromData(unsigned byteCount, const void* bytes,
                                     unsigned textureCount, const HGrTexture* textures,
                                     unsigned texTransformCount, const uint32_t* texTransform,
                                     unsigned materialFlags);
// Whether the material can be drawn now (its textures loaded when asked).
bool GrMaterialIsReady(HGrMaterial material);

// Vertex codes, geosets and dynasets.
#include "engine/gr/grdyn.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grlight.h"

// Models: submodels pairing a geometry (a geoset or dynamic geometry)
// with a material, drawn with the frustum snapshot they captured last
// (GrModelCaptureTransforms before the first draw). While a model is
// queued for drawing (from GrDeviceDrawModels to the device's next flush)
// its geometry, materials, snapshot and light zones must not change.
// visible and colours may be null (1 and 0xFFFFFFFF for every submodel).
HGrModel GrModelCreate(unsigned submodelCount, const HGrGeoset* geosets,
                       const HGrMaterial* materials, const unsigned* visible,
                       const uint32_t* colors);
// One submodel of count geoset instances (each of one group) placed by
// world rows x, y, z (four floats each) with texture rows u, v (three
// floats each); nibble k of texCoordSpec fills texture set k with the
// instance's x, y translation (1) or clears it (2). Null, logged, when the
// instances hold more than 65536 vertices.
HGrModel GrModelCreateMerged(unsigned count, const HGrGeoset* geosets, HGrMaterial material,
                             const float (*xWorld)[4], const float (*yWorld)[4],
                             const float (*zWorld)[4], const float (*uTexture)[3],
                             const float (*vTexture)[3], uint32_t texCoordSpec);
// Tag 0, render group 0, no counts; the snapshot and zone shared.
HGrModel GrModelCopy(HGrModel model);
void GrModelSetColor(HGrModel model, uint32_t color);
void GrModelSetSubmodelColor(HGrModel model, unsigned index, uint32_t color);
// Replaces the top byte of every submodel's colour.
void GrModelSetAlpha(HGrModel model, unsigned alpha);
// Visible submodels are drawn and hit-tested.
void GrModelSetVisible(HGrModel model, unsigned visible);
void GrModelSetSubmodelVisible(HGrModel model, unsigned index, unsigned visible);
void GrModelSetSubmodelConstant(HGrModel model, unsigned index, unsigned constantId,
                                const float value[4]);
void GrModelSetSubmodelMaterial(HGrModel model, unsigned index, HGrMaterial material);
void GrModelSetMaterial(HGrModel model, HGrMaterial material);
// New geometry keeps the world transforms that still exist.
void GrModelSetSubmodelGeoset(HGrModel model, unsigned index, HGrGeoset geometry);
void GrModelSetGeosets(HGrModel model, unsigned count, const HGrGeoset* geometry);
void GrModelSetTag(HGrModel model, uint32_t tag);
void GrModelSetRenderGroup(HGrModel model, unsigned group);
// Stores the current world transform as world transform index; Apply
// makes it the current world transform.
void GrModelSetTransform(HGrModel model, unsigned index);
void GrModelApplyTransform(HGrModel model, unsigned index);
// Store the current texture or perturbation transform as entry index; the
// entries below a new index read as all zero until set.
void GrModelSetTextureTransform(HGrModel model, unsigned index);
void GrModelSetPerturbTransform(HGrModel model, unsigned index);
// Capture the current frustum snapshot for the next draws.
void GrModelCaptureTransforms(HGrModel model);
void GrModelCaptureTransformsList(unsigned count, const HGrModel* models);
// The box holding every group of the models as their last pose placed
// them (world space); false, and both corners zero, when they have none.
bool GrModelGetExtent(unsigned count, const HGrModel* models, CVector3* min, CVector3* max);
// zone null: lights from the zone current at draw time.
void GrModelSetLightZone(unsigned count, const HGrModel* models, HGrLightZone zone);
void GrModelSetCurrentLightZone(unsigned count, const HGrModel* models);
// Frame-cache references: a cached model must not be closed.
void GrModelCacheAddRef(unsigned count, const HGrModel* models);
void GrModelCacheRelease(unsigned count, const HGrModel* models);
// Nonzero when a submodel was hit nearer than *nearest, which it lowers.
// slope 0: a ray, else a cone widening by slope per unit. options bit 0
// skips translucent submodels.
int GrModelIntersectRay(HGrModel model, const CVector3& origin, const CVector3& direction,
                        float slope, float* nearest, unsigned options);
// Over the submodel spheres of the models: the horizontal reach from point
// and the vertical extent {min, max}.
void GrModelsGetCylinder(unsigned count, const HGrModel* models, const CVector2& point,
                         float* reach, float zRange[2]);

// Fonts.
// flag: the coverage levels are computed from the glyphs.
HGrFont GrFontCreate(unsigned flag, unsigned cellWidth, unsigned cellHeight);
// The built-in font: cell 8 x 14, glyphs for 0x21..0x7E.
HGrFont GrFontCreateDefault();
// Adds characters first .. term - 1 backed by the glyph file fileName.
void GrFontAddRange(HGrFont font, unsigned first, unsigned term, const char16_t* fileName);
void GrFontGetCellSize(HGrFont font, unsigned* cellWidth, unsigned* cellHeight);
// How many of the chars characters fit into width when drawn at height, and
// their width. A character 0 ends the text early.
void GrFontMeasureText(HGrFont font, const char16_t* text, unsigned chars, float width,
                       float height, unsigned flags, unsigned* outChars, float* outWidth);
// One line of text as a model at origin {x, y, z}, clipped to clip {x0, y0,
// x1, y1}, in colour (ARGB). flags: 0x1 bold, 0x2 an underscore marks the
// next character (drawn underlined; two in a row draw one), 0x4 inverse,
// 0x8 outline, 0x10 shadow, 0x20 upper shadow, 0x40 glow (one of these
// effects at a time), 0x80 strike-through, 0x100 underline.
HGrModel GrFontBuildModel(HGrFont font, const char16_t* text, unsigned chars, float height,
                          const float origin[3], const float clip[4], uint32_t color,
                          unsigned flags);
// Releases the glyph data of ranges unused for five minutes.
void GrFontFlushPages();
// The fonts' per-frame upkeep (the device's end of frame runs it).
void GrFontEndFrame();

// Primitive builders. Geometry has the vertex code 0x105 (position,
// normal, one uv pair) and 16-bit triangle lists; model builders make one
// submodel and keep no handle of their own. Bad extents and fewer than 3
// rings are assertions answered with none.
// A box: fans on the bottom and top, u once around the sides in quarters.
HGrGeoset GrBuildBoxGeoset(const CVector3& minPoint, const CVector3& maxPoint);
// A closed cylinder of rings segments between zRange {bottom, top}.
HGrGeoset GrBuildRingGeoset(const CVector2& centre, float radius, const float zRange[2],
                            unsigned rings);
HGrModel GrBuildRingModel(const CVector2& centre, float radius, const float zRange[2],
                          unsigned rings, HGrMaterial material);
// A flat fan facing -z; uvMode 1 maps it into [0, 1], any other gives the
// unit circle's cosine and sine.
HGrModel GrBuildDiscModel(const CVector3& centre, float radius, unsigned rings, unsigned uvMode,
                          HGrMaterial material);
// rect {x0, y0, x1, y1} at depth z facing -z; uvMode 1 maps it into
// [0, 1] with v down, any other into [-1, 1].
HGrGeoset GrBuildRectGeoset(const float rect[4], float z, unsigned uvMode);
HGrModel GrBuildRectModel(const float rect[4], float z, unsigned uvMode, HGrMaterial material);
// One 4 x 4 block of the colour: DXT1 (8 bytes) for alpha 0 (transparent
// black) and 255, else DXT5 (16 bytes).
void GrBuildSolidColorBlock(uint32_t color, unsigned* format, uint8_t block[16]);
// 4 x 4 textures of three levels, each the one block.
HGrTexture GrTextureCreateSolidColor(uint32_t color);
HGrTexture GrTextureCreateSolidColorFlags(uint32_t color, unsigned flags);
HGrTextureCube GrTextureCubeCreateSolidColor(uint32_t color, unsigned flags);
// One layer over a solid texture: loaded when opaque, else alpha-blended.
HGrMaterial GrMaterialCreateSolidColor(uint32_t color);
HGrMaterial GrMaterialCreateSolidColorFlags(uint32_t color, unsigned materialFlags,
                                            unsigned texFlags);
