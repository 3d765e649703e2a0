/*
 * Checks the precomputed terrain tables, first a few entries against literal values, then whole
 * tables against the geometry. Both tests call TrnStartup first, because the tables are globals
 * that it fills. The second test follows links from entry to entry, so two tables that disagree
 * make it fail.
 */
#include "engine/map/terrain/trntables.h"

#include <set>

#include "testing/testing.h"

namespace {

TEST(TrnTables, ValuesOfTheFixedGeometry) {
    TrnStartup();
    // Neighbours wrap round the chunk's border: box 1 lies at x 0, so its left neighbour is box 2
    // in the right half, and box 0 is its own neighbour.
    EXPECT_EQ(s_boxNeighbor[1][TRN_DIR_LEFT], 2);
    EXPECT_EQ(s_boxNeighbor[5][TRN_DIR_LEFT], 10);
    EXPECT_EQ(s_boxNeighbor[1][TRN_DIR_UP], 3);
    EXPECT_EQ(s_boxNeighbor[0][TRN_DIR_DOWN], 0);
    const uint16_t nodes[5][2] = {{0, 1}, {7, 8}, {9, 10}, {6, 13}, {12, 11}};
    for (int b = 0; b < 5; ++b) {
        EXPECT_EQ(s_boxNodes[b][0], nodes[b][0]) << b;
        EXPECT_EQ(s_boxNodes[b][1], nodes[b][1]) << b;
    }
    // Bit d stands for direction d: box 1 at the upper left touches left and up, 1 + 4 = 5.
    const uint8_t edges[5] = {15, 5, 6, 9, 10};
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(s_boxEdgeFlags[b], edges[b]) << b;
    // A child's offset is its parent's plus its index times 4 x size x size: box 2 gets 1 x 4 x 16
    // x 16 = 1024.
    const uint16_t offsets[6] = {0, 0, 1024, 2048, 3072, 0};
    for (int b = 0; b < 6; ++b)
        EXPECT_EQ(s_boxBitOffset[b], offsets[b]) << b;
    EXPECT_EQ(s_boxBitOffset[6], 256);  // child 1 of box 1, size 8
    EXPECT_EQ(s_vertexIndex[16 * 33 + 16], 4);
    EXPECT_EQ(s_vertexIndex[16 * 33 + 0], 5);
    EXPECT_EQ(s_nodeHypNeighbor[2], 4);
    EXPECT_EQ(s_nodeHypNeighbor[0], 1);
    EXPECT_EQ(s_nodeHypExtent[5], 32);
    EXPECT_EQ(s_nodeHypExtent[6], 16);
    EXPECT_EQ(s_nodeHypExtent[4093], 1);
    unsigned classes[8] = {};
    for (unsigned n = 0; n < TRN_NODES; ++n)
        ++classes[s_nodeClass[n]];
    const unsigned expected[8] = {683, 683, 682, 682, 341, 341, 341, 341};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(classes[c], expected[c]) << c;
    // The first leaves of a chunk split down to boxes of size 2.
    unsigned box = 0;
    // Boxes of size 2 start at 1 + 4 + 16 + 64 = 85, so the descent takes four steps.
    while (box < 85)
        box = 4 * box + 1 + s_boxFirstChild[box];
    const TrnLatticePoint first[8] = {{0, 14}, {0, 12}, {2, 12}, {2, 14}, {4, 14}, {6, 14}, {6, 12}, {4, 12}};
    for (const TrnLatticePoint& p : first) {
        EXPECT_EQ(s_boxOrigin[box].x, p.x);
        EXPECT_EQ(s_boxOrigin[box].y, p.y);
        box = s_boxNext[box];
    }
}

TEST(TrnTables, VerticesNodesAndCurvesHoldTogether) {
    TrnStartup();
    std::set<unsigned> used;
    for (unsigned v = 0; v < TRN_VERTICES; ++v) {
        const TrnLatticePoint p = s_vertexCoord[v];
        ASSERT_EQ(s_vertexIndex[p.y * 33 + p.x], v);
        used.insert(p.y * 33 + p.x);
    }
    EXPECT_EQ(used.size(), TRN_VERTICES);
    for (unsigned n = 0; n < TRN_NODES; ++n) {
        // The hypotenuse neighbour has the same hypotenuse, mod 32 across the border.
        unsigned m = s_nodeHypNeighbor[n];
        ASSERT_NE(m, n);
        auto ends = [](unsigned node) {
            std::set<unsigned> e;
            for (int k = 1; k < 3; ++k) {
                TrnLatticePoint p = s_vertexCoord[s_nodeCorners[node][k]];
                // The fold makes opposite borders equal; the ends (32, 0) and (0, 32) of nodes 0
                // and 1 both become (0, 0), leaving one entry in the set.
                e.insert((p.y % 32) * 33 + p.x % 32);
            }
            return e;
        };
        ASSERT_EQ(ends(n), ends(m)) << n;
        ASSERT_EQ(s_nodeHypNeighbor[m], n) << n;
        // A node's triangle lies inside its smallest box.
        for (int k = 0; k < 3; ++k) {
            TrnLatticePoint p = s_vertexCoord[s_nodeCorners[n][k]];
            ASSERT_GE(p.x, s_nodeBoxOrigin[n].x);
            ASSERT_GE(p.y, s_nodeBoxOrigin[n].y);
        }
    }
    // Each level's curve is closed, visits every box of the level once, and
    // steps only to a box sharing an edge.
    unsigned firstOfLevel = 1, count = 4;
    for (int level = 1; level <= 5; ++level, firstOfLevel += count, count *= 4) {
        std::set<unsigned> seen;
        unsigned box = firstOfLevel;
        for (unsigned step = 0; step < count; ++step) {
            ASSERT_TRUE(seen.insert(box).second) << level;
            unsigned next = s_boxNext[box];
            ASSERT_GE(next, firstOfLevel);
            ASSERT_LT(next, firstOfLevel + count);
            int dx = std::abs(int(s_boxOrigin[next].x) - int(s_boxOrigin[box].x));
            int dy = std::abs(int(s_boxOrigin[next].y) - int(s_boxOrigin[box].y));
            // Equal boxes sit on multiples of their size, so a distance of one size means a shared
            // edge; a diagonal step would give two.
            ASSERT_EQ(dx + dy, int(s_boxSize[box])) << level << ": " << box << " -> " << next;
            box = next;
        }
        // Back at the start after count distinct boxes, the level is one single cycle.
        EXPECT_EQ(box, firstOfLevel) << level;
    }
}

}  // namespace
