// The graphics device, in the form the event and frame systems call it
// today: a device object reached through a handle, whose calls are counted
// so tests can check them. Nothing is drawn.
//
// A device is usable unless a test says otherwise (GrDeviceSetUsable);
// validation reports that. Every call asserts it is given a live device.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

using HGrDevice = HHandle;

enum GrCall : unsigned {
    GR_CALL_DEVICE_VALIDATE,
    GR_CALL_DEVICE_END_FRAME,
    GR_CALL_DEVICE_FLUSH,
    GR_CALLS
};

HGrDevice GrDeviceCreate();
// 1 when the device is usable, 0 when not.
int GrDeviceValidate(HGrDevice device);
void GrDeviceEndFrame(HGrDevice device);
void GrDeviceFlush(HGrDevice device);

// For tests: whether validation succeeds, how often each call was made, and
// how many devices are alive.
void GrDeviceSetUsable(HGrDevice device, int usable);
unsigned GrCallCount(GrCall call);
void GrCallReset();
unsigned GrDeviceCount();
