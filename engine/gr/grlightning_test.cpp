/*
 * Drives the lightning through its public functions and then reads the object's members, or the
 * vertices and indices that Draw returns. Each test makes a lightning, adds sources and targets,
 * and calls GrLightningUpdate, which is what ages bolts and makes new ones. A new source gets a
 * random phase, so several tests overwrite it to know how many strikes follow. Sources and targets
 * of size 0 put the bolt ends exactly on the given positions.
 */
#include "engine/gr/grlightning.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "engine/gr/greffecttest.h"

namespace {

class GrLightning : public GrEffectTest {
protected:
    // Bolts that live `lifetime` seconds, drawn one unit wide.
    HGrLightning Lightning(uint32_t segments = 3, float frequency = 0, float lifetime = 10,
                           float jitter = 0.5f, uint32_t flags = 0) {
        // The shortest and longest lifetime are equal, which makes deaths predictable. A scroll
        // rate of 0 keeps the texture coordinate independent of age.
        return Keep(GrLightningCreate(0, lifetime, lifetime, frequency, segments, 0, 2, 0.5f,
                                      jitter, flags));
    }
    static CIGrLightning* Ptr(HGrLightning lightning) { return IGrLightningFromHandle(lightning); }
};

// Compares exactly, since equal seeds and equal steps must give the same bits. It samples age,
// target, start.x and end.y, and checks all offsets.
bool SameBolts(const CIGrLightning* a, const CIGrLightning* b) {
    if (a->m_bolts.size() != b->m_bolts.size())
        return false;
    for (size_t i = 0; i < a->m_bolts.size(); ++i) {
        const GrLightningBolt &x = a->m_bolts[i], &y = b->m_bolts[i];
        // The offset counts are compared here so that the loop below can index both bolts.
        if (x.age != y.age || x.target != y.target || x.start.x != y.start.x ||
            x.end.y != y.end.y || x.offsets.size() != y.offsets.size())
            return false;
        for (size_t k = 0; k < x.offsets.size(); ++k)
            if (x.offsets[k].x != y.offsets[k].x || x.offsets[k].y != y.offsets[k].y)
                return false;
    }
    return true;
}

}  // namespace

TEST_F(GrLightning, AStepOfThreeSecondsIsAStepOfOne) {
    CIGrLightning* ptr[2];
    for (float dt : {3.0f, 1.0f}) {
        // Seeded inside the loop so that both runs see the same draws, from the source's first
        // phase onward.
        RandomStdSeed(42);
        HGrLightning lightning = Lightning();
        GrLightningAddSource(lightning, 2, 0.3f, 0, 1, {0, 0, 0}, ~0u);
        GrLightningAddTarget(lightning, 2, 0, 1, {5, 0, 0});
        GrLightningAddTarget(lightning, 0, 1, 2, {0, 5, 0});
        GrLightningUpdate(lightning, dt, ~0u, ~0u);
        // The run of 3 seconds goes to ptr[0] and the run of 1 second to ptr[1].
        ptr[dt == 1] = Ptr(lightning);
    }
    // The phase starts between 0 and 0.3, so after one second at least three periods have passed:
    // 1.0, 0.7, 0.4, then 0.1. This keeps the comparison from passing on two empty lists.
    EXPECT_GE(ptr[0]->m_bolts.size(), 3u);
    EXPECT_TRUE(SameBolts(ptr[0], ptr[1]));
    EXPECT_EQ(ptr[0]->m_sources[0].phase, ptr[1]->m_sources[0].phase);
}

TEST_F(GrLightning, ASourceStrikesEachTimeItsPhasePassesItsPeriod) {
    // A phase equal to the period does not strike.
    struct Case {
        float period, phase, dt;
        unsigned strikes;
        float phaseAfter;
    };
    // In the first case 1.2 falls to 0.7 and 0.2 for two strikes. The period of 0.001 is raised to
    // 0.01, so 0.025 falls to 0.015 and 0.005, again two. The step of 3 counts as 1.
    const Case cases[] = {{0.5f, 0.2f, 1, 2, 0.2f},   {0.5f, 0, 1, 1, 0.5f},
                          {0.5f, 0.2f, 3, 2, 0.2f},   {0.001f, 0, 0.025f, 2, 0.005f},
                          {0.5f, 0.2f, 0.25f, 0, 0.45f}};
    for (const Case& c : cases) {
        HGrLightning lightning = Lightning(3, 0, 100);
        GrLightningAddSource(lightning, 2, c.period, 0, 0, {0, 0, 0}, ~0u);
        GrLightningAddTarget(lightning, 2, 0, 0, {0, 0, 10});
        GrLightningAddTarget(lightning, 2, 0, 0, {0, 10, 0});
        // Replaces the random phase that GrLightningAddSource drew.
        Ptr(lightning)->m_sources[0].phase = c.phase;
        GrLightningUpdate(lightning, c.dt, ~0u, ~0u);
        EXPECT_EQ(Ptr(lightning)->m_bolts.size(), c.strikes) << c.phase << " " << c.dt;
        EXPECT_NEAR(Ptr(lightning)->m_sources[0].phase, c.phaseAfter, 1e-5) << c.phase;
    }
    // Masks: a source outside the source mask waits; a target outside the
    // request or the source's own mask is never hit.
    HGrLightning lightning = Lightning(3, 0, 100);
    // The source's own mask of 0x2 allows only the second target.
    GrLightningAddSource(lightning, 2, 0.01f, 0, 0, {0, 0, 0}, 0x2);
    GrLightningAddTarget(lightning, 2, 0, 0, {0, 0, 10});
    GrLightningAddTarget(lightning, 2, 0, 0, {0, 10, 0});
    // Only source 0 exists, so a source mask of 0x2 leaves nobody to strike.
    EXPECT_FALSE(GrLightningUpdate(lightning, 1, 0x2, ~0u));
    // Here the source does run through its periods, but 0x1 and its own 0x2 share no target and
    // each strike ends without a bolt.
    EXPECT_FALSE(GrLightningUpdate(lightning, 1, ~0u, 0x1));
    GrLightningUpdate(lightning, 1, ~0u, ~0u);
    ASSERT_FALSE(Ptr(lightning)->m_bolts.empty());
    for (const GrLightningBolt& bolt : Ptr(lightning)->m_bolts)
        EXPECT_EQ(bolt.target, 1u);
}

TEST_F(GrLightning, AllThirtyTwoTargetsCanBeReachedAndNoMore) {
    HGrLightning lightning = Lightning(1, 0, 100);
    GrLightningAddSource(lightning, 2, 0.01f, 0, 0, {0, 0, 0}, ~0u);
    for (int i = 0; i < 32; ++i)
        GrLightningAddTarget(lightning, 2, 0, 0, {float(i), 1, 0});
    EXPECT_ASSERT(GrLightningAddTarget(lightning, 2, 0, 0, {0, 0, 0}), "m_targets.Count() < 32");
    std::set<uint32_t> hit;
    // Twenty steps of a second at a period of 0.01 give about 2000 strikes, so missing one of 32
    // targets is next to impossible. The lifetime of 100 keeps all the bolts until they are
    // counted.
    for (int i = 0; i < 20; ++i)
        GrLightningUpdate(lightning, 1, ~0u, ~0u);
    for (const GrLightningBolt& bolt : Ptr(lightning)->m_bolts) {
        hit.insert(bolt.target);
        // Each target's x is its own index, so the end shows whether the bolt went to the target
        // it names.
        EXPECT_EQ(bolt.end.x, float(bolt.target));
    }
    EXPECT_EQ(hit.size(), 32u);
}

TEST_F(GrLightning, ShapesAreKeptWithoutAFrequencyAndRerolledWithOne) {
    for (float frequency : {0.0f, 10.0f}) {
        HGrLightning lightning = Lightning(7, frequency, 100, 1);
        GrLightningAddSource(lightning, 2, 0.05f, 0, 0, {0, 0, 0}, ~0u);
        GrLightningAddTarget(lightning, 2, 0, 0, {10, 0, 0});
        Ptr(lightning)->m_sources[0].phase = 0;
        // From phase 0, 0.06 passes the period of 0.05 once, which gives exactly one bolt.
        GrLightningUpdate(lightning, 0.06f, ~0u, ~0u);
        ASSERT_EQ(Ptr(lightning)->m_bolts.size(), 1u);
        const std::vector<CVector2> first = Ptr(lightning)->m_bolts[0].offsets;
        const float offset = Ptr(lightning)->m_textureOffset;
        // Ends 0, inner points displaced.
        EXPECT_EQ(first[0].x, 0.0f);
        // Seven segments have offsets 0 to 8; index 4 is the first midpoint that Subdivide sets.
        EXPECT_EQ(first[8].y, 0.0f);
        EXPECT_NE(first[4].x, 0.0f);
        // Empty masks stop new strikes, so only the re-roll can change anything. The two steps add
        // up to 0.11 s, just past the interval of 0.1 s.
        GrLightningUpdate(lightning, 0.05f, 0, 0);  // past 0.1 s in all
        bool same = Ptr(lightning)->m_bolts[0].offsets[4].x == first[4].x;
        EXPECT_EQ(same, frequency == 0) << frequency;
        EXPECT_EQ(Ptr(lightning)->m_textureOffset == offset, frequency == 0) << frequency;
        if (frequency) {
            // The full interval is back: the 0.01 s of overshoot is not carried over.
            EXPECT_NEAR(Ptr(lightning)->m_countdown, 0.1f, 1e-6);
            GrLightningUpdate(lightning, 0.05f, 0, 0);  // not yet due
            EXPECT_NEAR(Ptr(lightning)->m_countdown, 0.05f, 1e-6);
        }
    }
}

TEST_F(GrLightning, OneSegmentIsFourVerticesAndTwoTriangles) {
    // The eye above the bolt: the ribbon lies across y.
    GrTransformTranslate(GR_TRANSFORM_VIEW, {0, 0, -20});
    for (uint32_t request : {0u, GR_EFFECT_REQUEST_HALF_COLOR}) {
        // With a jitter of 0 the ribbon is straight and its corners can be worked out by hand.
        HGrLightning lightning = Lightning(1, 0, 10, 0);
        const float times[] = {0, 10};
        const uint32_t colors[] = {0xFF804020, 0x00000000};
        GrLightningSetColorRamp(lightning, 2, times, colors);
        // A lifetime of 10 seconds reaches the cap on the table's length.
        EXPECT_EQ(Ptr(lightning)->m_colorTable.size(), 16u);
        GrLightningAddSource(lightning, 2, 0.01f, 0, 0, {0, 0, 0}, ~0u);
        GrLightningAddTarget(lightning, 2, 0, 0, {4, 0, 0});
        Ptr(lightning)->m_sources[0].phase = 0;
        // One strike, made after the ageing step, so the bolt is drawn at age 0 with the first
        // colour of the ramp.
        GrLightningUpdate(lightning, 0.015f, ~0u, ~0u);
        ASSERT_EQ(Ptr(lightning)->m_bolts.size(), 1u);
        GrEffectDraw draw = Draw(Ptr(lightning), request);
        EXPECT_EQ(draw.fvf, GR_EFFECT_FVF);
        EXPECT_EQ(draw.result, 0u);
        ASSERT_EQ(draw.vertices.size(), 4u);
        // (start, bottom, top) and (top, bottom, end).
        EXPECT_EQ(draw.indices, (std::vector<uint16_t>{0, 2, 1, 1, 2, 3}));
        const GrEffectVertex& start = draw.vertices[0];
        const GrEffectVertex& top = draw.vertices[1];
        const GrEffectVertex& bottom = draw.vertices[2];
        const GrEffectVertex& end = draw.vertices[3];
        EXPECT_EQ(start.x, 0.0f);
        EXPECT_EQ(end.x, 4.0f);
        EXPECT_EQ(start.v, 0.5f);
        EXPECT_EQ(top.v, 0.0f);
        EXPECT_EQ(bottom.v, 1.0f);
        // Length 4, repeat length 2: u runs 0, 1, 2 along the bolt.
        EXPECT_FLOAT_EQ(top.u - start.u, 1.0f);
        EXPECT_FLOAT_EQ(end.u - start.u, 2.0f);
        // The ribbon is one unit wide, across the bolt, halfway along it.
        EXPECT_NEAR(std::hypot(top.y - bottom.y, top.z - bottom.z), 1.0f, 1e-2);
        EXPECT_NEAR(top.x, 2.0f, 1e-5);
        // The half colour request halves all four bytes: FF, 80, 40 and 20 become 7F, 40, 20 and
        // 10.
        EXPECT_EQ(start.color, request ? 0x7F402010u : 0xFF804020u);
    }
}

TEST_F(GrLightning, AVerticalBoltIsAStraightRibbon) {
    // The large jitter would show at once if it had any effect. Along z both displacement axes in
    // OutputVertices are zero, so the centre line stays straight.
    HGrLightning lightning = Lightning(9, 0, 10, 5);
    GrLightningAddSource(lightning, 2, 0.01f, 0, 0, {1, 2, 0}, ~0u);
    GrLightningAddTarget(lightning, 2, 0, 0, {1, 2, 10});
    Ptr(lightning)->m_sources[0].phase = 0;
    GrLightningUpdate(lightning, 0.015f, ~0u, ~0u);
    // The eye away along x: the ribbon lies across y.
    GrTransformTranslate(GR_TRANSFORM_VIEW, {-20, 0, 0});
    GrEffectDraw draw = Draw(Ptr(lightning), 0);
    ASSERT_EQ(draw.vertices.size(), 20u);
    // Skips the single vertices at both ends and takes the nine pairs. Ten units in ten steps put
    // pair number (i + 1) / 2 at that same height.
    for (unsigned i = 1; i + 1 < 20; i += 2) {
        const GrEffectVertex &a = draw.vertices[i], &b = draw.vertices[i + 1];
        EXPECT_NEAR((a.x + b.x) / 2, 1.0f, 1e-5) << i;
        EXPECT_NEAR((a.y + b.y) / 2, 2.0f, 1e-5) << i;
        EXPECT_NEAR(a.z, float((i + 1) / 2), 1e-4) << i;
    }
    EXPECT_EQ(draw.indices.size(), 9u * 6);
}

TEST_F(GrLightning, MovingEndsDragTheirBoltsAndDeadBoltsLeaveTheirBuffers) {
    HGrLightning lightning = Lightning(3, 0, 0.5f);
    GrLightningAddSource(lightning, 2, 0.01f, 0, 0, {0, 0, 0}, ~0u);
    GrLightningAddSource(lightning, 2, 0.01f, 0, 0, {0, 5, 0}, ~0u);
    GrLightningAddTarget(lightning, 2, 0, 0, {10, 0, 0});
    // Ten periods pass in this step, so both sources strike the one target several times.
    GrLightningUpdate(lightning, 0.1f, ~0u, ~0u);
    CIGrLightning* ptr = Ptr(lightning);
    ASSERT_GE(ptr->m_bolts.size(), 2u);
    GrLightningSetSource(lightning, 0, 2, 0.01f, 0, 0, {1, 1, 1}, ~0u);
    GrLightningSetTarget(lightning, 0, 2, 0, 0, {10, 3, 0});
    // Source 0 moved by (1, 1, 1) and the target by 3 in y. Bolts of source 1 must keep their
    // start at (0, 5, 0).
    for (const GrLightningBolt& bolt : ptr->m_bolts) {
        EXPECT_EQ(bolt.start.x, bolt.source == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(bolt.start.y, bolt.source == 0 ? 1.0f : 5.0f);
        EXPECT_EQ(bolt.end.y, 3.0f);
    }
    EXPECT_ASSERT(GrLightningSetSource(lightning, 2, 2, 0.01f, 0, 0, {}, 0),
                  "index < m_sources.Count()");
    // Everything dies after its half second: the buffers wait for new bolts.
    size_t bolts = ptr->m_bolts.size();
    // The bolts still had age 0, so this one step takes them all past their lifetime, and empty
    // masks let no new ones in.
    EXPECT_FALSE(GrLightningUpdate(lightning, 0.6f, 0, 0));
    EXPECT_EQ(ptr->m_offsetCache.size(), bolts);
    GrLightningUpdate(lightning, 0.015f, ~0u, ~0u);
    // Each source strikes at least once in 0.015 s and takes a kept buffer for its bolt.
    EXPECT_LT(ptr->m_offsetCache.size(), bolts);
}

TEST_F(GrLightning, BoltsStopWhereTheirVerticesWouldPassSixteenBitIndices) {
    // 1000 segments: 2002 vertices a bolt, so 32 bolts.
    HGrLightning lightning = Lightning(1000, 0, 100);
    GrLightningAddSource(lightning, 2, 0.01f, 0, 0, {0, 0, 0}, ~0u);
    GrLightningAddTarget(lightning, 2, 0, 0, {10, 0, 0});
    // About 100 strikes are tried, well over the 32 that fit.
    GrLightningUpdate(lightning, 1, ~0u, ~0u);
    EXPECT_EQ(Ptr(lightning)->m_bolts.size(), 32u);
    GrEffectDraw draw = Draw(Ptr(lightning), 0);
    EXPECT_EQ(draw.vertices.size(), 32u * 2002);
    // The highest index is 64063, the closing vertex of the last bolt. A 33rd bolt would need
    // 66066 vertices, more than 16 bits can number.
    EXPECT_EQ(*std::max_element(draw.indices.begin(), draw.indices.end()), 32 * 2002 - 1);
}

TEST_F(GrLightning, AStrikeDrawsItsNumbersInItsFixedOrder) {
    // The target choice, the target's ring angle (radius 1 to 1 draws
    // nothing), the lifetime, the displacement pair and the phase; a
    // source of size 0 draws nothing.
    HGrLightning lightning = Lightning(1, 0, 1, 0.25f);
    // Written directly because the fixture gives both lifetimes the same value; the draw now
    // ranges from 1 to 3.
    Ptr(lightning)->m_params.lifetimeMax = 3;
    GrLightningAddSource(lightning, 2, 0.01f, 0, 0, {0, 0, 0}, ~0u);
    GrLightningAddTarget(lightning, 0, 1, 1, {5, 0, 0});
    Ptr(lightning)->m_sources[0].phase = 0;
    // Seeded after the source is added, since adding it draws a number for the phase.
    RandomStdSeed(77);
    std::vector<float> r;
    // The strike uses six numbers; the seventh shows where the sequence must stand afterwards.
    for (int i = 0; i < 7; ++i)
        r.push_back(float(RandomStdNext()));
    RandomStdSeed(77);
    GrLightningUpdate(lightning, 0.015f, ~0u, ~0u);
    ASSERT_EQ(Ptr(lightning)->m_bolts.size(), 1u);
    const GrLightningBolt& bolt = Ptr(lightning)->m_bolts[0];
    const float theta = r[1] / 32767.0f * std::numbers::pi_v<float> * 2;
    EXPECT_NEAR(bolt.end.x, 5 + std::cos(theta), 1e-5);
    EXPECT_NEAR(bolt.end.y, std::sin(theta), 1e-5);
    EXPECT_FLOAT_EQ(bolt.lifetime, r[2] * 2 / 32767.0f + 1);
    // One segment: the middle offset is jitter x 2 x (b, a).
    const float a = r[3] * (2.0f / 32767.0f) - 1, b = r[4] * (2.0f / 32767.0f) - 1;
    EXPECT_FLOAT_EQ(bolt.offsets[1].x, 0.25f * 2 * b);
    EXPECT_FLOAT_EQ(bolt.offsets[1].y, 0.25f * 2 * a);
    EXPECT_FLOAT_EQ(bolt.phase, r[5] / 32767.0f);
    // Fails if the strike drew one number more or fewer, even where the values above still match.
    EXPECT_EQ(float(RandomStdNext()), r[6]);
}
