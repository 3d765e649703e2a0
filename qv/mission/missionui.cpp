#include "qv/mission/missionui.h"

#include "base/rtl/calllog.h"

namespace {

void LogWord(const char* name, uint32_t value) {
    if (!CallLogIsOn())
        return;
    CallLogBegin(name, 0);
    CallLogWord(value);
}

}  // namespace

void MissionCliOnUiReady() {
    if (CallLogIsOn())
        CallLogBegin("MissionCliOnUiReady", 0);
}
void MissionCliSetLanguage(unsigned language) {
    if (language > 10)
        return;
    LogWord("MissionCliSetLanguage", language);
}
void MissionCliSetAudioLanguage(unsigned language) {
    if (language > 10)
        return;
    LogWord("MissionCliSetAudioLanguage", language);
}
