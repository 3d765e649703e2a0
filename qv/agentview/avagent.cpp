/*
 * Turns an engine agent's point, direction and state into what a view shows. Update runs Turn,
 * takes over the agent's point, asks QueryGround for the height and re-places the model only if
 * something changed; it ends with the near state and the mark. Changes of state that can affect a
 * nameplate go through SetState, which compares the word before and after and broadcasts the
 * difference, so writing such a bit straight into m_state would leave the interface stale. Picking
 * and floating texts only read the position, cylinders and opacity these steps leave behind.
 */
#include "qv/agentview/avagent.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avselect.h"
#include "engine/map/mapoverlay.h"
#include "qv/const/constskill.h"

namespace {

constexpr float kAvInfinity = INFINITY;

// The model's bounding cylinder of index: its radius and its height, top
// minus bottom (a file still loading has the skeleton's default).
AvCylinder AvModelCylinder(HModel model, unsigned index) {
    float radius = 0, top = 0, bottom = 0;
    ModelGetCylinder(model, index, &radius, &top, &bottom);
    return {radius, top - bottom};
}

// The order matters when both bits are set: a selected view under the pointer gets -4, not -5.
int AvNameplateStyle(uint32_t state) {
    if (state & AV_STATE_HIGHLIGHTED)
        return -4;
    if (state & AV_STATE_SELECTED)
        return -5;
    return -6;
}

float AvDot3(const CVector3& a, const CVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

// Gives the raw altitude, without the one unit that CAvAgent::QueryGround takes off, and bypasses
// the view's cache.
float AvQueryGroundZ(const AgentPoint& point, float radius) {
    float altitude = 0;
    CVector3 normal;
    return MapQueryLoadedAltitude(MapPoint{point.x, point.y, point.plane}, radius, &altitude, &normal) ? altitude
                                                                                                      : 0;
}

// The tests run by priority. Hidden beats everything, then any bit of 0x598 (name mask, secondary,
// selected, highlighted, pick candidate) gives a full plate. The near name mask counts only when
// none of those is set, and then yields an ambient plate.
AvNameplateClassResult AvNameplateClass(uint32_t state) {
    if (state & AV_STATE_HIDDEN)
        return {false, false};
    if (state & AV_STATE_NAMEPLATE_SHOWN)
        return {true, false};
    if ((state & AV_STATE_NEAR_NAME_MASK) && (state & AV_STATE_NEAR) && !(state & AV_STATE_NOT_MINE))
        return {true, true};
    return {false, false};
}

// ---------------------------------------------------------------- lifetime

CAvAgent::CAvAgent(uint32_t agent, uint32_t type) : m_agent(agent), m_type(type) {
    m_tag.owner[0] = m_tag.owner[1] = -1;
    // Infinity equals no finite coordinate, so the first QueryGround cannot take the empty cache
    // for a hit.
    m_altitudeCache = {kAvInfinity, kAvInfinity, 0xFFFFFFFF, 0};
    // Agent 0 keeps the field defaults and never reads the engine; the hidden bit below is not set
    // for it either.
    if (!agent)
        return;
    AgentPoint p;
    AgentGetPoint(&p, agent);
    m_position = {p.x, p.y, 0};
    m_plane = p.plane;
    CVector2 velocity;
    AgentGetVelocity(&velocity, agent);
    m_velocity = {velocity.x, velocity.y, 0};
    AgentGetDirection(&m_facing, agent);
    // A zero direction becomes +x, because UpdateOrientation divides by the squared length of the
    // facing.
    if (m_facing.x == 0 && m_facing.y == 0)
        m_facing = {1, 0};
    m_facingAngle = std::atan2(m_facing.y, m_facing.x);
    m_forward = {m_facing.x, m_facing.y, 0};
    m_up = {0, 0, -1};
    m_groundNormal = {0, 0, -1};
    // Written straight into the word: no plate has been announced yet, so there is nothing to
    // broadcast.
    if (!ManagerAgentsVisible())
        m_state |= AV_STATE_HIDDEN;
}

CAvAgent::~CAvAgent() {
    // Whoever put the view on the target-cycle list must take it off before destroying it.
    ASSERT_TEXT(!m_selectLink.IsLinked(), "!m_selectLink.IsLinked()");
    HandleCloseSafe(m_model);
    m_model = nullptr;
    CloseMark();
    // The state alone decides here, so the clear message goes out even if GetNameplate had no text
    // and no plate was sent.
    if (AvNameplateClass(m_state).shown) {
        uint32_t agent = m_agent;
        FrameBroadcastMsg(UI_MSG_AGENT_NAME_CLEAR, &agent, nullptr);
    }
    m_typeLink.Unlink();
    m_tag.tags.UnlinkAll();
}

// ---------------------------------------------------------------- virtual defaults

void CAvAgent::GetMarkStyle(bool, AvMarkStyle* out) {
    *out = {0, 2};
}

void CAvAgent::GetNameplate(AvNameplate* out, AvHighlight* highlight) {
    *out = {};
    if (highlight)
        *highlight = {};
}

bool CAvAgent::Filter(uint32_t mask, float* penalty) {
    *penalty = 0;
    // One shared bit is enough. AV_TYPE_CHAR (219) has several bits set, so a mask holding any one
    // of them accepts characters.
    return (mask & m_type) != 0;
}

// ---------------------------------------------------------------- per frame

void CAvAgent::Update(float elapsed) {
    // Turning comes first because UpdateOrientation below builds on the new facing.
    bool turned = Turn(elapsed);
    AgentPoint p;
    AgentGetPoint(&p, m_agent);
    CVector3 normal;
    bool moved = false;
    if (p.x != m_position.x || p.y != m_position.y) {
        CVector2 velocity;
        AgentGetVelocity(&velocity, m_agent);
        // Averaging with the previous value smooths the speed: from 0 towards a steady 100 it
        // gives 50, 75, 87.5.
        m_velocity.x = (m_velocity.x + velocity.x) / 2;
        m_velocity.y = (m_velocity.y + velocity.y) / 2;
        m_plane = p.plane;
        m_position.x = p.x;
        m_position.y = p.y;
        m_position.z = QueryGround(p, &normal);
        moved = true;
    } else if (m_velocity.x != 0 || m_velocity.y != 0 || m_velocity.z != 0 || p.plane != 0) {
        // The agent stands still. On plane 0 this runs once, since clearing the velocity ends the
        // condition; on other planes it runs every frame and relies on QueryGround's cache to stay
        // cheap.
        m_velocity = {0, 0, 0};
        m_plane = p.plane;
        m_position.x = p.x;
        m_position.y = p.y;
        m_position.z = QueryGround(p, &normal);
        moved = true;
    } else {
        // A view that only turned still needs a normal to orient by, so it takes the last one
        // found.
        normal = m_groundNormal;
    }
    if ((turned || moved) && m_model) {
        UpdateOrientation(normal);
        PlaceModel();
    }
    // The distance to the focus includes height. Crossing 1500 units flips the bit through
    // SetState, which is what makes ambient nameplates come and go.
    CVector3 d = m_position - ManagerGetFocusPoint();
    bool isNear = MathMagnitudeSq(d) < AV_NEAR_DISTANCE_SQ;
    if (isNear != ((m_state & AV_STATE_NEAR) != 0))
        SetState(AV_STATE_NEAR, isNear);
    if (m_hasMark)
        PlaceMark();
}

void CAvAgent::PlaceMark() {
    // The record is updated even without an overlay, so GetMark stays right when there is no ring
    // to move.
    m_mark.x = m_position.x;
    m_mark.y = m_position.y;
    m_mark.plane = m_plane;
    m_mark.facing = m_facing;
    if (m_markOverlay)
        MapOverlaySetPosition(m_markOverlay, AgentPoint{m_position.x, m_position.y, m_plane, 0},
                              CVector2{m_facing.y, m_facing.x});
}

void CAvAgent::CloseMark() {
    m_hasMark = false;
    HandleCloseSafe(m_markOverlay);
    m_markOverlay = nullptr;
}

// Returns whether the facing changed. The rate is proportional to the angle left, with a floor: a
// quarter turn (1.571) gives rate 10, so elapsed 0.05 turns by 0.5; below about 0.785 the floor of
// 5 takes over.
bool CAvAgent::Turn(float elapsed) {
    CVector2 target;
    AgentGetDirection(&target, m_agent);
    if (target.x == 0 && target.y == 0)
        target = {1, 0};
    if (target.x == m_facing.x && target.y == m_facing.y) {
        m_state &= ~(AV_STATE_TURN_LEFT | AV_STATE_TURN_RIGHT);
        return false;
    }
    float targetAngle = std::atan2(target.y, target.x);
    float d = AvWrapAngle(targetAngle - m_facingAngle);
    if (-AV_TURN_SNAP < d && d < AV_TURN_SNAP) {
        // Copying the target exactly lets the equality test above succeed next time; a facing
        // rebuilt from cosine and sine might never match it.
        m_facing = target;
        m_facingAngle = targetAngle;
    } else {
        float rate = d * AV_TURN_RATE_SCALE;
        float step;
        if (d > 0) {
            rate = rate < AV_TURN_RATE_MIN ? AV_TURN_RATE_MIN : rate;
            step = elapsed * rate;
            // Capping the step at the remaining angle keeps a long frame from swinging past the
            // target.
            step = step > d ? d : step;
        } else {
            rate = rate > -AV_TURN_RATE_MIN ? -AV_TURN_RATE_MIN : rate;
            step = elapsed * rate;
            step = step < d ? d : step;
        }
        m_facingAngle = AvWrapAngle(m_facingAngle + step);
        m_facing = {std::cos(m_facingAngle), std::sin(m_facingAngle)};
    }
    // The snapping call still reports a turn; the bits are cleared by the next call that finds the
    // facings equal.
    m_state |= d > 0 ? AV_STATE_TURN_LEFT : AV_STATE_TURN_RIGHT;
    return true;
}

float CAvAgent::QueryGround(const AgentPoint& point, CVector3* normal) {
    // The cache is keyed on x, y and plane. Off plane 0 a failed lookup also forces a new query,
    // even at the cached point.
    bool again = point.x != m_altitudeCache.x || point.y != m_altitudeCache.y ||
                 point.plane != m_altitudeCache.plane ||
                 (point.plane != 0 && (m_state & AV_STATE_NO_GROUND));
    if (again) {
        float altitude = 0;
        CVector3 n = {0, 0, -1};
        // Without a map the views find no ground and keep z.
        if (MapQueryLoadedAltitude(MapPoint{point.x, point.y, point.plane}, m_cylinders[1].radius * 0.25f, &altitude,
                                   &n)) {
            m_altitudeCache = point;
            m_state &= ~AV_STATE_NO_GROUND;
            m_groundNormal = n;
            m_groundZ = altitude - 1;
        } else {
            // A failure leaves the cache key, normal and height alone: the caller gets the last
            // ground found, and a point that differs from the key is tried again on the next call.
            m_state |= AV_STATE_NO_GROUND;
        }
    }
    if (normal)
        *normal = m_groundNormal;
    return m_groundZ;
}

// Picks one of three postures: up along the normal, a lean along the facing, or upright. Flag 8 of
// the skeleton selects the lean, and ground alignment takes precedence over it.
void CAvAgent::UpdateOrientation(const CVector3& normal) {
    m_forward = {m_facing.x, m_facing.y, 0};
    m_up = {0, 0, -1};
    if (m_state & AV_STATE_GROUND_ALIGN) {
        m_up = normal;
    } else if (m_model && (ModelGetSkeletonFlags(m_model) & 8)) {
        // Lean forwards and backwards with the slope, never sideways.
        float lengthSq = MathMagnitudeSq(m_forward);
        // Projects the normal onto the facing, then solves z so that up has length 1. Normal (0.6,
        // 0, -0.8) with facing (1, 0) gives k 0.6, rest 0.64 and up (0.6, 0, -0.8); with facing
        // (0, 1) k is 0 and up stays (0, 0, -1).
        float k = AvDot3(m_forward, normal) / lengthSq;
        CVector3 u = m_forward * k;
        float rest = 1 - MathMagnitudeSq(u);
        // Rounding can push the rest slightly below zero, which the square root must not see.
        rest = rest < 0 ? 0 : rest;
        m_up = {u.x, u.y, -MathFastSqrt(rest)};
    } else {
        // Upright needs no more work: the flat forward is already perpendicular to up.
        return;
    }
    // Forward is rebuilt as up x side so that it is perpendicular to the tilted up: up (0.6, 0,
    // -0.8) with facing (1, 0) gives (0.8, 0, 0.6), pointing downhill.
    CVector3 side = {-m_facing.y, m_facing.x, 0};
    CVector3 forward;
    MathCross(&forward, m_up, side);
    // With ground alignment up may also tilt sideways, which makes the product shorter than 1, so
    // it is scaled back.
    float lengthSq = MathMagnitudeSq(forward);
    float scale = MathFastRecipSqrt(lengthSq);
    m_forward = forward * scale;
}

void CAvAgent::PlaceModel() {
    // The orientation's rows are right (forward x up), forward and up; the
    // model system derives right from the other two.
    ModelSetPosition(m_model, m_position, m_forward, m_up);
}

// The vertical part comes from the height over the ground, not from m_velocity.z: a view held 5
// units above it reports -50, and one standing on it 0.
void CAvAgent::GetVelocity(CVector3* out) const {
    *out = {m_velocity.x, m_velocity.y, (m_position.z - m_groundZ) / 0.1f};
}

void CAvAgent::GetAttachPoint(uint32_t key, CVector3* out) const {
    // If the view is not drawn or its model lacks the point, the answer is the middle of the body,
    // half the height above the feet.
    if ((m_state & AV_STATE_DRAWN) && AvFindActionPoint(m_model, key, out))
        return;
    *out = {m_position.x, m_position.y, m_position.z - m_cylinders[1].height / 2};
}

// ---------------------------------------------------------------- model

void CAvAgent::SetModel(HModel model) {
    HandleCloseSafe(m_model);
    // The view holds its own duplicate, so the caller still has to close the handle it passed.
    m_model = model ? HandleDuplicate(model) : nullptr;
    if (!m_model)
        return;
    // Cylinders are stored already scaled. They must be filled before QueryGround, whose query
    // radius is a quarter of cylinder 1's.
    for (unsigned i = 0; i < 3; ++i) {
        AvCylinder c = AvModelCylinder(m_model, i);
        m_cylinders[i] = {c.radius * m_scale, c.height * m_scale};
    }
    AgentPoint p = {m_position.x, m_position.y, m_plane, 0};
    m_position.z = QueryGround(p, nullptr);
    UpdateOrientation(m_groundNormal);
    PlaceModel();
    // UpdateFade sends an opacity only when it changes, so a model put on an already faded view
    // has to be given it here.
    if (m_opacity != 255)
        ModelSetOpacity(m_model, m_opacity);
}

void CAvAgent::ReleaseModel() {
    ASSERT_TEXT(m_model, "m_model");
    ManagerDeferModelRelease(m_model);
    m_model = nullptr;
}

void CAvAgent::SetScale(float scale, bool applyToModel) {
    if (scale == 0)
        scale = 1;
    // The cylinders already contain the old scale, so only the ratio is applied: going from 2 to 3
    // multiplies by 1.5. Turning 0 into 1 above keeps m_scale usable as a divisor.
    float factor = scale / m_scale;
    for (AvCylinder& c : m_cylinders) {
        c.radius *= factor;
        c.height *= factor;
    }
    m_scale = scale;
    if (applyToModel && m_model)
        ModelSetScale(m_model, scale);
}

void CAvAgent::SetGroundAlign(bool on) {
    if (on == ((m_state & AV_STATE_GROUND_ALIGN) != 0))
        return;
    // The toggle is correct only because the test above has shown that the bit differs.
    m_state ^= AV_STATE_GROUND_ALIGN;
    AgentPoint p = {m_position.x, m_position.y, m_plane, 0};
    CVector3 normal;
    m_position.z = QueryGround(p, &normal);
    // Done at once, because Update would not re-orient an agent that neither moves nor turns.
    UpdateOrientation(normal);
    if (m_model)
        PlaceModel();
}

void CAvAgent::UpdateFade() {
    float d = AvGetCameraDistance(m_position);
    if (d > AV_FADE_DISTANCE) {
        // Opacity 0 also turns off picking and hit tests, so a view beyond the fade distance
        // cannot be chosen.
        if (m_opacity != 0) {
            m_opacity = 0;
            if (m_model)
                ModelSetOpacity(m_model, 0);
        }
        return;
    }
    // During a cinematic the view's own limit gives way to full opacity, unless the keep-alpha bit
    // holds it.
    uint32_t b = m_opacityLimit;
    if (ManagerTestFlags(MANAGER_FLAG_CINEMATIC) && !(m_state & AV_STATE_KEEP_ALPHA))
        b = 255;
    uint32_t c = b;
    if (d > AV_FADE_START) {
        // The fade is scaled to the limit: at distance 4875 with limit 200 it is 125 * 200 / 250 =
        // 100, leaving 100. The comparison below keeps the unsigned subtraction from wrapping.
        uint32_t fade = uint32_t(std::lround((d - AV_FADE_START) * float(b) / AV_FADE_RANGE));
        c = fade >= b ? 0 : b - fade;
    }
    if (c != m_opacity) {
        m_opacity = uint8_t(c);
        if (m_model)
            ModelSetOpacity(m_model, c);
    }
}

// ---------------------------------------------------------------- state and nameplates

void CAvAgent::SetState(uint32_t bits, bool on) {
    uint32_t old = m_state;
    uint32_t now = on ? old | bits : old & ~bits;
    if (now == old)
        return;
    // Stored before the broadcast, which reads the new word from m_state and the old one from its
    // argument.
    m_state = now;
    BroadcastNameplate(old);
}

void CAvAgent::BroadcastNameplate(uint32_t oldState) {
    AvNameplateClassResult before = AvNameplateClass(oldState);
    AvNameplateClassResult after = AvNameplateClass(m_state);
    if (before.shown && !after.shown) {
        uint32_t agent = m_agent;
        FrameBroadcastMsg(UI_MSG_AGENT_NAME_CLEAR, &agent, nullptr);
        return;
    }
    int style = AvNameplateStyle(m_state);
    // Silent when style and class stay the same: selecting a highlighted view keeps style -4 and a
    // full plate, so no message is sent.
    if (style == AvNameplateStyle(oldState) && before.shown == after.shown && before.ambient == after.ambient)
        return;
    if (after.shown)
        SendNameplate(before.shown, after.ambient);
}

void CAvAgent::ResendNameplate() {
    const AvNameplateClassResult now = AvNameplateClass(m_state);
    // Passing true for the earlier state makes this an update message, not a first showing.
    if (now.shown)
        SendNameplate(true, now.ambient);
}

void CAvAgent::SendNameplate(bool shownBefore, bool ambient) {
    const int style = AvNameplateStyle(m_state);
    bool highlighted = (m_state & AV_STATE_HIGHLIGHTED) != 0;
    bool selected = (m_state & AV_STATE_SELECTED) != 0;
    AvNameplate plate{};
    AvHighlight highlight{};
    // The title is asked for only while highlighted; otherwise the zeroed record sends a null
    // text.
    GetNameplate(&plate, highlighted ? &highlight : nullptr);
    if (!plate.text)
        return;
    AvMsgNameplate msg{};
    msg.agent = m_agent;
    // The flag is 0 only for an ambient plate that is not marked always.
    msg.flag = msg.flag2 = (plate.always || !ambient || selected) ? 1 : 0;
    msg.text = plate.text;
    msg.style = style;
    msg.color = ambient && !selected ? plate.ambientColor : plate.color;
    msg.extra = plate.extra;
    msg.highlighted = highlighted ? 0x100 : 0;
    msg.highlightText = highlight.text;
    msg.highlightColor = highlight.color;
    msg.highlightLast = highlight.last;
    FrameBroadcastMsg(shownBefore ? UI_MSG_AGENT_NAME_UPDATE : UI_MSG_AGENT_NAME, &msg, nullptr);
}

// ---------------------------------------------------------------- marks

void CAvAgent::SetHighlighted(bool on) {
    if (on == ((m_state & AV_STATE_HIGHLIGHTED) != 0))
        return;
    bool selected = (m_state & AV_STATE_SELECTED) != 0;
    // The controlled agent's own model never glows under the pointer.
    if (m_model && m_agent != ManagerGetControlledAgent()) {
        if (on)
            ModelEffectAdd(m_model, AV_EFFECT_HIGHLIGHT);
        else
            ModelEffectRemove(m_model, AV_EFFECT_HIGHLIGHT);
    }
    if (on) {
        // A selected view keeps its selection mark while the pointer comes and goes.
        if (!selected)
            CreateMark(false);
        SetState(AV_STATE_HIGHLIGHTED, true);
    } else {
        if (!selected)
            CloseMark();
        SetState(AV_STATE_HIGHLIGHTED, false);
    }
}

void CAvAgent::SetSelected(bool on) {
    if (on == ((m_state & AV_STATE_SELECTED) != 0))
        return;
    if (on) {
        // CreateMark does nothing while agents are hidden, so the highlight mark has to be closed
        // separately.
        CloseMark();
        CreateMark(true);
        SetState(AV_STATE_SELECTED, true);
    } else {
        SetState(AV_STATE_SELECTED, false);
        CloseMark();
        // Still under the pointer, so the highlight mark that selecting replaced comes back.
        if (m_state & AV_STATE_HIGHLIGHTED)
            CreateMark(false);
    }
}

void CAvAgent::CreateMark(bool selected) {
    if (!ManagerAgentsVisible())
        return;
    AvMarkStyle style;
    GetMarkStyle(selected, &style);
    // Position and facing are placeholders until PlaceMark fills them in below.
    m_mark = {style, selected, m_cylinders[1].radius, 0, 0, 0, {1, 0}};
    m_hasMark = true;
    HandleCloseSafe(m_markOverlay);
    m_markOverlay = AvSelectCreateMark(m_mark.radius, style.art);
    PlaceMark();
    if (m_markOverlay)
        MapOverlaySetColor(m_markOverlay, style.color);
}

// ---------------------------------------------------------------- picking

bool CAvAgent::PickTest(const CVector3& origin, const CVector3& direction, float* distance) {
    // With z down the feet are the larger value: z 100 and height 80 span from 100 up to 20.
    return PickSpan(origin, direction, distance, m_position.z, m_position.z - m_cylinders[1].height);
}

bool CAvAgent::PickSpan(const CVector3& origin, const CVector3& direction, float* distance, float zLow,
                        float zHigh) const {
    return PickSpan(origin, direction, distance, zLow, zHigh, m_cylinders[1].radius);
}

bool CAvAgent::PickSpan(const CVector3& origin, const CVector3& direction, float* distance, float zLow,
                        float zHigh, float radius) const {
    if (m_opacity == 0)
        return false;
    float t0, t1;
    if (!AvRayHitsCylinder({origin.x, origin.y}, {direction.x, direction.y}, {m_position.x, m_position.y},
                           radius, &t0, &t1))
        return false;
    // t0 and t1 are where the ray enters and leaves the circle seen from above, in multiples of
    // direction. The ray is dropped if both lie beyond the nearest hit so far.
    if (t0 > *distance && t1 > *distance)
        return false;
    float z0 = origin.z + t0 * direction.z;
    float z1 = origin.z + t1 * direction.z;
    // A miss needs both crossings above the top or both below the feet. For a span of 100 to 20,
    // heights 10 and 15 miss, while 10 and 50 hit because the ray drops through the top.
    if ((z0 <= zHigh && z1 <= zHigh) || (z0 >= zLow && z1 >= zLow))
        return false;
    *distance = t0;
    return true;
}

bool CAvAgent::HitCylinder(const CVector3& o, const CVector3& v, float length, float widening) const {
    if (m_opacity == 0)
        return false;
    // The direction needs a horizontal part; a vertical one trips the assertion.
    float denom = v.x * v.x + v.y * v.y;
    ASSERT_TEXT(denom != 0, "denom");
    const CVector3& p = m_position;
    // The point of closest approach seen from above. From (0, 0) along (1, 0, 0) to a view at
    // (100, 25), t is 100 and across is 25; widening 0.1 gives g 10, so a radius of 20 reaches 30
    // and the test passes.
    float t = -(v.x * (o.x - p.x) + v.y * (o.y - p.y)) / denom;
    if (t > length)
        return false;
    float g = t * widening;
    float across = std::fabs(v.x * (o.y - p.y) - v.y * (o.x - p.x)) / denom;
    if (g + m_cylinders[1].radius < across)
        return false;
    float z = o.z + t * v.z;
    // The same margin g extends the height range at both ends.
    return p.z - m_cylinders[1].height - g <= z && z <= p.z + g;
}

bool CAvAgent::HitGeometry(HGrModel entry, const CVector3& origin, const CVector3& direction,
                           float* distance) const {
    // Tests the geometry of the given entry, not the cylinder, and so requires the drawn bit as
    // well as some opacity.
    if (m_opacity == 0 || !(m_state & AV_STATE_DRAWN))
        return false;
    return GrModelIntersectRay(entry, origin, direction, 0.01f, distance, 0) != 0;
}

// ---------------------------------------------------------------- floating texts

bool CAvAgent::FloatTextAllowed() const {
    // Checks the opacity limit rather than the current opacity, so a view fading in the last 250
    // units still posts texts.
    return ManagerAgentsVisible() && AvGetCameraDistance(m_position) <= AV_FADE_DISTANCE &&
           m_opacityLimit >= 2;
}

void CAvAgent::PostText(const char16_t* text, uint32_t color, uint32_t style) const {
    ASSERT_TEXT(text, "text");
    if (!FloatTextAllowed())
        return;
    AvMsgFloatText msg = {m_agent, text, color, style};
    FrameBroadcastMsg(UI_MSG_AGENT_FLOAT_TEXT, &msg, nullptr);
}

void CAvAgent::PostNumber(int32_t value, uint32_t a, uint32_t b) const {
    if (!FloatTextAllowed())
        return;
    AvMsgFloatNumber msg = {m_agent, value, a, b};
    FrameBroadcastMsg(UI_MSG_AGENT_FLOAT_NUMBER, &msg, nullptr);
}

void CAvAgent::PostSkillText(uint32_t skill) const {
    if (!FloatTextAllowed())
        return;
    // The value carries the text id of the skill's name, not an amount; the preference only
    // switches the last word between 2 and 1.
    AvMsgFloatNumber msg = {m_agent, int32_t(ConstSkillGet(skill)->nameTextId), 7,
                            ManagerGetSkillTextPref() ? 2u : 1u};
    FrameBroadcastMsg(UI_MSG_AGENT_FLOAT_NUMBER, &msg, nullptr);
}

void CAvAgent::PostDamage(int32_t value, uint32_t a, uint32_t b) const {
    if (!FloatTextAllowed())
        return;
    // Same record as PostNumber; only the message id tells the receiver them apart.
    AvMsgFloatNumber msg = {m_agent, value, a, b};
    FrameBroadcastMsg(UI_MSG_AGENT_FLOAT_MODEL_TEXT, &msg, nullptr);
}
