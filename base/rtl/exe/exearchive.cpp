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
// Assertions that callers' misuse can fail are raised with the lock given
// up, so a test that catches them leaves the file manager usable.
#include "base/rtl/exe/exearchive.h"


#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/exe/archivefmt.h"
#include "base/rtl/exe/exefile.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"

namespace {

constexpr uint32_t STALE_KEY = 0;  // the key of a record whose entry was freed
// The largest stream held in one buffer: head and pad fit beside it under
// the allocation cap.
constexpr uint32_t MAX_BUFFER_BYTES = 0x7FFF0000;

// The container's disk: the archive file through a descriptor of its own.
// Tests can make its writes fail.
class CExeArchiveDisk : public CArchiveDisk {
public:
    int Read(uint64_t offset, void* data, uint32_t bytes) override {
        return m_file.Read(offset, data, bytes);
    }
    int Write(uint64_t offset, const void* data, uint32_t bytes) override {
        return m_failWrites ? m_failWrites : m_file.Write(offset, data, bytes);
    }
    int Flush() override { return m_failWrites ? m_failWrites : m_file.Flush(); }
    int SetSize(uint64_t bytes) override { return m_file.SetSize(bytes); }
    int GetSize(uint64_t* bytes) override { return m_file.GetSize(bytes); }

    CArchiveDiskFile m_file;
    int m_failWrites = 0;  // not 0: every write and flush fails with it
};

}  // namespace

class COpenFile : public CHandleObject, public CHashKeyDirect {
public:
    COpenFile(CExeArchive* archive, uint32_t fileId, unsigned stream, CExeBuffer* buffer);
    ~COpenFile() override;

    CExeArchive* m_archive;  // referenced while the record lives
    uint32_t m_fileId;       // the id it was opened or written under
    uint8_t m_stream;
    CExeBuffer* m_buffer;    // the stream's bytes (one reference)
    CHashLink m_link;        // in the archive's table, by unique stream id
};

class CExeArchive : public CExeFileRecord {
public:
    ~CExeArchive() override;
    // Reads finish in their buffers; the container's own I/O is synchronous.
    void OnIoNotify(uint32_t, const ExeFileNotifyRecord*) override {}

    CArchiveContainer* m_archiveMgr = nullptr;  // null once closed
    CExeArchiveDisk m_disk;                     // the container's I/O
    bool m_writable = false;
    bool m_modified = false;                    // written, linked or deleted during this open
    uint32_t m_openCount = 1;                   // callers' opens
    CHashTableDecl<COpenFile, &COpenFile::m_link> m_hashTable;  // open streams
};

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
};

// Stores a stream, keeps its open record's buffer up to date and gives the
// caller a reference on the record when *opened is clear. False when the
// container refused; nothing has changed then.
bool StoreStream(CExeArchive* archive, uint32_t fileId, unsigned stream, const void* data,
                 uint32_t bytes, uint32_t extraBytes, StoreHow how, uint32_t* opened) {
    CArchiveContainer* c = archive->m_archiveMgr;
    uint32_t index = how == STORE_STORED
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

// Waits for the stream's read and returns its content, locked. Corrupt
// streams give 0 bytes. Entered and left with the lock held.
const void* ReadStream(CExeArchive* archive, uint32_t fileId, unsigned stream, uint32_t* bytes,
                       bool* missing) {
    CCritSection& lock = Lock();
    for (;;) {
        COpenFile* record = FindHeldRecord(archive, fileId, stream);
        if (!record) {
            *missing = true;
            return nullptr;
        }
        CExeBuffer* buffer = record->m_buffer;
        buffer->Lock();
        buffer->WaitRead();
        if (buffer != record->m_buffer) {  // a write or another lock replaced it
            buffer->Unlock();
            continue;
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
                    continue;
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
            if (archive->m_writable)
                ArchiveRequestRepair(archive->m_archiveMgr);
        }
        *bytes = buffer->m_totalBytes;
        return buffer->Data();
    }
}

// Takes the archive's last open: reports streams still open, then closes
// the container and the file. Entered with the lock held, left without it.
void CloseArchive(CExeArchive* archive) {
    CCritSection& lock = Lock();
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
    archive->m_writable = openError == FILE_SUCCESS;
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
    Lock().Enter();
    ASSERT(archive->m_openCount);
    ++archive->m_openCount;
    Lock().Leave();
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
    Lock().Enter();
    uint64_t time = archive->m_time;
    Lock().Leave();
    return time;
}

uint32_t ExeArchiveOpenFile(CExeArchive* archive, uint32_t fileId, unsigned stream,
                            uint32_t flags, uint32_t* opened) {
    CheckArchive(archive, fileId);
    ASSERT(stream < 256);
    CCritSection& lock = Lock();
    lock.Enter();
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
    lock.Leave();
    return result;
}

void ExeArchiveCloseFile(CExeArchive* archive, uint32_t fileId, unsigned stream,
                         uint32_t* opened) {
    CheckArchive(archive, fileId);
    ASSERT(opened);
    if (!*opened)
        return;
    CCritSection& lock = Lock();
    lock.Enter();
    COpenFile* record = FindHeldRecord(archive, fileId, stream);
    if (record)
        record->Release();
    *opened = 0;
    lock.Leave();
    ASSERT_TEXT(record, "open file");
}

bool ExeArchiveIsReady(CExeArchive* archive, uint32_t fileId, unsigned stream) {
    CheckArchive(archive, fileId);
    CCritSection& lock = Lock();
    lock.Enter();
    COpenFile* record = FindStreamRecord(archive, fileId, stream);
    bool ready = record && record->m_buffer->m_op != OP_READING;
    if (!record)
        LogMsg(2, "File 0x%x stream 0x%x deleted while open for reading", fileId, stream);
    lock.Leave();
    ASSERT_TEXT(record, "open file");
    return ready;
}

const void* ExeArchiveLockFile(CExeArchive* archive, uint32_t fileId, unsigned stream,
                               uint32_t* bytes) {
    CheckArchive(archive, fileId);
    ASSERT(bytes);
    CCritSection& lock = Lock();
    lock.Enter();
    bool missing = false;
    const void* data = ReadStream(archive, fileId, stream, bytes, &missing);
    if (missing)
        LogMsg(2, "File 0x%x stream 0x%x deleted while open for reading", fileId, stream);
    lock.Leave();
    ASSERT_TEXT(!missing, "open file");
    return data;
}

bool ExeArchiveWriteFile(CExeArchive* archive, uint32_t fileId, unsigned stream, const void* data,
                         uint32_t bytes, uint32_t flags, uint32_t* opened) {
    CheckArchive(archive, fileId);
    ASSERT(stream < 256);
    ASSERT(data || !bytes);
    ASSERT(archive->m_writable);
    CCritSection& lock = Lock();
    lock.Enter();
    ExeThrottleWait();
    bool stored = StoreStream(archive, fileId, stream, data, bytes, 0,
                              flags & EXE_ARCHIVE_WRITE_RAW ? STORE_RAW : STORE_PACKED, opened);
    lock.Leave();
    return stored;
}

bool ExeArchiveHasStream(CExeArchive* archive, uint32_t fileId, unsigned stream) {
    CheckArchive(archive, fileId);
    Lock().Enter();
    bool has = ExeArchiveFindStream(archive->m_archiveMgr, fileId, stream) != 0;
    Lock().Leave();
    return has;
}

int ExeArchiveDeleteFile(CExeArchive* archive, uint32_t fileId) {
    CheckArchive(archive, fileId);
    ASSERT(archive->m_writable);
    Lock().Enter();
    int deleted = ArchiveDeleteFile(archive->m_archiveMgr, fileId);
    if (deleted) {
        archive->m_modified = true;
        DetachStaleRecords(archive);
    }
    Lock().Leave();
    return deleted;
}

int ExeArchiveLinkFile(CExeArchive* archive, uint32_t linkId, uint32_t existingId) {
    CheckArchive(archive, linkId);
    ASSERT(existingId != FILE_ID_UNUSED);
    ASSERT(archive->m_writable);
    Lock().Enter();
    int linked = ArchiveLinkFile(archive->m_archiveMgr, linkId, existingId);
    if (linked && linkId != existingId) {
        archive->m_modified = true;
        DetachStaleRecords(archive);
    }
    Lock().Leave();
    return linked;
}

void ExeArchiveGetLinkedIds(CExeArchive* archive, uint32_t fileId, uint32_t* lowest,
                            uint32_t* highest) {
    CheckArchive(archive, fileId);
    Lock().Enter();
    ArchiveGetLinkedIds(archive->m_archiveMgr, fileId, lowest, highest);
    Lock().Leave();
}

void ExeArchiveSetAutoFlush(CExeArchive* archive, bool on) {
    ASSERT(archive && archive->m_archiveMgr);
    Lock().Enter();
    ArchiveSetAutoFlush(archive->m_archiveMgr, on);
    Lock().Leave();
}

void ExeArchiveEnumFiles(CExeArchive* archive, CArray<ArchiveEnumRecord>* records) {
    ASSERT(archive && archive->m_archiveMgr);
    Lock().Enter();
    ArchiveEnumFiles(archive->m_archiveMgr, records);
    Lock().Leave();
}

void ExeArchiveFailWritesForTest(CExeArchive* archive, int error) {
    ASSERT(archive);
    Lock().Enter();
    archive->m_disk.m_failWrites = error;
    Lock().Leave();
}
