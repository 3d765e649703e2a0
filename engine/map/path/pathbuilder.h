// The trapezoidal map of one pathing map, built from its segments.
//
// CPathBuilder cuts the plane by the segments and by a horizontal line
// through every segment end; every piece is a Trapezoid with horizontal top
// and bottom and a segment (or nothing) on each side. Beside them it keeps
// a point-location graph of X (segment), Y (point) and sink nodes that
// finds the trapezoid under any point. Segments go in one after the other
// (the randomized incremental construction with x and y exchanged), each
// first cut by the segment partition where it meets earlier ones, so the
// inserted pieces never cross. Two coordinates within 0.01 count as nearly
// equal, and the insertion makes the map agree: every vertex's x and y
// are moved onto an x or y the map has within 0.01, so no two of them are
// that close and no trapezoid is thinner than that.
//
// Segments are map data: an insertion whose invariants the geometry breaks
// sets the failure flag, logs at severity 2 with the map index and ends
// the build of that map; it never ends the program.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <unordered_map>

#include "base/rtl/array.h"
#include "base/rtl/blockpool.h"
#include "base/rtl/hash.h"
#include "engine/map/path/pathbsp.h"
#include "engine/map/services/msprogress.h"

struct QueryNodeContainer;

struct Trapezoid {
    uint32_t id = 0, index = 0;
    Trapezoid* above[2] = {};  // share the top edge; index 0 the west one
    Trapezoid* below[2] = {};
    uint16_t portalLeft = 0xFFFF, portalRight = 0xFFFF;
    const PathSegment* left = nullptr;  // side segments, none unbounded
    const PathSegment* right = nullptr;
    double xTopLeft = 0, xTopRight = 0;
    PathPoint2d top = {};
    double xBottomLeft = 0, xBottomRight = 0;
    PathPoint2d bottom = {};
    QueryNodeContainer* sink = nullptr;
    Trapezoid* prev = nullptr;  // the builder's list, in creation order
    Trapezoid* next = nullptr;
};

enum : uint8_t { PATH_BUILD_X_NODE = 0, PATH_BUILD_Y_NODE = 1, PATH_BUILD_SINK_NODE = 2 };
// Node flags: reached by a seed, marked for deletion, the visited marks of
// the graph walks, numbered on output.
enum : uint8_t {
    PATH_NODE_REACHED = 1,
    PATH_NODE_MARKED = 2,
    PATH_NODE_WALKED = 4,
    PATH_NODE_NUMBERED = 8,
    PATH_NODE_DELETING = 0x10,
};

struct QueryNodeContainer {
    uint8_t type = PATH_BUILD_SINK_NODE;
    uint8_t flags = 0;
    uint32_t id = 0;
    Trapezoid* trapezoid = nullptr;  // sink
    PathPoint2d point = {};          // Y node
    PathSegment segment;             // X node
    QueryNodeContainer* above = nullptr;  // Y: above; X: left
    QueryNodeContainer* below = nullptr;  // Y: below; X: right
};

// A vertex of the map: its point on the 0.01 grid (truncated toward zero).
class CVertexKey {
public:
    CVertexKey() = default;
    explicit CVertexKey(const PathPoint2d& p);
    uint32_t GetHash() const { return m_hash; }
    bool operator==(const CVertexKey& o) const { return m_point.x == o.m_point.x && m_point.y == o.m_point.y; }
    const PathPoint2d& Point() const { return m_point; }

private:
    PathPoint2d m_point = {};
    uint32_t m_hash = 0;
};

struct CVertex : CVertexKey {
    explicit CVertex(const PathPoint2d& p) : CVertexKey(p), exact(p) {}
    // The point as first computed: later crossings at the same place come
    // out a rounding apart and are moved onto it.
    PathPoint2d exact;
    CHashLink link;
    uint32_t index = 0;
};

struct PathTriple {
    Trapezoid* orig;
    Trapezoid* left;
    Trapezoid* right;
};

enum : unsigned { SIDE_LEFT = 0, SIDE_RIGHT = 1 };

// A portal of the map being built. While filing, each side's list holds
// its trapezoids (SIDE_LEFT: those west of the portal, whose right segment
// it is); afterwards a side names its run in the portal trapezoid array.
struct PathBuildPortal {
    uint16_t target = 0, pairId = 0;
    uint8_t flags = 0;  // side bits 1 and 2; 4 closed from this side
    struct Side {
        CArray<Trapezoid*> filing;  // newest last
        uint32_t count = 0, first = 0;
    } trapezoidList[2];
};

// The span along a portal side that a map registered for the map on its
// other side: key pair id | map << 16.
struct PathPortalSpan {
    uint32_t key;
    PathPoint2d top, bottom;
};

struct CPathBuilder {
    uint32_t mapIndex = 0;
    bool failed = false;
    CTypedPool<QueryNodeContainer> nodePool;
    CTypedPool<Trapezoid> trapezoidPool;
    CTypedPool<CVertex> vertexPool;
    uint32_t nodeCount = 0, trapezoidCount = 0;
    uint32_t nextNodeId = 0, nextTrapezoidId = 0;
    Trapezoid* first = nullptr;
    Trapezoid* last = nullptr;
    QueryNodeContainer* root = nullptr;
    CHashTableDecl<CVertex, &CVertex::link> vertices;
    uint32_t vertexCount = 0;
    CArray<PathSplitEntry> split{16};
    CArray<PathTriple> triples{21};
    CArray<QueryNodeContainer*> stack{64};
    CArray<QueryNodeContainer*> nodeList{64};
    // Subsegments: trapezoids and X nodes point at them, so the store grows
    // without moving them.
    std::deque<PathSegment> m_subsegments;
    CArray<CVertex*> vertexOrder;  // the vertices in insertion order
    // The ys (and xs) of the vertices of the map, no two within 0.01 of
    // each other, and what each one a segment brought became: one within
    // 0.01 of one the map has takes that one, so no trapezoid is thinner
    // than that, and walls meant to meet a rounding apart meet.
    struct Coords {
        std::set<double> known;
        std::unordered_map<double, double> snapped;
    } m_ys, m_xs;
    // The output's node lists in numbering order, and the portal trapezoids.
    CArray<QueryNodeContainer*> xNodes, yNodes, sinkNodes;
    CArray<Trapezoid*> portalTrapezoids;
    CArray<PathBuildPortal> portals;
    CArray<PathPortalSpan>* spans = nullptr;  // the build's, shared by its maps
    CPathBsp* bsp = nullptr;
};

bool PathNearlyEqual(double a, double b);
double SegmentXAtY(const PathSegment& s, double y);
// (p.y - s.start.y) * vector.x - (p.x - s.start.x) * vector.y: at most 0
// on the segment's west (left) side.
double SegmentSide(const PathPoint2d& p, const PathSegment& s);
void TrapezoidSetBounds(Trapezoid* t);

void PathBuilderInit(CPathBuilder* b, uint32_t mapIndex);
// The root trapezoid over the whole plane, and the segment partition.
void PathBuilderStart(CPathBuilder* b);
// Starts, inserts the segments in list order and drops the partition; false when the geometry broke an
// insertion (logged). With a progress stack, its top task's share moves on after every segment.
bool PathBuilderInsertAll(CPathBuilder* b, const PathSegment* segments, uint32_t count,
                          MsProgress* progress = nullptr);
// The build of pathing map mapIndex from its segments: the insertion under a
// progress task of 0.8 of the caller's, then, under one of 0.1, the removal
// of flat trapezoids and the pruning to what the seeds reach, and under
// another of 0.1 the portals (b->portals and b->spans set by the caller).
// True when nothing failed; a map whose seeds reach nothing fails (logged).
bool PathBuilderBuild(CPathBuilder* b, uint32_t mapIndex, const PathSegment* segments, uint32_t count,
                      const PathPoint2d* seeds, uint32_t seedCount, MsProgress* progress);
void PathBuilderInsertSegment(CPathBuilder* b, const PathSegment& s);
Trapezoid* PathBuilderLocate(const CPathBuilder* b, const PathPoint2d& p);
void VertexTableAdd(CPathBuilder* b, const PathPoint2d& p);
CVertex* VertexTableFind(const CPathBuilder* b, const PathPoint2d& p);
// The exact point of the vertex within a rounding error of p, or p.
PathPoint2d VertexTableSnap(const CPathBuilder* b, const PathPoint2d& p);
// One pass removing trapezoids of zero height whose sides are no portals;
// true when one was removed.
bool PathBuilderRemoveFlat(CPathBuilder* b);
// Keeps only the trapezoids that the seeds reach over neighbour links.
void PathBuilderPrune(CPathBuilder* b, const PathPoint2d* seeds, uint32_t count);
void PathBuilderMarkUnreached(CPathBuilder* b);
void PathBuilderDeleteMarked(CPathBuilder* b);
void PathBuilderDestroy(CPathBuilder* b);

// Files every trapezoid along a portal segment into its portal's side and
// turns each side into one run of the portal trapezoid array.
void PathBuilderAssignPortals(CPathBuilder* b);
void PathBuilderPortalSide(CPathBuilder* b, uint32_t portal, unsigned side);
// Clips a trapezoid's portal side to the span the portal's other map
// registered: the parts beside it are split off and lose the portal side.
// Gives the piece along the span (t itself when nothing was split).
Trapezoid* PathBuilderClipPortal(CPathBuilder* b, Trapezoid* t, unsigned side);

// The writers of a built map's ten records, in this order; stage is the
// map stage being written. The header's eight counts are filled in by the
// writers after it (countsAt: where they lie in out).
unsigned PathWriteHeader(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out);
void PathWriteSeeds(unsigned stage, CPathBuilder* b, const PathPoint2d* seeds, uint32_t count,
                    CArray<uint8_t>* out, unsigned countsAt);
void PathWriteVertices(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt);
// Fails the map (logged) when a written bound is infinite.
void PathWriteTrapezoids(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt);
// The root's type, and the numbering of the nodes.
void PathWriteRoot(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out);
void PathWriteXNodes(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt);
void PathWriteYNodes(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt);
void PathWriteSinks(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt);
void PathWritePortalRefs(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt);
void PathWritePortals(unsigned stage, CPathBuilder* b, CArray<uint8_t>* out, unsigned countsAt);
// All ten; false when the map failed.
bool PathBuilderWrite(unsigned stage, CPathBuilder* b, const PathPoint2d* seeds, uint32_t seedCount,
                      CArray<uint8_t>* out);
