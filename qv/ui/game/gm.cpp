#include "qv/ui/game/gm.h"

#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamstate.h"
#include "qv/ui/game/gmsklistctx.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsg.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/game/uiicon.h"
#include "qv/ui/uicommand.h"
#include "qv/ui/uiroot.h"

void GmSetCameraFov(float fov) {
    GmCamSetFov(fov);
}
void GmSetCameraRotationSpeed(float factor) {
    GmCamSetRotateSpeed(factor);
}
void GmCalcStartView(float x, float y, float angle, float eye[3], float target[3]) {
    GmCamGetDefaultView(CVector2{x, y}, angle, eye, target);
}

CVector3 GmCamCurvePoint(float t, const CVector3& p0, const CVector3& p1, const CVector3& p2) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float w0 = -0.25f * t3 + 0.75f * t2 - 0.5f * t;
    const float w1 = 0.5f * t3 - 1.5f * t2 + 1.0f;
    const float w2 = -0.25f * t3 + 0.75f * t2 + 0.5f * t;
    return {w0 * p0.x + w1 * p1.x + w2 * p2.x, w0 * p0.y + w1 * p1.y + w2 * p2.y,
            w0 * p0.z + w1 * p1.z + w2 * p2.z};
}

namespace gmview {

// The camera of the last map load, which the view starts from.
CVector3 s_spawnEye{0, 0, -1000.0f};
CVector3 s_spawnTarget{0, 1.0f, 0};

constexpr float VIEW_FAR = 48000.0f;
// What the map leaves uncovered, until the sky is drawn.
constexpr uint32_t SKYLESS_CLEAR = 0xFF000000;

// The walk by keyboard and mouse. Arrow keys walk the controlled character
// relative to the camera's facing (up forward, down backward, left and
// right sideways): a direction order 768 units ahead, renewed when the keys
// change or the character comes near the order's end, and a stop when the
// last key is let go. A left click on the ground walks it to the point.
constexpr float WALK_ORDER_DISTANCE = 768.0f;
constexpr float WALK_RENEW_DISTANCE = 256.0f;
// An order the character could not take is not asked again sooner.
constexpr float WALK_RETRY_SECONDS = 0.25f;
enum : uint32_t {
    WALK_KEY_FORWARD = 0x1,
    WALK_KEY_BACKWARD = 0x2,
    WALK_KEY_LEFT = 0x4,
    WALK_KEY_RIGHT = 0x8,
};
struct WalkKey {
    uint32_t key;
    uint32_t bit;
};
constexpr WalkKey WALK_KEYS[] = {
    {OS_KEY_UP, WALK_KEY_FORWARD},
    {OS_KEY_DOWN, WALK_KEY_BACKWARD},
    {OS_KEY_LEFT, WALK_KEY_LEFT},
    {OS_KEY_RIGHT, WALK_KEY_RIGHT},
};

struct GmWalkState {
    uint32_t keys = 0;
    int lastForward = 0, lastStrafe = 0;
    float orderX = INFINITY, orderY = INFINITY;  // where the last direction order ends
    float orderTime = 0;                         // the view's clock when it was given
    bool click = false;
    float clickX = 0, clickY = 0;  // device coordinates, -1..1
};

struct GmViewState {
    // The game camera's view of the last frame it gave one.
    CVector3 eye{0, 0, -1000.0f};
    CVector3 target{0, 1.0f, 0};
    float fov = GMCAM_DEFAULT_FOV;
    // The camera's facing on the ground, which the walk keys go by.
    float yaw = 0;
    float clock = 0;  // seconds the view has drawn
    GmWalkState walk;
    CArray<HGrModel> models{64};
};
GmViewState* s_view;  // while the game view exists

float YawOf(const CVector3& eye, const CVector3& target) {
    return std::atan2(target.y - eye.y, target.x - eye.x);
}

// The ground direction of a walk: forward f and sideways r (each -1, 0 or
// 1) relative to the heading; forward and sideways together lean two to
// one toward forward, backward and sideways halfway.
CVector2 WalkDirection(float headingX, float headingY, int f, int r) {
    const CVector2 forward{headingX * f, headingY * f};
    // Sideways to the right of the heading as the camera shows it: the
    // view's x axis is up x forward, and up is -z.
    const CVector2 side{headingY * r, -headingX * r};
    if (!f)
        return side;
    if (!r)
        return forward;
    CVector2 m;
    const float k = f > 0 ? 2.0f : 1.0f;
    MathNormalize2(&m, {k * forward.x + side.x, k * forward.y + side.y});
    return m;
}

// The controlled character's agent and where it stands; false without
// one that exists.
bool ControlledPoint(uint32_t* agent, AgentPoint* point) {
    *agent = AvGetControlledAgent();
    if (!*agent || !AgentExists(*agent))
        return false;
    AgentGetPoint(point, *agent);
    return std::isfinite(point->x) && std::isfinite(point->y);
}

// The game camera's view of this frame; the last one stays when it gives
// none (no character to follow yet).
void FollowCamera(GmViewState* view, float elapsed) {
    float eye[3] = {view->eye.x, view->eye.y, view->eye.z};
    float target[3] = {view->target.x, view->target.y, view->target.z};
    GmCamUpdate(elapsed, eye, target, &view->fov);
    view->eye = {eye[0], eye[1], eye[2]};
    view->target = {target[0], target[1], target[2]};
    view->yaw = YawOf(view->eye, view->target);
}

// A click waiting for this frame's transforms: the ground under it, where
// the map's segment test finds it, is where the character walks.
void WalkToClick(GmViewState* view) {
    GmWalkState& walk = view->walk;
    if (!walk.click)
        return;
    walk.click = false;
    CVector3 nearPoint, farPoint, direction, hit;
    GrTransformScreenToWorld(&nearPoint, walk.clickX, walk.clickY, 0);
    GrTransformScreenToWorld(&farPoint, walk.clickX, walk.clickY, 1);
    MathVec3Normalize(&direction, {farPoint.x - nearPoint.x, farPoint.y - nearPoint.y, farPoint.z - nearPoint.z});
    uint32_t plane = 0;
    if (!std::isfinite(direction.x) || !MapIntersectSegment(nearPoint, direction, &hit, &plane))
        return;
    CharCliMoveToPoint(hit.x, hit.y, plane);
    GmCamNoteInteraction();
    // Held keys take over again with an order of their own.
    walk.lastForward = walk.lastStrafe = 0;
    walk.orderX = walk.orderY = INFINITY;
}

// The held keys' order: given when the keys change, when the character
// nears the end of the last one, and not again within the retry time.
void WalkByKeys(GmViewState* view) {
    GmWalkState& walk = view->walk;
    const int f = ((walk.keys & WALK_KEY_FORWARD) ? 1 : 0) - ((walk.keys & WALK_KEY_BACKWARD) ? 1 : 0);
    const int r = ((walk.keys & WALK_KEY_RIGHT) ? 1 : 0) - ((walk.keys & WALK_KEY_LEFT) ? 1 : 0);
    uint32_t agent;
    AgentPoint point;
    if (!ControlledPoint(&agent, &point))
        return;
    const bool changed = f != walk.lastForward || r != walk.lastStrafe;
    if (!f && !r) {
        if (changed)
            CharCliStopAtPosition();
        walk.lastForward = walk.lastStrafe = 0;
        walk.orderX = walk.orderY = INFINITY;
        return;
    }
    const float dx = walk.orderX - point.x, dy = walk.orderY - point.y;
    const bool near = dx * dx + dy * dy < WALK_RENEW_DISTANCE * WALK_RENEW_DISTANCE;
    if (!changed && !(near && view->clock - walk.orderTime >= WALK_RETRY_SECONDS))
        return;
    const CVector2 m = WalkDirection(std::cos(view->yaw), std::sin(view->yaw), f, r);
    GmCamNoteMovement();
    walk.lastForward = f;
    walk.lastStrafe = r;
    walk.orderX = point.x + m.x * WALK_ORDER_DISTANCE;
    walk.orderY = point.y + m.y * WALK_ORDER_DISTANCE;
    walk.orderTime = view->clock;
    CharCliMoveDirection(m.x, m.y, WALK_ORDER_DISTANCE, float(f), float(r), true);
}

bool WalkKeyChanged(GmViewState* view, uint32_t key, bool down) {
    for (const WalkKey& k : WALK_KEYS) {
        if (k.key != key)
            continue;
        if (down)
            view->walk.keys |= k.bit;
        else
            view->walk.keys &= ~k.bit;
        return true;
    }
    return false;
}

// One frame of the world from the spawn camera, in the order the map
// expects: time, the map's update, the model camera, the reflection inside
// its own model view, the agent views' render, the main pass, and the draw.
void Draw(uint32_t frameId, float elapsed) {
    if (!s_view || !MapIsLoaded())
        return;
    s_view->clock += elapsed;
    FollowCamera(s_view, elapsed);
    FrameSetPerspective(frameId, s_view->fov, VIEW_FAR, 2);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, s_view->fov, VIEW_FAR, EGrPerspectiveType(2));
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    const CVector3 up{0, 0, -1.0f};
    GrTransformLookAt(GR_TRANSFORM_VIEW, s_view->eye, s_view->target, up);
    GrTransformIdentity(GR_TRANSFORM_WORLD);

    ModelAdvanceTime(elapsed);
    // The agents move and their views follow before anything is drawn.
    AvSetCamera(s_view->eye, s_view->target);
    AvUpdate(elapsed);
    WalkToClick(s_view);
    WalkByKeys(s_view);
    // The server hears where the character has come to.
    CharCliReportPosition();
    CVector3 dir;
    MapUpdate(elapsed, s_view->eye, s_view->target, up, &dir);
    CVector3 centre, ray;
    GrTransformScreenToWorld(&centre, 0, 0, 0);
    GrTransformScreenToRay({&ray, 0, 0});
    ModelViewSetCamera(centre, ray);
    ModelViewPush();
    MapRenderReflection(elapsed, 0, nullptr);
    ModelViewPop();
    // The views' entries are references of this frame's own (the map's
    // are lent): they are closed once drawn. The views go first: their
    // render places the characters' shadows, ground overlays that the
    // map's pass builds and draws, so each shadow is drawn where its
    // character stands in this frame, not where it stood in the last.
    unsigned first = 0, count = 0;
    AvRender(elapsed, &s_view->models, &first, &count);
    int clear = 0;
    uint32_t clearColor = 0;
    MapRender({elapsed, &s_view->models, nullptr, &clear, &clearColor});
    PostProcRender(&s_view->models, nullptr, 1, clear ? clearColor : SKYLESS_CLEAR);
    HandleCloseAll(s_view->models.Ptr() + first, count);
    s_view->models.Clear();
}

}  // namespace gmview

void GmViewSetCamera(const float eye[3], const float target[3]) {
    gmview::s_spawnEye = {eye[0], eye[1], eye[2]};
    gmview::s_spawnTarget = {target[0], target[1], target[2]};
    if (gmview::s_view) {
        gmview::s_view->eye = gmview::s_spawnEye;
        gmview::s_view->target = gmview::s_spawnTarget;
        gmview::s_view->yaw = gmview::YawOf(gmview::s_spawnEye, gmview::s_spawnTarget);
    }
}

void GmViewGetCamera(float eye[3], float target[3]) {
    const CVector3& e = gmview::s_view ? gmview::s_view->eye : gmview::s_spawnEye;
    const CVector3& t = gmview::s_view ? gmview::s_view->target : gmview::s_spawnTarget;
    eye[0] = e.x, eye[1] = e.y, eye[2] = e.z;
    target[0] = t.x, target[1] = t.y, target[2] = t.z;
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
            s_view->yaw = YawOf(s_spawnEye, s_spawnTarget);
            for (const WalkKey& k : WALK_KEYS)
                FrameRegisterKey(hdr->frameId, k.key, FRAME_KEY_ANY_MODIFIERS);
            FrameSetMouseFlags(hdr->frameId,
                               FRAME_MOUSE_BUTTON0 | FRAME_MOUSE_BUTTON1 | FRAME_MOUSE_BUTTON2 | FRAME_MOUSE_WHEEL, 0);
            // The camera follows the controlled character, and the next
            // one when control moves.
            GmCamSetAgent(AvGetControlledAgent());
            FrameRegisterMsg(hdr->frameId, UI_MSG_AGENT_CONTROLLED);
            UiIconCreateSkillOverlays();  // the skill pictures' frames, while the view lives
            // While the view lives the root leaves the frame's upkeep to
            // it: downloads, texts and the send queue.
            FrameRegisterMsg(hdr->frameId, FRAME_MSG_UPDATE);
            // The skill lists' attribute groups follow the ranks.
            SkillListContextRefreshAll();
            FrameRegisterMsg(hdr->frameId, UI_MSG_CHAR_ATTRIB);
            FrameRegisterMsg(hdr->frameId, UI_MSG_CHAR_ATTRIB_LEFT);
            break;
        case UI_MSG_AGENT_CONTROLLED:
            GmCamSetAgent(*static_cast<const uint32_t*>(msg));
            break;
        case UI_MSG_CHAR_ATTRIB: {
            const auto* m = static_cast<const CharUiAttribRecordMsg*>(msg);
            SkillListContextUpdateAgent(m->agent, m->record->attribute);
            break;
        }
        case UI_MSG_CHAR_ATTRIB_LEFT: {
            const auto* m = static_cast<const CharUiAttribMsg*>(msg);
            SkillListContextUpdateAgent(m->agent, m->attribute);
            break;
        }
        case FRAME_MSG_UPDATE: {
            const float seconds = static_cast<const FrameMsgUpdate*>(msg)->elapsed;
            DownloadPoll();
            TextUpdate(unsigned(std::lround(seconds * 1000)));
            TextReleaseBuffers();
            GcSetQueueFlushMs(uint32_t(MissionCliGetConfigValue("MsgQueueFlushMs", 16)));
            break;
        }
        case FRAME_MSG_DESTROY: {
            delete s_view;
            s_view = nullptr;
            GmCamReset();
            UiIconShutdown();
            // The interface is ready again: the root takes the upkeep back.
            UiMsgLeave leave{0, 0};
            FrameBroadcastMsg(UI_MSG_UI_READY, &leave, nullptr);
            break;
        }
        case FRAME_MSG_KEY_DOWN:
        case FRAME_MSG_KEY_UP:
            if (s_view && WalkKeyChanged(s_view, static_cast<const FrameMsgKey*>(msg)->key,
                                         hdr->msgId == FRAME_MSG_KEY_DOWN))
                return 1;
            break;
        case FRAME_MSG_MOUSE_DOWN: {
            // A scene frame gets the mouse in device coordinates already.
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // The middle and right buttons drag the camera: the mouse reports
            // its motion while they are held.
            if (s_view && (mouse->button == 1 || mouse->button == 2)) {
                FrameBeginMouseLook(mouse->button);
                break;
            }
            if (s_view && mouse->button == 0 && std::isfinite(mouse->x) && std::isfinite(mouse->y)) {
                s_view->walk.click = true;
                s_view->walk.clickX = mouse->x;
                s_view->walk.clickY = mouse->y;
            }
            break;
        }
        case FRAME_MSG_MOUSE_DELTA: {
            // A drag with the middle button zooms, with the right one turns.
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (s_view && std::isfinite(mouse->x) && std::isfinite(mouse->y))
                GmCamRotate(mouse->buttonState & (GMCAM_INPUT_MIDDLE | GMCAM_INPUT_RIGHT), {mouse->x, mouse->y});
            break;
        }
        case FRAME_MSG_MOUSE_WHEEL:
            if (s_view)
                GmCamZoom(int32_t(static_cast<const FrameMsgMouse*>(msg)->button) / 120);
            break;
        case FRAME_MSG_CACHE:
            Draw(hdr->frameId, static_cast<const FrameMsgCache*>(msg)->renderElapsed);
            break;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
