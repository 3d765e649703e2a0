/*
 * Runs the game view: it sets up the HUD, moves the camera, advances the world and draws the
 * scene. GmViewProc makes the shared GmViewData on create, frees it on destroy and hands what
 * comes between to Dispatch. An update moves the camera snapshot and checks its frustum; a render
 * collects models and the clear colour from that snapshot; a cache message draws what was
 * collected. Most functions here read s_view without a null test, so they rely on GmViewProc
 * having created it first.
 */
#include "qv/ui/game/gm.h"

#include "qv/ui/game/agenttext/agenttext.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamctl.h"
#include "qv/ui/game/gmcamstate.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmhelpguide.h"
#include "qv/ui/game/gmhud.h"
#include "qv/ui/game/gmlabel.h"
#include "qv/ui/game/gmletterbox.h"
#include "qv/ui/game/gmmatch.h"
#include "qv/ui/game/gmperson.h"
#include "qv/ui/game/gmpointer.h"
#include "qv/ui/game/gmsklistctx.h"
#include "qv/ui/game/gmstartmenubase.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/gmviewkeys.h"
#include "qv/ui/game/gmviewnotify.h"
#include "qv/ui/game/gmwalk.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/random.h"
#include "base/rtl/time.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsg.h"
#include "qv/const/constmission.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "qv/param/param.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/uiicon.h"
#include "qv/ui/uicommand.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uistart.h"

void GmSetCameraFov(float fov) {
    GmCamSetFov(fov);
}
void GmSetCameraRotationSpeed(float factor) {
    GmCamSetRotateSpeed(factor);
}
void GmCalcStartView(float x, float y, float angle, float eye[3], float target[3]) {
    GmCamGetDefaultView(CVector2{x, y}, angle, eye, target);
}

// The weights sum to 1 at each t, so the curve does not depend on where the origin lies. It runs
// from p1 at t = 0 to p2 at t = 1, while p0 shapes the start: the slope there is half of p2 - p0.
// At t = 0.5 the weights are -0.09375, 0.6875 and 0.40625.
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

// Preferences the view reads.
constexpr unsigned PREF_OBSERVER_CAMERA = 24;
// Styles of the CONTROL_CINEMATIC child; a view entered with the HUD hidden adds bit 0x1000.
constexpr uint32_t VIEW_STYLES = 0x80;
constexpr uint32_t VIEW_STYLES_ENTERED_HIDDEN = 0x1080;
constexpr uint32_t TIMER_ERROR_FADE = 0;
constexpr uint32_t TIMER_WORLD_MAP = 1;
constexpr uint32_t SOUND_LEAVE = 265626;
constexpr uint32_t SOUND_FLAGS = 65;
// Far distance shared by ApplySceneCamera and GmViewCheckFrustum. The check vouches for the drawn
// scene because both build the same projection.
constexpr float VIEW_FAR = 48000.0f;
// Largest absolute value a coordinate of a frustum corner may have in GmViewCheckFrustum.
constexpr float FRUSTUM_LIMIT = 1000000.0f;
constexpr uint32_t TRADE_IDLE_MS = 7500;
// Up is negative z, so the default eye at z = -1000 stands above the origin.
const CVector3 UP{0, 0, -1.0f};

// The camera of the last map load, which the view starts from.
CVector3 s_spawnEye{0, 0, -1000.0f};
// The y of 1 keeps the default line of sight from running parallel to UP, where a look-at has no
// defined sideways axis.
CVector3 s_spawnTarget{0, 1.0f, 0};

// Owned here: GmViewProc allocates it and OnDestroy deletes it. GmViewGetData hands out the bare
// pointer, so a caller must not keep it past the view's end.
GmViewData* s_view;  // while the game view exists

// Fits GrDeviceFlush, which takes an argument, to the table's call without one.
void DefaultFlush() {
    GrDeviceFlush(nullptr);
}
void DefaultSetLightZone(unsigned zone) {
    MapEnvSetLightZone(zone);
}
// The entries are matched by position, so their order must follow the fields of GmViewSceneOps.
const GmViewSceneOps s_defaultOps{ModelAdvanceTime, MapUpdate,           ModelViewSetCamera, DefaultSetLightZone,
                                  AvRender,         ModelViewPush,       ModelViewPop,       MapRenderReflection,
                                  MapRender,        DefaultFlush,        PostProcRender};
// The live table that Render and DrawScene call through; GmViewSetSceneOps swaps its contents.
GmViewSceneOps s_ops = s_defaultOps;

uint32_t Pref(unsigned id) {
    return GmViewPref(id);
}

// The current mission's record, null on no mission (877) or an id the
// table does not hold.
const ConstMissionClientData* MissionData() {
    const uint32_t mission = MissionCliGetMissionId();
    return mission != MISSIONS && ConstMissionIsValid(mission) ? ConstMissionGetClientData(mission) : nullptr;
}
// Without a mission record this is 0, so a test for any flag fails.
uint32_t MissionFlags() {
    const ConstMissionClientData* data = MissionData();
    return data ? data->flags : 0;
}

// Camera mode 0 decides this. While it is on, the perspective type is 0 and the mouse wheel does
// not zoom.
bool InCinematic() {
    return GmCamGetMode(0) != 0;
}

// The scene's projection and view from the snapshot; the identity view
// when the last check found the frustum unsound.
void ApplySceneCamera(const GmViewData& view) {
    // The condition groups as (cinematic or old-fov flag) ? 0 : 2. GmViewCheckFrustum picks its
    // type the same way, and the two must stay alike or the check would test another frustum than
    // the one drawn.
    const uint32_t kind = InCinematic() || ParamGetFlag(PARAM_FLAG_OLDFOV) ? 0 : 2;
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, view.snapshot.fov, VIEW_FAR, EGrPerspectiveType(kind));
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    // When sceneValid is false the identity set just above stays in place.
    if (view.sceneValid)
        GrTransformLookAt(GR_TRANSFORM_VIEW, view.snapshot.position, view.snapshot.target, UP);
}

// What finds the ground under the pointer between frames does so through
// the scene's camera: the frames drawn after the view leave transforms of
// their own.
class SceneCameraScope {
public:
    // Both stacks are pushed before ApplySceneCamera overwrites their tops, so the destructor can
    // bring the earlier projection and view back. The world transform is not saved.
    explicit SceneCameraScope(const GmViewData& view) {
        GrTransformPush(GR_TRANSFORM_PROJECTION);
        GrTransformPush(GR_TRANSFORM_VIEW);
        ApplySceneCamera(view);
    }
    // Pops one level from each stack, in the reverse order of the pushes, also when the scope is
    // left by an early return.
    ~SceneCameraScope() {
        GrTransformPop(GR_TRANSFORM_VIEW, 1);
        GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    }
    // A copy would pop a second time for a single push.
    SceneCameraScope(const SceneCameraScope&) = delete;
    SceneCameraScope& operator=(const SceneCameraScope&) = delete;
};

// Compares the eye with the target, not with an earlier snapshot: equal points give a look-at no
// direction. The test is exact, and a NaN coordinate counts as different, so such a snapshot still
// reaches the frustum check.
bool SnapshotMoved(const GmViewSnapshot& snapshot) {
    const CVector3& p = snapshot.position;
    const CVector3& t = snapshot.target;
    return p.x != t.x || p.y != t.y || p.z != t.z;
}

// The view's messages beside the frame messages and the world's: the skill
// lists' attribute groups.
constexpr uint32_t VIEW_MESSAGES[] = {UI_MSG_CHAR_ATTRIB, UI_MSG_CHAR_ATTRIB_LEFT};
// Each of these has its own case in Dispatch.
constexpr uint32_t FRAME_BROADCASTS[] = {FRAME_MSG_UPDATE, FRAME_MSG_TICK, FRAME_MSG_RENDER, FRAME_MSG_ANALOG};

void RegisterMessages(uint32_t frameId) {
    for (uint32_t id : FRAME_BROADCASTS)
        FrameRegisterMsg(frameId, id);
    for (uint32_t id : VIEW_MESSAGES)
        FrameRegisterMsg(frameId, id);
    // These groups are answered by the matching GmViewOn...Msg handlers at the end of Dispatch. A
    // group added here without a handler there would fall through to FrameDefProc.
    GmViewRegisterDebugMessages(frameId);
    GmViewRegisterWorldMessages(frameId);
    GmViewRegisterPointerMessages(frameId);
    GmViewRegisterDialogMessages(frameId);
    GmViewRegisterFeedMessages(frameId);
    GmViewRegisterPeopleMessages(frameId);
    GmViewRegisterNoticeMessages(frameId);
    GmViewRegisterStartMenuMessages(frameId);
    GmViewRegisterNotifyMessages(frameId);
}

// Party labels over the other players' characters, on the outposts that
// show them.
void CreatePartyLabels(uint32_t frameId, uint32_t mapKind, const ConstMissionClientData* data) {
    // A map without a mission record gets no labels either, since the tests after it read the
    // record.
    if (mapKind != MISSION_MAP_OUTPOST || !data || data->region == 1 || data->type == 19 || data->type == 13 ||
        (data->flags & (0x80000 | 0x10)))
        return;
    CArray<uint32_t> agents;
    AvCollectAgents(MissionCliIsObserver() ? 0x100 : 0x2000100, &agents);
    // Validity is tested before the agent is asked for its player. GmViewCreatePartyLabel then
    // drops player 0 and the player's own character.
    for (uint32_t agent : agents)
        if (AvAgentIsValid(agent))
            GmViewCreatePartyLabel(frameId, AvCharGetPlayerId(agent));
}

// Fills a GmViewData that GmViewProc has just allocated. GmViewResetState has to come before the
// flag and HUD changes below, because it zeroes both view.flags and the hide table.
void Initialize(uint32_t frameId, const FrameMsgCreate* create) {
    const uint32_t mission = MissionCliGetMissionId();
    const uint32_t mapKind = MissionCliGetMap();
    const ConstMissionClientData* data = MissionData();
    FrameSetAlwaysDrawn(frameId, 0);
    // The create parameter carries flag bits in the pointer value itself and is not an address to
    // read. No create message gives 0.
    s_view->connectFlags = uint32_t(reinterpret_cast<uintptr_t>(create ? create->createParam : nullptr));
    GmViewResetState(frameId);
    // Checked before GmViewCreateHud runs, so a party window found here would be left over from
    // before this setup.
    ASSERT_TEXT(!FrameGetChild(frameId, CONTROL_PARTY_MAIN), "!FrameGetChild(frame, CONTROL_PARTY_MAIN)");
    CreatePartyLabels(frameId, mapKind, data);
    GmViewCreateHud(frameId);
    GmViewReopenDialogs(frameId);
    FrameApplyForm(frameId, u"GmView");
    GmViewApplyHudPlacements(frameId);
    GmViewRegisterKeys(frameId);
    RegisterMessages(frameId);
    FrameSetMouseFlags(frameId, FRAME_MOUSE_BUTTON0 | FRAME_MOUSE_BUTTON1 | FRAME_MOUSE_BUTTON2 | FRAME_MOUSE_DROP |
                                    FRAME_MOUSE_MOTION | FRAME_MOUSE_WHEEL,
                       0);
    // Holds back the GmLabelShowMapName call further down.
    if (data && (data->type == 4 || data->unknown10))
        s_view->flags |= GMVIEW_FLAG_LABEL_WAITS;
    uint32_t effectStyles = VIEW_STYLES;
    // Bit 0 means the view is entered with the HUD hidden. The HUD is hidden under the cinematic
    // show type, so showing it again takes a call with that same type. No match is offered on this
    // path.
    if (s_view->connectFlags & 1) {
        s_view->flags |= GMVIEW_FLAG_HUD_HIDDEN | GMVIEW_FLAG_ENTERED_HIDDEN;
        GmViewSetHudShown(frameId, GMVIEW_SHOW_CINEMATIC, false);
        effectStyles = VIEW_STYLES_ENTERED_HIDDEN;
    } else {
        s_view->flags &= ~GMVIEW_FLAG_ENTERED_HIDDEN;
        GmViewOfferMatch(frameId);
    }
    if (Pref(GMVIEW_PREF_NAMES_137))
        s_view->flags |= GMVIEW_FLAG_NAMES_137;
    if (Pref(GMVIEW_PREF_NAMES_148))
        s_view->flags |= GMVIEW_FLAG_NAMES_148;
    GmViewApplyNameDisplay();
    const uint32_t effects = FrameCreate(frameId, effectStyles, CONTROL_CINEMATIC, GmCinematicEffectsProc, nullptr);
    FrameSetDepth(effects, 5);
    // Entered with the HUD hidden the map's name waits for the cinematic's
    // end; where the mission's data names a label of its own, for that.
    if (!(s_view->flags & (GMVIEW_FLAG_ENTERED_HIDDEN | GMVIEW_FLAG_LABEL_WAITS)))
        GmLabelShowMapName(frameId);
    GmViewPostGuildNotices();
    GmViewPostHeroNotices();
    // A map without a mission record still gets the help guide; a record of type 14 does not.
    if (!data || data->type != 14)
        GmHelpGuideShowMission(mission, mapKind);
}

// Takes the view down. The steps that read s_view, and the broadcast that may lead others to it,
// come before the delete.
void OnDestroy() {
    // An observer leaves without the sound.
    if (!MissionCliIsObserver()) {
        char16_t path[4];
        FileMakeArchivePathId(SOUND_LEAVE, path);
        UiPlaySound(path, SOUND_FLAGS);
    }
    GmWalkShutdown();
    GmCamReset();
    // A map left during a cinematic gets no end: the agent views the
    // cinematic hid come back for the next map.
    if (s_view->cinematicHidAgents)
        AvAgentsShow();
    AgentTextDestroy();
    UiIconShutdown();
    // The interface is ready again: the root takes the upkeep back.
    UiMsgLeave leave{0, 0};
    // Sent while s_view still stands, so a handler calling GmViewGetData during the broadcast gets
    // the data and not null.
    FrameBroadcastMsg(UI_MSG_UI_READY, &leave, nullptr);
    s_view->clientWidth = s_view->clientHeight = 0;
    // Render leaves the agents' model handles open until its next call, so the last frame's range
    // has to be closed here.
    HandleCloseAll(s_view->models.Ptr() + s_view->avFirst, s_view->avCount);
    delete s_view;
    s_view = nullptr;
}

// Brings the camera to this frame's place before anything that depends on it: the frustum check,
// the agent views' camera and the agent texts.
void Update(const FrameMsgUpdate* update) {
    DownloadPoll();
    // TextUpdate takes whole milliseconds, rounded to the nearest: 0.0167 s becomes 17.
    TextUpdate(unsigned(std::lround(update->elapsed * 1000)));
    TextReleaseBuffers();
    // Read again on each update, so a changed setting takes effect while the view runs; 16 is
    // passed as the fallback.
    GcSetQueueFlushMs(uint32_t(MissionCliGetConfigValue("MsgQueueFlushMs", 16)));
    GmViewSnapshot& snapshot = s_view->snapshot;
    // GmCamUpdate edits plain float arrays in place, so eye and target are copied out and then
    // back into the snapshot. The field of view is changed directly through its address.
    float eye[3] = {snapshot.position.x, snapshot.position.y, snapshot.position.z};
    float target[3] = {snapshot.target.x, snapshot.target.y, snapshot.target.z};
    GmCamUpdate(update->elapsed, eye, target, &snapshot.fov);
    snapshot.position = {eye[0], eye[1], eye[2]};
    snapshot.target = {target[0], target[1], target[2]};
    // Runs after the camera has moved, so sceneValid speaks for the snapshot that the next Render
    // uses.
    GmViewCheckFrustum(s_view->frameId, snapshot.position, snapshot.target, snapshot.fov);
    AvSetCamera(snapshot.position, snapshot.target);
    AgentTextAvoidUpdate();
    GmPersonUpdate(update->elapsed);
    // A sender that passes a param gets two words back, so it must point to room for both: a
    // random number and 0.
    if (auto* words = static_cast<uint32_t*>(update->param)) {
        words[0] = RandomUnsigned();
        words[1] = 0;
    }
}

void Tick(const FrameMsgTick* tick) {
    if (!MissionCliIsObserver()) {
        // The scope closes before AvUpdate, which therefore runs with the earlier transforms
        // restored.
        const SceneCameraScope scene(*s_view);
        GmWalkUpdate(tick->elapsed);
    }
    AvUpdate(tick->elapsed);
    // The server hears where the character has come to.
    CharCliReportPosition();
    // Progress advances by the raw time, while the countdown below uses elapsed.
    MissionCliProgressAdvance(tick->raw);
    // Stops at zero: 0.02 s left less a tick of 0.05 s gives 0, not -0.03.
    s_view->countdown = std::fmax(0.0f, s_view->countdown - tick->elapsed);
}

// The scene of this frame, collected for the draw of message 49: the
// map's camera, the agents' models in the map's light zone for them (the
// views go first: their render places the characters' shadows, ground
// overlays that the map's pass builds and draws, so each shadow is drawn
// where its character stands in this frame), the reflection inside its
// own model view, then the main pass, whose answer says whether to clear.
void Render(float seconds) {
    GmViewData& view = *s_view;
    // The handles are closed before Clear forgets them. Zeroing the range matters too: if no map
    // is loaded the function returns next, and a stale range would have the same handles closed
    // again by the next Render or by OnDestroy.
    HandleCloseAll(view.models.Ptr() + view.avFirst, view.avCount);
    view.models.Clear();
    view.avFirst = view.avCount = 0;
    if (!MapIsLoaded())
        return;
    s_ops.advanceTime(seconds);
    ApplySceneCamera(view);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    CVector3 dir;
    // mapUpdate fills dir, which the model camera needs next, so these two calls cannot trade
    // places.
    s_ops.mapUpdate(seconds, view.snapshot.position, view.snapshot.target, UP, &dir);
    s_ops.setModelCamera(view.snapshot.position, dir);
    // Zone 1 holds while the agents are rendered; zone 0 is put back before the hover and map
    // passes.
    s_ops.setLightZone(1);
    s_ops.avRender(seconds, &view.models, &view.avFirst, &view.avCount);
    // avRender reports where its models lie in the shared array. The pointer is taken after that
    // call, once the array has been filled.
    GrModelSetCurrentLightZone(view.avCount, view.models.Ptr() + view.avFirst);
    s_ops.setLightZone(0);
    {
        // Gives the hover drawing the scene's camera and puts the transforms back for the map
        // passes that follow.
        const SceneCameraScope scene(view);
        GmViewRenderHover(view.frameId);
    }
    // GmViewResetState sets this flag on game maps whose mission flags hold 0x20000. Without it
    // the reflection is given a count of 0 and no models.
    const bool lights = view.flags & GMVIEW_FLAG_SCENE_LIGHTS;
    s_ops.modelViewPush();
    s_ops.mapReflection(seconds, lights ? view.avCount : 0, lights ? view.models.Ptr() + view.avFirst : nullptr);
    s_ops.modelViewPop();
    // Preset so that a map pass that leaves them alone counts as asking for no clear.
    int clear = 0;
    view.clearColor = 0;
    s_ops.mapRender({seconds, &view.models, nullptr, &clear, &view.clearColor});
    // Kept as a flag because the drawing happens later, when DrawScene answers the cache message.
    if (clear)
        view.flags |= GMVIEW_FLAG_CLEAR;
    else
        view.flags &= ~GMVIEW_FLAG_CLEAR;
    s_ops.deviceFlush();
}

// The scene's draw. Where the map asks for no clear (no water to reflect,
// no sky yet) the frame is still cleared, to black: the last frame's
// pixels would stay wherever the map draws nothing.
void DrawScene() {
    GmViewData& view = *s_view;
    // Nothing is drawn while the HUD is hidden or the world map is showing. A world map that is
    // open but has any hide bit set does not stop the scene.
    if ((view.flags & GMVIEW_FLAG_HUD_HIDDEN) ||
        ((view.flags & GMVIEW_FLAG_WORLD_MAP) && !view.hide[CONTROL_WORLD_MAP]))
        return;
    const bool clear = view.flags & GMVIEW_FLAG_CLEAR;
    s_ops.postProcRender(&view.models, nullptr, 1, clear ? view.clearColor : GMVIEW_SKYLESS_CLEAR);
}

// The score is measured within 40% of the width and then centred. In a client area of 1000 by 800,
// a score 300 wide goes to x = 350 and y = 705, or y = 605 while the HUD is hidden.
void RectChanged(uint32_t frameId, const FrameMsgRectChanged* rect) {
    const float width = rect->clientWidth, height = rect->clientHeight;
    if (const uint32_t score = FrameGetChild(frameId, CONTROL_SCORE)) {
        const FrameSize size = FrameCalcSize(score, {width * 0.4f, height});
        const float drop = s_view->flags & GMVIEW_FLAG_HUD_HIDDEN ? 195.0f : 95.0f;
        FrameSetPosition(score, {(width - size.w) * 0.5f, height - drop}, size);
    }
    FrameApplyForm(frameId, GrDeviceGetMode(nullptr) == GR_MODE_WINDOWED ? u"GmView-Windowed" : u"GmView-FullScreen");
    s_view->clientWidth = width;
    s_view->clientHeight = height;
}

// Cases that break out answer 0, and so does a message taken by a handler of the default chain.
// Keys return their handler's answer, and messages nobody takes get that of FrameDefProc.
int Dispatch(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        // Here the attribute sits inside a record, in the next message directly in the message;
        // both refresh the agent's skill list context.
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
        case FRAME_MSG_ANALOG: {
            const auto* analog = static_cast<const FrameMsgAnalog*>(msg);
            // A NaN or infinite rotation is dropped, which leaves the camera's rate as it was.
            if (std::isfinite(analog->rotateX) && std::isfinite(analog->rotateY))
                GmCamSetRotateRate({analog->rotateX, analog->rotateY});
            GmWalkSetAnalog({analog->moveX, analog->moveY});
            break;
        }
        case FRAME_MSG_KEY_DOWN:
        case FRAME_MSG_KEY_UP: {
            const auto* key = static_cast<const FrameMsgKey*>(msg);
            const bool down = hdr->msgId == FRAME_MSG_KEY_DOWN;
            // A game master's debug keys come first (the prop picker looks
            // through the scene's camera).
            if (MissionCliIsGameMaster()) {
                const SceneCameraScope scene(*s_view);
                // A debug key that is taken returns 1 at once, so the same press does not also run
                // a game command.
                if (down ? GmViewDebugKey(hdr->frameId, key->key, key->modifiers)
                         : GmViewDebugKeyUp(hdr->frameId, key->key))
                    return 1;
            }
            return down ? GmViewOnKeyCommand(hdr->frameId, *key) : GmViewOnKeyRelease(hdr->frameId, *key);
        }
        case UI_MSG_MISSION_PLAYER_FLAGS:
            // The player's flags decide which commands are the player's
            // (and whether examine mode stays).
            GmViewOnDebugMsg(hdr, msg);
            GmViewOnStartMenuMsg(hdr, msg);
            // All keys are dropped before they are registered anew, so a command the new flags
            // withdraw does not stay bound. The two handlers above see the change first.
            FrameUnregisterAllKeys(hdr->frameId);
            GmViewRegisterKeys(hdr->frameId);
            break;
        case FRAME_MSG_MOUSE_DOWN: {
            // Picks and the ground under the pointer go through the scene's camera.
            const SceneCameraScope scene(*s_view);
            GmViewOnMouseDown(hdr->frameId, static_cast<const FrameMsgMouse*>(msg));
            break;
        }
        case FRAME_MSG_MOUSE_MOVE:
            GmViewOnPointerMove(static_cast<const FrameMsgMouse*>(msg));
            break;
        case FRAME_MSG_MOUSE_UP:
            GmViewOnMouseUp(static_cast<const FrameMsgMouse*>(msg));
            break;
        case FRAME_MSG_MOUSE_DELTA: {
            // A drag with the middle button zooms, with the right one turns.
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // A delta that is not finite is ignored. The mask strips the other buttons, so a drag
            // with the left button alone passes 0.
            if (std::isfinite(mouse->x) && std::isfinite(mouse->y))
                GmCamRotate(mouse->buttonState & (GMCAM_INPUT_MIDDLE | GMCAM_INPUT_RIGHT), {mouse->x, mouse->y});
            break;
        }
        // With the world map open or in a cinematic the wheel does nothing. Read as int32_t, a
        // value of 0xFFFFFF88 is -120 and gives -1; the division drops part steps, so 60 gives 0.
        case FRAME_MSG_MOUSE_WHEEL:
            // The delta is signed; a step is 120.
            if (!(s_view->flags & GMVIEW_FLAG_WORLD_MAP) && !InCinematic())
                GmCamZoom(int32_t(static_cast<const FrameMsgMouse*>(msg)->button) / 120);
            break;
        case FRAME_MSG_CACHE:
            DrawScene();
            break;
        case FRAME_MSG_RECT_CHANGED:
            RectChanged(hdr->frameId, static_cast<const FrameMsgRectChanged*>(msg));
            // The default procedure still gets the message after the view has laid out its own
            // children.
            return FrameDefProc(hdr, msg, out);
        case FRAME_MSG_TIMER: {
            const uint32_t code = static_cast<const FrameMsgTimer*>(msg)->code;
            if (code == TIMER_ERROR_FADE) {
                // The error line may be gone by the time the timer fires. If it is there, it fades
                // from 1 to 0 over 1.5 s and is then destroyed.
                if (const uint32_t error = FrameGetChild(hdr->frameId, CONTROL_ERROR))
                    FrameFadeOpacity(error, 1, 0, 1.5f, FRAME_FADE_DESTROY);
            } else if (code == TIMER_WORLD_MAP) {
                GmViewOnWorldMapOpened(hdr->frameId);
            }
            break;
        }
        case FRAME_MSG_UPDATE:
            Update(static_cast<const FrameMsgUpdate*>(msg));
            break;
        case FRAME_MSG_TICK:
            Tick(static_cast<const FrameMsgTick*>(msg));
            break;
        case FRAME_MSG_RENDER:
            Render(static_cast<const FrameMsgRender*>(msg)->renderElapsed);
            break;
        default:
            // The chain stops at the first handler that takes the message, so the order sets who
            // wins when two could answer.
            if (GmViewOnDebugMsg(hdr, msg) || GmViewOnStartMenuMsg(hdr, msg) || GmViewOnWorldMsg(hdr, msg, out) || GmViewOnPointerMsg(hdr, msg) ||
                GmViewOnDialogMsg(hdr, msg, out) || GmViewOnFeedMsg(hdr, msg, out) ||
                GmViewOnPeopleMsg(hdr, msg, out) || GmViewOnNoticeMsg(hdr, msg) || GmViewOnNotifyMsg(hdr, msg, out))
                break;
            // The frame system's own messages (measure, hit tests and the
            // like) are the frame's base class's.
            return FrameDefProc(hdr, msg, out);
    }
    return 0;
}

}  // namespace gmview

GmViewData* GmViewGetData() {
    return gmview::s_view;
}

// Until the preferences are loaded each one reads as 0, so code that acts on a preference being
// off acts then as well.
uint32_t GmViewPref(unsigned id) {
    return PrefIsLoaded() ? PrefGetFlag(id) : 0;
}

uint32_t GmViewMissionFlags() {
    return gmview::MissionFlags();
}

const ConstMissionClientData* GmViewMissionData() {
    return gmview::MissionData();
}

// The flag makes a second call do nothing until GmViewResetState clears it. It is set before
// GmMatchCreate, so a call that comes back here from there would also stop.
void GmViewOfferMatch(uint32_t viewId) {
    GmViewData& view = *gmview::s_view;
    if (view.flags & GMVIEW_FLAG_MATCH_OFFERED)
        return;
    view.flags |= GMVIEW_FLAG_MATCH_OFFERED;
    GmMatchCreate(viewId);
}

const GmViewSceneOps& GmViewDefaultSceneOps() {
    return gmview::s_defaultOps;
}

// The table is copied, so the caller's may go away afterwards. Null puts the default calls back.
void GmViewSetSceneOps(const GmViewSceneOps* ops) {
    gmview::s_ops = ops ? *ops : gmview::s_defaultOps;
}

// The values are stored even when no view exists, and the next view starts from them. A live view
// takes them at once, keeps its field of view, and has its frustum checked when its next message
// arrives.
void GmViewSetCamera(const float eye[3], const float target[3]) {
    gmview::s_spawnEye = {eye[0], eye[1], eye[2]};
    gmview::s_spawnTarget = {target[0], target[1], target[2]};
    if (gmview::s_view) {
        gmview::s_view->snapshot.position = gmview::s_spawnEye;
        gmview::s_view->snapshot.target = gmview::s_spawnTarget;
    }
}

void GmViewGetCamera(float eye[3], float target[3]) {
    const CVector3& e = gmview::s_view ? gmview::s_view->snapshot.position : gmview::s_spawnEye;
    const CVector3& t = gmview::s_view ? gmview::s_view->snapshot.target : gmview::s_spawnTarget;
    eye[0] = e.x, eye[1] = e.y, eye[2] = e.z;
    target[0] = t.x, target[1] = t.y, target[2] = t.z;
}

// Each show type owns one bit of hide[code], and the child is visible when no bit is left. Hidden
// under types 0 and 1 the entry is 3; showing it under type 1 leaves 1, so it stays hidden. The
// bit is recorded even if no such child exists. The bits live in a byte, which leaves room for
// eight types.
void GmViewSetChildShown(uint32_t viewId, uint32_t code, bool shown, unsigned showType) {
    ASSERT_TEXT(code < CONTROL_DIRECTLY_MAPPED_TERM, "controlCode < CONTROL_DIRECTLY_MAPPED_TERM");
    ASSERT_TEXT(showType < SHOW_TYPES, "showType < SHOW_TYPES");
    GmViewData* view = gmview::s_view;
    ASSERT_TEXT(view, "view");
    const uint8_t bit = uint8_t(1u << showType);
    if (shown)
        view->hide[code] &= uint8_t(~bit);
    else
        view->hide[code] |= bit;
    if (const uint32_t child = FrameGetChild(viewId, code))
        FrameShow(child, view->hide[code] == 0);
}

// Codes 10, 132 and 133 are hidden by a cinematic but not by the world map. Both ranges must stay
// below CONTROL_DIRECTLY_MAPPED_TERM, or GmViewSetChildShown asserts.
void GmViewSetHudShown(uint32_t viewId, unsigned showType, bool shown) {
    uint32_t first, last;
    switch (showType) {
        case GMVIEW_SHOW_CINEMATIC:
            first = 10, last = 133;
            break;
        case GMVIEW_SHOW_WORLD_MAP:
            first = 11, last = 131;
            break;
        default:
            ASSERT_TEXT(false, "No valid case for switch variable 'showType'");
            return;
    }
    for (uint32_t code = first; code <= last; ++code)
        GmViewSetChildShown(viewId, code, shown, showType);
    if (!MissionCliIsObserver())
        return;
    const bool partyShown = gmview::s_view->hide[CONTROL_PARTY_MAIN] == 0;
    // Goes through all children, since more than one may bear the code CONTROL_PARTY_SPAWNED, and
    // gives those the main party window's state.
    for (uint32_t child = FrameGetRelative(viewId, FRAME_REL_FIRST_CHILD, 0); child;
         child = FrameGetRelative(viewId, FRAME_REL_NEXT_CHILD, child))
        if (FrameGetCode(child) == CONTROL_PARTY_SPAWNED)
            FrameShow(child, partyShown);
}

// Builds the scene's projection and view, turns the eight corners of the frustum back into world
// points and requires each coordinate to lie within FRUSTUM_LIMIT. The transforms are replaced
// without being pushed, so a caller that needs its own must save them.
bool GmViewCheckFrustum(uint32_t viewId, const CVector3& position, const CVector3& target, float fov) {
    using namespace gmview;
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, position, target, UP);
    ASSERT_TEXT(fov != 0.0f, "fov != 0.0f");
    const uint32_t kind = InCinematic() || ParamGetFlag(PARAM_FLAG_OLDFOV) ? 0 : 2;
    // The frame system gets the same perspective as the device transform below.
    FrameSetPerspective(viewId, fov, VIEW_FAR, kind);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspectiveDevice(GR_TRANSFORM_PROJECTION, fov, VIEW_FAR, EGrPerspectiveType(kind));
    CVector3 corners[8];
    bool inside = true;
    for (unsigned i = 0; i < 8; ++i) {
        // The bits of i pick the corner: bit 0 the x side, bit 1 the y side, bit 2 the depth. For
        // i = 5 that is x = 1, y = -1, depth 1.
        GrTransformScreenToWorld(&corners[i], i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1 : 0);
        const CVector3& c = corners[i];
        // A NaN corner fails the test as well.
        for (float v : {c.x, c.y, c.z})
            if (!(v >= -FRUSTUM_LIMIT && v <= FRUSTUM_LIMIT))
                inside = false;
    }
    // ApplySceneCamera reads this answer later. The check can also run with no view, and then just
    // returns it.
    if (s_view)
        s_view->sceneValid = inside;
    if (inside)
        return true;
    LogMsg(2, "Invalid frustum:");
    LogMsg(2, "Fov = %f", double(fov));
    LogMsg(2, "Position = %f, %f, %f", double(position.x), double(position.y), double(position.z));
    LogMsg(2, "Target = %f, %f, %f", double(target.x), double(target.y), double(target.z));
    LogMsg(2, "Fov = %f", double(fov));
    for (unsigned i = 0; i < 8; ++i)
        LogMsg(2, "Point %u: %f, %f, %f", i, double(corners[i].x), double(corners[i].y), double(corners[i].z));
    // Drops the unsound look-at, matching the identity view ApplySceneCamera uses in this case.
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    return false;
}

// Does nothing for player 0, for the player's own character, and for a player whose agent is
// absent or not valid.
void GmViewCreatePartyLabel(uint32_t viewId, uint32_t player) {
    if (!player || player == MissionCliGetPlayerId())
        return;
    // The id must lie below the limit and have the class base bits clear; any other is logged and
    // ignored.
    if (player >= AGENT_ID_LIMIT || (player & CHAR_CLASS_BASE_MASK)) {
        LogMsg(2, "GmView: a party label for player %u, past the id limit; ignored", player);
        return;
    }
    const uint32_t agent = CharCliPlayerGetAgent(player);
    if (!agent || agent >= AGENT_ID_LIMIT || !AvAgentIsValid(agent))
        return;
    // The code is derived from the agent, so destroying the children that bear it first means a
    // repeated call replaces the label instead of adding another.
    const uint32_t code = GmViewAgentChildCode(CONTROL_PARTY_LABEL_BASE, agent);
    GmViewDestroyChildren(viewId, code);
    AgentPartyLabelCreate create{player, 0, 0};
    FrameCreate(viewId, 0, code, AgentPartyLabelProc, &create);
}

// Puts the view's flags, the camera, walking and the agent settings back to their state at the
// start of a map. Whatever sets a flag or hides a control for the new map has to run after it.
void GmViewResetState(uint32_t viewId) {
    using namespace gmview;
    GmViewData& view = *s_view;
    const bool observer = MissionCliIsObserver();
    const uint32_t mapKind = MissionCliGetMap();
    const uint32_t missionFlags = MissionFlags();
    view.flags = 0;
    view.npcAgent = 0;
    view.spawnedParties = 0;
    // Set 7500 ms into the past, as if that time had already gone by since the last trade.
    view.tradeTime = TimeGetMs() - TRADE_IDLE_MS;
    AvSetSetting57(Pref(GMVIEW_PREF_AV_SETTING_57));
    AvSetSetting58(Pref(GMVIEW_PREF_AV_SETTING_58));
    AvSetSetting17(Pref(GMVIEW_PREF_AV_SETTING_17));
    GmViewApplyNameFilter();
    // With the interface hidden the agent views are hidden too, unless they already are.
    if (!FrameIsInterfaceShown() && !AvAgentsHidden())
        AvAgentsHide();
    std::fill(std::begin(view.hide), std::end(view.hide), uint8_t(0));
    UiIconCreateSkillOverlays();
    AgentTextResetParty();
    GmCamSetAgent(AvGetControlledAgent());
    if (!observer)
        GmWalkSetPlayer(MissionCliGetPlayerId());
    GmCamReset();
    // The modes are set after GmCamReset, so the reset cannot undo them.
    GmCamSetMode(7, observer);
    GmCamSetMode(8, observer && Pref(PREF_OBSERVER_CAMERA));
    GmCamSetMode(9, mapKind == MISSION_MAP_OUTPOST);
    GmCamSetInvertY(Pref(GMVIEW_PREF_INVERT_Y));
    SkillListContextRefreshAll();
    GmWalkShutdown();
    GmWalkSetDoubleTap(Pref(GMVIEW_PREF_WALK_DOUBLE_TAP));
    // Both flags have the opposite sense of their preference: they are set when it is off, and so
    // also while the preferences are not loaded.
    if (!Pref(GMVIEW_PREF_GROUND_WALK))
        view.flags |= GMVIEW_FLAG_NO_GROUND_WALK;
    if (!Pref(GMVIEW_PREF_SINGLE_CLICK))
        view.flags |= GMVIEW_FLAG_SINGLE_CLICK_SELECTS;
    if (mapKind == MISSION_MAP_GAME && (missionFlags & 0x20000))
        view.flags |= GMVIEW_FLAG_SCENE_LIGHTS;
    (void)viewId;
}

int GmViewProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmview;
    // Answered before s_view is looked at, so it works when no view has been created.
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        *static_cast<FrameMsgGetBase*>(msg)->styles |= FRAME_STYLE_SCENE;
        return 0;
    }
    // Data from an earlier view is freed first. The frame id and the snapshot are filled in before
    // Initialize, whose steps already work on s_view.
    if (hdr->msgId == FRAME_MSG_CREATE) {
        delete s_view;
        s_view = new GmViewData;
        s_view->frameId = hdr->frameId;
        s_view->snapshot = {s_spawnEye, s_spawnTarget, GMCAM_DEFAULT_FOV};
        Initialize(hdr->frameId, static_cast<const FrameMsgCreate*>(msg));
        return 0;
    }
    // Without data, or for a frame other than the one that owns it, the message gets the default
    // handling.
    if (!s_view || s_view->frameId != hdr->frameId)
        return FrameDefProc(hdr, msg, out);
    // Repeated ahead of each message, since the snapshot may have changed since the last one. It
    // is skipped when eye and target coincide, and sceneValid then keeps its last answer.
    if (SnapshotMoved(s_view->snapshot))
        GmViewCheckFrustum(hdr->frameId, s_view->snapshot.position, s_view->snapshot.target, s_view->snapshot.fov);
    // OnDestroy deletes s_view, so nothing after it may use the data, and the message does not go
    // on to Dispatch.
    if (hdr->msgId == FRAME_MSG_DESTROY) {
        OnDestroy();
        return 0;
    }
    return Dispatch(hdr, msg, out);
}
