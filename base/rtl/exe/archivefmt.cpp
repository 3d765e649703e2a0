/*
 * Converts the archive's records to and from their fixed byte layouts, computes their checksums,
 * and packs or unpacks stream contents. Put and Get for a record go through the fields in the same
 * order, so a layout change has to be made on both sides. ArchiveStreamEncode compresses and
 * leaves the choice of stored form and the trailer to ArchiveStreamEncodePacked; the two stream
 * readers share TrailerWalk to interpret that trailer. A wrong record size is a programming error
 * and asserts, while a bad stream makes the readers return false.
 */
#include "base/rtl/exe/archivefmt.h"

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"
#include "base/rtl/crc.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"

namespace {

// Entry 3 holds the table's CRC, so covering it would make the CRC depend on itself.
constexpr uint32_t MFT_CRC_SKIP_START = INDEX_MFT * ARCHIVE_ENTRY_BYTES;  // 72
constexpr uint32_t MFT_CRC_SKIP_END = MFT_CRC_SKIP_START + ARCHIVE_ENTRY_BYTES;  // 96

}  // namespace

uint32_t ArchiveMagic() {
    return ARCHIVE_MAGIC_BASE + ProgramGetId();
}

void ArchiveHeaderPut(const ArchiveHeader& header, uint8_t out[ARCHIVE_HEADER_BYTES]) {
    CByteWriter w(out, ARCHIVE_HEADER_TAIL_OFFSET);
    w.U32(header.magic);
    w.U32(header.headerBytes);
    w.U32(header.blockSize);
    w.U32(header.headerCrc);
    ASSERT(!w.Error());
    // The tail has its own writer because it is also rewritten alone; going through it here keeps
    // one definition of those 16 bytes.
    ArchiveHeaderPutTail(header, out + ARCHIVE_HEADER_TAIL_OFFSET);
}

void ArchiveHeaderGet(const uint8_t in[ARCHIVE_HEADER_BYTES], ArchiveHeader* header) {
    // Fields are taken as they stand; checking the magic, sizes and CRC is left to the caller.
    CByteReader r(in, ARCHIVE_HEADER_BYTES);
    header->magic = r.U32();
    header->headerBytes = r.U32();
    header->blockSize = r.U32();
    header->headerCrc = r.U32();
    header->mftOffset = r.U64();
    header->mftBytes = r.U32();
    header->flags = r.U32();
    ASSERT(!r.Error());
}

void ArchiveHeaderPutTail(const ArchiveHeader& header, uint8_t out[ARCHIVE_HEADER_TAIL_BYTES]) {
    CByteWriter w(out, ARCHIVE_HEADER_TAIL_BYTES);
    w.U64(header.mftOffset);
    w.U32(header.mftBytes);
    w.U32(header.flags);
    ASSERT(!w.Error());
}

uint32_t ArchiveHeaderComputeCrc(const ArchiveHeader& header) {
    uint8_t bytes[ARCHIVE_HEADER_BYTES];
    ArchiveHeaderPut(header, bytes);
    // Bytes 12-15 hold the CRC field and lie outside the 12 covered, so header.headerCrc may hold
    // anything when this is called.
    return CrcCompute(0, bytes, 12);
}

void ArchiveEntryPut(const ArchiveEntry& entry, uint8_t out[ARCHIVE_ENTRY_BYTES]) {
    CByteWriter w(out, ARCHIVE_ENTRY_BYTES);
    w.U64(entry.offset);
    w.U32(entry.size);
    w.U16(entry.extraBytes);
    w.U8(entry.flags);
    w.U8(entry.stream);
    w.U32(entry.next);
    w.U32(entry.crc);
    ASSERT(!w.Error());
}

void ArchiveEntryGet(const uint8_t in[ARCHIVE_ENTRY_BYTES], ArchiveEntry* entry) {
    CByteReader r(in, ARCHIVE_ENTRY_BYTES);
    entry->offset = r.U64();
    entry->size = r.U32();
    entry->extraBytes = r.U16();
    entry->flags = r.U8();
    entry->stream = r.U8();
    entry->next = r.U32();
    entry->crc = r.U32();
    ASSERT(!r.Error());
}

void ArchiveDescriptorPut(const ArchiveDescriptor& desc, uint8_t out[ARCHIVE_ENTRY_BYTES]) {
    CByteWriter w(out, ARCHIVE_ENTRY_BYTES);
    w.U32(desc.signature);
    w.U32(desc.flushCounter);
    w.U32(desc.zero);
    w.U32(desc.entryCount);
    // The four fields take 16 bytes; the zeros fill the 24-byte entry, so no stale bytes reach the
    // table or its CRC.
    w.Zero(8);
    ASSERT(!w.Error());
}

void ArchiveDescriptorGet(const uint8_t in[ARCHIVE_ENTRY_BYTES], ArchiveDescriptor* desc) {
    CByteReader r(in, ARCHIVE_ENTRY_BYTES);
    desc->signature = r.U32();
    desc->flushCounter = r.U32();
    desc->zero = r.U32();
    desc->entryCount = r.U32();
    ASSERT(!r.Error());
}

void ArchiveSlotPut(const ArchiveDirSlot& slot, uint8_t out[ARCHIVE_SLOT_BYTES]) {
    CByteWriter w(out, ARCHIVE_SLOT_BYTES);
    w.U32(slot.fileId);
    w.U32(slot.mftIndex);
    ASSERT(!w.Error());
}

void ArchiveSlotGet(const uint8_t in[ARCHIVE_SLOT_BYTES], ArchiveDirSlot* slot) {
    CByteReader r(in, ARCHIVE_SLOT_BYTES);
    slot->fileId = r.U32();
    slot->mftIndex = r.U32();
    ASSERT(!r.Error());
}

uint32_t ArchiveMftComputeCrc(const uint8_t* mft, uint32_t bytes) {
    ASSERT(bytes >= INDEX_FIRST_FILE * ARCHIVE_ENTRY_BYTES);
    uint32_t crc = CrcCompute(0, mft, MFT_CRC_SKIP_START);
    // The first CRC seeds the second, so the two ranges count as one run of bytes. The smallest
    // table, 384 bytes, contributes 72 + 288 = 360.
    return CrcCompute(crc, mft + MFT_CRC_SKIP_END, bytes - MFT_CRC_SKIP_END);
}

uint32_t ArchiveNextFlushCounter(uint32_t counter) {
    return counter == 0xFFFFFFFFu ? 1 : counter + 1;
}

void ArchiveStreamEncode(const void* content, uint32_t bytes, bool raw, CArray<uint8_t>* stored,
                         uint32_t* extraBytes) {
    ASSERT(content || !bytes);
    ASSERT(stored);
    // Keeps the sum on the next line from overflowing.
    ASSERT(bytes < MAX_ALLOC - ARCHIVE_TRAILER_COMPRESSED_BYTES);
    // The 8 extra bytes leave room for the trailer record right behind the payload. content must
    // not lie in stored, which is resized and overwritten.
    stored->SetCount(bytes + ARCHIVE_TRAILER_COMPRESSED_BYTES);
    uint32_t packed = bytes;
    // Content of 8 bytes or fewer could not save the 8 the record costs. When compression is
    // skipped, packed still equals bytes, which makes the next call store the content itself.
    if (!raw && bytes > ARCHIVE_TRAILER_COMPRESSED_BYTES)
        CmpCompress(stored->Ptr(), &packed, content, bytes, nullptr, 0, 0);
    ArchiveStreamEncodePacked(content, bytes, stored->Ptr(), packed, stored, extraBytes);
}

void ArchiveStreamEncodePacked(const void* content, uint32_t bytes, const void* packed,
                               uint32_t packedBytes, CArray<uint8_t>* stored, uint32_t* extraBytes) {
    ASSERT(content || !bytes);
    ASSERT(packed || !packedBytes);
    ASSERT(stored);
    ASSERT(extraBytes);
    ASSERT(bytes < MAX_ALLOC - ARCHIVE_TRAILER_COMPRESSED_BYTES);
    *extraBytes = 0;
    // Compressing pays only when it saves the trailer record and more.
    if (packedBytes >= bytes || bytes - packedBytes < ARCHIVE_TRAILER_COMPRESSED_BYTES) {
        // The comparison above comes before the subtraction so that it cannot wrap when packing
        // made the data larger. For 100 bytes, a packed size of 93 saves 7 and lands here; 90
        // saves 10 and is stored as 90 + 8 = 98.
        stored->SetCount(bytes);
        if (bytes)
            MemCopy(stored->Ptr(), content, bytes);
        return;
    }
    // When packed is stored's own buffer the payload is already in place. The caller must then
    // have sized stored for at least packedBytes + 8, because the record is written before the
    // final SetCount.
    if (packed != stored->Ptr()) {
        stored->SetCount(packedBytes + ARCHIVE_TRAILER_COMPRESSED_BYTES);
        MemCopy(stored->Ptr(), packed, packedBytes);
    }
    CByteWriter record(stored->Ptr() + packedBytes, ARCHIVE_TRAILER_COMPRESSED_BYTES);
    record.U16(ARCHIVE_TRAILER_COMPRESSED_BYTES);
    record.U16(ARCHIVE_TRAILER_COMPRESSED);
    record.U32(bytes);
    ASSERT(!record.Error());
    // Cuts off what is left of the larger buffer used for compressing in place.
    stored->SetCount(packedBytes + ARCHIVE_TRAILER_COMPRESSED_BYTES);
    *extraBytes = ARCHIVE_TRAILER_COMPRESSED_BYTES;
}

namespace {

// Walks the trailer; *expanded receives the declared expanded size, 0 when
// the payload is stored as it is.
bool TrailerWalk(const uint8_t* stored, uint32_t storedBytes, uint32_t extraBytes,
                 uint32_t* expanded) {
    *expanded = 0;
    // Without this test the subtraction below would wrap and point the reader outside the stream.
    if (extraBytes > storedBytes)
        return false;
    CByteReader trailer(stored + (storedBytes - extraBytes), extraBytes);
    while (!trailer.AtEnd()) {
        // The start is kept so that the step to the next record follows the declared length,
        // whatever part of the data was read. In a 12-byte trailer, a 4-byte record of type 1
        // leads to offset 4, and an 8-byte compressed record there ends the walk at 12.
        const size_t start = trailer.Offset();
        const uint16_t recordBytes = trailer.U16();
        const uint16_t type = trailer.U16();
        // A record shorter than its own head would stall the walk.
        if (trailer.Error() || recordBytes < 4)
            return false;
        if (type == ARCHIVE_TRAILER_COMPRESSED) {
            if (recordBytes != ARCHIVE_TRAILER_COMPRESSED_BYTES)
                return false;
            *expanded = trailer.U32();
            // A claim the payload cannot meet is refused before anyone
            // allocates for it.
            if (*expanded > CmpMaxDecompressedBytes(storedBytes - extraBytes))
                return false;
        } else if (type >= ARCHIVE_TRAILER_REQUIRED) {
            // Types below 0x8000 fall through and are skipped by their length.
            return false;
        }
        if (!trailer.Seek(start + recordBytes))
            return false;
    }
    // Reached when the records end exactly at the trailer's end; an empty trailer gets here at
    // once, with an expanded size of 0.
    return true;
}

}  // namespace

// Reads only the trailer and expands nothing, so the size is what the stream claims, not proof
// that the payload decompresses. A stream of 98 stored bytes with an 8-byte trailer declaring 100
// gives 100; without a trailer it gives 98. On failure neither output is written.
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
    // Emptied before the walk, so a refused trailer leaves no earlier content behind. stored must
    // therefore not point into content.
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
    // Checked before SetCount, since the size comes from the stream and may exceed what can be
    // allocated.
    if (expanded >= MAX_ALLOC)
        return false;
    content->SetCount(expanded);
    if (!CmpDecompress(content->Ptr(), expanded, stored, payloadBytes, nullptr, 0)) {
        // A failed expansion may have filled part of the buffer, so none of it is handed back.
        content->Free();
        return false;
    }
    return true;
}
