/*
 * Builds map images with a Python generator, runs them through the create, load and convert
 * drivers, and checks the resulting map, the log and the progress positions. A test joins JSON
 * chunk descriptions, turns them into image bytes with Generate, and hands those to Load or
 * MapConvert; some converted images are then loaded again. Bad images must end in a null map or
 * false plus a log line, while bad caller arguments must assert. The model texture mode is state
 * outside the map: a load sets it and MapDestroy returns it to 0, so a test has to release its
 * maps.
 */
#include "engine/map/mapfile.h"

#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/map/mapint.h"
#include "engine/map/navmesh/pebinding.h"
#include "engine/map/services/msprogress.h"
#include "engine/map/terrain/terrain.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "testing/testing.h"

namespace {

// Maps are written by our generator, tools/dataset/mapgen.py, from a JSON
// request: a list of chunks, each {base, stage, and one of header, params,
// names, records, hex}.
std::string Generate(const std::string& chunksJson, unsigned type = 3) {
    // The type is the container type byte. 3 is what a client map needs, and another value gives a
    // well-formed container that a client load must refuse.
    return TestRunReference("tools/dataset/mapgen.py",
                            "{\"op\": \"write\", \"type\": " + std::to_string(type) + ", \"chunks\": [" +
                                chunksJson + "]}");
}

// No stage is given here or in kParams, and both are read as Bloated chunks: the generator's
// default is stage 2. A Stripped image has to spell out "stage": 1.
const std::string kHeader = "{\"base\": 0, \"header\": true}";
// JSON has no hex numbers, so flags are decimal: 33554433 is 0x02000001, a level of 2 in the top
// byte, which loads unchanged. The rectangle is 24576 / 3072 = 8 terrain chunks on a side.
const std::string kParams =
    "{\"base\": 12, \"params\": {\"rect\": [0, 0, 24576, 24576], \"flags\": 33554433}}";

// An Environment chunk of one record a table whose sky gradient is name 0.
const std::string kEnvironmentSky =
    R"({"base": 9, "stage": 2, "environment": {"cloud": [[0, 0, 0, 0, 0, null]], "post": [[0, 0, 0, [0, 0, 0]]],)"
    R"("haze": [[[0, 0, 0], 0, 0, 0, 0]], "light": [[[0, 0, 0], 0, [0, 0, 0], 0]], "extra": [null],)"
    R"("sky": [[0, 0, null, null, null, 0, 0, 0, 0]], "wind": [[0, 0, 0, 0]], "global": [[0, 0, 0, 0, 0, 0, 0, 0], 0],)"
    R"("water": [[0, 0, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], 0, 0, null, null]]}})";

// Makes a data chunk from raw payload bytes. The hex goes into the request as it stands, which
// lets a test write payloads that are too short or malformed.
std::string Chunk(unsigned base, const std::string& hex, unsigned stage = 2) {
    return "{\"base\": " + std::to_string(base) + ", \"stage\": " + std::to_string(stage) + ", \"hex\": \"" +
           hex + "\"}";
}

// Makes a dependency list chunk. In namesJson a string is a disk name and a number is an archive
// file id. extra lands between the names and the closing brace, so it must begin with a comma, as
// in ", \"version\": 2".
std::string Names(unsigned base, const std::string& namesJson, unsigned stage = 2,
                  const std::string& extra = "") {
    return "{\"base\": " + std::to_string(base) + ", \"stage\": " + std::to_string(stage) +
           ", \"names\": " + namesJson + extra + "}";
}

std::u16string ArchiveName(uint32_t fileId) {
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    return path;
}

// The number of names in a double-terminated list.
unsigned CountNames(const char16_t* names) {
    unsigned count = 0;
    // The outer loop stops at an empty name and the inner one steps just past a terminator, so
    // "ab\0c\0\0" counts 2. Without the extra terminator at the end this would read past the list.
    for (const char16_t* p = names; *p; ++count)
        while (*p++) {
        }
    return count;
}

// The caller owns map, which is null after a failed load; most tests pass it straight to a
// MapHolder. Each log entry is a level and its text.
struct Loaded {
    CMap* map;
    std::vector<std::pair<int, std::u16string>> log;
};

// The log reader is opened before the load, so that the load's own lines reach it. Callers often
// pass a temporary image that is gone when the map is inspected, so the names and data a map keeps
// must not point into the image.
Loaded Load(const std::string& image, const std::u16string& name = u"maps/test.map", MsProgress* progress = nullptr) {
    MsProgress own;
    MsProgressInit(&own, nullptr, nullptr);
    LogQueueNode* reader = LogQueueOpen(0);
    CMap* map = MapLoadImage(MAP_TYPE_CLIENT, name.c_str(), unsigned(image.size()), image.data(),
                             progress ? progress : &own);
    auto log = TestLogRead(reader);
    LogQueueClose(reader);
    return {map, log};
}

// Destroys the map at the end of the scope, also when a failed ASSERT leaves the test early, and
// accepts the null of a failed load. There must be one holder per map, since a copy would destroy
// it a second time.
struct MapHolder {
    explicit MapHolder(CMap* m) : map(m) {}
    ~MapHolder() {
        if (map)
            MapDestroy(map);
    }
    CMap* map;
};

}  // namespace

TEST(MapFile, ChunkIdsJoinBaseKindAndStage) {
    // 2 | 0 << 24 | 2 << 28 is 0x20000002. The asserts below try the first values that no longer
    // fit: a base id of 1 << 24 would run into the kind bits, and a stage of 16 would be shifted
    // out of the 32-bit id.
    EXPECT_EQ(MapChunkId(MAP_CHUNK_TERRAIN, MAP_CHUNK_KIND_DATA, MAP_STAGE_BLOAT), 0x20000002u);
    EXPECT_EQ(MapChunkId(MAP_CHUNK_PATH, MAP_CHUNK_KIND_DEPENDENCIES, MAP_STAGE_STRIP), 0x11000008u);
    EXPECT_ASSERT(MapChunkId(1u << 24, 0, 0), "baseId < (1 << TYPE_SHIFT)");
    EXPECT_ASSERT(MapChunkId(0, 0, 16), "stage < 16");
    EXPECT_EQ(std::u16string(s_chunkInfo[MAP_CHUNK_PARAMETERS].name), u"Map Parameters");
    EXPECT_EQ(std::u16string(s_stageText[MAP_STAGE_STRIP]), u"Stripped");
    EXPECT_EQ(std::u16string(s_typeText[MAP_CHUNK_KIND_DEPENDENCIES]), u"Dependencies");
    const MapTypeInfo& client = MapGetTypeInfo(MAP_TYPE_CLIENT);
    // The count is also the number of equal progress steps in a client load, so a chunk added to
    // this list changes the figures in ProgressMovesChunkByChunk as well.
    EXPECT_EQ(client.count, 19u);
    EXPECT_EQ(client.stage, MAP_STAGE_BLOAT);
    EXPECT_EQ(client.containerType, 3u);
    EXPECT_EQ(MapGetTypeInfo(MAP_TYPE_EDIT).count, 21u);
    EXPECT_EQ(MapGetTypeInfo(MAP_TYPE_SERVER).count, 9u);
    EXPECT_EQ(MapGetTypeInfo(MAP_TYPE_SERVER).chunks[3].flags, 1u);
    EXPECT_ASSERT(MapGetTypeInfo(MAP_TYPES), "type < MAP_TYPES");
}

TEST(MapFile, CreateMakesEveryComponentOfAClientMap) {
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    // The rectangle is centred on the origin: a width of 6144 gives -3072 to 3072. The flags come
    // out as 0x03000020, which is also what a file with flags 0x03000000 loads to in
    // ParameterLevelSetsTheTextureMode.
    MapHolder held(MapCreate(MAP_TYPE_CLIENT, MapDims{6144, 6144}, &progress));
    CMap* map = held.map;
    EXPECT_EQ(map->params.rect.x0, -3072.0f);
    EXPECT_EQ(map->params.rect.y1, 3072.0f);
    EXPECT_EQ(map->params.flags, 0x03000020u);
    // The casts give the list a single element type; without them the range would hold pointers to
    // unrelated types and not compile.
    for (const void* component : {(const void*)map->terrain, (const void*)map->zones, (const void*)map->props,
                                  (const void*)map->path, (const void*)map->navMesh, (const void*)map->environment,
                                  (const void*)map->sound, (const void*)map->sight, (const void*)map->shore,
                                  (const void*)map->water, (const void*)map->light, (const void*)map->collision,
                                  (const void*)map->occluders})
        EXPECT_TRUE(component);
    EXPECT_FALSE(map->visData);  // created by nothing
    EXPECT_EQ(map->zones->terrain, map->terrain);
    // Create leaves this link null although the map has an environment. Loading a file with an
    // Environment chunk sets it, which LoadGivesEachChunkItsDataAndNames checks.
    EXPECT_EQ(map->zones->environment, nullptr);
    EXPECT_FALSE(PeIsLoaded(map->navMesh));
    EXPECT_ASSERT(MapCreate(MAP_TYPES, MapDims{6144, 6144}, &progress), "type < MAP_TYPES");
}

// What a client map's file lacks, and what the loader makes of it.
TEST(MapFile, LoadHandlesMissingAndPartialChunks) {
    // The expected texts are parts of log lines, so some leave out the leading map name. The
    // Stripped-only case fails because the stage belongs to the chunk id: the load looks for
    // header 0x20000000, not 0x10000000. The last case has two bytes where a list header takes
    // five, and that fails the map even though a missing Water chunk would not.
    struct Case {
        const char* what;
        std::string chunks;
        bool loads;
        const char16_t* logged;
    } cases[] = {
        {"no header", kParams, false, u"Map 'maps/test.map' missing chunk 'Header Bloated Data'"},
        {"header and parameters only", kHeader + "," + kParams, true, nullptr},
        {"header of another version", "{\"base\": 0, \"header\": true, \"version\": 2}," + kParams, false,
         u"Map incorrect header version (found 2, expected 3)"},
        {"header of another signature", "{\"base\": 0, \"header\": true, \"signature\": 1}," + kParams, false,
         u"Map 'maps/test.map' corrupt chunk 'Header Bloated Data'"},
        {"stripped chunks only", "{\"base\": 0, \"stage\": 1, \"header\": true}", false,
         u"missing chunk 'Header Bloated Data'"},
        {"parameters too short", kHeader + "," + Chunk(12, "efee435902"), false,
         u"corrupt chunk 'Map Parameters Bloated Data'"},
        {"a terrain this build cannot import", kHeader + "," + kParams + "," + Chunk(2, "01"), false,
         u"corrupt chunk 'Terrain Bloated Data'"},
        {"a list without its header", kHeader + "," + kParams + "," +
                                          "{\"base\": 6, \"kind\": 1, \"hex\": \"3098\"}", false,
         u"corrupt chunk 'Water Bloated Dependencies'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded loaded = Load(Generate(c.chunks));
        MapHolder held(loaded.map);
        EXPECT_EQ(loaded.map != nullptr, c.loads);
        if (c.logged) {
            EXPECT_TRUE(TestLogHas(loaded.log, 2, c.logged));
        }
    }
}

TEST(MapFile, NotAMapIsRefused) {
    std::string notRiff = "RIFF....";
    LogQueueNode* reader = LogQueueOpen(0);
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    // The log shows a pseudo path as its file id in six hex digits, here 0x0001f4, while a disk
    // name such as 'm' is printed as it is.
    const std::u16string name = ArchiveName(0x1f4);
    EXPECT_FALSE(MapLoadImage(MAP_TYPE_CLIENT, name.c_str(), unsigned(notRiff.size()), notRiff.data(), &progress));
    // This image is a proper container, but of type 2 where a client map needs 3. Load and
    // conversion must both refuse it, and the conversion must leave the buffer empty.
    std::string wrongType = Generate(kHeader, 2);
    EXPECT_FALSE(MapLoadImage(MAP_TYPE_CLIENT, u"m", unsigned(wrongType.size()), wrongType.data(), &progress));
    CArray<uint8_t> out;
    EXPECT_FALSE(MapConvert(u"m", unsigned(wrongType.size()), wrongType.data(), MAP_TYPE_CLIENT, 2, &progress, &out,
                            nullptr, nullptr));
    EXPECT_EQ(out.Count(), 0u);
    auto log = TestLogRead(reader);
    LogQueueClose(reader);
    EXPECT_TRUE(TestLogHas(log, 2, u"Map '0x0001f4' is not a valid riff type"));
    EXPECT_TRUE(TestLogHas(log, 2, u"Map 'm' is not a valid riff type"));
}

TEST(MapFile, LoadGivesEachChunkItsDataAndNames) {
    const std::string chunks = kHeader + "," + kParams + "," +
                               // Water: only the list, so data is null
                               Names(6, "[\"a.dds\", \"b.dds\"]") + "," +
                               // Shore: data (no chains) and no list
                               Chunk(16, "524F48530300000000000000FF00000000") + "," +
                               // Sound: a list whose last name has no terminator,
                               // and defaults naming its second name and none
                               Names(18, "[\"one\", \"two\", \"thr\"]", 2, ", \"terminated\": false") + "," +
                               Chunk(18, "646E736D02000000" "000100FFFF" "010000" "FF") + "," +
                               // Environment: both
                               Names(9, "[\"sky\"]") + "," + kEnvironmentSky;
    Loaded loaded = Load(Generate(chunks));
    MapHolder held(loaded.map);
    ASSERT_TRUE(loaded.map);
    CMap* map = loaded.map;
    EXPECT_EQ(map->water->reflectQuality, 1u);  // an empty payload: high
    // Both of the water's names reached it: too few for noise frames.
    EXPECT_TRUE(TestLogHas(loaded.log, 2, u"Water chunk with 2 of 32 noise frame names: the frames are plain"));
    EXPECT_TRUE(map->shore->chains.empty());
    ASSERT_TRUE(map->sound->blendDefault);
    // The cut-off third name is dropped without failing the list, and the names before it keep
    // their indices, so the default still finds the second one.
    EXPECT_EQ(std::u16string(map->sound->blendDefault), u"two");
    EXPECT_FALSE(map->sound->dominantDefault);
    ASSERT_TRUE(map->environment->global.settings.sky.gradient);
    EXPECT_EQ(std::u16string(map->environment->global.settings.sky.gradient), u"sky");
    EXPECT_EQ(map->zones->environment, map->environment);
    // Chunks the file lacks were created; VisData's create makes nothing.
    ASSERT_TRUE(map->props);
    EXPECT_EQ(map->props->propArray.Count(), 0u);
    EXPECT_FALSE(map->visData);
    EXPECT_EQ(map->params.rect.x1, 24576.0f);
    EXPECT_EQ(map->terrain->mapRect.x1, 24576.0f);
    EXPECT_EQ(map->params.flags, 0x02000001u);
    EXPECT_EQ(ModelGetTextureMode(), 0);
}

TEST(MapFile, ArchiveMapsNameOnlyArchiveFiles) {
    const std::string diskList = kHeader + "," + kParams + "," + Names(4, "[500, \"/etc/passwd\"]");
    // 65281 is the first id whose pseudo path has a second word above 256: its words are 256 and
    // 257, by the arithmetic in ConvertedStrippedMapLoads.
    const std::string archiveList = kHeader + "," + kParams + "," + Names(4, "[500, 65281]");
    const std::u16string archiveName = ArchiveName(0x1234);
    {
        // The bytes here are the same as in the last block, where they load. Only the name of the
        // map file differs, and that name decides whether the list is held to archive names.
        Loaded loaded = Load(Generate(diskList), archiveName);
        MapHolder held(loaded.map);
        EXPECT_FALSE(loaded.map);
        EXPECT_TRUE(TestLogHas(loaded.log, 2, u"MapPath: Invalid filename '/etc/passwd'"));
        EXPECT_TRUE(TestLogHas(loaded.log, 2, u"Map '0x001234' corrupt chunk 'Props Bloated Dependencies'"));
    }
    {
        Loaded loaded = Load(Generate(archiveList), archiveName);
        MapHolder held(loaded.map);
        ASSERT_TRUE(loaded.map);
        EXPECT_FALSE(TestLogHas(loaded.log, 2, u"corrupt chunk"));
    }
    {
        // A map from disk is the developer's own: its list may name files.
        Loaded loaded = Load(Generate(diskList));
        MapHolder held(loaded.map);
        ASSERT_TRUE(loaded.map);
        EXPECT_FALSE(TestLogHas(loaded.log, 2, u"corrupt chunk"));
    }
}

TEST(MapFile, ParameterLevelSetsTheTextureMode) {
    // The top byte of the flags is the level. Level 0 is raised to 1 and level 2 stays as it is,
    // both with texture mode 0. Levels 3 and 0xff keep their top byte, gain bit 0x20 and switch
    // the texture mode to 1.
    struct Case {
        uint32_t flags;
        uint32_t loadedFlags;
        int textureMode;
    } cases[] = {
        {0x00000000, 0x01000000, 0},
        {0x02000001, 0x02000001, 0},
        {0x03000000, 0x03000020, 1},
        {0xff000000, 0xff000020, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string params = "{\"base\": 12, \"params\": {\"rect\": [0, 0, 3072, 3072], \"flags\": " +
                                   std::to_string(c.flags) + "}}";
        Loaded loaded = Load(Generate(kHeader + "," + params));
        ASSERT_TRUE(loaded.map);
        EXPECT_EQ(loaded.map->params.flags, c.loadedFlags);
        EXPECT_EQ(ModelGetTextureMode(), c.textureMode);
        // Destroyed by hand instead of through a MapHolder, because the next line checks that the
        // mode is back at 0 once the map is gone.
        MapDestroy(loaded.map);
        EXPECT_EQ(ModelGetTextureMode(), 0);
    }
}

TEST(MapFile, ParametersOutsideAnyTerrainFailTheirChunk) {
    // Inverted, empty, wider than 63 chunks (193536 units), not finite.
    for (const char* rect : {"[0, 0, -1, 10]", "[0, 0, 3072, 0]", "[0, 0, 196608, 3072]", "[0, 0, 3072, 193537]",
                             "[0, 0, Infinity, 3072]"}) {
        // The limit holds for each side: 196608 is 64 * 3072, one chunk too many, and 193537 is a
        // single unit too many. Infinity is not standard JSON, so that case depends on the
        // generator's parser accepting it.
        SCOPED_TRACE(rect);
        const std::string params =
            std::string("{\"base\": 12, \"params\": {\"rect\": ") + rect + ", \"flags\": 0}}";
        Loaded loaded = Load(Generate(kHeader + "," + params));
        EXPECT_FALSE(loaded.map);
        EXPECT_TRUE(TestLogHas(loaded.log, 2, u"corrupt chunk 'Map Parameters Bloated Data'"));
    }
}

TEST(MapFile, GuidIsKeyedByTheFileName) {
    const std::string params = "{\"base\": 12, \"params\": {\"rect\": [0, 0, 3072, 3072], \"flags\": 0, "
                               "\"guid\": [1, 2, 3, 4]}}";
    const std::string image = Generate(kHeader + "," + params);
    Loaded a = Load(image, u"maps/a.map");
    Loaded b = Load(image, u"maps/b.map");
    MapHolder ha(a.map), hb(b.map);
    ASSERT_TRUE(a.map && b.map);
    // Both maps come from the same bytes, so the file name is the only thing that can make their
    // guids differ.
    EXPECT_NE(a.map->params.guid[0], b.map->params.guid[0]);
    // The key is one word: the guid words keep their differences.
    EXPECT_EQ(a.map->params.guid[0] ^ a.map->params.guid[1], 1u ^ 2u);
}

// Nineteen chunks, each 1/19 of the load; the terrain bloat's two halves
// subdivide its share when a map is converted.
TEST(MapFile, ProgressMovesChunkByChunk) {
    // Static, so that the callback below can reach it without a capture. It outlives the test and
    // is therefore cleared before each use.
    static std::vector<float> s_positions;
    s_positions.clear();
    MsProgress progress;
    MsProgressInit(&progress, [](uint32_t code, void* value, float position) {
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(value, &s_positions);
        s_positions.push_back(position);
    }, &s_positions);
    Loaded loaded = Load(Generate(kHeader + "," + kParams), u"maps/test.map", &progress);
    MapHolder held(loaded.map);
    ASSERT_TRUE(loaded.map);
    ASSERT_EQ(s_positions.size(), 19u);
    for (unsigned i = 0; i < 19; ++i)
        EXPECT_NEAR(s_positions[i], float(i + 1) / 19.0f, 1e-5f) << i;
    // One task is left, the root: each chunk must take its own task off the stack again, or later
    // positions would be scaled to the wrong share.
    EXPECT_EQ(progress.m_tasks.Count(), 1u);

    // Props convert in two steps of 0.9 and 0.1 of their chunk's share (a
    // stripped Props chunk without props: header, records 0, 4 and 255).
    s_positions.clear();
    // The callback is read out of progress before the call resets the struct, so it can be passed
    // back in.
    MsProgressInit(&progress, progress.callback, &s_positions);
    const std::string stripped = Generate(std::string("{\"base\": 0, \"stage\": 1, \"header\": true},") +
                                          "{\"base\": 12, \"stage\": 1, \"params\": {\"rect\": [0, 0, 3072, 3072], \"flags\": 0}}" +
                                          "," + Chunk(4, "92335839110000000400" "00ff", 1));
    CArray<uint8_t> out;
    ASSERT_TRUE(MapConvert(u"m", unsigned(stripped.size()), stripped.data(), MAP_TYPE_CLIENT, MAP_STAGE_BLOAT,
                           &progress, &out, nullptr, nullptr));
    // Nineteen chunk steps plus the two inside Props make 21. Props is third in the list, so its
    // first step lands at 2.9 / 19, its second at 3 / 19, and the end of the chunk reports 3 / 19
    // once more.
    ASSERT_EQ(s_positions.size(), 21u);
    const float share = 1.0f / 19.0f;
    EXPECT_NEAR(s_positions[2], 2 * share + 0.9f * share, 1e-5f);
    EXPECT_NEAR(s_positions[3], 3 * share, 1e-5f);
    EXPECT_NEAR(s_positions[4], 3 * share, 1e-5f);
    EXPECT_NEAR(s_positions.back(), 1.0f, 1e-5f);
}

TEST(MapFile, UnwindsInReverseWhenAChunkFails) {
    // Occluders come late in the list; a list that cannot be read fails
    // them after every other component has been built. The leak checker
    // sees anything the unwinding misses.
    const std::string chunks = kHeader + "," + kParams + "," + Names(21, "[\"x\"]", 2, ", \"version\": 2") +
                               "," +
                               Chunk(17, "5448475302000000" "0000000000" "0100000000" "0200000000" "ff00000000") +
                               "," + Chunk(20, "0102");
    // A failed load returns null, so the test has nothing to destroy and the loader itself must
    // free what it had built.
    Loaded loaded = Load(Generate(chunks));
    EXPECT_FALSE(loaded.map);
    EXPECT_TRUE(TestLogHas(loaded.log, 2, u"MapPath: Invalid version (found 2, expected 1)"));
    EXPECT_TRUE(TestLogHas(loaded.log, 2, u"corrupt chunk 'Occluders Bloated Dependencies'"));
}

// A downloaded (Stripped) map converts to the Bloated one, which loads;
// the lists come out as Python's own codec reads them.
TEST(MapFile, ConvertedStrippedMapLoads) {
    // Flags 50331648 are 0x03000000, level 3, which is why the texture mode is 1 at the end. The
    // request gives no container type, and the generator then writes the one a client map needs.
    const std::string stripped = TestRunReference("tools/dataset/mapgen.py", R"({"op": "write", "chunks": [
        {"base": 0, "stage": 1, "header": true},
        {"base": 12, "stage": 1, "params": {"rect": [0, 0, 6144, 3072], "flags": 50331648, "guid": [7, 8, 9, 10]}},
        {"base": 4, "stage": 1, "names": [500, 55295, 16777216]},
        {"base": 4, "stage": 1, "props": {"list": []}},
        {"base": 6, "stage": 1, "names": [65280]},
        {"base": 20, "stage": 1, "hex": "0102"}]})");
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    const std::u16string name = ArchiveName(0x4321);
    CArray<uint8_t> bloated;
    ASSERT_TRUE(MapConvert(name.c_str(), unsigned(stripped.size()), stripped.data(), MAP_TYPE_CLIENT,
                           MAP_STAGE_BLOAT, &progress, &bloated, nullptr, nullptr));
    EXPECT_EQ(bloated.Chunk(), 131072u);
    // The container type byte follows the four signature bytes; 3 marks a client map.
    EXPECT_EQ(bloated[4], 3u);

    // The image goes back to the generator inside a JSON string, so its bytes are written as hex
    // digits.
    std::string hex;
    for (uint8_t b : bloated) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    const std::string read = TestRunReference("tools/dataset/mapgen.py", "{\"op\": \"read\", \"image\": \"" + hex + "\"}");
    // Chunk ids of the Bloated stage; the props' names in the Python codec's
    // reading (500, 0xd7ff and 16777216 as pseudo paths).
    EXPECT_NE(read.find("\"id\": 536870912"), std::string::npos) << read;
    // The id is 0x21000004: Props, dependencies, Bloated. A file id n becomes the words (n - 1) %
    // 65280 + 256 and (n - 1) / 65280 + 256, so 500 gives 755, 256 and 16777216 gives 511, 513.
    // Adding 256 keeps both words from being zero and ending the name early. The size is a 5-byte
    // header plus three names of three 2-byte words, 5 + 18 = 23.
    EXPECT_NE(read.find("\"id\": 553648132, \"bytes\": 23, \"names\": [[755, 256], [55550, 256], [511, 513]]"),
              std::string::npos)
        << read;
    // The id is 0x20000014, base 20 in the Bloated stage, with its two payload bytes carried over
    // unchanged.
    EXPECT_NE(read.find("\"id\": 536870932, \"bytes\": 2, \"hex\": \"0102\""), std::string::npos) << read;

    // Loaded under the archive name, so the converted lists must still hold nothing but pseudo
    // paths.
    Loaded loaded = Load(std::string(reinterpret_cast<const char*>(bloated.Ptr()), bloated.Count()), name);
    MapHolder held(loaded.map);
    ASSERT_TRUE(loaded.map);
    // The props' bloated stage (its header and the records 0 to 4 and 255)
    // reads as an empty list; the water's one name is no set of frames.
    ASSERT_TRUE(loaded.map->props);
    EXPECT_EQ(loaded.map->props->propArray.Count(), 0u);
    EXPECT_TRUE(TestLogHas(loaded.log, 2, u"Water chunk with 1 of 32 noise frame names: the frames are plain"));
    EXPECT_FALSE(loaded.map->visData);  // two bytes are no visibility data: the map loads without
    EXPECT_EQ(loaded.map->params.rect.x1, 6144.0f);
    EXPECT_EQ(ModelGetTextureMode(), 1);
}

TEST(MapFile, ConvertFailsOnWhatItCannotBloat) {
    struct Case {
        const char* what;
        std::string chunks;
        const char16_t* logged;
    } cases[] = {
        {"a terrain this build cannot bloat",
         "{\"base\": 0, \"stage\": 1, \"header\": true}," + Chunk(2, "01", 1),
         u"Map 'm' corrupt chunk 'Terrain Stripped Data'"},
        {"a path without the terrain it stands on",
         "{\"base\": 0, \"stage\": 1, \"header\": true}," + Chunk(8, "01", 1), u"corrupt chunk 'Path Stripped Data'"},
        {"no header", Chunk(20, "01", 1), u"missing chunk 'Header Stripped Data'"},
        {"a disk name in an archive map",
         "{\"base\": 0, \"stage\": 1, \"header\": true}," + Names(4, "[\"c:/x\"]", 1), u"MapPath: Invalid filename 'c:/x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = Generate(c.chunks);
        MsProgress progress;
        MsProgressInit(&progress, nullptr, nullptr);
        CArray<uint8_t> out;
        LogQueueNode* reader = LogQueueOpen(0);
        // The word "disk" in the case's description selects an archive name for the map, without
        // which the disk name would be allowed. The other cases keep 'm', which the first expected
        // log text contains, so rewording a description can change what is tested.
        const std::u16string name = std::string(c.what).find("disk") != std::string::npos ? ArchiveName(9) : u"m";
        EXPECT_FALSE(MapConvert(name.c_str(), unsigned(image.size()), image.data(), MAP_TYPE_CLIENT, MAP_STAGE_BLOAT,
                                &progress, &out, nullptr, nullptr));
        auto log = TestLogRead(reader);
        LogQueueClose(reader);
        EXPECT_TRUE(TestLogHas(log, 2, c.logged));
        // A failed conversion must append nothing to the buffer, and it must still close its
        // progress tasks down to the root.
        EXPECT_EQ(out.Count(), 0u);
        EXPECT_EQ(progress.m_tasks.Count(), 1u);
    }
}

TEST(MapFile, ConvertMapsNamesThroughTheMapper) {
    const std::string image = Generate(std::string("{\"base\": 0, \"stage\": 1, \"header\": true},") +
                                       Names(6, "[\"a\", \"bb\"]", 1));
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    CArray<uint8_t> out;
    ASSERT_TRUE(MapConvert(u"m", unsigned(image.size()), image.data(), MAP_TYPE_CLIENT, MAP_STAGE_BLOAT, &progress,
                           &out,
                           [](const char16_t* name, char16_t* dst, unsigned dstChars, void*) {
                               std::u16string mapped = u"art/" + std::u16string(name);
                               // The size must be strictly below dstChars because the terminator
                               // is copied too.
                               ASSERT_LT(mapped.size(), dstChars);
                               std::copy(mapped.c_str(), mapped.c_str() + mapped.size() + 1, dst);
                           },
                           nullptr));
    Loaded loaded = Load(std::string(reinterpret_cast<const char*>(out.Ptr()), out.Count()));
    MapHolder held(loaded.map);
    ASSERT_TRUE(loaded.map);
    EXPECT_TRUE(TestLogHas(loaded.log, 2, u"Water chunk with 2 of 32 noise frame names: the frames are plain"));
    const std::string text(reinterpret_cast<const char*>(out.Ptr()), out.Count());
    // Looks for "art/bb" in UTF-16, low byte first: six characters and the terminator are 14
    // bytes. The explicit length is needed because the text is full of zero bytes, and a plain
    // literal would stop after the 'a'.
    EXPECT_NE(text.find(std::string("a\0r\0t\0/\0b\0b\0\0\0", 14)), std::string::npos);
}

TEST(MapFile, ConvertAssertsItsArguments) {
    MsProgress progress;
    MsProgressInit(&progress, nullptr, nullptr);
    CArray<uint8_t> out;
    // The signature and container type 3, passed as 5 bytes without the literal's own terminator.
    // The header suits a client map, so the asserts below concern the other arguments.
    const char data[] = "fftk\3";
    EXPECT_ASSERT(MapConvert(u"m", 5, data, MAP_TYPE_EDIT, MAP_STAGE_BLOAT, &progress, &out, nullptr, nullptr),
                  "mapType != MAP_TYPE_EDIT || mapStage == MAP_STAGE_RAW");
    EXPECT_ASSERT(MapConvert(u"m", 5, data, MAP_TYPE_CLIENT, MAP_STAGES, &progress, &out, nullptr, nullptr),
                  "mapStage < MAP_STAGES");
    EXPECT_ASSERT(MapConvert(u"m", 5, data, MAP_TYPE_CLIENT, 2, &progress, nullptr, nullptr, nullptr), "buffer");
}

// Dependency lists read directly.
TEST(MapFile, PathListsAreCheckedNameByName) {
    // Builds a list image: the signature low byte first, one version byte, then the body, which
    // makes the header 5 bytes long.
    auto List = [](const std::string& body, uint32_t signature = MAP_PATH_SIGNATURE, uint8_t version = 1) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = char(signature >> (8 * i));
        out += char(version);
        return out + body;
    };
    // Encodes text as UTF-16, low byte first. Embedded terminators survive because the callers
    // pass the string's length where it holds a zero.
    auto Wide = [](const std::u16string& text) {
        std::string out;
        for (char16_t c : text) {
            out += char(c & 0xff);
            out += char(c >> 8);
        }
        return out;
    };
    // 259 is MAP_PATH_MAX_CHARS, which leaves out the terminator, so these are the longest name
    // that is accepted and the first one that is not.
    const std::u16string longest(259, u'x'), tooLong(260, u'x');
    // A cut-off tail, whether half a character or a name without its terminator, is ignored and
    // the list still reads. A name that is empty or too long fails the whole list. The
    // 260-character case puts a good "ok" first and still expects 0 names, so a failure must also
    // take back the names already added.
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        unsigned names;
        const char16_t* logged;
    } cases[] = {
        {"two names", List(Wide(std::u16string(u"ab\0c\0", 5))), true, 2, nullptr},
        {"the old signature", List(Wide(std::u16string(u"ab\0", 3)), MAP_PATH_SIGNATURE_OLD), true, 1, nullptr},
        {"an odd trailing byte", List(Wide(std::u16string(u"ab\0", 3)) + "z"), true, 1, nullptr},
        {"unterminated tail", List(Wide(std::u16string(u"ab\0cd", 5))), true, 1, nullptr},
        {"no names", List(""), true, 0, nullptr},
        {"259 characters", List(Wide(longest + u'\0')), true, 1, nullptr},
        {"260 characters", List(Wide(std::u16string(u"ok\0", 3) + tooLong + u'\0')), false, 0,
         u"MapPath: Invalid filename"},
        {"an empty name", List(Wide(std::u16string(u"ab\0\0", 4))), false, 0, u"MapPath: Invalid filename ''"},
        {"short", std::string("\x30\x98\x93", 3), false, 0, u"MapPath: Invalid size"},
        {"signature", List("", 0x12345678), false, 0, u"MapPath: Invalid signature (expected 29939830, found 12345678)"},
        {"version", List("", MAP_PATH_SIGNATURE, 2), false, 0, u"MapPath: Invalid version (found 2, expected 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CArray<char16_t> names;
        names.Add(u'k');
        names.Add(0);  // what the list held before stays
        LogQueueNode* reader = LogQueueOpen(0);
        EXPECT_EQ(MapPathRead(unsigned(c.bytes.size()), c.bytes.data(), &names, false), c.ok);
        auto log = TestLogRead(reader);
        LogQueueClose(reader);
        // MapPathRead leaves the closing empty name to its caller; without this CountNames would
        // run off the end.
        names.Add(0);
        // Skips the 'k' and its terminator that were there before the read.
        EXPECT_EQ(CountNames(names.Ptr() + 2), c.names);
        EXPECT_EQ(names[0], u'k');
        if (c.logged) {
            EXPECT_TRUE(TestLogHas(log, 2, c.logged));
        }
    }
}

TEST(MapFile, PathWriteWritesWhatReadReads) {
    const char16_t names[] = u"one\0two\0\0";
    CArray<uint8_t> out;
    MapPathWrite(names, &out);
    // A 5-byte header and 8 UTF-16 units, "one" and "two" with a terminator each. The closing
    // empty name is not written, since reading one back would fail the list.
    ASSERT_EQ(out.Count(), 5u + 16u);
    CArray<char16_t> back;
    ASSERT_TRUE(MapPathRead(out.Count(), out.Ptr(), &back, false));
    back.Add(0);
    // The read gives 8 characters and the terminator added above makes 9; the second name starts
    // at 4, just past "one" and its terminator.
    EXPECT_EQ(back.Count(), 9u);
    EXPECT_EQ(std::u16string(back.Ptr() + 4), u"two");
}
