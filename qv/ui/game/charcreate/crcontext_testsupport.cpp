// The recording of the creation record's requests (crcontexttest.h). Test
// support: the tests link it, the program does not.
#include <cstdint>
#include <string>
#include <utility>

#include "qv/ui/game/charcreate/crcontexttest.h"

extern "C" {
// The linker's --wrap option sends outside calls of a symbol to __wrap_ plus its name and resolves
// __real_ plus that name to the program's own function. The names here carry the mangled symbol,
// parameter types included (jj is two unsigned ints), so a changed signature needs a new name here
// and in the link options.
void __real__Z24CharCliSendCreateCommandjj(uint32_t campaign, uint32_t profession);
void __real__Z20ItemCliSetEquipColorjj(uint32_t equipSlot, uint32_t color);
void __wrap__Z24CharCliSendCreateCommandjj(uint32_t campaign, uint32_t profession);
void __wrap__Z20ItemCliSetEquipColorjj(uint32_t equipSlot, uint32_t color);
void __real__Z25MissionCliCreateCharacterPKDsPKj(const char16_t* name, const uint32_t appearance[2]);
void __wrap__Z25MissionCliCreateCharacterPKDsPKj(const char16_t* name, const uint32_t appearance[2]);
void __real__Z17GcChooseCharacterPKDs(const char16_t* name);
void __wrap__Z17GcChooseCharacterPKDs(const char16_t* name);
void __real__Z17GcDeleteCharacterPKDs(const char16_t* name);
void __wrap__Z17GcDeleteCharacterPKDs(const char16_t* name);
}

namespace {

bool s_crRecording;
std::vector<CrTestRequest> s_crRequests;

}  // namespace

// Both switching on and switching off empty the list, so take the requests before switching off.
void CrTestRecordRequests(bool on) {
    s_crRecording = on;
    s_crRequests.clear();
}

// Leaves an empty list behind and recording as it was, so a second call returns just what came in
// between.
std::vector<CrTestRequest> CrTestTakeRequests() {
    return std::exchange(s_crRequests, {});
}

void __wrap__Z24CharCliSendCreateCommandjj(uint32_t campaign, uint32_t profession) {
    if (!s_crRecording)
        return __real__Z24CharCliSendCreateCommandjj(campaign, profession);
    // The real function is not called while recording. Campaign 1 with profession 3 is kept as
    // {102, 1, 3}.
    s_crRequests.push_back({102, campaign, profession});
}

void __wrap__Z20ItemCliSetEquipColorjj(uint32_t equipSlot, uint32_t color) {
    if (!s_crRecording)
        return __real__Z20ItemCliSetEquipColorjj(equipSlot, color);
    s_crRequests.push_back({138, equipSlot, color});
}

void __wrap__Z25MissionCliCreateCharacterPKDsPKj(const char16_t* name, const uint32_t appearance[2]) {
    if (!s_crRecording)
        return __real__Z25MissionCliCreateCharacterPKDsPKj(name, appearance);
    // Reads both appearance words, so the pointer must be valid here.
    s_crRequests.push_back({145, appearance[0], appearance[1], name});
}

void __wrap__Z17GcChooseCharacterPKDs(const char16_t* name) {
    if (!s_crRecording)
        return __real__Z17GcChooseCharacterPKDs(name);
    // The zeros fill the two number places ahead of the name.
    s_crRequests.push_back({35, 0, 0, name});
}

void __wrap__Z17GcDeleteCharacterPKDs(const char16_t* name) {
    if (!s_crRecording)
        return __real__Z17GcDeleteCharacterPKDs(name);
    s_crRequests.push_back({33, 0, 0, name});
}
