// The archive work against a real archive in a temporary folder, driven
// through its functions with the request layer replaced by a recorder.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/crc.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/exe/exefile.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/exe/filedep.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/startup.h"
#include "net/filecli/fcint.h"
#include "net/filecli/fcltest.h"
#include "net/filecli/filecli.h"
#include "testing/testing.h"

namespace {

// Set on an id, this bit names the kept old version of a file: 0x4003 is kept as 0x80004003 while
// its successor is on the way.
constexpr uint32_t RESERVED = 0x80000000;


// Collects what the listener is told. The callbacks can come from other threads, so the vectors
// are guarded by m, while finished is atomic and can be polled without the lock.
struct Recorder {
    std::mutex m;
    std::vector<std::pair<uint32_t, uint32_t>> retries;
    std::vector<uint32_t> tables;
    std::atomic<int> finished{0};
};
// The listener's callbacks take no user pointer and their lambdas capture nothing, so they reach
// the running test's recorder through this global. It must be set before FcArchiveInit and stay
// set until FcArchiveStop has returned.
Recorder* g_rec;

const FcArchiveListener g_listener = {
    [](uint32_t fileId, uint32_t baseId) {
        std::lock_guard lock(g_rec->m);
        g_rec->retries.push_back({fileId, baseId});
    },
    [](uint32_t fileId, uint32_t) {
        std::lock_guard lock(g_rec->m);
        g_rec->tables.push_back(fileId);
    },
    [](bool finished) {
        // Reports with false are ignored, so the count rises by one for each report that carries
        // true.
        if (finished)
            g_rec->finished++;
    },
};

// Gives the same bytes for the same seed and size, so a test can build its expected content again.
// The unsigned arithmetic wraps modulo 2^32, which is well defined.
Bytes MakeData(uint32_t seed, size_t bytes) {
    Bytes data(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        // Three bits pick one of eight letters, so the data compresses well but not to nothing. At
        // each multiple of 64 the letter is raised by one, so 'a' becomes 'b' and 'h' becomes 'i'.
        data[i] = uint8_t("abcdefgh"[(x >> 16) & 7] + (i % 64 == 0));
    }
    return data;
}

// The checksum runs over the data and then over the four id bytes, lowest first. The same data
// under two ids therefore has two checksums, and a download made for one id does not pass for
// another.
uint32_t FileCrc(uint32_t fileId, const Bytes& data) {
    uint8_t id[4] = {uint8_t(fileId), uint8_t(fileId >> 8), uint8_t(fileId >> 16), uint8_t(fileId >> 24)};
    return CrcCompute(CrcCompute(0, data.data(), data.size()), id, 4);
}

// A download as a server sends it: compressed (against old when given).
struct Download {
    uint32_t crc;
    uint32_t bytes;
    Bytes stream;
};
// The output buffer is as large as the data and is cut to the size that CmpCompress reports. The
// bytes field keeps the uncompressed size, which Receive passes on next to the stream's own size.
Download Compress(uint32_t fileId, const Bytes& data, const Bytes* old = nullptr) {
    Download d{FileCrc(fileId, data), uint32_t(data.size()), Bytes(data.size())};
    uint32_t stored = 0;
    CmpCompress(d.stream.data(), &stored, data.data(), uint32_t(data.size()),
                old ? old->data() : nullptr, old ? uint32_t(old->size()) : 0, 0);
    d.stream.resize(stored);
    return d;
}

class FclArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before FcArchiveInit, because the listener may be called from then on.
        g_rec = &m_rec;
        uint32_t error = 0;
        std::u16string path = TestWide(m_dir.File("data.dat"));
        m_archive = ExeArchiveOpen(path.c_str(), EXE_FILE_OPEN_READ | EXE_FILE_OPEN_WRITE, nullptr,
                                   nullptr, &error);
        ASSERT_NE(m_archive, nullptr) << error;
        FcArchiveInit(m_archive, nullptr, &g_listener);
    }
    void TearDown() override {
        // Stopping comes first: after it no work is left that could use the expansion procs, the
        // archive or the recorder, which are taken away below. A test that stops the work itself
        // calls FcArchiveInit again, so that this call has something to stop.
        FcArchiveStop();
        FileCliSetBloatProcs(nullptr);
        FcDepFree();
        ExeArchiveRelease(m_archive);
        g_rec = nullptr;
    }

    // Writes straight to the archive, past the check and receive path, to set up what an earlier
    // session would have left there. Streams other than 0 are written with the raw flag.
    void Store(uint32_t fileId, const Bytes& data, unsigned stream = 0) {
        ASSERT_TRUE(FclArchiveStore(m_archive, fileId, data, stream,
                                    stream ? uint32_t(EXE_ARCHIVE_WRITE_RAW) : 0u));
    }
    Bytes Read(uint32_t fileId, unsigned stream = 0) { return FclArchiveRead(m_archive, fileId, stream); }
    // Gives the lowest and the highest id linked to the file that id names, or 0 and 0 when it
    // names nothing. With 0x5000 and 0x5002 linked to one file, asking for either gives that pair.
    std::pair<uint32_t, uint32_t> Links(uint32_t id) { return FclArchiveLinks(m_archive, id); }
    bool Has(uint32_t id, unsigned stream = 0) { return ExeArchiveHasStream(m_archive, id, stream); }

public:  // also for helpers on other threads
    // Returns 1 when the file is stored as the current version of the base id and 0 when there is
    // work to do. The two outputs start at values no test expects of a fresh file, so an output
    // that was left unwritten shows up as a failure.
    int Check(unsigned priority, uint32_t fileId, uint32_t baseId, uint32_t* delta = nullptr,
              bool* inHand = nullptr) {
        uint32_t d = 0xFFFFFFFF;
        bool h = true;
        int r = FcArchiveCheck(priority, fileId, baseId, &d, &h);
        if (delta)
            *delta = d;
        if (inHand)
            *inHand = h;
        return r;
    }
    bool Receive(uint32_t fileId, uint32_t delta, const Download& d) {
        // The stream is copied into a buffer from the engine's allocator, which is handed over and
        // not freed here. The caller's Download stays intact, so a test can send the same one
        // twice.
        void* data = MEMALLOC(uint32_t(d.stream.size()), 0);
        memcpy(data, d.stream.data(), d.stream.size());
        return FcArchiveReceive(fileId, delta, d.crc, d.bytes, uint32_t(d.stream.size()), data);
    }

protected:
    // Stored as the current version: stream 0 holds data and base links to it.
    bool IsCurrent(uint32_t fileId, uint32_t baseId, const Bytes& data) {
        // Comparing both ends of the link range also rules out leftovers: a stray id below the
        // base or above the file would change the pair.
        return Read(fileId) == data && Links(baseId) == std::make_pair(baseId, fileId);
    }
    size_t Retries() {
        // The listener may be adding a retry on another thread at this moment, so even the size is
        // read under the lock.
        std::lock_guard lock(m_rec.m);
        return m_rec.retries.size();
    }

    TestTempDir m_dir;
    Recorder m_rec;
    CExeArchive* m_archive = nullptr;
};

TEST_F(FclArchiveTest, StoredCurrentFileNeedsNoWork) {
    Store(0x2005, MakeData(1, 300));
    ExeArchiveLinkFile(m_archive, 0x2000, 0x2005);
    EXPECT_EQ(Check(2, 0x2005, 0x2000), 1);
    // The same file id with a base id that is not linked to it is work.
    uint32_t delta = 1;
    bool inHand = true;
    // Nothing older is kept under 0x2001, so there is no delta base, and inHand is false: the
    // caller has to request the file.
    EXPECT_EQ(Check(0, 0x2005, 0x2001, &delta, &inHand), 0);
    EXPECT_EQ(delta, 0u);
    EXPECT_FALSE(inHand);
}

TEST_F(FclArchiveTest, DownloadIsStoredAndLinked) {
    Bytes data = MakeData(2, 5000);
    ASSERT_EQ(Check(1, 0x3002, 0x3000), 0);
    ASSERT_TRUE(Receive(0x3002, 0, Compress(0x3002, data)));
    // Receive returns before the file is stored, so the test waits for the report of finished
    // work.
    ASSERT_TRUE(TestAwait([&] { return m_rec.finished > 0; }));
    EXPECT_TRUE(IsCurrent(0x3002, 0x3000, data));
    // Stream 255 is where a download is saved while it waits. Once the file is stored, nothing may
    // be left there.
    EXPECT_FALSE(Has(0x3002, 255));
    EXPECT_EQ(Check(1, 0x3002, 0x3000), 1);
}

TEST_F(FclArchiveTest, OldVersionBecomesDeltaBaseAndGoesOnceNewIsStored) {
    Bytes oldData = MakeData(3, 8000);
    Bytes newData = oldData;
    // Changes 100 of the 8000 bytes, so nearly all of the new version can be copied from the old
    // one.
    for (size_t i = 100; i < 200; ++i)
        newData[i] ^= 0x55;
    Store(0x4003, oldData);
    ExeArchiveLinkFile(m_archive, 0x4000, 0x4003);

    uint32_t delta = 0;
    bool inHand = true;
    ASSERT_EQ(Check(2, 0x4007, 0x4000, &delta, &inHand), 0);
    // The delta base is reported by its plain id, although the file itself has just been moved to
    // the reserved id.
    EXPECT_EQ(delta, 0x4003u);
    EXPECT_FALSE(inHand);
    // Both plain ids now name nothing; their reserved forms keep the old file.
    EXPECT_EQ(Links(0x4000), std::make_pair(0u, 0u));
    EXPECT_EQ(Links(0x4003), std::make_pair(0u, 0u));
    EXPECT_EQ(Links(0x4000 | RESERVED), std::make_pair(0x4000 | RESERVED, 0x4003 | RESERVED));
    EXPECT_EQ(Read(0x4003 | RESERVED), oldData);

    Download d = Compress(0x4007, newData, &oldData);
    // Eight equally likely letters need about 3 bits each, so 8000 bytes alone take around 3000. A
    // stream below 2000 bytes can only come from copying out of the old version.
    ASSERT_LT(d.stream.size(), newData.size() / 4) << "the delta must use the old version";
    ASSERT_TRUE(Receive(0x4007, delta, d));
    ASSERT_TRUE(TestAwait([&] { return m_rec.finished > 0; }));
    EXPECT_TRUE(IsCurrent(0x4007, 0x4000, newData));
    // With the new version stored, the old one has served its purpose, and both reserved ids must
    // be gone.
    EXPECT_EQ(Links(0x4000 | RESERVED), std::make_pair(0u, 0u));
    EXPECT_EQ(Links(0x4003 | RESERVED), std::make_pair(0u, 0u));
}

TEST_F(FclArchiveTest, CleanUpDropsStrayIdsAndKeepsOnlyOlderVersions) {
    // Base 0x5000 names a file linked from 0x4fff (below the base) and
    // 0x5009 (above the requested file): both go, the rest is kept as old.
    Store(0x5002, MakeData(4, 500));
    ExeArchiveLinkFile(m_archive, 0x5000, 0x5002);
    ExeArchiveLinkFile(m_archive, 0x4fff, 0x5002);
    ExeArchiveLinkFile(m_archive, 0x5009, 0x5002);
    uint32_t delta = 0;
    ASSERT_EQ(Check(0, 0x5005, 0x5000, &delta), 0);
    // 0x5002 lies between the base 0x5000 and the requested 0x5005, so it counts as an older
    // version and is offered as the delta base.
    EXPECT_EQ(delta, 0x5002u);
    EXPECT_EQ(Links(0x4fff), std::make_pair(0u, 0u));
    EXPECT_EQ(Links(0x5009), std::make_pair(0u, 0u));
    EXPECT_EQ(Links(0x5002 | RESERVED), std::make_pair(0x5000 | RESERVED, 0x5002 | RESERVED));

    // A kept version without content is no delta base and is dropped.
    ExeArchiveLinkFile(m_archive, 0x6000 | RESERVED, 0x5005 | RESERVED);  // nothing stored there
    // The content goes to stream 255 only. Stream 0 stays empty, and a delta needs the old
    // version's stream 0.
    Store(0x6001 | RESERVED, MakeData(5, 10), 255);
    ExeArchiveLinkFile(m_archive, 0x6000 | RESERVED, 0x6001 | RESERVED);
    ASSERT_EQ(Check(0, 0x6004, 0x6000, &delta), 0);
    // The variable still held 0x5002 from the check above, so 0 shows that this check found no
    // base.
    EXPECT_EQ(delta, 0u);
    EXPECT_EQ(Links(0x6000 | RESERVED), std::make_pair(0u, 0u));
}

TEST_F(FclArchiveTest, BadCopiesAreAskedForAgainAndNothingPartialIsStored) {
    Bytes data = MakeData(6, 3000);
    struct Case {
        const char* what;
        std::function<void(Download&)> spoil;
    } cases[] = {
        {"bad crc", [](Download& d) { d.crc ^= 1; }},
        {"garbage stream", [](Download& d) { memset(d.stream.data(), 0xA5, d.stream.size()); }},
        {"short stream", [](Download& d) { d.stream.resize(d.stream.size() / 2); }},
    };
    uint32_t fileId = 0x7001;
    for (Case& c : cases) {
        // Each case has its own file id under the same base, starting at 0x7002. From the second
        // case on, the file stored by the case before is the older version, but the streams are
        // sent with delta 0 and do not depend on it.
        ++fileId;
        ASSERT_EQ(Check(1, fileId, 0x7000), 0) << c.what;
        Download d = Compress(fileId, data);
        c.spoil(d);
        // The recorder is not cleared between cases, so each one waits for the count to rise above
        // where it stood. The same goes for finished below.
        size_t before = Retries();
        // Receive still answers true for a spoiled copy: the content is judged later, in the
        // background, and the verdict arrives as a retry.
        ASSERT_TRUE(Receive(fileId, 0, d)) << c.what;
        ASSERT_TRUE(TestAwait([&] { return Retries() > before; })) << c.what;
        EXPECT_EQ(m_rec.retries.back(), std::make_pair(fileId, 0x7000u)) << c.what;
        EXPECT_FALSE(Has(fileId)) << c.what;
        EXPECT_FALSE(Has(fileId, 255)) << c.what;
        // The record waits for a new copy, which is taken.
        bool inHand = true;
        EXPECT_EQ(Check(1, fileId, 0x7000, nullptr, &inHand), 0) << c.what;
        EXPECT_FALSE(inHand) << c.what;
        int finished = m_rec.finished;
        ASSERT_TRUE(Receive(fileId, 0, Compress(fileId, data))) << c.what;
        ASSERT_TRUE(TestAwait([&] { return m_rec.finished > finished; })) << c.what;
        EXPECT_TRUE(IsCurrent(fileId, 0x7000, data)) << c.what;
    }
}

TEST_F(FclArchiveTest, ReceiveRefusesWhatNoWorkWaitsFor) {
    Bytes data = MakeData(7, 100);
    EXPECT_FALSE(Receive(0x7100, 0, Compress(0x7100, data)));  // never checked
    ASSERT_EQ(Check(0, 0x7101, 0x7100), 0);
    Download d = Compress(0x7101, data);
    Download huge = d;
    // One byte above 63 MiB (0x3F00000 is 66060288). The size is refused on arrival, before
    // anything is expanded.
    huge.bytes = 0x3F00001;
    EXPECT_FALSE(Receive(0x7101, 0, huge));
    Download longer = d;
    longer.bytes = uint32_t(d.stream.size()) - 1;  // a stream never exceeds its data
    EXPECT_FALSE(Receive(0x7101, 0, longer));
    FcArchiveSetMode(2, false);  // keeps it in hand without running it
    // The two refusals above must leave the work waiting, or this good copy would be refused as
    // well.
    EXPECT_TRUE(Receive(0x7101, 0, d));
    EXPECT_FALSE(Receive(0x7101, 0, d));  // a second copy
    // With the floor back at 0 the held work of priority 0 may run.
    FcArchiveSetMode(0, false);
    ASSERT_TRUE(TestAwait([&] { return m_rec.finished > 0; }));
    EXPECT_TRUE(IsCurrent(0x7101, 0x7100, data));
}

// Builds what stream 255 holds: the payload padded with zeros to a multiple of 4, then checksum,
// uncompressed size and compressed size, each lowest byte first. A payload of 10 bytes is padded
// to 12 and gives 24 in all; an empty one gives just the 12-byte trailer. A compressed size of 0
// stands for a payload that is not compressed.
Bytes SavedStream(const Bytes& payload, uint32_t crc, uint32_t uncompressed, uint32_t compressed) {
    Bytes s = payload;
    s.resize((s.size() + 3) & ~size_t(3));
    for (uint32_t v : {crc, uncompressed, compressed})
        for (int i = 0; i < 4; ++i)
            s.push_back(uint8_t(v >> (8 * i)));
    return s;
}

TEST_F(FclArchiveTest, BadSavedStreamIsDeletedAndAskedForAgain) {
    Bytes data = MakeData(8, 2000);
    Download d = Compress(0x8001, data);
    uint32_t n = uint32_t(d.stream.size());
    struct Case {
        const char* what;
        Bytes saved;
    } cases[] = {
        {"12 bytes", Bytes(12, 0)},
        {"trailer only, sizes 0", SavedStream({}, d.crc, 0, 0)},
        {"compressed size beyond the data", SavedStream(d.stream, d.crc, d.bytes, n + 8)},
        {"uncompressed size beyond the data", SavedStream(Bytes(16, 1), d.crc, 4000, 0)},
        {"oversized", SavedStream(d.stream, d.crc, 0x3F00001, n)},
    };
    uint32_t fileId = 0x8100;
    for (Case& c : cases) {
        ++fileId;
        Store(fileId, c.saved, 255);
        // Taken before Check, since Check itself takes up the saved stream and the retry may come
        // before it returns.
        size_t before = Retries();
        bool inHand = false;
        ASSERT_EQ(Check(1, fileId, 0x8100, nullptr, &inHand), 0) << c.what;
        // Finding a saved stream is enough for inHand to be true, so the caller asks for nothing.
        // That the stream is bad turns up only when the work runs, and the retry then asks for the
        // file.
        EXPECT_TRUE(inHand) << c.what;
        ASSERT_TRUE(TestAwait([&] { return Retries() > before; })) << c.what;
        EXPECT_EQ(m_rec.retries.back(), std::make_pair(fileId, 0x8100u)) << c.what;
        EXPECT_FALSE(Has(fileId, 255)) << c.what;
        EXPECT_FALSE(Has(fileId)) << c.what;
    }
    // A good one (compressed, then uncompressed) is taken up and stored.
    // Each has a base id of its own: under one base id the higher file id
    // is the newer version, which would make the other its delta base.
    Store(0x8001, SavedStream(d.stream, d.crc, d.bytes, n), 255);
    // The checksum is computed anew because the file id is part of it: d.crc belongs to 0x8001 and
    // would not match here. The compressed size of 0 marks the payload as plain data.
    Store(0x8011, SavedStream(data, FileCrc(0x8011, data), d.bytes, 0), 255);
    ASSERT_EQ(Check(1, 0x8001, 0x8000), 0);
    ASSERT_EQ(Check(1, 0x8011, 0x8010), 0);
    ASSERT_TRUE(TestAwait([&] { return Has(0x8001) && Has(0x8011); }))
        << "stored " << Has(0x8001) << Has(0x8011) << ", saved " << Has(0x8001, 255)
        << Has(0x8011, 255) << ", retries " << Retries();
    EXPECT_EQ(Read(0x8001), data);
    EXPECT_EQ(Read(0x8011), data);
    EXPECT_FALSE(Has(0x8001, 255));
}

TEST_F(FclArchiveTest, PriorityFloorParksDownloadsUntilLowered) {
    // Set before the work is added, so that work of priority 1 is below the floor from the start.
    FcArchiveSetMode(2, false);
    Bytes data = MakeData(9, 4000);
    Download d = Compress(0x9001, data);
    ASSERT_EQ(Check(1, 0x9001, 0x9000), 0);
    ASSERT_TRUE(Receive(0x9001, 0, d));
    // Parked at once, still compressed.
    EXPECT_EQ(Read(0x9001, 255), SavedStream(d.stream, d.crc, d.bytes, uint32_t(d.stream.size())));
    EXPECT_FALSE(Has(0x9001));
    bool inHand = false;
    EXPECT_EQ(Check(1, 0x9001, 0x9000, nullptr, &inHand), 0);
    EXPECT_TRUE(inHand);
    // A priority-2 file still runs meanwhile.
    Bytes other = MakeData(10, 100);
    ASSERT_EQ(Check(2, 0x9011, 0x9010), 0);
    ASSERT_TRUE(Receive(0x9011, 0, Compress(0x9011, other)));
    ASSERT_TRUE(TestAwait([&] { return m_rec.finished > 0; }));
    EXPECT_TRUE(IsCurrent(0x9011, 0x9010, other));
    EXPECT_FALSE(Has(0x9001));

    FcArchiveSetMode(1, false);
    ASSERT_TRUE(TestAwait([&] { return Has(0x9001); }));
    // The file is written before its base id is linked. Waiting for the file alone would let
    // IsCurrent run in between and fail.
    ASSERT_TRUE(TestAwait([&] { return Links(0x9000).second == 0x9001; }));
    EXPECT_TRUE(IsCurrent(0x9001, 0x9000, data));
    EXPECT_FALSE(Has(0x9001, 255));
}

TEST_F(FclArchiveTest, StopFinishesWorkInHandAndDropsTheRest) {
    // Work of priority 0 is below this floor, so the download is parked and is still unfinished
    // when the stop comes.
    FcArchiveSetMode(1, false);
    Bytes data = MakeData(11, 700);
    ASSERT_EQ(Check(0, 0xA001, 0xA000), 0);
    ASSERT_EQ(Check(0, 0xA002, 0xA000), 0);  // never arrives
    ASSERT_TRUE(Receive(0xA001, 0, Compress(0xA001, data)));
    EXPECT_TRUE(Has(0xA001, 255));
    FcArchiveStop();
    // No wait is needed: the stop itself runs the parked work, whatever the floor, and returns
    // after it is stored.
    EXPECT_TRUE(IsCurrent(0xA001, 0xA000, data));
    EXPECT_FALSE(Has(0xA001, 255));
    EXPECT_FALSE(Has(0xA002));
    // TearDown stops the archive work again, so it has to be running by then.
    FcArchiveInit(m_archive, nullptr, &g_listener);
}

TEST_F(FclArchiveTest, ResetPrioritiesKeepsOrder) {
    // Stored in run order: the order of storing shows the order of running.
    static std::vector<uint32_t> s_order;
    static std::mutex s_orderLock;
    s_order.clear();
    static const FileCliBloatProcs procs = {
        [](uint32_t, const void*) -> uint32_t { return 0; },
        [](uint32_t fileId, uint32_t, const void*, uint32_t*, CArray<uint8_t>*, FileCliBloatState**) {
            std::lock_guard lock(s_orderLock);
            s_order.push_back(fileId);
            return true;
        },
        nullptr,
    };
    FileCliSetBloatProcs(&procs);
    FcArchiveSetMode(1, false);  // nothing of priority 0 runs
    const uint32_t ids[] = {0xB001, 0xB002, 0xB003, 0xB004};
    const unsigned prios[] = {2, 0, 1, 2};
    // The base ids are 0xAF01 to 0xAF04, one for each file, so that no file counts as an older
    // version of another.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(Check(prios[i], ids[i], ids[i] - 0x100), 0);
    // Makes every priority 0 but must not sort the list again: the places won by the earlier
    // priorities 2, 0, 1, 2 stay.
    FcArchiveResetPriorities();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Receive(ids[i], 0, Compress(ids[i], MakeData(i, 50))));
    // All are priority 0 now: parked.
    for (uint32_t id : ids)
        EXPECT_TRUE(Has(id, 255));
    FcArchiveSetMode(0, false);
    ASSERT_TRUE(TestAwait([&] {
        std::lock_guard lock(s_orderLock);
        return s_order.size() == 4;
    }));
    std::lock_guard lock(s_orderLock);
    // Higher priorities come first and equal ones in the order they were checked: 0xB001 and
    // 0xB004 with 2, then 0xB003 with 1, then 0xB002 with 0. Order of arrival would have put
    // 0xB002 second.
    EXPECT_EQ(s_order, (std::vector<uint32_t>{0xB001, 0xB004, 0xB003, 0xB002}));
}

TEST_F(FclArchiveTest, ExpansionIsStoredInPlaceOfTheDownload) {
    static const FileCliBloatProcs procs = {
        [](uint32_t, const void*) -> uint32_t { return 0; },
        [](uint32_t fileId, uint32_t bytes, const void* data, uint32_t* error,
           CArray<uint8_t>* expanded, FileCliBloatState**) {
            // The stream is sound, but the expansion reports an error. The error value decides,
            // although the call returns true: nothing is stored and the file is asked for again.
            if (fileId == 0xC002) {
                *error = 7;
                return true;
            }
            expanded->Append(static_cast<const uint8_t*>(data), bytes);
            expanded->Append(static_cast<const uint8_t*>(data), bytes);
            return true;
        },
        nullptr,
    };
    FileCliSetBloatProcs(&procs);
    Bytes data = MakeData(12, 600);
    ASSERT_EQ(Check(0, 0xC001, 0xC000), 0);
    ASSERT_EQ(Check(0, 0xC002, 0xC000), 0);
    ASSERT_TRUE(Receive(0xC001, 0, Compress(0xC001, data)));
    ASSERT_TRUE(TestAwait([&] { return m_rec.finished > 0; }));
    Bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    // 600 bytes arrived and 1200 are stored: reading gives the expanded content, not the download.
    EXPECT_EQ(Read(0xC001), twice);

    ASSERT_TRUE(Receive(0xC002, 0, Compress(0xC002, data)));
    ASSERT_TRUE(TestAwait([&] { return Retries() > 0; }));
    EXPECT_FALSE(Has(0xC002));
}

// The bytes the archive file holds for stream 0 of the file linked to id.
Bytes StoredBytes(CExeArchive* archive, const std::string& path, uint32_t id) {
    CArray<ArchiveEnumRecord> records;
    ExeArchiveEnumFiles(archive, &records);
    std::string file = TestReadFile(path);
    for (const ArchiveEnumRecord& r : records)
        if (r.stream == 0 && r.lowestId <= id && id <= r.highestId && r.offset + r.size <= file.size())
            return Bytes(file.begin() + long(r.offset), file.begin() + long(r.offset + r.size));
    return {};
}

TEST_F(FclArchiveTest, PlainDownloadIsStoredAsItArrived) {
    // Plain streams keep their bytes, with the archive's trailer; a delta
    // stream needs the old version, so its data is compressed anew.
    Bytes oldData = MakeData(13, 6000);
    Bytes newData = oldData;
    // One changed bit makes the versions differ, so the delta stream has next to nothing in it
    // besides copies of the old version.
    newData[10] ^= 1;
    Store(0xD003, oldData);
    ExeArchiveLinkFile(m_archive, 0xD000, 0xD003);
    uint32_t delta = 0;
    ASSERT_EQ(Check(0, 0xD005, 0xD000, &delta), 0);
    ASSERT_EQ(delta, 0xD003u);
    ASSERT_EQ(Check(0, 0xE001, 0xE000), 0);

    Download plain = Compress(0xE001, newData);
    Download deltaStream = Compress(0xD005, newData, &oldData);
    ASSERT_TRUE(Receive(0xE001, 0, plain));
    ASSERT_TRUE(Receive(0xD005, delta, deltaStream));
    // A base id is linked after its file is written: both are awaited.
    ASSERT_TRUE(TestAwait([&] {
        return Has(0xE001) && Has(0xD005) && Links(0xE000).second == 0xE001 &&
               Links(0xD000).second == 0xD005;
    }));
    EXPECT_TRUE(IsCurrent(0xE001, 0xE000, newData));
    EXPECT_TRUE(IsCurrent(0xD005, 0xD000, newData));

    Bytes expected = plain.stream;
    const uint32_t n = uint32_t(newData.size());
    // The last four bytes are the uncompressed size, lowest byte first: 6000 is 0x1770 and becomes
    // 0x70, 0x17, 0, 0.
    Bytes trailer = {8, 0, 0x01, 0x80, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    expected.insert(expected.end(), trailer.begin(), trailer.end());
    const std::string path = m_dir.File("data.dat");
    EXPECT_EQ(StoredBytes(m_archive, path, 0xE001), expected);
    Bytes fromDelta = StoredBytes(m_archive, path, 0xD005);
    // Both files hold the same data, so compressing the delta's result anew must give the same
    // bytes as the plain stream.
    EXPECT_EQ(fromDelta, expected) << "the archive's own compression of the same data";
}

TEST_F(FclArchiveTest, StoresShareAFlushUntilTheGroupIsFullOrDue) {
    // Each store comes alone, with the list empty in between: while other
    // files are awaited the group waits for more, and its progress report
    // comes with the flush.
    static std::atomic<uint32_t> s_tick{1000};
    ExeTimeSetTickProc([] { return s_tick.load(); });
    // A failing ASSERT returns from the test at once. The destructor puts the real clock back even
    // then, so that later tests are not left with a frozen one.
    struct Restore {
        ~Restore() { ExeTimeSetTickProc(nullptr); }
    } restore;
    Bytes data = MakeData(14, 200);
    const uint32_t group = 64;
    // File ids are odd and each base is the even id just below, 0xF001 with 0xF000, 0xF003 with
    // 0xF002, so no id is used twice.
    auto fileId = [](uint32_t i) { return 0xF001 + 2 * i; };
    // Asks for 66 files. The loop below delivers 65 of them, so one file stays awaited throughout
    // and keeps the group open.
    for (uint32_t i = 0; i <= group + 1; ++i)
        ASSERT_EQ(Check(0, fileId(i), fileId(i) - 1), 0);
    for (uint32_t i = 0; i <= group; ++i) {
        ASSERT_TRUE(Receive(fileId(i), 0, Compress(fileId(i), data)));
        // Each file must be fully stored before the next is sent, or several could be stored in
        // one go and the list would not run empty in between.
        ASSERT_TRUE(TestAwait([&] { return Has(fileId(i)) && Links(fileId(i) - 1).second == fileId(i); }));
        if (i + 1 < group) {
            EXPECT_EQ(m_rec.finished, 0) << i;
        } else if (i + 1 == group) {
            // At i = 63 the 64th store fills the group, and its flush reports once for all 64
            // files.
            ASSERT_TRUE(TestAwait([&] { return m_rec.finished == 1; }));
        }
    }
    EXPECT_EQ(m_rec.finished, 1) << "one store alone waits for its group's time";
    // 49 ticks are one short of the 50 after which a group is due. The next single tick makes the
    // difference.
    s_tick += 49;
    EXPECT_EQ(m_rec.finished, 1);
    s_tick += 1;
    EXPECT_TRUE(TestAwait([&] { return m_rec.finished == 2; }));
    // The last file awaited is flushed at once: nothing else is on its way.
    const uint32_t last = fileId(group + 1);
    ASSERT_TRUE(Receive(last, 0, Compress(last, data)));
    EXPECT_TRUE(TestAwait([&] { return m_rec.finished == 3; }));
    EXPECT_EQ(Check(0, last, last - 1), 1);
}

// Stores go on while a flush syncs the disk; a stored file counts as stored
// (and is reported) only once the flush that covers its store is durable.
TEST_F(FclArchiveTest, StoresGoOnDuringAFlushAndCountOnlyOnceFlushed) {
    static std::atomic<uint32_t> s_tick{1000};
    ExeTimeSetTickProc([] { return s_tick.load(); });
    struct Restore {
        ~Restore() { ExeTimeSetTickProc(nullptr); }
    } restore;
    Bytes data = MakeData(15, 300);
    const uint32_t first = 0xF801, second = 0xF803;
    auto stored = [&](uint32_t fileId) { return Has(fileId) && Links(fileId - 1).second == fileId; };
    // A third file stays awaited, so no group is flushed before its time.
    for (uint32_t fileId : {first, second, 0xF805u})
        ASSERT_EQ(Check(0, fileId, fileId - 1), 0);
    ASSERT_TRUE(Receive(first, 0, Compress(first, data)));
    // Waits for the file and its link but not for a report: the clock stands still, so the flush
    // has not come yet.
    ASSERT_TRUE(TestAwait([&] { return stored(first); }));
    bool inHand = false;
    EXPECT_EQ(Check(0, first, first - 1, nullptr, &inHand), 0) << "stored, not yet flushed";
    EXPECT_TRUE(inHand) << "not asked for again";

    // The sync hook is a plain function with a user pointer, so all it needs is gathered here.
    // countedDuringSync starts as true, so a hook that never got that far also fails the test.
    struct Shared {
        FclArchiveTest* test;
        std::function<bool(uint32_t)> stored;
        Bytes data;
        std::atomic<int> syncs{0};
        std::atomic<bool> storedDuringSync{false}, countedDuringSync{true};
    } shared{this, stored, data};
    ExeArchiveSetSyncHookForTest(m_archive, [](void* user) {
        auto* s = static_cast<Shared*>(user);
        // Only the first sync does the work below. Later ones, also those of the second flush,
        // pass straight through.
        if (s->syncs++)
            return;
        // The flush thread syncs the tables: the next file is stored meanwhile.
        s->storedDuringSync = s->test->Check(0, 0xF803, 0xF802) == 0 &&
                              s->test->Receive(0xF803, 0, Compress(0xF803, s->data)) &&
                              TestAwait([s] { return s->stored(0xF803); });
        s->countedDuringSync = s->test->Check(0, 0xF803, 0xF802) != 0 ||
                               s->test->Check(0, 0xF801, 0xF800) != 0;
    }, &shared);
    s_tick += 50;  // the first file's group is due
    ASSERT_TRUE(TestAwait([&] { return m_rec.finished == 1; }));
    EXPECT_TRUE(shared.storedDuringSync);
    EXPECT_FALSE(shared.countedDuringSync) << "nothing counts before its flush is durable";
    EXPECT_EQ(Check(0, first, first - 1), 1);
    // This file came too late for the flush that has just ended. It starts a group of its own,
    // which is due after another 50 ticks.
    EXPECT_EQ(Check(0, second, second - 1), 0) << "stored after the flush began";
    s_tick += 50;
    ASSERT_TRUE(TestAwait([&] { return m_rec.finished == 2; }));
    EXPECT_EQ(Check(0, second, second - 1), 1);
    // The hook points at shared, a local of this test, while the archive lives on until TearDown.
    // It must be removed before the function ends.
    ExeArchiveSetSyncHookForTest(m_archive, nullptr, nullptr);
    EXPECT_TRUE(IsCurrent(second, second - 1, data));
}

// A flush that fails reports nothing: its stores wait, counted as in hand,
// and a later flush (after a pause) makes them durable and reports them.
TEST_F(FclArchiveTest, StoresOfAFailedFlushCountOnlyOnceALaterOneSucceeds) {
    static std::atomic<uint32_t> s_tick{1000};
    ExeTimeSetTickProc([] { return s_tick.load(); });
    struct Restore {
        ~Restore() { ExeTimeSetTickProc(nullptr); }
    } restore;
    Bytes data = MakeData(16, 400);
    const uint32_t fileId = 0xF901;
    ASSERT_EQ(Check(0, fileId, fileId - 1), 0);
    // The disk fails from the flush's first sync on, after the store.
    static std::atomic<int> s_syncs{0};
    s_syncs = 0;
    ExeArchiveSetSyncHookForTest(m_archive, [](void* archive) {
        // Writes begin to fail only here, so the file's own store has already succeeded and it is
        // the flush alone that fails.
        if (s_syncs++ == 0)
            ExeArchiveFailWritesForTest(static_cast<CExeArchive*>(archive), EIO);
    }, m_archive);
    // Opened before the download is handed over, so that the line about the failed flush cannot be
    // missed.
    LogQueueNode* reader = LogQueueOpen(0);
    ASSERT_TRUE(Receive(fileId, 0, Compress(fileId, data)));
    // The flush comes at once (nothing else is awaited) and fails.
    std::vector<std::pair<int, std::u16string>> lines;
    ASSERT_TRUE(TestAwait([&] {
        for (auto& line : TestLogRead(reader))
            lines.push_back(line);
        return TestLogHas(lines, 2, u"Archive: writing the header failed");
    }));
    LogQueueClose(reader);
    // One sync was tried: the flush gave up at the first failure and has not tried again.
    EXPECT_EQ(s_syncs, 1);
    bool inHand = false;
    EXPECT_EQ(Check(0, fileId, fileId - 1, nullptr, &inHand), 0);
    EXPECT_TRUE(inHand) << "stored, waiting for a flush that succeeds";
    EXPECT_TRUE(Has(fileId));
    // An error of 0 lets writes succeed again. What is left in the way is the pause.
    ExeArchiveFailWritesForTest(m_archive, 0);
    s_tick += 999;  // the pause after a failed flush is not over
    // The clock is stopped but the threads are not. Three real waits of 20 ms give the flush
    // thread the chance to try too early, which a single look right away could miss.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(s_syncs, 1);
    }
    EXPECT_EQ(m_rec.finished, 0);
    // (Well past the pause, also had the flush thread read the clock only now.)
    s_tick += 1001;
    ASSERT_TRUE(TestAwait([&] { return m_rec.finished == 1; }));
    EXPECT_EQ(Check(0, fileId, fileId - 1), 1);
    ExeArchiveSetSyncHookForTest(m_archive, nullptr, nullptr);
    EXPECT_TRUE(IsCurrent(fileId, fileId - 1, data));
}

// Downloads that arrive together are checked on the check thread while the
// background run stores those already checked: every good one ends stored
// and counted, every bad one is asked for again and nothing of it stored.
TEST_F(FclArchiveTest, DownloadsArrivingTogetherAreAllStoredOrAskedForAgain) {
    const uint32_t count = 200;
    // The ids run from 0xA001 to 0xA18F in steps of 2, each with the even id below it as its base.
    auto fileId = [](uint32_t i) { return 0xA001 + 2 * i; };
    // Picks 3, 13, 23 and so on up to 193, which is 20 of the 200 and matches count / 10 below.
    auto bad = [](uint32_t i) { return i % 10 == 3; };
    std::vector<Bytes> data;
    std::vector<Download> downloads;
    for (uint32_t i = 0; i < count; ++i) {
        // Sizes grow from 500 to 7863 bytes, so the checks take different times and the files need
        // not finish in the order they came.
        data.push_back(MakeData(100 + i, 500 + 37 * i));
        downloads.push_back(Compress(fileId(i), data.back()));
        if (bad(i))
            downloads.back().crc ^= 0x10;
        // All files are asked for before the first one arrives, so that the loop below can deliver
        // them in one burst.
        ASSERT_EQ(Check(1, fileId(i), fileId(i) - 1), 0);
    }
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_TRUE(Receive(fileId(i), 0, downloads[i]));
    const size_t badCount = count / 10;
    ASSERT_TRUE(TestAwait([&] {
        unsigned done = 0;
        // A good file counts when Check answers 1, which takes both the store and the flush that
        // covers it. The retries must equal 20 exactly: a good file wrongly asked for again would
        // keep the wait from ending.
        for (uint32_t i = 0; i < count; ++i)
            done += !bad(i) && Check(1, fileId(i), fileId(i) - 1) == 1;
        return done == count - badCount && Retries() == badCount;
    }));
    for (uint32_t i = 0; i < count; ++i) {
        if (bad(i)) {
            EXPECT_FALSE(Has(fileId(i))) << i;
            bool inHand = true;
            EXPECT_EQ(Check(1, fileId(i), fileId(i) - 1, nullptr, &inHand), 0) << i;
            EXPECT_FALSE(inHand) << i << " waits for a new copy";
        } else {
            EXPECT_TRUE(IsCurrent(fileId(i), fileId(i) - 1, data[i])) << i;
        }
    }
}

TEST_F(FclArchiveTest, DependencyTableIsHandedOnAndOldEntriesGo) {
    // Builds a table of 4 zero bytes followed by three words for each pair: file id, base id and
    // 0, each lowest byte first. Two pairs give 4 + 2 * 12 = 28 bytes.
    auto table = [](std::vector<std::pair<uint32_t, uint32_t>> pairs) {
        Bytes t(4, 0);
        for (auto [f, b] : pairs)
            for (uint32_t v : {f, b, 0u})
                for (int i = 0; i < 4; ++i)
                    t.push_back(uint8_t(v >> (8 * i)));
        return t;
    };
    Bytes oldTable = table({{0xD001, 0xD000}, {0xD101, 0xD100}});
    Bytes newTable = table({{0xD001, 0xD000}});
    Store(0x1002, oldTable);
    ExeArchiveLinkFile(m_archive, 0x1001, 0x1002);
    // This file is listed in the old table but not in the new one, so it is the one that has to
    // go.
    Store(0xD101, MakeData(13, 40));
    ExeArchiveLinkFile(m_archive, 0xD100, 0xD101);

    uint32_t delta = 0;
    ASSERT_EQ(Check(2, 0x1003, 0x1001, &delta), 0);
    EXPECT_EQ(delta, 0x1002u);
    ASSERT_TRUE(Receive(0x1003, delta, Compress(0x1003, newTable, &oldTable)));
    ASSERT_TRUE(TestAwait([&] { return m_rec.finished > 0; }));
    EXPECT_TRUE(IsCurrent(0x1003, 0x1001, newTable));
    // Held to the end of the test. Retries() takes the same lock and must not be called from here
    // on.
    std::lock_guard lock(m_rec.m);
    EXPECT_EQ(m_rec.tables, (std::vector<uint32_t>{0x1003}));
    // Checked without a further wait: the entries that left the table must be gone by the time the
    // work is reported as finished.
    EXPECT_FALSE(Has(0xD101));  // dropped from the table
    EXPECT_EQ(Links(0xD100), std::make_pair(0u, 0u));
}

TEST_F(FclArchiveTest, PurgeOldKeepsOutdatedFilesAsOldVersions) {
    Bytes t(4, 0);
    // Two entries in the table's layout, after the 4 leading bytes: 0xE002 for base 0xE000 and
    // 0xE101 for base 0xE100.
    for (uint32_t v : {0xE002u, 0xE000u, 0u, 0xE101u, 0xE100u, 0u})
        for (int i = 0; i < 4; ++i)
            t.push_back(uint8_t(v >> (8 * i)));
    ASSERT_EQ(FcDepLoad(uint32_t(t.size()), t.data()), 0u);
    Store(0xE001, MakeData(14, 30));  // outdated: the table says 0xE002
    ExeArchiveLinkFile(m_archive, 0xE000, 0xE001);
    Store(0xE101, MakeData(15, 30));  // current
    ExeArchiveLinkFile(m_archive, 0xE100, 0xE101);
    Store(0xF001, MakeData(16, 30));  // not in the table
    FcArchivePurgeOld();
    EXPECT_EQ(Links(0xE000), std::make_pair(0u, 0u));
    // The outdated file is moved to its reserved ids rather than deleted, which is what lets the
    // check below offer it as a delta base.
    EXPECT_EQ(Links(0xE000 | RESERVED), std::make_pair(0xE000 | RESERVED, 0xE001 | RESERVED));
    EXPECT_EQ(Links(0xE100), std::make_pair(0xE100u, 0xE101u));
    // A file the table does not mention is left alone, since nothing says that it is outdated.
    EXPECT_TRUE(Has(0xF001));
    uint32_t delta = 0;
    ASSERT_EQ(Check(0, 0xE002, 0xE000, &delta), 0);
    EXPECT_EQ(delta, 0xE001u);
}

// --- The client's event context ---

std::atomic<int> g_polls{0};
std::atomic<int> g_pollFinished{0};

void OnMessage(const EventHdr*, const void*) {
    g_polls++;
    if (FcArchivePollForeground())
        g_pollFinished++;
}
// Runs on the new context itself, so it is this context that the archive work is attached to. Each
// message it gets afterwards polls the foreground list once.
void OnStart(const EventHdr*, const void*) {
    FcArchiveAttachContext();
    EventRegisterHandler(EVENT_MESSAGE, OnMessage, 0);
}

// Adds an event context to the archive fixture. The scheduler's workers are switched off, so the
// context moves on when the test calls Pump and each step happens at a known point.
class FclArchiveContextTest : public FclArchiveTest {
protected:
    void SetUp() override {
        EngineStartup();
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        FclArchiveTest::SetUp();
        g_polls = g_pollFinished = 0;
    }
    void TearDown() override {
        // The context goes first, while the archive and the recorder still exist, because its
        // handler polls the archive work. The scheduler is reset and given its workers back for
        // the tests that follow.
        EndContext();
        FclArchiveTest::TearDown();
        EventSchedulerReset();
        EventSchedulerUseWorkers(true);
    }
    void Pump() { EventSchedulerIdle(TimeGetRealMs(), 1); }
    void EndContext() {
        // Does nothing when no context is left, so TearDown can call it after a test that has
        // already ended its context.
        if (!EventContextCount())
            return;
        EventQuit();
        // Ending a context can take several idle passes. The limit of 100 turns one that never
        // ends into a failure instead of a hang.
        for (int i = 0; i < 100 && EventContextCount(); ++i)
            Pump();
        ASSERT_EQ(EventContextCount(), 0u);
    }

    static constexpr FileCliBloatProcs s_procs = {
        [](uint32_t, const void*) -> uint32_t { return FILECLI_BLOAT_CONTEXT; },
        [](uint32_t, uint32_t bytes, const void* data, uint32_t*, CArray<uint8_t>* expanded,
           FileCliBloatState**) {
            // Only the client's context may expand these.
            EXPECT_TRUE(PropContextGet() && EventContextGetActive());
            expanded->Append(static_cast<const uint8_t*>(data), bytes);
            // The extra byte proves that the expansion ran: 900 bytes arrive and 901 are stored.
            expanded->Add('!');
            return true;
        },
        nullptr,
    };
};

TEST_F(FclArchiveContextTest, ContextWorkRunsOnTheContextAndIsParkedAfterItEnds) {
    FileCliSetBloatProcs(&s_procs);
    EventContext* context = EventContextCreateBackground(OnStart, 0, nullptr);
    ASSERT_NE(context, nullptr);
    Pump();  // started: attached

    Bytes data = MakeData(17, 900);
    ASSERT_EQ(Check(1, 0xF101, 0xF100), 0);
    ASSERT_TRUE(Receive(0xF101, 0, Compress(0xF101, data)));
    // The background run hands it to the foreground list; the context's poll stores it.
    ASSERT_TRUE(TestAwait([&] {
        // The work may not have reached the foreground list yet when a message is handled, so
        // every round posts a new one and the handler polls again.
        EventPost(context, 0, 1, nullptr, 0);
        Pump();
        return g_pollFinished > 0;
    }));
    Bytes expanded = data;
    expanded.push_back('!');
    EXPECT_TRUE(IsCurrent(0xF101, 0xF100, expanded));

    // Waiting in the foreground list when the context ends: parked.
    ASSERT_EQ(Check(1, 0xF201, 0xF200), 0);
    ASSERT_TRUE(Receive(0xF201, 0, Compress(0xF201, data)));
    // No message is posted after this download arrives, so OnMessage does not poll for it and it
    // is still waiting when the context ends.
    EndContext();
    EXPECT_FALSE(Has(0xF201));

    // Arriving after the context ended: saved to stream 255 and dropped.
    ASSERT_EQ(Check(1, 0xF301, 0xF300), 0);
    ASSERT_TRUE(Receive(0xF301, 0, Compress(0xF301, data)));
    ASSERT_TRUE(TestAwait([&] { return Has(0xF301, 255); }));
    EXPECT_FALSE(Has(0xF301));
    // Unlike ordinary parked work, these two cannot be finished by the stop, because their context
    // is gone. They must stay saved in stream 255, where a later check can take them up.
    FcArchiveStop();
    EXPECT_TRUE(Has(0xF201, 255));
    EXPECT_TRUE(Has(0xF301, 255));
    FcArchiveInit(m_archive, nullptr, &g_listener);
}

}  // namespace
