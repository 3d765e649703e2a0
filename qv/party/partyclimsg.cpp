// The party channel's messages from the game server: parties built and
// changed, the own party and its request and waiting state, invitations,
// battles, the roster and the result notices. Each handler takes the record
// the message layer decoded (the id, each integer as a word, texts in their
// room) and returns 1. Data that break what the server promises are logged
// at severity 2 and the message dropped.
#include <algorithm>
#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/char/charcli.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partyctx.h"
#include "qv/party/partymsggen.h"

namespace {

using Party = PartyClient::Party;

// Applies each server record to the shared PartyClient state and then tells the windows through
// frame broadcasts, so that listeners find the state already changed. A party is filled through
// m_partyBuilding between 471 and 472, moves to the parties table, and becomes the own party with
// 439; members added while it is being built are not announced one by one. Invitations put a party
// in the incoming or outgoing list, and its link field names the list that holds it. Results of
// requests clear the group flag of their request, and the waiting and match states hold a lock
// while they last.
constexpr uint32_t CODE_TEXTS[PARTY_CODES] = {
    59896, 63117, 0,     2582,  2583,  2584,  62668, 55090, 55091, 2585,  2587,  2588,  2589,  62670,
    2590,  2591,  59836, 59837, 61676, 59897, 64065, 64066, 64067, 61677, 59898, 59838, 59899, 61678,
    59900, 64903, 68607, 80958, 2592,  0,     2593,  2594,  2595,  2596,  2597,  2598,  0,     0,
    2599,  2600,  75274, 77637, 2601,  2602,  2603,  2604,  2605,  2606,  2607,  2608,  2609,  2610,
    2611,  2612,  2613,  2614,  2615,  57807, 57808, 2616,  51802, 2617,  51803, 2618,  57809, 2619,
    82876, 83575, 83576, 85987, 88098, 88099, 89153, 89154, 89155, 89156,
};
constexpr uint32_t NOTICE_TEXTS[PARTY_NOTICES] = {33746, 2620, 2621, 2622, 2623, 2624, 2625, 51804};
constexpr uint32_t CODE_70_INSERT = 82779;
// 440 stores a battle of this kind without broadcasting the battle list.
constexpr uint32_t BATTLE_KIND_QUIET = 6;
// Counted in 16-bit units, so a full text takes 244 bytes of the record.
constexpr uint32_t TEXT_ROOM = 122;

// Field 0 is the word after the message id, so field 1 is read at byte 8. Fields that follow a
// text or an array are read by byte offset instead.
uint32_t Word(const uint8_t* record, unsigned field) {
    return ByteLoadLe32(record + 4 + 4 * field);
}

PartyClient& Client() {
    return PartyCliCtx().client;
}

// Any nonzero value counts as on, so a raw word of the record can be passed.
void SetFlag(uint32_t bit, uint32_t on) {
    if (on)
        Client().flags |= bit;
    else
        Client().flags &= ~bit;
}

void Broadcast(uint32_t msgId, void* msg = nullptr) {
    FrameBroadcastMsg(msgId, msg, nullptr);
}
// Listeners get four words, with zeros after those given; a fifth word would overrun w. The array
// is gone once the call returns, so it is good only during the broadcast.
void BroadcastWords(uint32_t msgId, std::initializer_list<uint32_t> words) {
    uint32_t w[4] = {};
    std::copy(words.begin(), words.end(), w);
    FrameBroadcastMsg(msgId, w, nullptr);
}
// The record usually points into one of the party's member lists. Adding or removing members can
// move or destroy it, so broadcast it before the list changes again.
void BroadcastRecord(uint32_t msgId, const Party* p, const void* record) {
    PartyUiRecord msg{PartyCliUiId(p), record};
    FrameBroadcastMsg(msgId, &msg, nullptr);
}
void BroadcastCode(uint32_t msgId, uint32_t code) {
    PartyUiCode msg{code, PartyCliCodeText(code)};
    FrameBroadcastMsg(msgId, &msg, nullptr);
}
void BroadcastResult(uint32_t code, uint32_t detail, const char16_t* text) {
    PartyUiResult msg{code, detail, text};
    FrameBroadcastMsg(UI_MSG_PARTY_RESULT, &msg, nullptr);
}

// A server text copied out of its room with its end made sure; null when
// it is empty or not a valid coded string.
struct ServerText {
    // One unit more than the room and zeroed, so a text that fills all 122 units still ends in a
    // zero.
    char16_t units[TEXT_ROOM + 1] = {};
    ServerText(const uint8_t* p, uint32_t room) {
        std::memcpy(units, p, 2 * std::min(room, TEXT_ROOM));
    }
    // The result points into this object, so the ServerText has to stay alive until the broadcast
    // that uses it is done.
    const char16_t* Get() const {
        return units[0] && TextValidateCoded(units) ? units : nullptr;
    }
};

// An empty slot means that there is no battle with that id; the slots themselves stay.
void ClearBattles() {
    for (auto& b : Client().battles)
        b.reset();
}

// The id is the slot index, so a battle sent again replaces the earlier one and frees it. The
// name's room runs from byte 12 to 75, and three words follow it at 76, 80 and 84.
void StoreBattle(const uint8_t* r) {
    const uint32_t id = Word(r, 0);
    if (id >= PARTY_BATTLES) {
        LogMsg(2, "Party: battle %u lies outside the battles", id);
        return;
    }
    auto battle = std::make_unique<PartyBattle>();
    battle->battle = id;
    battle->kind = Word(r, 1);
    // The copy stops two bytes short of the array, which keeps the last unit for the end of a name
    // that fills it.
    std::memcpy(battle->name, r + 12, sizeof battle->name - 2);
    battle->value = ByteLoadLe32(r + 76);
    battle->value2 = ByteLoadLe32(r + 80);
    battle->tournamentKey = ByteLoadLe32(r + 84);
    Client().battles[id] = std::move(battle);
}

// The party a member message names; `adds` also finds the party being built.
Party* MemberParty(uint32_t party, bool adds, bool* building) {
    // The party being built comes before a filed one with the same id: additions go to the new
    // lists while the old party stays as it is until 472. The handlers that remove members use
    // PartyCliLookup instead and so work on filed parties.
    Party* b = Client().m_partyBuilding;
    *building = adds && b && b->partyId == party;
    return *building ? b : PartyCliLookup(party);
}

// The limit holds for each list by itself: players, henchmen and heroes are counted apart, not as
// a sum.
bool Full(size_t count, uint32_t party, const char* what, uint32_t id) {
    if (count < PARTY_MEMBERS_MAX)
        return false;
    LogMsg(2, "Party: party %u is full; %s %u not added", party, what, id);
    return true;
}

// The player of a player-state message, or null (logged).
PartyPlayer* StatePlayer(const uint8_t* r, Party** party) {
    const uint32_t partyId = Word(r, 0), player = Word(r, 1);
    *party = PartyCliLookup(partyId);
    if (!*party) {
        LogMsg(2, "Party: message %u names party %u, which does not exist (party)", ByteLoadLe32(r), partyId);
        return nullptr;
    }
    // The pointer returned leads into the player list and is valid only until that list changes;
    // 469 relies on this to work out the index to erase.
    for (PartyPlayer& rec : (*party)->players)
        if (rec.player == player)
            return &rec;
    LogMsg(2, "Party: message %u names player %u, who is not in party %u (player != term)", ByteLoadLe32(r),
           player, partyId);
    return nullptr;
}

// The clear mask is applied before the set mask, and bits in neither keep their value. For 470 the
// clear mask is 2: state 5 with a nonzero word becomes 7, and state 7 with a zero word becomes 5.
int PlayerState(const uint8_t* r, uint32_t msgId, uint32_t clear, uint32_t set) {
    Party* p;
    if (PartyPlayer* rec = StatePlayer(r, &p)) {
        rec->state = (rec->state & ~clear) | set;
        BroadcastRecord(msgId, p, rec);
    }
    return 1;
}

// Keeps a party in one invitation list at most: Link asks for a party that is in none, Unlink for
// one that is in a list. Either mismatch is logged and the message dropped.
Party* InviteParty(const uint8_t* r, bool wantLinked) {
    const uint32_t partyId = Word(r, 0);
    Party* p = PartyCliLookup(partyId);
    if (!p) {
        LogMsg(2, "Party: invitation message %u names party %u, which does not exist (party)", ByteLoadLe32(r),
               partyId);
        return nullptr;
    }
    if ((p->link != PartyClient::LIST_NONE) != wantLinked) {
        LogMsg(2, "Party: invitation message %u for party %u (%s)", ByteLoadLe32(r), partyId,
               wantLinked ? "party->link.IsLinked()" : "!party->link.IsLinked()");
        return nullptr;
    }
    return p;
}

// The link field and the list have to change together, because Unlink trusts the field to tell
// which list holds the party.
int Link(const uint8_t* r, PartyClient::List list, uint32_t msgId) {
    if (Party* p = InviteParty(r, false)) {
        p->link = list;
        (list == PartyClient::LIST_INCOMING ? Client().incoming : Client().outgoing).push_back(p);
        BroadcastWords(msgId, {PartyCliUiId(p)});
    }
    return 1;
}

// The reason goes to the windows unchanged as the second word; it has no effect on the state here.
int Unlink(const uint8_t* r, PartyClient::List list, uint32_t reason) {
    Party* p = InviteParty(r, true);
    if (!p)
        return 1;
    if (p->link != list) {
        LogMsg(2, "Party: message %u unlinks party %u from a list it is not in (party->link.IsLinked())",
               ByteLoadLe32(r), p->partyId);
        return 1;
    }
    auto& v = list == PartyClient::LIST_INCOMING ? Client().incoming : Client().outgoing;
    // The check above matters for this line: if the party were not in v, find would return end(),
    // and erasing that is undefined.
    v.erase(std::find(v.begin(), v.end(), p));
    p->link = PartyClient::LIST_NONE;
    BroadcastWords(UI_MSG_PARTY_INVITE_ENDED, {PartyCliUiId(p), reason});
    return 1;
}

}  // namespace

// ---- texts --------------------------------------------------------------------------

const char16_t* PartyCliCodeText(uint32_t code) {
    // A code past the table and a code whose entry is 0 both get the fallback text. Code 2, for
    // example, has entry 0 and so yields PARTY_TEXT_NONE.
    const uint32_t textId = code < PARTY_CODES && CODE_TEXTS[code] ? CODE_TEXTS[code] : PARTY_TEXT_NONE;
    // The texts of these codes take numbers from the current mission. When the mission id lies
    // outside the table, m is null and the numbers become 0.
    if (code == 46 || code == 47 || code == 68) {
        const uint32_t mission = MissionCliGetMissionId();
        const ConstMissionClientData* m = mission < MISSIONS ? ConstMissionGetClientData(mission) : nullptr;
        // Code 68 takes a single number: a partySize of 8 with an unknown8 of 2 gives 6. Codes 46
        // and 47 take two, the lowest and the highest level.
        if (code == 68)
            return TextBuildCoded(textId, {{TEXT_PARAM_NUM1, m ? m->partySize - m->unknown8 : 0}});
        return TextBuildCoded(textId, {{TEXT_PARAM_NUM1, m ? m->levelMin : 0},
                                       {TEXT_PARAM_NUM1 + 1, m ? m->levelMax : 0}});
    }
    // The parameter here is itself a coded string, built from its own text id, and not a number.
    if (code == 70)
        return TextBuildCoded(textId, {{TEXT_PARAM_CODED1, TextBuildCodedId(CODE_70_INSERT)}});
    return TextBuildCodedId(textId);
}

// Returns null for an index past the table; 490 and 491 check the index first in order to log it.
const char16_t* PartyCliNoticeText(uint32_t index) {
    return index < PARTY_NOTICES ? TextBuildCodedId(NOTICE_TEXTS[index]) : nullptr;
}

// ---- own party and building ---------------------------------------------------------

int PartyCliOnMsg439(const uint8_t* r, void*) {
    PartyClient& c = Client();
    const uint32_t partyId = Word(r, 0), leader = Word(r, 1);
    // Id 0 stands for the party that is already the own one, so it fails only while there is none.
    Party* p = partyId ? PartyCliLookup(partyId) : c.m_partyClient;
    if (!p) {
        LogMsg(2, "Party: the own party %u does not exist (m_partyClient)", partyId);
        return 1;
    }
    c.m_partyClient = p;
    // All three request groups are cleared at once here, whereas each result handler clears only
    // its own.
    c.flags &= ~(PARTY_FLAG_GROUP0 | PARTY_FLAG_GROUP1 | PARTY_FLAG_GROUP2);
    SetFlag(PARTY_FLAG_LEADER, leader);
    // Sends the id as it came in the record, so 0 stays 0; most other broadcasts send PartyCliUiId
    // instead.
    BroadcastWords(UI_MSG_PARTY_OWN, {partyId, leader});
    // Sent only when leadership is given. 463 sends the same message for a loss too.
    if (leader)
        Broadcast(UI_MSG_PARTY_LEADER);
    AvCharRefreshPartyMembers();
    return 1;
}

int PartyCliOnMsg471(const uint8_t* r, void*) {
    PartyClient& c = Client();
    const uint32_t partyId = Word(r, 0);
    // Only one party can be under construction. A second start is dropped and the first goes on,
    // so members can still be added to it.
    if (c.m_partyBuilding) {
        LogMsg(2, "Party: party %u begins while party %u is being built (!m_partyBuilding)", partyId,
               c.m_partyBuilding->partyId);
        return 1;
    }
    // The record comes from the pool; 472 either files it in the parties table or gives it back
    // with Delete.
    c.m_partyBuilding = c.pool.New();
    c.m_partyBuilding->partyId = partyId;
    return 1;
}

int PartyCliOnMsg472(const uint8_t* r, void*) {
    PartyClient& c = Client();
    const uint32_t partyId = Word(r, 0);
    Party* built = c.m_partyBuilding;
    if (!built || built->partyId != partyId) {
        LogMsg(2, "Party: party %u ends without being built (%s)", partyId,
               built ? "m_partyBuilding->partyId == partyId" : "m_partyBuilding");
        return 1;
    }
    // Cleared before the cases below split, so the next 471 can start whether the record is
    // merged, dropped or filed.
    c.m_partyBuilding = nullptr;
    if (Party* p = PartyCliLookup(partyId)) {
        // The windows and views hold the record: it stays, with its further
        // agents; its members are the built ones.
        p->players = built->players;
        p->henchmen = built->henchmen;
        p->heroes = built->heroes;
        PartyCliMarkDirty(p);
        // The three lists have been copied into the existing party, so the built record is no
        // longer needed.
        c.pool.Delete(built);
    } else if (!partyId) {
        // Id 0 names the own party, and there is none: no lookup would ever
        // find the record (a second one would have replaced it unfreed).
        LogMsg(2, "Party: party 0 ends before there is an own party; dropped (m_partyClient)");
        c.pool.Delete(built);
    } else {
        // The table is indexed by party id and grows on demand: with 3 slots, id 5 makes it 6 long
        // and leaves slots 3 and 4 null.
        if (partyId >= c.parties.size())
            c.parties.resize(partyId + 1, nullptr);
        c.parties[partyId] = built;
    }
    AvCharRefreshPartyMembers();
    return 1;
}

// ---- members ------------------------------------------------------------------------

int PartyCliOnMsg452(const uint8_t* r, void*) {
    const uint32_t partyId = Word(r, 0), agent = Word(r, 1);
    bool building;
    Party* p = MemberParty(partyId, true, &building);
    if (!p)
        return 1;
    // A henchman who is already in the list is skipped silently. This comes before the check for a
    // full list, so a repeat in a full party is not logged.
    for (const PartyHenchman& h : p->henchmen)
        if (h.agent == agent)
            return 1;
    if (Full(p->henchmen.size(), partyId, "henchman", agent))
        return 1;
    PartyHenchman h{};
    h.agent = agent;
    // Here h starts zeroed, so leaving out the last unit keeps the name terminated.
    std::memcpy(h.name, r + 12, sizeof h.name - 2);
    h.valueA = ByteLoadLe32(r + 52);
    h.valueB = ByteLoadLe32(r + 56);
    p->henchmen.push_back(h);
    PartyCliMarkDirty(p);
    // While the party is being built nothing is announced; 472 refreshes the members in one go.
    if (!building) {
        BroadcastRecord(UI_MSG_PARTY_HENCHMAN_ADDED, p, &p->henchmen.back());
        AvCharRefreshPartyMember(agent);
    }
    return 1;
}

int PartyCliOnMsg453(const uint8_t* r, void*) {
    Party* p = PartyCliLookup(Word(r, 0));
    const uint32_t agent = Word(r, 1);
    // Unlike an addition to a full list, a removal that finds no party or no henchman is ignored
    // without a log line.
    if (!p)
        return 1;
    auto it = std::find_if(p->henchmen.begin(), p->henchmen.end(),
                           [agent](const PartyHenchman& h) { return h.agent == agent; });
    if (it == p->henchmen.end())
        return 1;
    p->henchmen.erase(it);
    PartyCliMarkDirty(p);
    BroadcastWords(UI_MSG_PARTY_HENCHMAN_REMOVED, {PartyCliUiId(p), agent});
    AvCharRefreshPartyMember(agent);
    return 1;
}

int PartyCliOnMsg454(const uint8_t* r, void*) {
    Party* p = PartyCliLookup(Word(r, 0));
    if (!p)
        return 1;
    p->henchmen.clear();
    PartyCliMarkDirty(p);
    BroadcastWords(UI_MSG_PARTY_HENCHMEN_CLEARED, {PartyCliUiId(p)});
    AvCharRefreshPartyMembers();
    return 1;
}

int PartyCliOnMsg455(const uint8_t* r, void*) {
    const uint32_t partyId = Word(r, 0), owner = Word(r, 1), agent = Word(r, 2);
    bool building;
    Party* p = MemberParty(partyId, true, &building);
    if (!p || Full(p->heroes.size(), partyId, "hero", agent))
        return 1;
    // The pair of zeros does not come from the record; words 3 and 4 fill the fields on either
    // side of it.
    p->heroes.push_back({agent, owner, Word(r, 3), {0, 0}, Word(r, 4)});
    PartyCliMarkDirty(p);
    if (!building) {
        BroadcastRecord(UI_MSG_PARTY_HERO_ADDED, p, &p->heroes.back());
        AvCharRefreshPartyMember(agent);
    }
    return 1;
}

int PartyCliOnMsg456(const uint8_t* r, void*) {
    Party* p = PartyCliLookup(Word(r, 0));
    const uint32_t owner = Word(r, 1), agent = Word(r, 2);
    if (!p)
        return 1;
    // The hero is found by agent alone; the owner named in the message is not compared.
    auto it = std::find_if(p->heroes.begin(), p->heroes.end(), [agent](const PartyHero& h) { return h.agent == agent; });
    if (it != p->heroes.end()) {
        // Copied first, because erase makes the iterator invalid and the owner is needed for the
        // broadcast.
        const uint32_t removedOwner = it->owner;
        p->heroes.erase(it);
        PartyCliMarkDirty(p);
        // The windows hear of the removal only if the stored owner was nonzero, and they get both
        // owners, the message's and the stored one. The refresh below runs even when no hero was
        // found.
        if (removedOwner)
            BroadcastWords(UI_MSG_PARTY_HERO_REMOVED, {PartyCliUiId(p), agent, owner, removedOwner});
    }
    AvCharRefreshPartyMember(agent);
    return 1;
}

int PartyCliOnMsg464(const uint8_t* r, void*) {
    const uint32_t partyId = Word(r, 0), player = Word(r, 1);
    bool building;
    Party* p = MemberParty(partyId, true, &building);
    if (!p) {
        LogMsg(2, "Party: player %u joins party %u, which does not exist (party)", player, partyId);
        return 1;
    }
    if (Full(p->players.size(), partyId, "player", player))
        return 1;
    // Only bits 0 and 1 of the state are taken from the message, so a word of 7 is stored as 3.
    // Bit 2 is left to 465 and 466.
    p->players.push_back({player, 0, Word(r, 2) & 3});
    PartyCliMarkDirty(p);
    if (!building)
        BroadcastRecord(UI_MSG_PARTY_PLAYER_ADDED, p, &p->players.back());
    return 1;
}

// Bit 2 of the player state has the value 4: this handler clears it and 466 sets it. In the same
// way 467 sets bit 0 and 468 clears it, while 470 makes bit 1 follow a word of the record.
int PartyCliOnMsg465(const uint8_t* r, void*) {
    return PlayerState(r, UI_MSG_PARTY_PLAYER_BIT2_CLEAR, 4, 0);
}
int PartyCliOnMsg466(const uint8_t* r, void*) {
    return PlayerState(r, UI_MSG_PARTY_PLAYER_BIT2_SET, 0, 4);
}
int PartyCliOnMsg467(const uint8_t* r, void*) {
    return PlayerState(r, UI_MSG_PARTY_PLAYER_BIT0_SET, 0, 1);
}
int PartyCliOnMsg468(const uint8_t* r, void*) {
    // PlayerState would log an unknown party; checking here first drops the message silently. A
    // player missing from a known party is still logged.
    if (!PartyCliLookup(Word(r, 0)))
        return 1;
    return PlayerState(r, UI_MSG_PARTY_PLAYER_BIT0_CLEAR, 1, 0);
}
int PartyCliOnMsg470(const uint8_t* r, void*) {
    return PlayerState(r, UI_MSG_PARTY_PLAYER_READY, 2, Word(r, 2) ? 2 : 0);
}

int PartyCliOnMsg469(const uint8_t* r, void*) {
    if (!PartyCliLookup(Word(r, 0)))
        return 1;
    Party* p;
    PartyPlayer* rec = StatePlayer(r, &p);
    if (!rec)
        return 1;
    // Saved before the erase, since rec points into the list and no longer names this player
    // afterwards.
    const uint32_t player = rec->player;
    p->players.erase(p->players.begin() + (rec - p->players.data()));
    PartyCliMarkDirty(p);
    BroadcastWords(UI_MSG_PARTY_PLAYER_REMOVED, {PartyCliUiId(p), player});
    // A player without an agent has nothing to refresh.
    if (const uint32_t agent = CharCliPlayerGetAgent(player))
        AvCharRefreshPartyMember(agent);
    return 1;
}

int PartyCliOnMsg479(const uint8_t* r, void*) {
    if (Party* p = PartyCliLookup(Word(r, 0))) {
        p->value = Word(r, 1);
        BroadcastWords(UI_MSG_PARTY_PARTY_VALUE, {PartyCliUiId(p), p->value});
    }
    return 1;
}

// ---- invitations --------------------------------------------------------------------

int PartyCliOnMsg457(const uint8_t* r, void*) {
    return Link(r, PartyClient::LIST_OUTGOING, UI_MSG_PARTY_INVITE_OUT);
}
int PartyCliOnMsg458(const uint8_t* r, void*) {
    return Link(r, PartyClient::LIST_INCOMING, UI_MSG_PARTY_INVITE_IN);
}
// The reason tells the windows which message ended the invitation: 459 gives 1, 460 gives 0, 461
// gives 2 and 462 gives 3. 459 and 462 act on the outgoing list, 460 and 461 on the incoming one.
int PartyCliOnMsg459(const uint8_t* r, void*) {
    return Unlink(r, PartyClient::LIST_OUTGOING, 1);
}
int PartyCliOnMsg460(const uint8_t* r, void*) {
    return Unlink(r, PartyClient::LIST_INCOMING, 0);
}
int PartyCliOnMsg461(const uint8_t* r, void*) {
    return Unlink(r, PartyClient::LIST_INCOMING, 2);
}
int PartyCliOnMsg462(const uint8_t* r, void*) {
    return Unlink(r, PartyClient::LIST_OUTGOING, 3);
}

// ---- battles ------------------------------------------------------------------------

int PartyCliOnMsg440(const uint8_t* r, void*) {
    StoreBattle(r);
    if (Word(r, 1) != BATTLE_KIND_QUIET)
        Broadcast(UI_MSG_PARTY_BATTLES);
    return 1;
}
int PartyCliOnMsg441(const uint8_t*, void*) {
    ClearBattles();
    Broadcast(UI_MSG_PARTY_BATTLES);
    return 1;
}
// Stores without a broadcast, so several battles can be sent in a row and announced once by 443.
int PartyCliOnMsg442(const uint8_t* r, void*) {
    StoreBattle(r);
    return 1;
}
int PartyCliOnMsg443(const uint8_t*, void*) {
    Broadcast(UI_MSG_PARTY_BATTLES);
    return 1;
}
int PartyCliOnMsg444(const uint8_t* r, void*) {
    const uint32_t id = Word(r, 0);
    if (id >= PARTY_BATTLES) {
        LogMsg(2, "Party: battle %u lies outside the battles", id);
        return 1;
    }
    // Resetting a slot that is already empty does no harm, and the broadcast goes out all the
    // same.
    Client().battles[id].reset();
    Broadcast(UI_MSG_PARTY_BATTLES);
    return 1;
}

// ---- request results and state ------------------------------------------------------

int PartyCliOnMsg445(const uint8_t* r, void*) {
    Client().flags &= ~PARTY_FLAG_GROUP0;
    BroadcastCode(UI_MSG_PARTY_START_RESULT, Word(r, 0));
    return 1;
}

int PartyCliOnMsg446(const uint8_t*, void*) {
    // The lock taken here is given back by 447, which ends the waiting state.
    PartyCliLockTake();
    Client().flags = (Client().flags & ~PARTY_FLAG_GROUP0) | PARTY_FLAG_WAITING;
    BroadcastWords(UI_MSG_PARTY_WAITING, {1});
    return 1;
}

int PartyCliOnMsg447(const uint8_t*, void*) {
    ClearBattles();
    Broadcast(UI_MSG_PARTY_BATTLES);
    Client().flags &= ~(PARTY_FLAG_GROUP0 | PARTY_FLAG_WAITING);
    BroadcastWords(UI_MSG_PARTY_WAITING, {0});
    // Released last, after the flags are cleared and the windows have been told that the waiting
    // is over.
    PartyCliLockRelease();
    return 1;
}

int PartyCliOnMsg448(const uint8_t* r, void*) {
    const uint32_t number = Word(r, 0), flag = Word(r, 1);
    SetFlag(PARTY_FLAG_MARKED, flag);
    ServerText text(r + 12, TEXT_ROOM);
    // The windows get the text first and then the flag and the number, while the record starts
    // with the number. A null text is passed on here, whereas 478 sends no text message in that
    // case.
    PartyUiText msg{text.Get(), flag, number};
    Broadcast(UI_MSG_PARTY_TEXT, &msg);
    return 1;
}

int PartyCliOnMsg449(const uint8_t* r, void*) {
    BroadcastCode(UI_MSG_PARTY_REFUSED, Word(r, 0));
    return 1;
}

int PartyCliOnMsg450(const uint8_t* r, void*) {
    Client().tournamentLink = Word(r, 0);
    MissionCliUpdateTournamentNotice();
    return 1;
}

int PartyCliOnMsg451(const uint8_t* r, void*) {
    const uint32_t flag = Word(r, 0);
    SetFlag(PARTY_FLAG_OPTION, flag);
    BroadcastWords(UI_MSG_PARTY_FLAG4, {flag});
    return 1;
}

int PartyCliOnMsg463(const uint8_t* r, void*) {
    // Changes the leader flag alone: the own party and the request groups stay as they are, unlike
    // in 439.
    SetFlag(PARTY_FLAG_LEADER, Word(r, 0));
    Broadcast(UI_MSG_PARTY_LEADER);
    return 1;
}

int PartyCliOnMsg474(const uint8_t*, void*) {
    Client().flags |= PARTY_FLAG_8;
    Broadcast(UI_MSG_PARTY_FLAG8);
    return 1;
}

int PartyCliOnMsg475(const uint8_t* r, void*) {
    Client().flags &= ~PARTY_FLAG_GROUP1;
    BroadcastCode(UI_MSG_PARTY_GROUP1_RESULT, Word(r, 0));
    return 1;
}

int PartyCliOnMsg476(const uint8_t* r, void*) {
    PartyCliContext& c = PartyCliCtx();
    // Both counts come from the record and are capped, so a larger one cannot drive the loops past
    // PARTY_ROSTER_MAX entries.
    const uint32_t ids = std::min(ByteLoadLe32(r + 4), PARTY_ROSTER_MAX);
    const uint32_t triples = std::min(ByteLoadLe32(r + 40), PARTY_ROSTER_MAX);
    c.rosterIds.clear();
    for (uint32_t i = 0; i < ids; ++i)
        c.rosterIds.push_back(ByteLoadLe16(r + 8 + 2 * i));
    c.rosterTriples.clear();
    for (uint32_t i = 0; i < triples; ++i) {
        // The triples start at byte 44 and take 12 bytes each, so the third one, with i at 2,
        // starts at byte 68.
        const uint8_t* t = r + 44 + 12 * i;
        c.rosterTriples.push_back({{ByteLoadLe32(t), ByteLoadLe32(t + 4), ByteLoadLe32(t + 8)}});
    }
    c.rosterFlag |= 1;
    // The pointers are taken only after both lists are filled, because push_back can move their
    // storage. The next 476 refills the lists, so what roster points to holds until then.
    c.roster = {c.rosterIds.data(), uint32_t(c.rosterIds.size()), c.rosterTriples.data(),
                uint32_t(c.rosterTriples.size())};
    Broadcast(UI_MSG_PARTY_ROSTER, &c.roster);
    return 1;
}

int PartyCliOnMsg477(const uint8_t*, void*) {
    Client().flags |= PARTY_FLAG_5;
    Broadcast(UI_MSG_PARTY_FLAG5);
    return 1;
}

int PartyCliOnMsg478(const uint8_t* r, void*) {
    PartyClient& c = Client();
    const uint32_t state = Word(r, 0), flag = Word(r, 1);
    ServerText text(r + 12, TEXT_ROOM);
    // The mark needs both a running state and the flag; if either is zero it is cleared. Groups 1
    // and 2 end in both cases.
    if (state && flag)
        c.flags = (c.flags & ~(PARTY_FLAG_GROUP1 | PARTY_FLAG_GROUP2)) | PARTY_FLAG_MARKED;
    else
        c.flags &= ~(PARTY_FLAG_GROUP1 | PARTY_FLAG_GROUP2 | PARTY_FLAG_MARKED);
    // The old state is kept to spot the change between zero and nonzero, the only one that moves
    // the lock: 0 to 2 takes it, 2 to 3 leaves it alone, 3 to 0 releases it. A repeated message
    // therefore cannot take it twice.
    const uint32_t old = c.matchState;
    c.matchState = state;
    if (!old && state) {
        PartyCliLockTake();
        BroadcastWords(UI_MSG_PARTY_MATCH, {1});
        // The text is shown only when the state starts; in later messages it is ignored.
        if (const char16_t* t = text.Get()) {
            PartyUiText msg{t, flag, 0};
            Broadcast(UI_MSG_PARTY_TEXT, &msg);
        }
    } else if (old && !state) {
        BroadcastWords(UI_MSG_PARTY_MATCH, {0});
        PartyCliLockRelease();
    }
    MissionCliUpdateTournamentNotice();
    return 1;
}

int PartyCliOnMsg488(const uint8_t* r, void*) {
    const uint32_t code = Word(r, 0);
    Client().flags &= ~PARTY_FLAG_GROUP2;
    // PARTY_NOTICES, one past the last notice index, serves as the detail when the result has no
    // notice.
    BroadcastResult(code, PARTY_NOTICES, PartyCliCodeText(code));
    return 1;
}

int PartyCliOnMsg489(const uint8_t* r, void*) {
    Client().flags &= ~PARTY_FLAG_GROUP2;
    // This record holds nothing but the text, which starts right after the id at byte 4.
    ServerText text(r + 4, TEXT_ROOM);
    const char16_t* t = text.Get();
    // The result carries a text in any case: an empty or invalid one is replaced by the fallback.
    BroadcastResult(PARTY_CODE_OK, PARTY_NOTICES, t ? t : TextBuildCodedId(PARTY_TEXT_NONE));
    return 1;
}

int PartyCliOnMsg490(const uint8_t* r, void*) {
    const uint32_t index = Word(r, 0);
    // Cleared before the index is checked, so a notice out of range still ends the request,
    // although no result is broadcast.
    Client().flags &= ~PARTY_FLAG_GROUP2;
    if (index >= PARTY_NOTICES) {
        LogMsg(2, "Party: notice %u lies outside the notices", index);
        return 1;
    }
    BroadcastResult(PARTY_CODE_OK, index, PartyCliNoticeText(index));
    return 1;
}

int PartyCliOnMsg491(const uint8_t* r, void*) {
    const uint32_t index = Word(r, 0);
    if (index >= PARTY_NOTICES) {
        LogMsg(2, "Party: notice %u lies outside the notices", index);
        return 1;
    }
    // Shows a notice apart from any request: no flag changes, and the index travels in the place
    // of the code.
    PartyUiCode msg{index, PartyCliNoticeText(index)};
    Broadcast(UI_MSG_PARTY_NOTICE, &msg);
    return 1;
}
