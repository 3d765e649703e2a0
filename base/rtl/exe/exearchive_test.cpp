#include "base/rtl/exe/exearchive.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/w9x/file.h"
#include "base/os/win32/exe/w9x/worktest.h"
#include "base/rtl/exe/archivetest.h"
#include "base/rtl/exe/exefile.h"
#include "base/rtl/exe/exeio.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t RW = EXE_FILE_OPEN_READ | EXE_FILE_OPEN_WRITE;
constexpr uint32_t READ_ONLY = uint32_t(EXE_FILE_OPEN_READ) | uint32_t(EXE_OPEN_READ_ONLY);

std::string Noise(size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(bytes, '\0');
    for (char& c : s)
        c = char(random());
    return s;
}

std::string ArchiveText(size_t bytes) {
    std::string s;
    while (s.size() < bytes)
        s += "the archive keeps every file of the game; ";
    s.resize(bytes);
    return s;
}

class ArcExeArchive : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; })); }
    void TearDown() override {
        EXPECT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; })) << "left open";
        EXPECT_TRUE(TestAwait([] { return W9xFileOpenCount() == 0; }));
        EXPECT_EQ(ExeIoPendingBytes(), 0u);
        ExeIoShutdown();
    }
    std::u16string PathOf(const std::string& name) { return TestWide(m_dir.File(name)); }
    CExeArchive* Open(uint32_t flags = RW, uint32_t* error = nullptr,
                      const std::string& name = "a.dat") {
        uint32_t e = 99;
        CExeArchive* archive =
            ExeArchiveOpen(PathOf(name).c_str(), flags, nullptr, nullptr, error ? error : &e);
        return archive;
    }
    static bool Write(CExeArchive* archive, uint32_t id, unsigned stream, const std::string& data,
                      uint32_t flags = 0) {
        uint32_t opened = 0;
        bool stored = ExeArchiveWriteFile(archive, id, stream, data.data(),
                                          uint32_t(data.size()), flags, &opened);
        ExeArchiveCloseFile(archive, id, stream, &opened);
        return stored;
    }
    static std::string Locked(CExeArchive* archive, uint32_t id, unsigned stream) {
        uint32_t bytes = 99;
        const void* data = ExeArchiveLockFile(archive, id, stream, &bytes);
        std::string s(static_cast<const char*>(data), bytes);
        ExeFileFreeBuffer(data);
        return s;
    }
    // Opens, reads and closes; "<missing>" when the stream is not stored.
    static std::string Read(CExeArchive* archive, uint32_t id, unsigned stream) {
        uint32_t opened = 0;
        if (!ExeArchiveOpenFile(archive, id, stream, EXE_FILE_OPEN_READ, &opened))
            return "<missing>";
        std::string s = Locked(archive, id, stream);
        ExeArchiveCloseFile(archive, id, stream, &opened);
        return s;
    }
    static ArchiveEnumRecord Stored(CExeArchive* archive, uint32_t id, unsigned stream) {
        CArray<ArchiveEnumRecord> records;
        ExeArchiveEnumFiles(archive, &records);
        for (const ArchiveEnumRecord& r : records) {
            if (r.lowestId <= id && id <= r.highestId && r.stream == stream)
                return r;
        }
        ADD_FAILURE() << "not stored: " << id << ":" << stream;
        return {};
    }

    TestTempDir m_dir;
};

TEST_F(ArcExeArchive, ReopenedArchiveReadsBackEverything) {
    const std::string big = ArchiveText(300000), noise = Noise(5000, 1);
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(Write(archive, 1, 0, big));
    ASSERT_TRUE(Write(archive, 1, 5, noise));
    ASSERT_TRUE(Write(archive, 2, 0, ""));
    ASSERT_TRUE(Write(archive, 3, 255, "raw bytes raw bytes raw bytes", EXE_ARCHIVE_WRITE_RAW));
    ASSERT_TRUE(Write(archive, 4, 0, "old"));
    ASSERT_TRUE(Write(archive, 4, 0, "replaced"));
    EXPECT_EQ(ExeArchiveLinkFile(archive, 9, 1), 1);
    EXPECT_EQ(ExeArchiveLinkFile(archive, 10, 77), 0) << "nothing stored under 77";
    EXPECT_LT(Stored(archive, 1, 0).size, big.size() / 4) << "text is stored compressed";
    EXPECT_EQ(Stored(archive, 3, 255).size, 29u) << "raw asked for";
    ExeArchiveRelease(archive);

    archive = Open();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, 1, 0), big);
    EXPECT_EQ(Read(archive, 9, 5), noise) << "a link names every stream";
    EXPECT_EQ(Read(archive, 2, 0), "");
    EXPECT_EQ(Read(archive, 3, 255), "raw bytes raw bytes raw bytes");
    EXPECT_EQ(Read(archive, 4, 0), "replaced");
    EXPECT_EQ(Read(archive, 5, 0), "<missing>");
    EXPECT_TRUE(ExeArchiveHasStream(archive, 1, 5));
    EXPECT_FALSE(ExeArchiveHasStream(archive, 1, 6));
    uint32_t lowest, highest;
    ExeArchiveGetLinkedIds(archive, 9, &lowest, &highest);
    EXPECT_EQ(lowest, 1u);
    EXPECT_EQ(highest, 9u);
    EXPECT_EQ(ExeArchiveDeleteFile(archive, 1), 1);
    EXPECT_EQ(Read(archive, 9, 0), big) << "the other link keeps the file";
    EXPECT_EQ(ExeArchiveDeleteFile(archive, 9), 1);
    EXPECT_EQ(ExeArchiveDeleteFile(archive, 9), 0);
    ExeArchiveRelease(archive);

    // The file ends where the archive's data end: the big stream's place
    // was given back and the file was cut when closing.
    EXPECT_LT(TestReadFile(m_dir.File("a.dat")).size(), 64000u);
    archive = Open(EXE_FILE_OPEN_READ);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, 4, 0), "replaced");
    EXPECT_EQ(Read(archive, 1, 0), "<missing>");
    ExeArchiveRelease(archive);
}

TEST_F(ArcExeArchive, TwoOpensShareOneRecordAndOneRead) {
    const std::string data = Noise(40000, 2);
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(Write(archive, 7, 0, data));
    ExeArchiveRelease(archive);
    archive = Open();
    ASSERT_NE(archive, nullptr);

    WorkerGate* gate = WorkerGate::Hold();
    uint32_t first = 0, second = 0;
    EXPECT_EQ(ExeArchiveOpenFile(archive, 7, 0, EXE_FILE_OPEN_READ, &first), 1u);
    EXPECT_EQ(ExeArchiveOpenFile(archive, 7, 0, EXE_FILE_OPEN_READ, &second), 1u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 1u);
    EXPECT_FALSE(ExeArchiveIsReady(archive, 7, 0));
    EXPECT_EQ(ExeIoPendingBytes(), data.size()) << "one read for both opens";
    gate->Open();
    uint32_t a, b;
    const void* one = ExeArchiveLockFile(archive, 7, 0, &a);
    const void* two = ExeArchiveLockFile(archive, 7, 0, &b);
    EXPECT_EQ(one, two);
    EXPECT_EQ(std::string(static_cast<const char*>(one), a), data);
    EXPECT_TRUE(ExeArchiveIsReady(archive, 7, 0));
    ExeFileFreeBuffer(one);
    ExeFileFreeBuffer(two);
    ExeArchiveCloseFile(archive, 7, 0, &first);
    EXPECT_EQ(first, 0u);
    ExeArchiveCloseFile(archive, 7, 0, &second);
    ExeArchiveRelease(archive);
}

// Stored bytes are outside input: bad ones never reach a reader.
TEST_F(ArcExeArchive, DamagedStreamReadsEmptyAndAsksWritableArchivesForRepair) {
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "read-only");
        const std::string name = writable ? "w.dat" : "r.dat";
        CExeArchive* archive = Open(RW, nullptr, name);
        ASSERT_NE(archive, nullptr);
        ASSERT_TRUE(Write(archive, 3, 0, Noise(3000, 3)));
        uint64_t offset = Stored(archive, 3, 0).offset;
        ExeArchiveRelease(archive);
        std::string file = TestReadFile(m_dir.File(name));
        file[offset + 100] ^= 0x40;
        TestWriteFile(m_dir.File(name), file);

        archive = Open(writable ? RW : READ_ONLY, nullptr, name);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(ExeArchiveIsWritable(archive), writable);
        ArcLogCapture log;
        uint32_t opened = 0;
        ASSERT_EQ(ExeArchiveOpenFile(archive, 3, 0, EXE_FILE_OPEN_READ, &opened), 1u);
        EXPECT_EQ(Locked(archive, 3, 0), "");
        EXPECT_EQ(Locked(archive, 3, 0), "");
        ExeArchiveCloseFile(archive, 3, 0, &opened);
        auto lines = log.Read(2);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "File 0x3 stream 0x0 is corrupt"), 2)
            << "once per lock";
        uint8_t flags = uint8_t(TestReadFile(m_dir.File(name))[28]);
        EXPECT_EQ((flags & ARCHIVE_FLAG_REPAIR) != 0, writable);
        ExeArchiveRelease(archive);
    }
    // The repair at the next open removes the damaged file.
    CExeArchive* archive = Open(RW, nullptr, "w.dat");
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(ExeArchiveHasStream(archive, 3, 0));
    ExeArchiveRelease(archive);
}

// Compressing pays only when it saves the trailer record and more.
TEST_F(ArcExeArchive, StreamIsStoredRawUnlessCompressionSavesEightBytes) {
    // Random bytes with a run behind them: find runs that save 7 and 8.
    std::string saves[9];
    const std::string head = Noise(600, 4);
    for (size_t run = 0; run < 400; ++run) {
        std::string data = head + std::string(run, 'z');
        std::string out(data.size(), '\0');
        uint32_t packed = 0;
        CmpCompress(out.data(), &packed, data.data(), uint32_t(data.size()), nullptr, 0, 0);
        size_t saved = data.size() - packed;
        if (packed < data.size() && saved >= 7 && saved <= 8 && saves[saved].empty())
            saves[saved] = data;
    }
    ASSERT_FALSE(saves[7].empty());
    ASSERT_FALSE(saves[8].empty());
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(Write(archive, 1, 0, saves[7]));
    ASSERT_TRUE(Write(archive, 2, 0, saves[8]));
    EXPECT_EQ(Stored(archive, 1, 0).size, saves[7].size()) << "raw";
    EXPECT_EQ(Stored(archive, 2, 0).size, saves[8].size()) << "compressed, with its trailer";
    ExeArchiveRelease(archive);
    archive = Open();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, 1, 0), saves[7]);
    EXPECT_EQ(Read(archive, 2, 0), saves[8]);
    ExeArchiveRelease(archive);
}

TEST_F(ArcExeArchive, ReleaseWithAStreamOpenReportsItAndAsserts) {
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(Write(archive, 0x12, 3, "x"));
    uint32_t opened = 0;
    ASSERT_EQ(ExeArchiveOpenFile(archive, 0x12, 3, EXE_FILE_OPEN_READ, &opened), 1u);
    ArcLogCapture log;
    EXPECT_ASSERT(ExeArchiveRelease(archive), "!m_hashTable.Head()");
    EXPECT_TRUE(log.Contains(2, "Open files"));
    EXPECT_TRUE(log.Contains(2, "File 0x12:0x3"));
    // Still usable: closing the stream lets the release finish.
    EXPECT_EQ(Read(archive, 0x12, 3), "x");
    ExeArchiveCloseFile(archive, 0x12, 3, &opened);
    ExeArchiveRelease(archive);
}

TEST_F(ArcExeArchive, MisuseOfStreamsIsLoggedAndAsserted) {
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ArcLogCapture log;
    EXPECT_ASSERT(ExeArchiveIsReady(archive, 5, 1), "open file");
    EXPECT_TRUE(log.Contains(2, "File 0x5 stream 0x1 deleted while open for reading"));
    EXPECT_ASSERT(ExeArchiveHasStream(archive, 0, 0), "fileId != FILE_ID_UNUSED");
    EXPECT_ASSERT(ExeArchiveHasStream(nullptr, 1, 0), "archive");
    // Flags: no access asks whether it exists; write alone always succeeds.
    uint32_t opened = 0;
    EXPECT_EQ(ExeArchiveOpenFile(archive, 5, 1, 0, &opened), 0u);
    EXPECT_EQ(ExeArchiveOpenFile(archive, 5, 1, EXE_FILE_OPEN_WRITE, &opened), 1u);
    EXPECT_EQ(ExeArchiveOpenFile(archive, 5, 1, RW, &opened), 1u);
    EXPECT_EQ(opened, 0u) << "nothing to read yet";
    EXPECT_EQ(ExeArchiveOpenFile(archive, 5, 1, EXE_FILE_OPEN_READ, &opened), 0u);
    ExeArchiveRelease(archive);
}

TEST_F(ArcExeArchive, OpenSharesArchivesAndRefusesConflicts) {
    uint32_t error = 99;
    CExeArchive* archive = Open(RW, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(error, FILE_SUCCESS);
    EXPECT_EQ(Open(RW, &error), archive) << "shared";
    ExeArchiveRelease(archive);
    // An archive's path is not a stand-alone file, and the other way round.
    EXPECT_EQ(ExeFileOpen(PathOf("a.dat").c_str(), EXE_FILE_OPEN_READ, &error), nullptr);
    EXPECT_EQ(error, EXE_FILE_ERROR_OPEN);
    ExeArchiveRelease(archive);

    TestWriteFile(m_dir.File("plain"), "plain");
    CExeFile* file = ExeFileOpen(PathOf("plain").c_str(), EXE_FILE_OPEN_READ, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Open(RW, &error, "plain"), nullptr);
    EXPECT_EQ(error, EXE_FILE_ERROR_OPEN);
    ExeFileRelease(file);
    ASSERT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));

    // Read-only: later opens may read, not write.
    CExeArchive* reader = Open(READ_ONLY, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(ExeArchiveIsWritable(reader));
    EXPECT_EQ(Open(RW, &error), nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING) << "the first open's own code";
    EXPECT_EQ(Open(EXE_FILE_OPEN_READ, &error), reader);
    ExeArchiveRelease(reader);
    ExeArchiveRelease(reader);

    // What does not load: a read-only open fails; the file is left alone.
    EXPECT_EQ(Open(READ_ONLY, &error, "plain"), nullptr);
    EXPECT_EQ(error, EXE_FILE_ERROR_ARCHIVE);
    EXPECT_EQ(TestReadFile(m_dir.File("plain")), "plain");
    // Also when the file itself could be written: reading never writes.
    EXPECT_EQ(Open(EXE_FILE_OPEN_READ, &error, "plain"), nullptr);
    EXPECT_EQ(error, EXE_FILE_ERROR_ARCHIVE);
    EXPECT_EQ(TestReadFile(m_dir.File("plain")), "plain");
    // An archive opened for reading is not shared with a writer.
    reader = Open(EXE_FILE_OPEN_READ, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(ExeArchiveIsWritable(reader));
    EXPECT_EQ(Open(RW, &error), nullptr);
    EXPECT_EQ(error, EXE_FILE_ERROR_OPEN);
    ExeArchiveRelease(reader);
    EXPECT_EQ(Open(EXE_FILE_OPEN_READ, &error, "missing"), nullptr);
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
}

// A store that does not reach the disk is reported and changes nothing:
// readers keep the old content, and so does the file.
TEST_F(ArcExeArchive, FailedStoreReportsFailureAndKeepsThePreviousState) {
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(Write(archive, 1, 0, "version one"));
    uint32_t opened = 0;
    ASSERT_EQ(ExeArchiveOpenFile(archive, 1, 0, EXE_FILE_OPEN_READ, &opened), 1u);
    ExeArchiveFailWritesForTest(archive, EIO);
    uint32_t writeOpened = 0;
    EXPECT_FALSE(ExeArchiveWriteFile(archive, 1, 0, "version two", 11, 0, &writeOpened));
    EXPECT_EQ(writeOpened, 0u) << "nothing to close";
    EXPECT_FALSE(Write(archive, 2, 0, "new file"));
    EXPECT_FALSE(ExeArchiveHasStream(archive, 2, 0));
    EXPECT_EQ(Locked(archive, 1, 0), "version one");
    ExeArchiveFailWritesForTest(archive, 0);
    ExeArchiveCloseFile(archive, 1, 0, &opened);
    ExeArchiveRelease(archive);
    archive = Open();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, 1, 0), "version one");
    EXPECT_EQ(Read(archive, 2, 0), "<missing>");
    ExeArchiveRelease(archive);
}

// A stream deleted while open keeps its bytes for its holder; a stream
// stored later in its freed entry is a stream of its own.
TEST_F(ArcExeArchive, StreamDeletedWhileOpenDoesNotLeakIntoItsSuccessor) {
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(Write(archive, 1, 0, "first file"));
    uint32_t opened = 0;
    ASSERT_EQ(ExeArchiveOpenFile(archive, 1, 0, EXE_FILE_OPEN_READ, &opened), 1u);
    EXPECT_EQ(Locked(archive, 1, 0), "first file");
    EXPECT_EQ(ExeArchiveDeleteFile(archive, 1), 1);
    ASSERT_TRUE(Write(archive, 2, 0, "second file"));
    EXPECT_EQ(Read(archive, 2, 0), "second file");
    EXPECT_EQ(Locked(archive, 1, 0), "first file");
    ExeArchiveCloseFile(archive, 1, 0, &opened);
    ExeArchiveRelease(archive);
}

// Threads open, lock and write their own streams and one shared stream at
// once; every read gives a content that some write stored, whole.
TEST_F(ArcExeArchive, ThreadsOpenLockAndWriteStreamsTogether) {
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ExeArchiveSetAutoFlush(archive, false);  // the disk's flushes would only slow this down
    const int threads = 4, rounds = 25;
    auto content = [](int thread, int round) { return ArchiveText(200 + 37 * round) + char('a' + thread); };
    ASSERT_TRUE(Write(archive, 100, 0, content(0, 0)));
    std::vector<std::thread> workers;
    std::atomic<int> bad{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                uint32_t own = 1 + t;
                if (!Write(archive, own, 0, content(t, r)) || Read(archive, own, 0) != content(t, r))
                    ++bad;
                if (r % 3 == 0 && !Write(archive, 100, 0, content(t, r)))
                    ++bad;
                std::string shared = Read(archive, 100, 0);
                bool known = false;
                for (int u = 0; u < threads && !known; ++u)
                    for (int q = 0; q < rounds && !known; ++q)
                        known = shared == content(u, q);
                if (!known)
                    ++bad;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(bad.load(), 0);
    ExeArchiveSetAutoFlush(archive, true);
    ExeArchiveRelease(archive);
    archive = Open();
    ASSERT_NE(archive, nullptr);
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(Read(archive, 1 + t, 0), content(t, rounds - 1));
    ExeArchiveRelease(archive);
}

// What the threads of a flush test saw, in the order they saw it.
struct FlushEvents {
    CExeArchive* archive = nullptr;
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(e);
    }
};

// A flush syncs the disk with the file manager's lock given up: another
// thread reads meanwhile, while a change by another thread waits until the
// flush is done. What was flushed is there after a reopen.
TEST_F(ArcExeArchive, FlushSyncsLetReadsInAndKeepChangesOut) {
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(Write(archive, 1, 0, ArchiveText(500)));
    ExeArchiveSetAutoFlush(archive, false);
    ASSERT_TRUE(Write(archive, 2, 0, ArchiveText(700)));

    struct Shared : FlushEvents {
        std::atomic<bool> started{false}, readDone{false};
        std::thread reader, changer;
    } shared;
    shared.archive = archive;
    auto hook = [](void* user) {
        auto* s = static_cast<Shared*>(user);
        s->Add("sync");
        if (s->started.exchange(true))
            return;
        s->reader = std::thread([s] {
            if (ExeArchiveHasStream(s->archive, 1, 0) && Read(s->archive, 1, 0) == ArchiveText(500))
                s->Add("read");
            s->readDone = true;
        });
        s->changer = std::thread([s] {
            ExeArchiveDeleteFile(s->archive, 1);
            s->Add("deleted");
        });
        // Held here, this sync would keep the reader out for good.
        EXPECT_TRUE(TestAwait([s] { return s->readDone.load(); }));
    };
    ExeArchiveSetSyncHookForTest(archive, hook, &shared);
    ExeArchiveSetAutoFlush(archive, true);  // flushes the store of file 2
    shared.reader.join();
    shared.changer.join();
    ExeArchiveSetSyncHookForTest(archive, nullptr, nullptr);
    // The read came within the first sync; the delete, with its own flush
    // (two syncs), only after both syncs of the first flush.
    EXPECT_EQ(shared.events,
              (std::vector<std::string>{"sync", "read", "sync", "sync", "sync", "deleted"}));
    ExeArchiveRelease(archive);

    archive = Open();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, 1, 0), "<missing>");
    EXPECT_EQ(Read(archive, 2, 0), ArchiveText(700));
    ExeArchiveRelease(archive);
}

// A flush aside lets another thread change the archive while the disk
// syncs (that change waits for the next flush), while turning auto flush on
// waits until the flush aside is over.
TEST_F(ArcExeArchive, FlushAsideTakesChangesBetweenItsSteps) {
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ExeArchiveSetAutoFlush(archive, false);
    ASSERT_TRUE(Write(archive, 1, 0, ArchiveText(500)));

    struct Shared : FlushEvents {
        std::atomic<int> syncs{0};
        std::atomic<bool> stored{false};
        std::thread changer, switcher;
    } shared;
    shared.archive = archive;
    auto hook = [](void* user) {
        auto* s = static_cast<Shared*>(user);
        s->Add("sync");
        if (s->syncs++)
            return;
        s->changer = std::thread([s] {
            if (Write(s->archive, 2, 0, ArchiveText(700)))
                s->Add("stored");
            s->stored = true;
        });
        // Held here, this sync would keep the store out for good.
        EXPECT_TRUE(TestAwait([s] { return s->stored.load(); }));
        s->switcher = std::thread([s] {
            ExeArchiveSetAutoFlush(s->archive, true);
            s->Add("auto flush");
        });
    };
    ExeArchiveSetSyncHookForTest(archive, hook, &shared);
    EXPECT_TRUE(ExeArchiveFlushAside(archive));
    shared.changer.join();
    shared.switcher.join();
    ExeArchiveSetSyncHookForTest(archive, nullptr, nullptr);
    // The store came within the first sync; turning auto flush on flushed
    // it (two more syncs) only after the flush aside was over.
    EXPECT_EQ(shared.events,
              (std::vector<std::string>{"sync", "stored", "sync", "sync", "sync", "auto flush"}));
    EXPECT_EQ(ExeArchiveFlushAside(archive), true) << "nothing left to flush";
    ExeArchiveRelease(archive);

    archive = Open();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, 1, 0), ArchiveText(500));
    EXPECT_EQ(Read(archive, 2, 0), ArchiveText(700));
    ExeArchiveRelease(archive);
}

// A flush aside that fails leaves its changes pending and reports the
// error until a later flush gets them to the disk.
TEST_F(ArcExeArchive, FailedFlushAsideKeepsItsChangesForTheNext) {
    CExeArchive* archive = Open();
    ASSERT_NE(archive, nullptr);
    ExeArchiveSetAutoFlush(archive, false);
    ASSERT_TRUE(Write(archive, 1, 0, ArchiveText(300)));
    struct Shared {
        CExeArchive* archive;
        int syncs = 0;
    } shared{archive};
    // The disk fails from the first sync on: the header's write fails.
    ExeArchiveSetSyncHookForTest(archive, [](void* user) {
        auto* s = static_cast<Shared*>(user);
        if (++s->syncs == 1)
            ExeArchiveFailWritesForTest(s->archive, EIO);
    }, &shared);
    EXPECT_FALSE(ExeArchiveFlushAside(archive));
    ExeArchiveFailWritesForTest(archive, 0);
    ExeArchiveSetSyncHookForTest(archive, nullptr, nullptr);
    EXPECT_TRUE(ExeArchiveFlushAside(archive));
    ExeArchiveRelease(archive);

    archive = Open();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, 1, 0), ArchiveText(300));
    ExeArchiveRelease(archive);
}

// Bulk copies between two archives.
class ArcExeArchiveCopy : public ArcExeArchive {
protected:
    void SetUp() override {
        ArcExeArchive::SetUp();
        m_source = Open(RW, nullptr, "source.dat");
        m_destination = Open(RW, nullptr, "destination.dat");
        ASSERT_NE(m_source, nullptr);
        ASSERT_NE(m_destination, nullptr);
    }
    void TearDown() override {
        if (m_source)
            ExeArchiveRelease(m_source);
        if (m_destination)
            ExeArchiveRelease(m_destination);
        ArcExeArchive::TearDown();
    }
    struct Progress {
        std::vector<uint64_t> done;
        uint64_t total = 0;
        size_t cancelAt = SIZE_MAX;
    };
    static bool OnProgress(void* user, uint64_t done, uint64_t total) {
        auto* p = static_cast<Progress*>(user);
        p->done.push_back(done);
        p->total = total;
        return p->done.size() < p->cancelAt;
    }
    bool Copy(Progress* progress) {
        CArray<ArchiveEnumRecord> records;
        ExeArchiveEnumFiles(m_source, &records);
        bool canceled = true;
        ExeArchiveCopyFiles(m_source, m_destination, records, OnProgress, progress, &canceled);
        return canceled;
    }
    // Working ids (reserved bit) left in the destination.
    int WorkingIds() {
        CArray<ArchiveEnumRecord> records;
        ExeArchiveEnumFiles(m_destination, &records);
        int count = 0;
        for (const ArchiveEnumRecord& r : records)
            count += (r.highestId & FILE_ID_RESERVED_BIT) != 0;
        return count;
    }

    CExeArchive* m_source = nullptr;
    CExeArchive* m_destination = nullptr;
};

TEST_F(ArcExeArchiveCopy, CopiedFilesEndIdenticalWithTheirLinks) {
    struct Stream {
        uint32_t id;
        unsigned stream;
        std::string data;
    } source[] = {
        {10, 0, ArchiveText(9000)}, {10, 1, Noise(700, 5)}, {10, 2, "two"},  // also linked as 20
        {30, 0, Noise(3000, 6)},
        {40, 0, "held whole"}, {40, 1, "by the destination"},
        {50, 0, "held in part"}, {50, 1, "missing there"},
        {60, 0, "older than the destination's"},
    };
    for (const Stream& s : source)
        ASSERT_TRUE(Write(m_source, s.id, s.stream, s.data));
    ASSERT_EQ(ExeArchiveLinkFile(m_source, 20, 10), 1);
    ASSERT_TRUE(Write(m_destination, 40, 0, "held whole"));
    ASSERT_TRUE(Write(m_destination, 40, 1, "by the destination"));
    ASSERT_TRUE(Write(m_destination, 50, 0, "held in part"));
    ASSERT_TRUE(Write(m_destination, 60, 0, "newer"));
    ASSERT_EQ(ExeArchiveLinkFile(m_destination, 70, 60), 1);
    ASSERT_TRUE(Write(m_destination, 10, 0, "stale, replaced by the copy"));
    ASSERT_TRUE(Write(m_destination, 10 | FILE_ID_RESERVED_BIT, 0, "kept old version"));

    Progress progress;
    EXPECT_FALSE(Copy(&progress));
    for (const Stream& s : source) {
        if (s.id == 60)
            continue;
        EXPECT_EQ(Read(m_destination, s.id, s.stream), s.data) << s.id << ":" << s.stream;
    }
    for (unsigned stream = 0; stream < 3; ++stream)
        EXPECT_EQ(Read(m_destination, 20, stream), Read(m_source, 20, stream)) << "the highest link";
    uint32_t lowest, highest;
    ExeArchiveGetLinkedIds(m_destination, 10, &lowest, &highest);
    EXPECT_EQ(lowest, 10u);
    EXPECT_EQ(highest, 20u);
    EXPECT_EQ(Read(m_destination, 60, 0), "newer") << "a newer file is left alone";
    EXPECT_FALSE(ExeArchiveHasStream(m_destination, 10 | FILE_ID_RESERVED_BIT, 0));
    EXPECT_EQ(WorkingIds(), 0);
    // Everything but the files held whole or newer: 10 and 50 are copied
    // whole, 30 as it is.
    uint64_t expected = 0;
    for (uint32_t id : {10u, 30u, 50u})
        for (unsigned stream = 0; stream < 3; ++stream)
            if (ExeArchiveHasStream(m_source, id, stream))
                expected += Stored(m_source, id, stream).size;
    EXPECT_EQ(progress.total, expected);
    ASSERT_EQ(progress.done.size(), 6u);
    EXPECT_EQ(progress.done.back(), expected);
    EXPECT_TRUE(std::is_sorted(progress.done.begin(), progress.done.end()));

    // The copy is on disk.
    ExeArchiveRelease(m_destination);
    m_destination = Open(EXE_FILE_OPEN_READ, nullptr, "destination.dat");
    ASSERT_NE(m_destination, nullptr);
    EXPECT_EQ(Read(m_destination, 50, 1), "missing there");
    EXPECT_EQ(Read(m_destination, 20, 0), source[0].data);
}

TEST_F(ArcExeArchiveCopy, CanceledCopyStopsAfterTheCurrentStreamAndFlushes) {
    ASSERT_TRUE(Write(m_source, 1, 0, Noise(2000, 7)));
    ASSERT_TRUE(Write(m_source, 2, 0, Noise(2000, 8)));
    ASSERT_TRUE(Write(m_source, 3, 0, Noise(2000, 9)));
    Progress progress;
    progress.cancelAt = 1;
    EXPECT_TRUE(Copy(&progress));
    EXPECT_EQ(progress.done.size(), 1u);
    CArray<ArchiveEnumRecord> records;
    ExeArchiveEnumFiles(m_destination, &records);
    EXPECT_EQ(records.Count(), 1u) << "one stream copied";
    // Auto flush is back on: the destination's header says it is up to date.
    uint8_t flags = uint8_t(TestReadFile(m_dir.File("destination.dat"))[28]);
    EXPECT_EQ(flags & ARCHIVE_FLAG_MODIFYING, 0);
    // And no throttle is left behind: opens and writes go on.
    EXPECT_TRUE(Write(m_destination, 4, 0, "after"));
    EXPECT_EQ(Read(m_source, 2, 0), Noise(2000, 8));
}

TEST_F(ArcExeArchiveCopy, FailedCopyKeepsWhatTheDestinationHad) {
    ASSERT_TRUE(Write(m_source, 50, 0, "held in part"));
    ASSERT_TRUE(Write(m_source, 50, 1, "missing there"));
    ASSERT_TRUE(Write(m_destination, 50, 0, "held in part"));
    ExeArchiveFailWritesForTest(m_destination, EIO);
    Progress progress;
    EXPECT_FALSE(Copy(&progress));
    ExeArchiveFailWritesForTest(m_destination, 0);
    EXPECT_EQ(Read(m_destination, 50, 0), "held in part");
    EXPECT_EQ(Read(m_destination, 50, 1), "<missing>");
    EXPECT_EQ(WorkingIds(), 0);
}

}  // namespace
