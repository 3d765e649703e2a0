// Music tracks: the queue, fades, stops and tracks that cannot play; on a
// recording device with the test clock, the decode thread streaming.
#include "engine/sound/sndmusic.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "engine/sound/sndpriv.h"
#include "engine/sound/sndtest.h"

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

class SndMusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = LogQueueOpen(0);
        SndTestReset();
        m_rec = SndTestRecDevice();
        SndTestSetDsoundDevice(&m_rec->device);
        SndSetDevicePref(SND_DEVICE_DSOUND);
        SndInitialize(1);
        m_info.flags = 3;
        Frame();
    }
    void TearDown() override {
        for (HMusic m : m_handles)
            HandleClose(m);
        SndTestReset();
        SndTestSetDsoundDevice(nullptr);
        LogQueueClose(m_log);
    }
    void Frame(uint32_t ms = 100) {
        SndTestAdvance(ms);
        SndUpdate();
    }
    HMusic Play(const char16_t* name) {
        m_handles.push_back(SndMusicPlay(name, &m_info));
        return m_handles.back();
    }
    static SndTrack* Current() {
        return g_sndMusic.queue.empty() ? nullptr : g_sndMusic.queue.front();
    }
    // Frames until done() holds, within seconds of real time (the decode
    // thread streams and ends tasks at its own pace).
    template <class Done>
    bool FramesUntil(Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Frame();
            std::this_thread::yield();
        }
        return true;
    }
    // The fade-out task sets this volume once the decode thread sees the
    // engine's clock.
    bool SawVolume(int volume) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const std::vector<int> v = SndTestRecVolumes(m_rec);
            if (std::find(v.begin(), v.end(), volume) != v.end())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::yield();
        }
    }
    SndTrack* StartPlaying(const char16_t* name) {
        Play(SndTestPutSound(name, 2, 60000).c_str());
        EXPECT_TRUE(FramesUntil([] { return Current() && Current()->state == SND_MUSIC_PLAYING; }));
        return Current();
    }

    LogQueueNode* m_log = nullptr;
    SndRecDevice* m_rec = nullptr;
    SndInfo m_info{};
    std::vector<HMusic> m_handles;
};

// Three tracks started in one frame while one plays: the playing one
// fades out over 1000 ms, then the third plays and the second is dropped.
TEST_F(SndMusicTest, NewTracksFadeTheCurrentOneAndTheLastQueuedPlays) {
    SndTrack* first = StartPlaying(u"first.mp3");
    const int32_t base = first->info.finalVolume;
    const std::u16string second = SndTestPutSound(u"second.mp3", 2, 60000);
    const std::u16string third = SndTestPutSound(u"third.mp3", 2, 60000);
    const HMusic b = Play(second.c_str());
    const HMusic c = Play(third.c_str());
    ASSERT_EQ(g_sndMusic.queue.size(), 3u);
    EXPECT_EQ(first->state, SND_MUSIC_STOPPING);
    EXPECT_EQ(first->fadeMs, SND_MUSIC_FADE_MS);

    Frame(500);
    EXPECT_TRUE(SawVolume(SndVolumeToDevice(0.5f) + base)) << "half way through the fade";
    Frame(500);
    EXPECT_TRUE(SawVolume(SND_VOLUME_SILENT)) << "silent after 1000 ms";

    ASSERT_TRUE(FramesUntil([] {
        return g_sndMusic.queue.size() == 1 && Current()->state == SND_MUSIC_PLAYING;
    }));
    EXPECT_FALSE(SndMusicIsAlive(b)) << "dropped";
    EXPECT_TRUE(SndMusicIsAlive(c));
    EXPECT_EQ(SndTestRecCount(m_rec, "PlaySound"), 2u) << "the first and the third";
}

// A stop with a fade of 10 s fades over 3.5 s.
TEST_F(SndMusicTest, StopFadeIsCapped) {
    SndTrack* track = StartPlaying(u"capped.mp3");
    const int32_t base = track->info.finalVolume;
    SndMusicStopFade(10000);
    EXPECT_EQ(track->fadeMs, SND_MUSIC_MAX_FADE_MS);
    Frame(1750);
    EXPECT_TRUE(SawVolume(SndVolumeToDevice(0.5f) + base));
    ASSERT_TRUE(FramesUntil([] { return g_sndMusic.queue.empty(); }));
}

// A track whose file is a sound script, or missing, ends at once and
// plays nothing.
TEST_F(SndMusicTest, TracksThatCannotPlay) {
    const std::u16string script = SndTestPutScript(u"track.scr", {100}, 0);
    for (const std::u16string& name : {script, std::u16string(u"/nonexistent/track.mp3")}) {
        const HMusic m = Play(name.c_str());
        ASSERT_TRUE(FramesUntil([] { return g_sndMusic.queue.empty(); }));
        EXPECT_FALSE(SndMusicIsAlive(m));
    }
    EXPECT_EQ(SndTestRecCount(m_rec, "PlaySound"), 0u);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Music '/nonexistent/track.mp3' failed to open"));
}

// The music keys reach the state block; the null device makes no track.
TEST_F(SndMusicTest, StateBlockAndNullDevice) {
    SndSetMusicState(7, 9);
    SndSetMusicParam(-4);
    EXPECT_EQ(g_sndMusic.block[0], 1);
    EXPECT_EQ(g_sndMusic.block[1], 7);
    EXPECT_EQ(g_sndMusic.block[2], -4);
    SndMusicSetValues(1, 2, 3);
    EXPECT_EQ(g_sndMusic.block[5], 3);
    SndShutdown();
    const HMusic m = Play(u"any.mp3");
    EXPECT_FALSE(SndMusicIsAlive(m));
    EXPECT_TRUE(g_sndMusic.queue.empty());
}

}  // namespace
