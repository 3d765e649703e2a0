// The graphics core's test access (grtest.h and the modules' headers): its
// clock and the resets of the modules' process-wide values. Test support:
// the tests link it, the program does not.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grbatch.h"
#include "engine/gr/grcombine.h"
#include "engine/gr/gridpriv.h"
#include "engine/gr/grpriv.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"

void GrTestSetClock(uint64_t (*clock)()) {
    g_grDevice.clock = clock;
}

void GrDeviceTestReset() {
    ASSERT(!g_grDevice.deviceCount);
    g_grDevice = GrDeviceGlobals{};
    GrLightTestReset();
    IGrBatchTestReset();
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

void GrIdTestReset() {
    CLockGuard guard(g_grIdTables.lock);
    g_grIdTables.devices.clear();
    g_grIdTables.pending.clear();
    for (std::atomic<uint32_t>& used : g_grIdTables.kindUsed)
        used.store(0);
}

std::vector<uint32_t> GrIdTestPendingDevices() {
    CLockGuard guard(g_grIdTables.lock);
    std::vector<uint32_t> devices;
    for (const GrIdPendingRelease& release : g_grIdTables.pending)
        devices.push_back(release.deviceId);
    return devices;
}
