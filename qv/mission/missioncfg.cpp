#include "qv/mission/missioncfg.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"

namespace {

struct ConfigValue {
    char16_t name[MISSION_CONFIG_NAME_CHARS + 1];
    int value;
};

ConfigValue s_values[MISSION_CONFIG_VALUES];  // the first s_count are set
unsigned s_count;

ConfigValue* Find(const char16_t* name) {
    for (unsigned i = 0; i < s_count; ++i) {
        if (!StrCmp(s_values[i].name, name))
            return &s_values[i];
    }
    return nullptr;
}

}  // namespace

int MissionCliGetConfigValue(const char16_t* name, int defaultValue) {
    ASSERT(name);
    const ConfigValue* found = Find(name);
    return found ? found->value : defaultValue;
}

bool MissionCliSetConfigValue(const char16_t* name, int value) {
    ASSERT(name);
    if (StrLen(name) > MISSION_CONFIG_NAME_CHARS) {
        LogMsg(2, "MissionCliSetConfigValue: a setting name longer than %u characters",
               MISSION_CONFIG_NAME_CHARS);
        return false;
    }
    ConfigValue* slot = Find(name);
    if (!slot) {
        if (s_count == MISSION_CONFIG_VALUES) {
            LogMsg(2, "MissionCliSetConfigValue: more than %u settings", MISSION_CONFIG_VALUES);
            return false;
        }
        slot = &s_values[s_count++];
        StrCopy(slot->name, name, MISSION_CONFIG_NAME_CHARS + 1);
    }
    slot->value = value;
    return true;
}

void MissionCliClearConfigValues() {
    s_count = 0;
}
