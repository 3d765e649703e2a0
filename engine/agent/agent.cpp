// The agent context record (slot 2 of every property context).
#include "engine/agent/agent.h"

#include <cmath>
#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/calllog.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/agent/agentmsggen.h"

namespace {

constexpr float AGENT_WORLD_MARGIN = 1024.0f;
constexpr uint32_t AGENT_CREATE_POSITION = 20;  // record offset of 33's position

struct AgentContext {
    MsgConn* connection = nullptr;
    bool bounded = false;  // the world bounds are set
    float bounds[4] = {};  // x0, y0, x1, y1
};

float LoadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void LogRecord(const char* name, const uint8_t* record) {
    if (!CallLogIsOn())
        return;
    const uint32_t id = ByteLoadLe32(record);
    CallLogBegin(name, id);
    CallLogBytes(record, AgentMsgRecordBytes(id));
}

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

void AgentSetWorldBounds(float x0, float y0, float x1, float y1) {
    AgentContext* context = Ctx();
    context->bounded = true;
    context->bounds[0] = x0 - AGENT_WORLD_MARGIN;
    context->bounds[1] = y0 - AGENT_WORLD_MARGIN;
    context->bounds[2] = x1 + AGENT_WORLD_MARGIN;
    context->bounds[3] = y1 + AGENT_WORLD_MARGIN;
}

void AgentClearWorldBounds() {
    Ctx()->bounded = false;
}

int AgentMsgTime(const uint8_t* record, void*) {
    const int32_t time = int32_t(ByteLoadLe32(record + 4));
    if (time < 0) {
        LogMsg(2, "Agent: the server's time %d is negative; message dropped", int(time));
        return 1;
    }
    LogRecord("AgentMsgTime", record);
    return 1;
}

int AgentMsgCreate(const uint8_t* record, void*) {
    const float x = LoadFloat(record + AGENT_CREATE_POSITION);
    const float y = LoadFloat(record + AGENT_CREATE_POSITION + 4);
    const AgentContext* context = Ctx();
    if (!std::isfinite(x) || !std::isfinite(y) ||
        (context->bounded && (x < context->bounds[0] || y < context->bounds[1] ||
                              x > context->bounds[2] || y > context->bounds[3]))) {
        LogMsg(2, "Agent: agent %u created outside the world; message dropped",
               unsigned(ByteLoadLe32(record + 4)));
        return 1;
    }
    LogRecord("AgentMsgCreate", record);
    return 1;
}

namespace {

unsigned s_destroyAllCount;

}  // namespace

void AgentDestroyAll(int) {
    ++s_destroyAllCount;
}
unsigned AgentGetDestroyAllCount() {
    return s_destroyAllCount;
}
