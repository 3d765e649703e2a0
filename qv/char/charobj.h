// The character client's object of every character agent (agent
// definition 1): made by the definition's factory when the agent system
// creates the agent, linked in the client's list, told what happens to
// its agent through the agent's notifications, deleted when the agent
// goes. It holds the agent's character class (the create message's
// definition value), the equipment and status the server reports, the
// flags of the controlled character, and the words of the agent record
// the client reads: the class override, the composite mask and what the
// agent holds.
//
// The controlled character's moves, paths, turning and heading reports
// are not built yet: the object answers the notifications of creation,
// destruction, control and team, and its timer does nothing.
#pragma once

#include <cstdint>

#include "base/rtl/list.h"
#include "engine/agent/agent.h"
#include "engine/agent/agentint.h"

inline constexpr unsigned CHAR_EQUIP_SLOTS = 9;
inline constexpr unsigned CHAR_PATH_POINTS = 8;
inline constexpr uint32_t CHAR_WEAPON_NONE = 46;

// m_flags.
enum : uint32_t {
    CHAR_FLAG_HELD = 0x1,        // held still (agent value type 8)
    CHAR_FLAG_CONTROLLED = 0x2,  // the player controls this character
    CHAR_FLAG_AUTO_TURN = 0x4,   // turn to the heading
    CHAR_FLAG_NPC_10 = 0x8,      // copies of NPC flags 0x10, 0x20 and 0x1000
    CHAR_FLAG_NPC_20 = 0x10,
    CHAR_FLAG_NPC_1000 = 0x20,
    CHAR_FLAG_DISPLAYED = 0x40,  // had a display record at creation on a game map
    CHAR_FLAG_HIDDEN_BY_CAMERA = 0x80,  // the camera's eye is inside it
};
inline constexpr uint32_t UI_MSG_CHAR_STOPPED = 0x1000004F;  // none
inline constexpr uint32_t CHAR_TURN_CHECK_MS = 250;
inline constexpr uint32_t CHAR_VELOCITY_CHECK_MS = 100;
inline constexpr uint32_t CHAR_VELOCITY_WINDOW_MS = 2000;

class CCharCliChar : public CAgentTimer {
public:
    // The due checks of the controlled character (turn, velocity).
    void OnTimer() override;
    bool IsPlayer() const;
    void ArmTurnCheck();
    void ArmVelocityCheck();
    void Reschedule();

    CListLink m_link;
    uint32_t m_agent = 0;
    uint32_t m_class = 0;  // character class id
    uint32_t m_extra = 0;  // agent value type 13
    uint32_t m_equipment[CHAR_EQUIP_SLOTS] = {};
    uint32_t m_weaponType = CHAR_WEAPON_NONE;
    float m_heading[2] = {};
    uint32_t m_flags = 0;
    uint32_t m_status = 0;
    AgentPoint m_path[CHAR_PATH_POINTS];
    AgentPoint m_targetPoint = AGENT_INVALID_POINT;  // source of types 4 and 50
    uint32_t m_targetTime = 0;
    float m_rotationInput = 0;
    float m_moveDirection[2] = {};  // the keyboard move's, (0, 0) for point moves
    uint32_t m_moveType = 1;
    uint32_t m_pathMode = 1;
    uint32_t m_moveSequence = 0;
    float m_speedFactor = 1.0f;
    float m_lastSentHeading[2] = {};  // the last message 70
    uint32_t m_timerFlags = 0;        // bit 0 turn check armed, bit 1 velocity check armed
    uint32_t m_checkDue[2] = {};      // agent-timer times of the turn and the velocity check
    uint32_t m_velocityStamp = 0;

    uint32_t m_classOverride = 0;  // 0 none; wins for appearance lookups
    uint32_t m_compositeMask = 0;  // bit n hides the n-th composite of an NPC class
    uint32_t m_holdState = 0;      // CHAR_HOLD_STATE_HOLDING while it holds m_heldAgent
    uint32_t m_heldAgent = 0;

    CCharCliChar();
    void ClearPath();
};

// The factory of agent definition 1 and its notification procedure.
void CharCliCharCreate(uint32_t agent, uint32_t defValue, void* serverData,
                       AgentNotifyFunc* notifyFunc, void** object, float radius[3],
                       uint32_t mask[3]);
void CharCliCharNotify(const AgentNotify* notify);

// The object of a character agent; null when the agent does not exist or
// is no character.
CCharCliChar* CharCliCharFind(uint32_t agent);

// What the server's value updates tell the object.
void CharCliCharSetControlled(CCharCliChar* character, uint32_t bits);
void CharCliCharSetStatusFlags(CCharCliChar* character, uint32_t status);
void CharCliCharOnValue(CCharCliChar* character, uint32_t type, uint32_t source, uint32_t value);
// The controlled character's moves: a keyboard move from start along the
// move vector (direction its unit vector, move type 1-8), a point move to
// target; 0 when no move could be planned. A stop ends the move and the
// path (UI 79 for the controlled character).
uint32_t CharCliCharMoveDirection(CCharCliChar* character, const AgentPoint& start,
                                  const CVector2& direction, const CVector2& move, uint32_t moveType);
uint32_t CharCliCharMoveToPoint(CCharCliChar* character, const AgentPoint& target);
void CharCliCharStop(CCharCliChar* character);
// The heading to turn to (the turn check takes it up), automatic turning
// on or off, keyboard rotation (-1..1; 0 ends it), and a halt.
void CharCliCharSetHeading(CCharCliChar* character, float x, float y);
void CharCliCharSetAutoTurn(CCharCliChar* character, bool on);
void CharCliCharRotate(CCharCliChar* character, float rotation);
void CharCliCharHalt(CCharCliChar* character);
// Notification 5: the move of sequence reached its point; the path goes on.
void CharCliCharFollowPath(CCharCliChar* character, uint32_t sequence);
// 0 when the controlled character exists and lives (*out: it); else the
// refusal code: nonzero without one, its status's complement shifted by 4
// for a dead one.
uint32_t CharCliControlledRefusal(CCharCliChar** out);
// Whether the point lies in the current map's rectangle (none: no map).
bool CharCliInsideMap(float x, float y);
// Returns the slot's old item.
uint32_t CharCliCharSetEquipment(CCharCliChar* character, uint32_t slot, uint32_t item);
