#include "base/rtl/exe/exefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/w9x/file.h"
#include "base/os/win32/exe/w9x/worktest.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

std::string Locked(CExeFile* file) {
    uint32_t bytes = 99;
    const void* data = ExeFileLock(file, &bytes);
    std::string text(static_cast<const char*>(data), bytes);
    ExeFileFreeBuffer(data);
    return text;
}

class ArcExeFile : public ::testing::Test {
protected:
    // Files saved by earlier tests may still be landing.
    void SetUp() override { ASSERT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; })); }
    void TearDown() override {
        EXPECT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; })) << "a file left open";
        EXPECT_TRUE(TestAwait([] { return W9xFileOpenCount() == 0; }));
        EXPECT_EQ(ExeIoPendingBytes(), 0u);
        ExeIoShutdown();
    }
    std::u16string PathOf(const std::string& name) { return TestWide(m_dir.File(name)); }
    CExeFile* Open(const std::string& name, uint32_t flags, uint32_t* error) {
        return ExeFileOpen(PathOf(name).c_str(), flags, error);
    }
    // Waits until every open of the file is gone and its writes have landed.
    void AwaitClosed() {
        ASSERT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
    }

    TestTempDir m_dir;
};

TEST_F(ArcExeFile, OpensOfOnePathShareOneFileAndOneRead) {
    TestWriteFile(m_dir.File("f"), "content");
    uint32_t error = 99;
    CExeFile* a = Open("f", EXE_FILE_OPEN_READ, &error);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(error, FILE_SUCCESS);
    CExeFile* b = Open("f", EXE_FILE_OPEN_READ | EXE_FILE_OPEN_WRITE, &error);
    EXPECT_EQ(b, a);
    EXPECT_EQ(ExeFileRecordCount(), 1u);

    uint32_t bytes;
    const void* first = ExeFileLock(a, &bytes);
    const void* second = ExeFileLock(b, &bytes);
    EXPECT_EQ(first, second) << "one buffer for every reader";
    EXPECT_EQ(std::string(static_cast<const char*>(first), bytes), "content");
    EXPECT_EQ(static_cast<const char*>(first)[bytes], '\0') << "terminated";
    EXPECT_TRUE(ExeFileIsReady(a));
    EXPECT_GT(ExeFileGetTime(a), 116444736000000000ull);
    ExeFileFreeBuffer(first);
    ExeFileFreeBuffer(second);
    ExeFileRelease(b);
    ExeFileRelease(a);
}

TEST_F(ArcExeFile, OpenRefusesWriteOnAReadOnlyOpenAndMissingFiles) {
    TestWriteFile(m_dir.File("f"), "content");
    uint32_t error = 99;
    // Another open that shares only reading makes the file read-only here.
    CW9xFile* holder =
        s_api.fileOpenEx(PathOf("f").c_str(), ExeIoNotify, &error, FILE_ACCESS_READ,
                         FILE_OPEN_EXISTING, FILE_SHARE_READ, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(holder, nullptr);
    CExeFile* reader = Open("f", EXE_FILE_OPEN_READ, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Locked(reader), "content");
    EXPECT_EQ(Open("f", EXE_FILE_OPEN_WRITE, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING) << "the read-only open's own code";
    ExeFileRelease(reader);
    FileClose(holder, IO_FILE_DONT_TRUNCATE);

    EXPECT_EQ(Open("missing", EXE_FILE_OPEN_READ, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
    CExeFile* made = Open("made", EXE_FILE_OPEN_WRITE, &error);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ExeFileGetSize(made), 0u);
    ExeFileRelease(made);
}

// Releasing right after writes must neither lose them nor cut the file
// before they land: the file ends at the last content's size.
TEST_F(ArcExeFile, ReleaseAfterWritesKeepsTheLastContentExactly) {
    uint32_t error;
    CExeFile* file = Open("f", EXE_FILE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr);
    std::string longer(10000, 'L'), shorter = "short";
    WorkerGate* gate = WorkerGate::Hold();
    ExeFileWrite(file, longer.data(), uint32_t(longer.size()), false);
    ExeFileWrite(file, shorter.data(), uint32_t(shorter.size()), false);
    ExeFileRelease(file);
    EXPECT_EQ(ExeFileRecordCount(), 1u) << "open until its writes have run";
    gate->Open();
    AwaitClosed();
    EXPECT_EQ(TestReadFile(m_dir.File("f")), shorter);
}

TEST_F(ArcExeFile, LocksSeeTheLatestContentAndKeepTheirOwn) {
    TestWriteFile(m_dir.File("f"), "old");
    uint32_t error;
    CExeFile* file = Open("f", EXE_FILE_OPEN_READ | EXE_FILE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr);
    uint32_t bytes;
    const void* old = ExeFileLock(file, &bytes);
    ExeFileWrite(file, "newer", 5, false);
    EXPECT_EQ(ExeFileGetSize(file), 5u);
    EXPECT_EQ(Locked(file), "newer");
    EXPECT_EQ(std::string(static_cast<const char*>(old), bytes), "old") << "unchanged while locked";
    ExeFileFreeBuffer(old);
    ExeFileRelease(file);
    AwaitClosed();
    EXPECT_EQ(TestReadFile(m_dir.File("f")), "newer");
}

// Safe writes never leave a head that the tail has not caught up with; the
// outcome on disk is the new content, also when it is shorter or longer.
TEST_F(ArcExeFile, SafeWritesLeaveExactlyTheNewContent) {
    struct Case {
        std::string before, after;
    } cases[] = {
        {"0123456789", "abc"},                     // shorter: written, then cut
        {"0123", "abcdefghij"},                    // longer: tail, flush, head
        {"", "fresh"},                             // longer than nothing: tail only
        {"same", "SAME"},
        {"gone", ""},
    };
    for (const Case& c : cases) {
        TestWriteFile(m_dir.File("f"), c.before);
        uint32_t error;
        CExeFile* file = Open("f", EXE_FILE_OPEN_READ | EXE_FILE_OPEN_WRITE, &error);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(Locked(file), c.before);
        ExeFileWrite(file, c.after.data(), uint32_t(c.after.size()), true);
        // The file is still open: safe writes need no release to be exact.
        EXPECT_TRUE(TestAwait([&] { return TestReadFile(m_dir.File("f")) == c.after; }))
            << c.before << " -> " << c.after << ": " << TestReadFile(m_dir.File("f"));
        ExeFileRelease(file);
        AwaitClosed();
    }
}

TEST_F(ArcExeFile, ReadThatEndsEarlyLeavesTheContentEmpty) {
    TestWriteFile(m_dir.File("f"), "0123456789");
    WorkerGate* gate = WorkerGate::Hold();
    uint32_t error;
    CExeFile* file = Open("f", EXE_FILE_OPEN_READ, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(ExeFileIsReady(file));
    // Someone else cuts the file before the read runs.
    ASSERT_EQ(truncate(m_dir.File("f").c_str(), 4), 0);
    gate->Open();
    uint32_t bytes = 99;
    const void* data = ExeFileLock(file, &bytes);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(static_cast<const char*>(data)[0], '\0');
    ExeFileFreeBuffer(data);
    ExeFileRelease(file);
}

TEST_F(ArcExeFile, FileTooLargeToHoldIsRefusedNotAsserted) {
    std::string path = m_dir.File("huge");
    TestWriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), off_t(3) << 30), 0);  // sparse: 3 GB of nothing
    LogQueueNode* reader = LogQueueOpen(0);
    uint32_t error = 99;
    EXPECT_EQ(Open("huge", EXE_FILE_OPEN_READ, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_PATH);
    int severity = -1;
    const char16_t* line = LogQueueRead(reader, &severity);
    EXPECT_NE(line, nullptr);
    EXPECT_EQ(severity, 2);
    LogQueueClose(reader);
    // Opened for writing alone, nothing is read.
    CExeFile* writer = Open("huge", EXE_FILE_OPEN_WRITE, &error);
    ASSERT_NE(writer, nullptr);
    ExeFileRelease(writer);
}

TEST_F(ArcExeFile, DeleteRefusesAnOpenPath) {
    TestWriteFile(m_dir.File("f"), "x");
    uint32_t error;
    CExeFile* file = Open("f", EXE_FILE_OPEN_READ, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(ExeFileDelete(PathOf("f").c_str(), &error));
    EXPECT_EQ(error, EXE_FILE_ERROR_OPEN);
    ExeFileRelease(file);
    AwaitClosed();
    EXPECT_TRUE(ExeFileDelete(PathOf("f").c_str(), &error));
    EXPECT_FALSE(ExeFileDelete(PathOf("f").c_str(), &error));
    EXPECT_EQ(error, EXE_FILE_ERROR_DELETE);
}

// An owner of buffers that only needs its platform file.
class TestOwner : public CExeFileRecord {
public:
    void OnIoNotify(uint32_t, const ExeFileNotifyRecord*) override {}
};

// Bytes that do not give the CRC the reader expects never reach it.
TEST_F(ArcExeFile, CheckedReadsKeepOnlyBytesWithTheExpectedCrc) {
    TestWriteFile(m_dir.File("f"), "xx123456789");
    uint32_t error;
    auto* owner = new TestOwner;
    std::u16string path = PathOf("f");
    CW9xFile* conn = ExeOpenFile(path.c_str(), ExeIoNotify, &error, 0, 0,
                                 static_cast<CExeFileRecord*>(owner), nullptr, nullptr);
    ASSERT_NE(conn, nullptr);
    CCritSection& lock = ExeIoGetLock();
    lock.Enter();
    ExeFileRecordInit(owner, path.c_str(), EXE_FILE_KIND_ARCHIVE, conn, error, 0);
    lock.Leave();
    for (uint32_t crc : {0xCBF43926u, 0xCBF43927u}) {
        CExeBuffer* buffer = CExeBuffer::Create(9, 0);
        lock.Enter();
        buffer->Read(owner, 2, crc);
        uint32_t id = buffer->m_ioId;
        lock.Leave();
        FileWaitRequest(conn, id, OS_WAIT_INFINITE);
        ASSERT_TRUE(TestAwait([&] { return ExeIoPendingBytes() == 0; }));
        lock.Enter();
        bool good = crc == 0xCBF43926u;
        EXPECT_EQ(buffer->m_op, uint32_t(OP_READY));
        EXPECT_EQ(buffer->m_error, good ? 0u : 1u);
        EXPECT_EQ(buffer->m_totalBytes, good ? 9u : 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->Data())),
                  good ? "123456789" : "");
        buffer->Release();
        lock.Leave();
    }
    lock.Enter();
    owner->Release();  // closes the file
    lock.Leave();
}

// Text in any of the three forms comes out as UTF-16 behind U+FEFF.
TEST(ArcFileText, TextBecomesWideWithAByteOrderMark) {
    struct Case {
        std::string bytes;
        std::u16string text;
        bool same;  // the input buffer itself comes back
    } cases[] = {
        {std::string("\xFE\xFF\x00\x41", 4), u"\xFEFF\x41", false},
        {std::string("\xFF\xFE\x41\x00", 4), u"\xFEFF\x41", true},
        {"AB", u"\xFEFF" u"AB", false},
        {"", u"\xFEFF", false},
        {"\xEF\xBB\xBF\xC3\xA9", u"\xFEFF\xE9", false},  // UTF-8 with its own mark
        {"\xF0\x9F\x98\x80", u"\xFEFF\xD83D\xDE00", false},
        {std::string("a\0b", 3), u"\xFEFF" u"a", false},  // a zero ends the text
    };
    for (const Case& c : cases) {
        CExeBuffer* buffer = CExeBuffer::Create(uint32_t(c.bytes.size()), 0);
        std::copy(c.bytes.begin(), c.bytes.end(), buffer->Data());
        buffer->Lock();
        buffer->Release();
        const void* input = buffer->Data();  // gone with its lock unless it comes back
        uint32_t bytes = 0;
        const char16_t* text = FileTextToWide(input, uint32_t(c.bytes.size()), &bytes);
        EXPECT_EQ(std::u16string(text), c.text) << c.bytes;
        EXPECT_EQ(bytes, c.same ? c.bytes.size() : 2 * c.text.size()) << c.bytes;
        EXPECT_EQ(static_cast<const void*>(text) == input, c.same);
        ExeFileFreeBuffer(text);  // the only lock left: frees every buffer
    }
}

TEST(ArcExeIo, ThrottleWaitExpectsItsCallerToHoldTheIoLock) {
    // It lets the lock go while it waits: without the lock it would leave a
    // lock its thread does not hold.
    EXPECT_ASSERT(ExeThrottleWait(), "s_lock.IsHeld()");
    CLockGuard guard(ExeIoGetLock());
    ExeThrottleWait();  // held and not throttled: returns at once
}

}  // namespace
