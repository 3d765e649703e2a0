// The current map's frame: the update from the camera, the reflection and
// main passes, the snapshot and the pause of cinematics.
//
// The map updates and draws its components in one fixed order. The water
// plane says whether a reflection is needed (a technique with its target
// and colours that show it); the reflection pass then draws into its
// target, and the main pass draws the plane with the sky and clears to the
// environment's haze.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapvis.h"
#include "engine/map/path/path.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntex.h"
#include "engine/map/terrain/trnupdate.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"
#include "engine/sound/snd.h"

namespace mapframe {

constexpr float LISTENER_DISTANCE = 360.0f;
constexpr unsigned VIEW_TRANSFORM = GR_TRANSFORM_VIEW;

CMap* Current() {
    ASSERT_TEXT(MapCurrentGet(), "map");
    return MapCurrentGet();
}

bool Differs(const CVector3& a, const CVector3& b) {
    return a.x != b.x || a.y != b.y || a.z != b.z;
}

// The model system culls and picks detail from the world point and ray
// under the centre of the view just set.
void SetModelCamera() {
    CVector3 centre, ray;
    GrTransformScreenToWorld(&centre, 0, 0, 0);
    GrTransformScreenToRay({&ray, 0, 0});
    ModelViewSetCamera(centre, ray);
}

// The occluders near the stored eye go to the culling of the frame's
// models (before their transforms are captured).
void SetOccluders(CMap* map) {
    if (!map->occluders || !GrDeviceExists())
        return;
    static CArray<CVector3> s_occluderPoints{64};
    s_occluderPoints.Clear();
    unsigned count = 0;
    MapOccludersCollect(map->occluders, map->cameraEye, &s_occluderPoints, &count);
    ASSERT(s_occluderPoints.Count() == count * MAP_OCCLUDER_POINTS);
    GrFrustumSetOccluders(count, reinterpret_cast<const CVector3(*)[MAP_OCCLUDER_POINTS]>(s_occluderPoints.Ptr()));
}

}  // namespace mapframe

void MapUpdate(float elapsed, const CVector3& eye, const CVector3& target, const CVector3& up,
               CVector3* viewDir) {
    using namespace mapframe;
    CMap* map = Current();
    ++map->frameCount;
    if (map->sound)
        MapSoundUpdate(map->sound, CVector2{target.x, target.y});

    // A camera whose eye sits on its target has no direction: the last one
    // stands (dividing by the zero length made every later value NaN).
    CVector3 view{target.x - eye.x, target.y - eye.y, target.z - eye.z};
    const float squared = view.x * view.x + view.y * view.y + view.z * view.z;
    float length = squared;
    MathFastSqrt(length);
    if (squared > 0 && length > 0)
        map->viewDir = {view.x / length, view.y / length, view.z / length};
    else if (!Differs(map->viewDir, CVector3{}))
        map->viewDir = {0, 1.0f, 0};
    *viewDir = map->viewDir;

    // The atmosphere at the point looked at: haze, post-processing, wind,
    // light and water level for everything below.
    EnvUpdate(map->environment, map->water, elapsed, target, map->viewDir);
    if (map->shore)
        ShoreUpdate(map->shore, elapsed, map->water ? MapWaterGetLevel(map->water) : 0.0f, eye);

    // The visibility grid: the water plane's z is the water altitude
    // negated.
    bool rebuilt = false, reflection = false;
    MapVisUpdate(eye, -EnvGetWaterLevel(map->environment), &rebuilt, &reflection);
    if (reflection)
        map->renderFlags |= MAP_RENDER_REFLECTION;
    else
        map->renderFlags &= ~MAP_RENDER_REFLECTION;
    if (!(map->state & MAP_STATE_CAMERA_STORED))
        MapVisSetAll();
    if (!(map->state & MAP_STATE_DEVICE_RESET)) {
        if (GrDeviceExists())
            GrDeviceReset(nullptr);
        map->state |= MAP_STATE_DEVICE_RESET;
    }
    // The ground is lit by the environment's applied light: the sun as its
    // diffuse light, the secondary colour as its ambient; the surf takes
    // its colour from the same.
    if ((map->terrain && GrDeviceExists()) || map->shore) {
        EnvLightGroup light;
        EnvGetLight(map->environment, 0, &light);
        const CVector3 sun = EnvGetSunDirection(map->environment);
        const float direction[3] = {sun.x, sun.y, sun.z};
        if (map->terrain && GrDeviceExists())
            TrnSetLightConstants(map->terrain, light.sunBgr, light.sunIntensity, light.secondaryBgr,
                                 light.secondaryIntensity, direction);
        if (map->shore)
            ShoreSetLight(map->shore, direction, light.sunBgr, light.sunIntensity, light.secondaryBgr,
                          light.secondaryIntensity);
    }
    if (map->terrain)
        TrnUpdate(map->terrain, eye, target, (map->state & MAP_STATE_CAMERA_STORED) && rebuilt ? 0 : 1);
    if (map->props)
        PropsUpdate(map->props, eye, target, EnvGetViewDistance(map->environment));
    if (map->zones)
        ZnUpdate(map->zones, eye, target);

    CVector3 listener = eye;
    if (!map->paused && length > LISTENER_DISTANCE)
        listener = {target.x - map->viewDir.x * LISTENER_DISTANCE, target.y - map->viewDir.y * LISTENER_DISTANCE,
                    target.z - map->viewDir.z * LISTENER_DISTANCE};
    const float position[3] = {listener.x, listener.y, listener.z};
    const float facing[3] = {map->viewDir.x, map->viewDir.y, map->viewDir.z};
    SndSetListener(position, facing);
    SndUpdate();

    if (Differs(eye, map->cameraEye) || Differs(target, map->cameraTarget) || Differs(up, map->cameraUp)) {
        MapOverlaysCameraMoved(&map->overlays);
        map->cameraEye = eye;
        map->cameraTarget = target;
        map->cameraUp = up;
    }
    map->state |= MAP_STATE_CAMERA_STORED;
    if (s_mapState.prefs[MAP_PREF_VIS_DEBUG] == 1)
        MapVisDebugUpdate();
}

void MapRenderReflection(float elapsed, unsigned modelCount, const HHandle* models) {
    using namespace mapframe;
    CMap* map = Current();
    if (!(map->renderFlags & MAP_RENDER_REFLECTION) || !EnvIsReflectionNeeded(map->environment))
        return;
    const uint32_t waterFlags = EnvGetWaterFlags(map->environment);
    // The mirror is the water's surface as drawn, waves included: a z (down
    // is positive), where the environment's water value is an altitude.
    const float h = map->water ? MapWaterGetLevel(map->water) : -EnvGetWaterLevel(map->environment);
    GrTransformPush(VIEW_TRANSFORM);
    const CVector3 eye{map->cameraEye.x, map->cameraEye.y, 2 * h - map->cameraEye.z};
    const CVector3 target{map->cameraTarget.x, map->cameraTarget.y, 2 * h - map->cameraTarget.z};
    GrTransformIdentity(VIEW_TRANSFORM);
    GrTransformLookAt(VIEW_TRANSFORM, eye, target, CVector3{0, 0, -1.0f});
    SetModelCamera();
    ASSERT_TEXT(!map->renderModels.Count(), "!map->renderModels.Count()");
    const uint32_t r = s_mapState.prefs[MAP_PREF_REFLECTIONS];
    if (r >= 2 && models && modelCount && ((waterFlags & 1) || r == 3))
        map->renderModels.Append(models, modelCount);
    if (r >= 2 && map->props && ((waterFlags & 2) || r == 3))
        PropsRender(map->props, 1, elapsed, map->frameCount, &map->renderModels, nullptr);
    if (r >= 2 && map->zones && ((waterFlags & 2) || r == 3))
        ZnRender(map->zones, 1, elapsed, EnvGetWindSway(map->environment), map->frameCount, &map->renderModels);
    if (map->terrain && ((r >= 1 && (waterFlags & 4)) || r == 3))
        TrnRender(map->terrain, 1, &map->renderModels);
    SetOccluders(map);
    GrModelCaptureTransformsList(map->renderModels.Count(), map->renderModels.Ptr());
    // The sky, mirrored as well, about the horizontal origin.
    GrTransformIdentity(VIEW_TRANSFORM);
    GrTransformLookAt(VIEW_TRANSFORM, CVector3{0, 0, 2 * h - map->cameraEye.z},
                      CVector3{map->cameraTarget.x - map->cameraEye.x, map->cameraTarget.y - map->cameraEye.y,
                               2 * h - map->cameraTarget.z},
                      CVector3{0, 0, -1.0f});
    const unsigned first = map->renderModels.Count();
    EnvRender(map->environment, map->cameraEye, &map->renderModels);
    GrModelCaptureTransformsList(map->renderModels.Count() - first, map->renderModels.Ptr() + first);
    if (map->water)
        MapWaterRenderReflection(map->water, map->renderModels.Count(), map->renderModels.Ptr());
    map->renderModels.Clear();
    GrTransformPop(VIEW_TRANSFORM, 1);
}

void MapRender(const MapRenderParams& params) {
    using namespace mapframe;
    ASSERT_TEXT(!params.clear || params.clearColor, "!clear || clearColor");
    ASSERT_TEXT(params.models, "models");
    CMap* map = Current();
    if (map->props)
        PropsRender(map->props, 0, params.elapsed, map->frameCount, params.models, params.extraModels);
    if (map->zones)
        ZnRender(map->zones, 0, params.elapsed, EnvGetWindSway(map->environment), map->frameCount, params.models);
    if (map->renderFlags & MAP_RENDER_OVERLAYS)
        MapOverlaysRender(map, params.elapsed, params.models);
    if (map->terrain)
        TrnRender(map->terrain, 0, params.models);
    if ((map->renderFlags & MAP_RENDER_REFLECTION) && map->shore)
        ShoreRender(map->shore, params.models);
    const bool visDebug = s_mapState.prefs[MAP_PREF_VIS_DEBUG] == 1;
    if (visDebug)
        MapVisDebugAddModels(params.models);
    if (map->path)
        PathDebugDraw(map->path, params.models);
    if (map->occluders)
        MapOccludersAddDebugModels(map->occluders, params.models);
    SetOccluders(map);
    GrModelCaptureTransformsList(params.models->Count(), params.models->Ptr());
    if (params.extraModels)
        GrModelCaptureTransformsList(params.extraModels->Count(), params.extraModels->Ptr());

    // The sky and the water move with the camera: they are drawn about the
    // horizontal origin.
    const CVector3& eye = map->cameraEye;
    const CVector3& target = map->cameraTarget;
    GrTransformPush(VIEW_TRANSFORM);
    GrTransformIdentity(VIEW_TRANSFORM);
    GrTransformLookAt(VIEW_TRANSFORM, CVector3{0, 0, eye.z},
                      CVector3{target.x - eye.x, target.y - eye.y, target.z}, map->cameraUp);
    const unsigned first = params.models->Count();
    EnvRender(map->environment, eye, params.models);
    if ((map->renderFlags & MAP_RENDER_REFLECTION) && map->water)
        MapWaterRender(map->water, params.models);
    const unsigned added = params.models->Count() - first;
    if (added) {
        const HHandle* models = params.models->Ptr() + first;
        GrModelCaptureTransformsList(added, models);
        EnvSetLightZone(map->environment, 2);
        GrModelSetCurrentLightZone(added, models);
        EnvSetLightZone(map->environment, 0);
    }
    GrTransformPop(VIEW_TRANSFORM, 1);
    if (visDebug)
        MapVisDebugAddImage(params.models);

    if (params.clear) {
        if (map->renderFlags & MAP_RENDER_REFLECTION) {
            *params.clear = 1;
            *params.clearColor = EnvGetHazeColor(map->environment);
        } else {
            *params.clear = 0;
        }
    }
}

void MapRenderSnapshot(const CVector3& eye, const CVector3& target, const CVector3& up, HGrTexture renderTarget) {
    using namespace mapframe;
    CMap* map = Current();
    const CVector3 savedEye = map->cameraEye, savedTarget = map->cameraTarget, savedUp = map->cameraUp;
    ASSERT_TEXT(!map->renderModels.Count(), "!map->renderModels.Count()");
    map->state &= ~MAP_STATE_CAMERA_STORED;
    CVector3 dir;
    MapUpdate(0, eye, target, up, &dir);
    ModelDisableImpostors(1);
    ModelSetPlainRender(1);

    MapRenderReflection(0, 0, nullptr);
    SetModelCamera();
    int clear = 0;
    uint32_t clearColor = 0;
    const uint32_t overlays = map->renderFlags & MAP_RENDER_OVERLAYS;
    map->renderFlags &= ~MAP_RENDER_OVERLAYS;
    MapRender({0, &map->renderModels, nullptr, &clear, &clearColor});
    map->renderFlags |= overlays;

    if (renderTarget) {
        GrDeviceSetRenderTarget(nullptr, renderTarget, 1);
        GrDeviceClear(nullptr, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, clearColor);
        if (map->renderModels.Count())
            GrDeviceDrawModels(nullptr, map->renderModels.Count(), map->renderModels.Ptr(), 0);
        GrDeviceFlush(nullptr);
        GrDeviceSetRenderTarget(nullptr, nullptr, 1);
    } else {
        PostProcRender(&map->renderModels, nullptr, clear, clearColor);
    }

    ModelSetPlainRender(0);
    ModelDisableImpostors(0);
    map->state &= ~MAP_STATE_CAMERA_STORED;
    map->renderModels.Clear();
    MapUpdate(0, savedEye, savedTarget, savedUp, &dir);
}

void MapPauseUpdates() {
    CMap* map = mapframe::Current();
    map->paused = 1;
    MapSetTerrainBudget(1);
    if (map->props)
        PropsEnableFading(map->props, false);
    if (map->zones)
        ZnSetUpdating(map->zones, 0);
    if (map->sound)
        MapSoundSetEnabled(map->sound, false, true);
}

void MapResumeUpdates() {
    CMap* map = MapCurrentGet();
    if (!map)
        return;
    map->paused = 0;
    MapSetTerrainBudget(0);
    if (map->terrain)
        TrnEnableUpdates(map->terrain, 1);
    if (map->props)
        PropsEnableFading(map->props, true);
    if (map->zones)
        ZnSetUpdating(map->zones, 1);
    if (map->sound)
        MapSoundSetEnabled(map->sound, true, true);
}
