// The game camera over the controlled character on level ground: which
// controller the modes make, the close view, the fading up close, the
// effects, the shake and what stays when no view can be made.
#include "qv/ui/game/gmcamfixturetest.h"

using namespace gmcamtest;

TEST_F(GmCamFixture, TheFirstViewStandsBehindTheCharacterAtTheStartDistance) {
    const View v = Update(1);
    EXPECT_NEAR(v.Distance(), 400, 1e-2f);
    // The character faces +x: the eye stands on its -x side, 0.224 up.
    EXPECT_NEAR(v.target[0] - v.eye[0], 400 * std::cos(0.224f), 1e-2f);
    EXPECT_NEAR(v.eye[1], v.target[1], 1e-3f);
    EXPECT_NEAR(v.target[2] - v.eye[2], 400 * std::sin(0.224f), 1e-2f);
    EXPECT_FLOAT_EQ(v.fov, GmCamGetFov());
}

TEST_F(GmCamFixture, OnlyAChangeOfKindRebuildsTheController) {
    struct Case {
        unsigned modes[2];  // the switches set (11: none)
        unsigned kind;
    } cases[] = {
        {{2, 11}, 3}, {{8, 11}, 8}, {{7, 11}, 7}, {{0, 11}, 1}, {{1, 11}, 2},  {{10, 11}, 9},
        {{6, 11}, 6}, {{3, 11}, 4}, {{4, 11}, 5}, {{2, 8}, 3},  {{5, 11}, 0}, {{9, 11}, 0},
    };
    for (const Case& c : cases) {
        for (unsigned m : c.modes)
            if (m < 11)
                GmCamSetMode(m, 1);
        EXPECT_EQ(GmCamGetKind(), c.kind) << c.modes[0] << " " << c.modes[1];
        for (unsigned m : c.modes)
            if (m < 11)
                GmCamSetMode(m, 0);
        EXPECT_EQ(GmCamGetKind(), 0u);
    }
    EXPECT_ASSERT(GmCamSetMode(11, 1), "mode < arrsize(s_mode)");
    EXPECT_ASSERT(GmCamGetMode(11), "mode < arrsize(s_mode)");

    // A rebuilt follow camera faces the character's heading again; free
    // look lets a drag turn the camera without the character.
    Update(0.3f);
    Update(0.3f);
    GmCamSetFreeLook(1);
    GmCamRotate(GMCAM_INPUT_RIGHT, {-500, 0});  // 0.698 radians to the left
    const float dragged = State().targetYaw;
    EXPECT_NEAR(dragged, 0.6981317f, 1e-5f);
    Update(0.3f);
    GmCamSetMode(5, 1);  // no kind of its own: nothing is rebuilt
    GmCamSetMode(9, 1);
    EXPECT_EQ(State().targetYaw, dragged);
    // The cinematic camera without a cinematic: the view stays and the
    // mode goes off again.
    GmCamSetMode(0, 1);
    const View stays = Update(0.1f);
    EXPECT_EQ(stays.eye[0], -7.0f);
    EXPECT_EQ(GmCamGetMode(0), 0u);
    EXPECT_EQ(GmCamGetKind(), 0u);
    EXPECT_NEAR(State().targetYaw, 0, 1e-5f) << "the heading, +x";
}

TEST_F(GmCamFixture, ZoomingInToTheNearEndEntersTheCloseViewAndThreeQuickStepsLeaveIt) {
    Update(1);
    State().targetDistance = State().distance = 118.75f;
    GmCamZoom(1);
    EXPECT_EQ(State().targetDistance, 25.0f);
    EXPECT_TRUE(GmCamCloseViewIsOn());
    Update(0.1f);
    EXPECT_EQ(State().minDistance, 1.0f);
    EXPECT_EQ(State().maxDistance, 2.0f);
    EXPECT_EQ(State().targetDistance, 2.0f);
    for (int i = 0; i < 10; ++i)
        Update(0.1f);
    EXPECT_LT(Update(0.1f).Distance(), 2.5f);
    EXPECT_EQ(Opacity(GCT_AGENT), 0) << "the eye is inside the character";
    EXPECT_TRUE(Hidden());

    // One step out stays; the counter drains half a step a second.
    GmCamZoom(-1);
    EXPECT_FLOAT_EQ(GmCamCloseViewCounter(), 1);
    Update(1);
    EXPECT_TRUE(GmCamCloseViewIsOn());
    EXPECT_FLOAT_EQ(GmCamCloseViewCounter(), 0.5f);
    GmCamZoom(5);  // closer does nothing in the close view
    EXPECT_FLOAT_EQ(GmCamCloseViewCounter(), 0.5f);
    // Three quick ones leave it on the next frame.
    GmCamZoom(-1);
    GmCamZoom(-1);
    GmCamZoom(-1);
    Update(0.1f);
    EXPECT_FALSE(GmCamCloseViewIsOn());
    EXPECT_EQ(GmCamCloseViewCounter(), 0.0f);
    EXPECT_EQ(State().minDistance, 25.0f);
    EXPECT_EQ(State().maxDistance, 900.0f);
    // One step from 118.75 the other way is no entry.
    GmCamCloseViewReset();
    State().targetDistance = State().distance = 118.75f;
    GmCamZoom(-1);
    EXPECT_FALSE(GmCamCloseViewIsOn());
}

TEST_F(GmCamFixture, TheCharacterFadesAsTheEyeComesWithin65Units) {
    struct Case {
        float distance;
        int alpha;
    } cases[] = {{200, 255}, {66, 255}, {65, 255}, {60, 128}, {57, 51}, {55, 0}, {54, 0}, {300, 255}};
    State().flags |= GMCAM_FLAG_NO_SIGHT_TEST;
    for (const Case& c : cases) {
        State().targetDistance = State().distance = c.distance;
        const View v = Update(1);
        ASSERT_NEAR(v.Distance(), c.distance, 1e-3f);
        // 25.5 a unit, within the fast square root's error (its table
        // holds eight bits of the mantissa).
        EXPECT_NEAR(Opacity(GCT_AGENT), c.alpha, 1 + 25.5f * c.distance / 256) << c.distance;
        EXPECT_EQ(Hidden(), c.alpha == 0) << c.distance;
    }
}

TEST_F(GmCamFixture, TheHighViewKeepsItsDistancesAndFadesNothing) {
    GmCamAddEffect({GMCAM_EFFECT_HIGH_VIEW, 0, 41});
    State().flags |= GMCAM_FLAG_NO_SIGHT_TEST;
    Update(1);
    EXPECT_EQ(State().minDistance, 400.0f);
    EXPECT_EQ(State().maxDistance, 550.0f);
    // Replayed to the controller a new agent brings.
    GmCamSetAgent(GCT_AGENT);
    State().targetDistance = State().distance = 30;
    const View v = Update(1);
    EXPECT_EQ(State().targetDistance, 400.0f);
    EXPECT_EQ(Opacity(GCT_AGENT), 255);
    // 180 up and 150 ahead of the character.
    CVector3 p;
    AvGetPosition(&p, GCT_AGENT);
    EXPECT_NEAR(v.target[0], p.x + 150, 1e-2f);
    GmCamRemoveEffect(41);
    GmCamRemoveEffect(41);  // gone: nothing
    State().targetDistance = State().distance = 30;
    Update(1);
    EXPECT_EQ(State().minDistance, 25.0f);
    EXPECT_EQ(Opacity(GCT_AGENT), 0);
}

TEST_F(GmCamFixture, FadingGoesBackWhenTheCameraFollowsAnother) {
    State().flags |= GMCAM_FLAG_NO_SIGHT_TEST;
    State().targetDistance = State().distance = 30;
    Update(1);
    ASSERT_EQ(Opacity(GCT_AGENT), 0);
    ASSERT_TRUE(Hidden());
    State().targetDistance = State().distance = 400;
    GmCamSetAgent(GCT_OTHER);  // the far camera leaves the controlled one shown
    Update(1);
    EXPECT_EQ(Opacity(GCT_AGENT), 255);
    EXPECT_FALSE(Hidden());
}

TEST_F(GmCamFixture, PairEffectsSwitchThePairModeOnlyOnItsMissions) {
    struct Case {
        uint32_t mission, effect;
        uint32_t mode;
    } cases[] = {{686, 2310, 1}, {688, 2327, 1}, {687, 2410, 1}, {686, 2409, 0},
                 {686, 2328, 0}, {685, 2310, 0}, {689, 2401, 0}};
    for (const Case& c : cases) {
        MissionCliTestSetMission(c.mission);
        GmCamAddEffect({c.effect, 0, 9});
        EXPECT_EQ(GmCamGetMode(GMCAM_MODE_PAIR), c.mode) << c.mission << " " << c.effect;
        GmCamRemoveEffect(9);
        EXPECT_EQ(GmCamGetMode(GMCAM_MODE_PAIR), 0u);
    }
}

TEST_F(GmCamFixture, LookAtRulesAndLookingBehind) {
    GmCamSetLookAt(GCT_OTHER);
    EXPECT_EQ(GmCamGetLookAt(), GCT_OTHER);
    GmCamSetLookAt(GCT_OTHER);  // the same again clears it
    EXPECT_EQ(GmCamGetLookAt(), 0u);
    GmCamSetLookAt(GCT_OTHER);
    GmCamSetLookAt(GCT_AGENT);  // the followed one clears it
    EXPECT_EQ(GmCamGetLookAt(), 0u);
    GmCamSetLookAt(0);
    EXPECT_EQ(GmCamGetLookAt(), 0u);
    // The camera turns toward the other agent (+x of the character) even
    // when it was dragged away.
    GmCamSetFreeLook(1);
    GmCamRotate(GMCAM_INPUT_RIGHT, {1000, 0});
    GmCamSetLookAt(GCT_OTHER);
    Update(0.1f);
    EXPECT_NEAR(State().targetYaw, 0, 1e-5f);
    EXPECT_NEAR(State().lastTension, 3.0f, 1e-6f) << "3 while it looks at one";

    // Looking behind: the opposite eye, not while the free camera is on.
    GmCamSetLookAt(0);
    const View front = Update(1);
    GmCamSetLookBehind(1);
    float eye[3], target[3], fov;
    GmCamGetView(eye, target, &fov);
    EXPECT_NEAR(eye[0] - target[0], target[0] - front.eye[0], 1e-2f);
    GmCamSetLookBehind(0);
    GmCamSetMode(GMCAM_MODE_FREE, 1);
    GmCamSetLookBehind(1);
    GmCamGetView(eye, target, &fov);
    EXPECT_EQ(eye[0], front.eye[0]);
    GmCamSetMode(GMCAM_MODE_FREE, 0);
    EXPECT_ASSERT(GmCamGetView(nullptr, target, &fov), "position");
}

TEST_F(GmCamFixture, WhatStaysWhenNoViewCanBeMade) {
    // A view straight down gives the last good one.
    const View good = Update(1);
    State().pitchUserSet = 1;
    State().targetPitch = State().pitch = std::numbers::pi_v<float> / 2;
    State().targetDistance = State().distance = 400;
    State().flags |= GMCAM_FLAG_NO_SIGHT_TEST;
    CGmCamState& s = State();
    s.eye.current = s.look.current;
    s.eye.current.z -= 400;
    float eye[3], target[3], fov;
    GmCamGetView(eye, target, &fov);
    EXPECT_EQ(eye[0], good.eye[0]);
    EXPECT_EQ(target[2], good.target[2]);
    // An agent that is gone leaves the caller's view as it was.
    GmCamSetAgent(999);
    const View none = Update(0.1f);
    EXPECT_EQ(none.eye[0], -7.0f);
    EXPECT_EQ(none.fov, -1.0f);
    GmCamOnAgentDestroyed(999);
    EXPECT_EQ(GmCamGetAgent(), 0u);
}

TEST_F(GmCamFixture, DragsTurnTheCharacterUnlessLookingFreely) {
    Update(1);
    GmCamRotate(GMCAM_INPUT_RIGHT, {-1125, 0});  // a quarter turn left
    float x, y;
    CharCliGetHeading(&x, &y);
    EXPECT_NEAR(x, 0, 1e-4f);
    EXPECT_NEAR(y, 1, 1e-4f);
    GmCamSetFreeLook(1);
    GmCamRotate(GMCAM_INPUT_RIGHT, {-1125, 0});
    CharCliGetHeading(&x, &y);
    EXPECT_NEAR(y, 1, 1e-4f) << "kept";
    // The continuous rate turns as a right drag of rate x t x 1600.
    GmCamSetFreeLook(0);
    const float before = State().targetYaw;
    GmCamSetRotateRate({0.1f, 0});
    Update(0.5f);
    GmCamSetRotateRate({0, 0});
    EXPECT_NEAR(GmCamWrapAngle(State().targetYaw - before), -0.1f * 0.5f * 1600 * 0.0013962634f, 1e-4f);
    // The speed setting has a floor.
    GmCamSetRotateSpeed(0);
    EXPECT_EQ(GmCamGetRotateSpeed(), 0.001f);
    GmCamSetRotateSpeed(1);
}

TEST_F(GmCamFixture, ShakesAreBoundedAndHostileOnesIgnored) {
    const View still = Update(1);
    GmCamShake(10, 0.25f, 1);
    for (int i = 0; i < 5; ++i) {
        const View v = Update(0.1f);
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::fabs(v.eye[k] - still.eye[k]), 10.0f) << i;
    }
    // A tiny period in a long frame takes three steps, not forever.
    GmCamShake(10, 1e-30f, 1);
    Update(1);
    // Nothing of these reaches the view.
    GmCamReset();
    GmCamSetAgent(GCT_AGENT);
    const View base = Update(1);
    GmCamShake(NAN, 1, 1);
    GmCamShake(10, 0, 1);
    GmCamShake(10, 1, INFINITY);
    GmCamJitter(INFINITY, 1);
    GmCamJitter(5, -1);
    const View after = Update(1);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(after.eye[k], base.eye[k]);
    // Jitter for half a second, then still again.
    GmCamJitter(20, 0.5f);
    Update(0.6f);
    const View calm = Update(0.1f);
    EXPECT_EQ(calm.eye[0], base.eye[0]);
}

TEST_F(GmCamFixture, TheDefaultViewStandsOverTheGroundEvenOffTheTerrain) {
    float eye[3], target[3];
    GmCamGetDefaultView({1000, -500}, 0, eye, target);
    EXPECT_NEAR(target[2], GCT_GROUND - 80, 1e-3f);
    EXPECT_NEAR(target[0] - eye[0], 400 * std::cos(0.224f), 1e-2f);
    EXPECT_NEAR(target[2] - eye[2], 400 * std::sin(0.224f), 1e-2f);
    // Far outside the map: the map's nearest height, no stop.
    GmCamGetDefaultView({1e6f, -1e6f}, 1, eye, target);
    EXPECT_TRUE(std::isfinite(target[2]));
}

TEST_F(GmCamFixture, TheEyePointStandsOverTheCharacterByEffect) {
    CVector3 p;
    AvGetPosition(&p, GCT_AGENT);
    const float h = AvGetHeight(GCT_AGENT);
    ASSERT_GT(h, 0.0f);
    const struct {
        bool high, raised;
        CVector3 want;
    } cases[] = {
        {false, false, {p.x, p.y, p.z - 0.92f * h}},
        {false, true, {p.x, p.y, p.z - 80}},
        {true, true, {p.x + 150, p.y, p.z - 180}},  // the high view wins; the character faces +x
    };
    for (const auto& c : cases) {
        const CVector3 e = GmCamEyePoint(GCT_AGENT, c.high, c.raised, true);
        EXPECT_NEAR(e.x, c.want.x, 1e-3f) << c.high << c.raised;
        EXPECT_NEAR(e.y, c.want.y, 1e-3f) << c.high << c.raised;
        EXPECT_NEAR(e.z, c.want.z, 1e-3f) << c.high << c.raised;
    }
    // A character whose flags carry 0x2000 is looked at low, by the follow
    // camera only.
    CAvChar* view = AvCharFind(GCT_AGENT);
    ASSERT_NE(view, nullptr);
    view->m_dataVisible.status |= 0x2000;
    EXPECT_NEAR(GmCamEyePoint(GCT_AGENT, false, false, true).z, p.z - 0.33f * h, 1e-3f);
    EXPECT_NEAR(GmCamEyePoint(GCT_AGENT, false, false, false).z, p.z - 0.92f * h, 1e-3f);
}
