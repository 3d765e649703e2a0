/*
 * Reads a whole file into UTF-16 text and writes raw bytes back out, through POSIX descriptors.
 * Both directions first turn the UTF-16 path into a full 8-bit host path. Reading then checks the
 * open file, loads its bytes into a scratch array and decodes them by their leading mark. The
 * result is built in a local array and handed over last, so every failure return comes before the
 * caller's array is changed.
 */
#include "base/rtl/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/path.h"
#include "base/rtl/array.h"

namespace {

bool HostPath(const char16_t* path, char* out, size_t outBytes) {
    char16_t full[MAX_PATH];
    if (!PathFromString(full, path, MAX_PATH))
        return false;
    OsStrToAnsi(out, full, unsigned(outBytes));
    return true;
}

}  // namespace

bool TextFileRead(const char16_t* path, size_t maxBytes, CArray<char16_t>* text) {
    ASSERT(path);
    ASSERT(text);
    char host[MAX_PATH * 4];
    if (!HostPath(path, host, sizeof host))
        return false;
    int fd = open(host, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The size bounds also keep the later narrowing to unsigned and the extra elements from
    // overflowing.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > maxBytes ||
        uint64_t(st.st_size) >= MAX_ALLOC / 4) {
        close(fd);
        return false;
    }
    size_t size = size_t(st.st_size);
    CArray<unsigned char> raw;
    raw.SetCount(unsigned(size) + 1);
    size_t got = 0;
    // A read may return less than asked. If the file shrinks meanwhile, read gives 0 and the size
    // check below fails.
    while (got < size) {
        ssize_t n = read(fd, raw.Ptr() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    if (got != size)
        return false;
    const unsigned char* b = raw.Ptr();

    CArray<char16_t> out;
    if (size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        bool swap = b[0] == 0xFE;
        // An odd last byte is dropped: 5 bytes give 2 units, the mark included.
        unsigned units = unsigned(size / 2);
        out.SetCount(units + 1);
        for (unsigned i = 0; i < units; ++i) {
            unsigned lo = b[2 * i], hi = b[2 * i + 1];
            out[i] = char16_t(swap ? (lo << 8) | hi : (hi << 8) | lo);
        }
        out[units] = 0;
    } else {
        // The spare byte allocated above ends the string for the conversion.
        raw[unsigned(size)] = 0;
        size_t skip = size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
        // Every byte gives at most one unit (a four-byte sequence gives two).
        unsigned room = unsigned(size - skip) + 1;
        out.SetCount(room + 1);
        out[0] = 0xFEFF;
        unsigned n = OsStrToWide(out.Ptr() + 1, reinterpret_cast<const char*>(b + skip), room);
        // Mark, n units and terminator: "hi" has room 3, n 2 and count 4.
        out.SetCount(n + 2);
    }
    *text = static_cast<CArray<char16_t>&&>(out);
    return true;
}

bool TextFileWrite(const char16_t* path, const void* data, size_t bytes) {
    ASSERT(path);
    ASSERT(data || !bytes);
    char host[MAX_PATH * 4];
    if (!HostPath(path, host, sizeof host))
        return false;
    // Truncation happens at open, so a later write failure leaves a partial file.
    int fd = open(host, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = write(fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    bool ok = done == bytes;
    // Close comes first in the test so that it runs even after a short write.
    return close(fd) == 0 && ok;
}
