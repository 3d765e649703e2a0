// Who is in the game instance: the character channel's messages of the
// session's account name, the players, the NPC classes, the character and
// display records of agents, and the single words the server sets.
#include <cstring>

#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/agentview/avcharcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobj.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionteam.h"
#include "qv/party/partycli.h"

namespace {


void CharUiBroadcast(uint32_t msgId, void* payload) {
    FrameBroadcastMsg(msgId, payload, nullptr);
}

// The word itself travels in the payload pointer: player 7 arrives as the pointer value 7. A
// listener must cast it back and never dereference it, unlike the payloads of CharUiBroadcast.
void CharUiBroadcastWord(uint32_t msgId, uint32_t word) {
    FrameBroadcastMsg(msgId, reinterpret_cast<void*>(uintptr_t(word)), nullptr);
}

// Null and empty count as the same text: null against u"" is true, null against u"A" is false.
// StrCmp therefore only sees two non-empty strings.
bool CharSameText(const char16_t* a, const char16_t* b) {
    const bool emptyA = !a || !a[0], emptyB = !b || !b[0];
    if (emptyA || emptyB)
        return emptyA == emptyB;
    return !StrCmp(a, b);
}

// The record owns both texts. The old coded name is freed before its pointer is overwritten, and
// the new one is built from the same name so that the two stay in step.
void CharSetPlayerName(CharCliPlayerRecord* record, const char16_t* name) {
    CharCliTextSet(&record->name, name);
    CharCliTextFree(&record->codedName);
    record->codedName = CharCliBuildPlayerName(name);
}

// Removes the first occurrence of value; the later ones move up.
void CharRemoveFirst(CArray<uint32_t>* list, uint32_t value) {
    for (unsigned i = 0; i < list->Count(); ++i) {
        if ((*list)[i] == value) {
            list->RemoveAt(i);
            return;
        }
    }
}

// Every party of the team, in the mission client's order.
template <class F>
void CharForTeamParties(uint32_t token, F&& f) {
    // The number of parties is not known beforehand; party 0 ends the walk. The callback must not
    // change which parties the team has, or the index n would skip or repeat one.
    for (uint32_t n = 0;; ++n) {
        const uint32_t party = MissionCliGetTeamParty(token, n);
        if (!party)
            return;
        f(party);
    }
}

// The account name record must already exist. Listeners get a pointer into the live record, not a
// copy.
void CharAcctNameBroadcast(uint32_t msgId) {
    CharUiBroadcast(msgId, &CharCliCtx()->acctNameData->data);
}

}  // namespace

void CharCliAgentLeave(uint32_t agent) {
    CharCliContext* context = CharCliCtx();
    unsigned index = 0;
    // The display record holds the team token, so the parties are told before it is removed. The
    // index is used again after those calls, so they must not insert or remove displays.
    if (const CharCliDisplay* display = CharCliDisplayFind(agent, &index)) {
        if (MissionCliGetMap() == CHAR_MAP_GAME)
            CharForTeamParties(display->teamToken, [&](uint32_t party) { PartyCliRemoveAgent(party, agent); });
        context->displays.RemoveAt(index);
    }
    AvCharDataResetApi(agent);
    if (CharCliCharRecord* record = CharCliCharRecordFind(agent))
        record->Clear();
    // The agent is out of the list before the broadcast, so a listener that reads the list no
    // longer finds it. An agent that was not listed causes no message. The payload points at the
    // parameter, so a listener has to copy the id.
    if (context->listedAgents.FindSorted(agent, &index)) {
        context->listedAgents.RemoveAt(index);
        CharUiBroadcast(UI_MSG_CHAR_AGENT_UNLISTED, &agent);
    }
}

// ---- the account name record

void CharCliOnMsg49(const char16_t* name, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                    uint32_t f) {
    CharCliContext* context = CharCliCtx();
    // The record is created once. A second message 49 is refused and changes nothing; later
    // changes come through 50 (name) and 51 (values).
    if (context->acctNameData) {
        CharCliRefuse(49, "account name record exists; values", a);
        return;
    }
    auto* record = new CharCliAcctName{};
    CharCliTextSet(&record->nameText, name);
    // data.name borrows the text that nameText owns, with an empty literal in place of null, so
    // listeners can read it without a null test.
    record->data.name = record->nameText ? record->nameText : u"";
    const uint32_t values[6] = {a, b, c, d, e, f};
    std::memcpy(record->data.values, values, sizeof values);
    // The record must be in the context before the broadcast, which takes its payload from there.
    context->acctNameData = record;
    CharAcctNameBroadcast(UI_MSG_CHAR_ACCOUNT_NAME);
}

void CharCliOnMsg50(const char16_t* name) {
    CharCliAcctName* record = CharCliCtx()->acctNameData;
    if (!record) {
        CharCliRefuse(50, "no account name record; name length", name ? uint32_t(StrLen(name)) : 0);
        return;
    }
    // Setting the text may replace its buffer, so data.name is pointed at it again before anyone
    // hears of the change.
    CharCliTextSet(&record->nameText, name);
    record->data.name = record->nameText ? record->nameText : u"";
    CharAcctNameBroadcast(UI_MSG_CHAR_ACCOUNT_RENAMED);
}

void CharCliOnMsg51(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    CharCliAcctName* record = CharCliCtx()->acctNameData;
    if (!record) {
        CharCliRefuse(51, "no account name record; values", a);
        return;
    }
    const uint32_t values[6] = {a, b, c, d, e, f};
    std::memcpy(record->data.values, values, sizeof values);
    CharAcctNameBroadcast(UI_MSG_CHAR_ACCOUNT_VALUES);
}

// ---- players

void CharCliOnMsg53(uint32_t player, uint32_t value) {
    if (!CharCliCheckPlayer(53, player))
        return;
    PartyCliSetPlayerValue(player, value);
}

void CharCliOnMsg88(uint32_t player, const char16_t* name) {
    if (!CharCliCheckPlayer(88, player))
        return;
    CharCliPlayerRecord& record = CharCliPlayerRecordAt(player);
    // With the summary zeroed the announced flag is off too; only message 89 sets it. The player's
    // links and value stay as they were.
    record.agent = 0;
    record.summary = {};
    CharSetPlayerName(&record, name);
}

void CharCliOnMsg89(uint32_t player, uint32_t agent, const uint32_t* block, const char16_t* name) {
    if (!CharCliCheckPlayer(89, player) || !CharCliCheckAgent(89, agent))
        return;
    CharCliPlayerRecord& record = CharCliPlayerRecordAt(player);
    record.agent = agent;
    record.summary = {};
    // Words 3 to 6 of the block are read, so it must hold at least seven words.
    record.summary.appearance = block[3];
    // The announced bit is added whatever the server sends: flags of 0 still leave the record
    // marked as announced.
    record.summary.flags = block[4] | CHAR_PLAYER_FLAG_ANNOUNCED;
    record.summary.profession = block[5];
    record.summary.playerLevel = block[6];
    CharSetPlayerName(&record, name);
    if (agent)
        AvCharSetProfessions(agent, record.summary.profession, record.summary.playerLevel);
}

void CharCliOnMsg90(uint32_t player) {
    if (!CharCliCheckPlayer(90, player))
        return;
    CharCliContext* context = CharCliCtx();
    if (player >= context->players.Count())
        return;  // a player never announced
    // The agent leaves while the record still names it. The leave can broadcast, and a listener
    // may grow the player array, so the reference to the record is taken only afterwards.
    if (const uint32_t agent = context->players[player].agent)
        CharCliAgentLeave(agent);
    // Leaving keeps the names: chat lines that name the player still resolve.
    CharCliPlayerRecord& record = context->players[player];
    record.agent = 0;
    record.summary = {};
    record.linkedPlayer = 0;
    record.value = 0;
    record.linked.Clear();
}

void CharCliOnMsg177(uint32_t player, uint32_t value) {
    if (!CharCliCheckPlayer(177, player))
        return;
    CharCliPlayerRecord& record = CharCliPlayerRecordAt(player);
    // The player heads its own group. Head and value are stored before the broadcasts, which carry
    // the ids of the players linked to this one.
    record.groupHead = player;
    record.groupValue = value;
    // A listener may grow the player array: read the list by index each time.
    for (unsigned i = 0; i < CharCliPlayerRecordAt(player).linked.Count(); ++i)
        CharUiBroadcastWord(UI_MSG_CHAR_PLAYER_GROUP, CharCliPlayerRecordAt(player).linked[i]);
}

// The player leaves its old linked player's list also when that is record
// 0, which collects the unlinked players: otherwise unlinking and linking
// again would leave a copy there each time.
void CharCliOnMsg178(uint32_t player, uint32_t linked) {
    // Both ids are checked before anything changes, so a refused message leaves no half-made link.
    if (!CharCliCheckPlayer(178, player) || !CharCliCheckPlayer(178, linked))
        return;
    const uint32_t old = CharCliPlayerRecordAt(player).linkedPlayer;
    if (linked == old)
        return;
    // For example, player 5 moving from 2 to 3 leaves the list of record 2 and joins the end of
    // record 3's. The records are looked up afresh at each step, because a reference would not
    // survive the array growing.
    CharRemoveFirst(&CharCliPlayerRecordAt(old).linked, player);
    CharCliPlayerRecordAt(player).linkedPlayer = linked;
    CharCliPlayerRecordAt(linked).linked.Add(player);
    CharUiBroadcastWord(UI_MSG_CHAR_PLAYER_GROUP, player);
}

void CharCliOnMsg245(uint32_t player, uint32_t value) {
    if (!CharCliCheckPlayer(245, player))
        return;
    CharCliPlayerRecordAt(player).value = value;
    uint32_t payload[2] = {player, value};
    CharUiBroadcast(UI_MSG_CHAR_PLAYER_VALUE, payload);
}

void CharCliOnMsg176(const char16_t* name) {
    CharCliTextSet(&CharCliCtx()->localName, CharCliCodedFromServer(name));
}

// ---- NPC classes

void CharCliOnMsg86(uint32_t index, const uint32_t* block, const char16_t* name) {
    if (!CharCliCheckIndex(86, "NPC index beyond the NPC limit", index))
        return;
    CharCliNpcRecord& record = CharCliNpcRecordAt(index);
    // The block must hold as many bytes as the summary, and the summary's layout must match the
    // message.
    std::memcpy(&record.summary, block, sizeof record.summary);
    // This has to follow the copy, which would otherwise bring in the block's own word.
    record.summary.playerLevel = 0;
    CharCliTextSet(&record.codedName, CharCliCodedFromServer(name));
    // The composites of the class that held this index before are dropped, so message 87 has to
    // come after 86 to have effect.
    record.composites.Clear();
}

void CharCliOnMsg87(uint32_t index, uint32_t count, const uint32_t* ids) {
    CharCliContext* context = CharCliCtx();
    if (index >= context->npcs.Count()) {
        CharCliRefuse(87, "NPC index past the NPC records", index);
        return;
    }
    // The count is tested before the old list is cleared, so a refusal keeps that list. A count of
    // 0 is accepted and leaves the list empty.
    if (count > MONSTER_COMPOSITE_MAX_DWORDS) {
        CharCliRefuse(87, "composite count above 8", count);
        return;
    }
    CArray<uint32_t>& composites = context->npcs[index].composites;
    composites.Clear();
    composites.Append(ids, count);
}

// ---- character and display records of agents

void CharCliOnMsg155(uint32_t agent, uint32_t sizeAndTint) {
    if (!CharCliCheckAgent(155, agent))
        return;
    CharCliCharRecordAt(agent).sizeAndTint = sizeAndTint;
}

void CharCliOnMsg156(uint32_t agent, const char16_t* name) {
    if (!CharCliCheckAgent(156, agent))
        return;
    // A non-empty name that does not pass as coded text is dropped before a record is touched.
    // Null or empty goes on and clears the name.
    if (name && name[0] && !CharCliCodedFromServer(name))
        return;
    CharCliCharRecord& record = CharCliCharRecordAt(agent);
    if (CharSameText(record.displayName, name))
        return;
    CharCliTextSet(&record.displayName, name);
    // The name is stored even without a display, but then no window is told.
    if (CharCliAgentHasDisplay(agent)) {
        CharUiDisplayName payload{agent, CharCliCharRecordAt(agent).displayName};
        CharUiBroadcast(UI_MSG_CHAR_DISPLAY_NAME, &payload);
    }
}

void CharCliOnMsg171(uint32_t agent, uint32_t teamToken, uint32_t displayClass) {
    if (!CharCliCheckAgent(171, agent))
        return;
    if ((displayClass & CHAR_CLASS_BASE_MASK) != CHAR_CLASS_MONSTER_BASE) {
        CharCliRefuse(171, "display class of no NPC base", displayClass);
        return;
    }
    // A failed search leaves in index the place where the agent belongs, which keeps the displays
    // sorted for later searches. An agent that already has a display keeps its first token and
    // class.
    unsigned index = 0;
    if (CharCliDisplayFind(agent, &index))
        return;
    CharCliCtx()->displays.Insert(index, {agent, teamToken, displayClass});
    // CharCliAgentLeave undoes this with the token stored in the display, under the same map
    // condition.
    if (MissionCliGetMap() == CHAR_MAP_GAME)
        CharForTeamParties(teamToken, [&](uint32_t party) { PartyCliAddAgent(party, agent); });
}

void CharCliOnMsg62(uint32_t agent) {
    if (!CharCliCheckAgent(62, agent))
        return;
    CharCliAgentLeave(agent);
}

void CharCliOnMsg113(uint32_t agent) {
    if (!CharCliCheckAgent(113, agent))
        return;
    CArray<uint32_t>& listed = CharCliCtx()->listedAgents;
    unsigned index = 0;
    if (listed.FindSorted(agent, &index))
        return;
    listed.Insert(index, agent);
    CharUiBroadcast(UI_MSG_CHAR_AGENT_LISTED, &agent);
}

void CharCliOnMsg249(uint32_t agent) {
    if (!CharCliCheckAgent(249, agent))
        return;
    // The agent's attributes, buffs, hero, pet and skillbar go here; its character and display
    // records are left to CharCliAgentLeave.
    CharCliAttribRemove(agent);
    CharCliBuffAgentRemove(agent);
    CharCliHeroAgentRemove(agent);
    CharCliPetAgentRemove(agent);
    CharSkillbarRemove(agent);
    CArray<CharCliPair>& pairs = CharCliCtx()->pairs;
    for (unsigned i = 0; i < pairs.Count(); ++i) {
        if (pairs[i].key == agent) {
            // The last pair fills the gap, so the order is not kept: removing 4 from 4, 7, 9
            // leaves 9, 7. One pair at most is removed.
            pairs[i] = pairs[pairs.Count() - 1];
            pairs.SetCount(pairs.Count() - 1);
            return;
        }
    }
}

void CharCliOnMsg175(uint32_t agent, uint32_t index) {
    if (!CharCliCheckAgent(175, agent))
        return;
    CCharCliChar* character = CharCliCharFind(agent);
    if (!character) {
        CharCliRefuse(175, "agent is no character", agent);
        return;
    }
    // Index 0 means no override and ends the transformation, so NPC record 0 cannot be chosen
    // here.
    if (!index) {
        character->m_classOverride = 0;
        AvCharEndTransform(agent);
        return;
    }
    if (index >= CharCliCtx()->npcs.Count()) {
        CharCliRefuse(175, "NPC index past the NPC records", index);
        return;
    }
    // The override has the form of a display class, the monster base plus the NPC index: index 5
    // gives base + 5. The index check above ensures that the record exists.
    character->m_classOverride = CHAR_CLASS_MONSTER_BASE + index;
    AvCharStartTransform(agent, character->m_classOverride);
}

void CharCliOnMsg191(uint32_t agent) {
    // Agent 0 passes the range check but names no agent, so it is ignored here.
    if (!CharCliCheckAgent(191, agent) || !agent)
        return;
    AvCharRebuildModel(agent);
    // The agent views announce a view with this message too, the id as a
    // record: the same form here.
    if (agent == CharCliAgentGetControlled())
        FrameBroadcastMsg(UI_MSG_CHAR_CONTROLLED_REFRESH, &agent, nullptr);
}

// ---- single words

void CharCliOnMsg91(uint32_t flags) {
    CharCliCtx()->clientFlags = flags;
}

// The channel's table carries this word as a byte; the handler takes it
// widened.
void CharCliOnMsg112(uint32_t value) {
    // The word is stored before the broadcast, so a listener that reads the context already finds
    // the new value.
    CharCliCtx()->serverWords[0] = value;
    CharUiBroadcast(UI_MSG_CHAR_SERVER_WORD1, &value);
}

void CharCliOnMsg124(uint32_t value) {
    // Unlike word 0, this word and the next change without a message.
    CharCliCtx()->serverWords[1] = value;
}

void CharCliOnMsg125(uint32_t value) {
    CharCliCtx()->serverWords[2] = value;
}

void CharCliOnMsg243(uint32_t teamToken) {
    // Only the token is replaced; no party or display is changed and nothing is broadcast.
    CharCliCtx()->playerTeamToken = teamToken;
}
