// The DirectSound stand-in's trace, faults and machine settings, shared by
// the objects (dsound.cpp) and the test support (dsound_testsupport.cpp).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dsound/dsoundtest.h"

namespace win {
namespace dsnd {

struct DeviceState;

struct Globals {
    std::mutex lock;  // guards everything below; no object's work runs under it
    bool traceOn = false;
    std::vector<DsCall> calls;
    std::vector<DsFaultSpec> faults;
    DWORD speakerConfig = DSSPEAKER_STEREO;
    unsigned hardwareBuffers = 0;
    std::vector<GUID> propertySets;       // supported by hardware buffers
    std::vector<DsPropertyWrite> writes;  // every IKsPropertySet::Set
    bool virtualClock = false;
    std::weak_ptr<DeviceState> lastDevice;
    std::vector<IDirectSound8*> devices;  // device objects alive
};
Globals& Dsg();
extern std::atomic<bool> g_dsTraceActive;  // a test reset once: trace and faults apply

// Hardware buffers alive, over every device.
extern std::atomic<unsigned> g_dsHardwareInUse;
extern std::atomic<unsigned> g_dsDevicesAlive;

// The mixer of a device state (null for none).
AudSystem* DeviceMixer(const std::shared_ptr<DeviceState>& device);

}  // namespace dsnd
}  // namespace win
