#include "base/rtl/math.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace {

// Rows of a reference file made by tools/numref.py, split into
// words; comment lines are skipped.
std::vector<std::vector<std::string>> LoadReference(const char* name) {
    const char* root = std::getenv("QV_TESTDATA");
    std::string path = std::string(root ? root : ".") + "/base/rtl/testdata/" + name;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;)
            row.push_back(w);
        rows.push_back(row);
    }
    return rows;
}

uint32_t Hex(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); }
float FloatOf(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t BitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// The result of a conversion as the reference writes it: the number, or
// the text of the assertion that failed.
std::string Outcome(const std::function<long long()>& convert) {
    try {
        return std::to_string(convert());
    } catch (const ErrAssertFailure& f) {
        return f.expression;
    }
}

}  // namespace

TEST(RtlMath, ConversionsMatchIndependentRounding) {
    const std::string signedLow = "val >= -0x001FFFFF", signedHigh = "val <= 0x001FFFFF";
    const std::string unsignedHigh = "val <= 0x003FFFFF";
    // Per column: the routine and the texts of its lower and upper checks.
    struct Column {
        std::function<long long(float)> convert;
        std::string low, high;
    };
    const Column columns[] = {
        {[](float x) { return MathRoundToInt(x); }, signedLow, signedHigh},
        {[](float x) { return MathCeilToInt(x); }, signedLow, signedHigh},
        {[](float x) { return MathFloorToInt(x); }, signedLow, signedHigh},
        {[](float x) { return MathRoundToUnsigned(x); }, "val >= -0.5f", unsignedHigh},
        {[](float x) { return MathCeilToUnsigned(x); }, "val >= -0.5f", unsignedHigh},
        {[](float x) { return MathFloorToUnsigned(x); }, "val >= 0", unsignedHigh},
    };
    // The float forms give the signed columns as floats.
    const std::function<float(float)> floatForms[] = {MathRound, MathCeil, MathFloor};

    size_t rows = 0;
    for (const auto& row : LoadReference("math_reference.txt")) {
        if (row[0] != "conv")
            continue;
        ASSERT_EQ(row.size(), 8u);
        ++rows;
        float x = FloatOf(Hex(row[1]));
        for (int c = 0; c < 6; ++c) {
            const std::string& want = row[2 + c];
            std::string expected =
                want == "<" ? columns[c].low : want == ">" ? columns[c].high : want;
            EXPECT_EQ(Outcome([&] { return columns[c].convert(x); }), expected)
                << "column " << c << " of " << row[1] << " (" << x << ")";
            if (c < 3) {
                std::string fromFloat = Outcome([&] { return (long long)floatForms[c](x); });
                EXPECT_EQ(fromFloat, expected) << "float form " << c << " of " << row[1];
            }
        }
    }
    EXPECT_GT(rows, 1500u);
}

TEST(RtlMath, FastApproximationsMatchTheirTables) {
    size_t rows = 0;
    for (const auto& row : LoadReference("math_reference.txt")) {
        if (row[0] != "fast")
            continue;
        ++rows;
        float x = FloatOf(Hex(row[2]));
        float (*routine)(float&) = row[1] == "recip"   ? MathFastRecip
                                   : row[1] == "rsqrt" ? MathFastRecipSqrt
                                                       : MathFastSqrt;
        float result = routine(x);
        EXPECT_EQ(BitsOf(x), Hex(row[3])) << row[1] << " of " << row[2];
        EXPECT_EQ(BitsOf(result), BitsOf(x));
    }
    EXPECT_GT(rows, 1500u);
}

TEST(RtlMath, FastApproximationsStayWithinEightBits) {
    // Every mantissa index, across exponents, against the exact functions,
    // wherever the results are normal floats (1/x from x below 2^125).
    for (uint32_t bits = 0x00800000; bits < 0x7E000000; bits += 0x00007F3B) {
        float x = FloatOf(bits);
        float r = x, s = x, q = x;
        MathFastRecip(r);
        MathFastRecipSqrt(s);
        MathFastSqrt(q);
        EXPECT_NEAR(r * x, 1.0f, 1.0f / 500) << x;
        EXPECT_NEAR(s * std::sqrt(x), 1.0f, 1.0f / 250) << x;
        EXPECT_NEAR(q / std::sqrt(x), 1.0f, 1.0f / 250) << x;
    }
    float x = -2.0f;
    EXPECT_NEAR(MathFastRecip(x), -0.5f, 0.002f);  // the sign is kept
    // 0 gives a large finite reciprocal root, so that 0 times it stays 0.
    float zero = 0.0f;
    MathFastRecipSqrt(zero);
    EXPECT_TRUE(std::isfinite(zero));
    EXPECT_GT(zero, 1e18f);
}

TEST(RtlMath, BitHelpers) {
    struct {
        uint32_t v;
        unsigned high, low, count;
        uint32_t lowValue;
        bool pow2;
    } cases[] = {
        {0, 0, 32, 0, 0, true},  {1, 0, 0, 1, 1, true},       {6, 2, 1, 2, 2, false},
        {1023, 9, 0, 10, 1, false}, {0x80000000, 31, 31, 1, 0x80000000, true},
        {0xFFFFFFFF, 31, 0, 32, 1, false}, {0x00012000, 16, 13, 2, 0x2000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MathHighBitPos(c.v), c.high) << c.v;
        EXPECT_EQ(MathLowBitPos(c.v), c.low) << c.v;
        EXPECT_EQ(MathBitCount(c.v), c.count) << c.v;
        EXPECT_EQ(MathLowBitValue(c.v), c.lowValue) << c.v;
        EXPECT_EQ(MathIsPow2(c.v), c.pow2) << c.v;
    }
    EXPECT_EQ(MathBitMaskCreate(0), 0u);
    EXPECT_EQ(MathBitMaskCreate(5), 0x1Fu);
    EXPECT_EQ(MathBitMaskCreate(32), 0xFFFFFFFFu);
    EXPECT_EQ(MathNextMultiplePow2(5, 4), 8u);
    EXPECT_EQ(MathNextMultiplePow2(8, 4), 8u);
    EXPECT_EQ(MathNextMultiplePow2(0, 1), 0u);
    EXPECT_ASSERT(MathNextMultiplePow2(5, 0), "multiple");
    EXPECT_ASSERT(MathNextMultiplePow2(5, 6), "MathIsPow2(multiple)");
    static_assert((MathRaise4(5) - 1) / 3 == 341);
    EXPECT_EQ(MathAbs(-3), 3);
    EXPECT_EQ(MathAbs(-2.5f), 2.5f);
}

TEST(RtlMath, ExactNormalisation) {
    CVector3 v3;
    EXPECT_EQ(MathNormalize3(&v3, {3, 4, 0})->x, 0.6f);
    EXPECT_EQ(v3.y, 0.8f);
    EXPECT_EQ(v3.z, 0.0f);
    // Zero vectors, a negative zero and a vector whose squared length
    // underflows all stay zero instead of becoming 0 / 0.
    const CVector3 zeros[] = {{0, 0, 0}, {-0.0f, 0, 0}, {1e-30f, 0, -1e-30f}};
    for (const CVector3& z : zeros) {
        MathNormalize3(&v3, z);
        EXPECT_TRUE(v3.x == 0 && v3.y == 0 && v3.z == 0) << z.x;
    }
    CVector2 v2 = {-5, 12};
    MathNormalize2InPlace(&v2);
    EXPECT_FLOAT_EQ(v2.x, -5.0f / 13);
    EXPECT_FLOAT_EQ(v2.y, 12.0f / 13);
    v2 = {0, 0};
    MathNormalize2InPlace(&v2);
    EXPECT_TRUE(v2.x == 0 && v2.y == 0);
}

TEST(RtlMath, ApproximateNormalisation) {
    CVector3 v3;
    MathVec3Normalize(&v3, {2, -3, 6});  // length 7
    EXPECT_NEAR(std::sqrt(MathMagnitudeSq(v3)), 1.0f, 0.005f);
    EXPECT_NEAR(v3.z, 6.0f / 7, 0.005f);
    CVector2 v2 = {30, 40};
    MathVec2Normalize(&v2, v2);
    EXPECT_NEAR(v2.x, 0.6f, 0.005f);
    EXPECT_NEAR(v2.y, 0.8f, 0.005f);
    MathVec2Normalize(&v2, {0, 0});
    EXPECT_TRUE(v2.x == 0 && v2.y == 0);
    MathVec3Normalize(&v3, {0, 0, 0});
    EXPECT_TRUE(v3.x == 0 && v3.y == 0 && v3.z == 0);
}

TEST(RtlMath, VectorArithmetic) {
    CVector2 a = {1, 2}, b = {3, -4}, r;
    EXPECT_EQ(MathVec2Add(&r, a, b)->y, -2.0f);
    EXPECT_EQ(MathVec2Sub(&r, a, b)->x, -2.0f);
    MathVec2Mul(&r, a, b);
    EXPECT_TRUE(r.x == 3 && r.y == -8);
    MathVec2Scale(&r, a, 0.5f);
    EXPECT_TRUE(r.x == 0.5f && r.y == 1);

    CVector3 p = {1, 2, 3}, q = {5, 10, -1}, s;
    MathVec3Sub(&s, p, q);
    EXPECT_TRUE(s.x == -4 && s.y == -8 && s.z == 4);
    MathVec3Lerp(&s, p, q, 0.25f);
    EXPECT_TRUE(s.x == 2 && s.y == 4 && s.z == 2);
    MathCross(&s, {1, 0, 0}, {0, 1, 0});
    EXPECT_TRUE(s.x == 0 && s.y == 0 && s.z == 1);
    // Output and input may be the same record.
    MathCross(&p, p, q);
    EXPECT_TRUE(p.x == -32 && p.y == 16 && p.z == 0);
}

TEST(RtlMath, RotateAboutAxisTurnsByVCrossK) {
    // v x k with v = x and k = z is -y: a quarter turn takes x to -y.
    CVector3 r;
    MathVec3RotateAxis(&r, {1, 0, 0}, {0, 0, 1}, float(M_PI / 2));
    EXPECT_NEAR(r.x, 0, 1e-6);
    EXPECT_NEAR(r.y, -1, 1e-6);
    EXPECT_NEAR(r.z, 0, 1e-6);
    // The part along the axis is kept; the length is kept.
    MathVec3RotateAxis(&r, {1, 1, 2}, {0, 0, 1}, 1.0f);
    EXPECT_NEAR(r.z, 2, 1e-6);
    EXPECT_NEAR(MathMagnitudeSq(r), 6, 1e-5);
    EXPECT_NEAR(r.x, std::cos(1.0f) + std::sin(1.0f), 1e-6);
}

TEST(RtlMath, Rectangles) {
    CRect r = {10, 20, 40, 25};
    CVector2 size = MathRectGetSize(r);
    EXPECT_TRUE(size.x == 30 && size.y == 5);
    EXPECT_ASSERT(MathRectGetSize(CRect{1, 0, 0, 1}), "MathRectIsValid(rect)");
    EXPECT_ASSERT(MathRectGetSize(CRect{0, 1, 1, 0}), "MathRectIsValid(rect)");

    CRect out;
    MathRectIntersect(&out, r, CRect{30, 0, 50, 22});
    EXPECT_TRUE(out.x0 == 30 && out.y0 == 20 && out.x1 == 40 && out.y1 == 22);
    EXPECT_FALSE(MathRectIsEmpty(out));
    MathRectIntersect(&out, r, CRect{50, 0, 60, 22});  // apart: empty, not valid
    EXPECT_TRUE(MathRectIsEmpty(out));
    EXPECT_FALSE(MathRectIsValid(out));
    EXPECT_TRUE(MathRectIsEmpty(CRect{1, 1, 1, 5}));  // zero width

    CRect inset = {1, 2, 3, 4};
    CRect sum = MathRectAdd(inset, CRect{10, 10, -10, -10});
    EXPECT_TRUE(sum.x0 == 11 && sum.y0 == 12 && sum.x1 == -7 && sum.y1 == -6);
    EXPECT_EQ(inset.x1, -7.0f);

    struct IntRect {
        int x0, y0, x1, y1;
    };
    EXPECT_TRUE(MathRectIsValid(IntRect{0, 0, 0, 0}));
    EXPECT_TRUE(MathRectIsEmpty(IntRect{0, 0, 0, 0}));
}

TEST(RtlMath, ClosestPointAndDistanceToSegment) {
    const CVector3 a = {0, 0, 0}, b = {10, 0, 0};
    struct {
        CVector3 p, want;
    } points[] = {
        {{-5, 3, 0}, {0, 0, 0}}, {{15, 3, 1}, {10, 0, 0}}, {{4, 3, -2}, {4, 0, 0}}};
    for (const auto& c : points) {
        CVector3 out;
        MathClosestPointOnSegment(&out, c.p, a, b);
        EXPECT_TRUE(out.x == c.want.x && out.y == c.want.y && out.z == c.want.z) << c.p.x;
    }

    struct {
        CVector2 p;
        float distSq, t;
    } cases[] = {{{-3, 4}, 25, 0}, {{13, -4}, 25, 1}, {{2.5f, 2}, 4, 0.25f}};
    for (const auto& c : cases) {
        float t = -1;
        EXPECT_EQ(MathDistSqPointSegment2(c.p, {0, 0}, {10, 0}, &t), c.distSq) << c.p.x;
        EXPECT_EQ(t, c.t);
        EXPECT_EQ(MathDistSqPointSegment2(c.p, {0, 0}, {10, 0}), c.distSq);
    }
    // A segment of length 0 is its point, not 0 / 0.
    float t = -1;
    EXPECT_EQ(MathDistSqPointSegment2({3, 4}, {0, 0}, {0, 0}, &t), 25.0f);
    EXPECT_EQ(t, 0.0f);
}

TEST(RtlMath, LinesAndSegmentsCrossing) {
    float t = 7, u = 7;
    ASSERT_TRUE(MathIntersectLines2({0, 0}, {2, 0}, {1, -1}, {0, 4}, &t, &u));
    EXPECT_EQ(t, 0.5f);  // (0,0) + 0.5 (2,0) = (1,0) = (1,-1) + 0.25 (0,4)
    EXPECT_EQ(u, 0.25f);
    t = u = 7;
    EXPECT_FALSE(MathIntersectLines2({0, 0}, {1, 1}, {0, 1}, {-2, -2}, &t, &u));
    EXPECT_TRUE(t == 7 && u == 7);  // parallel: the outputs are untouched

    struct {
        CVector2 p, d, q, e;
        bool cross;
    } cases[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, -2}, true},      // an X
        {{0, 0}, {2, 0}, {2, -1}, {0, 2}, true},      // touching at an end
        {{0, 0}, {2, 0}, {3, -1}, {0, 2}, false},     // the lines cross past the end
        {{0, 0}, {4, 0}, {1, 0}, {2, 0}, false},      // collinear and overlapping
        {{0, 0}, {4, 0}, {0, 1}, {4, 0}, false},      // parallel
    };
    for (const auto& c : cases)
        EXPECT_EQ(MathSegmentsIntersect2(c.p, c.d, c.q, c.e), c.cross) << c.q.x << "," << c.q.y;
}

TEST(RtlMath, RayAndSegmentAgainstCircle) {
    const CCircle circle = {10, 0, 2};
    float t1, t2;
    ASSERT_TRUE(MathIntersectRayCircle(circle, {0, 0}, {1, 0}, &t1, &t2));
    EXPECT_EQ(t1, 8.0f);
    EXPECT_EQ(t2, 12.0f);
    EXPECT_FALSE(MathIntersectRayCircle(circle, {0, 0}, {0, 0}, &t1, &t2));
    EXPECT_FALSE(MathIntersectRayCircle(circle, {0, 5}, {1, 0}, &t1, &t2));

    struct {
        CVector2 p, d;
        bool hit;
    } segments[] = {
        {{0, 0}, {20, 0}, true},    // through
        {{9, 0}, {2, 0}, true},     // wholly inside
        {{0, 0}, {5, 0}, false},    // ends before the circle
        {{13, 0}, {5, 0}, false},   // starts after it
        {{0, 0}, {9, 0}, true},     // ends inside
        {{11, 0}, {9, 0}, true},    // starts inside
        {{0, 3}, {20, 0}, false},   // passes by
    };
    for (const auto& s : segments)
        EXPECT_EQ(MathIntersectSegmentCircle(circle, s.p, s.d, &t1, &t2), s.hit)
            << s.p.x << "+" << s.d.x;
}

TEST(RtlMath, PlaneFromPoints) {
    CPlane plane;
    MathPlaneFromPoints(&plane, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
    EXPECT_TRUE(plane.nx == 0 && plane.ny == 0 && plane.nz == 1 && plane.d == -5);
    MathPlaneFromPoints(&plane, {0, 0, 0}, {0, 3, 0}, {4, 0, 0});  // normal (0,0,-1) scaled
    EXPECT_EQ(plane.nz, -1.0f);
    MathPlaneFromPoints(&plane, {0, 0, 0}, {1, 1, 1}, {2, 2, 2});  // a line: no normal
    EXPECT_TRUE(plane.nx == 0 && plane.ny == 0 && plane.nz == 0 && plane.d == 0);
}

TEST(RtlMath, Polygons) {
    const CVector2 big[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    EXPECT_TRUE(MathPointInPolygon2({50, 50}, big, 4));
    EXPECT_FALSE(MathPointInPolygon2({150, 50}, big, 4));
    EXPECT_FALSE(MathPointInPolygon2({50, -1}, big, 4));
    // Clockwise too: the winding number is -1, still inside.
    const CVector2 clockwise[] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
    EXPECT_TRUE(MathPointInPolygon2({50, 50}, clockwise, 4));
    // Already closed: the repeated point adds an empty edge.
    const CVector2 closed[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    EXPECT_TRUE(MathPointInPolygon2({50, 50}, closed, 5));
    // Every edge term of a unit square is 0.5, which truncates to 0.
    const CVector2 small[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_FALSE(MathPointInPolygon2({0.5f, 0.5f}, small, 4));
    EXPECT_FALSE(MathPointInPolygon2({0, 0}, big, 0));
    // Huge coordinates give huge terms; they still count, without overflow.
    const CVector2 vast[] = {{-1e30f, -1e30f}, {1e30f, -1e30f}, {1e30f, 1e30f}, {-1e30f, 1e30f}};
    EXPECT_TRUE(MathPointInPolygon2({0, 0}, vast, 4));

    CVector2 centre;
    float radiusSq = -1;
    MathPolygonBoundingCircle(big, 4, &centre, &radiusSq);
    EXPECT_TRUE(centre.x == 50 && centre.y == 50);
    EXPECT_EQ(radiusSq, 5000.0f);
    const CVector2 one[] = {{3, 4}};
    MathPolygonBoundingCircle(one, 1, &centre, &radiusSq);
    EXPECT_TRUE(centre.x == 3 && centre.y == 4 && radiusSq == 0);
    EXPECT_ASSERT(MathPolygonBoundingCircle(big, 0, &centre, &radiusSq), "count");
}

TEST(RtlMath, SmoothValuesApproachTheirTargetsWithoutOvershoot) {
    // One step by hand: omega 2, x 1, k = 1 / (8 / 3).
    CSmoothValue one{1.0f, {1.0f}, {0.0f}, {0.0f}};
    one.Update(0.5f);
    EXPECT_FLOAT_EQ(one.value[0], 0.75f);
    EXPECT_FLOAT_EQ(one.velocity[0], -0.75f);

    // Three components move each as a single value would, and none crosses
    // its target on the way.
    CSmoothValue3 three{0.25f, {10, -4, 0.5f}, {0, 6, 0.5f}, {0, 0, 1}};
    CSmoothValue singles[3];
    for (unsigned i = 0; i < 3; ++i)
        singles[i] = CSmoothValue{0.25f, {three.value[i]}, {three.target[i]}, {three.velocity[i]}};
    for (int step = 0; step < 200; ++step) {
        three.Update(1.0f / 60);
        for (unsigned i = 0; i < 3; ++i) {
            singles[i].Update(1.0f / 60);
            EXPECT_EQ(three.value[i], singles[i].value[0]);
        }
        EXPECT_GE(three.value[0], 0.0f);
        EXPECT_LE(three.value[1], 6.0f);
    }
    EXPECT_NEAR(three.value[0], 0.0f, 1e-3f);
    EXPECT_NEAR(three.value[1], 6.0f, 1e-3f);
    EXPECT_NEAR(three.value[2], 0.5f, 1e-3f);
    CSmoothValue2 zero{0.0f, {1, 1}, {0, 0}, {0, 0}};
    EXPECT_ASSERT(zero.Update(0.1f), "smoothTime > 0");
}

// Trajectories against the spring's closed form (tools/smooth_ref.py, numpy):
// the update is the exact step with exp(-x) replaced by a cubic's
// reciprocal, so each state lies within the reference's bound of that
// replacement, plus single-precision rounding.
TEST(RtlMath, SmoothValueTrajectoriesFollowTheClosedForm) {
    struct Case {
        float smoothTime, value, target, velocity, dt;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 0.0f, 0.0f, 1.0f / 60},   // the post-processing's 1 s at 60 frames
        {1.0f, 0.0f, 1.0f, 0.0f, 0.1f},        // a slow frame rate
        {0.25f, 10.0f, -4.0f, 3.0f, 1.0f / 30},
        {2.0f, -5.0f, 5.0f, -20.0f, 0.05f},    // starts moving away from its target
        {0.5f, 3.0f, 3.0f, 1.0f, 0.5f},        // x = 2: far from exact, inside the bound
    };
    const unsigned checkpoints[] = {1, 2, 5, 10, 30, 100};
    std::vector<std::string> requests;
    for (const Case& c : cases)
        for (unsigned steps : checkpoints) {
            char line[200];
            std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g %u", double(c.smoothTime),
                          double(c.value), double(c.target), double(c.velocity), double(c.dt),
                          steps);
            requests.push_back(line);
        }
    TestTempDir dir;
    std::string in;
    for (const std::string& r : requests)
        in += r + "\n";
    TestWriteFile(dir.File("in.txt"), in);
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/smooth_ref.py") + " " +
                                dir.File("in.txt") + " " + dir.File("out.txt");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream answers(TestReadFile(dir.File("out.txt")));

    for (const Case& c : cases) {
        CSmoothValue s{c.smoothTime, {c.value}, {c.target}, {c.velocity}};
        unsigned done = 0;
        // Rounding grows with the state's scale and the number of steps.
        const double scale = std::fabs(c.value - c.target) + std::fabs(c.velocity) * c.smoothTime;
        for (unsigned steps : checkpoints) {
            for (; done < steps; ++done)
                s.Update(c.dt);
            double value = 0, velocity = 0, valueBound = -1, velocityBound = -1;
            answers >> value >> velocity >> valueBound >> velocityBound;
            ASSERT_GE(valueBound, 0.0) << "no answer";
            const double rounding = 4e-7 * scale * (steps + 1);
            EXPECT_NEAR(s.value[0], value, valueBound + rounding) << c.smoothTime << " " << steps;
            EXPECT_NEAR(s.velocity[0], velocity, velocityBound + rounding * 2 / c.smoothTime)
                << c.smoothTime << " " << steps;
        }
    }
}
