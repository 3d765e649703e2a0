// District counts on a test clock with a login-server client the test
// plays: freshness, pending requests, answers, pruning and the bounds.
#include "qv/ui/uidistrict.h"

#include <cstring>
#include <vector>

#include "base/os/win32/exe/time.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/uitest.h"

namespace {

// What the played client reports and what it was asked. The entries of DistrictCountsNet are plain
// function pointers that cannot carry a context, so this state is global and SetUp resets it.
struct Net {
    int loggedIn = 1;
    unsigned logins = 0;
    std::vector<std::vector<uint32_t>> requests;  // {game type, mission, region key}
    // Registrations minus removals: 1 while the context lives, and 0 again once it is destroyed.
    int listening = 0;
};
Net g_net;
uint32_t g_now;

// A request is only recorded here. No answer comes until the test calls Answer, so a record stays
// pending as long as the test wants.
const DistrictCountsNet s_fake = {
    [] { return g_net.loggedIn; },
    [] { ++g_net.logins; },
    [](uint32_t type, uint32_t mission, uint32_t key) { g_net.requests.push_back({type, mission, key}); },
    [](DistrictCountsHandler, bool on) { g_net.listening += on ? 1 : -1; },
};

// Counts the broadcasts of arrived answers.
std::vector<UiMsgDistrictCounts> g_notes;
// Copies the message out, because the tests look at it after the broadcast has returned, and
// passes every message on to the default handling.
int NoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_DISTRICT_COUNTS)
        g_notes.push_back(*static_cast<UiMsgDistrictCounts*>(msg));
    return FrameDefProc(hdr, msg, out);
}

class UiDistrict : public UiFixture {
protected:
    // The test clock and the played client go in before DistrictCountsCreate, which registers its
    // handler through the client; later, the registration would miss the count in g_net.
    void SetUp() override {
        UiFixture::SetUp();
        g_net = Net{};
        g_notes.clear();
        g_now = 5000;
        ExeTimeSetTickProc([] { return g_now; });
        DistrictCountsSetNet(&s_fake);
        DistrictCountsCreate();
        uint32_t listener = FrameCreate(m_parent, 0, 9, NoteProc, nullptr);
        FrameRegisterMsg(listener, UI_MSG_DISTRICT_COUNTS);
    }
    void TearDown() override {
        // One test destroys the context itself.
        if (DistrictCountsExists())
            DistrictCountsDestroy();
        // Checked after the context is gone and before the client is restored, so a handler left
        // registered fails the test that left it.
        EXPECT_EQ(g_net.listening, 0);
        DistrictCountsSetNet(nullptr);
        ExeTimeSetTickProc(nullptr);
        UiFixture::TearDown();
    }
    // Client event 27 as the login-server client posts it.
    static void Answer(uint32_t mission, uint32_t key, int32_t error = 0, uint32_t first = 7) {
        GcEventDistrictCounts answer{};
        answer.error = error;
        answer.missionType = 5;
        answer.mapId = mission;
        answer.c = key;
        // Each language gets its own number, so a read at the wrong index shows: with first = 40,
        // language 0 has 40 and language 10 has 50.
        for (unsigned i = 0; i < GC_DISTRICTS; ++i)
            answer.counts[i] = first + i;
        // The handler takes one block with the message header and the answer directly behind it.
        // Both are copied in as bytes, so the block needs no alignment of its own.
        uint8_t data[sizeof(EventDataMessage) + sizeof answer];
        EventDataMessage msg{GC_EVENT_DISTRICT_COUNTS, 0, sizeof answer};
        std::memcpy(data, &msg, sizeof msg);
        std::memcpy(data + sizeof msg, &answer, sizeof answer);
        uint32_t handled = 0;
        EventHdr hdr{0, EVENT_MESSAGE, sizeof data, &handled, nullptr};
        DistrictCountsOnNetEvent(&hdr, data);
    }
    static size_t Sent() { return g_net.requests.size(); }
};

}  // namespace

TEST_F(UiDistrict, AQueryAsksOnceUntilTheAnswerIsOlderThanItsFreshness) {
    EXPECT_EQ(g_net.listening, 1);
    EXPECT_EQ(DistrictCountsGetStatus(12, 2), DISTRICT_STATUS_NONE);
    DistrictCountsQuery(12, 2);
    ASSERT_EQ(Sent(), 1u);
    // The game type of the mission as a non-PvP one (a mission of type 0: 5).
    EXPECT_EQ(g_net.requests[0], (std::vector<uint32_t>{MissionCliGetGameKind(12, 0), 12, 2}));
    // The query itself creates the record, so the status changes from NONE before any answer has
    // come.
    EXPECT_EQ(DistrictCountsGetStatus(12, 2), DISTRICT_STATUS_KNOWN);
    // Pending: nothing more, however long it takes.
    g_now += 100000;
    // The wait is now far longer than the freshness limit, but a pending record is not asked for
    // again.
    DistrictCountsQuery(12, 2);
    EXPECT_EQ(Sent(), 1u);

    Answer(12, 2, 0, 40);
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].mission, 12u);
    EXPECT_EQ(g_notes[0].regionKey, 2u);
    EXPECT_EQ(DistrictCountsGet(12, 2, 0), 40u);
    EXPECT_EQ(DistrictCountsGet(12, 2, 10), 50u);

    // The answer came at tick 105000, so 135999 is the last fresh tick and 136000 the first stale
    // one.
    g_now += DISTRICT_FRESH_MS;  // 30999 ms: still fresh
    DistrictCountsQuery(12, 2);
    EXPECT_EQ(Sent(), 1u);
    EXPECT_EQ(DistrictCountsGetStatus(12, 2), DISTRICT_STATUS_KNOWN);
    g_now += 1;  // 31000 ms
    EXPECT_EQ(DistrictCountsGetStatus(12, 2), DISTRICT_STATUS_STALE);
    DistrictCountsQuery(12, 2);
    EXPECT_EQ(Sent(), 2u);
    EXPECT_EQ(g_net.logins, 0u);
}

TEST_F(UiDistrict, LoggedOutAQueryStartsALoginFirst) {
    g_net.loggedIn = 0;
    // The played login leaves loggedIn at 0, and the request is still expected from this same
    // query: it does not wait for the login to finish.
    DistrictCountsQuery(3, 1);
    EXPECT_EQ(g_net.logins, 1u);
    EXPECT_EQ(Sent(), 1u);
}

TEST_F(UiDistrict, AnswersNobodyAskedForAreDroppedAndFailuresEndTheWait) {
    Answer(99, 4);
    EXPECT_TRUE(g_notes.empty());
    EXPECT_EQ(DistrictCountsGetStatus(99, 4), DISTRICT_STATUS_NONE);

    DistrictCountsQuery(12, 2);
    // An answer has to match both the map and the region key of a record.
    Answer(12, 3);  // another region of the same map
    EXPECT_TRUE(g_notes.empty());
    Answer(12, 2, GC_ERROR_CONNECTION_LOST);
    EXPECT_TRUE(g_notes.empty());
    // The failed answer carried 7 for language 0; a 0 here shows that its counts were not stored.
    EXPECT_EQ(DistrictCountsGet(12, 2, 0), 0u);
    DistrictCountsQuery(12, 2);  // no longer pending: asks again
    EXPECT_EQ(Sent(), 2u);
}

TEST_F(UiDistrict, PruningDropsOldAnswersAndRecordsNeverAnswered) {
    DistrictCountsQuery(1, 0);
    DistrictCountsQuery(2, 0);
    Answer(1, 0);
    // The answer came at tick 5000, so at 305999 it is 300999 ms old and stays. One more
    // millisecond makes it 301000, which is already old enough to go.
    g_now += DISTRICT_PRUNE_MS - 1;
    DistrictCountsPrune();
    EXPECT_EQ(DistrictCountsGetStatus(1, 0), DISTRICT_STATUS_STALE);
    // Never answered: its age is the clock plus one, past the limit here.
    ASSERT_GE(TimeGetMs(), DISTRICT_PRUNE_MS);
    EXPECT_EQ(DistrictCountsGetStatus(2, 0), DISTRICT_STATUS_NONE);
    g_now += 1;
    DistrictCountsPrune();
    EXPECT_EQ(DistrictCountsGetStatus(1, 0), DISTRICT_STATUS_NONE);

    DistrictCountsQuery(3, 0);
    // This record's request is still out; clearing drops pending records too.
    DistrictCountsClear();
    EXPECT_EQ(DistrictCountsGetStatus(3, 0), DISTRICT_STATUS_NONE);
}

TEST_F(UiDistrict, BoundsAndLifeAreAssertions) {
    DistrictCountsQuery(12, 2);
    // The expected strings are the asserted expressions themselves, so renaming a variable in one
    // means changing it here as well.
    EXPECT_ASSERT(DistrictCountsGet(12, 2, 11),
                  "language < marrsize(DistrictCounts::QueryRecord, districtCounts)");
    // Counts can be read only for a record that exists, while asking the status of an unknown key
    // just gives NONE.
    EXPECT_ASSERT(DistrictCountsGet(13, 2, 0), "queryRecord");
    EXPECT_ASSERT(DistrictCountsCreate(), "!DistrictCounts::s_context");
    DistrictCountsDestroy();
    EXPECT_ASSERT(DistrictCountsClear(), "DistrictCounts::s_context");
    EXPECT_ASSERT(DistrictCountsGetStatus(1, 1), "DistrictCounts::s_context");
    // An answer after the context is gone is ignored.
    Answer(12, 2);
    EXPECT_TRUE(g_notes.empty());
}
