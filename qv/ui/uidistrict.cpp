/*
 * Caches the district counts of each mission and region key, one number per language, and asks the
 * portal for them when they are missing or old. A query adds a record, logs in if needed and sends
 * the request; the answer comes back later as a network event, fills the record and is broadcast
 * to the frames. All records live in one context, which must be created before any query and
 * destroyed at the end. Network access goes through a replaceable table of functions.
 */
#include "qv/ui/uidistrict.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lscli.h"

namespace DistrictCounts {
Context* s_context;  // between DistrictCountsCreate and DistrictCountsDestroy
}

namespace {

using DistrictCounts::QueryRecord;
using DistrictCounts::s_context;

// The time of a record that has had no answer. Freshness is therefore judged only once answered is
// set.
constexpr uint32_t NEVER = 0xFFFFFFFF;
// The answer's counts are copied into the record as one block, which is right only while both
// arrays have the same length.
static_assert(DISTRICT_LANGUAGES == GC_DISTRICTS);

const DistrictCountsNet s_client = {
    [] { return GcIsLoggedIn(); },
    [] { GcLogin(nullptr, nullptr, nullptr, nullptr); },
    [](uint32_t gameType, uint32_t mission, uint32_t regionKey) {
        GcRequestDistrictCounts(gameType, mission, regionKey);
    },
    [](DistrictCountsHandler handler, bool on) {
        if (on)
            EventRegisterHandler(EVENT_MESSAGE, handler, 0);
        else
            EventUnregisterHandler(EVENT_MESSAGE, handler);
    },
};
const DistrictCountsNet* s_net = &s_client;

// The pointer leads into the array's storage, so it holds only until a record is added or removed.
QueryRecord* Find(uint32_t mission, uint32_t regionKey) {
    for (QueryRecord& r : s_context->records)
        if (r.mission == mission && r.regionKey == regionKey)
            return &r;
    return nullptr;
}

// Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 0x10 is 32
// ms.
uint32_t Age(const QueryRecord& r) {
    return TimeGetMs() - r.time;
}

}  // namespace

// Replace the table only while no context exists: create and destroy each use the current one, and
// the handler must be removed where it was registered.
void DistrictCountsSetNet(const DistrictCountsNet* net) {
    s_net = net ? net : &s_client;
}

void DistrictCountsCreate() {
    ASSERT_TEXT(!s_context, "!DistrictCounts::s_context");
    s_context = new DistrictCounts::Context;
    s_net->listen(DistrictCountsOnNetEvent, true);
}

void DistrictCountsDestroy() {
    // Listening stops first, so no event can reach a context that is being deleted.
    s_net->listen(DistrictCountsOnNetEvent, false);
    ASSERT_TEXT(s_context, "DistrictCounts::s_context");
    delete s_context;
    s_context = nullptr;
}

bool DistrictCountsExists() {
    return s_context != nullptr;
}

void DistrictCountsClear() {
    ASSERT_TEXT(s_context, "DistrictCounts::s_context");
    // Requests still under way are forgotten too; their answers will find no record and be
    // dropped.
    s_context->records.SetCount(0);
}

void DistrictCountsPrune() {
    ASSERT_TEXT(s_context, "DistrictCounts::s_context");
    CArray<QueryRecord>& records = s_context->records;
    // Runs backwards, so a removal does not disturb the indices still to be visited.
    for (unsigned i = records.Count(); i-- > 0;)
        if (Age(records[i]) >= DISTRICT_PRUNE_MS)
            records.RemoveAt(i);
}

void DistrictCountsQuery(uint32_t mission, uint32_t regionKey) {
    ASSERT_TEXT(s_context, "DistrictCounts::s_context");
    QueryRecord* r = Find(mission, regionKey);
    if (!r) {
        QueryRecord fresh{};
        fresh.mission = mission;
        fresh.regionKey = regionKey;
        fresh.time = NEVER;
        r = &s_context->records[s_context->records.Add(fresh)];
    }
    // One request at a time for each record. An answer exactly DISTRICT_FRESH_MS old still counts
    // as fresh, the same limit as in DistrictCountsGetStatus.
    if (r->pending || (r->answered && Age(*r) <= DISTRICT_FRESH_MS))
        return;
    if (!s_net->isLoggedIn())
        s_net->login();
    s_net->request(MissionCliGetGameKind(mission, 0), mission, regionKey);
    r->pending = true;
}

uint32_t DistrictCountsGetStatus(uint32_t mission, uint32_t regionKey) {
    ASSERT_TEXT(s_context, "DistrictCounts::s_context");
    const QueryRecord* r = Find(mission, regionKey);
    if (!r)
        return DISTRICT_STATUS_NONE;
    // A record waiting for its first answer is reported as known as well; DistrictCountsIsAnswered
    // tells the two apart.
    return r->answered && Age(*r) > DISTRICT_FRESH_MS ? DISTRICT_STATUS_STALE : DISTRICT_STATUS_KNOWN;
}

bool DistrictCountsIsAnswered(uint32_t mission, uint32_t regionKey) {
    ASSERT_TEXT(s_context, "DistrictCounts::s_context");
    const QueryRecord* r = Find(mission, regionKey);
    return r && r->answered;
}

uint32_t DistrictCountsGet(uint32_t mission, uint32_t regionKey, unsigned language) {
    ASSERT_TEXT(s_context, "DistrictCounts::s_context");
    const QueryRecord* r = Find(mission, regionKey);
    // The pair must have been queried before. Until the first answer its counts are zero.
    ASSERT_TEXT(r, "queryRecord");
    ASSERT_TEXT(language < DISTRICT_LANGUAGES,
                "language < marrsize(DistrictCounts::QueryRecord, districtCounts)");
    return r->districtCounts[language];
}

void DistrictCountsOnNetEvent(const EventHdr* hdr, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    if (msg.code != GC_EVENT_DISTRICT_COUNTS || !s_context)
        return;
    // The payload must be exactly one answer, and the event must be long enough to hold it;
    // otherwise the copy below would read past its end.
    if (msg.bytes != sizeof(GcEventDistrictCounts) || hdr->bytes < sizeof msg + msg.bytes) {
        LogMsg(2, "District counts: an answer of %u bytes, ignored", msg.bytes);
        return;
    }
    GcEventDistrictCounts answer;
    std::memcpy(&answer, static_cast<const uint8_t*>(data) + sizeof msg, sizeof answer);
    QueryRecord* r = Find(answer.mapId, answer.c);
    if (!r)
        return;
    if (answer.error != 0) {
        // A failed request (cancelled, connection lost, ...) would otherwise
        // stay pending for good and no query would ask again.
        r->pending = false;
        return;
    }
    std::memcpy(r->districtCounts, answer.counts, sizeof r->districtCounts);
    r->answered = true;
    r->pending = false;
    r->time = TimeGetMs();
    // Sent last, when the record is complete, so a frame that reads the counts on hearing this
    // gets the new ones. The record pointer is not used afterwards, as a listener may change the
    // array.
    UiMsgDistrictCounts note{r->mission, r->regionKey};
    FrameBroadcastMsg(UI_MSG_DISTRICT_COUNTS, &note, nullptr);
}
