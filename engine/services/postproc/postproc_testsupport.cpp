// Post-processing's test support: tests hand in the pass materials that the
// program's own table would hold, and read its state back (postprocpass.h).
// The tests link it, the program does not.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/services/postproc/postprocpass.h"
#include "engine/services/postproc/postproctest.h"

// Tests write through to the live pass material table and read g_postProc directly, so results
// reflect the last update or frame. The table keeps the caller's pointer, not a copy, so the bytes
// must outlive their entry; null leaves the pass without a material.
void PostProcTestSetPassMaterial(unsigned pass, const void* bytes, unsigned byteCount) {
    ASSERT(pass < POSTPROC_PASSES);
    g_postProcPassMaterials[pass] = PostProcPassMaterial{bytes, byteCount};
}

void PostProcTestRestorePassMaterials() {
    for (unsigned pass = 0; pass < POSTPROC_PASSES; ++pass)
        g_postProcPassMaterials[pass] = g_postProcBuiltinPassMaterials[pass];
}

PostProcTestState PostProcTestGetState() {
    PostProcTestState out{};
    out.fadeWeight = g_postProc.fade.value[0];
    out.fadeTarget = g_postProc.fade.target[0];
    out.bloom = g_postProc.bloomAmount;
    for (unsigned i = 0; i < 2; ++i) {
        out.motionBlur[i] = g_postProc.motionCurrent[i];
        out.tint[i] = g_postProc.tintCurrent[i];
    }
    // Distortion is the smoothed value itself, while the colour is the current one after fading:
    // from white towards red at weight 0.25, green reads 0.75.
    for (unsigned i = 0; i < 3; ++i) {
        out.tintColor[i] = g_postProc.colorCurrent[i];
        out.distortion[i] = g_postProc.distortion.value[i];
    }
    out.phase = g_postProc.phase;
    out.targetsSet = g_postProc.targetsSet;
    out.activeMask = g_postProc.activeMask;
    out.supportMask = g_postProc.supportMask;
    out.supported = g_postProc.supported;
    out.checked = g_postProc.checked;
    out.failed = g_postProc.failed;
    out.width = g_postProc.width;
    out.height = g_postProc.height;
    return out;
}

HGrModel PostProcTestGetQuad() {
    return g_postProc.quad;
}

// Indexes the 13 cache slots, not the ten POSTPROC_PASS_* values. The handle is lent without a new
// reference, so callers don't close it.
HGrModel PostProcTestGetPassModel(unsigned slot) {
    ASSERT(slot < POSTPROC_PASS_SLOTS);
    return g_postProc.passes[slot].model;
}

// Maps a place among the ten constants to its registered id, which indexes the device's constant
// array.
unsigned PostProcTestConstantId(unsigned i) {
    ASSERT(i < POSTPROC_CONSTANTS);
    return g_postProc.constantIds[i];
}
