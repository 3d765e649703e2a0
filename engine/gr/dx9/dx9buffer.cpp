// The vertex and index buffer allocator. Geometry that stays the same is
// packed into shared static buffers and kept while it is drawn; geometry
// rebuilt every frame goes into dynamic buffers refilled with one discard
// lock a frame and no-overwrite locks after it. Space comes back by whole
// buffers: one undrawn for 600 frames goes, a static one mostly stale is
// emptied, dynamic ones are emptied at every upkeep. A holder whose
// allocation lost its buffer sees it on its next draw and uploads again.
#include "engine/gr/dx9/dx9buffer.h"

#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"

using namespace win;

namespace {

constexpr uint32_t kCompatPlainLocks = 0x100;

// The list is chosen from the buffer's own fields, so dedicated and the Direct3D pointers must not
// change while the buffer is on one; otherwise Remove would work on the wrong list's ends.
DxList<DxBuffer, &DxBuffer::kind>& KindList(DxBufferAllocator* a, const DxBuffer* b) {
    int vertex = b->vertex ? 1 : 0;
    return b->dedicated ? a->dedicated[vertex] : a->shared[vertex];
}

void Detach(DxBuffer* buffer) {
    while (DxBufferAlloc* alloc = buffer->allocations.first) {
        buffer->allocations.Remove(alloc);
        alloc->buffer = nullptr;
    }
}

// The allocation records outlive the buffer: they are only detached, and still belong to their
// holders or the release list. The vertex pointer is not cleared after its Release because
// KindList still tests it to find the list.
void DestroyBuffer(DxBufferAllocator* a, DxBuffer* buffer) {
    if (buffer->vertex)
        buffer->vertex->Release();
    if (buffer->index)
        buffer->index->Release();
    Detach(buffer);
    KindList(a, buffer).Remove(buffer);
    a->buffers.Remove(buffer);
    delete buffer;
}

// A Direct3D buffer of the kind: twice in the default pool (evicting the
// managed resources after the first failure), then in system memory.
DxBuffer* CreateBuffer(Dx9Context* context, DxBufferAllocator* a, bool dynamic, bool vertex,
                       uint32_t bytes) {
    // Zeroed, so both frame numbers start at 0. Until its first draw a buffer's age is therefore
    // the frame number itself, and its first lock never looks like a second one of the same frame.
    auto* buffer = new DxBuffer{};
    buffer->size = bytes;
    buffer->dynamic = dynamic;
    // Static buffers are created dynamic as well, because Direct3D accepts the discard and
    // no-overwrite locks only on such buffers. The dynamic argument only decides how the allocator
    // reuses the space.
    DWORD usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;
    if (context->softwareVertexProcessing)
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    HRESULT hr = D3D_OK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD pool = attempt < 2 ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM;
        if (vertex)
            hr = context->device->CreateVertexBuffer(bytes, usage, 0, pool, &buffer->vertex,
                                                     nullptr);
        else
            hr = context->device->CreateIndexBuffer(bytes, usage, D3DFMT_INDEX16, pool,
                                                    &buffer->index, nullptr);
        if (hr >= 0) {
            // Only the list of all buffers is joined here; the caller adds the buffer to its kind
            // list, once dedicated is settled.
            a->buffers.Append(buffer);
            return buffer;
        }
        // The remaining pools are not tried after a driver error; the context is marked for a
        // reset below.
        if (hr == D3DERR_DRIVERINTERNALERROR)
            break;
        if (attempt == 0)
            context->device->EvictManagedResources();
    }
    delete buffer;
    if (hr == D3DERR_DRIVERINTERNALERROR)
        context->needReset = 1;
    else if (hr == E_OUTOFMEMORY)
        MemOutOfMemory(__FILE__, __LINE__);
    return nullptr;
}

// The caller raises the buffer's used and live itself.
void Place(DxBuffer* buffer, DxBufferAlloc* alloc, uint32_t offset, uint32_t size) {
    alloc->buffer = buffer;
    alloc->offset = offset;
    alloc->size = size;
    buffer->allocations.Append(alloc);
}

// Moving the buffer to the end keeps the list ordered with the least recently drawn first.
void MarkDrawn(DxBufferAllocator* a, DxBufferAlloc* alloc) {
    ASSERT_TEXT(alloc, "alloc");
    if (DxBuffer* buffer = alloc->buffer) {
        buffer->lastDrawnFrame = a->frame;
        a->buffers.Remove(buffer);
        a->buffers.Append(buffer);
    }
}

}  // namespace

DxBufferAllocator* Dx9BufferAllocatorGet(Dx9Context* context) {
    if (!context->bufferAllocator)
        context->bufferAllocator = new DxBufferAllocator;
    return context->bufferAllocator;
}

// Takes a record first, then finds space: a dedicated buffer for a large request, else the first
// shared buffer with room, else a new shared one. Null means that no buffer could be created. The
// contents are not written and fvf stays 0; vertex data needs it set before
// Dx9BufferSelectVertices.
DxBufferAlloc* Dx9BufferAllocate(Dx9Context* context, int vertex, uint32_t stride,
                                 uint32_t count, int dynamic) {
    DxBufferAllocator* a = Dx9BufferAllocatorGet(context);
    // Multiplied in 64 bits so that an oversized request is seen: 0x10000 times 0x10000 would wrap
    // to 0 in 32 bits.
    uint64_t wide = uint64_t(stride) * count;
    ASSERT(stride && wide <= 0xFFFFFFFFu);
    auto bytes = uint32_t(wide);
    DxBufferAlloc* alloc = a->Take();
    alloc->guardValue = BUFFER_GUARD_VALUE;
    alloc->stride = stride;
    alloc->used = bytes;
    a->allocations.Append(alloc);
    // Per-frame data is queued for release at birth, so the next upkeep frees it and its holder
    // must not use the record after that.
    if (dynamic) {
        a->releases.Append(alloc);
        alloc->releasing = true;
    }
    auto fail = [&]() -> DxBufferAlloc* {
        if (alloc->releasing)
            a->releases.Remove(alloc);
        a->allocations.Remove(alloc);
        a->Give(alloc);
        return nullptr;
    };
    // The limit is 2 * 0x40000 / 3 = 174762 bytes. A request of that size or more gets a buffer of
    // exactly its own size, which is how the upkeep later knows it may destroy the buffer with the
    // allocation.
    if (bytes >= DX9_BUFFER_DEDICATED_BYTES) {
        DxBuffer* buffer = CreateBuffer(context, a, dynamic, vertex, bytes);
        if (!buffer)
            return fail();
        buffer->dedicated = true;
        KindList(a, buffer).Append(buffer);
        Place(buffer, alloc, 0, bytes);
        buffer->used = buffer->live = bytes;
        return alloc;
    }
    // Static and dynamic buffers share this list but must not share allocations, since the upkeep
    // empties every dynamic buffer it keeps.
    for (DxBuffer* buffer = a->shared[vertex ? 1 : 0].first; buffer; buffer = buffer->kind.next) {
        if (buffer->dynamic != uint32_t(dynamic ? 1 : 0))
            continue;
        uint32_t free = buffer->size - buffer->used;
        if (free < bytes)
            continue;
        // The offset must be a whole number of strides, because the stream is bound at offset 0
        // and draws address vertices by index. With 72 bytes used and a stride of 32, the
        // remainder is 8 and the pad 24, so the data starts at 96, which is vertex 3.
        uint32_t pad = buffer->used % stride ? stride - buffer->used % stride : 0;
        if (bytes + pad > free)
            continue;
        Place(buffer, alloc, buffer->used + pad, bytes + pad);
        buffer->used += bytes + pad;
        buffer->live += bytes + pad;
        return alloc;
    }
    DxBuffer* buffer = CreateBuffer(context, a, dynamic, vertex, DX9_BUFFER_SHARED_BYTES);
    if (!buffer)
        return fail();
    // Put in front so that the next search tries the emptiest buffer before the older, fuller
    // ones.
    a->shared[vertex ? 1 : 0].Prepend(buffer);
    Place(buffer, alloc, 0, bytes);
    buffer->used = buffer->live = bytes;
    return alloc;
}

// Only queues the allocation; its space and record stay valid until the next upkeep. A second
// release before then does nothing.
void Dx9BufferRelease(DxBufferAllocator* a, DxBufferAlloc* alloc) {
    ASSERT_TEXT(alloc, "node != existingNode");
    // A dynamic allocation is on the list from its start.
    if (alloc->releasing)
        return;
    a->releases.Append(alloc);
    alloc->releasing = true;
}

void* Dx9BufferLock(DxBufferAllocator* a, Dx9Context* context, DxBufferAlloc* alloc) {
    ASSERT_TEXT(alloc, "alloc");
    DxBuffer* buffer = alloc->buffer;
    ASSERT_TEXT(buffer, "buffer");
    // The first lock of a dynamic buffer in a frame discards the whole old contents, which is
    // sound because the upkeep has freed all of last frame's allocations. Other locks promise not
    // to touch data the device may be reading.
    DWORD flags = buffer->dynamic && buffer->lastLockedFrame != a->frame
                      ? D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK
                      : D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
    if (context->adapter.compatFlags & kCompatPlainLocks)
        flags = 0;
    void* data = nullptr;
    HRESULT hr = buffer->vertex ? buffer->vertex->Lock(alloc->offset, alloc->used, &data, flags)
                                : buffer->index->Lock(alloc->offset, alloc->used, &data, flags);
    if (hr == D3DERR_DRIVERINTERNALERROR) {
        context->needReset = 1;
        return nullptr;
    }
    if (hr < 0)
        return nullptr;
    // Recorded only on success, so that after a failed discard lock the next attempt discards
    // again. A null result means nothing is locked and no unlock is due.
    buffer->lastLockedFrame = a->frame;
    return data;
}

void Dx9BufferUnlock(DxBufferAllocator*, DxBufferAlloc* alloc) {
    DxBuffer* buffer = alloc->buffer;
    ASSERT_TEXT(buffer, "buffer");
    if (buffer->vertex)
        buffer->vertex->Unlock();
    else
        buffer->index->Unlock();
}

// The allocation must still have its buffer; a holder checks that first and uploads again if it is
// gone.
void Dx9BufferSelectVertices(Dx9Context* context, Dx9Selected* selected, DxBufferAlloc* alloc) {
    ASSERT_TEXT(alloc->guardValue == BUFFER_GUARD_VALUE,
                "alloc->guardValue == BUFFER_GUARD_VALUE");
    ASSERT_TEXT(context->bufferAllocator, "context->bufferAllocator");
    DxBuffer* vertexBuffer = alloc->buffer;
    ASSERT_TEXT(vertexBuffer, "vertexBuffer");
    ASSERT_TEXT(vertexBuffer->vertex, "vertexBuffer->vertex");
    ASSERT_TEXT(alloc->fvf, "alloc->fvf");
    // Done before the early return, so a buffer that stays bound for many frames still counts as
    // drawn and does not age out.
    MarkDrawn(context->bufferAllocator, alloc);
    // The allocation's offset plays no part in the binding, so allocations of one buffer with the
    // same stride follow each other without a device call; Dx9BufferGetRange tells them apart.
    if (selected->vertexBuffer == vertexBuffer->vertex && selected->stride == alloc->stride)
        return;
    DX9_CHECK(context->device->SetStreamSource(0, vertexBuffer->vertex, 0, alloc->stride));
    selected->vertexBuffer = vertexBuffer->vertex;
    selected->stride = alloc->stride;
}

void Dx9BufferSelectIndices(Dx9Context* context, Dx9Selected* selected, DxBufferAlloc* alloc) {
    ASSERT_TEXT(alloc->guardValue == BUFFER_GUARD_VALUE,
                "indexAlloc->guardValue == BUFFER_GUARD_VALUE");
    ASSERT_TEXT(context->bufferAllocator, "context->bufferAllocator");
    DxBuffer* indexBuffer = alloc->buffer;
    ASSERT_TEXT(indexBuffer && indexBuffer->index, "indexBuffer");
    MarkDrawn(context->bufferAllocator, alloc);
    if (selected->indexBuffer == indexBuffer->index)
        return;
    DX9_CHECK(context->device->SetIndices(indexBuffer->index));
    selected->indexBuffer = indexBuffer->index;
}

// Gives the range in elements, not bytes: offset 96 and 160 bytes used with a stride of 32 are
// first 3, count 5. The padding is in size, not in used, so it is not counted.
void Dx9BufferGetRange(const DxBufferAlloc* alloc, uint32_t* first, uint32_t* count) {
    ASSERT_TEXT(alloc->guardValue == BUFFER_GUARD_VALUE,
                "alloc->guardValue == BUFFER_GUARD_VALUE");
    ASSERT_TEXT(alloc->offset % alloc->stride == 0, "(alloc->offset % alloc->stride) == 0");
    ASSERT_TEXT(alloc->used % alloc->stride == 0, "(alloc->used % alloc->stride) == 0");
    *first = alloc->offset / alloc->stride;
    *count = alloc->used / alloc->stride;
}

uint32_t Dx9BufferGetFvf(const DxBufferAlloc* alloc) {
    return alloc->fvf;
}

// Releases come first so that the live totals are current when the buffers are judged; the frame
// number moves on last.
void Dx9BufferUpkeep(Dx9Context* context) {
    DxBufferAllocator* a = context->bufferAllocator;
    if (!a)
        return;
    while (DxBufferAlloc* alloc = a->releases.first) {
        ASSERT_TEXT(alloc->guardValue == BUFFER_GUARD_VALUE,
                    "alloc->guardValue == BUFFER_GUARD_VALUE");
        if (DxBuffer* buffer = alloc->buffer) {
            buffer->allocations.Remove(alloc);
            alloc->buffer = nullptr;
            // Only an allocation that fills its buffer matches, as a dedicated one does. In a
            // shared buffer the space is just counted as no longer live and is not handed out
            // again until the buffer is emptied.
            if (alloc->size == buffer->size)
                DestroyBuffer(a, buffer);
            else
                buffer->live -= alloc->size;
        }
        // Give overwrites only the block link, so this mark stays readable, and the guard
        // assertions catch a stale pointer until Take reuses the record.
        alloc->guardValue = BUFFER_FREED_VALUE;
        a->releases.Remove(alloc);
        a->allocations.Remove(alloc);
        a->Give(alloc);
    }
    for (DxBuffer* buffer = a->buffers.first; buffer;) {
        // Read ahead because DestroyBuffer deletes the node.
        DxBuffer* next = buffer->all.next;
        if (a->frame - buffer->lastDrawnFrame > DX9_BUFFER_IDLE_FRAMES) {
            DestroyBuffer(a, buffer);
        } else if (buffer->dynamic) {
            // The release loop has already freed every allocation in here, so none is left
            // pointing at the space. No lock is needed: the next frame's first one discards.
            buffer->used = buffer->live = 0;
        } else if (buffer->used > (buffer->size * 3 >> 2) && buffer->live < (buffer->size >> 2)) {
            // Reached with more than three quarters handed out and less than a quarter live. For a
            // shared buffer that is used above 0x30000 and live below 0x10000: four allocations of
            // 0xF000 use 0x3C000, and releasing three leaves 0xF000 live.
            Detach(buffer);
            buffer->used = buffer->live = 0;
            void* data = nullptr;
            // Static buffers are otherwise locked without overwriting, so the old contents are
            // discarded here; without that, new uploads from offset 0 could write over data the
            // device is still reading.
            HRESULT hr = buffer->vertex
                             ? buffer->vertex->Lock(0, buffer->size, &data, D3DLOCK_DISCARD)
                             : buffer->index->Lock(0, buffer->size, &data, D3DLOCK_DISCARD);
            if (hr >= 0) {
                if (buffer->vertex)
                    buffer->vertex->Unlock();
                else
                    buffer->index->Unlock();
            }
        }
        buffer = next;
    }
    // Frame 0 is skipped because a new buffer's lastLockedFrame is 0, and its first lock would
    // then pass for a repeated one.
    if (++a->frame == 0)
        a->frame = 1;
}

// The records are freed along with the pool, so every DxBufferAlloc pointer still held is dead
// afterwards, attached or not.
void Dx9BufferShutdown(Dx9Context* context) {
    ASSERT_TEXT(!context->drawInBatch, "!context->drawInBatch");
    if (DxBufferAllocator* a = context->bufferAllocator) {
        while (DxBuffer* buffer = a->buffers.first)
            DestroyBuffer(a, buffer);
        delete a;
        context->bufferAllocator = nullptr;
    }
    context->geosetVb.clear();
    context->geosetVb.shrink_to_fit();
    context->geosetIb.clear();
    context->geosetIb.shrink_to_fit();
    context->selected.fvf = 0;
    // A later buffer may get the same address; with the old value left here its selection would be
    // skipped as already bound.
    context->selected.vertexBuffer = nullptr;
    context->selected.stride = 0;
}
