// The local login server: the server's side of the login protocol
// (protocol 3), which the client's login code is tested against on a
// loopback address.
//
// It runs on the local message peer (tools/msgpeer), which speaks the key
// exchange and the encrypted stream from the server's side; this module
// adds the protocol: its message tables in the peer's terms, written from
// the server's side and sharing no code with the client, and the answers:
//   - after the client's machine message (2), the welcome (1) with the
//     server value that the credential proofs are made against;
//   - after the CRC of the client's login data file (35), the configured
//     transfer in chunks of at most 4096 bytes and an empty chunk, unless
//     the client's CRC is already the transfer's;
//   - a login (56) by game token: the character summaries (7), the account
//     preference blob (22), the account status (20), the account reply (17)
//     and the result (3, 0), or 3 with LS_ERROR_BAD_TOKEN;
//   - for an account with a matrix card, the challenge (34) before the
//     result; the answer (50) is right when it is the digits of the
//     challenged cells in order (else LS_ERROR_BAD_MATRIX_ANSWER; any
//     answer of an account without a card is taken), and is never logged;
//   - the accepted terms' version (38) becomes the account's;
//   - the account requests: e-mail and password changes checked against
//     the credential hash of the account (a bad proof answers
//     LS_ERROR_BAD_PROOF), the preference upload gathered from its size and
//     chunks, district counts (26), character choice (17 and 8), redirects
//     (9), account texts (5), character deletion (7) and rename (42), and
//     3 with 0 for the rest.
// A character marked for renaming is listed with the value 107 in its
// summary (else 0, playable); a rename refuses a name any character has
// (LS_ERROR_NAME_TAKEN) or one that is no name (LS_ERROR_BAD_NAME), and
// clears the mark. With an accounts file, deletions and renames reach the
// file through WorldAccountsUpdate (a failure answers LS_ERROR_ACCOUNTS_FILE
// and changes nothing) and the server's accounts follow what was written;
// so does a change of e-mail (an address that is not printable ASCII
// without blanks answers LS_ERROR_BAD_EMAIL). An account creation (4)
// carries the new account's e-mail and credential hash, never its password:
// an address some account has already (any letter case) answers
// LS_ERROR_EMAIL_TAKEN, a malformed one LS_ERROR_BAD_EMAIL; else the
// account is made with fresh ids and token (in the file too, the hash in
// place of the password), and the connection is the new account's.
// Accounts and their characters are a small data set the test gives
// (LsAccount). A test can hold the answers to a message id, send any
// message itself, and drop every connection.
//
// Everything the client sends is outside input: the peer ends a session
// that breaks the protocol; here a value out of its range (a preference
// upload past its size, a chunk without its size) ends it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dataset/worldaccounts.h"
#include "tools/msgpeer/msgpeer.h"

// A connection opens with a hello in clear before the key exchange:
// u32 0x000C0400, u32 build, u32 program id, u32 4.
inline constexpr size_t LS_HELLO_BYTES = 16;
inline constexpr uint32_t LS_HELLO_MAGIC = 0x000C0400;
inline constexpr uint32_t LS_ERROR_BAD_TOKEN = 14;
inline constexpr uint32_t LS_ERROR_BAD_PROOF = 13;
inline constexpr uint32_t LS_ERROR_UNKNOWN_CHARACTER = 21;
// Ours.
inline constexpr uint32_t LS_ERROR_NAME_TAKEN = 22;
inline constexpr uint32_t LS_ERROR_BAD_NAME = 23;
inline constexpr uint32_t LS_ERROR_ACCOUNTS_FILE = 24;
inline constexpr uint32_t LS_ERROR_BAD_MATRIX_ANSWER = 25;
inline constexpr uint32_t LS_ERROR_BAD_EMAIL = 26;
inline constexpr uint32_t LS_ERROR_EMAIL_TAKEN = 27;
inline constexpr uint32_t LS_VALUE_PLAYABLE = 0;
inline constexpr uint32_t LS_VALUE_RENAME = 107;

struct LsCharacter {
    std::u16string name;
    std::vector<uint8_t> id;    // 16 bytes
    std::vector<uint8_t> data;  // at most 64 bytes of summary
    bool rename = false;        // must be renamed before it plays
};

struct LsAccount {
    std::u16string email;
    std::u16string password;
    // The credential hash (20 bytes) where the password is not known;
    // empty: made from the password.
    std::vector<uint8_t> credentialHash;
    std::vector<uint8_t> token;  // the game token (16 bytes) that logs it in
    uint32_t region = 1;
    uint32_t accountType = 3;
    uint32_t status = 0;  // the account status word of reply 20 (e-mail validation)
    uint32_t termsVersion = 0x22;  // the accepted terms of use, the byte value of reply 17
    uint64_t accessA = 0;
    uint64_t accessB = 0;
    std::vector<uint8_t> accountId;  // 16 bytes
    std::vector<std::pair<uint16_t, uint16_t>> features;
    std::vector<uint8_t> prefs;
    std::vector<LsCharacter> characters;
    std::vector<std::u16string> texts;  // the seven account texts
    // Sent with every login as friend answers and presence.
    std::vector<WorldFriend> friends;
    // A security matrix card (81 digits) and the three cells a login is
    // challenged with (reply 34); empty: none.
    std::vector<uint8_t> matrixCard;
    std::vector<uint32_t> challenge;
};

// The credential hash of an account as the client makes it: SHA-1 over the
// UTF-16LE units of the password and then of the e-mail lowered (A-Z only).
std::vector<uint8_t> LsCredentialHash(const std::u16string& email, const std::u16string& password);

// An account of the local world's accounts file, as this server keeps it.
LsAccount LsAccountFromWorld(const WorldAccount& world);

// The transfer form of a login data file: {u32 n, u32 CRC-32, stream}.
std::vector<uint8_t> LsMakeFilterTransfer(const std::vector<uint8_t>& data);

// The login protocol's tables in the peer's terms.
const MprChannel& LsChannel();

// The game type of the home redirect the client asks for a creation
// connection with; the game server reads it from the opening record.
inline constexpr uint32_t LS_GAME_TYPE_CREATION = 11;

class CLsServer {
public:
    CLsServer();
    ~CLsServer();
    CLsServer(const CLsServer&) = delete;
    CLsServer& operator=(const CLsServer&) = delete;

    // Before Start.
    void AddAccount(const LsAccount& account);
    void SetFilterTransfer(const std::vector<uint8_t>& transfer);
    void SetWelcome(uint32_t serverValue, uint32_t welcomeValue);
    // The welcome value alone (the territory the client is told).
    void SetWelcomeValue(uint32_t welcomeValue);
    void SetDistrictCounts(const std::vector<std::pair<uint8_t, uint8_t>>& items);
    void SetGameAddress(const std::vector<uint8_t>& address24);
    // A home redirect (41) of the creation game type, the client's request
    // for a character-creation connection, goes to this mission (the
    // world's), keeping its type; 877 (the default): to the mission it
    // names, like every redirect.
    void SetCreationMission(uint32_t mission);
    // Answers every key exchange with a code packet carrying code.
    void SetKeyCode(uint32_t code);
    // The local world's accounts file that deletions and renames change.
    void SetAccountsFile(const std::string& path);

    bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0);
    uint16_t Port() const { return m_peer.Port(); }
    void Stop();

    // Answers to this message id wait until released (then go out at once).
    void Hold(uint16_t id);
    void Release(uint16_t id);
    // Sends a message to every keyed connection.
    void Send(const MprMessage& message) { m_peer.Send(message); }
    // Stream bytes as they stand (malformed messages).
    void SendRaw(const std::vector<uint8_t>& bytes) { m_peer.SendRaw(bytes.data(), bytes.size()); }
    void DropAll() { m_peer.DropAll(); }
    std::vector<MprMessage> TakeReceived() { return m_peer.TakeReceived(); }
    MprStats Stats() { return m_peer.Stats(); }
    // What the server holds now (after the client's changes).
    LsAccount Account(size_t index);
    size_t AccountCount();
    uint32_t Logouts();

    struct Impl;

private:
    Impl* m_impl;
    CMprServer m_peer;
};
