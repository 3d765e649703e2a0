// The log: one channel for every diagnostic message of the program.
//
// A message is a severity (0-3) and a wide text of at most 1023 characters,
// formatted on the caller's stack. The log keeps nothing itself: it hands
// each message to the sinks, four slots called in slot order on the logging
// thread without the log lock. Slots change only under the lock (when the
// first reader opens or the last closes) and are read without it, as
// atomics, so a message racing with the last close may still reach the
// queue's sink, which then finds no reader and drops it.
//
// The in-memory queue is the one sink the log brings. It is one intrusive
// list of nodes in arrival order, messages and readers mixed: a reader node
// (severity 4) sits just before the next message it will read, so readers
// never hold pointers into the queue; removing any message leaves every
// reader where it belongs. A reader's returned flag says that the message
// right after it (past other readers only) is the one its last read handed
// out: that text is in the caller's hands until the reader reads again or
// closes, so that message is pinned.
//
// Invariant: after every operation the head of the queue is a reader, or the
// queue is empty. Messages ahead of every reader are freed at once (trim, on
// each read and close), and messages are queued only while a reader is open;
// logged with none open, they are lost.
//
// The queue is bounded. The start-up reader never reads, so without a bound
// it would hold every message of the session. When the messages' memory
// (node and text) passes LOG_QUEUE_MAX_BYTES, the oldest messages are freed
// until it fits, whether or not every reader has read them: the newest
// messages are the ones a crash report wants. A reader that is behind then
// simply finds its next message further on; it never points at freed
// memory, because it is a node of the list and not a pointer to a message.
// Pinned messages are never dropped (at most one per reader, so the bound
// can be passed by no more than that).
//
// The throttle keeps, for each recently logged throttled message, its source
// file (compared by pointer), line, time and text. The same file, line and
// text within LOG_THROTTLE_MS of the entry's time is dropped; the entry's
// time is not refreshed, so a message repeated every second is logged once
// in every ten. Entries expire after LOG_THROTTLE_MS. The time is TimeGetMs,
// which may be the clock of the current event context, so entries of
// different clocks can sit out of order: every entry is aged on each check
// instead of only the oldest, and an entry whose time lies ahead of the
// caller's clock counts as expired (unsigned difference), so a confused
// clock logs a repeat rather than losing a message.
//
// One lock, re-entrant, guards the queue, the reader count, the byte count,
// the throttle list and changes to the sink table.
#include "base/rtl/log.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/list.h"
#include "base/rtl/logpriv.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"

struct LogQueueNode {
    CListLink link;
    int severity = 0;      // 0-3 for a message, LOG_SEVERITY_READER for a reader
    bool returned = false;  // reader: its last read returned the message after it
    size_t bytes = 0;      // message: node and text, as counted against the bound

    // A message's text follows the node in the same block.
    char16_t* Text() { return reinterpret_cast<char16_t*>(this + 1); }
};

CCritSection g_logLock;  // guards the lists, the readers and the bound; not the sink reads

LogThrottleList& LogThrottle() {
    alignas(LogThrottleList) static unsigned char s_storage[sizeof(LogThrottleList)];
    static LogThrottleList* s_throttle = new (s_storage) LogThrottleList;  // oldest first
    return *s_throttle;
}

namespace {

constexpr int LOG_SEVERITY_READER = LOG_NUM_LOGTYPES;

using LogQueueList = CListDecl<LogQueueNode, &LogQueueNode::link>;

std::atomic<LogSinkProc> s_sinks[LOG_NUM_SINKS];  // empty slots are null
unsigned s_readers;                               // open readers
size_t s_queueBytes;                              // of the messages in the queue

// The lists are built on first use and never destroyed, so threads that log
// while the process exits, or static constructors that log early, find them.
LogQueueList& Queue() {
    alignas(LogQueueList) static unsigned char s_storage[sizeof(LogQueueList)];
    static LogQueueList* s_queue = new (s_storage) LogQueueList;  // arrival order
    return *s_queue;
}

// Characters of text up to its terminator, at most max.
size_t TextLen(const char16_t* text, size_t max) {
    size_t chars = 0;
    while (chars < max && text[chars])
        ++chars;
    return chars;
}

void LogSend(int severity, const char16_t* text) {
    for (std::atomic<LogSinkProc>& slot : s_sinks)
        if (LogSinkProc proc = slot.load(std::memory_order_acquire))
            proc(severity, text);
}

void SinkInstall(LogSinkProc proc) {
    CLockGuard lock(g_logLock);
    for (std::atomic<LogSinkProc>& slot : s_sinks) {
        if (!slot.load(std::memory_order_relaxed)) {
            slot.store(proc, std::memory_order_release);
            return;
        }
    }
}

void SinkRemove(LogSinkProc proc) {
    CLockGuard lock(g_logLock);
    for (std::atomic<LogSinkProc>& slot : s_sinks)
        if (slot.load(std::memory_order_relaxed) == proc)
            slot.store(nullptr, std::memory_order_release);
}

void FreeNode(LogQueueNode* node) {
    node->~LogQueueNode();  // unlinks it
    MemFree(node);
}

void FreeMessage(LogQueueNode* node) {
    s_queueBytes -= node->bytes;
    FreeNode(node);
}

// Frees the messages that every reader has passed.
void Trim() {
    while (LogQueueNode* head = Queue().Head()) {
        if (head->severity == LOG_SEVERITY_READER)
            break;
        FreeMessage(head);
    }
}

// The oldest message that the bound may drop: any but one that a reader has
// returned and not yet moved past.
LogQueueNode* DropCandidate() {
    bool pinned = false;
    for (LogQueueNode* node : Queue()) {
        if (node->severity == LOG_SEVERITY_READER) {
            pinned |= node->returned;
            continue;
        }
        if (!pinned)
            return node;
        pinned = false;
    }
    return nullptr;
}

// 1 to drop the message, 0 to log it (and remember it). Under the log lock.
int LogThrottleCheck(const char* file, int line, const char16_t* text) {
    uint32_t now = TimeGetMs();
    bool found = false;
    for (LogThrottleEntry* entry : LogThrottle()) {
        if (now - entry->time >= LOG_THROTTLE_MS) {
            entry->~LogThrottleEntry();
            MemFree(entry);
            continue;
        }
        if (!found && entry->file == file && entry->line == line &&
            StrCmp(entry->Text(), text) == 0)
            found = true;
    }
    if (found)
        return 1;
    size_t chars = TextLen(text, LOG_TEXT_CHARS - 1);
    void* block = MEMALLOC(sizeof(LogThrottleEntry) + (chars + 1) * sizeof(char16_t), 0);
    auto* entry = new (block) LogThrottleEntry;
    entry->file = file;
    entry->line = line;
    entry->time = now;
    MemCopy(entry->Text(), text, chars * sizeof(char16_t));
    entry->Text()[chars] = 0;
    LogThrottle().InsertTail(entry);
    return 0;
}

void LogThrottled(int severity, const char* file, int line, const char16_t* text) {
    {
        CLockGuard lock(g_logLock);
        if (LogThrottleCheck(file, line, text))
            return;
    }
    LogSend(severity, text);
}

void FormatNarrow(char16_t* text, const char* format, va_list args) {
    char narrow[LOG_TEXT_CHARS];
    StrVPrintfA(narrow, LOG_TEXT_CHARS, format, args);
    OsStrToWide(text, narrow, LOG_TEXT_CHARS);
}

}  // namespace

void LogMsg(int severity, const char* format, ...) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
    char16_t text[LOG_TEXT_CHARS];
    va_list args;
    va_start(args, format);
    FormatNarrow(text, format, args);
    va_end(args);
    LogSend(severity, text);
}

void LogMsgW(int severity, const char16_t* format, ...) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
    char16_t text[LOG_TEXT_CHARS];
    va_list args;
    va_start(args, format);
    StrPrintfV(text, LOG_TEXT_CHARS, format, args);
    va_end(args);
    LogSend(severity, text);
}

// A va_list cannot be null on this platform, so there is no argument check
// beyond the format's.
void LogMsgV(int severity, const char16_t* format, va_list args) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
    char16_t text[LOG_TEXT_CHARS];
    StrPrintfV(text, LOG_TEXT_CHARS, format, args);
    LogSend(severity, text);
}

void LogMsgThrottled(int severity, const char* file, int line, const char* format, ...) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
    char16_t text[LOG_TEXT_CHARS];
    va_list args;
    va_start(args, format);
    FormatNarrow(text, format, args);
    va_end(args);
    LogThrottled(severity, file, line, text);
}

void LogMsgThrottledW(int severity, const char* file, int line, const char16_t* format, ...) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
    char16_t text[LOG_TEXT_CHARS];
    va_list args;
    va_start(args, format);
    StrPrintfV(text, LOG_TEXT_CHARS, format, args);
    va_end(args);
    LogThrottled(severity, file, line, text);
}

LogQueueNode* LogQueueOpen(unsigned flags) {
    auto* node = new (MEMALLOC(sizeof(LogQueueNode), 0)) LogQueueNode;
    node->severity = LOG_SEVERITY_READER;
    CLockGuard lock(g_logLock);
    if (flags & LOG_QUEUE_FLAG_ALL)
        Queue().InsertHead(node);
    else
        Queue().InsertTail(node);
    if (s_readers++ == 0)
        SinkInstall(LogQueueSink);  // takes the lock again, which is re-entrant
    return node;
}

const char16_t* LogQueueRead(LogQueueNode* node, int* severity) {
    ASSERT(node);
    ASSERT_TEXT(node->severity == LOG_SEVERITY_READER, "node->severity == LOG_SEVERITY_READER");
    CLockGuard lock(g_logLock);
    LogQueueList& queue = Queue();
    bool skip = node->returned;  // the message returned last time comes first
    LogQueueNode* message = queue.Next(node);
    for (; message; message = queue.Next(message)) {
        if (message->severity == LOG_SEVERITY_READER)
            continue;
        if (!skip)
            break;
        skip = false;
    }
    if (message)
        queue.Link(node, LIST_LINK_BEFORE, message);
    else
        queue.InsertTail(node);
    Trim();
    node->returned = message != nullptr;
    if (severity)
        *severity = message ? message->severity : LOG_SEVERITY_READER;
    return message ? message->Text() : nullptr;
}

bool LogQueueWalk(LogQueueNode* node, unsigned waitMs, LogQueueWalkProc proc, void* arg) {
    ASSERT(node && proc);
    if (g_logLock.IsHeld())
        return false;
    for (unsigned waited = 0; !g_logLock.TryEnter(); ++waited) {
        if (waited >= waitMs)
            return false;
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    LogQueueList& queue = Queue();
    for (LogQueueNode* message = queue.Next(node); message; message = queue.Next(message)) {
        if (message->severity != LOG_SEVERITY_READER)
            proc(arg, message->severity, message->Text());
    }
    g_logLock.Leave();
    return true;
}

void LogQueueClose(LogQueueNode* logQ) {
    ASSERT(logQ);
    ASSERT_TEXT(logQ->severity == LOG_SEVERITY_READER, "logQ->severity == LOG_SEVERITY_READER");
    CLockGuard lock(g_logLock);
    FreeNode(logQ);
    Trim();
    if (--s_readers == 0)
        SinkRemove(LogQueueSink);
}

void LogQueueSink(int severity, const char16_t* text) {
    ASSERT(text);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
    size_t chars = TextLen(text, LOG_TEXT_CHARS - 1);
    size_t bytes = sizeof(LogQueueNode) + (chars + 1) * sizeof(char16_t);
    auto* node = new (MEMALLOC(bytes, 0)) LogQueueNode;
    node->severity = severity;
    node->bytes = bytes;
    MemCopy(node->Text(), text, chars * sizeof(char16_t));
    node->Text()[chars] = 0;

    CLockGuard lock(g_logLock);
    if (!s_readers) {  // the last reader closed after the message was sent here
        FreeNode(node);
        return;
    }
    Queue().InsertTail(node);
    s_queueBytes += bytes;
    while (s_queueBytes > LOG_QUEUE_MAX_BYTES) {
        LogQueueNode* oldest = DropCandidate();
        if (!oldest)
            break;
        FreeMessage(oldest);
    }
}
