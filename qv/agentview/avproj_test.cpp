// Projectiles: which launches fly, the arc that lands on the end point at
// the flight time, bending for the ground only on flights over 0.25 s, and
// retiring past the flight time.
#include "qv/agentview/avproj.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/map/map.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/model/modeltest.h"
#include "qv/agentview/avstreak.h"
#include "qv/agentview/avtest.h"
#include "testing/testing.h"

namespace {

// Checks projectile launches, arcs and retirement against a loaded map and a model put in a test
// archive. SetUp opens the archive, waits until the model is preloaded, loads the map and reads
// the ground altitude at the origin, from which the tests place their end points above ground.
// Launch hands that model file to AvProjCreate. The curvature test needs none of this: it fills a
// record by hand and passes ground samples straight to AvProjFit. TearDown retires the projectiles
// before the preloaded model, the map and the archive go.
class AvProj : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        m_file = MdlTestPutArchive(0x4412, MdlTestGenerate(R"({"skeleton": {"sequences": [{"id": 4, "end": 100000}]}})"));
        // A projectile is made only of a model file at hand: the preload reads it.
        ASSERT_TRUE(TestAwait([this] { return ModelPreload(m_file.c_str()) != 0; }));
        LoadMap();
        m_ground = MapGetAltitude({0, 0, 0}, 1.0f);
    }
    void TearDown() override {
        AvProjShutdown();
        ModelPreloadClear();
        UnloadMap();
        m_archive.Close();
        AvViews::TearDown();
    }
    AvProjectile* Launch(CVector3 start, CVector3 end, float seconds) {
        return AvProjCreate(m_file.c_str(), start, end, seconds, 0);
    }
    MdlTestArchive m_archive;
    std::u16string m_file;
    float m_ground = 0;
};

TEST_F(AvProj, LaunchesThatCannotFlyMakeNothing) {
    // Altitudes grow downward, so subtracting 100 puts the launches 100 units above the ground at
    // the origin.
    const float z = m_ground - 100;
    const struct {
        const char* name;
        CVector3 start, end;
        float seconds;
    } cases[] = {
        {"10 units", {0, 0, z}, {10, 0, z}, 1},
        {"6000 units", {-3000, 0, z}, {3000, 0, z}, 1},
        {"no time", {0, 0, z}, {500, 0, z}, 0},
        {"x not a number", {NAN, 0, z}, {500, 0, z}, 1},
        {"y not a number", {0, NAN, z}, {500, 0, z}, 1},
        {"end z not a number", {0, 0, z}, {500, 0, NAN}, 1},
        {"time not a number", {0, 0, z}, {500, 0, z}, NAN},
    };
    const unsigned models = ModelGetInstanceCount();
    // Each case spoils one thing and leaves the rest fit to fly, so a failure points at its cause.
    // The NAN rows matter because ordered comparisons with NAN are false and can slip past a range
    // check.
    for (const auto& c : cases)
        EXPECT_EQ(Launch(c.start, c.end, c.seconds), nullptr) << c.name;
    EXPECT_EQ(ModelGetInstanceCount(), models) << "nothing left behind";
    EXPECT_NE(Launch({0, 0, z}, {13, 0, z}, 1), nullptr) << "13 units fly";
}

// Over flat ground the arc lands on the end point at the flight time and
// keeps its default curvature.
TEST_F(AvProj, AnArcOverFlatGroundLandsOnTheEndPointInTime) {
    const CVector3 start = {-400, 100, m_ground - 60}, end = {600, -200, m_ground - 24};
    AvProjectile* proj = Launch(start, end, 1.5f);
    ASSERT_NE(proj, nullptr);
    EXPECT_EQ(proj->curvature, AV_PROJ_CURVATURE);
    const CVector3 landing = AvProjPosition(proj, 1.5f);
    EXPECT_NEAR(landing.x, end.x, 0.05f);
    EXPECT_NEAR(landing.y, end.y, 0.05f);
    EXPECT_NEAR(landing.z, end.z, 0.05f);
    const CVector3 middle = AvProjPosition(proj, 0.75f);
    // The ends lie 60 and 24 above the ground, so the straight line passes 42 above it halfway;
    // the arc must have a smaller z there.
    EXPECT_LT(middle.z, (start.z + end.z) / 2) << "it rises above the straight line (z grows down)";
}

// A hill between start and end cuts the default arc: a flight over 0.25 s
// bends to clear it, a shorter one never does.
TEST(AvProjFit, OnlyFlightsOverAQuarterSecondBendForTheGround) {
    // The 0.25 row fixes the limit as exclusive: that flight keeps the default curvature although
    // the hill stands in its way.
    const struct {
        float seconds;
        bool bends;
    } cases[] = {{0.2f, false}, {0.25f, false}, {0.5f, true}, {1.0f, true}};
    for (const auto& c : cases) {
        AvProjectile proj;
        proj.start = {0, 0, 0};
        proj.end = {1000, 0, 0};
        // z grows down: the hill's top is 300 above the line.
        CVector3 samples[] = {{0, 0, 0}, {250, 0, -200}, {500, 0, -300}, {750, 0, -200}, {1000, 0, 0}};
        ASSERT_TRUE(AvProjFit(&proj, c.seconds, samples, 5)) << c.seconds;
        EXPECT_EQ(proj.curvature != AV_PROJ_CURVATURE, c.bends) << c.seconds;
        if (!c.bends)
            continue;
        EXPECT_LE(proj.curvature, AV_PROJ_CURVATURE_MAX);
        for (float along : {250.0f, 500.0f, 750.0f}) {
            // Takes the horizontal speed as constant, so the share of the distance is the share of
            // the time: 250 of 1000 units in a 0.5 s flight is reached at 0.125 s.
            const CVector3 p = AvProjPosition(&proj, along / 1000 * c.seconds);
            const float ground = along == 500 ? -300.0f : -200.0f;
            EXPECT_LE(p.z, ground + 0.01f) << c.seconds << " clears the hill at " << along;
        }
        // Bending may change only the height on the way, so the end point must still be met at the
        // flight time.
        const CVector3 landing = AvProjPosition(&proj, c.seconds);
        EXPECT_NEAR(landing.x, 1000, 0.01f);
        EXPECT_NEAR(landing.z, 0, 0.05f);
    }
    AvProjectile steep;
    steep.end = {100, 0, 0};
    CVector3 wall[] = {{0, 0, 0}, {50, 0, -5000}, {100, 0, 0}};
    EXPECT_FALSE(AvProjFit(&steep, 1.0f, wall, 3)) << "no arc clears a wall within the limits";
}

TEST_F(AvProj, APausePastTheFlightTimeRetiresIt) {
    AvProjectile* proj = Launch({0, 0, m_ground - 50}, {800, 0, m_ground - 24}, 1.0f);
    ASSERT_NE(proj, nullptr);
    // Taken after the launch, so it includes the projectile's model and the closing shows as one
    // less.
    const unsigned models = ModelGetInstanceCount();
    CArray<HGrModel> list;
    AvProjUpdate(0.5f, &list);
    EXPECT_EQ(AvProjCountFlying(), 1u);
    // Overshoots the 1.0 s flight in one step, so retiring cannot depend on an update that falls
    // exactly on the end.
    AvProjUpdate(2.5f, &list);
    EXPECT_EQ(AvProjCountFlying(), 0u);
    EXPECT_EQ(ModelGetInstanceCount(), models - 1) << "its model is closed";
    EXPECT_EQ(Launch({0, 0, m_ground - 50}, {800, 0, m_ground - 24}, 1.0f), proj) << "its record is reused";
    list.Free();
    // The relaunch returned the same pointer, so proj is a live projectile again and only the
    // class, one past the last, is wrong.
    EXPECT_ASSERT(AvProjSetStreak(proj, STREAK_CLASSES), "streakClass < STREAK_CLASSES");
}

TEST_F(AvProj, ItsStreakStartsOnTheFirstUpdateOnly) {
    AvProjectile* proj = Launch({0, 0, m_ground - 50}, {800, 0, m_ground - 24}, 1.0f);
    ASSERT_NE(proj, nullptr);
    const CVector3 points[2] = {{0, 0, 0}, {0, 0, -10}}, directions[2] = {{1, 0, 0}, {1, 0, 0}};
    // The attach points must be on the model before the first update, because that is when the
    // streak starts.
    ModelTestSetAttachPoints(proj->model, AV_STREAK_KEY, 2, points, directions);
    AvProjSetStreak(proj, 2);
    CArray<HGrModel> list;
    AvProjUpdate(0.1f, &list);
    EXPECT_EQ(AvStreakCount(), 1u);
    AvProjUpdate(0.1f, &list);
    EXPECT_EQ(AvStreakCount(), 1u) << "not again";
    list.Free();
    AvStreakDestroyAll();
}

}  // namespace
