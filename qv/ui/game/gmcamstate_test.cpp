// The camera's shared state: its distance curve against numpy, the angle
// and point easing, the tension's climb, and the follow placement over a
// level field and a 45-degree ramp of the default map.
#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trnupdate.h"
#include "qv/ui/game/gmcamstate.h"
#include "testing/testing.h"

namespace gmcamstatetest {

constexpr float GCS_PI = std::numbers::pi_v<float>;

// The default map (6144 units round the origin) with heights f(x, y) at
// its vertices, built at full detail round the middle.
class GmCamStatePlacement : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    }
    void TearDown() override { MapTestReset(); }
    template <class F>
    static void Ground(F f) {
        CTerrain* t = MapCurrentGet()->terrain;
        for (uint32_t j = 0; j <= t->dims.y; ++j)
            for (uint32_t i = 0; i <= t->dims.x; ++i)
                t->mapMgr.m_heights.At(i, j) = f(-3072 + 96.0f * float(i), 3072 - 96.0f * float(j));
        TrnMapComputeAllHeightRanges(&t->mapMgr);
        t->update.m_budgetLevel = 40;
        for (int frame = 0; frame < 400 && (frame == 0 || t->tasks.m_count); ++frame)
            TrnUpdate(t, CVector3{0, 0, -300}, CVector3{}, 1);
    }
};

}  // namespace gmcamstatetest

using namespace gmcamstatetest;

TEST(GmCamState, TheDistanceCurveMatchesNumpy) {
    const CGmCamState state;
    const float distances[] = {0, 25, 118.75f, 400, 900, 2000};
    std::ostringstream request;
    for (float d : distances)
        request << "pitch " << d << ' ' << state.curveNear << ' ' << state.curveFar << ' ' << state.pitchAtNear << ' '
                << state.pitchAtFar << '\n';
    std::istringstream answer(TestRunReference("tools/gmcam_ref.py", request.str()));
    for (float d : distances) {
        double want = 0;
        ASSERT_TRUE(answer >> want);
        EXPECT_NEAR(GmCamStatePitchForDistance(state, d), want, 1e-6) << d;
    }
    // The ends of the curve are its two pitches.
    EXPECT_FLOAT_EQ(GmCamStatePitchForDistance(state, 25), -0.3926991f);
    EXPECT_FLOAT_EQ(GmCamStatePitchForDistance(state, 900), 0.5235988f);
}

TEST(GmCamState, AnglesBlendTheShortWayRound) {
    struct Case {
        float a, b, k, want;
    };
    const Case cases[] = {
        {0, 1, 0.5f, 0.5f},
        {3, -3, 0.5f, GCS_PI},                  // across the back, not through 0
        {-3, 3, 0.5f, GCS_PI},                  // the same from the other side
        {0, 7 * GCS_PI + 0.25f, 1, GCS_PI + 0.25f},  // a far angle reduced first
        {5, 0, 0, 5},                           // wrapped, the same direction
    };
    for (const Case& c : cases)
        EXPECT_NEAR(std::remainder(GmCamBlendAngle(c.a, c.b, c.k) - c.want, 2 * GCS_PI), 0, 1e-4f)
            << c.a << " -> " << c.b << " by " << c.k;
    // Results lie within a turn of [-pi, pi].
    EXPECT_NEAR(GmCamBlendAngle(5, 0, 0), 5 - 2 * GCS_PI, 1e-5f);
}

// The first goal is taken at once (the point starts at infinity), later
// ones are eased toward at the rate, a jump of 500 units or more is taken
// at once, and the speed limit caps a step.
TEST(GmCamState, SmoothPointsEaseJumpAndKeepTheirSpeed) {
    CGmCamSmoothPoint p;
    GmCamSmoothPointUpdate(&p, 0.1f, INFINITY, 10, {100, 0, 0}, true);
    EXPECT_EQ(p.current.x, 100.0f);
    GmCamSmoothPointUpdate(&p, 0.05f, INFINITY, 10, {200, 0, 0}, true);
    EXPECT_FLOAT_EQ(p.current.x, 150);  // half the way at 10 x 0.05
    GmCamSmoothPointUpdate(&p, 0.05f, INFINITY, 10, {200, 499, 0}, true);
    EXPECT_FLOAT_EQ(p.current.y, 249.5f);
    GmCamSmoothPointUpdate(&p, 0.05f, INFINITY, 10, {200, 1000, 0}, true);
    EXPECT_EQ(p.current.y, 1000.0f);  // 501 from the last goal
    GmCamSmoothPointUpdate(&p, 0.5f, 10, 10, {200, 1000, 300}, false);
    EXPECT_NEAR(p.current.z, 5, 0.05f);  // 10 a second for half a second (fast normalising)
}

// With the standard tension after a tension of 0.2 the effective tension
// climbs toward 6 by elapsed-time shares instead of jumping.
TEST_F(GmCamStatePlacement, TheStandardTensionIsClimbedInto) {
    Ground([](float, float) { return 0.0f; });
    CGmCamState state;
    state.flags = GMCAM_FLAG_NO_TERRAIN_TESTS | GMCAM_FLAG_NO_SIGHT_TEST;
    GmCamStateFollow(&state, 0.1f, 0.2f, {0, 0, 0}, {1, 0}, GMCAM_DEFAULT_FOV);
    EXPECT_FLOAT_EQ(state.lastTension, 0.2f);
    float expected = 0.2f;
    for (int frame = 0; frame < 5; ++frame) {
        GmCamStateFollow(&state, 0.1f, 6.0f, {0, 0, 0}, {1, 0}, GMCAM_DEFAULT_FOV);
        expected += 0.1f * (6 - expected);
        EXPECT_NEAR(state.lastTension, expected, 1e-5f) << frame;
    }
    EXPECT_LT(state.lastTension, 3.0f);
}

// Over level ground with nothing in the way the eye stands exactly at the
// distance and pitch behind the look point, which keeps 20 units above
// the ground plane, and the opposite eye mirrors it; the state's reset
// forgets angles and points but keeps the distances.
TEST_F(GmCamStatePlacement, OnLevelGroundTheEyeStandsAtDistanceAndPitch) {
    Ground([](float, float) { return 0.0f; });
    CGmCamState state;
    const float yaw = 0.7f, p = 0.224f, R = 400;
    state.pitch = p;
    GmCamStateFollow(&state, 0.016f, 6.0f, {100, 200, 0}, {std::cos(yaw), std::sin(yaw)}, 1.0f);
    EXPECT_FLOAT_EQ(state.yaw, yaw);
    EXPECT_FLOAT_EQ(state.m_persistentAngle, yaw);
    const CVector3 look{100, 200, -20};
    EXPECT_EQ(state.look.current.z, -20.0f);
    const CVector3 eye = state.eye.current, opposite = state.oppositeEye.current;
    EXPECT_NEAR(eye.x, look.x - R * std::cos(yaw) * std::cos(p), 1e-2f);
    EXPECT_NEAR(eye.y, look.y - R * std::sin(yaw) * std::cos(p), 1e-2f);
    EXPECT_NEAR(eye.z, look.z - R * std::sin(p), 1e-2f);
    EXPECT_NEAR(opposite.x, look.x + R * std::cos(yaw) * std::cos(p), 1e-2f);
    EXPECT_NEAR(opposite.z, eye.z, 1e-2f);
    // The field of view eases at 10 a second.
    EXPECT_NEAR(state.fov[0], GMCAM_DEFAULT_FOV + 0.16f * (1.0f - GMCAM_DEFAULT_FOV), 1e-5f);

    state.distance = 250;
    state.flags |= GMCAM_FLAG_FREE_LOOK;
    GmCamStateReset(&state, 0.9f);
    EXPECT_EQ(state.yaw, INFINITY);
    EXPECT_EQ(state.m_persistentAngle, INFINITY);
    EXPECT_EQ(state.eye.current.x, INFINITY);
    EXPECT_EQ(state.flags & GMCAM_FLAG_FREE_LOOK, 0u);
    EXPECT_EQ(state.fov[0], 0.9f);
    EXPECT_EQ(state.distance, 250.0f);
}

// On a 45-degree ramp, for any yaw, pitch and distance, the eye placed in
// one frame ends at least the sphere's radius above the ground (50 / cos 45
// straight up), or 100 above it where ground clearance is asked for.
TEST_F(GmCamStatePlacement, OnARampTheEyeNeverEndsInTheGround) {
    auto ramp = [](float x, float) { return -(x + 3072); };  // rising toward +x
    Ground(ramp);
    std::mt19937 random(231);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int k = 0; k < 60; ++k) {
        CGmCamState state;
        state.flags = k % 3 == 2 ? uint32_t(GMCAM_FLAG_GROUND_CLEARANCE) : 0u;
        state.targetPitch = state.pitch = -0.6f + 1.6f * unit(random);
        state.targetDistance = state.distance = 60 + 800 * unit(random);
        const float yaw = 2 * GCS_PI * unit(random);
        const CVector3 feet{-600 + 1200 * unit(random), -600 + 1200 * unit(random), 0};
        const CVector3 point{feet.x, feet.y, ramp(feet.x, feet.y)};
        GmCamStateFollow(&state, 0.016f, 6.0f, point, {std::cos(yaw), std::sin(yaw)}, 1.0f);
        const CVector3 eye = state.eye.current;
        const float above = ramp(eye.x, eye.y) - eye.z;
        SCOPED_TRACE(testing::Message() << "pitch " << state.pitch << " distance " << state.distance << " yaw " << yaw);
        EXPECT_GE(above, (state.flags ? 100.0f : 50 * std::sqrt(2.0f)) - 0.05f);
    }
}

// The switches pick the kind by their order, not their number.
TEST(GmCamState, TheModesPickTheKindInTheirOrder) {
    struct Case {
        std::vector<unsigned> on;
        unsigned kind;
    };
    const Case cases[] = {
        {{}, 0},     {{0}, 1},     {{1}, 2},        {{2}, 3},     {{3}, 4},       {{4}, 5},
        {{5}, 0},    {{6}, 6},     {{7}, 7},        {{8}, 8},     {{9}, 0},       {{10}, 9},
        {{2, 8}, 3}, {{8, 7}, 8},  {{0, 1, 10}, 1}, {{4, 3}, 4},  {{5, 9, 4}, 5}, {{6, 10}, 9},
    };
    for (const Case& c : cases) {
        uint32_t modes[GMCAM_MODES] = {};
        for (unsigned m : c.on)
            modes[m] = 1;
        EXPECT_EQ(GmCamKindFromModes(modes), c.kind) << testing::PrintToString(c.on);
    }
}

// A right drag turns by 0.08 degrees an input unit times the speed, and
// pitches within +-54 degrees; a middle drag zooms 750 units an input unit
// (slower near the character when pulling away); wheel steps move the
// target 93.75 units within the limits, at once. With angles persisted the
// remembered values follow.
TEST(GmCamState, DragsAndWheelStepsMoveTheTargetsAtTheirRates) {
    CGmCamState s;
    s.targetYaw = s.yaw = 0;
    s.flags = GMCAM_FLAG_PERSIST_ANGLES;
    GmCamStateRotate(&s, GMCAM_INPUT_RIGHT, {100, -50}, 2);
    EXPECT_NEAR(s.targetYaw, -100 * 2 * 0.0013962634f, 1e-6f);
    EXPECT_EQ(s.yaw, s.targetYaw);
    EXPECT_EQ(s.m_persistentAngle, s.targetYaw);
    EXPECT_NEAR(s.targetPitch, 0.224f + 50 * 2 * 0.0013962634f, 1e-6f);
    EXPECT_EQ(s.persistentPitch, s.targetPitch);
    GmCamStateRotate(&s, GMCAM_INPUT_RIGHT, {0, -10000}, 1);
    EXPECT_FLOAT_EQ(s.targetPitch, 0.9424779f);
    GmCamStateRotate(&s, GMCAM_INPUT_RIGHT | GMCAM_INPUT_MIDDLE, {0, 20000}, 1);
    EXPECT_FLOAT_EQ(s.targetPitch, -0.9424779f);
    EXPECT_EQ(s.pitchUserSet, 1u);

    // Yaw wraps into [-pi, pi] and the current yaw follows the short way.
    s.targetYaw = s.yaw = 3.1f;
    GmCamStateAddYaw(&s, 0.1f, false);
    EXPECT_NEAR(s.targetYaw, 3.2f - 2 * GCS_PI, 1e-5f);
    EXPECT_NEAR(s.yaw, 3.1f - 2 * GCS_PI, 1e-5f);

    // Middle drags: toward the character at full rate, away at
    // (distance - 25) / 375 of it, never less than 0.2.
    s.targetDistance = s.distance = 400;
    GmCamStateRotate(&s, GMCAM_INPUT_MIDDLE, {0, -0.1f}, 1);
    EXPECT_FLOAT_EQ(s.targetDistance, 475);
    EXPECT_EQ(s.zoomTimer, 0.0f);
    s.targetDistance = 100;
    GmCamStateRotate(&s, GMCAM_INPUT_MIDDLE, {0, 0.01f}, 1);
    EXPECT_FLOAT_EQ(s.targetDistance, 100 - 7.5f * 0.2f);
    s.zoomTimer = 5;
    GmCamStateRotate(&s, 0, {50, 50}, 1);
    GmCamStateRotate(&s, GMCAM_INPUT_MIDDLE, {50, 0}, 1);
    EXPECT_EQ(s.zoomTimer, 5.0f);

    // One step in from 118.75 reaches the near limit exactly.
    s.targetDistance = 118.75f;
    GmCamStateZoom(&s, 1);
    EXPECT_EQ(s.targetDistance, 25.0f);
    EXPECT_EQ(s.distance, 25.0f);
    EXPECT_EQ(s.persistentDistance, 25.0f);
    GmCamStateZoom(&s, -20);
    EXPECT_EQ(s.targetDistance, 900.0f);
    s.zoomTimer = 3;
    GmCamStateZoom(&s, 0);
    EXPECT_EQ(s.zoomTimer, 3.0f);
}

// Frame after frame of follow placement against a numpy transcription of
// the placement (tools/gmcam_ref.py): level ground and a ramp, targets
// turned across the back, a distance set by the curve, a pitch from
// below, tensions changed; the terrain tests are left out by the flags
// (ground clearance, or none at all) and the sight line is not tested.
TEST_F(GmCamStatePlacement, FramesOfPlacementMatchNumpy) {
    struct Targets {
        float yaw, pitch, distance, height;
    };
    struct Scene {
        const char* what;
        float a, c;  // ground z = a x + c
        uint32_t flags, pitchUserSet;
        Targets start;
        Targets later;  // from frame 12 on
    };
    const Scene scenes[] = {
        {"level, ground clearance, user pitch", 0, 0, GMCAM_FLAG_GROUND_CLEARANCE, 1, {3.0f, 0.3f, 400, 0},
         {-3.0f, -0.5f, 200, -40}},
        {"ramp, ground clearance, curve pitch", -0.5f, -1600, GMCAM_FLAG_GROUND_CLEARANCE, 0, {INFINITY, 0.2f, 700, 0},
         {1.0f, 0.2f, 60, -10}},
        {"ramp, nothing tested, from below", -0.5f, -1600, GMCAM_FLAG_NO_TERRAIN_TESTS, 1, {0.5f, -0.2f, 500, 0},
         {-2.5f, -0.7f, 900, -100}},
        // Eyes under the zero plane: the floor lifts by the lower of them.
        {"a valley, ground clearance, from below", -0.5f, 200, GMCAM_FLAG_GROUND_CLEARANCE, 1, {0, -0.3f, 300, 0},
         {2.5f, -0.25f, 250, 0}},
    };
    for (const Scene& sc : scenes) {
        SCOPED_TRACE(sc.what);
        Ground([&](float x, float) { return sc.a * x + sc.c; });
        CGmCamState s;
        s.flags = sc.flags | GMCAM_FLAG_NO_SIGHT_TEST;
        s.pitchUserSet = sc.pitchUserSet;
        s.targetYaw = sc.start.yaw;
        s.pitch = s.targetPitch = sc.start.pitch;
        s.distance = sc.start.distance;
        s.targetDistance = sc.start.distance;
        s.targetHeight = sc.start.height;
        std::ostringstream request;
        request << "ground " << sc.a << ' ' << sc.c << '\n';
        request << "state " << s.yaw << ' ' << s.pitch << ' ' << s.distance << ' ' << s.height << ' ' << s.targetYaw
                << ' ' << s.targetPitch << ' ' << s.targetDistance << ' ' << s.targetHeight << ' ' << s.pitchUserSet
                << ' ' << s.flags << ' ' << s.lastTension << ' ' << s.fov[0] << '\n';
        struct Frame {
            float t, tension;
            CVector3 p;
            CVector2 f;
        };
        std::vector<Frame> frames;
        for (int k = 0; k < 24; ++k) {
            const float x = -400 + 37.0f * float(k), y = 150 - 11.0f * float(k);
            frames.push_back({0.01f + 0.004f * float(k % 7), k < 6 ? 0.2f : 6.0f, {x, y, sc.a * x + sc.c},
                              {std::cos(0.3f * float(k)), std::sin(0.3f * float(k))}});
        }
        for (size_t k = 0; k < frames.size(); ++k) {
            const Frame& f = frames[k];
            if (k == 12)
                request << "target " << sc.later.yaw << ' ' << sc.later.pitch << ' ' << sc.later.distance << ' '
                        << sc.later.height << '\n';
            request << "follow " << f.t << ' ' << f.tension << ' ' << f.p.x << ' ' << f.p.y << ' ' << f.p.z << ' '
                    << f.f.x << ' ' << f.f.y << ' ' << 1.1f << '\n';
        }
        std::istringstream answer(TestRunReference("tools/gmcam_ref.py", request.str()));
        for (size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(k);
            if (k == 12) {
                s.targetYaw = sc.later.yaw;
                s.targetPitch = sc.later.pitch;
                s.targetDistance = sc.later.distance;
                s.targetHeight = sc.later.height;
            }
            const Frame& f = frames[k];
            GmCamStateFollow(&s, f.t, f.tension, f.p, f.f, 1.1f);
            double want[13];
            for (double& w : want)
                ASSERT_TRUE(answer >> w);
            const float got[13] = {s.eye.current.x,  s.eye.current.y,  s.eye.current.z,  s.oppositeEye.current.x,
                                   s.oppositeEye.current.y, s.oppositeEye.current.z, s.look.current.x,
                                   s.look.current.y, s.look.current.z, s.yaw, s.pitch, s.distance, s.fov[0]};
            for (int i = 0; i < 13; ++i)
                EXPECT_NEAR(got[i], want[i], i < 9 ? 0.02 : i == 11 ? 1e-3 : 1e-4) << "value " << i;
        }
    }
}
