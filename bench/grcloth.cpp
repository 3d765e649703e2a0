// Cloth: one step of a cloth of 1,000 vertices (a 25 x 40 sheet hanging
// from its top row of 25 locked points), 3,000 springs (the 1,935
// neighbours along rows and columns, then diagonals up to 3,000) and 4
// relaxation passes, with a sphere collider, under gravity and a root that
// sways; each call is long enough for one step, so the time per iteration
// is the time of a step, in microseconds.
//
//   build/bench/bench/bench_grcloth --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/gr/grcloth.h"
#include "engine/gr/grtest.h"
#include "engine/gr/img/img.h"

namespace {

constexpr unsigned WIDTH = 25, HEIGHT = 40, VERTICES = WIDTH * HEIGHT, SPRINGS = 3000;

struct Scene {
    Scene() {
        ImgStartup();
        GrClothStartup();
        GrFakeInstall();
        device = GrDeviceCreate();
        std::vector<float> vertices;
        for (unsigned y = 0; y < HEIGHT; ++y)
            for (unsigned x = 0; x < WIDTH; ++x)
                vertices.insert(vertices.end(), {float(x), 0, -float(y), float(x) / WIDTH,
                                                 float(y) / HEIGHT});
        std::vector<uint16_t> indices;
        for (unsigned y = 0; y + 1 < HEIGHT; ++y)
            for (unsigned x = 0; x + 1 < WIDTH; ++x) {
                const uint16_t i = uint16_t(y * WIDTH + x);
                indices.insert(indices.end(), {i, uint16_t(i + 1), uint16_t(i + WIDTH),
                                               uint16_t(i + WIDTH), uint16_t(i + 1),
                                               uint16_t(i + WIDTH + 1)});
            }
        cloth = GrClothCreate(1, VERTICES, vertices.data(), unsigned(indices.size()),
                              indices.data(), WIDTH, nullptr, 1, nullptr, 0, nullptr,
                              GR_CLOTH_NORMALIZE);
        std::vector<uint16_t> pairs;
        std::vector<float> lengths;
        auto spring = [&](unsigned a, unsigned b, float length) {
            if (lengths.size() < SPRINGS) {
                pairs.insert(pairs.end(), {uint16_t(a), uint16_t(b)});
                lengths.push_back(length);
            }
        };
        for (unsigned y = 0; y < HEIGHT; ++y)
            for (unsigned x = 0; x < WIDTH; ++x) {
                if (x + 1 < WIDTH)
                    spring(y * WIDTH + x, y * WIDTH + x + 1, 1);
                if (y + 1 < HEIGHT)
                    spring(y * WIDTH + x, (y + 1) * WIDTH + x, 1);
            }
        for (unsigned y = 0; y + 1 < HEIGHT; ++y)
            for (unsigned x = 0; x + 1 < WIDTH; ++x)
                spring(y * WIDTH + x, (y + 1) * WIDTH + x + 1, std::sqrt(2.0f));
        GrClothSetSprings(cloth, 0, unsigned(lengths.size()), pairs.data(), lengths.data());
        GrClothAddCollider(cloth, GR_CLOTH_COLLIDER_SPHERE, 0, {12, 3, -20}, {0, 0, 1}, 6);
        HGrMaterial material = GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0);
        HGrGeoset geometry = cloth;
        model = GrModelCreate(1, &geometry, &material, nullptr, nullptr);
        HandleClose(material);
    }
    ~Scene() {
        HandleClose(model);
        HandleClose(cloth);
        HandleClose(device);
        GrFakeUninstall();
    }
    void Sway(unsigned frame) {
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        GrTransformTranslate(GR_TRANSFORM_WORLD, {std::sin(float(frame) * 0.05f) * 5, 0, 0});
        GrModelSetTransform(model, 0);
    }
    HGrDevice device;
    HGrCloth cloth;
    HGrModel model;
};

void ClothStep(benchmark::State& state) {
    Scene scene;
    unsigned frame = 0;
    for (auto _ : state) {
        scene.Sway(frame++);  // a transform store: small beside the step
        GrClothUpdate(scene.cloth, 0.034f, 4, scene.model, 0, {0, 0, -300}, 1);
    }
}
BENCHMARK(ClothStep)->Unit(benchmark::kMicrosecond);

}  // namespace
