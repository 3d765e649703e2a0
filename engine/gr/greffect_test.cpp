#include "engine/gr/greffect.h"

#include <cmath>

#include "engine/gr/grcloud.h"
#include "engine/gr/greffecttest.h"
#include "engine/gr/grstreak.h"

namespace {

// The next n draws of the generator from seed, then the seed again.
std::vector<int> Peek(uint32_t seed, unsigned n) {
    RandomStdSeed(seed);
    std::vector<int> draws;
    for (unsigned i = 0; i < n; ++i)
        draws.push_back(RandomStdNext());
    RandomStdSeed(seed);
    return draws;
}

using GrEffect = GrEffectTest;

}  // namespace

TEST_F(GrEffect, RangeAndSignedDrawsUseOneNumberAndNoneForAnEmptyRange) {
    std::vector<int> r = Peek(99, 2);
    // min == max draws nothing: the next number is still the first.
    GrEffectRange fixed = GrEffectRangeFrom(3, 3);
    EXPECT_EQ(fixed.range, 0.0f);
    EXPECT_EQ(GrEffectRangeDraw(fixed), 3.0f);
    GrEffectRange wide = GrEffectRangeFrom(1, 5);
    EXPECT_EQ(wide.range, 4.0f);
    EXPECT_EQ(GrEffectRangeDraw(wide), float(r[0]) * 4.0f / 32767.0f + 1.0f);
    EXPECT_EQ(GrEffectSignedDraw(), float(r[1]) * (2.0f / 32767.0f) - 1.0f);
    EXPECT_ASSERT(GrEffectRangeFrom(2, 1), "range.min <= range.max");
}

TEST_F(GrEffect, RandomVectorsStayInTheirBallOrShell) {
    // {0, 0}: the zero vector, no draws.
    std::vector<int> r = Peek(5, 1);
    CVector3 zero = GrEffectRandomVector({0, 0});
    EXPECT_EQ(MathMagnitudeSq(zero), 0.0f);
    EXPECT_EQ(RandomStdNext(), r[0]);

    // {0, 2}: inside the ball of radius 2 and spread over it; {1, 2} (1 to
    // 3): lengths between 1 and 3 (to the fast root's accuracy).
    float largestBall = 0, smallestShell = 10, largestShell = 0;
    CVector3 normal{0, 0, 1};
    for (int i = 0; i < 2000; ++i) {
        float ball = std::sqrt(MathMagnitudeSq(GrEffectRandomVector({0, 2})));
        ASSERT_LE(ball, 2.0f);
        largestBall = std::max(largestBall, ball);
        float shell = std::sqrt(MathMagnitudeSq(GrEffectRandomVector({1, 2})));
        smallestShell = std::min(smallestShell, shell);
        largestShell = std::max(largestShell, shell);
        ASSERT_GE(GrEffectRandomHemisphere({1, 2}, normal).z, 0.0f);
    }
    EXPECT_GT(largestBall, 1.9f);
    EXPECT_GT(smallestShell, 0.98f);
    EXPECT_LT(largestShell, 3.03f);
    EXPECT_LT(smallestShell, 1.1f);
    EXPECT_GT(largestShell, 2.9f);

    // Sizes that can never be accepted give up, bounded, with the zero
    // vector.
    const float inf = INFINITY;
    EXPECT_EQ(MathMagnitudeSq(GrEffectRandomVector({0, inf})), 0.0f);
}

TEST_F(GrEffect, RampLengthsRatesAndLookups) {
    struct Case {
        float lifetime;
        unsigned cap, n;
    };
    const Case cases[] = {
        {0.5f, 256, 31}, {1, 16, 16}, {0.1f, 16, 7}, {10, 256, 256}, {4.25f, 256, 256},
        {0, 16, 1},      {-1, 16, 1}, {INFINITY, 256, 256}, {NAN, 16, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrEffectRampLength(c.lifetime, c.cap), c.n) << c.lifetime;
    EXPECT_EQ(GrEffectRampRate(1, 0), 0.0f);
    float rate = GrEffectRampRate(31, 0.5f);
    EXPECT_EQ(rate, 60.0f);
    EXPECT_EQ(GrEffectRampIndex(0, rate, 31), 0u);
    EXPECT_EQ(GrEffectRampIndex(0.1f, rate, 31), 6u);
    EXPECT_EQ(GrEffectRampIndex(0.5f, rate, 31), 30u);
    EXPECT_EQ(GrEffectRampIndex(100, rate, 31), 30u);
    EXPECT_EQ(GrEffectRampIndex(1e30f, rate, 31), 30u);
}

TEST_F(GrEffect, ResamplingInterpolatesBetweenTheKeysAndHoldsTheEnds) {
    // Keys at 0.25 and 0.75 over a lifetime of 1 (61 entries, 60 a second):
    // the first key's value until its time, the last one's after it.
    const float times[] = {0.25f, 0.75f};
    const float values[] = {2, 4};
    const uint32_t colors[] = {0x00FF0010, 0xFF00FF20};
    unsigned n = GrEffectRampLength(1, 256);
    float rate = GrEffectRampRate(n, 1);
    std::vector<float> scale(n);
    std::vector<uint32_t> color(n);
    GrEffectResampleScale(scale.data(), n, rate, 2, times, values);
    GrEffectResampleColor(color.data(), n, rate, 2, times, colors);
    EXPECT_EQ(scale[0], 2.0f);
    EXPECT_EQ(scale[15], 2.0f);
    EXPECT_NEAR(scale[30], 3.0f, 1e-4);
    EXPECT_EQ(scale[60], 4.0f);
    EXPECT_EQ(color[0], 0x00FF0010u);
    EXPECT_EQ(color[60], 0xFF00FF20u);
    // Halfway each channel is truncated: 0xFF x 0.5 = 127.5 gives 0x7F.
    uint32_t mid = color[30];
    EXPECT_NEAR(double(mid >> 24), 127, 1);
    EXPECT_NEAR(double((mid >> 16) & 0xFF), 127, 1);
    EXPECT_NEAR(double(mid & 0xFF), 24, 1);
    // Entry 31 lies past halfway: the first key's channel has faded below
    // the second's rise, never rounded up past either.
    EXPECT_LE(color[31] >> 24, 0x88u);
}

TEST_F(GrEffect, HalvingTouchesEveryChannel) {
    const uint32_t cases[][2] = {
        {0xFFFFFFFF, 0x7F7F7F7F}, {0x01020304, 0x00010102}, {0x80808080, 0x40404040}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(GrEffectHalveColor(c[0]), c[1]);
        EXPECT_EQ(GrEffectRequestColor(c[0], GR_EFFECT_REQUEST_HALF_COLOR), c[1]);
        EXPECT_EQ(GrEffectRequestColor(c[0], 0), c[0]);
    }
}

TEST_F(GrEffect, HandlesAreCheckedForTheirOwnKindOfEffect) {
    HGrStreak streak = Keep(GrStreakCreate(0));
    HGrDynaset dynaset = Keep(GrDynasetCreate(GR_EFFECT_FVF, 0));
    // Geometry of another class is refused, not taken for a cloud.
    EXPECT_ASSERT(GrCloudUpdate(streak, 1, 0, nullptr), "ptr");
    EXPECT_ASSERT(GrCloudRemoveEmitters(dynaset), "ptr");
    EXPECT_THROW(GrStreakUpdateBounds(m_device), ErrAssertFailure);
    EXPECT_EQ(IGrStreakFromHandle(streak)->m_type, uint32_t(DDI_GEOMETRY));
    EXPECT_EQ(IGrStreakFromHandle(streak)->GetVertexFvf(), GR_EFFECT_FVF);
}
