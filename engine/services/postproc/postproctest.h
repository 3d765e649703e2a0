// Test access to post-processing (test support, postproc_testsupport.cpp,
// not in the program): the pass materials handed in, and the state the
// tests read.
#pragma once

#include <cstdint>

#include "engine/services/postproc/postproc.h"
#include "engine/services/postproc/postprocpass.h"

// The material file bytes of a pass (null: none); the caller keeps them
// alive while post-processing may draw.
void PostProcTestSetPassMaterial(unsigned pass, const void* bytes, unsigned byteCount);
// Every pass back to the program's own material.
void PostProcTestRestorePassMaterials();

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
