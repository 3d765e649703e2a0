// Heroes as the server reports them: the pool and the activated heroes with
// every change heard, what the tables cannot take logged and left alone,
// the deactivation with the agent, the level of agent value type 37, and a
// hero's copy of the player's look.
#include <cmath>
#include <string>
#include <vector>

#include "base/rtl/calllog.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charhero.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charreq.h"
#include "qv/char/chartablestest.h"
#include "qv/const/constchar.h"
#include "qv/const/constcostume.h"
#include "qv/item/itemclitest.h"
#include "qv/mission/missionctx.h"
#include "qv/net/gamemsg.h"

namespace {

using HeroWords = std::vector<uint32_t>;

// An activated record as {hero, agent, inventory, aiMode, x bits, y bits,
// plane, word, target}; a pool record as {hero, agent, level, primary,
// secondary, appearance 1, appearance 2, extra, flags, look}.
HeroWords HeroActiveWords(const CharCliHero& h) {
    return {h.hero, h.agent, h.inventory, h.aiMode, CallLogBits(h.moveX), CallLogBits(h.moveY),
            h.movePlane, h.moveWord, h.targetAgent};
}

HeroWords HeroPoolWords(const CharCliHeroData& d) {
    return {d.hero, d.agentId, d.level, d.primary, d.secondary, d.appearance1, d.appearance2, d.extra, d.flags,
            d.playerLook};
}

CharHeard g_heroHeard;

int HeroNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId < 0x10000000)
        return FrameDefProc(hdr, msg, out);
    HeroWords words;
    switch (hdr->msgId) {
    case UI_MSG_CHAR_HERO_ADDED:
    case UI_MSG_CHAR_HERO_DISABLED:
    case UI_MSG_CHAR_HERO_ENABLED:
    case UI_MSG_CHAR_HERO_APPEARANCE:
        words = HeroPoolWords(*static_cast<const CharCliHeroData*>(msg));
        break;
    case UI_MSG_CHAR_HERO_MOVE: {
        const auto* m = static_cast<const CharUiHeroMove*>(msg);
        words = {m->agent, CallLogBits(m->x), CallLogBits(m->y), m->plane, m->word};
        break;
    }
    default:
        words = HeroActiveWords(*static_cast<const CharCliHero*>(msg));
    }
    g_heroHeard.push_back({hdr->msgId, words});
    return FrameDefProc(hdr, msg, out);
}

const uint32_t HERO_NONE_BITS = CallLogBits(CHAR_POINT_NONE);

class CharCliHeroes : public CharTablesFixture {
protected:
    void SetUp() override {
        CharTablesFixture::SetUp();
        g_heroHeard.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, HeroNoteProc, nullptr);
        for (uint32_t id : {UI_MSG_CHAR_HERO_ACTIVATED, UI_MSG_CHAR_HERO_ADDED, UI_MSG_CHAR_HERO_AI_MODE,
                            UI_MSG_CHAR_HERO_DEACTIVATED, UI_MSG_CHAR_HERO_DISABLED, UI_MSG_CHAR_HERO_ENABLED,
                            UI_MSG_CHAR_HERO_APPEARANCE, UI_MSG_CHAR_HERO_TARGET, UI_MSG_CHAR_HERO_MOVE})
            FrameRegisterMsg(listener, id);
    }
    static CharHeard HeroHeard() {
        CharHeard heard;
        heard.swap(g_heroHeard);
        return heard;
    }
    // 116's fields: the look with equipment 100 + i, dyes 200 + i.
    static void AddLookHero(uint32_t hero, const char16_t* name) {
        const uint32_t equipment[5] = {100, 101, 102, 103, 104};
        const uint32_t dyes[5] = {200, 201, 202, 203, 204};
        CharCliOnMsg115(hero, 15, 2, 3, 0x11, 0x22, 7, 0, 1, equipment, dyes, name);
    }
    static void AddPlainHero(uint32_t hero, uint32_t level, uint32_t disabled) {
        const uint32_t zero[5] = {};
        CharCliOnMsg115(hero, level, 1, 4, 0x33, 0x44, 0, disabled, 0, zero, zero, nullptr);
    }
    static void Move(uint32_t agent, float x, float y, uint32_t plane) {
        const GamePositionRecord point = {x, y, plane, 0};
        CharCliOnMsg102(agent, &point);
    }
    static std::vector<uint32_t> PoolOrder() {
        std::vector<uint32_t> order;
        uint32_t cursor = 0;
        while (const CharCliHeroData* d = CharCliHeroDataEnum(&cursor))
            order.push_back(d->hero);
        return order;
    }
    static std::vector<uint32_t> ActiveOrder() {
        std::vector<uint32_t> order;
        uint32_t cursor = 0;
        while (const CharCliHero* h = CharCliHeroEnum(&cursor))
            order.push_back(h->agent);
        return order;
    }
};

TEST_F(CharCliHeroes, ThePoolAndTheActivatedHeroesFollowTheServer) {
    AddLookHero(5, u"Copycat");
    AddPlainHero(3, 9, 1);
    EXPECT_EQ(HeroHeard(), (CharHeard{{UI_MSG_CHAR_HERO_ADDED, {5, 0, 15, 2, 3, 0x11, 0x22, 7, 0, 1}},
                                      {UI_MSG_CHAR_HERO_ADDED, {3, 0, 9, 1, 4, 0x33, 0x44, 0, 1, 0}}}));
    EXPECT_EQ(PoolOrder(), (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(CharCliHeroDataCount(), 2u);
    const CharCliHeroData* look = CharCliHeroDataGet(5);
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(std::u16string(look->name), u"Copycat");
    EXPECT_EQ(std::vector<uint32_t>(look->equipment, look->equipment + 5), (std::vector<uint32_t>{100, 101, 102, 103, 104}));
    EXPECT_EQ(std::vector<uint32_t>(look->dyes, look->dyes + 5), (std::vector<uint32_t>{200, 201, 202, 203, 204}));
    EXPECT_EQ(std::u16string(CharCliHeroDataGet(3)->name), u"");
    EXPECT_TRUE(CharCliHeroDataTestFlag(3, CHAR_HERO_FLAG_DISABLED));
    EXPECT_FALSE(CharCliHeroDataTestFlag(5, CHAR_HERO_FLAG_DISABLED));
    EXPECT_FALSE(CharCliHeroDataTestFlag(7, CHAR_HERO_FLAG_DISABLED)) << "not in the pool";
    EXPECT_EQ(CharCliHeroDataGet(7), nullptr);

    // Activated on agent 12, then 11: in agent order, the pool knows the agent.
    const char16_t* unknownName = CharCliAgentGetName(12);
    const std::u16string unknown = unknownName ? unknownName : u"";
    CharCliOnMsg114(5, 12, 40, 1);
    CharCliOnMsg114(3, 11, 41, 0);
    EXPECT_EQ(HeroHeard(), (CharHeard{{UI_MSG_CHAR_HERO_ACTIVATED, {5, 12, 40, 1, HERO_NONE_BITS, HERO_NONE_BITS, 0, 0, 0}},
                                      {UI_MSG_CHAR_HERO_ACTIVATED, {3, 11, 41, 0, HERO_NONE_BITS, HERO_NONE_BITS, 0, 0, 0}}}));
    EXPECT_EQ(ActiveOrder(), (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(CharCliHeroCount(), 2u);
    EXPECT_EQ(CharCliHeroDataGet(5)->agentId, 12u);
    ASSERT_NE(CharCliHeroGetByAgent(12), nullptr);
    EXPECT_EQ(CharCliHeroGetByAgent(12)->hero, 5u);
    EXPECT_EQ(CharCliHeroGetByAgent(13), nullptr);
    // An activated hero goes by its hero's name.
    const char16_t* name = CharCliAgentGetName(12);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), std::u16string(TextBuildCodedId(ConstHeroGetClientData(5)->nameTextId)));
    EXPECT_NE(std::u16string(name), unknown);

    // Mode, target, move, appearance, disabling and enabling.
    CharCliOnMsg98(12, 2);
    CharCliOnMsg99(12, 30);
    Move(12, 1.5f, -2.0f, 3);
    CharCliOnMsg121(5, 0x55);
    CharCliOnMsg118(5);
    CharCliOnMsg119(3);
    const uint32_t x = CallLogBits(1.5f), y = CallLogBits(-2.0f);
    EXPECT_EQ(HeroHeard(), (CharHeard{{UI_MSG_CHAR_HERO_AI_MODE, {5, 12, 40, 2, HERO_NONE_BITS, HERO_NONE_BITS, 0, 0, 0}},
                                      {UI_MSG_CHAR_HERO_TARGET, {5, 12, 40, 2, HERO_NONE_BITS, HERO_NONE_BITS, 0, 0, 30}},
                                      {UI_MSG_CHAR_HERO_MOVE, {12, x, y, 3, 0}},
                                      {UI_MSG_CHAR_HERO_APPEARANCE, {5, 12, 15, 2, 3, 0x11, 0x55, 7, 0, 1}},
                                      {UI_MSG_CHAR_HERO_DISABLED, {5, 12, 15, 2, 3, 0x11, 0x55, 7, 1, 1}},
                                      {UI_MSG_CHAR_HERO_ENABLED, {3, 11, 9, 1, 4, 0x33, 0x44, 0, 0, 0}}}));
    EXPECT_EQ(HeroActiveWords(*CharCliHeroGetByAgent(12)), (HeroWords{5, 12, 40, 2, x, y, 3, 0, 30}));

    // Agent value type 37 sets the hero's level in the pool, silently.
    CharCliOnMsg160(37, 12, 0, 21);
    EXPECT_EQ(CharCliHeroDataGet(5)->level, 21u);
    CharCliOnMsg160(37, 13, 0, 22);  // no hero: nothing
    EXPECT_EQ(CharCliHeroDataGet(3)->level, 9u);

    // Deactivation: the copy is heard, the pool forgets the agent.
    CharCliOnMsg117(12);
    EXPECT_EQ(HeroHeard(), (CharHeard{{UI_MSG_CHAR_HERO_DEACTIVATED, {5, 12, 40, 2, x, y, 3, 0, 30}}}));
    EXPECT_EQ(CharCliHeroGetByAgent(12), nullptr);
    EXPECT_EQ(CharCliHeroDataGet(5)->agentId, 0u);
    EXPECT_EQ(CharCliHeroCount(), 1u);
    // The pool stays until the reset.
    CharCliReset();
    EXPECT_EQ(CharCliHeroDataCount(), 0u);
    EXPECT_EQ(CharCliHeroCount(), 0u);
}

// The agent's removal deactivates its hero as 117 does, without the log
// line for an agent that is no hero.
TEST_F(CharCliHeroes, AnAgentsRemovalDeactivatesItsHeroLike117) {
    AddPlainHero(3, 9, 0);
    AddPlainHero(4, 9, 0);
    CharCliOnMsg114(3, 11, 41, 0);
    CharCliOnMsg114(4, 12, 42, 0);
    HeroHeard();
    TestLogRead(m_log);
    CharCliOnMsg249(11);
    CharCliOnMsg117(12);
    const CharHeard heard = HeroHeard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (CharHeard::value_type{UI_MSG_CHAR_HERO_DEACTIVATED,
                                               {3, 11, 41, 0, HERO_NONE_BITS, HERO_NONE_BITS, 0, 0, 0}}));
    EXPECT_EQ(heard[1].first, heard[0].first);
    EXPECT_EQ(CharCliHeroDataGet(3)->agentId, 0u);
    EXPECT_EQ(CharCliHeroDataGet(4)->agentId, 0u);
    CharCliOnMsg249(11);
    CharCliOnMsg249(20);
    EXPECT_TRUE(HeroHeard().empty());
    EXPECT_TRUE(TestLogRead(m_log).empty()) << "249 says nothing of agents that are no heroes";
}

// Each refusal logs its line and leaves both tables as they were, heard by
// no window.
TEST_F(CharCliHeroes, WhatTheTablesCannotTakeIsLoggedAndChangesNothing) {
    AddPlainHero(3, 9, 0);
    AddPlainHero(4, 9, 0);
    CharCliOnMsg114(3, 11, 41, 0);
    CharCliOnMsg179(20, 1, u"Rex", 0, 0, 0);  // a pet, no hero
    HeroHeard();
    Heard();
    auto snapshot = [] {
        std::vector<HeroWords> all;
        uint32_t cursor = 0;
        while (const CharCliHeroData* d = CharCliHeroDataEnum(&cursor))
            all.push_back(HeroPoolWords(*d));
        cursor = 0;
        while (const CharCliHero* h = CharCliHeroEnum(&cursor))
            all.push_back(HeroActiveWords(*h));
        return all;
    };
    const std::vector<HeroWords> before = snapshot();
    struct Case {
        const char* log;
        void (*send)();
    } cases[] = {
        {"HeroDataAdd (hero 3, level 30): Hero already added", [] { AddPlainHero(3, 30, 1); }},
        {"HeroActivate (hero 4, agent 11, inventoryId 50, aiMode 2): Hero already activated",
         [] { CharCliOnMsg114(4, 11, 50, 2); }},
        {"HeroActivate (hero 7, agent 13, inventoryId 50, aiMode 2): Hero not in hero pool",
         [] { CharCliOnMsg114(7, 13, 50, 2); }},
        {"HeroDeactivate (agent 13): Hero not activated", [] { CharCliOnMsg117(13); }},
        {"HeroDisable (hero 7): Hero not in hero pool", [] { CharCliOnMsg118(7); }},
        {"HeroEnable (hero 7): Hero not in hero pool", [] { CharCliOnMsg119(7); }},
        {"HeroEnable (hero 7): Hero not in hero pool", [] { CharCliOnMsg121(7, 1); }},
        {"HeroEnable (hero 7): Hero not in hero pool", [] { CharCliHeroSetPlayerLook(7, 1); }},
        // A pet takes modes and targets, but no move command.
        {"CommandMoveToPoint (agent 20, point 1.500000, 2.000000): Hero not activated",
         [] { Move(20, 1.5f, 2.0f, 0); }},
        {"message 115: hero id outside 1..38", [] { AddPlainHero(0, 1, 0); }},
        {"message 115: hero id outside 1..38", [] { AddPlainHero(39, 1, 0); }},
        {"message 114: hero id outside 1..38", [] { CharCliOnMsg114(0xFFFF, 13, 0, 0); }},
        {"message 118: hero id outside 1..38", [] { CharCliOnMsg118(0); }},
        {"message 119: hero id outside 1..38", [] { CharCliOnMsg119(39); }},
        {"message 121: hero id outside 1..38", [] { CharCliOnMsg121(1000, 0); }},
        {"message 114: agent id beyond the agent limit", [] { CharCliOnMsg114(4, 0x10000, 0, 0); }},
        {"message 117: agent id beyond the agent limit", [] { CharCliOnMsg117(0x10000); }},
        {"message 102: agent id beyond the agent limit", [] { Move(0xFFFFFFFF, 0, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        TestLogRead(m_log);
        c.send();
        const auto lines = TestLogRead(m_log);
        EXPECT_EQ(lines.size(), 1u) << "one line a refusal";
        EXPECT_TRUE(TestLogHas(lines, 2, TestWide(c.log).c_str()));
        EXPECT_TRUE(HeroHeard().empty());
        EXPECT_EQ(snapshot(), before);
    }
    // Modes and targets of agents that are no heroes are the pets' or
    // nobody's: no line, no hero message.
    CharCliOnMsg98(13, 1);
    CharCliOnMsg99(13, 1);
    EXPECT_TRUE(TestLogRead(m_log).empty());
    EXPECT_TRUE(HeroHeard().empty());
    // Hero 38 is a hero id of the pool, though the hero table has no entry
    // for it: its agent's name falls back to the agent's other records.
    AddPlainHero(38, 1, 0);
    CharCliOnMsg114(38, 14, 0, 0);
    ASSERT_NE(CharCliHeroGetByAgent(14), nullptr);
    EXPECT_NO_THROW(CharCliAgentGetName(14));
}

// ---- the copy of the player's look

// Costume tables of the test's own: set 1 is found by its profession-0
// slot-3 item 300 and gives profession index 1 the items 310-313 of slots
// 0-3; single costume 1 is found by its profession-0 item 400 and gives
// profession index 1 the item 410.
ConstCostumeSet g_heroSets[1] = {{41, {0, 0, 0, 300, 310, 311, 312, 313}}};
ConstCostumeSingle g_heroSingles[1] = {{42, {400, 410}}};

// A look word: the model with the variant in bits 16-23.
constexpr uint32_t HeroLook(uint32_t variant, uint32_t model) {
    return variant << 16 | model;
}

void HeroItem(uint32_t id, uint32_t model, uint8_t variant, uint16_t dye) {
    ItemCliTestItem item{};
    item.data.fileId = model;
    item.data.type = 4;
    item.data.dyeByte = variant;
    item.data.dyeColor = dye;
    ItemCliTestPutItem(id, item);
}

class CharCliHeroLook : public CharCliHeroes {
protected:
    void SetUp() override {
        CharCliHeroes::SetUp();
        ItemCliResetRecords();
        CharCliSetCostumeTables(g_heroSets, g_heroSingles);
        // Worn pieces in equip slots 2-6 (slot 4 empty), a costume set in 7
        // and a single costume in 8.
        HeroItem(1002, 0x12, 1, 0x1002);
        HeroItem(1003, 0x13, 2, 0x1003);
        HeroItem(1005, 0x00AB0015, 3, 0x1005);  // its own bits 16-23 give way to the variant
        HeroItem(1006, 0x16, 0, 0x1006);
        HeroItem(1007, 300, 7, 0x7007);
        HeroItem(1008, 400, 8, 0x8008);
        HeroItem(1009, 999, 9, 0x9009);  // no costume
        MissionCliCtx().playerId = 1;
        CharCliTextSet(&CharCliPlayerRecordAt(1).name, u"A Name Longer Than Twenty");
        AddLookHero(5, u"Copycat");
        HeroHeard();
    }
    void TearDown() override {
        MissionCliCtx().playerId = 0;
        CharCliSetCostumeTables({}, {});
        ItemCliResetRecords();
        CharCliHeroes::TearDown();
    }
};

TEST_F(CharCliHeroLook, TheCopyTakesTheWornItemsCostumesAndTheCharactersName) {
    const HeroWords worn = {0x10012, 0x20013, 0, 0x30015, 0x16};
    const HeroWords wornDyes = {0x1002, 0x1003, 0, 0x1005, 0x1006};
    struct Case {
        const char* what;
        uint32_t set, single;  // items in slots 7 and 8
        uint32_t profession, visibility;
        HeroWords equipment, dyes;
    } cases[] = {
        {"worn items only", 0, 0, 2, 0x50, worn, wornDyes},
        {"a set in slot 7 shown with 0x10 replaces words 0, 1, 3 and 4", 1007, 0, 2, 0x10,
         {HeroLook(7, 313), HeroLook(7, 311), 0, HeroLook(7, 310), HeroLook(7, 312)}, {0x7007, 0x7007, 0, 0x7007, 0x7007}},
        {"a set not shown", 1007, 0, 2, 0x40, worn, wornDyes},
        {"a single in slot 8 shown with 0x40 replaces word 2", 0, 1008, 2, 0x40,
         {0x10012, 0x20013, HeroLook(8, 410), 0x30015, 0x16}, {0x1002, 0x1003, 0x8008, 0x1005, 0x1006}},
        {"a single not shown", 0, 1008, 2, 0x10, worn, wornDyes},
        {"both", 1007, 1008, 2, 0x50, {HeroLook(7, 313), HeroLook(7, 311), HeroLook(8, 410), HeroLook(7, 310), HeroLook(7, 312)},
         {0x7007, 0x7007, 0x8008, 0x7007, 0x7007}},
        {"items that are no costumes", 1009, 1009, 2, 0x50, worn, wornDyes},
        {"no profession", 1007, 1008, 0, 0x50, worn, wornDyes},
        {"profession none", 1007, 1008, CHAR_PROFESSION_NO_RECORD, 0x50, worn, wornDyes},
        {"profession past none", 1007, 1008, 200, 0x50, worn, wornDyes},
        {"ids the item client does not hold", 4242, 4343, 2, 0x50, worn, wornDyes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t items[9] = {0, 0, 1002, 1003, 0, 1005, 1006, c.set, c.single};
        CharCliHeroData data = {};
        CharHeroLookFromItems(&data, items, c.profession, c.visibility);
        EXPECT_EQ(HeroWords(data.equipment, data.equipment + 5), c.equipment);
        EXPECT_EQ(HeroWords(data.dyes, data.dyes + 5), c.dyes);
        EXPECT_EQ(std::u16string(data.name), u"A Name Longer Than ") << "19 characters and the end";
    }
}

// Look 0 clears the ten words and keeps the name; a look without the
// player's inventory stops before the items; nothing is heard.
TEST_F(CharCliHeroLook, LookZeroClearsTheWordsAndNoInventoryStops) {
    CharCliHeroSetPlayerLook(5, 0);
    const CharCliHeroData* data = CharCliHeroDataGet(5);
    EXPECT_EQ(data->playerLook, 0u);
    EXPECT_EQ(HeroWords(data->equipment, data->equipment + 5), HeroWords(5, 0));
    EXPECT_EQ(HeroWords(data->dyes, data->dyes + 5), HeroWords(5, 0));
    EXPECT_EQ(std::u16string(data->name), u"Copycat");
    AddLookHero(6, u"Other");
    HeroHeard();
    CharCliHeroSetPlayerLook(6, 3);
    data = CharCliHeroDataGet(6);
    EXPECT_EQ(data->playerLook, 3u);
    EXPECT_EQ(data->equipment[0], 100u) << "the player has no inventory: the copy stops there";
    EXPECT_EQ(std::u16string(data->name), u"Other");
    EXPECT_TRUE(HeroHeard().empty());
}

// The windows' look requests change the pool record before they ask the
// server: clearing disables the hero (heard) and drops its look; applying
// gives it the controlled character's appearance word, which is 0 without
// its composite and then clears the words as look 0 does.
TEST_F(CharCliHeroLook, TheLookRequestsChangeThePoolRecord) {
    CharCliHeroClearPlayerLook(5);
    const CharCliHeroData* data = CharCliHeroDataGet(5);
    EXPECT_TRUE(CharCliHeroDataTestFlag(5, CHAR_HERO_FLAG_DISABLED));
    EXPECT_EQ(data->playerLook, 0u);
    EXPECT_EQ(HeroWords(data->equipment, data->equipment + 5), HeroWords(5, 0));
    const CharHeard heard = HeroHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, UI_MSG_CHAR_HERO_DISABLED);
    AddLookHero(6, u"Other");
    CharCliHeroApplyPlayerLook(6, 1);
    EXPECT_EQ(CharCliHeroDataGet(6)->playerLook, 0u);
    EXPECT_EQ(CharCliHeroDataGet(6)->equipment[0], 0u);
    EXPECT_FALSE(CharCliHeroDataTestFlag(6, CHAR_HERO_FLAG_DISABLED));
}

}  // namespace
