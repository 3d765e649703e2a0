// The agent system's reset for tests (agent.h). Test support: the tests
// link it, the program does not.
#include "base/rtl/prop.h"
#include "engine/agent/agentint.h"

void AgentTestReset() {
    AgentContext* ctx = static_cast<AgentContext*>(PropGet(PROP_SLOT_AGENT));
    if (!ctx)
        return;
    MsgConn* connection = ctx->track.connection;
    AgentContextFreeAgents(ctx);
    delete ctx;
    PropSet(PROP_SLOT_AGENT, nullptr);
    AgentCtx()->track.connection = connection;
}
