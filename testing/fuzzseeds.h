// The fuzz targets compiled into a test executable, so their seed corpora
// replay as ordinary tests in the sanitizer build.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzSeedTarget {
    const char* name;   // the fuzz target, e.g. "profile_fuzz"
    const char* seeds;  // its seed folder, relative to the source tree
    int (*run)(const uint8_t* data, size_t size);
    // Ends what the target starts once a process and keeps between inputs
    // (its QvFuzzStop), so the tests after its seeds start from nothing;
    // null when it keeps nothing.
    void (*stop)();
};

// Generated per executable by qv_fuzz_replay (cmake/quorvane.cmake).
extern const FuzzSeedTarget g_fuzzSeedTargets[];
extern const size_t g_fuzzSeedTargetCount;
