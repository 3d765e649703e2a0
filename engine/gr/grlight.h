// Lights and light zones, and the 32 light slots of the back end.
//
// A light is directional or omni, with a colour and a second colour (three
// floats each, in the memory order of the ARGB value's bytes: blue, green,
// red, each byte x intensity / 255), a position or direction, and a range
// (near, far; both infinite means unattenuated). Every light belongs to a
// zone. An enabled light sits in its zone's list (directional lights at
// the front, omni lights at the back), except an omni light with a finite
// far distance in a zone that has an area: that one is filed in the zone's
// partition as the square of half side far around its position. A
// disabled light is in neither.
//
// Zones. The default zone, made by the first global light, holds the global
// lights; the current zone lights models that name none. A model's lights
// come from its private zone, then its zone (or the current one), then the
// default zone unless its zone is the default zone or exclusive (flag bit
// 0); running out of slots stops the selection.
//
// Slots. The back end keeps 32 lights. A light given a slot keeps it until
// it changes, dies, loses it to another light, or the device flushes; its
// data goes to the back end (command 29) only when it claims a slot it does
// not already own. Slots live in an LRU list: claimed slots move to the
// back, freed ones to the front, the front is reused first.
//
// Interactive thread only: the slots, zones and scratch arrays are
// process-wide and unguarded.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrLight = HHandle;
using HGrLightZone = HHandle;

struct GrBound;
class GrLightObject;
class GrLightZoneObject;

inline constexpr unsigned GR_LIGHTTYPES = 2;
inline constexpr float UNATTENUATING_NEAR_DIST = __builtin_inff();
inline constexpr uint32_t GR_LIGHTZONE_EXCLUSIVE = 0x1;

HGrLight GrLightCreate(HGrLightZone zone, unsigned type, uint32_t color, float intensity);
// In the default zone, made first when there is none.
HGrLight GrLightCreateGlobal(unsigned type, uint32_t color, float intensity);
void GrLightEnable(HGrLight light);
void GrLightDisable(HGrLight light);
void GrLightSetColor(HGrLight light, uint32_t color, float intensity);
void GrLightSetSecondaryColor(HGrLight light, uint32_t color, float intensity);
// throughWorld: through the current world transform (its 3 x 3 part for a
// direction); the direction is stored normalised.
void GrLightSetDirection(HGrLight light, const CVector3& direction, int throughWorld);
void GrLightSetPosition(HGrLight light, const CVector3& position, int throughWorld);
void GrLightSetRange(HGrLight light, float nearDistance, float farDistance);

HGrLightZone GrLightZoneCreate(uint32_t flags);
void GrLightZoneSetCurrent(HGrLightZone zone);
// The default zone becomes current (none when there is none); answers it.
GrLightZoneObject* GrLightZoneResetCurrent();
GrLightZoneObject* GrLightZoneGetCurrent();
// Gives a zone (null: the default zone) an area: its attenuated omni
// lights move into a partition of chunkTilesXy-tile cells over it.
void GrLightZoneSetArea(HGrLightZone zone, const CRect& area, unsigned chunkTilesXy);

// The drawing side.
GrLightZoneObject* IGrLightZoneFromHandle(HGrLightZone zone);  // null for null
void IGrLightZoneAddRef(GrLightZoneObject* zone);
void IGrLightZoneRelease(GrLightZoneObject* zone);  // null allowed
// A deep copy with its own lights (a model's private zone), held by the
// caller, who releases it with IGrLightZoneReleaseCopy.
GrLightZoneObject* IGrLightZoneCopy(const GrLightZoneObject* zone);
void IGrLightZoneReleaseCopy(GrLightZoneObject* zone);  // null allowed
// The lights that reach the bound, each given a slot: their bits into
// *mask and *batchMask. 0 when the slots ran out (some bits may be set).
int IGrLightSelect(uint32_t deviceId, GrLightZoneObject* zone, GrLightZoneObject* privateZone,
                   const GrBound& bound, int includeOmni, uint32_t* mask, uint32_t* batchMask);
// After every flush: the back end forgot its lights.
void IGrLightReleaseAllSlots();
// At every frame end: the most lights one submodel got goes to counter 5.
void IGrLightEndFrame();

