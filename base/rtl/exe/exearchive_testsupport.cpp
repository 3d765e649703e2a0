// The archives' failure and sync hooks for tests (exearchive.h) on the
// open archive (exearchivepriv.h). Test support: the tests link it, the
// program does not.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/exe/exearchivepriv.h"

void ExeArchiveFailWritesForTest(CExeArchive* archive, int error) {
    ASSERT(archive);
    CLockGuard guard(ExeIoGetLock());
    archive->m_disk.m_failWrites = error;
}

void ExeArchiveSetSyncHookForTest(CExeArchive* archive, void (*proc)(void* user), void* user) {
    ASSERT(archive);
    CChangeGuard guard(archive);
    archive->m_disk.m_syncHook = proc;
    archive->m_disk.m_syncHookUser = user;
}
