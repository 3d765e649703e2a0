// What the UI root and the language selection tell the mission client.
// What it does with them is not built yet: the calls are written to the
// call log (base/rtl/calllog.h).
#pragma once

#include <cstdint>

#include "qv/mission/missioncli.h"  // the reads the screens make beside these

void MissionCliOnUiReady();
// Languages above 10 are ignored, as the server knows none of them.
void MissionCliSetLanguage(unsigned language);
void MissionCliSetAudioLanguage(unsigned language);
