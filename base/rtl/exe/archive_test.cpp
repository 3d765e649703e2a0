#include "base/rtl/exe/archive.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/exe/archivetest.h"
#include "testing/testing.h"

namespace {

struct ProgressLog {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
};

void RecordProgress(void* user, uint32_t done, uint32_t total) {
    static_cast<ProgressLog*>(user)->calls.push_back({done, total});
}

// An archive over a test disk; closing cuts the file to the end of data, as
// the file manager does for a changed archive.
struct Arc {
    CArcTestDisk disk;
    CArchiveContainer* c = nullptr;
    ProgressLog progress;

    Arc() = default;
    explicit Arc(const Bytes& image) : disk(image) {}
    ~Arc() { Close(); }

    bool Open(bool writable = true) {
        Close();
        progress.calls.clear();
        c = ArchiveContainerOpen(&disk, disk.Image().size(), writable, RecordProgress, &progress);
        if (c) {
            EXPECT_EQ(ArchiveCheckConsistency(c), nullptr);
        }
        return c != nullptr;
    }
    void Close(bool truncate = true) {
        if (!c)
            return;
        EXPECT_EQ(ArchiveCheckConsistency(c), nullptr);
        uint64_t end = ArchiveContainerClose(c);
        c = nullptr;
        if (truncate && !disk.PowerLost())
            disk.SetSize(end);
    }
    uint32_t Store(uint32_t id, unsigned stream, const std::string& text, bool raw = false) {
        return ArchiveStoreContent(c, id, stream, text.data(), uint32_t(text.size()), raw);
    }
    std::string Load(uint32_t id, unsigned stream = 0) {
        CArray<uint8_t> content;
        switch (ArchiveLoadContent(c, id, stream, &content)) {
        case ARCHIVE_READ_OK:
            return std::string(content.begin(), content.end());
        case ARCHIVE_READ_MISSING:
            return "<missing>";
        case ARCHIVE_READ_CORRUPT:
            return "<corrupt>";
        case ARCHIVE_READ_IO:
            return "<io>";
        }
        return "?";
    }
    std::vector<ArchiveEnumRecord> Enum() {
        CArray<ArchiveEnumRecord> records;
        ArchiveEnumFiles(c, &records);
        return std::vector<ArchiveEnumRecord>(records.begin(), records.end());
    }
    std::pair<uint32_t, uint32_t> Linked(uint32_t id) {
        uint32_t lo, hi;
        ArchiveGetLinkedIds(c, id, &lo, &hi);
        return {lo, hi};
    }
};

ArchiveHeader HeaderOf(const Bytes& image) {
    ArchiveHeader h{};
    if (image.size() >= 32)
        ArchiveHeaderGet(image.data(), &h);
    return h;
}

// The directory slots of an image, through its header and MFT.
std::vector<ArchiveDirSlot> DirectoryOf(const Bytes& image) {
    ArchiveHeader h = HeaderOf(image);
    ArchiveEntry dir;
    ArchiveEntryGet(image.data() + h.mftOffset + INDEX_DIRECTORY * 24, &dir);
    std::vector<ArchiveDirSlot> slots(dir.size / 8);
    for (size_t i = 0; i < slots.size(); ++i)
        ArchiveSlotGet(image.data() + dir.offset + i * 8, &slots[i]);
    return slots;
}

// Where a stream's stored bytes lie in an image.
uint64_t StreamOffset(const Bytes& image, uint32_t fileId, unsigned stream) {
    ArchiveHeader h = HeaderOf(image);
    auto entry = [&](uint32_t i) {
        ArchiveEntry e;
        ArchiveEntryGet(image.data() + h.mftOffset + i * 24, &e);
        return e;
    };
    for (const ArchiveDirSlot& slot : DirectoryOf(image)) {
        if (slot.fileId != fileId)
            continue;
        for (uint32_t i = slot.mftIndex; i; i = entry(i).next) {
            if (entry(i).stream == stream)
                return entry(i).offset;
        }
    }
    ADD_FAILURE() << "no stream " << fileId << ":" << stream;
    return 0;
}

std::string Text(const char* prefix, size_t bytes) {
    std::string s;
    while (s.size() < bytes)
        s += prefix + std::to_string(s.size()) + " ";
    s.resize(bytes);
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Container operations
// ---------------------------------------------------------------------------

TEST(ArcContainer, FreshArchiveLayout) {
    Arc a;
    ASSERT_TRUE(a.Open());
    EXPECT_EQ(a.disk.Image().size(), 896u);
    ArchiveHeader h = HeaderOf(a.disk.Image());
    EXPECT_EQ(h.magic, ArchiveMagic());
    EXPECT_EQ(h.headerBytes, 32u);
    EXPECT_EQ(h.blockSize, 512u);
    EXPECT_EQ(h.mftOffset, 512u);
    EXPECT_EQ(h.mftBytes, 384u);
    EXPECT_EQ(h.flags, 0u);
    // The header said "modification in progress" until the creating flush
    // was durable: the durable copy still does.
    EXPECT_EQ(HeaderOf(a.disk.Durable()).flags, 1u);
    EXPECT_EQ(HeaderOf(a.disk.Durable()).mftOffset, 512u);
    EXPECT_TRUE(a.Enum().empty());
    EXPECT_EQ(ArchiveContainerClose(a.c), 1024u);  // the end of the MFT's block
    a.c = nullptr;
    ASSERT_TRUE(a.Open(false));
    EXPECT_TRUE(a.Enum().empty());
}

TEST(ArcContainer, StreamsLinksAndDeletes) {
    Arc a;
    ASSERT_TRUE(a.Open());
    // The first stream written stays at the head of the chain; the others
    // follow newest first.
    ASSERT_TRUE(a.Store(0x10, 3, "three"));
    ASSERT_TRUE(a.Store(0x10, 0, Text("zero", 5000)));
    ASSERT_TRUE(a.Store(0x10, 1, ""));
    std::vector<ArchiveEnumRecord> records = a.Enum();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].stream, 3);
    EXPECT_EQ(records[1].stream, 1);
    EXPECT_EQ(records[2].stream, 0);
    EXPECT_EQ(records[1].size, 0u);
    EXPECT_EQ(records[1].offset, 0u);
    EXPECT_LT(records[2].size, 5000u);  // compressed

    EXPECT_EQ(ArchiveLinkFile(a.c, 0x20, 0x10), 1);
    EXPECT_EQ(ArchiveLinkFile(a.c, 0x10, 0x10), 1);
    EXPECT_EQ(ArchiveLinkFile(a.c, 0x30, 0x99), 0);
    EXPECT_EQ(a.Linked(0x10), std::make_pair(0x10u, 0x20u));
    EXPECT_EQ(a.Linked(0x99), std::make_pair(0u, 0u));
    EXPECT_EQ(a.Load(0x20, 0), Text("zero", 5000));
    EXPECT_EQ(a.Load(0x20, 1), "");
    EXPECT_EQ(a.Load(0x20, 2), "<missing>");
    uint32_t index, size, extra;
    EXPECT_TRUE(ArchiveGetStreamInfo(a.c, 0x20, 0, &index, &size, &extra));
    EXPECT_EQ(index, ExeArchiveFindStream(a.c, 0x10, 0));
    EXPECT_EQ(extra, 8u);

    // Relinking an id drops the file it named when it was the last link.
    ASSERT_TRUE(a.Store(0x40, 0, "forty"));
    EXPECT_EQ(ArchiveLinkFile(a.c, 0x40, 0x10), 1);
    EXPECT_EQ(a.Load(0x40, 0), Text("zero", 5000));
    EXPECT_EQ(a.Enum().size(), 3u);
    EXPECT_EQ(a.Linked(0x20), std::make_pair(0x10u, 0x40u));

    ASSERT_TRUE(a.Store(0x10, 3, "three again"));
    ASSERT_TRUE(a.Store(0x50, 7, "fifty"));
    a.Close();
    ASSERT_TRUE(a.Open(false));
    EXPECT_EQ(a.Load(0x40, 3), "three again");
    EXPECT_EQ(a.Load(0x50, 7), "fifty");
    ASSERT_TRUE(a.Open());
    EXPECT_EQ(ArchiveDeleteFile(a.c, 0x10), 1);
    EXPECT_EQ(ArchiveDeleteFile(a.c, 0x20), 1);
    EXPECT_EQ(a.Load(0x40, 3), "three again");
    EXPECT_EQ(ArchiveDeleteFile(a.c, 0x40), 1);  // the last link frees every stream
    EXPECT_EQ(ArchiveDeleteFile(a.c, 0x40), 0);
    records = a.Enum();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].lowestId, 0x50u);
    a.Close();
    // The file ends at the end of its last used block.
    const Bytes& image = a.disk.Image();
    ArchiveHeader h = HeaderOf(image);
    ArchiveEntry dir;
    ArchiveEntryGet(image.data() + h.mftOffset + INDEX_DIRECTORY * 24, &dir);
    uint64_t end = std::max(h.mftOffset + h.mftBytes, dir.offset + dir.size);
    ASSERT_TRUE(a.Open(false));
    for (auto& r : a.Enum())
        end = std::max<uint64_t>(end, r.offset + r.size);
    EXPECT_EQ(image.size(), (end + 511) / 512 * 512);
}

TEST(ArcContainer, DirectoryShrinksByOneSlot) {
    Arc a;
    ASSERT_TRUE(a.Open());
    for (uint32_t id : {1u, 2u, 3u})
        ASSERT_TRUE(a.Store(id, 0, "x"));
    ArchiveDeleteFile(a.c, 2);
    EXPECT_EQ(DirectoryOf(a.disk.Image()).size(), 3u);
    ArchiveDeleteFile(a.c, 3);
    std::vector<ArchiveDirSlot> slots = DirectoryOf(a.disk.Image());
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[1].fileId, 0u);
    ASSERT_TRUE(a.Store(4, 0, "y"));  // takes the freed slot
    slots = DirectoryOf(a.disk.Image());
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[1].fileId, 4u);
}

// Bytes given up are not written over until a flush after the change has
// put the new tables on disk.
TEST(ArcContainer, FreedSpaceIsReusedOnlyAfterAFlush) {
    Arc a;
    ASSERT_TRUE(a.Open());
    ArchiveSetAutoFlush(a.c, false);
    const std::string k1(1000, 'a'), k2(1000, 'b');
    auto offsetOf = [&](uint32_t id) {
        uint32_t index = ExeArchiveFindStream(a.c, id, 0);
        for (auto& r : a.Enum()) {
            if (r.lowestId == id && index)
                return r.offset;
        }
        return uint64_t(0);
    };
    ASSERT_TRUE(a.Store(1, 0, k1, true));
    uint64_t first = offsetOf(1);
    ASSERT_TRUE(ArchiveFlush(a.c));
    ASSERT_TRUE(a.Store(1, 0, k2, true));
    EXPECT_NE(offsetOf(1), first);
    ASSERT_TRUE(a.Store(2, 0, k1, true));
    EXPECT_NE(offsetOf(2), first);
    // The flush releases the old bytes only once its header is durable.
    const size_t logStart = a.disk.Log().size();
    ASSERT_TRUE(ArchiveFlush(a.c));
    for (size_t i = logStart; i < a.disk.Log().size(); ++i) {
        const auto& r = a.disk.Log()[i];
        if (r.op == CArcTestDisk::OP_WRITE) {
            EXPECT_TRUE(r.offset + r.bytes <= first || r.offset >= first + 1024) << r.offset;
        }
    }
    ASSERT_TRUE(a.Store(3, 0, k1, true));
    EXPECT_TRUE(offsetOf(3) < first + 1024 && offsetOf(3) + 1024 > first) << offsetOf(3);
    EXPECT_EQ(a.Load(1), k2);
}

TEST(ArcContainer, ClosingFlushesAndRepairCanBeAskedFor) {
    Arc a;
    ASSERT_TRUE(a.Open());
    ArchiveSetAutoFlush(a.c, false);
    ASSERT_TRUE(a.Store(7, 0, "kept"));
    a.Close();
    ASSERT_TRUE(a.Open());
    EXPECT_EQ(a.Load(7), "kept");
    ArchiveRequestRepair(a.c);
    EXPECT_EQ(HeaderOf(a.disk.Image()).flags & ARCHIVE_FLAG_REPAIR, ARCHIVE_FLAG_REPAIR);
    a.Close();
    ArcLogCapture log;
    ASSERT_TRUE(a.Open());
    EXPECT_TRUE(log.Contains(1, "Repairing corrupt archive"));
    EXPECT_EQ(a.Load(7), "kept");
    EXPECT_EQ(HeaderOf(a.disk.Image()).flags, 0u);
}

// A disk may let readers in while it syncs; a repair one of them asks for
// meanwhile survives the flush and a power cut right after it.
TEST(ArcContainer, RepairAskedForDuringAFlushSurvivesIt) {
    Arc a;
    ASSERT_TRUE(a.Open());
    ArchiveSetAutoFlush(a.c, false);
    ASSERT_TRUE(a.Store(7, 0, "kept"));
    bool asked = false;
    a.disk.onFlush = [&] {
        if (!asked)
            ArchiveRequestRepair(a.c);
        asked = true;
    };
    ASSERT_TRUE(ArchiveFlush(a.c));
    a.disk.onFlush = nullptr;
    a.disk.CutPowerAt(a.disk.IoCount());
    a.Close();
    a.disk.Reboot(CArcTestDisk::SURVIVE_NONE);
    EXPECT_EQ(HeaderOf(a.disk.Image()).flags & ARCHIVE_FLAG_REPAIR, ARCHIVE_FLAG_REPAIR);
    ArcLogCapture log;
    ASSERT_TRUE(a.Open());
    EXPECT_TRUE(log.Contains(1, "Repairing corrupt archive"));
    EXPECT_EQ(a.Load(7), "kept");
}

TEST(ArcContainer, ArgumentsAreAsserted) {
    Arc a;
    ASSERT_TRUE(a.Open());
    EXPECT_ASSERT(a.Store(FILE_ID_UNUSED, 0, "x"), "fileId != FILE_ID_UNUSED");
    EXPECT_ASSERT(ArchiveLinkFile(a.c, 1, FILE_ID_UNUSED), "existingId != FILE_ID_UNUSED");
    EXPECT_ASSERT(ArchiveWriteStream(a.c, 1, 256, "x", 1, 0), "stream <= 0xFF");
    EXPECT_ASSERT(ArchiveWriteStream(a.c, 1, 0, "x", 1, 2), "extraBytes <= size && extraBytes <= 0xFFFF");
    EXPECT_ASSERT(ArchiveContainerOpen(nullptr, 0, true, nullptr, nullptr), "disk");
    a.Close();
    ASSERT_TRUE(a.Open(false));
    EXPECT_ASSERT(a.Store(1, 0, "x"), "c->m_writable");
}

// ---------------------------------------------------------------------------
// Loading what is on disk
// ---------------------------------------------------------------------------

namespace {

// Files 0xA (streams 0 and 1, entries 16 and 17, linked as 0xC too) and 0xB
// (entry 18); entry 19 is free.
ArcImageBuilder TwoFiles() {
    ArcImageBuilder b;
    b.AddEntry(FLAG_ENTRY_USED | FLAG_FIRST_STREAM, 0, 17, ArcBytes("alpha zero"));
    b.AddEntry(FLAG_ENTRY_USED, 1, 0, ArcBytes("alpha one"));
    b.AddEntry(FLAG_ENTRY_USED | FLAG_FIRST_STREAM, 0, 0, ArcBytes("bravo"));
    b.AddEntry(0, 0, 0, {});
    b.slots = {{0xA, 16}, {0xB, 18}, {0xC, 16}};
    return b;
}

using Entries = std::vector<ArchiveEntry>;

}  // namespace

TEST(ArcLoad, HeaderFieldsReadersAccept) {
    struct Case {
        uint32_t blockSize, headerBytes;
        bool loads;
    };
    const Case cases[] = {
        {512, 32, true}, {65536, 32, true}, {131072, 32, false}, {16, 32, true}, {1, 32, true},
        {512, 40, true}, {512, 31, false}, {0, 32, false},       {768, 32, false},
    };
    for (const Case& c : cases) {
        ArcImageBuilder b = TwoFiles();
        b.blockSize = c.blockSize ? c.blockSize : 512;
        b.headerBytes = c.headerBytes;
        Bytes image = b.Build();
        if (!c.blockSize) {  // block size 0 with a matching CRC
            ArchiveHeader h = HeaderOf(image);
            h.blockSize = 0;
            h.headerCrc = ArchiveHeaderComputeCrc(h);
            ArchiveHeaderPut(h, image.data());
        }
        Arc a(image);
        EXPECT_EQ(a.Open(false), c.loads) << c.blockSize << " " << c.headerBytes;
        if (c.loads) {
            EXPECT_EQ(a.Load(0xC, 1), "alpha one");
            // New pieces keep the archive's own block size.
            a.Open();
            ASSERT_TRUE(a.Store(0xD, 0, "delta"));
            for (auto& r : a.Enum())
                EXPECT_EQ(r.offset % b.blockSize, 0u);
            a.Close();
            ASSERT_TRUE(a.Open(false));
            EXPECT_EQ(a.Load(0xD), "delta");
            EXPECT_EQ(a.Load(0xA), "alpha zero");
        }
    }
    // Too short for a header, or a header that is not ours.
    for (Bytes image : {Bytes(31, 0), Bytes(4096, 0x5A)}) {
        Arc a(image);
        EXPECT_FALSE(a.Open(false));
        ASSERT_TRUE(a.Open());  // a fresh archive in its place
        EXPECT_TRUE(a.Enum().empty());
    }
}

// Damaged tables from disk are refused (a read-only open fails; a writable
// one starts afresh) or repaired in place; nothing asserts or overruns.
TEST(ArcLoad, DamagedTablesAreRefusedOrMended) {
    using SlotEdit = void (*)(ArcImageBuilder& b);  // before the layout
    using EntryEdit = void (*)(Entries& e);         // on the laid-out MFT
    struct Case {
        const char* what;
        SlotEdit slotEdit;
        EntryEdit entryEdit;
        bool loads;
        const char* logged = nullptr;    // severity 2, when loading
        std::vector<uint32_t> ids = {};  // file ids left, when it loads
    };
    const Case cases[] = {
        {"sound", nullptr, nullptr, true, nullptr, {0xA, 0xB, 0xC}},
        {"chain leaves the table", nullptr, [](Entries& e) { e[17].next = 99; }, false},
        {"chain into a reserved entry", nullptr, [](Entries& e) { e[17].next = 5; }, false},
        {"chain loops", nullptr, [](Entries& e) { e[17].next = 16; }, false},
        {"chain runs into another", nullptr, [](Entries& e) { e[17].next = 18; }, false},
        {"chain runs into a free entry", nullptr, [](Entries& e) { e[17].next = 19; }, false},
        {"stream repeated", nullptr, [](Entries& e) { e[17].stream = 0; }, false},
        {"offset and size overflow 64 bits", nullptr,
         [](Entries& e) { e[18].offset = 0xFFFFFFFFFFFFFE00ull; }, false},
        {"size beyond the file", nullptr, [](Entries& e) { e[18].size = 0xFFFFFFF0u; }, false},
        {"pieces overlap", nullptr, [](Entries& e) { e[18].offset = e[16].offset; }, false},
        {"offset not on a block", nullptr, [](Entries& e) { e[18].offset += 8; }, false},
        {"trailer larger than the stream", nullptr, [](Entries& e) { e[18].extraBytes = 6; }, false},
        {"unknown entry flag", nullptr, [](Entries& e) { e[18].flags |= 0x04; }, false},
        {"free entry not zero", nullptr, [](Entries& e) { e[19].crc = 5; }, false},
        {"descriptor count differs", [](ArcImageBuilder& b) { b.descriptorCount = 21; }, nullptr, false},
        {"directory size not whole slots", nullptr, [](Entries& e) { e[2].size = 12; }, false},
        {"directory too large for the file", nullptr, [](Entries& e) { e[2].size = 0x7FFFFFF8u; }, false},
        // Which no writer makes; the scan's load keeps the first slot.
        {"file id twice", [](ArcImageBuilder& b) { b.slots.push_back({0xA, 18}); }, nullptr, true,
         "File 0000000a is named twice in the directory", {0xA, 0xB, 0xC}},
        {"slot index beyond the table", [](ArcImageBuilder& b) { b.slots[2].mftIndex = 99; }, nullptr,
         true, "Entry 99 exists in directory but not mft", {0xA, 0xB}},
        {"slot index huge", [](ArcImageBuilder& b) { b.slots[2].mftIndex = 0x80000010u; }, nullptr,
         true, "Entry 2147483664 exists in directory but not mft", {0xA, 0xB}},
        {"slot names a reserved entry", [](ArcImageBuilder& b) { b.slots[2].mftIndex = 3; }, nullptr,
         true, "Entry 3 exists in directory but not mft", {0xA, 0xB}},
        {"slot names a later stream", [](ArcImageBuilder& b) { b.slots[2].mftIndex = 17; }, nullptr,
         true, "Entry 17 exists in directory but not mft", {0xA, 0xB}},
        {"slot names a free entry", [](ArcImageBuilder& b) { b.slots[1].mftIndex = 19; }, nullptr,
         true, "Entry 18 exists in mft but not directory", {0xA, 0xC}},
        {"file without a slot", [](ArcImageBuilder& b) { b.slots.erase(b.slots.begin() + 1); },
         nullptr, true, "Entry 18 exists in mft but not directory", {0xA, 0xC}},
        {"entry no chain reaches", nullptr, [](Entries& e) { e[16].next = 0; }, true,
         "Entry 17 is not part of any file", {0xA, 0xB, 0xC}},
    };
    for (const Case& c : cases) {
        ArcImageBuilder b = TwoFiles();
        if (c.slotEdit)
            c.slotEdit(b);
        Bytes image = b.Build([&](Entries& e) {
            if (c.entryEdit)
                c.entryEdit(e);
        });
        ArcLogCapture log;
        Arc a(image);
        bool loaded = a.Open(false);
        EXPECT_EQ(loaded, c.loads) << c.what;
        if (c.logged) {
            EXPECT_TRUE(log.Contains(2, c.logged)) << c.what;
        }
        if (loaded) {
            for (uint32_t id : {0xAu, 0xBu, 0xCu}) {
                bool kept = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
                EXPECT_EQ(ExeArchiveFindStream(a.c, id, 0) != 0, kept) << c.what << " " << id;
            }
            if (std::find(c.ids.begin(), c.ids.end(), 0xA) != c.ids.end()) {
                EXPECT_EQ(a.Load(0xA, 0), "alpha zero") << c.what;
            }
        }
        // Writable: the same files, or a fresh archive; it always works.
        ASSERT_TRUE(a.Open()) << c.what;
        EXPECT_EQ(a.Enum().empty(), !c.loads) << c.what;
        ASSERT_TRUE(a.Store(0xE, 0, "echo")) << c.what;
        a.Close();
        ASSERT_TRUE(a.Open(false)) << c.what;
        EXPECT_EQ(a.Load(0xE), "echo") << c.what;
    }
}

// ---------------------------------------------------------------------------
// Repair
// ---------------------------------------------------------------------------

namespace {

// An archive with files 1, 2 and 3 written one after another, each flushed
// on its own, and file 1 linked as 4.
Bytes ThreeGenerations() {
    Arc a;
    EXPECT_TRUE(a.Open());
    EXPECT_TRUE(a.Store(1, 0, Text("one", 3000)));
    EXPECT_TRUE(a.Store(1, 2, "one, two"));
    EXPECT_TRUE(a.Store(2, 0, Text("two", 700)));
    EXPECT_EQ(ArchiveLinkFile(a.c, 4, 1), 1);
    EXPECT_TRUE(a.Store(3, 0, Text("three", 2000)));
    a.Close();
    return a.disk.Image();
}

}  // namespace

TEST(ArcRepair, RepairTable) {
    struct Case {
        const char* what;
        void (*damage)(Bytes& image);
        bool loadsReadOnly;
        std::map<uint32_t, std::string> files;  // what a writable open holds afterwards
        bool scanned;                           // the repair read the whole file
    };
    const std::map<uint32_t, std::string> all = {
        {1, Text("one", 3000)}, {2, Text("two", 700)}, {3, Text("three", 2000)}, {4, Text("one", 3000)}};
    const Case cases[] = {
        // A damaged head is refused by a reader; a writer finds the tables
        // by the scan and writes a mended head.
        {"header magic", [](Bytes& i) { i[0] ^= 1; }, false, all, true},
        {"header bytes", [](Bytes& i) { i[4] ^= 0x20; }, false, all, true},
        {"header CRC", [](Bytes& i) { i[12] ^= 1; }, false, all, true},
        {"header block size", [](Bytes& i) { i[9] ^= 1; }, false, all, true},
        {"header block size cleared", [](Bytes& i) { i[9] ^= 2; }, false, all, true},
        {"MFT place lost (bytes 16-31)",
         [](Bytes& i) { std::fill(i.begin() + 16, i.begin() + 28, 0xEE); }, true, all, true},
        {"MFT offset beyond the file",
         [](Bytes& i) { i[23] = 0x7F; }, true, all, true},
        {"MFT bytes 0", [](Bytes& i) { std::fill(i.begin() + 24, i.begin() + 28, 0); }, true, all, true},
        {"damaged stream, repair asked for",
         [](Bytes& i) {
             i[StreamOffset(i, 1, 0) + 10] ^= 0xFF;
             i[28] |= ARCHIVE_FLAG_REPAIR;
         },
         true, {{2, Text("two", 700)}, {3, Text("three", 2000)}}, false},
        {"MFT destroyed: the one before it is found",
         [](Bytes& i) {
             ArchiveHeader h = HeaderOf(i);
             std::fill(i.begin() + h.mftOffset, i.begin() + h.mftOffset + h.mftBytes, 0);
         },
         true, {{1, Text("one", 3000)}, {2, Text("two", 700)}, {4, Text("one", 3000)}}, true},
        {"directory destroyed: the tables before it are found",
         [](Bytes& i) {
             ArchiveHeader h = HeaderOf(i);
             ArchiveEntry dir;
             ArchiveEntryGet(i.data() + h.mftOffset + 48, &dir);
             std::fill(i.begin() + dir.offset, i.begin() + dir.offset + dir.size, 0);
         },
         true, {{1, Text("one", 3000)}, {2, Text("two", 700)}, {4, Text("one", 3000)}}, true},
    };
    const Bytes sound = ThreeGenerations();
    for (const Case& c : cases) {
        Bytes image = sound;
        c.damage(image);
        Arc a(image);
        EXPECT_EQ(a.Open(false), c.loadsReadOnly) << c.what;
        a.Close();
        ASSERT_TRUE(a.Open()) << c.what;
        std::map<uint32_t, std::string> files;
        for (uint32_t id = 1; id <= 4; ++id) {
            std::string s = a.Load(id);
            if (s != "<missing>")
                files[id] = s;
        }
        EXPECT_EQ(files, c.files) << c.what;
        if (!c.files.empty()) {
            // A damaged stream removes its whole file, every stream and link.
            EXPECT_EQ(c.files.count(1) != 0, ExeArchiveFindStream(a.c, 1, 2) != 0) << c.what;
            // The total is the scan's steps plus max(MB, 10) for the check.
            ASSERT_FALSE(a.progress.calls.empty()) << c.what;
            uint32_t total = c.scanned ? 11 : 10;
            EXPECT_EQ(a.progress.calls.back(), std::make_pair(total, total)) << c.what;
            for (auto& call : a.progress.calls)
                EXPECT_EQ(call.second, total) << c.what;
        }
        a.Close();
        // Once repaired and flushed, the archive loads without a repair.
        ArcLogCapture log;
        ASSERT_TRUE(a.Open(false));
        EXPECT_FALSE(log.Contains(1, "Repairing corrupt archive")) << c.what;
    }
}

// The newest of several good tables wins, by the signed difference of the
// flush counters, wherever it lies in the file.
TEST(ArcRepair, ScanTakesTheNewestTables) {
    for (bool newerFirst : {false, true}) {
        ArcImageBuilder older, newer;
        older.flushCounter = 0xFFFFFFFFu;
        older.AddEntry(FLAG_ENTRY_USED | FLAG_FIRST_STREAM, 0, 0, ArcBytes("old"));
        older.slots = {{0x77, 16}};
        newer.flushCounter = 1;
        newer.AddEntry(FLAG_ENTRY_USED | FLAG_FIRST_STREAM, 0, 0, ArcBytes("new"));
        newer.slots = {{0x77, 16}};
        ArcImageBuilder& front = newerFirst ? newer : older;
        ArcImageBuilder& back = newerFirst ? older : newer;
        Bytes a = front.Build();
        back.startOffset = (a.size() + 511) / 512 * 512;
        Bytes image = back.Build();
        std::copy(a.begin() + 32, a.end(), image.begin() + 32);
        std::fill(image.begin() + 16, image.begin() + 32, 0xEE);  // header tail lost
        Arc arc(image);
        ASSERT_TRUE(arc.Open(false));
        EXPECT_EQ(arc.Load(0x77), "new") << newerFirst;
    }
}

// ---------------------------------------------------------------------------
// Failing writes and flushes
// ---------------------------------------------------------------------------

// Every I/O of storing a second file fails in turn. The failure is reported,
// the disk's header never names tables that are not durable, and whatever
// made it to the disk loads.
TEST(ArcFailure, EachFailedIoOfAStoreIsReportedAndHarmless) {
    const std::string first = Text("first", 3000), second = Text("second", 3000);
    auto begin = [&](Arc& a) {
        EXPECT_TRUE(a.Open());
        EXPECT_TRUE(a.Store(1, 0, first));
        return a.disk.IoCount();
    };
    uint64_t ios;
    {
        Arc a;
        uint64_t start = begin(a);
        ASSERT_TRUE(a.Store(2, 0, second));
        ios = a.disk.IoCount() - start;
        // Mark, data, directory, MFT, flush, header, flush, clear the mark.
        ASSERT_EQ(ios, 8u);
    }
    for (uint64_t k = 0; k < ios; ++k) {
        SCOPED_TRACE(k);
        Arc a;
        const uint64_t start = begin(a);
        a.disk.FailAt(start + k);
        uint32_t index = a.Store(2, 0, second);
        const CArcTestDisk::Record failed = a.disk.Log()[start + k];
        const bool isDataWrite = k == 1;
        EXPECT_EQ(index == 0, isDataWrite);
        EXPECT_TRUE(a.Load(2) == (isDataWrite ? "<missing>" : second));
        // A failed mark or a failed clearing of it stops nothing; the
        // others are reported until a flush succeeds.
        const bool reported = k >= 1 && k + 1 < ios;
        EXPECT_EQ(ArchiveGetIoError(a.c) != 0, reported);
        EXPECT_EQ(ArchiveCheckConsistency(a.c), nullptr);

        // The power goes now: only flushed writes stay.
        {
            Arc lost(a.disk.Durable());
            ASSERT_TRUE(lost.Open(false));
            EXPECT_TRUE(lost.Load(1) == first);
            EXPECT_TRUE(lost.Load(2) == (reported || isDataWrite ? "<missing>" : second));
        }
        // Or every write made it: the header still names sound tables.
        {
            Arc all(a.disk.Image());
            ASSERT_TRUE(all.Open(false));
            EXPECT_TRUE(all.Load(1) == first);
            std::string s = all.Load(2);
            EXPECT_TRUE(s == "<missing>" || s == second);
            if (failed.op == CArcTestDisk::OP_WRITE && failed.offset == 16) {
                // A failed header write named nothing new.
                EXPECT_EQ(HeaderOf(a.disk.Image()).mftOffset, HeaderOf(a.disk.Durable()).mftOffset);
            }
        }
        // The next flush brings the disk up to date.
        ASSERT_TRUE(ArchiveFlush(a.c));
        EXPECT_EQ(ArchiveGetIoError(a.c), 0);
        Arc after(a.disk.Durable());
        ASSERT_TRUE(after.Open(false));
        EXPECT_TRUE(after.Load(2) == (isDataWrite ? "<missing>" : second));
    }
}

TEST(ArcFailure, AFullDiskRefusesTheStoreAndKeepsTheOldBytes) {
    CArchiveDiskMem disk;
    CArchiveContainer* c = ArchiveContainerOpen(&disk, 0, true, nullptr, nullptr);
    ASSERT_TRUE(c);
    const std::string v1 = Text("v1", 2000), v2 = Text("v2", 100000);
    ASSERT_TRUE(ArchiveStoreContent(c, 9, 0, v1.data(), uint32_t(v1.size()), true));
    disk.SetLimit(disk.ImageBytes() + 4096);
    EXPECT_EQ(ArchiveStoreContent(c, 9, 0, v2.data(), uint32_t(v2.size()), true), 0u);
    EXPECT_EQ(ArchiveStoreContent(c, 10, 0, v2.data(), uint32_t(v2.size()), true), 0u);
    CArray<uint8_t> content;
    EXPECT_EQ(ArchiveLoadContent(c, 9, 0, &content), ARCHIVE_READ_OK);
    EXPECT_EQ(std::string(content.begin(), content.end()), v1);
    EXPECT_EQ(ArchiveLoadContent(c, 10, 0, &content), ARCHIVE_READ_MISSING);
    EXPECT_EQ(ArchiveCheckConsistency(c), nullptr);
    ArchiveContainerClose(c);
}

// A disk that fails a read says nothing about the archive: the open fails
// and nothing is written, where a damaged archive would be started afresh.
TEST(ArcFailure, AReadErrorWhileLoadingChangesNothing) {
    Arc made;
    ASSERT_TRUE(made.Open());
    ASSERT_TRUE(made.Store(5, 0, "five"));
    made.Close();
    Bytes image = made.disk.Image();
    image[28] |= ARCHIVE_FLAG_REPAIR;  // so the open also reads every stream
    uint64_t reads;
    {
        Arc a(image);
        ASSERT_TRUE(a.Open(false));
        reads = a.disk.IoCount();
        ASSERT_GE(reads, 4u);  // header, MFT head, directory, the stream
    }
    for (uint64_t k = 0; k < reads; ++k) {
        Arc a(image);
        a.disk.FailAt(k);
        ArcLogCapture log;
        EXPECT_FALSE(a.Open()) << k;
        EXPECT_EQ(a.disk.Image(), image) << k;
        EXPECT_FALSE(log.Read(2).empty()) << k;
        ASSERT_TRUE(a.Open()) << k;
        EXPECT_EQ(a.Load(5), "five") << k;
    }
}

// Behind a sound archive whose header lost its table's place, hostile
// padding meant to make the scan's cost grow with the square of the file's
// size: the tables are still found, and the scan reads each byte a bounded
// number of times.
TEST(ArcRepair, ScanCostStaysLinearInTheFileSize) {
    const Bytes sound = ThreeGenerations();
    for (ArcCraft craft : {ARC_CRAFT_DIRECTORIES, ARC_CRAFT_BIG_TABLES}) {
        Bytes image = sound;
        uint64_t from = (image.size() + 511) / 512 * 512;
        ArcCraftScanBlocks(craft, &image, from, from + (384 << 10));
        std::fill(image.begin() + 16, image.begin() + 32, 0xEE);  // header tail lost
        Arc a(image);
        ASSERT_TRUE(a.Open(false)) << craft;
        EXPECT_EQ(a.Load(3), Text("three", 2000)) << craft;
        uint64_t read = 0;
        for (const CArcTestDisk::Record& r : a.disk.Log())
            read += r.op == CArcTestDisk::OP_READ ? r.bytes : 0;
        EXPECT_LT(read, 8 * image.size()) << craft;
    }
}

// Streams of several megabytes on a real file read back byte for byte into
// fresh arrays (whose memory is readied in huge pages) and into arrays that
// already hold other bytes; readying memory leaves what it holds as it is.
TEST(ArcContainer, LargeStreamsOnAFileReadBackWhole) {
    TestTempDir dir;
    const std::u16string path = [&] {
        const std::string p = dir.File("large.dat");
        return std::u16string(p.begin(), p.end());
    }();
    std::mt19937 rng(47);
    std::vector<Bytes> streams;
    for (uint32_t bytes : {(9u << 20) + 77, (4u << 20), (2u << 20) + 1}) {
        Bytes b(bytes);
        for (size_t at = 0; at < bytes; at += 4) {
            const uint32_t word = rng();
            std::memcpy(b.data() + at, &word, std::min<size_t>(4, bytes - at));
        }
        streams.push_back(b);
    }
    {
        CArchiveDiskFile disk;
        ASSERT_EQ(disk.Open(path.c_str(), true), 0);
        CArchiveContainer* c = ArchiveContainerOpen(&disk, 0, true, nullptr, nullptr);
        ASSERT_TRUE(c);
        for (size_t i = 0; i < streams.size(); ++i)
            ASSERT_TRUE(ArchiveStoreContent(c, uint32_t(10 + i), 0, streams[i].data(),
                                            uint32_t(streams[i].size()), true));
        ASSERT_TRUE(ArchiveFlush(c));
        disk.SetSize(ArchiveContainerClose(c));
    }
    CArchiveDiskFile disk;
    uint64_t size = 0;
    ASSERT_EQ(disk.Open(path.c_str(), false), 0);
    ASSERT_EQ(disk.GetSize(&size), 0);
    CArchiveContainer* c = ArchiveContainerOpen(&disk, size, false, nullptr, nullptr);
    ASSERT_TRUE(c);
    CArray<uint8_t> reused;
    for (size_t i = 0; i < streams.size(); ++i) {
        CArray<uint8_t> fresh;
        ASSERT_EQ(ArchiveLoadContent(c, uint32_t(10 + i), 0, &fresh), ARCHIVE_READ_OK);
        EXPECT_TRUE(fresh.Count() == streams[i].size() &&
                    std::equal(streams[i].begin(), streams[i].end(), fresh.Ptr()))
            << i;
        ASSERT_EQ(ArchiveLoadContent(c, uint32_t(10 + i), 0, &reused), ARCHIVE_READ_OK);
        EXPECT_TRUE(reused.Count() == streams[i].size() &&
                    std::equal(streams[i].begin(), streams[i].end(), reused.Ptr()))
            << i;
    }
    ArchiveContainerClose(c);

    Bytes held = streams[0];
    ArchiveDiskPrepareBuffer(held.data() + 3, held.size() - 5);
    EXPECT_TRUE(held == streams[0]);
}
