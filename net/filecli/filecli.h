// The file client: game files fetched by base id from the file servers into
// the data archive.
//
// A request names base ids; it becomes a task that waits until every file
// it needs (the named ones and, unless told otherwise, everything they
// depend on) is stored in the archive. Missing files are asked of the
// current file server in batches; the requester's event context is told
// when the task is complete (EventMarkComplete with the task's sequence,
// and with FILECLI_REQUEST_POST an event 0 carrying the sequence).
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/file.h"

inline constexpr unsigned FILECLI_NUM_PRIORITY = 3;

// Flags of FileCliRequest; bits 0-1 are the priority (0-2).
enum : uint32_t {
    FILECLI_REQUEST_PRIORITY_MASK = 0x03,
    FILECLI_REQUEST_POST = 0x10,     // post event 0 with the sequence when complete
    FILECLI_REQUEST_NO_DEPS = 0x20,  // only the named files, not what they need
    FILECLI_REQUEST_ALL = 0x40,      // every file of the dependency table
};

// Bits of FileCliSetMode.
enum : uint32_t {
    FILECLI_MODE_FLOOR_MASK = 0x03,        // work below this priority is parked
    FILECLI_MODE_THROTTLE = 0x40000000,    // hold back heavy expansions
    FILECLI_MODE_WINDOW = 0x80000000,      // the small transfer window
};

// States of FileCliGetState, FileCliGetProgress and FileCliGetProgramFileId.
enum : unsigned {
    FILECLI_STATE_LOOKING_UP = 0,  // servers are still being looked up
    FILECLI_STATE_CONNECTING = 1,  // servers known, none current yet
    FILECLI_STATE_CONNECTED = 2,   // a server is current
    FILECLI_STATE_DONE = 3,        // nothing left to wait for
    FILECLI_STATE_NO_SERVER = 4,   // nothing to connect to
};

struct FileCliProgress {
    uint32_t bytesReceived;       // of the file being received
    uint32_t fileBytes;           // size of the file being received
    uint32_t downloadIndex;       // records received or otherwise done
    uint32_t doneWithoutDownload; // records completed without a download
    uint32_t bloatIndex;          // records finished and released
    uint32_t indexTotal;          // records created
    uint32_t totalReceived;       // bytes received since start
    uint32_t busy;                // 1 while a task holds base ids not yet expanded into files, or the program file id is unknown
};
static_assert(sizeof(FileCliProgress) == 32, "the progress record is 8 words");

// Registers the file client's property-context slot (its destroy frees the
// context's tasks); part of the network start-up list.
void FileCliRegister();

// Starts the client on the caller's event context with the data archive;
// name is passed on to the server host names.
void FileCliStart(HArchive archive, const char16_t* name);
void FileCliShutdown();

// The task's sequence (unique within the caller's property context).
uint32_t FileCliRequest(const uint32_t* baseIds, unsigned count, uint32_t flags);
void FileCliRemoveRequest(uint32_t sequence);
uint32_t FileCliRequestProgramFile();
unsigned FileCliGetProgramFileId(uint32_t* fileId);
unsigned FileCliGetState(uint32_t sequence);
unsigned FileCliGetProgress(FileCliProgress* progress);
void FileCliSetMode(uint32_t mode);
// The archive work that must run on the client's event context; true when
// a file was finished.
bool FileCliPoll();
// The file servers' port (the game connection uses it too).
unsigned FileCliGetPort();
// The port tried first when the archive's settings name none (0: 6112): a
// local file server on a port of its own.
void FileCliSetDefaultPort(unsigned port);
// For tests, with the client shut down: forgets the port the last
// connection used, so the port is the default again, as in a fresh process.
void FileCliTestReset();

// Expanding downloaded files into their runtime form belongs to the download
// manager, which installs these. Without them every file is stored as it
// arrives.
struct FileCliBloatState;  // an incremental expansion under way, the manager's own
struct FileCliBloatProcs {
    // Mode bits: FILECLI_BLOAT_CONTEXT, FILECLI_BLOAT_HEAVY.
    uint32_t (*getMode)(uint32_t bytes, const void* data);
    // Expands data. True when finished: *expanded holds the result (empty =
    // store data as it is) or *error is set. With state non-null it may
    // return false before finishing, keeping its progress in *state.
    bool (*bloat)(uint32_t fileId, uint32_t bytes, const void* data, uint32_t* error,
                  CArray<uint8_t>* expanded, FileCliBloatState** state);
    // Frees an expansion that will not be finished.
    void (*freeState)(FileCliBloatState* state);
};
enum : uint32_t {
    FILECLI_BLOAT_CONTEXT = 1,  // must run on the client's event context
    FILECLI_BLOAT_HEAVY = 2,    // held back while throttled
};
void FileCliSetBloatProcs(const FileCliBloatProcs* procs);
