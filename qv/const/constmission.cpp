#include "qv/const/constmission.h"

const uint32_t* ConstMissionGetClientData(uint32_t missionId) {
    (void)missionId;
    static const uint32_t s_unknown[CONST_MISSION_WORDS] = {};
    return s_unknown;
}
