// Cloth: the Verlet step, the levels, and the output the back end asks for.
#include "engine/gr/grcloth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grpriv.h"

namespace {

// Turns an acceleration into the distance it adds in one Verlet step.
constexpr float STEP_SQUARED = 0.0011111113f;  // (1/30)^2
constexpr float JUMP_DISTANCE_SQ = 1600.0f;    // a root move of 40 units in one step
constexpr float EPSILON = 1e-8f;

// While this is 0 both counts read 0, GrClothUpdate returns at once and OutputVertices writes no
// geometry.
int s_enabled = 1;

// Output scratch, shared by every cloth (used only inside OutputVertices).
CArray<CVector3> s_outPositions;
CArray<CVector3> s_outNormals;
CArray<CVector3> s_outSkinned;

// ---------------------------------------------------------------- writers

struct WriterKey {
    uint32_t sets, negate;
    // Different keys may collide: two sets without negation and one set with it both hash to 2.
    // The equality below tells them apart.
    uint32_t GetHash() const { return sets << (negate != 0); }
    bool operator==(const WriterKey& other) const {
        return sets == other.sets && negate == other.negate;
    }
};

// The table links entries through m_link and doesn't own them, so an entry must stay at its
// address once added. WriterTable's fixed array guarantees that.
struct Writer : WriterKey {
    GrClothWriteProc proc;
    CHashLink m_link;
};

// Writes one vertex after another as position, normal and N uv pairs, 24 + 8 * N bytes each, which
// has to agree with m_vertexSize. NEGATE flips the normals for the back of a double-sided cloth.
template <unsigned N, bool NEGATE>
void Write(uint8_t* dest, unsigned count, const CVector3* positions, const CVector3* normals,
           const float* texCoords) {
    float* out = reinterpret_cast<float*>(dest);
    const float sign = NEGATE ? -1.0f : 1.0f;
    for (unsigned i = 0; i < count; ++i) {
        *out++ = positions[i].x;
        *out++ = positions[i].y;
        *out++ = positions[i].z;
        *out++ = normals[i].x * sign;
        *out++ = normals[i].y * sign;
        *out++ = normals[i].z * sign;
        // Texture coordinates are packed per vertex: with N = 2, vertex 3 reads entries 12 to 15.
        for (unsigned k = 0; k < 2 * N; ++k)
            *out++ = texCoords[size_t(i) * 2 * N + k];
    }
}

struct WriterTable {
    CHashTable<Writer> table;
    // GrClothStartup registers eight writers, so GR_CLOTH_MAX_TEXTURE_SETS must be at least 4 for
    // them to fit.
    Writer writers[2 * GR_CLOTH_MAX_TEXTURE_SETS];
    unsigned count = 0;
};

// A function-local static is built on first use, so no other file's static initialisation can
// reach it too early.
WriterTable& Writers() {
    static WriterTable s_writers;
    return s_writers;
}

void Register(uint32_t sets, uint32_t negate, GrClothWriteProc proc) {
    WriterTable& w = Writers();
    Writer& entry = w.writers[w.count++];
    entry.sets = sets;
    entry.negate = negate;
    entry.proc = proc;
    w.table.Add(&entry);
}

// ---------------------------------------------------------------- helpers

CVector3 Translation(const GrMatrix& m) {
    // The translation sits in the fourth column, so a matrix acts on column vectors.
    return {m.m[0][3], m.m[1][3], m.m[2][3]};
}

float ClothDot(const CVector3& a, const CVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

CVector3 Transform(const GrMatrix& m, const CVector3& p) {
    CVector3 out;
    GrMatrixTransformPoint(&out, m, p);
    return out;
}

// The approximate reciprocal square root of the normals' own form.
float NormalScale(float lengthSq) {
    // Subtracting the float's bits from a constant and halving negates and halves its exponent, a
    // first guess at 1 / sqrt. For 4.0 this gives exactly 0.5.
    uint32_t bits = (0xBE800000u - std::bit_cast<uint32_t>(lengthSq)) / 2;
    float y = std::bit_cast<float>(bits);
    // One correction step: an input of 2 starts at 0.75 and comes out near 0.706, against a true
    // 0.707. An input of 0 gives a large but finite scale, so a zero normal multiplied by it stays
    // zero.
    return (1.47f - 0.47f * lengthSq * y * y) * y;
}

// Keeps the whole triangles whose three indices lie below count; logs how
// many were dropped.
void CheckTriangles(const char* where, unsigned count, unsigned indexCount,
                    const uint16_t* indices, CArray<uint16_t>* out) {
    out->Clear();
    unsigned dropped = 0;
    // The bound leaves out one or two trailing indices that form no triangle.
    for (unsigned i = 0; i + 3 <= indexCount; i += 3) {
        if (indices[i] >= count || indices[i + 1] >= count || indices[i + 2] >= count) {
            ++dropped;
            continue;
        }
        out->Append(indices + i, 3);
    }
    // A leftover tail counts as one more dropped triangle: seven indices mean two triangles tested
    // and one reported for the spare index.
    if (dropped || indexCount % 3)
        LogMsg(2, "%s: dropped %u triangles naming vertices beyond %u (%u indices)", where,
               dropped + (indexCount % 3 ? 1 : 0), count, indexCount);
}

CIGrCloth* Resolve(HGrCloth cloth) {
    return IGrClothFromHandle(cloth);
}

}  // namespace

// ---------------------------------------------------------------- the object

CIGrCloth::CIGrCloth(unsigned groupCount, const uint32_t* groupTransformCounts,
                     unsigned listCount, const uint32_t* transformIndices)
    : CIGrDynamicGeometry(groupCount, groupTransformCounts, listCount, transformIndices) {}

uint32_t CIGrCloth::GetIndexCount() const {
    // The index buffer already holds the back faces of a double-sided cloth, so unlike the vertex
    // count it isn't doubled here.
    return s_enabled ? m_ib[m_lodLevel].Count() : 0;
}

uint32_t CIGrCloth::GetVertexCount() const {
    if (!s_enabled)
        return 0;
    uint32_t n = m_cps[m_lodLevel].count;
    return m_doubleSided ? 2 * n : n;
}

// Fills one level's positions, indices and locked rest points. It reads m_doubleSided and
// m_numLockedVerts, so both must be set first, and the locked count must not exceed count, which
// both callers check.
void CIGrCloth::BuildLevel(unsigned lod, unsigned count, const uint8_t* positions,
                           unsigned stride, unsigned indexCount, const uint16_t* indices) {
    GrClothLevel& level = m_cps[lod];
    level.count = count;
    level.current = 0;
    level.positions[0].SetCount(count);
    level.positions[1].SetCount(count);
    CArray<uint16_t>& ib = m_ib[lod];
    ib.SetCount(0);
    ib.Append(indices, indexCount);
    if (m_doubleSided) {
        // Back faces are appended with reversed winding and indices moved up by count: with four
        // vertices, (0, 1, 2) gains (6, 5, 4). Keeping the front faces in the first half matters,
        // because Step builds its normals from that half alone.
        for (unsigned i = 0; i + 3 <= indexCount; i += 3) {
            const uint16_t back[3] = {uint16_t(indices[i + 2] + count),
                                      uint16_t(indices[i + 1] + count),
                                      uint16_t(indices[i] + count)};
            ib.Append(back, 3);
        }
    }
    CVector3* current = level.positions[0].Ptr();
    // Copies the first 12 bytes of each stride, so the same code reads interleaved vertices and a
    // bare array of positions.
    for (unsigned i = 0; i < count; ++i)
        std::memcpy(&current[i], positions + size_t(i) * stride, sizeof(CVector3));
    level.lockedRest.SetCount(m_numLockedVerts);
    for (unsigned i = 0; i < m_numLockedVerts; ++i)
        level.lockedRest[i] = current[i];
    level.lockedWorld.SetCount(m_numLockedVerts);
    // Equal current and previous positions mean the cloth starts with no speed.
    if (count)
        std::memcpy(level.positions[1].Ptr(), current, size_t(count) * sizeof(CVector3));
    m_levelVertexCount[lod] = count;
}

// Advances the selected level by at most one step: follow the root, integrate, relax springs and
// push out of colliders for the given passes, then refresh bounds and normals. The vertex group
// bones index transforms unchecked here, so GrClothUpdate tests them against the transform count
// first.
void CIGrCloth::Step(float dt, unsigned passes, unsigned transformCount,
                     const GrMatrix* transforms, CVector3 force, float inertiaDivisor) {
    // The fixed step: at most one per call.
    m_accumulator -= dt;
    // What remains in the accumulator is the time until the next step is due, and a call that
    // doesn't use it up changes nothing else.
    if (m_accumulator > 0)
        return;
    m_accumulator += GR_CLOTH_STEP;
    // A dt longer than the step leaves a debt, which is dropped. After a slow frame the cloth
    // falls behind instead of running several steps to catch up.
    if (m_accumulator < 0)
        m_accumulator = 0;

    if (inertiaDivisor == 0)
        inertiaDivisor = EPSILON;
    GrClothLevel& level = m_cps[m_lodLevel];
    const unsigned n = level.count;
    const GrMatrix& root = transforms[m_vertGroups[0]];
    bool jump = false;

    // On the first step after a reset the positions are still in the root's own space. They are
    // moved into world space here, and the spring lengths take on the root's scale.
    if (m_resetPending) {
        m_rootLast = root;
        m_rootBefore = root;
        m_rootScale = GrMatrixGetMaxScale(root);
        if (m_rootScale != 1.0f)
            for (GrClothLevel& l : m_cps)
                for (GrClothSpring& s : l.springs)
                    s.length *= m_rootScale;
        // The current level is enough: SetLevel fills the other level's positions from this one
        // when it switches.
        for (unsigned a = 0; a < 2; ++a)
            for (CVector3& p : level.positions[a])
                p = Transform(root, p);
        m_resetPending = 0;
        jump = true;
    }

    // After a reset m_rootLast equals root, so moved is zero and this branch isn't taken on top of
    // the one above.
    const CVector3 moved = Translation(root) - Translation(m_rootLast);
    if (MathMagnitudeSq(moved) > JUMP_DISTANCE_SQ) {
        // Shifting both buffers by the same vector carries the cloth along with its shape intact,
        // so the springs don't have to drag it across the gap.
        for (unsigned a = 0; a < 2; ++a)
            for (CVector3& p : level.positions[a])
                p = p + moved;
        jump = true;
    }
    // On a jump the two root matrices are made equal, so OutputVertices doesn't blend across the
    // distance.
    m_rootBefore = jump ? root : m_rootLast;
    m_rootLast = root;

    const float scale = GrMatrixGetMaxScale(root);
    // A root of no size has no scale to follow; its springs keep their lengths.
    if (std::fabs(scale - m_rootScale) > EPSILON && m_rootScale > EPSILON && scale > EPSILON) {
        // Lengths follow the change of scale, not the scale itself: going from 1 to 2 and then to
        // 3 multiplies by 2 and then by 1.5. All levels are updated so a later level switch finds
        // its springs in proportion.
        const float ratio = scale / m_rootScale;
        for (GrClothLevel& l : m_cps)
            for (GrClothSpring& s : l.springs)
                s.length *= ratio;
        m_rootScale = scale;
    }

    // Inertia: the cloth trails behind a moving root.
    const CVector3 velocity = Translation(m_rootLast) - Translation(m_rootBefore);
    // The root's offset over one step. Multiplied by 30 steps a second it becomes a speed: a move
    // of 0.5 along x with a divisor of 2 adds -7.5 to the force in x.
    float length = MathMagnitudeSq(velocity);
    MathFastSqrt(length);
    if (length > EPSILON && !jump)
        force = force + velocity * (-30.0f / inertiaDivisor);

    ASSERT_TEXT(m_vertGroups.Count() >= m_numLockedVerts,
                "m_vertGroups.Count() >= m_numLockedVerts");

    // Integration over the previous positions, then the roles swap.
    {
        CVector3* current = level.Current();
        CVector3* previous = level.Previous();
        // Verlet integration holds speed as the difference between the two buffers. With previous
        // 1, current 3 and no push the result is 3 * 2 - 1 = 5, written over the older value
        // because it isn't needed again.
        const CVector3 push = force * STEP_SQUARED;
        for (unsigned i = 0; i < n; ++i)
            previous[i] = current[i] * 2.0f - previous[i] + push;
        // From here Current() returns the new positions and Previous() the ones before them, so p
        // below must be fetched after this line.
        level.current ^= 1;
    }

    // The targets of the locked vertices depend only on the bones, so they are worked out once and
    // copied back at the end of each pass.
    const unsigned locked = std::min(m_numLockedVerts, n);
    for (unsigned i = 0; i < locked; ++i)
        level.lockedWorld[i] = Transform(transforms[m_vertGroups[i]], level.lockedRest[i]);

    CVector3* p = level.Current();
    for (unsigned pass = 0; pass < passes; ++pass) {
        // Springs are relaxed one after another in place, each seeing the moves of those before
        // it, so their order affects the result.
        for (const GrClothSpring& s : level.springs) {
            CVector3& a = p[s.index[0]];
            CVector3& b = p[s.index[1]];
            const CVector3 e = b - a;
            const float r = s.length;
            // This avoids a square root: t / 2r is one Newton step from r towards the length of e,
            // and 2r / t approximates the reciprocal of that length. For r = 2 and a length of 3,
            // t is 13, the estimate 3.25 and f about 0.192, so the spring shrinks to about 1.85.
            // At rest length the estimate equals r and f is 0.
            const float t = r * r + MathMagnitudeSq(e);
            float twiceR = 2.0f * r;
            float inverseT = t;
            const float lengthEstimate = t * MathFastRecip(twiceR);
            // The cap at 1 limits the correction for very short springs, where the reciprocal
            // length would be above 1.
            const float k = std::min(2.0f * r * MathFastRecip(inverseT), 1.0f);
            const float f = (lengthEstimate - r) * k * 0.5f;
            // Both ends move by the same amount, locked vertices included. Those are put back at
            // the end of the pass.
            a = a + e * f;
            b = b - e * f;
        }
        for (const GrClothCollider& c : m_colliders) {
            if (c.bone >= transformCount)
                continue;  // checked before the passes; kept out here too
            const GrMatrix& m = transforms[c.bone];
            const CVector3 centre = Transform(m, c.point);
            CVector3 axis;
            // The bone's scale would stretch the direction, and the projections below need a unit
            // axis.
            GrMatrixTransformVector(&axis, m, c.direction);
            MathVec3Normalize(&axis, axis);
            const float radius = c.radius * GrMatrixGetMaxScale(m);
            const float radiusSq = radius * radius;
            // Locked vertices come first in the arrays and follow their bones, so colliders leave
            // them alone.
            for (unsigned i = m_numLockedVerts; i < n; ++i) {
                CVector3& q = p[i];
                switch (c.type) {
                // The cylinder starts at centre and runs on without end along axis, as vertices
                // behind the start are ignored.
                case GR_CLOTH_COLLIDER_CYLINDER: {
                    const CVector3 v = q - centre;
                    const float along = ClothDot(v, axis);
                    if (along >= 0) {
                        const CVector3 w = v - axis * along;
                        const float d = MathMagnitudeSq(w);
                        // The distance is again estimated without a root, as (d + r * r) / 2r.
                        // With radius 2 and a vertex 1 away the estimate is 1.25, so it moves out
                        // to about 1.6 and later passes bring it nearer to 2. A zero radius fails
                        // the test and never reaches the division.
                        if (d < radiusSq)
                            q = centre + axis * along +
                                w * (radius / ((d + radiusSq) / (2 * radius) + EPSILON));
                    }
                    break;
                }
                // The axis is the plane's normal. A vertex behind the plane moves along it by the
                // missing distance: ac = 5 and ap = 3 push it by 2.
                case GR_CLOTH_COLLIDER_PLANE: {
                    const float ac = ClothDot(axis, centre), ap = ClothDot(axis, q);
                    if (ap < ac)
                        q = q + axis * (ac - ap);
                    break;
                }
                case GR_CLOTH_COLLIDER_SPHERE: {
                    const CVector3 v = q - centre;
                    const float d = MathMagnitudeSq(v);
                    // The same estimate as for the cylinder, measured from the centre instead of
                    // the axis.
                    if (d < radiusSq)
                        q = centre + v * (radius / ((d + radiusSq) / (2 * radius) + EPSILON));
                    break;
                }
                // GrClothAddCollider refuses types outside the range.
                default:
                    ASSERT_TEXT(false, "No valid case for switch variable 'curr->type'");
                }
            }
        }
        // Last in the pass, so that the springs of the next pass pull against the true attachment
        // points and the step ends with them in place.
        for (unsigned i = 0; i < locked; ++i)
            p[i] = level.lockedWorld[i];
    }

    // After a jump the previous positions are set to the current ones. This takes away the speed
    // the move would otherwise leave and gives OutputVertices nothing to blend between.
    if (jump && n)
        std::memcpy(level.Previous(), p, size_t(n) * sizeof(CVector3));

    // Bounds in the root's space: all eight corners of the box go back
    // through the root, so a turned root still gets a box that holds them.
    if (n) {
        CVector3 lo = p[0], hi = p[0];
        for (unsigned i = 1; i < n; ++i) {
            lo = {std::min(lo.x, p[i].x), std::min(lo.y, p[i].y), std::min(lo.z, p[i].z)};
            hi = {std::max(hi.x, p[i].x), std::max(hi.y, p[i].y), std::max(hi.z, p[i].z)};
        }
        GrMatrix inverse = m_rootLast;
        GrMatrixInvert(&inverse);
        CVector3 boxLo{}, boxHi{};
        // The three low bits of corner pick the high or low side of x, y and z: corner 5 is high
        // x, low y, high z.
        for (unsigned corner = 0; corner < 8; ++corner) {
            const CVector3 c = {corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y,
                                corner & 4 ? hi.z : lo.z};
            const CVector3 q = Transform(inverse, c);
            if (!corner) {
                boxLo = boxHi = q;
                continue;
            }
            boxLo = {std::min(boxLo.x, q.x), std::min(boxLo.y, q.y), std::min(boxLo.z, q.z)};
            boxHi = {std::max(boxHi.x, q.x), std::max(boxHi.y, q.y), std::max(boxHi.z, q.z)};
        }
        // A cloth driven out of range (outside data can do it) keeps the
        // bounds it had: a box of infinities or NaN has no sphere.
        if (std::isfinite(boxLo.x) && std::isfinite(boxLo.y) && std::isfinite(boxLo.z) &&
            std::isfinite(boxHi.x) && std::isfinite(boxHi.y) && std::isfinite(boxHi.z) &&
            std::isfinite(MathMagnitudeSq(boxHi - boxLo)))
            SetBounds(boxLo, boxHi);
    }

    // Normals: the face normals summed at each corner.
    m_normalsPrev = m_normals;
    // The last step's normals were saved just above, because OutputVertices blends between the two
    // sets.
    m_normals.SetCount(n);
    std::fill(m_normals.begin(), m_normals.end(), CVector3{0, 0, 0});
    const CArray<uint16_t>& ib = m_ib[m_lodLevel];
    // The second half holds the back faces, whose indices start at n and would run past m_normals.
    const unsigned triangleIndices = m_doubleSided ? ib.Count() / 2 : ib.Count();
    for (unsigned i = 0; i + 3 <= triangleIndices; i += 3) {
        const unsigned ia = ib[i], ibx = ib[i + 1], ic = ib[i + 2];
        CVector3 normal;
        // The cross product isn't normalised, so a larger triangle weighs more in the sum at its
        // corners.
        MathCross(&normal, p[ibx] - p[ia], p[ic] - p[ia]);
        m_normals[ia] = m_normals[ia] + normal;
        m_normals[ibx] = m_normals[ibx] + normal;
        m_normals[ic] = m_normals[ic] + normal;
    }
    if (m_flags & GR_CLOTH_NORMALIZE)
        for (CVector3& normal : m_normals)
            normal = normal * NormalScale(MathMagnitudeSq(normal));
}

// Switches the level and carries the shape over. Levels share their leading vertices, so going
// down copies the ones the coarser level keeps, and going up rebuilds the rest from the refinement
// weights.
void CIGrCloth::SetLevel(unsigned level) {
    if (level > m_numLodLevels - 1)
        level = m_numLodLevels - 1;
    if (level == m_lodLevel)
        return;
    // Makes the next update step at once, and until then OutputVertices draws the current
    // positions unblended.
    m_accumulator = 0;
    GrClothLevel& from = m_cps[m_lodLevel];
    GrClothLevel& to = m_cps[level];
    // Normals of vertices the old level lacked start at zero.
    const unsigned known = m_normals.Count();
    m_normals.SetCount(to.count);
    m_normalsPrev.SetCount(to.count);
    for (unsigned i = known; i < to.count; ++i)
        m_normals[i] = m_normalsPrev[i] = CVector3{0, 0, 0};
    const unsigned shared = std::min(from.count, to.count);
    const CVector3* source = from.Current();
    // Both buffers get the current positions, so the cloth loses its speed at a switch.
    for (unsigned a = 0; a < 2; ++a)
        if (shared)
            std::memcpy(to.positions[a].Ptr(), source, size_t(shared) * sizeof(CVector3));
    if (level == 0) {
        // Refinement entries name vertices of level 1, so level 0 can only be rebuilt from there.
        ASSERT_TEXT(level == 0 && m_lodLevel == 1, "newLod == 0 && m_lodLevel == 1");
        for (unsigned i = shared; i < to.count; ++i) {
            // Entries start at the first vertex level 1 lacks: with 10 of 16 vertices shared,
            // vertex 12 uses entry 2. Weights of 0.5, 0.5 and 0 would place it midway between its
            // first two sources.
            const GrClothRefinement& r = m_refinement[i - shared];
            const CVector3 point = source[r.index[0]] * r.weight[0] +
                                   source[r.index[1]] * r.weight[1] +
                                   source[r.index[2]] * r.weight[2];
            to.positions[0][i] = point;
            to.positions[1][i] = point;
        }
    }
    // Set last, since the assert above still needs the old level.
    m_lodLevel = level;
}

// Blends the last two steps for the moment being drawn and writes vertices and indices into the
// caller's buffers. Their sizes must come from GetVertexCount and GetIndexCount at the same level,
// which the asserts check.
void CIGrCloth::OutputVertices(uint32_t vertexCount, void* vertices, uint32_t vertexFvf,
                               uint32_t indexCount, uint16_t* indices,
                               const GrMatrix* transforms, const GrMatrix*, uint32_t* result,
                               uint32_t) {
    *result = 1;
    if (!s_enabled)
        return;  // both counts were 0: there is nothing to write
    ASSERT_TEXT(vertexFvf == m_fvf, "vertexFvf == m_fvf");
    ASSERT_TEXT(indexCount == m_ib[m_lodLevel].Count(), "indexCount == m_ib[m_lodLevel].Count()");
    ASSERT_TEXT(vertexCount == GetVertexCount(), "vertexCount == GetVertexCount()");
    GrClothLevel& level = m_cps[m_lodLevel];
    const unsigned n = level.count;
    ASSERT_TEXT(n <= m_restPositions.Count(), "verts <= m_restPositions.Count()");
    ASSERT_TEXT(n == m_normals.Count() && n == m_normalsPrev.Count(),
                "verts == m_normals.Count() && verts == m_normalsPrev.Count()");

    // The accumulator is the time left until the next step. Just after a step it is nearly full
    // and alpha is near 0, showing the previous positions, and as it runs down alpha reaches 1 and
    // the current ones. Drawing therefore trails the simulation by up to one step.
    const float alpha = 1.0f - m_accumulator / GR_CLOTH_STEP;
    // The root is blended with the same alpha as the vertices, or the cloth would slide against
    // its bone between steps. Its inverse takes world positions into the root's space, and
    // transforms[0] then places them for this draw.
    GrMatrix root;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c)
            root.m[r][c] =
                m_rootBefore.m[r][c] + (m_rootLast.m[r][c] - m_rootBefore.m[r][c]) * alpha;
    root.flags = m_rootBefore.flags | m_rootLast.flags;
    GrMatrixInvert(&root);
    GrMatrix out;
    GrMatrixMultiply(&out, transforms[0], root);

    s_outPositions.SetCount(n);
    s_outNormals.SetCount(n);
    CVector3* positions = s_outPositions.Ptr();
    ASSERT_TEXT(m_vertGroups.Count() >= m_numLockedVerts,
                "m_vertGroups.Count() >= m_numLockedVerts");
    const unsigned locked = std::min(m_numLockedVerts, n);
    // Locked vertices skip the blend and follow this draw's bones directly from the rest pose, so
    // they stay attached.
    for (unsigned i = 0; i < locked; ++i)
        positions[i] = Transform(transforms[m_vertGroups[i]], m_restPositions[i]);
    const CVector3* current = level.Current();
    const CVector3* previous = level.Previous();
    for (unsigned i = locked; i < n; ++i)
        positions[i] = Transform(out, previous[i] + (current[i] - previous[i]) * alpha);
    // A cloth made with the soft-lock flag but never given its weights
    // (GrClothSetSoftLock checks them) is simulated in full.
    if ((m_flags & GR_CLOTH_SOFT_LOCK) &&
        m_softLock.Count() == m_cps[0].GetPositionCount() - m_numLockedVerts) {
        ASSERT_TEXT(m_vertGroups.Count() >= n, "m_vertGroups.Count() >= verts");
        s_outSkinned.SetCount(n);
        for (unsigned i = locked; i < n; ++i) {
            // Where the bone alone would put the vertex. A weight of 0 keeps the simulated
            // position, 1 takes this one, and values between mix the two.
            const CVector3 s = Transform(transforms[m_vertGroups[i]], m_restPositions[i]);
            s_outSkinned[i] = s;
            positions[i] = positions[i] + (s - positions[i]) * m_softLock[i - m_numLockedVerts];
        }
    }
    for (unsigned i = 0; i < n; ++i) {
        // On level 1 the latest normals are used as they stand, and only level 0 blends them.
        const CVector3 normal = m_lodLevel == 0
                                    ? m_normalsPrev[i] + (m_normals[i] - m_normalsPrev[i]) * alpha
                                    : m_normals[i];
        GrMatrixTransformVector(&s_outNormals[i], out, normal);
    }

    auto* dest = static_cast<uint8_t*>(vertices);
    // The lookup finds nothing until GrClothStartup has registered the writers.
    GrClothWriteProc front = GrClothFindWriter(m_texCoordSets, 0);
    ASSERT_TEXT(front, "output");
    front(dest, n, positions, s_outNormals.Ptr(), m_texCoords.Ptr());
    if (m_doubleSided) {
        GrClothWriteProc back = GrClothFindWriter(m_texCoordSets, 1);
        ASSERT_TEXT(back, "output");
        // The back copy starts right after the n front vertices, which is where BuildLevel's
        // shifted indices point.
        back(dest + size_t(n) * m_vertexSize, n, positions, s_outNormals.Ptr(),
             m_texCoords.Ptr());
    }
    if (indexCount)
        std::memcpy(indices, m_ib[m_lodLevel].Ptr(), size_t(indexCount) * 2);
}

// ---------------------------------------------------------------- operations

CIGrCloth* IGrClothFromHandle(HGrCloth cloth) {
    // The handle key covers geometry in general, so the cast is what turns away a handle to some
    // other kind of geometry.
    auto* object = dynamic_cast<CIGrCloth*>(GrIdFromHandle(cloth, GR_KEY_GEOMETRY, DDI_GEOMETRY));
    ASSERT_TEXT(object, "cloth");
    return object;
}

// Builds a cloth from interleaved vertices of position and uv sets, in which the locked ones come
// first. Unusable counts are refused before anything is allocated. Bad bones and triangles are
// logged and then replaced or dropped, so the cloth is still made.
HGrCloth GrClothCreate(unsigned textureSetCount, unsigned vertexCount, const float* vertices,
                       unsigned indexCount, const uint16_t* indices, unsigned lockedCount,
                       const uint32_t* vertexGroups, unsigned groupCount,
                       const uint32_t* groupTransformCounts, unsigned listCount,
                       const uint32_t* transformIndices, uint32_t flags) {
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    const bool softLock = flags & GR_CLOTH_SOFT_LOCK;
    // A soft-locked cloth blends every vertex with its bone and so needs a group for each,
    // otherwise the locked vertices are enough.
    const unsigned groups = softLock ? vertexCount : lockedCount;
    // The root is the first vertex group's bone: a cloth needs at least one.
    if (textureSetCount < 1 || textureSetCount > GR_CLOTH_MAX_TEXTURE_SETS || !vertexCount ||
        vertexCount > 65536 || lockedCount > vertexCount || !groups) {
        // 65536 is the most vertices a 16-bit index can name.
        LogMsg(2,
               "GrClothCreate: unusable cloth (%u texture sets, %u vertices, %u locked, "
               "soft lock %d)",
               textureSetCount, vertexCount, lockedCount, int(softLock));
        return nullptr;
    }
    auto* cloth = new CIGrCloth(groupCount, groupTransformCounts, listCount, transformIndices);
    cloth->m_flags = flags;
    cloth->m_doubleSided = flags & GR_CLOTH_DOUBLE_SIDED;
    // Back indices are shifted up by the vertex count and must still fit 16 bits. The field and
    // the flag are cleared together, and before BuildLevel reads the field.
    if (cloth->m_doubleSided && vertexCount > GR_CLOTH_MAX_DOUBLE_SIDED) {
        LogMsg(2, "GrClothCreate: %u vertices are too many for a double-sided cloth; drawn "
                  "single-sided",
               vertexCount);
        cloth->m_doubleSided = 0;
        cloth->m_flags &= ~GR_CLOTH_DOUBLE_SIDED;
    }
    cloth->m_texCoordSets = textureSetCount;
    // One bit per texture set from bit 8 up: two sets give 0x300 beside the position and normal
    // bits.
    cloth->m_fvf = ((1u << textureSetCount) - 1) << 8 | GR_FVF_POSITION | GR_FVF_NORMAL;
    cloth->m_vertexSize = GrFvfGetVertexSize(cloth->m_fvf);
    cloth->m_numLockedVerts = lockedCount;

    cloth->m_vertGroups.SetCount(groups);
    unsigned badBones = 0;
    for (unsigned i = 0; i < groups; ++i) {
        // Without a group list every vertex follows bone 0.
        uint32_t bone = vertexGroups ? vertexGroups[i] : 0;
        if (bone >= cloth->m_groupCount) {
            ++badBones;
            bone = 0;
        }
        cloth->m_vertGroups[i] = bone;
    }
    if (badBones)
        LogMsg(2, "GrClothCreate: %u vertex groups name bones beyond %u; they follow bone 0",
               badBones, cloth->m_groupCount);

    // Input vertices carry no normals: with two texture sets the stride is 12 + 16 = 28 bytes.
    const unsigned stride = 12 + 8 * textureSetCount;
    const auto* bytes = reinterpret_cast<const uint8_t*>(vertices);
    cloth->m_restPositions.SetCount(vertexCount);
    cloth->m_texCoords.SetCount(vertexCount * 2 * textureSetCount);
    for (unsigned i = 0; i < vertexCount; ++i) {
        std::memcpy(&cloth->m_restPositions[i], bytes + size_t(i) * stride, 12);
        std::memcpy(&cloth->m_texCoords[i * 2 * textureSetCount], bytes + size_t(i) * stride + 12,
                    8 * textureSetCount);
    }

    CArray<uint16_t> checked;
    CheckTriangles("GrClothCreate", vertexCount, indexCount, indices, &checked);
    cloth->BuildLevel(0, vertexCount, bytes, stride, checked.Count(), checked.Ptr());
    // Zeroed and sized now, so a cloth drawn before its first step passes the normal count check
    // in OutputVertices.
    cloth->m_normals.SetCount(vertexCount);
    cloth->m_normalsPrev.SetCount(vertexCount);
    for (unsigned i = 0; i < vertexCount; ++i)
        cloth->m_normals[i] = cloth->m_normalsPrev[i] = CVector3{0, 0, 0};
    return HandleCreate(cloth, "HGrCloth", GR_KEY_GEOMETRY);
}

// Replaces the springs of one level. Level 1 has to exist first, and lengths are given unscaled,
// before the first update, because that is when Step applies the root's scale to them.
void GrClothSetSprings(HGrCloth handle, unsigned lod, unsigned count, const uint16_t* pairs,
                       const float* lengths) {
    CIGrCloth* cloth = Resolve(handle);
    if (lod >= cloth->m_numLodLevels) {
        LogMsg(2, "GrClothSetSprings: the cloth has no level %u", lod);
        return;
    }
    GrClothLevel& level = cloth->m_cps[lod];
    level.springs.Clear();
    level.springs.Reserve(count);
    unsigned dropped = 0;
    for (unsigned i = 0; i < count; ++i) {
        const GrClothSpring s = {{pairs[2 * i], pairs[2 * i + 1]}, lengths[i]};
        // NaN compares false with everything, so the sign test alone would let it through to the
        // solver.
        if (s.index[0] >= level.count || s.index[1] >= level.count || !std::isfinite(s.length) ||
            s.length < 0) {
            ++dropped;
            continue;
        }
        level.springs.Add(s);
    }
    if (dropped)
        LogMsg(2, "GrClothSetSprings: dropped %u of %u springs (vertices beyond %u or bad "
                  "lengths)",
               dropped, count, level.count);
    // Step relaxes springs in stored order, so sorting by vertex pair makes the result depend on
    // the pairs and not on the order the caller listed them in.
    std::sort(level.springs.begin(), level.springs.end(),
              [](const GrClothSpring& a, const GrClothSpring& b) {
                  return a.index[0] != b.index[0] ? a.index[0] < b.index[0]
                                                  : a.index[1] < b.index[1];
              });
}

void GrClothAddCollider(HGrCloth handle, unsigned type, unsigned bone, const CVector3& point,
                        const CVector3& direction, float radius) {
    CIGrCloth* cloth = Resolve(handle);
    if (type >= GR_CLOTH_COLLIDER_TYPES) {
        LogMsg(2, "GrClothAddCollider: unknown collider type %u", type);
        return;
    }
    // The bone isn't checked here, since the number of transforms is known only once GrClothUpdate
    // has a model.
    cloth->m_colliders.Add(GrClothCollider{type, bone, point, direction, radius});
}

// Adds a coarser level made of the first vertexCount vertices of level 0. It takes level 0's
// current positions as the rest pose, so it belongs before the first update, which moves them into
// world space.
void GrClothSetLod1(HGrCloth handle, unsigned vertexCount, unsigned indexCount,
                    const uint16_t* indices, const float* weights,
                    const uint16_t* refinementIndices) {
    CIGrCloth* cloth = Resolve(handle);
    const unsigned full = cloth->m_cps[0].GetPositionCount();
    // The locked vertices must all be in the new level, and a second level can be added just once.
    if (vertexCount < cloth->m_numLockedVerts || vertexCount > full || !vertexCount ||
        cloth->m_numLodLevels != 1 || cloth->m_lodLevel != 0) {
        LogMsg(2, "GrClothSetLod1: a second level of %u vertices does not fit (%u vertices, %u "
                  "locked, %u levels)",
               vertexCount, full, cloth->m_numLockedVerts, cloth->m_numLodLevels);
        return;
    }
    CArray<uint16_t> checked;
    CheckTriangles("GrClothSetLod1", vertexCount, indexCount, indices, &checked);
    cloth->BuildLevel(1, vertexCount, reinterpret_cast<const uint8_t*>(cloth->m_cps[0].Current()),
                      sizeof(CVector3), checked.Count(), checked.Ptr());
    cloth->m_refinement.SetCount(full - vertexCount);
    unsigned bad = 0;
    for (unsigned i = vertexCount; i < full; ++i) {
        GrClothRefinement& r = cloth->m_refinement[i - vertexCount];
        // Three weights and three indices per missing vertex: with 10 of 16 kept, vertex 12 reads
        // entries 6 to 8.
        const unsigned k = 3 * (i - vertexCount);
        for (unsigned j = 0; j < 3; ++j) {
            r.weight[j] = weights[k + j];
            r.index[j] = refinementIndices[k + j];
            if (r.index[j] >= vertexCount) {
                // An index outside level 1 contributes nothing.
                ++bad;
                // Index 0 with weight 0 keeps SetLevel's lookup in range while adding nothing to
                // the sum.
                r.index[j] = 0;
                r.weight[j] = 0;
            }
        }
    }
    if (bad)
        LogMsg(2, "GrClothSetLod1: dropped %u refinement indices beyond %u", bad, vertexCount);
    // Raised last: until then SetLevel clamps to level 0 and GrClothSetSprings refuses level 1.
    cloth->m_numLodLevels = 2;
}

void GrClothSetSoftLock(HGrCloth handle, unsigned count, const float* weights) {
    CIGrCloth* cloth = Resolve(handle);
    const unsigned full = cloth->m_cps[0].GetPositionCount();
    // There must be one weight per vertex that isn't locked, and a bone group for every vertex,
    // which GrClothCreate sets up when given the soft-lock flag.
    if (count != full - cloth->m_numLockedVerts || cloth->m_vertGroups.Count() < full) {
        LogMsg(2, "GrClothSetSoftLock: %u weights for %u free vertices with %u vertex groups",
               count, full - cloth->m_numLockedVerts, cloth->m_vertGroups.Count());
        return;
    }
    cloth->m_softLock.SetCount(count);
    if (count)
        std::memcpy(cloth->m_softLock.Ptr(), weights, size_t(count) * sizeof(float));
    cloth->m_flags |= GR_CLOTH_SOFT_LOCK;
}

void GrClothSetLod(HGrCloth handle, unsigned level) {
    Resolve(handle)->SetLevel(level);
}

// Looks up the submodel's transforms, checks the cloth's bones against them and runs Step.
void GrClothUpdate(HGrCloth handle, float dt, unsigned passes, HGrModel model,
                   unsigned submodel, const CVector3& force, float inertiaDivisor) {
    CIGrCloth* cloth = Resolve(handle);
    // A pending reset goes through even with no time passed, so a new cloth can be placed at its
    // root straight away.
    if (!s_enabled || (dt < EPSILON && !cloth->m_resetPending))
        return;
    GrModelObject* object = IGrModelLookup(model);
    cloth->m_ownerTag = IGrModelGetTag(object);
    unsigned count = 0;
    const GrMatrix* transforms = nullptr;
    IGrModelGetSubmodelTransforms(object, submodel, &count, &transforms);
    // Bones come from the model file: those the model lacks stop the step.
    bool usable = true;
    for (uint32_t bone : cloth->m_vertGroups)
        usable = usable && bone < count;
    unsigned badColliders = 0;
    for (const GrClothCollider& c : cloth->m_colliders)
        badColliders += c.bone >= count;
    // Logged once per cloth, as the same mismatch would come up again on each update.
    if ((!usable || badColliders) && !cloth->m_badBonesLogged) {
        cloth->m_badBonesLogged = 1;
        LogMsg(2, "GrClothUpdate: model 0x%x has %u transforms; %s%u colliders skipped",
               cloth->m_ownerTag, count, usable ? "" : "vertex groups beyond them, ",
               badColliders);
    }
    // A missing group bone leaves a vertex with nothing to follow, so the whole step is dropped.
    // Colliders with missing bones are merely skipped inside Step.
    if (!usable)
        return;
    cloth->Step(dt, passes, count, transforms, force, inertiaDivisor);
}

void GrClothEnable(int on) {
    s_enabled = on;
}

int GrClothIsEnabled() {
    return s_enabled;
}

void GrClothStartup() {
    WriterTable& w = Writers();
    // A second call does nothing, which keeps entries from being registered twice and the array
    // from overflowing.
    if (w.count)
        return;
    // The table has to know where the link sits inside Writer before the first entry is added.
    w.table.Init(MemberOffset(&Writer::m_link));
    Register(1, 0, Write<1, false>);
    Register(2, 0, Write<2, false>);
    Register(3, 0, Write<3, false>);
    Register(4, 0, Write<4, false>);
    Register(1, 1, Write<1, true>);
    Register(2, 1, Write<2, true>);
    Register(3, 1, Write<3, true>);
    Register(4, 1, Write<4, true>);
}

GrClothWriteProc GrClothFindWriter(unsigned textureSets, int negate) {
    WriterTable& w = Writers();
    // Before startup the table hasn't been initialised, so it isn't searched.
    if (!w.count)
        return nullptr;
    // A non-zero negate is brought down to 1, the value the writers were registered under.
    const Writer* entry = w.table.Find(WriterKey{textureSets, uint32_t(negate != 0)});
    return entry ? entry->proc : nullptr;
}
