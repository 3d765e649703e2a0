/*
 * Checks how a trail grows, fades and is drawn, by stepping emitters through chosen times and
 * positions and then reading their rings or the vertices and indices of a draw. Where the lifetime
 * is 1, a pair's age is also the life it has lost. Time left over from one update counts towards
 * the next, so what an update drops depends on those before it in the same test. Some tests set a
 * life or resize a ring directly to reach a state in few steps.
 */
#include "engine/gr/grstreak.h"

#include <algorithm>

#include "engine/gr/greffecttest.h"

namespace {

class GrStreak : public GrEffectTest {
protected:
    HGrStreak Streak() { return Keep(GrStreakCreate(0)); }
    // The reference points into m_emitters, so adding another emitter to the same streak can leave
    // it dangling.
    static GrStreakEmitter& Emitter(HGrStreak streak, unsigned i = 0) {
        return IGrStreakFromHandle(streak)->m_emitters[i];
    }
    // The edge from (x, 0, 0) to (x, 1, 0), at rest.
    static void Move(HGrStreak streak, unsigned emitter, float dt, float x) {
        // Zero velocities keep dropped pairs where the curve put them.
        GrStreakUpdateEmitter(streak, emitter, dt, {x, 0, 0}, {0, 0, 0}, {x, 1, 0}, {0, 0, 0});
    }
};

}  // namespace

TEST_F(GrStreak, AFirstUpdateDropsAtTheEdgeOnceAPeriodHasPassed) {
    HGrStreak streak = Streak();
    unsigned e = GrStreakAddEmitter(streak, 1, 0.1f, 1, 0);
    EXPECT_EQ(Emitter(streak).ring.size(), 13u);
    // Less than a period: only the edge.
    Move(streak, e, 0.05f, 2);
    EXPECT_EQ(Emitter(streak).count, 1u);

    HGrStreak fresh = Streak();
    GrStreakAddEmitter(fresh, 1, 0.1f, 1, 0);
    // The drops fall due with 0.25, 0.15 and 0.05 still to go, which are their ages; the edge
    // makes the fourth pair.
    Move(fresh, 0, 0.35f, 2);
    const GrStreakEmitter& em = Emitter(fresh);
    ASSERT_EQ(em.count, 4u);
    const float lives[] = {0.75f, 0.85f, 0.95f, 1};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_NEAR(em.At(i).a.x, 2.0f, 1e-5) << i;
        EXPECT_NEAR(em.At(i).b.y, 1.0f, 1e-5) << i;
        EXPECT_NEAR(em.At(i).life, lives[i], 1e-5) << i;
    }
    EXPECT_EQ(IGrStreakFromHandle(fresh)->m_totalSegments, 4u);
    EXPECT_ASSERT(Move(fresh, 1, 0.1f, 0), "emitter < m_emitters.Count()");
}

TEST_F(GrStreak, PairsFollowTheCurveDriftAndFade) {
    HGrStreak streak = Streak();
    GrStreakAddEmitter(streak, 1, 0.1f, 1, 0);
    Move(streak, 0, 0.05f, 0);
    Move(streak, 0, 0.05f, 1);
    // The third update drops pairs between x = 1 and 2 on the curve, older
    // ones nearer 1; the edge pair comes last.
    Move(streak, 0, 0.25f, 2);
    // The ring holds the first edge at x = 0, the second update's drop at 1, two drops at s = 0.4
    // and 0.8, and the edge. Through 0, 1 and 2 the curve gives 1 + s, so those two lie at 1.4 and
    // 1.8.
    const GrStreakEmitter& e = Emitter(streak);
    ASSERT_GE(e.count, 3u);
    for (unsigned i = 1; i < e.count; ++i) {
        EXPECT_GE(e.At(i).life, e.At(i - 1).life);
        EXPECT_GE(e.At(i).a.x, e.At(i - 1).a.x - 1e-5f);
    }
    EXPECT_EQ(e.At(e.count - 1).a.x, 2.0f);
    EXPECT_GE(e.At(1).a.x, 1.0f - 1e-5f);

    // Velocities carry the pairs; each update takes the previous edge pair
    // away before dropping new ones.
    HGrStreak drift = Streak();
    GrStreakAddEmitter(drift, 1, 0.1f, 1, 0);
    GrStreakUpdateEmitter(drift, 0, 0.04f, {0, 0, 0}, {0, 0, 10}, {0, 1, 0}, {0, 0, 10});
    // Together 0.08 is short of a period, so nothing is dropped: the first edge stays as the tail
    // and the new edge joins it.
    GrStreakUpdateEmitter(drift, 0, 0.04f, {0, 0, 0}, {0, 0, 10}, {0, 1, 0}, {0, 0, 10});
    const GrStreakEmitter& d = Emitter(drift);
    ASSERT_EQ(d.count, 2u);
    EXPECT_NEAR(d.At(0).a.z, 0.4f, 1e-5);  // the first edge, moved on 0.04 s
    EXPECT_NEAR(d.At(0).life, 0.96f, 1e-6);

    // After a long pause only pairs with life left are dropped: behind the
    // one old pair that stays (faded out), about a lifetime's worth.
    Move(streak, 0, 100, 3);
    // About 100.05 had accumulated and is cut back to some 0.95 or 1.05: nine or ten drops, which
    // with the faded pair and the edge make 11 or 12.
    EXPECT_LE(Emitter(streak).count, 13u);
    EXPECT_GE(Emitter(streak).count, 10u);
    EXPECT_EQ(Emitter(streak).At(0).life, 0.0f);
    for (unsigned i = 1; i < Emitter(streak).count; ++i)
        EXPECT_GT(Emitter(streak).At(i).life, 0.0f);
}

TEST_F(GrStreak, ByDistanceAStillEdgeDropsNothingAndDoesNotFade) {
    HGrStreak streak = Streak();
    GrStreakAddEmitter(streak, 10, 0.1f, 1, GR_STREAK_BY_DISTANCE);
    Move(streak, 0, 1, 0);
    EXPECT_EQ(Emitter(streak).count, 1u);
    // The step is the 0.5 moved, not the dt of 1: four or five drops, depending on rounding,
    // between the first edge and the new one.
    Move(streak, 0, 1, 0.5f);
    const unsigned count = Emitter(streak).count;
    EXPECT_GE(count, 5u);
    std::vector<float> lives;
    for (unsigned i = 0; i < count; ++i)
        lives.push_back(Emitter(streak).At(i).life);
    // Each still update takes the edge pair off and puts an equal one back, so the count holds.
    for (int i = 0; i < 3; ++i)
        Move(streak, 0, 1, 0.5f);
    ASSERT_EQ(Emitter(streak).count, count);
    for (unsigned i = 0; i < count; ++i)
        EXPECT_EQ(Emitter(streak).At(i).life, lives[i]) << i;
}

TEST_F(GrStreak, ColoursFadeWithLifeAndTheTextureFollowsTheEdge) {
    struct Case {
        uint32_t flags;
        uint32_t color;
        float life;
        uint32_t drawn;
    };
    // 0xC8 is 200, and half of it is 100, or 0x64; the opaque flag overrides both the colour's
    // alpha and the life.
    const Case cases[] = {
        {0, 0xC8102030, 0.5f, 0x64102030},
        {GR_STREAK_OPAQUE, 0xC8102030, 0.5f, 0xFF102030},
        {0, 0xFF102030, 1, 0xFF102030},
        {0, 0xC8102030, 0, 0x00102030},
    };
    for (const Case& c : cases) {
        HGrStreak streak = Streak();
        GrStreakAddEmitter(streak, 1, 0.1f, 1, c.flags);
        GrStreakSetEmitterColor(streak, 0, c.color);
        // Shorter than a period, so the ring holds just the edge pair, whose life is then set by
        // hand.
        Move(streak, 0, 0.05f, 0);
        Emitter(streak).At(0).life = c.life;
        for (uint32_t request : {0u, GR_EFFECT_REQUEST_HALF_COLOR}) {
            GrEffectDraw draw = Draw(IGrStreakFromHandle(streak), request);
            EXPECT_EQ(draw.fvf, GR_EFFECT_FVF);
            EXPECT_EQ(draw.result, 0u);
            // One point: two vertices and no indices.
            ASSERT_EQ(draw.vertices.size(), 2u);
            EXPECT_TRUE(draw.indices.empty());
            uint32_t want = request ? GrEffectHalveColor(c.drawn) : c.drawn;
            EXPECT_EQ(draw.vertices[0].color, want) << std::hex << c.color << " " << c.life;
            EXPECT_EQ(draw.vertices[1].color, want);
        }
    }

    // u is 1 at the edge and falls behind it; fixed, it is the time
    // stamp's share of the lifetime.
    for (uint32_t flags : {0u, uint32_t(GR_STREAK_FIXED_TEXTURE)}) {
        HGrStreak streak = Streak();
        GrStreakAddEmitter(streak, 2, 0.1f, 3, flags);
        for (int i = 0; i < 6; ++i)
            Move(streak, 0, 0.15f, float(i));
        const GrStreakEmitter& e = Emitter(streak);
        GrEffectDraw draw = Draw(IGrStreakFromHandle(streak), 0);
        ASSERT_EQ(draw.vertices.size(), 2u * e.count);
        ASSERT_EQ(draw.indices.size(), 6u * (e.count - 1));
        for (unsigned i = 0; i < e.count; ++i) {
            // With textureScale 3 and lifetime 2, a pair stamped 0.1 before the edge has u = 1 -
            // 0.15 = 0.85.
            float u = flags ? 3 * e.At(i).stamp / 2
                            : 3 * (e.At(i).stamp - (e.totalTime + e.accumulator)) / 2 + 1;
            EXPECT_FLOAT_EQ(draw.vertices[2 * i].u, u);
            EXPECT_EQ(draw.vertices[2 * i].v, 0.0f);
            EXPECT_EQ(draw.vertices[2 * i + 1].v, 1.0f);
        }
        // The edge pair's stamp and the draw's edge time are the same sum, so u can be compared
        // exactly.
        if (!flags) {
            EXPECT_EQ(draw.vertices.back().u, 1.0f);
        }
        EXPECT_EQ(std::vector<uint16_t>(draw.indices.begin(), draw.indices.begin() + 6),
                  (std::vector<uint16_t>{0, 2, 3, 0, 3, 1}));
    }
}

TEST_F(GrStreak, EmittersIndexOnFromOneAnotherAndBoundsJoinThem) {
    HGrStreak streak = Streak();
    GrStreakAddEmitter(streak, 1, 0.1f, 1, 0);
    GrStreakAddEmitter(streak, 1, 0.1f, 1, 0);
    Move(streak, 0, 0.25f, 0);
    Move(streak, 1, 0.04f, 10);
    Move(streak, 1, 0.04f, 10);
    // Three pairs: drops aged 0.15 and 0.05, and the edge. The second emitter's vertices therefore
    // start at b = 6.
    const unsigned first = Emitter(streak, 0).count;
    ASSERT_EQ(Emitter(streak, 1).count, 2u);
    GrEffectDraw draw = Draw(IGrStreakFromHandle(streak), 0);
    ASSERT_EQ(draw.vertices.size(), 2u * (first + 2));
    ASSERT_EQ(draw.indices.size(), 6u * (first - 1 + 1));
    const uint16_t b = uint16_t(2 * first);
    EXPECT_EQ(std::vector<uint16_t>(draw.indices.end() - 6, draw.indices.end()),
              (std::vector<uint16_t>{b, uint16_t(b + 2), uint16_t(b + 3), b, uint16_t(b + 3),
                                     uint16_t(b + 1)}));
    EXPECT_EQ(draw.vertices[b].x, 10.0f);

    GrStreakUpdateBounds(streak);
    const GrBound& bound = IGrStreakFromHandle(streak)->m_bounds;
    // The boxes together span x from 0 to 10 and y from 0 to 1, giving half sizes of 5 and 0.5.
    EXPECT_NEAR(bound.m_centre.x, 5.0f, 1e-5);
    EXPECT_NEAR(bound.m_boxExtent.x, 5.0f, 1e-5);
    EXPECT_NEAR(bound.m_boxExtent.y, 0.5f, 1e-5);
}

TEST_F(GrStreak, AFullRingGivesUpItsOldestPairAndAStreakStaysWithinSixteenBits) {
    HGrStreak streak = Streak();
    GrStreakAddEmitter(streak, 1, 0.1f, 1, 0);
    // A ring of four: the newest pairs stay, the edge last.
    Emitter(streak).ring.resize(4);
    // The resize has to come before the first update, because At wraps by the ring's size.
    Move(streak, 0, 0.05f, 0);
    Move(streak, 0, 0.6f, 1);
    const GrStreakEmitter& e = Emitter(streak);
    // The second update stops after four drops, the ring's size, with lives 0.45 to 0.75; the edge
    // then pushes out the first, leaving 0.55, 0.65, 0.75 and 1.
    EXPECT_EQ(e.count, 4u);
    EXPECT_EQ(e.At(3).a.x, 1.0f);
    EXPECT_EQ(e.At(3).life, 1.0f);
    EXPECT_GT(e.At(2).life, e.At(0).life);

    // A thousand pairs a second kept for a thousand seconds: capped at the
    // points 16-bit indices can name, shared by every emitter.
    HGrStreak full = Streak();
    GrStreakAddEmitter(full, 1000, 0.001f, 1, 0);
    GrStreakAddEmitter(full, 1, 0.1f, 1, 0);
    EXPECT_EQ(Emitter(full).ring.size(), GR_STREAK_MAX_POINTS);
    // Nothing expires within 40 seconds, and about 40000 drops exceed the limit, so the oldest
    // give way.
    for (int i = 0; i < 40; ++i)
        Move(full, 0, 1, float(i));
    EXPECT_EQ(IGrStreakFromHandle(full)->m_totalSegments, GR_STREAK_MAX_POINTS);
    EXPECT_EQ(Emitter(full).At(Emitter(full).count - 1).a.x, 39.0f);
    // The first emitter holds every point allowed, so this one is refused even its edge pair.
    Move(full, 1, 0.05f, 0);
    EXPECT_EQ(IGrStreakFromHandle(full)->m_totalSegments, GR_STREAK_MAX_POINTS);
    GrEffectDraw draw = Draw(IGrStreakFromHandle(full), 0);
    EXPECT_EQ(draw.vertices.size(), GR_EFFECT_MAX_VERTICES);
    EXPECT_EQ(*std::max_element(draw.indices.begin(), draw.indices.end()), 65535);
}
