// The game view feeds its windows from the game's messages: the red error
// line, trade requests, the party's registration by viewer, friends made
// from partners, and the dialogs the game asks for.
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charhero.h"
#include "qv/char/charmsggen.h"
#include "qv/const/constkey.h"
#include "qv/comm/commcli.h"
#include "qv/const/constaccount.h"
#include "qv/friend/friend.h"
#include "qv/gadget/gadgetmsggen.h"
#include "qv/item/itemclitest.h"
#include "qv/party/partycli.h"
#include "qv/party/partytest.h"
#include "qv/pref/pref.h"
#include "qv/char/charnotice.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmhudmsg.h"
#include "qv/ui/game/gmoverlay.h"
#include "qv/ui/game/gmhudtest.h"

namespace {

constexpr uint32_t CODE_INVENTORY = GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY;
constexpr uint32_t CODE_TRADE = GMVIEW_DIALOG_CODE_BASE + DLG_TRADE;
constexpr uint32_t CODE_MAP_WINDOW = GMVIEW_DIALOG_CODE_BASE + DLG_MAP_WINDOW;
constexpr uint32_t CODE_TRADE_BUTTON = 112;

struct HeardLine {
    uint32_t channel;
    std::u16string text;
};
std::vector<HeardLine> g_heardLines;

int ChatListenProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_COMM_CHAT_LINE) {
        const auto* line = static_cast<const CommChatLine*>(msg);
        g_heardLines.push_back({line->channel, line->text});
    }
    return FrameDefProc(hdr, msg, out);
}

class UiGameFeed : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        FriendClear();
        MissionCliCtx().playerId = 1;
        CharCliPlayerRecordAt(1).agent = 5;
        MakeView(MISSION_MAP_OUTPOST);
    }
    void TearDown() override {
        if (m_listener)
            FrameDestroy(m_listener);
        GmHudFixture::TearDown();
        PartyCliReset();
        FriendClear();
        CharCliResetRecords();
        ItemCliResetRecords();
        MissionCliCtx().playerId = 0;
    }
    void Listen() {
        g_heardLines.clear();
        const uint32_t listener = FrameCreate(0, 0, 0, ChatListenProc, nullptr);
        FrameRegisterMsg(listener, UI_MSG_COMM_CHAT_LINE);
        m_listener = listener;
    }
    // A hero of the pool, named, activated on the agent.
    static void ActivateHero(uint32_t hero, uint32_t agent) {
        const uint32_t zero[5] = {};
        CharCliOnMsg115(hero, 10, 1, 4, 0, 0, 0, 0, 0, zero, zero, u"Koss");
        CharCliOnMsg114(hero, agent, 0, 1);
    }
    static std::vector<HeardLine> Heard(uint32_t channel) {
        std::vector<HeardLine> lines;
        for (const HeardLine& line : g_heardLines)
            if (line.channel == channel)
                lines.push_back(line);
        g_heardLines.clear();
        return lines;
    }
    uint32_t m_listener = 0;
    static void Broadcast(uint32_t msgId, void* msg, void* out = nullptr) { FrameBroadcastMsg(msgId, msg, out); }
    static void ChatLine(uint32_t channel, uint32_t textId) {
        const char16_t* text = TextBuildCoded(textId, {});
        CommChatLine line{channel, text};
        Broadcast(UI_MSG_COMM_CHAT_LINE, &line);
    }
    static float FadeSeconds(uint32_t frame) { return FrameFromId(frame)->content.duration; }
    static unsigned Severity2(LogQueueNode* log) {
        unsigned count = 0;
        int severity;
        while (LogQueueRead(log, &severity))
            count += severity == 2;
        return count;
    }
};

// Only channel 7 makes the error line; a second line replaces the first and
// starts its 1.5 s again, after which the line fades out over 1.5 s.
TEST_F(UiGameFeed, TheErrorLineTakesChannelSevenAndRestartsItsTimer) {
    ChatLine(5, 1728);
    EXPECT_EQ(Child(CONTROL_ERROR), 0u) << "other channels make no error line";

    ChatLine(7, 1728);
    const uint32_t first = Child(CONTROL_ERROR);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(FrameGetChildByName(m_view, u"TxtError"), first);
    EXPECT_EQ(FrameFromId(first)->styles & 0x24020u, 0x24020u);
    FrameTimerUpdate(1.0f);
    EXPECT_EQ(FadeSeconds(first), 0.0f);

    ChatLine(7, 1735);
    const uint32_t second = Child(CONTROL_ERROR);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(FrameIsValid(first)) << "the new line replaces the old";
    FrameTimerUpdate(1.0f);
    EXPECT_EQ(FadeSeconds(second), 0.0f) << "the first line's timer must not fade the second";
    FrameTimerUpdate(0.6f);
    EXPECT_EQ(FadeSeconds(second), 1.5f);
    EXPECT_EQ(FrameFromId(second)->content.fadeFlags & FRAME_FADE_DESTROY, FRAME_FADE_DESTROY);

    // A malformed text is logged and makes no line.
    FrameDestroy(second);
    ASSERT_EQ(Child(CONTROL_ERROR), 0u);
    const char16_t bad[] = {0x0004, 0};
    LogQueueNode* log = LogQueueOpen(0);
    CommChatLine line{7, bad};
    Broadcast(UI_MSG_COMM_CHAT_LINE, &line);
    EXPECT_EQ(Severity2(log), 1u);
    LogQueueClose(log);
    EXPECT_EQ(Child(CONTROL_ERROR), 0u);
}

// A request with a prompt opens only the trade; without, the inventory
// opens beside it and the trade button hides. A second request while the
// trade is open is logged and dropped; so is an agent past the id limit.
TEST_F(UiGameFeed, TradeRequestsOpenTheTradeOnceByTheirPrompt) {
    struct Case {
        uint32_t prompt;
        bool inventory;
    };
    for (const Case c : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.prompt);
        MakeView(MISSION_MAP_OUTPOST);
        // As a selected player shows it.
        GmViewSetChildShown(m_view, CODE_TRADE_BUTTON, true, GMVIEW_SHOW_PLAYER);
        uint32_t request[2] = {c.prompt, 9};
        Broadcast(0x10000160, request);
        const uint32_t trade = Child(CODE_TRADE);
        ASSERT_NE(trade, 0u);
        ASSERT_NE(Window(CODE_TRADE), nullptr);
        EXPECT_EQ(Window(CODE_TRADE)->createParam, reinterpret_cast<uintptr_t>(request));
        EXPECT_EQ(Child(CODE_INVENTORY) != 0, c.inventory);
        EXPECT_EQ(GmViewGetData()->hide[CODE_TRADE_BUTTON] & 1u, c.inventory ? 1u : 0u);

        LogQueueNode* log = LogQueueOpen(0);
        uint32_t again[2] = {0, 9};
        Broadcast(0x10000160, again);
        EXPECT_EQ(Severity2(log), 1u);
        LogQueueClose(log);
        EXPECT_EQ(Child(CODE_TRADE), trade) << "the open trade stays";
        EXPECT_EQ(Window(CODE_TRADE)->createParam, reinterpret_cast<uintptr_t>(request));
    }
    MakeView(MISSION_MAP_OUTPOST);
    LogQueueNode* log = LogQueueOpen(0);
    uint32_t far[2] = {1, AGENT_ID_LIMIT};
    Broadcast(0x10000160, far);
    EXPECT_EQ(Severity2(log), 1u);
    LogQueueClose(log);
    EXPECT_EQ(Child(CODE_TRADE), 0u);
}

// An observer hears the observed party (0x10000129) and not the own
// party's forming (0x10000112); a player the reverse.
TEST_F(UiGameFeed, PartyRegistrationFollowsTheViewer) {
    PartyTestMakeOwnParty(7, {1});
    MakeView(MISSION_MAP_OUTPOST, true);
    Broadcast(UI_MSG_PARTY_OWN, nullptr);
    EXPECT_EQ(Child(CODE_MAP_WINDOW), 0u);
    PrefSetFlag(36, 0);
    Broadcast(UI_MSG_PARTY_FLAG8, nullptr);
    EXPECT_NE(Child(CODE_MAP_WINDOW), 0u) << "the observer's map window opens";
    EXPECT_EQ(GmViewGetData()->hide[CONTROL_PARTY_MAIN] & 1u, 1u) << "preference 36 off hides the party";

    MakeView(MISSION_MAP_GAME);
    // (The map window opened above is remembered and may reopen with the
    // new view; the player's 0x10000112 neither opens nor closes it.)
    const uint32_t reopened = Child(CODE_MAP_WINDOW);
    Broadcast(UI_MSG_PARTY_FLAG8, nullptr);
    EXPECT_EQ(Child(CODE_MAP_WINDOW), reopened);
    EXPECT_EQ(Child(CONTROL_PARTY_MAIN), 0u);
    Broadcast(UI_MSG_PARTY_OWN, nullptr);
    EXPECT_NE(Child(CONTROL_PARTY_MAIN), 0u) << "a player's formed party opens its window";
}

// Party and trade partners become friends by the name before its first
// '(' or '['; a player without a name adds nothing.
TEST_F(UiGameFeed, PartnersBecomeFriendsByTheirStrippedName) {
    CharCliTextSet(&CharCliPlayerRecordAt(3).name, u"Mira Voss (Guest)");
    CharCliTextSet(&CharCliPlayerRecordAt(4).name, u"Tam Orrin [Tag]");
    GmViewAddFriend(3, 3);
    GmViewAddFriend(4, 4);
    GmViewAddFriend(6, 3);
    // A player joining the party the same way; the own one is none.
    CharCliTextSet(&CharCliPlayerRecordAt(8).name, u"Ivo Thane");
    const PartyPlayer joined{8, 0, 0};
    PartyUiRecord added{7, &joined};
    Broadcast(UI_MSG_PARTY_PLAYER_ADDED, &added);
    ASSERT_NE(FriendFindByName(u"Ivo Thane"), nullptr);
    const FriendRecord* mira = FriendFindByName(u"Mira Voss");
    ASSERT_NE(mira, nullptr);
    EXPECT_EQ(mira->category, 3u);
    const FriendRecord* tam = FriendFindByName(u"Tam Orrin");
    ASSERT_NE(tam, nullptr);
    EXPECT_EQ(tam->category, 4u);
    EXPECT_EQ(FriendGetCategoryCount(3), 2u);
}

// The template dialogs open and close by their kinds; a kind past the
// table is logged, and the query answers whether the dialog is open.
TEST_F(UiGameFeed, TemplateDialogsFollowTheirKinds) {
    uint32_t record[2] = {0, 1};
    Broadcast(0x100001b9, record);  // word 1 set: kind 0
    const uint32_t code = GMVIEW_DIALOG_CODE_BASE + GmViewTemplateDialog(0);
    EXPECT_NE(Child(code), 0u);
    uint32_t open = 7;
    Broadcast(0x100001b5, reinterpret_cast<void*>(uintptr_t(0)), &open);
    EXPECT_EQ(open, 1u);
    Broadcast(0x100001b4, reinterpret_cast<void*>(uintptr_t(0)));
    EXPECT_EQ(Child(code), 0u);
    Broadcast(0x100001b5, reinterpret_cast<void*>(uintptr_t(0)), &open);
    EXPECT_EQ(open, 0u);

    LogQueueNode* log = LogQueueOpen(0);
    Broadcast(0x100001b4, reinterpret_cast<void*>(uintptr_t(7)));
    Broadcast(0x100001b4, reinterpret_cast<void*>(uintptr_t(0)));  // not open
    EXPECT_EQ(Severity2(log), 2u);
    LogQueueClose(log);

    uint32_t build[2] = {1, 0};
    Broadcast(0x100001b6, build);
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + GmViewTemplateDialog(2)), 0u) << "value 1 builds kind 2";
}

// Children the game takes away: 58 and 40 only while shown; the party
// lock's window with its preference's visibility.
TEST_F(UiGameFeed, ClosingMessagesTakeTheirChildrenAway) {
    for (const uint32_t code : {58u, 40u}) {
        SCOPED_TRACE(code);
        const uint32_t child = FrameCreate(m_view, 0, code, FrameDefProc, nullptr);
        FrameShow(child, 0);
        Broadcast(code == 58 ? 0x100000fc : 0x10000108, nullptr);
        EXPECT_TRUE(FrameIsValid(child)) << "a hidden one stays";
        FrameShow(child, 1);
        Broadcast(code == 58 ? 0x100000fc : 0x10000108, nullptr);
        EXPECT_FALSE(FrameIsValid(child));
    }
    PrefSetWindowVisible(73, true);
    const uint32_t lock = FrameCreate(m_view, 0, 47, FrameDefProc, nullptr);
    uint32_t off[1] = {0};
    Broadcast(UI_MSG_PARTY_LOCK, off);
    EXPECT_TRUE(FrameIsValid(lock));
    uint32_t on[1] = {1};
    Broadcast(UI_MSG_PARTY_LOCK, on);
    EXPECT_FALSE(FrameIsValid(lock));
    EXPECT_FALSE(PrefIsWindowVisible(73));
}

// Rows opened with the message's record, a stale child destroyed first.
TEST_F(UiGameFeed, DialogMessagesOpenTheirRowsWithTheRecord) {
    struct Case {
        uint32_t msgId, row, stale;
    };
    for (const Case c : {Case{0x10000028, 7, 25}, Case{0x10000040, 18, 36}, Case{0x10000052, 43, 61},
                         Case{0x1000006d, 56, 0}, Case{0x10000190, 11, 0}}) {
        SCOPED_TRACE(c.msgId);
        uint32_t stale = 0;
        if (c.stale)
            stale = FrameCreate(m_view, 0, c.stale, FrameDefProc, nullptr);
        uint32_t record[3] = {1, 2, 3};
        Broadcast(c.msgId, record);
        // The announcement is built: its window shows the record's text.
        if (c.row == DLG_ANNOUNCEMENT) {
            EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + c.row), 0u);
        } else {
            ASSERT_NE(Window(GMVIEW_DIALOG_CODE_BASE + c.row), nullptr);
            EXPECT_EQ(Window(GMVIEW_DIALOG_CODE_BASE + c.row)->createParam, reinterpret_cast<uintptr_t>(record));
        }
        if (stale)
            EXPECT_FALSE(FrameIsValid(stale));
        GmViewShowFloatingDialog(m_view, c.row, false, nullptr);
    }
}

// A hero is told of unspent attribute points past 9 and past half its
// total; behaviours 0-2 are told, another is logged and dropped.
TEST_F(UiGameFeed, HeroNoticesFollowPointsAndBehaviour) {
    Listen();
    struct Case {
        uint32_t agent, points, total;
        bool told;
    };
    for (const Case c : {Case{20, 10, 18, true}, Case{21, 10, 20, false}, Case{22, 9, 0, false}}) {
        SCOPED_TRACE(c.agent);
        CharCliOnMsg56(c.agent, c.points, c.total);
        ActivateHero(c.agent - 17, c.agent);
        EXPECT_EQ(Heard(11).size(), c.told ? 1u : 0u);
    }
    // Behaviour changes of agent 21's hero (no points to tell).
    CharHeroOnAiMode(21, 2);
    EXPECT_EQ(Heard(11).size(), 1u);
    LogQueueNode* log = LogQueueOpen(0);
    CharHeroOnAiMode(21, 3);
    EXPECT_EQ(Heard(11).size(), 0u);
    EXPECT_EQ(Severity2(log), 1u);
    LogQueueClose(log);
}

// On a mission map a hero with an empty skill bar and an empty weapon
// hand is told which keys open its skills and its inventory.
TEST_F(UiGameFeed, MapStartTellsHeroesOfEmptyBarsOnMissionMapsOnly) {
    CharCliOnMsg56(21, 0, 0);
    ActivateHero(4, 21);
    Listen();
    MakeView(MISSION_MAP_OUTPOST);
    EXPECT_EQ(Heard(11).size(), 0u);
    MakeView(MISSION_MAP_GAME);
    const std::vector<HeardLine> lines = Heard(11);
    ASSERT_EQ(lines.size(), 2u);
    unsigned index = 0;
    uint32_t osKey = 0;
    ASSERT_TRUE(FrameEnumKeyRemap(143, &index, &osKey));
    const std::u16string key = ConstKeyGetName(osKey);
    EXPECT_NE(lines[0].text.find(key), std::u16string::npos) << "the skills' key is named";
}

// Messages the server's data can make wrong are logged once each and
// change nothing: a feature past the table, a hero without a commander or
// without an agent.
TEST_F(UiGameFeed, BadServerDataIsLoggedAndDropped) {
    Listen();
    LogQueueNode* log = LogQueueOpen(0);
    uint32_t feature[1] = {ACCOUNT_FEATURES};
    Broadcast(0x10000001, feature);
    EXPECT_EQ(Severity2(log), 1u);
    feature[0] = 7;  // a feature of no display type
    Broadcast(0x10000001, feature);
    EXPECT_EQ(Severity2(log), 0u);
    EXPECT_TRUE(g_heardLines.empty());

    Broadcast(0x10000197, reinterpret_cast<void*>(uintptr_t(3)));
    Broadcast(0x10000198, reinterpret_cast<void*>(uintptr_t(3)));
    EXPECT_EQ(Severity2(log), 2u) << "a hero without a commander";
    Broadcast(0x10000199, reinterpret_cast<void*>(uintptr_t(3)));
    EXPECT_EQ(Severity2(log), 0u) << "the toggle passes over it";

    GmContextGet()->heroCommanders.Add({0, 2, 3});
    Broadcast(0x10000198, reinterpret_cast<void*>(uintptr_t(3)));
    EXPECT_EQ(Severity2(log), 1u) << "a commander's hero without an agent";
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + 2), 0u);

    const uint32_t zero[5] = {};
    CharCliOnMsg115(3, 10, 1, 4, 0, 0, 0, 0, 0, zero, zero, u"Koss");
    CharCliOnMsg114(3, 30, 0, 1);
    Broadcast(0x10000199, reinterpret_cast<void*>(uintptr_t(3)));
    uintptr_t agent = 0;
    ASSERT_TRUE(GmWindowLastMsg(Child(GMVIEW_DIALOG_CODE_BASE + 2), FRAME_MSG_EX, &agent));
    EXPECT_EQ(agent, 30u) << "the commander's slot opens on the hero's agent";
    Broadcast(0x10000199, reinterpret_cast<void*>(uintptr_t(3)));
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + 2), 0u);
    EXPECT_EQ(Severity2(log), 0u);
    LogQueueClose(log);
}

// An NPC's dialog replaces the NPC dialogs and is remembered; one without
// text closes it.
TEST_F(UiGameFeed, NpcDialogsAreRememberedByTheirAgent) {
    uint32_t offer[3] = {12, 40, 0};
    Broadcast(0x100000a3, offer);
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + 44), 0u);
    EXPECT_EQ(GmViewGetData()->npcAgent, 40u);

    CharUiDialogSpeech speech{1, 41, TextBuildCodedId(1735)};
    Broadcast(0x100000a4, &speech);
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + DLG_NPC_INTERACT), 0u);
    EXPECT_EQ(GmViewGetData()->npcAgent, 41u);

    CharUiDialogSpeech empty{1, 42, nullptr};
    Broadcast(0x100000a4, &empty);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_NPC_INTERACT), 0u);
    EXPECT_EQ(GmViewGetData()->npcAgent, 41u);

    Broadcast(0x100000a4, &speech);
    ASSERT_NE(Child(GMVIEW_DIALOG_CODE_BASE + DLG_NPC_INTERACT), 0u);
    Broadcast(0x1000004f, nullptr);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_NPC_INTERACT), 0u) << "the target is not the NPC";
}

// An object's dialog (gadget message 271 with the text the 270s built)
// opens the same window as an NPC's, as an object's (kind 0, so that the
// choice goes back as an object's) and remembered by the object's agent.
namespace {
uint32_t g_interactKind = ~0u;
int InteractListenProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == 0x100000a4 && msg)
        g_interactKind = static_cast<const uint32_t*>(msg)[0];
    return FrameDefProc(hdr, msg, out);
}
}  // namespace

TEST_F(UiGameFeed, AnObjectsDialogOpensTheInteractionWindowForTheObject) {
    m_listener = FrameCreate(0, 0, 0, InteractListenProc, nullptr);
    FrameRegisterMsg(m_listener, 0x100000a4);
    GadgetCliOnMsg271(45, TextBuildCodedId(1735));
    EXPECT_NE(Child(GMVIEW_DIALOG_CODE_BASE + DLG_NPC_INTERACT), 0u);
    EXPECT_EQ(GmViewGetData()->npcAgent, 45u);
    EXPECT_EQ(g_interactKind, 0u);
    GadgetCliOnMsg271(45, nullptr);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_NPC_INTERACT), 0u) << "no text: the dialog goes";
}

// The windows the game's messages open over the view: each is made once
// under its code by its procedure and fed the message's record; the
// overlay fades out from half opacity.
TEST_F(UiGameFeed, OtherChildrenAreMadeOnceAndFed) {
    constexpr uintptr_t AGAIN = ~uintptr_t(0);  // the second message's record
    struct Case {
        uint32_t msgId, code;
        GmWindowProc proc;
        uint32_t fedMsg;  // what the child was last sent, 0 nothing: it is replaced
        uintptr_t fed;    // with what: a word, or AGAIN
    };
    const Case cases[] = {
        {0x10000097, 2, GmSkillListProc, FRAME_MSG_EX, 6},  // only when made: the first record's word
        {0x1000016b, 3, GmSkillListProc, FRAME_MSG_EX, 5},
        {0x100000f2, 10, GmBookProc, FRAME_MSG_EX, AGAIN},
        {0x10000150, 8, GmQuestCompleteProc, 0x10000150, AGAIN},
        {0x10000154, 8, GmQuestCompleteProc, 0x10000154, AGAIN},
        {0x10000158, 100, GmScoreSummaryProc, FRAME_MSG_EX, AGAIN},
        {0x1000012d, 90, GmRedirectProc, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msgId);
        uint32_t record[2] = {6, 0};
        Broadcast(c.msgId, record);
        const uint32_t child = Child(c.code);
        ASSERT_NE(child, 0u);
        ASSERT_NE(Window(c.code), nullptr);
        EXPECT_EQ(Window(c.code)->proc, c.proc);
        if (c.code == CONTROL_SCORE)
            EXPECT_EQ(Window(c.code)->createParam, reinterpret_cast<uintptr_t>(record)) << "made with the record";
        uint32_t again[2] = {7, 0};
        Broadcast(c.msgId, again);
        if (!c.fedMsg) {
            EXPECT_NE(Child(c.code), child) << "replaced";
            continue;
        }
        EXPECT_EQ(Child(c.code), child) << "made once";
        uintptr_t param = 0;
        ASSERT_TRUE(GmWindowLastMsg(child, c.fedMsg, &param));
        EXPECT_EQ(param, c.fed == AGAIN ? reinterpret_cast<uintptr_t>(again) : c.fed);
    }
    EXPECT_NE(FrameGetChildByName(m_view, u"Book"), 0u);
    EXPECT_NE(FrameGetChildByName(m_view, u"DlgRedirect"), 0u);

    uint32_t overlay[1] = {1};
    Broadcast(0x1000001f, overlay);
    const uint32_t child = Child(9);
    ASSERT_NE(child, 0u);
    EXPECT_EQ(FrameFromId(child)->content.duration, 0.25f);
    EXPECT_EQ(FrameFromId(child)->content.sourceOpacity, 0.5f);
    EXPECT_EQ(FrameFromId(child)->content.targetOpacity, 0.0f);
}

unsigned CountChildren(uint32_t parent, uint32_t code) {
    unsigned count = 0;
    for (uint32_t child = FrameGetRelative(parent, FRAME_REL_FIRST_CHILD, 0); child;
         child = FrameGetRelative(parent, FRAME_REL_NEXT_CHILD, child))
        count += FrameGetCode(child) == code;
    return count;
}

// Hints queue once by their code and are dismissed by it; an observer has
// no hint queue: its hints are logged and dropped. Unlock notices make
// their queue on demand, kind 2 only for a record whose word 1 is set.
TEST_F(UiGameFeed, HintsAndUnlockNoticesQueue) {
    GmHintRecord hint{31, nullptr, 0, 1000, GM_HINT_TYPE_NONE};
    Broadcast(0x100000df, &hint);
    Broadcast(0x100000df, &hint);
    const uint32_t queue = Child(95);
    ASSERT_NE(queue, 0u);
    EXPECT_EQ(CountChildren(queue, 31), 1u) << "a queued hint is not queued twice";
    Broadcast(0x100000e0, &hint);
    // A shown hint fades out over its second, then goes.
    FrameRender(1);
    FrameRender(0);
    EXPECT_EQ(CountChildren(queue, 31), 0u);

    GmUnlockMap unlock{4, 0};
    Broadcast(0x100000c0, &unlock);
    EXPECT_EQ(Child(97), 0u) << "kind 2 needs word 1";
    unlock.mission = 1;
    Broadcast(0x100000c0, &unlock);
    ASSERT_NE(Child(97), 0u);
    EXPECT_EQ(FrameGetChildByName(m_view, u"UnlockBlurb"), Child(97));

    MakeView(MISSION_MAP_OUTPOST, true);
    LogQueueNode* log = LogQueueOpen(0);
    Broadcast(0x100000df, &hint);
    Broadcast(0x100000e0, &hint);
    EXPECT_EQ(Severity2(log), 2u);
    LogQueueClose(log);
}

// The game's own events open their dialogs: the deck builder when
// statistic 9 reaches 2 (not on mission 212 nor under mission flag
// 0x40000), or toggled by a bar's button with its agent; the upgrade with
// the item use under way.
TEST_F(UiGameFeed, GameEventsOpenTheirDialogsUnderTheirConditions) {
    constexpr uint32_t DECK = GMVIEW_DIALOG_CODE_BASE + 10;
    struct Case {
        uint32_t stat, value, mission, flags;
        bool opens;
    };
    for (const Case c : {Case{9, 2, TEST_MISSION, 0, true}, Case{9, 1, TEST_MISSION, 0, false},
                         Case{13, 2, TEST_MISSION, 0, false}, Case{9, 2, TEST_MISSION, 0x40000, false},
                         Case{9, 2, 212, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.stat << " " << c.value << " " << c.mission << " " << c.flags);
        MakeView(MISSION_MAP_OUTPOST);
        ConstMissionClientData mission{};
        mission.successor = MISSIONS;
        mission.nameTextId = 100298;
        mission.flags = c.flags;
        ConstMissionTestSetRecord(c.mission, &mission);
        MissionCliTestSetMission(c.mission);
        CharCliCtx()->stat[9].confirmed = c.value;
        CharCliCtx()->stat[13].confirmed = c.value;
        Broadcast(0x10000066, reinterpret_cast<void*>(uintptr_t(c.stat)));
        EXPECT_EQ(Child(DECK) != 0, c.opens);
        // It remembers being open, and would reopen with the next view.
        GmViewShowFloatingDialog(m_view, 10, false, nullptr);
    }
    CharCliCtx()->stat[9].confirmed = CharCliCtx()->stat[13].confirmed = 0;

    MakeView(MISSION_MAP_GAME);
    Broadcast(0x1000018d, reinterpret_cast<void*>(uintptr_t(33)));
    ASSERT_NE(Window(DECK), nullptr);
    EXPECT_NE(Window(DECK)->createParam, 0u) << "made with the agent";
    Broadcast(0x1000018d, reinterpret_cast<void*>(uintptr_t(33)));
    EXPECT_EQ(Child(DECK), 0u) << "the button toggles";
    LogQueueNode* log = LogQueueOpen(0);
    Broadcast(0x1000018d, reinterpret_cast<void*>(uintptr_t(AGENT_ID_LIMIT)));
    EXPECT_EQ(Severity2(log), 1u);
    LogQueueClose(log);
    EXPECT_EQ(Child(DECK), 0u);

    Broadcast(0x10000107, nullptr);
    ASSERT_NE(Window(GMVIEW_DIALOG_CODE_BASE + 22), nullptr);
    EXPECT_EQ(Window(GMVIEW_DIALOG_CODE_BASE + 22)->createParam,
              reinterpret_cast<uintptr_t>(GmViewGetData()->pendingItemUse));
}

// The first pick-up shows the inventory once, on maps of the mission
// kind and not for items of types 6 and 20; elsewhere it only spends the
// preference. An unknown item is logged and spends nothing.
TEST_F(UiGameFeed, TheFirstPickUpShowsTheInventoryOnce) {
    for (const auto& [id, type] : {std::pair{40u, 5}, std::pair{41u, 6}, std::pair{42u, 20}}) {
        ItemCliTestItem item{};
        item.data.fileId = 0x4000900;  // an item needs a file
        item.data.type = uint8_t(type);
        item.name = u"Bolt";
        ItemCliTestPutItem(id, item);
    }
    struct Case {
        uint32_t kind, item, pref;
        bool opens, spent;
    };
    uintptr_t shown = 0;
    for (const Case c : {Case{1, 40, 1, true, true}, Case{1, 41, 1, false, false}, Case{1, 42, 1, false, false},
                         Case{0, 41, 1, false, true}, Case{1, 40, 0, false, false}, Case{1, 99, 1, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.item << " " << c.pref);
        MakeView(MISSION_MAP_GAME);
        ConstMissionClientData mission{};
        mission.successor = MISSIONS;
        mission.nameTextId = 100298;
        mission.unknown1 = c.kind;
        ConstMissionTestSetRecord(TEST_MISSION, &mission);
        GmViewShowFloatingDialog(m_view, DLG_INVENTORY, false, nullptr);
        PrefSetFlag(48, c.pref);
        LogQueueNode* log = LogQueueOpen(0);
        Broadcast(0x100000f4, reinterpret_cast<void*>(uintptr_t(c.item)));
        EXPECT_EQ(TestLogHas(TestLogRead(log), 2, u"unknown item"), c.item == 99);
        LogQueueClose(log);
        EXPECT_EQ(Child(CODE_INVENTORY) != 0, c.opens);
        if (c.opens)
            EXPECT_TRUE(GmWindowLastMsg(Child(CODE_INVENTORY), 72, &shown));
        EXPECT_EQ(PrefGetFlag(48), c.pref && !c.spent ? 1u : 0u);
    }
}

// A skill tome opens for a known item only, in place of the last one.
TEST_F(UiGameFeed, ASkillTomeOpensForAKnownItemInPlaceOfTheLast) {
    constexpr uint32_t TOME = GMVIEW_DIALOG_CODE_BASE + 45;
    ItemCliTestItem item{};
    item.data.fileId = 0x4000900;
    item.name = u"Tome";
    ItemCliTestPutItem(50, item);
    uint32_t unknown[3] = {51, 2, 3};
    Broadcast(0x10000101, unknown);
    EXPECT_EQ(Child(TOME), 0u);
    uint32_t record[3] = {50, 2, 3};
    Broadcast(0x10000101, record);
    const uint32_t first = Child(TOME);
    ASSERT_NE(first, 0u);
    Broadcast(0x10000101, record);
    EXPECT_FALSE(FrameIsValid(first)) << "the last tome goes first";
    ASSERT_NE(Child(TOME), 0u);
}

int g_feedPetShown;
uint32_t g_feedRelayed;
int PetPanelProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == 0x100001ac && g_feedPetShown == int(*static_cast<uint32_t*>(msg)))
        *static_cast<uint32_t*>(out) = 1;
    if (hdr->msgId == 0x1000017e)
        g_feedRelayed = uint32_t(reinterpret_cast<uintptr_t>(msg));
    return FrameDefProc(hdr, msg, out);
}

// A pet's commander opens unless a pet panel answers that it shows the
// pet, which closes it; message 0x10000045 is passed on as 0x1000017e {1}.
TEST_F(UiGameFeed, PetCommandersToggleByThePanelsAnswer) {
    const uint32_t panel = FrameCreate(0, 0, 0, PetPanelProc, nullptr);
    FrameRegisterMsg(panel, 0x100001ac);
    FrameRegisterMsg(panel, 0x1000017e);
    CharCliOnMsg179(9, 5, u"Rex", 0, 0, 1);  // the own character's pet
    g_feedPetShown = 0;
    uint32_t pet = 9;
    Broadcast(0x100001af, &pet);
    const uint32_t commander = Child(GMVIEW_DIALOG_CODE_BASE + DLG_PET_COMMANDER_PLAYER);
    ASSERT_NE(commander, 0u);
    g_feedPetShown = 9;
    Broadcast(0x100001af, &pet);
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + DLG_PET_COMMANDER_PLAYER), 0u);
    LogQueueNode* log = LogQueueOpen(0);
    uint32_t far = AGENT_ID_LIMIT;
    Broadcast(0x100001af, &far);
    EXPECT_EQ(Severity2(log), 1u);
    LogQueueClose(log);

    g_feedRelayed = 0;
    Broadcast(0x10000045, nullptr);
    EXPECT_EQ(g_feedRelayed, 1u);
    FrameDestroy(panel);
}

}  // namespace
