/*
 * Checks the file layer in three steps: pseudo path encoding and labels as plain text, then disk
 * files in a temporary folder, then members of an archive made in such a folder. The RtlFile
 * fixture waits for the count of open file records to reach zero before and after a test, because
 * a write may still be landing after its handle is closed; only then does it shut the I/O down.
 * ArcFile adds helpers that open the archive and read a member whole. A test has to close its
 * handles, or the wait at its end fails.
 */
#include "base/rtl/file.h"

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/w9x/worktest.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/profile.h"
#include "testing/testing.h"

namespace {

// The ids sit on the edges of the base 0xFF00 encoding. For 0xFF01, id - 1 is 0xFF00, so the
// remainder is 0 (0x0100) and the quotient 1 (0x0101). FILE_ID_PATH_MAX is 0xFF00 * 0xFF00, so id
// - 1 gives 0xFEFF for both and each character becomes 0xFFFF; one id more would need a character
// beyond 16 bits.
TEST(RtlFilePath, PseudoPathsEncodeIdsAndStreams) {
    struct Case {
        uint32_t id;
        unsigned stream;
        std::u16string path;
    } cases[] = {
        {1, 0, u"\x0100\x0100"},
        {0xFF00, 0, u"\xFFFF\x0100"},
        {0xFF01, 0, u"\x0100\x0101"},
        {1, 5, u"\x0100\x0100\x0105"},
        {0x80001234, 255, std::u16string{char16_t(0x80001233 % 0xFF00 + 0x100),
                                         char16_t(0x80001233 / 0xFF00 + 0x100), 0x1FF}},
        {FILE_ID_PATH_MAX, 0, u"\xFFFF\xFFFF"},
    };
    for (const Case& c : cases) {
        char16_t path[4];
        FileMakeArchivePath(c.id, c.stream, path);
        EXPECT_EQ(std::u16string(path), c.path) << std::hex << c.id;
        // Starts at a value no case uses, so a path without a stream character must store 0 and
        // not just leave the variable alone.
        unsigned stream = 99;
        EXPECT_EQ(ExtractArchiveFileId(path, &stream), c.id);
        EXPECT_EQ(stream, c.stream);
    }
    char16_t path[4];
    FileMakeArchivePathId(0x1234, path);
    EXPECT_EQ(ExtractArchiveFileId(path, nullptr), 0x1234u);
    EXPECT_ASSERT(FileMakeArchivePath(0, 0, path), "fileId");
    EXPECT_ASSERT(FileMakeArchivePath(FILE_ID_PATH_MAX + 1, 0, path),
                  "fileId <= FILE_ID_PATH_MAX");
}

// Each path breaks the rule in one place: plain text, a third character below 0x100, a fourth
// character after the stream, a terminator where c1 belongs, a c0 of 0xFF (one below the limit),
// and the empty string. Null is a caller's error and asserts instead of giving 0.
TEST(RtlFilePath, OnlyTwoOrThreeHighCharactersMakeAPseudoPath) {
    for (const char16_t* path : {u"/tmp/file", u"ab", u"\x0100\x0100\x0041",
                                 u"\x0100\x0100\x0105\x0041", u"\x0100", u"\x00FF\x0100", u""})
        EXPECT_EQ(ExtractArchiveFileId(path, nullptr), 0u);
    EXPECT_ASSERT(ExtractArchiveFileId(nullptr, nullptr), "data");
}

TEST(RtlFilePath, LabelsShowAnIdOrThePath) {
    char16_t path[4];
    FileMakeArchivePathId(0x1234, path);
    FileLabel label;
    FileLabelInit(&label, path);
    EXPECT_EQ(std::u16string(label.text), u"0x001234");
    FileLabelInit(&label, u"data/Gw.dat");
    EXPECT_EQ(std::u16string(label.text), u"data/Gw.dat");
}

class RtlFile : public ::testing::Test {
protected:
    // Files saved by earlier tests may still be landing.
    void SetUp() override { ASSERT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; })); }
    // The record of a file can outlive its last handle, so the count is awaited and not compared
    // at once. The shutdown comes last, when no file has work left.
    void TearDown() override {
        EXPECT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; })) << "a file left open";
        ExeIoShutdown();
    }
    std::u16string PathOf(const std::string& name) { return TestWide(m_dir.File(name)); }

    TestTempDir m_dir;
};

TEST_F(RtlFile, WrittenContentReadsBackWholeAndAsText) {
    uint32_t error = 99;
    HFile file = FileOpen(PathOf("f").c_str(), FILE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(error, FILE_SUCCESS);
    // The handle is closed right after the write and nothing waits for the disk, so the opens
    // below must see the new content whether or not it has landed.
    FileWriteData(file, "k=v\n", 4);
    HandleClose(file);

    // Another spelling of the same path is the same open file.
    std::string other = m_dir.Path() + "/sub/../f";
    // The test makes no folder "sub", so the two spellings can only meet if "sub/.." is folded
    // away in the path text.
    for (char& ch : other)
        if (ch == '/')
            ch = '\\';
    HFile a = FileOpen(PathOf("f").c_str(), FILE_OPEN_READ, &error);
    HFile b = FileOpen(TestWide(other).c_str(), FILE_OPEN_READ, &error);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ExeFileRecordCount(), 1u);
    EXPECT_EQ(FileGetSize(a), 4u);
    EXPECT_GT(FileGetTime(a), 0u);
    uint32_t bytes = 0;
    const void* data = FileLock(a, &bytes);
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "k=v\n");
    const char16_t* text = FileLockText(b, &bytes);
    EXPECT_EQ(std::u16string(text), u"\xFEFF" u"k=v\n");
    // Four ASCII bytes become four wide characters; with the U+FEFF in front that is 5 * 2 = 10
    // bytes, the terminator not counted.
    EXPECT_EQ(bytes, 10u);
    EXPECT_TRUE(FileIsReady(a));
    FileUnlock(b, text);
    FileUnlock(a, data);
    HandleClose(b);
    HandleClose(a);
}

// The old content is 25 bytes and the new one 3. If the file were not cut after the write, it
// would read "newuch longer old content".
TEST_F(RtlFile, SafeWriteReplacesTheFileExactly) {
    TestWriteFile(m_dir.File("f"), "a much longer old content");
    uint32_t error;
    HFile file = FileOpen(PathOf("f").c_str(), FILE_OPEN_WRITE | FILE_OPEN_SAFE, &error);
    ASSERT_NE(file, nullptr);
    FileWriteData(file, "new", 3);
    EXPECT_TRUE(TestAwait([&] { return TestReadFile(m_dir.File("f")) == "new"; }))
        << "cut before the handle closes";
    HandleClose(file);
}

TEST_F(RtlFile, OpenAndDeleteReportWhyTheyFailed) {
    uint32_t error = 99;
    EXPECT_EQ(FileOpen(PathOf("missing").c_str(), FILE_OPEN_READ, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
    // A slash and MAX_PATH more characters make the path one character too long even before a
    // terminator is counted.
    std::u16string tooLong = u"/" + std::u16string(MAX_PATH, u'x');
    EXPECT_EQ(FileOpen(tooLong.c_str(), FILE_OPEN_READ, &error), nullptr);
    EXPECT_EQ(error, FILE_OPEN_ERROR_FULL_PATH);

    char16_t pseudo[4];
    FileMakeArchivePathId(7, pseudo);
    // Needs a process without a default archive, so a test that sets one must close that archive's
    // handle. The error is stored even though the check fires, which is why it can be read
    // afterwards.
    EXPECT_ASSERT(FileOpen(pseudo, FILE_OPEN_READ, &error), "archivePtr");
    EXPECT_EQ(error, FILE_OPEN_ERROR_NO_SOURCE);

    TestWriteFile(m_dir.File("f"), "x");
    HFile file = FileOpen(PathOf("f").c_str(), FILE_OPEN_READ, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(FileDeletePath(PathOf("f").c_str(), &error));
    EXPECT_EQ(error, EXE_FILE_ERROR_OPEN);
    HandleClose(file);
    // Closing the handle does not end the record at once; deleting without this wait could still
    // be refused with EXE_FILE_ERROR_OPEN.
    ASSERT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
    EXPECT_TRUE(FileDeletePath(PathOf("f").c_str(), &error));
    EXPECT_EQ(access(m_dir.File("f").c_str(), F_OK), -1);
    // Unlike a pseudo path without an archive, a missing path is reported through the error alone,
    // with no assertion.
    EXPECT_FALSE(FileDeletePath(nullptr, &error));
    EXPECT_EQ(error, FILE_OPEN_ERROR_NO_SOURCE);
}

TEST_F(RtlFile, HandlesAssertTheAccessTheyWereOpenedWith) {
    uint32_t error;
    HFile writer = FileOpen(PathOf("f").c_str(), FILE_OPEN_WRITE, &error);
    ASSERT_NE(writer, nullptr);
    uint32_t bytes;
    EXPECT_ASSERT(FileLock(writer, &bytes), "m_flags & FILE_OPEN_READ");
    // A null buffer is refused even for zero bytes, so a caller that wants to empty a file still
    // has to pass a pointer.
    EXPECT_ASSERT(FileWriteData(writer, nullptr, 0), "buffer");
    EXPECT_ASSERT(FileGetSize(nullptr), "filePtr");
    HandleClose(writer);
    HFile reader = FileOpen(PathOf("f").c_str(), FILE_OPEN_READ, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_ASSERT(FileWriteData(reader, "x", 1), "m_flags & FILE_OPEN_WRITE");
    HandleClose(reader);
}

class ArcFile : public RtlFile {
protected:
    HArchive OpenArchive(uint32_t flags, uint32_t* error = nullptr) {
        return ArchiveOpen(PathOf("a.dat").c_str(), flags, error, nullptr, nullptr);
    }
    // Copies by the returned size, so zero bytes inside the content survive, and copies before
    // FileUnlock, after which the pointer may no longer be used.
    static std::string Content(HFile file) {
        uint32_t bytes = 99;
        const void* data = FileLock(file, &bytes);
        std::string s(static_cast<const char*>(data), bytes);
        FileUnlock(file, data);
        return s;
    }
};

TEST_F(ArcFile, PseudoPathsReachTheDefaultArchive) {
    uint32_t error = 99;
    HArchive archive = OpenArchive(FILE_OPEN_READ | FILE_OPEN_WRITE, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(error, FILE_SUCCESS);
    FileSetDefaultArchive(archive);
    char16_t path[4], stream3[4];
    FileMakeArchivePathId(0x20, path);
    FileMakeArchivePath(0x20, 3, stream3);

    HFile writer = FileOpen(path, FILE_OPEN_WRITE, &error);
    ASSERT_NE(writer, nullptr);
    FileWriteData(writer, "content", 7);
    HandleClose(writer);
    // Written through the archive handle and later read through the pseudo path stream3: both
    // routes have to reach the same stream, and stream 0 of the same id must keep its own content.
    writer = FileOpenInArchive(archive, 0x20, 3, FILE_OPEN_WRITE, &error);
    ASSERT_NE(writer, nullptr);
    FileWriteData(writer, "stream three", 12);
    HandleClose(writer);

    EXPECT_TRUE(FileExistsPath(nullptr, stream3));
    EXPECT_TRUE(FileExists(archive, 0x20, 0));
    EXPECT_FALSE(FileExists(nullptr, 0x21, 0));
    EXPECT_EQ(FileOpenById(0x21, FILE_OPEN_READ, &error), nullptr);
    EXPECT_EQ(error, FILE_OPEN_ERROR_REFUSED);
    HFile reader = FileOpenById(0x20, FILE_OPEN_READ, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Content(reader), "content");
    EXPECT_EQ(FileGetSize(reader), 7u);
    EXPECT_TRUE(FileIsReady(reader));
    // A member has no time of its own here; it reports that of the archive.
    EXPECT_EQ(FileGetTime(reader), ExeArchiveGetTime(ArchiveGetExeArchive(nullptr)));
    HFile third = FileOpen(stream3, FILE_OPEN_READ, &error);
    ASSERT_NE(third, nullptr);
    uint32_t bytes;
    const char16_t* text = FileLockText(third, &bytes);
    EXPECT_EQ(std::u16string(text), u"\xFEFF" u"stream three");
    FileUnlock(third, text);
    HandleClose(third);

    // Makes 0x30 a second id for the file of 0x20, so asking about 0x30 gives the range 0x20 to
    // 0x30. The 9s set beforehand show that both results are written.
    ExeArchiveLinkFile(ArchiveGetExeArchive(archive), 0x30, 0x20);
    uint32_t lowest = 9, highest = 9;
    FileGetLinkedIds(nullptr, 0x30, &lowest, &highest);
    EXPECT_EQ(lowest, 0x20u);
    EXPECT_EQ(highest, 0x30u);
    // Deleting takes away one id only: 0x30 is gone and cannot be deleted twice, while 0x20 is
    // still there for FileDeletePath to delete.
    EXPECT_TRUE(FileDelete(nullptr, 0x30));
    EXPECT_FALSE(FileDelete(nullptr, 0x30));
    EXPECT_TRUE(FileDeletePath(path, &error));
    EXPECT_FALSE(FileDeletePath(path, &error));
    EXPECT_EQ(error, FILE_OPEN_ERROR_REFUSED);
    EXPECT_EQ(Content(reader), "content") << "an open member keeps its bytes";

    // Closing the default archive's handle clears the default; the member
    // still open keeps the archive itself.
    HandleClose(archive);
    EXPECT_ASSERT(FileOpen(path, FILE_OPEN_READ, &error), "archivePtr");
    EXPECT_EQ(error, FILE_OPEN_ERROR_NO_SOURCE);
    EXPECT_ASSERT(FileDeletePath(path, &error), "archivePtr");
    EXPECT_ASSERT(FileExists(nullptr, 0x20, 0), "archivePtr");
    EXPECT_EQ(Content(reader), "content");
    HandleClose(reader);
}

TEST_F(ArcFile, ArchiveHandlesLimitTheirMembersAccess) {
    uint32_t error = 99;
    char16_t path[4];
    FileMakeArchivePathId(5, path);
    // An archive has to be a disk file; a pseudo path is refused before any default archive
    // matters.
    EXPECT_ASSERT(ArchiveOpen(path, FILE_OPEN_READ, &error, nullptr, nullptr),
                  "!ExtractArchiveFileId(path, 0)");
    EXPECT_EQ(error, FILE_OPEN_ERROR_NO_SOURCE);

    HArchive archive = OpenArchive(FILE_OPEN_READ | FILE_OPEN_WRITE);
    ASSERT_NE(archive, nullptr);
    HFile file = FileOpenInArchive(archive, 5, 0, FILE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr);
    FileWriteData(file, "five", 4);
    HandleClose(file);
    // A second handle on the same archive file while the first is still open for writing. The
    // limit belongs to the handle a member is opened through, not to the archive behind it.
    HArchive reading = OpenArchive(FILE_OPEN_READ);
    ASSERT_NE(reading, nullptr);
    // Worked through: the request is 2 (write) and the handle holds 1 (read), so 2 & 3 & ~1 leaves
    // 2, and the check fires.
    EXPECT_ASSERT(FileOpenInArchive(reading, 5, 0, FILE_OPEN_WRITE, &error),
                  "!(flags & (FILE_OPEN_READ | FILE_OPEN_WRITE) & ~source.m_flags)");
    EXPECT_ASSERT(FileOpenInArchive(reading, 0, 0, FILE_OPEN_READ, &error), "fileId");
    file = FileOpenInArchive(reading, 5, 0, FILE_OPEN_READ, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Content(file), "five");
    EXPECT_ASSERT(FileWriteData(file, "x", 1), "m_flags & FILE_OPEN_WRITE");
    HandleClose(file);
    HandleClose(reading);
    HandleClose(archive);
}

// The child process runs this test again from its start and dies in the
// middle of it: no fixture, and the child removes its own folder before the
// failing close, so nothing is left behind.
TEST(ArcFileDeathTest, ClosingAFileWithALockOutstandingFails) {
    // A plain fork copies only the calling thread, and a child without the other threads could
    // hang in file work; this style starts the test program anew instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto dir = std::make_unique<TestTempDir>();
            HArchive archive = ArchiveOpen(TestWide(dir->File("a.dat")).c_str(),
                                           FILE_OPEN_READ | FILE_OPEN_WRITE, nullptr, nullptr,
                                           nullptr);
            HFile file = FileOpenInArchive(archive, 1, 0, FILE_OPEN_READ | FILE_OPEN_WRITE, nullptr);
            FileWriteData(file, "x", 1);
            uint32_t bytes;
            FileLock(file, &bytes);
            dir.reset();
            HandleClose(file);
        },
        "!m_lockCount");
}

TEST_F(ArcFile, ProfileSavedAndLoadedThroughAPseudoPath) {
    HArchive archive = OpenArchive(FILE_OPEN_READ | FILE_OPEN_WRITE);
    ASSERT_NE(archive, nullptr);
    FileSetDefaultArchive(archive);
    char16_t path[4];
    FileMakeArchivePath(0x1001, 2, path);
    HProfile saved = ProfileCreate();
    ProfileSetString(saved, u"File", u"Server", u"files.example", 0);
    ProfileSetInt(saved, u"File", u"ClientPort", 6112, 0);
    ASSERT_TRUE(ProfileSave(saved, path));
    HandleClose(saved);
    // Closing before the load makes the values come back through a fresh open of the archive, not
    // through the handle that wrote them.
    HandleClose(archive);

    archive = OpenArchive(FILE_OPEN_READ);
    ASSERT_NE(archive, nullptr);
    // Has to be set again, since closing the first handle cleared the default and the path would
    // otherwise fail its check.
    FileSetDefaultArchive(archive);
    HProfile loaded = ProfileCreate();
    ASSERT_TRUE(ProfileLoad(loaded, path));
    // The fallbacks here and below ("" and 0) differ from the saved values, so a lost key cannot
    // pass for a loaded one.
    EXPECT_EQ(std::u16string(ProfileGetString(loaded, u"File", u"Server", u"", 0)),
              u"files.example");
    EXPECT_EQ(ProfileGetInt(loaded, u"File", u"ClientPort", 0, 0), 6112);
    HandleClose(loaded);
    // An id that was never written makes the load return false without an assertion, because a
    // default archive is set.
    FileMakeArchivePathId(0x999, path);
    HProfile missing = ProfileCreate();
    EXPECT_FALSE(ProfileLoad(missing, path));
    HandleClose(missing);
    HandleClose(archive);
}

}  // namespace
