// The agent context record (slot 2 of every property context).
#include "engine/agent/agent.h"

#include "base/rtl/prop.h"

namespace {

struct AgentContext {
    MsgConn* connection = nullptr;
};

void* AgentContextCreate() {
    return new AgentContext;
}

void AgentContextDestroy(void* record) {
    delete static_cast<AgentContext*>(record);
}

// A context made without records (tools, fuzzers) gets its record on first
// use.
AgentContext* Ctx() {
    auto* context = static_cast<AgentContext*>(PropGet(PROP_SLOT_AGENT));
    if (!context) {
        context = new AgentContext;
        PropSet(PROP_SLOT_AGENT, context);
    }
    return context;
}

}  // namespace

void AgentStartup() {
    PropRegisterCreate(PROP_SLOT_AGENT, AgentContextCreate);
    PropRegisterDestroy(PROP_SLOT_AGENT, AgentContextDestroy);
}

void AgentSetConnection(MsgConn* connection) {
    Ctx()->connection = connection;
}

MsgConn* AgentGetConnection() {
    return Ctx()->connection;
}
