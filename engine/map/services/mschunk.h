// Records inside map chunk payloads: a tag byte and, except at the Stripped
// stage, a u32 count of the payload bytes that follow.
//
// The Stripped form is the one the file servers deliver and is as small as
// it can be, so its records carry no size: a reader must know every record
// to get past it, and MsChunkSkip refuses that stage. At the other stages a
// record can be checked and skipped without knowing it. Tag 255 ends a list
// of records where a payload's owner says it does.
//
// Payloads come from downloads and the archive: every read here checks that
// the header, and the payload its size claims, lie before the end.
#pragma once

#include <cstdint>

template <class T>
class CArray;

// True when the next record has this tag and (not at Stripped) its payload
// fits, with its size in *size. The cursor moves past the header whenever
// the header fits, matching or not; at Stripped size must be null.
bool MsChunkReadTag(unsigned stage, const uint8_t** cursor, const uint8_t* end, unsigned tag,
                    uint32_t* size);
// The same for whatever tag comes next.
bool MsChunkReadNext(unsigned stage, const uint8_t** cursor, const uint8_t* end, unsigned* tag,
                     uint32_t* size);
// Moves past the next record, header and payload; never at Stripped.
bool MsChunkSkip(unsigned stage, const uint8_t** cursor, const uint8_t* end);
// Appends a record header; *sizePos (when given) is where the size field
// lies, for MsChunkPatchSize once the payload is written.
void MsChunkWriteTag(unsigned stage, unsigned tag, uint32_t size, unsigned* sizePos,
                     CArray<uint8_t>* buffer);
// Sets the size field at sizePos to the bytes written after it.
void MsChunkPatchSize(unsigned stage, unsigned sizePos, CArray<uint8_t>* buffer);
