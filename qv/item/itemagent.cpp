// Items lying in the world: the item timers on the agent timer queue, the
// assignments they end, and the agents of definition 4 with their views.
//
// An assigned item shows its assignee in its world view until the
// assignment's timer expires, message 349 hands the item over, or the
// item is updated or destroyed. Game thread only.
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/agent/agent.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avgadget.h"
#include "qv/item/itemclictx.h"

using ItemClient::CAssignTimer;
using ItemClient::CItem;
using ItemClient::CItemAgent;
using ItemClient::CItemTimer;

// ---------------------------------------------------------------- item timers

CItemTimer::~CItemTimer() {
    ASSERT_TEXT(m_list.empty(), "!m_list.Head()");
}

void CItemTimer::Reschedule() {
    if (m_list.empty())
        m_link.Unlink();
    else
        AgentTimerSet(this, m_list.front().target);
}

void CItemTimer::Add(uint32_t a, uint32_t delayMs, uint32_t b) {
    if (!delayMs) {
        Expire(a, b);
        return;
    }
    const uint32_t target = AgentTimerGetTime() + delayMs;
    // Before the first node due at or after it: of equal targets the newest
    // comes first. Targets compare across the clock's wrap.
    auto at = m_list.begin();
    while (at != m_list.end() && int32_t(at->target - target) < 0)
        ++at;
    const bool head = at == m_list.begin();
    m_list.insert(at, {target, a, b});
    if (head)
        AgentTimerSet(this, target);
}

void CItemTimer::Remove(uint32_t a) {
    auto at = m_list.begin();
    while (at != m_list.end() && at->a != a)
        ++at;
    if (at == m_list.end())
        return;
    const Node node = *at;
    const bool head = at == m_list.begin();
    m_list.erase(at);
    if (head)
        Reschedule();
    Discard(node.a, node.b);
}

void CItemTimer::FlushAndDelete() {
    while (!m_list.empty()) {
        const Node node = m_list.front();
        m_list.pop_front();
        Discard(node.a, node.b);
    }
    delete this;
}

void CItemTimer::OnTimer() {
    ASSERT_TEXT(!m_list.empty(), "node");
    const Node node = m_list.front();
    m_list.pop_front();
    Reschedule();
    // The expiry may delete the timer: nothing of it is touched after.
    Expire(node.a, node.b);
}

// ---------------------------------------------------------------- assignments

CAssignTimer::CAssignTimer(std::map<uint32_t, CAssignTimer*>* table, uint32_t itemId)
    : m_itemId(itemId), m_table(table) {
    (*m_table)[itemId] = this;
}

CAssignTimer::~CAssignTimer() {
    if (!m_table)
        return;
    auto it = m_table->find(m_itemId);
    if (it != m_table->end() && it->second == this)
        m_table->erase(it);
}

void CAssignTimer::Expire(uint32_t a, uint32_t) {
    CItem* item = ItemCliFindItem(m_itemId);
    // The item's end of assignment deletes its timer; one still running
    // for an item that went or was released is a fault of ours.
    if (!item || !item->IsAssigned()) {
        LogMsg(2, "Item: the assignment of item %u expired %s; its timer is dropped", m_itemId,
               item ? "while it was not assigned" : "after the item went");
        FlushAndDelete();
        return;
    }
    if (item->m_agent)
        AvItemSetOwner(item->m_agent, 0);
    item->m_internalFlags &= ~ITEM_FLAG_INTERNAL_ASSIGNED;
    Remove(a);
    FlushAndDelete();
}

namespace {

CAssignTimer* ItemCliFindTimer(ItemCliContext* context, uint32_t itemId) {
    auto it = context->timers.find(itemId);
    return it == context->timers.end() ? nullptr : it->second;
}

}  // namespace

void ItemCliAssignItem(uint32_t itemId, uint32_t assignee, uint32_t ms) {
    ASSERT_TEXT(ms <= ITEM_ASSIGN_MAX_MS, "ms <= ITEM_ASSIGN_MAX_MS");
    ItemCliContext* context = ItemCliCtx();
    CItem* item = ItemCliFindItem(itemId);
    ASSERT_TEXT(item, "item");
    if (item->IsAssigned())
        ItemCliEndAssignment(item);
    item->m_internalFlags |= ITEM_FLAG_INTERNAL_ASSIGNED;
    CAssignTimer* timer = ItemCliFindTimer(context, itemId);
    if (!timer)
        timer = new CAssignTimer(&context->timers, itemId);
    timer->m_assignee = assignee;
    // A view already in the world shows the assignee now; one made later
    // takes it at its creation.
    if (item->m_agent && ms)
        AvItemSetOwner(item->m_agent, assignee);
    timer->Add(0, ms, 0);
}

void ItemCliEndAssignment(CItem* item, bool tellView) {
    if (!item->IsAssigned())
        return;
    if (CAssignTimer* timer = ItemCliFindTimer(ItemCliCtx(), item->m_itemId))
        timer->FlushAndDelete();
    if (tellView && item->m_agent)
        AvItemSetOwner(item->m_agent, 0);
    item->m_internalFlags &= ~ITEM_FLAG_INTERNAL_ASSIGNED;
}

void ItemCliTimersFree(ItemCliContext* context) {
    std::map<uint32_t, CAssignTimer*> timers = std::move(context->timers);
    context->timers.clear();
    for (auto& [itemId, timer] : timers) {
        timer->Orphan();
        timer->FlushAndDelete();
    }
}

// ---------------------------------------------------------------- item agents

namespace {

void ItemAgentNotify(const AgentNotify* notify) {
    auto* record = static_cast<CItemAgent*>(notify->targetObject);
    if (!record)
        return;  // refused at its creation
    ItemCliContext* context = ItemCliCtx();
    switch (notify->code) {
    case NOTIFY_CREATE: {
        record->agent = notify->targetAgent;
        // The item id comes from the server.
        CItem* item = ItemCliFindItem(record->itemId);
        if (!item) {
            LogMsg(2, "Item agent %u of unknown item %u: no view", record->agent, record->itemId);
            break;
        }
        item->m_agent = record->agent;
        AvCreateItem(record->agent, record->itemId);
        if (item->IsAssigned()) {
            if (const CAssignTimer* timer = ItemCliFindTimer(context, item->m_itemId))
                AvItemSetOwner(record->agent, timer->m_assignee);
            else
                LogMsg(2, "Item agent %u: assigned item %u has no timer", record->agent, record->itemId);
        }
        break;
    }
    case NOTIFY_DESTROY:
        // The item may have gone first (destroyed, or the records reset).
        if (CItem* item = ItemCliFindItem(record->itemId); item && item->m_agent == record->agent)
            item->m_agent = 0;
        AvItemRemoveApi(notify->targetAgent);
        context->agentPool.Delete(record);
        --context->agentCount;
        break;
    default:
        break;  // the other notices are not an item's
    }
}

void ItemAgentCreate(uint32_t agent, uint32_t itemId, void* serverData, AgentNotifyFunc* notifyFunc, void** object,
                     float*, uint32_t*) {
    *notifyFunc = ItemAgentNotify;
    *object = nullptr;
    if (serverData) {
        LogMsg(2, "Item agent %u of item %u made with server data: no view", agent, itemId);
        return;
    }
    ItemCliContext* context = ItemCliCtx();
    *object = context->agentPool.New(CItemAgent{0, itemId});
    ++context->agentCount;
}

}  // namespace

void ItemCliRegisterAgents() {
    AgentRegisterDef(QV_AGENTDEF_ITEM, ItemAgentCreate);
}

unsigned ItemCliCountAgents() {
    const auto* context = static_cast<const ItemCliContext*>(PropGet(PROP_SLOT_ITEM));
    return context ? context->agentCount : 0;
}
