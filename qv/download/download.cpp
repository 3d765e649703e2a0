// The download manager (see download.h for the story).
//
// State, all of it the game thread's:
// - the batch: ids collected while the mode batches, and their flags;
// - two lists of request nodes (cancelable, manifest), each node owning a
//   copy of its ids and the sequence of its file-client task;
// - two callback arrays kept sorted by procedure address, without
//   duplicates;
// - the tracking state: the baseline progress record, the estimator and
//   the ring of byte samples for the rate.
//
// The estimate's arithmetic works on differences against the baseline.
// Counters below their baseline (a file client started again, or tracking
// begun in the middle of a file) count as zero, so the estimate never sees
// a difference wrap around and freeze.
#include "qv/download/download.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/instance.h"
#include "base/os/win32/exe/ostext.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/install/patch.h"
#include "base/rtl/array.h"
#include "base/rtl/list.h"
#include "base/rtl/prop.h"
#include "net/filecli/filecli.h"
#include "qv/const/constmanifest.h"
#include "qv/const/consttxtemb.h"
#include "qv/download/dldialog.h"

namespace {

struct RequestNode {
    CArray<uint32_t> ids{64};
    uint32_t flags = 0;
    uint32_t sequence = DOWNLOAD_SEQUENCE_NONE;
    CListLink link;
};
using RequestList = CListDecl<RequestNode, &RequestNode::link>;

struct Estimator {
    uint32_t lastBloat;  // bloatIndex at the last call
    uint32_t lastMs;     // time of the last call
    uint32_t skipped;    // files finished too fast to have needed work
    uint32_t accounted;  // bytes already turned into progress
    uint32_t progress;   // 0..4096
};

struct Sample {
    uint32_t bytes;  // received since the baseline
    uint32_t ms;
};

constexpr unsigned RING = 8;
constexpr uint32_t AVERAGE_PRIOR = 15360;          // bytes a file before any is seen
constexpr uint32_t CURRENT_FILE_RESERVE = 0x20000;  // bytes kept for the file after the last
constexpr uint32_t FLUSH_OFF_MS = 5000;

const DownloadFileCli s_realFileCli = {
    FileCliStart, FileCliShutdown, FileCliRequest, FileCliRemoveRequest,
    FileCliGetState, FileCliGetProgress, FileCliSetMode, FileCliPoll,
    FileCliGetProgramFileId, FileCliRequestProgramFile,
};

const DownloadFileCli* s_fc = &s_realFileCli;  // the file client in use
bool s_disabled;                 // requests are dropped
bool s_started;                  // the updater started the real file client
bool s_busy;                     // something requested has not arrived yet
bool s_suspended;                // cancelable requests are withheld
uint32_t s_mode;                 // 0..4; non-zero batches requests
CArray<uint32_t> s_batch{64};    // ids waiting for the next flush
uint32_t s_batchFlags;           // the flags they were asked with
RequestList s_cancelable;        // DOWNLOAD_FLAG_CANCELABLE requests
RequestList s_manifest;          // DOWNLOAD_FLAG_CANCELABLE_EXTRA requests
struct Callback {
    DownloadCallback proc;
    uint32_t pass;  // the completion pass during which it was registered
};
CArray<Callback> s_whenIdle;        // sorted by address
CArray<Callback> s_whenDownloaded;  // sorted by address
uint32_t s_pass;                    // completion passes run so far

uint32_t s_trackFlags;           // TRACK_FROZEN, TRACK_LOADING_SCREEN
FileCliProgress s_baseline;      // the progress record when tracking began
Estimator s_est;
Sample s_ring[RING];
unsigned s_newest = RING - 1, s_oldest = 0;
uint32_t s_lastFlushOffMs;       // when flush-after-change was last turned off


enum : uint32_t {
    TRACK_FROZEN = 0x1,          // the estimate waits for DOWNLOAD_FLAG_START_PROGRESS
    TRACK_LOADING_SCREEN = 0x2,
};

// a - b, or 0 when a is below b.
uint32_t Above(uint32_t a, uint32_t b) {
    return a > b ? a - b : 0;
}

void FreeList(RequestList* list) {
    while (RequestNode* node = list->Head())
        delete node;  // the link's destructor takes it out of the list
}

void SetAutoFlush(bool on) {
    if (HArchive archive = DownloadArchiveGet())
        FileSetAutoFlush(archive, on);
}

uint32_t RequestNow(unsigned count, const uint32_t* ids, uint32_t flags) {
    ASSERT_TEXT(count && DownloadIsEnabled(), "count && DownloadIsEnabled()");
    ASSERT_TEXT(!(flags & DOWNLOAD_FLAG_LOW_PRIORITY) ||
                    (flags & (DOWNLOAD_FLAG_CANCELABLE | DOWNLOAD_FLAG_CANCELABLE_EXTRA)),
                "!(flags & DOWNLOAD_FLAG_LOW_PRIORITY) || (flags & (DOWNLOAD_FLAG_CANCELABLE | "
                "DOWNLOAD_FLAG_CANCELABLE_EXTRA))");
    ASSERT_TEXT(!(flags & DOWNLOAD_FLAG_LOW_PRIORITY) || !ITrackIsLoadingScreenActive(),
                "!(flags & DOWNLOAD_FLAG_LOW_PRIORITY) || !ITrackIsLoadingScreenActive()");
    if (s_suspended && (flags & (DOWNLOAD_FLAG_CANCELABLE | DOWNLOAD_FLAG_CANCELABLE_EXTRA)))
        return DOWNLOAD_SEQUENCE_NONE;
    uint32_t priority = (flags & DOWNLOAD_FLAG_HIGH_PRIORITY) ? 2
                        : (flags & DOWNLOAD_FLAG_LOW_PRIORITY) ? 0
                                                               : 1;
    uint32_t fcFlags = priority;
    if (flags & DOWNLOAD_FLAG_NO_DEPENDENCIES)
        fcFlags |= FILECLI_REQUEST_NO_DEPS;
    if (flags & DOWNLOAD_FLAG_ALL)
        fcFlags |= FILECLI_REQUEST_ALL;
    uint32_t sequence = s_fc->request(ids, count, fcFlags);
    s_busy = true;
    return sequence;
}

// Steps 4 and 5 of a request: send it and keep a node when it may be
// cancelled.
uint32_t RequestAndKeep(unsigned count, const uint32_t* ids, uint32_t flags) {
    uint32_t sequence = RequestNow(count, ids, flags);
    RequestList* list = (flags & DOWNLOAD_FLAG_CANCELABLE_EXTRA) ? &s_manifest
                        : (flags & DOWNLOAD_FLAG_CANCELABLE)     ? &s_cancelable
                                                                 : nullptr;
    if (list) {
        auto* node = new RequestNode;
        node->ids.Append(ids, count);
        node->flags = flags;
        node->sequence = sequence;
        list->InsertTail(node);
    }
    if (flags & DOWNLOAD_FLAG_START_PROGRESS)
        s_trackFlags &= ~TRACK_FROZEN;
    return sequence;
}

// Withdraws the list's requests that the file client still works on and
// frees the list.
void WithdrawList(RequestList* list) {
    for (RequestNode* node : *list) {
        if (node->sequence != DOWNLOAD_SEQUENCE_NONE &&
            s_fc->getState(node->sequence) < FILECLI_STATE_DONE)
            s_fc->removeRequest(node->sequence);
    }
    FreeList(list);
}

bool CallbackFind(const CArray<Callback>& array, DownloadCallback proc, unsigned* at) {
    unsigned lo = 0, hi = array.Count();
    auto key = reinterpret_cast<uintptr_t>(proc);
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        auto k = reinterpret_cast<uintptr_t>(array[mid].proc);
        if (k == key) {
            *at = mid;
            return true;
        }
        if (k < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    *at = lo;
    return false;
}

void CallbackRemove(CArray<Callback>* array, DownloadCallback proc) {
    unsigned at;
    if (CallbackFind(*array, proc, &at))
        array->RemoveAt(at);
}

// Runs the procedures registered before this pass from the end of the
// array, each removed before its call. One that a procedure registers
// while the pass runs (after asking for more files) waits for the next
// pass: a procedure that registers itself again cannot keep the loop going,
// and the others still run now, since what they waited for has arrived.
void RunCallbacks(CArray<Callback>* array, uint32_t pass) {
    for (;;) {
        unsigned i = array->Count();
        while (i > 0 && (*array)[i - 1].pass == pass)
            --i;
        if (!i)
            return;
        DownloadCallback proc = (*array)[i - 1].proc;
        array->RemoveAt(i - 1);
        proc();
    }
}

void RunCompletion(unsigned state, const FileCliProgress& p) {
    if (p.downloadIndex != p.indexTotal)
        return;
    s_busy = false;
    uint32_t pass = ++s_pass;
    RunCallbacks(&s_whenDownloaded, pass);
    // A procedure that asked for more files has made the client busy again.
    if (state != FILECLI_STATE_DONE || s_busy)
        return;
    if (!s_suspended) {
        FreeList(&s_cancelable);
        FreeList(&s_manifest);
    }
    RunCallbacks(&s_whenIdle, pass);
}

unsigned ReadProgress(FileCliProgress* p) {
    DownloadFlushBatch();
    DownloadPollOnly();
    *p = {};
    return s_fc->getProgress(p);
}

}  // namespace

void DownloadSetFileCli(const DownloadFileCli* fileCli) {
    s_fc = fileCli ? fileCli : &s_realFileCli;
}

void DownloadEnable(bool on) {
    s_disabled = !on;
    if (s_disabled) {
        s_batch.Clear();
        FreeList(&s_cancelable);
        FreeList(&s_manifest);
    }
}

bool DownloadIsEnabled() {
    return !s_disabled;
}

bool DownloadIsBusy() {
    return s_busy;
}

bool DownloadIsSuspended() {
    return s_suspended;
}

bool ITrackIsLoadingScreenActive() {
    return (s_trackFlags & TRACK_LOADING_SCREEN) != 0;
}

namespace {
constexpr uint32_t DOWNLOAD_INSTANCE_WAIT_MS = 1000;
}

int DownloadStartup() {
    ASSERT(PropIsDefault());
    s_disabled = false;
    if (!OsPatchStartup()) {
        // This run only handed over to the patched program.
        DownloadArchiveOpen(false);
        return 0;
    }
    char name[256];
    OsStrToAnsi(name, ProgramGetName(), sizeof name);
    int timedOut = 0;
    // A copy that is just ending lets go of its lock within moments; one
    // that goes on running is reported at once rather than after a minute
    // of nothing.
    if (OsInstanceAcquireTimed(name, &timedOut, DOWNLOAD_INSTANCE_WAIT_MS, OS_INSTANCE_STEP_MS)) {
        if (timedOut)
            DownloadShowError(ConstTextEmbGet(11));
        return 0;
    }
    return DownloadArchiveOpen(true);
}

void DownloadShutdown() {
    ASSERT(PropIsDefault());
    DownloadCloseSplash();
    s_fc->shutdown();
    s_started = false;
    DownloadInstallBloatProcs(false);
    DownloadArchiveRelease();
    s_batch.Free();
    FreeList(&s_cancelable);
    FreeList(&s_manifest);
    s_whenIdle.Free();
    s_whenDownloaded.Free();
    s_busy = false;
    s_suspended = false;
    s_mode = 0;
    s_trackFlags = 0;
}

const DownloadFileCli* DownloadGetFileCli() {
    return s_fc;
}

int DownloadRunUpdater(bool installMode, bool fullImage, bool update, uint32_t reserved,
                       bool fqdn) {
    (void)installMode, (void)fullImage, (void)update, (void)reserved;
    ASSERT(!PropIsDefault());
    ASSERT(PropIsInteractive());
    if (s_disabled)
        return 1;
    ASSERT(DownloadArchiveGet());
    DownloadInstallBloatProcs(true);
    // A non-empty name asks for fully qualified server names.
    s_fc->start(DownloadArchiveGet(), fqdn ? u"." : u"");
    s_started = true;
    DownloadFlushBatch();
    s_mode = 0;
    s_fc->setMode(1);
    return DownloadUpdaterMain(installMode, fullImage, update, reserved);
}

uint32_t DownloadRequestFiles(unsigned count, const uint32_t* baseIds, uint32_t flags) {
    // Before the updater has started the file client (or a test installed
    // one of its own) there is nobody to ask.
    if (!count || s_disabled || (!s_started && s_fc == &s_realFileCli)) {
        if (flags & DOWNLOAD_FLAG_START_PROGRESS)
            s_trackFlags &= ~TRACK_FROZEN;
        return 0;
    }
    ASSERT(baseIds);
    if (s_batch.Count() && (s_mode == 0 || flags != s_batchFlags))
        DownloadFlushBatch();
    if (s_mode != 0) {
        s_batch.Append(baseIds, count);
        s_batchFlags = flags;
        return 0;
    }
    return RequestAndKeep(count, baseIds, flags);
}

void DownloadFlushBatch() {
    if (!s_batch.Count())
        return;
    // The batch is emptied first: the request may call back into here.
    CArray<uint32_t> batch(std::move(s_batch));
    s_batch = CArray<uint32_t>(64);
    RequestAndKeep(batch.Count(), batch.Ptr(), s_batchFlags);
}

void DownloadRequestManifest() {
    DownloadFlushBatch();
    WithdrawList(&s_manifest);
    unsigned count;
    const uint32_t* ids = ConstManifestGet(1, &count);
    DownloadRequestFiles(count, ids, DOWNLOAD_FLAG_CANCELABLE_EXTRA);
    ids = ConstManifestGet(2, &count);
    DownloadRequestFiles(count, ids, DOWNLOAD_FLAG_CANCELABLE_EXTRA | DOWNLOAD_FLAG_LOW_PRIORITY);
}

void DownloadRequestManifestBase() {
    DownloadFlushBatch();
    WithdrawList(&s_manifest);
    unsigned count;
    const uint32_t* ids = ConstManifestGet(1, &count);
    DownloadRequestFiles(count, ids, 0);
}

void DownloadCancelAll() {
    DownloadFlushBatch();
    WithdrawList(&s_cancelable);
    WithdrawList(&s_manifest);
}

void DownloadSetSuspended(bool on) {
    if (on == s_suspended)
        return;
    if (on) {
        s_suspended = true;
        for (RequestList* list : {&s_cancelable, &s_manifest}) {
            for (RequestNode* node : *list) {
                if (node->sequence == DOWNLOAD_SEQUENCE_NONE)
                    continue;
                if (s_fc->getState(node->sequence) < FILECLI_STATE_DONE) {
                    s_fc->removeRequest(node->sequence);
                    node->sequence = DOWNLOAD_SEQUENCE_NONE;
                } else {
                    delete node;
                }
            }
        }
        return;
    }
    s_suspended = false;
    for (RequestList* list : {&s_cancelable, &s_manifest}) {
        for (RequestNode* node : *list) {
            if (node->sequence == DOWNLOAD_SEQUENCE_NONE && !s_disabled)
                node->sequence = RequestNow(node->ids.Count(), node->ids.Ptr(), node->flags);
        }
    }
}

void DownloadSetMode(uint32_t mode) {
    DownloadFlushBatch();
    uint32_t fcMode;
    switch (mode) {
        case 0:
        case 3:
            fcMode = 1;
            break;
        case 1:
        case 2:
            fcMode = FILECLI_MODE_THROTTLE | 2;
            break;
        case 4:
            fcMode = FILECLI_MODE_WINDOW | FILECLI_MODE_THROTTLE | 2;
            break;
        default:
            ASSERT_SWITCH(mode);
    }
    s_mode = mode;
    s_fc->setMode(fcMode);
}

void DownloadCallWhenIdle(DownloadCallback proc, bool whenIdle) {
    ASSERT(proc);
    DownloadFlushBatch();
    if (!s_busy) {
        proc();
        return;
    }
    CArray<Callback>* array = whenIdle ? &s_whenIdle : &s_whenDownloaded;
    unsigned at;
    if (!CallbackFind(*array, proc, &at))
        array->Insert(at, {proc, s_pass});
}

void DownloadCancelCallback(DownloadCallback proc) {
    DownloadFlushBatch();
    CallbackRemove(&s_whenIdle, proc);
    CallbackRemove(&s_whenDownloaded, proc);
}

void DownloadPoll() {
    ASSERT(PropIsInteractive());
    DownloadFlushBatch();
    s_fc->poll();
}

void DownloadPollOnly() {
    s_fc->poll();
}

unsigned DownloadGetProgress(uint32_t* bytes) {
    ASSERT(bytes);
    FileCliProgress p;
    unsigned state = ReadProgress(&p);
    *bytes = (state == FILECLI_STATE_CONNECTED || state == FILECLI_STATE_DONE)
                 ? Above(p.totalReceived, s_baseline.totalReceived)
                 : 0;
    RunCompletion(state, p);
    return state;
}

unsigned DownloadGetProgressDetail(uint32_t* signature, uint32_t* percent, uint32_t* phase,
                                   uint32_t* bytes, uint32_t* rate, uint32_t* filesLeft) {
    FileCliProgress p;
    unsigned state = ReadProgress(&p);
    DownloadStatus status;
    DownloadTrackGetStatus(state, p, &status);
    if (signature)
        *signature = status.signature;
    if (percent)
        *percent = status.percent;
    if (phase)
        *phase = status.phase;
    if (bytes)
        *bytes = status.bytes;
    if (rate)
        *rate = status.rate;
    if (filesLeft)
        *filesLeft = status.filesLeft;
    RunCompletion(state, p);
    return state;
}

void DownloadTrackBegin(bool frozen, bool loadingScreen) {
    DownloadFlushBatch();
    SetAutoFlush(false);
    s_lastFlushOffMs = ExeTimeGetMs();
    s_trackFlags = (frozen ? uint32_t(TRACK_FROZEN) : 0u) | (loadingScreen ? uint32_t(TRACK_LOADING_SCREEN) : 0u);
    DownloadPollOnly();
    s_baseline = {};
    s_fc->getProgress(&s_baseline);
    DownloadEstimatorReset(s_baseline.bloatIndex);
}

void DownloadEstimatorReset(uint32_t bloatIndex) {
    s_est = {bloatIndex, ExeTimeGetMs(), 0, 0, 0};
    std::memset(s_ring, 0, sizeof s_ring);
    s_newest = RING - 1;
    s_oldest = 0;
}

void DownloadTrackEnd() {
    SetAutoFlush(true);
    s_trackFlags = 0;
}

uint32_t DownloadTrackEstimate(const FileCliProgress& p) {
    const FileCliProgress& b = s_baseline;
    if ((s_trackFlags & TRACK_FROZEN) || p.busy)
        return s_est.progress;
    if (p.bloatIndex == p.indexTotal || s_est.progress >= DOWNLOAD_PROGRESS_MAX) {
        s_est.progress = DOWNLOAD_PROGRESS_MAX;
        return s_est.progress;
    }

    // Files downloaded since the baseline, and the bytes they brought.
    uint32_t n = Above(p.downloadIndex - p.doneWithoutDownload,
                       b.downloadIndex - b.doneWithoutDownload);
    uint32_t bytes = Above(p.totalReceived, b.totalReceived);
    uint32_t average = AVERAGE_PRIOR;
    if (n) {
        // The file being received is not finished: its bytes tell nothing
        // of a whole file's size yet.
        average = Above(bytes, p.bytesReceived) / n;
        if (n < 32)
            average = ((average - AVERAGE_PRIOR) * n + AVERAGE_PRIOR * 32) / 32;
    }
    uint32_t inFile = (p.downloadIndex != p.indexTotal && p.fileBytes != 0) ? 1 : 0;
    ASSERT_TEXT(p.downloadIndex + inFile <= p.indexTotal,
                "progress.downloadIndex + downloadingFile <= progress.totalFileCount");
    uint32_t filesLeft = p.indexTotal - p.downloadIndex - inFile;
    uint64_t expected = uint64_t(filesLeft) * average + (filesLeft ? CURRENT_FILE_RESERVE : 0) +
                        Above(p.fileBytes, p.bytesReceived);

    // Files finished faster than one every 10 ms needed no work of their own.
    uint32_t now = ExeTimeGetMs();
    uint32_t ticks = (now - s_est.lastMs) / 10;
    uint32_t done = Above(p.bloatIndex, s_est.lastBloat);
    if (done > ticks)
        s_est.skipped += done - ticks;
    s_est.lastBloat = p.bloatIndex;
    s_est.lastMs = now;

    uint32_t m = Above(Above(p.bloatIndex, s_est.skipped), b.bloatIndex);
    uint32_t den = Above(p.indexTotal, p.bloatIndex) + m;
    uint32_t target =
        den ? uint32_t((uint64_t(m + 1) * DOWNLOAD_PROGRESS_MAX + den / 2) / den) : DOWNLOAD_PROGRESS_MAX;

    // The bytes not yet accounted plus those still expected, shared over
    // the steps left: each step costs its share.
    while (s_est.progress < DOWNLOAD_PROGRESS_MAX - 1 && s_est.progress < target) {
        uint64_t unaccounted = Above(bytes, s_est.accounted);
        uint32_t left = DOWNLOAD_PROGRESS_MAX - 1 - s_est.progress;
        uint64_t step = (unaccounted + expected + left - 1) / left;
        if (unaccounted < step)
            break;
        s_est.progress++;
        s_est.accounted += uint32_t(step);
    }
    return s_est.progress;
}

void DownloadTrackGetStatus(unsigned state, const FileCliProgress& p, DownloadStatus* status) {
    ASSERT(status);
    *status = {};
    status->filesLeft = 0xFFFFFFFF;
    if (s_disabled) {
        bool frozen = (s_trackFlags & TRACK_FROZEN) != 0;
        status->percent = frozen ? 0 : 100;
        status->fraction = frozen ? 0 : DOWNLOAD_PROGRESS_MAX;
        status->signature = status->percent;
        status->phase = DOWNLOAD_PHASE_DONE;
        return;
    }
    uint32_t now = ExeTimeGetMs();
    if (now - s_lastFlushOffMs >= FLUSH_OFF_MS) {
        SetAutoFlush(false);
        s_lastFlushOffMs = now;
    }
    uint32_t g = DownloadTrackEstimate(p);
    status->percent = (g * 100) >> 12;
    status->fraction = g;

    uint32_t b = Above(p.totalReceived, s_baseline.totalReceived);
    if (s_ring[s_newest].bytes < b) {
        s_newest = s_oldest;
        s_oldest = (s_oldest + 1) % RING;
        s_ring[s_newest] = {b, now};
    }
    uint64_t sumBytes = 0, sumMs = 0;
    unsigned intervals = 0;
    for (unsigned i = s_oldest; i != s_newest; i = (i + 1) % RING) {
        const Sample& older = s_ring[i];
        const Sample& newer = s_ring[(i + 1) % RING];
        if (!older.bytes)
            continue;
        sumMs += newer.ms - older.ms;
        sumBytes += newer.bytes - older.bytes;
        ++intervals;
    }
    uint32_t rate = 0;
    if (intervals) {
        // The rate falls while nothing arrives.
        uint64_t twice = 2 * (sumMs / intervals);
        uint32_t since = now - s_ring[s_newest].ms;
        if (since > twice)
            sumMs += since - twice;
        rate = sumMs ? uint32_t((sumBytes * 1000 + sumMs / 2) / sumMs) : 0;
    }

    switch (state) {
        case FILECLI_STATE_CONNECTED:
        case FILECLI_STATE_DONE:
            status->bytes = b;
            status->rate = rate;
            status->phase = p.downloadIndex != p.indexTotal ? DOWNLOAD_PHASE_DOWNLOADING
                            : p.bloatIndex != p.indexTotal  ? DOWNLOAD_PHASE_EXPANDING
                            : g == DOWNLOAD_PROGRESS_MAX    ? DOWNLOAD_PHASE_DONE
                                                            : DOWNLOAD_PHASE_CONNECTING;
            if (!(s_trackFlags & TRACK_FROZEN) && !p.busy)
                status->filesLeft = p.indexTotal - p.bloatIndex;
            break;
        case FILECLI_STATE_NO_SERVER:
            status->phase = DOWNLOAD_PHASE_FAILED;
            break;
        case FILECLI_STATE_LOOKING_UP:
        case FILECLI_STATE_CONNECTING:
            status->phase = DOWNLOAD_PHASE_CONNECTING;
            break;
        default:
            ASSERT_SWITCH(state);
    }
    status->signature = status->phase * 0x400000 + ((g * 819200) & 0xFE000000) + status->bytes +
                        status->rate + status->filesLeft;
}
