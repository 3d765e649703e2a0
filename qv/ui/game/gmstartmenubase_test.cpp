// The start menu's items: where each is listed and works, its key, and the
// HUD icon its window preference keeps.
#include <string>

#include "engine/controls/ctlmsgbox.h"
#include "engine/text/text.h"
#include "qv/party/partyctx.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmstartmenu.h"
#include "qv/ui/game/gmstartmenubase.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/uicommand.h"
#include "qv/ui/uigame.h"

namespace {

// The UI messages the start menu asks others for, as a listener sees them.
uint32_t s_heard[3];
int HearProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case UI_MSG_COMMAND_EXIT: ++s_heard[0]; return 0;
        case UI_MSG_COMMAND_OPTIONS: ++s_heard[1]; return 0;
        case UI_MSG_TRAVEL_OWN_MAP: ++s_heard[2]; return 0;
        default: return FrameDefProc(hdr, msg, out);
    }
}

class UiGameStartMenu : public GmHudFixture {
protected:
    void TearDown() override {
        MissionCliCtx().playerFlags &= ~(MISSION_PLAYER_FLAG2 | MISSION_PLAYER_GAME_MASTER);
        PartyCliCtx().client.m_partyClient = nullptr;
        GmHudFixture::TearDown();
    }
    // The mission the view is made for, with its kind, type and flags.
    static void SetMission(uint32_t chapter, uint32_t type, uint32_t flags) {
        ConstMissionClientData mission{};
        mission.chapter = chapter;
        mission.type = type;
        mission.flags = flags;
        mission.successor = MISSIONS;
        ConstMissionTestSetRecord(TEST_MISSION, &mission);
        MissionCliTestSetMission(TEST_MISSION);
    }
    static uint32_t Flags(uint32_t item) {
        PrefWindow window{};
        PrefGetWindow(GmStartMenuGetWindowPref(item), &window);
        return window.flags;
    }
};

// The paired items share a key and an icon place but never a map.
TEST_F(UiGameStartMenu, PairedItemsAreListedOnTheirOwnMaps) {
    struct Case {
        uint32_t mapKind;
        bool observer;
        bool browse, leave, partyWindow, partySearch;  // items 10, 11, 13, 14
    };
    const Case cases[] = {
        {MISSION_MAP_OUTPOST, false, true, false, false, true},
        {MISSION_MAP_GAME, false, true, false, true, false},
        {MISSION_MAP_GAME, true, false, true, true, false},
        {2, false, true, false, false, false},  // before the first map
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "map " << c.mapKind << " observer " << c.observer);
        MissionCliSetMapKind(c.mapKind);
        if (c.observer)
            MissionCliCtx().playerFlags |= MISSION_PLAYER_OBSERVER;
        else
            MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
        EXPECT_EQ(GmStartMenuIsItemShown(10), c.browse);
        EXPECT_EQ(GmStartMenuIsItemShown(11), c.leave);
        EXPECT_EQ(GmStartMenuIsItemShown(13), c.partyWindow);
        EXPECT_EQ(GmStartMenuIsItemShown(14), c.partySearch);
        EXPECT_TRUE(GmStartMenuIsItemShown(7)) << "the inventory is always listed";
    }
}

// What makes a listed item work, and the party search's own party.
TEST_F(UiGameStartMenu, EnablingConditions) {
    struct Case {
        const char* what;
        uint32_t mapKind;
        bool observer;
        uint32_t chapter, type, flags;
        uint32_t item;
        bool enabled;
    };
    const Case cases[] = {
        {"inventory while playing", MISSION_MAP_GAME, false, 1, 0, 0, 7, true},
        {"inventory while observing", MISSION_MAP_GAME, true, 1, 0, 0, 7, false},
        {"inventory on a kind-5 game map", MISSION_MAP_GAME, false, 5, 0, 0, 7, false},
        {"inventory in a kind-5 outpost", MISSION_MAP_OUTPOST, false, 5, 0, 0, 7, true},
        {"deck on a kind-5 game map", MISSION_MAP_GAME, false, 5, 0, 0, 2, true},
        {"map window on type 4", MISSION_MAP_GAME, false, 1, 4, 0, 9, false},
        {"map window on type 3", MISSION_MAP_GAME, false, 1, 3, 0, 9, true},
        {"observe browser outside an outpost", MISSION_MAP_GAME, false, 1, 0, 0, 10, false},
        {"observe browser in an outpost", MISSION_MAP_OUTPOST, false, 1, 0, 0, 10, true},
        {"party search where 0x80000 is set", MISSION_MAP_OUTPOST, false, 1, 0, 0x80000, 14, false},
        {"scores on a flagged game map", MISSION_MAP_GAME, false, 1, 0, 0x40000, 16, true},
        {"scores without entries", MISSION_MAP_GAME, false, 1, 0, 0, 16, false},
        {"scores flagged but in an outpost", MISSION_MAP_OUTPOST, false, 1, 0, 0x40000, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetMission(c.chapter, c.type, c.flags);
        MissionCliSetMapKind(c.mapKind);
        if (c.observer)
            MissionCliCtx().playerFlags |= MISSION_PLAYER_OBSERVER;
        else
            MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
        EXPECT_EQ(GmStartMenuIsItemEnabled(c.item), c.enabled);
    }

    // Before the first map names a mission its record reads as empty.
    MissionCliTestSetMission(MISSIONS);
    MissionCliSetMapKind(MISSION_MAP_GAME);
    MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
    EXPECT_TRUE(GmStartMenuIsItemEnabled(7));
    EXPECT_TRUE(GmStartMenuIsItemEnabled(9));
    EXPECT_FALSE(GmStartMenuIsItemEnabled(16));
    EXPECT_EQ(std::u16string(GmStartMenuGetItemName(2)), std::u16string(TextBuildCodedId(35893)));

    SetMission(1, 0, 0);
    MissionCliSetMapKind(MISSION_MAP_OUTPOST);
    EXPECT_TRUE(GmStartMenuIsItemShown(14) && GmStartMenuIsItemEnabled(14));
    EXPECT_FALSE(GmStartMenuIsItemAvailable(14)) << "no party of one's own";
    PartyClient::Party own;
    own.partyId = 3;
    PartyCliCtx().client.m_partyClient = &own;
    EXPECT_TRUE(GmStartMenuIsItemAvailable(14));
    EXPECT_FALSE(GmStartMenuIsItemAvailable(13)) << "the party window is not listed in an outpost";
}

TEST_F(UiGameStartMenu, DeckNameFollowsTheMissionKind) {
    SetMission(1, 0, 0);
    EXPECT_EQ(std::u16string(GmStartMenuGetItemName(2)), std::u16string(TextBuildCodedId(35893)));
    SetMission(5, 0, 0);
    EXPECT_EQ(std::u16string(GmStartMenuGetItemName(2)), std::u16string(TextBuildCodedId(78943)));
    EXPECT_EQ(std::u16string(GmStartMenuGetItemName(0)), std::u16string(TextBuildCodedId(843)));
}

TEST_F(UiGameStartMenu, KeysAndFindingByKey) {
    uint32_t table[FRAME_KEYS];
    for (uint32_t i = 0; i < FRAME_KEYS; ++i)
        table[i] = 0;
    table[40] = 139;  // two OS keys give the inventory: the first counts
    table[90] = 139;
    FrameSetKeyRemapTable(FRAME_KEYS, table);
    uint32_t key = 0, osKey = 0;
    GmStartMenuGetItemKey(7, &key, &osKey);
    EXPECT_EQ(key, 139u);
    EXPECT_EQ(osKey, 40u);
    GmStartMenuGetItemKey(1, nullptr, &osKey);
    EXPECT_EQ(osKey, START_MENU_NO_OS_KEY) << "nothing gives the attributes";
    GmStartMenuGetItemKey(1, &key, nullptr);
    EXPECT_EQ(key, 138u);

    uint32_t index = 0;
    EXPECT_EQ(GmStartMenuFindItemByKey(191, &index), 13u);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(GmStartMenuFindItemByKey(191, &index), 14u);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(GmStartMenuFindItemByKey(191, &index), START_MENU_ITEMS);
    index = 0;
    EXPECT_EQ(GmStartMenuFindItemByKey(7777, &index), START_MENU_ITEMS);
}

// A point's anchors: the nearer edge (left or bottom on a tie), none when
// the middle is strictly nearer than that edge.
TEST_F(UiGameStartMenu, IconAnchorsFollowTheNearerEdge) {
    struct Case {
        FramePoint point;
        FrameSize parent;
        uint32_t anchors;
    };
    const FrameSize icon{24, 24};
    const Case cases[] = {
        {{10, 10}, {1024, 768}, FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM},
        {{990, 740}, {1024, 768}, FRAME_ANCHOR_RIGHT | FRAME_ANCHOR_TOP},
        {{500, 372}, {1024, 768}, 0},                     // nearest the middle both ways
        {{250, 5}, {1024, 768}, FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM},  // left gap = centre offset
        {{251, 5}, {1024, 768}, FRAME_ANCHOR_BOTTOM},     // one unit on: centred across
        {{0, 0}, {24, 24}, FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM},  // every gap ties
        {{-30, 800}, {1024, 768}, FRAME_ANCHOR_LEFT | FRAME_ANCHOR_TOP},  // beyond the edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        EXPECT_EQ(GmStartMenuChooseAnchors(c.point, icon, c.parent), c.anchors);
    }
}

// The icon's place lives in its window preference: none by default, one
// after a drop that the next HUD shows again, none again after removal.
TEST_F(UiGameStartMenu, IconPlaceSurvivesTheNextHud) {
    MakeView(MISSION_MAP_OUTPOST);
    FrameLayoutPass();
    const uint32_t code = START_MENU_ICON_CODE_BASE + 7;
    EXPECT_FALSE(GmStartMenuIsIconPlaced(7));
    EXPECT_EQ(Child(code), 0u) << "a default preference gives no icon";

    GmStartMenuPlaceIcon(7, m_view, code, {990, 10});
    ASSERT_NE(Child(code), 0u);
    EXPECT_EQ(Flags(7) & (START_MENU_PREF_PLACED | START_MENU_PREF_HIDDEN), uint32_t(START_MENU_PREF_PLACED));
    FramePlacement placed{};
    FrameGetPlacement(Child(code), &placed);
    EXPECT_EQ(placed.flags & ~FRAME_ANCHOR_FORM, uint32_t(FRAME_ANCHOR_RIGHT | FRAME_ANCHOR_BOTTOM));

    MakeView(MISSION_MAP_OUTPOST);
    ASSERT_NE(Child(code), 0u) << "the next HUD brings it back";
    FramePlacement again{};
    FrameGetPlacement(Child(code), &again);
    EXPECT_EQ(again.flags & ~FRAME_ANCHOR_FORM, placed.flags & ~FRAME_ANCHOR_FORM);
    EXPECT_FLOAT_EQ(again.a, placed.a);
    EXPECT_FLOAT_EQ(again.b, placed.b);
    EXPECT_FLOAT_EQ(again.c, placed.c);
    EXPECT_FLOAT_EQ(again.d, placed.d);

    GmStartMenuRemoveIcon(7, m_view, code);
    EXPECT_EQ(Child(code), 0u);
    EXPECT_EQ(Flags(7), uint32_t(START_MENU_PREF_PLACED | START_MENU_PREF_HIDDEN));
    MakeView(MISSION_MAP_OUTPOST);
    EXPECT_EQ(Child(code), 0u) << "removed stays removed";

    GmStartMenuPlaceIcon(7, m_view, code, {10, 10});
    EXPECT_EQ(Flags(7) & (START_MENU_PREF_PLACED | START_MENU_PREF_HIDDEN), uint32_t(START_MENU_PREF_PLACED))
        << "placing again clears the removal";
}

// A placed icon whose item the map does not list stays off that HUD; the
// shared preference shows the partner item's icon there instead.
TEST_F(UiGameStartMenu, IconsOnlyForListedItems) {
    MakeView(MISSION_MAP_OUTPOST);
    GmStartMenuPlaceIcon(14, m_view, START_MENU_ICON_CODE_BASE + 14, {10, 10});
    MakeView(MISSION_MAP_GAME);
    EXPECT_EQ(Child(START_MENU_ICON_CODE_BASE + 14), 0u);
    EXPECT_NE(Child(START_MENU_ICON_CODE_BASE + 13), 0u) << "the party window takes the party search's place";

    // Becoming an observer on the map brings the leave icon in the observe
    // browser's place.
    GmStartMenuPlaceIcon(10, m_view, START_MENU_ICON_CODE_BASE + 10, {10, 10});
    MissionCliCtx().playerFlags |= MISSION_PLAYER_OBSERVER;
    EXPECT_EQ(Child(START_MENU_ICON_CODE_BASE + 11), 0u);
    FrameBroadcastMsg(UI_MSG_MISSION_PLAYER_FLAGS, nullptr, nullptr);
    EXPECT_NE(Child(START_MENU_ICON_CODE_BASE + 11), 0u);
}

// Dialogs remembered as open come back at map start only where their item
// is available.
TEST_F(UiGameStartMenu, RememberedItemDialogsReopenWhereAvailable) {
    PrefSetWindowVisible(62, true);  // the inventory (item 7)
    MakeView(MISSION_MAP_GAME);
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY), 0u);
    MakeView(MISSION_MAP_GAME, true);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY), 0u) << "an observer has no inventory";
}

// Each item where it is available does its one thing; where it is not,
// nothing.
TEST_F(UiGameStartMenu, ActivationCarriesOutEachItem) {
    const uint32_t listener = FrameCreate(0, 0, 900, HearProc, nullptr);
    for (uint32_t id : {uint32_t(UI_MSG_COMMAND_EXIT), uint32_t(UI_MSG_COMMAND_OPTIONS), uint32_t(UI_MSG_TRAVEL_OWN_MAP)})
        FrameRegisterMsg(listener, id);
    PartyClient::Party own;
    own.partyId = 3;
    PartyCliCtx().client.m_partyClient = &own;
    constexpr uint32_t NONE = ~0u;
    struct Case {
        uint32_t item;
        uint32_t mapKind;
        bool observer;
        uint32_t child;  // the view's child it opens, NONE for a message
        int heard;       // which message it sends, -1 for none
    };
    const uint32_t D = GMVIEW_DIALOG_CODE_BASE;
    const Case cases[] = {
        {0, MISSION_MAP_OUTPOST, false, D + 19, -1},  {1, MISSION_MAP_OUTPOST, false, D + 8, -1},
        {2, MISSION_MAP_OUTPOST, false, D + 10, -1},  {3, MISSION_MAP_OUTPOST, false, NONE, 0},
        {4, MISSION_MAP_OUTPOST, false, D + 13, -1},  {5, MISSION_MAP_OUTPOST, false, D + 14, -1},
        {6, MISSION_MAP_OUTPOST, false, D + 16, -1},  {7, MISSION_MAP_OUTPOST, false, D + 17, -1},
        {8, MISSION_MAP_GAME, false, CONTROL_WORLD_MAP, -1},
        {9, MISSION_MAP_OUTPOST, false, D + 23, -1},  {10, MISSION_MAP_OUTPOST, false, D + 26, -1},
        {11, MISSION_MAP_GAME, true, 87, -1},         {12, MISSION_MAP_OUTPOST, false, NONE, 1},
        {13, MISSION_MAP_GAME, false, CONTROL_PARTY_MAIN, -1},
        {14, MISSION_MAP_OUTPOST, false, D + 29, -1}, {15, MISSION_MAP_OUTPOST, false, D + 39, -1},
        {16, MISSION_MAP_GAME, false, D + 41, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item);
        MakeView(c.mapKind, c.observer);
        SetMission(1, 0, 0x40000);  // a flagged mission: its scores always open
        s_heard[0] = s_heard[1] = s_heard[2] = 0;
        const uint32_t before = c.child == NONE ? 0 : Child(c.child);
        GmViewActivateStartMenuItem(m_view, c.item);
        if (c.child != NONE) {
            EXPECT_EQ(before, 0u);
            EXPECT_NE(Child(c.child), 0u);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(s_heard[i], i == c.heard ? 1u : 0u) << "message " << i;
    }

    // Not available: the observer has no inventory, the player no leave
    // prompt.
    MakeView(MISSION_MAP_GAME, true);
    GmViewActivateStartMenuItem(m_view, 7);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY), 0u);
    MakeView(MISSION_MAP_GAME);
    GmViewActivateStartMenuItem(m_view, 11);
    EXPECT_EQ(Child(87), 0u);

    // The leave prompt's yes asks to travel back.
    MakeView(MISSION_MAP_GAME, true);
    GmViewShowExitPrompt(m_view);
    s_heard[2] = 0;
    FrameNotifyParent(Child(87), DLG_MSG_NOTIFY_YES, nullptr, nullptr);
    EXPECT_EQ(s_heard[2], 1u);
    FrameDestroy(listener);
}

// The bar places and activates; an icon activates, removes and moves.
TEST_F(UiGameStartMenu, BarAndIconNotificationsReachTheView) {
    MakeView(MISSION_MAP_OUTPOST);
    FrameLayoutPass();
    const uint32_t bar = Child(GMVIEW_START_MENU_BAR_CODE);
    ASSERT_NE(bar, 0u);
    const uint32_t code = START_MENU_ICON_CODE_BASE + 7;

    GmStartMenuDrop drop{7, {10, 10}};
    FrameNotifyParent(bar, START_MENU_NOTIFY_PLACE, &drop, nullptr);
    ASSERT_NE(Child(code), 0u);
    uint32_t item = 7;
    FrameNotifyParent(bar, START_MENU_NOTIFY_ACTIVATE, &item, nullptr);
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY), 0u);
    FrameNotifyParent(Child(code), START_MENU_NOTIFY_CLICK, nullptr, nullptr);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY), 0u) << "the icon toggles it closed";

    FramePoint moved{990, 740};
    FrameNotifyParent(Child(code), START_MENU_NOTIFY_MOVE, &moved, nullptr);
    ASSERT_NE(Child(code), 0u);
    FramePlacement placed{};
    FrameGetPlacement(Child(code), &placed);
    EXPECT_EQ(placed.flags & ~FRAME_ANCHOR_FORM, uint32_t(FRAME_ANCHOR_RIGHT | FRAME_ANCHOR_TOP));

    FrameNotifyParent(Child(code), START_MENU_NOTIFY_REMOVE, nullptr, nullptr);
    EXPECT_EQ(Child(code), 0u);
    EXPECT_FALSE(GmStartMenuIsIconPlaced(7));
}

// The bar's press opens the list of the listed items and a second closes
// it; a row's click carries the item out and closes the list, unless the
// item is disabled.
TEST_F(UiGameStartMenu, TheBarListsTheItemsAndARowActivates) {
    MakeView(MISSION_MAP_OUTPOST);
    FrameLayoutPass();
    const uint32_t bar = Child(GMVIEW_START_MENU_BAR_CODE);
    ASSERT_NE(bar, 0u);
    Press(bar, 5, 5);
    Release(bar, 5, 5);
    uint32_t list = FrameGetChild(bar, 0);
    ASSERT_NE(list, 0u) << "a press and release in place leaves it open";
    unsigned rows = 0;
    for (uint32_t item = 0; item < START_MENU_ITEMS; ++item)
        rows += FrameGetChild(list, item) != 0;
    EXPECT_EQ(rows, 15u) << "an outpost lists neither the party window nor the leave prompt";
    EXPECT_EQ(FrameGetChild(list, 13), 0u);
    EXPECT_EQ(FrameGetChild(list, 11), 0u);
    for (uint32_t s = 0; s < START_MENU_SEPARATORS; ++s)
        EXPECT_NE(FrameGetChild(list, START_MENU_SEPARATOR_CODE + s), 0u);
    FrameLayoutPass();
    const FrameSize size = FrameGetSize(list);
    EXPECT_GE(size.w, START_MENU_MIN_WIDTH);
    const FrameRectF insets = FrameGetClientInsets(list);
    EXPECT_FLOAT_EQ(size.h, 15 * START_MENU_ROW_HEIGHT + 3 * FrameCalcSize(FrameGetChild(list, START_MENU_SEPARATOR_CODE), {0, 0}).h +
                                insets.y0 + insets.y1);
    // The first place (item 3) lowest, the last (item 1) highest.
    EXPECT_LT(FrameGetFrameRect(FrameGetChild(list, 3)).y0, FrameGetFrameRect(FrameGetChild(list, 1)).y0);

    Press(bar, 5, 5);
    EXPECT_EQ(FrameGetChild(bar, 0), 0u) << "a second press closes it";

    Press(bar, 5, 5);
    list = FrameGetChild(bar, 0);
    ASSERT_NE(list, 0u);
    Release(FrameGetChild(list, 7), 5, 5);
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY), 0u);
    EXPECT_EQ(FrameGetChild(bar, 0), 0u);

    MakeView(MISSION_MAP_GAME, true);
    const uint32_t observerBar = Child(GMVIEW_START_MENU_BAR_CODE);
    Press(observerBar, 5, 5);
    list = FrameGetChild(observerBar, 0);
    ASSERT_NE(FrameGetChild(list, 7), 0u) << "listed while observing";
    Release(FrameGetChild(list, 7), 5, 5);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY), 0u);
    EXPECT_EQ(FrameGetChild(observerBar, 0), list) << "a disabled entry keeps the list open";
}

}  // namespace
