/*
 * Pins the guild, observer and tournament accessors to fixed values, so regenerating the tables
 * with other rows or sizes fails here. Getters with a fallback are probed at their last entry and
 * beyond it, asserting ones at the first index they refuse. The phrase test runs on
 * ConstTextFixture and reads the coded string back through ConstRead.
 */
#include "qv/const/constguild.h"
#include "qv/const/consttest.h"

namespace {

TEST(ConstGuild, TabardListsGiveEntryZeroPastTheirEnd) {
    EXPECT_EQ(ConstGuildGetEmblemCount(), 174u);
    EXPECT_EQ(ConstGuildGetEmblemChoiceCount(), 172u);
    EXPECT_EQ(ConstGuildGetTabardStyleCount(), 9u);
    EXPECT_EQ(ConstGuildGetTabardPatternCount(), 32u);
    EXPECT_EQ(*ConstGuildGetEmblem(0), 64335u);
    EXPECT_EQ(*ConstGuildGetEmblem(2), 64339u);
    EXPECT_EQ(*ConstGuildGetTabardPattern(1), 64407u);
    EXPECT_EQ(*ConstGuildGetTabardPattern(2), 65794u);
    EXPECT_EQ(ConstGuildGetTabardStyle(0)->fileIds[0], 90043u);
    EXPECT_EQ(ConstGuildGetTabardStyle(0)->fileIds[1], 170907u);
    // Entry 173 is the last emblem; it must differ from entry 0, or a bound that falls back one
    // too early would go unnoticed.
    EXPECT_NE(ConstGuildGetEmblem(173), ConstGuildGetEmblem(0));
    // These compare pointers, not values, so only the address of entry 0 itself passes, not
    // another entry with equal content.
    for (uint32_t index : {174u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ConstGuildGetEmblem(index), ConstGuildGetEmblem(0));
        EXPECT_EQ(ConstGuildGetTabardPattern(index), ConstGuildGetTabardPattern(0));
        EXPECT_EQ(ConstGuildGetTabardStyle(index), ConstGuildGetTabardStyle(0));
    }
    // The loop starts at 174, far past these shorter lists, so their exact ends are checked here:
    // 32 patterns, and styles 0 to 8.
    EXPECT_EQ(ConstGuildGetTabardPattern(32), ConstGuildGetTabardPattern(0));
    EXPECT_NE(ConstGuildGetTabardStyle(8), ConstGuildGetTabardStyle(0));
    EXPECT_EQ(ConstGuildGetTabardStyle(9), ConstGuildGetTabardStyle(0));
}

TEST(ConstGuild, ServiceCosts) {
    const uint32_t costs[] = {1000,   10000, 100000, 50000, 100000, 100000, 25000, 50000,
                              100000, 10000, 25000,  10000, 10000,  10000,  10000};
    for (uint32_t service = 0; service < GUILD_SERVICES; ++service) {
        // Starting second at 7 makes the zero check below prove that the call wrote it.
        uint32_t cost = 0, second = 7;
        ConstGuildGetServiceCost(service, &cost, &second);
        EXPECT_EQ(cost, costs[service]) << service;
        EXPECT_EQ(second, 0u);
    }
    uint32_t cost, second;
    EXPECT_ASSERT(ConstGuildGetServiceCost(GUILD_SERVICES, &cost, &second), "service < GUILD_SERVICES");
}

TEST(ConstObserve, CategoriesTypesAndTickets) {
    const uint32_t categories[] = {2663, 2664, 2665, 2666, 2667, 2668, 2669, 65454, 69103, 69104};
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(ConstObserveGetCategoryTextId(i), categories[i]) << i;
    EXPECT_ASSERT(ConstObserveGetCategoryTextId(10), "category < arrsize(s_categoryName)");

    // Types 0, 25, 99 and 103 sit just outside the known ones and must give 100298, the id for no
    // text.
    const uint32_t types[][2] = {{0, 100298},   {1, 2684},     {13, 2696},   {14, 34457},  {15, 59961},
                                 {19, 59957},   {20, 59966},   {24, 59962},  {25, 100298}, {99, 100298},
                                 {100, 2697},   {101, 2698},   {102, 31743}, {103, 100298},
                                 {0xFFFFFFFF, 100298}};
    for (const auto& t : types)
        EXPECT_EQ(ConstObserveGetTypeTextId(t[0]), t[1]) << t[0];

    const uint32_t tickets[][2] = {{0, 59135}, {1, 75506}, {2, 81892}, {17, 81907}, {31, 81921}};
    for (const auto& t : tickets)
        EXPECT_EQ(ConstTournamentGetTicketNameTextId(t[0]), t[1]) << t[0];
    EXPECT_ASSERT(ConstTournamentGetTicketNameTextId(32), "ticketType < arrsize(s_ticketName)");
}

using ConstTournament = ConstTextFixture;

TEST_F(ConstTournament, SchedulePhraseByKind) {
    // Kinds 0 to 4 have their own phrases; 5 and 0xFFFFFFFF must share the last one.
    const uint32_t texts[][2] = {{0, 73504}, {1, 73499}, {2, 73500}, {3, 73501},
                                 {4, 73497}, {5, 73496}, {0xFFFFFFFF, 73496}};
    for (const auto& t : texts) {
        // The two counts differ, so swapping them in the phrase would show: 12 must return as
        // number 1 and 3000000 as number 2.
        ConstSegment phrase = ConstRead(ConstTournamentFormatText({12, t[0], 3000000}));
        EXPECT_EQ(phrase.id, t[1]) << t[0];
        EXPECT_EQ(phrase.numbers, (std::map<uint32_t, uint64_t>{{1, 12}, {2, 3000000}})) << t[0];
    }
}

}  // namespace
