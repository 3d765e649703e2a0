// Chunk triangulation and crack-free stitching.
//
// Every leaf box of a chunk is drawn as a binary triangle tree (the bits of
// the box map's triangle bitmap), starting as its two halves. Along each
// edge where the box across is split more finely, the edge triangles are
// bisected until their vertices meet the finer side's. Splitting a
// triangle splits the one across its hypotenuse too; when that reaches
// past the box, the box across is asked to split along the shared edge:
// in the same chunk through a work list run at once, in a neighbour chunk
// through this chunk's pending-split list toward it, which the decimate
// task's stitch phase delivers.
#pragma once

#include <cstdint>

struct CTerrain;
struct CTrnChunk;

enum : uint8_t {
    EDGE_VERTICAL = 0x10,
    EDGE_HORIZONTAL = 0x20,
    EDGE_LEFT = 0x11,
    EDGE_RIGHT = 0x12,
    EDGE_TOP = 0x24,
    EDGE_BOTTOM = 0x28,
};

// One box's tree: bits offset .. offset + nodeCount of the triangle bitmap.
struct TrnTriView {
    uint8_t* triMap;
    unsigned bitOffset;
    unsigned nodeCount;  // 4 s^2 - 2 for a box of s cells

    bool Exists(unsigned node) const {
        const unsigned bit = bitOffset + node;
        return (triMap[bit / 8] >> (bit % 8) & 1) != 0;
    }
};

TrnTriView TrnBoxTriView(uint8_t* triMap, unsigned box);
bool TrnTriIsSplit(const TrnTriView& view, unsigned node);
// Splits node (first making it exist by splitting its nearest existing
// ancestor, *forced); returns the number of its children on the box's border.
unsigned TrnTriSplit(const TrnTriView& view, unsigned node, unsigned* firstChild, unsigned* boundaryChild,
                     bool* forced);

void TrnChunkTriangulate(CTerrain* terrain, CTrnChunk* chunk);
void TrnChunkRequestResend(CTerrain* terrain, CTrnChunk* chunk);
void TrnChunkSendSplits(CTerrain* terrain, CTrnChunk* sender, unsigned direction);
void TrnBoxTriangulate(CTerrain* terrain, CTrnChunk* chunk, unsigned box);
void TrnBoxApplySplit(CTerrain* terrain, CTrnChunk* chunk, unsigned box, uint8_t edge);
void TrnEdgeSplitNotify(CTerrain* terrain, CTrnChunk* chunk, unsigned box, unsigned node);
// At terrain destruction: the module's lists back to the pool.
void TrnSplitNodesRelease();
