// Key tracks of model animation. See mdlkey.h.
#include "engine/model/mdlkey.h"

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// The low byte of a truncated value.
inline uint8_t MdlKeyTruncByte(float v) {
    // The cast goes through int64_t because converting a negative float straight to an unsigned
    // type is undefined. The mask wraps instead of clamping: 300 gives 44 and -1.5 gives 255.
    return uint8_t(uint32_t(int64_t(v)) & 0xFF);
}

}  // namespace

unsigned ModelKeyFindIndex(const uint8_t* keyTimes, unsigned keyCount, int32_t t) {
    ASSERT_TEXT(keyCount >= 2, "keyCount >= 2");
    // MdlKeySearch never returns its upper bound, so the last key has to be answered here: with
    // keys 0, 100 and 200, a search for 200 would stop at index 1.
    if (t >= MdlKeyTime(keyTimes, keyCount - 1))
        return keyCount - 1;
    return MdlKeySearch(keyTimes, keyCount, t);
}

CVector3 ModelKeyLerpVec3(const uint8_t* track, unsigned keyCount, int32_t t) {
    ModelKeyAt at;
    // The index is at most keyCount - 2, even past the end, where the fraction is 1 instead, so
    // the mix can read the key after it without leaving the track.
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
        // Alpha is scaled before the truncation, so its fraction still counts: 75.5 at factor 2
        // gives 151, not 150.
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
    // Values are packed three bytes to a key with no padding, so the next key's colour starts at a
    // + 3.
    const uint8_t* a = MdlKeyValue(track, keyCount, i, 3);
    for (unsigned c = 0; c < 3; ++c)
        out[c] = MdlKeyTruncByte(MdlKeyMix(float(a[c]), float(a[3 + c]), f));
}

uint8_t ModelKeyLerpByte(const uint8_t* track, unsigned keyCount, int32_t t) {
    unsigned i;
    float f;
    ModelKeyFind(track, keyCount, t, &i, &f);
    const uint8_t* a = MdlKeyValue(track, keyCount, i, 1);
    // Mixing as floats lets a falling pair work, since the difference may be negative: 200 to 0 at
    // 0.25 gives 150.
    return MdlKeyTruncByte(MdlKeyMix(float(a[0]), float(a[1]), f));
}

int32_t ModelKeyGlobalTime(const uint8_t* keyTimes, unsigned keyCount, int64_t clock) {
    ASSERT_TEXT(keyCount >= 2, "keyCount >= 2");
    const int64_t span = int64_t(MdlKeyTime(keyTimes, keyCount - 1)) - MdlKeyTime(keyTimes, 0);
    // Equal first and last times would make the modulo below divide by zero.
    if (span <= 0)
        return 0;
    // The clock never runs backwards from 0, so the remainder is in
    // [0, span), which fits the key times' 32 bits.
    return int32_t(clock % span);
}
