// Cloth: the fixed step, jumps and inertia, relaxation against springs and
// colliders, levels, the output the back end reads through slots 10 to 13,
// and records with bad indices.
#include "engine/gr/grcloth.h"

#include <cmath>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grfvf.h"

namespace {

// A cloth of vertices at the given points (one texture set: u = index,
// v = -index), on a model whose one world transform is set by Move.
class GrCloth : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrTransformTestReset();
        GrClothStartup();  // the start-up list's call, for builds without that list
        GrClothEnable(1);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        if (m_model)
            HandleClose(m_model);
        if (m_cloth)
            HandleClose(m_cloth);
        GrClothEnable(1);
        LogQueueClose(m_log);
        GrTransformTestReset();
        GrCore::TearDown();
    }

    HGrCloth Make(const std::vector<CVector3>& points, unsigned locked,
                  const std::vector<uint16_t>& indices = {}, uint32_t flags = 0,
                  const std::vector<uint32_t>& groups = {}) {
        std::vector<float> vertices;
        for (size_t i = 0; i < points.size(); ++i)
            vertices.insert(vertices.end(), {points[i].x, points[i].y, points[i].z, float(i),
                                             -float(i)});
        m_cloth = GrClothCreate(1, unsigned(points.size()), vertices.data(),
                                unsigned(indices.size()), indices.data(), locked,
                                groups.empty() ? nullptr : groups.data(), 1, nullptr, 0, nullptr,
                                flags);
        if (!m_cloth)
            return nullptr;
        HGrMaterial material = GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0);
        HGrGeoset geometry = m_cloth;
        m_model = GrModelCreate(1, &geometry, &material, nullptr, nullptr);
        HandleClose(material);
        Move({0, 0, 0});
        return m_cloth;
    }
    void Move(const CVector3& to) {
        GrMatrix m;
        GrMatrixIdentity(&m);
        m.m[0][3] = to.x, m.m[1][3] = to.y, m.m[2][3] = to.z;
        GrTransformSet(GR_TRANSFORM_WORLD, m);
        GrModelSetTransform(m_model, 0);
    }
    void Update(float dt, const CVector3& force = {0, 0, 0}, unsigned passes = 4) {
        GrClothUpdate(m_cloth, dt, passes, m_model, 0, force, 1.0f);
    }
    CIGrCloth* Cloth() { return IGrClothFromHandle(m_cloth); }
    CVector3 Current(unsigned i) { return Cloth()->m_cps[Cloth()->m_lodLevel].Current()[i]; }
    CVector3 Previous(unsigned i) { return Cloth()->m_cps[Cloth()->m_lodLevel].Previous()[i]; }

    // What the back end gets through slots 10 to 13: the vertices as floats
    // and the indices.
    std::vector<float> Output(std::vector<uint16_t>* indices = nullptr) {
        const DdiCallbacks* table = GrFakeCallbacks(m_id);
        const uint32_t id = Cloth()->m_id;
        const uint32_t fvf = table->geometryGetFvf(id);
        const uint32_t count = table->geometryGetVertexCount(id);
        std::vector<float> vertices(size_t(count) * GrFvfGetVertexSize(fvf) / 4);
        std::vector<uint16_t> ib(table->geometryGetIndexCount(id));
        GrMatrix identity;
        GrMatrixIdentity(&identity);
        uint32_t result = 0;
        Cloth()->OutputVertices(count, vertices.data(), fvf, unsigned(ib.size()), ib.data(),
                                &identity, nullptr, &result, 0);
        EXPECT_EQ(result, 1u);
        if (indices)
            *indices = ib;
        return vertices;
    }

    HGrCloth m_cloth = nullptr;
    HGrModel m_model = nullptr;
    LogQueueNode* m_log = nullptr;
};

void ExpectNear(const CVector3& a, const CVector3& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

const std::vector<CVector3> ROW = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};

}  // namespace

TEST_F(GrCloth, TheFixedStepTakesAtMostOneStepACall) {
    ASSERT_TRUE(Make(ROW, 1));
    // Whether a call stepped shows in the free points falling under the force.
    const CVector3 fall = {0, 0, -90};
    struct Call {
        float dt;
        bool steps;
        float accumulator;
    };
    const Call calls[] = {
        {0.02f, true, 0.0133333f},
        {0.02f, true, 0.0266667f},
        {0.02f, false, 0.0066667f},
        {0.02f, true, 0.02f},
        {0.1f, true, 0.0f},  // a long frame is not caught up
        {0.0f, false, 0.0f},  // no time, no reset pending: nothing happens
    };
    for (const Call& c : calls) {
        const float before = Current(3).z;
        Update(c.dt, fall);
        EXPECT_EQ(Current(3).z != before, c.steps) << c.dt << " " << c.accumulator;
        EXPECT_NEAR(Cloth()->m_accumulator, c.accumulator, 1e-6f);
    }
    // The locked point stays on its bone.
    ExpectNear(Current(0), {0, 0, 0});

    // Switched off, nothing moves and nothing is drawn.
    GrClothEnable(0);
    const CVector3 before = Current(3);
    const float accumulator = Cloth()->m_accumulator;
    Update(0.5f, fall);
    ExpectNear(Current(3), before, 0);
    EXPECT_EQ(Cloth()->m_accumulator, accumulator);
    const DdiCallbacks* table = GrFakeCallbacks(m_id);
    EXPECT_EQ(table->geometryGetVertexCount(Cloth()->m_id), 0u);
    EXPECT_EQ(table->geometryGetIndexCount(Cloth()->m_id), 0u);
    GrClothEnable(1);
    EXPECT_EQ(table->geometryGetVertexCount(Cloth()->m_id), 4u);
}

TEST_F(GrCloth, AJumpCarriesEveryPointWithoutVelocityAndASmallMoveTrails) {
    ASSERT_TRUE(Make(ROW, 1));
    Update(0.1f);  // the reset places it on the bones
    EXPECT_EQ(Cloth()->m_resetPending, 0u);

    Move({50, 0, 0});
    Update(0.1f);
    for (unsigned i = 0; i < 4; ++i) {
        ExpectNear(Current(i), ROW[i] + CVector3{50, 0, 0});
        ExpectNear(Previous(i), Current(i), 0);
    }
    Update(0.1f);  // no velocity left: nothing moves
    for (unsigned i = 0; i < 4; ++i)
        ExpectNear(Current(i), ROW[i] + CVector3{50, 0, 0});

    // 10 units is no jump: the locked point follows its bone, the free ones
    // are pushed back by the root's velocity, 30 x 10 per second against
    // the move, for one step of 1/30 s squared.
    Move({60, 0, 0});
    Update(0.1f);
    ExpectNear(Current(0), {60, 0, 0});
    for (unsigned i = 1; i < 4; ++i)
        ExpectNear(Current(i), ROW[i] + CVector3{50 - 10.0f / 30, 0, 0}, 1e-4f);
}

TEST_F(GrCloth, RelaxationLeavesRestingPointsAndPushesOthers) {
    // Two free points at their rest length and one stretched pair; locked
    // point 0 keeps the cloth on its bone.
    const std::vector<CVector3> points = {{0, 0, 0}, {0, 5, 0}, {1, 5, 0}, {0, 8, 0}, {3, 8, 0}};
    ASSERT_TRUE(Make(points, 1));
    const uint16_t pairs[] = {1, 2, 3, 4};
    const float lengths[] = {1.0f, 2.0f};
    GrClothSetSprings(m_cloth, 0, 2, pairs, lengths);
    Update(0.1f);
    // At its rest length a spring's push is (T / 2r - r) with both
    // reciprocals from the 8-bit tables: zero but for their error.
    ExpectNear(Current(1), points[1], 2e-3f);
    ExpectNear(Current(2), points[2], 2e-3f);
    const float stretched = Current(4).x - Current(3).x;
    EXPECT_NEAR(stretched, 2.0f, 0.05f);
    EXPECT_NEAR(Current(3).x + Current(4).x, 3.0f, 1e-5f);  // both ends move alike
}

TEST_F(GrCloth, CollidersPushFreePointsOut) {
    struct Case {
        const char* name;
        uint32_t type;
        CVector3 point, direction;
        float radius;
        CVector3 start;
        CVector3 expect;
        float tolerance;
    };
    const Case cases[] = {
        // A point on a plane's surface stays; one behind goes onto it.
        {"on the plane", GR_CLOTH_COLLIDER_PLANE, {0, 0, 1}, {0, 0, 2}, 0, {4, 4, 1}, {4, 4, 1}, 0},
        {"behind the plane", GR_CLOTH_COLLIDER_PLANE, {0, 0, 1}, {0, 0, 2}, 0, {4, 4, -3},
         {4, 4, 1}, 0.05f},
        // Inside a sphere: out to about the radius along the same line.
        {"in the sphere", GR_CLOTH_COLLIDER_SPHERE, {10, 0, 0}, {0, 0, 1}, 2, {11, 0, 0},
         {11.6f, 0, 0}, 1e-3f},
        {"beyond the sphere", GR_CLOTH_COLLIDER_SPHERE, {10, 0, 0}, {0, 0, 1}, 2, {13, 0, 0},
         {13, 0, 0}, 0},
        // Beside the cylinder's ray: pushed out sideways, not along it.
        {"in the cylinder", GR_CLOTH_COLLIDER_CYLINDER, {0, 10, 0}, {0, 0, 1}, 2, {1, 10, 5},
         {1.6f, 10, 5}, 0.05f},
        {"behind the cylinder", GR_CLOTH_COLLIDER_CYLINDER, {0, 10, 0}, {0, 0, 1}, 2, {1, 10, -5},
         {1, 10, -5}, 0},
    };
    // The axis is normalised with the fast reciprocal square root, so a
    // push lands within its error of the surface.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Make({{0, 0, 0}, c.start}, 1));
        GrClothAddCollider(m_cloth, c.type, 0, c.point, c.direction, c.radius);
        Update(0.1f, {0, 0, 0}, 1);
        ExpectNear(Current(1), c.expect, c.tolerance);
        ExpectNear(Current(0), {0, 0, 0}, 0);  // colliders leave locked points alone
        HandleClose(m_model);
        HandleClose(m_cloth);
        m_model = m_cloth = nullptr;
    }
}

TEST_F(GrCloth, ADoubleSidedClothWritesItsBackFaces) {
    std::vector<CVector3> points;
    for (unsigned i = 0; i < 10; ++i)
        points.push_back({float(i % 5), float(i / 5), 0});
    const std::vector<uint16_t> triangles = {0, 1, 5, 1, 6, 5};
    ASSERT_TRUE(Make(points, 2, triangles, GR_CLOTH_DOUBLE_SIDED | GR_CLOTH_NORMALIZE));
    Update(0.1f);
    Update(0.1f);
    std::vector<uint16_t> ib;
    const std::vector<float> out = Output(&ib);
    EXPECT_EQ(Cloth()->GetVertexFvf(), 0x105u);
    ASSERT_EQ(out.size(), 20u * 8);
    const std::vector<uint16_t> expect = {0, 1, 5, 1, 6, 5, 15, 11, 10, 15, 16, 11};
    EXPECT_EQ(ib, expect);
    for (unsigned i = 0; i < 10; ++i) {
        const float* front = &out[i * 8];
        const float* back = &out[(i + 10) * 8];
        ExpectNear({front[0], front[1], front[2]}, points[i]);
        for (unsigned k = 0; k < 3; ++k) {
            EXPECT_EQ(back[k], front[k]);
            EXPECT_EQ(back[3 + k], -front[3 + k]) << i;
        }
        EXPECT_EQ(front[6], float(i));
        EXPECT_EQ(back[7], -float(i));
    }
    // Normalised normals of the flat triangles: +z at vertex 1 (two faces).
    EXPECT_NEAR(out[1 * 8 + 5], 1.0f, 0.01f);
    EXPECT_EQ(out[9 * 8 + 5], 0.0f);  // in no triangle
}

TEST_F(GrCloth, OutputInterpolatesBetweenTheLastTwoSteps) {
    ASSERT_TRUE(Make(ROW, 1));
    const CVector3 fall = {0, 0, -900};  // one unit a step squared
    Update(0.1f, fall);
    Update(0.02f, fall);
    Update(0.01f);  // no step: the accumulator is 0.0033, alpha 0.9
    const float alpha = 1.0f - Cloth()->m_accumulator / GR_CLOTH_STEP;
    const std::vector<float> out = Output();
    const CVector3 expect = Previous(3) + (Current(3) - Previous(3)) * alpha;
    ExpectNear({out[3 * 8], out[3 * 8 + 1], out[3 * 8 + 2]}, expect);
    EXPECT_NE(Current(3).z, Previous(3).z);
}

TEST_F(GrCloth, TheSecondLevelTakesOverAndRefinesBack) {
    ASSERT_TRUE(Make(ROW, 1, {0, 1, 2}));
    const float weights[] = {0.5f, 0.5f, 0.0f};
    const uint16_t refine[] = {1, 2, 0};
    GrClothSetLod1(m_cloth, 3, 3, std::vector<uint16_t>{0, 1, 2}.data(), weights, refine);
    EXPECT_EQ(Cloth()->m_numLodLevels, 2u);
    Update(0.02f);
    GrClothSetLod(m_cloth, 7);  // clamped to level 1
    EXPECT_EQ(Cloth()->m_lodLevel, 1u);
    EXPECT_EQ(Cloth()->m_accumulator, 0.0f);
    EXPECT_EQ(GrFakeCallbacks(m_id)->geometryGetVertexCount(Cloth()->m_id), 3u);
    Update(0.1f, {0, -900, 0});
    const CVector3 p1 = Current(1), p2 = Current(2);
    GrClothSetLod(m_cloth, 0);
    ExpectNear(Current(3), (p1 + p2) * 0.5f);
    ExpectNear(Previous(3), (p1 + p2) * 0.5f);
    EXPECT_EQ(Output().size(), 4u * 8);
}

TEST_F(GrCloth, RecordsWithBadIndicesAreDroppedWithALogLine) {
    // Triangles beyond the vertices are dropped, whole.
    ASSERT_TRUE(Make(ROW, 1, {0, 1, 2, 0, 1, 4, 3, 2, 1, 9}));
    EXPECT_EQ(Cloth()->m_ib[0].Count(), 6u);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"dropped 2 triangles"));

    struct SpringCase {
        uint16_t a, b;
        float length;
        bool kept;
    };
    const SpringCase springs[] = {
        {0, 3, 1, true}, {0, 4, 1, false}, {65535, 1, 1, false}, {1, 2, NAN, false},
        {2, 1, -1, false}, {1, 2, 0, true},
    };
    std::vector<uint16_t> pairs;
    std::vector<float> lengths;
    for (const SpringCase& s : springs) {
        pairs.insert(pairs.end(), {s.a, s.b});
        lengths.push_back(s.length);
    }
    GrClothSetSprings(m_cloth, 0, unsigned(lengths.size()), pairs.data(), lengths.data());
    ASSERT_EQ(Cloth()->m_cps[0].springs.Count(), 2u);
    EXPECT_EQ(Cloth()->m_cps[0].springs[0].index[1], 3u);  // sorted
    EXPECT_EQ(Cloth()->m_cps[0].springs[1].index[0], 1u);
    GrClothSetSprings(m_cloth, 1, unsigned(lengths.size()), pairs.data(), lengths.data());

    // Level 1: bad triangles and refinement indices go, a bad count is ignored.
    const float weights[] = {0.25f, 0.25f, 0.5f};
    const uint16_t refine[] = {0, 7, 2};
    GrClothSetLod1(m_cloth, 9, 0, nullptr, weights, refine);
    GrClothSetLod1(m_cloth, 0, 0, nullptr, weights, refine);
    EXPECT_EQ(Cloth()->m_numLodLevels, 1u);
    GrClothSetLod1(m_cloth, 3, 6, std::vector<uint16_t>{0, 1, 2, 0, 1, 3}.data(), weights,
                   refine);
    EXPECT_EQ(Cloth()->m_ib[1].Count(), 3u);
    EXPECT_EQ(Cloth()->m_refinement[0].weight[1], 0.0f);
    EXPECT_EQ(Cloth()->m_refinement[0].index[1], 0u);
    GrClothSetSoftLock(m_cloth, 5, weights);  // neither the count nor the groups fit
    EXPECT_FALSE(Cloth()->m_flags & GR_CLOTH_SOFT_LOCK);

    // A collider on a bone the model lacks and an unknown type: skipped,
    // the cloth still steps.
    GrClothAddCollider(m_cloth, GR_CLOTH_COLLIDER_SPHERE, 5, {0, 0, 0}, {0, 0, 1}, 100);
    GrClothAddCollider(m_cloth, 9, 0, {0, 0, 0}, {0, 0, 1}, 100);
    EXPECT_EQ(Cloth()->m_colliders.Count(), 1u);
    Update(0.1f, {0, 0, -900});
    EXPECT_LT(Current(3).z, 0.0f);
    EXPECT_LT(MathMagnitudeSq(Current(3)), 25.0f);
    const auto lines = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"1 colliders skipped"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"dropped 4 of 6 springs"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"dropped 1 refinement"));
    HandleClose(m_model);
    HandleClose(m_cloth);
    m_model = m_cloth = nullptr;

    // Vertex groups beyond the cloth's transform groups follow bone 0.
    ASSERT_TRUE(Make(ROW, 2, {}, 0, {0, 3}));
    EXPECT_EQ(Cloth()->m_vertGroups[1], 0u);
    HandleClose(m_model);
    HandleClose(m_cloth);
    m_model = m_cloth = nullptr;

    // Counts the cloth cannot hold make no cloth.
    const float one[] = {0, 0, 0, 0, 0};
    EXPECT_FALSE(GrClothCreate(0, 1, one, 0, nullptr, 1, nullptr, 1, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(GrClothCreate(1, 1, one, 0, nullptr, 2, nullptr, 1, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(GrClothCreate(1, 1, one, 0, nullptr, 0, nullptr, 1, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(GrClothCreate(1, 0, one, 0, nullptr, 0, nullptr, 1, nullptr, 0, nullptr, 0));

    // A double-sided cloth whose copies would overflow 16-bit indices is
    // drawn single-sided.
    std::vector<float> big(32769 * 5, 0.0f);
    HGrCloth wide = GrClothCreate(1, 32769, big.data(), 0, nullptr, 1, nullptr, 1, nullptr, 0,
                                  nullptr, GR_CLOTH_DOUBLE_SIDED);
    ASSERT_TRUE(wide);
    EXPECT_EQ(IGrClothFromHandle(wide)->m_doubleSided, 0u);
    EXPECT_EQ(IGrClothFromHandle(wide)->GetVertexCount(), 32769u);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"single-sided"));
    HandleClose(wide);
}

TEST_F(GrCloth, SoftLockPullsFreePointsTowardTheirBones) {
    ASSERT_TRUE(Make(ROW, 1, {}, GR_CLOTH_SOFT_LOCK, {0, 0, 0, 0}));
    // Without weights the flag changes nothing: all simulated.
    Update(0.1f, {0, 0, -900});
    Update(0.1f, {0, 0, -900});
    std::vector<float> out = Output();
    EXPECT_NEAR(out[1 * 8 + 2], Current(1).z, 1e-5f);
    EXPECT_LT(Current(1).z, -1.0f);

    const float weights[] = {1, 0.5f, 0};
    GrClothSetSoftLock(m_cloth, 3, weights);
    Update(0.1f, {0, 0, -900});
    out = Output();
    EXPECT_NEAR(out[1 * 8 + 2], 0.0f, 1e-5f);                 // on its bone
    EXPECT_NEAR(out[2 * 8 + 2], Current(2).z * 0.5f, 1e-4f);  // halfway
    EXPECT_NEAR(out[3 * 8 + 2], Current(3).z, 1e-4f);         // simulated
    EXPECT_NEAR(out[1 * 8], 1.0f, 1e-5f);
}

TEST_F(GrCloth, SpringsFollowTheRootsScaleAndBoundsStayInItsSpace) {
    ASSERT_TRUE(Make(ROW, 1));
    const uint16_t pairs[] = {1, 2};
    const float lengths[] = {1};
    GrClothSetSprings(m_cloth, 0, 1, pairs, lengths);
    Move({50, 0, 0});
    Update(0.1f);
    // The box of the points, back in the root's space.
    const GrBound& bound = Cloth()->m_bounds;
    ExpectNear(bound.m_centre, {1.5f, 0, 0});
    ExpectNear(bound.m_boxExtent, {1.5f, 0, 0});

    // The root grows to twice its size: rest lengths double (the scale is
    // the fast approximation of the row length).
    GrMatrix grown;
    GrMatrixIdentity(&grown);
    for (unsigned i = 0; i < 3; ++i)
        grown.m[i][i] = 2;
    grown.m[0][3] = 50;
    grown.flags = GR_MATRIX_SCALE;
    GrTransformSet(GR_TRANSFORM_WORLD, grown);
    GrModelSetTransform(m_model, 0);
    Update(0.1f);
    EXPECT_NEAR(Cloth()->m_cps[0].springs[0].length, 2.0f, 0.02f);
    EXPECT_NEAR(Cloth()->m_rootScale, 2.0f, 0.02f);
}
