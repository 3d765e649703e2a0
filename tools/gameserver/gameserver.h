// The local game server: the server's side of the game connection
// (protocol 0), which the client's game connection is tested against on a
// loopback address, and which the local world runs.
//
// It runs on the local message peer (tools/msgpeer), which speaks the key
// exchange and the encrypted stream from the server's side; this module
// adds the protocol, written from the server's side and sharing no code
// with the client:
//   - a connection opens with a 64-byte record in clear:
//       u32 0x000C0500, u32 build, u32 program id, u32 a, u32 b, u32 c,
//       account id (16), character id (16), u32 d, u32 e;
//     the server reads it with its own reader (GsReadRecord) and keys the
//     connection only when the magic, the build and the program id are
//     this program's and the account and the character are in its data;
//     any other record ends the connection before the key exchange;
//   - every game module's messages (character, item, trade, mission,
//     party, guild, account, cinematic, gadget, agent world,
//     communication), decoded and recorded with tables of its own
//     (gsmsgs.cpp), and sent with them;
//   - the game-command channel: from the client 9 goodbye and 11 the
//     frame time; to it 10 a transaction's result, 11 the disconnect
//     reason, 12 the frame-time query, 13 a ping, 14 a server text;
//   - at a fixed interval (SetPingInterval) it asks the frame time (12) and
//     answers the client's 11 with the round trip as a ping (13);
//   - a goodbye closes the connection, unless goodbyes are held (the
//     client's close timer then has to run);
//   - it records what the client sends, sends scripted messages after
//     every accepted record, and on request answers with a code packet,
//     drops the connection, garbles the stream or stays silent.
//
// The server follows one client at a time, like the login server. The
// peer listens on 127.0.0.0/8 only.
//
// Locking: the peer calls this module on its thread under its lock; the
// server's state has a lock of its own, taken inside the peer's or alone
// from a test's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/dataset/worldaccounts.h"
#include "tools/gameserver/gsworld.h"
#include "tools/msgpeer/msgpeer.h"

inline constexpr size_t GS_RECORD_BYTES = 64;
inline constexpr uint32_t GS_RECORD_MAGIC = 0x000C0500;

// The opening record as this server reads it.
struct GsRecord {
    uint32_t magic = 0;
    uint32_t build = 0;
    uint32_t programId = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    std::vector<uint8_t> accountId;    // 16 bytes
    std::vector<uint8_t> characterId;  // 16 bytes
    uint32_t d = 0;
    uint32_t e = 0;
};
// False when bytes is not a whole record.
bool GsReadRecord(const std::vector<uint8_t>& bytes, GsRecord* out);

// Why a new character is refused (message 400's code; ours).
enum : uint32_t {
    GS_CREATE_UNKNOWN_ACCOUNT = 21,
    GS_CREATE_NAME_TAKEN = 22,
    GS_CREATE_BAD_NAME = 23,
    GS_CREATE_FILE = 24,
};

struct GsAccount {
    std::vector<uint8_t> accountId;                  // 16 bytes
    std::vector<std::vector<uint8_t>> characterIds;  // 16 bytes each
    std::vector<std::u16string> characterNames;      // by the ids' order; may be fewer
};

// An account of the local world's accounts file, as this server keeps it.
GsAccount GsAccountFromWorld(const WorldAccount& world);

enum GsFault {
    GS_FAULT_NONE,
    GS_FAULT_CODE,    // a code packet in place of the key
    GS_FAULT_DROP,    // the connection closed after the record
    GS_FAULT_GARBLE,  // a message no channel has, right after the key
    GS_FAULT_SILENT,  // no answer to the key exchange
};

struct GsStats {
    uint32_t accepted = 0;  // records accepted
    uint32_t refused = 0;   // records refused
    uint32_t goodbyes = 0;
    uint32_t frameTimes = 0;
    uint32_t lastFrameTime = 0;
    std::string lastRefusal;
};

// The game channel in the peer's terms: the game commands and every game
// module's messages (GsModuleMessages, this server's own transcription).
const MprChannel& GsChannel();
// The game modules' messages to the client or from it.
const std::vector<MprMessageDef>& GsModuleMessages(bool toClient);

class CGsServer {
public:
    CGsServer();
    ~CGsServer();
    CGsServer(const CGsServer&) = delete;
    CGsServer& operator=(const CGsServer&) = delete;

    void AddAccount(const GsAccount& account);
    // The local world's accounts file, read again for each character
    // connection (the login server renames and deletes characters in it);
    // the accounts held so far stay when it cannot be read.
    void SetAccountsFile(const std::string& path);
    // The build and program id a record must carry (default: this
    // program's own).
    void SetProgram(uint32_t build, uint32_t programId);
    // For the connections that open from now on.
    void SetFault(GsFault fault, uint32_t code = 0);
    void SetHoldGoodbye(bool hold);
    // Sent to every connection whose record is accepted, after the key.
    void SetScript(const std::vector<MprMessage>& messages);
    // The world script (gsworld.h): [keyed] after the script above to a
    // connection naming its mission, [ready] after the client's 152 or 143,
    // [on N] after each message N from the client.
    void SetWorld(const GsWorldScript& world);
    // A routine a script's `run NAME` starts, on the peer's thread with the
    // session it runs for; add routines before SetWorld and Start. The
    // server's own: `chat-forward` answers the connection's latest chat
    // line (106) with 265 {its number on the connection from 0, mod 16},
    // so the client forwards its copy of the line to the login server.
    using Routine = std::function<void(CGsServer& server, CMprSession* session)>;
    void AddRoutine(const std::string& name, Routine routine);
    // A routine that reads the client's message it answers in an [on N]
    // section (null in [keyed] and [ready]).
    using MessageRoutine =
        std::function<void(CGsServer& server, CMprSession* session, const MprMessage* trigger)>;
    void AddMessageRoutine(const std::string& name, MessageRoutine routine);
    std::vector<std::string> RoutineNames();
    // For routines: a new character of the account, with its summary blob;
    // its new 16-byte id in *id. With an accounts file the character goes
    // into the file (WorldAccountsUpdate), else into the accounts held
    // (whose names this server knows only of the characters it made).
    // Returns 0, or GS_CREATE_NAME_TAKEN (a character of any account has the
    // name, compared without case), GS_CREATE_BAD_NAME (not 3 to 19
    // printable characters without a blank at either end),
    // GS_CREATE_UNKNOWN_ACCOUNT or GS_CREATE_FILE (the file cannot be
    // changed; it stays as it was).
    uint32_t AddCharacter(const std::vector<uint8_t>& accountId, const std::u16string& name,
                          const std::vector<uint8_t>& summary, std::vector<uint8_t>* id);
    // For routines: the opening record of the connection whose [keyed]
    // section plays (null in the other sections), and an end to the section
    // that plays (its further lines are skipped).
    const GsRecord* KeyedRecord() const;
    void EndSection();
    // For routines: sends the client on (426) to the mission on the
    // redirect's server; false (nothing sent) without a redirect.
    bool SendOn(CMprSession* session, uint32_t mission);
    // The local world's travel: a connection to any other mission is sent
    // on (message 426) to this mission on the server of the 24-byte address
    // record, as a player-versus-player map whose connections the client
    // may reconnect to; a connection to this mission is asked to keep its
    // reconnect record (message 403). Mission 877 (the default): neither.
    void SetRedirect(uint32_t mission, const std::vector<uint8_t>& address24);
    // Before Start; 0 (the default): no pings of its own.
    void SetPingInterval(unsigned ms);

    bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0);
    uint16_t Port() const { return m_peer.Port(); }
    void Stop();

    // To every connection (keyed ones at once, the others after the key).
    void Send(const MprMessage& message) { m_peer.Send(message); }
    void SendRaw(const std::vector<uint8_t>& bytes) { m_peer.SendRaw(bytes.data(), bytes.size()); }
    void SendResult(uint32_t transactionId, uint32_t error);
    void SendReason(uint32_t reason);
    void SendText(uint32_t a, uint32_t b, const std::u16string& first, const std::u16string& second);
    void SendPing(uint32_t ms);
    // The frame-time query; the client's answer is followed by a ping of
    // the round trip.
    void AskFrameTime();
    void DropAll() { m_peer.DropAll(); }

    std::vector<MprMessage> TakeReceived() { return m_peer.TakeReceived(); }
    // Every opening record read, accepted or not, in order.
    std::vector<GsRecord> Records();
    GsStats Stats();
    MprStats PeerStats() { return m_peer.Stats(); }

    struct Impl;

private:
    Impl* m_impl;
    CMprServer m_peer;
};

// Character creation (gscreation.cpp): a connection whose record names
// the creation game type (word a) builds a character. Its routines:
//   - `run creation` (first in [keyed]) does nothing on any other
//     connection; on a creation one it sends 399 (the instance is ready),
//     names the character being built (161 of kind 64, and its profession
//     by 184), gives it the player's inventory with the starter pieces of
//     profession 1 (composite items of the catalogue's worn parts) in the
//     equip slots of head, torso, legs, hands and feet,
//     and ends the section, so the world's lines are not sent;
//   - `run profession` (in [on 102] {campaign, profession}) sends the new
//     profession (184), destroys the pieces (353 {0, item}) and adds those
//     of the new profession (357, 321, then 353 {item, 0}); the new
//     pieces keep the colours dyed so far;
//   - `run dye` (in [on 138] {equip slot, colour}) sends the piece of the
//     equip slot again with the colour (357) and names it changed (353
//     {item, item}); an equip slot of 9 or more or a colour of 14 or more
//     is refused (logged), as is a profession outside 1-10;
//   - `run create` (in [on 145]) makes the character (397, or 400 with
//     why not), and `run travel` (in [on 184]) sends the character made
//     on to the map it asks for on the redirect's server (426).
inline constexpr uint32_t GS_MISSIONS = 877;  // mission ids below this
inline constexpr uint32_t GS_GAME_TYPE_CREATION = 11;  // the login server's LS_GAME_TYPE_CREATION
inline constexpr uint32_t GS_CREATION_AGENT = 3;
// The piece of profession p in equip slot piece k (0-4: equip slots 4, 2,
// 3, 6 and 5).
inline constexpr uint32_t GS_CREATION_PIECES = 5;
inline uint32_t GsCreationPiece(uint32_t profession, uint32_t k) {
    return 6000 + profession * 10 + k;
}
// The composite parts the pieces are, by piece (tools/dataset/layout.py
// CREATION_PIECE_PARTS): hood, coat, trousers, gloves, boots.
inline constexpr uint32_t GS_CREATION_PIECE_PARTS[GS_CREATION_PIECES] = {24, 28, 29, 23, 25};
void GsCreationRegister(CGsServer& server);

// The player's inventory in the local world (the data set's
// PLAYER_INVENTORY), which the item routines answer for.
inline constexpr uint32_t GS_PLAYER_INVENTORY = 1;
// Adds the item routines (gsitems.cpp): `item-move`, answering the
// client's 120 with 334, and `item-destroy`, answering 111 with 353.
// Every server has them.
void GsItemsRegister(CGsServer& server);
