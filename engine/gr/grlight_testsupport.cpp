// The light module's test access (grtest.h): resets and read-backs of its
// state. Test support: the tests link it, the program does not.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grlightpriv.h"
#include "engine/gr/grtest.h"

void GrLightTestReset() {
    GrLightState& s = IGrLightState();
    s.lru.UnlinkAll();
    s.Reset();
    s.defaultZone = s.currentZone = nullptr;
    s.frameMax = 0;
}

GrLightObject* GrTestLightObject(HGrLight light) {
    return IGrLightLookup(light);
}

GrTestLight GrTestLightInfo(HGrLight light) {
    const GrLightObject* p = IGrLightLookup(light);
    GrTestLight info{};
    info.type = p->m_type;
    for (unsigned i = 0; i < 3; ++i) {
        info.color[i] = p->m_color[i];
        info.color2[i] = p->m_color2[i];
        info.position[i] = p->m_position[i];
    }
    info.nearDistance = p->m_near;
    info.farDistance = p->m_far;
    info.enabled = p->m_enabled;
    info.slot = p->m_slot;
    return info;
}

// Both arrays are filled in list order: owners[i] belongs to the slot whose number is in order[i],
// not to slot number i. If slot 7 comes first, order[0] is 7 and owners[0] is its owner. Entries
// past the list's end keep what the caller put there.
void GrTestLightSlots(unsigned order[32], GrLightObject* owners[32]) {
    unsigned i = 0;
    for (GrLightSlot* slot : IGrLightState().lru) {
        order[i] = slot->number;
        owners[i++] = slot->owner;
    }
}

// A null zone stands for the default zone, and with no default either the result is 0. Lights past
// max are left out, so a result equal to max may mean that the zone holds more.
unsigned GrTestLightZoneList(HGrLightZone zone, GrLightObject** lights, unsigned max) {
    GrLightZoneObject* ptr = zone ? IGrLightLookupZone(zone, "ptr") : IGrLightState().defaultZone;
    unsigned n = 0;
    if (ptr)
        for (GrLightObject* light : ptr->m_lights)
            if (n < max)
                lights[n++] = light;
    return n;
}
