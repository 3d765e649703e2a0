// The cinematic camera: keyframes brought to the script time (the current
// one, preparation, interpolation with its easing, holding), the angle
// pairs, the look-at resolution and the camera given out. Expected values
// are the formulas evaluated in double precision.
#include <cmath>
#include <vector>

#include "qv/cinematic/cinetest.h"

namespace {

using CineCameraTest = CineFixture;

// Works in double, so expected values do not share the rounding of the float code under test.
double CineRad(double degrees) {
    return degrees * 3.14159265358979323846 / 180.0;
}

// Two angle keyframes (distance, yaw and pitch in degrees, mode) 1 s apart.
CineBytes CineTwoAngles(int yaw1, int yaw2, uint8_t mode) {
    // Negative degrees are written as their unsigned bit pattern: a yaw of -170 goes in as 65366
    // and a pitch of -30 as 226, and the script reads them back as signed.
    CineBytes b;
    b.S(23, 0, 0).U16(100).U16(uint16_t(yaw1)).U8(0).U8(1);
    // The mode under test sits on the second keyframe, because the keyframe being approached
    // decides how the value moves toward it.
    b.S(23, 0, 1000).U16(300).U16(uint16_t(yaw2)).U8(uint8_t(-30)).U8(mode);
    return b;
}

// Checks the turn through the value at half time, the point where the two ways round lie furthest
// apart.
TEST_F(CineCameraTest, AnglesTurnTheWayTheirKeyframesSay) {
    struct Case {
        const char* what;
        int yaw1, yaw2;
        uint8_t mode;
        double midYaw;  // degrees, at half time
    };
    // Mode 1 leaves the direction open, 3 adds the downward turn and 5 the upward one. From 170 to
    // -170 the short way makes the target 190, with 180 halfway; forced down it stays -170, with 0
    // halfway. From 30 up to -10 the target becomes 350, with 190 halfway.
    const Case cases[] = {
        {"the short way through 180", 170, -170, 1, 180},
        {"the short way through 0", -10, 30, 1, 10},
        {"down the long way", 170, -170, 3, 0},
        {"up the long way", 30, -10, 5, 190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CineScript* s = Make(CineTwoAngles(c.yaw1, c.yaw2, c.mode));
        CineScriptPlayTrack(s, 0);
        // An advance of zero is enough to make the keyframe at time 0 current.
        CineScriptAdvance(s, 0);
        EXPECT_NEAR(s->angle.yaw, CineRad(c.yaw1), 1e-5);
        CineScriptAdvance(s, 0.5f);
        EXPECT_NEAR(s->angle.distance, 200, 1e-3);
        EXPECT_NEAR(s->angle.pitch, CineRad(-15), 1e-5);
        // The same direction, whichever turn the number is in.
        EXPECT_NEAR(std::cos(s->angle.yaw), std::cos(CineRad(c.midYaw)), 1e-5);
        EXPECT_NEAR(std::sin(s->angle.yaw), std::sin(CineRad(c.midYaw)), 1e-5);
        // Brings the time to 1.1, past the second keyframe. It becomes current and the first is
        // dropped, which leaves one in the list.
        CineScriptAdvance(s, 0.6f);
        EXPECT_NEAR(std::cos(s->angle.yaw), std::cos(CineRad(c.yaw2)), 1e-5);
        EXPECT_EQ(s->angleKeys.Count(), 1u);
    }
}

TEST_F(CineCameraTest, EasingShapesTheWay) {
    struct Case {
        const char* what;
        uint8_t mode;
        double share;  // of the way at a quarter of the time
    };
    // At a quarter of the time the field of view is 50 degrees for linear, 40.625 for ease-in,
    // about 65.2 for ease-out and still 40 for the jump. The easing modes move the value without
    // bit 1 being set.
    const Case cases[] = {
        {"linear", 1, 0.25},
        {"ease-in", 0x08, 0.25 * 0.25 * 0.25},
        {"ease-out", 0x10, std::pow(0.25, 0.333)},
        {"jump", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CineBytes b;
        b.S(25, 0, 0).U8(40).U8(0).S(25, 0, 1000).U8(80).U8(c.mode);
        CineScript* s = Make(b);
        CineScriptPlayTrack(s, 0);
        CineScriptAdvance(s, 0.25f);
        EXPECT_NEAR(s->fov, CineRad(40 + 40 * c.share), 1e-5);
    }
    EXPECT_NEAR(std::pow(0.25, 0.333), 0.63, 0.005);  // the ease-out's 63 %
}

// Two limits are at work: ApplyFov accepts up to 180 degrees, while CineScriptGetCamera has a
// lower upper limit of its own.
TEST_F(CineCameraTest, AFieldOfViewOutsideItsRangeIsTheDefault) {
    CineBytes b;
    b.S(25, 0, 0).U8(20).U8(0);
    CineScript* s = Make(b);
    CineScriptPlayTrack(s, 0);
    CineScriptAdvance(s, 0);
    EXPECT_EQ(s->fov, CINE_DEFAULT_FOV);  // 20 degrees is too narrow
    // 140 degrees (no signed byte holds it) stays in the list but is given
    // out as the default.
    s->fovKeys.Add(CineFovKey{1, 25, 0, float(CineRad(140)), 0});
    // The added keyframe is due at time 1 and replaces the narrow one. Its 140 degrees pass the
    // first limit, so the script holds them, but not the second.
    CineScriptAdvance(s, 1);
    EXPECT_FLOAT_EQ(s->fov, float(CineRad(140)));
    CVector3 position, lookAt;
    float fov = 0;
    uint32_t flags = 0;
    // A distance above zero lets CineScriptGetCamera compute a position instead of falling back to
    // its last one.
    s->angle.distance = 10;
    CineScriptGetCamera(s, &position, &lookAt, &fov, &flags);
    EXPECT_EQ(fov, CINE_DEFAULT_FOV);
}

// Both fields of view are due at 0.5, and the loop in ApplyFov drops keyframes while the next one
// is due, so the 60 degrees win and the 50 are never shown.
TEST_F(CineCameraTest, OfKeyframesOfOneTimeTheLaterBecomesCurrent) {
    CineBytes b;
    b.S(25, 0, 500).U8(50).U8(0).S(25, 0, 500).U8(60).U8(0).S(24, 0, 2000).U8(0);
    CineScript* s = Make(b);
    CineScriptBegin(s);
    CineScriptPlayTrack(s, 0);
    CineScriptAdvance(s, 0.4f);
    // At 0.4 neither keyframe is due, so the value from before stays.
    EXPECT_EQ(s->fov, CINE_DEFAULT_FOV);
    CineScriptAdvance(s, 0.1f);
    EXPECT_NEAR(s->fov, CineRad(60), 1e-6);
    EXPECT_EQ(s->fovKeys.Count(), 1u);
    // A return to the start angle takes the start camera's.
    s->angle.distance = 1;
    // Reaches time 2, when statement 24 is due. The distance was overwritten just above, so that
    // the start value found below comes from the keyframe and not from an angle left standing.
    CineScriptAdvance(s, 1.5f);
    EXPECT_EQ(s->angle.distance, s->startAngle.distance);
    // Preparation turns the return into an ordinary angle keyframe, so the start angle is taken
    // once and not on later updates.
    EXPECT_EQ(s->angleKeys[0].statement, 23u);
}

TEST_F(CineCameraTest, LookAtKeyframesResolveTheirTokensAndPoints) {
    CineBytes b;
    // Defines point 4. Its z of -10 is written as an unsigned pattern and read back as signed.
    b.U8(8).U8(4).U32(100).U32(200).U32(uint32_t(-10));
    CineScript* s = Make(b);
    CineScriptAddToken(s, 1, 60, u"");
    CineScriptAddToken(s, 2, 61, u"");  // its agent has gone
    CineTestPlaceAgent(60, CineTestAgent{{5, 6, -2}, 40});
    // A failed resolution must give this point, since CineScriptResolveLookAt first copies the
    // current look-at into the keyframe.
    s->lookAt = CVector3{1, 2, 3};
    s->startLookAt = CVector3{7, 8, 9};
    struct Case {
        const char* what;
        uint32_t statement, a, c;
        bool resolved;
        CVector3 point;
        const char* log;
    };
    // The character stands at z -2 and is 40 high. Statements 29 and 33 raise the point by three
    // quarters of that, 30, to -32. Statement 31 raises point 4 by the full height, from -10 to
    // -50, and ignores where the character stands.
    const Case cases[] = {
        {"a character", 29, 1, 0, true, {5, 6, -2 - 30}, nullptr},
        {"a followed character", 33, 1, 0, true, {5, 6, -32}, nullptr},
        {"a point", 30, 4, 0, true, {100, 200, -10}, nullptr},
        {"a point above a character's height", 31, 4, 1, true, {100, 200, -50}, nullptr},
        {"the start", 32, 0, 0, true, {7, 8, 9}, nullptr},
        {"an unbound token", 29, 3, 0, false, {1, 2, 3}, "Character token 3 unavailable for resolution"},
        {"a character that left", 33, 2, 0, false, {1, 2, 3}, nullptr},
        {"an undefined point", 30, 5, 0, false, {1, 2, 3}, "Position token 5 unavailable for resolution"},
        {"a point of an unbound token", 31, 4, 9, false, {1, 2, 3}, "Relative token 9 unavailable for resolution"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The point starts at -1 in all three parts, a value no case expects, so a keyframe left
        // unwritten would fail.
        CineLookAtKey key{0, c.statement, 0, c.a, 0, c.c, {-1, -1, -1}};
        EXPECT_EQ(CineScriptResolveLookAt(s, &key), c.resolved);
        EXPECT_EQ(key.point.x, c.point.x);
        EXPECT_EQ(key.point.y, c.point.y);
        EXPECT_EQ(key.point.z, c.point.z);
        // A failure leaves the keyframe unprepared, so a later update tries again.
        EXPECT_EQ((key.flags & CINE_KEY_PREPARED) != 0, c.resolved);
        if (c.log) {
            EXPECT_TRUE(Logged(c.log));
        }
    }
}

TEST_F(CineCameraTest, ALookAtOnACharacterThatLeftKeepsThePreviousOne) {
    CineBytes b;
    b.S(29, 0, 1000).U8(1).U8(0).S(33, 0, 2000).U8(1);
    CineScript* s = Make(b);
    CineScriptAddToken(s, 1, 60, u"");
    CineTestPlaceAgent(60, CineTestAgent{{5, 6, 0}, 40});
    s->lookAt = CVector3{1, 2, 3};
    CineScriptPlayTrack(s, 0);
    // The first keyframe resolves to z 0 - 0.75 * 40 = -30.
    CineScriptAdvance(s, 1);
    EXPECT_EQ(s->lookAt.x, 5.0f);
    EXPECT_EQ(s->lookAt.z, -30.0f);
    CineScriptAdvance(s, 1);  // following: again on every update
    CineTestPlaceAgent(60, CineTestAgent{{9, 9, 0}, 40});
    CineScriptAdvance(s, 0.1f);
    EXPECT_EQ(s->lookAt.x, 9.0f);
    // The following keyframe is resolved again on the next update and fails. Its point is then the
    // look-at already in the script, so the camera holds the last place seen instead of jumping.
    CineTestRemoveAgent(60);
    CineScriptAdvance(s, 0.1f);
    EXPECT_EQ(s->lookAt.x, 9.0f);
    EXPECT_EQ(s->lookAt.z, -30.0f);
}

TEST_F(CineCameraTest, TheLookAtMovesBetweenItsKeyframes) {
    CineBytes b;
    b.U8(8).U8(1).U32(0).U32(0).U32(0).U8(8).U8(2).U32(100).U32(50).U32(20);
    b.S(30, 0, 0).U8(1).U8(0).S(30, 0, 1000).U8(2).U8(1);
    CineScript* s = Make(b);
    CineScriptPlayTrack(s, 0);
    CineScriptAdvance(s, 0.5f);
    EXPECT_NEAR(s->lookAt.x, 50, 1e-4);
    EXPECT_NEAR(s->lookAt.y, 25, 1e-4);
    EXPECT_NEAR(s->lookAt.z, 10, 1e-4);
    CVector3 position, lookAt;
    float fov;
    uint32_t flags = 0;
    // Gives the camera a direction; without one CineScriptGetCamera would log and return its last
    // position.
    s->angle = CineAngle{10, 0, 0, 0};
    CineScriptGetCamera(s, &position, &lookAt, &fov, &flags);
    EXPECT_EQ(flags, CINEMATIC_UPDATE_LOOKAT_MOVING);
    // Time 1.1 is past the second point, so no keyframe is left to move toward and the moving flag
    // is cleared.
    CineScriptAdvance(s, 0.6f);
    // CineScriptGetCamera only adds its bit and never clears the caller's flags, so the earlier
    // result has to be wiped first.
    flags = 0;
    CineScriptGetCamera(s, &position, &lookAt, &fov, &flags);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(lookAt.x, 100.0f);
}

TEST_F(CineCameraTest, TheCameraStandsAtItsAngleFromTheLookAt) {
    struct Case {
        float distance, yaw, pitch, height;
    };
    // Smaller z is higher, so a negative pitch puts the camera below its look-at point: the second
    // case gives z = -30 + 0.389 * 250, about 67.4. The last two cases add a height offset of
    // either sign.
    const Case cases[] = {{100, 0, 0, 0}, {250, 1.0f, -0.4f, 0}, {80, -2.5f, 0.7f, 35}, {10, 3.1f, -1.5f, -5}};
    CineScript* s = Make(CineBytes());
    s->lookAt = CVector3{10, -20, -30};
    for (const Case& c : cases) {
        s->angle = CineAngle{c.distance, c.yaw, c.pitch, 0};
        s->heightOffset = c.height;
        // One radian, about 57 degrees, lies inside the output range and so must come back
        // unchanged.
        s->fov = 1.0f;
        CVector3 position, lookAt;
        float fov;
        uint32_t flags = 0;
        CineScriptGetCamera(s, &position, &lookAt, &fov, &flags);
        // The horizontal share of the distance, which the yaw then splits between x and y.
        const double g = std::cos(double(c.pitch)) * c.distance;
        EXPECT_NEAR(position.x, 10 + std::cos(double(c.yaw)) * g, 1e-3);
        EXPECT_NEAR(position.y, -20 + std::sin(double(c.yaw)) * g, 1e-3);
        EXPECT_NEAR(position.z, -30 - std::sin(double(c.pitch)) * c.distance - c.height, 1e-3);
        EXPECT_EQ(lookAt.y, -20.0f);
        EXPECT_EQ(fov, 1.0f);
    }
}

// The script holds a camera as distance, yaw and pitch, so getting the position back shows that
// capture and output are inverses. The offset here is (110, -70, -70), about 148 long.
TEST_F(CineCameraTest, ACameraCapturedComesBackAsItWas) {
    g_cineCamera = CineTestCamera{true, {130, -40, -75}, {20, 30, -5}};
    CineScript* s = Make(CineBytes());
    CineScriptBegin(s);
    CVector3 position, lookAt;
    float fov;
    uint32_t flags = 0;
    CineScriptGetCamera(s, &position, &lookAt, &fov, &flags);
    EXPECT_NEAR(position.x, 130, 1e-3);
    EXPECT_NEAR(position.y, -40, 1e-3);
    EXPECT_NEAR(position.z, -75, 1e-3);
    EXPECT_EQ(fov, CINE_DEFAULT_FOV);
}

TEST_F(CineCameraTest, ADistanceOfZeroKeepsThePreviousCamera) {
    CineBytes b;
    b.S(23, 0, 1000).U16(0).U16(10).U8(0).U8(0);
    CineScript* s = Make(b);
    CineScriptBegin(s);
    CineScriptPlayTrack(s, 0);
    CVector3 before, after, lookAt;
    float fov;
    uint32_t flags = 0;
    // This call is needed for its side effect: it stores the position that the later call falls
    // back to.
    CineScriptGetCamera(s, &before, &lookAt, &fov, &flags);
    CineScriptAdvance(s, 1);
    EXPECT_EQ(s->angle.distance, 0.0f);
    CineScriptGetCamera(s, &after, &lookAt, &fov, &flags);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.z, before.z);
    // The mission is 0 because MissionId gives that when no mission property is set.
    EXPECT_TRUE(Logged("Cinematic Camera: mission=0, t=1"));
}

TEST(CineCameraMath, AnglePairsTakeTheirDirection) {
    constexpr float PI = 3.14159265358979323846f;
    struct Case {
        float curr, next;  // degrees
        uint32_t flags;
        uint32_t wantFlags;
        float wantNext;  // degrees
    };
    // From 170 to -170 the gap is 340, over 180, so the turn goes up and the target becomes 190;
    // the mirrored pair goes down to -190. With the direction given, 10 down to 50 becomes -310
    // and 50 up to 10 becomes 370. In the last case 370 is first wrapped to 10, which makes 0 a
    // short turn down.
    const Case cases[] = {
        {170, -170, 0x20, 0x20 | CINE_KEY_YAW_UP, 190},    {-170, 170, 0x20, 0x20 | CINE_KEY_YAW_DOWN, -190},
        {10, 50, 0x20, 0x20 | CINE_KEY_YAW_UP, 50},        {50, 10, 0x20, 0x20 | CINE_KEY_YAW_DOWN, 10},
        {10, 50, 0x22, 0x22, -310},                        {50, 10, 0x24, 0x24, 370},
        {370, 0, 0x20, 0x20 | CINE_KEY_YAW_DOWN, 0},
    };
    CineScript s;  // only a return to the start angle would read it
    for (const Case& c : cases) {
        CineAngleKey curr{0, 23, 0x20, CineAngle{1, c.curr * PI / 180, 0, 0}};
        CineAngleKey next{1, 23, c.flags, CineAngle{1, c.next * PI / 180, 0, 0}};
        CineAnglePrepare(&s, &curr, &next);
        // Compares the flags as a whole, so a direction given beforehand must survive and no
        // second one may be added.
        EXPECT_EQ(next.flags, c.wantFlags | CINE_KEY_PREPARED) << c.curr << " " << c.next;
        EXPECT_NEAR(next.angle.yaw * 180 / PI, c.wantNext, 1e-3) << c.curr << " " << c.next;
        EXPECT_TRUE(curr.flags & CINE_KEY_PREPARED);
    }
}

}  // namespace
