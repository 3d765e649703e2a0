// The map vocabulary: one record per mission (every explorable area,
// outpost and mission map is a "mission" here), the chapters with their
// texts and worlds, the worlds of the world map with their grids, and the
// world map's chunk, parchment and satellite images.
//
// A mission id indexes the mission table; MISSIONS (877) is "no mission",
// also where a record names another mission (its successor) and in the
// lists of chapters and worlds. The unnamed fields travel with the data.
// World-map images are listed for worlds 0-6 in rows of their grid; worlds
// 7 and 8 have none.
//
// Accessors assert their bounds: a mission id from a server is checked with
// ConstMissionIsValid first. The tables are generated from qv/const/data
// by tools/constgen.py; they never change, so any thread may read them.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t MISSIONS = 877;
inline constexpr uint32_t CHAPTERS = 6;
inline constexpr uint32_t WORLDS = 9;
inline constexpr uint32_t CONST_WORLDS_WITH_MISSIONS = 6;
inline constexpr uint32_t CONST_WORLDS_WITH_IMAGES = 7;

// Mission flags.
enum : uint32_t {
    MISSION_FLAG_USE_SUCCESSOR = 0x8000000,  // travel and information use the successor
};

// One mission: 31 words in the game data's order.
struct ConstMissionClientData {
    uint32_t chapter;  // 0-5
    uint32_t unknown1;
    uint32_t region;  // grouping on the world map, 0-27
    uint32_t type;    // 0-21
    uint32_t flags;   // MISSION_FLAG_...
    uint32_t fileId;  // the map's file, 0 none
    uint32_t partyMin;
    uint32_t partySize;  // compared with the party's size
    uint32_t unknown8;
    uint32_t partyLimit2;  // compared together with the party size
    uint32_t unknown10;
    uint32_t unknown11;
    uint32_t levelMin;
    uint32_t levelMax;
    uint32_t unknown14;
    uint32_t successor;    // a mission id, MISSIONS for none
    uint32_t position[2];  // x, y of the map's icon on the world map
    uint32_t area1[4];     // x0, y0, x1, y1 in world-map coordinates
    uint32_t area2[4];
    uint32_t fileId2;  // 0 none
    uint32_t unknown27;
    uint32_t unknown28;
    uint32_t nameTextId;  // 100298 for the missions without a name
    uint32_t descTextId;
};
static_assert(sizeof(ConstMissionClientData) == 31 * 4);

struct ConstMissionChapter {
    uint32_t missions[3];  // MISSIONS where unused
    uint32_t worldCount;
    uint32_t worlds[3];  // the first worldCount are the chapter's worlds
};

struct ConstWorld {
    uint32_t kind;  // 0-4
    uint32_t chunkCX;
    uint32_t chunkCY;
    uint32_t parchmentCX;
    uint32_t parchmentCY;
    uint32_t chunkSize;
    uint32_t satelliteCX;
    uint32_t satelliteCY;
    uint32_t originX;
    uint32_t originY;
    uint32_t width;
    uint32_t height;
};

// A cell of a world-map image grid.
struct ConstWorldMapCell {
    uint32_t x;
    uint32_t y;
};

enum ConstWorldMapImage : uint32_t {
    WORLDMAP_IMAGE_CHUNK,
    WORLDMAP_IMAGE_PARCHMENT,
    WORLDMAP_IMAGE_SATELLITE,
    WORLDMAP_IMAGES
};

// A world's list of one image kind: CX x CY file references in rows.
struct ConstWorldMapFiles {
    uint32_t count;
    const char16_t* const* files;
};
using ConstWorldMapLists = ConstWorldMapFiles[WORLDMAP_IMAGES];

const ConstMissionClientData* ConstMissionGetClientData(uint32_t index);
const ConstMissionChapter* ConstMissionGetChapterData(uint32_t index);
// The missions on a world's map (worlds 0-5).
const uint32_t* ConstMissionGetWorldMissions(uint32_t index, uint32_t* count);

uint32_t ConstChapterGetTextId(uint32_t chapter);
uint32_t ConstChapterGetTextId2(uint32_t chapter);
uint32_t ConstChapterGetTextId3(uint32_t chapter);

const ConstWorld* ConstWorldGetData(uint32_t index);
// The file reference of a world-map image; null for worlds 7 and 8, which
// have no images, whatever the cell.
const char16_t* ConstWorldMapGetChunkFile(uint32_t world, ConstWorldMapCell chunk);
const char16_t* ConstWorldMapGetParchmentFile(uint32_t world, ConstWorldMapCell chunk);
const char16_t* ConstWorldMapGetSatelliteFile(uint32_t world, ConstWorldMapCell chunk);
// The lookup over given tables: worlds past the lists' end have no images.
const char16_t* ConstWorldMapGetFile(std::span<const ConstWorld> worlds, std::span<const ConstWorldMapLists> lists,
                                     uint32_t world, ConstWorldMapImage image, ConstWorldMapCell chunk);
std::span<const ConstWorld> ConstWorldGetTable();
std::span<const ConstWorldMapLists> ConstWorldMapGetLists();

// For ids from outside: whether the asserting accessor takes them.
bool ConstMissionIsValid(uint32_t mission);
