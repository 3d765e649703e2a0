// Walking routes on a maze of 2,000 trapezoids beside a plain Dijkstra
// over the same trapezoid adjacency with std::priority_queue, in the same
// run. The maze is a brick wall of 40 rows of 50 cells, each row offset by
// half a cell so every cell has two neighbours above and two below, with
// one cell in seven walled up. Then the build of trapezoidal maps from the
// walls of random mazes of two sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <random>
#include <vector>

#include "bench/ratio.h"
#include "engine/map/path/pathbuilder.h"
#include "engine/map/path/pathint.h"
#include "engine/map/path/pathtest.h"

namespace {

constexpr unsigned BENCH_ROWS = 40, BENCH_COLS = 50;
constexpr float BENCH_W = 100, BENCH_H = 100;

struct BenchMaze {
    PathState* path = nullptr;
    std::vector<AgentPoint> ends;  // cell centres that can be walked to
};

// Cell (r, c) spans x from (c + r % 2 / 2) W to that + W; a walled cell
// is left out of the map. Point location: Y nodes split the rows, X nodes
// the cells of a row.
BenchMaze BenchBuild() {
    using namespace pathtest;
    std::mt19937 rng(11);
    std::vector<int> index(BENCH_ROWS * BENCH_COLS, -1);
    Map m;
    for (unsigned r = 0; r < BENCH_ROWS; ++r)
        for (unsigned c = 0; c < BENCH_COLS; ++c)
            if (rng() % 7 || (r == 0 && c == 0)) {
                const float x0 = (float(c) + float(r % 2) * 0.5f) * BENCH_W;
                index[r * BENCH_COLS + c] = int(m.traps.size());
                m.traps.push_back(Rect(x0, float(r) * BENCH_H, x0 + BENCH_W, float(r + 1) * BENCH_H));
            }
    auto at = [&](int r, int c) -> uint32_t {
        if (r < 0 || r >= int(BENCH_ROWS) || c < 0 || c >= int(BENCH_COLS))
            return NONE;
        const int i = index[unsigned(r) * BENCH_COLS + unsigned(c)];
        return i < 0 ? NONE : uint32_t(i);
    };
    for (unsigned r = 0; r < BENCH_ROWS; ++r)
        for (unsigned c = 0; c < BENCH_COLS; ++c) {
            const uint32_t i = at(int(r), int(c));
            if (i == NONE)
                continue;
            // Odd rows sit half a cell right: their neighbours are c and
            // c + 1; even rows' are c - 1 and c.
            const int lo = r % 2 ? int(c) : int(c) - 1;
            m.traps[i].nb = {at(int(r) + 1, lo), at(int(r) + 1, lo + 1), at(int(r) - 1, lo),
                             at(int(r) - 1, lo + 1)};
            for (unsigned k : {0u, 2u})
                if (m.traps[i].nb[k] == NONE)
                    std::swap(m.traps[i].nb[k], m.traps[i].nb[k + 1]);
        }
    // The graph: a chain of Y nodes at the row lines; below each, the
    // row's chain of X nodes at the cells' left sides: west of side c lies
    // cell c - 1, east of it side c + 1 (cell c for the last side).
    std::vector<uint32_t> sinkOf(m.traps.size());
    for (uint32_t i = 0; i < m.traps.size(); ++i) {
        sinkOf[i] = SINK + i;
        m.sinks.push_back(i);
    }
    auto sink = [&](int r, int c) {
        const uint32_t cell = at(r, c);
        return cell == NONE ? NONE : sinkOf[cell];
    };
    m.rootType = Y_NODE;
    for (unsigned r = 0; r < BENCH_ROWS; ++r) {
        const uint32_t firstX = uint32_t(m.xNodes.size());
        for (unsigned c = 0; c < BENCH_COLS; ++c) {
            const float x = (float(c) + float(r % 2) * 0.5f) * BENCH_W;
            m.vertices.push_back({x, float(r + 1) * BENCH_H});
            m.vertices.push_back({x, float(r) * BENCH_H});
            const uint32_t v = uint32_t(m.vertices.size()) - 2;
            const uint32_t right = c + 1 < BENCH_COLS ? firstX + c + 1 : sink(int(r), int(c));
            m.xNodes.push_back({v, v + 1, sink(int(r), int(c) - 1), right});
        }
        m.vertices.push_back({-1e6f, float(r + 1) * BENCH_H});
        const uint32_t next = r + 1 < BENCH_ROWS ? Y + r + 1 : NONE;
        m.yNodes.push_back({uint32_t(m.vertices.size()) - 1, next, firstX});
    }
    Chunk chunk;
    chunk.maps = {m};
    const std::vector<uint8_t> bytes = Write(chunk);
    BenchMaze maze;
    maze.path = Load(bytes);
    for (const Trap& t : m.traps)
        maze.ends.push_back({(t.xTopLeft + t.xTopRight) / 2, (t.yTop + t.yBottom) / 2, 0, 0});
    return maze;
}

void BM_PathSearch(benchmark::State& state) {
    BenchMaze maze = BenchBuild();
    std::mt19937 rng(3);
    std::vector<AgentPoint> out(64);
    uint32_t count = 0, found = 0;
    for (auto _ : state) {
        const AgentPoint& a = maze.ends[rng() % maze.ends.size()];
        const AgentPoint& b = maze.ends[rng() % maze.ends.size()];
        PathSearch(maze.path, a, b, 1e9f, 64, &count, out.data());
        found += count != 0;
    }
    state.counters["found"] = found;
    PathDestroy(maze.path);
}
BENCHMARK(BM_PathSearch);

// The same queries as a textbook Dijkstra between cell centres.
void BM_PlainDijkstra(benchmark::State& state) {
    BenchMaze maze = BenchBuild();
    const PathMap& map = maze.path->staticData->map[0];
    const unsigned n = map.trapezoids.Count();
    std::vector<float> dist(n);
    std::mt19937 rng(3);
    auto centre = [&](const PathTrapezoid* t) {
        return CVector2{(t->xTopLeft + t->xTopRight) / 2, (t->yTop + t->yBottom) / 2};
    };
    uint32_t found = 0;
    for (auto _ : state) {
        const uint32_t a = rng() % n, b = rng() % n;
        std::fill(dist.begin(), dist.end(), INFINITY);
        using Item = std::pair<float, uint32_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
        dist[a] = 0;
        open.push({0, a});
        while (!open.empty()) {
            const auto [d, i] = open.top();
            open.pop();
            if (d > dist[i])
                continue;
            if (i == b) {
                ++found;
                break;
            }
            const PathTrapezoid& t = map.trapezoids[i];
            for (const PathTrapezoid* nb : {t.above[0], t.above[1], t.below[0], t.below[1]}) {
                if (!nb)
                    continue;
                const CVector2 p = centre(&t), q = centre(nb);
                const float nd = d + std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y));
                if (nd < dist[nb->id]) {
                    dist[nb->id] = nd;
                    open.push({nd, nb->id});
                }
            }
        }
    }
    state.counters["found"] = found;
    PathDestroy(maze.path);
}
BENCHMARK(BM_PlainDijkstra);

// Inserting the n walls of a maze and 4n of one twice as wide into
// trapezoidal maps, in the same run: the randomized insertion is expected
// to take n log n, so "4n/n" should stay within 5.
void BM_PathBuildInsert(benchmark::State& state) {
    std::mt19937 rng(5);
    const int side = state.range(0);
    const std::vector<PathSegment> small = pathtest::MazeWalls(side, rng);
    std::vector<PathSegment> more = pathtest::MazeWalls(side * 2 + 5, rng);  // some more than 4n: cut to 4n
    more.resize(std::min(more.size(), small.size() * 4));
    const std::vector<PathSegment> large = std::move(more);
    BenchRatio ratio;
    uint64_t trapezoids = 0;
    for (auto _ : state) {
        for (const auto* walls : {&small, &large}) {
            CPathBuilder b;
            ratio.Time(walls == &small ? "n" : "4n", 1, [&] {
                PathBuilderInsertAll(&b, walls->data(), uint32_t(walls->size()));
            });
            trapezoids += b.trapezoidCount;
            PathBuilderDestroy(&b);
        }
    }
    benchmark::DoNotOptimize(trapezoids);
    state.counters["n"] = double(small.size());
    state.counters["4n"] = double(large.size());
    ratio.Report(state, "4n", "n");
}
BENCHMARK(BM_PathBuildInsert)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
