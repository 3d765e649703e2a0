// Pets, morale and professions as the server sets them: each change heard,
// what the tables cannot take logged and left alone, the bounds on names,
// professions and the morale table, and their removal with the agent.
#include <string>
#include <vector>

#include "qv/char/charcli.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charpet.h"
#include "qv/char/chartablestest.h"

namespace {

class CharCliPetTables : public CharTablesFixture {
protected:
    static CharCliPet Pet(uint32_t agent) {
        CharCliPet pet{};
        EXPECT_TRUE(CharCliPetGetInfo(agent, &pet)) << agent;
        return pet;
    }
};

TEST_F(CharCliPetTables, PetsAreAddedChangedRenamedAndRemoved) {
    CharCliOnMsg179(9, 1, u"Rex", 4, 5, 2);
    CharCliOnMsg179(3, 1, u"Tiny", 0, 0, 1);
    CharCliOnMsg98(9, 3);
    CharCliOnMsg99(9, 12);
    CharCliOnMsg181(9, u"Rex the Second");
    EXPECT_EQ(Heard(), (CharHeard{{UI_MSG_CHAR_PET_ADDED, {9, 2}},
                                  {UI_MSG_CHAR_PET_ADDED, {3, 1}},
                                  {UI_MSG_CHAR_PET_AI_MODE, {9, 3}},
                                  {UI_MSG_CHAR_PET_TARGET, {9, 12}},
                                  {UI_MSG_CHAR_PET_RENAMED, {9}}}));
    const CharCliPet rex = Pet(9);
    EXPECT_EQ(std::vector<uint32_t>({rex.agent, rex.owner, rex.value1, rex.value2, rex.aiMode, rex.targetAgent}),
              std::vector<uint32_t>({9, 1, 4, 5, 3, 12}));
    EXPECT_EQ(std::u16string(rex.name), u"Rex the Second");
    // In agent order.
    std::vector<uint32_t> order;
    uint32_t cursor = 0;
    for (CharCliPet pet{}; CharCliPetEnum(&cursor, &pet);)
        order.push_back(pet.agent);
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 9}));
    CharCliOnMsg180(3);
    EXPECT_EQ(Heard(), (CharHeard{{UI_MSG_CHAR_PET_REMOVED, {3}}}));
    CharCliPet none{};
    EXPECT_FALSE(CharCliPetGetInfo(3, &none));
}

// What the pet table cannot take is logged by the operation's own words
// and changes nothing; the mode and target of an agent without a pet (a
// hero's) are not the pets' business.
TEST_F(CharCliPetTables, WhatThePetTableCannotTakeIsLoggedAndChangesNothing) {
    CharCliOnMsg179(9, 1, u"Rex", 4, 5, 2);
    Heard();
    TestLogRead(m_log);
    CharCliOnMsg179(9, 2, u"Other", 0, 0, 6);
    EXPECT_TRUE(Logged("PetAdd (agent 9, aiMode 6): Pet already added"));
    CharCliOnMsg181(4, u"Nobody");
    EXPECT_TRUE(Logged("PetRename (agent 4): Pet data not reported"));
    CharCliOnMsg180(4);
    EXPECT_TRUE(Logged("PetRemove (agent 4): Pet not added"));
    CharCliOnMsg98(4, 1);
    CharCliOnMsg99(4, 1);
    EXPECT_TRUE(TestLogRead(m_log).empty()) << "98 and 99 say nothing without a pet";
    EXPECT_TRUE(Heard().empty());
    const CharCliPet rex = Pet(9);
    EXPECT_EQ(rex.owner, 1u);
    EXPECT_EQ(rex.aiMode, 2u);
    EXPECT_EQ(std::u16string(rex.name), u"Rex");
    CharCliPet none{};
    EXPECT_FALSE(CharCliPetGetInfo(4, &none));
    // A name longer than its field keeps the field's room.
    const std::u16string longName(40, u'a');
    CharCliOnMsg181(9, longName.c_str());
    EXPECT_EQ(std::u16string(Pet(9).name), longName.substr(0, CHAR_PET_NAME_CHARS - 1));
    CharCliOnMsg179(5, 1, nullptr, 0, 0, 0);
    EXPECT_EQ(std::u16string(Pet(5).name), u"");
}

TEST_F(CharCliPetTables, ProfessionsKeepTheirSecondaryBitsAndReadNoneWithoutARecord) {
    EXPECT_EQ(CharCliAgentGetPrimaryProfession(4), CHAR_PROFESSION_NO_RECORD);
    EXPECT_EQ(CharCliAgentGetSecondaryProfession(4), CHAR_PROFESSION_NO_RECORD);
    EXPECT_EQ(CharCliAgentGetSecondaryBits(4), 0u);
    EXPECT_FALSE(CharCliAgentHasProfession(4, CHAR_PROFESSION_NO_RECORD));
    CharCliOnMsg183(4, 0x30);
    EXPECT_TRUE(Logged("OnProfessionSecondaryBits (agent 4, secondaryBits 48): Agent not found in sort array"));
    // The agent has no attributes: the professions are kept all the same.
    CharCliOnMsg184(4, 2, 1, 0);
    CharCliOnMsg183(4, 0x30);
    CharCliOnMsg184(4, 3, 200, 0);  // past the last profession: none
    EXPECT_EQ(Heard(), (CharHeard{{UI_MSG_CHAR_PROFESSIONS_SET, {4, 2, 1}},
                                  {UI_MSG_CHAR_SECONDARY_BITS, {4, 0x30}},
                                  {UI_MSG_CHAR_PROFESSIONS_SET, {4, 3, CHAR_PROFESSION_NO_RECORD}}}));
    EXPECT_EQ(CharCliAgentGetSecondaryBits(4), 0x30u) << "set twice, the bits stay";
    EXPECT_EQ(CharCliAgentGetPrimaryProfession(4), 3u);
    EXPECT_TRUE(CharCliAgentHasProfession(4, 3));
    EXPECT_FALSE(CharCliAgentHasProfession(4, 2));
    EXPECT_FALSE(CharCliAttribExists(4));
}

TEST_F(CharCliPetTables, MoraleIsKeptForAtMostItsLimitOfAgents) {
    EXPECT_EQ(CharCliMoraleGet(1), 0);
    CharCliOnMsg157(1, uint32_t(-10));
    CharCliOnMsg157(1, 5);
    EXPECT_EQ(Heard(), (CharHeard{{UI_MSG_CHAR_MORALE, {1, uint32_t(-10)}}, {UI_MSG_CHAR_MORALE, {1, 5}}}));
    EXPECT_EQ(CharCliMoraleGet(1), 5);
    for (uint32_t agent = 2; agent <= CHAR_MORALE_MAX; ++agent)
        CharCliOnMsg157(agent, agent);
    Heard();
    TestLogRead(m_log);
    CharCliOnMsg157(CHAR_MORALE_MAX + 1, 7);
    EXPECT_TRUE(Logged("message 157:"));
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(CharCliMoraleGet(CHAR_MORALE_MAX + 1), 0);
    CharCliOnMsg157(CHAR_MORALE_MAX, 1);
    EXPECT_EQ(CharCliMoraleGet(CHAR_MORALE_MAX), 1) << "a kept agent's morale still changes";
    // The reset lets them all go (the leak check sees the names and entries).
    CharCliOnMsg179(9, 1, u"Rex", 0, 0, 0);
    CharCliOnMsg184(9, 2, 1, 0);
    CharCliReset();
    EXPECT_EQ(CharCliMoraleGet(CHAR_MORALE_MAX), 0);
    CharCliPet none{};
    EXPECT_FALSE(CharCliPetGetInfo(9, &none));
    EXPECT_EQ(CharCliAgentGetPrimaryProfession(9), CHAR_PROFESSION_NO_RECORD);
    CharCliOnMsg157(CHAR_MORALE_MAX + 1, 7);
    EXPECT_EQ(CharCliMoraleGet(CHAR_MORALE_MAX + 1), 7) << "room again after the reset";
}

// The agent's removal takes its pet (heard) and its professions; an agent
// without a pet goes silently.
TEST_F(CharCliPetTables, AnAgentsRemovalTakesItsPetAndProfessions) {
    CharCliOnMsg179(9, 1, u"Rex", 0, 0, 0);
    CharCliOnMsg184(9, 2, 1, 0);
    CharCliOnMsg184(8, 2, 1, 0);
    Heard();
    CharCliOnMsg249(9);
    CharCliOnMsg249(8);
    EXPECT_EQ(Heard(), (CharHeard{{UI_MSG_CHAR_PET_REMOVED, {9}}}));
    CharCliPet none{};
    EXPECT_FALSE(CharCliPetGetInfo(9, &none));
    EXPECT_EQ(CharCliAgentGetPrimaryProfession(9), CHAR_PROFESSION_NO_RECORD);
    EXPECT_EQ(CharCliAgentGetPrimaryProfession(8), CHAR_PROFESSION_NO_RECORD);
}

}  // namespace
