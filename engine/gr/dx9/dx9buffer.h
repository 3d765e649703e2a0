// Vertex and index data on the device: sub-allocations of shared and
// dedicated Direct3D buffers, static or per frame, and the uploads of
// geosets and dynamic vertex sets built on them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/gr/dx9/dx9priv.h"

inline constexpr uint32_t BUFFER_GUARD_VALUE = 0xbffbb0f0;
inline constexpr uint32_t BUFFER_FREED_VALUE = 0xdeadbeef;
inline constexpr uint32_t DX9_BUFFER_SHARED_BYTES = 0x40000;
inline constexpr uint32_t DX9_BUFFER_DEDICATED_BYTES = 2 * DX9_BUFFER_SHARED_BYTES / 3;
inline constexpr uint32_t DX9_BUFFER_IDLE_FRAMES = 600;

struct DxBuffer;

template <class T>
struct DxLink {
    T* prev;
    T* next;
};

// An intrusive list through one link member of T.
template <class T, DxLink<T> T::*L>
struct DxList {
    T* first = nullptr;
    T* last = nullptr;

    void Append(T* node) {
        (node->*L).prev = last;
        (node->*L).next = nullptr;
        (last ? (last->*L).next : first) = node;
        last = node;
    }
    void Prepend(T* node) {
        (node->*L).next = first;
        (node->*L).prev = nullptr;
        (first ? (first->*L).prev : last) = node;
        first = node;
    }
    void Remove(T* node) {
        ((node->*L).prev ? ((node->*L).prev->*L).next : first) = (node->*L).next;
        ((node->*L).next ? ((node->*L).next->*L).prev : last) = (node->*L).prev;
        (node->*L).prev = (node->*L).next = nullptr;
    }
};

struct DxBufferAlloc {
    DxLink<DxBufferAlloc> block;  // in its buffer's allocations
    DxBuffer* buffer;             // null when detached
    uint32_t fvf;                 // extended code; 0 for index data
    uint32_t guardValue;
    uint32_t offset;
    uint32_t size;  // used plus the padding before offset
    uint32_t stride;
    uint32_t used;
    DxLink<DxBufferAlloc> release;  // in the allocator's release list
    DxLink<DxBufferAlloc> all;      // in the allocator's allocations
    bool releasing;                 // on the release list
};

struct DxBuffer {
    win::IDirect3DIndexBuffer9* index;
    win::IDirect3DVertexBuffer9* vertex;
    uint32_t used;
    uint32_t live;
    uint32_t dynamic;
    DxLink<DxBuffer> all;
    DxLink<DxBuffer> kind;
    uint32_t lastDrawnFrame;
    uint32_t lastLockedFrame;
    uint32_t size;
    DxList<DxBufferAlloc, &DxBufferAlloc::block> allocations;
    bool dedicated;
};

DxBufferAllocator* Dx9BufferAllocatorGet(Dx9Context* context);  // made on first need
DxBufferAlloc* Dx9BufferAllocate(Dx9Context* context, int vertex, uint32_t stride,
                                 uint32_t count, int dynamic);
void Dx9BufferRelease(DxBufferAllocator* allocator, DxBufferAlloc* alloc);
void* Dx9BufferLock(DxBufferAllocator* allocator, Dx9Context* context, DxBufferAlloc* alloc);
void Dx9BufferUnlock(DxBufferAllocator* allocator, DxBufferAlloc* alloc);
void Dx9BufferSelectVertices(Dx9Context* context, Dx9Selected* selected, DxBufferAlloc* alloc);
void Dx9BufferSelectIndices(Dx9Context* context, Dx9Selected* selected, DxBufferAlloc* alloc);
void Dx9BufferGetRange(const DxBufferAlloc* alloc, uint32_t* first, uint32_t* count);
uint32_t Dx9BufferGetFvf(const DxBufferAlloc* alloc);

// An allocator: its allocations and buffers, and the pool of allocation
// records.
struct DxBufferAllocator {
    static constexpr unsigned kPoolBlock = 64;

    DxList<DxBufferAlloc, &DxBufferAlloc::all> allocations;
    DxList<DxBuffer, &DxBuffer::all> buffers;  // least recently drawn first
    DxList<DxBuffer, &DxBuffer::kind> shared[2];     // [0] indices, [1] vertices
    DxList<DxBuffer, &DxBuffer::kind> dedicated[2];
    DxList<DxBufferAlloc, &DxBufferAlloc::release> releases;
    uint32_t frame = 1;
    // The record pool: blocks of records, free ones chained through block.
    std::vector<DxBufferAlloc*> poolBlocks;
    DxBufferAlloc* poolFree = nullptr;
    unsigned live = 0;

    DxBufferAlloc* Take() {
        if (!poolFree) {
            auto* block = new DxBufferAlloc[kPoolBlock]();
            poolBlocks.push_back(block);
            for (unsigned i = 0; i < kPoolBlock; ++i) {
                block[i].block.next = poolFree;
                poolFree = &block[i];
            }
        }
        DxBufferAlloc* alloc = poolFree;
        poolFree = alloc->block.next;
        *alloc = DxBufferAlloc{};
        ++live;
        return alloc;
    }
    void Give(DxBufferAlloc* alloc) {
        alloc->block.next = poolFree;
        poolFree = alloc;
        --live;
    }
    ~DxBufferAllocator() {
        for (DxBufferAlloc* block : poolBlocks)
            delete[] block;
    }
};

// What tests read of an allocator: its frame number (and set it), and how
// many buffers and live allocation records it holds (test support).
uint32_t Dx9BufferTestFrame(DxBufferAllocator* allocator);
void Dx9BufferTestSetFrame(DxBufferAllocator* allocator, uint32_t frame);
unsigned Dx9BufferTestBufferCount(DxBufferAllocator* allocator);
unsigned Dx9BufferTestAllocCount(DxBufferAllocator* allocator);

// --- uploads (dx9geo.cpp) ---

// The draw command fields an upload reads (the batch's draw record holds
// them).
struct Dx9DrawGeometry {
    uint32_t modelId;
    uint32_t submodel;
    uint32_t geometryId;  // geoset or dynaset id
    uint32_t frustumId;
    uint32_t drawFlags;
};
// What an upload gives the draw.
struct Dx9Upload {
    uint32_t transformed;  // transformed on the processor
    uint32_t fvf;          // extended code
    DxBufferAlloc* vertices;
    DxBufferAlloc* indices;  // null for a dynaset without indices
    uint32_t vertexCount;
};

// Draw flags: the depth-sort modes.
enum : uint32_t {
    DX9_DRAW_SORT_NEAREST = 0x20000,
    DX9_DRAW_SORT_SUM = 0x40000,
    DX9_DRAW_SORT_FARTHEST = 0x80000,
    DX9_DRAW_SORT_MASK = 0xe0000,
};
// Material pass flags read by the upload.
enum : uint32_t {
    DX9_PASS_LIT = 0x80000,
    DX9_PASS_NORMALS = 0x100000,
    DX9_PASS_TANGENT_FRAME = 0x200000,
};

void Dx9BufferLoadGeoset(Dx9Context* context, uint32_t materialFlags, const Dx9DrawGeometry& draw,
                         Dx9Upload* out);
void Dx9BufferLoadDynaset(Dx9Context* context, const Dx9DrawGeometry& draw, Dx9Upload* out);
void Dx9BufferSortTriangles(Dx9Context* context, const Dx9DrawGeometry& draw,
                            uint32_t vertexCount, uint32_t indexCount, uint16_t* indices);
// The triangle order on its own: keys descending, equal keys by their
// indices ascending.
void Dx9SortTrianglesByKey(uint16_t* indices, const float* keys, uint32_t triangles);
