// The observer's views and the pair framing (see gmcamctl.h).
//
// The close view follows a point 100 units over the observed agent (or
// the marker) loosely, from anywhere the observer turns it, between 150
// and 1400 units. The wide view looks for the fight: the group round the
// observed agent (within 168 units), and the centre of the others 1000 to
// 2000 units away; when that lies more than 1000 units off it leads the
// view 600 units toward it, in one of eight directions, and it pulls back
// to 2250 units while the group is 2000 or more from where it looks. The
// observer's own turning holds it for two seconds and it takes over again
// over the next five.
//
// The pair framing keeps the character and its partner side by side: the
// midpoint between them from 600 to 800 units, looking across the pair a
// little turned.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "engine/agent/agent.h"
#include "engine/map/map.h"
#include "qv/agentview/av.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsg.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamctl.h"

namespace gmcamobserve {

constexpr float OBSERVE_PI = 3.1415927f;
constexpr float LIFT = 100;  // the point looked at stands over the agent or marker
constexpr float OBSERVE_TENSION = 6.0f;
constexpr float OBSERVE_RATE = 2.5f;
constexpr float DETACH_MIN = 25, DETACH_MAX = 900;

struct ObserveShape {
    float minDistance, maxDistance;
    float pitchNear, pitchFar;
    float distance;
};
constexpr ObserveShape CLOSE{150, 1400, 0.2617994f, 0.6283185f, 700};     // 15 and 36 degrees
constexpr ObserveShape WIDE{500, 2250, 0.3926991f, 0.7853982f, 500};      // 22.5 and 45 degrees

constexpr uint32_t GROUP_FILTER = 0x88;  // hostile and the sixth allegiance
constexpr float GROUP_RADIUS = 168;
constexpr float FAR_INNER = 1000, FAR_OUTER = 2000;
constexpr float LEAD_AFTER_SQ = 1000000;  // 1000 units
constexpr float LEAD = 600;
constexpr float WIDE_AFTER = 2000;
constexpr float TURN_CALM = 0.19634955f;  // pi / 16
constexpr float WEIGHT_MAX = 2;
constexpr float INPUT_HOLD = 2, INPUT_BLEND = 0.2f, INPUT_FULL = 7;
constexpr float MOVE_CALM_SQ = 28224;  // 168 units
constexpr float SPEED_DISTANCE = 500, SPEED_CAP = 6, SPEED = 300, MOVE_RATE = 0.8f;

constexpr uint32_t PARTNER_FILTER = 0x80, FALLBACK_FILTER = 0x8;
constexpr uint32_t PARTNER_TEAM = 0x6E6F6E63;  // 'nonc'
constexpr float PAIR_MIN = 600, PAIR_MAX = 800;
constexpr float PAIR_ALONE_MIN = 25, PAIR_ALONE_MAX = 900;
constexpr float PAIR_TURN = -0.2007129f;  // -11.5 degrees
constexpr float PAIR_TENSION = 6.0f;
constexpr float PAIR_EYE_HEIGHT = 0.92f;

// The view's placement round an observed point: its distances and the
// distance curve, the first time after the follow kinds (which keep
// their angles).
void Shape(CGmCamState* state, const ObserveShape& shape) {
    state->minDistance = shape.minDistance;
    state->maxDistance = shape.maxDistance;
    state->flags |= GMCAM_FLAG_NO_SIGHT_TEST | GMCAM_FLAG_GROUND_CLEARANCE;
    if (!(state->flags & GMCAM_FLAG_PERSIST_ANGLES))
        return;
    state->pitchAtNear = shape.pitchNear;
    state->pitchAtFar = shape.pitchFar;
    state->pitchUserSet = 0;
    state->curveNear = shape.minDistance;
    state->curveFar = shape.maxDistance;
    state->flags &= ~GMCAM_FLAG_PERSIST_ANGLES;
    state->targetHeight = 0;
    state->targetYaw = GmCamViewYaw(*state);
    state->targetDistance = shape.distance;
    GmCamStateUnwrapYaw(state);
}

CVector3 OverAgent(uint32_t agent) {
    CVector3 p;
    AvGetPosition(&p, agent);
    p.z -= LIFT;
    return p;
}

// The agent's team, 0 when its engine agent is gone.
uint32_t Team(uint32_t agent) {
    return AgentExists(agent) ? AgentGetTeamToken(agent) : 0;
}

float Toward(float weight, bool calm, float t) {
    return calm ? std::max(0.0f, weight - t) : std::min(WEIGHT_MAX, weight + t);
}

}  // namespace gmcamobserve

using namespace gmcamobserve;

std::unique_ptr<CGmCamController> GmCamObserveCreate(CGmCamState* state, uint32_t agent, uint32_t marker,
                                                     bool overview) {
    CVector3 goal;
    if (agent) {
        // The server names the observed agent; its view may not be there.
        if (!AvAgentIsValid(agent)) {
            LogMsg(2, "GmCam: observed agent %u has no view", agent);
            return nullptr;
        }
        goal = OverAgent(agent);
    } else if (marker) {
        CharCliMarker m;
        if (!CharCliMarkerGet(marker, &m)) {
            LogMsg(2, "GmCam: observed marker %u is not known", marker);
            return nullptr;
        }
        goal = {m.x, m.y, MapGetAltitude(MapPoint{m.x, m.y, m.plane}, 0) - LIFT};
    } else {
        return nullptr;
    }
    if (overview)
        return std::make_unique<CGmCamOverview>(state, agent, goal);
    return std::make_unique<CGmCamObserve>(state, agent, goal, false);
}

CGmCamObserve::CGmCamObserve(CGmCamState* state, uint32_t agent, const CVector3& goal, bool overview)
    : m_agent(agent) {
    Shape(state, overview ? WIDE : CLOSE);
    m_point.goal = goal;
    m_point.current = std::isfinite(state->look.current.x) ? state->look.current : goal;
}

int CGmCamObserve::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    ASSERT_TEXT(agent == m_agent, "agent == m_agent");
    if (agent && !AvAgentIsValid(agent))
        return 0;
    const CVector3 goal = agent ? OverAgent(agent) : m_point.goal;
    GmCamSmoothPointUpdate(&m_point, elapsed, INFINITY, OBSERVE_RATE, goal, false);
    GmCamStateFollow(state, elapsed, OBSERVE_TENSION, m_point.current, {0, 1}, GmCamGetFov());
    return 1;
}

void CGmCamObserve::Detach(CGmCamState* state) {
    state->flags &= ~(GMCAM_FLAG_NO_SIGHT_TEST | GMCAM_FLAG_GROUND_CLEARANCE);
    state->maxDistance = DETACH_MAX;
    state->minDistance = DETACH_MIN;
}

CGmCamOverview::CGmCamOverview(CGmCamState* state, uint32_t agent, const CVector3& goal)
    : CGmCamObserve(state, agent, goal, true) {}

CVector3 CGmCamOverview::Centroid(const CVector3& centre, float inner, float outer, uint32_t team) {
    ASSERT_TEXT(!m_reusableAgentArray.Count(), "!m_reusableAgentArray.Count()");
    AvQueryAgents(centre.x - outer, centre.y - outer, centre.x + outer, centre.y + outer, GROUP_FILTER,
                  &m_reusableAgentArray);
    CVector3 sum{0, 0, 0};
    unsigned count = 0;
    for (uint32_t id : m_reusableAgentArray) {
        if (team && Team(id) == team)
            continue;
        CVector3 p;
        AvGetPosition(&p, id);
        const float dx = p.x - centre.x, dy = p.y - centre.y;
        const float d2 = dx * dx + dy * dy;
        if (d2 >= inner * inner && d2 <= outer * outer) {
            sum = sum + p;
            ++count;
        }
    }
    m_reusableAgentArray.Clear();
    return count ? sum * (1.0f / float(count)) : centre;
}

int CGmCamOverview::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    ASSERT_TEXT(agent == m_agent, "agent == m_agent");
    if (agent && !AvAgentIsValid(agent))
        return 0;
    const float t = elapsed;
    CVector3 p = m_point.goal;
    if (agent)
        AvGetPosition(&p, agent);

    // 1-3. The group, the others far off and the lead toward them.
    CVector3 group = Centroid(p, 0, GROUP_RADIUS, 0);
    if (group.x != m_point.goal.x || group.y != m_point.goal.y || group.z != m_point.goal.z)
        group.z -= LIFT;
    const CVector3 others = Centroid(group, FAR_INNER, FAR_OUTER, agent ? Team(agent) : 0);
    CVector2 lead{0, 0};
    const float fx = others.x - group.x, fy = others.y - group.y;
    float far2 = fx * fx + fy * fy;
    if (far2 > LEAD_AFTER_SQ) {
        const float inv = MathFastRecipSqrt(far2);
        float a = std::atan2(fy * inv, fx * inv);
        a = float(MathRoundToInt(a / (OBSERVE_PI / 4))) * (OBSERVE_PI / 4);
        lead = {LEAD * std::cos(a), LEAD * std::sin(a)};
    }

    // 4-5. Where it wants to look from, and how far that is from now.
    const CVector3& eye = state->eye.current;
    const float wantedYaw = std::atan2(group.y + lead.y - eye.y, group.x + lead.x - eye.x);
    const float gap2 = MathMagnitudeSq(group - m_point.current);
    const float wantedDistance = gap2 >= WIDE_AFTER * WIDE_AFTER ? WIDE.maxDistance : WIDE.distance;
    const float dYaw = GmCamWrapAngle(wantedYaw - state->targetYaw);
    const float dPitch = GmCamStatePitchForDistance(*state, wantedDistance) - state->targetPitch;
    const float dDistance = wantedDistance - state->targetDistance;

    // 6-8. Turning eases in and out; the observer's own input holds it.
    m_turnWeight = Toward(m_turnWeight, std::fabs(dYaw) <= TURN_CALM, t);
    const float timer = state->cameraInputTimer;
    const float f = timer >= INPUT_FULL ? 1.0f : std::max(0.0f, (timer - INPUT_HOLD) * INPUT_BLEND);
    GmCamStateAddYaw(state, std::min(1.0f, m_turnWeight * f * t) * dYaw, false);
    GmCamStateAddPitch(state, std::min(1.0f, f * t) * dPitch, false);
    GmCamStateAddDistance(state, std::min(1.0f, f * t) * dDistance, false);

    // 9-10. The point looked at moves faster the further out the view is.
    m_moveWeight = Toward(m_moveWeight, gap2 <= MOVE_CALM_SQ, t);
    const float speed = std::min(std::pow(state->targetDistance / SPEED_DISTANCE, 2.0f), SPEED_CAP) * SPEED;
    GmCamSmoothPointUpdate(&m_point, t, speed, m_moveWeight * MOVE_RATE, group, false);

    GmCamStateFollow(state, t, OBSERVE_TENSION, m_point.current, {0, 1}, GmCamGetFov());
    return 1;
}

uint32_t GmCamPairFindPartner(uint32_t agent) {
    CArray<uint32_t> ids;
    AvCollectAgents(PARTNER_FILTER, &ids);
    for (uint32_t id : ids)
        if (id != agent && Team(id) == PARTNER_TEAM)
            return id;
    ids.Clear();
    AvCollectAgents(FALLBACK_FILTER, &ids);
    for (uint32_t id : ids)
        if (id != agent)
            return id;
    return 0;
}

CGmCamPair::CGmCamPair(CGmCamState* state) {
    GmCamStartFollowing(state);
    state->maxDistance = PAIR_ALONE_MAX;
    state->minDistance = PAIR_ALONE_MIN;
}

int CGmCamPair::Update(CGmCamState* state, float elapsed, uint32_t agent) {
    if (!AvAgentIsValid(agent))
        return 0;
    CVector3 p;
    CVector2 facing;
    AvGetPosition(&p, agent);
    AvGetDirection(&facing, agent);
    const uint32_t partner = GmCamPairFindPartner(agent);
    const float lift = -PAIR_EYE_HEIGHT * AvGetHeight(agent);
    p.z += lift;
    const bool engaged = GmCamIsEngaged(*state);
    const bool aligned = GmCamIsAligned(*state);
    m_autoFace = engaged ? (m_autoFace || aligned) : aligned;
    if (!partner) {
        if (engaged && m_autoFace)
            CharCliSetHeading(facing.x, facing.y);
        state->maxDistance = PAIR_ALONE_MAX;
        state->minDistance = PAIR_ALONE_MIN;
        GmCamStateFollow(state, elapsed, PAIR_TENSION, p, facing, GmCamGetFov());
        return 1;
    }
    state->maxDistance = PAIR_MAX;
    state->minDistance = PAIR_MIN;
    CVector3 q;
    AvGetPosition(&q, partner);
    q.z += lift;
    const CVector3 middle = (p + q) * 0.5f;
    const float c = std::cos(PAIR_TURN), s = std::sin(PAIR_TURN);
    const CVector2 d{(q.x - p.x) * c - (q.y - p.y) * s, (q.y - p.y) * c + (q.x - p.x) * s};
    if (engaged && GmCamInputSettled(*state))
        GmCamStateFaceDirection(state, d);
    GmCamStateFollow(state, elapsed, PAIR_TENSION, middle, d, GmCamGetFov());
    return 1;
}
