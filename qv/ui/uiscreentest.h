// Test support for screens drawn for real: the frame system on a windowed
// device of the software adapter (width x height at (40, 40)), presented
// into the game window of a private X server, with an interactive property
// context that holds a text context. Tests render frames themselves, read
// them back and keep a picture beside the build for people to look at.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/rtl/prop.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/dx9/dx9.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/sound/sndtest.h"
#include "engine/text/text.h"
#include "platform/winsys/x11.h"
#include "platform/winsys/xvfbtest.h"
#include "testing/testing.h"

namespace dx9test {

// The colour within tolerance of the software device's rounding per channel.
inline bool UiScreenNear(uint32_t pixel, uint32_t color, int tolerance) {
    for (unsigned shift = 0; shift < 24; shift += 8)
        if (std::abs(int(pixel >> shift & 0xFF) - int(color >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

class UiScreenFixture : public Dx9Fixture {
protected:
    UiScreenFixture(unsigned width, unsigned height) : m_width(width), m_height(height) {}

    void SetUp() override {
        Dx9Fixture::SetUp();
        std::string error;
        ASSERT_TRUE(m_display.Open(&error, 1024, 768)) << error;
        Dx9TestSetGroupMatrices(nullptr);  // the real core's bone matrices
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
        Dx9Startup();
        SndTestReset();
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        m_device = GrDeviceCreate(GR_INTERFACE_DX9, 0, nullptr);
        ASSERT_TRUE(m_device);
        GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
        GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_WINDOW_X, 40);
        GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_WINDOW_Y, 40);
        GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, m_width);
        GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, m_height);
        ASSERT_TRUE(GrDeviceValidate(m_device));
        FrameInitialize(m_device);
        FrameSetWindowSize(m_width, m_height);
    }
    void TearDown() override {
        FrameTestReset();
        if (m_device) {
            GrDeviceEndFrame(m_device);
            HandleClose(m_device);
        }
        GrDdiSetEntry(GR_INTERFACE_DX9, nullptr);
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
        if (m_context) {
            PropContextSet(m_previous);
            PropContextDestroy(m_context);
        }
        Dx9TestReset();
        m_display.Close();
        Dx9Fixture::TearDown();
    }
    // Keeps what the game window shows as artifacts/<name>.
    bool SaveShot(const char* name) {
        if (!win::WinX11Sync())
            return false;
        XSync(m_display.Peer(), False);
        return wintest::SaveWindowShot(m_display.Peer(), static_cast<win::HWND>(GrDeviceGetWindow(m_device)),
                                       m_width, m_height, 8, name);
    }

    const unsigned m_width, m_height;
    wintest::XvfbDisplay m_display;
    HGrDevice m_device = nullptr;
    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
};

}  // namespace dx9test
