// What the controlled character asks of the game server: its position
// reports, a point on the map, and the character preference record.
#include <cmath>

#include "engine/agent/agent.h"
#include "engine/map/map.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"

constexpr uint32_t CHAR_REFUSED_NO_CHARACTER = 1;

uint32_t CharCliControlledRefusal(CCharCliChar** out) {
    CCharCliChar* character = CharCliCtx()->playerControlledChar;
    *out = character;
    if (!character)
        return CHAR_REFUSED_NO_CHARACTER;
    if (character->m_status & CHAR_STATUS_DEAD)
        return ~(character->m_status >> 4);
    return 0;
}

bool CharCliInsideMap(float x, float y) {
    if (!MapIsLoaded())
        return false;
    MapRect rect{};
    MapGetRect(&rect);
    return x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
}

uint32_t CharCliReportPosition() {
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharCliControlledRefusal(&character))
        return character ? refusal : 0;
    CharCliContext* context = CharCliCtx();
    AgentPoint point;
    AgentGetPoint(&point, character->m_agent);
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return 0;  // a point that is no place is never reported
    const CharCliPoint& last = context->lastPosition;
    if (std::fabs(point.x - last.x) < 1 && std::fabs(point.y - last.y) < 1 && point.plane == last.plane)
        return 0;
    context->lastPosition = {point.x, point.y, point.plane, point.reserved};
    // The report is where the character stands: a pending turn stops here.
    AgentStopRotation(character->m_agent, 0);
    const GamePosition pos{point.x, point.y, point.plane};
    CharMsgSend77(&pos);
    return 0;
}

uint32_t CharCliSendMapPoint(float x, float y, uint32_t plane) {
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharCliControlledRefusal(&character))
        return refusal;
    if (!CharCliInsideMap(x, y))
        return 0;
    const GamePosition pos{x, y, plane};
    CharMsgSend78(&pos);
    return 0;
}

void CharCliSendPrefData(unsigned bytes, const void* data) {
    if (CharCliHasActiveCharacter())
        CharMsgSend75(bytes, static_cast<const uint8_t*>(data));
}

void CharCliGetHeading(float* x, float* y) {
    const CCharCliChar* character = CharCliCtx()->playerControlledChar;
    *x = character ? character->m_heading[0] : 0;
    *y = character ? character->m_heading[1] : 0;
}

bool CharCliControlledIsFlag0() {
    const CCharCliChar* character = CharCliCtx()->playerControlledChar;
    return character && (character->m_flags & CHAR_FLAG_HELD);
}

bool CharCliControlledActedRecently() {
    const CCharCliChar* character = CharCliCtx()->playerControlledChar;
    return character && character->m_targetTime &&
           AgentTimerGetTime() - character->m_targetTime < CHAR_ACTED_RECENTLY_MS;
}
