// Sound scripts are downloaded programs. Whatever the file's bytes, the
// script loads, every run ends within its instruction budget with a wait
// in range, no assertion is reached and nothing it holds outlives it; on
// the null device, where plays and tracks make handles without sound.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/sound/sndcategory.h"
#include "engine/sound/sndscript.h"
#include "engine/sound/sndtest.h"

#include "base/services/riff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    std::vector<uint8_t> input(data, data + size);
    HRiff riff = RiffOpen(0, unsigned(size), input.data());
    if (!riff)
        return 0;
    const char16_t archive[] = {0x100, 0x101, 0};
    const char16_t local[] = u"/scripts/fuzz.scr";
    HSndScriptCode code = SndScriptCodeLoad(size & 1 ? archive : local, riff);
    HandleClose(riff);
    const float at[3] = {1, 2, 3};
    HSndScriptContext context = SndScriptContextCreate(code, at, 0, 0x8001A000);
    for (unsigned run = 0; run < 16; ++run) {
        const uint32_t wait = SndScriptRun(context);
        if (wait > 300000)
            std::abort();
        if (!wait)
            break;
        SndScriptSetValue(context, run, int32_t(run));
        SndScriptTakeSignal(context);
    }
    SndScriptStop(context, 100);
    HandleClose(context);
    HandleClose(code);
    // The "default" category its plays made goes with the input, and so
    // does the record the test build keeps of every play (one a play
    // number, so a long run of inputs would hold millions).
    SndCategoryDestroyAll();
    SndTestResetStopped();
    return 0;
}
