// The flush timers as timers of a real event context.
#include <vector>

#include "base/rtl/prop.h"
#include "engine/event/evttest.h"
#include "qv/pref/pref.h"

namespace {

std::vector<unsigned> g_uploads;  // bytes of each account upload
uint32_t g_clock;

class PrefEventTimers : public EvtFixture {
protected:
    void SetUp() override {
        EvtFixture::SetUp();
        m_property = PropContextCreate(0);
        PropContextSet(m_property);
        m_context = EventContextGetActive();
        g_uploads.clear();
        PrefTestReset();
        PrefSetEnv(nullptr);
        PrefEnv env = PrefGetEnv();  // the event system's timers
        env.broadcast = [](uint32_t, void*) {};
        env.timeGetMs = [] { return g_clock; };
        env.isPlayback = [] { return 0; };
        env.resetLocal = [] { return true; };
        env.uploadAccount = [](unsigned bytes, const void*) { g_uploads.push_back(bytes); };
        PrefSetEnv(&env);
    }
    void TearDown() override {
        PrefSetEnv(nullptr);
        PrefTestReset();
        PropContextDestroy(m_property);
        EvtFixture::TearDown();
    }
    void RunAt(uint32_t clock) {
        g_clock = clock;
        m_context->clock = clock;
        EventRunTimers(m_context, clock);
    }
    PropContext* m_property = nullptr;
    EventContext* m_context = nullptr;
};

TEST_F(PrefEventTimers, AnAccountChangeIsUploadedThreeSecondsLater) {
    RunAt(5000);
    PrefLoad();
    PrefSetValue(PREF_VALUE_CLOCK_MODE, 1);
    RunAt(6000);
    PrefSetValue(PREF_VALUE_CLOCK_MODE, 2);  // same burst: no later than the first
    RunAt(7999);
    EXPECT_TRUE(g_uploads.empty());
    RunAt(8000);
    EXPECT_EQ(g_uploads.size(), 1u);
    RunAt(60000);
    EXPECT_EQ(g_uploads.size(), 1u);  // one-shot
    // After a login the previous account's pending changes are dropped.
    PrefSetValue(PREF_VALUE_CLOCK_MODE, 0);
    PrefResetServer();
    RunAt(70000);
    EXPECT_EQ(g_uploads.size(), 1u);
}

}  // namespace
