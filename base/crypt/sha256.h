// SHA-256 (FIPS 180-4) as a streaming state: Init, any number of Update
// calls, Final. The result is the eight 32-bit words of the hash.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t SHA256_WORDS = 8;

struct Sha256State {
    uint32_t h[SHA256_WORDS];  // chaining value
    uint64_t bytes;            // message length so far
    uint8_t block[64];         // pending bytes: bytes % 64 of them
};

void Sha256Init(Sha256State* state);
void Sha256Update(Sha256State* state, const void* data, size_t bytes);
// Pads, finishes and writes the hash words; the state is spent.
void Sha256Final(Sha256State* state, uint32_t words[SHA256_WORDS]);
