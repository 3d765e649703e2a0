#include "qv/ui/game/gm.h"

#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamstate.h"
#include "qv/ui/game/gmsklistctx.h"
#include "qv/ui/game/gmwalk.h"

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
#include "qv/pref/pref.h"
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

// The player's choice of double taps for auto-run and turning about.
constexpr unsigned PREF_FLAG_WALK_DOUBLE_TAP = 66;
// The mission where a click on the ground walks nowhere.
constexpr uint32_t MISSION_NO_GROUND_WALK = 467;

// The camera of the last map load, which the view starts from.
CVector3 s_spawnEye{0, 0, -1000.0f};
CVector3 s_spawnTarget{0, 1.0f, 0};

constexpr float VIEW_FAR = 48000.0f;
// What the map leaves uncovered, until the sky is drawn.
constexpr uint32_t SKYLESS_CLEAR = 0xFF000000;

struct GmViewState {
    // The game camera's view of the last frame it gave one.
    CVector3 eye{0, 0, -1000.0f};
    CVector3 target{0, 1.0f, 0};
    float fov = GMCAM_DEFAULT_FOV;
    float clock = 0;  // seconds the view has drawn
    CArray<HGrModel> models{64};
};
GmViewState* s_view;  // while the game view exists

// The game camera's view of this frame; the last one stays when it gives
// none (no character to follow yet).
void FollowCamera(GmViewState* view, float elapsed) {
    float eye[3] = {view->eye.x, view->eye.y, view->eye.z};
    float target[3] = {view->target.x, view->target.y, view->target.z};
    GmCamUpdate(elapsed, eye, target, &view->fov);
    view->eye = {eye[0], eye[1], eye[2]};
    view->target = {target[0], target[1], target[2]};
}

// The projection and view of the scene's camera.
void ApplySceneCamera(const GmViewState& view) {
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, view.fov, VIEW_FAR, EGrPerspectiveType(2));
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, view.eye, view.target, CVector3{0, 0, -1.0f});
}

// What finds the ground under the pointer between frames does so through
// the scene's camera: the frames drawn after the view leave transforms of
// their own.
class SceneCameraScope {
public:
    explicit SceneCameraScope(const GmViewState& view) {
        GrTransformPush(GR_TRANSFORM_PROJECTION);
        GrTransformPush(GR_TRANSFORM_VIEW);
        ApplySceneCamera(view);
    }
    ~SceneCameraScope() {
        GrTransformPop(GR_TRANSFORM_VIEW, 1);
        GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    }
    SceneCameraScope(const SceneCameraScope&) = delete;
    SceneCameraScope& operator=(const SceneCameraScope&) = delete;
};

// The movement input takes the view's movement commands and walks the
// mission's player; double taps as the player chose.
void ViewStartWalking(uint32_t frameId) {
    GmWalkRegisterKeys(frameId);
    FrameRegisterMsg(frameId, FRAME_MSG_TICK);
    FrameRegisterMsg(frameId, FRAME_MSG_ANALOG);
    FrameRegisterMsg(frameId, UI_MSG_CHAR_CONTROLLED);
    FrameRegisterMsg(frameId, PREF_MSG_FLAG);
    GmWalkSetPlayer(MissionCliGetPlayerId());
    GmWalkSetDoubleTap(PrefIsLoaded() ? PrefGetFlag(PREF_FLAG_WALK_DOUBLE_TAP) : 0);
}

// A scene frame gets the mouse in device coordinates already. The middle
// and right buttons drag the camera (the mouse reports its motion while
// they are held); a left click walks to the ground under it, or, while
// another button is held, joins it to walk forward.
void ViewMouseDown(const FrameMsgMouse* mouse) {
    if (mouse->button == 1 || mouse->button == 2)
        FrameBeginMouseLook(mouse->button);
    if (mouse->button == 0 && std::isfinite(mouse->x) && std::isfinite(mouse->y)) {
        if (mouse->buttonState & (GMWALK_BUTTON_MIDDLE | GMWALK_BUTTON_RIGHT)) {
            GmWalkPress();
        } else if (MissionCliGetMissionId() != MISSION_NO_GROUND_WALK) {
            GmCamNoteInteraction();
            const SceneCameraScope scene(*s_view);
            GmWalkClickGround({mouse->x, mouse->y});
        }
    }
    GmWalkButtons(mouse->buttonState, 1);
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
    ApplySceneCamera(*s_view);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    const CVector3 up{0, 0, -1.0f};

    ModelAdvanceTime(elapsed);
    // The agents move and their views follow before anything is drawn.
    AvSetCamera(s_view->eye, s_view->target);
    AvUpdate(elapsed);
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
            FrameSetMouseFlags(hdr->frameId, FRAME_MOUSE_BUTTON0 | FRAME_MOUSE_BUTTON1 | FRAME_MOUSE_BUTTON2 |
                                                 FRAME_MOUSE_MOTION | FRAME_MOUSE_WHEEL, 0);
            ViewStartWalking(hdr->frameId);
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
        case UI_MSG_CHAR_CONTROLLED:
            GmWalkSetPlayer(uint32_t(reinterpret_cast<uintptr_t>(msg)));
            break;
        case PREF_MSG_FLAG:
            if (static_cast<const UiMsgPrefFlag*>(msg)->id == PREF_FLAG_WALK_DOUBLE_TAP)
                GmWalkSetDoubleTap(static_cast<const UiMsgPrefFlag*>(msg)->value);
            break;
        case FRAME_MSG_TICK:
            if (s_view) {
                const SceneCameraScope scene(*s_view);
                GmWalkUpdate(static_cast<const FrameMsgTick*>(msg)->elapsed);
            }
            break;
        case FRAME_MSG_ANALOG:
            if (s_view) {
                const auto* analog = static_cast<const FrameMsgAnalog*>(msg);
                GmWalkSetAnalog({analog->moveX, analog->moveY});
                if (std::isfinite(analog->rotateX) && std::isfinite(analog->rotateY))
                    GmCamSetRotateRate({analog->rotateX, analog->rotateY});
            }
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
            GmWalkShutdown();
            GmCamReset();
            UiIconShutdown();
            // The interface is ready again: the root takes the upkeep back.
            UiMsgLeave leave{0, 0};
            FrameBroadcastMsg(UI_MSG_UI_READY, &leave, nullptr);
            break;
        }
        case FRAME_MSG_KEY_DOWN:
        case FRAME_MSG_KEY_UP: {
            if (!s_view)
                break;
            uint32_t handled = 0;
            const uint32_t key = static_cast<const FrameMsgKey*>(msg)->key;
            // The free debug camera has the keys to itself.
            if (hdr->msgId == FRAME_MSG_KEY_DOWN && !GmCamGetMode(GMCAM_MODE_FREE))
                GmWalkKeyDown(key, &handled);
            else
                GmWalkKeyUp(key, &handled);
            if (handled)
                return 1;
            break;
        }
        case FRAME_MSG_MOUSE_DOWN:
            if (s_view)
                ViewMouseDown(static_cast<const FrameMsgMouse*>(msg));
            break;
        case FRAME_MSG_MOUSE_MOVE: {
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (s_view)
                GmWalkPointerMoved({mouse->x, mouse->y});
            break;
        }
        case FRAME_MSG_MOUSE_UP: {
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            if (!s_view)
                break;
            if (mouse->button == 0)
                GmWalkRelease();
            GmWalkButtons(mouse->buttonState, 0);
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
