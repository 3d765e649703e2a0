// A small navigation library of our own behind the interface of pnapi.h,
// for tests of the world map's binding: it is registered in the module
// table only when a test asks (PnStandInRegister), so the program itself
// has no navigation library.
//
// Its mesh format (accepted under "tok"): u32 vertex count n, u32 triangle
// count m, n vertices {i32 x, i32 y, f32 height}, m triangles {u32 a, b,
// c}; the counts must fill the bytes exactly, every index must name a
// vertex and no triangle may be flat. A position's cell is the index of the
// triangle holding it (edges included), -1 off the mesh; its height is the
// triangle's plane there. A collision is the first boundary edge (an edge
// of one triangle only, directed with the mesh on its left) that a move
// crosses outwards. Routes are the test's (none unless set): the library
// searches none itself.
//
// Every call is traced as a line of text; a test can make calls fail and
// have the library report an error through the handler at its next call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pathnav/pnapi.h"

struct PnStandInControl {
    std::vector<std::string> trace;
    // Calls that fail (answer null): "Entry", "LoadMesh", "ShortestRoute",
    // "SmoothRoute".
    std::vector<std::string> failing;
    bool hasRoute = false, hasSmoothed = false;
    std::vector<PnPosition> route, smoothed;
    // Reported through the handler at the next call, then cleared.
    std::string errorType, errorDescription;
    // Objects made and not released, by kind.
    int roots = 0, shapes = 0, meshes = 0, routes = 0, collisions = 0;
};

// The control of the stand-in (one per process; tests reset it).
PnStandInControl& PnStandIn();
// Registers the library under PN_LIBRARY_NAME, its entry point as the
// export by ordinal 1 (name "#1"), and resets the control.
void PnStandInRegister(bool withEntry = true);
void PnStandInUnregister();

struct PnStandInVertex {
    int32_t x, y;
    float height;
};
// A mesh in the stand-in's format.
std::vector<uint8_t> PnStandInMesh(const std::vector<PnStandInVertex>& vertices,
                                   const std::vector<uint32_t>& triangles);
