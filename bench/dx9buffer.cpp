// The back end's geometry work on the software device, in one run:
// - the triangle depth sort beside std::sort of the same records on the
//   same keys (30,000 triangles, keys with many repeats): triangles per
//   second; the goal is within 1.3 times std::sort;
// - 10,000 dynamic allocations, each locked and unlocked, then the upkeep
//   that frees them: time per allocation.
//
//   build/bench/bench/bench_dx9buffer --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/gr/dx9/dx9buffer.h"
#include "bench/benchd3d9.h"
#include "platform/d3d9/d3d9.h"

namespace {

using namespace win;

constexpr uint32_t kTriangles = 30000;
constexpr int kAllocations = 10000;

struct Input {
    std::vector<uint16_t> indices;
    std::vector<float> keys;
};

const Input& Triangles() {
    static Input in = [] {
        Input in;
        std::mt19937 rng(3);
        in.indices.resize(3 * kTriangles);
        in.keys.resize(kTriangles);
        for (auto& i : in.indices)
            i = uint16_t(rng() % 60000);
        for (auto& k : in.keys)
            k = float(rng() % 4096) * 0.25f;
        return in;
    }();
    return in;
}

void BM_DepthSort(benchmark::State& state) {
    const Input& in = Triangles();
    std::vector<uint16_t> indices;
    for (auto _ : state) {
        indices = in.indices;
        Dx9SortTrianglesByKey(indices.data(), in.keys.data(), kTriangles);
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTriangles);
}
BENCHMARK(BM_DepthSort);

void BM_StdSort(benchmark::State& state) {
    const Input& in = Triangles();
    struct Tri {
        float key;
        uint16_t i[3];
    };
    std::vector<Tri> tris(kTriangles);
    std::vector<uint16_t> indices(3 * kTriangles);
    for (auto _ : state) {
        // The same work around the sort: records in, indices out.
        for (uint32_t t = 0; t < kTriangles; ++t) {
            tris[t].key = in.keys[t];
            std::memcpy(tris[t].i, &in.indices[3 * t], 6);
        }
        std::sort(tris.begin(), tris.end(), [](const Tri& a, const Tri& b) {
            if (a.key != b.key)
                return a.key > b.key;
            return std::lexicographical_compare(a.i, a.i + 3, b.i, b.i + 3);
        });
        for (uint32_t t = 0; t < kTriangles; ++t)
            std::memcpy(&indices[3 * t], tris[t].i, 6);
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTriangles);
}
BENCHMARK(BM_StdSort);

void BM_DynamicAllocations(benchmark::State& state) {
    IDirect3D9* d3d = BenchCreateD3d();
    HWND w = nullptr;
    IDirect3DDevice9* device = BenchCreateDevice(d3d, u"BenchDx9Buffer", 64, 64, false, &w);
    auto* context = new Dx9Context{};
    Dx9ContextInit(context);
    context->device = device;
    DxBufferAllocator* allocator = Dx9BufferAllocatorGet(context);
    for (auto _ : state) {
        for (int i = 0; i < kAllocations; ++i) {
            DxBufferAlloc* a = Dx9BufferAllocate(context, 1, 32, 4, 1);
            a->fvf = D3DFVF_XYZ;
            void* p = Dx9BufferLock(allocator, context, a);
            benchmark::DoNotOptimize(p);
            Dx9BufferUnlock(allocator, a);
        }
        Dx9BufferUpkeep(context);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kAllocations);
    state.counters["time_each"] = benchmark::Counter(
        double(state.iterations()) * kAllocations,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Dx9BufferShutdown(context);
    delete context;
    device->Release();
    d3d->Release();
    DestroyWindow(w);
}
BENCHMARK(BM_DynamicAllocations)->Unit(benchmark::kMicrosecond);

}  // namespace
