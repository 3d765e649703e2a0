// The disk under a data archive: byte-addressed reads and writes, a flush
// that makes every earlier write durable, and the file's size.
//
// The archive container does all its I/O through this one narrow interface,
// so it can run over a plain file, over memory (fuzzing, images received
// whole) or over a test disk that records every call and loses power on
// request. Calls are synchronous. Every call returns 0 on success and
// otherwise the layer's error code (an errno value for a plain file); a read
// that cannot deliver every byte asked for is an error.
//
// What "durable" means is the contract the archive's write order relies on:
// a write may be lost, torn at any sector or reordered with other writes
// until a Flush that returns 0 has covered it; after that it survives a
// power cut.
//
// A disk may let other threads read the container while it flushes (the
// file manager's does, for syncs within a change); it never lets them
// change it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/rtl/array.h"

class CArchiveDisk {
public:
    virtual ~CArchiveDisk() = default;
    virtual int Read(uint64_t offset, void* data, uint32_t bytes) = 0;
    virtual int Write(uint64_t offset, const void* data, uint32_t bytes) = 0;
    virtual int Flush() = 0;
    // Cuts or extends the file (extension reads as zeros).
    virtual int SetSize(uint64_t bytes) = 0;
    virtual int GetSize(uint64_t* bytes) = 0;
};

// Readies fresh memory that a large read is about to fill: maps it in
// huge pages where it can, in one call, instead of a fault per page as the
// read reaches it. Advice only; the bytes stay as they are.
void ArchiveDiskPrepareBuffer(void* data, size_t bytes);

// A plain file through POSIX calls. Flush is fdatasync.
class CArchiveDiskFile : public CArchiveDisk {
public:
    CArchiveDiskFile() = default;
    CArchiveDiskFile(const CArchiveDiskFile&) = delete;
    CArchiveDiskFile& operator=(const CArchiveDiskFile&) = delete;
    ~CArchiveDiskFile() override { Close(); }

    // Opens path ('\' or '/' separators); writable creates a missing file.
    // Returns 0 or the error (a file already open here is closed first).
    int Open(const char16_t* path, bool writable);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    int Read(uint64_t offset, void* data, uint32_t bytes) override;
    int Write(uint64_t offset, const void* data, uint32_t bytes) override;
    int Flush() override;
    int SetSize(uint64_t bytes) override;
    int GetSize(uint64_t* bytes) override;

private:
    int m_fd = -1;  // the open file, -1 when closed
};

// A file held in memory; Flush does nothing. The image is the whole file.
class CArchiveDiskMem : public CArchiveDisk {
public:
    CArchiveDiskMem() = default;
    CArchiveDiskMem(const void* image, uint32_t bytes) { SetImage(image, bytes); }

    void SetImage(const void* image, uint32_t bytes);
    const uint8_t* Image() const { return m_image.Ptr(); }
    uint32_t ImageBytes() const { return m_image.Count(); }
    // Refuses to grow the image beyond this many bytes (an error, as a full
    // disk would); 0x7FFFFFFF at first.
    void SetLimit(uint32_t bytes) { m_limit = bytes; }

    int Read(uint64_t offset, void* data, uint32_t bytes) override;
    int Write(uint64_t offset, const void* data, uint32_t bytes) override;
    int Flush() override { return 0; }
    int SetSize(uint64_t bytes) override;
    int GetSize(uint64_t* bytes) override;

private:
    CArray<uint8_t> m_image;     // the file's bytes
    uint32_t m_limit = 0x7FFFFFFF;  // largest image a write or resize may make
};
