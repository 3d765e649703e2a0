// Missions' client data: 32-bit words per mission (word 2 the region, word
// 29 the text id of the mission's name, ...). The table comes with the
// game data; until it is built here every mission reads as zero words.
#pragma once

#include <cstdint>

inline constexpr unsigned CONST_MISSION_WORDS = 32;
const uint32_t* ConstMissionGetClientData(uint32_t missionId);
