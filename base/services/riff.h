// Chunk files: a typed container of chunks, read from a memory image or
// built chunk by chunk and serialised.
//
// Image: the signature "fftk", one type byte (1-8; 0 is invalid), then
// chunks back to back without padding, each a 32-bit id, a 32-bit byte
// count and that many bytes, all little-endian. There is no overall length
// and no checksum: the image ends where its last chunk ends. The container
// knows nothing of what the chunks hold; its users define the types and ids.
//
// An HRiff holds one record per chunk id, in a hash table that also keeps
// the records in the order they were added: image order for parsed chunks,
// creation order for new ones. That order is the save order, and rewriting a
// chunk keeps its place. Invariant: the container's total is 5 plus 8 + size
// for every record of nonzero size, which is exactly what RiffSave writes.
//
// Images come from downloads and the data archive, so parsing trusts
// nothing: a header that is not ours is logged and refused (null), and a
// chunk that claims more bytes than remain ends the parse with the chunks
// read so far (a truncated image is not an error). Zero-size chunks are
// dropped with a log line; a later chunk with an id already seen replaces
// the earlier one. Asserts are for the caller's mistakes only: null
// arguments, a bad type to create, and lock misuse.
//
// Locks: a chunk is idle, read-locked by one or more readers (RiffChunkRead
// to RiffChunkReadEnd) or write-locked by one writer (RiffChunkWrite to
// RiffChunkWriteEnd); reading and writing exclude each other. While
// write-locked a chunk has no content, so a save then leaves it out.
//
// Chunk data that the container copied (RiffOpen without
// RIFF_OPEN_USE_BUFFER) or wrote itself starts 8-byte aligned, so payloads
// of words and UTF-16 strings can be read in place. Chunks in a caller's
// buffer stand wherever the image puts them.
//
// No locking: a container is used by one thread at a time.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

template <class T>
class CArray;

using HRiff = HHandle;

// "fftk" as the first four bytes of an image.
inline constexpr uint32_t RIFF_SIGNATURE = 0x6B746666;
inline constexpr unsigned RIFF_HEADER_BYTES = 5;
inline constexpr unsigned RIFF_CHUNK_HEADER_BYTES = 8;
// An image of more distinct chunks is not opened (logged).
inline constexpr unsigned RIFF_MAX_CHUNKS = 65536;

enum : unsigned {
    RIFF_TYPE_INVALID = 0,
    RIFF_TYPES = 9,  // types 1 to 8 are valid
};

enum : unsigned {
    RIFF_OPEN_USE_BUFFER = 1,  // parse in the caller's buffer, which outlives the handle
    RIFF_CREATE_WRITE = 2,     // chunks may be written
    RIFF_CREATE_APPEND = 4,    // only new chunks may be written
};

// The image's type when it holds a valid header, else 0. data may be null
// only when dataBytes is 0.
unsigned RiffGetType(unsigned dataBytes, const void* data);

// Parses an image; null (logged) when dataBytes is 0 or the header is not
// valid. The flags are kept, so an opened container may also be written.
HRiff RiffOpen(unsigned flags, unsigned dataBytes, const void* data);
// An empty container for writing. type is 1 to 8.
HRiff RiffCreate(unsigned type);

// The chunk's data and size, counting one read lock; null and *bytes 0 when
// the chunk is absent or empty (no lock is counted then).
const void* RiffChunkRead(HRiff riff, uint32_t id, unsigned* bytes);
void RiffChunkReadEnd(HRiff riff, uint32_t id);

// An empty array to fill with the chunk's new content; the chunk is
// write-locked until RiffChunkWriteEnd. The array belongs to the container.
CArray<uint8_t>* RiffChunkWrite(HRiff riff, uint32_t id);
void RiffChunkWriteEnd(HRiff riff, uint32_t id);

// Appends the serialised image to out. out must not be the buffer of a
// container opened with RIFF_OPEN_USE_BUFFER.
void RiffSave(HRiff riff, CArray<uint8_t>* out);

// Packed string lists in chunk payloads: the zero-terminated string at
// *cursor, with the cursor moved past its terminator; null (cursor kept)
// when no terminator lies wholly before end. end may be any byte address:
// a character that would reach past it is never read.
const char16_t* StrListNext(const char16_t** cursor, const void* end);
const char* StrListNextA(const char** cursor, const void* end);
