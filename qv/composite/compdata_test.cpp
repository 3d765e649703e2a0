// The composite data catalogue, read from files that our own writer
// (tools/dataset/compdatagen.py, Python's struct) makes.
#include "qv/composite/compdata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace {

// The description is JSON text for the script. What comes back is binary, so callers take its
// length from size() and not from a terminating zero.
std::string CompDataFile(const std::string& desc) {
    return TestRunReference("tools/dataset/compdatagen.py", desc);
}

// Skips the archive and reads straight from memory. The bytes are freed when this returns while
// the tests go on to query the catalogue, so the load has to copy what it keeps.
bool CompDataLoad(const std::string& desc) {
    const std::string bytes = CompDataFile(desc);
    return CompositeDataLoadBytes(bytes.data(), bytes.size());
}

// The catalogue is shared by the whole process, so TearDown empties it; otherwise records of one
// test would still answer lookups in the next. The log queue is opened per test so that lines of
// another test are not matched.
class CompData : public ::testing::Test {
protected:
    void SetUp() override { m_log = LogQueueOpen(0); }
    void TearDown() override {
        LogQueueClose(m_log);
        CompositeDataClear();
    }
    // A call whose result is ignored serves to drop the lines logged so far, before the step whose
    // lines are to be checked.
    std::vector<std::pair<int, std::u16string>> Lines() { return TestLogRead(m_log); }
    LogQueueNode* m_log = nullptr;
};

std::vector<uint16_t> CompIds(uint32_t type, uint32_t set, uint32_t profession) {
    // 99 is a value no list here has, so the check below fails if a lookup returns null without
    // writing the count.
    uint32_t count = 99;
    const uint16_t* ids = CompositeDataLookup(type, set, profession, &count);
    if (!ids) {
        EXPECT_EQ(count, 0u);
        return {};
    }
    return std::vector<uint16_t>(ids, ids + count);
}

// Where the file ends and where it is corrupt. Record 1 is a face with two
// files, record 2 a part without files, record 3 an item part.
TEST_F(CompData, TheFileEndsAtTheLastWholeDescriptorAndShortfallsAreCorrupt) {
    const std::string lists = R"("lists": [[0, 1, 10, [1, 3]]])";
    const std::string items =
        R"("items": [{}, {"type": 10, "profession": 1, "files": {"0": 600, "1": 500}}, {"type": 3}, {"type": 15, "files": {"10": 700}}])";
    // The numbers are packed descriptors: 83886080 is 20 << 22, a type one past the last, and
    // 2883584 is 11 << 18, a profession one past the last. 2147483649 is 0x80000001, file id 1
    // with bit 31 set.
    struct Case {
        const char* what;
        std::string desc;
        bool loads;
    } cases[] = {
        {"whole", "{" + lists + ", " + items + "}", true},
        {"1 stray byte", "{" + lists + ", " + items + R"(, "tail": 1})", true},
        {"3 stray bytes", "{" + lists + ", " + items + R"(, "tail": 3})", true},
        {"a file id cut short", "{" + lists + ", " + items + R"(, "cut": 2})", false},
        {"no records at all", "{" + lists + "}", false},  // the listed ids name nothing
        {"a list cut short", R"({"sets": 1, "cut": 1})", false},
        {"nothing", R"({"sets": 0, "cut": 1})", false},
        {"type 20", R"({"items": [{}, {"descriptor": 83886080}]})", false},
        {"profession 11", R"({"items": [{}, {"descriptor": 2883584}]})", false},
        {"a file id with bit 31", R"({"items": [{}, {"descriptor": 1, "files": [2147483649]}]})", false},
        {"a list naming record 0", R"({"lists": [[0, 0, 3, [0]]], "items": [{}, {"type": 3}]})", false},
        {"a list naming a record past the end", R"({"lists": [[0, 0, 3, [2]]], "items": [{}, {"type": 3}]})", false},
    };
    // The cases share one catalogue on purpose. The first corrupt case follows three that loaded 4
    // records, so its count of 0 shows that a failed load also drops what was there before.
    for (const Case& c : cases) {
        EXPECT_EQ(CompDataLoad(c.desc), c.loads) << c.what;
        uint32_t count = 0;
        CompositeDataGetItems(&count);
        EXPECT_EQ(count, c.loads ? 4u : 0u) << c.what << ": a corrupt file leaves nothing";
    }
    // Loaded again, because the last case of the loop left the catalogue empty.
    ASSERT_TRUE(CompDataLoad("{" + lists + ", " + items + "}"));
    const CompositeItem& face = CompositeDataGetItem(1);
    EXPECT_EQ(face.file[0], 600u);
    EXPECT_EQ(face.file[1], 500u);
    EXPECT_EQ(CompositeDataGetType(2), 3u) << "a part without files is followed at once by the next";
    EXPECT_EQ(CompositeDataGetItem(3).file[10], 700u);
    EXPECT_EQ(CompIds(10, 0, 1), (std::vector<uint16_t>{1, 3}));
    // Record 0 is counted but has no item to hand out, and with 4 records the ids end at 3, so 4
    // is the first one past them.
    EXPECT_ASSERT(CompositeDataGetItem(0), "id != 0");
    EXPECT_ASSERT(CompositeDataGetItem(4), "id < s_items.Count()");
}

// An empty list takes the list of the profession's chapter's set; chapter
// 0 takes set 0; a set past the file has nothing.
TEST_F(CompData, LookupsFallBackToTheSetOfTheProfessionsChapter) {
    // Profession 7 came with chapter 2 (set 1), 9 with chapter 3 (set 2),
    // 1 with chapter 0.
    ASSERT_TRUE(CompDataLoad(R"({"sets": 3,
        "lists": [[1, 7, 11, [1]], [2, 7, 11, [2]], [0, 1, 12, [3]], [2, 9, 13, [1, 2]]],
        "items": [{}, {"type": 11, "profession": 7}, {"type": 11, "profession": 7}, {"type": 12, "profession": 1}]})"));
    struct Case {
        uint32_t type, set, profession;
        std::vector<uint16_t> ids;
    } cases[] = {
        {11, 0, 7, {1}},     // empty in set 0: set 1's
        {11, 2, 7, {2}},     // its own
        {12, 2, 1, {3}},     // chapter 0: set 0's
        {13, 0, 9, {1, 2}},  // chapter 3: set 2's
        {13, 0, 8, {}},      // empty everywhere
        {11, 3, 7, {}},      // no such set
    };
    // Profession 7 has lists in sets 1 and 2, yet set 3 yields nothing: the fallback replaces an
    // empty list of a set in the file, not a set that is missing.
    for (const Case& c : cases)
        EXPECT_EQ(CompIds(c.type, c.set, c.profession), c.ids) << c.type << " " << c.set << " " << c.profession;
    uint32_t count = 0;
    // A type or profession out of range is a caller's mistake and asserts, unlike the unknown set
    // above, which gets an empty answer.
    EXPECT_ASSERT(CompositeDataLookup(20, 0, 0, &count), "type < COMPOSITE_TYPES");
    EXPECT_ASSERT(CompositeDataLookup(0, 0, 11, &count), "profession < COMPOSITE_PROFESSIONS");
}

TEST_F(CompData, TypesItemsAndKindsAnswerForIdsFromOutside) {
    ASSERT_TRUE(CompDataLoad(R"({"items": [{}, {"type": 13, "profession": 2}, {"type": 14, "profession": 2}]})"));
    // With three records, 3 is the first id past the end, and 0xFFFFFFFF would slip through a
    // bounds test that adds 1 to the id. Types 13 and 14 sit on either side of
    // COMPOSITE_TYPE_ITEM.
    struct Case {
        uint32_t id, type;
        bool item;
    } cases[] = {{0, 20, false}, {1, 13, false}, {2, 14, true}, {3, 20, false}, {0xFFFFFFFF, 20, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(CompositeDataGetType(c.id), c.type) << c.id;
        EXPECT_EQ(CompositeDataIsItem(c.id), c.item) << c.id;
    }
    EXPECT_TRUE(CompositeDataIsKind(2, 2, 14));
    EXPECT_FALSE(CompositeDataIsKind(2, 3, 14));
    EXPECT_FALSE(CompositeDataIsKind(2, 2, 13));
    // CompositeDataGetType(3) gives 20, so comparing types alone would match here; an id past the
    // records must still be of no kind.
    EXPECT_FALSE(CompositeDataIsKind(3, 0, 20));
    // Slots 1-4 and 6-9 hold textures; 0, 5 and 10 do not.
    const bool textures[COMPOSITE_FILES] = {0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0};
    for (uint32_t slot = 0; slot < COMPOSITE_FILES; ++slot)
        EXPECT_EQ(CompositeDataIsTextureFile(slot), textures[slot]) << slot;
    EXPECT_ASSERT(CompositeDataIsTextureFile(11), "file < arrsize(s_fileFlags)");
    char16_t path[4];
    CompositeDataMakePath(13290, path, 4);
    EXPECT_EQ(ExtractArchiveFileId(path, nullptr), 13290u);
    EXPECT_ASSERT(CompositeDataMakePath(0x80000001, path, 4), "!(fileId & FILE_ID_RESERVED_BIT)");
}

// Geometry 600 and texture 500 of an item; a DEV item adds nothing; a face
// is logged but still listed.
TEST_F(CompData, ManifestsListPartFilesAndTheAllIdsOneTakesTheTwins) {
    // The flags value 131072 is 1 << 17, COMPOSITE_DESC_DEV.
    ASSERT_TRUE(CompDataLoad(R"({"items": [{},
        {"type": 15, "files": {"0": 600, "1": 500, "5": 600}},
        {"type": 16, "flags": 131072, "files": {"0": 800, "3": 900}},
        {"type": 11, "files": {"10": 1000}}]})"));
    Lines();
    CArray<uint32_t> files;
    const uint32_t ids[] = {1, 2, 3};
    CompositeGetManifestFiles(3, ids, &files);
    EXPECT_EQ(std::vector<uint32_t>(files.begin(), files.end()), (std::vector<uint32_t>{600, 500, 600, 1000}));
    const auto lines = Lines();
    EXPECT_TRUE(TestLogHas(lines, 1, u"Non-item composite 3 requested for manifest"));
    EXPECT_FALSE(TestLogHas(lines, 1, u"Non-item composite 1"));
    // The manifest calls append, so the first result has to go before the second is compared.
    files.Clear();
    CompositeGetAllManifestFiles(&files);
    // Slot 1 is a texture slot, so 500 becomes 501. 600 in slots 0 and 5 and 1000 in slot 10 are
    // no textures and keep their ids.
    EXPECT_EQ(std::vector<uint32_t>(files.begin(), files.end()), (std::vector<uint32_t>{600, 501, 600, 1000}));
}

// A corrupt copy in the archive goes, with a line; the catalogue stays
// empty and the client runs on.
TEST_F(CompData, ACorruptFileIsDeletedAndLeavesTheCatalogueEmpty) {
    TestArchive archive;
    ASSERT_TRUE(archive.Open());
    // One byte is cut from the last file id, which is a shortfall inside a record and not a stray
    // tail.
    const std::string bad = CompDataFile(R"({"items": [{}, {"type": 3, "files": {"0": 600}}], "cut": 1})");
    char16_t path[4];
    FileMakeArchivePathId(COMPOSITE_DATA_FILE, path);
    uint32_t error = 0;
    HFile file = FileOpen(path, FILE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr) << error;
    FileWriteData(file, bad.data(), uint32_t(bad.size()));
    HandleClose(file);
    Lines();
    // Initialising returns nothing, so the outcome is read from the log, the archive and the empty
    // catalogue.
    CompositeInitialize();
    EXPECT_TRUE(TestLogHas(Lines(), 2, u"Failed to parse composite data file 13290 (corrupt)"));
    EXPECT_FALSE(FileExists(nullptr, COMPOSITE_DATA_FILE, 0));
    EXPECT_EQ(CompositeDataGetType(1), 20u);
    EXPECT_TRUE(CompIds(3, 0, 0).empty());
    // Missing now: logged, and still nothing.
    EXPECT_FALSE(CompositeDataLoad(COMPOSITE_DATA_FILE));
    EXPECT_TRUE(TestLogHas(Lines(), 2, u"Failed to open composite data file 13290"));

    // A whole copy written under the same id loads in the same process, so the two failures before
    // it must leave nothing that blocks a retry.
    const std::string good = CompDataFile(R"({"items": [{}, {"type": 3, "files": {"0": 600}}]})");
    file = FileOpen(path, FILE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr) << error;
    FileWriteData(file, good.data(), uint32_t(good.size()));
    HandleClose(file);
    EXPECT_TRUE(CompositeDataLoad(COMPOSITE_DATA_FILE));
    EXPECT_EQ(CompositeDataGetType(1), 3u);
}

}  // namespace
