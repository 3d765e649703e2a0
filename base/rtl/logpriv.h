// Inside the log (log.cpp): its lock and the throttle's memory, shared
// with the log's test support (log_testsupport.cpp).
#pragma once

#include <cstdint>

#include "base/os/win32/exe/lock.h"
#include "base/rtl/list.h"

// One message the throttle remembers; its text follows it in the same block.
struct LogThrottleEntry {
    CListLink link;
    const char* file = nullptr;  // the caller's pointer, compared by identity
    int line = 0;
    uint32_t time = 0;  // TimeGetMs when first logged

    char16_t* Text() { return reinterpret_cast<char16_t*>(this + 1); }
};

using LogThrottleList = CListDecl<LogThrottleEntry, &LogThrottleEntry::link>;

// Guards the queue, the readers, the throttle and the sinks' writes.
extern CCritSection g_logLock;
// The throttle's entries, oldest first: built on first use, never destroyed.
LogThrottleList& LogThrottle();
