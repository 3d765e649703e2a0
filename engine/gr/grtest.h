// Test access to the graphics core: what a device was asked to draw, and
// the switches a test needs in place of a real back end. Only tests include
// this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/gr/gr.h"

// One model handed to GrDeviceDrawModels.
struct GrTestDraw {
    uint32_t tag;          // GrModelSetTag, 0 when none
    unsigned renderGroup;
    unsigned alpha;        // 255 unless GrModelSetAlpha
    unsigned submodels;
    uint32_t color;        // first submodel's solid colour, or the text colour
    std::u16string text;   // the text of a font model
    float world[16];       // the transform stored by GrModelSetTransform
    float viewport[4];     // the device viewport when it was drawn
    unsigned call;         // the GrDeviceDrawModels call it came with (from 1)
    HGrModel model;        // the handle that was drawn (valid while the caller holds it)
};

// Whether flushes (and so validation) succeed on the device.
void GrTestSetUsable(HGrDevice device, int usable);
// Validations that reached the back end (the dirty mask was not zero).
unsigned GrTestValidateCount(HGrDevice device);
uint32_t GrTestDirtyMask(HGrDevice device);
// Models drawn since the last clear, in order; ended frames.
const std::vector<GrTestDraw>& GrTestDrawn(HGrDevice device);
void GrTestClearDrawn(HGrDevice device);
unsigned GrTestFramesEnded(HGrDevice device);
// The adapter capabilities GrDeviceEnumAdapter answers (default
// GR_ADAPTER_HW_CURSOR).
void GrTestSetAdapterCaps(HGrDevice device, uint32_t caps);
// The hardware cursor last set: its texture's name (empty when removed),
// hot spot, and how often it was set.
struct GrTestCursor {
    std::u16string texture;
    unsigned hotX, hotY;
    unsigned sets;
};
GrTestCursor GrTestGetCursor(HGrDevice device);
// The device calls in order: "clear:<flags>", "validate", "draw:<models>",
// "cursor", "read", "end".
const std::vector<std::string>& GrTestTrace(HGrDevice device);
// Live objects of each kind, to check that owners release what they made.
struct GrTestCounts {
    unsigned textures, materials, geosets, models, fonts;
};
GrTestCounts GrTestObjectCounts();
// A model's text and tag (for models that were not drawn).
std::u16string GrTestModelText(HGrModel model);
uint32_t GrTestModelTag(HGrModel model);
// A model's first geoset as {x, y, z, u, v} vertices and its indices.
std::vector<float> GrTestModelVertices(HGrModel model);
std::vector<uint16_t> GrTestModelIndices(HGrModel model);
unsigned GrTestModelAlpha(HGrModel model);
// The submodels' colour (GrModelSetColor, with GrModelSetAlpha's alpha).
uint32_t GrTestModelColor(HGrModel model);
// The texture transforms stored, 16 floats each.
std::vector<float> GrTestModelTextureTransforms(HGrModel model);
unsigned GrTestModelEnabled(HGrModel model);
unsigned GrTestModelCached(HGrModel model);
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
// A created texture's texels (row 0 first) and the copies made into it.
std::vector<uint32_t> GrTestTexturePixels(HGrTexture texture);
struct GrTestBlit {
    std::u16string source;
    int dstX, dstY, srcX, srcY, width, height;
    int blend;
};
std::vector<GrTestBlit> GrTestTextureBlits(HGrTexture texture);
