// The log: the program's one channel for diagnostic messages.
//
// Severity 0 is information, 1 a notable event, 2 an error (3 is accepted
// but unused). A message is at most 1023 characters; it goes to up to four
// sinks. Readers open in-memory queues of the messages.
#pragma once

#include <cstdarg>

inline constexpr int LOG_NUM_LOGTYPES = 4;

void LogMsg(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogMsgW(int severity, const char16_t* format, ...);
void LogMsgV(int severity, const char16_t* format, va_list args);
// Drops a message that repeats from the same file and line with the same
// text within 10000 ms.
void LogMsgThrottled(int severity, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void LogMsgThrottledW(int severity, const char* file, int line, const char16_t* format, ...);

#define LOG_THROTTLED(severity, ...) LogMsgThrottled((severity), __FILE__, __LINE__, __VA_ARGS__)
