// The cinematic client against the local game server on loopback: the data
// set's cinematic as the server sends it (its pieces, the start, its track
// and the end), read and played to its end with the test as the game
// camera.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qv/cinematic/cinenettest.h"

namespace {

using CineNet = CineNetFixture;

std::vector<uint32_t> CineNetHeardIds() {
    std::vector<uint32_t> ids;
    for (const CineHeard& h : g_cineHeard)
        ids.push_back(h.id);
    g_cineHeard.clear();
    return ids;
}

// The difference of two angles in degrees, into [-180, 180).
float CineNetTurn(float from, float to) {
    return std::remainder(to - from, 360.0f);
}

}  // namespace

TEST_F(CineNet, TheDataSetsCinematicArrivesInPiecesAndIsRead) {
    ASSERT_NO_FATAL_FAILURE(ReceiveTheDataSetsCinematic());
    Client([] {
        const CineScript* s = CinematicCliGetScript();
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->flags & CINE_FLAG_STARTED);
        // Track 1 alone: the look-at, four angle keyframes, the subtitle
        // and the wait marker; the point is no event.
        ASSERT_EQ(s->tracks.Count(), 2u);
        EXPECT_EQ(s->tracks[0].count, 0u);
        EXPECT_EQ(s->tracks[1].count, 7u);
        EXPECT_TRUE(s->points[1].defined);
        EXPECT_EQ(s->points[1].point.x, kCineNetSpawn.x);
        EXPECT_EQ(s->points[1].point.y, kCineNetSpawn.y);
        EXPECT_EQ(s->points[1].point.z, kCineNetSpawn.z);
        std::vector<uint32_t> statements;
        for (const CineEvent& e : s->events) {
            statements.push_back(e.statement);
            if (e.statement == 34) {
                EXPECT_EQ(std::u16string(&s->pool[e.a]), kCineNetSubtitle);
            }
        }
        EXPECT_EQ(statements, (std::vector<uint32_t>{30, 23, 23, 23, 23, 34, 1}));
    });
    // Started with a script (payload 1), nothing invalid on the way.
    ASSERT_FALSE(g_cineHeard.empty());
    EXPECT_EQ(g_cineHeard[0].id, UI_MSG_CINE_START);
    EXPECT_EQ(g_cineHeard[0].values, std::vector<double>{1});
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"inematic"));
}

TEST_F(CineNet, TheCameraCirclesTheSpawnOnceAndTheCinematicEndsAfterItsWait) {
    ASSERT_NO_FATAL_FAILURE(ReceiveTheDataSetsCinematic());
    g_cineHeard.clear();
    // The yaw (degrees) at each whole second: 120 degrees every two
    // seconds, always the same way round, through 180 between 120 and -120.
    const float yaws[] = {0, 60, 120, 180, -120, -60, 0};
    const float pitch = kCineNetPitchDegrees * CINE_TEST_PI / 180;
    const float ground = std::cos(pitch) * kCineNetDistance;
    const float step = 0.25f;
    float t = 0;
    bool ended = false;
    bool subtitled = false;
    Frame f = Update(0);
    for (;;) {
        SCOPED_TRACE(t);
        ASSERT_FALSE(ended);
        EXPECT_FLOAT_EQ(f.lookAt.x, kCineNetSpawn.x);
        EXPECT_FLOAT_EQ(f.lookAt.y, kCineNetSpawn.y);
        EXPECT_FLOAT_EQ(f.lookAt.z, kCineNetSpawn.z);
        const float dx = f.position.x - kCineNetSpawn.x, dy = f.position.y - kCineNetSpawn.y;
        EXPECT_NEAR(std::hypot(dx, dy), ground, 0.05f);
        EXPECT_NEAR(kCineNetSpawn.z - f.position.z, std::sin(pitch) * kCineNetDistance, 0.05f) << "above it";
        const float whole = std::round(t);
        if (t == whole && t <= 6) {
            const float yaw = std::atan2(dy, dx) * 180 / CINE_TEST_PI;
            EXPECT_NEAR(CineNetTurn(yaws[int(whole)], yaw), 0, 0.01f);
        }
        for (const CineHeard& h : g_cineHeard)
            if (h.id == UI_MSG_CINE_TEXT) {
                EXPECT_EQ(h.text, kCineNetSubtitle);
                EXPECT_EQ(h.values, std::vector<double>{3000});
                EXPECT_GE(t, 0.5f);
                subtitled = true;
            }
        const std::vector<uint32_t> heard = CineNetHeardIds();
        ended = f.flags & CINEMATIC_UPDATE_ENDED;
        EXPECT_EQ(ended, t >= kCineNetWaitSeconds) << "the wait marker keeps it alive";
        EXPECT_EQ(std::count(heard.begin(), heard.end(), UI_MSG_CINE_END), ended ? 1 : 0);
        if (ended)
            break;
        ASSERT_LT(t, 10.0f);
        t += step;
        f = Update(step);
    }
    EXPECT_TRUE(subtitled);
    EXPECT_FALSE(AsClientValue<bool>([] { return CinematicCliIsRunning(); }));
    // Its end gave back the map's updates, the views and the downloads.
    std::vector<std::string> calls;
    for (const CineTestCall& c : CineTestTakeCalls())
        calls.push_back(c.name);
    for (const char* name : {"MapPauseUpdates", "AvCinematicBegin", "MapResumeUpdates", "AvCinematicEnd"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), name), 1) << name;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DownloadSetSuspended"), 2);
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"inematic"));
}
