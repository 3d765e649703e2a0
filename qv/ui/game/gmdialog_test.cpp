// The game view's floating dialogs: one table opens, closes, toggles and
// places them and keeps their open state and placement in window
// preferences; the vendor, pet commanders, party window and world map
// follow rules of their own.
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charnotice.h"
#include "qv/char/charpet.h"
#include "qv/party/partytest.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gmagentwnd.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/inventory/gminventory.h"
#include "qv/ui/game/map/gmmap.h"
#include "qv/ui/game/party/gmparty.h"
#include "qv/ui/game/vendor/gmvendor.h"

namespace {

constexpr uint32_t DLG_TEST_AGENT = 5;
// The announcement shows the coded text it is opened with.
char16_t g_announcement[] = u"Announcement";
void* DialogParam(uint32_t row) {
    return row == DLG_ANNOUNCEMENT ? g_announcement : nullptr;
}
constexpr uint32_t CODE_INVENTORY = GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY;

class UiGameDialogs : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        MissionCliCtx().playerId = 1;
        CharCliPlayerRecordAt(1).agent = DLG_TEST_AGENT;
        MakeView(MISSION_MAP_OUTPOST);
    }
    void TearDown() override {
        GmHudFixture::TearDown();
        CharCliResetRecords();
        MissionCliCtx().playerId = 0;
    }
    static std::vector<PrefWindow> Windows() {
        std::vector<PrefWindow> windows(PREF_WINDOWS);
        for (unsigned i = 0; i < PREF_WINDOWS; ++i)
            PrefGetWindow(i, &windows[i]);
        return windows;
    }
    static bool Same(const std::vector<PrefWindow>& a, const std::vector<PrefWindow>& b) {
        for (unsigned i = 0; i < PREF_WINDOWS; ++i)
            if (!PrefWindowEqual(a[i], b[i]))
                return false;
        return true;
    }
    unsigned CountCode(uint32_t code) const {
        unsigned count = 0;
        for (uint32_t child = FrameGetRelative(m_view, FRAME_REL_FIRST_CHILD, 0); child;
             child = FrameGetRelative(m_view, FRAME_REL_NEXT_CHILD, child))
            count += FrameGetCode(child) == code;
        return count;
    }
    // The user leaves the dialog there: its class reports the move.
    static void Moved(uint32_t frame, const FramePlacement& placement) {
        FrameSetPlacement(frame, &placement);
        FrameSendInternal(FrameFromId(frame), FRAME_MSG_MOVE_END, nullptr, nullptr);
    }

};

// An open dialog is activated rather than made twice; a create parameter
// makes it anew with that parameter. The new frame is a dialog of the
// row's class, procedure and name.
TEST_F(UiGameDialogs, OpeningAnOpenDialogActivatesItAndAParameterRecreatesIt) {
    const uint32_t first = GmViewShowFloatingDialog(m_view, DLG_INVENTORY, true, nullptr);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(FrameGetCode(first), CODE_INVENTORY);
    EXPECT_TRUE(FrameHasClass(first, GmInventoryProc));
    EXPECT_TRUE(FrameHasClass(first, UiCtlDlgProc));
    EXPECT_EQ(FrameGetChildByName(m_view, u"Inventory"), first);
    EXPECT_TRUE(PrefIsWindowVisible(62)) << "the row remembers it is open";

    EXPECT_EQ(GmViewShowFloatingDialog(m_view, DLG_INVENTORY, true, nullptr), first);
    EXPECT_EQ(CountCode(CODE_INVENTORY), 1u);

    int param = 0;
    const uint32_t second = GmViewShowFloatingDialog(m_view, DLG_INVENTORY, true, &param);
    EXPECT_NE(second, first);
    EXPECT_FALSE(FrameIsValid(first));
    EXPECT_EQ(CountCode(CODE_INVENTORY), 1u);
    ASSERT_NE(GmWindowFind(second), nullptr);
    EXPECT_EQ(GmWindowFind(second)->createParam, reinterpret_cast<uintptr_t>(&param));

    GmViewToggleFloatingDialog(m_view, DLG_INVENTORY, nullptr);
    EXPECT_EQ(Child(CODE_INVENTORY), 0u);
    EXPECT_FALSE(PrefIsWindowVisible(62));
    GmViewToggleFloatingDialog(m_view, DLG_INVENTORY, nullptr);
    EXPECT_NE(Child(CODE_INVENTORY), 0u);
    EXPECT_ASSERT(GmViewShowFloatingDialog(m_view, GMVIEW_DIALOGS, true, nullptr),
                  "dialog < arrsize(s_floatingDialogs)");
}

// Rows that do not remember (announcement, tournaments, the auxiliary bag)
// never change a window preference, opening, moving or closing.
TEST_F(UiGameDialogs, RowsThatDoNotRememberLeaveThePreferencesAlone) {
    for (uint32_t row : {7u, 9u, 20u}) {
        const std::vector<PrefWindow> before = Windows();
        const uint32_t frame = GmViewShowFloatingDialog(m_view, row, true, DialogParam(row));
        ASSERT_NE(frame, 0u) << row;
        GmViewShowFloatingDialog(m_view, row, false, nullptr);
        EXPECT_TRUE(Same(before, Windows())) << row;
    }
    // One that remembers does.
    const std::vector<PrefWindow> before = Windows();
    GmViewShowFloatingDialog(m_view, 8, true, nullptr);
    EXPECT_FALSE(Same(before, Windows()));
}

// Where the user leaves a dialog is kept in its row's preference; the
// vendor keeps it in 92, the party window in 72; a row without one and a
// frame that is not the view's keep nothing. Reopened, a dialog that sizes
// takes the kept size too, one that does not keeps its own.
TEST_F(UiGameDialogs, PlacementsAreKeptWhereTheRowSays) {
    const FramePlacement where{FRAME_ANCHOR_LEFT | FRAME_ANCHOR_TOP, 50, 60, 250, 0};
    struct Case {
        uint32_t row;
        unsigned pref;  // PREF_WINDOWS: none kept
    } cases[] = {{8, 54}, {DLG_VENDOR, 92}, {DLG_INV_AUXILIARY, 65}, {7, PREF_WINDOWS}};
    for (const Case& c : cases) {
        const uint32_t frame = GmViewShowFloatingDialog(m_view, c.row, true, DialogParam(c.row));
        const std::vector<PrefWindow> before = Windows();
        Moved(frame, where);
        const std::vector<PrefWindow> after = Windows();
        for (unsigned i = 0; i < PREF_WINDOWS; ++i)
            EXPECT_EQ(PrefWindowEqual(before[i], after[i]), i != c.pref) << c.row << " pref " << i;
        GmViewShowFloatingDialog(m_view, c.row, false, nullptr);
    }
    // Reopened: row 8 sizes both ways and takes the kept edges as they are.
    FramePlacement placed{};
    FrameGetPlacement(GmViewShowFloatingDialog(m_view, 8, true, nullptr), &placed);
    EXPECT_EQ(placed.flags, where.flags);
    EXPECT_EQ(placed.a, where.a);
    EXPECT_EQ(placed.b, where.b);
    EXPECT_EQ(placed.c, where.c);

    // The party window.
    PartyTestMakeOwnParty(7, {1});
    GmViewShowPartyWindow(m_view, true);
    const std::vector<PrefWindow> before = Windows();
    uint32_t partyId = Child(CONTROL_PARTY_MAIN);
    FrameSetPlacement(partyId, &where);
    FrameBroadcastMsg(UI_CTL_DLG_MSG_PLACEMENT_CHANGED, &partyId, nullptr);
    PrefWindow party{};
    PrefGetWindow(72, &party);
    EXPECT_FALSE(PrefWindowEqual(before[72], party));
    // Another parent's dialog with a dialog's code.
    const uint32_t stranger = FrameCreate(0, 0, GMVIEW_DIALOG_CODE_BASE + 8, GmInventoryProc, nullptr);
    FrameSubclass(stranger, UiCtlDlgProc, 0x59);
    const std::vector<PrefWindow> kept = Windows();
    Moved(stranger, {FRAME_ANCHOR_LEFT, 1, 2, 3, 4});
    EXPECT_TRUE(Same(kept, Windows()));
    FrameDestroy(stranger);
}

// Closing all leaves the trade and tells the chat; the NPC dialogs close
// together; template kinds map onto their rows.
TEST_F(UiGameDialogs, ClosingAllLeavesTheTradeAndTellsTheChat) {
    for (uint32_t row : {17u, 25u, 53u, 55u, 7u})
        ASSERT_NE(GmViewShowFloatingDialog(m_view, row, true, DialogParam(row)), 0u) << row;
    GmViewCloseNpcDialogs(m_view);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_NPC_INTERACT), 0u);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_VENDOR_SERVICE), 0u);
    EXPECT_NE(Child(CODE_INVENTORY), 0u);
    GmViewCloseAllDialogs(m_view);
    for (uint32_t row = 0; row < GMVIEW_DIALOGS; ++row)
        EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + row) != 0, row == DLG_TRADE) << row;
    uintptr_t value = 1;
    EXPECT_TRUE(GmWindowLastMsg(Child(12), 70, &value));

    for (uint32_t kind = 0; kind < 7; ++kind)
        EXPECT_EQ(GmViewTemplateDialog(kind), 46 + kind);
    EXPECT_ASSERT(GmViewTemplateDialog(7), "templatesDialog < arrsize(templateToDialogMap)");
}

// The vendor by the notice's kind: a service in row 55, a merchant in row
// 54, big for kinds 8 and 9 (its own form, no placement reports), small
// otherwise (placed from preference 92); a second notice goes to the open
// window, turning a small one big.
TEST_F(UiGameDialogs, TheVendorOpensByItsKind) {
    const PrefWindow kept{1 | 4 | 8, {70, 0, 0, 80}};
    PrefSetWindow(92, &kept);
    struct Case {
        uint32_t kind;
        uint32_t code;
        uint32_t big;
    } cases[] = {{6, 73, 0}, {8, 72, 1}, {9, 72, 1}, {3, 72, 0}};
    for (const Case& c : cases) {
        CharUiNoticeHead notice{c.kind, DLG_TEST_AGENT, 0, 0};
        FrameBroadcastMsg(UI_MSG_CHAR_NOTICE, &notice, nullptr);
        const uint32_t frame = Child(c.code);
        ASSERT_NE(frame, 0u) << c.kind;
        EXPECT_TRUE(FrameHasClass(frame, GmVendorProc)) << c.kind;
        uintptr_t record = 0;
        EXPECT_TRUE(GmWindowLastMsg(frame, 70, &record)) << c.kind;
        EXPECT_EQ(record, reinterpret_cast<uintptr_t>(&notice)) << c.kind;
        if (c.code == 72) {
            EXPECT_EQ(FrameGetUserData(frame), c.big) << c.kind;
            FramePlacement placed{};
            FrameGetPlacement(frame, &placed);
            EXPECT_EQ(placed.a == 70.0f, !c.big) << c.kind << ": the small one's kept place";
        }
        FrameDestroy(frame);
    }
    // Small, then a big kind: the same window turns big.
    CharUiNoticeHead small{3, DLG_TEST_AGENT, 0, 0}, big{8, DLG_TEST_AGENT, 0, 0};
    FrameBroadcastMsg(UI_MSG_CHAR_NOTICE, &small, nullptr);
    const uint32_t frame = Child(72);
    FrameBroadcastMsg(UI_MSG_CHAR_NOTICE, &big, nullptr);
    EXPECT_EQ(Child(72), frame);
    EXPECT_EQ(FrameGetUserData(frame), 1u);
    // Big, it reports no placement: preference 92 stays.
    const std::vector<PrefWindow> before = Windows();
    Moved(frame, {FRAME_ANCHOR_LEFT, 5, 5, 5, 5});
    EXPECT_TRUE(Same(before, Windows()));
    // A small kind to the big window only feeds it.
    FrameBroadcastMsg(UI_MSG_CHAR_NOTICE, &small, nullptr);
    EXPECT_EQ(FrameGetUserData(frame), 1u);
    uintptr_t record = 0;
    EXPECT_TRUE(GmWindowLastMsg(frame, 70, &record));
    EXPECT_EQ(record, reinterpret_cast<uintptr_t>(&small));
    // A new turn closes the open window and the NPC dialogs first.
    GmViewShowFloatingDialog(m_view, DLG_NPC_INTERACT, true, nullptr);
    CharUiNoticeHead turn{3, 77, 0, 1};
    FrameBroadcastMsg(UI_MSG_CHAR_NOTICE, &turn, nullptr);
    EXPECT_FALSE(FrameIsValid(frame));
    EXPECT_NE(Child(72), 0u);
    EXPECT_EQ(FrameGetUserData(Child(72)), 0u);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_NPC_INTERACT), 0u);
    EXPECT_EQ(GmViewGetData()->npcAgent, 77u);
}

// The server names a pet: the controlled character's opens row 30 with
// the pet; a pet the character client does not know opens nothing and is
// logged. Closing asks each commander which pet it shows.
TEST_F(UiGameDialogs, PetCommandersOpenForKnownPetsAndCloseByTheirPet) {
    LogQueueNode* log = LogQueueOpen(0);
    uint32_t unknown = 42;
    FrameBroadcastMsg(0x100001ad, &unknown, nullptr);
    for (uint32_t code = 48; code <= 55; ++code)
        EXPECT_EQ(Child(code), 0u) << code;
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"no pet 42"));
    LogQueueClose(log);

    CharCliOnMsg179(9, DLG_TEST_AGENT, u"Rex", 0, 0, 1);
    uint32_t pet = 9;
    FrameBroadcastMsg(0x100001ad, &pet, nullptr);
    const uint32_t commander = Child(48);
    ASSERT_NE(commander, 0u);
    EXPECT_EQ(GmWindowFind(commander)->createParam, 9u);
    FrameBroadcastMsg(0x100001aa, &unknown, nullptr);
    EXPECT_NE(Child(48), 0u) << "it shows another pet";
    FrameBroadcastMsg(0x100001aa, &pet, nullptr);
    EXPECT_EQ(Child(48), 0u);

    // A hero's pet: row 31 + its hero's commander slot; without a
    // commander nothing opens.
    const uint32_t zero[5] = {};
    CharCliOnMsg115(3, 9, 1, 4, 0x33, 0x44, 0, 0, 0, zero, zero, nullptr);
    CharCliOnMsg114(3, 11, 41, 0);
    CharCliOnMsg179(10, 11, u"Wolf", 0, 0, 1);
    uint32_t heroPet = 10;
    FrameBroadcastMsg(0x100001ad, &heroPet, nullptr);
    for (uint32_t code = 48; code <= 55; ++code)
        EXPECT_EQ(Child(code), 0u) << code;
    GmContextGet()->heroCommanders.Add({1, 2, 3});
    FrameBroadcastMsg(0x100001ad, &heroPet, nullptr);
    ASSERT_NE(Child(GMVIEW_DIALOG_CODE_BASE + DLG_PET_COMMANDER_HERO + 2), 0u);
    EXPECT_EQ(GmWindowFind(Child(51))->createParam, 10u);
}

// The party window: a player away from outposts toggles it; in an outpost
// the toggle only brings an open one forward; an observer's toggle hides
// and shows it by the player's reason and keeps the choice (flag 36).
TEST_F(UiGameDialogs, ThePartyWindowTogglesByMapAndViewer) {
    PartyTestMakeOwnParty(7, {1});
    MakeView(MISSION_MAP_GAME);
    GmViewTogglePartyWindow(m_view);
    const uint32_t party = Child(CONTROL_PARTY_MAIN);
    ASSERT_NE(party, 0u);
    EXPECT_TRUE(FrameHasClass(party, GmPartyWindowProc));
    GmViewTogglePartyWindow(m_view);
    EXPECT_EQ(Child(CONTROL_PARTY_MAIN), 0u);

    MakeView(MISSION_MAP_OUTPOST);
    GmViewTogglePartyWindow(m_view);
    EXPECT_EQ(Child(CONTROL_PARTY_MAIN), 0u) << "an outpost's toggle opens nothing";
    GmViewShowPartyWindow(m_view, true);
    GmViewTogglePartyWindow(m_view);
    EXPECT_NE(Child(CONTROL_PARTY_MAIN), 0u) << "nor closes";

    MakeView(MISSION_MAP_OUTPOST, true);
    ASSERT_EQ(Child(CONTROL_PARTY_MAIN), 0u);
    PrefSetFlag(36, 1);
    GmViewTogglePartyWindow(m_view);
    EXPECT_EQ(GmViewGetData()->hide[CONTROL_PARTY_MAIN], 1u);
    EXPECT_EQ(PrefGetFlag(36), 0u);
    GmViewTogglePartyWindow(m_view);
    EXPECT_EQ(GmViewGetData()->hide[CONTROL_PARTY_MAIN], 0u);
    EXPECT_EQ(PrefGetFlag(36), 1u);
    EXPECT_EQ(Child(CONTROL_PARTY_MAIN), 0u) << "an observer watching no match has no party to show";
}

// The world map fades in, is full after its timer (the HUD hidden for it,
// view flag 0x80000) and shows the HUD again when it closes from there.
TEST_F(UiGameDialogs, TheWorldMapOpensFullAndClosesBack) {
    EXPECT_FALSE(GmViewIsWorldMapFull(m_view));
    GmViewShowWorldMap(m_view, true);
    const uint32_t map = Child(CONTROL_WORLD_MAP);
    ASSERT_NE(map, 0u);
    EXPECT_TRUE(FrameHasClass(map, GmWorldMapProc));
    EXPECT_EQ(FrameGetUserData(map), GMVIEW_WORLD_MAP_OPENING);
    uintptr_t value = 0;
    EXPECT_TRUE(GmWindowLastMsg(map, 70, &value));
    EXPECT_EQ(value, 1u);
    FrameMsgTimer timer{1, 0.3f};
    FrameSendInternal(FrameFromId(m_view), FRAME_MSG_TIMER, &timer, nullptr);
    EXPECT_TRUE(GmViewIsWorldMapFull(m_view));
    EXPECT_TRUE(GmViewGetData()->flags & GMVIEW_FLAG_WORLD_MAP);
    EXPECT_FALSE(FrameIsShown(Child(12))) << "the chat is hidden under it";
    EXPECT_TRUE(FrameIsShown(map));
    GmViewShowWorldMap(m_view, false);
    EXPECT_FALSE(GmViewGetData()->flags & GMVIEW_FLAG_WORLD_MAP);
    EXPECT_TRUE(FrameIsShown(Child(12)));
    EXPECT_EQ(FrameGetUserData(map), GMVIEW_WORLD_MAP_CLOSED);
    EXPECT_TRUE(GmWindowLastMsg(map, 70, &value));
    EXPECT_EQ(value, 0u);
    // Opened again while it fades out, it stays; closed, it goes at the
    // end of its fade.
    GmViewShowWorldMap(m_view, true);
    EXPECT_EQ(Child(CONTROL_WORLD_MAP), map);
    FrameRender(0.5f);
    FrameRender(0.1f);  // a fade that destroys does so a render later
    EXPECT_TRUE(FrameIsValid(map));
    EXPECT_EQ(FrameGetUserData(map), GMVIEW_WORLD_MAP_OPENING);
    GmViewShowWorldMap(m_view, false);
    FrameRender(0.5f);
    FrameRender(0.1f);
    EXPECT_FALSE(FrameIsValid(map));

    // The toggle by the map's state.
    struct Case {
        uint32_t state;  // 3: no frame
        uint32_t after;
    } cases[] = {{3, GMVIEW_WORLD_MAP_OPENING},
                 {GMVIEW_WORLD_MAP_OPENING, GMVIEW_WORLD_MAP_CLOSED},
                 {GMVIEW_WORLD_MAP_FULL, GMVIEW_WORLD_MAP_CLOSED},
                 {GMVIEW_WORLD_MAP_CLOSED, GMVIEW_WORLD_MAP_OPENING}};
    for (const Case& c : cases) {
        if (const uint32_t old = Child(CONTROL_WORLD_MAP))
            FrameDestroy(old);
        GmViewGetData()->flags &= ~GMVIEW_FLAG_WORLD_MAP;
        if (c.state != 3) {
            GmViewShowWorldMap(m_view, true);
            FrameSetUserData(Child(CONTROL_WORLD_MAP), c.state);
        }
        GmViewToggleWorldMap(m_view);
        ASSERT_NE(Child(CONTROL_WORLD_MAP), 0u) << c.state;
        EXPECT_EQ(FrameGetUserData(Child(CONTROL_WORLD_MAP)), c.after) << c.state;
    }
    FrameSetUserData(Child(CONTROL_WORLD_MAP), 7);
    EXPECT_ASSERT(GmViewToggleWorldMap(m_view), "No valid case for switch variable 'worldMapState'");
}

}  // namespace

// A new key table re-titles the open dialogs with the key that now stands
// for their command; a dialog whose command lost its key keeps the last.
TEST_F(UiGameDialogs, ANewKeyTableRetitlesTheOpenDialogs) {
    constexpr uint32_t INVENTORY_COMMAND = 139;
    const uint32_t frame = GmViewShowFloatingDialog(m_view, DLG_INVENTORY, true, nullptr);
    ASSERT_NE(frame, 0u);
    auto hotkey = [&] { return std::u16string(FrameNcGetCodedHotkey(frame)); };
    uint32_t table[FRAME_KEYS];
    FrameGetKeyRemapTable(FRAME_KEYS, table);
    for (uint32_t& key : table)
        if (key == INVENTORY_COMMAND)
            key = 0;
    for (uint32_t osKey : {75u, 74u}) {
        table[osKey] = INVENTORY_COMMAND;
        FrameSetKeyRemapTable(FRAME_KEYS, table);
        EXPECT_EQ(hotkey(), std::u16string(ConstKeyGetName(osKey))) << osKey;
        table[osKey] = 0;
    }
    FrameSetKeyRemapTable(FRAME_KEYS, table);
    EXPECT_EQ(hotkey(), std::u16string(ConstKeyGetName(74)));
}
