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

struct HandleTable {
    CListDecl<HandleChunk, &HandleChunk::link> chunks;  // every allocated chunk
    HandleRec* freeList[2] = {};  // free records; new ones come from [1 - current]
    unsigned current = 0;         // the list that closed records go to
    unsigned allocCount = 0;      // records in use
    unsigned chunkCount = 0;      // chunks allocated
};

constinit CCritSection s_lock;  // guards everything in the table

// Built on first use and never destroyed, so handles closed by other
// objects' destructors at exit still find it.
HandleTable* Table() {
    alignas(HandleTable) static unsigned char s_storage[sizeof(HandleTable)];
    static HandleTable* s_table = ::new (s_storage) HandleTable;
    return s_table;
}

HandleRec* PopFree(HandleTable* table, unsigned index) {
    HandleRec* rec = table->freeList[index];
    if (rec)
        table->freeList[index] = rec->nextFree;
    return rec;
}

void PushFree(HandleTable* table, unsigned index, HandleRec* rec) {
    rec->nextFree = table->freeList[index];
    table->freeList[index] = rec;
}

HandleRec* TakeRecord() {
    HandleTable* table = Table();
    CLockGuard guard(s_lock);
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
    ASSERT_TEXT(table->allocCount, "s_allocCount");
    return rec;
}

void FreeRecord(HandleRec* rec) {
    HandleTable* table = Table();
    CLockGuard guard(s_lock);
    PushFree(table, table->current, rec);
    ASSERT_TEXT(table->allocCount, "s_allocCount");
    if (!--table->allocCount) {
        table->chunkCount = 0;
        while (HandleChunk* chunk = table->chunks.Head()) {
            table->chunks.Unlink(chunk);
            chunk->~HandleChunk();
            MemFree(chunk);
        }
        table->freeList[0] = table->freeList[1] = nullptr;
    }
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
    HandleRec* rec = TakeRecord();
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
    HandleRec* rec = handle;
    ASSERT(rec->object);
    rec->object->Release();
    rec->object = nullptr;
    rec->accessKey = HANDLE_KEY_FREE;
    if (rec->closeProc)
        rec->closeProc(rec);
    FreeRecord(rec);
}

void HandleCloseSafe(HHandle handle) {
    if (handle)
        HandleClose(handle);
}

void HandleGetCounts(unsigned* openCount, unsigned* chunkCount) {
    HandleTable* table = Table();
    CLockGuard guard(s_lock);
    if (openCount)
        *openCount = table->allocCount;
    if (chunkCount)
        *chunkCount = table->chunkCount;
}
