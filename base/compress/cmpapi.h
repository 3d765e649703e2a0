// The program's lossless compressor for byte buffers.
//
// A stored buffer has one of three forms, and the caller always keeps both
// the data size and the stored size beside it (the stream records neither):
// - raw: stored size == data size, the bytes are the data itself. The
//   compressor falls back to it whenever compressing saves less than 4
//   bytes, so a compressed stream is always shorter than its data;
// - plain: LZ77 matches back into the output produced so far, with
//   Huffman-coded symbols in blocks that each carry their own code tables;
// - delta: as plain, and matches may also copy from an older version of the
//   same data (the old source) that both sides hold.
//
// Streams come from file servers and archives, so the decoder treats them as
// outside input: anything it cannot decode exactly (a bad code table, a
// symbol outside its alphabet, a copy from outside the data, a read past the
// stream's end) fails the call with one log line and never touches memory
// outside the caller's buffers. The caller's own duties (sizes, overlaps)
// are assertions.
#pragma once

#include <cstdint>

// Fills exactly outputBytes bytes from a stream of compressedBytes bytes.
// oldSourceData/oldSourceBytes are the old source of a delta stream (null
// and 0 otherwise). False for corrupt data; the output may then hold a
// partial result.
bool CmpDecompress(void* outputData, uint32_t outputBytes, const void* compressedData,
                   uint32_t compressedBytes, const void* oldSourceData, uint32_t oldSourceBytes);

// Whether a stored buffer of compressedBytes for outputBytes of data is a
// compressed stream in plain mode, one that expands without an old source
// (raw buffers and delta streams are not). Looks at the mode field only.
bool CmpIsPlainStream(const void* compressedData, uint32_t compressedBytes, uint32_t outputBytes);

// The most a stream of compressedBytes bytes can expand to. Every block
// costs at least its table heads and size bits and makes at most its
// symbol count of longest matches, so a size above this is a claim no stream
// of that length can meet: callers refuse it before allocating for it.
uint64_t CmpMaxDecompressedBytes(uint32_t compressedBytes);

// Compresses sourceBytes bytes into outputData, which must hold sourceBytes
// bytes; *outputBytes receives the stored size (sourceBytes for the raw form).
// Given an old source of similar size (between half and twice the source),
// writes a delta stream against it. flags must be 0.
void CmpCompress(void* outputData, uint32_t* outputBytes, const void* sourceData,
                 uint32_t sourceBytes, const void* oldSourceData, uint32_t oldSourceBytes,
                 uint32_t flags);
