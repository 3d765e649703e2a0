#include "base/rtl/exe/archivefmt.h"

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/crc.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"

namespace {

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) {
    return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
}

constexpr uint32_t MFT_CRC_SKIP_START = INDEX_MFT * ARCHIVE_ENTRY_BYTES;  // 72
constexpr uint32_t MFT_CRC_SKIP_END = MFT_CRC_SKIP_START + ARCHIVE_ENTRY_BYTES;  // 96

}  // namespace

uint32_t ArchiveMagic() {
    return ARCHIVE_MAGIC_BASE + ProgramGetId();
}

void ArchiveHeaderPut(const ArchiveHeader& header, uint8_t out[ARCHIVE_HEADER_BYTES]) {
    Put32(out, header.magic);
    Put32(out + 4, header.headerBytes);
    Put32(out + 8, header.blockSize);
    Put32(out + 12, header.headerCrc);
    ArchiveHeaderPutTail(header, out + ARCHIVE_HEADER_TAIL_OFFSET);
}

void ArchiveHeaderGet(const uint8_t in[ARCHIVE_HEADER_BYTES], ArchiveHeader* header) {
    header->magic = Get32(in);
    header->headerBytes = Get32(in + 4);
    header->blockSize = Get32(in + 8);
    header->headerCrc = Get32(in + 12);
    header->mftOffset = Get64(in + 16);
    header->mftBytes = Get32(in + 24);
    header->flags = Get32(in + 28);
}

void ArchiveHeaderPutTail(const ArchiveHeader& header, uint8_t out[ARCHIVE_HEADER_TAIL_BYTES]) {
    Put64(out, header.mftOffset);
    Put32(out + 8, header.mftBytes);
    Put32(out + 12, header.flags);
}

uint32_t ArchiveHeaderComputeCrc(const ArchiveHeader& header) {
    uint8_t bytes[ARCHIVE_HEADER_BYTES];
    ArchiveHeaderPut(header, bytes);
    return CrcCompute(0, bytes, 12);
}

void ArchiveEntryPut(const ArchiveEntry& entry, uint8_t out[ARCHIVE_ENTRY_BYTES]) {
    Put64(out, entry.offset);
    Put32(out + 8, entry.size);
    Put16(out + 12, entry.extraBytes);
    out[14] = entry.flags;
    out[15] = entry.stream;
    Put32(out + 16, entry.next);
    Put32(out + 20, entry.crc);
}

void ArchiveEntryGet(const uint8_t in[ARCHIVE_ENTRY_BYTES], ArchiveEntry* entry) {
    entry->offset = Get64(in);
    entry->size = Get32(in + 8);
    entry->extraBytes = Get16(in + 12);
    entry->flags = in[14];
    entry->stream = in[15];
    entry->next = Get32(in + 16);
    entry->crc = Get32(in + 20);
}

void ArchiveDescriptorPut(const ArchiveDescriptor& desc, uint8_t out[ARCHIVE_ENTRY_BYTES]) {
    Put32(out, desc.signature);
    Put32(out + 4, desc.flushCounter);
    Put32(out + 8, desc.zero);
    Put32(out + 12, desc.entryCount);
    Put64(out + 16, 0);
}

void ArchiveDescriptorGet(const uint8_t in[ARCHIVE_ENTRY_BYTES], ArchiveDescriptor* desc) {
    desc->signature = Get32(in);
    desc->flushCounter = Get32(in + 4);
    desc->zero = Get32(in + 8);
    desc->entryCount = Get32(in + 12);
}

void ArchiveSlotPut(const ArchiveDirSlot& slot, uint8_t out[ARCHIVE_SLOT_BYTES]) {
    Put32(out, slot.fileId);
    Put32(out + 4, slot.mftIndex);
}

void ArchiveSlotGet(const uint8_t in[ARCHIVE_SLOT_BYTES], ArchiveDirSlot* slot) {
    slot->fileId = Get32(in);
    slot->mftIndex = Get32(in + 4);
}

uint32_t ArchiveMftComputeCrc(const uint8_t* mft, uint32_t bytes) {
    ASSERT(bytes >= INDEX_FIRST_FILE * ARCHIVE_ENTRY_BYTES);
    uint32_t crc = CrcCompute(0, mft, MFT_CRC_SKIP_START);
    return CrcCompute(crc, mft + MFT_CRC_SKIP_END, bytes - MFT_CRC_SKIP_END);
}

uint32_t ArchiveNextFlushCounter(uint32_t counter) {
    return counter == 0xFFFFFFFFu ? 1 : counter + 1;
}

void ArchiveStreamEncode(const void* content, uint32_t bytes, bool raw, CArray<uint8_t>* stored,
                         uint32_t* extraBytes) {
    ASSERT(content || !bytes);
    ASSERT(stored);
    ASSERT(extraBytes);
    ASSERT(bytes < MAX_ALLOC - ARCHIVE_TRAILER_COMPRESSED_BYTES);
    *extraBytes = 0;
    stored->SetCount(bytes + ARCHIVE_TRAILER_COMPRESSED_BYTES);
    uint32_t packed = bytes;
    // Compressing pays only when it saves the trailer record and more.
    if (!raw && bytes > ARCHIVE_TRAILER_COMPRESSED_BYTES)
        CmpCompress(stored->Ptr(), &packed, content, bytes, nullptr, 0, 0);
    if (packed >= bytes || bytes - packed < ARCHIVE_TRAILER_COMPRESSED_BYTES) {
        if (bytes)
            MemCopy(stored->Ptr(), content, bytes);
        stored->SetCount(bytes);
        return;
    }
    uint8_t* record = stored->Ptr() + packed;
    Put16(record, ARCHIVE_TRAILER_COMPRESSED_BYTES);
    Put16(record + 2, ARCHIVE_TRAILER_COMPRESSED);
    Put32(record + 4, bytes);
    stored->SetCount(packed + ARCHIVE_TRAILER_COMPRESSED_BYTES);
    *extraBytes = ARCHIVE_TRAILER_COMPRESSED_BYTES;
}

namespace {

// Walks the trailer; *expanded receives the declared expanded size, 0 when
// the payload is stored as it is.
bool TrailerWalk(const uint8_t* stored, uint32_t storedBytes, uint32_t extraBytes,
                 uint32_t* expanded) {
    *expanded = 0;
    if (extraBytes > storedBytes)
        return false;
    const uint8_t* trailer = stored + (storedBytes - extraBytes);
    for (uint32_t pos = 0; pos < extraBytes;) {
        if (extraBytes - pos < 4)
            return false;
        uint16_t recordBytes = Get16(trailer + pos);
        uint16_t type = Get16(trailer + pos + 2);
        // A record shorter than its own head would stall the walk.
        if (recordBytes < 4 || recordBytes > extraBytes - pos)
            return false;
        if (type == ARCHIVE_TRAILER_COMPRESSED) {
            if (recordBytes != ARCHIVE_TRAILER_COMPRESSED_BYTES)
                return false;
            *expanded = Get32(trailer + pos + 4);
            // A claim the payload cannot meet is refused before anyone
            // allocates for it.
            if (*expanded > CmpMaxDecompressedBytes(storedBytes - extraBytes))
                return false;
        } else if (type >= ARCHIVE_TRAILER_REQUIRED) {
            return false;
        }
        pos += recordBytes;
    }
    return true;
}

}  // namespace

bool ArchiveStreamContentBytes(const uint8_t* stored, uint32_t storedBytes, uint32_t extraBytes,
                               uint32_t* contentBytes, bool* compressed) {
    ASSERT(stored || !storedBytes);
    ASSERT(contentBytes);
    uint32_t expanded;
    if (!TrailerWalk(stored, storedBytes, extraBytes, &expanded))
        return false;
    *contentBytes = expanded ? expanded : storedBytes - extraBytes;
    if (compressed)
        *compressed = expanded != 0;
    return true;
}

bool ArchiveStreamDecode(const uint8_t* stored, uint32_t storedBytes, uint32_t extraBytes,
                         CArray<uint8_t>* content) {
    ASSERT(stored || !storedBytes);
    ASSERT(content);
    content->Clear();
    uint32_t expanded;
    if (!TrailerWalk(stored, storedBytes, extraBytes, &expanded))
        return false;
    const uint32_t payloadBytes = storedBytes - extraBytes;
    if (!expanded) {
        content->SetCount(payloadBytes);
        if (payloadBytes)
            MemCopy(content->Ptr(), stored, payloadBytes);
        return true;
    }
    if (expanded >= MAX_ALLOC)
        return false;
    content->SetCount(expanded);
    if (!CmpDecompress(content->Ptr(), expanded, stored, payloadBytes, nullptr, 0)) {
        content->Free();
        return false;
    }
    return true;
}
