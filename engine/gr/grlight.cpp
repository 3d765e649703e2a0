// Lights, light zones and the back end's light slots (see grlight.h).
#include "engine/gr/grlight.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/list.h"
#include "base/rtl/prop.h"
#include "engine/gr/grbound.h"
#include "engine/gr/grlightpriv.h"
#include "engine/gr/grpriv.h"
#include "engine/gr/grtransform.h"
#include "engine/services/partition.h"

namespace {

constexpr uint32_t GR_KEY_LIGHT = HANDLE_KEY('g', 'r', 'l', 't');
constexpr uint32_t GR_KEY_LIGHT_ZONE = HANDLE_KEY('g', 'r', 'l', 'z');

void ColorFloats(float out[3], uint32_t color, float intensity) {
    // Memory order of the ARGB word: blue, green, red.
    for (unsigned i = 0; i < 3; ++i)
        out[i] = float((color >> (8 * i)) & 0xFF) * intensity / 255.0f;
}

}  // namespace

GrLightState& IGrLightState() {
    static GrLightState s_grLightState;
    return s_grLightState;
}

// The cast holds only while GR_KEY_LIGHT is used for GrLightObject handles alone, as CreateLight
// does.
GrLightObject* IGrLightLookup(HGrLight light) {
    auto* ptr = static_cast<GrLightObject*>(HandleGetObject(light, GR_KEY_LIGHT));
    ASSERT(ptr);
    return ptr;
}

GrLightZoneObject* IGrLightLookupZone(HGrLightZone zone, const char* text) {
    auto* ptr = static_cast<GrLightZoneObject*>(HandleGetObject(zone, GR_KEY_LIGHT_ZONE));
    ASSERT_TEXT(ptr, text);
    return ptr;
}

namespace {

// Makes no handle and takes no reference: the lights created in the zone hold it, and its
// destructor clears the pointer, so a later global light makes a fresh zone.
GrLightZoneObject* DefaultZone() {
    GrLightState& s = IGrLightState();
    if (!s.defaultZone) {
        // The state keeps the default zone alive until its last light goes.
        s.defaultZone = new GrLightZoneObject(0);
        // A zone chosen earlier stays current; the default zone steps in just when there is none.
        if (!s.currentZone)
            s.currentZone = s.defaultZone;
    }
    return s.defaultZone;
}

// m_slot remembers the last slot and does not prove ownership: another light may have taken it
// since, and then there is nothing to free. Setters call this after changing the light's data,
// because an unowned slot makes the next AcquireSlot send that data again.
void ReleaseSlot(GrLightObject* light) {
    ASSERT_TEXT(light->m_slot < GR_LIGHT_SLOTS, "bit < GR_LIGHT_SLOTS");
    GrLightState& s = IGrLightState();
    GrLightSlot& slot = s.slots[light->m_slot];
    if (slot.owner == light) {
        slot.owner = nullptr;
        s.lru.InsertHead(&slot);
    }
}

// True means the light is now filed in the partition and has to leave the zone's list. An infinite
// far distance gives no finite square to file, so such a light comes out of the partition and
// Place lists it instead.
bool PartitionPlace(GrLightZoneObject* zone, GrLightObject* light) {
    if (!light->IsOmni() || !zone->m_partition)
        return false;
    if (light->m_far == UNATTENUATING_NEAR_DIST) {
        zone->m_partition->Remove(light);
        return false;
    }
    zone->m_partition->InsertCircle(light, light->m_position[0], light->m_position[1],
                                    light->m_far);
    return true;
}

// Brings list and partition in line with the enabled flag, type, position and far distance, so it
// has to run after those fields are written. A light sitting in both places would be selected
// twice.
void Place(GrLightObject* light) {
    GrLightZoneObject* zone = light->m_zone;
    if (light->m_enabled) {
        if (PartitionPlace(zone, light))
            light->m_link.Unlink();
        else if (light->IsOmni())
            zone->m_lights.InsertTail(light);
        else
            zone->m_lights.InsertHead(light);
    } else {
        light->m_link.Unlink();
        if (zone->m_partition && light->IsOmni())
            zone->m_partition->Remove(light);
    }
}

void BuildPartition(GrLightZoneObject* zone, const CRect& area, unsigned chunkTiles) {
    if (zone->m_partition) {
        zone->m_partition->Clear();
        zone->m_partition->Reset();
        delete zone->m_partition;
    }
    zone->m_partition = new IPartition;
    // Tells the partition where in a GrLightObject its own entry lies, so it must be set before a
    // light is filed.
    zone->m_partition->m_tagOffset = MemberOffset(&GrLightObject::m_entry);
    zone->m_partition->m_queryStamp = 0;
    zone->m_partition->Create(area, chunkTiles);
    // Kept so that IGrLightZoneCopy can build an equal partition for the copy.
    zone->m_area = area;
    zone->m_chunkTiles = chunkTiles;
    for (GrLightObject* light : zone->m_lights) {
        if (!light->IsOmni())
            continue;
        if (light->m_far != UNATTENUATING_NEAR_DIST) {
            zone->m_partition->InsertCircle(light, light->m_position[0], light->m_position[1],
                                            light->m_far);
            light->m_link.Unlink();
        } else {
            zone->m_partition->Remove(light);
        }
    }
}

// The light's slot, claimed when it does not own it (sending its data), or
// 32 when every slot is taken by this batch.
unsigned AcquireSlot(GrLightObject* light, uint32_t deviceId, uint32_t batchMask) {
    GrLightState& s = IGrLightState();
    // Starts from the slot the light had last. If that has no owner the light simply takes it
    // back, which is how it returns to the same slot after a flush.
    GrLightSlot* slot = &s.slots[light->m_slot];
    // The back end already has this light's data, so no command is queued. Moving the slot to the
    // back makes it the last choice for other lights.
    if (slot->owner == light) {
        s.lru.InsertTail(slot);
        return slot->number;
    }
    if (slot->owner) {
        slot = nullptr;
        // Free slots come up first, then the owned ones used longest ago. Slots in batchMask are
        // passed over because earlier selections of this batch refer to them: with a batchMask of
        // 0x3, slots 0 and 1 are skipped.
        for (GrLightSlot* candidate : s.lru)
            if (!(batchMask & (1u << candidate->number))) {
                slot = candidate;
                break;
            }
        if (!slot)
            return GR_LIGHT_SLOTS;
    }
    // A former owner is not told. Its m_slot still names this slot, but the owner test fails for
    // it here and in ReleaseSlot, so it claims afresh when next selected.
    slot->owner = light;
    s.lru.InsertTail(slot);
    light->m_slot = slot->number;
    // The values are copied into the queue now. A later change to the light reaches the back end
    // through a new claim, hence the ReleaseSlot calls in the setters.
    auto* cmd = static_cast<DdiCmdLight*>(
        GrDeviceQueueById(deviceId, GR_QUEUE_DRAW, sizeof(DdiCmdLight)));
    cmd->type = DDI_CMD_LIGHT;
    cmd->slot = slot->number;
    cmd->lightType = light->m_type;
    for (unsigned i = 0; i < 3; ++i) {
        cmd->color[i] = light->m_color[i];
        cmd->color2[i] = light->m_color2[i];
        cmd->position[i] = light->m_position[i];
    }
    cmd->nearDistance = light->m_near;
    cmd->farDistance = light->m_far;
    return slot->number;
}

// Strict overlap of the light's range box with the bound's box.
bool InRange(const GrLightObject* light, const GrBound& bound) {
    // Directional lights depend on this return: their m_position holds a direction, which would be
    // meaningless as the centre of a box. GrLightSetRange refuses them, so it cannot make their
    // near distance finite.
    if (light->m_near == UNATTENUATING_NEAR_DIST)
        return true;
    const float* p = light->m_position;
    const float f = light->m_far;
    return GrBoundOverlapsBox(bound, CVector3{p[0] - f, p[1] - f, p[2] - f},
                              CVector3{p[0] + f, p[1] + f, p[2] + f}) != 0;
}

// Adds the zone's reaching lights to both masks. It answers 0 as soon as a light in range finds no
// slot, and the bits set before that stay set.
int ZoneSelect(GrLightZoneObject* zone, uint32_t deviceId, const GrBound& bound, int includeOmni,
               uint32_t* mask, uint32_t* batchMask) {
    unsigned n = 0;
    auto use = [&](GrLightObject* light) {
        // True tells the loops to go on, so a light out of range is passed over without ending the
        // selection; false means the slots ran out.
        if (!InRange(light, bound))
            return true;
        unsigned slot = AcquireSlot(light, deviceId, *batchMask);
        if (slot == GR_LIGHT_SLOTS)
            return false;
        *mask |= 1u << slot;
        *batchMask |= 1u << slot;
        ++n;
        return true;
    };
    for (GrLightObject* light : zone->m_lights) {
        if (zone->m_partition)
            ASSERT_TEXT(!light->IsOmni() || light->m_far == UNATTENUATING_NEAR_DIST,
                        "!light->IsOmni() || light->GetFarDist() == UNATTENUATING_NEAR_DIST");
        if (light->IsOmni() && !includeOmni)
            continue;
        if (!use(light))
            return 0;
    }
    if (zone->m_partition && includeOmni) {
        const CVector3& c = bound.m_centre;
        const float r = bound.m_sphereRadius;
        CPartitionRect cells;
        // The cells are picked by x and y alone, from the square around the bound's sphere, so
        // they can yield lights that do not reach the bound. That is why use() puts each one
        // through InRange again.
        zone->m_partition->GetCellRect(&cells, CRect{c.x - r, c.y - r, c.x + r, c.y + r});
        zone->m_partition->Query(cells);
        // This scratch array is shared by every selection, so it is cleared before Collect fills
        // it, and nothing in the loop below may start another ZoneSelect.
        CArray<void*>& collected = IGrLightState().collected;
        collected.Clear();
        zone->m_partition->Collect(&collected);
        for (void* object : collected)
            if (!use(static_cast<GrLightObject*>(object)))
                return 0;
    }
    GrLightState& s = IGrLightState();
    // n covers this one zone. A zone giving 3 lights lifts a peak of 2 to 3; a selection that ran
    // out of slots has already returned and leaves the peak alone.
    if (n >= s.frameMax)
        s.frameMax = n;
    return 1;
}

}  // namespace

GrLightObject::GrLightObject(GrLightZoneObject* zone, unsigned type, const float color[3])
    : m_zone(zone), m_type(type) {
    // Keeps the zone alive for as long as the light, even after the zone's handle is closed.
    zone->AddRef();
    for (unsigned i = 0; i < 3; ++i)
        m_color[i] = color[i];
    // Has to come before Place, which may hand the light to the partition.
    m_entry.owner[0] = m_entry.owner[1] = -1;
    Place(this);
}

GrLightObject::~GrLightObject() {
    // Without this the slot would go on pointing at a dead light.
    ReleaseSlot(this);
    m_link.Unlink();
    if (m_zone->m_partition && IsOmni())
        m_zone->m_partition->Remove(this);
    // Comes last because it may destroy the zone, and the steps above still use its list and
    // partition.
    m_zone->Release();
}

GrLightZoneObject::~GrLightZoneObject() {
    GrLightState& s = IGrLightState();
    // Cleared before the current zone is tested: when this zone is both, currentZone then becomes
    // null and not a pointer to the dying zone.
    if (s.defaultZone == this)
        s.defaultZone = nullptr;
    if (s.currentZone == this)
        s.currentZone = s.defaultZone;
    if (m_partition) {
        m_partition->Clear();
        m_partition->Reset();
        delete m_partition;
    }
    m_lights.UnlinkAll();
}

// ---------------------------------------------------------------- lights

static HGrLight CreateLight(GrLightZoneObject* zone, unsigned type, uint32_t color,
                            float intensity) {
    float floats[3];
    ColorFloats(floats, color, intensity);
    auto* light = new GrLightObject(zone, type, floats);
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    return HandleCreate(light, "HGrLight", GR_KEY_LIGHT);
}

HGrLight GrLightCreate(HGrLightZone zone, unsigned type, uint32_t color, float intensity) {
    ASSERT_TEXT(type < GR_LIGHTTYPES, "type < GR_LIGHTTYPES");
    return CreateLight(IGrLightLookupZone(zone, "zonePtr"), type, color, intensity);
}

HGrLight GrLightCreateGlobal(unsigned type, uint32_t color, float intensity) {
    ASSERT_TEXT(type < GR_LIGHTTYPES, "type < GR_LIGHTTYPES");
    return CreateLight(DefaultZone(), type, color, intensity);
}

// Asking for the present state returns early and so keeps the slot. A real change frees it, which
// lets other lights have the slot of a disabled one first.
static void SetEnabled(HGrLight light, unsigned enabled) {
    GrLightObject* ptr = IGrLightLookup(light);
    if (ptr->m_enabled == enabled)
        return;
    ptr->m_enabled = enabled;
    Place(ptr);
    ReleaseSlot(ptr);
}

void GrLightEnable(HGrLight light) {
    SetEnabled(light, 1);
}

void GrLightDisable(HGrLight light) {
    SetEnabled(light, 0);
}

// There is no comparison with the old colour, so setting the same one again still costs a command
// at the next selection. Place is not needed, since colour does not decide where a light is filed.
void GrLightSetColor(HGrLight light, uint32_t color, float intensity) {
    GrLightObject* ptr = IGrLightLookup(light);
    ColorFloats(ptr->m_color, color, intensity);
    ReleaseSlot(ptr);
}

void GrLightSetSecondaryColor(HGrLight light, uint32_t color, float intensity) {
    GrLightObject* ptr = IGrLightLookup(light);
    ColorFloats(ptr->m_color2, color, intensity);
    ReleaseSlot(ptr);
}

void GrLightSetDirection(HGrLight light, const CVector3& direction, int throughWorld) {
    GrLightObject* ptr = IGrLightLookup(light);
    ASSERT_TEXT(ptr->m_type == GR_LIGHT_DIRECTIONAL, "m_type == GR_LIGHT_DIRECTIONAL");
    CVector3 v = direction;
    if (throughWorld) {
        const GrMatrix& w = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
        // Column 3, the translation, is left out, because moving the world must not turn a
        // direction.
        v = {w.m[0][0] * direction.x + w.m[0][1] * direction.y + w.m[0][2] * direction.z,
             w.m[1][0] * direction.x + w.m[1][1] * direction.y + w.m[1][2] * direction.z,
             w.m[2][0] * direction.x + w.m[2][1] * direction.y + w.m[2][2] * direction.z};
    }
    CVector3 unit;
    MathVec3Normalize(&unit, v);
    // For this type m_position holds the direction. No Place call follows: an enabled directional
    // light is listed whatever way it points.
    ptr->m_position[0] = unit.x;
    ptr->m_position[1] = unit.y;
    ptr->m_position[2] = unit.z;
    ReleaseSlot(ptr);
}

void GrLightSetPosition(HGrLight light, const CVector3& position, int throughWorld) {
    GrLightObject* ptr = IGrLightLookup(light);
    ASSERT_TEXT(ptr->m_type != GR_LIGHT_DIRECTIONAL, "m_type != GR_LIGHT_DIRECTIONAL");
    CVector3 p = position;
    if (throughWorld) {
        const GrMatrix& w = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
        float in[3] = {position.x, position.y, position.z};
        float out[3];
        // Row r times (x, y, z, 1). With an identity 3 x 3 part and w.m[0][3] = 100, an x of 5
        // becomes 105.
        for (unsigned r = 0; r < 3; ++r)
            out[r] = w.m[r][0] * in[0] + w.m[r][1] * in[1] + w.m[r][2] * in[2] + w.m[r][3];
        p = {out[0], out[1], out[2]};
    }
    // Compared after the transform, so the same input under a changed world matrix still counts as
    // a move.
    if (p.x == ptr->m_position[0] && p.y == ptr->m_position[1] && p.z == ptr->m_position[2])
        return;
    ptr->m_position[0] = p.x;
    ptr->m_position[1] = p.y;
    ptr->m_position[2] = p.z;
    ReleaseSlot(ptr);
    // Files a partitioned light under its new position; otherwise ZoneSelect would go on finding
    // it around the old one.
    Place(ptr);
}

void GrLightSetRange(HGrLight light, float nearDistance, float farDistance) {
    GrLightObject* ptr = IGrLightLookup(light);
    ASSERT_TEXT(ptr->m_type != GR_LIGHT_DIRECTIONAL, "m_type != GR_LIGHT_DIRECTIONAL");
    // Two infinities compare equal, so repeating an unattenuated range also returns here and keeps
    // the slot.
    if (nearDistance == ptr->m_near && farDistance == ptr->m_far)
        return;
    ptr->m_near = nearDistance;
    ptr->m_far = farDistance;
    ReleaseSlot(ptr);
    // The far distance decides between list and partition: in a zone with an area, going from
    // infinity to 50 moves an enabled omni light out of the list, and going back to infinity
    // returns it.
    Place(ptr);
}

// ---------------------------------------------------------------- zones

HGrLightZone GrLightZoneCreate(uint32_t flags) {
    auto* zone = new GrLightZoneObject(flags);
    ASSERT_TEXT(PropIsInteractive(), "PropIsInteractive()");
    return HandleCreate(zone, "HGrLightZone", GR_KEY_LIGHT_ZONE);
}

// Takes no reference. When the current zone dies, its destructor puts the default zone back.
void GrLightZoneSetCurrent(HGrLightZone zone) {
    IGrLightState().currentZone = IGrLightLookupZone(zone, "ptr");
}

GrLightZoneObject* GrLightZoneResetCurrent() {
    GrLightState& s = IGrLightState();
    s.currentZone = s.defaultZone;
    return s.currentZone;
}

GrLightZoneObject* GrLightZoneGetCurrent() {
    return IGrLightState().currentZone;
}

void GrLightZoneSetArea(HGrLightZone zone, const CRect& area, unsigned chunkTilesXy) {
    // A null handle needs a default zone to exist, so a global light must have been created first;
    // otherwise the assertion below fires.
    GrLightZoneObject* ptr =
        zone ? static_cast<GrLightZoneObject*>(HandleGetObject(zone, GR_KEY_LIGHT_ZONE))
             : IGrLightState().defaultZone;
    ASSERT(ptr);
    BuildPartition(ptr, area, chunkTilesXy);
}

// Adds no reference; a caller that stores the pointer needs IGrLightZoneAddRef.
GrLightZoneObject* IGrLightZoneFromHandle(HGrLightZone zone) {
    return zone ? IGrLightLookupZone(zone, "zonePtr") : nullptr;
}

void IGrLightZoneAddRef(GrLightZoneObject* zone) {
    if (zone)
        zone->AddRef();
}

void IGrLightZoneRelease(GrLightZoneObject* zone) {
    if (zone)
        zone->Release();
}

// Disabled lights are not copied, since they are in neither place walked here. Directional lights
// are inserted at the head one by one, so a list of A, B becomes B, A in the copy.
GrLightZoneObject* IGrLightZoneCopy(const GrLightZoneObject* zone) {
    auto* copy = new GrLightZoneObject(zone->m_flags);
    copy->AddRef();
    copy->m_area = zone->m_area;
    copy->m_chunkTiles = zone->m_chunkTiles;
    // The partition must exist before the lights are copied, so that Place can file them in it.
    if (zone->m_partition)
        BuildPartition(copy, zone->m_area, zone->m_chunkTiles);
    auto copyLight = [copy](const GrLightObject* light) {
        auto* dup = new GrLightObject(copy, light->m_type, light->m_color);
        dup->AddRef();
        copy->m_owned.Add(dup);
        for (unsigned i = 0; i < 3; ++i) {
            dup->m_color2[i] = light->m_color2[i];
            dup->m_position[i] = light->m_position[i];
        }
        dup->m_near = light->m_near;
        dup->m_far = light->m_far;
        dup->m_enabled = light->m_enabled;
        // A starting hint and no claim: the copy does not own this slot, so its first selection
        // sends its own data.
        dup->m_slot = light->m_slot;
        Place(dup);
    };
    for (const GrLightObject* light : zone->m_lights)
        copyLight(light);
    // Lights filed in the partition are not in m_lights, so the two walks copy none of them twice.
    if (zone->m_partition) {
        CPartitionRect cells;
        zone->m_partition->GetCellRect(&cells, zone->m_area);
        zone->m_partition->Query(cells);
        CArray<void*> collected(64);
        zone->m_partition->Collect(&collected);
        for (void* object : collected)
            copyLight(static_cast<const GrLightObject*>(object));
    }
    return copy;
}

// The zone holds its lights through m_owned and each of them holds the zone, so a plain
// IGrLightZoneRelease would free neither. A copy with two lights has three references: two go with
// the lights, the caller's goes last.
void IGrLightZoneReleaseCopy(GrLightZoneObject* zone) {
    if (!zone)
        return;
    // Its lights hold the zone: they go first.
    while (unsigned n = zone->m_owned.Count()) {
        GrLightObject* light = zone->m_owned[n - 1];
        zone->m_owned.SetCount(n - 1);
        light->Release();
    }
    zone->Release();
}

// *mask starts afresh for each call, but *batchMask is added to, so the caller must zero it when a
// new batch begins. A private zone that runs out of slots keeps the other zones from being
// searched.
int IGrLightSelect(uint32_t deviceId, GrLightZoneObject* zone, GrLightZoneObject* privateZone,
                   const GrBound& bound, int includeOmni, uint32_t* mask, uint32_t* batchMask) {
    GrLightState& s = IGrLightState();
    *mask = 0;
    int ok = 1;
    if (privateZone)
        ok = ZoneSelect(privateZone, deviceId, bound, includeOmni, mask, batchMask);
    GrLightZoneObject* z = zone ? zone : s.currentZone;
    // DefaultZone and the zone destructor keep a current zone set while a default one exists, so
    // there is nothing further to search here.
    if (!z)
        return ok;
    if (ok)
        ok = ZoneSelect(z, deviceId, bound, includeOmni, mask, batchMask);
    // The default zone has just been searched in the first case, and a second pass would only
    // repeat its lights.
    if (z == s.defaultZone || (z->m_flags & GR_LIGHTZONE_EXCLUSIVE))
        return ok;
    if (!ok)
        return 0;
    if (!s.defaultZone)
        return 1;
    return ZoneSelect(s.defaultZone, deviceId, bound, includeOmni, mask, batchMask);
}

void IGrLightReleaseAllSlots() {
    GrLightState& s = IGrLightState();
    // Owned slots sit together at the back of the list.
    while (GrLightSlot* slot = s.lru.Tail()) {
        // With all 32 slots owned, the first one freed is back at the tail after 32 moves, and
        // this test ends the loop.
        if (!slot->owner)
            break;
        slot->owner = nullptr;
        s.lru.InsertHead(slot);
    }
}

void IGrLightEndFrame() {
    GrLightState& s = IGrLightState();
    GrPerfAddCounter(GR_COUNTER_LIGHTS, s.frameMax);
    // Lets the next frame find its own peak.
    s.frameMax = 0;
}
