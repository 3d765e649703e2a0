// Test access to post-processing: the pass materials handed in (test
// support, postproc_testsupport.cpp, not in the program), and the state the
// tests read.
#pragma once

#include <cstdint>

#include "engine/services/postproc/postproc.h"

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

// The material file bytes of a pass (null: none); the caller keeps them
// alive while post-processing may draw.
void PostProcTestSetPassMaterial(unsigned pass, const void* bytes, unsigned byteCount);

struct PostProcTestState {
    float fadeWeight, fadeTarget;
    float bloom;           // the current amount
    float motionBlur[2];   // current (a, b)
    float tint[2];         // current (a, b)
    float tintColor[3];    // current
    float distortion[3];   // smoothed amplitude, frequency, speed
    float phase;
    uint32_t targetsSet;   // bits of the effects whose targets are set
    uint32_t activeMask;
    uint32_t supportMask;
    int supported, checked, failed;
    unsigned width, height;  // of the targets
};
PostProcTestState PostProcTestGetState();
// The brightening quad (null until the plain path drew bloom) and the
// pass model of a cache slot (0 to 12).
HGrModel PostProcTestGetQuad();
HGrModel PostProcTestGetPassModel(unsigned slot);
// The id of constant i of the ten, in their registration order.
unsigned PostProcTestConstantId(unsigned i);
