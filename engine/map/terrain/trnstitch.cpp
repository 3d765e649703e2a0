/*
 * Builds and repairs the triangle trees of a chunk's leaf boxes so that boxes of different sizes
 * share the vertices on their common edges. TrnChunkTriangulate resets the leaves' trees and cuts
 * their edges where the box across is finer. A split that reaches out of its box goes through
 * TrnEdgeSplitNotify into s_work or onto a pending list, and TrnBoxApplySplit carries it out on
 * the other side. The work array and the old split lists are shared by the whole module, so one
 * chunk must be finished before the next is begun.
 */
#include "engine/map/terrain/trnstitch.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntables.h"

namespace trnstitch {

// The outer edge of a child box by its position and the node's parity.
const uint8_t s_outerEdge[8] = {EDGE_LEFT, EDGE_TOP, EDGE_TOP, EDGE_RIGHT, EDGE_BOTTOM, EDGE_LEFT, EDGE_RIGHT, EDGE_BOTTOM};
const uint8_t s_edgeOfDirection[DIRECTIONS] = {EDGE_LEFT, EDGE_RIGHT, EDGE_TOP, EDGE_BOTTOM};

struct WorkItem {
    uint16_t box;
    uint8_t edge;
};
CArray<WorkItem> s_work;

// A chunk's old lists while it is triangulated again.
CListDecl<CTrnSplitNode, &CTrnSplitNode::m_link> s_oldSplits[DIRECTIONS];

unsigned Direction(uint8_t edge) {
    switch (edge) {
        case EDGE_LEFT:
            return TRN_DIR_LEFT;
        case EDGE_RIGHT:
            return TRN_DIR_RIGHT;
        case EDGE_TOP:
            return TRN_DIR_UP;
        case EDGE_BOTTOM:
            return TRN_DIR_DOWN;
        default:
            ErrAssert("Unknown edge type.", __FILE__, __LINE__);
    }
}

void SetBit(const TrnTriView& view, unsigned node) {
    const unsigned bit = view.bitOffset + node;
    view.triMap[bit / 8] |= uint8_t(1u << (bit % 8));
}

// Whether the chunk lies on the grid's edge toward d.
bool AtGridEdge(const CTerrain* terrain, const CTrnChunk* chunk, unsigned d) {
    switch (d) {
        case TRN_DIR_LEFT:
            return chunk->m_coord.x == 0;
        case TRN_DIR_RIGHT:
            return chunk->m_coord.x + 1 == terrain->chunkDims.x;
        case TRN_DIR_UP:
            return chunk->m_coord.y == 0;
        default:
            return chunk->m_coord.y + 1 == terrain->chunkDims.y;
    }
}

unsigned ListCount(const CList<CTrnSplitNode>& list) {
    unsigned n = 0;
    for (CTrnSplitNode* node = list.Head(); node; node = list.Next(node))
        ++n;
    return n;
}

bool ListHas(const CList<CTrnSplitNode>& list, uint16_t box) {
    for (CTrnSplitNode* node = list.Head(); node; node = list.Next(node))
        if (node->m_vertex == box)
            return true;
    return false;
}

void RunWorkList(CTerrain* terrain, CTrnChunk* chunk) {
    // Applying an item can add more through TrnEdgeSplitNotify, so the count is read again each
    // round and the item is copied, not held by reference.
    for (unsigned i = 0; i < s_work.Count(); ++i) {
        const WorkItem item = s_work[i];
        TrnBoxApplySplit(terrain, chunk, item.box, item.edge);
    }
    s_work.Clear();
}

}  // namespace trnstitch

TrnTriView TrnBoxTriView(uint8_t* triMap, unsigned box) {
    const unsigned s = s_boxSize[box];
    // The tree has roots 0 and 1, and node n has children 2n + 2 and 2n + 3. A box of 2 cells a
    // side has levels of 2, 4 and 8 nodes, 14 in all, the last with two triangles per cell.
    return TrnTriView{triMap, s_boxBitOffset[box], 4 * s * s - 2};
}

bool TrnTriIsSplit(const TrnTriView& view, unsigned node) {
    // Nodes of the last level have no children in the range, so they are ruled out before any bit
    // beyond it is read: of 14 nodes only 0 to 5 can be split.
    return node < view.nodeCount / 2 - 1 && (view.Exists(2 * node + 2) || view.Exists(2 * node + 3));
}

unsigned TrnTriSplit(const TrnTriView& view, unsigned node, unsigned* firstChild, unsigned* boundaryChild,
                     bool* forced) {
    *forced = false;
    ASSERT(node < view.nodeCount / 2 - 1);
    ASSERT_TEXT(!TrnTriIsSplit(view, node), "!triMap.IsTriSplit(triIndex)");
    if (!view.Exists(node)) {
        bool success = false;
        // Climbs through the parents, b / 2 - 1, to the nearest that exists, but stops short of
        // the roots; if only a root exists above the node, the assertion fails. For node 12 the
        // parent is 5, whose split creates 12 and 13.
        for (unsigned b = node / 2 - 1; b > 1; b = b / 2 - 1)
            if (view.Exists(b)) {
                trnstitch::SetBit(view, 2 * b + 2);
                trnstitch::SetBit(view, 2 * b + 3);
                success = true;
                break;
            }
        ASSERT_TEXT(success, "success");
        *forced = true;
    }
    trnstitch::SetBit(view, 2 * node + 2);
    trnstitch::SetBit(view, 2 * node + 3);
    *firstChild = 2 * node + 2;
    unsigned count = 0;
    for (unsigned c = 2 * node + 2; c <= 2 * node + 3; ++c)
        if (s_nodeOnBoundary[c]) {
            *boundaryChild = c;
            ++count;
        }
    return count;
}

void TrnEdgeSplitNotify(CTerrain* terrain, CTrnChunk* chunk, unsigned box, unsigned node) {
    using namespace trnstitch;
    // (box - 1) & 3 is the box's place in its parent: upper left, upper right, lower left, lower
    // right. Each place has two outer edges and the node's parity picks one, so an even node in
    // box 1 means the left edge.
    const uint8_t edge = s_outerEdge[2 * ((box - 1) & 3) + (node & 1)];
    const unsigned d = Direction(edge);
    const unsigned target = s_boxNeighbor[box][d];
    const uint8_t opposite = s_edgeOfDirection[d ^ 1];
    if (!s_boxTouchesEdge[box][d]) {
        if (!TrnBoxIsSplit(&chunk->m_boxes, target))
            s_work.Add(WorkItem{uint16_t(target), opposite});
        return;
    }
    if (AtGridEdge(terrain, chunk, d))
        return;
    // The request is recorded even when the neighbour is missing or not built. m_vertex holds the
    // number of the box across the edge, in the neighbour's own numbering.
    CTrnSplitNode* split = TrnSplitNodeAlloc();
    split->m_vertex = uint16_t(target);
    chunk->m_pendingSplits[d].InsertHead(split);
    CTrnChunk* neighbor = chunk->m_neighbors[d];
    if (neighbor && neighbor->FlagTest(CHUNK_FLAG_BUILT)) {
        neighbor->m_splitsFromNeighbors |= uint8_t(1u << (d ^ 1));
        // The bit stands for an entry already in the stitch list, so several requests toward one
        // side share a single entry.
        if (!(chunk->m_splitsToBeSent & (1u << d))) {
            chunk->m_splitsToBeSent |= uint8_t(1u << d);
            terrain->update.m_stitchList.Add(CTrnStitch{chunk->m_coord.x, chunk->m_coord.y, d});
        }
    }
}

void TrnBoxTriangulate(CTerrain* terrain, CTrnChunk* chunk, unsigned box) {
    using namespace trnstitch;
    const TrnTriView view = TrnBoxTriView(chunk->m_boxes.m_triMap, box);
    // Clear the box's range, the half byte of a one-cell box on its own.
    unsigned bit = view.bitOffset, end = view.bitOffset + view.nodeCount;
    // A one-cell box can start in the middle of a byte; then only the upper four bits are cleared,
    // because the lower four are not its own.
    if (bit % 8) {
        ASSERT_TEXT(view.bitOffset % 8 == 4, "m_bitOffset % 8 == 4");
        ASSERT_TEXT(view.nodeCount == 2, "nodeCount == 2");
        view.triMap[bit / 8] &= 0x0F;
    } else {
        for (; bit < end; bit += 8)
            view.triMap[bit / 8] = end - bit >= 8 ? 0 : uint8_t(view.triMap[bit / 8] & ~((1u << (end - bit)) - 1));
    }
    SetBit(view, 0);
    SetBit(view, 1);
    if (s_boxSize[box] == 1)
        return;
    // An item names a triangle of the leaf's tree and the stretch of border it touches, as an edge
    // of the leaf or of a box inside it. Each cut queues two halves, down to boxes of 2 cells, so
    // a 32-cell leaf queues at most 4 * (1 + 2 + 4 + 8 + 16) = 124 items.
    struct Item {
        uint16_t node, box;
        uint8_t edge;
    };
    Item queue[512];
    unsigned head = 0, tail = 0;
    queue[tail++] = {0, uint16_t(box), EDGE_LEFT};
    queue[tail++] = {0, uint16_t(box), EDGE_TOP};
    queue[tail++] = {1, uint16_t(box), EDGE_RIGHT};
    queue[tail++] = {1, uint16_t(box), EDGE_BOTTOM};
    while (head < tail) {
        const Item item = queue[head++];
        const unsigned d = Direction(item.edge);
        const CTrnChunk* owner = chunk;
        if (s_boxTouchesEdge[item.box][d]) {
            if (AtGridEdge(terrain, chunk, d) || !chunk->m_neighbors[d])
                continue;
            owner = chunk->m_neighbors[d];
        }
        if (!TrnBoxIsSplit(&owner->m_boxes, s_boxNeighbor[item.box][d]))
            continue;
        unsigned first = 0, boundary = 0, count = 0;
        bool forced = false;
        const unsigned n = item.node;
        if (TrnTriIsSplit(view, n)) {
            first = 2 * n + 2;
            for (unsigned c = first; c <= first + 1; ++c)
                if (s_nodeOnBoundary[c]) {
                    boundary = c;
                    ++count;
                }
        } else {
            count = TrnTriSplit(view, n, &first, &boundary, &forced);
            // n and the triangle across its hypotenuse are split together, or the new vertex would
            // lie inside h's edge. If h had to be created first, an ancestor was split too, which
            // can put a vertex on the box's outer edge, so the other side is told.
            const unsigned h = s_nodeHypNeighbor[n];
            if (!TrnTriIsSplit(view, h)) {
                unsigned f2, b2;
                TrnTriSplit(view, h, &f2, &b2, &forced);
                if (forced)
                    TrnEdgeSplitNotify(terrain, chunk, item.box, n);
            }
        }
        ASSERT(count);
        // When both children are on the border, the first has the vertical edge: root 0 gives node
        // 2 for the left edge and 3 for the top. Splitting that child next puts a vertex at the
        // edge's midpoint.
        const unsigned onEdge = count == 2 ? ((item.edge & EDGE_VERTICAL) ? first : first + 1) : boundary;
        unsigned t, b3;
        if (TrnTriIsSplit(view, onEdge))
            t = 2 * onEdge + 2;
        else
            TrnTriSplit(view, onEdge, &t, &b3, &forced);
        if (s_boxSize[item.box] == 2)
            continue;
        ASSERT(tail + 2 <= 512);
        const uint16_t x4 = uint16_t(4 * item.box);
        // The halves t and t + 1 follow the border clockwise: on the left edge t is the lower
        // half, in child 3, and on the top edge the left half, in child 1.
        switch (item.edge) {
            case EDGE_LEFT:
                queue[tail++] = {uint16_t(t), uint16_t(x4 + 3), item.edge};
                queue[tail++] = {uint16_t(t + 1), uint16_t(x4 + 1), item.edge};
                break;
            case EDGE_RIGHT:
                queue[tail++] = {uint16_t(t), uint16_t(x4 + 2), item.edge};
                queue[tail++] = {uint16_t(t + 1), uint16_t(x4 + 4), item.edge};
                break;
            case EDGE_TOP:
                queue[tail++] = {uint16_t(t), uint16_t(x4 + 1), item.edge};
                queue[tail++] = {uint16_t(t + 1), uint16_t(x4 + 2), item.edge};
                break;
            default:
                ASSERT_TEXT(item.edge == EDGE_BOTTOM, "edge == EDGE_BOTTOM");
                queue[tail++] = {uint16_t(t), uint16_t(x4 + 4), item.edge};
                queue[tail++] = {uint16_t(t + 1), uint16_t(x4 + 3), item.edge};
                break;
        }
    }
}

// Cuts the given edge of box's parent at its midpoint, which is a corner of box. A leaf that is
// box itself has that corner already, so only a larger leaf needs work.
void TrnBoxApplySplit(CTerrain* terrain, CTrnChunk* chunk, unsigned box, uint8_t edge) {
    const unsigned leaf = TrnBoxMapFindLeaf(&chunk->m_boxes, box);
    if (TrnBoxIsSplit(&chunk->m_boxes, leaf) || leaf == box)
        return;
    const TrnTriView view = TrnBoxTriView(chunk->m_boxes.m_triMap, leaf);
    ASSERT_TEXT(leaf < box, "leafBoxIndex < boxIndex");
    const unsigned parent = (box - 1) >> 2;
    uint8_t path[CHUNK_SIZE_LOG2];
    unsigned depth = 0;
    // Collects the child positions from the parent up to the leaf. Replayed from 0 they give r,
    // the parent's number as if the leaf were box 0: for box 27 in leaf 1 the parent is 6, the
    // path holds 1 and r is 2.
    for (unsigned b = parent; b != leaf; b = (b - 1) >> 2) {
        ASSERT_TEXT(depth < CHUNK_SIZE_LOG2, "pathPtr - s_path < CHUNK_SIZE_LOG2");
        path[depth++] = uint8_t((b - 1) & 3);
    }
    unsigned r = 0;
    while (depth)
        r = 4 * r + 1 + path[--depth];
    // The diagonal rises to the right in the leaf itself and in upper right and lower left
    // children, and falls in the other two. This decides which half holds the edge.
    const bool upRightDiagonal = parent == leaf || (parent & 2);
    const bool vertical = (edge & EDGE_VERTICAL) != 0;
    const bool firstHalf = upRightDiagonal ? (edge == EDGE_LEFT || edge == EDGE_TOP)
                                           : (edge == EDGE_LEFT || edge == EDGE_BOTTOM);
    const unsigned g = s_boxNodes[r][firstHalf ? 0 : 1];
    // The node tested is g's grandparent. While it is unsplit g's parent does not exist, so the
    // same edge is first cut one box further up; the recursion ends at the leaf.
    if (g > 5 && !TrnTriIsSplit(view, (g / 2 - 1) / 2 - 1))
        TrnBoxApplySplit(terrain, chunk, parent, edge);
    unsigned t, boundary;
    bool forced;
    if (TrnTriIsSplit(view, g)) {
        t = 2 * g + 2;
    } else {
        TrnTriSplit(view, g, &t, &boundary, &forced);
        const unsigned h = s_nodeHypNeighbor[g];
        if (!TrnTriIsSplit(view, h)) {
            unsigned f2;
            TrnTriSplit(view, h, &f2, &boundary, &forced);
            // The forced split lies on the outer edge that g's parity
            // names (h, across the diagonal, has the other parity).
            if (forced)
                TrnEdgeSplitNotify(terrain, chunk, parent, g);
        }
        t = 2 * g + 2;
    }
    const unsigned onEdge = (upRightDiagonal ? !vertical : vertical) ? t + 1 : t;
    if (!TrnTriIsSplit(view, onEdge)) {
        unsigned f3;
        TrnTriSplit(view, onEdge, &f3, &boundary, &forced);
    }
}

void TrnChunkSendSplits(CTerrain* terrain, CTrnChunk* sender, unsigned direction) {
    using namespace trnstitch;
    ASSERT_TEXT(direction < DIRECTIONS, "direction < DIRECTIONS");
    sender->m_splitsToBeSent &= uint8_t(~(1u << direction));
    s_work.Clear();
    CTrnChunk* receiver = sender->m_neighbors[direction];
    ASSERT(receiver);
    const uint8_t edge = s_edgeOfDirection[direction ^ 1];
    const CList<CTrnSplitNode>& list = sender->m_pendingSplits[direction];
    // The list is read but not emptied, so it can be sent again. Requests that arise here go onto
    // the receiver's lists, not the one being walked.
    for (CTrnSplitNode* node = list.Head(); node; node = list.Next(node))
        TrnBoxApplySplit(terrain, receiver, node->m_vertex, edge);
    RunWorkList(terrain, receiver);
}

// Triangulating a chunk wipes the cuts its neighbours had asked for, so each neighbour marked in
// m_splitsFromNeighbors is queued to send its kept list again, unless an entry is already waiting.
void TrnChunkRequestResend(CTerrain* terrain, CTrnChunk* chunk) {
    for (unsigned d = 0; d < DIRECTIONS; ++d) {
        if (!(chunk->m_splitsFromNeighbors & (1u << d)))
            continue;
        CTrnChunk* p = chunk->m_neighbors[d];
        const unsigned back = d ^ 1;
        if (p && p->FlagTest(CHUNK_FLAG_BUILT) && !(p->m_splitsToBeSent & (1u << back))) {
            p->m_splitsToBeSent |= uint8_t(1u << back);
            terrain->update.m_stitchList.Add(CTrnStitch{p->m_coord.x, p->m_coord.y, back});
        }
    }
}

void TrnChunkTriangulate(CTerrain* terrain, CTrnChunk* chunk) {
    using namespace trnstitch;
    ASSERT_TEXT(chunk->FlagTest(CHUNK_FLAG_AWAITING_TRIANGULATION), "FlagTest(CHUNK_FLAG_AWAITING_TRIANGULATION)");
    TrnBoxMapBuildLeaves(&chunk->m_boxes);
    for (unsigned d = 0; d < DIRECTIONS; ++d) {
        ASSERT_TEXT(s_oldSplits[d].IsEmpty(), "!m_count");
        while (CTrnSplitNode* node = chunk->m_pendingSplits[d].Head())
            s_oldSplits[d].InsertTail(node);
        if (CTrnChunk* neighbor = chunk->m_neighbors[d])
            neighbor->m_splitsFromNeighbors &= uint8_t(~(1u << (d ^ 1)));
    }
    if (!chunk->FlagTest(CHUNK_FLAG_FULL_SPLIT)) {
        s_work.Clear();
        CTrnChain* leaves = &chunk->m_boxes.m_leaves;
        uint16_t boxes[1024];
        const unsigned n = TrnChainRead(leaves, boxes, 1024);
        // All leaves get their trees before the work list runs, because a request applied to a
        // leaf not yet reset would be lost when its bits are cleared.
        for (unsigned i = 0; i < n; ++i)
            TrnBoxTriangulate(terrain, chunk, boxes[i]);
        RunWorkList(terrain, chunk);
    }
    for (unsigned d = 0; d < DIRECTIONS; ++d) {
        CTrnChunk* neighbor = chunk->m_neighbors[d];
        const CList<CTrnSplitNode>& now = chunk->m_pendingSplits[d];
        if (neighbor && neighbor->FlagTest(CHUNK_FLAG_BUILT) &&
            !neighbor->FlagTest(CHUNK_FLAG_AWAITING_TRIANGULATION)) {
            // Cuts are not undone one by one, so the neighbour is triangulated afresh when an old
            // request is gone. If boxes 5 and 9 become 5 and 13, the counts agree but the lookup
            // of 9 fails.
            bool shrank = ListCount(now) < ListCount(s_oldSplits[d]);
            for (CTrnSplitNode* node = s_oldSplits[d].Head(); node && !shrank; node = s_oldSplits[d].Next(node))
                shrank = !ListHas(now, node->m_vertex);
            if (shrank) {
                neighbor->m_flags |= CHUNK_FLAG_AWAITING_TRIANGULATION;
                terrain->update.m_triangulationList.Add(neighbor->m_coord);
            }
        }
        TrnSplitListEmpty(&s_oldSplits[d]);
    }
    chunk->m_flags &= ~(CHUNK_FLAG_AWAITING_TRIANGULATION | CHUNK_FLAG_RESTITCH);
    // Set before the previous map is emptied, so the mesh cannot be left pointing at an emptied
    // one.
    chunk->m_meshBoxes = &chunk->m_boxes;
    TrnBoxMapEmpty(&chunk->m_prevBoxes);
}

void TrnSplitNodesRelease() {
    for (auto& list : trnstitch::s_oldSplits)
        TrnSplitListEmpty(&list);
    trnstitch::s_work.Free();
}
