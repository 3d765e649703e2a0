// The account client: what belongs to the logged-in account rather than to
// one character. Its record sits in slot 10 of the property context; the
// game server's account channel keeps its unlock sets up to date: general
// unlock flags, the unlocked PvP items with the modifier words the account
// chose for them (single changes, and whole lists staged and committed),
// and the unlocked skills.
//
// The account's feature units: the counts the login reported
// (GcGetAccountFeatureCount), less the units used. The game server's
// reports of used units are not kept yet, so every reported unit counts as
// unused.
#pragma once

#include <cstdint>

class CBitArray;

uint32_t AccountCliGetFeatureRemaining(uint16_t feature);

// ---- life cycle

// Registers the record's create and destroy procedures for slot 10.
void AccountCliContextRegister();
void* AccountCliContextCreate();
void AccountCliContextDestroy(void* context);  // null is accepted
// A game server was reached: nothing to do.
void AccountCliOnConnect();
// The game server went: a bulk PvP list it was sending is dropped; the
// committed sets stay, so the windows keep the last known unlocks.
void AccountCliReset();

// ---- reads (the current property context's record)

// The committed unlocked-PvP bit set, also written to *out when out is not
// null. Bit i is bit i % 32 of word i / 32.
const CBitArray& AccountCliGetPvpUnlocks(const CBitArray** out);
// Whether a bulk PvP list has been committed.
bool AccountCliPvpUnlocksCommitted();
const CBitArray& AccountCliGetSkillUnlocks(const CBitArray** out);
// The unlock's name and description with the account's modifier words, or
// the table's defaults where the account does not have it.
const char16_t* AccountCliPvpUnlockName(uint32_t unlockIndex, uint32_t flags, const char16_t** name,
                                        const char16_t** description);

// ---- UI messages (payloads as given; none where none is given)

enum : uint32_t {
    UI_MSG_ACCOUNT_FLAG_CLEARED = 0x100000A5,    // AccountUiIndex: the flag
    UI_MSG_ACCOUNT_PVP_REMOVED = 0x100000A6,     // AccountUiIndex: the unlock
    UI_MSG_ACCOUNT_SKILL_CLEARED = 0x100000A7,   // AccountUiIndex: the skill
    UI_MSG_ACCOUNT_FLAG_SET = 0x100000BC,        // AccountUiFlag
    UI_MSG_ACCOUNT_FLAGS = 0x100000BD,           // none
    UI_MSG_ACCOUNT_PVP_SET = 0x100000BE,         // AccountUiPvpUnlock
    UI_MSG_ACCOUNT_SKILL_SET = 0x100000C1,       // AccountUiSkill
    UI_MSG_ACCOUNT_SKILLS = 0x100000C2,          // none
    UI_MSG_ACCOUNT_TEXT = 0x100000C4,            // the text itself (const char16_t*)
    UI_MSG_ACCOUNT_PVP_COMMITTED = 0x100000FA,   // none
};

struct AccountUiIndex {
    uint32_t index;
};
struct AccountUiFlag {
    uint32_t flag;
    uint32_t kind;
    uint32_t value1;
    uint32_t value2;
};
struct AccountUiPvpUnlock {
    uint32_t unlock;
    const char16_t* name;
    const char16_t* description;
    uint32_t key;  // the first word of the unlock's table entry
};
struct AccountUiSkill {
    uint32_t skill;
    uint32_t zero;
};
