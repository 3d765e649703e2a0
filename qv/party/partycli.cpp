// The party client's record: its life in slot 19, the parties' reads, the
// member list and what the character channel changes.
#include "qv/party/partycli.h"

#include <algorithm>

#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/party/partyctx.h"

namespace {

// Empties the record but keeps the object itself. The party being built is deleted apart from the
// table, so it must not also stand in the table, or it would be deleted twice. The deletes come
// before the pool is destroyed because they go through it.
void ClearClient(PartyClient& c) {
    for (PartyClient::Party* p : c.parties)
        c.pool.Delete(p);
    c.pool.Delete(c.m_partyBuilding);
    c.pool.Destroy();
    c.parties.clear();
    c.m_partyBuilding = c.m_partyClient = nullptr;
    for (auto& b : c.battles)
        b.reset();
    c.incoming.clear();
    c.outgoing.clear();
    // The count drops to 0 without a broadcast, unlike in PartyCliLockRelease. A release that
    // arrives after this is logged and ignored.
    c.m_membershipLockRefCount = 0;
    c.flags = 0;
    c.tournamentLink = 0;
    c.matchState = 0;
    c.valueOrder.clear();
}

// Builds the combined member list: each player followed by the heroes they own, then henchmen,
// then other agents. With players 5 and 7, hero 90 owned by 7 and henchman 80, the positions are 0
// for player 5, 1 for player 7, 2 for agent 90 and 3 for agent 80. Clearing the list makes
// PartyMember pointers handed out earlier invalid.
void Rebuild(PartyClient::Party* p) {
    if (!p->dirty)
        return;
    p->members.clear();
    p->agentIndex.clear();
    p->playerIndex.clear();
    // An upper bound, as a hero whose owner is not among the players gets no entry.
    p->members.reserve(p->players.size() + p->heroes.size() + p->henchmen.size() + p->agents.size());
    // The position is taken before the push, so it equals the entry's index in members; FindMember
    // relies on that.
    auto addAgent = [p](uint32_t agent) {
        const uint32_t position = uint32_t(p->members.size());
        p->members.push_back({position, PARTY_MEMBER_AGENT, agent});
        p->agentIndex.push_back({agent, position});
    };
    for (const PartyPlayer& player : p->players) {
        const uint32_t position = uint32_t(p->members.size());
        p->members.push_back({position, PARTY_MEMBER_PLAYER, player.player});
        p->playerIndex.push_back({player.player, position});
        for (const PartyHero& hero : p->heroes)
            if (hero.owner == player.player)
                addAgent(hero.agent);
    }
    for (const PartyHenchman& h : p->henchmen)
        addAgent(h.agent);
    for (uint32_t agent : p->agents)
        addAgent(agent);
    // Sorted by id for the binary search in FindMember. In the example above agentIndex becomes
    // {80, 3}, {90, 2}.
    auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(p->agentIndex.begin(), p->agentIndex.end(), byId);
    std::sort(p->playerIndex.begin(), p->playerIndex.end(), byId);
    p->dirty = false;
}

// The flag chooses whether id is looked up as an agent or as a player, as the two are indexed
// apart. The result points into the member list and holds only until the next rebuild.
const PartyMember* FindMember(uint32_t party, uint32_t id, bool agent) {
    PartyClient::Party* p = PartyCliLookup(party);
    if (!p)
        return nullptr;
    Rebuild(p);
    const auto& index = agent ? p->agentIndex : p->playerIndex;
    auto it = std::lower_bound(index.begin(), index.end(), std::pair<uint32_t, uint32_t>{id, 0},
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    // The search stops at the first id that is not smaller, which may be a different one: looking
    // for 85 among 80 and 90 lands on 90 and must give null.
    if (it == index.end() || it->first != id)
        return nullptr;
    return &p->members[it->second];
}

// Gives a writable record, which PartyCliSetPlayerValue needs. The pointer is into the players
// vector, so adding or removing players can make it stale.
PartyPlayer* FindPlayerRecord(PartyClient::Party* p, uint32_t player) {
    for (PartyPlayer& rec : p->players)
        if (rec.player == player)
            return &rec;
    return nullptr;
}

// A null vector stands for an unknown party, so the indexed getters need no check of their own:
// unknown party and index out of range both give null.
template <class T>
const T* At(const std::vector<T>* v, uint32_t index) {
    return v && index < v->size() ? &(*v)[index] : nullptr;
}

// Appends to the caller's array without clearing it first.
void ListIds(const std::vector<PartyClient::Party*>& list, CArray<uint32_t>* out) {
    for (const PartyClient::Party* p : list)
        out->Add(p->partyId);
}

}  // namespace

// ---- the record ---------------------------------------------------------------------

void* PartyCliContextCreate() {
    auto* c = new PartyCliContext;
    // The pool is made ready here, before a party can be taken from it.
    c->client.pool.Pool().Init();
    return c;
}

void PartyCliContextDestroy(void* context) {
    auto* c = static_cast<PartyCliContext*>(context);
    if (!c)
        return;
    // Must run before the delete, as the table holds plain pointers to parties that go back to the
    // pool.
    ClearClient(c->client);
    delete c;
}

PartyCliContext& PartyCliCtx() {
    auto* context = static_cast<PartyCliContext*>(PropGet(PROP_SLOT_PARTY));
    if (!context) {
        // A thread outside the event contexts (start-up, tests) keeps its
        // record in the default context.
        context = static_cast<PartyCliContext*>(PartyCliContextCreate());
        // Stored before returning, so later calls find the same record instead of making another.
        // Callers can therefore use the reference without a null check.
        PropSet(PROP_SLOT_PARTY, context);
    }
    return *context;
}

// The context object stays in its slot and only its contents go, so a reference from PartyCliCtx
// remains valid, while pointers to parties do not.
void PartyCliReset() {
    PartyCliContext& c = PartyCliCtx();
    ClearClient(c.client);
    c.rosterIds.clear();
    c.rosterTriples.clear();
    c.roster = {};
    c.rosterFlag = 0;
    // The own search id and the asked sets stay until the next 483 says
    // otherwise.
    c.search.records.clear();
}

PartyClient::Party* PartyCliLookup(uint32_t party) {
    PartyClient& c = PartyCliCtx().client;
    // Id 0 means the own party, which may be null. Other ids index the table directly, and a slot
    // there is null until a party with that id has been added.
    if (party == 0)
        return c.m_partyClient;
    return party < c.parties.size() ? c.parties[party] : nullptr;
}

// The reverse of the rule in PartyCliLookup: the own party is shown to the interface as 0. If the
// own party has id 12, a record with id 12 gives 0 and one with id 7 gives 7. The argument must
// not be null.
uint32_t PartyCliUiId(const PartyClient::Party* party) {
    const PartyClient::Party* own = PartyCliCtx().client.m_partyClient;
    return own && (party == own || party->partyId == own->partyId) ? 0 : party->partyId;
}

// Needed after each change to players, heroes, henchmen or agents; otherwise Rebuild returns early
// and the member list stays old. A changed player value does not need it, since the list holds
// only ids.
void PartyCliMarkDirty(PartyClient::Party* party) {
    party->dirty = true;
}

void PartyCliLockTake() {
    PartyClient& c = PartyCliCtx().client;
    // Locks nest: only the step from 0 to 1 is announced, and further takes just count.
    if (++c.m_membershipLockRefCount == 1) {
        uint32_t words[1] = {1};
        FrameBroadcastMsg(UI_MSG_PARTY_LOCK, words, nullptr);
    }
}

void PartyCliLockRelease() {
    PartyClient& c = PartyCliCtx().client;
    // Checked before the decrement, so a release too many leaves the count at 0 and sends no
    // message.
    if (c.m_membershipLockRefCount == 0) {
        LogMsg(2, "Party: the membership lock is released more often than taken "
                  "(m_membershipLockRefCount > 0)");
        return;
    }
    // Only the release that matches the first take announces the unlock; after two takes, the
    // first release is silent.
    if (--c.m_membershipLockRefCount == 0) {
        uint32_t words[1] = {0};
        FrameBroadcastMsg(UI_MSG_PARTY_LOCK, words, nullptr);
    }
}

// ---- reads --------------------------------------------------------------------------

uint32_t PartyCliGetPlayerPartyId() {
    const PartyClient::Party* own = PartyCliCtx().client.m_partyClient;
    return own ? own->partyId : 0;
}

uint32_t PartyCliGetPlayerCount(uint32_t party) {
    // An unknown party reads as 0, the same as a party without players.
    const PartyClient::Party* p = PartyCliLookup(party);
    return p ? uint32_t(p->players.size()) : 0;
}
const PartyPlayer* PartyCliGetPlayer(uint32_t party, uint32_t index) {
    const PartyClient::Party* p = PartyCliLookup(party);
    // Points at the live record, not a copy, so it should not be kept across changes to the party.
    return At(p ? &p->players : nullptr, index);
}
uint32_t PartyCliGetHeroCount(uint32_t party) {
    const PartyClient::Party* p = PartyCliLookup(party);
    return p ? uint32_t(p->heroes.size()) : 0;
}
const PartyHero* PartyCliGetHero(uint32_t party, uint32_t index) {
    const PartyClient::Party* p = PartyCliLookup(party);
    return At(p ? &p->heroes : nullptr, index);
}
uint32_t PartyCliGetHenchmanCount(uint32_t party) {
    const PartyClient::Party* p = PartyCliLookup(party);
    return p ? uint32_t(p->henchmen.size()) : 0;
}
const PartyHenchman* PartyCliGetHenchman(uint32_t party, uint32_t index) {
    const PartyClient::Party* p = PartyCliLookup(party);
    return At(p ? &p->henchmen : nullptr, index);
}
uint32_t PartyCliGetAgentCount(uint32_t party) {
    // Counts only the separate agents list. Heroes and henchmen are also agents in the combined
    // member list but are not included here.
    const PartyClient::Party* p = PartyCliLookup(party);
    return p ? uint32_t(p->agents.size()) : 0;
}
const uint32_t* PartyCliGetAgent(uint32_t party, uint32_t index) {
    const PartyClient::Party* p = PartyCliLookup(party);
    return At(p ? &p->agents : nullptr, index);
}
uint32_t PartyCliGetPartyValue(uint32_t party) {
    const PartyClient::Party* p = PartyCliLookup(party);
    return p ? p->value : 0;
}

// The index is optional and is left untouched when the player is not found.
bool PartyCliFindPlayer(uint32_t party, uint32_t player, uint32_t* index) {
    const PartyClient::Party* p = PartyCliLookup(party);
    if (!p)
        return false;
    for (uint32_t i = 0; i < p->players.size(); ++i)
        if (p->players[i].player == player) {
            if (index)
                *index = i;
            return true;
        }
    return false;
}
// Hands back the record itself instead of an index; it points into the heroes vector and goes
// stale when that changes.
bool PartyCliFindHero(uint32_t party, uint32_t agent, const PartyHero** record) {
    const PartyClient::Party* p = PartyCliLookup(party);
    if (!p)
        return false;
    for (const PartyHero& hero : p->heroes)
        if (hero.agent == agent) {
            if (record)
                *record = &hero;
            return true;
        }
    return false;
}
// The index counts within the henchmen, not within the member list. In a party of two players
// without heroes, henchman 0 stands at member position 2.
bool PartyCliFindHenchman(uint32_t party, uint32_t agent, uint32_t* index) {
    const PartyClient::Party* p = PartyCliLookup(party);
    if (!p)
        return false;
    for (uint32_t i = 0; i < p->henchmen.size(); ++i)
        if (p->henchmen[i].agent == agent) {
            if (index)
                *index = i;
            return true;
        }
    return false;
}

// Looks at the players of each party in the outgoing list; incoming invites do not count.
bool PartyCliIsPlayerInvited(uint32_t player) {
    for (PartyClient::Party* p : PartyCliCtx().client.outgoing)
        if (FindPlayerRecord(p, player))
            return true;
    return false;
}

bool PartyCliIsPlayerReady(uint32_t party, uint32_t player) {
    PartyClient::Party* p = PartyCliLookup(party);
    // An unknown party counts as ready, whereas a player missing from a known party counts as not
    // ready and is logged.
    if (!p)
        return true;
    const PartyPlayer* rec = FindPlayerRecord(p, player);
    if (!rec) {
        LogMsg(2, "Party: readiness of player %u, who is not in party %u (player != term)", player, party);
        return false;
    }
    // Only the bit of value 2 decides: state 3 is ready, state 1 is not.
    return rec->state & 2;
}

const PartyMember* PartyCliGetMember(uint32_t party, uint32_t position) {
    PartyClient::Party* p = PartyCliLookup(party);
    if (!p)
        return nullptr;
    // Changes only mark the party, so the list is brought up to date here before it is read.
    Rebuild(p);
    return At(&p->members, position);
}
// Finds heroes, henchmen and other agents. Players are indexed by player id alone, so they have to
// be looked up with PartyCliFindMemberByPlayer.
const PartyMember* PartyCliFindMemberByAgent(uint32_t party, uint32_t agent) {
    return FindMember(party, agent, true);
}
const PartyMember* PartyCliFindMemberByPlayer(uint32_t party, uint32_t player) {
    return FindMember(party, player, false);
}

const PartyPlayer* PartyCliGetValuePlayer(uint32_t index) {
    PartyClient& c = PartyCliCtx().client;
    if (!c.m_partyClient || index >= c.valueOrder.size())
        return nullptr;
    // Index 0 is the newest. With an order of 4, 9, 6, index 0 gives player 6 and index 2 gives
    // player 4. The bound check above keeps the subtraction from wrapping. The result is null if
    // the player no longer has a record in the party.
    return FindPlayerRecord(c.m_partyClient, c.valueOrder[c.valueOrder.size() - 1 - index]);
}

void PartyCliListIncomingInvites(CArray<uint32_t>* out) {
    ListIds(PartyCliCtx().client.incoming, out);
}
void PartyCliListOutgoingInvites(CArray<uint32_t>* out) {
    ListIds(PartyCliCtx().client.outgoing, out);
}

bool PartyCliIsMembershipLocked() {
    return PartyCliCtx().client.m_membershipLockRefCount > 0;
}
bool PartyCliGetFlag4() {
    return PartyCliCtx().client.flags & PARTY_FLAG_OPTION;
}
bool PartyCliGetFlag6() {
    return PartyCliCtx().client.flags & PARTY_FLAG_WAITING;
}
bool PartyCliGetFlag8() {
    return PartyCliCtx().client.flags & PARTY_FLAG_8;
}
bool PartyCliIsLeader() {
    return PartyCliCtx().client.flags & PARTY_FLAG_LEADER;
}
bool PartyCliHasMatchState() {
    return PartyCliCtx().client.matchState != 0;
}
bool PartyCliIsInMatch() {
    const PartyClient& c = PartyCliCtx().client;
    // Either sign is enough: state 3, or an odd link. State 1 with link 2 gives false, with link 3
    // true.
    return c.matchState == 3 || (c.tournamentLink & 1);
}

const PartyBattle* PartyCliGetBattle(uint32_t battle) {
    // Null stands both for a number out of range and for a slot that holds no battle.
    return battle < PARTY_BATTLES ? PartyCliCtx().client.battles[battle].get() : nullptr;
}

// ---- what the character channel changes ---------------------------------------------

void PartyCliSetPlayerValue(uint32_t player, uint32_t value) {
    // Keeps valueOrder as the players with a nonzero value, newest last, and broadcasts three
    // words: the player to show, that player's value, and the player whose value was cleared. With
    // an order of 4, 9, clearing 9 sends 4, the value of 4, and 9; clearing 4 sends 0, 0, 4.
    // Without an own party, or for a player not in it, nothing is stored or sent.
    PartyClient& c = PartyCliCtx().client;
    if (!c.m_partyClient)
        return;
    PartyPlayer* rec = FindPlayerRecord(c.m_partyClient, player);
    if (!rec)
        return;
    const uint32_t old = rec->value;
    rec->value = value;
    bool wasNewest = false;
    // The old entry is taken out first, so a player who gets a new value moves to the newest place
    // and is not listed twice.
    if (old) {
        auto it = std::find(c.valueOrder.begin(), c.valueOrder.end(), player);
        if (it != c.valueOrder.end()) {
            // Worked out before the erase, which invalidates the iterator.
            wasNewest = it + 1 == c.valueOrder.end();
            c.valueOrder.erase(it);
        }
    }
    uint32_t words[3] = {0, 0, 0};
    if (value) {
        c.valueOrder.push_back(player);
        words[0] = player;
        words[1] = value;
    } else {
        words[2] = player;
        // Only the loss of the newest entry brings an older one forward. If that player has no
        // record any more, the first two words stay 0.
        if (wasNewest && !c.valueOrder.empty())
            if (const PartyPlayer* newest = FindPlayerRecord(c.m_partyClient, c.valueOrder.back())) {
                words[0] = newest->player;
                words[1] = newest->value;
            }
    }
    FrameBroadcastMsg(UI_MSG_PARTY_VALUE_PLAYER, words, nullptr);
}

void PartyCliAddAgent(uint32_t party, uint32_t agent) {
    PartyClient& c = PartyCliCtx().client;
    PartyClient::Party* p = PartyCliLookup(party);
    if (!p) {
        // Other ids are created on demand, but 0 is only an alias for the own party and gives no
        // id under which to make one.
        if (party == 0) {
            LogMsg(2, "Party: agent %u added to the own party before there is one", agent);
            return;
        }
        // The table is indexed by id, so it grows with null slots: adding party 5 to a table of
        // two makes slots 2 to 5 and fills only the last.
        if (party >= c.parties.size())
            c.parties.resize(party + 1, nullptr);
        p = c.pool.New();
        p->partyId = party;
        c.parties[party] = p;
    }
    // The limit applies to the agents list alone; players, heroes and henchmen are not counted.
    if (p->agents.size() >= PARTY_MEMBERS_MAX) {
        LogMsg(2, "Party: party %u is full; agent %u not added", party, agent);
        return;
    }
    p->agents.push_back(agent);
    PartyCliMarkDirty(p);
    // The address is taken after the push, which may move the storage. It points into the vector,
    // so a receiver that keeps the agent must copy it.
    PartyUiRecord msg{PartyCliUiId(p), &p->agents.back()};
    FrameBroadcastMsg(UI_MSG_PARTY_AGENT_ADDED, &msg, nullptr);
    AvCharRefreshPartyMember(agent);
}

void PartyCliRemoveAgent(uint32_t party, uint32_t agent) {
    if (PartyClient::Party* p = PartyCliLookup(party)) {
        auto it = std::find(p->agents.begin(), p->agents.end(), agent);
        if (it != p->agents.end()) {
            p->agents.erase(it);
            PartyCliMarkDirty(p);
            // The agent goes out by value, as its entry is already erased; the added message
            // points at the entry instead.
            uint32_t words[2] = {PartyCliUiId(p), agent};
            FrameBroadcastMsg(UI_MSG_PARTY_AGENT_REMOVED, words, nullptr);
        }
    }
    // Runs even when the party is unknown or the agent was not in it, so the agent's display is
    // refreshed either way.
    AvCharRefreshPartyMember(agent);
}
