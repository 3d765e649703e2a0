// The light module's objects and its process-wide state (grlight.cpp),
// shared with its test support (grlight_testsupport.cpp), which reads them
// back for tests. Nothing else includes this header.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grlight.h"
#include "engine/services/partition.h"

inline constexpr unsigned GR_LIGHT_SLOTS = 32;  // the back end's lights

class GrLightObject : public CHandleObject {
public:
    GrLightObject(GrLightZoneObject* zone, unsigned type, const float color[3]);
    ~GrLightObject() override;
    bool IsOmni() const { return m_type != GR_LIGHT_DIRECTIONAL; }

    GrLightZoneObject* m_zone;
    unsigned m_type;
    float m_color[3];
    float m_color2[3] = {0, 0, 0};
    float m_position[3] = {0, 0, 0};
    float m_near = UNATTENUATING_NEAR_DIST;
    float m_far = UNATTENUATING_NEAR_DIST;
    unsigned m_enabled = 1;
    unsigned m_slot = 0;
    CListLink m_link;
    IPartition::Entry m_entry;
};

using GrLightList = CListDecl<GrLightObject, &GrLightObject::m_link>;

class GrLightZoneObject : public CHandleObject {
public:
    explicit GrLightZoneObject(uint32_t flags) : m_flags(flags) {}
    ~GrLightZoneObject() override;

    GrLightList m_lights;
    uint32_t m_flags;
    unsigned m_chunkTiles = 0;
    CRect m_area{};
    IPartition* m_partition = nullptr;
    CArray<GrLightObject*> m_owned;  // a copy's lights, which have no handles
};

struct GrLightSlot {
    unsigned number;
    GrLightObject* owner;
    CListLink link;
};
using GrSlotList = CListDecl<GrLightSlot, &GrLightSlot::link>;

struct GrLightState {
    GrLightState() { Reset(); }
    void Reset() {
        for (unsigned i = 0; i < GR_LIGHT_SLOTS; ++i) {
            slots[i].number = i;
            slots[i].owner = nullptr;
            lru.InsertTail(&slots[i]);
        }
    }
    GrLightSlot slots[GR_LIGHT_SLOTS];
    GrSlotList lru;
    GrLightZoneObject* defaultZone = nullptr;
    GrLightZoneObject* currentZone = nullptr;
    unsigned frameMax = 0;
    CArray<void*> collected{64};
};

// The one state of the process.
GrLightState& IGrLightState();
// The objects behind handles; asserts (with `text`) that the handle is live.
GrLightObject* IGrLightLookup(HGrLight light);
GrLightZoneObject* IGrLightLookupZone(HGrLightZone zone, const char* text);
