// Key tracks of model animation. See mdlkey.h.
#include "engine/model/mdlkey.h"

#include <bit>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"

namespace {

inline int32_t MdlKeyTime(const uint8_t* times, unsigned i) {
    return int32_t(ByteLoadLe32(times + 4 * size_t(i)));
}

inline float MdlKeyFloat(const uint8_t* p) {
    return std::bit_cast<float>(ByteLoadLe32(p));
}

// The values of keys i and i + 1 of a track whose values are `size` bytes.
inline const uint8_t* MdlKeyValue(const uint8_t* track, unsigned keyCount, unsigned i, unsigned size) {
    return track + 4 * size_t(keyCount) + size_t(i) * size;
}

inline float MdlKeyMix(float a, float b, float f) {
    return a + f * (b - a);
}

// The low byte of a truncated value.
inline uint8_t MdlKeyTruncByte(float v) {
    return uint8_t(uint32_t(int64_t(v)) & 0xFF);
}

}  // namespace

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
    unsigned lo = 0, hi = keyCount - 1;
    while (hi - lo >= 2) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (MdlKeyTime(keyTimes, mid) > t)
            hi = mid;
        else
            lo = mid;
    }
    const int32_t k0 = MdlKeyTime(keyTimes, lo), k1 = MdlKeyTime(keyTimes, lo + 1);
    ASSERT_TEXT(k1 > k0, "keyTimes[lo+1]>keyTimes[lo]");
    *index = lo;
    *fraction = float(int64_t(t) - k0) / float(int64_t(k1) - k0);
}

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

unsigned ModelKeyFindIndex(const uint8_t* keyTimes, unsigned keyCount, int32_t t) {
    ASSERT_TEXT(keyCount >= 2, "keyCount >= 2");
    if (t >= MdlKeyTime(keyTimes, keyCount - 1))
        return keyCount - 1;
    unsigned lo = 0, hi = keyCount - 1;
    while (hi - lo >= 2) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (MdlKeyTime(keyTimes, mid) > t)
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

CVector3 ModelKeyMixVec3(const uint8_t* track, unsigned keyCount, const ModelKeyAt& at) {
    const uint8_t* a = MdlKeyValue(track, keyCount, at.index, 12);
    const uint8_t* b = a + 12;
    const float f = at.fraction;
    return {MdlKeyMix(MdlKeyFloat(a), MdlKeyFloat(b), f), MdlKeyMix(MdlKeyFloat(a + 4), MdlKeyFloat(b + 4), f),
            MdlKeyMix(MdlKeyFloat(a + 8), MdlKeyFloat(b + 8), f)};
}

void ModelKeyMixQuat(const uint8_t* track, unsigned keyCount, const ModelKeyAt& at, float out[4]) {
    const uint8_t* a = MdlKeyValue(track, keyCount, at.index, 16);
    float qa[4], qb[4];
    for (unsigned c = 0; c < 4; ++c) {
        qa[c] = MdlKeyFloat(a + 4 * c);
        qb[c] = MdlKeyFloat(a + 16 + 4 * c);
    }
    ModelQuatBlend(qa, qb, at.fraction, out);
}

CVector3 ModelKeyLerpVec3(const uint8_t* track, unsigned keyCount, int32_t t) {
    ModelKeyAt at;
    ModelKeyFind(track, keyCount, t, &at.index, &at.fraction);
    return ModelKeyMixVec3(track, keyCount, at);
}

void ModelKeyLerpQuat(const uint8_t* track, unsigned keyCount, int32_t t, float out[4]) {
    ModelKeyAt at;
    ModelKeyFind(track, keyCount, t, &at.index, &at.fraction);
    ModelKeyMixQuat(track, keyCount, at, out);
}

float ModelKeyLerpF32(const uint8_t* track, unsigned keyCount, int32_t t) {
    unsigned i;
    float f;
    ModelKeyFind(track, keyCount, t, &i, &f);
    const uint8_t* a = MdlKeyValue(track, keyCount, i, 4);
    return MdlKeyMix(MdlKeyFloat(a), MdlKeyFloat(a + 4), f);
}

void ModelKeyLerpVec4(const uint8_t* track, unsigned keyCount, int32_t t, float out[4]) {
    unsigned i;
    float f;
    ModelKeyFind(track, keyCount, t, &i, &f);
    const uint8_t* a = MdlKeyValue(track, keyCount, i, 16);
    for (unsigned c = 0; c < 4; ++c)
        out[c] = MdlKeyMix(MdlKeyFloat(a + 4 * c), MdlKeyFloat(a + 16 + 4 * c), f);
}

uint32_t ModelKeyLerpColor(const uint8_t* track, unsigned keyCount, int32_t t, float alphaFactor) {
    unsigned i;
    float f;
    ModelKeyFind(track, keyCount, t, &i, &f);
    const uint8_t* a = MdlKeyValue(track, keyCount, i, 4);
    uint32_t color = 0;
    for (unsigned c = 0; c < 4; ++c) {
        float v = MdlKeyMix(float(a[c]), float(a[4 + c]), f);
        if (c == 3)
            v = alphaFactor * v;
        color |= uint32_t(MdlKeyTruncByte(v)) << (8 * c);
    }
    return color;
}

void ModelKeyLerpLightColor(const uint8_t* track, unsigned keyCount, int32_t t, uint8_t out[3]) {
    unsigned i;
    float f;
    ModelKeyFind(track, keyCount, t, &i, &f);
    const uint8_t* a = MdlKeyValue(track, keyCount, i, 3);
    for (unsigned c = 0; c < 3; ++c)
        out[c] = MdlKeyTruncByte(MdlKeyMix(float(a[c]), float(a[3 + c]), f));
}

uint8_t ModelKeyLerpByte(const uint8_t* track, unsigned keyCount, int32_t t) {
    unsigned i;
    float f;
    ModelKeyFind(track, keyCount, t, &i, &f);
    const uint8_t* a = MdlKeyValue(track, keyCount, i, 1);
    return MdlKeyTruncByte(MdlKeyMix(float(a[0]), float(a[1]), f));
}

int32_t ModelKeyGlobalTime(const uint8_t* keyTimes, unsigned keyCount, int64_t clock) {
    ASSERT_TEXT(keyCount >= 2, "keyCount >= 2");
    const int64_t span = int64_t(MdlKeyTime(keyTimes, keyCount - 1)) - MdlKeyTime(keyTimes, 0);
    if (span <= 0)
        return 0;
    // The clock never runs backwards from 0, so the remainder is in
    // [0, span), which fits the key times' 32 bits.
    return int32_t(clock % span);
}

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

void ModelQuatToMatrix(const float q[4], const CVector3& t, float rows[3][4]) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float m[3][4] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), t.x},
        {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), t.y},
        {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), t.z},
    };
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c)
            rows[r][c] = m[r][c];
}
