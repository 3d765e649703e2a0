// Test support of the creation record: its two requests to the game server
// (the profession, message 102, and an equip slot's colour, message 138)
// written down instead of sent while a test records them. The test support
// library wraps CharCliSendCreateCommand and ItemCliSetEquipColor in every
// link that takes it; outside a recording the calls go through.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

struct CrTestRequest {
    uint32_t id;  // 102 or 138
    uint32_t a;   // campaign, or equip slot
    uint32_t b;   // profession, or colour
    bool operator==(const CrTestRequest&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const CrTestRequest& r) {
    return os << r.id << "{" << r.a << "," << r.b << "}";
}

void CrTestRecordRequests(bool on);
// The requests since the last call, in order.
std::vector<CrTestRequest> CrTestTakeRequests();
