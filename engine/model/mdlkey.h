// Key tracks of model animation: the key lookup, the interpolations and
// the quaternion helpers (mdlkey.cpp; the ones the bone walk runs for
// every bone are inline, below).
//
// A track of n keys is n i32 key times, strictly increasing, followed at
// once by n values; tracks are packed inside the model file, so every
// pointer here is a byte pointer read little-endian, at any alignment. A
// stored track has no keys or at least two (the loader checks it); the
// lookups assert it, as they assert increasing times.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/math.h"

// The key at or before t: n - 1 at or after the last key, 0 before the
// first.
unsigned ModelKeyFindIndex(const uint8_t* keyTimes, unsigned keyCount, int32_t t);

// Interpolated values of a track (times, then values) at t.
CVector3 ModelKeyLerpVec3(const uint8_t* track, unsigned keyCount, int32_t t);
void ModelKeyLerpQuat(const uint8_t* track, unsigned keyCount, int32_t t, float out[4]);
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

// ---------------------------------------------------------------- inline
// The bone walk reads three tracks of every bone of every posed instance
// each frame, and calls would cost as much as the arithmetic.

// Reading a track: key time i, a stored float, the value of key i of a
// track whose values are `size` bytes, and the mix a + f (b - a).
[[gnu::always_inline]] inline int32_t MdlKeyTime(const uint8_t* times, unsigned i) {
    return int32_t(ByteLoadLe32(times + 4 * size_t(i)));
}
[[gnu::always_inline]] inline float MdlKeyFloat(const uint8_t* p) {
    return std::bit_cast<float>(ByteLoadLe32(p));
}
[[gnu::always_inline]] inline const uint8_t* MdlKeyValue(const uint8_t* track, unsigned keyCount, unsigned i,
                                                         unsigned size) {
    return track + 4 * size_t(keyCount) + size_t(i) * size;
}
[[gnu::always_inline]] inline float MdlKeyMix(float a, float b, float f) {
    return a + f * (b - a);
}

// The binary search of both lookups: the last key at or before t, for t
// before the last key (0 before the first).
[[gnu::always_inline]] inline unsigned MdlKeySearch(const uint8_t* times, unsigned n, int32_t t) {
    unsigned lo = 0, hi = n - 1;
    while (hi - lo >= 2) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (MdlKeyTime(times, mid) > t)
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

// (1 - f) a + f s b with s the sign of a . b, brought back to unit length:
// exactly outside 0.9..1.1 of the squared length, else by the fast step
// u = 3 - q, r x (u x (12 - q u^2) x 0.0625).
[[gnu::always_inline]] inline
void ModelQuatBlend(const float a[4], const float b[4], float f, float out[4]) {
    const float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const float s = dot >= 0 ? 1.0f : -1.0f;
    const float fb = f * s;
    float r[4];
    for (unsigned c = 0; c < 4; ++c)
        r[c] = (1 - f) * a[c] + fb * b[c];
    const float q = r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3];
    if (q > 1.1f || q < 0.9f) {
        const float length = std::sqrt(q);
        for (unsigned c = 0; c < 4; ++c)
            out[c] = r[c] / length;
        return;
    }
    const float u = 3 - q;
    const float scale = u * (12 - q * u * u) * 0.0625f;
    for (unsigned c = 0; c < 4; ++c)
        out[c] = r[c] * scale;
}

// The three rows of the rotation (x, y, z, w) with translation t as the
// fourth column, as GrTransformAxes takes them.
[[gnu::always_inline]] inline
void ModelQuatToMatrix(const float q[4], const CVector3& t, float rows[3][4]) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    rows[0][0] = 1 - 2 * (y * y + z * z);
    rows[0][1] = 2 * (x * y + z * w);
    rows[0][2] = 2 * (x * z - y * w);
    rows[0][3] = t.x;
    rows[1][0] = 2 * (x * y - z * w);
    rows[1][1] = 1 - 2 * (x * x + z * z);
    rows[1][2] = 2 * (y * z + x * w);
    rows[1][3] = t.y;
    rows[2][0] = 2 * (x * z + y * w);
    rows[2][1] = 2 * (y * z - x * w);
    rows[2][2] = 1 - 2 * (x * x + y * y);
    rows[2][3] = t.z;
}

// Key index i and fraction f of time t: index 0 and fraction 0 at or before
// the first key, index n - 2 and fraction 1 at or after the last.
[[gnu::always_inline]] inline
void ModelKeyFind(const uint8_t* keyTimes, unsigned keyCount, int32_t t, unsigned* index, float* fraction) {
    ASSERT_TEXT(keyCount >= 2, "keyCount >= 2");
    if (t <= MdlKeyTime(keyTimes, 0)) {
        *index = 0;
        *fraction = 0;
        return;
    }
    if (t >= MdlKeyTime(keyTimes, keyCount - 1)) {
        *index = keyCount - 2;
        *fraction = 1;
        return;
    }
    const unsigned lo = MdlKeySearch(keyTimes, keyCount, t);
    const int32_t k0 = MdlKeyTime(keyTimes, lo), k1 = MdlKeyTime(keyTimes, lo + 1);
    ASSERT_TEXT(k1 > k0, "keyTimes[lo+1]>keyTimes[lo]");
    *index = lo;
    *fraction = float(int64_t(t) - k0) / float(int64_t(k1) - k0);
}

// ModelKeyFind through the last result.
[[gnu::always_inline]] inline
void ModelKeyFindAt(ModelKeyAt* at, const uint8_t* keyTimes, unsigned keyCount, int32_t t) {
    if (at->times && at->count == keyCount && at->t == t) {
        const unsigned i = at->index;
        if (MdlKeyTime(keyTimes, i) == MdlKeyTime(at->times, i) &&
            MdlKeyTime(keyTimes, i + 1) == MdlKeyTime(at->times, i + 1)) {
            at->times = keyTimes;
            return;
        }
    }
    ModelKeyFind(keyTimes, keyCount, t, &at->index, &at->fraction);
    at->times = keyTimes;
    at->count = keyCount;
    at->t = t;
}

// A track's values between the keys of a lookup's index and fraction.
[[gnu::always_inline]] inline
CVector3 ModelKeyMixVec3(const uint8_t* track, unsigned keyCount, const ModelKeyAt& at) {
    const uint8_t* a = MdlKeyValue(track, keyCount, at.index, 12);
    const uint8_t* b = a + 12;
    const float f = at.fraction;
    return {MdlKeyMix(MdlKeyFloat(a), MdlKeyFloat(b), f), MdlKeyMix(MdlKeyFloat(a + 4), MdlKeyFloat(b + 4), f),
            MdlKeyMix(MdlKeyFloat(a + 8), MdlKeyFloat(b + 8), f)};
}

[[gnu::always_inline]] inline
void ModelKeyMixQuat(const uint8_t* track, unsigned keyCount, const ModelKeyAt& at, float out[4]) {
    const uint8_t* a = MdlKeyValue(track, keyCount, at.index, 16);
    float qa[4], qb[4];
    for (unsigned c = 0; c < 4; ++c) {
        qa[c] = MdlKeyFloat(a + 4 * c);
        qb[c] = MdlKeyFloat(a + 16 + 4 * c);
    }
    ModelQuatBlend(qa, qb, at.fraction, out);
}
