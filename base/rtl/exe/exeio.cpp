/*
 * Carries file reads and writes from start to completion under s_lock. CExeBuffer::Read and Write
 * hand the buffer's own address to the platform as the notify value; ExeIoNotify turns it back
 * into the buffer, tells the owning record, then calls Complete. Starting an operation takes a
 * reference on buffer and owner and adds to s_pendingBytes, and Complete undoes all three.
 * ExeThrottleWait watches that count but is not called by Read or Write, so whoever starts I/O
 * calls it first. FileTextToWide builds on the same buffers and passes the caller's lock from the
 * source to the text.
 */
#include "base/rtl/exe/exeio.h"

#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/osstr.h"
#include "base/rtl/crc.h"
#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"

namespace {

constexpr uint32_t BUFFER_TAG = HANDLE_KEY('e', 'b', 'u', 'f');
// Zero bytes behind every buffer's data: two terminate wide text at an even
// size, the third at an odd one.
constexpr uint32_t BUFFER_PAD = 3;

using FileTable = CHashTableDecl<CExeFileRecord, &CExeFileRecord::m_tableLink>;

CCritSection s_lock;       // the file manager's lock
FileTable* s_table;        // open archives and stand-alone files by full path
uint64_t s_pendingBytes;   // bytes of the reads and writes in flight
uint64_t s_throttle;       // 0, or the pending bytes that make new I/O wait

FileTable& Table() {
    if (!s_table)
        s_table = new FileTable;  // under the lock; never freed
    return *s_table;
}

}  // namespace

CCritSection& ExeIoGetLock() {
    return s_lock;
}

CExeFileRecord::~CExeFileRecord() {
    if (m_conn)
        FileClose(m_conn, IO_FILE_DONT_TRUNCATE);
    // Unlinked before the path is freed, so the table holds no record whose path is gone. The lock
    // is not taken here: the last reference must be dropped with it held.
    m_tableLink.Unlink();
    MemFree(m_path);
}

void ExeFileRecordInit(CExeFileRecord* record, const char16_t* fullPath, uint32_t kind,
                       CW9xFile* conn, uint32_t openError, uint64_t time) {
    ASSERT(record);
    ASSERT(fullPath);
    record->m_path = StrDupW(fullPath);
    // The key is set from the record's own copy, so fullPath need not outlive the call.
    record->SetString(record->m_path);
    record->m_conn = conn;
    record->m_openError = openError;
    record->m_kind = kind;
    record->m_time = time;
    // Duplicates are not looked for here; the caller checks with ExeFileRecordFind under the same
    // hold of the lock.
    Table().Add(record);
}

CExeFileRecord* ExeFileRecordFind(const char16_t* fullPath) {
    return Table().Find(CHashKeyStrI(fullPath));
}

unsigned ExeFileRecordCount() {
    CLockGuard guard(s_lock);
    unsigned count = 0;
    for (CExeFileRecord* record : Table()) {
        (void)record;
        ++count;
    }
    return count;
}

void ExeIoNotify(CW9xFile*, uint32_t kind, const ExeFileNotifyRecord* record, void** param) {
    CLockGuard guard(s_lock);
    if (kind == NOTIFY_FILE_READ || kind == NOTIFY_FILE_WRITE) {
        auto* buffer = reinterpret_cast<CExeBuffer*>(record->notifyValue);
        ASSERT(buffer->m_tag == BUFFER_TAG);
        // The owner first; the buffer's reference keeps it alive through both.
        buffer->m_owner->OnIoNotify(kind, record);
        // Complete may drop the last reference to owner and buffer, so neither is touched after
        // it.
        buffer->Complete(kind, record);
    } else {
        static_cast<CExeFileRecord*>(*param)->OnIoNotify(kind, record);
    }
}

void ExeThrottleWait() {
    ASSERT(s_lock.IsHeld());
    uint32_t sleepMs = 0;
    // With a throttle of 1000, 1000 pending bytes wait and 999 pass, so one operation can still
    // overshoot the limit. Both values are read again each round, so setting the throttle to 0
    // frees the waiters.
    while (s_throttle && s_pendingBytes >= s_throttle) {
        // Completions need the lock to lower s_pendingBytes; a caller that kept holding it would
        // wait forever.
        s_lock.Leave();
        ExeSleep(sleepMs);
        sleepMs = 1;
        s_lock.Enter();
    }
}

void ExeThrottleSet(uint64_t bytes) {
    CLockGuard guard(s_lock);
    s_throttle = bytes;
}

uint64_t ExeIoPendingBytes() {
    CLockGuard guard(s_lock);
    return s_pendingBytes;
}

CExeBuffer::CExeBuffer(uint32_t bytes, uint32_t extraBytes)
    : CHandleObject(1), m_tag(BUFFER_TAG), m_extraBytes(extraBytes), m_totalBytes(bytes) {}

CExeBuffer* CExeBuffer::Create(uint32_t bytes, uint32_t extraBytes) {
    ASSERT(extraBytes <= bytes);
    // For 5 bytes, the last data byte shares its wide unit with the first pad byte, and the other
    // two pad bytes are the terminator.
    size_t size = sizeof(CExeBuffer) + size_t(bytes) + BUFFER_PAD;
    ASSERT(size < MAX_ALLOC);
    void* block = MEMALLOC(size, MEM_FLAG_ZERO);
    return ::new (block) CExeBuffer(bytes, extraBytes);
}

CExeBuffer* CExeBuffer::FromData(const void* data) {
    ASSERT(data);
    // Steps back over one whole head, the reverse of Data(), so it works just for the exact start
    // of the data.
    auto* buffer = reinterpret_cast<CExeBuffer*>(const_cast<void*>(data)) - 1;
    ASSERT(buffer->m_tag == BUFFER_TAG);
    return buffer;
}

void CExeBuffer::Lock() {
    // Two locks and two unlocks move the reference count once up and once down.
    if (!m_lockCount++)
        AddRef();
}

void CExeBuffer::Unlock() {
    ASSERT(m_lockCount);
    if (!--m_lockCount)
        Release();
}

void CExeBuffer::Read(CExeFileRecord* owner, uint64_t offset, uint32_t expectedCrc) {
    ASSERT(m_op == OP_READY);
    ASSERT(owner && owner->m_conn);
    ASSERT(m_totalBytes);
    AddRef();
    owner->AddRef();
    s_pendingBytes += m_totalBytes;
    m_error = 0;
    m_crc = expectedCrc;
    m_owner = owner;
    m_file = owner->m_conn;
    m_op = OP_READING;
    ArchiveDiskPrepareBuffer(Data(), m_totalBytes);
    // The completion waits for the lock the caller holds, so the id is set
    // before it is looked at.
    m_ioId = FileRead(m_file, Data(), offset, m_totalBytes, FILE_IO_NOTIFY, uintptr_t(this));
}

void CExeBuffer::Write(CExeFileRecord* owner, uint64_t offset, uint32_t bytes) {
    ASSERT(m_op == OP_READY);
    ASSERT(!m_crc);
    ASSERT(bytes && bytes <= m_totalBytes);
    ASSERT(owner && owner->m_conn);
    AddRef();
    owner->AddRef();
    s_pendingBytes += bytes;
    m_owner = owner;
    m_file = owner->m_conn;
    m_op = OP_WRITING;
    m_ioId = FileWrite(m_file, Data(), offset, bytes, FILE_IO_NOTIFY, uintptr_t(this));
}

void CExeBuffer::WaitRead() {
    ASSERT(s_lock.IsHeld());
    ASSERT(m_lockCount);
    // Checked again after each wait, since the request can be done before its completion has got
    // the lock and reset m_op. A failed read ends the loop too, so callers look at m_error.
    while (m_op == OP_READING) {
        // Copied under the lock, because Complete clears both fields once it is given up.
        CW9xFile* conn = m_file;
        uint32_t id = m_ioId;
        s_lock.Leave();
        FileWaitRequest(conn, id, OS_WAIT_INFINITE);
        s_lock.Enter();
    }
}

void CExeBuffer::MarkBad() {
    m_error = 1;
    m_totalBytes = 0;
    m_extraBytes = 0;
    // Fits even a buffer created with 0 bytes, as the pad is always allocated.
    MemZero(Data(), BUFFER_PAD);  // reads as empty text too
}

void CExeBuffer::Complete(uint32_t kind, const ExeFileNotifyRecord* record) {
    if (kind == NOTIFY_FILE_READ) {
        ASSERT(m_op == OP_READING);
        s_pendingBytes -= record->bytes;
        // A read of 100 bytes that transfers 60 is bad even when it reports success; the CRC is
        // computed for full reads alone.
        if (record->result != FILE_SUCCESS || record->transferred != record->bytes)
            MarkBad();
        else if (m_crc && CrcCompute(0, Data(), m_totalBytes) != m_crc)
            MarkBad();
    } else {
        ASSERT(m_op == OP_WRITING);
        s_pendingBytes -= record->bytes;
    }
    m_crc = 0;
    m_file = nullptr;
    m_ioId = 0;
    m_op = OP_READY;
    // Kept in a local so that the buffer is already ready, with no owner, when the references go.
    // Its own Release comes last because it may delete this object.
    CExeFileRecord* owner = m_owner;
    m_owner = nullptr;
    owner->Release();
    Release();
}

void ExeFileFreeBuffer(const void* data) {
    CLockGuard guard(s_lock);
    CExeBuffer::FromData(data)->Unlock();
}

const char16_t* FileTextToWide(const void* data, uint32_t bytes, uint32_t* outBytes) {
    ASSERT(data);
    ASSERT(outBytes);
    s_lock.Enter();
    CExeBuffer* source = CExeBuffer::FromData(data);
    auto* b = static_cast<const unsigned char*>(data);
    if (bytes >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        s_lock.Leave();
        *outBytes = bytes;
        return static_cast<const char16_t*>(data);
    }
    CExeBuffer* text;
    if (bytes >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        text = CExeBuffer::Create(bytes, 0);
        unsigned char* out = text->Data();
        // With 5 bytes this swaps 0-1 and 2-3; the odd last byte is not copied and stays zero.
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            out[i] = b[i + 1];
            out[i + 1] = b[i];
        }
        *outBytes = bytes;
    } else {
        uint32_t skip = bytes >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
        // A byte gives at most one unit (four give two), behind the mark.
        uint32_t units = bytes - skip + 1;
        // EF BB BF 41 42 gives skip 3 and units 3: 6 bytes for the mark and two letters, with the
        // terminator in the pad. Empty input still yields the mark, so *outBytes is 2.
        text = CExeBuffer::Create(2 * units, 0);
        auto* out = reinterpret_cast<char16_t*>(text->Data());
        out[0] = 0xFEFF;
        // The source's zero bytes behind its data end the text at its size.
        unsigned n = OsStrToWide(out + 1, reinterpret_cast<const char*>(b + skip), units);
        *outBytes = 2 * (n + 1);
    }
    // Cut down to the real length, as multi-byte characters fill fewer units than were allocated.
    text->m_totalBytes = *outBytes;
    text->Lock();
    text->Release();  // the lock's reference holds it now
    // Waits until the conversion is over, since b points into the source and this may free it.
    source->Unlock();
    s_lock.Leave();
    return reinterpret_cast<const char16_t*>(text->Data());
}
