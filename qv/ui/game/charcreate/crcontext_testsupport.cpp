// The recording of the creation record's requests (crcontexttest.h). Test
// support: the tests link it, the program does not.
#include <cstdint>
#include <utility>

#include "qv/ui/game/charcreate/crcontexttest.h"

extern "C" {
void __real__Z24CharCliSendCreateCommandjj(uint32_t campaign, uint32_t profession);
void __real__Z20ItemCliSetEquipColorjj(uint32_t equipSlot, uint32_t color);
void __wrap__Z24CharCliSendCreateCommandjj(uint32_t campaign, uint32_t profession);
void __wrap__Z20ItemCliSetEquipColorjj(uint32_t equipSlot, uint32_t color);
}

namespace {

bool s_crRecording;
std::vector<CrTestRequest> s_crRequests;

}  // namespace

void CrTestRecordRequests(bool on) {
    s_crRecording = on;
    s_crRequests.clear();
}

std::vector<CrTestRequest> CrTestTakeRequests() {
    return std::exchange(s_crRequests, {});
}

void __wrap__Z24CharCliSendCreateCommandjj(uint32_t campaign, uint32_t profession) {
    if (!s_crRecording)
        return __real__Z24CharCliSendCreateCommandjj(campaign, profession);
    s_crRequests.push_back({102, campaign, profession});
}

void __wrap__Z20ItemCliSetEquipColorjj(uint32_t equipSlot, uint32_t color) {
    if (!s_crRecording)
        return __real__Z20ItemCliSetEquipColorjj(equipSlot, color);
    s_crRequests.push_back({138, equipSlot, color});
}
