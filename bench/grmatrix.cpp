// Matrix products and fast inverses beside Eigen's affine transforms
// (Debian's libeigen3-dev, header-only, linked here only) in one run.
//
// Both sides work through 1024 rigid matrices with uniform scale and a
// translation, in arrays, so each batch reads and writes memory as a
// transform stack or a bone list does. Products: ours (3 x 4 with flags)
// beside Eigen's Affine3f (4 x 4 storage, affine mode) and AffineCompact3f
// (3 x 4 storage). Fast inverses: ours (transpose over the squared scale)
// beside Eigen's inverse(Isometry), which transposes without the scale, and
// inverse(Affine), the general 3x3 inverse. Results are checked equal
// within float error before anything is timed. Counters "ours/<peer>" are
// ratios of medians of alternating batches (bench/ratio.h).
//
//   build/release-bench/bench/bench_grmatrix --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/ratio.h"
#include "engine/gr/grmatrix.h"

namespace {

constexpr int N = 1024;

struct Data {
    std::vector<GrMatrix> a, b, out;
    std::vector<Eigen::Affine3f> ea, eb, eout;
    std::vector<Eigen::AffineCompact3f> ca, cb, cout;
};

Data Make() {
    std::mt19937 rng(109);
    std::uniform_real_distribution<float> u(-1, 1);
    Data d;
    for (int i = 0; i < 2 * N; ++i) {
        Eigen::Vector3f axis(u(rng), u(rng), u(rng));
        axis.normalize();
        const float scale = 0.5f + (u(rng) + 1);
        Eigen::Affine3f e = Eigen::Translation3f(u(rng) * 10, u(rng) * 10, u(rng) * 10) *
                            Eigen::AngleAxisf(u(rng) * 3, axis) * Eigen::Scaling(scale);
        GrMatrix m;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = e.matrix()(r, c);
        m.flags = GR_MATRIX_ROTATION | GR_MATRIX_SCALE;
        (i < N ? d.a : d.b).push_back(m);
        (i < N ? d.ea : d.eb).push_back(e);
        (i < N ? d.ca : d.cb).push_back(Eigen::AffineCompact3f(e.matrix().topRows<3>()));
    }
    d.out.resize(N);
    d.eout.resize(N);
    d.cout.resize(N);
    return d;
}

void Check(const GrMatrix& ours, const Eigen::Matrix4f& peer, const char* what) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(ours.m[r][c] - peer(r, c)) > 1e-4f * (1 + std::fabs(peer(r, c)))) {
                std::fprintf(stderr, "%s differs at %d %d: %g %g\n", what, r, c,
                             double(ours.m[r][c]), double(peer(r, c)));
                std::abort();
            }
}

void BM_Multiply(benchmark::State& state) {
    Data d = Make();
    for (int i = 0; i < N; ++i) {
        GrMatrixMultiply(&d.out[i], d.a[i], d.b[i]);
        Check(d.out[i], (d.ea[i] * d.eb[i]).matrix(), "product");
    }
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("ours", 16, [&] {
            for (int i = 0; i < N; ++i)
                GrMatrixMultiply(&d.out[i], d.a[i], d.b[i]);
            benchmark::DoNotOptimize(d.out.data());
        });
        ratio.Time("affine", 16, [&] {
            for (int i = 0; i < N; ++i)
                d.eout[i] = d.ea[i] * d.eb[i];
            benchmark::DoNotOptimize(d.eout.data());
        });
        ratio.Time("compact", 16, [&] {
            for (int i = 0; i < N; ++i)
                d.cout[i] = d.ca[i] * d.cb[i];
            benchmark::DoNotOptimize(d.cout.data());
        });
    }
    ratio.Report(state, "ours", "affine");
    ratio.Report(state, "ours", "compact");
    state.SetItemsProcessed(state.iterations() * 16 * N);
}
BENCHMARK(BM_Multiply);

void BM_InvertFast(benchmark::State& state) {
    Data d = Make();
    for (int i = 0; i < N; ++i) {
        GrMatrix m = d.a[i];
        GrMatrixInvertFast(&m);
        Check(m, d.ea[i].inverse(Eigen::Affine).matrix(), "inverse");
    }
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("ours", 16, [&] {
            for (int i = 0; i < N; ++i) {
                d.out[i] = d.a[i];
                GrMatrixInvertFast(&d.out[i]);
            }
            benchmark::DoNotOptimize(d.out.data());
        });
        ratio.Time("isometry", 16, [&] {
            for (int i = 0; i < N; ++i)
                d.eout[i] = d.ea[i].inverse(Eigen::Isometry);
            benchmark::DoNotOptimize(d.eout.data());
        });
        ratio.Time("affine", 16, [&] {
            for (int i = 0; i < N; ++i)
                d.eout[i] = d.ea[i].inverse(Eigen::Affine);
            benchmark::DoNotOptimize(d.eout.data());
        });
    }
    ratio.Report(state, "ours", "isometry");
    ratio.Report(state, "ours", "affine");
    state.SetItemsProcessed(state.iterations() * 16 * N);
}
BENCHMARK(BM_InvertFast);

}  // namespace
