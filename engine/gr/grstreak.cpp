// Streaks: emitters, their point rings and the trails' ribbons.
#include "engine/gr/grstreak.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/prop.h"

namespace {

// The point at s (0 at p1, 1 at p2) of the curve through p0, p1 and p2.
CVector3 DropCurve(const CVector3& p0, const CVector3& p1, const CVector3& p2, float s) {
    // The weights sum to 1, so three equal points give that same point back. They are 0, 1, 0 at s
    // = 0 and 0, 0, 1 at s = 1; p0 only bends the way between. At s = 0.5, w is 0.15625 and the
    // weights are -0.09375, 0.6875 and 0.40625.
    float w = 0.75f * s * s - 0.25f * s * s * s;
    return p0 * (w - 0.5f * s) + p1 * (1 - 2 * w) + p2 * (w + 0.5f * s);
}

void DropOldest(GrStreakEmitter& e) {
    e.oldest = (e.oldest + 1) % unsigned(e.ring.size());
    --e.count;
}

// Appends a point, first making room: a full ring, or a streak at its
// point limit (others holding the rest), gives up the oldest point.
bool StreakAppend(GrStreakEmitter& e, unsigned others, const GrStreakPoint& point) {
    while (e.count && (e.count == e.ring.size() || others + e.count >= GR_STREAK_MAX_POINTS))
        DropOldest(e);
    // Still at the limit with this emitter's own pairs gone: the others hold everything, so the
    // pair is refused and the emitter stays empty.
    if (others + e.count >= GR_STREAK_MAX_POINTS)
        return false;
    e.At(e.count++) = point;
    return true;
}

unsigned RingCapacity(float lifeTime, float period) {
    float drops = std::ceil(lifeTime / period);
    // Compared in floating point: a tiny period cannot ask for more points
    // than a streak may hold.
    if (!(drops < float(GR_STREAK_MAX_POINTS)))
        return GR_STREAK_MAX_POINTS;
    // A lifetime of 1 and a period of 0.1 give 10 + 3 = 13.
    return unsigned(drops) + 3;
}

// Ages and moves the standing pairs, then drops those that fell due within dt, then appends the
// edge. New pairs are made with their age and drift already counted, so ageing them after the
// drops would count both twice.
void UpdateEmitter(GrStreakEmitter& e, unsigned others, float dt, const CVector3& a,
                   const CVector3& va, const CVector3& b, const CVector3& vb) {
    GrEffectBoxReset(&e.box);
    if (e.first) {
        // Three equal positions shrink the curve to the edge itself, so a long first update drops
        // its pairs there.
        e.prevA = e.prev2A = a;
        e.prevB = e.prev2B = b;
        e.first = false;
    }
    // A lone pair is kept although it was an edge: it becomes the tail the trail starts from.
    if (e.count > 1)
        --e.count;  // the previous update's current-edge pair
    // From here dt is a distance, and lifeTime, dropPeriod and the velocities are per unit moved.
    // A still edge gives 0: nothing ages, and the accumulator is already below a period, so the
    // loop dividing by dt is not entered.
    if (e.flags & GR_STREAK_BY_DISTANCE)
        dt = MathSqrt(MathMagnitudeSq(a - e.prevA));
    const float step = dt / e.lifeTime;

    // Lives grow from the oldest point to the newest, so the points whose
    // successor has no life left to lose form a prefix.
    while (e.count > 1 && !(e.At(1).life > step))
        DropOldest(e);
    // The front pair may have run out and is held at 0; it stays so that the segment to its living
    // successor fades instead of vanishing.
    for (unsigned i = 0; i < e.count; ++i) {
        GrStreakPoint& p = e.At(i);
        p.life = std::max(0.0f, p.life - step);
        p.a = p.a + p.va * dt;
        p.b = p.b + p.vb * dt;
        GrEffectBoxAdd(&e.box, p.a);
        GrEffectBoxAdd(&e.box, p.b);
    }

    e.accumulator += dt;
    // Whole periods are cut, so drops keep their rhythm: with lifeTime 1, dropPeriod 0.1 and 100.1
    // accumulated, 991 periods go and about 1.0 stays.
    if (e.accumulator > e.lifeTime)
        e.accumulator -=
            std::nearbyint((e.accumulator - e.lifeTime) / e.dropPeriod) * e.dropPeriod;
    // The cut-back leaves at most a ring of drops; the bound only guards
    // against rounding at extreme values.
    for (size_t drops = 0; e.accumulator >= e.dropPeriod; ++drops) {
        if (drops >= e.ring.size()) {
            e.accumulator = std::fmod(e.accumulator, e.dropPeriod);
            break;
        }
        e.totalTime += e.dropPeriod;
        e.accumulator -= e.dropPeriod;
        // The accumulator is now the pair's age at the end of this update, and s the share of the
        // update gone by when it fell due. Starting from 0, dt 0.35 and period 0.1 give ages 0.25,
        // 0.15 and 0.05; the first has s = 0.1 / 0.35.
        const float s = (dt - e.accumulator) / dt;
        GrStreakPoint p;
        p.a = DropCurve(e.prev2A, e.prevA, a, s) + va * e.accumulator;
        p.b = DropCurve(e.prev2B, e.prevB, b, s) + vb * e.accumulator;
        p.va = va;
        p.vb = vb;
        p.life = 1 - e.accumulator / e.lifeTime;
        p.stamp = e.totalTime;
        StreakAppend(e, others, p);
    }
    e.prev2A = e.prevA;
    e.prev2B = e.prevB;
    e.prevA = a;
    e.prevB = b;
    if (StreakAppend(e, others, {a, b, va, vb, 1, e.totalTime + e.accumulator})) {
        GrEffectBoxAdd(&e.box, a);
        GrEffectBoxAdd(&e.box, b);
    }
}

}  // namespace

uint32_t CIGrStreak::GetIndexCount() const {
    unsigned count = 0;
    for (const GrStreakEmitter& e : m_emitters)
        if (e.count >= 1)
            count += (e.count - 1) * 6;
    return count;
}

void CIGrStreak::OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                                uint32_t indexCount, uint16_t* indices, const GrMatrix*,
                                const GrMatrix*, uint32_t* result, uint32_t requestFlags) {
    ASSERT_TEXT(vertexCount == m_totalSegments * 2, "vertexCount == m_totalSegments * 2");
    ASSERT_TEXT(vertexFvf == GR_EFFECT_FVF, "vertexFvf == Vertex::Fvf");
    // Checked before writing: the buffer is the back end's, sized by its
    // request.
    ASSERT_TEXT(indexCount == GetIndexCount(), "indexCount == GetIndexCount()");
    *result = 0;
    auto* pv = static_cast<GrEffectVertex*>(vertices);
    for (const GrStreakEmitter& e : m_emitters) {
        const float edgeTime = e.totalTime + e.accumulator;
        for (unsigned i = 0; i < e.count; ++i) {
            const GrStreakPoint& p = e.At(i);
            uint32_t color = e.color & 0xFFFFFF;
            if (e.flags & GR_STREAK_OPAQUE)
                color |= 0xFF000000;
            else
                color |= uint32_t(std::clamp(p.life, 0.0f, 1.0f) * float(e.color >> 24)) << 24;
            color = GrEffectRequestColor(color, requestFlags);
            // Fixed, u rests on the stamp alone and never changes for a pair. Otherwise it falls
            // by textureScale for each lifetime a pair lies behind the edge, which has u = 1.
            float u = (e.flags & GR_STREAK_FIXED_TEXTURE)
                          ? e.textureScale * p.stamp / e.lifeTime
                          : e.textureScale * (p.stamp - edgeTime) / e.lifeTime + 1;
            *pv++ = {p.a.x, p.a.y, p.a.z, color, u, 0};
            *pv++ = {p.b.x, p.b.y, p.b.z, color, u, 1};
        }
    }
    ASSERT_TEXT(pv == static_cast<GrEffectVertex*>(vertices) + vertexCount, "pv == pvTerm");

    uint16_t* pi = indices;
    unsigned b = 0;
    for (const GrStreakEmitter& e : m_emitters) {
        for (unsigned j = 0; j + 1 < e.count; ++j) {
            // Each pair is two vertices, a then b: v and v + 1 are the older pair, v + 2 and v + 3
            // the newer. b steps over the emitters before, in the vertex loop's order.
            const unsigned v = b + 2 * j;
            const unsigned quad[6] = {v, v + 2, v + 3, v, v + 3, v + 1};
            for (unsigned k : quad)
                *pi++ = uint16_t(k);
        }
        b += 2 * e.count;
    }
    ASSERT_TEXT(pi == indices + indexCount, "pi == piTerm");
}

CIGrStreak* IGrStreakFromHandle(HGrStreak streak) {
    return IGrEffectFromHandle<CIGrStreak>(streak);
}

HGrStreak GrStreakCreate(uint32_t transformIndex) {
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    return HandleCreate(new CIGrStreak(transformIndex), "HGrStreak", GR_KEY_GEOMETRY);
}

unsigned GrStreakAddEmitter(HGrStreak streak, float lifeTime, float period, float textureScale,
                            uint32_t flags) {
    CIGrStreak* ptr = IGrStreakFromHandle(streak);
    ASSERT_TEXT(period > 0, "period > 0");
    ASSERT_TEXT(lifeTime > 0, "lifeTime > 0");
    GrStreakEmitter& e = ptr->m_emitters.emplace_back();
    e.dropPeriod = period;
    e.lifeTime = lifeTime;
    e.textureScale = textureScale;
    e.flags = flags;
    e.ring.resize(RingCapacity(lifeTime, period));
    GrEffectBoxReset(&e.box);
    return unsigned(ptr->m_emitters.size() - 1);
}

void GrStreakUpdateEmitter(HGrStreak streak, unsigned emitter, float dt, const CVector3& a,
                           const CVector3& va, const CVector3& b, const CVector3& vb) {
    CIGrStreak* ptr = IGrStreakFromHandle(streak);
    ASSERT_TEXT(emitter < ptr->m_emitters.size(), "emitter < m_emitters.Count()");
    GrStreakEmitter& e = ptr->m_emitters[emitter];
    // m_totalSegments must stay the sum of all emitters' counts, since GetVertexCount is taken
    // from it.
    const unsigned others = ptr->m_totalSegments - e.count;
    UpdateEmitter(e, others, dt, a, va, b, vb);
    ptr->m_totalSegments = others + e.count;
}

void GrStreakSetEmitterColor(HGrStreak streak, unsigned emitter, uint32_t color) {
    CIGrStreak* ptr = IGrStreakFromHandle(streak);
    ASSERT_TEXT(emitter < ptr->m_emitters.size(), "emitter < m_emitters.Count()");
    ptr->m_emitters[emitter].color = color;
}

// Updating an emitter refreshes only its own box; this carries the boxes into the streak's bounds,
// so it belongs after the updates.
void GrStreakUpdateBounds(HGrStreak streak) {
    CIGrStreak* ptr = IGrStreakFromHandle(streak);
    if (ptr->m_emitters.empty()) {
        ptr->ClearBounds();
        return;
    }
    GrEffectBox box = ptr->m_emitters[0].box;
    for (const GrStreakEmitter& e : ptr->m_emitters)
        GrEffectBoxUnion(&box, e.box);
    ptr->SetBounds(box.min, box.max);
}
