// Map files: one chunk container per map, read, converted and created
// through one chunk table.
//
// A map file is a chunk container ("fftk", base/services/riff.h). Each map
// component keeps its data in a chunk of its own, and may have a second
// chunk beside it that lists the archive files it needs (the dependency
// list). Chunks exist in three stages: Raw (edit data), Stripped (the
// compact form the file servers deliver) and Bloated (the runtime form that
// the client makes from the Stripped one and stores in the archive beside
// it). A chunk id says all three things:
//   id = base id | kind << 24 | stage << 28,
// kind 0 the data, 1 the dependency list; the Bloated terrain data chunk is
// 0x20000002.
//
// The chunk table binds each base id (0-22) to its component's procedures:
// create (the component without data, when a file has none), destroy, load
// and bloat (Stripped to Bloated). A map type is a stage, a container type
// and the list of base ids it holds, in the order that lets a chunk read
// what an earlier one made (Map Parameters first, Props, Zones and
// Collision before Terrain and Path, Water and Terrain before Environment,
// Environment before Sound). Three drivers walk that list:
//   MapCreate      every component made by its create procedure;
//   MapLoadImage   each chunk loaded, or created when the file lacks it;
//                  the first failure unwinds what was built, in reverse;
//   MapConvert     each chunk of one stage bloated into the next; a bloat
//                  that writes nothing copies the payload.
// The client creates, loads and converts only MAP_TYPE_CLIENT maps.
//
// Outside input: map images come from downloads and the archive. Every
// chunk, record header, size and name is checked against its bytes; a bad
// one fails its chunk with a log line ("Map '%s' corrupt chunk '...'"),
// never an assertion. A map stored in the archive may name only archive
// files in its dependency lists: a name that is a disk path fails the list,
// so a downloaded map cannot make the props, textures or tiles it names
// open local files. Asserts are for the caller's arguments only.
#pragma once

#include <cstdint>

template <class T>
class CArray;
struct MsProgress;
struct CMap;

enum : unsigned {
    MAP_STAGE_RAW = 0,
    MAP_STAGE_STRIP = 1,
    MAP_STAGE_BLOAT = 2,
    MAP_STAGES = 3,
};

enum : unsigned {
    MAP_TYPE_CLIENT = 0,
    MAP_TYPE_EDIT = 1,
    MAP_TYPE_SERVER = 2,
    MAP_TYPE_CLIENT_EDIT = 3,
    MAP_TYPES = 4,
};

enum : unsigned {
    MAP_CHUNK_KIND_DATA = 0,
    MAP_CHUNK_KIND_DEPENDENCIES = 1,
    MAP_CHUNK_KINDS = 2,
};
inline constexpr unsigned TYPE_SHIFT = 24;

// Base ids of the chunk table.
enum : unsigned {
    MAP_CHUNK_HEADER = 0,
    MAP_CHUNK_EDITOR_OLD = 1,
    MAP_CHUNK_TERRAIN = 2,
    MAP_CHUNK_ZONES = 3,
    MAP_CHUNK_PROPS = 4,
    MAP_CHUNK_OBSOLETE_1 = 5,
    MAP_CHUNK_WATER = 6,
    MAP_CHUNK_MISSION = 7,
    MAP_CHUNK_PATH = 8,
    MAP_CHUNK_ENVIRONMENT = 9,
    MAP_CHUNK_LOCATIONS = 10,
    MAP_CHUNK_OBSOLETE_2 = 11,
    MAP_CHUNK_PARAMETERS = 12,
    MAP_CHUNK_EDITOR = 13,
    MAP_CHUNK_COLLISION = 14,
    MAP_CHUNK_LIGHT = 15,
    MAP_CHUNK_SHORE = 16,
    MAP_CHUNK_SIGHT = 17,
    MAP_CHUNK_SOUND = 18,
    MAP_CHUNK_CUBEMAP = 19,
    MAP_CHUNK_VISDATA = 20,
    MAP_CHUNK_OCCLUDERS = 21,
    MAP_CHUNK_NAVMESH = 22,
    MAP_CHUNK_IDS = 23,
};

inline constexpr uint32_t MAP_HEADER_SIGNATURE = 0x39871124;
inline constexpr uint32_t MAP_HEADER_VERSION = 3;
inline constexpr uint32_t MAP_PATH_SIGNATURE = 0x29939830;
inline constexpr uint32_t MAP_PATH_SIGNATURE_OLD = 0x76981124;  // accepted when reading
inline constexpr uint32_t MAP_PATH_VERSION = 1;
inline constexpr unsigned MAP_PATH_MAX_CHARS = 259;  // a dependency name, terminator excluded

uint32_t MapChunkId(unsigned baseId, unsigned kind, unsigned stage);

// The size of a map without a file, or of one whose chunk is missing: the
// width and height of its rectangle in world units.
struct MapDims {
    float x;
    float y;
};

// Rewrites one dependency name into dst (dstChars characters with the
// terminator) while a map is converted.
using MapNameMapper = void (*)(const char16_t* name, char16_t* dst, unsigned dstChars, void* value);

CMap* MapCreate(unsigned type, const MapDims& dims, MsProgress* progress);
// Null when the image is not a map or a chunk fails (logged). name is the
// file's path: an archive pseudo path for maps of the data archive.
CMap* MapLoadImage(unsigned type, const char16_t* name, unsigned bytes, const void* data,
                   MsProgress* progress);
void MapDestroy(CMap* map);
// Converts an image to the target stage (from the stage before it) and
// appends the new image to buffer; true when every chunk converted.
bool MapConvert(const char16_t* name, unsigned bytes, const void* data, unsigned type, unsigned stage,
                MsProgress* progress, CArray<uint8_t>* buffer, MapNameMapper mapper, void* mapperValue);

// Dependency lists. names holds the names back to back, each with its
// terminator, and after the last one more terminator (an empty name). When
// archiveOnly is set, every name must be an archive pseudo path.
bool MapPathRead(unsigned bytes, const void* data, CArray<char16_t>* names, bool archiveOnly);
void MapPathWrite(const char16_t* names, CArray<uint8_t>* buffer);
bool MapPathValidateName(const char16_t* name, unsigned* length, bool archiveOnly);
