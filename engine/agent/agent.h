// The agents: every moving thing of the world (characters, gadgets, items
// lying on the ground, the cinematic camera) as the rest of the client sees
// it.
//
// Every agent id has two copies. WORLD_SYNC follows the game server and
// changes only when an agent message arrives; its clock moves only with the
// server's time messages. WORLD_ASYNC is what the player sees: its clock
// runs every frame (AgentAdvance), the player's own commands move it, and
// its copies of other agents are steered after the server's. Every query
// and command below acts on the WORLD_ASYNC copy, except AgentGetDef, whose
// definition object exists only in WORLD_SYNC.
//
// Positions are never stored per frame: each copy holds a point at a
// reference time and a straight segment at a constant velocity, and answers
// for any clock time. The module's owners (the character, gadget, item and
// cinematic clients) register a factory per definition id and hear what
// happens to their agents through queued notifications, delivered in order
// once the movement code has finished (never from inside it).
//
// All state lives in slot 2 of the current property context and is touched
// on the game thread only. Misuse by the program is asserted; the channel
// handlers check what the server sends before they call in.
#pragma once

#include <cstdint>

struct MsgConn;
struct CVector2;

// x, y, plane (0 the ground, n > 0 a prop's pathing map) and a word the
// path queries fill with the trapezoid that holds the point.
struct AgentPoint {
    float x, y;
    uint32_t plane;
    uint32_t reserved;
};

inline constexpr unsigned AGENT_MAX_DEF_COUNT = 9;
// Ids at or above this are refused from the server: a grid cell's set of
// ids then holds at most 8 KB.
inline constexpr uint32_t AGENT_ID_LIMIT = 0x10000;
inline constexpr float AGENT_MIN_MOVE_SPEED = 0.01f;
inline constexpr float AGENT_MAX_MOVE_SPEED = 1.0f;
inline constexpr uint32_t AGENT_FACING_MASK = 15;

enum : uint32_t {
    QV_AGENTDEF_CHAR = 1,
    QV_AGENTDEF_GADGET = 2,
    QV_AGENTDEF_GADGET_SILENT = 3,
    QV_AGENTDEF_ITEM = 4,
    QV_AGENTDEF_CINEMATIC = 5,
};

enum AgentNotifyCode : uint32_t {
    NOTIFY_CREATE = 0,
    NOTIFY_DESTROY = 1,
    NOTIFY_SERVER_VALUE = 2,
    NOTIFY_TEAM = 3,
    NOTIFY_MOVE_STOPPED = 4,
    NOTIFY_MOVE_DONE = 5,
    NOTIFY_ROTATE_STOPPED = 6,
    NOTIFY_ROTATE_DONE = 7,
    NOTIFY_CODES
};

struct AgentNotify {
    uint32_t code;
    uint32_t targetAgent;
    uint32_t targetDef;
    void* targetObject;
    uint32_t sourceAgent;  // 0: none
    uint32_t sourceDef;
    void* sourceObject;
    uint32_t value;
};

using AgentNotifyFunc = void (*)(const AgentNotify* notify);
// Called when an agent of the definition is created in WORLD_SYNC: agent
// id, the create message's definition value, server data (0 on the
// client), out notify function, out per-agent object, three visibility
// radii and three visibility masks (zeroed; the client's must stay 0).
using AgentFactoryFunc = void (*)(uint32_t agent, uint32_t defValue, void* serverData,
                                  AgentNotifyFunc* notifyFunc, void** object, float radius[3],
                                  uint32_t mask[3]);

// Registers the slot-2 procedures; part of the engine's start-up list.
void AgentStartup();

void AgentRegisterDef(uint32_t def, AgentFactoryFunc factory);

// Queries. An id without a WORLD_ASYNC copy asserts, except in these two.
bool AgentExists(uint32_t agent);
// 1 with the definition id and the factory's object; 0 with both 0.
int AgentGetDef(uint32_t agent, uint32_t* def, void** object);
void AgentGetPoint(AgentPoint* out, uint32_t agent);
void AgentGetPosition(float* x, float* y, uint32_t agent);
void AgentGetDirection(CVector2* out, uint32_t agent);
void AgentGetVelocity(CVector2* out, uint32_t agent);  // units per second
uint32_t AgentGetTeamToken(uint32_t agent);

// The player's commands. Each user value comes back with the stop or
// arrival notification of that move or turn.
void AgentMoveTo(uint32_t agent, const AgentPoint& target, float speed, uint32_t facingMode,
                 uint32_t userValue);
void AgentSetFacing(uint32_t agent, const CVector2& direction, uint32_t facingMode);
// angle in -PI..PI, or +/-infinity for a turn without end; the rate is
// clamped to PI/100 .. 20 PI radians per second.
void AgentRotateTo(uint32_t agent, float angle, float rate, uint32_t userValue);
void AgentStop(uint32_t agent, uint32_t userValue);
void AgentStopRotation(uint32_t agent, uint32_t userValue);
void AgentReleaseControl(uint32_t agent);

// One frame: elapsed ms of frame time. Returns -1.
int AgentAdvance(uint32_t elapsedMs);
// Destroys every agent of both worlds; with advance set the copies are
// deleted before it returns, else at the next notification dispatch.
void AgentDestroyAll(int advance);
// Every predicted copy takes its server copy's place and motion again.
void AgentResyncAll();
// The map rectangle; the world is that enlarged by 1024 on every side.
void AgentSetWorldBounds(float x0, float y0, float x1, float y1);
// The connection the clock-stall messages go out on (null: none).
void AgentSetConnection(MsgConn* connection);
MsgConn* AgentGetConnection();
// Sends agent message 12 (the predicted clock starts to slow: no time
// message for 1250 ms) or 13 (time messages came again) on the game
// connection. The game client registers it at start-up; the agents send
// only while a connection is set.
using AgentStallSendFunc = void (*)(uint32_t message);
void AgentSetStallSender(AgentStallSendFunc send);
void AgentSuppressSyncWarnings();
void AgentWorldCheckPos(const CVector2& pos);

// Tests: destroys every agent and returns the current context's agent
// state to that of a new context (clocks 0, no bounds, no definitions).
// Test support (agent_testsupport.cpp): the tests link it, the program
// does not.
void AgentTestReset();
