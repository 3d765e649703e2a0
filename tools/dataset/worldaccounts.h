// The local world's accounts, as tools/dataset/make_dataset.py writes them
// ("accounts.txt"), read alike by the portal peer, the login server and the
// game server so that one sign-in carries through all three.
//
//   # comment
//   territory N
//   account EMAIL PASSWORD PORTAL-USER-ID GAME-TOKEN ACCOUNT-ID
//   (PASSWORD: the password itself, or 40 hex digits: the account's
//   credential hash, as accounts made by the login server keep it)
//   region N
//   terms N
//   mailstatus N
//   feature ID COUNT
//   character CHARACTER-ID NAME...
//   summary HEX
//   rename
//   friend CATEGORY STATUS FRIEND-NAME CHARACTER NAME...
//   matrix DIGITS CELL CELL CELL
//   secondfactor CODE
//
// The optional lines the login server sends: the file-wide territory of
// its welcome (0 to 6, at most once; 0 without), and per account (each at
// most once, after its account line) the home region (0 to 6), the version
// of the terms of use it accepted (0 to 255) and its e-mail validation
// status (0 to 3), each 0 without; and any number of account features (at
// most WORLD_FEATURES_MAX, ids and counts 0 to 65535; feature 1 counts the
// account's extra character slots).
//
// Ids and tokens are 16 bytes in 32 hex digits; a character belongs to the
// account above it and its name runs to the end of the line; a summary line
// gives the character above it its summary blob (1 to 64 bytes), a rename
// line marks it as needing a new name before it can play. A friend
// line gives the account above it an entry of its friend list: category 1
// (friends) or 2 (ignored), presence status 0 to 3, the friend's
// account-level name (one word) and the name of the character they play
// (to the end of the line); at most WORLD_FRIENDS_MAX an account. A matrix
// line (at most once an account) gives it a security matrix card: the 81
// digits printed on it (row by row, 9 by 9) and the three cells (0 to 80)
// its logins are challenged with. A secondfactor line (at most once an
// account) makes the portal ask its sign-ins for that code (1 to
// WORLD_SECOND_FACTOR_MAX letters and digits); the login and game servers
// read past it. The file is
// outside input: it is bounded (size, accounts, characters, text lengths)
// and a line that does not parse refuses the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline constexpr size_t WORLD_ID_BYTES = 16;
inline constexpr size_t WORLD_FILE_MAX_BYTES = 1 << 20;
inline constexpr size_t WORLD_ACCOUNTS_MAX = 256;
inline constexpr size_t WORLD_CHARACTERS_MAX = 64;  // per account
inline constexpr size_t WORLD_NAME_MAX = 19;        // a character name's characters
inline constexpr size_t WORLD_TEXT_MAX = 63;        // e-mail and password
inline constexpr size_t WORLD_HASH_BYTES = 20;      // a credential hash
inline constexpr size_t WORLD_SUMMARY_MAX_BYTES = 64;
inline constexpr uint32_t WORLD_REGION_MAX = 6;          // territories and regions
inline constexpr uint32_t WORLD_TERMS_MAX = 255;
inline constexpr uint32_t WORLD_MAIL_STATUS_MAX = 3;
inline constexpr size_t WORLD_FRIENDS_MAX = 64;  // per account
inline constexpr size_t WORLD_FEATURES_MAX = 16;  // per account
inline constexpr uint32_t WORLD_FRIEND_STATUS_MAX = 3;
inline constexpr size_t WORLD_MATRIX_CELLS = 81;
inline constexpr size_t WORLD_MATRIX_CHALLENGE = 3;
inline constexpr size_t WORLD_SECOND_FACTOR_MAX = 16;

struct WorldCharacter {
    std::u16string name;
    std::vector<uint8_t> id;
    std::vector<uint8_t> summary;  // the character summary blob, empty for none
    bool rename = false;           // must be renamed before it plays
};

struct WorldFriend {
    uint32_t category = 1;  // 1 friends, 2 ignored
    uint32_t status = 0;    // presence 0-3
    std::u16string friendName;
    std::u16string characterName;
};

struct WorldAccount {
    std::u16string email;
    std::u16string password;            // empty when the hash stands for it
    std::vector<uint8_t> passwordHash;  // the credential hash, or empty
    std::vector<uint8_t> portalUserId;
    std::vector<uint8_t> token;
    std::vector<uint8_t> accountId;
    uint32_t homeRegion = 0;
    uint32_t termsVersion = 0;  // of the terms of use it accepted
    uint32_t mailStatus = 0;    // e-mail validation status
    std::vector<WorldCharacter> characters;
    std::vector<WorldFriend> friends;
    std::vector<std::pair<uint16_t, uint16_t>> features;  // {id, count}
    std::vector<uint8_t> matrixCard;   // 81 digit values 0-9; empty: no card
    std::vector<uint32_t> challenge;  // the three challenged cells, with a card
    std::u16string secondFactor;      // the portal's second factor; empty: none
};

// False with *error set when the file cannot be read or does not parse.
// territory, when given, gets the file's territory.
bool WorldAccountsRead(const std::string& path, std::vector<WorldAccount>* out,
                       std::string* error, uint32_t* territory = nullptr);
// The same from text (tests).
bool WorldAccountsParse(const std::string& text, std::vector<WorldAccount>* out,
                        std::string* error, uint32_t* territory = nullptr);

// The file's text for the accounts (the comment lines given first); what
// WorldAccountsParse reads back as the same accounts.
std::string WorldAccountsFormat(const std::vector<WorldAccount>& accounts, uint32_t territory,
                                const std::string& leadingComments);

// The one way the servers change the file, so that writers never undo one
// another's changes and readers see the whole old or the whole new file:
// under an exclusive flock on the side lock file PATH.lock, the file is read
// again, change is applied to what was read (every other account and line
// kept; the comments at its top too), the whole file is written to a
// temporary file in its folder and renamed into place. out then gets what
// was written. False with *error set, and the file as it was, when the file
// cannot be read, the change refuses (its own error) or the write fails.
using WorldAccountsChange = bool (*)(std::vector<WorldAccount>* accounts, void* context, std::string* error);
bool WorldAccountsUpdate(const std::string& path, WorldAccountsChange change, void* context,
                         std::vector<WorldAccount>* out, std::string* error);
