/*
 * Tests the Path chunk loader and the bloat step on chunks built in memory. TwoMaps gives a good
 * chunk that a test may change field by field, Write turns it into bytes and Load runs the loader
 * on them. The refusal tests start from that same good chunk, so what fails is the one thing
 * changed or the bytes cut off. The bloat step's output is fed back to the loader, which ties the
 * writer to the reader.
 */
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "base/rtl/crc.h"
#include "base/rtl/log.h"
#include "engine/map/path/pathtest.h"

namespace {

using namespace pathtest;

// PathDestroy asserts on null, so the pointer is tested first; a refused chunk gives a null
// PathPtr.
struct PathDeleter {
    void operator()(PathState* p) const {
        if (p)
            PathDestroy(p);
    }
};
using PathPtr = std::unique_ptr<PathState, PathDeleter>;

TEST(PathLoad, TwoMapsLoadWithGlobalIdsPortalPairsAndProps) {
    Chunk c = TwoMaps();
    c.changed = 1;
    std::vector<float> pushes;
    unsigned pops = 0;
    // The callbacks get one untyped argument and capture nothing, so both counters travel through
    // this struct.
    struct Rec {
        std::vector<float>* pushes;
        unsigned* pops;
    } rec{&pushes, &pops};
    const PathProgress progress = {
        [](void* a, float cost) { static_cast<Rec*>(a)->pushes->push_back(cost); },
        [](void* a) { ++*static_cast<Rec*>(a)->pops; }, &rec};
    PathPtr path(Load(Write(c), &progress));
    ASSERT_TRUE(path);
    // One push for each of the seven loading steps, with the loader's own weights, and as many
    // pops.
    EXPECT_EQ(pushes, (std::vector<float>{0, 0, 0.9f, 0.1f, 0, 0, 0}));
    EXPECT_EQ(pops, 7u);
    const PathStaticData& d = *path->staticData;
    ASSERT_EQ(d.map.Count(), 2u);
    EXPECT_EQ(d.trapezoidCount, 2u);
    EXPECT_EQ(d.map[1].trapezoids[0].id, 1u);
    // Node ids run from 1 over X, Y and sink nodes, map after map.
    EXPECT_EQ(d.map[0].xNodes[0].id, 1u);
    // Two X nodes take ids 1 and 2, two Y nodes 3 and 4 and the sink 5, so map 1 starts at 6.
    EXPECT_EQ(d.map[0].yNodes[0].id, 3u);
    EXPECT_EQ(d.map[0].sinkNodes[0].id, 5u);
    EXPECT_EQ(d.map[1].xNodes[0].id, 6u);
    EXPECT_EQ(d.map[0].root, &d.map[0].yNodes[0]);
    EXPECT_EQ(d.map[0].xNodes[1].direction.y, -100.0f);
    const PathPortal& a = d.map[0].portals[0];
    const PathPortal& b = d.map[1].portals[0];
    EXPECT_EQ(a.pair, &b);
    EXPECT_EQ(b.pair, &a);
    EXPECT_EQ(a.targetMap, 1u);
    EXPECT_EQ(b.map, 1u);
    EXPECT_EQ(*a.first, &d.map[0].trapezoids[0]);
    EXPECT_EQ(d.map[0].prop, -1);
    EXPECT_EQ(d.map[1].prop, 3);
    EXPECT_EQ(d.map[1].layer, 0);
    EXPECT_FALSE(PathIsCurrent(path.get()));
    // Sized from the chunk: a flag word for each of the two maps, a slot and a mark for each of
    // the two trapezoids.
    EXPECT_EQ(path->mapFlags.Count(), 2u);
    EXPECT_EQ(path->slots.Count(), 2u);
    EXPECT_EQ(path->marks.Count(), 2u);
}

TEST(PathLoad, PropLayersCountRunsOfOneProp) {
    const struct {
        std::vector<uint16_t> props;
        std::vector<std::pair<int, int>> want;  // maps 1..3
    } cases[] = {
        {{0, 5, 5, 9}, {{5, 0}, {5, 1}, {9, 0}}},
        {{0, 5, 9, 5}, {{5, 0}, {9, 0}, {5, 0}}},
        {{0, 5}, {{5, 0}, {-1, -1}, {-1, -1}}},  // a short table: the rest have no prop
        {{0}, {{-1, -1}, {-1, -1}, {-1, -1}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.props));
        Chunk c;
        c.maps = {Square(0, 0, 10, 10), Square(0, 0, 10, 10), Square(0, 0, 10, 10),
                  Square(0, 0, 10, 10)};
        c.props = k.props;
        PathPtr path(Load(Write(c)));
        ASSERT_TRUE(path);
        // Map 0 is the ground and takes no prop, so want starts at map 1.
        for (unsigned i = 1; i < 4; ++i) {
            EXPECT_EQ(path->staticData->map[i].prop, k.want[i - 1].first) << i;
            EXPECT_EQ(path->staticData->map[i].layer, k.want[i - 1].second) << i;
        }
    }
}

TEST(PathLoad, StartPointsAreSkippedAndUnpairedPortalsStayOpen) {
    Chunk c = TwoMaps();
    c.startTag = 99;
    // Read as a point list this would claim 65535 points in three bytes. It loads because the
    // record is passed over by its size, and tag 99 shows that the tag is not compared.
    c.start = {0xFF, 0xFF, 1, 2, 3};
    // The other side has id 7, so neither portal finds its partner. Both keep a null pair and the
    // load still succeeds.
    c.maps[1].portals[0].pairId = 8;
    PathPtr path(Load(Write(c)));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->staticData->map[0].portals[0].pair, nullptr);
    EXPECT_EQ(path->staticData->map[1].portals[0].pair, nullptr);
    EXPECT_TRUE(PathIsCurrent(path.get()));
}

// Every row is a chunk the loader must refuse with a log line, and without
// a fault under the sanitizers.
TEST(PathLoad, MalformedChunksGiveNoState) {
    // Each row spoils one thing. The counts arrays are in the order the loader reads them: seeds,
    // vertices, trapezoids, X nodes, Y nodes, sinks, portals, references. 0x20000000 vertices of 8
    // bytes would come to 0 in 32-bit arithmetic.
    const struct {
        const char* name;
        std::function<void(Chunk&)> spoil;
    } rows[] = {
        {"fast-save sequence", [](Chunk& c) { c.sequence = PATH_SEQUENCE_FAST_SAVE; }},
        {"wrong magic", [](Chunk& c) { c.magic ^= 1; }},
        {"wrong type", [](Chunk& c) { c.type = 11; }},
        {"map count beyond the bytes", [](Chunk& c) { c.mapCount = 0xFFFFFFFF; }},
        {"trapezoid count overflowing 32 bits",
         [](Chunk& c) { c.maps[0].counts = std::array<uint32_t, 8>{1, 4, 0x10000000, 2, 2, 1, 1, 1}; }},
        {"vertex count beyond the bytes",
         [](Chunk& c) { c.maps[0].counts = std::array<uint32_t, 8>{1, 0x20000000, 1, 2, 2, 1, 1, 1}; }},
        {"neighbour out of range", [](Chunk& c) { c.maps[0].traps[0].nb[1] = 1; }},
        {"portal side out of range", [](Chunk& c) { c.maps[0].traps[0].portalLeft = 1; }},
        {"X node vertex out of range", [](Chunk& c) { c.maps[0].xNodes[0][1] = 4; }},
        {"X child out of range", [](Chunk& c) { c.maps[0].xNodes[0][3] = 2; }},
        {"Y child out of range", [](Chunk& c) { c.maps[0].yNodes[0][2] = Y + 2; }},
        {"sink child out of range", [](Chunk& c) { c.maps[0].xNodes[1][2] = SINK + 1; }},
        {"Y vertex out of range", [](Chunk& c) { c.maps[1].yNodes[1][0] = 9; }},
        {"sink trapezoid out of range", [](Chunk& c) { c.maps[1].sinks[0] = 1; }},
        {"reference out of range", [](Chunk& c) { c.maps[0].refs[0] = 1; }},
        {"portal run beyond the references", [](Chunk& c) { c.maps[0].portals[0].count = 2; }},
        {"portal target beyond the maps", [](Chunk& c) { c.maps[0].portals[0].target = 2; }},
        {"root type 3", [](Chunk& c) { c.maps[1].rootType = 3; }},
        {"a third portal on one key",
         [](Chunk& c) {
             // Targets map 0 with id 7, a key whose portal is already paired with map 1's first
             // one.
             c.maps[1].portals.push_back({1, 0, 0, 7, 0});
             // Index 1 is valid now that the map has two portals, so the trapezoid check passes
             // and the pairing is what fails.
             c.maps[1].traps[0].portalRight = 1;
         }},
        {"inverted trapezoid", [](Chunk& c) { std::swap(c.maps[0].traps[0].yTop, c.maps[0].traps[0].yBottom); }},
        {"top edge crossed", [](Chunk& c) { c.maps[0].traps[0].xTopRight = -1; }},
        {"bottom edge crossed", [](Chunk& c) { c.maps[1].traps[0].xBottomLeft = 500; }},
        {"NaN corner", [](Chunk& c) { c.maps[0].traps[0].xTopLeft = NAN; }},
        {"infinite vertex", [](Chunk& c) { c.maps[0].vertices[2].x = HUGE_VALF; }},
        {"tag 12 longer than the maps", [](Chunk& c) { c.props = {0, 1, 2}; }},
        {"obstacle cell beyond its entries", [](Chunk& c) { c.obstacles = {1, 0, 1, 0, 0, 0, 1, 0, 0}; }},
        {"obstacle entries cut short", [](Chunk& c) { c.obstacles = {0, 0, 0, 0, 1, 0, 0, 0}; }},
    };
    LogQueueNode* log = LogQueueOpen(0);
    // Shows that the base chunk is good, so a refusal below comes from the row's change.
    ASSERT_TRUE(PathPtr(Load(Write(TwoMaps())))) << "the unspoilt chunk loads";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Chunk c = TwoMaps();
        row.spoil(c);
        EXPECT_FALSE(PathPtr(Load(Write(c))));
        EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Path chunk is not sound"));
    }
    LogQueueClose(log);
}

TEST(PathLoad, EveryCutOfAChunkIsRefused) {
    const std::vector<uint8_t> bytes = Write(TwoMaps());
    // Stops one short of the full size. Even the longest cut fails, because the loader needs the
    // whole head of the end record.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
        EXPECT_FALSE(PathPtr(Load(part))) << "cut at " << cut;
    }
}

std::string Hex(const CArray<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// The stripped chunk: header, start points, the checksum of the data last
// built, end.
std::vector<uint8_t> Stripped(uint32_t checksum) {
    Bytes s;
    s.U32(PATH_CHUNK_MAGIC);
    // One byte for the type, where the bloated header has four.
    s.U8(12);
    s.U32(5);
    s.U8(7);
    s.U16(1);
    s.F32(10);
    s.F32(20);
    s.U8(14);
    s.U32(checksum);
    // The changed byte of the stripped form. PathStrip reads past it and works out its own.
    s.U8(0);
    s.U8(255);
    return s.b;
}

TEST(PathLoad, TheBloatStepWritesAChunkThatLoadsAndComparesItsChecksum) {
    // The standard check value of CRC-32, tested first so that a wrong CRC shows up here and not
    // as a checksum mismatch below.
    EXPECT_EQ(CrcCompute(0, "123456789", 9), 0xCBF43926u);
    CArray<uint8_t> bloated;
    std::vector<uint8_t> stripped = Stripped(1234);
    ASSERT_TRUE(PathStrip(nullptr, uint32_t(stripped.size()), stripped.data(), &bloated));
    // The expected value comes from the reference script, fed the bloated bytes as hex, and not
    // from the code under test.
    const uint32_t checksum =
        uint32_t(std::stoul(TestRunReference("tools/pathcrc_ref.py", Hex(bloated))));
    // The end record takes 5 bytes, tag and size, and the changed byte stands right before it: 5 +
    // 1 = 6.
    const size_t flag = bloated.Count() - 6;  // the tag 14 byte, before the end record
    EXPECT_EQ(bloated[unsigned(flag)], 1) << "1234 is not the data's checksum";
    {
        PathPtr path(Load(std::vector<uint8_t>(bloated.begin(), bloated.end())));
        ASSERT_TRUE(path);
        EXPECT_EQ(path->staticData->map.Count(), 0u);
        EXPECT_FALSE(PathIsCurrent(path.get()));
    }
    // PathStrip appends, so without this the flag's index would still point into the first chunk.
    // The new chunk has the same length, so the index holds.
    bloated.Clear();
    stripped = Stripped(checksum);
    ASSERT_TRUE(PathStrip(nullptr, uint32_t(stripped.size()), stripped.data(), &bloated));
    EXPECT_EQ(bloated[unsigned(flag)], 0);
    PathPtr path(Load(std::vector<uint8_t>(bloated.begin(), bloated.end())));
    ASSERT_TRUE(path);
    EXPECT_TRUE(PathIsCurrent(path.get()));

    // Each shorter length must fail, from 0, where the header is absent, to the one that lacks
    // only the end tag.
    for (size_t cut = 0; cut < stripped.size(); ++cut) {
        bloated.Clear();
        EXPECT_FALSE(PathStrip(nullptr, uint32_t(cut), stripped.data(), &bloated)) << cut;
    }
}

TEST(PathLoad, CreateKeepsTheStartPoints) {
    const uint32_t guid[4] = {9, 8, 7, 6};
    // Two points as x, y pairs, so the second one's y is the last float, 4.
    const float points[] = {1, 2, 3, 4};
    PathPtr path(PathCreate(guid, 2, points));
    EXPECT_EQ(path->staticData->startPoints.Count(), 2u);
    EXPECT_EQ(path->staticData->startPoints[1].y, 4.0f);
    EXPECT_EQ(path->staticData->guid[3], 6u);
    EXPECT_EQ(path->staticData->map.Count(), 0u);
    EXPECT_ASSERT(PathCreate(guid, 1, nullptr), "!startCount || startPoints");
    EXPECT_ASSERT(PathDestroy(nullptr), "path");
}

}  // namespace
