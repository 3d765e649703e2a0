// The agent system's records, shared by its files and its tests.
//
// AgentContext (slot 2) holds the definitions, the notification queue, the
// two worlds and the tracking states. A world is {agentArray by id, grid,
// timer queue with the world's clock}. CAgent is one copy of one agent in
// one world; it is a CAgentTimer, queued in its world's timer queue under
// the earliest of its event times (arrival, end of turn, grid-cell
// crossing, obstacle and agent contact), and OnTimer handles what is due.
//
// Times are u32 ms of the owning world's clock, compared wrap-safe: T has
// passed at t when (int)(t - T) >= 0. An event time of 0 means none, so a
// computed 0 is stored as 1 (AgentTimeNonZero).
//
// Deletion: Destroy marks a copy destroying and queues NOTIFY_DESTROY; the
// notification dispatch deletes both copies of the id, so no movement code
// ever holds a deleted agent.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/rtl/array.h"
#include "base/rtl/bitarray.h"
#include "base/rtl/math.h"
#include "base/rtl/priq.h"
#include "engine/agent/agent.h"

enum AgentWorldId : uint32_t { WORLD_SYNC = 0, WORLD_ASYNC = 1, AGENT_WORLDS = 2 };

inline constexpr float AGENT_INFINITY = std::numeric_limits<float>::infinity();
inline constexpr AgentPoint AGENT_INVALID_POINT = {AGENT_INFINITY, AGENT_INFINITY, 0, 0};

enum : uint32_t {
    AGENT_FLAG_COLLIDE = 0x1,
    AGENT_FLAG_INVISIBLE = 0x2,
    AGENT_FLAG_PERSISTENT_ROTATION = 0x4,
    AGENT_FLAG_NO_BLOCKED_STOP = 0x8,
    INTERNAL_FLAG_DESTROYING = 0x10000,
    INTERNAL_FLAG_IN_WORLD = 0x20000,
    INTERNAL_FLAG_PARTIAL_SEGMENT = 0x40000,
    INTERNAL_FLAG_MOVEMENT_STALE = 0x80000,
    AGENT_FLAGS_INTERNAL = 0x3f0000,  // never set from outside
};

// The longest a segment or turn may take: the float-to-unsigned
// conversions hold 22 bits.
inline constexpr uint32_t AGENT_MAX_TRAVEL_MS = 0x3FFFFF;
// A stop or turn without end is scheduled no further ahead than this.
inline constexpr uint32_t AGENT_FAR_EVENT_MS = 0x1fffffff;
inline constexpr float AGENT_DEF_SPACING = 56.0f;
inline constexpr float AGENT_WORLD_MARGIN = 1024.0f;
// The timer queue's guard against a node firing again and again at one ms.
inline constexpr unsigned AGENT_REPS_WARN = 3072;
inline constexpr unsigned AGENT_REPS_LIMIT = 0x1000;

inline bool AgentPointIsValid(const AgentPoint& p) {
    return !(p.x == AGENT_INFINITY && p.y == AGENT_INFINITY);
}
inline bool AgentTimePassed(uint32_t eventTime, uint32_t now) {
    return int32_t(now - eventTime) >= 0;
}
inline uint32_t AgentTimeNonZero(uint32_t t) {
    return t ? t : 1;
}

// ---------------------------------------------------------------- timers

class AgentTimerQueue;

struct AgentRectF {
    float x0, y0, x1, y1;
};

// A node of a world's timer queue. The link's second key breaks ties
// between equal targets, smaller first: an agent's id.
class CAgentTimer {
public:
    CAgentTimer() = default;
    CAgentTimer(const CAgentTimer&) = delete;
    CAgentTimer& operator=(const CAgentTimer&) = delete;
    virtual ~CAgentTimer() = default;  // the link leaves its queue
    virtual void OnTimer() = 0;

    bool IsLinked() const { return m_link.IsLinked(); }
    uint32_t GetTargetMs() const { return m_link.m_time; }
    AgentTimerQueue* Queue() const;
    void SetTieKey(uint32_t key) {
        ASSERT(!IsLinked());
        m_link.m_key2 = key;
    }

    CPriorityTime2 m_link;     // target ms and tie-break key
    uint32_t m_repsTime = 0;   // the ms at which m_reps counts firings
    uint32_t m_reps = 0;       // firings of this node at m_repsTime
    uint32_t m_repsGen = 0;    // in the advance of this generation
};

class AgentTimerQueue : public CPriQueueDecl<CAgentTimer, CPriorityTime2, &CAgentTimer::m_link> {
public:
    uint32_t GetTime() const { return m_time; }

    bool m_advancing = false;
    bool m_errorRepsAtTime = false;  // a node fired AGENT_REPS_WARN times at m_time
    uint32_t m_time = 0;             // the world's clock
    uint32_t m_generation = 0;       // counts the advances
    uint32_t m_advanceEnd = 0;       // while advancing: the clock it runs to
};

inline AgentTimerQueue* CAgentTimer::Queue() const {
    return static_cast<AgentTimerQueue*>(m_link.Queue());
}

// Fires due timers and moves the clock; -1 when the queue is left empty,
// else the delay to the next timer.
int AgentTimerAdvance(AgentTimerQueue* queue, uint32_t elapsedMs);
uint32_t AgentTimerQueueInsert(AgentTimerQueue* queue, CAgentTimer* timer);
// A linked timer moves within its queue; an unlinked one joins WORLD_SYNC's.
void AgentTimerSet(CAgentTimer* timer, uint32_t targetMs);
uint32_t AgentTimerGetTime();
void AgentTimerSetClock(AgentTimerQueue* queue, uint32_t time);
// Scales a frame's elapsed ms by the predicted clock's rate.
void AgentClockAdjust(uint32_t* elapsedMs);

// ---------------------------------------------------------------- grid

inline constexpr float CELL_SIZE = 2048.0f;
// The widest agent the server may create: wider ones would stand in cells
// far beyond their own, and one as wide as the world in every cell.
inline constexpr float AGENT_MAX_BOUNDING_RADIUS = CELL_SIZE;
inline constexpr unsigned LINKS = 2;

// Cells x0..x1-1 by y0..y1-1. 16 bits: maps reach 393,216 units.
struct AgentCellRect {
    int16_t x0, y0, x1, y1;
    bool operator==(const AgentCellRect&) const = default;
};

struct AgentGrid {
    CArray<CBitArray> cells[LINKS];  // row by row from (x0, y0)
    AgentCellRect m_dims = {};
};

void AgentGridSetDims(AgentGrid* grid, const AgentCellRect& dims);
// The cells a circle needs, clamped into the grid.
AgentCellRect AgentGridCellRect(const AgentGrid& grid, const CVector2& point, float radius);
void AgentGridClampRect(const AgentGrid& grid, AgentCellRect* rect);
bool AgentGridMove(AgentGrid* grid, unsigned link, uint32_t agent, AgentCellRect* stored,
                   const AgentCellRect& rect);
// Every agent id registered on the link in the rectangle's cells.
void AgentGridQuery(const AgentGrid& grid, CBitArray* out, unsigned link, AgentCellRect rect);
void AgentGridCheckPoint(const AgentGrid& grid, const AgentPoint& point);
void AgentGridFree(AgentGrid* grid);

// ---------------------------------------------------------------- notifications

struct AgentNotifyEntry {
    uint32_t stamp;
    AgentNotifyFunc func;
    void* object;
};

struct AgentNotifyPending {
    AgentNotifyFunc func;
    AgentNotify notify;
};

struct AgentNotifyQueue {
    uint32_t current = 0;  // the buffer new records go to
    CArray<AgentNotifyEntry> entries;
    CArray<AgentNotifyPending> buffer[2];
};

void AgentNotifyRegister(uint32_t agent, AgentNotifyFunc func, void* object);
void AgentNotifyUnregister(uint32_t agent);
void AgentNotifyPost(uint32_t code, uint32_t target, uint32_t source, uint32_t value);
void AgentNotifyDispatch();
bool AgentNotifyIsEmpty();

// ---------------------------------------------------------------- tracking

// One recorded piece of an agent's motion: from point at time, at the
// velocity, up to the next newer entry's point (or the state's end point
// for the newest).
struct AgentTrackEntry {
    uint32_t time;
    AgentTrackEntry* older;  // null: the history ends here
    AgentPoint point;
    CVector2 velocity;
    float baseSpeed;
    float speedFraction;
    uint32_t facingMode;
};

inline constexpr unsigned AGENT_TRACK_BLOCK_ENTRIES = 256;

struct AgentTrackBlock {
    uint32_t count = 0;
    AgentTrackEntry entries[AGENT_TRACK_BLOCK_ENTRIES];
};

struct AgentTrackState {
    uint32_t clientControlled;
    AgentTrackEntry* history;  // newest entry, or null
    AgentPoint endPoint;       // where the last recorded move ends
    uint32_t endTime;          // and when
};

struct AgentTrack {
    AgentTrack() = default;
    AgentTrack(const AgentTrack&) = delete;
    AgentTrack& operator=(const AgentTrack&) = delete;
    ~AgentTrack();
    uint32_t agentCount = 0;  // agent copies (both worlds) with a state
    CArray<AgentTrackBlock*> blocks;  // oldest first
    uint32_t lastControlled = 0;
    MsgConn* connection = nullptr;
    CArray<AgentTrackState> states;
};

void AgentTrackAddState(uint32_t agent);
void AgentTrackRemoveState(uint32_t agent);
void AgentTrackSetControlled(uint32_t agent);
void AgentTrackRelease(uint32_t agent);
bool AgentTrackIsControlled(uint32_t agent);
uint32_t AgentTrackGetLastControlled();
class CAgent;
// Every segment start, stop and teleport of a copy: records the move, or
// checks the server's move of the agent the player controls.
void AgentTrackOnMove(CAgent* agent);
// Each frame: steers the predicted copies after the server's history.
void AgentTrackStep();
// Where the history puts the agent at now: the point, the heading (invalid
// for a standing piece) and the piece used (null: the recorded motion is
// over). Drops the history older than that piece.
const AgentTrackEntry* AgentTrackFind(uint32_t now, const AgentPoint& p, const CVector2& v,
                                      AgentTrackState* state, AgentPoint* point,
                                      AgentPoint* heading);
// Whether the server's move of the controlled agent agrees with the
// client's own path.
bool AgentTrackCheckServerMove(AgentTrackState* state, CAgent* sync);

// ---------------------------------------------------------------- agents

// The create message's values, as the agent record takes them.
struct AgentCreateParams {
    uint32_t agent;
    uint32_t defValue;
    uint32_t def;
    uint32_t flags;
    AgentPoint position;
    CVector2 direction;
    uint32_t facingMode;
    float baseSpeed;
    float speedFraction;
    float boundingRadius;
    uint32_t teamToken;
    float teamRadius;
    uint32_t stopTime;     // 0: standing
    uint32_t rotationEnd;  // 0: not turning
    uint32_t referenceTime;
    uint32_t detourCount;
    CVector2 velocity;
    AgentPoint targetPoint;
    uint32_t targetAgent;
    AgentPoint segmentPoint;
};

class CAgent : public CAgentTimer {
public:
    // Builds the copy, stores it in its world's array and schedules it.
    static CAgent* Create(uint32_t world, const AgentCreateParams& params);
    ~CAgent() override;

    void OnTimer() override;
    void Destroy();
    AgentPoint GetPointAtTime(uint32_t time) const;
    // The same within the world's bounds dims, for callers that hold the
    // context already.
    AgentPoint GetPointAtTime(uint32_t time, const AgentRectF& dims) const;
    float GetAngleAtTime(uint32_t time);
    CVector2 GetDirectionAtTime(uint32_t time);
    void UpdateToTime();
    void StartSegment(const AgentPoint& p, bool partial, bool face);
    void MoveTo(const AgentPoint& target, uint32_t targetAgent, int32_t plane);
    void StopAtPoint(const AgentPoint& p);
    void StopMovement();
    void SetPosition(const AgentPoint& p);
    void RotateTo(float angle, float rate);
    void StopRotation();
    void SetFacing(const CVector2& v, uint32_t mode);
    void SetFlags(uint32_t flags);
    void SetMaxSpeed(float speed);
    void SetMoveSpeed(float fraction, uint32_t mode);
    void SetTeamToken(uint32_t token);
    void SetDefValue(uint32_t value) { m_defValue = value; }
    void ResyncFrom(CAgent& sync, bool align);
    uint32_t PositionChecksum() const;
    void Reschedule(uint32_t now);
    // The grid registration at now for point p; bit n: link n changed.
    unsigned UpdateCells(uint32_t now, const AgentPoint& p);

    bool IsMoving() const { return m_timeStopMovement != 0; }
    bool IsTurning() const { return m_timeRotationEnd != 0; }
    bool IsInWorld() const { return m_flags & INTERNAL_FLAG_IN_WORLD; }
    uint32_t GetWorld() const { return m_world; }
    uint32_t Now() const;

    uint32_t m_agent = 0;
    uint32_t m_defValue = 0;
    uint32_t m_def = 0;
    uint32_t m_flags = 0;
    uint32_t m_world = 0;
    uint32_t m_timeCellEvent = 0;
    uint32_t m_timeObstacleEvent = 0;
    uint32_t m_timeRadiusEvent = 0;
    uint32_t m_timeStopMovement = 0;
    uint32_t m_timeRotationEnd = 0;
    uint32_t m_moveUserValue = 0;
    uint32_t m_turnUserValue = 0;
    uint32_t m_timeReference = 0;
    float m_baseSpeed = 0;
    float m_speedFraction = 0;
    uint32_t m_detourCount = 0;
    AgentPoint m_point = AGENT_INVALID_POINT;
    AgentPoint m_segmentPoint = AGENT_INVALID_POINT;
    uint32_t m_targetAgent = 0;
    AgentPoint m_targetPoint = AGENT_INVALID_POINT;
    CVector2 m_velocity = {0, 0};
    float m_angle = AGENT_INFINITY;  // cached facing angle; infinity: not computed
    CVector2 m_direction = {1, 0};
    uint32_t m_facingMode = 0;
    float m_rotationRate = 0;
    float m_targetAngle = 0;
    float m_boundingRadius = 0;
    uint32_t m_teamToken = 0;
    float m_teamRadius = 0;
    AgentCellRect m_cells[LINKS] = {};

private:
    CAgent() = default;
    AgentPoint Extrapolate(uint32_t time, const AgentRectF& dims) const;
};

// ---------------------------------------------------------------- context

struct AgentDef {
    AgentFactoryFunc classFactoryFunc;
    uint32_t reserved;
    float spacing;
};

struct AgentWorld {
    CArray<CAgent*> agentArray;  // by agent id; null: no copy
    AgentGrid grid;
    AgentTimerQueue timerQueue;
};


// Positions are held inside the world: a point extrapolated past its edge
// stops there.
// A point strictly inside is its own clamp (fmin and fmax are calls of the
// maths library; nearly every point read is inside). The strict tests
// keep the library's answer bit for bit: a NaN or a coordinate equal to a
// bound goes through it.
inline float AgentClampAxis(float v, float lo, float hi) {
    return v > lo && v < hi ? v : std::fmin(std::fmax(v, lo), hi);
}
inline CVector2 AgentRectClamp(const AgentRectF& r, float x, float y) {
    return {AgentClampAxis(x, r.x0, r.x1), AgentClampAxis(y, r.y0, r.y1)};
}

struct AgentContext {
    int apiClearing = 0;
    AgentDef def[AGENT_MAX_DEF_COUNT] = {};
    AgentNotifyQueue notifyQueue;
    uint32_t runningWord = 0;   // folded commands and frame times
    uint32_t runningState = 0;  // folded agent states
    AgentWorld world[AGENT_WORLDS];
    AgentRectF worldDims = {};
    int32_t clockLag = 0;
    uint32_t sinceTimeMsg = 0;
    uint32_t prevSinceTimeMsg = 0;
    uint32_t rateCarry = 0;
    bool suppressSyncWarnings = false;
    AgentTrack track;
    CBitArray scratch[2];  // query outputs of the contact checks
};

AgentContext* AgentCtx();
// Deletes the context's agents without notifications.
void AgentContextFreeAgents(AgentContext* ctx);
// Grows an array of plain records to n, new ones zero.
template <class T>
void AgentArrayGrow(CArray<T>* array, unsigned n) {
    unsigned old = array->Count();
    if (n <= old)
        return;
    array->SetCount(n);
    std::memset(static_cast<void*>(array->Ptr() + old), 0, sizeof(T) * (n - old));
}
// The copy of the id in a world, or null (ids beyond the array too).
CAgent* AgentFind(uint32_t world, uint32_t agent);
// The WORLD_ASYNC copy; asserts "index < m_count" and "ptr".
CAgent* AgentGetAsync(uint32_t agent);
CAgent* AgentGetAsync(const AgentContext* ctx, uint32_t agent);
// AgentWorldCheckPos against the bounds d.
void AgentCheckPos(const AgentRectF& d, const CVector2& pos);
void AgentFoldWord(uint32_t* word, uint32_t value);
inline uint32_t AgentFloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// ---------------------------------------------------------------- avoidance

// The world map's services the avoidance asks (agentavoid.cpp).
struct AgentMapServices {
    // Seconds until a circle of the radius moving from p at v (units per
    // second) first touches an obstacle circle inside rect; +infinity when
    // never, never negative. The obstacle's centre and radius.
    float (*queryObstacle)(const AgentPoint& p, const CVector2& v, float radius,
                           const AgentRectF& rect, CVector2* centre, float* obstacleRadius);
    bool (*isPointInside)(const AgentPoint& point);
    void (*traceMove)(const AgentPoint& from, const CVector2& direction, unsigned flags,
                      unsigned maxCount, unsigned* count, AgentPoint* points);
    // The walking distance, at most limit + 1.
    float (*pathDistance)(const AgentPoint& from, const AgentPoint& to, float limit);
    void (*findPath)(const AgentPoint& from, const AgentPoint& to, float limit, unsigned maxCount,
                     unsigned* count, AgentPoint* points);
};
const AgentMapServices* AgentMapGetServices();
// Whether a straight move of the agent from `from` to `to` is free of
// agents ahead and of obstacles.
bool AgentCheckPathClear(CAgent* agent, const AgentPoint& from, const AgentPoint& to);
// Null: the world map's own (tests put in a fake map).
void AgentSetMapServices(const AgentMapServices* services);

// The squared clearance two agents keep.
float AgentCollisionDistanceSq(const CAgent* a, const CAgent* b);
// The first time in seconds at which two points moving apart by dp (q =
// |dp|^2) at dv (w = |dv|^2, c = dp . dv) come within sqrt(r2); +infinity
// when never. They must not be that close already.
float AgentContactTime(float q, float w, float c, float r2);
// Recomputes the obstacle event at now; true when the motion changed.
bool AgentAvoidUpdateObstacleEvent(CAgent* agent, uint32_t now);
// Recomputes the contact event with other agents; true when the motion
// changed.
bool AgentAvoidUpdateRadiusEvent(CAgent* agent, uint32_t now, bool recalc, bool force);
// Moves the contact events of the agents this one will now meet earlier.
void AgentAvoidUpdateOthers(CAgent* agent, uint32_t now, bool requery, bool force);
