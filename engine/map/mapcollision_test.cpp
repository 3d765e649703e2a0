/*
 * Checks the collision load and export against payloads written by the project's map generator.
 * The first test follows marks, ids and last flags through an export, including a pair that spans
 * two polylines. The second feeds payloads whose counts disagree with their bytes and expects each
 * to be refused.
 */
#include "engine/map/mapcollision.h"

#include <string>

#include "testing/testing.h"

namespace collisiontest {

// The payload our generator writes for the polylines (a JSON request).
std::string Payload(const std::string& collisionJson) {
    const std::string image = TestRunReference(
        "tools/dataset/mapgen.py",
        R"({"op": "write", "chunks": [{"base": 14, "stage": 1, "collision": )" + collisionJson + "}]}");
    // The container's one chunk: "fftk", a type byte, then {id, size, payload}.
    return image.substr(13);
}

}  // namespace collisiontest

using namespace collisiontest;

TEST(MapCollision, AMarkOnAPolylinesLastPointPairsWithTheNextPolylinesFirst) {
    const std::string data =
        Payload(R"({"polylines": [[[0, 0, 0], [10, 0, 0], [10, 10, 1]], [[20, 20, 0], [30, 20, 2], [40, 20, 0]]]})");
    CMapCollision* collision = MapCollisionCreate();
    EXPECT_TRUE(MapCollisionLoad(collision, unsigned(data.size()), data.data(), false));  // the client keeps nothing
    EXPECT_EQ(collision->points.Count(), 0u);
    ASSERT_TRUE(MapCollisionLoad(collision, unsigned(data.size()), data.data(), true));
    CArray<MapCollisionVertex> vertices;
    CArray<CVector2> marked;
    MapCollisionExport(collision, &vertices, &marked);
    ASSERT_EQ(vertices.Count(), 6u);
    // The third point is both marked and last, so the two flags combine: 0x0c | 0x02 = 0x0e.
    EXPECT_EQ(vertices[2].flags, uint32_t(MAP_COLLISION_VERTEX_MARK0 | MAP_COLLISION_VERTEX_LAST));
    EXPECT_EQ(vertices[2].id, 0x8000u);
    EXPECT_EQ(vertices[4].flags, uint32_t(MAP_COLLISION_VERTEX_MARK1));
    // Ids count marked points, not vertices, so the fifth vertex gets the second id.
    EXPECT_EQ(vertices[4].id, 0x8001u);
    EXPECT_EQ(vertices[5].flags, uint32_t(MAP_COLLISION_VERTEX_LAST));
    EXPECT_EQ(vertices[0].flags, 0u);
    // (10, 10) marked, paired with (20, 20); (30, 20) marked, paired with (40, 20).
    ASSERT_EQ(marked.Count(), 4u);
    EXPECT_EQ(marked[0].x, 10.0f);
    EXPECT_EQ(marked[1].x, 20.0f);
    EXPECT_EQ(marked[2].x, 30.0f);
    EXPECT_EQ(marked[3].x, 40.0f);
    // Each export numbers its marks afresh.
    vertices.Clear();
    // Only vertices was cleared; marked goes on growing, so just the id is checked here.
    MapCollisionExport(collision, &vertices, &marked);
    EXPECT_EQ(vertices[2].id, 0x8000u);
    MapCollisionDestroy(collision);
}

TEST(MapCollision, CountsMustMatchTheBytesAndTheDeclaredTotal) {
    const char* refused[] = {
        R"({"polylines": [[[0, 0, 0], [1, 1, 0]]], "total": 1})",        // more points than declared
        R"({"polylines": [[[0, 0, 0], [1, 1, 0]]], "count": 2})",        // a declared polyline missing
        R"({"polylines": [[[0, 0, 0], [1, 1, 0]]], "total": 60000})",    // a total past the bytes
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        const std::string data = Payload(json);
        CMapCollision* collision = MapCollisionCreate();
        EXPECT_FALSE(MapCollisionLoad(collision, unsigned(data.size()), data.data(), true));
        // With a polyline missing, the first one's two points were already stored, so this also
        // covers the clearing on failure.
        EXPECT_EQ(collision->points.Count(), 0u);
        MapCollisionDestroy(collision);
    }
    const std::string cut = Payload(R"({"polylines": [[[0, 0, 0], [1, 1, 0]]]})");
    // Tries each shorter length. The full payload is 9 header bytes, a count byte and 18 point
    // bytes, 28 in all. At 27 the total still fits the 18 bytes left, but reading the count leaves
    // 17, and the polyline's own check refuses it.
    for (size_t n = 0; n < cut.size(); ++n) {
        CMapCollision* collision = MapCollisionCreate();
        EXPECT_FALSE(MapCollisionLoad(collision, unsigned(n), cut.data(), true)) << n;
        MapCollisionDestroy(collision);
    }
}
