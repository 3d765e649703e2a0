// The fixture of the graphics core's own tests: a device on the recording
// driver, a clock the test drives, and the modules' globals reset around
// each test.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/gr/grpriv.h"
#include "engine/gr/grtest.h"
#include "testing/testing.h"

inline uint64_t g_grTicks;  // the test clock, 100-ns units
inline uint64_t GrCoreTestClock() {
    return g_grTicks;
}

// The bytes of 32-bit words, little-endian as a buffer holds them.
inline std::vector<uint8_t> GrWords(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    size_t i = 0;
    for (uint32_t word : words) {
        for (unsigned b = 0; b < 4; ++b)
            bytes[i + b] = uint8_t(word >> (8 * b));
        i += 4;
    }
    return bytes;
}

inline uint32_t GrBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

class GrCore : public ::testing::Test {
protected:
    void SetUp() override {
        GrFakeInstall();
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
        // A test may leave any transform stack moved (a model test lifts
        // the world); every test starts from the start state.
        GrTransformTestReset();
        g_grTicks = 1000000000;
        GrTestSetClock(GrCoreTestClock);
        m_device = GrDeviceCreate();
        ASSERT_TRUE(m_device);
        m_id = GrTestDeviceId(m_device);
        GrFakeClearRecord();
    }
    void TearDown() override {
        if (m_device)
            HandleClose(m_device);
        EXPECT_EQ(IGrDeviceGetCount(), 0u);
        GrFakeUninstall();
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
    }
    // The commands of a type the driver received for a device, in order.
    std::vector<GrFakeCommand> Sent(uint32_t type) const { return GrFakeCommands(m_id, type); }
    // The types the driver received for the device, in order.
    std::vector<uint32_t> Types() const {
        std::vector<uint32_t> types;
        for (const GrFakeCommand& cmd : GrFakeRecord())
            if (cmd.deviceIndex == m_id)
                types.push_back(cmd.type);
        return types;
    }
    // Leaves the device idle with nothing dirty and an empty record.
    void Idle() {
        GrDeviceEndFrame(m_device);
        GrDeviceValidate(m_device);
        GrFakeClearRecord();
    }
    void Advance(double ms) { g_grTicks += uint64_t(ms * 10000 + 0.5); }

    HGrDevice m_device = nullptr;
    uint32_t m_id = 0;
};
