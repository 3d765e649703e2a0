/*
 * Checks the record headers in both directions and then the map progress tracker. Written records
 * are compared byte for byte with those of a separate generator, while reading is tried on a small
 * array with one good record and two broken ones. The progress test follows nested tasks through a
 * callback that notes the last reported position.
 */
#include "engine/map/services/mschunk.h"

#include <string>

#include "base/rtl/array.h"
#include "engine/map/mapfile.h"
#include "engine/map/services/msprogress.h"
#include "testing/testing.h"

namespace {

std::string Bytes(const CArray<uint8_t>& a) {
    return std::string(reinterpret_cast<const char*>(a.Ptr()), a.Count());
}

// One record as our generator writes it (tools/dataset/mapgen.py).
std::string Reference(unsigned stage, unsigned tag, const std::string& payloadHex) {
    // The 13 bytes cut off the front are the file's five and the chunk header's eight, which
    // leaves the bare record.
    return TestRunReference("tools/dataset/mapgen.py",
                            "{\"op\": \"write\", \"chunks\": [{\"base\": 0, \"stage\": " + std::to_string(stage) +
                                ", \"records\": [{\"tag\": " + std::to_string(tag) + ", \"hex\": \"" + payloadHex +
                                "\"}]}]}")
        .substr(5 + 8);
}

}  // namespace

TEST(MapChunkRecord, WrittenHeadersMatchTheGenerator) {
    struct Case {
        unsigned stage;
        unsigned tag;
        std::string payload;
        size_t size;
    } cases[] = {
        {MAP_STAGE_STRIP, 7, "abc", 1 + 3},
        {MAP_STAGE_BLOAT, 7, "abc", 5 + 3},
        {MAP_STAGE_RAW, 255, "", 5},
        {MAP_STAGE_STRIP, 0, "", 1},
    };
    for (const Case& c : cases) {
        // Puts stage and tag into one number, since the tag stays below 1000.
        SCOPED_TRACE(c.stage * 1000 + c.tag);
        CArray<uint8_t> out;
        unsigned sizePos = 99;
        // The size is deliberately absurd: the bytes match the generator only if the patch
        // replaces it, or if the Stripped stage never writes it.
        MsChunkWriteTag(c.stage, c.tag, 0xdeadbeef, &sizePos, &out);
        out.Append(reinterpret_cast<const uint8_t*>(c.payload.data()), unsigned(c.payload.size()));
        if (c.stage != MAP_STAGE_STRIP) {
            EXPECT_EQ(sizePos, 1u);
            MsChunkPatchSize(c.stage, sizePos, &out);
        }
        EXPECT_EQ(out.Count(), c.size);
        std::string hex;
        for (char ch : c.payload) {
            static const char digits[] = "0123456789abcdef";
            // The cast keeps a char with its top bit set from shifting as a negative number and
            // indexing before the digits.
            hex += digits[uint8_t(ch) >> 4];
            hex += digits[ch & 15];
        }
        EXPECT_EQ(Bytes(out), Reference(c.stage, c.tag, hex));
    }
    CArray<uint8_t> out;
    EXPECT_ASSERT(MsChunkWriteTag(MAP_STAGE_BLOAT, 256, 0, nullptr, &out), "tag < 256");
    EXPECT_ASSERT(MsChunkPatchSize(MAP_STAGE_STRIP, 0, &out), "stage != MAP_STAGE_STRIP");
}

TEST(MapChunkRecord, ReadsCheckEveryHeaderAndSizeAgainstTheEnd) {
    // Bloated: a record of tag 3 with 2 bytes, then a header that claims 9
    // bytes where 1 follows, then half a header.
    const uint8_t data[] = {3, 2, 0, 0, 0, 0xaa, 0xbb, 4, 9, 0, 0, 0, 0xcc, 5, 1};
    const uint8_t* end = data + sizeof data;
    const uint8_t* cursor = data;
    uint32_t size = 0;
    EXPECT_FALSE(MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, 4, &size));
    EXPECT_EQ(cursor, data + 5);  // past the header, tag or not
    cursor = data;
    EXPECT_TRUE(MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, 3, &size));
    EXPECT_EQ(size, 2u);
    cursor += size;
    unsigned tag = 0;
    // Although the read fails, the tag, the size and the moved cursor are reported, so a caller
    // must not step by size before looking at the result.
    EXPECT_FALSE(MsChunkReadNext(MAP_STAGE_BLOAT, &cursor, end, &tag, &size));
    EXPECT_EQ(tag, 4u);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(cursor, data + 12);

    cursor = data;
    EXPECT_TRUE(MsChunkSkip(MAP_STAGE_BLOAT, &cursor, end));
    EXPECT_EQ(cursor, data + 7);
    EXPECT_FALSE(MsChunkSkip(MAP_STAGE_BLOAT, &cursor, end));  // 9 bytes do not follow
    EXPECT_EQ(cursor, data + 7);
    // Two bytes are left where a header needs five, so here the cursor does not move.
    cursor = data + 13;
    EXPECT_FALSE(MsChunkReadNext(MAP_STAGE_BLOAT, &cursor, end, &tag, &size));  // half a header
    EXPECT_EQ(cursor, data + 13);

    // Stripped: one byte a header, nothing to skip by.
    cursor = data;
    EXPECT_TRUE(MsChunkReadTag(MAP_STAGE_STRIP, &cursor, end, 3, nullptr));
    EXPECT_EQ(cursor, data + 1);
    cursor = end;
    EXPECT_FALSE(MsChunkReadTag(MAP_STAGE_STRIP, &cursor, end, 3, nullptr));
    EXPECT_ASSERT(MsChunkReadTag(MAP_STAGE_STRIP, &cursor, end, 3, &size), "bytes == NULL");
    EXPECT_ASSERT(MsChunkSkip(MAP_STAGE_STRIP, &cursor, end), "stage != MAP_STAGE_STRIP");
    EXPECT_ASSERT(MsChunkReadTag(MAP_STAGE_BLOAT, &cursor, end, 300, &size), "tag < 256");
}

TEST(MapProgress, TasksSubdivideAndThePositionMovesOnPops) {
    // Static so that the callback can reach it without a capture.
    static float s_last;
    // No position is negative, so -1 shows that the callback has not run yet.
    s_last = -1;
    MsProgress progress;
    MsProgressInit(&progress, [](uint32_t, void*, float position) { s_last = position; }, nullptr);
    EXPECT_EQ(progress.m_tasks.Count(), 1u);
    MsProgressPush(&progress, 0.5f);  // {0, 0.5}
    // The cost is a share of the enclosing task: half of {0, 0.5} is 0.25. Pushing reports
    // nothing; the position moves to a task's end when that task is popped.
    MsProgressPush(&progress, 0.5f);  // {0, 0.25}
    EXPECT_EQ(progress.position, 0.0f);
    EXPECT_EQ(s_last, -1.0f);
    MsProgressPop(&progress);
    EXPECT_EQ(s_last, 0.25f);
    // The new task starts at the current position, and its cost is still measured against the
    // whole parent: 0.25 + 0.5 * 0.5 = 0.5. Measured against what remained it would end at 0.375.
    MsProgressPush(&progress, 0.5f);  // {0.25, 0.5}
    EXPECT_EQ(progress.m_tasks.Top().start, 0.25f);
    EXPECT_EQ(progress.m_tasks.Top().end, 0.5f);
    MsProgressPop(&progress);
    // The parent ends where its last child did, so the position stays at 0.5.
    MsProgressPop(&progress);
    EXPECT_EQ(progress.position, 0.5f);
    MsProgressPush(&progress, 0.5f);  // {0.5, 1.0}
    EXPECT_EQ(progress.m_tasks.Top().end, 1.0f);
    MsProgressPop(&progress);
    EXPECT_EQ(s_last, 1.0f);
    // The task made by the init call has to stay, so a pop without a matching push asserts.
    EXPECT_ASSERT(MsProgressPop(&progress), "m_tasks.Count() > 1");
    EXPECT_ASSERT(MsProgressPush(&progress, 1.5f), "cost <= 1.0f");
}
