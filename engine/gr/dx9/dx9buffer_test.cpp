// The vertex and index buffer allocator on the software device: placement
// and padding, dedicated buffers, lock flags, the upkeep's reclaiming and
// the pool ladder.
#include "engine/gr/dx9/dx9restest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

class Dx9Buffer : public Dx9Res {
protected:
    void SetUp() override {
        Dx9Res::SetUp();
        m_context = Live("sm2", 64, 64);
        m_allocator = Dx9BufferAllocatorGet(m_context);
    }
    DxBufferAlloc* Vertices(uint32_t stride, uint32_t count, int dynamic = 0) {
        DxBufferAlloc* a = Dx9BufferAllocate(m_context, 1, stride, count, dynamic);
        if (a)
            a->fvf = D3DFVF_XYZ;
        return a;
    }
    void Upkeep(unsigned frames = 1) {
        for (unsigned i = 0; i < frames; ++i)
            Dx9BufferUpkeep(m_context);
    }
    // The flags of the last buffer lock.
    static uint64_t LockFlags() { return D3dTraceLast("Lock").args[3]; }
    Dx9Context* m_context = nullptr;
    DxBufferAllocator* m_allocator = nullptr;
};

TEST_F(Dx9Buffer, AllocationsShareABufferAlignedToTheirStride) {
    DxBufferAlloc* a = Vertices(24, 3);
    DxBufferAlloc* b = Vertices(32, 5);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->buffer, b->buffer);
    EXPECT_EQ(a->offset, 0u);
    EXPECT_EQ(a->size, 72u);
    EXPECT_EQ(b->offset, 96u);
    EXPECT_EQ(b->size, 32u * 5 + 24);
    EXPECT_EQ(b->buffer->used, 72u + 32 * 5 + 24);
    uint32_t first = 0, count = 0;
    Dx9BufferGetRange(b, &first, &count);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(count, 5u);
    // One shared buffer of 0x40000 bytes, write-only and dynamic, FVF 0.
    std::vector<D3dCall> made = Calls("CreateVertexBuffer");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].args,
              (std::vector<uint64_t>{0x40000, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                     D3DPOOL_DEFAULT}));
    // Index data and per-frame data go into buffers of their own kind.
    DxBufferAlloc* index = Dx9BufferAllocate(m_context, 0, 2, 6, 0);
    DxBufferAlloc* dynamic = Vertices(24, 3, 1);
    EXPECT_NE(index->buffer, a->buffer);
    EXPECT_NE(dynamic->buffer, a->buffer);
    EXPECT_EQ(D3dTraceLast("CreateIndexBuffer").args[2], uint64_t(D3DFMT_INDEX16));
    EXPECT_EQ(Dx9BufferTestBufferCount(m_allocator), 3u);
}

TEST_F(Dx9Buffer, LargeRequestsGetADedicatedBufferFreedWithTheirAllocation) {
    DxBufferAlloc* shared = Dx9BufferAllocate(m_context, 1, 1, 174761, 0);
    DxBufferAlloc* own = Dx9BufferAllocate(m_context, 1, 1, 174762, 0);
    ASSERT_TRUE(shared && own);
    EXPECT_EQ(shared->buffer->size, DX9_BUFFER_SHARED_BYTES);
    EXPECT_EQ(own->buffer->size, 174762u);
    EXPECT_EQ(D3dTraceLast("CreateVertexBuffer").args[0], 174762u);
    EXPECT_EQ(Dx9BufferTestBufferCount(m_allocator), 2u);
    Dx9BufferRelease(m_allocator, own);
    EXPECT_EQ(Dx9BufferTestBufferCount(m_allocator), 2u);  // until the upkeep
    Upkeep();
    EXPECT_EQ(Dx9BufferTestBufferCount(m_allocator), 1u);
    EXPECT_EQ(Dx9BufferTestAllocCount(m_allocator), 1u);
    // The freed record carries the freed mark, so a stale use is caught.
    EXPECT_ASSERT(Dx9BufferGetRange(own, nullptr, nullptr),
                  "alloc->guardValue == BUFFER_GUARD_VALUE");
    EXPECT_ASSERT(Dx9BufferRelease(m_allocator, nullptr), "node != existingNode");
}

TEST_F(Dx9Buffer, ADynamicBufferDiscardsOnItsFirstLockOfAFrameOnly) {
    DxBufferAlloc* a = Vertices(16, 4, 1);
    ASSERT_TRUE(Dx9BufferLock(m_allocator, m_context, a));
    Dx9BufferUnlock(m_allocator, a);
    EXPECT_EQ(LockFlags(), uint64_t(D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK));
    Upkeep();  // frees a: a dynamic allocation lives one frame
    EXPECT_EQ(Dx9BufferTestAllocCount(m_allocator), 0u);
    DxBufferAlloc* b = Vertices(16, 4, 1);
    DxBufferAlloc* c = Vertices(16, 4, 1);
    EXPECT_EQ(b->offset, 0u);  // the emptied buffer is written from its start
    EXPECT_EQ(c->offset, 64u);
    ASSERT_TRUE(Dx9BufferLock(m_allocator, m_context, b));
    Dx9BufferUnlock(m_allocator, b);
    EXPECT_EQ(LockFlags(), uint64_t(D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK));
    ASSERT_TRUE(Dx9BufferLock(m_allocator, m_context, c));
    Dx9BufferUnlock(m_allocator, c);
    EXPECT_EQ(LockFlags(), uint64_t(D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK));
    EXPECT_EQ(D3dTraceLast("Lock").args[1], 64u);
    EXPECT_EQ(D3dTraceLast("Lock").args[2], 64u);
    // Static buffers never discard; some drivers want plain locks.
    DxBufferAlloc* s = Vertices(16, 4);
    ASSERT_TRUE(Dx9BufferLock(m_allocator, m_context, s));
    Dx9BufferUnlock(m_allocator, s);
    EXPECT_EQ(LockFlags(), uint64_t(D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK));
    m_context->adapter.compatFlags |= 0x100;
    Upkeep();
    DxBufferAlloc* d = Vertices(16, 4, 1);
    ASSERT_TRUE(Dx9BufferLock(m_allocator, m_context, d));
    Dx9BufferUnlock(m_allocator, d);
    EXPECT_EQ(LockFlags(), 0u);
    // A failed lock gives nothing; a driver error asks for a reset.
    D3dFaultAdd({"Lock", D3DERR_DRIVERINTERNALERROR, 1, {}});
    EXPECT_FALSE(Dx9BufferLock(m_allocator, m_context, d));
    EXPECT_TRUE(m_context->needReset);
}

TEST_F(Dx9Buffer, BuffersUndrawnFor600FramesGoAndTheFrameNumberSkipsZero) {
    DxBufferAlloc* drawn = Vertices(12, 3);
    DxBufferAlloc* idle = Dx9BufferAllocate(m_context, 0, 2, 3, 0);
    Dx9BufferTestSetFrame(m_allocator, 600);
    Dx9BufferSelectVertices(m_context, &m_context->selected, drawn);
    Upkeep();  // frame 600: the idle buffer, made at 0, is 600 frames old
    EXPECT_TRUE(idle->buffer);
    EXPECT_EQ(Dx9BufferTestFrame(m_allocator), 601u);
    Upkeep();  // frame 601: it goes, its allocation detached
    EXPECT_FALSE(idle->buffer);
    EXPECT_TRUE(drawn->buffer);
    EXPECT_EQ(Dx9BufferTestBufferCount(m_allocator), 1u);
    // A detached allocation stays alive until its holder releases it.
    EXPECT_EQ(idle->guardValue, BUFFER_GUARD_VALUE);
    Dx9BufferTestSetFrame(m_allocator, 0xffffffff);
    Dx9BufferSelectVertices(m_context, &m_context->selected, drawn);
    Upkeep();
    EXPECT_EQ(Dx9BufferTestFrame(m_allocator), 1u);
}

TEST_F(Dx9Buffer, AStaticBufferMostlyHandedOutAndMostlyFreedIsEmptiedInPlace) {
    // Four allocations of 0xF000 bytes: 0x3C000 of 0x40000 handed out.
    DxBufferAlloc* parts[4];
    for (DxBufferAlloc*& p : parts)
        p = Vertices(16, 0xF00);
    for (DxBufferAlloc* p : parts)
        Dx9BufferSelectVertices(m_context, &m_context->selected, p);
    DxBuffer* buffer = parts[0]->buffer;
    ASSERT_EQ(buffer->used, 0x3C000u);
    // Half of it still live: kept.
    Dx9BufferRelease(m_allocator, parts[0]);
    Dx9BufferRelease(m_allocator, parts[1]);
    Upkeep();
    EXPECT_EQ(buffer->live, 0x1E000u);
    EXPECT_EQ(buffer->used, 0x3C000u);
    EXPECT_TRUE(parts[3]->buffer);
    // Under a quarter live: emptied, what is left detached, the whole
    // buffer discarded.
    Dx9BufferRelease(m_allocator, parts[2]);
    D3dTraceClear();
    Upkeep();
    EXPECT_FALSE(parts[3]->buffer);
    EXPECT_EQ(parts[3]->guardValue, BUFFER_GUARD_VALUE);
    EXPECT_EQ(buffer->used, 0u);
    EXPECT_EQ(buffer->live, 0u);
    D3dCall lock = D3dTraceLast("Lock");
    EXPECT_EQ(lock.args[1], 0u);
    EXPECT_EQ(lock.args[2], 0x40000u);
    EXPECT_EQ(lock.args[3], uint64_t(D3DLOCK_DISCARD));
    // A buffer not yet three quarters handed out is never emptied.
    DxBufferAlloc* few = Vertices(16, 0x2000);
    Dx9BufferSelectVertices(m_context, &m_context->selected, few);
    ASSERT_EQ(few->buffer, buffer);
    Upkeep();
    EXPECT_TRUE(few->buffer);
}

TEST_F(Dx9Buffer, CreationFallsBackToSystemMemoryAndADriverErrorAsksForAReset) {
    D3dFaultAdd({"CreateVertexBuffer", D3DERR_OUTOFVIDEOMEMORY, 2, {}});
    DxBufferAlloc* a = Vertices(12, 3);
    ASSERT_TRUE(a);
    std::vector<D3dCall> made = Calls("CreateVertexBuffer");
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].args[3], uint64_t(D3DPOOL_DEFAULT));
    EXPECT_EQ(made[1].args[3], uint64_t(D3DPOOL_DEFAULT));
    EXPECT_EQ(made[2].args[3], uint64_t(D3DPOOL_SYSTEMMEM));
    EXPECT_EQ(D3dTraceCount("EvictManagedResources"), 1u);
    D3dTraceClear();
    D3dFaultAdd({"CreateIndexBuffer", D3DERR_DRIVERINTERNALERROR, -1, {}});
    EXPECT_FALSE(Dx9BufferAllocate(m_context, 0, 2, 3, 0));
    EXPECT_EQ(D3dTraceCount("CreateIndexBuffer"), 1u);
    EXPECT_TRUE(m_context->needReset);
    EXPECT_EQ(Dx9BufferTestAllocCount(m_allocator), 1u);
    D3dFaultAdd({"CreateIndexBuffer", D3DERR_OUTOFVIDEOMEMORY, -1, {}});
    EXPECT_FALSE(Dx9BufferAllocate(m_context, 0, 2, 3, 1));
    // Software vertex processing asks for buffers it can read.
    D3dFaultClear();
    m_context->softwareVertexProcessing = 1;
    Dx9BufferAllocate(m_context, 0, 2, 3, 1);
    EXPECT_EQ(D3dTraceLast("CreateIndexBuffer").args[1],
              uint64_t(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING));
}

TEST_F(Dx9Buffer, SelectingSkipsTheDeviceWhenTheBufferIsBoundAndShutdownForgetsIt) {
    DxBufferAlloc* a = Vertices(24, 3);
    DxBufferAlloc* b = Vertices(24, 3);
    DxBufferAlloc* c = Vertices(32, 3);
    DxBufferAlloc* i = Dx9BufferAllocate(m_context, 0, 2, 3, 0);
    Dx9Selected& selected = m_context->selected;
    D3dTraceClear();
    Dx9BufferSelectVertices(m_context, &selected, a);
    Dx9BufferSelectVertices(m_context, &selected, b);  // same buffer, same stride
    EXPECT_EQ(D3dTraceCount("SetStreamSource"), 1u);
    Dx9BufferSelectVertices(m_context, &selected, c);  // another stride
    EXPECT_EQ(D3dTraceCount("SetStreamSource"), 2u);
    EXPECT_EQ(D3dTraceLast("SetStreamSource").args[3], 32u);
    Dx9BufferSelectIndices(m_context, &selected, i);
    Dx9BufferSelectIndices(m_context, &selected, i);
    EXPECT_EQ(D3dTraceCount("SetIndices"), 1u);
    i->fvf = 0;
    EXPECT_ASSERT(Dx9BufferSelectVertices(m_context, &selected, i), "vertexBuffer->vertex");
    Dx9BufferShutdown(m_context);
    EXPECT_FALSE(m_context->bufferAllocator);
    EXPECT_FALSE(selected.vertexBuffer);
    EXPECT_EQ(selected.stride, 0u);
    // Nothing of the default pool is held any more: a reset goes through.
    ASSERT_EQ(Settings(DDI_DIRTY_MULTISAMPLE), 0u);
    EXPECT_EQ(D3dTraceLast("Reset").result, D3D_OK);
}

TEST_F(Dx9Buffer, EachPresentRunsTheUpkeepOfBuffersAndTextures) {
    Vertices(16, 4, 1);
    m_context->frameResourceBytes = 1234;
    uint32_t frame = Dx9BufferTestFrame(m_allocator);
    ASSERT_EQ(Present(), 0u);
    EXPECT_EQ(Dx9BufferTestAllocCount(m_allocator), 0u);
    EXPECT_EQ(Dx9BufferTestFrame(m_allocator), frame + 1);
    EXPECT_EQ(m_context->frameResourceBytes, 0u);
    EXPECT_EQ(g_counters[GR_COUNTER_VIDMEM_RESOURCES], 1234u);
    // A reset drops every buffer: the allocator goes with the device's
    // default pool and comes back on the next request.
    ASSERT_EQ(Settings(DDI_DIRTY_MULTISAMPLE), 0u);
    EXPECT_FALSE(m_context->bufferAllocator);
}

}  // namespace
}  // namespace dx9test
