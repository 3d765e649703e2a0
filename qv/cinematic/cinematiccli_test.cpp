// The cinematic client: a script sent in pieces, started, played, ended,
// skipped and reset, as the channel's handlers and the game camera's
// update drive it, with what it tells the interface, the map, the agent
// views, the downloads and the server.
#include <string>
#include <vector>

#include "base/rtl/prop.h"
#include "engine/agent/agenttest.h"
#include "qv/cinematic/cinematicmsggen.h"
#include "qv/cinematic/cinetest.h"

namespace {

// Drives the client through its numbered message handlers and the camera's update, with a context
// the fixture puts in slot 12 by hand. What the client does shows in three places: the interface
// messages read through Heard, the engine calls recorded by CineTestTakeCalls, and the log.
// Reading the first two also empties them, so a test that drops the result of such a call is
// clearing what came before, and what it reads next belongs to the steps in between.
class CineClientTest : public CineFixture {
protected:
    void SetUp() override {
        CineFixture::SetUp();
        PropSet(PROP_SLOT_CINEMATIC, CinematicCliContextCreate());
    }
    void TearDown() override {
        // Destroyed while the base fixture is still up, since ending a leftover script calls into
        // the map, the views and the downloads.
        CinematicCliContextDestroy(PropGet(PROP_SLOT_CINEMATIC));
        PropSet(PROP_SLOT_CINEMATIC, nullptr);
        CineFixture::TearDown();
    }
    // The script's bytes in pieces of at most `piece`, then the empty one.
    static void Send(const CineBytes& b, size_t piece = 1024) {
        const std::vector<uint8_t>& bytes = b.Bytes();
        // A script of 2058 bytes goes out as pieces of 1024, 1024 and 10.
        for (size_t at = 0; at < bytes.size(); at += piece)
            CinematicCliOnMsg262(uint32_t(std::min(piece, bytes.size() - at)), bytes.data() + at);
        CinematicCliOnMsg262(0, nullptr);
    }
    static uint32_t Update(float elapsed) {
        CVector3 position, lookAt;
        float fov;
        // Starts with bits set, so a result of 0 shows that the update cleared it.
        uint32_t flags = 0xFF;
        CinematicCliUpdate(elapsed, &position, &lookAt, &fov, &flags);
        return flags;
    }
    static std::vector<std::string> CallNames() {
        std::vector<std::string> names;
        for (const CineTestCall& c : CineTestTakeCalls())
            names.push_back(c.name);
        return names;
    }
    static std::vector<uint32_t> HeardIds() {
        std::vector<uint32_t> ids;
        for (const CineHeard& h : Heard())
            ids.push_back(h.id);
        return ids;
    }
};

// A script of 2058 bytes: 205 wait markers and one bloom statement.
CineBytes CineLongScript() {
    CineBytes b;
    for (uint32_t i = 0; i < 205; ++i)
        b.S(1, 0, i).U32(0);
    b.S(83, 0, 0).U8(10);
    return b;
}

TEST_F(CineClientTest, AScriptInPiecesIsBuiltFromThemAll) {
    const CineBytes b = CineLongScript();
    ASSERT_EQ(b.Bytes().size(), 2058u);
    Send(b);
    ASSERT_TRUE(CinematicCliIsRunning());
    EXPECT_EQ(CinematicCliGetScript()->events.Count(), 206u);
    EXPECT_FALSE(Logged("Invalid cinematic script received"));
    EXPECT_EQ(CinematicCliGetScript()->flags & CINE_FLAG_STARTED, 0u);  // loaded, not started
    EXPECT_TRUE(HeardIds().empty());
}

TEST_F(CineClientTest, StartingAndEndingTellTheirNeighbours) {
    CineBytes b;
    b.S(1, 0, 2000).U32(0);
    Send(b);
    // Drops the calls made while loading, so the list below holds the start alone.
    CineTestTakeCalls();
    CinematicCliOnMsg257(4, 5);  // before the start: nothing
    EXPECT_TRUE(Heard().empty());
    CinematicCliOnMsg261();
    // The five sound scales come before the map pause, so they are the work of CineScriptBegin,
    // the first step of Start. Comparing the whole list pins the order of the steps.
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"SndSetTypeScale", "SndSetTypeScale", "SndSetTypeScale",
                                                     "SndSetTypeScale", "SndSetTypeScale", "MapPauseUpdates",
                                                     "AvCinematicBegin", "DownloadSetSuspended"}));
    std::vector<CineHeard> heard = Heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, UI_MSG_CINE_START);
    EXPECT_EQ(heard[0].values, std::vector<double>{1});
    CinematicCliOnMsg257(4, 5);
    heard = Heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, UI_MSG_CINE_NOTIFY);
    EXPECT_EQ(heard[0].values, (std::vector<double>{4, 5}));
    // The wait marker sits at 2000 ms on track 0. The end request on the next line only marks the
    // script: after 1 s the marker is pending and the update gives 0, after 2 s it has run and the
    // cinematic ends.
    CinematicCliOnMsg258(0);
    CinematicCliOnMsg263();
    // It keeps running until its last action has run.
    EXPECT_EQ(Update(1), 0u);
    EXPECT_TRUE(CinematicCliIsRunning());
    CineTestTakeCalls();
    EXPECT_EQ(Update(1), CINEMATIC_UPDATE_ENDED);
    EXPECT_FALSE(CinematicCliIsRunning());
    const std::vector<std::string> calls = CallNames();
    // Only the first three calls and the last are fixed: the map and the views come back before
    // the fade-out, and the downloads resume after everything else.
    const std::vector<std::string> ending{"MapResumeUpdates", "AvCinematicEnd", "PostProcFadeOut"};
    for (size_t i = 0; i < ending.size(); ++i)
        EXPECT_EQ(calls[i], ending[i]);
    EXPECT_EQ(calls.back(), "DownloadSetSuspended");
    EXPECT_EQ(HeardIds(), std::vector<uint32_t>{UI_MSG_CINE_END});
}

TEST_F(CineClientTest, ASecondScriptEndsTheFirst) {
    CineBytes b;
    b.S(1, 0, 5000).U32(0);
    Send(b);
    CinematicCliOnMsg261();
    Heard();
    Send(CineLongScript());
    // The closing empty piece ends the first script. No start is heard, as the second is only
    // loaded.
    EXPECT_EQ(HeardIds(), std::vector<uint32_t>{UI_MSG_CINE_END});
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 0, u"Cinematic already running (map #0)"));
    ASSERT_TRUE(CinematicCliIsRunning());
    EXPECT_EQ(CinematicCliGetScript()->events.Count(), 206u);
}

TEST_F(CineClientTest, AnEmptyBeginStartsAtOnce) {
    // The second round begins while the first round's script still runs, so an end message is
    // heard as well; the filter below leaves it out of the comparison.
    for (uint32_t flag : {0u, 3u}) {
        SCOPED_TRACE(flag);
        CinematicCliOnMsg259(flag);
        ASSERT_TRUE(CinematicCliIsRunning());
        EXPECT_EQ(CinematicCliGetScript()->events.Count(), 0u);
        EXPECT_TRUE(CinematicCliGetScript()->flags & CINE_FLAG_STARTED);
        // Building from zero bytes is logged as invalid, yet a started script with no events
        // results.
        EXPECT_TRUE(Logged("Invalid cinematic script received"));
        const std::vector<CineHeard> heard = Heard();
        std::vector<uint32_t> ids;
        for (const CineHeard& h : heard)
            if (h.id != UI_MSG_CINE_END)
                ids.push_back(h.id);
        EXPECT_EQ(ids, flag ? (std::vector<uint32_t>{UI_MSG_CINE_START, UI_MSG_CINE_FLAGGED})
                            : std::vector<uint32_t>{UI_MSG_CINE_START});
        for (const CineHeard& h : heard)
            if (h.id == UI_MSG_CINE_START) {
                EXPECT_EQ(h.values, std::vector<double>{0});
            }
    }
}

TEST_F(CineClientTest, AResetEndsQuietly) {
    CineBytes b;
    b.S(1, 0, 5000).U32(0);
    Send(b);
    CinematicCliOnMsg261();
    CinematicCliOnMsg262(3, b.Bytes().data());  // a transfer under way goes too
    Heard();
    CineTestTakeCalls();
    CinematicCliReset();
    EXPECT_FALSE(CinematicCliIsRunning());
    EXPECT_TRUE(HeardIds().empty());
    const std::vector<std::string> calls = CallNames();
    EXPECT_EQ(calls.front(), "MapResumeUpdates");
    EXPECT_EQ(calls.back(), "DownloadSetSuspended");
    // The three bytes are gone, so the empty piece builds from nothing and gives a script with no
    // events.
    CinematicCliOnMsg262(0, nullptr);
    EXPECT_EQ(CinematicCliGetScript()->events.Count(), 0u);
    EXPECT_TRUE(Logged("Invalid cinematic script received"));
}

TEST_F(CineClientTest, SkipsEndAtTheNextUpdate) {
    CineBytes b;
    b.S(1, 0, 5000).U32(0).S(10, 0, 4000).U16(1);
    Send(b);
    CinematicCliOnMsg261();
    CinematicCliOnMsg258(0);
    EXPECT_EQ(CinematicCliRequestSkip(), 0);
    EXPECT_EQ(CallNames().back(), "CinematicMsgSend105");
    CinematicCliOnMsg256();
    Heard();
    // The actions lie at 4 and 5 seconds, yet a tenth of a second is enough after the skip, and no
    // message 263 was sent.
    EXPECT_EQ(Update(0.1f), CINEMATIC_UPDATE_ENDED);
    EXPECT_EQ(HeardIds(), std::vector<uint32_t>{UI_MSG_CINE_END});
    // Without a script: no request, and a skip is nothing.
    CineTestTakeCalls();
    EXPECT_EQ(CinematicCliRequestSkip(), 0);
    CinematicCliOnMsg256();
    EXPECT_TRUE(CineTestTakeCalls().empty());
}

TEST_F(CineClientTest, ACameraThatCannotBeReadEndsTheCinematicAtOnce) {
    g_cineCamera.answer = false;
    CineBytes b;
    b.S(1, 1, 5000).U32(0);
    Send(b);
    CinematicCliOnMsg261();
    CinematicCliOnMsg258(1);
    EXPECT_TRUE(Logged("Cinematic camera capture failed"));
    // No end request was sent: the failed capture alone makes the next update the last, although
    // the wait marker lies at 5 seconds.
    EXPECT_EQ(Update(0.1f), CINEMATIC_UPDATE_ENDED);
    EXPECT_FALSE(CinematicCliIsRunning());
}

TEST_F(CineClientTest, MessagesWithoutAScriptAreLoggedAndDropped) {
    CinematicCliOnMsg258(1);
    CinematicCliOnMsg260(1, 2, u"name");
    CinematicCliOnMsg261();
    CinematicCliOnMsg263();
    CinematicCliOnMsg256();
    CinematicCliOnMsg257(1, 2);
    EXPECT_FALSE(CinematicCliIsRunning());
    const auto lines = TestLogRead(m_log);
    // 256 and 257 are absent because their handlers return without logging when there is no
    // script.
    for (const char16_t* id : {u"258", u"260", u"261", u"263"})
        EXPECT_TRUE(TestLogHas(lines, 2, (u"Cinematic message " + std::u16string(id) + u" without a script").c_str()))
            << std::string(id, id + 3);
    EXPECT_TRUE(HeardIds().empty());
    EXPECT_TRUE(CineTestTakeCalls().empty());
    // A script started twice starts once.
    CinematicCliOnMsg259(0);
    CineTestTakeCalls();
    CinematicCliOnMsg261();
    EXPECT_TRUE(Logged("already started"));
    EXPECT_TRUE(CineTestTakeCalls().empty());
}

TEST_F(CineClientTest, AScriptPastTheLimitIsDropped) {
    std::vector<uint8_t> piece(1024, 1);
    piece[0] = 0;
    // 1048576 / 1024 gives 1024 pieces, which fill the limit exactly without passing it.
    const uint32_t pieces = CINEMATIC_SCRIPT_MAX_BYTES / 1024;
    for (uint32_t i = 0; i < pieces; ++i)
        CinematicCliOnMsg262(1024, piece.data());
    EXPECT_FALSE(Logged("Cinematic script longer than"));
    // The byte that passes the limit drops the whole transfer; the full piece after it is ignored,
    // and the empty one builds nothing but clears the state for the next transfer.
    CinematicCliOnMsg262(1, piece.data());
    CinematicCliOnMsg262(1024, piece.data());
    EXPECT_TRUE(Logged("Cinematic script longer than 1048576 bytes dropped"));
    CinematicCliOnMsg262(0, nullptr);
    EXPECT_FALSE(CinematicCliIsRunning());
    // The next transfer starts afresh.
    Send(CineLongScript());
    EXPECT_EQ(CinematicCliGetScript()->events.Count(), 206u);
}

TEST(CineClientAgents, CinematicAgentsCarryNoClientObject) {
    AgentTestReset();
    CinematicCliRegisterAgentDef();
    AgentSetWorldBounds(0, 0, 10000, 10000);
    AgentCreateParams p = AgtParams(7, 100, 100);
    p.def = QV_AGENTDEF_CINEMATIC;
    CAgent::Create(WORLD_SYNC, p);
    CAgent::Create(WORLD_ASYNC, p);
    AgentNotifyDispatch();
    uint32_t def = 0;
    // A non-null start value, so that the null read back shows the object was really written.
    int marker = 0;
    void* object = &marker;
    EXPECT_EQ(AgentGetDef(7, &def, &object), 1);
    EXPECT_EQ(def, uint32_t(QV_AGENTDEF_CINEMATIC));
    EXPECT_EQ(object, nullptr);
    AgentTestReset();
}

}  // namespace
