#include "engine/map/terrain/trnstitch.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "engine/map/terrain/terrain.h"
#include "base/os/win32/exe/memory.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grmodel.h"
#include "engine/map/terrain/trnaltitude.h"
#include "engine/map/terrain/trnlod.h"
#include "engine/map/terrain/trnmodel.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trnupdate.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

struct StitchReset {
    StitchReset() {
        TrnStartup();
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
    ~StitchReset() {
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
};

// A drawn triangle in the map's sample lattice.
struct Point {
    int x, y;
    auto operator<=>(const Point&) const = default;
};
using Triangle = std::array<Point, 3>;

// The test's own reading of a chunk's mesh: every leaf box's existing
// nodes without existing children, their corners scaled from the whole
// chunk's frame into the box.
std::vector<Triangle> DrawnTriangles(const CTrnChunk* chunk) {
    std::vector<Triangle> out;
    out.reserve(2 * 32 * 32);  // a chunk's full detail
    const CTrnBoxMap* map = chunk->m_meshBoxes;
    std::vector<unsigned> leaves;
    std::vector<unsigned> stack{0};
    while (!stack.empty()) {
        const unsigned b = stack.back();
        stack.pop_back();
        if (b < TRN_SPLIT_BOXES && (map->m_boxMap[1 + b / 2] >> (4 * (b % 2)) & 0xF))
            for (unsigned k = 1; k <= 4; ++k)
                stack.push_back(4 * b + k);
        else
            leaves.push_back(b);
    }
    auto bit = [&](unsigned i) { return (map->m_triMap[i / 8] >> (i % 8) & 1) != 0; };
    for (unsigned b : leaves) {
        const unsigned s = s_boxSize[b], offset = s_boxBitOffset[b], count = 4 * s * s - 2;
        for (unsigned n = 0; n < count; ++n) {
            if (!bit(offset + n))
                continue;
            if (2 * n + 3 < count && (bit(offset + 2 * n + 2) || bit(offset + 2 * n + 3)))
                continue;
            Triangle t;
            for (int k = 0; k < 3; ++k) {
                const TrnLatticePoint p = s_vertexCoord[s_nodeCorners[n][k]];
                t[k] = {int(32 * chunk->m_coord.x + s_boxOrigin[b].x + p.x * s / 32),
                        int(32 * chunk->m_coord.y + s_boxOrigin[b].y + p.y * s / 32)};
            }
            out.push_back(t);
        }
    }
    return out;
}

int TwiceArea(const Triangle& t) {
    return std::abs((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y));
}

// Empty when every chunk's triangles tile it and no triangle edge has a
// vertex of any triangle strictly inside it; else what is wrong. Each
// chunk's triangles are left in *drawn when given.
std::string CheckCracks(CTerrain* t, std::map<const CTrnChunk*, std::vector<Triangle>>* drawn = nullptr) {
    std::map<const CTrnChunk*, std::vector<Triangle>> local;
    std::map<const CTrnChunk*, std::vector<Triangle>>& all = drawn ? *drawn : local;
    CTrnChunkIter it = TrnChunkIterBegin(&t->chunks, t->update.m_window);
    while (CTrnChunk* c = it.Next()) {
        if (!c->FlagTest(CHUNK_FLAG_BUILT))
            return "unbuilt chunk in the window";
        std::vector<Triangle> mine = DrawnTriangles(c);
        int area = 0;
        for (const Triangle& tri : mine)
            area += TwiceArea(tri);
        if (area != 2 * 1024)
            return "chunk " + std::to_string(c->m_coord.x) + "," + std::to_string(c->m_coord.y) +
                   " covers " + std::to_string(area) + " half cells";
        all[c] = std::move(mine);
    }
    // Every vertex on a dense grid of the map's samples.
    const int side = int(t->dims.x) + 1;
    std::vector<uint8_t> isVertex(size_t(side) * side);
    for (const auto& [chunk, mine] : all)
        for (const Triangle& tri : mine)
            for (const Point& p : tri)
                isVertex[size_t(p.y) * side + p.x] = 1;
    for (const auto& [chunk, mine] : all)
        for (const Triangle& tri : mine)
            for (int k = 0; k < 3; ++k) {
                const Point p = tri[k], q = tri[(k + 1) % 3];
                const int n = std::max(std::abs(q.x - p.x), std::abs(q.y - p.y));
                const int sx = (q.x - p.x) / n, sy = (q.y - p.y) / n;
                for (int i = 1; i < n; ++i) {
                    const Point m{p.x + i * sx, p.y + i * sy};
                    if (isVertex[size_t(m.y) * side + m.x])
                        return "vertex " + std::to_string(m.x) + "," + std::to_string(m.y) + " inside edge " +
                               std::to_string(p.x) + "," + std::to_string(p.y) + " - " + std::to_string(q.x) +
                               "," + std::to_string(q.y);
                }
            }
    return {};
}

// The triangles a chunk's installed index list draws, in the same form.
std::vector<Triangle> IndexedTriangles(const CTrnChunk* chunk) {
    const GrGeosetData* data = IGrGeosetFromHandle(chunk->m_geoset)->m_data;
    std::vector<Triangle> out;
    out.reserve(data->m_indexCount / 3);
    for (unsigned i = 0; i + 2 < data->m_indexCount; i += 3) {
        Triangle t;
        for (int k = 0; k < 3; ++k) {
            const TrnLatticePoint p = s_vertexCoord[data->m_indices[i + k]];
            t[k] = {int(32 * chunk->m_coord.x + p.x), int(32 * chunk->m_coord.y + p.y)};
        }
        out.push_back(t);
    }
    return out;
}

// The main guard: random ground and camera scenes, the queues run empty,
// then no crack anywhere, inside chunks or across their edges.
TEST(TrnStitch, RandomScenesLeaveNoVertexInsideAnyTriangleEdge) {
    StitchReset reset;
    std::mt19937 rng(130);
    // The light maps and blends, half the work and none of the geometry,
    // run in the first three walks, one for each size and texture quality;
    // the last three repeat those on new ground and skip them.
    static int (*s_texture)(CTerrain*, ITerrain::TextureTask*, CTrnChunk*, int*);
    static bool s_texturing;
    s_texture = TrnTaskSteps()->texture;
    TrnTaskSteps()->texture = [](CTerrain* t, ITerrain::TextureTask* task, CTrnChunk* c, int* units) {
        if (!s_texturing && task->phase >= 2) {
            task->phase = 5;
            return 1;
        }
        return s_texture(t, task, c, units);
    };
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        s_texturing = run < 3;
        const unsigned n = 5 + run % 3;
        TerrainGuard g(TrnCreate(CRect{0, 0, float(n) * 3072, float(n) * 3072}, 0));
        CTerrain* t = g.terrain;
        // Gentle waves with scattered spikes: boxes of every size.
        const float amplitude = float(rng() % 800), fx = 0.02f + float(rng() % 100) * 0.002f;
        for (uint32_t y = 0; y <= t->dims.y; ++y)
            for (uint32_t x = 0; x <= t->dims.x; ++x)
                t->mapMgr.m_heights.At(x, y) = amplitude * std::sin(float(x) * fx) * std::cos(float(y) * 0.05f);
        for (int spike = 0; spike < 40; ++spike)
            t->mapMgr.m_heights.At(rng() % (t->dims.x + 1), rng() % (t->dims.y + 1)) = float(int(rng() % 4000) - 2000);
        t->tex.m_quality = run % 3;
        for (int scene = 0; scene < 3; ++scene) {
            SCOPED_TRACE(scene);
            const float side = float(n) * 3072;
            const CVector3 camera{float(rng() % unsigned(side)), float(rng() % unsigned(side)),
                                  -float(rng() % 3000)};
            if (scene == 1)
                TrnSetLodScale(t, 0.5f + float(rng() % 20));
            t->update.m_budgetLevel = 40;  // a few frames a scene
            for (int frame = 0; frame < 400 && (frame == 0 || t->tasks.m_count); ++frame) {
                TrnUpdate(t, camera, CVector3{}, 1);
                ASSERT_EQ(TrnCheckInvariants(t), nullptr);
            }
            ASSERT_EQ(t->tasks.m_count, 0u);
            std::map<const CTrnChunk*, std::vector<Triangle>> drawnByChunk;
            const std::string broken = CheckCracks(t, &drawnByChunk);
            ASSERT_EQ(broken, "");
            // What the index lists draw is what the trees hold, corner order included.
            CTrnChunkIter it = TrnChunkIterBegin(&t->chunks, t->update.m_window);
            while (CTrnChunk* c = it.Next()) {
                if (c->FlagTest(CHUNK_FLAG_FULL_DETAIL))
                    continue;
                ASSERT_NE(c->m_geoset, nullptr);
                auto keys = [](const std::vector<Triangle>& tris) {
                    std::vector<uint64_t> out;
                    for (const Triangle& tri : tris) {
                        uint64_t key = 0;
                        for (const Point& p : tri)
                            key = key << 20 | uint64_t(p.y) << 10 | uint64_t(p.x);
                        out.push_back(key);
                    }
                    // libc's sort: the unoptimised std::sort of a test build
                    // took a sixth of the test's time here.
                    std::qsort(out.data(), out.size(), sizeof(uint64_t), [](const void* a, const void* b) {
                        const uint64_t x = *static_cast<const uint64_t*>(a), y = *static_cast<const uint64_t*>(b);
                        return int(x > y) - int(x < y);
                    });
                    return out;
                };
                const std::vector<uint64_t> drawn = keys(drawnByChunk.at(c)), indexed = keys(IndexedTriangles(c));
                ASSERT_EQ(indexed, drawn) << c->m_coord.x << "," << c->m_coord.y;
                EXPECT_EQ(c->m_triangleCount, indexed.size());
            }
        }
    }
}

}  // namespace

namespace {

// A row of chunks 0..n-1 (of an n x 1 map), placed, linked and built,
// each with the boxes split that splits[x] names, triangulated once.
struct Row {
    TerrainGuard g;
    explicit Row(unsigned n) : g(TrnCreate(CRect{0, 0, float(n) * 3072, 3072}, 0)) {
        for (uint32_t x = 0; x < n; ++x) {
            CTrnChunk* c = TrnChunkGetOrCreate(&g.terrain->chunks, TrnDims{x, 0});
            TrnChunkSetCoord(c, TrnDims{x, 0}, g.terrain->mapRect);
            TrnLinkNeighbors(g.terrain, g.terrain->chunkDims, TrnDims{x, 0});
            c->m_flags = CHUNK_FLAG_BUILT;
        }
    }
    CTrnChunk* At(uint32_t x) { return TrnChunkGet(&g.terrain->chunks, TrnDims{x, 0}); }
    void Split(uint32_t x, std::initializer_list<unsigned> boxes) {
        for (unsigned b : boxes)
            TrnBoxMapSplit(&At(x)->m_boxes, b);
    }
    void Triangulate(uint32_t x) {
        At(x)->m_flags |= CHUNK_FLAG_AWAITING_TRIANGULATION;
        TrnChunkTriangulate(g.terrain, At(x));
    }
    unsigned Pending(uint32_t x, unsigned d) {
        unsigned n = 0;
        for (CTrnSplitNode* node = At(x)->m_pendingSplits[d].Head(); node; node = At(x)->m_pendingSplits[d].Next(node))
            ++n;
        return n;
    }
};

TEST(TrnStitchCases, LeavesMeetFinerNeighboursAndSendOnlyInward) {
    StitchReset reset;
    {
        // Box 0 between box-0 neighbours: two triangles, nothing sent.
        Row row(3);
        for (uint32_t x = 0; x < 3; ++x)
            row.Triangulate(x);
        EXPECT_EQ(DrawnTriangles(row.At(1)).size(), 2u);
        EXPECT_EQ(row.g.terrain->update.m_stitchList.Count(), 0u);
        for (unsigned d = 0; d < DIRECTIONS; ++d)
            EXPECT_EQ(row.Pending(1, d), 0u);
    }
    {
        // A 16-cell leaf beside 2-cell boxes: its edge triangles are cut to
        // meet every vertex of the finer side, down to half cells.
        Row row(1);
        row.Split(0, {0, 2});  // box 1 (upper left, 16) stays, box 2 (upper right) goes down to 2
        for (unsigned b = 9; b <= 12; ++b)
            row.Split(0, {b});
        for (unsigned b = 37; b <= 52; ++b)
            row.Split(0, {b});
        TrnBoxMapBuildLeaves(&row.At(0)->m_boxes);
        row.Triangulate(0);
        std::set<Point> onEdge;
        for (const Triangle& tri : DrawnTriangles(row.At(0)))
            for (const Point& p : tri)
                if (p.x == 16 && p.y <= 16)
                    onEdge.insert(p);
        EXPECT_EQ(onEdge.size(), 9u);  // every second sample of the shared edge
        EXPECT_EQ(CheckCracks(row.g.terrain), "");
    }
    {
        // Forced splits on a chunk edge: dropped at the map's edge, queued
        // for the neighbour elsewhere (one stitch triple however many), and
        // delivered as a split of the neighbour's matching edge.
        Row row(3);
        for (uint32_t x = 0; x < 3; ++x)
            row.Triangulate(x);
        CTerrain* t = row.g.terrain;
        TrnEdgeSplitNotify(t, row.At(0), 1, 2);  // box 1, even node: its left edge
        EXPECT_EQ(row.Pending(0, TRN_DIR_LEFT), 0u);
        TrnEdgeSplitNotify(t, row.At(2), 4, 3);  // box 4, odd node: its right edge
        EXPECT_EQ(row.Pending(2, TRN_DIR_RIGHT), 0u);
        EXPECT_EQ(t->update.m_stitchList.Count(), 0u);
        TrnEdgeSplitNotify(t, row.At(1), 1, 2);
        TrnEdgeSplitNotify(t, row.At(1), 1, 4);
        EXPECT_EQ(row.Pending(1, TRN_DIR_LEFT), 2u);
        ASSERT_EQ(t->update.m_stitchList.Count(), 1u);
        EXPECT_EQ(t->update.m_stitchList[0].x, 1u);
        EXPECT_EQ(t->update.m_stitchList[0].direction, unsigned(TRN_DIR_LEFT));
        EXPECT_EQ(row.At(0)->m_splitsFromNeighbors, 1u << TRN_DIR_RIGHT);
        EXPECT_EQ(row.At(1)->m_splitsToBeSent, 1u << TRN_DIR_LEFT);
        TrnChunkSendSplits(t, row.At(1), TRN_DIR_LEFT);
        EXPECT_EQ(row.At(1)->m_splitsToBeSent, 0u);
        EXPECT_EQ(row.Pending(1, TRN_DIR_LEFT), 2u);  // kept for a later resend
        bool midpoint = false;
        for (const Triangle& tri : DrawnTriangles(row.At(0)))
            for (const Point& p : tri)
                midpoint |= p.x == 32 && p.y == 16;
        EXPECT_TRUE(midpoint);
        // The left chunk triangulated again asks for the splits once more.
        row.Triangulate(0);
        TrnChunkRequestResend(t, row.At(0));
        EXPECT_EQ(row.At(1)->m_splitsToBeSent, 1u << TRN_DIR_LEFT);
        EXPECT_EQ(t->update.m_stitchList.Count(), 2u);
        // A triangulation that drops delivered requests queues the neighbour.
        row.Triangulate(1);
        ASSERT_EQ(t->update.m_triangulationList.Count(), 1u);
        EXPECT_EQ(t->update.m_triangulationList[0].x, 0u);
    }
}

}  // namespace

namespace {

TEST(TrnModelIndices, ListsFollowTheLeavesAndFullDetailKeepsItsQuads) {
    StitchReset reset;
    Row row(1);
    CTerrain* t = row.g.terrain;
    CTrnChunk* c = row.At(0);
    row.Triangulate(0);
    c->m_flags |= CHUNK_FLAG_AWAITING_MODELING;
    TrnChunkBuildIndexList(t, c);
    ASSERT_EQ(c->m_indexBuffer.count, 6u);
    EXPECT_EQ(std::vector<uint16_t>(c->m_indexBuffer.indices, c->m_indexBuffer.indices + 6),
              (std::vector<uint16_t>{1, 2, 0, 3, 0, 2}));
    EXPECT_EQ(c->m_indexBuffer.vertexCount, 4u);
    EXPECT_FALSE(c->FlagTest(CHUNK_FLAG_AWAITING_MODELING));
    c->m_flags |= CHUNK_FLAG_AWAITING_MODELING;
    EXPECT_ASSERT(TrnChunkBuildIndexList(t, c), "!m_indexBuffer.indices");
    MemFree(c->m_indexBuffer.indices);
    c->m_indexBuffer = CTrnIndexList{};

    // A full split draws every half cell over all 1089 vertices.
    TrnBoxMapSplitAll(&c->m_boxes);
    TrnBoxMapBuildLeaves(&c->m_boxes);
    c->m_flags |= CHUNK_FLAG_AWAITING_MODELING;
    TrnChunkBuildIndexList(t, c);
    EXPECT_EQ(c->m_indexBuffer.count, 6144u);
    EXPECT_EQ(c->m_indexBuffer.vertexCount, 1089u);
    MemFree(c->m_indexBuffer.indices);
    c->m_indexBuffer = CTrnIndexList{};

    c->m_flags |= CHUNK_FLAG_AWAITING_MODELING | CHUNK_FLAG_FULL_DETAIL;
    TrnChunkBuildIndexList(t, c);
    EXPECT_EQ(c->m_indexBuffer.count, 4096u);
    EXPECT_EQ(c->m_indexBuffer.indices, nullptr);
}

}  // namespace

namespace {

// A pending geoset of the chunk's current kind.
void PendGeoset(CTrnChunk* c, unsigned vertices) {
    std::vector<TrnFullDetailVertex> v(vertices);
    HGrGeoset g = c->FlagTest(CHUNK_FLAG_FULL_DETAIL)
                      ? GrGeosetCreate(vertices, TRN_FULL_DETAIL_FVF, v.data(), 0, nullptr, 0)
                      : GrGeosetCreate(vertices, TRN_STAGING_FVF, v.data(), 0, nullptr, 0);
    TrnChunkSetPendingGeoset(c, g);
    HandleClose(g);
}

void PendList(CTrnChunk* c, unsigned count) {
    c->m_indexBuffer.indices = static_cast<uint16_t*>(MEMALLOC(count * sizeof(uint16_t), 0));
    for (unsigned i = 0; i < count; ++i)
        c->m_indexBuffer.indices[i] = uint16_t(i % 4);
    c->m_indexBuffer.count = count;
    c->m_indexBuffer.vertexCount = 4;
}

TEST(TrnModelInstall, ModelsAreBuiltFromAgreeingPairsAndPartsSwappedInPlace) {
    StitchReset reset;
    Row row(1);
    CTerrain* t = row.g.terrain;
    CTrnChunk* c = row.At(0);
    int units = 0;
    // Reduced pair: a model, render group 5, the list handed to its geoset.
    PendGeoset(c, 1089);
    TrnChunkSolidMaterial(t, c, &units);
    PendList(c, 12);
    TrnChunkInstall(t, c);
    ASSERT_NE(c->m_model, nullptr);
    EXPECT_EQ(c->m_pendingGeoset, nullptr);
    EXPECT_EQ(c->m_pendingMaterial, nullptr);
    EXPECT_FALSE(c->FlagTest(CHUNK_FLAG_MODEL_FULL_DETAIL));
    EXPECT_EQ(c->m_triangleCount, 4u);
    EXPECT_EQ(c->m_indexBuffer.indices, nullptr);
    EXPECT_EQ(IGrGeosetFromHandle(c->m_geoset)->m_data->m_indexCount, 12u);
    EXPECT_EQ(IGrGeosetFromHandle(c->m_geoset)->m_data->m_verticesInUse, 4u);
    // Another reduced geoset alone: swapped into the same model.
    const HHandle model = c->m_model;
    PendGeoset(c, 1089);
    TrnChunkInstall(t, c);
    EXPECT_EQ(c->m_model, model);
    EXPECT_EQ(c->m_pendingGeoset, nullptr);
    // A full-detail geoset with a reduced material: neither moves.
    c->m_flags |= CHUNK_FLAG_FULL_DETAIL;
    PendGeoset(c, 4096);
    c->m_flags &= ~CHUNK_FLAG_FULL_DETAIL;
    TrnChunkSolidMaterial(t, c, &units);
    const HHandle geoset = c->m_geoset;
    TrnChunkInstall(t, c);
    EXPECT_EQ(c->m_model, model);
    EXPECT_EQ(c->m_geoset, geoset);
    EXPECT_NE(c->m_pendingGeoset, nullptr);
    EXPECT_EQ(c->m_pendingMaterial, nullptr);  // the reduced material went into the reduced model
    // Its full-detail material arrives: a new full-detail model.
    c->m_flags |= CHUNK_FLAG_FULL_DETAIL;
    TrnChunkSolidMaterial(t, c, &units);
    TrnChunkInstall(t, c);
    EXPECT_EQ(c->m_pendingGeoset, nullptr);
    EXPECT_EQ(c->m_pendingMaterial, nullptr);
    EXPECT_TRUE(c->FlagTest(CHUNK_FLAG_MODEL_FULL_DETAIL));
    EXPECT_EQ(IGrGeosetFromHandle(c->m_geoset)->m_data->m_vertexCount, 4096u);
    // A reduced list arriving now is dropped; the triangle count stays.
    c->m_flags &= ~CHUNK_FLAG_FULL_DETAIL;
    PendList(c, 30);
    TrnChunkInstall(t, c);
    EXPECT_EQ(c->m_indexBuffer.indices, nullptr);
    EXPECT_EQ(c->m_triangleCount, 4u);
}

}  // namespace

namespace {

TEST(TrnModelOverlay, RidgesMarkChunkEdgesAndTheMiddlesOfTheSecondRing) {
    StitchReset reset;
    TerrainGuard g(TrnCreate(CRect{0, 0, 6 * 3072, 6 * 3072}, 0));
    CTerrain* t = g.terrain;
    const struct {
        uint32_t x, y;
        size_t submodels;
    } cases[] = {{0, 0, 1}, {2, 3, 1}, {1, 3, 2}, {3, 4, 2}, {1, 1, 3}, {4, 4, 3}, {1, 0, 1}, {0, 4, 1}};
    TrnToggleDebugOverlay(t);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        CTrnChunk* chunk = TrnChunkGetOrCreate(&t->chunks, TrnDims{c.x, c.y});
        TrnChunkSetCoord(chunk, TrnDims{c.x, c.y}, t->mapRect);
        TrnChunkUpdateDebugModel(chunk, t);
        ASSERT_NE(chunk->m_debugModel, nullptr);
        EXPECT_EQ(IGrModelLookup(chunk->m_debugModel)->m_submodel.size(), c.submodels);
    }
    // The upper and left edges: 64 ridges of six vertices; a ridge's
    // surface points lie on the ground, its sides 50 higher, 12 across.
    CTrnChunk* chunk = TrnChunkGet(&t->chunks, TrnDims{0, 0});
    HandleCloseSafe(chunk->m_debugModel);
    chunk->m_debugModel = nullptr;
    t->mapMgr.m_heights.At(1, 0) = 30;
    TrnChunkUpdateDebugModel(chunk, t);
    const GrModelObject* model = IGrModelLookup(chunk->m_debugModel);
    uint32_t vertexCount = 0, indexCount = 0, inUse = 0, fvf = 0;
    const void* vertices = nullptr;
    const uint16_t* indices = nullptr;
    DdiGeosetGetVertices(model->m_submodel[0].geosetId, &vertexCount, &vertices, &fvf);
    DdiGeosetGetIndices(model->m_submodel[0].geosetId, &indexCount, &indices, &inUse);
    EXPECT_EQ(vertexCount, 384u);
    EXPECT_EQ(indexCount, 768u);
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 12), (std::vector<uint16_t>{4, 2, 1, 4, 5, 2, 4, 3, 5, 4, 0, 3}));
    const float* v = static_cast<const float*>(vertices);  // x, y, z, u, v
    const float z0 = t->mapMgr.m_heights.At(0, 0);
    EXPECT_EQ(v[5 * 1 + 2], z0);            // the first surface point
    EXPECT_EQ(v[5 * 0 + 1], 6 * 3072.0f + 12);  // a side point, 12 across the upper edge
    EXPECT_EQ(v[5 * 0 + 2], z0 - 50);
    EXPECT_EQ(v[5 * 4 + 2], 30.0f);          // the interval's second surface point
    TrnToggleDebugOverlay(t);
    TrnChunkUpdateDebugModel(chunk, t);
    EXPECT_EQ(chunk->m_debugModel, nullptr);
}

}  // namespace

namespace {

// The mesh altitude follows what is drawn: over random ground seen from a
// camera, every query circle's answer is numpy's lowest point of the drawn
// triangles under it (tools/trnmesh_ref.py), not the full-resolution
// surface, which the coarse chunks leave.
TEST(TrnAltitudeMesh, AnswersTheDrawnTrianglesUnderTheCircle) {
    StitchReset reset;
    std::mt19937 rng(131);
    TerrainGuard g(TrnCreate(CRect{0, 0, 6 * 3072, 6 * 3072}, 0));
    CTerrain* t = g.terrain;
    for (uint32_t y = 0; y <= t->dims.y; ++y)
        for (uint32_t x = 0; x <= t->dims.x; ++x)
            t->mapMgr.m_heights.At(x, y) =
                600 * std::sin(float(x) * 0.09f) * std::cos(float(y) * 0.07f) + float(int(rng() % 40));
    const CVector3 camera{4000, 5000, -1500};
    t->update.m_budgetLevel = 40;
    for (int frame = 0; frame < 400 && (frame == 0 || t->tasks.m_count); ++frame)
        TrnUpdate(t, camera, CVector3{}, 1);
    ASSERT_EQ(t->tasks.m_count, 0u);

    std::ostringstream in;
    in.precision(9);
    const CRect& map = t->mapRect;
    auto world = [&](const Point& p) {
        return std::to_string(map.x0 + 96.0f * float(p.x)) + " " + std::to_string(map.y1 - 96.0f * float(p.y)) + " " +
               std::to_string(t->mapMgr.m_heights.At(uint32_t(p.x), uint32_t(p.y)));
    };
    CRect covered{1e9f, 1e9f, -1e9f, -1e9f};
    CTrnChunkIter it = TrnChunkIterBegin(&t->chunks, t->update.m_window);
    unsigned coarse = 0;
    while (CTrnChunk* c = it.Next()) {
        coarse += c->FlagTest(CHUNK_FLAG_FULL_DETAIL) ? 0 : 1;
        for (const Triangle& tri : DrawnTriangles(c))
            in << "t " << world(tri[0]) << " " << world(tri[1]) << " " << world(tri[2]) << "\n";
        covered.x0 = std::min(covered.x0, c->m_origin.x);
        covered.x1 = std::max(covered.x1, c->m_origin.x + 3072);
        covered.y0 = std::min(covered.y0, c->m_origin.y - 3072);
        covered.y1 = std::max(covered.y1, c->m_origin.y);
    }
    ASSERT_GT(coarse, 0u);
    // Points, small circles and circles wider than a cell (none can hold a
    // whole box, whose stored peak is not a drawn height).
    std::vector<CCircle> queries;
    const float radii[] = {0, 1, 10, 40};
    for (int i = 0; i < 60; ++i) {
        const float r = radii[i % 4];
        queries.push_back({covered.x0 + 50 + float(rng() % unsigned(covered.x1 - covered.x0 - 100)),
                           covered.y0 + 50 + float(rng() % unsigned(covered.y1 - covered.y0 - 100)), r});
        in << "q " << queries.back().x << " " << queries.back().y << " " << std::max(r, 1.0f) << "\n";
    }
    std::istringstream answers(TestRunReference("tools/trnmesh_ref.py", in.str()));
    unsigned offFullResolution = 0;
    for (const CCircle& q : queries) {
        std::string want;
        ASSERT_TRUE(answers >> want);
        ASSERT_NE(want, "none");
        float mesh = 1, full = 1;
        ASSERT_EQ(TrnQueryAltitudeMesh(t, q, &mesh), 1) << q.x << "," << q.y;
        const double expected = std::stod(want);
        EXPECT_NEAR(mesh, expected, 0.02 + 1e-4 * std::fabs(expected)) << q.x << "," << q.y << " r " << q.radius;
        TrnQueryAltitude(t, q, &full, nullptr);
        offFullResolution += std::fabs(full - mesh) > 1 ? 1 : 0;
    }
    EXPECT_GT(offFullResolution, 0u);

    // A circle off the map answers nothing; the floor lies under ground
    // that is all below it (z above 0).
    float altitude = 5;
    EXPECT_EQ(TrnQueryAltitudeMesh(t, {-500, -500, 10}, &altitude), 0);
    EXPECT_EQ(altitude, 0.0f);
    TerrainGuard low(TrnCreate(CRect{0, 0, 3072, 3072}, 1));
    for (uint32_t y = 0; y <= low.terrain->dims.y; ++y)
        for (uint32_t x = 0; x <= low.terrain->dims.x; ++x)
            low.terrain->mapMgr.m_heights.At(x, y) = 300;
    EXPECT_EQ(TrnQueryAltitudeMesh(low.terrain, {1500, 1500, 5}, &altitude), 1);
    EXPECT_EQ(altitude, 0.0f);
}

}  // namespace
