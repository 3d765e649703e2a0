// The call trace's and failure injection's test side (d3d9test.h): turning
// the trace on, reading it, the faults and the adapters tests choose. Test
// support: the tests and benchmarks link it, the program does not.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d9/tracepriv.h"

namespace win {

namespace {

using d3d::s_traceActive;
using d3d::TraceState;
using Lock = std::unique_lock<std::mutex>;

}  // namespace

// Sets the active flag as well as on, since CTraceCall tests that flag before it takes the lock
// and skips both trace and faults while it is false.
void D3dTestReset() {
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    s_traceActive.store(true, std::memory_order_release);
    g.on = true;
    g.calls.clear();
    // A call begun before the reset still holds its old index; the new generation stops its
    // destructor from writing a result into the call that takes that slot next.
    ++g.generation;
    g.faults.clear();
    g.adapters.clear();
    g.adaptersSet = false;
}

// An empty list counts as no choice, not as a machine without adapters.
void D3dTestSetAdapters(std::vector<D3dProfile> adapters) {
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    g.adapters = std::move(adapters);
    g.adaptersSet = !g.adapters.empty();
}

std::vector<D3dCall> D3dTrace() {
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    return g.calls;
}

void D3dTraceClear() {
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    g.calls.clear();
    ++g.generation;
}

unsigned D3dTraceCount(const char* method) {
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    return unsigned(std::count_if(g.calls.begin(), g.calls.end(),
                                  [&](const D3dCall& c) { return c.method == method; }));
}

// Searches from the newest call back; with no match the record's method name is empty.
D3dCall D3dTraceLast(const char* method) {
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    for (auto it = g.calls.rbegin(); it != g.calls.rend(); ++it) {
        if (it->method == method)
            return *it;
    }
    return D3dCall{"", {}, 0};
}

std::string D3dTraceMethods() {
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    std::string out;
    for (const D3dCall& c : g.calls) {
        if (!out.empty())
            out += ' ';
        out += c.method;
    }
    return out;
}

// Faults are tried in the order added, even with the trace off. A count of 0 is dropped here
// because CTraceCall counts down from positive numbers only and would keep such a fault for ever.
void D3dFaultAdd(D3dFault fault) {
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    s_traceActive.store(true, std::memory_order_release);
    if (fault.times != 0)
        g.faults.push_back(std::move(fault));
}

void D3dFaultClear() {
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    g.faults.clear();
}

}  // namespace win
