// The archive container: the in-memory model of one data archive file and
// every operation on it (create, load, check, repair, place, link, delete,
// flush). archivefmt.h describes the bytes; this is how they are kept.
//
// The container does its I/O through a CArchiveDisk that the caller owns and
// keeps open until ArchiveContainerClose. It takes no lock: its owner
// serialises every call. Every entry point asserts its container, and file
// ids must not be FILE_ID_UNUSED.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

class CArchiveDisk;
struct CArchiveContainer;

// Upper bounds on the tables, far above any archive the client makes. A
// table claiming more is damaged; a change that would need more is refused.
inline constexpr uint32_t ARCHIVE_MAX_ENTRIES = 0x400000;  // MFT entries
inline constexpr uint32_t ARCHIVE_MAX_SLOTS = 0x400000;    // directory slots

// Repair progress: steps done out of total.
using ArchiveProgressProc = void (*)(void* user, uint32_t done, uint32_t total);

// One record per stored stream, in the order of each file's chain.
struct ArchiveEnumRecord {
    uint64_t offset;
    uint32_t size;      // stored bytes, trailer included
    uint8_t stream;
    uint8_t zero8;
    uint16_t zero16;
    uint32_t lowestId;   // lowest and highest file id linked to the file
    uint32_t highestId;
};
static_assert(sizeof(ArchiveEnumRecord) == 24, "enumeration records are 24 bytes");

enum ArchiveReadResult {
    ARCHIVE_READ_OK,
    ARCHIVE_READ_MISSING,  // no such stream
    ARCHIVE_READ_CORRUPT,  // CRC mismatch, bad trailer or bad compressed data
    ARCHIVE_READ_IO,       // the disk failed
};

// Loads the archive on disk (fileSize bytes), repairing it when it asks for
// it or is damaged. When it does not load: a writable open starts a fresh,
// empty archive in its place; a read-only open fails (null). A disk error
// while loading fails either open and changes nothing on disk.
CArchiveContainer* ArchiveContainerOpen(CArchiveDisk* disk, uint64_t fileSize, bool writable,
                                        ArchiveProgressProc progress, void* user);
// Flushes what is still unflushed, frees the container and returns the end
// of data: the length the file needs (the owner cuts the file to it when the
// archive was changed).
uint64_t ArchiveContainerClose(CArchiveContainer* archive);

bool ArchiveGetStreamInfo(CArchiveContainer* archive, uint32_t fileId, unsigned stream,
                          uint32_t* mftIndex, uint32_t* size, uint32_t* extraBytes);
// The MFT index of the stream's entry, or 0.
uint32_t ExeArchiveFindStream(CArchiveContainer* archive, uint32_t fileId, unsigned stream);
// Where the entry's stored bytes lie and the CRC-32 they must give, for an
// owner that reads them itself (asynchronously).
void ArchiveGetEntryPlacement(CArchiveContainer* archive, uint32_t mftIndex, uint64_t* offset,
                              uint32_t* crc);
// Reads the entry's stored bytes (its size) into buffer. 0 or the disk's error.
int ArchiveReadEntry(CArchiveContainer* archive, uint32_t mftIndex, void* buffer);

// Stores a stream's stored bytes (extraBytes of them trailer) under (fileId,
// stream), replacing any earlier bytes, and returns its MFT index. 0 when
// the tables are full or the data could not be written; the archive is then
// as it was. With auto flush on, the change is flushed at once; a failed
// flush leaves it pending (ArchiveGetIoError tells) for the next flush.
uint32_t ArchiveWriteStream(CArchiveContainer* archive, uint32_t fileId, unsigned stream,
                            const void* stored, uint32_t size, uint32_t extraBytes);
// Makes linkId name the file stored under existingId (dropping whatever
// linkId named before). 1 when existingId is stored or equals linkId.
int ArchiveLinkFile(CArchiveContainer* archive, uint32_t linkId, uint32_t existingId);
// Unlinks fileId; the last link of a stored file frees all its streams.
// 1 when it existed.
int ArchiveDeleteFile(CArchiveContainer* archive, uint32_t fileId);
// Lowest and highest id linked to the file stored under fileId, or 0, 0.
void ArchiveGetLinkedIds(CArchiveContainer* archive, uint32_t fileId, uint32_t* lowest,
                         uint32_t* highest);
// Turning auto flush on flushes pending changes at once.
void ArchiveSetAutoFlush(CArchiveContainer* archive, bool on);
// Appends one record per stored stream to records.
void ArchiveEnumFiles(CArchiveContainer* archive, CArray<ArchiveEnumRecord>* records);
// Marks the archive on disk for repair at its next open.
void ArchiveRequestRepair(CArchiveContainer* archive);
// Flushes pending changes; true when the tables on disk are up to date.
bool ArchiveFlush(CArchiveContainer* archive);
// The same flush in three steps, for an owner that syncs the disk itself
// between them and lets other changes in meanwhile (never another flush,
// nor turning auto flush on). ArchiveFlushStart writes a snapshot of the
// tables: false when the write failed; *running tells whether a flush now
// waits for its steps (not when nothing was pending). After a sync, ArchiveFlushPointHeader points the header at them
// (its error, or 0); after another, ArchiveFlushFinish(0, ...) ends the
// flush. A failed step or sync ends it with ArchiveFlushFinish(error, what
// failed). True when the changes made before the start are durable; the
// changes made since wait for the next flush.
bool ArchiveFlushStart(CArchiveContainer* archive, bool* running);
bool ArchiveGetAutoFlush(CArchiveContainer* archive);
int ArchiveFlushPointHeader(CArchiveContainer* archive);
bool ArchiveFlushFinish(CArchiveContainer* archive, int error, const char* what);
// The error of the last failed write or flush; 0 again once a flush has
// brought the disk up to date.
int ArchiveGetIoError(CArchiveContainer* archive);

// A stream's content in, compressed when that pays (unless raw).
uint32_t ArchiveStoreContent(CArchiveContainer* archive, uint32_t fileId, unsigned stream,
                             const void* content, uint32_t bytes, bool raw);
// A stream's content out: read, CRC-checked and expanded.
ArchiveReadResult ArchiveLoadContent(CArchiveContainer* archive, uint32_t fileId, unsigned stream,
                                     CArray<uint8_t>* content);

// Checks every invariant of the in-memory model (chains, directory and its
// index, free lists, and that no two placements or free ranges overlap).
// Null when all hold, else what failed. For tests and fuzzing.
const char* ArchiveCheckConsistency(CArchiveContainer* archive);
