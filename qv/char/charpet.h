// Pets, morale and professions: three small per-agent tables of the
// character client that the server fills and the windows read. A pet
// belongs to an owner's character and has a name, a behaviour mode and a
// target; morale is one signed value an agent; the professions (primary,
// secondary and the secondary bits) decide which attributes an agent
// shows. Game thread only.
#pragma once

#include <cstdint>

// Profession 11: none (what the reads give for an agent without a record).
inline constexpr uint32_t CHAR_PROFESSION_NO_RECORD = 11;
// The name room of a pet (the terminator's included).
inline constexpr uint32_t CHAR_PET_NAME_CHARS = 32;
// The most agents the morale table keeps; more are logged and dropped.
inline constexpr uint32_t CHAR_MORALE_MAX = 4096;

// UI messages of the tables (payloads as named).
enum : uint32_t {
    UI_MSG_CHAR_MORALE = 0x10000047,          // {agent, morale}
    UI_MSG_CHAR_PET_ADDED = 0x10000049,       // {agent, aiMode}
    UI_MSG_CHAR_PET_REMOVED = 0x1000004A,     // payload word: the agent
    UI_MSG_CHAR_PET_AI_MODE = 0x1000004B,     // {agent, aiMode}
    UI_MSG_CHAR_PET_TARGET = 0x1000004C,      // {agent, target agent}
    UI_MSG_CHAR_SECONDARY_BITS = 0x1000004D,  // {agent, secondary bits}
    UI_MSG_CHAR_PROFESSIONS_SET = 0x1000004E,  // {agent, primary, secondary}
    UI_MSG_CHAR_PET_RENAMED = 0x100000AB,     // payload word: the agent
};

// A pet as the reads copy it; the name belongs to the client and lives
// until the pet is renamed or goes.
struct CharCliPet {
    uint32_t agent;
    uint32_t owner;  // the agent of the character it belongs to
    char16_t* name;
    uint32_t value1;
    uint32_t value2;
    uint32_t aiMode;
    uint32_t targetAgent;  // 0 until the server names one
};

// False when the agent has no pet.
bool CharCliPetGetInfo(uint32_t agent, CharCliPet* pet);
// The pets in agent order (*cursor starts at 0); false at the end.
bool CharCliPetEnum(uint32_t* cursor, CharCliPet* pet);
int32_t CharCliMoraleGet(uint32_t agent);  // 0 without an entry
uint32_t CharCliAgentGetPrimaryProfession(uint32_t agent);    // 11 without a record
uint32_t CharCliAgentGetSecondaryProfession(uint32_t agent);  // 11 without a record
uint32_t CharCliAgentGetSecondaryBits(uint32_t agent);        // 0 without a record
bool CharCliAgentHasProfession(uint32_t agent, uint32_t profession);
