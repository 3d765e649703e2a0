// The game view's HUD: which children a player and an observer get, what
// they are told at creation, and how the customization's window
// preferences place and hide them alongside the other reasons.
#include <set>
#include <string>

#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictldistrict.h"
#include "qv/ui/dialog/dlgcustomize.h"
#include "qv/ui/game/gmagentwnd.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmhud.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmskillwnd.h"
#include "qv/ui/game/observe/gmobserve.h"
#include "qv/ui/uiframequeue.h"

namespace {

constexpr uint32_t HUD_TEST_AGENT = 5;

class UiGameHud : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        // The player's character is the controlled agent.
        MissionCliCtx().playerId = 1;
        CharCliPlayerRecordAt(1).agent = HUD_TEST_AGENT;
    }
    void TearDown() override {
        GmHudFixture::TearDown();
        CharCliResetRecords();
        MissionCliCtx().playerId = 0;
    }
    std::set<uint32_t> Codes() const {
        std::set<uint32_t> codes;
        for (uint32_t child = FrameGetRelative(m_view, FRAME_REL_FIRST_CHILD, 0); child;
             child = FrameGetRelative(m_view, FRAME_REL_NEXT_CHILD, child))
            codes.insert(FrameGetCode(child));
        return codes;
    }
    UiMsgCustomizeQuery Query() const {
        UiMsgCustomizeQuery query{};
        FrameBroadcastMsg(UI_MSG_CUSTOMIZE_QUERY, &query, nullptr);
        return query;
    }
};

// The children a player's HUD holds by code, name and procedure, and what
// the ones that follow the controlled character are told of it.
TEST_F(UiGameHud, APlayerGetsTheFullHudToldOfItsCharacter) {
    MakeView(MISSION_MAP_OUTPOST);
    struct Case {
        uint32_t code;
        const char16_t* name;
        FrameProc proc;
    } cases[] = {
        {92, u"NpcDialogue1", UiFrameQueueProc}, {93, u"NpcDialogue2", UiFrameQueueProc},
        {11, u"Bundle", GmBundleProc},           {75, u"Effects", GmEffectsProc},
        {95, u"Hint", UiFrameQueueProc},         {101, u"SkillBar", GmSkillBarProc},
        {103, u"SkillUpkeep", GmEffectsProc},    {108, u"StatEnergy", GmStatBarProc},
        {109, u"StatHealth", GmStatBarProc},     {112, u"BtnTrade", UiCtlFramedBtnProc},
        {113, u"WeaponBar", GmWeaponBarProc},    {94, u"Blurb", UiFrameQueueProc},
        {12, u"Chat", GmChatProc},               {14, u"DamageMonitor", GmDamageMonitorProc},
        {102, u"SkillMonitor", GmSkillMonitorProc}, {111, u"Target", GmTargetProc},
    };
    for (const Case& c : cases) {
        const uint32_t child = Child(c.code);
        ASSERT_NE(child, 0u) << c.code;
        EXPECT_EQ(FrameGetChildByName(m_view, c.name), child) << c.code;
        EXPECT_TRUE(FrameHasClass(child, c.proc)) << c.code;
    }
    EXPECT_EQ(FrameTestStyles(Child(101), 0xFFFFFFFF), 0xE000u) << "the outpost's skill bar";
    // Each hears the controlled agent by the message its kind takes.
    struct Told {
        uint32_t code, msg;
    } told[] = {{75, 70}, {101, 71}, {103, 70}, {108, 70}, {109, 70}};
    for (const Told& t : told) {
        uintptr_t agent = 0;
        EXPECT_TRUE(GmWindowLastMsg(Child(t.code), t.msg, &agent)) << t.code;
        EXPECT_EQ(agent, HUD_TEST_AGENT) << t.code;
    }
    // The trade button waits, hidden by the game's rule, for a partner.
    EXPECT_FALSE(FrameIsShown(Child(112)));
    EXPECT_EQ(GmViewGetData()->hide[112], 1u);
    // The blurb queue starts with its entry.
    EXPECT_NE(FrameGetRelative(Child(94), FRAME_REL_FIRST_CHILD, 0), 0u);
    EXPECT_EQ(Query().count, GMVIEW_HUD_PLAYER_ENTRIES);

    // The district chooser: only in an outpost with a district, told the
    // mission's.
    EXPECT_EQ(Child(76), 0u);
    MissionCliCtx().districtLanguage = 2;
    MissionCliCtx().district = 3;
    MakeView(MISSION_MAP_OUTPOST);
    ASSERT_NE(Child(76), 0u);
    EXPECT_TRUE(FrameHasClass(Child(76), UiCtlDistrictProc));
    MakeView(MISSION_MAP_GAME);
    EXPECT_EQ(Child(76), 0u);
    MissionCliCtx().districtLanguage = 18;
    MissionCliCtx().district = 0;

    // A game map's skill bar; no weapon bar on a mission of kind 5.
    MakeView(MISSION_MAP_GAME);
    EXPECT_EQ(FrameTestStyles(Child(101), 0xFFFFFFFF), 0xC000u);
    EXPECT_NE(Child(113), 0u);
    MakeView(MISSION_MAP_GAME, false, 5);
    EXPECT_EQ(Child(113), 0u);
    MakeView(MISSION_MAP_OUTPOST, false, 5);
    EXPECT_NE(Child(113), 0u) << "an outpost has it whatever the mission";
}

// An observer has its own two children and none of those that act for
// an own character, and customizes 9 of them.
TEST_F(UiGameHud, AnObserverGetsNoPlayerChildren) {
    MakeView(MISSION_MAP_GAME, true);
    const std::set<uint32_t> codes = Codes();
    for (uint32_t code : {92u, 93u, 11u, 13u, 75u, 95u, 79u, 84u, 101u, 104u, 103u, 108u, 109u, 112u, 113u})
        EXPECT_EQ(codes.count(code), 0u) << code;
    for (uint32_t code : {86u, 88u, 94u, 12u, 14u, 77u, 15u, 85u, 96u, 102u, 110u, 111u})
        EXPECT_EQ(codes.count(code), 1u) << code;
    EXPECT_TRUE(FrameHasClass(Child(86), GmObserveAutoProc));
    const UiMsgCustomizeQuery query = Query();
    EXPECT_EQ(query.parent, m_view);
    ASSERT_EQ(query.count, GMVIEW_HUD_OBSERVER_ENTRIES);
    EXPECT_EQ(query.firstCode, GMVIEW_HUD_HANDLE_CODE);
    EXPECT_EQ(query.codes[7], 110u);
    EXPECT_EQ(query.flags[7], GMVIEW_HUD_ALWAYS_SHOWN);
    EXPECT_EQ(query.prefs[8], 32u);
    EXPECT_ASSERT(GmViewApplyHudPlacement(m_view, GMVIEW_HUD_OBSERVER_ENTRIES), "customizeIndex < create.codeCount");
}

// A child hidden by the customization and by a cinematic shows again only
// when both reasons are gone; a changed window preference applies at once.
TEST_F(UiGameHud, AChildHiddenForTwoReasonsShowsWhenBothAreCleared) {
    MakeView(MISSION_MAP_OUTPOST);
    const uint32_t compass = Child(13);  // player entry 2, window preference 7
    ASSERT_NE(compass, 0u);
    ASSERT_TRUE(FrameIsShown(compass));
    PrefSetWindowVisible(7, false);
    EXPECT_FALSE(FrameIsShown(compass)) << "the customization hides it";
    GmViewSetHudShown(m_view, GMVIEW_SHOW_CINEMATIC, false);
    PrefSetWindowVisible(7, true);
    EXPECT_FALSE(FrameIsShown(compass)) << "the cinematic still hides it";
    PrefSetWindowVisible(7, false);
    GmViewSetHudShown(m_view, GMVIEW_SHOW_CINEMATIC, true);
    EXPECT_FALSE(FrameIsShown(compass)) << "the customization still hides it";
    PrefSetWindowVisible(7, true);
    EXPECT_TRUE(FrameIsShown(compass));

    // An entry that always shows ignores the preference's visibility.
    PrefSetWindowVisible(26, false);  // the start-menu bar's
    EXPECT_TRUE(FrameIsShown(Child(110)));
}

// The window preference's placement is the child's; a preference the user
// never moved leaves the form's, and a view made anew takes what is kept.
TEST_F(UiGameHud, TheCustomizationPlacesChildrenFromTheirPreferences) {
    MakeView(MISSION_MAP_OUTPOST);
    FramePlacement formed{};
    FrameGetPlacement(Child(111), &formed);
    // Placement anchors left (2) and top (0x10) are kept as preference
    // flags 4 and 8.
    const PrefWindow moved{1 | 4 | 8, {40, 0, 0, 30}};
    PrefSetWindow(31, &moved);  // the target's
    FramePlacement placed{};
    FrameGetPlacement(Child(111), &placed);
    EXPECT_EQ(placed.flags, uint32_t(FRAME_ANCHOR_LEFT | FRAME_ANCHOR_TOP));
    EXPECT_EQ(placed.a, 40.0f);
    EXPECT_EQ(placed.b, 30.0f) << "the top edge";
    MakeView(MISSION_MAP_OUTPOST);
    FrameGetPlacement(Child(111), &placed);
    EXPECT_EQ(placed.flags, uint32_t(FRAME_ANCHOR_LEFT | FRAME_ANCHOR_TOP)) << "the next map keeps it";
    FrameGetPlacement(Child(12), &placed);
    EXPECT_EQ(placed.flags, formed.flags) << "the chat's preference was never moved";
}

// At map start the rows that remember reopen from their preference; the
// hero commanders' rows wait for their commanders.
TEST_F(UiGameHud, RememberedDialogsReopenButNotHeroCommanders) {
    PrefSetWindowVisible(93, true);  // the party minions (row 28)
    PrefSetWindowVisible(51, true);  // the first hero commander (row 0)
    MakeView(MISSION_MAP_OUTPOST);
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + DLG_PARTY_MINIONS), 0u);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_AGENT_COMMANDER), 0u);
    PrefSetWindowVisible(93, false);
    MakeView(MISSION_MAP_OUTPOST);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_PARTY_MINIONS), 0u);
}

}  // namespace
