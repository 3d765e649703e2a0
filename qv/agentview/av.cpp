/*
 * Answers the client's agent-view calls, mostly by passing them to the view manager and the
 * sibling modules. Two ordered step tables start and end those modules with a map. Each frame
 * AvUpdate advances the engine agents' clock before the views follow, and AvRender then fills one
 * model list of which a middle range belongs to the caller. State held here is small: the map
 * context, the camera, three settings, a scratch array and the shadow quality saved over a
 * cinematic.
 */
#include "qv/agentview/av.h"

#include <cmath>
#include <cstddef>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharghost.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avdecal.h"
#include "qv/agentview/avfootprint.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avmannequin.h"
#include "qv/agentview/avmusic.h"
#include "qv/agentview/avproj.h"
#include "qv/agentview/avstreak.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avpriv.h"
#include "qv/agentview/avtrigger.h"
#include "qv/agentview/avselect.h"
#include "qv/agentview/avshadow.h"
#include "qv/agentview/avsound.h"
#include "qv/char/charcli.h"
#include "qv/composite/composite.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"

// ---------------------------------------------------------------- hide and show

void AvAgentsHide() {
    ManagerHideAgents();
}
void AvAgentsShow() {
    ManagerShowAgents();
}
bool AvAgentsHidden() {
    return !ManagerAgentsVisible();
}

// ---------------------------------------------------------------- start and end

namespace {

CArray<CVector3> s_actionPoints;  // scratch of AvFindActionPoint; empty between calls

}  // namespace

namespace {

// The start and the end of the agent-view modules, in their order: each
// module takes its place here as it is built.
struct AvLifeStep {
    // Passed to the life observer just before run is called.
    const char* name;
    void (*run)();
};

// AvFindActionPoint only clears the array between calls; giving it up with Free is left to this
// step of the map's end.
void AvFreeActionPoints() {
    s_actionPoints.Free();
}
// Wraps the call because a step's function takes no arguments.
void AvDestroyEngineAgents() {
    AgentDestroyAll(1);
}

// Runs from top to bottom. AvMapInit reads the map kind and mission id from the mission client, so
// both must be set there before AvInit is called.
const AvLifeStep s_avInitSteps[] = {
    {"ManagerInit", ManagerInit},
    {"AvMapInit", AvMapInit},
    {"AvDecalInit", AvDecalInit},
    {"AvFootprintInit", AvFootprintInit},
    {"AvShadowInit", AvShadowInit},
    {"AvCharInit", AvCharInit},
    {"AvSelectInit", AvSelectInit},
    {"AvSoundInit", AvSoundInit},
    {"AvMusicInit", AvMusicInit},
    {"AvTriggerResetClock", AvTriggerResetClock},
};
// Not the start table reversed. The engine agents go while the manager and its views still stand,
// and the map context stays readable until AvMapDestroy, so the steps above that one may still ask
// for it.
const AvLifeStep s_avDestroySteps[] = {
    {"AgentDestroyAll", AvDestroyEngineAgents},
    {"s_actionPoints", AvFreeActionPoints},
    {"AvGhostShutdown", AvGhostShutdown},
    {"AvStreakDestroyAll", AvStreakDestroyAll},
    {"AvProjShutdown", AvProjShutdown},
    {"AvMusicDestroy", AvMusicDestroy},
    {"AvSoundDestroy", AvSoundDestroy},
    {"AvTriggerShutdown", AvTriggerShutdown},
    // The views go before the modules whose records they hold (character
    // data, animation data) and write as they go.
    {"ManagerTeardown", ManagerTeardown},
    {"AvGadgetShutdown", AvGadgetShutdown},
    {"AvSelectDestroy", AvSelectDestroy},
    {"AvFlagShutdown", AvFlagShutdown},
    {"AvCharShutdown", AvCharShutdown},
    {"AvMannequinShutdown", AvMannequinShutdown},
    // The views, the world view and the mannequins that held animation
    // data are gone.
    {"AvCharAnimShutdown", AvCharAnimShutdown},
    {"AvShadowDestroy", AvShadowDestroy},
    {"AvFootprintShutdown", AvFootprintShutdown},
    {"AvDecalDestroyAll", AvDecalDestroyAll},
    {"AvMapDestroy", AvMapDestroy},
    {"AvCharPoolsDestroy", AvCharPoolsDestroy},
};

// No step clears it, so an observer stays set from map to map until AvSetLifeObserver is given
// null.
AvLifeObserver s_avLifeObserver;

void AvRunSteps(const AvLifeStep* steps, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Told before the step runs, so when a step asserts, the last name heard is the step at
        // fault.
        if (s_avLifeObserver)
            s_avLifeObserver(steps[i].name);
        steps[i].run();
    }
}

}  // namespace

void AvInit() {
    AvRunSteps(s_avInitSteps, std::size(s_avInitSteps));
}
void AvDestroyAll() {
    AvRunSteps(s_avDestroySteps, std::size(s_avDestroySteps));
}
void AvSetLifeObserver(AvLifeObserver observer) {
    s_avLifeObserver = observer;
}

void AvSaveLog(const char16_t* fileName) {
    (void)fileName;  // nothing is written: the line says the log was asked for
    LogMsgW(2, u"AgentView log saved to disk");
}

// ---------------------------------------------------------------- per frame

void AvUpdate(float elapsed) {
    if (elapsed == 0)
        return;
    // A stall longer than the agents' clock step can take (about 70
    // minutes) advances by the limit, logged, rather than wrapping.
    float ms = elapsed * 1000;
    // Written as a negated test so that NaN, which fails every comparison, also takes the limit. A
    // frame of 5000 s is 5000000 ms, above 4194303, and is cut.
    if (!(ms <= float(AV_UPDATE_MAX_MS))) {
        LogMsg(2, "Agent views: a frame of %g s advances %u ms", double(elapsed), AV_UPDATE_MAX_MS);
        ms = float(AV_UPDATE_MAX_MS);
        // The modules below take seconds, so elapsed is cut along with ms to keep them in step
        // with the agents' clock: 4194303 ms becomes about 4194.3 s.
        elapsed = ms / 1000;
    }
    // Only the agents' clock is rounded: a frame of 1/60 s is 16.67 ms and advances it by 17,
    // while the modules below get the unrounded seconds. It goes first, so what follows meets the
    // agents at the new time.
    AgentAdvance(MathRoundToUnsigned(ms));
    AvCharGhostsUpdate();
    AvDecalUpdate(elapsed);
    AvMusicUpdate(elapsed);
    AvTriggerUpdate(elapsed);
    ManagerUpdateAgents(elapsed);
    AvSelectUpdate(elapsed);
    AvShadowUpdate();
}

// Appends without emptying the list, so a caller that reuses it clears it between frames. With 1
// footprint and 2 ghosts before 5 view models, first is 3 and count is 5, and projectiles start at
// index 8.
void AvRender(float elapsed, CArray<HGrModel>* list, unsigned* first, unsigned* count) {
    CompositePollPending();
    AvShadowRegroup(ManagerGetControlledAgent());
    // Lent: the footprints and the ghosts keep their models; only the
    // views' entries are the caller's own references, to close once drawn.
    AvFootprintCollectVisible(list);
    AvGhostUpdate(elapsed, list);
    *first = list->Count();
    // Nothing else may append between the two Count reads: the caller closes every handle in this
    // range, and a lent one among them would be closed under its owner.
    ManagerRenderAgents(elapsed, list);
    *count = list->Count() - *first;
    // Projectiles and streaks come after count is taken, which keeps their models out of the range
    // the caller closes.
    AvProjUpdate(elapsed, list);
    AvStreakUpdateAll(elapsed, list);
}

// ---------------------------------------------------------------- views in general

namespace {

// Callers use the result without a null check, so an id without a view is the caller's error here.
// AvGetType, AvTestFlags and AvAgentIsValid accept such an id.
CAvAgent* AvViewOrAssert(uint32_t agent) {
    CAvAgent* view = ManagerFindAgent(agent);
    ASSERT_TEXT(view, "ptr");
    return view;
}

}  // namespace

void AvGetPosition(CVector3* out, uint32_t agent) {
    *out = AvViewOrAssert(agent)->GetPosition();
}
void AvGetDirection(CVector2* out, uint32_t agent) {
    *out = AvViewOrAssert(agent)->GetFacing();
}
float AvGetHeight(uint32_t agent) {
    return AvViewOrAssert(agent)->GetCylinder(1).height;
}
void AvGetVelocity(CVector3* out, uint32_t agent) {
    AvViewOrAssert(agent)->GetVelocity(out);
}
void AvSetOpacityLimit(uint32_t agent, uint8_t limit) {
    AvViewOrAssert(agent)->SetOpacityLimit(limit);
}
uint32_t AvGetType(uint32_t agent) {
    CAvAgent* view = ManagerFindAgent(agent);
    return view ? view->GetType() : 0;
}
bool AvAgentIsValid(uint32_t agent) {
    // Both are needed: a view whose engine agent is already gone does not count as valid.
    return ManagerFindAgent(agent) && AgentExists(agent);
}
bool AvTestFlags(uint32_t agent, uint32_t mask) {
    CAvAgent* view = ManagerFindAgent(agent);
    // Filter's second result, of no use to a yes-or-no test.
    float penalty;
    return view && view->Filter(mask, &penalty);
}
void AvCollectAgents(uint32_t mask, CArray<uint32_t>* ids) {
    ManagerCollectAgents(mask, ids);
}
void AvQueryAgents(float x0, float y0, float x1, float y1, uint32_t mask, CArray<uint32_t>* ids) {
    ManagerQueryAgents(x0, y0, x1, y1, mask, ids);
}
uint32_t AvPickAgent(uint32_t mask, float x, float y) {
    CAvAgent* view = ManagerPickAgent(mask, x, y);
    return view ? view->GetAgentId() : 0;
}
void AvSetNameMask(uint32_t mask) {
    ManagerSetNameMask(mask);
}
void AvSetNearNameMask(uint32_t mask) {
    ManagerSetNearNameMask(mask);
}
uint32_t AvGetNameMask() {
    return avmanager::s_manager.nameMask;
}
uint32_t AvGetNearNameMask() {
    return avmanager::s_manager.nearNameMask;
}
namespace {
// No start or end step touches these, so they keep their values from map to map.
uint32_t s_settings[3];  // preferences 17, 57, 58
}  // namespace
void AvSetSetting17(uint32_t on) {
    s_settings[0] = on;
}
void AvSetSetting57(uint32_t on) {
    s_settings[1] = on;
}
void AvSetSetting58(uint32_t on) {
    s_settings[2] = on;
}
uint32_t AvGetSetting(unsigned pref) {
    return pref == 17 ? s_settings[0] : pref == 57 ? s_settings[1] : pref == 58 ? s_settings[2] : 0;
}
void AvSetSkillTextPref(bool on) {
    ManagerSetSkillTextPref(on);
}
uint32_t AvGetControlledAgent() {
    return ManagerGetControlledAgent();
}
void AvSetControlledAgent(uint32_t agent) {
    ManagerSetControlledAgent(agent);
    // Sent after the manager is set, so a handler that asks the manager meets the new state, and
    // sent even when the agent is the same as before. The message points at this call's own
    // parameter: a handler that keeps the id must copy it.
    FrameBroadcastMsg(UI_MSG_AGENT_CONTROLLED, &agent, nullptr);
}
uint32_t AvGetMarkerId() {
    return ManagerGetMarkerId();
}

void AvFocusMarker(uint32_t markerId) {
    // The controlled character view learns here that it lost control once
    // character views take control.
    ManagerFocusMarker(markerId);
    // The marker is named by the server (the observer's focus message): one
    // the character client does not hold is logged by the manager and the
    // interface hears nothing.
    CharCliMarker marker;
    if (!CharCliMarkerGet(markerId, &marker))
        return;
    // Lives only for the broadcast, so handlers copy what they want to keep.
    AvMsgMarkerFocus msg = {markerId, marker.x, marker.y, marker.plane, marker.word};
    FrameBroadcastMsg(UI_MSG_MARKER_FOCUS, &msg, nullptr);
}

// ---------------------------------------------------------------- cinematics

namespace {

// One slot, not a stack: each AvCinematicBegin needs its AvCinematicEnd before the next, or the
// lowered quality would be saved as the one to restore.
int s_avCinematicShadows;  // the shadow quality before the cinematic

}  // namespace

void AvCinematicBegin() {
    ManagerSetFlags(MANAGER_FLAG_CINEMATIC);
    ManagerHideAgents();
    // Must be read before the next line lowers it.
    s_avCinematicShadows = AvGetShadowPref(AV_PREF_SHADOW_QUALITY);
    AvSetShadowPref(AV_PREF_SHADOW_QUALITY, 1);
}

void AvCinematicEnd() {
    ManagerClearFlags(MANAGER_FLAG_CINEMATIC);
    // Undoes only the cinematic's own hide. Hides nest, so views hidden by someone else as well
    // stay hidden.
    ManagerShowAgents();
    CArray<uint32_t> chars;
    // The ids are gathered into a local list first, so the loop does not walk the manager's own
    // records while it changes the characters.
    ManagerCollectAgents(AV_TYPE_CHAR, &chars);
    for (uint32_t agent : chars) {
        ASSERT_TEXT(AvFindChar(agent), "charAgent");
        AvCharStopSequence(agent);
        // False means give the held items back; true would empty the hands.
        AvCharRefreshEquipment(agent, false);
    }
    // Puts back the saved value even if the preference changed meanwhile: with 3 before and 2 set
    // during the cinematic, it returns to 3.
    AvSetShadowPref(AV_PREF_SHADOW_QUALITY, s_avCinematicShadows);
}

// Queues actions on the view. Hiding queues an unequip for each hand, whatever it holds. Otherwise
// a hand for which the character client reports item 0 gets no action at all, so showing again
// never empties a hand.
void AvCharViewRefreshEquipment(CAvChar* view, bool hide) {
    const uint32_t agent = view->GetAgentId();
    for (unsigned hand = 0; hand < CHAR_HELD_ITEMS; ++hand) {
        if (hide)
            view->QueueUnequip(hand);
        else if (uint32_t item = CharCliAgentGetEquippedItem(agent, hand))
            view->QueueEquip(hand, item);
    }
}

namespace {

// The model system's play flags of the cinematics' deformers: played once,
// and held still.
constexpr uint32_t AV_DEFORMERS_ONCE = 0x4;
constexpr uint32_t AV_DEFORMERS_HELD = 0x4 | 0x8;

}  // namespace

// A view without a model is passed over. The variant is only tested against zero: 0 plays with
// flags 0x4, any other value with 0xC.
void AvCharViewApplyDeformers(CAvChar* view, uint32_t sequence, uint32_t variant) {
    if (HModel model = view->GetModel())
        ModelApplySequenceDeformers(model, sequence, 1.0f, variant ? AV_DEFORMERS_HELD : AV_DEFORMERS_ONCE);
}

// Stops by sequence id, so it needs the id given to AvCharViewApplyDeformers; another id leaves
// those deformers on the model.
void AvCharViewRemoveDeformers(CAvChar* view, uint32_t sequence) {
    view->StopModelSequence(sequence);
}

// Reads what the view shows, which can differ from the stored profession record.
void AvCharViewReadProfessions(const CAvChar* view, uint8_t* primary, uint8_t* secondary) {
    *primary = view->m_dataVisible.primary;
    *secondary = view->m_dataVisible.secondary;
}

bool AvIsCinematic() {
    return ManagerTestFlags(MANAGER_FLAG_CINEMATIC) != 0;
}

// ---------------------------------------------------------------- map context

namespace av {

// The mission pointer can be null even on a map, so its readers test it first.
AvMapContext s_avMap;

}  // namespace av

namespace {

using av::AvMapContext;
using av::s_avMap;

// The views read the mission record's words by their offsets.
static_assert(offsetof(ConstMissionClientData, flags) == 16);
static_assert(offsetof(ConstMissionClientData, region) == 8);

}  // namespace

void AvMapInit() {
    s_avMap.kind = MissionCliGetMap();
    uint32_t mission = MissionCliGetMissionId();
    // The mission id comes from the server.
    if (mission < MISSIONS) {
        s_avMap.mission = ConstMissionGetClientData(mission);
    } else {
        // Drops any earlier record, so the mission words read 0 instead of another mission's
        // values. The map kind set above still stands.
        s_avMap.mission = nullptr;
        LogMsg(2, "Agent views: mission %u has no record", mission);
    }
}
// A fresh context drops the record pointer and puts the kind back to its default, 2, the answer
// for no map.
void AvMapDestroy() {
    s_avMap = AvMapContext();
}
// Not a yes-or-no answer despite the name: 2, for no map, is nonzero too, so compare with 1.
uint32_t AvMapIsGameMap() {
    return s_avMap.kind;
}
// The name counts 32-bit words: word 4 begins at byte 16, the offset asserted above for flags.
uint32_t AvMapMissionWord4() {
    return s_avMap.mission ? s_avMap.mission->flags : 0;
}
// Word 2 begins at byte 8, the offset asserted above for region.
uint32_t AvMapMissionWord2() {
    return s_avMap.mission ? s_avMap.mission->region : 0;
}
void AvMapGroundPoint(CVector3* out, const CVector2& point, uint32_t plane) {
    *out = {point.x, point.y, MapGetAltitude({point.x, point.y, plane}, 1.0f)};
}

// ---------------------------------------------------------------- camera

namespace av {

AvCamera s_avCamera;

}  // namespace av

namespace {

using av::s_avCamera;

}  // namespace

// Stores the two points and derives both directions at once, so the getters only read. From (0, 0,
// -500) to (300, 0, -100), d is (300, 0, 400), its squared length 250000 and the scale 0.002,
// giving dir3 (0.6, 0, 0.8). The flat part (0.6, 0) is scaled by 1 / 0.6 to dir2 (1, 0).
void AvSetCamera(const CVector3& position, const CVector3& target) {
    s_avCamera.position = position;
    s_avCamera.target = target;
    CVector3 d = target - position;
    float lengthSq = MathMagnitudeSq(d);
    float scale = MathFastRecipSqrt(lengthSq);
    s_avCamera.dir3 = d * scale;
    CVector2 flat = {s_avCamera.dir3.x, s_avCamera.dir3.y};
    float flatSq = MathMagnitudeSq(flat);
    // Dropping z shortens the vector unless the camera looks level, so the flat part is brought to
    // unit length again.
    float flatScale = MathFastRecipSqrt(flatSq);
    s_avCamera.dir2 = flat * flatScale;
}
// This getter and the two direction getters return references into the stored camera: a kept
// reference changes with the next AvSetCamera, so copy a value that must last.
const CVector3& AvGetCameraPos() {
    return s_avCamera.position;
}
const CVector2& AvGetCameraDir2() {
    return s_avCamera.dir2;
}
const CVector3& AvGetCameraDir3() {
    return s_avCamera.dir3;
}
float AvGetCameraDistance(const CVector3& point) {
    float d = MathMagnitudeSq(point - s_avCamera.position);
    return MathFastSqrt(d);
}

// ---------------------------------------------------------------- preferences

void AvSetShadowPref(unsigned slot, int value) {
    ASSERT_TEXT(slot == 0, "No valid case for switch variable 'pref'");
    AvShadowSetPref(value);
}
int AvGetShadowPref(unsigned slot) {
    ASSERT_TEXT(slot == 0, "No valid case for switch variable 'pref'");
    return AvShadowGetPref();
}

// ---------------------------------------------------------------- helpers

float AvWrapAngle(float angle) {
    constexpr float pi = 3.14159265358979f;
    // Takes off one turn at most, so the input must lie within three PI of zero. 4.0 becomes about
    // -2.28, but 10.0 becomes about 3.72, still above PI. Exactly PI or -PI stays as it is.
    if (angle > pi)
        return angle - 2 * pi;
    if (angle < -pi)
        return angle + 2 * pi;
    return angle;
}

bool AvRayHitsCylinder(const CVector2& origin, const CVector2& direction, const CVector2& centre,
                       float radius, float* nearT, float* farT) {
    // |origin + t direction - centre|^2 = radius^2, solved for t.
    CVector2 o = origin - centre;
    // Zero only for a direction without length, which would make the divisions by 2a below fail.
    float a = MathMagnitudeSq(direction);
    if (a == 0)
        return false;
    float b = 2 * (o.x * direction.x + o.y * direction.y);
    float c = MathMagnitudeSq(o) - radius * radius;
    // With origin (0, 0), direction (2, 0), centre (10, 0) and radius 2: a = 4, b = -40, c = 96,
    // so disc = 64 and the crossings are t = 4 and t = 6, at x = 8 and x = 12. A line that just
    // touches has disc 0 and counts as a hit with both equal.
    float disc = b * b - 4 * a * c;
    if (disc < 0)
        return false;
    // The crossings may be negative: from an origin inside the circle, nearT is below 0 and farT
    // above. When the answer is false, neither output is written.
    float root = std::sqrt(disc);
    *nearT = (-b - root) / (2 * a);
    *farT = (-b + root) / (2 * a);
    return true;
}

void AvFindActionPoints(HModel model, uint32_t key, CArray<CVector3>* points) {
    ModelFindAttachPoints(model, key, points, nullptr);
}

bool AvFindActionPoint(HModel model, uint32_t key, CVector3* point) {
    // AvFindActionPoints appends, so a point left from an earlier call would be taken below for
    // this model's first.
    ASSERT_TEXT(!s_actionPoints.Count(), "!s_actionPoints.Count()");
    if (!model)
        return false;
    AvFindActionPoints(model, key, &s_actionPoints);
    bool found = s_actionPoints.Count() != 0;
    if (found)
        *point = s_actionPoints[0];
    // Done whether or not a point was found, since the next call asserts an empty array; found is
    // read beforehand for that reason.
    s_actionPoints.Clear();
    return found;
}

const uint16_t* AvGetTrailGrid(unsigned* width, unsigned* height) {
    return AvFootprintGetTrailGrid(width, height);
}

// Packs the loose x and y into the single position argument of AvFlagSet.
void AvFlagSetApi(unsigned flag, float x, float y, uint32_t plane) {
    AvFlagSet(flag, {x, y}, plane);
}
void AvFlagClearApi(unsigned flag) {
    AvFlagClear(flag);
}
void AvSetMusicState(unsigned index) {
    AvMusicSetState(index);
}
