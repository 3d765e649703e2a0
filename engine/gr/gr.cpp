/*
 * Keeps devices as handle objects that hold only a usable flag, and counts calls made on them
 * instead of drawing. Calls that take a device first resolve its handle through DeviceOf, then
 * touch the flag or a counter. The counters are shared by all devices.
 */
#include "engine/gr/gr.h"

#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

constexpr uint32_t GR_DEVICE_KEY = HANDLE_KEY('g', 'r', 'd', 'v');

std::atomic<unsigned> s_calls[GR_CALLS];  // calls made, by GrCall
std::atomic<unsigned> s_devices;          // devices alive

class CGrDevice : public CHandleObject {
public:
    CGrDevice() { s_devices.fetch_add(1); }
    ~CGrDevice() override { s_devices.fetch_sub(1); }
    int m_usable = 1;
};

CGrDevice* DeviceOf(HGrDevice device) {
    // The cast relies on GR_DEVICE_KEY being used for CGrDevice objects alone.
    auto* object = static_cast<CGrDevice*>(HandleGetObject(device, GR_DEVICE_KEY));
    ASSERT_TEXT(object, "device");
    return object;
}

}  // namespace

HGrDevice GrDeviceCreate() {
    return HandleCreate(new CGrDevice, "HGrDevice", GR_DEVICE_KEY);
}

int GrDeviceValidate(HGrDevice device) {
    CGrDevice* object = DeviceOf(device);
    s_calls[GR_CALL_DEVICE_VALIDATE].fetch_add(1);
    return object->m_usable;
}

void GrDeviceEndFrame(HGrDevice device) {
    // Looked up only for its assertion, before the call is counted.
    DeviceOf(device);
    s_calls[GR_CALL_DEVICE_END_FRAME].fetch_add(1);
}

void GrDeviceFlush(HGrDevice device) {
    DeviceOf(device);
    s_calls[GR_CALL_DEVICE_FLUSH].fetch_add(1);
}

void GrDeviceSetUsable(HGrDevice device, int usable) {
    DeviceOf(device)->m_usable = usable;
}

unsigned GrCallCount(GrCall call) {
    ASSERT(call < GR_CALLS);
    return s_calls[call].load();
}

void GrCallReset() {
    // Leaves s_devices alone, since that count follows object lifetimes.
    for (auto& count : s_calls)
        count.store(0);
}

unsigned GrDeviceCount() {
    return s_devices.load();
}
