// The mixer on its virtual clock: output written to WAV files and measured
// by tools/audwav_ref.py (Python's wave and numpy): gain, pitch, pan and
// 3-D distance and side; loops, locks and loop counts; a second thread
// writing and releasing sounds while the mix runs.
#include "platform/audio/audio.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/audiopriv.h"
#include "testing/testing.h"

namespace {

// Checks the mixer from outside: through return values and positions, and through the WAV files it
// writes. For measured sound, AudRender plays one AudScene into a file, AudMeasureFiles hands the
// paths to the reference script, and the resulting AudMeasure rows are compared with each other or
// with computed levels. A file is measured only after its system is released, when its header is
// final. The tests share the global fault switches, call trace, captured log lines and environment
// variables, so a test that sets a lasting one puts it back before it ends.
struct AudMeasure {
    unsigned frames = 0, channels = 0, rate = 0;
    double rmsLeft = 0, rmsRight = 0, peakHz = 0;
};

// The script gets one path per line, and its answer is read back as six numbers per path in the
// same order, so result i belongs to paths[i]. If the answer ends early, the remaining fields keep
// their zeros, which the checks on frame counts then catch.
std::vector<AudMeasure> AudMeasureFiles(const std::vector<std::string>& paths) {
    std::string in;
    for (const std::string& p : paths)
        in += p + "\n";
    std::istringstream out(TestRunReference("tools/audwav_ref.py", in));
    std::vector<AudMeasure> result(paths.size());
    for (AudMeasure& m : result)
        out >> m.frames >> m.channels >> m.rate >> m.rmsLeft >> m.rmsRight >> m.peakHz;
    return result;
}

// A mono sine of hz at rate, frames long, at half scale.
std::vector<int16_t> AudSine(double hz, unsigned rate, unsigned frames) {
    // The peak of 16384 is 0.5 of full scale, which leaves headroom for a pan or gain that raises
    // one side. A buffer loops without a click only when hz * frames / rate is a whole number.
    std::vector<int16_t> s(frames);
    for (unsigned i = 0; i < frames; ++i)
        s[i] = int16_t(std::lround(16384 * std::sin(2 * M_PI * hz * i / rate)));
    return s;
}

// Decibels of an amplitude ratio: half the amplitude gives 20 * log10(0.5) = -6.02. b must not be
// zero.
double AudDb(double a, double b) {
    return 20 * std::log10(a / b);
}

// The defaults are the reference case, a centred 2-D tone at full gain and its own pitch. A test
// changes only the fields it is about, so a difference between two measurements has one cause.
struct AudScene {
    float volume = 1, pan = 0, frequencyScale = 1;
    bool is3d = false;
    float position[3] = {};
    float minDistance = 100;
};

// One second of a looping 1 kHz tone played as the scene says, into a file.
void AudRender(const std::string& path, const AudScene& scene) {
    AudSystem* s = AudSystemCreate();
    ASSERT_TRUE(AudSystemInit(s, 8, path.c_str()));
    const float origin[3] = {0, 0, 0}, zero[3] = {0, 0, 0}, forward[3] = {0, 1, 0},
                up[3] = {0, 0, -1};
    AudSystemSetListener(s, origin, zero, forward, up);
    AudSystemSet3dSettings(s, 1, 0.0254f, 1);
    // 22050 samples at 22050 Hz hold exactly 1000 cycles, so the end of the buffer meets its start
    // in phase and looping adds no click to the spectrum.
    const std::vector<int16_t> tone = AudSine(1000, 22050, 22050);
    AudSound* sound = AudSoundCreate(s, AUD_SOUND_LOOP | (scene.is3d ? uint32_t(AUD_SOUND_3D) : 0u), 1,
                                     22050, uint32_t(tone.size() * 2), tone.data());
    ASSERT_TRUE(sound);
    // Started paused and released only after all the settings, the order a running output needs so
    // that no frame is mixed with default values.
    const AudChannel ch = AudPlaySound(s, sound, true);
    AudChannelSetVolume(s, ch, scene.volume);
    AudChannelSetPan(s, ch, scene.pan);
    // The frequency is absolute, in Hz. A scale of 2 asks for 44100, so the 1000 Hz tone comes out
    // at 2000.
    AudChannelSetFrequency(s, ch, 22050 * scene.frequencyScale);
    // The 3-D settings are passed for 2-D scenes too; the 2-D measurements expect them to have no
    // effect.
    AudChannelSet3dAttributes(s, ch, scene.position);
    // A maximum of 100 times the minimum keeps the tested distance of 200 well inside the range
    // where gain falls as minimum / distance.
    AudChannelSet3dMinMaxDistance(s, ch, scene.minDistance, scene.minDistance * 100);
    AudChannelSetPaused(s, ch, false);
    // 44 blocks of 1000 make the 44000 frames the test expects. With no buffer given, the samples
    // go to the file alone.
    for (int i = 0; i < 44; ++i)
        AudSystemMix(s, nullptr, 1000);
    AudSoundRelease(sound);
    AudSystemRelease(s);
}

TEST(AudMixer, GainPitchPanAndDistanceMeasureAsExpected) {
    TestTempDir dir;
    // scenes[i], paths[i] and m[i] stay in step, so the numbers in the checks below are scene
    // numbers.
    std::vector<AudScene> scenes(8);
    scenes[1].volume = 0.5f;
    scenes[2].frequencyScale = 2;
    scenes[3].pan = -1;
    scenes[4].pan = 1;
    scenes[5].is3d = true;
    scenes[5].position[1] = 100;  // ahead, at the minimum distance
    // Copied from scene 5 so that only the distance differs: 100 / 200 = 0.5, the -6.02 dB checked
    // below.
    scenes[6] = scenes[5];
    scenes[6].position[1] = 200;  // twice it
    scenes[7].is3d = true;
    scenes[7].position[0] = 100;  // on the right
    std::vector<std::string> paths;
    for (size_t i = 0; i < scenes.size(); ++i) {
        paths.push_back(dir.File("scene" + std::to_string(i) + ".wav"));
        AudRender(paths.back(), scenes[i]);
    }
    const std::vector<AudMeasure> m = AudMeasureFiles(paths);
    // Fatal, because the level checks mean nothing if the file was not rendered or measured in
    // full.
    ASSERT_EQ(m[0].frames, 44000u);
    EXPECT_EQ(m[0].channels, 2u);
    EXPECT_EQ(m[0].rate, 44100u);
    // The RMS of a sine is its peak / sqrt(2), here 0.5 / 1.414 = 0.354. A centred tone thus
    // reaches each side at unity gain.
    EXPECT_NEAR(m[0].rmsLeft, 0.5 / std::sqrt(2.0), 0.005) << "a centred tone at full gain";
    EXPECT_NEAR(m[0].peakHz, 1000, 2);
    EXPECT_NEAR(AudDb(m[1].rmsLeft, m[0].rmsLeft), -6.02, 0.05);
    EXPECT_NEAR(m[2].peakHz, 2000, 2) << "an octave up";
    EXPECT_LT(m[3].rmsRight, 1e-6);
    // Constant-power panning moves the lost side's power to the other, so hard left is louder than
    // centre, not equal to it.
    EXPECT_GT(m[3].rmsLeft, m[0].rmsLeft);
    EXPECT_LT(m[4].rmsLeft, 1e-6);
    EXPECT_NEAR(m[5].rmsLeft, m[0].rmsLeft, 0.005) << "full gain at the minimum distance";
    EXPECT_NEAR(AudDb(m[6].rmsLeft, m[5].rmsLeft), -6.02, 0.05) << "half at twice it";
    // The added 1e-6 keeps near silence on both sides from passing.
    EXPECT_GT(m[7].rmsRight, 10 * m[7].rmsLeft + 1e-6) << "+x is on the right";
}

// Positions wrap on a loop; loop count 0 plays the pass out and stops;
// a lock past the end comes in two parts.
TEST(AudMixer, LoopsLocksAndLoopCounts) {
    AudSystem* s = AudSystemCreate();
    // Switched on after the create, so the trace starts with AudSystemInit.
    g_audTrace.on = true;
    g_audTrace.calls.clear();
    ASSERT_TRUE(AudSystemInit(s, 2, nullptr));
    EXPECT_FALSE(AudSystemInit(s, 2, nullptr)) << "once";
    // 2000 bytes of 16-bit mono are 1000 frames, and at AUD_RATE one output frame consumes one
    // source frame. The positions below rest on both.
    AudSound* sound = AudSoundCreate(s, AUD_SOUND_LOOP, 1, AUD_RATE, 2000, nullptr);
    ASSERT_TRUE(sound);
    const AudChannel ch = AudPlaySound(s, sound, false);
    g_audTrace.on = false;
    // Four calls: two initialisations, the create and the play. The refused second initialisation
    // is recorded too, as entry 1.
    ASSERT_EQ(g_audTrace.calls.size(), 4u) << "traced while on";
    EXPECT_STREQ(g_audTrace.calls[0].call, "AudSystemInit");
    EXPECT_EQ(g_audTrace.calls[0].arg, 2);
    EXPECT_STREQ(g_audTrace.calls[2].call, "AudSoundCreate");
    EXPECT_EQ(g_audTrace.calls[2].arg, 2000);
    EXPECT_STREQ(g_audTrace.calls[3].call, "AudPlaySound");
    g_audTrace.calls.clear();
    // Values from outside that are not numbers change nothing dangerous.
    AudChannelSetFrequency(s, ch, NAN);
    AudChannelSetVolume(s, ch, NAN);
    AudChannelSetPan(s, ch, NAN);
    int16_t quiet[20];
    // The mix is what puts the NaN settings to use; setting them alone would prove little.
    AudSystemMix(s, quiet, 10);
    const float nowhere[3] = {NAN, 0, 0};
    AudSound* spot = AudSoundCreate(s, AUD_SOUND_3D, 1, AUD_RATE, 2000, nullptr);
    const AudChannel spotCh = AudPlaySound(s, spot, false);
    AudChannelSet3dAttributes(s, spotCh, nowhere);
    AudSystemMix(s, quiet, 10);
    // Both sounds were created without data and hold silence, so anything but 0 here would come
    // from the bad values.
    EXPECT_EQ(quiet[0], 0);
    // Gives back the second of the two channels, which the channel-limit check near the end needs
    // free.
    AudSoundRelease(spot);
    AudChannelSetFrequency(s, ch, float(AUD_RATE));
    AudChannelSetVolume(s, ch, 1);
    AudSystemMix(s, nullptr, 1500);  // 1.5 passes of 1000 frames
    uint32_t pos = 0;
    ASSERT_TRUE(AudChannelGetPosition(s, ch, &pos));
    // 1500 frames wrap to frame 500, byte 1000. The two 10-frame mixes above must not have moved
    // the channel while its frequency was NaN: at normal speed they would make this frame 520,
    // byte 1040.
    EXPECT_EQ(pos, 1000u);
    AudChannelSetLoopCount(s, ch, 0);
    // The channel stands at frame 500 of 1000, so 499 frames leave one to play and the next two
    // run past the end.
    AudSystemMix(s, nullptr, 499);
    EXPECT_TRUE(AudChannelIsPlaying(s, ch));
    AudSystemMix(s, nullptr, 2);
    EXPECT_FALSE(AudChannelIsPlaying(s, ch)) << "the pass played out";
    EXPECT_FALSE(AudChannelGetPosition(s, ch, &pos));

    void *p1, *p2;
    uint32_t n1, n2;
    // 1000 bytes from 1500 in a 2000-byte sound: 500 up to the end, then 500 from byte 0.
    ASSERT_TRUE(AudSoundLock(sound, 1500, 1000, &p1, &p2, &n1, &n2));
    EXPECT_EQ(n1, 500u);
    EXPECT_EQ(n2, 500u);
    std::memset(p1, 0x11, n1);
    std::memset(p2, 0x22, n2);
    EXPECT_FALSE(AudSoundLock(sound, 0, 2, &p1, &p2, &n1, &n2)) << "already locked";
    AudSoundUnlock(sound);
    EXPECT_FALSE(AudSoundLock(sound, 0, 2001, &p1, &p2, &n1, &n2)) << "more than it holds";
    // What was written reached the sound: its first and last bytes.
    ASSERT_TRUE(AudSoundLock(sound, 1998, 4, &p1, &p2, &n1, &n2));
    // Byte 1998 lies in the part filled with 0x11, and the second part starts at byte 0, filled
    // with 0x22.
    EXPECT_EQ(static_cast<uint8_t*>(p1)[0], 0x11);
    EXPECT_EQ(static_cast<uint8_t*>(p2)[0], 0x22);
    AudSoundUnlock(sound);
    g_audFaults.failLock = true;
    EXPECT_FALSE(AudSoundLock(sound, 0, 2, &p1, &p2, &n1, &n2));
    EXPECT_TRUE(AudSoundLock(sound, 0, 2, &p1, &p2, &n1, &n2)) << "the fault fails once";
    AudSoundUnlock(sound);

    g_audFaults.failCreate = true;
    EXPECT_EQ(AudSoundCreate(s, 0, 1, AUD_RATE, 6, nullptr), nullptr);
    AudSound* next = AudSoundCreate(s, 0, 1, AUD_RATE, 6, nullptr);
    EXPECT_NE(next, nullptr) << "the fault fails once";
    AudSoundRelease(next);
    EXPECT_EQ(AudSoundCreate(s, 0, 3, AUD_RATE, 6, nullptr), nullptr);
    // The excess is 2 bytes, a whole mono frame, so only the size can be the reason for the
    // refusal.
    EXPECT_EQ(AudSoundCreate(s, 0, 1, AUD_RATE, AUD_MAX_SOUND_BYTES + 2, nullptr), nullptr);
    // A 16-bit stereo frame takes 4 bytes, so 6 bytes are one and a half.
    EXPECT_EQ(AudSoundCreate(s, 0, 2, AUD_RATE, 6, nullptr), nullptr) << "half a frame";
    // The sound loops, so these two keep their channels and the third call finds none.
    AudPlaySound(s, sound, false);
    AudPlaySound(s, sound, false);
    EXPECT_EQ(AudPlaySound(s, sound, false), AUD_NO_CHANNEL) << "two channels";
    AudSoundRelease(sound);
    AudSystemRelease(s);
    g_audFaults.failInit = true;
    AudSystem* t = AudSystemCreate();
    EXPECT_FALSE(AudSystemInit(t, 2, nullptr));
    AudSystemRelease(t);
}

// The mixer's log lines, taken as the program's log takes them through the
// hooks, while a capture stands.
std::mutex g_audLogLock;
// Pairs of severity and text. Guarded by g_audLogLock, since an output thread may log while a test
// reads.
std::vector<std::pair<int, std::string>> g_audLogLines;

void AudTestLog(int severity, const char* text) {
    std::lock_guard<std::mutex> l(g_audLogLock);
    g_audLogLines.emplace_back(severity, text);
}

// Starts from an empty list and unhooks the log when it goes out of scope. The null thread hooks
// leave the mixer to start a standard thread of its own.
struct AudLogCapture {
    AudLogCapture() {
        Take();
        const AudHooks hooks = {AudTestLog, nullptr, nullptr};
        AudSetHooks(&hooks);
    }
    ~AudLogCapture() { AudSetHooks(nullptr); }
    // Hands over the lines and leaves the list empty, so each call returns only what was logged
    // since the last one.
    std::vector<std::pair<int, std::string>> Take() {
        std::lock_guard<std::mutex> l(g_audLogLock);
        return std::exchange(g_audLogLines, {});
    }
    // True if a line of this severity begins with start. It takes all the captured lines, matching
    // or not, so a second call sees only newer ones.
    bool Has(int severity, const char* start) {
        for (const auto& [sev, text] : Take())
            if (sev == severity && text.rfind(start, 0) == 0)
                return true;
        return false;
    }
};

// A file that would pass its size limit stops short of it, with one log
// line, and stays readable.
TEST(AudMixer, AFullFileStopsWithALogLine) {
    AudLogCapture log;
    TestTempDir dir;
    const std::string path = dir.File("full.wav");
    // 4000 bytes are 1000 stereo frames. Three blocks of 300 use 3600 bytes; a fourth would need
    // 4800, so it is left out whole. The limit is set before the file is opened and cleared after
    // the release.
    g_audFaults.wavDataLimit = 4 * 1000;
    AudSystem* s = AudSystemCreate();
    ASSERT_TRUE(AudSystemInit(s, 2, path.c_str()));
    // Drops what the initialisation logged.
    log.Take();
    for (int i = 0; i < 4; ++i)
        AudSystemMix(s, nullptr, 300);
    AudSystemRelease(s);
    g_audFaults.wavDataLimit = 0;
    const auto lines = log.Take();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.second.find("is full") != std::string::npos; }),
              1);
    const AudMeasure m = AudMeasureFiles({path})[0];
    EXPECT_EQ(m.frames, 900u) << "three blocks fit, the fourth not";
    EXPECT_EQ(TestReadFile(path).size(), 44u + 3600);
}

// A second thread locks, writes, unlocks, creates and releases sounds while
// this one mixes (run under ThreadSanitizer too).
TEST(AudMixer, SoundsChangeWhileTheMixRuns) {
    AudSystem* s = AudSystemCreate();
    ASSERT_TRUE(AudSystemInit(s, 16, nullptr));
    // 4096 stereo frames of 4 bytes, 16384 bytes in all.
    AudSound* stream = AudSoundCreate(s, AUD_SOUND_LOOP, 2, AUD_RATE, 4 * 4096, nullptr);
    const AudChannel ch = AudPlaySound(s, stream, false);
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            void *p1, *p2;
            uint32_t n1, n2;
            // The start moves 512 bytes a pass and wraps at 16384. From 12800, for example, the
            // 4096 bytes split into 3584 and 512; most starts need no second part, hence the test
            // of p2.
            if (AudSoundLock(stream, uint32_t(i * 512) % (4 * 4096), 4096, &p1, &p2, &n1, &n2)) {
                std::memset(p1, i, n1);
                if (p2)
                    std::memset(p2, i, n2);
                AudSoundUnlock(stream);
            }
            AudSound* once = AudSoundCreate(s, 0, 1, 22050, 512, nullptr);
            AudPlaySound(s, once, false);
            // Releasing stops the channel at once, so the 200 short sounds do not use up the 16
            // channels, however far the mix has come.
            AudSoundRelease(once);
        }
    });
    int16_t out[2 * 256];
    for (int i = 0; i < 200; ++i)
        AudSystemMix(s, out, 256);
    // The writer uses the stream and the system, so it must end before either is released.
    writer.join();
    EXPECT_TRUE(AudChannelIsPlaying(s, ch));
    AudSoundRelease(stream);
    EXPECT_FALSE(AudChannelIsPlaying(s, ch)) << "released with its sound";
    AudSystemRelease(s);
}

// SDL's dummy driver: the SDL sink opens and its callback thread mixes. A
// driver SDL lacks: the QvMixer thread writes the file, which holds what
// was mixed once the system is released.
TEST(AudOutput, SdlMixesOrTheFileSinkTakesOver) {
    AudLogCapture log;
    TestTempDir dir;
    const struct {
        const char* driver;
        AudSink sink;
    } cases[] = {{"dummy", AUD_SINK_SDL}, {"no-such-driver", AUD_SINK_THREAD}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        // Set before the output starts, because SDL chooses its driver when its audio starts.
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        const std::string path = dir.File(std::string(c.driver) + ".wav");
        AudSystem* s = AudSystemCreate();
        ASSERT_TRUE(AudSystemInit(s, 4, path.c_str()));
        // Drops the initialisation's lines, so the check below sees only what starting the output
        // logged.
        log.Take();
        EXPECT_EQ(AudSystemStartOutput(s), c.sink);
        EXPECT_EQ(AudSystemStartOutput(s), c.sink) << "once";
        EXPECT_EQ(log.Has(1, "Sound output: no audio"),
                  c.sink == AUD_SINK_THREAD);
        // Waits at most 500 * 10 ms = 5 s for 4410 frames, a tenth of a second of sound; real
        // output needs time to get going.
        for (int i = 0; i < 500 && AudSystemGetMixedFrames(s) < 4410; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(AudSystemGetMixedFrames(s), 4410u) << "the output runs";
        // Released before the file is read: this ends the mixing and writes the final sizes into
        // the header.
        AudSystemRelease(s);
        unsetenv("SDL_AUDIODRIVER");
        const std::string bytes = TestReadFile(path);
        const AudMeasure m = AudMeasureFiles({path})[0];
        EXPECT_EQ(bytes.size(), 44 + size_t(m.frames) * 4) << "the header says what it holds";
        EXPECT_GE(m.frames, 4410u);
    }
    setenv("QV_SOUND_FILE", "", 1);
    EXPECT_EQ(AudOutputFileFromEnvironment(), nullptr);
    setenv("QV_SOUND_FILE", "out.wav", 1);
    EXPECT_STREQ(AudOutputFileFromEnvironment(), "out.wav");
    unsetenv("QV_SOUND_FILE");
}

// The drivers as the kit device reads them: the default output first,
// then SDL's; settings are kept; no hardware voices unless a test says so;
// the output can be taken away.
TEST(AudOutput, DriversSettingsAndALostOutput) {
    // Needed before the drivers are counted, since listing them already starts SDL's audio.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudSystem* s = AudSystemCreate();
    const int drivers = AudSystemGetNumDrivers(s);
    ASSERT_GE(drivers, 1);
    char name[AUD_DRIVER_NAME_CHARS];
    ASSERT_TRUE(AudSystemGetDriverName(s, 0, name, sizeof name));
    EXPECT_STREQ(name, "Primary Sound Driver");
    for (int d = 1; d < drivers; ++d)
        EXPECT_TRUE(AudSystemGetDriverName(s, d, name, sizeof name)) << d;
    // Valid indices run from 0 to drivers - 1, so the count itself is the first one refused.
    EXPECT_FALSE(AudSystemGetDriverName(s, drivers, name, sizeof name));
    EXPECT_FALSE(AudSystemGetDriverName(s, -1, name, sizeof name));
    AudDriverCaps caps{};
    ASSERT_TRUE(AudSystemGetDriverCaps(s, 0, &caps));
    EXPECT_EQ(caps.speakerMode, AUD_SPEAKER_STEREO);
    EXPECT_EQ(caps.maxRate, int(AUD_RATE));
    EXPECT_FALSE(AudSystemGetDriverCaps(s, drivers, &caps));

    EXPECT_TRUE(AudSystemSetSoftwareChannels(s, 128));
    AudSystemSetSpeakerMode(s, AUD_SPEAKER_5POINT1);
    AudSystemSetDspBufferSize(s, 1024, 10);
    AudSystemSetOutputType(s, 7);
    int n2, n3, total;
    EXPECT_FALSE(AudSystemGetHardwareChannels(s, &n2, &n3, &total)) << "not initialised";
    ASSERT_TRUE(AudSystemInit(s, 128, nullptr));
    // Refused after the initialisation, and the 128 given earlier must survive, as the settings
    // read below confirm.
    EXPECT_FALSE(AudSystemSetSoftwareChannels(s, 64)) << "set before the start only";
    AudSettings settings{};
    AudSystemGetSettings(s, &settings);
    EXPECT_EQ(settings.softwareChannels, 128);
    EXPECT_EQ(settings.speakerMode, AUD_SPEAKER_5POINT1);
    EXPECT_EQ(settings.blocks, 10u);
    EXPECT_EQ(settings.outputType, 7);
    ASSERT_TRUE(AudSystemGetHardwareChannels(s, &n2, &n3, &total));
    EXPECT_EQ(total, 0);
    // The total is the sum of both counts, 32 + 16 = 48.
    g_audFaults.hardware2d = 32;
    g_audFaults.hardware3d = 16;
    AudSystemGetHardwareChannels(s, &n2, &n3, &total);
    EXPECT_EQ(n2, 32);
    EXPECT_EQ(total, 48);
    // The faults are global and these do not clear themselves, so they would otherwise reach later
    // tests.
    g_audFaults.hardware2d = g_audFaults.hardware3d = 0;

    EXPECT_EQ(AudSystemStartOutput(s), AUD_SINK_SDL);
    EXPECT_FALSE(AudSystemIsOutputLost(s));
    g_audFaults.loseOutput = true;
    EXPECT_TRUE(AudSystemIsOutputLost(s));
    g_audFaults.loseOutput = false;
    AudSystemRelease(s);
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
