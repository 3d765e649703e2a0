// Lightning: sources, targets, strikes, bolt shapes and their ribbons.
#include "engine/gr/grlightning.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/random.h"

namespace {

// The bits 0 to count - 1; all 32 for 32 or more.
uint32_t CountMask(size_t count) {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. A count of 3 gives 0x7
    // and a count of 0 gives 0.
    return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
}

// Reports only: the shape is stored as it came, and the default case in EndPoint supplies the
// fallback.
uint32_t CheckShape(uint32_t shape) {
    if (shape >= GR_LIGHTNING_SHAPES)
        LogMsg(2, "Lightning end of the unknown shape %u; it strikes from its centre.\n",
               shape);
    return shape;
}

// A point on an end's shape; hint points toward the bolt's other end.
CVector3 EndPoint(const GrLightningEnd& end, const CVector3& hint) {
    switch (end.shape) {
        case GR_LIGHTNING_SHAPE_RING: {
            // The angle is drawn before the radius; swapping the two would change the bolts that a
            // given seed produces.
            float theta = float(RandomStdNext()) / 32767.0f * std::numbers::pi_v<float> * 2;
            float r = GrEffectRangeDraw(end.size);
            return end.position + CVector3{r * std::cos(theta), r * std::sin(theta), 0};
        }
        case GR_LIGHTNING_SHAPE_HEMISPHERE:
            return end.position + GrEffectRandomHemisphere(end.size, hint);
        case GR_LIGHTNING_SHAPE_SPHERE:
            return end.position + GrEffectRandomVector(end.size);
        default:
            return end.position;  // logged when it was set
    }
}

CVector3 Cross(const CVector3& a, const CVector3& b) {
    CVector3 out;
    MathCross(&out, a, b);
    return out;
}

}  // namespace

// With a frequency of 0 the countdown starts at infinity, and GrLightningUpdate also tests the
// frequency before it re-rolls.
CIGrLightning::CIGrLightning(uint32_t transformIndex, const GrLightningParams& params)
    : CIGrDynamicGeometry(transformIndex), m_params(params), m_countdown(1 / params.frequency) {}

// A bolt has one vertex at each end and a pair at each inner point, so 3 segments make 8 vertices.
uint32_t CIGrLightning::GetVertexCount() const {
    return unsigned(m_bolts.size()) * (m_params.numSegments + 1) * 2;
}

// Two end triangles and two between each neighbouring pair make 2 * numSegments triangles: 18
// indices for 3 segments.
uint32_t CIGrLightning::GetIndexCount() const {
    return unsigned(m_bolts.size()) * m_params.numSegments * 6;
}

// The sum is made in 64 bits so that the largest numSegments cannot wrap to 0 and become a zero
// divisor.
unsigned CIGrLightning::MaxBolts() const {
    return unsigned(GR_EFFECT_MAX_VERTICES / ((uint64_t(m_params.numSegments) + 1) * 2));
}

// Sets the middle of the range to the mean of its ends plus a random push that shrinks with the
// range, recurses into the left half and loops on the right. The offsets at first and last must
// already be set. With 3 segments the range 0 to 4 sets index 2 at scale 4/3, then 1 and 3 at
// scale 2/3.
void CIGrLightning::Subdivide(std::vector<CVector2>& offsets, unsigned first, unsigned last) {
    const float jitter = m_params.jitter;
    while (last - first > 1) {
        unsigned n = last - first;
        float g = float(n) / float(m_params.numSegments);
        unsigned mid = first + n / 2;
        // The first draw goes to y and the second to x; the test of the draw order depends on this
        // pairing.
        float a = GrEffectSignedDraw();
        float b = GrEffectSignedDraw();
        const CVector2& o0 = offsets[first];
        const CVector2& o1 = offsets[last];
        offsets[mid] = {(o0.x + o1.x) * 0.5f + jitter * g * b, (o0.y + o1.y) * 0.5f + jitter * g * a};
        Subdivide(offsets, first, mid);
        first = mid;
    }
}

// Needs numSegments + 2 offsets in place. Strike calls it for a new bolt and GrLightningUpdate for
// a re-roll, which therefore changes the phase as well as the offsets.
void CIGrLightning::Shape(GrLightningBolt& bolt) {
    const unsigned last = m_params.numSegments + 1;
    bolt.offsets[0] = {0, 0};
    bolt.offsets[last] = {0, 0};
    Subdivide(bolt.offsets, 0, last);
    bolt.phase = float(RandomStdNext()) / 32767.0f;
}

// Makes at most one bolt, toward a target that both masks allow. The early returns come before the
// first draw, so a strike that fails uses up no random numbers.
void CIGrLightning::Strike(unsigned source, uint32_t targetMask) {
    if (!targetMask)
        return;
    const GrLightningEnd& from = m_sources[source];
    const uint32_t allowed = targetMask & from.targetMask;
    const unsigned n = MathBitCount(allowed);
    if (!n)
        return;
    if (m_bolts.size() >= MaxBolts())
        return;  // no room in 16-bit indices
    // Clearing the lowest set bit k times leaves the chosen target as the lowest one. With allowed
    // 0b10110 and k = 1, bits becomes 0b10100 and the index is 2.
    unsigned k = unsigned(RandomStdNext()) % n;
    uint32_t bits = allowed;
    for (unsigned i = 0; i < k; ++i)
        bits &= bits - 1;
    const unsigned index = MathLowBitPos(bits);
    ASSERT_TEXT((1u << index) & allowed, "(1 << index) & origBits");
    // Holds because GrLightningUpdate trims the mask to the targets that exist; another caller has
    // to do the same.
    ASSERT(index < m_targets.size());
    const GrLightningEnd& to = m_targets[index];

    GrLightningBolt& bolt = m_bolts.emplace_back();
    bolt.age = 0;
    bolt.source = source;
    bolt.target = index;
    // The end, the lifetime and the start are drawn in this order, after the target choice and
    // before the shape. Both hints run between the centres of the two ends, not between the drawn
    // points.
    bolt.end = EndPoint(to, from.position - to.position);
    bolt.lifetime = GrEffectRangeDraw(GrEffectRangeFrom(m_params.lifetimeMin, m_params.lifetimeMax));
    bolt.start = EndPoint(from, to.position - from.position);
    if (!m_offsetCache.empty()) {
        bolt.offsets = std::move(m_offsetCache.back());
        m_offsetCache.pop_back();
    }
    // Serves a new, empty vector and a reused one alike; Shape writes by index and needs the full
    // length.
    bolt.offsets.resize(size_t(m_params.numSegments) + 2);
    Shape(bolt);
}

void CIGrLightning::OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                                   uint32_t indexCount, uint16_t* indices,
                                   const GrMatrix* transforms, const GrMatrix* camera,
                                   uint32_t* result, uint32_t requestFlags) {
    const unsigned n = m_params.numSegments;
    ASSERT_TEXT(vertexFvf == GR_EFFECT_FVF, "vertexFvf == Vertex::Fvf");
    ASSERT_TEXT(vertexCount == GetVertexCount(),
                "vertexCount == m_bolts.Count() * (m_params.numSegments * 2 + 2)");
    ASSERT_TEXT(indexCount == GetIndexCount(),
                "indexCount == m_bolts.Count() * ((m_params.numSegments - 1) * 6 + 6)");
    ASSERT(transforms);
    ASSERT(camera);
    *result = 0;

    // The eye is the origin of camera space. It is taken back through the camera first and through
    // transforms[0] second, so that it can be compared with the bolt ends.
    CVector3 eye;
    GrMatrixInverseTransformPoint(&eye, *camera, {0, 0, 0});
    GrMatrixInverseTransformPoint(&eye, transforms[0], eye);

    auto* pv = static_cast<GrEffectVertex*>(vertices);
    uint16_t* pi = indices;
    const float halfWidth = m_params.halfWidth;
    const unsigned entries = unsigned(m_colorTable.size());
    unsigned b = 0;
    for (const GrLightningBolt& bolt : m_bolts) {
        const CVector3 span = bolt.end - bolt.start;
        float length = MathSqrt(MathMagnitudeSq(span));
        // A bolt that ends where it starts has no direction: it draws as a
        // point instead of as NaN.
        const CVector3 d = length > 0 ? span * (1 / length) : CVector3{0, 0, 0};
        // Perpendicular to both the bolt and the line to the eye, which turns the flat of the
        // ribbon toward the viewer.
        CVector3 w;
        MathVec3Normalize(&w, Cross(eye - bolt.start, d));
        // Both axes are perpendicular to d but not of unit length: each is as long as the x/y part
        // of d. For d = (0.6, 0, 0.8) that is 0.6, and a bolt along z gets no jitter at all.
        const CVector3 a{d.y, -d.x, 0};
        const CVector3 bb{d.x * d.z, d.y * d.z, -(d.x * d.x + d.y * d.y)};
        // Taking the age modulo one scroll period drops only whole units of u and keeps the value
        // small. At rate 0.5 and age 5, fmod(-5, 2) is -1 and u0 becomes -0.5.
        float u0 = m_params.scrollRate != 0
                       ? std::fmod(-bolt.age, 1 / m_params.scrollRate) * m_params.scrollRate
                       : 0.0f;
        u0 += m_textureOffset;
        if (m_params.flags & GR_LIGHTNING_PHASE_TEXTURE)
            u0 += bolt.phase;
        // The n inner points cut the bolt into n + 1 steps. With length 4, n = 3 and repeatLength
        // 2, du is 0.5 and u grows by 2 from start to end.
        const float du = (length / float(n + 1)) / m_params.repeatLength;
        const uint32_t color = GrEffectRequestColor(
            m_colorTable[GrEffectRampIndex(bolt.age, m_rampRate, entries)], requestFlags);

        *pv++ = {bolt.start.x, bolt.start.y, bolt.start.z, color, u0, 0.5f};
        const float step = 1 / float(n + 1);
        float t = 0;
        float u = u0;
        for (unsigned i = 1; i <= n; ++i) {
            t += step;
            u += du;
            const CVector3 c = bolt.start + d * (t * length);
            const CVector2& o = bolt.offsets[i];
            // The offsets are fractions of the bolt's length. The same shift goes to top and
            // bottom, so the jitter bends the ribbon without changing its width.
            const CVector3 j = (a * o.y + bb * o.x) * length;
            const CVector3 top = c + w * halfWidth + j;
            const CVector3 bottom = c - w * halfWidth + j;
            *pv++ = {top.x, top.y, top.z, color, u, 0};
            *pv++ = {bottom.x, bottom.y, bottom.z, color, u, 1};
        }
        *pv++ = {bolt.end.x, bolt.end.y, bolt.end.z, color, u0 + float(n + 1) * du, 0.5f};

        // The narrowing loses nothing as long as Strike holds the number of bolts to MaxBolts.
        auto tri = [&](unsigned i0, unsigned i1, unsigned i2) {
            *pi++ = uint16_t(i0);
            *pi++ = uint16_t(i1);
            *pi++ = uint16_t(i2);
        };
        // b is the bolt's first vertex. For n = 3 the triangles are (0,2,1), (1,2,3), (2,4,3),
        // (3,4,5), (4,6,5) and (5,6,7), relative to b.
        tri(b, b + 2, b + 1);
        // Written as k + 2 <= n because n - 2 would wrap for a single segment, where the two end
        // triangles are the whole ribbon.
        for (unsigned k = 0; k + 2 <= n; ++k) {
            tri(b + 2 * k + 1, b + 2 * k + 2, b + 2 * k + 3);
            tri(b + 2 * k + 2, b + 2 * k + 4, b + 2 * k + 3);
        }
        tri(b + 2 * n - 1, b + 2 * n, b + 2 * n + 1);
        b += 2 * n + 2;
    }
    ASSERT_TEXT(pv == static_cast<GrEffectVertex*>(vertices) + vertexCount,
                "pv == (Vertex *)vertices + vertexCount");
    ASSERT_TEXT(pi == indices + indexCount, "pi == indices + indexCount");
}

CIGrLightning* IGrLightningFromHandle(HGrLightning lightning) {
    return IGrEffectFromHandle<CIGrLightning>(lightning);
}

HGrLightning GrLightningCreate(uint32_t transformIndex, float lifetimeMin, float lifetimeMax,
                               float frequency, uint32_t numSegments, float scrollRate,
                               float repeatLength, float halfWidth, float jitter,
                               uint32_t flags) {
    // With no segments the closing triangle in OutputVertices would compute 2 * n - 1 below the
    // bolt's first vertex.
    ASSERT_TEXT(numSegments >= 1, "numSegments >= 1");
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    GrLightningParams params{lifetimeMin, lifetimeMax, flags,     frequency, numSegments,
                             scrollRate,  repeatLength, halfWidth, jitter};
    return HandleCreate(new CIGrLightning(transformIndex, params), "HGrLightning",
                        GR_KEY_GEOMETRY);
}

unsigned GrLightningAddSource(HGrLightning lightning, uint32_t shape, float period,
                              float sizeMin, float sizeMax, const CVector3& position,
                              uint32_t targetMask) {
    CIGrLightning* ptr = IGrLightningFromHandle(lightning);
    GrLightningEnd source{};
    source.position = position;
    source.shape = CheckShape(shape);
    source.size = GrEffectRangeFrom(sizeMin, sizeMax);
    // The lower limit also ends the catch-up loop in GrLightningUpdate: a period of 0 would
    // subtract nothing and strike forever.
    source.period = std::max(period, GR_LIGHTNING_MIN_PERIOD);
    // Drawn from the limited period, so the phase starts no higher than the period and equal
    // sources need not strike together.
    source.phase = float(RandomStdNext()) / 32767.0f * source.period;
    source.targetMask = targetMask;
    ptr->m_sources.push_back(source);
    return unsigned(ptr->m_sources.size() - 1);
}

void GrLightningAddTarget(HGrLightning lightning, uint32_t shape, float sizeMin, float sizeMax,
                          const CVector3& position) {
    CIGrLightning* ptr = IGrLightningFromHandle(lightning);
    // Strike picks a target by its bit in a 32-bit mask, and a 33rd would have no bit.
    ASSERT_TEXT(ptr->m_targets.size() < GR_LIGHTNING_MAX_TARGETS, "m_targets.Count() < 32");
    GrLightningEnd target{};
    target.position = position;
    target.shape = CheckShape(shape);
    target.size = GrEffectRangeFrom(sizeMin, sizeMax);
    ptr->m_targets.push_back(target);
}

// The phase is kept, so setting a source often does not delay it. A shorter period can release
// several strikes at once: a phase of 0.9 with a new period of 0.25 gives three, leaving 0.15.
void GrLightningSetSource(HGrLightning lightning, unsigned index, uint32_t shape, float period,
                          float sizeMin, float sizeMax, const CVector3& position,
                          uint32_t targetMask) {
    CIGrLightning* ptr = IGrLightningFromHandle(lightning);
    ASSERT_TEXT(index < ptr->m_sources.size(), "index < m_sources.Count()");
    GrLightningEnd& source = ptr->m_sources[index];
    source.shape = CheckShape(shape);
    source.size = GrEffectRangeFrom(sizeMin, sizeMax);
    source.period = std::max(period, GR_LIGHTNING_MIN_PERIOD);
    source.targetMask = targetMask;
    // Taken before the position is overwritten. Living bolts shift by the difference and keep
    // their place on the old shape; the new shape and size count only for later strikes.
    const CVector3 moved = position - source.position;
    source.position = position;
    for (GrLightningBolt& bolt : ptr->m_bolts)
        if (bolt.source == index)
            bolt.start = bolt.start + moved;
}

void GrLightningSetTarget(HGrLightning lightning, unsigned index, uint32_t shape, float sizeMin,
                          float sizeMax, const CVector3& position) {
    CIGrLightning* ptr = IGrLightningFromHandle(lightning);
    ASSERT_TEXT(index < ptr->m_targets.size(), "index < m_targets.Count()");
    GrLightningEnd& target = ptr->m_targets[index];
    target.shape = CheckShape(shape);
    target.size = GrEffectRangeFrom(sizeMin, sizeMax);
    const CVector3 moved = position - target.position;
    target.position = position;
    // Only the end moves, so the length and direction change; OutputVertices works both out again
    // at each draw.
    for (GrLightningBolt& bolt : ptr->m_bolts)
        if (bolt.target == index)
            bolt.end = bolt.end + moved;
}

void GrLightningSetColorRamp(HGrLightning lightning, unsigned keyCount, const float* times,
                             const uint32_t* colors) {
    CIGrLightning* ptr = IGrLightningFromHandle(lightning);
    ASSERT_TEXT(keyCount, "rampKeyCount");
    ASSERT_TEXT(times, "rampTime");
    ASSERT_TEXT(colors, "rampColor");
    // A single key is a constant colour, and its time is not used.
    if (keyCount <= 1) {
        ptr->m_colorTable.assign(1, colors[0]);
        ptr->m_rampRate = 0;
        return;
    }
    // The table spans the longest lifetime, so a bolt with a shorter one dies before it reaches
    // the last colours.
    const float lifetime = ptr->m_params.lifetimeMax;
    unsigned n = GrEffectRampLength(lifetime, GR_LIGHTNING_RAMP_CAP);
    ptr->m_rampRate = GrEffectRampRate(n, lifetime);
    ptr->m_colorTable.resize(n);
    GrEffectResampleColor(ptr->m_colorTable.data(), n, ptr->m_rampRate, keyCount, times, colors);
}

// Bolts age and die first, then the survivors are re-rolled, and strikes come last. A bolt made in
// this call thus has age 0 and is shaped once.
bool GrLightningUpdate(HGrLightning lightning, float dt, uint32_t sourceMask,
                       uint32_t targetMask) {
    CIGrLightning* ptr = IGrLightningFromHandle(lightning);
    dt = std::min(dt, 1.0f);
    // A mask of ~0u asks for all; with two targets it becomes 0x3, which keeps the index in Strike
    // within m_targets.
    sourceMask &= CountMask(ptr->m_sources.size());
    targetMask &= CountMask(ptr->m_targets.size());

    GrEffectBox box;
    GrEffectBoxReset(&box);
    std::vector<GrLightningBolt>& bolts = ptr->m_bolts;
    for (size_t i = 0; i < bolts.size();) {
        GrLightningBolt& bolt = bolts[i];
        bolt.age += dt;
        if (bolt.age > bolt.lifetime) {
            // The buffer has to be taken before the last bolt is moved over this one. Removal this
            // way does not keep the bolts in order.
            ptr->m_offsetCache.push_back(std::move(bolt.offsets));
            if (i + 1 < bolts.size())
                bolt = std::move(bolts.back());
            bolts.pop_back();
            continue;  // the moved bolt is examined next
        }
        ASSERT_TEXT(bolt.start.x != float(HUGE_VAL), "position.x != (float)HUGE_VAL");
        ASSERT_TEXT(bolt.end.x != float(HUGE_VAL), "position.x != (float)HUGE_VAL");
        GrEffectBoxAdd(&box, bolt.start);
        GrEffectBoxAdd(&box, bolt.end);
        ++i;
    }
    // With no bolts the box is still as it was reset, so the earlier bounds stay.
    if (!bolts.empty())
        ptr->SetBounds(box.min, box.max);

    ptr->m_countdown -= dt;
    if (ptr->m_countdown <= 0 && ptr->m_params.frequency > 0) {
        ptr->m_textureOffset = GrEffectSignedDraw();
        // Set to a full interval, not increased by one, so a long step re-rolls once. At 10 a
        // second, a step of 0.35 s leaves 0.1 s to wait.
        ptr->m_countdown = 1 / ptr->m_params.frequency;
        for (GrLightningBolt& bolt : bolts)
            ptr->Shape(bolt);
    }

    // Sources run from the highest index down, which decides the order of the draws and who gets
    // the last room under MaxBolts. The mask has 32 bits, so later sources do not strike.
    for (unsigned i = unsigned(std::min<size_t>(ptr->m_sources.size(), 32)); i-- > 0;) {
        // A source that is masked out gains no phase, so it does not release a burst when it is
        // let in again.
        if (!(sourceMask & (1u << i)))
            continue;
        GrLightningEnd& source = ptr->m_sources[i];
        source.phase += dt;
        // The phase must exceed the period. With the step cut to one second and the smallest
        // period of 0.01, the loop makes about 100 strikes at most.
        while (source.period < source.phase) {
            source.phase -= source.period;
            ptr->Strike(i, targetMask);
        }
    }
    return !bolts.empty();
}
