// Skills and the visual effects that skills and agents show.
//
// A skill id indexes s_skill directly; CONST_SKILLS (3422) is "no skill",
// and wherever a record refers to another table that table's count is its
// "none": effect 2077, attribute 51, title 48, text 100298. The effect,
// aura, glow, exclamation-mark and streak tables sit beside the skills.
//
// Beside the tables live their three computations: a skill value scaled by
// attribute rank, the skill bar's conflict mask and the special-type test.
// The conflict mask works over a view of a skill table, so a caller (a
// test) may hand it a table of its own; everyone else uses the compiled
// one through ConstSkillGetTable.
//
// Accessors assert their bounds: an id from a server is checked with the
// IsValid functions before it reaches them.
// Its tables are generated from qv/const/data by tools/constgen.py; they
// never change, so any thread may read them.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t CONST_SKILLS = 3422;
inline constexpr uint32_t CONST_SKILL_ENERGIES = 19;
inline constexpr uint32_t CONST_EFFECTS = 2077;
inline constexpr uint32_t CONST_AURAS = 44;
inline constexpr uint32_t CONST_GLOWS = 11;
inline constexpr uint32_t CONST_NPC_BANGS = 8;
inline constexpr uint32_t CONST_STREAK_CLASSES = 12;
inline constexpr unsigned CONST_SKILL_BAR_SLOTS = 8;  // the skill bar's hot keys

// Skill flags.
enum : uint32_t {
    SKILLFLAG_SHOW_FLAGGED_COST = 0x1,
    SKILLFLAG_TOUCH = 0x2,
    SKILLFLAG_ELITE = 0x4,
    SKILLFLAG_HALF_RANGE = 0x8,
    SKILLFLAG_BAR_REPEAT = 0x10,        // may stand twice on the bar
    SKILLFLAG_BAR_PAIR = 0x80000,       // the bar holds at most two such skills
    SKILLFLAG_TEMPLATE_COUNTERPART = 0x400000,  // templates store the counterpart
    SKILLFLAG_TYPE_TEXT2 = 0x800000,    // the second type text of type 6
};

// One skill: 160 bytes, in the game data's field order. The unnamed fields
// travel with the data.
struct ConstSkill {
    uint32_t id;  // equal to the index
    uint32_t unknown1;
    uint32_t chapter;  // 0-5, tested against the account's chapters
    uint32_t type;     // 0-29
    uint32_t flags;    // SKILLFLAG_...
    uint32_t flags2;
    uint32_t bits[3];
    uint32_t typeValue;  // with typeState, for type 14
    uint8_t profession;  // 0 none, 1-10
    uint8_t attribute;   // 51: none
    uint8_t title;       // 48: none
    uint8_t zero1;
    uint32_t counterpart;  // a skill id, CONST_SKILLS for none
    uint8_t typeState;     // 0-3, for type 14
    uint8_t small[2];
    uint8_t playable;  // 1: a player's skill, usable in templates
    uint8_t flaggedCost;  // 99 unused; shown with SKILLFLAG_SHOW_FLAGGED_COST
    uint8_t energyIndex;  // ConstSkillGetEnergy
    uint8_t secondCost;   // shown when non-zero
    uint8_t zero2;
    uint16_t adrenaline;  // in 1/25 of a strike
    uint16_t zero3;
    float activation;  // seconds
    float aftercast;   // seconds
    uint32_t scaleC[2];  // at rank 0 and rank 15: description parameter 12
    uint32_t recharge;   // seconds; 0 none; 0x7FFFFFFF never shown
    uint32_t words[2];
    uint32_t word;
    uint32_t scaleA[2];  // description parameter 10
    uint32_t scaleB[2];  // description parameter 11
    float range;
    float range2;
    uint32_t effects[6];  // effect ids, CONST_EFFECTS for none
    uint32_t image;       // file id
    uint32_t imageAlt;    // file id used with the alternate content when non-zero
    uint32_t nameTextId;
    uint32_t conciseTextId;
    uint32_t descriptionTextId;
};
static_assert(sizeof(ConstSkill) == 160);

struct ConstEffect {
    uint32_t id;
    uint32_t fileId;
    uint32_t fileIdAlt;  // used with the alternate content when non-zero
    uint32_t word;
};

struct ConstAura {
    uint32_t id;
    uint32_t fileId;
    uint32_t word;
};

struct ConstGlow {
    uint32_t id;
    uint32_t color;  // 0xRRGGBB
};

struct ConstNpcBang {
    uint32_t id;
    uint32_t files[3];
};

struct ConstStreakClass {
    uint32_t flags;
    float size;
    uint32_t textureFileId;
    uint32_t color;  // the agent views read the top byte on its own
};

const ConstSkill* ConstSkillGet(uint32_t index);
// The compiled skill table, for the computations over a view.
std::span<const ConstSkill> ConstSkillGetTable();
const int32_t* ConstSkillGetEnergy(uint32_t index);
// low + round((high - low) x rank / 15), never negative.
int ConstSkillScaleValue(int rank, int low, int high);
// The hot keys (bit i: slot i) whose skill must leave the bar when `skill`
// goes into `hotkey`.
uint32_t ConstSkillGetBarConflicts(uint32_t skill, unsigned hotkey, const uint32_t* hotkeySkills);
uint32_t ConstSkillGetBarConflicts(std::span<const ConstSkill> table, uint32_t skill, unsigned hotkey,
                                   const uint32_t* hotkeySkills);
bool ConstSkillTypeIsSpecial(uint32_t type);

const ConstEffect* ConstEffectGet(uint32_t index);
std::span<const ConstEffect> ConstEffectGetTable();
const ConstAura* ConstAuraGet(uint32_t index);
const ConstGlow* ConstGlowGet(uint32_t index);
const ConstNpcBang* ConstNpcBangGet(uint32_t index);
const ConstStreakClass* ConstStreakGet(uint32_t index);

// For ids from outside: whether the asserting accessor takes them.
bool ConstSkillIsValid(uint32_t skill);
bool ConstEffectIsValid(uint32_t effect);

// For tests: the skill accessors read `table` in place of the compiled one
// (an empty table puts the compiled one back). The table must outlive its
// use.
void ConstSkillTestSetTable(std::span<const ConstSkill> table);
