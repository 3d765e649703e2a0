// Asynchronous file I/O: the file slots of the operation table.
//
// A file (CW9xFile) is opened once, on the calling thread, and then read,
// written and flushed through requests that the worker threads run in the
// order they were queued, each reporting back through the file's notify
// procedure on a worker. The file is a work handler: the opener holds one
// reference and every queued request one more; the last one closes the
// system file. Requests of one file run one at a time under the file's own
// lock, which the worker takes before it leaves the worker lock, so queue
// order holds with two workers. FILE_IO_NOW reads and writes run at once on
// the calling thread without that lock; callers keep them apart from queued
// requests on the same bytes.
//
// Opening. Without EXE_OPEN_READ_ONLY the file is opened for reading and
// writing, shared with nobody (created when missing with EXE_OPEN_WRITE).
// When that fails and write access was not required, it is opened for
// reading only, shared for reading; such a file comes back with the first
// attempt's error code, which marks it read-only. Only regular files open:
// a device, a pipe or a folder is "not found", so nothing can block in the
// open or stream without end.
//
// Sharing. The system does not refuse a second open of a file, so the
// sharing rules are kept here, over a table of the program's open files by
// device and inode: an open that asks for access (read, write, delete) that
// an open of the same file does not share, or that shares less than such an
// open already has, fails with FILE_ERROR_SHARING. Deleting or renaming a
// file by path is refused the same way while an open of it does not share
// deletion. A file leaves the table once it is closed and its queued
// requests have run, so the same path opens again from the notify procedure
// of its last request.
//
// Failures. Requests never fail silently: the notify record carries the
// result and the bytes moved, and a failed read, write, flush or size change
// is logged at severity 2. A read past the end of the file succeeds with
// fewer bytes and zeros in the rest of the buffer. A write that finds the
// disk full ends the program after telling the user ("Disk full!"): the
// files it was writing can no longer be kept consistent.
//
// Closing with a final size sets the length after every request queued
// before the close has run, never before: a queued write beyond the final
// size would otherwise extend the file again and leave a hole in it.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/exe.h"

CW9xFile* W9xFileOpen(const char16_t* fullPath, ExeFileNotifyProc notifyProc, uint32_t* error,
                      uint32_t flags, void* param, uint64_t* sizeOut, uint64_t* timeOut);
CW9xFile* W9xFileOpenEx(const char16_t* fullPath, ExeFileNotifyProc notifyProc, uint32_t* error,
                        uint32_t access, uint32_t creation, uint32_t share, uint32_t attributes,
                        void* param, uint64_t* sizeOut, uint64_t* timeOut);
void W9xFileClose(CW9xFile* file, uint64_t finalSize);
uint32_t W9xFileRead(CW9xFile* file, uint64_t offset, void* buffer, uint32_t bytes,
                     uint32_t flags, uintptr_t notifyValue);
uint32_t W9xFileWrite(CW9xFile* file, uint64_t offset, const void* buffer, uint32_t bytes,
                      uint32_t flags, uintptr_t notifyValue);
uint32_t W9xFileFlush(CW9xFile* file, uint64_t finalSize, uint32_t notifyFlag,
                      uintptr_t notifyValue);
uint32_t W9xFileNotify(CW9xFile* file, uint32_t notifyFlag, uintptr_t notifyValue);
void W9xFileSetTime(CW9xFile* file, uint64_t lastWriteTime);

// False (errno EBUSY) when an open of the file at hostPath does not share
// deletion; true when none is open or the path names no file.
bool W9xFileShareAllowsDelete(const char* hostPath);

// What a full disk does: tell the user and end the process. Tests replace
// it (null restores the default); a procedure that returns lets the write
// fail with FILE_ERROR_PATH.
using W9xDiskFullProc = void (*)();
void W9xFileSetDiskFullProc(W9xDiskFullProc proc);

// Files in the sharing table (opened and not yet fully closed). For tests.
unsigned W9xFileOpenCount();
