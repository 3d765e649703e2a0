/*
 * Answers lookups into constant tables compiled in from the generated includes: missions,
 * chapters, worlds and world-map images. Table sizes are checked at compile time and callers'
 * indices are asserted at run time. Mission ids and image files lie in flat arrays, so a world's
 * part is found by adding up the sizes of the worlds before it: for images once at compile time,
 * for missions on each call. The image getters share one lookup that also takes tables from
 * outside.
 */
#include "qv/const/constmission.h"

#include <array>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

struct ConstChapterText {
    uint32_t textId;
    uint32_t textId2;
    uint32_t textId3;
};

#include "qv/const/tool/chapter.inc"
#include "qv/const/tool/mission.inc"
#include "qv/const/tool/missionchapter.inc"
#include "qv/const/tool/world.inc"
#include "qv/const/tool/worldchunk.inc"
#include "qv/const/tool/worldmission.inc"
#include "qv/const/tool/worldmissioncount.inc"
#include "qv/const/tool/worldparchment.inc"
#include "qv/const/tool/worldsatellite.inc"

// A table that gains or loses a row without its constant being changed stops the build.
static_assert(std::size(s_missionClientData) == MISSIONS && std::size(s_missionChapterData) == CHAPTERS &&
              std::size(s_chapterText) == CHAPTERS && std::size(s_worldData) == WORLDS &&
              std::size(s_worldMissionCount) == CONST_WORLDS_WITH_MISSIONS);

// The grid of each image kind, and the texts its bounds assert with.
struct ImageKind {
    uint32_t ConstWorld::*cx;
    uint32_t ConstWorld::*cy;
    const char* textX;
    const char* textY;
};
// Rows follow the order of ConstWorldMapImage, which indexes them; a new image kind needs its row
// here and its flat array in MakeLists.
constexpr ImageKind IMAGE_KINDS[WORLDMAP_IMAGES] = {
    {&ConstWorld::chunkCX, &ConstWorld::chunkCY, "chunk.x < worldData.chunkCX", "chunk.y < worldData.chunkCY"},
    {&ConstWorld::parchmentCX, &ConstWorld::parchmentCY, "chunk.x < worldData.parchmentCX",
     "chunk.y < worldData.parchmentCY"},
    {&ConstWorld::satelliteCX, &ConstWorld::satelliteCY, "chunk.x < worldData.satelliteCX",
     "chunk.y < worldData.satelliteCY"},
};

constexpr uint32_t Cells(const ConstWorld& world, ConstWorldMapImage image) {
    return world.*IMAGE_KINDS[image].cx * (world.*IMAGE_KINDS[image].cy);
}

// The flat lists hold the imaged worlds' grids one after the other.
constexpr std::array<ConstWorldMapLists, CONST_WORLDS_WITH_IMAGES> MakeLists() {
    std::array<ConstWorldMapLists, CONST_WORLDS_WITH_IMAGES> lists{};
    // One cursor per image kind, in enum order. Each moves on by a world's cell count: world 0 has
    // 16 x 32 = 512 chunk cells, so world 1's chunk list starts at entry 512.
    const char16_t* const* flat[WORLDMAP_IMAGES] = {s_worldChunkFiles, s_worldParchmentFiles, s_worldSatelliteFiles};
    for (uint32_t w = 0; w < CONST_WORLDS_WITH_IMAGES; ++w) {
        for (uint32_t i = 0; i < WORLDMAP_IMAGES; ++i) {
            uint32_t count = Cells(s_worldData[w], ConstWorldMapImage(i));
            lists[w][i] = {count, flat[i]};
            flat[i] += count;
        }
    }
    return lists;
}
constexpr std::array<ConstWorldMapLists, CONST_WORLDS_WITH_IMAGES> s_worldMapLists = MakeLists();
// World 6 is the last with images, with 128 chunk, 8 parchment and 8 satellite cells. Its lists
// must end exactly where the flat arrays do, so grids that disagree with the number of files fail
// to compile.
static_assert(s_worldMapLists[6][WORLDMAP_IMAGE_CHUNK].files + 128 == std::end(s_worldChunkFiles) &&
              s_worldMapLists[6][WORLDMAP_IMAGE_PARCHMENT].files + 8 == std::end(s_worldParchmentFiles) &&
              s_worldMapLists[6][WORLDMAP_IMAGE_SATELLITE].files + 8 == std::end(s_worldSatelliteFiles));

// Sums the counts before world. With 362 ids for world 0 and 15 for world 1, world 2 starts at
// 377; passing the number of worlds gives the total, which the assertion below compares with the
// array.
constexpr uint32_t FirstMission(uint32_t world) {
    uint32_t first = 0;
    for (uint32_t w = 0; w < world; ++w)
        first += s_worldMissionCount[w];
    return first;
}
static_assert(FirstMission(CONST_WORLDS_WITH_MISSIONS) == std::size(s_worldMissionIds));

const ConstChapterText& Chapter(uint32_t chapter) {
    ASSERT_TEXT(chapter < CHAPTERS, "chapter < CHAPTERS");
    return s_chapterText[chapter];
}

}  // namespace

const ConstMissionClientData* ConstMissionGetClientData(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_missionClientData), "index < arrsize(s_missionClientData)");
    return &s_missionClientData[index];
}

const ConstMissionChapter* ConstMissionGetChapterData(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_missionChapterData), "index < arrsize(s_missionChapterData)");
    return &s_missionChapterData[index];
}

// The ids have no end mark, so the caller must stop at *count; the next world's ids follow
// directly.
const uint32_t* ConstMissionGetWorldMissions(uint32_t index, uint32_t* count) {
    ASSERT_TEXT(index < std::size(s_worldMissionCount), "index < arrsize(s_worldMissions)");
    ASSERT(count);
    *count = s_worldMissionCount[index];
    return &s_worldMissionIds[FirstMission(index)];
}

uint32_t ConstChapterGetTextId(uint32_t chapter) {
    return Chapter(chapter).textId;
}

uint32_t ConstChapterGetTextId2(uint32_t chapter) {
    return Chapter(chapter).textId2;
}

uint32_t ConstChapterGetTextId3(uint32_t chapter) {
    return Chapter(chapter).textId3;
}

const ConstWorld* ConstWorldGetData(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_worldData), "index < arrsize(s_worldData)");
    return &s_worldData[index];
}

std::span<const ConstWorld> ConstWorldGetTable() {
    return s_worldData;
}

std::span<const ConstWorldMapLists> ConstWorldMapGetLists() {
    return s_worldMapLists;
}

const char16_t* ConstWorldMapGetFile(std::span<const ConstWorld> worlds, std::span<const ConstWorldMapLists> lists,
                                     uint32_t world, ConstWorldMapImage image, ConstWorldMapCell chunk) {
    ASSERT_TEXT(world < worlds.size(), "world < WORLDS");
    ASSERT(image < WORLDMAP_IMAGES);
    // Worlds that have a record but no lists end here, before the cell is checked.
    if (world >= lists.size())
        return nullptr;
    const ConstWorld& worldData = worlds[world];
    const ImageKind& kind = IMAGE_KINDS[image];
    // Both coordinates need their own check: in a grid 16 wide, x 16 in row 0 would give offset
    // 16, which is the cell (0, 1) and would pass the offset check.
    ASSERT_TEXT(chunk.x < worldData.*kind.cx, kind.textX);
    ASSERT_TEXT(chunk.y < worldData.*kind.cy, kind.textY);
    const ConstWorldMapFiles& files = lists[world][image];
    const uint32_t offset = chunk.y * (worldData.*kind.cx) + chunk.x;
    // Catches a list with fewer entries than its grid, which is possible with tables given by the
    // caller.
    ASSERT_TEXT(offset < files.count, "offset < files.count");
    return files.files[offset];
}

const char16_t* ConstWorldMapGetChunkFile(uint32_t world, ConstWorldMapCell chunk) {
    return ConstWorldMapGetFile(s_worldData, s_worldMapLists, world, WORLDMAP_IMAGE_CHUNK, chunk);
}

const char16_t* ConstWorldMapGetParchmentFile(uint32_t world, ConstWorldMapCell chunk) {
    return ConstWorldMapGetFile(s_worldData, s_worldMapLists, world, WORLDMAP_IMAGE_PARCHMENT, chunk);
}

const char16_t* ConstWorldMapGetSatelliteFile(uint32_t world, ConstWorldMapCell chunk) {
    return ConstWorldMapGetFile(s_worldData, s_worldMapLists, world, WORLDMAP_IMAGE_SATELLITE, chunk);
}

bool ConstMissionIsValid(uint32_t mission) {
    return mission < std::size(s_missionClientData);
}
