#include "qv/agentview/avmanager.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/map/map.h"
#include "engine/services/partition.h"
#include "qv/agentview/avagent.h"
#include "qv/char/charcli.h"
#include "qv/mission/missionteam.h"
#include "qv/mission/missionui.h"

namespace {

struct ManagerState {
    CArray<CAvAgent*> table;  // by agent id; null: no view
    CListDecl<CAvAgent, &CAvAgent::m_typeLink> chars;
    CListDecl<CAvAgent, &CAvAgent::m_typeLink> others;
    IPartition* partition = nullptr;
    unsigned queryRange = 0;  // cells that cover the fade distance
    CArray<HModel> deferred;  // closed at the start of the next pass
    uint32_t controlled = 0;
    uint32_t markerId = 0;
    CVector3 focus = {0, 0, 0};
    uint32_t flags = 0;
    int32_t hideCounter = 0;  // kept across maps, see avmanager.h
    uint32_t nameMask = 0;
    uint32_t nearNameMask = 0;
    uint32_t refCountAlert = 0;
    bool skillTextPref = false;
};

ManagerState s_manager;

CAvAgent* ManagerFindOfType(uint32_t agent, uint32_t type) {
    CAvAgent* view = ManagerFindAgent(agent);
    return view && view->GetType() == type ? view : nullptr;
}

bool ManagerPasses(CAvAgent* view, uint32_t mask) {
    float penalty;
    return mask && view->Filter(mask, &penalty);
}

void ManagerFileView(CAvAgent* view) {
    if (s_manager.partition) {
        const CVector3& p = view->GetPosition();
        s_manager.partition->InsertCircle(view, p.x, p.y, view->GetCylinder(1).radius);
    }
}

void ManagerSetEveryView(uint32_t bits, bool on) {
    for (CAvAgent* view : s_manager.table)
        if (view)
            view->SetState(bits, on);
}

}  // namespace

// ---------------------------------------------------------------- lookups

CAvAgent* ManagerFindAgent(uint32_t agent) {
    return agent < s_manager.table.Count() ? s_manager.table[agent] : nullptr;
}
CAvAgent* AvFindChar(uint32_t agent) {
    return ManagerFindOfType(agent, AV_TYPE_CHAR);
}
CAvAgent* ManagerFindGadget(uint32_t agent) {
    return ManagerFindOfType(agent, AV_TYPE_GADGET);
}
CAvAgent* ManagerFindItem(uint32_t agent) {
    return ManagerFindOfType(agent, AV_TYPE_ITEM);
}
unsigned ManagerGetTableCount() {
    return s_manager.table.Count();
}
void ManagerGetLists(CArray<CAvAgent*>* chars, CArray<CAvAgent*>* others) {
    for (CAvAgent* view = s_manager.chars.Head(); view; view = s_manager.chars.Next(view))
        chars->Add(view);
    for (CAvAgent* view = s_manager.others.Head(); view; view = s_manager.others.Next(view))
        others->Add(view);
}

// ---------------------------------------------------------------- table

void ManagerCollectAgents(uint32_t mask, CArray<uint32_t>* ids) {
    float penalty;
    for (CAvAgent* view : s_manager.table)
        if (view && view->Filter(mask, &penalty))
            ids->Add(view->GetAgentId());
}

void ManagerAddAgent(CAvAgent* view) {
    uint32_t id = view->GetAgentId();
    CArray<CAvAgent*>& table = s_manager.table;
    if (id >= table.Count()) {
        unsigned old = table.Count();
        table.SetCount(id + 1);
        for (unsigned i = old; i <= id; ++i)
            table[i] = nullptr;
    }
    ASSERT_TEXT(!table[id], "!s_agentTable[agentId]");
    table[id] = view;
    if (view->GetType() == AV_TYPE_CHAR)
        s_manager.chars.InsertTail(view);
    else
        s_manager.others.InsertTail(view);
    ManagerFileView(view);
    if (ManagerPasses(view, s_manager.nameMask))
        view->SetState(AV_STATE_NAME_MASK, true);
    if (ManagerPasses(view, s_manager.nearNameMask))
        view->SetState(AV_STATE_NEAR_NAME_MASK, true);
}

void ManagerRemoveAgent(CAvAgent* view) {
    // The target-cycle list, the pick candidates and the selection let go
    // of the view here once targeting is built.
    view->m_selectLink.Unlink();
    view->Reset();
    view->m_typeLink.Unlink();
    CArray<CAvAgent*>& table = s_manager.table;
    uint32_t id = view->GetAgentId();
    if (id < table.Count() && table[id] == view) {
        table[id] = nullptr;
        unsigned count = table.Count();
        while (count && !table[count - 1])
            --count;
        table.SetCount(count);
    }
    if (s_manager.partition)
        s_manager.partition->Remove(view);
    delete view;
}

void ManagerUpdateAgents(float elapsed) {
    ManagerFreeDeferred();
    CArray<CAvAgent*>& table = s_manager.table;
    for (unsigned i = 0; i < table.Count(); ++i) {
        CAvAgent* view = table[i];
        if (!view)
            continue;
        view->Update(elapsed);
        ManagerFileView(view);
    }
}

// ---------------------------------------------------------------- control, focus, masks

void ManagerSetControlledAgent(uint32_t agent) {
    uint32_t old = s_manager.controlled;
    s_manager.controlled = agent;
    s_manager.markerId = 0;
    if (CharCliPlayerGetAgent(MissionCliGetPlayerId()) != agent)
        s_manager.flags |= MANAGER_FLAG_NOT_OWN_AGENT;
    else
        s_manager.flags &= ~MANAGER_FLAG_NOT_OWN_AGENT;
    for (uint32_t id : {agent, old})
        if (CAvAgent* view = ManagerFindAgent(id))
            ManagerApplyNameMasks(view);
}
void ManagerFocusMarker(uint32_t markerId) {
    uint32_t old = s_manager.controlled;
    s_manager.flags |= MANAGER_FLAG_NOT_OWN_AGENT;
    s_manager.controlled = 0;
    s_manager.markerId = markerId;
    CharCliMarker marker;
    bool result = CharCliMarkerGet(markerId, &marker);
    ASSERT_TEXT(result, "result");
    AgentPoint ground = {marker.x, marker.y, marker.plane, 0};
    s_manager.focus = {marker.x, marker.y, AvQueryGroundZ(ground, 1.0f)};
    if (old && old < s_manager.table.Count())
        if (CAvAgent* view = s_manager.table[old])
            ManagerApplyNameMasks(view);
}
uint32_t ManagerGetMarkerId() {
    return s_manager.markerId;
}
uint32_t ManagerGetControlledAgent() {
    return ManagerFindAgent(s_manager.controlled) ? s_manager.controlled : 0;
}
void ManagerSetFocusPoint(const CVector3& point) {
    s_manager.focus = point;
}
const CVector3& ManagerGetFocusPoint() {
    return s_manager.focus;
}
namespace {

void ManagerSetMask(uint32_t* current, uint32_t bit, uint32_t mask) {
    if (mask == *current)
        return;
    for (CAvAgent* view : s_manager.table)
        if (view)
            view->SetState(bit, ManagerPasses(view, mask));
    *current = mask;
}

}  // namespace

void ManagerSetNameMask(uint32_t mask) {
    ManagerSetMask(&s_manager.nameMask, AV_STATE_NAME_MASK, mask);
}
void ManagerSetNearNameMask(uint32_t mask) {
    ManagerSetMask(&s_manager.nearNameMask, AV_STATE_NEAR_NAME_MASK, mask);
}
void ManagerApplyNameMasks(CAvAgent* view) {
    view->SetState(AV_STATE_NAME_MASK, ManagerPasses(view, s_manager.nameMask));
    view->SetState(AV_STATE_NEAR_NAME_MASK, ManagerPasses(view, s_manager.nearNameMask));
}
bool ManagerIsObserving() {
    return MissionCliIsObserver() || (s_manager.flags & MANAGER_FLAG_NOT_OWN_AGENT);
}

void ManagerSetFlags(uint32_t bits) {
    s_manager.flags |= bits;
}
void ManagerClearFlags(uint32_t bits) {
    s_manager.flags &= ~bits;
}
uint32_t ManagerTestFlags(uint32_t bits) {
    return s_manager.flags & bits;
}

// ---------------------------------------------------------------- hide and show

void ManagerHideAgents() {
    if (s_manager.hideCounter != 0) {
        --s_manager.hideCounter;
        return;
    }
    // The selection parks here once targeting is built.
    ManagerSetEveryView(AV_STATE_HIDDEN, true);
    s_manager.hideCounter = -1;
}
void ManagerShowAgents() {
    if (s_manager.hideCounter++ != -1)
        return;
    ManagerSetEveryView(AV_STATE_HIDDEN, false);
}
bool ManagerAgentsVisible() {
    return s_manager.hideCounter >= 0;
}

// ---------------------------------------------------------------- alert, preference, deferred

void ManagerAlertAdd() {
    ++s_manager.refCountAlert;
}
void ManagerAlertRelease() {
    ASSERT_TEXT(s_manager.refCountAlert, "s_refCountAlert");
    --s_manager.refCountAlert;
}
bool ManagerAlertActive() {
    return s_manager.refCountAlert != 0;
}
void ManagerSetSkillTextPref(bool on) {
    s_manager.skillTextPref = on;
}
bool ManagerGetSkillTextPref() {
    return s_manager.skillTextPref;
}
void ManagerDeferModelRelease(HModel model) {
    s_manager.deferred.Add(model);
}
void ManagerFreeDeferred() {
    for (HModel model : s_manager.deferred)
        HandleClose(model);
    s_manager.deferred.Clear();
}

// ---------------------------------------------------------------- start and end

IPartition* ManagerGetPartition() {
    return s_manager.partition;
}
unsigned ManagerGetQueryRange() {
    return s_manager.queryRange;
}

void ManagerInit() {
    ManagerTeardown();
    MapRect rect;
    MapGetRect(&rect);
    // Without a map rectangle there is nothing to file the views in.
    if (rect.x1 > rect.x0 && rect.y1 > rect.y0) {
        s_manager.partition = new IPartition;
        s_manager.partition->m_tagOffset = MemberOffset(&CAvAgent::m_tag);
        s_manager.partition->Create({rect.x0, rect.y0, rect.x1, rect.y1}, MANAGER_PARTITION_TILES);
    }
    float cell = MANAGER_PARTITION_TILES * PARTITION_TILE_SIZE;
    s_manager.queryRange = unsigned(std::ceil(AV_FADE_DISTANCE / cell));
    s_manager.focus = {0, 0, 0};
    s_manager.controlled = 0;
    s_manager.markerId = 0;
    s_manager.nameMask = 0;
    s_manager.nearNameMask = 0;
    s_manager.refCountAlert = 0;
    s_manager.flags = 0;
}

void ManagerTeardown() {
    CArray<CAvAgent*>& table = s_manager.table;
    for (unsigned i = 0; i < table.Count(); ++i)
        if (CAvAgent* view = table[i])
            ManagerRemoveAgent(view);
    table.Free();
    ManagerFreeDeferred();
    s_manager.deferred.Free();
    if (s_manager.partition) {
        s_manager.partition->Reset();
        delete s_manager.partition;
        s_manager.partition = nullptr;
    }
}

void ManagerTestReset() {
    ManagerTeardown();
    s_manager.hideCounter = 0;
    s_manager.flags = 0;
    s_manager.controlled = 0;
    s_manager.nameMask = s_manager.nearNameMask = 0;
    s_manager.refCountAlert = 0;
    s_manager.skillTextPref = false;
    s_manager.focus = {0, 0, 0};
}
