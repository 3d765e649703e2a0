// Bounds: building them, the plane, box, ray and cone tests, and the
// visibility test against snapshots and occluders.
#include <cmath>
#include <random>

#include "engine/gr/grcoretest.h"
#include "engine/gr/grreftest.h"

namespace {

TEST(GrBound, BuildFromBoxesPointsAndSpheres) {
    GrBound b;
    const float one[3] = {3, 4, 5};
    GrBoundFromPoints(&b, 1, one, 12);
    EXPECT_EQ(b.m_centre.x, 3);
    EXPECT_EQ(b.m_centre.z, 5);
    EXPECT_EQ(b.m_boxExtent.x, 0);
    EXPECT_NEAR(b.m_sphereRadius, 0, 1e-6);
    // Two points with a stride: the radius reaches the farthest point.
    const float two[2][4] = {{0, 0, 0, 99}, {2, 0, 0, 99}};
    GrBoundFromPoints(&b, 2, two, sizeof two[0]);
    EXPECT_EQ(b.m_centre.x, 1);
    EXPECT_EQ(b.m_boxExtent.x, 1);
    EXPECT_EQ(b.m_boxExtent.y, 0);
    EXPECT_NEAR(b.m_sphereRadius, 1, 0.01);
    // The radius is the farthest point's, not the box corner's.
    const float corners[3][3] = {{0, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    GrBoundFromPoints(&b, 3, corners, 12);
    EXPECT_NEAR(b.m_sphereRadius, std::sqrt(2.0), 0.01);
    GrBoundFromPoints(&b, 0, nullptr, 12);
    const GrBound empty{};
    EXPECT_EQ(std::memcmp(&b, &empty, sizeof b), 0);

    GrBoundFromBox(&b, {-1, -2, -3}, {3, 2, 1});
    EXPECT_EQ(b.m_centre.x, 1);
    EXPECT_EQ(b.m_boxExtent.y, 2);
    EXPECT_NEAR(b.m_sphereRadius, std::sqrt(12.0), 0.02);

    const float sphere[1][4] = {{5, 5, 5, 1}};
    GrBoundFromSpheres(&b, 1, sphere);
    EXPECT_EQ(b.m_boxExtent.x, 1);
    EXPECT_EQ(b.m_boxExtent.z, 1);
    EXPECT_NEAR(b.m_sphereRadius, 1.732, 0.01);
    const float spheres[2][4] = {{0, 0, 0, 1}, {10, 0, 0, 2}};
    GrBoundFromSpheres(&b, 2, spheres);
    EXPECT_EQ(b.m_centre.x, 5.5f);
    EXPECT_EQ(b.m_boxExtent.x, 6.5f);
    EXPECT_EQ(b.m_boxExtent.y, 2);
    EXPECT_ASSERT(GrBoundFromSpheres(&b, 0, spheres), "count");
}

TEST(GrBound, PlaneBoxRayAndConeTests) {
    GrBound b;
    GrBoundFromBox(&b, {-1, -1, -1}, {1, 1, 1});
    b.m_centre = {10, 0, 0};
    b.m_sphereRadius = 2;
    EXPECT_EQ(GrBoundPlaneDistance(b, {1, 0, 0, -4}), 6);
    struct Box {
        CVector3 min, max;
        int overlaps;
    };
    const Box boxes[] = {
        {{8, -5, -5}, {9.5f, 5, 5}, 1}, {{11, 0, 0}, {12, 1, 1}, 0},  // touching is apart
        {{0, -5, -5}, {9, 5, 5}, 0},    {{9.9f, 0.9f, -0.1f}, {20, 2, 0.1f}, 1},
    };
    for (const Box& box : boxes)
        EXPECT_EQ(GrBoundOverlapsBox(b, box.min, box.max), box.overlaps) << box.min.x;

    // Rays along +x from x = 0 and from inside.
    EXPECT_NEAR(GrBoundRayDistance(b, {0, 0, 0}, {1, 0, 0}), 8, 0.05);
    EXPECT_NEAR(GrBoundRayDistance(b, {0, 1, 0}, {1, 0, 0}), 10 - std::sqrt(3.0), 0.05);
    EXPECT_EQ(GrBoundRayDistance(b, {10, 1, 0}, {1, 0, 0}), 0);
    EXPECT_EQ(GrBoundRayDistance(b, {0, 3, 0}, {1, 0, 0}), INFINITY);
    EXPECT_EQ(GrBoundRayDistance(b, {20, 0, 0}, {1, 0, 0}), INFINITY);  // behind
    // Cones: slope 0 is the ray itself.
    EXPECT_EQ(GrBoundInCone(b, {0, 1.9f, 0}, {1, 0, 0}, 0), 1);
    EXPECT_EQ(GrBoundInCone(b, {0, 2.5f, 0}, {1, 0, 0}, 0), 0);
    EXPECT_EQ(GrBoundInCone(b, {0, 2.5f, 0}, {1, 0, 0}, 0.1f), 1);  // 10 x 0.1 + 2 >= 2.5
    EXPECT_EQ(GrBoundInCone(b, {0, 4.5f, 0}, {1, 0, 0}, 0.2f), 0);
}

class GrVisible : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrTransformTestReset();
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.2f, 100, 1.5f, GR_PERSPECTIVE_VERTICAL);
        GrTransformLookAt(GR_TRANSFORM_VIEW, {0, 0, 0}, {0, 0, 1}, {0, 1, 0});
        uint32_t id;
        GrFrustumGetCullInfo(GrFrustumGetCurrent(), &id, &m_planes, &m_length, &m_occluderCount,
                             &m_occluders);
    }
    void TearDown() override {
        GrTransformTestReset();
        GrCore::TearDown();
    }
    int Visible(const GrBound& b, float* depth = nullptr) {
        float d;
        return GrBoundIsVisible(b, m_planes, m_length, m_occluderCount, m_occluders,
                                depth ? depth : &d);
    }
    static GrBound Sphere(CVector3 c, float r) {
        return {c, r, {r, r, r}};
    }
    const CPlane* m_planes = nullptr;
    const CPlane* m_occluders = nullptr;
    float m_length = 0;
    unsigned m_occluderCount = 0;
};

TEST_F(GrVisible, FarPlaneNearPlaneAndDepth) {
    // The far plane is z = 100 up to the planes' approximate normals.
    const float farD = -m_planes[4].d / m_planes[4].nz;
    float depth;
    EXPECT_EQ(Visible(Sphere({0, 0, farD + 2}, 2), &depth), 1);  // exactly its radius beyond
    EXPECT_NEAR(depth, 1, 1e-3);
    EXPECT_EQ(Visible(Sphere({0, 0, farD + 2.01f}, 2)), 0);
    EXPECT_EQ(Visible(Sphere({0, 0, 50}, 1), &depth), 1);
    // Its nearest point, 49 from the eye, about halfway from near to far
    // (the planes' approximate normals scale distances by up to 1/256).
    EXPECT_NEAR(depth, (49 - 100.0 / 1024) / m_length * 1023 / 1024 + 1.0 / 1024, 4e-3);
    EXPECT_EQ(Visible(Sphere({0, 0, -5}, 1)), 0);  // behind the eye
    // A box whose smallest extent exceeds the radius breaks the invariant.
    EXPECT_ASSERT(Visible({{0, 0, 50}, 1, {2, 2, 2}}), "minBoxDist <= m_sphereRadius");
    // A NaN depth (a point on the far plane of a frustum of length 0)
    // becomes the near depth.
    const CPlane box[5] = {{-1, 0, 0, -10}, {0, -1, 0, -10}, {1, 0, 0, -10}, {0, 1, 0, -10},
                           {0, 0, 1, -100}};
    const GrBound point = Sphere({0, 0, 100}, 0);
    EXPECT_EQ(GrBoundIsVisible(point, box, 0, 0, nullptr, &depth), 1);
    EXPECT_EQ(depth, 0.0009765625f);
}

// Hand-made planes: a sphere that cuts the left plane is never tested
// against the right one; the box only counts where the sphere straddles.
TEST_F(GrVisible, StraddlingSkipsTheOppositePlane) {
    const CPlane planes[5] = {
        {-1, 0, 0, 0},  // left: x < 0 outside
        {0, -1, 0, -100}, {1, 0, 0, -0.5f},  // a right plane the sphere is outside of
        {0, 1, 0, -100},  {0, 0, 1, -100},
    };
    float depth;
    const GrBound cutsLeft = {{0.2f, 0, 50}, 1, {1, 1, 1}};
    EXPECT_EQ(GrBoundIsVisible(cutsLeft, planes, 100, 0, nullptr, &depth), 1);
    const GrBound insideLeft = {{2, 0, 50}, 1, {1, 1, 1}};
    EXPECT_EQ(GrBoundIsVisible(insideLeft, planes, 100, 0, nullptr, &depth), 0);
    // A flat box straddling the left plane by more than its smallest extent
    // is tested by its corner: wholly outside, culled.
    const GrBound flat = {{-0.9f, 0, 50}, 1, {0.5f, 0.5f, 0.5f}};
    EXPECT_EQ(GrBoundIsVisible(flat, planes, 100, 0, nullptr, &depth), 0);
}

TEST_F(GrVisible, OccludersHideWhatLiesWhollyBehindThem) {
    // A quad across the view at z = 10, wound either way.
    const CVector3 quads[2][4] = {
        {{-2, -2, 10}, {2, -2, 10}, {2, 2, 10}, {-2, 2, 10}},
        {{-2, 2, 10}, {2, 2, 10}, {2, -2, 10}, {-2, -2, 10}},
    };
    for (unsigned w = 0; w < 2; ++w) {
        GrFrustumSetOccluders(1, &quads[w]);
        uint32_t id;
        GrFrustumGetCullInfo(GrFrustumGetCurrent(), &id, &m_planes, &m_length, &m_occluderCount,
                             &m_occluders);
        ASSERT_EQ(m_occluderCount, 5u);
        // The eye lies on the positive side of every plane.
        for (unsigned i = 0; i < 5; ++i)
            EXPECT_GE(m_occluders[i].d, 0) << w << " " << i;
        EXPECT_EQ(Visible(Sphere({0, 0, 20}, 1)), 0) << w;     // wholly behind
        EXPECT_EQ(Visible(Sphere({0, 0, 10.5f}, 1)), 1) << w;  // touches the quad's plane
        EXPECT_EQ(Visible(Sphere({3.5f, 0, 20}, 1)), 1) << w;  // reaches past an edge
        EXPECT_EQ(Visible(Sphere({0, 0, 5}, 1)), 1) << w;      // in front
    }
    // A recycled snapshot comes back without occluders.
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    uint32_t id;
    GrFrustumGetCullInfo(GrFrustumGetCurrent(), &id, &m_planes, &m_length, &m_occluderCount,
                         &m_occluders);
    EXPECT_EQ(m_occluderCount, 0u);
}

// Random spheres against numpy's plane test on numpy's own planes, away
// from the boundaries the approximate roots blur.
TEST_F(GrVisible, RandomSpheresAgreeWithNumpy) {
    const CVector3 eye = {10, -20, 5}, target = {40, 10, -5}, up = {0, 0, 1};
    const float view[3] = {1.0f, 1.5f, 200};
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspective(GR_TRANSFORM_PROJECTION, view[0], view[2], view[1],
                           GR_PERSPECTIVE_VERTICAL);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, up);
    uint32_t id;
    GrFrustumGetCullInfo(GrFrustumGetCurrent(), &id, &m_planes, &m_length, &m_occluderCount,
                         &m_occluders);
    const auto snap = GrReference({"snap" + GrRefWords(&eye.x, 3) + GrRefWords(&target.x, 3) +
                                   GrRefWords(&up.x, 3) + GrRefWords(view, 3)});
    ASSERT_EQ(snap[0].size(), 35u);
    std::string planeWords;
    float refPlanes[20];
    for (unsigned i = 0; i < 20; ++i)
        refPlanes[i] = float(snap[0][15 + i]);
    planeWords = GrRefWords(refPlanes, 20);
    std::mt19937 rng(110);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<GrBound> bounds;
    std::vector<std::string> requests;
    for (unsigned i = 0; i < 400; ++i) {
        // Around the view volume, in front of the eye.
        const float t = (u(rng) + 1) * 120 + 5;
        CVector3 c = {eye.x + (target.x - eye.x) * t / 43 + u(rng) * t,
                      eye.y + (target.y - eye.y) * t / 43 + u(rng) * t,
                      eye.z + (target.z - eye.z) * t / 43 + u(rng) * t};
        const float r = (u(rng) + 1.2f) * 8;
        // Far enough from every plane that the approximate roots cannot
        // flip the answer.
        bool clear = true;
        for (unsigned p = 0; p < 5; ++p) {
            const float* q = &refPlanes[p * 4];
            const float d = q[0] * c.x + q[1] * c.y + q[2] * c.z + q[3];
            clear &= std::fabs(d - r) > 0.02f * (r + std::fabs(d) + 10);
        }
        if (!clear)
            continue;
        // The box around the sphere: it culls only what the sphere would.
        bounds.push_back(GrVisible::Sphere(c, r));
        requests.push_back("vis" + planeWords + GrRefWords(&c.x, 3) + GrRefWords(&r, 1));
    }
    const auto ref = GrReference(requests);
    unsigned seen = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
        ASSERT_EQ(ref[i].size(), 1u);
        const int v = Visible(bounds[i]);
        seen += v;
        EXPECT_EQ(v, int(ref[i][0])) << i;
    }
    EXPECT_GT(seen, bounds.size() / 10);
    EXPECT_LT(seen, bounds.size() * 9 / 10);
}

}  // namespace
