// Fixed constants of key derivation, kept together so they are set in one
// place and nowhere else.
//
// The key-byte mixing step (CryptMakeKeyBytes) is shared with the servers:
// a derived key only decrypts on the other side when both use the same
// K1-K5 and M1-M3. The values below are PLACEHOLDERS chosen for this build
// (each spells its own name in ASCII so it is recognisable in a dump); they
// must be replaced with the values the servers use before the client talks
// to a real server. Test peers built from this tree include this header and
// so agree with the client whatever the values are.
//
// The seed mix of CBigNum::Random only shapes the client's secret exponent,
// which never leaves the client; it need not match anything, but it lives
// here too so that every derivation constant has one home.
//
// tools/gen_crypt_vectors.py reads these values to compute the test tables
// in base/crypt/testdata; rerun it after changing any of them.
#pragma once

#include <cstdint>

// True while the values below are this build's placeholders; code that
// connects to real servers can report it.
inline constexpr bool CRYPT_SETTINGS_ARE_PLACEHOLDERS = true;

// Key-byte mixing: additive constants K1-K5 and selection masks M1-M3.
inline constexpr uint32_t CRYPT_KEYMIX_K1 = 0x504B3031;  // PLACEHOLDER "PK01"
inline constexpr uint32_t CRYPT_KEYMIX_K2 = 0x504B3032;  // PLACEHOLDER "PK02"
inline constexpr uint32_t CRYPT_KEYMIX_K3 = 0x504B3033;  // PLACEHOLDER "PK03"
inline constexpr uint32_t CRYPT_KEYMIX_K4 = 0x504B3034;  // PLACEHOLDER "PK04"
inline constexpr uint32_t CRYPT_KEYMIX_K5 = 0x504B3035;  // PLACEHOLDER "PK05"
inline constexpr uint32_t CRYPT_KEYMIX_M1 = 0x504D3031;  // PLACEHOLDER "PM01"
inline constexpr uint32_t CRYPT_KEYMIX_M2 = 0x504D3032;  // PLACEHOLDER "PM02"
inline constexpr uint32_t CRYPT_KEYMIX_M3 = 0x504D3033;  // PLACEHOLDER "PM03"

// Mixed into each seed digit on the first pass of CBigNum::Random.
inline constexpr uint32_t BIGNUM_RANDOM_SEED_MIX = 0x50525331;  // PLACEHOLDER "PRS1"

// The Diffie-Hellman parameters of the message connection's key exchange:
// generator, 512-bit prime and the server's public value, as 32-bit digits,
// least significant first. They belong to the servers; these are
// PLACEHOLDERS of our own (the prime is the first above the ASCII text
// "QV PLACEHOLDER DH PRIME - NOT THE SERVERS' ...", with its top bit set).
// The local message peer (tools/msgpeer) holds the secret exponent that
// matches the public value; the client never does.
inline constexpr uint32_t MSG_DH_VERSION = 1;
inline constexpr uint32_t MSG_DH_GENERATOR = 5;  // PLACEHOLDER
inline constexpr uint32_t MSG_DH_PRIME_DIGITS[16] = {  // PLACEHOLDER
    0x20505265, 0x52204448, 0x4F4C4445, 0x41434548,
    0x5620504C, 0x53272051, 0x52564552, 0x45205345,
    0x54205448, 0x2D204E4F, 0x494D4520, 0x48205052,
    0x45522044, 0x484F4C44, 0x4C414345, 0xD1562050,
};
inline constexpr uint32_t MSG_DH_SERVER_PUBLIC_DIGITS[16] = {  // PLACEHOLDER
    0x14611BA9, 0x3AB57443, 0x096FF300, 0x69DD34CE,
    0xA1D5D36F, 0x084F5962, 0xA03E6816, 0x9460945C,
    0xCA0D997E, 0xF19EBD01, 0x5CED50C8, 0x570F7972,
    0x419333EE, 0x4C730EA5, 0x238814AA, 0x08112FEE,
};
