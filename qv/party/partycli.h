// What the agent views ask of the party client: whether a player, hero or
// henchman belongs to a party (party 0: the local player's).
//
// Parties are not filled from the game server yet: this least form keeps
// the members its owner enters. Game thread only.
#pragma once

#include <cstdint>

enum PartyMemberKind : uint32_t {
    PARTY_MEMBER_PLAYER,    // by player id
    PARTY_MEMBER_HERO,      // by agent id
    PARTY_MEMBER_HENCHMAN,  // by agent id
    PARTY_MEMBER_KINDS
};

// The out argument of the party client's finds is not read by the views;
// it may be null.
bool PartyCliFindPlayer(uint32_t party, uint32_t player, uint32_t* index);
bool PartyCliFindHero(uint32_t party, uint32_t agent, uint32_t* index);
bool PartyCliFindHenchman(uint32_t party, uint32_t agent, uint32_t* index);

void PartyCliAddMember(uint32_t party, PartyMemberKind kind, uint32_t id);

// What the character channel tells the parties: a player's value in the
// own party, and the agents a party gains and loses. The parties are not
// kept from the server yet: these record their calls in the call log.
void PartyCliSetPlayerValue(uint32_t player, uint32_t value);
void PartyCliAddAgent(uint32_t party, uint32_t agent);
void PartyCliRemoveAgent(uint32_t party, uint32_t agent);
void PartyCliResetRecords();
