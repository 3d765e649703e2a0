// Account credentials: the hash the login server knows an account by, the
// answer to its login challenge, and the widening of the account's access
// flags by account type.
//
// The credential hash is SHA-1 (in the program's digest byte order,
// base/crypt/crypt.h) over the UTF-16 little-endian units of the password
// (at most its first 100) followed directly by the e-mail address (at most
// its first 63, 'A'-'Z' lowered), without terminator: the same account
// typed with another case of its address gives the same hash.
#pragma once

#include <cstdint>

inline constexpr unsigned GM_CREDENTIAL_DIGEST_BYTES = 20;
inline constexpr unsigned GM_CREDENTIAL_PASSWORD_CHARS = 100;
inline constexpr unsigned GM_CREDENTIAL_EMAIL_CHARS = 63;

void GmCredentialHash(const char16_t* email, const char16_t* password,
                      uint8_t digest[GM_CREDENTIAL_DIGEST_BYTES]);
// SHA-1 over the client value, the server value (both little-endian) and
// the credential hash.
void GmCredentialChallenge(uint32_t clientValue, uint32_t serverValue,
                           const uint8_t hash[GM_CREDENTIAL_DIGEST_BYTES],
                           uint8_t digest[GM_CREDENTIAL_DIGEST_BYTES]);

// Only when bit 62 of the first set is on: account types 10 and 12 gain
// 0x2D in the first set; every other type gains 0x3F there and bits 17 and
// 32 in the second.
void GmAdjustAccountAccess(uint64_t* first, uint64_t* second, uint32_t accountType);
