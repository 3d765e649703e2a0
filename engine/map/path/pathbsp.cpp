// The partition of a pathing map's earlier segments, and the cutting of
// each new one against it. All arithmetic is exact: positions and side
// tests compare doubles without tolerance.
#include "engine/map/path/pathbsp.h"

#include <algorithm>

namespace {

// (p - origin) x v: negative east of the line, positive west.
double BspSide(const PathPoint2d& p, const PathPoint2d& origin, const PathPoint2d& v) {
    return (p.x - origin.x) * v.y - (p.y - origin.y) * v.x;
}

PathPoint2d BspAt(const PathSegment& s, double t) {
    return {s.start.x + t * s.vector.x, s.start.y + t * s.vector.y};
}

// Walks into a child: pushes it, or records its empty slot when the
// segment is filed on that side.
void BspEnter(CPathBsp* bsp, BspNode** child, bool file) {
    if (*child)
        bsp->stack.Add({*child, file});
    else if (file)
        bsp->slots.Add(child);
}

// Examines node and, while W stays on one side, its children on that side.
// With file clear, W only looks for the segments there and is not filed.
void BspExamine(CPathBsp* bsp, BspNode* node, bool file) {
    const PathSegment& w = bsp->work;
    CArray<PathSplitEntry>& entries = bsp->entries;
    while (node) {
        const double d = w.vector.x * node->vector.y - w.vector.y * node->vector.x;
        if (d == 0) {
            if ((node->end.x - w.start.x) * w.vector.y == w.vector.x * (node->end.y - w.start.y)) {
                // Collinear.
                if (w.start == node->start || w.start == node->end)
                    entries[0].vertex = 0;
                if (w.end == node->start || w.end == node->end)
                    entries[1].vertex = 0;
                auto at = [&](const PathPoint2d& p) {
                    return std::abs(w.vector.x) <= std::abs(w.vector.y) ? (p.y - w.start.y) / w.vector.y
                                                                        : (p.x - w.start.x) / w.vector.x;
                };
                const double a = at(node->start), b = at(node->end);
                const double t0 = std::min(a, b), t1 = std::max(a, b);
                if (0 < t0 && t0 < 1)
                    entries.Add({t0, 0});
                if (t1 > 0) {
                    if (t1 < 1)
                        entries.Add({t1, 0});
                    if (t0 < 1)
                        PathBspAddRange(bsp, t0, t1);
                }
            }
        } else {
            const PathPoint2d e = {w.start.x - node->start.x, w.start.y - node->start.y};
            const double tW = (e.y * node->vector.x - node->vector.y * e.x) / d;
            const double tN = (w.vector.x * e.y - w.vector.y * e.x) / d;
            const bool onEnd = tN == 0 || tN == 1;
            if (tW == 0 && onEnd)
                entries[0].vertex = 0;
            if (tW == 1 && onEnd)
                entries[1].vertex = 0;
            if (0 < tW && tW < 1) {
                if (onEnd)
                    entries.Add({tW, 0});
                else if (0 < tN && tN < 1)
                    entries.Add({tW, 1});
                BspEnter(bsp, &node->east, file);
                BspEnter(bsp, &node->west, file);
                return;
            }
        }
        const double sA = BspSide(w.start, node->start, node->vector);
        const double sB = BspSide(w.end, node->start, node->vector);
        // W is looked for on every side whose closure it touches, so that it
        // meets every earlier segment that touches it, also at a point on a
        // node's line. It is filed only where it has points off the line
        // (east when it lies on the line): a segment that meets it on the
        // line looks on both sides anyway. Filing a segment that only ends
        // on a line on both sides would copy it ever again along the lines
        // of walls that meet end to end.
        const bool onLine = sA == 0 && sB == 0;
        const bool east = sA <= 0 || sB <= 0, west = sA >= 0 || sB >= 0;
        const bool fileEast = file && (sA < 0 || sB < 0 || onLine);
        const bool fileWest = file && (sA > 0 || sB > 0);
        if (east && west) {
            BspEnter(bsp, &node->east, fileEast);
            BspEnter(bsp, &node->west, fileWest);
            return;
        }
        BspNode** next = east ? &node->east : &node->west;
        if (!*next && file)
            bsp->slots.Add(next);
        node = *next;
    }
}

}  // namespace

PathSegment PathSegmentMake(const PathPoint2d& a, const PathPoint2d& b) {
    const bool aUpper = a.y > b.y || (a.y == b.y && a.x >= b.x);
    PathSegment s;
    s.start = aUpper ? a : b;
    s.end = aUpper ? b : a;
    s.vector = {s.end.x - s.start.x, s.end.y - s.start.y};
    return s;
}

CPathBsp* PathBspCreate() {
    return new CPathBsp;
}

void PathBspDestroy(CPathBsp* bsp) {
    if (!bsp)
        return;
    PathBspClearRanges(bsp);
    bsp->nodePool.Destroy();
    bsp->rangePool.Destroy();
    delete bsp;
}

void PathBspClearRanges(CPathBsp* bsp) {
    while (RangeEntry* r = bsp->ranges) {
        bsp->ranges = r->next;
        bsp->rangePool.Delete(r);
    }
}

bool PathBspCovered(const CPathBsp* bsp, double lo, double hi) {
    for (const RangeEntry* r = bsp->ranges; r && r->lo <= lo; r = r->next)
        if (hi <= r->hi)
            return true;
    return false;
}

void PathBspAddRange(CPathBsp* bsp, double lo, double hi) {
    RangeEntry** link = &bsp->ranges;
    while (*link && (*link)->hi < lo)
        link = &(*link)->next;
    RangeEntry* at = *link;
    if (!at || at->lo > hi) {
        RangeEntry* r = bsp->rangePool.New();
        r->lo = lo, r->hi = hi, r->next = at;
        *link = r;
        return;
    }
    at->lo = std::min(lo, at->lo);
    at->hi = std::max(hi, at->hi);
    while (at->next && at->next->lo <= hi) {
        RangeEntry* gone = at->next;
        at->hi = std::max(at->hi, gone->hi);
        at->next = gone->next;
        bsp->rangePool.Delete(gone);
    }
}

void PathBspSplit(CPathBsp* bsp, const PathSegment& s, PathSegment* clipped, CArray<PathSplitEntry>* split) {
    *clipped = s;
    split->Clear();
    if (!bsp->root) {
        PathBspClearRanges(bsp);
        bsp->root = bsp->nodePool.New(BspNode{s.start, s.end, s.vector});
        split->Add({0, 1});
        split->Add({1, 1});
        return;
    }
    PathBspClearRanges(bsp);
    bsp->slots.Clear();
    bsp->stack.Clear();
    bsp->entries.Clear();
    bsp->entries.Add({0, 1});
    bsp->entries.Add({1, 1});
    bsp->work = s;
    bsp->stack.Add({bsp->root, true});
    while (bsp->stack.Count()) {
        const BspVisit visit = bsp->stack.Top();
        bsp->stack.SetCount(bsp->stack.Count() - 1);
        BspExamine(bsp, visit.node, visit.file);
    }
    const RangeEntry* first = bsp->ranges;
    while (first && first->hi < 0)
        first = first->next;
    if (first && first->hi >= 1 && first->lo <= 0)
        return;  // wholly on earlier segments
    PathSplitEntry* begin = bsp->entries.Ptr();
    std::stable_sort(begin, begin + bsp->entries.Count(),
                     [](const PathSplitEntry& a, const PathSplitEntry& b) { return a.t < b.t; });
    const RangeEntry* range = bsp->ranges;
    for (const PathSplitEntry& e : bsp->entries) {
        while (range && !(range->hi > e.t))
            range = range->next;
        if (range && range->lo < e.t && e.t < range->hi)
            continue;
        if (split->Count() && split->Top().t == e.t)
            split->Top().vertex &= e.vertex;
        else
            split->Add(e);
    }
    clipped->start = BspAt(s, (*split)[0].t);
    clipped->end = BspAt(s, split->Top().t);
    clipped->vector = {clipped->end.x - clipped->start.x, clipped->end.y - clipped->start.y};
    for (BspNode** slot : bsp->slots)
        *slot = bsp->nodePool.New(BspNode{clipped->start, clipped->end, clipped->vector});
}
