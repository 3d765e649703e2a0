// The sound engine on its silent devices with the test clock: the device
// choice and calling order, presets and hardware classes, volumes and
// ramps, the listener and 3-D update moments, the update's clock and
// headroom, device loss, keyed values and callbacks; and the contract every
// device keeps (locks, loops, references), run on the mute device.
#include "engine/sound/sndtest.h"
#include "engine/sound/sndcategory.h"
#include "engine/sound/sndobject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

class SndEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = LogQueueOpen(0);
        SndTestResetStopped();
    }
    void TearDown() override {
        SndTestReset();
        LogQueueClose(m_log);
    }
    // The engine on the recording device in DirectSound's slot.
    SndRecDevice* StartRecording(int hardwareMode = 0, int channels2d = 0, int channels3d = 0) {
        SndRecDevice* rec = SndTestRecDevice();
        rec->channels2d = channels2d;
        rec->channels3d = channels3d;
        SndTestSetDsoundDevice(&rec->device);
        SndSetHardwareMode(hardwareMode);
        SndSetDevicePref(SND_DEVICE_DSOUND);
        SndInitialize(1);
        return rec;
    }
    // One frame of ms, the listener set as the game sets it every frame.
    static void Frame(uint32_t ms) {
        static const float kOrigin[3] = {0, 0, 0}, kAhead[3] = {0, 1, 0};
        SndTestAdvance(ms);
        SndSetListener(kOrigin, kAhead);
        SndUpdate();
    }
    static unsigned Count(const SndRecDevice* rec, const char* call) {
        return unsigned(std::count(rec->calls.begin(), rec->calls.end(), call));
    }
    LogQueueNode* m_log = nullptr;
};

// ---- Device choice, calling order, loss ----------------------------------------

// Preference 4 leaves the null device: plays give handles without sound;
// one a device refuses at start is logged and silent too; any other value
// keeps the device that is current.
TEST_F(SndEngineTest, ThePreferenceChoosesAndAFailedStartIsSilent) {
    SndSetDevicePref(SND_DEVICE_NONE);
    SndInitialize(0);
    EXPECT_TRUE(SndIsNullDevice());
    const HSound sound = SndPlay(u"click.wav", 0x1);
    EXPECT_NE(sound, 0u);
    EXPECT_FALSE(SndIsPlaying(sound));
    EXPECT_EQ(SndPlay(u"click.wav", 0x41), 0u) << "no handle asked";

    SndSetDevicePref(SND_DEVICE_DSOUND);  // not built: its start fails
    TestLogRead(m_log);
    SndInitialize(0);
    EXPECT_TRUE(SndIsNullDevice());
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Sound failed to init"));

    SndSetDevicePref(SND_DEVICE_MUTE);
    SndInitialize(0);
    EXPECT_EQ(SndGetDevice(), &g_sndDeviceMute);
    SndSetDevicePref(9);
    SndInitialize(0);
    EXPECT_EQ(SndGetDevice(), &g_sndDeviceMute);
    EXPECT_TRUE(SndIsPlaying(SndPlay(SndTestPutSound(u"click.wav").c_str(), 0x1)));
    SndShutdown();
    EXPECT_TRUE(SndIsNullDevice());
    EXPECT_EQ(SndGetParam(SND_PARAM_DEV), 0);
}

// The start's order (the hardware mode off turns the environment off and
// sends the silent room); then in each update UpdateListener (at 3-D moments
// only), Update, IsDeviceLost; a lost device is logged and the engine
// stops.
TEST_F(SndEngineTest, TheDeviceIsCalledInOrderAndALossStopsTheEngine) {
    SndRecDevice* rec = StartRecording();
    using V = std::vector<std::string>;
    EXPECT_EQ(rec->calls, (V{"SetForceStereo", "Initialize", "SetEnvironment", "SetListenerParams",
                             "GetDeviceName", "GetVendorName", "Get2dChannels",
                             "Get3dChannels", "GetEaxLevel"}));
    EXPECT_EQ(SndGetParam(SND_PARAM_MUSIC_MODE), 0);

    rec->calls.clear();
    Frame(16);
    EXPECT_EQ(rec->calls, (V{"UpdateListener", "Update", "IsDeviceLost"}));
    rec->calls.clear();
    Frame(16);  // within the 3-D interval of 100 ms
    EXPECT_EQ(rec->calls, (V{"Update", "IsDeviceLost"}));

    TestLogRead(m_log);
    rec->lost = 1;
    rec->calls.clear();
    Frame(16);
    EXPECT_TRUE(SndIsNullDevice());
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2,
                           u"A serious sound error occurred, turning off sound."));
    EXPECT_EQ(rec->calls, (V{"Update", "IsDeviceLost", "ClearDeviceLost", "Shutdown"}));
}

// A change of hardware mode or force stereo restarts a running engine on a
// fresh device; the same value again does nothing.
TEST_F(SndEngineTest, OptionChangesRestartTheDevice) {
    SndRecDevice* rec = StartRecording();
    rec->calls.clear();
    SndSetForceStereo(0);
    SndSetHardwareMode(0);
    EXPECT_EQ(Count(rec, "Initialize"), 0u);
    SndSetForceStereo(1);
    EXPECT_EQ(Count(rec, "Shutdown"), 1u);
    EXPECT_EQ(Count(rec, "Initialize"), 1u);
    SndSetHardwareMode(1);
    EXPECT_EQ(Count(rec, "Initialize"), 2u);
    SndResetSettings();
    EXPECT_EQ(SndGetForceStereo(), 0);
    EXPECT_EQ(SndGetHardwareMode(), 0);
    EXPECT_EQ(Count(rec, "Initialize"), 4u);
    EXPECT_FALSE(SndIsNullDevice());

    rec->initResult = 0;
    TestLogRead(m_log);
    SndSetForceStereo(1);
    EXPECT_TRUE(SndIsNullDevice());
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Sound failed to re-initialize"));
}

// ---- Presets, classes, voices ---------------------------------------------------

TEST_F(SndEngineTest, PresetsClampAndSetTheVoiceLimitByHardwareClass) {
    const struct {
        int hardwareMode, channels2d, channels3d, preset;
        int hardwareClass;
        unsigned preset2;
        uint32_t voices;
    } cases[] = {
        {0, 64, 64, 7, 2, 4, 92},    // software: the preset's voices
        {0, 64, 64, -2, 2, 0, 28},
        {0, 0, 0, 3, 2, 3, 60},
        {1, 28, 40, 3, 0, 3, 40},    // hardware for all: the device's 3-D voices at most
        {1, 32, 100, 3, 0, 3, 60},
        {1, 27, 100, 4, 1, 4, 28},   // hardware 3-D only: preset 0's voices
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        SndTestResetStopped();
        StartRecording(c.hardwareMode, c.channels2d, c.channels3d);
        SndSetPreset(c.preset);
        EXPECT_EQ(SndGetHardwareClass(), c.hardwareClass);
        EXPECT_EQ(SndGetPreset(), c.preset2);
        EXPECT_EQ(SndTestGetVoiceLimit(), c.voices);
    }
    SndTestResetStopped();
    SndSetEnvironmentEnabled(1);
    SndSetHardwareMode(0);
    EXPECT_EQ(SndGetEnvironmentEnabled(), 0) << "software mixing has no rooms";
}

// ---- Volumes ---------------------------------------------------------------------

// The conversion against Python's math on the same 32-bit floats.
TEST_F(SndEngineTest, VolumesConvertAsTheReferenceSays) {
    const float volumes[] = {1.0f,   0.8f, 0.5f, 0.25f, 0.1f,  0.0101f, 0.01f,
                             0.0099f, 0.005f, 0.0f, 0.999f, 0.3333f, 0.70795f};
    std::ostringstream in;
    for (float v : volumes) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        in << std::hex << bits << ' ';
    }
    std::istringstream ref(TestRunReference("tools/sndvolume_ref.py", in.str()));
    for (float v : volumes) {
        int expected = 1;
        ref >> expected;
        EXPECT_EQ(SndVolumeToDevice(v), expected) << v;
    }
    EXPECT_EQ(SndVolumeToDevice(0.8f), -193);
    EXPECT_EQ(SndVolumeToDevice(0.5f), -602);
    EXPECT_EQ(SndVolumeToDevice(0.01f), -4000);
    EXPECT_ASSERT(SndVolumeToDevice(1.5f), "volume <= 1.0f");
    EXPECT_ASSERT(SndVolumeToDevice(-0.1f), "volume >= 0.0f");

    EXPECT_EQ(SndGetTypeLevel(0), -193) << "the initial type volume";
    SndSetTypeVolume(2, 0.005f);
    EXPECT_EQ(SndGetTypeLevel(2), -10000);
    SndSetTypeVolume(2, 7.0f);  // clamped
    EXPECT_EQ(SndGetTypeVolume(2), 1.0f);
    EXPECT_ASSERT(SndSetTypeVolume(5, 1.0f), "(unsigned)type < arrsize(s_volume)");
    EXPECT_ASSERT(SndSetTypeScale(1, 1.5f, 0), "scale >= 0.0f && scale <= 1.0f");
}

// Ramps step at the preset's step interval: a 0 ms ramp arrives at the next
// step, a longer one passes its middle, the master scale applies to all.
TEST_F(SndEngineTest, TypeLevelsRampAtTheStepInterval) {
    SndTestReset();
    SndSetTypeVolume(1, 1.0f);
    Frame(0);
    SndSetTypeScale(1, 0.5f, 0);
    Frame(39);  // below the 40 ms step of preset 2
    EXPECT_EQ(SndGetTypeLevel(1), 0);
    Frame(1);
    EXPECT_EQ(SndGetTypeLevel(1), -602);

    SndSetTypeScale(1, 0.0f, 1000);  // from 0.5 toward 0
    for (int i = 0; i < 12; ++i)
        Frame(40);  // 480 ms
    const float from = std::pow(10.0f, -602 / 2000.0f);
    EXPECT_NEAR(SndGetTypeLevel(1), SndVolumeToDevice(from + 0.48f * (0 - from)), 1);
    for (int i = 0; i < 14; ++i)
        Frame(40);
    EXPECT_EQ(SndGetTypeLevel(1), -10000);

    SndSetTypeScale(1, 1.0f, 0);
    SndSetMasterVolume(0.25f);
    Frame(40);
    EXPECT_EQ(SndGetTypeLevel(1), -1204);
    EXPECT_EQ(SndGetTypeLevel(0), -1204 - 193);
}

// A sound's level: type level and volume, its own and its envelope's, kept
// within -10000..0; nothing in the background unless asked.
TEST_F(SndEngineTest, FinalVolumesAddUpWithinRange) {
    SndTestReset();
    SndInfo info{};
    info.flags = 3;
    info.volume = -300;
    info.envelopeVolume = -100;
    EXPECT_EQ(SndComputeFinalVolume(info, nullptr), -193 - 400);
    info.envelopeVolume = 500;  // a caller's boost is capped at full
    EXPECT_EQ(SndComputeFinalVolume(info, nullptr), 0);
    info.volume = info.envelopeVolume = -10000;
    EXPECT_EQ(SndComputeFinalVolume(info, nullptr), -10000);
    info.volume = info.envelopeVolume = 0;
    SndSetAppActive(0);
    EXPECT_EQ(SndComputeFinalVolume(info, nullptr), -10000);
    SndSetPlayInBackground(1);
    EXPECT_EQ(SndComputeFinalVolume(info, nullptr), -193);
}

// ---- Listener, 3-D moments, clock, headroom -------------------------------------

TEST_F(SndEngineTest, TheListenerMovesOrTurnsBeyondThePresetsThresholds) {
    const float origin[3] = {0, 0, 0}, ahead[3] = {0, 1, 0};
    const struct {
        float position[3], facing[3];
        bool taken;
    } cases[] = {
        {{0, 0, 0}, {0, -1, 0}, false},     // turned round: the same line
        {{24, 0, 0}, {0, 1, 0}, false},     // 24^2 is not beyond 576
        {{24.01f, 0, 0}, {0, 1, 0}, true},
        {{0, 0, 0}, {0.2062f, 0.9785f, 0}, false},  // 11.9 degrees
        {{0, 0, 0}, {0.2250f, 0.9744f, 0}, true},   // 13
    };
    for (const auto& c : cases) {
        SndTestResetStopped();
        SndSetListener(origin, ahead);
        SndSetListener(c.position, c.facing);
        EXPECT_EQ(SndGetState().listenerFacing[0] == c.facing[0] &&
                      SndGetState().listener[0] == c.position[0] &&
                      SndGetState().listenerFacing[1] == c.facing[1],
                  c.taken)
            << c.position[0] << " " << c.facing[1];
    }
}

// On a software device (class 2) a preset below 2 drops a 3-D request made
// within the interval; preset 2 keeps it for the first update that has a
// listener.
TEST_F(SndEngineTest, ThreeDUpdatesComeAtTheirMoments) {
    const float origin[3] = {0, 0, 0}, ahead[3] = {0, 1, 0};
    for (const int preset : {0, 1, 2}) {
        SCOPED_TRACE(preset);
        SndTestResetStopped();
        SndRecDevice* rec = StartRecording();
        SndSetPreset(preset);
        Frame(0);  // the start's own moment
        rec->calls.clear();
        SndTestAdvance(10);
        SndSet3dParams(1, 0.3f, 100, 1080);
        SndUpdate();  // no listener this frame
        EXPECT_EQ(Count(rec, "UpdateListener"), 0u);
        SndTestAdvance(10);
        SndSetListener(origin, ahead);
        SndUpdate();
        EXPECT_EQ(Count(rec, "UpdateListener"), preset < 2 ? 0u : 1u);
    }
    // The audio kit takes the listener at every update, set or not.
    SndTestResetStopped();
    SndRecDevice* kit = SndTestRecDevice();
    SndTestSetKitDevice(&kit->device);
    SndSetDevicePref(SND_DEVICE_ALT);
    SndInitialize(1);
    kit->calls.clear();
    for (int i = 0; i < 3; ++i) {
        SndTestAdvance(1);
        SndUpdate();
    }
    EXPECT_EQ(Count(kit, "UpdateListener"), 3u);
    EXPECT_ASSERT(SndSet3dParams(10.5f, 0.3f, 100, 1080), "rolloff <= 10");
    EXPECT_ASSERT(SndSet3dParams(-1, 0.3f, 100, 1080), "rolloff >= 0");
}

// A 300 ms frame counts as 200; the headroom follows the voices in use,
// slowly back up, fast down, not within 0.1 of its target.
TEST_F(SndEngineTest, TheClockCapsFramesAndTheHeadroomFollowsTheVoices) {
    SndTestReset();
    // Room in the category for every voice.
    CSndCategory* all = SndCategoryGet(SndCategoryGetDefaultId());
    all->m_minSounds = all->m_maxSounds = all->m_quota = 100;
    Frame(0);
    Frame(300);
    EXPECT_EQ(SndGetElapsedMs(), 200u);
    EXPECT_EQ(SndTestGetHeadroom(), 1.0f);
    const std::u16string hum = SndTestPutSound(u"hum.wav");
    std::vector<HSound> sounds;
    for (uint32_t i = 0; i < SndTestGetVoiceLimit(); ++i)
        sounds.push_back(SndPlay(hum.c_str(), 0x10));
    EXPECT_EQ(SndGetStat(0), SndTestGetVoiceLimit());
    Frame(200);
    EXPECT_FLOAT_EQ(SndTestGetHeadroom(), 0.9f) << "0.5 a second";
    Frame(1000);  // counts 200
    EXPECT_FLOAT_EQ(SndTestGetHeadroom(), 0.8f);
    for (size_t i = 0; i < sounds.size() * 3 / 4; ++i)
        SndStop(sounds[i], 0);
    Frame(200);  // target 0.75: within 0.1 of 0.8
    EXPECT_FLOAT_EQ(SndTestGetHeadroom(), 0.8f);
    for (HSound h : sounds)
        SndStop(h, 0);
    Frame(200);
    EXPECT_FLOAT_EQ(SndTestGetHeadroom(), 0.8f + 0.03f * 0.2f);
}

// ---- Keyed values and callbacks -------------------------------------------------

// The game's values always store; a script may add keys only while the
// table holds fewer than 4096, logged once.
TEST_F(SndEngineTest, ScriptsAddBoundedKeysTheGameAny) {
    SndTestReset();
    SndSetMusicState(2, 7);
    EXPECT_EQ(SndGetMusicMode(), 2u);
    EXPECT_EQ(SndGetParam(SND_PARAM_MUSIC_ID), 7);
    SndSetMusicParam(5);
    EXPECT_EQ(SndGetParam(SND_PARAM_MUSIC_PARAM), 5);
    EXPECT_EQ(SndGetParam(0x1234), 0);

    TestLogRead(m_log);
    unsigned refused = 0;
    for (uint32_t key = 1; key <= SND_SCRIPT_PARAM_KEYS + 10; ++key)
        refused += SndSetParamFromScript(key, int32_t(key)) == 0;
    EXPECT_EQ(SndGetParamCount(), SND_SCRIPT_PARAM_KEYS);
    EXPECT_EQ(refused, 10u + 4u) << "the engine's own four keys count";
    const auto lines = TestLogRead(m_log);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.second.find(u"refused") != std::u16string::npos; }),
              1);
    EXPECT_EQ(SndSetParamFromScript(5, -5), 1) << "a key held takes the value";
    EXPECT_EQ(SndGetParam(5), -5);
    EXPECT_EQ(SndSetParam(0xFFFFFF00, 9), 1);
    EXPECT_EQ(SndGetParam(0xFFFFFF00), 9);
    SndShutdown();
    EXPECT_EQ(SndGetParamCount(), 0u);
}

TEST_F(SndEngineTest, CallbacksAreCalledByIdAndMayRemoveThemselves) {
    SndTestReset();
    static std::vector<uintptr_t> s_called;
    s_called.clear();
    SndAddCallback([](uintptr_t v) { s_called.push_back(v); }, 7, 70);
    SndAddCallback([](uintptr_t v) {
        s_called.push_back(v);
        SndRemoveCallback(8);
    }, 8, 80);
    SndAddCallback([](uintptr_t v) { s_called.push_back(v + 1); }, 7, 71);  // replaces
    SndUpdate();
    EXPECT_TRUE(s_called.empty()) << "the update calls none";
    SndCallCallback(7);
    SndCallCallback(8);
    SndCallCallback(8);
    SndCallCallback(9);
    EXPECT_EQ(s_called, (std::vector<uintptr_t>{72, 80}));
    EXPECT_ASSERT(SndAddCallback(nullptr, 1, 0), "fn");
}

// ---- Plays -----------------------------------------------------------------------

TEST_F(SndEngineTest, PlaysKeepTheirHandlesUntilStoppedOrDetached) {
    SndTestReset();
    const float at[3] = {1, 2, 3}, moved[3] = {40, 5, 6};
    const HSound a = SndPlay(SndTestPutSound(u"click.wav").c_str(), 0x1);
    const HSound b = SndPlay3d(SndTestPutSound(u"hum.wav").c_str(), 0x811, at, 0.5f);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(SndTestGetSound(b)->flags, 0x811u) << "as the caller gave them";
    EXPECT_EQ(SndSetPosition(b, moved), 1);
    SndSetVolume(b, 0.5f);
    EXPECT_EQ(SndTestGetSound(b)->position[0], 40.0f);
    EXPECT_EQ(SndTestSoundOf(b)->GetOwnVolume(), SndVolumeToDevice(0.5f));
    SndDetach(b);
    EXPECT_FALSE(SndIsPlaying(b)) << "the handle no longer reaches it";
    EXPECT_TRUE(SndTestGetSound(b)->live) << "it plays on";
    EXPECT_EQ(SndSetPosition(b, at), 0);
    SndStop(a, 250);
    EXPECT_FALSE(SndIsPlaying(a));
    EXPECT_EQ(SndTestGetSound(a)->stopFadeMs, 250u);
    SndStopAll(500);
    EXPECT_FALSE(SndTestGetSound(b)->live);
    EXPECT_EQ(SndGetStat(0), 0u);

    EXPECT_ASSERT(SndPlay(u"x", 0x80), "! (flags & NOT_ALLOWED)");
    EXPECT_ASSERT(SndPlay3d(u"x", 0x200, at, 0), "! (flags & NOT_ALLOWED)");
    EXPECT_ASSERT(SndPlay(nullptr, 0), "filename");
    EXPECT_ASSERT(SndPlay(u"x", 0x50), "(info.flags & SND_FLAG_LOOPING) == 0");
    EXPECT_ASSERT(SndSetVolume(a, 1.5f), "volume >= SND_MIN_VOLUME && volume <= SND_MAX_VOLUME");
    EXPECT_ASSERT(SndIsPlaying(HSound(1000)), "handle");
}

// ---- The device contract (mute device) ------------------------------------------

SndWaveFormat SndTestPcm(uint16_t channels, uint32_t rate) {
    return SndWaveFormat{1, channels, rate, rate * channels * 2, uint16_t(channels * 2), 16, 0};
}

TEST(SndDevices, TheNullDeviceAnswersNothing) {
    SndDevice* d = &g_sndDeviceNull;
    const SndWaveFormat pcm = SndTestPcm(1, 22050);
    EXPECT_EQ(d->ops->CreateSound(d, 0, &pcm, 100, nullptr), nullptr);
    void* p1 = nullptr;
    uint32_t n1 = 1;
    EXPECT_EQ(d->ops->LockRegion(d, nullptr, 0, 10, &p1, &n1, nullptr, nullptr), 0);
    EXPECT_STREQ(d->ops->GetDeviceName(d), "Unknown Device");
    EXPECT_STREQ(d->ops->GetVendorName(d), "Unknown Vendor");
    EXPECT_EQ(d->ops->Initialize(d), 0);
    for (auto query : {d->ops->IsDeviceLost, d->ops->GetHardwareSoundCount, d->ops->GetEaxLevel,
                       d->ops->Get2dChannels, d->ops->Get3dChannels, d->ops->GetSpeakerMode})
        EXPECT_EQ(query(d), 0);
    EXPECT_EQ(SND_DEVICE_OPS, 33u);
    EXPECT_STREQ(g_sndDeviceMute.ops->GetDeviceName(&g_sndDeviceMute), "Unknown Device");
}

// The contract on the mute device, with a 3-D update at every update: a
// one-second one-shot ends after a second, a loop wraps, EndLoop plays the
// pass out, a duplicate plays apart, locks add up to the request.
TEST_F(SndEngineTest, TheMuteDeviceKeepsTheContract) {
    SndTestReset();
    SndSetPreset(4);  // 3-D moments every 25 ms
    SndDevice* d = SndGetDevice();
    ASSERT_EQ(d, &g_sndDeviceMute);
    Frame(0);
    const SndWaveFormat pcm = SndTestPcm(1, 22050);  // 44100 bytes a second
    SndBuffer once = d->ops->CreateSound(d, 0, &pcm, 44100, nullptr);
    SndBuffer loop = d->ops->CreateSound(d, SND_FLAG_STREAMING, &pcm, 44100, nullptr);
    SndBuffer shared = d->ops->DuplicateSound(d, loop);
    EXPECT_NE(shared, loop) << "a voice of its own";
    SndInfo info{};
    d->ops->PlaySound(d, &info, &pcm, once);
    d->ops->PlaySound(d, &info, &pcm, loop);
    // 25 ms at 44100 bytes a second: 1102 bytes an update.
    unsigned frames = 0;
    while (d->ops->IsSoundPlaying(d, once) && frames < 100) {
        Frame(25);
        ++frames;
    }
    EXPECT_EQ(frames, 41u) << "1 s of 25 ms updates, and the last part";
    uint32_t position = 0;
    ASSERT_TRUE(d->ops->GetPlayPosition(d, once, &position));
    EXPECT_EQ(position, 44099u);
    ASSERT_TRUE(d->ops->GetPlayPosition(d, loop, &position));
    EXPECT_EQ(position, 41u * 1102 - 44100) << "wrapped";
    EXPECT_TRUE(d->ops->IsSoundPlaying(d, loop));
    EXPECT_FALSE(d->ops->IsSoundPlaying(d, shared)) << "never played";
    d->ops->EndLoop(d, loop);
    for (frames = 0; d->ops->IsSoundPlaying(d, loop) && frames < 100; ++frames)
        Frame(25);
    EXPECT_EQ(frames, (44100 - position + 1101) / 1102) << "the pass plays out";

    for (const uint32_t bytes : {10u, 4410000u, 5000000u}) {
        void *p1 = nullptr, *p2 = &position;
        uint32_t n1 = 0, n2 = 7;
        ASSERT_TRUE(d->ops->LockRegion(d, loop, 44000, bytes, &p1, &n1, &p2, &n2));
        EXPECT_EQ(n1 + n2, bytes);
        std::memset(p1, 0x55, n1);  // writable to its end
        EXPECT_ASSERT(d->ops->LockRegion(d, loop, 0, 1, &p1, &n1, nullptr, nullptr),
                      "!s_bufferLocked");
        d->ops->UnlockSound(d, loop, p1, n1, p2, n2);
    }
    EXPECT_ASSERT(d->ops->UnlockSound(d, loop, nullptr, 0, nullptr, 0), "s_bufferLocked");
    SndBuffer empty = d->ops->CreateSound(d, SND_FLAG_LOOPING, &pcm, 0, nullptr);
    d->ops->PlaySound(d, &info, &pcm, empty);
    Frame(25);
    EXPECT_FALSE(d->ops->IsSoundPlaying(d, empty)) << "an empty loop ends";
    for (SndBuffer b : {once, loop, shared, empty})
        d->ops->ReleaseSound(d, b);
}

TEST(SndDevices, TheWaveFormatIsEighteenLittleEndianBytes) {
    const SndWaveFormat pcm{1, 2, 44100, 176400, 4, 16, 0};
    uint8_t bytes[SND_WAVE_FORMAT_BYTES + 1] = {};
    SndWaveFormatWrite(pcm, bytes);
    const uint8_t expected[SND_WAVE_FORMAT_BYTES] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10,
                                                     0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    SndWaveFormat back{};
    ASSERT_TRUE(SndWaveFormatRead(bytes, SND_WAVE_FORMAT_BYTES, &back));
    EXPECT_EQ(back.samplesPerSec, 44100u);
    EXPECT_EQ(back.blockAlign, 4u);
    EXPECT_FALSE(SndWaveFormatRead(bytes, 17, &back));
    EXPECT_EQ(back.channels, 0u);
}

}  // namespace
