#include "qv/ui/game/gm.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"
#include "qv/agentview/av.h"
#include "qv/pref/pref.h"
#include "qv/pref/prefpriv.h"

namespace {

float s_fov;
float s_rotationSpeed = 1;
bool s_context;
unsigned s_resets;

// The skill list's filter (16), sort method (17) and view mode (18): the
// pairs are ours, the first is the default.
const PrefMapPair s_mapRarity[] = {{0, 0}, {1, 1}, {2, 2}};
const PrefMapPair s_mapSort[] = {{2, 0}, {0, 1}, {1, 2}, {3, 3},
                                 {4, 4}, {5, 5}, {6, 6}, {7, 7}};
const PrefMapPair s_mapViewMode[] = {{1, 0}, {0, 1}, {2, 2}};

}  // namespace

void GmCamSetFov(float fov) {
    s_fov = fov;
}
void GmCamSetRotationSpeed(float factor) {
    s_rotationSpeed = factor;
}
float GmCamGetFov() {
    return s_fov;
}
float GmCamGetRotationSpeed() {
    return s_rotationSpeed;
}

void GmContextCreate() {
    ASSERT_TEXT(!s_context, "!s_gmContext");
    s_context = true;
}
void GmContextDestroy() {
    s_context = false;
}
void GmContextReset() {
    ++s_resets;
}
bool GmContextExists() {
    return s_context;
}
unsigned GmContextGetResetCount() {
    return s_resets;
}

void GmGetPrefMapping(unsigned pref, const PrefMapPair** table, unsigned* count) {
    *table = nullptr;
    *count = 0;
    switch (pref) {
        case PREF_VALUE_SKILL_LIST_FILTER_RARITY:
            *table = s_mapRarity;
            *count = 3;
            break;
        case PREF_VALUE_SKILL_LIST_SORT_METHOD:
            *table = s_mapSort;
            *count = 8;
            break;
        case PREF_VALUE_SKILL_LIST_VIEW_MODE:
            *table = s_mapViewMode;
            *count = 3;
            break;
        default:
            break;
    }
}

namespace gmview {

// The camera of the last map load, which the view starts from.
CVector3 s_spawnEye{0, 0, -1000.0f};
CVector3 s_spawnTarget{0, 1.0f, 0};

constexpr float VIEW_FOV = 1.0471976f;  // 60 degrees, until the game camera's own
constexpr float VIEW_FAR = 48000.0f;
// What the map leaves uncovered, until the sky is drawn.
constexpr uint32_t SKYLESS_CLEAR = 0xFF000000;

struct GmViewState {
    CVector3 eye{0, 0, -1000.0f};
    CVector3 target{0, 1.0f, 0};
    CArray<HGrModel> models{64};
};
GmViewState* s_view;  // while the game view exists

// One frame of the world from the spawn camera, in the order the map
// expects: time, the map's update, the model camera, the reflection inside
// its own model view, the main pass, and the draw.
void Draw(uint32_t frameId, float elapsed) {
    if (!s_view || !MapIsLoaded())
        return;
    FrameSetPerspective(frameId, VIEW_FOV, VIEW_FAR, 2);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, VIEW_FOV, VIEW_FAR, EGrPerspectiveType(2));
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    const CVector3 up{0, 0, -1.0f};
    GrTransformLookAt(GR_TRANSFORM_VIEW, s_view->eye, s_view->target, up);
    GrTransformIdentity(GR_TRANSFORM_WORLD);

    ModelAdvanceTime(elapsed);
    // The agents move and their views follow before anything is drawn.
    AvSetCamera(s_view->eye, s_view->target);
    AvUpdate(elapsed);
    CVector3 dir;
    MapUpdate(elapsed, s_view->eye, s_view->target, up, &dir);
    CVector3 centre, ray;
    GrTransformScreenToWorld(&centre, 0, 0, 0);
    GrTransformScreenToRay({&ray, 0, 0});
    ModelViewSetCamera(centre, ray);
    ModelViewPush();
    MapRenderReflection(elapsed, 0, nullptr);
    ModelViewPop();
    int clear = 0;
    uint32_t clearColor = 0;
    MapRender({elapsed, &s_view->models, nullptr, &clear, &clearColor});
    // The views' entries are references of this frame's own (the map's
    // are lent): they are closed once drawn.
    unsigned first = 0, count = 0;
    AvRender(elapsed, &s_view->models, &first, &count);
    PostProcRender(&s_view->models, nullptr, 1, clear ? clearColor : SKYLESS_CLEAR);
    for (unsigned i = first; i < first + count; ++i)
        HandleClose(s_view->models[i]);
    s_view->models.Clear();
}

}  // namespace gmview

void GmViewSetCamera(const float eye[3], const float target[3]) {
    gmview::s_spawnEye = {eye[0], eye[1], eye[2]};
    gmview::s_spawnTarget = {target[0], target[1], target[2]};
    if (gmview::s_view) {
        gmview::s_view->eye = gmview::s_spawnEye;
        gmview::s_view->target = gmview::s_spawnTarget;
    }
}

int GmViewProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmview;
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE:
            *static_cast<FrameMsgGetBase*>(msg)->styles |= FRAME_STYLE_SCENE;
            break;
        case FRAME_MSG_CREATE:
            delete s_view;
            s_view = new GmViewState;
            s_view->eye = s_spawnEye;
            s_view->target = s_spawnTarget;
            break;
        case FRAME_MSG_DESTROY:
            delete s_view;
            s_view = nullptr;
            break;
        case FRAME_MSG_CACHE:
            Draw(hdr->frameId, static_cast<const FrameMsgCache*>(msg)->renderElapsed);
            break;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

void GmCameraGetSpawnView(const GmSpawnRecord& spawn, float facing, float eye[3], float target[3]) {
    constexpr float PITCH = 0.224f, DISTANCE = 400.0f, LIFT = 80.0f;
    target[0] = spawn.x;
    target[1] = spawn.y;
    target[2] = spawn.groundHeight - LIFT;
    const float c = std::cos(PITCH);
    eye[0] = target[0] - DISTANCE * c * std::cos(facing);
    eye[1] = target[1] - DISTANCE * c * std::sin(facing);
    eye[2] = target[2] - DISTANCE * std::sin(PITCH);
}

namespace {

unsigned s_iconRefs;
unsigned s_iconTrims;
unsigned s_iconsPreloaded;

}  // namespace

void SkillImageIconCacheAcquire() {
    ++s_iconRefs;
}
void SkillImageIconCacheRelease() {
    ASSERT_TEXT(s_iconRefs, "s_iconTextureCache");
    --s_iconRefs;
}
void SkillImageIconCacheTrim(unsigned keep) {
    (void)keep;
    ++s_iconTrims;
}
unsigned SkillImageIconCacheGetRefs() {
    return s_iconRefs;
}
unsigned SkillImageIconCacheGetTrims() {
    return s_iconTrims;
}
unsigned SkillImageIconCacheGetPreloaded() {
    return s_iconsPreloaded;
}
void Controls::SkillImage::PreloadIcons(unsigned count, const uint32_t* iconFileIds) {
    ASSERT_TEXT(s_iconRefs, "Controls::SkillImage::s_iconTextureCache");
    if (count)
        ASSERT_TEXT(iconFileIds, "iconFileIdFirst");
    s_iconsPreloaded += count;
}
void SkillImageIconCacheTestReset() {
    s_iconRefs = s_iconTrims = s_iconsPreloaded = 0;
}
