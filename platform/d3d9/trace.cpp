// The call trace, failure injection and the adapters tests install
// (d3d9test.h).
//
// Locking: one lock guards the trace, the faults and the adapter list; no
// device code runs under it.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/d3d9/internal.h"

namespace win {
namespace {


// A program that runs for hours must not keep every call: the trace is
// kept only once a test asks for it, and only this many calls.
constexpr size_t kMaxCalls = size_t(1) << 20;

struct TraceState {
    std::mutex lock;
    bool on = false;  // from the first D3dTestReset: the program never asks
    std::vector<D3dCall> calls;
    uint64_t generation = 0;  // bumped by a clear, so calls in flight record nothing
    std::vector<D3dFault> faults;
    std::vector<D3dProfile> adapters;
    bool adaptersSet = false;
};

TraceState& G() {
    static TraceState s_state;
    return s_state;
}

using Lock = std::unique_lock<std::mutex>;

// Set once a test resets the trace or injects a fault: until then (in the
// program, always) a call costs no lock and no allocation.
std::atomic<bool> s_traceActive{false};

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
    TraceState& g = G();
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
    TraceState& g = G();
    Lock l(g.lock);
    if (g.generation == m_generation && m_index < g.calls.size())
        g.calls[m_index].result = m_result;
}

bool TraceOn() {
    if (!s_traceActive.load(std::memory_order_acquire))
        return false;
    TraceState& g = G();
    Lock l(g.lock);
    return g.on;
}

std::vector<D3dProfile> CurrentAdapters() {
    {
        TraceState& g = G();
        Lock l(g.lock);
        if (g.adaptersSet)
            return g.adapters;
        if (g.on)  // a test that chose no adapters has the first profile's
            return {D3dProfiles().front()};
    }
    return ProgramAdapters();
}

}  // namespace d3d

void D3dTestReset() {
    TraceState& g = G();
    Lock l(g.lock);
    s_traceActive.store(true, std::memory_order_release);
    g.on = true;
    g.calls.clear();
    ++g.generation;
    g.faults.clear();
    g.adapters.clear();
    g.adaptersSet = false;
}

void D3dTestSetAdapters(std::vector<D3dProfile> adapters) {
    TraceState& g = G();
    Lock l(g.lock);
    g.adapters = std::move(adapters);
    g.adaptersSet = !g.adapters.empty();
}

std::vector<D3dCall> D3dTrace() {
    TraceState& g = G();
    Lock l(g.lock);
    return g.calls;
}

void D3dTraceClear() {
    TraceState& g = G();
    Lock l(g.lock);
    g.calls.clear();
    ++g.generation;
}

unsigned D3dTraceCount(const char* method) {
    TraceState& g = G();
    Lock l(g.lock);
    return unsigned(std::count_if(g.calls.begin(), g.calls.end(),
                                  [&](const D3dCall& c) { return c.method == method; }));
}

D3dCall D3dTraceLast(const char* method) {
    TraceState& g = G();
    Lock l(g.lock);
    for (auto it = g.calls.rbegin(); it != g.calls.rend(); ++it) {
        if (it->method == method)
            return *it;
    }
    return D3dCall{"", {}, 0};
}

std::string D3dTraceMethods() {
    TraceState& g = G();
    Lock l(g.lock);
    std::string out;
    for (const D3dCall& c : g.calls) {
        if (!out.empty())
            out += ' ';
        out += c.method;
    }
    return out;
}

void D3dFaultAdd(D3dFault fault) {
    TraceState& g = G();
    Lock l(g.lock);
    s_traceActive.store(true, std::memory_order_release);
    if (fault.times != 0)
        g.faults.push_back(std::move(fault));
}

void D3dFaultClear() {
    TraceState& g = G();
    Lock l(g.lock);
    g.faults.clear();
}

}  // namespace win
