/*
 * Builds the fixed children of the game view's HUD for an observer or a player, and ties the
 * customizable ones to their window preferences. Creation goes through Make, which returns 0 on
 * failure so that the follow-up messages can be skipped. Afterwards two tables of entries link
 * child codes to preferences: placement reads them by row, the customization query by column.
 * Which table applies is asked of the mission client on each call, so a row index has a meaning
 * only for the current kind of view.
 */
#include "qv/ui/game/gmhud.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/const/constmission.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictldistrict.h"
#include "qv/ui/dialog/dlgcustomize.h"
#include "qv/ui/game/compass/gmcompass.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmagentwnd.h"
#include "qv/ui/game/gmhudmsg.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmskillwnd.h"
#include "qv/ui/game/gmstartmenu.h"
#include "qv/ui/game/gmstartmenubase.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/gmwindow.h"
#include "qv/ui/game/observe/gmobserve.h"
#include "qv/ui/uiclock.h"
#include "qv/ui/uidnstat.h"
#include "qv/ui/uiframequeue.h"

namespace gmhud {

// How a HUD child is made: styles 0, no depth change, no create value and
// no message unless given; a title of 0 is none.
struct Child {
    uint32_t code;
    const char16_t* name;
    FrameProc proc;
    uint32_t styles;
    uint32_t title;
    // Leaving this out of an initializer would give 0, which Make passes on as a real depth; the
    // children that keep their depth therefore name SAME_DEPTH.
    int32_t depth;
};
// Lies far outside the depths used here (-3 to 9), so it cannot be mistaken for one.
constexpr int32_t SAME_DEPTH = 0x7fffffff;

// The frame queues' priorities (their create values).
const uint32_t QUEUE_PRIORITY_0 = 0;
// The queues get their priority by address, so these are namespace-scope objects that outlive the
// creating call.
const uint32_t QUEUE_PRIORITY_HINT = 2;
const uint32_t QUEUE_PRIORITY_NPC = 3;

constexpr uint32_t MSG_SET = 70;        // the windows' value
constexpr uint32_t MSG_SET_AGENT = 71;  // the skill bar's agent
constexpr uint32_t TRADE_BUTTON_TEXT = 1094;
constexpr uint32_t AUX_BAG_SLOT = 6;

// The entry tables below spell these codes as plain numbers, so a change here must be made there
// too. Their code 77 is not in this list: the download status is made under CONTROL_DNSTAT.
enum : uint32_t {
    CODE_PERF = 7,
    CODE_BUNDLE = 11,
    CODE_CHAT = 12,
    CODE_COMPASS = 13,
    CODE_DAMAGE = 14,
    CODE_CLOCK = 15,
    CODE_EFFECTS = 75,
    CODE_DISTRICT = 76,
    CODE_LEVEL = 79,
    CODE_MISSION_PROGRESS = 84,
    CODE_MISSION_STATUS = 85,
    CODE_OBSERVE_AUTO = 86,
    CODE_OBSERVED_PARTIES = 88,
    CODE_NPC_DIALOGUE_1 = 92,
    CODE_NPC_DIALOGUE_2 = 93,
    CODE_BLURB = 94,
    CODE_HINT = 95,
    CODE_NOTIFY = 96,
    CODE_SKILL_BAR = 101,
    CODE_SKILL_MONITOR = 102,
    CODE_SKILL_UPKEEP = 103,
    CODE_SKILL_WARMUP = 104,
    CODE_STAT_ENERGY = 108,
    CODE_STAT_HEALTH = 109,
    CODE_START_MENU_BAR = 110,
    CODE_TARGET = 111,
    CODE_TRADE_BUTTON = 112,
    CODE_WEAPON_BAR = 113,
};

// A child found in both tables has a different preference in each: the chat (12) keeps its place
// in 5 for an observer and in 4 for a player, so moving one leaves the other alone.
struct Entry {
    uint32_t code;
    uint32_t flag;
    unsigned pref;
};
constexpr uint32_t A = GMVIEW_HUD_ALWAYS_SHOWN;
// The row number is the index GmViewApplyHudPlacement takes and the position in the query's
// columns, so the order of rows matters to callers.
constexpr Entry OBSERVER_ENTRIES[GMVIEW_HUD_OBSERVER_ENTRIES] = {
    {12, 0, 5},  {14, 0, 9},   {85, 0, 16},  {86, 0, 18}, {88, 0, 19},
    {102, 0, 22}, {104, 0, 25}, {110, A, 27}, {111, 0, 32},
};
// The bound comes from the header: a row too many does not compile, but a row too few leaves a
// zeroed entry at the end, which would claim preference 0, the first NPC dialogue's.
constexpr Entry PLAYER_ENTRIES[GMVIEW_HUD_PLAYER_ENTRIES] = {
    {11, A, 3},   {12, 0, 4},   {13, 0, 7},   {14, 0, 8},   {15, 0, 6},   {76, 0, 10},  {77, 0, 11},
    {75, 0, 12},  {79, 0, 29},  {84, 0, 14},  {85, A, 15},  {92, 0, 0},   {93, 0, 1},   {94, 0, 2},
    {95, 0, 13},  {96, 0, 17},  {101, 0, 20}, {102, 0, 21}, {103, 0, 23}, {104, 0, 24}, {110, A, 26},
    {108, 0, 28}, {109, 0, 30}, {111, 0, 31}, {112, 0, 33}, {113, 0, 34},
};

// The query's record points into these: one set of tables a kind of HUD.
template <size_t N>
struct Columns {
    uint32_t codes[N];
    uint32_t flags[N];
    unsigned prefs[N];
};
// Turns rows into columns at compile time, so the two forms cannot drift apart. Player row 2, {13,
// 0, 7}, becomes codes[2] = 13, flags[2] = 0 and prefs[2] = 7.
template <size_t N>
constexpr Columns<N> Split(const Entry (&entries)[N]) {
    Columns<N> columns{};
    for (size_t i = 0; i < N; ++i) {
        columns.codes[i] = entries[i].code;
        columns.flags[i] = entries[i].flag;
        columns.prefs[i] = entries[i].pref;
    }
    return columns;
}
constexpr Columns<GMVIEW_HUD_OBSERVER_ENTRIES> OBSERVER_COLUMNS = Split(OBSERVER_ENTRIES);
constexpr Columns<GMVIEW_HUD_PLAYER_ENTRIES> PLAYER_COLUMNS = Split(PLAYER_ENTRIES);

// The create value passes through as a bare pointer, so what it points to is the caller's concern.
// Title and depth are set after creation and are skipped for 0 and SAME_DEPTH.
uint32_t Make(uint32_t viewId, const Child& child, const void* param = nullptr) {
    const uint32_t frame =
        FrameCreate(viewId, child.styles, child.code, child.proc, const_cast<void*>(param), child.name);
    if (!frame)
        return 0;
    if (child.title)
        FrameSetTitle(frame, TextBuildCodedId(child.title));
    if (child.depth != SAME_DEPTH)
        FrameSetDepth(frame, child.depth);
    return frame;
}

// The value itself travels in the message pointer, not its address: agent 5 arrives as the pointer
// value 5. Frame 0 is ignored, so a failed Make can be passed straight in.
void Send(uint32_t frame, uint32_t msgId, uintptr_t value) {
    if (frame)
        FrameSendMsg(frame, msgId, reinterpret_cast<void*>(value), nullptr);
}

// A queue's first entry, which stays while the queue lives.
void Enqueue(uint32_t frame, FrameProc proc) {
    if (!frame)
        return;
    // A local record: its address is good only while the message is being sent.
    UiPlacementChild entry{0, 0, proc, nullptr};
    FrameSendMsg(frame, UI_FRAME_QUEUE_MSG_ADD, &entry, nullptr);
}

// The current mission's reads answer only for a mission of the table.
bool HasMission() {
    const uint32_t mission = MissionCliGetMissionId();
    return mission != MISSIONS && ConstMissionIsValid(mission);
}

bool HasDistrict() {
    // The mission is tested first because the language is one of the reads that need a mission of
    // the table.
    return HasMission() && MissionCliGetDistrictLanguage() < UI_DISTRICT_LANGUAGES;
}

// Call it after HasDistrict has said yes; the four values read below describe the current mission.
void CreateDistrict(uint32_t viewId) {
    const uint32_t frame = Make(viewId, {CODE_DISTRICT, u"District", UiCtlDistrictProc, 0x2000, 736, SAME_DEPTH});
    if (!frame)
        return;
    UiDistrict district{MissionCliGetMissionId(), int32_t(MissionCliGetMissionRegion()), MissionCliGetDistrictLanguage(),
                        MissionCliGetDistrict()};
    FrameSendMsg(frame, UI_CTL_DISTRICT_MSG_SET, &district, nullptr);
}

// The status stands inside a placement container. Code 85 belongs to the container, so that is the
// frame the customization moves and hides.
void CreateMissionStatus(uint32_t viewId) {
    const uint32_t frame =
        Make(viewId, {CODE_MISSION_STATUS, u"MissionStatus", UiPlacementContainerProc, 0, 59866, 4});
    if (!frame)
        return;
    UiPlacementChild status{0, 0, GmMissionStatusProc, nullptr};
    FrameSendMsg(frame, UI_PLACEMENT_MSG_CREATE_CHILD, &status, nullptr);
}

// The entries of this view's kind.
const Entry* Entries(uint32_t* count) {
    // Nothing is cached here: index 20 is good for a player's 26 rows and out of range for an
    // observer's 9.
    if (MissionCliIsObserver()) {
        *count = GMVIEW_HUD_OBSERVER_ENTRIES;
        return OBSERVER_ENTRIES;
    }
    *count = GMVIEW_HUD_PLAYER_ENTRIES;
    return PLAYER_ENTRIES;
}

}  // namespace gmhud

void GmViewCreatePlayerHud(uint32_t viewId) {
    using namespace gmhud;
    // Read once; the effects, skill bar, upkeep, energy and health children are told this agent at
    // creation.
    const uintptr_t agent = CharCliAgentGetControlled();
    const bool outpost = MissionCliGetMap() == MISSION_MAP_OUTPOST;
    Make(viewId, {CODE_NPC_DIALOGUE_1, u"NpcDialogue1", UiFrameQueueProc, 0, 731, SAME_DEPTH}, &QUEUE_PRIORITY_NPC);
    Make(viewId, {CODE_NPC_DIALOGUE_2, u"NpcDialogue2", UiFrameQueueProc, 0, 732, SAME_DEPTH}, &QUEUE_PRIORITY_NPC);
    Make(viewId, {CODE_BUNDLE, u"Bundle", GmBundleProc, 0, 734, 2});
    Make(viewId, {CODE_COMPASS, u"Compass", GmCompassProc, 0, 735, -1});
    Send(Make(viewId, {CODE_EFFECTS, u"Effects", GmEffectsProc, 0x1000, 737, -2}), MSG_SET, agent);
    Make(viewId, {CODE_HINT, u"Hint", UiFrameQueueProc, 0, 741, SAME_DEPTH}, &QUEUE_PRIORITY_HINT);
    Make(viewId, {CODE_LEVEL, u"LevelProgress", GmLevelProgressProc, 0, 739, SAME_DEPTH});
    Make(viewId, {CODE_MISSION_PROGRESS, u"MissionProgress", GmMissionProgressProc, 0, 742, SAME_DEPTH});
    // An outpost adds style 0x2000 to the 0xC000 of the other maps. The bar takes its agent by
    // message 71, where the other four take theirs by 70.
    Send(Make(viewId, {CODE_SKILL_BAR, u"SkillBar", GmSkillBarProc, outpost ? 0xE000u : 0xC000u, 745, SAME_DEPTH}),
         MSG_SET_AGENT, agent);
    Make(viewId, {CODE_SKILL_WARMUP, u"SkillWarmup", GmSkillWarmupProc, 0, 747, 1});
    // The same procedure as the effects child, told apart by its styles (0x3000 against 0x1000).
    Send(Make(viewId, {CODE_SKILL_UPKEEP, u"SkillUpkeep", GmEffectsProc, 0x3000, 748, SAME_DEPTH}), MSG_SET, agent);
    Send(Make(viewId, {CODE_STAT_ENERGY, u"StatEnergy", GmStatBarProc, 0x92000, 738, 1}), MSG_SET, agent);
    Send(Make(viewId, {CODE_STAT_HEALTH, u"StatHealth", GmStatBarProc, 0xA2000, 740, 1}), MSG_SET, agent);
    Make(viewId, {CODE_TRADE_BUTTON, u"BtnTrade", UiCtlFramedBtnProc, UI_CTL_BTN_STYLE_FRAMED, 39368, SAME_DEPTH},
         TextBuildCodedId(TRADE_BUTTON_TEXT));
    // The trade button waits for a trade partner to be selected.
    GmViewSetChildShown(viewId, CODE_TRADE_BUTTON, false, GMVIEW_SHOW_PLAYER);
    // The bar is left out in one case: a game map whose valid mission is of kind 5. HasMission
    // must stand before the kind is read.
    if (MissionCliGetMap() != MISSION_MAP_GAME || !HasMission() || !MissionCliIsMissionKind5())
        Make(viewId, {CODE_WEAPON_BAR, u"WeaponBar", GmWeaponBarProc, 0, 752, SAME_DEPTH});
}

// The download status is among the children (one class with the
// pregame's, which may still stand): its ticks read the download progress,
// which is where the download manager runs what waits for files to arrive
// (the map's manifests report their files in through it).
void GmViewCreateHud(uint32_t viewId) {
    using namespace gmhud;
    const bool outpost = MissionCliGetMap() == MISSION_MAP_OUTPOST;
    if (MissionCliIsObserver()) {
        Make(viewId, {CODE_OBSERVE_AUTO, u"ObserveAuto", GmObserveAutoProc, 0, 743, SAME_DEPTH});
        Make(viewId, {CODE_OBSERVED_PARTIES, u"ObservedPartiesHud", GmObservedPartiesHudProc, 0, 744, -3});
    } else {
        GmViewCreatePlayerHud(viewId);
    }
    // Enqueue accepts the 0 of a failed Make, so the two calls can be nested.
    Enqueue(Make(viewId, {CODE_BLURB, u"Blurb", UiFrameQueueProc, 0, 733, SAME_DEPTH}, &QUEUE_PRIORITY_0),
            GmBlurbProc);
    Make(viewId, {CODE_CHAT, u"Chat", GmChatProc, 0, 845, SAME_DEPTH});
    Make(viewId, {CODE_DAMAGE, u"DamageMonitor", GmDamageMonitorProc, 0, 51742, 1});
    if (outpost && HasDistrict())
        CreateDistrict(viewId);
    Make(viewId, {CONTROL_DNSTAT, u"DnStat", DnStatProc, 0, GMVIEW_TEXT_DNSTAT_TITLE, SAME_DEPTH});
    Make(viewId, {CODE_CLOCK, u"StClock", UiClockProc, 0x800, 78872, 9});
    if (outpost && ItemCliGetBagIdBySlot(AUX_BAG_SLOT))
        GmViewShowFloatingDialog(viewId, DLG_INV_AUXILIARY, true, nullptr);
    CreateMissionStatus(viewId);
    Make(viewId, {CODE_NOTIFY, u"NotifyText", UiFrameQueueProc, 0, 51771, SAME_DEPTH}, &QUEUE_PRIORITY_0);
    if (ParamGetFlag(PARAM_FLAG_PERF))
        Make(viewId, {CODE_PERF, u"Perf", GmPerfProc, 0, 0, 8});
    Make(viewId, {CODE_SKILL_MONITOR, u"SkillMonitor", GmSkillMonitorProc, 0, 746, 1});
    Make(viewId, {CODE_START_MENU_BAR, u"StartMenuBar", GmStartMenuBarProc, 0x20, 749, 7});
    GmViewCreateStartMenuIcons(viewId);
    Make(viewId, {CODE_TARGET, u"Target", GmTargetProc, 0, 750, SAME_DEPTH});
}

// The record points into static tables, so its columns stay good after the call. The parent is the
// view itself, and the codes are those of its children.
void GmViewGetHudCustomization(uint32_t viewId, UiMsgCustomizeQuery* out) {
    using namespace gmhud;
    ASSERT(out);
    if (MissionCliIsObserver()) {
        *out = {viewId, GMVIEW_HUD_OBSERVER_ENTRIES, OBSERVER_COLUMNS.codes, OBSERVER_COLUMNS.flags,
                OBSERVER_COLUMNS.prefs, GMVIEW_HUD_HANDLE_CODE};
    } else {
        *out = {viewId, GMVIEW_HUD_PLAYER_ENTRIES, PLAYER_COLUMNS.codes, PLAYER_COLUMNS.flags, PLAYER_COLUMNS.prefs,
                GMVIEW_HUD_HANDLE_CODE};
    }
}

void GmViewApplyHudPlacement(uint32_t viewId, uint32_t index) {
    using namespace gmhud;
    uint32_t count = 0;
    const Entry* entries = Entries(&count);
    ASSERT_TEXT(index < count, "customizeIndex < create.codeCount");
    // Before the preferences are loaded the child keeps its form's place and its shown state is
    // not touched.
    if (!PrefIsLoaded())
        return;
    const Entry& entry = entries[index];
    PrefWindow window{};
    PrefGetWindow(entry.pref, &window);
    // A missing child is normal, such as the weapon bar on a mission of kind 5; its shown state is
    // still passed on below.
    if (const uint32_t child = FrameGetChild(viewId, entry.code)) {
        PrefPlacement stored{};
        PrefWindowToPlacement(&window, &stored);
        // A preference the user never moved leaves the form's place.
        if (stored.anchors & ~FRAME_ANCHOR_FORM) {
            // The form bit is masked off, leaving the real anchors. A window with flags 1|4|8 and
            // edges {40, 0, 0, 30} gives the anchors left and top with edges 40 and 30.
            const FramePlacement placement{stored.anchors & ~FRAME_ANCHOR_FORM, stored.edges[0], stored.edges[1],
                                           stored.edges[2], stored.edges[3]};
            FrameSetPlacement(child, &placement);
        }
    }
    // Bit 0 of the window's flags is its visibility. The result goes in under the customization's
    // own reason, so making the compass visible here does not undo a cinematic that hides it.
    const bool shown = (entry.flag & GMVIEW_HUD_ALWAYS_SHOWN) || (window.flags & 1);
    GmViewSetChildShown(viewId, entry.code, shown, GMVIEW_SHOW_CUSTOM);
}

void GmViewApplyHudPlacements(uint32_t viewId) {
    uint32_t count = 0;
    gmhud::Entries(&count);
    for (uint32_t i = 0; i < count; ++i)
        GmViewApplyHudPlacement(viewId, i);
}

// A preference outside the current table is ignored, such as an observer's 5 while a player's HUD
// stands.
void GmViewOnWindowPrefChanged(uint32_t viewId, unsigned pref) {
    uint32_t count = 0;
    const gmhud::Entry* entries = gmhud::Entries(&count);
    // The test comes before the decrement, so the unsigned index ends cleanly at 0. No preference
    // occurs twice in a table, so the first match is the one match.
    for (uint32_t i = count; i-- > 0;)
        if (entries[i].pref == pref) {
            GmViewApplyHudPlacement(viewId, i);
            return;
        }
}

