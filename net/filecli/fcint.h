// Between the three parts of the file client: the requests (filecli.cpp),
// the server connection (fcserver.cpp) and the archive work (fcarchive.cpp).
//
// Lock order: the request lock before the server lock and before the
// archive-work and dependency-table locks. The server layer releases its
// lock around every call into the request layer.
#pragma once

#include <cstdint>

struct PropContext;
class CExeArchive;

// Server states, as FileCliGetServerState reports them (FILECLI_STATE_*).

// --- The server connection (fcserver.cpp) ---

struct FileCliRequestEntry {
    uint32_t fileId;
    uint32_t deltaBaseId;  // the old version the server may send a delta against, or 0
};
inline constexpr unsigned FILECLI_BATCH_MAX = 16;  // entries per request frame

// What the server layer tells the request layer. Each is called with the
// server lock released.
struct FileCliServerListener {
    // Both 0: no server is current any more.
    void (*onServerChange)(uint32_t programFileId, uint32_t tableFileId);
    // A complete file from the current server. data was allocated with
    // MemAlloc and now belongs to the callee. False: the client did not ask
    // for it (the server is dropped).
    bool (*onFileReceived)(uint32_t fileId, uint32_t crc, uint32_t uncompressedBytes,
                           uint32_t bytesReceived, void* data);
    void (*onServerCancel)(uint32_t fileId);
};

// Reads the port from the settings profile stored in archive file id 1,
// starts the lookups and the 300 ms timer in context. name goes into the
// server host names.
void FileCliStartServers(const char16_t* name, CExeArchive* archive, PropContext* context,
                         const FileCliServerListener* listener);
void FileCliStopServers();
void FileCliSendRequests(unsigned count, const FileCliRequestEntry* entries);
void FileCliSendCancel();
void FileCliSendWindow(unsigned mode);
void FileCliSetBusy(bool busy);
// Drops the current server for files that keep failing their checks: it is
// tried again only after a pause that doubles with each such drop.
void FileCliDropCurrent();
unsigned FileCliGetServerState();
void FileCliGetTransfer(uint32_t* bytesReceived, uint32_t* fileBytes, uint32_t* totalReceived);

// --- The requests (filecli.cpp) ---

// The request layer registers these with the two layers below it:
// FileCliOnServerChange, FileCliOnFileReceived, FileCliOnServerCancel,
// FileCliRetryFile, FileCliOnDepTable.

// --- The archive work (fcarchive.cpp) ---

// What the archive work tells the request layer (called without the
// archive-work lock).
struct FcArchiveListener {
    // A received file proved bad; ask for it again.
    void (*retryFile)(uint32_t fileId, uint32_t baseId);
    // A downloaded dependency table was stored: load it, and delete and
    // report it when it does not load.
    void (*onDepTable)(uint32_t fileId, uint32_t baseId);
    // The background run ended; finished: it stored a file. The request
    // layer pumps and completes tasks.
    void (*onProgress)(bool finished);
};

// The caller's event context becomes the client's (foreground work runs
// there; its exit, event 6, parks what is left).
void FcArchiveAttachContext();
// Builds the work lists and the background timer in context.
void FcArchiveInit(CExeArchive* archive, PropContext* context, const FcArchiveListener* listener);
void FcArchiveStop();
void FcArchiveSetMode(unsigned priorityFloor, bool throttle);
// 1 when the file is stored; else 0 with a work record ready, its delta
// base in *deltaBase and whether its data is already in hand in *inHand.
int FcArchiveCheck(unsigned priority, uint32_t fileId, uint32_t baseId, uint32_t* deltaBase,
                   bool* inHand);
// Hands over a downloaded file; data (MemAlloc) now belongs to the work.
// False (data freed) when no work waits for it or its sizes are impossible.
bool FcArchiveReceive(uint32_t fileId, uint32_t deltaBase, uint32_t crc,
                      uint32_t uncompressedBytes, uint32_t compressedBytes, void* data);
void FcArchiveResetPriorities();
void FcArchivePurgeOld();
// The foreground list, on the client's event context; true when a file was
// finished.
bool FcArchivePollForeground();
