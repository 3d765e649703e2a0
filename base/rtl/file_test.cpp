#include "base/rtl/file.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/w9x/worktest.h"
#include "base/rtl/exe/exeio.h"
#include "testing/testing.h"

namespace {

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
    void SetUp() override { ASSERT_TRUE(AwaitTrue([] { return ExeFileRecordCount() == 0; })); }
    void TearDown() override {
        EXPECT_TRUE(AwaitTrue([] { return ExeFileRecordCount() == 0; })) << "a file left open";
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
    FileWriteData(file, "k=v\n", 4);
    HandleClose(file);

    // Another spelling of the same path is the same open file.
    std::string other = m_dir.Path() + "/sub/../f";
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
    EXPECT_EQ(bytes, 10u);
    EXPECT_TRUE(FileIsReady(a));
    FileUnlock(b, text);
    FileUnlock(a, data);
    HandleClose(b);
    HandleClose(a);
}

TEST_F(RtlFile, SafeWriteReplacesTheFileExactly) {
    TestWriteFile(m_dir.File("f"), "a much longer old content");
    uint32_t error;
    HFile file = FileOpen(PathOf("f").c_str(), FILE_OPEN_WRITE | FILE_OPEN_SAFE, &error);
    ASSERT_NE(file, nullptr);
    FileWriteData(file, "new", 3);
    EXPECT_TRUE(AwaitTrue([&] { return TestReadFile(m_dir.File("f")) == "new"; }))
        << "cut before the handle closes";
    HandleClose(file);
}

TEST_F(RtlFile, OpenAndDeleteReportWhyTheyFailed) {
    uint32_t error = 99;
    EXPECT_EQ(FileOpen(PathOf("missing").c_str(), FILE_OPEN_READ, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
    std::u16string tooLong = u"/" + std::u16string(MAX_PATH, u'x');
    EXPECT_EQ(FileOpen(tooLong.c_str(), FILE_OPEN_READ, &error), nullptr);
    EXPECT_EQ(error, FILE_OPEN_ERROR_FULL_PATH);

    char16_t pseudo[4];
    FileMakeArchivePathId(7, pseudo);
    EXPECT_ASSERT(FileOpen(pseudo, FILE_OPEN_READ, &error), "archivePtr");
    EXPECT_EQ(error, FILE_OPEN_ERROR_NO_SOURCE);

    TestWriteFile(m_dir.File("f"), "x");
    HFile file = FileOpen(PathOf("f").c_str(), FILE_OPEN_READ, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(FileDeletePath(PathOf("f").c_str(), &error));
    EXPECT_EQ(error, EXE_FILE_ERROR_OPEN);
    HandleClose(file);
    ASSERT_TRUE(AwaitTrue([] { return ExeFileRecordCount() == 0; }));
    EXPECT_TRUE(FileDeletePath(PathOf("f").c_str(), &error));
    EXPECT_EQ(access(m_dir.File("f").c_str(), F_OK), -1);
    EXPECT_FALSE(FileDeletePath(nullptr, &error));
    EXPECT_EQ(error, FILE_OPEN_ERROR_NO_SOURCE);
}

TEST_F(RtlFile, HandlesAssertTheAccessTheyWereOpenedWith) {
    uint32_t error;
    HFile writer = FileOpen(PathOf("f").c_str(), FILE_OPEN_WRITE, &error);
    ASSERT_NE(writer, nullptr);
    uint32_t bytes;
    EXPECT_ASSERT(FileLock(writer, &bytes), "m_flags & FILE_OPEN_READ");
    EXPECT_ASSERT(FileWriteData(writer, nullptr, 0), "buffer");
    EXPECT_ASSERT(FileGetSize(nullptr), "filePtr");
    HandleClose(writer);
    HFile reader = FileOpen(PathOf("f").c_str(), FILE_OPEN_READ, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_ASSERT(FileWriteData(reader, "x", 1), "m_flags & FILE_OPEN_WRITE");
    HandleClose(reader);
}

}  // namespace
