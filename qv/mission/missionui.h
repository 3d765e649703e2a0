// What the UI root and the language selection ask of the mission client.
// The mission client's session is not built yet: the game-master and
// observer answers are settings tests make, and the calls that tell it
// something are written to the call log (base/rtl/calllog.h).
#pragma once

#include <cstdint>

void MissionCliOnUiReady();
// Languages above 10 are ignored, as the server knows none of them.
void MissionCliSetLanguage(unsigned language);
void MissionCliSetAudioLanguage(unsigned language);
bool MissionCliIsGameMaster();
bool MissionCliIsObserver();
// The district language of the current map (18: none).
unsigned MissionCliGetDistrictLanguage();
bool MissionCliUseAltContent();
// The answers above, for tests until the session exists.
void MissionCliTestSetSession(bool gameMaster, bool observer);
