// Streaks: ribbon trails behind moving edges, such as a swung blade. Shared
// effect rules (handles, draw request, limits) are in greffect.h.
//
// Each emitter follows an edge A-B that its owner hands it every frame. At
// every drop period (of time, or with GR_STREAK_BY_DISTANCE of the
// distance A moved) it leaves a pair of points on a smooth curve through
// the edge's last three positions; pairs drift with the velocities they
// were dropped with and fade over the emitter's lifetime. After every
// update the ring ends with the pair of the current edge, so a trail
// always reaches the moving edge; that pair is replaced by the next update.
//
// Points sit in a ring of ceil(lifetime / period) + 3 entries, the oldest
// at m_oldest. A pair that finds the ring full takes the place of the
// oldest, and a streak never holds more than GR_STREAK_MAX_POINTS points
// (two vertices each within 16-bit indices): past that an emitter gives up
// its own oldest pair for its newest.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/gr/greffect.h"

enum : uint32_t {
    GR_STREAK_OPAQUE = 0x1,       // alpha stays 255
    GR_STREAK_FIXED_TEXTURE = 0x2,  // the texture stays put along the trail
    GR_STREAK_BY_DISTANCE = 0x4,    // advance by the distance A moved, not by time
};

inline constexpr unsigned GR_STREAK_MAX_POINTS = GR_EFFECT_MAX_VERTICES / 2;

struct GrStreakPoint {
    CVector3 a;
    CVector3 b;
    CVector3 va;
    CVector3 vb;
    float life;   // 1 when dropped, falling to 0
    float stamp;  // the total time when dropped
};

struct GrStreakEmitter {
    uint32_t color = 0xFFFFFFFF;
    float accumulator = 0;
    float dropPeriod = 0;
    bool first = true;
    uint32_t flags = 0;
    CVector3 prevA{}, prevB{};    // the edge at the previous update
    CVector3 prev2A{}, prev2B{};  // and at the one before
    float lifeTime = 0;
    GrEffectBox box{};
    std::vector<GrStreakPoint> ring;  // its full capacity
    unsigned count = 0;
    unsigned oldest = 0;
    float textureScale = 0;
    float totalTime = 0;

    GrStreakPoint& At(unsigned i) { return ring[(oldest + i) % ring.size()]; }
    const GrStreakPoint& At(unsigned i) const { return ring[(oldest + i) % ring.size()]; }
};

class CIGrStreak final : public CIGrDynamicGeometry {
public:
    explicit CIGrStreak(uint32_t transformIndex) : CIGrDynamicGeometry(transformIndex) {}

    uint32_t GetVertexFvf() const override { return GR_EFFECT_FVF; }
    void OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                        uint32_t indexCount, uint16_t* indices, const GrMatrix* transforms,
                        const GrMatrix* camera, uint32_t* result,
                        uint32_t requestFlags) override;
    uint32_t GetIndexCount() const override;
    uint32_t GetVertexCount() const override { return m_totalSegments * 2; }

    std::vector<GrStreakEmitter> m_emitters;
    unsigned m_totalSegments = 0;
};

HGrStreak GrStreakCreate(uint32_t transformIndex);
unsigned GrStreakAddEmitter(HGrStreak streak, float lifeTime, float period, float textureScale,
                            uint32_t flags);
void GrStreakUpdateEmitter(HGrStreak streak, unsigned emitter, float dt, const CVector3& a,
                           const CVector3& va, const CVector3& b, const CVector3& vb);
void GrStreakSetEmitterColor(HGrStreak streak, unsigned emitter, uint32_t color);
void GrStreakUpdateBounds(HGrStreak streak);
CIGrStreak* IGrStreakFromHandle(HGrStreak streak);
