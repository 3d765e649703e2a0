// Character shadows: a ground overlay under each character.
//
// A shadow is either a soft round blob (archive texture AV_SHADOW_BLOB_FILE)
// or a texture into which the character's model is drawn from the sun. The
// rendered ones are few: the shadow quality (0..4) gives one group of
// render-target textures (none, 1 or 9 of 128 x 128, or 32 of 256 x 256),
// built only when the device can render into textures, and those go to the
// characters nearest the controlled one. The shadow of the controlled
// character takes its texture at once when made; the others change hands in
// batches, fading out over a quarter of a second in their old form and in
// again in the new one. Big casters (radius or height past the caps) are
// always blobs.
//
// The character view owns its shadow (a handle; closing the last one frees
// the overlay and the texture) and draws it every frame it is wanted; the
// agent views' update and render run AvShadowUpdate and AvShadowRegroup.
// Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HShadow = HHandle;
using HModel = HHandle;

inline constexpr uint32_t AV_SHADOW_KEY = HANDLE_KEY('s', 'h', 'd', 'w');
inline constexpr int AV_SHADOW_QUALITIES = 5;
inline constexpr uint32_t AV_SHADOW_BLOB_FILE = 9087;
// Device capability bit (metric 19): render targets can be drawn into.
inline constexpr uint32_t AV_SHADOW_CAPS_RENDER_TARGET = 0x80000;
// Shadows fade from AV_SHADOW_FADE_START to the far distance: the shadow
// preference's value 4 draws them farther.
inline constexpr float AV_SHADOW_FADE_START = 1000.0f;
inline constexpr float AV_SHADOW_DISTANCE = 1500.0f;
inline constexpr float AV_SHADOW_DISTANCE_FAR = 2500.0f;
inline constexpr unsigned AV_SHADOW_PREF = 4;
inline constexpr int32_t AV_SHADOW_PREF_FAR = 4;
// Casters at or past these (scaled) are blobs for good.
inline constexpr float AV_SHADOW_RADIUS_CAP = 150.0f;
inline constexpr float AV_SHADOW_HEIGHT_CAP = 200.0f;
// Fade rates of a change of hands, per second.
inline constexpr float AV_SHADOW_TRANSITION_RATE = 4.0f;
// The sun's elevation is kept within 40 and 85 degrees.
inline constexpr float AV_SHADOW_SUN_MIN = 0.69813174f;
inline constexpr float AV_SHADOW_SUN_MAX = 1.4835298f;

// The start and end with the map (the sun, the blob texture, the target and
// the groups of the current quality).
void AvShadowInit();
void AvShadowDestroy();
// The quality 0..4; any other value asserts. Setting the current one does
// nothing.
int AvShadowGetPref();
void AvShadowSetPref(int quality);
// 2500 when the shadow preference asks for far shadows, else 1500.
float AvShadowGetDistance();

// A shadow of the model at position; a priority shadow (the controlled
// character's) takes its texture at once.
HShadow AvShadowCreate(HModel model, const CVector3& position, bool priority);
// The frame's step: colour and fade, then the rendered texture or the
// blob moved under the caster. True when the model was drawn into the
// shadow's texture, which advanced its animation by elapsed x speed.
bool AvShadowDraw(HShadow shadow, HModel model, const CVector3& position, uint32_t plane, float elapsed,
                  float speed, float cameraDistance);
// Fades the shadow out over seconds; 0 shows it again at once.
void AvShadowFadeOut(HShadow shadow, float seconds);
// The proximity transitions: AvShadowRegroup (in the render) starts one
// when the nearest characters changed, AvShadowUpdate (in the update)
// swaps the textures once the first shadow faded out.
void AvShadowRegroup(uint32_t controlledAgent);
void AvShadowUpdate();

// The in-place sort of the shadows by key: a quicksort with the middle
// element as pivot and an explicit stack, here over bare keys.
void AvShadowSortKeys(float* keys, unsigned count);

// ---- tests
struct AvShadowInfo {
    int group;  // -1: a blob
    int index;
    int pendingGroup;
    bool inTransition;
    bool dirty;
    float fade, rate;
    float radius, height;  // the rendered extents
    HHandle overlay;
    HHandle texture;  // the overlay's: the blob's or the rendered one
};
void AvShadowGetInfo(HShadow shadow, AvShadowInfo* info);
// The sun's elevation in use (radians) and the number of shadow textures.
float AvShadowGetSunElevation();
unsigned AvShadowGetTextureCount();
unsigned AvShadowGetTransitionCount();
// Forgets everything without the map (after AvShadowDestroy or instead);
// test support.
void AvShadowTestReset();
