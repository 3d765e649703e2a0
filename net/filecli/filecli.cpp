// The file client's requests: tasks, request records, batches in flight and
// the progress counters.
//
// A task is one request: base ids to turn into files (once the dependency
// table is loaded, with everything they depend on first), then references
// to the request records of the files it still waits for. Tasks are kept in
// priority order, first come first served among equals; each belongs to the
// property context that made it (its sequence is unique there, the last one
// given out is kept in that context's file-client slot) and is freed with
// it.
//
// A request record names one file (file id, base id) and is shared by every
// task that needs it; it lives while a task or the in-flight list refers to
// it. The in-flight list holds the records asked of the current server and
// not yet received, in request order; a record of file id 0 in it is a
// cancel marker, which the server's cancel reply is matched against. At most
// FC_INFLIGHT_MAX records are in flight and a batch goes out only when it can
// be full, so the server always has a full batch queued behind the one it is
// sending.
//
// The pump asks the archive work which files it lacks and requests them; the
// completion pass releases every file the archive now holds and tells a
// task's event context when its last file is stored. It passes over files
// still in flight (not arrived, so not stored; the pump raised their
// priority when it sent them), except when it runs over every file. Both run after every
// change (a request, a file received, a server change, a finished store).
//
// What a file server sends is outside input: a file that is not in flight is
// refused (the server is dropped); a second bad copy of a file drops the
// server; a dependency table that does not load is deleted and asked for
// again, so a server that keeps sending a bad one is dropped too. Ids with
// FILE_ID_RESERVED_BIT (never a game file's) from a server are ignored.
//
// Lock order: the request lock, then the server, dependency-table and
// archive-work locks. The lower layers call in here without their locks; the
// client is never stopped while holding the request lock, so the threads it
// waits for can finish their calls in here.
#include "net/filecli/filecli.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/timer.h"
#include "base/rtl/exe/archivefmt.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/exe/exefile.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/exe/filedep.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/event/event.h"
#include "net/filecli/fcint.h"

namespace {

constexpr uint32_t FC_BASE_ID_PROGRAM = 0x1006;
constexpr unsigned FC_INFLIGHT_MAX = 32;

enum : uint32_t {
    CLI_FLAG_SERVER = 0x01,        // a server is current
    CLI_FLAG_REPORTED = 0x02,      // a server has reported
    CLI_FLAG_REQUESTED = 0x04,     // something was requested
    CLI_FLAG_LOAD_SCHEDULED = 0x08,
    CLI_FLAG_TABLE_LOADED = 0x10,
    CLI_FLAG_PURGE_STARTED = 0x40,
};

enum : uint32_t {
    TASK_NO_DEPS = 1,
    TASK_POST = 2,
    TASK_ALL = 4,
};

enum : uint32_t {
    REC_COUNTED = 0x80000000,  // counted in downloadIndex
    REC_RETRY = 0x40000000,    // the next request goes without a delta base
};

struct ReqRecord : CHandleObject, THashKeyVal<uint32_t> {
    ReqRecord(uint32_t fileId, uint32_t baseId) : CHandleObject(0), baseId(baseId) { SetValue(fileId); }
    ~ReqRecord() override;
    uint32_t FileId() const { return GetValue(); }

    uint32_t baseId;
    uint32_t deltaBase = 0;  // the value sent with the request
    uint32_t flags = 0;
    CHashLink hashLink;
    CListLink reqLink;       // in the in-flight list
};

struct Task {
    unsigned priority = 0;
    uint32_t sequence = 0;
    EventContext* eventContext = nullptr;
    PropContext* propContext = nullptr;
    uint32_t flags = 0;
    CArray<uint32_t> baseIds{64};
    CArray<ReqRecord*> files{64};
    unsigned scanIndex = 0;
    CListLink link;
};

CCritSection s_filecliLock;                    // the request lock
CExeArchive* s_filecliArchive;                 // null while stopped
PropContext* s_context;                 // the file client's own property context
CExeTimer* s_loadTimer;                 // loads the dependency table
bool s_stopping;                        // shutting down: the lower layers are ignored
uint32_t s_flags;                       // CLI_FLAG_*
uint32_t s_programFileId;               // the program's current file id, 0 until known
uint32_t s_tableFileId;                 // the dependency table's file id, 0 until known
CList<Task> s_tasks;                    // by priority, highest first
CHashTable<ReqRecord> s_records;        // by file id
CList<ReqRecord> s_inFlight;            // requested, not yet received; markers included
unsigned s_inFlightCount;               // without the markers
uint32_t s_indexTotal;                  // records made with a file id
uint32_t s_downloadIndex;               // records received or otherwise done
uint32_t s_doneWithoutDownload;         // records done without a download
uint32_t s_bloatIndex;                  // records finished and released

void FileCliRetryFile(uint32_t fileId, uint32_t baseId);

void InitContainers() {
    static bool s_done;
    if (s_done)
        return;
    s_done = true;
    s_tasks.Init(MemberOffset(&Task::link));
    s_records.Init(MemberOffset(&ReqRecord::hashLink));
    s_inFlight.Init(MemberOffset(&ReqRecord::reqLink));
}

ReqRecord::~ReqRecord() {
    ASSERT(!reqLink.IsLinked());
    if (!FileId())
        return;  // a cancel marker
    ++s_bloatIndex;
    if (!(flags & REC_COUNTED)) {
        ++s_downloadIndex;
        ++s_doneWithoutDownload;
    }
}

EventContext* ActiveEventContext() {
    return PropContextGet() ? EventContextGetActive() : nullptr;
}

bool IsGameId(uint32_t id) {
    return id && !(id & FILE_ID_RESERVED_BIT);
}

ReqRecord* FindRecord(uint32_t fileId) {
    ASSERT(s_filecliLock.IsHeld());
    return s_records.Find(THashKeyVal<uint32_t>(fileId));
}

ReqRecord* MakeRecord(uint32_t fileId, uint32_t baseId, bool* created) {
    *created = false;
    if (ReqRecord* rec = FindRecord(fileId))
        return rec;
    auto* rec = new ReqRecord(fileId, baseId);
    s_records.Add(rec);
    ++s_indexTotal;
    // The dependency table names up to a million files.
    s_records.FitSlots(s_indexTotal);
    *created = true;
    return rec;
}

void PutInFlight(ReqRecord* rec) {
    ASSERT(s_filecliLock.IsHeld());
    rec->AddRef();
    s_inFlight.InsertTail(rec);
    if (rec->FileId() && ++s_inFlightCount == 1)
        FileCliSetBusy(true);
}

void TakeOutOfFlight(ReqRecord* rec) {
    ASSERT(s_filecliLock.IsHeld());
    s_inFlight.Unlink(rec);
    if (rec->FileId() && --s_inFlightCount == 0)
        FileCliSetBusy(false);
    rec->Release();
}

void FreeTask(Task* task) {
    ASSERT(s_filecliLock.IsHeld());
    for (ReqRecord* rec : task->files)
        rec->Release();
    task->files.Clear();
    s_tasks.Unlink(task);
    delete task;
}

Task* TaskFind(PropContext* context, uint32_t sequence) {
    for (Task* task : s_tasks)
        if (task->propContext == context && task->sequence == sequence)
            return task;
    return nullptr;
}

// A new task of the current property context, placed by priority (at the
// head when asked).
Task* TaskCreate(unsigned priority, uint32_t flags, bool atHead) {
    PropContext* context = PropContextGet();
    ASSERT(context);
    uint32_t sequence = uint32_t(reinterpret_cast<uintptr_t>(PropGet(PROP_SLOT_FILECLI))) + 1;
    if (!sequence)
        sequence = 1;
    ASSERT(!TaskFind(context, sequence));
    PropSet(PROP_SLOT_FILECLI, reinterpret_cast<void*>(uintptr_t(sequence)));
    auto* task = new Task;
    task->priority = priority;
    task->sequence = sequence;
    task->eventContext = ActiveEventContext();
    task->propContext = context;
    task->flags = flags;
    Task* before = nullptr;
    if (atHead) {
        before = s_tasks.Head();
    } else {
        for (Task* t : s_tasks)
            if (t->priority < priority) {
                before = t;
                break;
            }
    }
    if (before)
        s_tasks.Link(task, LIST_LINK_BEFORE, before);
    else
        s_tasks.InsertTail(task);
    return task;
}

// A task for one known file, ahead of every other.
uint32_t TaskCreateSingle(uint32_t fileId, uint32_t baseId) {
    Task* task = TaskCreate(2, 0, true);
    bool created;
    ReqRecord* rec = MakeRecord(fileId, baseId, &created);
    rec->AddRef();
    task->files.Add(rec);
    return task->sequence;
}

void ScheduleTableLoad() {
    if ((s_flags & CLI_FLAG_LOAD_SCHEDULED) || !s_loadTimer)
        return;
    s_flags |= CLI_FLAG_LOAD_SCHEDULED;
    ExeTimerSet(s_loadTimer, 0, 0);
}

void TaskExpand(Task* task) {
    if (!task->baseIds.Count() || !(s_flags & CLI_FLAG_TABLE_LOADED))
        return;
    CArray<FcDepPair> entries;
    if (task->flags & TASK_ALL) {
        FcDepGetAll(&entries);
    } else {
        for (uint32_t baseId : task->baseIds)
            entries.Add({0, baseId});
        FcDepSortState* state = nullptr;
        FcDepSort(&entries, &state, task->flags & TASK_NO_DEPS);
        FcDepSortFree(state);
    }
    for (const FcDepPair& entry : entries) {
        if (!IsGameId(entry.fileId) || !IsGameId(entry.baseId))
            continue;
        uint32_t delta = 0;
        bool inHand = false;
        if (FcArchiveCheck(task->priority, entry.fileId, entry.baseId, &delta, &inHand))
            continue;
        bool created;
        ReqRecord* rec = MakeRecord(entry.fileId, entry.baseId, &created);
        if (created && inHand) {
            rec->flags |= REC_COUNTED;
            ++s_downloadIndex;
            ++s_doneWithoutDownload;
        }
        rec->AddRef();
        task->files.Add(rec);
    }
    task->baseIds.Clear();
}

void SendPending() {
    ASSERT(s_filecliLock.IsHeld());
    if (!(s_flags & CLI_FLAG_SERVER) || s_stopping)
        return;
    FileCliRequestEntry batch[FILECLI_BATCH_MAX];
    unsigned batchCount = 0;
    bool full = false;
    for (Task* task : s_tasks) {
        TaskExpand(task);
        if (task->baseIds.Count())
            break;  // the dependency table is not loaded yet
        while (!full && task->scanIndex < task->files.Count()) {
            ReqRecord* rec = task->files[task->scanIndex];
            uint32_t delta = 0;
            bool inHand = false;
            if (FcArchiveCheck(task->priority, rec->FileId(), rec->baseId, &delta, &inHand) || inHand ||
                rec->reqLink.IsLinked()) {
                ++task->scanIndex;
                continue;
            }
            if (s_inFlightCount >= FC_INFLIGHT_MAX ||
                (!batchCount && FC_INFLIGHT_MAX - s_inFlightCount < FILECLI_BATCH_MAX)) {
                full = true;
                break;
            }
            rec->deltaBase = (rec->flags & REC_RETRY) ? 0 : delta;
            PutInFlight(rec);
            batch[batchCount++] = {rec->FileId(), rec->deltaBase};
            if (batchCount == FILECLI_BATCH_MAX) {
                FileCliSendRequests(batchCount, batch);
                batchCount = 0;
            }
            ++task->scanIndex;
        }
    }
    if (batchCount)
        FileCliSendRequests(batchCount, batch);
}

void CompleteTasks(bool all) {
    ASSERT(s_filecliLock.IsHeld());
    if (!s_filecliArchive || s_stopping)
        return;
    for (Task* task : s_tasks) {
        if (task->baseIds.Count())
            continue;
        unsigned limit = all ? task->files.Count() : task->scanIndex;
        for (unsigned i = 0; i < limit && i < task->files.Count();) {
            ReqRecord* rec = task->files[i];
            uint32_t delta = 0;
            bool inHand = false;
            // A file still in flight has not arrived, so it is not stored.
            if ((!all && rec->reqLink.IsLinked()) ||
                !FcArchiveCheck(task->priority, rec->FileId(), rec->baseId, &delta, &inHand)) {
                ++i;
                continue;
            }
            task->files.RemoveAt(i);
            --limit;
            if (task->scanIndex)
                --task->scanIndex;
            rec->Release();
        }
        if (task->files.Count())
            continue;
        if (EventContext* context = task->eventContext) {
            EventMarkComplete(context, task->sequence);
            if (task->flags & TASK_POST)
                EventPost(context, 0, 0, &task->sequence, sizeof task->sequence);
        }
        FreeTask(task);
    }
}

void PumpAndComplete(bool all = false) {
    SendPending();
    CompleteTasks(all);
}

void ResetScans() {
    for (Task* task : s_tasks)
        task->scanIndex = 0;
}

void AllOutOfFlight() {
    while (ReqRecord* rec = s_inFlight.Head())
        TakeOutOfFlight(rec);
}

// Loads the stored table; false when it is stored but does not load (it
// is then deleted and reported).
bool LoadStoredTable(uint32_t fileId, uint32_t baseId, bool* present) {
    *present = false;
    uint32_t opened = 0;
    if (!ExeArchiveHasStream(s_filecliArchive, fileId, 0) ||
        !ExeArchiveOpenFile(s_filecliArchive, fileId, 0, EXE_FILE_OPEN_READ, &opened))
        return true;
    *present = true;
    uint32_t bytes = 0;
    const void* data = ExeArchiveLockFile(s_filecliArchive, fileId, 0, &bytes);
    unsigned error = FcDepLoad(bytes, data);
    if (data)
        ExeFileFreeBuffer(data);
    ExeArchiveCloseFile(s_filecliArchive, fileId, 0, &opened);
    if (!error) {
        s_flags |= CLI_FLAG_TABLE_LOADED;
        return true;
    }
    FcDepFree();
    // Deleted so that it is fetched again; a server that keeps sending a bad
    // table is dropped by the retry.
    ExeArchiveDeleteFile(s_filecliArchive, fileId);
    ExeArchiveDeleteFile(s_filecliArchive, baseId);
    ExeArchiveSetAutoFlush(s_filecliArchive, true);
    LogMsg(2, "File %#x:%#x corrupt (%u)", fileId, baseId, error);
    return false;
}

void OnTableLoaded() {
    if (s_flags & CLI_FLAG_PURGE_STARTED)
        return;
    s_flags |= CLI_FLAG_PURGE_STARTED;
    FcArchivePurgeOld();
    s_flags |= CLI_FLAG_PURGE_STARTED | CLI_FLAG_TABLE_LOADED;
}

int32_t LoadDepTable(void*) {
    CLockGuard guard(s_filecliLock);
    if (!s_filecliArchive || s_stopping)
        return EXE_TIMER_STOPPED;
    if (s_tableFileId && !(s_flags & CLI_FLAG_TABLE_LOADED)) {
        bool present = false;
        if (!LoadStoredTable(s_tableFileId, FCDEP_BASE_ID, &present))
            FileCliRetryFile(s_tableFileId, FCDEP_BASE_ID);
        else if (present)
            OnTableLoaded();
        else
            TaskCreateSingle(s_tableFileId, FCDEP_BASE_ID);
    }
    PumpAndComplete();
    return EXE_TIMER_STOPPED;
}

void FileCliOnDepTable(uint32_t fileId, uint32_t baseId) {
    CLockGuard guard(s_filecliLock);
    if (!s_filecliArchive || s_stopping || baseId != FCDEP_BASE_ID)
        return;
    bool present = false;
    if (!LoadStoredTable(fileId, baseId, &present))
        FileCliRetryFile(fileId, baseId);
    else if (present)
        OnTableLoaded();
    PumpAndComplete();
}

void OnArchiveProgress(bool finished) {
    CLockGuard guard(s_filecliLock);
    if (!s_filecliArchive || s_stopping)
        return;
    SendPending();
    if (finished)
        CompleteTasks(false);
}

void FileCliOnServerChange(uint32_t programFileId, uint32_t tableFileId);
bool FileCliOnFileReceived(uint32_t fileId, uint32_t crc, uint32_t uncompressedBytes, uint32_t bytesReceived,
                    void* data);
void FileCliOnServerCancel(uint32_t fileId);

const FileCliServerListener s_serverListener = {FileCliOnServerChange, FileCliOnFileReceived, FileCliOnServerCancel};
const FcArchiveListener s_archiveListener = {FileCliRetryFile, FileCliOnDepTable, OnArchiveProgress};

void FileCliOnServerChange(uint32_t programFileId, uint32_t tableFileId) {
    CLockGuard guard(s_filecliLock);
    if (!s_filecliArchive || s_stopping)
        return;
    if (programFileId || tableFileId) {
        if (!(s_flags & CLI_FLAG_REPORTED)) {
            // The first values ever reported hold for the whole run.
            if (programFileId && !IsGameId(programFileId))
                LogMsg(2, "FileCli: program file id %#x ignored", programFileId);
            else
                s_programFileId = programFileId;
            if (tableFileId && !IsGameId(tableFileId))
                LogMsg(2, "FileCli: dependency table id %#x ignored", tableFileId);
            else
                s_tableFileId = tableFileId;
        }
        s_flags |= CLI_FLAG_SERVER | CLI_FLAG_REPORTED;
        if (s_flags & CLI_FLAG_REQUESTED)
            ScheduleTableLoad();
        PumpAndComplete();
    } else {
        s_flags &= ~CLI_FLAG_SERVER;
        ResetScans();
        AllOutOfFlight();
    }
}

bool FileCliOnFileReceived(uint32_t fileId, uint32_t crc, uint32_t uncompressedBytes, uint32_t bytesReceived,
                    void* data) {
    CLockGuard guard(s_filecliLock);
    ReqRecord* rec = s_filecliArchive && !s_stopping ? FindRecord(fileId) : nullptr;
    if (!rec || !rec->reqLink.IsLinked()) {
        LogMsg(2, "FileCli: file %#x was not requested", fileId);
        MemFree(data);
        return false;
    }
    rec->AddRef();  // kept while it leaves flight
    TakeOutOfFlight(rec);
    bool taken = FcArchiveReceive(fileId, rec->deltaBase, crc, uncompressedBytes, bytesReceived, data);
    if (taken && !(rec->flags & REC_COUNTED)) {
        rec->flags |= REC_COUNTED;
        ++s_downloadIndex;
    }
    if (!taken)
        ResetScans();  // asked for again from the next server
    rec->Release();
    // A file in hand completes nothing until it is stored (the archive work
    // reports that), so only requests go out: checking every task's files
    // here would hold up the socket thread for each file received.
    SendPending();
    return taken;
}

void FileCliOnServerCancel(uint32_t fileId) {
    CLockGuard guard(s_filecliLock);
    if (!s_filecliArchive || s_stopping)
        return;
    bool met = false;
    for (ReqRecord* rec = s_inFlight.Head(); rec && rec->FileId() && !met; rec = s_inFlight.Next(rec))
        met = rec->FileId() == fileId;
    // Leave flight: everything after the one the server still sends (or
    // everything) up to and including the first marker.
    ReqRecord* rec = s_inFlight.Head();
    if (met) {
        while (rec->FileId() != fileId)
            rec = s_inFlight.Next(rec);
        rec = s_inFlight.Next(rec);
    }
    while (rec) {
        ReqRecord* next = s_inFlight.Next(rec);
        bool marker = !rec->FileId();
        TakeOutOfFlight(rec);
        if (marker)
            break;
        rec = next;
    }
    ResetScans();
    PumpAndComplete();
}

void PropDestroy(void*) {
    PropContext* context = PropContextGet();
    CLockGuard guard(s_filecliLock);
    InitContainers();
    for (Task* task : s_tasks)
        if (task->propContext == context)
            FreeTask(task);
}

// A received file proved bad: it is asked for again ahead of everything,
// without a delta base; a second bad copy drops the server.
void FileCliRetryFile(uint32_t fileId, uint32_t baseId) {
    CLockGuard guard(s_filecliLock);
    if (!s_filecliArchive || s_stopping)
        return;
    ReqRecord* rec = FindRecord(fileId);
    if (rec && (rec->flags & REC_RETRY)) {
        LogMsg(2, "FileCli: file %#x bad twice, dropping the server", fileId);
        FileCliDropCurrent();
    } else if (rec) {
        rec->flags |= REC_RETRY;
    }
    PropContext* previous = PropContextGet();
    if (!previous)
        PropContextSet(s_context);  // a retry needs a property context for its task
    Task* task = TaskCreate(2, 0, true);
    if (!previous)
        PropContextSet(nullptr);
    bool created;
    rec = MakeRecord(fileId, baseId, &created);
    rec->flags |= REC_RETRY;
    rec->AddRef();
    task->files.Add(rec);
    PumpAndComplete();
}

}  // namespace

void FileCliRegister() {
    PropRegisterDestroy(PROP_SLOT_FILECLI, PropDestroy);
}

void FileCliStart(HArchive archive, const char16_t* name) {
    CExeArchive* exeArchive = ArchiveGetExeArchive(archive);
    ASSERT(exeArchive);
    {
        CLockGuard guard(s_filecliLock);
        ASSERT(!s_filecliArchive);
        InitContainers();
        s_filecliArchive = exeArchive;
        s_stopping = false;
        s_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        ExeTimerCreate(&s_loadTimer, LoadDepTable, EXE_TIMER_STOPPED, nullptr, s_context);
        FcArchiveAttachContext();
        FcArchiveInit(exeArchive, s_context, &s_archiveListener);
    }
    // Without the request lock: the server layer calls in from its threads.
    FileCliStartServers(name, exeArchive, s_context, &s_serverListener);
}

void FileCliShutdown() {
    CExeTimer* timer;
    {
        CLockGuard guard(s_filecliLock);
        if (!s_filecliArchive)
            return;
        timer = s_loadTimer;
        s_loadTimer = nullptr;
    }
    // The threads stopped here may be waiting for the request lock.
    FileCliStopServers();
    if (timer)
        ExeTimerDestroy(timer, EXE_TIMER_DESTROY_WAIT);
    {
        CLockGuard guard(s_filecliLock);
        s_stopping = true;
    }
    FcArchiveStop();
    PropContext* context;
    {
        CLockGuard guard(s_filecliLock);
        AllOutOfFlight();
        while (Task* task = s_tasks.Head())
            FreeTask(task);
        ASSERT(!s_records.Head());
        context = s_context;
        s_context = nullptr;
    }
    PropContextDestroy(context);
    CLockGuard guard(s_filecliLock);
    s_filecliArchive = nullptr;
    s_flags = 0;
    s_programFileId = s_tableFileId = 0;
    s_indexTotal = s_downloadIndex = s_doneWithoutDownload = s_bloatIndex = 0;
    FcDepFree();
}

uint32_t FileCliRequest(const uint32_t* baseIds, unsigned count, uint32_t flags) {
    ASSERT(baseIds);
    CLockGuard guard(s_filecliLock);
    ASSERT(s_filecliArchive);
    s_flags |= CLI_FLAG_REQUESTED;
    if (s_flags & CLI_FLAG_REPORTED)
        ScheduleTableLoad();
    uint32_t taskFlags = ((flags & FILECLI_REQUEST_NO_DEPS) ? uint32_t(TASK_NO_DEPS) : 0u) |
                         ((flags & FILECLI_REQUEST_POST) ? uint32_t(TASK_POST) : 0u) |
                         ((flags & FILECLI_REQUEST_ALL) ? uint32_t(TASK_ALL) : 0u);
    unsigned priority = flags & FILECLI_REQUEST_PRIORITY_MASK;
    if (priority >= FILECLI_NUM_PRIORITY)
        priority = FILECLI_NUM_PRIORITY - 1;
    Task* task = TaskCreate(priority, taskFlags, false);
    for (unsigned i = 0; i < count; ++i) {
        ASSERT_TEXT(baseIds[i], "task->baseIds[i]");
        task->baseIds.Add(baseIds[i]);
    }
    if (!count && !(taskFlags & TASK_ALL))
        task->baseIds.Clear();
    else if (!count)
        task->baseIds.Add(0);  // expanded from the whole table
    uint32_t sequence = task->sequence;
    PumpAndComplete();
    return sequence;
}

void FileCliRemoveRequest(uint32_t sequence) {
    {
        CLockGuard guard(s_filecliLock);
        Task* task = TaskFind(PropContextGet(), sequence);
        if (!task)
            return;
        FreeTask(task);
        if (!s_tasks.Head() && (s_flags & CLI_FLAG_SERVER) && s_inFlightCount) {
            auto* marker = new ReqRecord(0, 0);
            PutInFlight(marker);
            FileCliSendCancel();
        }
    }
    FcArchiveResetPriorities();
    CLockGuard guard(s_filecliLock);
    CompleteTasks(true);
}

uint32_t FileCliRequestProgramFile() {
    CLockGuard guard(s_filecliLock);
    ASSERT(s_programFileId);
    uint32_t sequence = TaskCreateSingle(s_programFileId, FC_BASE_ID_PROGRAM);
    PumpAndComplete();
    return sequence;
}

unsigned FileCliGetProgramFileId(uint32_t* fileId) {
    ASSERT(fileId);
    CLockGuard guard(s_filecliLock);
    *fileId = s_programFileId;
    return s_programFileId ? unsigned(FILECLI_STATE_DONE) : FileCliGetServerState();
}

unsigned FileCliGetState(uint32_t sequence) {
    CLockGuard guard(s_filecliLock);
    Task* task = sequence ? TaskFind(PropContextGet(), sequence) : s_tasks.Head();
    return task ? FileCliGetServerState() : unsigned(FILECLI_STATE_DONE);
}

unsigned FileCliGetProgress(FileCliProgress* progress) {
    ASSERT(progress);
    CLockGuard guard(s_filecliLock);
    FileCliGetTransfer(&progress->bytesReceived, &progress->fileBytes, &progress->totalReceived);
    progress->downloadIndex = s_downloadIndex;
    progress->doneWithoutDownload = s_doneWithoutDownload;
    progress->bloatIndex = s_bloatIndex;
    progress->indexTotal = s_indexTotal;
    bool tasks = s_tasks.Head() != nullptr;
    // Busy while the size of the work is unknown: a task still holds base
    // ids that the dependency table has not turned into files yet. A task
    // that only waits for its files leaves the estimate free to move.
    bool unexpanded = false;
    for (Task* task : s_tasks) {
        if (task->baseIds.Count()) {
            unexpanded = true;
            break;
        }
    }
    progress->busy = (unexpanded || !s_programFileId) ? 1 : 0;
    if (s_programFileId && !tasks && !s_records.Head()) {
        ASSERT_TEXT(progress->downloadIndex == s_indexTotal, "progress->downloadIndex == s_indexTotal");
        ASSERT_TEXT(progress->bloatIndex == s_indexTotal, "progress->bloatIndex == s_indexTotal");
        return FILECLI_STATE_DONE;
    }
    return FileCliGetServerState();
}

void FileCliSetMode(uint32_t mode) {
    FcArchiveSetMode(mode & FILECLI_MODE_FLOOR_MASK, (mode & FILECLI_MODE_THROTTLE) != 0);
    FileCliSendWindow((mode & FILECLI_MODE_WINDOW) ? 1 : 0);
}

bool FileCliPoll() {
    bool finished = FcArchivePollForeground();
    CLockGuard guard(s_filecliLock);
    if (!s_filecliArchive)
        return finished;
    SendPending();
    if (finished)
        CompleteTasks(false);
    return finished;
}
