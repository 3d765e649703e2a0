// Test support for the event system: a clock the test drives, the
// scheduler called by the test (not the workers), and a clean scheduler
// before and after each test.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "base/rtl/time.h"
#include "engine/event/evtpriv.h"
#include "testing/testing.h"

inline std::atomic<uint32_t> g_evtTick{1000};
inline uint32_t EvtTestTick() {
    return g_evtTick.load();
}

class EvtFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ExeTimeSetTickProc(EvtTestTick);
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        EventInputReset();
        ExeShutdownReset();
    }
    void TearDown() override {
        // Whatever a test left running is stopped and destroyed.
        if (EventContextCount()) {
            EventQuit();
            for (int i = 0; i < 100 && EventContextCount(); ++i)
                EventSchedulerIdle(Now(), 1);
        }
        EXPECT_EQ(EventContextCount(), 0u);
        EventSchedulerReset();
        EventSchedulerSetPerfCounter(nullptr);
        EventSchedulerUseWorkers(true);
        ExeTimeSetTickProc(nullptr);
        ExeShutdownReset();
    }
    static uint32_t Now() { return TimeGetRealMs(); }
    static void Advance(uint32_t ms) { g_evtTick += ms; }
};
