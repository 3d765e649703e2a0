/*
 * Opens, closes, titles and places the floating windows of the game view. A constant table drives
 * the ordinary dialogs: a row's index plus 18 is its child code, so a dialog's state is found by
 * asking the view for that child and no list of open windows is kept. Vendor and pet commander
 * windows add their own rules on top of the table, while the party window and the world map are
 * created outside it. UI messages arrive through GmViewOnDialogMsg, which works only after
 * GmViewRegisterDialogMessages has registered them. Placement comes from a form first and a stored
 * window preference second.
 */
#include "qv/ui/game/gmdialog.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/char/charcli.h"
#include "qv/char/charhero.h"
#include "qv/char/charnotice.h"
#include "qv/char/charpet.h"
#include "qv/const/constkey.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionteam.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/dialog/dlgcustomize.h"
#include "qv/ui/game/attributes/gmattributes.h"
#include "qv/ui/game/feat/gmfeat.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmagentwnd.h"
#include "qv/ui/game/gmhudmsg.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmhud.h"
#include "qv/ui/game/gmskillwnd.h"
#include "qv/ui/game/gmstartmenubase.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/guild/gmguild.h"
#include "qv/ui/game/inventory/gminventory.h"
#include "qv/ui/game/map/gmmap.h"
#include "qv/ui/game/observe/gmobserve.h"
#include "qv/ui/game/party/gmparty.h"
#include "qv/ui/game/vendor/gmvendor.h"

namespace gmdialog {

// Short names that keep the table's columns narrow. The order of the rows below is part of their
// meaning: the DLG_ values, templateToDialogMap and the CONTROL_ constants all count on it, so a
// row inserted in the middle shifts every one after it.
constexpr uint32_t NT = GMVIEW_DIALOG_NO_TITLE;
constexpr uint32_t NK = GMVIEW_DIALOG_NO_KEY;
constexpr uint32_t NI = GMVIEW_DIALOG_NO_ITEM;
constexpr uint32_t NP = GMVIEW_DIALOG_NO_PREF;

// clang-format off
const GmViewDialogRow s_floatingDialogs[GMVIEW_DIALOGS] = {
    {GmAgentCommanderProc,  u"AgentCommander0",    0x63, 0x20, 0x01, NT,    220, NI, 51},
    {GmAgentCommanderProc,  u"AgentCommander1",    0x63, 0x20, 0x01, NT,    221, NI, 52},
    {GmAgentCommanderProc,  u"AgentCommander2",    0x63, 0x20, 0x01, NT,    222, NI, 53},
    {GmAgentCommanderProc,  u"AgentCommander3",    0x63, 0x20, 0x01, NT,    294, NI, 94},
    {GmAgentCommanderProc,  u"AgentCommander4",    0x63, 0x20, 0x01, NT,    295, NI, 95},
    {GmAgentCommanderProc,  u"AgentCommander5",    0x63, 0x20, 0x01, NT,    296, NI, 96},
    {GmAgentCommanderProc,  u"AgentCommander6",    0x63, 0x20, 0x01, NT,    297, NI, 97},
    {GmAnnouncementProc,    u"Announcement",       0x59, 0x20, 0x00, 823,   NK,  NI, NP},
    {GmAttributesProc,      u"Attributes",         0x59, 0x20, 0x01, 706,   138, 1,  54},
    {GmAutoTournProc,       u"AutoTourn",          0x59, 0x20, 0x00, NT,    NK,  NI, 55},
    {GmDeckBuilderProc,     u"DeckBuilder",        0x59, 0x20, 0x01, NT,    143, 2,  56},
    {GmDyeProc,             u"Dye",                0x59, 0x20, 0x00, 56399, NK,  NI, 57},
    {GmFeatBoardProc,       u"FeatBoard",          0x59, 0x20, 0x00, NT,    NK,  NI, NP},
    {GmFriendsProc,         u"Friends",            0x59, 0x20, 0x01, 1343,  185, 4,  58},
    {GmGuildProc,           u"Guild",              0x59, 0x20, 0x01, 1344,  186, 5,  59},
    {GmHairStyleProc,       u"HairStyle",          0x41, 0x20, 0x00, 84433, NK,  NI, 60},
    {GmHelpGuideProc,       u"HelpGuide",          0x59, 0x20, 0x01, 69097, 228, 6,  61},
    {GmInventoryProc,       u"Inventory",          0x41, 0x20, 0x01, NT,    139, 7,  62},
    {GmInvAccountProc,      u"InvAccount",         0x41, 0x20, 0x00, 795,   NK,  NI, 63},
    {GmInvAggregateProc,    u"InvAggregate",       0x59, 0x20, 0x01, 843,   184, 0,  64},
    // Styles 0 and a flag bit nothing reads, as the row has always had.
    {GmInvAuxiliaryProc,    u"InvAuxiliary",       0x41, 0x00, 0x20, 802,   NK,  NI, 65},
    {GmInvEquipSetProc,     u"InvEquipSet",        0x41, 0x20, 0x00, 1161,  NK,  NI, NP},
    {GmInvUpgradeProc,      u"InvUpgrade",         0x41, 0x30, 0x00, 39909, NK,  NI, 91},
    {GmMapWindowProc,       u"MapWindow",          0x59, 0x20, 0x01, NT,    182, 9,  66},
    {GmMercenaryRosterProc, u"MercenaryRoster",    0x41, 0x20, 0x00, 93655, NK,  NI, NP},
    {GmNpcInteractProc,     u"NPCInteract",        0x01, 0x20, 0x00, NT,    NK,  NI, NP},
    {GmObserveSelectProc,   u"ObserveSelect",      0x59, 0x20, 0x01, 827,   194, 10, 68},
    {GmPartyBattleProc,     u"PartyBattle",        0x59, 0x20, 0x00, NT,    NK,  NI, 71},
    {GmPartyMinionsProc,    u"PartyMinions",       0x59, 0x20, 0x03, 88052, 253, NI, 93},
    {GmPartySearchProc,     u"PartySearch",        0x59, 0x20, 0x01, 52266, 191, 14, 73},
    {GmPetCommanderProc,    u"PetCommanderPlayer", 0x63, 0x20, 0x00, NT,    223, NI, 74},
    {GmPetCommanderProc,    u"PetCommanderHero0",  0x63, 0x20, 0x00, NT,    224, NI, 75},
    {GmPetCommanderProc,    u"PetCommanderHero1",  0x63, 0x20, 0x00, NT,    225, NI, 76},
    {GmPetCommanderProc,    u"PetCommanderHero2",  0x63, 0x20, 0x00, NT,    226, NI, 77},
    {GmPetCommanderProc,    u"PetCommanderHero3",  0x63, 0x20, 0x00, NT,    254, NI, 98},
    {GmPetCommanderProc,    u"PetCommanderHero4",  0x63, 0x20, 0x00, NT,    255, NI, 99},
    {GmPetCommanderProc,    u"PetCommanderHero5",  0x63, 0x20, 0x00, NT,    256, NI, 100},
    {GmPetCommanderProc,    u"PetCommanderHero6",  0x63, 0x20, 0x00, NT,    257, NI, 101},
    {GmPvpItemCreateProc,   u"PvpItemCreate",      0x59, 0x20, 0x00, 50515, 218, NI, 78},
    {GmQuestProc,           u"Quest",              0x59, 0x20, 0x01, 1116,  142, 15, 79},
    {GmSalvageProc,         u"Salvage",            0x41, 0x30, 0x00, 38526, NK,  NI, 80},
    {GmScoreChartProc,      u"ScoreChart",         0x59, 0x20, 0x01, 1151,  189, 16, 81},
    {GmSelectMissionProc,   u"SelectMission",      0x59, 0x20, 0x00, 836,   NK,  NI, 83},
    {GmDlgSkillCaptureProc, u"DlgSkillCapture",    0x59, 0x20, 0x00, 860,   NK,  NI, NP},
    {GmDlgSkillPlaceProc,   u"DlgSkillPlace",      0x01, 0x20, 0x00, NT,    NK,  NI, NP},
    {GmSkillTomeProc,       u"SkillTome",          0x59, 0x20, 0x00, NT,    NK,  NI, 84},
    {GmTempltCodeProc,      u"TempltCodeEquip",    0x41, 0x20, 0x00, 50525, 209, NI, NP},
    {GmTempltCodeProc,      u"TempltCodeSkill",    0x41, 0x20, 0x00, 50526, 210, NI, NP},
    {GmTempltLoadProc,      u"TempltLoadEquip",    0x59, 0x20, 0x00, 50525, 209, NI, 85},
    {GmTempltLoadProc,      u"TempltLoadSkill",    0x59, 0x20, 0x00, 50526, 210, NI, 85},
    {GmTempltManageProc,    u"TempltManage",       0x59, 0x20, 0x00, 54203, 211, NI, 87},
    {GmTempltSaveProc,      u"TempltSaveEquip",    0x59, 0x20, 0x00, 50530, 212, NI, 88},
    {GmTempltSaveProc,      u"TempltSaveSkill",    0x59, 0x20, 0x00, 50531, 213, NI, 89},
    {GmDlgTradeProc,        u"DlgTrade",           0x41, 0x20, 0x00, NT,    NK,  NI, 90},
    // The merchant keeps its placement in a preference of its own (92),
    // and only while it is the small window.
    {GmVendorProc,          u"Vendor",             0x59, 0x20, 0x00, NT,    NK,  NI, NP},
    {GmVendorProc,          u"NPCInteract",        0x41, 0x20, 0x00, NT,    NK,  NI, NP},
    {GmVoteProc,            u"Vote",               0x00, 0x30, 0x00, NT,    NK,  NI, NP},
};
// clang-format on

constexpr uint32_t templateToDialogMap[] = {46, 47, 48, 49, 50, 51, 52};

constexpr uint32_t CONTROL_CHAT = 12;
// Row 42 is SelectMission, child 18 + 42 = 60. The number is written out here, as 37 is for the
// last pet commander, so both must follow if the rows move.
constexpr uint32_t CONTROL_SELECT_MISSION = GMVIEW_DIALOG_CODE_BASE + 42;
constexpr uint32_t CONTROL_VENDOR = GMVIEW_DIALOG_CODE_BASE + DLG_VENDOR;
constexpr uint32_t CONTROL_VENDOR_SERVICE = GMVIEW_DIALOG_CODE_BASE + DLG_VENDOR_SERVICE;
constexpr uint32_t CONTROL_PET_FIRST = GMVIEW_DIALOG_CODE_BASE + DLG_PET_COMMANDER_PLAYER;
constexpr uint32_t CONTROL_PET_LAST = GMVIEW_DIALOG_CODE_BASE + 37;
// With 57 rows the last code is 18 + 57 - 1 = 74. The party window (89) and the world map (133)
// lie beyond it, so loops over the table do not touch them.
constexpr uint32_t CONTROL_DIALOG_LAST = GMVIEW_DIALOG_CODE_BASE + GMVIEW_DIALOGS - 1;

constexpr uint32_t MSG_SET = 70;              // the windows' record or value
constexpr uint32_t PARTY_MSG_SELECTING = 73;  // the mission selection is open
// Message numbers belong to the procedure that receives them: 70 means this to the chat and
// MSG_SET to the dialogs.
constexpr uint32_t CHAT_MSG_DIALOGS_CLOSED = 70;

constexpr uint32_t VENDOR_KIND_SERVICE = 6;
constexpr unsigned PREF_VENDOR = 92;
constexpr unsigned PREF_PARTY = 72;
constexpr unsigned PREF_FLAG_OBSERVER_PARTY = 36;
constexpr uint32_t TEXT_UNKNOWN_AGENT = 3;

constexpr uint32_t PARTY_STYLES = 32;
constexpr uint32_t WORLD_MAP_STYLES = 160;
constexpr float WORLD_MAP_FADE_SECONDS = 0.3f;
constexpr uint32_t TIMER_WORLD_MAP = 1;

GmViewData& View() {
    GmViewData* view = GmViewGetData();
    ASSERT_TEXT(view, "view");
    return *view;
}

void SetHotkey(uint32_t frame, uint32_t key) {
    if (key == GMVIEW_DIALOG_NO_KEY)
        return;
    // The enumeration is asked once, from index 0, so a command bound to several keys shows just
    // the first one it reports.
    unsigned index = 0;
    uint32_t osKey = 0;
    if (FrameEnumKeyRemap(key, &index, &osKey))
        FrameSetHotkey(frame, ConstKeyGetName(osKey));
}

// A row without a title id leaves the frame's title alone. That is what lets the merchant window
// keep its agent's name when a key remap retitles the open dialogs.
void SetTitle(uint32_t frame, const GmViewDialogRow& row) {
    if (row.title < GMVIEW_DIALOG_NO_TITLE)
        FrameSetTitle(frame, TextBuildCodedId(row.title));
    SetHotkey(frame, row.key);
}

// The value itself travels in the message pointer, so the receiver must read it as a number and
// not follow it.
void Send(uint32_t frame, uint32_t msgId, uintptr_t value) {
    FrameSendMsg(frame, msgId, reinterpret_cast<void*>(value), nullptr);
}

// The commander slot of a hero, GM_HERO_COMMANDERS when it has none.
uint32_t CommanderSlot(uint32_t hero) {
    GmContext* context = GmContextGet();
    for (const GmHeroCommander& commander : context->heroCommanders)
        if (commander.hero == hero) {
            // Callers add the slot to a row number, so a slot past the end would open a stranger's
            // dialog: 31 + 7 = 38 is PvpItemCreate.
            ASSERT_TEXT(commander.slotIndex < DLG_AGENT_COMMANDERS, "commander->slotIndex < DLG_AGENT_COMMANDERS");
            return commander.slotIndex;
        }
    return GM_HERO_COMMANDERS;
}

// An observer watches the parties of the match (the mission's teams); a
// player has its own party.
bool HasParty() {
    if (!MissionCliIsObserver())
        return PartyCliGetPlayerPartyId() != 0;
    return MissionCliGetTeamPartyCount() != 0;
}

// The world the player's mission lies in (the first, 0, when no world
// lists it).
uint32_t PlayerWorld() {
    const uint32_t mission = MissionCliGetPlayerMissionId();
    for (uint32_t world = 0; world < CONST_WORLDS_WITH_MISSIONS; ++world) {
        uint32_t count = 0;
        const uint32_t* missions = ConstMissionGetWorldMissions(world, &count);
        for (uint32_t i = 0; i < count; ++i)
            if (missions[i] == mission)
                return world;
    }
    return 0;
}

void ShowSpawnedParties(uint32_t viewId, bool shown) {
    // Several children may carry the spawned party code, so the walk goes over all the view's
    // children and does not stop at the first match.
    for (uint32_t child = FrameGetRelative(viewId, FRAME_REL_FIRST_CHILD, 0); child;
         child = FrameGetRelative(viewId, FRAME_REL_NEXT_CHILD, child))
        if (FrameGetCode(child) == CONTROL_PARTY_SPAWNED)
            FrameShow(child, shown);
}

// A dialog frame tells the view where the user left it.
void SavePlacement(uint32_t viewId, uint32_t frame) {
    // The frame id comes out of a message, so it may name a frame that is gone or one that belongs
    // to another parent. Neither may write a preference of this view.
    if (!FrameIsValid(frame) || FrameGetParent(frame) != viewId || !PrefIsLoaded())
        return;
    const uint32_t code = FrameGetCode(frame);
    if (code == CONTROL_PARTY_MAIN) {
        GmViewSaveDialogPlacement(frame, PREF_PARTY);
    } else if (code == CONTROL_VENDOR) {
        // This test has to come before the range test. Code 72 also lies within 18 to 74, and
        // there it would find row 54, which has no preference, and save nothing.
        GmViewSaveDialogPlacement(frame, PREF_VENDOR);
    } else if (code >= GMVIEW_DIALOG_CODE_BASE && code <= CONTROL_DIALOG_LAST) {
        const unsigned pref = s_floatingDialogs[code - GMVIEW_DIALOG_CODE_BASE].pref;
        if (pref < GMVIEW_DIALOG_NO_PREF)
            GmViewSaveDialogPlacement(frame, pref);
    }
}

// The form places every dialog it names, the open ones too: those the
// user (or a window preference) placed keep their place.
void ApplyDialogForm(uint32_t viewId, uint32_t created) {
    // Room for one entry per row, so the loop below cannot overrun it even with every dialog open.
    struct Kept {
        uint32_t frame;
        FramePlacement placement;
    } kept[GMVIEW_DIALOGS];
    unsigned count = 0;
    for (uint32_t row = 0; row < GMVIEW_DIALOGS; ++row) {
        const uint32_t frame = FrameGetChild(viewId, row + GMVIEW_DIALOG_CODE_BASE);
        // The new dialog is left out on purpose: it has no place of its own yet and should take
        // the one the form gives it.
        if (!frame || frame == created)
            continue;
        FramePlacement placement{};
        FrameGetPlacement(frame, &placement);
        // Any flag besides FRAME_ANCHOR_FORM means the place was set by something other than the
        // form. Such frames are noted now and put back after the form has moved them.
        if (placement.flags & ~FRAME_ANCHOR_FORM)
            kept[count++] = {frame, placement};
    }
    FrameApplyForm(viewId, u"GmView-Dialog");
    for (unsigned i = 0; i < count; ++i)
        FrameSetPlacement(kept[i].frame, &kept[i].placement);
}

// The hot key name shown with a dialog goes stale when keys are remapped. Closed dialogs need
// nothing, as they look up the binding when they are next created.
void Retitle(uint32_t viewId) {
    for (uint32_t row = 0; row < GMVIEW_DIALOGS; ++row)
        if (const uint32_t frame = FrameGetChild(viewId, row + GMVIEW_DIALOG_CODE_BASE))
            SetTitle(frame, s_floatingDialogs[row]);
}

constexpr uint32_t UI_MSG_PET_COMMANDER_CLOSE = 0x100001aa;  // uint32_t*: the pet
constexpr uint32_t UI_MSG_PET_COMMANDER_OPEN = 0x100001ad;   // uint32_t*: the pet
// Must agree with the cases of GmViewOnDialogMsg: a message handled there but absent here is not
// registered by this code. The key remap is registered apart, being a frame message.
constexpr uint32_t DIALOG_MESSAGES[] = {
    UI_CTL_DLG_MSG_PLACEMENT_CHANGED, PREF_MSG_WINDOW,           UI_MSG_CUSTOMIZE_QUERY,
    UI_MSG_CHAR_NOTICE,               UI_MSG_PET_COMMANDER_CLOSE, UI_MSG_PET_COMMANDER_OPEN,
};

}  // namespace gmdialog

const GmViewDialogRow& GmViewGetDialogRow(uint32_t row) {
    ASSERT_TEXT(row < GMVIEW_DIALOGS, "dialog < arrsize(s_floatingDialogs)");
    return gmdialog::s_floatingDialogs[row];
}

uint32_t GmViewShowFloatingDialog(uint32_t viewId, uint32_t row, bool open, void* createParam) {
    using namespace gmdialog;
    ASSERT_TEXT(row < GMVIEW_DIALOGS, "dialog < arrsize(s_floatingDialogs)");
    const GmViewDialogRow& r = s_floatingDialogs[row];
    // The wish is stored before any frame is touched, so closing a dialog that is not open still
    // clears it. Every row with the remember flag also has a real preference number, which this
    // write relies on; a new row needs both.
    if ((r.flags & GMVIEW_DIALOG_REMEMBER) && PrefIsLoaded())
        PrefSetWindowVisible(r.pref, open);
    const uint32_t code = row + GMVIEW_DIALOG_CODE_BASE;
    uint32_t frame = FrameGetChild(viewId, code);
    if (!open) {
        if (frame)
            FrameDestroy(frame);
        return 0;
    }
    if (frame) {
        // Without a parameter the open window already shows what is wanted and only comes to the
        // front. With one it must go first, because the new window takes the same child code.
        if (!createParam) {
            FrameActivate(frame);
            return frame;
        }
        // A new parameter makes a new window.
        FrameDestroy(frame);
    }
    frame = FrameCreate(viewId, r.styles, code, r.proc, createParam, r.name);
    ASSERT_TEXT(code < CONTROL_DIRECTLY_MAPPED_TERM, "controlCode < CONTROL_DIRECTLY_MAPPED_TERM");
    if (!frame)
        return 0;
    // The hide byte holds one bit for each reason to hide, and the window shows only when all are
    // clear. A dialog opened while hidden is still created, so it counts as open.
    if (View().hide[code])
        FrameShow(frame, 0);
    FrameSubclass(frame, UiCtlDlgProc, r.dialogFlags);
    SetTitle(frame, r);
    // Form first, preference second: the other way round the form would move the new frame away
    // from the user's place, since ApplyDialogForm does not protect the frame it is given as
    // created.
    ApplyDialogForm(viewId, frame);
    if (r.pref < GMVIEW_DIALOG_NO_PREF)
        GmViewRestoreDialogPlacement(frame, r.dialogFlags & UI_CTL_DLG_FLAG_SIZE_X, r.dialogFlags & UI_CTL_DLG_FLAG_SIZE_Y,
                                     r.pref);
    return frame;
}

void GmViewToggleFloatingDialog(uint32_t viewId, uint32_t row, void* createParam) {
    ASSERT_TEXT(row < GMVIEW_DIALOGS, "dialog < arrsize(s_floatingDialogs)");
    // Existence decides, not visibility, so toggling a dialog that is open but hidden closes it.
    // The create parameter matters only on the way to opening, when there is no older frame to
    // replace.
    const bool open = !FrameGetChild(viewId, row + GMVIEW_DIALOG_CODE_BASE);
    GmViewShowFloatingDialog(viewId, row, open, createParam);
}

// The merchant in row 54 is not touched. Neither row here has the remember flag, so no stored open
// state changes.
void GmViewCloseNpcDialogs(uint32_t viewId) {
    GmViewShowFloatingDialog(viewId, DLG_NPC_INTERACT, false, nullptr);
    GmViewShowFloatingDialog(viewId, DLG_VENDOR_SERVICE, false, nullptr);
}

void GmViewCloseAllDialogs(uint32_t viewId) {
    using namespace gmdialog;
    // The frames are closed directly and not through GmViewShowFloatingDialog, so this loop itself
    // does not clear the remembered open states.
    for (uint32_t row = 0; row < GMVIEW_DIALOGS; ++row)
        if (row != DLG_TRADE)
            if (const uint32_t frame = FrameGetChild(viewId, row + GMVIEW_DIALOG_CODE_BASE))
                FrameClose(frame);
    // The chat is told even when no dialog was open.
    if (const uint32_t chat = FrameGetChild(viewId, CONTROL_CHAT))
        FrameSendMsg(chat, CHAT_MSG_DIALOGS_CLOSED, nullptr, nullptr);
}

uint32_t GmViewTemplateDialog(uint32_t kind) {
    using namespace gmdialog;
    ASSERT_TEXT(kind < std::size(templateToDialogMap), "templatesDialog < arrsize(templateToDialogMap)");
    // Kind 4, for example, gives row 50, which is DLG_TEMPLATES_MANAGE.
    return templateToDialogMap[kind];
}

void GmViewRestoreDialogPlacement(uint32_t frameId, bool keepWidth, bool keepHeight, unsigned pref) {
    // Until the preferences are loaded there is nothing to restore, and the frame stays where its
    // form put it.
    if (!PrefIsLoaded())
        return;
    PrefWindow window{};
    PrefGetWindow(pref, &window);
    PrefPlacement stored{};
    PrefWindowToPlacement(&window, &stored);
    // A preference the user never moved says "where the form puts it":
    // that place stands.
    if (!(stored.anchors & ~FRAME_ANCHOR_FORM))
        return;
    // The stored edges also fix a size, so the frame's default size is read here and set again
    // below on each axis that is not kept. A dialog whose stored width no longer applies thus
    // keeps its place but not that width.
    const FrameSize own = FrameGetDefSize(frameId);
    // Dropping the form bit marks the frame as placed by the user. What remains is non-zero after
    // the test above, so ApplyDialogForm will keep this place when other dialogs open.
    const FramePlacement placement{stored.anchors & ~FRAME_ANCHOR_FORM, stored.edges[0], stored.edges[1],
                                   stored.edges[2], stored.edges[3]};
    FrameSetPlacement(frameId, &placement);
    if (!keepWidth)
        FrameSetWidth(frameId, own.w);
    if (!keepHeight)
        FrameSetHeight(frameId, own.h);
}

// The exact reverse of the restore: the frame's flags and four edges go into a PrefPlacement,
// which is turned into the stored window form. The form bit may be saved with them, as the restore
// strips it.
void GmViewSaveDialogPlacement(uint32_t frameId, unsigned pref) {
    FramePlacement placement{};
    FrameGetPlacement(frameId, &placement);
    const PrefPlacement stored{placement.flags, {placement.a, placement.b, placement.c, placement.d}};
    PrefWindow window{};
    PrefWindowFromPlacement(pref, &stored, &window);
    PrefSetWindow(pref, &window);
}

void GmViewReopenDialogs(uint32_t viewId) {
    using namespace gmdialog;
    if (!PrefIsLoaded())
        return;
    for (uint32_t row = 0; row < GMVIEW_DIALOGS; ++row) {
        const GmViewDialogRow& r = s_floatingDialogs[row];
        // Three cases follow for a row that remembers. Inventory has item 7, so the start menu
        // decides; PartyMinions has no item but flags 0x03, so it passes; AgentCommander0 has no
        // item and flags 0x01, so it is skipped.
        if (!(r.flags & GMVIEW_DIALOG_REMEMBER))
            continue;
        // A row of a start-menu item comes back only where the item is
        // available; another only when it asks to.
        if (r.item != GMVIEW_DIALOG_NO_ITEM ? !GmStartMenuIsItemAvailable(r.item) : !(r.flags & GMVIEW_DIALOG_REOPEN))
            continue;
        // The opening call stores "visible" again for the row, which is the value just read, so a
        // reopening leaves the preference as it was.
        if (PrefIsWindowVisible(r.pref))
            GmViewShowFloatingDialog(viewId, row, true, nullptr);
    }
}

void GmViewOpenVendor(uint32_t viewId, const CharUiNoticeHead& record) {
    using namespace gmdialog;
    const uint32_t code = record.kind == VENDOR_KIND_SERVICE ? CONTROL_VENDOR_SERVICE : CONTROL_VENDOR;
    // A flagged record starts afresh: the old window and both NPC dialogs go, and the agent is
    // noted in the view. An unflagged one is an update for whatever is already open.
    if (record.flag) {
        if (const uint32_t old = FrameGetChild(viewId, code))
            FrameDestroy(old);
        View().npcAgent = record.agent;
        GmViewCloseNpcDialogs(viewId);
    }
    void* param = const_cast<CharUiNoticeHead*>(&record);
    // The record is sent as a message after opening and not given as the create parameter. As a
    // parameter it would destroy and rebuild a window that is already open.
    if (record.kind == VENDOR_KIND_SERVICE) {
        if (const uint32_t frame = GmViewShowFloatingDialog(viewId, DLG_VENDOR_SERVICE, true, nullptr))
            FrameSendMsg(frame, MSG_SET, param, nullptr);
        return;
    }
    const bool big = record.kind == 8 || record.kind == 9;
    uint32_t frame = FrameGetChild(viewId, CONTROL_VENDOR);
    const bool created = !frame;
    if (created)
        frame = GmViewShowFloatingDialog(viewId, DLG_VENDOR, true, nullptr);
    if (!frame)
        return;
    // The frame's user value says whether it is the big window. A small one that gets kind 8 or 9
    // falls through and is laid out again as big; a big one stays big whatever kind comes next; a
    // small one with a small kind only gets the record.
    if (!created && (FrameGetUserData(frame) || !big)) {
        FrameSendMsg(frame, MSG_SET, param, nullptr);
        return;
    }
    // Stored before the layout so that the next record can tell which size is in place.
    FrameSetUserData(frame, big);
    if (!big) {
        FrameApplyForm(viewId, u"GmView-Vendor");
        // Row 54 names no preference, so GmViewShowFloatingDialog has restored nothing. The
        // placement is fetched here from preference 92, with the row's own flags deciding which
        // stored sizes are kept.
        const uint32_t flags = s_floatingDialogs[DLG_VENDOR].dialogFlags;
        GmViewRestoreDialogPlacement(frame, flags & UI_CTL_DLG_FLAG_SIZE_X, flags & UI_CTL_DLG_FLAG_SIZE_Y,
                                     PREF_VENDOR);
    } else {
        // The big window is placed by its form alone: it reports no
        // placement to keep.
        FrameApplyForm(viewId, u"GmView-Vendor-Big");
        // Without this flag a move of the big window would reach SavePlacement, which knows the
        // merchant only by its code and would overwrite the small window's stored place.
        FrameSetSubclassFlags(frame, UiCtlDlgProc, UI_CTL_DLG_FLAG_NO_PLACEMENT_MSG, 0);
    }
    // The row has no title id, so the name is set here once. The name lookup can return null, and
    // a stock text then stands in for it.
    if (created) {
        const char16_t* name = CharCliAgentGetName(record.agent);
        FrameSetTitle(frame, name ? name : TextBuildCodedId(TEXT_UNKNOWN_AGENT));
    }
    FrameSendMsg(frame, MSG_SET, param, nullptr);
}

void GmViewShowPetCommander(uint32_t viewId, uint32_t pet) {
    using namespace gmdialog;
    // The server names the pet; it may have gone since.
    CharCliPet info{};
    if (!CharCliPetGetInfo(pet, &info)) {
        LogMsg(2, "GmView: no pet %u for its commander; ignored", pet);
        return;
    }
    uint32_t row = DLG_PET_COMMANDER_PLAYER;
    // A pet that does not belong to the controlled character can only be shown when its owner is a
    // hero with a commander slot.
    if (info.owner != CharCliAgentGetControlled()) {
        const CharCliHero* hero = CharCliHeroGetByAgent(info.owner);
        // An owner that is no hero gets the same out-of-range value as a hero without a slot, so
        // the one test below catches both.
        const uint32_t slot = hero ? CommanderSlot(hero->hero) : GM_HERO_COMMANDERS;
        if (slot >= GM_HERO_COMMANDERS) {
            LogMsg(2, "GmView: the pet %u of agent %u has no commander; ignored", pet, info.owner);
            return;
        }
        // Slot 2 gives row 31 + 2 = 33, PetCommanderHero2.
        row = DLG_PET_COMMANDER_HERO + slot;
    }
    // The pet id is the create parameter, so a second request for the same row replaces the window
    // and does not merely activate the old one.
    GmViewShowFloatingDialog(viewId, row, true, reinterpret_cast<void*>(uintptr_t(pet)));
}

void GmViewClosePetCommanders(uint32_t viewId, uint32_t pet) {
    using namespace gmdialog;
    for (uint32_t code = CONTROL_PET_FIRST; code <= CONTROL_PET_LAST; ++code) {
        const uint32_t frame = FrameGetChild(viewId, code);
        if (!frame)
            continue;
        // Here MSG_SET with a null message works as a question, and the answer comes back through
        // the out pointer. Starting from 0 keeps a window that gives no answer from matching a
        // real pet id.
        uint32_t shown = 0;
        FrameSendMsg(frame, MSG_SET, nullptr, &shown);
        if (shown == pet)
            FrameClose(frame);
    }
}

void GmViewShowPartyWindow(uint32_t viewId, bool open) {
    using namespace gmdialog;
    uint32_t frame = FrameGetChild(viewId, CONTROL_PARTY_MAIN);
    if (!open) {
        if (frame)
            FrameDestroy(frame);
        return;
    }
    // Checked only after the closing branch, so the window can still be closed once the party is
    // gone.
    if (!HasParty())
        return;
    if (frame) {
        FrameActivate(frame);
        return;
    }
    frame = FrameCreate(viewId, PARTY_STYLES, CONTROL_PARTY_MAIN, GmPartyWindowProc, nullptr, u"Party");
    if (!frame)
        return;
    if (View().hide[CONTROL_PARTY_MAIN])
        FrameShow(frame, 0);
    // If the mission selection was open before this window existed, the window has to be told now.
    if (FrameGetChild(viewId, CONTROL_SELECT_MISSION))
        Send(frame, PARTY_MSG_SELECTING, 1);
    FrameApplyForm(viewId, u"GmView-Party");
    // The stored width is kept, but the height goes back to the frame's default.
    GmViewRestoreDialogPlacement(frame, true, false, PREF_PARTY);
}

void GmViewTogglePartyWindow(uint32_t viewId) {
    using namespace gmdialog;
    const uint32_t frame = FrameGetChild(viewId, CONTROL_PARTY_MAIN);
    if (!MissionCliIsObserver()) {
        // In an outpost a player cannot toggle the window away: an open one only comes to the
        // front, and a missing one is not created here.
        if (MissionCliGetMap() != MISSION_MAP_OUTPOST)
            GmViewShowPartyWindow(viewId, !frame);
        else if (frame)
            FrameActivate(frame);
        return;
    }
    GmViewData& view = View();
    // For an observer the window is hidden, not destroyed. The flip changes one bit of the hide
    // byte, so if another reason still hides the window it stays hidden and the preference is
    // stored as not shown.
    view.hide[CONTROL_PARTY_MAIN] ^= uint8_t(1u << GMVIEW_SHOW_PLAYER);
    const bool shown = view.hide[CONTROL_PARTY_MAIN] == 0;
    if (frame)
        FrameShow(frame, shown);
    if (PrefIsLoaded())
        PrefSetFlag(PREF_FLAG_OBSERVER_PARTY, shown);
    ShowSpawnedParties(viewId, shown);
    // Created last, after the hide byte is clear, so that the new window is not hidden again as it
    // opens.
    if (shown && !frame)
        GmViewShowPartyWindow(viewId, true);
}

void GmViewShowWorldMap(uint32_t viewId, bool open) {
    using namespace gmdialog;
    uint32_t frame = FrameGetChild(viewId, CONTROL_WORLD_MAP);
    if (open) {
        if (!frame) {
            frame = FrameCreate(viewId, WORLD_MAP_STYLES, CONTROL_WORLD_MAP, GmWorldMapProc,
                                reinterpret_cast<void*>(uintptr_t(PlayerWorld())));
            if (!frame)
                return;
            // The frame starts invisible so that it does not show at full strength before the fade
            // begins.
            FrameSetOpacity(frame, 0);
        } else if (FrameGetUserData(frame) != GMVIEW_WORLD_MAP_CLOSED) {
            return;
        }
        FrameSetUserData(frame, GMVIEW_WORLD_MAP_OPENING);
        FrameFadeOpacity(frame, 0, 1, WORLD_MAP_FADE_SECONDS, 0);
        // The timer runs as long as the fade and sits on the view, not on the map. Its end leads
        // to GmViewOnWorldMapOpened, so the HUD stays up until the map covers it.
        FrameSetTimer(viewId, TIMER_WORLD_MAP, WORLD_MAP_FADE_SECONDS);
        Send(frame, MSG_SET, 1);
        return;
    }
    if (!frame)
        return;
    switch (FrameGetUserData(frame)) {
        case GMVIEW_WORLD_MAP_OPENING:
            // The HUD has not been hidden yet, so there is nothing to bring back. The timer must
            // be stopped, or it would mark the closing map as full and hide the HUD.
            FrameKillTimer(viewId, TIMER_WORLD_MAP);
            break;
        case GMVIEW_WORLD_MAP_FULL:
            // The timer has already fired, so its two effects, the view flag and the hidden HUD,
            // are undone here.
            View().flags &= ~GMVIEW_FLAG_WORLD_MAP;
            GmViewSetHudShown(viewId, GMVIEW_SHOW_WORLD_MAP, true);
            break;
        default:
            // Closing already.
            return;
    }
    Send(frame, MSG_SET, 0);
    // Set at once and not when the fade ends, so a second close falls into the default case and a
    // new open is accepted while the frame still exists.
    FrameSetUserData(frame, GMVIEW_WORLD_MAP_CLOSED);
    // The frame goes at the end of the fade, unless it opens again first.
    FrameFadeOpacity(frame, 1, 0, WORLD_MAP_FADE_SECONDS, FRAME_FADE_DESTROY);
}

void GmViewToggleWorldMap(uint32_t viewId) {
    const uint32_t frame = FrameGetChild(viewId, CONTROL_WORLD_MAP);
    if (!frame) {
        GmViewShowWorldMap(viewId, true);
        return;
    }
    // The frame outlives its closing by the length of the fade, so its existence alone does not
    // tell which way to toggle.
    const uint32_t state = FrameGetUserData(frame);
    switch (state) {
        case GMVIEW_WORLD_MAP_OPENING:
        case GMVIEW_WORLD_MAP_FULL:
            GmViewShowWorldMap(viewId, false);
            break;
        case GMVIEW_WORLD_MAP_CLOSED:
            GmViewShowWorldMap(viewId, true);
            break;
        default:
            ASSERT_TEXT(false, "No valid case for switch variable 'worldMapState'");
    }
}

bool GmViewIsWorldMapFull(uint32_t viewId) {
    const uint32_t frame = FrameGetChild(viewId, CONTROL_WORLD_MAP);
    // False during both fades, when the frame exists but the HUD is not hidden for it.
    return frame && FrameGetUserData(frame) == GMVIEW_WORLD_MAP_FULL;
}

void GmViewOnWorldMapOpened(uint32_t viewId) {
    const uint32_t frame = FrameGetChild(viewId, CONTROL_WORLD_MAP);
    // Holds because closing during the fade-in stops the timer that leads here.
    ASSERT_TEXT(frame, "worldMapFrameId");
    FrameSetUserData(frame, GMVIEW_WORLD_MAP_FULL);
    gmdialog::View().flags |= GMVIEW_FLAG_WORLD_MAP;
    GmViewSetHudShown(viewId, GMVIEW_SHOW_WORLD_MAP, false);
}

void GmViewRegisterDialogMessages(uint32_t viewId) {
    FrameRegisterMsg(viewId, FRAME_MSG_KEY_REMAP);
    for (uint32_t id : gmdialog::DIALOG_MESSAGES)
        FrameRegisterMsg(viewId, id);
}

bool GmViewOnDialogMsg(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmdialog;
    const uint32_t viewId = hdr->frameId;
    (void)out;
    // A known message counts as handled even when its pointer is null; it is then only ignored.
    // False tells the caller to deal with the message itself.
    switch (hdr->msgId) {
        case FRAME_MSG_KEY_REMAP:
            Retitle(viewId);
            return true;
        case UI_CTL_DLG_MSG_PLACEMENT_CHANGED:
            if (msg)
                SavePlacement(viewId, *static_cast<const uint32_t*>(msg));
            return true;
        case PREF_MSG_WINDOW:
            if (msg)
                GmViewOnWindowPrefChanged(viewId, static_cast<const UiMsgPrefWindow*>(msg)->id);
            return true;
        case UI_MSG_CUSTOMIZE_QUERY:
            if (msg)
                GmViewGetHudCustomization(viewId, static_cast<UiMsgCustomizeQuery*>(msg));
            return true;
        case UI_MSG_CHAR_NOTICE:
            if (msg)
                GmViewOpenVendor(viewId, *static_cast<const CharUiNoticeHead*>(msg));
            return true;
        case UI_MSG_PET_COMMANDER_OPEN:
            if (msg)
                GmViewShowPetCommander(viewId, *static_cast<const uint32_t*>(msg));
            return true;
        case UI_MSG_PET_COMMANDER_CLOSE:
            if (msg)
                GmViewClosePetCommanders(viewId, *static_cast<const uint32_t*>(msg));
            return true;
        default:
            return false;
    }
}
