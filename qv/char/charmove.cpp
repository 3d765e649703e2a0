// The controlled character's moves: keyboard moves along a traced straight
// line, point moves along a found path, and following the path point by
// point as the agent reaches each one.
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"

namespace {

constexpr unsigned CHAR_TRACE_POINTS = 9;
constexpr float CHAR_PATH_SEARCH_LIMIT = 10000.0f;

bool CharPointFinite(const AgentPoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// The points past the leading ones within a unit of start on its plane;
// none left (or a point that is no place): false.
bool CharSkipNear(const AgentPoint& start, const AgentPoint* points, unsigned count, unsigned* first) {
    unsigned i = 0;
    // The plane is compared first, so a point close by but on another plane is kept, and its
    // distance is not asked for.
    while (i < count && points[i].plane == start.plane && MapGetPathDistance(start, points[i], 1, true) <= 1)
        ++i;
    *first = i;
    for (unsigned k = i; k < count; ++k)
        if (!CharPointFinite(points[k]))
            return false;
    return i < count;
}

// Callers pass what lies behind the point already moved to. ClearPath comes first because the loop
// writes just the first count slots.
void CharTakePath(CCharCliChar* character, const AgentPoint* points, unsigned count) {
    character->ClearPath();
    for (unsigned i = 0; i < count; ++i) {
        ASSERT_TEXT(i < CHAR_PATH_POINTS, "index < arrsize(m_path)");
        character->m_path[i] = points[i];
    }
}

float CharSpeedOfType(uint32_t moveType) {
    if (moveType >= 4 && moveType <= 6)
        return 0.66f;
    if (moveType == 7 || moveType == 8)
        return 0.75f;
    return 1.0f;
}

float CharClamp(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Shared ending of both moves, for the controlled character only. The 1 tells the caller that the
// move was dealt with, also when it ended in a stop.
uint32_t CharMoveEnd(CCharCliChar* character) {
    CharCliContext* context = CharCliCtx();
    ASSERT_TEXT(character == context->playerControlledChar, "this == context->playerControlledChar");
    context->lastPosition = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};
    return 1;
}

}  // namespace

// Returns 0 when the trace gives no usable point, and CharCliMoveDirection then stops the
// character. Here direction sets the facing, while move is the offset to trace.
uint32_t CharCliCharMoveDirection(CCharCliChar* character, const AgentPoint& start,
                                  const CVector2& direction, const CVector2& move, uint32_t moveType) {
    const uint32_t agent = character->m_agent;
    if ((character->m_status & (CHAR_STATUS_STILL | CHAR_STATUS_DEAD)) ||
        (character->m_flags & CHAR_FLAG_HELD)) {
        AgentStop(agent, 0);
        return CharMoveEnd(character);
    }
    AgentPoint points[CHAR_TRACE_POINTS];
    unsigned count = 0;
    MapTraceMove(start, move, 0, CHAR_TRACE_POINTS, &count, points);
    if (count > CHAR_TRACE_POINTS)
        count = CHAR_TRACE_POINTS;
    unsigned first = 0;
    // Leaving here changes no field of the character: facing, move type and path stay as they
    // were.
    if (!count || !CharSkipNear(start, points, count, &first))
        return 0;
    const float dx = direction.x - character->m_moveDirection[0];
    const float dy = direction.y - character->m_moveDirection[1];
    // For unit vectors 0.0003 is a turn of about one degree (0.0173 squared). Below that the
    // stored direction stays, so small turns add up: two steps of 0.01 to one side give 0.02
    // squared, 0.0004, and the facing is set.
    if (dx * dx + dy * dy >= 0.0003f || moveType != character->m_moveType) {
        character->m_moveDirection[0] = direction.x;
        character->m_moveDirection[1] = direction.y;
        character->m_moveType = moveType;
        AgentSetFacing(agent, direction, moveType);
    }
    // Kept without the slowdown below, since CharCliCharFollowPath works that out anew for each
    // point.
    character->m_speedFactor = CharSpeedOfType(moveType);
    // A keyboard move is no path move: its heading is the one the player
    // steers by, which the velocity check must not take from the motion
    // (a sidestep or a step back would turn the character round).
    character->m_pathMode = 0;
    CVector2 u;
    MathNormalize2(&u, {points[first].x - start.x, points[first].y - start.y});
    // The further the traced point lies off the wanted direction, the slower the move. Straight on
    // gives 1.01, cut to 1; 60 degrees off gives 0.51; a right angle gives 0.01, raised to 0.33 so
    // that the character still moves.
    const float s = CharClamp(u.x * character->m_moveDirection[0] + u.y * character->m_moveDirection[1] + 0.01f,
                              0.33f, 1.0f);
    // The agents take the move type as the facing of the move: 0 would
    // undo the facing just set.
    ++character->m_moveSequence;
    AgentMoveTo(agent, points[first], character->m_speedFactor * s, character->m_moveType,
                character->m_moveSequence);
    CharTakePath(character, points + first + 1, count - first - 1);
    return CharMoveEnd(character);
}

// Returns 0 for a point that is not finite or when no usable path is found. In the second case the
// velocity check, and for a target off the spot the heading and turn check, have already been
// renewed.
uint32_t CharCliCharMoveToPoint(CCharCliChar* character, const AgentPoint& target) {
    const uint32_t agent = character->m_agent;
    AgentPoint start;
    AgentGetPoint(&start, agent);
    if (!CharPointFinite(target) || !CharPointFinite(start))
        return 0;
    if (target.x != start.x || target.y != start.y) {
        CVector2 heading;
        MathNormalize2(&heading, {target.x - start.x, target.y - start.y});
        character->m_heading[0] = heading.x;
        character->m_heading[1] = heading.y;
        character->ArmTurnCheck();
    }
    character->m_velocityStamp = AgentTimerGetTime();
    character->ArmVelocityCheck();
    if ((character->m_status & CHAR_STATUS_STILL) || (character->m_flags & CHAR_FLAG_HELD)) {
        AgentStop(agent, 0);
    } else if (MapGetPathDistance(target, start, 1, true) > 1) {
        AgentPoint points[CHAR_TRACE_POINTS];
        unsigned count = 0;
        MapFindPath(start, target, CHAR_PATH_SEARCH_LIMIT, CHAR_TRACE_POINTS, &count, points);
        if (count > CHAR_TRACE_POINTS)
            count = CHAR_TRACE_POINTS;
        unsigned first = 0;
        if (!count || !CharSkipNear(start, points, count, &first))
            return 0;
        // CharCliCharFollowPath compares against this number, so an arrival from an earlier move
        // takes no point of this path.
        ++character->m_moveSequence;
        // Zero marks a path move: following it has no slowdown at corners, and the next keyboard
        // direction differs enough to set the facing again.
        character->m_moveDirection[0] = character->m_moveDirection[1] = 0;
        character->m_speedFactor = 1.0f;
        character->m_moveType = 1;
        character->m_pathMode = 1;
        AgentMoveTo(agent, points[first], 1.0f, 1, character->m_moveSequence);
        CharTakePath(character, points + first + 1, count - first - 1);
    }
    return CharMoveEnd(character);
}

// Works for whichever character is given, but the interface is told only about the controlled one.
void CharCliCharStop(CCharCliChar* character) {
    AgentStop(character->m_agent, 0);
    character->ClearPath();
    character->m_velocityStamp = AgentTimerGetTime();
    character->ArmVelocityCheck();
    if (character == CharCliCtx()->playerControlledChar)
        FrameBroadcastMsg(UI_MSG_CHAR_STOPPED, nullptr, nullptr);
}

// Notification 5: the agent reached a point of the path of this move.
void CharCliCharFollowPath(CCharCliChar* character, uint32_t sequence) {
    const AgentPoint next = character->m_path[0];
    // Another move's number, or a stored point that is not finite, ends the path here.
    if (sequence != character->m_moveSequence || !CharPointFinite(next)) {
        character->ClearPath();
        character->ArmTurnCheck();
        return;
    }
    AgentPoint now;
    AgentGetPoint(&now, character->m_agent);
    if (!CharPointFinite(now) || (next.x == now.x && next.y == now.y && next.plane == now.plane)) {
        character->ClearPath();  // a point that leads nowhere is not moved to
        character->ArmTurnCheck();
        return;
    }
    float speed = character->m_speedFactor;
    // Only a keyboard move has a direction to compare with: at a corner of 45 degrees a factor of
    // 0.75 becomes 0.75 * 0.707, about 0.53.
    if (character->m_moveDirection[0] != 0 || character->m_moveDirection[1] != 0) {
        CVector2 u;
        MathNormalize2(&u, {next.x - now.x, next.y - now.y});
        speed *= CharClamp(character->m_moveDirection[0] * u.x + character->m_moveDirection[1] * u.y, 0.33f, 1.0f);
    }
    // Each leg gets its own number, so a second arrival for the leg just done does not match.
    ++character->m_moveSequence;
    AgentMoveTo(character->m_agent, next, speed, character->m_moveType, character->m_moveSequence);
    // Shifted down so that slot 0 is again the next point; the invalid point fills the freed end,
    // which would otherwise repeat the last one.
    for (unsigned i = 0; i + 1 < CHAR_PATH_POINTS; ++i)
        character->m_path[i] = character->m_path[i + 1];
    character->m_path[CHAR_PATH_POINTS - 1] = AGENT_INVALID_POINT;
}

// ---- the requests

namespace {

// The sign of a picks the row and the sign of b the column: 1 and -1 give 2, 0 and 0 give 1, -1
// and 0 give 4. No entry is 0, as CharCliCharMoveDirection needs.
uint32_t CharMoveTypeOfSigns(float a, float b) {
    const int sb = b < 0 ? 0 : b == 0 ? 1 : 2;
    static const uint32_t forward[3] = {2, 1, 3}, still[3] = {7, 1, 8}, backward[3] = {5, 4, 6};
    return a > 0 ? forward[sb] : a == 0 ? still[sb] : backward[sb];
}

// A stop leaves the character where it is, so if that spot is not pathable the agents are
// resynchronized.
void CharCannotMove(CCharCliChar* character) {
    CharCliCharStop(character);
    AgentPoint point;
    AgentGetPoint(&point, character->m_agent);
    if (!MapIsPointPathable(point))
        AgentResyncAll();
}

}  // namespace

uint32_t CharCliMoveDirection(float dx, float dy, float distance, float a, float b, bool send) {
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharCliControlledRefusal(&character))
        return refusal;
    AgentPoint start;
    AgentGetPoint(&start, character->m_agent);
    const CVector2 offset{dx * distance, dy * distance};
    const uint32_t moveType = CharMoveTypeOfSigns(a, b);
    if (!CharCliCharMoveDirection(character, start, {dx, dy}, offset, moveType))
        CharCannotMove(character);
    // Sent even when the local move failed, with the position read before the move began.
    if (send) {
        const GamePosition pos{start.x, start.y, start.plane};
        const float vector[2] = {offset.x, offset.y};
        CharMsgSend67(&pos, vector, moveType);
    }
    return 0;
}

uint32_t CharCliMoveToPoint(float x, float y, uint32_t plane) {
    // A point outside the map is dropped without a message and returns 0, the same as an accepted
    // request.
    if (!CharCliInsideMap(x, y))
        return 0;
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharCliControlledRefusal(&character))
        return refusal;
    if (!CharCliCharMoveToPoint(character, {x, y, plane, 0}))
        CharCannotMove(character);
    // Sends the target asked for, not where the agent stands, whether or not a local path was
    // found.
    const GamePosition pos{x, y, plane};
    CharMsgSend68(&pos);
    return 0;
}

uint32_t CharCliStopAtPosition() {
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharCliControlledRefusal(&character))
        return refusal;
    CharCliCharStop(character);
    return CharCliReportPosition();
}

uint32_t CharCliRotate(float rotation) {
    ASSERT_TEXT(rotation >= -1.0f && rotation <= 1.0f, "(rotation >= -1.0f) && (rotation <= 1.0f)");
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharCliControlledRefusal(&character))
        return refusal;
    CharCliCharRotate(character, rotation);
    return 0;
}

uint32_t CharCliSetHeading(float x, float y) {
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharCliControlledRefusal(&character))
        return refusal;
    CharCliCharSetHeading(character, x, y);
    return 0;
}

void CharCliSetAutoTurn(bool on) {
    // Without a controlled character this does nothing, and the caller is not told.
    if (CCharCliChar* character = CharCliCtx()->playerControlledChar)
        CharCliCharSetAutoTurn(character, on);
}
