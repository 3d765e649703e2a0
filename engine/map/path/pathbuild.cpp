// The path build driver (see pathbuild.h).
#include "engine/map/path/pathbuild.h"

#include <cmath>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/path/pathflood.h"

namespace pathbuild {

// Start points are cut to the 4-unit grid in 32-bit integers; the limit
// keeps them and their rounding exact.
constexpr float kStartLimit = 131071.0f;
// The flood rounds corners to whole units in floats: the grid must stay
// where those are exact.
constexpr float kGridLimit = 1048576.0f;

// Returns false in every case, so that a caller can log the reason and give up in one statement.
bool Fail(const char* why) {
    LogMsg(2, "PathBuild: %s", why);
    return false;
}

// The runs of a list at position *at whose map is `map`.
template <class T, class MapOf>
uint32_t Run(const CArray<T>& list, uint32_t* at, uint32_t map, MapOf mapOf) {
    // Only entries at the cursor are counted, so the list must be grouped by ascending map: maps
    // 0, 0, 1 asked for 0 from position 0 give 2 and leave *at at 2. An entry of another map there
    // gives 0 and the cursor stays.
    const uint32_t from = *at;
    while (*at < list.Count() && mapOf(list[*at]) == map)
        ++*at;
    return *at - from;
}

}  // namespace pathbuild


void PathBuildAddSegment(const PathCollisionPoint& p, const PathCollisionPoint& q, uint32_t firstPortal,
                         PathBuildLists* lists) {
    // Same rule as PathSegmentMake with q as its first point: the greater y, then the greater x,
    // becomes the start. A line drawn from (0, 0) to (10, 0) is thus stored reversed, from (10,
    // 0).
    const bool reversed = q.y > p.y || (q.y == p.y && q.x >= p.x);
    PathSegment s;
    s.start = reversed ? PathPoint2d{q.x, q.y} : PathPoint2d{p.x, p.y};
    s.end = reversed ? PathPoint2d{p.x, p.y} : PathPoint2d{q.x, q.y};
    s.vector = {s.end.x - s.start.x, s.end.y - s.start.y};
    // The partition divides by components of the vector, so a zero one must not reach it.
    // Returning before the portal is added also keeps the portal numbering free of gaps.
    if (!s.vector.x && !s.vector.y) {
        LogMsg(0, "Degenerate pathing segment at (%g, %g)", s.start.x, s.start.y);
        return;
    }
    s.map = uint16_t(p.map);
    if (p.flags & PATH_POINT_PORTAL) {
        // Taken before the Add below, so it is the index the new portal gets within its map: with
        // firstPortal 3 and 5 portals listed, it is 2.
        s.portal = uint16_t(lists->portals.Count() - firstPortal);
        uint8_t flags = 0;
        // Left and right follow the drawing direction, the stored flags the sides of the downward
        // segment. Drawn downward, left is east (1); drawn upward, left is west (2), so a reversed
        // segment swaps the two.
        if (p.flags & PATH_POINT_CLOSED_LEFT)
            flags |= reversed ? 2 : 1;
        if (p.flags & PATH_POINT_CLOSED_RIGHT)
            flags |= reversed ? 1 : 2;
        lists->portals.Add(PathBuildPortalInput{uint16_t(p.map), uint16_t(p.target), uint16_t(p.pair), flags});
    }
    lists->segments.Add(s);
}

// On failure the lists keep what was added up to the bad record, so the caller must discard them.
bool PathBuildAddPoints(const PathCollisionPoint* points, uint32_t count, PathBuildLists* lists) {
    uint32_t firstPortal = lists->portals.Count();
    for (uint32_t i = 0; i < count; ++i) {
        const PathCollisionPoint& p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > pathbuild::kGridLimit ||
            std::fabs(p.y) > pathbuild::kGridLimit) {
            LogMsg(2, "PathBuild: pathing point %u lies at (%g, %g)", i, p.x, p.y);
            return false;
        }
        // The ascending order is what lets PathBuildMaps take each map as one run. The upper bound
        // lets the index fit 16 bits, and a negative target would turn into a large index when
        // cast.
        if (p.map < 0 || p.map > 0xFFFE || (i && p.map < points[i - 1].map) || p.target < 0) {
            LogMsg(2, "PathBuild: pathing point %u names map %d after map %d", i, p.map, i ? points[i - 1].map : 0);
            return false;
        }
        // Portal indices restart at 0 with each map, matching the slice of the portal list that
        // PathBuildMap later receives.
        if (!i || p.map != points[i - 1].map)
            firstPortal = lists->portals.Count();
        // The seed flag wins: such a record starts no segment even when the no-segment flag is
        // clear.
        if (p.flags & PATH_POINT_SEED) {
            lists->seeds.Add(PathBuildSeed{{p.x, p.y}, uint16_t(p.map)});
        } else if (!(p.flags & PATH_POINT_NO_SEGMENT)) {
            if (i + 1 == count) {
                LogMsg(2, "PathBuild: the last pathing point starts a segment");
                return false;
            }
            // 0xFFFF in a segment's portal field means none, so the highest index a portal may
            // take is 0xFFFE.
            if (lists->portals.Count() - firstPortal >= 0xFFFF)
                return pathbuild::Fail("a pathing map has too many portals");
            // The next record's coordinates are checked only on the next pass, after this segment
            // is listed; a bad one then fails the whole call.
            PathBuildAddSegment(p, points[i + 1], firstPortal, lists);
        }
    }
    return true;
}

bool PathBuildCollect(const PathBuildInputs& in, const CVector2* starts, uint32_t startCount, PathBuildLists* lists) {
    const uint32_t w = in.sampleDims[0], h = in.sampleDims[1];
    if (!in.heights || w < 2 || h < 2)
        return pathbuild::Fail("the map has no ground to build on");
    const float x0 = in.mapRect.x0, y1 = in.mapRect.y1;
    if (!std::isfinite(x0) || !std::isfinite(y1) || std::fabs(x0) + PATH_FLOOD_CELL * float(w + 2) > pathbuild::kGridLimit ||
        std::fabs(y1) + PATH_FLOOD_CELL * float(h + 2) > pathbuild::kGridLimit)
        return pathbuild::Fail("the map's ground lies beyond the range the build takes");
    if (!startCount)
        return pathbuild::Fail("the map has no start point");
    for (uint32_t i = 0; i < startCount; ++i) {
        const CVector2& s = starts[i];
        // Written as a negated conjunction so that NaN, which compares false with everything, is
        // rejected too.
        if (!(s.x < pathbuild::kStartLimit && s.x > -pathbuild::kStartLimit && s.y < pathbuild::kStartLimit && s.y > -pathbuild::kStartLimit)) {
            LogMsg(2, "PathBuild: start point %u lies at (%g, %g)", i, s.x, s.y);
            return false;
        }
    }
    if (in.portalPoints.Count() % 2)
        return pathbuild::Fail("a portal line has one point");
    for (const CVector2& p : in.portalPoints)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return pathbuild::Fail("a portal line's point is not finite");

    PathFloodBuild(in.mapWord >> 24, w, h, in.heights, x0, y1, in.mapWord & 1, starts, startCount,
                   in.portalPoints.Ptr(), in.portalPoints.Count(), &lists->segments);
    // Tested before the records are added, so lines drawn for map 0 cannot stand in for missing
    // ground.
    if (!lists->segments.Count())
        return pathbuild::Fail("the ground's flood gives no segment");
    for (uint32_t i = 0; i < startCount; ++i) {
        // Integer division cuts towards zero: 7 becomes 4, and -7 becomes -4, not -8.
        int x = MathRoundToInt(starts[i].x), y = MathRoundToInt(starts[i].y);
        lists->seeds.Add(PathBuildSeed{{double(4 * (x / 4)), double(4 * (y / 4))}, 0});
    }
    // Must follow the flood and the start seeds: those belong to map 0, and the records continue
    // from there in ascending order.
    if (!PathBuildAddPoints(in.collisionPoints.Ptr(), in.collisionPoints.Count(), lists))
        return false;
    lists->propTable.Append(in.propTable.Ptr(), in.propTable.Count());
    return true;
}

bool PathBuildMap(unsigned stage, uint32_t mapIndex, const PathSegment* segments, uint32_t segmentCount,
                  const PathBuildPortalInput* portals, uint32_t portalCount, const PathBuildSeed* seeds,
                  uint32_t seedCount, MsProgress* progress, CArray<PathPortalSpan>* spans, CArray<uint8_t>* out) {
    CArray<PathPoint2d> points;
    for (uint32_t i = 0; i < seedCount; ++i)
        points.Add(seeds[i].point);
    CPathBuilder b;
    b.spans = spans;
    b.portals.SetCount(portalCount);
    for (uint32_t i = 0; i < portalCount; ++i) {
        b.portals[i].target = portals[i].target;
        b.portals[i].pairId = portals[i].pairId;
        b.portals[i].flags = portals[i].flags;
    }
    bool built = PathBuilderBuild(&b, mapIndex, segments, segmentCount, points.Ptr(), points.Count(), progress);
    if (built)
        built = PathBuilderWrite(stage, &b, points.Ptr(), points.Count(), out);
    // Reached whether or not the build or the write succeeded, so the builder is released on both
    // paths.
    PathBuilderDestroy(&b);
    return built;
}

bool PathBuildMaps(unsigned stage, uint32_t expected, const PathBuildLists& lists, MsProgress* progress,
                   CArray<uint8_t>* out) {
    // Kept as an offset, not a pointer, because writing the maps grows the array and may move its
    // storage.
    const unsigned countAt = out->Count();
    out->SetCount(countAt + 4);
    ByteStoreLe32(out->Ptr() + countAt, 0);
    CArray<PathPortalSpan> spans;
    uint32_t built = 0, segmentAt = 0, portalAt = 0, seedAt = 0;
    bool ok = true;
    // Each pass that goes on has used up at least one segment, so the loop ends.
    for (uint32_t map = 0;; ++map) {
        const uint32_t segmentFrom = segmentAt, portalFrom = portalAt, seedFrom = seedAt;
        const uint32_t segments = pathbuild::Run(lists.segments, &segmentAt, map, [](const PathSegment& s) { return s.map; });
        const uint32_t portals =
            pathbuild::Run(lists.portals, &portalAt, map, [](const PathBuildPortalInput& p) { return p.map; });
        const uint32_t seeds = pathbuild::Run(lists.seeds, &seedAt, map, [](const PathBuildSeed& s) { return s.map; });
        // Only map 0 can fail here; for later maps the check at the loop's end has already found a
        // segment.
        if (!segments) {
            LogMsg(2, "PathBuild: pathing map %u has no segment", unsigned(map));
            ok = false;
            break;
        }
        if (progress)
            MsProgressPush(progress, map ? 0.0f : 1.0f);
        // An empty run may start at the list's end, where there is no element to take the address
        // of, hence the null pointers.
        const bool mapBuilt = PathBuildMap(stage, map, &lists.segments[segmentFrom], segments,
                                           portals ? &lists.portals[portalFrom] : nullptr, portals,
                                           seeds ? &lists.seeds[seedFrom] : nullptr, seeds, progress, &spans, out);
        // Popped before the result is tested, so that a failed map leaves the pushes and pops
        // balanced.
        if (progress)
            MsProgressPop(progress);
        if (!mapBuilt) {
            LogMsg(2, "Failed to build path map for map index %d", int(map));
            ok = false;
            break;
        }
        ++built;
        if (segmentAt == lists.segments.Count())
            break;
        // A gap stops the build: when map 1 is done and the next segment names map 3, 3 is not 2.
        if (lists.segments[segmentAt].map != map + 1) {
            LogMsg(2, "PathBuild: pathing map %u follows map %u", unsigned(lists.segments[segmentAt].map),
                   unsigned(map));
            ok = false;
            break;
        }
    }
    ByteStoreLe32(out->Ptr() + countAt, built);
    // Catches maps lost from the tail, which leave no later segment to reveal a gap: with 5
    // expected and the last one's segments all dropped, 4 are built. More maps than expected pass.
    if (ok && built < expected) {
        LogMsg(2,
               "This map has %u pathable props but only %u pathing maps were built. This can happen when there are "
               "props that have nothing but degenerate pathing segments. Check for props that have been placed in "
               "ways that would invalidate their pathing.  For example a horizontal walkable plane that has been "
               "rotated making it vertical would cause this error.Check Drelmont.log for the locations of the "
               "degenerate pathing data.",
               expected, built);
        ok = false;
    }
    return ok;
}
