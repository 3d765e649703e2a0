// Everything the agent channel takes comes from the game server: whatever
// the records, in whatever order, between whatever frames, the handlers
// never assert, fault or leave an agent whose events lie in the past.
//
// The input is a run of steps. A step's first byte chooses it (mod 20):
// 0-17 a message 31-48 whose record follows (its size by the channel's
// table; the agent id is taken mod 8 unless its top bit is set, so the
// messages meet the agents they made; a time below 2^31 mod 2,000,000), 18 a frame of the next byte x 8 ms,
// 19 the player turning the next byte's agent (mod 8), which takes control.
// The world is the 10000-unit map with definition 1 registered.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/agent/agentint.h"
#include "engine/agent/agentmsggen.h"

namespace {

using AgentFuzzHandler = int (*)(const uint8_t*, void*);

const AgentFuzzHandler kAgentFuzzHandlers[] = {
    AgentMsgTime,        AgentMsgSetTime,       AgentMsgCreate,      AgentMsgDestroy,
    AgentMsgServerValue, AgentMsgCheckPosition, AgentMsgSetDefValue, AgentMsgSetFacing,
    AgentMsgSetFlags,    AgentMsgSetMaxSpeed,   AgentMsgStop,        AgentMsgMoveTo,
    AgentMsgMoveToAgent, AgentMsgSetMoveSpeed,  AgentMsgSetPosition, AgentMsgStopRotation,
    AgentMsgRotateTo,    AgentMsgSetTeamToken};

void AgentFuzzNotify(const AgentNotify*) {}
void AgentFuzzFactory(uint32_t, uint32_t, void*, AgentNotifyFunc* func, void**, float*, uint32_t*) {
    *func = AgentFuzzNotify;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    AgentTestReset();
    AgentRegisterDef(1, AgentFuzzFactory);
    AgentSetWorldBounds(0, 0, 10000, 10000);
    size_t at = 0;
    while (at < size) {
        const unsigned step = data[at++] % 20;
        if (step == 18) {
            if (at < size)
                AgentAdvance(uint32_t(data[at++]) * 8);
            continue;
        }
        if (step == 19) {
            if (at < size) {
                const uint32_t agent = data[at++] % 8;
                if (AgentExists(agent))
                    AgentSetFacing(agent, {0, 1}, 1);
            }
            continue;
        }
        const uint32_t id = 31 + step;
        const size_t bytes = AgentMsgRecordBytes(id);
        if (size - at < bytes - 4)
            break;
        // The record in a buffer of its own size, so a read past it is caught.
        std::vector<uint8_t> record(bytes);
        ByteStoreLe32(record.data(), id);
        std::memcpy(record.data() + 4, data + at, bytes - 4);
        at += bytes - 4;
        // Time runs in steps of at most 2000 s (a negative time stays
        // negative): a moving agent has an event at least every minute, and
        // an input should take milliseconds.
        if (id == 31 && !(record[7] & 0x80))
            ByteStoreLe32(record.data() + 4, ByteLoadLe32(record.data() + 4) % 2000000);
        if (id != 31 && id != 32) {
            const uint32_t agent = ByteLoadLe32(record.data() + 4);
            if (!(agent & 0x80000000u))
                ByteStoreLe32(record.data() + 4, agent % 8);
        }
        kAgentFuzzHandlers[step](record.data(), nullptr);
        // No agent waits for an event that has passed.
        for (uint32_t w : {WORLD_SYNC, WORLD_ASYNC}) {
            for (CAgent* a : AgentCtx()->world[w].agentArray) {
                if (a && a->IsLinked() && int32_t(a->GetTargetMs() - a->Now()) < 0)
                    __builtin_trap();
            }
        }
    }
    AgentTestReset();
    return 0;
}
