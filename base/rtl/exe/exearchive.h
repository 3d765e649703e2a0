// Archives of the file manager: one open object (CExeArchive) per data
// archive file, over the archive container, handing out its streams by
// (file id, stream).
//
// An archive shares the file manager's one lock, its table of open files
// (an archive and a stand-alone file never share a path) and its buffers:
// opening a stream for reading starts the read of its stored bytes at once;
// locking it waits for that read, checks the CRC, reads the trailer and
// expands compressed data; readers of one stream share one buffer and one
// read. Writing stores a whole stream at once, compressed when that pays.
// A stream whose bytes prove corrupt reads as empty, is logged, and makes a
// writable archive ask for repair at its next open.
//
// Every entry point asserts its archive and a non-zero file id.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/exe/archive.h"

class CExeArchive;

// Flags of ExeArchiveWriteFile.
enum : uint32_t {
    EXE_ARCHIVE_WRITE_RAW = 1,  // store the bytes as they are, never compressed
};

// Opens (or shares) the archive at fullPath with the open flags of
// exefile.h (EXE_FILE_OPEN_WRITE creates a missing file). Null with *error:
// EXE_FILE_ERROR_OPEN when a stand-alone file has the path, the first open's
// error when writing is asked of an archive opened read-only,
// EXE_FILE_ERROR_ARCHIVE when the archive could not be loaded, or the
// platform's code. Repair progress goes to progress (may be null).
CExeArchive* ExeArchiveOpen(const char16_t* fullPath, uint32_t flags, ArchiveProgressProc progress,
                            void* user, uint32_t* error);
// One more open of an open archive, for a holder that must keep it.
void ExeArchiveAddRef(CExeArchive* archive);
// Drops one open; the last closes the archive (it must have no stream
// open) and, when it was changed, cuts the file to the end of its data.
void ExeArchiveRelease(CExeArchive* archive);
bool ExeArchiveIsWritable(CExeArchive* archive);
// The archive file's last-write time at open.
uint64_t ExeArchiveGetTime(CExeArchive* archive);

// flags without read or write: whether the stream exists. With
// EXE_FILE_OPEN_READ: opens the stream for reading (its read starts now)
// and sets *opened; 0 when it does not exist, unless EXE_FILE_OPEN_WRITE is
// also given. Only EXE_FILE_OPEN_WRITE: 1 (the write makes the stream).
uint32_t ExeArchiveOpenFile(CExeArchive* archive, uint32_t fileId, unsigned stream,
                            uint32_t flags, uint32_t* opened);
// Undoes an open or a write that set *opened, and clears it.
void ExeArchiveCloseFile(CExeArchive* archive, uint32_t fileId, unsigned stream, uint32_t* opened);
// False while the open stream's read is running.
bool ExeArchiveIsReady(CExeArchive* archive, uint32_t fileId, unsigned stream);
// Waits for the open stream's read and returns its content, locked (unlock
// with ExeFileFreeBuffer); a corrupt stream gives 0 bytes.
const void* ExeArchiveLockFile(CExeArchive* archive, uint32_t fileId, unsigned stream,
                               uint32_t* bytes);
// Stores the whole stream (EXE_ARCHIVE_WRITE_RAW: uncompressed). When
// *opened is clear it is set, and the caller holds the stream open until
// ExeArchiveCloseFile. False when the archive could not store it (it is
// then as it was before).
bool ExeArchiveWriteFile(CExeArchive* archive, uint32_t fileId, unsigned stream, const void* data,
                         uint32_t bytes, uint32_t flags, uint32_t* opened);
// The same for data whose compressed stream the caller already holds
// (packed: a plain stream of exactly these bytes, as CmpCompress makes it):
// that stream is stored as it is, with its trailer, when compressing pays;
// else the data is stored raw. The caller vouches for the stream (it has
// expanded it and checked the result).
bool ExeArchiveWritePacked(CExeArchive* archive, uint32_t fileId, unsigned stream,
                           const void* data, uint32_t bytes, const void* packed,
                           uint32_t packedBytes, uint32_t* opened);

bool ExeArchiveHasStream(CExeArchive* archive, uint32_t fileId, unsigned stream);
int ExeArchiveDeleteFile(CExeArchive* archive, uint32_t fileId);
int ExeArchiveLinkFile(CExeArchive* archive, uint32_t linkId, uint32_t existingId);
void ExeArchiveGetLinkedIds(CExeArchive* archive, uint32_t fileId, uint32_t* lowest,
                            uint32_t* highest);
// Turning auto flush on waits for a running ExeArchiveFlushAside.
void ExeArchiveSetAutoFlush(CExeArchive* archive, bool on);
// Flushes the changes made so far, letting other threads change the archive
// while the disk syncs: their changes wait for the next flush. One such
// flush runs at a time per archive. True when the changes made before the
// call are durable. With auto flush on it is an ordinary flush.
bool ExeArchiveFlushAside(CExeArchive* archive);
void ExeArchiveEnumFiles(CExeArchive* archive, CArray<ArchiveEnumRecord>* records);
// For tests (test support): every later disk write and flush of the
// archive's tables and streams fails with error (0: they succeed again).
void ExeArchiveFailWritesForTest(CExeArchive* archive, int error);
// For tests (test support): proc runs before each sync of the archive's
// disk, on the syncing thread, with the file manager's lock given up when
// the sync is part of a change (null: no hook).
void ExeArchiveSetSyncHookForTest(CExeArchive* archive, void (*proc)(void* user), void* user);

// Bulk copy progress: bytes done of the total; false cancels the copy.
using ExeArchiveCopyProc = bool (*)(void* user, uint64_t done, uint64_t total);
// Copies the streams of records (from ExeArchiveEnumFiles on source) that
// destination lacks, file by file, and links them there under their lowest
// and highest id, dropping the destination's other ids of those files and
// their kept old versions. A file the destination holds in part is copied
// whole; one it holds under a higher id is left alone; one that could not
// be copied whole leaves the destination as it was. Auto flush is off
// meanwhile and the I/O throttle set; *canceled tells whether progress
// stopped it (after the stream it was told of).
void ExeArchiveCopyFiles(CExeArchive* source, CExeArchive* destination,
                         const CArray<ArchiveEnumRecord>& records, ExeArchiveCopyProc progress,
                         void* user, bool* canceled);
