// Straight moves through the pathing maps.
//
// The walker goes from trapezoid to trapezoid along its direction: it
// leaves each through the edge its ray meets farthest ahead (edges run
// clockwise: 0 top, 1 right, 2 bottom, 3 left), enters the neighbour above
// or below whose window holds the exit point, or through a side portal the
// trapezoid of the paired run whose side holds it, and stops at the first
// wall piece it meets. In slide mode it then slides along the wall and,
// at the wall's end, searches the next wall piece round the corner: a
// corner it can walk away from sends it walking freely again, a concave one
// ends the move, anything else keeps it sliding.
//
// A side portal without a pair, or a paired run with no trapezoid at the
// exit point, is a wall: map data never end the program. Any failure
// (walker lost, a limit reached) gives count 0.
#include <bit>
#include <cmath>

#include "base/rtl/log.h"
#include "engine/map/map.h"
#include "engine/map/path/pathint.h"

namespace {

constexpr unsigned EDGE_TOP = 0, EDGE_RIGHT = 1, EDGE_BOTTOM = 2, EDGE_LEFT = 3;
constexpr unsigned EDGES = 4, EDGE_NONE = 4;
constexpr unsigned PATH_DIR_MAX_CROSSINGS = 500;
constexpr unsigned PATH_DIR_MAX_CORNER_TRIES = 20;
constexpr unsigned PATH_DIR_MAX_SLIDES = 500;
constexpr float PATH_DIR_NUDGE_LONG = 0.9999989867210388f;
constexpr float PATH_DIR_NUDGE_SHORT = 0.001f;
constexpr float PATH_DIR_BOUNDS = 1024.0f;

// The next edge examined round a corner, by the examined edge and the sense.
constexpr unsigned s_pathDirNextEdge[EDGES][2] = {{3, 1}, {0, 2}, {1, 3}, {2, 0}};

bool s_pathDirLimitLogged = false;

unsigned PathDirOpposite(unsigned edge) {
    return (edge + 2) % EDGES;
}

struct PathEdgeLine {
    CVector2 origin, vector;
};

PathEdgeLine PathDirEdge(const PathTrapezoid& t, unsigned edge) {
    switch (edge) {
    case EDGE_TOP:
        return {{t.xTopLeft, t.yTop}, {t.xTopRight - t.xTopLeft, 0}};
    case EDGE_RIGHT:
        return {{t.xTopRight, t.yTop}, {t.xBottomRight - t.xTopRight, t.yBottom - t.yTop}};
    case EDGE_BOTTOM:
        return {{t.xBottomRight, t.yBottom}, {t.xBottomLeft - t.xBottomRight, 0}};
    default:
        ASSERT_TEXT(edge == EDGE_LEFT, "No valid case for switch variable '*edge'");
        return {{t.xBottomLeft, t.yBottom}, {t.xTopLeft - t.xBottomLeft, t.yTop - t.yBottom}};
    }
}

// A wall piece: from start to end in the clockwise direction of its edge.
struct PathBarrier {
    unsigned sense = 0;  // 0 toward its end, 1 toward its start
    CVector2 start = {}, end = {}, vector = {};
    unsigned edge = EDGE_NONE;
    uint32_t plane = 0;
    const PathTrapezoid* trapezoid = nullptr;
};

// One piece of a top or bottom edge, west to east: a wall or the window of
// a neighbour.
struct PathEdgePiece {
    float lo, hi;
    const PathTrapezoid* neighbour;
};

enum class PathDirResult { Ended, Barrier, Failed };

struct PathWalker {
    PathState* path = nullptr;
    CVector2 pos = {};
    uint32_t plane = 0;
    const PathTrapezoid* trap = nullptr;
    float remaining = 0;
    CVector2 dir = {};
    unsigned lastExit = EDGE_NONE;
    PathBarrier barrier;
    AgentPoint* out = nullptr;
    uint32_t maxCount = 0;
    uint32_t written = 0;
    AgentPoint start = {};
    CVector2 startDir = {};
    bool hasRect = false;
    MapRect rect = {};

    void Put(const CVector2& p) {
        const AgentPoint point = {p.x, p.y, plane, trap ? trap->id : 0};
        if (written && out[written - 1].x == p.x && out[written - 1].y == p.y) {
            if (out[written - 1].plane != plane)
                out[written - 1] = point;
            return;
        }
        if (written < maxCount)
            out[written++] = point;
    }

    // The short text for a crossing the map data do not allow; with a
    // limit, the text of a limit reached, once per process.
    void Warn(unsigned limit) {
        if (PathIsPlayback())
            return;
        const int map = int(MapGetId());
        const uint32_t sx = std::bit_cast<uint32_t>(start.x), sy = std::bit_cast<uint32_t>(start.y);
        const uint32_t dx = std::bit_cast<uint32_t>(startDir.x), dy = std::bit_cast<uint32_t>(startDir.y);
        if (!limit) {
            LogMsg(1, "PathDir: map=%d (0x%x,0x%x,%d) (0x%08x,0x%08x)", map, sx, sy, int(start.plane), dx, dy);
            return;
        }
        if (s_pathDirLimitLogged)
            return;
        s_pathDirLimitLogged = true;
        LogMsg(1, "PathDir: map=%d (0x%x,0x%x,%d) (0x%08x,0x%08x)  value < %d", map, sx, sy, int(start.plane), dx,
               dy, int(limit));
    }

    bool InBounds(const CVector2& p) const {
        if (!hasRect)
            return true;
        return p.x >= rect.x0 - PATH_DIR_BOUNDS && p.x < rect.x1 + PATH_DIR_BOUNDS &&
               p.y >= rect.y0 - PATH_DIR_BOUNDS && p.y < rect.y1 + PATH_DIR_BOUNDS;
    }

    // The pieces of a top or bottom edge of trap, west to east.
    unsigned Pieces(const PathTrapezoid& t, unsigned edge, PathEdgePiece pieces[5]) const {
        const bool top = edge == EDGE_TOP;
        const float left = top ? t.xTopLeft : t.xBottomLeft, right = top ? t.xTopRight : t.xBottomRight;
        PathTrapezoid* const* nb = top ? t.above : t.below;
        unsigned n = 0;
        float x = left;
        for (unsigned i = 0; i < 2; ++i) {
            const PathTrapezoid* o = nb[i];
            if (!o)
                continue;
            const float lo = std::fmax(left, top ? o->xBottomLeft : o->xTopLeft);
            const float hi = std::fmin(right, top ? o->xBottomRight : o->xTopRight);
            if (hi < lo)
                continue;
            if (lo > x)
                pieces[n++] = {x, lo, nullptr};
            pieces[n++] = {lo, hi, o};
            x = std::fmax(x, hi);
        }
        if (x < right || n == 0)
            pieces[n++] = {x, right, nullptr};
        return n;
    }

    // The piece of a top or bottom edge that holds x: toward greater x
    // first when eastward, else toward smaller x first; null when x lies
    // beyond the edge.
    static const PathEdgePiece* PieceAt(const PathEdgePiece* pieces, unsigned n, float x, bool eastward) {
        for (unsigned i = 0; i < n; ++i) {
            const PathEdgePiece& p = pieces[eastward ? i : n - 1 - i];
            if (eastward ? (p.lo <= x && x < p.hi) : (p.lo < x && x <= p.hi))
                return &p;
        }
        for (unsigned i = 0; i < n; ++i)
            if (pieces[i].lo <= x && x <= pieces[i].hi)
                return &pieces[i];
        return nullptr;
    }

    void SetBarrier(const CVector2& a, const CVector2& b, unsigned edge) {
        barrier.start = a;
        barrier.end = b;
        barrier.vector = {b.x - a.x, b.y - a.y};
        barrier.edge = edge;
        barrier.plane = plane;
        barrier.trapezoid = trap;
    }

    // A wall piece of a top or bottom edge as a barrier, oriented clockwise.
    void SetPieceBarrier(const PathEdgePiece& piece, unsigned edge, float y) {
        if (edge == EDGE_TOP)
            SetBarrier({piece.lo, y}, {piece.hi, y}, edge);
        else
            SetBarrier({piece.hi, y}, {piece.lo, y}, edge);
    }

    void SetSideBarrier(unsigned edge) {
        const PathEdgeLine e = PathDirEdge(*trap, edge);
        SetBarrier(e.origin, {e.origin.x + e.vector.x, e.origin.y + e.vector.y}, edge);
    }

    // The trapezoid of the paired run whose side facing this one holds p.
    const PathTrapezoid* PortalEntry(const PathPortal& pair, bool rightSide, const CVector2& p) const {
        for (uint32_t i = 0; i < pair.count; ++i) {
            const PathTrapezoid* n = pair.first[i];
            const PathEdgeLine side = PathDirEdge(*n, rightSide ? EDGE_LEFT : EDGE_RIGHT);
            const float lenSq = MathMagnitudeSq(side.vector);
            float u = 0;
            if (lenSq > 0)
                u = ((p.x - side.origin.x) * side.vector.x + (p.y - side.origin.y) * side.vector.y) / lenSq;
            if (u >= -0.01f && u <= 1.01f)
                return n;
        }
        return nullptr;
    }

    // Walk steps 1 to 5: until the length is used up or a wall is hit.
    PathDirResult Walk() {
        for (unsigned crossings = 0;; ++crossings) {
            if (crossings > PATH_DIR_MAX_CROSSINGS) {
                Warn(PATH_DIR_MAX_CROSSINGS);
                return PathDirResult::Failed;
            }
            const PathTrapezoid& t = *trap;
            const unsigned order[3] = {dir.y > 0 ? EDGE_TOP : EDGE_BOTTOM, EDGE_LEFT, EDGE_RIGHT};
            const unsigned entered = lastExit == EDGE_NONE ? EDGE_NONE : PathDirOpposite(lastExit);
            float hitT[EDGES], hitU[EDGES];
            bool hit[EDGES] = {};
            bool tie[EDGES] = {};
            float best = -INFINITY;
            bool any = false;
            for (unsigned edge : order) {
                if (edge == entered)
                    continue;
                const PathEdgeLine e = PathDirEdge(t, edge);
                if (!MathIntersectLines2(pos, dir, e.origin, e.vector, &hitT[edge], &hitU[edge]))
                    continue;
                hit[edge] = true;
                // A thousandth of a long edge is far beyond its corner: a
                // ray that leaves through the side there would be taken out
                // through the top, across the wall's corner. The window
                // reaches no more than 0.01 past either end.
                const float len = std::sqrt(MathMagnitudeSq(e.vector));
                const float slack = len > 10 ? 0.01f / len : 0.001f;
                if (hitU[edge] < -slack || hitU[edge] > 1 + slack)
                    continue;
                if (!any || hitT[edge] > best + 0.01f) {
                    for (bool& b : tie)
                        b = false;
                    best = hitT[edge];
                    tie[edge] = any = true;
                } else if (hitT[edge] >= best - 0.01f) {
                    tie[edge] = true;
                }
            }
            if (!any) {
                // Nearest to the window: the smallest overshoot.
                float least = INFINITY;
                for (unsigned edge : order) {
                    if (!hit[edge] || edge == entered)
                        continue;
                    if (t.yTop == t.yBottom && (edge == EDGE_LEFT || edge == EDGE_RIGHT))
                        continue;
                    const float over = hitU[edge] < 0 ? -0.001f - hitU[edge] : hitU[edge] - 1.001f;
                    if (over < least - 0.01f) {
                        for (bool& b : tie)
                            b = false;
                        least = over;
                        tie[edge] = any = true;
                    } else if (over <= least + 0.01f) {
                        tie[edge] = true;
                    }
                }
            }
            const unsigned edge = Choose(t, tie);
            if (edge == EDGE_NONE)
                return PathDirResult::Failed;
            const PathEdgeLine e = PathDirEdge(t, edge);
            const float u = std::fmin(std::fmax(hitU[edge], 0.0f), 1.0f);
            const CVector2 exit = {e.origin.x + u * e.vector.x, e.origin.y + u * e.vector.y};
            const float dist = std::sqrt(MathMagnitudeSq(CVector2{exit.x - pos.x, exit.y - pos.y}));
            if (dist >= remaining) {
                if (dist > remaining)
                    pos = {pos.x + remaining * dir.x, pos.y + remaining * dir.y};
                else
                    pos = exit;
                remaining = 0;
                if (InBounds(pos))
                    Put(pos);
                return PathDirResult::Ended;
            }
            pos = exit;
            remaining -= dist;
            if (!Cross(edge))
                return PathDirResult::Barrier;
        }
    }

    // Of the tied edges, the one that agrees best with the movement.
    unsigned Choose(const PathTrapezoid& t, const bool tie[EDGES]) const {
        unsigned edge = EDGE_NONE, ties = 0;
        for (unsigned e = 0; e < EDGES; ++e)
            if (tie[e])
                edge = e, ++ties;
        if (ties <= 1)
            return edge;
        const CVector2 corners[4] = {
            {t.xTopLeft, t.yTop}, {t.xTopRight, t.yTop}, {t.xBottomRight, t.yBottom}, {t.xBottomLeft, t.yBottom}};
        CVector2 nearest = corners[0];
        for (const CVector2& c : corners)
            if (MathMagnitudeSq(CVector2{c.x - pos.x, c.y - pos.y}) < MathMagnitudeSq(CVector2{nearest.x - pos.x, nearest.y - pos.y}))
                nearest = c;
        float bestDot = -INFINITY;
        edge = EDGE_NONE;
        for (unsigned e = 0; e < EDGES; ++e) {
            if (!tie[e])
                continue;
            const PathEdgeLine l = PathDirEdge(t, e);
            const float len = std::sqrt(MathMagnitudeSq(l.vector));
            CVector2 v = len > 0 ? CVector2{l.vector.x / len, l.vector.y / len} : CVector2{0, 0};
            if (!(std::fabs(l.origin.x - nearest.x) <= 0.01f && std::fabs(l.origin.y - nearest.y) <= 0.01f))
                v = {-v.x, -v.y};
            const float dot = v.x * dir.x + v.y * dir.y;
            if (dot > bestDot)
                bestDot = dot, edge = e;
        }
        return edge;
    }

    // Walk step 4: crosses the edge at pos; false when a wall was hit (the
    // barrier is set and its point written).
    bool Cross(unsigned edge) {
        const PathTrapezoid& t = *trap;
        if (edge == EDGE_TOP || edge == EDGE_BOTTOM) {
            const bool top = edge == EDGE_TOP;
            PathTrapezoid* const* nb = top ? t.above : t.below;
            for (unsigned i = 0; i < 2; ++i)
                if (nb[i] && std::fabs((top ? t.yTop : t.yBottom) - (top ? nb[i]->yBottom : nb[i]->yTop)) >= 0.01f)
                    Warn(0);
            PathEdgePiece pieces[5];
            const unsigned n = Pieces(t, edge, pieces);
            // On the shared end of two windows: the east one when moving east.
            const PathEdgePiece* at = nullptr;
            for (unsigned i = 0; i < n && !at; ++i) {
                const PathEdgePiece& p = pieces[dir.x > 0 ? n - 1 - i : i];
                if (p.neighbour && p.lo <= pos.x && pos.x <= p.hi)
                    at = &p;
            }
            if (at) {
                trap = at->neighbour;
                lastExit = edge;
                return true;
            }
            at = PieceAt(pieces, n, pos.x, dir.x > 0);
            const float y = top ? t.yTop : t.yBottom;
            if (at)
                SetPieceBarrier(*at, edge, y);
            else
                SetSideBarrier(edge);
        } else {
            const bool rightSide = edge == EDGE_RIGHT;
            const PathPortal* pair = PathSidePair(path, plane, t, rightSide, false, true);
            const PathTrapezoid* entry = pair ? PortalEntry(*pair, rightSide, pos) : nullptr;
            if (pair && !entry)
                Warn(0);
            if (entry) {
                plane = pair->map;
                trap = entry;
                lastExit = edge;
                Put(pos);
                return true;
            }
            SetSideBarrier(edge);
        }
        const float len = std::sqrt(MathMagnitudeSq(barrier.vector));
        const float dot = len > 0 ? (barrier.vector.x * dir.x + barrier.vector.y * dir.y) / len : 0;
        barrier.sense = dot > 0 ? 0 : 1;
        Put(pos);
        return false;
    }

    // Slide step 2: the wall piece that follows the barrier round its end
    // at pos; false when the search failed (logged).
    bool NextBarrier(PathBarrier* next) {
        const unsigned sense = barrier.sense;
        const PathTrapezoid* t = barrier.trapezoid;
        uint32_t onPlane = barrier.plane;
        // First the edge that meets the barrier at that end.
        unsigned edge = (barrier.edge + (sense == 0 ? 1 : 3)) % EDGES;
        if (edge == EDGE_TOP || edge == EDGE_BOTTOM) {
            const bool top = edge == EDGE_TOP;
            const bool zeroWidth = top ? t->xTopLeft == t->xTopRight : t->xBottomLeft == t->xBottomRight;
            PathTrapezoid* const* nb = top ? t->above : t->below;
            if (zeroWidth && !nb[0] && !nb[1])
                edge = PathDirOpposite(barrier.edge);
        }
        for (unsigned tries = 0; tries < PATH_DIR_MAX_CORNER_TRIES; ++tries) {
            if (edge == EDGE_TOP || edge == EDGE_BOTTOM) {
                PathEdgePiece pieces[5];
                const unsigned n = Pieces(*t, edge, pieces);
                const bool eastward = (edge == EDGE_TOP) == (sense == 0);
                const PathEdgePiece* at = PieceAt(pieces, n, pos.x, eastward);
                if (at && at->neighbour) {
                    t = at->neighbour;
                    edge = s_pathDirNextEdge[edge][sense];
                    continue;
                }
                const float y = edge == EDGE_TOP ? t->yTop : t->yBottom;
                const PathTrapezoid* keep = trap;
                trap = t;
                const uint32_t keepPlane = plane;
                plane = onPlane;
                if (at)
                    SetPieceBarrier(*at, edge, y);
                else
                    SetSideBarrier(edge);
                trap = keep;
                plane = keepPlane;
            } else {
                const PathEdgeLine e = PathDirEdge(*t, edge);
                const CVector2 a = e.origin, b = {e.origin.x + e.vector.x, e.origin.y + e.vector.y};
                auto near = [&](const CVector2& c) {
                    return std::fabs(c.x - pos.x) <= 0.01f && std::fabs(c.y - pos.y) <= 0.01f;
                };
                if (!near(a) && !near(b)) {
                    edge = s_pathDirNextEdge[edge][sense];
                    continue;
                }
                const bool rightSide = edge == EDGE_RIGHT;
                const PathPortal* pair = PathSidePair(path, onPlane, *t, rightSide, false, true);
                const PathTrapezoid* into = pair ? RunEntry(*pair, rightSide, sense) : nullptr;
                if (into) {
                    t = into;
                    onPlane = pair->map;
                    edge = s_pathDirNextEdge[edge][sense];
                    continue;
                }
                const PathTrapezoid* keep = trap;
                const uint32_t keepPlane = plane;
                trap = t;
                plane = onPlane;
                SetSideBarrier(edge);
                trap = keep;
                plane = keepPlane;
            }
            *next = barrier;
            next->sense = sense;
            return true;
        }
        Warn(PATH_DIR_MAX_CORNER_TRIES);
        return false;
    }

    // The trapezoid of a paired run that a corner search enters at pos.
    const PathTrapezoid* RunEntry(const PathPortal& pair, bool rightSide, unsigned sense) const {
        const bool notAbove = rightSide ? sense == 0 : sense == 1;
        if (notAbove) {
            for (uint32_t i = 0; i < pair.count; ++i)
                if (!(pair.first[i]->yBottom > pos.y))
                    return pair.first[i];
            return nullptr;
        }
        const PathTrapezoid* equal = nullptr;
        for (uint32_t i = 0; i < pair.count; ++i) {
            if (pair.first[i]->yBottom < pos.y)
                return pair.first[i];
            if (pair.first[i]->yBottom == pos.y)
                equal = pair.first[i];
        }
        return equal;
    }

    // Slide mode after a walk that hit a wall: false on failure.
    bool Slide() {
        const PathTrapezoid* previousBegin = nullptr;
        for (unsigned slides = 0; remaining > 0; ++slides) {
            if (slides >= PATH_DIR_MAX_SLIDES) {
                Warn(PATH_DIR_MAX_SLIDES);
                return false;
            }
            const PathTrapezoid* begin = barrier.trapezoid;
            // Step 1: along the barrier toward its end in its sense.
            const CVector2 target = barrier.sense == 0 ? barrier.end : barrier.start;
            const CVector2 to = {target.x - pos.x, target.y - pos.y};
            const float dist = std::sqrt(MathMagnitudeSq(to));
            plane = barrier.plane;
            trap = barrier.trapezoid;
            if (remaining < dist) {
                pos = {pos.x + to.x * remaining / dist, pos.y + to.y * remaining / dist};
                remaining = 0;
                Put(pos);
                return true;
            }
            pos = target;
            remaining -= dist;
            // Steps 2 to 4: the next wall piece round the corner. The
            // search sets the barrier as it goes: the one slid along is
            // kept for the turn's tests.
            const PathBarrier previous = barrier;
            PathBarrier next;
            for (;;) {
                if (!NextBarrier(&next))
                    return false;
                if (next.vector.x != 0 || next.vector.y != 0)
                    break;
                barrier = next;
                if (++slides >= PATH_DIR_MAX_SLIDES) {
                    Warn(PATH_DIR_MAX_SLIDES);
                    return false;
                }
            }
            barrier = next;
            const float lenSq = MathMagnitudeSq(next.vector);
            if (lenSq < 0.0001f)
                continue;
            const float len = std::sqrt(lenSq);
            const CVector2 u = {next.vector.x / len, next.vector.y / len};
            const float cross = dir.y * u.x - dir.x * u.y;
            float dot = dir.x * u.x + dir.y * u.y;
            if (next.sense == 1)
                dot = -dot;
            if (cross < 0 || (dot >= 0 && next.plane != previous.plane)) {
                plane = next.plane;
                trap = next.trapezoid;
                Put(pos);
                lastExit = EDGE_NONE;
                const PathDirResult walked = Walk();
                if (walked == PathDirResult::Failed)
                    return false;
                if (walked == PathDirResult::Ended)
                    return true;
                if (previousBegin && barrier.trapezoid == previousBegin)
                    return true;  // back where the previous pass began
                previousBegin = begin;
                continue;
            }
            if (dot < 0) {
                Put(pos);
                remaining = 0;
                return true;
            }
            const float pLen = std::sqrt(MathMagnitudeSq(previous.vector));
            const bool collinear =
                pLen > 0 && std::fabs((previous.vector.x * u.y - previous.vector.y * u.x) / pLen) < 0.001f;
            if (!collinear)
                Put(pos);
            if (previousBegin && next.trapezoid == previousBegin) {
                Put(pos);
                return true;
            }
            previousBegin = begin;
        }
        return true;
    }
};

}  // namespace

void PathMoveDirect(PathState* path, const AgentPoint& start, const CVector2& direction, float length,
                    uint32_t mode, uint32_t maxCount, uint32_t* count, AgentPoint* points) {
    ASSERT_TEXT(count, "pathCount");
    ASSERT_TEXT(points, "pathArray");
    *count = 0;
    AgentPoint located;
    const PathTrapezoid* t = PathLocatePoint(path, start, &located);
    if (!t || !maxCount)
        return;
    CVector2 dir = direction;
    if (std::fabs(dir.y) < PATH_DIR_NUDGE_SHORT)
        dir = {dir.x > 0 ? PATH_DIR_NUDGE_LONG : -PATH_DIR_NUDGE_LONG, PATH_DIR_NUDGE_SHORT};
    else if (std::fabs(dir.x) < PATH_DIR_NUDGE_SHORT)
        dir = {PATH_DIR_NUDGE_SHORT, dir.y > 0 ? PATH_DIR_NUDGE_LONG : -PATH_DIR_NUDGE_LONG};
    PathWalker w;
    w.path = path;
    w.pos = {located.x, located.y};
    w.plane = located.plane;
    w.trap = t;
    w.remaining = length;
    w.dir = dir;
    w.out = points;
    w.maxCount = maxCount;
    w.start = start;
    w.startDir = direction;
    if (MapIsLoaded()) {
        w.hasRect = true;
        MapGetRect(&w.rect);
    }
    const PathDirResult walked = w.Walk();
    bool ok = walked != PathDirResult::Failed;
    if (walked == PathDirResult::Barrier && mode == 0 && w.remaining > 0)
        ok = w.Slide();
    *count = ok ? w.written : 0;
}
