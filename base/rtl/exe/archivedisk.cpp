/*
 * Carries the archive's disk interface over two stores, a POSIX file descriptor and a byte array
 * in memory. Both return errno values for failure, so callers handle them alike. The descriptor
 * version uses positioned calls, which leave no shared file position to keep track of, and it
 * needs a successful Open before any read, write, flush or size call. The memory version checks
 * the range against the image or the limit before it touches a byte.
 */
#include "base/rtl/exe/archivedisk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/osstr.h"
#include "base/rtl/mem.h"

// ---------------------------------------------------------------------------
// Plain file
// ---------------------------------------------------------------------------

void ArchiveDiskPrepareBuffer(void* data, size_t bytes) {
    // A large stream is read into fresh memory, which would otherwise fault
    // in page by page while the read fills it (a fault, a cleared page and
    // later an unmapping for every 4 KiB): the whole huge pages inside the
    // buffer are asked for as such and mapped in one call. Both are advice;
    // the bytes in the buffer stay as they are.
    constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
    // From 4 MiB up, a buffer holds at least one whole aligned huge page wherever it starts.
    if (bytes < 2 * HUGE_PAGE)
        return;
    // The start rounds up and the end rounds down, so the advice never reaches memory outside the
    // buffer. For 4 MiB at 0x201000 the range is 0x400000 to 0x600000, one huge page.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
    if (end <= begin)
        return;
    void* range = reinterpret_cast<void*>(begin);
    ::madvise(range, end - begin, MADV_HUGEPAGE);
    ::madvise(range, end - begin, MADV_POPULATE_WRITE);
}

int CArchiveDiskFile::Open(const char16_t* path, bool writable) {
    ASSERT(path);
    // Closing first means a failed open leaves the object closed, not on the old file.
    Close();
    char name[OS_HOST_PATH_BYTES];
    if (!OsHostPath(name, path, sizeof name))
        return ENAMETOOLONG;
    int fd = ::open(name, writable ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
    // Falling back to EIO keeps a failure from returning 0, which callers take as success.
    if (fd < 0)
        return errno ? errno : EIO;
    m_fd = fd;
    return 0;
}

void CArchiveDiskFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int CArchiveDiskFile::Read(uint64_t offset, void* data, uint32_t bytes) {
    ASSERT(m_fd >= 0);
    auto* p = static_cast<uint8_t*>(data);
    ArchiveDiskPrepareBuffer(p, bytes);
    while (bytes) {
        ssize_t n = ::pread(m_fd, p, bytes, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno ? errno : EIO;
        if (n == 0)
            return EIO;  // the file ends before the bytes asked for
        // A short read is continued: if 60 of 100 bytes arrive, the next call asks for 40 at
        // offset + 60.
        p += n;
        offset += uint64_t(n);
        bytes -= uint32_t(n);
    }
    return 0;
}

int CArchiveDiskFile::Write(uint64_t offset, const void* data, uint32_t bytes) {
    ASSERT(m_fd >= 0);
    auto* p = static_cast<const uint8_t*>(data);
    while (bytes) {
        ssize_t n = ::pwrite(m_fd, p, bytes, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes counts as an error, since retrying it could loop forever.
        if (n <= 0)
            return n < 0 && errno ? errno : EIO;
        p += n;
        offset += uint64_t(n);
        bytes -= uint32_t(n);
    }
    return 0;
}

int CArchiveDiskFile::Flush() {
    ASSERT(m_fd >= 0);
    return ::fdatasync(m_fd) ? (errno ? errno : EIO) : 0;
}

int CArchiveDiskFile::SetSize(uint64_t bytes) {
    ASSERT(m_fd >= 0);
    return ::ftruncate(m_fd, off_t(bytes)) ? (errno ? errno : EIO) : 0;
}

int CArchiveDiskFile::GetSize(uint64_t* bytes) {
    ASSERT(m_fd >= 0);
    struct stat st;
    if (::fstat(m_fd, &st))
        return errno ? errno : EIO;
    *bytes = uint64_t(st.st_size);
    return 0;
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

void CArchiveDiskMem::SetImage(const void* image, uint32_t bytes) {
    ASSERT(image || !bytes);
    m_image.SetCount(bytes);
    if (bytes)
        MemCopy(m_image.Ptr(), image, bytes);
}

int CArchiveDiskMem::Read(uint64_t offset, void* data, uint32_t bytes) {
    // The first test keeps the subtraction from wrapping, and no sum of offset and bytes is formed
    // that could overflow. With 100 bytes held, 20 at offset 90 fails because only 10 remain.
    if (offset > m_image.Count() || bytes > m_image.Count() - offset)
        return EIO;
    if (bytes)
        MemCopy(data, m_image.Ptr() + offset, bytes);
    return 0;
}

int CArchiveDiskMem::Write(uint64_t offset, const void* data, uint32_t bytes) {
    if (offset > m_limit || bytes > m_limit - offset)
        return ENOSPC;
    uint32_t end = uint32_t(offset) + bytes;
    // Writing past the end zeroes the gap. With 10 bytes held, 4 bytes at offset 20 grow the image
    // to 24, clear 10-23, then fill 20-23.
    if (end > m_image.Count()) {
        uint32_t old = m_image.Count();
        m_image.SetCount(end);
        MemZero(m_image.Ptr() + old, end - old);
    }
    if (bytes)
        MemCopy(m_image.Ptr() + offset, data, bytes);
    return 0;
}

int CArchiveDiskMem::SetSize(uint64_t bytes) {
    if (bytes > m_limit)
        return ENOSPC;
    uint32_t old = m_image.Count();
    m_image.SetCount(uint32_t(bytes));
    if (bytes > old)
        MemZero(m_image.Ptr() + old, uint32_t(bytes) - old);
    return 0;
}

int CArchiveDiskMem::GetSize(uint64_t* bytes) {
    *bytes = m_image.Count();
    return 0;
}
