// The party client's record (slot 19) as its own files and its test
// support see it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/rtl/blockpool.h"
#include "qv/party/partycli.h"

// The most players, heroes, henchmen or further agents one party keeps: the
// server's adds beyond it are logged and dropped.
inline constexpr uint32_t PARTY_MEMBERS_MAX = 256;
inline constexpr uint32_t PARTY_BATTLES = 256;
inline constexpr uint32_t PARTY_ROSTER_MAX = 16;

class PartyClient {
public:
    enum List : uint32_t { LIST_NONE, LIST_INCOMING, LIST_OUTGOING };
    struct Party {
        uint32_t partyId = 0;
        std::vector<PartyPlayer> players;
        std::vector<PartyHenchman> henchmen;
        std::vector<PartyHero> heroes;
        std::vector<uint32_t> agents;
        std::vector<PartyMember> members;
        std::vector<std::pair<uint32_t, uint32_t>> agentIndex;   // {agent, position} by agent
        std::vector<std::pair<uint32_t, uint32_t>> playerIndex;  // {player, position} by player
        uint32_t value = 0;
        bool dirty = false;
        List link = LIST_NONE;  // the invitation list it is in
    };

    std::unique_ptr<PartyBattle> battles[PARTY_BATTLES];
    uint32_t flags = 0;
    uint32_t tournamentLink = 0;
    std::vector<Party*> incoming;  // in the order linked
    std::vector<Party*> outgoing;
    uint32_t m_membershipLockRefCount = 0;
    std::vector<Party*> parties;  // by id; null where none
    Party* m_partyBuilding = nullptr;
    Party* m_partyClient = nullptr;
    uint32_t matchState = 0;
    CTypedPool<Party> pool;
    // Players of the own party that carry a value, newest last. Kept by
    // player id, so a player leaving cannot leave a stale position behind.
    std::vector<uint32_t> valueOrder;
};

struct PartySearchState {
    uint32_t ownId = 0;
    std::vector<bool> asked;   // by search id: the own party asked that one
    std::vector<bool> asking;  // by search id: that one asked the own party
    std::vector<std::unique_ptr<PartySearchRecord>> records;  // by search id
};

struct PartyCliContext {
    uint32_t rosterFlag = 0;
    PartyClient client;
    std::vector<uint32_t> rosterIds;
    std::vector<PartyRosterTriple> rosterTriples;
    PartyRoster roster{};  // UI 300's view of the two lists
    PartySearchState search;
};

PartyCliContext& PartyCliCtx();
// The party of that id (0 the own party), or null.
PartyClient::Party* PartyCliLookup(uint32_t party);
// The party word of a UI payload: 0 for the own party.
uint32_t PartyCliUiId(const PartyClient::Party* party);
void PartyCliMarkDirty(PartyClient::Party* party);
void PartyCliLockTake();
void PartyCliLockRelease();
