// A character summary blob comes from the login server. Whatever its bytes,
// the decoder never reads outside them, and what it takes is what it keeps:
// a record it accepts, written out and read again, is the same record.
#include <cstdint>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/mission/missionsummary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    MissionCharSummary first;
    bool upgraded = false;
    if (!MissionSummaryDecode(unsigned(size), data, &first, &upgraded))
        return 0;
    ASSERT_TEXT(first.count <= MISSION_SUMMARY_ENTRIES, "an accepted count above 5");
    CArray<uint8_t> blob;
    MissionSummaryEncode(first, &blob);
    MissionCharSummary second;
    bool again = true;
    ASSERT_TEXT(MissionSummaryDecode(blob.Count(), blob.Ptr(), &second, &again),
                "an encoded summary that does not decode");
    ASSERT_TEXT(!again, "an encoded summary read as an old version");
    ASSERT_TEXT(std::memcmp(&first, &second, sizeof first) == 0,
                "a summary that changes when written and read again");
    return 0;
}
