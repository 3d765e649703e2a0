// RC4 stream cipher: the published key schedule and generator.
//
// The state is the 256-byte permutation and the two stream indices, kept in
// 32-bit words so the state can sit in records that other layers lay out.
// The keystream continues across calls: processing data in pieces gives the
// same bytes as processing it at once. Encryption and decryption are one
// operation (XOR with the keystream).
#pragma once

#include <cstddef>
#include <cstdint>

struct Rc4State {
    uint32_t i;  // stream indices, always below 256
    uint32_t j;
    uint8_t s[256];  // the permutation
};

// Runs the key schedule; the key repeats cyclically over the 256 steps.
// Empty or null key material is an assertion.
void Rc4Init(Rc4State* state, size_t bytes, const void* key);
// out = in XOR keystream; out may be in itself, but no other overlap.
void Rc4Process(Rc4State* state, size_t bytes, const void* in, void* out);
