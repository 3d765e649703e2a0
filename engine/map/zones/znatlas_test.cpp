/*
 * Checks the ground-cover atlas packer, the distance fade of clusters, the sine their vertex
 * shaders approximate and the generated built-in data. The packing tests go through Pack, which
 * hands flat width and height pairs to ZnAtlasPack and collects the positions and the atlas size.
 * The sine test rebuilds its constants from the same included file that the last test compares
 * with the generator's output. Those two tests also depend on Python scripts under tools/.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/map/zones/zones.h"
#include "testing/testing.h"

namespace znatlastest {

// The clusters' built-in programs and constants, as the product holds them.
namespace zncluster {
#include "engine/map/zones/znclusterbuiltin.inc"
}

float F32(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

struct Packed {
    std::vector<uint32_t> positions;
    uint32_t width = 0, height = 0;
};

// Positions start at 99, which is no multiple of 8 and so no place the packer gives; a texture
// left unplaced shows in the comparison.
Packed Pack(const std::vector<uint32_t>& sizes) {
    Packed out;
    out.positions.assign(sizes.size(), 99);
    ZnAtlasPack(unsigned(sizes.size() / 2), sizes.data(), out.positions.data(), &out.width, &out.height);
    return out;
}

// Equal classes are placed from the highest index down, so the later of two 16 x 16 textures gets
// the origin. One 8 x 8 still gives 16 x 8 because the top class stops at 1. In the last case the
// first class 3 node leads down to the 8 x 8, so the 32 x 16 takes the second, at y = 16.
TEST(MapZonesAtlas, SmallSetsPackAsTheirBlocksDictate) {
    struct Case {
        const char* what;
        std::vector<uint32_t> sizes;  // width, height pairs
        uint32_t width, height;
        std::vector<uint32_t> positions;
    } cases[] = {
        {"one 8 x 8", {8, 8}, 16, 8, {0, 0}},
        {"two 16 x 16", {16, 16, 16, 16}, 32, 16, {16, 0, 0, 0}},
        {"three 8 x 8", {8, 8, 8, 8, 8, 8}, 16, 16, {0, 8, 8, 0, 0, 0}},
        {"600 x 300 counts as 8 x 8", {600, 300}, 16, 8, {0, 0}},
        {"taller than wide counts as 8 x 8", {16, 32, 8, 8}, 16, 8, {8, 0, 0, 0}},
        {"a larger one first", {8, 8, 32, 16}, 32, 32, {0, 0, 0, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Packed p = Pack(c.sizes);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.positions, c.positions);
    }
}

// A 512 x 512 texture is class 12, so sixteen halve to 8, 4, 2 and 1 at class 16. One 8 x 8 more
// rounds up to a seventeenth class 12 block: 17, 9, 5, 3, 2, which is over the limit of one.
TEST(MapZonesAtlas, MoreThanTheBudgetLogsAndStacksEverythingAtTheOrigin) {
    std::vector<uint32_t> sizes;
    for (int i = 0; i < 16; ++i)
        sizes.insert(sizes.end(), {512, 512});
    LogQueueNode* reader = LogQueueOpen(0);
    Packed full = Pack(sizes);  // exactly the budget
    EXPECT_FALSE(TestLogHas(TestLogRead(reader), 2, u"Maximum groundcover texture budget exceeded"));
    EXPECT_EQ(full.width, 2048u);
    EXPECT_EQ(full.height, 2048u);
    EXPECT_NE(full.positions, std::vector<uint32_t>(32, 0));
    sizes.insert(sizes.end(), {8, 8});
    Packed over = Pack(sizes);
    EXPECT_TRUE(TestLogHas(TestLogRead(reader), 2, u"Maximum groundcover texture budget exceeded"));
    LogQueueClose(reader);
    EXPECT_EQ(over.width, 2048u);
    EXPECT_EQ(over.height, 2048u);
    EXPECT_EQ(over.positions, std::vector<uint32_t>(34, 0));
}

// Whatever the mix, every texture lies inside the atlas and no two overlap.
TEST(MapZonesAtlas, TexturesNeitherOverlapNorLeaveTheAtlas) {
    // The fixed seed repeats the same mixes on each run. Forty blocks of class 8 (128 x 128), the
    // largest drawn, stay well within the budget, so the fallback that stacks everything at the
    // origin cannot set in.
    std::mt19937 random(109);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint32_t> sizes;
        const unsigned count = 1 + random() % 40;
        for (unsigned i = 0; i < count; ++i) {
            uint32_t w, h;
            ZnAtlasClassDims(random() % 9, &w, &h);
            sizes.insert(sizes.end(), {w, h});
        }
        const Packed p = Pack(sizes);
        SCOPED_TRACE(round);
        for (unsigned i = 0; i < count; ++i) {
            const uint32_t x = p.positions[2 * i], y = p.positions[2 * i + 1];
            ASSERT_LE(x + sizes[2 * i], p.width);
            ASSERT_LE(y + sizes[2 * i + 1], p.height);
            for (unsigned j = 0; j < i; ++j) {
                const uint32_t u = p.positions[2 * j], v = p.positions[2 * j + 1];
                const bool apart = x + sizes[2 * i] <= u || u + sizes[2 * j] <= x || y + sizes[2 * i + 1] <= v ||
                                   v + sizes[2 * j + 1] <= y;
                ASSERT_TRUE(apart) << i << " and " << j;
            }
        }
    }
}

}  // namespace znatlastest

namespace znclustertest {

// At detail 1 the clusters fade out over the last 768 units before 2208.
TEST(MapZonesCluster, ClustersFadeByDistanceFromTheEye) {
    MapRect rect{0, 0, 24576, 24576};
    CZones* zones = ZnCreateNoPartition(rect, 0);
    ASSERT_EQ(zones->detail, 1u);
    struct Case {
        float distance;
        uint8_t opacity;
    } cases[] = {
        {0, 255}, {1440, 255}, {1824, 128}, {2207.5f, 0}, {2208, 0}, {2300, 0}, {1632, 191},
    };
    // At 1824 half of the 768 units is left, 127.5 of 255, expected as 128. The starting opacity 7
    // is no case's result, so a fade that writes nothing fails. The eye's height must not count:
    // at 1440 it would add about 3.5 units and lower the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        ZnCluster cluster{};
        cluster.centre = {1000 + c.distance, 500};
        cluster.opacity = 7;
        zones->eye = {1000, 500, -100};
        ZnClusterFade(zones, &cluster);
        EXPECT_EQ(cluster.opacity, c.opacity);
    }
    ZnDestroy(zones);
}

}  // namespace znclustertest

// The sway's sine, step by step as the vertex shaders compute it in single
// precision (range reduction by frc, then the cosine polynomial of
// znConst2), against numpy's sine over [-pi, pi].
TEST(MapZonesCluster, TheSwaySineFollowsNumpyWithinOneTenThousandth) {
    using namespace znatlastest;
    using namespace znatlastest::zncluster;
    const float k1[4] = {F32(s_znConst1[0]), F32(s_znConst1[1]), F32(s_znConst1[2]), F32(s_znConst1[3])};
    const float k2[4] = {F32(s_znConst2[0]), F32(s_znConst2[1]), F32(s_znConst2[2]), F32(s_znConst2[3])};
    const float k3[2] = {F32(s_znConst3[0]), F32(s_znConst3[1])};
    constexpr int N = 4001;
    std::vector<float> angles, sines;
    std::ostringstream in;
    // Nine significant digits bring a float back exactly, so the reference works on the same
    // angles.
    in.precision(9);
    for (int i = 0; i < N; ++i) {
        const float q = float(-M_PI + 2 * M_PI * i / (N - 1));
        float x = q * k3[0] + k3[1];
        x = x - std::floor(x);
        const float t = x * k1[0] + k1[1];
        const float t2 = t * t;
        // Horner's scheme in t squared: k2 holds the factors of t^10 down to t^4, k1[3] that of
        // t^2 and k1[2] the constant.
        float p = t2 * k2[0] + k2[1];
        p = p * t2 + k2[2];
        p = p * t2 + k2[3];
        p = p * t2 + k1[3];
        p = p * t2 + k1[2];
        angles.push_back(q);
        sines.push_back(p);
        in << q << "\n";
    }
    std::istringstream out(TestRunReference("tools/znsway_ref.py", in.str()));
    double worst = 0, at = 0;
    // Counting on past N without indexing catches too many reference values as well as too few.
    int read = 0;
    for (double want; out >> want; ++read)
        if (read < N && std::fabs(sines[size_t(read)] - want) > worst) {
            worst = std::fabs(sines[size_t(read)] - want);
            at = angles[size_t(read)];
        }
    EXPECT_EQ(read, N);
    EXPECT_LT(worst, 1e-4) << "at q = " << at;
}

// The built-in materials and programs are what the generator writes.
TEST(MapZonesCluster, TheBuiltInMaterialsAreTheGeneratorsOutput) {
    TestTempDir dir;
    const std::string command =
        "/usr/bin/python3 " + TestDataPath("tools/znmtlgen.py") + " " + dir.File("gen.inc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(TestReadFile(dir.File("gen.inc")), TestReadFile(TestDataPath("engine/map/zones/znclusterbuiltin.inc")));
}
