// Game masters' aids in the game view: the debug keys (the map's, the
// models' and the renderer's diagnostics, the developer dialogs, server chat
// commands, the prop picker), examine mode and the skill-activity chat
// lines. The game-master check is the client's convenience only: the
// server judges every command it is sent, and the commands are fixed texts
// and a number.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/str.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avselect.h"
#include "qv/char/charcli.h"
#include "qv/comm/commcli.h"
#include "qv/const/constskill.h"
#include "qv/mission/missioncli.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/dialog/dlgdev.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/gmwalk.h"

namespace gmviewdebug {

// A flag word for FrameRegisterKey, not a key number, though KEY_WRITE has the same value.
// Unregistering passes the same word the key was registered with.
constexpr uint32_t KEY_FLAGS = 41;
// The quick toggle's key while engaged: its release then reaches the view.
constexpr uint32_t KEY_FLAGS_ENGAGED = 5;

// Key numbers as GmViewDebugKey receives them. A new one needs an entry in DEBUG_KEYS, to be
// registered, and a case in the switch, to be handled.
enum : uint32_t {
    KEY_MAP_POINT_PREV = 26,
    KEY_MAP_POINT_NEXT = 27,
    KEY_MAP_GRID = 33,
    KEY_HIGH_DETAIL = 34,
    KEY_MODEL_DEBUG = 35,
    KEY_DEV_SOUND = 36,
    KEY_DEV_TEXT = 37,
    KEY_POSTPROC_PRESET = 38,
    KEY_PROP_VIEW = 39,
    KEY_RENDER_DEBUG = 40,
    KEY_WRITE = 41,
    KEY_PROP_PICK = 42,
    KEY_SAVE_AV_LOG = 65,
    KEY_QUICK_TOGGLE = 68,
    KEY_CONSUMED = 69,
    KEY_FREE_CAMERA = 70,
    KEY_TERRAIN_DEBUG = 75,
    KEY_SKILL_ACTIVITY = 76,
    KEY_PATH_TILES = 79,
    KEY_PATH_DEBUG = 80,
    KEY_NO_ACTION = 82,
    KEY_RESYNC = 83,
    KEY_WALK_TO_POINTER = 84,
    KEY_VIS_DEBUG = 86,
    KEY_HOTKEY = 90,
};
// Each key listed here has its case in GmViewDebugKey. The plain numbers 33 to 42 are KEY_MAP_GRID
// to KEY_PROP_PICK.
constexpr uint32_t DEBUG_KEYS[] = {
    KEY_SAVE_AV_LOG, KEY_QUICK_TOGGLE, KEY_CONSUMED, KEY_FREE_CAMERA, KEY_TERRAIN_DEBUG, KEY_SKILL_ACTIVITY,
    KEY_PATH_TILES, KEY_PATH_DEBUG, KEY_NO_ACTION, KEY_RESYNC, KEY_WALK_TO_POINTER, KEY_VIS_DEBUG,
    KEY_HOTKEY, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, KEY_MAP_POINT_PREV, KEY_MAP_POINT_NEXT,
};

// The map's start points the walk steps through (list 1).
constexpr unsigned MAP_POINT_LIST = 1;
constexpr uint32_t PATH_DEBUG_COLOR = 0x60FF0000;
constexpr unsigned PREF_CONCISE_SKILLS = 50;

// Child codes under the view. DestroyChild finds an open dialog by its code, so the two must
// differ from each other and from the view's other children.
constexpr uint32_t CONTROL_DEV_SOUND = 16;
constexpr uint32_t CONTROL_DEV_TEXT = 17;
constexpr uint32_t DEV_SOUND_STYLES = 32;
constexpr uint32_t DEV_SOUND_DIALOG_FLAGS = 65;

constexpr float PRESET_FADE_SECONDS = 1.0f;
constexpr int32_t PRESET_OFF = -1;
constexpr float PICK_LENGTH = 25000.0f;

// Chat lines: the line as it stands (text 8 with the words), an unknown
// agent's name (text 3).
constexpr uint32_t TEXT_LINE = 8;
constexpr uint32_t TEXT_UNKNOWN_AGENT = 3;
constexpr uint32_t CHANNEL_INFO = 10;
constexpr uint32_t CHANNEL_SKILL_ACTIVITY = 5;

// The five skill messages must stay consecutive and in the order of SKILL_ACTIVITY_WORDS:
// SetSkillActivity loops from the first to the last, and PostSkillActivity uses the distance from
// the first as an index. For example, 0x10000024 - 0x10000023 = 1 gives " executed".
enum : uint32_t {
    UI_MSG_SKILL_CANCELED = 0x10000023,
    UI_MSG_SKILL_EXECUTED = 0x10000024,
    UI_MSG_SKILL_USED = 0x10000025,
    UI_MSG_SKILL_INTERRUPTED = 0x10000026,
    UI_MSG_SKILL_WARMING_UP = 0x10000027,
    UI_MSG_EXAMINE_TARGET = 0x10000191,
    UI_MSG_EXAMINE_TOGGLE = 0x10000192,
};
const char16_t* const SKILL_ACTIVITY_WORDS[] = {u" canceled", u" executed", u" used", u" was interrupted while using",
                                                 u" is warming up"};

// The toggles and steps keep their states for the process.
int32_t s_mapPoint = -1;
// The preset last aimed at, or PRESET_OFF (-1), from which the next step leads to preset 0.
int32_t s_preset = PRESET_OFF;
bool s_highDetail;

// The view's data must exist: every caller dereferences the result, so a missing view stops here.
GmViewData& View() {
    GmViewData* view = GmViewGetData();
    ASSERT_TEXT(view, "view");
    return *view;
}

void AssertGameMaster() {
    ASSERT_TEXT(MissionCliIsGameMaster(), "MissionCliIsGameMaster()");
}

// Steps around the list in either direction. With three points, forward from -1 goes 0, 1, 2, 0
// and backward from -1 goes 2, 1, 0, 2. The index outlives a map change, so one past the new map's
// end, say 5 of 3, restarts at 0 going forward and at 2 going back.
void StepMapPoint(bool forward) {
    const unsigned count = MapIsLoaded() ? MapGetMissionStartCount(MAP_POINT_LIST) : 0;
    if (!count)
        return;
    // Signed, so that the comparisons with the initial -1 work.
    const int32_t last = int32_t(count) - 1;
    if (forward)
        s_mapPoint = s_mapPoint < 0 || s_mapPoint >= last ? 0 : s_mapPoint + 1;
    else
        s_mapPoint = s_mapPoint <= 0 || s_mapPoint > last ? last : s_mapPoint - 1;
    GmWalkMoveToMapPoint(unsigned(s_mapPoint));
}

void StepPreset() {
    // With nine presets, the press after preset 8 finds 8 + 1 >= 9, fades the effects out and
    // returns to PRESET_OFF.
    if (s_preset + 1 >= int32_t(GMVIEW_POSTPROC_PRESETS)) {
        s_preset = PRESET_OFF;
        PostProcFadeOut(PRESET_FADE_SECONDS);
        return;
    }
    ++s_preset;
    GmViewAimPostProc(uint32_t(s_preset), 1.0f);
}

// A child dialog comes and goes with its key.
bool DestroyChild(uint32_t viewId, uint32_t code) {
    // The return value tells the toggles whether a dialog was open; if so, the key press is spent
    // on closing it.
    const uint32_t child = FrameGetChild(viewId, code);
    if (child)
        FrameDestroy(child);
    return child != 0;
}

void ToggleDevSound(uint32_t viewId) {
    if (DestroyChild(viewId, CONTROL_DEV_SOUND))
        return;
    const uint32_t dialog = FrameCreate(viewId, DEV_SOUND_STYLES, CONTROL_DEV_SOUND, DlgDevSoundProc, nullptr);
    FrameSubclass(dialog, UiCtlDlgProc, DEV_SOUND_DIALOG_FLAGS);
}

void ToggleDevText(uint32_t viewId) {
    if (DestroyChild(viewId, CONTROL_DEV_TEXT))
        return;
    FrameCreate(viewId, 0, CONTROL_DEV_TEXT, DlgDevTextProc, nullptr, u"DevText");
    FrameApplyForm(viewId, u"GmView-Dialog");
}

void ToggleHighDetail() {
    // Both model settings follow the one flag, so they cannot drift apart through this key.
    s_highDetail = !s_highDetail;
    ModelForceHighDetail(s_highDetail);
    ModelDisableImpostors(s_highDetail);
}

void SendCommand(const char16_t* command) {
    CommCliSendChat(command, 0);
}

// Which prop file lies under the stored pointer: the ray runs from the near
// plane up to 25000 units or to the ground, whichever comes first.
void PickProp(const GmViewData& view) {
    if (!MapIsLoaded()) {
        LogMsg(0, "No prop intersection found");
        return;
    }
    // The pointer stored in the view's data is used, since a key press carries no position of its
    // own.
    const float x = view.pointer[0], y = view.pointer[1];
    CVector3 nearPoint, farPoint, direction;
    GrTransformScreenToWorld(&nearPoint, x, y, 0);
    GrTransformScreenToWorld(&farPoint, x, y, 1);
    MathVec3Normalize(&direction, farPoint - nearPoint);
    // Equal near and far points have no direction, and a degenerate transform can give infinities
    // or NaN. Either would make the intersection tests meaningless, so it counts as a miss.
    if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z) ||
        MathMagnitudeSq(direction) == 0) {
        LogMsg(0, "No prop intersection found");
        return;
    }
    float length = PICK_LENGTH;
    // The length is passed by address to both tests in turn. The ground must come first: it
    // shortens the ray, so that a prop behind a hill is out of reach of the prop test.
    MapIntersectTerrain(nearPoint, direction, &length);
    unsigned prop = 0;
    const char16_t* name = MapIntersectProps(nearPoint, direction, &length, &prop) ? MapGetPropName(prop) : nullptr;
    if (!name) {
        LogMsg(0, "No prop intersection found");
        return;
    }
    // A name that yields a nonzero archive id is logged by that id, any other by its path.
    if (const uint32_t fileId = ExtractArchiveFileId(name, nullptr))
        LogMsg(0, "Intersection with prop file 0x%x found", fileId);
    else
        LogMsg(0, "Intersection with prop file \"%S\" found", name);
}

void SetSkillActivity(uint32_t viewId, bool on) {
    GmViewData& view = View();
    // The messages are registered only while the lines are wanted. The flag is kept in step
    // because GmViewOnDebugMsg checks it before it posts a line.
    for (uint32_t id = UI_MSG_SKILL_CANCELED; id <= UI_MSG_SKILL_WARMING_UP; ++id)
        on ? FrameRegisterMsg(viewId, id) : FrameUnregisterMsg(viewId, id);
    if (on)
        view.flags |= GMVIEW_FLAG_SKILL_ACTIVITY;
    else
        view.flags &= ~GMVIEW_FLAG_SKILL_ACTIVITY;
}

void FlipConcisePref() {
    PrefSetFlag(PREF_CONCISE_SKILLS, !PrefGetFlag(PREF_CONCISE_SKILLS));
}

// Flips the preference for as long as the key is held; GmViewDebugKeyUp flips it back.
void EngageQuickToggle(uint32_t viewId) {
    GmViewData& view = View();
    // A second press before the release must not flip the preference again, or the release would
    // leave it changed.
    if (view.flags & GMVIEW_FLAG_QUICK_TOGGLE)
        return;
    LogMsg(0, "Engaging quick-toggle of concise skill descriptions.");
    FlipConcisePref();
    view.flags |= GMVIEW_FLAG_QUICK_TOGGLE;
    // The key is registered anew under the other flag word; without that its release would not
    // reach the view.
    FrameUnregisterKey(viewId, KEY_QUICK_TOGGLE, KEY_FLAGS);
    FrameRegisterKey(viewId, KEY_QUICK_TOGGLE, KEY_FLAGS_ENGAGED);
}

// "<agent> canceled <skill>" and its kin, on the skill-activity channel.
void PostSkillActivity(uint32_t msgId, const void* msg) {
    if (!msg)
        return;
    // The record is read as two words, the agent and then the skill.
    const auto* words = static_cast<const uint32_t*>(msg);
    const uint32_t agent = words[0], skill = words[1];
    CArray<char16_t> line;
    // The agent may be 0 or already gone by the time the message arrives, so its existence is
    // checked before its name is asked for.
    const char16_t* name = agent && AgentExists(agent) ? CharCliAgentGetName(agent) : nullptr;
    // Only a valid coded string may be joined to the line; anything else is replaced by the
    // unknown agent's text.
    if (name && TextValidateCoded(name))
        TextAppendCodedStrBuf(&line, name);
    else
        TextAppendCodedBufId(&line, TEXT_UNKNOWN_AGENT);
    TextAppendCodedBuf(&line, TEXT_LINE, {{TEXT_PARAM_STR1, SKILL_ACTIVITY_WORDS[msgId - UI_MSG_SKILL_CANCELED]}});
    // The range check guards the table lookup. An unknown skill is logged, but the line is still
    // posted, ending after the words.
    if (skill < CONST_SKILLS && ConstSkillIsValid(skill))
        TextAppendCodedBufId(&line, ConstSkillGet(skill)->nameTextId);
    else
        LogMsg(2, "GmView: skill activity of skill %u, which is none", skill);
    // The chat line points into the local buffer, which is freed on return, so the text is good
    // only during the broadcast.
    CommChatLine chat{CHANNEL_SKILL_ACTIVITY, line.Ptr()};
    FrameBroadcastMsg(UI_MSG_COMM_CHAT_LINE, &chat, nullptr);
}

void ToggleExamine() {
    GmViewData& view = View();
    // The flag is flipped first, so the words below describe the new state.
    view.flags ^= GMVIEW_FLAG_EXAMINE;
    const char16_t* words = view.flags & GMVIEW_FLAG_EXAMINE ? u"Examine mode enabled." : u"Examine mode disabled.";
    CommCliPostChatLine(CHANNEL_INFO, TextBuildCoded(TEXT_LINE, {{TEXT_PARAM_STR1, words}}));
}

}  // namespace gmviewdebug

// Puts the process-wide states back between tests, as they outlive any one view.
void GmViewDebugTestReset() {
    using namespace gmviewdebug;
    s_mapPoint = -1;
    s_preset = PRESET_OFF;
    // Goes through the toggle so that the model settings are switched back too, not just the flag.
    if (s_highDetail)
        ToggleHighDetail();
}

// The caller must have checked for game master's rights; without them this asserts.
void GmViewRegisterDebugKeys(uint32_t viewId) {
    gmviewdebug::AssertGameMaster();
    for (uint32_t key : gmviewdebug::DEBUG_KEYS)
        FrameRegisterKey(viewId, key, gmviewdebug::KEY_FLAGS);
}

// Returns true when the key was a debug key under the right modifier word, even if it had no
// effect, such as a map key without a map. False leaves the key to the caller. The rights are
// asserted before anything else, so the caller must check them for every key it passes in.
bool GmViewDebugKey(uint32_t viewId, uint32_t key, uint32_t modifiers) {
    using namespace gmviewdebug;
    AssertGameMaster();
    if (modifiers != GMVIEW_DEBUG_MODIFIERS)
        return false;
    GmViewData& view = View();
    switch (key) {
        case KEY_MAP_POINT_PREV:
        case KEY_MAP_POINT_NEXT:
            StepMapPoint(key == KEY_MAP_POINT_NEXT);
            break;
        case KEY_MAP_GRID:
            LogMsg(0, "GmView: the map has no debug grid display");
            break;
        case KEY_HIGH_DETAIL:
            ToggleHighDetail();
            break;
        case KEY_MODEL_DEBUG:
            ModelToggleDebug();
            break;
        case KEY_DEV_SOUND:
            ToggleDevSound(viewId);
            break;
        case KEY_DEV_TEXT:
            ToggleDevText(viewId);
            break;
        case KEY_POSTPROC_PRESET:
            StepPreset();
            break;
        case KEY_PROP_VIEW:
            if (MapIsLoaded())
                MapPropsCycleDebugView();
            break;
        case KEY_RENDER_DEBUG:
            GrToggleDebugValue();
            break;
        case KEY_WRITE:
            SendCommand(u"/.write");
            break;
        case KEY_PROP_PICK:
            PickProp(view);
            break;
        case KEY_SAVE_AV_LOG:
            AvSaveLog(u"AvError.log");
            break;
        case KEY_QUICK_TOGGLE:
            EngageQuickToggle(viewId);
            break;
        // Handled on purpose with no effect: returning true keeps these keys from the ordinary key
        // commands.
        case KEY_CONSUMED:
        case KEY_NO_ACTION:
            break;
        case KEY_FREE_CAMERA:
            // The mode is switched before the keys are registered again, so GmViewRegisterKeys
            // runs with the new mode in force. Dropping all keys drops this one as well, so
            // without the second call the camera could not be switched back by key.
            GmCamSetMode(GMCAM_MODE_FREE, !GmCamGetMode(GMCAM_MODE_FREE));
            FrameUnregisterAllKeys(viewId);
            GmViewRegisterKeys(viewId);
            break;
        case KEY_TERRAIN_DEBUG:
            if (MapIsLoaded())
                MapToggleTerrainDebug();
            break;
        case KEY_SKILL_ACTIVITY:
            SetSkillActivity(viewId, !(view.flags & GMVIEW_FLAG_SKILL_ACTIVITY));
            break;
        case KEY_PATH_TILES:
            if (MapIsLoaded())
                MapTogglePathTiles();
            break;
        case KEY_PATH_DEBUG:
            if (MapIsLoaded())
                MapTogglePathDebug(PATH_DEBUG_COLOR);
            break;
        case KEY_RESYNC:
            AgentResyncAll();
            break;
        case KEY_WALK_TO_POINTER:
            GmWalkMoveToScreenPoint({view.pointer[0], view.pointer[1]});
            break;
        case KEY_VIS_DEBUG:
            // Any value other than 1 becomes 1, so the first press always turns the display on
            // unless it is exactly 1 already.
            MapSetPref(MAP_PREF_VIS_DEBUG, MapGetPref(MAP_PREF_VIS_DEBUG) == 1 ? 0 : 1);
            break;
        case KEY_HOTKEY:
            SendCommand(u"/.hotkey 1 4");
            break;
        default:
            return false;
    }
    return true;
}

// Undoes EngageQuickToggle. It takes no modifiers, so the release counts even if they were let go
// first.
bool GmViewDebugKeyUp(uint32_t viewId, uint32_t key) {
    using namespace gmviewdebug;
    AssertGameMaster();
    GmViewData& view = View();
    // A release without an engaged toggle is ignored; flipping then would change the user's own
    // setting.
    if (key != KEY_QUICK_TOGGLE || !(view.flags & GMVIEW_FLAG_QUICK_TOGGLE))
        return false;
    LogMsg(0, "Disengaging quick-toggle of concise skill descriptions.");
    FlipConcisePref();
    view.flags &= ~GMVIEW_FLAG_QUICK_TOGGLE;
    // The reverse of the swap made on engaging: the flag words must match those used there.
    FrameUnregisterKey(viewId, KEY_QUICK_TOGGLE, KEY_FLAGS_ENGAGED);
    FrameRegisterKey(viewId, KEY_QUICK_TOGGLE, KEY_FLAGS);
    return true;
}

void GmViewSendExamine(uint32_t agent) {
    // Room for any 32-bit id: a cut number would name another agent.
    char16_t command[32];
    // The longest command, with 4294967295, takes 10 characters of text, 10 digits and the
    // terminator, 21 of the 32.
    StrPrintf(command, std::size(command), u"/.examine %u", agent);
    CommCliSendChat(command, 0);
}

// Does nothing without the rights, where the key handlers assert, because the message that leads
// here can be broadcast in any session. A target of 0 means none, and nothing is sent.
void GmViewExamineTarget() {
    if (!MissionCliIsGameMaster())
        return;
    if (const uint32_t target = AvGetTarget())
        GmViewSendExamine(target);
}

// Registers the examine messages only; the skill messages come and go with SetSkillActivity.
void GmViewRegisterDebugMessages(uint32_t viewId) {
    FrameRegisterMsg(viewId, gmviewdebug::UI_MSG_EXAMINE_TARGET);
    FrameRegisterMsg(viewId, gmviewdebug::UI_MSG_EXAMINE_TOGGLE);
}

// Returns true for the two examine messages, which are dealt with here in full, even when the
// rights are missing and nothing happens. The others return false, so the caller can go on
// handling them.
bool GmViewOnDebugMsg(const FrameMsgHdr* hdr, void* msg) {
    using namespace gmviewdebug;
    GmViewData& view = View();
    switch (hdr->msgId) {
        case UI_MSG_EXAMINE_TARGET:
            GmViewExamineTarget();
            return true;
        case UI_MSG_EXAMINE_TOGGLE:
            if (MissionCliIsGameMaster())
                ToggleExamine();
            return true;
        case UI_MSG_SKILL_CANCELED:
        case UI_MSG_SKILL_EXECUTED:
        case UI_MSG_SKILL_USED:
        case UI_MSG_SKILL_INTERRUPTED:
        case UI_MSG_SKILL_WARMING_UP:
            // Other windows may have these numbers registered for records of
            // their own; the lines are the view's only while it asked.
            if (!(view.flags & GMVIEW_FLAG_SKILL_ACTIVITY))
                return false;
            // The case labels limit msgId to the five skill messages, which keeps the index into
            // the words in range.
            PostSkillActivity(hdr->msgId, msg);
            return false;
        case UI_MSG_SELECTION_CHANGED: {
            const auto* selection = static_cast<const AvMsgSelection*>(msg);
            // The message only tells that a selection is displayed; the agent asked about is the
            // current target from AvGetTarget.
            if ((view.flags & GMVIEW_FLAG_EXAMINE) && selection && selection->displayed)
                GmViewExamineTarget();
            return false;
        }
        // Examine mode ends without a chat line when the rights are lost, so regaining them does
        // not bring it back by itself.
        case UI_MSG_MISSION_PLAYER_FLAGS:
            if (!MissionCliIsGameMaster())
                view.flags &= ~GMVIEW_FLAG_EXAMINE;
            return false;
        default:
            return false;
    }
}
