// Side-by-side timing for the benchmarks that set our code beside a peer in
// one run: each benchmark iteration times one batch of every contender in
// turn, and the ratio is the median of our batch times over the median of
// the peer's (below 1 is faster). Alternating batches share whatever the
// machine does meanwhile; the medians drop the batches it disturbed.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

class BenchRatio {
public:
    // Runs fn `batch` times and records the time under the name.
    template <typename Fn>
    void Time(const std::string& name, int batch, Fn&& fn) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i)
            fn();
        m_times[name].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Adds the wall time of one batch measured by the caller.
    void Add(const std::string& name, double seconds) { m_times[name].push_back(seconds); }

    double Median(const std::string& name) {
        std::vector<double>& t = m_times[name];
        if (t.empty())
            return 0;
        std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
        return t[t.size() / 2];
    }
    // Sets counter "a/b" to the ratio of the medians.
    void Report(benchmark::State& state, const std::string& a, const std::string& b) {
        const double peer = Median(b);
        state.counters[a + "/" + b] = peer > 0 ? Median(a) / peer : 0;
    }

private:
    std::map<std::string, std::vector<double>> m_times;
};
