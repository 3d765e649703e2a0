// Archives of the file manager.
//
// Objects. A CExeArchive is the one open object of a data archive file: a
// common file record in the table of open files (so a path is an archive or
// a stand-alone file, never both), the archive container that models the
// file, and a table of open-file records. An open-file record stands for
// one open stream: keyed by its unique stream id (the MFT index of the
// stream's entry), it holds the stream's current buffer, which every reader
// of the stream shares.
//
// References. Callers hold an archive through opens (ExeArchiveOpen and
// ExeArchiveAddRef, undone by ExeArchiveRelease); the last one closes it.
// The object itself stays in memory while anything refers to it: the opens
// together, every open-file record, and every read in flight. A caller
// whose open or write set its `opened` flag holds one reference on the
// stream's record, given back by ExeArchiveCloseFile.
//
// I/O. The container does its table and stream writes through a disk of its
// own on the same path (its own descriptor, written and made durable
// synchronously), so its write order, and the rule that the header never
// names tables that are not durable, hold exactly as the container states
// them. Stream reads go through the platform file instead, asynchronously:
// opening a stream issues the read of its stored bytes with the entry's
// CRC-32 as the expected CRC; a lock waits for it with the lock released,
// then reads the trailer and expands a compressed payload into a new buffer
// that replaces the record's (a buffer's bytes never change while locked).
//
// Records go stale. Deleting or relinking a file can free the entries of
// streams that are open: their records leave the index (key 0) but stay
// alive for their holders, so a later stream that reuses the entry gets a
// record of its own. A caller that asks after such a stream has deleted it
// while it was open: that is logged and asserted.
//
// Archive contents are outside input: a stream whose bytes fail their CRC,
// whose trailer is bad, whose payload does not expand, or which is too large
// to hold reads as empty, is logged, and makes a writable archive ask for a
// repair at its next open. A store that the container cannot make returns
// false and leaves the archive and the stream's buffer as they were.
//
// Bulk copies bring another archive's streams over file by file: each
// stream goes, stored bytes unchanged, under the file's working id (its
// highest id with FILE_ID_RESERVED_BIT), and once a file is complete there
// its ids are moved onto the copy. A file the destination holds in part is
// copied whole, and one it holds under a higher id is left alone, so a copy
// never leaves a file with streams of two versions or fewer streams than
// before. A file whose copy failed keeps what the destination had.
//
// Changes and flushes. Every change to an archive (a store, link, delete,
// auto-flush switch, bulk-copy step) is made under the archive's change
// lock, taken before the file manager's lock and never with it held. A
// flush makes the disk durable twice (tables, then header); those syncs run
// with the file manager's lock given up, so reads, opens and checks by
// other threads go on meanwhile. A flush within a change keeps the change
// lock, so every other change waits until it is done. A flush aside
// (ExeArchiveFlushAside) gives up the change lock too while the disk syncs:
// changes go on between its steps and wait for the next flush. Its flush
// lock, taken before the change lock, lets one such flush run at a time,
// and turning auto flush on takes it too, so no change flushes in the
// middle of one. A store is still reported done (and a flush as durable)
// only after its syncs. Flushes that do not come from a change (open,
// close) sync with the file manager's lock held.
//
// Assertions that callers' misuse can fail are raised with the lock given
// up, so a test that catches them leaves the file manager usable.
#include "base/rtl/exe/exearchive.h"

#include <algorithm>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/exe/archivefmt.h"
#include "base/rtl/exe/exearchivepriv.h"
#include "base/rtl/exe/exefile.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"

namespace {

constexpr uint32_t STALE_KEY = 0;  // the key of a record whose entry was freed
// The largest stream held in one buffer: head and pad fit beside it under
// the allocation cap.
constexpr uint32_t MAX_BUFFER_BYTES = 0x7FFF0000;
constexpr uint64_t COPY_THROTTLE_BYTES = 0x4000000;  // reads in flight during a bulk copy

}  // namespace

COpenFile::COpenFile(CExeArchive* archive, uint32_t fileId, unsigned stream, CExeBuffer* buffer)
    : CHandleObject(1), m_archive(archive), m_fileId(fileId), m_stream(uint8_t(stream)),
      m_buffer(buffer) {
    archive->AddRef();
}

COpenFile::~COpenFile() {
    m_link.Unlink();
    m_buffer->Release();
    m_archive->Release();
}

CExeArchive::~CExeArchive() {
    ASSERT(!m_archiveMgr);
    m_hashTable.Destroy();
}

CChangeGuard::CChangeGuard(CExeArchive* archive) : m_changeLock(archive->m_disk.m_changeLock) {
    // The other order could meet a flush that waits for the file manager's
    // lock while holding the change lock.
    ASSERT(!ExeIoGetLock().IsHeld());
    m_changeLock.Enter();
    ExeIoGetLock().Enter();
}

CChangeGuard::~CChangeGuard() {
    ExeIoGetLock().Leave();
    m_changeLock.Leave();
}

namespace {

CCritSection& Lock() {
    return ExeIoGetLock();
}

COpenFile* FindRecord(CExeArchive* archive, uint32_t mftIndex) {
    return mftIndex ? archive->m_hashTable.Find(CHashKeyDirect(mftIndex)) : nullptr;
}

// The live record of (fileId, stream), or null.
COpenFile* FindStreamRecord(CExeArchive* archive, uint32_t fileId, unsigned stream) {
    return FindRecord(archive, ExeArchiveFindStream(archive->m_archiveMgr, fileId, stream));
}

// The record a caller's open of (fileId, stream) refers to: the live one,
// or one that went stale under the same id.
COpenFile* FindHeldRecord(CExeArchive* archive, uint32_t fileId, unsigned stream) {
    if (COpenFile* record = FindStreamRecord(archive, fileId, stream))
        return record;
    for (COpenFile* record : archive->m_hashTable) {
        if (record->GetValue() == STALE_KEY && record->m_fileId == fileId &&
            record->m_stream == stream)
            return record;
    }
    return nullptr;
}

// After a delete or a link: records whose entry no longer holds their
// stream leave the index.
void DetachStaleRecords(CExeArchive* archive) {
    CArray<COpenFile*> stale;
    for (COpenFile* record : archive->m_hashTable) {
        uint32_t key = record->GetValue();
        if (key != STALE_KEY &&
            ExeArchiveFindStream(archive->m_archiveMgr, record->m_fileId, record->m_stream) != key)
            stale.Add(record);
    }
    for (COpenFile* record : stale) {
        record->m_link.Unlink();
        record->SetValue(STALE_KEY);
        archive->m_hashTable.Add(record);
    }
}

void CheckArchive(CExeArchive* archive, uint32_t fileId) {
    ASSERT(archive);
    ASSERT(fileId != FILE_ID_UNUSED);
    ASSERT(archive->m_archiveMgr);
}

void MarkCorrupt(CExeBuffer* buffer) {
    buffer->m_error = 1;
    buffer->m_totalBytes = 0;
    buffer->m_extraBytes = 0;
    MemZero(buffer->Data(), 3);  // reads as empty text too
}

// Opens the stream for reading: shares the open record, or makes one and
// starts the read of its stored bytes. False when the stream is not stored.
bool OpenStream(CExeArchive* archive, uint32_t fileId, unsigned stream) {
    uint32_t index, size, extraBytes;
    if (!ArchiveGetStreamInfo(archive->m_archiveMgr, fileId, stream, &index, &size, &extraBytes))
        return false;
    if (COpenFile* record = FindRecord(archive, index)) {
        record->AddRef();
        return true;
    }
    CExeBuffer* buffer;
    if (size >= MAX_BUFFER_BYTES) {
        // The tables claim more than any stream the client stores.
        LogMsg(2, "File 0x%x stream 0x%x is corrupt", fileId, stream);
        buffer = CExeBuffer::Create(0, 0);
        buffer->m_error = 1;
    } else {
        buffer = CExeBuffer::Create(size, extraBytes);
    }
    auto* record = new COpenFile(archive, fileId, stream, buffer);
    record->SetValue(index);
    archive->m_hashTable.Add(record);
    if (buffer->m_totalBytes) {
        uint64_t offset;
        uint32_t crc;
        ArchiveGetEntryPlacement(archive->m_archiveMgr, index, &offset, &crc);
        buffer->Read(archive, offset, crc);
    }
    return true;
}

enum StoreHow {
    STORE_PACKED,  // content, compressed when that pays
    STORE_RAW,     // content as it is
    STORE_STORED,  // stored bytes with their trailer, as another archive holds them
    STORE_ENCODED, // stored bytes made here from the content the caller gave
};

// Stores a stream, keeps its open record's buffer up to date and gives the
// caller a reference on the record when *opened is clear. False when the
// container refused; nothing has changed then.
// STORE_ENCODED takes the content as well, for the readers' buffer.
bool StoreStream(CExeArchive* archive, uint32_t fileId, unsigned stream, const void* data,
                 uint32_t bytes, uint32_t extraBytes, StoreHow how, uint32_t* opened,
                 const void* content = nullptr, uint32_t contentBytes = 0) {
    CArchiveContainer* c = archive->m_archiveMgr;
    uint32_t index = how == STORE_STORED || how == STORE_ENCODED
                         ? ArchiveWriteStream(c, fileId, stream, data, bytes, extraBytes)
                         : ArchiveStoreContent(c, fileId, stream, data, bytes, how == STORE_RAW);
    if (!index)
        return false;
    archive->m_modified = true;

    COpenFile* record = FindRecord(archive, index);
    const bool callerNeedsRef = opened && !*opened;
    if (!record && !callerNeedsRef)
        return true;  // nobody holds the stream open: no buffer to keep
    // Readers get the content as it was given, without expanding it again.
    if (how == STORE_ENCODED) {
        data = content;
        bytes = contentBytes;
    }
    CExeBuffer* buffer = CExeBuffer::Create(bytes, how == STORE_STORED ? extraBytes : 0);
    if (bytes)
        MemCopy(buffer->Data(), data, bytes);
    if (record) {
        record->m_buffer->Release();  // a reader that has it locked keeps it
        record->m_buffer = buffer;
        if (callerNeedsRef)
            record->AddRef();
    } else {
        record = new COpenFile(archive, fileId, stream, buffer);
        record->SetValue(index);
        archive->m_hashTable.Add(record);
    }
    if (callerNeedsRef)
        *opened = 1;
    return true;
}

// One try at locking the record's content: null with *retry when its
// buffer was replaced while the lock was given up.
const void* LockRecord(CExeArchive* archive, COpenFile* record, uint32_t* bytes, bool* retry) {
    CCritSection& lock = Lock();
    const uint32_t fileId = record->m_fileId;
    const unsigned stream = record->m_stream;
    CExeBuffer* buffer = record->m_buffer;
    buffer->Lock();
    buffer->WaitRead();
    if (buffer != record->m_buffer) {  // a write or another lock replaced it
        buffer->Unlock();
        *retry = true;
        return nullptr;
    }
    uint32_t contentBytes = 0;
    bool compressed = false;
    bool good = !buffer->m_error;
    if (good && buffer->m_extraBytes) {
        good = ArchiveStreamContentBytes(buffer->Data(), buffer->m_totalBytes,
                                         buffer->m_extraBytes, &contentBytes, &compressed) &&
               contentBytes < MAX_BUFFER_BYTES;
    }
    if (good && buffer->m_extraBytes) {
        uint32_t payload = buffer->m_totalBytes - buffer->m_extraBytes;
        CExeBuffer* expanded = nullptr;
        if (!compressed) {
            // No compression record: the payload is the content. A new
            // buffer keeps the invariant that a record's buffer has no
            // trailer once it has been locked.
            expanded = CExeBuffer::Create(payload, 0);
            MemCopy(expanded->Data(), buffer->Data(), payload);
        } else {
            // Expanding can take long; the locked buffer stays as it is
            // meanwhile, so other callers need not wait.
            lock.Leave();
            expanded = CExeBuffer::Create(contentBytes, 0);
            good = CmpDecompress(expanded->Data(), contentBytes, buffer->Data(), payload,
                                 nullptr, 0);
            lock.Enter();
            if (good && buffer != record->m_buffer) {
                expanded->Release();
                buffer->Unlock();
                *retry = true;
                return nullptr;
            }
        }
        if (good) {
            record->m_buffer = expanded;  // the record's reference moves over
            expanded->Lock();
            buffer->Unlock();
            buffer->Release();  // the record's old reference
            *bytes = contentBytes;
            return expanded->Data();
        }
        expanded->Release();
    }
    if (!good) {
        LogMsg(2, "File 0x%x stream 0x%x is corrupt", fileId, stream);
        MarkCorrupt(buffer);
        if (archive->m_writable && archive->m_archiveMgr)
            ArchiveRequestRepair(archive->m_archiveMgr);
    }
    *bytes = buffer->m_totalBytes;
    return buffer->Data();
}

// Waits for the stream's read and returns its content, locked. Corrupt
// streams give 0 bytes. Entered and left with the lock held.
const void* ReadStream(CExeArchive* archive, uint32_t fileId, unsigned stream, uint32_t* bytes,
                       bool* missing) {
    ASSERT(Lock().IsHeld());
    for (;;) {
        COpenFile* record = FindHeldRecord(archive, fileId, stream);
        if (!record) {
            *missing = true;
            return nullptr;
        }
        record->AddRef();  // the lock is given up on the way
        bool retry = false;
        const void* data = LockRecord(archive, record, bytes, &retry);
        record->Release();
        if (!retry)
            return data;
    }
}

// Takes the archive's last open: reports streams still open, then closes
// the container and the file. Entered with the lock held, left without it.
void CloseArchive(CExeArchive* archive) {
    CCritSection& lock = Lock();
    ASSERT(lock.IsHeld());
    bool open = archive->m_hashTable.Head() != nullptr;
    if (open) {
        LogMsg(2, "Open files");
        for (COpenFile* record : archive->m_hashTable)
            LogMsg(2, "File 0x%x:0x%x", record->m_fileId, record->m_stream);
        lock.Leave();
        ASSERT_TEXT(!open, "!m_hashTable.Head()");
        return;
    }
    archive->m_openCount = 0;
    uint64_t end = ArchiveContainerClose(archive->m_archiveMgr);
    archive->m_archiveMgr = nullptr;
    archive->m_disk.m_file.Close();
    // Reads still in flight hold the platform file until they have run.
    FileClose(archive->m_conn, archive->m_modified ? end : IO_FILE_DONT_TRUNCATE);
    archive->m_conn = nullptr;
    archive->m_tableLink.Unlink();  // the path may be opened again at once
    archive->Release();
    lock.Leave();
}

}  // namespace

CExeArchive* ExeArchiveOpen(const char16_t* fullPath, uint32_t flags, ArchiveProgressProc progress,
                            void* user, uint32_t* error) {
    ASSERT(fullPath);
    ASSERT(error);
    CCritSection& lock = Lock();
    lock.Enter();
    if (CExeFileRecord* open = ExeFileRecordFind(fullPath)) {
        CExeArchive* archive = nullptr;
        if (open->m_kind != EXE_FILE_KIND_ARCHIVE) {
            *error = EXE_FILE_ERROR_OPEN;
        } else if ((flags & EXE_FILE_OPEN_WRITE) && open->m_openError) {
            *error = open->m_openError;
        } else if ((flags & EXE_FILE_OPEN_WRITE) &&
                   !static_cast<CExeArchive*>(open)->m_writable) {
            *error = EXE_FILE_ERROR_OPEN;  // open for reading only, as its first opener asked
        } else {
            archive = static_cast<CExeArchive*>(open);
            ++archive->m_openCount;
            *error = FILE_SUCCESS;
        }
        lock.Leave();
        return archive;
    }

    auto* archive = new CExeArchive;
    uint32_t openFlags = (flags & EXE_FILE_OPEN_WRITE ? uint32_t(EXE_OPEN_WRITE) : 0u) |
                         (flags & EXE_OPEN_READ_ONLY);
    uint32_t openError = FILE_SUCCESS;
    uint64_t size = 0, time = 0;
    CW9xFile* conn = ExeOpenFile(fullPath, ExeIoNotify, &openError, openFlags, 0,
                                 static_cast<CExeFileRecord*>(archive), &size, &time);
    if (!conn) {
        *error = openError;
        archive->Release();
        lock.Leave();
        return nullptr;
    }
    ExeFileRecordInit(archive, fullPath, EXE_FILE_KIND_ARCHIVE, conn, openError, time);
    // Writing needs both the caller's request and a file the platform could
    // open for writing. A reader must never write: a damaged archive opened
    // for reading is refused, not replaced by a fresh empty one.
    archive->m_writable = openError == FILE_SUCCESS && (flags & EXE_FILE_OPEN_WRITE);
    if (!archive->m_disk.m_file.Open(fullPath, archive->m_writable))
        archive->m_archiveMgr =
            ArchiveContainerOpen(&archive->m_disk, size, archive->m_writable, progress, user);
    if (!archive->m_archiveMgr) {
        LogMsgW(2, u"Archive %s could not be opened", fullPath);
        *error = EXE_FILE_ERROR_ARCHIVE;
        archive->m_disk.m_file.Close();
        archive->Release();  // closes the platform file and leaves the table
        lock.Leave();
        return nullptr;
    }
    *error = FILE_SUCCESS;
    lock.Leave();
    return archive;
}

void ExeArchiveAddRef(CExeArchive* archive) {
    ASSERT(archive);
    CLockGuard guard(Lock());
    ASSERT(archive->m_openCount);
    ++archive->m_openCount;
}

void ExeArchiveRelease(CExeArchive* archive) {
    ASSERT(archive);
    CCritSection& lock = Lock();
    lock.Enter();
    ASSERT(archive->m_openCount);
    if (archive->m_openCount > 1) {
        --archive->m_openCount;
        lock.Leave();
        return;
    }
    CloseArchive(archive);
}

bool ExeArchiveIsWritable(CExeArchive* archive) {
    ASSERT(archive);
    return archive->m_writable;  // fixed at open
}

uint64_t ExeArchiveGetTime(CExeArchive* archive) {
    ASSERT(archive);
    CLockGuard guard(Lock());
    uint64_t time = archive->m_time;
    return time;
}

uint32_t ExeArchiveOpenFile(CExeArchive* archive, uint32_t fileId, unsigned stream,
                            uint32_t flags, uint32_t* opened) {
    CheckArchive(archive, fileId);
    ASSERT(stream < 256);
    CCritSection& lock = Lock();
    CLockGuard guard(lock);
    uint32_t result = 1;
    if (flags & EXE_FILE_OPEN_READ) {
        ASSERT(opened);
        ExeThrottleWait();
        ASSERT(!*opened);
        if (OpenStream(archive, fileId, stream))
            *opened = 1;
        else if (!(flags & EXE_FILE_OPEN_WRITE))
            result = 0;
    } else if (!(flags & EXE_FILE_OPEN_WRITE)) {
        result = ExeArchiveFindStream(archive->m_archiveMgr, fileId, stream) != 0;
    }
    return result;
}

void ExeArchiveCloseFile(CExeArchive* archive, uint32_t fileId, unsigned stream,
                         uint32_t* opened) {
    CheckArchive(archive, fileId);
    ASSERT(opened);
    if (!*opened)
        return;
    CCritSection& lock = Lock();
    COpenFile* record;
    {
        CLockGuard guard(lock);
        record = FindHeldRecord(archive, fileId, stream);
        if (record)
            record->Release();
        *opened = 0;
    }
    ASSERT_TEXT(record, "open file");
}

bool ExeArchiveIsReady(CExeArchive* archive, uint32_t fileId, unsigned stream) {
    CheckArchive(archive, fileId);
    CCritSection& lock = Lock();
    COpenFile* record;
    bool ready;
    {
        CLockGuard guard(lock);
        record = FindStreamRecord(archive, fileId, stream);
        ready = record && record->m_buffer->m_op != OP_READING;
        if (!record)
            LogMsg(2, "File 0x%x stream 0x%x deleted while open for reading", fileId, stream);
    }
    ASSERT_TEXT(record, "open file");
    return ready;
}

const void* ExeArchiveLockFile(CExeArchive* archive, uint32_t fileId, unsigned stream,
                               uint32_t* bytes) {
    CheckArchive(archive, fileId);
    ASSERT(bytes);
    CCritSection& lock = Lock();
    bool missing;
    const void* data;
    {
        CLockGuard guard(lock);
        missing = false;
        data = ReadStream(archive, fileId, stream, bytes, &missing);
        if (missing)
            LogMsg(2, "File 0x%x stream 0x%x deleted while open for reading", fileId, stream);
    }
    ASSERT_TEXT(!missing, "open file");
    return data;
}

bool ExeArchiveWriteFile(CExeArchive* archive, uint32_t fileId, unsigned stream, const void* data,
                         uint32_t bytes, uint32_t flags, uint32_t* opened) {
    CheckArchive(archive, fileId);
    ASSERT(stream < 256);
    ASSERT(data || !bytes);
    ASSERT(archive->m_writable);
    if (flags & EXE_ARCHIVE_WRITE_RAW) {
        CChangeGuard guard(archive);
        ExeThrottleWait();
        return StoreStream(archive, fileId, stream, data, bytes, 0, STORE_RAW, opened);
    }
    // Compressing takes long: it is done before the file manager's lock is
    // taken, so reads and writes of other streams go on meanwhile.
    CArray<uint8_t> encoded;
    uint32_t extraBytes = 0;
    ArchiveStreamEncode(data, bytes, false, &encoded, &extraBytes);
    CChangeGuard guard(archive);
    ExeThrottleWait();
    return StoreStream(archive, fileId, stream, encoded.Ptr(), encoded.Count(), extraBytes,
                       STORE_ENCODED, opened, data, bytes);
}

bool ExeArchiveWritePacked(CExeArchive* archive, uint32_t fileId, unsigned stream,
                           const void* data, uint32_t bytes, const void* packed,
                           uint32_t packedBytes, uint32_t* opened) {
    CheckArchive(archive, fileId);
    ASSERT(stream < 256);
    ASSERT(data || !bytes);
    ASSERT(packed || !packedBytes);
    ASSERT(archive->m_writable);
    CArray<uint8_t> encoded;
    uint32_t extraBytes = 0;
    ArchiveStreamEncodePacked(data, bytes, packed, packedBytes, &encoded, &extraBytes);
    CChangeGuard guard(archive);
    ExeThrottleWait();
    return StoreStream(archive, fileId, stream, encoded.Ptr(), encoded.Count(), extraBytes,
                       STORE_ENCODED, opened, data, bytes);
}

bool ExeArchiveHasStream(CExeArchive* archive, uint32_t fileId, unsigned stream) {
    CheckArchive(archive, fileId);
    CLockGuard guard(Lock());
    bool has = ExeArchiveFindStream(archive->m_archiveMgr, fileId, stream) != 0;
    return has;
}

int ExeArchiveDeleteFile(CExeArchive* archive, uint32_t fileId) {
    CheckArchive(archive, fileId);
    ASSERT(archive->m_writable);
    CChangeGuard guard(archive);
    int deleted = ArchiveDeleteFile(archive->m_archiveMgr, fileId);
    if (deleted) {
        archive->m_modified = true;
        DetachStaleRecords(archive);
    }
    return deleted;
}

int ExeArchiveLinkFile(CExeArchive* archive, uint32_t linkId, uint32_t existingId) {
    CheckArchive(archive, linkId);
    ASSERT(existingId != FILE_ID_UNUSED);
    ASSERT(archive->m_writable);
    CChangeGuard guard(archive);
    int linked = ArchiveLinkFile(archive->m_archiveMgr, linkId, existingId);
    if (linked && linkId != existingId) {
        archive->m_modified = true;
        DetachStaleRecords(archive);
    }
    return linked;
}

void ExeArchiveGetLinkedIds(CExeArchive* archive, uint32_t fileId, uint32_t* lowest,
                            uint32_t* highest) {
    CheckArchive(archive, fileId);
    CLockGuard guard(Lock());
    ArchiveGetLinkedIds(archive->m_archiveMgr, fileId, lowest, highest);
}

void ExeArchiveSetAutoFlush(CExeArchive* archive, bool on) {
    ASSERT(archive && archive->m_archiveMgr);
    ASSERT(!archive->m_disk.m_changeLock.IsHeld());
    if (!on) {
        CChangeGuard guard(archive);
        ArchiveSetAutoFlush(archive->m_archiveMgr, false);
        return;
    }
    // Turning it on flushes, which must not meet a flush aside between its steps.
    CLockGuard flushGuard(archive->m_disk.m_flushLock);
    CChangeGuard guard(archive);
    ArchiveSetAutoFlush(archive->m_archiveMgr, true);
}

bool ExeArchiveFlushAside(CExeArchive* archive) {
    ASSERT(archive && archive->m_archiveMgr);
    ASSERT(archive->m_writable);
    CExeArchiveDisk& disk = archive->m_disk;
    ASSERT(!disk.m_changeLock.IsHeld());
    CLockGuard flushGuard(disk.m_flushLock);
    CArchiveContainer* c = archive->m_archiveMgr;
    CExeArchiveDisk::SyncPlan plan;
    {
        CChangeGuard guard(archive);
        if (ArchiveGetAutoFlush(c))
            return ArchiveFlush(c);
        bool running = false;
        if (!ArchiveFlushStart(c, &running) || !running)
            return running || !ArchiveGetIoError(c);
        plan = disk.PlanSync();
    }
    int error = disk.SyncAside(plan);
    const char* what = "flushing the tables";
    if (!error) {
        CChangeGuard guard(archive);
        error = ArchiveFlushPointHeader(c);
        what = "writing the header";
        plan = disk.PlanSync();
    }
    if (!error) {
        error = disk.SyncAside(plan);
        what = "flushing the header";
    }
    CChangeGuard guard(archive);
    return ArchiveFlushFinish(c, error, what);
}

void ExeArchiveEnumFiles(CExeArchive* archive, CArray<ArchiveEnumRecord>* records) {
    ASSERT(archive && archive->m_archiveMgr);
    CLockGuard guard(Lock());
    ArchiveEnumFiles(archive->m_archiveMgr, records);
}

// ---------------------------------------------------------------------------
// Bulk copy
// ---------------------------------------------------------------------------

namespace {

struct CopyItem {
    ArchiveEnumRecord rec;
    bool copy;  // to be copied
    bool last;  // the file's stream stored last in the source: its copy completes the file
};

bool ByFileAndStream(const ArchiveEnumRecord& a, const ArchiveEnumRecord& b) {
    return a.lowestId != b.lowestId ? a.lowestId < b.lowestId : a.stream < b.stream;
}

bool SameFileAndStream(const ArchiveEnumRecord& a, const ArchiveEnumRecord& b) {
    return a.lowestId == b.lowestId && a.stream == b.stream;
}

// Decides what to copy: the streams the destination lacks, of whole files.
// Returns the bytes to copy.
uint64_t MarkCopies(CArray<CopyItem>* items, CArray<ArchiveEnumRecord>* destination) {
    std::sort(items->begin(), items->end(),
              [](const CopyItem& a, const CopyItem& b) { return ByFileAndStream(a.rec, b.rec); });
    std::sort(destination->begin(), destination->end(), ByFileAndStream);
    uint64_t total = 0;
    unsigned d = 0;
    for (unsigned first = 0; first < items->Count();) {
        // One file: the records with the same lowest and highest id.
        unsigned end = first;
        bool missing = false, newer = false;
        CopyItem* last = nullptr;
        for (; end < items->Count() && (*items)[end].rec.lowestId == (*items)[first].rec.lowestId &&
               (*items)[end].rec.highestId == (*items)[first].rec.highestId;
             ++end) {
            const ArchiveEnumRecord& r = (*items)[end].rec;
            while (d < destination->Count() && ByFileAndStream((*destination)[d], r))
                ++d;
            if (d < destination->Count() && SameFileAndStream((*destination)[d], r))
                newer |= r.highestId < (*destination)[d].highestId;
            else
                missing = true;
            if (!last || r.offset > last->rec.offset)
                last = &(*items)[end];
        }
        for (unsigned i = first; i < end; ++i) {
            CopyItem& item = (*items)[i];
            item.copy = missing && !newer;
            item.last = item.copy && &item == last;
            if (item.copy)
                total += item.rec.size;
        }
        first = end;
    }
    return total;
}

// Reads a stream's stored bytes from the source into a buffer of their own
// (a reader's expanded buffer is no use here). Null when it is gone or
// corrupt. Entered and left with the lock held once.
CExeBuffer* ReadStored(CExeArchive* source, uint32_t fileId, unsigned stream) {
    ASSERT(Lock().IsHeld());
    uint32_t index, size, extraBytes;
    if (!ArchiveGetStreamInfo(source->m_archiveMgr, fileId, stream, &index, &size, &extraBytes))
        return nullptr;
    if (size >= MAX_BUFFER_BYTES) {
        LogMsg(2, "File 0x%x stream 0x%x is corrupt", fileId, stream);
        return nullptr;
    }
    CExeBuffer* buffer = CExeBuffer::Create(size, extraBytes);
    buffer->Lock();
    buffer->Release();  // the lock holds it
    if (size) {
        uint64_t offset;
        uint32_t crc;
        ArchiveGetEntryPlacement(source->m_archiveMgr, index, &offset, &crc);
        buffer->Read(source, offset, crc);
        buffer->WaitRead();
    }
    if (buffer->m_error) {
        LogMsg(2, "File 0x%x stream 0x%x is corrupt", fileId, stream);
        if (source->m_writable && source->m_archiveMgr)
            ArchiveRequestRepair(source->m_archiveMgr);
        buffer->Unlock();
        return nullptr;
    }
    return buffer;
}

// Copies one stream under the file's working id. False when it could not.
bool CopyStream(CExeArchive* source, CExeArchive* destination, const ArchiveEnumRecord& rec) {
    CChangeGuard guard(destination);
    ExeThrottleWait();
    bool copied = false;
    if (CExeBuffer* stored = ReadStored(source, rec.lowestId, rec.stream)) {
        copied = StoreStream(destination, rec.highestId | FILE_ID_RESERVED_BIT, rec.stream,
                             stored->Data(), stored->m_totalBytes, stored->m_extraBytes,
                             STORE_STORED, nullptr);
        stored->Unlock();
    }
    return copied;
}

// The file's copy is complete under its working id: the destination's ids
// of the file (and their kept old versions) go, and its lowest and highest
// id name the copy.
void MoveLinks(CExeArchive* destination, const ArchiveEnumRecord& rec) {
    const uint32_t working = rec.highestId | FILE_ID_RESERVED_BIT;
    CArchiveContainer* c = destination->m_archiveMgr;
    for (;;) {
        uint32_t lowest, highest;
        ArchiveGetLinkedIds(c, rec.lowestId, &lowest, &highest);
        if (!lowest)
            break;
        uint32_t id = highest != rec.lowestId ? highest : lowest;
        ArchiveDeleteFile(c, id);
        if ((id | FILE_ID_RESERVED_BIT) != working)
            ArchiveDeleteFile(c, id | FILE_ID_RESERVED_BIT);
        if (id == rec.lowestId)
            break;
    }
    ArchiveLinkFile(c, rec.highestId, working);
    ArchiveLinkFile(c, rec.lowestId, working);
    ArchiveDeleteFile(c, working);
    destination->m_modified = true;
    DetachStaleRecords(destination);
}

}  // namespace

void ExeArchiveCopyFiles(CExeArchive* source, CExeArchive* destination,
                         const CArray<ArchiveEnumRecord>& records, ExeArchiveCopyProc progress,
                         void* user, bool* canceled) {
    ASSERT(source && source->m_archiveMgr);
    ASSERT(destination && destination->m_archiveMgr);
    ASSERT(destination->m_writable);
    ASSERT(records.Count());
    ASSERT(progress);
    ASSERT(canceled);
    *canceled = false;
    CArray<CopyItem> items;
    items.SetCount(records.Count());
    for (unsigned i = 0; i < records.Count(); ++i)
        items[i] = CopyItem{records[i], false, false};
    CArray<ArchiveEnumRecord> existing;
    ExeArchiveEnumFiles(destination, &existing);
    const uint64_t total = MarkCopies(&items, &existing);
    existing.Free();
    // Front to back through the source file.
    std::sort(items.begin(), items.end(), [](const CopyItem& a, const CopyItem& b) {
        if (a.rec.offset != b.rec.offset)
            return a.rec.offset < b.rec.offset;
        return ByFileAndStream(a.rec, b.rec);
    });

    ExeArchiveSetAutoFlush(destination, false);
    ExeThrottleSet(COPY_THROTTLE_BYTES);
    uint64_t done = 0;
    CArray<uint32_t> failed;  // working ids of files with a stream that was not copied
    for (unsigned i = 0; i < items.Count(); ++i) {
        const CopyItem& item = items[i];
        ASSERT(!i || items[i - 1].rec.offset <= item.rec.offset);
        if (!item.copy)
            continue;
        const uint32_t working = item.rec.highestId | FILE_ID_RESERVED_BIT;
        if (!CopyStream(source, destination, item.rec)) {
            LogMsg(2, "File 0x%x stream 0x%x could not be copied", item.rec.lowestId,
                   item.rec.stream);
            failed.Add(working);
        }
        done += item.rec.size;
        if (!progress(user, done, total)) {
            *canceled = true;
            break;
        }
        if (item.last) {
            CChangeGuard guard(destination);
            if (std::find(failed.begin(), failed.end(), working) != failed.end()) {
                // Never half a file: the destination keeps what it had.
                if (ArchiveDeleteFile(destination->m_archiveMgr, working))
                    destination->m_modified = true;
            } else {
                MoveLinks(destination, item.rec);
            }
        }
    }
    ExeThrottleSet(0);
    ExeArchiveSetAutoFlush(destination, true);
}
