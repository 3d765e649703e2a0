// The download manager: the game's one way to the file client.
//
// Game code asks for data files by base id with download flags. The flags
// choose the file-client priority (0 low, 1 normal, 2 high) and options (no
// dependencies, the whole dependency table); while the mode asks for it,
// consecutive requests with the same flags are collected into one batch and
// sent together at the next flush (almost every call here flushes first).
//
// Requests that may be cancelled are kept as nodes in one of two lists: the
// cancelable list (DOWNLOAD_FLAG_CANCELABLE) and the manifest list
// (DOWNLOAD_FLAG_CANCELABLE_EXTRA). A node keeps its ids, so a suspension
// can withdraw its file-client task and a resume send it again under a new
// sequence; while suspended, new cancelable requests are kept but not sent
// (their sequence is DOWNLOAD_SEQUENCE_NONE).
//
// Callbacks: a when-downloaded procedure runs once everything requested so
// far has been received, a when-idle procedure once the file client has
// nothing left to do at all. Each list holds a procedure at most once; a
// procedure registered while nothing is outstanding runs at once. They run
// at the end of DownloadGetProgress and DownloadGetProgressDetail, newest
// address first, each taken off its list before it is called; when one of
// them asks for more files, the rest wait until those have arrived too.
//
// Progress: between DownloadTrackBegin and DownloadTrackEnd the manager
// estimates the progress of everything outstanding in 4096ths, from the
// file client's counters against a baseline taken at the beginning. The
// estimate never goes backwards and stays at 4095 at most until every file
// has been expanded. The detailed status adds a phase, the bytes received,
// a transfer rate over the last eight samples, the files left and a
// signature that changes whenever anything shown would.
//
// Threads: everything here runs on the thread of the interactive event
// context (start-up and shutdown on the main thread, outside any context);
// nothing locks. The file client behind it has its own lock.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/file.h"

struct FileCliProgress;

// Download flags.
enum : uint32_t {
    DOWNLOAD_FLAG_CANCELABLE = 0x1,        // kept in the cancelable list
    DOWNLOAD_FLAG_START_PROGRESS = 0x2,    // the progress estimate starts moving
    DOWNLOAD_FLAG_NO_DEPENDENCIES = 0x4,   // only the named files
    DOWNLOAD_FLAG_LOW_PRIORITY = 0x8,      // priority 0; must be cancelable
    DOWNLOAD_FLAG_HIGH_PRIORITY = 0x10,    // priority 2
    DOWNLOAD_FLAG_ALL = 0x20,              // every file of the dependency table
    DOWNLOAD_FLAG_CANCELABLE_EXTRA = 0x10000,  // kept in the manifest list
};

inline constexpr uint32_t DOWNLOAD_SEQUENCE_NONE = 0xFFFFFFFF;  // withheld while suspended
inline constexpr uint32_t DOWNLOAD_PROGRESS_MAX = 4096;

// Modes of DownloadSetMode: 0 and 3 plain, 1 and 2 throttled, 4 throttled
// with the small transfer window; any but 0 batches requests.
inline constexpr uint32_t DOWNLOAD_MODES = 5;

// Phases of the detailed status.
enum : uint32_t {
    DOWNLOAD_PHASE_CONNECTING = 0,
    DOWNLOAD_PHASE_DOWNLOADING = 2,
    DOWNLOAD_PHASE_EXPANDING = 3,
    DOWNLOAD_PHASE_DONE = 4,
    DOWNLOAD_PHASE_FAILED = 5,
};

struct DownloadStatus {
    uint32_t signature;  // differs whenever anything below does
    uint32_t percent;    // 0..100
    uint32_t fraction;   // 0..4096
    uint32_t phase;
    uint32_t bytes;      // received since tracking began
    uint32_t rate;       // bytes a second
    uint32_t filesLeft;  // 0xFFFFFFFF when not known
};

void DownloadEnable(bool on);
bool DownloadIsEnabled();
bool DownloadIsBusy();
bool ITrackIsLoadingScreenActive();

// Start-up, on the main thread: the self-patch step, the single-instance
// check and the data archive. 1 when the program may go on.
int DownloadStartup();
void DownloadShutdown();
// In the interactive context: starts the file client on the data archive.
// 1 when the game may start, 0 when the program has to end.
int DownloadRunUpdater(bool installMode, bool fullImage, bool update, uint32_t reserved,
                       bool fqdn);

// The file-client sequence of a request sent now, DOWNLOAD_SEQUENCE_NONE
// when a suspension withheld it, 0 when batched or dropped (as it is while
// disabled, and before the updater has started the file client unless a
// test installed one of its own).
uint32_t DownloadRequestFiles(unsigned count, const uint32_t* baseIds, uint32_t flags);
void DownloadRequestManifest();
void DownloadRequestManifestBase();
void DownloadFlushBatch();
void DownloadCancelAll();
void DownloadSetSuspended(bool on);
bool DownloadIsSuspended();
void DownloadSetMode(uint32_t mode);

using DownloadCallback = void (*)();
// whenIdle: run once the file client is idle; else once everything asked
// for so far has been received.
void DownloadCallWhenIdle(DownloadCallback proc, bool whenIdle);
void DownloadCancelCallback(DownloadCallback proc);

void DownloadPoll();
void DownloadPollOnly();
// Returns the file-client state; *bytes = bytes received since tracking
// began (0 unless connected or done).
unsigned DownloadGetProgress(uint32_t* bytes);
unsigned DownloadGetProgressDetail(uint32_t* signature, uint32_t* percent, uint32_t* phase,
                                   uint32_t* bytes, uint32_t* rate, uint32_t* filesLeft);

void DownloadTrackBegin(bool frozen, bool loadingScreen);
// The estimate and the rate samples start again from a progress sample's
// bloat index, timed now: at start-up (no sample yet: 0) and at each
// tracking run's beginning.
void DownloadEstimatorReset(uint32_t bloatIndex);
void DownloadTrackEnd();
// The estimate for progress record p, in 4096ths.
uint32_t DownloadTrackEstimate(const FileCliProgress& p);
void DownloadTrackGetStatus(unsigned state, const FileCliProgress& p, DownloadStatus* status);

// The data archive: opened by start-up, released at shutdown. With open 0
// only a reference is taken. 1 on success.
int DownloadArchiveOpen(bool open);
void DownloadArchiveRelease();
HArchive DownloadArchiveGet();
// The archive layer's progress while it opens and repairs the archive: a
// window with a bar while done is below total, gone when they meet.
void DownloadArchiveRepairProgress(void* user, uint32_t done, uint32_t total);
class DownloadDialog;
DownloadDialog* DownloadGetRepairScreen();

// What the manager calls of the file client. Tests install a scripted one;
// null restores the real file client.
struct DownloadFileCli {
    void (*start)(HArchive archive, const char16_t* name);
    void (*shutdown)();
    uint32_t (*request)(const uint32_t* baseIds, unsigned count, uint32_t flags);
    void (*removeRequest)(uint32_t sequence);
    unsigned (*getState)(uint32_t sequence);
    unsigned (*getProgress)(FileCliProgress* progress);
    void (*setMode)(uint32_t mode);
    bool (*poll)();
    // Optional (null: the real file client's).
    unsigned (*getProgramFileId)(uint32_t* fileId);
    uint32_t (*requestProgramFile)();
};
const DownloadFileCli* DownloadGetFileCli();
void DownloadSetFileCli(const DownloadFileCli* fileCli);

// Expansion of received files ------------------------------------------
//
// The file client hands every received file here before storing it. The
// file's type says which expansion turns it into its runtime form; most
// files are stored as they arrive.
enum : uint32_t {
    DOWNLOAD_FILE_PLAIN = 0,        // stored as received
    DOWNLOAD_FILE_TEXTURE = 1,      // "KTEX"
    DOWNLOAD_FILE_SERVER_MAP = 2,   // container type 1: never sent to clients
    DOWNLOAD_FILE_MAP = 3,          // container type 3
    DOWNLOAD_FILE_MODEL = 4,        // container type 2
    DOWNLOAD_FILE_MODEL_5 = 5,      // container type 5
    DOWNLOAD_FILE_TERRAIN = 6,      // "KTTX"
    DOWNLOAD_FILE_CONTAINER_8 = 7,  // container type 8
    DOWNLOAD_FILE_TYPES = 8,
};
uint32_t DownloadGetFileType(uint32_t bytes, const void* data);
// FILECLI_BLOAT_CONTEXT | FILECLI_BLOAT_HEAVY for maps, else 0.
uint32_t DownloadGetBloatMode(uint32_t bytes, const void* data);
struct FileCliBloatState;
bool DownloadBloatFile(uint32_t fileId, uint32_t bytes, const void* data, uint32_t* error,
                       CArray<uint8_t>* expanded, FileCliBloatState** state);
void DownloadFreeBloatState(FileCliBloatState* state);
// Gives the file client the procedures above (null: store as received).
void DownloadInstallBloatProcs(bool on);

// The expansions by file type; tests install recording ones, null restores
// the real ones. Each returns non-zero on success.
struct DownloadExpanders {
    int (*texture)(uint32_t bytes, const void* data, CArray<uint8_t>* expanded);
    int (*map)(uint32_t fileId, uint32_t bytes, const void* data);
    int (*model)(uint32_t fileId, uint32_t bytes, const void* data, void** state);
    int (*terrain)(uint32_t bytes, const void* data, CArray<uint8_t>* expanded);
};
void DownloadSetExpanders(const DownloadExpanders* expanders);

// The updater -----------------------------------------------------------
//
// Runs in the interactive context before the game: waits for the file
// servers, checks the program, copies the discs when asked and downloads
// the files the game needs, showing its progress. 1 when the game may
// start, 0 when the program must end. When no file server has answered
// within DOWNLOAD_CONNECT_GIVE_UP_MS (servers that refuse or stay silent
// are tried again and again), it shows the failure as when there is none.
inline constexpr uint32_t DOWNLOAD_CONNECT_GIVE_UP_MS = 20000;
int DownloadUpdaterMain(bool installMode, bool fullImage, bool update, uint32_t reserved);
// The install-location screen, shown when the program runs elsewhere than
// its installed copy: 0 run the installed copy, 1 reinstall here, 2
// uninstall, 3 the window was closed.
int DownloadSplashRun(const char16_t* installedPath, bool uninstallOption, bool cafe);
class DownloadDialog;
DownloadDialog* DownloadGetSplashRun();  // while DownloadSplashRun waits
void DownloadCloseSplash();
// Asks a running updater to end (with 0) at its next pass; from any thread.
void DownloadRequestStop();
// Takes the downloaded program file and installs it (install mode) or
// hands it to the self-patch step. True on success.
bool DownloadInstallProgram(uint32_t programFileId, uint32_t reserved);
// A newer program is fetched and started only with self-update on (the
// file servers' CRC is all that vouches for it); it is off unless the
// user's setting "SelfUpdate" (a number under the product key) is 1.
bool DownloadIsSelfUpdateOn();
// True when the servers offered a newer program that was not taken.
bool DownloadIsUpdateAvailable();

// What the updater calls besides the file client, for tests: the sleep
// between its passes, and the hand-over to a new program (null: the
// self-patch step).
using DownloadSleepProc = void (*)(uint32_t ms);
void DownloadSetSleepProc(DownloadSleepProc proc);
using DownloadPatchProc = void (*)(const void* image, uint32_t bytes, const char16_t* target);
void DownloadSetPatchProc(DownloadPatchProc proc);
// The updater's window while it runs (null otherwise).
class DownloadDialog;
DownloadDialog* DownloadGetSplash();

// Disc install: copies the archives of the disc series whose data folder
// the product value "CD" names into the data archive, asking for each disc
// in turn, and records the chapter. 1 when done or nothing to do, 0 when
// the user cancelled.
int DownloadInstallFromDisc();
// The disc install's window while it runs (null otherwise).
DownloadDialog* DownloadGetDiscDialog();
// The updater's sleep (DownloadSetSleepProc).
void DownloadSleep(uint32_t ms);
