// File objects: how modules open the program's data.
//
// A path is either a disk path or an archive pseudo path: two or three wide
// characters of 0x100 or more that encode a file id (and a stream number) of
// the data archive:
//   c0 = ((id - 1) mod 0xFF00) + 0x100, c1 = ((id - 1) / 0xFF00) + 0x100,
//   c2 = 0x100 | stream for streams 1-255 (no c2 for stream 0).
// File ids start at 1 (0 means none). A path is a pseudo path exactly when
// c0 and c1 are at least 0x100 and c2 is the terminator, or at least 0x100
// and followed by the terminator.
//
// Files are held through HFile handles (type name "HFile", access key
// 'file'). Each stands on a CFile that points either into an archive (a file
// id and stream of an open archive) or at a stand-alone disk file of the
// file manager; exactly one of the two is set. A disk path is made a full
// path first (at most MAX_PATH characters), so '\' and '/' both work and one
// file opened by two spellings of its path is one open file.
//
// Archives are held through HArchive handles (type name "HArchive", key
// 'file'), whose CFile points at an open archive with file id 0. One archive
// per process is the default archive that pseudo paths and bare file ids
// refer to; without one, they fail their "archivePtr" check. Only a thread
// without a current property context may set or clear it (closing its
// handle clears it). A member of an archive holds that archive open, so
// closing the HArchive first leaves its open members working; a member
// cannot be opened for more access than its HArchive was.
//
// Content: FileLock waits for the read that the open started and returns the
// whole file; the content stays valid until FileUnlock, even when a write
// replaces it meanwhile. FileWriteData replaces the whole content: later
// locks see it at once, and it reaches the disk in the background; the file
// stays open until it has (see base/rtl/exe/exefile.h), so closing the
// handle right after a write loses nothing. In an archive a write is stored
// (compressed when that pays) before FileWriteData returns. A handle must be
// closed with no lock outstanding ("!m_lockCount").
#pragma once

#include <cstdint>

#include "base/os/win32/exe/ostext.h"
#include "base/rtl/handle.h"

using ArchiveProgressProc = void (*)(void* user, uint32_t done, uint32_t total);

using HFile = HHandle;
using HArchive = HHandle;
class CExeArchive;

inline constexpr uint32_t FILE_HANDLE_KEY = HANDLE_KEY('f', 'i', 'l', 'e');

enum : uint32_t {
    FILE_OPEN_READ = 1,
    FILE_OPEN_WRITE = 2,
    FILE_OPEN_SAFE = 4,  // stand-alone files: a longer content never overwrites
                         // the old bytes before its new tail is on disk
    FILE_OPEN_ARCHIVE_8 = 8,  // passed on to the archive's platform open
};

// Errors of FileOpen and FileDeletePath; other values are the platform's
// and the file manager's.
enum : uint32_t {
    FILE_OPEN_ERROR_NO_SOURCE = 1,  // no path, or no archive for a pseudo path
    FILE_OPEN_ERROR_REFUSED = 2,    // the archive refused the file
    FILE_OPEN_ERROR_FULL_PATH = 3,  // no full path could be made
};

// Streams of a file id: 0 is the content.
inline constexpr unsigned FILE_STREAM_COUNT = 256;
// The highest file id a pseudo path can hold.
inline constexpr uint32_t FILE_ID_PATH_MAX = 0xFE010000;

// The file id of a pseudo path, or 0; its stream in *stream when asked.
uint32_t ExtractArchiveFileId(const char16_t* path, unsigned* stream);
// Writes the pseudo path of (fileId, stream) into out (4 characters).
void FileMakeArchivePath(uint32_t fileId, unsigned stream, char16_t* out);
void FileMakeArchivePathId(uint32_t fileId, char16_t* out);

// A printable name for a path: a pseudo path's id as "0x%06x", else the path
// (cut to MAX_PATH characters).
struct FileLabel {
    char16_t text[MAX_PATH];
};
void FileLabelInit(FileLabel* label, const char16_t* path);

// Null on failure, with *error when error is given.
HFile FileOpen(const char16_t* path, uint32_t flags, uint32_t* error);
uint64_t FileGetTime(HFile file);
// False while the read started by the open is still running.
bool FileIsReady(HFile file);
// Waits for the read; the whole content (terminated by zero bytes behind
// it) and its size. A file whose read failed reads as empty.
const void* FileLock(HFile file, uint32_t* bytes);
// FileLock as UTF-16 text that starts with U+FEFF (see FileTextToWide);
// *bytes without the terminator. Unlock it with FileUnlock.
const char16_t* FileLockText(HFile file, uint32_t* bytes);
void FileUnlock(HFile file, const void* data);
void FileWriteData(HFile file, const void* data, uint32_t bytes);
// The content's size: the file's size at open, then that of the last write.
// An archive member's is that of its content, which waits for its read; a
// member not opened for reading gives 0.
uint64_t FileGetSize(HFile file);
// Deletes a disk file that is not open here.
bool FileDeletePath(const char16_t* path, uint32_t* error);

// Archives. Each call taking an archive takes null for the default archive.
// Repair progress of an opening archive goes to progress (may be null).
HArchive ArchiveOpen(const char16_t* path, uint32_t flags, uint32_t* error,
                     ArchiveProgressProc progress, void* user);
// Only a thread without a current property context may set it.
void FileSetDefaultArchive(HArchive archive);
// Whether a default archive is set (the calls that take null need one).
bool FileHasDefaultArchive();
// The archive object behind an archive handle (null: the default archive).
CExeArchive* ArchiveGetExeArchive(HArchive archive);
HFile FileOpenById(uint32_t fileId, uint32_t flags, uint32_t* error);
HFile FileOpenInArchive(HArchive archive, uint32_t fileId, unsigned stream, uint32_t flags,
                        uint32_t* error);
bool FileExists(HArchive archive, uint32_t fileId, unsigned stream);
bool FileExistsPath(HArchive archive, const char16_t* path);
bool FileDelete(HArchive archive, uint32_t fileId);
void FileGetLinkedIds(HArchive archive, uint32_t fileId, uint32_t* lowestFileId,
                      uint32_t* highestFileId);
void FileSetAutoFlush(HArchive archive, bool on);
