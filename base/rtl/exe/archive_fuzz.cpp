// Fuzz target of the archive loader: any file image must either load or be
// refused, read-only; opened writable it must always give a working archive
// (repaired or started afresh) that survives a close and a reopen with what
// was stored in it. Every stream of a loaded image is read back (CRC,
// trailer, expansion), which must report corruption, never crash.
#include <cstddef>
#include <cstdint>

#include "base/rtl/exe/archive.h"
#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/exe/archivefmt.h"

namespace {

// Streams declaring more than this are not expanded here: the fuzzer's
// memory budget is smaller than what the loader allows.
constexpr uint32_t FUZZ_CONTENT_LIMIT = 64u << 20;

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

void ReadEverything(CArchiveContainer* c) {
    CArray<ArchiveEnumRecord> records;
    ArchiveEnumFiles(c, &records);
    for (const ArchiveEnumRecord& r : records) {
        uint32_t index, size, extra;
        Check(ArchiveGetStreamInfo(c, r.lowestId, r.stream, &index, &size, &extra));
        CArray<uint8_t> stored;
        stored.SetCount(size);
        Check(ArchiveReadEntry(c, index, stored.Ptr()) == 0);
        uint32_t contentBytes;
        if (ArchiveStreamContentBytes(stored.Ptr(), size, extra, &contentBytes) &&
            contentBytes > FUZZ_CONTENT_LIMIT)
            continue;
        CArray<uint8_t> content;
        ArchiveReadResult result = ArchiveLoadContent(c, r.highestId, r.stream, &content);
        Check(result == ARCHIVE_READ_OK || result == ARCHIVE_READ_CORRUPT);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    {
        CArchiveDiskMem disk(data, uint32_t(size));
        if (CArchiveContainer* c = ArchiveContainerOpen(&disk, size, false, nullptr, nullptr)) {
            Check(!ArchiveCheckConsistency(c));
            ReadEverything(c);
            ArchiveContainerClose(c);
        }
    }

    CArchiveDiskMem disk(data, uint32_t(size));
    CArchiveContainer* c = ArchiveContainerOpen(&disk, size, true, nullptr, nullptr);
    Check(c != nullptr);
    Check(!ArchiveCheckConsistency(c));
    ReadEverything(c);
    CArray<ArchiveEnumRecord> records;
    ArchiveEnumFiles(c, &records);
    if (records.Count())
        ArchiveDeleteFile(c, records[records.Count() - 1].lowestId);
    static const char s_text[] = "stored by the fuzz target, stored by the fuzz target";
    Check(ArchiveStoreContent(c, 0x7FFF0001, 3, s_text, sizeof s_text, true) != 0);
    if (records.Count())
        Check(ArchiveLinkFile(c, records[0].highestId, 0x7FFF0001) == 1);
    Check(ArchiveLinkFile(c, 0x7FFF0002, 0x7FFF0001) == 1);
    Check(!ArchiveCheckConsistency(c));
    Check(ArchiveGetIoError(c) == 0);
    disk.SetSize(ArchiveContainerClose(c));

    c = ArchiveContainerOpen(&disk, disk.ImageBytes(), false, nullptr, nullptr);
    Check(c != nullptr);
    Check(!ArchiveCheckConsistency(c));
    CArray<uint8_t> content;
    Check(ArchiveLoadContent(c, 0x7FFF0002, 3, &content) == ARCHIVE_READ_OK);
    Check(content.Count() == sizeof s_text);
    for (unsigned i = 0; i < sizeof s_text; ++i)
        Check(content[i] == uint8_t(s_text[i]));
    ArchiveContainerClose(c);
    return 0;
}
