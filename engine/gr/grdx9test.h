// For tests that draw for real: the graphics core on the Direct3D 9 back
// end and the software device, with one windowed device of the given size
// that the test reads back.
#pragma once

#include "engine/gr/dx9/dx9.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grtest.h"
#include "testing/testing.h"

namespace dx9test {

class GrDx9Fixture : public Dx9Fixture {
protected:
    // Starts the core and the back end afresh and makes m_device.
    void OpenCoreDevice(unsigned width, unsigned height) {
        Dx9TestSetGroupMatrices(nullptr);  // the real core's bone matrices
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
        Dx9Startup();
        m_device = GrDeviceCreate(GR_INTERFACE_DX9, 0, nullptr);
        ASSERT_TRUE(m_device);
        GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
        GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, width);
        GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, height);
        ASSERT_TRUE(GrDeviceValidate(m_device));
    }
    // Ends the frame, closes the device and leaves the core as it found it.
    void CloseCoreDevice() {
        if (m_device) {
            GrDeviceEndFrame(m_device);
            HandleClose(m_device);
            m_device = nullptr;
        }
        GrDdiSetEntry(GR_INTERFACE_DX9, nullptr);
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
    }
    HGrDevice m_device = nullptr;
};

}  // namespace dx9test
