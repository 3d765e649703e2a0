// Which sounds sound: handles, priorities and the play queue's cap, starts
// and ends, envelopes, script schedules, streams and the voice allocation
// of looping 3-D sounds; on the mute device, with the files the tests put,
// and the test clock.
#include "engine/sound/sndobject.h"

#include <string>
#include <vector>

#include "engine/sound/sndcategory.h"
#include "engine/sound/sndtest.h"

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

class SndObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = LogQueueOpen(0);
        SndTestReset();
        SetQuota(1000);
        Frame(0);
    }
    void TearDown() override {
        SndTestReset();
        LogQueueClose(m_log);
    }
    // The default category's quota, held there by min = max.
    static void SetQuota(int32_t quota) {
        CSndCategory* c = SndCategoryGet(SndCategoryGetDefaultId());
        c->m_minSounds = c->m_maxSounds = c->m_quota = quota;
    }
    // One frame of ms, the listener set as the game sets it every frame.
    void Frame(uint32_t ms) {
        SndTestAdvance(ms);
        SndSetListener(m_listener, m_ahead);
        SndUpdate();
    }
    static HSound Play3d(const char16_t* name, uint32_t flags, float x) {
        const float at[3] = {x, 0, 0};
        return SndPlay3d(name, flags, at, 0);
    }
    static bool Live(HSound h) { return SndTestGetSound(h)->live; }
    static bool HasBuffer(HSound h) {
        const CSoundImp* s = SndTestSoundOf(h);
        return s && s->GetBuffer();
    }
    float m_listener[3] = {0, 0, 0};
    float m_ahead[3] = {0, 1, 0};
    LogQueueNode* m_log = nullptr;
};

// Closing a handle: a one-shot plays to its end, a loop stops at once; a
// stereo file played in 3-D plays as a 2-D sound, looping or not.
TEST_F(SndObjectTest, ClosedHandlesAndStereoFilesIn3d) {
    const std::u16string onceFile = SndTestPutSound(u"once.wav", 1, 1000);
    const std::u16string stereo = SndTestPutSound(u"stereo.wav", 2, 1000);
    const HSound once = SndPlay(onceFile.c_str(), 0);
    const HSound loop = SndPlay(onceFile.c_str(), SND_FLAG_LOOPING);
    SndHandleClose(once);
    SndHandleClose(loop);
    EXPECT_FALSE(SndIsPlaying(once)) << "the handle names nothing";
    EXPECT_FALSE(Live(loop)) << "a loop stops with its handle";
    for (uint32_t t = 0; t < 1000 && Live(once); t += 100)
        Frame(100);
    EXPECT_TRUE(Live(once)) << "plays its whole second";
    Frame(100);
    EXPECT_FALSE(Live(once));

    for (const uint32_t flags : {0u, uint32_t(SND_FLAG_LOOPING)}) {
        const HSound s = Play3d(stereo.c_str(), flags, 10);
        ASSERT_TRUE(HasBuffer(s)) << flags;
        EXPECT_EQ(SndTestSoundOf(s)->Info().flags & (SND_FLAG_3D | SND_FLAG_MOVABLE), 0u);
        SndStop(s, 0);
    }
}

// The play queue holds 256: with 255 class-0 sounds a new class-0 sound
// does not start; a looping 2-D sound (class 6) takes the place of one.
TEST_F(SndObjectTest, TheQueueCapRefusesByPriorityClass) {
    const std::u16string tick = SndTestPutSound(u"tick.wav");
    std::vector<HSound> sounds;
    for (unsigned i = 0; i < 255; ++i)
        sounds.push_back(SndPlay(tick.c_str(), 0));
    ASSERT_EQ(SndGetStat(0), 255u);
    const HSound refused = SndPlay(tick.c_str(), 0);
    EXPECT_FALSE(SndIsPlaying(refused));
    EXPECT_EQ(SndGetStat(0), 255u);
    const HSound loop = SndPlay(tick.c_str(), SND_FLAG_LOOPING);
    EXPECT_TRUE(HasBuffer(loop));
    unsigned live = 0;
    for (HSound h : sounds)
        live += SndIsPlaying(h);
    EXPECT_EQ(live, 254u) << "one class-0 sound made room";
    EXPECT_EQ(SndGetStat(0), 255u);

    // Priority classes by flags, the first rule that fits.
    const struct {
        uint32_t flags;
        unsigned cls;
    } classes[] = {{0x14, 6}, {0x4, 5}, {0x2003, 4}, {0x2002, 3}, {0x2001, 2}, {0x1, 1}, {0x0, 0}};
    for (const auto& c : classes)
        EXPECT_EQ(CSoundImp::PriorityClass(c.flags), c.cls) << std::hex << c.flags;
}

// A category plays at most its quota of sounds; a 3-D one-shot out of range
// does not start.
TEST_F(SndObjectTest, QuotaAndRangeRefuseStarts) {
    SetQuota(2);
    const std::u16string fa = SndTestPutSound(u"a.wav"), fb = SndTestPutSound(u"b.wav"),
                         fc = SndTestPutSound(u"c.wav"), fd = SndTestPutSound(u"d.wav");
    const HSound a = SndPlay(fa.c_str(), 0), b = SndPlay(fb.c_str(), 0), c = SndPlay(fc.c_str(), 0);
    EXPECT_TRUE(SndIsPlaying(a) && SndIsPlaying(b));
    EXPECT_FALSE(SndIsPlaying(c));
    SndStop(a, 0);
    EXPECT_TRUE(SndIsPlaying(SndPlay(fc.c_str(), 0)));
    SetQuota(10);
    // Default distance 1080, maximum factor 100; a distance of its own.
    const float near[3] = {107999, 0, 0}, far[3] = {108000, 0, 0}, mid[3] = {150, 0, 0};
    EXPECT_TRUE(SndIsPlaying(SndPlay3d(fd.c_str(), 0, near, 0)));
    EXPECT_FALSE(SndIsPlaying(SndPlay3d(fd.c_str(), 0, far, 0)));
    EXPECT_FALSE(SndIsPlaying(SndPlay3d(fd.c_str(), 0, mid, 1.5f)));
    EXPECT_TRUE(SndIsPlaying(SndPlay3d(fd.c_str(), 0, mid, 1.6f)));
}

// Two looping 3-D sounds in a category of quota 1: the nearer holds the
// voice, both count as playing; they swap at the 3-D update after the
// listener moves, and one out of range is culled.
TEST_F(SndObjectTest, LoopingVoicesGoToTheNearest) {
    SetQuota(1);
    const HSound a = Play3d(SndTestPutSound(u"wind.wav").c_str(), SND_FLAG_LOOPING, 100);
    const HSound b = Play3d(SndTestPutSound(u"water.wav").c_str(), SND_FLAG_LOOPING, 300);
    EXPECT_FALSE(HasBuffer(a) || HasBuffer(b)) << "voices wait for the 3-D update";
    EXPECT_TRUE(SndIsPlaying(a) && SndIsPlaying(b));
    Frame(100);
    EXPECT_TRUE(HasBuffer(a));
    EXPECT_FALSE(HasBuffer(b));
    EXPECT_TRUE(SndTestSoundOf(b)->IsCulled());
    m_listener[0] = 250;
    Frame(50);
    EXPECT_TRUE(HasBuffer(a)) << "not before the next 3-D update";
    Frame(50);
    EXPECT_FALSE(HasBuffer(a));
    EXPECT_TRUE(HasBuffer(b));
    EXPECT_TRUE(SndIsPlaying(a) && SndIsPlaying(b));
    m_listener[0] = 200000;
    Frame(100);
    EXPECT_FALSE(HasBuffer(a) || HasBuffer(b)) << "both beyond 108000";
    EXPECT_EQ(SndGetStat(0), 0u);
}

// Each category's nearest sounds take its voices, with a few categories and
// with more than the allocation counts apart; equal distances go to the
// sound that started first.
TEST_F(SndObjectTest, EachCategorysNearestTakeItsVoices) {
    const std::u16string loop = SndTestPutSound(u"loop.wav");
    for (const unsigned numCategories : {3u, 80u}) {
        SndTestReset();
        m_listener[0] = 0;
        Frame(0);
        std::vector<HSound> nearer, farther, tieFirst, tieSecond;
        for (unsigned i = 0; i < numCategories; ++i) {
            const uint32_t id = 0x32000000u + i * 0x101u;
            CSndCategory* c = SndCategoryGet(id);
            c->m_minSounds = c->m_maxSounds = c->m_quota = 1;
            auto play = [id, &loop](float x) {
                SndInfo info{};
                SndInfoFreeEnvelopes(&info);
                info.flags = SND_FLAG_LOOPING | SND_FLAG_3D | SND_FLAG_CATEGORY;
                info.category = id;
                info.position[0] = x;
                return SndPlayInfo(loop.c_str(), &info);
            };
            if (i == 1) {
                tieFirst.push_back(play(200));
                tieSecond.push_back(play(200));
            } else if (i % 2) {  // the farther starts first
                farther.push_back(play(300 + float(i)));
                nearer.push_back(play(100 + float(i)));
            } else {
                nearer.push_back(play(100 + float(i)));
                farther.push_back(play(300 + float(i)));
            }
        }
        Frame(100);
        for (size_t i = 0; i < nearer.size(); ++i) {
            EXPECT_TRUE(HasBuffer(nearer[i])) << numCategories << " " << i;
            EXPECT_FALSE(HasBuffer(farther[i])) << numCategories << " " << i;
        }
        EXPECT_TRUE(HasBuffer(tieFirst[0]));
        EXPECT_FALSE(HasBuffer(tieSecond[0]));
        m_listener[0] = 1000;
        Frame(100);
        for (size_t i = 0; i < nearer.size(); ++i) {
            EXPECT_FALSE(HasBuffer(nearer[i])) << numCategories << " " << i;
            EXPECT_TRUE(HasBuffer(farther[i])) << numCategories << " " << i;
        }
        EXPECT_TRUE(HasBuffer(tieFirst[0]) && !HasBuffer(tieSecond[0]));
    }
}

// A timed sound counts as playing for its duration though its buffer loops.
TEST_F(SndObjectTest, ATimedSoundPlaysItsDuration) {
    const std::u16string file = SndTestPutSound(u"short.wav", 1, 100);
    SndInfo info{};
    SndInfoFreeEnvelopes(&info);
    info.flags = SND_FLAG_TIMED;
    info.duration = 500;
    const HSound h = SndPlayInfo(file.c_str(), &info);
    Frame(499);
    EXPECT_TRUE(Live(h));
    Frame(1);
    EXPECT_FALSE(Live(h));
}

// At 16 ms frames, with 3-D moments only every 100 ms, a half-second
// sound ends after about half a second on the mute device.
TEST_F(SndObjectTest, OneShotsEndAfterTheirLengthAtAnyFrameRate) {
    const HSound h = SndPlay(SndTestPutSound(u"half.wav", 1, 500).c_str(), 0);
    uint32_t t = 0;
    for (; t < 400; t += 16)
        Frame(16);
    EXPECT_TRUE(Live(h));
    for (; t < 700; t += 16)
        Frame(16);
    EXPECT_FALSE(Live(h));
}

// Envelope values at and between keys; keys before the last are refused,
// one at the same time is taken; a first key after 0 gets a copy at 0.
TEST(SndEnvelope, KeysAndValues) {
    SndEnvelope v{nullptr, 0, 0, 32, 0, 0};
    for (const auto& [time, value] : {std::pair{0u, 0}, {100u, -1000}, {300u, -2000}})
        ASSERT_TRUE(SndEnvelopeAddKey(&v, SndEnvelopeKey{{.i = value}, time}));
    EXPECT_FALSE(SndEnvelopeAddKey(&v, SndEnvelopeKey{{.i = 5}, 299}));
    const struct {
        uint32_t step;
        int32_t value;
        bool ended;
    } steps[] = {{0, 0, false},       {50, -500, false},  {50, -1000, false},
                 {100, -1500, false}, {99, -1995, false}, {1, -2000, true},
                 {500, -2000, true}};
    for (const auto& s : steps) {
        bool ended = false;
        EXPECT_EQ(SndEnvelopeAdvance(&v, s.step, false, &ended).value.i, s.value) << v.elapsed;
        EXPECT_EQ(ended, s.ended) << v.elapsed;
    }
    SndEnvelope p{nullptr, 0, 0, 32, 0, 0};
    ASSERT_TRUE(SndEnvelopeAddKey(&p, SndEnvelopeKey{{.f = 2.0f}, 200}));
    ASSERT_TRUE(SndEnvelopeAddKey(&p, SndEnvelopeKey{{.f = 1.0f}, 200}));
    ASSERT_EQ(p.count, 3u);
    bool ended = false;
    EXPECT_EQ(SndEnvelopeAdvance(&p, 100, true, &ended).value.f, 2.0f) << "the copy at 0";
    EXPECT_EQ(SndEnvelopeAdvance(&p, 100, true, &ended).value.f, 1.0f) << "the later of two at 200";
    EXPECT_TRUE(ended);
    SndEnvelope none{nullptr, 0, 0, 32, 0, 0};
    EXPECT_ASSERT(SndEnvelopeAdvance(&none, 1, true, &ended), "m_keys.Count()");
    SndInfo info{};
    info.volumeEnvelope = v;
    info.pitchEnvelope = p;
    SndInfoFreeEnvelopes(&info);
}

// A volume and a pitch envelope step with the preset's step interval while
// the sound has its buffer; each ends at its last key and the sound leaves
// the updates.
TEST_F(SndObjectTest, EnvelopesStepWhilePlaying) {
    SndRecDevice* rec = SndTestRecDevice();
    SndTestSetDsoundDevice(&rec->device);
    SndShutdown();
    SetQuota(1000);
    SndSetDevicePref(SND_DEVICE_DSOUND);
    SndInitialize(1);
    SetQuota(1000);
    Frame(0);
    SndInfo info{};
    SndInfoFreeEnvelopes(&info);
    info.flags = SND_FLAG_ENV_VOLUME | SND_FLAG_ENV_PITCH;
    for (const auto& [t, vol] : {std::pair{0u, -400}, {80u, -1200}})
        SndEnvelopeAddKey(&info.volumeEnvelope, SndEnvelopeKey{{.i = vol}, t});
    for (const auto& [t, pitch] : {std::pair{0u, 1.0f}, {80u, 2.0f}})
        SndEnvelopeAddKey(&info.pitchEnvelope, SndEnvelopeKey{{.f = pitch}, t});
    const HSound h = SndPlayInfo(SndTestPutSound(u"env.wav").c_str(), &info);
    SndInfoFreeEnvelopes(&info);
    const CSoundImp* s = SndTestSoundOf(h);
    const int32_t base = SndComputeFinalVolume(SndInfo{.flags = 0}, nullptr);
    EXPECT_EQ(s->GetFinalVolume(), base - 400) << "the envelopes at 0";
    Frame(30);
    EXPECT_EQ(s->GetFinalVolume(), base - 400) << "before the 40 ms step";
    // (The decode thread calls the device too: the record is read under its lock.)
    const unsigned frequencies = SndTestRecCount(rec, "SetFrequency"), volumes = SndTestRecCount(rec, "SetVolume");
    Frame(10);
    EXPECT_EQ(s->GetFinalVolume(), base - 800);
    EXPECT_EQ(s->Info().pitch, 1.5f);
    EXPECT_EQ(SndTestRecCount(rec, "SetFrequency"), frequencies + 1);
    EXPECT_EQ(SndTestRecCount(rec, "SetVolume"), volumes + 1);
    Frame(40);
    EXPECT_EQ(s->GetFinalVolume(), base - 1200);
    EXPECT_EQ(s->Info().flags & SND_FLAGS_UPDATE, 0u) << "every envelope ended";
}

// A tracked sound's amplitude advances by the ms since its last advance
// (at least 1) while it plays, and its handle reads the file's value.
TEST_F(SndObjectTest, TrackedAmplitudesAdvanceWhilePlaying) {
    const std::u16string talk = SndTestPutSound(u"talk.wav", 1, 100);
    SndInfo info{};
    SndInfoFreeEnvelopes(&info);
    info.flags = SND_FLAG_AMPLITUDE;
    const HSound h = SndPlayInfo(talk.c_str(), &info);
    SndTestSetAmplitude(h, 0.25f);
    EXPECT_EQ(SndGetAmplitude(h), 0.25f);
    Frame(0);
    EXPECT_EQ(SndTestGetAmplitudeMs(h), 1u) << "at least 1";
    Frame(30);
    Frame(40);
    EXPECT_EQ(SndTestGetAmplitudeMs(h), 71u);
    Frame(100);  // its 100 ms are over: it ends at the next update
    EXPECT_TRUE(SndIsPlaying(h));
    Frame(0);
    EXPECT_FALSE(SndIsPlaying(h));
    EXPECT_EQ(SndGetAmplitude(h), 0.0f);
}

// Scripts run when due (by a signed difference of times, across the
// clock's wrap), every wait they return; a wait of 0 ends the sound. A
// restart resets them and keeps them; other sounds go.
TEST_F(SndObjectTest, ScriptsRunOnTheirSchedule) {
    SndTestSetTime(0xFFFFFFC0u);
    Frame(0);
    const std::u16string rain = SndTestPutScript(u"rain.scr", {100, 50}, 0);
    const HSound h = SndPlay(rain.c_str(), 0);
    EXPECT_EQ(SndGetStat(2), 1u);
    EXPECT_EQ(SndGetStat(0), 0u) << "a script holds no voice";
    Frame(0);
    EXPECT_EQ(SndTestGetScriptCounts().runs, 1u);
    Frame(99);
    EXPECT_EQ(SndTestGetScriptCounts().runs, 1u);
    Frame(1);  // the clock wrapped
    EXPECT_EQ(SndTestGetScriptCounts().runs, 2u);
    EXPECT_TRUE(SndIsPlaying(h));
    Frame(50);
    EXPECT_EQ(SndTestGetScriptCounts().runs, 3u);
    EXPECT_FALSE(Live(h)) << "its script ended";
    EXPECT_EQ(SndGetStat(2), 0u);

    SndHandleClose(SndPlay(rain.c_str(), 0));
    EXPECT_EQ(SndGetStat(2), 0u) << "a script sound stops with its handle";
}

TEST_F(SndObjectTest, ARestartKeepsScriptsAndDropsSounds) {
    SndRecDevice* rec = SndTestRecDevice();
    SndTestSetDsoundDevice(&rec->device);
    SndShutdown();
    SndSetDevicePref(SND_DEVICE_DSOUND);
    SndInitialize(1);
    SetQuota(1000);
    const std::u16string rain = SndTestPutScript(u"rain.scr", {1000}, 0);
    const HSound script = SndPlay(rain.c_str(), 0);
    const HSound once = SndPlay(SndTestPutSound(u"a.wav").c_str(), 0);
    const HSound loop = Play3d(SndTestPutSound(u"b.wav").c_str(), SND_FLAG_LOOPING, 10);
    Frame(0);
    SndReinitialize();
    EXPECT_TRUE(SndIsPlaying(script));
    EXPECT_EQ(SndTestGetScriptCounts().resets, 1u);
    EXPECT_FALSE(SndIsPlaying(once) || SndIsPlaying(loop));
    Frame(0);
    EXPECT_EQ(SndTestGetScriptCounts().runs, 2u) << "starts over at once";
    const HSound second = SndPlay(rain.c_str(), 0);
    SndStop(script, 300);
    EXPECT_EQ(SndTestGetScriptCounts().stops, 1u) << "the script's own sounds stop";
    EXPECT_FALSE(SndIsPlaying(script));
    SndStopAll(0);
    EXPECT_FALSE(SndIsPlaying(second));
    EXPECT_EQ(SndGetStat(2), 0u);
}

// A large file's sound starts on its stream task's buffer and counts as a
// stream, not as a voice of the cap; a file that does not open as a stream
// drops its sound.
TEST_F(SndObjectTest, StreamsStartOnTheirTasksBuffer) {
    const std::u16string music = SndTestPutSound(u"music.mp3", 1, 300000);
    const HSound h = SndPlay(music.c_str(), 0);
    ASSERT_TRUE(SndTestSoundOf(h));
    EXPECT_TRUE(SndTestSoundOf(h)->IsStreamed());
    EXPECT_TRUE(HasBuffer(h));
    EXPECT_EQ(SndGetStat(1), 1u);
    EXPECT_EQ(SndGetStat(0), 0u) << "a stream is not a voice of the cap";
    const TestTempDir dir;
    TestWriteFile(dir.File("broken.mp3"), std::string(300000, 'x'));
    const HSound broken = SndPlay(TestWide(dir.File("broken.mp3")).c_str(), 0);
    Frame(10);
    EXPECT_FALSE(SndIsPlaying(broken));
    EXPECT_TRUE(HasBuffer(h));
    SndStop(h, 0);
    EXPECT_EQ(SndGetStat(1), 0u);
}

}  // namespace
