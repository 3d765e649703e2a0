// What the procedural effects share: ranges and their random draws, ramp
// tables and the update box.
#include "engine/gr/greffect.h"

#include <cmath>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/random.h"

namespace {

// Supplies the numeric steps procedural effects are built from: scalar and vector random draws,
// keyed ramps turned into lookup tables, and bounding boxes. The draws share one generator, so
// adding or reordering a call changes the results that follow. For a ramp, the length comes first
// and the rate follows from it; both must then serve the resampling and the lookup alike. A box is
// reset before points or other boxes are merged into it.
float Draw() {
    return float(RandomStdNext());
}

float EffectDot(const CVector3& a, const CVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

GrEffectRange GrEffectRangeFrom(float min, float max) {
    ASSERT_TEXT(min <= max, "range.min <= range.max");
    return {min, max - min};
}

float GrEffectRangeDraw(const GrEffectRange& r) {
    if (r.range == 0)
        return r.min;
    // Dividing by the largest draw makes both ends reachable: {1, 4} gives 1 for draw 0 and 5 for
    // draw 32767.
    return Draw() * r.range / 32767.0f + r.min;
}

float GrEffectSignedDraw() {
    return Draw() * (2.0f / 32767.0f) - 1.0f;
}

CVector3 GrEffectRandomVector(const GrEffectRange& r) {
    if (r.min == 0 && r.range == 0)
        return {0, 0, 0};
    // Picking points in a cube and rejecting those outside the ball spreads them evenly through
    // its volume; a random direction times a random length would crowd the centre.
    if (r.min == 0) {
        const float k = 2.0f * r.range / 32767.0f;
        const float limit = r.range * r.range;
        for (unsigned tries = 0; tries < GR_EFFECT_MAX_TRIES; ++tries) {
            CVector3 p;
            p.x = Draw() * k - r.range;
            p.y = Draw() * k - r.range;
            p.z = Draw() * k - r.range;
            if (MathMagnitudeSq(p) <= limit)
                return p;
        }
        return {0, 0, 0};
    }
    for (unsigned tries = 0; tries < GR_EFFECT_MAX_TRIES; ++tries) {
        CVector3 d;
        d.x = GrEffectSignedDraw();
        d.y = GrEffectSignedDraw();
        d.z = GrEffectSignedDraw();
        float lengthSq = MathMagnitudeSq(d);
        // The upper bound drops the cube's corners, which would favour diagonal directions; the
        // lower one keeps the division below from dividing by zero.
        if (lengthSq > 0 && lengthSq <= 1) {
            float length = lengthSq;
            MathFastSqrt(length);
            d = {d.x / length, d.y / length, d.z / length};
            // The length is drawn only once a direction is accepted, so rejected tries use three
            // numbers each.
            return d * GrEffectRangeDraw(r);
        }
    }
    // Signed unit draws land inside the unit ball about half the time, so
    // this is never reached in practice; it only keeps the loop bounded.
    return {0, 0, 0};
}

CVector3 GrEffectRandomHemisphere(const GrEffectRange& r, const CVector3& normal) {
    CVector3 v = GrEffectRandomVector(r);
    // Negating keeps the length, so the range still holds.
    if (EffectDot(v, normal) < 0)
        v = v * -1.0f;
    return v;
}

unsigned GrEffectRampLength(float lifetime, unsigned cap) {
    ASSERT(cap >= 1);
    float entries = lifetime * 60.0f;
    // Compared before converting: a huge or NaN lifetime takes the cap.
    if (!(entries < float(cap - 1)))
        return entries >= 0 ? cap : 1;
    if (entries < 0)
        return 1;
    return unsigned(entries) + 1;
}

float GrEffectRampRate(unsigned n, float lifetime) {
    if (n <= 1)
        return 0;
    // n entries span n - 1 steps, so a table cut to 16 entries over 1 second runs at 15 a second
    // and still ends at the lifetime.
    return float(n - 1) / lifetime;
}

unsigned GrEffectRampIndex(float age, float rate, unsigned n) {
    ASSERT(n);
    float x = age * rate;
    // Written negated so that a NaN product also takes the last entry and never reaches the
    // conversion to unsigned.
    if (!(x < float(n - 1)))
        return n - 1;
    if (x <= 0)
        return 0;
    return MathRoundToUnsigned(x);
}

namespace {

// The walk over the keys shared by both kinds of table: calls emit(i, k0,
// k1, f) for each entry with the surrounding keys and the fraction between
// them.
template <class Emit>
void ResampleWalk(unsigned n, float rate, unsigned keyCount, const float* times, Emit emit) {
    ASSERT(keyCount);
    float step = rate > 0 ? 1.0f / rate : 0.0f;
    float t = 0;
    float t0 = 0;
    float t1 = times[0];
    unsigned k0 = 0, k1 = 0;
    for (unsigned i = 0; i < n; ++i) {
        // A loop, because several keys may lie between two entries; k1 stops at the last key.
        while (t > t1 && k1 + 1 < keyCount) {
            t0 = t1;
            k0 = k1;
            ++k1;
            t1 = times[k1];
        }
        float f;
        // Keys at equal times, or a first key at 0, would otherwise divide by zero.
        if (t0 >= t1)
            f = 0;
        else if (t < t1)
            f = (t - t0) / (t1 - t0);
        else
            f = 1;
        emit(i, k0, k1, f);
        t += step;
    }
}

}  // namespace

void GrEffectResampleScale(float* out, unsigned n, float rate, unsigned keyCount,
                           const float* times, const float* values) {
    ResampleWalk(n, rate, keyCount, times, [&](unsigned i, unsigned k0, unsigned k1, float f) {
        out[i] = (1 - f) * values[k0] + f * values[k1];
    });
}

void GrEffectResampleColor(uint32_t* out, unsigned n, float rate, unsigned keyCount,
                           const float* times, const uint32_t* colors) {
    ResampleWalk(n, rate, keyCount, times, [&](unsigned i, unsigned k0, unsigned k1, float f) {
        uint32_t c = 0;
        // Channels are mixed separately so that none carries into its neighbour.
        for (unsigned shift = 0; shift < 32; shift += 8) {
            float a = float((colors[k0] >> shift) & 0xFF);
            float b = float((colors[k1] >> shift) & 0xFF);
            float mixed = b * f + a * (1 - f);
            // Keys out of order can push the fraction outside 0..1.
            mixed = mixed < 0 ? 0 : mixed > 255 ? 255 : mixed;
            c |= uint32_t(mixed) << shift;
        }
        out[i] = c;
    });
}

void GrEffectBoxReset(GrEffectBox* box) {
    // Inverted infinities let the first point set both corners, and make merging an empty box
    // change nothing.
    constexpr float inf = std::numeric_limits<float>::infinity();
    box->min = {inf, inf, inf};
    box->max = {-inf, -inf, -inf};
}

void GrEffectBoxAdd(GrEffectBox* box, const CVector3& p) {
    // fmin and fmax return the other operand when one is NaN, so a NaN coordinate leaves the box
    // as it was.
    box->min.x = std::fmin(box->min.x, p.x);
    box->min.y = std::fmin(box->min.y, p.y);
    box->min.z = std::fmin(box->min.z, p.z);
    box->max.x = std::fmax(box->max.x, p.x);
    box->max.y = std::fmax(box->max.y, p.y);
    box->max.z = std::fmax(box->max.z, p.z);
}

void GrEffectBoxUnion(GrEffectBox* box, const GrEffectBox& other) {
    box->min.x = std::fmin(box->min.x, other.min.x);
    box->min.y = std::fmin(box->min.y, other.min.y);
    box->min.z = std::fmin(box->min.z, other.min.z);
    box->max.x = std::fmax(box->max.x, other.max.x);
    box->max.y = std::fmax(box->max.y, other.max.y);
    box->max.z = std::fmax(box->max.z, other.max.z);
}
