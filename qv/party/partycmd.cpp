// The party's commands to the game server: the requests of the three
// request groups with their gates, the invitations and kicks, the battle
// filter and the party's travel.
//
// A request group's flag stays set from its request until the server's
// ending message (partyclimsg.cpp) or a refusal of its gate. The server
// decides when the own party exists; a command that needs it while there is
// none sends nothing and logs it (a gated one refuses with
// PARTY_CODE_NOT_NOW).
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partyctx.h"
#include "qv/party/partymsggen.h"

namespace {

constexpr uint32_t GROUPS_IN_FLIGHT = PARTY_FLAG_GROUP0 | PARTY_FLAG_GROUP1 | PARTY_FLAG_GROUP2;
constexpr uint32_t RESULT_DETAIL_REQUEST = 8;
constexpr uint32_t BATTLE_KIND_UNREGISTERED = 6;
constexpr uint32_t BATTLE_KIND_REGISTERED_A = 7;
constexpr uint32_t BATTLE_KIND_REGISTERED_B = 8;

PartyClient& CmdClient() {
    return PartyCliCtx().client;
}
bool Has(uint32_t bits) {
    return (CmdClient().flags & bits) == bits;
}

// The own party, or null with a log line naming the command.
PartyClient::Party* OwnParty(const char* command) {
    PartyClient::Party* own = CmdClient().m_partyClient;
    if (!own)
        LogMsg(1, "Party: %s needs the own party, which the server has not given", command);
    return own;
}

bool Leading() {
    return Has(PARTY_FLAG_LEADER);
}

// A refusal with its code and the code's text, which the windows show.
void Refuse(uint32_t msgId, uint32_t code) {
    PartyUiCode msg{code, PartyCliCodeText(code)};
    if (!TextValidateCoded(msg.text))
        msg.text = TextBuildCodedId(PARTY_TEXT_NONE);
    FrameBroadcastMsg(msgId, &msg, nullptr);
}
void RefuseGroup2(uint32_t code) {
    CmdClient().flags &= ~PARTY_FLAG_GROUP2;
    PartyUiResult msg{code, RESULT_DETAIL_REQUEST, PartyCliCodeText(code)};
    if (!TextValidateCoded(msg.text))
        msg.text = TextBuildCodedId(PARTY_TEXT_NONE);
    FrameBroadcastMsg(UI_MSG_PARTY_RESULT, &msg, nullptr);
}

// 159 and 160: leading, waiting (stop) or not (start), nothing in flight.
void StartGate(bool stop) {
    uint32_t code = Leading() ? PARTY_CODE_OK : PARTY_CODE_NOT_LEADER;
    if (Has(PARTY_FLAG_WAITING) != stop)
        code = PARTY_CODE_NOT_NOW;
    if (CmdClient().flags & GROUPS_IN_FLIGHT)
        code = PARTY_CODE_IN_FLIGHT;
    if (code != PARTY_CODE_OK) {
        Refuse(UI_MSG_PARTY_REFUSED, code);
        return;
    }
    CmdClient().flags |= PARTY_FLAG_GROUP0;
    if (stop)
        PartyMsgSend160();
    else
        PartyMsgSend159();
}

// 172 and 173: not in a match, leading, nothing in flight.
bool MissionGate() {
    uint32_t code = CmdClient().matchState ? PARTY_CODE_NOT_NOW : Leading() ? PARTY_CODE_OK : PARTY_CODE_NOT_LEADER;
    if (CmdClient().flags & GROUPS_IN_FLIGHT)
        code = PARTY_CODE_IN_FLIGHT;
    if (code != PARTY_CODE_OK) {
        RefuseGroup2(code);
        return false;
    }
    CmdClient().flags |= PARTY_FLAG_GROUP2;
    return true;
}

// Commands on a party of an invitation list: leading, and the party listed.
bool InviteListed(const std::vector<PartyClient::Party*>& list, uint32_t party, const char* command) {
    if (!OwnParty(command) || !Leading())
        return false;
    const bool found =
        std::any_of(list.begin(), list.end(), [&](const PartyClient::Party* p) { return p->partyId == party; });
    ASSERT_TEXT(found, "found");
    return true;
}

bool LeadingOwnParty(const char* command) {
    return OwnParty(command) && Leading();
}

bool BattleVisible(const PartyBattle& b) {
    if (!b.tournamentKey)
        return true;
    if (!MissionCliGetTournament(b.tournamentKey))
        return false;
    const bool registered = MissionCliGetTournamentEntryType(b.tournamentKey) != 0;
    if (b.kind == BATTLE_KIND_UNREGISTERED)
        return !registered;
    if (b.kind == BATTLE_KIND_REGISTERED_A || b.kind == BATTLE_KIND_REGISTERED_B)
        return registered;
    return true;
}

}  // namespace

const PartyBattle* PartyCliNextBattle(uint32_t* cursor) {
    ASSERT(cursor);
    for (uint32_t id = *cursor; id < PARTY_BATTLES; ++id) {
        const PartyBattle* b = CmdClient().battles[id].get();
        if (b && BattleVisible(*b)) {
            *cursor = id + 1;
            return b;
        }
    }
    *cursor = PARTY_BATTLES;
    return nullptr;
}

void PartyCliRequestStart() {
    StartGate(false);
}

void PartyCliRequestStop() {
    StartGate(true);
}

void PartyCliRequestRoster() {
    PartyCliContext& c = PartyCliCtx();
    if (c.rosterFlag & 1)
        FrameBroadcastMsg(UI_MSG_PARTY_ROSTER, &c.roster, nullptr);
    else
        PartyMsgSend161();
}

void PartyCliSetFlag4(uint32_t flag) {
    if (!OwnParty("the party option"))
        return;
    if (flag)
        CmdClient().flags |= PARTY_FLAG_OPTION;
    else
        CmdClient().flags &= ~PARTY_FLAG_OPTION;
    PartyMsgSend162(flag);
}

void PartyCliAnswerInvite(uint32_t party) {
    if (InviteListed(CmdClient().incoming, party, "an invitation's answer"))
        PartyMsgSend163(party);
}

void PartyCliCancelInvite(uint32_t party) {
    if (InviteListed(CmdClient().outgoing, party, "an invitation's withdrawal"))
        PartyMsgSend164(party);
}

void PartyCliAnswerInviteAlt(uint32_t party) {
    if (InviteListed(CmdClient().incoming, party, "an invitation's answer"))
        PartyMsgSend165(party);
}

void PartyCliInviteAgent(uint32_t agent) {
    if (LeadingOwnParty("an invitation"))
        PartyMsgSend166(agent);
}

void PartyCliInvitePlayer(uint32_t player) {
    if (LeadingOwnParty("an invitation"))
        PartyMsgSend167(player);
}

void PartyCliInviteByName(const char16_t* name) {
    ASSERT(name);
    if (LeadingOwnParty("an invitation"))
        PartyMsgSend168(name);  // the writer keeps the first 19 characters
}

void PartyCliLeave() {
    const PartyClient::Party* own = OwnParty("leaving the party");
    if (own && own->players.size() + own->henchmen.size() + own->heroes.size() >= 2)
        PartyMsgSend169();
}

void PartyCliRequestGroup1() {
    if (CmdClient().flags & (PARTY_FLAG_GROUP1 | PARTY_FLAG_GROUP2) || !OwnParty("the party's request")) {
        Refuse(UI_MSG_PARTY_REFUSED, PARTY_CODE_NOT_NOW);
        return;
    }
    CmdClient().flags |= PARTY_FLAG_GROUP1;
    PartyMsgSend170();
}

void PartyCliJoinBattle(uint32_t battle, const char16_t* text) {
    ASSERT(text);
    const PartyClient& c = CmdClient();
    const bool ok = battle && battle < PARTY_BATTLES && c.battles[battle];
    uint32_t code;
    if (c.flags & GROUPS_IN_FLIGHT)
        code = PARTY_CODE_IN_FLIGHT;
    else if (!Has(PARTY_FLAG_WAITING) || c.matchState)
        code = PARTY_CODE_NOT_NOW;
    else if (!Leading())
        code = PARTY_CODE_NOT_LEADER;
    else
        code = ok ? PARTY_CODE_OK : PARTY_CODE_NOT_NOW;
    if (code != PARTY_CODE_OK) {
        RefuseGroup2(code);
        return;
    }
    CmdClient().flags |= PARTY_FLAG_GROUP2;
    PartyMsgSend171(battle, text);  // the writer keeps the first 63 characters
}

void PartyCliJoinBattleByTournament(uint32_t tournamentKey) {
    uint32_t battle = 0;
    uint32_t cursor = 0;
    while (const PartyBattle* b = PartyCliNextBattle(&cursor))
        if (b->tournamentKey == tournamentKey) {
            battle = b->battle;
            break;
        }
    PartyCliJoinBattle(battle, u"");
}

void PartyCliRequestMission(uint32_t value) {
    if (MissionGate())
        PartyMsgSend172(value);
}

void PartyCliRequestMissionEx(uint32_t mission, uint32_t value, uint32_t value2) {
    if (!MissionGate())
        return;
    if (mission == MISSIONS)
        PartyMsgSend172(value2);
    else
        PartyMsgSend173(mission, value, value2);
}

void PartyCliRequestRedirect() {
    const PartyClient& c = CmdClient();
    if (!Has(PARTY_FLAG_5 | PARTY_FLAG_LEADER) || (c.flags & GROUPS_IN_FLIGHT) || c.matchState)
        return;
    CmdClient().flags |= PARTY_FLAG_GROUP2;
    PartyMsgSend174();
}

void PartyCliKickAgent(uint32_t agent) {
    if (LeadingOwnParty("a kick"))
        PartyMsgSend175(agent);
}

void PartyCliKickPlayer(uint32_t player) {
    if (LeadingOwnParty("a kick"))
        PartyMsgSend176(player);
}

void PartyCliSearchRequest() {
    if (Leading())
        PartyMsgSend178();
}

void PartyCliSendOption(uint32_t value) {
    if (OwnParty("the party's option"))
        PartyMsgSend182(value);
}

void PartyCliTravelByKey(const uint8_t key[16], uint32_t option) {
    ASSERT(key);
    PartyMsgSend183(key, option);
}

void PartyCliTravelToMission(uint32_t mission, int32_t region, uint32_t district, int32_t language,
                             uint32_t option) {
    // Region and language go as their low bytes (-1 and -3 as the server
    // reads them).
    PartyMsgSend184(mission, uint32_t(region) & 0xFF, district, uint32_t(language) & 0xFF, option);
}

void PartyCliTravelDefault(uint32_t option) {
    PartyMsgSend185(option);
}
