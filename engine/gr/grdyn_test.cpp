/*
 * Tests dynamic geometry from both ends: the owner fills a dynaset through its handle, and the
 * test then plays the back end by calling the driver callbacks with the object's id. The first
 * test follows vertices and indices through to the output buffers, and the second covers the lock
 * assertions and the limit on bounds. The third uses a recording subclass to check the group
 * constructor and the camera passed at output. A callback draw needs a snapshot id, which the
 * tests take from the current frustum's cull info.
 */
#include "engine/gr/grdyn.h"

#include "engine/gr/grcoretest.h"
#include "engine/gr/grfvf.h"

namespace {

// Geometry that records what the back end's output request carried.
struct Probe : CIGrDynamicGeometry {
    using CIGrDynamicGeometry::CIGrDynamicGeometry;
    uint32_t GetVertexFvf() const override { return 0x1; }
    uint32_t GetVertexCount() const override { return 0; }
    // Keeps the camera by value so that it can be compared after the call. The buffers are
    // ignored, which lets a test pass null for them.
    void OutputVertices(uint32_t, void*, uint32_t, uint32_t, uint16_t*, const GrMatrix*,
                        const GrMatrix* camera, uint32_t* result, uint32_t) override {
        m_camera = *camera;
        *result = 0;
    }
    GrMatrix m_camera{};
};

// Resets the transform state around each test, inside the core's own set-up and tear-down, so that
// a view moved by one test does not reach the next.
class GrDynaset : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrTransformTestReset();
    }
    void TearDown() override {
        GrTransformTestReset();
        GrCore::TearDown();
    }
};

}  // namespace

TEST_F(GrDynaset, TheBackEndDrawsItThroughSlots10To13) {
    HGrDynaset dynaset = GrDynasetCreate(0x109, 0);
    auto* vertices = static_cast<uint8_t*>(GrDynasetLockVertices(dynaset, 4));
    // The code 0x109 makes 24-byte vertices, so 4 of them fill 96 bytes. Each byte gets its own
    // value, so a shifted copy would show.
    for (unsigned i = 0; i < 96; ++i)
        vertices[i] = uint8_t(i);
    GrDynasetUnlockVertices(dynaset, {0, 0, 0}, {1, 1, 1});
    uint16_t* indices = GrDynasetLockIndices(dynaset, 6);
    const uint16_t quad[] = {0, 1, 2, 0, 2, 3};
    std::memcpy(indices, quad, sizeof quad);
    GrDynasetUnlockIndices(dynaset);

    // The back end's order: code, vertex count, index count, then output
    // with the snapshot the draw names.
    const DdiCallbacks* table = GrFakeCallbacks(m_id);
    uint32_t id = IGrDynasetFromHandle(dynaset)->m_id;
    uint32_t fvf = table->geometryGetFvf(id);
    uint32_t vertexCount = table->geometryGetVertexCount(id);
    // Sized from the vertex code alone, as a back end would do it; the check for 96 below shows
    // that this agrees with the size the dynaset computed for itself.
    std::vector<uint8_t> buffer(size_t(vertexCount) * GrFvfGetVertexSize(fvf));
    uint32_t indexCount = table->geometryGetIndexCount(id);
    std::vector<uint16_t> indexBuffer(indexCount);
    EXPECT_EQ(fvf, 0x109u);
    EXPECT_EQ(buffer.size(), 96u);
    EXPECT_EQ(indexCount, 6u);
    uint32_t snapshot;
    const CPlane* planes;
    float length;
    unsigned occluders;
    const CPlane* occluderPlanes;
    GrFrustumGetCullInfo(GrFrustumGetCurrent(), &snapshot, &planes, &length, &occluders,
                         &occluderPlanes);
    // Starts nonzero so that the 0 expected below must have been written by the call.
    uint32_t result = 7;
    table->geometryOutput(vertexCount, buffer.data(), fvf, indexCount, indexBuffer.data(), id,
                          snapshot, nullptr, &result, 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(std::memcmp(buffer.data(), vertices, 96), 0);
    EXPECT_EQ(indexBuffer, std::vector<uint16_t>(quad, quad + 6));
    // A code other than the one fixed at creation is refused.
    EXPECT_ASSERT(table->geometryOutput(vertexCount, buffer.data(), 0x101, indexCount,
                                        indexBuffer.data(), id, snapshot, nullptr, &result, 0),
                  "vertexFvf == m_vertexFvf");

    // Relocking smaller keeps the storage; output copies the new count only.
    const uint8_t* before = static_cast<uint8_t*>(GrDynasetLockVertices(dynaset, 2));
    EXPECT_EQ(before, vertices);
    GrDynasetUnlockVertices(dynaset, {0, 0, 0}, {1, 1, 1});
    // Two vertices take 48 bytes, so byte 47 is the last one written and byte 48 must keep the
    // filler.
    std::vector<uint8_t> small(96, 0xEE);
    table->geometryOutput(2, small.data(), 0x109, 6, indexBuffer.data(), id, snapshot, nullptr,
                          &result, 0);
    EXPECT_EQ(small[47], 47);
    EXPECT_EQ(small[48], 0xEE);

    // Count 0 frees the indices: the back end then makes no index buffer.
    GrDynasetSetIndices(dynaset, 0, nullptr);
    EXPECT_EQ(table->geometryGetIndexCount(id), 0u);
    // Setting indices after a free works without a lock, and only the first 3 of the 6 are taken.
    GrDynasetSetIndices(dynaset, 3, quad);
    EXPECT_EQ(table->geometryGetIndexCount(id), 3u);
    HandleClose(dynaset);
}

TEST_F(GrDynaset, LocksPairAndBoundsStopAtAMillion) {
    HGrDynaset dynaset = GrDynasetCreate(0x1, 0);
    CIGrDynaset* ptr = IGrDynasetFromHandle(dynaset);
    GrDynasetLockVertices(dynaset, 1);
    // The refused second lock leaves the first in force, so the unlock below still has its
    // partner.
    EXPECT_ASSERT(GrDynasetLockVertices(dynaset, 1), "!m_verticesLocked");
    EXPECT_ASSERT(GrDynasetUnlockIndices(dynaset), "m_indicesLocked");
    // Exactly at the limit is still inside: the half extent is (1e6 + 1e6) / 2 = 1e6.
    GrDynasetUnlockVertices(dynaset, {-1e6f, -1, -1}, {1e6f, 1, 1});
    EXPECT_EQ(ptr->m_bounds.m_boxExtent.x, 1e6f);
    GrDynasetLockVertices(dynaset, 1);
    // One coordinate past the limit also wipes the bounds left by the previous unlock, hence the
    // zero extent and radius.
    GrDynasetUnlockVertices(dynaset, {-2e6f, 0, 0}, {1, 1, 1});
    EXPECT_EQ(ptr->m_bounds.m_boxExtent.x, 0.0f);
    EXPECT_EQ(ptr->m_bounds.m_sphereRadius, 0.0f);
    EXPECT_ASSERT(GrDynasetUnlockVertices(dynaset, {0, 0, 0}, {1, 1, 1}),
                  "m_verticesLocked");
    HandleClose(dynaset);
}

TEST_F(GrDynaset, TheGroupsConstructorAndTheSnapshotCamera) {
    // Zero groups become one, and the null list supplies index 0, giving a transform count of 1.
    Probe one(0u, nullptr, 0u, nullptr);
    EXPECT_EQ(one.m_groupCount, 1u);
    EXPECT_EQ(one.m_transformCount, 1u);
    const uint32_t counts[] = {1, 2};
    const uint32_t list[] = {0, 4, 5};
    // The groups use 1 + 2 = 3 transforms, matching the 3 list entries; the highest index, 5,
    // makes the count 6.
    Probe two(2u, counts, 3u, list);
    EXPECT_EQ(two.m_transformCount, 6u);
    GrBound bounds[2];
    two.SetBounds({0, 0, 0}, {2, 2, 2});
    two.GetGroupBounds(bounds);
    // The centre is (0 + 2) / 2 = 1; looking at the second record shows that the copy goes past
    // the first group.
    EXPECT_EQ(bounds[1].m_centre.x, 1.0f);
    const uint32_t zero[] = {1, 0};
    EXPECT_ASSERT(Probe(2u, zero, 0u, nullptr), "m_groupTransformCount[group]");

    // Slot 13 hands the geometry the snapshot's camera.
    GrTransformTranslate(GR_TRANSFORM_VIEW, {42, 0, 0});
    uint32_t snapshot, result;
    const CPlane* planes;
    float length;
    unsigned occluders;
    const CPlane* occluderPlanes;
    GrFrustumGetCullInfo(GrFrustumGetCurrent(), &snapshot, &planes, &length, &occluders,
                         &occluderPlanes);
    GrFakeCallbacks(m_id)->geometryOutput(0, nullptr, 0x1, 0, nullptr, two.m_id, snapshot,
                                          nullptr, &result, 0);
    EXPECT_EQ(two.m_camera.m[0][3], GrTransformGetCurrent(GR_TRANSFORM_VIEW).m[0][3]);
    // The probe's matrix starts as zeros, so this rules out a match between two untouched values.
    EXPECT_NE(two.m_camera.m[0][3], 0.0f);
}
