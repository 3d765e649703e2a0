// The kit device on the mixer's virtual clock: the device contract (plays,
// loops, EndLoop, locks, references), what a play record does to the mixed
// output, the start's settings and driver scan, its failures; and the
// whole engine on it with the mixer on a thread of its own.
#include "engine/sound/kit/sndkit.h"
#include "engine/sound/kit/sndkitpriv.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/mp3/mp3test.h"
#include "engine/sound/snd.h"
#include "engine/sound/snddevice.h"
#include "engine/sound/sndtest.h"

#include "base/rtl/log.h"
#include "platform/audio/audio.h"
#include "platform/audio/audiopriv.h"
#include "testing/testing.h"

namespace {

SndWaveFormat KitPcm(uint16_t channels, uint32_t rate) {
    return SndWaveFormat{1, channels, rate, rate * channels * 2, uint16_t(channels * 2), 16, 0};
}
// Bytes of a constant 16-bit signal.
std::vector<int16_t> KitDc(uint32_t samples, int16_t value) {
    return std::vector<int16_t>(samples, value);
}

class SndKitTest : public testing::Test {
protected:
    void SetUp() override {
        SndTestResetStopped();
        SndKitResetModule();
        SndKitSetVirtualOutput(true);
        g_audFaults = AudFaults{};
        g_audFaults.drivers = 2;
        g_audFaults.driverCaps[0] = g_audFaults.driverCaps[1] = {0, 44100, 44100, AUD_SPEAKER_STEREO};
        SndSetWindow(&m_window);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        SndTestResetStopped();
        SndKitResetModule();
        SndKitSetVirtualOutput(false);
        g_audFaults = AudFaults{};
        {
            AudGuard guard(g_audTrace.lock);
            g_audTrace.on = false;
            g_audTrace.calls.clear();
        }
        LogQueueClose(m_log);
    }
    // The device started as the engine starts it (its listener settings
    // and listener at the origin facing +y).
    AudSystem* Start() {
        EXPECT_EQ(d->ops->Initialize(d), 1);
        d->ops->SetListenerParams(d, 1.0f, 0.3f, 100.0f, 1080.0f);
        const float origin[3] = {0, 0, 0}, ahead[3] = {0, 1, 0};
        d->ops->UpdateListener(d, origin, ahead);
        return SndKitGetSystem();
    }
    SndBuffer Create(uint32_t flags, uint32_t bytes, const void* data = nullptr) {
        const SndWaveFormat pcm = KitPcm(1, 22050);
        return d->ops->CreateSound(d, flags, &pcm, bytes, data);
    }
    void Play(SndBuffer b, const SndInfo& info = SndInfo{}) {
        const SndWaveFormat pcm = KitPcm(1, 22050);
        d->ops->PlaySound(d, &info, &pcm, b);
    }
    // frames of output; the last frame's left and right.
    std::pair<int, int> Mix(unsigned frames) {
        std::vector<int16_t> out(size_t(frames) * 2);
        AudSystemMix(SndKitGetSystem(), out.data(), frames);
        return {out[out.size() - 2], out.back()};
    }
    unsigned Traced(const char* call) {
        AudGuard guard(g_audTrace.lock);
        return unsigned(std::count_if(g_audTrace.calls.begin(), g_audTrace.calls.end(),
                                      [&](const AudTraceEntry& e) { return std::strcmp(e.call, call) == 0; }));
    }

    SndDevice* const d = SndGetKitDevice();
    int m_window = 0;
    LogQueueNode* m_log = nullptr;
};

// The contract every device keeps, on the mixer: a one-second one-shot
// ends after a second of output, a loop wraps, EndLoop plays the pass out
// and stops, a duplicate plays apart, a locked region reaches the sound,
// an empty loop ends.
TEST_F(SndKitTest, TheDeviceKeepsTheContract) {
    Start();
    SndBuffer once = Create(0, 44100);  // 22050 Hz mono: one output frame a byte
    SndBuffer loop = Create(SND_FLAG_STREAMING, 44100);
    SndBuffer shared = d->ops->DuplicateSound(d, loop);
    EXPECT_NE(shared, loop) << "a voice of its own";
    uint32_t position = 0;
    EXPECT_FALSE(d->ops->GetPlayPosition(d, once, &position)) << "no channel before a play";
    Play(once);
    Play(loop);
    unsigned steps = 0;  // 25 ms of output each
    while (d->ops->IsSoundPlaying(d, once) && steps < 100) {
        Mix(1102);
        ++steps;
    }
    EXPECT_EQ(steps, 41u) << "1 s of 25 ms steps, and the last part";
    ASSERT_TRUE(d->ops->GetPlayPosition(d, loop, &position));
    EXPECT_EQ(position, 41u * 1102 - 44100) << "wrapped";
    EXPECT_TRUE(d->ops->IsSoundPlaying(d, loop));
    EXPECT_FALSE(d->ops->IsSoundPlaying(d, shared)) << "never played";
    d->ops->EndLoop(d, loop);
    for (steps = 0; d->ops->IsSoundPlaying(d, loop) && steps < 100; ++steps)
        Mix(1102);
    EXPECT_EQ(steps, (44100 - position + 1101) / 1102) << "the pass plays out";

    // A lock wraps past the end; what is written there is heard.
    SndBuffer written = Create(0, 4000);
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_TRUE(d->ops->LockRegion(d, written, 3000, 4000, &p1, &n1, &p2, &n2));
    EXPECT_EQ(n1, 1000u);
    EXPECT_EQ(n2, 3000u);
    const std::vector<int16_t> level = KitDc(2000, 8000);
    std::memcpy(p1, level.data(), n1);
    std::memcpy(p2, level.data(), n2);
    d->ops->UnlockSound(d, written, p1, n1, p2, n2);
    Play(written);
    EXPECT_NEAR(Mix(100).first, 8000, 2);

    SndBuffer empty = Create(SND_FLAG_LOOPING, 0);
    Play(empty);
    Mix(10);
    EXPECT_FALSE(d->ops->IsSoundPlaying(d, empty)) << "an empty loop ends";
    EXPECT_ASSERT(Create(0, 1411201), "arrsize(buffer) >= bytes");
    EXPECT_ASSERT(d->ops->AddRefSound(d, nullptr), "kitsound");
    for (SndBuffer b : {once, loop, shared, written, empty})
        d->ops->ReleaseSound(d, b);
}

// A buffer duplicated twice: the sound's data goes only with the last of
// the three, and until then the survivors still play it; a buffer's own
// references keep its holder's share.
TEST_F(SndKitTest, DuplicatesShareTheSoundUntilTheLastGoes) {
    Start();
    const std::vector<int16_t> level = KitDc(22050, 16000);
    SndBuffer a = Create(0, 44100, level.data());
    SndBuffer b = d->ops->DuplicateSound(d, a);
    SndBuffer c = d->ops->DuplicateSound(d, b);
    {
        AudGuard guard(g_audTrace.lock);
        g_audTrace.on = true;
    }
    d->ops->AddRefSound(d, a);
    d->ops->ReleaseSound(d, a);
    d->ops->ReleaseSound(d, a);
    d->ops->ReleaseSound(d, b);
    EXPECT_EQ(Traced("AudSoundRelease"), 0u);
    Play(c);
    EXPECT_NEAR(Mix(100).first, 16000, 2) << "the data is intact";
    d->ops->ReleaseSound(d, c);
    EXPECT_EQ(Traced("AudSoundRelease"), 1u);
    EXPECT_EQ(Traced("AudChannelStop"), 1u) << "the last buffer stopped its voice";
    EXPECT_EQ(Mix(100).first, 0);
}

// What a play record does to a constant signal of 16000: the volume's
// gain, the pan, the pitch's rate, and 3-D distances from the record's or
// the default distance times the factors SetListenerParams kept (0.3 and
// 100 of 1080: at 648 ahead the gain is 324 / 648).
TEST_F(SndKitTest, ThePlayRecordShapesWhatIsHeard) {
    Start();
    const float kRoot2 = std::sqrt(2.0f);
    const struct {
        const char* what;
        uint32_t flags;
        int volume;
        float pan, pitch, distance;
        float position[3];
        float left, right;
        uint32_t bytesIn1000;  // play position after 1000 frames of output
    } cases[] = {
        {"plain", 0, 0, 0, 0, 0, {}, 16000, 16000, 1000},
        {"-20 dB", 0, -2000, 0, 0, 0, {}, 1600, 1600, 1000},
        {"below silence", 0, -20000, 0, 0, 0, {}, 0, 0, 1000},
        {"panned right", SND_FLAG_PAN, 0, 1, 0, 0, {}, 0, 16000 * kRoot2, 1000},
        {"twice the pitch", SND_FLAG_PITCH, 0, 0, 2, 0, {}, 16000, 16000, 2000},
        {"3-D ahead", SND_FLAG_3D, 0, 0, 0, 0, {0, 648, 0}, 8000, 8000, 1000},
        {"3-D right", SND_FLAG_3D, 0, 0, 0, 0, {648, 0, 0}, 0, 8000 * kRoot2, 1000},
        {"3-D near its own distance", SND_FLAG_3D | SND_FLAG_DISTANCE, 0, 0, 0, 100, {0, 648, 0},
         16000 * 30 / 648.0f, 16000 * 30 / 648.0f, 1000},
    };
    const std::vector<int16_t> level = KitDc(22050, 16000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SndBuffer b = Create(c.flags & SND_FLAG_3D, 44100, level.data());
        SndInfo info{};
        info.flags = c.flags;
        info.finalVolume = c.volume;
        info.pan = c.pan;
        info.pitch = c.pitch;
        info.distance = c.distance;
        std::memcpy(info.position, c.position, sizeof info.position);
        Play(b, info);
        const auto [left, right] = Mix(1000);
        EXPECT_NEAR(left, c.left, 2);
        EXPECT_NEAR(right, c.right, 2);
        uint32_t position = 0;
        ASSERT_TRUE(d->ops->GetPlayPosition(d, b, &position));
        EXPECT_EQ(position, c.bytesIn1000);
        d->ops->ReleaseSound(d, b);
    }
}

// The start's mixer settings: mixing blocks by an emulated driver,
// "fastbuf" and the preset; "winmm" and "asio" output types; the speaker
// mode the mixer is given (stereo when forced) and the code the device
// answers (always the driver's).
TEST_F(SndKitTest, TheStartSetsBlocksOutputAndSpeakers) {
    const struct {
        uint32_t driverFlags;
        bool fastbuf, winmm, asio;
        int preset;
        int speakerMode, forceStereo;
        unsigned blocks;
        int outputType, mixerSpeakers, speakerCode;
    } cases[] = {
        {0, false, false, false, 0, AUD_SPEAKER_STEREO, 0, 8, 0, AUD_SPEAKER_STEREO, 0},
        {0, false, false, false, 1, AUD_SPEAKER_QUAD, 0, 8, 0, AUD_SPEAKER_QUAD, 0},
        {0, false, false, false, 2, AUD_SPEAKER_SURROUND, 0, 6, 0, AUD_SPEAKER_SURROUND, 2},
        {0, false, false, false, 3, AUD_SPEAKER_5POINT1, 0, 4, 0, AUD_SPEAKER_5POINT1, 3},
        {0, false, false, false, 4, AUD_SPEAKER_7POINT1, 0, 4, 0, AUD_SPEAKER_7POINT1, 4},
        {0, false, false, false, 2, AUD_SPEAKER_5POINT1, 1, 6, 0, AUD_SPEAKER_STEREO, 3},
        {0, true, false, false, 0, AUD_SPEAKER_STEREO, 0, 4, 0, AUD_SPEAKER_STEREO, 0},
        {0x2, true, false, false, 0, AUD_SPEAKER_STEREO, 0, 10, 0, AUD_SPEAKER_STEREO, 0},
        {0, false, true, false, 0, AUD_SPEAKER_STEREO, 0, 10, 7, AUD_SPEAKER_STEREO, 0},
        {0, false, false, true, 2, AUD_SPEAKER_STEREO, 0, 6, 10, AUD_SPEAKER_STEREO, 0},
        {0, true, true, true, 2, AUD_SPEAKER_STEREO, 0, 10, 7, AUD_SPEAKER_STEREO, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.driverFlags << " fastbuf " << c.fastbuf
                                        << " winmm " << c.winmm << " asio " << c.asio << " preset "
                                        << c.preset << " speakers " << c.speakerMode);
        SndTestResetStopped();
        SndSetWindow(&m_window);
        g_audFaults.driverCaps[0] = g_audFaults.driverCaps[1] = {c.driverFlags, 44100, 44100,
                                                                 c.speakerMode};
        SndSetParam(SND_PARAM_FASTBUF, c.fastbuf);
        SndSetParam(SND_PARAM_WINMM, c.winmm);
        SndSetParam(SND_PARAM_ASIO, c.asio);
        SndSetPreset(c.preset);
        d->ops->SetForceStereo(d, c.forceStereo);
        ASSERT_EQ(d->ops->Initialize(d), 1);
        AudSettings settings{};
        AudSystemGetSettings(SndKitGetSystem(), &settings);
        EXPECT_EQ(settings.blocks, c.blocks);
        EXPECT_EQ(settings.blockSamples, 1024u);
        EXPECT_EQ(settings.outputType, c.outputType);
        EXPECT_EQ(settings.softwareChannels, 128);
        EXPECT_EQ(settings.speakerMode, c.mixerSpeakers);
        EXPECT_EQ(d->ops->GetSpeakerMode(d), c.speakerCode);
        d->ops->Shutdown(d);
        d->ops->SetForceStereo(d, 0);
    }
}

// The driver scan: the primary driver's capabilities are the reference,
// the first other driver with all four equal gives the EAX level by its
// flags, the cap limits what the device answers; the report section is
// written once a process with the found level's name.
TEST_F(SndKitTest, TheDriverScanFindsTheEaxLevelAndReportsOnce) {
    const struct {
        int drivers;
        AudDriverCaps primary, other;
        int cap;
        int detected, level;
    } cases[] = {
        {2, {0x400, 44100, 44100, 2}, {0x400, 44100, 44100, 2}, 3, 4, 3},
        {2, {0x300, 44100, 44100, 2}, {0x300, 44100, 44100, 2}, 3, 3, 3},
        {3, {0x100, 8000, 48000, 5}, {0x100, 8000, 48000, 5}, 3, 2, 2},
        {2, {0x400, 44100, 44100, 2}, {0x400, 44100, 48000, 2}, 3, 0, 0},
        {1, {0x400, 44100, 44100, 2}, {0x400, 44100, 44100, 2}, 3, 0, 0},
        {2, {0x400, 44100, 44100, 2}, {0x400, 44100, 44100, 2}, 1, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "drivers " << c.drivers << " flags " << c.other.flags);
        SndKitResetModule();
        g_audFaults.drivers = c.drivers;
        g_audFaults.driverCaps[0] = c.primary;
        g_audFaults.driverCaps[1] = c.other;
        d->ops->SetEaxLevel(d, c.cap);
        ASSERT_EQ(d->ops->Initialize(d), 1);
        EXPECT_EQ(SndKitGetDetectedEax(), c.detected);
        EXPECT_EQ(d->ops->GetEaxLevel(d), c.level);
        d->ops->Shutdown(d);
    }

    auto sections = [] { return SndTestReportSections(); };
    auto count = [](const std::string& text, const std::string& what) {
        unsigned n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const std::string kTitle = "*--> DirectSound Device Info <--*";
    SndKitResetModule();
    g_audFaults.drivers = 2;
    g_audFaults.driverCaps[0] = g_audFaults.driverCaps[1] = {0x400, 44100, 44100, 2};
    g_audFaults.hardware2d = 5;
    g_audFaults.hardware3d = 2;
    const unsigned before = count(sections(), kTitle);
    ASSERT_EQ(d->ops->Initialize(d), 1);
    EXPECT_EQ(d->ops->Get2dChannels(d), 5);
    EXPECT_EQ(d->ops->Get3dChannels(d), 2);
    d->ops->Shutdown(d);
    ASSERT_EQ(d->ops->Initialize(d), 1);
    const std::string text = sections();
    EXPECT_EQ(count(text, kTitle), before + 1) << "once a process";
    const size_t at = text.rfind(kTitle);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + kTitle.size()),
              "\r\n3D channels  = 2\r\n2D channels  = 5\r\nEAX support  = EAX 4\r\n"
              "Device count = 2\r\n\r\n");
}

// A start without a window, or with a mixer that cannot be made or
// started, fails with one log line and leaves no mixer; the next start
// can succeed. Operations that need the mixer assert without one.
TEST_F(SndKitTest, AFailedStartLogsAndLeavesNoMixer) {
    const struct {
        const char* what;
        bool window, failCreate, failInit;
    } cases[] = {
        {"no window", false, false, false},
        {"no mixer", true, true, false},
        {"mixer refuses to start", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SndSetWindow(c.window ? &m_window : nullptr);
        g_audFaults.failCreate = c.failCreate;
        g_audFaults.failInit = c.failInit;
        TestLogRead(m_log);
        EXPECT_EQ(d->ops->Initialize(d), 0);
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Unable to initialize the sound library."));
        EXPECT_EQ(SndKitGetSystem(), nullptr);
        EXPECT_ASSERT(d->ops->SetListenerParams(d, 1, 0.3f, 100, 1080), "s_system");
        EXPECT_EQ(Create(0, 100), nullptr);
    }
    SndSetWindow(&m_window);
    EXPECT_EQ(d->ops->Initialize(d), 1);
    d->ops->SetListenerParams(d, 2.0f, 0.5f, 50.0f, 700.0f);
    const SndKitListener kept = SndKitGetListener();
    EXPECT_EQ(kept.rolloff, 2.0f);
    EXPECT_EQ(kept.defaultDistance, 700.0f);
}

// The whole engine started on the kit device (one driver), the mixer's
// clock virtual.
class SndKitEngine : public SndKitTest {
protected:
    void SetUp() override {
        SndKitTest::SetUp();
        g_audFaults.drivers = 1;
        SndTestSetKitDevice(SndGetKitDevice());
        SndSetDevicePref(SND_DEVICE_ALT);
        SndInitialize(1);
    }
    void TearDown() override {
        SndShutdown();
        SndKitTest::TearDown();
    }
};

// The whole engine on the kit device, the mixer on a thread of its own
// that follows the game's clock: a streamed file is decoded and heard
// (alone for its first 2 s) to its end while the game thread plays
// one-shots that end as they should.
TEST_F(SndKitEngine, AStreamIsHeardWhileOneShotsPlay) {
    ASSERT_EQ(SndGetDevice(), SndGetKitDevice());
    AudSystem* sys = SndKitGetSystem();
    ASSERT_TRUE(sys);

    TestTempDir dir;
    const std::string stream = Mp3TestLame(Mp3TestNoise(44100, 2, 8, 0.5, 3), 44100, 2, "-b 320");
    ASSERT_GT(stream.size(), 0x40000u) << "large enough to stream";
    TestWriteFile(dir.File("stream.mp3"), stream);
    TestWriteFile(dir.File("blip.mp3"),
                  Mp3TestLame(Mp3TestNoise(22050, 1, 0.2, 0.5, 4), 22050, 1, "-b 32"));
    const std::u16string streamName = TestWide(dir.File("stream.mp3"));
    const std::u16string blipName = TestWide(dir.File("blip.mp3"));

    std::atomic<uint64_t> due{0};
    std::atomic<bool> stop{false};
    std::atomic<int> loudest{0};  // in the first 2 s, before any one-shot
    std::thread mixer([&] {
        uint64_t done = 0;
        std::vector<int16_t> out(2 * 441);
        while (!stop.load()) {
            if (done >= due.load()) {
                std::this_thread::yield();
                continue;
            }
            AudSystemMix(sys, out.data(), 441);
            done += 441;
            if (done > 2 * 44100)
                continue;
            int peak = 0;
            for (int16_t v : out)
                peak = std::max(peak, std::abs(int(v)));
            if (peak > loudest.load())
                loudest.store(peak);
        }
    });

    const HSound streamed = SndPlay(streamName.c_str(), 0x1);
    std::vector<HSound> blips;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    unsigned frames = 0;
    const float at[3] = {0, 0, 0}, ahead[3] = {0, 1, 0};
    while ((SndIsPlaying(streamed) || frames < 10) && std::chrono::steady_clock::now() < end) {
        SndTestAdvance(20);
        SndSetListener(at, ahead);
        SndUpdate();
        if (frames >= 100 && frames % 10 == 0)
            blips.push_back(SndPlay(blipName.c_str(), 0x4));
        ++frames;
        due += 882;  // 20 ms of output
        while (AudSystemGetMixedFrames(sys) < due.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }
    EXPECT_FALSE(SndIsPlaying(streamed)) << "the stream ended on its own";
    EXPECT_GE(frames, 350u) << "after about its 8 s";
    // The last one-shots end within their 0.2 s.
    for (unsigned i = 0; i < 20; ++i) {
        SndTestAdvance(20);
        SndUpdate();
        due += 882;
        while (AudSystemGetMixedFrames(sys) < due.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }
    ASSERT_GE(blips.size(), 15u);
    for (HSound h : blips)
        EXPECT_FALSE(SndIsPlaying(h));
    stop = true;
    mixer.join();
    EXPECT_GT(loudest.load(), 3000) << "the decoded noise reached the output";
}

// The pregame's ambience (a long streamed one-shot without a handle, of the
// music type) fades out with the stop of every sound that entering a map
// makes, while the map loads and the game thread updates nothing: the fade
// follows the clock, and once it is over nothing of the ambience is heard.
TEST_F(SndKitEngine, StopAllFadesAStreamWhileTheGameIsHeld) {
    AudSystem* sys = SndKitGetSystem();
    ASSERT_TRUE(sys);
    TestTempDir dir;
    const std::string stream = Mp3TestLame(Mp3TestNoise(44100, 2, 8, 0.5, 3), 44100, 2, "-b 320");
    ASSERT_GT(stream.size(), 0x40000u);
    TestWriteFile(dir.File("ambience.mp3"), stream);
    const std::u16string name = TestWide(dir.File("ambience.mp3"));

    std::vector<int16_t> out(2 * 882);
    // The loudest sample of the next 20 ms of output.
    auto mix = [&] {
        AudSystemMix(sys, out.data(), 882);
        int peak = 0;
        for (int16_t v : out)
            peak = std::max(peak, std::abs(int(v)));
        return peak;
    };
    const float at[3] = {0, 0, 0}, ahead[3] = {0, 1, 0};
    EXPECT_EQ(SndPlay(name.c_str(), 0x43), 0u);
    int loud = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (unsigned i = 0; i < 50 || (!loud && std::chrono::steady_clock::now() < end); ++i) {
        SndTestAdvance(20);
        SndSetListener(at, ahead);
        SndUpdate();
        loud = std::max(loud, mix());
        std::this_thread::yield();
    }
    ASSERT_GT(loud, 3000) << "the ambience is heard";

    SndStopAll(500);
    SndTestAdvance(600);  // the map loads: no update
    bool silent = false;
    while (!silent && std::chrono::steady_clock::now() < end) {
        silent = mix() == 0;
        std::this_thread::yield();
    }
    EXPECT_TRUE(silent) << "the fade ends while the game thread is held";
    SndTestAdvance(200);
    SndUpdate();
    SndTestAdvance(200);
    SndUpdate();
    for (unsigned i = 0; i < 10; ++i)
        EXPECT_EQ(mix(), 0) << "nothing is heard after the fade";
}

}  // namespace
