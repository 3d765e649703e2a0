#include "engine/gr/grgeohit.h"

#include <cmath>
#include <random>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grreftest.h"
#include "engine/gr/grtransform.h"

namespace {

constexpr float INF = INFINITY;
const CVector3 ORIGIN = {0, 0, 0};
const CVector3 ALONG_Z = {0, 0, 1};

class GrGeoHit : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrTransformIdentity(GR_TRANSFORM_WORLD);
    }
    void TearDown() override {
        for (HGrGeoset g : m_geosets)
            HandleClose(g);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        GrCore::TearDown();
    }
    // A position-only geoset of the triangles given as 9 floats each.
    HGrGeoset Triangles(const std::vector<float>& positions) {
        std::vector<uint16_t> indices(positions.size() / 3);
        for (unsigned i = 0; i < indices.size(); ++i)
            indices[i] = uint16_t(i);
        HGrGeoset g = GrGeosetCreate(unsigned(indices.size()), GR_FVF_POSITION, positions.data(),
                                     unsigned(indices.size()), indices.data(), 0);
        m_geosets.push_back(g);
        return g;
    }
    // The nearest contact (along +z from the origin unless given), INF when
    // none; the answer must agree with whether the depth changed.
    using Query = int (*)(HGrGeoset, const CVector3&, const CVector3&, float, float*);
    static float Nearest(Query query, HGrGeoset g, float size, const CVector3& o,
                         const CVector3& d) {
        float dist = INF;
        int hit = query(g, o, d, size, &dist);
        EXPECT_EQ(hit != 0, dist != INF);
        return dist;
    }
    float Cone(HGrGeoset g, float slope, const CVector3& o = ORIGIN, const CVector3& d = ALONG_Z) {
        return Nearest(GrGeosetIntersectCone, g, slope, o, d);
    }
    float Cylinder(HGrGeoset g, float r, const CVector3& o = ORIGIN, const CVector3& d = ALONG_Z) {
        return Nearest(GrGeosetIntersectCylinder, g, r, o, d);
    }
    std::vector<HGrGeoset> m_geosets;
};

// A triangle around (cx, cy) at depth z, facing -z (towards an origin in
// front of it), or its reversed winding.
std::vector<float> Facing(float cx, float cy, float z, bool reversed = false) {
    std::vector<float> t = {cx, cy + 1, z, cx + 1, cy - 1, z, cx - 1, cy - 1, z};
    if (reversed)
        for (unsigned i = 0; i < 3; ++i)
            std::swap(t[3 + i], t[6 + i]);
    return t;
}

std::vector<float> Join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST_F(GrGeoHit, RaysMeetFacingTrianglesAndPassThroughTheOthers) {
    // At the centre of a facing triangle: the plane's depth; reversed, none.
    EXPECT_FLOAT_EQ(Cone(Triangles(Facing(0, 0, 5)), 0), 5.0f);
    EXPECT_EQ(Cone(Triangles(Facing(0, 0, 5, true)), 0), INF);

    // A sloping plane z = 6 + x / 2 + y / 4 met at x = y = 0.
    EXPECT_FLOAT_EQ(Cone(Triangles({0, 2, 6.5f, 2, -1, 6.75f, -2, -1, 4.75f}), 0), 6.0f);

    // Nearest of two, and the far limit given by the caller: the contact
    // at 5 is beyond a limit of 4, so the depth stays.
    HGrGeoset two = Triangles(Join({Facing(0, 0, 9), Facing(0.2f, 0.1f, 5)}));
    EXPECT_FLOAT_EQ(Cone(two, 0), 5.0f);
    float dist = 4;
    EXPECT_EQ(GrGeosetIntersectCone(two, ORIGIN, ALONG_Z, 0, &dist), 0);
    EXPECT_EQ(dist, 4.0f);

    // Vertices on x = 0 count as positive: the triangle to the right of
    // the ray, its edge on the axis, is dropped by its outcodes, while its
    // mirror image on the left keeps the edge and is met.
    EXPECT_EQ(Cone(Triangles({0, -1, 5, 0, 1, 5, 1, 0, 5}), 0), INF);
    EXPECT_FLOAT_EQ(Cone(Triangles({0, 1, 5, 0, -1, 5, -1, 0, 5}), 0), 5.0f);

    // Wholly behind the origin: missed, dist untouched.
    dist = 100;
    EXPECT_EQ(GrGeosetIntersectCylinder(Triangles(Facing(0, 0, -3)), ORIGIN, ALONG_Z, 0.5f, &dist),
              0);
    EXPECT_EQ(dist, 100.0f);

    // From a model file: three points on a line across the axis have no
    // plane; the ray skips the triangle instead of taking its nearest
    // vertex (or a depth that is not a number).
    EXPECT_EQ(Cone(Triangles({-1, 0, 5, 0, 0, 6, 1, 0, 7}), 0), INF);
}

TEST_F(GrGeoHit, CylindersAndConesReachPastTheRay) {
    // The plane z = 5 + x for x from 1 to 2: the axis misses it by 1.
    HGrGeoset beside = Triangles({1, -1, 6, 1, 1, 6, 2, 0, 7});
    EXPECT_EQ(Cylinder(beside, 0), INF);
    EXPECT_EQ(Cylinder(beside, 0.9f), INF);
    EXPECT_FLOAT_EQ(Cylinder(beside, 1.2f), 6.0f);  // on the edge x = 1
    // The radius reaches two vertices and one edge crossing: still 6.
    EXPECT_FLOAT_EQ(Cylinder(beside, 1.5f), 6.0f);
    // Past the whole triangle: its nearest vertex.
    EXPECT_FLOAT_EQ(Cylinder(beside, 3), 6.0f);

    // A triangle 0.5 to 1.5 off the axis at depth 10: a ray misses it, a
    // cone of slope 0.1 (radius 1 at depth 10) meets it, one of 0.04 not.
    HGrGeoset off = Triangles({1, 0.5f, 10, 1.5f, -0.5f, 10, 0.5f, -0.5f, 10});
    EXPECT_EQ(Cone(off, 0), INF);
    EXPECT_NEAR(Cone(off, 0.1f), 10.0f, 1e-4);
    EXPECT_EQ(Cone(off, 0.04f), INF);

    // A tilted plane z = 8 - y / 2 met by the cone's side: the first contact
    // lies inside the triangle where the cone's rim first reaches the plane,
    // at depth t with y = k t: t = 8 / (1 + k / 2).
    HGrGeoset tilted = Triangles({-4, 4, 6, 4, 4, 6, 0, -4, 10});
    EXPECT_NEAR(Cone(tilted, 0.2f), 8.0f / 1.1f, 1e-4);
    EXPECT_NEAR(Cylinder(tilted, 0.5f), 7.75f, 1e-4);

    // The workers refuse a radius of 0: the entry points route it to the ray.
    EXPECT_FLOAT_EQ(Cylinder(Triangles(Facing(0, 0, 3)), 0), 3.0f);
}

TEST_F(GrGeoHit, GroupsArePlacedByTheirOwnTransforms) {
    // Two groups of one triangle each; group 1's triangle starts far off
    // the axis and its matrix brings it onto it, nearer than group 0's.
    std::vector<float> v;
    auto add = [&](const std::vector<float>& tri, uint32_t group) {
        float word;
        std::memcpy(&word, &group, 4);
        for (unsigned i = 0; i < 3; ++i)
            v.insert(v.end(), {tri[3 * i], tri[3 * i + 1], tri[3 * i + 2], word});
    };
    add(Facing(0, 0, 9), 0);
    add(Facing(50, 0, 4), 1);
    const uint16_t indices[] = {0, 1, 2, 3, 4, 5};
    const uint32_t counts[] = {1, 1};
    const uint32_t list[] = {0, 1};
    HGrGeoset g = GrGeosetCreateGroups(6, GR_FVF_POSITION | GR_FVF_GROUP, v.data(), 6, indices, 2,
                                       counts, 2, list, 0);
    m_geosets.push_back(g);
    GrMatrix transforms[2];
    GrMatrixIdentity(&transforms[0]);
    GrMatrixIdentity(&transforms[1]);
    float dist = INF;
    EXPECT_EQ(GrGeosetIntersect(IGrGeosetFromHandle(g), transforms, ORIGIN, ALONG_Z, 0, &dist), 1);
    EXPECT_FLOAT_EQ(dist, 9.0f);
    transforms[1].m[0][3] = -50;
    dist = INF;
    EXPECT_EQ(GrGeosetIntersect(IGrGeosetFromHandle(g), transforms, ORIGIN, ALONG_Z, 0, &dist), 1);
    EXPECT_FLOAT_EQ(dist, 4.0f);

    // The handle entry points use the world transform for every group.
    GrMatrix world;
    GrMatrixIdentity(&world);
    world.m[2][3] = 10;
    GrTransformSet(GR_TRANSFORM_WORLD, world);
    EXPECT_FLOAT_EQ(Cone(g, 0), 19.0f);
}

TEST_F(GrGeoHit, CollectionReturnsEveryTouchedTriangleInObjectSpace) {
    // Two stacked triangles on the axis and one beside it, moved by the
    // world transform: the ray collects the two, in index order, in the
    // geoset's own coordinates; a wide cylinder takes the third too.
    const std::vector<float> near = Facing(0, 0, 2), far = Facing(0.3f, 0.2f, 7),
                             side = Facing(3, 0, 5);
    HGrGeoset g = Triangles(Join({far, side, near}));
    GrMatrix world;
    GrMatrixIdentity(&world);
    world.m[0][3] = 100;
    GrTransformSet(GR_TRANSFORM_WORLD, world);
    const CVector3 origin = {100, 0, 0};

    CArray<CVector3> found;
    GrGeosetCollectTriangles(g, origin, ALONG_Z, 0, &found);
    ASSERT_EQ(found.Count(), 6u);
    std::vector<float> got(&found[0].x, &found[0].x + 18);
    EXPECT_EQ(got, Join({far, near}));

    found.Clear();
    GrGeosetCollectTriangles(g, origin, ALONG_Z, 2.5f, &found);
    EXPECT_EQ(found.Count(), 9u);
}

// Random rays, cylinders and cones against single triangles, beside the
// independent reference tools/grhit_ref.py (plane and barycentric tests for
// rays, dense sampling of the swept surface for the volumes).
TEST_F(GrGeoHit, RandomQueriesAgreeWithTheReference) {
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<float> unit(-1, 1);
    struct Case {
        const char* kind;
        CVector3 o, d;
        float size;
        std::vector<float> tri;
    };
    std::vector<Case> cases;
    std::vector<std::string> requests;
    for (unsigned i = 0; i < 120; ++i) {
        Case c;
        c.kind = i % 3 == 0 ? "ray" : i % 3 == 1 ? "cyl" : "cone";
        c.o = {2 * unit(rng), 2 * unit(rng), 2 * unit(rng)};
        CVector3 d = {unit(rng), unit(rng), unit(rng)};
        MathNormalize3(&c.d, d);
        c.size = c.kind[1] == 'a' ? 0 : c.kind[1] == 'y' ? 0.3f + 0.5f * (unit(rng) + 1)
                                                          : 0.05f + 0.1f * (unit(rng) + 1);
        // A perpendicular offset of up to 1.5 at a depth of 3 to 9, and
        // vertices spread by up to 1.2 around it, all in front of the origin.
        CVector3 side;
        MathCross(&side, c.d, CVector3{unit(rng), unit(rng), unit(rng)});
        MathNormalize3(&side, side);
        // Drawn in this order: as operands, their order would be the
        // compiler's choice, and with it the cases.
        const float offset = 1.5f * unit(rng), depth = 6 + 3 * unit(rng);
        const CVector3 centre = c.o + c.d * depth + side * offset;
        for (unsigned k = 0; k < 3; ++k) {
            const CVector3 p = centre + CVector3{1.2f * unit(rng), 1.2f * unit(rng),
                                                 1.2f * unit(rng)};
            c.tri.insert(c.tri.end(), {p.x, p.y, p.z});
        }
        std::string r = std::string(c.kind) + GrRefWords(&c.o.x, 3) + GrRefWords(&c.d.x, 3);
        if (c.size != 0)
            r += GrRefWords(&c.size, 1);
        requests.push_back(r + GrRefWords(c.tri.data(), 9));
        cases.push_back(c);
    }
    const auto ref = GrReference(requests, "tools/grhit_ref.py");
    unsigned hits = 0;
    for (unsigned i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        HGrGeoset g = Triangles(c.tri);
        const float got =
            c.kind[1] == 'y' ? Cylinder(g, c.size, c.o, c.d) : Cone(g, c.size, c.o, c.d);
        if (ref[i].empty()) {
            EXPECT_EQ(got, INF) << requests[i];
        } else {
            ++hits;
            EXPECT_NEAR(got, ref[i][0], 1e-3) << requests[i];
        }
    }
    // The table has both answers in good numbers.
    EXPECT_GT(hits, 20u);
    EXPECT_LT(hits, 100u);
}

// A steep triangle whose plane meets the axis behind the apex: the plane
// reaches the cone on its rising side, and here only outside the triangle,
// so the contact is where an edge enters the cone. (The solutions on the
// nappe behind the apex once gave a depth of -1.46, put back to the nearest
// vertex, which lies outside the cone.) The depth is tools/grhit_ref.py's.
TEST_F(GrGeoHit, ConeContactsLieOnTheNappeInFrontOfTheApex) {
    const float slope = 0.17347227f;
    const std::vector<float> steep = {0.25548615f, -0.43241229f, 1.91888754f,
                                      1.17382688f, -0.71212086f, 3.63714965f,
                                      0.32645953f, -0.49949814f, 3.44823109f};
    EXPECT_NEAR(Cone(Triangles(steep), slope), 3.435185f, 1e-3f);
    // Wider, the cone holds the nearest vertex.
    EXPECT_NEAR(Cone(Triangles(steep), 0.27f), 1.918888f, 1e-4f);
    // Moved back along the axis past the apex, nothing is touched.
    std::vector<float> behind = steep;
    for (size_t i = 2; i < behind.size(); i += 3)
        behind[i] -= 5;
    EXPECT_EQ(Cone(Triangles(behind), slope), INF);
}

// Model files hold slivers: triangles almost along the axis, whose plane
// the single-precision arithmetic barely knows. A contact is never taken
// more than 0.1 nearer than the triangle's nearest vertex; one that came
// out so is put back there with a log line.
TEST_F(GrGeoHit, SliversNeverGiveContactsBeforeTheirNearestVertex) {
    LogQueueNode* log = LogQueueOpen(0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (unsigned i = 0; i < 4000; ++i) {
        const float r = 2 + 3 * (unit(rng) + 1), eps = 1e-6f * (unit(rng) + 1.5f);
        const float z0 = 5 + unit(rng), z1 = 200 + 100 * unit(rng);
        // The plane y = r + eps (z0 - z) near the cylinder's side at y = r.
        std::vector<float> tri = {-1, r, z0, 1, r, z0, unit(rng), r + eps * (z0 - z1), z1};
        for (float& f : tri)
            f += 1e-3f * unit(rng);
        HGrGeoset g = Triangles(tri);
        const float minZ = std::fmin(tri[2], std::fmin(tri[5], tri[8]));
        float dist = INF;
        GrGeosetIntersectCylinder(g, ORIGIN, ALONG_Z, r, &dist);
        if (dist != INF) {
            EXPECT_GE(dist, minZ - 0.1f) << i;
        }
        HandleClose(g);
        m_geosets.pop_back();
    }
    // Some of them took the repair (the seed is fixed).
    const auto lines = TestLogRead(log);
    LogQueueClose(log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"nearer than the triangle's nearest vertex"));
}
