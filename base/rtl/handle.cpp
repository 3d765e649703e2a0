#include "base/rtl/handle.h"

#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/list.h"
#include "base/rtl/str.h"

namespace {

constexpr unsigned HANDLE_CHUNK_RECS = 256;

struct HandleChunk {
    HandleRec rec[HANDLE_CHUNK_RECS];
    CListLink link;  // in the chunk list
};

// Records come from pools of chunks: pool 0 holds every kind but those
// given a pool of their own (HandleSetOwnPool), whose records then lie
// packed together for owners that read many of them in a row.
constexpr unsigned HANDLE_POOLS = 4;

struct HandlePool {
    CListDecl<HandleChunk, &HandleChunk::link> chunks;  // every allocated chunk
    HandleRec* freeList[2] = {};  // free records; new ones come from [1 - current]
    unsigned current = 0;         // the list that closed records go to
    unsigned allocCount = 0;      // records in use
    unsigned chunkCount = 0;      // chunks allocated
};

struct HandleTable {
    HandlePool pools[HANDLE_POOLS];
    uint32_t poolKeys[HANDLE_POOLS] = {};  // the access key of pools 1..; 0 unused
    unsigned allocCount = 0;               // records in use, every pool
};

constinit CCritSection s_lock;  // guards everything in the table

// Built on first use and never destroyed, so handles closed by other
// objects' destructors at exit still find it.
HandleTable* Table() {
    alignas(HandleTable) static unsigned char s_storage[sizeof(HandleTable)];
    static HandleTable* s_table = ::new (s_storage) HandleTable;
    return s_table;
}

HandleRec* PopFree(HandlePool* table, unsigned index) {
    HandleRec* rec = table->freeList[index];
    if (rec)
        table->freeList[index] = rec->nextFree;
    return rec;
}

void PushFree(HandlePool* table, unsigned index, HandleRec* rec) {
    rec->nextFree = table->freeList[index];
    table->freeList[index] = rec;
}

// Under the lock: the pool of records made with accessKey.
HandlePool* PoolOf(HandleTable* table, uint32_t accessKey) {
    if (accessKey)
        for (unsigned i = 1; i < HANDLE_POOLS; ++i)
            if (table->poolKeys[i] == accessKey)
                return &table->pools[i];
    return &table->pools[0];
}

// Under the lock: a record of the pool table, which holds accessKey's.
HandleRec* TakeRecordLocked(HandleTable* all, HandlePool* table) {
    HandleRec* rec = PopFree(table, 1 - table->current);
    if (!rec) {
        table->current = 1 - table->current;
        rec = PopFree(table, 1 - table->current);
    }
    if (!rec) {
        ASSERT_TEXT(table->allocCount == table->chunkCount * HANDLE_CHUNK_RECS,
                    "s_allocCount == s_chunkCount * marrsize(HandleChunk, rec)");
        ++table->chunkCount;
        HandleChunk* chunk = ::new (MEMALLOC(sizeof(HandleChunk), 0)) HandleChunk;
        table->chunks.InsertTail(chunk);
        // Pushed in address order, so the chunk's last record comes next.
        for (unsigned i = 1; i < HANDLE_CHUNK_RECS; ++i) {
            HandleRec* free = &chunk->rec[i];
            free->object = nullptr;
            free->accessKey = HANDLE_KEY_FREE;
            PushFree(table, 1 - table->current, free);
        }
        rec = &chunk->rec[0];
    }
    ++table->allocCount;
    ++all->allocCount;
    ASSERT_TEXT(table->allocCount, "s_allocCount");
    return rec;
}

HandleRec* TakeRecord(uint32_t accessKey) {
    HandleTable* table = Table();
    CLockGuard guard(s_lock);
    return TakeRecordLocked(table, PoolOf(table, accessKey));
}

// Under the lock. The record still holds its access key, which names its
// pool table; the record is marked free here.
void FreeRecordLocked(HandleTable* all, HandlePool* table, HandleRec* rec) {
    rec->accessKey = HANDLE_KEY_FREE;
    PushFree(table, table->current, rec);
    ASSERT_TEXT(table->allocCount, "s_allocCount");
    --table->allocCount;
    --all->allocCount;
}

// Under the lock: with no handle open the chunks go.
void FreeChunksIfEmpty(HandleTable* all) {
    if (all->allocCount)
        return;
    for (HandlePool& pool : all->pools) {
        HandlePool* table = &pool;
        table->chunkCount = 0;
        while (HandleChunk* chunk = table->chunks.Head()) {
            table->chunks.Unlink(chunk);
            chunk->~HandleChunk();
            MemFree(chunk);
        }
        table->freeList[0] = table->freeList[1] = nullptr;
    }
}

void FreeRecord(HandleRec* rec) {
    HandleTable* table = Table();
    CLockGuard guard(s_lock);
    FreeRecordLocked(table, PoolOf(table, rec->accessKey), rec);
    FreeChunksIfEmpty(table);
}

// A new record's fields; the record is this thread's alone until the handle
// is given out.
void FillRecord(HandleRec* rec, const HandleRec& from) {
    rec->object = from.object;
    rec->typeName = from.typeName;
    rec->accessKey = from.accessKey;
    rec->ownerSlot = from.ownerSlot;
    rec->closeProc = from.closeProc;
    rec->duplicateProc = from.duplicateProc;
}

// Drops the record's reference and runs its close procedure; the record
// itself is still counted as open and keeps its key until it is freed.
void ReleaseRecord(HandleRec* rec) {
    ASSERT(rec->object);
    rec->object->Release();
    rec->object = nullptr;
    if (rec->closeProc)
        rec->closeProc(rec);
}

}  // namespace

CHandleObject::~CHandleObject() {
    ASSERT(!m_refCount);
}

void CHandleObject::Release() {
    int32_t prevCount = m_refCount.fetch_sub(1);
    ASSERT(prevCount);
    if (prevCount == 1)
        delete this;
}

HHandle HandleCreate(CHandleObject* object, const char* typeName, uint32_t accessKey,
                     HandleCloseProc closeProc, HandleDuplicateProc duplicateProc) {
    ASSERT(object);
    object->AddRef();
    HandleRec* rec = TakeRecord(accessKey);
    // The record is this thread's alone until the handle is given out.
    rec->object = object;
    rec->typeName = typeName;
    rec->accessKey = accessKey;
    rec->ownerSlot = 0;
    rec->closeProc = closeProc;
    rec->duplicateProc = duplicateProc;
    return rec;
}

CHandleObject* HandleGetObject(HHandle handle, uint32_t accessKey) {
    if (!handle)
        return nullptr;
    HandleRec* rec = handle;
    ASSERT(rec->object);
    if (rec->accessKey && rec->accessKey != accessKey) {
        // The object's full address: a 64-bit address does not fit the
        // 80 characters this text was once sized for.
        char text[96];
        StrPrintfA(text, sizeof text, "accessKey (0x%x) != rec->accessKey (0x%x),  recObject (0x%llx)",
                 accessKey, rec->accessKey, (unsigned long long)(uintptr_t)rec->object);
        ErrAssert(text, __FILE__, __LINE__);
    }
    return rec->object;
}

HHandle HandleDuplicate(HHandle handle) {
    ASSERT(handle);
    HandleRec* rec = handle;
    ASSERT(rec->object);
    HandleRec* dup = HandleCreate(rec->object, rec->typeName, rec->accessKey, rec->closeProc,
                                  rec->duplicateProc);
    dup->ownerSlot = rec->ownerSlot;
    if (dup->duplicateProc)
        dup->duplicateProc(rec, dup);
    return dup;
}

void HandleClose(HHandle handle) {
    ASSERT(handle);
    ReleaseRecord(handle);
    FreeRecord(handle);
}

void HandleDuplicateAll(const HHandle* handles, unsigned count, HHandle* out) {
    if (!count)
        return;
    HandleTable* table = Table();
    {
        // A batch is mostly of one kind: its pool is found once per run of
        // one access key.
        CLockGuard guard(s_lock);
        uint32_t key = 0;
        HandlePool* pool = PoolOf(table, key);
        for (unsigned i = 0; i < count; ++i) {
            const uint32_t k = handles[i] ? handles[i]->accessKey : 0;
            if (k != key) {
                key = k;
                pool = PoolOf(table, key);
            }
            out[i] = TakeRecordLocked(table, pool);
        }
    }
    for (unsigned i = 0; i < count; ++i) {
        HandleRec* rec = handles[i];
        HandleRec* dup = out[i];
        ASSERT(rec && rec->object);
        rec->object->AddRef();
        FillRecord(dup, *rec);
        if (dup->duplicateProc)
            dup->duplicateProc(rec, dup);
    }
}

void HandleCloseAll(const HHandle* handles, unsigned count) {
    if (!count)
        return;
    // The references go first, outside the lock (a destructor may close
    // handles of its own); the records stay counted until all are back.
    for (unsigned i = 0; i < count; ++i) {
        ASSERT(handles[i]);
        ReleaseRecord(handles[i]);
    }
    HandleTable* table = Table();
    CLockGuard guard(s_lock);
    uint32_t key = 0;
    HandlePool* pool = PoolOf(table, key);
    for (unsigned i = 0; i < count; ++i) {
        if (handles[i]->accessKey != key) {
            key = handles[i]->accessKey;
            pool = PoolOf(table, key);
        }
        FreeRecordLocked(table, pool, handles[i]);
    }
    FreeChunksIfEmpty(table);
}

void HandleCloseSafe(HHandle handle) {
    if (handle)
        HandleClose(handle);
}

void HandleSetOwnPool(uint32_t accessKey) {
    ASSERT(accessKey && accessKey != HANDLE_KEY_FREE);
    HandleTable* table = Table();
    CLockGuard guard(s_lock);
    if (PoolOf(table, accessKey) != &table->pools[0])
        return;
    for (unsigned i = 1; i < HANDLE_POOLS; ++i)
        if (!table->poolKeys[i]) {
            table->poolKeys[i] = accessKey;
            return;
        }
    ASSERT_TEXT(false, "a free handle pool");
}

void HandleGetCounts(unsigned* openCount, unsigned* chunkCount) {
    HandleTable* table = Table();
    CLockGuard guard(s_lock);
    if (openCount)
        *openCount = table->allocCount;
    if (chunkCount) {
        *chunkCount = 0;
        for (const HandlePool& pool : table->pools)
            *chunkCount += pool.chunkCount;
    }
}
