// Test support of the agents: a context with definition 1 registered, a
// 10000-unit map, and agents made in both worlds as a create message would.
#pragma once

#include <algorithm>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/agent/agentint.h"
#include "engine/agent/agentmsggen.h"
#include "testing/testing.h"

struct AgtNotifyLog {
    static std::vector<AgentNotify>& Records() {
        static std::vector<AgentNotify> s_records;
        return s_records;
    }
    static void Notify(const AgentNotify* n) { Records().push_back(*n); }
    static void Factory(uint32_t agent, uint32_t, void*, AgentNotifyFunc* func, void** object,
                        float*, uint32_t*) {
        *func = &Notify;
        *object = reinterpret_cast<void*>(uintptr_t(agent) * 16);
    }
};

inline AgentCreateParams AgtParams(uint32_t id, float x, float y) {
    AgentCreateParams p = {};
    p.agent = id;
    p.def = 1;
    p.position = {x, y, 0, 0};
    p.direction = {1, 0};
    p.facingMode = 1;
    p.baseSpeed = 200;
    p.speedFraction = 0.5f;
    p.boundingRadius = 20;
    p.teamRadius = 10;
    p.targetPoint = AGENT_INVALID_POINT;
    p.segmentPoint = AGENT_INVALID_POINT;
    return p;
}

// Frames of ms in all while the server's time messages keep pace (each
// frame of at most a second is followed by the server's time message for
// it): the predicted clock runs at the server's rate and never stalls.
inline void AgtRun(uint32_t ms) {
    while (ms) {
        const uint32_t step = std::min<uint32_t>(ms, 1000);
        AgentAdvance(step);
        uint8_t record[8];
        ByteStoreLe32(record, 31);
        ByteStoreLe32(record + 4, step);
        AgentMsgTime(record, nullptr);
        ms -= step;
    }
}

class AgtFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AgentTestReset();
        AgentRegisterDef(1, &AgtNotifyLog::Factory);
        AgentSetWorldBounds(0, 0, 10000, 10000);
        AgtNotifyLog::Records().clear();
    }
    void TearDown() override { AgentTestReset(); }

    static AgentContext* Ctx() { return AgentCtx(); }
    static AgentTimerQueue& Queue(uint32_t world) { return AgentCtx()->world[world].timerQueue; }
    // Both copies, the creation notification delivered; returns the
    // WORLD_ASYNC copy.
    static CAgent* Make(const AgentCreateParams& p) {
        CAgent::Create(WORLD_SYNC, p);
        CAgent* a = CAgent::Create(WORLD_ASYNC, p);
        AgentNotifyDispatch();
        return a;
    }
    static CAgent* Make(uint32_t id, float x, float y) { return Make(AgtParams(id, x, y)); }
    static CAgent* Sync(uint32_t id) { return AgentFind(WORLD_SYNC, id); }
    static AgentPoint Pt(float x, float y) { return {x, y, 0, 0}; }
    static std::vector<AgentNotify>& Log() { return AgtNotifyLog::Records(); }
};
