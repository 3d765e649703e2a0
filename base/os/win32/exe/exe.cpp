/*
 * Fills the operation table with the platform's file, socket and worker procedures and puts
 * checked front ends before it. A front end asserts its preconditions and then calls its slot, in
 * places with the arguments in another order. Opening a file first starts the I/O layer, and the
 * first start also registers the shutdown for process exit. Beside the table stand the translation
 * of errno into platform file codes and a set of atomic counters that any thread may change.
 */
#include "base/os/win32/exe/exe.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/thread.h"
#include "base/os/win32/exe/timer.h"
#include "base/os/win32/exe/w9x/file.h"
#include "base/os/win32/exe/w9x/socket.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"

namespace {

CCritSection s_exeLock;                             // serialises the table's initialize
std::atomic<bool> s_exitRegistered{false};          // ExeIoShutdown is registered for exit
std::atomic<uint32_t> s_ioPerf[NUM_IOPERF_COUNTERS];  // the I/O performance counters

void ApiSleep(uint32_t ms) {
    // Zero gives up the rest of the time slice without a timed sleep.
    if (!ms) {
        sched_yield();
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below one second,
    // as nanosleep requires.
    timespec span{time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (nanosleep(&span, &span))
        ;  // interrupted by a signal: sleep the rest
}

void ApiNotImplemented() {
    ErrAssert("Not implemented", __FILE__, __LINE__);
}

void* ApiMemAlloc(size_t bytes) {
    // Passes this file and line, not those of the code that called through the slot.
    return MemAlloc(bytes, 0, __FILE__, __LINE__);
}

void ApiMemFree(void* block) {
    ::operator delete(block);
}

int ApiConstantOne() {
    return 1;
}

int ApiConstantZero() {
    return 0;
}

void ApiSocketSetNotifyProc() {
    ErrAssert("SocketSetNotifyProc", __FILE__, __LINE__);
}

void ApiNoOperation() {}

void ExeIoShutdownAtExit() {
    ExeIoShutdown();
}

}  // namespace

// The initialisers must follow the member order of ExeApi. A slot left out would compile as a null
// pointer, and callers do not test for one.
const ExeApi s_api = {
    .signalShutdown = W9xSignalShutdown,
    .waitShutdown = W9xWaitShutdown,
    .initialize = W9xInitialize,
    .destroy = W9xDestroy,
    .sleep = ApiSleep,
    .notImplemented = ApiNotImplemented,
    .memAlloc = ApiMemAlloc,
    .memFree = ApiMemFree,
    .fileOpen = W9xFileOpen,
    .fileOpenEx = W9xFileOpenEx,
    .fileClose = W9xFileClose,
    .fileRead = W9xFileRead,
    .fileWrite = W9xFileWrite,
    .fileFlush = W9xFileFlush,
    .constantOne = ApiConstantOne,
    .fileWait = W9xFileWait,
    .fileNotify = W9xFileNotify,
    .fileSetTime = W9xFileSetTime,
    .socketConnect = W9xSocketConnect,
    .socketConnectCancel = W9xSocketConnectCancel,
    .socketSend = W9xSocketSend,
    .socketSendNotify = W9xSocketSendNotify,
    .socketShutdown = W9xSocketShutdown,
    .socketClose = W9xSocketClose,
    .socketSetNotifyProc = ApiSocketSetNotifyProc,
    .noOperation25 = ApiNoOperation,
    .socketSetNagle = W9xSocketSetNagle,
    .constantZero = ApiConstantZero,
    .noOperation28 = ApiNoOperation,
    .noOperation29 = ApiNoOperation,
};

// Starts at zero on each new thread, so a thread may block until something sets its own copy.
thread_local uintptr_t s_tlsFailWaitCall;

void AssertCanWait() {
    ASSERT(!s_tlsFailWaitCall);
}

uint32_t ExeGetIoPerfCounter(unsigned id) {
    ASSERT(id < NUM_IOPERF_COUNTERS);
    return s_ioPerf[id].load(std::memory_order_acquire);
}

void ExeIoPerfIncrement(unsigned id) {
    ASSERT(id < NUM_IOPERF_COUNTERS);
    // Returns no value, so a caller that needs the new count has to read it separately, and other
    // threads may have changed it by then.
    s_ioPerf[id].fetch_add(1, std::memory_order_acq_rel);
}

void ExeIoPerfDecrement(unsigned id) {
    ASSERT(id < NUM_IOPERF_COUNTERS);
    // The counters are unsigned: a decrement without its increment wraps 0 to 4294967295.
    s_ioPerf[id].fetch_sub(1, std::memory_order_acq_rel);
}

void ExeFatal(const char* format, ...) {
    char text[257];
    va_list args;
    va_start(args, format);
    // Writes at most 256 characters and the terminator; longer messages are cut. The text lives on
    // this stack frame, which stays valid because the function does not return.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ErrAssert(text, nullptr, 0);
}

void ExeIoInitialize() {
    // The exchange lets exactly one caller see false, even when several threads arrive together.
    // The flag stays true after a shutdown, so starting the layer again does not register the exit
    // procedure twice.
    if (!s_exitRegistered.exchange(true))
        std::atexit(ExeIoShutdownAtExit);
    CLockGuard guard(s_exeLock);
    // Runs on every call, not just the first, so the initialize procedure has to accept being
    // called when everything is already running. The lock keeps two threads from starting the same
    // parts at once.
    s_api.initialize();
}

// Ends the parts one after another, each with an unlimited wait: the table's destroy first, the
// named threads last. A part that cannot finish therefore holds up process exit. s_exeLock is not
// taken here, so it does not exclude a concurrent ExeIoInitialize.
void ExeIoShutdown() {
    s_api.destroy(OS_WAIT_INFINITE);
    ExeTimerStop(OS_WAIT_INFINITE);
    AddrLookupStop(OS_WAIT_INFINITE);
    ExeThreadsStop(OS_WAIT_INFINITE);
}

void ExeSignalShutdown() {
    s_api.signalShutdown();
}

void ExeWaitShutdown() {
    s_api.waitShutdown();
}

void ExeSleep(uint32_t ms) {
    s_api.sleep(ms);
}

uint32_t ExeMapWin32Error() {
    // Copied before anything else runs, since a later library call, such as one made while
    // logging, may overwrite errno.
    int error = errno;
    switch (error) {
        case 0:
            return FILE_SUCCESS;
        case ENOENT:
            return FILE_ERROR_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return FILE_ERROR_PATH;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EEXIST:
            return FILE_ERROR_ACCESS;
        case EBUSY:
        case ETXTBSY:
            return FILE_ERROR_SHARING;
        default:
            // For example EIO, which is 5 on Linux, is logged as [0x5] and reported to the caller
            // as a path error.
            LogMsg(1, "Unexpected Win32 error [%#x]", unsigned(error));
            return FILE_ERROR_PATH;
    }
}

CW9xFile* ExeOpenFile(const char16_t* fullPath, ExeFileNotifyProc notifyProc, uint32_t* error,
                      uint32_t flags, uint32_t reserved, void* param, uint64_t* sizeOut,
                      uint64_t* timeOut) {
    ASSERT(fullPath);
    ASSERT(notifyProc);
    ASSERT(error);
    (void)reserved;
    char16_t temp[MAX_PATH];
    // The call inside the assertion also fills temp, which the next check reads. A path passes
    // only when PathFromString succeeds and gives the same path back, so a relative one stops
    // here, before any I/O thread is started.
    ASSERT_TEXT(PathFromString(temp, fullPath, MAX_PATH),
                "PathFromString(temp, fullPath, arrsize(temp))");
    ASSERT(!StrCmpI(fullPath, temp));
    // Must come before the slot call, as this may be the first request and the workers may not be
    // running yet.
    ExeIoInitialize();
    return s_api.fileOpen(fullPath, notifyProc, error, flags, param, sizeOut, timeOut);
}

void FileClose(CW9xFile* file, uint64_t finalSize) {
    ASSERT(file);
    s_api.fileClose(file, finalSize);
}

uint32_t FileRead(CW9xFile* file, void* buffer, uint64_t offset, uint32_t bytes, uint32_t flags,
                  uintptr_t notifyValue) {
    ASSERT(file);
    ASSERT(buffer);
    ASSERT(bytes);
    // The slot takes the offset before the buffer, the reverse of this function's order; FileWrite
    // does the same. Zero bytes is refused above, so callers must skip empty transfers themselves.
    return s_api.fileRead(file, offset, buffer, bytes, flags, notifyValue);
}

uint32_t FileWrite(CW9xFile* file, const void* buffer, uint64_t offset, uint32_t bytes,
                   uint32_t flags, uintptr_t notifyValue) {
    ASSERT(file);
    ASSERT(buffer);
    ASSERT(bytes);
    return s_api.fileWrite(file, offset, buffer, bytes, flags, notifyValue);
}

uint32_t FileFlush(CW9xFile* file, uint32_t notifyFlag, uint64_t finalSize,
                   uintptr_t notifyValue) {
    ASSERT(file);
    return s_api.fileFlush(file, finalSize, notifyFlag, notifyValue);
}

uint32_t FileNotify(CW9xFile* file, uint32_t notifyFlag, uintptr_t notifyValue) {
    ASSERT(file);
    return s_api.fileNotify(file, notifyFlag, notifyValue);
}

int FileWaitRequest(CW9xFile* file, uint32_t requestId, uint32_t ms) {
    return s_api.fileWait(file, requestId, ms);
}
