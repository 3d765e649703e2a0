// The log: the program's one channel for diagnostic messages.
//
// Severity 0 is information, 1 a notable event, 2 an error (3 is accepted
// but unused). A message is at most 1023 characters; it goes to up to four
// sinks. Readers open in-memory queues of the messages (see log.cpp for the
// rules that bound the queue).
#pragma once

#include <cstdarg>
#include <cstddef>

inline constexpr int LOG_NUM_LOGTYPES = 4;
inline constexpr int LOG_NUM_SINKS = 4;
inline constexpr unsigned LOG_TEXT_CHARS = 1024;  // message buffer, terminator included
inline constexpr unsigned LOG_THROTTLE_MS = 10000;
// Memory the in-memory queue may hold in messages (node and text); beyond it
// the oldest messages are dropped.
inline constexpr size_t LOG_QUEUE_MAX_BYTES = size_t(1) << 20;

enum : unsigned {
    LOG_QUEUE_FLAG_ALL = 1,  // the reader starts at the oldest message still held
};

// A sink is called on the logging thread, without the log lock held.
using LogSinkProc = void (*)(int severity, const char16_t* text);

struct LogQueueNode;  // a reader of the in-memory queue

// Formats follow the program's formatter, not the C library's: "%S" takes a
// string of the other width and "l" is 32 bits, so the compiler's printf
// checking does not apply.
void LogMsg(int severity, const char* format, ...);
void LogMsgW(int severity, const char16_t* format, ...);
void LogMsgV(int severity, const char16_t* format, va_list args);
// Drops a message that repeats from the same file and line with the same
// text within LOG_THROTTLE_MS. The formatted text is logged as it stands,
// never formatted a second time.
void LogMsgThrottled(int severity, const char* file, int line, const char* format, ...);
void LogMsgThrottledW(int severity, const char* file, int line, const char16_t* format, ...);
// Forgets every message the throttle remembers, as at start-up: each test
// starts with none, whatever the tests before it in the process logged
// (test support, log_testsupport.cpp: the tests link it, the program does
// not).
void LogThrottleTestReset();

#define LOG_THROTTLED(severity, ...) LogMsgThrottled((severity), __FILE__, __LINE__, __VA_ARGS__)

// Opens a reader. Without LOG_QUEUE_FLAG_ALL it sees only messages logged
// from now on. Messages are queued only while at least one reader is open.
LogQueueNode* LogQueueOpen(unsigned flags);
// The reader's next message, or null (severity 4) when it has read them all.
// The text stays valid until this reader's next read or its close.
const char16_t* LogQueueRead(LogQueueNode* node, int* severity);
void LogQueueClose(LogQueueNode* logQ);
// Calls proc for every message after the reader, oldest first, without
// moving the reader, allocating or freeing: the crash report reads a reader
// opened while the program was sound. The texts are valid during the call.
// It never waits on the log lock: false, with nothing called, when the
// calling thread holds it (it failed inside the log, whose lists may be
// half changed) or another thread holds it for waitMs.
using LogQueueWalkProc = void (*)(void* arg, int severity, const char16_t* text);
bool LogQueueWalk(LogQueueNode* node, unsigned waitMs, LogQueueWalkProc proc, void* arg);
// The queue's sink: appends a copy of text (cut at LOG_TEXT_CHARS - 1).
void LogQueueSink(int severity, const char16_t* text);
