// The output of a built pathing map: the ten records of one map of the
// pathing maps' record, numbered so that the loader reads them back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/path/pathbuilder.h"
#include "engine/map/services/mschunk.h"

namespace {

// A null link or child is written as this value. It lies at the very top of the sink range, so a
// sink would need number 0x7FFFFFFF to collide with it. The two bases below let the kind of a node
// be told from its id alone: the third Y node has id 0x40000002.
constexpr uint32_t PATH_WRITE_NONE = 0xFFFFFFFF;
constexpr uint32_t PATH_WRITE_FIRST_Y = 0x40000000;
constexpr uint32_t PATH_WRITE_FIRST_SINK = 0x80000000;

// One record being written: its head, then its payload, whose size is
// patched in at the end and counted into the counts record's slot.
struct PathRecordWriter {
    unsigned stage;
    CArray<uint8_t>* out;
    // An offset into out rather than a pointer, so it still holds after appends have moved the
    // buffer.
    unsigned sizePos = 0;

    PathRecordWriter(unsigned s, unsigned tag, CArray<uint8_t>* o) : stage(s), out(o) {
        MsChunkWriteTag(stage, tag, 0, &sizePos, out);
    }
    // Runs when the writer leaves scope, so a record's writer must end before the next record is
    // begun.
    ~PathRecordWriter() { MsChunkPatchSize(stage, sizePos, out); }
    void U8(uint8_t v) { out->Add(v); }
    void U16(uint16_t v) {
        uint8_t b[2];
        ByteStoreLe16(b, v);
        out->Append(b, 2);
    }
    void U32(uint32_t v) {
        uint8_t b[4];
        ByteStoreLe32(b, v);
        out->Append(b, 4);
    }
    // Copies the bits of the float unchanged and sends them through U32, so floats get the same
    // little-endian byte order as integers.
    void F32(float f) {
        uint32_t u;
        static_assert(sizeof u == sizeof f);
        std::memcpy(&u, &f, 4);
        U32(u);
    }
};

// Overwrites one of the eight words reserved by PathWriteHeader, so slot must be 0 to 7; slot 7
// lies 28 bytes past countsAt. The address is taken afresh from out on each call because the
// records appended since may have moved the buffer.
void PathWriteCount(CArray<uint8_t>* out, unsigned countsAt, unsigned slot, uint32_t n) {
    ByteStoreLe32(out->Ptr() + countsAt + 4 * slot, n);
}

uint32_t PathWriteTrapezoidIndex(const Trapezoid* t) {
    return t ? t->index : PATH_WRITE_NONE;
}

// A node's point that is no vertex fails the map: its geometry came out of
// the insertion apart from the vertex it was made from.
uint32_t PathWriteVertexIndex(CPathBuilder* b, const PathPoint2d& p, const char* what) {
    // Looks the vertex up by position. Its index is the one PathWriteVertices gave it, so that
    // record has to be written first.
    if (const CVertex* v = VertexTableFind(b, p))
        return v->index;
    if (!b->failed)
        LogMsg(2, "PathBuild: map %u: no vertex for a node's %s at (%f, %f)", b->mapIndex, what, p.x, p.y);
    // The flag also silences later messages from here, so a map with many bad nodes logs once. The
    // 0 returned keeps the record's layout whole while PathBuilderWrite reports the failure at the
    // end.
    b->failed = true;
    return 0;
}

uint32_t PathWriteNodeIndex(const QueryNodeContainer* n) {
    return n ? n->id : PATH_WRITE_NONE;
}

}  // namespace

// Reserves eight zero words and returns the offset of the first. The offset is taken after the
// writer has put out the record's head, so it points at the payload. Each later record fills its
// own slot once its count is known.
unsigned PathWriteHeader(unsigned stage, CPathBuilder*, CArray<uint8_t>* out) {
    PathRecordWriter w(stage, 0, out);
    const unsigned at = out->Count();
    for (int i = 0; i < 8; ++i)
        w.U32(0);
    return at;
}

void PathWriteSeeds(unsigned stage, CPathBuilder*, const PathPoint2d* seeds, uint32_t count,
                    CArray<uint8_t>* out, unsigned countsAt) {
    PathRecordWriter w(stage, 11, out);
    for (uint32_t i = 0; i < count; ++i)
        w.F32(float(seeds[i].x)), w.F32(float(seeds[i].y));
    PathWriteCount(out, countsAt, 0, count);
}

void PathWriteVertices(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt) {
    PathRecordWriter w(stage, 1, out);
    uint32_t n = 0;
    for (CVertex* v : b->vertexOrder) {
        // The index is the vertex's place in this record, which X and Y nodes use to name their
        // points.
        v->index = n++;
        w.F32(float(v->Point().x)), w.F32(float(v->Point().y));
    }
    PathWriteCount(out, countsAt, 1, n);
}

void PathWriteTrapezoids(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt) {
    uint32_t n = 0;
    // All trapezoids are numbered before the first is written, since a neighbour link may point to
    // one further down the list.
    for (Trapezoid* t = b->first; t; t = t->next)
        t->index = n++;
    PathRecordWriter w(stage, 2, out);
    bool infinite = false;
    for (const Trapezoid* t = b->first; t; t = t->next) {
        for (const Trapezoid* nb : {t->above[0], t->above[1], t->below[0], t->below[1]})
            w.U32(PathWriteTrapezoidIndex(nb));
        w.U16(t->portalLeft);
        w.U16(t->portalRight);
        // The upper value of each pair is raised to the lower if it falls short, so a written
        // trapezoid has no negative height or width: a left of 5 with a right of 4.9 goes out as 5
        // and 5.
        const float yBottom = float(t->bottom.y), yTop = std::max(float(t->top.y), yBottom);
        const float xTopLeft = float(t->xTopLeft), xTopRight = std::max(float(t->xTopRight), xTopLeft);
        const float xBottomLeft = float(t->xBottomLeft), xBottomRight = std::max(float(t->xBottomRight), xBottomLeft);
        for (float f : {yTop, yBottom, xTopLeft, xTopRight, xBottomLeft, xBottomRight})
            w.F32(f);
        infinite |= xTopLeft == -INFINITY || xBottomLeft == -INFINITY || xTopRight == INFINITY ||
                    xBottomRight == INFINITY || yTop == INFINITY || yBottom == -INFINITY;
    }
    PathWriteCount(out, countsAt, 2, n);
    // Checked after the loop, so the record is complete and the message appears once however many
    // trapezoids are unbounded.
    if (infinite) {
        b->failed = true;
        LogMsg(2, "Failure: Infinite trapezoid bounds");
    }
}

// Writes the kind of the root as a single byte, a missing root counting as a sink, then gives
// every reachable node its id. The X, Y and sink records that follow walk the lists filled here,
// so this must run before them.
void PathWriteRoot(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out) {
    {
        PathRecordWriter w(stage, 3, out);
        w.U8(b->root ? b->root->type : uint8_t(PATH_BUILD_SINK_NODE));
    }
    // Numbering: X from 0, Y from 0x40000000, sinks from 0x80000000, by a
    // walk with a stack; children pushed left before right.
    b->xNodes.Clear();
    b->yNodes.Clear();
    b->sinkNodes.Clear();
    b->stack.Clear();
    if (b->root)
        b->stack.Add(b->root);
    while (b->stack.Count()) {
        QueryNodeContainer* n = b->stack.Top();
        b->stack.SetCount(b->stack.Count() - 1);
        // A node can be reached through more than one parent and must keep its first id. The mark
        // stays set after the walk, so a second walk over the same nodes would number nothing.
        if (n->flags & PATH_NODE_NUMBERED)
            continue;
        n->flags |= PATH_NODE_NUMBERED;
        switch (n->type) {
        case PATH_BUILD_X_NODE: n->id = b->xNodes.Count(), b->xNodes.Add(n); break;
        case PATH_BUILD_Y_NODE: n->id = PATH_WRITE_FIRST_Y + b->yNodes.Count(), b->yNodes.Add(n); break;
        default: n->id = PATH_WRITE_FIRST_SINK + b->sinkNodes.Count(), b->sinkNodes.Add(n); break;
        }
        // The child pushed last is popped first, so below is numbered before above. For an X root
        // over two sinks, the root gets 0, the sink below 0x80000000 and the one above 0x80000001.
        if (n->type != PATH_BUILD_SINK_NODE)
            for (QueryNodeContainer* c : {n->above, n->below})
                if (c)
                    b->stack.Add(c);
    }
}

void PathWriteXNodes(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt) {
    PathRecordWriter w(stage, 4, out);
    for (const QueryNodeContainer* n : b->xNodes) {
        w.U32(PathWriteVertexIndex(b, n->segment.start, "start"));
        w.U32(PathWriteVertexIndex(b, n->segment.end, "end"));
        w.U32(PathWriteNodeIndex(n->above));
        w.U32(PathWriteNodeIndex(n->below));
    }
    PathWriteCount(out, countsAt, 3, b->xNodes.Count());
}

void PathWriteYNodes(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt) {
    PathRecordWriter w(stage, 5, out);
    for (const QueryNodeContainer* n : b->yNodes) {
        w.U32(PathWriteVertexIndex(b, n->point, "vertex"));
        w.U32(PathWriteNodeIndex(n->above));
        w.U32(PathWriteNodeIndex(n->below));
    }
    PathWriteCount(out, countsAt, 4, b->yNodes.Count());
}

void PathWriteSinks(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt) {
    PathRecordWriter w(stage, 6, out);
    for (const QueryNodeContainer* n : b->sinkNodes)
        w.U32(n->trapezoid->index);
    // The position of a sink in this record is its id less 0x80000000.
    PathWriteCount(out, countsAt, 5, b->sinkNodes.Count());
}

// Writes the list that the first and count of each portal index into. PathBuilderPortalSide lays
// it out so that the trapezoids of one portal stand next to each other.
void PathWritePortalRefs(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt) {
    PathRecordWriter w(stage, 10, out);
    for (const Trapezoid* t : b->portalTrapezoids)
        w.U32(t->index);
    PathWriteCount(out, countsAt, 7, b->portalTrapezoids.Count());
}

void PathWritePortals(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt) {
    PathRecordWriter w(stage, 9, out);
    for (const PathBuildPortal& p : b->portals) {
        const PathBuildPortal::Side& left = p.trapezoidList[SIDE_LEFT];
        // PathBuilderAssignPortals leaves at most one side of a portal with a run, so the right
        // side is taken when the left is empty; a portal with no trapezoids is written with that
        // side's count.
        const PathBuildPortal::Side& side = left.count ? left : p.trapezoidList[SIDE_RIGHT];
        w.U16(uint16_t(side.count));
        w.U16(uint16_t(side.first));
        w.U16(p.target);
        w.U16(p.pairId);
        w.U8(p.flags);
    }
    PathWriteCount(out, countsAt, 6, b->portals.Count());
}

// Turns the trapezoids filed on one side of a portal into a run at the end of portalTrapezoids,
// ordered from top to bottom, and records where it starts and how long it is. The filing list must
// not be empty and is emptied here.
void PathBuilderPortalSide(CPathBuilder* b, uint32_t portal, unsigned side) {
    PathBuildPortal& p = b->portals[portal];
    PathBuildPortal::Side& list = p.trapezoidList[side];
    ASSERT_TEXT(list.filing.Count(), "list.count");
    const unsigned first = b->portalTrapezoids.Count();
    for (unsigned i = list.filing.Count(); i-- > 0;)
        b->portalTrapezoids.Add(list.filing[i]);
    list.filing.Clear();
    Trapezoid** run = b->portalTrapezoids.Ptr() + first;
    unsigned count = b->portalTrapezoids.Count() - first;
    if (count > 1) {
        std::sort(run, run + count, [](const Trapezoid* x, const Trapezoid* y) {
            return x->top.y != y->top.y ? x->top.y > y->top.y : x->top.x > y->top.x;
        });
        unsigned n = 1;
        // Keeps the trapezoids only as long as each top meets the bottom of the one before. With
        // spans 90 to 60, 60 to 30 and 10 to 0, the third is cut off and count becomes 2.
        while (n < count && PathNearlyEqual(run[n]->top.y, run[n - 1]->bottom.y))
            ++n;
        count = n;
        // The run is the tail of the list, so shortening the list drops just the cut trapezoids
        // and the next portal starts directly behind.
        b->portalTrapezoids.SetCount(first + count);
    }
    if (count >= 1024) {
        // The loader takes runs of fewer.
        if (!b->failed)
            LogMsg(2, "PathBuild: map %u: a portal runs along %u trapezoids", b->mapIndex, count);
        b->failed = true;
    }
    list.count = count;
    list.first = first;
    // Only a portal into another map registers a span, reaching from the top of the run's first
    // trapezoid to the bottom of its last, along the edges that face the portal.
    if (p.target != b->mapIndex && b->spans) {
        const Trapezoid* top = b->portalTrapezoids[first];
        const Trapezoid* bottom = b->portalTrapezoids[first + count - 1];
        const bool west = side == SIDE_LEFT;  // facing side: right for SIDE_LEFT
        // The key holds the pair id in the low 16 bits and the map index above them: pair 5 of map
        // 2 gives 0x00020005.
        b->spans->Add(PathPortalSpan{uint32_t(p.pairId) | b->mapIndex << 16,
                                     {west ? top->xTopRight : top->xTopLeft, top->top.y},
                                     {west ? bottom->xBottomRight : bottom->xBottomLeft, bottom->bottom.y}});
    }
}

void PathBuilderAssignPortals(CPathBuilder* b) {
    if (b->mapIndex != 0) {
        // A prop layer's portals take the span the map on their other side
        // registered; pieces split off are appended and met again unchanged.
        for (Trapezoid* t = b->first; t && !b->failed;) {
            Trapezoid* next = t->next;
            Trapezoid* piece = PathBuilderClipPortal(b, t, SIDE_LEFT);
            if (!b->failed)
                PathBuilderClipPortal(b, piece, SIDE_RIGHT);
            t = next ? next : nullptr;
        }
    }
    for (Trapezoid* t = b->first; t; t = t->next) {
        t->portalLeft = t->left ? t->left->portal : uint16_t(0xFFFF);
        t->portalRight = t->right ? t->right->portal : uint16_t(0xFFFF);
        for (const uint16_t portal : {t->portalLeft, t->portalRight}) {
            if (portal == 0xFFFF)
                continue;
            // Checked before the portal is used as an index below. The return leaves the remaining
            // trapezoids unfiled, which does no harm as the map has already failed.
            if (portal >= b->portals.Count()) {
                if (!b->failed)
                    LogMsg(2, "PathBuild: map %u: a segment names portal %u of %u", b->mapIndex, portal,
                           b->portals.Count());
                b->failed = true;
                return;
            }
        }
        // A trapezoid whose left edge is the portal lies to the east of it, hence the right-hand
        // list. One between two portals is filed with both.
        if (t->portalLeft != 0xFFFF)
            b->portals[t->portalLeft].trapezoidList[SIDE_RIGHT].filing.Add(t);
        if (t->portalRight != 0xFFFF)
            b->portals[t->portalRight].trapezoidList[SIDE_LEFT].filing.Add(t);
    }
    // The count is read anew each round, so copies appended in the loop are reached as well.
    for (uint32_t i = 0; i < b->portals.Count(); ++i) {
        PathBuildPortal* p = &b->portals[i];
        CArray<Trapezoid*>& left = p->trapezoidList[SIDE_LEFT].filing;
        CArray<Trapezoid*>& right = p->trapezoidList[SIDE_RIGHT].filing;
        if (b->failed) {
            left.Clear();
            right.Clear();
        } else if (left.Count() && right.Count() && p->target == b->mapIndex) {
            // Both sides within this map: the record keeps the west side, a
            // copy takes the east one, and it is handled again.
            PathBuildPortal copy;
            copy.target = p->target, copy.pairId = p->pairId, copy.flags = p->flags;
            copy.trapezoidList[SIDE_RIGHT].filing = std::move(right);
            right = CArray<Trapezoid*>();
            // The low two bits decide which half gets bit 4. Flags of 1 become 1 for the west
            // record and 5 for the copy; flags of 2 become 6 and 2, since the copy took its flags
            // before this change.
            if ((p->flags & 3) == 1)
                copy.flags |= 4;
            else if ((p->flags & 3) == 2)
                p->flags |= 4;
            const uint16_t index = uint16_t(b->portals.Count());
            // The east trapezoids must name the copy, which is about to be added at this index;
            // otherwise their records would point to the west run.
            for (Trapezoid* t : copy.trapezoidList[SIDE_RIGHT].filing)
                t->portalLeft = index;
            // Adding can move the portals, so p, left and right must not be used after this line.
            b->portals.Add(std::move(copy));
            // Repeats this portal, now with only its west side filed. At i of 0 the unsigned value
            // wraps and the loop's increment brings it back to 0.
            --i;
        } else if (left.Count() && right.Count()) {
            const Trapezoid* t = right[right.Count() - 1];
            LogMsg(2, "Failure: Dual-sided portal singleton at (%f, %f)", t->xTopLeft, t->top.y);
            b->failed = true;
            // The repeat finds failed set and clears both lists of this portal.
            --i;
        } else if (left.Count()) {
            PathBuilderPortalSide(b, i, SIDE_LEFT);
        } else if (right.Count()) {
            PathBuilderPortalSide(b, i, SIDE_RIGHT);
        }
    }
}

// The order matters: vertices before the nodes that name them, trapezoids before sinks and portal
// references, the root's walk before the node records. PathBuilderAssignPortals must have run
// already, as it sets the portals written with each trapezoid. A failure does not stop the
// writing, so out holds data even when the result is false.
bool PathBuilderWrite(unsigned stage, CPathBuilder* b, const PathPoint2d* seeds, uint32_t seedCount,
                      CArray<uint8_t>* out) {
    const unsigned countsAt = PathWriteHeader(stage, b, out);
    PathWriteSeeds(stage, b, seeds, seedCount, out, countsAt);
    PathWriteVertices(stage, b, out, countsAt);
    PathWriteTrapezoids(stage, b, out, countsAt);
    PathWriteRoot(stage, b, out);
    PathWriteXNodes(stage, b, out, countsAt);
    PathWriteYNodes(stage, b, out, countsAt);
    PathWriteSinks(stage, b, out, countsAt);
    PathWritePortalRefs(stage, b, out, countsAt);
    PathWritePortals(stage, b, out, countsAt);
    return !b->failed;
}
