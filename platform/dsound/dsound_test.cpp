// The DirectSound stand-in over the mixer's virtual clock: what a buffer
// sounds like after deferred and immediate 3-D settings, hardware voices
// and descriptor sizes, duplicates sharing data, COM counts, and the
// trace's faults.
#include "platform/dsound/dsoundtest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/module/module.h"
#include "testing/testing.h"

namespace {

using namespace win;

class DsStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the device is made, because only devices made after it run on the
        // virtual clock.
        DsTestReset();
        ASSERT_EQ(DirectSoundCreate8(nullptr, &m_ds, nullptr), DS_OK);
        ASSERT_EQ(m_ds->SetCooperativeLevel(reinterpret_cast<HWND>(0x10), DSSCL_PRIORITY), DS_OK);
    }
    void TearDown() override {
        // Each entry stands for one reference, so an object reached through two interfaces is
        // listed, and released, twice.
        for (IDsUnknown* o : m_objects)
            o->Release();
        // SetUp may have failed before a device existed. The count of 0 shows that no buffer or
        // interface left a reference on the device object itself.
        if (m_ds)
            EXPECT_EQ(m_ds->Release(), 0u);
        EXPECT_EQ(DsTestDevicesAlive(), 0u) << "every buffer and the device went";
    }
    // Creates a buffer and expects a given result, DS_OK unless the test names another. A created
    // buffer is put on the release list; a refused one leaves b null, so nothing is listed and the
    // caller gets null. The size argument lets a test pass the older descriptor or a wrong size.
    IDirectSoundBuffer* Make(DWORD flags, DWORD bytes, DWORD size = DSBUFFERDESC_BYTES,
                             HRESULT expect = DS_OK) {
        // A primary buffer is described without a format; the others take the shared mono format.
        DSBUFFERDESC desc{size, flags, bytes, 0, (flags & DSBCAPS_PRIMARYBUFFER) ? nullptr : &m_mono,
                          {}};
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), expect) << std::hex << flags;
        if (b)
            m_objects.push_back(b);
        return b;
    }
    // Fills a buffer with a constant level.
    static void Fill(IDirectSoundBuffer* b, DWORD bytes, int16_t level) {
        // Locks from offset 0 for the whole length, so the region cannot wrap and n1 must equal
        // bytes. A failed ASSERT here leaves Fill but not the calling test.
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
        ASSERT_EQ(n1, bytes);
        // Samples are 16 bits, so n1 bytes hold n1 / 2 of them: 88200 bytes take 44100 values.
        for (DWORD i = 0; i < n1 / 2; ++i)
            static_cast<int16_t*>(p1)[i] = level;
        ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    }
    // The mean absolute left sample of the next frames.
    static double Level(unsigned frames) {
        // The mixer writes interleaved stereo, two values a frame, so the left samples are at the
        // even indexes. Each call consumes its frames: two calls of 1000 measure two successive
        // stretches of sound.
        std::vector<int16_t> out(frames * 2);
        AudSystemMix(DsTestMixer(), out.data(), frames);
        double sum = 0;
        for (unsigned i = 0; i < frames; ++i)
            sum += std::abs(out[2 * i]);
        return sum / frames;
    }
    IDirectSound8* m_ds = nullptr;
    // References the test owns, one entry for each, released by TearDown in the order they were
    // added.
    std::vector<IDsUnknown*> m_objects;
    // The derived fields must agree: one channel of 16 bits gives 2 bytes a block, and 44100
    // blocks a second give 88200 bytes a second.
    const WAVEFORMATEX m_mono{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
};

// A deferred position is not heard until the listener commits; an
// immediate one is heard at once. The listener's own settings wait too.
TEST_F(DsStandIn, DeferredThreeDSettingsWaitForTheCommit) {
    IDirectSoundBuffer* primary = Make(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0);
    IDirectSound3DListener* listener = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener,
                                      reinterpret_cast<void**>(&listener)),
              DS_OK);
    // QueryInterface added a reference for the listener, which is owed apart from the primary
    // buffer's own.
    m_objects.push_back(listener);
    // 88200 bytes are one second of the mono format; the looping flag below keeps it sounding
    // through all the measurements.
    IDirectSoundBuffer* b = Make(DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 88200);
    Fill(b, 88200, 8000);
    IDirectSound3DBuffer* b3d = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)), DS_OK);
    m_objects.push_back(b3d);
    // Distance 1 with a minimum distance of 1 is the unattenuated case, which makes near the
    // reference level for the rest of the test.
    ASSERT_EQ(b3d->SetPosition(0, 0, 1, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b3d->SetMinDistance(1, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const double near = Level(1000);
    EXPECT_GT(near, 1000);

    ASSERT_EQ(b3d->SetPosition(0, 0, 50, DS3D_DEFERRED), DS_OK);
    EXPECT_NEAR(Level(1000), near, near * 0.01) << "deferred: not yet";
    ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
    // At distance 50 with a minimum distance of 1 the usual inverse rolloff gives about a fiftieth
    // of near, well under the tenth asked for.
    const double far = Level(1000);
    EXPECT_LT(far, near / 10) << "committed";

    // A rolloff of 0 deferred, then committed: no attenuation by distance.
    ASSERT_EQ(listener->SetRolloffFactor(0, DS3D_DEFERRED), DS_OK);
    // The extra 1 keeps the tolerance at least one sample step wide when far is only a small
    // number.
    EXPECT_NEAR(Level(1000), far, far * 0.05 + 1);
    ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
    EXPECT_NEAR(Level(1000), near, near * 0.05);
    // A bad value is refused at the call, even when deferred, and does not wait for the commit.
    EXPECT_EQ(b3d->SetMinDistance(0, DS3D_DEFERRED), DSERR_INVALIDPARAM);
    // Passing b3d again loses nothing, since its earlier reference is already in m_objects.
    EXPECT_EQ(primary->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)),
              DSERR_NOINTERFACE);
}

// Hardware voices exist only up to the machine's count and come back with
// the last reference; both descriptor sizes are taken, no other.
TEST_F(DsStandIn, HardwareVoicesAndDescriptorSizes) {
    // The reset left no hardware voices, so the first request for one fails.
    Make(DSBCAPS_LOCHARDWARE, 1000, DSBUFFERDESC_BYTES, DSERR_INVALIDCALL);
    DsTestSetHardwareBuffers(1);
    IDirectSoundBuffer* hw = Make(DSBCAPS_LOCHARDWARE, 1000, DSBUFFERDESC1_BYTES);
    // The single voice is taken by hw, so a second buffer is refused although its descriptor is
    // valid.
    Make(DSBCAPS_LOCHARDWARE, 1000, DSBUFFERDESC_BYTES, DSERR_INVALIDCALL);
    EXPECT_EQ(DsTestHardwareBuffersInUse(), 1u);
    IDirectSoundBuffer* dup = nullptr;
    EXPECT_EQ(m_ds->DuplicateSoundBuffer(hw, &dup), DSERR_ALLOCATED) << "a copy needs a voice too";
    DSBCAPS caps{};
    ASSERT_EQ(hw->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwFlags, DSBCAPS_LOCHARDWARE);
    // The count goes from 1 to 2 and back to 1; the voice must stay in use until the final Release
    // returns 0.
    hw->AddRef();
    EXPECT_EQ(hw->Release(), 1u);
    // Taken off the list first, or TearDown would release a buffer that is already gone.
    m_objects.erase(std::find(m_objects.begin(), m_objects.end(), hw));
    EXPECT_EQ(hw->Release(), 0u);
    EXPECT_EQ(DsTestHardwareBuffersInUse(), 0u);
    IDirectSoundBuffer* soft = Make(0, 1000);
    ASSERT_EQ(soft->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwFlags, DSBCAPS_LOCSOFTWARE) << "software unless asked";
    for (const DWORD size : {0u, 24u, 40u})
        Make(0, 1000, size, DSERR_INVALIDPARAM);
    // The two locations contradict each other, which is a bad parameter and not a shortage of
    // voices.
    Make(DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE, 1000, DSBUFFERDESC_BYTES, DSERR_INVALIDPARAM);
    Make(0, 1001, DSBUFFERDESC_BYTES, DSERR_INVALIDPARAM);  // not whole samples
}

// Property sets: a hardware buffer supports the sets a test chose, a
// software one none; every Set is recorded with its bytes and result, a
// faulted one too.
TEST_F(DsStandIn, PropertySetsOfHardwareBuffersAndTheirWrites) {
    const GUID chosen = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Differs from chosen in the last byte alone, so a comparison that stops early would take them
    // for the same set.
    const GUID other = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 9}};
    DsTestSetHardwareBuffers(1);
    DsTestSetPropertySets({chosen});
    IKsPropertySet* hw = nullptr;
    IKsPropertySet* soft = nullptr;
    ASSERT_EQ(Make(DSBCAPS_LOCHARDWARE | DSBCAPS_CTRL3D, 16)
                  ->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&hw)),
              DS_OK);
    // The buffer from Make and this interface each hold a reference, and both are listed.
    m_objects.push_back(hw);
    ASSERT_EQ(Make(DSBCAPS_CTRL3D, 16)->QueryInterface(IID_IKsPropertySet,
                                                        reinterpret_cast<void**>(&soft)),
              DS_OK);
    m_objects.push_back(soft);
    // Starts at a value that is neither answer, so the checks show that the call wrote it,
    // including the 0 for an unsupported set.
    ULONG support = 9;
    // Support goes by set, so an arbitrary property number is accepted.
    EXPECT_EQ(hw->QuerySupport(chosen, 0x10001, &support), DS_OK);
    EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
    EXPECT_EQ(hw->QuerySupport(other, 1, &support), DSERR_UNSUPPORTED);
    EXPECT_EQ(support, 0u);
    EXPECT_EQ(soft->QuerySupport(chosen, 1, &support), DSERR_UNSUPPORTED);

    uint8_t data[3] = {7, 8, 9};
    EXPECT_EQ(hw->Set(chosen, 1, nullptr, 0, data, 3), DS_OK);
    EXPECT_EQ(hw->Set(other, 1, nullptr, 0, data, 2), DSERR_UNSUPPORTED);
    EXPECT_EQ(soft->Set(chosen, 1, nullptr, 0, data, 1), DSERR_UNSUPPORTED);
    // With no argument conditions and a count of 1, this hits the next Set, whichever buffer it is
    // called on.
    DsFaultAdd({"Set", DSERR_GENERIC, 1, {}});
    EXPECT_EQ(hw->Set(chosen, 2, nullptr, 0, data, 3), DSERR_GENERIC);
    const std::vector<DsPropertyWrite> writes = DsTestPropertyWrites();
    // One accepted, two unsupported and one faulted write make four, in call order.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_TRUE(GuidEqual(writes[0].set, chosen));
    EXPECT_EQ(writes[0].id, 1u);
    EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(writes[0].result, DS_OK);
    EXPECT_TRUE(GuidEqual(writes[1].set, other));
    EXPECT_EQ(writes[1].data.size(), 2u);
    EXPECT_EQ(writes[2].result, DSERR_UNSUPPORTED);
    EXPECT_EQ(writes[3].id, 2u);
    EXPECT_EQ(writes[3].result, DSERR_GENERIC);
}

// A duplicate plays the original's data on its own voice and keeps it when
// the original goes; a one-shot stops at its end, a loop plays its pass out
// once Play drops the looping flag.
TEST_F(DsStandIn, DuplicatesShareDataAndPlayApart) {
    IDirectSoundBuffer* a = Make(DSBCAPS_CTRLVOLUME, 4410);  // 50 ms
    Fill(a, 4410, 6000);
    IDirectSoundBuffer* dup = nullptr;
    ASSERT_EQ(m_ds->DuplicateSoundBuffer(a, &dup), DS_OK);
    // The test gives up the original's reference itself, so the list must no longer hold it.
    m_objects.erase(std::find(m_objects.begin(), m_objects.end(), a));
    EXPECT_EQ(a->Release(), 0u);
    m_objects.push_back(dup);
    ASSERT_EQ(dup->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_GT(Level(3000), 3000) << "the data outlived the original";
    DWORD status = 0, play = 0;
    ASSERT_EQ(dup->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    ASSERT_EQ(dup->GetCurrentPosition(&play, nullptr), DS_OK);
    // 3000 frames of 2 bytes are 6000 bytes; less one pass of 4410 the play position is 1590.
    EXPECT_EQ(play, 3000u * 2 % 4410) << "wrapped";
    // Play on a sounding buffer changes the looping flag and does not rewind; the frame count
    // below depends on that.
    ASSERT_EQ(dup->Play(0, 0, 0), DS_OK);
    // A pass is 2205 frames and 3000 % 2205 is 795, so mixing 1409 frames leaves the buffer one
    // frame short of its end.
    Level(2205 - 3000 % 2205 - 1);
    ASSERT_EQ(dup->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING) << "the rest of the pass";
    // Two frames cross the end, and without the looping flag the buffer stops there.
    Level(2);
    ASSERT_EQ(dup->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u) << "the pass played out";
    // The lowest volume DirectSound takes is -10000, so this is one step too low.
    ASSERT_EQ(dup->SetVolume(-10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(dup->SetPan(0), DSERR_INVALIDCALL) << "no pan control";
}

// Faults answer their result for their count where their arguments match,
// or raise; every call is traced with its result.
TEST_F(DsStandIn, FaultsAndTheTrace) {
    IDirectSoundBuffer* b = Make(0, 100);
    // Drops the calls made by SetUp and Make, so that the method list and index below start at the
    // first Lock.
    DsTraceClear();
    // The pair means that argument 0 of Lock, the offset, must be 50.
    DsFaultAdd({"Lock", DSERR_BUFFERLOST, 1, {{0, 50}}});
    DsFaultAdd({"GetStatus", DSERR_NODRIVER, 2, {}});
    DsFaultAdd({"Restore", 0, 1, {}, true});
    void* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(b->Lock(0, 10, &p, &n, nullptr, nullptr, 0), DS_OK) << "offset 0 does not match";
    EXPECT_EQ(b->Unlock(p, n, nullptr, 0), DS_OK);
    EXPECT_EQ(b->Lock(50, 10, &p, &n, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(b->Lock(50, 10, &p, &n, nullptr, nullptr, 0), DS_OK) << "once only";
    EXPECT_EQ(b->Unlock(p, n, nullptr, 0), DS_OK);
    DWORD status = 0;
    EXPECT_EQ(b->GetStatus(&status), DSERR_NODRIVER);
    EXPECT_EQ(b->GetStatus(&status), DSERR_NODRIVER);
    EXPECT_EQ(b->GetStatus(&status), DS_OK);
    // The raised fault leaves Restore as an exception, yet the call still appears in the trace
    // checked next.
    EXPECT_THROW(b->Restore(), DsFault);
    EXPECT_EQ(DsTraceMethods(), "Lock Unlock Lock Lock Unlock GetStatus GetStatus GetStatus Restore");
    EXPECT_EQ(DsTraceLast("Lock").args, (std::vector<uint64_t>{50, 10, 0}));
    // Index 2 is the third call, the faulted Lock at offset 50.
    EXPECT_EQ(DsTrace()[2].result, DSERR_BUFFERLOST);
}

// The module exports what the device loads, and names one device.
TEST(DsModule, ExportsAndEnumeration) {
    ModuleReset();
    HMODULE m = LoadLibraryA("DSOUND.DLL");
    ASSERT_NE(m, nullptr);
    auto enumerate = reinterpret_cast<DirectSoundEnumerateAProc>(GetProcAddress(m, "DirectSoundEnumerateA"));
    auto deviceId = reinterpret_cast<GetDeviceIDProc>(GetProcAddress(m, "GetDeviceID"));
    ASSERT_TRUE(enumerate && deviceId && GetProcAddress(m, "DirectSoundCreate8"));
    std::vector<std::string> names;
    // The lambda captures nothing so that it converts to the plain callback type; the list travels
    // through the context pointer.
    ASSERT_EQ(enumerate(
                  [](GUID* id, const char* description, const char*, void* ctx) -> BOOL {
                      GUID def{};
                      // EXPECT is used because ASSERT can only stand in a function returning void.
                      EXPECT_EQ(GetDeviceID(&DSDEVID_DefaultPlayback, &def), DS_OK);
                      EXPECT_TRUE(GuidEqual(*id, def));
                      static_cast<std::vector<std::string>*>(ctx)->push_back(description);
                      // A nonzero answer asks for further devices, so a second one would show up
                      // in names.
                      return 1;
                  },
                  &names),
              DS_OK);
    EXPECT_EQ(names, std::vector<std::string>{"Primary Sound Driver"});
    GUID out{};
    // An interface identifier names no device, which gives the failing case.
    EXPECT_EQ(deviceId(&IID_IKsPropertySet, &out), DSERR_NODRIVER);
    EXPECT_TRUE(FreeLibrary(m));
}

}  // namespace
