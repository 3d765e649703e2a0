// The platform operation table and the process-wide state of the I/O layer.
//
// Every file, socket, worker-thread and shutdown request of the portable
// layers goes through a small set of front-end functions that check their
// arguments and call one slot of s_api. The table is a constant: its slots
// never change while the program runs, so any thread may call through it
// without a lock. Slots whose operation this platform does not provide hold a
// procedure that asserts, or do nothing, as the table below says; no slot is
// ever called while null except the file and socket slots, which their own
// layers fill and whose front ends check them.
//
// Nothing of the I/O layer runs until the first ExeIoInitialize (the first
// file open, socket connect, idle procedure or host lookup). That first call
// also registers ExeIoShutdown to run at process exit; every call starts
// what is missing, so it is cheap to call it before every such request.
//
// A thread that must not block (a worker thread running file requests and
// their notify procedures) carries a non-zero s_tlsFailWaitCall; every
// operation that may block calls AssertCanWait first.
//
// The I/O performance counters are a fixed table of 32-bit counters changed
// only by atomic increment and decrement; ids without a maintainer read 0.
#pragma once

#include <cstddef>
#include <cstdint>

class CW9xFile;    // an open file of the file layer
class CW9xSocket;  // a connected socket of the socket layer
struct SockAddr;   // the 24-byte socket address of the address layer

// Called on a worker thread after a file request has run; must not block.
using ExeFileNotifyProc = void (*)(CW9xFile* file, uint32_t kind, const void* record,
                                   void** param);
// Returns non-zero to keep the socket, 0 to shut it down.
using ExeSocketNotifyProc = int (*)(CW9xSocket* socket, uint32_t event, void* record,
                                    uintptr_t* userWord);

struct ExeApi {
    void (*signalShutdown)();                                // 0
    void (*waitShutdown)();                                  // 1
    void (*initialize)();                                    // 2
    void (*destroy)(uint32_t waitMs);                        // 3
    void (*sleep)(uint32_t ms);                              // 4
    void (*notImplemented)();                                // 5: asserts "Not implemented"
    void* (*memAlloc)(size_t bytes);                         // 6
    void (*memFree)(void* block);                            // 7
    CW9xFile* (*fileOpen)(const char16_t* fullPath, ExeFileNotifyProc notifyProc,
                          uint32_t* error, uint32_t flags, void* param, uint64_t* sizeOut,
                          uint64_t* timeOut);                // 8
    CW9xFile* (*fileOpenEx)(const char16_t* fullPath, ExeFileNotifyProc notifyProc,
                            uint32_t* error, uint32_t access, uint32_t creation,
                            uint32_t share, uint32_t attributes, void* param,
                            uint64_t* sizeOut, uint64_t* timeOut);  // 9
    void (*fileClose)(CW9xFile* file, uint64_t finalSize);   // 10
    uint32_t (*fileRead)(CW9xFile* file, uint64_t offset, void* buffer, uint32_t bytes,
                         uint32_t flags, uintptr_t notifyValue);  // 11
    uint32_t (*fileWrite)(CW9xFile* file, uint64_t offset, const void* buffer,
                          uint32_t bytes, uint32_t flags, uintptr_t notifyValue);  // 12
    uint32_t (*fileFlush)(CW9xFile* file, uint64_t finalSize, uint32_t notifyFlag,
                          uintptr_t notifyValue);            // 13
    int (*constantOne)();                                    // 14: returns 1
    int (*fileWait)(CW9xFile* file, uint32_t requestId, uint32_t waitMs);  // 15
    uint32_t (*fileNotify)(CW9xFile* file, uint32_t notifyFlag, uintptr_t notifyValue);  // 16
    void (*fileSetTime)(CW9xFile* file, uint64_t lastWriteTime);  // 17
    int (*socketConnect)(uint32_t* idOut, const SockAddr* address,
                         ExeSocketNotifyProc notifyProc, uintptr_t value, const void* data,
                         uint32_t bytes, uintptr_t reserved1, uintptr_t reserved2,
                         uintptr_t reserved3, uint32_t sendBufferSize,
                         uint32_t receiveBufferSize);        // 18
    void (*socketConnectCancel)(ExeSocketNotifyProc notifyProc, uint32_t socketId);  // 19
    int (*socketSend)(CW9xSocket* socket, const void* data, uint32_t bytes);  // 20
    int (*socketSendNotify)(CW9xSocket* socket, const void* data, uint32_t bytes,
                            uintptr_t value);                // 21
    void (*socketShutdown)(CW9xSocket* socket, int postClose);  // 22
    void (*socketClose)(CW9xSocket* socket);                 // 23
    void (*socketSetNotifyProc)();                           // 24: asserts "SocketSetNotifyProc"
    void (*noOperation25)();                                 // 25
    void (*socketSetNagle)(CW9xSocket* socket, int value);   // 26
    int (*constantZero)();                                   // 27: returns 0
    void (*noOperation28)();                                 // 28
    void (*noOperation29)();                                 // 29
};

extern const ExeApi s_api;

// Non-zero on a thread that must not block.
extern thread_local uintptr_t s_tlsFailWaitCall;
// Asserts that the calling thread may block.
void AssertCanWait();

enum : unsigned {
    IOPERF_THREADS_RUNNING = 1,
    IOPERF_THREADS_STARTED = 2,
    IOPERF_LOOKUPS_RUNNING = 14,
    IOPERF_LOOKUPS_STARTED = 15,
    NUM_IOPERF_COUNTERS = 17,
};

uint32_t ExeGetIoPerfCounter(unsigned id);
void ExeIoPerfIncrement(unsigned id);
void ExeIoPerfDecrement(unsigned id);

// Formats at most 256 characters and fails an assertion with them, for
// system calls without which the layer cannot run.
[[noreturn]] void ExeFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Starts the worker system (what is missing of it); the first call also
// registers ExeIoShutdown for process exit.
void ExeIoInitialize();
// Process exit: stops the workers, the timer thread and the watchdog, then
// waits for named threads still running. Tests call it to return to a
// process with no I/O thread; the next ExeIoInitialize starts again.
void ExeIoShutdown();

// Front ends of the table's slots.
void ExeSignalShutdown();
// The main thread's wait: returns once a shutdown has been requested, at
// once when it already was.
void ExeWaitShutdown();
void ExeSleep(uint32_t ms);
// 1 when the request has completed (or never existed), 0 when it is still
// queued after ms.
int FileWaitRequest(CW9xFile* file, uint32_t requestId, uint32_t ms);
