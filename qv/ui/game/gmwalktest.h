// Test access to what the movement input asks of the character client and
// the world (test support, gmwalk_testsupport.cpp, not in the program).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/math.h"

// One order the movement input gave the character client, with its
// arguments in order: "direction" (x, y, distance, forward, strafe, send),
// "point" (x, y, plane), "toward" (x, y, plane), "rotate" (value), "stop",
// "cursor" (x, y, plane).
struct GmWalkTestCall {
    std::string name;
    std::vector<double> values;
};

// On: the orders are noted in place of being given, the agent stands where
// the test puts it and the ground under the pointer is what the test says.
// Either way the notes start empty and the world is the real one until set.
void GmWalkTestSetRecorder(bool on);
std::vector<GmWalkTestCall> GmWalkTestTakeCalls();
// Where the agent stands (its plane 0).
void GmWalkTestPlaceAgent(uint32_t agent, float x, float y);
// What the ground test under the pointer gives: a hit at the point, or no
// hit (hit false).
void GmWalkTestSetGround(bool hit, const CVector3& point, uint32_t plane);
// Back to the start of the program: nothing held, no player, no double
// taps, and the last orders forgotten.
void GmWalkTestReset();
