// The optional music library: found through the registry, bound by its
// eight exports, and streamed through the decode thread into a music
// track. The tests register a module of their own that makes a sine.
#include "engine/sound/sndmusiclib.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/snddecode.h"
#include "engine/sound/sndmusic.h"
#include "engine/sound/sndpriv.h"
#include "engine/sound/sndtest.h"

#include "base/os/win32/exe/registry.h"
#include "platform/module/module.h"
#include "testing/testing.h"

namespace {

// The test library: 44.1 kHz stereo 16-bit, a 441 Hz sine, at most 1000
// bytes a call.
struct SineLib {
    int initialized = 0, destroyed = 0, started = 0, stopped = 0;
    int32_t block[6] = {};
    // The decode thread asks for data while the test reads these.
    std::atomic<uint64_t> frame{0};
    std::atomic<uint32_t> dataCalls{0};
};
SineLib s_lib;

int32_t SineInitialize() {
    ++s_lib.initialized;
    return 1;
}
void SineDestroy() {
    ++s_lib.destroyed;
}
void SineSetLogging(int32_t) {}
int32_t SineStart(const int32_t* block) {
    ++s_lib.started;
    std::memcpy(s_lib.block, block, sizeof s_lib.block);
    return 1;
}
void SineStop() {
    ++s_lib.stopped;
}
int32_t SineGetFormat(SndWaveFormat* f) {
    *f = SndWaveFormat{1, 2, 44100, 44100 * 4, 4, 16, 0};
    return 1;
}
int16_t SineSample(uint64_t frame) {
    return int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 441.0 * double(frame) / 44100.0)));
}
uint32_t SineGetData(void* dest, uint32_t bytes) {
    ++s_lib.dataCalls;
    const uint32_t frames = std::min(bytes, 1000u) / 4;
    auto* out = static_cast<uint8_t*>(dest);
    const uint64_t first = s_lib.frame.fetch_add(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const uint16_t v = uint16_t(SineSample(first + i));
        for (int c = 0; c < 2; ++c) {
            out[4 * i + 2 * c] = uint8_t(v);
            out[4 * i + 2 * c + 1] = uint8_t(v >> 8);
        }
    }
    return frames * 4;
}
int32_t SineGetVolume(uint32_t) {
    return -300;
}

const win::ModuleExport kExports[] = {
    {"MusicLibInitialize", win::ModuleProc(SineInitialize)},
    {"MusicLibDestroy", win::ModuleProc(SineDestroy)},
    {"MusicLibSetLogging", win::ModuleProc(SineSetLogging)},
    {"MusicLibStart", win::ModuleProc(SineStart)},
    {"MusicLibStop", win::ModuleProc(SineStop)},
    {"MusicLibGetFormat", win::ModuleProc(SineGetFormat)},
    {"MusicLibGetData", win::ModuleProc(SineGetData)},
    {"MusicLibGetVolume", win::ModuleProc(SineGetVolume)},
};
constexpr char kModule[] = "/opt/qvmusic/QvMusicLib.dll";

class SndMusicLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_lib.initialized = s_lib.destroyed = s_lib.started = s_lib.stopped = 0;
        s_lib.frame = 0;
        s_lib.dataCalls = 0;
        win::RegSetStoreFolder((m_dir.Path() + "/reg").c_str());
        SndTestResetStopped();
    }
    void TearDown() override {
        SndTestResetStopped();
        MusicDllUnload();
        win::ModuleReset();
        win::RegSetStoreFolder(nullptr);
    }
    static void SetPath(const char16_t* folder) {
        win::HKEY key = OsRegCreateKey(win::HKEY_CURRENT_USER, u"Software\\MusicLibrary",
                                       win::KEY_ALL_ACCESS);
        ASSERT_TRUE(key);
        OsRegSetString(key, u"MusicPath", folder);
        OsRegCloseKey(key);
    }
    static void Register(size_t exports) {
        win::ModuleRegister(win::ModuleDesc{kModule, kExports, exports, false, 0, 0});
    }

    TestTempDir m_dir;
};

// Loading: without the registry value the state stays 0; a folder without
// the library, or a library that lacks an export, leaves 1 and nothing
// loaded; the whole library is ready (2).
TEST_F(SndMusicLibTest, LoadStates) {
    EXPECT_EQ(MusicDllLoad(), 0);
    EXPECT_EQ(MusicDllGetState(), MUSIC_DLL_NONE);

    SetPath(u"/opt/qvmusic");
    EXPECT_EQ(MusicDllLoad(), 0) << "no library in the folder";
    EXPECT_EQ(MusicDllGetState(), MUSIC_DLL_INSTALLED);

    Register(7);  // MusicLibGetVolume missing
    EXPECT_EQ(MusicDllLoad(), 0);
    EXPECT_EQ(MusicDllGetState(), MUSIC_DLL_INSTALLED);
    EXPECT_EQ(win::ModuleLoadCount(kModule), 0u) << "unloaded";
    EXPECT_EQ(s_lib.initialized, 0);
    EXPECT_EQ(s_lib.destroyed, 1) << "the unload calls the destroy export once it is bound";

    Register(8);
    EXPECT_EQ(MusicDllLoad(), 1);
    EXPECT_EQ(MusicDllGetState(), MUSIC_DLL_READY);
    EXPECT_EQ(win::ModuleLoadCount(kModule), 1u);
    EXPECT_EQ(s_lib.initialized, 1);
    MusicDllUnload();
    EXPECT_EQ(s_lib.destroyed, 2);
    EXPECT_EQ(MusicDllGetState(), MUSIC_DLL_NONE);
    EXPECT_EQ(win::ModuleLoadCount(kModule), 0u);
}

// A start takes the next instance and streams (3); calls for another
// instance do nothing; data is asked for until the bytes are there.
TEST_F(SndMusicLibTest, InstancesAndData) {
    SetPath(u"/opt/qvmusic");
    Register(8);
    ASSERT_EQ(MusicDllLoad(), 1);
    const int32_t block[6] = {1, 2, 3, 4, 5, 6};
    const uint32_t first = MusicDllStart(block);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(MusicDllGetState(), MUSIC_DLL_STREAMING);
    EXPECT_EQ(s_lib.block[5], 6);
    std::vector<uint8_t> pcm(4096);
    EXPECT_EQ(MusicDllGetData(first + 1, pcm.data(), 4096), 0u);
    EXPECT_EQ(MusicDllGetData(first, pcm.data(), 4096), 4096u);
    EXPECT_EQ(s_lib.dataCalls.load(), 5u) << "1000 bytes a call";
    EXPECT_EQ(int16_t(pcm[400] | pcm[401] << 8), SineSample(100));
    EXPECT_EQ(MusicDllGetVolume(first), -300);
    MusicDllStop(first + 1);
    EXPECT_EQ(s_lib.stopped, 0);
    MusicDllStop(first);
    EXPECT_EQ(s_lib.stopped, 1);
    EXPECT_EQ(MusicDllGetState(), MUSIC_DLL_READY);
    EXPECT_GT(MusicDllStart(block), first);
}

// With the library there, a music track plays the library's stream: four
// seconds of its sine in the buffer; the stream stops when the track goes.
TEST_F(SndMusicLibTest, TrackStreamsTheLibrary) {
    SetPath(u"/opt/qvmusic");
    Register(8);
    SndTestReset();  // the decode thread's start loads the library
    ASSERT_EQ(SndGetMusicLibraryState(), MUSIC_DLL_READY);
    SndSetMusicState(7, 1);
    SndInfo info{};
    info.flags = 3;
    const HMusic music = SndMusicPlay(u"no such file", &info);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((g_sndMusic.queue.empty() || g_sndMusic.queue.front()->state != SND_MUSIC_PLAYING) &&
           std::chrono::steady_clock::now() < end) {
        SndTestAdvance(100);
        SndUpdate();
        std::this_thread::yield();
    }
    ASSERT_FALSE(g_sndMusic.queue.empty());
    const SndTrack* track = g_sndMusic.queue.front();
    ASSERT_EQ(track->state, SND_MUSIC_PLAYING);
    EXPECT_EQ(SndGetMusicLibraryState(), MUSIC_DLL_STREAMING);
    EXPECT_EQ(s_lib.block[1], 7) << "the music mode reached the library";
    EXPECT_EQ(track->info.envelopeVolume, -300);
    EXPECT_EQ(track->format.samplesPerSec, 44100u);
    EXPECT_GE(s_lib.frame.load(), 44100u * 4) << "four seconds filled the buffer";
    HandleClose(music);
    while (!g_sndMusic.queue.empty() && std::chrono::steady_clock::now() < end) {
        SndTestAdvance(100);
        SndUpdate();
        std::this_thread::yield();
    }
    EXPECT_TRUE(g_sndMusic.queue.empty());
    EXPECT_EQ(s_lib.stopped, 1);
    EXPECT_EQ(SndGetMusicLibraryState(), MUSIC_DLL_READY);
}

}  // namespace
