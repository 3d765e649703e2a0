// Synthetic records in the mission table for tests (constmissiontest.h).
// Test support: the tests and fuzz targets link it, the program does not.
// Their links wrap ConstMissionGetClientData (the link option comes with
// this library, under the function's mangled name), so every reader of the
// table meets an installed record.
#include <map>

#include "qv/const/constmission.h"
#include "qv/const/constmissiontest.h"

// ConstMissionGetClientData(uint32_t) itself, and its stand-in in the links.
extern "C" const ConstMissionClientData* __real__Z25ConstMissionGetClientDataj(uint32_t index);
extern "C" const ConstMissionClientData* __wrap__Z25ConstMissionGetClientDataj(uint32_t index);

namespace {

std::map<uint32_t, ConstMissionClientData>& ConstMissionTestRecords() {
    static std::map<uint32_t, ConstMissionClientData> s_records;
    return s_records;
}

}  // namespace

const ConstMissionClientData* __wrap__Z25ConstMissionGetClientDataj(uint32_t index) {
    const auto it = ConstMissionTestRecords().find(index);
    return it != ConstMissionTestRecords().end() ? &it->second : __real__Z25ConstMissionGetClientDataj(index);
}

void ConstMissionTestSetRecord(uint32_t mission, const ConstMissionClientData* record) {
    if (record)
        ConstMissionTestRecords()[mission] = *record;
    else
        ConstMissionTestRecords().erase(mission);
}

void ConstMissionTestReset() {
    ConstMissionTestRecords().clear();
}
