// Particle clouds: emitters release particles along the path their
// transform took since the last update; particles fly under a constant
// acceleration with linear drag, meet obstacle planes and die at the end of
// their lifetime. Shared effect rules (handles, draw request, random draws,
// ramps, limits) are in greffect.h.
//
// Emitters. Each has a shape (ring, line, model, rectangle, sphere), a
// period, and an accumulator of seconds since its last particle that
// starts at the period, so a new emitter emits in its first active update.
// An update moves the emitter's position from its previous one to the
// translation of its matrix along a cubic Hermite curve whose tangents are
// the previous and current velocities times dt; each particle made in the
// update starts at the curve point of its birth time and has already lived
// the rest of the update. An emitter that emits nothing keeps its previous
// position, so its next curve starts where it last emitted. After a long
// pause the accumulator is first cut back to one particle lifetime, so only
// particles that can still be alive are made.
//
// Particles live in one array simulated in place; a dead particle takes
// the last one's place, so nothing shifts. The array is reserved ahead
// (up to 128 particles per emitter) and never holds more than
// GR_CLOUD_MAX_PARTICLES: emission stops at that count.
//
// Obstacles are planes n . p + d = 0 whose front is n . p + d > 0. A
// particle that crosses from the front to the back in a step bounces,
// slides, sticks (velocity and acceleration 0) or dies, by the plane's
// type; one that was already behind is left alone. Types come from model
// data: an unknown one is logged and its plane dropped.
//
// Drawing (grclouddraw.cpp): camera-facing quads, quads in the drawn x/y
// plane turned by one of sixteen angles (the particle's variant), or single
// camera-facing triangles enclosing the same square; colour and size from
// the ramps by age; texture cells from the flipbook; and, when the request
// asks for it, the particles sorted back to front by depth first.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/gr/gr.h"
#include "engine/gr/greffect.h"

class GrModelObject;

enum : uint32_t {
    GR_CLOUD_QUAD_GEOMETRY = 0x1,
    GR_CLOUD_ROTATED_QUADS = 0x2,  // forces quads on
};

enum : uint32_t {
    GR_CLOUD_SHAPE_RING,
    GR_CLOUD_SHAPE_LINE,
    GR_CLOUD_SHAPE_MODEL,
    GR_CLOUD_SHAPE_RECT,
    GR_CLOUD_SHAPE_SPHERE,
    GR_CLOUD_SHAPES
};

enum : uint32_t {
    GR_CLOUD_OBSTACLE_BOUNCE,
    GR_CLOUD_OBSTACLE_SLIDE,
    GR_CLOUD_OBSTACLE_STICK,
    GR_CLOUD_OBSTACLE_KILL,
    GR_CLOUD_OBSTACLES
};

// 4 vertices a particle must stay within 16-bit indices.
inline constexpr unsigned GR_CLOUD_MAX_PARTICLES = GR_EFFECT_MAX_VERTICES / 4;
inline constexpr unsigned GR_CLOUD_RAMP_CAP = 256;
// The performance counter that counts simulated particles.
inline constexpr unsigned GR_CLOUD_PERF_COUNTER = 9;
// Frames a flipbook may hold (its table is made from model data).
inline constexpr unsigned GR_CLOUD_MAX_FLIPBOOK_FRAMES = 4096;

struct GrCloudParticle {
    CVector3 position;
    CVector3 velocity;
    CVector3 acceleration;
    float inverseMass;
    float age;
    float lifetime;
    uint32_t variant;  // 0 to 15
};

struct GrCloudEmitter {
    uint32_t shape = 0;
    float accumulator = 0;
    float period = 0;
    GrEffectRange size{};
    CVector3 velocity{};
    GrEffectRange inheritedVelocity{};
    GrEffectRange radialSpeed{};
    GrEffectRange randomVelocity{};
    GrEffectRange particleMass{};
    CVector3 prevPosition{};
    CVector3 prevVelocity{};
    GrModelObject* model = nullptr;  // one reference
    std::vector<uint32_t> submodels;
    GrMatrix matrix{};
};

struct GrCloudObstacle {
    CPlane plane;
    uint32_t type;
    float damping;
};

struct GrCloudFlipbook {
    unsigned cellX = 0;
    unsigned cellY = 0;
    unsigned start = 0;
    unsigned count = 0;
    float fps = 0;
    std::vector<CVector2> frames;  // four corners a frame
};

class CIGrCloud final : public CIGrDynamicGeometry {
public:
    CIGrCloud(uint32_t transformIndex, float scale, const CVector3& force,
              const CVector3& acceleration, float drag, GrEffectRange lifetime,
              uint32_t rebirthProbability, CIGrCloud* rebirthCloud, uint32_t flags);
    ~CIGrCloud() override;

    uint32_t GetVertexFvf() const override { return GR_EFFECT_FVF; }
    void OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                        uint32_t indexCount, uint16_t* indices, const GrMatrix* transforms,
                        const GrMatrix* camera, uint32_t* result,
                        uint32_t requestFlags) override;
    uint32_t GetIndexCount() const override;
    uint32_t GetVertexCount() const override;

    // The largest particle lifetime.
    float MaxLifetime() const { return m_particleLifetime.min + m_particleLifetime.range; }
    void RemoveEmitters();
    // Simulates particles from first to the end for h seconds.
    void Simulate(unsigned first, float h);
    void Emit(GrCloudEmitter& emitter, float dt);
    // Whether the particle dies on an obstacle.
    bool HitObstacles(GrCloudParticle& p, const CVector3& p0, const CVector3& v0, float h) const;
    void Sort(const GrMatrix& m, const GrMatrix& v);

    CVector3 m_force;
    CVector3 m_acceleration;
    float m_drag;
    GrEffectRange m_particleLifetime;
    uint32_t m_rebirthProbability;
    CIGrCloud* m_rebirthCloud;  // one reference, only kept
    uint32_t m_flags;
    GrCloudFlipbook* m_flipbook = nullptr;
    std::vector<GrCloudEmitter> m_emitters;
    std::vector<GrCloudParticle> m_particleArray;
    std::vector<GrCloudObstacle> m_obstacles;
    std::vector<uint32_t> m_colorTable{0xFFFFFFFF};
    std::vector<float> m_scaleTable;
    float m_scale;
    float m_rampRate = 0;
    bool m_advanced = false;
    GrEffectBox m_box{};  // the box of the update under way
};

HGrCloud GrCloudCreate(uint32_t transformIndex, float scale, const CVector3& force,
                       const CVector3& acceleration, float drag, float lifetimeMin,
                       float lifetimeMax, float rebirthProbability, HGrCloud rebirthCloud,
                       uint32_t flags);
unsigned GrCloudAddEmitter(HGrCloud cloud, uint32_t shape, float period, float sizeMin,
                           float sizeMax, const CVector3& velocity, float inheritedMin,
                           float inheritedMax, float radialMin, float radialMax,
                           float randomMin, float randomMax, float massMin, float massMax);
// Copies the current world transform (stack 2) into the emitter.
void GrCloudSetEmitterTransform(HGrCloud cloud, unsigned emitter);
void GrCloudSetEmitterModel(HGrCloud cloud, unsigned emitter, HGrModel model,
                            unsigned submodelCount, const uint32_t* submodels);
void GrCloudSetObstacles(HGrCloud cloud, unsigned count, const CPlane* planes,
                         const uint32_t* types, const float* damping);
void GrCloudSetColorRamp(HGrCloud cloud, unsigned keyCount, const float* times,
                         const uint32_t* colors);
void GrCloudSetScaleRamp(HGrCloud cloud, unsigned keyCount, const float* times,
                         const float* scales);
void GrCloudSetFlipbook(HGrCloud cloud, unsigned cellX, unsigned cellY, unsigned start,
                        unsigned count, float fps);
// Whether particles remain. emitFlags: one per emitter; 0 keeps that
// emitter quiet in this update.
bool GrCloudUpdate(HGrCloud cloud, float dt, unsigned count, const uint32_t* emitFlags);
// Seconds until the last particle dies.
float GrCloudRemoveEmitters(HGrCloud cloud);
CIGrCloud* IGrCloudFromHandle(HGrCloud cloud);

// The depth sort of the draw: reorders order[0..count) by decreasing key
// (an in-place quicksort with the middle element as pivot and an explicit
// stack; equal keys in no particular order).
struct GrCloudSortKey {
    float key;
    uint32_t index;
};
void GrCloudSortKeys(GrCloudSortKey* keys, unsigned count);
