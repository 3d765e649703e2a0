// Math: the numeric routines the engine shares.
//
// Float to integer. The conversions use the single-precision bias trick:
// adding 1.75 x 2^23 (signed forms) or 1.5 x 2^23 (unsigned forms) to x
// lands the sum in [2^23, 2^24), where a float's unit is exactly 1, so the
// processor's round-to-nearest-even leaves x rounded to an integer in the
// low mantissa bits. Ceil and floor correct that result by one. The trick
// holds only while the sum stays in that binade, so each form checks its
// range: signed forms accept -0x1FFFFF..0x1FFFFF, unsigned forms
// -0.5..0x3FFFFF (0..0x3FFFFF for floor). A value outside, NaN included, is
// an assertion: these routines serve the program's own geometry, and code
// that converts outside data bounds it first. Results are exact (ties to
// even) only under strict single precision: the build forbids contraction
// and fast math.
//
// Bit helpers work on 32-bit words. MathHighBitPos scans v | 1, so 0 gives
// 0; MathLowBitPos gives 32 for 0; callers rely on both.
//
// Fast approximations rewrite a float in place from 256-entry tables of
// mantissa bits (accuracy about 8 bits). They do no checks: 0 is not
// special (1 / sqrt of 0 comes out large and finite, so that 0 times it
// stays 0) and values computed with them follow their rounding.
//
// Vectors are plain records of two or three floats; a rectangle is
// {x0, y0, x1, y1}, valid when x1 >= x0 and y1 >= y0 (whether y1 is the top
// or the bottom edge is the caller's convention). Output records may be the
// same as an input record.
#pragma once

#include <bit>
#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"

struct CVector2 {
    float x, y;
};

struct CVector3 {
    float x, y, z;
};

struct CRect {
    float x0, y0, x1, y1;
};

struct CCircle {
    float x, y, radius;
};

struct CPlane {  // n . p + d = 0 with n of unit length
    float nx, ny, nz, d;
};

inline CVector2 operator+(const CVector2& a, const CVector2& b) { return {a.x + b.x, a.y + b.y}; }
inline CVector2 operator-(const CVector2& a, const CVector2& b) { return {a.x - b.x, a.y - b.y}; }
inline CVector2 operator*(const CVector2& v, float s) { return {v.x * s, v.y * s}; }
inline CVector3 operator+(const CVector3& a, const CVector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline CVector3 operator-(const CVector3& a, const CVector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline CVector3 operator*(const CVector3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

// ---------------------------------------------------------------- float to integer

inline int MathRoundToInt(float val) {
    ASSERT(val >= -0x001FFFFF);
    ASSERT(val <= 0x001FFFFF);
    float biased = val + 14680064.0f;  // 1.75 x 2^23
    return int(std::bit_cast<uint32_t>(biased) & 0x3FFFFF) - 0x200000;
}

inline int MathCeilToInt(float val) {
    int r = MathRoundToInt(val);
    return r < val ? r + 1 : r;
}

inline int MathFloorToInt(float val) {
    int r = MathRoundToInt(val);
    return r > val ? r - 1 : r;
}

// The float forms return integral values, with the range of the int forms.
inline float MathRound(float val) { return float(MathRoundToInt(val)); }

inline float MathCeil(float val) {
    float r = MathRound(val);
    return r < val ? r + 1.0f : r;
}

inline float MathFloor(float val) {
    float r = MathRound(val);
    return r > val ? r - 1.0f : r;
}

inline unsigned MathRoundToUnsigned(float val) {
    ASSERT(val >= -0.5f);
    ASSERT(val <= 0x003FFFFF);
    float biased = val + 12582912.0f;  // 1.5 x 2^23
    return std::bit_cast<uint32_t>(biased) & 0x3FFFFF;
}

inline unsigned MathCeilToUnsigned(float val) {
    unsigned r = MathRoundToUnsigned(val);
    return float(r) < val ? r + 1 : r;
}

inline unsigned MathFloorToUnsigned(float val) {
    ASSERT(val >= 0);
    ASSERT(val <= 0x003FFFFF);
    unsigned r = MathRoundToUnsigned(val);
    return float(r) > val ? r - 1 : r;
}

// ---------------------------------------------------------------- bits

inline unsigned MathHighBitPos(uint32_t v) { return 31 - unsigned(std::countl_zero(v | 1)); }
inline unsigned MathLowBitPos(uint32_t v) { return unsigned(std::countr_zero(v)); }
inline unsigned MathBitCount(uint32_t v) { return unsigned(std::popcount(v)); }
inline uint32_t MathLowBitValue(uint32_t v) { return v & (0u - v); }  // 0 for 0

// 0 counts as a power of two, as in the checks that use it.
template <typename T>
constexpr bool MathIsPow2(T v) {
    return (v & (v - 1)) == 0;
}

// The low bitCount bits set, bitCount 0 to 32.
inline uint32_t MathBitMaskCreate(unsigned bitCount) {
    ASSERT(bitCount <= 32);
    return bitCount == 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
}

inline unsigned MathNextMultiplePow2(unsigned value, unsigned multiple) {
    ASSERT(multiple);
    ASSERT(MathIsPow2(multiple));
    return (value + multiple - 1) & ~(multiple - 1);
}

// 4^n for n below 16.
constexpr unsigned MathRaise4(unsigned n) { return 1u << (2 * n); }

template <typename T>
constexpr T MathAbs(T v) {
    return v < 0 ? -v : v;
}

float MathSqrt(float x);

// ---------------------------------------------------------------- fast approximations

// Each rewrites x and returns the new value.
float MathFastRecip(float& x);
float MathFastRecipSqrt(float& x);  // x >= 0
float MathFastSqrt(float& x);       // x >= 0

// ---------------------------------------------------------------- vectors

CVector2* MathVec2Add(CVector2* out, const CVector2& a, const CVector2& b);
CVector2* MathVec2Sub(CVector2* out, const CVector2& a, const CVector2& b);
CVector2* MathVec2Mul(CVector2* out, const CVector2& a, const CVector2& b);  // per component
CVector2* MathVec2Scale(CVector2* out, const CVector2& v, float s);
CVector3* MathVec3Sub(CVector3* out, const CVector3& a, const CVector3& b);
CVector3* MathCross(CVector3* out, const CVector3& a, const CVector3& b);
// a + (b - a) x t
CVector3* MathVec3Lerp(CVector3* out, const CVector3& a, const CVector3& b, float t);
// Turns v about the unit axis k: v cos + (v x k) sin + k (k . v)(1 - cos).
// The cross product is v x k, so a positive angle turns clockwise seen
// from the tip of k.
CVector3* MathVec3RotateAxis(CVector3* out, const CVector3& v, const CVector3& k, float angle);

inline float MathMagnitudeSq(const CVector2& v) { return v.x * v.x + v.y * v.y; }
inline float MathMagnitudeSq(const CVector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// Exact normalisation: v divided by its length. A vector of length 0
// (every component zero, or so small that its squared length is 0)
// normalises to zero.
CVector2* MathNormalize2(CVector2* out, const CVector2& v);
CVector3* MathNormalize3(CVector3* out, const CVector3& v);
inline CVector2* MathNormalize2InPlace(CVector2* v) { return MathNormalize2(v, *v); }
inline CVector3* MathNormalize3InPlace(CVector3* v) { return MathNormalize3(v, *v); }

// Approximate normalisation: v times MathFastRecipSqrt of its squared
// length; the zero vector stays zero.
CVector2* MathVec2Normalize(CVector2* out, const CVector2& v);
CVector3* MathVec3Normalize(CVector3* out, const CVector3& v);

// ---------------------------------------------------------------- rectangles

// Rectangles of any element type with the fields x0, y0, x1, y1.
template <typename R>
constexpr bool MathRectIsValid(const R& rect) {
    return rect.x1 >= rect.x0 && rect.y1 >= rect.y0;
}

template <typename R>
constexpr bool MathRectIsEmpty(const R& rect) {
    return rect.x0 >= rect.x1 || rect.y0 >= rect.y1;
}

// The overlap of a and b; it may be empty (then it is not valid either).
template <typename R>
R* MathRectIntersect(R* out, const R& a, const R& b) {
    R r = a;
    r.x0 = a.x0 > b.x0 ? a.x0 : b.x0;
    r.y0 = a.y0 > b.y0 ? a.y0 : b.y0;
    r.x1 = a.x1 < b.x1 ? a.x1 : b.x1;
    r.y1 = a.y1 < b.y1 ? a.y1 : b.y1;
    *out = r;
    return out;
}

// Field by field; rect is changed and a copy of the sum returned.
template <typename R>
R MathRectAdd(R& rect, const R& add) {
    rect.x0 += add.x0;
    rect.y0 += add.y0;
    rect.x1 += add.x1;
    rect.y1 += add.y1;
    return rect;
}

inline CVector2 MathRectGetSize(const CRect& rect) {
    ASSERT(MathRectIsValid(rect));
    return {rect.x1 - rect.x0, rect.y1 - rect.y0};
}

// ---------------------------------------------------------------- segments and shapes

// The point of segment a..b (3-D) nearest to p.
CVector3* MathClosestPointOnSegment(CVector3* out, const CVector3& p, const CVector3& a,
                                    const CVector3& b);

// Squared distance from p to segment a..b (2-D); t receives the position on
// the segment, 0 (at a) to 1 (at b). A segment of length 0 is its point a.
float MathDistSqPointSegment2(const CVector2& p, const CVector2& a, const CVector2& b);
float MathDistSqPointSegment2(const CVector2& p, const CVector2& a, const CVector2& b, float* t);

// Lines p + t d and q + u e: false when d and e are parallel (their cross
// product is exactly 0; t and u are untouched), else true with the crossing.
bool MathIntersectLines2(const CVector2& p, const CVector2& d, const CVector2& q,
                         const CVector2& e, float* t, float* u);
// Segments p..p + d and q..q + e; ends count; parallel segments never cross.
bool MathSegmentsIntersect2(const CVector2& p, const CVector2& d, const CVector2& q,
                            const CVector2& e);

// Ray p + t d against the circle: false when d is zero or the line misses;
// else t1 <= t2 are where it enters and leaves.
bool MathIntersectRayCircle(const CCircle& circle, const CVector2& p, const CVector2& d,
                            float* t1, float* t2);
// Segment p..p + d: true when it enters or leaves within 0..1 or lies
// wholly inside the circle; t1, t2 as for the ray.
bool MathIntersectSegmentCircle(const CCircle& circle, const CVector2& p, const CVector2& d,
                                float* t1, float* t2);

// Plane through p0, p1, p2 with the normal (p2 - p1) x (p0 - p1), exactly
// normalised; three points on a line give the zero normal.
CPlane* MathPlaneFromPoints(CPlane* out, const CVector3& p0, const CVector3& p1,
                            const CVector3& p2);

// Winding-number test against the polygon of count points, closed from the
// last point back to the first. Each edge's side term is truncated toward
// zero to an integer, so an edge whose term lies strictly between -1 and 1
// does not count. An empty polygon contains nothing.
bool MathPointInPolygon2(const CVector2& point, const CVector2* polygon, unsigned count);
// centre = the mean of the points; radiusSq = the largest squared distance
// of a point from it. count must not be 0.
void MathPolygonBoundingCircle(const CVector2* points, unsigned count, CVector2* centre,
                               float* radiusSq);

// Critically damped smoothing of N floats toward their targets with one
// smoothing time (seconds): each step moves value and velocity as a spring
// that reaches its target without overshoot, with omega = 2 / smoothTime,
// x = omega dt and k = 1 / (1 + x + x^2 / 2 + x^3 / 6). A smoothing time of
// 0 is the caller's bug.
template <unsigned N>
struct CSmoothValueN {
    float smoothTime;
    float value[N];
    float target[N];
    float velocity[N];
    void Update(float dt);
};
using CSmoothValue = CSmoothValueN<1>;
using CSmoothValue2 = CSmoothValueN<2>;
using CSmoothValue3 = CSmoothValueN<3>;
