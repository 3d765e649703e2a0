// The reads the agent views make of the game-state clients, over empty
// stores and over filled ones.
#include "qv/char/charcli.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qv/cinematic/cinematiccli.h"
#include "qv/gadget/gadgetcli.h"
#include "qv/guild/guildcli.h"
#include "qv/guild/guildtest.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionteam.h"
#include "qv/party/partycli.h"
#include "testing/testing.h"

namespace {

// Exercises the agent views' reads against the game-state clients, first with nothing stored and
// then with a few known records. The clients keep their records outside the fixture, so SetUp and
// TearDown both go through ResetAll: a test neither inherits records from an earlier one nor
// leaves its own behind. Each test then fills just what it needs and reads it back through the
// public lookups.
class CliReads : public ::testing::Test {
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }
    // A client that a test here fills needs its reset in this list; without it the defaults
    // expected of an empty store would depend on the order the tests run in.
    static void ResetAll() {
        CharCliResetRecords();
        GadgetCliResetRecords();
        CinematicCliReset();
        ItemCliResetRecords();
        PartyCliReset();
        GuildCliClear();
        MissionCliTestResetTeams();
        // Kind 2 is neither CHAR_MAP_OUTPOST (0) nor CHAR_MAP_GAME (1), so a test that wants team
        // answers has to set kind 1 itself.
        MissionCliSetMapKind(2);
    }
};

TEST_F(CliReads, EveryReadOfAnEmptyStoreGivesItsDefault) {
    CharCliMarker marker{7, 1, 2, 3, 4};
    struct Case {
        const char* read;
        // The read is deferred until the loop calls it. Results of different types share uint64_t,
        // pointers going through uintptr_t, so a null pointer compares as 0.
        std::function<uint64_t()> value;
        // Not 0 throughout: the colour of an item id that holds no item is 14.
        uint64_t expected;
    } cases[] = {
        {"agent summary", [] { return uint64_t(CharCliAgentGetSummary(5)); }, 0},
        {"equip item 4", [] { return uint64_t(CharCliAgentGetEquipItem(5, 4)); }, 0},
        {"equip colour 0", [] { return uint64_t(CharCliAgentGetEquipColor(5, 0)); }, 0},
        {"held off hand", [] { return uint64_t(CharCliAgentGetEquippedItem(5, 1)); }, 0},
        {"class profession", [] { return uint64_t(CharCliCharClassGetData(0x20000003).profession); }, 0},
        {"player agent", [] { return uint64_t(CharCliPlayerGetAgent(3)); }, 0},
        {"title tier", [] { return uint64_t(CharCliPlayerGetTitleTier(1000000)); }, 0},
        {"tier name", [] { return uint64_t(uintptr_t(CharCliTitleTierGetName(2, 0, 0))); }, 0},
        {"ally", [] { return uint64_t(CharCliIsAlly(5)); }, 0},
        {"own tag switch", [] { return uint64_t(CharCliGetOwnTagSwitch()); }, 0},
        {"marker", [&] { return uint64_t(CharCliMarkerGet(7, &marker)) + marker.markerId; }, 0},
        {"gadget kind model", [] { return uint64_t(GadgetCliGetKind(9).modelFileId); }, 0},
        {"gadget name", [] { return uint64_t(uintptr_t(GadgetCliGetName(5))); }, 0},
        {"cinematic", [] { return uint64_t(CinematicCliIsRunning()); }, 0},
        {"item valid", [] { return uint64_t(ItemCliValidate(12)); }, 0},
        {"item composed name", [] { return uint64_t(uintptr_t(ItemCliComposeItemName(12, 255, 0))); }, 0},
        {"item name", [] { return uint64_t(uintptr_t(ItemCliGetItemName(12, 255, 0))); }, 0},
        {"item colour (code 587)", [] { return uint64_t(ItemCliGetItemColor(12)); }, 14},
        {"item view value (code 598)", [] { return uint64_t(ItemCliGetItemViewValue(12)); }, 0},
        {"player id", [] { return uint64_t(MissionCliGetPlayerId()); }, 0},
        {"party player", [] { return uint64_t(PartyCliFindPlayer(0, 3, nullptr)); }, 0},
        {"party hero", [] { return uint64_t(PartyCliFindHero(0, 5, nullptr)); }, 0},
        {"party henchman", [] { return uint64_t(PartyCliFindHenchman(0, 5, nullptr)); }, 0},
        {"guild tag", [] { return uint64_t(uintptr_t(GuildCliGetGuildTag(0))); }, 0},
        {"player guild", [] { return uint64_t(GuildCliGetPlayerGuild()); }, 0},
        {"guild emblem", [] { return uint64_t(uintptr_t(GuildCliGetGuildEmblem(4))); }, 0},
        {"guild members", [] { return uint64_t(GuildCliGetMemberCount(4)); }, 0},
        {"guild status bit", [] { return uint64_t(GuildCliTestStatusBit(4)); }, 0},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the read's label tells which entry
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.value(), c.expected) << c.read;

    // The reads the clients assert on: an item id that holds no item.
    EXPECT_ASSERT(ItemCliGetData(12), "item");
    // 5 is the first index past CHAR_EQUIP_VISIBLE; the table above reads index 4, the last valid
    // one.
    EXPECT_ASSERT(CharCliAgentGetEquipItem(5, 5), "id < 5");
    // Off a game map the teams answer none, even with a record held.
    GuildEmblem emblem{};
    // Has to succeed before going on: with no record held, the zeros below would show nothing
    // about the map kind.
    ASSERT_TRUE(MissionCliTestAddTeamParty(1, 0xA, 2, &emblem));
    // Kind 1 is left out because there the teams do answer, as the next test shows.
    for (uint32_t map : {0u, 2u}) {
        MissionCliSetMapKind(map);
        EXPECT_EQ(MissionCliGetTeamPartyCount(), 0u);
        EXPECT_EQ(MissionCliGetTeamParty(0xA, 0), 0u);
        EXPECT_EQ(MissionCliGetTeamPartyColor(1), 0u);
        EXPECT_EQ(MissionCliGetTeamPartyEmblem(1), nullptr);
    }
}

TEST_F(CliReads, FilledRecordsAnswerThroughTheirIds) {
    // The character records themselves are filled by the server's messages
    // (charident_test.cpp); the markers are still entered by their owner.
    CharCliSetMarker({4, 10.5f, 20.5f, 1, 0});
    CharCliSetTitleTierName(2, u"Tier");
    CharCliSetPlayerTitleTier(2, 2);
    // Two steps: player 2 gives tier 2, and tier 2 gives the name. The std::u16string makes this
    // compare characters, not addresses.
    EXPECT_EQ(std::u16string(CharCliTitleTierGetName(CharCliPlayerGetTitleTier(2), 0, 0)), u"Tier");
    CharCliMarker marker;
    ASSERT_TRUE(CharCliMarkerGet(4, &marker));
    // 10.5 is exact in a float, so plain equality holds.
    EXPECT_EQ(marker.x, 10.5f);
    // Slot 6 of the appearance word is bit 0 (body variant A).
    EXPECT_EQ(CharCliAppearanceGetSlot(6, 1), 1u);

    ItemCliTestItem item{};
    item.data = {1234, 6, 2, 0x5555, 0, ITEM_FLAG_COMPOSITE};
    item.name = u"Axe";
    // Differs from the single name, so a read that returned the wrong one of the two would fail.
    item.composedName = u"2 Axes";
    item.hasColor = true;
    // Differs from 14, the answer for an id without an item, so the stored colour is what gets
    // tested.
    item.color = 3;
    item.viewValue = 1;
    ItemCliTestPutItem(50, item);
    EXPECT_TRUE(ItemCliValidate(50));
    EXPECT_EQ(ItemCliGetData(50).type, 6);
    EXPECT_EQ(std::u16string(ItemCliComposeItemName(50, 255, 0)), item.composedName);
    EXPECT_EQ(std::u16string(ItemCliGetItemName(50, 0xFD, 0)), item.name) << "the stored single name";
    EXPECT_EQ(ItemCliGetItemColor(50), 3u);
    EXPECT_EQ(ItemCliGetItemViewValue(50), 1u);

    // Guild 0 is the player's own guild.
    GuildTestSend(GuildTestFull({8, 0x80, u"Quiet Vale", u"QV", 21}));
    // Guild 8 is the one just sent; joining it gives id 0 a guild to stand for, where the empty
    // store had no tag for it.
    GuildTestJoin(8, 5);
    EXPECT_EQ(std::u16string(GuildCliGetGuildTag(0)), u"QV");
    EXPECT_NE(GuildCliGetGuildEmblem(0), nullptr);
    EXPECT_TRUE(GuildCliTestStatusBit(0));

    // The second party of a team is found by skipping the first.
    MissionCliSetMapKind(1);
    GuildEmblem emblem{};
    // Bytes 20 and 21 are set so that the emblem differs from a zeroed one, and the memcmp below
    // would notice contents that were not kept.
    emblem.bytes[4 * 5] = 0x34;
    emblem.bytes[4 * 5 + 1] = 0x12;
    // Order matters: team 0xA gets 31 and then 33, with 32 of team 0xB between them. Index 1 of
    // 0xA must therefore pass over both 31 and 32 to reach 33.
    ASSERT_TRUE(MissionCliTestAddTeamParty(31, 0xA, 2));
    ASSERT_TRUE(MissionCliTestAddTeamParty(32, 0xB, 3));
    ASSERT_TRUE(MissionCliTestAddTeamParty(33, 0xA, 4, &emblem));
    EXPECT_EQ(MissionCliGetTeamParty(0xA, 0), 31u);
    EXPECT_EQ(MissionCliGetTeamParty(0xA, 1), 33u);
    // Team 0xA has two parties, so index 2 is past its end and gives 0.
    EXPECT_EQ(MissionCliGetTeamParty(0xA, 2), 0u);
    EXPECT_EQ(MissionCliGetTeamPartyColor(33), 4u);
    // Stops the test on null, since the next line dereferences the pointer.
    ASSERT_NE(MissionCliGetTeamPartyEmblem(33), nullptr);
    EXPECT_EQ(std::memcmp(MissionCliGetTeamPartyEmblem(33)->bytes, emblem.bytes, GUILD_EMBLEM_BYTES), 0);
    // A party that was not added gives colour 0, even on a game map.
    EXPECT_EQ(MissionCliGetTeamPartyColor(99), 0u);
}

}  // namespace
