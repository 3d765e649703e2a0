// The local world's accounts, as tools/dataset/make_dataset.py writes them
// ("accounts.txt"), read alike by the portal peer, the login server and the
// game server so that one sign-in carries through all three.
//
//   # comment
//   account EMAIL PASSWORD PORTAL-USER-ID GAME-TOKEN ACCOUNT-ID
//   character CHARACTER-ID NAME...
//   summary HEX
//
// Ids and tokens are 16 bytes in 32 hex digits; a character belongs to the
// account above it and its name runs to the end of the line; a summary line
// gives the character above it its summary blob (1 to 64 bytes). The file is
// outside input: it is bounded (size, accounts, characters, text lengths)
// and a line that does not parse refuses the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t WORLD_ID_BYTES = 16;
inline constexpr size_t WORLD_FILE_MAX_BYTES = 1 << 20;
inline constexpr size_t WORLD_ACCOUNTS_MAX = 256;
inline constexpr size_t WORLD_CHARACTERS_MAX = 64;  // per account
inline constexpr size_t WORLD_NAME_MAX = 19;        // a character name's characters
inline constexpr size_t WORLD_TEXT_MAX = 63;        // e-mail and password
inline constexpr size_t WORLD_SUMMARY_MAX_BYTES = 64;

struct WorldCharacter {
    std::u16string name;
    std::vector<uint8_t> id;
    std::vector<uint8_t> summary;  // the character summary blob, empty for none
};

struct WorldAccount {
    std::u16string email;
    std::u16string password;
    std::vector<uint8_t> portalUserId;
    std::vector<uint8_t> token;
    std::vector<uint8_t> accountId;
    std::vector<WorldCharacter> characters;
};

// False with *error set when the file cannot be read or does not parse.
bool WorldAccountsRead(const std::string& path, std::vector<WorldAccount>* out,
                       std::string* error);
// The same from text (tests).
bool WorldAccountsParse(const std::string& text, std::vector<WorldAccount>* out,
                        std::string* error);
