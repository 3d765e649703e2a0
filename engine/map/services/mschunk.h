// Records inside map chunk payloads: a tag byte (below 256) and, except at
// the stripped stage, a u32 size of the body that follows. Stripped records
// are the tag alone, so a stripped payload cannot be skipped without
// knowing its records.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

enum : unsigned {
    MAP_STAGE_RAW = 0,
    MAP_STAGE_STRIP = 1,
    MAP_STAGE_BLOAT = 2,
    MAP_STAGES = 3,
};

// True when the next record carries tag and (not at the stripped stage) its
// body fits before end, with its size. The cursor moves past the head
// whenever the head fits.
bool MsChunkReadTag(unsigned stage, const uint8_t** cursor, const uint8_t* end, unsigned tag, uint32_t* size);
// Appends a record head; *sizePos (not at the stripped stage) is where its
// size lies, for MsChunkPatchSize.
void MsChunkWriteTag(unsigned stage, unsigned tag, uint32_t size, uint32_t* sizePos, CArray<uint8_t>* buffer);
// Writes the bytes appended after the size field into it.
void MsChunkPatchSize(unsigned stage, uint32_t sizePos, CArray<uint8_t>* buffer);
