// The movement input's neighbours as the tests see them (gmwalktest.h).
// Test support: the tests link it, the program does not. Their links wrap
// the character client's orders, the agent's point, the map's ground test
// and the target cursor (the link options come with this library, under
// the functions' mangled names): while the recorder is on, each order is
// noted and not passed on. While it is off, every call goes to the real
// function.
#include <map>
#include <new>

#include "engine/agent/agent.h"
#include "qv/ui/game/gmwalk.h"
#include "qv/ui/game/gmwalkint.h"
#include "qv/ui/game/gmwalktest.h"

namespace {

// Stands between the movement input and its neighbours by linker wrapping: a wrapped call lands in
// a __wrap_ function, and __real_ reaches the function behind it. One shared state holds the
// switch, the notes, the placed agents and the ground answer. Orders pass through GmWalkTestNote,
// while the agent and ground queries read the state themselves and are not noted. A test turns the
// recorder on first, since that clears the state, then places agents and ground, runs the input
// and takes the calls.
struct GmWalkTestDoubles {
    bool on = false;
    std::vector<GmWalkTestCall> calls;
    std::map<uint32_t, CVector2> agents;
    bool groundSet = false, groundHit = false;
    CVector3 ground{0, 0, 0};
    uint32_t groundPlane = 0;
};

// A function-local static is built at the first call, so a wrapped call made during another file's
// static initialisation still finds it ready.
GmWalkTestDoubles& GmWalkTestState() {
    static GmWalkTestDoubles s_doubles;
    return s_doubles;
}

// The result steers the caller: true means noted, so the wrap returns at once; false means the
// wrap must make the real call. Float arguments widen to double by themselves, but integers and
// bools need the explicit double() because a braced list refuses narrowing.
bool GmWalkTestNote(const char* name, std::initializer_list<double> values) {
    GmWalkTestDoubles& d = GmWalkTestState();
    if (!d.on)
        return false;
    // Copies the values, since the list's storage ends with the caller's expression.
    d.calls.push_back(GmWalkTestCall{name, std::vector<double>(values)});
    return true;
}

}  // namespace

// C linkage keeps these already mangled names as written, so the compiler does not check a
// signature against its name. Each must be matched by hand: here 20 is the length of the name, and
// fffffb means five floats and a bool.
extern "C" uint32_t __real__Z20CharCliMoveDirectionfffffb(float, float, float, float, float, bool);
extern "C" uint32_t __wrap__Z20CharCliMoveDirectionfffffb(float, float, float, float, float, bool);
extern "C" uint32_t __real__Z18CharCliMoveToPointffj(float, float, uint32_t);
extern "C" uint32_t __wrap__Z18CharCliMoveToPointffj(float, float, uint32_t);
extern "C" uint32_t __real__Z19CharCliSendMapPointffj(float, float, uint32_t);
extern "C" uint32_t __wrap__Z19CharCliSendMapPointffj(float, float, uint32_t);
extern "C" uint32_t __real__Z13CharCliRotatef(float);
extern "C" uint32_t __wrap__Z13CharCliRotatef(float);
extern "C" uint32_t __real__Z21CharCliStopAtPositionv();
extern "C" uint32_t __wrap__Z21CharCliStopAtPositionv();
extern "C" void __real__Z17AvSetTargetCursorffj(float, float, uint32_t);
extern "C" void __wrap__Z17AvSetTargetCursorffj(float, float, uint32_t);
extern "C" void __real__Z13AgentGetPointP10AgentPointj(AgentPoint*, uint32_t);
extern "C" void __wrap__Z13AgentGetPointP10AgentPointj(AgentPoint*, uint32_t);
// In the mangled name S1_ repeats the const CVector3& parameter, PS_ is CVector3* and Pj is
// uint32_t*.
extern "C" bool __real__Z19MapIntersectSegmentRK8CVector3S1_PS_Pj(const CVector3&, const CVector3&, CVector3*,
                                                                    uint32_t*);
extern "C" bool __wrap__Z19MapIntersectSegmentRK8CVector3S1_PS_Pj(const CVector3&, const CVector3&, CVector3*,
                                                                    uint32_t*);

// A noted order returns 0 to the movement input. With send true the note holds six values, the
// last of them 1.
uint32_t __wrap__Z20CharCliMoveDirectionfffffb(float dx, float dy, float distance, float a, float b, bool send) {
    if (GmWalkTestNote("direction", {dx, dy, distance, a, b, double(send)}))
        return 0;
    return __real__Z20CharCliMoveDirectionfffffb(dx, dy, distance, a, b, send);
}

uint32_t __wrap__Z18CharCliMoveToPointffj(float x, float y, uint32_t plane) {
    if (GmWalkTestNote("point", {x, y, double(plane)}))
        return 0;
    return __real__Z18CharCliMoveToPointffj(x, y, plane);
}

uint32_t __wrap__Z19CharCliSendMapPointffj(float x, float y, uint32_t plane) {
    if (GmWalkTestNote("toward", {x, y, double(plane)}))
        return 0;
    return __real__Z19CharCliSendMapPointffj(x, y, plane);
}

uint32_t __wrap__Z13CharCliRotatef(float value) {
    if (GmWalkTestNote("rotate", {value}))
        return 0;
    return __real__Z13CharCliRotatef(value);
}

uint32_t __wrap__Z21CharCliStopAtPositionv() {
    if (GmWalkTestNote("stop", {}))
        return 0;
    return __real__Z21CharCliStopAtPositionv();
}

void __wrap__Z17AvSetTargetCursorffj(float x, float y, uint32_t plane) {
    if (GmWalkTestNote("cursor", {x, y, double(plane)}))
        return;
    __real__Z17AvSetTargetCursorffj(x, y, plane);
}

// Replaces the point only when the recorder is on and this agent was placed; other agents still
// get their real point.
void __wrap__Z13AgentGetPointP10AgentPointj(AgentPoint* out, uint32_t agent) {
    GmWalkTestDoubles& d = GmWalkTestState();
    // Uses find rather than the index operator, so that asking for an agent does not place it at
    // the origin.
    const auto it = d.agents.find(agent);
    if (!d.on || it == d.agents.end())
        return __real__Z13AgentGetPointP10AgentPointj(out, agent);
    *out = AgentPoint{it->second.x, it->second.y, 0, 0};
}

// A set ground answers whatever segment is asked about. The point and plane are written even for a
// miss, so both out pointers must be valid.
bool __wrap__Z19MapIntersectSegmentRK8CVector3S1_PS_Pj(const CVector3& start, const CVector3& direction,
                                                        CVector3* hit, uint32_t* plane) {
    GmWalkTestDoubles& d = GmWalkTestState();
    if (!d.on || !d.groundSet)
        return __real__Z19MapIntersectSegmentRK8CVector3S1_PS_Pj(start, direction, hit, plane);
    *hit = d.ground;
    *plane = d.groundPlane;
    return d.groundHit;
}

void GmWalkTestSetRecorder(bool on) {
    GmWalkTestDoubles& d = GmWalkTestState();
    // Switching either way replaces the whole state, so agents and ground set earlier are lost.
    // The switch has to be set after this, or it would be cleared too.
    d = GmWalkTestDoubles{};
    d.on = on;
}

// Swapping leaves the notes empty, so a second take returns just the orders given since the first.
std::vector<GmWalkTestCall> GmWalkTestTakeCalls() {
    std::vector<GmWalkTestCall> calls;
    calls.swap(GmWalkTestState().calls);
    return calls;
}

void GmWalkTestPlaceAgent(uint32_t agent, float x, float y) {
    GmWalkTestState().agents[agent] = {x, y};
}

// Stays in force until the next GmWalkTestSetRecorder and counts only while the recorder is on.
void GmWalkTestSetGround(bool hit, const CVector3& point, uint32_t plane) {
    GmWalkTestDoubles& d = GmWalkTestState();
    d.groundSet = true;
    d.groundHit = hit;
    d.ground = point;
    d.groundPlane = plane;
}

// Shuts down while the old state still stands, then rebuilds it at the same address so that its
// member initialisers run again. The recorder and its notes are left alone.
void GmWalkTestReset() {
    GmWalkShutdown();
    gmwalk::s_walk.~WalkState();
    new (&gmwalk::s_walk) gmwalk::WalkState;
}
