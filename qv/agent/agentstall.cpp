/*
 * Hands the agent system a callback that sends messages 12 and 13 and ignores other numbers.
 */
#include "qv/agent/agentstall.h"

#include "engine/agent/agent.h"
#include "qv/agent/agentmsggen.h"

namespace {

void AgentStallSend(uint32_t message) {
    if (message == 12)
        AgentMsgSend12();
    else if (message == 13)
        AgentMsgSend13();
}

}  // namespace

void AgentStallStartup() {
    AgentSetStallSender(AgentStallSend);
}
