// The skill bars (charskill.h): one hot-key state per agent, sorted by
// agent in the context's hotKeyState, kept by the server's messages of the
// main game channel and read and changed by the skill windows.
//
// An operation on (skill, copy) works on the first hot key, in index
// order, that holds that copy; none holding it, or an agent without a bar,
// makes a server message a no-op without a line (the server reports the
// bars of agents the client need not keep). Only 219 with its create flag
// makes a bar.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "engine/model/model.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charmsggen.h"
#include "qv/const/constskill.h"
#include "qv/mission/missioncli.h"

namespace {

constexpr float CHAR_ADRENALINE_STRIKE = 25.0f;  // UI message 88's word
constexpr uint32_t CHAR_ADRENALINE_LOSS = 25;  // what a use of another skill takes
// Remaining times from here on the clock could not tell from a passed end.
constexpr float CHAR_RECHARGE_MAX_MS = 2147483647.0f;

// Finds an agent's bar by key search in the sorted array. When at is given, it receives the bar's
// index or, if the agent has none, the place where a new bar keeps the order. CharSkillbarSet
// inserts there and CharSkillbarRemove deletes there.
CharHotKeyState* CharSkillbarFind(uint32_t agent, unsigned* at = nullptr) {
    return CharCliCtx()->hotKeyState.FindSorted(agent, at);
}

// The bar a server message names; none (no line) without one.
CharHotKeyState* CharSkillbarForMsg(uint32_t msgId, uint32_t agent) {
    // A null result covers two cases the callers treat alike: an agent that fails the check, and a
    // valid agent that has no bar.
    return CharCliCheckAgent(msgId, agent) ? CharSkillbarFind(agent) : nullptr;
}

// A skill copy a server message names; skill 0 only where allowed.
bool CharSkillCheckCopy(uint32_t msgId, uint32_t skill, uint32_t copy, bool emptyAllowed) {
    // An empty hot key holds skill 0, so a lookup for skill 0, copy 0 can match an empty one.
    // Handlers for which that makes no sense, such as 210 and 211, pass emptyAllowed as false.
    if (!skill && !emptyAllowed) {
        CharCliRefuse(msgId, "skill id", 0);
        return false;
    }
    if (skill >= CONST_SKILLS) {
        CharCliRefuse(msgId, "skill id beyond the skill table", skill);
        return false;
    }
    // This limit must hold before a copy reaches CharSkillPendingKey, which asserts it. Here a bad
    // server word is refused instead.
    if (copy >= CHAR_SKILL_COPY_LIMIT) {
        CharCliRefuse(msgId, "skill copy beyond the copy limit", copy);
        return false;
    }
    return true;
}

// Callers shift by the hot key and index the bar with it, so this check has to come before either
// use.
bool CharSkillCheckHotKey(uint32_t msgId, uint32_t hotKey) {
    if (hotKey < CHAR_SKILL_HOTKEYS)
        return true;
    CharCliRefuse(msgId, "hot key beyond the bar", hotKey);
    return false;
}

// Duplicates are possible, since several empty hot keys can all hold skill 0, copy 0. The lowest
// index wins.
CharHotKey* CharSkillbarFindCopy(CharHotKeyState* state, uint32_t skill, uint32_t copy) {
    for (CharHotKey& key : state->hotKey)
        if (key.skill == skill && key.copy == copy)
            return &key;
    return nullptr;
}

// The hot key a server message names by its skill copy.
CharHotKey* CharSkillbarKeyForMsg(uint32_t msgId, uint32_t agent, uint32_t skill, uint32_t copy,
                                  bool emptyAllowed = true) {
    // The words of the message are checked before the agent, so a malformed skill or copy is
    // refused even when the agent has no bar.
    if (!CharSkillCheckCopy(msgId, skill, copy, emptyAllowed))
        return nullptr;
    CharHotKeyState* state = CharSkillbarForMsg(msgId, agent);
    return state ? CharSkillbarFindCopy(state, skill, copy) : nullptr;
}

void CharSkillBroadcastAgent(uint32_t msgId, uint32_t agent) {
    FrameBroadcastMsg(msgId, &agent, nullptr);
}

// The callers send agent, skill, copy and a 1 or 0 for on or off, in that order. Receivers of the
// pending and active hot-key messages depend on this layout.
void CharSkillBroadcastWords(uint32_t msgId, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t payload[4] = {a, b, c, d};
    FrameBroadcastMsg(msgId, payload, nullptr);
}

// Both times are in seconds, unlike the millisecond clock values kept in rechargeEnd. An infinite
// pair stands for a disabled skill.
void CharSkillBroadcastRecharge(uint32_t agent, const CharHotKey& key, float remaining, float total) {
    CharUiRecharge msg{agent, key.skill, key.copy, remaining, total};
    FrameBroadcastMsg(UI_MSG_CHAR_RECHARGE, &msg, nullptr);
}

// now + ms on the context clock, stepped off the two words that mean
// ready and disabled.
uint32_t CharSkillRechargeEnd(uint32_t ms) {
    // The sum may wrap past 2^32, which CharCliSkillbarGetRecharge allows for. A loop is used
    // rather than one test because stepping off one reserved word could land on the other; the
    // cost is a millisecond or two.
    uint32_t end = TimeGetMs() + ms;
    while (!end || end == CHAR_SKILL_RECHARGE_DISABLED)
        ++end;
    return end;
}

// Packs a skill copy into one sortable word for the pending array. The copy must stay below the
// limit, or two pairs would share a key: skill 3 with copy CHAR_SKILL_COPY_LIMIT would equal skill
// 4 with copy 0.
uint32_t CharSkillPendingKey(uint32_t skill, uint32_t copy) {
    ASSERT_TEXT(copy < CHAR_SKILL_COPY_LIMIT, "copy < CHAR_SKILL_COPY_LIMIT");
    return skill * CHAR_SKILL_COPY_LIMIT + copy;
}

// The deferred part of an adrenaline gain, run by the agent views once
// what they held before it has played.
void CharSkillbarShowAdrenaline(void*) {
    CArray<uint32_t>& queue = CharCliCtx()->skillAdrenalineUpdateArray;
    // A reset since the gain emptied the queue: nothing is left to show.
    if (!queue.Count())
        return;
    // Each run takes one entry, oldest first, matching the one callback queued per gain. The entry
    // is removed before the bar is looked up, so an agent whose bar has gone in the meantime does
    // not hold up the entries behind it.
    const uint32_t agent = queue[0];
    queue.RemoveAt(0);
    CharHotKeyState* state = CharSkillbarFind(agent);
    if (!state)
        return;
    // Copies the present value, not the one at the time of the gain. With two gains of 25 on an
    // empty charge and both callbacks still waiting, the first run already shows 50 and the second
    // shows 50 again.
    for (CharHotKey& key : state->hotKey)
        key.adrenalineShown = key.adrenaline;
    CharSkillBroadcastAgent(UI_MSG_CHAR_ADRENALINE, agent);
}

// Both adrenaline words to 0; true when the windows showed some.
bool CharSkillClearAdrenaline(CharHotKey* key) {
    // The old shown value is read before both words are cleared, since callers use it to decide
    // whether a broadcast is due. A charge that was gained but not yet shown is cleared too, yet
    // returns false.
    const bool shown = key->adrenalineShown != 0;
    key->adrenaline = key->adrenalineShown = 0;
    return shown;
}

// The windows' calls: the agent may be 0 only without character visuals.
CharHotKeyState* CharSkillbarForApi(uint32_t agent) {
    ASSERT_TEXT(agent || (CharCliCtx()->clientFlags & CHAR_CLIENT_FLAG_SYNTH),
                "agent || (context->clientFlags & CHAR_CLIENT_FLAG_SYNTH)");
    return CharSkillbarFind(agent);
}

// The hot-key range is asserted even when the agent has no bar, so a bad index from a window is
// caught in either case. The caller still has to test the result for null.
CharHotKeyState* CharSkillbarForApi(uint32_t agent, uint32_t hotKey) {
    CharHotKeyState* state = CharSkillbarForApi(agent);
    ASSERT_TEXT(hotKey < CHAR_SKILL_HOTKEYS, "hotKey < arrsize(hotKeyState->hotKey)");
    return state;
}

// The hot key a use or cancel names, when it may go out: on a game map.
// *result: 0, or the map kind that refused it.
const CharHotKey* CharSkillbarKeyForUse(uint32_t agent, uint32_t hotKey, uint32_t* result) {
    // An agent without a bar yields null with *result left at 0, so a use or cancel that returns 0
    // does not prove that a message was sent.
    const CharHotKeyState* state = CharSkillbarForApi(agent, hotKey);
    *result = 0;
    if (!state)
        return nullptr;
    if (const uint32_t map = MissionCliGetMap(); map != CHAR_MAP_GAME) {
        *result = map;
        return nullptr;
    }
    return &state->hotKey[hotKey];
}

// 0 where the client may change a bar on its own: an outpost, or a client
// without character visuals; otherwise the map kind, the refusal.
uint32_t CharSkillbarAssignRefusal() {
    const uint32_t map = MissionCliGetMap();
    if (map == CHAR_MAP_OUTPOST || (CharCliCtx()->clientFlags & CHAR_CLIENT_FLAG_SYNTH))
        return 0;
    return map;
}

}  // namespace

CharSkillTables CharSkillGameTables() {
    return {ConstSkillGetTable(), ConstEffectGetTable()};
}

// Asks for the models behind a skill's effects ahead of their first use. Skill ids index the table
// directly, so the range is asserted before the empty hot key is let through.
void CharSkillPreloadEffects(const CharSkillTables& tables, uint32_t skill) {
    ASSERT_TEXT(skill < tables.skills.size(), "index < arrsize(s_skill)");
    if (!skill)
        return;  // an empty hot key
    for (uint32_t effect : tables.skills[skill].effects) {
        // The effect count, one past the last valid index, marks an unused slot in the skill's
        // list. It has to be skipped before the assertion below, which it would fail.
        if (effect == CONST_EFFECTS)
            continue;
        ASSERT_TEXT(effect < tables.effects.size(), "index < arrsize(s_effect)");
        const uint32_t fileId = tables.effects[effect].fileId;
        if (!fileId)
            continue;
        char16_t path[16];
        FileMakeArchivePathId(fileId, path);
        ModelPreload(path);
    }
}

// Drops the bars and the queue of agents awaiting an adrenaline update together. Callbacks already
// handed to the agent views are not withdrawn; CharSkillbarShowAdrenaline copes with them by
// returning on an empty queue.
void CharSkillReset(CharCliContext* context) {
    context->hotKeyState.Free();
    context->skillAdrenalineUpdateArray.Free();
    context->skillAuxBits.Free();
    context->skillInvBits.Free();
    context->inventoryCountSortArray.Free();
}

void CharSkillbarRemove(uint32_t agent) {
    unsigned at = 0;
    if (CharSkillbarFind(agent, &at))
        CharCliCtx()->hotKeyState.RemoveAt(at);
}

// ---- requests

uint32_t CharCliSkillbarUseHotKey(uint32_t agent, uint32_t hotKey, uint32_t target) {
    uint32_t result = 0;
    // The server is told the skill and copy, not the hot-key index, so a bar rearranged while the
    // message travels does not change which skill is meant. Recharge and adrenaline are not tested
    // here.
    if (const CharHotKey* key = CharSkillbarKeyForUse(agent, hotKey, &result))
        CharMsgSend32(agent, key->skill, key->copy, target);
    return result;
}

uint32_t CharCliSkillbarCancelHotKey(uint32_t agent, uint32_t hotKey) {
    uint32_t result = 0;
    if (const CharHotKey* key = CharSkillbarKeyForUse(agent, hotKey, &result))
        CharMsgSend33(agent, key->skill, key->copy);
    return result;
}

// Changes one hot key from a window: the server is told and the local bar is changed at once,
// without waiting for a reply. Returns 0 when accepted, and also when the agent has no bar;
// otherwise the map kind that refused it.
uint32_t CharCliSkillbarAssignHotKey(uint32_t agent, uint32_t hotKey, uint32_t skill, uint32_t copy) {
    CharHotKeyState* state = CharSkillbarForApi(agent, hotKey);
    ASSERT_TEXT(skill < CONST_SKILLS, "skill < CONST_SKILLS");
    if (const uint32_t refusal = CharSkillbarAssignRefusal())
        return refusal;
    if (!state)
        return 0;
    CharMsgSend98(agent, hotKey, skill, copy);
    // Clearing the whole entry first drops the adrenaline and recharge of the skill that was
    // there, so they do not pass to the new one. The flag bit lives outside the entry and is
    // cleared separately.
    state->hotKey[hotKey] = {};
    state->hotKey[hotKey].skill = skill;
    state->hotKey[hotKey].copy = copy;
    state->hotKeyFlags &= ~(1u << hotKey);
    CharSkillBroadcastAgent(UI_MSG_CHAR_SKILLBAR, agent);
    return 0;
}

uint32_t CharCliSkillbarAssignAll(uint32_t agent, uint32_t count, const uint32_t* skills) {
    CharHotKeyState* state = CharSkillbarForApi(agent);
    ASSERT(skills || !count);
    // Entries past the size of the bar are dropped, both from the message and from the local
    // change. The skills are then all asserted before the first change.
    count = std::min<uint32_t>(count, CHAR_SKILL_HOTKEYS);
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_TEXT(skills[i] < CONST_SKILLS, "skill < CONST_SKILLS");
    if (const uint32_t refusal = CharSkillbarAssignRefusal())
        return refusal;
    if (!state)
        return 0;
    CharMsgSend99(agent, count, skills);
    // The whole bar is emptied, not just the first count entries, so a shorter list leaves the
    // remaining hot keys empty.
    for (CharHotKey& key : state->hotKey)
        key = {};
    for (uint32_t i = 0; i < count; ++i) {
        state->hotKey[i].skill = skills[i];
        // The copy number is how often the same skill occurs earlier in the list. For skills 5, 9,
        // 5 the copies are 0, 0, 1, which keeps each (skill, copy) pair distinct.
        state->hotKey[i].copy = uint32_t(std::count(skills, skills + i, skills[i]));
    }
    state->hotKeyFlags = 0;
    CharSkillBroadcastAgent(UI_MSG_CHAR_SKILLBAR, agent);
    return 0;
}

void CharCliSkillbarSwapHotKeys(uint32_t agent, uint32_t hotKey1, uint32_t hotKey2) {
    CharHotKeyState* state = CharSkillbarForApi(agent);
    ASSERT_TEXT(hotKey1 < CHAR_SKILL_HOTKEYS, "hotKey1 < arrsize(hotKeyState->hotKey)");
    ASSERT_TEXT(hotKey2 < CHAR_SKILL_HOTKEYS, "hotKey2 < arrsize(hotKeyState->hotKey)");
    if (!state)
        return;
    CharHotKey& a = state->hotKey[hotKey1];
    CharHotKey& b = state->hotKey[hotKey2];
    // The message must go out before the swap, because a and b refer to the slots and would name
    // each other's skills afterwards. Two filled hot keys are exchanged by message 100; with one
    // empty, 101 moves the filled one to the other index. Two empty ones send nothing.
    if (a.skill && b.skill)
        CharMsgSend100(agent, a.skill, a.copy, b.skill, b.copy);
    else if (a.skill)
        CharMsgSend101(agent, a.skill, a.copy, hotKey2);
    else if (b.skill)
        CharMsgSend101(agent, b.skill, b.copy, hotKey1);
    std::swap(a, b);
    // The flags belong to hot-key indexes, so they are carried over by hand. Both bits are read
    // before either is cleared: with only hot key 0 flagged, swapping 0 and 2 gives bit1 = 1 and
    // bit2 = 0, leaving only bit 2 set.
    const uint32_t bit1 = state->hotKeyFlags >> hotKey1 & 1, bit2 = state->hotKeyFlags >> hotKey2 & 1;
    state->hotKeyFlags &= ~(1u << hotKey1 | 1u << hotKey2);
    state->hotKeyFlags |= bit1 << hotKey2 | bit2 << hotKey1;
    CharSkillBroadcastAgent(UI_MSG_CHAR_SKILLBAR, agent);
}

// ---- reads

void CharCliSkillbarGetHotKey(uint32_t agent, uint32_t hotKey, uint32_t* skill, uint32_t* copy) {
    const CharHotKeyState* state = CharSkillbarForApi(agent, hotKey);
    ASSERT(skill && copy);
    *skill = state ? state->hotKey[hotKey].skill : 0;
    *copy = state ? state->hotKey[hotKey].copy : 0;
}

// Returns the value the windows may show, which trails the true charge until the callback queued
// by CharSkillbarGainAdrenaline has run.
uint32_t CharCliSkillbarGetAdrenaline(uint32_t agent, uint32_t hotKey) {
    const CharHotKeyState* state = CharSkillbarForApi(agent, hotKey);
    return state ? state->hotKey[hotKey].adrenalineShown : 0;
}

bool CharCliSkillbarIsHotKeyFlagged(uint32_t agent, uint32_t hotKey) {
    const CharHotKeyState* state = CharSkillbarForApi(agent, hotKey);
    return state && (state->hotKeyFlags >> hotKey & 1);
}

// Pending state is kept by skill copy and not by hot key, so it follows a skill when the bar is
// rearranged.
bool CharCliSkillbarIsPending(uint32_t agent, uint32_t hotKey) {
    CharHotKeyState* state = CharSkillbarForApi(agent, hotKey);
    if (!state)
        return false;
    const CharHotKey& key = state->hotKey[hotKey];
    return state->pending.FindSorted(CharSkillPendingKey(key.skill, key.copy)) != nullptr;
}

bool CharCliSkillbarIsActiveHotKey(uint32_t agent, uint32_t hotKey) {
    const CharHotKeyState* state = CharSkillbarForApi(agent, hotKey);
    return state && state->activeHotKey == hotKey;
}

// Milliseconds until the hot key is ready: 0 means ready, CHAR_SKILL_RECHARGE_FOREVER disabled.
uint32_t CharCliSkillbarGetRecharge(uint32_t agent, uint32_t hotKey) {
    const CharHotKeyState* state = CharSkillbarForApi(agent, hotKey);
    if (!state)
        return 0;
    const uint32_t end = state->hotKey[hotKey].rechargeEnd;
    if (!end)
        return 0;
    if (end == CHAR_SKILL_RECHARGE_DISABLED)
        return CHAR_SKILL_RECHARGE_FOREVER;
    // The clock wraps: the end lies ahead while the difference, taken
    // modulo 2^32, is positive as a signed word.
    const int32_t left = int32_t(end - TimeGetMs());
    // With an end of 100 and a clock at 4294967196, the difference is 200, so the wrap does no
    // harm. An end already passed gives 1 and not 0: the skill counts as recharging until
    // rechargeEnd is set back to 0, as message 231 does.
    return left > 0 ? uint32_t(left) : 1;
}

// ---- pending copies

void CharCliSkillbarPendingAdd(uint32_t agent, uint32_t skill, uint32_t copy) {
    CharHotKeyState* state = CharSkillbarFind(agent);
    if (!state)
        return;
    const uint32_t key = CharSkillPendingKey(skill, copy);
    unsigned at = 0;
    // A copy can be pending several times over. Only the first add is broadcast; later ones raise
    // the count, and CharCliSkillbarPendingRemove has to be called as often before the windows
    // hear that it ended.
    if (CharPendingCopy* pending = state->pending.FindSorted(key, &at)) {
        ++pending->refCount;
        return;
    }
    // The failed search left the insertion place in at, so the array stays sorted for the next
    // FindSorted.
    state->pending.Insert(at, {key, 1});
    CharSkillBroadcastWords(UI_MSG_CHAR_SKILL_PENDING, agent, skill, copy, 1);
}

void CharCliSkillbarPendingRemove(uint32_t agent, uint32_t skill, uint32_t copy) {
    CharHotKeyState* state = CharSkillbarFind(agent);
    if (!state)
        return;
    unsigned at = 0;
    CharPendingCopy* pending = state->pending.FindSorted(CharSkillPendingKey(skill, copy), &at);
    if (!pending) {
        LogMsg(2, "Pending skill %u copy %d not found", skill, int(copy));
        return;
    }
    ASSERT_TEXT(pending->refCount, "pending->refCount");
    // Entries with a count of 0 are never kept, which is why finding an entry is enough for
    // CharCliSkillbarIsPending.
    if (--pending->refCount)
        return;
    state->pending.RemoveAt(at);
    CharSkillBroadcastWords(UI_MSG_CHAR_SKILL_PENDING, agent, skill, copy, 0);
}

// ---- the bar's contents

void CharSkillbarSet(const CharSkillTables& tables, uint32_t agent, uint32_t count, const uint32_t* skills,
                     const uint32_t* copies, uint32_t create) {
    if (!CharCliCheckAgent(219, agent))
        return;
    count = std::min<uint32_t>(count, CHAR_SKILL_HOTKEYS);
    // All entries are checked before the bar is touched, so one bad pair rejects the whole message
    // and leaves the old bar as it was.
    for (uint32_t i = 0; i < count; ++i)
        if (!CharSkillCheckCopy(219, skills[i], copies[i], true))
            return;
    unsigned at = 0;
    CharHotKeyState* state = CharSkillbarFind(agent, &at);
    if (!state) {
        if (!create)
            return;
        CharHotKeyState fresh;
        fresh.agent = agent;
        state = CharCliCtx()->hotKeyState.Insert(at, fresh);
    }
    // A rearranged bar keeps each copy's adrenaline and recharge.
    auto bySkillCopy = [](const CharHotKey& a, const CharHotKey& b) {
        return a.skill != b.skill ? a.skill < b.skill : a.copy < b.copy;
    };
    // The old bar is copied because the loop below overwrites the slots one by one, and a skill
    // may move to a higher index than the one it came from. Sorting the copy allows the binary
    // search by skill and copy.
    CharHotKey old[CHAR_SKILL_HOTKEYS];
    std::copy(std::begin(state->hotKey), std::end(state->hotKey), old);
    std::sort(std::begin(old), std::end(old), bySkillCopy);
    // The hot key in use and the flags are tied to indexes, which may now hold other skills, so
    // they are not carried over.
    state->activeHotKey = CHAR_SKILL_HOTKEY_NONE;
    state->hotKeyFlags = 0;
    const bool preload = MissionCliGetMap() == CHAR_MAP_GAME;
    for (uint32_t i = 0; i < CHAR_SKILL_HOTKEYS; ++i) {
        CharHotKey& key = state->hotKey[i];
        key = {};
        if (i >= count)
            continue;
        key.skill = skills[i];
        key.copy = copies[i];
        // With the create flag, every hot key starts without charge or recharge, even if the agent
        // already had a bar. Without it, a pair found in the old bar brings its whole old entry
        // along.
        if (!create) {
            const CharHotKey* found = std::lower_bound(std::begin(old), std::end(old), key, bySkillCopy);
            if (found != std::end(old) && found->skill == key.skill && found->copy == key.copy)
                key = *found;
        }
        if (preload)
            CharSkillPreloadEffects(tables, key.skill);
    }
    CharSkillBroadcastAgent(UI_MSG_CHAR_SKILLBAR, agent);
}

// Replaces a single hot key by order of the server. Unlike CharCliSkillbarAssignHotKey it sends
// nothing back and applies on any map; the map decides only whether the effects are preloaded.
void CharSkillbarSetHotKey(const CharSkillTables& tables, uint32_t agent, uint32_t hotKey, uint32_t skill,
                           uint32_t copy) {
    if (!CharSkillCheckHotKey(218, hotKey) || !CharSkillCheckCopy(218, skill, copy, true))
        return;
    CharHotKeyState* state = CharSkillbarForMsg(218, agent);
    if (!state)
        return;
    state->hotKey[hotKey] = {};
    state->hotKey[hotKey].skill = skill;
    state->hotKey[hotKey].copy = copy;
    if (MissionCliGetMap() == CHAR_MAP_GAME)
        CharSkillPreloadEffects(tables, skill);
    CharSkillBroadcastAgent(UI_MSG_CHAR_SKILLBAR, agent);
}

// Turns one copy of a skill into another skill and closes the gap in the copy numbers. With copies
// 0, 1 and 2 on the bar and copy 1 replaced, that hot key becomes copy 0 of the target skill, copy
// 2 becomes copy 1, and copy 0 stays.
void CharCliSkillbarReplaceSkillCopy(const CharSkillTables& tables, uint32_t agent, uint32_t targetSkill,
                                     uint32_t sourceSkill, uint32_t sourceCopy) {
    CharHotKeyState* state = CharSkillbarFind(agent);
    if (!state)
        return;
    for (CharHotKey& key : state->hotKey) {
        if (key.skill != sourceSkill)
            continue;
        if (key.copy == sourceCopy) {
            // The replaced hot key starts without charge or recharge. Renumbered copies keep
            // theirs, as only their copy number changes.
            key = {};
            key.skill = targetSkill;
        } else if (key.copy > sourceCopy) {
            --key.copy;
        }
    }
    CharSkillPreloadEffects(tables, targetSkill);
    CharSkillBroadcastAgent(UI_MSG_CHAR_SKILLBAR, agent);
}

// Supplies the game's own tables; CharSkillbarSet takes them as a parameter and so does not depend
// on the global ones.
void CharCliOnMsg219(uint32_t agent, uint32_t count, const uint32_t* skills, const uint32_t* copies,
                     uint32_t create) {
    CharSkillbarSet(CharSkillGameTables(), agent, count, skills, copies, create);
}

void CharCliOnMsg218(uint32_t agent, uint32_t hotKey, uint32_t skill, uint32_t copy) {
    CharSkillbarSetHotKey(CharSkillGameTables(), agent, hotKey, skill, copy);
}

// ---- flags and the hot key in use

void CharCliOnMsg100(uint32_t agent, uint32_t hotKey, uint32_t value) {
    if (!CharSkillCheckHotKey(100, hotKey))
        return;
    CharHotKeyState* state = CharSkillbarForMsg(100, agent);
    if (!state)
        return;
    if (value)
        state->hotKeyFlags |= 1u << hotKey;
    else
        state->hotKeyFlags &= ~(1u << hotKey);
    uint32_t payload[3] = {agent, hotKey, value};
    FrameBroadcastMsg(UI_MSG_CHAR_HOTKEY_FLAG, payload, nullptr);
}

void CharCliOnMsg101(uint32_t agent, uint32_t flags) {
    CharHotKeyState* state = CharSkillbarForMsg(101, agent);
    if (!state)
        return;
    // The exclusive or leaves just the bits that differ, so unchanged hot keys cause no broadcast.
    // From binary 0101 to 0110 the changed bits are 0011: hot key 0 is reported as 0 and hot key 1
    // as 1.
    const uint32_t changed = state->hotKeyFlags ^ flags;
    state->hotKeyFlags = flags;
    for (uint32_t hotKey = 0; hotKey < CHAR_SKILL_HOTKEYS; ++hotKey) {
        if (!(changed >> hotKey & 1))
            continue;
        uint32_t payload[3] = {agent, hotKey, flags >> hotKey & 1};
        FrameBroadcastMsg(UI_MSG_CHAR_HOTKEY_FLAG, payload, nullptr);
    }
}

// Marks the hot key in use. At most one is active per bar, so the windows first hear the previous
// one go off, then the new one come on; naming the active one again sends nothing.
void CharCliOnMsg104(uint32_t agent, uint32_t skill, uint32_t copy) {
    CharHotKey* key = CharSkillbarKeyForMsg(104, agent, skill, copy);
    if (!key)
        return;
    CharHotKeyState* state = CharSkillbarFind(agent);
    // The lookup returns a pointer into the bar's array, so its distance from the start is the
    // index.
    const uint32_t hotKey = uint32_t(key - state->hotKey);
    const uint32_t previous = state->activeHotKey;
    if (previous == hotKey)
        return;
    state->activeHotKey = hotKey;
    // CHAR_SKILL_HOTKEY_NONE is no index into the bar, so this test also covers the case that
    // nothing was active.
    if (previous < CHAR_SKILL_HOTKEYS) {
        const CharHotKey& was = state->hotKey[previous];
        CharSkillBroadcastWords(UI_MSG_CHAR_HOTKEY_ACTIVE, agent, was.skill, was.copy, 0);
    }
    CharSkillBroadcastWords(UI_MSG_CHAR_HOTKEY_ACTIVE, agent, skill, copy, 1);
}

void CharCliOnMsg105(uint32_t agent) {
    CharHotKeyState* state = CharSkillbarForMsg(105, agent);
    if (!state || state->activeHotKey >= CHAR_SKILL_HOTKEYS)
        return;
    // The entry is taken before activeHotKey is reset, since the broadcast still needs the skill
    // and copy that were active.
    const CharHotKey& was = state->hotKey[state->activeHotKey];
    state->activeHotKey = CHAR_SKILL_HOTKEY_NONE;
    CharSkillBroadcastWords(UI_MSG_CHAR_HOTKEY_ACTIVE, agent, was.skill, was.copy, 0);
}

// ---- adrenaline

void CharSkillbarGainAdrenaline(const CharSkillTables& tables, uint32_t agent, uint32_t amount) {
    CharHotKeyState* state = CharSkillbarForMsg(208, agent);
    if (!state)
        return;
    bool changed = false;
    for (CharHotKey& key : state->hotKey) {
        // A nonzero rechargeEnd blocks the gain even after its time has passed on the clock, until
        // it is set back to 0. Empty hot keys and skills without an adrenaline cost are left out
        // as well.
        if (key.rechargeEnd || !key.skill)
            continue;
        ASSERT_TEXT(key.skill < tables.skills.size(), "index < arrsize(s_skill)");
        const uint32_t cost = tables.skills[key.skill].adrenaline;
        if (!cost)
            continue;
        // The charge stops at the skill's cost: 90 of 100 plus 25 gives 100. The sum is taken in
        // 64 bits so that a huge amount cannot wrap round and come out below the cap.
        key.adrenaline = uint32_t(std::min<uint64_t>(cost, uint64_t(key.adrenaline) + amount));
        changed = true;
    }
    if (!changed)
        return;
    CharUiAdrenalineGain msg{agent, CHAR_ADRENALINE_STRIKE};
    FrameBroadcastMsg(UI_MSG_CHAR_ADRENALINE_GAIN, &msg, nullptr);
    // The agent is queued before the callback, which gets no argument and reads its agent from
    // this array. The two must stay paired, one entry for each callback.
    CharCliCtx()->skillAdrenalineUpdateArray.Add(agent);
    AvCharQueueCallback(CharSkillbarShowAdrenaline, nullptr);
}

void CharCliOnMsg208(uint32_t agent, uint32_t amount) {
    CharSkillbarGainAdrenaline(CharSkillGameTables(), agent, amount);
}

void CharCliOnMsg209(uint32_t agent) {
    CharHotKeyState* state = CharSkillbarForMsg(209, agent);
    if (!state)
        return;
    for (CharHotKey& key : state->hotKey)
        CharSkillClearAdrenaline(&key);
    CharSkillBroadcastAgent(UI_MSG_CHAR_ADRENALINE, agent);
}

// Sets a charge outright. The true and the shown value change together, so this skips the delay of
// a normal gain, and the value is not capped at the skill's cost.
void CharCliOnMsg210(uint32_t agent, uint32_t skill, uint32_t copy, uint32_t value) {
    CharHotKey* key = CharSkillbarKeyForMsg(210, agent, skill, copy, false);
    if (!key)
        return;
    key->adrenaline = key->adrenalineShown = value;
    CharSkillBroadcastAgent(UI_MSG_CHAR_ADRENALINE, agent);
}

// A skill used: its own charge is spent, every other one loses a strike.
void CharCliOnMsg211(uint32_t agent, uint32_t skill, uint32_t copy) {
    if (!CharSkillCheckCopy(211, skill, copy, false))
        return;
    CharHotKeyState* state = CharSkillbarForMsg(211, agent);
    if (!state)
        return;
    // The subtraction stops at 0 instead of wrapping: 60 becomes 35, while 25 and 20 both become
    // 0.
    auto lose = [](uint32_t value) { return value > CHAR_ADRENALINE_LOSS ? value - CHAR_ADRENALINE_LOSS : 0; };
    for (CharHotKey& key : state->hotKey) {
        if (!key.skill)
            continue;
        if (key.skill == skill && key.copy == copy) {
            CharSkillClearAdrenaline(&key);
            continue;
        }
        // The true and the shown charge are lowered separately because a gain may still be waiting
        // to be shown. With 50 gained and 25 shown, the result is 25 and 0, and the waiting
        // callback later shows the 25.
        key.adrenaline = lose(key.adrenaline);
        key.adrenalineShown = lose(key.adrenalineShown);
    }
    CharSkillBroadcastAgent(UI_MSG_CHAR_ADRENALINE, agent);
}

// ---- pending copies from the server

void CharCliOnMsg227(uint32_t agent, uint32_t skill, uint32_t copy) {
    if (CharSkillCheckCopy(227, skill, copy, true) && CharCliCheckAgent(227, agent))
        CharCliSkillbarPendingRemove(agent, skill, copy);
}

// The controlled character's own copies are added when it uses them.
void CharCliOnMsg229(uint32_t agent, uint32_t skill, uint32_t copy) {
    if (!CharSkillCheckCopy(229, skill, copy, true) || !CharCliCheckAgent(229, agent))
        return;
    // Adding the controlled character's copy here too would count it twice, and a single remove
    // would then leave it pending.
    if (agent != CharCliAgentGetControlled())
        CharCliSkillbarPendingAdd(agent, skill, copy);
}

// ---- recharges

void CharCliOnMsg230(uint32_t agent, uint32_t skill, uint32_t copy, uint32_t seconds) {
    CharHotKey* key = CharSkillbarKeyForMsg(230, agent, skill, copy);
    if (!key)
        return;
    // The windows that show the spent charge are the controlled
    // character's.
    if (CharSkillClearAdrenaline(key))
        CharSkillBroadcastAgent(UI_MSG_CHAR_ADRENALINE, CharCliAgentGetControlled());
    // Zero seconds makes the skill ready at once and is stored as the ready word, not as an end
    // equal to the present time. The broadcast goes out in both cases, with remaining and total
    // equal as the recharge is just starting.
    key->rechargeEnd = seconds ? CharSkillRechargeEnd(seconds * 1000) : 0;
    CharSkillBroadcastRecharge(agent, *key, float(seconds), float(seconds));
}

// This message is what makes a hot key ready again once its time is over, and lets it gain
// adrenaline. It changes the state without telling the windows.
void CharCliOnMsg231(uint32_t agent, uint32_t skill, uint32_t copy) {
    if (CharHotKey* key = CharSkillbarKeyForMsg(231, agent, skill, copy))
        key->rechargeEnd = 0;
}

void CharCliOnMsg232(uint32_t agent, uint32_t skill, uint32_t copy) {
    CharHotKey* key = CharSkillbarKeyForMsg(232, agent, skill, copy);
    if (!key)
        return;
    if (CharSkillClearAdrenaline(key))
        CharSkillBroadcastAgent(UI_MSG_CHAR_ADRENALINE, agent);
    // The disabled word is no point in time, so it does not run out by the clock; it stays until
    // another message or a change of the bar overwrites it.
    key->rechargeEnd = CHAR_SKILL_RECHARGE_DISABLED;
    CharSkillBroadcastRecharge(agent, *key, INFINITY, INFINITY);
}

void CharCliOnMsg233(uint32_t agent, uint32_t skill, uint32_t copy, uint32_t total, float remaining) {
    // The clock can tell an end at most half its range ahead.
    if (!std::isfinite(remaining) || remaining < 0 || remaining * 1000.0f >= CHAR_RECHARGE_MAX_MS) {
        LogMsg(2, "Char: message 233: remaining time %g s; ignored", double(remaining));
        return;
    }
    CharHotKey* key = CharSkillbarKeyForMsg(233, agent, skill, copy);
    if (!key)
        return;
    // Exactly 0 means ready. A tiny remainder such as 0.0002 s rounds to 0 ms but still gets a
    // nonzero end, so it counts as recharging until the server clears it. A remainder of 1.5 s
    // gives an end 1500 ms ahead.
    key->rechargeEnd = remaining == 0 ? 0 : CharSkillRechargeEnd(uint32_t(std::lround(remaining * 1000.0f)));
    CharSkillBroadcastRecharge(agent, *key, remaining, float(total));
}
