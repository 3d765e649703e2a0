// Preference records come from the login and game servers. Whatever bytes a
// record holds, reading it must not fault, and what it leaves behind must
// still build a record within the size the server takes.
#include <cstdint>
#include <cstdlib>

#include "qv/pref/pref.h"

namespace {

void Ignore(uint32_t, void*) {}
void NoTimer(float, unsigned) {}
void NoTimerRemove(unsigned) {}
bool ResetLocal() { return true; }  // never read a profile from disk here

// Returns the environment that was in place, which the run puts back: the
// seed corpus also replays inside the test executable, where later tests
// expect the preferences' broadcasts to reach their frames.
PrefEnv Start() {
    const PrefEnv previous = PrefGetEnv();
    PrefEnv env = previous;
    env.broadcast = Ignore;
    env.isPlayback = [] { return 0; };
    env.timerAdd = NoTimer;
    env.timerRemove = NoTimerRemove;
    env.resetLocal = ResetLocal;
    PrefSetEnv(&env);
    if (!PrefIsLoaded())
        PrefLoad();
    return previous;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192)
        return 0;
    const PrefEnv previous = Start();
    PrefResetServer();
    unsigned location = data[0] & 1;
    PrefDataLoad(location, unsigned(size - 1), size > 1 ? data + 1 : nullptr);
    uint8_t blob[4096];
    unsigned bytes = PrefDataBuild(location, blob, sizeof blob);
    unsigned limit = location ? PREF_CHARACTER_MAX_BYTES : PREF_ACCOUNT_MAX_BYTES;
    if (bytes > limit)
        std::abort();
    PrefSetEnv(&previous);
    return 0;
}
