// Posing animated models: ModelRender of 200 instances of a 60-bone model
// whose bones each carry translation, rotation and scale tracks, beside
// the same count of the two graphics calls every bone ends in
// (GrTransformAxes and GrModelSetTransform) made alone. The aim is at most
// 2.5x: the key lookups, the quaternion, the stack walk and the sequence
// advance on top of the calls themselves. Counter "pose/calls" is the
// ratio of the medians of alternating batches (bench/ratio.h).
//
// Earlier figures were 3.5-4.5x (10.9x once at a load average of 30): each
// bone made its rotation, its scale and its move back by the pivot as three
// transforms of their own (GrTransformAxes, with an inverse only the
// projection needs, then GrTransformScale and GrTransformTranslate, each a
// stack entry and a matrix product), looked each of its three tracks up
// apart, and called the key helpers and the graphics model's handle lookup
// out of line. Now a bone without a billboard, light or attachment point
// makes the three in one product (GrTransformAxesScaleTranslate, the same
// arithmetic bit for bit: MdlPoseMergedProductsKeepTheStepwiseBits and
// MdlPoseWalkerKeepsTheStepwiseBits hold it to the stepwise walk over
// random tracks and the data set's walker), a track whose keys around the
// last lookup's index fall at the same times reuses its index and fraction,
// the key lookup and helpers are inline and the walk stores through the
// combiners it looked up once. Measured on 8 processors under a load
// average of 9-13: 2.10-2.47x over fifteen runs, most of them 2.3-2.4x. What is left is mostly arithmetic the Parts fix:
// the rotation blend (its exact normalisation, a square root and a
// division, wherever the blend's squared length leaves 0.9..1.1, which
// these tracks do for about half of each loop), the quaternion's matrix,
// the product itself, and the combiner's check of each bone's matrix,
// which both sides pay; about a fifth of the frames also blend the
// loop's seam, which doubles the lookups and blends of every bone.
//
// The model comes from the model generator (tools/dataset/mdlgen.py) as a
// disk file.
//
//   build/release/bench/bench_mdlpose --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/os/win32/exe/ostext.h"
#include "base/startup.h"
#include "bench/benchengine.h"
#include "bench/ratio.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "engine/startup.h"

namespace {

constexpr unsigned INSTANCES = 200;
constexpr unsigned BONES = 60;

// A root, one child, and the other bones siblings of the child; every bone
// with two keys on each track over the sequence.
std::string Description() {
    std::string bones, groups, transforms;
    const float s = std::sqrt(0.5f);
    for (unsigned i = 0; i < BONES; ++i) {
        char bone[512];
        std::snprintf(bone, sizeof bone,
                      R"(%s{"pivot": [%u.0, 0.0, 0.0], "flags": %u,
                        "trans": [[0, 0.0, 0.0, 0.0], [100000, 1.0, 2.0, 3.0]],
                        "rot": [[0, 0.0, 0.0, 0.0, 1.0], [100000, 0.0, 0.0, %.7f, %.7f]],
                        "scale": [[0, 1.0, 1.0, 1.0], [100000, 2.0, 2.0, 2.0]]})",
                      i ? ", " : "", i, i >= 2 ? 1u : 0u, double(s), double(s));
        bones += bone;
        groups += std::string(i ? ", " : "") + "1";
        transforms += std::string(i ? ", " : "") + std::to_string(i);
    }
    return R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 100000}], "boneWord": 2, "bones": [)" +
           bones + R"(]},
        "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2]], "vertexFlags": 7, "groups": [)" +
           groups + R"(], "transforms": [)" + transforms +
           R"(], "vertices": [{"p": [0.0, 0.0, 0.0], "g": 0}, {"p": [1.0, 0.0, 0.0], "g": 1},
                               {"p": [0.0, 1.0, 0.0], "g": 2}]}],
                     "layered": [{"layers": [{"op": 1}]}]}})";
}

struct PoseBenchSystem {
    PoseBenchSystem() {
        BenchEngineStartOnce();
        GrFakeInstall();
        device = GrDeviceCreate();
        char desc[] = "/tmp/bench_mdlpose_desc.XXXXXX";
        char file[] = "/tmp/bench_mdlpose.XXXXXX";
        for (char* path : {desc, file}) {
            const int fd = mkstemp(path);
            if (fd >= 0)
                close(fd);
        }
        if (FILE* f = std::fopen(desc, "wb")) {
            const std::string text = Description();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        const std::string command =
            std::string("python3 " QV_SOURCE_DIR "/tools/dataset/mdlgen.py ") + desc + " " + file;
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "mdlgen failed\n");
        std::u16string name(sizeof file, u'\0');
        name.resize(OsStrToWide(name.data(), file, unsigned(name.size())));
        ModelSetKeepFiles(1);
        for (unsigned i = 0; i < INSTANCES; ++i) {
            HModel model = ModelCreate(name.c_str(), {float(i), 0, 0}, 0x20, nullptr);
            if (!ModelIsBuilt(model))
                std::fprintf(stderr, "the model is not built\n");
            models.push_back(model);
        }
        std::remove(desc);
        std::remove(file);
    }
    ~PoseBenchSystem() {
        for (HModel model : models)
            HandleClose(model);
        ModelShutdown();
        HandleClose(device);
    }
    HGrDevice device;
    std::vector<HModel> models;
};

void BM_ModelPoseBesideCalls(benchmark::State& state) {
    PoseBenchSystem system;
    CArray<HGrModel> list;
    BenchRatio ratio;
    const float rows[3][4] = {{0, 1, 0, 1}, {-1, 0, 0, 2}, {0, 0, 1, 3}};
    for (auto _ : state) {
        ratio.Time("pose", 1, [&] {
            list.Clear();
            GrTransformIdentity(GR_TRANSFORM_WORLD);
            for (HModel model : system.models)
                ModelRender(model, 0.016f, &list, 0);
            benchmark::DoNotOptimize(list.Ptr());
        });
        ratio.Time("calls", 1, [&] {
            for (HModel model : system.models) {
                HGrModel gr = ModelFromHandle(model)->m_grModel;
                GrTransformIdentity(GR_TRANSFORM_WORLD);
                for (unsigned b = 0; b < BONES; ++b) {
                    GrTransformAxes(GR_TRANSFORM_WORLD, rows[0], rows[1], rows[2]);
                    GrModelSetTransform(gr, b);
                }
            }
        });
    }
    ratio.Report(state, "pose", "calls");
}
BENCHMARK(BM_ModelPoseBesideCalls)->Unit(benchmark::kMicrosecond);

}  // namespace
