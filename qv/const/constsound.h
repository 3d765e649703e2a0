// The 3-D sound settings of agent sounds by sound kind (0-22): the rolloff
// and a parameter word that the agent views hand to the sound device. The
// table is generated from qv/const/data by tools/constgen.py; it never
// changes, so any thread may read it.
#pragma once

#include <cstdint>

inline constexpr uint32_t CONST_AGENT_SOUND_KINDS = 23;

// Callers test the kind first (only sounds of kinds 0-22 are placed in 3-D).
void ConstAgentSoundGet3d(uint32_t kind, uint32_t* rolloff, uint32_t* parameter);
