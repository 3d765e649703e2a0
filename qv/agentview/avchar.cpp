#include "qv/agentview/avchar.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcli.h"

CAvChar::CAvChar(uint32_t agent, uint32_t type, uint32_t classId, uint8_t allegiance, uint32_t playerId)
    : CAvAgent(agent, type), m_classId(classId), m_playerId(playerId), m_allegiance(allegiance) {}

bool CAvChar::Render(bool culled, float elapsed, CArray<HGrModel>* list) {
    (void)culled;
    (void)elapsed;
    (void)list;
    return false;  // no model yet
}

CAvChar* AvCharFind(uint32_t agent) {
    return dynamic_cast<CAvChar*>(AvFindChar(agent));
}

// ---------------------------------------------------------------- create and remove

namespace {

void AvCharCreateView(uint32_t agent, uint32_t classId, uint32_t playerId) {
    if (!AvFwdAgentOk("AvCreateChar", agent))
        return;
    if (CAvAgent* old = ManagerFindAgent(agent)) {
        LogMsg(2, "Agentview type %u replaced by character", old->GetType());
        ManagerRemoveAgent(old);
    }
    uint32_t allegiance = CharCliAgentGetAllegiance(agent);
    ManagerAddAgent(new CAvChar(agent, AV_TYPE_CHAR, classId, uint8_t(allegiance), playerId));
    // The selection learns of the new view here once targeting is built.
    FrameBroadcastMsg(UI_MSG_CHAR_VIEW_CREATED, &agent, nullptr);
}

}  // namespace

void AvCreateChar(uint32_t agent, uint32_t classId) {
    AvCharCreateView(agent, classId, 0);
}
void AvCreatePlayerChar(uint32_t agent, uint32_t classId, uint32_t playerId) {
    AvCharCreateView(agent, classId, playerId);
}

void AvRemoveChar(uint32_t agent) {
    if (CAvAgent* view = AvFindChar(agent))
        ManagerRemoveAgent(view);
    FrameBroadcastMsg(UI_MSG_CHAR_VIEW_REMOVED, &agent, nullptr);
}

// ---------------------------------------------------------------- forward checks

bool AvFwdAgentOk(const char* operation, uint32_t agent) {
    if (agent < AGENT_ID_LIMIT)
        return true;
    LogMsg(2, "%s: agent id %u refused", operation, agent);
    return false;
}

bool AvFwdStatOk(const char* operation, unsigned stat) {
    if (stat < AV_CHAR_STATS)
        return true;
    LogMsg(2, "%s: stat %u refused", operation, stat);
    return false;
}

bool AvFwdFinite(const char* operation, std::initializer_list<float> values) {
    for (float v : values) {
        if (!std::isfinite(v)) {
            LogMsg(2, "%s: a value that is not a number refused", operation);
            return false;
        }
    }
    return true;
}

void AvFwdDrop(const char* operation, uint32_t agent, const char* missing) {
    LogMsg(2, "%s: agent %u fails the check %s; dropped", operation, agent, missing);
}

// ---------------------------------------------------------------- record helpers

uint32_t AvCharReadStat(uint32_t agent, unsigned stat, AvCharStatInfo* out) {
    ASSERT_TEXT(out, "stat");
    return AvCharDataGetStat(agent, stat, out);
}

void AvCharStoreProfessions(uint32_t agent, uint8_t primary, uint8_t secondary) {
    AvCharDataSetProfessions(agent, primary, secondary);
    AvMsgCharProfessions msg = {agent, primary, secondary};
    FrameBroadcastMsg(UI_MSG_CHAR_PROFESSIONS, &msg, nullptr);
}

void AvCharReadProfessions(uint32_t agent, uint8_t* primary, uint8_t* secondary) {
    *primary = AvCharDataProfession(agent, 0);
    *secondary = AvCharDataProfession(agent, 1);
}
