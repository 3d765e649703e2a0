// Post-processing: the 3-D scene drawn into a render-target texture, then
// onto the screen through full-screen passes that add bloom, a wavy
// distortion, motion blur, desaturation and a colour tint.
//
// Effects, by bit of the effect mask: 1 bloom, 2 overlay models (a second
// model list drawn over the passes), 4 motion blur, 8 saturation and
// tint. Distortion has no bit: while its target is set its pass takes the
// place of the bloom pass. Every effect value moves toward its target by
// critically damped smoothing (1 s), and one more smoothed value, the fade
// weight, blends every effect between its base and its target; a fade out
// to 0 forgets the targets.
//
// The passes are binary material files read by the back end's shaders:
// ten of them, drawn on a quad or a 40 x 40 grid from render targets 1 to
// 4 (1 and 2 a quarter of the screen, 3 and 4 full size; 0 is the device
// itself). The program carries no pass materials of its own yet: until the
// back end supplies them, a device with the capabilities still draws the
// plain way (logged once), as a device without them does: the scene, and
// for bloom a quad that brightens the frame.
//
// Interactive thread only, like the device.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"

using HGrModel = HHandle;
using HGrTexture = HHandle;

enum : uint32_t {
    POSTPROC_EFFECT_BLOOM = 0x1,
    POSTPROC_EFFECT_OVERLAY = 0x2,  // in the set targets: distortion
    POSTPROC_EFFECT_MOTION_BLUR = 0x4,
    POSTPROC_EFFECT_TINT = 0x8,
};

inline constexpr unsigned POSTPROC_TARGETS = 5;

// Whether the default device's capabilities and video memory suffice for
// the passes (changes nothing).
bool PostProcIsSupported();
// Reads the device's capabilities and video memory; when they suffice,
// every effect may be drawn and targets 1 to 3 are made.
void PostProcCheckSupport();
int PostProcIsEnabled();  // whether support was checked
// Releases targets, passes and the brightening quad; effects at base;
// support unchecked.
void PostProcReset();
void PostProcResetParams();
void PostProcFadeIn(float duration);
void PostProcFadeOut(float duration);
void PostProcSetEffect1Base(float amount, int addSmooth);
void PostProcSetEffect1Target(float amount);
void PostProcSetEffect2Target(float amplitude, float frequency, float speed);
void PostProcSetEffect4Target(float a, float b);
// colour: ARGB, alpha unused.
void PostProcSetEffect8Base(float a, uint32_t color, float b);
void PostProcSetEffect8Target(float a, uint32_t color, float b);
void PostProcUpdate(float elapsed);
// Draws the frame: the scene with or without the passes, then the overlay
// models (on the passes' path only). The lists are not changed.
void PostProcRender(const CArray<HGrModel>* scene, const CArray<HGrModel>* overlay,
                    int clearColor, uint32_t color);
HGrTexture PostProcGetRenderTarget(unsigned slot);
// Adds target slots (bit 2 slot 1 ... bit 16 slot 4) and makes them.
void PostProcEnableTargets(uint32_t mask);
void PostProcReleaseTargets();
