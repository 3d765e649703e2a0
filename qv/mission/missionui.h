// What the UI root tells the mission client. What it does with it is not
// built yet: the call is written to the call log (base/rtl/calllog.h). The
// language choices are missioncli.h's.
#pragma once

#include <cstdint>

#include "qv/mission/missioncli.h"  // the reads the screens make beside these

void MissionCliOnUiReady();
