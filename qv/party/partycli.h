// The party client: the parties of the map instance as the game server
// builds them (players, the heroes they bring, henchmen and further agents),
// the own party with its request and waiting state, the invitations both
// ways and the battles the party can join. The party, battle-guide and
// commander windows and the agent views read it; the party channel's
// handlers and the character channel change it. Party 0 in every operation
// and UI payload stands for the own party, whatever its real id.
// Game thread only.
#pragma once

#include <cstdint>

template <class T>
class CArray;

// UI messages (0x10000000 + n); payloads are records of 32-bit words, or
// the records named, owned by the client for the broadcast.
enum : uint32_t {
    UI_MSG_PARTY_OWN = 0x10000112,              // 274 {party id as received, leader flag}
    UI_MSG_PARTY_VALUE_PLAYER = 0x10000113,     // 275 {newest player, its value, cleared player}
    UI_MSG_PARTY_BATTLES = 0x10000114,          // 276 none
    UI_MSG_PARTY_START_RESULT = 0x10000115,     // 277 PartyUiCode
    UI_MSG_PARTY_WAITING = 0x10000116,          // 278 {1 or 0}
    UI_MSG_PARTY_REFUSED = 0x10000117,          // 279 PartyUiCode
    UI_MSG_PARTY_FLAG4 = 0x10000118,            // 280 {flag}
    UI_MSG_PARTY_HENCHMAN_ADDED = 0x10000119,   // 281 PartyUiRecord (PartyHenchman)
    UI_MSG_PARTY_HENCHMAN_REMOVED = 0x1000011A, // 282 {party, agent}
    UI_MSG_PARTY_HENCHMEN_CLEARED = 0x1000011B, // 283 {party}
    UI_MSG_PARTY_HERO_ADDED = 0x1000011C,       // 284 PartyUiRecord (PartyHero)
    UI_MSG_PARTY_HERO_REMOVED = 0x1000011D,     // 285 {party, agent, owner sent, owner removed}
    UI_MSG_PARTY_INVITE_IN = 0x1000011E,        // 286 {party}
    UI_MSG_PARTY_INVITE_OUT = 0x1000011F,       // 287 {party}
    UI_MSG_PARTY_LEADER = 0x10000120,           // 288 none
    UI_MSG_PARTY_PLAYER_ADDED = 0x10000121,     // 289 PartyUiRecord (PartyPlayer)
    UI_MSG_PARTY_PLAYER_BIT0_SET = 0x10000122,  // 290 PartyUiRecord
    UI_MSG_PARTY_PLAYER_BIT2_CLEAR = 0x10000123,// 291 PartyUiRecord
    UI_MSG_PARTY_PLAYER_BIT0_CLEAR = 0x10000124,// 292 PartyUiRecord
    UI_MSG_PARTY_PLAYER_BIT2_SET = 0x10000125,  // 293 PartyUiRecord
    UI_MSG_PARTY_PLAYER_REMOVED = 0x10000126,   // 294 {party, player}
    UI_MSG_PARTY_PLAYER_READY = 0x10000127,     // 295 PartyUiRecord
    UI_MSG_PARTY_LOCK = 0x10000128,             // 296 {1 or 0}
    UI_MSG_PARTY_FLAG8 = 0x10000129,            // 297 none
    UI_MSG_PARTY_GROUP1_RESULT = 0x1000012A,    // 298 PartyUiCode
    UI_MSG_PARTY_TEXT = 0x1000012B,             // 299 PartyUiText
    UI_MSG_PARTY_ROSTER = 0x1000012C,           // 300 PartyRoster
    UI_MSG_PARTY_FLAG5 = 0x1000012D,            // 301 none
    UI_MSG_PARTY_MATCH = 0x1000012E,            // 302 {1 or 0}
    UI_MSG_PARTY_INVITE_ENDED = 0x1000012F,     // 303 {party, reason}
    UI_MSG_PARTY_PARTY_VALUE = 0x10000130,      // 304 {party, value}
    UI_MSG_PARTY_SEARCH_ADDED = 0x10000131,     // 305 PartyUiSearch {record, 0}
    UI_MSG_PARTY_SEARCH_OWN = 0x10000132,       // 306 {own search id}
    UI_MSG_PARTY_SEARCH_REMOVED = 0x10000133,   // 307 {search id}
    UI_MSG_PARTY_SEARCH_CHANGED = 0x10000134,   // 308 PartyUiSearch {record, change mask}
    UI_MSG_PARTY_SEARCH_ASKING = 0x10000135,    // 309 {asking id, own id}
    UI_MSG_PARTY_SEARCH_ENDED = 0x10000136,     // 310 {search id}
    UI_MSG_PARTY_SEARCH_ASKED = 0x10000137,     // 311 {asked id, asked id}
    UI_MSG_PARTY_RESULT = 0x10000138,           // 312 PartyUiResult
    UI_MSG_PARTY_AGENT_ADDED = 0x10000139,      // 313 PartyUiRecord (the stored agent id)
    UI_MSG_PARTY_AGENT_REMOVED = 0x1000013A,    // 314 {party, agent}
    UI_MSG_PARTY_NOTICE = 0x1000013C,           // 316 PartyUiCode {notice index, text}
};

// Result codes of the party's requests.
enum : uint32_t {
    PARTY_CODE_IN_FLIGHT = 2,
    PARTY_CODE_NOT_NOW = 42,
    PARTY_CODE_NOT_LEADER = 55,
    PARTY_CODE_OK = 80,
    PARTY_CODES = 80,    // the code table's size; codes from here on have no text
    PARTY_NOTICES = 8,
    PARTY_TEXT_NONE = 2599,
};

// Party flags.
enum : uint32_t {
    PARTY_FLAG_GROUP0 = 1u << 0,
    PARTY_FLAG_GROUP1 = 1u << 1,
    PARTY_FLAG_GROUP2 = 1u << 2,
    PARTY_FLAG_MARKED = 1u << 3,
    PARTY_FLAG_OPTION = 1u << 4,
    PARTY_FLAG_5 = 1u << 5,
    PARTY_FLAG_WAITING = 1u << 6,
    PARTY_FLAG_LEADER = 1u << 7,
    PARTY_FLAG_8 = 1u << 8,
};

// Records the reads hand out; they stay the client's and a later message
// may change or free them.
struct PartyPlayer {
    uint32_t player;
    uint32_t value;  // set through PartyCliSetPlayerValue
    uint32_t state;  // bits 0, 1 (ready), 2
};
struct PartyHenchman {
    uint32_t agent;
    char16_t name[20];
    uint32_t valueA, valueB;
};
struct PartyHero {
    uint32_t agent;
    uint32_t owner;  // player id
    uint32_t valueA;
    uint32_t zero[2];
    uint32_t valueB;
};
enum : uint32_t { PARTY_MEMBER_PLAYER = 0, PARTY_MEMBER_AGENT = 1 };
struct PartyMember {
    uint32_t position;
    uint32_t kind;  // PARTY_MEMBER_PLAYER or PARTY_MEMBER_AGENT
    uint32_t id;    // player id or agent id
};
struct PartyBattle {
    uint32_t battle;
    uint32_t kind;
    char16_t name[32];
    uint32_t value, value2;
    uint32_t tournamentKey;
};
struct PartyRosterTriple {
    uint32_t words[3];
};
struct PartyRoster {
    const uint32_t* ids;
    uint32_t idCount;
    const PartyRosterTriple* triples;
    uint32_t tripleCount;
};

struct PartyUiCode {
    uint32_t code;  // or the notice index
    const char16_t* text;
};
struct PartyUiResult {
    uint32_t code, detail;
    const char16_t* text;
};
struct PartyUiRecord {
    uint32_t party;
    const void* record;
};
struct PartyUiText {
    const char16_t* text;
    uint32_t flag, number;
};

// A party that advertises for members in the district, by its search id.
struct PartySearchRecord {
    uint32_t searchId;
    uint32_t valueC1, valueC2;
    uint32_t district;
    uint32_t districtLanguage;
    uint32_t valueB1, valueB2;
    char16_t text[32];
    char16_t name[20];
    uint32_t descriptor[3];
    uint32_t valueD;
};
// What changed in a record (UI_MSG_PARTY_SEARCH_CHANGED): 0 all of it (a
// new 482), 1 B1 and B2, else PARTY_SEARCH_CHANGED_C1 | ..._C2.
enum : uint32_t {
    PARTY_SEARCH_CHANGED_ALL = 0,
    PARTY_SEARCH_CHANGED_B = 1,
    PARTY_SEARCH_CHANGED_C2 = 2,
    PARTY_SEARCH_CHANGED_C1 = 4,
};
struct PartyUiSearch {
    const PartySearchRecord* record;
    uint32_t mask;
};

// Lifecycle: the client's record in property slot 19.
void* PartyCliContextCreate();
void PartyCliContextDestroy(void* context);
// Leaving the game server: every party, battle, invitation, flag and roster
// list goes.
void PartyCliReset();

// Reads. A party or index that names nothing gives 0 or null.
uint32_t PartyCliGetPlayerPartyId();
uint32_t PartyCliGetPlayerCount(uint32_t party);
const PartyPlayer* PartyCliGetPlayer(uint32_t party, uint32_t index);
uint32_t PartyCliGetHeroCount(uint32_t party);
const PartyHero* PartyCliGetHero(uint32_t party, uint32_t index);
uint32_t PartyCliGetHenchmanCount(uint32_t party);
const PartyHenchman* PartyCliGetHenchman(uint32_t party, uint32_t index);
uint32_t PartyCliGetAgentCount(uint32_t party);
const uint32_t* PartyCliGetAgent(uint32_t party, uint32_t index);
uint32_t PartyCliGetPartyValue(uint32_t party);
// The out arguments may be null.
bool PartyCliFindPlayer(uint32_t party, uint32_t player, uint32_t* index);
bool PartyCliFindHero(uint32_t party, uint32_t agent, const PartyHero** record);
bool PartyCliFindHenchman(uint32_t party, uint32_t agent, uint32_t* index);
bool PartyCliIsPlayerInvited(uint32_t player);
// 1 for a party that does not exist.
bool PartyCliIsPlayerReady(uint32_t party, uint32_t player);
// The member list: each player followed by the heroes it brings, then the
// henchmen and the further agents. Rebuilt when the party changed.
const PartyMember* PartyCliGetMember(uint32_t party, uint32_t position);
const PartyMember* PartyCliFindMemberByAgent(uint32_t party, uint32_t agent);
const PartyMember* PartyCliFindMemberByPlayer(uint32_t party, uint32_t player);
// The own party's player with the i-th newest value (0 the newest).
const PartyPlayer* PartyCliGetValuePlayer(uint32_t index);
void PartyCliListIncomingInvites(CArray<uint32_t>* out);
void PartyCliListOutgoingInvites(CArray<uint32_t>* out);
bool PartyCliIsMembershipLocked();
bool PartyCliGetFlag4();
bool PartyCliGetFlag6();
bool PartyCliGetFlag8();
bool PartyCliIsLeader();
// Flag 7 of the party client: the player leads the own party.
inline bool PartyCliGetFlag7() {
    return PartyCliIsLeader();
}
bool PartyCliHasMatchState();
bool PartyCliIsInMatch();
const PartyBattle* PartyCliGetBattle(uint32_t battle);
// The battles the battle guide shows, in id order from *cursor (0 at first)
// on; the cursor moves past the one returned. Null at the end. A battle of
// a tournament shows only while the tournament is known; kind 6 only while
// the player is not entered in it, kinds 7 and 8 only while entered.
const PartyBattle* PartyCliNextBattle(uint32_t* cursor);

// Commands to the game server. Those that change the party go only while
// the player leads it. The gated ones refuse with a result code and its
// text instead of sending: the start gate with UI_MSG_PARTY_REFUSED, the
// battle and mission gates with UI_MSG_PARTY_RESULT (detail 8). A command
// that needs the own party while the server has given none sends nothing
// (logged).
void PartyCliRequestStart();
void PartyCliRequestStop();
void PartyCliRequestRoster();  // answered at once once the roster came
void PartyCliSetFlag4(uint32_t flag);
void PartyCliAnswerInvite(uint32_t party);     // a party of the incoming list
void PartyCliCancelInvite(uint32_t party);     // a party of the outgoing list
void PartyCliAnswerInviteAlt(uint32_t party);  // a party of the incoming list
void PartyCliInviteAgent(uint32_t agent);
void PartyCliInvitePlayer(uint32_t player);
void PartyCliInviteByName(const char16_t* name);  // 19 characters go
void PartyCliLeave();  // only from a party of two members or more
void PartyCliRequestGroup1();
void PartyCliJoinBattle(uint32_t battle, const char16_t* text);  // 63 characters go
// The first battle shown for that tournament (battle 0, refused, when none).
void PartyCliJoinBattleByTournament(uint32_t tournamentKey);
void PartyCliRequestMission(uint32_t value);
// Mission MISSIONS asks as PartyCliRequestMission (value2) does.
void PartyCliRequestMissionEx(uint32_t mission, uint32_t value, uint32_t value2);
void PartyCliRequestRedirect();
void PartyCliKickAgent(uint32_t agent);
void PartyCliKickPlayer(uint32_t player);
void PartyCliSearchRequest();
void PartyCliSendOption(uint32_t value);
// Travel of the party (or the player alone) on the game server: to a place
// by its 16-byte key (a guild hall), to a mission's district, or back.
void PartyCliTravelByKey(const uint8_t key[16], uint32_t option);
void PartyCliTravelToMission(uint32_t mission, int32_t region, uint32_t district, int32_t language,
                             uint32_t option);
void PartyCliTravelDefault(uint32_t option);

// The party search: parties of the district that advertise, by search id
// (below PARTY_SEARCH_IDS), the own party's search id (0 none), which
// parties the own party asked to join and which asked to join it.
inline constexpr uint32_t PARTY_SEARCH_IDS = 65536;
const PartySearchRecord* PartyCliGetSearchParty(uint32_t searchId);
// The records in id order from *cursor on; the cursor moves past the one
// returned. Null at the end.
const PartySearchRecord* PartyCliNextSearchParty(uint32_t* cursor);
uint32_t PartyCliGetOwnSearchId();
bool PartyCliSearchIsAsking(uint32_t searchId);
bool PartyCliSearchIsAsked(uint32_t searchId);
// Advertises the own party (leading only) with a text of 31 characters;
// a search id without a record goes as 0.
void PartyCliSearchAdvertise(uint32_t value, const char16_t* text, uint32_t searchId);
void PartyCliSearchAsk(uint32_t searchId);       // a listed party only
void PartyCliSearchWithdraw(uint32_t searchId);  // a listed party only
void PartyCliSearchSetOption(uint32_t value);    // while advertising

// What the character channel tells the parties: a player's value in the
// own party, and the agents a party gains and loses.
void PartyCliSetPlayerValue(uint32_t player, uint32_t value);
void PartyCliAddAgent(uint32_t party, uint32_t agent);
void PartyCliRemoveAgent(uint32_t party, uint32_t agent);

// The text of a result code (text 2599 where the code has none) and of a
// notice (null past the table), as coded strings in the text buffer.
const char16_t* PartyCliCodeText(uint32_t code);
const char16_t* PartyCliNoticeText(uint32_t index);
