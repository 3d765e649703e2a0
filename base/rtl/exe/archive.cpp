// The archive container.
//
// Concepts. A block is the unit of placement (archivespace.h). A stream is
// one numbered byte sequence of a stored file; its entry in the master file
// table (MFT) says where its stored bytes lie and what their CRC is. A
// stored file is a chain of entries starting at its first-stream entry. The
// directory maps file ids to first-stream entries; several ids naming one
// stored file are links to it, and the file lives while any link does.
//
// In memory: the entry array (mirroring the MFT, entry 0 kept as the
// descriptor beside it), a stack of free entry indexes, the directory's slot
// array exactly as stored with a stack of free slots, a hash of directory
// nodes by file id, and per entry index the list of ids linked to it. The
// header copy is the header as last written (or loaded).
//
// The rule that keeps the file consistent at every moment: the header on
// disk always names an MFT that is durable and whose pieces have not been
// written over. New data always goes to free space; what a change gives up
// waits in the allocator's pending list. A flush writes the directory and
// the MFT to fresh places, makes them durable, then rewrites the header's
// tail and makes that durable; only then is the space given up before the
// flush released. A write or flush that fails leaves the header naming the
// last durable tables, keeps their space reserved, and is reported.
//
// Loading treats the file as outside input. The header, the MFT and the
// directory are checked before anything is built from them; an MFT whose
// chains leave the table, meet another chain or a free entry, or repeat a
// stream, fails the load, and so does any piece overlapping another or
// ending beyond the file. A failed load is repaired by scanning the file for
// the newest good MFT; a repair (also asked for through the header flag)
// checks every stream's CRC and deletes damaged files whole. A header whose
// CRC-covered part is damaged says nothing about the tables: a writer scans
// for them and writes a mended header (a reader refuses the file), and only
// a file in which the scan finds no good tables is started afresh. The
// scan's cost is linear in the file's size whatever the file holds.
#include "base/rtl/exe/archive.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/crc.h"
#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/exe/archivefmt.h"
#include "base/rtl/exe/archivespace.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"

namespace {

constexpr uint32_t REPAIR_CHUNK_BYTES = 0x100000;  // repair reads in 1 MB pieces
constexpr uint64_t SCAN_PREFIX_STEP = 1024;        // the scan's prefix CRCs, at least this far apart
constexpr uint64_t SCAN_PREFIX_MAX = 0x400000;     // and at most this many
constexpr unsigned DIR_NODE_BLOCK_MIN = 32;   // directory nodes allocated together: the
constexpr unsigned DIR_NODE_BLOCK_MAX = 512;  // first block, doubling up to the largest

enum LoadResult {
    LOAD_OK,
    LOAD_BAD,  // the bytes on disk are not a good archive
    LOAD_IO,   // the disk failed: nothing may be concluded or written
};

// A directory slot's node: in the hash by file id, and in the list of ids
// linked to its entry.
struct DirNode : CHashKeyDirect {
    CHashLink m_hashLink;
    DirNode* m_mftPrev = nullptr;
    DirNode* m_mftNext = nullptr;  // also the unused list's link
    uint32_t m_slot = 0;
    uint32_t m_mftIndex = 0;
};

struct MftLinks {
    DirNode* m_head;      // ids linked to this first-stream entry
    uint32_t m_refCount;  // how many
};

}  // namespace

struct CArchiveContainer {
    CArchiveDisk* m_disk;
    uint64_t m_fileSize;  // the file's size at open; the load checks against it
    bool m_writable;
    bool m_autoFlush = true;
    bool m_dirty = false;
    int m_ioError = 0;  // last failed write or flush, until a flush succeeds
    bool m_flushing = false;        // between the steps of a flush
    bool m_failedInFlush = false;   // a write failed between them
    uint64_t m_flushMftOffset = 0;  // where the running flush put the MFT
    uint32_t m_flushMftBytes = 0;
    bool m_headDamaged = false;  // header bytes 0-15 must be rewritten by the repair
    ArchiveProgressProc m_progress;
    void* m_user;

    ArchiveHeader m_header{};            // as last written or loaded
    ArchiveDescriptor m_desc{};          // entry 0
    CArray<ArchiveEntry> m_entryArray;   // the MFT; entry 0 unused here
    CArray<uint32_t> m_freeEntries;      // free indexes from 16 up, last freed on top
    CArray<MftLinks> m_mftArray;         // per entry: the ids linked to it
    CArray<ArchiveDirSlot> m_slots;      // the directory as stored
    CArray<uint32_t> m_freeSlots;        // empty slots, last freed on top
    CHashTableDecl<DirNode, &DirNode::m_hashLink> m_hash;  // nodes by file id
    CArray<DirNode*> m_nodeBlocks;       // blocks of directory nodes
    unsigned m_nodeTotal = 0;            // nodes in all blocks
    DirNode* m_hashUnusedList = nullptr;  // through m_mftNext
    CArchiveSpace m_space;               // the block allocator

    ~CArchiveContainer() {
        m_hash.Destroy();
        for (DirNode* block : m_nodeBlocks)
            delete[] block;
    }
};

namespace {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

bool IsPowerOfTwo(uint32_t v) {
    return v && !(v & (v - 1));
}

// Whether [offset, offset + bytes) lies inside a file of fileSize bytes,
// without overflowing.
bool FitsInFile(uint64_t offset, uint64_t bytes, uint64_t fileSize) {
    return offset <= fileSize && bytes <= fileSize - offset;
}

void Progress(CArchiveContainer* c, uint32_t done, uint32_t total) {
    if (c->m_progress)
        c->m_progress(c->m_user, done, total);
}

void IoFailed(CArchiveContainer* c, int error, const char* what) {
    c->m_ioError = error;
    c->m_failedInFlush = c->m_flushing;
    LogMsg(2, "Archive: %s failed (error %d)", what, error);
}

int WriteHeaderTail(CArchiveContainer* c, const ArchiveHeader& header) {
    uint8_t tail[ARCHIVE_HEADER_TAIL_BYTES];
    ArchiveHeaderPutTail(header, tail);
    return c->m_disk->Write(ARCHIVE_HEADER_TAIL_OFFSET, tail, sizeof tail);
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

bool EntryIsZero(const ArchiveEntry& e) {
    return !e.offset && !e.size && !e.extraBytes && !e.flags && !e.stream && !e.next && !e.crc;
}

void ResetTables(CArchiveContainer* c, uint32_t blockSize) {
    c->m_entryArray.Free();
    c->m_freeEntries.Free();
    c->m_mftArray.Free();
    c->m_slots.Free();
    c->m_freeSlots.Free();
    c->m_hash.Destroy();
    c->m_hash.Init(MemberOffset(&DirNode::m_hashLink));
    for (DirNode* block : c->m_nodeBlocks)
        delete[] block;
    c->m_nodeBlocks.Free();
    c->m_nodeTotal = 0;
    c->m_hashUnusedList = nullptr;
    c->m_space.Reset(blockSize);
}

void SetEntryCount(CArchiveContainer* c, uint32_t count) {
    uint32_t old = c->m_entryArray.Count();
    c->m_entryArray.SetCount(count);
    c->m_mftArray.SetCount(count);
    for (uint32_t i = old; i < count; ++i) {
        c->m_entryArray[i] = ArchiveEntry{};
        c->m_mftArray[i] = MftLinks{};
    }
}

void MftInitReserved(CArchiveContainer* c, uint32_t index) {
    ASSERT(index >= 1 && index < INDEX_FIRST_FILE);
    ArchiveEntry& e = c->m_entryArray[index];
    ASSERT(!e.flags && !e.size);
    e = ArchiveEntry{};
    e.flags = FLAG_ENTRY_USED | FLAG_FIRST_STREAM;
}

// The entry of stream in the chain starting at first, or 0.
uint32_t MftFindStream(CArchiveContainer* c, uint32_t first, unsigned stream) {
    uint32_t steps = 0;
    for (uint32_t i = first; i; i = c->m_entryArray[i].next) {
        ASSERT_TEXT(++steps <= c->m_entryArray.Count(), "chain loops");
        if (c->m_entryArray[i].stream == stream)
            return i;
    }
    return 0;
}

uint32_t MftAddEntry(CArchiveContainer* c, uint32_t first, unsigned stream) {
    ASSERT(stream <= 0xFF);
    uint32_t index;
    if (c->m_freeEntries.Count()) {
        index = c->m_freeEntries.Top();
        c->m_freeEntries.SetCount(c->m_freeEntries.Count() - 1);
    } else {
        index = c->m_entryArray.Count();
        SetEntryCount(c, index + 1);
    }
    ArchiveEntry& e = c->m_entryArray[index];
    ASSERT(EntryIsZero(e));
    e.stream = uint8_t(stream);
    if (!first) {
        e.flags = FLAG_ENTRY_USED | FLAG_FIRST_STREAM;
    } else {
        ASSERT(!MftFindStream(c, first, stream));
        e.flags = FLAG_ENTRY_USED;
        e.next = c->m_entryArray[first].next;
        c->m_entryArray[first].next = index;
    }
    return index;
}

// Zeroes a file entry whose placement is already given up or empty.
void MftReleaseIndex(CArchiveContainer* c, uint32_t index) {
    ASSERT(index >= INDEX_FIRST_FILE);
    c->m_entryArray[index] = ArchiveEntry{};
    ASSERT(!c->m_mftArray[index].m_refCount);
    if (index + 1 == c->m_entryArray.Count())
        SetEntryCount(c, index);
    else
        c->m_freeEntries.Add(index);
}

void MftFreeEntry(CArchiveContainer* c, uint32_t index) {
    const ArchiveEntry& e = c->m_entryArray[index];
    if (e.size)
        c->m_space.FreeLater(e.offset, e.size);
    MftReleaseIndex(c, index);
}

void MftFreeChain(CArchiveContainer* c, uint32_t first) {
    ASSERT(c->m_entryArray[first].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM));
    uint32_t steps = 0;
    for (uint32_t i = first; i;) {
        ASSERT_TEXT(++steps <= c->m_entryArray.Count(), "chain loops");
        uint32_t next = c->m_entryArray[i].next;
        MftFreeEntry(c, i);
        i = next;
    }
}

// Places size stored bytes for an entry; its old placement waits for the
// next flush. Returns the offset (0 for an empty piece).
uint64_t AllocEntry(CArchiveContainer* c, uint32_t index, uint32_t size, uint32_t extraBytes,
                    uint32_t crc) {
    ASSERT(extraBytes <= size);
    ASSERT(extraBytes <= 0xFFFF);
    ASSERT(index != INDEX_HEADER || !crc);
    ArchiveEntry& e = c->m_entryArray[index];
    if (e.size)
        c->m_space.FreeLater(e.offset, e.size);
    uint64_t offset = size ? c->m_space.Alloc(size) : 0;
    ASSERT(index != INDEX_HEADER || !offset);
    e.offset = offset;
    e.size = size;
    e.extraBytes = uint16_t(extraBytes);
    e.crc = crc;
    return offset;
}

// ---------------------------------------------------------------------------
// Directory
// ---------------------------------------------------------------------------

// Keeps the hash's slot count near the directory's size: the largest power of
// two not above slots + 512, at least 16.
void DirSizeHash(CArchiveContainer* c) {
    uint64_t want = uint64_t(c->m_slots.Count()) + 512;
    unsigned buckets = 16;
    while (uint64_t(buckets) * 2 <= want)
        buckets *= 2;
    if (buckets > c->m_hash.SlotCount())
        c->m_hash.SetSlotCount(buckets);
}

DirNode* DirTakeNode(CArchiveContainer* c) {
    if (!c->m_hashUnusedList) {
        unsigned count = std::clamp(c->m_nodeTotal, DIR_NODE_BLOCK_MIN, DIR_NODE_BLOCK_MAX);
        DirNode* block = new DirNode[count];
        c->m_nodeBlocks.Add(block);
        c->m_nodeTotal += count;
        for (unsigned i = count; i--;) {
            block[i].m_mftNext = c->m_hashUnusedList;
            c->m_hashUnusedList = &block[i];
        }
        DirSizeHash(c);
    }
    DirNode* node = c->m_hashUnusedList;
    c->m_hashUnusedList = node->m_mftNext;
    node->m_mftPrev = node->m_mftNext = nullptr;
    return node;
}

DirNode* DirFind(CArchiveContainer* c, uint32_t fileId) {
    return c->m_hash.Find(CHashKeyDirect(fileId));
}

// Adds the node for (fileId, slot) to the hash and to the entry's list.
void DirAddNode(CArchiveContainer* c, uint32_t fileId, uint32_t slot, uint32_t mftIndex) {
    DirNode* node = DirTakeNode(c);
    node->SetValue(fileId);
    node->m_slot = slot;
    node->m_mftIndex = mftIndex;
    c->m_hash.Add(node);
    MftLinks& links = c->m_mftArray[mftIndex];
    node->m_mftNext = links.m_head;
    if (links.m_head)
        links.m_head->m_mftPrev = node;
    links.m_head = node;
    ++links.m_refCount;
}

void DirLink(CArchiveContainer* c, uint32_t fileId, uint32_t mftIndex) {
    ASSERT(fileId != FILE_ID_UNUSED);
    ASSERT(!DirFind(c, fileId));
    ASSERT(c->m_entryArray[mftIndex].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM));
    uint32_t slot;
    if (c->m_freeSlots.Count()) {
        slot = c->m_freeSlots.Top();
        c->m_freeSlots.SetCount(c->m_freeSlots.Count() - 1);
    } else {
        slot = c->m_slots.Add(ArchiveDirSlot{});
    }
    c->m_slots[slot] = {fileId, mftIndex};
    DirAddNode(c, fileId, slot, mftIndex);
}

// Removes the link; returns how many ids the entry still has.
uint32_t DirUnlink(CArchiveContainer* c, DirNode* node) {
    uint32_t mftIndex = node->m_mftIndex;
    MftLinks& links = c->m_mftArray[mftIndex];
    c->m_hash.Unlink(node);
    if (node->m_mftPrev)
        node->m_mftPrev->m_mftNext = node->m_mftNext;
    else
        links.m_head = node->m_mftNext;
    if (node->m_mftNext)
        node->m_mftNext->m_mftPrev = node->m_mftPrev;
    ASSERT(links.m_refCount);
    --links.m_refCount;
    c->m_slots[node->m_slot] = ArchiveDirSlot{};
    if (node->m_slot + 1 == c->m_slots.Count())
        c->m_slots.SetCount(node->m_slot);
    else
        c->m_freeSlots.Add(node->m_slot);
    node->m_mftNext = c->m_hashUnusedList;
    c->m_hashUnusedList = node;
    return links.m_refCount;
}

// Unlinks every id of an entry and frees its chain.
void DirRemoveFile(CArchiveContainer* c, uint32_t mftIndex) {
    while (DirNode* node = c->m_mftArray[mftIndex].m_head)
        DirUnlink(c, node);
    MftFreeChain(c, mftIndex);
}

// ---------------------------------------------------------------------------
// Writing and flushing
// ---------------------------------------------------------------------------

void MarkDirty(CArchiveContainer* c) {
    ASSERT(!c->m_dirty);
    c->m_dirty = true;
    c->m_header.flags |= ARCHIVE_FLAG_MODIFYING;
    // The flag only tells a later reader that changes were under way, so a
    // failure here is reported but stops nothing.
    if (int error = WriteHeaderTail(c, c->m_header))
        IoFailed(c, error, "marking the header");
}

void MarkDirtyUnlessDirty(CArchiveContainer* c) {
    if (!c->m_dirty)
        MarkDirty(c);
}

// A flush writes the directory and the MFT to fresh places, makes them
// durable, then points the header at them and makes that durable. Only then
// is the space given up before the flush released. It runs in three steps
// with a sync of the disk between each two, so an owner can let changes in
// while the disk syncs: the tables written are a snapshot taken at the
// start, space given up after it waits for the next flush (the snapshot
// still names it), and a change made meanwhile leaves the archive dirty for
// the next flush.

// The tables to fresh places. False when there was nothing to flush or the
// write failed (the flush is over then).
bool FlushStart(CArchiveContainer* c) {
    ASSERT(c->m_writable);
    ASSERT(!c->m_flushing);
    if (!c->m_dirty)
        return false;
    ASSERT(c->m_header.flags & ARCHIVE_FLAG_MODIFYING);
    c->m_dirty = false;
    c->m_space.FlushBegin();
    int error;
    const char* what;

    {
        const uint32_t slotCount = c->m_slots.Count();
        CArray<uint8_t> dir;
        dir.SetCount(slotCount * ARCHIVE_SLOT_BYTES);
        for (uint32_t i = 0; i < slotCount; ++i)
            ArchiveSlotPut(c->m_slots[i], dir.Ptr() + i * ARCHIVE_SLOT_BYTES);
        uint32_t crc = CrcCompute(0, dir.Ptr(), dir.Count());
        uint64_t offset = AllocEntry(c, INDEX_DIRECTORY, dir.Count(), 0, crc);
        what = "writing the directory";
        if (dir.Count() && (error = c->m_disk->Write(offset, dir.Ptr(), dir.Count())))
            goto failed;
    }
    {
        ASSERT(c->m_desc.signature == SIGNATURE);
        const uint32_t count = c->m_entryArray.Count();
        c->m_desc.flushCounter = ArchiveNextFlushCounter(c->m_desc.flushCounter);
        c->m_desc.entryCount = count;
        const uint32_t bytes = count * ARCHIVE_ENTRY_BYTES;
        CArray<uint8_t> mft;
        mft.SetCount(bytes);
        ArchiveDescriptorPut(c->m_desc, mft.Ptr());
        for (uint32_t i = 1; i < count; ++i)
            ArchiveEntryPut(c->m_entryArray[i], mft.Ptr() + i * ARCHIVE_ENTRY_BYTES);
        uint32_t crc = ArchiveMftComputeCrc(mft.Ptr(), bytes);
        uint64_t offset = AllocEntry(c, INDEX_MFT, bytes, 0, crc);
        ArchiveEntryPut(c->m_entryArray[INDEX_MFT], mft.Ptr() + INDEX_MFT * ARCHIVE_ENTRY_BYTES);
        what = "writing the MFT";
        if ((error = c->m_disk->Write(offset, mft.Ptr(), bytes)))
            goto failed;
        c->m_flushMftOffset = offset;
        c->m_flushMftBytes = bytes;
    }
    c->m_flushing = true;
    c->m_failedInFlush = false;
    return true;

failed:
    c->m_space.FlushEnd(false);
    c->m_dirty = true;
    IoFailed(c, error, what);
    return false;
}

// After the tables' sync: the header names them. Readers may have asked for
// a repair meanwhile (a header flag), so the header is taken as it is now.
int FlushPointHeader(CArchiveContainer* c) {
    ASSERT(c->m_flushing);
    // From here on the header on disk may name either table; both are
    // durable, so the copy takes the new one and both keep their space until
    // a later flush completes.
    c->m_header.mftOffset = c->m_flushMftOffset;
    c->m_header.mftBytes = c->m_flushMftBytes;
    return WriteHeaderTail(c, c->m_header);
}

// After the header's sync, or after the step that failed (error, what).
bool FlushFinish(CArchiveContainer* c, int error, const char* what) {
    ASSERT(c->m_flushing);
    c->m_flushing = false;
    if (error) {
        c->m_space.FlushEnd(false);
        c->m_dirty = true;
        IoFailed(c, error, what);
        return false;
    }
    c->m_space.FlushEnd(true);
    // A write that failed during the syncs is still to be reported.
    if (!c->m_failedInFlush)
        c->m_ioError = 0;
    if (!c->m_dirty) {
        c->m_header.flags &= ~ARCHIVE_FLAG_MODIFYING;
        if (int e = WriteHeaderTail(c, c->m_header))
            LogMsg(2, "Archive: clearing the modification flag failed (error %d)", e);
    }
    return true;
}

// The whole flush at once, the syncs included.
bool FlushTables(CArchiveContainer* c) {
    ASSERT(c->m_dirty);
    if (!FlushStart(c))
        return false;
    if (int error = c->m_disk->Flush())
        return FlushFinish(c, error, "flushing the tables");
    if (int error = FlushPointHeader(c))
        return FlushFinish(c, error, "writing the header");
    return FlushFinish(c, c->m_disk->Flush(), "flushing the header");
}

void FlushIfAuto(CArchiveContainer* c) {
    if (c->m_autoFlush && c->m_dirty)
        FlushTables(c);
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

bool ReservedEntryValid(const ArchiveEntry& e) {
    return !e.extraBytes && e.flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM) && !e.stream &&
           !e.next;
}

// The CRC-32 of every prefix of the file that ends on a multiple of m_step,
// so the CRC of any range costs two reads shorter than a step, however
// long the range is.
struct ScanPrefixes {
    uint64_t m_step;
    CArray<uint32_t> m_crc;  // [k]: CRC-32 of bytes [0, k * m_step)
};

LoadResult ScanPrefixAt(CArchiveContainer* c, const ScanPrefixes& p, uint64_t at, uint32_t* crc) {
    const uint64_t k = at / p.m_step;
    const uint32_t rest = uint32_t(at - k * p.m_step);
    *crc = p.m_crc[k];
    if (!rest)
        return LOAD_OK;
    CArray<uint8_t> bytes;
    bytes.SetCount(rest);
    if (int error = c->m_disk->Read(k * p.m_step, bytes.Ptr(), rest)) {
        IoFailed(c, error, "scanning the archive");
        return LOAD_IO;
    }
    *crc = CrcCompute(*crc, bytes.Ptr(), rest);
    return LOAD_OK;
}

// The CRC-32 of bytes [offset, offset + bytes) of the file, from the prefixes.
LoadResult ScanRangeCrc(CArchiveContainer* c, const ScanPrefixes& p, uint64_t offset, uint64_t bytes,
                        uint32_t* crc) {
    uint32_t before, through;
    if (ScanPrefixAt(c, p, offset, &before) == LOAD_IO || ScanPrefixAt(c, p, offset + bytes, &through) == LOAD_IO)
        return LOAD_IO;
    *crc = through ^ CrcCombine(before, 0, bytes);
    return LOAD_OK;
}

struct Placement {
    uint64_t offset;
    uint64_t end;  // block-rounded
};

// Loads the MFT of bytes at offset into the container (everything else is
// reset). Checks, in order: its size; the descriptor; the reserved entries;
// the CRC; every placement inside the file and block-aligned; free entries
// zero; every chain inside the table, through used entries of its own,
// never meeting itself, another chain or a repeated stream; no two
// placements overlapping. Used entries that no chain reaches are freed.
// *headOk (when asked) tells whether the first 16 entries named a table of
// these bytes at this offset. With the scan's prefixes, the CRC is checked
// from them before the table is read.
LoadResult MftLoad(CArchiveContainer* c, uint64_t offset, uint32_t bytes, uint32_t blockSize,
                   uint32_t* flushCounter, bool* headOk = nullptr,
                   const ScanPrefixes* prefixes = nullptr) {
    ResetTables(c, blockSize);
    const uint64_t fileSize = c->m_fileSize;
    if (bytes % ARCHIVE_ENTRY_BYTES || bytes / ARCHIVE_ENTRY_BYTES < INDEX_FIRST_FILE ||
        bytes / ARCHIVE_ENTRY_BYTES > ARCHIVE_MAX_ENTRIES || !FitsInFile(offset, bytes, fileSize))
        return LOAD_BAD;
    const uint32_t count = bytes / ARCHIVE_ENTRY_BYTES;
    constexpr uint32_t HEAD_BYTES = INDEX_FIRST_FILE * ARCHIVE_ENTRY_BYTES;

    CArray<uint8_t> mft;
    mft.SetCount(HEAD_BYTES);
    if (int error = c->m_disk->Read(offset, mft.Ptr(), HEAD_BYTES)) {
        IoFailed(c, error, "reading the MFT");
        return LOAD_IO;
    }
    ArchiveDescriptor desc;
    ArchiveDescriptorGet(mft.Ptr(), &desc);
    if (desc.signature != SIGNATURE || desc.zero || desc.entryCount != count)
        return LOAD_BAD;
    ArchiveEntry reserved[INDEX_MFT + 1];
    for (uint32_t i = INDEX_HEADER; i <= INDEX_MFT; ++i)
        ArchiveEntryGet(mft.Ptr() + i * ARCHIVE_ENTRY_BYTES, &reserved[i]);
    const ArchiveEntry& headerEntry = reserved[INDEX_HEADER];
    if (!ReservedEntryValid(headerEntry) || headerEntry.offset ||
        headerEntry.size != ARCHIVE_HEADER_BYTES || !ReservedEntryValid(reserved[INDEX_DIRECTORY]) ||
        !ReservedEntryValid(reserved[INDEX_MFT]) || reserved[INDEX_MFT].offset != offset ||
        reserved[INDEX_MFT].size != bytes)
        return LOAD_BAD;
    if (headOk)
        *headOk = true;
    if (prefixes) {
        // The CRC leaves entry 3 out: the part before it, then the rest.
        constexpr uint32_t SKIP_FROM = INDEX_MFT * ARCHIVE_ENTRY_BYTES;
        constexpr uint32_t SKIP_TO = SKIP_FROM + ARCHIVE_ENTRY_BYTES;
        uint32_t crc = CrcCompute(0, mft.Ptr(), SKIP_FROM), rest;
        if (ScanRangeCrc(c, *prefixes, offset + SKIP_TO, bytes - SKIP_TO, &rest) == LOAD_IO)
            return LOAD_IO;
        if (CrcCombine(crc, rest, bytes - SKIP_TO) != reserved[INDEX_MFT].crc)
            return LOAD_BAD;
    }
    if (count > INDEX_FIRST_FILE) {
        mft.SetCount(bytes);
        if (int error = c->m_disk->Read(offset + HEAD_BYTES, mft.Ptr() + HEAD_BYTES, bytes - HEAD_BYTES)) {
            IoFailed(c, error, "reading the MFT");
            return LOAD_IO;
        }
    }
    if (ArchiveMftComputeCrc(mft.Ptr(), bytes) != reserved[INDEX_MFT].crc)
        return LOAD_BAD;

    SetEntryCount(c, count);
    for (uint32_t i = INDEX_HEADER; i < count; ++i) {
        if (i > INDEX_MFT && i < INDEX_FIRST_FILE)
            continue;  // unused; neither checked nor kept
        ArchiveEntry& e = c->m_entryArray[i];
        ArchiveEntryGet(mft.Ptr() + i * ARCHIVE_ENTRY_BYTES, &e);
        if (e.size && (e.offset % blockSize || !FitsInFile(e.offset, e.size, fileSize)))
            return LOAD_BAD;
        if (e.extraBytes > e.size)
            return LOAD_BAD;
        if (i < INDEX_FIRST_FILE)
            continue;
        if (!(e.flags & FLAG_ENTRY_USED)) {
            if (!EntryIsZero(e))
                return LOAD_BAD;
        } else if (e.flags & ~(FLAG_ENTRY_USED | FLAG_FIRST_STREAM)) {
            return LOAD_BAD;
        }
    }
    mft.Free();

    // Chains. Marking every visited entry catches loops, chains that run into
    // each other and chains that reach a first-stream entry in one pass.
    CArray<uint8_t> reached;
    reached.SetCount(count);
    MemZero(reached.Ptr(), count);
    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        const ArchiveEntry& first = c->m_entryArray[i];
        if (first.flags != (FLAG_ENTRY_USED | FLAG_FIRST_STREAM))
            continue;
        uint32_t streams[8] = {};
        streams[first.stream / 32] |= 1u << (first.stream % 32);
        reached[i] = 1;
        for (uint32_t n = first.next; n;) {
            if (n < INDEX_FIRST_FILE || n >= count || reached[n])
                return LOAD_BAD;
            const ArchiveEntry& e = c->m_entryArray[n];
            uint32_t bit = 1u << (e.stream % 32);
            if (e.flags != FLAG_ENTRY_USED || (streams[e.stream / 32] & bit))
                return LOAD_BAD;
            streams[e.stream / 32] |= bit;
            reached[n] = 1;
            n = e.next;
        }
    }

    // Placements, in file order: none may start before the previous ends.
    CArray<Placement> placed;
    for (uint32_t i = INDEX_HEADER; i < count; ++i) {
        const ArchiveEntry& e = c->m_entryArray[i];
        if (e.size)
            placed.Add({e.offset, e.offset + c->m_space.Round(e.size)});
    }
    std::sort(placed.begin(), placed.end(),
              [](const Placement& a, const Placement& b) { return a.offset < b.offset; });
    uint64_t end = 0;
    for (const Placement& p : placed) {
        if (p.offset < end)
            return LOAD_BAD;
        c->m_space.LoadSetEnd(p.end);
        c->m_space.LoadGap(end, p.offset - end);
        end = p.end;
    }
    c->m_space.LoadSetEnd(end);

    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        if (!(c->m_entryArray[i].flags & FLAG_ENTRY_USED))
            c->m_freeEntries.Add(i);
    }
    // Entries no chain reaches hold space nothing can name.
    for (uint32_t i = count; i-- > INDEX_FIRST_FILE;) {
        if ((c->m_entryArray[i].flags & FLAG_ENTRY_USED) && !reached[i]) {
            LogMsg(2, "Entry %u is not part of any file", i);
            MftFreeEntry(c, i);
        }
    }

    c->m_desc = desc;
    *flushCounter = desc.flushCounter;
    return LOAD_OK;
}

bool HasUsedFileEntry(CArchiveContainer* c) {
    for (uint32_t i = INDEX_FIRST_FILE; i < c->m_entryArray.Count(); ++i) {
        if (c->m_entryArray[i].flags & FLAG_ENTRY_USED)
            return true;
    }
    return false;
}

void DirClear(CArchiveContainer* c) {
    c->m_slots.Free();
    c->m_freeSlots.Free();
    DirSizeHash(c);
}

// Reads the directory, checks it against the MFT and indexes it. Slots that
// name no file entry are dropped, and so are files that no slot names.
// With mend, a file id named twice keeps its first slot, and the later one
// is emptied, instead of failing the check.
LoadResult DirectoryCheck(CArchiveContainer* c, bool mend) {
    const ArchiveEntry dirEntry = c->m_entryArray[INDEX_DIRECTORY];
    if (!dirEntry.size || dirEntry.extraBytes || dirEntry.size % ARCHIVE_SLOT_BYTES ||
        dirEntry.size / ARCHIVE_SLOT_BYTES > ARCHIVE_MAX_SLOTS)
        return LOAD_BAD;
    CArray<uint8_t> dir;
    dir.SetCount(dirEntry.size);
    if (int error = c->m_disk->Read(dirEntry.offset, dir.Ptr(), dirEntry.size)) {
        IoFailed(c, error, "reading the directory");
        return LOAD_IO;
    }
    if (CrcCompute(0, dir.Ptr(), dir.Count()) != dirEntry.crc)
        return LOAD_BAD;
    const uint32_t slotCount = dirEntry.size / ARCHIVE_SLOT_BYTES;
    const uint32_t count = c->m_entryArray.Count();
    c->m_slots.SetCount(slotCount);
    for (uint32_t i = 0; i < slotCount; ++i)
        ArchiveSlotGet(dir.Ptr() + i * ARCHIVE_SLOT_BYTES, &c->m_slots[i]);
    dir.Free();
    DirSizeHash(c);
    for (uint32_t i = 0; i < slotCount; ++i) {
        ArchiveDirSlot& slot = c->m_slots[i];
        if (slot.fileId && (slot.mftIndex < INDEX_FIRST_FILE || slot.mftIndex >= count)) {
            LogMsg(2, "Entry %u exists in directory but not mft", slot.mftIndex);
            slot = ArchiveDirSlot{};
        }
        if (!slot.fileId) {
            slot = ArchiveDirSlot{};
            c->m_freeSlots.Add(i);
            continue;
        }
        if (DirFind(c, slot.fileId)) {
            if (!mend)
                return LOAD_BAD;
            LogMsg(2, "File %08x is named twice in the directory", slot.fileId);
            slot = ArchiveDirSlot{};
            c->m_freeSlots.Add(i);
            continue;
        }
        DirAddNode(c, slot.fileId, i, slot.mftIndex);
    }
    for (uint32_t i = INDEX_FIRST_FILE; i < c->m_entryArray.Count(); ++i) {
        bool linked = c->m_mftArray[i].m_refCount != 0;
        bool first = c->m_entryArray[i].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM);
        if (linked && !first) {
            LogMsg(2, "Entry %u exists in directory but not mft", i);
            while (DirNode* node = c->m_mftArray[i].m_head)
                DirUnlink(c, node);
        } else if (first && !linked) {
            LogMsg(2, "Entry %u exists in mft but not directory", i);
            MftFreeChain(c, i);
        }
    }
    return LOAD_OK;
}

LoadResult LoadDirectory(CArchiveContainer* c, bool mend) {
    if (!HasUsedFileEntry(c)) {
        DirClear(c);
        return LOAD_OK;
    }
    return DirectoryCheck(c, mend);
}

LoadResult LoadTables(CArchiveContainer* c, uint64_t offset, uint32_t bytes, uint32_t* counter,
                      bool mend = false) {
    LoadResult r = MftLoad(c, offset, bytes, c->m_header.blockSize, counter);
    return r == LOAD_OK ? LoadDirectory(c, mend) : r;
}

LoadResult StoredCrc(CArchiveContainer* c, const ArchiveEntry& e, CArray<uint8_t>* buffer,
                     uint32_t* crc) {
    *crc = 0;
    for (uint32_t done = 0; done < e.size;) {
        uint32_t piece = std::min(e.size - done, REPAIR_CHUNK_BYTES);
        buffer->SetCount(piece);
        if (int error = c->m_disk->Read(e.offset + done, buffer->Ptr(), piece)) {
            IoFailed(c, error, "reading a stream");
            return LOAD_IO;
        }
        *crc = CrcCompute(*crc, buffer->Ptr(), piece);
        done += piece;
    }
    return LOAD_OK;
}

// Whether a candidate's directory is whole, without reading it: size and
// CRC only. Duplicate ids, which no writer makes, are mended when the
// chosen tables are loaded.
LoadResult ScanDirectoryWhole(CArchiveContainer* c, const ScanPrefixes& p) {
    const ArchiveEntry dir = c->m_entryArray[INDEX_DIRECTORY];
    if (!dir.size || dir.extraBytes || dir.size % ARCHIVE_SLOT_BYTES ||
        dir.size / ARCHIVE_SLOT_BYTES > ARCHIVE_MAX_SLOTS)
        return LOAD_BAD;
    uint32_t crc;
    if (ScanRangeCrc(c, p, dir.offset, dir.size, &crc) == LOAD_IO)
        return LOAD_IO;
    return crc == dir.crc ? LOAD_OK : LOAD_BAD;
}

// Finds the newest good tables anywhere in the file and loads them. The
// cost stays linear in the file's size whatever it holds: the file is read
// twice in chunks (once for the prefix CRCs, once for candidates); a
// candidate's table and directory are judged by their CRCs from the
// prefixes, and only a table whose CRC holds is read; candidates inside a
// table whose head named it are not looked at (tables a writer left never
// overlap: writing one over another's start destroys that start).
LoadResult ScanForTables(CArchiveContainer* c, uint32_t scanSteps, uint32_t total) {
    const uint64_t fileSize = c->m_fileSize;
    const uint64_t chunks = (fileSize + REPAIR_CHUNK_BYTES - 1) / REPAIR_CHUNK_BYTES;
    const uint32_t blockSize = c->m_header.blockSize;
    CArray<uint8_t> buffer;
    auto readChunk = [&](uint64_t chunk, const char* what) -> uint32_t {
        const uint64_t start = chunk * REPAIR_CHUNK_BYTES;
        const uint32_t bytes = uint32_t(std::min<uint64_t>(fileSize - start, REPAIR_CHUNK_BYTES));
        buffer.SetCount(bytes);
        if (int error = c->m_disk->Read(start, buffer.Ptr(), bytes)) {
            IoFailed(c, error, what);
            return UINT32_MAX;
        }
        return bytes;
    };
    auto progress = [&](uint64_t pass, uint64_t chunk) {
        uint64_t step = (pass * chunks + chunk) * scanSteps / (2 * chunks);
        Progress(c, uint32_t(std::min<uint64_t>(step, scanSteps)), total);
    };

    // The prefix array stays small for any file: the step grows past 1 KB
    // only for files beyond 4 GB.
    ScanPrefixes prefixes;
    prefixes.m_step = SCAN_PREFIX_STEP;
    while (fileSize / prefixes.m_step > SCAN_PREFIX_MAX && prefixes.m_step < REPAIR_CHUNK_BYTES)
        prefixes.m_step *= 2;
    prefixes.m_crc.SetCount(uint32_t(fileSize / prefixes.m_step + 1));
    prefixes.m_crc[0] = 0;
    uint32_t running = 0;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        progress(0, chunk);
        const uint32_t bytes = readChunk(chunk, "scanning the archive");
        if (bytes == UINT32_MAX)
            return LOAD_IO;
        const uint64_t start = chunk * REPAIR_CHUNK_BYTES;
        for (uint32_t pos = 0; pos < bytes;) {
            uint64_t at = start + pos;
            uint32_t piece = uint32_t(std::min<uint64_t>(prefixes.m_step - at % prefixes.m_step, bytes - pos));
            running = CrcCompute(running, buffer.Ptr() + pos, piece);
            pos += piece;
            if (!((start + pos) % prefixes.m_step))
                prefixes.m_crc[uint32_t((start + pos) / prefixes.m_step)] = running;
        }
    }

    bool found = false;
    uint64_t bestOffset = 0, skipUntil = 0;
    uint32_t bestBytes = 0, bestCounter = 0;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        progress(1, chunk);
        const uint32_t bytes = readChunk(chunk, "scanning the archive");
        if (bytes == UINT32_MAX)
            return LOAD_IO;
        const uint64_t start = chunk * REPAIR_CHUNK_BYTES;
        for (uint32_t pos = 0; pos < bytes && bytes - pos >= ARCHIVE_ENTRY_BYTES; pos += blockSize) {
            if (start + pos < skipUntil)
                continue;
            ArchiveDescriptor desc;
            ArchiveDescriptorGet(buffer.Ptr() + pos, &desc);
            if (desc.signature != SIGNATURE || desc.zero || desc.entryCount < INDEX_FIRST_FILE ||
                desc.entryCount > ARCHIVE_MAX_ENTRIES)
                continue;
            const uint32_t tableBytes = desc.entryCount * ARCHIVE_ENTRY_BYTES;
            uint32_t counter;
            bool headOk = false;
            LoadResult r = MftLoad(c, start + pos, tableBytes, blockSize, &counter, &headOk, &prefixes);
            if (headOk)
                skipUntil = start + pos + tableBytes;
            if (r == LOAD_OK && HasUsedFileEntry(c))
                r = ScanDirectoryWhole(c, prefixes);
            if (r == LOAD_IO)
                return LOAD_IO;
            if (r != LOAD_OK)
                continue;
            if (!found || int32_t(counter - bestCounter) > 0) {
                found = true;
                bestOffset = start + pos;
                bestBytes = tableBytes;
                bestCounter = counter;
            }
        }
    }
    buffer.Free();
    prefixes.m_crc.Free();
    if (!found)
        return LOAD_BAD;
    uint32_t counter;
    LoadResult r = LoadTables(c, bestOffset, bestBytes, &counter, true);
    if (r != LOAD_OK)
        return r;
    c->m_header.mftOffset = bestOffset;
    c->m_header.mftBytes = bestBytes;
    return LOAD_OK;
}

// Finds the newest good MFT anywhere in the file (scan), then deletes every
// file with a stream whose bytes fail their CRC. A writable archive is
// flushed afterwards.
LoadResult Repair(CArchiveContainer* c, bool scan) {
    LogMsg(1, "Repairing corrupt archive");
    const uint64_t fileSize = c->m_fileSize;
    const uint64_t megabytes64 = (fileSize + REPAIR_CHUNK_BYTES - 1) / REPAIR_CHUNK_BYTES;
    const uint32_t megabytes = uint32_t(std::min<uint64_t>(megabytes64, 0x10000000));
    const uint32_t scanSteps = scan ? megabytes : 0;
    const uint32_t checkSteps = std::max<uint32_t>(megabytes, 10);
    const uint32_t total = scanSteps + checkSteps;
    const uint32_t blockSize = c->m_header.blockSize;
    ASSERT(!(REPAIR_CHUNK_BYTES % blockSize));
    CArray<uint8_t> buffer;

    if (scan) {
        LoadResult r = ScanForTables(c, scanSteps, total);
        if (r != LOAD_OK)
            return r;
    }

    // File check. Chains are sound by now, so each non-first entry has
    // exactly one predecessor.
    const uint32_t count = c->m_entryArray.Count();
    CArray<uint32_t> previous;
    previous.SetCount(count);
    MemZero(previous.Ptr(), previous.Bytes());
    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        if ((c->m_entryArray[i].flags & FLAG_ENTRY_USED) && c->m_entryArray[i].next)
            previous[c->m_entryArray[i].next] = i;
    }
    uint32_t stepsDone = 0;
    const uint32_t fileEntries = count - INDEX_FIRST_FILE;
    for (uint32_t i = INDEX_FIRST_FILE; i < c->m_entryArray.Count(); ++i) {
        const ArchiveEntry e = c->m_entryArray[i];
        if (e.flags & FLAG_ENTRY_USED) {
            uint32_t crc;
            if (StoredCrc(c, e, &buffer, &crc) == LOAD_IO)
                return LOAD_IO;
            if (crc != e.crc) {
                uint32_t first = i;
                while (previous[first] && (c->m_entryArray[previous[first]].flags & FLAG_ENTRY_USED))
                    first = previous[first];
                LogMsg(2, "Archive entry %u is damaged; its file is removed", i);
                if (c->m_entryArray[first].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM)) {
                    DirRemoveFile(c, first);
                } else {
                    // Chains were sound when loaded, so this cannot happen;
                    // an entry of its own is removed alone.
                    MftFreeEntry(c, i);
                }
            }
        }
        uint32_t steps = uint32_t(uint64_t(i - INDEX_FIRST_FILE + 1) * checkSteps / fileEntries);
        if (steps > stepsDone) {
            stepsDone = steps;
            Progress(c, scanSteps + std::min(steps, checkSteps), total);
        }
    }
    Progress(c, total, total);
    if (c->m_writable) {
        if (c->m_headDamaged) {
            // The mended head goes down before the tables it leads to.
            uint8_t bytes[ARCHIVE_HEADER_BYTES];
            ArchiveHeaderPut(c->m_header, bytes);
            if (int error = c->m_disk->Write(0, bytes, ARCHIVE_HEADER_TAIL_OFFSET)) {
                IoFailed(c, error, "writing the header");
                return LOAD_IO;
            }
            c->m_headDamaged = false;
        }
        MarkDirtyUnlessDirty(c);
        FlushTables(c);
    }
    return LOAD_OK;
}

LoadResult ContainerLoad(CArchiveContainer* c) {
    const uint64_t fileSize = c->m_fileSize;
    c->m_header.blockSize = ARCHIVE_BLOCK_SIZE;
    if (fileSize < ARCHIVE_HEADER_BYTES)
        return LOAD_BAD;
    uint8_t bytes[ARCHIVE_HEADER_BYTES];
    if (int error = c->m_disk->Read(0, bytes, sizeof bytes)) {
        IoFailed(c, error, "reading the header");
        return LOAD_IO;
    }
    ArchiveHeader header;
    ArchiveHeaderGet(bytes, &header);
    const bool blockSizeValid = IsPowerOfTwo(header.blockSize) && header.blockSize <= ARCHIVE_BLOCK_SIZE_MAX;
    if (header.magic != ArchiveMagic() || header.headerBytes < ARCHIVE_HEADER_BYTES ||
        !blockSizeValid || CrcCompute(0, bytes, 12) != header.headerCrc) {
        // One bad bit here says nothing about the tables, so a damaged head
        // leads to the scan for them, never to a fresh archive over them. A
        // reader may not write the mended head, so it refuses the file.
        if (!c->m_writable)
            return LOAD_BAD;
        ArchiveHeader& h = c->m_header;
        h = ArchiveHeader{};
        h.magic = ArchiveMagic();
        h.headerBytes = ARCHIVE_HEADER_BYTES;
        // Archives are created with 512, and a flipped bit never leaves a
        // power of two: an invalid block size is taken for that one.
        h.blockSize = blockSizeValid ? header.blockSize : ARCHIVE_BLOCK_SIZE;
        h.headerCrc = ArchiveHeaderComputeCrc(h);
        c->m_headDamaged = true;
        return Repair(c, true);
    }
    c->m_header = header;
    bool repair = !FitsInFile(header.mftOffset, header.mftBytes, fileSize) ||
                  (header.flags & ARCHIVE_FLAG_REPAIR);
    c->m_header.flags &= ~(ARCHIVE_FLAG_MODIFYING | ARCHIVE_FLAG_REPAIR);
    if (!header.mftBytes)
        return Repair(c, true);
    uint32_t counter;
    LoadResult r = LoadTables(c, header.mftOffset, header.mftBytes, &counter);
    if (r == LOAD_IO)
        return LOAD_IO;
    if (r == LOAD_OK && !repair)
        return LOAD_OK;
    return Repair(c, r != LOAD_OK);
}

// A fresh, empty archive in place of whatever the file held.
bool ContainerInitFresh(CArchiveContainer* c) {
    ResetTables(c, ARCHIVE_BLOCK_SIZE);
    c->m_dirty = false;
    SetEntryCount(c, INDEX_FIRST_FILE);
    c->m_desc = {SIGNATURE, 0, 0, INDEX_FIRST_FILE};
    MftInitReserved(c, INDEX_HEADER);
    MftInitReserved(c, INDEX_MFT);
    MftInitReserved(c, INDEX_DIRECTORY);
    ArchiveHeader& h = c->m_header;
    h = ArchiveHeader{};
    h.magic = ArchiveMagic();
    h.headerBytes = ARCHIVE_HEADER_BYTES;
    h.blockSize = ARCHIVE_BLOCK_SIZE;
    h.headerCrc = ArchiveHeaderComputeCrc(h);
    h.flags = ARCHIVE_FLAG_MODIFYING;
    AllocEntry(c, INDEX_HEADER, ARCHIVE_HEADER_BYTES, 0, 0);
    // The old contents are given up. Cutting them off keeps tables they may
    // hold (with any flush counter) out of a later repair's scan.
    if (int error = c->m_disk->SetSize(0)) {
        IoFailed(c, error, "emptying the file");
        return false;
    }
    uint8_t bytes[ARCHIVE_HEADER_BYTES];
    ArchiveHeaderPut(h, bytes);
    if (int error = c->m_disk->Write(0, bytes, sizeof bytes)) {
        IoFailed(c, error, "writing the header");
        return false;
    }
    DirClear(c);
    c->m_dirty = true;
    return FlushTables(c);
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------

CArchiveContainer* ArchiveContainerOpen(CArchiveDisk* disk, uint64_t fileSize, bool writable,
                                        ArchiveProgressProc progress, void* user) {
    ASSERT(disk);
    auto* c = new CArchiveContainer;
    c->m_disk = disk;
    c->m_fileSize = fileSize;
    c->m_writable = writable;
    c->m_progress = progress;
    c->m_user = user;
    LoadResult r = ContainerLoad(c);
    if (r == LOAD_OK)
        return c;
    if (r == LOAD_BAD && writable) {
        LogMsg(1, "Archive: starting a new archive in place of one that does not load");
        if (ContainerInitFresh(c))
            return c;
    }
    delete c;
    return nullptr;
}

uint64_t ArchiveContainerClose(CArchiveContainer* c) {
    ASSERT(c);
    ASSERT(!c->m_flushing);
    if (c->m_writable && c->m_dirty)
        FlushTables(c);
    // With the disk up to date, what waits for a flush is named only by
    // tables the header has left behind, so the file can end before it.
    if (!c->m_dirty && !c->m_ioError) {
        c->m_space.FlushBegin();
        c->m_space.FlushEnd(true);
    }
    uint64_t end = c->m_space.EndOfData();
    delete c;
    return end;
}

bool ArchiveGetStreamInfo(CArchiveContainer* c, uint32_t fileId, unsigned stream,
                          uint32_t* mftIndex, uint32_t* size, uint32_t* extraBytes) {
    uint32_t index = ExeArchiveFindStream(c, fileId, stream);
    const ArchiveEntry* e = index ? &c->m_entryArray[index] : nullptr;
    if (mftIndex)
        *mftIndex = index;
    if (size)
        *size = e ? e->size : 0;
    if (extraBytes)
        *extraBytes = e ? e->extraBytes : 0;
    return e != nullptr;
}

uint32_t ExeArchiveFindStream(CArchiveContainer* c, uint32_t fileId, unsigned stream) {
    ASSERT(c);
    ASSERT(fileId != FILE_ID_UNUSED);
    DirNode* node = DirFind(c, fileId);
    return node ? MftFindStream(c, node->m_mftIndex, stream) : 0;
}

void ArchiveGetEntryPlacement(CArchiveContainer* c, uint32_t mftIndex, uint64_t* offset,
                              uint32_t* crc) {
    ASSERT(c);
    ASSERT(mftIndex >= INDEX_FIRST_FILE && mftIndex < c->m_entryArray.Count());
    ASSERT(offset && crc);
    const ArchiveEntry& e = c->m_entryArray[mftIndex];
    ASSERT(e.flags & FLAG_ENTRY_USED);
    *offset = e.offset;
    *crc = e.crc;
}

int ArchiveReadEntry(CArchiveContainer* c, uint32_t mftIndex, void* buffer) {
    ASSERT(c);
    ASSERT(mftIndex >= INDEX_FIRST_FILE && mftIndex < c->m_entryArray.Count());
    const ArchiveEntry& e = c->m_entryArray[mftIndex];
    ASSERT(e.flags & FLAG_ENTRY_USED);
    ASSERT(buffer || !e.size);
    return e.size ? c->m_disk->Read(e.offset, buffer, e.size) : 0;
}

uint32_t ArchiveWriteStream(CArchiveContainer* c, uint32_t fileId, unsigned stream,
                            const void* stored, uint32_t size, uint32_t extraBytes) {
    ASSERT(c);
    ASSERT(c->m_writable);
    ASSERT(fileId != FILE_ID_UNUSED);
    ASSERT(stream <= 0xFF);
    ASSERT(stored || !size);
    ASSERT(extraBytes <= size && extraBytes <= 0xFFFF);

    DirNode* node = DirFind(c, fileId);
    uint32_t first = node ? node->m_mftIndex : 0;
    uint32_t index = first ? MftFindStream(c, first, stream) : 0;
    uint32_t newEntries = (first ? 0 : 1) + (index || !first ? 0 : 1);
    if (newEntries > c->m_freeEntries.Count() &&
        c->m_entryArray.Count() + newEntries - c->m_freeEntries.Count() > ARCHIVE_MAX_ENTRIES) {
        LogMsg(2, "Archive: no room in the MFT for file %#x stream %u", fileId, stream);
        return 0;
    }
    if (!first && !c->m_freeSlots.Count() && c->m_slots.Count() >= ARCHIVE_MAX_SLOTS) {
        LogMsg(2, "Archive: no room in the directory for file %#x", fileId);
        return 0;
    }

    MarkDirtyUnlessDirty(c);
    const bool newFile = !first;
    if (newFile) {
        first = MftAddEntry(c, 0, stream);
        DirLink(c, fileId, first);
        index = first;
    }
    const bool newEntry = !index;
    if (newEntry)
        index = MftAddEntry(c, first, stream);

    const ArchiveEntry old = c->m_entryArray[index];
    uint64_t offset = AllocEntry(c, index, size, extraBytes, size ? CrcCompute(0, stored, size) : 0);
    if (size) {
        if (int error = c->m_disk->Write(offset, stored, size)) {
            // Undo: the new piece was never named by any table, so it is free
            // at once; the old piece stays placed.
            IoFailed(c, error, "writing a stream");
            c->m_space.Release(offset, size);
            if (old.size)
                c->m_space.CancelLastFree(old.offset, old.size);
            c->m_entryArray[index] = old;
            if (newFile) {
                DirRemoveFile(c, first);
            } else if (newEntry) {
                c->m_entryArray[first].next = c->m_entryArray[index].next;
                MftReleaseIndex(c, index);
            }
            return 0;
        }
    }
    FlushIfAuto(c);
    return index;
}

int ArchiveLinkFile(CArchiveContainer* c, uint32_t linkId, uint32_t existingId) {
    ASSERT(c);
    ASSERT(c->m_writable);
    ASSERT(linkId != FILE_ID_UNUSED);
    ASSERT(existingId != FILE_ID_UNUSED);
    if (linkId == existingId)
        return 1;
    DirNode* existing = DirFind(c, existingId);
    if (!existing)
        return 0;
    const uint32_t mftIndex = existing->m_mftIndex;
    DirNode* old = DirFind(c, linkId);
    if (old && old->m_mftIndex == mftIndex)
        return 1;
    if (!old && !c->m_freeSlots.Count() && c->m_slots.Count() >= ARCHIVE_MAX_SLOTS) {
        LogMsg(2, "Archive: no room in the directory for file %#x", linkId);
        return 0;
    }
    MarkDirtyUnlessDirty(c);
    if (old) {
        uint32_t oldIndex = old->m_mftIndex;
        if (!DirUnlink(c, old))
            MftFreeChain(c, oldIndex);
    }
    DirLink(c, linkId, mftIndex);
    FlushIfAuto(c);
    return 1;
}

int ArchiveDeleteFile(CArchiveContainer* c, uint32_t fileId) {
    ASSERT(c);
    ASSERT(c->m_writable);
    ASSERT(fileId != FILE_ID_UNUSED);
    DirNode* node = DirFind(c, fileId);
    if (!node)
        return 0;
    MarkDirtyUnlessDirty(c);
    uint32_t mftIndex = node->m_mftIndex;
    if (!DirUnlink(c, node))
        MftFreeChain(c, mftIndex);
    FlushIfAuto(c);
    return 1;
}

void ArchiveGetLinkedIds(CArchiveContainer* c, uint32_t fileId, uint32_t* lowest,
                         uint32_t* highest) {
    ASSERT(c);
    ASSERT(fileId != FILE_ID_UNUSED);
    ASSERT(lowest && highest);
    *lowest = *highest = 0;
    DirNode* node = DirFind(c, fileId);
    if (!node)
        return;
    *lowest = *highest = fileId;
    for (DirNode* n = c->m_mftArray[node->m_mftIndex].m_head; n; n = n->m_mftNext) {
        *lowest = std::min(*lowest, n->GetValue());
        *highest = std::max(*highest, n->GetValue());
    }
}

void ArchiveSetAutoFlush(CArchiveContainer* c, bool on) {
    ASSERT(c);
    c->m_autoFlush = on;
    if (c->m_writable)
        FlushIfAuto(c);
}

void ArchiveEnumFiles(CArchiveContainer* c, CArray<ArchiveEnumRecord>* records) {
    ASSERT(c);
    ASSERT(records);
    // Room for every record at once: one per used entry.
    uint32_t used = 0;
    for (uint32_t i = INDEX_FIRST_FILE; i < c->m_entryArray.Count(); ++i)
        used += c->m_entryArray[i].flags & FLAG_ENTRY_USED;
    records->Reserve(records->Count() + used);
    for (uint32_t i = INDEX_FIRST_FILE; i < c->m_entryArray.Count(); ++i) {
        if (c->m_entryArray[i].flags != (FLAG_ENTRY_USED | FLAG_FIRST_STREAM) || !c->m_mftArray[i].m_head)
            continue;
        uint32_t lowest, highest;
        ArchiveGetLinkedIds(c, c->m_mftArray[i].m_head->GetValue(), &lowest, &highest);
        for (uint32_t n = i; n; n = c->m_entryArray[n].next) {
            const ArchiveEntry& e = c->m_entryArray[n];
            records->Add({e.offset, e.size, e.stream, 0, 0, lowest, highest});
        }
    }
}

void ArchiveRequestRepair(CArchiveContainer* c) {
    ASSERT(c);
    ASSERT(c->m_writable);
    c->m_header.flags |= ARCHIVE_FLAG_REPAIR;
    if (int error = WriteHeaderTail(c, c->m_header))
        IoFailed(c, error, "asking for a repair");
}

bool ArchiveFlushStart(CArchiveContainer* c, bool* running) {
    ASSERT(c);
    ASSERT(running);
    *running = false;
    if (!c->m_dirty)
        return true;
    *running = FlushStart(c);
    return *running;
}

bool ArchiveGetAutoFlush(CArchiveContainer* c) {
    ASSERT(c);
    return c->m_autoFlush;
}

int ArchiveFlushPointHeader(CArchiveContainer* c) {
    ASSERT(c);
    return FlushPointHeader(c);
}

bool ArchiveFlushFinish(CArchiveContainer* c, int error, const char* what) {
    ASSERT(c);
    return FlushFinish(c, error, what);
}

bool ArchiveFlush(CArchiveContainer* c) {
    ASSERT(c);
    ASSERT(!c->m_flushing);
    if (!c->m_dirty)
        return true;
    ASSERT(c->m_writable);
    return FlushTables(c);
}

int ArchiveGetIoError(CArchiveContainer* c) {
    ASSERT(c);
    return c->m_ioError;
}

uint32_t ArchiveStoreContent(CArchiveContainer* c, uint32_t fileId, unsigned stream,
                             const void* content, uint32_t bytes, bool raw) {
    if (raw)  // stored as it is: no copy needed
        return ArchiveWriteStream(c, fileId, stream, content, bytes, 0);
    CArray<uint8_t> stored;
    uint32_t extraBytes;
    ArchiveStreamEncode(content, bytes, false, &stored, &extraBytes);
    return ArchiveWriteStream(c, fileId, stream, stored.Ptr(), stored.Count(), extraBytes);
}

ArchiveReadResult ArchiveLoadContent(CArchiveContainer* c, uint32_t fileId, unsigned stream,
                                     CArray<uint8_t>* content) {
    ASSERT(content);
    content->Clear();
    uint32_t index = ExeArchiveFindStream(c, fileId, stream);
    if (!index)
        return ARCHIVE_READ_MISSING;
    const ArchiveEntry& e = c->m_entryArray[index];
    if (e.size >= MAX_ALLOC)
        return ARCHIVE_READ_CORRUPT;
    // Without a trailer the stored bytes are the content: read them in place.
    CArray<uint8_t> trailed;
    CArray<uint8_t>* stored = e.extraBytes ? &trailed : content;
    stored->SetCount(e.size);
    if (ArchiveReadEntry(c, index, stored->Ptr())) {
        content->Clear();
        return ARCHIVE_READ_IO;
    }
    if (CrcCompute(0, stored->Ptr(), stored->Count()) != e.crc) {
        content->Clear();
        return ARCHIVE_READ_CORRUPT;
    }
    if (e.extraBytes && !ArchiveStreamDecode(trailed.Ptr(), trailed.Count(), e.extraBytes, content))
        return ARCHIVE_READ_CORRUPT;
    return ARCHIVE_READ_OK;
}

// ---------------------------------------------------------------------------
// Consistency check
// ---------------------------------------------------------------------------

const char* ArchiveCheckConsistency(CArchiveContainer* c) {
    ASSERT(c);
    const uint32_t count = c->m_entryArray.Count();
    if (count < INDEX_FIRST_FILE || c->m_mftArray.Count() != count)
        return "entry count";
    if (count > ARCHIVE_MAX_ENTRIES || c->m_slots.Count() > ARCHIVE_MAX_SLOTS)
        return "table size";

    // Chains: each used entry reached exactly once, from a first-stream entry.
    CArray<uint8_t> reached;
    reached.SetCount(count);
    MemZero(reached.Ptr(), count);
    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        const ArchiveEntry& e = c->m_entryArray[i];
        if (e.flags != (FLAG_ENTRY_USED | FLAG_FIRST_STREAM))
            continue;
        uint32_t streams[8] = {};
        for (uint32_t n = i; n; n = c->m_entryArray[n].next) {
            if (n < INDEX_FIRST_FILE || n >= count || reached[n])
                return "chain";
            const ArchiveEntry& m = c->m_entryArray[n];
            if (n != i && m.flags != FLAG_ENTRY_USED)
                return "chain member";
            if (streams[m.stream / 32] & (1u << (m.stream % 32)))
                return "stream repeated";
            streams[m.stream / 32] |= 1u << (m.stream % 32);
            reached[n] = 1;
        }
    }
    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        const ArchiveEntry& e = c->m_entryArray[i];
        if ((e.flags & FLAG_ENTRY_USED) != (reached[i] != 0))
            return "entry not in a chain";
        if (!(e.flags & FLAG_ENTRY_USED) && !EntryIsZero(e))
            return "free entry not zero";
        if (e.extraBytes > e.size || (e.size && e.offset % c->m_space.BlockSize()))
            return "entry placement";
    }
    CArray<uint8_t> onStack;
    onStack.SetCount(count);
    MemZero(onStack.Ptr(), count);
    for (uint32_t i : c->m_freeEntries) {
        if (i < INDEX_FIRST_FILE || i >= count || onStack[i] || (c->m_entryArray[i].flags & FLAG_ENTRY_USED))
            return "free entry stack";
        onStack[i] = 1;
    }
    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        if (!(c->m_entryArray[i].flags & FLAG_ENTRY_USED) && !onStack[i])
            return "free entry not on the stack";
    }

    // Directory: slots, nodes and link lists agree.
    const uint32_t slotCount = c->m_slots.Count();
    uint32_t used = 0;
    for (uint32_t s = 0; s < slotCount; ++s) {
        const ArchiveDirSlot& slot = c->m_slots[s];
        if (!slot.fileId) {
            if (slot.mftIndex)
                return "empty slot not zero";
            continue;
        }
        ++used;
        DirNode* node = DirFind(c, slot.fileId);
        if (!node || node->m_slot != s || node->m_mftIndex != slot.mftIndex)
            return "slot not indexed";
        if (slot.mftIndex < INDEX_FIRST_FILE || slot.mftIndex >= count ||
            c->m_entryArray[slot.mftIndex].flags != (FLAG_ENTRY_USED | FLAG_FIRST_STREAM))
            return "slot names no file";
    }
    uint32_t linked = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        for (DirNode* node = c->m_mftArray[i].m_head; node; node = node->m_mftNext) {
            if (node->m_mftIndex != i || node->m_slot >= slotCount ||
                c->m_slots[node->m_slot].fileId != node->GetValue())
                return "link list";
            if (++n > slotCount)
                return "link list loops";
        }
        if (n != c->m_mftArray[i].m_refCount)
            return "reference count";
        if (i >= INDEX_FIRST_FILE && (c->m_entryArray[i].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM)) != (n != 0))
            return "file without a link";
        linked += n;
    }
    if (linked != used)
        return "links and slots differ";
    CArray<uint8_t> slotFree;
    slotFree.SetCount(slotCount);
    MemZero(slotFree.Ptr(), slotCount);
    for (uint32_t s : c->m_freeSlots) {
        if (s >= slotCount || slotFree[s] || c->m_slots[s].fileId)
            return "free slot stack";
        slotFree[s] = 1;
    }
    if (c->m_freeSlots.Count() + used != slotCount)
        return "empty slot not on the stack";

    // Space: placements, free ranges, pending and in-flight pieces are
    // disjoint and below the end of data.
    CArray<Placement> pieces;
    for (uint32_t i = INDEX_HEADER; i < count; ++i) {
        const ArchiveEntry& e = c->m_entryArray[i];
        if (e.size)
            pieces.Add({e.offset, e.offset + c->m_space.Round(e.size)});
    }
    c->m_space.ForEachFree([&](uint64_t offset, uint64_t bytes) { pieces.Add({offset, offset + bytes}); });
    for (const ArchiveRange& r : c->m_space.Pending())
        pieces.Add({r.offset, r.offset + r.bytes});
    for (const ArchiveRange& r : c->m_space.InFlight())
        pieces.Add({r.offset, r.offset + r.bytes});
    std::sort(pieces.begin(), pieces.end(),
              [](const Placement& a, const Placement& b) { return a.offset < b.offset; });
    uint64_t end = 0;
    for (const Placement& p : pieces) {
        if (p.offset < end)
            return "pieces overlap";
        end = p.end;
    }
    if (end > c->m_space.EndOfData())
        return "piece beyond the end of data";
    return nullptr;
}
