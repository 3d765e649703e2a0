// Test access to the mission table (test support, constmission_testsupport.cpp:
// the tests link it, the program does not).
#pragma once

#include <cstdint>

#include "qv/const/constmission.h"

// Puts record in the table's place for mission (below MISSIONS) until it is
// set again or reset; null gives the table's own record back.
void ConstMissionTestSetRecord(uint32_t mission, const ConstMissionClientData* record);
// The table's own records for every mission.
void ConstMissionTestReset();
