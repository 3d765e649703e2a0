// Procedural effects: what particle clouds (grcloud.h), lightning
// (grlightning.h) and streaks (grstreak.h) share.
//
// An effect is dynamic geometry (grdyn.h) of id kind DDI_GEOMETRY with one
// group whose transform index is the effect's first creation argument. Its
// handle has the geometry access key grgm and the type name "HGrCloud",
// "HGrLightning" or "HGrStreak". Nothing of its drawing is stored: the
// owner advances the simulation with an update call, and when the back end
// draws the effect it asks through callbacks 10 to 13 for the vertex code
// (always GR_EFFECT_FVF), the counts and then the vertices and 16-bit
// indices, which the effect writes straight into the back end's buffers.
//
// The draw request. OutputVertices gets the counts the effect answered,
// the buffers, the drawing submodel's transforms (the effects read only the
// first, M) and the snapshot's camera matrix V. Request flag
// GR_EFFECT_REQUEST_HALF_COLOR halves every colour channel, alpha included;
// any of GR_EFFECT_REQUEST_SORT asks a cloud to sort its particles back to
// front first.
//
// Random numbers come from the runtime's shared 15-bit generator
// (RandomStdNext), in exactly the order each effect gives, and are never
// seeded here: a test that seeds it gets the same effect every time. A
// range {min, range} draws nothing when range is 0.
//
// Ramps: keys (time, value) resampled into a table of floor(60 L) + 1
// entries (capped) over a lifetime L; an age a reads entry
// min(n - 1, round(a x rate)) with rate = (n - 1) / L.
//
// Limits. Indices are 16 bits, so no effect makes more than
// GR_EFFECT_MAX_VERTICES vertices: clouds stop emitting at
// GR_CLOUD_MAX_PARTICLES, lightning strikes no further bolt once another
// would not fit, and a streak keeps at most GR_STREAK_MAX_POINTS points.
// The random vector draws reject samples; sizes that could keep them
// rejecting for ever (an infinite or NaN range) give up after
// GR_EFFECT_MAX_TRIES tries and give the zero vector.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"
#include "engine/gr/grdyn.h"
#include "engine/gr/grgeo.h"

using HGrCloud = HHandle;
using HGrLightning = HHandle;
using HGrStreak = HHandle;

inline constexpr uint32_t GR_EFFECT_FVF = 0x109;  // position, diffuse, one texture set
inline constexpr uint32_t GR_EFFECT_REQUEST_HALF_COLOR = 0x2000;
inline constexpr uint32_t GR_EFFECT_REQUEST_SORT = 0x20000 | 0x40000 | 0x80000;
inline constexpr unsigned GR_EFFECT_MAX_VERTICES = 65536;
inline constexpr unsigned GR_EFFECT_MAX_TRIES = 64;

// The vertex of every effect (code GR_EFFECT_FVF).
struct GrEffectVertex {
    float x, y, z;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(GrEffectVertex) == 24);

// A range stored as {min, range = max - min}.
struct GrEffectRange {
    float min;
    float range;
};

// Asserts "range.min <= range.max".
GrEffectRange GrEffectRangeFrom(float min, float max);
inline bool GrEffectRangeIsZero(const GrEffectRange& r) { return r.min == 0 && r.range == 0; }
// min when range is 0 (no draw), else R x range / 32767 + min.
float GrEffectRangeDraw(const GrEffectRange& r);
// R x (2 / 32767) - 1.
float GrEffectSignedDraw();
// The zero vector for {0, 0}; a point in the ball of radius range for
// {0, range}; else a random direction times a range draw.
CVector3 GrEffectRandomVector(const GrEffectRange& r);
// The same, negated when it points away from normal.
CVector3 GrEffectRandomHemisphere(const GrEffectRange& r, const CVector3& normal);

inline uint32_t GrEffectHalveColor(uint32_t color) { return (color >> 1) & 0x7F7F7F7F; }
inline uint32_t GrEffectRequestColor(uint32_t color, uint32_t requestFlags) {
    return (requestFlags & GR_EFFECT_REQUEST_HALF_COLOR) ? GrEffectHalveColor(color) : color;
}

// floor(60 L) + 1 entries, at most cap (and at least 1).
unsigned GrEffectRampLength(float lifetime, unsigned cap);
// (n - 1) / L; 0 for a one-entry table.
float GrEffectRampRate(unsigned n, float lifetime);
// min(n - 1, round(age x rate)).
unsigned GrEffectRampIndex(float age, float rate, unsigned n);
// Resample keyCount keys (times ascending) into n entries at rate.
void GrEffectResampleScale(float* out, unsigned n, float rate, unsigned keyCount,
                           const float* times, const float* values);
void GrEffectResampleColor(uint32_t* out, unsigned n, float rate, unsigned keyCount,
                           const float* times, const uint32_t* colors);

// The box an update collects: empty (+inf, -inf) until a point is added.
struct GrEffectBox {
    CVector3 min;
    CVector3 max;
};
void GrEffectBoxReset(GrEffectBox* box);
void GrEffectBoxAdd(GrEffectBox* box, const CVector3& p);
void GrEffectBoxUnion(GrEffectBox* box, const GrEffectBox& other);

// The effect object of a handle: the handle's object must be geometry
// (logged and asserted as for every id object) of the effect's own class.
template <class T>
T* IGrEffectFromHandle(HHandle handle) {
    GrIdObject* object = GrIdFromHandle(handle, GR_KEY_GEOMETRY, DDI_GEOMETRY);
    T* ptr = dynamic_cast<T*>(object);
    ASSERT(ptr);
    return ptr;
}
