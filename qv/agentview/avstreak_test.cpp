// Streak trails: quads made at the class's rate along the curve through the
// last samples, alphas blended toward the class's and fading without
// wrapping, the class without quads that never ends, and durations the
// server could send that make no streak.
#include "qv/agentview/avstreak.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/rtl/log.h"
#include "engine/model/model.h"
#include "engine/model/modeltest.h"
#include "qv/agentview/avtest.h"
#include "testing/testing.h"

namespace {

class AvStreak : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        m_model = MakeModel();
        Points({0, 0, 0}, {0, 0, -100});
    }
    void TearDown() override {
        AvStreakDestroyAll();
        HandleCloseSafe(m_model);
        AvViews::TearDown();
    }
    void Points(CVector3 a, CVector3 b) {
        const CVector3 points[2] = {a, b}, directions[2] = {{1, 0, 0}, {1, 0, 0}};
        ModelTestSetAttachPoints(m_model, AV_STREAK_KEY, 2, points, directions);
    }
    static bool Frame(float seconds) {
        CArray<HGrModel> list;
        const bool grew = AvStreakUpdateAll(seconds, &list);
        list.Free();
        return grew;
    }
    HModel m_model = nullptr;
};

// 128 quads over 0.5 s: a first frame of 0.1 s makes floor(25.6) = 25,
// their new edges at 1/25 .. 25/25 of the way along the curve.
TEST_F(AvStreak, AFrameMakesTheQuadsDueAlongTheCurve) {
    const AvStreakClass cls = AvStreakClassGet(1);
    ASSERT_EQ(cls.quadCount, 128u);
    HStreak streak = AvStreakCreate(1, m_model, 0.5f, 0);
    ASSERT_NE(streak, nullptr);
    Points({100, 0, 0}, {100, 0, -100});
    EXPECT_TRUE(Frame(0.1f));
    ASSERT_EQ(AvStreakGetCreated(streak), 25u);
    ASSERT_EQ(AvStreakGetQuadCount(streak), 25u);
    for (unsigned i = 0; i < 25; ++i) {
        const AvStreakQuadInfo q = AvStreakGetQuad(streak, i);
        // The three points (0, 0, 100) through the curve: the middle one
        // repeats the first, so x = w2 x 100 at fraction f.
        const float f = float(i + 1) / 25;
        const float w2 = -0.25f * f * f * f + 0.75f * f * f + 0.5f * f;
        EXPECT_NEAR(q.newA.x, w2 * 100, 0.01f) << i;
        EXPECT_FLOAT_EQ(q.oldU, float(i) * 0.1f) << i;
    }
    EXPECT_EQ(AvStreakGetQuad(streak, 24).newA.x, 100.0f) << "the last edge is the sample";
    EXPECT_EQ(AvStreakGetQuad(streak, 24).newAlphaA, cls.alpha);
    HandleClose(streak);
}

TEST(AvStreakAlpha, BlendsTowardTheClassAndFadesWithoutWrapping) {
    EXPECT_EQ(AvStreakBlendAlpha(200, 128, 0.5f), 164);
    EXPECT_EQ(AvStreakBlendAlpha(0, 128, 1.0f), 128);
    EXPECT_EQ(AvStreakFadeAlpha(20, 21), 0);
    EXPECT_EQ(AvStreakFadeAlpha(20, 300), 0);
    EXPECT_EQ(AvStreakFadeAlpha(200, 56), 144);
}

// Once quads stop coming they fade; the list lets go of the streak when the
// last one is gone, and the handle keeps the object until it is closed.
TEST_F(AvStreak, AStreakEndsWhenItsQuadsHaveFaded) {
    HStreak streak = AvStreakCreate(1, m_model, 0.25f, 0);
    ASSERT_NE(streak, nullptr);
    Frame(0.25f);
    EXPECT_EQ(AvStreakGetCreated(streak), 128u);
    // Alpha 128 over a fade time of 0.3 s: about 43 a tenth of a second.
    Frame(0.1f);
    EXPECT_EQ(AvStreakCount(), 1u);
    const uint8_t faded = AvStreakGetQuad(streak, 0).newAlphaA;
    EXPECT_LT(faded, 128);
    Frame(0.3f);
    EXPECT_EQ(AvStreakCount(), 0u) << "all faded: the list lets go";
    EXPECT_EQ(AvStreakGetQuad(streak, 0).newAlphaA, 0) << "never wrapped";
    HandleClose(streak);
}

TEST_F(AvStreak, TheClassWithoutQuadsNeverEnds) {
    AvStreakCreate(0, m_model, 1.0f, AV_STREAK_FLAG_NO_HANDLE);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(Frame(0.5f)) << "still in the list and drawn";
    EXPECT_EQ(AvStreakCount(), 1u);
}

TEST_F(AvStreak, StreaksThatCannotBeMadeAreNone) {
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_EQ(AvStreakCreate(1, m_model, 60.0f, 0), nullptr);
    EXPECT_EQ(AvStreakCreate(1, m_model, 0, 0), nullptr);
    EXPECT_EQ(AvStreakCreate(1, nullptr, 1, 0), nullptr);
    Points({0, 0, 0}, {HUGE_VALF, 0, 0});
    EXPECT_EQ(AvStreakCreate(1, m_model, 1, 0), nullptr);
    EXPECT_EQ(AvStreakCount(), 0u);
    unsigned refused = 0;
    for (const auto& line : TestLogRead(log))
        refused += line.first == 2 && line.second.find(u"Streak of 60 s refused") != std::u16string::npos;
    EXPECT_EQ(refused, 1u) << "a long server time is logged, not asserted";
    LogQueueClose(log);
    EXPECT_ASSERT(AvStreakCreate(12, m_model, 1, 0), "streakClass < STREAK_CLASSES");
}

}  // namespace
