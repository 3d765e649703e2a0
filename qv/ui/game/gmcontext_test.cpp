// The in-game interface's context: its life with the area contexts, its
// reset values, and the shared services around it (display time, item type
// names, party tests, a mission's display type, the skill icon cache, the
// mapped preferences' pairs).
#include "qv/ui/game/gmcontext.h"

#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charquest.h"
#include "qv/const/constmission.h"
#include "qv/const/constmissiontest.h"
#include "qv/party/partycli.h"
#include "qv/party/partytest.h"
#include "qv/pref/pref.h"
#include "qv/pref/prefpriv.h"
#include "qv/ui/game/gmcontextint.h"
#include "qv/ui/game/gmcontexttest.h"
#include "qv/ui/game/gmhelpguide.h"
#include "qv/ui/game/gmperson.h"
#include "qv/ui/game/gmsklistctx.h"
#include "qv/ui/game/gmsklistctxint.h"
#include "qv/ui/uitest.h"

namespace {

// Only agent 10 gets a user index, 0, which is why the life test sets its skill group state on
// that agent.
unsigned GmCtxTestSkillUser(uint32_t agent) {
    return agent == 10 ? 0 : SkillListContext::SKILL_LIST_USERS;
}

// Starts each test with no skill list records, no noted area calls and its own skill user lookup.
// A test may end with the context alive or gone: TearDown destroys it, and destroying without one
// frees nothing.
class GmContextLife : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        SkillListContextStartup();
        SkillListContextClear();  // whatever earlier tests' views left
        SkillListContextTestSetUserProc(GmCtxTestSkillUser);
        // Throws away the calls noted so far, such as those of an earlier test's TearDown, so the
        // first take in a test holds only what that test caused.
        GmContextTestTakeAreaCalls();
    }
    void TearDown() override {
        GmContextDestroy();
        SkillListContextClear();
        SkillListContextTestSetUserProc(nullptr);
        UiFixture::TearDown();
    }
};

using Calls = std::vector<std::string>;

// One life: the record and the area contexts come in the order the reset
// and the destruction rely on, the reset empties what the areas hold and
// puts the record back to its first values, and the texts are empty
// strings, never missing.
TEST_F(GmContextLife, CreateResetAndDestroyRunTheAreaContextsInOrder) {
    // The marks in the expected calls give the order. At creation only the observer context sees
    // "+h" and none sees "+p", so the help guide's context comes after the guild's and before the
    // observer's, and the person notices' context after all three.
    GmContextCreate();
    EXPECT_EQ(GmContextTestTakeAreaCalls(),
              (Calls{"AtnContextCreate", "GuildContextCreate", "ObContextCreate +h"}));
    EXPECT_ASSERT(GmContextCreate(), "!s_context");

    GmContext* context = GmContextGet();
    EXPECT_GE(context->heroCommanders.Alloc(), GM_HERO_COMMANDERS);
    // Everything the areas and the record hold, changed.
    context->deckState[7] = 4;
    context->heroCommanders.Add({1, 2, 3});
    // Index 6 is the last slot, as 7 is the last deck owner above, so a reset that stops short of
    // an array's end shows.
    context->heroCommanderSlot[6] = 9;
    context->worldMapZoom = 3.5f;
    context->battleGuideKind = 2;
    // The count goes to 0 first to drop the terminator the empty text already holds; the 4 units
    // appended are "abc" and its own zero.
    context->battleGuideTextA.SetCount(0);
    context->battleGuideTextA.Append(u"abc", 4);
    // Text B loses its terminator altogether, so the reset has to put one in, not merely cut the
    // text down to its first element.
    context->battleGuideTextB.Free();
    context->partySearchTab = 2;
    GmHelpGuideShowSkill(5);
    GmPersonAddFriend(GM_PERSON_ONLINE, u"Ann", u"Char");
    SkillListContextSetGroupState(10, 1, 0, 3, 1);
    ASSERT_EQ(SkillListContextGetRecordCount(), 1u);

    GmContextReset();
    EXPECT_EQ(GmContextTestTakeAreaCalls(),
              (Calls{"AtnContextReset +h +p", "GuildContextReset +h +p", "ObContextValidate +h +p"}));
    EXPECT_EQ(GmContextGet(), context);
    EXPECT_EQ(context->deckState[7], 0u);
    EXPECT_EQ(context->heroCommanders.Count(), 0u);
    EXPECT_EQ(context->heroCommanderSlot[6], 0u);
    EXPECT_EQ(context->worldMapZoom, 1.0f);
    EXPECT_EQ(context->battleGuideKind, 11u);
    for (const CArray<char16_t>* text : {&context->battleGuideTextA, &context->battleGuideTextB}) {
        // The one element is the terminator; a count of 0 would be a missing text, and the read
        // below would have nothing to index.
        ASSERT_EQ(text->Count(), 1u);
        EXPECT_EQ((*text)[0], 0);
    }
    EXPECT_EQ(context->partySearchTab, 0u);
    EXPECT_EQ(GmHelpGuideGetSkillCount(), 0u);
    EXPECT_EQ(SkillListContextGetRecordCount(), 0u);
    // The person notice went with the reset: a new report starts a new
    // notice, which waits its whole delay again.
    GmPersonAddFriend(GM_PERSON_ONLINE, u"Ann", u"Char");
    GmPersonUpdate(1.5f);

    // Destruction drops the help guide's context after the guild's call and before the observer's,
    // which no longer sees "+h"; the person notices' context is still there for all three.
    GmContextDestroy();
    EXPECT_EQ(GmContextTestTakeAreaCalls(),
              (Calls{"AtnContextDestroy +h +p", "GuildContextDestroy +h +p", "ObContextDestroy +p"}));
    EXPECT_ASSERT(GmContextGet(), "s_context");
    EXPECT_ASSERT(GmContextReset(), "s_context");
    EXPECT_ASSERT(GmHelpGuideShowSkill(1), "HelpGuide::s_context");
    EXPECT_ASSERT(GmPersonUpdate(1), "Person::s_context");
    // A fresh life after the last.
    GmContextCreate();
    EXPECT_EQ(GmContextGet()->battleGuideKind, 11u);
}

TEST(GmContextServices, DisplayTimeGrowsWithTheText) {
    EXPECT_FLOAT_EQ(GmTextDisplaySeconds(u""), 1.0f);
    // 20 characters at 0.075 s make 1.5 s, on top of the fixed 1 s.
    EXPECT_FLOAT_EQ(GmTextDisplaySeconds(u"twenty characters..."), 2.5f);
    EXPECT_ASSERT(GmTextDisplaySeconds(nullptr), "text");
}

TEST(GmContextServices, ItemTypeTexts) {
    // Type 27 shows the precedence: 0x100000 alone gives 8640, 0x10000 alone 8628 and both
    // together 8628, so 0x10000 wins. With 0x4000000 types 3 and 99 share one text. A type may
    // have a text for one of the flags only, as 12 has, and type 0 has one with no flag.
    const struct {
        uint32_t type, flags, text;
    } cases[] = {
        {27, 0, 100298},       {27, 0x100000, 8640},  {27, 0x10000, 8628},    {27, 0x110000, 8628},
        {3, 0x4000000, 39906}, {99, 0x4000000, 39906}, {5, 0x10000, 8625},    {5, 0x100000, 8637},
        {12, 0, 100298},       {12, 0x10000, 100298}, {12, 0x100000, 39659}, {24, 0x100000, 39661},
        {0, 0, 8629},          {19, 0x10000, 53717},  {36, 0x100000, 39540}, {32, 0x10000, 21694},
        {1, 0x110000, 100298},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GmItemGetTypeTextId(c.type, c.flags), c.text) << c.type << " " << std::hex << c.flags;
}

// The party tests over a party client that holds the own party 4 with
// players 1 (own) and 2, player 1's hero 70 and henchman 80; party 5 holds
// player 3 and henchman 81. The controlled character is agent 10.
struct GmCtxTestWorld {
    // The tables below fill these fields by position and leave the rest at their defaults: {false,
    // 1, 10, 0} differs from the default world only in clearing the party flag 0x10.
    bool observer = false;
    uint32_t ownPlayer = 1;
    uint32_t controlled = 10;
    uint32_t controlledFlags = 0x10;
};
// Global because the reads are plain function pointers, so the lambdas behind them can't capture a
// fixture's members.
GmCtxTestWorld g_gmCtxWorld;

class GmContextParty : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        PartyCliReset();
        g_gmCtxWorld = {};
        static const GmPartyReads reads = {
            [] { return g_gmCtxWorld.observer; },
            [] { return g_gmCtxWorld.ownPlayer; },
            [] { return g_gmCtxWorld.controlled; },
            // Agents 11-13 are the characters of players 1-3.
            [](uint32_t agent) { return agent >= 11 && agent <= 13 ? agent - 10 : 0u; },
            [](uint32_t agent) { return agent == g_gmCtxWorld.controlled ? g_gmCtxWorld.controlledFlags : 0u; },
        };
        GmContextTestSetPartyReads(&reads);
        PartyTestSend(471, {4});
        PartyTestSend(464, {4, 1, 0});
        PartyTestSend(464, {4, 2, 0});
        PartyTestSend(455, {4, 1, 70, 0, 0});
        PartyTestSend(PartyTestRec(452).U(4).U(80).S(u"Hench", 20).U(0).U(0));
        PartyTestSend(472, {4});
        PartyTestSend(439, {4, 1});
        PartyTestSend(471, {5});
        PartyTestSend(464, {5, 3, 0});
        PartyTestSend(PartyTestRec(452).U(5).U(81).S(u"Other", 20).U(0).U(0));
        PartyTestSend(472, {5});
    }
    void TearDown() override {
        GmContextTestSetPartyReads(nullptr);
        PartyCliReset();
        UiFixture::TearDown();
    }
};

TEST_F(GmContextParty, PlayersAndAgentsOfTheOwnSide) {
    ASSERT_EQ(PartyCliGetPlayerPartyId(), 4u);
    // With no character the controlled agent is 0, and the fake flag read still answers 0x10 for
    // agent 0. The false expected for player 2 must therefore come from the zero agent itself, not
    // from a missing party flag.
    const struct {
        const char* what;
        GmCtxTestWorld world;
        uint32_t player;  // tested with GmIsPartyPlayer, and its agent (player + 10) with GmIsPartyAgent
        bool party;
    } players[] = {
        {"nobody", {}, 0, false},
        {"own", {}, 1, true},
        {"party member", {}, 2, true},
        {"other party", {}, 3, false},
        {"observer sees all", {true}, 3, true},
        {"own player unknown", {false, 0}, 1, false},
        {"not in a party", {false, 1, 10, 0}, 2, false},
        {"own without the party flag", {false, 1, 10, 0}, 1, true},
        {"no character", {false, 1, 0}, 2, false},
    };
    for (const auto& c : players) {
        SCOPED_TRACE(c.what);
        g_gmCtxWorld = c.world;
        EXPECT_EQ(GmIsPartyPlayer(c.player), c.party);
        // Player 0 has no agent: 0 + 10 would be agent 10, the controlled character, which belongs
        // to the own side.
        if (c.player) {
            EXPECT_EQ(GmIsPartyAgent(c.player + 10), c.party);
        }
    }
    // Being out of a party costs hero 70 its place but not the controlled character, who counts
    // without the flag. An observer needs neither character nor party: even stranger 90 passes.
    const struct {
        const char* what;
        GmCtxTestWorld world;
        uint32_t agent;
        bool party;
    } agents[] = {
        {"no agent", {}, 0, false},
        {"the controlled character", {false, 1, 10, 0}, 10, true},
        {"own hero", {}, 70, true},
        {"own henchman", {}, 80, true},
        {"another party's henchman", {}, 81, false},
        {"a stranger", {}, 90, false},
        {"own hero out of a party", {false, 1, 10, 0}, 70, false},
        {"no controlled character", {false, 1, 0}, 70, false},
        {"observer", {true, 1, 0}, 90, true},
    };
    for (const auto& c : agents) {
        SCOPED_TRACE(c.what);
        g_gmCtxWorld = c.world;
        EXPECT_EQ(GmIsPartyAgent(c.agent), c.party);
    }
}

class GmContextMission : public UiFixture {
protected:
    void TearDown() override {
        for (uint32_t mission : {38u, 40u})
            ConstMissionTestSetRecord(mission, nullptr);
        CharCliResetRecords();
        uint8_t none[1] = {};
        CharCliOnMsg149(0, none, 0, none, 0, none, 0, none, 0, none);
        UiFixture::TearDown();
    }
    // The mission arrays M1 to M5 as images of whole words.
    static void SetBits(const std::vector<uint32_t> (&sets)[5]) {
        // Sizes count bytes and the low byte comes first: 0x700000 as a fourth word becomes 00 00
        // 70 00 at bytes 12 to 15.
        std::vector<uint8_t> images[5];
        for (unsigned i = 0; i < 5; ++i)
            for (uint32_t word : sets[i])
                for (unsigned b = 0; b < 4; ++b)
                    images[i].push_back(uint8_t(word >> (8 * b)));
        uint8_t none[1] = {};
        // An empty vector's data() may be null, so an empty array points at a spare byte instead,
        // with size 0.
        auto data = [&](unsigned i) { return images[i].empty() ? none : images[i].data(); };
        CharCliOnMsg149(uint32_t(images[0].size()), data(0), uint32_t(images[1].size()), data(1),
                        uint32_t(images[2].size()), data(2), uint32_t(images[3].size()), data(3),
                        uint32_t(images[4].size()), data(4));
    }
};

TEST_F(GmContextMission, DisplayTypes) {
    // Bits 20 to 22 of a word; in the fourth word they are bits 96 + 20 = 116 to 118 of the array.
    // Type 5 needs all three in the first or the third array; the second doesn't count, and an
    // array that ends after three words reads as unset there.
    constexpr uint32_t ALL = 0x700000;
    const struct {
        const char* what;
        std::vector<uint32_t> sets[5];
        uint32_t type;
    } split[] = {
        {"no bits", {}, 10},
        {"all three in the first array", {{0, 0, 0, ALL}}, 5},
        {"all three in the alternate array", {{}, {}, {0, 0, 0, ALL | 1}}, 5},
        {"two of three", {{0, 0, 0, 0x300000}}, 10},
        {"in the second array of the pair", {{}, {0, 0, 0, ALL}}, 10},
        {"three words only", {{~0u, ~0u, ~0u}}, 10},
    };
    for (const auto& c : split) {
        SCOPED_TRACE(c.what);
        SetBits(c.sets);
        EXPECT_EQ(GmMissionGetDisplayType(38), c.type);
    }

    // Mission 40 of kind 4 with flag 0x100 is shown locked while it has no
    // progress and its prerequisite (mission bit 200 of the fifth array) is
    // not done; any of them otherwise gives its own display type.
    ConstMissionClientData record = *ConstMissionGetClientData(40);
    record.unknown1 = 4;
    record.flags = 0x100;
    record.unknown14 = 200;
    // Differs from 10, the locked type, so each result tells which path was taken.
    record.type = 7;
    // Progress is mission 40's own bit in the first array: word 1, bit 8, as 32 + 8 = 40.
    // Prerequisite 200 is word 6, bit 8 of the fifth, 192 + 8. Prerequisite 1440 stands for none.
    // Flags 0x101 still lock, so 0x100 is tested as a bit.
    const struct {
        const char* what;
        uint32_t kind, flags, prerequisite;
        std::vector<uint32_t> sets[5];
        uint32_t type;
    } locked[] = {
        {"locked", 4, 0x100, 200, {}, 10},
        {"kind 5", 5, 0x101, 200, {}, 10},
        {"another kind", 3, 0x100, 200, {}, 7},
        {"without the flag", 4, 0x200, 200, {}, 7},
        {"with progress", 4, 0x100, 200, {{0, 1u << 8}}, 7},
        {"no prerequisite", 4, 0x100, 1440, {}, 7},
        {"prerequisite done", 4, 0x100, 200, {{}, {}, {}, {}, {0, 0, 0, 0, 0, 0, 1u << 8}}, 7},
    };
    for (const auto& c : locked) {
        SCOPED_TRACE(c.what);
        record.unknown1 = c.kind;
        record.flags = c.flags;
        record.unknown14 = c.prerequisite;
        ConstMissionTestSetRecord(40, &record);
        SetBits(c.sets);
        EXPECT_EQ(GmMissionGetDisplayType(40), c.type);
    }
}

TEST(GmContextServices, TheIconCacheLivesWhileItIsHeld) {
    SkillImageIconCacheAcquire();
    Controls::TextureCache* first = g_skillIconCache;
    SkillImageIconCacheAcquire();
    SkillImageIconCacheRelease();
    ASSERT_EQ(g_skillIconCache, first);
    std::vector<uint32_t> icons;
    for (uint32_t id = 1; id <= 120; ++id)
        icons.push_back(id);
    GmPreloadSkillIcons(unsigned(icons.size()), icons.data());
    GmPreloadSkillIcons(1, icons.data());  // icon 1 used again: the newest
    EXPECT_EQ(first->Count(), 120u);
    // The order is now 2 to 120, then 1. Keeping the newest 100 of 120 drops 2 to 21.
    SkillImageIconCacheTrim();
    EXPECT_EQ(first->Count(), 100u);
    EXPECT_TRUE(first->Has(1));
    EXPECT_FALSE(first->Has(21));
    EXPECT_TRUE(first->Has(22));
    // More icons than a map can announce: none taken.
    std::vector<uint32_t> many(SKILL_ICON_PRELOAD_MAX + 1, 7);
    // Icon 7 went with the trim, so finding it afterwards would mean that part of the oversized
    // list was taken.
    GmPreloadSkillIcons(unsigned(many.size()), many.data());
    EXPECT_FALSE(first->Has(7));
    EXPECT_EQ(first->Count(), 100u);
    EXPECT_ASSERT(GmPreloadSkillIcons(1, nullptr), "iconFileIdFirst");
    // The last hold ends here and the cache with it, so first must not be used below.
    SkillImageIconCacheRelease();
    EXPECT_EQ(g_skillIconCache, nullptr);
    EXPECT_ASSERT(SkillImageIconCacheRelease(), "Controls::SkillImage::s_iconTextureCacheReferenceCount");
    EXPECT_ASSERT(SkillImageIconCacheTrim(), "Controls::SkillImage::s_iconTextureCache");
    EXPECT_ASSERT(GmPreloadSkillIcons(0, nullptr), "Controls::SkillImage::s_iconTextureCache");
    // A later hold makes a fresh, empty cache.
    SkillImageIconCacheAcquire();
    EXPECT_EQ(g_skillIconCache->Count(), 0u);
    SkillImageIconCacheRelease();
}

TEST(GmContextServices, PartySortChoices) {
    using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
    // Pairs are {client, stored} in table order, the default first. The two values can differ: in
    // preference 17 client 3 is stored as 7, and 4 to 7 each as one less.
    const struct {
        unsigned pref;
        Pairs pairs;
    } cases[] = {
        {0, {{1, 0}, {0, 1}}},
        {16, {{2, 2}, {0, 0}, {1, 1}}},
        {17, {{0, 0}, {1, 1}, {2, 2}, {3, 7}, {4, 3}, {5, 4}, {6, 5}, {7, 6}}},
        {18, {{2, 2}, {0, 0}, {1, 1}}},
        {1, {}},
        {19, {}},
    };
    for (const auto& c : cases) {
        // Both outputs start out wrong, a non-null pointer and a count of 99, so the function has
        // to write each of them even when it has no pairs.
        const PrefMapPair* table = reinterpret_cast<const PrefMapPair*>(&c);
        unsigned count = 99;
        GmGetPartySortChoices(c.pref, &table, &count);
        Pairs got;
        for (unsigned i = 0; i < count; ++i)
            got.emplace_back(table[i].client, table[i].stored);
        EXPECT_EQ(got, c.pairs) << c.pref;
        if (!count) {
            EXPECT_EQ(table, nullptr);
        }
    }
}

}  // namespace
