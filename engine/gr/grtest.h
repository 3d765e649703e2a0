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
// Live objects of each kind, to check that owners release what they made.
struct GrTestCounts {
    unsigned textures, materials, geosets, models, fonts;
};
GrTestCounts GrTestObjectCounts();
// A model's text and tag (for models that were not drawn).
std::u16string GrTestModelText(HGrModel model);
uint32_t GrTestModelTag(HGrModel model);
