// The game view's notices: item icons forgotten, carried bags the merchant
// shows, the party's heroes given commanders and taken away again, a
// party's request to join and a new quest told in the chat, and a refused
// start shown as the root's dialog.
#include <algorithm>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charhero.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charquest.h"
#include "qv/comm/commcli.h"
#include "qv/composite/comptest.h"
#include "qv/party/partycli.h"
#include "qv/party/partytest.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmherocommander.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmsklistctx.h"
#include "qv/ui/game/uiicon.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uiroot.h"

namespace gmviewnoticetest {

struct Heard {
    uint32_t msgId;
    uint32_t word;             // the value or the record's first word
    std::u16string text;       // a chat line's or a notify text's
    uint32_t channel = 0;
};
std::vector<Heard> g_heard;

constexpr uint32_t UI_MSG_NOTIFY = 0x100000a0;
constexpr uint32_t UI_MSG_CLOSE_COMMANDER = 0x10000197;
constexpr uint32_t HEARD_MESSAGES[] = {UI_MSG_COMM_CHAT_LINE, UI_MSG_NOTIFY, UI_MSG_ICON_FORGOTTEN,
                                       UI_MSG_HERO_COMMANDER_RENUMBERED, UI_MSG_CLOSE_COMMANDER};

int ListenProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case UI_MSG_COMM_CHAT_LINE: {
            const auto* line = static_cast<const CommChatLine*>(msg);
            g_heard.push_back({hdr->msgId, 0, line->text, line->channel});
            break;
        }
        case UI_MSG_NOTIFY:
            g_heard.push_back({hdr->msgId, 0, *static_cast<const char16_t* const*>(msg)});
            break;
        case UI_MSG_ICON_FORGOTTEN:
        case UI_MSG_HERO_COMMANDER_RENUMBERED:
        case UI_MSG_CLOSE_COMMANDER:
            g_heard.push_back({hdr->msgId, uint32_t(reinterpret_cast<uintptr_t>(msg)), {}});
            break;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

uint32_t g_root = 0;

class UiGameNotice : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        MissionCliCtx().playerId = 1;
        CharCliPlayerRecordAt(1).agent = 5;
        SkillListContextStartup();
        MakeView(MISSION_MAP_OUTPOST);
        g_heard.clear();
        m_listener = FrameCreate(0, 0, 0, ListenProc, nullptr);
        for (uint32_t id : HEARD_MESSAGES)
            FrameRegisterMsg(m_listener, id);
        g_root = 0;
        g_gmViewRootFrameProc = [] { return g_root; };
    }
    void TearDown() override {
        FrameDestroy(m_listener);
        if (g_root)
            FrameDestroy(g_root);
        g_root = 0;
        g_gmViewRootFrameProc = UiRootGetFrame;
        GmHudFixture::TearDown();
        SkillListContextClear();
        PartyCliReset();
        CharCliResetRecords();
        MissionCliCtx().playerId = 0;
        g_heard.clear();
    }
    static void Broadcast(uint32_t msgId, const void* msg) {
        FrameBroadcastMsg(msgId, const_cast<void*>(msg), nullptr);
    }
    static std::vector<Heard> Take(uint32_t msgId) {
        std::vector<Heard> taken, kept;
        for (Heard& h : g_heard)
            (h.msgId == msgId ? taken : kept).push_back(std::move(h));
        g_heard = std::move(kept);
        return taken;
    }
    static size_t Severity2(LogQueueNode* log) {
        const auto lines = TestLogRead(log);
        return std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.first == 2; });
    }
    // A hero of the pool, activated on the agent.
    static void ActivateHero(uint32_t hero, uint32_t agent) {
        const uint32_t zero[5] = {};
        CharCliOnMsg115(hero, 10, 1, 4, 0, 0, 0, 0, 0, zero, zero, u"Koss");
        CharCliOnMsg114(hero, agent, 0, 1);
    }
    uint32_t m_listener = 0;
};

// Items that change or go lose their cached icons: the changed ones tell
// the windows, the removed ones do not. A bag-slot removal names its item
// in its second word, not the inventory in its first.
TEST_F(UiGameNotice, ItemsLoseTheirIconsByTheirOwnWord) {
    comptest::FakeGrScope gr;
    UiIconStartup();
    UiIconCache* icons = UiIconGetItemCache();
    ASSERT_NE(icons, nullptr);
    struct Case {
        uint32_t msgId;
        uint32_t record[4];
        uint32_t item;
        bool told;
    };
    const Case cases[] = {
        {0x100000ef, {30, 31, 2, 4}, 31, false},
        {0x100000f7, {32}, 32, false},
        {0x10000104, {33}, 33, true},
        {0x10000105, {34}, 34, true},
    };
    for (uint32_t item = 30; item <= 34; ++item)
        HandleClose(UiIconGetItemTexture(item));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msgId);
        ASSERT_TRUE(icons->Has(c.item));
        Broadcast(c.msgId, c.record);
        EXPECT_FALSE(icons->Has(c.item));
        const std::vector<Heard> told = Take(UI_MSG_ICON_FORGOTTEN);
        ASSERT_EQ(told.size(), c.told ? 1u : 0u);
        if (c.told)
            EXPECT_EQ(told[0].word, c.item);
    }
    EXPECT_TRUE(icons->Has(30)) << "the inventory's id names no icon";
    UiIconShutdown();
}

// A carried bag arriving makes the merchant show it; bag slots past the
// carried ones have no such flag and change no preference.
TEST_F(UiGameNotice, CarriedBagsAreRememberedForTheMerchant) {
    struct Case {
        uint32_t bag, flag;
    };
    for (const Case c : {Case{0, 61}, Case{3, 64}, Case{4, 79}}) {
        SCOPED_TRACE(c.bag);
        PrefSetFlag(c.flag, 0);
        const uint32_t record[3] = {1, c.bag, 900};
        Broadcast(0x100000e1, record);
        EXPECT_EQ(PrefGetFlag(c.flag), 1u);
    }
    std::vector<uint32_t> before;
    for (unsigned flag = 0; flag < PREF_FLAGS; ++flag)
        before.push_back(PrefGetFlag(flag));
    for (const uint32_t bag : {5u, 21u, 0xFFFFFFFFu}) {
        const uint32_t record[3] = {1, bag, 900};
        Broadcast(0x100000e1, record);
    }
    for (unsigned flag = 0; flag < PREF_FLAGS; ++flag)
        EXPECT_EQ(PrefGetFlag(flag), before[flag]) << flag;
}

// The player's heroes joining the own party get commanders in the lowest
// free slots, numbered among the player's heroes only; one leaving closes
// its panel, frees its slot and moves the later ones up (their panels are
// told by agent), while the others keep their slots. Another player's
// heroes get none; a joining hero's attribute groups open in the lists.
TEST_F(UiGameNotice, PartyHeroesGetAndLoseCommanders) {
    PartyTestMakeOwnParty(7, {1, 2});
    ActivateHero(5, 40);
    ActivateHero(6, 41);
    ActivateHero(8, 43);
    CharCliOnMsg56(40, 0, 0);
    CharCliOnMsg60(40, 7, 3, 3);
    PartyTestSend(455, {7, 1, 40, 5, 0});
    PartyTestSend(455, {7, 2, 42, 9, 0});  // another player's
    PartyTestSend(455, {7, 1, 41, 6, 0});
    EXPECT_EQ(SkillListContextGetGroupState(40, 1, 0, 7), 1u) << "the hero's ranks reach the skill lists";

    const GmHeroCommander* first = GmHeroCommanderFind(5);
    const GmHeroCommander* second = GmHeroCommanderFind(6);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GmHeroCommanderFind(9), nullptr);
    EXPECT_EQ(first->slotIndex, 0u);
    EXPECT_EQ(second->slotIndex, 1u);
    EXPECT_EQ(second->order, 1u) << "counted among the player's own heroes";

    // Hero 5's panel is open; it leaves the party.
    Broadcast(0x10000198, reinterpret_cast<void*>(uintptr_t(5)));
    ASSERT_NE(Child(GMVIEW_DIALOG_CODE_BASE + 0), 0u);
    PartyTestSend(456, {7, 1, 40});
    EXPECT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + 0), 0u) << "its panel closes";
    EXPECT_EQ(GmHeroCommanderFind(5), nullptr);
    second = GmHeroCommanderFind(6);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->slotIndex, 1u) << "the others keep their slots";
    EXPECT_EQ(second->order, 0u);
    const std::vector<Heard> renumbered = Take(UI_MSG_HERO_COMMANDER_RENUMBERED);
    ASSERT_EQ(renumbered.size(), 1u);
    EXPECT_EQ(renumbered[0].word, 41u);
    EXPECT_EQ(Take(UI_MSG_CLOSE_COMMANDER).size(), 1u);

    // The freed slot is the next hero's.
    PartyTestSend(455, {7, 1, 43, 8, 0});
    const GmHeroCommander* third = GmHeroCommanderFind(8);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->slotIndex, 0u);
    EXPECT_EQ(third->order, 1u);

    // Another player's hero leaving takes no commander; an agent past the
    // id limit and a hero 0 are logged and dropped.
    PartyTestSend(456, {7, 2, 42});
    EXPECT_TRUE(Take(UI_MSG_CLOSE_COMMANDER).empty());
    LogQueueNode* log = LogQueueOpen(0);
    const PartyHero far{AGENT_ID_LIMIT, 1, 6, {0, 0}, 0};
    const PartyUiRecord added{0, &far};
    Broadcast(UI_MSG_PARTY_HERO_ADDED, &added);
    const uint32_t gone[4] = {0, AGENT_ID_LIMIT, 1, 1};
    Broadcast(UI_MSG_PARTY_HERO_REMOVED, gone);
    PartyTestSend(455, {7, 1, 44, 0, 0});  // hero 0 would mark its slot free
    EXPECT_EQ(Severity2(log), 3u);
    LogQueueClose(log);
    EXPECT_NE(GmHeroCommanderFind(6), nullptr);
    EXPECT_NE(GmHeroCommanderFind(8), nullptr);
}

// A formed party rebuilds the commanders: a hero no longer in it loses its
// slot, the player's heroes keep theirs, and a slot whose panel was left
// open opens again on its hero.
TEST_F(UiGameNotice, AFormedPartySyncsTheCommanders) {
    ActivateHero(6, 41);
    PartyTestMakeOwnParty(7, {1, 2});
    PartyTestSend(455, {7, 2, 42, 9, 0});
    PartyTestSend(455, {7, 1, 41, 6, 0});
    GmContext* context = GmContextGet();
    context->heroCommanders.Add({0, 3, 30});
    context->heroCommanderSlot[3] = 30;
    PrefSetWindowVisible(51, true);
    ASSERT_EQ(Child(GMVIEW_DIALOG_CODE_BASE + 0), 0u);

    const uint32_t formed[2] = {7, 1};
    Broadcast(UI_MSG_PARTY_OWN, formed);
    EXPECT_EQ(GmHeroCommanderFind(30), nullptr);
    EXPECT_EQ(context->heroCommanderSlot[3], 0u);
    const GmHeroCommander* kept = GmHeroCommanderFind(6);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->slotIndex, 0u);
    EXPECT_EQ(kept->order, 0u);
    EXPECT_EQ(GmHeroCommanderFind(9), nullptr);
    uintptr_t agent = 0;
    ASSERT_TRUE(GmWindowLastMsg(Child(GMVIEW_DIALOG_CODE_BASE + 0), FRAME_MSG_EX, &agent))
        << "the open panel opens again";
    EXPECT_EQ(agent, 41u);
}

// Seven slots: the eighth hero is logged and gets none.
TEST_F(UiGameNotice, AnEighthHeroFindsNoSlot) {
    PartyTestMakeOwnParty(7, {1});
    for (uint32_t hero = 1; hero <= GM_HERO_COMMANDERS; ++hero)
        PartyTestSend(455, {7, 1, 100 + hero, hero, 0});
    LogQueueNode* log = LogQueueOpen(0);
    PartyTestSend(455, {7, 1, 200, 20, 0});
    EXPECT_EQ(Severity2(log), 1u);
    LogQueueClose(log);
    EXPECT_EQ(GmHeroCommanderFind(20), nullptr);
    EXPECT_EQ(GmContextGet()->heroCommanders.Count(), GM_HERO_COMMANDERS);
    for (uint32_t hero = 1; hero <= GM_HERO_COMMANDERS; ++hero)
        EXPECT_EQ(GmHeroCommanderFind(hero)->order, hero - 1);
}

// A party of the district asking to join is named in the chat; a new
// quest is told in the chat and over the view by the same text. A search
// or a quest the clients do not hold is logged, and nothing is told.
TEST_F(UiGameNotice, SearchesAndQuestsAreToldInTheChat) {
    auto search = [](uint32_t id, const std::u16string& name) {
        PartyTestRec rec(482);
        rec.U(id);
        for (int i = 0; i < 6; ++i)
            rec.U(0);
        rec.S(u"come along", 32).S(name, 20);
        PartyTestSend(rec);
    };
    search(3, u"Ivo Thane");
    search(4, u"Own Party");
    PartyTestSend(483, {4});
    PartyTestSend(480, {3, 4});
    std::vector<Heard> lines = Take(UI_MSG_COMM_CHAT_LINE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, 10u);
    EXPECT_EQ(CodedTextId(lines[0].text.c_str()), 57793u);
    EXPECT_NE(lines[0].text.find(u"Ivo Thane"), std::u16string::npos);

    CharCliOnMsg80(12, 0, TextBuildCodedId(24), TextBuildCodedId(25), TextBuildCodedId(26), 0);
    lines = Take(UI_MSG_COMM_CHAT_LINE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, 10u);
    EXPECT_EQ(CodedTextId(lines[0].text.c_str()), 1735u);
    const std::vector<Heard> notes = Take(UI_MSG_NOTIFY);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, lines[0].text);

    LogQueueNode* log = LogQueueOpen(0);
    const uint32_t asking[2] = {99, 4};
    Broadcast(UI_MSG_PARTY_SEARCH_ASKING, asking);
    const CharUiQuestMsg quest{77, {}, 0, 0};
    Broadcast(UI_MSG_CHAR_QUEST, &quest);
    EXPECT_EQ(Severity2(log), 2u);
    LogQueueClose(log);
    EXPECT_TRUE(g_heard.empty());
}

// A start refused for reason 8 while leading opens the root's dialog 6
// with the refusal's text, wide for code 'P'; other reasons, a player who
// does not lead and a malformed text open none.
TEST_F(UiGameNotice, RefusedStartsOpenTheRootsDialog) {
    struct Case {
        bool leader;
        uint32_t code, detail;
        bool dialog, wide;
    };
    const Case cases[] = {
        {true, 'P', 8, true, true},
        {true, 55, 8, true, false},
        {true, 'P', 3, false, false},
        {false, 'P', 8, false, false},
    };
    const char16_t* text = TextBuildCodedId(1735);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.leader << " " << c.code << " " << c.detail);
        PartyCliReset();
        PartyTestMakeOwnParty(7, {1}, c.leader);
        g_root = FrameCreate(0, 0, 0, FrameDefProc, nullptr);
        const PartyUiResult result{c.code, c.detail, text};
        Broadcast(UI_MSG_PARTY_RESULT, &result);
        const uint32_t dialog = FrameGetChild(g_root, 6);
        EXPECT_EQ(dialog != 0, c.dialog);
        if (dialog) {
            EXPECT_EQ(FrameFromId(dialog)->msg.m_classes[0]->proc, UiDialogProc);
            EXPECT_EQ((FrameFromId(dialog)->styles & UI_DIALOG_STYLE_WIDE) != 0, c.wide);
        }
        FrameDestroy(g_root);
        g_root = 0;
    }
    PartyCliReset();
    PartyTestMakeOwnParty(7, {1});
    g_root = FrameCreate(0, 0, 0, FrameDefProc, nullptr);
    const char16_t bad[] = {0x0004, 0};
    const PartyUiResult malformed{'P', 8, bad};
    LogQueueNode* log = LogQueueOpen(0);
    Broadcast(UI_MSG_PARTY_RESULT, &malformed);
    EXPECT_EQ(Severity2(log), 1u);
    LogQueueClose(log);
    EXPECT_EQ(FrameGetChild(g_root, 6), 0u);
}

}  // namespace gmviewnoticetest
