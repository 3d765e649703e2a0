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
