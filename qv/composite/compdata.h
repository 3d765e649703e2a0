// The composite data: the catalogue of appearance parts. For every
// composite id a descriptor and up to eleven archive file ids; for every
// race set, profession and part type the list of ids a character may
// choose. Read once at start from archive file COMPOSITE_DATA_FILE and
// kept until the process ends. Game thread only.
//
// The file, little-endian: a set count byte N; N x 11 x 20 lists (sets,
// then professions, then types) of {u16 count, count u16 ids}; then item
// records to the end, each a u32 descriptor and one u32 file id per set
// bit of bits 0-10, lowest first. Fewer than 4 bytes where a descriptor
// would start end the file; any other shortfall is corruption.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/rtl/array.h"

inline constexpr unsigned COMPOSITE_DATA_FILE = 13290;
inline constexpr unsigned COMPOSITE_FILES = 11;
inline constexpr unsigned COMPOSITE_PROFESSIONS = 11;
inline constexpr unsigned COMPOSITE_TYPES = 20;
inline constexpr unsigned COMPOSITE_TYPE_ITEM = 14;  // this type and above: worn items
// Ids are u16 in the choice lists, so the records stay below this.
inline constexpr unsigned COMPOSITE_RECORD_LIMIT = 65536;

enum : uint32_t {
    COMPOSITE_DESC_FILES = 0x7FF,       // bit k: file k present
    COMPOSITE_DESC_DYE = 1u << 11,      // dye on texture 2 without a mask file
    COMPOSITE_DESC_OVERLAY = 1u << 14,  // geometry added over the base part's
    COMPOSITE_DESC_DEV = 1u << 17,      // never in a released game
    COMPOSITE_DESC_PROFESSION_SHIFT = 18,
    COMPOSITE_DESC_TYPE_SHIFT = 22,
};

struct CompositeItem {
    uint32_t descriptor;
    uint32_t file[COMPOSITE_FILES];  // 0 where the descriptor's bit is clear
};

inline uint32_t CompositeDescType(uint32_t descriptor) {
    return descriptor >> COMPOSITE_DESC_TYPE_SHIFT;
}
inline uint32_t CompositeDescProfession(uint32_t descriptor) {
    return (descriptor >> COMPOSITE_DESC_PROFESSION_SHIFT) & 0xF;
}

// The walker's callbacks; all but readFileId may be null. readFileId hands
// the next 4 bytes of the record area, or null when fewer remain.
struct CompositeDataCallbacks {
    const uint8_t* (*readFileId)(void* user, void* cursor);
    void (*onSetCount)(void* user, unsigned count);
    void (*onList)(void* user, unsigned set, unsigned profession, unsigned type, unsigned count,
                   const uint8_t* ids);
    void (*onItem)(void* user, uint32_t descriptor);
    void (*onItemFile)(void* user, uint32_t fileId, uint32_t fileFlag);
};
// True when the data parse; false when they are corrupt (a shortfall, a
// type of 20 or more, a profession of 11 or more, a file id with bit 31, a
// list id of 0 or past the records, or too many records).
bool CompositeDataParse(const void* data, size_t bytes, const CompositeDataCallbacks& callbacks, void* user);

// Loads archive file COMPOSITE_DATA_FILE into the catalogue.
void CompositeInitialize();
// Empties the catalogue and reads the file. A file that cannot be read is
// logged and leaves the catalogue empty; a corrupt one is also deleted from
// the archive (which flushes at once), so the next start fetches it again.
// True when the catalogue was read.
bool CompositeDataLoad(uint32_t fileId);
// Reads the catalogue from bytes (what the load does after opening).
bool CompositeDataLoadBytes(const void* data, size_t bytes);
void CompositeDataClear();

// The ids of a list, with the set of the profession's chapter standing in
// for an empty list; null with *count 0 when there are none.
const uint16_t* CompositeDataLookup(uint32_t type, uint32_t set, uint32_t profession, uint32_t* count);
const uint16_t* CompositeDataGetIds(uint32_t type, uint32_t set, uint32_t profession, uint32_t* count);
// The appearance parts character creation offers (type 10 faces of sex 1,
// 11 faces of sex 0, 12 hair styles of sex 1, 13 hair styles of sex 0) for
// a race set and profession: the list of the lookup above.
enum : uint32_t {
    COMPOSITE_TYPE_FACE_1 = 10,
    COMPOSITE_TYPE_FACE_0 = 11,
    COMPOSITE_TYPE_HAIR_1 = 12,
    COMPOSITE_TYPE_HAIR_0 = 13,
};
const uint16_t* CompositeGetAppearanceCount(uint32_t type, uint32_t set, uint32_t profession, uint32_t* count);
const CompositeItem& CompositeDataGetItem(uint32_t id);
const CompositeItem* CompositeDataGetItems(uint32_t* count);
bool CompositeDataIsTextureFile(uint32_t slot);
// The archive pseudo path of a file id into path (pathLength characters).
void CompositeDataMakePath(uint32_t fileId, char16_t* path, unsigned pathLength);
// The part's type; 20 for id 0 or an id past the records. Ids from
// outside are checked with it before CompositeDataGetItem.
uint32_t CompositeDataGetType(uint32_t id);
bool CompositeDataIsItem(uint32_t id);
bool CompositeDataIsKind(uint32_t id, uint32_t profession, uint32_t type);
bool CompositeDataIsFileExcluded(uint32_t fileId);

// The archive files of the given ids, appended to files (slot order,
// duplicates kept); DEV parts add nothing.
void CompositeGetManifestFiles(unsigned count, const uint32_t* ids, CArray<uint32_t>* files);
// Those of every part from id 1 on, DEV parts skipped, textures as their
// half-resolution twins (N + 1).
void CompositeGetAllManifestFiles(CArray<uint32_t>* files);
