// The player's skill inventory (charskill.h): the bit per skill the
// character has (skillInvBits), the count entries of skills with more than
// one copy (inventoryCountSortArray, sorted by skill), and a second bit set
// the server keeps here (skillAuxBits). The server replaces and edits them;
// the skill windows enumerate them. A copy moving from one skill to
// another also rewrites the controlled character's bar.
//
// Invariants the readers lean on: skill 0 and ids past the skill table are
// never members, and a count entry holds 1 to CHAR_SKILL_COPY_LIMIT copies.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/const/constskill.h"

namespace {

// Binary lookup in the array sorted by skill. On a miss, at receives the index where an entry for
// the skill belongs, and CharSkillCountSet inserts there without a second search.
CharSkillCount* CharSkillCountFind(uint32_t skill, unsigned* at = nullptr) {
    return CharCliCtx()->inventoryCountSortArray.FindSorted(skill, at);
}

void CharSkillCountSet(uint32_t skill, uint32_t copies) {
    unsigned at = 0;
    if (CharSkillCount* entry = CharSkillCountFind(skill, &at))
        entry->copies = copies;
    else
        CharCliCtx()->inventoryCountSortArray.Insert(at, {skill, copies});
}

// The copies the entry held, 0 when there was none.
uint32_t CharSkillCountRemove(uint32_t skill) {
    unsigned at = 0;
    const CharSkillCount* entry = CharSkillCountFind(skill, &at);
    if (!entry)
        return 0;
    const uint32_t copies = entry->copies;
    CharCliCtx()->inventoryCountSortArray.RemoveAt(at);
    return copies;
}

// Every handler that changes a single skill runs this first, so the bit and the count entry are
// never written for skill 0 or an id past the table. A failed check is reported under msgId.
bool CharSkillCheckSkill(uint32_t msgId, uint32_t skill) {
    if (skill && skill < CONST_SKILLS)
        return true;
    CharCliRefuse(msgId, "skill id outside the skill table", skill);
    return false;
}

// Zero passes here, because 222 reads it as removal; 221 has to reject it separately.
bool CharSkillCheckCopies(uint32_t msgId, uint32_t copies) {
    if (copies <= CHAR_SKILL_COPY_LIMIT)
        return true;
    CharCliRefuse(msgId, "copies beyond the copy limit", copies);
    return false;
}

void CharSkillBroadcastCopies(uint32_t skill, uint32_t highestCopy) {
    CharUiSkillCopies msg{skill, highestCopy, -1};
    FrameBroadcastMsg(UI_MSG_CHAR_SKILL_COPIES, &msg, nullptr);
}

void CharSkillBroadcastCopyGone(uint32_t skill, uint32_t copy) {
    uint32_t payload[2] = {skill, copy};
    FrameBroadcastMsg(UI_MSG_CHAR_SKILL_COPY_GONE, payload, nullptr);
}

// A missing entry means a single copy, not none. Callers must know from skillInvBits that the
// character has the skill; CharCliSkillGetCopies tests the bit first for that reason.
uint32_t CharSkillCopiesOf(uint32_t skill) {
    const CharSkillCount* entry = CharSkillCountFind(skill);
    return entry ? entry->copies : 1;
}

}  // namespace

bool CharCliSkillInvEnum(uint32_t* cursor, uint32_t* skill, uint32_t* copies) {
    ASSERT(cursor && skill && copies);
    const CBitArray& bits = CharCliCtx()->skillInvBits;
    // The cursor is a bit index, split into a word and a mask that drops the bits already visited.
    // A cursor of 37 starts in word 1 with bits 0 to 4 masked off. The range test keeps a cursor
    // past the last word from reaching FindSet.
    const int found = *cursor / 32 < bits.Count() ? bits.FindSet(*cursor / 32, ~0u << (*cursor % 32)) : -1;
    if (found < 0) {
        *skill = *copies = 0;
        return false;
    }
    *skill = uint32_t(found);
    ASSERT_TEXT(*skill, "*skill");
    *copies = CharSkillCopiesOf(*skill);
    ASSERT_TEXT(*copies, "*copies");
    *cursor = *skill + 1;
    return true;
}

uint32_t CharCliSkillGetCopies(uint32_t skill) {
    return CharCliCtx()->skillInvBits.BitTest(skill) ? CharSkillCopiesOf(skill) : 0;
}

void CharCliOnMsg212(uint32_t bytes, const uint8_t* data) {
    CharCliCtx()->skillAuxBits.SetBytes(data, bytes);
}

void CharCliOnMsg220(uint32_t count, const uint32_t* words) {
    CBitArray& bits = CharCliCtx()->skillInvBits;
    bits.SetBytes(words, count * 4);
    // What no skill of the table can be stays out of the inventory.
    bool foreign = bits.BitTest(0);
    bits.ClearBit(0);
    // Bits from CONST_SKILLS to the end of the last word are cleared one by one. They are tested
    // before clearing, so foreign remembers a stray bit and the message is refused once rather
    // than per bit.
    for (unsigned skill = CONST_SKILLS; skill < bits.Count() * 32; ++skill) {
        foreign = foreign || bits.BitTest(skill);
        bits.ClearBit(skill);
    }
    if (foreign)
        CharCliRefuse(220, "bits outside the skill table dropped; words", count);
    FrameBroadcastMsg(UI_MSG_CHAR_SKILL_INVENTORY, nullptr, nullptr);
}

void CharCliOnMsg221(uint32_t skill, uint32_t copies) {
    if (!CharSkillCheckSkill(221, skill) || !CharSkillCheckCopies(221, copies))
        return;
    if (!copies) {
        CharCliRefuse(221, "no copies of skill", skill);
        return;
    }
    CharCliCtx()->skillInvBits.Set(skill);
    CharSkillCountSet(skill, copies);
    // Copies are numbered from 0, so the message names the highest index: three copies are
    // announced as 2.
    CharSkillBroadcastCopies(skill, copies - 1);
}

// Unlike 221, this accepts a count of 0 as removal, keeps an entry only from two copies up, and
// sends no UI message.
void CharCliOnMsg222(uint32_t skill, uint32_t count) {
    if (!CharSkillCheckSkill(222, skill) || !CharSkillCheckCopies(222, count))
        return;
    CBitArray& bits = CharCliCtx()->skillInvBits;
    if (count)
        bits.Set(skill);
    else
        bits.ClearBit(skill);
    if (count > 1)
        CharSkillCountSet(skill, count);
    else
        CharSkillCountRemove(skill);
}

void CharCliOnMsg223(uint32_t skill) {
    if (!CharSkillCheckSkill(223, skill))
        return;
    CharCliCtx()->skillInvBits.ClearBit(skill);
    const uint32_t entry = CharSkillCountRemove(skill);
    // The inventory is already updated when the copies are announced as gone, from the highest
    // index down: an entry of 3 gives 2, 1, 0. A skill without an entry still announces copy 0.
    for (uint32_t copy = entry ? entry : 1; copy-- > 0;)
        CharSkillBroadcastCopyGone(skill, copy);
}

// Moves one copy of sourceSkill over to targetSkill. The checks come before the first change, so a
// refused request leaves the inventory, the bar and the windows as they were.
void CharSkillReplaceCopy(const CharSkillTables& tables, uint32_t targetSkill, uint32_t sourceSkill,
                          uint32_t sourceCopy) {
    if (!CharSkillCheckSkill(215, targetSkill) || !CharSkillCheckSkill(215, sourceSkill))
        return;
    if (targetSkill == sourceSkill) {
        CharCliRefuse(215, "copy replaced by its own skill", targetSkill);
        return;
    }
    if (int32_t(sourceCopy) < 0) {
        CharCliRefuse(215, "negative source copy", sourceCopy);
        return;
    }
    if (CharSkillCountFind(targetSkill)) {
        CharCliRefuse(215, "target skill already has copies", targetSkill);
        return;
    }
    unsigned at = 0;
    CharSkillCount* source = CharSkillCountFind(sourceSkill, &at);
    // Without an entry only copy 0 is accepted; with an entry of 3, copies 0 to 2 are.
    if (sourceCopy >= (source ? source->copies : 1)) {
        CharCliRefuse(215, "source copy beyond its copies", sourceCopy);
        return;
    }
    CharCliContext* context = CharCliCtx();
    // The target gets its bit but no count entry, which the readers take as one copy. This happens
    // before the broadcast, so a window that enumerates in response already finds the skill.
    context->skillInvBits.Set(targetSkill);
    CharSkillBroadcastCopies(targetSkill, 0);
    // The broadcast may have changed the array: look again.
    source = CharSkillCountFind(sourceSkill, &at);
    // An entry of 2 drops to 1 and stays. With one copy left, or no entry, the source loses both
    // its entry and its bit.
    if (source && source->copies >= 2) {
        --source->copies;
    } else {
        if (source)
            context->inventoryCountSortArray.RemoveAt(at);
        context->skillInvBits.ClearBit(sourceSkill);
    }
    CharSkillBroadcastCopyGone(sourceSkill, sourceCopy);
    // The bar is rewritten after the inventory has settled and before UI_MSG_CHAR_SKILL_REPLACED,
    // so its listeners run with both in their new state.
    CharCliSkillbarReplaceSkillCopy(tables, CharCliAgentGetControlled(), targetSkill, sourceSkill, sourceCopy);
    // The skill id itself travels in the payload pointer; a listener must convert it back and not
    // dereference it.
    FrameBroadcastMsg(UI_MSG_CHAR_SKILL_REPLACED, reinterpret_cast<void*>(uintptr_t(targetSkill)), nullptr);
}

void CharCliOnMsg215(uint32_t targetSkill, uint32_t sourceSkill, uint32_t sourceCopy) {
    CharSkillReplaceCopy(CharSkillGameTables(), targetSkill, sourceSkill, sourceCopy);
}
