// The data archive's bytes on disk: the header, the master file table (MFT)
// entries and descriptor, directory slots, and the trailer records at the
// end of a stream. Everything is little-endian and written field by field.
//
// File layout: blocks of the header's block size (512 when created; readers
// take any power of two up to 65536). The 32-byte header sits at offset 0;
// every other piece (the MFT, the directory, each stream) starts on a block
// boundary and takes its size rounded up to whole blocks; pieces never
// overlap. Only header bytes 0-11 are under the header CRC: bytes 16-31 (MFT
// place and flags) are rewritten in place, and the MFT they name carries its
// own CRC.
//
// MFT: 24-byte entries, at least 16. Entry 0 is the descriptor, 1 the
// header's place, 2 the directory, 3 the MFT itself, 4-15 unused; entries
// from 16 hold streams. A stored file is a chain of entries: the first-stream
// entry, then its other streams through `next`. The MFT CRC (kept in entry 3)
// covers the whole table with entry 3 left out.
//
// Stream contents: the stored bytes are the payload followed by `extraBytes`
// of trailer records {u16 bytes, u16 type, data}. Type 0x8001 says the payload
// is compressed and gives the expanded size; other types below 0x8000 are
// skipped; any other type from 0x8000 up is a record a reader must
// understand, so the stream is corrupt. Stored bytes come from disk, so
// decoding checks every size and refuses what it cannot read exactly.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

// File ids. Bit 31 never appears in a game file's id: the client keeps old
// versions and files being copied in under id | FILE_ID_RESERVED_BIT.
inline constexpr uint32_t FILE_ID_UNUSED = 0;
inline constexpr uint32_t FILE_ID_RESERVED_BIT = 0x80000000u;

inline constexpr uint32_t ARCHIVE_MAGIC_BASE = 0x1A544B32u;  // plus the program id
inline constexpr uint32_t ARCHIVE_HEADER_BYTES = 32;
inline constexpr uint32_t ARCHIVE_HEADER_TAIL_OFFSET = 16;  // the rewritten part
inline constexpr uint32_t ARCHIVE_HEADER_TAIL_BYTES = 16;
inline constexpr uint32_t ARCHIVE_BLOCK_SIZE = 512;       // of every archive the client creates
inline constexpr uint32_t ARCHIVE_BLOCK_SIZE_MAX = 65536;
inline constexpr uint32_t ARCHIVE_ENTRY_BYTES = 24;
inline constexpr uint32_t ARCHIVE_SLOT_BYTES = 8;

// Header flags.
enum : uint32_t {
    ARCHIVE_FLAG_MODIFYING = 0x1,  // changes since the last completed flush
    ARCHIVE_FLAG_REPAIR = 0x2,     // the next open repairs the archive
};

// MFT indexes.
enum : uint32_t {
    INDEX_DESCRIPTOR = 0,
    INDEX_HEADER = 1,
    INDEX_DIRECTORY = 2,
    INDEX_MFT = 3,
    INDEX_FIRST_FILE = 16,
};

// Entry flags.
enum : uint8_t {
    FLAG_ENTRY_USED = 0x01,
    FLAG_FIRST_STREAM = 0x02,
};

inline constexpr uint32_t SIGNATURE = 0x1A74664Du;  // "Mft" 0x1A, the descriptor's mark

// Trailer record types.
enum : uint16_t {
    ARCHIVE_TRAILER_COMPRESSED = 0x8001,  // u32 expanded size
    ARCHIVE_TRAILER_REQUIRED = 0x8000,    // types from here on must be understood
};
inline constexpr uint32_t ARCHIVE_TRAILER_COMPRESSED_BYTES = 8;

struct ArchiveHeader {
    uint32_t magic;
    uint32_t headerBytes;
    uint32_t blockSize;
    uint32_t headerCrc;  // CRC-32 of bytes 0-11
    uint64_t mftOffset;
    uint32_t mftBytes;
    uint32_t flags;      // ARCHIVE_FLAG_*
};

struct ArchiveEntry {
    uint64_t offset;      // block-aligned when size is non-zero, else 0
    uint32_t size;        // stored bytes, trailer included
    uint16_t extraBytes;  // trailer bytes at the end of the stored bytes
    uint8_t flags;        // FLAG_ENTRY_USED, FLAG_FIRST_STREAM
    uint8_t stream;
    uint32_t next;        // next entry of the file's chain, 0 at the end
    uint32_t crc;         // CRC-32 of the stored bytes, 0 when empty
};

struct ArchiveDescriptor {
    uint32_t signature;     // SIGNATURE
    uint32_t flushCounter;  // never 0 once flushed: 0xFFFFFFFF is followed by 1
    uint32_t zero;
    uint32_t entryCount;    // MFT bytes / 24
};

struct ArchiveDirSlot {
    uint32_t fileId;    // FILE_ID_UNUSED for an empty slot
    uint32_t mftIndex;  // the file's first-stream entry
};

uint32_t ArchiveMagic();  // ARCHIVE_MAGIC_BASE plus the program id

void ArchiveHeaderPut(const ArchiveHeader& header, uint8_t out[ARCHIVE_HEADER_BYTES]);
void ArchiveHeaderGet(const uint8_t in[ARCHIVE_HEADER_BYTES], ArchiveHeader* header);
// Bytes 16-31 alone (MFT offset, MFT bytes, flags).
void ArchiveHeaderPutTail(const ArchiveHeader& header, uint8_t out[ARCHIVE_HEADER_TAIL_BYTES]);
// CRC-32 of the first 12 bytes of the header as it would be written.
uint32_t ArchiveHeaderComputeCrc(const ArchiveHeader& header);

void ArchiveEntryPut(const ArchiveEntry& entry, uint8_t out[ARCHIVE_ENTRY_BYTES]);
void ArchiveEntryGet(const uint8_t in[ARCHIVE_ENTRY_BYTES], ArchiveEntry* entry);
void ArchiveDescriptorPut(const ArchiveDescriptor& desc, uint8_t out[ARCHIVE_ENTRY_BYTES]);
void ArchiveDescriptorGet(const uint8_t in[ARCHIVE_ENTRY_BYTES], ArchiveDescriptor* desc);
void ArchiveSlotPut(const ArchiveDirSlot& slot, uint8_t out[ARCHIVE_SLOT_BYTES]);
void ArchiveSlotGet(const uint8_t in[ARCHIVE_SLOT_BYTES], ArchiveDirSlot* slot);

// The MFT CRC: CRC-32 of the table's bytes with entry 3 (bytes 72-95) left
// out. bytes is at least 16 entries.
uint32_t ArchiveMftComputeCrc(const uint8_t* mft, uint32_t bytes);

// The flush counter that follows counter (0xFFFFFFFF is followed by 1).
uint32_t ArchiveNextFlushCounter(uint32_t counter);

// The stored form of a stream's content: compressed with a 0x8001 trailer
// record when that saves at least 8 bytes and raw is false, else the content
// itself. stored receives the bytes, *extraBytes the trailer size (0 or 8).
void ArchiveStreamEncode(const void* content, uint32_t bytes, bool raw, CArray<uint8_t>* stored,
                         uint32_t* extraBytes);
// The same for content whose compressed stream is already at hand (packed,
// packedBytes: a plain stream of exactly that content, as CmpCompress
// makes it); packed may be stored's own buffer.
void ArchiveStreamEncodePacked(const void* content, uint32_t bytes, const void* packed,
                               uint32_t packedBytes, CArray<uint8_t>* stored, uint32_t* extraBytes);

// The size of a stream's content as its trailer declares it (the payload's
// size when it is not compressed), or false when the trailer is corrupt.
// *compressed (when asked) tells whether the payload must be expanded.
bool ArchiveStreamContentBytes(const uint8_t* stored, uint32_t storedBytes, uint32_t extraBytes,
                               uint32_t* contentBytes, bool* compressed = nullptr);

// The content of a stream from its stored bytes: walks the trailer and
// expands a compressed payload. False (content emptied) for a corrupt
// stream: a trailer larger than the stream, a record that does not fit or
// does not fill the trailer exactly, a record head under 4 bytes, a 0x8001
// record of another size, an unknown required type, an expanded size the
// memory front end cannot hold, or a payload that does not decompress.
bool ArchiveStreamDecode(const uint8_t* stored, uint32_t storedBytes, uint32_t extraBytes,
                         CArray<uint8_t>* content);
