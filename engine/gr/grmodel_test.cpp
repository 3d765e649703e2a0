/*
 * Exercises renderer models on a test device: building them, changing submodel state, queueing
 * draws, copying, ray picking and merging. The fixture sets a fixed view and projection, builds
 * unit quads, and records their handles so that teardown can close them. Drawing tests follow the
 * order the code needs: set the world transform, store it with GrModelSetTransform, capture the
 * transforms, then draw or queue. Queueing raises the model's m_renderRefCount until a flush or
 * IGrModelReleaseQueue drops it, and some setters assert in between.
 */
#include "engine/gr/grmodel.h"

#include <cmath>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"

namespace {

class GrModel : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        m_material = GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0);
        const float square[4] = {0, 0, 1, 1};
        // The view shifts z by 1 and the projection halves it, so a point at world height z gets
        // depth (z + 1) / 2, or 0.5 for z = 0. The depth checks in the tests depend on these two
        // transforms.
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformTranslate(GR_TRANSFORM_VIEW, {0, 0, 1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 2);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
    }
    // The flush comes first because a queued draw still holds its model. Once the recorded handles
    // are closed, the count of live models must be 0, so a test that leaks a model reference fails
    // here.
    void TearDown() override {
        GrTestFlush(m_device);
        for (HHandle handle : m_handles)
            HandleClose(handle);
        HandleClose(m_material);
        EXPECT_EQ(GrTestObjectCounts().models, 0u);
        GrCore::TearDown();
    }
    // A quad over (x, y) to (x + 1, y + 1) at height z.
    HGrGeoset QuadGeoset(float x = 0, float y = 0, float z = 0) {
        const float v[] = {x, y, z, x + 1, y, z, x + 1, y + 1, z, x, y + 1, z};
        // Two triangles share the diagonal from corner 0 to corner 2, which gives the 2 triangles
        // and 4 vertices that the counter test expects.
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        HGrGeoset geoset = GrGeosetCreate(4, GR_FVF_POSITION, v, 6, indices, 0);
        m_handles.push_back(geoset);
        return geoset;
    }
    // Hands the model to the fixture, which closes it in TearDown; a test must not close it as
    // well.
    HGrModel Keep(HGrModel model) {
        m_handles.push_back(model);
        return model;
    }
    // Placed by the current world transform (a new model's are all zero).
    HGrModel Quad(float x = 0, float y = 0, float z = 0) {
        HGrGeoset geoset = QuadGeoset(x, y, z);
        HGrModel model = Keep(GrModelCreate(1, &geoset, &m_material, nullptr, nullptr));
        GrModelSetTransform(model, 0);
        return model;
    }
    GrModelObject* Object(HGrModel model) { return IGrModelLookup(model); }

    HGrMaterial m_material = nullptr;
    std::vector<HHandle> m_handles;
};

}  // namespace

TEST_F(GrModel, SubmodelsStartWhiteAndVisibleAndKeepTheirState) {
    HGrGeoset geosets[2] = {QuadGeoset(), QuadGeoset(2)};
    const HGrMaterial materials[2] = {m_material, m_material};
    HGrModel model = Keep(GrModelCreate(2, geosets, materials, nullptr, nullptr));
    GrModelObject* object = Object(model);
    ASSERT_EQ(object->m_submodel.size(), 2u);
    for (const GrSubmodel& s : object->m_submodel) {
        EXPECT_EQ(s.color, 0xFFFFFFFFu);
        EXPECT_EQ(s.visible, 1u);
        EXPECT_EQ(s.frustumId, 0xFFFFFFFFu);
        EXPECT_EQ(s.dynamicId, 0xFFFFFFFFu);
        EXPECT_EQ(s.modelId, object->m_id);
    }
    GrModelSetSubmodelColor(model, 1, 0x10203040);
    // Alpha replaces the top byte of each submodel's color and leaves the rest: 0x10203040 becomes
    // 0x80203040.
    GrModelSetAlpha(model, 0x80);
    EXPECT_EQ(object->m_submodel[0].color, 0x80FFFFFFu);
    EXPECT_EQ(object->m_submodel[1].color, 0x80203040u);
    EXPECT_ASSERT(GrModelSetSubmodelColor(model, 2, 0), "index < m_submodel.Count()");

    // Constants: one entry per id, sorted, the last value kept.
    const float one[4] = {1, 1, 1, 1}, two[4] = {2, 2, 2, 2};
    // The ids arrive out of order so that the sorting shows. Setting id 3 again must replace its
    // value, leaving three entries rather than four.
    for (unsigned id : {7u, 3u, 9u})
        GrModelSetSubmodelConstant(model, 0, id, one);
    GrModelSetSubmodelConstant(model, 0, 3, two);
    const auto& constants = object->m_submodel[0].constants;
    ASSERT_EQ(constants.size(), 3u);
    EXPECT_EQ(constants[0].id, 3u);
    EXPECT_EQ(constants[1].id, 7u);
    EXPECT_EQ(constants[2].id, 9u);
    EXPECT_EQ(constants[0].value[0], 2.0f);

    // Texture transform 5 of a model with none grows the array zeroed.
    GrTransformIdentity(GR_TRANSFORM_TEXTURE);
    GrModelSetTextureTransform(model, 5);
    ASSERT_EQ(object->m_texture.size(), 6u);
    // The slots skipped over are all-zero matrices, not identities, so a caller must set each slot
    // it means to use.
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(object->m_texture[i].flags, 0u);
        for (const auto& row : object->m_texture[i].m)
            for (float f : row)
                EXPECT_EQ(f, 0.0f);
    }
    EXPECT_EQ(object->m_texture[5].m[0][0], 1.0f);
}

TEST_F(GrModel, DrawingNeedsACaptureAndHoldsTheModelUntilTheFlush) {
    HGrModel model = Quad();
    GrModelSetTag(model, 0x1234);
    // Quad() stores a transform but captures nothing, so m_frustum is still null and the draw
    // asserts.
    EXPECT_ASSERT(GrDeviceDrawModels(m_device, 1, &model, 0), "m_frustum");
    GrTestFlush(m_device);  // the failed draw queued it
    GrModelCaptureTransforms(model);
    GrDeviceDrawModels(m_device, 1, &model, 0);
    EXPECT_EQ(Object(model)->m_renderRefCount, 1u);
    // While a draw is queued, the material and light zone may not be changed, even to the material
    // the model already has.
    EXPECT_ASSERT(GrModelSetMaterial(model, m_material), "m_renderRefCount == 0");
    EXPECT_ASSERT(GrModelSetLightZone(1, &model, nullptr), "m_renderRefCount == 0");
    GrTestFlush(m_device);
    EXPECT_EQ(Object(model)->m_renderRefCount, 0u);
    // Slot 19 answers the tag; slot 40 the bone matrix set as transform 0.
    const DdiCallbacks* ddi = GrDdiGetCallbacks();
    EXPECT_EQ(ddi->modelGetTag(Object(model)->m_id), 0x1234u);
    GrTransformTranslate(GR_TRANSFORM_WORLD, {5, 6, 7});
    GrModelSetTransform(model, 0);
    const float* bones = nullptr;
    ddi->modelGetBoneMatrices(Object(model)->m_id, 0, &bones);
    // The matrix is three rows of four floats with the translation last in each row, so x, y and z
    // sit at 3, 7 and 11.
    EXPECT_EQ(bones[3], 5.0f);
    EXPECT_EQ(bones[7], 6.0f);
    uint32_t count = 0;
    const float* direct = nullptr;
    GrModelGetBoneMatrices3x4(Object(model)->m_id, 0, &count, &direct);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(direct[11], 7.0f);
    // Constants may change while queued: the draw keeps reading the entries
    // it was written with, even when the array grows.
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(model, 0);
    GrModelCaptureTransforms(model);
    const float value[4] = {1, 2, 3, 4};
    GrModelSetSubmodelConstant(model, 0, 100, value);
    // Forgets the earlier draws, so the list read below holds just this one.
    GrTestClearDrawn(m_device);
    GrDeviceDrawModels(m_device, 1, &model, 0);
    for (unsigned id = 101; id < 140; ++id)  // appended: past the first storage
        GrModelSetSubmodelConstant(model, 0, id, value);
    const auto& drawn = GrTestDrawn(m_device);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].constantIds, (std::vector<uint32_t>{100}));
    // Cache references must be released before closing.
    GrModelCacheAddRef(1, &model);
    EXPECT_EQ(GrTestModelCached(model), 1u);
    GrModelCacheRelease(1, &model);
    // The count is back at 0, so one release too many must assert instead of wrapping the unsigned
    // value.
    EXPECT_ASSERT(GrModelCacheRelease(1, &model), "m_cachedCount");
}

TEST_F(GrModel, TextureAndPerturbMatricesReachTheBackEndInItsLayouts) {
    HGrModel model = Quad();
    GrTransformIdentity(GR_TRANSFORM_TEXTURE);
    // All twelve values differ, so a swapped row or column in the output would show.
    const float x[4] = {1, 2, 3, 4}, y[4] = {5, 6, 7, 8}, z[4] = {9, 10, 11, 12};
    GrTransformAxes(GR_TRANSFORM_TEXTURE, x, y, z);
    GrModelSetTextureTransform(model, 1);
    // Both 0x101 and 0x1 select texture matrix 1. The flags value 0x4 has bit 2 set, which marks
    // entry 2 as 3-D and leaves entry 1 as 2-D. Each entry takes 16 floats, so entry 1 starts at
    // 16 and entry 2 at 32.
    const uint32_t indexes[3] = {0xFFFFFFFF, 0x101, 0x1};
    const float* out = nullptr;
    const uint32_t id = Object(model)->m_id;
    GrDdiGetCallbacks()->modelGetTextureMatrices(id, 3, indexes, 0x4, &out);
    const GrMatrix& m = Object(model)->m_texture[1];
    // Without the 3-D flag (entry 1): rows (m00, m10, 0, 0), (m01, m11, 0, 0), (m03, m13, 1, 0).
    EXPECT_EQ(out[16 + 0], m.m[0][0]);
    EXPECT_EQ(out[16 + 1], m.m[1][0]);
    EXPECT_EQ(out[16 + 8], m.m[0][3]);
    EXPECT_EQ(out[16 + 10], 1.0f);
    // With it (entry 2): the fourth row is the translation.
    EXPECT_EQ(out[32 + 12], m.m[0][3]);
    EXPECT_EQ(out[32 + 14], m.m[2][3]);
    EXPECT_EQ(out[32 + 15], 1.0f);
    // Here indexes + 2 points at the value 1, while the model has no perturb matrices, so the
    // range check must fail.
    EXPECT_ASSERT(GrDdiGetCallbacks()->modelGetPerturbMatrices(id, 1, indexes + 2, &out),
                  "index < transformCount");

    // Slot 39: the depth row of the ortho snapshot (z / 2 after the view's
    // shift of 1) through a bone that lifts z by 3: z / 2 + 2.
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformTranslate(GR_TRANSFORM_WORLD, {0, 0, 3});
    GrModelSetTransform(model, 0);
    GrModelCaptureTransforms(model);
    uint32_t frustumId;
    const CPlane *planes, *occluders;
    float length;
    unsigned occluderCount;
    // This needs the capture above, as m_frustum is null before it. The frustum's id is the one
    // output used here.
    GrFrustumGetCullInfo(Object(model)->m_frustum, &frustumId, &planes, &length, &occluderCount,
                         &occluders);
    const float* depth = nullptr;
    GrDdiGetCallbacks()->frustumGetBoneDepthPlanes(frustumId, id, 0, &depth);
    EXPECT_EQ(depth[0], 0.0f);
    EXPECT_EQ(depth[2], 0.5f);
    // For a vertex at z = 0, the bone gives 3, the view 4 and the projection 2.
    EXPECT_EQ(depth[3], 2.0f);
}

TEST_F(GrModel, PassFlagsDepthAndCountersOfQueueing) {
    HGrModel model = Quad(0, 0, 0.5f);
    GrModelCaptureTransforms(model);
    GrSortGroups groups[GR_SORTS];
    // The caller owns the groups; queueing appends pointers to the model's own submodels. The
    // fixture's material lands in group 2.
    IGrModelQueue(m_id, Object(model), 0xFFFFFFFF, 0, groups);
    ASSERT_EQ(groups[2].size(), 1u);
    EXPECT_GT(groups[2][0]->depth, 0.0f);
    uint32_t frustumId;
    const CPlane *planes, *occluders;
    float length;
    unsigned occluderCount;
    GrFrustumGetCullInfo(Object(model)->m_frustum, &frustumId, &planes, &length, &occluderCount,
                         &occluders);
    // Queueing stamps the captured frustum's id on the submodel, which held 0xFFFFFFFF when
    // created.
    EXPECT_EQ(groups[2][0]->frustumId, frustumId);
    groups[2].clear();
    IGrModelQueue(m_id, Object(model), 0xFFFFFFFF, 2, groups);  // only sort order 16
    EXPECT_TRUE(groups[2].empty());
    GrModelSetRenderGroup(model, 3);
    // The mask is 0xFFFFFFF7: every group but 3.
    IGrModelQueue(m_id, Object(model), ~0u ^ (1u << 3), 0, groups);  // group masked out
    EXPECT_TRUE(groups[2].empty());
    // The count rises even when the pass flags or the group mask keep the submodel out. One
    // release then undoes all three.
    EXPECT_EQ(Object(model)->m_renderRefCount, 3u);  // each queueing counts
    IGrModelReleaseQueue(m_id);
    EXPECT_EQ(Object(model)->m_renderRefCount, 0u);
    // One quad's worth, though the model was queued three times: the two calls that filtered it
    // out add nothing.
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_TRIANGLES, GR_PERIOD_CURRENT), 2u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_VERTICES, GR_PERIOD_CURRENT), 4u);
}

TEST_F(GrModel, CopiesShareSnapshotAndZoneButNotCounts) {
    HGrModel model = Quad();
    HGrLightZone zone = GrLightZoneCreate(0);
    m_handles.push_back(zone);
    GrModelSetLightZone(1, &model, zone);
    GrModelSetTag(model, 9);
    GrModelSetRenderGroup(model, 4);
    GrModelCaptureTransforms(model);
    // The source holds a cache reference during the copy, so the copy's count of 0 proves that the
    // count is not carried over.
    GrModelCacheAddRef(1, &model);
    HGrModel copy = Keep(GrModelCopy(model));
    GrModelCacheRelease(1, &model);
    GrModelObject *a = Object(model), *b = Object(copy);
    EXPECT_NE(a->m_id, b->m_id);
    EXPECT_EQ(b->m_tag, 0u);
    EXPECT_EQ(b->m_renderGroup, 0u);
    EXPECT_EQ(b->m_cachedCount, 0u);
    EXPECT_EQ(b->m_frustum, a->m_frustum);
    EXPECT_EQ(b->m_lightZone, a->m_lightZone);
    // The driver callbacks find a model by id, so the copied submodel must name its new owner.
    EXPECT_EQ(b->m_submodel[0].modelId, b->m_id);
    EXPECT_EQ(b->m_submodel[0].m_geoset, a->m_submodel[0].m_geoset);
}

TEST_F(GrModel, NewGeometryKeepsTheWorldTransforms) {
    HGrModel model = Quad();
    GrTransformTranslate(GR_TRANSFORM_WORLD, {3, 0, 0});
    GrModelSetTransform(model, 0);
    HGrGeoset other = QuadGeoset(10, 10);
    // Swapping the geometry must refresh the submodel's geosetId yet leave the stored matrix, with
    // its x shift of 3, alone.
    GrModelSetSubmodelGeoset(model, 0, other);
    EXPECT_EQ(IGrModelGetCombinedTransform(Object(model), 0).m[0][3], 3.0f);
    EXPECT_EQ(Object(model)->m_submodel[0].geosetId,
              GrGeosetGetId(IGrGeosetFromHandle(other)));
    // The model has one submodel, and new geosets cannot add a second.
    EXPECT_ASSERT(GrModelSetGeosets(model, 2, &other), "count <= m_submodel.Count()");
}

TEST_F(GrModel, RaysNeedUnitDirectionsAndHitTheNearestVisibleSubmodel) {
    HGrModel model = Quad(0, 0, 0);
    float nearest = 100;
    const CVector3 origin{0.5f, 0.5f, 5}, down{0, 0, -1};
    // The ray starts 5 above the quad's centre. The nearest value is both limit and result: a hit
    // must be closer than 100, and then 5 is written back.
    EXPECT_EQ(GrModelIntersectRay(model, origin, down, 0, &nearest, 0), 1);
    EXPECT_NEAR(nearest, 5, 1e-3);
    // The same distance again is no nearer.
    EXPECT_EQ(GrModelIntersectRay(model, origin, down, 0, &nearest, 0), 0);
    // Resetting the limit leaves invisibility as the sole reason for the miss.
    nearest = 100;
    GrModelSetVisible(model, 0);
    EXPECT_EQ(GrModelIntersectRay(model, origin, down, 0, &nearest, 0), 0);
    // |d| = 1.005 passes, 1.011 is logged and asserts.
    GrModelSetVisible(model, 1);
    EXPECT_EQ(GrModelIntersectRay(model, origin, {0, 0, -1.005f}, 0, &nearest, 0), 1);
    // The queue must be open before the failing call, or its line could not be read back.
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_ASSERT(GrModelIntersectRay(model, origin, {0, 0, -1.011f}, 0, &nearest, 0),
                  "Invalid unit vector");
    auto lines = TestLogRead(log);
    LogQueueClose(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].first, 2);
}

TEST_F(GrModel, CylindersCoverTheSubmodelSpheres) {
    HGrModel a = Quad(0, 0, 0), b = Quad(10, 0, 2);
    const HGrModel models[] = {a, b};
    float reach = 0, z[2];
    // The axis is vertical through (0, 0). The reach is the largest sum of a sphere centre's
    // distance from it and that sphere's radius: about 1.41 for a and 11.22 for b.
    GrModelsGetCylinder(2, models, {0, 0}, &reach, z);
    // b's centre (10.5, 0.5, 2), radius about 0.707.
    EXPECT_NEAR(reach, 10.51f + 0.707f, 0.1f);
    // The heights come from the spheres, not the flat quads: a's sphere reaches down to 0 - 0.707
    // and b's up to 2 + 0.707.
    EXPECT_NEAR(z[0], -0.707f, 0.02f);
    EXPECT_NEAR(z[1], 2.707f, 0.02f);
}

TEST_F(GrModel, MergedModelsPlaceTheirInstancesAndRefuseTooManyVertices) {
    HGrGeoset quad = QuadGeoset();
    const HGrGeoset geosets[2] = {quad, quad};
    // The fourth value of each row is the shift, so the first instance moves by (10, 0, 0) and the
    // second by (20, 5, 0).
    const float x[2][4] = {{1, 0, 0, 10}, {1, 0, 0, 20}}, y[2][4] = {{0, 1, 0, 0}, {0, 1, 0, 5}},
                z[2][4] = {{0, 0, 1, 0}, {0, 0, 1, 0}};
    const float u[2][3] = {{1, 0, 0}, {1, 0, 0}}, v[2][3] = {{0, 1, 0}, {0, 1, 0}};
    HGrModel merged = Keep(GrModelCreateMerged(2, geosets, m_material, x, y, z, u, v, 0x1));
    std::vector<float> vertices = GrTestModelVertices(merged);
    // Two quads of 4 vertices, each read back as 5 floats (x, y, z, u, v). The second instance
    // therefore starts at float 20.
    ASSERT_EQ(vertices.size(), 8u * 5);
    EXPECT_EQ(vertices[0], 10.0f);  // each instance moved by its rows
    EXPECT_EQ(vertices[4 * 5], 20.0f);
    EXPECT_EQ(vertices[4 * 5 + 1], 5.0f);
    EXPECT_EQ(GrTestModelIndices(merged).size(), 12u);

    // 65537 vertices would wrap the 16-bit indices.
    std::vector<float> points(65537 * 3, 0.0f);
    const uint16_t tri[3] = {0, 1, 2};
    HGrGeoset big = GrGeosetCreate(65537, GR_FVF_POSITION, points.data(), 3, tri, 0);
    m_handles.push_back(big);
    LogQueueNode* log = LogQueueOpen(0);
    // The geoset itself may be this large; merging it is what fails, with a null handle and one
    // log line instead of an assert.
    EXPECT_EQ(GrModelCreateMerged(1, &big, m_material, x, y, z, u, v, 0), nullptr);
    EXPECT_EQ(TestLogRead(log).size(), 1u);
    LogQueueClose(log);
}
