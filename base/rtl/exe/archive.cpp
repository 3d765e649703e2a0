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
// checks every stream's CRC and deletes damaged files whole.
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
    CHashLink hashLink;
    DirNode* mftPrev = nullptr;
    DirNode* mftNext = nullptr;  // also the unused list's link
    uint32_t slot = 0;
    uint32_t mftIndex = 0;
};

struct MftLinks {
    DirNode* head;      // ids linked to this first-stream entry
    uint32_t refCount;  // how many
};

}  // namespace

struct CArchiveContainer {
    CArchiveDisk* disk;
    uint64_t fileSize;  // the file's size at open; the load checks against it
    bool writable;
    bool autoFlush = true;
    bool dirty = false;
    int ioError = 0;  // last failed write or flush, until a flush succeeds
    ArchiveProgressProc progress;
    void* user;

    ArchiveHeader header{};    // as last written or loaded
    ArchiveDescriptor desc{};  // entry 0
    CArray<ArchiveEntry> entries;      // the MFT; entry 0 unused here
    CArray<uint32_t> freeEntries;      // free indexes from 16 up, last freed on top
    CArray<MftLinks> mftLinks;         // parallel to entries
    CArray<ArchiveDirSlot> slots;      // the directory as stored
    CArray<uint32_t> freeSlots;        // empty slots, last freed on top
    CHashTableDecl<DirNode, &DirNode::hashLink> hash;  // nodes by file id
    CArray<DirNode*> nodeBlocks;       // blocks of directory nodes
    unsigned nodeTotal = 0;            // nodes in all blocks
    DirNode* unusedNodes = nullptr;    // through mftNext
    CArchiveSpace space;

    ~CArchiveContainer() {
        hash.Destroy();
        for (DirNode* block : nodeBlocks)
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
    if (c->progress)
        c->progress(c->user, done, total);
}

void IoFailed(CArchiveContainer* c, int error, const char* what) {
    c->ioError = error;
    LogMsg(2, "Archive: %s failed (error %d)", what, error);
}

int WriteHeaderTail(CArchiveContainer* c, const ArchiveHeader& header) {
    uint8_t tail[ARCHIVE_HEADER_TAIL_BYTES];
    ArchiveHeaderPutTail(header, tail);
    return c->disk->Write(ARCHIVE_HEADER_TAIL_OFFSET, tail, sizeof tail);
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

bool EntryIsZero(const ArchiveEntry& e) {
    return !e.offset && !e.size && !e.extraBytes && !e.flags && !e.stream && !e.next && !e.crc;
}

void ResetTables(CArchiveContainer* c, uint32_t blockSize) {
    c->entries.Free();
    c->freeEntries.Free();
    c->mftLinks.Free();
    c->slots.Free();
    c->freeSlots.Free();
    c->hash.Destroy();
    c->hash.Init(MemberOffset(&DirNode::hashLink));
    for (DirNode* block : c->nodeBlocks)
        delete[] block;
    c->nodeBlocks.Free();
    c->nodeTotal = 0;
    c->unusedNodes = nullptr;
    c->space.Reset(blockSize);
}

void SetEntryCount(CArchiveContainer* c, uint32_t count) {
    uint32_t old = c->entries.Count();
    c->entries.SetCount(count);
    c->mftLinks.SetCount(count);
    for (uint32_t i = old; i < count; ++i) {
        c->entries[i] = ArchiveEntry{};
        c->mftLinks[i] = MftLinks{};
    }
}

void MftInitReserved(CArchiveContainer* c, uint32_t index) {
    ASSERT(index >= 1 && index < INDEX_FIRST_FILE);
    ArchiveEntry& e = c->entries[index];
    ASSERT(!e.flags && !e.size);
    e = ArchiveEntry{};
    e.flags = FLAG_ENTRY_USED | FLAG_FIRST_STREAM;
}

// The entry of stream in the chain starting at first, or 0.
uint32_t MftFindStream(CArchiveContainer* c, uint32_t first, unsigned stream) {
    uint32_t steps = 0;
    for (uint32_t i = first; i; i = c->entries[i].next) {
        ASSERT_TEXT(++steps <= c->entries.Count(), "chain loops");
        if (c->entries[i].stream == stream)
            return i;
    }
    return 0;
}

uint32_t MftAddEntry(CArchiveContainer* c, uint32_t first, unsigned stream) {
    ASSERT(stream <= 0xFF);
    uint32_t index;
    if (c->freeEntries.Count()) {
        index = c->freeEntries.Top();
        c->freeEntries.SetCount(c->freeEntries.Count() - 1);
    } else {
        index = c->entries.Count();
        SetEntryCount(c, index + 1);
    }
    ArchiveEntry& e = c->entries[index];
    ASSERT(EntryIsZero(e));
    e.stream = uint8_t(stream);
    if (!first) {
        e.flags = FLAG_ENTRY_USED | FLAG_FIRST_STREAM;
    } else {
        ASSERT(!MftFindStream(c, first, stream));
        e.flags = FLAG_ENTRY_USED;
        e.next = c->entries[first].next;
        c->entries[first].next = index;
    }
    return index;
}

// Zeroes a file entry whose placement is already given up or empty.
void MftReleaseIndex(CArchiveContainer* c, uint32_t index) {
    ASSERT(index >= INDEX_FIRST_FILE);
    c->entries[index] = ArchiveEntry{};
    ASSERT(!c->mftLinks[index].refCount);
    if (index + 1 == c->entries.Count())
        SetEntryCount(c, index);
    else
        c->freeEntries.Add(index);
}

void MftFreeEntry(CArchiveContainer* c, uint32_t index) {
    const ArchiveEntry& e = c->entries[index];
    if (e.size)
        c->space.FreeLater(e.offset, e.size);
    MftReleaseIndex(c, index);
}

void MftFreeChain(CArchiveContainer* c, uint32_t first) {
    ASSERT(c->entries[first].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM));
    uint32_t steps = 0;
    for (uint32_t i = first; i;) {
        ASSERT_TEXT(++steps <= c->entries.Count(), "chain loops");
        uint32_t next = c->entries[i].next;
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
    ArchiveEntry& e = c->entries[index];
    if (e.size)
        c->space.FreeLater(e.offset, e.size);
    uint64_t offset = size ? c->space.Alloc(size) : 0;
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
    uint64_t want = uint64_t(c->slots.Count()) + 512;
    unsigned buckets = 16;
    while (uint64_t(buckets) * 2 <= want)
        buckets *= 2;
    if (buckets > c->hash.SlotCount())
        c->hash.SetSlotCount(buckets);
}

DirNode* DirTakeNode(CArchiveContainer* c) {
    if (!c->unusedNodes) {
        unsigned count = std::clamp(c->nodeTotal, DIR_NODE_BLOCK_MIN, DIR_NODE_BLOCK_MAX);
        DirNode* block = new DirNode[count];
        c->nodeBlocks.Add(block);
        c->nodeTotal += count;
        for (unsigned i = count; i--;) {
            block[i].mftNext = c->unusedNodes;
            c->unusedNodes = &block[i];
        }
        DirSizeHash(c);
    }
    DirNode* node = c->unusedNodes;
    c->unusedNodes = node->mftNext;
    node->mftPrev = node->mftNext = nullptr;
    return node;
}

DirNode* DirFind(CArchiveContainer* c, uint32_t fileId) {
    return c->hash.Find(CHashKeyDirect(fileId));
}

// Adds the node for (fileId, slot) to the hash and to the entry's list.
void DirAddNode(CArchiveContainer* c, uint32_t fileId, uint32_t slot, uint32_t mftIndex) {
    DirNode* node = DirTakeNode(c);
    node->SetValue(fileId);
    node->slot = slot;
    node->mftIndex = mftIndex;
    c->hash.Add(node);
    MftLinks& links = c->mftLinks[mftIndex];
    node->mftNext = links.head;
    if (links.head)
        links.head->mftPrev = node;
    links.head = node;
    ++links.refCount;
}

void DirLink(CArchiveContainer* c, uint32_t fileId, uint32_t mftIndex) {
    ASSERT(fileId != FILE_ID_UNUSED);
    ASSERT(!DirFind(c, fileId));
    ASSERT(c->entries[mftIndex].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM));
    uint32_t slot;
    if (c->freeSlots.Count()) {
        slot = c->freeSlots.Top();
        c->freeSlots.SetCount(c->freeSlots.Count() - 1);
    } else {
        slot = c->slots.Add(ArchiveDirSlot{});
    }
    c->slots[slot] = {fileId, mftIndex};
    DirAddNode(c, fileId, slot, mftIndex);
}

// Removes the link; returns how many ids the entry still has.
uint32_t DirUnlink(CArchiveContainer* c, DirNode* node) {
    uint32_t mftIndex = node->mftIndex;
    MftLinks& links = c->mftLinks[mftIndex];
    c->hash.Unlink(node);
    if (node->mftPrev)
        node->mftPrev->mftNext = node->mftNext;
    else
        links.head = node->mftNext;
    if (node->mftNext)
        node->mftNext->mftPrev = node->mftPrev;
    ASSERT(links.refCount);
    --links.refCount;
    c->slots[node->slot] = ArchiveDirSlot{};
    if (node->slot + 1 == c->slots.Count())
        c->slots.SetCount(node->slot);
    else
        c->freeSlots.Add(node->slot);
    node->mftNext = c->unusedNodes;
    c->unusedNodes = node;
    return links.refCount;
}

// Unlinks every id of an entry and frees its chain.
void DirRemoveFile(CArchiveContainer* c, uint32_t mftIndex) {
    while (DirNode* node = c->mftLinks[mftIndex].head)
        DirUnlink(c, node);
    MftFreeChain(c, mftIndex);
}

// ---------------------------------------------------------------------------
// Writing and flushing
// ---------------------------------------------------------------------------

void MarkDirty(CArchiveContainer* c) {
    ASSERT(!c->dirty);
    c->dirty = true;
    c->header.flags |= ARCHIVE_FLAG_MODIFYING;
    // The flag only tells a later reader that changes were under way, so a
    // failure here is reported but stops nothing.
    if (int error = WriteHeaderTail(c, c->header))
        IoFailed(c, error, "marking the header");
}

void MarkDirtyUnlessDirty(CArchiveContainer* c) {
    if (!c->dirty)
        MarkDirty(c);
}

// Writes the directory and the MFT to fresh places, makes them durable, then
// points the header at them and makes that durable. Only then is the space
// given up before this flush released.
bool FlushTables(CArchiveContainer* c) {
    ASSERT(c->writable);
    ASSERT(c->dirty);
    ASSERT(c->header.flags & ARCHIVE_FLAG_MODIFYING);
    c->dirty = false;
    c->space.FlushBegin();
    ArchiveHeader next = c->header;
    int error;
    const char* what;

    {
        const uint32_t slotCount = c->slots.Count();
        CArray<uint8_t> dir;
        dir.SetCount(slotCount * ARCHIVE_SLOT_BYTES);
        for (uint32_t i = 0; i < slotCount; ++i)
            ArchiveSlotPut(c->slots[i], dir.Ptr() + i * ARCHIVE_SLOT_BYTES);
        uint32_t crc = CrcCompute(0, dir.Ptr(), dir.Count());
        uint64_t offset = AllocEntry(c, INDEX_DIRECTORY, dir.Count(), 0, crc);
        what = "writing the directory";
        if (dir.Count() && (error = c->disk->Write(offset, dir.Ptr(), dir.Count())))
            goto failed;
    }
    {
        ASSERT(c->desc.signature == SIGNATURE);
        const uint32_t count = c->entries.Count();
        c->desc.flushCounter = ArchiveNextFlushCounter(c->desc.flushCounter);
        c->desc.entryCount = count;
        const uint32_t bytes = count * ARCHIVE_ENTRY_BYTES;
        CArray<uint8_t> mft;
        mft.SetCount(bytes);
        ArchiveDescriptorPut(c->desc, mft.Ptr());
        for (uint32_t i = 1; i < count; ++i)
            ArchiveEntryPut(c->entries[i], mft.Ptr() + i * ARCHIVE_ENTRY_BYTES);
        uint32_t crc = ArchiveMftComputeCrc(mft.Ptr(), bytes);
        uint64_t offset = AllocEntry(c, INDEX_MFT, bytes, 0, crc);
        ArchiveEntryPut(c->entries[INDEX_MFT], mft.Ptr() + INDEX_MFT * ARCHIVE_ENTRY_BYTES);
        what = "writing the MFT";
        if ((error = c->disk->Write(offset, mft.Ptr(), bytes)))
            goto failed;
        next.mftOffset = offset;
        next.mftBytes = bytes;
    }
    what = "flushing the tables";
    if ((error = c->disk->Flush()))
        goto failed;
    // From here on the header on disk may name either table; both are
    // durable, so the copy takes the new one and both keep their space until
    // a later flush completes.
    c->header = next;
    what = "writing the header";
    if ((error = WriteHeaderTail(c, next)))
        goto failed;
    what = "flushing the header";
    if ((error = c->disk->Flush()))
        goto failed;

    c->space.FlushEnd(true);
    c->ioError = 0;
    c->header.flags &= ~ARCHIVE_FLAG_MODIFYING;
    if (int e = WriteHeaderTail(c, c->header))
        LogMsg(2, "Archive: clearing the modification flag failed (error %d)", e);
    return true;

failed:
    c->space.FlushEnd(false);
    c->dirty = true;
    IoFailed(c, error, what);
    return false;
}

void FlushIfAuto(CArchiveContainer* c) {
    if (c->autoFlush && c->dirty)
        FlushTables(c);
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

bool ReservedEntryValid(const ArchiveEntry& e) {
    return !e.extraBytes && e.flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM) && !e.stream &&
           !e.next;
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
LoadResult MftLoad(CArchiveContainer* c, uint64_t offset, uint32_t bytes, uint32_t blockSize,
                   uint32_t* flushCounter) {
    ResetTables(c, blockSize);
    const uint64_t fileSize = c->fileSize;
    if (bytes % ARCHIVE_ENTRY_BYTES || bytes / ARCHIVE_ENTRY_BYTES < INDEX_FIRST_FILE ||
        bytes / ARCHIVE_ENTRY_BYTES > ARCHIVE_MAX_ENTRIES || !FitsInFile(offset, bytes, fileSize))
        return LOAD_BAD;
    const uint32_t count = bytes / ARCHIVE_ENTRY_BYTES;
    constexpr uint32_t HEAD_BYTES = INDEX_FIRST_FILE * ARCHIVE_ENTRY_BYTES;

    CArray<uint8_t> mft;
    mft.SetCount(HEAD_BYTES);
    if (int error = c->disk->Read(offset, mft.Ptr(), HEAD_BYTES)) {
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
    if (count > INDEX_FIRST_FILE) {
        mft.SetCount(bytes);
        if (int error = c->disk->Read(offset + HEAD_BYTES, mft.Ptr() + HEAD_BYTES, bytes - HEAD_BYTES)) {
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
        ArchiveEntry& e = c->entries[i];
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
        const ArchiveEntry& first = c->entries[i];
        if (first.flags != (FLAG_ENTRY_USED | FLAG_FIRST_STREAM))
            continue;
        uint32_t streams[8] = {};
        streams[first.stream / 32] |= 1u << (first.stream % 32);
        reached[i] = 1;
        for (uint32_t n = first.next; n;) {
            if (n < INDEX_FIRST_FILE || n >= count || reached[n])
                return LOAD_BAD;
            const ArchiveEntry& e = c->entries[n];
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
        const ArchiveEntry& e = c->entries[i];
        if (e.size)
            placed.Add({e.offset, e.offset + c->space.Round(e.size)});
    }
    std::sort(placed.begin(), placed.end(),
              [](const Placement& a, const Placement& b) { return a.offset < b.offset; });
    uint64_t end = 0;
    for (const Placement& p : placed) {
        if (p.offset < end)
            return LOAD_BAD;
        c->space.LoadSetEnd(p.end);
        c->space.LoadGap(end, p.offset - end);
        end = p.end;
    }
    c->space.LoadSetEnd(end);

    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        if (!(c->entries[i].flags & FLAG_ENTRY_USED))
            c->freeEntries.Add(i);
    }
    // Entries no chain reaches hold space nothing can name.
    for (uint32_t i = count; i-- > INDEX_FIRST_FILE;) {
        if ((c->entries[i].flags & FLAG_ENTRY_USED) && !reached[i]) {
            LogMsg(2, "Entry %u is not part of any file", i);
            MftFreeEntry(c, i);
        }
    }

    c->desc = desc;
    *flushCounter = desc.flushCounter;
    return LOAD_OK;
}

bool HasUsedFileEntry(CArchiveContainer* c) {
    for (uint32_t i = INDEX_FIRST_FILE; i < c->entries.Count(); ++i) {
        if (c->entries[i].flags & FLAG_ENTRY_USED)
            return true;
    }
    return false;
}

void DirClear(CArchiveContainer* c) {
    c->slots.Free();
    c->freeSlots.Free();
    DirSizeHash(c);
}

// Reads the directory, checks it against the MFT and indexes it. Slots that
// name no file entry are dropped, and so are files that no slot names.
LoadResult DirectoryCheck(CArchiveContainer* c) {
    const ArchiveEntry dirEntry = c->entries[INDEX_DIRECTORY];
    if (!dirEntry.size || dirEntry.extraBytes || dirEntry.size % ARCHIVE_SLOT_BYTES ||
        dirEntry.size / ARCHIVE_SLOT_BYTES > ARCHIVE_MAX_SLOTS)
        return LOAD_BAD;
    CArray<uint8_t> dir;
    dir.SetCount(dirEntry.size);
    if (int error = c->disk->Read(dirEntry.offset, dir.Ptr(), dirEntry.size)) {
        IoFailed(c, error, "reading the directory");
        return LOAD_IO;
    }
    if (CrcCompute(0, dir.Ptr(), dir.Count()) != dirEntry.crc)
        return LOAD_BAD;
    const uint32_t slotCount = dirEntry.size / ARCHIVE_SLOT_BYTES;
    const uint32_t count = c->entries.Count();
    c->slots.SetCount(slotCount);
    for (uint32_t i = 0; i < slotCount; ++i)
        ArchiveSlotGet(dir.Ptr() + i * ARCHIVE_SLOT_BYTES, &c->slots[i]);
    dir.Free();
    DirSizeHash(c);
    for (uint32_t i = 0; i < slotCount; ++i) {
        ArchiveDirSlot& slot = c->slots[i];
        if (slot.fileId && (slot.mftIndex < INDEX_FIRST_FILE || slot.mftIndex >= count)) {
            LogMsg(2, "Entry %u exists in directory but not mft", slot.mftIndex);
            slot = ArchiveDirSlot{};
        }
        if (!slot.fileId) {
            slot = ArchiveDirSlot{};
            c->freeSlots.Add(i);
            continue;
        }
        if (DirFind(c, slot.fileId))
            return LOAD_BAD;
        DirAddNode(c, slot.fileId, i, slot.mftIndex);
    }
    for (uint32_t i = INDEX_FIRST_FILE; i < c->entries.Count(); ++i) {
        bool linked = c->mftLinks[i].refCount != 0;
        bool first = c->entries[i].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM);
        if (linked && !first) {
            LogMsg(2, "Entry %u exists in directory but not mft", i);
            while (DirNode* node = c->mftLinks[i].head)
                DirUnlink(c, node);
        } else if (first && !linked) {
            LogMsg(2, "Entry %u exists in mft but not directory", i);
            MftFreeChain(c, i);
        }
    }
    return LOAD_OK;
}

LoadResult LoadDirectory(CArchiveContainer* c) {
    if (!HasUsedFileEntry(c)) {
        DirClear(c);
        return LOAD_OK;
    }
    return DirectoryCheck(c);
}

LoadResult LoadTables(CArchiveContainer* c, uint64_t offset, uint32_t bytes, uint32_t* counter) {
    LoadResult r = MftLoad(c, offset, bytes, c->header.blockSize, counter);
    return r == LOAD_OK ? LoadDirectory(c) : r;
}

LoadResult StoredCrc(CArchiveContainer* c, const ArchiveEntry& e, CArray<uint8_t>* buffer,
                     uint32_t* crc) {
    *crc = 0;
    for (uint32_t done = 0; done < e.size;) {
        uint32_t piece = std::min(e.size - done, REPAIR_CHUNK_BYTES);
        buffer->SetCount(piece);
        if (int error = c->disk->Read(e.offset + done, buffer->Ptr(), piece)) {
            IoFailed(c, error, "reading a stream");
            return LOAD_IO;
        }
        *crc = CrcCompute(*crc, buffer->Ptr(), piece);
        done += piece;
    }
    return LOAD_OK;
}

// Finds the newest good MFT anywhere in the file (scan), then deletes every
// file with a stream whose bytes fail their CRC. A writable archive is
// flushed afterwards.
LoadResult Repair(CArchiveContainer* c, bool scan) {
    LogMsg(1, "Repairing corrupt archive");
    const uint64_t fileSize = c->fileSize;
    const uint64_t megabytes64 = (fileSize + REPAIR_CHUNK_BYTES - 1) / REPAIR_CHUNK_BYTES;
    const uint32_t megabytes = uint32_t(std::min<uint64_t>(megabytes64, 0x10000000));
    const uint32_t scanSteps = scan ? megabytes : 0;
    const uint32_t checkSteps = std::max<uint32_t>(megabytes, 10);
    const uint32_t total = scanSteps + checkSteps;
    const uint32_t blockSize = c->header.blockSize;
    ASSERT(!(REPAIR_CHUNK_BYTES % blockSize));
    CArray<uint8_t> buffer;

    if (scan) {
        bool found = false, lastWasBest = false;
        uint64_t bestOffset = 0;
        uint32_t bestBytes = 0, bestCounter = 0;
        for (uint64_t chunk = 0; chunk < megabytes64; ++chunk) {
            Progress(c, uint32_t(std::min<uint64_t>(chunk, scanSteps)), total);
            const uint64_t start = chunk * REPAIR_CHUNK_BYTES;
            const uint32_t chunkBytes = uint32_t(std::min<uint64_t>(fileSize - start, REPAIR_CHUNK_BYTES));
            buffer.SetCount(chunkBytes);
            if (int error = c->disk->Read(start, buffer.Ptr(), chunkBytes)) {
                IoFailed(c, error, "scanning the archive");
                return LOAD_IO;
            }
            for (uint32_t pos = 0; pos < chunkBytes && chunkBytes - pos >= ARCHIVE_ENTRY_BYTES;
                 pos += blockSize) {
                ArchiveDescriptor desc;
                ArchiveDescriptorGet(buffer.Ptr() + pos, &desc);
                if (desc.signature != SIGNATURE || desc.zero || desc.entryCount < INDEX_FIRST_FILE ||
                    desc.entryCount > ARCHIVE_MAX_ENTRIES)
                    continue;
                uint32_t counter;
                LoadResult r = LoadTables(c, start + pos, desc.entryCount * ARCHIVE_ENTRY_BYTES, &counter);
                if (r == LOAD_IO)
                    return LOAD_IO;
                lastWasBest = false;
                if (r != LOAD_OK)
                    continue;
                if (!found || int32_t(counter - bestCounter) > 0) {
                    found = true;
                    lastWasBest = true;
                    bestOffset = start + pos;
                    bestBytes = desc.entryCount * ARCHIVE_ENTRY_BYTES;
                    bestCounter = counter;
                }
            }
        }
        buffer.Free();
        if (!found)
            return LOAD_BAD;
        if (!lastWasBest) {
            uint32_t counter;
            LoadResult r = LoadTables(c, bestOffset, bestBytes, &counter);
            if (r != LOAD_OK)
                return r;
        }
        c->header.mftOffset = bestOffset;
        c->header.mftBytes = bestBytes;
    }

    // File check. Chains are sound by now, so each non-first entry has
    // exactly one predecessor.
    const uint32_t count = c->entries.Count();
    CArray<uint32_t> previous;
    previous.SetCount(count);
    MemZero(previous.Ptr(), previous.Bytes());
    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        if ((c->entries[i].flags & FLAG_ENTRY_USED) && c->entries[i].next)
            previous[c->entries[i].next] = i;
    }
    uint32_t stepsDone = 0;
    const uint32_t fileEntries = count - INDEX_FIRST_FILE;
    for (uint32_t i = INDEX_FIRST_FILE; i < c->entries.Count(); ++i) {
        const ArchiveEntry e = c->entries[i];
        if (e.flags & FLAG_ENTRY_USED) {
            uint32_t crc;
            if (StoredCrc(c, e, &buffer, &crc) == LOAD_IO)
                return LOAD_IO;
            if (crc != e.crc) {
                uint32_t first = i;
                while (previous[first] && (c->entries[previous[first]].flags & FLAG_ENTRY_USED))
                    first = previous[first];
                LogMsg(2, "Archive entry %u is damaged; its file is removed", i);
                if (c->entries[first].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM)) {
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
    if (c->writable) {
        MarkDirtyUnlessDirty(c);
        FlushTables(c);
    }
    return LOAD_OK;
}

LoadResult ContainerLoad(CArchiveContainer* c) {
    const uint64_t fileSize = c->fileSize;
    c->header.blockSize = ARCHIVE_BLOCK_SIZE;
    if (fileSize < ARCHIVE_HEADER_BYTES)
        return LOAD_BAD;
    uint8_t bytes[ARCHIVE_HEADER_BYTES];
    if (int error = c->disk->Read(0, bytes, sizeof bytes)) {
        IoFailed(c, error, "reading the header");
        return LOAD_IO;
    }
    ArchiveHeader header;
    ArchiveHeaderGet(bytes, &header);
    if (header.magic != ArchiveMagic() || header.headerBytes < ARCHIVE_HEADER_BYTES ||
        !IsPowerOfTwo(header.blockSize) || header.blockSize > ARCHIVE_BLOCK_SIZE_MAX ||
        CrcCompute(0, bytes, 12) != header.headerCrc)
        return LOAD_BAD;
    c->header = header;
    bool repair = !FitsInFile(header.mftOffset, header.mftBytes, fileSize) ||
                  (header.flags & ARCHIVE_FLAG_REPAIR);
    c->header.flags &= ~(ARCHIVE_FLAG_MODIFYING | ARCHIVE_FLAG_REPAIR);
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
    c->dirty = false;
    SetEntryCount(c, INDEX_FIRST_FILE);
    c->desc = {SIGNATURE, 0, 0, INDEX_FIRST_FILE};
    MftInitReserved(c, INDEX_HEADER);
    MftInitReserved(c, INDEX_MFT);
    MftInitReserved(c, INDEX_DIRECTORY);
    ArchiveHeader& h = c->header;
    h = ArchiveHeader{};
    h.magic = ArchiveMagic();
    h.headerBytes = ARCHIVE_HEADER_BYTES;
    h.blockSize = ARCHIVE_BLOCK_SIZE;
    h.headerCrc = ArchiveHeaderComputeCrc(h);
    h.flags = ARCHIVE_FLAG_MODIFYING;
    AllocEntry(c, INDEX_HEADER, ARCHIVE_HEADER_BYTES, 0, 0);
    // The old contents are given up. Cutting them off keeps tables they may
    // hold (with any flush counter) out of a later repair's scan.
    if (int error = c->disk->SetSize(0)) {
        IoFailed(c, error, "emptying the file");
        return false;
    }
    uint8_t bytes[ARCHIVE_HEADER_BYTES];
    ArchiveHeaderPut(h, bytes);
    if (int error = c->disk->Write(0, bytes, sizeof bytes)) {
        IoFailed(c, error, "writing the header");
        return false;
    }
    DirClear(c);
    c->dirty = true;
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
    c->disk = disk;
    c->fileSize = fileSize;
    c->writable = writable;
    c->progress = progress;
    c->user = user;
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
    if (c->writable && c->dirty)
        FlushTables(c);
    // With the disk up to date, what waits for a flush is named only by
    // tables the header has left behind, so the file can end before it.
    if (!c->dirty && !c->ioError) {
        c->space.FlushBegin();
        c->space.FlushEnd(true);
    }
    uint64_t end = c->space.EndOfData();
    delete c;
    return end;
}

bool ArchiveGetStreamInfo(CArchiveContainer* c, uint32_t fileId, unsigned stream,
                          uint32_t* mftIndex, uint32_t* size, uint32_t* extraBytes) {
    uint32_t index = ExeArchiveFindStream(c, fileId, stream);
    const ArchiveEntry* e = index ? &c->entries[index] : nullptr;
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
    return node ? MftFindStream(c, node->mftIndex, stream) : 0;
}

int ArchiveReadEntry(CArchiveContainer* c, uint32_t mftIndex, void* buffer) {
    ASSERT(c);
    ASSERT(mftIndex >= INDEX_FIRST_FILE && mftIndex < c->entries.Count());
    const ArchiveEntry& e = c->entries[mftIndex];
    ASSERT(e.flags & FLAG_ENTRY_USED);
    ASSERT(buffer || !e.size);
    return e.size ? c->disk->Read(e.offset, buffer, e.size) : 0;
}

uint32_t ArchiveWriteStream(CArchiveContainer* c, uint32_t fileId, unsigned stream,
                            const void* stored, uint32_t size, uint32_t extraBytes) {
    ASSERT(c);
    ASSERT(c->writable);
    ASSERT(fileId != FILE_ID_UNUSED);
    ASSERT(stream <= 0xFF);
    ASSERT(stored || !size);
    ASSERT(extraBytes <= size && extraBytes <= 0xFFFF);

    DirNode* node = DirFind(c, fileId);
    uint32_t first = node ? node->mftIndex : 0;
    uint32_t index = first ? MftFindStream(c, first, stream) : 0;
    uint32_t newEntries = (first ? 0 : 1) + (index || !first ? 0 : 1);
    if (newEntries > c->freeEntries.Count() &&
        c->entries.Count() + newEntries - c->freeEntries.Count() > ARCHIVE_MAX_ENTRIES) {
        LogMsg(2, "Archive: no room in the MFT for file %#x stream %u", fileId, stream);
        return 0;
    }
    if (!first && !c->freeSlots.Count() && c->slots.Count() >= ARCHIVE_MAX_SLOTS) {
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

    const ArchiveEntry old = c->entries[index];
    uint64_t offset = AllocEntry(c, index, size, extraBytes, size ? CrcCompute(0, stored, size) : 0);
    if (size) {
        if (int error = c->disk->Write(offset, stored, size)) {
            // Undo: the new piece was never named by any table, so it is free
            // at once; the old piece stays placed.
            IoFailed(c, error, "writing a stream");
            c->space.Release(offset, size);
            if (old.size)
                c->space.CancelLastFree(old.offset, old.size);
            c->entries[index] = old;
            if (newFile) {
                DirRemoveFile(c, first);
            } else if (newEntry) {
                c->entries[first].next = c->entries[index].next;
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
    ASSERT(c->writable);
    ASSERT(linkId != FILE_ID_UNUSED);
    ASSERT(existingId != FILE_ID_UNUSED);
    if (linkId == existingId)
        return 1;
    DirNode* existing = DirFind(c, existingId);
    if (!existing)
        return 0;
    const uint32_t mftIndex = existing->mftIndex;
    DirNode* old = DirFind(c, linkId);
    if (old && old->mftIndex == mftIndex)
        return 1;
    if (!old && !c->freeSlots.Count() && c->slots.Count() >= ARCHIVE_MAX_SLOTS) {
        LogMsg(2, "Archive: no room in the directory for file %#x", linkId);
        return 0;
    }
    MarkDirtyUnlessDirty(c);
    if (old) {
        uint32_t oldIndex = old->mftIndex;
        if (!DirUnlink(c, old))
            MftFreeChain(c, oldIndex);
    }
    DirLink(c, linkId, mftIndex);
    FlushIfAuto(c);
    return 1;
}

int ArchiveDeleteFile(CArchiveContainer* c, uint32_t fileId) {
    ASSERT(c);
    ASSERT(c->writable);
    ASSERT(fileId != FILE_ID_UNUSED);
    DirNode* node = DirFind(c, fileId);
    if (!node)
        return 0;
    MarkDirtyUnlessDirty(c);
    uint32_t mftIndex = node->mftIndex;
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
    for (DirNode* n = c->mftLinks[node->mftIndex].head; n; n = n->mftNext) {
        *lowest = std::min(*lowest, n->GetValue());
        *highest = std::max(*highest, n->GetValue());
    }
}

void ArchiveSetAutoFlush(CArchiveContainer* c, bool on) {
    ASSERT(c);
    c->autoFlush = on;
    if (c->writable)
        FlushIfAuto(c);
}

void ArchiveEnumFiles(CArchiveContainer* c, CArray<ArchiveEnumRecord>* records) {
    ASSERT(c);
    ASSERT(records);
    // Room for every record at once: one per used entry.
    uint32_t used = 0;
    for (uint32_t i = INDEX_FIRST_FILE; i < c->entries.Count(); ++i)
        used += c->entries[i].flags & FLAG_ENTRY_USED;
    records->Reserve(records->Count() + used);
    for (uint32_t i = INDEX_FIRST_FILE; i < c->entries.Count(); ++i) {
        if (c->entries[i].flags != (FLAG_ENTRY_USED | FLAG_FIRST_STREAM) || !c->mftLinks[i].head)
            continue;
        uint32_t lowest, highest;
        ArchiveGetLinkedIds(c, c->mftLinks[i].head->GetValue(), &lowest, &highest);
        for (uint32_t n = i; n; n = c->entries[n].next) {
            const ArchiveEntry& e = c->entries[n];
            records->Add({e.offset, e.size, e.stream, 0, 0, lowest, highest});
        }
    }
}

void ArchiveRequestRepair(CArchiveContainer* c) {
    ASSERT(c);
    ASSERT(c->writable);
    c->header.flags |= ARCHIVE_FLAG_REPAIR;
    if (int error = WriteHeaderTail(c, c->header))
        IoFailed(c, error, "asking for a repair");
}

bool ArchiveFlush(CArchiveContainer* c) {
    ASSERT(c);
    if (!c->dirty)
        return true;
    ASSERT(c->writable);
    return FlushTables(c);
}

int ArchiveGetIoError(CArchiveContainer* c) {
    ASSERT(c);
    return c->ioError;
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
    const ArchiveEntry& e = c->entries[index];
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
    const uint32_t count = c->entries.Count();
    if (count < INDEX_FIRST_FILE || c->mftLinks.Count() != count)
        return "entry count";
    if (count > ARCHIVE_MAX_ENTRIES || c->slots.Count() > ARCHIVE_MAX_SLOTS)
        return "table size";

    // Chains: each used entry reached exactly once, from a first-stream entry.
    CArray<uint8_t> reached;
    reached.SetCount(count);
    MemZero(reached.Ptr(), count);
    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        const ArchiveEntry& e = c->entries[i];
        if (e.flags != (FLAG_ENTRY_USED | FLAG_FIRST_STREAM))
            continue;
        uint32_t streams[8] = {};
        for (uint32_t n = i; n; n = c->entries[n].next) {
            if (n < INDEX_FIRST_FILE || n >= count || reached[n])
                return "chain";
            const ArchiveEntry& m = c->entries[n];
            if (n != i && m.flags != FLAG_ENTRY_USED)
                return "chain member";
            if (streams[m.stream / 32] & (1u << (m.stream % 32)))
                return "stream repeated";
            streams[m.stream / 32] |= 1u << (m.stream % 32);
            reached[n] = 1;
        }
    }
    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        const ArchiveEntry& e = c->entries[i];
        if ((e.flags & FLAG_ENTRY_USED) != (reached[i] != 0))
            return "entry not in a chain";
        if (!(e.flags & FLAG_ENTRY_USED) && !EntryIsZero(e))
            return "free entry not zero";
        if (e.extraBytes > e.size || (e.size && e.offset % c->space.BlockSize()))
            return "entry placement";
    }
    CArray<uint8_t> onStack;
    onStack.SetCount(count);
    MemZero(onStack.Ptr(), count);
    for (uint32_t i : c->freeEntries) {
        if (i < INDEX_FIRST_FILE || i >= count || onStack[i] || (c->entries[i].flags & FLAG_ENTRY_USED))
            return "free entry stack";
        onStack[i] = 1;
    }
    for (uint32_t i = INDEX_FIRST_FILE; i < count; ++i) {
        if (!(c->entries[i].flags & FLAG_ENTRY_USED) && !onStack[i])
            return "free entry not on the stack";
    }

    // Directory: slots, nodes and link lists agree.
    const uint32_t slotCount = c->slots.Count();
    uint32_t used = 0;
    for (uint32_t s = 0; s < slotCount; ++s) {
        const ArchiveDirSlot& slot = c->slots[s];
        if (!slot.fileId) {
            if (slot.mftIndex)
                return "empty slot not zero";
            continue;
        }
        ++used;
        DirNode* node = DirFind(c, slot.fileId);
        if (!node || node->slot != s || node->mftIndex != slot.mftIndex)
            return "slot not indexed";
        if (slot.mftIndex < INDEX_FIRST_FILE || slot.mftIndex >= count ||
            c->entries[slot.mftIndex].flags != (FLAG_ENTRY_USED | FLAG_FIRST_STREAM))
            return "slot names no file";
    }
    uint32_t linked = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        for (DirNode* node = c->mftLinks[i].head; node; node = node->mftNext) {
            if (node->mftIndex != i || node->slot >= slotCount ||
                c->slots[node->slot].fileId != node->GetValue())
                return "link list";
            if (++n > slotCount)
                return "link list loops";
        }
        if (n != c->mftLinks[i].refCount)
            return "reference count";
        if (i >= INDEX_FIRST_FILE && (c->entries[i].flags == (FLAG_ENTRY_USED | FLAG_FIRST_STREAM)) != (n != 0))
            return "file without a link";
        linked += n;
    }
    if (linked != used)
        return "links and slots differ";
    CArray<uint8_t> slotFree;
    slotFree.SetCount(slotCount);
    MemZero(slotFree.Ptr(), slotCount);
    for (uint32_t s : c->freeSlots) {
        if (s >= slotCount || slotFree[s] || c->slots[s].fileId)
            return "free slot stack";
        slotFree[s] = 1;
    }
    if (c->freeSlots.Count() + used != slotCount)
        return "empty slot not on the stack";

    // Space: placements, free ranges, pending and in-flight pieces are
    // disjoint and below the end of data.
    CArray<Placement> pieces;
    for (uint32_t i = INDEX_HEADER; i < count; ++i) {
        const ArchiveEntry& e = c->entries[i];
        if (e.size)
            pieces.Add({e.offset, e.offset + c->space.Round(e.size)});
    }
    c->space.ForEachFree([&](uint64_t offset, uint64_t bytes) { pieces.Add({offset, offset + bytes}); });
    for (const ArchiveRange& r : c->space.Pending())
        pieces.Add({r.offset, r.offset + r.bytes});
    for (const ArchiveRange& r : c->space.InFlight())
        pieces.Add({r.offset, r.offset + r.bytes});
    std::sort(pieces.begin(), pieces.end(),
              [](const Placement& a, const Placement& b) { return a.offset < b.offset; });
    uint64_t end = 0;
    for (const Placement& p : pieces) {
        if (p.offset < end)
            return "pieces overlap";
        end = p.end;
    }
    if (end > c->space.EndOfData())
        return "piece beyond the end of data";
    return nullptr;
}
