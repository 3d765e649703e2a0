/*
 * Answers navigation queries with no result: the altitude query fails with 0, and path and route
 * queries return zero points.
 */
#include "engine/map/pathengine/peleast.h"

#include "base/os/win32/exe/errdump/errassert.h"

PeBinding* PeCreate() {
    // The empty braces zero loaded, and nothing here sets it afterwards.
    return new PeBinding{};
}

PeBinding* PeBloat(unsigned bytes, const void* data) {
    ASSERT_TEXT(data || !bytes, "data || !dataLength");
    return PeCreate();
}

void PeDestroy(PeBinding* binding) {
    delete binding;
}

bool PeIsLoaded(const PeBinding* binding) {
    return binding && binding->loaded;
}

bool PeQueryAltitude(PeBinding* binding, const AgentPoint&, float* altitude) {
    ASSERT_TEXT(binding, "binding");
    *altitude = 0;
    return false;
}

// The points array is left unwritten; the zero count tells the caller so.
void PeFindPath(PeBinding* binding, const AgentPoint&, const CVector2&, unsigned, unsigned, unsigned* count,
                AgentPoint*) {
    ASSERT_TEXT(binding, "binding");
    *count = 0;
}

void PeFindRoute(PeBinding* binding, const AgentPoint&, const AgentPoint&, unsigned, unsigned, unsigned* count,
                 AgentPoint*) {
    ASSERT_TEXT(binding, "binding");
    *count = 0;
}
