// CRC-32: the checksum of the data archive, the file-server protocol and the
// compressed streams.
//
// The standard reflected CRC-32 (polynomial 0xEDB88320, initial value all
// ones, final complement; the value zlib's crc32 gives). A computation can be
// continued: the previous value is complemented on entry and the result on
// exit, so CrcCompute(CrcCompute(0, a), b) is the CRC-32 of a followed by b,
// and CrcCompute(0, nothing) is 0.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t CrcCompute(uint32_t previous, const void* data, size_t bytes);

// The ways CrcCompute can run; it picks the fastest the processor has. For
// tests and benchmarks that set them side by side: every method gives the
// same result. Table: eight bytes per step through lookup tables, everywhere.
// Fold: carry-less multiplication where the processor has it; FoldWide: the
// same on 256-bit registers (from 256 bytes on). Buffers below 64 bytes go
// through the tables whatever the method.
enum class CrcMethod { Table, Fold, FoldWide };
bool CrcMethodAvailable(CrcMethod method);
// Asserts that the method is available.
uint32_t CrcComputeWith(CrcMethod method, uint32_t previous, const void* data, size_t bytes);

// The CRC-32 of A followed by B, from the CRC-32 of each and B's length. So
// the CRC of any range follows from the CRCs of the two prefixes that end
// where it starts and where it ends:
// CRC(range) = CRC(prefix to its end) ^ CrcCombine(CRC(prefix to its start), 0, range bytes).
uint32_t CrcCombine(uint32_t crcA, uint32_t crcB, uint64_t bytesB);
