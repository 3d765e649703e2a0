/*
 * Keeps an environment's directional lights in step with its light settings. One is global, and
 * two more sit in light zones of their own: a white one that follows the view at a share of the
 * sun's intensity, and a copy of the sun. EnvLightsCreate must come first, as it makes the handles
 * the other calls use; EnvLightsUpdate then sends on changed settings and turns the view light,
 * and EnvLightsSetZone picks the zone in force.
 */
#include "engine/map/mapenv.h"

#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grlight.h"

namespace mapenvlight {

constexpr float VIEW_LIGHT_SHARE = 0.35f;
constexpr float VIEW_LIGHT_TILT = 1.0471976f;  // 60 degrees
constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr unsigned ZONE_TILES = 32;

// The bytes come blue first, so {0x10, 0x20, 0x30} becomes 0xFF302010, with alpha full.
uint32_t Argb(const uint8_t bgr[3]) {
    return 0xFF000000u | uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | bgr[0];
}

// A unit vector in the xz plane, with the angle in radians: 0 points along +x, a quarter turn
// along +z.
CVector3 SunDirection(float angle) { return {std::cos(angle), 0, std::sin(angle)}; }

}  // namespace mapenvlight

float EnvLightsViewIntensity(float sunIntensity) { return sunIntensity * mapenvlight::VIEW_LIGHT_SHARE; }

// Overwrites the struct without closing what it held, so one already in use must go through
// EnvLightsDestroy first.
void EnvLightsCreate(EnvLights* lights, const MapRect& rect, const EnvLightGroup& group) {
    using namespace mapenvlight;
    *lights = {};
    lights->sunDirection = SunDirection(group.sunAngle);
    // Gives EnvLightsViewDirection something to fall back on if the first view is vertical.
    lights->viewDirection = lights->sunDirection;
    lights->sun = GrLightCreateGlobal(GR_LIGHT_DIRECTIONAL, Argb(group.sunBgr), group.sunIntensity);
    GrLightSetDirection(lights->sun, lights->sunDirection, 0);
    GrLightSetSecondaryColor(lights->sun, Argb(group.secondaryBgr), group.secondaryIntensity);
    lights->viewZone = GrLightZoneCreate(0);
    lights->viewLight =
        GrLightCreate(lights->viewZone, GR_LIGHT_DIRECTIONAL, WHITE, EnvLightsViewIntensity(group.sunIntensity));
    lights->mapZone = GrLightZoneCreate(1);
    lights->mapSun = GrLightCreate(lights->mapZone, GR_LIGHT_DIRECTIONAL, Argb(group.sunBgr), group.sunIntensity);
    GrLightSetDirection(lights->mapSun, lights->sunDirection, 0);
    GrLightSetSecondaryColor(lights->mapSun, Argb(group.secondaryBgr), group.secondaryIntensity);
    GrLightZoneSetArea(0, CRect{rect.x0, rect.y0, rect.x1, rect.y1}, ZONE_TILES);
}

CVector3 EnvLightsViewDirection(const CVector3& view, const CVector3& previous) {
    using namespace mapenvlight;
    // Holds the squared length until MathFastRecipSqrt replaces it with the reciprocal root. A
    // view of 3, 4 across the ground gives 25, then 0.2, and the unit axis 0.8, -0.6, 0, level and
    // square to the view.
    float length = view.x * view.x + view.y * view.y;
    if (!(length > 0))
        return previous;  // a vertical view has no axis across it
    MathFastRecipSqrt(length);
    const CVector3 axis{view.y * length, -view.x * length, 0};
    CVector3 out;
    // The light starts from the reversed view and is tilted about that axis, so it stays at a
    // fixed angle to the viewer.
    MathVec3RotateAxis(&out, CVector3{-view.x, -view.y, -view.z}, axis, VIEW_LIGHT_TILT);
    return out;
}

// The applied group must be what the lights now carry, since only differences from it are sent. It
// is not written here, so the caller has to bring it up to date.
void EnvLightsUpdate(EnvLights* lights, const CVector3& viewDirection, const EnvLightGroup& applied,
                     const EnvLightGroup& next) {
    using namespace mapenvlight;
    lights->sunDirection = SunDirection(next.sunAngle);
    if (std::memcmp(applied.sunBgr, next.sunBgr, 3) || applied.sunIntensity != next.sunIntensity) {
        GrLightSetColor(lights->sun, Argb(next.sunBgr), next.sunIntensity);
        GrLightSetColor(lights->mapSun, Argb(next.sunBgr), next.sunIntensity);
        GrLightSetColor(lights->viewLight, WHITE, EnvLightsViewIntensity(next.sunIntensity));
    }
    if (std::memcmp(applied.secondaryBgr, next.secondaryBgr, 3) ||
        applied.secondaryIntensity != next.secondaryIntensity) {
        GrLightSetSecondaryColor(lights->sun, Argb(next.secondaryBgr), next.secondaryIntensity);
        GrLightSetSecondaryColor(lights->mapSun, Argb(next.secondaryBgr), next.secondaryIntensity);
    }
    if (applied.sunAngle != next.sunAngle) {
        GrLightSetDirection(lights->sun, lights->sunDirection, 0);
        GrLightSetDirection(lights->mapSun, lights->sunDirection, 0);
    }
    // Done on every call, as the view can turn while the settings stand still.
    lights->viewDirection = EnvLightsViewDirection(viewDirection, lights->viewDirection);
    GrLightSetDirection(lights->viewLight, lights->viewDirection, 0);
}

void EnvLightsSetZone(EnvLights* lights, unsigned zone) {
    switch (zone) {
    case 0:
        GrLightZoneResetCurrent();
        return;
    case 1:
        GrLightZoneSetCurrent(lights->viewZone);
        return;
    case 2:
        GrLightZoneSetCurrent(lights->mapZone);
        return;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'zone'");
    }
}

CVector3 EnvLightsGetSunDirection(const EnvLights* lights) { return lights->sunDirection; }

void EnvLightsDestroy(EnvLights* lights) {
    // Clearing the struct afterwards leaves null handles, so a repeated call closes nothing twice.
    HandleCloseSafe(lights->sun);
    HandleCloseSafe(lights->viewZone);
    HandleCloseSafe(lights->viewLight);
    HandleCloseSafe(lights->mapZone);
    HandleCloseSafe(lights->mapSun);
    *lights = {};
}
