// For tests that draw for real: the graphics core on the Direct3D 9 back
// end and the software device, with one windowed device of the given size
// that the test reads back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/rtl/array.h"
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
    // Draws the models on a square frame of side pixels cleared to
    // background, reads it back (row 0 the top) and ends the frame. With
    // the environment variable shotVariable naming a folder, the frame is
    // also written there as name.ppm for a person to look at.
    std::vector<uint32_t> DrawAndRead(const CArray<HHandle>& models, unsigned side, uint32_t background,
                                      const char* shotVariable, const std::string& name) {
        GrModelCaptureTransformsList(models.Count(), models.Ptr());
        GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, background);
        GrDeviceDrawModels(m_device, models.Count(), models.Ptr(), 0);
        std::vector<uint32_t> pixels(size_t(side) * side, 1);
        EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {side, side}, pixels.data()), 1);
        GrDeviceEndFrame(m_device);
        if (const char* folder = std::getenv(shotVariable)) {
            if (FILE* f = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb")) {
                std::fprintf(f, "P6 %u %u 255\n", side, side);
                for (uint32_t p : pixels) {
                    const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
                    std::fwrite(rgb, 1, 3, f);
                }
                std::fclose(f);
            }
        }
        return pixels;
    }
    HGrDevice m_device = nullptr;
};

}  // namespace dx9test
