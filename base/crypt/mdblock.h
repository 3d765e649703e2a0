// The block framing shared by SHA-1 and SHA-256: 64-byte blocks, input fed
// in pieces of any size, and the final padding with the message length in
// bits, big-endian, in the last eight bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Compresses `count` consecutive 64-byte blocks into the chaining value h.
using MdBlockProc = void (*)(uint32_t* h, const uint8_t* blocks, size_t count);

// The ways the hashes can run. Init picks the fastest the processor has;
// tests and benchmarks set them side by side through InitWith, and every
// method gives the same hash. Plain: portable code; Extensions: the
// processor's SHA instructions.
enum class ShaMethod { Plain, Extensions };

bool ShaMethodAvailable(ShaMethod method);

// block holds the bytes % 64 pending bytes of a message *bytes long.
void MdUpdate(uint32_t* h, uint8_t block[64], uint64_t* bytes, const void* data, size_t count,
              MdBlockProc proc);
void MdFinal(uint32_t* h, uint8_t block[64], uint64_t bytes, MdBlockProc proc);
