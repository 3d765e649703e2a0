// Point location in a pathing map.
//
// FindTrapezoid walks the map's graph exactly: a Y node sends a point above
// or below its vertex, an X node east or west of its segment, a sink names
// the trapezoid. A point exactly on a vertex or segment searches both
// sides, above (east) first. FindBufferTrapezoid walks every branch within
// 50 units of the point and keeps the nearest trapezoid closer than that.
// Both bound their walk at 49,999 pops (a graph from a chunk may hold a
// cycle) and use the state's stack and node cache, which are empty between
// queries.
#include <cmath>

#include "base/rtl/log.h"
#include "engine/map/path/pathint.h"

namespace {

// The limit is tested before the pop, so the walk gives up when the counter reaches 50,000, with
// 49,999 nodes taken off the stack.
constexpr unsigned PATH_LOCATE_MAX_POPS = 50000;
constexpr float PATH_BUFFER = 50.0f;
// The square of PATH_BUFFER. The walk prunes branches by the plain distance and accepts trapezoids
// by the squared one, so the two constants must change together.
constexpr float PATH_BUFFER_SQ = 2500.0f;

// Gives null for a plane without a pathing map, which both searches report as no trapezoid. The
// pointer leads into the static data's array and is not owned.
const PathMap* PathPointMap(const PathState* path, const AgentPoint& p) {
    const CArray<PathMap>& maps = path->staticData->map;
    return p.plane < maps.Count() ? &maps[p.plane] : nullptr;
}

// The stack is last in, first out: where a node pushes both children, the one pushed last is
// searched first.
void PathPush(PathState* path, PathNodeBase* node) {
    path->stack.Add(node);
}

// The stack must not be empty; both walks test its count before each call.
PathNodeBase* PathPop(PathState* path) {
    PathNodeBase* node = path->stack.Top();
    path->stack.SetCount(path->stack.Count() - 1);
    return node;
}

}  // namespace

// Strict in y but inclusive on the two sides, so a point on the top or bottom line is outside, as
// is every point of a trapezoid without height.
bool PathTrapezoidContains(const PathTrapezoid& t, float px, float py) {
    if (!(t.yBottom < py && py < t.yTop))
        return false;
    // h is negative, and each side test is a cross product whose sign tells the side. For a square
    // from (0, 0) to (100, 100) and the point (30, 50), h is -100, left is 100 * 30 = 3000 and
    // right is 100 * (30 - 100) = -7000, so the point is inside.
    const float h = t.yBottom - t.yTop;
    const float left = (t.xBottomLeft - t.xTopLeft) * (py - t.yTop) - h * (px - t.xTopLeft);
    const float right = (t.xBottomRight - t.xTopRight) * (py - t.yTop) - h * (px - t.xTopRight);
    return left >= 0 && right <= 0;
}

// Squared distance to the nearest of the four edges, or 0 inside. A point on the top or bottom
// line fails the containment test and gets its zero distance from the edge itself.
float PathTrapezoidDistSq(const PathTrapezoid& t, const CVector2& p) {
    if (PathTrapezoidContains(t, p.x, p.y))
        return 0;
    const CVector2 tl = {t.xTopLeft, t.yTop}, tr = {t.xTopRight, t.yTop};
    const CVector2 br = {t.xBottomRight, t.yBottom}, bl = {t.xBottomLeft, t.yBottom};
    float best = MathDistSqPointSegment2(p, tl, tr);
    best = std::fmin(best, MathDistSqPointSegment2(p, tr, br));
    best = std::fmin(best, MathDistSqPointSegment2(p, br, bl));
    return std::fmin(best, MathDistSqPointSegment2(p, bl, tl));
}

// Returns the trapezoid of the first sink reached and drops whatever is still on the stack. The
// result comes from the graph alone; the trapezoid's own coordinates are not tested.
const PathTrapezoid* FindTrapezoid(PathState* path, const AgentPoint& point) {
    const PathMap* map = PathPointMap(path, point);
    if (!map)
        return nullptr;
    path->stack.Clear();
    PathPush(path, map->root);
    unsigned pops = 0;
    while (path->stack.Count()) {
        if (++pops >= PATH_LOCATE_MAX_POPS) {
            LogMsg(1, "Path: FindTrapezoid loop count exceeded");
            path->stack.Clear();
            return nullptr;
        }
        PathNodeBase* node = PathPop(path);
        // A null child ends its branch only: the other side of a tie may still wait on the stack.
        if (!node)
            continue;
        switch (node->type) {
        case SINK_NODE:
            path->stack.Clear();
            return static_cast<PathSinkNode*>(node)->trapezoid;
        case Y_NODE: {
            const auto* y = static_cast<PathYNode*>(node);
            const float dy = point.y - y->vertex.y;
            const float dx = point.x - y->vertex.x;
            // Points level with the vertex are ordered by x: east of it counts as above, west of
            // it as below. With the vertex at (0, 50), (30, 50) goes above and (-5, 50) below.
            if (dy > 0 || (dy == 0 && dx > 0)) {
                PathPush(path, y->above);
            } else if (dy < 0 || dx < 0) {
                PathPush(path, y->below);
            } else {
                // Below goes in first so that above is popped first. Below is then tried only if
                // the search above ends without a sink.
                PathPush(path, y->below);
                PathPush(path, y->above);
            }
            break;
        }
        default: {
            ASSERT_TEXT(node->type == X_NODE, "curr->type == X_NODE");
            const auto* x = static_cast<PathXNode*>(node);
            const float a = x->direction.x * (point.y - x->origin.y);
            const float b = x->direction.y * (point.x - x->origin.x);
            // Only the sign matters here, so the direction needs no normalising. For a segment
            // from (50, 100) with direction (0, -100), the point (60, 30) gives 0 - (-100 * 10) =
            // 1000, which is right.
            const float c = a - b;
            if (c > 0) {
                PathPush(path, x->right);
            } else if (c < 0) {
                PathPush(path, x->left);
            } else {
                PathPush(path, x->left);
                PathPush(path, x->right);
            }
            break;
        }
        }
    }
    return nullptr;
}

// Several branches can lead to one node, so the node cache marks the ids already visited and each
// node is expanded once. Every way out after the assertion must leave the cache empty, or the next
// query would trip that assertion and skip nodes.
const PathTrapezoid* FindBufferTrapezoid(PathState* path, const AgentPoint& point) {
    const PathMap* map = PathPointMap(path, point);
    if (!map)
        return nullptr;
    ASSERT_TEXT(!path->nodeCache.Count(), "nodeCache.IsEmpty()");
    path->stack.Clear();
    PathPush(path, map->root);
    const PathTrapezoid* best = nullptr;
    float bestDist = INFINITY;
    unsigned pops = 0;
    const CVector2 p = {point.x, point.y};
    while (path->stack.Count()) {
        if (++pops >= PATH_LOCATE_MAX_POPS) {
            LogMsg(1, "Path: FindBufferTrapezoid loop count exceeded");
            path->stack.Clear();
            path->nodeCache.Clear();
            return nullptr;
        }
        PathNodeBase* node = PathPop(path);
        if (!node || path->nodeCache.Contains(node->id))
            continue;
        path->nodeCache.AddId(node->id);
        switch (node->type) {
        case Y_NODE: {
            const auto* y = static_cast<PathYNode*>(node);
            const float d = point.y - y->vertex.y;
            // Beyond the buffer one side is enough; within it both are walked, above first. A d of
            // 60 takes above only, 20 takes both and -60 below only.
            if (d > PATH_BUFFER) {
                PathPush(path, y->above);
            } else {
                PathPush(path, y->below);
                if (d >= -PATH_BUFFER)
                    PathPush(path, y->above);
            }
            break;
        }
        case X_NODE: {
            const auto* x = static_cast<PathXNode*>(node);
            float inv = MathMagnitudeSq(x->direction);
            MathFastRecipSqrt(inv);
            // Scaling by the reciprocal length turns the cross product into a distance that can be
            // compared with PATH_BUFFER. With direction (0, -100), a point 60 units east gives
            // 6000 / 100 = 60 and takes the right side only.
            const float e = (x->direction.x * (point.y - x->origin.y) -
                             x->direction.y * (point.x - x->origin.x)) *
                            inv;
            if (e > PATH_BUFFER) {
                PathPush(path, x->right);
            } else {
                PathPush(path, x->left);
                if (e >= -PATH_BUFFER)
                    PathPush(path, x->right);
            }
            break;
        }
        default: {
            ASSERT_TEXT(node->type == SINK_NODE, "curr->type == SINK_NODE");
            const PathTrapezoid* t = static_cast<PathSinkNode*>(node)->trapezoid;
            const float s = PathTrapezoidDistSq(*t, p);
            // Nothing can be nearer than zero, so the walk stops early and has to empty both the
            // stack and the cache itself.
            if (s == 0) {
                path->stack.Clear();
                path->nodeCache.Clear();
                return t;
            }
            // Both comparisons are strict: a trapezoid exactly 50 units away (2500) is refused,
            // and of two equally near the first one found stays.
            if (s < bestDist && s < PATH_BUFFER_SQ) {
                best = t;
                bestDist = s;
            }
            break;
        }
        }
    }
    path->nodeCache.Clear();
    return best;
}

namespace {

// The nearest point of a horizontal edge; x stays inside the edge.
void PathNearestOnEdge(float left, float right, float y, const CVector2& p, CVector2* best,
                       float* bestDist) {
    ASSERT_TEXT(right >= left, "right.x >= left.x");
    const float width = right - left;
    CVector2 q = {left, y};
    // An edge without width, as at the tip of a triangle, keeps its left end and avoids the
    // division by zero.
    if (width != 0) {
        const float u = (p.x - left) / width;
        if (u >= 1)
            q.x = right;
        else if (u > 0)
            q.x = left + width * u;
    }
    const float d = MathMagnitudeSq(CVector2{p.x - q.x, p.y - q.y});
    // Being strict, the test leaves a tie with the edge examined earlier.
    if (d < *bestDist) {
        *bestDist = d;
        *best = {std::fmin(std::fmax(q.x, left), right), y};
    }
}

// The nearest point of a side from its top end; y stays inside the side.
void PathNearestOnSide(const CVector2& top, const CVector2& bottom, const CVector2& p,
                       CVector2* best, float* bestDist) {
    const CVector2 d = {bottom.x - top.x, bottom.y - top.y};
    const float lenSq = MathMagnitudeSq(d);
    CVector2 q = top;
    if (lenSq != 0) {
        // The projection of p on the side, as a fraction from the top. From (99.99, 100) to
        // (99.99, 0) with p = (120, 40), u is 6000 / 10000 = 0.6, which gives y = 40.
        const float u = ((p.x - top.x) * d.x + (p.y - top.y) * d.y) / lenSq;
        if (u >= 1)
            q = bottom;
        else if (u > 0)
            q = {top.x + u * d.x, top.y + u * d.y};
    }
    const float dist = MathMagnitudeSq(CVector2{p.x - q.x, p.y - q.y});
    if (dist < *bestDist) {
        *bestDist = dist;
        *best = {q.x, std::fmin(std::fmax(q.y, bottom.y), top.y)};
    }
}

}  // namespace

// Tries the exact search first and keeps the coordinates if it succeeds; otherwise it moves the
// point onto the border of the nearest trapezoid within the buffer. On failure out still holds the
// input point, with reserved set to 0.
const PathTrapezoid* PathLocatePoint(PathState* path, const AgentPoint& point, AgentPoint* out) {
    *out = point;
    out->reserved = 0;
    if (const PathTrapezoid* t = FindTrapezoid(path, point)) {
        out->reserved = t->id;
        return t;
    }
    const PathTrapezoid* t = FindBufferTrapezoid(path, point);
    if (!t)
        return nullptr;
    const CVector2 p = {point.x, point.y};
    CVector2 best = p;
    float bestDist = INFINITY;
    PathNearestOnEdge(t->xTopLeft, t->xTopRight, t->yTop, p, &best, &bestDist);
    PathNearestOnEdge(t->xBottomLeft, t->xBottomRight, t->yBottom, p, &best, &bestDist);
    CVector2 tl = {t->xTopLeft, t->yTop}, tr = {t->xTopRight, t->yTop};
    CVector2 bl = {t->xBottomLeft, t->yBottom}, br = {t->xBottomRight, t->yBottom};
    // The sides are drawn in by 0.01 so that a point moved onto one lands just within the
    // trapezoid. Each end needs a width of 0.02, or its left corner would pass its right one.
    if (tr.x - tl.x >= 0.02f) {
        tl.x += 0.01f;
        tr.x -= 0.01f;
    }
    if (br.x - bl.x >= 0.02f) {
        bl.x += 0.01f;
        br.x -= 0.01f;
    }
    PathNearestOnSide(tr, br, p, &best, &bestDist);
    PathNearestOnSide(tl, bl, p, &best, &bestDist);
    out->x = best.x;
    out->y = best.y;
    out->reserved = t->id;
    return t;
}

// The exact comparison works because a point found by the graph comes back unchanged; one that had
// to be moved is outside. Points covered by an obstacle are refused too.
bool PathIsPointInside(PathState* path, const CRect& mapRect, const AgentPoint& point) {
    AgentPoint located;
    return PathLocatePoint(path, point, &located) && located.x == point.x && located.y == point.y &&
           !PathObstacleGridContains(path->staticData->obstacles, mapRect, point.x, point.y);
}

// Looser than PathIsPointInside: a point within the 50-unit buffer passes, and obstacles are not
// looked at.
bool PathIsPointPathable(PathState* path, const AgentPoint& point) {
    AgentPoint located;
    return PathLocatePoint(path, point, &located) != nullptr;
}
