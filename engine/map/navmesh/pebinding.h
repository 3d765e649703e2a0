// The binding of the outside navigation library (platform/pathnav/pnapi.h)
// for a map's navigation mesh, its chunk 22. While a mesh is loaded the
// world map sends its altitude, traced-move and route queries here instead
// of its own path data.
//
// Every binding loads the library from the module table by its one name
// (nothing is read from disk): a missing library or entry point leaves an
// empty binding that holds no mesh, so the map keeps to its own path data.
// The program ships no library, so that is always the case outside tests.
// A binding owns the library reference, the root interface, one hexagonal
// agent shape, the loaded mesh and the error handler; library errors are
// logged at severity 2 and never stop the program.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"
#include "engine/agent/agent.h"

struct PeBinding;

// A binding without mesh (the chunk's create step).
PeBinding* PeCreate();
// A binding with the chunk's mesh loaded; length 0 or no library: no mesh
// and success; null when the library refuses the mesh.
PeBinding* PeBloat(unsigned bytes, const void* data);
// Replaces the loaded mesh with the one of the data (the old mesh is
// released); false when the library refuses it.
bool PeLoadMesh(PeBinding* binding, unsigned bytes, const void* data);
void PeDestroy(PeBinding* binding);
bool PeIsLoaded(const PeBinding* binding);
// True with the altitude (minus the mesh's height) when the point is on the
// mesh; else false and 0.
bool PeQueryAltitude(PeBinding* binding, const AgentPoint& point, float* altitude);
// A straight move by `movement`: at most two passes, the second sliding
// along the wall the first hit, unless stop is set. Points on plane 0.
void PeFindPath(PeBinding* binding, const AgentPoint& start, const CVector2& movement, unsigned stop,
                unsigned maxCount, unsigned* count, AgentPoint* points);
// The library's shortest route, smoothed when smooth is set and the library
// gives one; count 0 when either end is off the mesh or there is none.
void PeFindRoute(PeBinding* binding, const AgentPoint& start, const AgentPoint& goal, unsigned smooth,
                 unsigned maxCount, unsigned* count, AgentPoint* points);
