#include "engine/map/terrain/trnlod.h"

#include <cstring>
#include <vector>

#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trnupdate.h"
#include "testing/testing.h"

namespace {

using trntest::TerrainGuard;

struct LodReset {
    LodReset() {
        TrnStartup();
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
    ~LodReset() {
        TrnResetModuleState();
        TrnTaskStepsReset();
    }
};

// A terrain of n x n chunks, all placed, linked and built, heights 0.
CTerrain* BuiltTerrain(unsigned n) {
    CTerrain* t = TrnCreate(CRect{0, 0, float(n) * 3072, float(n) * 3072}, 0);
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            CTrnChunk* c = TrnChunkGetOrCreate(&t->chunks, TrnDims{x, y});
            TrnChunkSetCoord(c, TrnDims{x, y}, t->mapRect);
            TrnLinkNeighbors(t, t->chunkDims, TrnDims{x, y});
            c->m_flags = CHUNK_FLAG_BUILT;
            std::memset(c->m_errorField, 0, TRN_SPLIT_BOXES);
        }
    return t;
}

TEST(TrnLodClassify, LevelsAndDetailFlagsFollowDistanceQualityAndScale) {
    LodReset reset;
    TerrainGuard g(BuiltTerrain(3));
    CTerrain* t = g.terrain;
    CTrnChunk* c = TrnChunkGet(&t->chunks, TrnDims{1, 1});  // x 3072..6144, y 3072..6144
    const CVector3 inside{4000, 5000, 0};
    auto left = [](float d) { return CVector3{3072 - d, 4000, 0}; };

    struct Case {
        uint32_t quality;
        CVector3 camera;
        int32_t level;
        unsigned request;
        uint32_t flagsSet;
    } cases[] = {
        {1, inside, 0, 2, CHUNK_FLAG_FULL_SPLIT},
        {1, inside, 0, 0, CHUNK_FLAG_FULL_SPLIT},
        {1, left(1535), 0, 0, CHUNK_FLAG_FULL_SPLIT},
        {1, left(5000), 2, 2, 0},
        {1, CVector3{4000, 3072 - 5000, 0}, 2, 0, 0},  // below: dy counts alike
        {1, left(50000), 3, 2, 0},
        {2, left(3000), 0, 1, CHUNK_FLAG_WANT_FULL_DETAIL | CHUNK_FLAG_FULL_DETAIL | CHUNK_FLAG_FULL_SPLIT},
        {2, inside, 0, 0, CHUNK_FLAG_WANT_FULL_DETAIL | CHUNK_FLAG_FULL_DETAIL | CHUNK_FLAG_FULL_SPLIT},
        {2, left(3100), 1, 1, 0},
        {2, left(9000), 2, 2, 0},
        {2, left(9001), 2, 0, 0},
        {0, inside, 0, 2, CHUNK_FLAG_FULL_SPLIT},
    };
    const uint32_t detail =
        CHUNK_FLAG_WANT_FULL_DETAIL | CHUNK_FLAG_FULL_DETAIL | CHUNK_FLAG_FULL_SPLIT;
    int step = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(step++);
        t->tex.m_quality = k.quality;
        const unsigned request = TrnChunkClassify(t, c, k.camera);
        EXPECT_EQ(c->m_level, k.level);
        EXPECT_EQ(request, k.request);
        EXPECT_EQ(c->m_flags & detail, k.flagsSet);
    }

    // The scale divides the distance: 0.05 counts as 0.1, 10 makes 20000 into 2000.
    TrnSetLodScale(t, 0.05f);
    EXPECT_NEAR(TrnGetInverseLodScale(), 10.0f, 0.1f);
    EXPECT_TRUE(t->update.m_flags & TRN_UPDATE_RESCAN);
    TrnSetLodScale(nullptr, 10.0f);
    EXPECT_NEAR(TrnGetInverseLodScale(), 0.1f, 0.001f);
    t->tex.m_quality = 1;
    TrnChunkClassify(t, c, left(20000));
    EXPECT_NEAR(c->m_lodDistance, 2000.0f, 20.0f);
    EXPECT_EQ(c->m_level, 1);
}

TEST(TrnLodSelect, BoxesSplitByMetricAndError) {
    LodReset reset;
    TerrainGuard g(BuiltTerrain(3));
    CTerrain* t = g.terrain;
    CTrnChunk* c = TrnChunkGet(&t->chunks, TrnDims{1, 1});
    unsigned mask = 0;
    // All errors 0: box 0 alone, near or far.
    for (float d : {0.0f, 100.0f, 20000.0f, 90000.0f}) {
        TrnChunkSelectBoxes(c, CVector3{4000 - d, 5000, 0}, &mask);
        EXPECT_EQ(c->m_boxes.m_stamp, 1u) << d;
    }
    // Errors above 40 split every visited box: all 341 split boxes.
    std::memset(c->m_errorField, 41, TRN_SPLIT_BOXES);
    TrnChunkSelectBoxes(c, CVector3{-90000, 5000, 0}, &mask);
    EXPECT_EQ(c->m_boxes.m_stamp, 1024u);
    EXPECT_EQ(mask, 15u);  // all new against the previous box 0
    // Children rougher than their parent stop the coarsening near the
    // camera, not far away.
    std::memset(c->m_errorField, 0, TRN_SPLIT_BOXES);
    for (unsigned k = 1; k < TRN_SPLIT_BOXES; ++k)
        c->m_errorField[k] = 20;
    c->m_errorField[0] = 0;
    TrnChunkSelectBoxes(c, CVector3{4000, 5000, -10}, &mask);
    const uint32_t nearStamp = c->m_boxes.m_stamp;
    TrnChunkSelectBoxes(c, CVector3{4000, 5000, -200000}, &mask);
    EXPECT_GT(nearStamp, c->m_boxes.m_stamp);

    // The metric grows tenfold at scale 10.
    const CVector3 cam{0, 0, 0}, p{7000, 0, 0};
    const float m1 = TrnLodMetric(cam, p);
    TrnSetLodScale(nullptr, 10.0f);
    EXPECT_NEAR(TrnLodMetric(cam, p) / m1, 10.0f, 0.2f);
    EXPECT_NEAR(m1, 7000.0f / 5000 + 1e-13f * 7000.0f * 7000 * 7000 * 7000 / 5000, 0.02f);
}

TEST(TrnLodPredecimate, ChangesQueueTheChunkAndEdgesItsNeighbours) {
    LodReset reset;
    TerrainGuard g(BuiltTerrain(3));
    CTerrain* t = g.terrain;
    CTrnChunk* c = TrnChunkGet(&t->chunks, TrnDims{1, 1});
    CArray<TrnDims>& list = t->update.m_triangulationList;
    auto listed = [&]() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const TrnDims& d : list)
            out.push_back({d.x, d.y});
        return out;
    };
    auto clearQueue = [&]() {
        list.Clear();
        CTrnChunkIter it = TrnChunkIterBegin(&t->chunks, TrnSampleRect{0, 0, 3, 3});
        while (CTrnChunk* k = it.Next())
            k->m_flags &= ~CHUNK_FLAG_AWAITING_TRIANGULATION;
    };
    const CVector3 far{-90000, 5000, 0};
    // Unchanged (box 0 again): nothing queued, the mesh boxes kept.
    TrnChunkPredecimate(t, c, far);
    EXPECT_TRUE(list.Count() == 0);
    EXPECT_EQ(c->m_meshBoxes, &c->m_boxes);
    // A changed geometry forces the chunk alone.
    c->m_flags |= CHUNK_FLAG_GEOMETRY_CHANGED;
    TrnChunkPredecimate(t, c, far);
    EXPECT_EQ(listed(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
    EXPECT_EQ(c->m_meshBoxes, &c->m_prevBoxes);
    EXPECT_FALSE(c->FlagTest(CHUNK_FLAG_GEOMETRY_CHANGED));
    // Again while waiting: not listed twice.
    c->m_flags |= CHUNK_FLAG_GEOMETRY_CHANGED;
    TrnChunkPredecimate(t, c, far);
    EXPECT_EQ(list.Count(), 1u);
    clearQueue();
    // Restitch: the four built neighbours, each once; an unbuilt one not.
    TrnChunkGet(&t->chunks, TrnDims{1, 2})->m_flags &= ~CHUNK_FLAG_BUILT;
    TrnChunkGet(&t->chunks, TrnDims{0, 1})->m_flags |= CHUNK_FLAG_AWAITING_TRIANGULATION;
    c->m_flags |= CHUNK_FLAG_RESTITCH;
    TrnChunkPredecimate(t, c, far);
    EXPECT_EQ(listed(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {1, 0}}));
    clearQueue();
    c->m_flags &= ~CHUNK_FLAG_RESTITCH;
    // Splitting the upper-right quarter changes the right and upper edges.
    std::memset(c->m_errorField, 0, TRN_SPLIT_BOXES);
    c->m_errorField[0] = 41;
    TrnChunkGet(&t->chunks, TrnDims{1, 2})->m_flags |= CHUNK_FLAG_BUILT;
    TrnChunkPredecimate(t, c, far);
    EXPECT_EQ(c->m_boxes.m_stamp, 4u);
    EXPECT_EQ(listed().size(), 5u);  // box 0's edges are all four
    // Full split: the whole map at once, unchanged the second time.
    clearQueue();
    c->m_flags |= CHUNK_FLAG_FULL_SPLIT;
    TrnChunkPredecimate(t, c, far);
    EXPECT_EQ(c->m_boxes.m_stamp, 1024u);
    EXPECT_EQ(list.Count(), 5u);
    clearQueue();
    TrnChunkPredecimate(t, c, far);
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
