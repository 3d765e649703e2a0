// The log's reset for tests (log.h). Test support: the tests link it, the
// program does not.
#include "base/rtl/log.h"
#include "base/rtl/logpriv.h"
#include "base/rtl/mem.h"

void LogThrottleTestReset() {
    CLockGuard lock(g_logLock);
    while (LogThrottleEntry* entry = LogThrottle().Head()) {
        entry->~LogThrottleEntry();  // unlinks it
        MemFree(entry);
    }
}
