// The least PathEngine binding: the navigation library is not available
// here, so a binding never holds a mesh and the map keeps to its own
// terrain and path data. A PathEngine chunk still loads (into a binding
// without mesh), so maps that carry one work.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"
#include "engine/agent/agent.h"

struct PeBinding {
    bool loaded;
};

PeBinding* PeCreate();
// A binding for the chunk's mesh; here always one without mesh.
PeBinding* PeBloat(unsigned bytes, const void* data);
void PeDestroy(PeBinding* binding);
bool PeIsLoaded(const PeBinding* binding);
bool PeQueryAltitude(PeBinding* binding, const AgentPoint& point, float* altitude);
void PeFindPath(PeBinding* binding, const AgentPoint& start, const CVector2& movement, unsigned stop,
                unsigned maxCount, unsigned* count, AgentPoint* points);
void PeFindRoute(PeBinding* binding, const AgentPoint& start, const AgentPoint& goal, unsigned smooth,
                 unsigned maxCount, unsigned* count, AgentPoint* points);
