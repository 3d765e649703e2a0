// Walking routes: an A* search over trapezoids and portals, and a funnel
// that turns the chain of trapezoids into few corner points.
//
// The search's nodes are trapezoids; a step enters the next trapezoid at a
// point of the shared edge or portal window (toward the goal where it can)
// and costs the straight distance to it; the estimate is the distance from
// the goal to the nearer of the trapezoid's top and bottom lines. A portal
// side without a pair, closed from this side, or into a disabled pathing
// map is a wall. An unreachable goal falls back to the nearest trapezoid
// reached when it holds the goal's point, else to a straight move.
//
// The funnel walks the windows from the start: each narrows the left and
// right sides seen from the apex, and where they cross, the side point
// that blocks becomes a corner and the next apex. Points written across a
// portal window carry the plane of the map beyond it. A walk longer than
// PATH_FIND_MAX_STEPS windows, or a chain that leaves through no window,
// returns the points written so far.
#include <bit>
#include <cmath>
#include <new>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/event/event.h"
#include "engine/map/map.h"
#include "engine/map/path/pathint.h"

namespace {

constexpr unsigned PATH_FIND_MAX_STEPS = 3000;
// 0.9 and 0.1 as the weights that sum to exactly 1 in float.
constexpr float PATH_WEIGHT_FROM = 0.8999999761581421f;
constexpr float PATH_WEIGHT_TOWARD = 0.10000002384185791f;

float PathClamp(float v, float lo, float hi) {
    return std::fmin(std::fmax(v, lo), hi);
}

float PathDist(const CVector2& a, const CVector2& b) {
    return std::sqrt(MathMagnitudeSq(CVector2{a.x - b.x, a.y - b.y}));
}

CVector2 Xy(const AgentPoint& p) {
    return {p.x, p.y};
}

// The window of a portal side of t toward n: top and bottom points, false
// when the two sides do not overlap.
bool PathPortalWindow(const PathTrapezoid& t, const PathTrapezoid& n, bool rightSide, CVector2* top,
                      CVector2* bottom) {
    if (rightSide) {
        *top = t.yTop < n.yTop ? CVector2{t.xTopRight, t.yTop} : CVector2{n.xTopLeft, n.yTop};
        *bottom = t.yBottom > n.yBottom ? CVector2{t.xBottomRight, t.yBottom}
                                        : CVector2{n.xBottomLeft, n.yBottom};
    } else {
        *top = t.yTop < n.yTop ? CVector2{t.xTopLeft, t.yTop} : CVector2{n.xTopRight, n.yTop};
        *bottom = t.yBottom > n.yBottom ? CVector2{t.xBottomLeft, t.yBottom}
                                        : CVector2{n.xBottomRight, n.yBottom};
    }
    return !(bottom->y > top->y);
}

struct PathSearcher {
    PathState* path;
    AgentPoint goal;  // located
    float costLimit;

    PathNode* Slot(const PathTrapezoid* t) { return path->slots[t->id]; }

    void Relax(PathNode* from, const PathTrapezoid* n, const AgentPoint& cross) {
        const float cost = from->cost + PathDist(Xy(cross), Xy(from->entry));
        const CVector2 g = Xy(goal);
        const CVector2 low = {PathClamp(g.x, n->xBottomLeft, n->xBottomRight), n->yBottom};
        const CVector2 high = {PathClamp(g.x, n->xTopLeft, n->xTopRight), n->yTop};
        float h = std::fmin(PathDist(g, low), PathDist(g, high));
        if (n->yBottom <= g.y && g.y <= n->yTop)
            h -= 0.01f;
        if (!(cost < costLimit))
            return;
        const float estimate = cost + h;
        PathNode* node = Slot(n);
        if (node) {
            if (node->closed || estimate > node->link.m_key)
                return;
            node->link.Unlink();  // an equal estimate replaces: the last found wins
        } else {
            node = static_cast<PathNode*>(path->nodePool.Alloc(sizeof(PathNode), "PathNode"));
            new (node) PathNode{};
            node->trapezoid = n;
            path->slots[n->id] = node;
            path->nodes.Add(node);
        }
        node->cost = cost;
        node->link.m_key = estimate;
        node->parent = from;
        node->entry = cross;
        path->open.PriqInsert(node);
    }

    void Edge(PathNode* from, const PathTrapezoid* n, bool above) {
        if (!n || (Slot(n) && Slot(n)->closed))
            return;
        const PathTrapezoid& t = *from->trapezoid;
        float lo, hi, y;
        if (above) {
            lo = std::fmax(t.xTopLeft, n->xBottomLeft);
            hi = std::fmin(t.xTopRight, n->xBottomRight);
            y = n->yBottom;
        } else {
            lo = std::fmax(t.xBottomLeft, n->xTopLeft);
            hi = std::fmin(t.xBottomRight, n->xTopRight);
            y = n->yTop;
        }
        const AgentPoint& f = from->entry;
        const float t01 = goal.y != f.y ? (y - f.y) / (goal.y - f.y) : -1.0f;
        float x;
        if (t01 >= 0)
            x = PathClamp(f.x + t01 * (goal.x - f.x), lo, hi);
        else
            x = PATH_WEIGHT_FROM * PathClamp(f.x, lo, hi) + PATH_WEIGHT_TOWARD * PathClamp(goal.x, lo, hi);
        Relax(from, n, AgentPoint{x, y, f.plane, n->id});
    }

    void Portal(PathNode* from, bool rightSide) {
        const PathTrapezoid& t = *from->trapezoid;
        const PathPortal* pair = PathSidePair(path, from->entry.plane, t, rightSide, true, true);
        if (!pair)
            return;
        const AgentPoint& f = from->entry;
        for (uint32_t i = 0; i < pair->count; ++i) {
            const PathTrapezoid* n = pair->first[i];
            if (Slot(n) && Slot(n)->closed)
                continue;
            CVector2 top, bottom;
            if (!PathPortalWindow(t, *n, rightSide, &top, &bottom))
                continue;
            const CVector2 d = {bottom.x - top.x, bottom.y - top.y};
            const float lenSq = MathMagnitudeSq(d);
            float ta, s;
            CVector2 p = top;
            if (MathIntersectLines2(Xy(f), {goal.x - f.x, goal.y - f.y}, top, d, &ta, &s) && s >= 0) {
                s = std::fmin(s, 1.0f);
                p = {top.x + s * d.x, top.y + s * d.y};
            } else if (lenSq > 0) {
                // A window of no length is crossed at its one point.
                auto along = [&](const CVector2& q) {
                    return PathClamp(((q.x - top.x) * d.x + (q.y - top.y) * d.y) / lenSq, 0, 1);
                };
                s = 0.9f * along(Xy(f)) + 0.1f * along(Xy(goal));
                p = {top.x + s * d.x, top.y + s * d.y};
            }
            Relax(from, n, AgentPoint{p.x, p.y, pair->map, n->id});
        }
    }

    void Clear() {
        path->open.PriqClear();
        for (PathNode* node : path->nodes) {
            path->slots[node->trapezoid->id] = nullptr;
            node->~PathNode();
            path->nodePool.Free(node);
        }
        path->nodes.Clear();
        path->crossings.Clear();
    }
};

float PathCross(const CVector2& a, const CVector2& b) {
    if ((a.x == 0 && a.y == 0) || (b.x == 0 && b.y == 0))
        return 0;
    const float c = a.x * b.y - b.x * a.y;
    if (std::fabs(c) < 0.01f)
        return 0;
    if (std::fabs(c) < 1.0f) {
        const float la = std::sqrt(MathMagnitudeSq(a)), lb = std::sqrt(MathMagnitudeSq(b));
        const float u = (a.x / la) * (b.y / lb) - (b.x / lb) * (a.y / la);
        if (std::fabs(u) < 0.01f)
            return 0;
    }
    return c;
}

// A side of the funnel: its point and how many crossings had been noted
// when it was taken.
struct PathSide {
    AgentPoint point;
    unsigned crossings;
};

struct PathFunnel {
    PathState* path;
    uint32_t maxCount;
    AgentPoint* out;
    uint32_t written = 0;
    AgentPoint last = {INFINITY, INFINITY, 0xFFFFFFFF, 0};

    void Put(const AgentPoint& p) {
        if (p.x == last.x && p.y == last.y && p.plane == last.plane)
            return;
        last = p;
        if (written && out[written - 1].x == p.x && out[written - 1].y == p.y)
            out[written - 1] = p;
        else if (written < maxCount)
            out[written++] = p;
    }

    // The first `crossings` noted windows, each where the line from the
    // apex to p crosses it, then p; the noted windows are then dropped.
    void Write(const AgentPoint& apex, const AgentPoint& p, unsigned crossings) {
        const CArray<PathCrossing>& noted = path->crossings;
        for (unsigned i = 0; i < crossings && i < noted.Count(); ++i) {
            const PathCrossing& c = noted[i];
            CVector2 q = c.start;
            float t, u;
            if ((c.vector.x != 0 || c.vector.y != 0) &&
                MathIntersectLines2(Xy(apex), {p.x - apex.x, p.y - apex.y}, c.start, c.vector, &t, &u)) {
                if (u > 1.01f)
                    q = {c.start.x + c.vector.x, c.start.y + c.vector.y};
                else if (u >= -0.01f)
                    q = {c.start.x + u * c.vector.x, c.start.y + u * c.vector.y};
            }
            Put(AgentPoint{q.x, q.y, c.plane, c.trapezoid->id});
        }
        path->crossings.Clear();
        Put(p);
    }
};

void PathFind(PathState* path, const AgentPoint& start, PathNode* startNode, const AgentPoint& end,
              uint32_t maxCount, uint32_t* count, AgentPoint* out) {
    PathFunnel f{path, maxCount, out};
    AgentPoint apex = start;
    PathSide left = {start, 0}, right = {start, 0};
    CVector2 leftVec = {0, 0}, rightVec = {0, 0};
    uint32_t plane = start.plane;
    path->crossings.Clear();
    PathNode* node = startNode;
    auto corner = [&](const PathSide& side) {
        f.Write(apex, side.point, side.crossings);
        apex = side.point;
        left = right = {side.point, 0};
        leftVec = rightVec = {0, 0};
        plane = side.point.plane;
        return path->slots[side.point.reserved];
    };
    for (unsigned steps = 0;; ++steps) {
        if (steps > PATH_FIND_MAX_STEPS) {
            if (!PathIsPlayback())
                LogMsg(1, "PathFind: map=%d (0x%x,0x%x,%d) (0x%08x,0x%08x,%d)", int(MapGetId()),
                       std::bit_cast<uint32_t>(start.x), std::bit_cast<uint32_t>(start.y), int(start.plane),
                       std::bit_cast<uint32_t>(end.x), std::bit_cast<uint32_t>(end.y), int(end.plane));
            break;
        }
        const PathTrapezoid& t = *node->trapezoid;
        PathNode* next = node->parent;  // reversed: the successor
        if (!next || node->trapezoid->id == end.reserved) {
            const CVector2 e = {end.x - apex.x, end.y - apex.y};
            if (PathCross(e, leftVec) < 0) {
                node = corner(left);
            } else if (PathCross(e, rightVec) > 0) {
                node = corner(right);
            } else {
                f.Write(apex, end, path->crossings.Count());
                break;
            }
            if (!node)
                break;
            continue;
        }
        const PathTrapezoid& n = *next->trapezoid;
        CVector2 l, r;
        if (t.above[0] == &n || t.above[1] == &n) {
            l = {std::fmax(t.xTopLeft, n.xBottomLeft), t.yTop};
            r = {std::fmin(t.xTopRight, n.xBottomRight), t.yTop};
        } else if (t.below[0] == &n || t.below[1] == &n) {
            l = {std::fmin(t.xBottomRight, n.xTopRight), t.yBottom};
            r = {std::fmax(t.xBottomLeft, n.xTopLeft), t.yBottom};
        } else {
            bool found = false;
            for (bool rightSide : {true, false}) {
                const PathPortal* pair = PathSidePair(path, plane, t, rightSide, false, false);
                if (!pair)
                    continue;
                for (uint32_t i = 0; i < pair->count && !found; ++i)
                    found = pair->first[i] == &n;
                if (!found)
                    continue;
                CVector2 top, bottom;
                PathPortalWindow(t, n, rightSide, &top, &bottom);
                l = rightSide ? top : bottom;
                r = rightSide ? bottom : top;
                plane = pair->map;
                path->crossings.Add(
                    PathCrossing{top, {bottom.x - top.x, bottom.y - top.y}, plane, &n});
                break;
            }
            if (!found) {
                if (!PathIsPlayback())
                    LogMsg(1, "Next pathing trapezoid not found");
                break;
            }
        }
        const CVector2 newL = {l.x - apex.x, l.y - apex.y}, newR = {r.x - apex.x, r.y - apex.y};
        const bool leftMoves = PathCross(newL, leftVec) >= 0;
        const bool rightMoves = PathCross(newR, rightVec) <= 0;
        const unsigned noted = path->crossings.Count();
        const PathSide candL = leftMoves ? PathSide{{l.x, l.y, plane, n.id}, noted} : left;
        const PathSide candR = rightMoves ? PathSide{{r.x, r.y, plane, n.id}, noted} : right;
        const CVector2 candLV = leftMoves ? newL : leftVec;
        const CVector2 candRV = rightMoves ? newR : rightVec;
        if ((leftVec.x != 0 || leftVec.y != 0) && PathCross(candLV, candRV) > 0) {
            PathNode* restart;
            if (leftMoves && !rightMoves) {
                restart = corner(right);
            } else if (rightMoves && !leftMoves) {
                restart = corner(left);
            } else {
                const bool leftNearer = MathMagnitudeSq(candLV) < MathMagnitudeSq(candRV);
                corner(leftNearer ? left : right);
                restart = node;
            }
            if (!restart)
                break;
            node = restart;
            continue;
        }
        left = candL;
        right = candR;
        leftVec = candLV;
        rightVec = candRV;
        node = next;
    }
    *count = f.written;
}

}  // namespace

bool PathIsPlayback() {
    return PropContextGet() && EventContextGetActive() && EventIsPlayback();
}

const PathPortal* PathSidePair(const PathState* path, uint32_t plane, const PathTrapezoid& t, bool rightSide,
                               bool checkClosed, bool checkDisabled) {
    const uint16_t index = rightSide ? t.portalRight : t.portalLeft;
    if (index == PATH_NO_PORTAL || plane >= path->staticData->map.Count())
        return nullptr;
    const PathMap& map = path->staticData->map[plane];
    if (index >= map.portals.Count())
        return nullptr;
    const PathPortal& portal = map.portals[index];
    if (checkClosed && (portal.flags & PATH_PORTAL_CLOSED))
        return nullptr;
    if (checkDisabled && (path->mapFlags[portal.targetMap] & PATH_MAP_DISABLED))
        return nullptr;
    return portal.pair;
}

void PathSearch(PathState* path, const AgentPoint& start, const AgentPoint& goal, float costLimit,
                uint32_t maxCount, uint32_t* count, AgentPoint* points) {
    ASSERT_TEXT(maxCount, "maxCount");
    *count = 0;
    const PathTrapezoid* startTrap = FindBufferTrapezoid(path, start);
    if (!startTrap)
        return;
    AgentPoint located;
    const PathTrapezoid* goalTrap = PathLocatePoint(path, goal, &located);
    if (startTrap == goalTrap) {
        points[0] = located;
        *count = 1;
        return;
    }
    PathSearcher s{path, located, costLimit};
    AgentPoint from = start;
    from.reserved = startTrap->id;
    auto* first = static_cast<PathNode*>(path->nodePool.Alloc(sizeof(PathNode), "PathNode"));
    new (first) PathNode{};
    first->entry = from;
    first->trapezoid = startTrap;
    path->slots[startTrap->id] = first;
    path->nodes.Add(first);
    path->open.PriqInsert(first);

    // Reverses the parent links up to node, so each node names its
    // successor, and runs the funnel to end.
    auto finish = [&](PathNode* node, const AgentPoint& end) {
        PathNode* successor = nullptr;
        while (node) {
            PathNode* parent = node->parent;
            node->parent = successor;
            successor = node;
            node = parent;
        }
        PathFind(path, from, first, end, maxCount, count, points);
    };

    PathNode* nearest = nullptr;
    float nearestDist = INFINITY;
    while (PathNode* node = path->open.Root()) {
        path->open.PriqRemoveAt(0);
        node->closed = 1;
        const PathTrapezoid& t = *node->trapezoid;
        if (&t == goalTrap) {
            finish(node, located);
            s.Clear();
            return;
        }
        const float d = PathTrapezoidDistSq(t, Xy(located));
        if (d < nearestDist) {
            nearestDist = d;
            nearest = node;
        }
        s.Edge(node, t.above[0], true);
        s.Edge(node, t.above[1], true);
        s.Edge(node, t.below[0], false);
        s.Edge(node, t.below[1], false);
        if (t.portalLeft != PATH_NO_PORTAL)
            s.Portal(node, false);
        if (t.portalRight != PATH_NO_PORTAL)
            s.Portal(node, true);
    }
    if (nearest && PathTrapezoidContains(*nearest->trapezoid, located.x, located.y)) {
        finish(nearest, AgentPoint{located.x, located.y, nearest->entry.plane, nearest->trapezoid->id});
    } else {
        // A straight move toward the requested goal, as far as the cost
        // limit, stopping at the first wall.
        CVector2 dir = {goal.x - start.x, goal.y - start.y};
        const float length = std::sqrt(MathMagnitudeSq(dir));
        if (length > 0)
            dir = {dir.x / length, dir.y / length};
        s.Clear();
        PathMoveDirect(path, start, dir, costLimit, 1, maxCount, count, points);
        return;
    }
    s.Clear();
}
