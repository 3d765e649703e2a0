/*
 * Checks which occluders a range query selects, when the tree behind it is rebuilt and which chunk
 * payloads load. Tests fill a set with Add or MapOccludersLoad and leave its release to Holder.
 * Queries go through Collect, and SelectedIds turns the returned corners back into ids, so that a
 * test compares plain lists.
 */
#include "engine/map/occluders/mapoccluders.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "testing/testing.h"

namespace mapoccluderstest {

// A square of side 2 around the centre, upright in x and z.
std::vector<CVector3> Quad(float x, float y, float z) {
    // The corners average to exactly the given centre, and the first one, at x - 1 and z - 1, is
    // what SelectedIds recognises an occluder by.
    return {{x - 1, y, z - 1}, {x + 1, y, z - 1}, {x + 1, y, z + 1}, {x - 1, y, z + 1}};
}

std::vector<CVector3> Collect(CMapOccluders* occluders, const CVector3& camera, unsigned* count) {
    CArray<CVector3> points;
    MapOccludersCollect(occluders, camera, &points, count);
    return std::vector<CVector3>(points.begin(), points.end());
}

// The ids of the selected occluders, by their points' centre.
std::vector<uint32_t> SelectedIds(CMapOccluders* occluders, const CVector3& camera) {
    // Matching is by exact equality of the first corner, so the query must hand corners back
    // unchanged, four in a row per occluder. Two occluders at the same place would each match both
    // ids.
    unsigned count = 0;
    std::vector<CVector3> points = Collect(occluders, camera, &count);
    EXPECT_EQ(points.size(), size_t(count) * MAP_OCCLUDER_POINTS);
    std::vector<uint32_t> ids;
    for (unsigned i = 0; i < count; ++i) {
        const CVector3* p = &points[i * MAP_OCCLUDER_POINTS];
        for (const MapOccluder* o : occluders->occluders)
            if (o->points[0].x == p[0].x && o->points[0].y == p[0].y && o->points[0].z == p[0].z)
                ids.push_back(o->id);
    }
    // The query answers in the tree's order, which depends on how the tree was built; sorted ids
    // compare with a plain ascending list.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void Add(CMapOccluders* occluders, float x, float y, float z, uint32_t id) {
    // This vector is gone when Add returns, so the set has to keep its own copy of the corners.
    const std::vector<CVector3> quad = Quad(x, y, z);
    MapOccludersAdd(occluders, quad.data(), unsigned(quad.size()), id);
}

// Destroys the set at the end of the scope, also when an ASSERT leaves the test early. Null is
// allowed because a refused payload loads as null.
struct Holder {
    CMapOccluders* occluders;
    explicit Holder(CMapOccluders* o) : occluders(o) {}
    ~Holder() {
        if (occluders)
            MapOccludersDestroy(occluders);
    }
};

TEST(MapOccluders, NoneGiveNothingAndTheLimitIsInclusive) {
    Holder held(MapOccludersCreate());
    // Starts at 99 so that a query which leaves count unwritten fails.
    unsigned count = 99;
    EXPECT_TRUE(Collect(held.occluders, {0, 0, 0}, &count).empty());
    EXPECT_EQ(count, 0u);
    // Centres exactly 20000 away on each axis, and just beyond.
    Add(held.occluders, 20000, 0, 0, 1);
    // Only the centre decides: occluder 1 has corners at x = 20001, past the limit, and is still
    // returned with all four.
    Add(held.occluders, 0, -20000, 0, 2);
    Add(held.occluders, 0, 0, 20000, 3);
    Add(held.occluders, 20001, 0, 0, 4);
    Add(held.occluders, 0, 20002, 0, 5);
    EXPECT_EQ(SelectedIds(held.occluders, {0, 0, 0}), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(held.occluders->occluders[0]->centre.x, 20000.0f);
    EXPECT_EQ(held.occluders->occluders[0]->centre.z, 0.0f);
}

TEST(MapOccluders, AddingAfterAQueryRebuildsTheTree) {
    Holder held(MapOccludersCreate());
    Add(held.occluders, 100, 0, 0, 1);
    EXPECT_EQ(SelectedIds(held.occluders, {0, 0, 0}), (std::vector<uint32_t>{1}));
    // The query built the tree and cleared the flag; adding only sets it again, and the next query
    // rebuilds.
    EXPECT_FALSE(held.occluders->treeOutOfDate);
    Add(held.occluders, 200, 0, 0, 2);
    Add(held.occluders, 300, 0, 0, 3);
    EXPECT_TRUE(held.occluders->treeOutOfDate);
    EXPECT_EQ(SelectedIds(held.occluders, {0, 0, 0}), (std::vector<uint32_t>{1, 2, 3}));
    // Both slots of the root filled, the third below the nearer one.
    EXPECT_EQ(held.occluders->root.occluder[0]->id, 1u);
    EXPECT_EQ(held.occluders->root.occluder[1]->id, 2u);
    ASSERT_TRUE(held.occluders->root.child[1]);
    // 300 is 100 from occluder 2 but 200 from occluder 1, so it goes below slot 1, whose radius
    // grows to that 100. The tolerance leaves room for the fast root.
    EXPECT_EQ(held.occluders->root.child[1]->occluder[0]->id, 3u);
    EXPECT_NEAR(held.occluders->root.radius[1], 100.0f, 1.0f);
}

// The tree's answer equals a scan of every occluder, for occluders kept 1%
// of the range off the limit (where the fast root's error could drop one).
TEST(MapOccluders, TheTreeSelectsWhatAScanSelects) {
    // A fixed seed, so that a failing round can be run again.
    std::mt19937 random(20261215);
    std::uniform_real_distribution<float> coordinate(-60000.0f, 60000.0f);
    for (int round = 0; round < 4; ++round) {
        Holder held(MapOccludersCreate());
        // The camera stays within 20000 of the origin in x and y while the centres spread to
        // 60000, so occluders fall on both sides of the limit.
        const CVector3 camera{coordinate(random) / 3, coordinate(random) / 3, coordinate(random) / 30};
        std::vector<uint32_t> expected;
        // The id also advances for rejected centres. Ids may have gaps but still rise, which keeps
        // expected in the sorted order SelectedIds returns.
        for (uint32_t id = 0; held.occluders->occluders.Count() < 400; ++id) {
            const CVector3 c{coordinate(random), coordinate(random), coordinate(random) / 10};
            const float d = std::sqrt((c.x - camera.x) * (c.x - camera.x) + (c.y - camera.y) * (c.y - camera.y) +
                                      (c.z - camera.z) * (c.z - camera.z));
            // Distances between 19800 and 20200 are left out.
            if (std::fabs(d - MAP_OCCLUDERS_RANGE) < MAP_OCCLUDERS_RANGE / 100)
                continue;
            Add(held.occluders, c.x, c.y, c.z, id);
            if (d < MAP_OCCLUDERS_RANGE)
                expected.push_back(id);
        }
        SCOPED_TRACE(round);
        // Without a hit, a query that selects nothing would pass.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(SelectedIds(held.occluders, camera), expected);
    }
}

// A line of occluders makes the tree as deep as half their count.
TEST(MapOccluders, TenThousandCollinearOccludersLoadAndQuery) {
    std::string occluders;
    for (int i = 0; i < 10000; ++i) {
        const float x = float(i) * 10.0f;
        occluders += (i ? ", [" : "[") + std::to_string(i) + ", [[" + std::to_string(x) + ", 0, 0], [" +
                     std::to_string(x + 1) + ", 0, 0], [" + std::to_string(x + 1) + ", 0, 1], [" +
                     std::to_string(x) + ", 0, 1]]]";
    }
    // The raw string is split to splice the generated list into the script's JSON request.
    const std::string payload = TestRunReference("tools/dataset/mapgen.py",
                                                 R"({"op": "occluders", "occluders": [)" + occluders + "]}");
    Holder held(MapOccludersLoad(unsigned(payload.size()), payload.data(), nullptr));
    ASSERT_TRUE(held.occluders);
    ASSERT_EQ(held.occluders->occluders.Count(), 10000u);
    unsigned count = 0;
    Collect(held.occluders, {0, 0, 0}, &count);
    // The last centre within range is 19990.5, for i = 1999; the next, 20000.5, is past the limit.
    EXPECT_EQ(count, 2000u);  // centres 0.5, 10.5, ... 19990.5
    Collect(held.occluders, {1e9f, 0, 0}, &count);
    EXPECT_EQ(count, 0u);
}

TEST(MapOccludersChunk, ReadsQuadsAndSkipsWhatTheCullingCannotTake) {
    const std::string payload = TestRunReference("tools/dataset/mapgen.py", R"({"op": "occluders", "occluders": [
        [7, [[0, 0, 0], [2, 0, 0], [2, 0, 4], [0, 0, 4]]],
        [8, [[0, 0, 0], [2, 0, 0], [2, 0, 4]]],
        [9, [[0, 0, 0], [2, 0, 0], [2, 0, 4], [0, 0, 4], [1, 1, 1]]],
        [10, [[0, 0, 0], [NaN, 0, 0], [2, 0, 4], [0, 0, 4]]],
        [11, [[5, 5, 5], [6, 5, 5], [6, 5, 6], [5, 5, 6]]]]})");
    // Opened before the load so that the skip message is caught.
    LogQueueNode* reader = LogQueueOpen(0);
    Holder held(MapOccludersLoad(unsigned(payload.size()), payload.data(), nullptr));
    auto log = TestLogRead(reader);
    LogQueueClose(reader);
    ASSERT_TRUE(held.occluders);
    // Occluders 8, 9 and 10 have three points, five points and a NaN. They are dropped one by one
    // without failing the load, and the rest keep their order.
    ASSERT_EQ(held.occluders->occluders.Count(), 2u);
    EXPECT_EQ(held.occluders->occluders[0]->id, 7u);
    // The mean of the corners: x is (0 + 2 + 2 + 0) / 4 = 1 and z is (0 + 0 + 4 + 4) / 4 = 2.
    EXPECT_EQ(held.occluders->occluders[0]->centre.x, 1.0f);
    EXPECT_EQ(held.occluders->occluders[0]->centre.z, 2.0f);
    EXPECT_EQ(held.occluders->occluders[1]->id, 11u);
    EXPECT_TRUE(TestLogHas(log, 2, u"3 occluders skipped"));

    // The cut cases below are prefixes of this payload. It loads whole, so their failure comes
    // from the cut alone.
    const std::string good = TestRunReference("tools/dataset/mapgen.py",
                                              R"({"op": "occluders", "occluders": [[1, [[0, 0, 0], [1, 0, 0], [1, 0, 1], [0, 0, 1]]]]})");
    struct Case {
        const char* what;
        std::string payload;
        bool loads;
    } cases[] = {
        {"the good one", good, true},
        {"no occluders", TestRunReference("tools/dataset/mapgen.py", R"({"op": "occluders", "occluders": []})"),
         true},
        {"version 2", TestRunReference("tools/dataset/mapgen.py",
                                       R"({"op": "occluders", "occluders": [], "version": 2})"), false},
        {"points cut short", good.substr(0, good.size() - 5), false},
        {"a head cut short", good.substr(0, 11 + 3), false},
        {"no end tag", good.substr(0, good.size() - 1), false},
        {"nothing", "", false},
    };
    // An empty list is a valid chunk and gives a set without occluders, not null; only format
    // errors give null.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Holder loaded(MapOccludersLoad(unsigned(c.payload.size()), c.payload.data(), nullptr));
        EXPECT_EQ(loaded.occluders != nullptr, c.loads);
    }
}

}  // namespace mapoccluderstest
