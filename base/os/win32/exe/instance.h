// The single-instance check: only one copy of the game runs per user.
//
// The running instance holds an exclusive flock on a lock file named
// "KT-Mutex-Window-" followed by the game's window title, and keeps it for
// the rest of its life. The kernel drops the lock when the process ends,
// however it ends, so a crashed copy never blocks the next start. The file
// lives in $XDG_RUNTIME_DIR when that folder takes it (a read-only or
// missing one does not), or else in the folder /tmp/quorvane-<user id>,
// which is made with mode 0700 and used only when it is a real folder of
// this user's own; the file is made with mode 0600 and used only when it is
// a regular file owned by this user, so no other user can hold or plant the
// lock. Lock files are never
// removed: unlinking one while another process waits on it would let two
// copies each lock a different file.
//
// A second copy looks for the first copy's window (through the window
// procedure that the window system installs) and, when it finds it, has it
// brought forward and gives up at once. Otherwise it waits for the lock in
// 250 ms steps for 60 seconds, then gives up and reports the time-out.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t OS_INSTANCE_WAIT_MS = 60000;
inline constexpr uint32_t OS_INSTANCE_STEP_MS = 250;

// 0 when this process is now the single instance, 1 when it must not run.
// *timedOut is 1 when the other instance neither showed its window nor went
// away in time, or when no lock file could be made or opened; else 0.
int OsInstanceAcquire(const char* name, int* timedOut);
// The same with the waiting time and its steps given.
int OsInstanceAcquireTimed(const char* name, int* timedOut, uint32_t waitMs, uint32_t stepMs);

// Looks for the other instance's window: a top-level window of the game's
// class whose title is `title`; when found, brings it (or its last active
// pop-up) to the front and returns non-zero. Installed by the window system;
// without one no window is ever found.
using OsInstanceWindowProc = int (*)(const char* title);
void OsInstanceSetWindowProc(OsInstanceWindowProc proc);

// The lock file's path for `name` (in the runtime folder when there is
// one); false when it does not fit in `chars`.
bool OsInstanceLockPath(const char* name, char* path, size_t chars);

// Opens (making it when missing) the per-user lock file `fileName`: in
// $XDG_RUNTIME_DIR when that folder takes it, else in the private folder in
// /tmp, which is made first when missing. The descriptor (close-on-exec),
// or -1 (logged) when neither place has a file of this user's own.
int OsInstanceOpenLockFile(const char* fileName);

// The private folder in /tmp is this prefix followed by the user id.
inline constexpr char OS_INSTANCE_TMP_FOLDER[] = "/tmp/quorvane-";
// Makes `folder` with mode 0700 when missing; true when it is then a folder
// (not a link) of this user's own, whose group and other access is taken
// away if it had any; false (logged) otherwise.
bool OsInstancePrivateFolder(const char* folder);

// Gives up the instance lock that this process holds. Tests use it; the
// game keeps its lock until it exits. A process holds one instance lock: a
// successful acquire gives up the one held before.
void OsInstanceRelease();
