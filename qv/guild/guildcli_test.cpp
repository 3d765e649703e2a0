// The guild client: guild records stored and read back, the own guild, the
// channel's messages with the UI messages the windows hear (from a
// listening frame), the rank-gated requests, and hostile data, logged and
// dropped.
#include "qv/guild/guildcli.h"

#include <string>
#include <vector>

#include "base/rtl/calllog.h"
#include "base/rtl/log.h"
#include "qv/comm/commcli.h"
#include "qv/const/constmission.h"
#include "qv/guild/guildtest.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/uitest.h"

namespace {

struct GuildNote {
    uint32_t msg;  // n of 0x10000000 + n
    std::vector<uint32_t> words;
    std::u16string a, b;  // texts a payload refers to
    bool operator==(const GuildNote&) const = default;
};
std::ostream& operator<<(std::ostream& os, const GuildNote& n) {
    os << "{" << std::hex << n.msg << std::dec << ":";
    for (uint32_t w : n.words)
        os << " " << w;
    return os << " '" << std::string(n.a.begin(), n.a.end()) << "' '" << std::string(n.b.begin(), n.b.end())
              << "'}";
}
std::vector<GuildNote> g_guildNotes;
using Notes = std::vector<GuildNote>;

int GuildNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t n = hdr->msgId - 0x10000000;
    if (hdr->msgId < 0x10000000)
        return FrameDefProc(hdr, msg, out);
    GuildNote note{n, {}, {}, {}};
    const auto* w = static_cast<const uint32_t*>(msg);
    switch (hdr->msgId) {
    case UI_MSG_COMM_CHAT_LINE: {
        auto* line = static_cast<const CommChatLine*>(msg);
        note.words = {line->channel};
        note.a = line->text;
        break;
    }
    case UI_MSG_GUILD_JOINED: {
        auto* j = static_cast<const GuildUiJoin*>(msg);
        note.words.assign(j->emblem, j->emblem + 7);
        note.a = j->name;
        note.b = j->tag;
        break;
    }
    case UI_MSG_GUILD_FULL_RECORD:
    case UI_MSG_GUILD_SHORT_RECORD: {
        auto* r = static_cast<const GuildUiRecord*>(msg);
        note.words = {r->guild, r->record->guild};
        note.a = r->record->name;
        break;
    }
    case UI_MSG_GUILD_ANNOUNCEMENT: {
        auto* a = static_cast<const GuildUiAnnouncement*>(msg);
        note.a = a->text;
        note.b = a->author;
        break;
    }
    case UI_MSG_GUILD_FACTION:
    case UI_MSG_GUILD_STATUS:
    case UI_MSG_GUILD_RESULT:
        note.words.assign(w, w + 2);
        break;
    case UI_MSG_GUILD_RANK:
    case UI_MSG_GUILD_INFO1:
    case UI_MSG_GUILD_INFO2:
    case UI_MSG_GUILD_INFO3:
    case UI_MSG_GUILD_HALL_MAP:
        note.words = {w[0]};
        break;
    default:
        break;
    }
    g_guildNotes.push_back(note);
    return FrameDefProc(hdr, msg, out);
}

const uint8_t* KeyOf(uint8_t first) {
    static uint8_t key[16];
    for (uint8_t i = 0; i < 16; ++i)
        key[i] = uint8_t(first + i);
    return key;
}

class GuildCli : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GuildCliClear();
        MissionCliSetCharacterName(u"Ada Vell");
        g_guildNotes.clear();
        CallLogClear();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, GuildNoteProc, nullptr);
        for (uint32_t n = 0xC6; n <= 0xDE; ++n)
            FrameRegisterMsg(listener, 0x10000000 + n);
        FrameRegisterMsg(listener, UI_MSG_COMM_CHAT_LINE);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        GuildCliClear();
        MissionCliSetCharacterName(u"");
        CallLogClear();
        UiFixture::TearDown();
    }
    static Notes Take() {
        Notes out;
        out.swap(g_guildNotes);
        return out;
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }
    // The names of the calls logged since the last look.
    static std::vector<std::string> Calls() {
        std::vector<std::string> out;
        for (unsigned i = 0; i < CallLogCount(); ++i)
            out.push_back(CallLogGet(i)->name);
        CallLogClear();
        return out;
    }
    static void Store(const GuildTestGuild& g) { GuildTestSend(GuildTestFull(g)); }

    LogQueueNode* m_log = nullptr;
};

}  // namespace

TEST_F(GuildCli, WithoutAGuildEveryReadAnswersItsDefault) {
    Store({3, 0x30, u"Elsewhere", u"ELS"});  // a record, but not the own guild's
    Take();
    for (uint32_t guild : {0u, 4u, 70000u}) {
        SCOPED_TRACE(guild);
        uint32_t faction = 1, amount = 1;
        GuildCliGetGuildFaction(guild, &faction, &amount);
        EXPECT_EQ(faction, GUILD_FACTION_NONE);
        EXPECT_EQ(amount, 0u);
        EXPECT_EQ(GuildCliGetGuildName(guild), nullptr);
        EXPECT_EQ(GuildCliGetGuildTag(guild), nullptr);
        EXPECT_EQ(GuildCliGetGuildStatus(guild), 0u);
        EXPECT_EQ(GuildCliGetGuildEmblem(guild), nullptr);
        EXPECT_EQ(GuildCliGetGuildRegion(guild), GUILD_REGION_NONE);
        EXPECT_EQ(GuildCliGetGuildInfo1(guild) | GuildCliGetGuildInfo2(guild) | GuildCliGetGuildInfo3(guild), 0u);
        EXPECT_FALSE(GuildCliIsGuildAllied(guild));
        EXPECT_FALSE(GuildCliGetGuildFlagA(guild));
        EXPECT_FALSE(GuildCliTestStatusBit(guild));
    }
    EXPECT_EQ(GuildCliGetPlayerGuild(), 0u);
    EXPECT_EQ(GuildCliGetPlayerRank(), 0u);
    EXPECT_EQ(GuildCliGetPlayerName(), nullptr);
    EXPECT_EQ(GuildCliGetGuildHallMap(), MISSIONS);
    EXPECT_EQ(std::u16string(GuildCliGetAnnouncement()), u"");
    EXPECT_EQ(std::u16string(GuildCliGetAnnouncementAuthor()), u"");
    EXPECT_EQ(GuildCliGetMarkedGuild(), 0u);
    EXPECT_FALSE(GuildCliHasJoined());
    EXPECT_EQ(GuildCliGetConnectValue(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(GuildCliGetGuildHall(), GuildCliGetGuildHall() + 16), std::vector<uint8_t>(16, 0));
}

// The full form stores every field; joining makes it the own guild, read
// through index 0, and tells the windows its name, tag and emblem.
TEST_F(GuildCli, AFullRecordAndAJoinAreReadBackAsTheOwnGuild) {
    GuildTestGuild g{5, 0x50, u"Ember Wardens", u"EMBR", 20, {1, 2, 3, 4, 5, 6, 7}, 2, 1, 900, 11, 12, 13, 3};
    Store(g);
    GuildTestJoin(5, 4);
    EXPECT_EQ(Take(), (Notes{{0xCE, {5, 5}, u"Ember Wardens", {}},
                             {0xC9, {1, 2, 3, 4, 5, 6, 7}, u"Ember Wardens", u"EMBR"}}));
    EXPECT_EQ(GuildCliGetPlayerGuild(), 5u);
    EXPECT_EQ(GuildCliGetPlayerRank(), 4u);
    EXPECT_EQ(std::u16string(GuildCliGetPlayerName()), u"Ada Vell");
    EXPECT_EQ(std::vector<uint8_t>(GuildCliGetGuildHall(), GuildCliGetGuildHall() + 16),
              std::vector<uint8_t>(KeyOf(0x50), KeyOf(0x50) + 16));
    for (uint32_t guild : {0u, 5u}) {
        SCOPED_TRACE(guild);
        EXPECT_EQ(std::u16string(GuildCliGetGuildName(guild)), u"Ember Wardens");
        EXPECT_EQ(std::u16string(GuildCliGetGuildTag(guild)), u"EMBR");
        uint32_t faction = 0, amount = 0;
        GuildCliGetGuildFaction(guild, &faction, &amount);
        EXPECT_EQ(faction, 1u);
        EXPECT_EQ(amount, 900u);
        EXPECT_EQ(GuildCliGetGuildRegion(guild), 2u);
        EXPECT_EQ(GuildCliGetGuildInfo1(guild), 11u);
        EXPECT_EQ(GuildCliGetGuildInfo2(guild), 12u);
        EXPECT_EQ(GuildCliGetGuildInfo3(guild), 13u);
        EXPECT_TRUE(GuildCliGetGuildFlagA(guild)) << "the server's bit 0";
        EXPECT_FALSE(GuildCliIsGuildAllied(guild));
        const GuildEmblem* emblem = GuildCliGetGuildEmblem(guild);
        ASSERT_NE(emblem, nullptr);
        EXPECT_EQ(emblem->bytes[4 * 6], 7u);
    }
    EXPECT_EQ(GuildCliGetMarkedGuild(), 5u) << "the server's bit 1 marks it";
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GuildCliAllianceReindex", "GuildCliInviteReleaseKind",
                                                 "GuildCliAllianceSetOwn"}));
}

// The emblem is valid from status 20, the hall from 40: below it the hall
// map reads as none, whatever map the server named.
TEST_F(GuildCli, TheStatusGatesTheEmblemAndTheHallMap) {
    Store({5, 0x50, u"Ember Wardens", u"EMBR", 19});
    GuildTestJoin(5, 5);
    GuildTestSend(GuildTestRec(305, {120}));
    const struct {
        uint32_t status;
        bool emblem;
        uint32_t hallMap;
    } cases[] = {{19, false, MISSIONS}, {20, true, MISSIONS}, {39, true, MISSIONS}, {40, true, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        GuildTestSend(GuildTestRec(297, {5, c.status}));
        EXPECT_EQ(GuildCliGetGuildEmblem(0) != nullptr, c.emblem);
        EXPECT_EQ(GuildCliGetGuildHallMap(), c.hallMap);
    }
}

// A short record over an index that another guild held keeps nothing of
// what only the full form brings; over the same guild it keeps it, and
// the key table follows the index's new key.
TEST_F(GuildCli, AShortRecordOverAnotherGuildResetsTheOldRecordFirst) {
    Store({3, 0x30, u"First", u"ONE", 25, {0, 0, 0, 0, 0, 0, 0}, 2, 1, 5, 11, 12, 13, 0});
    GuildTestSend(GuildTestRec(281).U(3).Key(0x30).U(0).U(0));
    ASSERT_TRUE(GuildCliIsGuildAllied(3));
    // A short record: index, key, name, tag, status, emblem, faction,
    // amount, the server's flags.
    const auto shortRecord = [](uint8_t key, const char16_t* name, uint32_t faction, uint32_t amount,
                                uint32_t flags) {
        GuildTestRec rec(291);
        rec.U(3).Key(key).S(name, 32).S(u"TAG", 6).U(25);
        for (int i = 0; i < 7; ++i)
            rec.U(0);
        GuildTestSend(rec.U(faction).U(amount).U(flags));
    };
    shortRecord(0x30, u"First", 1, 6, 0);
    EXPECT_TRUE(GuildCliIsGuildAllied(3));
    EXPECT_EQ(GuildCliGetGuildInfo1(3), 11u);
    EXPECT_EQ(GuildCliGetGuildInfo2(3), 12u);
    EXPECT_EQ(GuildCliGetGuildInfo3(3), 0u) << "the short form carries none";
    EXPECT_EQ(GuildCliGetGuildRegion(3), 2u);

    shortRecord(0x60, u"Second", 2, 7, 1);
    EXPECT_EQ(std::u16string(GuildCliGetGuildName(3)), u"Second");
    EXPECT_FALSE(GuildCliIsGuildAllied(3));
    EXPECT_EQ(GuildCliGetGuildInfo1(3) | GuildCliGetGuildInfo2(3) | GuildCliGetGuildInfo3(3), 0u);
    EXPECT_EQ(GuildCliGetGuildRegion(3), GUILD_REGION_NONE);
    EXPECT_TRUE(GuildCliGetGuildFlagA(3));
    uint32_t faction = 0, amount = 0;
    GuildCliGetGuildFaction(3, &faction, &amount);
    EXPECT_EQ(faction, 2u);
    EXPECT_EQ(amount, 7u);
    // By key: the old key finds nothing now, the new one the record.
    GuildTestSend(GuildTestRec(281).U(3).Key(0x60).U(0).U(0));
    GuildTestSend(GuildTestRec(282).Key(0x30));
    EXPECT_TRUE(GuildCliIsGuildAllied(3));
    GuildTestSend(GuildTestRec(282).Key(0x60));
    EXPECT_FALSE(GuildCliIsGuildAllied(3));
}

// Tags hold 5 characters and their end, names 31: what fills a field's
// room to the last unit is cut, never read past.
TEST_F(GuildCli, TextsThatFillTheirRoomsAreCutToTheirFields) {
    GuildTestSend(GuildTestRec(292).U(9).Key(1).S(std::u16string(32, u'n'), 32).S(u"ABCDEF", 6));
    EXPECT_EQ(std::u16string(GuildCliGetGuildTag(9)), u"ABCDE");
    EXPECT_EQ(std::u16string(GuildCliGetGuildName(9)), std::u16string(31, u'n'));
    GuildTestSend(GuildTestRec(306).S(std::u16string(256, u'a'), 256).S(std::u16string(20, u'b'), 20));
    EXPECT_EQ(std::u16string(GuildCliGetAnnouncement()), std::u16string(255, u'a'));
    EXPECT_EQ(std::u16string(GuildCliGetAnnouncementAuthor()), std::u16string(19, u'b'));
}

// 289, 293, 296 and 307 tell the windows of the own guild only; 297 of
// any guild. Each stores its value either way.
TEST_F(GuildCli, ValueMessagesBroadcastForTheOwnGuildAndStatusForAny) {
    Store({5, 0x50, u"Own", u"OWN"});
    Store({6, 0x60, u"Other", u"OTH"});
    GuildTestJoin(5, 3);
    Take();
    for (uint32_t guild : {5u, 6u}) {
        SCOPED_TRACE(guild);
        GuildTestSend(GuildTestRec(289, {guild, 31}));
        GuildTestSend(GuildTestRec(293, {guild, 2, 4000}));
        GuildTestSend(GuildTestRec(296, {guild, 33}));
        GuildTestSend(GuildTestRec(307, {guild, 32}));
        GuildTestSend(GuildTestRec(297, {guild, 44}));
        const Notes own = {{0xD0, {31}, {}, {}},
                           {0xD2, {2, 4000}, {}, {}},
                           {0xDB, {33}, {}, {}},
                           {0xDC, {32}, {}, {}},
                           {0xD5, {guild, 44}, {}, {}}};
        EXPECT_EQ(Take(), (guild == 5 ? own : Notes{{0xD5, {guild, 44}, {}, {}}}));
        EXPECT_EQ(GuildCliGetGuildInfo3(guild), 31u);
        EXPECT_EQ(GuildCliGetGuildInfo1(guild), 33u);
        EXPECT_EQ(GuildCliGetGuildInfo2(guild), 32u);
        EXPECT_EQ(GuildCliGetGuildStatus(guild), 44u);
        uint32_t faction = 0, amount = 0;
        GuildCliGetGuildFaction(guild, &faction, &amount);
        EXPECT_EQ(amount, 4000u);
    }
}

// Messages naming a guild index without a record are outside what the
// server promises: each is logged and changes nothing.
TEST_F(GuildCli, MessagesNamingAGuildWithoutARecordOnlyLog) {
    Store({5, 0x50, u"Own", u"OWN"});
    GuildTestJoin(5, 5);
    Take();
    Calls();
    const struct {
        GuildTestRec rec;
        const char16_t* log;
    } cases[] = {
        {GuildTestRec(281).U(8).Key(0x80).U(2).U(1), u"Guild: 8 Rank: 2"},
        {GuildTestRec(281).U(0).Key(0x80).U(3).U(1), u"Guild: 0 Rank: 3"},
        {GuildTestRec(283).U(8).Key(0x80).U(5), u"message 283 names guild 8"},
        {GuildTestRec(283).U(0).Key(0x80).U(5), u"message 283 names guild 0"},
        {GuildTestRec(289, {8, 1}), u"message 289 names guild 8"},
        {GuildTestRec(293, {8, 1, 1}), u"message 293 names guild 8"},
        {GuildTestRec(296, {8, 1}), u"message 296 names guild 8"},
        {GuildTestRec(297, {8, 1}), u"message 297 names guild 8"},
        {GuildTestRec(307, {65535, 1}), u"message 307 names guild 65535"},
        {GuildTestRec(292).U(0).Key(0x80), u"message 292 names guild 0"},
        {GuildTestRec(291).U(0).Key(0x80), u"message 291 names guild 0"},
        {GuildTestRec(305, {878}), u"message 305 names map 878"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.log, c.log + std::char_traits<char16_t>::length(c.log)));
        GuildTestSend(c.rec);
        EXPECT_TRUE(Logged(c.log));
        EXPECT_EQ(Take(), Notes{});
        EXPECT_EQ(Calls(), std::vector<std::string>{}) << "no alliance or invitation is touched";
    }
    EXPECT_EQ(GuildCliGetPlayerGuild(), 5u);
    EXPECT_EQ(GuildCliGetPlayerRank(), 5u);
    EXPECT_EQ(GuildCliGetGuildName(8), nullptr);
    EXPECT_EQ(GuildCliGetGuildHallMap(), MISSIONS);
}

// An alliance message for a known guild: kind 2 drops the kind-0
// invitations first; the guild is marked allied until the key's removal.
TEST_F(GuildCli, AllianceMessagesMarkTheGuildAndReachTheAlliance) {
    Store({6, 0x60, u"Ally", u"ALY"});
    Calls();
    GuildTestSend(GuildTestRec(281).U(6).Key(0x60).U(2).U(77));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GuildCliInviteRemoveKind", "GuildCliAllianceAdd"}));
    EXPECT_TRUE(GuildCliIsGuildAllied(6));
    GuildTestSend(GuildTestRec(281).U(6).Key(0x60).U(3).U(77));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GuildCliAllianceAdd"}));
    GuildTestSend(GuildTestRec(282).Key(0x61));
    EXPECT_TRUE(GuildCliIsGuildAllied(6)) << "another key";
    GuildTestSend(GuildTestRec(282).Key(0x60));
    EXPECT_FALSE(GuildCliIsGuildAllied(6));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GuildCliAllianceRemove", "GuildCliAllianceRemove"}));
}

// The connect value only rises, until a 0 starts it again.
TEST_F(GuildCli, TheConnectValueKeepsTheLargestUntilAZero) {
    const struct {
        uint32_t sent, value;
    } steps[] = {{9, 9}, {5, 9}, {12, 12}, {0, 0}, {3, 3}};
    for (const auto& s : steps) {
        GuildTestSend(GuildTestRec(310, {s.sent}));
        EXPECT_EQ(GuildCliGetConnectValue(), s.value) << "after " << s.sent;
    }
    GuildTestSend(GuildTestRec(308));
    EXPECT_EQ(GuildCliGetConnectValue(), 0u) << "the server's reset";
}

// An announcement goes to the guild's chat channel as text 532 with the
// author and the text; an empty one posts no line and reads as no author.
TEST_F(GuildCli, TheAnnouncementBecomesAGuildChatLineUnlessEmpty) {
    GuildTestSend(GuildTestRec(306).S(u"Meet at [the] gate", 256).S(u"Orin", 20));
    const Notes notes = Take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].msg, 0x7Eu);
    EXPECT_EQ(notes[0].words, std::vector<uint32_t>{10});
    EXPECT_EQ(CodedTextId(notes[0].a.c_str()), 532u);
    EXPECT_EQ(notes[0].a, std::u16string(TextBuildCoded(532, {{TEXT_PARAM_STR1, u"Orin"},
                                                              {TEXT_PARAM_STR1 + 1, u"Meet at [the] gate"}})));
    EXPECT_EQ(notes[1], (GuildNote{0xDA, {}, u"Meet at [the] gate", u"Orin"}));
    EXPECT_EQ(std::u16string(GuildCliGetAnnouncementAuthor()), u"Orin");

    GuildTestSend(GuildTestRec(306).S(u"", 256).S(u"Orin", 20));
    EXPECT_EQ(Take(), (Notes{{0xDA, {}, u"", u""}}));
    EXPECT_EQ(std::u16string(GuildCliGetAnnouncementAuthor()), u"");
}

// Leaving (284) and the server's reset (308) return to no guild; only the
// reset takes the connect value and the invitations, only leaving copies
// the player's name again. Clearing takes everything.
TEST_F(GuildCli, LeavingResettingAndClearingReturnToNoGuild) {
    const auto join = [] {
        MissionCliSetCharacterName(u"Ada Vell");
        Store({5, 0x50, u"Own", u"OWN", 45});
        GuildTestJoin(5, 5);
        GuildTestSend(GuildTestRec(305, {120}));
        GuildTestSend(GuildTestRec(306).S(u"Hello", 256).S(u"Orin", 20));
        GuildTestSend(GuildTestRec(310, {9}));
        GuildTestSend(GuildTestRec(287));
        MissionCliSetCharacterName(u"Bea Tull");
        Take();
        Calls();
    };
    const auto expectNoGuild = [] {
        EXPECT_EQ(GuildCliGetPlayerGuild(), 0u);
        EXPECT_EQ(GuildCliGetPlayerRank(), 0u);
        EXPECT_EQ(GuildCliGetGuildHallMap(), MISSIONS);
        EXPECT_EQ(std::u16string(GuildCliGetAnnouncement()), u"");
        EXPECT_EQ(GuildCliGetGuildHall()[0], 0u);
    };
    join();
    GuildTestSend(GuildTestRec(284));
    expectNoGuild();
    EXPECT_EQ(std::u16string(GuildCliGetPlayerName()), u"Bea Tull");
    EXPECT_EQ(GuildCliGetConnectValue(), 9u);
    EXPECT_TRUE(GuildCliHasJoined());
    EXPECT_EQ(std::u16string(GuildCliGetGuildName(5)), u"Own") << "the table stays";
    EXPECT_EQ(Take(), (Notes{{0xCA, {}, {}, {}}}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GuildCliAllianceEmpty", "GuildCliEventLogClear",
                                                 "GuildCliMemberClear"}));

    join();
    GuildTestSend(GuildTestRec(308));
    expectNoGuild();
    EXPECT_EQ(std::u16string(GuildCliGetPlayerName()), u"Ada Vell") << "left as it was";
    EXPECT_EQ(GuildCliGetConnectValue(), 0u);
    EXPECT_EQ(Take(), (Notes{{0xCA, {}, {}, {}}}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GuildCliAllianceEmpty", "GuildCliEventLogClear",
                                                 "GuildCliMemberClear", "GuildCliInviteClear"}));

    join();
    GuildCliClear();
    expectNoGuild();
    EXPECT_EQ(GuildCliGetPlayerName(), nullptr);
    EXPECT_EQ(GuildCliGetConnectValue(), 0u);
    EXPECT_FALSE(GuildCliHasJoined());
    EXPECT_EQ(GuildCliGetGuildName(5), nullptr);
    EXPECT_EQ(Take(), (Notes{{0xCA, {}, {}, {}}}));
}

// A new connection forgets the own guild and rank; a dropped one also the
// guild table, but keeps the announcement and the connect value.
TEST_F(GuildCli, ConnectAndDisconnectForgetTheOwnGuild) {
    Store({5, 0x50, u"Own", u"OWN"});
    GuildTestJoin(5, 5);
    GuildTestSend(GuildTestRec(310, {9}));
    GuildCliOnConnect();
    EXPECT_EQ(GuildCliGetPlayerGuild(), 0u);
    EXPECT_EQ(GuildCliGetPlayerRank(), 0u);
    EXPECT_EQ(std::u16string(GuildCliGetGuildName(5)), u"Own");
    GuildTestJoin(5, 5);
    Calls();
    GuildCliReset();
    EXPECT_EQ(GuildCliGetPlayerGuild(), 0u);
    EXPECT_EQ(GuildCliGetGuildName(5), nullptr);
    EXPECT_EQ(GuildCliGetConnectValue(), 9u);
    EXPECT_EQ(Calls(), std::vector<std::string>{"GuildCliAllianceDisconnect"});
}

// Without a game connection nothing goes out; what the client refuses is
// told to the windows as {request id, result}, what it sends is not.
TEST_F(GuildCli, RequestsAreGatedByTheOwnRank) {
    Store({5, 0x50, u"Own", u"OWN"});
    const struct {
        const char* what;
        uint32_t (*request)(uint32_t);
        uint32_t minRank;  // the lowest rank that sends it
        bool onlyFive = false;
    } cases[] = {
        {"186", [](uint32_t id) { return GuildCliRequest186(id, u"Bo"); }, 5},
        {"187", [](uint32_t id) { return GuildCliRequest187(id, u"Bo"); }, 5, true},
        {"188 guild", [](uint32_t id) { return GuildCliInviteGuild(id, u"Other"); }, 5},
        {"188 kind 1", [](uint32_t id) { return GuildCliInvite1(id, u"Bo"); }, 4},
        {"188 kind 2", [](uint32_t id) { return GuildCliInvite2(id, u"Bo"); }, 4},
        {"191", [](uint32_t id) { return GuildCliRequest191(id, u"Bo"); }, 4},
        {"192", [](uint32_t id) { return GuildCliRequest192(id, 6); }, 5},
        {"193", [](uint32_t id) { return GuildCliRequest193(id, u"Bo"); }, 4},
        {"194", [](uint32_t id) { return GuildCliRequest194(id); }, 0},
        {"195", [](uint32_t id) { return GuildCliAllianceLeave(id); }, 0},
        {"196", [](uint32_t id) { return GuildCliRequest196(id, u"Bo"); }, 4},
        {"197", [](uint32_t id) { return GuildCliSetAnnouncement(id, u"Hi"); }, 4},
        {"198 mode 0", [](uint32_t id) { return GuildCliRequest198Mode0(id, u"Other"); }, 4},
        {"198 mode 2", [](uint32_t id) { return GuildCliRequest198Mode2(id, u"Other"); }, 4},
    };
    uint32_t id = 100;
    for (uint32_t rank = 0; rank <= 6; ++rank) {
        GuildTestJoin(5, rank);
        Take();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at rank " + std::to_string(rank));
            const bool sends = c.onlyFive ? rank == 5 : rank >= c.minRank;
            ++id;
            EXPECT_EQ(c.request(id), sends ? 0u : GUILD_RESULT_RANK);
            EXPECT_EQ(Take(), sends ? Notes{} : (Notes{{0xDD, {id, GUILD_RESULT_RANK}, {}, {}}}));
        }
    }
    // Invitations are found by id; an empty slot answers 17.
    EXPECT_EQ(GuildCliInviteAccept(7, 1), GUILD_RESULT_NO_INVITE);
    EXPECT_EQ(GuildCliInviteDecline(8, 0), GUILD_RESULT_NO_INVITE);
    EXPECT_EQ(Take(), (Notes{{0xDD, {7, 17}, {}, {}}, {0xDD, {8, 17}, {}, {}}}));
}

// The server's answers and notices reach the windows as they come.
TEST_F(GuildCli, AnswersRankJoinedFlagAndNoticesReachTheWindows) {
    GuildTestSend(GuildTestRec(309, {4242, 3}));
    GuildTestSend(GuildTestRec(288, {4}));
    GuildTestSend(GuildTestRec(287));
    GuildTestSend(GuildTestRec(311));
    EXPECT_EQ(Take(), (Notes{{0xDD, {4242, 3}, {}, {}}, {0xCD, {4}, {}, {}}, {0xCC, {}, {}, {}}, {0xDE, {}, {}, {}}}));
    EXPECT_EQ(GuildCliGetPlayerRank(), 4u);
    EXPECT_TRUE(GuildCliHasJoined());
}
