// The teams of a game map as the game server describes them (434, 433,
// 435) and as the other modules read them, and what the server cannot make
// the client hold.
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/text/textdumptest.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionteam.h"
#include "qv/mission/missiontest.h"
#include "testing/testing.h"

namespace {

// Tokens, not party ids. Parties 5 and 7 share 0xA while 0xB belongs to party 6 alone, so index 1
// finds a second party for the one and nothing for the other.
constexpr uint32_t TEAM_A = 0xA, TEAM_B = 0xB;

MissionTestRec TeamRec434(uint32_t party, uint32_t token, uint32_t flags, uint32_t color, uint32_t value,
                          const std::u16string& name) {
    // Each call in the chain returns a reference to the temporary, so without std::move the
    // record's bytes would be copied into the return value. S keeps at most 19 characters of the
    // name and a zero in its 20 units.
    return std::move(MissionTestRec(434).U(party).U(token).U(flags).U(color).U(value).S(name, 20));
}
MissionTestRec TeamRec433(uint32_t party, uint32_t a, uint32_t b, const std::u16string& name) {
    return std::move(MissionTestRec(433).U(party).U(a).U(b).S(name, 20));
}
MissionTestRec TeamRec435(uint32_t party, uint32_t a, uint32_t b, const std::u16string& name,
                          const std::u16string& tag) {
    MissionTestRec r(435);
    // The emblem check expects 0x105 back as 5, 0x11234 as 0x1234 and 0x107 as 7, so a field
    // stored without its mask would show there.
    r.U(party).U(1).U(2).U(3).U(4).U(0x105).U(0x11234).U(0x107);  // high bits past each field's width
    return std::move(r.U(a).U(b).S(name, 32).S(tag, 6));
}

class MisTeam : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = LogQueueOpen(0);
        m_previous = PropContextGet();
        m_context = PropContextCreate(0);
        PropContextSet(m_context);
        // The team reads answer none off a game map, so each test has to start on one.
        MissionCliSetMapKind(MISSION_MAP_GAME);
    }
    void TearDown() override {
        // The mission slot is emptied while m_context is still the context in force, and the
        // previous one is put back before m_context is destroyed, so the context in force is never
        // a destroyed one.
        MissionCliContextDestroy(PropGet(PROP_SLOT_MISSION));
        PropSet(PROP_SLOT_MISSION, nullptr);
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
        LogQueueClose(m_log);
    }
    // The record is taken by value because Data() may lengthen it. The handlers answer 1 for a
    // dropped message too, so a test tells the two apart by the log or by the reads.
    static void Send(MissionTestRec rec, int (*handler)(const uint8_t*, void*)) {
        EXPECT_EQ(handler(rec.Data(), nullptr), 1);
    }
    // An account team (5), a guild team with an emblem (6) and a plain team
    // (7) sharing 5's token, each described.
    static void SendThreeTeams() {
        Send(TeamRec434(5, TEAM_A, MISSION_TEAM_FLAG_ACCOUNT, 2, 9, u"Reds"), MissionCliOnMsg434);
        Send(TeamRec434(6, TEAM_B, MISSION_TEAM_FLAG_GUILD | MISSION_TEAM_FLAG_EMBLEM, 3, 1, u"Blues"), MissionCliOnMsg434);
        Send(TeamRec434(7, TEAM_A, 0, 4, 0, u"Greens"), MissionCliOnMsg434);
        // The descriptions come after the 434s because a 433 or 435 is dropped unless its party
        // already has a team record with the matching flag.
        Send(TeamRec433(5, 11, 12, u"Ann"), MissionCliOnMsg433);
        // Both texts are longer than their room: of the 40 letters S keeps 31 for the 32 units,
        // and of the tag it keeps ABCDE for the 6. The client then cuts the tag to ABCD.
        Send(TeamRec435(6, 21, 22, std::u16string(40, u'g'), u"ABCDEF"), MissionCliOnMsg435);
    }
    LogQueueNode* m_log = nullptr;
    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
};

// A token is listed once for each of its parties and repeats are kept, so the three teams give A,
// B, A and not two tokens.
std::vector<uint32_t> TeamTokens() {
    CArray<uint32_t> tokens;
    MissionCliListTeamTokens(&tokens);
    return std::vector<uint32_t>(tokens.begin(), tokens.end());
}

TEST_F(MisTeam, RecordsAnswerByPartyAndByTokenInTheOrderTheyCame) {
    SendThreeTeams();
    EXPECT_EQ(MissionCliGetTeamPartyCount(), 3u);
    EXPECT_EQ(TeamTokens(), (std::vector<uint32_t>{TEAM_A, TEAM_B, TEAM_A}));
    // The index counts the parties of one token in the order their 434s came. Past the last one
    // the answer is 0, which cannot be mistaken for a party because a 434 for party 0 is dropped.
    EXPECT_EQ(MissionCliGetTeamParty(TEAM_A, 0), 5u);
    EXPECT_EQ(MissionCliGetTeamParty(TEAM_A, 1), 7u) << "the second party of a token";
    EXPECT_EQ(MissionCliGetTeamParty(TEAM_A, 2), 0u);
    EXPECT_EQ(MissionCliGetTeamParty(TEAM_B, 1), 0u) << "a token with one party";
    EXPECT_TRUE(MissionCliValidateTeam(TEAM_B));
    EXPECT_FALSE(MissionCliValidateTeam(0xC));

    const std::string guildName = "\"" + std::string(31, 'g') + "\"";
    // The source of a name follows the flags: party 5 takes it from its 433, party 6 from its 435,
    // and only party 7 shows the name its 434 brought, so Reds and Blues appear nowhere. Party 99
    // has no record and shows what each read answers then.
    const struct {
        uint32_t party;
        std::string name;
        uint32_t color;
        bool emblem;
        uint32_t infoA, infoB, value;
    } rows[] = {
        {5, "8(\"Ann\")", 2, false, 11, 12, 9},
        {6, "2654(" + guildName + ", \"ABCD\")", 3, true, 21, 22, 1},
        {7, "2656(\"Greens\")", 4, false, 0, 0, 0},
        {99, "3", 0, false, 0, 0, MISSION_TEAM_VALUE_NONE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.party);
        EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(r.party)), r.name);
        EXPECT_EQ(MissionCliHasTeamParty(r.party), r.party != 99);
        EXPECT_EQ(MissionCliGetTeamPartyColor(r.party), r.color);
        EXPECT_EQ(MissionCliGetTeamPartyEmblem(r.party) != nullptr, r.emblem);
        EXPECT_EQ(MissionCliGetTeamPartyInfoValue(r.party), r.infoA);
        EXPECT_EQ(MissionCliGetTeamPartyInfoValueB(r.party), r.infoB);
        EXPECT_EQ(MissionCliGetTeamPartyValue(r.party), r.value);
    }
    // The emblem keeps the seven fields in their words, each at its width.
    const GuildEmblem* emblem = MissionCliGetTeamPartyEmblem(6);
    ASSERT_NE(emblem, nullptr);
    std::vector<uint32_t> words;
    for (unsigned i = 0; i < 7; ++i)
        words.push_back(ByteLoadLe32(emblem->bytes + 4 * i));
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 2, 3, 4, 5, 0x1234, 7}));

    // A later 433 describes the same account again.
    Send(TeamRec433(5, 13, 14, u"Bea"), MissionCliOnMsg433);
    // A second 433 replaces what the first one said, while a second 434 for a party is dropped.
    EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(5)), "8(\"Bea\")");
    EXPECT_EQ(MissionCliGetTeamPartyInfoValueB(5), 14u);
}

// Off a game map the teams are not known: every read answers none though
// the records are held, and they answer again on a game map until the
// mission context's reset empties them.
TEST_F(MisTeam, OffAGameMapEveryReadAnswersNoneAndTheResetEmptiesTheTable) {
    SendThreeTeams();
    for (uint32_t map : {0u, 2u}) {
        SCOPED_TRACE(map);
        MissionCliSetMapKind(map);
        EXPECT_EQ(MissionCliGetTeamPartyCount(), 0u);
        EXPECT_TRUE(TeamTokens().empty());
        EXPECT_EQ(MissionCliGetTeamParty(TEAM_A, 0), 0u);
        EXPECT_FALSE(MissionCliValidateTeam(TEAM_A));
        EXPECT_FALSE(MissionCliHasTeamParty(5));
        EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(5)), "3");
        EXPECT_EQ(MissionCliGetTeamPartyColor(5), 0u);
        EXPECT_EQ(MissionCliGetTeamPartyEmblem(6), nullptr);
        EXPECT_EQ(MissionCliGetTeamPartyInfoValue(5), 0u);
        EXPECT_EQ(MissionCliGetTeamPartyValue(5), MISSION_TEAM_VALUE_NONE);
    }
    MissionCliSetMapKind(MISSION_MAP_GAME);
    EXPECT_EQ(MissionCliGetTeamPartyCount(), 3u);
    MissionCliContextReset(&MissionCliCtx());
    // The map kind is set again so that the empty answers below can only come from an emptied
    // table, not from the reads being shut off a game map.
    MissionCliSetMapKind(MISSION_MAP_GAME);
    EXPECT_EQ(MissionCliGetTeamPartyCount(), 0u);
    EXPECT_FALSE(MissionCliValidateTeam(TEAM_A));
    Send(TeamRec434(5, TEAM_B, 0, 1, 0, u"Again"), MissionCliOnMsg434);
    EXPECT_EQ(MissionCliGetTeamParty(TEAM_B, 0), 5u) << "a party id is free again after the reset";
}

// What the server cannot make the client hold: each message is logged at
// severity 2 and changes nothing.
TEST_F(MisTeam, MessagesWithoutTheirRecordOrFlagAndSecondRecordsAreLoggedAndDropped) {
    SendThreeTeams();
    // An account-flagged team whose 433 has not come answers an empty name.
    Send(TeamRec434(8, 0xD, MISSION_TEAM_FLAG_ACCOUNT, 1, 2, u"Late"), MissionCliOnMsg434);
    // The dropped records carry values unlike the held ones (color 7, info values of 1, other
    // names), so one that was stored after all would show in the reads after the loop.
    struct Case {
        MissionTestRec rec;
        int (*handler)(const uint8_t*, void*);
        const char16_t* logged;
    } cases[] = {
        {TeamRec434(5, TEAM_B, 0, 7, 7, u"Twice"), MissionCliOnMsg434, u"second team record for party 5"},
        {TeamRec434(0, TEAM_B, 0, 7, 7, u"Zero"), MissionCliOnMsg434, u"party 0 dropped"},
        {TeamRec434(0x10000, TEAM_B, 0, 7, 7, u"Wide"), MissionCliOnMsg434, u"party 65536 dropped"},
        {TeamRec434(0xFFFFFFFF, TEAM_B, 0, 7, 7, u"Wide"), MissionCliOnMsg434, u"party 4294967295 dropped"},
        {TeamRec433(99, 1, 1, u"Nobody"), MissionCliOnMsg433, u"party 99, which has no team record"},
        {TeamRec433(0xFFFFFFFF, 1, 1, u"Nobody"), MissionCliOnMsg433, u"which has no team record"},
        {TeamRec433(6, 1, 1, u"Guild's"), MissionCliOnMsg433, u"433 for party 6 dropped"},
        {TeamRec433(7, 1, 1, u"Plain's"), MissionCliOnMsg433, u"433 for party 7 dropped"},
        {TeamRec435(5, 1, 1, u"Acct's", u"X"), MissionCliOnMsg435, u"435 for party 5 dropped"},
        {TeamRec435(99, 1, 1, u"Nobody", u"X"), MissionCliOnMsg435, u"party 99, which has no team record"},
    };
    for (Case& c : cases) {
        // This read takes away what earlier messages logged, so that the line found below can only
        // come from this case.
        TestLogRead(m_log);
        Send(c.rec, c.handler);
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, c.logged)) << std::string(c.logged, c.logged + 20);
    }
    // Three teams and party 8 make four. Four of the dropped 434s carried TEAM_B, so a second
    // party under that token would mean that one of them had been linked in.
    EXPECT_EQ(MissionCliGetTeamPartyCount(), 4u);
    EXPECT_EQ(MissionCliGetTeamParty(TEAM_B, 1), 0u);
    EXPECT_EQ(MissionCliGetTeamPartyColor(5), 2u);
    EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(5)), "8(\"Ann\")");
    EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(7)), "2656(\"Greens\")");
    EXPECT_EQ(MissionCliGetTeamPartyInfoValue(6), 21u);
    EXPECT_EQ(MissionCliGetTeamPartyEmblem(5), nullptr);
    EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(8)), "8(\"\")");
    EXPECT_EQ(MissionCliGetTeamPartyInfoValue(8), 0u);
    EXPECT_EQ(MissionCliGetTeamPartyValue(8), 2u);

    // Names that fill their room without an end are cut to what the record
    // holds.
    MissionTestRec unended(434);
    // Built word by word because S would put a zero at the end. After the five integers, ten words
    // of two characters fill all 20 units of the name, and the client keeps 19 to leave room for
    // its own end.
    unended.U(9).U(0xE).U(0).U(0).U(0);
    for (int i = 0; i < 10; ++i)
        unended.U(0x00780078);  // "xx"
    Send(std::move(unended), MissionCliOnMsg434);
    EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(9)), "2656(\"" + std::string(19, 'x') + "\")");
    Send(TeamRec434(10, 0xE, MISSION_TEAM_FLAG_GUILD, 0, 0, u""), MissionCliOnMsg434);
    EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(10)), "2654(\"\", \"\")") << "a guild team before its 435";
    MissionTestRec guild(435);
    // The party, seven emblem fields and two info values come first. Then 16 words fill the 32
    // units of the guild name and 3 words the 6 units of the tag, with no zero anywhere, so a read
    // that looked for the end would run from the name into the tag.
    guild.U(10).U(0).U(0).U(0).U(0).U(0).U(0).U(0).U(0).U(0);
    for (int i = 0; i < 16 + 3; ++i)
        guild.U(0x00790079);  // "yy", through the tag's room
    Send(std::move(guild), MissionCliOnMsg435);
    EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(10)), "2654(\"" + std::string(31, 'y') + "\", \"yyyy\")");
    Send(TeamRec434(0xFFFF, 0xF, 0, 0, 0, u"Last"), MissionCliOnMsg434);
    EXPECT_EQ(TextInspect(MissionCliGetTeamPartyName(0xFFFF)), "2656(\"Last\")") << "the highest party id";
    // byParty is indexed by the party id, so its size is the highest id plus one: 0xFFFF makes it
    // 0x10000. The bound on the id is what keeps one message from growing it further.
    EXPECT_EQ(MissionCliCtx().teams.byParty.size(), 0x10000u);
}

}  // namespace
