// The character client's record in slot 11 and its lookups.
#include "qv/char/charcli.h"

#include <cstring>
#include <type_traits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/agent/agent.h"
#include "engine/text/text.h"
#include "qv/char/charcliint.h"
#include "qv/char/charhero.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"
#include "qv/char/charplayer.h"
#include "qv/const/constchar.h"
#include "qv/mission/missionteam.h"

namespace {

// Team tokens of the agents that are nobody's side.
constexpr uint32_t CHAR_TEAM_ANIMAL = 0x616E696D;    // 'anim'
constexpr uint32_t CHAR_TEAM_NEUTRAL_C = 0x6E6F6E63;  // 'nonc'
constexpr uint32_t CHAR_TEAM_NEUTRAL_N = 0x6E6F6E6E;  // 'nonn'
constexpr uint32_t CHAR_TEXT_PLAYER_NAME = 2729;
constexpr uint32_t CHAR_TEXT_UNKNOWN_AGENT = 3;

// Stands in for a class id that cannot be resolved. CharCliCharClassGetData hands it out by
// reference, so its callers need no null check and read zero flags, level and tint.
const CharClassData s_charNoClass{};

// The class id of a character agent; its override when asked and set.
uint32_t CharAgentClass(uint32_t agent, bool useOverride) {
    // The agent must have a character object. A caller that can meet an agent without one has to
    // test CharCliCharFind first, as CharCliAgentGetAllegiance does.
    const CCharCliChar* character = CharCliCharFind(agent);
    ASSERT_TEXT(character, "targetDef == QV_AGENTDEF_CHAR");
    if (useOverride && character->m_classOverride)
        return character->m_classOverride;
    return character->m_class;
}

// A class id from the server that names no record reads as the empty
// class: the id came with an agent the server created.
const CharClassData* CharClassFind(uint32_t classId) {
    CharCliContext* context = CharCliCtx();
    // A class id is base bits plus an index. The base picks the table and the rest picks the
    // record in it.
    const uint32_t index = classId & ~CHAR_CLASS_BASE_MASK;
    switch (classId & CHAR_CLASS_BASE_MASK) {
    case CHAR_CLASS_MONSTER_BASE:
        // NPC records are checked against the present count, so an id past the end reads as no
        // class and adds nothing to the array.
        if (index < context->npcs.Count())
            return &context->npcs[index].summary;
        LogMsg(2, "Char: class %#x names NPC record %u of %u", classId, index,
               context->npcs.Count());
        return nullptr;
    case CHAR_CLASS_PLAYER_BASE:
        // The bound here is the id limit and not the array's count, because the record is fetched
        // through CharCliPlayerRecordAt. The base bits are already masked off, so that function's
        // assertion holds.
        if (index < AGENT_ID_LIMIT)
            return &CharCliPlayerRecordAt(index).summary;
        LogMsg(2, "Char: class %#x names player %u beyond the player limit", classId, index);
        return nullptr;
    default:
        LogMsg(2, "Char: class %#x has no valid base", classId);
        return nullptr;
    }
}

// Folds an empty text into null, so that callers have one "no name" case to test.
const char16_t* CharText(const char16_t* text) {
    return text && text[0] ? text : nullptr;
}

// Frees the text before the struct that holds its pointer, then clears the context's pointer. Both
// the reset and the destruction call this, and a second call does nothing.
void CharFreeAcctName(CharCliContext* context) {
    if (!context->acctNameData)
        return;
    CharCliTextFree(&context->acctNameData->nameText);
    delete context->acctNameData;
    context->acctNameData = nullptr;
}

}  // namespace

// ---- records

CharCliPlayerRecord::~CharCliPlayerRecord() {
    CharCliTextFree(&codedName);
    CharCliTextFree(&name);
}

// Each record owns its texts, so emptying an array of records also releases the names in them.
CharCliNpcRecord::~CharCliNpcRecord() {
    CharCliTextFree(&codedName);
}

CharCliCharRecord::~CharCliCharRecord() {
    CharCliTextFree(&displayName);
}

// Returns the record to its unset state while it keeps its place in the array. The zeros matter to
// the readers: a zero levelOverride or a zero top byte in sizeAndTint sends them back to the class
// data.
void CharCliCharRecord::Clear() {
    CharCliTextFree(&displayName);
    summary = levelOverride = sizeAndTint = 0;
    for (unsigned i = 0; i < CHAR_EQUIP_VISIBLE; ++i)
        equipItem[i] = equipColor[i] = 0;
}

// Replaces an owned text with a copy. The old text is freed before the new one is read, so text
// must not point into *slot. A null or empty text leaves the slot null.
void CharCliTextSet(char16_t** slot, const char16_t* text) {
    CharCliTextFree(slot);
    if (text && text[0])
        *slot = StrDupW(text);
}

// Clearing the slot after the free makes a repeated call harmless. The slot pointer itself must
// not be null.
void CharCliTextFree(char16_t** slot) {
    if (*slot)
        MemFree(*slot);
    *slot = nullptr;
}

// Gives back the same pointer, not a copy, so a caller that keeps the text must duplicate it. Null
// means either empty or malformed; the malformed case alone is logged.
const char16_t* CharCliCodedFromServer(const char16_t* text) {
    if (!text || !text[0])
        return nullptr;
    if (!TextValidateCoded(text)) {
        LogMsg(2, "Invalid coded string received from server");
        return nullptr;
    }
    return text;
}

// The cast only fits the payload to the frame call's parameter type. Listeners should treat the
// payload as read-only, since callers pass const data.
void CharCliBroadcast(uint32_t msgId, const void* payload) {
    FrameBroadcastMsg(msgId, const_cast<void*>(payload), nullptr);
}

// The word travels as the pointer value itself. A listener must cast it back and not dereference
// it; a word of 0 arrives as a null payload.
void CharCliBroadcastWord(uint32_t msgId, uint32_t word) {
    FrameBroadcastMsg(msgId, reinterpret_cast<void*>(uintptr_t(word)), nullptr);
}

// The result is a fresh copy that the caller owns and releases with CharCliTextFree. Without a
// name there is nothing to build and the result is null.
char16_t* CharCliBuildPlayerName(const char16_t* name) {
    if (!name || !name[0])
        return nullptr;
    return StrDupW(TextBuildCoded(CHAR_TEXT_PLAYER_NAME, {{TEXT_PARAM_STR1, name}}));
}

// ---- the context

void* CharCliContextCreate() {
    auto* context = new CharCliContext;
    // The list links characters through their own m_link member, so it must know that member's
    // offset before the first character is put on it.
    context->chars.Init(ListLinkOffsetOf<CCharCliChar, &CCharCliChar::m_link>());
    AgentRegisterDef(QV_AGENTDEF_CHAR, CharCliCharCreate);
    return context;
}

// The helpers are given the record instead of looking it up: with the slot already empty,
// CharCliCtx would build a new record in the middle of the destruction.
void CharCliContextDestroy(void* record) {
    auto* context = static_cast<CharCliContext*>(record);
    CharFreeAcctName(context);
    CharCliTextFree(&context->localName);
    CharCliQuestsRelease(context);
    CharCliTitlesRelease(context, true);
    CharCliPetsRelease(context);
    CharTextRelease(context, false);
    // The objects of agents still alive go with the record: the agent system
    // frees its agents after it without telling their owners.
    for (CCharCliChar* character : context->chars)
        delete character;
    delete context;
}

// Creates the record on first use, so the result is never null. The slot is filled only after
// CharCliContextCreate returns; code run by the creation must not call back here, or it would find
// the slot empty and create again.
CharCliContext* CharCliCtx() {
    auto* context = static_cast<CharCliContext*>(PropGet(PROP_SLOT_CHAR));
    if (!context) {
        context = static_cast<CharCliContext*>(CharCliContextCreate());
        PropSet(PROP_SLOT_CHAR, context);
    }
    return context;
}

// Empties the record in place: the context, its list of character objects and the agent
// registration all stay. CharCliResetRecords is the call that destroys the record itself.
void CharCliReset() {
    CharCliContext* c = CharCliCtx();
    CharFreeAcctName(c);
    for (CArray<char16_t>& text : c->textAccum)
        text.Free();
    for (CArray<uint32_t>& list : c->accumIntList)
        list.Free();
    c->accumMapInitData.Free();
    c->accumMapInitDims[0] = c->accumMapInitDims[1] = 0;
    c->accumMapInitOffset = 0;
    c->noticeEntries.Free();
    c->scoreValues.Free();
    c->poolRecords.Free();
    c->displays.Free();
    // This flag and the one given to CharCliTitlesRelease below are the opposite of those in
    // CharCliContextDestroy, so the two cleanups cannot simply share one sequence.
    CharTextRelease(c, true);
    c->requestedFiles.Free();
    c->listedAgents.Free();
    c->pairs.Free();
    c->players.Free();
    c->npcs.Free();
    c->charRecords.Free();
    CharCliQuestsRelease(c);
    CharCliTitlesRelease(c, false);
    // Unset coordinates are CHAR_POINT_NONE and not zero, so clearing these to zero would not mark
    // them as unset.
    c->mapPoint = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};
    c->lastPosition = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};
    c->activeQuest = 0;
    c->clientFlags = 0;
    for (unsigned part : {0u, 1u, 3u, 4u})  // types 23, 24, 26, 27; 25 stays
        c->pendingParts[part] = 0;
    c->pendingSource = 0;
    c->pendingStat = 0;
    c->localPlayerId = 0;
    // Drops the reference only. The character object stays on the chars list and is not deleted by
    // the reset.
    c->playerControlledChar = nullptr;
    for (uint32_t& word : c->serverWords)
        word = 0;
    c->type64Agent = 0;
    c->playerTeamToken = 0;
    CharCliTextFree(&c->localName);
    for (CharCliStat& stat : c->stat)
        stat = {};
    for (unsigned i = 0; i < 3; ++i)  // 238's word stays
        c->statWords[i] = 0;
    c->statVisible = 0;
    c->words253[0] = c->words253[1] = 0;
    c->ownTagSwitch = 0;
    // The character modules' records.
    c->attribStates.Free();
    c->buffs.Free();
    c->heroesActive.Free();
    c->heroPool.Free();
    CharCliObserverReset(c);
    CharCliPetsRelease(c);
    CharSkillReset(c);
}

void CharCliResetRecords() {
    // Reads the slot directly because CharCliCtx would create a record just to have it destroyed.
    // The slot is cleared after the destruction, so the next CharCliCtx starts a new one.
    if (void* record = PropGet(PROP_SLOT_CHAR))
        CharCliContextDestroy(record);
    PropSet(PROP_SLOT_CHAR, nullptr);
}

// ---- checks of server ids

void CharCliRefuse(uint32_t msgId, const char* why, uint32_t value) {
    // Only writes the log line; the caller must still return without applying the message. Message
    // 63 with agent 0x10000 logs "Char: message 63: agent id beyond the agent limit 0x10000;
    // ignored".
    LogMsg(2, "Char: message %u: %s %#x; ignored", msgId, why, value);
}

// Lets ids from 0 to AGENT_ID_LIMIT - 1 through. Agent 0 passes, so a handler that cannot use it
// needs its own test. The bound also limits how far a server id can grow an array indexed by
// agent, such as the pool records.
bool CharCliCheckAgent(uint32_t msgId, uint32_t agent) {
    if (agent < AGENT_ID_LIMIT)
        return true;
    CharCliRefuse(msgId, "agent id beyond the agent limit", agent);
    return false;
}

bool CharCliCheckPlayer(uint32_t msgId, uint32_t player) {
    // Tested before the range so that an id with class bits gets its own reason in the log.
    // Passing here also satisfies the assertion in CharCliPlayerRecordAt.
    if (player & CHAR_CLASS_BASE_MASK) {
        CharCliRefuse(msgId, "player id with class base bits", player);
        return false;
    }
    if (player >= AGENT_ID_LIMIT) {
        CharCliRefuse(msgId, "player id beyond the player limit", player);
        return false;
    }
    return true;
}

// The text in what is logged as the whole reason for the refusal, so it should read as one, like
// the fixed texts of the two checks above.
bool CharCliCheckIndex(uint32_t msgId, const char* what, uint32_t index) {
    if (index < AGENT_ID_LIMIT)
        return true;
    CharCliRefuse(msgId, what, index);
    return false;
}

// ---- records by id

CharCliPlayerRecord& CharCliPlayerRecordAt(uint32_t player) {
    // Base bits here are a caller's mistake and assert. An id straight from the server has to pass
    // CharCliCheckPlayer first, where it is logged and refused instead.
    ASSERT_TEXT(!(player & CHAR_CLASS_BASE_MASK), "!(playerId & CHAR_CLASS_BASE_MASK)");
    return CharCliRecordAt(&CharCliCtx()->players, player);
}

CharCliNpcRecord& CharCliNpcRecordAt(uint32_t index) {
    return CharCliRecordAt(&CharCliCtx()->npcs, index);
}

CharCliCharRecord& CharCliCharRecordAt(uint32_t agent) {
    return CharCliRecordAt(&CharCliCtx()->charRecords, agent);
}

// The lookup for readers: it adds no record and gives null past the end, which the getters turn
// into 0. CharCliCharRecordAt returns a reference and so has no way to say that there is none.
CharCliCharRecord* CharCliCharRecordFind(uint32_t agent) {
    CArray<CharCliCharRecord>& records = CharCliCtx()->charRecords;
    return agent < records.Count() ? &records[agent] : nullptr;
}

CharCliPoolRecord& CharCliPoolRecordAt(uint32_t agent) {
    return CharCliPoolRecordAt(CharCliCtx(), agent);
}

// Grows the array up to the agent when needed. Adding records can move the array, so a reference
// from an earlier call must not be held across this one. The agent must be below AGENT_ID_LIMIT,
// since each id up to it gets a record.
CharCliPoolRecord& CharCliPoolRecordAt(CharCliContext* context, uint32_t agent) {
    CArray<CharCliPoolRecord>& records = context->poolRecords;
    if (agent < records.Count())
        return records[agent];
    // Fills the gap as well as the wanted entry: with 3 records and agent 5, records 3, 4 and 5
    // are added. Each pool goes through CharPoolInit, as zeroed memory alone is not taken as a
    // ready pool.
    for (unsigned old = records.Count(); old <= agent; ++old) {
        CharCliPoolRecord record{};
        CharPoolInit(&record.pool0);
        CharPoolInit(&record.cap);
        CharPoolInit(&record.pool1);
        records.Add(record);
    }
    return records[agent];
}

// Relies on the displays being kept sorted by agent; an entry added out of order could be missed
// by the search.
CharCliDisplay* CharCliDisplayFind(uint32_t agent, unsigned* index) {
    return CharCliCtx()->displays.FindSorted(agent, index);
}

// ---- lookups

uint32_t CharCliAgentGetControlled() {
    // The player comes from the mission client, not from localPlayerId. Player 0 means none and
    // gives agent 0, without touching record 0.
    const uint32_t player = MissionCliGetPlayerId();
    return player ? CharCliPlayerRecordAt(player).agent : 0;
}

uint32_t CharCliPlayerGetAgent(uint32_t player) {
    return CharCliPlayerRecordAt(player).agent;
}

const CharClassData& CharCliPlayerGetAppearance(uint32_t player) {
    return CharCliPlayerRecordAt(player).summary;
}

const CharCliPlayerRecord& CharCliPlayerGetRecord(uint32_t player) {
    return CharCliPlayerRecordAt(player);
}

const char16_t* CharCliPlayerGetCodedName(uint32_t player) {
    ASSERT_TEXT(!(player & CHAR_CLASS_BASE_MASK), "!(playerId & CHAR_CLASS_BASE_MASK)");
    CharCliContext* context = CharCliCtx();
    // The local name goes before the record's coded name. The test for a nonzero player is needed
    // because localPlayerId is 0 while unset, and player 0 would otherwise match it.
    if (player && player == context->localPlayerId && context->localName)
        return context->localName;
    if (player >= context->players.Count())
        return nullptr;
    return CharText(context->players[player].codedName);
}

// Reads the record's plain name and, unlike the coded lookup, ignores localName. Null stands for
// an unknown player as well as for an empty name.
const char16_t* CharCliPlayerGetName(uint32_t player) {
    ASSERT_TEXT(!(player & CHAR_CLASS_BASE_MASK), "!(playerId & CHAR_CLASS_BASE_MASK)");
    CArray<CharCliPlayerRecord>& players = CharCliCtx()->players;
    return player < players.Count() ? CharText(players[player].name) : nullptr;
}

const char16_t* CharCliPlayerGetCharName(uint32_t player) {
    return CharCliPlayerGetName(player);
}

uint32_t CharCliPlayerFindByName(const char16_t* name) {
    if (!name)
        return 0;
    CArray<CharCliPlayerRecord>& players = CharCliCtx()->players;
    // Starts at 1 because 0 is the "not found" result. Records without a name are skipped, and of
    // two players with equal names the lower id wins.
    for (uint32_t player = 1; player < players.Count(); ++player)
        if (players[player].name && !StrCmp(players[player].name, name))
            return player;
    return 0;
}

CharCliPlayerGroup CharCliPlayerGetLinkedList(uint32_t player) {
    // The group is kept on the linked player's record, and the link is followed one step only. The
    // id is copied out first, so no reference to the first record is held across the second
    // lookup.
    const uint32_t linked = CharCliPlayerRecordAt(player).linkedPlayer;
    const CharCliPlayerRecord& head = CharCliPlayerRecordAt(linked);
    // The member list is handed out as a pointer into the head's record, not as a copy. It must be
    // used before that record's list changes or the players are reset.
    return {head.groupHead, head.groupValue, head.linked.Count(), head.linked.Ptr()};
}

uint32_t CharCliPlayerGetValue(uint32_t player) {
    ASSERT_TEXT(!(player & CHAR_CLASS_BASE_MASK), "!(playerId & CHAR_CLASS_BASE_MASK)");
    CArray<CharCliPlayerRecord>& players = CharCliCtx()->players;
    return player < players.Count() ? players[player].value : 0;
}

uint32_t CharCliPlayerIsFlag11() {
    const uint32_t player = CharCliCtx()->localPlayerId;
    if (!player)
        return 0;
    return (CharCliPlayerRecordAt(player).summary.flags & CHAR_PLAYER_FLAG_11) ? 1 : 0;
}

// The result is at least 1: no local player, a profession outside the table and a profession whose
// chapter is 0 all give 1.
uint32_t CharCliGetContextValue() {
    const uint32_t player = CharCliCtx()->localPlayerId;
    if (!player)
        return 1;
    const uint32_t profession = CharCliPlayerRecordAt(player).summary.profession;
    // The range check must come first, since the profession is a number from the record and is
    // used to look up the constant table.
    const uint32_t chapter = profession < CHAR_PROFESSIONS ? ConstCharGetProfessionChapter(profession) : 0;
    return chapter ? chapter : 1;
}

uint32_t CharCliGetAppearanceExtra(uint32_t agent) {
    return CharCliAgentGetLevel(agent);
}

// Turns the null of a failed lookup into the empty class. Otherwise the reference points at the
// live record, so later changes to that record show through it.
const CharClassData& CharCliCharClassGetData(uint32_t classId) {
    const CharClassData* data = CharClassFind(classId);
    return data ? *data : s_charNoClass;
}

const CharClassData& CharCliAgentGetClassData(uint32_t agent) {
    return CharCliCharClassGetData(CharAgentClass(agent, true));
}

const CharClassData& CharCliAgentClassData(uint32_t agent) {
    return CharCliAgentGetClassData(agent);
}

// Ignores the override, so it still gives the agent's own class while CharCliAgentGetClassData
// gives the one put over it.
const CharClassData& CharCliAgentGetBaseClassData(uint32_t agent) {
    return CharCliCharClassGetData(CharAgentClass(agent, false));
}

uint32_t CharCliAgentGetSizeAndTint(uint32_t agent) {
    const uint32_t classId = CharAgentClass(agent, true);
    const CharClassData& data = CharCliCharClassGetData(classId);
    if ((classId & CHAR_CLASS_BASE_MASK) == CHAR_CLASS_MONSTER_BASE) {
        const CharCliCharRecord* record = CharCliCharRecordFind(agent);
        // The agent's own word counts only when its top byte is set: 0x64000000 replaces the
        // class's word, while 0x00123456 is passed over. Agents of a player class do not reach
        // this test.
        if (record && (record->sizeAndTint >> 24))
            return record->sizeAndTint;
    }
    return data.sizeAndTint;
}

uint32_t CharCliAgentGetLevel(uint32_t agent) {
    // Resolved before the override is looked at, so an agent without a character object asserts
    // even when its record has a level. The override then wins for both class bases.
    const uint32_t classId = CharAgentClass(agent, true);
    if (const CharCliCharRecord* record = CharCliCharRecordFind(agent); record && record->levelOverride)
        return record->levelOverride;
    const CharClassData& data = CharCliCharClassGetData(classId);
    return (classId & CHAR_CLASS_BASE_MASK) == CHAR_CLASS_MONSTER_BASE ? data.defaultLevel
                                                                      : data.playerLevel;
}

uint32_t CharCliAgentGetSummary(uint32_t agent) {
    const CharCliCharRecord* record = CharCliCharRecordFind(agent);
    return record ? record->summary : 0;
}

// The slot number must be in range even for an agent without a record; such an agent reads as 0,
// the same as an empty slot.
uint32_t CharCliAgentGetEquipItem(uint32_t agent, unsigned n) {
    ASSERT_TEXT(n < CHAR_EQUIP_VISIBLE, "id < 5");
    const CharCliCharRecord* record = CharCliCharRecordFind(agent);
    return record ? record->equipItem[n] : 0;
}

uint32_t CharCliAgentGetEquipColor(uint32_t agent, unsigned n) {
    ASSERT_TEXT(n < CHAR_EQUIP_VISIBLE, "id < 5");
    const CharCliCharRecord* record = CharCliCharRecordFind(agent);
    return record ? record->equipColor[n] : 0;
}

// Reads the live character object, not the agent's record as the two getters above do. Once the
// object is gone the answer is 0, whatever the record still holds.
uint32_t CharCliAgentGetEquippedItem(uint32_t agent, unsigned hand) {
    ASSERT(hand < CHAR_HELD_ITEMS);
    const CCharCliChar* character = CharCliCharFind(agent);
    return character ? character->m_equipment[hand] : 0;
}

namespace {

// Builds the coded text on the first request for an id and keeps it in the context. Later calls
// return the kept buffer, which callers must not free.
const char16_t* CodedName(CharCliContext* context, uint32_t textId) {
    CArray<char16_t>& name = context->codedNames[textId];
    return name.Count() ? name.Ptr() : TextBuildCodedBufId(&name, textId);
}

}  // namespace

// The first source that has a name wins: the local name, the agent's own display name, the hero
// table, then the class record. The result is borrowed, and it can be null when the class record
// has no name.
const char16_t* CharCliAgentGetName(uint32_t agent) {
    CharCliContext* context = CharCliCtx();
    // Without a controlled agent CharCliAgentGetControlled returns 0, so agent 0 is excluded here;
    // it would otherwise be given the local name.
    if (context->localName && agent && agent == CharCliAgentGetControlled())
        return context->localName;
    if (const CharCliCharRecord* record = CharCliCharRecordFind(agent); record && CharText(record->displayName))
        return record->displayName;
    // Hero 38 stands for all heroes and has no entry of its own in the
    // hero table.
    if (const CharCliHero* hero = CharCliHeroGetByAgent(agent); hero && hero->hero < CONST_HEROES) {
        ASSERT_TEXT(hero->hero, "hero->hero");
        return CodedName(context, ConstHeroGetClientData(hero->hero)->nameTextId);
    }
    const CCharCliChar* character = CharCliCharFind(agent);
    if (!character)
        return CodedName(context, CHAR_TEXT_UNKNOWN_AGENT);
    // Uses the agent's own class and not the override, so an agent shown as another class keeps
    // its name.
    const uint32_t classId = character->m_class;
    const uint32_t index = classId & ~CHAR_CLASS_BASE_MASK;
    switch (classId & CHAR_CLASS_BASE_MASK) {
    case CHAR_CLASS_MONSTER_BASE:
        return index < context->npcs.Count() ? CharText(context->npcs[index].codedName) : nullptr;
    case CHAR_CLASS_PLAYER_BASE:
        return index < context->players.Count() ? CharText(context->players[index].codedName) : nullptr;
    default:
        LogMsg(2, "Char: agent %u has class %#x of no valid base", agent, classId);
        return nullptr;
    }
}

// The held agent is reported only in the holding state; in any other state the answer is 0, even
// if m_heldAgent still has a value.
uint32_t CharCliAgentGetBundle(uint32_t agent) {
    const CCharCliChar* character = CharCliCharFind(agent);
    return character && character->m_holdState == CHAR_HOLD_STATE_HOLDING ? character->m_heldAgent : 0;
}

uint32_t CharCliAgentGetAllegiance(uint32_t agent) {
    CharCliContext* context = CharCliCtx();
    // The returned reference is not used; after the call the agent has a record.
    CharCliCharRecordAt(agent);
    const uint32_t token = AgentGetTeamToken(agent);
    // Comparing with the player's own token comes first, so the special tokens count only when
    // they differ from it. With playerTeamToken at 0 after a reset, an agent with token 0 goes on
    // to the tests for the own side, and one with 'anim' gives 2.
    if (token != context->playerTeamToken) {
        if (token == CHAR_TEAM_ANIMAL)
            return 2;
        if (token == CHAR_TEAM_NEUTRAL_C || token == CHAR_TEAM_NEUTRAL_N)
            return 6;
        return 3;
    }
    // A view can be made for an agent without an object of this client:
    // an ally of no class then.
    if (!CharCliCharFind(agent))
        return 4;
    const uint32_t classId = CharAgentClass(agent, true);
    if ((classId & CHAR_CLASS_BASE_MASK) == CHAR_CLASS_PLAYER_BASE)
        return 1;
    const uint32_t flags = CharCliCharClassGetData(classId).flags;
    // The order of the flag tests decides for classes with several flags: a hero that also has
    // idle variants gives 1, and a class with both idle variants and the meek flag gives 6.
    if (flags & (CHAR_CLASS_FLAG_HERO | CHAR_CLASS_FLAG_HENCHMAN))
        return 1;
    if (flags & CHAR_CLASS_FLAG_IDLE_VARIANTS)
        return 6;
    if (flags & CHAR_CLASS_FLAG_ALLY_MEEK)
        return 5;
    return 4;
}

bool CharCliAgentHasDisplay(uint32_t agent) {
    return CharCliDisplayFind(agent) != nullptr;
}

// The agent must have a display, so callers ask CharCliAgentHasDisplay first. The data comes from
// the class stored in the display, not from the character's own class.
const CharClassData& CharCliAgentGetDisplayData(uint32_t agent) {
    const CharCliDisplay* display = CharCliDisplayFind(agent);
    ASSERT_TEXT(display, "display");
    ASSERT_TEXT(display->agent == agent, "display->agent == agent");
    ASSERT_TEXT((display->displayClass & CHAR_CLASS_BASE_MASK) == CHAR_CLASS_MONSTER_BASE,
                "baseClass == CHAR_CLASS_MONSTER_BASE");
    return CharCliCharClassGetData(display->displayClass);
}

// Steps through the composites of the agent's NPC class, leaving out those masked on the
// character. Start *cursor at 0 and call until false; *id is written only when the result is true.
// Player classes have none.
bool CharCliCharacterEnumCompositeData(uint32_t agent, uint32_t* cursor, uint32_t* id) {
    const CCharCliChar* character = CharCliCharFind(agent);
    ASSERT_TEXT(character, "targetDef == QV_AGENTDEF_CHAR");
    const uint32_t classId = character->m_classOverride ? character->m_classOverride : character->m_class;
    if ((classId & CHAR_CLASS_BASE_MASK) != CHAR_CLASS_MONSTER_BASE)
        return false;
    CharCliContext* context = CharCliCtx();
    const uint32_t index = classId & ~CHAR_CLASS_BASE_MASK;
    if (index >= context->npcs.Count())
        return false;
    const CArray<uint32_t>& composites = context->npcs[index].composites;
    while (*cursor < composites.Count()) {
        // The cursor moves on before the mask is tested, so a skipped entry is not seen again.
        // With four composites and mask 5, the calls give entries 1 and 3, then false.
        const uint32_t n = (*cursor)++;
        // The mask has 32 bits, and shifting by 32 or more is undefined, so the range test must
        // stay in front. Entries from 32 on cannot be masked out.
        if (!(n < 32 && (character->m_compositeMask >> n & 1))) {
            *id = composites[n];
            return true;
        }
    }
    return false;
}

// Points into the context's own allocation, which CharCliReset frees, so the pointer must not be
// kept across a reset. Null means there is no such data.
const CharCliAcctNameData* CharCliGetAccountNameData() {
    CharCliContext* context = CharCliCtx();
    return context->acctNameData ? &context->acctNameData->data : nullptr;
}

const char16_t* CharCliGetLocalName() {
    return CharCliCtx()->localName;
}

uint32_t CharCliGetServerWord1() {
    return CharCliCtx()->serverWords[0];
}

uint32_t CharCliGetServerWord2() {
    return CharCliCtx()->serverWords[1];
}

// A result of 0 ends the enumeration, so an agent 0 in the list would cut it short. The cursor
// starts at 0 and is an index, so the list should not change between calls.
uint32_t CharCliListedAgentEnum(uint32_t* cursor) {
    const CArray<uint32_t>& listed = CharCliCtx()->listedAgents;
    return *cursor < listed.Count() ? listed[(*cursor)++] : 0;
}

// Takes the first pair with the key. A missing key and a stored value of 0 look the same to the
// caller.
uint32_t CharCliPairFind(uint32_t key) {
    for (const CharCliPair& pair : CharCliCtx()->pairs)
        if (pair.key == key)
            return pair.value;
    return 0;
}

// ---- the views' reads

uint32_t CharCliPlayerGetTitleTier(uint32_t player) {
    CArray<CharCliPlayerRecord>& players = CharCliCtx()->players;
    return player < players.Count() ? players[player].titleTier : 0;
}

bool CharCliIsAlly(uint32_t agent) {
    // Searches the same list that CharCliListedAgentEnum walks, which must therefore stay sorted
    // by agent id.
    return CharCliCtx()->listedAgents.FindSorted(agent) != nullptr;
}

uint32_t CharCliGetOwnTagSwitch() {
    return CharCliCtx()->ownTagSwitch;
}

// Goes through CharCliPlayerRecordAt, so base bits in the player id assert here, while the getter
// just reads 0 for any id past the array. Nothing is broadcast from here.
void CharCliSetPlayerTitleTier(uint32_t player, uint32_t tier) {
    CharCliPlayerRecordAt(player).titleTier = tier;
}

// Only stores the value; a caller that wants windows to hear of it must send the message itself.
// CharCliReset puts it back to 0.
void CharCliSetOwnTagSwitch(uint32_t value) {
    CharCliCtx()->ownTagSwitch = value;
}

