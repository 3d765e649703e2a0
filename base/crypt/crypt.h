// Ciphers and hashes by algorithm number: the one stream cipher behind a key
// object, two hash functions, and the derivation of cipher key bytes.
//
// Algorithm numbers are fixed, shared with stored data and peers:
// CRYPT_ALG_SHA1 (0) and CRYPT_ALG_SHA256 (1) are hashes, CRYPT_ALG_RC4 (2)
// the only cipher. Any other number, or a hash number where a cipher is
// needed and the reverse, is an assertion: algorithm numbers come from the
// program, never from outside.
//
// Byte order of digests: SHA-256 gives the usual 32 bytes. SHA-1 gives its
// five result words each stored least significant byte first, so every
// group of 4 bytes is the reverse of the usual SHA-1 byte string; servers
// and stored hashes depend on this order.
//
// A key carries its stream position: successive CryptKeyProcess calls
// continue one keystream, and a key belongs to one user at a time (no lock).
//
// Key bytes (CryptMakeKeyBytes) fold key material of any length into 20
// bytes and pass them through a fixed keyless mixing step whose constants
// live in cryptsettings.h; 20 bytes of material fold to themselves, so the
// same call gives the mixing step alone.
#pragma once

#include "base/rtl/array.h"

#include <cstddef>
#include <cstdint>

enum : unsigned {
    CRYPT_ALG_SHA1 = 0,
    CRYPT_ALG_SHA256 = 1,
    CRYPT_ALG_RC4 = 2,
    CRYPT_ALGS
};

inline constexpr size_t CRYPT_SHA1_DIGEST_BYTES = 20;
inline constexpr size_t CRYPT_SHA256_DIGEST_BYTES = 32;
inline constexpr size_t CRYPT_KEY_BYTES = 20;  // output of CryptMakeKeyBytes

// Byte array for the outputs of this module. Interim, until the program's
// growable array is available: it offers the same accessors, so switching
// is a change of type.

class CCryptKey;
// Interim: a key is reached through this pointer until the handle table is
// available; then it becomes a handle of type "HCryptKey".
using HCryptKey = CCryptKey*;

struct CryptPiece {
    const void* data;
    size_t bytes;
};

// digest receives CRYPT_SHA1_DIGEST_BYTES or CRYPT_SHA256_DIGEST_BYTES.
void CryptHash(unsigned algorithm, void* digest, const void* data, size_t bytes);
// The pieces hashed in order as one message.
void CryptHashPieces(unsigned algorithm, void* digest, const CryptPiece* pieces, size_t count);

// A new key from key material (at least 1 byte); close it with CryptKeyClose.
HCryptKey CryptKeyCreate(unsigned algorithm, size_t bytes, const void* data);
// out's count becomes bytes: each input byte XOR the next keystream byte.
// data may be out's own storage only when out already holds bytes bytes.
void CryptKeyProcess(HCryptKey key, CArray<uint8_t>* out, size_t bytes, const void* data);
void CryptKeyClose(HCryptKey key);

// 20 key bytes for the cipher from key material of any length (at least 1).
void CryptMakeKeyBytes(unsigned algorithm, size_t bytes, const void* data, CArray<uint8_t>* out);
