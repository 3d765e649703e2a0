// The sound cache and the decode thread on real files: lame's MP3s decoded
// whole or streamed by their size, loops and trim headers; entries by name
// and mode; one-shots of a silenced type never decoded; idle entries
// evicted oldest first over the budget; streams that end with EndLoop or
// with their handle; fades. Mute or recording device, test clock.
#include "engine/sound/sndcache.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/sound/mp3/mp3test.h"
#include "engine/sound/snd.h"
#include "engine/sound/snddecode.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndtest.h"

#include "base/rtl/log.h"

#include "testing/testing.h"

namespace {

// An MP3 of noise by lame, then padded with zero bytes (or cut) to
// `bytes` when given.
std::string SndCacheTestMp3(double seconds, int rate, int channels, const std::string& args,
                            uint32_t bytes = 0) {
    std::string mp3 = Mp3TestLame(Mp3TestNoise(rate, channels, seconds, 0.5, 7), rate, channels, args);
    if (bytes)
        mp3.resize(bytes, '\0');
    return mp3;
}

class SndCacheTest : public testing::Test {
protected:
    void SetUp() override {
        SndTestReset();
    }
    void TearDown() override { SndTestResetStopped(); }

    std::u16string Put(const std::string& name, const std::string& bytes) {
        TestWriteFile(m_dir.File(name), bytes);
        return TestWide(m_dir.File(name));
    }
    // One frame: ms of game time, the listener set (so buffers advance at
    // the 3-D moment), an update.
    void Frame(uint32_t ms) {
        SndTestAdvance(ms);
        const float at[3] = {0, 0, 0}, ahead[3] = {0, 1, 0};
        SndSetListener(at, ahead);
        SndUpdate();
    }
    // Frames of ms until done() holds; false when 20 s pass first.
    bool Until(const std::function<bool()>& done, uint32_t ms = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Frame(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The engine again on the recording device (mute buffers), with the cache.
    static SndRecDevice* StartRecording() {
        SndTestResetStopped();
        SndRecDevice* rec = SndTestRecDevice();
        SndTestSetDsoundDevice(&rec->device);
        SndSetDevicePref(SND_DEVICE_DSOUND);
        SndInitialize(1);
        return rec;
    }
    static bool HasBuffer(HSound h) {
        const CSoundImp* s = SndHandleSound(h);
        return s && s->GetBuffer();
    }

    TestTempDir m_dir;
};

// The PCM bytes our decoder makes of a file.
uint32_t SndCacheTestPcmBytes(const std::string& mp3, uint32_t skipBytes = 0) {
    Mp3Startup();
    auto* mp = new Mp3Stream;
    const uint32_t n = uint32_t(Mp3TestDecodeAll(mp, mp3.substr(skipBytes ? 11 : 0)).size());
    delete mp;
    return n;
}

// 256 KB decode whole, a byte more streams; a 300 KB loop with a trim
// decodes whole (its PCM less the skipped samples), without the header it
// streams.
TEST_F(SndCacheTest, FilesDecodeWholeOrStreamBySizeLoopAndTrim) {
    const std::string base = SndCacheTestMp3(40, 22050, 1, "-b 64");
    ASSERT_GT(base.size(), 300u * 1024);
    const struct {
        uint32_t bytes;
        uint32_t flags;
        int skip;
        bool streams;
    } cases[] = {
        {0x40000, 0, -1, false},
        {0x40001, 0, -1, true},
        {300 * 1024, SND_FLAG_LOOPING, 1105, false},
        {300 * 1024, SND_FLAG_LOOPING, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " " << c.skip);
        std::string file = base;
        if (c.skip >= 0) {
            std::string h = "AMP";
            for (uint32_t v : {uint32_t(c.skip), 0u})
                for (int i = 0; i < 4; ++i)
                    h += char(v >> (8 * i) & 0xFF);
            file = h + file;
        }
        file.resize(c.bytes);
        const std::u16string name = Put("f" + std::to_string(c.bytes) + ".mp3", file);
        const HSound h = SndPlay(name.c_str(), 0x1 | c.flags);
        ASSERT_TRUE(Until([&] { return HasBuffer(h); }));
        EXPECT_EQ(SndHandleSound(h)->IsStreamed(), c.streams);
        if (!c.streams) {
            const uint32_t pcm = SndCacheTestPcmBytes(file, c.skip >= 0 ? 11 : 0);
            EXPECT_EQ(SndGetStat(3), pcm - (c.skip >= 0 ? 2 * uint32_t(c.skip) : 0u));
        }
        SndStop(h, 0);
        SndTestResetStopped();
        SndTestReset();
    }
}

// A looping file with a trim header is decoded whole whatever its size, but
// its PCM stops at 64 MiB with a log line: the entry keeps what it has and
// plays it.
TEST_F(SndCacheTest, AWholeDecodeStopsAt64MiB) {
    LogQueueNode* log = LogQueueOpen(0);
    // 801 s of stereo 22050 Hz: 70.6 MB of PCM in 797 KB of MP3.
    const std::string mp3 = SndTestSilentMp3(2, 801000);
    ASSERT_LT(mp3.size(), 1u << 20);
    const std::u16string name = Put("long.mp3", mp3);
    const HSound h = SndPlay(name.c_str(), 0x11);
    ASSERT_TRUE(Until([&] { return HasBuffer(h); }));
    EXPECT_LE(SndGetStat(3), SND_DECODE_MAX_PCM);
    EXPECT_GT(SndGetStat(3), SND_DECODE_MAX_PCM - 4 * SND_DECODE_CHUNK_BYTES);
    EXPECT_EQ(SndGetStat(3) % 4, 0u) << "whole stereo samples";
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Sound decode stopped"));
    EXPECT_TRUE(SndIsPlaying(h));
    LogQueueClose(log);
}

// Entries by name and mode: 2-D and 3-D apart, ASCII case not; a missing
// file plays nothing and says so.
TEST_F(SndCacheTest, EntriesAreNamedIgnoringCaseAndKeptApartByMode) {
    const std::string mp3 = SndCacheTestMp3(0.5, 22050, 1, "-b 32");
    const std::u16string name = Put("blip.mp3", mp3);
    std::u16string upper = name;
    for (size_t i = upper.size() - 8; i < upper.size(); ++i)
        if (upper[i] >= u'a' && upper[i] <= u'z')
            upper[i] = char16_t(upper[i] - 32);
    const uint32_t pcm = SndCacheTestPcmBytes(mp3);
    const float at[3] = {0, 0, 0};
    const struct {
        bool secondUpper, second3d;
        uint32_t entries;
    } cases[] = {{true, false, 1}, {false, true, 2}, {true, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.secondUpper << c.second3d);
        const HSound a = SndPlay(name.c_str(), 0x1);
        const std::u16string& other = c.secondUpper ? upper : name;
        const HSound b = c.second3d ? SndPlay3d(other.c_str(), 0x1, at, 0) : SndPlay(other.c_str(), 0x1);
        ASSERT_TRUE(Until([&] { return HasBuffer(a) && HasBuffer(b); }));
        EXPECT_EQ(SndGetStat(3), c.entries * pcm);
        SndTestResetStopped();
        SndTestReset();
    }

    LogQueueNode* log = LogQueueOpen(0);
    const std::u16string missing = TestWide(m_dir.File("none.mp3"));
    const HSound h = SndPlay(missing.c_str(), 0x1);
    EXPECT_NE(h, 0u);
    EXPECT_FALSE(SndIsPlaying(h));
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"not found"));
    EXPECT_FALSE(SndIsPlaying(SndPlay(missing.c_str(), 0x1))) << "refused until evicted";
    LogQueueClose(log);
}

// Files that are no MP3 (whole or large enough to stream) leave their
// entries unusable: nothing plays, now or at the next play.
TEST_F(SndCacheTest, DamagedFilesPlayNothing) {
    const struct {
        uint32_t bytes;
        uint32_t flags;
    } cases[] = {{1, 0x1}, {5000, 0x1}, {300 * 1024, 0x1}, {300 * 1024, 0x11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::u16string name =
            Put("junk" + std::to_string(c.bytes) + "-" + std::to_string(c.flags), Mp3TestNoise(c.bytes / 2 + 1, 1, 1, 1, c.bytes).substr(0, c.bytes));
        const HSound h = SndPlay(name.c_str(), c.flags);
        EXPECT_TRUE(Until([&] { return !SndIsPlaying(h); }));
        const HSound again = SndPlay(name.c_str(), c.flags);
        EXPECT_FALSE(SndIsPlaying(again));
        EXPECT_EQ(SndGetStat(3), 0u);
    }
}

// A one-shot of a type below 0.01 is never decoded; a loop of that type
// is.
TEST_F(SndCacheTest, AOneShotOfASilencedTypeIsNeverDecoded) {
    const std::u16string name = Put("quiet.mp3", SndCacheTestMp3(0.5, 22050, 1, "-b 32"));
    SndSetTypeVolume(1, 0.005f);
    const HSound oneShot = SndPlay(name.c_str(), 0x1);
    EXPECT_TRUE(Until([&] {
        EXPECT_EQ(SndGetStat(4), 0u);
        return !SndIsPlaying(oneShot);
    }));
    EXPECT_EQ(SndGetStat(3), 0u);
    SndTestResetStopped();
    SndTestReset();
    SndSetTypeVolume(1, 0.005f);
    const HSound loop = SndPlay(name.c_str(), 0x11);
    EXPECT_TRUE(Until([&] { return HasBuffer(loop); }));
    EXPECT_GT(SndGetStat(3), 0u);
}

TEST_F(SndCacheTest, TheBudgetFollowsThePhysicalMemory) {
    const struct {
        uint32_t mb, budget;
    } cases[] = {{128, 16}, {271, 16}, {272, 32}, {399, 32}, {400, 64}, {4096, 64}};
    for (const auto& c : cases) {
        SndTestSetPhysicalMemory(c.mb);
        SndInitialize(1);
        EXPECT_EQ(SndCacheGetBudget(), c.budget << 20) << c.mb;
    }
}

// Over the budget idle entries go, oldest first, down to it; entries in
// use stay even when the cache is over it.
TEST_F(SndCacheTest, OverTheBudgetIdleEntriesGoOldestFirst) {
    SndTestSetPhysicalMemory(256);
    SndInitialize(1);
    // About 4.3 MB of PCM each, 17.3 MB together.
    std::u16string names[4];
    for (int i = 0; i < 4; ++i)
        names[i] = Put("long" + std::to_string(i) + ".mp3",
                       SndCacheTestMp3(22.5, 48000, 2, "-b 64 --resample 48"));
    HSound h[4];
    for (int i = 0; i < 4; ++i) {
        h[i] = SndPlay(names[i].c_str(), 0x11);  // loops: they never end
        ASSERT_TRUE(Until([&] { return HasBuffer(h[i]); })) << i;
    }
    const uint32_t each = SndGetStat(3) / 4;
    ASSERT_GT(4 * each, 16u << 20);
    ASSERT_LT(3 * each, 16u << 20);
    Frame(20);
    EXPECT_EQ(SndGetStat(3), 4 * each) << "over the budget, but every entry is in use";

    SndStop(h[1], 0);  // idle first
    SndStop(h[0], 0);
    Frame(20);
    EXPECT_EQ(SndGetStat(3), 3 * each) << "the oldest idle one went, down to the budget";
    // (The tests' plays wait for their decode.)
    const HSound again0 = SndPlay(names[0].c_str(), 0x11);
    EXPECT_TRUE(HasBuffer(again0));
    EXPECT_EQ(SndGetStat(3), 3 * each) << "the newer idle one was kept: no decode";
    const HSound again1 = SndPlay(names[1].c_str(), 0x11);
    EXPECT_TRUE(HasBuffer(again1));
    EXPECT_EQ(SndGetStat(3), 4 * each) << "the older one was decoded again";
}

// A streamed one-shot is filled behind the play cursor until its data is
// in, then ends with EndLoop and stops after its last pass; the stream's
// buffer bytes count in the cache while it plays.
TEST_F(SndCacheTest, AStreamedOneShotEndsWithEndLoop) {
    SndRecDevice* rec = StartRecording();
    const std::string mp3 = SndCacheTestMp3(8.5, 44100, 2, "-b 320");
    ASSERT_GT(mp3.size(), SND_DECODE_WHOLE_BYTES);
    const std::u16string name = Put("stream.mp3", mp3);
    const HSound h = SndPlay(name.c_str(), 0x1);
    ASSERT_TRUE(Until([&] { return HasBuffer(h); }));
    EXPECT_EQ(SndGetStat(1), 1u);
    EXPECT_EQ(SndGetStat(3), SND_STREAM_FRAMES * 4608u);
    // A second of play a frame, each after the thread looked at the cursor.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    unsigned frames = 0;
    while (SndIsPlaying(h) && std::chrono::steady_clock::now() < end) {
        const unsigned looked = SndTestRecCount(rec, "GetPlayPosition");
        Frame(1000);
        ++frames;
        while (SndTestRecCount(rec, "GetPlayPosition") == looked && !SndTestRecCount(rec, "EndLoop") &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(SndIsPlaying(h));
    EXPECT_EQ(SndTestRecCount(rec, "EndLoop"), 1u);
    EXPECT_GE(frames, 8u) << "it played its data";
    EXPECT_LE(frames, 14u) << "and stopped after the buffer's last pass";
    EXPECT_EQ(SndGetStat(1), 0u);
}

// Closing a looping stream's handle stops the sound; its task ends at its
// next step and is collected, releasing the buffer.
TEST_F(SndCacheTest, ClosingAStreamsHandleEndsItsTask) {
    SndRecDevice* rec = StartRecording();
    const std::u16string name = Put("loop.mp3", SndCacheTestMp3(3, 44100, 2, "-b 320", 0x50000));
    const HSound h = SndPlay(name.c_str(), 0x11);
    ASSERT_TRUE(Until([&] { return HasBuffer(h); }));
    const unsigned created = SndTestRecCount(rec, "CreateSound");
    const unsigned released = SndTestRecCount(rec, "ReleaseSound");
    SndHandleClose(h);
    EXPECT_EQ(SndGetStat(1), 0u);
    EXPECT_EQ(SndGetStat(3), 0u);
    EXPECT_TRUE(Until([&] { return SndTestRecCount(rec, "ReleaseSound") == released + 2; }, 50))
        << "the sound's reference, then the task's";
    EXPECT_EQ(SndTestRecCount(rec, "CreateSound"), created);
}

// A stop with a fade hands the buffer to a fade-out: its volume steps down
// from the sound's level to silence, then the buffer goes.
TEST_F(SndCacheTest, AStopWithAFadeStepsTheVolumeDown) {
    SndRecDevice* rec = StartRecording();
    const std::u16string name = Put("tone.mp3", SndCacheTestMp3(2, 22050, 1, "-b 32"));
    const HSound h = SndPlay(name.c_str(), 0x11);
    ASSERT_TRUE(Until([&] { return HasBuffer(h); }));
    const int32_t level = SndHandleSound(h)->GetFinalVolume();
    Frame(200);  // the decode's task is collected
    Frame(200);
    const unsigned released = SndTestRecCount(rec, "ReleaseSound");
    SndStop(h, 500);
    EXPECT_FALSE(SndIsPlaying(h));
    EXPECT_TRUE(Until([&] { return SndTestRecCount(rec, "ReleaseSound") == released + 2; }, 50));
    const std::vector<int> volumes = SndTestRecVolumes(rec);
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.back(), SND_VOLUME_SILENT);
    for (size_t i = 1; i < volumes.size(); ++i)
        EXPECT_LE(volumes[i], volumes[i - 1]);
    EXPECT_LE(volumes.front(), level);
}

}  // namespace
