// The controlled character's turning: the turn check that faces it to its
// heading when it stands, the velocity check that takes the heading from
// its movement, keyboard rotation, and the heading reports (message 70).
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/calllog.h"
#include "base/rtl/math.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"
#include "qv/char/charpool.h"

namespace {

// Faces the controlled character to its heading through two one-shot checks that share one timer.
// A bit in m_timerFlags marks each check as armed, and the same index in m_checkDue holds its
// time. The arm methods set both, and OnTimer clears the bit and runs the check, which may arm
// itself again. The velocity check copies movement into m_heading and arms the turn check, which
// keeps waiting until the character stands with no rotation key held. Keyboard rotation bypasses
// the timer and shares only the last sent heading.
constexpr float CHAR_PI = 3.14159265358979f;
constexpr float CHAR_TURN_RATE_FULL = 2.0f * CHAR_PI / 3.0f;
constexpr uint32_t CHAR_TIMER_TURN = 0x1;
constexpr uint32_t CHAR_TIMER_VELOCITY = 0x2;

bool CharStanding(uint32_t agent) {
    CVector2 velocity;
    AgentGetVelocity(&velocity, agent);
    return velocity.x == 0 && velocity.y == 0;
}

float CharFacingAngle(uint32_t agent) {
    CVector2 direction;
    AgentGetDirection(&direction, agent);
    return std::atan2(direction.y, direction.x);
}

// Keeps the pair it sends, so that CharCliCharRotate can tell whether a later one is new.
void CharSendHeading(CCharCliChar* character, float target, float fraction) {
    character->m_lastSentHeading[0] = target;
    character->m_lastSentHeading[1] = fraction;
    CharMsgSend70(CallLogBits(target), CallLogBits(fraction));
}

void CharTurnCheck(CCharCliChar* character) {
    ASSERT_TEXT(character->m_flags & CHAR_FLAG_CONTROLLED, "m_flags & FLAG_CONTROLLED");
    // A heading of (0, 0) means none. Returning here leaves the check disarmed until something
    // arms it again.
    if ((character->m_flags & CHAR_FLAG_NPC_1000) || !(character->m_flags & CHAR_FLAG_AUTO_TURN) ||
        (character->m_heading[0] == 0 && character->m_heading[1] == 0))
        return;
    const uint32_t agent = character->m_agent;
    if (!(character->m_status & CHAR_STATUS_FLAG_DEAD) && !(character->m_flags & CHAR_FLAG_HELD) &&
        character->m_rotationInput == 0 && CharStanding(agent)) {
        const float a = std::atan2(character->m_heading[1], character->m_heading[0]);
        float diff = a - CharFacingAngle(agent);
        // Takes the shorter way round: a heading of 3.0 and a facing of -3.0 differ by 6.0, which
        // becomes -0.28.
        if (diff > CHAR_PI)
            diff -= 2 * CHAR_PI;
        else if (diff < -CHAR_PI)
            diff += 2 * CHAR_PI;
        float f = std::fabs(diff) / CHAR_TURN_RATE_FULL;
        // Below 60 degrees the rate shrinks with the angle, so the turn takes half a second: 30
        // degrees gives 0.25, doubled to 0.5, or 60 degrees a second. Under 6 degrees f is below
        // 0.1 and no turn is made.
        f = f < 0.5f ? f * 2 : 1.0f;
        if (f < 0.1f)
            return;
        AgentRotateTo(agent, a, CHAR_TURN_RATE_FULL * f, 0);
        CharSendHeading(character, a, f);
        return;
    }
    // Not free to turn yet, so look again later. When dead or held, ArmTurnCheck refuses and the
    // polling ends.
    character->ArmTurnCheck();
}

void CharVelocityCheck(CCharCliChar* character, uint32_t now) {
    ASSERT_TEXT(character->m_flags & CHAR_FLAG_CONTROLLED, "m_flags & FLAG_CONTROLLED");
    const uint32_t agent = character->m_agent;
    CVector2 velocity;
    AgentGetVelocity(&velocity, agent);
    if (!(character->m_status & CHAR_STATUS_FLAG_DEAD) && character->m_pathMode == 1 &&
        (velocity.x != 0 || velocity.y != 0)) {
        character->m_heading[0] = velocity.x;
        character->m_heading[1] = velocity.y;
        character->ArmTurnCheck();
        character->m_velocityStamp = now;
    }
    // Movement renews the stamp, so polling outlasts it by the window. The signed difference stays
    // right when the millisecond clock wraps.
    if (int32_t(now - character->m_velocityStamp) < int32_t(CHAR_VELOCITY_WINDOW_MS))
        character->ArmVelocityCheck();
}

}  // namespace

void CCharCliChar::ArmTurnCheck() {
    // A check already armed keeps its due time, so a stream of new headings can't postpone it.
    if ((m_timerFlags & CHAR_TIMER_TURN) || (m_status & CHAR_STATUS_FLAG_DEAD) || (m_flags & CHAR_FLAG_HELD) ||
        !(m_flags & CHAR_FLAG_CONTROLLED))
        return;
    m_timerFlags |= CHAR_TIMER_TURN;
    m_checkDue[0] = AgentTimerGetTime() + CHAR_TURN_CHECK_MS;
    Reschedule();
}

void CCharCliChar::ArmVelocityCheck() {
    if ((m_timerFlags & CHAR_TIMER_VELOCITY) || (m_status & CHAR_STATUS_FLAG_DEAD) ||
        !(m_flags & CHAR_FLAG_CONTROLLED))
        return;
    m_timerFlags |= CHAR_TIMER_VELOCITY;
    m_checkDue[1] = AgentTimerGetTime() + CHAR_VELOCITY_CHECK_MS;
    Reschedule();
}

void CCharCliChar::Reschedule() {
    CharPoolScheduleTimer(this, m_timerFlags, 2, m_checkDue);
}

void CCharCliChar::OnTimer() {
    const uint32_t now = AgentTimerGetTime();
    // The checks set bits in m_timerFlags as they run; the copy leaves those for a later call.
    const uint32_t due = m_timerFlags;
    for (unsigned check = 0; check < 2; ++check) {
        if (!(due >> check & 1) || int32_t(now - m_checkDue[check]) < 0)
            continue;
        // Cleared before the check runs, or its own attempt to arm again would be taken for
        // already armed.
        m_timerFlags &= ~(1u << check);
        if (check == 0)
            CharTurnCheck(this);
        else
            CharVelocityCheck(this, now);
    }
    Reschedule();
}

void CharCliCharSetHeading(CCharCliChar* character, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    character->m_heading[0] = x;
    character->m_heading[1] = y;
    character->ArmTurnCheck();
}

void CharCliCharSetAutoTurn(CCharCliChar* character, bool on) {
    // An armed check isn't cancelled; it finds the flag gone and ends.
    if (!on) {
        character->m_flags &= ~CHAR_FLAG_AUTO_TURN;
        return;
    }
    character->m_flags |= CHAR_FLAG_AUTO_TURN;
    if (!ManagerTestFlags(MANAGER_FLAG_CINEMATIC))
        character->ArmTurnCheck();
}

void CharCliCharRotate(CCharCliChar* character, float rotation) {
    if ((character->m_status & CHAR_STATUS_FLAG_DEAD) || (character->m_flags & CHAR_FLAG_HELD) ||
        !(character->m_flags & CHAR_FLAG_CONTROLLED)) {
        character->m_rotationInput = 0;
        return;
    }
    if (character->m_flags & CHAR_FLAG_NPC_1000)
        return;
    // While this is not 0, CharTurnCheck waits instead of turning against the key.
    character->m_rotationInput = rotation;
    const uint32_t agent = character->m_agent;
    float target, fraction;
    if (rotation == 0) {
        target = CharFacingAngle(agent);
        fraction = 1;
        AgentStopRotation(agent, 0);
    } else {
        // A held key has no angle to reach; the target's sign gives the direction and fraction the
        // speed.
        target = rotation > 0 ? CHAR_POINT_NONE : -CHAR_POINT_NONE;
        fraction = std::fabs(rotation);
        AgentRotateTo(agent, target, fraction * CHAR_TURN_RATE_FULL, 0);
    }
    // Repeated input with the same target and fraction is sent once, and nothing is sent while
    // moving.
    if (CharStanding(agent) &&
        (target != character->m_lastSentHeading[0] || fraction != character->m_lastSentHeading[1]))
        CharSendHeading(character, target, fraction);
}

void CharCliCharHalt(CCharCliChar* character) {
    AgentStop(character->m_agent, 0);
}
