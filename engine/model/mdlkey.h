// Key tracks of model animation: the key lookup, the interpolations and
// the quaternion helpers (mdlkey.cpp).
//
// A track of n keys is n i32 key times, strictly increasing, followed at
// once by n values; tracks are packed inside the model file, so every
// pointer here is a byte pointer read little-endian, at any alignment. A
// stored track has no keys or at least two (the loader checks it); the
// lookups assert it, as they assert increasing times.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"

// Key index i and fraction f of time t: index 0 and fraction 0 at or before
// the first key, index n - 2 and fraction 1 at or after the last.
void ModelKeyFind(const uint8_t* keyTimes, unsigned keyCount, int32_t t, unsigned* index, float* fraction);
// One lookup's result, for the next track read at the same time: a track
// of as many keys whose keys at index and index + 1 fall at the same
// times can only give the same index and fraction (its times increase,
// so one pair of keys brackets t), so it skips the search and the
// division. The tracks of one bone often share their key times.
struct ModelKeyAt {
    const uint8_t* times = nullptr;  // the track last looked up; null before the first
    unsigned count = 0;
    int32_t t = 0;
    unsigned index = 0;
    float fraction = 0;
};
// ModelKeyFind through the last result.
void ModelKeyFindAt(ModelKeyAt* at, const uint8_t* keyTimes, unsigned keyCount, int32_t t);
// The key at or before t: n - 1 at or after the last key, 0 before the
// first.
unsigned ModelKeyFindIndex(const uint8_t* keyTimes, unsigned keyCount, int32_t t);

// Interpolated values of a track (times, then values) at t.
CVector3 ModelKeyLerpVec3(const uint8_t* track, unsigned keyCount, int32_t t);
void ModelKeyLerpQuat(const uint8_t* track, unsigned keyCount, int32_t t, float out[4]);
// The same between the keys of a lookup's index and fraction.
CVector3 ModelKeyMixVec3(const uint8_t* track, unsigned keyCount, const ModelKeyAt& at);
void ModelKeyMixQuat(const uint8_t* track, unsigned keyCount, const ModelKeyAt& at, float out[4]);
float ModelKeyLerpF32(const uint8_t* track, unsigned keyCount, int32_t t);
void ModelKeyLerpVec4(const uint8_t* track, unsigned keyCount, int32_t t, float out[4]);
// An ARGB colour (bytes blue, green, red, alpha): each byte truncated, the
// alpha multiplied by alphaFactor first.
uint32_t ModelKeyLerpColor(const uint8_t* track, unsigned keyCount, int32_t t, float alphaFactor);
// Three bytes (a light's colour), each truncated.
void ModelKeyLerpLightColor(const uint8_t* track, unsigned keyCount, int32_t t, uint8_t out[3]);
uint8_t ModelKeyLerpByte(const uint8_t* track, unsigned keyCount, int32_t t);

// The time a track that loops on the model clock is read at: the clock
// modulo the track's span (last key time less the first), 0 for a span of
// 0. Not shifted by the first key time.
int32_t ModelKeyGlobalTime(const uint8_t* keyTimes, unsigned keyCount, int64_t clock);

// (1 - f) a + f s b with s the sign of a . b, brought back to unit length:
// exactly outside 0.9..1.1 of the squared length, else by the fast step
// u = 3 - q, r x (u x (12 - q u^2) x 0.0625).
void ModelQuatBlend(const float a[4], const float b[4], float f, float out[4]);
// The three rows of the rotation (x, y, z, w) with translation t as the
// fourth column, as GrTransformAxes takes them.
void ModelQuatToMatrix(const float q[4], const CVector3& t, float rows[3][4]);
