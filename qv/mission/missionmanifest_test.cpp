// Map manifests: the id lists' coding, the types' priorities over a running
// download, the hostile server data that is dropped, the manifest cache file
// (read and written by Python's struct as well), the language choices and
// the requests as the local game server receives them.
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "net/filecli/filecli.h"
#include "qv/composite/compdata.h"
#include "qv/const/constskill.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missiontest.h"
#include "qv/net/cli/gcgametest.h"
#include "testing/testarchive.h"
#include "tools/fileserver/fileserver.h"
#include "tools/gameserver/gsagents.h"

namespace {

// A file client that keeps every request outstanding until the test says
// the files are in.
struct FakeFiles {
    std::vector<std::vector<uint32_t>> requests;
    std::vector<uint32_t> priorities;  // the file client's (0 low, 1 normal, 2 high)
    std::vector<uint32_t> removed;
    bool done = false;
    uint32_t sequence = 0;
};
FakeFiles g_files;

unsigned FakeState() {
    return g_files.done ? unsigned(FILECLI_STATE_DONE) : unsigned(FILECLI_STATE_CONNECTED);
}

const DownloadFileCli kFakeFileCli = {
    [](HArchive, const char16_t*) {},
    [] {},
    [](const uint32_t* ids, unsigned count, uint32_t flags) {
        g_files.requests.emplace_back(ids, ids + count);
        g_files.priorities.push_back(flags & 3);
        g_files.done = false;
        return ++g_files.sequence;
    },
    [](uint32_t sequence) { g_files.removed.push_back(sequence); },
    [](uint32_t) { return FakeState(); },
    [](FileCliProgress* p) {
        *p = {};
        p->indexTotal = 1;
        p->downloadIndex = p->bloatIndex = g_files.done ? 1 : 0;
        return FakeState();
    },
    [](uint32_t) {},
    [] { return false; },
    nullptr,
    nullptr,
};

// The download manager over the fake, in this thread's default context.
void FakeDownloadsBegin() {
    g_files = FakeFiles{};
    DownloadSetFileCli(&kFakeFileCli);
    DownloadEnable(true);
}
void FakeDownloadsEnd() {
    DownloadShutdown();
    DownloadSetFileCli(nullptr);
    g_files = FakeFiles{};
}
// Everything asked for is in: the manager's callbacks run.
void FilesIn() {
    g_files.done = true;
    uint32_t bytes = 0;
    DownloadGetProgress(&bytes);
}

// Records as the message layer hands them over.
std::vector<uint8_t> Record(uint32_t id, std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> r(MissionMsgRecordBytes(id));
    ByteStoreLe32(r.data(), id);
    size_t at = 4;
    for (uint32_t w : words) {
        ByteStoreLe32(r.data() + at, w);
        at += 4;
    }
    return r;
}
std::vector<uint8_t> Bytes411(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> r = Record(411, {uint32_t(bytes.size())});
    std::memcpy(r.data() + 8, bytes.data(), std::min<size_t>(bytes.size(), 1024));
    return r;
}
std::vector<uint8_t> Pairs420(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    std::vector<uint8_t> r = Record(420, {uint32_t(pairs.size())});
    for (size_t i = 0; i < pairs.size(); ++i) {
        ByteStoreLe32(r.data() + 8 + 8 * i, pairs[i].first);
        ByteStoreLe32(r.data() + 12 + 8 * i, pairs[i].second);
    }
    return r;
}

// An id list in the manifest coding: the count, the first id, then the
// deltas as given (each already coded).
std::vector<uint8_t> List(uint16_t count, uint32_t first, const std::vector<uint8_t>& deltas = {}) {
    std::vector<uint8_t> b(6);
    ByteStoreLe16(b.data(), count);
    ByteStoreLe32(b.data() + 2, first);
    b.insert(b.end(), deltas.begin(), deltas.end());
    return b;
}

void Phase(uint32_t phase, const std::vector<uint8_t>& bytes) {
    MissionCliOnMsg413(Record(413, {phase}).data(), nullptr);
    for (size_t at = 0; at < bytes.size(); at += 1024) {
        const std::vector<uint8_t> piece(bytes.begin() + long(at),
                                         bytes.begin() + long(std::min(bytes.size(), at + 1024)));
        MissionCliOnMsg411(Bytes411(piece).data(), nullptr);
    }
}
void Complete(uint32_t type, uint32_t mission, uint32_t value) {
    MissionCliOnMsg412(Record(412, {type, mission, value}).data(), nullptr);
}
// A manifest of one file.
void Manifest(uint32_t type, uint32_t fileId, uint32_t mission = 20, uint32_t value = 1) {
    Phase(1, List(1, fileId));
    Complete(type, mission, value);
}

// The cache file's bytes as hex, for the reference script.
std::string CacheFileHex() {
    HFile file = FileOpenInArchive(nullptr, MISSION_MANIFEST_CACHE_FILE, 0, FILE_OPEN_READ, nullptr);
    if (!file)
        return "";
    uint32_t size = 0;
    const auto* data = static_cast<const uint8_t*>(FileLock(file, &size));
    std::string hex;
    static const char DIGITS[] = "0123456789abcdef";
    for (uint32_t i = 0; data && i < size; ++i) {
        hex += DIGITS[data[i] >> 4];
        hex += DIGITS[data[i] & 15];
    }
    FileUnlock(file, data);
    HandleClose(file);
    return hex;
}
void WriteCacheFile(const std::vector<uint8_t>& bytes) {
    HFile file = FileOpenInArchive(nullptr, MISSION_MANIFEST_CACHE_FILE, 0, FILE_OPEN_WRITE, nullptr);
    ASSERT_NE(file, nullptr);
    FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
    HandleClose(file);
}
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}
// A cache file written by Python at the given file time.
std::vector<uint8_t> PythonCache(uint64_t fileTime, const std::string& entries) {
    return FromHex(TestRunReference("tools/manifestcache_ref.py",
                                    "write " + std::to_string(fileTime) + " " + entries + "\n"));
}

constexpr uint64_t HOUR = 36000000000ull;

// The client alone on a map of the given kind, its downloads over the fake
// file client, with an archive of its own.
class MisManifest : public ::testing::Test {
protected:
    void SetUp() override {
        MissionCliTestReset();
        ASSERT_TRUE(m_archive.Open());
        FakeDownloadsBegin();
        m_log = LogQueueOpen(0);
        MissionCliSetMapKind(MISSION_MAP_GAME);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        MissionCliTestReset();
        FakeDownloadsEnd();
    }
    // The severity-2 lines logged since the last call.
    std::vector<std::u16string> Logged2() {
        std::vector<std::u16string> lines;
        for (const auto& [severity, text] : TestLogRead(m_log))
            if (severity == 2)
                lines.push_back(text);
        return lines;
    }
    static MissionCliContext& C() { return MissionCliCtx(); }
    TestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

}  // namespace

TEST(MisManifestDecode, ListsDecodeTheirDeltasAndLeaveOutIdsThatNameNoFile) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {"no bytes", {}, true, {}},
        {"a count of 0 ends the list", {0, 0, 1, 2, 3, 4, 5}, true, {}},
        {"count 1 and the first id", List(1, 0x4000), true, {0x4000}},
        {"deltas 253, 254 + 0 and 255 + 0 add 254, 255 and 0",
         List(4, 100, {253, 254, 0, 0, 255, 0, 0, 0, 0}), true, {100, 354, 609, 609}},
        {"254 + 0xFFFF and 255 + 0x10000", List(3, 1, {254, 0xFF, 0xFF, 255, 0, 0, 1, 0}), true,
         {1, 0x100FF, 0x200FF}},
        {"the count is only a hint", List(0xFFFF, 7, {0}), true, {7, 8}},
        {"id 0 and ids with bit 31 are left out", List(3, 0, {0, 255, 0xFF, 0xFF, 0xFF, 0x7F}), true, {1}},
        {"one byte", {1}, false, {}},
        {"the first id cut short", {1, 0, 5, 0, 0}, false, {}},
        {"254 without its word", List(2, 1, {254, 0}), false, {}},
        {"255 without its dword", List(2, 1, {255, 0, 0, 0}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> ids{99};
        EXPECT_EQ(MissionCliManifestDecode(c.bytes.data(), c.bytes.size(), &ids, nullptr), c.ok);
        if (c.ok)
            EXPECT_EQ(ids, c.ids);
    }
    // However the bytes are spent, a list ends at MISSION_MANIFEST_IDS_MAX ids.
    std::vector<uint8_t> full = List(0, 1, std::vector<uint8_t>(MISSION_MANIFEST_IDS_MAX - 1, 0));
    ByteStoreLe16(full.data(), 1);
    std::vector<uint32_t> ids;
    ASSERT_TRUE(MissionCliManifestDecode(full.data(), full.size(), &ids, nullptr));
    EXPECT_EQ(ids.size(), MISSION_MANIFEST_IDS_MAX);
    full.push_back(0);
    const char* why = nullptr;
    EXPECT_FALSE(MissionCliManifestDecode(full.data(), full.size(), &ids, &why));
    EXPECT_NE(why, nullptr);
}

// Every pair of a running manifest type and a new one: a lower priority
// than the running one's is dropped, a higher one cancels the running
// download, an equal one goes on beside it.
TEST_F(MisManifest, APrioritySettlesEachPairOfTypes) {
    const uint32_t PRIORITY[] = {3, 2, 3, 1};
    for (uint32_t running = 0; running < MISSION_MANIFEST_TYPES; ++running) {
        for (uint32_t next = 0; next < MISSION_MANIFEST_TYPES; ++next) {
            SCOPED_TRACE("running " + std::to_string(running) + ", then " + std::to_string(next));
            MissionCliManifestReset();
            g_files = FakeFiles{};
            Manifest(running, 0x100 + running);
            ASSERT_EQ(C().manifestType, running);
            ASSERT_EQ(g_files.requests.size(), 1u);
            Manifest(next, 0x200 + next);
            if (PRIORITY[running] > PRIORITY[next]) {
                EXPECT_EQ(g_files.requests.size(), 1u) << "dropped";
                EXPECT_EQ(C().manifestType, running);
                EXPECT_TRUE(g_files.removed.empty());
            } else {
                ASSERT_EQ(g_files.requests.size(), 2u);
                EXPECT_EQ(g_files.requests[1], std::vector<uint32_t>{0x200 + next});
                EXPECT_EQ(C().manifestType, next);
                EXPECT_EQ(g_files.removed, PRIORITY[running] < PRIORITY[next]
                                               ? std::vector<uint32_t>{1}
                                               : std::vector<uint32_t>{})
                    << "the running download is cancelled only for a higher priority";
            }
            EXPECT_TRUE(C().manifest.buffers[1].empty());
        }
    }
    // The types' download flags reach the file client as their priorities.
    const uint32_t FILE_PRIORITY[] = {1, 2, 1, 0};
    for (uint32_t type = 0; type < MISSION_MANIFEST_TYPES; ++type) {
        MissionCliManifestReset();
        g_files = FakeFiles{};
        Manifest(type, 0x300);
        ASSERT_EQ(g_files.priorities.size(), 1u);
        EXPECT_EQ(g_files.priorities[0], FILE_PRIORITY[type]) << type;
    }
}

// A manifest of the low-priority kind waits for no loading screen: while
// one tracks the downloads it is dropped, its bytes with it.
TEST_F(MisManifest, ABackgroundManifestIsDroppedWhileTheLoadingScreenTracks) {
    DownloadTrackBegin(false, true);
    Manifest(3, 0x400);
    Manifest(0, 0x401);
    DownloadTrackEnd();
    ASSERT_EQ(g_files.requests.size(), 1u);
    EXPECT_EQ(g_files.requests[0], std::vector<uint32_t>{0x401});
    EXPECT_TRUE(C().manifest.buffers[1].empty());
}

// Server data the client cannot use is logged and dropped: nothing is
// asked for, and the state stays as it was.
TEST_F(MisManifest, HostileManifestsAreLoggedAndDropped) {
    struct Case {
        const char* name;
        uint32_t map;
        std::vector<uint8_t> phase1;
        uint32_t type, mission;
    };
    const Case cases[] = {
        {"a type of 4", MISSION_MAP_GAME, List(1, 5), 4, 20},
        {"mission 877", MISSION_MAP_GAME, List(1, 5), 0, 877},
        {"before the first map", MISSION_MAPS, List(1, 5), 0, 20},
        {"a one-byte list", MISSION_MAP_GAME, {1}, 0, 20},
        {"a value past the end", MISSION_MAP_GAME, List(2, 5, {255, 1}), 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MissionCliSetMapKind(c.map);
        Logged2();
        Phase(1, c.phase1);
        Complete(c.type, c.mission, 1);
        EXPECT_EQ(Logged2().size(), 1u);
        EXPECT_TRUE(g_files.requests.empty());
        EXPECT_EQ(C().manifestType, MISSION_MANIFEST_TYPE_NONE);
    }
    MissionCliSetMapKind(MISSION_MAP_GAME);
    // A phase above 1, and bytes with no phase chosen.
    MissionCliOnMsg413(Record(413, {2}).data(), nullptr);
    EXPECT_EQ(Logged2().size(), 1u);
    C().manifestPhase = MISSION_MANIFEST_PHASE_NONE;
    MissionCliOnMsg411(Bytes411({1, 0, 5, 0, 0, 0}).data(), nullptr);
    EXPECT_EQ(Logged2().size(), 1u);
    EXPECT_TRUE(C().manifest.buffers[0].empty() && C().manifest.buffers[1].empty());
    // 420: a mission of 877 drops its pair only.
    MissionCliOnMsg420(Pairs420({{877, 1}, {13, 1}}).data(), nullptr);
    EXPECT_EQ(Logged2().size(), 1u);
    bool current = true;
    MissionCliManifestCacheValue(13, &current);
    EXPECT_FALSE(current);
}

// A flood of 411 (10 MiB) keeps at most a phase's bytes, logs once, and the
// manifest it was to be is dropped; the next phase begins afresh.
TEST_F(MisManifest, AFloodOfBytesStaysBoundedAndItsManifestIsDropped) {
    MissionCliOnMsg413(Record(413, {1}).data(), nullptr);
    const std::vector<uint8_t> piece = Bytes411(std::vector<uint8_t>(1024, 0));
    size_t most = 0;
    for (int i = 0; i < 10 * 1024; ++i) {
        MissionCliOnMsg411(piece.data(), nullptr);
        most = std::max(most, C().manifest.buffers[1].capacity());
    }
    EXPECT_LE(most, MISSION_MANIFEST_PHASE_BYTES);
    EXPECT_EQ(Logged2().size(), 1u);
    Complete(1, 20, 1);
    EXPECT_EQ(Logged2().size(), 1u);
    EXPECT_TRUE(g_files.requests.empty());
    Manifest(1, 0x500);
    ASSERT_EQ(g_files.requests.size(), 1u);
    EXPECT_EQ(g_files.requests[0], std::vector<uint32_t>{0x500});
}

// The server's values: an equal one marks the mission current, another
// queues it once however often it comes.
TEST_F(MisManifest, ValuesMarkEqualMissionsAndQueueEachOtherOnce) {
    MissionCliOnMsg420(Pairs420({{13, 1}, {14, 0}, {15, 2}, {13, 1}, {15, 3}}).data(), nullptr);
    // The first queued mission was asked for at once.
    EXPECT_EQ(std::vector<uint32_t>(C().manifest.queue.begin(), C().manifest.queue.end()),
              std::vector<uint32_t>{15});
    MissionCliOnMsg420(Pairs420({{15, 2}, {13, 1}}).data(), nullptr);
    EXPECT_EQ(std::vector<uint32_t>(C().manifest.queue.begin(), C().manifest.queue.end()),
              std::vector<uint32_t>{13});
    bool current = false;
    MissionCliManifestCacheValue(14, &current);
    EXPECT_TRUE(current);
    MissionCliManifestCacheValue(15, &current);
    EXPECT_FALSE(current);
}

// The cache as Python's struct reads it: the signature, type 4 and three
// chunks of 12, 112 and 3508 bytes, with the time and the entries set.
TEST_F(MisManifest, TheCacheFileIsAChunkContainerPythonReads) {
    const uint64_t before = TimeGetFileTime();
    Manifest(3, 0x600, 13, 41);
    FilesIn();
    Manifest(3, 0x601, 876, 0xFFFFFFFF);
    FilesIn();
    std::istringstream facts(TestRunReference("tools/manifestcache_ref.py", "read " + CacheFileHex() + "\n"));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(facts, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "signature fftk");
    EXPECT_EQ(lines[1], "type 4");
    EXPECT_EQ(lines[2], "chunks 0:12 1:112 2:3508");
    const uint64_t written = std::stoull(lines[3].substr(5));
    EXPECT_GE(written, before - HOUR) << "a fresh cache starts its mask now";
    EXPECT_LE(written, TimeGetFileTime());
    EXPECT_EQ(lines[4], "count 877");
    EXPECT_EQ(lines[5], "current 13 876");
    EXPECT_EQ(lines[6], "values 13=41 876=4294967295");
}

// A file Python writes: its values always count, its mask only while it is
// younger than a day (a time ahead of now is no younger).
TEST_F(MisManifest, PythonsCacheLoadsAndAnOldMaskIsCleared) {
    struct Case {
        const char* name;
        int64_t age;
        bool current;
    };
    const Case cases[] = {
        {"an hour old", int64_t(HOUR), true},
        {"23 hours old", int64_t(23 * HOUR), true},
        {"25 hours old", int64_t(25 * HOUR), false},
        {"an hour ahead", -int64_t(HOUR), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MissionCliManifestReset();
        WriteCacheFile(PythonCache(TimeGetFileTime() - uint64_t(c.age), "13=5+ 200=9"));
        bool current = !c.current;
        EXPECT_EQ(MissionCliManifestCacheValue(13, &current), 5u);
        EXPECT_EQ(current, c.current);
        EXPECT_EQ(MissionCliManifestCacheValue(200, &current), 9u);
        EXPECT_FALSE(current);
    }
}

// A file of another shape reads as an empty cache, which the next save
// replaces; a young valid one is not written again unless it changed.
TEST_F(MisManifest, AForeignCacheFileReadsAsEmptyAndACleanOneStaysUnwritten) {
    const std::vector<uint8_t> good = PythonCache(TimeGetFileTime(), "13=5+");
    auto patched = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> cut(good.begin(), good.end() - 4);
    const std::vector<uint8_t> cases[] = {
        patched(4, 3),           // type 3
        patched(5 + 8 + 8, 0x6C),  // a count of 876
        patched(5 + 8 + 12 + 4, 111),  // a mask of 111 bytes
        cut,                     // the values cut short
        {'n', 'o', 'n', 'e'},
    };
    for (const std::vector<uint8_t>& bytes : cases) {
        MissionCliManifestReset();
        WriteCacheFile(bytes);
        bool current = true;
        EXPECT_EQ(MissionCliManifestCacheValue(13, &current), 0u);
        EXPECT_FALSE(current);
        MissionCliManifestCacheSave();
        EXPECT_EQ(FromHex(CacheFileHex()).size(), good.size()) << "saved afresh";
    }
    // Python's file with a chunk of its own after the three: read, saved
    // only once something changed.
    std::vector<uint8_t> extra = good;
    const uint8_t chunk[] = {3, 0, 0, 0, 1, 0, 0, 0, 0x5A};
    extra.insert(extra.end(), chunk, chunk + sizeof chunk);
    MissionCliManifestReset();
    WriteCacheFile(extra);
    MissionCliManifestCacheValue(13, nullptr);
    MissionCliManifestCacheSave();
    EXPECT_EQ(FromHex(CacheFileHex()), extra) << "a clean cache is not written";
    MissionCliOnMsg420(Pairs420({{14, 0}}).data(), nullptr);
    EXPECT_EQ(FromHex(CacheFileHex()).size(), good.size()) << "a changed one is";
}

// The reset stops the download, saves the cache and forgets it; its next
// use reads the file again.
TEST_F(MisManifest, TheResetStopsTheDownloadSavesAndForgetsTheCache) {
    Manifest(3, 0x700, 13, 8);
    Phase(0, List(1, 0x701));
    MissionCliOnMsg420(Pairs420({{14, 0}, {15, 1}, {16, 1}}).data(), nullptr);
    MissionCliManifestReset();
    EXPECT_EQ(g_files.removed, std::vector<uint32_t>{1});
    EXPECT_EQ(C().manifestType, MISSION_MANIFEST_TYPE_NONE);
    EXPECT_EQ(C().manifestMission, MISSIONS);
    EXPECT_TRUE(C().manifest.queue.empty() && C().manifest.buffers[0].empty());
    EXPECT_EQ(C().manifest.cache.flags, MISSION_CACHE_DIRTY);
    bool current = false;
    MissionCliManifestCacheValue(14, &current);
    EXPECT_TRUE(current) << "read back from the file";
    MissionCliManifestCacheValue(13, &current);
    EXPECT_FALSE(current);
}

namespace {

std::vector<uint32_t> g_skillFiles;  // UI 273's ids
int g_skillFileMessages;

int SkillFilesSeen(const FrameMsgHdr* hdr, void* msg, void*) {
    if (hdr->msgId == UI_MSG_MISSION_SKILL_FILES) {
        const auto* files = static_cast<const MissionUiSkillFiles*>(msg);
        g_skillFiles.assign(files->fileIds, files->fileIds + files->count);
        ++g_skillFileMessages;
    }
    return 1;
}

}  // namespace

// The skill files of a game map's manifest reach the windows once its
// files are in; an outpost's or a type-2 manifest collects none.
TEST_F(MisManifest, ASkillFileOfAGameMapsManifestIsAnnounced) {
    GrFakeInstall();
    HGrDevice device = GrDeviceCreate();
    FrameInitialize(device);
    FrameRegisterMsg(FrameCreate(0, 0, 1, SkillFilesSeen, nullptr), UI_MSG_MISSION_SKILL_FILES);
    g_skillFiles.clear();
    g_skillFileMessages = 0;
    // A skill whose image is a file of its own.
    const uint32_t skillFile = 0x5A5A;
    std::vector<ConstSkill> skills(ConstSkillGetTable().begin(), ConstSkillGetTable().end());
    skills[5].image = skillFile;
    ConstSkillTestSetTable(skills);
    EXPECT_FALSE(MissionCliIsSkillFile(skillFile)) << "not before the first connect";
    MissionCliBuildSkillFileSet();
    EXPECT_TRUE(MissionCliIsSkillFile(skillFile));
    ASSERT_FALSE(MissionCliIsSkillFile(1));
    ASSERT_FALSE(MissionCliIsSkillFile(0x800));
    std::vector<uint8_t> delta = {255, 0, 0, 0, 0};
    ByteStoreLe32(delta.data() + 1, skillFile - 1);
    Phase(1, List(2, 1, delta));
    Complete(0, 12, 3);
    FilesIn();
    EXPECT_EQ(g_skillFileMessages, 1);
    EXPECT_EQ(g_skillFiles, std::vector<uint32_t>{skillFile});
    bool current = false;
    EXPECT_EQ(MissionCliManifestCacheValue(12, &current), 3u) << "a game map's manifest is remembered";
    EXPECT_TRUE(current);
    Manifest(2, skillFile);
    MissionCliManifestReset();
    Manifest(0, 0x800);
    FilesIn();
    EXPECT_EQ(g_skillFileMessages, 1);
    ConstSkillTestSetTable({});
    FrameTestReset();
    HandleClose(device);
    GrFakeUninstall();
}

// ---- against the local game server --------------------------------------------------

namespace {

class MisManifestServer : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        MissionCliTestReset();
        ASSERT_TRUE(m_archive.Open());
        FakeDownloadsBegin();
    }
    void TearDown() override {
        GcGame::TearDown();
        MissionCliTestReset();
        FakeDownloadsEnd();
    }
    // Connected, in an outpost.
    void Begin() {
        Start();
        ConnectReady();
        Client([] {
            MissionCliTestSetConnected(true);
            MissionCliSetMapKind(MISSION_MAP_OUTPOST);
        });
    }
    // The mission messages the server got, in order.
    std::vector<MprMessage> Got() {
        std::vector<MprMessage> out;
        for (const MprMessage& m : Received())
            if (m.id >= 142 && m.id <= 157)
                out.push_back(m);
        return out;
    }
    bool AwaitCount(size_t n) {
        return Await([&] { return Got().size() >= n; });
    }
    TestArchive m_archive;
};

uint32_t MaskBit(const MprMessage& m, uint32_t mission) {
    return m.values.size() == 2 && m.values[1].bytes.size() == MISSION_MASK_BYTES
               ? (m.values[1].bytes[mission / 8] >> (mission % 8)) & 1
               : 2;
}

}  // namespace

// 420 with nothing to ask answers with the mask; a changed mission is
// asked for (154), its type-3 manifest completes into the cache, and the
// mask that follows has its bit.
TEST_F(MisManifestServer, ValuesAskForChangedMissionsAndTheMaskFollows) {
    Begin();
    Client([] { MissionCliOnMsg420(Pairs420({}).data(), nullptr); });
    ASSERT_TRUE(AwaitCount(1));
    ASSERT_EQ(Got()[0].id, 153);
    EXPECT_EQ(Got()[0].values[0].word, MISSION_MASK_BYTES);
    EXPECT_EQ(MaskBit(Got()[0], 13), 0u);

    Client([] { MissionCliOnMsg420(Pairs420({{13, 1}}).data(), nullptr); });
    ASSERT_TRUE(AwaitCount(2));
    ASSERT_EQ(Got()[1].id, 154);
    EXPECT_EQ(Got()[1].values[0].word, 13u);
    Client([] {
        Manifest(3, 0x900, 13, 1);
        FilesIn();
    });
    ASSERT_TRUE(AwaitCount(3));
    ASSERT_EQ(Got()[2].id, 153);
    EXPECT_EQ(MaskBit(Got()[2], 13), 1u);
    // A map's own manifest reports its files in with 142; 403 in an outpost
    // starts the requests.
    Client([] {
        Manifest(0, 0x901, 12, 1);
        FilesIn();
        MissionCliOnMsg403(Record(403, {}).data(), nullptr);
    });
    ASSERT_TRUE(AwaitCount(5));
    EXPECT_EQ(Got()[3].id, 142);
    EXPECT_EQ(Got()[4].id, 153);
}

// The language choices go to a connected server (155, 156); above 10 they
// are ignored.
TEST_F(MisManifestServer, LanguageChoicesReachTheServer) {
    Begin();
    Client([] {
        MissionCliSetLanguage(11);
        MissionCliSetLanguage(4);
        MissionCliSetLanguageAlt(12);
        MissionCliSetLanguageAlt(10);
        MissionCliOnMsg403(Record(403, {}).data(), nullptr);
    });
    ASSERT_TRUE(AwaitCount(3));
    const std::vector<MprMessage> got = Got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, 155);
    EXPECT_EQ(got[0].values[0].word, 4u);
    EXPECT_EQ(got[1].id, 156);
    EXPECT_EQ(got[1].values[0].word, 10u);
    EXPECT_EQ(got[2].id, 153);
}

// ---- the local world: the game server's manifests, the file server's files --------

namespace {

// The real file client behind the download manager, started by the test on
// the client's context over the test's archive (the updater would take the
// archive beside the program).
const DownloadFileCli kRealFileCli = {
    FileCliStart, FileCliShutdown, FileCliRequest, FileCliRemoveRequest,
    FileCliGetState, FileCliGetProgress, FileCliSetMode, FileCliPoll, nullptr, nullptr,
};

class MisManifestWorld : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        MissionCliTestReset();
        ASSERT_TRUE(m_archive.Open());
        AddrLookupSetResolver(DlmTestResolve);
        ASSERT_TRUE(m_files.LoadFolder(TestDataSet() + "/server")) << m_files.Error();
        // The file client counts as done only once the servers named a
        // program file, which the test's data set has none of.
        const uint8_t program[] = {'p', 'r', 'o', 'g'};
        ASSERT_TRUE(m_files.AddFile(0x1009, 0x1006, program, sizeof program, {}));
        FsvConfig config;
        config.address = "127.0.0.61";
        ASSERT_TRUE(m_files.Start(config)) << m_files.Error();
        DlmTestPointClientAt(m_files.Port(), 0x7F00003D);
        DownloadSetFileCli(&kRealFileCli);
        DownloadEnable(true);
    }
    void TearDown() override {
        GcGame::TearDown();
        MissionCliTestReset();
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
        m_files.Stop();
        DlmTestResolverRemove();
    }
    // The manager's callbacks run as the game view's status icon runs them.
    bool AwaitWithDownloads(const std::function<bool()>& done) {
        return Await([&] {
            Client([] {
                uint32_t bytes = 0;
                DownloadGetProgress(&bytes);
            });
            return done();
        });
    }
    const MprMessage* Find(uint16_t id, size_t nth = 0) {
        for (const MprMessage& m : Received())
            if (m.id == id && nth-- == 0)
                return &m;
        return nullptr;
    }
    TestArchive m_archive;
    CFsvServer m_files;
};

}  // namespace

// The world script's map manifest brings the meadow's files from the file
// server and the client reports them in (142); once ready, the server's
// values make it ask for mission 13's manifest (154), whose files come in
// the background, and the mask that follows holds mission 13, which the
// cache file keeps.
TEST_F(MisManifestWorld, TheWorldsManifestsBringTheirFilesAndFillTheCache) {
    const std::string text = TestDataSetText("world_text()");
    CGsAgentWorld agents(m_game, 0);
    agents.Register();
    GsWorldScript world;
    std::string error;
    ASSERT_TRUE(GsWorldParse(text, m_game.RoutineNames(), &world, &error)) << error;
    m_game.SetWorld(world);
    Start();
    Client([this] {
        FileCliStart(m_archive.Handle(), u"");
        // No work parked: the background manifest's low priority is served.
        FileCliSetMode(0);
    });
    Connect(1, world.mission);
    ASSERT_TRUE(AwaitWithDownloads([&] { return Find(142) != nullptr; }));
    EXPECT_TRUE(FileExists(nullptr, 0x2A01, 0)) << "the meadow's ground tile came with its manifest";
    EXPECT_EQ(Find(154), nullptr) << "nothing is asked before the ready lines";
    Client([] { MissionMsgSend143(); });
    ASSERT_TRUE(AwaitWithDownloads([&] {
        const MprMessage* last = nullptr;
        for (size_t n = 0; const MprMessage* m = Find(153, n); ++n)
            last = m;
        return last && MaskBit(*last, 13) == 1;
    }));
    ASSERT_NE(Find(154), nullptr);
    EXPECT_EQ(Find(154)->values[0].word, 13u);
    // Its files come in the background (the low-priority queue's callback
    // may run before they are stored).
    EXPECT_TRUE(AwaitWithDownloads([&] {
        uint32_t lo = 0, hi = 0;
        FileGetLinkedIds(m_archive.Handle(), 0x2200, &lo, &hi);
        return hi == 0x2201u;
    })) << "mission 13's files came";
    const std::string facts = TestRunReference("tools/manifestcache_ref.py", "read " + CacheFileHex() + "\n");
    EXPECT_NE(facts.find("\ncurrent 13\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("\nvalues 13=1\n"), std::string::npos) << facts;
}

namespace {

// The game's screens take the map the server names (the map then stays in
// the archive: one nobody took would be deleted and fetched again).
int TakeTheMap(const FrameMsgHdr* hdr, void* msg, void*) {
    if (hdr->msgId == UI_MSG_MISSION_MAP_LOAD)
        *static_cast<UiMsgMissionMapLoad*>(msg)->result = 1;
    return 1;
}

}  // namespace

// As a player meets it: the updater has fetched manifest 0, and the map's
// entry has set the game's download mode (work of priority 1 waits for the
// next load screen) before its manifest arrives. The manifest names only
// files already in hand, the characters' parts among them, so the client
// reports them in (142) while the load screen still shows; a file it
// lacked would wait for the next load screen, and 142 with it, and with it
// the background manifest, which a running map manifest outranks.
TEST_F(MisManifestWorld, InTheGameTheMapsFilesAreReportedInAtOnce) {
    std::ifstream ini(TestDataSet() + "/client/manifest.ini");
    std::vector<uint32_t> manifest0;
    for (std::string line; std::getline(ini, line);) {
        if (line.rfind("0=", 0) != 0)
            continue;
        std::stringstream list(line.substr(2));
        for (std::string id; std::getline(list, id, ',');)
            manifest0.push_back(uint32_t(std::stoul(id)));
    }
    ASSERT_FALSE(manifest0.empty());
    const std::string text = TestDataSetText("world_text()");
    CGsAgentWorld agents(m_game, 0);
    agents.Register();
    GsWorldScript world;
    std::string error;
    ASSERT_TRUE(GsWorldParse(text, m_game.RoutineNames(), &world, &error)) << error;
    m_game.SetWorld(world);
    GrFakeInstall();
    HGrDevice device = GrDeviceCreate();
    FrameInitialize(device);
    FrameRegisterMsg(FrameCreate(0, 0, 1, TakeTheMap, nullptr), UI_MSG_MISSION_MAP_LOAD);
    Start();
    Client([&] {
        FileCliStart(m_archive.Handle(), u"");
        FileCliSetMode(0);
        DownloadRequestFiles(unsigned(manifest0.size()), manifest0.data(), 0);
    });
    ASSERT_TRUE(Await([&] {
        unsigned state = 0;
        Client([&] {
            uint32_t bytes = 0;
            state = DownloadGetProgress(&bytes);
        });
        return state == FILECLI_STATE_DONE;
    })) << "the updater's files came";
    // An outpost's manifest also names the catalogue's parts the client lacks.
    ASSERT_TRUE(CompositeDataLoad(COMPOSITE_DATA_FILE));
    Client([] { DownloadSetMode(4); });
    Connect(1, world.mission);
    ASSERT_TRUE(AwaitWithDownloads([&] { return Find(142) != nullptr; }))
        << "the map's manifest named a file the updater did not fetch";
    Client([] { MissionMsgSend143(); });
    EXPECT_TRUE(AwaitWithDownloads([&] {
        const MprMessage* last = nullptr;
        for (size_t n = 0; const MprMessage* m = Find(153, n); ++n)
            last = m;
        return last && MaskBit(*last, 13) == 1;
    })) << "mission 13's manifest waited behind the map's";
    Client([] { DownloadSetMode(0); });
    CompositeDataClear();
    FrameTestReset();
    HandleClose(device);
    GrFakeUninstall();
}
