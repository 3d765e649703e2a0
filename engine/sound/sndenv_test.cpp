// Rooms and walls on the recording device: the environment profile's
// presets and their limits, the blend of the signalled script sounds, and
// each 3-D sound's occlusion against a line-of-sight double.
#include "engine/sound/sndenv.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sound/sndobject.h"
#include "engine/sound/sndpriv.h"
#include "engine/sound/sndtest.h"

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace sndenvtest {

// The script file of the text form, by tools/dataset/sndscript.py.
std::string Assemble(const std::string& text) {
    TestTempDir dir;
    TestWriteFile(dir.File("in.txt"), text);
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/dataset/sndscript.py") + " " +
                                dir.File("in.txt") + " " + dir.File("out.scr");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return TestReadFile(dir.File("out.scr"));
}

// What the line-of-sight double answers and how often it was asked.
struct Sight {
    bool hit = false;
    float visible = 1.0f;
    unsigned tests = 0;
    bool mapLoaded = true;
};
Sight s_sight;

class SndEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = LogQueueOpen(0);
        SndTestReset();
        s_sight = Sight{};
        g_sndMapLoaded = [] { return s_sight.mapLoaded; };
        g_sndLineOfSight = [](const float*, const float*, float* visible) {
            ++s_sight.tests;
            if (s_sight.hit)
                *visible = s_sight.visible;
            return s_sight.hit;
        };
        m_rec = SndTestRecDevice();
        SndTestSetDsoundDevice(&m_rec->device);
        SndSetDevicePref(SND_DEVICE_DSOUND);
        SndInitialize(1);
        CSndCategory* c = SndCategoryGet(SndCategoryGetDefaultId());
        c->m_minSounds = c->m_maxSounds = c->m_quota = 1000;
        Frame(0);
    }
    void TearDown() override {
        SndTestReset();
        SndTestSetDsoundDevice(nullptr);
        LogQueueClose(m_log);
    }
    // A frame of ms, the listener at the origin as the game sets it.
    void Frame(uint32_t ms) {
        SndTestAdvance(ms);
        const float at[3] = {0, 0, 0}, ahead[3] = {0, 1, 0};
        SndSetListener(at, ahead);
        SndUpdate();
    }
    // Loads a profile of this text (UTF-16 with its mark); the result.
    int Load(const std::string& text) {
        std::string bytes = "\xFF\xFE";
        for (char c : text)
            bytes += c, bytes += '\0';
        TestWriteFile(m_dir.HostFile("env.ini"), bytes);
        return SndLoadEnvironmentProfile(m_dir.File("env.ini").c_str());
    }
    // A script sound that signals value and then waits.
    HSound Signalling(int value, float volume) {
        const std::string name = "signal" + std::to_string(m_scripts++) + ".scr";
        const std::u16string file = SndTestPutData(
            TestWide(name).c_str(), Assemble("push " + std::to_string(value) + "\nsignal\npush 100000\nwait\n"));
        const HSound h = SndPlay(file.c_str(), 0);
        SndSetVolume(h, volume);
        return h;
    }

    SndRecDevice* m_rec = nullptr;
    CScratchFolder m_dir{"sndenv"};
    LogQueueNode* m_log = nullptr;
    unsigned m_scripts = 0;
};

// Each section is a preset; a key's value outside its field's limits is
// held to them (logged), a missing key takes the default, and a section
// without keys is the defaults exactly. A missing file loads nothing.
TEST_F(SndEnvTest, TheProfileGivesPresetsWithinTheirLimits) {
    SndEnvironmentSetLevel(0.25f, 0);
    ASSERT_EQ(Load("[odd]\r\nRoomEffect=500\r\nRoomEffectLF=-20000\r\nDecayTime=30\r\nDecayHFRatio=0.01\r\n"
                   "Reflections=1500\r\nReflectionsPan=2, -3, 0.5\r\nEchoTime=0.01\r\nModulationTime=9\r\n"
                   "Reverb=-20000\r\nReverbPan=0, 0, -7\r\nEnvironmentDiffusion=1.5\r\nAirAbsorptionHF=-200\r\n"
                   "[plain]\r\n"),
              1);
    Frame(16);
    EXPECT_EQ(SndEnvironmentGetLevel(), 0) << "the level is ramped to 1.0 at once";
    ASSERT_EQ(SndEnvironmentPresetCount(), 2u);
    const SndEnvironment& odd = SndEnvironmentGetPreset(0);
    const struct {
        const char* field;
        double got, want;
    } cases[] = {
        {"room", double(odd.room), 0},                     {"room HF (default)", double(odd.roomHf), -100},
        {"room LF", double(odd.roomLf), -10000},           {"decay time", odd.decayTime, 20.1f},
        {"decay HF ratio", odd.decayHfRatio, 0.1f}, {"reflections", double(odd.reflections), 1000},
        {"reflections pan x", odd.reflectionsPan[0], 1}, {"reflections pan y", odd.reflectionsPan[1], -1},
        {"reflections pan z", odd.reflectionsPan[2], 0.5f}, {"echo time", odd.echoTime, 0.075f},
        {"modulation time", odd.modulationTime, 4},  {"reverb", double(odd.reverb), -10000},
        {"reverb pan z", odd.reverbPan[2], -1},    {"diffusion", odd.diffusion, 1},
        {"air absorption", odd.airAbsorptionHf, -100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.field;
    EXPECT_EQ(std::memcmp(&SndEnvironmentGetPreset(1), &g_sndEnvDefaults, sizeof(SndEnvironment)), 0);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"Sound: Environment 0 key DecayTime value 30 is outside 0.1..20.1"));

    SndEnvironmentFree();
    EXPECT_EQ(SndLoadEnvironmentProfile(nullptr), 0);
    EXPECT_EQ(SndLoadEnvironmentProfile(m_dir.File("none.ini").c_str()), 0);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2,
                           (u"Sound: Failed to load environment init file " + m_dir.File("none.ini")).c_str()));
    EXPECT_EQ(Load("; no sections\r\n"), 0);
    EXPECT_EQ(SndEnvironmentPresetCount(), 0u);
}

// The blend at 3-D moments (a 100 ms frame is one): one signalled sound at full volume gives its
// preset exactly; two at half volume each give that preset; a signal
// naming no preset is left out; with environments off the current room
// changes but the device hears nothing of it.
TEST_F(SndEnvTest, SignalledSoundsBlendTheirPresets) {
    ASSERT_EQ(Load("[open]\r\nRoomEffect=-2500\r\nDecayTime=1.2\r\nReverb=-800\r\n"
                   "[stone]\r\nRoomEffect=-400\r\nRoomEffectHF=-300\r\nDecayTime=2.7\r\nReflections=-900\r\n"
                   "ReflectionsDelay=0.02\r\nReverb=300\r\nReverbDelay=0.03\r\nEnvironmentDiffusion=0.8\r\n"),
              1);
    SndSetEnvironmentEnabled(1);
    const SndEnvironment stone = SndEnvironmentGetPreset(1);
    Frame(100);
    m_rec->environments.clear();
    Frame(100);
    EXPECT_TRUE(m_rec->environments.empty()) << "no sound signalled yet";

    const HSound lone = Signalling(1, 1.0f);
    const HSound stray = Signalling(7, 1.0f);
    Frame(100);
    ASSERT_FALSE(m_rec->environments.empty());
    EXPECT_EQ(std::memcmp(&m_rec->environments.back(), &stone, sizeof stone), 0);
    EXPECT_EQ(std::memcmp(&SndEnvironmentGetCurrent(), &stone, sizeof stone), 0);
    const size_t sent = m_rec->environments.size();
    Frame(100);
    EXPECT_EQ(m_rec->environments.size(), sent) << "an unchanged room is not sent again";
    SndStop(lone, 0);
    SndStop(stray, 0);

    Signalling(1, 0.5f);
    Signalling(1, 0.5f);
    Frame(100);
    const SndEnvironment& got = m_rec->environments.back();
    EXPECT_NEAR(got.room, stone.room, 1);
    EXPECT_NEAR(got.roomHf, stone.roomHf, 1);
    EXPECT_NEAR(got.reflections, stone.reflections, 1);
    EXPECT_NEAR(got.reverb, stone.reverb, 1);
    EXPECT_NEAR(got.decayTime, stone.decayTime, 1e-3);
    EXPECT_NEAR(got.reflectionsDelay, stone.reflectionsDelay, 1e-4);
    EXPECT_NEAR(got.diffusion, stone.diffusion, 1e-3);
    EXPECT_NEAR(got.reverbPan[0], stone.reverbPan[0], 1e-3);

    // Off: the room goes silent at once, and blends no longer reach the
    // device.
    SndStopAll(0);
    SndSetEnvironmentEnabled(0);
    EXPECT_EQ(m_rec->environments.back().room, -10000);
    const size_t off = m_rec->environments.size();
    Signalling(0, 1.0f);
    Frame(100);
    EXPECT_EQ(m_rec->environments.size(), off);
    EXPECT_EQ(SndEnvironmentGetCurrent().room, -2500);
}

// The occlusion target of a far or near sound by quality preset,
// environments, map and what the sight line finds; the record's reverb
// send follows the category's effects level, or silence when off.
TEST_F(SndEnvTest, OcclusionTestsOnlyWhereItMatters) {
    const std::u16string file = SndTestPutSound(u"hum.wav", 1, 60000);
    // 200 units ahead at the listener's height: 200^2 + 120^2 = 54400. The
    // far one lies at the squared distance where the target bottoms out.
    const float near[3] = {200, 0, 0}, far[3] = {5995.2f, 0, -120};
    const struct {
        const char* name;
        const float* at;
        int preset, environment;
        bool map, hit;
        float visible, target;
        unsigned tests;
    } cases[] = {
        {"near", near, 4, 1, true, true, 0.1f, 1.0f, 0},
        {"preset 2", far, 2, 1, true, true, 0.1f, 1.0f, 0},
        {"occluded", far, 4, 1, true, true, 0.5f, 0.2f, 1},
        {"three quarters seen", far, 4, 1, true, true, 0.8f, 1.0f, 1},
        {"nothing hit", far, 4, 1, true, false, 1.0f, 1.0f, 1},
        {"environments off", far, 4, 0, true, true, 0.1f, 1.0f, 0},
        {"no map", far, 4, 1, false, true, 0.1f, 1.0f, 0},
    };
    CSndCategory* c = SndCategoryGet(SndCategoryGetDefaultId());
    c->m_effects = -700;
    for (const auto& k : cases) {
        SndStopAll(0);
        SndSetPreset(k.preset);
        SndSetEnvironmentEnabled(k.environment);
        s_sight = Sight{k.hit, k.visible, 0, k.map};
        const HSound h = SndPlay3d(file.c_str(), 0, k.at, 0);
        Frame(16);
        const CSoundImp* s = SndTestSoundOf(h);
        ASSERT_TRUE(s && s->GetBuffer()) << k.name;
        EXPECT_EQ(s_sight.tests, k.tests) << k.name;
        EXPECT_FLOAT_EQ(s->m_occlusionTarget, k.target) << k.name;
        EXPECT_EQ(s->m_env.occlusion, SndVolumeToDevice(k.target)) << k.name << ": the first test sets the factor";
        EXPECT_EQ(s->m_env.room, k.environment ? -700 : -10000) << k.name;
        EXPECT_EQ(s->m_env.roomHf, s->m_env.room) << k.name;
        ASSERT_FALSE(m_rec->soundEnvironments.empty());
        EXPECT_EQ(m_rec->soundEnvironments.back().first, s->GetBuffer()) << k.name;
        EXPECT_EQ(m_rec->soundEnvironments.back().second.occlusion, s->m_env.occlusion) << k.name;
    }
}

// An occluded sound's factor moves 0.5 a second towards its target once a
// retest finds the wall; the environment level caps it.
TEST_F(SndEnvTest, TheFactorMovesAtHalfASecondAndTheLevelCapsIt) {
    SndSetPreset(4);
    SndSetEnvironmentEnabled(1);
    const std::u16string file = SndTestPutSound(u"hum.wav", 1, 60000);
    const float far[3] = {5995.2f, 0, -120};
    const HSound h = SndPlay3d(file.c_str(), 0, far, 0);
    Frame(16);
    const CSoundImp* s = SndTestSoundOf(h);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->m_env.occlusion, 0) << "seen at first";
    s_sight.hit = true;
    s_sight.visible = 0.1f;
    // The retest comes within 1.5 to 2 s.
    unsigned frames = 0;
    while (s_sight.tests < 2 && frames < 25) {
        Frame(100);
        ++frames;
    }
    ASSERT_EQ(s_sight.tests, 2u);
    EXPECT_GE(frames, 15u);
    float factor = std::pow(10.0f, float(s->m_env.occlusion) / 2000.0f);
    EXPECT_NEAR(factor, 0.95f, 0.01f) << "one frame's step";
    for (int i = 0; i < 10; ++i)
        Frame(100);
    factor = std::pow(10.0f, float(s->m_env.occlusion) / 2000.0f);
    EXPECT_NEAR(factor, 0.45f, 0.01f);
    for (int i = 0; i < 10; ++i)
        Frame(100);
    EXPECT_EQ(s->m_env.occlusion, SndVolumeToDevice(0.2f));

    // The level below the factor holds the word to it.
    s_sight.hit = false;
    SndEnvironmentSetLevel(0.1f, 0);
    for (int i = 0; i < 40; ++i) {
        Frame(100);
        EXPECT_LE(s->m_env.occlusion, SndVolumeToDevice(0.1f));
    }
    EXPECT_EQ(s->m_env.occlusion, SndVolumeToDevice(0.1f));
}

// At most three tests an update, beyond each sound's first: five far
// sounds test at their start; when all are due again, three test and the
// other two wait for the next update.
TEST_F(SndEnvTest, AnUpdateTestsThreeSoundsBeyondTheirFirst) {
    SndSetPreset(4);
    SndSetEnvironmentEnabled(1);
    const std::u16string file = SndTestPutSound(u"hum.wav", 1, 60000);
    for (int i = 0; i < 5; ++i) {
        const float at[3] = {1000.0f + 100 * i, 0, 0};
        SndPlay3d(file.c_str(), 0, at, 0);
    }
    Frame(16);
    EXPECT_EQ(s_sight.tests, 5u);
    Frame(2100);
    EXPECT_EQ(s_sight.tests, 8u);
    EXPECT_EQ(SndEnvironmentTestCount(), 3u);
    Frame(16);
    EXPECT_EQ(s_sight.tests, 10u);
}

}  // namespace sndenvtest
