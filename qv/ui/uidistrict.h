// District population counts: how many players are in each language
// district (language index 0-10) of a map, asked of the login server per map
// and region key, cached with the time of their answer.
//
// A query sends a request only when none is pending for the record and the
// record is unanswered or its answer is older than 30999 ms; logged out,
// it starts a login first. Answers (client event 27 with result 0) fill
// the record that asked and broadcast UI_MSG_DISTRICT_COUNTS; answers
// nobody asked for are dropped, and a failed request only ends the wait, so
// the next query asks again. Records answered 301000 ms ago or more (and
// records never answered, whose time is -1) go with DistrictCountsPrune;
// ages are the millisecond clock minus the answer's time, in unsigned
// 32-bit arithmetic.
//
// The context lives with the UI context (created and destroyed with it,
// cleared when the account changes). Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

struct EventHdr;

inline constexpr unsigned DISTRICT_LANGUAGES = 11;
inline constexpr uint32_t DISTRICT_FRESH_MS = 30999;  // answers this old are still fresh
inline constexpr uint32_t DISTRICT_PRUNE_MS = 301000;
inline constexpr uint32_t UI_MSG_DISTRICT_COUNTS = 0x1000016e;  // UiMsgDistrictCounts

struct UiMsgDistrictCounts {
    uint32_t mission;
    uint32_t regionKey;
};

namespace DistrictCounts {

struct QueryRecord {
    uint32_t mission;
    uint32_t regionKey;
    uint32_t districtCounts[DISTRICT_LANGUAGES];
    bool answered;
    bool pending;
    uint32_t time;  // of the answer, ms; 0xFFFFFFFF until answered
};

struct Context {
    CArray<QueryRecord> records;  // in the order they were first asked for
};

}  // namespace DistrictCounts

enum : uint32_t {
    DISTRICT_STATUS_NONE = 0,
    DISTRICT_STATUS_KNOWN = 1,
    DISTRICT_STATUS_STALE = 2,  // answered more than 30999 ms ago
};

void DistrictCountsCreate();
void DistrictCountsDestroy();
bool DistrictCountsExists();
void DistrictCountsClear();
void DistrictCountsPrune();
void DistrictCountsQuery(uint32_t mission, uint32_t regionKey);
uint32_t DistrictCountsGetStatus(uint32_t mission, uint32_t regionKey);
uint32_t DistrictCountsGet(uint32_t mission, uint32_t regionKey, unsigned language);
// Whether an answer has arrived for the record: the status is KNOWN also
// while its first request waits, when the counts read 0.
bool DistrictCountsIsAnswered(uint32_t mission, uint32_t regionKey);
// Event 35's handler (registered by DistrictCountsCreate).
void DistrictCountsOnNetEvent(const EventHdr* hdr, const void* data);

// What the counts use of the login-server client and the event loop; tests
// give their own.
using DistrictCountsHandler = void (*)(const EventHdr* hdr, const void* data);
struct DistrictCountsNet {
    int (*isLoggedIn)();
    void (*login)();
    void (*request)(uint32_t gameType, uint32_t mission, uint32_t regionKey);
    void (*listen)(DistrictCountsHandler handler, bool on);
};
// null restores the client's.
void DistrictCountsSetNet(const DistrictCountsNet* net);
