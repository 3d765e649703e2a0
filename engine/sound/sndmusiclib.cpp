// The optional music library's binding (sndmusiclib.h).
//
// The bindings are made before the decode thread starts and cleared after
// it ended; the instance number and the state are read on both threads.
#include "engine/sound/sndmusiclib.h"

#include <atomic>

#include "engine/sound/snddevice.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/ostext.h"
#include "base/os/win32/exe/registry.h"
#include "base/rtl/path.h"
#include "platform/module/module.h"

namespace sndmusiclib {

// Binds an external music module at run time and passes its PCM stream on under instance numbers.
// MusicDllLoad fills the function table, and every failure goes through MusicDllUnload, which
// clears it again. MusicDllStart hands out a number that the stop, format, data and volume calls
// must present; a number that is no longer current gets 0 or no effect. The state value moves
// alongside, from installed to ready to streaming and back to ready on a stop.
struct Instance {
    win::HMODULE module = nullptr;
    MusicLibInitializeFn initialize = nullptr;
    MusicLibDestroyFn destroy = nullptr;
    MusicLibSetLoggingFn setLogging = nullptr;
    MusicLibStartFn start = nullptr;
    MusicLibStopFn stop = nullptr;
    MusicLibGetFormatFn getFormat = nullptr;
    MusicLibGetDataFn getData = nullptr;
    MusicLibGetVolumeFn getVolume = nullptr;
};
Instance s_instance;
std::atomic<uint32_t> s_current{0};  // 0: no stream
uint32_t s_lastInstance;
std::atomic<int32_t> s_state{MUSIC_DLL_NONE};

// A missing export leaves null in the table, while those bound earlier stay set until the unload.
template <class Fn>
bool Bind(const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(win::GetProcAddress(s_instance.module, name));
    return *out != nullptr;
}

// Zero is tested first because s_current is also 0 while idle, and the two would match.
bool IsCurrent(uint32_t instance) {
    return instance && instance == s_current.load();
}

}  // namespace sndmusiclib

int MusicDllLoad() {
    using namespace sndmusiclib;
    // Clears an INSTALLED left by an earlier load, which the unload below would otherwise keep.
    s_state.store(MUSIC_DLL_NONE);
    char16_t folder[MUSIC_DLL_PATH_CHARS + 1];
    OsRegReadString(MUSIC_DLL_REG_KEY, MUSIC_DLL_REG_VALUE, folder, MUSIC_DLL_PATH_CHARS + 1);
    if (!folder[0]) {
        MusicDllUnload();
        return 0;
    }
    // Set before the module is tried, so that each later failure reports 1 rather than 0.
    s_state.store(MUSIC_DLL_INSTALLED);
    char16_t path[MUSIC_DLL_PATH_CHARS + 64];
    PathCombine(path, folder, MUSIC_DLL_FILE, MUSIC_DLL_PATH_CHARS + 64);
    char narrow[(MUSIC_DLL_PATH_CHARS + 64) * 3];
    OsStrToAnsi(narrow, path, sizeof narrow);
    s_instance.module = win::LoadLibraryA(narrow);
    if (!s_instance.module) {
        MusicDllUnload();
        return 0;
    }
    // Binding stops at the first missing export. From the third on, destroy is already bound, so
    // the unload calls it although initialize never ran.
    if (!Bind("MusicLibInitialize", &s_instance.initialize) ||
        !Bind("MusicLibDestroy", &s_instance.destroy) ||
        !Bind("MusicLibSetLogging", &s_instance.setLogging) ||
        !Bind("MusicLibStart", &s_instance.start) || !Bind("MusicLibStop", &s_instance.stop) ||
        !Bind("MusicLibGetFormat", &s_instance.getFormat) ||
        !Bind("MusicLibGetData", &s_instance.getData) ||
        !Bind("MusicLibGetVolume", &s_instance.getVolume)) {
        MusicDllUnload();
        return 0;
    }
    if (!s_instance.initialize()) {
        MusicDllUnload();
        return 0;
    }
    s_state.store(MUSIC_DLL_READY);
    return 1;
}

void MusicDllUnload() {
    using namespace sndmusiclib;
    // Must come before FreeLibrary, as the function's code lives in the module.
    if (s_instance.destroy)
        s_instance.destroy();
    const win::HMODULE module = s_instance.module;
    s_instance = Instance{};
    s_current.store(0);
    if (module)
        win::FreeLibrary(module);
    // INSTALLED survives so a failed load stays visible; ready and streaming fall back to 0.
    if (s_state.load() != MUSIC_DLL_INSTALLED)
        s_state.store(MUSIC_DLL_NONE);
}

uint32_t MusicDllStart(const int32_t* block) {
    using namespace sndmusiclib;
    // A refused start leaves the current number and state as they were.
    if (!s_instance.start || !s_instance.start(block))
        return 0;
    // 0 names no stream: the numbers skip it when they wrap.
    if (!++s_lastInstance)
        ++s_lastInstance;
    s_current.store(s_lastInstance);
    s_state.store(MUSIC_DLL_STREAMING);
    return s_lastInstance;
}

void MusicDllStop(uint32_t instance) {
    using namespace sndmusiclib;
    if (!IsCurrent(instance))
        return;
    ASSERT_TEXT(s_instance.stop, "s_instance.stop");
    s_instance.stop();
    s_current.store(0);
    s_state.store(MUSIC_DLL_READY);
}

int32_t MusicDllGetFormat(uint32_t instance, SndWaveFormat* format) {
    using namespace sndmusiclib;
    if (!IsCurrent(instance))
        return 0;
    ASSERT_TEXT(s_instance.getFormat, "s_instance.getFormat");
    return s_instance.getFormat(format);
}

uint32_t MusicDllGetData(uint32_t instance, void* dest, uint32_t bytes) {
    using namespace sndmusiclib;
    if (!IsCurrent(instance))
        return 0;
    ASSERT_TEXT(s_instance.getData, "s_instance.getData");
    uint32_t done = 0;
    while (done < bytes) {
        // A library that claims more than was asked gives only what fits.
        const uint32_t n = s_instance.getData(static_cast<uint8_t*>(dest) + done, bytes - done);
        if (!n)
            break;
        // Clamping keeps done at or below bytes, so bytes - done cannot wrap. For 4096 bytes at
        // 1000 a call, the fifth call asks for the last 96.
        done += n < bytes - done ? n : bytes - done;
    }
    return done;
}

int32_t MusicDllGetVolume(uint32_t instance) {
    using namespace sndmusiclib;
    if (!IsCurrent(instance))
        return 0;
    ASSERT_TEXT(s_instance.getVolume, "s_instance.getVolume");
    return s_instance.getVolume(instance);
}

int32_t MusicDllGetState() {
    return sndmusiclib::s_state.load();
}
