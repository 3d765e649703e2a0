// Fixed geometry of a 32 x 32-cell chunk, looked up by the level-of-detail,
// triangulation and query code instead of computed per frame.
//
// Lattice coordinates of a size-32 box run 0..32, x right and y down.
// Boxes: box 0 is the chunk, box b has the children 4b + 1 .. 4b + 4
// (upper left, upper right, lower left, lower right), 1365 boxes down to
// single cells; boxes 0..340 can split. Bintree: nodes 0 and 1 are the two
// halves of the square (split from the upper right to the lower left), node
// n has the children 2n + 2 and 2n + 3, 4094 nodes down to half cells.
// Vertices: the 33 x 33 lattice points, numbered so that the corners and
// the centre come first (0..4) and a coarse mesh uses a prefix.
//
// Leaves of any split state are drawn along a closed Moore curve:
// s_boxFirstChild gives each splittable box's first child, s_boxNext the
// box of the same size that follows it.
//
// TrnStartup builds them all once, in their order, before any terrain is made.
#pragma once

#include <cstdint>

inline constexpr unsigned TRN_BOXES = 1365;
inline constexpr unsigned TRN_SPLIT_BOXES = 341;
inline constexpr unsigned TRN_NODES = 4094;
inline constexpr unsigned TRN_VERTICES = 1089;
inline constexpr unsigned TRN_LATTICE = 33;

struct TrnLatticePoint {
    uint8_t x, y;
};

enum : unsigned {
    TRN_DIR_LEFT = 0,
    TRN_DIR_RIGHT = 1,
    TRN_DIR_UP = 2,
    TRN_DIR_DOWN = 3,
};

extern uint8_t s_boxSize[TRN_BOXES];
extern TrnLatticePoint s_boxOrigin[TRN_BOXES];
extern uint16_t s_boxNeighbor[TRN_BOXES][4];
extern uint8_t s_boxTouchesEdge[TRN_BOXES][4];
extern uint8_t s_boxEdgeFlags[TRN_BOXES];
extern uint16_t s_boxBitOffset[TRN_BOXES];
extern uint16_t s_boxNodes[TRN_BOXES][2];
extern uint8_t s_boxFirstChild[TRN_SPLIT_BOXES];
extern uint16_t s_boxNext[TRN_BOXES];

extern uint16_t s_nodeCorners[TRN_NODES][3];  // right angle, then the hypotenuse's ends
extern uint8_t s_nodeHypExtent[TRN_NODES];
extern uint16_t s_nodeHypNeighbor[TRN_NODES];
extern uint8_t s_nodeOnBoundary[TRN_NODES];
extern uint8_t s_nodeClass[TRN_NODES];
extern TrnLatticePoint s_nodeBoxOrigin[TRN_NODES];

extern TrnLatticePoint s_vertexCoord[TRN_VERTICES];
extern uint16_t s_vertexIndex[TRN_LATTICE * TRN_LATTICE];

void TrnBuildNodeTables();
void TrnBuildVertexTables();
void TrnBuildTables();
void TrnBuildDrawOrder();
// The start-up list of the terrain: the tables in their order, once.
void TrnStartup();
