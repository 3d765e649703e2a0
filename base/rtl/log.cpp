// Interim log: checks its arguments and formats the message; the sinks and
// the in-memory queues come with the full log module.
#include "base/rtl/log.h"

#include <cstdio>

#include "base/os/win32/exe/errdump/errassert.h"

void LogMsg(int severity, const char* format, ...) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

void LogMsgW(int severity, const char16_t* format, ...) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
}

void LogMsgV(int severity, const char16_t* format, va_list) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
}

void LogMsgThrottled(int severity, const char*, int, const char* format, ...) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
}

void LogMsgThrottledW(int severity, const char*, int, const char16_t* format, ...) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
}
