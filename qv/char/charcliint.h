// The character client's record (slot 11) and what the character module's
// files share of it. The record's fields keep the order of the client's
// field table; the character modules' sub-records (attributes, buffs,
// heroes, morale, the observer, pets, professions, score, skills) are the
// places those modules fill.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <type_traits>

#include "base/rtl/array.h"
#include "base/rtl/bitarray.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"
#include "qv/char/charbuff.h"
#include "engine/agent/agentint.h"
#include "qv/char/charcli.h"
#include "qv/char/charhero.h"
#include "qv/char/charnotice.h"
#include "qv/char/charpet.h"
#include "qv/char/charpool.h"
#include "qv/char/charquest.h"
#include "qv/char/charreq.h"
#include "qv/char/charskill.h"
#include "qv/const/constchar.h"

class CCharCliChar;

inline constexpr uint32_t CHAR_STATS = 15;
inline constexpr uint32_t CHAR_MORALE_SLOTS = 8;
inline constexpr uint32_t MONSTER_COMPOSITE_MAX_DWORDS = 8;
inline constexpr float CHAR_POINT_NONE = __builtin_huge_valf();

// Allocated account name record: the payload part and the owned name.
struct CharCliAcctName {
    CharCliAcctNameData data;
    char16_t* nameText;
};

struct CharCliNpcRecord {
    CharCliNpcRecord() = default;
    CharCliNpcRecord(const CharCliNpcRecord&) = delete;
    CharCliNpcRecord& operator=(const CharCliNpcRecord&) = delete;
    ~CharCliNpcRecord();

    CharClassData summary = {};
    char16_t* codedName = nullptr;
    CArray<uint32_t> composites{MONSTER_COMPOSITE_MAX_DWORDS};
};

struct CharCliCharRecord {
    CharCliCharRecord() = default;
    CharCliCharRecord(const CharCliCharRecord&) = delete;
    CharCliCharRecord& operator=(const CharCliCharRecord&) = delete;
    ~CharCliCharRecord();
    void Clear();

    uint32_t summary = 0;  // agent value type 0
    uint32_t equipItem[CHAR_EQUIP_VISIBLE] = {};
    uint32_t equipColor[CHAR_EQUIP_VISIBLE] = {};
    uint32_t levelOverride = 0;  // 0: the class's level
    uint32_t sizeAndTint = 0;    // used when bits 24-31 are not 0
    char16_t* displayName = nullptr;
};

// The mission client's map kinds the character client asks about.
inline constexpr uint32_t CHAR_MAP_OUTPOST = 0;
inline constexpr uint32_t CHAR_MAP_GAME = 1;

// The stat pools of an agent: pool 0 (energy), the cap that bounds pool 0
// when it is raised, pool 1, and the status word.
struct CharCliPoolRecord {
    CharPool pool0;
    CharPool cap;
    CharPool pool1;
    uint32_t status;
};

struct CharCliDisplay {
    uint32_t agent;
    uint32_t teamToken;
    uint32_t displayClass;  // an NPC class id
};

// An NPC dialog button (message 186); the text is owned.
struct CharCliDialogButton {
    uint32_t value;
    char16_t* text;
};

struct CharCliPair {
    uint32_t key;
    uint32_t value;
};

struct CharCliStat {
    uint32_t shown;
    uint32_t confirmed;
};

// A quest of the quest log (sorted by quest id); texts owned, coded.
struct CharCliQuest {
    uint32_t quest;
    uint32_t flags;  // CHAR_CHALLENGE_FLAG_*, and the server's
    char16_t* text[3];
    uint32_t value;    // the last field of the quest messages
    CharCliPoint pos;  // x and y +infinity: no position
    uint32_t mapId;    // CHAR_MAP_ID_NONE: none
    char16_t* description[2];
};

// A team of the observer's ranking.
struct CharObserverTeam {
    float score;
    uint32_t token;
};

// The observer's focus and its ranking timer (charobserver.cpp).
class CCharCliObserver : public CAgentTimer {
public:
    void OnTimer() override;

    CArray<CharObserverTeam> teams{8};  // by token between rankings
    uint32_t timerFlags = 0;            // bit 0: a ranking is armed
    uint32_t rankingDue = 0;            // agent-timer time
    uint32_t observedAgent = 0;         // 0 while a marker is observed
    uint32_t observedMarker = 0;        // 0 while an agent is observed
};

// A slice entry of the score table.
struct CharScoreEntry {
    uint32_t values[3];
};

// A morale entry of the morale table, keyed by agent.
struct CharCliMoraleNode : THashKeyVal<uint32_t> {
    CHashLink link;
    int32_t morale;
};

// A raise or lowering of the player's that the server has not acknowledged
// yet (charattrib.cpp).
struct CharAttribMod {
    uint32_t sequence;
    uint32_t attribute;
    int32_t baseDelta;
    int32_t pointsDelta;
};

// The attributes of one agent (charattrib.cpp).
struct CharAttribState {
    uint32_t agent;
    CharCliAttrib attrib[CHAR_ATTRIBS];
    CArray<CharAttribMod> mods{4};          // in the order they were made
    CArray<uint32_t> freeSequences{4};      // acknowledged ones, reused last first
    uint32_t nextSequence = 0;              // the next never used
    CArray<uint32_t> list{16};              // the attributes shown, ascending
    uint32_t pointsAvail;                   // never negative
    uint32_t pointsTotal;
};

// The buffs of one agent (charbuff.cpp), each side sorted by buff id.
struct CharBuffState {
    uint32_t agent;
    CArray<CharCliBuffSource> sources{4};
    CArray<CharCliBuffTarget> targets{4};
};

// An agent's professions (charpet.cpp).
struct CharProfessionRecord {
    uint32_t agent;
    uint32_t primary;
    uint32_t secondary;
    uint32_t secondaryBits;
};

struct CharCliContext {
    CharCliAcctName* acctNameData = nullptr;          // 1
    CArray<char16_t> textAccum[2] = {CArray<char16_t>(128), CArray<char16_t>(128)};  // 2, 3
    CArray<uint32_t> accumIntList[2] = {CArray<uint32_t>(64), CArray<uint32_t>(64)};  // 4, 5
    CArray<uint8_t> accumMapInitData;                 // 6
    uint32_t accumMapInitDims[2] = {};                // 7
    uint32_t accumMapInitOffset = 0;                  // 8
    CArray<CharNoticeEntry> noticeEntries{8};         // 9
    CArray<uint32_t> scoreValues{64};                 // 10
    CArray<CharCliPoolRecord> poolRecords{4};         // 11: by agent
    CArray<CharCliDisplay> displays{21};              // 12: sorted by agent
    CharCliPoint mapPoint = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};  // 13
    CArray<CharAttribState> attribStates{4};          // 14: sorted by agent
    CList<CCharCliChar> chars;                        // 15
    CArray<CharCliDialogButton> dialogButtons{32};    // 16: texts owned
    CArray<CharBuffState> buffs{7};                   // 17: sorted by agent
    CBitArray completedQuests{64};                    // 18
    uint32_t activeQuest = 0;                         // 19
    CArray<CharCliQuest> challengeSortArray{4};       // 20
    uint32_t clientFlags = 0;                         // 21
    CArray<uint32_t> requestedFiles{64};              // 22: ascending
    uint32_t pendingParts[5] = {};                    // 23: types 23-27
    CArray<CharCliValueEntry> valueList{21};          // 24: by id; texts owned
    CArray<uint32_t> listedAgents{64};                // 25: ascending
    CArray<CharCliHero> heroesActive{7};              // 26: sorted by agent
    CArray<CharCliHeroData> heroPool{2};              //     sorted by hero
    CBitArray mapBits{64};                            // 27
    uint32_t mapDims[2] = {};                         // 28
    CArray<CharCliPair> pairs{32};                    // 29
    CBitArray missionBits[5] = {CBitArray(64), CBitArray(64), CBitArray(64), CBitArray(64),
                                CBitArray(64)};       // 30
    CHashTableDecl<CharCliMoraleNode, &CharCliMoraleNode::link> morale{CHAR_MORALE_SLOTS};  // 31
    uint32_t moraleCount = 0;  // bounds what the server can make us keep
    uint32_t pendingSource = 0;                       // 32
    CCharCliObserver observer;                        // 33
    uint32_t pendingStat = 0;                         // 34
    uint32_t localPlayerId = 0;                       // 35
    CCharCliChar* playerControlledChar = nullptr;     // 36
    uint32_t serverWords[3] = {};                     // 37: messages 112, 124, 125
    char16_t* localName = nullptr;                    // 38
    CharCliPoint lastPosition = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};  // 39
    uint32_t type64Agent = 0;                         // 40
    uint32_t playerTeamToken = 0;                     // 41
    CArray<CharCliPet> pets{9};                       // 42: sorted by agent; names owned
    CArray<CharProfessionRecord> professions{12};     // 43: sorted by agent
    CArray<CArray<CharScoreEntry>> scoreColumns{16};  // 44: by score index, entries by slice
    uint32_t timeSliceCount = 0;
    CArray<uint32_t> skillAdrenalineUpdateArray{64};  // 45: agents, first in first out
    CArray<CharHotKeyState> hotKeyState{1};           // 46: sorted by agent
    CBitArray skillAuxBits{64};                       // 47: the skill inventory
    CBitArray skillInvBits{64};
    CArray<CharSkillCount> inventoryCountSortArray{32};  // by skill
    CArray<uint32_t> sounds{64};                      // 48: oldest first
    CharCliStat stat[CHAR_STATS] = {};                // 49
    uint32_t statWords[4] = {};                       // 50: messages 235-238
    uint32_t statVisible = 0;                         // 51
    CArray<CharCliCharRecord> charRecords{4};         // 52: by agent
    CArray<CharCliMarker> markers{6};                 // 53: by marker id; names owned
    CArray<CharCliNpcRecord> npcs{5};                 // 54: by NPC index
    CArray<CharCliPlayerRecord> players{3};           // 55: by player id
    CArray<CharCliTitle> titles{6};                   // 56: names owned
    CArray<CharCliTitleTier> titleTiers{21};          // 57
    // The coded names of unknown agents and of heroes, built once per text
    // id: names are asked for every frame.
    std::map<uint32_t, CArray<char16_t>> codedNames;
    CBitArray serverBits{64};                         // 58: messages 251, 252
    uint32_t words253[2] = {};                        // 59

    uint32_t ownTagSwitch = 0;  // the views' own-tag switch
    // Whether a character is active (the game server then keeps its
    // preference blob), until the controlled character says so.
    int activeCharacter = 0;
    CharCliUnsentRequest unsent{};  // the last request with no message yet
};

CharCliContext* CharCliCtx();

// The checks every handler makes of the ids it is sent: false (with a
// severity-2 line naming the message and the value) when the id cannot
// index a record.
bool CharCliCheckAgent(uint32_t msgId, uint32_t agent);
bool CharCliCheckPlayer(uint32_t msgId, uint32_t player);
bool CharCliCheckIndex(uint32_t msgId, const char* what, uint32_t index);
void CharCliRefuse(uint32_t msgId, const char* why, uint32_t value);

// A record by index, the array grown to hold it: new records are empty,
// plain ones zeroed, the others constructed so.
template <class T>
T& CharCliRecordAt(CArray<T>* array, uint32_t index) {
    const unsigned old = array->Count();
    if (index >= old) {
        array->SetCount(index + 1);
        if constexpr (std::is_trivially_destructible_v<T>)
            std::memset(static_cast<void*>(array->Ptr() + old), 0, (index + 1 - old) * sizeof(T));
    }
    return (*array)[index];
}

// Records by id, the array grown to hold it (new ones empty).
CharCliPlayerRecord& CharCliPlayerRecordAt(uint32_t player);
CharCliNpcRecord& CharCliNpcRecordAt(uint32_t index);
CharCliCharRecord& CharCliCharRecordAt(uint32_t agent);
CharCliCharRecord* CharCliCharRecordFind(uint32_t agent);  // null past the end
CharCliPoolRecord& CharCliPoolRecordAt(uint32_t agent);  // new ones: initial pools
CharCliPoolRecord& CharCliPoolRecordAt(CharCliContext* context, uint32_t agent);
CharCliDisplay* CharCliDisplayFind(uint32_t agent, unsigned* index = nullptr);

// The coded name of a plain player name (text 2729, a literal argument).
char16_t* CharCliBuildPlayerName(const char16_t* name);
// Owned texts: the slot takes a copy of text (null or empty: none).
void CharCliTextSet(char16_t** slot, const char16_t* text);
void CharCliTextFree(char16_t** slot);
// A coded text from the server, or null (logged) when it is not one; an
// empty text is no text.
const char16_t* CharCliCodedFromServer(const char16_t* text);
void CharCliBroadcast(uint32_t msgId, const void* payload);
void CharCliBroadcastWord(uint32_t msgId, uint32_t word);

// Quests and markers, titles and tiers (charquest.cpp, chartitle.cpp):
// their texts freed and the arrays emptied, by the reset and the end of
// the context; tiers only at the end.
void CharCliQuestsRelease(CharCliContext* context);
// The observer's focus, ranking and timer, and the score table, emptied
// (charobserver.cpp).
void CharCliObserverReset(CharCliContext* context);
void CharCliTitlesRelease(CharCliContext* context, bool tiers);

// Tests: the costume tables the equipment's auras are found in (empty
// spans: the game's).
struct ConstCostumeSet;
struct ConstCostumeSingle;
void CharCliSetCostumeTables(std::span<const ConstCostumeSet> sets,
                             std::span<const ConstCostumeSingle> singles);

// The agent-leave steps (message 62, and 90 for the leaving player's agent).
void CharCliAgentLeave(uint32_t agent);

// Attributes (charattrib.cpp): the point costs of the levels (the step that
// reached a level; the next step, 0xFFFFFFFF past the last level) and the
// removal of an agent's attributes with the agent.
uint32_t CharDataAttribPointsAtLevel(uint32_t level);
uint32_t CharDataAttribPointsNextLevel(uint32_t level);
void CharCliAttribRemove(uint32_t agent);
// Brings the agent's attribute list in line with its professions (after
// they change); nothing for an agent without attributes.
void CharCliAttribRefreshList(uint32_t agent);

// Pets, morale and professions (charpet.cpp): the agent's removal (249)
// and the release of all of them (the reset and the context's end).
void CharCliPetAgentRemove(uint32_t agent);
void CharCliPetsRelease(CharCliContext* context);

// Buffs (charbuff.cpp): the agent's removal (249).
void CharCliBuffAgentRemove(uint32_t agent);

// Heroes (charhero.cpp): the agent's removal (249, the hero deactivated
// without a log line), the behaviour mode (98) and target (99) of an
// activated hero (nothing for another agent), and its level (agent value
// type 37).
void CharCliHeroAgentRemove(uint32_t agent);
void CharHeroOnAiMode(uint32_t agent, uint32_t aiMode);
void CharHeroOnTarget(uint32_t agent, uint32_t target);
void CharHeroOnLevel(uint32_t agent, uint32_t level);
// The copy of the player's look from the items in the player's equip
// slots (ids, 0 for an empty slot), the controlled character's primary
// profession and its visibility word: steps of CharCliHeroSetPlayerLook.
void CharHeroLookFromItems(CharCliHeroData* record, const uint32_t* slotItems, uint32_t profession,
                           uint32_t visibility);

// The costume tables (charequip.cpp; a test's when it set them): the set
// or single costume whose find item is the model (0 when none; model 0
// names none), and their items and values.
uint32_t CharCostumeSetFind(uint32_t model);
uint32_t CharCostumeSetItem(uint32_t set, uint32_t slot, uint32_t professionIndex);
uint32_t CharCostumeSetValue(uint32_t set);
uint32_t CharCostumeSingleFind(uint32_t model);
uint32_t CharCostumeSingleItem(uint32_t single, uint32_t professionIndex);
uint32_t CharCostumeSingleValue(uint32_t single);

// The server's texts, dialogs and notices (chartext.cpp): the dialog's
// buttons and value list emptied with their texts; everything the module
// keeps released (the reset also stops the server's sounds).
void CharTextButtonsClear(CharCliContext* context);
void CharTextValueListClear(CharCliContext* context);
void CharTextRelease(CharCliContext* context, bool stopSounds);
// The steps of the game view taking over (the controlled character's
// control bit 2 and message 172): the value list emptied, the last
// reported position forgotten so the next one is sent, the text gender
// taken from the local player (charobj.cpp).
void CharCliViewReset(CharCliContext* context);
// Turns the agent's character toward another agent (charvalue.cpp);
// nothing when either is missing.
void CharTurnToSource(uint32_t agent, uint32_t source);
