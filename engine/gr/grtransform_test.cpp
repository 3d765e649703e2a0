// Transform stacks and frustum snapshots: the entry rules, the inverse
// projection kept in step, the mappings, and when a snapshot is dropped,
// kept and recycled.
#include <cmath>

#include "engine/gr/grcoretest.h"
#include "engine/gr/grreftest.h"

namespace {

// Drives the global transform stacks through their public calls and checks the matrices, flags and
// frustum snapshots that come out. Factors multiply onto whatever matrix is current, so the
// fixture resets the stacks on both sides of a test. Two kinds of check recur: the address of the
// current entry shows whether a call took a new entry or edited one in place, and the contents
// show the product. Snapshots are built from the current projection and view, so tests set those
// two first and then ask for the snapshot. Field of view conversions, corners and planes are
// compared with reference values computed outside the library.
class GrTransforms : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrTransformTestReset();
    }
    void TearDown() override {
        // Runs before the base teardown, the reverse of SetUp, so the stacks are cleared while the
        // base fixture's state still stands, except in the last test, which has closed its device
        // by then.
        GrTransformTestReset();
        GrCore::TearDown();
    }
};

// Returns the address of the live entry, not a copy, so tests can compare entry positions. What it
// points at can change with the next call on that stack; copy the matrix when the values must
// last.
const GrMatrix* Current(unsigned t) {
    return &GrTransformGetCurrent(t);
}

// Compares bytes, so 0 and -0 differ, and the flags count as well as the twelve values. An
// ordinary float comparison would let both differences through.
bool Same(const GrMatrix& a, const GrMatrix& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Projection x its inverse, which the sixth stack must keep equal to the
// identity through every kind of factor.
void ExpectInverseInStep() {
    // Checks the twelve stored values: 1 where row equals column, 0 elsewhere, translation column
    // included. The tolerance of 1e-4 is there because the two stacks accumulate their products
    // separately and round differently.
    const GrMatrix& p = GrTransformGetCurrent(GR_TRANSFORM_PROJECTION);
    GrMatrix product;
    GrMatrixMultiply(&product, p, IGrTransformGetInverseProjection());
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c)
            EXPECT_NEAR(product.m[r][c], r == c ? 1 : 0, 1e-4) << r << c;
}

TEST_F(GrTransforms, EntriesFollowTheTwoRules) {
    const unsigned w = GR_TRANSFORM_WORLD;
    // Push then translate twice: a new entry, then the same one edited.
    GrTransformIdentity(w);
    const GrMatrix* base = Current(w);
    // A copy beside the pointer: after the pop, the pointer proves that the same entry is current
    // again and the copy proves that the pushed level's edits never reached it.
    const GrMatrix saved = *base;
    GrTransformPush(w);
    GrTransformTranslate(w, {1, 2, 3});
    const GrMatrix* first = Current(w);
    EXPECT_EQ(first, base + 1);
    // The translation is in column 3, so the edit in place gives x = 1 + 1 = 2 and leaves y at 2.
    GrTransformTranslate(w, {1, 0, 0});
    EXPECT_EQ(Current(w), first);
    EXPECT_EQ(first->m[0][3], 2);
    EXPECT_EQ(first->m[1][3], 2);
    GrTransformPop(w, 1);
    EXPECT_EQ(Current(w), base);
    EXPECT_TRUE(Same(*base, saved));

    // Identity at push level 2 takes the entry after the one that push saved.
    GrTransformPush(w);
    GrTransformScaleUniform(w, 2);
    GrTransformPush(w);
    // A push does not move the current entry, so level2 is the entry the scale by 2 made, base +
    // 1. The translate and scale that follow take further entries, and the identity then falls
    // back to level2 + 1 instead of continuing after them.
    const GrMatrix* level2 = Current(w);
    GrTransformTranslate(w, {5, 0, 0});
    GrTransformScaleUniform(w, 3);
    GrTransformIdentity(w);
    EXPECT_EQ(Current(w), level2 + 1);
    EXPECT_EQ(Current(w)->flags, 0u);

    // Revert 1 returns the top level to its pushed matrix and keeps it
    // open; revert 0 is a plain push.
    GrTransformTranslate(w, {7, 0, 0});
    GrTransformRevert(w, 1);
    EXPECT_EQ(Current(w), level2);
    // Two levels are open before this call and three after it, which is why three single pops are
    // needed to reach base again.
    GrTransformRevert(w, 0);
    GrTransformTranslate(w, {1, 0, 0});
    GrTransformPop(w, 1);
    EXPECT_EQ(Current(w), level2);
    GrTransformPop(w, 1);  // level 2 was still open after revert 1
    GrTransformPop(w, 1);
    EXPECT_EQ(Current(w), base);
    // No level is open any more, so a pop of one has nothing to return to. A pop count of 0 is
    // refused as well, not treated as a call that does nothing.
    EXPECT_ASSERT(GrTransformPop(w, 1), "m_pushIndex >= popCount");
    EXPECT_ASSERT(GrTransformPop(w, 0), "popCount");

    // Limits: 30 push slots and 96 entries.
    GrTransformTestReset();
    // Makes 29 pushes, all of which must succeed; the thirtieth is the one that asserts.
    for (unsigned i = 1; i < 30; ++i)
        GrTransformPush(w);
    EXPECT_ASSERT(GrTransformPush(w), "m_pushIndex != PUSH_COUNT");
    GrTransformTestReset();
    // The entry present after the reset is the first of the 96, so 95 scales fill the stack. A
    // scale by 1 changes no value but still takes an entry, unlike a second translate, which is
    // why it serves to use them up.
    for (unsigned i = 1; i < 96; ++i)
        GrTransformScaleUniform(w, 1);
    EXPECT_ASSERT(GrTransformScaleUniform(w, 1), "m_matrixIndex != MATRIX_COUNT");
    GrTransformTestReset();
}

TEST_F(GrTransforms, FactorsAssertTheirLimits) {
    const CVector3 one = {1, 1, 1}, zero = {0, 0, 0};
    const float rect[4] = {-1, -1, 1, 1};
    const GrMatrix id = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
    // Five transforms can be named by a caller, 0 to 4. The inverse projection's stack is a sixth
    // that cannot be addressed by number.
    EXPECT_ASSERT(GrTransformIdentity(5), "transform < GR_TRANSFORMS");
    EXPECT_ASSERT(GrTransformSet(GR_TRANSFORM_PROJECTION, id), "transform >= GR_TRANSFORM_WORLD");
    EXPECT_ASSERT(GrTransformSet(GR_TRANSFORM_VIEW, id), "transform >= GR_TRANSFORM_WORLD");
    EXPECT_ASSERT(GrTransformScale(GR_TRANSFORM_WORLD, {1, -1, 1}), "scale.y > 0");
    EXPECT_ASSERT(GrTransformScale(GR_TRANSFORM_VIEW, one), "transform != GR_TRANSFORM_VIEW");
    // The upper bound is exclusive: 10000 itself is refused. The lower one is too, as the zero z
    // scale in the next check shows.
    EXPECT_ASSERT(GrTransformScaleUniform(GR_TRANSFORM_WORLD, 10000), "scale < 10000.0f");
    EXPECT_ASSERT(GrTransformScaleTranslate(GR_TRANSFORM_PERTURB, {1, 1, 0}, zero),
                  "scale.z > 0");
    // The axis must already be of unit length. (1, 1, 0) has a squared length of 2, which is off
    // by 1 where less than 0.02 is allowed.
    EXPECT_ASSERT(GrTransformRotate(GR_TRANSFORM_WORLD, 1, {1, 1, 0}),
                  "fabs(magSq - 1.0f) < 0.02f");
    // Only the up vector has to be of unit length; here it is 2 long. The target is a point, so
    // its distance from the eye is free.
    EXPECT_ASSERT(GrTransformLookAt(GR_TRANSFORM_VIEW, zero, one, {0, 0, 2}),
                  "fabs(upMag - 1.0f) < 0.01f");
    EXPECT_ASSERT(GrTransformFrustum(GR_TRANSFORM_VIEW, rect, 10),
                  "transform != GR_TRANSFORM_VIEW");
    // The valid perspective types are 0 to 2, so 3 is the first value without a case.
    EXPECT_ASSERT(GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1, 10, 1, EGrPerspectiveType(3)),
                  "No valid case for switch variable 'EGrPerspectiveType'");
    // Texture transforms may mirror, world transforms may be set.
    GrTransformScale(GR_TRANSFORM_TEXTURE, {-1, 1, 1});
    EXPECT_EQ(Current(GR_TRANSFORM_TEXTURE)->m[0][0], -1);
    // Set takes over the flags along with the values: the world ends with the scale flags of the
    // mirrored texture matrix. It also lets a mirroring matrix into the world transform, which the
    // scale call itself would refuse.
    GrTransformSet(GR_TRANSFORM_WORLD, GrTransformGetCurrent(GR_TRANSFORM_TEXTURE));
    EXPECT_EQ(Current(GR_TRANSFORM_WORLD)->flags, GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);
}

// The merged product of axes, scale and translation takes one new entry and
// holds the bits and flags of the three calls made in turn, for every
// subset of the factors, from a matrix with negative zeros, on the world
// and (with a mirroring scale) the texture transform.
TEST_F(GrTransforms, AxesScaleTranslateKeepsTheBitsOfItsSteps) {
    // The axes rows hold a rotation by 0.7 about z with a translation in the fourth column, so the
    // axes factor moves as well as turns.
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    const float rows[3][4] = {{c, s, 0, 1.5f}, {-s, c, 0, -2.25f}, {0, 0, 1, 3}};
    const CVector3 move = {-0.5f, 7, 0.125f};
    // The negative zeros matter because adding +0 to -0 gives +0: a merged product that adds a
    // term the separate calls do not, or skips one they do, would differ only in that sign bit.
    const float start[3][4] = {{-0.0f, 2, -0.0f, 4}, {1.25f, -0.0f, 0, -8}, {0, -0.0f, 3, 0.5f}};
    for (const unsigned t : {unsigned(GR_TRANSFORM_WORLD), unsigned(GR_TRANSFORM_TEXTURE)}) {
        // The world transform accepts positive scales only, so the mirroring scale can be tried on
        // the texture transform alone.
        const CVector3 scale = t == GR_TRANSFORM_WORLD ? CVector3{2, 0.5f, 3} : CVector3{-1, 1, 1};
        // Bit 1 selects the axes, bit 2 the scale and bit 4 the translation; 5, for example, is
        // axes then translation. Subset 0 has no factor at all, and the merged call must still
        // take an entry, equal to the start matrix.
        for (unsigned subset = 0; subset < 8; ++subset) {
            GrMatrix m;
            GrMatrixFromRows(&m, start[0], start[1], start[2]);
            GrTransformIdentity(t);
            GrTransformSet(t, m);
            if (subset & 1)
                GrTransformAxes(t, rows[0], rows[1], rows[2]);
            if (subset & 2)
                GrTransformScale(t, scale);
            if (subset & 4)
                GrTransformTranslate(t, move);
            // Has to be a copy: the identity and set below rebuild the same stack, and a pointer
            // would end up comparing the merged result with itself or with a reused entry.
            const GrMatrix want = *Current(t);
            GrTransformIdentity(t);
            GrTransformSet(t, m);
            const GrMatrix* before = Current(t);
            // A null pointer leaves that factor out. The order of application is fixed as axes,
            // scale, translation, matching the separate calls above.
            GrTransformAxesScaleTranslate(t, subset & 1 ? rows : nullptr, subset & 2 ? &scale : nullptr,
                                          subset & 4 ? &move : nullptr);
            EXPECT_EQ(Current(t), before + 1) << t << " " << subset;
            EXPECT_TRUE(Same(*Current(t), want)) << t << " " << subset;
        }
    }
    EXPECT_ASSERT(GrTransformAxesScaleTranslate(GR_TRANSFORM_VIEW, nullptr, nullptr, &move),
                  "transform >= GR_TRANSFORM_WORLD");
    const CVector3 mirror = {1, -1, 1};
    EXPECT_ASSERT(GrTransformAxesScaleTranslate(GR_TRANSFORM_WORLD, nullptr, &mirror, nullptr), "scale.y > 0");
}

// Each factor's flags, ORed onto an identity.
TEST_F(GrTransforms, FactorsCarryTheirFlags) {
    // Rectangles: symmetric, off-centre, and from, moved, doubled, stretched.
    static const float s_rects[6][4] = {{-2, -1, 2, 1}, {-2, -1, 3, 1}, {0, 0, 2, 2},
                                        {5, 5, 7, 7},   {0, 0, 4, 4},   {0, 0, 4, 2}};
    using Factor = void (*)(unsigned t);
    // The factor is a plain function pointer, so the lambdas in the table cannot capture. That is
    // why the rectangles they share are static and the small offset and scale arrays are declared
    // inside each one.
    struct Case {
        const char* name;
        Factor factor;
        uint32_t flags;
    };
    // The expected flags are sums of bits: a rotation gives 1, a uniform scale 2, and unequal
    // scales add 4. A z scale of 1.005 beside 1 still counts as uniform. Translation has no bit,
    // as the moved rectangle with 0 shows. The off-centre frustum is the centred one's 6 plus 8.
    const Case cases[] = {
        {"uniform", [](unsigned t) { GrTransformScaleUniform(t, 3); }, 2},
        {"near uniform", [](unsigned t) { GrTransformScale(t, {1, 1, 1.005f}); }, 2},
        {"non-uniform", [](unsigned t) { GrTransformScale(t, {1, 2, 1}); }, 6},
        {"scale translate", [](unsigned t) { GrTransformScaleTranslate(t, {2, 2, 2}, {1, 0, 0}); }, 2},
        {"rotate", [](unsigned t) { GrTransformRotate(t, 1, {0, 0, 1}); }, 1},
        {"look", [](unsigned t) { GrTransformLookAt(t, {0, 0, 0}, {1, 1, 1}, {0, 0, 1}); }, 1},
        {"frustum", [](unsigned t) { GrTransformFrustum(t, s_rects[0], 10); }, 6},
        {"off-centre", [](unsigned t) { GrTransformFrustum(t, s_rects[1], 10); }, 14},
        {"ortho", [](unsigned t) { GrTransformOrtho(t, s_rects[0], 10); }, 22},
        {"rect moved", [](unsigned t) {
             const float o[2] = {0, 0}, s[2] = {1, 1};
             GrTransformRectToRect(t, s_rects[2], s_rects[3], o, s, 0);
         }, 0},
        {"rect scaled", [](unsigned t) {
             const float o[2] = {0, 0}, s[2] = {1, 1};
             // From 2 x 2 to 4 x 4 is a factor of 2 on both sides, so the scale is uniform.
             GrTransformRectToRect(t, s_rects[2], s_rects[4], o, s, 0);
         }, 2},
        {"rect stretched", [](unsigned t) {
             const float o[2] = {0, 0}, s[2] = {1, 1};
             // From 2 x 2 to 4 x 2 doubles the width only, so the non-uniform bit joins the scale
             // bit.
             GrTransformRectToRect(t, s_rects[2], s_rects[5], o, s, 0);
         }, 6},
        {"rect projective", [](unsigned t) {
             const float o[2] = {0.5f, 0}, s[2] = {1, 1};
             GrTransformRectToRect(t, s_rects[2], s_rects[2], o, s, 1);
         }, 8},
    };
    for (const Case& c : cases) {
        // An identity clears the flags, so what is read after the factor comes from that factor
        // alone.
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        c.factor(GR_TRANSFORM_PROJECTION);
        EXPECT_EQ(GrTransformGetCurrent(GR_TRANSFORM_PROJECTION).flags, c.flags) << c.name;
        ExpectInverseInStep();
        // Products OR: a second factor keeps the first one's bits.
        GrTransformRotate(GR_TRANSFORM_PROJECTION, 0.5f, {1, 0, 0});
        EXPECT_EQ(GrTransformGetCurrent(GR_TRANSFORM_PROJECTION).flags, c.flags | 1) << c.name;
    }
}

// Every kind of factor on the projection keeps the sixth stack its inverse,
// through pushes, pops, reverts and relative pops.
TEST_F(GrTransforms, TheInverseProjectionStaysInStep) {
    const unsigned p = GR_TRANSFORM_PROJECTION;
    const float rect[4] = {-2, -1, 3, 1.5f}, from[4] = {0, 0, 4, 2}, to[4] = {-1, -1, 1, 1};
    const float offset[2] = {0.25f, -0.5f}, scale[2] = {1, 2};
    const float r0[4] = {0, 1, 0, 3}, r1[4] = {-1, 0, 0, 4}, r2[4] = {0, 0, 1, 5};
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    // Gives the view a real rotation and translation. With an identity view, the multiplication by
    // the inverse view further down would change nothing and test nothing.
    GrTransformLookAt(GR_TRANSFORM_VIEW, {1, 2, 3}, {4, 0, 9}, {0, 1, 0});
    GrTransformPerspective(p, 1.2f, 500, 1.5f, GR_PERSPECTIVE_DIAGONAL);
    ExpectInverseInStep();
    GrTransformPush(p);
    GrTransformScale(p, {2, 3, 4});
    GrTransformTranslate(p, {1, -2, 3});
    GrTransformTranslate(p, {0.5f, 0, 0});  // in place, on both stacks
    GrTransformRotate(p, 0.7f, {0, 0.6f, 0.8f});
    GrTransformAxes(p, r0, r1, r2);
    ExpectInverseInStep();
    GrTransformPush(p);
    GrTransformScaleTranslate(p, {2, 2, 2}, {1, 1, 1});
    GrTransformScaleUniform(p, 0.5f);
    GrTransformRectToRect(p, from, to, offset, scale, 0);
    GrTransformRectToRect(p, from, to, offset, scale, 1);
    GrTransformMultiplyInverseView(p);
    ExpectInverseInStep();
    GrTransformPopRelative(p);
    ExpectInverseInStep();
    GrTransformRevert(p, 1);
    ExpectInverseInStep();
    GrTransformFrustum(p, rect, 100);
    GrTransformOrtho(p, rect, 50);
    ExpectInverseInStep();
    GrTransformPop(p, 1);
    ExpectInverseInStep();
    // A zero scale has no inverse, so the inverse stack could not follow it.
    EXPECT_ASSERT(GrTransformScale(p, {1, 1, 0}), "scale.z > 0");

    // Relative pop on the world: the pushed level's work is undone.
    const unsigned w = GR_TRANSFORM_WORLD;
    GrTransformIdentity(w);
    GrTransformPush(w);
    GrTransformTranslate(w, {1, 2, 3});
    GrTransformScaleUniform(w, 2);
    GrTransformPopRelative(w);
    // The level did p * 2 + (1, 2, 3). With an identity below it, the relative pop leaves the
    // inverse of that as the current matrix.
    CVector3 point = {4, 4, 4};
    GrTransformPoints(w, 0, 1, &point);
    EXPECT_FLOAT_EQ(point.x, 1.5f);  // (4 - 1) / 2
    EXPECT_FLOAT_EQ(point.z, 0.5f);
    // The second argument selects the inverse of the current matrix, and the points are changed in
    // place: 1.5 * 2 + 1 brings x back to 4.
    GrTransformPoints(w, 1, 1, &point);
    EXPECT_FLOAT_EQ(point.x, 4);
}

// Mappings between screen, camera and world.
TEST_F(GrTransforms, ScreenAndWorldMappings) {
    const unsigned p = GR_TRANSFORM_PROJECTION;
    GrTransformPerspective(p, 1.0f, 1000, 1.5f, GR_PERSPECTIVE_VERTICAL);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    CVector3 far, near;
    // The last argument is the depth: 1 is the far plane and 0 the near plane, which lies at the
    // far distance divided by 1024.
    GrTransformScreenToWorld(&far, 0, 0, 1);
    GrTransformScreenToWorld(&near, 0, 0, 0);
    EXPECT_EQ(far.x, 0);
    EXPECT_FLOAT_EQ(far.z, 1000);
    EXPECT_FLOAT_EQ(near.z, 1000.0f / 1024);
    // The top right corner of the far plane, projected back to (1, 1, 1).
    CVector3 corner;
    GrTransformScreenToWorld(&corner, 1, 1, 1);
    // The field of view of 1 radian is the full vertical angle, so half the height is 1000 *
    // tan(0.5), about 546.3, and half the width is 1.5 times that.
    EXPECT_NEAR(corner.y, 1000 * std::tan(0.5), 1e-3);
    EXPECT_NEAR(corner.x, 1500 * std::tan(0.5), 1e-3);
    float clip[1][4] = {{corner.x, corner.y, corner.z, 1}};
    // Projects in place and does not divide, so the checks divide by the fourth component
    // themselves.
    GrTransformProject(1, clip);
    EXPECT_NEAR(clip[0][0] / clip[0][3], 1, 1e-5);
    EXPECT_NEAR(clip[0][1] / clip[0][3], 1, 1e-5);
    EXPECT_NEAR(clip[0][2] / clip[0][3], 1, 1e-5);
    // Depth runs from 0 at the near plane to 1 at the far plane, not from -1.
    float nearClip[1][4] = {{near.x, near.y, near.z, 1}};
    GrTransformProject(1, nearClip);
    EXPECT_NEAR(nearClip[0][2] / nearClip[0][3], 0, 1e-5);

    // Through a view: the screen centre lies along the view direction.
    GrTransformLookAt(GR_TRANSFORM_VIEW, {10, 20, 30}, {10, 20 + 3, 30 + 4}, {1, 0, 0});
    GrTransformScreenToWorld(&far, 0, 0, 1);
    EXPECT_NEAR(far.y, 20 + 600, 1e-2);
    EXPECT_NEAR(far.z, 30 + 800, 1e-2);
    CVector3 ray;
    GrTransformScreenToRay({&ray, 0, 0});
    EXPECT_NEAR(ray.y, 0.6, 0.01);
    EXPECT_NEAR(ray.z, 0.8, 0.01);
    // The first point is the look-at target, 5 units from the eye; the second is one unit to the
    // side of the eye and so has depth 0.
    CVector3 pts[2] = {{10, 23, 34}, {11, 20, 30}};
    GrTransformPoints(GR_TRANSFORM_VIEW, 0, 2, pts);
    EXPECT_NEAR(pts[0].z, 5, 1e-5);  // five units ahead of the eye
    EXPECT_NEAR(pts[1].z, 0, 1e-5);
    GrTransformPoints(GR_TRANSFORM_VIEW, 1, 2, pts);
    EXPECT_NEAR(pts[0].y, 23, 1e-5);

    // Aspect 2 with a diagonal field of view: the split is capped at 16:9,
    // the width takes the real aspect.
    float capped[2], wide[2];
    GrTransformIdentity(p);
    GrTransformPerspective(p, 1.0f, 100, 1.777778f, GR_PERSPECTIVE_DIAGONAL);
    GrTransformGetViewExtents(capped);
    GrTransformIdentity(p);
    GrTransformPerspective(p, 1.0f, 100, 2.0f, GR_PERSPECTIVE_DIAGONAL);
    GrTransformGetViewExtents(wide);
    // Both heights are tan(0.5) / sqrt(1.777778^2 + 1), about 0.268. Without the cap, aspect 2
    // would give tan(0.5) / sqrt(5), about 0.244. Only the width uses the real 2.
    EXPECT_FLOAT_EQ(wide[1], capped[1]);
    EXPECT_FLOAT_EQ(wide[0], 2 * wide[1]);
    EXPECT_NEAR(capped[1], std::tan(0.5) / std::sqrt(1.777778 * 1.777778 + 1), 1e-6);
}

TEST_F(GrTransforms, FieldOfViewConversionsAgreeWithNumpy) {
    // fov and aspect must stay adjacent and in this order: the request is built by reading two
    // floats starting at fov.
    struct Case {
        float fov, aspect;
        unsigned from, to;
    };
    std::vector<Case> cases;
    for (float fov : {0.3f, 1.0f, 2.5f})
        for (float aspect : {0.5f, 1.333333f, 2.4f})
            for (unsigned from = 0; from < 3; ++from)
                for (unsigned to = 0; to < 3; ++to)
                    cases.push_back({fov, aspect, from, to});
    // Gathers all 81 combinations, conversions of a type to itself included, into one reference
    // call. Results are matched to cases by index.
    std::vector<std::string> requests;
    for (const Case& c : cases)
        requests.push_back("fov" + GrRefWords(&c.fov, 2) + " " + std::to_string(c.from) + " " +
                           std::to_string(c.to));
    const auto ref = GrReference(requests);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Stops the test before ref[i][0] is read from an empty answer.
        ASSERT_EQ(ref[i].size(), 1u);
        EXPECT_NEAR(GrTransformConvertFov(c.fov, c.aspect, EGrPerspectiveType(c.from),
                                          EGrPerspectiveType(c.to)),
                    ref[i][0], 2e-6)
            << c.fov << " " << c.aspect << " " << c.from << "->" << c.to;
    }
    EXPECT_ASSERT(GrTransformConvertFov(1, 1, GR_PERSPECTIVE_VERTICAL, EGrPerspectiveType(4)),
                  "No valid case for switch variable 'EGrPerspectiveType'");
}

// Snapshot corners and planes against numpy's back-projection through the
// inverse of the whole view-projection matrix.
TEST_F(GrTransforms, SnapshotsAgreeWithBackProjection) {
    // The order of the last three floats is part of the reference request, which reads three
    // values starting at fovy.
    struct View {
        CVector3 eye, target, up;
        float fovy, aspect, far;
    };
    const View views[] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1.0f, 1.5f, 100},
        {{100, 200, 50}, {140, 230, 10}, {0, 0, -1}, 0.8f, 1.777778f, 4000},
        {{-5, 3, 2}, {-5, 3, -10}, {0, 1, 0}, 1.8f, 0.8f, 64},
    };
    std::vector<std::string> requests;
    for (const View& v : views)
        requests.push_back("snap" + GrRefWords(&v.eye.x, 3) + GrRefWords(&v.target.x, 3) +
                           GrRefWords(&v.up.x, 3) + GrRefWords(&v.fovy, 3));
    const auto ref = GrReference(requests);
    for (size_t k = 0; k < std::size(views); ++k) {
        const View& v = views[k];
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, v.fovy, v.far, v.aspect,
                               GR_PERSPECTIVE_VERTICAL);
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, v.eye, v.target, v.up);
        const CPlane* planes;
        const CVector3* corners;
        // Taken only after both stacks are set, since a snapshot describes the matrices current at
        // this call.
        CIGrFrustum* f = GrFrustumGetCurrent();
        GrFrustumGetPlanes(f, &planes, &corners);
        // Five corners of three floats, then five planes of four: 15 + 20 = 35. Plane i therefore
        // starts at 15 + 4 * i.
        ASSERT_EQ(ref[k].size(), 35u);
        for (unsigned i = 0; i < 5; ++i) {
            const float* c = &corners[i].x;
            for (unsigned j = 0; j < 3; ++j)
                EXPECT_NEAR(c[j], ref[k][i * 3 + j], 2e-5 * v.far) << k << " corner " << i;
            // Planes carry the approximate root: about 1/256 of their size.
            const float* p = &planes[i].nx;
            for (unsigned j = 0; j < 3; ++j)
                EXPECT_NEAR(p[j], ref[k][15 + i * 4 + j], 5e-3) << k << " plane " << i;
            // The plane offset is measured from the world origin, so an error in the normal grows
            // with the distance from it. The added 300 covers the eye positions, of which the
            // farthest is about 229 away.
            EXPECT_NEAR(p[3], ref[k][15 + i * 4 + 3], 5e-3 * (v.far + 300)) << k << " plane " << i;
        }
        uint32_t id;
        const CPlane* cullPlanes;
        const CPlane* occluders;
        float length;
        unsigned occluderCount;
        GrFrustumGetCullInfo(f, &id, &cullPlanes, &length, &occluderCount, &occluders);
        EXPECT_NE(id, DDI_INVALID_ID);
        // The cull query hands out the snapshot's own plane array, not a second copy.
        EXPECT_EQ(cullPlanes, planes);
        // The length is the depth between the near and far planes: far - far / 1024, or about 3996
        // for the view with a far distance of 4000.
        EXPECT_NEAR(length, v.far * 1023 / 1024, 1e-3 * v.far);
        EXPECT_EQ(occluderCount, 0u);
    }
}

// Orthographic snapshots: every plane faces out, the eye is the centre of
// the plane z = 0.
TEST_F(GrTransforms, OrthographicSnapshots) {
    const float rect[4] = {-4, -2, 4, 2};
    GrTransformOrtho(GR_TRANSFORM_PROJECTION, rect, 10);
    // Moving the view by -1 puts the eye plane at world z = 1, so the far plane at depth 10 lies
    // at z = 11.
    GrTransformTranslate(GR_TRANSFORM_VIEW, {0, 0, -1});
    const CPlane* planes;
    const CVector3* corners;
    GrFrustumGetPlanes(GrFrustumGetCurrent(), &planes, &corners);
    EXPECT_NEAR(corners[0].z, 1, 1e-6);
    EXPECT_NEAR(corners[3].x, 4, 1e-5);
    EXPECT_NEAR(corners[3].z, 11, 1e-5);
    const CVector3 inside = {1, 1, 5};
    // Point i lies beyond plane i alone, so the order fixes the order of the planes: left, bottom,
    // right, top, far. The last point, at z = 12, is one unit past the far plane.
    const CVector3 outside[5] = {{-5, 0, 5}, {0, -3, 5}, {5, 0, 5}, {0, 3, 5}, {0, 0, 12}};
    for (unsigned i = 0; i < 5; ++i) {
        auto dist = [&](const CVector3& q) {
            return planes[i].nx * q.x + planes[i].ny * q.y + planes[i].nz * q.z + planes[i].d;
        };
        EXPECT_LT(dist(inside), 0) << i;
        EXPECT_GT(dist(outside[i]), 0) << i;
    }
}

TEST_F(GrTransforms, SnapshotsAreDroppedKeptAndRecycled) {
    GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1, 100, 1, GR_PERSPECTIVE_VERTICAL);
    CIGrFrustum* first = GrFrustumGetCurrent();
    EXPECT_EQ(GrFrustumGetCurrent(), first);
    // The world and texture transforms leave it alone.
    GrTransformTranslate(GR_TRANSFORM_WORLD, {1, 0, 0});
    GrTransformSet(GR_TRANSFORM_WORLD, GrTransformGetCurrent(GR_TRANSFORM_TEXTURE));
    (void)GrTransformGetCurrent(GR_TRANSFORM_VIEW);
    EXPECT_EQ(GrFrustumGetCurrent(), first);
    EXPECT_EQ(GrFrustumTestSpareCount(), 0u);
    // Any push, pop or identity of the projection or the view drops it,
    // even when nothing changes.
    using Op = void (*)();
    // The order matters: each pop closes the level opened by the push before it.
    const Op ops[] = {
        [] { GrTransformPush(GR_TRANSFORM_VIEW); },
        [] { GrTransformPop(GR_TRANSFORM_VIEW, 1); },
        [] { GrTransformIdentity(GR_TRANSFORM_VIEW); },
        [] { GrTransformPush(GR_TRANSFORM_PROJECTION); },
        [] { GrTransformPop(GR_TRANSFORM_PROJECTION, 1); },
        [] { GrTransformStrip(GR_TRANSFORM_VIEW, GR_STRIP_TRANSLATION); },
    };
    for (Op op : ops) {
        // Takes the one spare back into use, so the count is 0 before the operation and 1 after
        // it. The same snapshot goes round the whole loop, and the pool does not grow.
        GrFrustumGetCurrent();
        EXPECT_EQ(GrFrustumTestSpareCount(), 0u);
        op();
        EXPECT_EQ(GrFrustumTestSpareCount(), 1u);
    }

    // A held snapshot survives a camera change and is recycled when its
    // last holder lets go.
    CIGrFrustum* held = GrFrustumGetCurrent();
    // The pointer from GrFrustumGetCurrent brings no reference with it; without this call the
    // rotation below would recycle the snapshot.
    GrFrustumAddRef(held);
    uint32_t heldId;
    const CPlane* planes;
    const CPlane* occluders;
    float length;
    unsigned occluderCount;
    GrFrustumGetCullInfo(held, &heldId, &planes, &length, &occluderCount, &occluders);
    // Copied by value, because planes is overwritten by the second query and the check is whether
    // the stored plane itself stayed the same.
    const CPlane left = planes[0];
    GrTransformRotate(GR_TRANSFORM_VIEW, 1, {0, 1, 0});
    CIGrFrustum* next = GrFrustumGetCurrent();
    // The held snapshot was the only one and the spare list is empty, so a different one must be
    // supplied.
    EXPECT_NE(next, held);
    uint32_t id;
    GrFrustumGetCullInfo(held, &id, &planes, &length, &occluderCount, &occluders);
    EXPECT_EQ(id, heldId);
    EXPECT_EQ(std::memcmp(&planes[0], &left, sizeof left), 0);
    GrFrustumRelease(held);
    EXPECT_EQ(GrFrustumTestSpareCount(), 1u);
    // Drops next, which has no other holder, so it joins held on the spare list and lies on top of
    // it.
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    EXPECT_EQ(GrFrustumTestSpareCount(), 2u);
    EXPECT_EQ(GrFrustumGetCurrent(), next);  // the last recycled comes back first

    // Callback 38 hands the back end the device forms and the eye.
    GrTransformLookAt(GR_TRANSFORM_VIEW, {3, 4, 5}, {3, 4, 9}, {0, 1, 0});
    CIGrFrustum* f = GrFrustumGetCurrent();
    GrFrustumGetCullInfo(f, &id, &planes, &length, &occluderCount, &occluders);
    const float *view, *projection, *eye;
    // The back end looks the snapshot up by the id from the cull query, so that query has to come
    // first.
    GrDdiGetCallbacks()->frustumGetMatrices(id, &view, &projection, &eye);
    float expected[16];
    GrMatrixTo4x4(expected, GrTransformGetCurrent(GR_TRANSFORM_VIEW));
    EXPECT_EQ(std::memcmp(view, expected, sizeof expected), 0);
    // The projection goes to the device through its own conversion, not the one used for the view.
    GrProjectionTo4x4(expected, GrTransformGetCurrent(GR_TRANSFORM_PROJECTION));
    EXPECT_EQ(std::memcmp(projection, expected, sizeof expected), 0);
    EXPECT_NEAR(eye[0], 3, 1e-5);
    EXPECT_NEAR(eye[2], 5, 1e-5);
    EXPECT_EQ(GrFrustumGetView(f)->m[2][3], GrTransformGetCurrent(GR_TRANSFORM_VIEW).m[2][3]);

    // The last device takes every snapshot with it.
    HandleClose(m_device);
    // The handle has been closed here, so the fixture must not keep it.
    m_device = nullptr;
    // One recycled snapshot was still spare and another current before the close, so 0 shows that
    // the pool was emptied, not that it had nothing in it.
    EXPECT_EQ(GrFrustumTestSpareCount(), 0u);
    EXPECT_ASSERT(GrFrustumGetCurrent(), "IGrDeviceGetCount()");
}

}  // namespace
