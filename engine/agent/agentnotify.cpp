// Notifications to the modules that own agents.
//
// Posting appends a record to the current buffer; nothing is delivered
// from inside movement code. The dispatch delivers the other buffer, then,
// when the current one holds records, swaps and delivers that one: records
// posted while the older buffer is delivered arrive in the same dispatch,
// those posted during the second pass wait for the next. Delivering
// NOTIFY_DESTROY deletes both copies of the agent.
#include "engine/agent/agentint.h"

void AgentNotifyRegister(uint32_t agent, AgentNotifyFunc func, void* object) {
    ASSERT_TEXT(agent, "agent");
    ASSERT_TEXT(func, "func");
    AgentContext* ctx = AgentCtx();
    AgentArrayGrow(&ctx->notifyQueue.entries, agent + 1);
    ctx->notifyQueue.entries[agent] = {AgentTimerGetTime(), func, object};
}

void AgentNotifyUnregister(uint32_t agent) {
    ASSERT_TEXT(agent, "agent");
    AgentNotifyQueue& q = AgentCtx()->notifyQueue;
    if (agent < q.entries.Count()) {
        q.entries[agent].func = nullptr;
        q.entries[agent].object = nullptr;
    }
}

void AgentNotifyPost(uint32_t code, uint32_t target, uint32_t source, uint32_t value) {
    ASSERT_TEXT(target, "target");
    AgentNotifyQueue& q = AgentCtx()->notifyQueue;
    const CAgent* t = AgentFind(WORLD_SYNC, target);
    const CAgent* s = source ? AgentFind(WORLD_SYNC, source) : nullptr;
    if ((t && (t->m_flags & INTERNAL_FLAG_DESTROYING)) ||
        (s && (s->m_flags & INTERNAL_FLAG_DESTROYING)))
        return;
    const AgentNotifyEntry none = {};
    const AgentNotifyEntry& entry = target < q.entries.Count() ? q.entries[target] : none;
    ASSERT_TEXT(entry.func, "entry.func");
    AgentNotifyPending rec = {};
    rec.func = entry.func;
    rec.notify.code = code;
    rec.notify.targetAgent = target;
    rec.notify.targetDef = t ? t->m_def : 0;
    rec.notify.targetObject = entry.object;
    if (source) {
        rec.notify.sourceAgent = source;
        rec.notify.sourceDef = s ? s->m_def : 0;
        rec.notify.sourceObject = source < q.entries.Count() ? q.entries[source].object : nullptr;
    }
    rec.notify.value = value;
    q.buffer[q.current].Add(rec);
}

namespace {

void AgentNotifyDeliver(AgentNotifyQueue& q, CArray<AgentNotifyPending>& buffer) {
    // Posts during delivery go to the other buffer, so this one keeps its
    // records in place.
    for (unsigned i = 0; i < buffer.Count(); ++i) {
        const AgentNotifyPending rec = buffer[i];
        const uint32_t id = rec.notify.targetAgent;
        if (id < q.entries.Count()) {
            uint32_t& stamp = q.entries[id].stamp;
            const uint32_t clock = AgentTimerGetTime();
            stamp = (int32_t(stamp - clock) > 0 ? stamp : clock) + 2;
        }
        rec.func(&rec.notify);
        if (rec.notify.code != NOTIFY_DESTROY)
            continue;
        CAgent* sync = AgentFind(WORLD_SYNC, id);
        ASSERT_TEXT(sync, "agentPtr");
        delete sync;
        if (CAgent* async = AgentFind(WORLD_ASYNC, id)) {
            async->Destroy();
            delete async;
        }
    }
    buffer.Clear();
}

}  // namespace

void AgentNotifyDispatch() {
    AgentNotifyQueue& q = AgentCtx()->notifyQueue;
    AgentNotifyDeliver(q, q.buffer[q.current ^ 1]);
    if (!q.buffer[q.current].Count())
        return;
    q.current ^= 1;
    AgentNotifyDeliver(q, q.buffer[q.current ^ 1]);
}

bool AgentNotifyIsEmpty() {
    const AgentNotifyQueue& q = AgentCtx()->notifyQueue;
    return !q.buffer[0].Count() && !q.buffer[1].Count();
}
