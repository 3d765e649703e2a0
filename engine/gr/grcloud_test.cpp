#include "engine/gr/grcloud.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "engine/gr/greffecttest.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grmodel.h"

namespace {

const uint32_t kEmit[] = {1, 1, 1, 1};
const uint32_t kQuiet[] = {0, 0, 0, 0};

class GrCloud : public GrEffectTest {
protected:
    // A cloud without forces whose particles live exactly `lifetime`.
    HGrCloud Cloud(float lifetime = 1, uint32_t flags = 0, float scale = 1, float drag = 0) {
        return Keep(GrCloudCreate(0, scale, {0, 0, 0}, {0, 0, 0}, drag, lifetime, lifetime, 0,
                                  nullptr, flags));
    }
    // An emitter of one shape and size and nothing else.
    unsigned Emitter(HGrCloud cloud, float period, uint32_t shape = GR_CLOUD_SHAPE_SPHERE,
                     float sizeMin = 0, float sizeMax = 0) {
        return GrCloudAddEmitter(cloud, shape, period, sizeMin, sizeMax, {0, 0, 0}, 0, 0, 0, 0, 0,
                                 0, 1, 1);
    }
    // A particle placed by hand.
    static void Put(HGrCloud cloud, const CVector3& position, const CVector3& velocity = {},
                    float age = 0, float lifetime = 10, uint32_t variant = 0) {
        IGrCloudFromHandle(cloud)->m_particleArray.push_back(
            {position, velocity, {0, 0, 0}, 1, age, lifetime, variant});
    }
    static std::vector<GrCloudParticle>& Particles(HGrCloud cloud) {
        return IGrCloudFromHandle(cloud)->m_particleArray;
    }
};

float Distance(const GrEffectVertex& v, const CVector3& c) {
    return std::sqrt((v.x - c.x) * (v.x - c.x) + (v.y - c.y) * (v.y - c.y) +
                     (v.z - c.z) * (v.z - c.z));
}

}  // namespace

TEST_F(GrCloud, ANewEmitterEmitsInItsFirstActiveUpdateAndAPauseEmitsOnlyTheLiving) {
    HGrCloud cloud = Cloud(1);
    Emitter(cloud, 0.1f);
    // Quiet updates add nothing to the accumulator.
    EXPECT_FALSE(GrCloudUpdate(cloud, 0.05f, 1, kQuiet));
    EXPECT_TRUE(GrCloudUpdate(cloud, 0.05f, 1, kEmit));
    EXPECT_EQ(Particles(cloud).size(), 1u);
    EXPECT_NEAR(IGrCloudFromHandle(cloud)->m_emitters[0].accumulator, 0.05f, 1e-6);

    // dt 0: nothing moves, nothing is emitted, the bounds stay.
    GrBound before = IGrCloudFromHandle(cloud)->m_bounds;
    GrCloudParticle first = Particles(cloud)[0];
    EXPECT_TRUE(GrCloudUpdate(cloud, 0, 1, kEmit));
    ASSERT_EQ(Particles(cloud).size(), 1u);
    EXPECT_EQ(Particles(cloud)[0].age, first.age);
    EXPECT_EQ(IGrCloudFromHandle(cloud)->m_bounds.m_centre.x, before.m_centre.x);
    EXPECT_EQ(IGrCloudFromHandle(cloud)->m_bounds.m_sphereRadius, before.m_sphereRadius);

    // A pause of 100 s: the accumulator is cut back to one lifetime, so
    // about ten particles come, all young enough to live.
    EXPECT_TRUE(GrCloudUpdate(cloud, 100, 1, kEmit));
    EXPECT_GE(Particles(cloud).size(), 9u);
    EXPECT_LE(Particles(cloud).size(), 11u);
    for (const GrCloudParticle& p : Particles(cloud))
        EXPECT_LE(p.age, p.lifetime);

    // An emitter whose period is three lifetimes still emits at once, and
    // again a period later.
    HGrCloud sparse = Cloud(1);
    Emitter(sparse, 3);
    EXPECT_TRUE(GrCloudUpdate(sparse, 0.01f, 1, kEmit));
    EXPECT_FALSE(GrCloudUpdate(sparse, 2.9f, 1, kEmit));
    EXPECT_TRUE(GrCloudUpdate(sparse, 0.2f, 1, kEmit));
    EXPECT_EQ(Particles(sparse).size(), 1u);

    // Counter 9 counts the particles each update found.
    uint32_t counted = GrPerfGetCounter(GR_CLOUD_PERF_COUNTER, GR_PERIOD_CURRENT);
    unsigned now = unsigned(Particles(cloud).size());
    GrCloudUpdate(cloud, 0, 1, kQuiet);
    EXPECT_EQ(GrPerfGetCounter(GR_CLOUD_PERF_COUNTER, GR_PERIOD_CURRENT), counted + now);
}

TEST_F(GrCloud, AParticleWhoseAgeEqualsItsLifetimeStillLives) {
    HGrCloud cloud = Cloud(1);
    Put(cloud, {0, 0, 0}, {}, 0, 1);
    EXPECT_TRUE(GrCloudUpdate(cloud, 1, 0, nullptr));
    EXPECT_EQ(Particles(cloud)[0].age, 1.0f);
    EXPECT_FALSE(GrCloudUpdate(cloud, 0.001f, 0, nullptr));

    // Removing the emitters answers the time the last particle has left.
    Put(cloud, {0, 0, 0}, {}, 0.25f, 1);
    Put(cloud, {0, 0, 0}, {}, 0.75f, 1);
    Emitter(cloud, 1);
    EXPECT_EQ(GrCloudRemoveEmitters(cloud), 0.75f);
    EXPECT_TRUE(IGrCloudFromHandle(cloud)->m_emitters.empty());
}

TEST_F(GrCloud, ObstaclesStopBounceSlideAndKillCrossingParticles) {
    // The plane z = 0, front above; steps of 0.1 s from z = 0.5 at 10 a
    // second downward cross it halfway.
    struct Case {
        uint32_t type;
        float damping;
        CVector3 start, velocity;
        bool lives;
        CVector3 position, endVelocity;
    };
    const Case cases[] = {
        {GR_CLOUD_OBSTACLE_STICK, 0.5f, {0, 0, 0.5f}, {0, 0, -10}, true, {0, 0, 0}, {0, 0, 0}},
        {GR_CLOUD_OBSTACLE_KILL, 0, {0, 0, 0.5f}, {0, 0, -10}, false, {}, {}},
        {GR_CLOUD_OBSTACLE_BOUNCE, 0, {0, 0, 0.5f}, {0, 0, -10}, true, {0, 0, 0.5f}, {0, 0, 10}},
        {GR_CLOUD_OBSTACLE_BOUNCE, 0.5f, {0, 0, 0.5f}, {0, 0, -10}, true, {0, 0, 0.25f},
         {0, 0, 5}},
        {GR_CLOUD_OBSTACLE_SLIDE, 0.5f, {0, 0, 0.5f}, {4, 0, -10}, true, {0.3f, 0, -0.25f},
         {2, 0, -5}},
        // Starting behind the plane: untouched, even by a killing one.
        {GR_CLOUD_OBSTACLE_KILL, 0, {0, 0, -0.5f}, {0, 0, -10}, true, {0, 0, -1.5f},
         {0, 0, -10}},
        {GR_CLOUD_OBSTACLE_STICK, 0, {0, 0, 0}, {0, 0, -10}, true, {0, 0, -1}, {0, 0, -10}},
    };
    const CPlane plane{0, 0, 1, 0};
    for (const Case& c : cases) {
        HGrCloud cloud = Cloud(10);
        GrCloudSetObstacles(cloud, 1, &plane, &c.type, &c.damping);
        Put(cloud, c.start, c.velocity);
        bool alive = GrCloudUpdate(cloud, 0.1f, 0, nullptr);
        EXPECT_EQ(alive, c.lives) << c.type << " " << c.start.z;
        if (!alive || !c.lives)
            continue;
        const GrCloudParticle& p = Particles(cloud)[0];
        EXPECT_NEAR(p.position.x, c.position.x, 1e-5) << c.type;
        EXPECT_NEAR(p.position.z, c.position.z, 1e-5) << c.type << " " << c.start.z;
        EXPECT_NEAR(p.velocity.x, c.endVelocity.x, 1e-5) << c.type;
        EXPECT_NEAR(p.velocity.z, c.endVelocity.z, 1e-5) << c.type;
    }
    // An unknown type from model data is logged and left out.
    HGrCloud cloud = Cloud(10);
    const uint32_t bad = 7;
    const float damping = 0;
    GrCloudSetObstacles(cloud, 1, &plane, &bad, &damping);
    EXPECT_TRUE(IGrCloudFromHandle(cloud)->m_obstacles.empty());
}

TEST_F(GrCloud, DragSlowsAndTheBoundsPadByTheScaleOrEmptyAtAMillion) {
    HGrCloud cloud = Cloud(10, 0, 2, 1);
    Put(cloud, {0, 0, 0}, {10, 0, 0});
    GrCloudUpdate(cloud, 0.1f, 0, nullptr);
    // u = h (a - k v) = -1: x += h (v + u / 2) = 0.95, v = 9.
    EXPECT_NEAR(Particles(cloud)[0].position.x, 0.95f, 1e-5);
    EXPECT_NEAR(Particles(cloud)[0].velocity.x, 9.0f, 1e-5);
    // The box starts where particle 0 stood before the step and takes in
    // where it went, padded by 1.5 x scale on every side.
    const GrBound& bound = IGrCloudFromHandle(cloud)->m_bounds;
    EXPECT_NEAR(bound.m_centre.x, 0.475f, 1e-5);
    EXPECT_NEAR(bound.m_boxExtent.x, 3.475f, 1e-5);
    EXPECT_NEAR(bound.m_boxExtent.y, 3.0f, 1e-5);

    struct Case {
        float x;
        bool kept;
    };
    for (Case c : {Case{999990, true}, Case{1000000, false}, Case{-2e6f, false}}) {
        HGrCloud far = Cloud(10);
        Put(far, {c.x, 0, 0});
        GrCloudUpdate(far, 0.01f, 0, nullptr);
        EXPECT_EQ(IGrCloudFromHandle(far)->m_bounds.m_sphereRadius > 0, c.kept) << c.x;
    }
}

TEST_F(GrCloud, EachShapePlacesItsParticlesAboutTheEmitter) {
    // Emitters at (10, 20, 30) turned a quarter about z.
    struct Case {
        uint32_t shape;
        float min, max;
    };
    const Case cases[] = {{GR_CLOUD_SHAPE_RING, 1, 2},
                          {GR_CLOUD_SHAPE_LINE, -1, 3},
                          {GR_CLOUD_SHAPE_RECT, 1, 4},
                          {GR_CLOUD_SHAPE_SPHERE, 0, 2},
                          {GR_CLOUD_SHAPE_SPHERE, 1, 2},
                          {GR_CLOUD_SHAPE_RING, 0, 0}};
    GrTransformTranslate(GR_TRANSFORM_WORLD, {10, 20, 30});
    GrTransformRotate(GR_TRANSFORM_WORLD, std::numbers::pi_v<float> / 2, {0, 0, 1});
    const GrMatrix& m = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
    const CVector3 row0{m.m[0][0], m.m[0][1], m.m[0][2]};
    const CVector3 row1{m.m[1][0], m.m[1][1], m.m[1][2]};
    const CVector3 normal{0, 0, 1};
    ASSERT_NEAR(std::fabs(row0.y), 1, 1e-6);  // turned: row 0 is not the x axis
    for (const Case& c : cases) {
        HGrCloud cloud = Cloud(100);
        unsigned e = Emitter(cloud, 0.001f, c.shape, c.min, c.max);
        GrCloudSetEmitterTransform(cloud, e);
        GrCloudUpdate(cloud, 0.1f, 1, kEmit);
        ASSERT_GE(Particles(cloud).size(), 99u);
        for (const GrCloudParticle& p : Particles(cloud)) {
            const CVector3 o = p.position - CVector3{10, 20, 30};
            const float along0 = o.x * row0.x + o.y * row0.y + o.z * row0.z;
            const float along1 = o.x * row1.x + o.y * row1.y + o.z * row1.z;
            const float across = o.x * normal.x + o.y * normal.y + o.z * normal.z;
            const float length = std::sqrt(MathMagnitudeSq(o));
            switch (c.shape) {
                case GR_CLOUD_SHAPE_RING:
                    ASSERT_NEAR(across, 0, 1e-4);
                    ASSERT_GE(length, c.min - 1e-4f);
                    ASSERT_LE(length, c.max + 1e-4f);
                    break;
                case GR_CLOUD_SHAPE_LINE:
                    ASSERT_NEAR(across, 0, 1e-4);
                    ASSERT_NEAR(along1, 0, 1e-4);
                    ASSERT_GE(along0, c.min - 1e-4f);
                    ASSERT_LE(along0, c.max + 1e-4f);
                    break;
                case GR_CLOUD_SHAPE_RECT:
                    ASSERT_NEAR(across, 0, 1e-4);
                    ASSERT_LE(std::fabs(along0), c.max + 1e-4f);
                    ASSERT_LE(std::fabs(along1), c.min + 1e-4f);
                    break;
                default:
                    ASSERT_LE(length, c.max * 1.01f + 1e-4f);
                    ASSERT_GE(length, c.min * 0.99f - 1e-4f);
            }
            // No inherited, radial or random velocity was asked for.
            ASSERT_EQ(MathMagnitudeSq(p.velocity), 0.0f);
            ASSERT_LT(p.variant, 16u);
        }
    }
}

TEST_F(GrCloud, ParticlesFollowThePathAndASizeOfZeroKeepsThemOnIt) {
    // Radial speed scales the offset from the path, which is zero here.
    HGrCloud cloud = Cloud(100);
    unsigned e = GrCloudAddEmitter(cloud, GR_CLOUD_SHAPE_SPHERE, 0.01f, 0, 0, {0, 0, 0}, 0, 0, 5,
                                   5, 0, 0, 1, 1);
    GrCloudSetEmitterTransform(cloud, e);
    GrCloudUpdate(cloud, 0.1f, 1, kEmit);
    size_t fromFirst = Particles(cloud).size();
    for (const GrCloudParticle& p : Particles(cloud)) {
        EXPECT_EQ(MathMagnitudeSq(p.position), 0.0f);
        EXPECT_EQ(MathMagnitudeSq(p.velocity), 0.0f);
    }
    // Moved to x = 10: the new particles lie along the way, the younger
    // the further, and none beyond it.
    GrTransformTranslate(GR_TRANSFORM_WORLD, {10, 0, 0});
    GrCloudSetEmitterTransform(cloud, e);
    GrCloudUpdate(cloud, 0.1f, 1, kEmit);
    std::vector<GrCloudParticle> made(Particles(cloud).begin() + fromFirst,
                                      Particles(cloud).end());
    ASSERT_GE(made.size(), 9u);
    std::sort(made.begin(), made.end(),
              [](const auto& a, const auto& b) { return a.age > b.age; });
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_GE(made[i].position.x, 0.0f);
        EXPECT_LE(made[i].position.x, 10.0f + 1e-4f);
        if (i) {
            EXPECT_GT(made[i].position.x, made[i - 1].position.x);
        }
    }
    // An emitter that emits nothing keeps its previous position.
    EXPECT_EQ(IGrCloudFromHandle(cloud)->m_emitters[0].prevPosition.x, 10.0f);
    IGrCloudFromHandle(cloud)->m_emitters[0].accumulator = 0;
    GrTransformTranslate(GR_TRANSFORM_WORLD, {5, 0, 0});
    GrCloudSetEmitterTransform(cloud, e);
    GrCloudUpdate(cloud, 0.001f, 1, kEmit);
    EXPECT_EQ(IGrCloudFromHandle(cloud)->m_emitters[0].accumulator, 0.001f);
    EXPECT_EQ(IGrCloudFromHandle(cloud)->m_emitters[0].prevPosition.x, 10.0f);
}

TEST_F(GrCloud, EmissionStopsAtTheIndexLimit) {
    HGrCloud cloud = Cloud(10, GR_CLOUD_QUAD_GEOMETRY);
    Emitter(cloud, 0.0001f);
    GrCloudUpdate(cloud, 10, 1, kEmit);
    EXPECT_EQ(Particles(cloud).size(), GR_CLOUD_MAX_PARTICLES);
    GrEffectDraw draw = Draw(IGrCloudFromHandle(cloud), 0);
    EXPECT_EQ(draw.vertices.size(), GR_EFFECT_MAX_VERTICES);
    EXPECT_EQ(*std::max_element(draw.indices.begin(), draw.indices.end()), 65535);
    // Nothing owed piles up while full: the next update makes room for the
    // few that died and no more.
    GrCloudUpdate(cloud, 0.01f, 1, kEmit);
    EXPECT_LE(Particles(cloud).size(), GR_CLOUD_MAX_PARTICLES);
    EXPECT_LT(IGrCloudFromHandle(cloud)->m_emitters[0].accumulator, 0.0001f);
}

TEST_F(GrCloud, AModelEmitterStartsParticlesOnTheModelsVertices) {
    // A geoset of three vertices with normals up.
    const float vertices[] = {1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 3, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    HGrGeoset geoset = Keep(GrGeosetCreate(3, GR_FVF_POSITION | GR_FVF_NORMAL, vertices, 3,
                                           indices, 0));
    HGrMaterial material = Keep(GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0));
    HGrModel model = Keep(GrModelCreate(1, &geoset, &material, nullptr, nullptr));
    GrModelSetTransform(model, 0);
    HGrCloud cloud = Cloud(100);
    unsigned e = Emitter(cloud, 0.001f, GR_CLOUD_SHAPE_MODEL);
    const uint32_t submodels[] = {0};
    GrCloudSetEmitterModel(cloud, e, model, 1, submodels);
    GrCloudUpdate(cloud, 0.05f, 1, kEmit);
    std::set<float> seen;
    for (const GrCloudParticle& p : Particles(cloud)) {
        seen.insert(p.position.x + p.position.y + p.position.z);
        EXPECT_EQ(p.position.x * p.position.y + p.position.y * p.position.z +
                      p.position.x * p.position.z,
                  0.0f);
    }
    EXPECT_EQ(seen, (std::set<float>{1, 2, 3}));
    // The emitter holds a reference until it is removed.
    EXPECT_EQ(IGrModelLookup(model)->RefCount(), 2);
    GrCloudRemoveEmitters(cloud);
    EXPECT_EQ(IGrModelLookup(model)->RefCount(), 1);
    EXPECT_ASSERT(GrCloudSetEmitterModel(cloud, 0, model, 0, submodels),
                  "submodelCount && submodel");
}

// ---------------------------------------------------------------- drawing

TEST_F(GrCloud, TheBackEndDrawsQuadsAndTrianglesThroughSlots10To13) {
    for (uint32_t request : {0u, GR_EFFECT_REQUEST_HALF_COLOR}) {
        HGrCloud quads = Cloud(10, GR_CLOUD_QUAD_GEOMETRY, 2);
        Put(quads, {1, 2, 3});
        Put(quads, {4, 5, 6});
        GrEffectDraw draw = Draw(IGrCloudFromHandle(quads), request);
        EXPECT_EQ(draw.fvf, GR_EFFECT_FVF);
        EXPECT_EQ(draw.result, 1u);
        ASSERT_EQ(draw.vertices.size(), 8u);
        EXPECT_EQ(draw.indices, (std::vector<uint16_t>{0, 1, 3, 3, 1, 2, 4, 5, 7, 7, 5, 6}));
        const uint32_t white = request ? 0x7F7F7F7Fu : 0xFFFFFFFFu;
        // With the identity camera a quad's corners sit at half a size
        // from the centre on each axis: (-1, 1), (1, 1), (1, -1), (-1, -1).
        const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (unsigned k = 0; k < 4; ++k) {
            const GrEffectVertex& v = draw.vertices[4 + k];
            EXPECT_NEAR(v.x, 4 + corners[k][0], 1e-2) << k;
            EXPECT_NEAR(v.y, 5 + corners[k][1], 1e-2) << k;
            EXPECT_EQ(v.z, 6.0f);
            EXPECT_EQ(v.color, white);
            EXPECT_EQ(v.u, uv[k][0]);
            EXPECT_EQ(v.v, uv[k][1]);
        }

        HGrCloud triangles = Cloud(10, 0, 2);
        Put(triangles, {1, 2, 3});
        draw = Draw(IGrCloudFromHandle(triangles), request);
        ASSERT_EQ(draw.vertices.size(), 3u);
        EXPECT_TRUE(draw.indices.empty());
        // s' = 2: (0, 3), (2, -1), (-2, -1) about the particle.
        const float tri[3][4] = {{0, 3, 0.5f, -1}, {2, -1, 1.5f, 1}, {-2, -1, -0.5f, 1}};
        for (unsigned k = 0; k < 3; ++k) {
            const GrEffectVertex& v = draw.vertices[k];
            // To the fast square root's accuracy (about 1 in 256).
            EXPECT_NEAR(v.x, 1 + tri[k][0], 3e-2) << k;
            EXPECT_NEAR(v.y, 2 + tri[k][1], 3e-2) << k;
            EXPECT_EQ(v.u, tri[k][2]);
            EXPECT_EQ(v.v, tri[k][3]);
            EXPECT_EQ(v.color, white);
        }
    }
    HGrCloud cloud = Cloud(10);
    Put(cloud, {0, 0, 0});
    std::vector<GrEffectVertex> buffer(4);
    uint32_t result;
    GrMatrix identity;
    GrMatrixIdentity(&identity);
    EXPECT_ASSERT(IGrCloudFromHandle(cloud)->OutputVertices(4, buffer.data(), GR_EFFECT_FVF, 0,
                                                            nullptr, &identity, &identity,
                                                            &result, 0),
                  "vertexCount == ((m_flags & GR_CLOUD_QUAD_GEOMETRY) ? 4 * "
                  "m_particleArray.Count() : 3 * m_particleArray.Count())");
    EXPECT_ASSERT(IGrCloudFromHandle(cloud)->OutputVertices(3, buffer.data(), 0x101, 0, nullptr,
                                                            &identity, &identity, &result, 0),
                  "vertexFvf == CloudVertex::Fvf");
}

TEST_F(GrCloud, RotatedQuadsAreSquaresOfHalfDiagonalHalfTheScale) {
    // Scale 2 in the model transform, size 3: facing quads have corners
    // 0.5 x 2 x 3 off each axis, rotated ones lie 0.5 x 2 x 3 from the centre.
    GrMatrix model;
    GrMatrixIdentity(&model);
    for (unsigned i = 0; i < 3; ++i)
        model.m[i][i] = 2;
    model.flags = GR_MATRIX_SCALE;
    for (uint32_t variant : {0u, 3u, 15u}) {
        HGrCloud rotated = Cloud(10, GR_CLOUD_ROTATED_QUADS, 3);
        EXPECT_TRUE(IGrCloudFromHandle(rotated)->m_flags & GR_CLOUD_QUAD_GEOMETRY);
        Put(rotated, {1, 1, 1}, {}, 0, 10, variant);
        GrEffectDraw draw = Draw(IGrCloudFromHandle(rotated), 0, &model);
        ASSERT_EQ(draw.vertices.size(), 4u);
        const float angle = -22.5f * float(variant) * std::numbers::pi_v<float> / 180;
        EXPECT_NEAR(draw.vertices[0].x, 2 + 3 * std::cos(angle), 0.05) << variant;
        EXPECT_NEAR(draw.vertices[0].y, 2 + 3 * std::sin(angle), 0.05) << variant;
        for (const GrEffectVertex& v : draw.vertices) {
            EXPECT_NEAR(Distance(v, {2, 2, 2}), 3.0f, 0.05) << variant;
            EXPECT_EQ(v.z, 2.0f);
        }
    }
    HGrCloud facing = Cloud(10, GR_CLOUD_QUAD_GEOMETRY, 3);
    Put(facing, {1, 1, 1});
    GrEffectDraw draw = Draw(IGrCloudFromHandle(facing), 0, &model);
    for (const GrEffectVertex& v : draw.vertices) {
        EXPECT_NEAR(std::fabs(v.x - 2), 3.0f, 0.05);
        EXPECT_NEAR(std::fabs(v.y - 2), 3.0f, 0.05);
    }
}

TEST_F(GrCloud, RampsPickColourAndSizeByAge) {
    HGrCloud cloud = Cloud(1, GR_CLOUD_QUAD_GEOMETRY);
    // A scale ramp after a one-entry colour table: every colour entry is
    // that colour, and the size follows the ramp up to its largest key.
    const float times[] = {0, 1};
    const uint32_t one[] = {0x80FF0000};
    GrCloudSetColorRamp(cloud, 1, times, one);
    EXPECT_EQ(IGrCloudFromHandle(cloud)->m_colorTable.size(), 1u);
    const float scales[] = {2, 4};
    GrCloudSetScaleRamp(cloud, 2, times, scales);
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    ASSERT_EQ(ptr->m_colorTable.size(), 61u);
    EXPECT_EQ(std::count(ptr->m_colorTable.begin(), ptr->m_colorTable.end(), 0x80FF0000u), 61);
    EXPECT_EQ(ptr->m_scale, 4.0f);
    EXPECT_EQ(ptr->m_rampRate, 60.0f);

    // Ages 0 and 0.5: half sizes 1 and 1.5.
    Put(cloud, {0, 0, 0}, {}, 0, 1);
    Put(cloud, {0, 0, 0}, {}, 0.5f, 1);
    GrEffectDraw draw = Draw(ptr, 0);
    EXPECT_NEAR(draw.vertices[1].x, 1.0f, 1e-2);
    EXPECT_NEAR(draw.vertices[5].x, 1.5f, 1e-2);
    EXPECT_EQ(draw.vertices[5].color, 0x80FF0000u);

    // A colour ramp over the same lifetime: black to white.
    const uint32_t colors[] = {0xFF000000, 0xFFFFFFFF};
    GrCloudSetColorRamp(cloud, 2, times, colors);
    draw = Draw(ptr, 0);
    EXPECT_EQ(draw.vertices[0].color, 0xFF000000u);
    EXPECT_NEAR(double(draw.vertices[5].color & 0xFF), 127, 1);
    // One key again drops the scale table and takes its scale.
    const float single[] = {5};
    GrCloudSetScaleRamp(cloud, 1, times, single);
    EXPECT_TRUE(ptr->m_scaleTable.empty());
    EXPECT_EQ(ptr->m_scale, 5.0f);
    EXPECT_ASSERT(GrCloudSetScaleRamp(cloud, 1, nullptr, single), "rampTime");
}

TEST_F(GrCloud, TheFlipbookTurnsTrianglesIntoQuadsAndStartsAtItsStartFrame) {
    HGrCloud cloud = Cloud(10);
    Put(cloud, {0, 0, 0});
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    EXPECT_EQ(ptr->GetVertexCount(), 3u);
    EXPECT_EQ(ptr->GetIndexCount(), 0u);
    GrCloudSetFlipbook(cloud, 4, 4, 2, 4, 10);
    EXPECT_EQ(ptr->GetVertexCount(), 4u);
    EXPECT_EQ(ptr->GetIndexCount(), 6u);
    // Age 0 shows frame (0 + 2) mod 4 = 2, cell 4: column 0, row 1.
    struct Case {
        float age;
        float u0, v0;
    };
    // Frame f shows cell 2 + f: age 0.1 frame 3 (cell 5), age 0.2 frame 0
    // (cell 2), age 0.35 rounds to frame (4 + 2) mod 4 = 2.
    const Case cases[] = {{0, 0, 0.25f}, {0.1f, 0.25f, 0.25f}, {0.2f, 0.5f, 0}, {0.35f, 0, 0.25f}};
    for (const Case& c : cases) {
        ptr->m_particleArray[0].age = c.age;
        GrEffectDraw draw = Draw(ptr, 0);
        EXPECT_EQ(draw.vertices[0].u, c.u0) << c.age;
        EXPECT_EQ(draw.vertices[0].v, c.v0) << c.age;
        EXPECT_EQ(draw.vertices[2].u, c.u0 + 0.25f) << c.age;
        EXPECT_EQ(draw.vertices[2].v, c.v0 + 0.25f) << c.age;
    }
    // Tables that cannot be built are refused.
    GrCloudSetFlipbook(cloud, 0, 4, 0, 4, 10);
    GrCloudSetFlipbook(cloud, 4, 4, 0, 0, 10);
    EXPECT_EQ(ptr->m_flipbook->cellX, 4u);
    EXPECT_EQ(ptr->m_flipbook->count, 4u);
}

TEST_F(GrCloud, ASortRequestDrawsBackToFront) {
    HGrCloud cloud = Cloud(10, GR_CLOUD_QUAD_GEOMETRY);
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    // One particle: drawn as it is.
    Put(cloud, {0, 0, 7});
    EXPECT_EQ(Draw(ptr, 0x20000).vertices[0].z, 7.0f);
    // With the identity camera the key is z: the largest first. Every
    // sort flag asks for it; without one the order stays.
    for (float z : {1.0f, 5.0f, 3.0f})
        Put(cloud, {0, 0, z});
    EXPECT_EQ(Draw(ptr, 0).vertices[4].z, 1.0f);
    for (uint32_t flag : {0x20000u, 0x40000u, 0x80000u}) {
        GrEffectDraw draw = Draw(ptr, flag);
        std::vector<float> order;
        for (size_t i = 0; i < draw.vertices.size(); i += 4)
            order.push_back(draw.vertices[i].z);
        EXPECT_EQ(order, (std::vector<float>{7, 5, 3, 1}));
        std::swap(ptr->m_particleArray[0], ptr->m_particleArray[3]);
    }
    // Many particles: the array itself ends in depth order, each particle
    // (named by its lifetime) once, whole.
    HGrCloud many = Cloud(1000, GR_CLOUD_QUAD_GEOMETRY);
    CRandomMinStd rng(3);
    for (unsigned i = 0; i < 500; ++i)
        Put(many, {float(i), 0, float(rng.NextRange(0, 99))}, {float(i), 0, 0}, 0,
            float(100 + i));
    Draw(IGrCloudFromHandle(many), 0x40000);
    const std::vector<GrCloudParticle>& sorted = Particles(many);
    ASSERT_EQ(sorted.size(), 500u);
    std::vector<bool> seen(500);
    for (unsigned i = 0; i < 500; ++i) {
        if (i) {
            EXPECT_GE(sorted[i - 1].position.z, sorted[i].position.z);
        }
        unsigned id = unsigned(sorted[i].lifetime) - 100;
        ASSERT_LT(id, 500u);
        EXPECT_FALSE(seen[id]);
        seen[id] = true;
        EXPECT_EQ(sorted[i].position.x, float(id));
        EXPECT_EQ(sorted[i].velocity.x, float(id));
    }
}

TEST_F(GrCloud, TheKeySortOrdersAnyKeysLikeTheStandardSort) {
    // Patterns that trouble a middle-pivot quicksort, duplicates, and NaN
    // keys (which must not lead the scans out of the array).
    CRandomMinStd rng(17);
    auto patterns = [&](unsigned n, unsigned kind) {
        std::vector<GrCloudSortKey> keys(n);
        for (unsigned i = 0; i < n; ++i) {
            float key;
            switch (kind) {
                case 0: key = rng.NextFloat() * 100; break;
                case 1: key = float(i); break;
                case 2: key = float(n - i); break;
                case 3: key = 1; break;
                case 4: key = float(rng.NextRange(0, 3)); break;
                case 5: key = float(i < n / 2 ? i : n - i); break;
                default: key = rng.NextRange(0, 9) ? rng.NextFloat() : NAN; break;
            }
            keys[i] = {key, i};
        }
        return keys;
    };
    for (unsigned n : {0u, 1u, 2u, 3u, 16u, 17u, 100u, 1000u, 20000u}) {
        for (unsigned kind = 0; kind <= 6; ++kind) {
            std::vector<GrCloudSortKey> keys = patterns(n, kind);
            std::vector<GrCloudSortKey> sorted = keys;
            GrCloudSortKeys(sorted.data(), n);
            // The same elements: every index once.
            std::vector<bool> seen(n);
            for (const GrCloudSortKey& k : sorted) {
                ASSERT_LT(k.index, n);
                ASSERT_FALSE(seen[k.index]);
                seen[k.index] = true;
                ASSERT_TRUE(std::isnan(k.key) ? std::isnan(keys[k.index].key)
                                              : k.key == keys[k.index].key);
            }
            if (kind == 6)
                continue;  // NaN has no place in an order
            std::vector<GrCloudSortKey> reference = keys;
            std::sort(reference.begin(), reference.end(),
                      [](const auto& a, const auto& b) { return a.key > b.key; });
            for (unsigned i = 0; i < n; ++i)
                ASSERT_EQ(sorted[i].key, reference[i].key) << n << " " << kind << " " << i;
        }
    }
}

TEST_F(GrCloud, EmissionDrawsItsNumbersInItsFixedOrder) {
    // A ring of radius 1 to 2, radial speed 1 to 3, mass 1 to 2, lifetime
    // 1 to 2: the draws are the angle, the radius, the radial factor, the
    // mass, the lifetime and the variant, in that order.
    HGrCloud cloud = Keep(GrCloudCreate(0, 1, {0, 0, 0}, {0, 0, 0}, 0, 1, 2, 0, nullptr, 0));
    GrCloudAddEmitter(cloud, GR_CLOUD_SHAPE_RING, 1, 1, 2, {0, 0, 5}, 0, 0, 1, 3, 0, 0, 1, 2);
    RandomStdSeed(2024);
    std::vector<float> r;
    for (int i = 0; i < 7; ++i)
        r.push_back(float(RandomStdNext()));
    RandomStdSeed(2024);
    // The accumulator starts at the period (1): 0.5 s later one particle,
    // already half a second old.
    GrCloudUpdate(cloud, 0.5f, 1, kEmit);
    ASSERT_EQ(Particles(cloud).size(), 1u);
    const GrCloudParticle& p = Particles(cloud)[0];
    const float theta = r[0] / 32767.0f * std::numbers::pi_v<float> * 2;
    const float radius = r[1] * 1.0f / 32767.0f + 1;
    const CVector3 offset{radius * std::cos(theta), radius * std::sin(theta), 0};
    const float radial = r[2] * 2.0f / 32767.0f + 1;
    const CVector3 velocity = CVector3{0, 0, 5} + offset * radial;
    EXPECT_NEAR(p.velocity.x, velocity.x, 1e-5);
    EXPECT_NEAR(p.velocity.y, velocity.y, 1e-5);
    EXPECT_EQ(p.velocity.z, 5.0f);
    EXPECT_NEAR(p.position.x, offset.x + velocity.x * 0.5f, 1e-5);
    EXPECT_NEAR(p.position.z, 2.5f, 1e-5);
    EXPECT_FLOAT_EQ(p.inverseMass, 1 / (r[3] / 32767.0f + 1));
    EXPECT_FLOAT_EQ(p.lifetime, r[4] / 32767.0f + 1);
    EXPECT_EQ(p.variant, uint32_t(r[5]) & 15);
    EXPECT_EQ(p.age, 0.5f);
    EXPECT_EQ(float(RandomStdNext()), r[6]);  // nothing else was drawn
}
