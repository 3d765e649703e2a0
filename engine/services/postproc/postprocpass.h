// Inside post-processing: its passes, the pass materials it draws its
// full-screen passes with, and its state (postproc.cpp), shared with its
// test support (postproc_testsupport.cpp).
#pragma once

#include <cstdint>

#include "base/rtl/math.h"
#include "engine/gr/gr.h"
#include "engine/services/postproc/postproc.h"

// The full-screen passes, in the order of the pass material table.
enum : unsigned {
    POSTPROC_PASS_BLOOM_ADD,
    POSTPROC_PASS_BLOOM_ADD_SMOOTH,
    POSTPROC_PASS_BLOOM_SATURATION,
    POSTPROC_PASS_BLOOM_SATURATION_TINT,
    POSTPROC_PASS_DISTORTION,
    POSTPROC_PASS_BLUR1,
    POSTPROC_PASS_BLUR2,
    POSTPROC_PASS_COPY,
    POSTPROC_PASS_DOWNSAMPLE,
    POSTPROC_PASS_MOTION_BLUR,
    POSTPROC_PASSES
};

// One material file's bytes a pass (POSTPROC_PASS_*). Null bytes: the pass
// has none, and a frame that needs it is drawn without post-processing.
// Whoever fills the table keeps the bytes alive while post-processing may
// draw.
struct PostProcPassMaterial {
    const void* bytes = nullptr;
    unsigned byteCount = 0;
};
// The program's own (tools/ppmtlgen.py), and the table the passes read,
// which starts as a copy of them.
extern const PostProcPassMaterial g_postProcBuiltinPassMaterials[POSTPROC_PASSES];
extern PostProcPassMaterial g_postProcPassMaterials[POSTPROC_PASSES];

// The pass cache's slots and the shader constants post-processing
// registers.
inline constexpr unsigned POSTPROC_PASS_SLOTS = 13;
inline constexpr unsigned POSTPROC_CONSTANTS = 10;

struct PostProcPassSlot {
    const void* bytes = nullptr;
    HGrModel model = nullptr;
    bool grid = false;
    HGrTexture textures[2] = {nullptr, nullptr};
};

struct PostProcState {
    CSmoothValue fade{1.0f, {0}, {0}, {0}};
    // bloom
    float bloomBase = 0;
    CSmoothValue bloom{1.0f, {0}, {0}, {0}};
    int bloomAddSmooth = 0;
    float bloomAmount = 0;
    // distortion: amplitude, frequency, speed
    CSmoothValue3 distortion{1.0f, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    float phase = 0;
    // motion blur
    float motionBase[2] = {0, 1};
    CSmoothValue2 motion{1.0f, {0, 1}, {0, 1}, {0, 0}};
    float motionCurrent[2] = {0, 1};
    // saturation and tint
    float tintBase[2] = {0, 1};
    CSmoothValue2 tint{1.0f, {0, 1}, {0, 1}, {0, 0}};
    float colorBase[3] = {1, 1, 1};
    CSmoothValue3 color{1.0f, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
    float tintCurrent[2] = {0, 1};
    float colorCurrent[3] = {1, 1, 1};

    uint32_t targetsSet = 0;
    uint32_t activeMask = 0;
    int checked = 0, supported = 0;
    uint32_t supportMask = 0;
    HGrModel quad = nullptr;  // the brightening quad
    bool missingLogged = false;
    bool tintClashLogged = false;

    // render targets
    int failed = 0;
    unsigned width = 0, height = 0;
    HGrTexture targets[POSTPROC_TARGETS] = {};
    unsigned resetCount = 0;
    uint32_t wanted = 0;
    HGrTexture active = nullptr;

    // the pass cache
    HGrGeoset quadGeoset = nullptr;
    HGrGeoset gridGeoset = nullptr;
    PostProcPassSlot passes[POSTPROC_PASS_SLOTS];
    unsigned constantIds[POSTPROC_CONSTANTS] = {};
    bool constantsRegistered = false;
};
extern PostProcState g_postProc;
