// The game view's state and the scene calls of its frame, for the tests
// and the benchmark.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrModel = HHandle;
struct MapRenderParams;

// Child codes below this are mapped one to one onto hide bytes.
inline constexpr uint32_t CONTROL_DIRECTLY_MAPPED_TERM = 134;
inline constexpr uint32_t CONTROL_PARTY_MAIN = 89;
inline constexpr uint32_t CONTROL_WORLD_MAP = 133;
inline constexpr uint32_t CONTROL_PARTY_SPAWNED = 134;
inline constexpr uint32_t CONTROL_CINEMATIC = 1;
inline constexpr uint32_t CONTROL_ERROR = 4;
inline constexpr uint32_t CONTROL_SCORE = 100;
inline constexpr uint32_t CONTROL_DNSTAT = 77;
// The download status child's title.
inline constexpr uint32_t GMVIEW_TEXT_DNSTAT_TITLE = 57883;
inline constexpr uint32_t CONTROL_PARTY_LABEL_BASE = 0x4000000;

// Why a child is hidden: bit n of its hide byte.
enum : unsigned {
    GMVIEW_SHOW_PLAYER = 0,     // by the player or a game rule
    GMVIEW_SHOW_CINEMATIC = 1,  // during a cinematic
    GMVIEW_SHOW_WORLD_MAP = 2,  // while the world map is open at full size
    GMVIEW_SHOW_CUSTOM = 3,     // by the HUD customization
    SHOW_TYPES = 4,
};

// View flags.
enum : uint32_t {
    GMVIEW_FLAG_POINTER = 0x1,
    GMVIEW_FLAG_HIGHLIGHT_FORCED = 0x2,
    GMVIEW_FLAG_SKILL_ACTIVITY = 0x4,  // the skill-activity chat lines are registered
    GMVIEW_FLAG_EXAMINE = 0x8,
    GMVIEW_FLAG_MATCH_OFFERED = 0x10,
    GMVIEW_FLAG_ENTERED_HIDDEN = 0x20,
    GMVIEW_FLAG_LABEL_WAITS = 0x40,
    GMVIEW_FLAG_SINGLE_CLICK_SELECTS = 0x80,
    GMVIEW_FLAG_HOVER = 0x100,         // the pointer rests over the view
    GMVIEW_FLAG_HOVER_NARROW = 0x200,  // the hover picks by the narrow mask
    GMVIEW_FLAG_NO_GROUND_WALK = 0x400,
    GMVIEW_FLAG_SCENE_LIGHTS = 0x800,
    GMVIEW_FLAG_CLEAR = 0x1000,
    GMVIEW_FLAG_NAMES_137 = 0x4000,
    GMVIEW_FLAG_NAMES_148 = 0x8000,
    GMVIEW_FLAG_ACTIONS_SUPPRESSED = 0x10000,
    GMVIEW_FLAG_QUICK_TOGGLE = 0x20000,  // a game master holds the concise descriptions flipped
    GMVIEW_FLAG_HUD_HIDDEN = 0x40000,
    GMVIEW_FLAG_WORLD_MAP = 0x80000,
};

// Flag preferences the view reads and follows.
enum : unsigned {
    GMVIEW_PREF_AV_SETTING_17 = 17,
    GMVIEW_PREF_SINGLE_CLICK = 21,
    GMVIEW_PREF_INVERT_Y = 22,
    GMVIEW_PREF_GROUND_WALK = 23,
    GMVIEW_PREF_AV_SETTING_57 = 57,
    GMVIEW_PREF_AV_SETTING_58 = 58,
    GMVIEW_PREF_NAME_FILTER = 59,
    GMVIEW_PREF_WALK_DOUBLE_TAP = 66,
    GMVIEW_PREF_NAMES_137 = 89,
    GMVIEW_PREF_NAMES_148 = 90,
};

struct GmViewSnapshot {
    CVector3 position{0, 0, -1000.0f};
    CVector3 target{0, 1.0f, 0};
    float fov = 0;
};

struct GmViewData {
    uint32_t frameId = 0;
    uint32_t connectFlags = 0;
    uint32_t flags = 0;
    uint8_t hide[CONTROL_DIRECTLY_MAPPED_TERM] = {};
    GmViewSnapshot snapshot;
    bool sceneValid = true;  // the last frustum check kept the camera
    float pointer[2] = {}, lastPointer[2] = {};
    uint32_t npcAgent = 0;
    // The item use under way: {item, and the three words that continue it}.
    uint32_t pendingItemUse[4] = {};
    uint32_t tradeTime = 0;  // ms of the last trade activity
    uint32_t spawnedParties = 0;
    uint32_t hoverCursor = 0;  // the cursor art set over the last agent hovered, 0 none
    uint32_t renderFrames = 0;
    uint32_t idleClicks = 0;
    uint32_t gmIndex = 0;
    float countdown = 0;  // seconds
    float clientWidth = 0, clientHeight = 0;
    bool cinematicHidAgents = false;  // the cinematic's hide of the agent views is the view's
    // This frame's scene: the models drawn by message 49, the agent
    // views' share of them, the map's clear colour.
    CArray<HGrModel> models{64};
    unsigned avFirst = 0, avCount = 0;
    uint32_t clearColor = 0;
};
// The live view's state, null without one.
GmViewData* GmViewGetData();
// Flag preference (0 before the preferences load) and the current
// mission's flags (0 without a mission).
uint32_t GmViewPref(unsigned id);
uint32_t GmViewMissionFlags();
// The current mission's constant record, null without one.
struct ConstMissionClientData;
const ConstMissionClientData* GmViewMissionData();
// The team match's introduction, offered once per map (view flag 0x10).
void GmViewOfferMatch(uint32_t viewId);
// The world's messages (agents' frames, camera and selection, cinematics,
// presets, preferences): registered at creation; false for a message that
// is not one of them.
void GmViewRegisterWorldMessages(uint32_t viewId);
struct FrameMsgHdr;
bool GmViewOnWorldMsg(const FrameMsgHdr* hdr, void* msg, void* out);
// Plays an archive file's sound as the view's sounds play (flags 65).
void GmViewPlaySound(uint32_t fileId);
// The messages that open, close and feed the view's windows (dialogs the
// game asks for, trade requests, the error line, the party's registration
// for a player or an observer): registered at creation; false for a
// message that is not one of them.
void GmViewRegisterFeedMessages(uint32_t viewId);
bool GmViewOnFeedMsg(const FrameMsgHdr* hdr, void* msg, void* out);
// The notices about people and places (friends' and guild members'
// presence, guild invitations, a whisper asked for, the district, the
// guild's word the map-name label waits for): registered at creation;
// false for a message that is not one of them.
void GmViewRegisterPeopleMessages(uint32_t viewId);
bool GmViewOnPeopleMsg(const FrameMsgHdr* hdr, void* msg, void* out);
// At map start on an outpost: the guild invitations waiting, by kind.
void GmViewPostGuildNotices();
// The notices of items, party heroes, party searches, refused starts and
// quests: registered at creation; false for a message that is not one.
void GmViewRegisterNoticeMessages(uint32_t viewId);
bool GmViewOnNoticeMsg(const FrameMsgHdr* hdr, void* msg);
// The frame the party's refused starts are shown over: the UI root's
// (tests put up their own).
extern uint32_t (*g_gmViewRootFrameProc)();

// What a post-processing preset applied with a weight aims the effects at:
// motion blur (effect 4), tint with its colour (8), distortion (2).
struct GmViewPostProcTargets {
    float motion[2];
    float tint[2];
    uint32_t tintColor;  // RGB
    float distortion[3];
};
inline constexpr unsigned GMVIEW_POSTPROC_PRESETS = 9;
GmViewPostProcTargets GmViewPostProcPreset(uint32_t preset, float weight);
// Aims the effects at the preset with the weight and fades them in over 1 s.
void GmViewAimPostProc(uint32_t preset, float weight);

// Game masters' aids. The debug keys answer the modifier word
// GMVIEW_DEBUG_MODIFIERS only; any other word, and a key that is not one
// of them, is left to the key commands (false). Both assert that the
// session is a game master's. The release answers the quick toggle's key.
inline constexpr uint32_t GMVIEW_DEBUG_MODIFIERS = 6;
void GmViewRegisterDebugKeys(uint32_t viewId);
bool GmViewDebugKey(uint32_t viewId, uint32_t key, uint32_t modifiers);
bool GmViewDebugKeyUp(uint32_t viewId, uint32_t key);
// "/.examine" of the current target (a game master's, with a target), and
// of a given agent.
void GmViewExamineTarget();
void GmViewSendExamine(uint32_t agent);
// Examine mode, its one-off request and the skill-activity lines:
// registered at creation; false for a message that is not one of them (a
// selection change and new player flags go on to their other handlers).
void GmViewRegisterDebugMessages(uint32_t viewId);
bool GmViewOnDebugMsg(const FrameMsgHdr* hdr, void* msg);
// The debug keys' steps and toggles back to their start (tests).
void GmViewDebugTestReset();

// The calls the view's frame makes into the map, the models, the agent
// views and the device, in the order it makes them.
struct GmViewSceneOps {
    void (*advanceTime)(float seconds);
    void (*mapUpdate)(float elapsed, const CVector3& eye, const CVector3& target, const CVector3& up,
                      CVector3* dir);
    void (*setModelCamera)(const CVector3& eye, const CVector3& dir);
    void (*setLightZone)(unsigned zone);
    void (*avRender)(float elapsed, CArray<HGrModel>* list, unsigned* first, unsigned* count);
    void (*modelViewPush)();
    void (*modelViewPop)();
    void (*mapReflection)(float elapsed, unsigned count, const HHandle* models);
    void (*mapRender)(const MapRenderParams& params);
    void (*deviceFlush)();
    void (*postProcRender)(const CArray<HGrModel>* scene, const CArray<HGrModel>* overlay, int clear,
                           uint32_t color);
};
const GmViewSceneOps& GmViewDefaultSceneOps();
// Null puts the defaults back.
void GmViewSetSceneOps(const GmViewSceneOps* ops);

// What the map leaves uncovered when it asks for no clear.
inline constexpr uint32_t GMVIEW_SKYLESS_CLEAR = 0xFF000000;
