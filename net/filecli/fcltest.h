// What the file-client tests ask of the data archive: a stream's content,
// a stored stream, the ids linked to a file.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/rtl/exe/exearchive.h"
#include "base/rtl/exe/exeio.h"

using Bytes = std::vector<uint8_t>;

// The stream's content; empty when it does not exist.
inline Bytes FclArchiveRead(CExeArchive* archive, uint32_t fileId, unsigned stream = 0) {
    uint32_t opened = 0;
    if (!ExeArchiveOpenFile(archive, fileId, stream, EXE_FILE_OPEN_READ, &opened))
        return {};
    uint32_t bytes = 0;
    auto* p = static_cast<const uint8_t*>(ExeArchiveLockFile(archive, fileId, stream, &bytes));
    Bytes out(p, p + bytes);
    ExeFileFreeBuffer(p);
    ExeArchiveCloseFile(archive, fileId, stream, &opened);
    return out;
}

// Stores the stream (raw with EXE_ARCHIVE_WRITE_RAW); false when refused.
inline bool FclArchiveStore(CExeArchive* archive, uint32_t fileId, const Bytes& data,
                            unsigned stream = 0, uint32_t flags = 0) {
    uint32_t opened = 0;
    bool stored = ExeArchiveWriteFile(archive, fileId, stream, data.data(), uint32_t(data.size()),
                                      flags, &opened);
    ExeArchiveCloseFile(archive, fileId, stream, &opened);
    return stored;
}

// The lowest and highest id linked to the file stored under id.
inline std::pair<uint32_t, uint32_t> FclArchiveLinks(CExeArchive* archive, uint32_t id) {
    uint32_t lo = 0, hi = 0;
    ExeArchiveGetLinkedIds(archive, id, &lo, &hi);
    return {lo, hi};
}
