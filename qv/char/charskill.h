// Skills of the character client: the skill bars of the agents that fight
// with skills, and the player's skill inventory with its copies. Both live
// in the character client's record (slot 11, charcliint.h); game thread
// only.
//
// Skill bar. Every agent the server gives a bar (message 219 with its
// create flag) has one hot-key state: eight hot keys, each naming one copy
// of a skill (skill id, copy index; skill 0 an empty key) with its
// adrenaline and its recharge end, one flag bit per hot key, the hot key in
// use (CHAR_SKILL_HOTKEY_NONE when none) and the skill copies the server
// reports pending (keyed skill x 65536 + copy). The states are sorted by
// agent; the agent's removal (249) drops its state. The server's messages
// keep them; the skill windows read them through the getters below, change
// the controlled character's bar through the assign and swap requests, and
// hear of every change through the UI messages below.
//
// Recharge ends are times of the context clock (TimeGetMs): 0 ready,
// 0xFFFFFFFF disabled without an end; a computed end is never either of
// them. The clock wraps after 49.7 days, so "not yet" is a signed 32-bit
// difference between the end and now, never an unsigned comparison.
//
// Adrenaline that the server grants shows only once the agent views have
// played what they hold: the gain queues the agent and hands the views an
// update that then copies each hot key's adrenaline into what the windows
// are shown.
//
// Skill inventory. A bit per skill id the character has, a second bit set
// nothing in the client reads, and a count entry (sorted by skill) for each
// skill of more than one copy; a skill with its bit and no entry has one.
//
// Outside input: skill ids from the server stay below CONST_SKILLS (skill
// 0 only where it means an empty hot key), copy indexes and copy counts
// within 65536 (the pending key's low half), hot keys below
// CHAR_SKILL_HOTKEYS, remaining times finite, not negative and within the
// clock's half range; a message that breaks one is logged at severity 2
// and dropped whole. Bit images lose the bits of skill 0 and of ids past
// the skill table (logged). The program's own calls keep their assertions.
#pragma once

#include <cstdint>
#include <span>

#include "base/rtl/array.h"

struct ConstSkill;
struct ConstEffect;

inline constexpr unsigned CHAR_SKILL_HOTKEYS = 8;
inline constexpr uint32_t CHAR_SKILL_HOTKEY_NONE = CHAR_SKILL_HOTKEYS;  // no hot key in use
inline constexpr uint32_t CHAR_SKILL_COPY_LIMIT = 65536;  // copy indexes stay below
inline constexpr uint32_t CHAR_SKILL_RECHARGE_DISABLED = 0xFFFFFFFF;
inline constexpr uint32_t CHAR_SKILL_RECHARGE_FOREVER = 2147483647;  // a disabled key's time left

// UI messages of the skill bars and the skill inventory.
enum : uint32_t {
    UI_MSG_CHAR_SKILL_COPIES = 0x10000051,       // CharUiSkillCopies
    UI_MSG_CHAR_SKILL_REPLACED = 0x10000054,     // payload word: the skill that came in
    UI_MSG_CHAR_ADRENALINE_GAIN = 0x10000058,    // CharUiAdrenalineGain
    UI_MSG_CHAR_ADRENALINE = 0x10000059,         // {agent}
    UI_MSG_CHAR_HOTKEY_FLAG = 0x1000005A,        // {agent, hot key, value}
    UI_MSG_CHAR_SKILL_PENDING = 0x1000005B,      // {agent, skill, copy, 1 added / 0 gone}
    UI_MSG_CHAR_HOTKEY_ACTIVE = 0x1000005C,      // {agent, skill, copy, 1 in use / 0 no longer}
    UI_MSG_CHAR_RECHARGE = 0x1000005D,           // CharUiRecharge
    UI_MSG_CHAR_SKILLBAR = 0x1000005E,           // {agent}: the bar's contents changed
    UI_MSG_CHAR_SKILL_INVENTORY = 0x1000005F,    // none: the inventory was replaced
    UI_MSG_CHAR_SKILL_COPY_GONE = 0x10000060,    // {skill, copy}
};

struct CharUiSkillCopies {
    uint32_t skill;
    uint32_t highestCopy;
    int32_t none;  // always -1
};
struct CharUiAdrenalineGain {
    uint32_t agent;
    float strike;  // always 25: the adrenaline of one strike
};
struct CharUiRecharge {
    uint32_t agent;
    uint32_t skill;
    uint32_t copy;
    float remaining;  // seconds; +infinity for a disabled key
    float total;
};

// ---- the skill bar requests (0 when done or sent; otherwise the map kind)
// Use and cancel only on a game map (messages 32 and 33); assigning only
// in an outpost or without character visuals (98, 99). An agent without a
// bar: 0 and nothing sent.
uint32_t CharCliSkillbarUseHotKey(uint32_t agent, uint32_t hotKey, uint32_t target);
uint32_t CharCliSkillbarCancelHotKey(uint32_t agent, uint32_t hotKey);
uint32_t CharCliSkillbarAssignHotKey(uint32_t agent, uint32_t hotKey, uint32_t skill, uint32_t copy);
// Each skill's copy is the number of earlier entries of the list with the
// same skill; more than CHAR_SKILL_HOTKEYS are cut.
uint32_t CharCliSkillbarAssignAll(uint32_t agent, uint32_t count, const uint32_t* skills);
// Anywhere; sends 100 (both hold a skill) or 101 (one does), nothing for
// two empty keys, whose flag bits are still exchanged.
void CharCliSkillbarSwapHotKeys(uint32_t agent, uint32_t hotKey1, uint32_t hotKey2);

// ---- the skill bar reads (0 for an agent without a bar)
void CharCliSkillbarGetHotKey(uint32_t agent, uint32_t hotKey, uint32_t* skill, uint32_t* copy);
uint32_t CharCliSkillbarGetAdrenaline(uint32_t agent, uint32_t hotKey);  // what is shown
bool CharCliSkillbarIsHotKeyFlagged(uint32_t agent, uint32_t hotKey);
bool CharCliSkillbarIsPending(uint32_t agent, uint32_t hotKey);
bool CharCliSkillbarIsActiveHotKey(uint32_t agent, uint32_t hotKey);
// Milliseconds until ready: 0 ready, CHAR_SKILL_RECHARGE_FOREVER disabled,
// 1 once the end has passed but the server has not yet said ready.
uint32_t CharCliSkillbarGetRecharge(uint32_t agent, uint32_t hotKey);

// Pending copies: the skill-use request adds the copy it uses; the server
// removes it (227, 228) and adds those of other agents (229).
void CharCliSkillbarPendingAdd(uint32_t agent, uint32_t skill, uint32_t copy);
void CharCliSkillbarPendingRemove(uint32_t agent, uint32_t skill, uint32_t copy);

// ---- the skill inventory
// *cursor (start 0) is the next skill id to look at; false with skill and
// copies 0 at the end.
bool CharCliSkillInvEnum(uint32_t* cursor, uint32_t* skill, uint32_t* copies);
uint32_t CharCliSkillGetCopies(uint32_t skill);

// ---- the records (charcliint.h keeps them in the context)
struct CharHotKey {
    uint32_t adrenaline;       // never above the skill's adrenaline cost
    uint32_t adrenalineShown;  // catches up with adrenaline (above)
    uint32_t rechargeEnd;      // context clock; 0 ready
    uint32_t skill;            // 0 empty
    uint32_t copy;
};

struct CharPendingCopy {
    uint32_t key;  // skill x 65536 + copy
    uint32_t refCount;  // at least 1
};

struct CharHotKeyState {
    uint32_t agent;
    CharHotKey hotKey[CHAR_SKILL_HOTKEYS] = {};
    uint32_t hotKeyFlags = 0;  // bit i: hot key i
    CArray<CharPendingCopy> pending{4};  // sorted by key
    uint32_t activeHotKey = CHAR_SKILL_HOTKEY_NONE;
};

struct CharSkillCount {
    uint32_t skill;
    uint32_t copies;  // 1 or more
};

// The tables the skill code reads: the skills' adrenaline costs and
// effects, the effects' model files. The handlers read the game's; the
// operations below take a view so tests can hand them tables of their own.
struct CharSkillTables {
    std::span<const ConstSkill> skills;
    std::span<const ConstEffect> effects;
};
CharSkillTables CharSkillGameTables();

struct CharCliContext;
// The reset's part: every bar, the adrenaline queue, the inventory.
void CharSkillReset(CharCliContext* context);
// The agent's removal (249).
void CharSkillbarRemove(uint32_t agent);

// Messages 219, 218, 208 and 215 over a table view.
void CharSkillbarSet(const CharSkillTables& tables, uint32_t agent, uint32_t count, const uint32_t* skills,
                     const uint32_t* copies, uint32_t create);
void CharSkillbarSetHotKey(const CharSkillTables& tables, uint32_t agent, uint32_t hotKey, uint32_t skill,
                           uint32_t copy);
void CharSkillbarGainAdrenaline(const CharSkillTables& tables, uint32_t agent, uint32_t amount);
void CharSkillReplaceCopy(const CharSkillTables& tables, uint32_t targetSkill, uint32_t sourceSkill,
                          uint32_t sourceCopy);
// The controlled character's bar after a replacement: the copy (s, c)
// becomes (t, 0) cleared, s's later copies move down one; t's effects are
// preloaded and UI message 94 tells the windows. Nothing without a bar.
void CharCliSkillbarReplaceSkillCopy(const CharSkillTables& tables, uint32_t agent, uint32_t targetSkill,
                                     uint32_t sourceSkill, uint32_t sourceCopy);
// Queues the model files of the skill's effects (skill below the table).
void CharSkillPreloadEffects(const CharSkillTables& tables, uint32_t skill);
// CharCliUseSkill and CharCliSkillFindNext over a skill table.
uint32_t CharSkillUse(std::span<const ConstSkill> skills, uint32_t agent, uint32_t hotKey, uint32_t target,
                      uint32_t flag);
bool CharSkillFindNext(std::span<const ConstSkill> skills, uint32_t profession, uint32_t attribute,
                       uint32_t* cursor);
