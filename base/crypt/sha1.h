// SHA-1 (FIPS 180-4) as a streaming state: Init, any number of Update
// calls, Final. The result is the five 32-bit words of the hash; how they
// become bytes is the caller's choice (see CryptHash).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/crypt/mdblock.h"

inline constexpr size_t SHA1_WORDS = 5;

struct Sha1State {
    uint32_t h[SHA1_WORDS];  // chaining value
    uint64_t bytes;          // message length so far
    uint8_t block[64];       // pending bytes: bytes % 64 of them
    MdBlockProc proc;        // the method's block function
};

// Starts a hash with the fastest method the processor has.
void Sha1Init(Sha1State* state);
// Starts a hash with the given method, which must be available.
void Sha1InitWith(Sha1State* state, ShaMethod method);
void Sha1Update(Sha1State* state, const void* data, size_t bytes);
// Pads, finishes and writes the hash words; the state is spent.
void Sha1Final(Sha1State* state, uint32_t words[SHA1_WORDS]);
