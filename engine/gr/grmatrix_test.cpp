// Matrices: the routines against numpy, and the cases where flags and the
// degenerate inputs decide the result.
#include <cmath>
#include <random>

#include "engine/gr/grreftest.h"
#include "engine/gr/grtransform.h"

namespace {

// Takes twelve terms row by row, translation last in its row. The list's length is not checked, so
// a shorter one would be read past its end.
GrMatrix Make(std::initializer_list<float> terms, uint32_t flags) {
    GrMatrix m{};
    auto it = terms.begin();
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c)
            m.m[r][c] = *it++;
    m.flags = flags;
    return m;
}

// A rotation about a random axis, times a scale, plus a translation.
GrMatrix RandomRigid(std::mt19937& rng, float scale) {
    std::uniform_real_distribution<double> u(-1, 1);
    double x = u(rng), y = u(rng), z = u(rng);
    // The small term keeps the division finite should the three draws be almost 0.
    const double n = std::sqrt(x * x + y * y + z * z) + 1e-9;
    x /= n, y /= n, z /= n;
    // The axis and angle form of a rotation, with an angle within 3 radians either way. It is
    // worked out in double and rounded once, so the rows are as close to orthogonal as floats
    // allow.
    const double a = u(rng) * 3, c = std::cos(a), s = std::sin(a), t = 1 - c;
    const double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                            {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                            {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    GrMatrix m{};
    for (unsigned i = 0; i < 3; ++i) {
        for (unsigned j = 0; j < 3; ++j)
            m.m[i][j] = float(r[i][j] * scale);
        m.m[i][3] = float(u(rng) * 10);
    }
    m.flags = GR_MATRIX_ROTATION | (scale != 1 ? uint32_t(GR_MATRIX_SCALE) : 0u);
    return m;
}

// The bound is absolute near 0 and relative for large terms: for a reference of 9 and a tolerance
// of 1e-5 it is 1e-4.
void MatrixExpectNear(const GrMatrix& m, const std::vector<double>& ref, double tolerance) {
    ASSERT_EQ(ref.size(), 12u);
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_NEAR(m.m[i / 4][i % 4], ref[i], tolerance * (1 + std::fabs(ref[i]))) << i;
}

TEST(GrMatrix, InversesAndProductsAgreeWithNumpy) {
    // A fixed seed, so a failure comes back with the same matrices on the next run.
    std::mt19937 rng(53);
    std::uniform_real_distribution<float> u(-2, 2);
    // Requests are gathered first and answered in one call. The replies are then walked with a
    // single k, so the checks must follow the order of the pushes: 40 general inverses, 20 rigid
    // ones, 20 products.
    std::vector<std::string> requests;
    std::vector<GrMatrix> general, rigid, a, b;
    for (unsigned i = 0; i < 40; ++i) {
        GrMatrix m{};
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 4; ++c)
                m.m[r][c] = u(rng) + (r == c ? 2.5f : 0);  // some mirrors among them
        m.flags = GR_MATRIX_SHEAR;
        // The diagonal terms start between 0.5 and 4.5; turning the first one negative in every
        // fifth matrix pushes the determinant towards the refused side.
        if (i % 5 == 0)
            m.m[0][0] = -m.m[0][0] * 3;
        general.push_back(m);
        requests.push_back("inv" + GrRefWords(m));
    }
    for (unsigned i = 0; i < 20; ++i) {
        // Odd cases have scale 1 and no scale bit; even ones run from 0.25 at i = 0 to 2.5 at i =
        // 18.
        rigid.push_back(RandomRigid(rng, i % 2 ? 1.0f : 0.25f + float(i) / 8));
        requests.push_back("inv" + GrRefWords(rigid.back()));
    }
    for (unsigned i = 0; i < 20; ++i) {
        a.push_back(RandomRigid(rng, 1.5f));
        // General matrices will do as right operands, mirrors included, since a product needs no
        // inverse.
        b.push_back(general[i]);
        requests.push_back("mul" + GrRefWords(a.back()) + GrRefWords(b.back()));
    }
    const auto ref = GrReference(requests);
    unsigned zeros = 0, k = 0;
    // Taken by value, because the inverse works in place and the list is not to change.
    for (GrMatrix m : general) {
        GrMatrixInvert(&m);
        // An empty reply marks a matrix that has no accepted inverse, where the routine must give
        // exact zeros.
        if (ref[k].empty()) {
            ++zeros;
            for (unsigned i = 0; i < 12; ++i)
                EXPECT_EQ(m.m[i / 4][i % 4], 0);
        } else {
            MatrixExpectNear(m, ref[k], 2e-4);
        }
        EXPECT_EQ(m.flags, GR_MATRIX_SHEAR);
        ++k;
    }
    // Makes sure that the random set reached both branches above; otherwise one of them could go
    // untested unnoticed.
    EXPECT_GT(zeros, 0u);
    EXPECT_LT(zeros, 40u);
    for (GrMatrix m : rigid) {
        // Both inverses must meet the same reference. The bound is tighter than for the general
        // set because a rotation with a uniform scale is well conditioned, while a random matrix
        // can come close to singular.
        GrMatrix slow = m;
        GrMatrixInvertFast(&m);
        GrMatrixInvert(&slow);
        MatrixExpectNear(m, ref[k], 1e-5);
        MatrixExpectNear(slow, ref[k], 1e-5);
        ++k;
    }
    for (unsigned i = 0; i < a.size(); ++i, ++k) {
        GrMatrix out;
        GrMatrixMultiply(&out, a[i], b[i]);
        MatrixExpectNear(out, ref[k], 1e-5);
        EXPECT_EQ(out.flags, a[i].flags | b[i].flags);
        // The same product in place, and by rows.
        GrMatrix inPlace = a[i];
        // Compared as bytes, so a change in the order of operations shows even where the values
        // stay close. The record is twelve floats and one 32-bit word, with no padding to upset
        // the comparison.
        GrMatrixMultiply(&inPlace, inPlace, b[i]);
        EXPECT_EQ(std::memcmp(&inPlace, &out, sizeof out), 0);
        GrMatrix rows;
        GrMatrixMultiplyRows(&rows, a[i], b[i].m[0], b[i].m[1], b[i].m[2], b[i].flags);
        EXPECT_EQ(std::memcmp(&rows, &out, sizeof out), 0);
        GrMatrixPreMultiplyRows(&rows, a[i].m[0], a[i].m[1], a[i].m[2], a[i].flags, b[i]);
        EXPECT_EQ(std::memcmp(&rows, &out, sizeof out), 0);
    }
}

// Look-at against the standard left-handed form, and the device form of a
// perspective against the standard left-handed one with depth 0..1 and the
// near plane at far / 1024.
TEST(GrMatrix, LookAtAndProjectionAgreeWithTheStandardForms) {
    struct View {
        CVector3 eye, target, up;
    };
    // The first view must come out as the identity. The others look in slanted directions with an
    // up that is not perpendicular to them, so the up row has to be corrected.
    const View views[] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{10, -5, 3}, {2, 7, -1}, {0, 0, 1}},
        {{-100, 40, 250}, {0, 0, 0}, {0, 0, -1}},
        {{1, 2, 3}, {1.5f, 2, 30}, {0.6f, 0.8f, 0}},
    };
    // The three floats are sent as one run starting at fovy, so their order here is the order of
    // the request.
    struct Perspective {
        float fovy, aspect, far;
    };
    const Perspective perspectives[] = {{1.0f, 1.333333f, 1000}, {0.5f, 2.0f, 50}, {2.0f, 0.75f, 8192}};
    std::vector<std::string> requests;
    for (const View& v : views)
        requests.push_back("look" + GrRefWords(&v.eye.x, 3) + GrRefWords(&v.target.x, 3) +
                           GrRefWords(&v.up.x, 3));
    for (const Perspective& p : perspectives)
        requests.push_back("proj" + GrRefWords(&p.fovy, 3));
    const auto ref = GrReference(requests);
    unsigned k = 0;
    for (const View& v : views) {
        GrTransformTestReset();
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, v.eye, v.target, v.up);
        const GrMatrix& view = GrTransformGetCurrent(GR_TRANSFORM_VIEW);
        EXPECT_EQ(view.flags, GR_MATRIX_ROTATION);
        // GrMatrixLookTo does not normalise its direction, so it is done here; the look-at call
        // above takes the raw target. Both ways must then meet the same reference.
        CVector3 forward;
        MathNormalize3(&forward, v.target - v.eye);
        GrMatrix to;
        GrMatrixLookTo(&to, v.eye, forward, v.up);
        float device[16], deviceTo[16];
        GrMatrixTo4x4(device, view);
        GrMatrixTo4x4(deviceTo, to);
        for (unsigned i = 0; i < 16; ++i) {
            EXPECT_NEAR(device[i], ref[k][i], 1e-5 * (1 + std::fabs(ref[k][i]))) << k << " " << i;
            EXPECT_NEAR(deviceTo[i], ref[k][i], 1e-5 * (1 + std::fabs(ref[k][i])));
        }
        ++k;
    }
    for (const Perspective& p : perspectives) {
        GrTransformTestReset();
        // This call takes far before aspect, unlike the struct. k goes on from the views, so these
        // are replies 4 to 6.
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, p.fovy, p.far, p.aspect,
                               GR_PERSPECTIVE_VERTICAL);
        float device[16];
        GrProjectionTo4x4(device, GrTransformGetCurrent(GR_TRANSFORM_PROJECTION));
        for (unsigned i = 0; i < 16; ++i)
            EXPECT_NEAR(device[i], ref[k][i], 2e-5 * (1 + std::fabs(ref[k][i]))) << k << " " << i;
        ++k;
    }
    // The transform state is shared and outlives the test, so it is put back for whatever runs
    // next.
    GrTransformTestReset();
}

// The cases where the flags or a degenerate input decide the result.
TEST(GrMatrix, FlagsAndDegenerateCases) {
    // A mirror has a negative determinant: the general inverse gives zeros
    // and keeps the flags.
    GrMatrix mirror = Make({-1, 0, 0, 3, 0, 1, 0, 4, 0, 0, 1, 5}, GR_MATRIX_ROTATION);
    // The determinant is -1, which is not above 1e-8.
    GrMatrixInvert(&mirror);
    const GrMatrix zero = Make({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, GR_MATRIX_ROTATION);
    EXPECT_EQ(std::memcmp(&mirror, &zero, sizeof mirror), 0);
    // Uniform scale 2 with translation (2, 0, 0).
    GrMatrix scaled = Make({2, 0, 0, 2, 0, 2, 0, 0, 0, 0, 2, 0}, GR_MATRIX_SCALE);
    GrMatrixInvertFast(&scaled);
    const GrMatrix half = Make({0.5f, 0, 0, -1, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0}, GR_MATRIX_SCALE);
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_EQ(scaled.m[i / 4][i % 4], half.m[i / 4][i % 4]) << i;  // -0 counts as 0
    EXPECT_EQ(scaled.flags, GR_MATRIX_SCALE);
    GrMatrix sheared = Make({1, 0.5f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, GR_MATRIX_SHEAR);
    EXPECT_ASSERT(GrMatrixInvertFast(&sheared),
                  "!(m->flags & (GR_MATRIX_NON_UNIFORM_SCALE | GR_MATRIX_SHEAR))");

    // Strip: a quarter turn scaled by 2.
    const GrMatrix turn2 = Make({0, -2, 0, 7, 2, 0, 0, 8, 0, 0, 2, 9},
                                GR_MATRIX_ROTATION | GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);
    GrMatrix s = turn2;
    // Stripping both writes exact ones with no approximate root, so the bytes can be compared; the
    // rotation and both scale bits must be gone.
    GrMatrixStrip(&s, GR_STRIP_ROTATION | GR_STRIP_SCALE);
    const GrMatrix plain = Make({1, 0, 0, 7, 0, 1, 0, 8, 0, 0, 1, 9}, 0);
    EXPECT_EQ(std::memcmp(&s, &plain, sizeof s), 0);
    s = turn2;
    // The row lengths now go through the fast square root, hence the tolerance of 0.02 around 2.
    GrMatrixStrip(&s, GR_STRIP_ROTATION);
    EXPECT_EQ(s.flags, GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j)
            EXPECT_NEAR(s.m[i][j], i == j ? 2 : 0, 0.02);
    s = turn2;
    GrMatrixStrip(&s, GR_STRIP_SCALE | GR_STRIP_TRANSLATION);
    EXPECT_EQ(s.flags, GR_MATRIX_ROTATION);
    // Row (0, -2, 0) is divided by its length and keeps its sign, so the quarter turn survives.
    EXPECT_NEAR(s.m[0][1], -1, 0.01);
    EXPECT_NEAR(s.m[1][0], 1, 0.01);
    EXPECT_EQ(s.m[0][3], 0);
    EXPECT_NEAR(GrMatrixGetMaxScale(turn2), 2, 0.02);
    EXPECT_NEAR(GrMatrixGetMaxScale(half), 0.5, 0.005);
    // The rows have length 3, but the flag word is 0 and the answer is 1: the flags decide, not
    // the terms.
    EXPECT_EQ(GrMatrixGetMaxScale(Make({3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0}, 0)), 1.0f);
    EXPECT_NEAR(GrMatrixGetMaxScale(Make({1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 2, 0},
                                         GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE)),
                5, 0.05);

    // Flag derivation with its 0.01 tolerance on squared lengths.
    struct Rows {
        float q0, q1, q2;  // squared row lengths
        float off;         // an off-diagonal term
        uint32_t flags;
    };
    // The fourth and fifth rows sit on either side of the second tolerance: 1.02 against 1.015
    // differs by 0.005 and stays uniform, against 1.005 by 0.015 and does not, although 1.005 on
    // its own passes as 1. Both derivations are run on this table, and the 2-D one ignores q2, so
    // a row must not depend on q2 alone.
    const Rows rows[] = {
        {1, 1, 1, 0, 0},
        {1.005f, 1.005f, 1.005f, 0, 0},
        {1.02f, 1.02f, 1.02f, 0, GR_MATRIX_SCALE},
        {1.02f, 1.015f, 1.02f, 0, GR_MATRIX_SCALE},
        {1.02f, 1.005f, 1.02f, 0, GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE},
        {4, 1, 1, 0, GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE},
        {1, 1, 1, 1e-6f, GR_MATRIX_ROTATION},
    };
    for (const Rows& r : rows) {
        // Roots are stored so that the routine's squares come back to the table's values; the last
        // terms are translations and must not affect the flags.
        const float r0[4] = {std::sqrt(r.q0), r.off, 0, 1}, r1[4] = {0, std::sqrt(r.q1), 0, 2},
                    r2[4] = {0, 0, std::sqrt(r.q2), 3};
        GrMatrix m;
        GrMatrixFromRows(&m, r0, r1, r2);
        EXPECT_EQ(m.flags, r.flags) << r.q0 << " " << r.q1;
        const float a0[3] = {std::sqrt(r.q0), r.off, 1}, a1[3] = {0, std::sqrt(r.q1), 2};
        GrMatrixFrom2dRows(&m, a0, a1);
        EXPECT_EQ(m.flags, r.flags) << r.q0 << " " << r.q1;  // the third row is implied
        EXPECT_EQ(m.m[2][2], 1);
        EXPECT_EQ(m.m[0][3], 1);
    }

    // Translating keeps flags; an identity of flags 0 keeps the other's.
    GrMatrix t;
    GrMatrixTranslate(&t, turn2, {1, 0, 0});
    EXPECT_EQ(t.flags, turn2.flags);
    EXPECT_EQ(t.m[1][3], 10);  // 8 + 2 x 1
    GrMatrixPreTranslate(&t, {1, 1, 1}, turn2);
    // 7 + 1: a translation applied from the left is not turned or scaled by the matrix.
    EXPECT_EQ(t.m[0][3], 8);
    GrMatrix id;
    GrMatrixIdentity(&id);
    // Products with 0 and 1 are exact, so the result must equal the operand byte for byte, flags
    // included.
    GrMatrixMultiply(&t, id, turn2);
    EXPECT_EQ(std::memcmp(&t, &turn2, sizeof t), 0);

    // Inverse mappings divide by the scale and refuse a non-uniform one.
    CVector3 p;
    GrMatrixInverseTransformPoint(&p, Make({0, -2, 0, 1, 2, 0, 0, 0, 0, 0, 2, 0},
                                           GR_MATRIX_ROTATION | GR_MATRIX_SCALE),
                                  {1, 2, 0});
    EXPECT_EQ(p.x, 1);  // (2 x 2) / 4
    EXPECT_EQ(p.y, 0);
    // The rows of turn2 all have length 2, but it carries the non-uniform bit, and that alone
    // causes the refusal.
    EXPECT_ASSERT(GrMatrixInverseTransformVector(&p, turn2, {1, 0, 0}),
                  "!(m.flags & GR_MATRIX_NON_UNIFORM_SCALE)");

    // Device forms: a projection whose w has a translation is refused.
    float out[16];
    // Row 2 is all zeros, so w does not depend on z and there is nothing to scale by; this stops
    // before the division.
    EXPECT_ASSERT(GrProjectionTo4x4(out, Make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 0)),
                  "m[2][3]");
    // w is z + 0.5 here and z + 0.5 x in the next case. The factor of z is already 1, so the
    // scaling is skipped and the checks at the end refuse them.
    EXPECT_ASSERT(GrProjectionTo4x4(out, Make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f}, 0)),
                  "m[3][3] == 0");
    EXPECT_ASSERT(GrProjectionTo4x4(out, Make({1, 0, 0, 0, 0, 1, 0, 0, 0.5f, 0, 1, 0}, 0)),
                  "m[0][3] == 0");
    GrMatrixTo4x4(out, turn2);
    EXPECT_EQ(out[1], 2);   // column 0 of the record is row 0
    EXPECT_EQ(out[12], 7);  // the translation is row 3
    EXPECT_EQ(out[15], 1);
}

}  // namespace
