// The file client's archive work: from "is this file stored?" to a
// downloaded file stored, expanded and linked in the data archive.
//
// Naming in the archive. The current version of a file is stored under its
// file id (stream 0) and its base id is linked to it. An older version kept
// as the base of a delta download carries FILE_ID_RESERVED_BIT on every id
// (base id | bit, old file id | bit); no game file's id has that bit. Base
// ids up to FC_CLIENT_BASE_MAX are the client's own tables and programs and
// are never demoted.
//
// Work records. One per file id being fetched or processed, in s_pending by
// file id and in one of two work lists: the background list, run by the
// background timer, and the foreground list, run on the client's event
// context (expansions the download manager must do there). Each list holds
// three markers, one per priority, in the order 0, 1, 2; a record of
// priority p sits right after marker p. A list is run from its tail:
// priority 2 first, then 1, then 0, and within a priority in creation order.
// Records below the priority floor are not run; heavy expansions are held
// back while throttled.
//
// A record's data goes: downloaded (compressed, in memory) or saved in
// stream 255 of its file id -> decompressed against its delta base and
// CRC-checked -> expanded (FileCliBloatProcs, the download manager's) ->
// stored in stream 0 and linked -> durable (flushed) -> the record is
// dropped. Until the flush that covers its store, a stored record stays in
// s_pending (so the file is neither asked for again nor reported stored) on
// the list of stored records, in the order of its stores. Any bad step drops
// the data and asks the request layer for the file again; nothing partial is
// ever stored under the file id. Work that is parked (below the floor, or
// needing a context that has ended) is written to stream 255:
//   data (compressed while still compressed), zero bytes up to a multiple
//   of 4, then u32 CRC, u32 uncompressed bytes, u32 compressed bytes (0 when
//   not compressed).
// Stream 255 is outside input on the next start: its fields are bounded
// before use and a bad one is deleted and the file asked for again.
//
// Locks. The archive-work lock guards the lists, s_pending, the mode and
// each record's place and in-hand state; it is released while a record is
// stepped (one runner at a time: the re-entry flag keeps the foreground and
// background runs apart, and a record being stepped is owned by its
// runner). The request lock is taken before this one, and nothing here
// calls the request layer with this lock held.
//
// Flushes. Stores are grouped under one flush of the archive's tables: a
// flush costs the disk two syncs, far more than storing a small file. The
// flush thread starts a flush FC_STORES_PER_FLUSH stores or
// FC_FLUSH_DELAY_MS after the first store not yet flushed, whichever comes
// first, or at once when no other file is awaited (none is on its way to
// join the group), and flushes aside (the archive takes changes while the
// disk syncs), so the background run goes on storing meanwhile; stores made
// during a flush join the next one. A flush covers the stores finished
// before it started; once it is durable their records are dropped and the
// request layer hears of them. A flush that fails is tried again later.
//
// Checks. The check thread expands and CRC-checks downloads held in memory
// (those without a delta base) ahead of the background run, in the run's
// order, so the run mostly finds them checked and only stores them. It owns
// a record while it checks it (the stepping flag); the run passes over such
// a record as over one whose data has not arrived.
#include <algorithm>
#include <thread>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/thread.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/timer.h"
#include "base/rtl/bytes.h"
#include "base/rtl/crc.h"
#include "base/rtl/exe/archivefmt.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/exe/exefile.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/exe/filedep.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"
#include "engine/event/event.h"
#include "net/filecli/fcint.h"
#include "net/filecli/filecli.h"

namespace {

constexpr uint32_t FC_CLIENT_BASE_MAX = 0x1FFF;     // base ids of the client's own files
constexpr uint32_t FC_BASE_ID_TABLE_PREV = 0x1000;  // compared like the dependency table
constexpr unsigned FC_SAVED_STREAM = 255;
constexpr uint32_t FC_SAVED_TRAILER = 12;
constexpr uint32_t FC_FILE_MAX_BYTES = 0x3F00000;   // the largest file a server may send
constexpr uint32_t FC_MODE_UNKNOWN = 0x80000000;
constexpr unsigned FC_CLEANUP_LOOKS_MAX = 64;       // bound on the clean-up walk
constexpr unsigned FC_STORES_PER_FLUSH = 64;        // background stores between two flushes
constexpr int32_t FC_FLUSH_DELAY_MS = 50;           // and the longest they wait for it
constexpr int32_t FC_FLUSH_RETRY_MS = 1000;         // the wait after a failed flush
constexpr unsigned FC_STORES_PER_RUN = 64;          // then the timer lets other timers in

enum { FC_LIST_BG, FC_LIST_FG, FC_LISTS };

// Results of a step.
enum { STEP_NOTHING, STEP_DONE, STEP_STORED, STEP_WAIT, STEP_TO_FG, STEP_LOADED };
// Results of a run.
enum { RUN_IDLE = 0, RUN_WAIT = 2, RUN_FINISHED = 3 };

struct WorkRec : THashKeyVal<uint32_t> {
    CHashLink hashLink;
    CListLink workLink;
    bool marker = false;
    unsigned list = FC_LIST_BG;
    unsigned priority = 0;
    uint32_t baseId = 0;
    uint32_t deltaBase = 0;       // plain id of the old version, 0 = none
    uint32_t deltaOpened = 0;     // its stream 0 (under the reserved id) is open
    uint32_t savedOpened = 0;     // stream 255 is open for reading
    bool savedDataOnDisk = false;
    bool inHand = false;          // data in memory or saved (read under the lock)
    bool stepping = false;        // owned by a runner right now
    bool stored = false;          // on s_stored, waiting for its flush
    uint32_t storeNumber = 0;     // s_stores when it was stored
    uint32_t crc = 0;
    uint32_t uncompressedBytes = 0;
    uint32_t compressedBytes = 0; // 0 once decompressed
    void* data = nullptr;         // MemAlloc
    // The stream as it arrived, kept once it has been expanded and checked
    // when the archive can store it as it is (a plain stream); MemAlloc.
    void* packed = nullptr;
    uint32_t packedBytes = 0;
    FileCliBloatState* bloatState = nullptr;
    uint32_t mode = FC_MODE_UNKNOWN;

    uint32_t FileId() const { return GetValue(); }
};

CCritSection s_lock;                         // the archive-work lock
CExeArchive* s_archive;                      // null while stopped
EventContext* s_clientContext;               // where foreground work runs; null after its exit
CExeTimer* s_bgTimer;                        // runs the background list
unsigned s_floor;                            // records below this priority are not run
bool s_throttle;                             // hold back heavy expansions
bool s_running;                              // a list is being run (re-entry flag)
const FcArchiveListener* s_listener;         // the request layer
const FileCliBloatProcs* s_bloatProcs;       // the download manager's expansion, or null
unsigned s_unflushed;                        // changes since the last flush started
uint32_t s_firstUnflushed;                   // when the first of them was made
bool s_flushFailed;                          // the last flush failed: wait out the pause
uint32_t s_stores;                           // stores made, counted on
CList<WorkRec> s_stored;                     // stored records waiting for their flush
OsThread* s_flushThread;
bool s_flushStop;                            // the flush thread is to end
CEvent s_flushWake(false);                   // more to flush, or the stop
OsThread* s_checkThread;
bool s_checkStop;                            // the check thread is to end
CEvent s_checkWake(false);                   // a download to check, or the stop
CHashTable<WorkRec> s_pending;               // by file id
unsigned s_pendingCount;                     // records in s_pending
unsigned s_storedCount;                      // of them on s_stored
CList<WorkRec> s_lists[FC_LISTS];
WorkRec s_markers[FC_LISTS][FILECLI_NUM_PRIORITY];

EventContext* ActiveContext() {
    return PropContextGet() ? EventContextGetActive() : nullptr;
}

void WakeTimer() {
    if (s_bgTimer)
        ExeTimerSet(s_bgTimer, 0, EXE_TIMER_SET_EARLIER);
}

// A record the check thread may take: a whole download in memory, not yet
// expanded, without a delta base, that the background run would step.
bool Checkable(const WorkRec* rec) {
    return !rec->marker && !rec->stepping && !rec->stored && rec->priority >= s_floor &&
           rec->data && rec->compressedBytes && !rec->deltaBase && !rec->bloatState;
}

WorkRec* FindRec(uint32_t fileId) {
    ASSERT(s_lock.IsHeld());
    return s_pending.Find(THashKeyVal<uint32_t>(fileId));
}

// Places rec right after the marker of its priority in list.
void PlaceRec(WorkRec* rec, unsigned list) {
    ASSERT(s_lock.IsHeld());
    ASSERT(!rec->stored);
    if (rec->workLink.IsLinked())
        s_lists[rec->list].Unlink(rec);
    rec->list = list;
    s_lists[list].Link(rec, LIST_LINK_AFTER, &s_markers[list][rec->priority]);
}

void FreeData(WorkRec* rec) {
    if (rec->data)
        MemFree(rec->data);
    if (rec->packed)
        MemFree(rec->packed);
    rec->data = nullptr;
    rec->compressedBytes = 0;
    rec->packed = nullptr;
    rec->packedBytes = 0;
}

void CloseDelta(WorkRec* rec) {
    if (rec->deltaOpened)
        ExeArchiveCloseFile(s_archive, rec->deltaBase | FILE_ID_RESERVED_BIT, 0, &rec->deltaOpened);
}

// The delta base is reported to the request layer, so it changes under the lock.
void ClearDelta(WorkRec* rec) {
    CLockGuard guard(s_lock);
    rec->deltaBase = 0;
}

void CloseSaved(WorkRec* rec) {
    if (rec->savedOpened)
        ExeArchiveCloseFile(s_archive, rec->FileId(), FC_SAVED_STREAM, &rec->savedOpened);
}

void DropRec(WorkRec* rec) {
    ASSERT(s_lock.IsHeld());
    CloseDelta(rec);
    CloseSaved(rec);
    FreeData(rec);
    if (rec->bloatState && s_bloatProcs && s_bloatProcs->freeState)
        s_bloatProcs->freeState(rec->bloatState);
    rec->bloatState = nullptr;
    s_pending.Unlink(rec);
    --s_pendingCount;
    if (rec->stored) {
        s_stored.Unlink(rec);
        --s_storedCount;
    } else
        s_lists[rec->list].Unlink(rec);
    delete rec;
}

// Keeps the file stored under id as an old version: its reserved form
// names the same stored file, the plain id nothing.
void KeepAsOld(uint32_t id) {
    ExeArchiveLinkFile(s_archive, id | FILE_ID_RESERVED_BIT, id);
    ExeArchiveDeleteFile(s_archive, id);
}

// The record holds nothing any more (a bad copy): the request layer may ask
// for it again.
void LoseData(WorkRec* rec) {
    FreeData(rec);
    CLockGuard guard(s_lock);
    rec->inHand = rec->savedDataOnDisk;
}

void Retry(WorkRec* rec) {
    LoseData(rec);
    if (s_listener && s_listener->retryFile)
        s_listener->retryFile(rec->FileId(), rec->baseId);
}

uint32_t Align4(uint32_t n) {
    return (n + 3) & ~3u;
}

// Writes the record's data to stream 255 and lets go of it in memory. The
// data stays in memory when the archive cannot take it.
void SaveReceived(WorkRec* rec) {
    if (!rec->data)
        return;
    uint32_t n = rec->compressedBytes ? rec->compressedBytes : rec->uncompressedBytes;
    uint32_t total = Align4(n) + FC_SAVED_TRAILER;
    auto* buffer = static_cast<uint8_t*>(MEMALLOC(total, MEM_FLAG_ZERO));
    MemCopy(buffer, rec->data, n);
    CByteWriter trailer(buffer + total - FC_SAVED_TRAILER, FC_SAVED_TRAILER);
    trailer.U32(rec->crc);
    trailer.U32(rec->uncompressedBytes);
    trailer.U32(rec->compressedBytes);
    ASSERT(!trailer.Error());
    CloseSaved(rec);
    uint32_t opened = 0;
    bool written = ExeArchiveWriteFile(s_archive, rec->FileId(), FC_SAVED_STREAM, buffer, total,
                                       EXE_ARCHIVE_WRITE_RAW, &opened);
    if (opened)
        ExeArchiveCloseFile(s_archive, rec->FileId(), FC_SAVED_STREAM, &opened);
    MemFree(buffer);
    if (!written) {
        LogMsg(2, "FcArchive: file %#x could not be saved", rec->FileId());
        return;
    }
    rec->savedDataOnDisk = true;
    FreeData(rec);
}

// Takes the saved stream back into memory. STEP_NOTHING when it is gone or
// bad (then the file is asked for again), STEP_WAIT while it is read.
int LoadSaved(WorkRec* rec) {
    uint32_t fileId = rec->FileId();
    if (!rec->savedOpened &&
        !ExeArchiveOpenFile(s_archive, fileId, FC_SAVED_STREAM, EXE_FILE_OPEN_READ,
                            &rec->savedOpened)) {
        rec->savedDataOnDisk = false;
        LoseData(rec);
        return STEP_NOTHING;
    }
    if (!ExeArchiveIsReady(s_archive, fileId, FC_SAVED_STREAM))
        return STEP_WAIT;
    uint32_t bytes = 0;
    auto* p = static_cast<const uint8_t*>(ExeArchiveLockFile(s_archive, fileId, FC_SAVED_STREAM, &bytes));
    bool good = false;
    if (p && bytes > FC_SAVED_TRAILER) {
        CByteReader trailer(p + bytes - FC_SAVED_TRAILER, FC_SAVED_TRAILER);
        const uint32_t crc = trailer.U32();
        const uint32_t uncompressed = trailer.U32();
        const uint32_t compressed = trailer.U32();
        uint32_t n = compressed ? compressed : uncompressed;
        // A compressed stream is never longer than what it expands to, and
        // nothing a server may send is larger than FC_FILE_MAX_BYTES.
        if (n && n <= bytes - FC_SAVED_TRAILER && uncompressed && uncompressed <= FC_FILE_MAX_BYTES &&
            compressed <= uncompressed) {
            rec->crc = crc;
            rec->uncompressedBytes = uncompressed;
            rec->compressedBytes = compressed;
            rec->data = MEMALLOC(n, 0);
            MemCopy(rec->data, p, n);
            good = true;
        }
    }
    if (p)
        ExeFileFreeBuffer(p);
    CloseSaved(rec);
    if (good)
        return STEP_LOADED;
    LogMsg(2, "FcArchive: saved data of file %#x is bad (%u bytes)", fileId, bytes);
    rec->savedDataOnDisk = false;
    ExeArchiveDeleteFile(s_archive, fileId);
    Retry(rec);
    return STEP_NOTHING;
}

// For the tables of base ids 0x1000 and 0x1001: whatever the old table
// listed and the new one no longer does is deleted with its old version.
void DeleteDroppedEntries(const void* oldData, uint32_t oldBytes, const void* newData,
                          uint32_t newBytes) {
    CArray<FcDepPair> oldPairs, newPairs;
    if (!FcDepReadPairs(oldBytes, oldData, &oldPairs) || !FcDepReadPairs(newBytes, newData, &newPairs))
        return;
    auto byBase = [](const FcDepPair& a, const FcDepPair& b) { return a.baseId < b.baseId; };
    std::sort(oldPairs.begin(), oldPairs.end(), byBase);
    std::sort(newPairs.begin(), newPairs.end(), byBase);
    const FcDepPair* n = newPairs.begin();
    for (const FcDepPair& old : oldPairs) {
        while (n != newPairs.end() && n->baseId < old.baseId)
            ++n;
        if (n != newPairs.end() && n->baseId == old.baseId)
            continue;
        ExeArchiveDeleteFile(s_archive, old.fileId);
        ExeArchiveDeleteFile(s_archive, old.baseId);
        ExeArchiveDeleteFile(s_archive, old.fileId | FILE_ID_RESERVED_BIT);
        ExeArchiveDeleteFile(s_archive, old.baseId | FILE_ID_RESERVED_BIT);
    }
}

// Decompresses the record's data against its delta base and checks the
// CRC; on failure the file is asked for again.
bool Decompress(WorkRec* rec) {
    uint32_t fileId = rec->FileId();
    const void* old = nullptr;
    uint32_t oldBytes = 0;
    if (rec->deltaBase && rec->deltaOpened)
        old = ExeArchiveLockFile(s_archive, rec->deltaBase | FILE_ID_RESERVED_BIT, 0, &oldBytes);
    auto* out = static_cast<uint8_t*>(MEMALLOC(rec->uncompressedBytes, 0));
    bool good = CmpDecompress(out, rec->uncompressedBytes, rec->data, rec->compressedBytes,
                              oldBytes ? old : nullptr, oldBytes);
    if (good) {
        uint8_t id[4];
        ByteStoreLe32(id, fileId);
        uint32_t crc = CrcCompute(CrcCompute(0, out, rec->uncompressedBytes), id, sizeof id);
        if (crc != rec->crc) {
            LogMsg(2, "FcArchive: file %#x fails its CRC (%#x, expected %#x)", fileId, crc, rec->crc);
            good = false;
        }
    } else {
        LogMsg(2, "FcArchive: file %#x does not decompress", fileId);
    }
    if (good && rec->deltaBase &&
        (rec->baseId == FC_BASE_ID_TABLE_PREV || rec->baseId == FCDEP_BASE_ID))
        DeleteDroppedEntries(oldBytes ? old : nullptr, oldBytes, out, rec->uncompressedBytes);
    if (old)
        ExeFileFreeBuffer(old);
    CloseDelta(rec);
    ClearDelta(rec);
    // A plain stream is what the archive would make of the data itself: it
    // is stored as it arrived instead of being compressed again.
    void* packed = nullptr;
    const uint32_t packedBytes = rec->compressedBytes;
    if (good && CmpIsPlainStream(rec->data, packedBytes, rec->uncompressedBytes)) {
        packed = rec->data;
        rec->data = nullptr;
    }
    FreeData(rec);
    if (!good) {
        MemFree(out);
        Retry(rec);
        return false;
    }
    rec->data = out;
    rec->packed = packed;
    rec->packedBytes = packed ? packedBytes : 0;
    return true;
}

enum { STORE_DONE = 1, STORE_NOT_YET = 2 };

int Store(WorkRec* rec, bool incremental, bool finish) {
    uint32_t fileId = rec->FileId();
    if (!rec->bloatState) {
        CloseDelta(rec);
        CloseSaved(rec);
        rec->savedDataOnDisk = false;
        ExeArchiveDeleteFile(s_archive, fileId);
    }
    CArray<uint8_t> expanded;
    uint32_t error = 0;
    if (const FileCliBloatProcs* procs = s_bloatProcs; procs && procs->bloat) {
        FileCliBloatState** state = (rec->bloatState || incremental || finish) ? &rec->bloatState : nullptr;
        for (;;) {
            bool done = procs->bloat(fileId, rec->uncompressedBytes, rec->data, &error, &expanded, state);
            if (done || !state)
                break;
            if (!finish)
                return STORE_NOT_YET;
        }
        rec->bloatState = nullptr;
    }
    if (error) {
        LogMsg(2, "FcArchive: file %#x does not expand (%u)", fileId, error);
        Retry(rec);
        return STORE_NOT_YET;
    }
    bool written;
    if (expanded.Count()) {
        written = ExeArchiveWriteFile(s_archive, fileId, 0, expanded.Ptr(), expanded.Count(), 0,
                                      nullptr);
    } else if (rec->packed) {
        written = ExeArchiveWritePacked(s_archive, fileId, 0, rec->data, rec->uncompressedBytes,
                                        rec->packed, rec->packedBytes, nullptr);
    } else {
        written = ExeArchiveWriteFile(s_archive, fileId, 0, rec->data, rec->uncompressedBytes, 0,
                                      nullptr);
    }
    if (!written) {
        LogMsg(2, "FcArchive: file %#x could not be stored", fileId);
        Retry(rec);
        return STORE_NOT_YET;
    }
    // The kept old version has served its purpose.
    uint32_t oldBase = rec->baseId | FILE_ID_RESERVED_BIT;
    for (unsigned i = 0; i < FC_CLEANUP_LOOKS_MAX; ++i) {
        uint32_t lowest = 0, highest = 0;
        ExeArchiveGetLinkedIds(s_archive, oldBase, &lowest, &highest);
        if (!highest || highest <= fileId)
            break;
        ExeArchiveDeleteFile(s_archive, highest);
    }
    if (fileId != rec->baseId && !ExeArchiveLinkFile(s_archive, rec->baseId, fileId))
        LogMsg(2, "FcArchive: base id %#x could not be linked to %#x", rec->baseId, fileId);
    FreeData(rec);
    if (rec->baseId == FCDEP_BASE_ID && s_listener && s_listener->onDepTable)
        s_listener->onDepTable(fileId, rec->baseId);
    return STORE_DONE;
}

// One step of a record owned by the caller (the lock is not held).
int Step(WorkRec* rec, bool heldBack, bool finishing, bool contextExit) {
    if (contextExit && !rec->bloatState) {
        SaveReceived(rec);
        return STEP_DONE;
    }
    if (rec->savedDataOnDisk && !rec->data) {
        int r = LoadSaved(rec);
        if (r != STEP_LOADED)
            return r;
    }
    if (rec->data && rec->compressedBytes) {
        if (rec->deltaBase && !rec->deltaOpened &&
            !ExeArchiveOpenFile(s_archive, rec->deltaBase | FILE_ID_RESERVED_BIT, 0, EXE_FILE_OPEN_READ,
                                &rec->deltaOpened))
            ClearDelta(rec);
        if (rec->deltaOpened &&
            !ExeArchiveIsReady(s_archive, rec->deltaBase | FILE_ID_RESERVED_BIT, 0))
            return STEP_WAIT;
        if (!Decompress(rec))
            return STEP_NOTHING;
    }
    if (!rec->data)
        return STEP_NOTHING;
    if (rec->mode == FC_MODE_UNKNOWN) {
        rec->mode = (s_bloatProcs && s_bloatProcs->getMode)
                        ? s_bloatProcs->getMode(rec->uncompressedBytes, rec->data) & ~FC_MODE_UNKNOWN
                        : 0;
    }
    if (rec->mode & FILECLI_BLOAT_CONTEXT) {
        EventContext* client;
        {
            CLockGuard guard(s_lock);
            client = s_clientContext;
        }
        if (!client) {
            SaveReceived(rec);
            return STEP_DONE;
        }
        if (client != ActiveContext())
            return STEP_TO_FG;
    }
    if (heldBack && (rec->mode & FILECLI_BLOAT_HEAVY))
        return STEP_NOTHING;
    return Store(rec, heldBack, finishing) == STORE_DONE ? STEP_STORED : STEP_WAIT;
}

// Whether the group waiting for a flush is complete: full, due, or no
// other file is awaited (none is on its way to join it).
bool GroupDue(int32_t* flushIn) {
    ASSERT(s_lock.IsHeld());
    *flushIn = FC_FLUSH_DELAY_MS - int32_t(ExeTimeGetMs() - s_firstUnflushed);
    if (*flushIn <= 0)
        return true;
    return !s_flushFailed &&
           (s_unflushed >= FC_STORES_PER_FLUSH || s_storedCount == s_pendingCount);
}

// A change for the next flush; the flush thread hears of the first of a
// group (to time it) and of the one that completes it.
void NoteChange() {
    ASSERT(s_lock.IsHeld());
    if (!s_unflushed++)
        s_firstUnflushed = ExeTimeGetMs();
    int32_t flushIn;
    if (s_unflushed == 1 || GroupDue(&flushIn))
        s_flushWake.Set();
}

// Runs a list from its tail until one record finished (RUN_FINISHED), one
// waits for a read (RUN_WAIT) or nothing more can be done (RUN_IDLE). The
// caller holds the re-entry flag.
int Run(unsigned list, bool finishing, bool contextExit) {
    CLockGuard guard(s_lock);
    WorkRec* rec = s_lists[list].Tail();
    while (rec) {
        if (rec->marker) {
            rec = s_lists[list].Prev(rec);
            continue;
        }
        if (!finishing) {
            if (rec->priority < s_floor)
                return RUN_IDLE;
            if (s_throttle && rec->mode != FC_MODE_UNKNOWN && (rec->mode & FILECLI_BLOAT_HEAVY))
                return RUN_IDLE;
            // Nothing to do until its data arrives (or its check ends); later
            // records may have theirs.
            if (!rec->inHand || rec->stepping) {
                rec = s_lists[list].Prev(rec);
                continue;
            }
        } else if (rec->stepping) {
            return RUN_WAIT;
        }
        bool heldBack = s_throttle && !finishing;
        rec->stepping = true;
        s_lock.Leave();
        int result = Step(rec, heldBack, finishing, contextExit);
        s_lock.Enter();
        rec->stepping = false;
        rec->inHand = rec->data || rec->savedDataOnDisk;
        WorkRec* prev = rec->list == list ? s_lists[list].Prev(rec) : nullptr;
        switch (result) {
            case STEP_NOTHING:
                if (finishing) {
                    DropRec(rec);
                    return RUN_FINISHED;
                }
                rec = prev;
                break;
            case STEP_DONE:
                DropRec(rec);
                NoteChange();
                return RUN_FINISHED;
            case STEP_STORED:
                s_lists[rec->list].Unlink(rec);
                rec->stored = true;
                rec->inHand = true;  // not to be asked for again
                rec->storeNumber = ++s_stores;
                s_stored.InsertTail(rec);
                ++s_storedCount;
                NoteChange();
                return RUN_FINISHED;
            case STEP_WAIT:
                return RUN_WAIT;
            case STEP_TO_FG:
                ASSERT_TEXT(list == FC_LIST_BG, "thread == THREAD_BG");
                PlaceRec(rec, FC_LIST_FG);
                rec = prev;
                break;
            default:
                ASSERT_SWITCH(result);
        }
    }
    return RUN_IDLE;
}

bool TakeRunFlag() {
    CLockGuard guard(s_lock);
    if (s_running)
        return false;
    s_running = true;
    return true;
}

void GiveRunFlag() {
    CLockGuard guard(s_lock);
    s_running = false;
}

// Waits for the other runner to finish its step (it never waits for us).
void WaitRunFlag() {
    while (!TakeRunFlag())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Brings every change to the disk at once (auto flush on).
void FlushAll() {
    {
        CLockGuard guard(s_lock);
        s_unflushed = 0;
    }
    ExeArchiveSetAutoFlush(s_archive, true);
}

// After a flush that covered the stores numbered up to covered: their
// records are dropped. True when there were any.
bool DropDurable(uint32_t covered) {
    ASSERT(s_lock.IsHeld());
    bool any = false;
    while (WorkRec* rec = s_stored.Head()) {
        if (int32_t(rec->storeNumber - covered) > 0)
            break;
        DropRec(rec);
        any = true;
    }
    return any;
}

uint32_t FlushThread(void*) {
    for (;;) {
        uint32_t wait = 0;
        uint32_t covered = 0;
        {
            CLockGuard guard(s_lock);
            if (s_flushStop)
                break;
            int32_t flushIn;
            if (!s_unflushed)
                wait = OS_WAIT_INFINITE;
            else if (!GroupDue(&flushIn))
                wait = uint32_t(std::min(flushIn, FC_FLUSH_DELAY_MS));  // the clock may jump
            if (!wait) {
                covered = s_stores;
                s_unflushed = 0;
            }
        }
        if (wait) {
            s_flushWake.Wait(wait);
            continue;
        }
        bool durable = ExeArchiveFlushAside(s_archive);
        bool reported;
        {
            CLockGuard guard(s_lock);
            reported = durable && DropDurable(covered);
            s_flushFailed = !durable;
            if (!durable) {
                // Tried again after a pause; the stores stay unreported meanwhile.
                ++s_unflushed;
                s_firstUnflushed = ExeTimeGetMs() + FC_FLUSH_RETRY_MS - FC_FLUSH_DELAY_MS;
            }
        }
        if (reported && s_listener && s_listener->onProgress)
            s_listener->onProgress(true);
    }
    return 0;
}

uint32_t CheckThread(void*) {
    for (;;) {
        WorkRec* rec = nullptr;
        {
            CLockGuard guard(s_lock);
            if (s_checkStop)
                break;
            for (WorkRec* r = s_lists[FC_LIST_BG].Tail(); r && !rec; r = s_lists[FC_LIST_BG].Prev(r))
                if (Checkable(r))
                    rec = r;
            if (rec)
                rec->stepping = true;
        }
        if (!rec) {
            s_checkWake.Wait(OS_WAIT_INFINITE);
            continue;
        }
        Decompress(rec);  // a bad download is asked for again
        CLockGuard guard(s_lock);
        rec->stepping = false;
        rec->inHand = rec->data || rec->savedDataOnDisk;
        WakeTimer();
    }
    return 0;
}

int32_t BgTimer(void*) {
    if (!TakeRunFlag())
        return 1;
    // The flush thread flushes the stores (see the top).
    ExeArchiveSetAutoFlush(s_archive, false);
    int result = RUN_FINISHED;
    for (unsigned n = 0; result == RUN_FINISHED && n < FC_STORES_PER_RUN; ++n)
        result = Run(FC_LIST_BG, false, false);
    bool throttled;
    {
        CLockGuard guard(s_lock);
        s_running = false;
        throttled = s_throttle;
    }
    if (s_listener && s_listener->onProgress)
        s_listener->onProgress(false);
    if (result == RUN_WAIT)
        return throttled ? 1 : 0;
    return result == RUN_FINISHED ? 0 : EXE_TIMER_STOPPED;  // there may be more to store
}

void OnContextExit(const EventHdr*, const void*) {
    WaitRunFlag();
    while (Run(FC_LIST_FG, true, true) == RUN_FINISHED) {
    }
    {
        CLockGuard guard(s_lock);
        s_clientContext = nullptr;
        s_running = false;
    }
}

void InitList(unsigned list) {
    s_lists[list].Init(MemberOffset(&WorkRec::workLink));
    for (unsigned p = 0; p < FILECLI_NUM_PRIORITY; ++p) {
        WorkRec* m = &s_markers[list][p];
        m->marker = true;
        m->priority = p;
        m->list = list;
        s_lists[list].InsertTail(m);
    }
}

}  // namespace

void FileCliSetBloatProcs(const FileCliBloatProcs* procs) {
    CLockGuard guard(s_lock);
    s_bloatProcs = procs;
}

void FcArchiveAttachContext() {
    EventContext* context = ActiveContext();
    ASSERT(context);
    {
        CLockGuard guard(s_lock);
        s_clientContext = context;
    }
    EventRegisterHandler(EVENT_QUIT, OnContextExit, 0);
}

void FcArchiveInit(CExeArchive* archive, PropContext* context, const FcArchiveListener* listener) {
    ASSERT(archive);
    CLockGuard guard(s_lock);
    ASSERT(!s_archive);
    s_archive = archive;
    s_listener = listener;
    s_floor = 0;
    s_throttle = false;
    s_running = false;
    s_pending.Init(MemberOffset(&WorkRec::hashLink));
    s_pendingCount = 0;
    s_storedCount = 0;
    s_unflushed = 0;
    s_flushFailed = false;
    for (unsigned list = 0; list < FC_LISTS; ++list)
        InitList(list);
    s_stored.Init(MemberOffset(&WorkRec::workLink));
    s_flushStop = false;
    s_flushThread = ThreadCreate(FlushThread, nullptr, u"FcFlush");
    s_checkStop = false;
    s_checkThread = ThreadCreate(CheckThread, nullptr, u"FcCheck");
    ExeTimerCreate(&s_bgTimer, BgTimer, EXE_TIMER_STOPPED, nullptr, context);
}

void FcArchiveStop() {
    CExeTimer* timer;
    {
        CLockGuard guard(s_lock);
        ASSERT(!s_clientContext);
        if (!s_archive)
            return;
        timer = s_bgTimer;
        s_bgTimer = nullptr;
    }
    if (timer)
        ExeTimerDestroy(timer, EXE_TIMER_DESTROY_WAIT);
    {
        CLockGuard guard(s_lock);
        s_flushStop = true;
        s_checkStop = true;
    }
    s_flushWake.Set();
    s_checkWake.Set();
    OsWaitAndClose(s_flushThread);
    OsWaitAndClose(s_checkThread);
    s_flushThread = nullptr;
    s_checkThread = nullptr;
    WaitRunFlag();
    for (;;) {
        int bg = Run(FC_LIST_BG, true, false);
        int fg = bg == RUN_IDLE ? Run(FC_LIST_FG, true, false) : RUN_FINISHED;
        if (bg == RUN_IDLE && fg == RUN_IDLE)
            break;
        if (bg == RUN_WAIT || fg == RUN_WAIT)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FlushAll();  // what the flush thread left
    {
        CLockGuard guard(s_lock);
        while (WorkRec* rec = s_stored.Head())
            DropRec(rec);
    }
    CLockGuard guard(s_lock);
    ASSERT(!s_pending.Head());
    for (unsigned list = 0; list < FC_LISTS; ++list)
        s_lists[list].UnlinkAll();
    s_pending.Destroy();
    s_archive = nullptr;
    s_listener = nullptr;
    s_running = false;
}

void FcArchiveSetMode(unsigned priorityFloor, bool throttle) {
    CLockGuard guard(s_lock);
    s_floor = priorityFloor;
    s_throttle = throttle;
    WakeTimer();
    s_checkWake.Set();
}

int FcArchiveCheck(unsigned priority, uint32_t fileId, uint32_t baseId, uint32_t* deltaBase,
                   bool* inHand) {
    ASSERT(priority < FILECLI_NUM_PRIORITY);
    ASSERT(int32_t(fileId) > 0);
    ASSERT(int32_t(baseId) > 0);
    ASSERT(deltaBase && inHand);
    bool exists;
    {
        CLockGuard guard(s_lock);
        WorkRec* rec = FindRec(fileId);
        // A stored file waits only for its flush: nothing to raise.
        if (rec && rec->stored) {
            *deltaBase = rec->deltaBase;
            *inHand = true;
            return 0;
        }
        exists = rec != nullptr;
    }
    if (exists) {
        // Its dependencies are raised with it, so it is not stored before them.
        CArray<FcDepPair> list;
        list.Add({fileId, baseId});
        FcDepSortState* state = nullptr;
        FcDepSort(&list, &state, false);
        FcDepSortFree(state);
        CLockGuard guard(s_lock);
        if (WorkRec* rec = FindRec(fileId)) {
            bool moved = false;
            auto raise = [&](WorkRec* r) {
                if (r->priority >= priority || r->stored)
                    return;
                r->priority = priority;
                PlaceRec(r, r->list);
                moved = true;
            };
            raise(rec);
            for (const FcDepPair& pair : list)
                if (WorkRec* dep = FindRec(pair.fileId))
                    raise(dep);
            if (moved)
                WakeTimer();
            *deltaBase = rec->deltaBase;
            *inHand = rec->inHand;
            return 0;
        }
    }

    CLockGuard guard(s_lock);
    ASSERT(s_archive);
    if (WorkRec* rec = FindRec(fileId)) {  // made meanwhile by another thread
        *deltaBase = rec->deltaBase;
        *inHand = rec->inHand;
        return 0;
    }
    uint32_t lowest = 0, highest = 0;
    if (ExeArchiveHasStream(s_archive, fileId, 0)) {
        ExeArchiveGetLinkedIds(s_archive, fileId, &lowest, &highest);
        if (lowest == std::min(baseId, fileId) && highest == std::max(baseId, fileId))
            return 1;
    }

    // Clean up what the archive holds for the base id; what is left of an
    // older version becomes the delta base.
    uint32_t delta = 0;
    uint32_t look = baseId;
    for (unsigned looks = 0;; ++looks) {
        if (looks == FC_CLEANUP_LOOKS_MAX) {
            LogMsg(2, "FcArchive: links of base id %#x do not settle", baseId);
            break;
        }
        ExeArchiveGetLinkedIds(s_archive, look, &lowest, &highest);
        if (!highest) {
            if (look == baseId) {
                look = baseId | FILE_ID_RESERVED_BIT;
                continue;
            }
            break;
        }
        bool lowPlain = !(lowest & FILE_ID_RESERVED_BIT);
        bool highPlain = !(highest & FILE_ID_RESERVED_BIT);
        if (lowPlain && lowest < baseId) {
            ExeArchiveDeleteFile(s_archive, lowest);
            continue;
        }
        if (highPlain && highest > fileId) {
            ExeArchiveDeleteFile(s_archive, highest);
            continue;
        }
        if (lowPlain && lowest != fileId) {
            KeepAsOld(lowest);
            if (highPlain && highest != fileId && highest != lowest)
                KeepAsOld(highest);
            continue;
        }
        if (highPlain && highest != fileId) {
            KeepAsOld(highest);
            continue;
        }
        if (highest == fileId)
            break;
        if (!ExeArchiveHasStream(s_archive, look, 0)) {
            ExeArchiveDeleteFile(s_archive, highest);
            continue;
        }
        uint32_t highPlainId = highest & ~FILE_ID_RESERVED_BIT;
        uint32_t lowPlainId = lowest & ~FILE_ID_RESERVED_BIT;
        if (highPlainId < fileId)
            delta = highPlainId;
        else if (lowPlainId < fileId)
            delta = lowPlainId;
        break;
    }

    auto* rec = new WorkRec;
    rec->SetValue(fileId);
    rec->baseId = baseId;
    rec->priority = priority;
    rec->deltaBase = delta;
    s_pending.Add(rec);
    s_pending.FitSlots(++s_pendingCount);  // downloads can number a million
    PlaceRec(rec, FC_LIST_BG);
    if (ExeArchiveHasStream(s_archive, fileId, FC_SAVED_STREAM)) {
        rec->savedDataOnDisk = true;
        rec->inHand = true;
        if (priority >= s_floor)
            WakeTimer();
    }
    *deltaBase = delta;
    *inHand = rec->inHand;
    return 0;
}

bool FcArchiveReceive(uint32_t fileId, uint32_t deltaBase, uint32_t crc, uint32_t uncompressedBytes,
                      uint32_t compressedBytes, void* data) {
    ASSERT(data);
    CLockGuard guard(s_lock);
    WorkRec* rec = s_archive ? FindRec(fileId) : nullptr;
    // Sizes come from a server: a stream never exceeds what it expands to.
    if (!rec || rec->inHand || rec->stepping || rec->bloatState || !uncompressedBytes ||
        uncompressedBytes > FC_FILE_MAX_BYTES || !compressedBytes ||
        compressedBytes > uncompressedBytes) {
        LogMsg(2, "FcArchive: file %#x (%u of %u bytes) was not expected", fileId, compressedBytes,
               uncompressedBytes);
        MemFree(data);
        return false;
    }
    if (deltaBase != rec->deltaBase) {
        CloseDelta(rec);
        rec->deltaBase = deltaBase;
    }
    if (rec->deltaBase && !rec->deltaOpened &&
        !ExeArchiveOpenFile(s_archive, rec->deltaBase | FILE_ID_RESERVED_BIT, 0, EXE_FILE_OPEN_READ,
                            &rec->deltaOpened))
        rec->deltaBase = 0;
    rec->crc = crc;
    rec->uncompressedBytes = uncompressedBytes;
    rec->compressedBytes = compressedBytes;
    rec->data = data;
    rec->inHand = true;
    if (rec->priority < s_floor) {
        SaveReceived(rec);
    } else {
        WakeTimer();
        s_checkWake.Set();
    }
    return true;
}

void FcArchiveResetPriorities() {
    CLockGuard guard(s_lock);
    if (!s_archive)
        return;
    for (unsigned list = 0; list < FC_LISTS; ++list) {
        for (WorkRec* rec : s_lists[list])
            if (!rec->marker)
                rec->priority = 0;
        for (unsigned p = 1; p < FILECLI_NUM_PRIORITY; ++p) {
            s_lists[list].Unlink(&s_markers[list][p]);
            s_lists[list].InsertTail(&s_markers[list][p]);
        }
    }
}

void FcArchivePurgeOld() {
    CArray<FcDepPair> table;
    FcDepGetAll(&table);
    std::sort(table.begin(), table.end(),
              [](const FcDepPair& a, const FcDepPair& b) { return a.baseId < b.baseId; });
    CLockGuard guard(s_lock);
    if (!s_archive)
        return;
    CArray<ArchiveEnumRecord> files;
    ExeArchiveEnumFiles(s_archive, &files);
    std::sort(files.begin(), files.end(), [](const ArchiveEnumRecord& a, const ArchiveEnumRecord& b) {
        return a.lowestId < b.lowestId;
    });
    ExeArchiveSetAutoFlush(s_archive, false);
    uint32_t lastLowest = 0;
    for (const ArchiveEnumRecord& file : files) {
        uint32_t lowest = file.lowestId;
        if (lowest == lastLowest || (lowest & FILE_ID_RESERVED_BIT) || lowest <= FC_CLIENT_BASE_MAX)
            continue;
        lastLowest = lowest;
        const FcDepPair* entry = std::lower_bound(
            table.begin(), table.end(), lowest,
            [](const FcDepPair& pair, uint32_t base) { return pair.baseId < base; });
        if (entry == table.end() || entry->baseId != lowest || entry->fileId == file.highestId)
            continue;
        KeepAsOld(lowest);
        if (file.highestId != lowest && !(file.highestId & FILE_ID_RESERVED_BIT))
            KeepAsOld(file.highestId);
    }
    ExeArchiveSetAutoFlush(s_archive, true);
}

bool FcArchivePollForeground() {
    {
        CLockGuard guard(s_lock);
        ASSERT(s_clientContext == ActiveContext());
    }
    if (!TakeRunFlag())
        return false;
    int result = Run(FC_LIST_FG, false, false);
    GiveRunFlag();
    return result == RUN_FINISHED;
}
