#include "qv/agentview/avgadget.h"

#include "base/rtl/log.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avmanager.h"

CAvGadget::CAvGadget(uint32_t agent, uint32_t gadgetId) : CAvAgent(agent, AV_TYPE_GADGET), m_gadgetId(gadgetId) {}

bool CAvGadget::Render(bool culled, float elapsed, CArray<HGrModel>* list) {
    (void)culled;
    (void)elapsed;
    (void)list;
    return false;  // no model yet
}

CAvItem::CAvItem(uint32_t agent, uint32_t itemId) : CAvAgent(agent, AV_TYPE_ITEM), m_itemId(itemId) {}

bool CAvItem::Render(bool culled, float elapsed, CArray<HGrModel>* list) {
    (void)culled;
    (void)elapsed;
    (void)list;
    return false;  // no model yet
}

CAvGadget* AvGadgetFind(uint32_t agent) {
    return dynamic_cast<CAvGadget*>(ManagerFindGadget(agent));
}
CAvItem* AvItemFind(uint32_t agent) {
    return dynamic_cast<CAvItem*>(ManagerFindItem(agent));
}

void AvCreateGadget(uint32_t agent, uint32_t gadgetId) {
    if (!AvFwdAgentOk("AvCreateGadget", agent))
        return;
    if (ManagerFindAgent(agent)) {
        AvFwdDrop("AvCreateGadget", agent, "!ManagerFindAgent(agent)");
        return;
    }
    ManagerAddAgent(new CAvGadget(agent, gadgetId));
}

void AvCreateItem(uint32_t agent, uint32_t itemId) {
    if (!AvFwdAgentOk("AvCreateItem", agent))
        return;
    if (CAvAgent* old = ManagerFindAgent(agent)) {
        LogMsg(2, "Agentview type %u replaced by item", old->GetType());
        ManagerRemoveAgent(old);
    }
    ManagerAddAgent(new CAvItem(agent, itemId));
}
