// Sight data: import and the line and capsule tests (see sight.h).
#include "engine/map/sight/sight.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/mapfile.h"
#include "engine/map/services/mschunk.h"

namespace sight {

constexpr unsigned NODE_HEADER = 16;

uint32_t Word(const CArray<uint8_t>& block, uint32_t offset) {
    return ByteLoadLe32(block.Ptr() + offset);
}

float Float(const CArray<uint8_t>& block, uint32_t offset) {
    const uint32_t bits = Word(block, offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The node at offset and, once, everything below it; its depth (1 for a
// leaf) in *depth. Children lie after their parent, so the walk ends.
bool CheckNode(const CSight* s, uint32_t offset, unsigned level, CArray<uint8_t>* reached) {
    if (level > SIGHT_MAX_DEPTH)
        return false;
    const uint32_t size = s->nodes.Count();
    // Testing offset > size first keeps size - offset from wrapping round; CheckModel uses the
    // same order.
    if (offset > size || size - offset < NODE_HEADER)
        return false;
    if ((*reached)[offset])
        return false;  // reached twice: not a tree
    (*reached)[offset] = 1;
    const uint32_t count = Word(s->nodes, offset + 12);
    // Dividing the space left cannot overflow as count * 4 could. With 40 bytes from offset to the
    // end, at most (40 - 16) / 4 = 6 indices fit.
    if (count > (size - offset - NODE_HEADER) / 4)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (Word(s->nodes, offset + NODE_HEADER + 4 * i) >= s->placements.Count())
            return false;
    for (unsigned c = 0; c < 2; ++c) {
        const uint32_t child = Word(s->nodes, offset + 4 * c);
        if (!child)
            continue;
        // A child must lie after its parent, so no cycle can form and 0, the root's offset, is
        // free to mean no child. The recursive call checks the child's own bounds.
        if (child <= offset || !CheckNode(s, child, level + 1, reached))
            return false;
    }
    return true;
}

// Checks one model and its solids so that TestPlacements can read them without bounds checks. A
// solid takes 8 bytes of flags and plane count, then 16 per plane.
bool CheckModel(const CSight* s, uint32_t offset) {
    const uint32_t size = s->models.Count();
    if (offset > size || size - offset < 4)
        return false;
    const uint32_t solids = Word(s->models, offset);
    if (solids > (size - offset - 4) / 4)
        return false;
    for (uint32_t i = 0; i < solids; ++i) {
        const uint32_t solid = Word(s->models, offset + 4 + 4 * i);
        if (solid > size || size - solid < 8)
            return false;
        const uint32_t planes = Word(s->models, solid + 4);
        if (planes > (size - solid - 8) / 16)
            return false;
    }
    return true;
}

// What one walk carries: the whole segment in world space and, in fraction, the nearest hit so
// far, which starts at 1.0 and only falls.
struct Query {
    CSight* sight;
    CVector3 start, end;
    uint32_t flags;
    float radius;
    float fraction;
};

// The transform is affine, so a share of the segment in model space is the same share in world
// space, and fractions from different placements compare directly.
CVector3 ToModel(const StPlacement& p, const CVector3& v) {
    return {p.rows[0][0] * v.x + p.rows[0][1] * v.y + p.rows[0][2] * v.z + p.rows[0][3],
            p.rows[1][0] * v.x + p.rows[1][1] * v.y + p.rows[1][2] * v.z + p.rows[1][3],
            p.rows[2][0] * v.x + p.rows[2][1] * v.y + p.rows[2][2] * v.z + p.rows[2][3]};
}

// Tests the whole query segment, not the piece the walk has clipped, so a fraction is a share of
// start .. end at whatever node it is found.
void TestPlacements(Query* q, uint32_t node) {
    CSight* s = q->sight;
    const uint32_t count = Word(s->nodes, node + 12);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = Word(s->nodes, node + NODE_HEADER + 4 * i);
        // A placement that straddles a split is listed in several nodes. Its stamp equals the
        // query number once tested, so later nodes skip it.
        if (s->stamps[index] == s->query)
            continue;
        s->stamps[index] = s->query;
        const StPlacement& p = s->placements[index];
        const CVector3 a = ToModel(p, q->start), b = ToModel(p, q->end);
        ASSERT_TEXT(p.model < s->models.Count(), "placement->model < data->models.Count()");
        const uint32_t solids = Word(s->models, p.model);
        const uint32_t state = s->states[index];
        for (uint32_t k = 0; k < solids; ++k) {
            const uint32_t solid = Word(s->models, p.model + 4 + 4 * k);
            ASSERT_TEXT(solid < s->models.Count(), "model->solids[s] < data->models.Count()");
            const uint32_t flags = Word(s->models, solid);
            if (!(flags & q->flags & SIGHT_SOLID_CLASSES))
                continue;
            // States start at 0, so a solid bound to state 1 or 2 blocks nothing until its key is
            // given that state.
            if ((flags & SIGHT_SOLID_STATE_1) && state != 1)
                continue;
            if ((flags & SIGHT_SOLID_STATE_2) && state != 2)
                continue;
            const uint32_t planes = Word(s->models, solid + 4);
            float planeData[4 * SIGHT_MAX_SOLID_PLANES];
            CArray<float> many;
            float* values = planeData;
            // The import does not cap a solid at 64 planes, so a bigger one takes a heap buffer
            // instead of the stack one.
            if (planes > SIGHT_MAX_SOLID_PLANES) {
                many.SetCount(planes * 4);
                values = many.Ptr();
            }
            for (uint32_t v = 0; v < planes * 4; ++v)
                values[v] = Float(s->models, solid + 8 + 4 * v);
            float f = 1.0f;
            const bool hit = q->radius != 0 ? SightSolidCapsuleTest(values, planes, a, b, q->radius, &f)
                                            : SightSolidLineTest(values, planes, a, b, &f);
            // The comparison is strict and begins at 1.0, so a hit exactly at the end of the
            // segment does not count.
            if (hit && f < q->fraction)
                q->fraction = f;
        }
    }
}

float Axis(const CVector3& v, unsigned axis) {
    return axis ? v.y : v.x;
}

// Follows a one-sided segment in the loop and recurses only where it crosses the split. The axis
// flips between x and y at each level, as the tree's splits do. CheckNode has limited the depth,
// which bounds the recursion.
void SegmentWalk(Query* q, uint32_t node, CVector3 a, CVector3 b, unsigned axis) {
    for (;;) {
        const CSight* s = q->sight;
        TestPlacements(q, node);
        const float split = Float(s->nodes, node + 8);
        const float t = Axis(a, axis) - split, u = Axis(b, axis) - split;
        const uint32_t child0 = Word(s->nodes, node), child1 = Word(s->nodes, node + 4);
        if (t > 0 && u > 0) {
            node = child1;
        } else if (t <= 0 && u <= 0) {
            node = child0;
        } else {
            // One of t and u is above 0 and the other is not, so the divisor is not 0. With split
            // 100, a.x 40 and b.x 160, t is -60 and u is 60, so k is 0.5 and m.x is 100.
            const float k = t / (t - u);
            const CVector3 m{a.x + k * (b.x - a.x), a.y + k * (b.y - a.y), a.z + k * (b.z - a.z)};
            // With t < u, a is on the low side and child 0 gets a .. m; otherwise b is, and child
            // 0 gets m .. b.
            if (t < u) {
                if (child0)
                    SegmentWalk(q, child0, a, m, axis ^ 1);
                if (child1)
                    SegmentWalk(q, child1, m, b, axis ^ 1);
            } else {
                if (child0)
                    SegmentWalk(q, child0, m, b, axis ^ 1);
                if (child1)
                    SegmentWalk(q, child1, a, m, axis ^ 1);
            }
            return;
        }
        if (!node)
            return;
        axis ^= 1;
    }
}

// A capsule within its radius of a split reaches both sides: each child
// walks it whole, still as a capsule, so a solid beside the line but
// within the radius is found wherever the split falls.
void CapsuleWalk(Query* q, uint32_t node, CVector3 a, CVector3 b, unsigned axis) {
    for (;;) {
        const CSight* s = q->sight;
        TestPlacements(q, node);
        const float split = Float(s->nodes, node + 8);
        const float t = Axis(a, axis) - split, u = Axis(b, axis) - split;
        const float r = q->radius;
        const uint32_t child0 = Word(s->nodes, node), child1 = Word(s->nodes, node + 4);
        // With radius 60 and split 100, x from 170 to 200 gives t 70 and u 100, so child 1 alone
        // is walked; from x 150, t is 50 and both are.
        if (t > r && u > r) {
            node = child1;
        } else if (t <= -r && u <= -r) {
            node = child0;
        } else {
            if (child0)
                CapsuleWalk(q, child0, a, b, axis ^ 1);
            if (!child1)
                return;
            node = child1;
        }
        if (!node)
            return;
        axis ^= 1;
    }
}

}  // namespace sight

// The caller owns the object and frees it with SightDestroy. A null guid leaves the four words 0.
CSight* SightCreate(const uint32_t guid[4], const MapRect& rect) {
    CSight* s = new CSight();
    if (guid)
        std::memcpy(s->guid, guid, sizeof s->guid);
    s->rect = rect;
    return s;
}

void SightDestroy(CSight* s) {
    delete s;
}

// Loads all blocks before checking them, since the node check needs the placement count and the
// placement check needs the model block. Blocks are appended, so s must be empty.
bool SightImport(CSight* s, unsigned bytes, const void* data) {
    using namespace sight;
    ASSERT_TEXT(data || !bytes, "bloatData || !bloatDataLength");
    const uint8_t* cursor = static_cast<const uint8_t*>(data);
    const uint8_t* end = cursor + bytes;
    if (bytes < 8 || ByteLoadLe32(cursor) != SIGHT_SIGNATURE || ByteLoadLe32(cursor + 4) != SIGHT_VERSION)
        return false;
    cursor += 8;
    uint32_t size = 0;
    if (!MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, 0, &size))
        return false;
    s->nodes.Append(cursor, size);
    cursor += size;
    if (!MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, 1, &size) || size % SIGHT_PLACEMENT_BYTES)
        return false;
    const unsigned count = size / SIGHT_PLACEMENT_BYTES;
    s->placements.SetCount(count);
    CByteReader r(cursor, size);
    for (unsigned i = 0; i < count; ++i) {
        StPlacement& p = s->placements[i];
        // 4 bytes of model, 48 of rows and 4 of key make up SIGHT_PLACEMENT_BYTES.
        p.model = r.U32();
        for (auto& row : p.rows)
            for (float& v : row)
                v = r.F32();
        p.key = r.U32();
    }
    cursor += size;
    if (!MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, 2, &size))
        return false;
    s->models.Append(cursor, size);
    cursor += size;
    if (!MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, 255, &size))
        return false;
    // What the walk trusts.
    if (s->nodes.Count()) {
        // One mark per byte of the node block, as a node may start at any offset.
        CArray<uint8_t> reached;
        reached.SetCount(s->nodes.Count());
        std::memset(reached.Ptr(), 0, reached.Count());
        if (!CheckNode(s, 0, 1, &reached))
            return false;
    }
    for (const StPlacement& p : s->placements)
        if (!CheckModel(s, p.model))
            return false;
    // Of several placements with one key, the last is the one the key finds.
    for (unsigned i = 0; i < count; ++i)
        if (s->placements[i].key != SIGHT_NO_KEY)
            s->keys[s->placements[i].key] = i;
    s->stamps.SetCount(count);
    s->states.SetCount(count);
    for (unsigned i = 0; i < count; ++i)
        s->stamps[i] = s->states[i] = 0;
    return true;
}

// Any value is stored, but only 1 and 2 switch solids on; 0 turns both kinds off.
void SightSetKeyState(CSight* s, uint32_t key, uint32_t state) {
    ASSERT_TEXT(s, "sight");
    const auto found = s->keys.find(key);
    if (found == s->keys.end())
        return;
    ASSERT_TEXT(found->second < s->states.Count(), "index < m_count");
    s->states[found->second] = state;
}

bool SightTestLine(CSight* s, const CVector3& start, const CVector3& end, unsigned flags, float* fraction,
                   float radius) {
    using namespace sight;
    ASSERT_TEXT(s, "sight");
    if (!s->nodes.Count())
        return false;
    Query q{s, start, end, flags ? flags : 8u, radius, 1.0f};
    // A new stamp: one that wrapped round clears the old ones.
    if (++s->query == 0) {
        for (uint32_t& stamp : s->stamps)
            stamp = 0;
        // Unused stamps hold 0, so 0 must never be a query number.
        s->query = 1;
    }
    if (radius > 0)
        CapsuleWalk(&q, 0, start, end, 0);
    else
        SegmentWalk(&q, 0, start, end, 0);
    *fraction = q.fraction;
    return q.fraction < 1.0f;
}

// Clips the segment by each plane: enter is the last crossing in, exit the first crossing out. For
// the side x = -10 and x from -30 to 30, t is 20 and u is -40, so enter is 20 / 60.
bool SightSolidLineTest(const float* planes, unsigned count, const CVector3& s, const CVector3& e, float* fraction) {
    float enter = -1.0f, exit = 1.0f;
    bool startOutside = false, endOutside = false;
    for (unsigned i = 0; i < count; ++i) {
        const float* p = planes + 4 * i;
        const float t = p[0] * s.x + p[1] * s.y + p[2] * s.z + p[3];
        const float u = p[0] * e.x + p[1] * e.y + p[2] * e.z + p[3];
        // Both ends lie outside one plane, and a convex solid is wholly on its other side, so
        // nothing can be hit.
        if (t > 0 && u > 0)
            return false;
        startOutside |= t > 0;
        endOutside |= u > 0;
        if (t >= 0 || u >= 0) {
            if (t <= u) {
                // With t and u both 0 the quotient is positive infinity, which leaves exit as it
                // was.
                const float f = (t + 1e-8f) / (t - u);
                exit = f < exit ? f : exit;
            } else {
                const float f = (t - 1e-8f) / (t - u);
                enter = f > enter ? f : enter;
            }
        }
    }
    // A line that starts inside is no hit. One that ends inside is; otherwise it must enter before
    // it leaves, so enter 0.8 with exit 0.67 passes by.
    if (startOutside && (enter < exit || !endOutside) && enter > -1.0f) {
        *fraction = enter > 0 ? enter : 0;
        return true;
    }
    return false;
}

bool SightSolidCapsuleTest(const float* planes, unsigned count, const CVector3& s, const CVector3& e, float radius,
                           float* fraction) {
    float enter = -1.0f, exit = 1.0f;
    bool startOutside = false, endOutside = false;
    for (unsigned i = 0; i < count; ++i) {
        const float* p = planes + 4 * i;
        // Taking off the radius moves the plane outward, so the capsule is tested as a line
        // against a grown solid. For the side x = -10 and radius 2, a start at x = -30 gives 18
        // instead of 20.
        const float t = p[0] * s.x + p[1] * s.y + p[2] * s.z + p[3] - radius;
        const float u = p[0] * e.x + p[1] * e.y + p[2] * e.z + p[3] - radius;
        if (t > 0 && u > 0)
            return false;
        startOutside |= t > 0;
        endOutside |= u > 0;
        const float moving = p[0] * (e.x - s.x) + p[1] * (e.y - s.y) + p[2] * (e.z - s.z);
        // A plane can raise enter only when the segment moves toward it, which makes moving
        // negative.
        if (moving < 0 && !(t < 0 && u < 0)) {
            const float f = (t - 1e-8f) / (t - u);
            enter = f > enter ? f : enter;
        }
    }
    // Unlike a line, a capsule that starts inside the grown solid is a hit at 0.
    if (!startOutside) {
        if (radius > 0) {
            *fraction = 0;
            return true;
        }
        return false;
    }
    if (!(exit <= enter && endOutside) && enter > -1.0f) {
        *fraction = enter > 0 ? enter : 0;
        return true;
    }
    return false;
}
