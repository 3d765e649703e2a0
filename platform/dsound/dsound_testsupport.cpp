// What tests set and read of the DirectSound stand-in (dsoundtest.h).
#include <sstream>

#include "platform/audio/audio.h"
#include "platform/dsound/dsoundpriv.h"

namespace win {

namespace dstest {
using Guard = std::lock_guard<std::mutex>;
}  // namespace dstest

void DsTestReset() {
    dsnd::Globals& g = dsnd::Dsg();
    dstest::Guard l(g.lock);
    g.traceOn = true;
    g.calls.clear();
    g.faults.clear();
    g.speakerConfig = DSSPEAKER_STEREO;
    g.hardwareBuffers = 0;
    g.propertySets.clear();
    g.writes.clear();
    g.virtualClock = true;
    // Set last, after the settings are in place; nothing here turns it off again.
    dsnd::g_dsTraceActive.store(true, std::memory_order_release);
}

std::vector<DsCall> DsTrace() {
    dsnd::Globals& g = dsnd::Dsg();
    dstest::Guard l(g.lock);
    return g.calls;
}

void DsTraceClear() {
    dsnd::Globals& g = dsnd::Dsg();
    dstest::Guard l(g.lock);
    g.calls.clear();
}

// Counts in a copy of the trace, so the lock is not held during the comparison.
unsigned DsTraceCount(const char* method) {
    unsigned n = 0;
    for (const DsCall& c : DsTrace())
        n += c.method == method;
    return n;
}

// Searches a copy from the end. The empty answer has result 0, which equals DS_OK, so a caller
// must look at method to tell it from a call that succeeded.
DsCall DsTraceLast(const char* method) {
    const std::vector<DsCall> calls = DsTrace();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->method == method)
            return *it;
    return DsCall{};
}

std::string DsTraceMethods() {
    std::string out;
    // The space goes before each name but the first, so an empty trace gives an empty string.
    for (const DsCall& c : DsTrace())
        out += (out.empty() ? "" : " ") + c.method;
    return out;
}

void DsFaultAdd(DsFaultSpec fault) {
    dsnd::Globals& g = dsnd::Dsg();
    dstest::Guard l(g.lock);
    g.faults.push_back(std::move(fault));
}

void DsFaultClear() {
    dsnd::Globals& g = dsnd::Dsg();
    dstest::Guard l(g.lock);
    g.faults.clear();
}

void DsTestSetSpeakerConfig(DWORD config) {
    dsnd::Globals& g = dsnd::Dsg();
    dstest::Guard l(g.lock);
    g.speakerConfig = config;
}

void DsTestSetHardwareBuffers(unsigned count) {
    dsnd::Globals& g = dsnd::Dsg();
    dstest::Guard l(g.lock);
    g.hardwareBuffers = count;
}

void DsTestSetPropertySets(std::vector<GUID> sets) {
    dsnd::Globals& g = dsnd::Dsg();
    dstest::Guard l(g.lock);
    g.propertySets = std::move(sets);
}

std::vector<DsPropertyWrite> DsTestPropertyWrites() {
    dsnd::Globals& g = dsnd::Dsg();
    dstest::Guard l(g.lock);
    return g.writes;
}

// An atomic count, read without the lock.
unsigned DsTestHardwareBuffersInUse() {
    return dsnd::g_dsHardwareInUse.load();
}

AudSystem* DsTestMixer() {
    dsnd::Globals& g = dsnd::Dsg();
    std::shared_ptr<dsnd::DeviceState> device;
    {
        dstest::Guard l(g.lock);
        // The weak pointer does not keep a device alive; lock() gives null once its last owner has
        // gone.
        device = g.lastDevice.lock();
    }
    // The device stays alive with its buffers: the test holds one of them.
    return dsnd::DeviceMixer(device);
}

void DsTestMix(unsigned frames) {
    dsnd::Globals& g = dsnd::Dsg();
    std::shared_ptr<dsnd::DeviceState> device;
    {
        dstest::Guard l(g.lock);
        device = g.lastDevice.lock();
    }
    // The frames are mixed with no output buffer, which moves the clock without returning samples.
    if (AudSystem* system = dsnd::DeviceMixer(device))
        AudSystemMix(system, nullptr, frames);
}

std::vector<IDirectSound8*> DsTestDeviceObjects() {
    dsnd::Globals& g = dsnd::Dsg();
    std::vector<IDirectSound8*> devices;
    {
        dstest::Guard l(g.lock);
        devices = g.devices;
    }
    // Tests ask while no other thread releases a device.
    for (IDirectSound8* d : devices)
        d->AddRef();
    return devices;
}

unsigned DsTestDevicesAlive() {
    return dsnd::g_dsDevicesAlive.load();
}

}  // namespace win
