#include "engine/services/meshreduce/meshreduce.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "engine/gr/grddi.h"
#include "testing/testing.h"

namespace {

struct MeshTestVertex {
    float x, y, z, u, v;
};

constexpr uint32_t MESH_TEST_FVF = GR_FVF_POSITION | GR_FVF_TEXCOORD0;

// A grid of cols x rows quads over (0, 0)..(cols, rows), z from height,
// texture coordinates x / cols, y / rows. With a seam column, the vertices
// on it are split: the quads right of it use copies whose u is shifted by
// 0.5, so the grid is one surface but two texture islands.
struct MeshTestGrid {
    std::vector<MeshTestVertex> vertices;
    std::vector<uint16_t> indices;
    MeshAdjacency adjacency;
    int cols = 0, rows = 0;

    template <class H>
    MeshTestGrid(int c, int r, H height, int seamColumn = -1) : cols(c), rows(r) {
        std::vector<int> copy((c + 1) * (r + 1), -1);
        for (int y = 0; y <= r; ++y) {
            for (int x = 0; x <= c; ++x) {
                vertices.push_back({float(x), float(y), height(float(x), float(y)), float(x) / c,
                                    float(y) / r});
            }
        }
        if (seamColumn > 0) {
            for (int y = 0; y <= r; ++y) {
                MeshTestVertex v = vertices[y * (c + 1) + seamColumn];
                v.u += 0.5f;
                copy[y * (c + 1) + seamColumn] = int(vertices.size());
                vertices.push_back(v);
            }
        }
        for (int y = 0; y < r; ++y) {
            for (int x = 0; x < c; ++x) {
                auto at = [&](int px, int py) {
                    int i = py * (c + 1) + px;
                    return uint16_t(seamColumn > 0 && x >= seamColumn && copy[i] >= 0 ? copy[i] : i);
                };
                // Counter-clockwise seen from +z.
                indices.insert(indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1)});
                indices.insert(indices.end(), {at(x, y), at(x + 1, y + 1), at(x, y + 1)});
            }
        }
        MeshBuildAdjacency(sizeof(MeshTestVertex), unsigned(vertices.size()), vertices.data(),
                           unsigned(indices.size()), indices.data(), 0.1f, &adjacency);
    }

    MeshReduceInput Input(const std::vector<uint16_t>& locked = {}) const {
        return MeshReduceInput{MESH_TEST_FVF,
                               unsigned(vertices.size()),
                               vertices.data(),
                               unsigned(indices.size()),
                               indices.data(),
                               unsigned(locked.size()),
                               locked.data(),
                               &adjacency,
                               100,
                               100};
    }

    std::vector<uint16_t> Reduce(unsigned target, const std::vector<uint16_t>& locked = {}) const {
        CArray<uint16_t> out;
        MeshReduce(Input(locked), target, &out);
        return std::vector<uint16_t>(out.begin(), out.end());
    }

    // The z of the normal of an output triangle (positive: facing up).
    float NormalZ(const std::vector<uint16_t>& out, size_t t) const {
        const MeshTestVertex &a = vertices[out[3 * t]], &b = vertices[out[3 * t + 1]],
                             &c = vertices[out[3 * t + 2]];
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    }
};

float MeshFlat(float, float) { return 0; }
float MeshWavy(float x, float y) { return std::sin(x * 0.35f) * std::cos(y * 0.3f) * 2.0f; }

std::set<uint16_t> MeshUsed(const std::vector<uint16_t>& indices) {
    return std::set<uint16_t>(indices.begin(), indices.end());
}

struct MeshAdjVertex {
    float x, y, z, u;
};

int MeshAdjOf(const std::vector<MeshAdjVertex>& v, const std::vector<uint16_t>& idx,
              MeshAdjacency* adj, float tol = 0.1f) {
    return MeshBuildAdjacency(sizeof(MeshAdjVertex), unsigned(v.size()), v.data(),
                              unsigned(idx.size()), idx.data(), tol, adj);
}

std::vector<int32_t> MeshVec(const CArray<int32_t>& a) { return {a.begin(), a.end()}; }
std::vector<uint16_t> MeshVec(const CArray<uint16_t>& a) { return {a.begin(), a.end()}; }

}  // namespace

TEST(MeshAdjacency, VerticesWeldWithinTheToleranceAndTheNewestComesFirst) {
    struct Case {
        float offset;
        std::vector<uint16_t> groups;
    };
    for (const Case& c : {Case{0.1f, {2, 3, 0}}, Case{0.11f, {}}}) {
        SCOPED_TRACE(c.offset);
        // Vertex 3 lies offset along x from vertex 0.
        std::vector<MeshAdjVertex> v = {
            {0, 0, 0, 0}, {5, 0, 0, 0}, {0, 5, 0, 0}, {c.offset, 0, 0, 1}, {0, -5, 0, 0}, {5, -5, 0, 0}};
        MeshAdjacency adj;
        MeshAdjOf(v, {0, 1, 2, 3, 4, 5}, &adj);
        EXPECT_EQ(MeshVec(adj.groups), c.groups);
    }
}

TEST(MeshAdjacency, SplitVerticesAreWeldedButNotExactNeighbours) {
    // A quad 0-1-2-3 cut along 0-2; the second triangle uses copies 4 (at 0)
    // and 5 (at 2) with other texture coordinates.
    std::vector<MeshAdjVertex> v = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0},
                                    {0, 1, 0, 0}, {0, 0, 0, 1}, {1, 1, 0, 1}};
    struct Case {
        std::vector<uint16_t> indices;
        std::vector<int32_t> exact, welded;
        std::vector<uint16_t> groups;
    };
    const Case cases[] = {
        {{0, 1, 2, 0, 2, 3}, {-1, -1, 1, 0, -1, -1}, {-1, -1, 1, 0, -1, -1}, {2, 4, 0, 2, 5, 2}},
        {{0, 1, 2, 4, 5, 3}, {-1, -1, -1, -1, -1, -1}, {-1, -1, 1, 0, -1, -1}, {2, 4, 0, 2, 5, 2}},
    };
    for (const Case& c : cases) {
        MeshAdjacency adj;
        EXPECT_EQ(MeshAdjOf(v, c.indices, &adj), 0);
        EXPECT_EQ(MeshVec(adj.exact), c.exact);
        EXPECT_EQ(MeshVec(adj.welded), c.welded);
        EXPECT_EQ(MeshVec(adj.groups), c.groups);
    }
}

TEST(MeshAdjacency, ReportsSharedDirectedEdgesAndLonelyTriangles) {
    std::vector<MeshAdjVertex> v = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, -1, 0, 0}};
    MeshAdjacency adj;
    // Both triangles run 0 -> 1: wound against each other.
    EXPECT_EQ(MeshAdjOf(v, {0, 1, 2, 0, 1, 3}, &adj), 1);

    MeshAdjacency single;
    EXPECT_EQ(MeshAdjOf(v, {0, 1, 2}, &single), 0);
    EXPECT_EQ(MeshVec(single.exact), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(MeshVec(single.welded), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(single.groups.Count(), 0u);
}

TEST(MeshReduce, NoBudgetLeavesTheTrianglesInOrder) {
    MeshTestGrid grid(6, 5, MeshWavy, 3);
    CArray<uint16_t> byCost;
    MeshReduceToCost(grid.Input(), 0, &byCost);
    EXPECT_EQ(MeshVec(byCost), grid.indices);
    EXPECT_EQ(grid.Reduce(unsigned(grid.indices.size() / 3)), grid.indices);
    // Every vertex locked: nothing can go.
    std::vector<uint16_t> all(grid.vertices.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = uint16_t(i);
    EXPECT_EQ(grid.Reduce(0, all), grid.indices);
}

TEST(MeshReduce, OverflowingPositionsNeverCollapse) {
    // A locked vertex far out: the quadric sums around it overflow, and the
    // costs they give must read as infinite, never as a way to move it.
    for (float far : {-1e28f, 3e38f}) {
        MeshTestGrid grid(6, 6, MeshFlat);
        grid.vertices[3].x = far;
        grid.adjacency = MeshAdjacency();
        MeshBuildAdjacency(sizeof(MeshTestVertex), unsigned(grid.vertices.size()),
                           grid.vertices.data(), unsigned(grid.indices.size()),
                           grid.indices.data(), 0.1f, &grid.adjacency);
        std::vector<uint16_t> out = grid.Reduce(0, {3});
        EXPECT_TRUE(MeshUsed(out).count(3)) << far;
    }
}

TEST(MeshReduce, HalvingKeepsLockedVerticesAndTheFlatOutline) {
    MeshTestGrid grid(8, 8, MeshFlat);
    const unsigned tris = unsigned(grid.indices.size() / 3);
    const uint16_t centre = 4 * 9 + 4, nearCentre = 4 * 9 + 5;
    std::vector<uint16_t> out = grid.Reduce(tris / 2, {centre, nearCentre});
    // (128 - 64) / 2 steps, each taking one triangle (a border edge) or two.
    EXPECT_LE(out.size() / 3, size_t(tris - 32));
    std::set<uint16_t> used = MeshUsed(out);
    EXPECT_TRUE(used.count(centre) && used.count(nearCentre));
    // Interior vertices went; the border keeps its corners and its outline:
    // no triangle flipped (some may lie flat along the border, where an
    // invalid move costs four times nothing) and the area is the square.
    EXPECT_LT(used.size(), grid.vertices.size() - 16);
    for (uint16_t corner : {0, 8, 72, 80})
        EXPECT_TRUE(used.count(corner)) << corner;
    float area = 0;
    for (size_t t = 0; t < out.size() / 3; ++t) {
        EXPECT_GE(grid.NormalZ(out, t), 0) << t;
        area += grid.NormalZ(out, t) / 2;
    }
    EXPECT_NEAR(area, 64.0f, 1e-3f);
}

// Both copies of a seam vertex go in one step, each onto its own side's
// copy. A collapse along the seam must not be judged by moving a copy onto
// the other side's vertex (that folds its triangle onto the copy beside
// it): so judged, every seam collapse cost four times and none happened
// before the grid ran out of steps.
TEST(MeshReduce, SeamCopiesGoTogether) {
    MeshTestGrid grid(8, 6, MeshWavy, 4);
    std::vector<uint16_t> out = grid.Reduce(0);
    std::set<uint16_t> used = MeshUsed(out);
    const int stride = grid.cols + 1, seamBase = stride * (grid.rows + 1);
    int gone = 0;
    for (int y = 0; y <= grid.rows; ++y) {
        const bool left = used.count(uint16_t(y * stride + 4)) != 0;
        const bool right = used.count(uint16_t(seamBase + y)) != 0;
        EXPECT_EQ(left, right) << "seam row " << y;
        gone += !left;
    }
    EXPECT_GT(gone, 0);
    for (size_t t = 0; t < out.size() / 3; ++t)
        EXPECT_GE(grid.NormalZ(out, t), 0) << t;
}

TEST(MeshReduce, CollapsesThatFoldATriangleWaitForValidOnes) {
    // A flat grid with one bump. As the grid coarsens its vertex stars turn
    // concave, where moving a vertex onto a neighbour would fold a triangle
    // over; such moves are charged four times and wait behind valid ones,
    // so at every stage no triangle faces down.
    MeshTestGrid grid(6, 6, [](float x, float y) { return (x == 3 && y == 3) ? 0.5f : 0.0f; });
    const unsigned tris = unsigned(grid.indices.size() / 3);
    for (unsigned steps : {5u, 15u, 25u, 30u, 33u}) {
        std::vector<uint16_t> out = grid.Reduce(tris - 2 * steps);
        EXPECT_LE(out.size() / 3, size_t(tris - steps));
        for (size_t t = 0; t < out.size() / 3; ++t)
            ASSERT_GE(grid.NormalZ(out, t), 0) << "after " << steps << " steps, triangle " << t;
    }
}

// The reduced surface stays near the original: every dense sample of the
// original lies near the reduced surface (vertical distance, which bounds
// the true one from above), and every sample of the reduced triangles near
// the original height field.
TEST(MeshReduce, HalvedWavyGridStaysCloseToTheOriginal) {
    MeshTestGrid grid(40, 40, MeshWavy);
    std::vector<uint16_t> out = grid.Reduce(unsigned(grid.indices.size() / 3) / 2);
    ASSERT_LE(out.size() / 3, grid.indices.size() / 3 - grid.indices.size() / 3 / 4);
    float worst = 0;
    // Samples of the reduced surface against the analytic original.
    for (size_t t = 0; t < out.size() / 3; ++t) {
        const MeshTestVertex &a = grid.vertices[out[3 * t]], &b = grid.vertices[out[3 * t + 1]],
                             &c = grid.vertices[out[3 * t + 2]];
        for (int i = 0; i <= 6; ++i) {
            for (int j = 0; i + j <= 6; ++j) {
                const float s = i / 6.0f, r = j / 6.0f, q = 1 - s - r;
                const float x = q * a.x + s * b.x + r * c.x, y = q * a.y + s * b.y + r * c.y;
                const float z = q * a.z + s * b.z + r * c.z;
                worst = std::max(worst, std::fabs(z - MeshWavy(x, y)));
            }
        }
    }
    // Samples of the original against the reduced triangle under them.
    for (int i = 0; i <= 160; ++i) {
        for (int j = 0; j <= 160; ++j) {
            const float x = i * 0.25f, y = j * 0.25f;
            float best = 1e9f;
            for (size_t t = 0; t < out.size() / 3; ++t) {
                const MeshTestVertex &a = grid.vertices[out[3 * t]],
                                     &b = grid.vertices[out[3 * t + 1]],
                                     &c = grid.vertices[out[3 * t + 2]];
                const float det = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
                if (std::fabs(det) < 1e-6f)
                    continue;  // flat along its edge: covers nothing
                const float s = ((x - a.x) * (c.y - a.y) - (y - a.y) * (c.x - a.x)) / det;
                const float r = ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / det;
                if (s < -1e-4f || r < -1e-4f || s + r > 1 + 1e-4f)
                    continue;
                best = std::fabs(a.z + s * (b.z - a.z) + r * (c.z - a.z) - MeshWavy(x, y));
                break;
            }
            ASSERT_LT(best, 1e8f) << "no reduced triangle under " << x << ", " << y;
            worst = std::max(worst, best);
        }
    }
    // The waves span 4 units of height and a grid cell 1 unit; half the
    // triangles keep within 0.3 (vertical, so an upper bound; the reducer
    // gives about 0.21 today).
    EXPECT_LT(worst, 0.3f);
}

// One run serves several limits: each list is what a run to that limit alone
// gives, whatever order the limits come in (a NaN limit stops at once).
TEST(MeshReduce, SeveralLimitsInOneRunGiveEachLevel) {
    MeshTestGrid grid(12, 10, MeshWavy, 5);
    const std::vector<uint16_t> locked = {7, 40};
    const MeshReduceInput input = grid.Input(locked);
    const float limits[] = {0.2f, NAN, 1.0f, 0.1f, 1.0f, -1.0f};
    CArray<uint16_t> levels[std::size(limits)];
    MeshReduceToCosts(input, unsigned(std::size(limits)), limits, levels);
    for (unsigned i = 0; i < std::size(limits); ++i) {
        CArray<uint16_t> alone;
        MeshReduceToCost(input, limits[i], &alone);
        EXPECT_EQ(MeshVec(levels[i]), MeshVec(alone)) << limits[i];
    }
    EXPECT_EQ(MeshVec(levels[1]), grid.indices);
    EXPECT_EQ(MeshVec(levels[5]), grid.indices);
    // The limits reach different levels, so the run really went on.
    EXPECT_LT(levels[0].Count(), levels[3].Count());
    EXPECT_LT(levels[2].Count(), levels[0].Count());
}

// A triangle that names a vertex twice has an edge from that vertex to
// itself, with nothing to collapse: taken as the cheapest it was taken again
// and again and the run never ended. The run now goes on past it.
TEST(MeshReduce, TrianglesThatNameAVertexTwiceLetTheRunEnd) {
    MeshTestGrid grid(6, 6, MeshWavy);
    const size_t full = grid.indices.size();
    grid.indices.insert(grid.indices.end(), {8, 8, 9, 20, 20, 20});
    grid.adjacency = MeshAdjacency();
    MeshBuildAdjacency(sizeof(MeshTestVertex), unsigned(grid.vertices.size()), grid.vertices.data(),
                       unsigned(grid.indices.size()), grid.indices.data(), 0.1f, &grid.adjacency);
    CArray<uint16_t> out;
    MeshReduceToCost(grid.Input(), 1e30f, &out);
    EXPECT_LT(out.Count(), full / 2);
    EXPECT_LT(grid.Reduce(0).size(), full / 2);
}
