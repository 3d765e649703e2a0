// SHA-256 (FIPS 180-4) as a streaming state: Init, any number of Update
// calls, Final. The result is the eight 32-bit words of the hash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/crypt/mdblock.h"

inline constexpr size_t SHA256_WORDS = 8;

struct Sha256State {
    uint32_t h[SHA256_WORDS];  // chaining value
    uint64_t bytes;            // message length so far
    uint8_t block[64];         // pending bytes: bytes % 64 of them
    MdBlockProc proc;          // the method's block function
};

// Starts a hash with the fastest method the processor has.
void Sha256Init(Sha256State* state);
// Starts a hash with the given method, which must be available.
void Sha256InitWith(Sha256State* state, ShaMethod method);
void Sha256Update(Sha256State* state, const void* data, size_t bytes);
// Pads, finishes and writes the hash words; the state is spent.
void Sha256Final(Sha256State* state, uint32_t words[SHA256_WORDS]);
