// The Direct3D 9 back end's resets and replaceable clocks and hooks for
// tests (dx9priv.h) on its process-wide values. Test support: the tests
// and benchmarks link it, the program does not.
#include "engine/gr/dx9/dx9buffer.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/dx9/dx9shcachepriv.h"

using namespace dx9;

// Setting the count to 1 makes the single decrement in Dx9Unbind reach zero, so the adapter list,
// the Direct3D object and the library go however many devices held them. It also satisfies the
// assertion there when the count was already 0.
void Dx9TestUnbindAll() {
    s_refCount = 1;
    Dx9Unbind();
}

void Dx9TestReset() {
    for (Dx9Context*& context : s_contexts) {
        if (context) {
            context->drawInBatch = 0;  // a test may have failed inside a batch
            Dx9DeviceReleaseResources(context, true);
            Dx9DeviceReleaseSurfaces(context, true);
        }
        delete context;
        // The loop variable is a reference, so this clears the table's own slot and no later step
        // of the loop can find a deleted context there.
        context = nullptr;
    }
    s_contexts.clear();
    s_threadId = 0;
}

uint32_t Dx9TestThreadId() {
    return s_threadId;
}

// Counts slots, not devices: an empty slot is included.
size_t Dx9TestContextSlots() {
    return s_contexts.size();
}

void Dx9TestSetUpdateHook(Dx9UpdateHook hook) {
    s_updateHook = hook;
}

// Goes through Dx9TestResetLife, so a replaced clock and sleep are dropped too; a test that needs
// them installs them after this call.
void Dx9TestResetWindows() {
    Dx9TestResetLife();
    s_updating = false;
    s_visibleWindowCount = 0;
    s_updateHook = nullptr;
}

void Dx9TestSetFileTime(Dx9FileTimeProc proc) {
    s_fileTime = proc;
}

void Dx9TestSetGroupMatrices(Dx9GroupMatricesProc proc) {
    s_groupMatrices = proc;
}

void Dx9TestForgetVideoMemory() {
    s_videoMemoryKnown = false;
    s_videoMemory = 0;
}

void Dx9TestSetClock(Dx9NowProc now, Dx9SleepProc sleep) {
    s_nowProc = now;
    s_sleepProc = sleep;
}

void Dx9TestResetLife() {
    s_infoSectionAdded = false;
    s_nowProc = nullptr;
    s_sleepProc = nullptr;
}

uint32_t Dx9BufferTestFrame(DxBufferAllocator* a) {
    return a->frame;
}

void Dx9BufferTestSetFrame(DxBufferAllocator* a, uint32_t frame) {
    a->frame = frame;
}

unsigned Dx9BufferTestBufferCount(DxBufferAllocator* a) {
    unsigned n = 0;
    for (DxBuffer* b = a->buffers.first; b; b = b->all.next)
        ++n;
    return n;
}

// Counts records taken from the pool and not yet given back, so an allocation that lost its buffer
// still counts until it is released and an upkeep has run.
unsigned Dx9BufferTestAllocCount(DxBufferAllocator* a) {
    return a->live;
}

// An id past the end and an empty slot both answer 0, so a test may ask about an entry that is
// gone.
uint32_t Dx9ShaderCacheTestRefCount(const Dx9ShaderCache* cache, uint32_t id) {
    if (id >= cache->m_shaderData.size() || !cache->m_shaderData[id])
        return 0;
    return uint32_t(cache->m_shaderData[id]->RefCount());
}

unsigned Dx9ShaderCacheTestVariants(const Dx9ShaderCache* cache) {
    unsigned n = 0;
    for (dx9shcache::Variant* variant : cache->m_variants) {
        (void)variant;
        ++n;
    }
    return n;
}
