// The ornament tables as the carousel reads them: their size and layout,
// that they make one closed, clean mesh of the plate's extent, and the rows
// that are given rather than generated.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/gr/grfvf.h"
#include "qv/ui/uicardmesh.h"

namespace {

TEST(UiCardMesh, TablesFormOneCleanPlateInTheVertexLayout) {
    EXPECT_EQ(GrFvfComputeVertexSize(UI_CARD_MESH_FVF), sizeof(UiCardMeshVertex));
    EXPECT_EQ(UI_CARD_MESH_FVF, GR_FVF_POSITION | GR_FVF_GROUP | GR_FVF_NORMAL | 0x100u);

    std::set<unsigned> used;
    // Each face is kept as the set of its three indices, so winding and starting corner do not
    // matter: 8, 9, 1 and 1, 9, 8 would count as the same triangle.
    std::set<std::set<unsigned>> faces;
    for (unsigned t = 0; t < UI_CARD_MESH_INDEX_COUNT / 3; ++t) {
        const uint16_t* tri = &UI_CARD_MESH_INDICES[3 * t];
        std::set<unsigned> face(tri, tri + 3);
        EXPECT_EQ(face.size(), 3u) << "triangle " << t << " repeats a vertex";
        EXPECT_TRUE(faces.insert(face).second) << "triangle " << t << " twice";
        for (unsigned k = 0; k < 3; ++k) {
            // With each index held below 184 here, a set of 184 entries can only mean that every
            // vertex is used.
            ASSERT_LT(tri[k], UI_CARD_MESH_VERTEX_COUNT);
            used.insert(tri[k]);
        }
    }
    EXPECT_EQ(used.size(), UI_CARD_MESH_VERTEX_COUNT) << "every vertex is used";

    // The limits start crossed and well outside a plate that reaches less than 0.2 from the
    // origin, so the vertices themselves decide the result.
    float lo[3] = {1, 1, 1}, hi[3] = {-1, -1, -1};
    unsigned mirrored = 0;
    for (const UiCardMeshVertex& v : UI_CARD_MESH_VERTICES) {
        EXPECT_EQ(v.group, 0u);
        for (unsigned k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v.position[k]);
            hi[k] = std::max(hi[k], v.position[k]);
        }
        for (float c : v.uv) {
            EXPECT_GE(c, 0.0005f);
            EXPECT_LE(c, 0.9995f);
        }
        // A vertex at x = 0 is its own mirror image, so it is not looked up and does not count.
        if (v.position[0] == 0)
            continue;
        for (const UiCardMeshVertex& w : UI_CARD_MESH_VERTICES)
            if (&w != &v && std::fabs(w.position[0] + v.position[0]) < 2e-4f &&
                std::fabs(w.position[1] - v.position[1]) < 1e-6f &&
                std::fabs(w.position[2] - v.position[2]) < 1e-6f) {
                ++mirrored;
                break;
            }
    }
    // The other eight of the 184 vertices lie on x = 0 or have no partner. The x tolerance is
    // wider than those for y and z because true pairs differ slightly, as 0.0912 and -0.0913 in
    // rows 0 and 1.
    EXPECT_EQ(mirrored, 176u);
    const float extentLo[3] = {-0.1946f, -0.1933f, -0.0191f};
    const float extentHi[3] = {0.1946f, 0.1942f, 0.0159f};
    for (unsigned k = 0; k < 3; ++k) {
        EXPECT_GE(lo[k], extentLo[k] - 1e-6f) << k;
        EXPECT_LE(hi[k], extentHi[k] + 1e-6f) << k;
    }
}

TEST(UiCardMesh, KeepsTheGivenRows) {
    const UiCardMeshVertex& v0 = UI_CARD_MESH_VERTICES[0];
    const UiCardMeshVertex& v1 = UI_CARD_MESH_VERTICES[1];
    const UiCardMeshVertex& v2 = UI_CARD_MESH_VERTICES[2];
    const float row0[8] = {0.0912f, -0.1933f, -0.0002f, 0, 0.2863f, -0.9581f, 0.6876f, 0.1030f};
    const float got0[8] = {v0.position[0], v0.position[1], v0.position[2], v0.normal[0],
                           v0.normal[1], v0.normal[2], v0.uv[0], v0.uv[1]};
    for (unsigned k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(got0[k], row0[k]) << k;
    EXPECT_FLOAT_EQ(v1.position[0], -0.0913f);
    EXPECT_FLOAT_EQ(v1.position[1], v0.position[1]);
    EXPECT_FLOAT_EQ(v1.uv[0], 0.3123f);
    const float row2[6] = {-0.1946f, -0.1612f, -0.0002f, -0.9677f, 0.2057f, 0.1460f};
    const float got2[6] = {v2.position[0], v2.position[1], v2.position[2],
                           v2.normal[0],   v2.normal[1],   v2.normal[2]};
    for (unsigned k = 0; k < 6; ++k)
        EXPECT_FLOAT_EQ(got2[k], row2[k]) << k;
    // Four triangles that make two quads: 8, 9, 1, 0 split along the edge 1-8, then 1, 9, 20, 21
    // split along 1-20. The quads share the edge 1-9.
    const uint16_t first[12] = {8, 9, 1, 1, 0, 8, 1, 9, 20, 20, 21, 1};
    for (unsigned k = 0; k < 12; ++k)
        EXPECT_EQ(UI_CARD_MESH_INDICES[k], first[k]) << k;
}

}  // namespace
