// The insertion of segments into a pathing map's trapezoidal map.
#include "engine/map/path/pathbuilder.h"

#include <algorithm>
#include <cmath>

#include "base/rtl/log.h"

namespace {

// The one tolerance of the builder, in map units. It decides equal heights, pieces without width,
// the cell size of vertex keys and how far a coordinate may snap; these uses lean on each other,
// so it cannot be changed for one of them alone.
constexpr double PATH_NEAR = 0.01;

// Ids start at 1 and are not given out again after a node is freed, while nodeCount follows the
// nodes that are alive. Whoever frees a node must lower nodeCount too.
QueryNodeContainer* BuildNewNode(CPathBuilder* b, uint8_t type) {
    QueryNodeContainer* n = b->nodePool.New();
    n->type = type;
    n->id = ++b->nextNodeId;
    ++b->nodeCount;
    return n;
}

// Appends the trapezoid to the builder's list and gives it a sink node, each pointing to the
// other. Sides, top, bottom and neighbours are left to the caller, who must call
// TrapezoidSetBounds once the first three are set.
Trapezoid* PathBuilderNewTrapezoid(CPathBuilder* b) {
    Trapezoid* t = b->trapezoidPool.New();
    t->id = ++b->nextTrapezoidId;
    t->prev = b->last;
    if (b->last)
        b->last->next = t;
    else
        b->first = t;
    b->last = t;
    ++b->trapezoidCount;
    t->sink = BuildNewNode(b, PATH_BUILD_SINK_NODE);
    t->sink->trapezoid = t;
    return t;
}

// Takes the trapezoid out of the list and frees it, but leaves its sink and its neighbours' links
// alone. Before calling, the caller must have redirected those links; the sink is either reused as
// an X or Y node or deleted separately.
void PathBuilderFreeTrapezoid(CPathBuilder* b, Trapezoid* t) {
    (t->prev ? t->prev->next : b->first) = t->next;
    (t->next ? t->next->prev : b->last) = t->prev;
    --b->trapezoidCount;
    b->trapezoidPool.Delete(t);
}

// Ends the map's build: the geometry broke an invariant of the insertion.
bool BuildFail(CPathBuilder* b, const char* what) {
    // Only the first failure is logged, since later ones tend to follow from it. The flag stays
    // set and stops the insertion loops; the constant false lets callers return the call directly.
    if (!b->failed)
        LogMsg(2, "PathBuild: map %u: %s", b->mapIndex, what);
    b->failed = true;
    return false;
}

// Both slots are changed if both hold from. It does not tidy up afterwards, so callers for whom to
// may be null or already present must close the gap or drop the duplicate.
void BuildReplace(Trapezoid* links[2], const Trapezoid* from, Trapezoid* to) {
    for (int i = 0; i < 2; ++i)
        if (links[i] == from)
            links[i] = to;
}

bool SegmentCrossesBottom(const PathSegment& s, const Trapezoid& k) {
    const PathPoint2d a = s.start, bb = s.end, c = k.bottom;
    // A nearly horizontal segment has no usable x at a given height, so it never counts as
    // crossing.
    if (PathNearlyEqual(a.y, bb.y))
        return false;
    // The start must lie above the bottom point and the end, tested next, below it. Heights within
    // 0.01 are a tie settled by x, the larger x counting as higher: with the bottom point at (3,
    // 5), a start at (4, 5.005) is above it and one at (2, 5.005) is not.
    if (!PathNearlyEqual(a.y, c.y) ? a.y < c.y : a.x <= c.x)
        return false;
    if (!PathNearlyEqual(bb.y, c.y) ? c.y < bb.y : c.x <= bb.x)
        return false;
    // The crossing has to fall on the bottom edge, with 0.01 of slack at either corner so that a
    // segment through a corner is not lost to rounding.
    const double x = SegmentXAtY(s, c.y);
    return !((x > k.xBottomRight && !PathNearlyEqual(x, k.xBottomRight)) ||
             (x < k.xBottomLeft && !PathNearlyEqual(x, k.xBottomLeft)));
}

bool SegmentCrossesTop(const PathSegment& s, const Trapezoid& k) {
    const PathPoint2d a = s.start, bb = s.end, c = k.top;
    if (PathNearlyEqual(a.y, bb.y))
        return false;
    if (!PathNearlyEqual(bb.y, c.y) ? a.y < c.y : c.x <= bb.x)
        return false;
    if (!PathNearlyEqual(a.y, c.y) ? c.y < bb.y : bb.x <= c.x)
        return false;
    const double x = SegmentXAtY(s, c.y);
    return !((x > k.xTopRight && !PathNearlyEqual(x, k.xTopRight)) ||
             (x < k.xTopLeft && !PathNearlyEqual(x, k.xTopLeft)));
}

// Half-open in height: a start at the top's y is outside, one level with the bottom is inside if
// its x is not smaller. Points on a side count as inside, and a null side does not limit.
bool TrapezoidHoldsStart(const Trapezoid& k, const PathSegment& s) {
    const PathPoint2d a = s.start;
    if (a.y >= k.top.y)
        return false;
    if (!PathNearlyEqual(a.y, k.bottom.y) ? a.y < k.bottom.y : a.x < k.bottom.x)
        return false;
    if (k.left && SegmentSide(a, *k.left) < 0)
        return false;
    if (k.right && SegmentSide(a, *k.right) > 0)
        return false;
    return true;
}

// The first neighbour on one side that passes the tests in their order.
Trapezoid* BuildCandidate(Trapezoid* const nb[2], const PathSegment& s, bool upward) {
    using Test = bool (*)(const PathSegment&, const Trapezoid&);
    // Going up, a neighbour is entered through its bottom edge, going down through its top edge,
    // so that edge is tried first.
    const Test first = upward ? SegmentCrossesBottom : SegmentCrossesTop;
    const Test second = upward ? SegmentCrossesTop : SegmentCrossesBottom;
    if (nb[0] && nb[1]) {
        // Both neighbours get the first test before either gets the second. With the loops
        // swapped, a weaker match on neighbour 0 would win over the proper one on neighbour 1.
        for (Test test : {first, second})
            for (int i = 0; i < 2; ++i)
                if (test(s, *nb[i]))
                    return nb[i];
        for (int i = 0; i < 2; ++i)
            if (TrapezoidHoldsStart(*nb[i], s))
                return nb[i];
        return nullptr;
    }
    // A single neighbour is expected in slot 0; one standing alone in slot 1 would be overlooked.
    // The linking code therefore moves slot 1 down whenever slot 0 empties.
    if (!nb[0])
        return nullptr;
    if (SegmentCrossesTop(s, *nb[0]) || SegmentCrossesBottom(s, *nb[0]) || TrapezoidHoldsStart(*nb[0], s))
        return nb[0];
    return nullptr;
}

// Splits t by the horizontal line through p; gives the upper and lower
// pieces.
void PathBuilderSplitAtPoint(CPathBuilder* b, Trapezoid* t, const PathPoint2d& p, Trapezoid** upper,
                             Trapezoid** lower) {
    // The cut is horizontal, so both pieces keep the sides of t; each keeps its neighbours on its
    // own outer side and has the other piece as its only neighbour across the cut.
    Trapezoid* u = PathBuilderNewTrapezoid(b);
    Trapezoid* l = PathBuilderNewTrapezoid(b);
    u->left = l->left = t->left;
    u->right = l->right = t->right;
    u->top = t->top;
    u->bottom = p;
    l->top = p;
    l->bottom = t->bottom;
    TrapezoidSetBounds(u);
    TrapezoidSetBounds(l);
    u->above[0] = t->above[0], u->above[1] = t->above[1];
    l->below[0] = t->below[0], l->below[1] = t->below[1];
    u->below[0] = l;
    l->above[0] = u;
    // The old neighbours still name t, which is freed below, so each is pointed at the piece it
    // now touches.
    for (Trapezoid* n : u->above)
        if (n)
            BuildReplace(n->below, t, u);
    for (Trapezoid* n : l->below)
        if (n)
            BuildReplace(n->above, t, l);
    // The sink of t turns into the Y node in place, so that every parent in the query graph leads
    // to the new pieces without being changed. A trapezoid from y 10 to y 0 cut at y 4 sends a
    // point at y 7 to the upper piece and one at y 2 to the lower.
    QueryNodeContainer* node = t->sink;
    node->type = PATH_BUILD_Y_NODE;
    node->trapezoid = nullptr;
    node->point = p;
    node->above = u->sink;
    node->below = l->sink;
    PathBuilderFreeTrapezoid(b, t);
    *upper = u;
    *lower = l;
}

// The crossed trapezoids from t up to the one that holds the upper end.
bool PathBuilderThread(CPathBuilder* b, Trapezoid* t, const PathSegment& s) {
    // The list runs from the lowest crossed trapezoid to the highest, an order that the linking
    // and merging passes rely on. The two new trapezoids of each entry stay blank until
    // PathBuilderSplitAlong fills them.
    b->triples.Clear();
    // Each step makes two pieces: the bound is the count before the first,
    // so links that run in a circle end the map instead of growing it.
    const uint32_t live = b->trapezoidCount;
    for (uint32_t steps = 0;; ++steps) {
        if (steps > live)
            return BuildFail(b, "the crossed trapezoids do not end");
        b->triples.Add({t, PathBuilderNewTrapezoid(b), PathBuilderNewTrapezoid(b)});
        // The trapezoid under the segment's start is the last one. BuildInsertPiece has cut the
        // map at the start beforehand, so some trapezoid on the way has its top there.
        if (PathNearlyEqual(t->top.y, s.start.y) && t->top.x >= s.start.x)
            return true;
        if (!t->above[0])
            return BuildFail(b, "trapezoid->above[0]");
        // Only the first upper neighbour is tested; if the segment does not enter it, the second
        // is taken as the way up and must exist.
        Trapezoid* next = SegmentCrossesBottom(s, *t->above[0]) ? t->above[0] : t->above[1];
        if (!next)
            return BuildFail(b, "trapezoid->above[1]");
        t = next;
    }
}

// A negative width counts as none as well. An open side lies at infinity, which makes the width
// infinite, so such an edge is never degenerate.
bool BuildDegenerate(double lo, double hi) {
    return hi - lo <= PATH_NEAR;
}

// Links the pieces of the lowest crossed trapezoid o to o's lower
// neighbours (below) or of the highest to its upper ones (above).
bool PathBuilderLinkSide(CPathBuilder* b, Trapezoid* o, Trapezoid* a, Trapezoid* bp, bool below) {
    // These two let one body serve both ends: side gives a trapezoid's links towards the outer
    // neighbours, back gives the neighbours' links towards the pieces.
    auto side = [below](Trapezoid* t) { return below ? t->below : t->above; };
    auto back = [below](Trapezoid* t) { return below ? t->above : t->below; };
    // Width is measured on the edge shared with the neighbours. Where the segment ends in a corner
    // of o, one piece narrows to a point there and must not be linked across that edge.
    const bool degA = below ? BuildDegenerate(a->xBottomLeft, a->xBottomRight)
                            : BuildDegenerate(a->xTopLeft, a->xTopRight);
    const bool degB = below ? BuildDegenerate(bp->xBottomLeft, bp->xBottomRight)
                            : BuildDegenerate(bp->xTopLeft, bp->xTopRight);
    Trapezoid** on = side(o);
    // A piece without width gets no neighbours and the other takes both. If both have width, the
    // left piece takes the first neighbour and the right piece the second, or both share the only
    // one.
    if (degA && !degB) {
        side(bp)[0] = on[0], side(bp)[1] = on[1];
    } else if (degB && !degA) {
        side(a)[0] = on[0], side(a)[1] = on[1];
    } else if (!degA && !degB) {
        side(a)[0] = on[0];
        side(bp)[0] = on[1] ? on[1] : on[0];
    }
    if (on[0] && on[1] && degA && degB) {
        // Neither piece has room for them: o's neighbours lose it rather
        // than keep a link to a freed trapezoid.
        for (Trapezoid* n : {on[0], on[1]}) {
            Trapezoid** nb = back(n);
            BuildReplace(nb, o, nullptr);
            if (!nb[0])
                nb[0] = nb[1], nb[1] = nullptr;
        }
        return true;
    }
    if (on[0] && on[1]) {
        // With two neighbours on this edge, each has o as its only one in return, so slot 0 can be
        // overwritten without a search.
        for (Trapezoid* n : {side(a)[0], side(a)[1]})
            if (n)
                back(n)[0] = a;
        for (Trapezoid* n : {side(bp)[0], side(bp)[1]})
            if (n)
                back(n)[0] = bp;
        return true;
    }
    Trapezoid* n = on[0];
    if (!n)
        return true;
    Trapezoid** nb = back(n);
    if (!nb[0])
        return BuildFail(b, below ? "below->above[0]" : "above->below[0]");
    // The only neighbour n had o alone, so both pieces may take its slots. The right piece moves
    // into slot 0 if the left one has no width, which keeps slot 0 filled first.
    if (nb[0] == o && !nb[1]) {
        nb[0] = nb[1] = nullptr;
        if (!degA)
            nb[0] = a;
        if (!degB)
            (nb[0] ? nb[1] : nb[0]) = bp;
    } else if (nb[0] == o) {
        // Here n touches another trapezoid beside o, so o's slot passes to the outer piece alone:
        // the left piece for slot 0, the right piece for slot 1. If that piece has no width, the
        // slot is given up.
        if (degA)
            nb[0] = nb[1], nb[1] = nullptr;
        else
            nb[0] = a;
    } else if (nb[1] == o) {
        nb[1] = degB ? nullptr : bp;
    } else {
        return BuildFail(b, below ? "below->above[1] == orig" : "above->below[1] == orig");
    }
    return true;
}

bool PathBuilderLinkBelow(CPathBuilder* b, Trapezoid* o, Trapezoid* a, Trapezoid* bp) {
    return PathBuilderLinkSide(b, o, a, bp, true);
}

bool PathBuilderLinkAbove(CPathBuilder* b, Trapezoid* o, Trapezoid* a, Trapezoid* bp) {
    return PathBuilderLinkSide(b, o, a, bp, false);
}

// Works in two passes because linking compares the widths of the pieces, so their bounds must be
// complete first. The originals stay alive throughout, as their links are still read here;
// PathBuilderMergeAlong frees them.
bool PathBuilderSplitAlong(CPathBuilder* b, const PathSegment* s) {
    const unsigned n = b->triples.Count();
    for (unsigned i = 0; i < n; ++i) {
        const PathTriple& k = b->triples[i];
        Trapezoid *o = k.orig, *a = k.left, *bp = k.right;
        // The pieces keep the pointer s itself, not a copy, so the segment must stay at its
        // address as long as the trapezoids live.
        a->left = o->left, a->right = s;
        bp->left = s, bp->right = o->right;
        a->top = bp->top = o->top;
        a->bottom = bp->bottom = o->bottom;
        TrapezoidSetBounds(a);
        TrapezoidSetBounds(bp);
    }
    for (unsigned i = 0; i < n; ++i) {
        const PathTriple& k = b->triples[i];
        Trapezoid *o = k.orig, *a = k.left, *bp = k.right;
        if (i + 1 == n) {
            if (!PathBuilderLinkAbove(b, o, a, bp))
                return false;
        } else {
            const PathTriple& up = b->triples[i + 1];
            // The segment goes on through the first upper neighbour, so a second one lies wholly
            // to its right and belongs to the right piece alone. In the other branch the first
            // neighbour lies to the left and goes to the left piece.
            if (o->above[0] == up.orig) {
                a->above[0] = up.left;
                bp->above[0] = up.right;
                bp->above[1] = o->above[1];
                if (o->above[1])
                    o->above[1]->below[0] = bp;
            } else if (o->above[1] == up.orig) {
                a->above[0] = o->above[0];
                a->above[1] = up.left;
                if (o->above[0])
                    o->above[0]->below[0] = a;
                bp->above[0] = up.right;
            } else {
                return BuildFail(b, "orig->above[1] == next.orig");
            }
        }
        // The lowest entry ends at the segment's lower end. A segment inside one trapezoid has a
        // single entry, which is then linked at both ends in the same round.
        if (i == 0) {
            if (!PathBuilderLinkBelow(b, o, a, bp))
                return false;
        } else {
            const PathTriple& down = b->triples[i - 1];
            // The mirror of the upper case, so that the links between the pieces of two successive
            // entries are set from both sides.
            if (o->below[0] == down.orig) {
                a->below[0] = down.left;
                bp->below[0] = down.right;
                bp->below[1] = o->below[1];
                if (o->below[1])
                    o->below[1]->above[0] = bp;
            } else if (o->below[1] == down.orig) {
                a->below[0] = o->below[0];
                a->below[1] = down.left;
                if (o->below[0])
                    o->below[0]->above[0] = a;
                bp->below[0] = down.right;
            } else {
                return BuildFail(b, "orig->below[1] == prev.orig");
            }
        }
    }
    return true;
}

// Upper piece a2 into lower piece a of the same sides.
void PathBuilderMerge(CPathBuilder* b, Trapezoid* a, Trapezoid* a2) {
    // The lower piece survives: it keeps its bottom and lower neighbours and takes over the top,
    // the upper bounds and the upper neighbours of a2.
    a->above[0] = a2->above[0], a->above[1] = a2->above[1];
    a->top = a2->top;
    a->xTopLeft = a2->xTopLeft, a->xTopRight = a2->xTopRight;
    for (Trapezoid* n : a->above) {
        if (!n)
            continue;
        BuildReplace(n->below, a2, a);
        // The neighbour may have named both a and a2, which leaves a in both slots after the
        // replacement.
        if (n->below[0] == n->below[1])
            n->below[1] = nullptr;
        if (!n->below[0])
            n->below[0] = n->below[1], n->below[1] = nullptr;
    }
    // Possible only because no X node names this sink yet: the caller writes the node of each
    // entry after its merges.
    b->nodePool.Delete(a2->sink);
    --b->nodeCount;
    PathBuilderFreeTrapezoid(b, a2);
}

// Goes up the crossed trapezoids with the current left and right piece. A new piece between the
// same two side segments as the one below it is merged into it, since the edge between them was
// needed only on the other side of s. Sides are compared as pointers, so two equal segments at
// different addresses are not the same side.
void PathBuilderMergeAlong(CPathBuilder* b, const PathSegment* s) {
    Trapezoid* a = nullptr;
    Trapezoid* bp = nullptr;
    for (unsigned i = 0; i < b->triples.Count(); ++i) {
        const PathTriple& k = b->triples[i];
        if (!a) {
            a = k.left, bp = k.right;
        } else {
            if (a->left == k.left->left && a->right == k.left->right)
                PathBuilderMerge(b, a, k.left);
            else
                a = k.left;
            if (bp->left == k.right->left && bp->right == k.right->right)
                PathBuilderMerge(b, bp, k.right);
            else
                bp = k.right;
        }
        // The original's sink becomes the X node, with the left piece under above and the right
        // piece under below, matching the sign test in PathBuilderLocate. After merges several X
        // nodes lead to one sink, so the query structure is a graph with shared nodes and not a
        // tree.
        QueryNodeContainer* node = k.orig->sink;
        node->type = PATH_BUILD_X_NODE;
        node->trapezoid = nullptr;
        node->segment = *s;
        node->above = a->sink;
        node->below = bp->sink;
        PathBuilderFreeTrapezoid(b, k.orig);
    }
}

// Steps 4 to 9 of an insertion for one subsegment.
void BuildInsertPiece(CPathBuilder* b, const PathSegment* s) {
    // The search uses a point a tenth of the way in, because an end often lies on a corner shared
    // by several trapezoids. A segment from (0, 10) to (0, 0) is looked up at (0, 9), and for its
    // lower end at (0, 1).
    const PathPoint2d q1 = {s->start.x + 0.1 * s->vector.x, s->start.y + 0.1 * s->vector.y};
    Trapezoid* t = PathBuilderLocate(b, q1);
    if (!t) {
        BuildFail(b, "no trapezoid under a segment");
        return;
    }
    // Climbs from there to the trapezoid just under the start. The number of steps is bounded by
    // the trapezoid count, so links running in a circle cannot hang the build.
    for (uint32_t steps = 0; steps <= b->trapezoidCount; ++steps) {
        Trapezoid* k = BuildCandidate(t->above, *s, true);
        if (!k)
            break;
        const bool moves = PathNearlyEqual(k->bottom.y, s->start.y) ? s->start.x > k->bottom.x
                                                                     : k->bottom.y <= s->start.y;
        if (!moves)
            break;
        t = k;
    }
    Trapezoid *upper, *lower;
    // No cut is needed if the start is already the top point of t, as when an earlier segment
    // ended there.
    if (!(t->top == s->start))
        PathBuilderSplitAtPoint(b, t, s->start, &upper, &lower);
    const PathPoint2d q2 = {s->end.x - 0.1 * s->vector.x, s->end.y - 0.1 * s->vector.y};
    // Looked up afresh because the split above may have freed t.
    t = PathBuilderLocate(b, q2);
    if (!t) {
        BuildFail(b, "no trapezoid under a segment");
        return;
    }
    for (uint32_t steps = 0; steps <= b->trapezoidCount; ++steps) {
        Trapezoid* k = BuildCandidate(t->below, *s, false);
        if (!k)
            break;
        const bool stays = PathNearlyEqual(k->top.y, s->end.y) ? s->end.x >= k->top.x : k->top.y < s->end.y;
        if (stays)
            break;
        t = k;
    }
    // After the cut the segment lies in the upper piece, since its end is now the bottom point
    // there; the thread starts from that piece.
    if (!(t->bottom == s->end)) {
        PathBuilderSplitAtPoint(b, t, s->end, &upper, &lower);
        t = upper;
    }
    if (!PathBuilderThread(b, t, *s) || !PathBuilderSplitAlong(b, s))
        return;
    PathBuilderMergeAlong(b, s);
}

}  // namespace

// The limit of 0.01 is inclusive. Two equal infinities are not nearly equal, since their
// difference is NaN, so tests against the open top or bottom of the first trapezoid fall through
// to the plain comparison. The relation is not transitive.
bool PathNearlyEqual(double a, double b) {
    return std::fabs(a - b) <= PATH_NEAR;
}

// At the height of an end the end's own x is returned, free of rounding, so that trapezoids
// meeting at a vertex agree exactly. Elsewhere it interpolates: from (0, 10) with vector (10,
// -10), y 4 gives x 6. A horizontal segment may be asked only at its own height.
double SegmentXAtY(const PathSegment& s, double y) {
    if (y == s.start.y)
        return s.start.x;
    if (y == s.end.y)
        return s.end.x;
    ASSERT_TEXT(s.vector.y != 0, "segment.vector.y");
    return s.start.x + (y - s.start.y) / s.vector.y * s.vector.x;
}

// A cross product: zero on the line and, for a segment that runs downwards, positive to its right
// and negative to its left. From (0, 10) with vector (0, -10), the point (3, 5) gives 30. The
// value grows with the segment's length, so it is a sign and not a distance.
double SegmentSide(const PathPoint2d& p, const PathSegment& s) {
    return (p.y - s.start.y) * s.vector.x - (p.x - s.start.x) * s.vector.y;
}

// Derives the four corner xs from the sides and the top and bottom points, so it must run again
// after any of these is set. A missing side gives an infinite bound. A nearly horizontal side has
// no single x at a height, so the xs of the top and bottom points stand in.
void TrapezoidSetBounds(Trapezoid* t) {
    auto bound = [t](const PathSegment* s, double none, double* top, double* bottom) {
        if (!s) {
            *top = *bottom = none;
        } else if (PathNearlyEqual(s->end.y, s->start.y)) {
            *top = t->top.x;
            *bottom = t->bottom.x;
        } else {
            *top = SegmentXAtY(*s, t->top.y);
            *bottom = SegmentXAtY(*s, t->bottom.y);
        }
    };
    bound(t->left, -INFINITY, &t->xTopLeft, &t->xBottomLeft);
    bound(t->right, INFINITY, &t->xTopRight, &t->xBottomRight);
}

// Cuts each coordinate to its 0.01 cell, so 0.128 and 0.129 share a key while 0.131 has another.
// Two points much closer than 0.01 can still fall on either side of a cell border.
CVertexKey::CVertexKey(const PathPoint2d& p)
    : m_point{std::trunc(p.x / PATH_NEAR) * PATH_NEAR, std::trunc(p.y / PATH_NEAR) * PATH_NEAR} {
    // Hashes the cut point, not the given one; otherwise points of one cell would land in
    // different places of the table.
    m_hash = HashComputeBytes(&m_point, sizeof m_point);
}

// The first point of a cell wins and a later one in the same cell is dropped. The vertex pool owns
// the vertex; vertexOrder keeps the order of arrival, which the hash table does not.
void VertexTableAdd(CPathBuilder* b, const PathPoint2d& p) {
    if (VertexTableFind(b, p))
        return;
    CVertex* v = b->vertexPool.New(p);
    b->vertices.Add(v, v->GetHash());
    b->vertexOrder.Add(v);
    ++b->vertexCount;
}

// Matches by cell and gives null for an empty one, so a hit may be nearly 0.01 away on each axis.
// Callers that need a closer match must compare the exact point, as VertexTableSnap does.
CVertex* VertexTableFind(const CPathBuilder* b, const PathPoint2d& p) {
    return b->vertices.Find(CVertexKey(p));
}

// Gives the stored point of a vertex that differs from p only by rounding, else p unchanged. The
// tolerance grows with the coordinates: 1e-7 up to a size of 1, and 0.0005 at 5000.
PathPoint2d VertexTableSnap(const CPathBuilder* b, const PathPoint2d& p) {
    // Far below the 0.01 grid, so the box around p touches at most two
    // cells a coordinate: its corners name every key it reaches.
    const double tol = 1e-7 * std::max(1.0, std::max(std::fabs(p.x), std::fabs(p.y)));
    for (const double dx : {-tol, tol})
        for (const double dy : {-tol, tol})
            if (const CVertex* v = VertexTableFind(b, {p.x + dx, p.y + dy}))
                if (std::fabs(v->exact.x - p.x) <= tol && std::fabs(v->exact.y - p.y) <= tol)
                    return v->exact;
    return p;
}

void PathBuilderInit(CPathBuilder* b, uint32_t mapIndex) {
    b->mapIndex = mapIndex;
}

Trapezoid* PathBuilderLocate(const CPathBuilder* b, const PathPoint2d& p) {
    const QueryNodeContainer* n = b->root;
    while (n) {
        switch (n->type) {
        case PATH_BUILD_SINK_NODE:
            return n->trapezoid;
        case PATH_BUILD_Y_NODE:
            n = n->point.y < p.y || (n->point.y == p.y && n->point.x <= p.x) ? n->above : n->below;
            break;
        default:
            ASSERT_TEXT(n->type == PATH_BUILD_X_NODE, "curr->type == X_NODE");
            n = SegmentSide(p, n->segment) <= 0 ? n->above : n->below;
            break;
        }
    }
    // Reached when there is no root or a link was cut by the removal of flat or unreached
    // trapezoids, so callers have to take null as an answer.
    return nullptr;
}

namespace {

// v, or the known value within 0.01 of it (the nearer of two), which a
// value given again always gets again; a value with none becomes known.
double PathBuilderSnap(CPathBuilder::Coords* c, double v) {
    // Looked up by the exact value first: a nearer known value added later must not change an
    // answer already used for a vertex.
    const auto known = c->snapped.find(v);
    if (known != c->snapped.end())
        return known->second;
    double snapped = v;
    // The known values are sorted, so only the first one not below v and the one before it can be
    // nearest. With 5 and 5.015 known, 5.006 goes to 5. On a tie the upper one stays.
    const auto above = c->known.lower_bound(v);
    if (above != c->known.end() && *above - v <= PATH_NEAR)
        snapped = *above;
    if (above != c->known.begin() && v - *std::prev(above) <= PATH_NEAR &&
        (snapped == v || v - *std::prev(above) < snapped - v))
        snapped = *std::prev(above);
    // Only a value without a known one in reach is added, so the known values stay more than 0.01
    // apart.
    if (snapped == v)
        c->known.insert(v);
    c->snapped.emplace(v, snapped);
    return snapped;
}

}  // namespace

// Cuts the segment where it meets those already in the map and inserts the pieces from one end to
// the other. The ends are snapped before the split, so the crossings are computed on the segment
// that is really inserted.
void PathBuilderInsertSegment(CPathBuilder* b, const PathSegment& given) {
    // Its ends on the map's xs and ys.
    const PathPoint2d a = {PathBuilderSnap(&b->m_xs, given.start.x), PathBuilderSnap(&b->m_ys, given.start.y)};
    const PathPoint2d z = {PathBuilderSnap(&b->m_xs, given.end.x), PathBuilderSnap(&b->m_ys, given.end.y)};
    if (a == z)
        return;  // no more than 0.01 each way: nothing to wall
    // Made from the two points alone, so map and portal have to be copied over by hand, here and
    // for every piece below.
    PathSegment s = PathSegmentMake(a, z);
    s.map = given.map;
    s.portal = given.portal;
    PathSegment clipped;
    PathBspSplit(b->bsp, s, &clipped, &b->split);
    CArray<PathPoint2d> points;
    for (const PathSplitEntry& e : b->split) {
        // Each segment's crossings are computed on their own: a point that
        // is already a vertex takes that vertex's point, so the pieces
        // meeting there share it exactly.
        PathPoint2d p = e.t == 0 ? s.start : e.t == 1 ? s.end : PathPoint2d{s.start.x + e.t * s.vector.x,
                                                                             s.start.y + e.t * s.vector.y};
        p = VertexTableSnap(b, p);
        if (e.vertex && e.t != 0 && e.t != 1) {
            // A crossing a rounding off the y of a horizontal wall, or
            // within 0.01 of another y of the map, moves along the segment
            // onto that y, unless that takes it more than 0.01 aside; else
            // the same with the xs (a crossing of an upright wall).
            const double y = PathBuilderSnap(&b->m_ys, p.y);
            // Slides along the segment to the snapped height. For a segment from (0, 10) to (10,
            // 0), a crossing at (4.997, 5.003) with y 5 known moves to (5, 5), which is 0.003
            // aside and so accepted.
            const double x = s.vector.y ? s.start.x + (y - s.start.y) / s.vector.y * s.vector.x : p.x;
            if (y != p.y && std::fabs(x - p.x) <= PATH_NEAR) {
                p = {x, y};
            } else {
                const double x2 = PathBuilderSnap(&b->m_xs, p.x);
                const double y2 = s.vector.x ? s.start.y + (x2 - s.start.x) / s.vector.x * s.vector.y : p.y;
                if (x2 != p.x && std::fabs(y2 - p.y) <= PATH_NEAR)
                    p = {x2, y2};
            }
        }
        if (e.vertex)
            VertexTableAdd(b, p);
        // Added for every entry, vertex or not, because the loop below pairs points[i] with
        // split[i].
        points.Add(p);
    }
    for (unsigned i = 0; i + 1 < points.Count() && !b->failed; ++i) {
        // A piece on earlier collinear segments is in the map already, cut
        // where they were cut: inserted again it would cross what meets
        // them there. Two crossings a rounding apart that met on one vertex
        // leave nothing between them.
        if (PathBspCovered(b->bsp, b->split[i].t, b->split[i + 1].t) || points[i] == points[i + 1])
            continue;
        // A nearly horizontal piece whose end moved onto a vertex may now
        // rise towards its end: its upper end becomes its start.
        PathSegment piece = PathSegmentMake(points[i], points[i + 1]);
        piece.map = s.map;
        piece.portal = s.portal;
        // Trapezoids keep pointers to these segments as their sides, so the container must not
        // move its elements when it grows.
        b->m_subsegments.push_back(piece);
        BuildInsertPiece(b, &b->m_subsegments.back());
    }
}

// Begins with a single trapezoid that covers the whole plane, its sink being the root. The
// counters are cleared first because creating it already raises them. Later splits rewrite sinks
// in place, so the root pointer stays valid during insertion.
void PathBuilderStart(CPathBuilder* b) {
    b->nodeCount = b->trapezoidCount = 0;
    b->nextNodeId = b->nextTrapezoidId = 0;
    Trapezoid* t = PathBuilderNewTrapezoid(b);
    t->top = {INFINITY, INFINITY};
    t->bottom = {-INFINITY, -INFINITY};
    TrapezoidSetBounds(t);
    b->root = t->sink;
    b->bsp = PathBspCreate();
}

// Stops at the first failure and destroys the splitting tree either way, since it serves only the
// insertion. With no segments the loop is skipped, which also avoids the division by count; after
// 5 of 20 the progress is 0.25.
bool PathBuilderInsertAll(CPathBuilder* b, const PathSegment* segments, uint32_t count, MsProgress* progress) {
    PathBuilderStart(b);
    for (uint32_t i = 0; i < count && !b->failed; ++i) {
        PathBuilderInsertSegment(b, segments[i]);
        if (progress)
            MsProgressSet(progress, float(i + 1) / float(count));
    }
    PathBspDestroy(b->bsp);
    b->bsp = nullptr;
    return !b->failed;
}

// Runs the stages in a fixed order: insertion, removal of flat trapezoids, pruning to what the
// seeds reach, then portals. A failed insertion returns at once, since its links may be half set.
// The progress shares 0.8, 0.1 and 0.1 add up to the whole, and each is popped before a return.
bool PathBuilderBuild(CPathBuilder* b, uint32_t mapIndex, const PathSegment* segments, uint32_t count,
                      const PathPoint2d* seeds, uint32_t seedCount, MsProgress* progress) {
    b->mapIndex = mapIndex;
    if (progress)
        MsProgressPush(progress, 0.8f);
    PathBuilderInsertAll(b, segments, count, progress);
    if (progress)
        MsProgressPop(progress);
    if (b->failed)
        return false;
    if (progress)
        MsProgressPush(progress, 0.1f);
    // Repeated because taking out a flat trapezoid can leave a neighbour with a single link where
    // it had two, which may make that one removable in the next round.
    while (PathBuilderRemoveFlat(b)) {
    }
    PathBuilderPrune(b, seeds, seedCount);
    if (progress)
        MsProgressPop(progress);
    // The prune clears the root when no sink was reached, for instance when there are no seeds.
    if (!b->root)
        return BuildFail(b, "its seeds reach no trapezoid");
    if (progress)
        MsProgressPush(progress, 0.1f);
    PathBuilderAssignPortals(b);
    if (progress)
        MsProgressPop(progress);
    return !b->failed;
}

namespace {

// Flat means exactly zero height, without tolerance. At most one neighbour each way is allowed, so
// that the two can be joined directly on removal, and a portal side keeps the trapezoid because
// the portal would lose that stretch.
bool PathBuilderIsFlat(const Trapezoid* t) {
    auto portal = [](const PathSegment* side) { return side && side->portal != 0xFFFF; };
    return t->top.y == t->bottom.y && !t->above[1] && !t->below[1] && !portal(t->left) && !portal(t->right);
}

// In n's links, from is replaced by to; equal links keep one and an
// emptied first link takes the second.
void PathBuilderRelink(Trapezoid* links[2], const Trapezoid* from, Trapezoid* to) {
    BuildReplace(links, from, to);
    if (links[0] == links[1])
        links[1] = nullptr;
    if (!links[0])
        links[0] = links[1], links[1] = nullptr;
}

void PathBuilderFreeNode(CPathBuilder* b, QueryNodeContainer* n) {
    b->nodePool.Delete(n);
    --b->nodeCount;
}

}  // namespace

// Walks the query graph once, steering nodes away from flat trapezoids, and frees these only
// afterwards, because the walk still follows their neighbour links. Returns whether it found any,
// which drives the caller's loop.
bool PathBuilderRemoveFlat(CPathBuilder* b) {
    CArray<Trapezoid*> removal;
    b->stack.Clear();
    b->nodeList.Clear();
    if (b->root) {
        b->root->flags |= PATH_NODE_WALKED;
        b->stack.Add(b->root);
    }
    while (b->stack.Count()) {
        QueryNodeContainer* n = b->stack.Top();
        b->stack.SetCount(b->stack.Count() - 1);
        b->nodeList.Add(n);
        if (n->type == PATH_BUILD_SINK_NODE)
            continue;
        for (QueryNodeContainer** child : {&n->above, &n->below}) {
            QueryNodeContainer* c = *child;
            if (!c)
                continue;
            if (c->type == PATH_BUILD_SINK_NODE && PathBuilderIsFlat(c->trapezoid)) {
                Trapezoid* flat = c->trapezoid;
                // Beside a segment there is no replacement above or below to lead to, so the link
                // is cut and PathBuilderLocate gives null there.
                if (n->type == PATH_BUILD_X_NODE) {
                    *child = nullptr;
                } else {
                    // Y node: the above side goes down the chain of lower
                    // neighbours, the below side up the upper ones.
                    const bool above = child == &n->above;
                    Trapezoid* to = above ? flat->below[0] : flat->above[0];
                    while (to && PathBuilderIsFlat(to))
                        to = above ? to->below[0] : to->above[0];
                    *child = to ? to->sink : nullptr;
                }
                // Several nodes can lead to the same sink; the mark puts its trapezoid on the
                // removal list only once.
                if (!(c->flags & PATH_NODE_MARKED)) {
                    c->flags |= PATH_NODE_MARKED;
                    removal.Add(flat);
                }
            } else if (!(c->flags & PATH_NODE_WALKED)) {
                c->flags |= PATH_NODE_WALKED;
                b->stack.Add(c);
            }
        }
    }
    for (QueryNodeContainer* n : b->nodeList)
        n->flags &= uint8_t(~PATH_NODE_WALKED);
    b->nodeList.Clear();
    for (Trapezoid* t : removal) {
        if (t->sink == b->root)
            continue;
        // Joins the upper and lower neighbour as in unlinking from a doubly linked list. When two
        // flat ones touch, removing the first updates the links of the second, so their order does
        // not matter.
        if (t->above[0])
            PathBuilderRelink(t->above[0]->below, t, t->below[0]);
        if (t->below[0])
            PathBuilderRelink(t->below[0]->above, t, t->above[0]);
        PathBuilderFreeNode(b, t->sink);
        PathBuilderFreeTrapezoid(b, t);
    }
    return removal.Count() != 0;
}

// Marks every sink that no seed reached, and every X and Y node whose
// two children are marked or missing; children before their parents.
void PathBuilderMarkUnreached(CPathBuilder* b) {
    // A missing child counts as marked, so a node whose one link was cut goes when the other side
    // is unreached.
    auto marked = [](const QueryNodeContainer* c) { return !c || (c->flags & PATH_NODE_MARKED); };
    b->stack.Clear();
    b->nodeList.Clear();
    if (b->root)
        b->stack.Add(b->root);
    while (b->stack.Count()) {
        QueryNodeContainer* n = b->stack.Top();
        // A node with several parents can be on the stack more than once; the later copies are
        // dropped here.
        if (n->flags & PATH_NODE_WALKED) {
            b->stack.SetCount(b->stack.Count() - 1);
            continue;
        }
        if (n->type != PATH_BUILD_SINK_NODE) {
            bool ready = true;
            // The node stays on the stack below its unfinished children and is looked at again
            // after them, so its own test sees their final marks.
            for (QueryNodeContainer* c : {n->above, n->below})
                if (c && !(c->flags & PATH_NODE_WALKED)) {
                    b->stack.Add(c);
                    ready = false;
                }
            if (!ready)
                continue;
        }
        b->stack.SetCount(b->stack.Count() - 1);
        n->flags |= PATH_NODE_WALKED;
        b->nodeList.Add(n);
        if (n->type == PATH_BUILD_SINK_NODE ? !(n->flags & PATH_NODE_REACHED) : marked(n->above) && marked(n->below))
            n->flags |= PATH_NODE_MARKED;
    }
    for (QueryNodeContainer* n : b->nodeList)
        n->flags &= uint8_t(~PATH_NODE_WALKED);
    b->nodeList.Clear();
}

// Frees every marked node, a sink with its trapezoid, and cuts the links
// to them; the graph keeps what the seeds reach.
void PathBuilderDeleteMarked(CPathBuilder* b) {
    ASSERT_TEXT(!b->stack.Count(), "!stack.Count()");
    // Freeing waits until the walk is over, because other parents still read the flags of a marked
    // child to cut their links.
    CArray<QueryNodeContainer*> deleteQueue;
    if (b->root) {
        b->root->flags |= PATH_NODE_DELETING;
        b->stack.Add(b->root);
    }
    while (b->stack.Count()) {
        QueryNodeContainer* n = b->stack.Top();
        b->stack.SetCount(b->stack.Count() - 1);
        (n->flags & PATH_NODE_MARKED ? deleteQueue : b->nodeList).Add(n);
        if (n->type == PATH_BUILD_SINK_NODE)
            continue;
        for (QueryNodeContainer** child : {&n->above, &n->below}) {
            QueryNodeContainer* c = *child;
            if (!c)
                continue;
            // Marked children are visited too, although the link to them is cut just below;
            // otherwise they would never reach the queue.
            if (!(c->flags & PATH_NODE_DELETING)) {
                c->flags |= PATH_NODE_DELETING;
                b->stack.Add(c);
            }
            if (c->flags & PATH_NODE_MARKED)
                *child = nullptr;
        }
    }
    for (QueryNodeContainer* n : b->nodeList)
        n->flags &= uint8_t(~PATH_NODE_DELETING);
    b->nodeList.Clear();
    if (b->root && (b->root->flags & PATH_NODE_MARKED))
        b->root = nullptr;
    // No kept trapezoid names a freed one: the flood passes over every neighbour link, so the
    // neighbours of a reached trapezoid are reached as well.
    for (QueryNodeContainer* n : deleteQueue) {
        if (n->type == PATH_BUILD_SINK_NODE)
            PathBuilderFreeTrapezoid(b, n->trapezoid);
        PathBuilderFreeNode(b, n);
    }
}

// Keeps the regions that hold a seed and deletes the rest. Links lead only up and down, never
// across a side, so walls bound the flood. A seed in a region already flooded, or one that finds
// no trapezoid, adds nothing.
void PathBuilderPrune(CPathBuilder* b, const PathPoint2d* seeds, uint32_t count) {
    // Flood from every seed's trapezoid over its four neighbours.
    CArray<Trapezoid*> flood;
    for (uint32_t i = 0; i < count; ++i) {
        Trapezoid* t = PathBuilderLocate(b, seeds[i]);
        if (!t || (t->sink->flags & PATH_NODE_REACHED))
            continue;
        t->sink->flags |= PATH_NODE_REACHED;
        flood.Add(t);
        while (flood.Count()) {
            Trapezoid* k = flood.Top();
            flood.SetCount(flood.Count() - 1);
            for (Trapezoid* n : {k->above[0], k->above[1], k->below[0], k->below[1]})
                if (n && !(n->sink->flags & PATH_NODE_REACHED)) {
                    // Set when the trapezoid is queued and not when it is taken out, so that none
                    // is queued twice.
                    n->sink->flags |= PATH_NODE_REACHED;
                    flood.Add(n);
                }
        }
    }
    PathBuilderMarkUnreached(b);
    PathBuilderDeleteMarked(b);
}

// Cuts a trapezoid with a portal side down to the heights that the matching span covers and
// returns the part that keeps the portal. With t from y 10 to 0 and a span from 8 to 3, the pieces
// 10 to 8 and 3 to 0 lose that side and 8 to 3 is returned. The caller must go on with the
// returned pointer, as t may have been freed.
Trapezoid* PathBuilderClipPortal(CPathBuilder* b, Trapezoid* t, unsigned side) {
    const PathSegment*& link = side == SIDE_LEFT ? t->left : t->right;
    if (!link || link->portal == 0xFFFF || link->portal >= b->portals.Count() || !b->spans)
        return t;
    const PathBuildPortal& portal = b->portals[link->portal];
    // Target in the upper half, pair id in the lower: target 1 with pair 7 gives 0x00010007. Spans
    // must be stored under the same layout to be found.
    const uint32_t key = uint32_t(portal.target) << 16 | portal.pairId;
    const PathPortalSpan* span = nullptr;
    // There is no early exit, so the last span with this key is used if several have it.
    for (const PathPortalSpan& s : *b->spans)
        if (s.key == key)
            span = &s;
    if (!span)
        return t;
    const double top = std::min(t->top.y, span->top.y), bottom = std::max(t->bottom.y, span->bottom.y);
    // Reaches the side of whichever piece is passed. The reference link above belongs to the
    // original t and must not be used once a split has freed it.
    auto sideOf = [side](Trapezoid* k) -> const PathSegment*& { return side == SIDE_LEFT ? k->left : k->right; };
    if (top < bottom) {
        link = nullptr;  // beside the span: no longer a portal side
        return t;
    }
    Trapezoid *upper, *lower;
    if (top != t->top.y) {
        PathBuilderSplitAtPoint(b, t, span->top, &upper, &lower);
        VertexTableAdd(b, span->top);
        sideOf(upper) = nullptr;
        // The split freed the old t; the lower piece is the one that starts at the span's top.
        t = lower;
        if (t->below[1]) {
            BuildFail(b, "!topTrapezoid->below[1]");
            return t;
        }
    }
    if (t->bottom.y != bottom) {
        PathBuilderSplitAtPoint(b, t, span->bottom, &upper, &lower);
        VertexTableAdd(b, span->bottom);
        sideOf(lower) = nullptr;
        t = upper;
        if (t->below[1])
            BuildFail(b, "!trapezoid->below[1]");
    }
    return t;
}

// Frees everything through the pools instead of node by node, so no walk over the graph is needed.
// Both scratch lists must be empty, meaning that no walk was left half done.
void PathBuilderDestroy(CPathBuilder* b) {
    ASSERT_TEXT(!b->stack.Count(), "!stack.Count()");
    ASSERT_TEXT(!b->nodeList.Count(), "!nodeList.Count()");
    b->root = nullptr;
    b->first = b->last = nullptr;
    b->nodePool.Destroy();
    b->trapezoidPool.Destroy();
    // The links live inside the vertices, so each vertex leaves the table before the pool gives
    // back its memory.
    while (CVertex* v = b->vertices.Head())
        v->link.Unlink();
    b->vertexPool.Destroy();
    // Cleared after the trapezoids are gone, whose sides point into it.
    b->m_subsegments.clear();
    b->m_ys = {};
    b->m_xs = {};
    b->vertexOrder.Clear();
    b->xNodes.Clear();
    b->yNodes.Clear();
    b->sinkNodes.Clear();
    b->portalTrapezoids.Clear();
    b->portals.Clear();
    b->triples.Clear();
    b->split.Clear();
    b->nodeCount = b->trapezoidCount = b->vertexCount = 0;
    PathBspDestroy(b->bsp);
    b->bsp = nullptr;
}
