// The DirectSound device over the stand-in and its trace, on the mixer's
// virtual clock: the start and its fallbacks, buffer flags by mode, copies
// and duplicates by hardware class, values handed to the buffers, 3-D
// settings, device loss, shutdown, the hardware count from two threads,
// the EAX levels and blocks, and the device report.
#include "engine/sound/ds/dsdev.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/sound/snd.h"
#include "engine/sound/sndenv.h"
#include "engine/sound/sndtest.h"

#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/log.h"
#include "platform/dsound/dsoundtest.h"
#include "platform/module/module.h"
#include "platform/module/providers.h"
#include "testing/testing.h"

namespace {

using namespace win;

// It only has to be non-null: the start gives up before loading the library when the window is
// null, as the "no window" case below shows.
void* const kWindow = reinterpret_cast<void*>(0x1000);

// 16-bit PCM: a frame is channels * 2 bytes and the byte rate is rate times that. Pcm(1, 22050)
// gives 2 bytes a frame and 44100 bytes a second, so the 4410 bytes Create uses by default last
// 100 ms.
SndWaveFormat Pcm(uint16_t channels, uint32_t rate) {
    return SndWaveFormat{1, channels, rate, rate * channels * 2u, uint16_t(channels * 2), 16, 0};
}

// The 3-D algorithm asked for hardware streams and presets 3 and 4.
const GUID kHardwareAlgorithm = {0, 0, 0, {0, 0, 0, 0xC0, 0, 0, 0, 0}};

// Runs each test on a freshly reset module and DirectSound library. A test either calls Start,
// which brings up the whole engine on the device, or calls the device's own Initialize; TearDown
// closes both ways. Buffers made through Create are released by the fixture, and others must be
// released by the test or pushed to m_buffers.
class SndDsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opened before anything that may log, since Logged can only find lines that reached this
        // queue.
        m_log = LogQueueOpen(0);
        ModuleReset();
        DsTestReset();
        // The device's settings survive Shutdown, so without this reset a maximum or factor set by
        // one test would carry over into the next.
        SndDsResetModule();
        SndTestResetStopped();
        SndSetWindow(kWindow);
        SndTestSetDsoundDevice(SndGetDsDevice());
        d = SndGetDsDevice();
    }
    void TearDown() override {
        // The test's buffer references go before the engine and the device are shut down, so that
        // the checks below count only what was really left behind.
        for (SndBuffer b : m_buffers)
            d->ops->ReleaseSound(d, b);
        SndTestReset();
        d->ops->Shutdown(d);  // when a test started the device by itself
        EXPECT_EQ(DsTestDevicesAlive(), 0u) << "every buffer and the device were released";
        EXPECT_EQ(ModuleLoadCount("dsound.dll"), 0u);
        LogQueueClose(m_log);
    }
    // The engine started on the device: hardware mode on with that many
    // hardware voices gives class 0 (from 28 2-D voices) or 1; off gives 2.
    void Start(int hardwareMode, unsigned hardwareVoices = 0, int preset = 2) {
        // The voices are set before the engine starts, because the device counts them during
        // Initialize. The preset, mode and device preference are likewise in place before
        // SndInitialize.
        DsTestSetHardwareBuffers(hardwareVoices);
        SndSetPreset(preset);
        SndSetHardwareMode(hardwareMode);
        SndSetDevicePref(SND_DEVICE_DSOUND);
        SndInitialize(1);
        // A failed ASSERT returns from Start only, not from the test that called it, so the test
        // body still runs on.
        ASSERT_EQ(SndGetDevice(), d);
        // Drops the calls of the start, so the counts and last calls a test reads belong to its
        // own operations.
        DsTraceClear();
    }
    // Makes a mono buffer and records it in m_buffers. A null result is returned but not recorded,
    // so failure tests can call this too and TearDown never meets a null.
    SndBuffer Create(uint32_t flags, uint32_t bytes = 4410, const void* data = nullptr,
                     uint32_t rate = 22050) {
        const SndWaveFormat pcm = Pcm(1, rate);
        SndBuffer b = d->ops->CreateSound(d, flags, &pcm, bytes, data);
        if (b)
            m_buffers.push_back(b);
        return b;
    }
    // Releases early a buffer that is in m_buffers. It must be there, since erasing the end
    // iterator is undefined. Taking it off the list is what keeps TearDown from releasing it a
    // second time.
    void Release(SndBuffer b) {
        m_buffers.erase(std::find(m_buffers.begin(), m_buffers.end(), b));
        d->ops->ReleaseSound(d, b);
    }
    // Copies out the start of the buffer. The lock begins at offset 0, so a request no longer than
    // the buffer does not wrap, and the first part holds all of it.
    std::vector<uint8_t> Read(SndBuffer b, uint32_t bytes) {
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        EXPECT_TRUE(d->ops->LockRegion(d, b, 0, bytes, &p1, &n1, &p2, &n2));
        std::vector<uint8_t> out(static_cast<uint8_t*>(p1), static_cast<uint8_t*>(p1) + n1);
        d->ops->UnlockSound(d, b, p1, n1, p2, n2);
        return out;
    }
    // Replaces m_lines with a new read of the queue and searches that. A test may go on searching
    // m_lines with TestLogHas for a second line from the same read.
    bool Logged(int severity, const char16_t* text) {
        m_lines = TestLogRead(m_log);
        return TestLogHas(m_lines, severity, text);
    }
    // The device record from SndGetDsDevice; the fixture does not own it. It stays usable after a
    // shutdown, which is why TearDown can still call through it.
    SndDevice* d = nullptr;
    // Buffers on which the test holds one reference each. A duplicate made directly through the
    // operations has to be pushed here by hand or released by the test.
    std::vector<SndBuffer> m_buffers;
    LogQueueNode* m_log = nullptr;
    std::vector<std::pair<int, std::u16string>> m_lines;
};

TEST_F(SndDsTest, TheSettingsStartAtTheirValues) {
    // The cast holds because the SndDevice is the first member of SndDsDevice; it is valid for
    // this device only.
    const SndDsDevice* s = SndDsDeviceOf(d);
    EXPECT_EQ(s->maxEaxLevel, 5);
    EXPECT_FLOAT_EQ(s->minDistanceFactor, 0.15f);
    EXPECT_FLOAT_EQ(s->maxDistanceFactor, 15.0f);
    EXPECT_FLOAT_EQ(s->defaultDistance, 600.0f);
    EXPECT_FLOAT_EQ(s->rolloff, 1.0f);
    EXPECT_EQ(s->maxHardwareSounds, 256);
    // Nothing has started since the reset in SetUp, so no report has supplied a name or vendor
    // yet.
    EXPECT_STREQ(d->ops->GetDeviceName(d), "Unknown Device");
    EXPECT_STREQ(d->ops->GetVendorName(d), "Unknown Vendor");
    // Pins the size of the operation table, so adding or removing an operation has to be matched
    // here.
    EXPECT_EQ(SND_DEVICE_OPS, 33u);
}

// The start, call by call, on a machine that grants the priority level and
// has a 3-D primary buffer.
TEST_F(SndDsTest, InitializeMakesThePrimaryBufferAndListener) {
    ASSERT_EQ(d->ops->Initialize(d), 1);
    const SndDsState st = SndDsGetState();
    EXPECT_TRUE(st.loaded && st.haveDevice && st.havePrimary && st.haveListener);
    EXPECT_EQ(st.descriptorBytes, 36u);
    EXPECT_EQ(ModuleLoadCount("dsound.dll"), 1u);
    std::istringstream methods(DsTraceMethods());
    std::string first9, method;
    // Takes up to nine names from the front of the trace. A shorter trace ends the loop early and
    // then fails the comparison below.
    for (int i = 0; i < 9 && methods >> method; ++i)
        first9 += (i ? " " : "") + method;
    // The order matters: the priority level has to be granted before SetFormat, because
    // DirectSound lets only such a device change the primary format. The "normal level" case
    // further down expects no SetFormat at all.
    EXPECT_EQ(first9,
              "DirectSoundCreate8 GetSpeakerConfig SetCooperativeLevel CreateSoundBuffer "
              "QueryInterface SetDistanceFactor SetRolloffFactor SetFormat Play");
    // The first argument reads 1 although the window is 0x1000, so the trace does not hold the
    // handle itself.
    EXPECT_EQ(DsTraceLast("SetCooperativeLevel").args, (std::vector<uint64_t>{1, DSSCL_PRIORITY}));
    const std::vector<DsCall> trace = DsTrace();
    // By the order checked above, the fourth call is the primary buffer's creation. Its first
    // argument is the descriptor size and its second the buffer flags.
    EXPECT_EQ(trace[3].args[0], 36u);
    EXPECT_EQ(trace[3].args[1], DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D);
    // DirectSound takes metres per unit here, so a unit is about an inch: the default distance of
    // 600 units is about 15.24 m.
    EXPECT_EQ(DsTraceLast("SetDistanceFactor").args,
              (std::vector<uint64_t>{DsFloatArg(0.025400052f), DS3D_DEFERRED}));
    // Deferred settings wait for CommitDeferredSettings, so both factors take effect with the
    // first listener update and not at once.
    EXPECT_EQ(DsTraceLast("SetRolloffFactor").args,
              (std::vector<uint64_t>{DsFloatArg(1.0f), DS3D_DEFERRED}));
    // Channels, rate, bytes a second, bytes a frame and bits: 2 channels of 16 bits make 4 bytes a
    // frame, and 44100 * 4 = 176400.
    EXPECT_EQ(DsTraceLast("SetFormat").args, (std::vector<uint64_t>{2, 44100, 176400, 4, 16}));
    // DirectSound requires the looping flag when a primary buffer is played. Keeping it playing
    // also keeps the mixer running while no sound is.
    EXPECT_EQ(DsTraceLast("Play").args, (std::vector<uint64_t>{0, 0, DSBPLAY_LOOPING}));
    // No hardware voices: no channels, no EAX buffer, no EAX.
    EXPECT_EQ(d->ops->Get3dChannels(d), 0);
    EXPECT_EQ(d->ops->Get2dChannels(d), 0);
    EXPECT_FALSE(st.haveEaxBuffer);
    EXPECT_EQ(d->ops->GetEaxLevel(d), 0);
    EXPECT_EQ(st.eaxLevelInUse, 0);
}

// Hardware voices: counted per kind (at most 256 each), an EAX buffer with
// a property set; Shutdown releases them in order.
TEST_F(SndDsTest, HardwareVoicesAreCountedAndShutdownReleasesInOrder) {
    // More than the limit on purpose: of 300 voices the device must report 256 of each kind.
    DsTestSetHardwareBuffers(300);
    ASSERT_EQ(d->ops->Initialize(d), 1);
    EXPECT_EQ(d->ops->Get3dChannels(d), 256);
    EXPECT_EQ(d->ops->Get2dChannels(d), 256);
    EXPECT_TRUE(SndDsGetState().haveEaxBuffer);
    EXPECT_EQ(d->ops->GetEaxLevel(d), 0) << "the stand-in's property sets support nothing";
    EXPECT_EQ(DsTestHardwareBuffersInUse(), 1u) << "the probes went, the EAX buffer stays";
    // Cleared just before the shutdown, so the releases of the start's probe buffers do not mix
    // with those checked here.
    DsTraceClear();
    d->ops->Shutdown(d);
    std::vector<uint64_t> released;
    // The first argument of a traced Release is the kind of object whose reference goes, which
    // makes the order readable: what was made from the device goes before the device.
    for (const DsCall& c : DsTrace())
        if (c.method == "Release")
            released.push_back(c.args[0]);
    // The EAX buffer and its property set are one object: the last of its
    // references goes with the property set.
    EXPECT_EQ(released, (std::vector<uint64_t>{DS_OBJECT_BUFFER, DS_OBJECT_PROPERTY_SET,
                                               DS_OBJECT_LISTENER, DS_OBJECT_PRIMARY,
                                               DS_OBJECT_DEVICE}));
    // The one voice still taken before the shutdown was the EAX buffer's.
    EXPECT_EQ(DsTestHardwareBuffersInUse(), 0u);
    EXPECT_EQ(ModuleLoadCount("dsound.dll"), 0u);
    const SndDsState st = SndDsGetState();
    EXPECT_FALSE(st.loaded || st.haveDevice || st.havePrimary || st.haveListener);
}

// What a start meets: no window (nothing loaded), no library, a refused
// device, refused priority, no 3-D primary, no primary, a refused 36-byte
// descriptor.
TEST_F(SndDsTest, InitializeFallsBackOrFails) {
    // One start and what must remain of it: the faults to plant, the result of Initialize, and
    // then whether the library, primary buffer and listener are held, whether the format was set,
    // and the descriptor size in use.
    struct Case {
        const char* name;
        void* window;
        bool library;
        // Each fault names a method, the result it gives, how many calls it hits and the arguments
        // that must match, as index and value. The count of -1 is used where the refusal has to
        // last for the whole start.
        std::vector<DsFaultSpec> faults;
        int result;
        bool loads, primary, listener, format;
        unsigned descriptor;
    };
    // These are the flags of the first primary request. Refusing exactly this value leaves the
    // plain primary buffer open as a fallback, so the "no primary" case has to refuse both values.
    const DWORD primary3d = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    // A failed start may still hold something: "no device" gives 0 yet the library stays loaded
    // until Shutdown. "old descriptor" refuses by size, argument 0, so the 20-byte form gets
    // through with the same flags and nothing else is lost.
    const std::vector<Case> cases = {
        {"no window", nullptr, true, {}, 0, false, false, false, false, 36},
        {"no library", kWindow, false, {}, 0, false, false, false, false, 36},
        {"no device", kWindow, true, {{"DirectSoundCreate8", DSERR_NODRIVER, -1, {}}}, 0, true,
         false, false, false, 36},
        {"normal level",
         kWindow,
         true,
         {{"SetCooperativeLevel", DSERR_GENERIC, -1, {{1, DSSCL_PRIORITY}}}},
         1,
         true,
         true,
         true,
         false,
         36},
        {"no 3-D primary",
         kWindow,
         true,
         {{"CreateSoundBuffer", DSERR_INVALIDPARAM, -1, {{1, primary3d}}}},
         1,
         true,
         true,
         false,
         true,
         36},
        {"no primary",
         kWindow,
         true,
         {{"CreateSoundBuffer", DSERR_INVALIDPARAM, -1, {{1, primary3d}}},
          {"CreateSoundBuffer", DSERR_INVALIDPARAM, -1, {{1, DSBCAPS_PRIMARYBUFFER}}}},
         0,
         true,
         false,
         false,
         false,
         36},
        {"old descriptor",
         kWindow,
         true,
         {{"CreateSoundBuffer", DSERR_INVALIDPARAM, -1, {{0, 36}}}},
         1,
         true,
         true,
         true,
         true,
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the faults and the trace of the case before. Otherwise its lasting refusals would
        // hit this start too, and the SetFormat count would add up over the cases.
        DsTestReset();
        SndDsResetModule();
        ModuleSetPresent("dsound.dll", c.library);
        SndSetWindow(c.window);
        for (const DsFaultSpec& f : c.faults)
            DsFaultAdd(f);
        EXPECT_EQ(d->ops->Initialize(d), c.result);
        const SndDsState st = SndDsGetState();
        EXPECT_EQ(st.loaded, c.loads);
        EXPECT_EQ(st.havePrimary, c.primary);
        EXPECT_EQ(st.haveListener, c.listener);
        EXPECT_EQ(DsTraceCount("SetFormat"), c.format ? 1u : 0u);
        EXPECT_EQ(st.descriptorBytes, c.descriptor);
        // Without a window the start must end before it reaches the library's entry point.
        if (!c.window)
            EXPECT_EQ(DsTraceCount("DirectSoundCreate8"), 0u);
        // Picks out the "normal level" case by its fault. The refused priority request must be
        // followed by one for the normal level, so the last call shows the second try.
        if (c.faults.size() == 1 && c.faults[0].method == "SetCooperativeLevel")
            EXPECT_EQ(DsTraceLast("SetCooperativeLevel").args,
                      (std::vector<uint64_t>{1, DSSCL_NORMAL}));
        // Called after failed starts as well, so Shutdown has to cope with any part of the state
        // being absent.
        d->ops->Shutdown(d);
        EXPECT_EQ(ModuleLoadCount("dsound.dll"), 0u);
        EXPECT_EQ(DsTestDevicesAlive(), 0u);
    }
    ModuleSetPresent("dsound.dll", true);
    SndSetWindow(kWindow);
}

// A fault raised by the driver during the start is caught and logged; what
// was made is dropped without a release (it may be what failed).
TEST_F(SndDsTest, AFaultDuringTheStartIsCaught) {
    // The last field makes the call raise an exception instead of returning, so the result of 0 is
    // not what the start sees.
    DsFaultAdd({"SetCooperativeLevel", 0, 1, {}, true});
    EXPECT_EQ(d->ops->Initialize(d), 0);
    EXPECT_TRUE(Logged(2, u"DirectSound initialization exception caught"));
    const SndDsState st = SndDsGetState();
    EXPECT_FALSE(st.loaded || st.haveDevice || st.havePrimary);
    EXPECT_EQ(DsTraceCount("Release"), 0u);
    EXPECT_EQ(ModuleLoadCount("dsound.dll"), 1u) << "dropped, not freed";
    // The module no longer records the library, so Shutdown has nothing to free and the load count
    // stays at 1.
    d->ops->Shutdown(d);
    EXPECT_EQ(ModuleLoadCount("dsound.dll"), 1u);
    // The dropped device is still alive: let it go.
    std::vector<IDirectSound8*> devices = DsTestDeviceObjects();
    // The dropped device has two references here, so it takes two releases. Release returns the
    // number left, 1 and then 0.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->Release(), 1u);
    EXPECT_EQ(devices[0]->Release(), 0u);
    // Puts the load count back to zero, which TearDown checks; the library was left loaded on
    // purpose.
    ModuleReset();
}

// Speaker configurations to speaker modes; forcing stereo reports the mode
// read before the change.
TEST_F(SndDsTest, SpeakerModes) {
    // The mode comes from the low byte: 0x0500 added to the 7.1 value still gives 4. A
    // configuration without a mode of its own, such as 8, gives 0.
    const struct {
        DWORD config;
        int mode;
    } cases[] = {{DSSPEAKER_QUAD, 1},      {DSSPEAKER_SURROUND, 2},   {DSSPEAKER_5POINT1, 3},
                 {DSSPEAKER_7POINT1, 4},   {0x0500 | DSSPEAKER_7POINT1, 4}, {DSSPEAKER_STEREO, 0},
                 {DSSPEAKER_HEADPHONE, 0}, {DSSPEAKER_MONO, 0},     {8, 0}};
    for (const auto& c : cases) {
        for (const int force : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.config << " force " << force);
            // Puts the speaker configuration back, which a forced pass before this one has set to
            // stereo, and empties the trace so that the SetSpeakerConfig count is this pass's own.
            DsTestReset();
            DsTestSetSpeakerConfig(c.config);
            // Set on both passes, 0 included, because the loop does not reset the module. It comes
            // before Initialize, which applies it.
            d->ops->SetForceStereo(d, force);
            ASSERT_EQ(d->ops->Initialize(d), 1);
            EXPECT_EQ(d->ops->GetSpeakerMode(d), c.mode);
            EXPECT_EQ(DsTraceCount("SetSpeakerConfig"), unsigned(force));
            if (force)
                EXPECT_EQ(DsTraceLast("SetSpeakerConfig").args[0], DSSPEAKER_STEREO);
            d->ops->Shutdown(d);
        }
    }
}

// Buffer flags and 3-D algorithm by the sound's flags, the hardware class
// and the preset; hardware streams count.
TEST_F(SndDsTest, CreateSoundAsksForTheBufferTheModeNeeds) {
    // What every sound buffer asks for: its own volume, and to stay audible when the window loses
    // the focus.
    const DWORD base = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
    // A stream is refilled behind its play position, so it asks for the more exact position
    // reports.
    const DWORD stream = base | DSBCAPS_GETCURRENTPOSITION2;
    // The second flag silences a sound beyond its maximum distance; by default DirectSound would
    // hold it at the level reached there.
    const DWORD threeD = DSBCAPS_CTRL3D | DSBCAPS_MUTE3DATMAXDISTANCE;
    // Only streams go to hardware, and only with the hardware mode on; other new buffers are
    // software masters. Pan is dropped for 3-D sounds, since DirectSound does not allow both
    // controls on one buffer. Software 3-D takes its algorithm from the preset, while a hardware
    // stream has the hardware one even at preset 0.
    const struct {
        int hardwareMode;
        int preset;
        uint32_t flags;
        DWORD expect;
        GUID algorithm;
        int hardwareSounds;
    } cases[] = {
        {0, 2, 0, base | DSBCAPS_LOCSOFTWARE, DS3DALG_DEFAULT, 0},
        {0, 2, SND_FLAG_STREAMING, stream | DSBCAPS_LOCSOFTWARE, DS3DALG_DEFAULT, 0},
        {1, 2, SND_FLAG_STREAMING, stream | DSBCAPS_LOCHARDWARE, kHardwareAlgorithm, 1},
        {1, 2, 0, base | DSBCAPS_LOCSOFTWARE, DS3DALG_DEFAULT, 0},
        {0, 2, SND_FLAG_PITCH, base | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY,
         DS3DALG_DEFAULT, 0},
        {0, 2, SND_FLAG_PAN, base | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLPAN, DS3DALG_DEFAULT, 0},
        {0, 0, SND_FLAG_3D, base | DSBCAPS_LOCSOFTWARE | threeD, DS3DALG_NO_VIRTUALIZATION, 0},
        {0, 2, SND_FLAG_3D | SND_FLAG_PAN, base | DSBCAPS_LOCSOFTWARE | threeD,
         DS3DALG_NO_VIRTUALIZATION, 0},
        {0, 3, SND_FLAG_3D, base | DSBCAPS_LOCSOFTWARE | threeD, kHardwareAlgorithm, 0},
        {0, 4, SND_FLAG_3D, base | DSBCAPS_LOCSOFTWARE | threeD, kHardwareAlgorithm, 0},
        {1, 0, SND_FLAG_3D | SND_FLAG_STREAMING, stream | DSBCAPS_LOCHARDWARE | threeD,
         kHardwareAlgorithm, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " mode " << c.hardwareMode
                                        << " preset " << c.preset);
        // With 300 voices the hardware mode gives class 0; without voices or mode it is class 2.
        // The assertion below makes sure the case really runs in the class meant.
        Start(c.hardwareMode, c.hardwareMode ? 300 : 0, c.preset);
        ASSERT_EQ(SndGetHardwareClass(), c.hardwareMode ? 0 : 2);
        SndBuffer b = Create(c.flags);
        ASSERT_NE(b, nullptr);
        const DsCall call = DsTraceLast("CreateSoundBuffer");
        EXPECT_EQ(call.args[1], c.expect);
        // A traced creation holds the 3-D algorithm's GUID as two words, arguments 5 and 6, so the
        // expected one is split in the same way.
        const auto algorithm = DsGuidWords(c.algorithm);
        EXPECT_EQ(call.args[5], algorithm.first);
        EXPECT_EQ(call.args[6], algorithm.second);
        EXPECT_EQ(d->ops->GetHardwareSoundCount(d), c.hardwareSounds);
        Release(b);
        EXPECT_EQ(d->ops->GetHardwareSoundCount(d), 0);
        // The engine has to be down before the next case can start it with another mode and
        // preset. The buffer was released first, while its device was still running.
        SndShutdown();
    }
}

// Without a 3-D primary buffer there is no listener: the 3-D flag is
// ignored (pan is asked instead), positions, distances and the listener
// are never set.
TEST_F(SndDsTest, WithoutAListenerThreeDIsSkipped) {
    // Only the 3-D form of the primary buffer is refused. The plain one is still made, so the
    // start succeeds but has no listener.
    DsFaultAdd({"CreateSoundBuffer", DSERR_INVALIDPARAM, -1,
                {{1, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D}}});
    Start(0);
    // With the 3-D flag ignored, pan no longer conflicts with it and is granted.
    SndBuffer b = Create(SND_FLAG_3D | SND_FLAG_PAN);
    EXPECT_EQ(DsTraceLast("CreateSoundBuffer").args[1],
              DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLPAN);
    SndInfo info{};
    // The play still carries the 3-D flag, so the device itself has to notice that there is no
    // listener and skip the 3-D calls.
    info.flags = SND_FLAG_3D;
    const SndWaveFormat pcm = Pcm(1, 22050);
    d->ops->PlaySound(d, &info, &pcm, b);
    const float at[3] = {1, 2, 3};
    d->ops->SetSoundPosition(d, b, at);
    d->ops->UpdateListener(d, at, at);
    d->ops->SetListenerParams(d, 2, 0.1f, 10, 100);
    for (const char* call : {"SetMinDistance", "SetMaxDistance", "SetPosition", "SetOrientation",
                             "CommitDeferredSettings", "SetRolloffFactor"})
        EXPECT_EQ(DsTraceCount(call), 0u) << call;
    // Keeping the value in the settings lets a later start with a listener use it.
    EXPECT_FLOAT_EQ(SndDsDeviceOf(d)->rolloff, 2.0f) << "kept all the same";
}

// Values handed to the buffers: volume raised to the floor, pan and pitch
// truncated toward zero, looping by the flags that loop a buffer.
TEST_F(SndDsTest, VolumesPansFrequenciesAndLoops) {
    Start(0);
    SndBuffer b = Create(SND_FLAG_PAN | SND_FLAG_PITCH);
    // DirectSound volumes are hundredths of a decibel, from -10000 (silence) to 0 (full). The
    // value -12000 is below that range and is raised to -10000; the others pass unchanged.
    for (const auto& [volume, expect] : {std::pair{-12000, -10000}, {-10000, -10000}, {-1, -1},
                                         {0, 0}}) {
        d->ops->SetVolume(d, b, volume);
        // The trace stores arguments as unsigned 64-bit words, so a negative value has to be cast
        // back before comparing.
        EXPECT_EQ(int32_t(DsTraceLast("SetVolume").args[0]), expect);
    }
    // Only values below the floor are corrected. DirectSound can attenuate but not amplify, so a
    // volume above 0 is a caller's error and asserts.
    EXPECT_ASSERT(d->ops->SetVolume(d, b, 1), "volume <= DSBVOLUME_MAX");
    // Pan is scaled by 10000 and its fraction cut off: 0.33339 gives 3333.9 and so 3333, and the
    // negative one gives -3333, where rounding down would give -3334.
    for (const auto& [pan, expect] : {std::pair{0.5f, 5000}, {-1.0f, -10000}, {0.33339f, 3333},
                                      {-0.33339f, -3333}}) {
        d->ops->SetPan(d, b, pan);
        EXPECT_EQ(int32_t(DsTraceLast("SetPan").args[0]), expect) << pan;
    }
    const SndWaveFormat pcm = Pcm(1, 22050);
    // Each of the three bits must loop the buffer by itself, and with none of them the sound plays
    // once.
    for (const uint32_t flags : {0u, 0x10u, 0x4000u, 0x40000000u}) {
        SndInfo info{};
        info.flags = flags | SND_FLAG_PAN | SND_FLAG_PITCH;
        info.finalVolume = -300;
        info.pan = 0.5f;
        info.pitch = 1.5f;
        d->ops->PlaySound(d, &info, &pcm, b);
        EXPECT_EQ(int32_t(DsTraceLast("SetVolume").args[0]), -300);
        EXPECT_EQ(int32_t(DsTraceLast("SetPan").args[0]), 5000);
        // Pitch multiplies the format's rate: 1.5 * 22050 = 33075.
        EXPECT_EQ(DsTraceLast("SetFrequency").args[0], 33075u);
        EXPECT_EQ(DsTraceLast("Play").args[2], flags ? DSBPLAY_LOOPING : 0u) << flags;
    }
    // Ending a loop is a second Play without the looping flag. The buffer is not stopped, so the
    // pass under way is heard to its end.
    d->ops->EndLoop(d, b);
    EXPECT_EQ(DsTraceLast("Play").args, (std::vector<uint64_t>{0, 0, 0}));
    d->ops->SetFrequency(d, b, 11025);
    EXPECT_EQ(DsTraceLast("SetFrequency").args[0], 11025u);
    // The plus sign turns each lambda into a plain function pointer. All of them then have one
    // type, which the braced list needs.
    for (auto op : {+[](SndDevice* dev) { dev->ops->SetVolume(dev, nullptr, 0); },
                    +[](SndDevice* dev) { dev->ops->EndLoop(dev, nullptr); },
                    +[](SndDevice* dev) { dev->ops->IsSoundPlaying(dev, nullptr); },
                    +[](SndDevice* dev) { dev->ops->ReleaseSound(dev, nullptr); }})
        EXPECT_ASSERT(op(d), "dsb");
    EXPECT_ASSERT(d->ops->DuplicateSound(d, nullptr), "old_dsb");
}

// The device keeps the engine's contract on the mixer's clock: a one-shot
// ends after its length, a loop wraps, EndLoop plays the pass out, a copy
// plays apart, data written at creation is read back.
TEST_F(SndDsTest, TheDeviceKeepsTheContract) {
    Start(0);
    std::vector<uint8_t> data(22050);
    // Neighbouring bytes differ, so data written at a wrong offset would be seen when it is read
    // back.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    SndBuffer once = Create(0, 22050, data.data(), 44100);  // 250 ms
    EXPECT_EQ(Read(once, 22050), data);
    // Same size and rate as the one-shot: 22050 bytes are 11025 frames. The streaming flag is what
    // makes it loop.
    SndBuffer loop = Create(SND_FLAG_STREAMING, 22050, nullptr, 44100);
    SndBuffer copy = d->ops->DuplicateSound(d, once);
    ASSERT_NE(copy, nullptr);
    m_buffers.push_back(copy);
    EXPECT_EQ(DsTraceCount("DuplicateSoundBuffer"), 1u) << "class 2: a software duplicate";
    SndInfo info{};
    const SndWaveFormat pcm = Pcm(1, 44100);
    d->ops->PlaySound(d, &info, &pcm, once);
    info.flags = SND_FLAG_STREAMING;
    d->ops->PlaySound(d, &info, &pcm, loop);
    // The mixer advances by frames. 11000 of the 11025 leave 25 to play, so the one-shot must
    // still be running.
    DsTestMix(11000);
    EXPECT_TRUE(d->ops->IsSoundPlaying(d, once));
    EXPECT_FALSE(d->ops->IsSoundPlaying(d, copy)) << "never played";
    // 11100 frames in all, past the end of the one-shot and 75 frames into the loop's second pass.
    DsTestMix(100);
    EXPECT_FALSE(d->ops->IsSoundPlaying(d, once));
    uint32_t position = 0;
    ASSERT_TRUE(d->ops->GetPlayPosition(d, loop, &position));
    // Positions are in bytes: 22200 - 22050 = 150, which is those 75 frames.
    EXPECT_EQ(position, 11100u * 2 - 22050) << "wrapped";
    EXPECT_TRUE(d->ops->IsSoundPlaying(d, loop));
    d->ops->EndLoop(d, loop);
    // The second pass has 11025 - 75 = 10950 frames left. Mixing one fewer must leave the buffer
    // playing, and two more must take it past the end.
    DsTestMix(11025 - 75 - 1);
    EXPECT_TRUE(d->ops->IsSoundPlaying(d, loop));
    DsTestMix(2);
    EXPECT_FALSE(d->ops->IsSoundPlaying(d, loop)) << "the pass played out";

    // A lock that wraps comes in two parts adding up to the request.
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // The region starts 50 bytes before the buffer's end at 22050, so the other 50 bytes lie at
    // its start.
    ASSERT_TRUE(d->ops->LockRegion(d, loop, 22000, 100, &p1, &n1, &p2, &n2));
    EXPECT_EQ(n1, 50u);
    EXPECT_EQ(n2, 50u);
    d->ops->UnlockSound(d, loop, p1, n1, p2, n2);
}

// The first creation failure marks a lost driver; lock and unlock
// failures are logged with the result.
TEST_F(SndDsTest, CreateSoundFailures) {
    Start(0);
    const uint8_t data[100] = {};
    // An ordinary creation failure is logged and gives null, but the device does not count as
    // lost.
    DsFaultAdd({"CreateSoundBuffer", DSERR_GENERIC, 1, {}});
    EXPECT_EQ(Create(0), nullptr);
    EXPECT_TRUE(Logged(2, u"DsDevice::CreateSound() failed 0x80004005"));
    EXPECT_EQ(d->ops->IsDeviceLost(d), 0);
    // Data is handed over in the next call because the buffer is locked to be filled; without data
    // the planted Lock failure would not be met.
    DsFaultAdd({"Lock", DSERR_GENERIC, 1, {}});
    // Taken before the failing creation, so the difference shows that neither reference leaks on
    // that path.
    const unsigned released = DsTraceCount("Release");
    EXPECT_EQ(Create(0, 100, data), nullptr);
    EXPECT_TRUE(Logged(2, u"DsDev::CreateSound() lock failed 0x80004005"));
    EXPECT_EQ(DsTraceCount("Release"), released + 2) << "the first interface and the buffer";
    // By the time of the unlock the data is already copied. The failure is therefore logged at the
    // lower severity and the buffer is still returned.
    DsFaultAdd({"Unlock", DSERR_INVALIDCALL, 1, {}});
    EXPECT_NE(Create(0, 100, data), nullptr);
    EXPECT_TRUE(Logged(0, u"DsDev::CreateSound() unlock failed 0x88780032"));
    // DSERR_NODRIVER, unlike the general error above, marks the device lost. The mark stays until
    // ClearDeviceLost removes it.
    DsFaultAdd({"CreateSoundBuffer", DSERR_NODRIVER, 1, {}});
    EXPECT_EQ(Create(0), nullptr);
    EXPECT_EQ(d->ops->IsDeviceLost(d), 1);
    d->ops->ClearDeviceLost(d);
    EXPECT_EQ(d->ops->IsDeviceLost(d), 0);
}

// A lost buffer is restored once and locked again; a second loss fails.
// GetStatus without a driver marks the device lost.
TEST_F(SndDsTest, ALostBufferIsRestoredOnce) {
    Start(0);
    SndBuffer b = Create(0);
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // With one loss the sequence is lock, restore, lock, and it succeeds. With two the second lock
    // fails as well and the call gives up. Both passes therefore count two locks and one restore,
    // which shows that the retry is bounded.
    for (const int losses : {1, 2}) {
        DsTraceClear();
        DsFaultAdd({"Lock", DSERR_BUFFERLOST, losses, {}});
        const bool locked = d->ops->LockRegion(d, b, 0, 10, &p1, &n1, &p2, &n2);
        EXPECT_EQ(locked, losses == 1);
        EXPECT_EQ(DsTraceCount("Restore"), 1u);
        EXPECT_EQ(DsTraceCount("Lock"), 2u);
        if (locked)
            d->ops->UnlockSound(d, b, p1, n1, p2, n2);
    }
    // A failed status query reads as not playing, so a caller sees the sound as ended and learns
    // of the loss from IsDeviceLost.
    DsFaultAdd({"GetStatus", DSERR_NODRIVER, 1, {}});
    EXPECT_EQ(d->ops->IsSoundPlaying(d, b), 0);
    EXPECT_EQ(d->ops->IsDeviceLost(d), 1);
}

// Copies by hardware class: a hardware copy of the data while voices last
// (class 1: 3-D sounds only), else a software duplicate, but none in
// class 0.
TEST_F(SndDsTest, DuplicateSoundFollowsTheHardwareClass) {
    std::vector<uint8_t> data(4410);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 3 + 1);
    // 300 voices give class 0, 20 give class 1 and none class 2. A maximum of 0 forbids hardware
    // copies whatever the card has left. Class 0 then yields no buffer, while class 1 still falls
    // back to a software duplicate.
    const struct {
        const char* name;
        unsigned voices;  // hardware voices of the machine
        int maxSounds;    // the device's setting
        uint32_t flags;
        bool expectBuffer, expectHardware;
    } cases[] = {
        {"class 0", 300, 256, SND_FLAG_3D, true, true},
        {"class 0 at the maximum", 300, 0, 0, false, false},
        {"class 0 out of voices", 300, 256, 0, false, false},
        {"class 1, 2-D", 20, 256, 0, true, false},
        {"class 1, 3-D", 20, 256, SND_FLAG_3D, true, true},
        {"class 1, 3-D at the maximum", 20, 0, SND_FLAG_3D, true, false},
        {"class 2", 0, 256, SND_FLAG_3D, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.voices ? 1 : 0, c.voices);
        // Changed after the start, so DuplicateSound must look at the current setting. It is set
        // in each case because it outlives the engine's shutdown.
        d->ops->SetMaxHardwareSounds(d, c.maxSounds);
        // The master is not a stream and so is made in software. Any hardware sound counted below
        // is therefore the copy.
        SndBuffer master = Create(c.flags, 4410, data.data());
        ASSERT_NE(master, nullptr);
        // Shrinks the card to the voices already taken, so none is free for the copy. The case is
        // found by these words in its name, which must stay if it is renamed.
        if (std::string(c.name).find("out of voices") != std::string::npos)
            DsTestSetHardwareBuffers(DsTestHardwareBuffersInUse());
        DsTraceClear();
        SndBuffer copy = d->ops->DuplicateSound(d, master);
        EXPECT_EQ(copy != nullptr, c.expectBuffer);
        EXPECT_EQ(d->ops->GetHardwareSoundCount(d), c.expectHardware ? 1 : 0);
        // DuplicateSoundBuffer is the software path, where both buffers share one memory. A
        // hardware copy is a new buffer filled from the master, so the call must not appear for
        // it.
        EXPECT_EQ(DsTraceCount("DuplicateSoundBuffer"), c.expectBuffer && !c.expectHardware);
        if (copy) {
            m_buffers.push_back(copy);
            EXPECT_EQ(Read(copy, 4410), data);
            Release(copy);
        }
        EXPECT_EQ(d->ops->GetHardwareSoundCount(d), 0);
        Release(master);
        SndShutdown();
    }
}

// A hardware copy whose locks fail is released and logged; class 0 then
// has nothing to play.
TEST_F(SndDsTest, AFailedHardwareCopyIsLogged) {
    Start(1, 300);
    SndBuffer master = Create(0, 4410);
    // The copy's lock comes first, the master's second.
    for (const int after : {0, 1}) {
        // The last field lets that many calls pass before the fault strikes: 0 refuses the copy's
        // lock, and 1 lets it through and refuses the master's.
        DsFaultAdd({"Lock", DSERR_GENERIC, 1, {}, false, after});
        // The hardware copy already exists when a lock fails, so coming back to this number shows
        // that it was given up.
        const unsigned inUse = DsTestHardwareBuffersInUse();
        EXPECT_EQ(d->ops->DuplicateSound(d, master), nullptr);
        EXPECT_TRUE(Logged(0, u"DsDev::DsLock() failed 0x80004005"));
        EXPECT_EQ(DsTestHardwareBuffersInUse(), inUse) << "the copy was released";
        EXPECT_EQ(d->ops->GetHardwareSoundCount(d), 0);
        DsFaultClear();
    }
    // Both unlocks fail, but only after the data was copied, so the copy is kept and counted.
    DsFaultAdd({"Unlock", DSERR_GENERIC, 2, {}});
    SndBuffer copy = d->ops->DuplicateSound(d, master);
    ASSERT_NE(copy, nullptr);
    m_buffers.push_back(copy);
    // Called only to refill m_lines for the count below; its answer is not used.
    Logged(0, u"");
    unsigned unlockLines = 0;
    for (const auto& line : m_lines)
        unlockLines += line.second.find(u"DsUnlock failed 0x80004005") != std::u16string::npos;
    EXPECT_EQ(unlockLines, 2u);
    EXPECT_EQ(d->ops->GetHardwareSoundCount(d), 1);
}

// The hardware count goes down only with a hardware buffer's last
// reference.
TEST_F(SndDsTest, ReleaseLowersTheCountWithTheLastReference) {
    Start(1, 300);
    const SndWaveFormat pcm = Pcm(1, 22050);
    // Made without Create because the test balances the references itself. Listed in m_buffers,
    // the buffer would be released once too often.
    SndBuffer stream = d->ops->CreateSound(d, SND_FLAG_STREAMING, &pcm, 4410, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(d->ops->GetHardwareSoundCount(d), 1);
    // Two references now. The first release must leave the count at 1, since the buffer and its
    // voice still exist, and only the second lowers it.
    d->ops->AddRefSound(d, stream);
    d->ops->ReleaseSound(d, stream);
    EXPECT_EQ(d->ops->GetHardwareSoundCount(d), 1);
    d->ops->ReleaseSound(d, stream);
    EXPECT_EQ(d->ops->GetHardwareSoundCount(d), 0);
}

// 3-D plays set distances from the record's or the default distance and
// the factors, and the position, all deferred; the listener commits them.
// A lost device sets none.
TEST_F(SndDsTest, ThreeDPlaysAndTheListener) {
    Start(0);
    // The arguments are the rolloff, the minimum and maximum factors and the default distance.
    d->ops->SetListenerParams(d, 0.5f, 0.2f, 20.0f, 500.0f);
    // On a running device the rolloff is applied at once, while the start sets it deferred.
    EXPECT_EQ(DsTraceLast("SetRolloffFactor").args,
              (std::vector<uint64_t>{DsFloatArg(0.5f), DS3D_IMMEDIATE}));
    SndBuffer b = Create(SND_FLAG_3D);
    const SndWaveFormat pcm = Pcm(1, 22050);
    SndInfo info{};
    info.flags = SND_FLAG_3D;
    info.position[0] = 10, info.position[1] = 20, info.position[2] = 30;
    // Without the distance flag the default of 500 counts: 500 * 0.2 = 100 and 500 * 20 = 10000.
    // With it the record's 50 counts: 10 and 1000. The third row is the lost device, whose
    // distances are not read.
    for (const auto& [distanceFlag, lost, minD, maxD] :
         {std::tuple{false, false, 100.0f, 10000.0f}, {true, false, 10.0f, 1000.0f},
          {false, true, 0.0f, 0.0f}}) {
        DsTraceClear();
        info.flags = SND_FLAG_3D | (distanceFlag ? SND_FLAG_DISTANCE : 0);
        // Filled in on every pass, so the first one also shows that the value is ignored without
        // its flag.
        info.distance = 50.0f;
        if (lost) {
            // The planted status failure, met by IsSoundPlaying, is what marks the device lost
            // before the play.
            DsFaultAdd({"GetStatus", DSERR_NODRIVER, 1, {}});
            d->ops->IsSoundPlaying(d, b);
        }
        d->ops->PlaySound(d, &info, &pcm, b);
        if (lost) {
            EXPECT_EQ(DsTraceCount("SetMinDistance"), 0u);
            EXPECT_EQ(DsTraceCount("SetPosition"), 0u);
            d->ops->ClearDeviceLost(d);
            continue;
        }
        EXPECT_EQ(DsTraceLast("SetMinDistance").args,
                  (std::vector<uint64_t>{DsFloatArg(minD), DS3D_DEFERRED}));
        EXPECT_EQ(DsTraceLast("SetMaxDistance").args,
                  (std::vector<uint64_t>{DsFloatArg(maxD), DS3D_DEFERRED}));
        EXPECT_EQ(DsTraceLast("SetPosition").args,
                  (std::vector<uint64_t>{DsFloatArg(10), DsFloatArg(20), DsFloatArg(30),
                                         DS3D_DEFERRED}));
    }
    const float at[3] = {4, 5, 6};
    d->ops->SetSoundPosition(d, b, at);
    EXPECT_EQ(DsTraceLast("SetPosition").args,
              (std::vector<uint64_t>{DsFloatArg(4), DsFloatArg(5), DsFloatArg(6), DS3D_DEFERRED}));
    DsTraceClear();
    const float facing[3] = {0, 1, 0};
    d->ops->UpdateListener(d, at, facing);
    EXPECT_EQ(DsTraceMethods(), "SetPosition SetOrientation CommitDeferredSettings");
    // The front vector comes first, unchanged from the facing, and then the top vector, (0, 0,
    // -1), at right angles to it.
    EXPECT_EQ(DsTraceLast("SetOrientation").args,
              (std::vector<uint64_t>{DsFloatArg(0), DsFloatArg(1), DsFloatArg(0), DsFloatArg(0),
                                     DsFloatArg(0), DsFloatArg(-1), DS3D_DEFERRED}));
}

// The first fault at the commit changes nothing; the second loses the
// device, and the engine turns sound off at its next update.
TEST_F(SndDsTest, TheSecondCommitFaultLosesTheDevice) {
    Start(0);
    // Two calls raise an exception. The first is met by the direct update below, the second by the
    // engine's own.
    DsFaultAdd({"CommitDeferredSettings", 0, 2, {}, true});
    const float at[3] = {0, 0, 0}, facing[3] = {0, 1, 0};
    d->ops->UpdateListener(d, at, facing);
    EXPECT_EQ(d->ops->IsDeviceLost(d), 0);
    EXPECT_FALSE(Logged(-1, u"CommitDeferredSettings"));
    // Gives the engine a listener and moves its clock on, so that SndUpdate reaches the device's
    // listener update and then sees the loss.
    SndSetListener(at, facing);
    SndTestAdvance(100);
    SndUpdate();
    EXPECT_EQ(SndDsGetState().listenerFaults, 2u);
    EXPECT_TRUE(Logged(
        2, u"DsDevice::UpdateListener(): Unhandled exception in CommitDeferredSettings()."));
    EXPECT_TRUE(TestLogHas(m_lines, 2, u"A serious sound error occurred, turning off sound."));
    EXPECT_TRUE(SndIsNullDevice());
}

// The hardware count stays exact while the decode thread makes and
// releases hardware streams beside the game thread.
TEST_F(SndDsTest, TheHardwareCountIsSafeAcrossThreads) {
    Start(1, 300);
    // Well above what the threads can hold at once, so the limit never decides between a hardware
    // and a software buffer here.
    d->ops->SetMaxHardwareSounds(d, 1000);
    SndBuffer master = Create(SND_FLAG_3D, 4410);
    const SndWaveFormat pcm = Pcm(1, 22050);
    // Each thread holds one buffer at a time, made and released through the operations directly:
    // m_buffers has no lock, so Create and Release must not be used from two threads.
    auto work = [&](bool streams) {
        for (int i = 0; i < 200; ++i) {
            SndBuffer b = streams ? d->ops->CreateSound(d, SND_FLAG_STREAMING, &pcm, 4410, nullptr)
                                  : d->ops->DuplicateSound(d, master);
            if (b)
                d->ops->ReleaseSound(d, b);
        }
    };
    std::thread decode(work, true);
    work(false);
    // The counts are read only after the thread has ended, so nothing is still in flight.
    decode.join();
    EXPECT_EQ(d->ops->GetHardwareSoundCount(d), 0);
    EXPECT_EQ(DsTestHardwareBuffersInUse(), 1u) << "the EAX buffer";
}


// ---- EAX and the device report ------------------------------------------------

namespace dseaxtest {

const std::vector<GUID> kEax2 = {DSPROPSETID_EAX20_ListenerProperties,
                                 DSPROPSETID_EAX20_BufferProperties};
const std::vector<GUID> kEax3 = {DSPROPSETID_EAX30_ListenerProperties,
                                 DSPROPSETID_EAX30_BufferProperties};
// The last FX slot stands at index 4 and the level test removes it by that index, so the order
// must be kept.
const std::vector<GUID> kEax4 = {EAXPROPERTYID_EAX40_Context, EAXPROPERTYID_EAX40_FXSlot0,
                                 EAXPROPERTYID_EAX40_FXSlot1, EAXPROPERTYID_EAX40_FXSlot2,
                                 EAXPROPERTYID_EAX40_FXSlot3, EAXPROPERTYID_EAX40_Source};
const std::vector<GUID> kEax5 = {EAXPROPERTYID_EAX50_Context, EAXPROPERTYID_EAX50_FXSlot0,
                                 EAXPROPERTYID_EAX50_FXSlot1, EAXPROPERTYID_EAX50_FXSlot2,
                                 EAXPROPERTYID_EAX50_FXSlot3, EAXPROPERTYID_EAX50_Source};

// Joins the groups in the order given, so a set's index in the first group is also its index in
// the result.
std::vector<GUID> Sets(std::initializer_list<std::vector<GUID>> groups) {
    std::vector<GUID> all;
    for (const auto& g : groups)
        all.insert(all.end(), g.begin(), g.end());
    return all;
}

// A record whose every word differs: the integer words (by index) negative
// whole numbers, the others fractions.
template <class Record>
Record Distinct(std::initializer_list<unsigned> ints, int seed, std::string* words) {
    // The record is treated as plain 4-byte words, so it must have no padding and a size divisible
    // by 4.
    constexpr unsigned kWords = sizeof(Record) / 4;
    uint32_t w[kWords];
    for (unsigned i = 0; i < kWords; ++i) {
        if (std::find(ints.begin(), ints.end(), i) != ints.end()) {
            // Seed 1 and word 2 give -(1000 + 74 + 1) = -1075, so integer words differ within a
            // record and between seeds.
            const int32_t v = -(seed * 1000 + int32_t(i) * 37 + 1);
            std::memcpy(&w[i], &v, 4);
        } else {
            // Seed 1 and word 3 give 0.5 + 0.375 + 0.0625 = 0.9375. Sums of sixteenths are exact
            // in a float, so the bits do not depend on rounding.
            const float f = float(seed) * 0.5f + float(i) * 0.125f + 0.0625f;
            std::memcpy(&w[i], &f, 4);
        }
        // A space, eight digits and the terminating zero fill the 10 bytes exactly.
        char hex[10];
        std::snprintf(hex, sizeof hex, " %08x", w[i]);
        *words += hex;
    }
    Record r;
    std::memcpy(&r, w, sizeof r);
    return r;
}

// Prints the bytes in memory order, while Distinct writes each word as a number. The reference
// therefore has to do the packing itself to agree.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

// The property writes after the first `from`.
std::vector<DsPropertyWrite> WritesSince(size_t from) {
    std::vector<DsPropertyWrite> all = DsTestPropertyWrites();
    // The start is held to the list's size, so a mark beyond the end gives an empty list.
    return std::vector<DsPropertyWrite>(all.begin() + std::min(from, all.size()), all.end());
}

const std::string kTitle = "*--> DirectSound Device Info <--*";

std::string Sections() {
    return SndTestReportSections();
}

unsigned SectionCount(const std::string& text) {
    unsigned n = 0;
    for (size_t at = text.find(kTitle); at != std::string::npos; at = text.find(kTitle, at + 1))
        ++n;
    return n;
}

// The text of the last device section.
std::string LastSection(const std::string& text) {
    // The report gathers sections over the whole run, so the last title marks the section of the
    // newest start.
    const size_t at = text.rfind(kTitle);
    return at == std::string::npos ? std::string() : text.substr(at + kTitle.size());
}

}  // namespace dseaxtest

// The room and per-sound blocks, byte for byte, against the same fields
// packed by Python's struct (tools/dseax_ref.py): EAX 2.0 with the maximum
// at 2, EAX 3.0 at 3, each from three records whose words all differ.
TEST_F(SndDsTest, EaxBlocksMatchTheReferencePacking) {
    using namespace dseaxtest;
    DsTestSetPropertySets(Sets({kEax2, kEax3}));
    std::string request;
    std::vector<std::string> ours;
    for (const int level : {2, 3}) {
        SCOPED_TRACE(level);
        // The maximum comes before the start because the device reads it at Initialize.
        d->ops->SetEaxLevel(d, level);
        // 20 voices give class 1, where the duplicate of a 3-D sound goes to hardware. The
        // software master itself would get no occlusion block.
        Start(1, 20);
        ASSERT_EQ(SndDsGetState().eaxLevelInUse, level);
        SndBuffer master = Create(SND_FLAG_3D);
        SndBuffer hw = d->ops->DuplicateSound(d, master);
        ASSERT_NE(hw, nullptr);
        m_buffers.push_back(hw);
        ASSERT_EQ(d->ops->GetHardwareSoundCount(d), 1) << "a hardware 3-D copy";
        // Remembers how many writes there are already, so that only those of the loop below are
        // compared.
        const size_t from = DsTestPropertyWrites().size();
        for (int seed = 1; seed <= 3; ++seed) {
            std::string roomWords, soundWords;
            // The listed indices are the integer words of each record; a change to the record's
            // fields has to be followed here and in the list below.
            const SndEnvironment room = Distinct<SndEnvironment>({0, 1, 2, 7, 16}, seed, &roomWords);
            const SndSoundEnvironment sound =
                Distinct<SndSoundEnvironment>({0, 1, 2, 3, 5, 8, 10}, seed, &soundWords);
            d->ops->SetEnvironment(d, &room);
            d->ops->SetSoundEnvironment(d, hw, &sound);
            // One request line per block, in the order the device writes them: the room and then
            // the sound for each seed. The comparison at the end pairs the lines by position.
            request += (level == 2 ? "listener20" : "listener30") + roomWords + "\n";
            request += (level == 2 ? "buffer20" : "buffer30") + soundWords + "\n";
        }
        const std::vector<DsPropertyWrite> writes = WritesSince(from);
        ASSERT_EQ(writes.size(), 6u);
        for (size_t i = 0; i < writes.size(); ++i) {
            // Rooms and sounds alternate, so even writes carry the listener's property set and odd
            // ones the buffer's.
            const bool listener = i % 2 == 0;
            const GUID& set = level == 2 ? (listener ? DSPROPSETID_EAX20_ListenerProperties
                                                     : DSPROPSETID_EAX20_BufferProperties)
                                         : (listener ? DSPROPSETID_EAX30_ListenerProperties
                                                     : DSPROPSETID_EAX30_BufferProperties);
            EXPECT_TRUE(GuidEqual(writes[i].set, set)) << i;
            EXPECT_EQ(writes[i].id, 1u);
            EXPECT_EQ(writes[i].result, DS_OK);
            ours.push_back(Hex(writes[i].data));
        }
        Release(hw);
        Release(master);
        SndShutdown();
    }
    // The reference runs once for all requests. Running out of its lines before the 12 blocks are
    // compared is a failure.
    std::istringstream reference(TestRunReference("tools/dseax_ref.py", request));
    std::string line;
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_TRUE(std::getline(reference, line)) << i;
        EXPECT_EQ(ours[i], line) << "block " << i;
    }
}

// The level by the sets a card supports and the maximum: the highest
// supported that the maximum allows, a forbidden one falling through; in
// use at most 3; the room block by the level in use; nothing without a
// hardware 3-D buffer.
TEST_F(SndDsTest, EaxLevelsByTheCardAndTheMaximum) {
    using namespace dseaxtest;
    const auto all = Sets({kEax5, kEax4, kEax3, kEax2});
    std::vector<GUID> slot3Missing = Sets({kEax4, kEax3, kEax2});
    // Removes the fourth FX slot of EAX 4, so every set of a level is needed for it to count and
    // this card falls to 3.
    slot3Missing.erase(slot3Missing.begin() + 4);
    // Detection goes downward: with the 5.0 and 2.0 sets and a maximum of 4, level 5 is forbidden,
    // 4 and 3 are not supported, and 2 is left. An EAX 3 card limited to 2 ends at 0, since it
    // lacks the 2.0 sets. The room block is 56 bytes at level 2 and 112 at level 3.
    const struct {
        const char* name;
        std::vector<GUID> sets;
        unsigned voices;
        int maximum;
        int detected, inUse;
        const char* report;
        size_t roomBytes;  // 0: no block
    } cases[] = {
        {"EAX 5 card", all, 20, 5, 5, 3, "EAX 5", 112},
        {"EAX 5 card, maximum 4", all, 20, 4, 4, 3, "EAX 4", 112},
        {"EAX 5 card, maximum 2", all, 20, 2, 2, 2, "EAX 2", 56},
        {"EAX 5 card, maximum 1", all, 20, 1, 0, 0, "None", 0},
        {"5.0 and 2.0 sets, maximum 4", Sets({kEax5, kEax2}), 20, 4, 2, 2, "EAX 2", 56},
        {"4.0 without its last FX slot", slot3Missing, 20, 5, 3, 3, "EAX 3", 112},
        {"EAX 3 card, maximum 2", kEax3, 20, 2, 0, 0, "None", 0},
        {"no EAX", {}, 20, 5, 0, 0, "None", 0},
        {"no hardware 3-D buffers", all, 0, 5, 0, 0, "None", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lets the once-a-process report be written again for this case. It also restores the
        // settings, so the maximum is set after it.
        SndDsResetModule();
        DsTestSetHardwareBuffers(c.voices);
        DsTestSetPropertySets(c.sets);
        d->ops->SetEaxLevel(d, c.maximum);
        ASSERT_EQ(d->ops->Initialize(d), 1);
        EXPECT_EQ(d->ops->Get3dChannels(d), int(c.voices));
        EXPECT_EQ(SndDsGetState().haveEaxBuffer, c.voices > 0);
        EXPECT_EQ(d->ops->GetEaxLevel(d), c.detected);
        EXPECT_EQ(SndDsGetState().eaxLevelInUse, c.inUse);
        EXPECT_NE(LastSection(Sections()).find(std::string("EAX support  = ") + c.report + "\r\n"),
                  std::string::npos);
        const size_t from = DsTestPropertyWrites().size();
        const SndEnvironment room{};
        d->ops->SetEnvironment(d, &room);
        const std::vector<DsPropertyWrite> writes = WritesSince(from);
        ASSERT_EQ(writes.size(), c.roomBytes ? 1u : 0u);
        if (c.roomBytes) {
            EXPECT_EQ(writes[0].data.size(), c.roomBytes);
            EXPECT_EQ(writes[0].result, DS_OK);
        }
        d->ops->Shutdown(d);
    }
}

// Only hardware 3-D buffers get an occlusion block: not a software buffer,
// its software duplicate or no buffer; a refused one is ignored. A refused
// room block turns EAX off (the EAX buffer goes) until the next start.
TEST_F(SndDsTest, SoundBlocksGoToHardwareBuffersAndARefusedRoomEndsEax) {
    using namespace dseaxtest;
    DsTestSetPropertySets(kEax3);
    Start(1, 20);
    ASSERT_EQ(SndDsGetState().eaxLevelInUse, 3);
    SndBuffer master = Create(SND_FLAG_3D);
    SndBuffer hw = d->ops->DuplicateSound(d, master);
    ASSERT_NE(hw, nullptr);
    m_buffers.push_back(hw);
    // Stops further hardware copies, so the next duplicate of the same master is a software one.
    d->ops->SetMaxHardwareSounds(d, 0);
    SndBuffer soft = d->ops->DuplicateSound(d, master);
    ASSERT_NE(soft, nullptr);
    m_buffers.push_back(soft);
    ASSERT_EQ(DsTraceCount("DuplicateSoundBuffer"), 1u) << "a software duplicate";

    const SndSoundEnvironment sound{};
    const SndEnvironment room{};
    size_t from = DsTestPropertyWrites().size();
    // A missing buffer is skipped quietly here, unlike in the operations that assert on null.
    for (SndBuffer b : {master, soft, SndBuffer(nullptr)})
        d->ops->SetSoundEnvironment(d, b, &sound);
    EXPECT_TRUE(WritesSince(from).empty());
    DsFaultAdd({"Set", DSERR_GENERIC, 1, {}});
    d->ops->SetSoundEnvironment(d, hw, &sound);
    EXPECT_EQ(SndDsGetState().eaxLevelInUse, 3) << "a refused sound block is ignored";
    d->ops->SetSoundEnvironment(d, hw, &sound);
    d->ops->SetEnvironment(d, &room);
    std::vector<DsPropertyWrite> writes = WritesSince(from);
    // A refused write is recorded too, with its result: the refused sound block, the accepted one
    // of 72 bytes and the room of 112.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].result, DSERR_GENERIC);
    EXPECT_EQ(writes[1].data.size(), 72u);
    EXPECT_EQ(writes[2].data.size(), 112u);

    // Taken before the room is refused; the one voice fewer afterwards is the EAX buffer's.
    const unsigned hardwareBefore = DsTestHardwareBuffersInUse();
    DsFaultAdd({"Set", DSERR_GENERIC, 1, {}});
    d->ops->SetEnvironment(d, &room);
    SndDsState st = SndDsGetState();
    EXPECT_EQ(st.eaxLevelInUse, 0);
    EXPECT_FALSE(st.haveEaxBuffer || st.haveEaxProperties);
    EXPECT_EQ(DsTestHardwareBuffersInUse(), hardwareBefore - 1) << "the EAX buffer was released";
    EXPECT_EQ(d->ops->GetEaxLevel(d), 3) << "the detected level stays";
    EXPECT_TRUE(Logged(2, u"DsDev::SetEaxProperty() failed 0x80004005; EAX is off"));
    from = DsTestPropertyWrites().size();
    // Once EAX is off neither operation writes anything, although the hardware copy still exists.
    d->ops->SetEnvironment(d, &room);
    d->ops->SetSoundEnvironment(d, hw, &sound);
    EXPECT_TRUE(WritesSince(from).empty());

    Release(soft);
    Release(hw);
    Release(master);
    SndShutdown();
    Start(1, 20);
    EXPECT_EQ(SndDsGetState().eaxLevelInUse, 3) << "on again at the next start";
}

// The report section: the default playback device's driver when it is
// found, only the counts otherwise; none when the enumeration fails; once
// a process however often the device starts. The names reach the system
// description the crash report carries.
TEST_F(SndDsTest, TheDeviceReportNamesTheDefaultDevice) {
    using namespace dseaxtest;
    const std::string kCounts =
        "3D channels  = 4\r\n2D channels  = 4\r\nEAX support  = None\r\nDevice count = 1\r\n";
    const std::string kDriver =
        "Description  = Primary Sound Driver\r\nModule       = qvmix.sys\r\n"
        "Version (MS) = 0x00010002\r\nVersion (LS) = 0x00030004\r\n";
    // Each case changes one thing about the driver or the enumeration; ANSI changes only the way
    // the version is read.
    enum Change { NONE, ANSI, NO_DEFAULT, NO_TRANSLATION, NO_VERSION, ENUMERATION_FAILS };
    const struct {
        const char* name;
        Change change;
        bool section;
        std::string text;
        const char *device, *vendor;
    } cases[] = {
        {"the default device's driver", NONE, true,
         kDriver + "Company      = Quorvane Audio\r\n" + kCounts, "Primary Sound Driver",
         "Quorvane Audio"},
        {"the same by the ANSI functions", ANSI, true,
         kDriver + "Company      = Quorvane Audio\r\n" + kCounts, "Primary Sound Driver",
         "Quorvane Audio"},
        {"no default playback device", NO_DEFAULT, true, kCounts, "Unknown Device",
         "Unknown Vendor"},
        {"a driver without an English table", NO_TRANSLATION, true, kDriver + kCounts,
         "Primary Sound Driver", "Unknown Vendor"},
        {"a driver without a version", NO_VERSION, true, kCounts, "Unknown Device",
         "Unknown Vendor"},
        {"the enumeration fails", ENUMERATION_FAILS, false, "", "Unknown Device",
         "Unknown Vendor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SndDsResetModule();
        // Takes away the driver registered for the case before, so that this case's description is
        // the one in force.
        ModuleReset();
        DsFaultClear();
        SndDsTestSetWin9x(c.change == ANSI);
        ModuleDesc driver = DsoundDriverModuleDesc();
        if (c.change == NO_DEFAULT)
            DsFaultAdd({"GetDeviceID", DSERR_NODRIVER, -1, {}});
        // 1031 is the German language identifier. The version numbers need no language table and
        // stay in the report, but the company line goes.
        if (c.change == NO_TRANSLATION)
            driver.language = 1031;
        if (c.change == NO_VERSION)
            driver.hasVersion = false;
        if (c.change == ENUMERATION_FAILS)
            DsFaultAdd({"DirectSoundEnumerateA", DSERR_GENERIC, -1, {}});
        ModuleRegister(driver);
        // Sections of earlier cases stay in the report, so only the increase can be checked.
        const unsigned before = SectionCount(Sections());
        Start(1, 4);
        // Three starts in all, of which only the first may add a section. The names must still be
        // there after the last.
        for (int again = 0; again < 2; ++again) {
            SndShutdown();
            Start(1, 4);
        }
        const std::string text = Sections();
        EXPECT_EQ(SectionCount(text), before + (c.section ? 1 : 0)) << "once a process";
        if (c.section)
            EXPECT_EQ(LastSection(text), "\r\n" + c.text + "\r\n");
        EXPECT_STREQ(d->ops->GetDeviceName(d), c.device);
        EXPECT_STREQ(d->ops->GetVendorName(d), c.vendor);
        OsSystemInfo info;
        OsGetSystemInfo(&info);
        // The field has a fixed size and need not end in a zero, so the length is bounded by the
        // field.
        EXPECT_EQ(std::string(info.soundName, strnlen(info.soundName, sizeof info.soundName)),
                  c.device);
        // The description keeps at most 16 characters of the vendor's name, so the expected name
        // is cut in the same way.
        EXPECT_EQ(std::string(info.soundText, strnlen(info.soundText, sizeof info.soundText)),
                  std::string(c.vendor).substr(0, 16));
        // The two channel counts of 4 are packed from bit 4 and from bit 16, which gives 0x40040.
        EXPECT_EQ(info.soundNumbers, 4u << 4 | 4u << 16);
        SndShutdown();
    }
}

}  // namespace
