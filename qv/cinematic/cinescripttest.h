// Test access to what cinematic scripts ask of their neighbours (test
// support, cinescript_testsupport.cpp, not in the program).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/math.h"

// One call a script made to the map, post-processing, the sound types or a
// character view, with its arguments in order.
struct CineTestCall {
    std::string name;
    std::vector<double> values;
};

// An agent with a character view, as the doubles answer for it.
struct CineTestAgent {
    CVector3 position;
    float height;
};

// On: the calls are noted in place of being made, a map is loaded and no
// agent has a view until placed. Either way the notes and agents start empty.
void CineTestSetDoubles(bool on);
// The calls noted since the last take.
std::vector<CineTestCall> CineTestTakeCalls();
// What the terrain answers under any point.
void CineTestSetTerrainAltitude(float altitude);
void CineTestPlaceAgent(uint32_t agent, const CineTestAgent& placed);
void CineTestRemoveAgent(uint32_t agent);
