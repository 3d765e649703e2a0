#include "qv/agentview/avchar.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/model/model.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcli.h"
#include "qv/mission/missioncli.h"

CAvChar::CAvChar(uint32_t agent, uint32_t type, uint32_t classId, uint8_t allegiance, uint32_t playerId)
    : CAvAgent(agent, type), m_classId(classId), m_playerId(playerId), m_allegiance(allegiance) {
    if (!agent)
        return;
    if (m_playerId && m_playerId == MissionCliGetPlayerId())
        m_charFlags |= AV_CHAR_FLAG_OWN;
    m_dataVisible = *AvCharDataGet(agent);
}

CAvChar::~CAvChar() {
    while (IAgentView::CTrigger* trigger = m_triggerList.Head()) {
        trigger->ownerLink.Unlink();
        AvTriggerCancel(trigger);
    }
    SetAnimData(nullptr);
    if (m_animDataOverride)
        AvCharAnimRelease(m_animDataOverride);
}

void CAvChar::SetControlled(bool on) {
    if (on)
        m_charFlags |= AV_CHAR_FLAG_CONTROLLED;
    else
        m_charFlags &= ~AV_CHAR_FLAG_CONTROLLED;
}

void CAvChar::Update(float elapsed) {
    CAvAgent::Update(elapsed);
    if (m_charFlags & AV_CHAR_FLAG_CONTROLLED)
        ManagerSetFocusPoint(m_position);
    // Water, the queues and the following sounds come between here with
    // their modules.
    UpdateLocomotion();
    if (m_fadeCurrent != m_fadeTarget) {
        m_fadeCurrent += m_fadeRate * elapsed;
        if (m_fadeRate >= 0 ? m_fadeCurrent > m_fadeTarget : m_fadeCurrent < m_fadeTarget)
            m_fadeCurrent = m_fadeTarget;
        ApplyFade();
    }
}

void CAvChar::SetFade(float target, uint32_t milliseconds) {
    m_fadeTarget = target;
    if (!milliseconds) {
        m_fadeCurrent = target;
        m_fadeRate = 0;
    } else {
        m_fadeRate = (target - m_fadeCurrent) / (float(milliseconds) / 1000);
    }
    ApplyFade();
}

void CAvChar::ApplyFade() {
    const float clamped = m_fadeCurrent < 0 ? 0 : m_fadeCurrent > 1 ? 1 : m_fadeCurrent;
    const uint8_t limit = uint8_t(int(clamped * 255));
    SetOpacityLimit(limit);
    SetKeepAlpha(limit != 255);
}

bool CAvChar::Render(bool culled, float elapsed, CArray<HGrModel>* list) {
    UpdateFade();
    const float speed = m_animScale == 0 ? 1 : m_animScale;
    float advance = elapsed * speed;
    // A speed from a bad duration would run the model's clock away: the
    // frame draws without advancing.
    if (!(advance >= 0 && advance < 10000)) {
        LogMsg(2, "scale=%g elapsed=%g", double(speed), double(elapsed));
        advance = 0;
    }
    CommitSequence();
    // The shadow comes here with the shadows.
    if (!m_model)
        return false;
    ModelRender(m_model, advance, culled ? nullptr : list, 0);
    if (culled)
        return false;
    // The marker bar and pointer are drawn here with the markers.
    if (!(m_state & AV_STATE_DRAWN))
        SetState(AV_STATE_DRAWN, true);
    return true;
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
