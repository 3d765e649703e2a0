// Streak trails: the fading ribbon a blade or a missile draws behind it.
//
// A streak spans the two action points (key 0x5D820664) of a source model:
// every drawn frame it adds quads from the edge made last to the points'
// current places, at a rate that makes the class's quad count over the
// streak's duration, while older quads fade at the class's alpha per fade
// time. The new edges of one frame lie on the camera's three-point curve
// through the last two samples and the new one, so a fast swing draws an
// arc, not a chord. All quads of a streak are one dynamic vertex set drawn
// by one model; faded quads are reused before the set grows.
//
// The global list holds a reference to every streak; the list lets go of a
// streak once all its quads have faded after the last was made. An HStreak
// handle ("HStreak") holds another reference, so a streak outlives neither.
//
// Durations come from the server (flight times, an attack's time left): one
// of 60 s or more is logged and makes no streak. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HModel = HHandle;
using HGrModel = HHandle;
using HStreak = HHandle;

inline constexpr uint32_t AV_STREAK_KEY = 0x5D820664;
inline constexpr float AV_STREAK_DURATION_MAX = 60.0f;
inline constexpr uint32_t AV_STREAK_FLAG_NO_HANDLE = 0x1;
inline constexpr uint32_t AV_STREAK_SOLID_COLOR = 0xFFC04040;
inline constexpr unsigned AV_STREAK_VERTEX_SIZE = 24;
inline constexpr unsigned AV_STREAK_QUAD_VERTICES = 6;

// A streak class as the streaks read the constant table's record: the quad
// count is its flags word, the fade time its size; its colour word holds
// the hue (bits 0-7), saturation (8-15) and brightness (16-23) as signed
// bytes and the alpha in the top byte.
struct AvStreakClass {
    uint32_t quadCount;
    float fadeTime;
    uint32_t textureFileId;  // 0: a solid colour
    int8_t hue, saturation, brightness;
    uint8_t alpha;
};
AvStreakClass AvStreakClassGet(uint32_t streakClass);

// None without a model, for a duration of 0 or less (or of 60 s or more,
// logged), or when the model lacks two action points of AV_STREAK_KEY (or
// the second is at +infinity); none also with AV_STREAK_FLAG_NO_HANDLE, the
// streak then lives by the list's reference alone.
HStreak AvStreakCreate(uint32_t streakClass, HModel model, float duration, uint32_t flags);
// Updates every streak, appends the models of those still running and
// captures their transforms; true when the list grew.
bool AvStreakUpdateAll(float elapsed, CArray<HGrModel>* list);
// Lets go of every streak of the list; HStreak handles must be closed first.
void AvStreakDestroyAll();
unsigned AvStreakCount();

// Tests: the quads of a streak (alpha of the old and new edge's A and B
// vertices; u of its old edge) and its counts.
struct AvStreakQuadInfo {
    uint8_t oldAlphaA, oldAlphaB, newAlphaA, newAlphaB;
    float oldU;
    CVector3 newA, newB;
};
unsigned AvStreakGetCreated(HStreak streak);
unsigned AvStreakGetQuadCount(HStreak streak);
AvStreakQuadInfo AvStreakGetQuad(HStreak streak, unsigned index);
// The new edge's alpha of a quad made at fraction f after one of old alpha
// (the class alpha given).
uint8_t AvStreakBlendAlpha(uint8_t oldAlpha, uint8_t classAlpha, float fraction);
// Lowers a vertex alpha by d, not below 0.
uint8_t AvStreakFadeAlpha(uint8_t alpha, unsigned d);
