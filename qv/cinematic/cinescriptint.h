// Inside the cinematic script: what its files share (cinescript.h says
// what a script is). Game thread only.
#pragma once

#include <cstdint>

#include "qv/cinematic/cinescript.h"

// Schedules the action behind those of its time scheduled before; false
// (logged once per script) past CINE_SCHEDULE_MAX.
bool CineScriptSchedule(CineScript* script, const CineAction& action);
// Brings the three keyframe lists to the script time (cinecamera.cpp).
void CineScriptApplyCamera(CineScript* script);
// Runs one timed action (cineaction.cpp).
void CineScriptExecute(CineScript* script, const CineAction& action);
// What a point statement defined, null when the number has none.
const CVector3* CineScriptGetPoint(const CineScript* script, uint32_t point);
// The name bound with a token, null when the token is unbound.
const char16_t* CineScriptGetTokenName(const CineScript* script, uint32_t token);
// Sound flags of the play routine.
inline constexpr uint32_t CINE_SOUND_NONE = 0xFFFFFFFF;  // no token or point
// Plays a script sound (file 0 plays nothing) at the token's character or
// at the point; keeps its handle for the end of the script.
HSound CineScriptPlaySound(CineScript* script, uint32_t flags, uint32_t fileId, uint32_t volume, uint32_t token,
                           uint32_t point);
// The sound system calls it for sounds that carry a speech line.
void CineScriptSoundCallback(uintptr_t value);
