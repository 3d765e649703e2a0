// Clouds: creation, emitters, emission and the particle simulation.
#include "engine/gr/grcloud.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/random.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtransform.h"

namespace {

float CloudDot(const CVector3& a, const CVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

CVector3 Normal(const CPlane& plane) {
    return {plane.nx, plane.ny, plane.nz};
}

// The translation sits in the fourth column of the matrix, element 3 of each row.
CVector3 CloudTranslation(const GrMatrix& m) {
    return {m.m[0][3], m.m[1][3], m.m[2][3]};
}

CVector3 Row(const GrMatrix& m, unsigned row) {
    return {m.m[row][0], m.m[row][1], m.m[row][2]};
}

// x - n (n . x): the part of x along the plane.
CVector3 Tangential(const CVector3& x, const CVector3& n) {
    // Exact only for a unit normal: with n = (0, 1, 0), x = (3, 4, 0) gives (3, 0, 0).
    return x - n * CloudDot(n, x);
}

// The position and normal of a model vertex (vertex code 5).
struct ModelVertex {
    CVector3 position;
    CVector3 normal;
};
constexpr uint32_t MODEL_VERTEX_FVF = GR_FVF_POSITION | GR_FVF_NORMAL;

// The vertices of the emitter's model submodel list entry `choice`, moved
// through the submodel's current transform; empty when the submodel is not
// a geoset or the model has no such submodel.
void ModelVertices(const GrCloudEmitter& emitter, unsigned choice,
                   std::vector<ModelVertex>* out) {
    out->clear();
    // The caller draws choice within the submodels list; the value found there is an index into
    // the model, so it is checked against the model's own count next.
    uint32_t submodel = emitter.submodels[choice];
    GrModelObject* model = emitter.model;
    if (submodel >= model->m_submodel.size())
        return;
    GrIdObject* geometry = IGrModelGetSubmodelGeometry(model, submodel);
    if (!geometry || geometry->m_type != DDI_GEOSET)
        return;
    const GrGeosetData* data = static_cast<GrGeosetObject*>(geometry)->m_data;
    if (!data->m_vertexCount)
        return;
    unsigned transformCount;
    const GrMatrix* transforms;
    IGrModelGetSubmodelTransforms(model, submodel, &transformCount, &transforms);
    out->resize(data->m_vertexCount);
    // The geoset's own vertex format is reduced to position and normal. At most the first
    // transform is passed, and a submodel without transforms passes none.
    ConvertFvf(out->data(), 0, MODEL_VERTEX_FVF, data->m_vertices, data->m_fvf,
               data->m_vertexCount, transformCount ? transforms : nullptr,
               transformCount ? 1 : 0);
}

}  // namespace

// ModelVertices hands ConvertFvf a raw pointer and a vertex format, so the struct must be exactly
// two packed vectors of three floats, 2 * 12 bytes, with no padding.
static_assert(sizeof(ModelVertex) == 24);

// Rotated quads imply quad geometry, so flags of 2 are stored as 3 and the vertex and index counts
// need to test just the one bit.
CIGrCloud::CIGrCloud(uint32_t transformIndex, float scale, const CVector3& force,
                     const CVector3& acceleration, float drag, GrEffectRange lifetime,
                     uint32_t rebirthProbability, CIGrCloud* rebirthCloud, uint32_t flags)
    : CIGrDynamicGeometry(transformIndex),
      m_force(force),
      m_acceleration(acceleration),
      m_drag(drag),
      m_particleLifetime(lifetime),
      m_rebirthProbability(rebirthProbability),
      m_rebirthCloud(rebirthCloud),
      m_flags((flags & GR_CLOUD_ROTATED_QUADS) ? flags | GR_CLOUD_QUAD_GEOMETRY : flags),
      m_scale(scale) {
    if (m_rebirthCloud)
        m_rebirthCloud->AddRef();
    GrEffectBoxReset(&m_box);
}

// Gives back the references the cloud holds, those on the emitters' models and the one on the
// rebirth cloud, and frees the flipbook, which the cloud owns through a plain pointer.
CIGrCloud::~CIGrCloud() {
    RemoveEmitters();
    if (m_rebirthCloud)
        m_rebirthCloud->Release();
    delete m_flipbook;
}

// Drops the model references by hand, since GrCloudEmitter has no destructor that would do it.
// Particles already released are left alone and fly on.
void CIGrCloud::RemoveEmitters() {
    for (GrCloudEmitter& emitter : m_emitters)
        if (emitter.model)
            emitter.model->Release();
    m_emitters.clear();
}

// Ten particles take 40 vertices as quads or 30 as triangles.
uint32_t CIGrCloud::GetVertexCount() const {
    unsigned count = unsigned(m_particleArray.size());
    return (m_flags & GR_CLOUD_QUAD_GEOMETRY) ? 4 * count : 3 * count;
}

// A quad is two triangles, so ten particles take 60 indices. Single triangles are drawn without
// indices, hence the 0.
uint32_t CIGrCloud::GetIndexCount() const {
    return (m_flags & GR_CLOUD_QUAD_GEOMETRY) ? 6 * unsigned(m_particleArray.size()) : 0;
}

// Corrects a step that Simulate has already taken: p holds the state after it, p0 and v0In the
// state before it. Planes are handled in list order, each one testing the position the previous
// ones left. On true the particle is to be removed, so p is not brought into a final state.
bool CIGrCloud::HitObstacles(GrCloudParticle& p, const CVector3& p0, const CVector3& v0In,
                             float h) const {
    CVector3 v0 = v0In;
    for (const GrCloudObstacle& obstacle : m_obstacles) {
        const CVector3 n = Normal(obstacle.plane);
        const float d = obstacle.plane.d;
        // Signed distance to the plane after the step; exactly 0 counts as reaching it.
        float a = CloudDot(n, p.position) + d;
        if (a > 0)
            continue;
        float c = CloudDot(n, p0) + d;
        if (c <= 0)
            continue;  // it was behind the plane already
        if (obstacle.type == GR_CLOUD_OBSTACLE_KILL)
            return true;
        // The share of the step spent in front of the plane. Here c > 0 and a <= 0, so the divisor
        // is positive. With c = 3 and a = -1, f is 0.75 and g, the share still to travel, is 0.25.
        float f = c / (c - a);
        float g = 1 - f;
        // Blends both ends of the step to the point of impact, where the distance is 0: 3 * 0.25 +
        // -1 * 0.75 = 0.
        p.position = p0 * g + p.position * f;
        p.velocity = v0 * g + p.velocity * f;
        if (CloudDot(n, p.position + p.velocity) + d > 0) {
            p.velocity = Tangential(p.velocity, n);
            v0 = Tangential(v0, n);
            p.acceleration = Tangential(p.acceleration, n);
        }
        switch (obstacle.type) {
            case GR_CLOUD_OBSTACLE_BOUNCE:
                // Turns the normal part of the velocity round and keeps the rest: with n = (0, 1,
                // 0), (1, -2, 0) becomes (1, 2, 0). The local v0 gets the same change because a
                // later plane in this loop blends it with p.velocity.
                p.velocity = p.velocity - n * (2 * CloudDot(n, p.velocity));
                v0 = v0 - n * (2 * CloudDot(n, v0));
                break;
            case GR_CLOUD_OBSTACLE_SLIDE:
                break;
            case GR_CLOUD_OBSTACLE_STICK:
                // With velocity and acceleration 0, later steps leave the particle here until its
                // lifetime ends. The continue skips damping and the rest of the step's travel.
                p.velocity = v0 = p.acceleration = {0, 0, 0};
                continue;
            default:
                // Not reached with obstacles from GrCloudSetObstacles, which leaves out unknown
                // types.
                ASSERT_TEXT(false, "No valid case for switch variable 'obstacle->type'");
        }
        // The damping is the fraction of speed lost: 0 keeps all of it, 1 stops the particle.
        float k = obstacle.damping;
        p.velocity = p.velocity - p.velocity * k;
        v0 = v0 - v0 * k;
        // Spends the time left after the impact at the new velocity; with h = 0.1 and g = 0.25
        // that is 0.025 seconds.
        p.position = p.position + p.velocity * (h * g);
    }
    return false;
}

// Steps the particles, removes those that die and grows m_box by those that live. GrCloudUpdate
// calls it for the whole array, Emit for one newborn at the end of it.
void CIGrCloud::Simulate(unsigned first, float h) {
    if (m_particleArray.empty())
        return;
    // Starting from a real position gives the box a valid point to grow from. This also covers the
    // first particle emitted into an empty array, whose index is 0.
    if (first == 0)
        m_box.min = m_box.max = m_particleArray[0].position;
    const float k = m_drag;
    // Runs backwards so that removal is simple: the last particle, moved into slot i, has a higher
    // index and was stepped already, so none is skipped or stepped twice.
    for (unsigned i = unsigned(m_particleArray.size()); i-- > first;) {
        GrCloudParticle& p = m_particleArray[i];
        p.age += h;
        // A particle whose age exactly equals its lifetime still lives through this step.
        bool dies = p.lifetime < p.age;
        if (!dies) {
            const CVector3 p0 = p.position;
            const CVector3 v0 = p.velocity;
            // The change of velocity over the step. Half of it goes into the position, which thus
            // moves at the mean of the old and new velocity. With velocity 10, drag 0.5, no
            // acceleration and h = 0.1, u is -0.5, the move is 9.75 * 0.1 = 0.975 and the new
            // velocity 9.5.
            CVector3 u = (p.acceleration - p.velocity * k) * h;
            p.position = p.position + (p.velocity + u * 0.5f) * h;
            p.velocity = p.velocity + u;
            dies = !m_obstacles.empty() && HitObstacles(p, p0, v0, h);
        }
        if (dies) {
            // When the dead particle is itself the last one, this is a harmless self-assignment
            // before the pop.
            p = m_particleArray.back();
            m_particleArray.pop_back();
            continue;
        }
        // Per axis the lower end, or else the upper: the box started at a
        // point, so it is never empty here.
        const float* x = &p.position.x;
        float* lo = &m_box.min.x;
        float* hi = &m_box.max.x;
        for (unsigned axis = 0; axis < 3; ++axis) {
            if (lo[axis] > x[axis])
                lo[axis] = x[axis];
            else if (x[axis] > hi[axis])
                hi[axis] = x[axis];
        }
    }
}

// Makes the particles that fell due in the last dt seconds, each at its own birth time. Needs dt
// and the period above 0, since it divides by both.
void CIGrCloud::Emit(GrCloudEmitter& emitter, float dt) {
    if (emitter.shape >= GR_CLOUD_SHAPES)
        return;  // logged when it was added
    // Less than one period has gathered, so only the time is kept. The previous position stays as
    // it is, and the next curve starts from there.
    if (emitter.accumulator + dt < emitter.period) {
        emitter.accumulator += dt;
        return;
    }
    const CVector3 current = CloudTranslation(emitter.matrix);
    const CVector3 currentVelocity = (current - emitter.prevPosition) * (1.0f / dt);

    static std::vector<ModelVertex> s_vertices;  // scratch, interactive thread only
    s_vertices.clear();
    if (emitter.shape == GR_CLOUD_SHAPE_MODEL && emitter.model) {
        // One submodel is drawn per call, so all particles of this update share it. The remainder
        // needs a non-empty list, which is why GrCloudSetEmitterModel asserts one.
        unsigned choice = unsigned(RandomStdNext()) % unsigned(emitter.submodels.size());
        ModelVertices(emitter, choice, &s_vertices);
    }

    // The Hermite path from the previous position to the current one.
    const CVector3 p0 = emitter.prevPosition, p1 = current;
    const CVector3 t0 = emitter.prevVelocity * dt, t1 = currentVelocity * dt;
    // Polynomial coefficients of the curve: s = 0 gives p0 and s = 1 gives p1. On one axis, p0 =
    // 0, p1 = 1, t0 = 0 and t1 = 1 make c3 = -1 and c2 = 2, so s = 0.5 lies at 0.375.
    const CVector3 c3 = p0 * 2 - p1 * 2 + t0 + t1;
    const CVector3 c2 = p1 * 3 - p0 * 3 - t0 * 2 - t1;
    const CVector3 c1 = t0, c0 = p0;
    auto point = [&](float s) { return ((c3 * s + c2) * s + c1) * s + c0; };
    auto derivative = [&](float s) { return (c3 * (3 * s) + c2 * 2) * s + c1; };

    // Periods whose particles would be dead already are skipped: whole
    // periods beyond one lifetime, so the oldest particle made is still
    // alive. (Rounding to the nearest period instead would skip one too
    // many, and an emitter whose period is more than twice the lifetime
    // would never emit.)
    const float lifetime = MaxLifetime();
    emitter.accumulator += dt;
    // With lifetime 1, period 0.5 and 5.2 seconds gathered, floor(4.2 / 0.5) = 8 periods are
    // dropped. The 1.2 seconds left make two particles, aged 0.7 and 0.2.
    if (emitter.accumulator > lifetime)
        emitter.accumulator -=
            std::floor((emitter.accumulator - lifetime) / emitter.period) * emitter.period;

    const CVector3 row0 = Row(emitter.matrix, 0), row1 = Row(emitter.matrix, 1);
    while (emitter.accumulator >= emitter.period) {
        if (m_particleArray.size() >= GR_CLOUD_MAX_PARTICLES) {
            // Full: the particles this update owes are not made, and none
            // are owed later.
            emitter.accumulator = std::fmod(emitter.accumulator, emitter.period);
            break;
        }
        emitter.accumulator -= emitter.period;
        // What remains after taking off the period is the time since this particle's birth, so the
        // oldest is made first. With dt = 0.1 and age 0.025, s is 0.75, three quarters along the
        // curve.
        const float age = emitter.accumulator;
        const float s = (dt - age) / dt;
        const unsigned index = unsigned(m_particleArray.size());
        GrCloudParticle& p = m_particleArray.emplace_back();
        CVector3 offset{0, 0, 0};
        const bool sized = !GrEffectRangeIsZero(emitter.size);
        switch (emitter.shape) {
            case GR_CLOUD_SHAPE_RING:
                p.position = point(s);
                if (sized) {
                    float theta = float(RandomStdNext()) / 32767.0f *
                                  std::numbers::pi_v<float> * 2;
                    float r = GrEffectRangeDraw(emitter.size);
                    offset = row0 * (r * std::cos(theta)) + row1 * (r * std::sin(theta));
                }
                break;
            case GR_CLOUD_SHAPE_LINE:
                p.position = point(s);
                if (sized)
                    offset = row0 * GrEffectRangeDraw(emitter.size);
                break;
            case GR_CLOUD_SHAPE_MODEL:
                if (!s_vertices.empty()) {
                    // The vertices are already moved by the submodel's current transform, so birth
                    // time does not shift the start point; only the fallback below uses the curve.
                    const ModelVertex& v =
                        s_vertices[unsigned(RandomStdNext()) % unsigned(s_vertices.size())];
                    p.position = v.position;
                    if (sized)
                        offset = GrEffectRandomHemisphere(emitter.size, v.normal);
                } else {
                    p.position = point(s);
                }
                break;
            case GR_CLOUD_SHAPE_RECT:
                p.position = point(s);
                if (sized) {
                    float u = (float(RandomStdNext()) / 32767.0f - 0.5f) * 2;
                    float w = (float(RandomStdNext()) / 32767.0f - 0.5f) * 2;
                    // The size range gives two half extents here: its upper end along row0, its
                    // lower end along row1. With min 2 and range 3 the offsets span -5 to 5 and -2
                    // to 2.
                    offset = row0 * ((emitter.size.min + emitter.size.range) * u) +
                             row1 * (emitter.size.min * w);
                }
                break;
            case GR_CLOUD_SHAPE_SPHERE:
                p.position = point(s);
                if (sized)
                    offset = GrEffectRandomVector(emitter.size);
                break;
            default:
                ASSERT_TEXT(false, "No valid case for switch variable 'emitter->shape'");
        }
        p.position = p.position + offset;
        p.velocity = emitter.velocity;
        if (!GrEffectRangeIsZero(emitter.inheritedVelocity)) {
            float k = GrEffectRangeDraw(emitter.inheritedVelocity);
            // The derivative is per unit of s, which spans dt seconds, so dividing by dt makes it
            // units per second.
            p.velocity = p.velocity + derivative(s) * (k / dt);
        }
        if (!GrEffectRangeIsZero(emitter.radialSpeed)) {
            float k = GrEffectRangeDraw(emitter.radialSpeed);
            // The speed grows with the distance from the start point: an offset of length 2 and k
            // = 3 add 6. An emitter without size has a zero offset and gains nothing.
            p.velocity = p.velocity + offset * k;
        }
        if (!GrEffectRangeIsZero(emitter.randomVelocity))
            p.velocity = p.velocity + GrEffectRandomVector(emitter.randomVelocity);
        float mass = GrEffectRangeDraw(emitter.particleMass);
        p.inverseMass = 1 / mass;
        p.age = 0;
        p.lifetime = GrEffectRangeDraw(m_particleLifetime);
        // Mass weakens the force but not the acceleration: force 6, mass 2 and acceleration -10
        // give -7. The sum is fixed at birth, so Simulate needs no mass.
        p.acceleration = m_force * p.inverseMass + m_acceleration;
        p.variant = uint32_t(RandomStdNext()) & 15;
        // Flies the newborn, the last in the array, through the part of the update it has already
        // lived, in a single step. It may die there and be popped, so p must not be used after
        // this call.
        Simulate(index, age);
    }
    emitter.prevPosition = current;
    emitter.prevVelocity = currentVelocity;
}

CIGrCloud* IGrCloudFromHandle(HGrCloud cloud) {
    return IGrEffectFromHandle<CIGrCloud>(cloud);
}

HGrCloud GrCloudCreate(uint32_t transformIndex, float scale, const CVector3& force,
                       const CVector3& acceleration, float drag, float lifetimeMin,
                       float lifetimeMax, float rebirthProbability, HGrCloud rebirthCloud,
                       uint32_t flags) {
    CIGrCloud* rebirthCloudPtr = rebirthCloud ? IGrCloudFromHandle(rebirthCloud) : nullptr;
    ASSERT_TEXT(rebirthCloudPtr || !rebirthProbability, "rebirthCloudPtr || !rebirthProbability");
    ASSERT_TEXT(lifetimeMin > 0, "particleLifetime.min > 0");
    GrEffectRange lifetime = GrEffectRangeFrom(lifetimeMin, lifetimeMax);
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    uint32_t probability = 0;
    // Without a rebirth cloud the probability stays 0. Otherwise 0 to 1 is scaled to 0 to 32767,
    // so 0.25 is stored as 8192.
    if (rebirthCloudPtr) {
        float p = std::clamp(rebirthProbability, 0.0f, 1.0f);
        probability = MathRoundToUnsigned(p * 32767.0f);
    }
    auto* cloud = new CIGrCloud(transformIndex, scale, force, acceleration, drag, lifetime,
                                probability, rebirthCloudPtr, flags);
    return HandleCreate(cloud, "HGrCloud", GR_KEY_GEOMETRY);
}

unsigned GrCloudAddEmitter(HGrCloud cloud, uint32_t shape, float period, float sizeMin,
                           float sizeMax, const CVector3& velocity, float inheritedMin,
                           float inheritedMax, float radialMin, float radialMax,
                           float randomMin, float randomMax, float massMin, float massMax) {
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    ASSERT_TEXT(period > 0, "period > 0");
    ASSERT_TEXT(massMin > 0, "particleMass.min > 0");
    // The emitter is still added, so the returned index and the order of the update's emit flags
    // stay as the caller expects.
    if (shape >= GR_CLOUD_SHAPES)
        LogMsg(2, "Cloud emitter of the unknown shape %u; it emits nothing.\n", shape);
    GrCloudEmitter emitter;
    emitter.shape = shape;
    emitter.period = period;
    emitter.accumulator = period;
    emitter.size = GrEffectRangeFrom(sizeMin, sizeMax);
    emitter.velocity = velocity;
    emitter.inheritedVelocity = GrEffectRangeFrom(inheritedMin, inheritedMax);
    emitter.radialSpeed = GrEffectRangeFrom(radialMin, radialMax);
    emitter.randomVelocity = GrEffectRangeFrom(randomMin, randomMax);
    emitter.particleMass = GrEffectRangeFrom(massMin, massMax);
    GrMatrixIdentity(&emitter.matrix);
    ptr->m_emitters.push_back(std::move(emitter));

    // Room for the steady state of every emitter: up to 128 particles each.
    const float lifetime = ptr->MaxLifetime();
    size_t wanted = ptr->m_particleArray.size();
    for (const GrCloudEmitter& e : ptr->m_emitters) {
        float perLifetime = lifetime / e.period;
        // Lifetime 2 and period 0.5 need 4 + 1 = 5 places. The comparison comes before the
        // conversion, so a tiny period cannot overflow the unsigned value.
        wanted += perLifetime < 127 ? unsigned(perLifetime) + 1 : 128;
    }
    ptr->m_particleArray.reserve(std::min<size_t>(wanted, GR_CLOUD_MAX_PARTICLES));
    return unsigned(ptr->m_emitters.size() - 1);
}

void GrCloudSetEmitterTransform(HGrCloud cloud, unsigned emitter) {
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    if (emitter >= ptr->m_emitters.size())
        return;
    GrCloudEmitter& e = ptr->m_emitters[emitter];
    e.matrix = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
    // Until the first update the previous position follows the matrix, so the first curve does not
    // run from the origin to the emitter. Later calls change just the matrix, and the difference
    // becomes the path.
    if (!ptr->m_advanced)
        e.prevPosition = CloudTranslation(e.matrix);
}

void GrCloudSetEmitterModel(HGrCloud cloud, unsigned emitter, HGrModel model,
                            unsigned submodelCount, const uint32_t* submodels) {
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    GrModelObject* modelPtr = model ? IGrModelLookup(model) : nullptr;
    ASSERT_TEXT(!model || modelPtr, "!model || modelPtr");
    ASSERT_TEXT(emitter != unsigned(-1), "emitter != (unsigned)-1");
    ASSERT_TEXT(submodelCount && submodels, "submodelCount && submodel");
    if (emitter >= ptr->m_emitters.size())
        return;
    GrCloudEmitter& e = ptr->m_emitters[emitter];
    // The new reference is taken before the old one is dropped, so setting the same model again
    // cannot free it in between.
    if (modelPtr)
        modelPtr->AddRef();
    if (e.model)
        e.model->Release();
    e.model = modelPtr;
    // The list is copied, so the caller's array need not outlive the call.
    e.submodels.assign(submodels, submodels + submodelCount);
}

void GrCloudSetObstacles(HGrCloud cloud, unsigned count, const CPlane* planes,
                         const uint32_t* types, const float* damping) {
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    // Each call replaces the whole set, and a count of 0 removes all obstacles.
    ptr->m_obstacles.clear();
    for (unsigned i = 0; i < count; ++i) {
        if (types[i] >= GR_CLOUD_OBSTACLES) {
            LogMsg(2, "Cloud obstacle %u has the unknown type %u; it is left out.\n", i,
                   types[i]);
            continue;
        }
        ptr->m_obstacles.push_back({planes[i], types[i], damping[i]});
    }
}

bool GrCloudUpdate(HGrCloud cloud, float dt, unsigned count, const uint32_t* emitFlags) {
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    // Set even when dt is 0: from here on GrCloudSetEmitterTransform no longer moves the start of
    // the path.
    ptr->m_advanced = true;
    GrPerfAddCounter(GR_CLOUD_PERF_COUNTER, uint32_t(ptr->m_particleArray.size()));
    // Emit divides by dt, so a zero step ends here and leaves the particles and the bounds as they
    // were.
    if (dt == 0)
        return !ptr->m_particleArray.empty();
    GrEffectBoxReset(&ptr->m_box);
    // Older particles go first. Emit ages each newborn by its own share of dt, so stepping the
    // array afterwards would age them twice.
    ptr->Simulate(0, dt);
    // A count that differs from the number of emitters is cut to the smaller one; emitters without
    // a flag stay quiet.
    for (unsigned i = std::min<unsigned>(count, unsigned(ptr->m_emitters.size())); i-- > 0;)
        if (emitFlags[i])
            ptr->Emit(ptr->m_emitters[i], dt);

    const GrEffectBox& box = ptr->m_box;
    const float values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    bool inside = true;
    for (float v : values)
        inside = inside && std::fabs(v) < 1e6f;
    if (inside) {
        // The box holds particle centres only, so it is widened to take in their drawn size; a
        // scale of 2 adds 3 on each side.
        const float pad = 1.5f * ptr->m_scale;
        ptr->SetBounds(box.min - CVector3{pad, pad, pad}, box.max + CVector3{pad, pad, pad});
    } else {
        ptr->ClearBounds();
    }
    return !ptr->m_particleArray.empty();
}

float GrCloudRemoveEmitters(HGrCloud cloud) {
    CIGrCloud* ptr = IGrCloudFromHandle(cloud);
    ptr->RemoveEmitters();
    float left = 0;
    // The longest remaining lifetime, or 0 without particles: one of lifetime 3 and age 1 gives 2.
    // A kill plane can end particles sooner.
    for (const GrCloudParticle& p : ptr->m_particleArray)
        left = std::max(left, p.lifetime - p.age);
    return left;
}
