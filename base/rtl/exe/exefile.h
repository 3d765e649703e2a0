// Stand-alone disk files of the file manager: whole files held in memory,
// read at once when opened for reading and replaced whole when written.
//
// A stand-alone file (CExeFile) is one open object per path, shared by
// every open of that path in the process (an archive open there refuses a
// file open, and the other way round). Opening it for reading issues the
// read of the whole file at once; a lock waits for that read and hands out
// the content. A write replaces the content in memory at once (later locks
// see it) and writes it out through requests issued one at a time in order:
//   - plain: the whole content at offset 0; a shorter file keeps its old
//     tail until the last release cuts it to the content size;
//   - safe, not longer than before: the whole content, then the length;
//   - safe, longer: the new tail beyond the old size first, then, after a
//     flush has made that tail durable, the head over the old bytes, so a
//     cut-off write leaves either the old file or old bytes followed by the
//     new tail, never a head that points at bytes not yet written.
// The object lives while opens hold it and while its requests are in
// flight, so releasing it right after a write neither loses the write nor
// cuts the file before the write lands.
//
// Files are outside input. A file too large to hold in memory is refused
// at open (logged, error FILE_ERROR_PATH) rather than asserted on; a read
// that fails leaves the content empty.
#pragma once

#include <cstdint>

class CExeFile;

enum : uint32_t {
    EXE_FILE_OPEN_READ = 1,
    EXE_FILE_OPEN_WRITE = 2,
};

// The open file, or null with *error (the platform's code, or
// EXE_FILE_ERROR_OPEN when an archive has the path). Writing creates a
// missing file and is refused with the platform's code when the path is
// open for reading only.
CExeFile* ExeFileOpen(const char16_t* fullPath, uint32_t flags, uint32_t* error);
// Drops one open; the last closes the file once its writes have run.
void ExeFileRelease(CExeFile* file);
// Waits for the read and locks the content; free it with ExeFileFreeBuffer.
const void* ExeFileLock(CExeFile* file, uint32_t* bytes);
bool ExeFileIsReady(CExeFile* file);
uint64_t ExeFileGetTime(CExeFile* file);
// The content's size (the file's size until written).
uint64_t ExeFileGetSize(CExeFile* file);
void ExeFileWrite(CExeFile* file, const void* data, uint32_t bytes, bool safe);
// False with *error EXE_FILE_ERROR_OPEN while the path is open here, or
// EXE_FILE_ERROR_DELETE when the system refuses.
bool ExeFileDelete(const char16_t* fullPath, uint32_t* error);
