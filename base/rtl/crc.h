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
