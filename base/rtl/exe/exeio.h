// The file manager's core: the one lock, the table of open files, I/O
// buffers and the pending-I/O throttle, shared by archives and stand-alone
// disk files.
//
// The lock. One process-wide lock (ExeIoGetLock) guards every structure of
// the file manager: the table, every open object, every buffer's state. Each
// entry point takes it; it is given up only while a caller waits for a read
// and in the throttle. Completions from the platform's workers take it too,
// so a completion never runs while an entry point is half-way.
//
// Open files. Every open archive and stand-alone file starts with a common
// record (CExeFileRecord): its own copy of the full path, a reference count
// (1 when made), the platform file (m_conn), the platform open's error (not
// 0: the file could only be opened for reading), its kind, the file time at
// open, and its link in the table of open files by path (names compared
// ignoring case). A path is open at most once in the process: a second open
// shares the object or is refused. When the object goes, a platform file
// still open is closed without changing its length and the record leaves the
// table.
//
// Buffers (CExeBuffer) hold a file's bytes in memory: reference-counted,
// with the data behind the head and at least two zero bytes after it, so
// text in a buffer is always terminated, also at an odd size. A buffer is
// ready, being read or being written; while an operation runs it holds a
// reference on itself and on its owner, and its bytes count as pending I/O.
// A read that fails, ends early or does not give the expected CRC-32 marks
// the buffer's error and leaves it empty: bad bytes never reach a reader. A
// write that fails keeps the buffer as it was (the bytes in memory are still
// the content); the platform logs the failure. Callers lock a buffer's data
// while they use it (the first lock takes a reference, the last unlock drops
// it) and unlock it by the data pointer alone (ExeFileFreeBuffer).
//
// Throttle: while a byte limit is set, operations that start I/O first wait
// until the pending bytes fall below it, so a bulk copy cannot queue the
// whole archive at once.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "base/rtl/hash.h"

class CCritSection;
class CW9xFile;
struct ExeFileNotifyRecord;

// Error codes of the file manager; others are the platform open's.
enum : uint32_t {
    EXE_FILE_ERROR_DELETE = 4,      // the disk delete failed
    EXE_FILE_ERROR_OPEN = 5,        // the path is open, or open as the other kind
    EXE_FILE_ERROR_ARCHIVE = 6,     // the archive could not be opened
};

enum : uint32_t {
    EXE_FILE_KIND_STANDALONE = 0,
    EXE_FILE_KIND_ARCHIVE = 1,
};

CCritSection& ExeIoGetLock();

class CExeFileRecord : public CHandleObject, public CHashKeyStrI {
public:
    ~CExeFileRecord() override;
    // A completion of this object's platform file, under the lock. Reads
    // and writes come here before their buffer is finished.
    virtual void OnIoNotify(uint32_t kind, const ExeFileNotifyRecord* record) = 0;

    char16_t* m_path = nullptr;   // own copy of the full path
    CW9xFile* m_conn = nullptr;   // the platform file, null once closed
    uint32_t m_openError = 0;     // not 0: opened for reading only
    uint32_t m_kind = 0;          // EXE_FILE_KIND_*
    uint64_t m_time = 0;          // last-write time at open
    CHashLink m_tableLink;        // in the table of open files

protected:
    CExeFileRecord() : CHandleObject(1) {}
};

// Fills the record and adds it to the table (the lock is held). The
// platform file must have been opened with ExeIoNotify and the record as
// its param.
void ExeFileRecordInit(CExeFileRecord* record, const char16_t* fullPath, uint32_t kind,
                       CW9xFile* conn, uint32_t openError, uint64_t time);
// The open object of a full path, or null (the lock is held).
CExeFileRecord* ExeFileRecordFind(const char16_t* fullPath);
// Objects in the table. For tests: 0 once every file is closed and its
// writes have finished.
unsigned ExeFileRecordCount();

// The notify procedure of every platform file the manager opens.
void ExeIoNotify(CW9xFile* file, uint32_t kind, const ExeFileNotifyRecord* record, void** param);

// Waits, with the lock held once by the caller, until the pending I/O bytes
// are below the throttle (no wait while it is 0).
void ExeThrottleWait();
void ExeThrottleSet(uint64_t bytes);
uint64_t ExeIoPendingBytes();

enum : uint32_t {
    OP_READY = 0,
    OP_READING = 1,
    OP_WRITING = 2,
};

class CExeBuffer : public CHandleObject {
public:
    // Zero-filled data of `bytes` (extraBytes of them a trailer); one
    // reference, no lock.
    static CExeBuffer* Create(uint32_t bytes, uint32_t extraBytes);
    // The buffer whose data this is (asserts that it is one).
    static CExeBuffer* FromData(const void* data);

    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }

    void Lock();
    void Unlock();
    // Reads m_totalBytes at offset of the owner's file; a non-zero
    // expectedCrc is checked when the read completes.
    void Read(CExeFileRecord* owner, uint64_t offset, uint32_t expectedCrc);
    // Writes the first `bytes` of the data at offset of the owner's file.
    void Write(CExeFileRecord* owner, uint64_t offset, uint32_t bytes);
    // Waits until a running read has finished, with the lock (held once by
    // the caller) given up meanwhile; the caller holds a lock on the buffer.
    void WaitRead();
    // Called by ExeIoNotify when the buffer's operation has run.
    void Complete(uint32_t kind, const ExeFileNotifyRecord* record);

    uint32_t m_tag;                   // BUFFER_TAG while alive
    uint32_t m_error = 0;             // 1: the read failed; the buffer reads as empty
    uint32_t m_crc = 0;               // the CRC-32 the running read must give; 0 = none
    uint32_t m_extraBytes;            // trailer bytes at the end of the data
    CW9xFile* m_file = nullptr;       // while an operation runs
    uint32_t m_ioId = 0;              // its request id
    uint32_t m_lockCount = 0;         // outstanding locks
    CExeFileRecord* m_owner = nullptr;  // told when the operation ends; referenced meanwhile
    uint32_t m_totalBytes;            // size of the data
    uint32_t m_op = OP_READY;

private:
    CExeBuffer(uint32_t bytes, uint32_t extraBytes);
    void MarkBad();
};

// Drops a lock taken on the buffer that holds data (archive streams and
// stand-alone files alike).
void ExeFileFreeBuffer(const void* data);

// Locked data as UTF-16 text with the byte-order mark U+FEFF, terminated:
// UTF-16 data with the mark in either byte order (swapped when needed), else
// 8-bit text of the system's code page (UTF-8 here, whose own mark is
// dropped) widened behind a new mark. Takes over the lock on data: the
// result is locked (free it with ExeFileFreeBuffer), data no longer is.
// *outBytes: the text's bytes without the terminator.
const char16_t* FileTextToWide(const void* data, uint32_t bytes, uint32_t* outBytes);
