// The guild client against the local game server on loopback: the world
// script's guild lines as the data set writes them, and the requests as
// the server decodes them by its own table.
#include <cstdlib>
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
        while (std::getline(in, line)) {
            const int id = std::atoi(line.c_str());
            if (id >= 281 && id <= 311)
                script += line + "\n";
        }
        GsWorldScript world;
        std::string error;
        ASSERT_TRUE(GsWorldParse(script, m_game.RoutineNames(), &world, &error)) << error;
        ASSERT_EQ(world.ready.size(), 12u) << script;
        m_game.SetWorld(world);
        Start();
        ConnectReady();
        Client([] { MissionMsgSend143(); });
        // The territories' completion comes last.
        ASSERT_TRUE(Await([&] { return AsClientValue<uint32_t>([] { return GuildCliGetTerritoryValue(); }) == 1; }));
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
        EXPECT_EQ(GuildCliGetConnectValue(), 1u);
        // Its members, the player leading, and the event of the second's
        // joining.
        ASSERT_NE(GuildCliGetMember(2), nullptr);
        EXPECT_EQ(std::u16string(GuildCliGetMember(1)->name), u"Demo Ranger");
        EXPECT_EQ(std::u16string(GuildCliGetMember(2)->displayName), u"Orla Venn");
        EXPECT_EQ(GuildCliGetMember(2)->minutes, 90u);
        EXPECT_EQ(GuildCliGetMemberCount(0), 2u);
        EXPECT_EQ(GuildCliGetRankCount(5), 1u);
        ASSERT_NE(GuildCliGetEvent(0), nullptr);
        EXPECT_EQ(std::u16string(GuildCliGetEvent(0)->text), u"Orla Venn joined the guild.");
        // The allied guild in the alliance the player's guild leads.
        EXPECT_TRUE(GuildCliIsGuildAllied(2));
        EXPECT_EQ(GuildCliGetAllianceMemberKind(2), 2u);
        EXPECT_TRUE(GuildCliIsAllianceLeader());
        // The two territories and their holders.
        ASSERT_NE(GuildCliGetTerritory(2), nullptr);
        EXPECT_EQ(std::u16string(GuildCliGetTerritory(1)->tag), u"MDW");
        EXPECT_EQ(std::u16string(GuildCliGetTerritory(2)->guildName), u"Brook Keepers");
        EXPECT_EQ(GuildCliGetTerritory(2)->side, 1u);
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
    // An invitation of the server's, accepted and declined by its id.
    std::vector<uint8_t> key(16);
    for (uint8_t i = 0; i < 16; ++i)
        key[i] = uint8_t(0xE0 + i);
    MprValue keyValue, guildName, tag, inviter;
    keyValue.bytes = key;
    guildName.text = u"Far Guild";
    tag.text = u"FAR";
    inviter.text = u"Cy";
    m_game.Send(MprMake(294, {keyValue, guildName, tag, inviter, MprWord(1), MprWord(2), MprWord(1)}));
    AwaitHandled();
    Client([] {
        EXPECT_EQ(GuildCliInviteAccept(12, 1), 0u);
        EXPECT_EQ(GuildCliInviteDecline(13, 1), 0u);
        EXPECT_EQ(GuildCliInviteAccept(14, 2), GUILD_RESULT_NO_INVITE);
    });
    ASSERT_TRUE(Await([&] { return GuildSent().size() >= 11; }));
    const std::vector<const MprMessage*> got = GuildSent();
    ASSERT_EQ(got.size(), 11u);
    for (size_t i = 9; i < 11; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i]->values.size(), 3u);
        EXPECT_EQ(got[i]->id, i == 9 ? 189 : 190);
        EXPECT_EQ(got[i]->values[0].word, 12u + (i - 9));
        EXPECT_EQ(got[i]->values[1].bytes, key);
        EXPECT_EQ(got[i]->values[2].word, 1u) << "the invitation's kind";
    }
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
    for (size_t i = 0; i < std::size(want); ++i) {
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
