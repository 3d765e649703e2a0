// Test support of the creation record and the wizard: their requests to the
// game server (the profession, message 102, an equip slot's colour, message
// 138, the creation, 145) and the login server's play and delete requests
// (recorded as 35 and 33) written down instead of sent while a test records
// them. The test support library wraps CharCliSendCreateCommand,
// ItemCliSetEquipColor, MissionCliCreateCharacter, GcChooseCharacter and
// GcDeleteCharacter in every link that takes it; outside a recording the
// calls go through.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct CrTestRequest {
    uint32_t id;  // 102, 138, 145, 35 or 33
    uint32_t a;   // campaign, equip slot, or the first appearance word
    uint32_t b;   // profession, colour, or the second appearance word
    std::u16string name{};  // 145, 35 and 33
    bool operator==(const CrTestRequest&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const CrTestRequest& r) {
    os << r.id << "{" << r.a << "," << r.b;
    for (char16_t c : r.name)
        os << char(c < 0x80 ? c : '?');
    return os << "}";
}

void CrTestRecordRequests(bool on);
// The requests since the last call, in order.
std::vector<CrTestRequest> CrTestTakeRequests();
