/*
 * Tests the box maps, the error and peak fields, the vertex builders, and the build and decimate
 * phases on small terrains. Heights are written straight into the sample grid, the step under test
 * is called directly, and the results are read back from the chunk or the update state. Expected
 * values come from hand-worked cases, from a slower reference formula, or from properties such as
 * leaves covering each cell once. Phase tests replace entries of the shared step table with stubs,
 * which StepsReset puts back. The last test runs the default steps through TrnUpdate.
 */
#include "engine/map/terrain/trnbuild.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/gr/grgeo.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trnupdate.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

// Resets the module state and the step table on both sides of a test. It is declared first in a
// test, so it is destroyed last, after the terrain guard, and no stub is left over for the next
// test.
struct StepsReset {
    StepsReset() {
        TrnStartup();
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
    ~StepsReset() {
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
};

// A terrain of n x n chunks at height 0 with chunk (0, 0) placed (not built).
CTerrain* PlacedTerrain(unsigned n) {
    // A chunk is 32 cells of 96 units, so 3072 a side. With n = 2 the map has 64 cells and 65
    // samples per axis, hence the <= in the loops below.
    CTerrain* t = TrnCreate(CRect{0, 0, float(n) * 3072, float(n) * 3072}, 0);
    for (uint32_t y = 0; y <= t->dims.y; ++y)
        for (uint32_t x = 0; x <= t->dims.x; ++x)
            t->mapMgr.m_heights.At(x, y) = 0;
    // The field builders only need the chunk to exist, so it is placed without CHUNK_FLAG_BUILT.
    CTrnChunk* chunk = TrnChunkGetOrCreate(&t->chunks, TrnDims{0, 0});
    TrnChunkSetCoord(chunk, TrnDims{0, 0}, t->mapRect);
    return t;
}

// Writing through the reference changes the grid alone: nothing is queued or marked stale, so a
// test calls the builder itself afterwards.
float& Z(CTerrain* t, uint32_t x, uint32_t y) {
    return t->mapMgr.m_heights.At(x, y);
}

// A box map bound to its own chunk manager.
struct BoundMap {
    CTrnChunkMgr mgr;
    CTrnBoxMap map;
    BoundMap() {
        TrnStartup();
        TrnChunkMgrInit(&mgr, TrnDims{32, 32});
        TrnBoxMapInit(&map);
        TrnBoxMapBind(&map, &mgr);
    }
    ~BoundMap() {
        // The map goes first, because its leaf chain lives in blocks of the manager's buffer.
        TrnBoxMapFree(&map);
        TrnChunkMgrDestroy(&mgr);
    }
    std::vector<uint16_t> Leaves() {
        // 1024 is the largest possible leaf count, one per cell of a 32 x 32 chunk; the vector is
        // then cut to the count read.
        std::vector<uint16_t> out(1024);
        out.resize(TrnChainRead(&map.m_leaves, out.data(), 1024));
        return out;
    }
};

// ---------------------------------------------------------------- box maps

TEST(TrnBoxMap, SplitsCountLeavesAndSignTheirSequence) {
    BoundMap b;
    TrnBoxMapBuildLeaves(&b.map);
    EXPECT_EQ(b.Leaves(), std::vector<uint16_t>{0});
    EXPECT_EQ(b.map.m_stamp, 1u);
    EXPECT_EQ(b.map.m_signature, 0u);
    // Box 341 is the first single-cell box (1 + 4 + 16 + 64 + 256 boxes come before it). With
    // nothing split, the leaf holding it is the whole chunk, box 0.
    EXPECT_EQ(TrnBoxMapFindLeaf(&b.map, 341), 0u);

    TrnBoxMapSplit(&b.map, 0);
    TrnBoxMapSplit(&b.map, 1);
    // Each split replaces one leaf by four, so two splits give 1 + 3 + 3 = 7.
    EXPECT_EQ(b.map.m_stamp, 7u);
    EXPECT_EQ(b.map.m_signature, 65546u);
    EXPECT_TRUE(TrnBoxIsSplit(&b.map, 0));
    EXPECT_TRUE(TrnBoxIsSplit(&b.map, 1));
    EXPECT_FALSE(TrnBoxIsSplit(&b.map, 2));
    EXPECT_FALSE(TrnBoxIsSplit(&b.map, 341));
    // Box 341 lies in 85, in 21, in 5, in 1: down to 5 exists.
    EXPECT_EQ(TrnBoxMapFindLeaf(&b.map, 341), 5u);
    TrnBoxMapSplit(&b.map, 5);
    TrnBoxMapSplit(&b.map, 21);
    // After splitting 5 and 21, box 85 exists but is not split, so the search from 341 ends one
    // level higher.
    EXPECT_EQ(TrnBoxMapFindLeaf(&b.map, 341), 85u);
    // The search does not go down: box 0 is split, yet it is its own answer.
    EXPECT_EQ(TrnBoxMapFindLeaf(&b.map, 0), 0u);

    // The same splits in another order sign differently; a reset forgets them.
    BoundMap other;
    TrnBoxMapSplit(&other.map, 0);
    TrnBoxMapSplit(&other.map, 2);
    TrnBoxMapSplit(&other.map, 1);
    TrnBoxMapSplit(&b.map, 2);
    EXPECT_NE(other.map.m_signature, 0u);
    TrnBoxMapReset(&b.map);
    EXPECT_EQ(b.map.m_stamp, 1u);
    EXPECT_EQ(b.map.m_signature, 0u);
    EXPECT_FALSE(TrnBoxIsSplit(&b.map, 0));
}

TEST(TrnBoxMap, ChainsKeepFourValuesInlineAndSixteenPerBlock) {
    struct Case {
        // Four values fit inline and a block takes 16 more: 20 = 4 + 16 needs one block, 21 needs
        // two, and 1024 needs 1020 / 16 rounded up, 64.
        unsigned n, blocks;
    } cases[] = {{0, 0}, {4, 0}, {5, 1}, {20, 1}, {21, 2}, {1024, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        BoundMap b;
        std::vector<uint16_t> values(c.n);
        // Distinct values, so a lost, repeated or misplaced entry shows up in the comparison.
        for (unsigned i = 0; i < c.n; ++i)
            values[i] = uint16_t(i * 7 + 3);
        TrnChainSetValues(&b.map.m_leaves, values.data(), c.n);
        unsigned blocks = 0;
        // Link 0 ends the chain, so entry 0 of the buffer cannot serve as a block.
        for (uint16_t h = b.map.m_leaves.m_head; h; h = b.mgr.m_chunkBuffer[h].link)
            ++blocks;
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(b.Leaves(), values);
        // Freed blocks are taken again before the buffer grows.
        const unsigned size = b.mgr.m_chunkBuffer.Count();
        // Emptying and refilling with the same count must reuse the blocks just released, leaving
        // the buffer's size as it was.
        TrnBoxMapEmpty(&b.map);
        TrnChainSetValues(&b.map.m_leaves, values.data(), c.n);
        EXPECT_EQ(b.mgr.m_chunkBuffer.Count(), size);
    }
}

TEST(TrnBoxMap, AssignCopiesTheBitmapsAndTakesTheChain) {
    BoundMap src;
    TrnBoxMapSplit(&src.map, 0);
    TrnBoxMapSplit(&src.map, 3);
    TrnBoxMapBuildLeaves(&src.map);
    const std::vector<uint16_t> leaves = src.Leaves();
    ASSERT_EQ(leaves.size(), 7u);
    // A mark in the triangle bitmap, which the splits alone would not explain, to see that this
    // bitmap is copied too.
    src.map.m_triMap[100] = 0x5A;

    CTrnBoxMap dst;
    TrnBoxMapInit(&dst);
    // Both maps share one manager, since a chain is handed over as block numbers that mean
    // something only in that manager's buffer.
    TrnBoxMapBind(&dst, &src.mgr);
    TrnBoxMapAssign(&dst, &src.map);
    EXPECT_EQ(dst.m_stamp, src.map.m_stamp);
    EXPECT_EQ(dst.m_signature, src.map.m_signature);
    EXPECT_EQ(dst.m_triMap[100], 0x5A);
    EXPECT_TRUE(TrnBoxIsSplit(&dst, 3));
    std::vector<uint16_t> got(16);
    got.resize(TrnChainRead(&dst.m_leaves, got.data(), 16));
    EXPECT_EQ(got, leaves);
    // The source keeps its bitmaps, not its chain.
    EXPECT_TRUE(TrnBoxIsSplit(&src.map, 3));
    EXPECT_EQ(src.map.m_leaves.m_head, 0);
    EXPECT_EQ(src.map.m_leaves.m_count, 0);

    // The first argument receives the chain, so this moves it back and leaves dst empty.
    TrnBoxMapTakeLeaves(&src.map, &dst);
    EXPECT_EQ(src.Leaves(), leaves);
    EXPECT_EQ(dst.m_leaves.m_count, 0);
    // A bare map without the BoundMap wrapper, so it is freed by hand while src's manager still
    // exists.
    TrnBoxMapFree(&dst);
}

TEST(TrnBoxMap, AFullSplitSetsEveryBitAndListsEveryCell) {
    BoundMap b;
    TrnBoxMapSplitAll(&b.map);
    EXPECT_EQ(b.map.m_stamp, 1024u);
    // A full split has a signature of its own, with all bits set.
    EXPECT_EQ(b.map.m_signature, 0xFFFFFFFFu);
    for (unsigned i = 0; i < TRN_BOXMAP_BYTES + TRN_TRIMAP_BYTES; ++i)
        ASSERT_EQ(b.map.m_boxMap[i], 0xFF) << i;
    TrnBoxMapBuildLeaves(&b.map);
    std::vector<uint16_t> leaves = b.Leaves();
    ASSERT_EQ(leaves.size(), 1024u);
    // The leaves come in drawing order; sorted, they must be the single-cell boxes 341..1364, each
    // once.
    std::sort(leaves.begin(), leaves.end());
    for (unsigned i = 0; i < 1024; ++i)
        ASSERT_EQ(leaves[i], 341 + i);
}

// Random split sequences: the leaves tile the chunk exactly, their count
// is the stamp, and each leaf shares an edge with the next one (the list
// runs along a closed curve).
TEST(TrnBoxMap, RandomSplitsGiveLeavesThatTileTheChunkInDrawingOrder) {
    // A fixed seed, so a failing run number can be reproduced.
    std::mt19937 rng(129);
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        BoundMap b;
        TrnBoxMapSplit(&b.map, 0);
        const unsigned splits = rng() % 120;
        for (unsigned s = 0; s < splits; ++s) {
            const unsigned box = rng() % TRN_SPLIT_BOXES;
            // Splitting is only tried on boxes that exist and are still whole. Many draws are
            // passed over, and the trees end up uneven in depth.
            if (TrnBoxExists(&b.map, box) && !TrnBoxIsSplit(&b.map, box))
                TrnBoxMapSplit(&b.map, box);
        }
        TrnBoxMapBuildLeaves(&b.map);
        const std::vector<uint16_t> leaves = b.Leaves();
        ASSERT_EQ(leaves.size(), b.map.m_stamp);
        // The area sum alone would accept an overlap balanced by a gap; counting the visits to
        // each cell rules that out.
        int cover[32][32] = {};
        unsigned area = 0;
        for (uint16_t leaf : leaves) {
            ASSERT_TRUE(TrnBoxExists(&b.map, leaf));
            ASSERT_FALSE(TrnBoxIsSplit(&b.map, leaf));
            const unsigned size = s_boxSize[leaf];
            area += size * size;
            for (unsigned y = 0; y < size; ++y)
                for (unsigned x = 0; x < size; ++x)
                    ++cover[s_boxOrigin[leaf].y + y][s_boxOrigin[leaf].x + x];
        }
        EXPECT_EQ(area, 1024u);
        for (auto& row : cover)
            for (int c : row)
                ASSERT_EQ(c, 1);
        for (size_t i = 0; i + 1 < leaves.size(); ++i) {
            const TrnLatticePoint a = s_boxOrigin[leaves[i]], c = s_boxOrigin[leaves[i + 1]];
            const int as = s_boxSize[leaves[i]], cs = s_boxSize[leaves[i + 1]];
            // Sharing an edge needs touching sides on one axis and a real overlap on the other.
            // Boxes of size 16 at (0, 0) and (16, 16) touch in x, but 16 < 16 fails for y, so
            // meeting at a corner is not enough.
            const bool xTouch = a.x + as == c.x || c.x + cs == a.x;
            const bool yTouch = a.y + as == c.y || c.y + cs == a.y;
            const bool xOverlap = a.x < c.x + cs && c.x < a.x + as;
            const bool yOverlap = a.y < c.y + cs && c.y < a.y + as;
            ASSERT_TRUE((xTouch && yOverlap) || (yTouch && xOverlap)) << leaves[i] << " then " << leaves[i + 1];
        }
    }
}

// ---------------------------------------------------------------- fields

// An independent error: exact planes and square root.
double ReferenceError(CTerrain* t, unsigned k) {
    // Reads samples from the box origin without a chunk offset, so it holds for chunk (0, 0) only.
    const unsigned n = s_boxSize[k], ox = s_boxOrigin[k].x, oy = s_boxOrigin[k].y;
    const double s = 96.0 * n;
    auto z = [&](unsigned i, unsigned r) { return double(Z(t, ox + i, oy + r)); };
    struct P {
        double x, y, z;
    };
    auto plane = [](P a, P b, P c, double out[4]) {
        // The normal is the cross product of two edges from b. Its sign does not matter, because
        // the distances are squared.
        const double ux = c.x - b.x, uy = c.y - b.y, uz = c.z - b.z;
        const double vx = a.x - b.x, vy = a.y - b.y, vz = a.z - b.z;
        double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        // Scaled to unit length, so that the plane equation yields a true distance.
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        nx /= len, ny /= len, nz /= len;
        out[0] = nx, out[1] = ny, out[2] = nz, out[3] = -(nx * a.x + ny * a.y + nz * a.z);
    };
    const P p0{0, 0, z(0, 0)}, p1{s, 0, z(n, 0)}, p2{0, -s, z(0, n)}, p3{s, -s, z(n, n)};
    double planes[2][4];
    plane(p0, p1, p2, planes[0]);
    plane(p2, p1, p3, planes[1]);
    double sum = 0;
    for (unsigned r = 0; r <= n; ++r)
        for (unsigned i = 0; i <= n; ++i) {
            const double* p = planes[i + r > n ? 1 : 0];
            const double d = p[0] * 96.0 * i - p[1] * 96.0 * r + p[2] * z(i, r) + p[3];
            sum += d * d;
        }
    // Clamped like the stored byte but not rounded, which is why the comparison allows one unit of
    // difference.
    return std::min(255.0, 4 * std::sqrt(sum) / double((n + 1) * (n + 1)));
}

TEST(TrnBuildFields, ErrorsFollowTheReferenceOverRandomAndPlanarGround) {
    StepsReset reset;
    struct Case {
        const char* name;
        float (*height)(std::mt19937& rng, unsigned x, unsigned y);
        bool allZero;
    } cases[] = {
        {"flat", [](std::mt19937&, unsigned, unsigned) { return 25.0f; }, true},
        {"planar", [](std::mt19937&, unsigned x, unsigned y) { return 3.0f * float(x) - 7.0f * float(y); }, true},
        {"noise within 1", [](std::mt19937& rng, unsigned, unsigned) { return float(int(rng() % 2001) - 1000) / 1000; },
         false},
        {"rough", [](std::mt19937& rng, unsigned, unsigned) { return float(int(rng() % 4001) - 2000); }, false},
    };
    // One generator serves all the cases, so adding or reordering cases changes the heights of
    // later ones.
    std::mt19937 rng(1298);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerrainGuard g(PlacedTerrain(2));
        CTerrain* t = g.terrain;
        for (unsigned y = 0; y <= 64; ++y)
            for (unsigned x = 0; x <= 64; ++x)
                Z(t, x, y) = c.height(rng, x, y);
        TrnBuildErrorField(t, TrnDims{0, 0});
        const CTrnChunk* chunk = TrnChunkGet(&t->chunks, TrnDims{0, 0});
        for (unsigned k = 0; k < TRN_SPLIT_BOXES; ++k) {
            const double ref = ReferenceError(t, k);
            if (c.allZero) {
                ASSERT_EQ(chunk->m_errorField[k], 0) << k;
            }
            // The approximate square root and reciprocal are good to about 1 %.
            ASSERT_NEAR(double(chunk->m_errorField[k]), ref, 1.0 + ref * 0.02) << k;
        }
    }
}

TEST(TrnBuildFields, ARaisedSampleGrowsTheErrorUntilItSaturates) {
    StepsReset reset;
    // The middle sample of box 85 (a 2 x 2-cell box) lies on its diagonal
    // over flat ground: its error is 4 h / 9 (within the approximate
    // square root's rounding).
    const struct {
        float h;
        unsigned error;
    } cases[] = {{0, 0}, {9, 4}, {90, 40}, {450, 200}, {1000, 255}, {-100000, 255}};
    // The comma runs TrnStartup before the box table is read.
    const TrnLatticePoint o = (TrnStartup(), s_boxOrigin[85]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        TerrainGuard g(PlacedTerrain(2));
        CTerrain* t = g.terrain;
        Z(t, o.x + 1, o.y + 1) = c.h;
        TrnBuildErrorField(t, TrnDims{0, 0});
        // The tolerance is 0 for the expected values 0 and 255 and 1 for the rest. A height of
        // 1000 would give 4000 / 9 = 444, and -100000 far more whatever its sign, so both must
        // clamp to exactly 255.
        EXPECT_NEAR(TrnChunkGet(&t->chunks, TrnDims{0, 0})->m_errorField[85], c.error, c.error % 255 ? 1 : 0);
    }
}

TEST(TrnBuildFields, PeaksAreTheFirstHighestSampleOfEachBox) {
    StepsReset reset;
    TerrainGuard g(PlacedTerrain(2));
    CTerrain* t = g.terrain;
    CTrnChunk* chunk = TrnChunkGet(&t->chunks, TrnDims{0, 0});
    // Points into the chunk itself, so it also shows the results of the second build below.
    const uint16_t* peaks = TrnChunkPeaks(chunk);
    auto vertexAt = [](unsigned x, unsigned y) { return s_vertexIndex[33 * y + x]; };
    // Flat: every box's first sample, also through the ties of its parents.
    TrnBuildPeakField(t, TrnDims{0, 0});
    for (unsigned k = 0; k < TRN_SPLIT_BOXES; ++k)
        ASSERT_EQ(peaks[k], vertexAt(s_boxOrigin[k].x, s_boxOrigin[k].y)) << k;
    EXPECT_EQ(chunk->m_zMax, 0.0f);
    EXPECT_EQ(chunk->m_zMin, 0.0f);
    // Higher ground has the smaller z; a sample past the chunk does not count.
    Z(t, 20, 9) = -50;
    Z(t, 21, 9) = -50;  // the same height later in the scan loses
    Z(t, 3, 30) = 80;
    // Column 33 belongs to chunk (1, 0); column 32 is the last one that chunk (0, 0) reads.
    Z(t, 33, 5) = -500;
    TrnBuildPeakField(t, TrnDims{0, 0});
    EXPECT_EQ(peaks[0], vertexAt(20, 9));
    unsigned box = 0;
    // Goes down from box 0 through sizes 16, 8, 4 and 2, ending at one of the smallest split
    // boxes.
    for (unsigned level = 0; level < 4; ++level) {  // the boxes holding (20, 9)
        unsigned next = 0;
        for (unsigned c = 4 * box + 1; c <= 4 * box + 4; ++c) {
            const TrnLatticePoint o = s_boxOrigin[c];
            // Sample 20 lies on the edge between two of the smallest boxes; the half-open test
            // picks just the one that starts there.
            if (20 >= o.x && 20 < o.x + s_boxSize[c] && 9 >= o.y && 9 < o.y + s_boxSize[c])
                next = c;
        }
        box = next;
        EXPECT_EQ(peaks[box], vertexAt(20, 9)) << box;
    }
    // The names follow z, not height: m_zMin is the highest ground and m_zMax the lowest.
    EXPECT_EQ(chunk->m_zMin, -50.0f);
    EXPECT_EQ(chunk->m_zMax, 80.0f);
}

TEST(TrnBuildVertices, NormalsUseTheSampleItselfPastTheEdges) {
    StepsReset reset;
    TerrainGuard g(PlacedTerrain(2));
    CTerrain* t = g.terrain;
    // The x slope changes from column to column, so reading a wrong neighbour changes nx. At x =
    // 10 it is (121 - 81) / 96.
    for (unsigned y = 0; y <= 64; ++y)
        for (unsigned x = 0; x <= 64; ++x)
            Z(t, x, y) = float(x * x) + 10.0f * float(y);
    const struct {
        uint32_t x, y;
        float nx, ny;
    } cases[] = {
        {10, 10, float(11 * 11 - 9 * 9) / 96, -20.0f / 96},
        {64, 7, float(64 * 64 - 63 * 63) / 96, -20.0f / 96},  // right edge: the edge sample twice
        {0, 0, 1.0f / 96, -10.0f / 96},
        {5, 64, 20.0f / 96, -10.0f / 96},  // lower edge: (z(63) - z(64)) / 96
    };
    for (const auto& c : cases) {
        const CVector3 n = TrnSampleNormal(t, c.x, c.y);
        EXPECT_FLOAT_EQ(n.x, c.nx) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(n.y, c.ny) << c.x << "," << c.y;
        EXPECT_EQ(n.z, -2.0f);
    }
}

TEST(TrnBuildVertices, StagingAndFullDetailVerticesLieOnTheirSamples) {
    StepsReset reset;
    TerrainGuard g(TrnCreate(CRect{0, 0, 2 * 3072, 2 * 3072}, 0));
    CTerrain* t = g.terrain;
    // Chunk (1, 1) has a non-zero offset on both axes, so a builder that forgot the chunk's origin
    // or its first sample (32, 32) would fail.
    CTrnChunk* chunk = TrnChunkGetOrCreate(&t->chunks, TrnDims{1, 1});
    TrnChunkSetCoord(chunk, TrnDims{1, 1}, t->mapRect);
    for (unsigned y = 0; y <= 64; ++y)
        for (unsigned x = 0; x <= 64; ++x)
            Z(t, x, y) = float(x) - 2.0f * float(y);
    TrnBuildStagingVertices(t, TrnDims{1, 1});
    EXPECT_EQ(t->update.m_staged.x, 1);
    // Both edges and one inner point on each axis, the edges being where the lattice has its 33rd
    // row and column.
    for (unsigned j : {0u, 7u, 32u})
        for (unsigned i : {0u, 13u, 32u}) {
            const TrnStagingVertex& v = t->update.m_staging[s_vertexIndex[33 * j + i]];
            EXPECT_EQ(v.x, 3072.0f + 96.0f * float(i));
            // World y runs down from the chunk's origin as the row grows.
            EXPECT_EQ(v.y, 3072.0f - 96.0f * float(j));
            EXPECT_EQ(v.z, float(32 + i) - 2.0f * float(32 + j));
            EXPECT_FLOAT_EQ(v.u, 1.0f / 2048 + float(i) * (1.0f - 2.0f / 2048) / 32);
        }
    EXPECT_EQ(t->update.m_staging[s_vertexIndex[0]].u, 0.00048828125f);
    EXPECT_EQ(t->update.m_staging[s_vertexIndex[32]].u, 0.99951171875f);
    // Staged again: left alone.
    t->update.m_staging[0].z = 1234;
    TrnBuildStagingVertices(t, TrnDims{1, 1});
    EXPECT_EQ(t->update.m_staging[0].z, 1234.0f);

    TrnBuildFullDetailVertices(t, TrnDims{1, 1});
    const TrnFullDetailVertex* fv = t->update.m_fullDetailVertices;
    ASSERT_NE(fv, nullptr);
    // Cell (5, 3): upper left, upper right, lower left, lower right.
    const TrnFullDetailVertex* cell = fv + 4 * (32 * 3 + 5);
    const unsigned ci[4] = {5, 6, 5, 6}, cj[4] = {3, 3, 4, 4};
    for (unsigned c = 0; c < 4; ++c) {
        EXPECT_EQ(cell[c].x, 3072.0f + 96.0f * float(ci[c]));
        EXPECT_EQ(cell[c].y, 3072.0f - 96.0f * float(cj[c]));
        EXPECT_EQ(cell[c].z, float(32 + ci[c]) - 2.0f * float(32 + cj[c]));
        // Full-detail coordinates run from 0 to 1 without the half-texel inset of the staging
        // vertices.
        EXPECT_EQ(cell[c].u, float(ci[c]) / 32);
        EXPECT_EQ(cell[c].v, float(cj[c]) / 32);
        // With z = x - 2y, right minus left is 2 and up minus down is 4, both divided by 96.
        EXPECT_FLOAT_EQ(cell[c].nx, 2.0f / 96);
        EXPECT_FLOAT_EQ(cell[c].ny, 4.0f / 96);
    }
}

// ---------------------------------------------------------------- build phases

unsigned s_classifyCalls;

TEST(TrnBuildPhases, BuildsPlaceOnceAndMakeGeosetsOfTheirDetail) {
    StepsReset reset;
    s_classifyCalls = 0;
    // Leaves the chunk's flags alone, so it stays at reduced detail and the costs below are fixed.
    TrnTaskSteps()->classify = [](CTerrain*, CTrnChunk*, const CVector3&) {
        ++s_classifyCalls;
        return 0u;
    };
    TerrainGuard g(TrnCreate(CRect{0, 0, 2 * 3072, 2 * 3072}, 0));
    CTerrain* t = g.terrain;
    // These are the first and the last corner of chunk (1, 0), which starts at sample (32, 0).
    Z(t, 32, 0) = 5;
    Z(t, 64, 32) = -7;
    CTrnChunk* chunk = TrnChunkGetOrCreate(&t->chunks, TrnDims{1, 0});
    // Queues one task and runs both phases on the same budget; phase 1 has to take the task off
    // the queue.
    auto build = [&](int* units) {
        TrnTaskAdd(&t->tasks, TASK_BUILD, 1, TrnDims{1, 0});
        auto* task = static_cast<ITerrain::BuildTask*>(t->tasks.m_queue[TASK_BUILD].Head());
        EXPECT_EQ(TrnBuildChunkPhase0(t, task, units), 1);
        EXPECT_EQ(task->phase, 1u);
        EXPECT_TRUE(chunk->FlagTest(CHUNK_FLAG_AWAITING_GEOSET));
        EXPECT_EQ(TrnBuildChunkPhase1(t, task, units), 1);
        EXPECT_EQ(t->tasks.m_queue[TASK_BUILD].m_count, 0u);
    };
    // Costs: phase 0 120, phase 1 with fields 970.
    int units = 119;
    TrnTaskAdd(&t->tasks, TASK_BUILD, 1, TrnDims{1, 0});
    EXPECT_EQ(TrnBuildChunkPhase0(t, static_cast<ITerrain::BuildTask*>(t->tasks.m_queue[TASK_BUILD].Head()), &units),
              0);
    EXPECT_EQ(units, 119);
    // The refused phase leaves its task in the queue, so it is removed here before build adds its
    // own.
    TrnTaskPop(&t->tasks, TASK_BUILD);
    // Exactly 120 + 970. Ending at 0 shows that a new chunk starts with its fields due for a
    // refresh.
    units = 1090;
    build(&units);
    EXPECT_EQ(units, 0);
    EXPECT_EQ(s_classifyCalls, 1u);
    EXPECT_TRUE(chunk->FlagTest(CHUNK_FLAG_BUILT | CHUNK_FLAG_GEOMETRY_CHANGED | CHUNK_FLAG_AWAITING_INSTALL));
    EXPECT_FALSE(chunk->FlagTest(CHUNK_FLAG_REFRESH_FIELDS | CHUNK_FLAG_AWAITING_GEOSET | CHUNK_FLAG_BUILD_QUEUED));
    EXPECT_EQ(chunk->m_cornerZ[0], 5.0f);
    EXPECT_EQ(chunk->m_cornerZ[3], -7.0f);
    EXPECT_EQ(t->update.m_installList.Count(), 1u);
    ASSERT_NE(chunk->m_pendingGeoset, nullptr);
    GrGeosetData* data = IGrGeosetFromHandle(chunk->m_pendingGeoset)->m_data;
    // The 33 x 33 lattice points, each stored once. There are no indices yet, since those come
    // from the decimate task.
    EXPECT_EQ(data->m_vertexCount, 1089u);
    EXPECT_EQ(data->m_fvf, TRN_STAGING_FVF);
    EXPECT_EQ(data->m_indexCount, 0u);

    // Built again at full detail: placing is skipped (the corners stay),
    // the fields are kept (cost 1000 + 130), the geoset has its own quads.
    Z(t, 32, 0) = 99;
    chunk->m_flags |= CHUNK_FLAG_FULL_DETAIL;
    units = 1130;
    build(&units);
    EXPECT_EQ(units, 0);
    EXPECT_EQ(s_classifyCalls, 1u);
    EXPECT_EQ(chunk->m_cornerZ[0], 5.0f);
    // The geoset has taken over the block, so the update state no longer holds it.
    EXPECT_EQ(t->update.m_fullDetailVertices, nullptr);
    EXPECT_TRUE(chunk->FlagTest(CHUNK_FLAG_GEOSET_FULL_DETAIL));
    data = IGrGeosetFromHandle(chunk->m_pendingGeoset)->m_data;
    EXPECT_EQ(data->m_vertexCount, 4096u);
    EXPECT_EQ(data->m_fvf, TRN_FULL_DETAIL_FVF);
    // Six indices for each of 32 x 32 cells, the last one naming the last vertex, 4095.
    ASSERT_EQ(data->m_indexCount, 6144u);
    EXPECT_EQ(data->m_indices[6143], 4095);
    EXPECT_EQ(t->update.m_installList.Count(), 1u);  // still waiting, listed once
}

// ---------------------------------------------------------------- decimation

struct DecimateLog {
    // Static because the stubs capture nothing; the constructor clears it for each test.
    static inline std::vector<std::string> s_log;
    static std::string Name(const char* what, const CTrnChunk* c) {
        // Coordinates are appended without a separator, so T10 is chunk (1, 0); this stays clear
        // only for single digits.
        return what + std::to_string(c->m_coord.x) + std::to_string(c->m_coord.y);
    }
    // Has to come after StepsReset, whose constructor would put the default steps back.
    DecimateLog() {
        s_log.clear();
        CTrnTaskSteps* steps = TrnTaskSteps();
        steps->triangulate = [](CTerrain* t, CTrnChunk* c) {
            s_log.push_back(Name("T", c));
            c->m_flags &= ~CHUNK_FLAG_AWAITING_TRIANGULATION;
            if (c->m_coord.x == 0)  // stitch toward the right
                t->update.m_stitchList.Add(CTrnStitch{c->m_coord.x, c->m_coord.y, 1});
        };
        steps->requestResend = [](CTerrain*, CTrnChunk* c) { s_log.push_back(Name("R", c)); };
        steps->sendSplits = [](CTerrain*, CTrnChunk* c, unsigned d) {
            s_log.push_back(Name("S", c) + ">" + std::to_string(d));
        };
        steps->buildIndexList = [](CTerrain*, CTrnChunk* c) {
            s_log.push_back(Name("M", c));
            // Clearing the flag lets AwaitModeling list the chunk again in a later batch.
            c->m_flags &= ~CHUNK_FLAG_AWAITING_MODELING;
        };
    }
};

TEST(TrnDecimate, PhasesPayPerChunkAndKeepTheirCursorWhenShort) {
    StepsReset reset;
    DecimateLog log;
    TerrainGuard g(TrnCreate(CRect{0, 0, 2 * 3072, 2 * 3072}, 0));
    CTerrain* t = g.terrain;
    for (uint32_t x = 0; x < 2; ++x) {
        CTrnChunk* c = TrnChunkGetOrCreate(&t->chunks, TrnDims{x, 0});
        TrnChunkSetCoord(c, TrnDims{x, 0}, t->mapRect);
        // The stitch phase finds its neighbour through this link; without it the entry would be
        // passed over free of charge and S00>1 would be missing from the log.
        TrnLinkNeighbors(t, t->chunkDims, TrnDims{x, 0});
        // Stands in for a finished build, as entries that are not built are skipped.
        c->m_flags |= CHUNK_FLAG_BUILT | CHUNK_FLAG_AWAITING_TRIANGULATION;
    }
    CTrnChunk* left = TrnChunkGet(&t->chunks, TrnDims{0, 0});
    TrnBoxMapSplitAll(&left->m_boxes);  // 1024 leaves: cost 1000 (capped), model 1000
    CTrnUpdate& u = t->update;
    u.m_triangulationList.Add(TrnDims{0, 0});
    u.m_triangulationList.Add(TrnDims{1, 1});  // not built: passed over for free
    u.m_triangulationList.Add(TrnDims{1, 0});  // one leaf: (1433 + 204800) / 1024 = 201
    ITerrain::DecimateTask task;

    int units = 999;
    EXPECT_EQ(TrnDecimateStep(t, &task, &units), 0);
    EXPECT_EQ(u.m_triangulationCursor, 0u);
    EXPECT_EQ(units, 999);
    // The left chunk takes 1000 and the unbuilt one nothing, leaving 200, one short of the right
    // chunk's 201. The cursor therefore rests on entry 2.
    units = 1200;
    EXPECT_EQ(TrnDecimateStep(t, &task, &units), 0);
    EXPECT_EQ(u.m_triangulationCursor, 2u);
    EXPECT_EQ(units, 200);
    units = 201;
    EXPECT_EQ(TrnDecimateStep(t, &task, &units), 1);
    EXPECT_EQ(units, 0);
    EXPECT_EQ(task.phase, 1u);  // the left chunk asked for a stitch
    // Both chunks are listed already, so the stitch that follows must not add the right one again;
    // M10 appears only once in the log.
    EXPECT_EQ(u.m_modelingList.Count(), 2u);
    EXPECT_EQ(u.m_installList.Count(), 2u);

    // A stitch costs 5, so 4 units leave the phase and its cursor where they are.
    units = 4;
    EXPECT_EQ(TrnDecimateStep(t, &task, &units), 0);
    units = 5;
    EXPECT_EQ(TrnDecimateStep(t, &task, &units), 1);
    EXPECT_EQ(task.phase, 2u);

    units = 1000 + 100;  // the left chunk's 1000, then not the right's 101
    EXPECT_EQ(TrnDecimateStep(t, &task, &units), 0);
    EXPECT_EQ(u.m_modelingCursor, 1u);
    units = 101;
    EXPECT_EQ(TrnDecimateStep(t, &task, &units), 1);
    EXPECT_EQ(task.phase, 3u);
    EXPECT_EQ(u.m_triangulationList.Count() + u.m_stitchList.Count() + u.m_modelingList.Count(), 0u);
    EXPECT_EQ(u.m_triangulationCursor + u.m_stitchCursor + u.m_modelingCursor, 0u);
    // Each piece of work is logged once although the phases were cut short several times: a
    // refused entry runs none of its steps.
    const std::vector<std::string> expected = {"T00", "R00", "T10", "R10", "S00>1", "M00", "M10"};
    EXPECT_EQ(DecimateLog::s_log, expected);
    EXPECT_FALSE(left->FlagTest(CHUNK_FLAG_AWAITING_MODELING));
}

TEST(TrnDecimate, NoStitchesGoStraightToModelling) {
    StepsReset reset;
    DecimateLog log;
    TerrainGuard g(TrnCreate(CRect{0, 0, 2 * 3072, 2 * 3072}, 0));
    CTerrain* t = g.terrain;
    // Column 1, for which the triangulate stub asks for no stitch, so phase 0 must go straight to
    // phase 2.
    CTrnChunk* c = TrnChunkGetOrCreate(&t->chunks, TrnDims{1, 1});
    TrnChunkSetCoord(c, TrnDims{1, 1}, t->mapRect);
    c->m_flags |= CHUNK_FLAG_BUILT | CHUNK_FLAG_AWAITING_TRIANGULATION;
    t->update.m_triangulationList.Add(TrnDims{1, 1});
    ITerrain::DecimateTask task;
    int units = 1000;
    EXPECT_EQ(TrnDecimateStep(t, &task, &units), 1);
    EXPECT_EQ(task.phase, 2u);
    // Any phase above 2 is outside the switch, so it must end in the assertion.
    task.phase = 7;
    EXPECT_ASSERT(TrnDecimateStep(t, &task, &units), "No valid case for switch variable 'phase'");
}

// The whole pipeline with the default steps: every chunk of the window
// gets its fields, a geoset and the leaf list of its chosen boxes.
TEST(TrnBuildPhases, UpdatesBuildEveryChunkOfTheWindow) {
    StepsReset reset;
    // 4 x 4 chunks with 129 samples per axis. The camera stands close to the middle, and the
    // window is expected to take in all 16 chunks.
    TerrainGuard g(TrnCreate(CRect{0, 0, 4 * 3072, 4 * 3072}, 0));
    CTerrain* t = g.terrain;
    for (unsigned y = 0; y <= 128; ++y)
        for (unsigned x = 0; x <= 128; ++x)
            Z(t, x, y) = float((x * 37 + y * 11) % 50);
    const CVector3 camera{6000, 6000, 0};
    // Frame 0 always runs, since nothing is queued before the first update. After that the loop
    // goes on until the queues are empty, with 100 frames as a stop against endless work.
    for (int frame = 0; frame < 100 && (frame == 0 || t->tasks.m_count); ++frame) {
        TrnUpdate(t, camera, CVector3{}, 1);
        ASSERT_EQ(TrnCheckInvariants(t), nullptr);
    }
    EXPECT_EQ(t->tasks.m_count, 0u);
    CTrnChunkIter iter = TrnChunkIterBegin(&t->chunks, t->update.m_window);
    unsigned chunks = 0;
    while (CTrnChunk* c = iter.Next()) {
        ++chunks;
        EXPECT_TRUE(c->FlagTest(CHUNK_FLAG_BUILT));
        EXPECT_FALSE(c->FlagTest(CHUNK_FLAG_AWAITING_TRIANGULATION | CHUNK_FLAG_AWAITING_MODELING |
                                 CHUNK_FLAG_RESTITCH | CHUNK_FLAG_REFRESH_FIELDS));
        EXPECT_EQ(c->m_meshBoxes, &c->m_boxes);
        // The stamp counts the leaves, so equality shows that the leaf list was rebuilt after the
        // last split.
        EXPECT_EQ(c->m_boxes.m_leaves.m_count, c->m_boxes.m_stamp);
        EXPECT_GT(c->m_errorField[0], 0);
        EXPECT_EQ(c->m_zMin, 0.0f);
    }
    EXPECT_EQ(chunks, 16u);
}

}  // namespace
