#include "base/rtl/space.h"

#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/hash.h"
#include "base/rtl/mem.h"
#include "base/rtl/priq.h"

namespace {

struct SpaceBuffer : THashKeyVal<void*> {
    CHashLink m_link;         // in the table of all buffers
    CPriorityMax m_priority;  // in the free queue; the key is the capacity
    size_t m_capacity = 0;    // bytes usable at the data pointer
};

class CSpacePool {
public:
    ~CSpacePool();

    CCritSection m_lock;  // guards the table and the queue
    CHashTableDecl<SpaceBuffer, &SpaceBuffer::m_link> m_table;                         // every buffer
    CPriQueueDecl<SpaceBuffer, CPriorityMax, &SpaceBuffer::m_priority> m_free;  // free ones, largest first
};

CSpacePool::~CSpacePool() {
    while (SpaceBuffer* space = m_table.Head()) {
        bool spaceReleased = space->m_priority.IsLinked();
        ASSERT(spaceReleased);
        MemFree(space->GetValue());
        delete space;  // leaves the table and the queue
    }
}

// Built on first use, so it exists before any caller however early, and
// gone at process exit.
CSpacePool& Pool() {
    static CSpacePool s_pool;
    return s_pool;
}

void BufferSetData(SpaceBuffer* space, void* data, size_t bytes) {
    space->SetValue(data);
    space->m_capacity = bytes;
}

}  // namespace

void* SpaceAlloc(size_t bytes, bool zeroFill) {
    ASSERT(bytes > 0);
    CSpacePool& pool = Pool();
    SpaceBuffer* space;
    void* data;
    {
        CLockGuard guard(pool.m_lock);
        if (pool.m_free.Count() && bytes <= SPACE_KEEP_MAX) {
            space = pool.m_free.Root();
            pool.m_free.PriqRemoveAt(0);
            if (space->m_capacity < bytes) {
                // Grown where it stands when the heap allows, else replaced: its
                // contents are scratch and need not survive.
                pool.m_table.Unlink(space);
                void* data = MEMREALLOC(space->GetValue(), bytes, MEM_FLAG_INPLACE);
                if (!data) {
                    MemFree(space->GetValue());
                    data = MEMALLOC(bytes, 0);
                }
                BufferSetData(space, data, bytes);
                pool.m_table.Add(space);
            }
        } else {
            space = new SpaceBuffer;
            BufferSetData(space, MEMALLOC(bytes, 0), bytes);
            pool.m_table.Add(space);
        }
        data = space->GetValue();
    }
    if (zeroFill)
        MemZero(data, bytes);
    return data;
}

void SpaceFree(void* data) {
    CSpacePool& pool = Pool();
    pool.m_lock.Enter();
    SpaceBuffer* space = pool.m_table.Find(THashKeyVal<void*>(data));
    // A buffer already free is as foreign as one never handed out.
    if (space && space->m_priority.IsLinked())
        space = nullptr;
    if (!space)
        pool.m_lock.Leave();
    ASSERT(space);
    if (space->m_capacity <= SPACE_KEEP_MAX) {
        space->m_priority.m_key = uint32_t(space->m_capacity);
        pool.m_free.PriqInsert(space);
    } else {
        MemFree(data);
        delete space;
    }
    pool.m_lock.Leave();
}

void SpacePurge() {
    CSpacePool& pool = Pool();
    CLockGuard guard(pool.m_lock);
    while (SpaceBuffer* space = pool.m_free.Root()) {
        MemFree(space->GetValue());
        delete space;
    }
}

void SpaceGetCounts(unsigned* buffers, unsigned* freeBuffers) {
    CSpacePool& pool = Pool();
    CLockGuard guard(pool.m_lock);
    unsigned n = 0;
    for (SpaceBuffer* space = pool.m_table.Head(); space; space = pool.m_table.Next(space))
        ++n;
    if (buffers)
        *buffers = n;
    if (freeBuffers)
        *freeBuffers = pool.m_free.Count();
}
