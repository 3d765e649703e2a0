// Fast tables and the vector and shape routines.
//
// The three fast tables hold mantissa bits, 256 entries each:
// - reciprocal, indexed by the top 8 fraction bits of x: the fraction bits
//   of 2 / (1 + (i + 0.5) / 256), the reciprocal at the middle of the
//   interval of mantissas that share the index;
// - reciprocal square root and square root, indexed by the lowest exponent
//   bit and the top 7 fraction bits: the value at m = 1 + (j + 1) / 128
//   (doubled for an even exponent, i < 128), with the exponent offset that
//   the routine adds back folded in.
// Entries are the correctly rounded single-precision values. They are
// built once, on first use, so a caller during static initialisation finds
// them ready.
#include "base/rtl/math.h"

#include <cmath>

namespace {

struct MathFastTables {
    uint32_t recip[256];
    uint32_t rsqrt[256];
    uint32_t sqrt[256];
};

MathFastTables MathBuildFastTables() {
    MathFastTables t;
    for (unsigned i = 0; i < 256; ++i) {
        // Exact in single precision: the division is the only rounding.
        float mid = 1.0f + (float(i) + 0.5f) / 256.0f;
        t.recip[i] = std::bit_cast<uint32_t>(2.0f / mid) & 0x7FFFFF;

        // Rounded once from double, whose error is far below a float's unit.
        double m = 1.0 + double((i & 127) + 1) / 128.0;
        if (i < 128)
            m *= 2.0;
        double root = std::sqrt(m);
        t.rsqrt[i] = std::bit_cast<uint32_t>(float(1.0 / root)) - (i < 128 ? 0x3E800000 : 0x3F000000);
        t.sqrt[i] = std::bit_cast<uint32_t>(float(root)) - (i < 128 ? 0x3F800000 : 0x3F000000);
    }
    return t;
}

const MathFastTables& MathGetFastTables() {
    static const MathFastTables s_tables = MathBuildFastTables();  // built on first use
    return s_tables;
}

// Both forms of the point-segment distance.
float MathDistSqPointSegment(const CVector2& p, const CVector2& a, const CVector2& b, float* t) {
    CVector2 ab = b - a;
    CVector2 ap = p - a;
    float lengthSq = MathMagnitudeSq(ab);
    // A segment of length 0 would give 0 / 0; it is the point a.
    float pos = lengthSq > 0.0f ? (ap.x * ab.x + ap.y * ab.y) / lengthSq : 0.0f;
    if (pos < 0.0f)
        pos = 0.0f;
    else if (pos > 1.0f)
        pos = 1.0f;
    if (t)
        *t = pos;
    return MathMagnitudeSq(ap - ab * pos);
}

}  // namespace

float MathSqrt(float x) { return std::sqrt(x); }

float MathFastRecip(float& x) {
    uint32_t bits = std::bit_cast<uint32_t>(x);
    uint32_t entry = MathGetFastTables().recip[(bits >> 15) & 0xFF];
    x = std::bit_cast<float>(entry - (bits & 0xFF800000) + 0x7E800001);
    return x;
}

float MathFastRecipSqrt(float& x) {
    uint32_t bits = std::bit_cast<uint32_t>(x);
    uint32_t entry = MathGetFastTables().rsqrt[(bits >> 16) & 0xFF];
    x = std::bit_cast<float>(entry - ((bits >> 24) << 23) + 0x5E800000);
    return x;
}

float MathFastSqrt(float& x) {
    uint32_t bits = std::bit_cast<uint32_t>(x);
    uint32_t entry = MathGetFastTables().sqrt[(bits >> 16) & 0xFF];
    x = std::bit_cast<float>(entry + (((bits >> 24) + 63) << 23));
    return x;
}

CVector2* MathVec2Add(CVector2* out, const CVector2& a, const CVector2& b) {
    *out = a + b;
    return out;
}

CVector2* MathVec2Sub(CVector2* out, const CVector2& a, const CVector2& b) {
    *out = a - b;
    return out;
}

CVector2* MathVec2Mul(CVector2* out, const CVector2& a, const CVector2& b) {
    *out = {a.x * b.x, a.y * b.y};
    return out;
}

CVector2* MathVec2Scale(CVector2* out, const CVector2& v, float s) {
    *out = v * s;
    return out;
}

CVector3* MathVec3Sub(CVector3* out, const CVector3& a, const CVector3& b) {
    *out = a - b;
    return out;
}

CVector3* MathCross(CVector3* out, const CVector3& a, const CVector3& b) {
    *out = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return out;
}

CVector3* MathVec3Lerp(CVector3* out, const CVector3& a, const CVector3& b, float t) {
    *out = a + (b - a) * t;
    return out;
}

CVector3* MathVec3RotateAxis(CVector3* out, const CVector3& v, const CVector3& k, float angle) {
    float c = std::cos(angle);
    float s = std::sin(angle);
    CVector3 vxk;
    MathCross(&vxk, v, k);
    float kv = k.x * v.x + k.y * v.y + k.z * v.z;
    *out = v * c + vxk * s + k * (kv * (1.0f - c));
    return out;
}

CVector2* MathNormalize2(CVector2* out, const CVector2& v) {
    float length = std::sqrt(MathMagnitudeSq(v));
    // A zero length would make 0 / 0; the zero vector stays zero.
    *out = length > 0.0f ? CVector2{v.x / length, v.y / length} : CVector2{0.0f, 0.0f};
    return out;
}

CVector3* MathNormalize3(CVector3* out, const CVector3& v) {
    float length = std::sqrt(MathMagnitudeSq(v));
    *out = length > 0.0f ? CVector3{v.x / length, v.y / length, v.z / length}
                         : CVector3{0.0f, 0.0f, 0.0f};
    return out;
}

CVector2* MathVec2Normalize(CVector2* out, const CVector2& v) {
    float scale = MathMagnitudeSq(v);
    *out = v * MathFastRecipSqrt(scale);
    return out;
}

CVector3* MathVec3Normalize(CVector3* out, const CVector3& v) {
    float scale = MathMagnitudeSq(v);
    *out = v * MathFastRecipSqrt(scale);
    return out;
}

CVector3* MathClosestPointOnSegment(CVector3* out, const CVector3& p, const CVector3& a,
                                    const CVector3& b) {
    CVector3 ab = b - a;
    CVector3 ap = p - a;
    float d = ap.x * ab.x + ap.y * ab.y + ap.z * ab.z;
    if (d <= 0.0f) {
        *out = a;
        return out;
    }
    float e = MathMagnitudeSq(ab);
    if (d >= e) {
        *out = b;
        return out;
    }
    *out = a + ab * (d / e);
    return out;
}

float MathDistSqPointSegment2(const CVector2& p, const CVector2& a, const CVector2& b) {
    return MathDistSqPointSegment(p, a, b, nullptr);
}

float MathDistSqPointSegment2(const CVector2& p, const CVector2& a, const CVector2& b, float* t) {
    return MathDistSqPointSegment(p, a, b, t);
}

bool MathIntersectLines2(const CVector2& p, const CVector2& d, const CVector2& q,
                         const CVector2& e, float* t, float* u) {
    float c = d.x * e.y - d.y * e.x;
    if (c == 0.0f)
        return false;
    CVector2 w = p - q;
    *t = (e.x * w.y - e.y * w.x) / c;
    *u = (d.x * w.y - d.y * w.x) / c;
    return true;
}

bool MathSegmentsIntersect2(const CVector2& p, const CVector2& d, const CVector2& q,
                            const CVector2& e) {
    float t, u;
    if (!MathIntersectLines2(p, d, q, e, &t, &u))
        return false;
    return t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f;
}

bool MathIntersectRayCircle(const CCircle& circle, const CVector2& p, const CVector2& d,
                            float* t1, float* t2) {
    // |f + t d|^2 = r^2 with f = p - centre: a t^2 + 2 b t + c = 0.
    CVector2 f = {p.x - circle.x, p.y - circle.y};
    float a = MathMagnitudeSq(d);
    if (a == 0.0f)
        return false;
    float b = f.x * d.x + f.y * d.y;
    float c = MathMagnitudeSq(f) - circle.radius * circle.radius;
    float disc = b * b - a * c;
    if (!(disc >= 0.0f))
        return false;
    float root = std::sqrt(disc);
    *t1 = (-b - root) / a;
    *t2 = (-b + root) / a;
    return true;
}

bool MathIntersectSegmentCircle(const CCircle& circle, const CVector2& p, const CVector2& d,
                                float* t1, float* t2) {
    if (!MathIntersectRayCircle(circle, p, d, t1, t2))
        return false;
    bool enters = *t1 >= 0.0f && *t1 <= 1.0f;
    bool leaves = *t2 >= 0.0f && *t2 <= 1.0f;
    bool inside = *t1 < 0.0f && *t2 > 1.0f;
    return enters || leaves || inside;
}

CPlane* MathPlaneFromPoints(CPlane* out, const CVector3& p0, const CVector3& p1,
                            const CVector3& p2) {
    CVector3 n;
    MathCross(&n, p2 - p1, p0 - p1);
    MathNormalize3InPlace(&n);
    *out = {n.x, n.y, n.z, -(n.x * p0.x + n.y * p0.y + n.z * p0.z)};
    return out;
}

bool MathPointInPolygon2(const CVector2& point, const CVector2* polygon, unsigned count) {
    int winding = 0;
    for (unsigned i = 0; i < count; ++i) {
        const CVector2& a = polygon[i];
        const CVector2& b = polygon[i + 1 < count ? i + 1 : 0];
        float side = (b.x - a.x) * (point.y - a.y) - (point.x - a.x) * (b.y - a.y);
        // Truncated toward zero, the term is positive from 1 and negative
        // from -1; comparing the float avoids converting huge values.
        if (a.y <= point.y && point.y < b.y && side >= 1.0f)
            ++winding;
        else if (b.y <= point.y && point.y < a.y && side <= -1.0f)
            --winding;
    }
    return winding != 0;
}

void MathPolygonBoundingCircle(const CVector2* points, unsigned count, CVector2* centre,
                               float* radiusSq) {
    ASSERT(count);
    CVector2 sum = {0.0f, 0.0f};
    for (unsigned i = 0; i < count; ++i)
        sum = sum + points[i];
    CVector2 c = {sum.x / float(count), sum.y / float(count)};
    float largest = 0.0f;
    for (unsigned i = 0; i < count; ++i) {
        float distSq = MathMagnitudeSq(points[i] - c);
        if (distSq > largest)
            largest = distSq;
    }
    *centre = c;
    *radiusSq = largest;
}

template <unsigned N>
void CSmoothValueN<N>::Update(float dt) {
    ASSERT(smoothTime > 0);
    const float omega = 2.0f / smoothTime;
    const float x = omega * dt;
    const float k = 1.0f / (1.0f + x + 0.5f * x * x + x * x * x / 6.0f);
    for (unsigned i = 0; i < N; ++i) {
        const float change = value[i] - target[i];
        const float temp = (velocity[i] + omega * change) * dt;
        velocity[i] = (velocity[i] - omega * temp) * k;
        value[i] = target[i] + (change + temp) * k;
    }
}

template struct CSmoothValueN<1>;
template struct CSmoothValueN<2>;
template struct CSmoothValueN<3>;
