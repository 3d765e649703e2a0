/*
 * Tests the asynchronous file layer on real files in a temporary folder: opening and sharing,
 * reads, writes, flushes, closes, times and the notices that come back. Calls go through the
 * front-end functions or straight through the operation table. Queued requests run on worker
 * threads, which call RecordNotice or a test's own notify procedure; the test thread waits on an
 * atomic count before it looks at the results. Where order matters, a WorkerGate holds the workers
 * until the requests are queued, so the outcome does not hang on timing. The fixture starts the
 * I/O layer before each of its tests and lets the sharing table empty before shutting it down.
 */
#include "base/os/win32/exe/w9x/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "base/os/win32/exe/w9x/worktest.h"
#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {

// A path that cannot be examined gives the largest 64-bit value, so a missing file is never
// mistaken for an empty one.
uint64_t SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : ~uint64_t(0);
}

// Every message logged while the reader was open; closes it.
std::vector<std::pair<int, std::u16string>> Logged(LogQueueNode* reader) {
    // The lines are taken out first, because the reader is gone once it is closed; a test that
    // needs the log again opens a new one.
    auto lines = TestLogRead(reader);
    LogQueueClose(reader);
    return lines;
}

// What the notify procedure saw, in the order it saw it.
struct Notice {
    uint32_t kind;
    // A copy, so that the test can examine the record after the notify procedure has returned.
    ExeFileNotifyRecord record;
    std::string fileAtNotice;  // the file's bytes when the notice came, if asked for
};

// Shared by the workers, which add notices, and the test thread, which reads them. The lock keeps
// two workers from adding at once; the test reads without it, which holds only after it has waited
// for the count of all the notices it expects.
struct Recorder {
    std::mutex lock;
    std::vector<Notice> notices;
    std::string snapshotPath;  // read the file at each notice when set
    std::atomic<int> count{0};
};

// Finds its Recorder through the parameter given at open, so a file opened with this procedure
// needs a Recorder there before it queues a request that notifies.
void RecordNotice(CW9xFile*, uint32_t kind, const ExeFileNotifyRecord* record, void** param) {
    auto* rec = static_cast<Recorder*>(*param);
    Notice notice{kind, *record, {}};
    // The file is read before the lock is taken, so the bytes are those at the time of the notice
    // and a slow read does not hold up the other worker.
    if (!rec->snapshotPath.empty())
        notice.fileAtNotice = TestReadFile(rec->snapshotPath);
    {
        std::lock_guard<std::mutex> hold(rec->lock);
        rec->notices.push_back(notice);
    }
    // Raised only after the notice is stored: a test that sees the new count also finds the notice
    // in the vector.
    rec->count.fetch_add(1);
}

class OsFile : public ::testing::Test {
protected:
    void SetUp() override { ExeIoInitialize(); }
    // A file closed with requests still queued is finished by the workers, so the table may empty
    // a little after the test body ends. The check does not stop the function when it fails, so
    // the shutdown runs in either case.
    void TearDown() override {
        EXPECT_TRUE(TestAwait([] { return W9xFileOpenCount() == 0; })) << "a file left open";
        ExeIoShutdown();
    }

    std::u16string PathOf(const std::string& name) { return TestWide(m_dir.File(name)); }
    // Goes through the front end, which checks its arguments, and records notices in m_rec. The
    // size and time are optional outputs.
    CW9xFile* Open(const std::string& name, uint32_t flags, uint32_t* error,
                   uint64_t* size = nullptr, uint64_t* time = nullptr) {
        return ExeOpenFile(PathOf(name).c_str(), RecordNotice, error, flags, 0, &m_rec, size,
                           time);
    }
    // Calls the operation table directly, so that a test can choose access, creation and sharing
    // one by one, which the flags of Open do not allow.
    CW9xFile* OpenEx(const std::string& name, uint32_t access, uint32_t creation, uint32_t share,
                     uint32_t* error) {
        return s_api.fileOpenEx(PathOf(name).c_str(), RecordNotice, error, access, creation,
                                share, 0, &m_rec, nullptr, nullptr);
    }

    TestTempDir m_dir;
    // Workers reach this through the pointer given at open, so a test that asks for notices must
    // await them before it ends and the fixture is destroyed.
    Recorder m_rec;
};

TEST(OsFileErrors, SystemErrorsMapToThePlatformCodes) {
    struct Case {
        int error;
        uint32_t code;
    } cases[] = {
        {0, FILE_SUCCESS},          {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3},
        {EHOSTUNREACH, 3},          {EACCES, 4},   {EPERM, 4},   {EEXIST, 4},
        {EBUSY, FILE_ERROR_SHARING}, {ETXTBSY, 5},
    };
    // Opened before the errors are mapped, so that a message logged by any of the rows would be
    // caught.
    LogQueueNode* reader = LogQueueOpen(0);
    for (const Case& c : cases) {
        // ExeMapWin32Error takes its input from errno, so errno is set directly before the call,
        // where nothing else can change it.
        errno = c.error;
        EXPECT_EQ(ExeMapWin32Error(), c.code) << c.error;
    }
    EXPECT_TRUE(Logged(reader).empty()) << "expected errors are not logged";

    // A fresh reader is needed, since Logged closed the first one.
    reader = LogQueueOpen(0);
    // EIO has no row in the table above: it gets the general path code and one line of severity 1
    // naming the error, EIO being 5 on this system.
    errno = EIO;
    EXPECT_EQ(ExeMapWin32Error(), FILE_ERROR_PATH);
    auto lines = Logged(reader);
    // Stops the test here if the count is wrong, as the next checks index the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 1);
    EXPECT_EQ(lines[0].second, u"Unexpected Win32 error [0x5]");
}

// Each row: a file held open with (access, share), then a second open.
TEST_F(OsFile, SharingRulesRefuseWhatTheOtherOpenForbids) {
    constexpr uint32_t R = FILE_ACCESS_READ, W = FILE_ACCESS_WRITE, D = FILE_ACCESS_DELETE;
    constexpr uint32_t SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    struct Case {
        uint32_t heldAccess, heldShare, access, share;
        bool opens;
    } cases[] = {
        {R, SR, R, SR, true},
        {R, SR, R, SR | SW, true},
        {R, SR, R, 0, false},             // would not share the reading the first does
        {R, SR, W, SR | SW, false},       // asks for writing the first does not share
        {R, SR | SW, R | W, SR | SW, true},
        {R | W, SR | SW, R, SR, false},   // would not share the first's writing
        {R, SR, D, SR, false},            // deletion is not shared
        {R, SR | SD, D, SR, true},
        {R | W, 0, 0, 0, true},           // no data access: never refused
    };
    // One file serves all rows. Each row closes both its opens with nothing queued, which frees
    // the file at once for the next row.
    TestWriteFile(m_dir.File("f"), "data");
    for (const Case& c : cases) {
        // A value the checks below do not expect, so an open that failed to store its code would
        // show.
        uint32_t error = 99;
        CW9xFile* held = OpenEx("f", c.heldAccess, FILE_OPEN_EXISTING, c.heldShare, &error);
        ASSERT_NE(held, nullptr);
        // The check works in both directions. For the row {R, SR | SD, D, SR} the second open asks
        // for deletion, which the first shares, and itself shares reading, which the first has, so
        // it opens. Had the first shared only SR, the request for deletion alone would refuse it,
        // as the row before shows.
        CW9xFile* second = OpenEx("f", c.access, FILE_OPEN_EXISTING, c.share, &error);
        EXPECT_EQ(second != nullptr, c.opens)
            << std::hex << c.heldAccess << "/" << c.heldShare << " then " << c.access << "/"
            << c.share;
        EXPECT_EQ(error, c.opens ? FILE_SUCCESS : FILE_ERROR_SHARING);
        // A refused open gives null and leaves nothing to close.
        if (second)
            FileClose(second, IO_FILE_DONT_TRUNCATE);
        FileClose(held, IO_FILE_DONT_TRUNCATE);
    }
}

TEST_F(OsFile, OpenFallsBackToReadOnlyUnlessWriteAccessIsRequired) {
    TestWriteFile(m_dir.File("f"), "0123456789");
    uint32_t error = 99;
    // Holding the file for reading, shared for reading, defeats an exclusive read and write open
    // but lets a shared read-only one through, which is just what the fallback needs.
    CW9xFile* reader = OpenEx("f", FILE_ACCESS_READ, FILE_OPEN_EXISTING, FILE_SHARE_READ, &error);
    ASSERT_NE(reader, nullptr);

    // Write access is required here, so there is no second attempt and the sharing error is final.
    EXPECT_EQ(Open("f", EXE_OPEN_WRITE, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);

    uint64_t size = 0, time = 0;
    // The read and write attempt asks for writing, which the reader does not share, and fails; the
    // read-only attempt fits. The pointer, not the error code, tells whether the open succeeded.
    CW9xFile* readOnly = Open("f", 0, &error, &size, &time);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING) << "a read-only file carries the first attempt's code";
    EXPECT_EQ(size, 10u);
    // File times count steps of 100 nanoseconds from 1601. The 11644473600 seconds from there to
    // 1970, times ten million, give this bound.
    EXPECT_GT(time, 116444736000000000ull);  // after 1970

    // Asking for read-only outright reports the same code although the open succeeds, and a third
    // reader fits beside the other two.
    CW9xFile* asked = Open("f", EXE_OPEN_READ_ONLY, &error);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    FileClose(asked, IO_FILE_DONT_TRUNCATE);
    FileClose(readOnly, IO_FILE_DONT_TRUNCATE);
    FileClose(reader, IO_FILE_DONT_TRUNCATE);

    // Read and write, shared with nobody: a second open of any kind fails.
    CW9xFile* owner = Open("f", 0, &error);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(error, FILE_SUCCESS);
    // Both attempts fail: the owner shares neither writing nor reading, so the read-only fallback
    // is refused as well.
    EXPECT_EQ(Open("f", 0, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    EXPECT_FALSE(OsDeleteFile(PathOf("f").c_str()));
    // Reads the errno left by the refused delete, so it must follow that call directly.
    EXPECT_EQ(ExeMapWin32Error(), FILE_ERROR_SHARING);
    FileClose(owner, IO_FILE_DONT_TRUNCATE);
    // Closed with nothing queued: the file is free again at once.
    EXPECT_TRUE(OsDeleteFile(PathOf("f").c_str()));
}

TEST_F(OsFile, OpenRefusesWhatIsNotADiskFileAndReportsWhyItFailed) {
    uint32_t error = 99;
    // Without EXE_OPEN_WRITE a missing file is not created.
    EXPECT_EQ(Open("missing", 0, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
    // Write access creates a missing file but not the folders that lead to it.
    EXPECT_EQ(Open("no/such/folder/f", EXE_OPEN_WRITE, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);

    // A pipe with no writer would block an ordinary open; a folder opens for
    // reading on this system. Neither is a disk file.
    ASSERT_EQ(mkfifo(m_dir.File("pipe").c_str(), 0600), 0);
    EXPECT_EQ(Open("pipe", 0, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
    ASSERT_EQ(mkdir(m_dir.File("dir").c_str(), 0700), 0);
    EXPECT_EQ(Open("dir", 0, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);

    // Write access creates the file.
    uint64_t size = 99;
    CW9xFile* made = Open("new", EXE_OPEN_WRITE, &error, &size);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(error, FILE_SUCCESS);
    EXPECT_EQ(size, 0u);
    FileClose(made, IO_FILE_DONT_TRUNCATE);
    EXPECT_EQ(SizeOf(m_dir.File("new")), 0u);

    // The file was closed above, so it is its existence that refuses this open and not the sharing
    // rules, which would give FILE_ERROR_SHARING.
    EXPECT_EQ(OpenEx("new", FILE_ACCESS_WRITE, FILE_CREATE_NEW, 0, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_ACCESS) << "the file exists";
}

TEST_F(OsFile, FrontEndAssertsItsArguments) {
    uint32_t error;
    std::u16string relative = u"relative/file";
    // The front end accepts only a full path; the expected text is the condition that fails when
    // the given path differs from its full form.
    EXPECT_ASSERT(ExeOpenFile(relative.c_str(), RecordNotice, &error, 0, 0, nullptr, nullptr,
                              nullptr),
                  "!StrCmpI(fullPath, temp)");
    EXPECT_ASSERT(ExeOpenFile(PathOf("f").c_str(), nullptr, &error, 0, 0, nullptr, nullptr,
                              nullptr),
                  "notifyProc");
    EXPECT_ASSERT(Open("f", EXE_OPEN_WRITE | EXE_OPEN_READ_ONLY, &error),
                  "(flags & FLAGS) != FLAGS");
    char byte;
    EXPECT_ASSERT(FileRead(nullptr, &byte, 0, 1, 0, 0), "file");
    // The address of a byte serves as a non-null file to get past the first check. No file lies
    // behind it, so the assertion has to fire before the file is used.
    EXPECT_ASSERT(FileWrite(reinterpret_cast<CW9xFile*>(&byte), nullptr, 0, 1, 0, 0), "buffer");
    EXPECT_ASSERT(FileWrite(reinterpret_cast<CW9xFile*>(&byte), &byte, 0, 0, 0, 0), "bytes");
}

TEST_F(OsFile, ReadPastTheEndFillsTheRestWithZerosAndSaysHowMuchCame) {
    TestWriteFile(m_dir.File("f"), "0123456789");
    uint32_t error;
    CW9xFile* file = Open("f", 0, &error);
    ASSERT_NE(file, nullptr);
    char tail[16], beyond[8];
    // Filled with a visible letter, so that zeros found later must have been put there by the
    // read.
    std::memset(tail, 'x', sizeof tail);
    std::memset(beyond, 'x', sizeof beyond);
    // The file has 10 bytes, so 16 bytes from offset 4 give 6 bytes of data and 10 zeros.
    uint32_t id1 = FileRead(file, tail, 4, sizeof tail, FILE_IO_NOTIFY, 0x51);
    // This read starts wholly past the end: it moves 0 bytes, gives 8 zeros and still succeeds.
    uint32_t id2 = FileRead(file, beyond, 100, sizeof beyond, FILE_IO_NOTIFY, 0x52);
    // A queued request has a nonzero id; 0 is what a request run at once returns.
    EXPECT_NE(id1, 0u);
    // The requests of a file run in order, so once the second has run the first has too. Their
    // notices may still be on the way, hence the separate wait for the count.
    EXPECT_EQ(FileWaitRequest(file, id2, OS_WAIT_INFINITE), 1);
    ASSERT_TRUE(TestAwait([&] { return m_rec.count.load() == 2; }));

    EXPECT_EQ(std::string(tail, 6), "456789");
    EXPECT_EQ(std::string(tail + 6, 10), std::string(10, '\0'));
    EXPECT_EQ(std::string(beyond, 8), std::string(8, '\0'));
    // Notify procedures run after the file's lock is left, so with two
    // workers the two notices may come in either order.
    size_t first = m_rec.notices[0].record.requestId == id1 ? 0 : 1;
    const ExeFileNotifyRecord& r1 = m_rec.notices[first].record;
    EXPECT_EQ(m_rec.notices[first].kind, NOTIFY_FILE_READ);
    EXPECT_EQ(r1.notifyValue, 0x51u);
    EXPECT_EQ(r1.requestId, id1);
    EXPECT_EQ(r1.result, FILE_SUCCESS) << "the end of the file is not an error";
    EXPECT_EQ(r1.offset, 4u);
    EXPECT_EQ(r1.buffer, tail);
    // The bytes field keeps the size asked for and transferred the size that came, so a caller
    // finds a short read by comparing the two.
    EXPECT_EQ(r1.bytes, 16u);
    EXPECT_EQ(r1.transferred, 6u);
    EXPECT_EQ(m_rec.notices[1 - first].record.requestId, id2);
    EXPECT_EQ(m_rec.notices[1 - first].record.transferred, 0u);
    FileClose(file, IO_FILE_DONT_TRUNCATE);
}

// A read or write the system refuses reaches the notify procedure with its
// code and leaves a log line; the read still gives zeros.
TEST_F(OsFile, FailedReadsAndWritesAreReportedAndLogged) {
    TestWriteFile(m_dir.File("f"), "0123456789");
    uint32_t error;
    // Both opens share reading and writing, so they can hold the same file together, each lacking
    // the access that its request below needs.
    CW9xFile* writeOnly =
        OpenEx("f", FILE_ACCESS_WRITE, FILE_OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE,
               &error);
    CW9xFile* readOnly =
        OpenEx("f", FILE_ACCESS_READ, FILE_OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE,
               &error);
    ASSERT_NE(writeOnly, nullptr);
    ASSERT_NE(readOnly, nullptr);

    LogQueueNode* reader = LogQueueOpen(0);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    FileRead(writeOnly, buffer, 0, 4, FILE_IO_NOTIFY, 1);
    FileWrite(readOnly, "abcd", 0, 4, FILE_IO_NOTIFY, 2);
    ASSERT_TRUE(TestAwait([&] { return m_rec.count.load() == 2; }));
    for (const Notice& n : m_rec.notices) {
        EXPECT_NE(n.record.result, FILE_SUCCESS) << n.kind;
        EXPECT_EQ(n.record.transferred, 0u);
    }
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    EXPECT_EQ(TestReadFile(m_dir.File("f")), "0123456789");
    int errors = 0;
    // The log is read as soon as both notices have come, so a failure has to be logged before its
    // notice goes out. Only severity 2 is counted: one line for the read and one for the write.
    for (const auto& line : Logged(reader))
        errors += line.first == 2;
    EXPECT_EQ(errors, 2);
    FileClose(writeOnly, IO_FILE_DONT_TRUNCATE);
    FileClose(readOnly, IO_FILE_DONT_TRUNCATE);
}

TEST_F(OsFile, NotifyOnlyRequestRunsAfterTheWritesQueuedBeforeIt) {
    uint32_t error;
    CW9xFile* file = Open("f", EXE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr);
    // Set before anything is queued, because the workers read it without taking the lock.
    m_rec.snapshotPath = m_dir.File("f");
    WorkerGate* gate = WorkerGate::Hold();  // nothing runs until all four are queued
    // The writes overlap so that order shows: "aaaa", then "aaaabbbb", then "aaccbbbb". Had "cc"
    // run first, "aaaa" would have covered it. Their flags are 0, so the only notice is that of
    // the last request.
    FileWrite(file, "aaaa", 0, 4, 0, 0);
    FileWrite(file, "bbbb", 4, 4, 0, 0);
    FileWrite(file, "cc", 2, 2, 0, 0);
    uint32_t id = FileNotify(file, 1, 0x77);
    // Must come before the endless wait below, which could not finish while the workers are held.
    gate->Open();
    EXPECT_EQ(FileWaitRequest(file, id, OS_WAIT_INFINITE), 1);
    ASSERT_TRUE(TestAwait([&] { return m_rec.count.load() == 1; }));
    EXPECT_EQ(m_rec.notices[0].kind, NOTIFY_FILE_NOTIFY);
    EXPECT_EQ(m_rec.notices[0].record.notifyValue, 0x77u);
    EXPECT_EQ(m_rec.notices[0].fileAtNotice, "aaccbbbb");
    FileClose(file, IO_FILE_DONT_TRUNCATE);
}

// The final size of a close applies after the writes still queued: a write
// beyond it must not extend the file again.
TEST_F(OsFile, CloseSetsTheFinalSizeAfterTheQueuedWrites) {
    uint32_t error;
    CW9xFile* file = Open("f", EXE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr);
    // The queued writes point into this string, so it has to live until the file has left the
    // table, which the test awaits before it returns.
    std::string data(8192, '\0');
    // The letters repeat every 26 bytes, which does not divide 1024: the second block starts with
    // 'k', not 'a', so a block written at the wrong place would show.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    WorkerGate* gate = WorkerGate::Hold();
    for (uint32_t offset = 0; offset < data.size(); offset += 1024)
        FileWrite(file, data.data() + offset, offset, 1024, 0, 0);
    // 1500 lies inside the second of the eight queued writes. Were the length set at once, the
    // writes still to come would extend the file to 8192 bytes again.
    FileClose(file, 1500);
    EXPECT_EQ(W9xFileOpenCount(), 1u) << "open until its queued writes have run";
    gate->Open();
    ASSERT_TRUE(TestAwait([] { return W9xFileOpenCount() == 0; }));
    // What remains is the whole first block and 476 bytes of the second.
    EXPECT_EQ(TestReadFile(m_dir.File("f")), data.substr(0, 1500));
}

TEST_F(OsFile, CloseWithNothingQueuedChangesTheLengthAtOnce) {
    TestWriteFile(m_dir.File("f"), "0123456789");
    uint32_t error;
    CW9xFile* file = Open("f", 0, &error);
    ASSERT_NE(file, nullptr);
    // With no request outstanding the close finishes on this thread, so the file can be checked
    // without waiting.
    FileClose(file, 3);
    EXPECT_EQ(TestReadFile(m_dir.File("f")), "012");
    file = Open("f", 0, &error);
    ASSERT_NE(file, nullptr);
    FileClose(file, 6);  // grows with zeros
    // The length is given because a string built from the literal alone would end at the first
    // zero byte.
    EXPECT_EQ(TestReadFile(m_dir.File("f")), std::string("012\0\0\0", 6));
}

// The notify procedure of the last request may open the file again: it has
// left the sharing table by then.
TEST_F(OsFile, LastRequestsNoticeMayReopenTheClosedFile) {
    // Lives in the test's frame and is reached from a worker; -1 means that the notify procedure
    // has not finished.
    struct Reopen {
        std::u16string path;
        std::atomic<int> result{-1};
    } reopen{PathOf("f")};
    auto notify = [](CW9xFile*, uint32_t, const ExeFileNotifyRecord*, void** param) {
        auto* r = static_cast<Reopen*>(*param);
        uint32_t err = 99;
        // Success here means the exclusive read and write open went through, since a read-only
        // fallback would carry a sharing error. The null parameter does no harm, as no request is
        // queued on this file and RecordNotice is not called for it.
        CW9xFile* again = s_api.fileOpen(r->path.c_str(), RecordNotice, &err, 0, nullptr,
                                         nullptr, nullptr);
        if (again)
            FileClose(again, IO_FILE_DONT_TRUNCATE);
        // Stored last, after the file is closed again: the test may return as soon as it sees the
        // value, and the structure goes with it.
        r->result = int(err);
    };
    uint32_t error;
    CW9xFile* file = ExeOpenFile(reopen.path.c_str(), notify, &error, EXE_OPEN_WRITE, 0, &reopen,
                                 nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    // Were the write to run before the close, its notice could find the file still open and the
    // reopening would be refused.
    WorkerGate* gate = WorkerGate::Hold();  // closed before its last write runs
    FileWrite(file, "abc", 0, 3, FILE_IO_NOTIFY, 0);
    FileClose(file, IO_FILE_DONT_TRUNCATE);
    gate->Open();
    ASSERT_TRUE(TestAwait([&] { return reopen.result.load() != -1; }));
    EXPECT_EQ(reopen.result.load(), int(FILE_SUCCESS));
}

TEST_F(OsFile, FlushSetsTheLengthAndReportsItsResult) {
    TestWriteFile(m_dir.File("f"), "0123456789");
    uint32_t error;
    CW9xFile* file = Open("f", 0, &error);
    ASSERT_NE(file, nullptr);
    // FileFlush takes the notify flag before the final size, the reverse of W9xFileFlush: this
    // asks for a notice and cuts the file to 4 bytes.
    uint32_t id = FileFlush(file, 1, 4, 0x99);
    EXPECT_EQ(FileWaitRequest(file, id, OS_WAIT_INFINITE), 1);
    ASSERT_TRUE(TestAwait([&] { return m_rec.count.load() == 1; }));
    EXPECT_EQ(m_rec.notices[0].kind, NOTIFY_FILE_FLUSH);
    EXPECT_EQ(m_rec.notices[0].record.result, FILE_SUCCESS);
    // In a flush notice the offset field carries the final size.
    EXPECT_EQ(m_rec.notices[0].record.offset, 4u);
    EXPECT_EQ(TestReadFile(m_dir.File("f")), "0123");
    // Without a final size the length stays; without the flag no notice.
    id = FileFlush(file, 0, IO_FILE_DONT_TRUNCATE, 0);
    EXPECT_EQ(FileWaitRequest(file, id, OS_WAIT_INFINITE), 1);
    EXPECT_EQ(SizeOf(m_dir.File("f")), 4u);
    EXPECT_EQ(m_rec.count.load(), 1);
    FileClose(file, IO_FILE_DONT_TRUNCATE);
}

TEST_F(OsFile, ImmediateRequestsRunOnTheCallingThread) {
    uint32_t error;
    CW9xFile* file = Open("f", EXE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr);
    WorkerGate* gate = WorkerGate::Hold();  // a queued request could not run now
    // Returns 0, as there is no queued request to wait for, and the notify flag is ignored. The
    // write is complete on return, so the read below finds its bytes.
    EXPECT_EQ(FileWrite(file, "hello", 0, 5, FILE_IO_NOW | FILE_IO_NOTIFY, 0), 0u);
    char buffer[8];
    // The file has 5 bytes, so 8 bytes from offset 1 give 4 bytes of data and 4 zeros: the rule
    // for the end of the file holds here as well.
    EXPECT_EQ(FileRead(file, buffer, 1, 8, FILE_IO_NOW, 0), 0u);
    EXPECT_EQ(std::string(buffer, 8), std::string("ello\0\0\0\0", 8));
    gate->Open();
    EXPECT_EQ(m_rec.count.load(), 0) << "immediate requests notify nobody";
    FileClose(file, IO_FILE_DONT_TRUNCATE);
}

TEST_F(OsFile, SetTimeChangesTheLastWriteTime) {
    uint32_t error;
    CW9xFile* file = Open("f", EXE_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr);
    // The last seven digits are 0.1234567 seconds in steps of 100 nanoseconds, so a time cut to
    // whole microseconds would not compare equal.
    const uint64_t fileTime = 132537600001234567ull;  // 2021-01-01 plus a fraction
    s_api.fileSetTime(file, fileTime);
    // The length is left alone, because a size change at this point could give the file a new
    // write time.
    FileClose(file, IO_FILE_DONT_TRUNCATE);
    uint64_t time = 0;
    file = Open("f", 0, &error, nullptr, &time);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(time, fileTime);
    FileClose(file, IO_FILE_DONT_TRUNCATE);
}

// Several threads each drive a file of their own while the workers run the
// requests of all of them.
TEST_F(OsFile, FilesOnSeveralThreadsKeepTheirOwnOrder) {
    constexpr int THREADS = 4, WRITES = 64;
    std::atomic<int> notices{0};
    // Counts only writes that succeeded in full, so a failed or short one keeps the total from
    // being reached and the wait below fails. The counter is atomic because workers raise it for
    // all the files.
    auto notify = [](CW9xFile*, uint32_t, const ExeFileNotifyRecord* record, void** param) {
        if (record->result == FILE_SUCCESS && record->transferred == record->bytes)
            static_cast<std::atomic<int>*>(*param)->fetch_add(1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The index is taken by value because the loop goes on changing it; the rest is taken by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            uint32_t error;
            std::u16string path = PathOf("f" + std::to_string(t));
            CW9xFile* file = ExeOpenFile(path.c_str(), notify, &error, EXE_OPEN_WRITE, 0,
                                         &notices, nullptr, nullptr);
            // A failure here ends only this thread's function, not the test.
            ASSERT_NE(file, nullptr);
            // Every write overwrites the same 4 bytes: only queue order
            // leaves the last one's value there.
            static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-";
            // The digits are static because the thread may end while its writes are still queued
            // and pointing at them. There are 64, one for each round, and '-' is the last.
            for (int i = 0; i < WRITES; ++i) {
                FileWrite(file, digits + i, 0, 1, FILE_IO_NOTIFY, 0);
                // Each round also fills a byte of its own, round 0 at offset 1 and round 63 at
                // offset 64, so a lost write would show.
                FileWrite(file, digits + i, uint64_t(1 + i), 1, FILE_IO_NOTIFY, 0);
            }
            FileClose(file, IO_FILE_DONT_TRUNCATE);
        });
    }
    for (std::thread& t : threads)
        t.join();
    // A file leaves the share table before its last notification goes out,
    // so the notices are awaited too (they reach this frame's counter).
    ASSERT_TRUE(TestAwait([&] {
        // Four files with 64 rounds of two writes each make 512 notices.
        return W9xFileOpenCount() == 0 && notices.load() == THREADS * WRITES * 2;
    }));
    for (int t = 0; t < THREADS; ++t) {
        std::string content = TestReadFile(m_dir.File("f" + std::to_string(t)));
        // The shared byte at offset 0 and the 64 single ones make 65.
        ASSERT_EQ(content.size(), size_t(WRITES + 1));
        EXPECT_EQ(content[0], '-') << "the last write to offset 0 came last";
    }
}

}  // namespace
