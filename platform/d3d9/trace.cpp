// The call trace, failure injection and the adapters tests install
// (d3d9test.h): what the device's calls record and meet. Tests set them
// through the device's test support (trace_testsupport.cpp).
//
// Locking: one lock guards the trace, the faults and the adapter list; no
// device code runs under it.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/d3d9/internal.h"
#include "platform/d3d9/tracepriv.h"

namespace win {

namespace d3d {

std::atomic<bool> s_traceActive{false};

TraceState& TraceGlobals() {
    static TraceState s_state;
    return s_state;
}

}  // namespace d3d

namespace {

using d3d::s_traceActive;
using d3d::TraceState;

// A program that runs for hours must not keep every call: the trace is
// kept only once a test asks for it, and only this many calls.
constexpr size_t kMaxCalls = size_t(1) << 20;

using Lock = std::unique_lock<std::mutex>;

}  // namespace

namespace d3d {

namespace {
thread_local unsigned t_depth;  // traced calls running on this thread
}  // namespace

CTraceCall::CTraceCall(const char* method, std::initializer_list<uint64_t> args)
    : m_recorded(t_depth++ == 0) {
    if (!m_recorded)
        return;
    if (!s_traceActive.load(std::memory_order_acquire)) {
        m_recorded = false;
        return;
    }
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    m_generation = g.generation;
    m_index = SIZE_MAX;  // not kept
    std::vector<uint64_t> a(args);
    if (g.on && g.calls.size() < kMaxCalls) {
        m_index = g.calls.size();
        g.calls.push_back(D3dCall{method, a, 0});
    }
    for (auto it = g.faults.begin(); it != g.faults.end(); ++it) {
        if (it->method != method)
            continue;
        bool match = std::all_of(it->where.begin(), it->where.end(), [&](const auto& w) {
            return w.first < a.size() && a[w.first] == w.second;
        });
        if (!match)
            continue;
        m_faulted = true;
        m_fault = it->result;
        if (it->times > 0 && --it->times == 0)
            g.faults.erase(it);
        break;
    }
}

CTraceCall::~CTraceCall() {
    --t_depth;
    if (!m_recorded)
        return;
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    if (g.generation == m_generation && m_index < g.calls.size())
        g.calls[m_index].result = m_result;
}

bool TraceOn() {
    if (!s_traceActive.load(std::memory_order_acquire))
        return false;
    TraceState& g = d3d::TraceGlobals();
    Lock l(g.lock);
    return g.on;
}

std::vector<D3dProfile> CurrentAdapters() {
    {
        TraceState& g = d3d::TraceGlobals();
        Lock l(g.lock);
        if (g.adaptersSet)
            return g.adapters;
        if (g.on)  // a test that chose no adapters has the first profile's
            return {D3dProfiles().front()};
    }
    return ProgramAdapters();
}

}  // namespace d3d

}  // namespace win
