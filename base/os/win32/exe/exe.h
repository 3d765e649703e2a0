// The platform operation table and the process-wide state of the I/O layer.
//
// Every file, socket, worker-thread and shutdown request of the portable
// layers goes through a small set of front-end functions that check their
// arguments and call one slot of s_api. The table is a constant: its slots
// never change while the program runs, so any thread may call through it
// without a lock. Slots whose operation this platform does not provide hold a
// procedure that asserts, or do nothing, as the table below says; no slot is
// null. The socket front ends are declared in base/os/win32/exe/socket.h.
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
struct SocketAddr;  // the 24-byte socket address of the address layer

// Platform file error codes, from the system's error by ExeMapWin32Error.
enum : uint32_t {
    FILE_SUCCESS = 0,
    FILE_ERROR_NOT_FOUND = 2,
    FILE_ERROR_PATH = 3,     // path or network error, and every unexpected error
    FILE_ERROR_ACCESS = 4,   // access denied, or the file exists
    FILE_ERROR_SHARING = 5,  // another open of the file forbids this one
};

// The thread's last system error (errno) as a platform file error code. An
// error outside the table is logged ("Unexpected Win32 error [%#x]",
// severity 1) and gives FILE_ERROR_PATH.
uint32_t ExeMapWin32Error();

// fileOpen flags.
enum : uint32_t {
    EXE_OPEN_WRITE = 1,      // write access needed: create when missing, never read-only
    EXE_OPEN_READ_ONLY = 8,  // open for reading only
};

// fileRead and fileWrite flags.
enum : uint32_t {
    FILE_IO_NOTIFY = 1,  // call the notify procedure when done
    FILE_IO_NOW = 2,     // do it on the calling thread: no request, no notification
};

// Request kinds, as the notify procedure receives them.
enum : uint32_t {
    NOTIFY_FILE_FLUSH = 0,
    NOTIFY_FILE_READ = 1,
    NOTIFY_FILE_NOTIFY = 2,  // a request that only notifies, in queue order
    NOTIFY_FILE_WRITE = 3,
};

// A final size that keeps the file's length.
inline constexpr uint64_t IO_FILE_DONT_TRUNCATE = ~uint64_t(0);

// fileOpenEx: the system's access, share and creation arguments. Sharing is
// kept among the program's own opens: an open fails with FILE_ERROR_SHARING
// when it asks for access that an open of the same file does not share, or
// shares less than an open of it already has.
enum : uint32_t {
    FILE_ACCESS_DELETE = 0x00010000,
    FILE_ACCESS_WRITE = 0x40000000,
    FILE_ACCESS_READ = 0x80000000,
    FILE_SHARE_READ = 1,
    FILE_SHARE_WRITE = 2,
    FILE_SHARE_DELETE = 4,
    FILE_CREATE_NEW = 1,         // fails when the file exists
    FILE_CREATE_ALWAYS = 2,      // created, or emptied when it exists
    FILE_OPEN_EXISTING = 3,
    FILE_OPEN_ALWAYS = 4,        // created when missing
    FILE_TRUNCATE_EXISTING = 5,  // emptied; must exist
};

// What the notify procedure receives of a request. It must keep no pointer
// to the record after it returns.
struct ExeFileNotifyRecord {
    uintptr_t notifyValue;  // the caller's
    uint32_t requestId;
    // FILE_SUCCESS, or the platform code of the failure (read, write, flush).
    // A failed read still fills the buffer: the bytes not read are zeros.
    uint32_t result;
    uint64_t offset;        // read, write: the file offset; flush: the final size
    void* buffer;           // read, write
    uint32_t bytes;         // read, write: the bytes asked for
    // read, write: the bytes that were read or written. A read that reaches
    // the end of the file succeeds with fewer; the rest of the buffer is zeros.
    uint32_t transferred;
};

// Called on a worker thread after a file request has run, with no lock
// held; must not block. param points at the param given at open.
using ExeFileNotifyProc = void (*)(CW9xFile* file, uint32_t kind,
                                   const ExeFileNotifyRecord* record, void** param);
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
    int (*socketConnect)(uint32_t* idOut, const SocketAddr* address,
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
// Opens a file by its full path (a relative or unresolved path is an
// assertion). Null on failure with *error set; a file returned with a
// non-zero *error could only be opened for reading. reserved must be 0.
CW9xFile* ExeOpenFile(const char16_t* fullPath, ExeFileNotifyProc notifyProc, uint32_t* error,
                      uint32_t flags, uint32_t reserved, void* param, uint64_t* sizeOut,
                      uint64_t* timeOut);
// Gives up the caller's reference. The length changes to finalSize (unless
// IO_FILE_DONT_TRUNCATE) once every request queued before has run.
void FileClose(CW9xFile* file, uint64_t finalSize);
// Request ids, or 0 with FILE_IO_NOW.
uint32_t FileRead(CW9xFile* file, void* buffer, uint64_t offset, uint32_t bytes, uint32_t flags,
                  uintptr_t notifyValue);
uint32_t FileWrite(CW9xFile* file, const void* buffer, uint64_t offset, uint32_t bytes,
                   uint32_t flags, uintptr_t notifyValue);
uint32_t FileFlush(CW9xFile* file, uint32_t notifyFlag, uint64_t finalSize,
                   uintptr_t notifyValue);
uint32_t FileNotify(CW9xFile* file, uint32_t notifyFlag, uintptr_t notifyValue);
// 1 when the request has completed (or never existed), 0 when it is still
// queued after ms.
int FileWaitRequest(CW9xFile* file, uint32_t requestId, uint32_t ms);
