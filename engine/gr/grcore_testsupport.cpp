// The graphics core's test access (grtest.h and the modules' headers): its
// clock, the resets of the modules' process-wide values and the read-backs
// of a device's record (grdevpriv.h). Test support: the tests link it, the
// program does not.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grbatch.h"
#include "engine/gr/grcombine.h"
#include "engine/gr/grdevpriv.h"
#include "engine/gr/grfrustumpriv.h"
#include "engine/gr/gridpriv.h"
#include "engine/gr/grpriv.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"

void GrTestSetClock(uint64_t (*clock)()) {
    g_grDevice.clock = clock;
}

// No device may be alive here, since the whole global record is replaced. That also puts back the
// default clock, so a clock given to GrTestSetClock earlier is lost; GrCore::SetUp therefore
// resets first and sets its clock afterwards.
void GrDeviceTestReset() {
    ASSERT(!g_grDevice.deviceCount);
    g_grDevice = GrDeviceGlobals{};
    GrLightTestReset();
    IGrBatchTestReset();
}

void IGrBatchTestReset() {
    grbatch::DepthTables().setDepth.clear();
    grbatch::DepthTables().dataDepth.clear();
}

unsigned GrFrustumTestSpareCount() {
    unsigned count = 0;
    for (CIGrFrustum* f : grfrustum::s_spareList) {
        (void)f;
        ++count;
    }
    return count;
}

void GrTransformTestReset() {
    IGrFrustumDropCurrent();
    IGrTransformResetStacks();
}

void GrCombinerTestReset() {
    g_grBadTransforms = 0;
}

void GrPerfTestReset() {
    g_grPerf = GrPerfState{};
}

void GrPerfTestAddCounter(unsigned counter, uint32_t value) {
    GrPerfAddCounter(counter, value);
}

// Pending releases are forgotten, not carried out. The lock covers both lists and the kind
// counters, so a thread that takes it sees the tables either before or after the whole reset.
void GrIdTestReset() {
    CLockGuard guard(g_grIdTables.lock);
    g_grIdTables.devices.clear();
    g_grIdTables.pending.clear();
    for (std::atomic<uint32_t>& used : g_grIdTables.kindUsed)
        used.store(0);
}

// Copies the ids in list order under the lock. A device with several pending releases appears once
// for each of them.
std::vector<uint32_t> GrIdTestPendingDevices() {
    CLockGuard guard(g_grIdTables.lock);
    std::vector<uint32_t> devices;
    for (const GrIdPendingRelease& release : g_grIdTables.pending)
        devices.push_back(release.deviceId);
    return devices;
}

uint32_t GrTestDirtyMask(HGrDevice device) {
    return IGrDeviceLookup(device)->m_dirty;
}

uint32_t GrTestDeviceId(HGrDevice device) {
    return IGrDeviceLookup(device)->m_id;
}

size_t GrTestQueueCapacity(HGrDevice device) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    size_t total = 0;
    // Alloc is the room reserved, not the bytes in use, so a queue that has been emptied but kept
    // its block still counts.
    for (const CArray<uint8_t>& queue : ptr->m_queues)
        total += queue.Alloc();
    return total;
}

void GrTestFrameState(HGrDevice device, int* inFrame, int* inSubFrame) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    *inFrame = ptr->InFrame();
    *inSubFrame = ptr->InSubFrame();
}

GrTestCounts GrTestObjectCounts() {
    return {g_grTextures.load(), g_grMaterials.load(), g_grGeosets.load(), g_grModels.load(),
            g_grFonts.load()};
}

bool GrTestGetConstant(HGrDevice device, unsigned constantId, uint32_t value[4]) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    // An id past the device's table returns false and leaves value untouched.
    if (constantId >= ptr->m_constants.Count())
        return false;
    // value is a pointer despite its array form, so the size comes from DdiConstant; sizeof(value)
    // would give the size of a pointer.
    std::memcpy(value, ptr->m_constants[constantId].words, sizeof(DdiConstant));
    return true;
}

int GrTestFlush(HGrDevice device) {
    return IGrDeviceFlushById(IGrDeviceLookup(device)->m_id);
}
