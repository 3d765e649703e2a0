// The game view answers its children and the drags into the world: items
// leave the character only after the player confirmed, an observer's party
// frames spawn up to the observed parties, and the item, trade and party
// messages carry on what a window started.
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charreq.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/mission/missionmsggen.h"
#include "qv/mission/missionteam.h"
#include "qv/mission/missiontest.h"
#include "qv/party/partycli.h"
#include "qv/party/partytest.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmitemhelpers.h"
#include "qv/ui/game/gmviewnotify.h"
#include "qv/ui/game/gmviewnotifytest.h"
#include "qv/ui/game/compass/gmcompass.h"
#include "qv/ui/game/gmagentwnd.h"
#include "qv/ui/game/gmwindowint.h"
#include "qv/ui/game/inventory/gminventory.h"
#include "qv/ui/game/party/gmparty.h"

namespace {

// Items of inventory 1: carried bag 11 (bag slot 0, four slots) holds the
// single item 1 at 0, the stack 2 (five) at 1 and item 6, which may not
// be dropped, at 2; bag 13 (bag slot 1, the bag of item 4) holds item 5 at
// slot 0. Items 20 and up are made by the tests. The player carries 7 gold.
enum : uint32_t { ITEM_SINGLE = 1, ITEM_STACK = 2, ITEM_BAG = 4, ITEM_IN_BAG_1 = 5, ITEM_NO_DROP = 6 };
constexpr uint32_t ITEM_GONE = 99;

constexpr uint32_t NOTIFY_CODE_TRADE = GMVIEW_DIALOG_CODE_BASE + DLG_TRADE;
constexpr uint32_t NOTIFY_CODE_TRADE_BUTTON = 112;
constexpr uint32_t UI_MSG_SALVAGE = 0x100000fb, UI_MSG_SALVAGE_KIT = 0x10000100, UI_MSG_MOVE = 0x1000019e;

void PutItem(uint32_t id, uint32_t quantity, uint32_t flags = 0, uint32_t formulaPlusOne = 0,
             std::vector<uint32_t> code = {}) {
    ItemCliTestSendGeneral({id, 0x100 + id, id == ITEM_BAG ? ITEM_TYPE_BAG : 2u, 0, 0, formulaPlusOne, 1, flags, 0});
    ItemCliItemDetails(id, 0, quantity, nullptr, code.data(), uint32_t(code.size()));
}

void ItemWorld() {
    ItemCliResetRecords();
    ItemCliTestReceive(327, {1, 0});
    ItemCliTestReceive(322, {1, 1, 0, 11, 4, 0});
    PutItem(ITEM_SINGLE, 1);
    PutItem(ITEM_STACK, 5);
    PutItem(ITEM_BAG, 1);
    PutItem(ITEM_IN_BAG_1, 1);
    PutItem(ITEM_NO_DROP, 1, 0x100);
    ItemCliTestReceive(329, {1, 1, 13, 1, ITEM_BAG});
    ItemCliTestReceive(321, {1, ITEM_SINGLE, 11, 0});
    ItemCliTestReceive(321, {1, ITEM_STACK, 11, 1});
    ItemCliTestReceive(321, {1, ITEM_NO_DROP, 11, 2});
    ItemCliTestReceive(321, {1, ITEM_IN_BAG_1, 13, 0});
    ItemCliTestReceive(323, {1, 7});
}

class UiGameNotify : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        m_clock.realTime = 1;
        m_clock.ms = 100000;
        PropSet(PROP_SLOT_TIME, &m_clock);
        TimeUseContextClock();
        GmNotifyTestSetRecorder(true);
        ItemWorld();
        MissionCliCtx().playerId = 1;
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        if (m_view)
            FrameDestroy(m_view);
        m_view = 0;
        GmNotifyTestSetRecorder(false);
        MissionCliTestResetTeams();
        GmCamSetMode(0, 0);
        PartyCliReset();
        ItemCliResetRecords();
        CharCliResetRecords();
        MissionCliCtx().playerId = 0;
        TimeUseRealClock();
        PropSet(PROP_SLOT_TIME, nullptr);
        GmHudFixture::TearDown();
    }

    bool Notify(uint32_t child, uint32_t notifyId, void* data = nullptr, void* out = nullptr) {
        FrameMsgNotify n{child, FrameGetCode(child), notifyId, data, out};
        return FrameSendInternal(FrameFromId(m_view), FRAME_MSG_CHILD_NOTIFY, &n, nullptr) == 0 && child;
    }
    // A least-form child of the view, made as its owner window would.
    uint32_t MakeChild(uint32_t code, FrameProc proc) { return FrameCreate(m_view, 0, code, proc, nullptr); }
    static std::vector<GmNotifyTestCall> Calls() { return GmNotifyTestTakeCalls(); }
    static CharCliUnsentRequest Unsent() {
        const CharCliUnsentRequest r = CharCliGetUnsentRequest();
        CharCliCtx()->unsent = {};
        return r;
    }
    // The first text id of a message box's text.
    static uint32_t BoxTextId(uint32_t box) {
        CArray<char16_t> text;
        CtlTextMlGetCodedText(CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT)), &text);
        return text.Count() ? CodedTextId(text.Ptr()) : 0;
    }
    unsigned Severity2() {
        unsigned count = 0;
        int severity;
        while (LogQueueRead(m_log, &severity))
            count += severity == 2;
        return count;
    }
    int32_t Query(uint32_t kind, const void* data, int32_t answer = -7) {
        FrameMsgDragTarget drop{10, 20, kind, const_cast<void*>(data), &answer, 0, 0};
        FrameSendInternal(FrameFromId(m_view), FRAME_MSG_DRAG_QUERY, &drop, nullptr);
        return answer;
    }
    void Drop(uint32_t kind, const void* data, int32_t answer) {
        FrameMsgDragTarget drop{10, 20, kind, const_cast<void*>(data), &answer, 0, 0};
        FrameSendInternal(FrameFromId(m_view), FRAME_MSG_DROP, &drop, nullptr);
    }

    TimeContext m_clock{};
    LogQueueNode* m_log = nullptr;
};

// A single item asks while a trade runs (1111), within a minute of the last
// trade activity (1112; a new map counts as 7.5 s after one), and drops at
// once later; a stack always opens the split dialog. The box answers with
// the item it asked about.
TEST_F(UiGameNotify, ADroppedItemAsksWithinAMinuteOfTrading) {
    MakeView(MISSION_MAP_GAME);
    GmViewConfirmItemDrop(m_view, ITEM_SINGLE);
    uint32_t box = Child(GMVIEW_CHILD_CONFIRM_DROP);
    ASSERT_NE(box, 0u) << "a fresh map is 7.5 s after a trade";
    EXPECT_EQ(BoxTextId(box), 1112u);
    EXPECT_EQ(FrameGetUserData(box), ITEM_SINGLE);
    EXPECT_EQ(FrameTestStyles(box, 0x94000), 0x94000u);
    TimeAdvance(52000);
    GmViewConfirmItemDrop(m_view, ITEM_SINGLE);
    EXPECT_NE(Child(GMVIEW_CHILD_CONFIRM_DROP), 0u) << "52.5 s into the map it still asks";
    EXPECT_EQ(Unsent().kind, CHAR_UNSENT_NONE);

    const uint32_t trade = MakeChild(NOTIFY_CODE_TRADE, GmDlgTradeProc);
    EXPECT_TRUE(Notify(trade, 6)) << "trade activity";
    TimeAdvance(30000);
    GmViewConfirmItemDrop(m_view, ITEM_SINGLE);
    EXPECT_EQ(BoxTextId(Child(GMVIEW_CHILD_CONFIRM_DROP)), 1112u);
    GmWindowSetAnswer(trade, 71, {1});
    GmViewConfirmItemDrop(m_view, ITEM_SINGLE);
    EXPECT_EQ(BoxTextId(Child(GMVIEW_CHILD_CONFIRM_DROP)), 1111u) << "a trade in progress";
    GmViewConfirmItemDrop(m_view, ITEM_STACK);
    const uint32_t split = Child(GMVIEW_CHILD_SPLIT_DROP);
    ASSERT_NE(split, 0u) << "a stack splits, even while trading";
    EXPECT_TRUE(FrameHasClass(split, GmItemSplitProc));
    EXPECT_EQ(FrameGetUserData(split), ITEM_STACK);

    GmWindowSetAnswer(trade, 71, {0});
    TimeAdvance(31000);
    FrameDestroy(Child(GMVIEW_CHILD_CONFIRM_DROP));
    GmViewConfirmItemDrop(m_view, ITEM_SINGLE);
    EXPECT_EQ(Child(GMVIEW_CHILD_CONFIRM_DROP), 0u);
    const CharCliUnsentRequest dropped = Unsent();
    EXPECT_EQ(dropped.kind, CHAR_UNSENT_DROP_ITEM) << "61 s after the trade it drops at once";
    EXPECT_EQ(dropped.a, ITEM_SINGLE);

    // The box's yes drops its item, unless the item went meanwhile.
    Notify(trade, 6);
    GmViewConfirmItemDrop(m_view, ITEM_SINGLE);
    Notify(Child(GMVIEW_CHILD_CONFIRM_DROP), DLG_MSG_NOTIFY_NO);
    EXPECT_EQ(Unsent().kind, CHAR_UNSENT_NONE);
    GmViewConfirmItemDrop(m_view, ITEM_SINGLE);
    Notify(Child(GMVIEW_CHILD_CONFIRM_DROP), DLG_MSG_NOTIFY_YES);
    EXPECT_EQ(Unsent().kind, CHAR_UNSENT_DROP_ITEM);
    GmViewConfirmItemDrop(m_view, ITEM_SINGLE);
    ItemCliItemDestroy(ITEM_SINGLE);
    Notify(Child(GMVIEW_CHILD_CONFIRM_DROP), DLG_MSG_NOTIFY_YES);
    EXPECT_EQ(Unsent().kind, CHAR_UNSENT_NONE);
}

// Salvage by the item's formula and flags and the kit's tool kind.
TEST_F(UiGameNotify, SalvageRefusesConfirmsOrSalvagesByItemAndKit) {
    MakeView(MISSION_MAP_GAME);
    PutItem(30, 1, 0, 0, {(606u << 20) | (3u << 8)});  // an expert's kit
    PutItem(31, 1, 0, 0, {(606u << 20) | (1u << 8)});
    enum Outcome { REFUSED, SALVAGED, BOX_98, BOX_99, DIALOG_40 };
    struct Case {
        uint32_t formulaPlusOne, flags, kit;
        Outcome outcome;
    };
    const Case cases[] = {
        {0, 0, 31, REFUSED},                 // no formula
        {5, 0x100, 31, REFUSED},             // 0x1100 holds
        {0, 0x10000, 31, DIALOG_40},         // not salvageable, but special
        {5, 0, 31, SALVAGED},
        {5, 0x20000, 31, DIALOG_40},         // upgrades
        {5, 0x800000, 31, BOX_99},
        {0, 0x4000000 | 0x800000, 31, BOX_99},
        {5, 0, 30, SALVAGED},
        {5, 0x400000, 30, BOX_98},
        {0, 0x100000, 30, SALVAGED},         // special without upgrades
        {0, 0, 30, REFUSED},
        {5, 0x20000, 0, DIALOG_40},          // no kit named
    };
    uint32_t id = 40;
    for (const Case& c : cases) {
        PutItem(++id, 1, c.flags, c.formulaPlusOne);
        uint32_t kit[2] = {c.kit, id};
        FrameBroadcastMsg(UI_MSG_SALVAGE_KIT, kit, nullptr);
        uint32_t record[4] = {7, id, 8, 9};
        FrameBroadcastMsg(UI_MSG_SALVAGE, record, nullptr);
        const std::vector<GmNotifyTestCall> calls = Calls();
        const uint32_t box98 = Child(GMVIEW_CHILD_SALVAGE_CONFIRM), box99 = Child(GMVIEW_CHILD_SALVAGE_RARE);
        const uint32_t dialog = Child(GMVIEW_DIALOG_CODE_BASE + 40);
        SCOPED_TRACE(testing::Message() << "formula+1 " << c.formulaPlusOne << " flags " << std::hex << c.flags
                                        << std::dec << " kit " << c.kit);
        switch (c.outcome) {
            case REFUSED:
                EXPECT_EQ(calls, std::vector<GmNotifyTestCall>{{GMNOTIFY_CALL_ITEM_126}});
                break;
            case SALVAGED:
                EXPECT_EQ(calls, std::vector<GmNotifyTestCall>{{GMNOTIFY_CALL_ITEM_128}});
                break;
            case BOX_98:
                ASSERT_NE(box98, 0u);
                EXPECT_EQ(BoxTextId(box98), 31618u);
                EXPECT_EQ(FrameTestStyles(box98, 0x254030), 0x254030u);
                break;
            case BOX_99:
                ASSERT_NE(box99, 0u);
                EXPECT_EQ(BoxTextId(box99), 44178u);
                break;
            case DIALOG_40: {
                ASSERT_NE(dialog, 0u);
                const GmWindowState* state = GmWindowFind(dialog);
                ASSERT_TRUE(state);
                EXPECT_EQ(state->proc, GmSalvageProc);
                break;
            }
        }
        if (c.outcome != REFUSED && c.outcome != SALVAGED)
            EXPECT_TRUE(calls.empty());
        EXPECT_EQ(box98 != 0, c.outcome == BOX_98);
        EXPECT_EQ(box99 != 0, c.outcome == BOX_99);
        EXPECT_EQ(dialog != 0, c.outcome == DIALOG_40);
        for (uint32_t code : {GMVIEW_CHILD_SALVAGE_CONFIRM, GMVIEW_CHILD_SALVAGE_RARE, GMVIEW_DIALOG_CODE_BASE + 40})
            if (const uint32_t child = Child(code))
                FrameDestroy(child);
    }

    // The boxes' answers: yes salvages (98) or continues the pending use
    // (99), no cancels.
    uint32_t kit[2] = {30, 45};
    FrameBroadcastMsg(UI_MSG_SALVAGE_KIT, kit, nullptr);
    PutItem(60, 1, 0x400000, 5);
    uint32_t record[4] = {0, 60, 0, 0};
    FrameBroadcastMsg(UI_MSG_SALVAGE, record, nullptr);
    Notify(Child(GMVIEW_CHILD_SALVAGE_CONFIRM), DLG_MSG_NOTIFY_YES);
    EXPECT_EQ(Calls(), std::vector<GmNotifyTestCall>{{GMNOTIFY_CALL_ITEM_128}});
    FrameBroadcastMsg(UI_MSG_SALVAGE, record, nullptr);
    Notify(Child(GMVIEW_CHILD_SALVAGE_CONFIRM), DLG_MSG_NOTIFY_NO);
    EXPECT_EQ(Calls(), std::vector<GmNotifyTestCall>{{GMNOTIFY_CALL_ITEM_126}});
    uint32_t use[4] = {60, 1, 2, 3};
    FrameBroadcastMsg(0x100001a1, use, nullptr);
    EXPECT_EQ(ItemCliGetUseRequest().stage, uint32_t(ITEM_USE_STARTED));
    PutItem(61, 1, 0x800000, 5);
    kit[0] = 31;
    FrameBroadcastMsg(UI_MSG_SALVAGE_KIT, kit, nullptr);
    record[1] = 61;
    FrameBroadcastMsg(UI_MSG_SALVAGE, record, nullptr);
    Notify(Child(GMVIEW_CHILD_SALVAGE_RARE), DLG_MSG_NOTIFY_YES);
    EXPECT_EQ(ItemCliGetUseRequest().stage, uint32_t(ITEM_USE_PENDING_CONTINUED));
    EXPECT_TRUE(Calls().empty());

    // An item gone before the message comes salvages nothing.
    record[1] = ITEM_GONE;
    FrameBroadcastMsg(UI_MSG_SALVAGE, record, nullptr);
    EXPECT_TRUE(Calls().empty());
}

// What the view answers a drag over the world, by drag kind, map kind and
// cinematic; kinds it does not take keep the dragging window's answer.
TEST_F(UiGameNotify, TheDropQueryAnswersByKindAndMap) {
    const uint32_t single = ITEM_SINGLE, noDrop = ITEM_NO_DROP, inBag1 = ITEM_IN_BAG_1, stack = ITEM_STACK;
    const uint32_t kind8[3] = {0, 0, 7}, kind8Is8[3] = {0, 0, 8};
    struct Case {
        uint32_t mapKind;
        bool cinematic;
        uint32_t kind;
        const void* data;
        int32_t answer;
    };
    const Case cases[] = {
        {1, false, 0, nullptr, 1},
        {1, false, 1, nullptr, -7},  {1, false, 2, nullptr, -7}, {1, false, 4, nullptr, -7},
        {1, false, 11, nullptr, -7}, {1, false, 3, nullptr, 5},  {0, false, 3, nullptr, 0},
        {1, true, 3, nullptr, 0},    {1, false, 5, &single, 5},  {1, false, 5, &noDrop, 0},
        {0, false, 5, &single, 0},   {1, true, 5, &single, 0},   {1, false, 6, &inBag1, 5},
        {1, false, 6, &stack, 0},    // bag slot 0
        {0, false, 6, &inBag1, 0},   {1, false, 7, nullptr, 5},  {0, false, 8, kind8, 5},
        {1, false, 8, kind8, -7},    {0, false, 8, kind8Is8, -7}, {0, false, 9, nullptr, 9},
        {0, false, 10, nullptr, 10}, {1, false, 15, nullptr, -7},  // no highlighted agent
    };
    for (const Case& c : cases) {
        MakeView(c.mapKind);
        GmCamSetMode(0, c.cinematic);
        EXPECT_EQ(Query(c.kind, c.data), c.answer)
            << "map " << c.mapKind << " cinematic " << c.cinematic << " kind " << c.kind;
    }
    GmCamSetMode(0, 0);
    MakeView(1);
    Query(15, nullptr);
    const GmViewData& view = *GmViewGetData();
    EXPECT_EQ(view.flags & 0x301u, 0x301u) << "the pointer stored, the hover narrowed";
    EXPECT_EQ(view.pointer[0], 10.0f);
    EXPECT_EQ(view.pointer[1], 20.0f);
}

// Drops: gold asks for an amount from 2 on and drops a single coin at
// once, an item asks as above, an object needs its gadget.
TEST_F(UiGameNotify, DropsAskOrActByKind) {
    MakeView(MISSION_MAP_GAME);
    Drop(3, nullptr, 5);
    const uint32_t gold = Child(GMVIEW_CHILD_GOLD_DROP);
    ASSERT_NE(gold, 0u);
    EXPECT_TRUE(FrameHasClass(gold, GmGoldDropProc));
    uint32_t amount = 9;
    Notify(gold, 6, &amount);
    CharCliUnsentRequest r = Unsent();
    EXPECT_EQ(r.kind, CHAR_UNSENT_DROP_GOLD);
    EXPECT_EQ(r.a, 7u) << "no more than the player carries";
    FrameDestroy(gold);
    ItemCliTestReceive(338, {1, 6});  // 7 - 6: one coin left
    Drop(3, nullptr, 5);
    EXPECT_EQ(Child(GMVIEW_CHILD_GOLD_DROP), 0u);
    r = Unsent();
    EXPECT_EQ(r.kind, CHAR_UNSENT_DROP_GOLD);
    EXPECT_EQ(r.a, 1u);
    Drop(3, nullptr, 0);
    EXPECT_EQ(Unsent().kind, CHAR_UNSENT_NONE) << "a refused drag drops nothing";

    const uint32_t stack = ITEM_STACK;
    Drop(5, &stack, 5);
    const uint32_t split = Child(GMVIEW_CHILD_SPLIT_DROP);
    ASSERT_NE(split, 0u);
    uint32_t answer[2] = {ITEM_STACK, 9};
    Notify(split, 6, answer);
    r = Unsent();
    EXPECT_EQ(r.kind, CHAR_UNSENT_DROP_ITEM_AMOUNT);
    EXPECT_EQ(r.b, 5u) << "no more than the stack holds";
    answer[0] = ITEM_GONE;
    Notify(split, 6, answer);
    EXPECT_EQ(Unsent().kind, CHAR_UNSENT_NONE);


    // Onto the compass, and an object onto a highlighted gadget only.
    uint32_t compass = Child(13);
    if (!compass)
        compass = MakeChild(13, GmCompassProc);
    Drop(0, nullptr, 1);
    uintptr_t record = 0;
    EXPECT_TRUE(GmWindowLastMsg(compass, 70, &record));
    EXPECT_NE(record, 0u);
    const uint32_t object = 77;
    Drop(15, &object, 15);
    EXPECT_EQ(Unsent().kind, CHAR_UNSENT_NONE) << "no agent highlighted";
}

// Observers: a party frame spawns below its source while fewer frames show
// than parties are watched, the party window counted; closing the last one
// clears the preference that shows the party window.
TEST_F(UiGameNotify, ObserversSpawnPartyFramesUpToTheWatchedParties) {
    MakeView(MISSION_MAP_GAME, true);
    for (uint32_t party : {5u, 6u, 7u})
        EXPECT_EQ(MissionCliOnMsg434(MissionTestRec(434).U(party).U(party).U(0).U(1).U(0).S(u"T", 20).Data(), nullptr),
                  1);
    ASSERT_EQ(MissionCliGetObservedPartyCount(), 3u);
    PrefSetFlag(36, 1);
    GmViewShowPartyWindow(m_view, true);
    const uint32_t party = Child(CONTROL_PARTY_MAIN);
    ASSERT_NE(party, 0u);
    FrameSetPosition(party, {100, 300}, {200, 80});
    FrameSetDefSize(party, {150, 60});
    FrameLayoutPass();

    FrameRectF rect{20, 10, 60, 70};  // in the party window's client rectangle
    for (int i = 0; i < 4; ++i)
        Notify(party, 7, &rect);
    EXPECT_EQ(GmViewGetData()->spawnedParties, 2u) << "two more beside the party window make three";
    uint32_t spawned[2] = {};
    unsigned count = 0;
    for (uint32_t child = FrameGetRelative(m_view, FRAME_REL_FIRST_CHILD, 0); child;
         child = FrameGetRelative(m_view, FRAME_REL_NEXT_CHILD, child))
        if (FrameGetCode(child) == CONTROL_PARTY_SPAWNED && count < 2)
            spawned[count++] = child;
    ASSERT_EQ(count, 2u);
    uintptr_t sent = 0;
    EXPECT_TRUE(GmWindowLastMsg(spawned[0], 72, &sent));
    EXPECT_EQ(sent, reinterpret_cast<uintptr_t>(&rect));
    FrameLayoutPass();
    const FrameRectF partyRect = FrameGetClientRect(party);
    const FrameRectF frame = FrameGetFrameRect(spawned[0]);
    EXPECT_FLOAT_EQ((frame.x0 + frame.x1) / 2, partyRect.x0 + 40) << "centred under the rectangle";
    EXPECT_FLOAT_EQ(frame.y1, partyRect.y0 + 10) << "its top at the rectangle's bottom";
    EXPECT_FLOAT_EQ(frame.x1 - frame.x0, 200);
    EXPECT_FLOAT_EQ(FrameGetDefSize(spawned[0]).w, 150);

    Notify(party, 6);
    EXPECT_NE(GmViewGetData()->hide[CONTROL_PARTY_MAIN] & 1, 0) << "the party window hides";
    EXPECT_EQ(PrefGetFlag(36), 1u);
    Notify(spawned[0], 6);
    EXPECT_EQ(PrefGetFlag(36), 1u) << "one spawned frame still shows";
    Notify(party, 7, &rect);
    EXPECT_EQ(GmViewGetData()->spawnedParties, 2u) << "a hidden party window leaves room for one";
    Notify(spawned[0], 6);
    Notify(spawned[1], 6);
    EXPECT_EQ(GmViewGetData()->spawnedParties, 0u);
    EXPECT_EQ(PrefGetFlag(36), 0u);
}

// The item confirmations of the inventory (80-83) and the split dialog of a
// move (107) act on their item with what they answer; a vanished item or a
// bag slot past the bags does nothing.
TEST_F(UiGameNotify, ItemConfirmationsActOnTheirAnswers) {
    MakeView(MISSION_MAP_GAME);
    uint32_t item = ITEM_SINGLE;
    Notify(MakeChild(80, GmConfirmRemovalProc), 6, &item);
    EXPECT_NE(Child(GMVIEW_CHILD_CONFIRM_DROP), 0u) << "80 confirms a drop";

    const uint32_t use = MakeChild(81, GmConfirmRemovalProc);
    Notify(use, 6, &item);
    EXPECT_TRUE(Calls().empty()) << "no agent answered";
    const uint32_t zero[5] = {};
    CharCliOnMsg115(3, 10, 1, 4, 0, 0, 0, 0, 0, zero, zero, u"Koss");
    CharCliOnMsg114(3, 20, 0, 1);  // hero 3 on agent 20
    GmWindowSetAnswer(use, 71, {20});
    Notify(use, 6, &item);
    EXPECT_EQ(Calls(), (std::vector<GmNotifyTestCall>{{GMNOTIFY_CALL_USE_ON_AGENT, 20, ITEM_SINGLE}}));
    Severity2();
    const uint32_t move = MakeChild(82, GmConfirmRemovalProc);
    GmWindowSetAnswer(move, 72, {1, 1});
    item = ITEM_STACK;
    Notify(move, 6, &item);
    EXPECT_EQ(Calls(), (std::vector<GmNotifyTestCall>{{GMNOTIFY_CALL_MOVE, ITEM_STACK, 1, 1}})) << "the whole stack";
    GmWindowSetAnswer(move, 72, {21, 0});
    Notify(move, 6, &item);
    EXPECT_TRUE(Calls().empty()) << "bag slot 21 is none";
    item = ITEM_GONE;
    GmWindowSetAnswer(move, 72, {1, 1});
    Notify(move, 6, &item);
    EXPECT_TRUE(Calls().empty());

    const uint32_t split = MakeChild(83, GmConfirmRemovalProc);
    GmWindowSetAnswer(split, 72, {1, 1});
    item = ITEM_STACK;
    Notify(split, 6, &item);
    const uint32_t dialog = Child(GMVIEW_CHILD_SPLIT_MOVE);
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(FrameGetUserData(dialog), ITEM_STACK);
    uint32_t answer[2] = {ITEM_STACK, 3};
    Notify(dialog, 6, answer);
    EXPECT_EQ(Calls(), (std::vector<GmNotifyTestCall>{{GMNOTIFY_CALL_MOVE_QUANTITY, ITEM_STACK, 3, 1, 1}}))
        << "the split dialog keeps the {bag, slot} it was given";

    // The view's move message: a split asks, a plain move takes the stack.
    GmViewMoveRecord record{ITEM_STACK, 0, 3, 1};
    FrameBroadcastMsg(UI_MSG_MOVE, &record, nullptr);
    EXPECT_NE(Child(GMVIEW_CHILD_SPLIT_MOVE), dialog);
    EXPECT_TRUE(Calls().empty());
    record.split = 0;
    FrameBroadcastMsg(UI_MSG_MOVE, &record, nullptr);
    EXPECT_EQ(Calls(), (std::vector<GmNotifyTestCall>{{GMNOTIFY_CALL_MOVE, ITEM_STACK, 0, 3}}));
    record.bagSlot = 40;
    FrameBroadcastMsg(UI_MSG_MOVE, &record, nullptr);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Severity2(), 2u) << "bag slots 21 and 40";
}

// The floating dialogs' notifications: close, and the inventory's, the
// aggregate's, the map's, the mission selection's and the trade's.
TEST_F(UiGameNotify, FloatingDialogNotificationsReachTheirWindows) {
    MakeView(MISSION_MAP_OUTPOST);
    const uint32_t inventory = GmViewShowFloatingDialog(m_view, DLG_INVENTORY, true, nullptr);
    ASSERT_NE(inventory, 0u);
    EXPECT_TRUE(Notify(inventory, FRAME_NOTIFY_CLOSE));
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY), 0u);

    const uint32_t shown = GmViewShowFloatingDialog(m_view, DLG_INVENTORY, true, nullptr);
    const uint32_t aggregate = GmViewShowFloatingDialog(m_view, 19, true, nullptr);
    ASSERT_NE(aggregate, 0u);
    uintptr_t param = 0;
    EXPECT_TRUE(GmWindowLastMsg(Child(35), 70, &param)) << "the aggregate's creation told the inventory";
    uint32_t exists = 0;
    Notify(shown, 8, nullptr, &exists);
    EXPECT_EQ(exists, 1u);
    PrefSetWindowVisible(64, true);
    Notify(shown, 7);
    EXPECT_EQ(Child(37), 0u);
    EXPECT_FALSE(PrefIsWindowVisible(64));
    EXPECT_TRUE(GmWindowLastMsg(Child(35), 71, &param)) << "and its end";
    Notify(shown, 8, nullptr, &exists);
    EXPECT_EQ(exists, 0u);
    Notify(shown, 9);
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + 21), 0u);
    Notify(shown, 10);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + 38), 0u) << "only for a player of flag 11";

    const uint32_t map = GmViewShowFloatingDialog(m_view, DLG_MAP_WINDOW, true, nullptr);
    uint32_t compass = Child(13);
    if (!compass)
        compass = MakeChild(13, GmCompassProc);
    uint32_t data[2] = {4, 5};
    Notify(map, 6, data);
    EXPECT_TRUE(GmWindowLastMsg(compass, 71, &param));
    EXPECT_EQ(param, reinterpret_cast<uintptr_t>(data));

    // Trade: activity, the inventory beside it with the button hidden, and
    // the button back when the dialog goes (no target to trade with here).
    const uint32_t trade = GmViewShowFloatingDialog(m_view, DLG_TRADE, true, nullptr);
    ASSERT_NE(trade, 0u);
    TimeAdvance(5000);
    Notify(trade, 6);
    EXPECT_EQ(GmViewGetData()->tradeTime, TimeGetMs());
    Notify(trade, 7);
    EXPECT_NE(GmViewGetData()->hide[NOTIFY_CODE_TRADE_BUTTON] & 1, 0);
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY), 0u);
    FrameDestroy(trade);
    EXPECT_NE(GmViewGetData()->hide[NOTIFY_CODE_TRADE_BUTTON] & 1, 0) << "no target: no trade";
}

// The party's messages for the battle dialog (row 27, child 45), which only
// the party's leader sees, and the party window's hiding for a match.
TEST_F(UiGameNotify, PartyBattleDialogFollowsTheLeadersMessages) {
    ConstMissionClientData mission{};
    mission.successor = MISSIONS;
    mission.nameTextId = 100298;
    mission.flags = 0x80000;
    MakeView(MISSION_MAP_OUTPOST);
    ConstMissionTestSetRecord(TEST_MISSION, &mission);
    uint32_t show = 1;
    FrameBroadcastMsg(0x100001a3, &show, nullptr);
    EXPECT_EQ(Child(45), 0u) << "not the leader";
    PartyTestMakeOwnParty(3, {1, 2}, true);
    ASSERT_TRUE(PartyCliGetFlag7());
    FrameBroadcastMsg(0x100001a3, &show, nullptr);
    EXPECT_NE(Child(45), 0u);
    uint32_t waiting = 0;
    FrameBroadcastMsg(UI_MSG_PARTY_WAITING, &waiting, nullptr);
    EXPECT_EQ(Child(45), 0u) << "no longer waiting: the dialog goes";

    uint32_t match = 1;
    FrameBroadcastMsg(UI_MSG_PARTY_MATCH, &match, nullptr);
    EXPECT_NE(GmViewGetData()->hide[CONTROL_PARTY_MAIN] & 1, 0);
    match = 0;
    FrameBroadcastMsg(UI_MSG_PARTY_MATCH, &match, nullptr);
    EXPECT_EQ(GmViewGetData()->hide[CONTROL_PARTY_MAIN] & 1, 0);
}

// Item uses that wait for the player: the pending use starts in the item
// client, takes the agent picked and continues; a gone item does nothing.
// A trade offered to an agent without a view is logged and dropped.
TEST_F(UiGameNotify, PendingItemUsesAndTradeOffersCarryOn) {
    MakeView(MISSION_MAP_GAME);
    uint32_t kit[2] = {ITEM_IN_BAG_1, ITEM_SINGLE};
    FrameBroadcastMsg(UI_MSG_SALVAGE_KIT, kit, nullptr);
    uint32_t use[4] = {ITEM_SINGLE, 2, 3, 4};
    FrameBroadcastMsg(0x100001a1, use, nullptr);
    ItemCliUseRequest request = ItemCliGetUseRequest();
    EXPECT_EQ(request.stage, uint32_t(ITEM_USE_STARTED));
    EXPECT_EQ(request.inventoryId, 1u);
    EXPECT_EQ(request.record.itemId, uint32_t(ITEM_SINGLE));
    uint32_t agent = 12;
    FrameBroadcastMsg(0x10000106, &agent, nullptr);
    request = ItemCliGetUseRequest();
    EXPECT_EQ(request.stage, uint32_t(ITEM_USE_CONTINUED));
    EXPECT_EQ(request.record.words[0], 12u);
    EXPECT_EQ(request.record.words[1], 3u);
    EXPECT_EQ(request.kitId, uint32_t(ITEM_IN_BAG_1));
    FrameBroadcastMsg(0x100000fe, nullptr, nullptr);
    EXPECT_EQ(ItemCliGetUseRequest().stage, uint32_t(ITEM_USE_PENDING_CONTINUED));

    ItemCliItemDestroy(ITEM_SINGLE);
    agent = 13;
    FrameBroadcastMsg(0x10000106, &agent, nullptr);
    EXPECT_EQ(ItemCliGetUseRequest().record.words[0], 12u) << "the item went: nothing continues";
    uint32_t onAgent[2] = {ITEM_SINGLE, 5};
    FrameBroadcastMsg(0x1000019d, onAgent, nullptr);
    EXPECT_TRUE(Calls().empty());

    Severity2();
    FrameBroadcastMsg(0x100001a0, reinterpret_cast<void*>(uintptr_t(44)), nullptr);
    EXPECT_EQ(Severity2(), 1u);
    EXPECT_EQ(Unsent().kind, CHAR_UNSENT_NONE);
}

// Notification 11 of the notify text ends the program.
TEST_F(UiGameNotify, TheNotifyTextsYesQuits) {
    MakeView(MISSION_MAP_GAME);
    const uint32_t text = MakeChild(96, GmLevelProgressProc);
    Notify(text, DLG_MSG_NOTIFY_NO);
    EXPECT_TRUE(Calls().empty());
    Notify(text, DLG_MSG_NOTIFY_YES);
    EXPECT_EQ(Calls(), std::vector<GmNotifyTestCall>{{GMNOTIFY_CALL_QUIT}});
}

}  // namespace
