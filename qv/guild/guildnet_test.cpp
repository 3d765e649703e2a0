// The guild client against the local game server on loopback: the world
// script's guild lines as the data set writes them, and the requests as
// the server decodes them by its own table.
#include <sstream>
#include <string>
#include <vector>

#include "qv/guild/guildcli.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/gcgametest.h"
#include "tools/gameserver/gsworld.h"

namespace {

class GuildNet : public GcGame {
protected:
    void TearDown() override {
        if (g_clientProp)
            Client([] { GuildCliClear(); });
        GcGame::TearDown();
    }
    // The data set's world script, its guild lines alone, after the
    // client's ready message; the client's guild holds the player.
    void PlayGuildLines() {
        std::istringstream in(TestDataSetText("world_text()"));
        std::string script = "[ready]\n", line;
        while (std::getline(in, line))
            for (const char* id : {"292 ", "283 ", "306 ", "310 "})
                if (line.rfind(id, 0) == 0)
                    script += line + "\n";
        GsWorldScript world;
        std::string error;
        ASSERT_TRUE(GsWorldParse(script, m_game.RoutineNames(), &world, &error)) << error;
        ASSERT_EQ(world.ready.size(), 4u) << script;
        m_game.SetWorld(world);
        Start();
        ConnectReady();
        Client([] { MissionMsgSend143(); });
        ASSERT_TRUE(Await([&] { return AsClientValue<uint32_t>([] { return GuildCliGetConnectValue(); }) == 1; }));
    }
    // The client has handled what the server sent so far: it answers a
    // frame-time query sent after it.
    void AwaitHandled() {
        const uint32_t answered = m_game.Stats().frameTimes;
        m_game.AskFrameTime();
        ASSERT_TRUE(Await([&] { return m_game.Stats().frameTimes > answered; }));
    }
    std::vector<const MprMessage*> GuildSent() {
        std::vector<const MprMessage*> out;
        for (const MprMessage& m : Received())
            if (m.id >= 186 && m.id <= 198)
                out.push_back(&m);
        return out;
    }
};

}  // namespace

TEST_F(GuildNet, TheWorldsGuildIsThePlayersWithItsEmblemAndAnnouncement) {
    ASSERT_NO_FATAL_FAILURE(PlayGuildLines());
    Client([] {
        EXPECT_EQ(GuildCliGetPlayerGuild(), 1u);
        EXPECT_EQ(GuildCliGetPlayerRank(), 5u);
        ASSERT_NE(GuildCliGetGuildName(0), nullptr);
        EXPECT_EQ(std::u16string(GuildCliGetGuildName(0)), u"Meadow Wardens");
        EXPECT_EQ(std::u16string(GuildCliGetGuildTag(0)), u"MDW");
        const GuildEmblem* emblem = GuildCliGetGuildEmblem(0);
        ASSERT_NE(emblem, nullptr);
        std::vector<uint32_t> words;
        for (unsigned i = 0; i < 7; ++i)
            words.push_back(ByteLoadLe32(emblem->bytes + 4 * i));
        EXPECT_EQ(words, (std::vector<uint32_t>{0x12, 0x34, 0x56, 0, 1, 2, 0}));
        EXPECT_EQ(GuildCliGetGuildHall()[0], 0xA0u);
        EXPECT_EQ(GuildCliGetGuildHallMap(), 877u) << "no hall below status 40";
        EXPECT_EQ(std::u16string(GuildCliGetAnnouncement()), u"Meet at the meadow's well at dusk.");
        EXPECT_EQ(std::u16string(GuildCliGetAnnouncementAuthor()), u"Orla Venn");
    });
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"Guild:")) << "no line was refused";
}

// What the rank lets through reaches the server with its values, names and
// texts cut to their fields; what it refuses never leaves the client.
TEST_F(GuildNet, RequestsReachTheServerAsItsTableReadsThem) {
    ASSERT_NO_FATAL_FAILURE(PlayGuildLines());
    m_game.Send(MprMake(288, {MprWord(4)}));
    AwaitHandled();
    const std::u16string longName(40, u'n'), longText(300, u't');
    Client([&] {
        EXPECT_EQ(GuildCliRequest186(1, u"Bo"), GUILD_RESULT_RANK);
        EXPECT_EQ(GuildCliRequest187(2, u"Bo"), GUILD_RESULT_RANK);
        EXPECT_EQ(GuildCliInvite1(3, longName.c_str()), 0u);
        EXPECT_EQ(GuildCliSetAnnouncement(4, longText.c_str()), 0u);
        EXPECT_EQ(GuildCliRequest198Mode2(5, u"Other Guild"), 0u);
        EXPECT_EQ(GuildCliRequest194(6), 0u);
        EXPECT_EQ(GuildCliAllianceLeave(7), 0u);
    });
    m_game.Send(MprMake(288, {MprWord(5)}));
    AwaitHandled();
    Client([&] {
        EXPECT_EQ(GuildCliRequest187(8, u"Bo"), 0u);
        EXPECT_EQ(GuildCliInviteGuild(9, u"Other Guild"), 0u);
        EXPECT_EQ(GuildCliRequest192(10, 0x12345), 0u);
        EXPECT_EQ(GuildCliRequest196(11, u"Cy"), 0u);
    });
    ASSERT_TRUE(Await([&] { return GuildSent().size() >= 9; }));
    const std::vector<const MprMessage*> got = GuildSent();
    ASSERT_EQ(got.size(), 9u);
    const struct {
        uint16_t id;
        uint32_t request;
        std::u16string text;
        std::vector<uint32_t> words;  // the integers after the request id
    } want[] = {
        {188, 3, std::u16string(31, u'n'), {1}},
        {197, 4, std::u16string(255, u't'), {}},
        {198, 5, u"Other Guild", {2}},
        {194, 6, u"", {}},
        {195, 7, u"", {}},
        {187, 8, u"Bo", {}},
        {188, 9, u"Other Guild", {0}},
        {192, 10, u"", {0x2345}},
        {196, 11, u"Cy", {}},
    };
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        const MprMessage& m = *got[i];
        ASSERT_EQ(m.id, want[i].id);
        ASSERT_FALSE(m.values.empty());
        EXPECT_EQ(m.values[0].word, want[i].request);
        std::u16string text;
        std::vector<uint32_t> words;
        for (size_t v = 1; v < m.values.size(); ++v) {
            text += m.values[v].text;
            if (m.values[v].text.empty())
                words.push_back(m.values[v].word);
        }
        EXPECT_EQ(text, want[i].text);
        EXPECT_EQ(words, want[i].words);
    }
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
}
