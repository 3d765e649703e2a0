// The communication client: the ring of the lines sent, the chat lines it
// posts to the windows, the login server's result texts, and the forward
// round trip against the local game and login servers on loopback.
#include <cstdint>
#include <string>
#include <vector>

#include "qv/char/charcli.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charplayer.h"
#include "qv/comm/commcli.h"
#include "qv/comm/commtest.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/ui/uitest.h"
#include "tools/gameserver/gsworld.h"

namespace {

std::u16string CommSlotText(unsigned index) {
    const char16_t* text = CommCliTestSlot(index);
    return text ? text : u"(empty)";
}

// Line n as the player typed it.
std::u16string CommLine(unsigned n) {
    return u"line " + TestWide(std::to_string(n));
}

class CommCli : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        CommCliReset();
    }
    void TearDown() override {
        CommCliReset();
        CharCliResetRecords();
        UiFixture::TearDown();
    }
};

}  // namespace

// The n-th line since the reset sits in slot n mod 16, whole; a clear
// empties the slots but keeps the write index, a reset starts it at 0.
TEST_F(CommCli, TheRingKeepsTheLastSixteenLinesWhole) {
    for (unsigned n = 0; n < 17; ++n)
        CommCliSendChat(CommLine(n).c_str(), 0);
    EXPECT_EQ(CommSlotText(0), CommLine(16)) << "the 17th line overwrote slot 0";
    for (unsigned i = 1; i < COMM_RING_SLOTS; ++i)
        EXPECT_EQ(CommSlotText(i), CommLine(i));
    EXPECT_EQ(CommCliTestWriteIndex(), 1u);

    const std::u16string longLine(COMM_SEND_CHARS + 60, u'y');
    CommCliSendChat(longLine.c_str(), 0);
    EXPECT_EQ(CommSlotText(1), longLine) << "the ring keeps what the message cuts";

    CommCliClearRing();
    for (unsigned i = 0; i < COMM_RING_SLOTS; ++i)
        EXPECT_EQ(CommCliTestSlot(i), nullptr);
    EXPECT_EQ(CommCliTestWriteIndex(), 2u);
    CommCliSendChat(u"after the clear", 0);
    EXPECT_EQ(CommSlotText(2), u"after the clear");

    CommCliReset();
    EXPECT_EQ(CommCliTestWriteIndex(), 0u);
    EXPECT_EQ(CommCliTestSlot(2), nullptr);
    CommCliSendChat(u"after the reset", 0);
    EXPECT_EQ(CommSlotText(0), u"after the reset");
}

TEST_F(CommCli, ServerTextsOfTheResultCodes) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {2, 1646},   {23, 501},   {28, 715},   {31, 1275},  {36, 499},   {37, 500},
        {44, 1268},  {52, 1922},  {53, 1920},  {54, 1921},  {55, 1918},  {65, 1924},
        {91, 502},   {117, 1919}, {118, 1646}, {123, 1294}, {231, 83574},
        {0, 0},      {1, 0},      {3, 0},      {119, 0},    {232, 0},    {0xFFFFFFFF, 0},
    };
    for (auto [code, text] : cases)
        EXPECT_EQ(CommCliGetServerText(code), text) << "code " << code;
}

// Player arguments (kinds 13 to 15) become the players' coded names; a
// player without a record, or a number no player can have, gives an empty
// name, and the line goes out on its channel.
TEST_F(CommCli, PostedLinesCarryThePlayersCodedNames) {
    const uint32_t block[7] = {};
    CharCliOnMsg89(5, 0, block, u"Sigrun Vale");
    const std::u16string sigrun = CharCliPlayerGetCodedName(5);
    CommTestListen(m_parent);
    struct Case {
        const char* name;
        uint32_t kind, player;
        std::u16string expected;  // the coded text the window gets
    };
    const Case cases[] = {
        {"kind 13 names player 5", TEXT_PARAM_ID1, 5,
         TextBuildCoded(1643, {{TEXT_PARAM_CODED1, sigrun.c_str()}, {TEXT_PARAM_NUM1, 7}})},
        {"kind 15 into the third string", TEXT_PARAM_ID3, 5,
         TextBuildCoded(1643, {{TEXT_PARAM_CODED3, sigrun.c_str()}, {TEXT_PARAM_NUM1, 7}})},
        {"an unknown player", TEXT_PARAM_ID1, 9,
         TextBuildCoded(1643, {{TEXT_PARAM_STR1, u""}, {TEXT_PARAM_NUM1, 7}})},
        {"a class id from outside", TEXT_PARAM_ID1, 0x30000005,
         TextBuildCoded(1643, {{TEXT_PARAM_STR1, u""}, {TEXT_PARAM_NUM1, 7}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommTestLines().clear();
        CommCliPostChatLine(10, TextBuildCoded(1643, {{c.kind, c.player}, {TEXT_PARAM_NUM1, 7}}));
        ASSERT_EQ(CommTestLines().size(), 1u);
        EXPECT_EQ(CommTestLines()[0].channel, 10u);
        EXPECT_EQ(CommTestLines()[0].text, c.expected);
    }
    // Callers build their lines: a malformed one is the program's fault.
    EXPECT_ASSERT(CommCliPostChatLine(10, u"\x0001"), "TextValidateCoded(codedText)");
    EXPECT_EQ(CommTestLines().size(), 1u);
}

namespace {

// The client connected to both local servers; the game server runs the
// world script's chat forward unless a test takes it away.
class CommCliServers : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        CommCliReset();
        Play("[on 106]\nrun chat-forward\n");
        Start();
        ASSERT_TRUE(AwaitEvent(GC_EVENT_WELCOME));
        ConnectReady();
    }
    void TearDown() override {
        CommCliReset();
        GcGame::TearDown();
    }
    void Play(const std::string& script) {
        GsWorldScript world;
        std::string error;
        ASSERT_TRUE(GsWorldParse(script, m_game.RoutineNames(), &world, &error)) << error;
        m_game.SetWorld(world);
    }
    void Send(const std::u16string& text, uint32_t target = 0) {
        Client([&] { CommCliSendChat(text.c_str(), target); });
    }
    // The texts the login server received (message 17), all so far.
    const std::vector<std::u16string>& Forwarded() {
        for (const MprMessage& m : m_login.TakeReceived())
            if (m.id == 17 && !m.values.empty())
                m_forwarded.push_back(m.values[0].text);
        return m_forwarded;
    }
    bool AwaitForwarded(size_t count) {
        return Await([&] { return Forwarded().size() >= count; });
    }
    // The game server asks for a slot.
    void AskForward(uint32_t index) { m_game.Send(MprMake(265, {MprWord(index)})); }
    // The client has handled what the server sent so far: it answers a
    // frame-time query sent after it.
    void AwaitHandled() {
        const uint32_t answered = m_game.Stats().frameTimes;
        m_game.AskFrameTime();
        ASSERT_TRUE(Await([&] { return m_game.Stats().frameTimes > answered; }));
    }

    std::vector<std::u16string> m_forwarded;
};

}  // namespace

// The game server names each line it receives by its number on the
// connection; the client forwards its own copy, which is the whole line,
// though the game server got only its first 137 characters.
TEST_F(CommCliServers, AForwardedLineReachesTheLoginServerWhole) {
    std::u16string longLine;
    for (unsigned i = 0; longLine.size() < 200; ++i)
        longLine += CommLine(i) + u", ";
    Send(u"/.examine 42", 42);
    Send(longLine);
    ASSERT_TRUE(AwaitForwarded(2));
    EXPECT_EQ(Forwarded()[0], u"/.examine 42");
    EXPECT_EQ(Forwarded()[1], longLine);
    std::vector<MprMessage> lines;
    for (const MprMessage& m : Received())
        if (m.id == 106)
            lines.push_back(m);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].values[0].word, 42u);
    EXPECT_EQ(lines[0].values[1].text, u"/.examine 42");
    EXPECT_EQ(lines[1].values[0].word, 0u);
    EXPECT_EQ(lines[1].values[1].text, longLine.substr(0, COMM_SEND_CHARS));
}

// Forward requests for the server's own choice of slot: the 17th line
// answers for slot 0; after a clear, and beyond slot 15, nothing is sent,
// and the next line still takes the slot after the last one written.
TEST_F(CommCliServers, ForwardsOfClearedAndUnknownSlotsSendNothing) {
    Play("");
    for (unsigned n = 0; n < 17; ++n)
        Send(CommLine(n));
    AskForward(0);
    ASSERT_TRUE(AwaitForwarded(1));
    EXPECT_EQ(Forwarded()[0], CommLine(16));

    Client([] { CommCliClearRing(); });
    AskForward(1);
    AskForward(16);
    AskForward(0xFFFFFFFF);
    AwaitHandled();
    Send(u"after the clear");
    AskForward(1);
    ASSERT_TRUE(AwaitForwarded(2));
    EXPECT_EQ(Forwarded()[1], u"after the clear");
    AskForward(2);  // never written since the clear
    AskForward(1);
    ASSERT_TRUE(AwaitForwarded(3));
    EXPECT_EQ(Forwarded().size(), 3u);
    EXPECT_EQ(Forwarded()[2], u"after the clear");
}

// The ring starts over with the server's count on every connection: the
// leave clean-up resets it when a game connection ends.
TEST_F(CommCliServers, TheRingStartsOverWhenTheConnectionEnds) {
    Play("");
    Client([] { MissionCliStart(); });
    m_game.DropAll();
    ASSERT_TRUE(Await([&] { return Gone(); }));
    g_events.clear();
    ConnectReady();  // a connection the mission client saw made
    Send(u"one");
    Send(u"two");
    EXPECT_EQ(AsClientValue<unsigned>([] { return CommCliTestWriteIndex(); }), 2u);
    m_game.DropAll();
    ASSERT_TRUE(Await([&] { return Gone(); }));
    ASSERT_TRUE(Await([&] { return AsClientValue<unsigned>([] { return CommCliTestWriteIndex(); }) == 0; }));
    EXPECT_EQ(CommCliTestSlot(0), nullptr);
    Client([] { MissionCliStop(); });
    MissionCliTestReset();
}
