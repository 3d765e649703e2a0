// Inside the call trace (trace.cpp): its state, shared with the device's
// test support, which turns it on and reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/d3d9/d3d9test.h"

namespace win::d3d {

// One lock guards the trace, the faults and the adapter list; no device
// code runs under it.
struct TraceState {
    std::mutex lock;
    bool on = false;  // from the first D3dTestReset: the program never asks
    std::vector<D3dCall> calls;
    uint64_t generation = 0;  // bumped by a clear, so calls in flight record nothing
    std::vector<D3dFault> faults;
    std::vector<D3dProfile> adapters;
    bool adaptersSet = false;
};

TraceState& TraceGlobals();

// Set once a test resets the trace or injects a fault: until then (in the
// program, always) a call costs no lock and no allocation.
extern std::atomic<bool> s_traceActive;

}  // namespace win::d3d
