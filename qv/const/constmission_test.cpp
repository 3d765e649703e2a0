/*
 * Checks the mission, chapter and world lookups against known values of the compiled tables, and
 * the image lookup against made-up lists. Pinned records and counts show when a table's data or
 * field order has changed. The assertion cases name the text the accessor gives, so changing that
 * text means changing the test. The image test pairs the compiled world grids with its own lists,
 * since the lookup takes both as arguments.
 */
#include <cstddef>
#include <vector>

#include "qv/const/constmission.h"
#include "testing/testing.h"

namespace {

TEST(ConstMission, RecordsAreThirtyOneWordsInTheGameDatasOrder) {
    // Pins the layout: successor is word 15, so byte 60, and nameTextId is word 29, byte 116. A
    // field added, removed or resized ahead of them moves the offsets.
    EXPECT_EQ(sizeof(ConstMissionClientData), 31 * sizeof(uint32_t));
    EXPECT_EQ(offsetof(ConstMissionClientData, region), 2 * 4u);
    EXPECT_EQ(offsetof(ConstMissionClientData, successor), 15 * 4u);
    EXPECT_EQ(offsetof(ConstMissionClientData, position), 16 * 4u);
    EXPECT_EQ(offsetof(ConstMissionClientData, fileId2), 26 * 4u);
    EXPECT_EQ(offsetof(ConstMissionClientData, nameTextId), 29 * 4u);

    const ConstMissionClientData* m0 = ConstMissionGetClientData(0);
    EXPECT_EQ(m0->chapter, 0u);
    EXPECT_EQ(m0->type, 13u);
    EXPECT_EQ(m0->flags, 0x400u);
    EXPECT_EQ((std::vector<uint32_t>{m0->partyMin, m0->partySize, m0->unknown8, m0->partyLimit2}),
              (std::vector<uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(m0->levelMin, 1u);
    EXPECT_EQ(m0->levelMax, 20u);
    EXPECT_EQ(m0->unknown14, 1440u);
    EXPECT_EQ(m0->successor, MISSIONS);
    EXPECT_EQ(m0->nameTextId, 2920u);
    EXPECT_EQ(m0->descTextId, 2921u);
    const ConstMissionClientData* m1 = ConstMissionGetClientData(1);
    EXPECT_EQ(m1->type, 1u);
    EXPECT_EQ(m1->flags, 0x840C00C0u);
    EXPECT_EQ(m1->fileId, 176901u);
    EXPECT_EQ((std::vector<uint32_t>{m1->partyMin, m1->partySize, m1->unknown8, m1->partyLimit2}),
              (std::vector<uint32_t>{4, 4, 1, 4}));
    EXPECT_EQ(m1->position[0], 1408u);
    EXPECT_EQ(m1->position[1], 1050u);
    EXPECT_EQ(m1->nameTextId, 3008u);
    // Every successor is a mission or none.
    for (uint32_t m = 0; m < MISSIONS; ++m)
        EXPECT_TRUE(ConstMissionIsValid(ConstMissionGetClientData(m)->successor) ||
                    ConstMissionGetClientData(m)->successor == MISSIONS)
            << m;

    EXPECT_TRUE(ConstMissionIsValid(876));
    // MISSIONS is one past the last id, 876, so it must not count as valid even though records
    // carry it as their successor.
    EXPECT_FALSE(ConstMissionIsValid(MISSIONS));
    EXPECT_FALSE(ConstMissionIsValid(70000));
    EXPECT_ASSERT(ConstMissionGetClientData(MISSIONS), "index < arrsize(s_missionClientData)");
}

TEST(ConstMission, ChaptersAndTheirWorlds) {
    // missions holds all three slots, unused ones included; worlds holds just the used ones, so
    // its length is also the expected worldCount.
    struct Case {
        uint32_t chapter;
        std::vector<uint32_t> missions, worlds;
        uint32_t texts[3];
    };
    const Case cases[] = {
        {0, {248, 315, 280}, {3, 0}, {41844, 2153, 2154}},
        {1, {55, 316, 148}, {0, 1}, {41845, 2155, 40923}},
        {2, {194, 317, 416}, {2}, {41846, 40924, 40925}},
        {3, {449, 498, 514}, {4, 5}, {41847, 40926, 40927}},
        {4, {877, 877, 877}, {0, 2, 4}, {57896, 57897, 57898}},
        {5, {877, 877, 877}, {0, 2, 4}, {72577, 72578, 72579}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chapter);
        const ConstMissionChapter* data = ConstMissionGetChapterData(c.chapter);
        EXPECT_EQ(std::vector<uint32_t>(data->missions, data->missions + 3), c.missions);
        EXPECT_EQ(std::vector<uint32_t>(data->worlds, data->worlds + data->worldCount), c.worlds);
        EXPECT_EQ(ConstChapterGetTextId(c.chapter), c.texts[0]);
        EXPECT_EQ(ConstChapterGetTextId2(c.chapter), c.texts[1]);
        EXPECT_EQ(ConstChapterGetTextId3(c.chapter), c.texts[2]);
    }
    EXPECT_ASSERT(ConstMissionGetChapterData(CHAPTERS), "index < arrsize(s_missionChapterData)");
    EXPECT_ASSERT(ConstChapterGetTextId3(CHAPTERS), "chapter < CHAPTERS");

    const uint32_t counts[] = {362, 15, 168, 183, 123, 24};
    for (uint32_t world = 0; world < 6; ++world) {
        uint32_t count = 0;
        const uint32_t* ids = ConstMissionGetWorldMissions(world, &count);
        EXPECT_EQ(count, counts[world]);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_LE(ids[i], MISSIONS);
        // This list follows world 0's 362 ids in the flat array, so a wrong start offset shows as
        // wrong ids here.
        if (world == 1) {
            EXPECT_EQ(std::vector<uint32_t>(ids, ids + count),
                      (std::vector<uint32_t>{143, 145, 146, 147, 148, 149, 150, 151, 160, 161, 162, 163, 164, 165, 166}));
        }
    }
    uint32_t count;
    // World 6 has map images but no mission list, so it is the first index refused.
    EXPECT_ASSERT(ConstMissionGetWorldMissions(6, &count), "index < arrsize(s_worldMissions)");
}

TEST(ConstWorld, WorldRecords) {
    // Columns follow the field order of ConstWorld, as the vector below spells out. Worlds 7 and 8
    // repeat the records of worlds 0 and 3 and so have grids, though no image lists.
    const uint32_t rows[][12] = {
        {1, 16, 32, 4, 8, 512, 2, 4, 0, 0, 8192, 9216},  {1, 4, 8, 1, 2, 512, 1, 2, 286, 190, 1536, 1440},
        {2, 16, 12, 4, 3, 512, 2, 2, 0, 0, 6144, 4608},  {0, 4, 8, 2, 4, 512, 1, 2, 416, 256, 1632, 1280},
        {3, 16, 12, 4, 3, 512, 2, 2, 0, 0, 6144, 4608},  {3, 4, 8, 2, 4, 512, 1, 2, 384, 0, 1664, 960},
        {4, 8, 16, 2, 4, 512, 2, 4, 0, 0, 4096, 3072},   {1, 16, 32, 4, 8, 512, 2, 4, 0, 0, 8192, 9216},
        {0, 4, 8, 2, 4, 512, 1, 2, 416, 256, 1632, 1280},
    };
    for (uint32_t w = 0; w < WORLDS; ++w) {
        const ConstWorld* d = ConstWorldGetData(w);
        EXPECT_EQ((std::vector<uint32_t>{d->kind, d->chunkCX, d->chunkCY, d->parchmentCX, d->parchmentCY,
                                         d->chunkSize, d->satelliteCX, d->satelliteCY, d->originX, d->originY,
                                         d->width, d->height}),
                  std::vector<uint32_t>(rows[w], rows[w] + 12))
            << w;
    }
    EXPECT_ASSERT(ConstWorldGetData(WORLDS), "index < arrsize(s_worldData)");
    // The compiled lists: one entry per cell of each imaged world's grid.
    const uint32_t cells[7][3] = {{512, 32, 8}, {32, 2, 2}, {192, 12, 4}, {32, 8, 2},
                                  {192, 12, 4}, {32, 8, 2}, {128, 8, 8}};
    ASSERT_EQ(ConstWorldMapGetLists().size(), 7u);
    // Each count is the product of a grid's sides: world 2 has 16 x 12 = 192 chunk cells, 4 x 3 =
    // 12 parchment cells and 2 x 2 = 4 satellite cells.
    for (uint32_t w = 0; w < 7; ++w)
        for (uint32_t i = 0; i < WORLDMAP_IMAGES; ++i)
            EXPECT_EQ(ConstWorldMapGetLists()[w][i].count, cells[w][i]) << w << " " << i;
}

// Synthetic lists whose every entry is its own address show which entry a
// cell reads.
TEST(ConstWorld, ImageLookupReadsTheCellsEntryInRows) {
    // entries keeps pointers into storage, so storage must not grow once they are taken.
    std::vector<char16_t> storage(1024);
    std::vector<const char16_t*> entries;
    for (char16_t& c : storage)
        entries.push_back(&c);
    std::vector<ConstWorldMapLists> lists(7);
    // 512 is the size of world 0's chunk grid, the largest, so each list covers its grid whatever
    // the world and kind.
    for (auto& world : lists)
        for (auto& kind : world)
            kind = {512, entries.data()};
    std::span<const ConstWorld> worlds = ConstWorldGetTable();
    // storage is contiguous, so the distance from the first entry is the index that was read.
    auto entry = [&](uint32_t world, ConstWorldMapImage image, ConstWorldMapCell cell) {
        return ConstWorldMapGetFile(worlds, lists, world, image, cell) - entries[0];
    };
    EXPECT_EQ(entry(0, WORLDMAP_IMAGE_CHUNK, {15, 31}), 511);
    EXPECT_EQ(entry(0, WORLDMAP_IMAGE_CHUNK, {3, 2}), 2 * 16 + 3);
    // The row width changes with world and kind: the same cell {3, 2} is 35 in world 0's chunk
    // grid, 16 wide, and 11 in this one, 4 wide.
    EXPECT_EQ(entry(2, WORLDMAP_IMAGE_PARCHMENT, {3, 2}), 2 * 4 + 3);
    EXPECT_EQ(entry(6, WORLDMAP_IMAGE_SATELLITE, {1, 3}), 3 * 2 + 1);
    EXPECT_ASSERT(ConstWorldMapGetFile(worlds, lists, 0, WORLDMAP_IMAGE_CHUNK, {16, 0}), "chunk.x < worldData.chunkCX");
    EXPECT_ASSERT(ConstWorldMapGetFile(worlds, lists, 0, WORLDMAP_IMAGE_CHUNK, {0, 32}), "chunk.y < worldData.chunkCY");
    EXPECT_ASSERT(ConstWorldMapGetFile(worlds, lists, 1, WORLDMAP_IMAGE_PARCHMENT, {1, 0}),
                  "chunk.x < worldData.parchmentCX");
    EXPECT_ASSERT(ConstWorldMapGetFile(worlds, lists, 3, WORLDMAP_IMAGE_SATELLITE, {0, 2}),
                  "chunk.y < worldData.satelliteCY");
    // Cell {15, 31} has offset 511, which passes both grid bounds but equals the shortened count,
    // leaving the offset check to fail.
    lists[0][WORLDMAP_IMAGE_CHUNK].count = 511;  // a list shorter than its grid
    EXPECT_ASSERT(ConstWorldMapGetFile(worlds, lists, 0, WORLDMAP_IMAGE_CHUNK, {15, 31}), "offset < files.count");

    // Worlds 7 and 8 answer none before the cell is looked at.
    for (uint32_t world : {7u, 8u}) {
        // {1000, 1000} lies outside the grids these worlds do have, so null without an assertion
        // proves the order of the checks.
        EXPECT_EQ(ConstWorldMapGetChunkFile(world, {1000, 1000}), nullptr);
        EXPECT_EQ(ConstWorldMapGetParchmentFile(world, {1000, 1000}), nullptr);
        EXPECT_EQ(ConstWorldMapGetSatelliteFile(world, {1000, 1000}), nullptr);
    }
    // World 9 has no record at all, so it asserts where 7 and 8 give null.
    EXPECT_ASSERT(ConstWorldMapGetChunkFile(WORLDS, {0, 0}), "world < WORLDS");
    EXPECT_ASSERT(ConstWorldMapGetChunkFile(0, {16, 0}), "chunk.x < worldData.chunkCX");
    // The last cell of the grid passes the bounds, so this null is the table's own entry.
    EXPECT_EQ(ConstWorldMapGetChunkFile(0, {15, 31}), nullptr);  // no image file until the game data has one
}

}  // namespace
