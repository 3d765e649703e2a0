#include "base/rtl/exe/exefile.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/osstr.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/fifo.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"

namespace {

// The largest file held in memory; the buffer's head and pad fit beside it
// under the allocation cap.
constexpr uint64_t MAX_CONTENT_BYTES = 0x7FFF0000;

// A request waiting for the one in flight.
struct Pending {
    uint64_t offset;     // where to write, or the length to set
    uint32_t bytes;      // to write from the buffer's start
    bool flushBefore;    // flush first, so what went before is durable
    CExeBuffer* buffer;  // the bytes (one reference), or null: set the length
};

}  // namespace

class CExeFile : public CExeFileRecord {
public:
    ~CExeFile() override;
    void OnIoNotify(uint32_t kind, const ExeFileNotifyRecord* record) override;

    void StartRead();
    void Queue(uint64_t offset, uint32_t bytes, bool flushBefore, CExeBuffer* buffer);
    void IssueNext();
    void Started();

    CExeBuffer* m_buffer = nullptr;  // the whole content; null until read or written
    uint64_t m_diskSize = 0;         // the length the issued requests give the file
    uint64_t m_contentSize = 0;      // the content's size
    uint32_t m_flushCount = 0;       // flushes in flight
    uint32_t m_writeCount = 0;       // writes in flight
    uint32_t m_ioCount = 0;          // notices still expected; holds a reference while > 0
    CFifo<Pending> m_queue;          // requests not yet issued, oldest first
};

CExeFile::~CExeFile() {
    // A waiting request means one in flight, which holds a reference.
    ASSERT(!m_ioCount);
    ASSERT(!m_queue.Count());
    m_queue.Free();
    if (m_buffer)
        m_buffer->Release();
    if (m_conn) {
        FileClose(m_conn, m_contentSize < m_diskSize ? m_contentSize : IO_FILE_DONT_TRUNCATE);
        m_conn = nullptr;
    }
}

void CExeFile::Started() {
    if (!m_ioCount++)
        AddRef();
}

void CExeFile::StartRead() {
    ASSERT(!m_buffer);
    m_buffer = CExeBuffer::Create(uint32_t(m_contentSize), 0);
    if (!m_contentSize)
        return;  // an empty file: nothing to read
    Started();
    m_buffer->Read(this, 0, 0);
}

void CExeFile::Queue(uint64_t offset, uint32_t bytes, bool flushBefore, CExeBuffer* buffer) {
    if (buffer)
        buffer->AddRef();
    m_queue.Push(Pending{offset, bytes, flushBefore, buffer});
    if (!m_flushCount && !m_writeCount && m_queue.Count() == 1)
        IssueNext();
}

// Issues the oldest waiting request; one at a time, so they land in order.
void CExeFile::IssueNext() {
    if (!m_queue.Count() || m_flushCount || m_writeCount)
        return;
    Pending& next = m_queue.Peek();
    if (next.flushBefore) {
        next.flushBefore = false;
        ++m_flushCount;
        Started();
        FileFlush(m_conn, 1, IO_FILE_DONT_TRUNCATE, 0);
        return;
    }
    Pending request = m_queue.Pop();
    Started();
    if (!request.buffer) {
        ++m_flushCount;
        m_diskSize = request.offset;
        FileFlush(m_conn, 1, request.offset, 0);
        return;
    }
    ++m_writeCount;
    if (request.offset + request.bytes > m_diskSize)
        m_diskSize = request.offset + request.bytes;
    request.buffer->Write(this, request.offset, request.bytes);
    request.buffer->Release();  // the write holds its own reference
}

void CExeFile::OnIoNotify(uint32_t kind, const ExeFileNotifyRecord*) {
    if (kind == NOTIFY_FILE_FLUSH)
        --m_flushCount;
    else if (kind == NOTIFY_FILE_WRITE)
        --m_writeCount;
    IssueNext();
    ASSERT(m_ioCount);
    if (!--m_ioCount)
        Release();  // may be the last reference: nothing after this
}

CExeFile* ExeFileOpen(const char16_t* fullPath, uint32_t flags, uint32_t* error) {
    ASSERT(fullPath);
    ASSERT(error);
    CCritSection& lock = ExeIoGetLock();
    lock.Enter();
    ExeThrottleWait();
    CExeFile* file = nullptr;
    if (CExeFileRecord* open = ExeFileRecordFind(fullPath)) {
        if (open->m_kind != EXE_FILE_KIND_STANDALONE) {
            *error = EXE_FILE_ERROR_OPEN;
        } else if ((flags & EXE_FILE_OPEN_WRITE) && open->m_openError) {
            *error = open->m_openError;
        } else {
            file = static_cast<CExeFile*>(open);
            file->AddRef();
            *error = FILE_SUCCESS;
            // Opened for writing alone until now: nothing was read yet.
            if ((flags & EXE_FILE_OPEN_READ) && !file->m_buffer)
                file->StartRead();
        }
        lock.Leave();
        return file;
    }

    file = new CExeFile;
    uint64_t size = 0, time = 0;
    uint32_t openError = FILE_SUCCESS;
    CW9xFile* conn = ExeOpenFile(fullPath, ExeIoNotify, &openError,
                                 flags & EXE_FILE_OPEN_WRITE ? uint32_t(EXE_OPEN_WRITE) : 0u, 0,
                                 static_cast<CExeFileRecord*>(file), &size, &time);
    if (conn && (flags & EXE_FILE_OPEN_READ) && size > MAX_CONTENT_BYTES) {
        LogMsgW(2, u"File %s is too large to read (%llu bytes)", fullPath,
                static_cast<unsigned long long>(size));
        FileClose(conn, IO_FILE_DONT_TRUNCATE);
        conn = nullptr;
        openError = FILE_ERROR_PATH;
    }
    if (!conn) {
        *error = openError;
        file->Release();
        lock.Leave();
        return nullptr;
    }
    ExeFileRecordInit(file, fullPath, EXE_FILE_KIND_STANDALONE, conn, openError, time);
    file->m_diskSize = size;
    file->m_contentSize = size;
    if (flags & EXE_FILE_OPEN_READ)
        file->StartRead();
    *error = FILE_SUCCESS;
    lock.Leave();
    return file;
}

void ExeFileRelease(CExeFile* file) {
    ASSERT(file);
    CCritSection& lock = ExeIoGetLock();
    CLockGuard guard(lock);
    file->Release();
}

const void* ExeFileLock(CExeFile* file, uint32_t* bytes) {
    ASSERT(file);
    ASSERT(bytes);
    CCritSection& lock = ExeIoGetLock();
    lock.Enter();
    for (;;) {
        CExeBuffer* buffer = file->m_buffer;
        ASSERT(buffer);
        buffer->Lock();
        buffer->WaitRead();
        // A write may have replaced the content while this waited.
        if (buffer != file->m_buffer) {
            buffer->Unlock();
            continue;
        }
        *bytes = buffer->m_totalBytes;
        lock.Leave();
        return buffer->Data();
    }
}

bool ExeFileIsReady(CExeFile* file) {
    ASSERT(file);
    CCritSection& lock = ExeIoGetLock();
    CLockGuard guard(lock);
    bool ready = !file->m_buffer || file->m_buffer->m_op != OP_READING;
    return ready;
}

uint64_t ExeFileGetTime(CExeFile* file) {
    ASSERT(file);
    return file->m_time;  // set at open, never changed
}

uint64_t ExeFileGetSize(CExeFile* file) {
    ASSERT(file);
    CCritSection& lock = ExeIoGetLock();
    CLockGuard guard(lock);
    uint64_t size = file->m_contentSize;
    return size;
}

void ExeFileWrite(CExeFile* file, const void* data, uint32_t bytes, bool safe) {
    ASSERT(file);
    ASSERT(data || !bytes);
    CCritSection& lock = ExeIoGetLock();
    CLockGuard guard(lock);
    ExeThrottleWait();
    ASSERT(uint64_t(bytes) <= MAX_CONTENT_BYTES);
    CExeBuffer* content = CExeBuffer::Create(bytes, 0);
    MemCopy(content->Data(), data, bytes);
    if (file->m_buffer)
        file->m_buffer->Release();
    file->m_buffer = content;
    uint64_t oldSize = file->m_contentSize;
    file->m_contentSize = bytes;

    if (!safe || bytes == oldSize) {
        if (bytes)
            file->Queue(0, bytes, false, content);
    } else if (bytes < oldSize) {
        if (bytes)
            file->Queue(0, bytes, false, content);
        file->Queue(bytes, 0, false, nullptr);
    } else {
        uint32_t old = uint32_t(oldSize);
        CExeBuffer* tail = CExeBuffer::Create(bytes - old, 0);
        MemCopy(tail->Data(), content->Data() + old, bytes - old);
        file->Queue(old, bytes - old, false, tail);
        tail->Release();
        if (old)
            file->Queue(0, old, true, content);
    }
}

bool ExeFileDelete(const char16_t* fullPath, uint32_t* error) {
    ASSERT(fullPath);
    ASSERT(error);
    CCritSection& lock = ExeIoGetLock();
    CLockGuard guard(lock);
    bool deleted = false;
    if (ExeFileRecordFind(fullPath))
        *error = EXE_FILE_ERROR_OPEN;
    else if (!OsFileDeletePath(fullPath))
        *error = EXE_FILE_ERROR_DELETE;
    else {
        *error = FILE_SUCCESS;
        deleted = true;
    }
    return deleted;
}
