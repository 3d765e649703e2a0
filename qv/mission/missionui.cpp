#include "qv/mission/missionui.h"

#include "base/rtl/calllog.h"

namespace {

bool s_gameMaster;
bool s_observer;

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
bool MissionCliIsGameMaster() {
    return s_gameMaster;
}
bool MissionCliIsObserver() {
    return s_observer;
}
unsigned MissionCliGetDistrictLanguage() {
    return 18;
}
bool MissionCliUseAltContent() {
    return false;
}
void MissionCliTestSetSession(bool gameMaster, bool observer) {
    s_gameMaster = gameMaster;
    s_observer = observer;
}
