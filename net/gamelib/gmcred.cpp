/*
 * Builds the byte strings behind an account's login and hashes them with SHA-1. The digest from
 * the credential hash is the input to the challenge, which binds it to one pair of client and
 * server values. The access adjustment stands apart and only sets bits in the caller's two flag
 * sets.
 */
#include "net/gamelib/gmcred.h"

#include "base/crypt/crypt.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/mem.h"

void GmCredentialHash(const char16_t* email, const char16_t* password,
                      uint8_t digest[GM_CREDENTIAL_DIGEST_BYTES]) {
    ASSERT(email);
    ASSERT(password);
    ASSERT(digest);
    // The hashed bytes are the UTF-16 little-endian units themselves.
    uint8_t work[2 * (GM_CREDENTIAL_PASSWORD_CHARS + GM_CREDENTIAL_EMAIL_CHARS)];
    size_t units = 0;
    // The limit is tested before the character is read, so a password filling all 100 places needs
    // no terminator. units runs on into the next loop, which puts the address directly behind the
    // password.
    for (size_t i = 0; i < GM_CREDENTIAL_PASSWORD_CHARS && password[i]; ++i)
        ByteStoreLe16(work + 2 * units++, uint16_t(password[i]));
    for (size_t i = 0; i < GM_CREDENTIAL_EMAIL_CHARS && email[i]; ++i) {
        char16_t ch = email[i];
        // Only these 26 letters are lowered; an accented capital is hashed as it stands.
        if (ch >= u'A' && ch <= u'Z')
            ch = char16_t(ch + (u'a' - u'A'));
        ByteStoreLe16(work + 2 * units++, uint16_t(ch));
    }
    CryptHash(CRYPT_ALG_SHA1, digest, work, 2 * units);
    MemZero(work, sizeof work);  // the password stays on the stack no longer than needed
}

void GmCredentialChallenge(uint32_t clientValue, uint32_t serverValue,
                           const uint8_t hash[GM_CREDENTIAL_DIGEST_BYTES],
                           uint8_t digest[GM_CREDENTIAL_DIGEST_BYTES]) {
    ASSERT(hash);
    ASSERT(digest);
    uint8_t values[8];
    ByteStoreLe32(values, clientValue);
    ByteStoreLe32(values + 4, serverValue);
    const CryptPiece pieces[] = {{values, sizeof values}, {hash, GM_CREDENTIAL_DIGEST_BYTES}};
    CryptHashPieces(CRYPT_ALG_SHA1, digest, pieces, 2);
}

void GmAdjustAccountAccess(uint64_t* first, uint64_t* second, uint32_t accountType) {
    ASSERT(first);
    ASSERT(second);
    if (!(*first & (uint64_t(1) << 62)))
        return;
    // 0x2D is 0x3F without bits 1 and 4, so these two types gain less.
    if (accountType == 10 || accountType == 12) {
        *first |= 0x2D;
    } else {
        *first |= 0x3F;
        *second |= (uint64_t(1) << 17) | (uint64_t(1) << 32);
    }
}
