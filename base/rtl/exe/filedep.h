// The file dependency table: which file id is current for each base id, and
// which base ids each file needs before it (a model needs its textures).
//
// The table is a file that the file servers publish under base id 0x1001:
// a u32 0, then records {u32 file id, u32 base id, u32 dependency base ids...,
// u32 0} to the end. It comes from a server, so everything in it is checked:
// a malformed table stops loading with an error code (the records read
// before stay); a record whose ids carry FILE_ID_RESERVED_BIT (never a game
// file's) or whose base id is already loaded is logged and dropped, and so
// is a dependency id with that bit; a dependency cycle is logged and broken
// where the sort meets it, so sorting always ends.
//
// One table per process, guarded by its own lock. Loading a table replaces
// the one loaded before.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

inline constexpr uint32_t FCDEP_BASE_ID = 0x1001;  // the table's own base id

// Load errors.
enum : unsigned {
    FCDEP_ERROR_SHORT = 1,      // under 4 bytes, or a record without its first 8
    FCDEP_ERROR_HEADER = 2,     // the first word is not 0
    FCDEP_ERROR_FILE_ID = 3,    // a record's file id is 0
    FCDEP_ERROR_BASE_ID = 4,    // a record's base id is 0
    FCDEP_ERROR_UNCLOSED = 5,   // the file ends inside a dependency list
    FCDEP_ERROR_TOO_MANY = 6,   // more records than FCDEP_MAX_RECORDS
};

// Records a table may hold; the table's slots are sized for its records, so
// loading and lookups stay linear up to this many.
inline constexpr uint32_t FCDEP_MAX_RECORDS = 0x100000;

struct FcDepPair {
    uint32_t fileId;
    uint32_t baseId;
};

struct FcDepSortState;

// Parses and loads a table. 0 or an FCDEP_ERROR_*.
unsigned FcDepLoad(uint32_t bytes, const void* data);
// Drops the loaded table.
void FcDepFree();

// Replaces the entries of list (base ids in baseId; fileId is ignored) by
// {file id, base id} pairs in dependency order: every file after the files
// it needs, each base id once, the first entry's files first. Base ids the
// table lacks are dropped; with noDependencies only the named files come
// out. *state holds memory that later sorts of the same pass reuse (null at
// first; free it with FcDepSortFree).
void FcDepSort(CArray<FcDepPair>* list, FcDepSortState** state, bool noDependencies);
void FcDepSortFree(FcDepSortState* state);

// Appends {file id, base id} of every record, in load order.
void FcDepGetAll(CArray<FcDepPair>* list);

// Appends the {file id, base id} pairs of a table without loading it. False
// for a malformed table, reported as "FcDep2" with the reason: 255 too
// short, 254 first word not 0, 253 file id 0, 252 base id 0, 251 list not
// closed. Pairs with FILE_ID_RESERVED_BIT are logged and skipped.
bool FcDepReadPairs(uint32_t bytes, const void* data, CArray<FcDepPair>* list);
