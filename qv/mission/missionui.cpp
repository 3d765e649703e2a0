/*
 * Writes a call log entry when logging is on, otherwise nothing.
 */
#include "qv/mission/missionui.h"

#include "base/rtl/calllog.h"

void MissionCliOnUiReady() {
    if (CallLogIsOn())
        CallLogBegin("MissionCliOnUiReady", 0);
}
