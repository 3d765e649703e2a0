#include "base/os/win32/exe/w9x/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"

namespace {

constexpr uint32_t ACCESS_MASK = FILE_ACCESS_READ | FILE_ACCESS_WRITE | FILE_ACCESS_DELETE;
constexpr uint32_t SHARE_MASK = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file in the sharing table.
struct ShareEntry {
    dev_t device = 0;
    ino_t inode = 0;
    uint32_t access = 0;  // FILE_ACCESS_* bits asked for
    uint32_t share = 0;   // FILE_SHARE_* bits granted to other opens
    CListLink link;
};

using ShareList = CListDecl<ShareEntry, &ShareEntry::link>;

CCritSection s_shareLock;  // guards s_shares
ShareList* s_shares;       // every open file not yet fully closed
std::atomic<W9xDiskFullProc> s_diskFullProc{nullptr};  // null: the default

ShareList& Shares() {
    if (!s_shares)
        s_shares = new ShareList;  // under the share lock; never freed
    return *s_shares;
}

// Whether an open asking for `access` and sharing `share` may join `open`.
bool Compatible(const ShareEntry& open, uint32_t access, uint32_t share) {
    if (!(access & ACCESS_MASK))
        return true;  // no data access: sharing is not checked
    auto refused = [](uint32_t asked, uint32_t shared) {
        return ((asked & FILE_ACCESS_READ) && !(shared & FILE_SHARE_READ)) ||
               ((asked & FILE_ACCESS_WRITE) && !(shared & FILE_SHARE_WRITE)) ||
               ((asked & FILE_ACCESS_DELETE) && !(shared & FILE_SHARE_DELETE));
    };
    return !refused(access, open.share) && !refused(open.access, share);
}

struct Request {
    uint32_t kind;        // NOTIFY_FILE_*
    uint32_t notifyFlag;  // non-zero: call the notify procedure when run
    ExeFileNotifyRecord record;
};

void DefaultDiskFull() {
    // There is no window here to put a box in; the terminal and the log
    // carry the message. The exit skips the exit routines: they would wait
    // for the worker that is running this request.
    LogMsg(2, "Disk full!");
    std::fputs("Error: Disk full!\n", stderr);
    _exit(1);
}

}  // namespace

class CW9xFile : public CExeWorkHandler {
public:
    CW9xFile(int fd, const char16_t* path, ExeFileNotifyProc notifyProc, void* param)
        : m_fd(fd), m_notifyProc(notifyProc), m_param(param), m_path(StrDupW(path)) {
        AddRef();  // the opener's
    }
    ~CW9xFile() override {
        LeaveShareTable();
        if (m_fd >= 0)
            close(m_fd);
        MemFree(m_path);
    }

    void Run(void* request, CCritSection* workerLock, uint32_t requestId) override;
    void FreeRequest(void* request) override { delete static_cast<Request*>(request); }

    uint32_t Queue(uint32_t kind, uint32_t notifyFlag, uintptr_t notifyValue, uint64_t offset,
                   void* buffer, uint32_t bytes);
    void Close(uint64_t finalSize);

    // Each returns FILE_SUCCESS or the platform code, and logs a failure.
    uint32_t Read(uint64_t offset, void* buffer, uint32_t bytes, uint32_t* transferred);
    uint32_t Write(uint64_t offset, const void* buffer, uint32_t bytes, uint32_t* transferred);
    uint32_t SetSize(uint64_t size);
    uint32_t Flush(uint64_t finalSize);
    uint32_t Failed(const char* what);

    bool JoinShareTable(uint32_t access, uint32_t share);
    void LeaveShareTable();

    const int m_fd;
    const ExeFileNotifyProc m_notifyProc;
    void* m_param;       // given at open; the notify procedure may change it
    char16_t* m_path;    // for log lines
    ShareEntry m_share;  // in the sharing table while linked

    CCritSection m_lock;       // serialises the requests
    uint32_t m_queued = 0;     // requests queued whose operation has not run; under m_lock
    bool m_closed = false;     // the opener has closed it; under m_lock
    uint64_t m_closeSize = IO_FILE_DONT_TRUNCATE;  // the length to set once m_queued is 0
};

bool CW9xFile::JoinShareTable(uint32_t access, uint32_t share) {
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return false;
    m_share.device = st.st_dev;
    m_share.inode = st.st_ino;
    m_share.access = access & ACCESS_MASK;
    m_share.share = share & SHARE_MASK;
    CLockGuard guard(s_shareLock);
    for (const ShareEntry* open : Shares())
        if (open->device == st.st_dev && open->inode == st.st_ino &&
            !Compatible(*open, access, share))
            return false;
    Shares().InsertTail(&m_share);
    return true;
}

void CW9xFile::LeaveShareTable() {
    CLockGuard guard(s_shareLock);
    m_share.link.Unlink();
}

uint32_t CW9xFile::Failed(const char* what) {
    int error = errno;
    LogMsgW(2, u"File %S failed on %s [errno %d]", what, m_path, error);
    errno = error;
    return ExeMapWin32Error();
}

uint32_t CW9xFile::Read(uint64_t offset, void* buffer, uint32_t bytes, uint32_t* transferred) {
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    uint32_t result = FILE_SUCCESS;
    if (offset > uint64_t(INT64_MAX) - bytes) {
        errno = EINVAL;
        result = Failed("read");
    }
    while (result == FILE_SUCCESS && done < bytes) {
        ssize_t n = pread(m_fd, out + done, bytes - done, off_t(offset + done));
        if (n > 0)
            done += uint32_t(n);
        else if (n == 0)
            break;  // the end of the file
        else if (errno != EINTR)
            result = Failed("read");
    }
    // Whatever was not read reads as zeros.
    std::memset(out + done, 0, bytes - done);
    *transferred = done;
    return result;
}

uint32_t CW9xFile::Write(uint64_t offset, const void* buffer, uint32_t bytes,
                         uint32_t* transferred) {
    auto* in = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    uint32_t result = FILE_SUCCESS;
    if (offset > uint64_t(INT64_MAX) - bytes) {
        errno = EINVAL;
        result = Failed("write");
    }
    while (result == FILE_SUCCESS && done < bytes) {
        ssize_t n = pwrite(m_fd, in + done, bytes - done, off_t(offset + done));
        if (n > 0) {
            done += uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;  // nothing written and no error: the device took no more
        if (errno == ENOSPC || errno == EDQUOT) {
            int error = errno;
            W9xDiskFullProc proc = s_diskFullProc.load();
            (proc ? proc : DefaultDiskFull)();
            errno = error;
        }
        result = Failed("write");
    }
    *transferred = done;
    return result;
}

uint32_t CW9xFile::SetSize(uint64_t size) {
    ASSERT(size != IO_FILE_DONT_TRUNCATE);
    if (size > uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return Failed("size change");
    }
    while (ftruncate(m_fd, off_t(size)) != 0) {
        if (errno != EINTR)
            return Failed("size change");
    }
    return FILE_SUCCESS;
}

uint32_t CW9xFile::Flush(uint64_t finalSize) {
    uint32_t result = FILE_SUCCESS;
    if (finalSize != IO_FILE_DONT_TRUNCATE)
        result = SetSize(finalSize);
    if (fsync(m_fd) != 0) {
        uint32_t failure = Failed("flush");
        if (result == FILE_SUCCESS)
            result = failure;
    }
    return result;
}

void CW9xFile::Run(void* request, CCritSection* workerLock, uint32_t requestId) {
    m_lock.Enter();
    workerLock->Leave();
    auto* req = static_cast<Request*>(request);
    ExeFileNotifyRecord& rec = req->record;
    switch (req->kind) {
        case NOTIFY_FILE_FLUSH:
            rec.result = Flush(rec.offset);
            break;
        case NOTIFY_FILE_READ:
            rec.result = Read(rec.offset, rec.buffer, rec.bytes, &rec.transferred);
            break;
        case NOTIFY_FILE_NOTIFY:
            break;
        case NOTIFY_FILE_WRITE:
            rec.result = Write(rec.offset, rec.buffer, rec.bytes, &rec.transferred);
            break;
        default:
            ASSERT_SWITCH(req->kind);
    }
    // The last request queued before the close sets the final length and
    // lets the file open again, before its notification goes out.
    if (!--m_queued && m_closed) {
        if (m_closeSize != IO_FILE_DONT_TRUNCATE)
            SetSize(m_closeSize);
        LeaveShareTable();
    }
    m_lock.Leave();
    if (req->notifyFlag) {
        rec.requestId = requestId;
        m_notifyProc(this, req->kind, &rec, &m_param);
    }
}

uint32_t CW9xFile::Queue(uint32_t kind, uint32_t notifyFlag, uintptr_t notifyValue,
                         uint64_t offset, void* buffer, uint32_t bytes) {
    auto* req = new Request{};
    req->kind = kind;
    req->notifyFlag = notifyFlag;
    req->record.notifyValue = notifyValue;
    req->record.offset = offset;
    req->record.buffer = buffer;
    req->record.bytes = bytes;
    bool closed;
    {
        CLockGuard guard(m_lock);
        closed = m_closed;
        if (!closed)
            ++m_queued;
    }
    // Not under the file lock: the worker takes the worker lock first.
    ASSERT_TEXT(!closed, "!m_closed");
    return ExeWorkQueue(this, req);
}

void CW9xFile::Close(uint64_t finalSize) {
    bool closed;
    {
        CLockGuard guard(m_lock);
        closed = m_closed;
        if (!closed) {
            m_closed = true;
            m_closeSize = finalSize;
            // Nothing queued: the length changes now; otherwise the last queued
            // request changes it after its own operation.
            if (!m_queued) {
                if (finalSize != IO_FILE_DONT_TRUNCATE)
                    SetSize(finalSize);
                LeaveShareTable();
            }
        }
    }
    ASSERT_TEXT(!closed, "!m_closed");
    ExeWorkHandlerRelease(this);
}

namespace {

// Opens the system file and joins the sharing table; the result and, on
// success, *out (size and time filled as asked).
uint32_t OpenFile(const char16_t* fullPath, ExeFileNotifyProc notifyProc, uint32_t access,
                  uint32_t creation, uint32_t share, uint32_t attributes, void* param,
                  uint64_t* sizeOut, uint64_t* timeOut, CW9xFile** out) {
    *out = nullptr;
    char host[OS_HOST_PATH_BYTES];
    if (!OsHostPath(host, fullPath, sizeof host))
        return ExeMapWin32Error();

    int flags = O_CLOEXEC | O_NONBLOCK;  // a pipe or a device must not hold up the open
    bool write = access & FILE_ACCESS_WRITE;
    flags |= (access & FILE_ACCESS_READ) && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    bool truncate = false;
    switch (creation) {
        case FILE_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case FILE_CREATE_ALWAYS: flags |= O_CREAT; truncate = true; break;
        case FILE_OPEN_EXISTING: break;
        case FILE_OPEN_ALWAYS: flags |= O_CREAT; break;
        case FILE_TRUNCATE_EXISTING: truncate = true; break;
        default: ASSERT_SWITCH(creation);
    }
    mode_t mode = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)
                      ? 0444
                      : 0666;
    int fd;
    do
        fd = open(host, flags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return ExeMapWin32Error();

    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return FILE_ERROR_NOT_FOUND;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    auto* file = new CW9xFile(fd, fullPath, notifyProc, param);
    uint32_t result = FILE_SUCCESS;
    if (!file->JoinShareTable(access, share))
        result = FILE_ERROR_SHARING;
    // Emptied only once the sharing rules allow the open.
    else if (truncate && st.st_size && ftruncate(fd, 0) != 0)
        result = ExeMapWin32Error();
    else if ((sizeOut || timeOut) && fstat(fd, &st) != 0)
        result = ExeMapWin32Error();
    if (result != FILE_SUCCESS) {
        file->Release();  // the only reference: closes it
        return result;
    }
    if (sizeOut)
        *sizeOut = uint64_t(st.st_size);
    if (timeOut)
        *timeOut = OsFileTimeFromUnix(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec));
    *out = file;
    return FILE_SUCCESS;
}

}  // namespace

CW9xFile* W9xFileOpen(const char16_t* fullPath, ExeFileNotifyProc notifyProc, uint32_t* error,
                      uint32_t flags, void* param, uint64_t* sizeOut, uint64_t* timeOut) {
    constexpr uint32_t FLAGS = EXE_OPEN_WRITE | EXE_OPEN_READ_ONLY;
    ASSERT((flags & FLAGS) != FLAGS);
    CW9xFile* file = nullptr;
    uint32_t result = FILE_ERROR_SHARING;  // what a read-only open reports
    if (!(flags & EXE_OPEN_READ_ONLY)) {
        result = OpenFile(fullPath, notifyProc, FILE_ACCESS_READ | FILE_ACCESS_WRITE,
                          flags & EXE_OPEN_WRITE ? FILE_OPEN_ALWAYS : FILE_OPEN_EXISTING, 0,
                          INVALID_FILE_ATTRIBUTES, param, sizeOut, timeOut, &file);
    }
    if (!file && !(flags & EXE_OPEN_WRITE)) {
        uint32_t readOnly =
            OpenFile(fullPath, notifyProc, FILE_ACCESS_READ, FILE_OPEN_EXISTING, FILE_SHARE_READ,
                     INVALID_FILE_ATTRIBUTES, param, sizeOut, timeOut, &file);
        if (!file)
            result = readOnly;
    }
    *error = result;
    return file;
}

CW9xFile* W9xFileOpenEx(const char16_t* fullPath, ExeFileNotifyProc notifyProc, uint32_t* error,
                        uint32_t access, uint32_t creation, uint32_t share, uint32_t attributes,
                        void* param, uint64_t* sizeOut, uint64_t* timeOut) {
    ASSERT(fullPath);
    ASSERT(error);
    CW9xFile* file = nullptr;
    *error = OpenFile(fullPath, notifyProc, access, creation, share, attributes, param, sizeOut,
                      timeOut, &file);
    return file;
}

void W9xFileClose(CW9xFile* file, uint64_t finalSize) {
    file->Close(finalSize);
}

uint32_t W9xFileRead(CW9xFile* file, uint64_t offset, void* buffer, uint32_t bytes,
                     uint32_t flags, uintptr_t notifyValue) {
    if (flags & FILE_IO_NOW) {
        uint32_t transferred;
        file->Read(offset, buffer, bytes, &transferred);
        return 0;
    }
    return file->Queue(NOTIFY_FILE_READ, flags & FILE_IO_NOTIFY, notifyValue, offset, buffer,
                       bytes);
}

uint32_t W9xFileWrite(CW9xFile* file, uint64_t offset, const void* buffer, uint32_t bytes,
                      uint32_t flags, uintptr_t notifyValue) {
    if (flags & FILE_IO_NOW) {
        uint32_t transferred;
        file->Write(offset, buffer, bytes, &transferred);
        return 0;
    }
    // The request only reads the caller's buffer.
    return file->Queue(NOTIFY_FILE_WRITE, flags & FILE_IO_NOTIFY, notifyValue, offset,
                       const_cast<void*>(buffer), bytes);
}

uint32_t W9xFileFlush(CW9xFile* file, uint64_t finalSize, uint32_t notifyFlag,
                      uintptr_t notifyValue) {
    return file->Queue(NOTIFY_FILE_FLUSH, notifyFlag, notifyValue, finalSize, nullptr, 0);
}

uint32_t W9xFileNotify(CW9xFile* file, uint32_t notifyFlag, uintptr_t notifyValue) {
    return file->Queue(NOTIFY_FILE_NOTIFY, notifyFlag, notifyValue, 0, nullptr, 0);
}

void W9xFileSetTime(CW9xFile* file, uint64_t lastWriteTime) {
    ASSERT(file);
    int64_t seconds;
    uint32_t nanoseconds;
    OsFileTimeToUnix(lastWriteTime, &seconds, &nanoseconds);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(nanoseconds);
    if (futimens(file->m_fd, times) != 0)
        file->Failed("time change");
}

bool W9xFileShareAllowsDelete(const char* hostPath) {
    struct stat st;
    if (stat(hostPath, &st) != 0)
        return true;  // the caller's own call reports what is wrong
    bool allowed = true;
    {
        CLockGuard guard(s_shareLock);
        for (const ShareEntry* open : Shares()) {
            if (open->device == st.st_dev && open->inode == st.st_ino &&
                !Compatible(*open, FILE_ACCESS_DELETE, SHARE_MASK)) {
                allowed = false;
                break;
            }
        }
    }
    if (!allowed)
        errno = EBUSY;
    return allowed;
}

void W9xFileSetDiskFullProc(W9xDiskFullProc proc) {
    s_diskFullProc.store(proc);
}

unsigned W9xFileOpenCount() {
    CLockGuard guard(s_shareLock);
    unsigned count = 0;
    for (const ShareEntry* open : Shares()) {
        (void)open;
        ++count;
    }
    return count;
}
