#include "base/services/riff.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

Bytes Header(uint8_t type) {
    return {'f', 'f', 't', 'k', type};
}

// Appends a chunk whose header claims `claimed` bytes but carries `content`.
void PutChunk(Bytes* out, uint32_t id, const std::string& content, uint32_t claimed) {
    PutU32(out, id);
    PutU32(out, claimed);
    out->insert(out->end(), content.begin(), content.end());
}

void PutChunk(Bytes* out, uint32_t id, const std::string& content) {
    PutChunk(out, id, content, uint32_t(content.size()));
}

// Closes the container even when a test's assertion throws, so no handle
// outlives its test.
struct RiffHolder {
    explicit RiffHolder(HRiff h) : riff(h) {}
    ~RiffHolder() { HandleCloseSafe(riff); }
    HRiff riff;
};

std::string Read(HRiff riff, uint32_t id) {
    unsigned bytes = 99;
    auto* data = static_cast<const char*>(RiffChunkRead(riff, id, &bytes));
    if (!data) {
        EXPECT_EQ(bytes, 0u);
        return "<none>";
    }
    std::string text(data, bytes);
    RiffChunkReadEnd(riff, id);
    return text;
}

void RiffWrite(HRiff riff, uint32_t id, const std::string& content) {
    CArray<uint8_t>* array = RiffChunkWrite(riff, id);
    EXPECT_EQ(array->Count(), 0u);
    array->Append(reinterpret_cast<const uint8_t*>(content.data()), unsigned(content.size()));
    RiffChunkWriteEnd(riff, id);
}

Bytes Save(HRiff riff) {
    CArray<uint8_t> out;
    out.Add(0xEE);  // the image is appended after what the array holds
    RiffSave(riff, &out);
    EXPECT_EQ(out[0], 0xEE);
    return Bytes(out.Ptr() + 1, out.Term());
}

// Every message logged while the reader was open; closes it.
std::vector<std::pair<int, std::u16string>> Logged(LogQueueNode* reader) {
    auto lines = TestLogRead(reader);
    LogQueueClose(reader);
    return lines;
}

}  // namespace

TEST(RtlRiff, GetTypeAcceptsOnlyAWholeValidHeader) {
    struct Case {
        Bytes image;
        unsigned type;
    } cases[] = {
        {Bytes{'f', 'f', 't', 'k'}, 0},        // 4 bytes
        {Bytes{'f', 'f', 't', 'x', 7}, 0},     // signature
        {Header(9), 0},                        // RIFF_TYPES
        {Header(0), 0},                        // RIFF_TYPE_INVALID
        {Header(7), 7},
        {Header(1), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RiffGetType(unsigned(c.image.size()), c.image.data()), c.type);
    EXPECT_EQ(RiffGetType(0, nullptr), 0u);
    EXPECT_ASSERT(RiffGetType(5, nullptr), "data");
}

// A corrupt download must not end the program: a bad header is logged and
// refused.
TEST(RtlRiff, OpenRefusesABadHeaderWithALogLine) {
    Bytes bad{'f', 'f', 't', 'k', 200, 1, 0, 0, 0, 1, 0, 0, 0, 'x'};
    LogQueueNode* reader = LogQueueOpen(0);
    EXPECT_EQ(RiffOpen(0, unsigned(bad.size()), bad.data()), nullptr);
    EXPECT_EQ(RiffOpen(0, 3, bad.data()), nullptr);
    EXPECT_EQ(RiffOpen(0, 0, nullptr), nullptr);  // an empty download
    auto lines = Logged(reader);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, 2);
    EXPECT_EQ(lines[0].second, u"Riff: Invalid header (14 bytes)");
    EXPECT_ASSERT(RiffOpen(0, 5, nullptr), "data");
}

TEST(RtlRiff, ParsedChunksReadBackAndSaveInImageOrder) {
    Bytes image = Header(7);
    PutChunk(&image, 4011, "model");
    PutChunk(&image, 1, "x");
    PutChunk(&image, 4004, "terrain data");
    for (unsigned flags : {0u, unsigned(RIFF_OPEN_USE_BUFFER)}) {
        RiffHolder holder(RiffOpen(flags, unsigned(image.size()), image.data()));
        ASSERT_NE(holder.riff, nullptr);
        EXPECT_EQ(Read(holder.riff, 4004), "terrain data");
        EXPECT_EQ(Read(holder.riff, 1), "x");
        EXPECT_EQ(Read(holder.riff, 2), "<none>");
        EXPECT_EQ(Save(holder.riff), image);
    }
}

TEST(RtlRiff, CopiedChunksAreAlignedAndIndependentOfTheImage) {
    Bytes image = Header(2);
    PutChunk(&image, 1, "abc");
    PutChunk(&image, 2, std::string("s\0t\0\0\0", 6));
    RiffHolder copied(RiffOpen(0, unsigned(image.size()), image.data()));
    RiffHolder kept(RiffOpen(RIFF_OPEN_USE_BUFFER, unsigned(image.size()), image.data()));
    unsigned bytes;
    for (uint32_t id : {1u, 2u}) {
        const void* data = RiffChunkRead(copied.riff, id, &bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u) << id;
        RiffChunkReadEnd(copied.riff, id);
    }
    // The kept container reads the caller's bytes where they stand.
    const void* inPlace = RiffChunkRead(kept.riff, 1, &bytes);
    EXPECT_EQ(inPlace, image.data() + 13);
    RiffChunkReadEnd(kept.riff, 1);
    image[13] = 'Z';
    EXPECT_EQ(Read(copied.riff, 1), "abc");
    EXPECT_EQ(Read(kept.riff, 1), "Zbc");
}

// Images arrive cut off or corrupt: parsing keeps the chunks that fit and
// never reads past the image, whatever a size claims.
TEST(RtlRiff, ParsingStopsAtTheFirstChunkThatDoesNotFit) {
    struct Case {
        const char* what;
        uint32_t claimed;
        std::string content;
    } cases[] = {
        {"one byte short", 4 + 13 + 1, "abcd"},  // its bytes and all of chunk 3, plus one
        {"wraps a 32-bit sum", 0xFFFFFFF8u, "abcd"},
        {"largest size", 0xFFFFFFFFu, ""},
    };
    for (const Case& c : cases) {
        Bytes image = Header(4);
        PutChunk(&image, 1, "first");
        PutChunk(&image, 2, c.content, c.claimed);
        PutChunk(&image, 3, "after");
        RiffHolder holder(RiffOpen(0, unsigned(image.size()), image.data()));
        ASSERT_NE(holder.riff, nullptr) << c.what;
        EXPECT_EQ(Read(holder.riff, 1), "first") << c.what;
        EXPECT_EQ(Read(holder.riff, 2), "<none>") << c.what;
        EXPECT_EQ(Read(holder.riff, 3), "<none>") << c.what;
        EXPECT_EQ(Save(holder.riff).size(), 5u + 8 + 5) << c.what;
    }
    // Fewer than 8 trailing bytes are ignored.
    Bytes image = Header(4);
    PutChunk(&image, 1, "first");
    image.insert(image.end(), {1, 0, 0, 0, 9, 0, 0});
    RiffHolder holder(RiffOpen(0, unsigned(image.size()), image.data()));
    EXPECT_EQ(Read(holder.riff, 1), "first");
    EXPECT_EQ(Save(holder.riff).size(), image.size() - 7);
}

TEST(RtlRiff, ZeroSizeChunksAreDroppedAndRepeatedIdsReplaced) {
    Bytes image = Header(8);
    PutChunk(&image, 1, "old");
    PutChunk(&image, 5, "");
    PutChunk(&image, 2, "two");
    PutChunk(&image, 1, "newer");
    LogQueueNode* reader = LogQueueOpen(0);
    RiffHolder holder(RiffOpen(0, unsigned(image.size()), image.data()));
    auto lines = Logged(reader);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 1);
    EXPECT_EQ(lines[0].second, u"Riff: Discarding zero byte chunk 5");

    EXPECT_EQ(Read(holder.riff, 1), "newer");
    EXPECT_EQ(Read(holder.riff, 5), "<none>");
    // The replacement keeps the first occurrence's place; the total counts
    // it once.
    Bytes expected = Header(8);
    PutChunk(&expected, 1, "newer");
    PutChunk(&expected, 2, "two");
    EXPECT_EQ(Save(holder.riff), expected);
}

TEST(RtlRiff, CreatedContainersSaveWhatWasWritten) {
    RiffHolder holder(RiffCreate(3));
    EXPECT_EQ(Save(holder.riff), Header(3));

    RiffWrite(holder.riff, 4007, "b");
    RiffWrite(holder.riff, 2, "");  // kept but neither counted nor saved
    RiffWrite(holder.riff, 4012, "cc");
    EXPECT_EQ(Read(holder.riff, 2), "<none>");
    Bytes expected = Header(3);
    PutChunk(&expected, 4007, "b");
    PutChunk(&expected, 4012, "cc");
    Bytes saved = Save(holder.riff);
    EXPECT_EQ(saved, expected);

    // Filling the empty chunk later counts it in its creation place.
    RiffWrite(holder.riff, 2, "now");
    expected = Header(3);
    PutChunk(&expected, 4007, "b");
    PutChunk(&expected, 2, "now");
    PutChunk(&expected, 4012, "cc");
    EXPECT_EQ(Save(holder.riff), expected);

    RiffHolder reopened(RiffOpen(0, unsigned(expected.size()), expected.data()));
    EXPECT_EQ(Read(reopened.riff, 4012), "cc");
    EXPECT_EQ(Read(reopened.riff, 2), "now");
}

TEST(RtlRiff, RewritingReplacesInPlaceOnlyInWriteMode) {
    Bytes image = Header(2);
    PutChunk(&image, 1, "one");
    PutChunk(&image, 2, "two");

    RiffHolder writable(RiffOpen(RIFF_CREATE_WRITE, unsigned(image.size()), image.data()));
    RiffWrite(writable.riff, 1, "ONE!");
    RiffWrite(writable.riff, 3, "three");
    Bytes expected = Header(2);
    PutChunk(&expected, 1, "ONE!");
    PutChunk(&expected, 2, "two");
    PutChunk(&expected, 3, "three");
    EXPECT_EQ(Save(writable.riff), expected);

    RiffHolder appendable(RiffOpen(RIFF_CREATE_APPEND, unsigned(image.size()), image.data()));
    EXPECT_ASSERT(RiffChunkWrite(appendable.riff, 1), "!(riff->flags & RIFF_CREATE_APPEND)");
    RiffWrite(appendable.riff, 3, "three");
    Bytes appended = image;
    PutChunk(&appended, 3, "three");
    EXPECT_EQ(Save(appendable.riff), appended);

    RiffHolder readOnly(RiffOpen(0, unsigned(image.size()), image.data()));
    EXPECT_ASSERT(RiffChunkWrite(readOnly.riff, 3),
                  "riff->flags & (RIFF_CREATE_WRITE | RIFF_CREATE_APPEND)");
}

TEST(RtlRiff, ReadAndWriteLocksExcludeEachOther) {
    RiffHolder holder(RiffCreate(1));
    RiffWrite(holder.riff, 1, "data");
    unsigned bytes;
    ASSERT_NE(RiffChunkRead(holder.riff, 1, &bytes), nullptr);
    ASSERT_NE(RiffChunkRead(holder.riff, 1, &bytes), nullptr);
    EXPECT_ASSERT(RiffChunkWrite(holder.riff, 1), "!chunk->readLock");
    RiffChunkReadEnd(holder.riff, 1);
    EXPECT_ASSERT(RiffChunkWrite(holder.riff, 1), "!chunk->readLock");
    RiffChunkReadEnd(holder.riff, 1);
    EXPECT_ASSERT(RiffChunkReadEnd(holder.riff, 1), "chunk->readLock");
    EXPECT_ASSERT(RiffChunkReadEnd(holder.riff, 9), "chunk");

    // While write-locked the chunk cannot be read and is left out of a save.
    RiffChunkWrite(holder.riff, 1)->Add('x');
    EXPECT_ASSERT(RiffChunkRead(holder.riff, 1, &bytes), "!(chunk->flags & CHUNK_FLAG_WRITE_LOCK)");
    EXPECT_ASSERT(RiffChunkWrite(holder.riff, 1), "!(chunk->flags & CHUNK_FLAG_WRITE_LOCK)");
    EXPECT_EQ(Save(holder.riff), Header(1));
    RiffChunkWriteEnd(holder.riff, 1);
    EXPECT_ASSERT(RiffChunkWriteEnd(holder.riff, 1), "chunk->flags & CHUNK_FLAG_WRITE_LOCK");
    EXPECT_EQ(Read(holder.riff, 1), "x");
}

TEST(RtlRiff, MisuseAsserts) {
    EXPECT_ASSERT(RiffCreate(0), "type != RIFF_TYPE_INVALID && type < RIFF_TYPES");
    EXPECT_ASSERT(RiffCreate(9), "type != RIFF_TYPE_INVALID && type < RIFF_TYPES");
    unsigned bytes;
    EXPECT_ASSERT(RiffChunkRead(nullptr, 1, &bytes), "riff");
    // A handle of another kind is not taken for a chunk file.
    struct Other : CHandleObject {};
    HHandle other = HandleCreate(new Other, "HOther", 0);
    EXPECT_ASSERT(RiffChunkRead(other, 1, &bytes), "riff");
    HandleClose(other);
}

TEST(RtlRiff, StringListsStopAtAMissingTerminator) {
    // Wide strings at an odd address, as they stand in a kept image.
    const char16_t units[] = u"ab\0c\0de";  // "de" has its terminator only in the array
    std::vector<uint8_t> bytes(1 + sizeof units);
    std::memcpy(bytes.data() + 1, units, sizeof units);
    auto* list = reinterpret_cast<const char16_t*>(bytes.data() + 1);
    const uint8_t* end = bytes.data() + 1 + 7 * sizeof(char16_t);  // before "de"'s terminator

    const char16_t* cursor = list;
    EXPECT_EQ(StrListNext(&cursor, end), list);
    EXPECT_EQ(StrListNext(&cursor, end), list + 3);
    const char16_t* last = cursor;
    EXPECT_EQ(StrListNext(&cursor, end), nullptr);
    EXPECT_EQ(cursor, last);
    // A terminator cut in half by an odd end is not a terminator.
    EXPECT_EQ(StrListNext(&cursor, end + 1), nullptr);
    EXPECT_EQ(StrListNext(&cursor, end + 2), last);

    const char narrow[] = {'h', 'i', 0, 'y', 'o', 0, 'x'};
    const char* c = narrow;
    EXPECT_STREQ(StrListNextA(&c, narrow + sizeof narrow), "hi");
    EXPECT_STREQ(StrListNextA(&c, narrow + sizeof narrow), "yo");
    EXPECT_EQ(StrListNextA(&c, narrow + sizeof narrow), nullptr);
    EXPECT_EQ(c, narrow + 6);
}

// An image of more distinct chunks than a container takes is refused with a
// log line, whichever way it is opened; repeats of one id do not count.
TEST(RtlRiff, ImagesOfTooManyChunksAreRefused) {
    for (unsigned distinct : {RIFF_MAX_CHUNKS, RIFF_MAX_CHUNKS + 1}) {
        Bytes image = Header(3);
        for (unsigned id = 0; id < distinct; ++id)
            PutChunk(&image, id, "c");
        PutChunk(&image, 0, "again");
        for (unsigned flags : {0u, unsigned(RIFF_OPEN_USE_BUFFER)}) {
            LogQueueNode* reader = LogQueueOpen(0);
            RiffHolder holder(RiffOpen(flags, unsigned(image.size()), image.data()));
            bool refused = TestLogHas(Logged(reader), 2, u"chunks; the image is refused");
            EXPECT_EQ(holder.riff == nullptr, distinct > RIFF_MAX_CHUNKS) << distinct;
            EXPECT_EQ(refused, distinct > RIFF_MAX_CHUNKS) << distinct;
            if (holder.riff) {
                EXPECT_EQ(Read(holder.riff, 0), "again");
            }
        }
    }
}
