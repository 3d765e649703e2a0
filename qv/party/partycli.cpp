#include "qv/party/partycli.h"

#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/calllog.h"

namespace {

struct PartyCliMember {
    uint32_t party;
    PartyMemberKind kind;
    uint32_t id;
};

std::vector<PartyCliMember> s_partyMembers;  // in the order entered

bool PartyCliFind(uint32_t party, PartyMemberKind kind, uint32_t id, uint32_t* index) {
    uint32_t n = 0;
    for (const PartyCliMember& m : s_partyMembers) {
        if (m.party != party || m.kind != kind)
            continue;
        if (m.id == id) {
            if (index)
                *index = n;
            return true;
        }
        ++n;
    }
    return false;
}

}  // namespace

bool PartyCliFindPlayer(uint32_t party, uint32_t player, uint32_t* index) {
    return PartyCliFind(party, PARTY_MEMBER_PLAYER, player, index);
}
bool PartyCliFindHero(uint32_t party, uint32_t agent, uint32_t* index) {
    return PartyCliFind(party, PARTY_MEMBER_HERO, agent, index);
}
bool PartyCliFindHenchman(uint32_t party, uint32_t agent, uint32_t* index) {
    return PartyCliFind(party, PARTY_MEMBER_HENCHMAN, agent, index);
}
void PartyCliAddMember(uint32_t party, PartyMemberKind kind, uint32_t id) {
    ASSERT(kind < PARTY_MEMBER_KINDS);
    s_partyMembers.push_back({party, kind, id});
}
void PartyCliResetRecords() {
    s_partyMembers.clear();
}

void PartyCliSetPlayerValue(uint32_t player, uint32_t value) {
    if (!CallLogIsOn())
        return;
    CallLogBegin("PartyCliSetPlayerValue", 0);
    CallLogWords({player, value});
}

void PartyCliAddAgent(uint32_t party, uint32_t agent) {
    if (!CallLogIsOn())
        return;
    CallLogBegin("PartyCliAddAgent", 0);
    CallLogWords({party, agent});
}

void PartyCliRemoveAgent(uint32_t party, uint32_t agent) {
    if (!CallLogIsOn())
        return;
    CallLogBegin("PartyCliRemoveAgent", 0);
    CallLogWords({party, agent});
}
