// For benchmarks that use the engine: it starts once per process, whichever
// benchmark runs first.
#pragma once

#include "base/startup.h"
#include "engine/startup.h"

inline void BenchEngineStartOnce() {
    static const bool started = [] {
        BaseStartup();
        EngineStartup();
        return true;
    }();
    (void)started;
}
