// Self-patching: the program replaces its own file while it runs.
//
// A new program image (from the download system) is written beside the
// running program under a temporary name, its path with ".tmp" added (then
// ".000", ".001", ... when that cannot be written), and started with the
// extra argument "-image". That temporary process, finding itself running
// under a temporary name, writes its own image over the real program, starts
// it and ends; the real program empties the ".tmp" file and deletes the
// numbered leftovers at its next start. The same calls restart the program
// without a new image.
//
// On this platform a file is replaced by writing a new file beside it,
// flushing it to disk and renaming it over the old one, so the running
// program (which keeps its own copy of the old file) is never written into
// and a crash leaves the old file or the new one, never half of either.
// Files are made with mode 0700: the user's own, never readable or writable
// by other users, whatever the old file allowed. The restarted program gets
// the arguments of the current one, except any "password" option (other
// users can read a process's arguments).
//
// The patch lock (a lock file "KT-Mutex-OsPatch" held with flock, see
// instance.h for where it lives) keeps two processes from patching at the
// same time; the kernel drops it when its holder ends, however it ends.
#pragma once

#include <cstdint>

// 1 to go on starting normally; 0 when this process has started the patched
// program and must end.
int OsPatchStartup();
// Writes image (when bytes is not 0) to a temporary file beside targetPath
// (or the program) and starts it with "-image" when imageFlag is set;
// without an image starts targetPath (or the program itself). False when
// the file cannot be written or started: OsPatchGetError then says which
// file and the system's reason, for the user, and the patch lock is free
// again.
bool OsPatchRun(const void* image, uint32_t bytes, const char16_t* targetPath, bool imageFlag);
const char* OsPatchGetError();
// Gives the patch lock back when this process holds it.
void OsPatchUnlock();
// Writes a whole file as described above; waitMs bounds the wait for a
// file that is busy.
bool OsPatch(const char16_t* path, const void* buffer, uint32_t bytes, uint32_t waitMs);
// A file descriptor, or -1. For writing, a file that is busy (a running
// program) is first moved to a numbered name beside it.
int OsPatchOpen(const char16_t* path, bool write, uint32_t waitMs);
bool OsPatchLaunch(const char16_t* exePath, bool imageFlag);
void OsPatchLock();
// The arguments of the current process as the relaunch passes them on.
// Returns their count; each is cut to chars - 1 bytes.
unsigned OsPatchKeptArguments(char (*args)[1024], unsigned maxArgs);
// Whether path names a temporary copy (".tmp" or ".000" to ".999").
bool OsPatchIsTemporaryName(const char16_t* path);
