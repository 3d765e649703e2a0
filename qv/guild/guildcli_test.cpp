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
    case UI_MSG_GUILD_ALLIANCE_ADDED: {
        auto* e = static_cast<const GuildAllianceEntry*>(msg);
        note.words = {e->guild, e->kind, e->key[0]};
        break;
    }
    case UI_MSG_GUILD_EVENT: {
        auto* e = static_cast<const GuildEvent*>(msg);
        note.words = {e->id, e->value};
        note.a = e->text;
        break;
    }
    case UI_MSG_GUILD_INVITE_ADDED: {
        auto* in = static_cast<const GuildInvite*>(msg);
        note.words = {in->id, in->kind, in->key[0]};
        note.a = in->guildName;
        note.b = in->tag;
        break;
    }
    case UI_MSG_GUILD_MEMBER_ADDED:
        note.a = static_cast<const char16_t*>(msg);
        break;
    case UI_MSG_GUILD_MEMBER_UPDATED: {
        auto* u = static_cast<const GuildUiMemberUpdate*>(msg);
        note.words = {u->updateTime, u->status};
        note.a = u->name;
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
    case UI_MSG_GUILD_ALLIANCE_REMOVED:
    case UI_MSG_GUILD_INVITE_REMOVED:
    case UI_MSG_GUILD_MEMBER_REMOVED:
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
    // The alliance as its enumeration yields it: {guild, kind, key's first
    // byte} each.
    static std::vector<std::vector<uint32_t>> Alliance() {
        std::vector<std::vector<uint32_t>> out;
        for (const GuildAllianceEntry* e = GuildCliAllianceEnum(nullptr); e; e = GuildCliAllianceEnum(e))
            out.push_back({e->guild, e->kind, e->key[0]});
        return out;
    }
    // An invitation (294) of that key and kind from guild "Other".
    static void Invite(uint8_t key, uint32_t kind) {
        GuildTestSend(GuildTestRec(294).Key(key).S(u"Other", 32).S(u"OTH", 6).S(u"Cy", 20).U(1).U(2).U(kind));
    }
    // A member (298): name, display name, note, minutes, date, status, rank.
    static void AddMember(const std::u16string& name, uint32_t rank, const std::u16string& display = u"",
                          uint32_t status = 1) {
        GuildTestSend(GuildTestRec(298).S(name, 20).S(display, 20).S(u"", 20).S(u"a note", 64).U(0).U(30).U(7000)
                          .U(status).U(rank));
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
    // The own guild's entry leads the alliance; a rank-4 player does not.
    EXPECT_EQ(Alliance(), (std::vector<std::vector<uint32_t>>{{5, 3, 0x50}}));
    EXPECT_EQ(GuildCliGetAllianceLeader(), 5u);
    EXPECT_FALSE(GuildCliIsAllianceLeader());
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
    Invite(0x90, 0);
    Take();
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
    }
    EXPECT_EQ(Alliance(), (std::vector<std::vector<uint32_t>>{{5, 3, 0x50}})) << "no alliance member came";
    EXPECT_EQ(GuildCliGetInviteCount(0), 1u) << "no invitation went";
    EXPECT_EQ(GuildCliGetPlayerGuild(), 5u);
    EXPECT_EQ(GuildCliGetPlayerRank(), 5u);
    EXPECT_EQ(GuildCliGetGuildName(8), nullptr);
    EXPECT_EQ(GuildCliGetGuildHallMap(), MISSIONS);
}

// An alliance message for a known guild: kind 2 drops the kind-0
// invitations first, each with its message; the guild is marked allied
// until the key's removal.
TEST_F(GuildCli, AllianceMessagesMarkTheGuildAndReachTheAlliance) {
    Store({6, 0x60, u"Ally", u"ALY"});
    Invite(0x90, 0);
    Invite(0x91, 1);
    Invite(0x92, 0);
    Take();
    GuildTestSend(GuildTestRec(281).U(6).Key(0x60).U(2).U(77));
    const Notes notes = Take();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], (GuildNote{0xD4, {1}, {}, {}}));
    EXPECT_EQ(notes[1], (GuildNote{0xD4, {3}, {}, {}}));
    EXPECT_EQ(notes[2].msg, 0xC6u);
    EXPECT_EQ(GuildCliGetInviteCount(0), 0u);
    EXPECT_EQ(GuildCliGetInviteCount(1), 1u);
    EXPECT_TRUE(GuildCliIsGuildAllied(6));
    EXPECT_EQ(Alliance(), (std::vector<std::vector<uint32_t>>{{6, 2, 0x60}}));
    GuildTestSend(GuildTestRec(282).Key(0x61));
    EXPECT_TRUE(GuildCliIsGuildAllied(6)) << "another key";
    GuildTestSend(GuildTestRec(282).Key(0x60));
    EXPECT_FALSE(GuildCliIsGuildAllied(6));
    EXPECT_TRUE(Alliance().empty());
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
        AddMember(u"Bo", 3);
        GuildTestSend(GuildTestRec(290).U(1).S(u"Bo joined", 64));
        Invite(0x90, 1);
        MissionCliSetCharacterName(u"Bea Tull");
        Take();
    };
    const auto expectNoGuild = [] {
        EXPECT_EQ(GuildCliGetMember(1), nullptr);
        EXPECT_EQ(GuildCliGetEvent(0), nullptr);
        EXPECT_TRUE(Alliance().empty());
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
    EXPECT_EQ(GuildCliGetInviteCount(1), 1u) << "leaving keeps the invitations";
    EXPECT_EQ(Take(), (Notes{{0xC8, {}, {}, {}}, {0xCA, {}, {}, {}}}));

    join();
    GuildTestSend(GuildTestRec(308));
    expectNoGuild();
    EXPECT_EQ(std::u16string(GuildCliGetPlayerName()), u"Ada Vell") << "left as it was";
    EXPECT_EQ(GuildCliGetConnectValue(), 0u);
    EXPECT_EQ(GuildCliGetInviteCount(1), 0u);
    EXPECT_EQ(GuildCliGetInvite(1), nullptr);
    EXPECT_EQ(Take(), (Notes{{0xC8, {}, {}, {}}, {0xCA, {}, {}, {}}}));

    join();
    GuildCliClear();
    expectNoGuild();
    EXPECT_EQ(GuildCliGetPlayerName(), nullptr);
    EXPECT_EQ(GuildCliGetConnectValue(), 0u);
    EXPECT_FALSE(GuildCliHasJoined());
    EXPECT_EQ(GuildCliGetGuildName(5), nullptr);
    EXPECT_EQ(GuildCliGetInviteCount(1), 0u);
    EXPECT_EQ(Take(), (Notes{{0xC8, {}, {}, {}}, {0xCA, {}, {}, {}}}));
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
    GuildCliReset();
    EXPECT_EQ(GuildCliGetPlayerGuild(), 0u);
    EXPECT_EQ(GuildCliGetGuildName(5), nullptr);
    EXPECT_EQ(GuildCliGetConnectValue(), 9u);
    EXPECT_EQ(Alliance(), (std::vector<std::vector<uint32_t>>{{0, 3, 0x50}})) << "the own entry, its index gone";
    // The record comes again after the next map: the entry takes its index.
    Store({7, 0x50, u"Own", u"OWN"});
    EXPECT_EQ(Alliance(), (std::vector<std::vector<uint32_t>>{{7, 3, 0x50}}));
    EXPECT_TRUE(GuildCliIsGuildAllied(7));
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
    // Leaving the alliance: not while the player leads the leading guild,
    // and then without a word.
    GuildTestJoin(5, 5);
    ASSERT_TRUE(GuildCliIsAllianceLeader());
    Take();
    EXPECT_EQ(GuildCliAllianceLeave(1), GUILD_RESULT_RANK);
    GuildTestJoin(5, 4);
    EXPECT_EQ(GuildCliAllianceLeave(2), 0u);
    // Invitations are found by id; an empty slot answers 17.
    Invite(0x90, 1);
    Take();
    EXPECT_EQ(GuildCliInviteAccept(6, 1), 0u);
    EXPECT_EQ(GuildCliInviteAccept(7, 2), GUILD_RESULT_NO_INVITE);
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

// ---------------------------------------------------------------- members

// A member's record: the display name defaults to the member name; a name
// that exists goes first (its removal told), and the new record takes the
// freed id.
TEST_F(GuildCli, MembersAreAddedReplacedAndRemovedByName) {
    AddMember(u"Ada", 5, u"The Chief");
    AddMember(u"Bo", 3);
    AddMember(u"Cy", 4);
    EXPECT_EQ(Take(), (Notes{{0xD6, {}, u"Ada", {}}, {0xD6, {}, u"Bo", {}}, {0xD6, {}, u"Cy", {}}}));
    const GuildMember* bo = GuildCliGetMember(2);
    ASSERT_NE(bo, nullptr);
    EXPECT_EQ(std::u16string(bo->displayName), u"Bo");
    EXPECT_EQ(std::u16string(GuildCliGetMember(1)->displayName), u"The Chief");
    EXPECT_EQ(bo->minutes, 30u);
    EXPECT_EQ(bo->date, 7000u);
    EXPECT_EQ(bo->status, 1u);
    EXPECT_EQ(GuildCliGetMemberCount(0), 3u);

    GuildTestSend(GuildTestRec(299).S(u"Ada", 20));
    GuildTestSend(GuildTestRec(299).S(u"Nobody", 20));
    AddMember(u"Cy", 2);
    EXPECT_EQ(Take(), (Notes{{0xD7, {1}, {}, {}}, {0xD7, {3}, {}, {}}, {0xD6, {}, u"Cy", {}}}));
    EXPECT_EQ(GuildCliGetMember(3)->id, 3u) << "the most recently freed id";
    EXPECT_EQ(GuildCliGetMember(1), nullptr);
    EXPECT_EQ(GuildCliGetMemberCount(0), 1u) << "Bo of rank 3; Cy is rank 2 now";
    EXPECT_EQ(GuildCliGetRankCount(2), 1u);
    EXPECT_EQ(GuildCliGetRankCount(5), 0u);
    std::vector<std::u16string> listed;
    uint32_t cursor = 0;
    while (const GuildMember* m = GuildCliMemberEnum(&cursor))
        listed.push_back(m->name);
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"Bo", u"Cy"}));
    EXPECT_EQ(GuildCliGetMember(70000), nullptr);
}

// Staged values wait for a commit naming a member; the commit tells the
// member's update time and status from before and applies what was
// staged, moving the rank's count.
TEST_F(GuildCli, StagedMemberUpdatesApplyAtTheCommit) {
    AddMember(u"Bo", 3, u"", 1);
    const uint32_t added = GuildCliGetMember(1)->updateTime;
    Take();
    GuildTestSend(GuildTestRec(300).S(u"Bolt", 20));
    GuildTestSend(GuildTestRec(304, {5}));
    GuildTestSend(GuildTestRec(301).S(u"Nobody", 20));
    EXPECT_EQ(Take(), Notes{}) << "an unknown member: the values wait";
    GuildTestSend(GuildTestRec(302).U(9).S(u"new note", 64));
    GuildTestSend(GuildTestRec(303, {45, 2}));
    GuildTestSend(GuildTestRec(301).S(u"Bo", 20));
    EXPECT_EQ(Take(), (Notes{{0xD8, {added, 1}, u"Bo", {}}}));
    const GuildMember* bo = GuildCliGetMember(1);
    EXPECT_EQ(std::u16string(bo->displayName), u"Bolt");
    EXPECT_EQ(std::u16string(bo->note), u"new note");
    EXPECT_EQ(bo->minutes, 45u);
    EXPECT_EQ(bo->status, 2u);
    EXPECT_EQ(bo->rank, 5u);
    EXPECT_EQ(GuildCliGetMemberCount(0), 1u) << "still one member of ranks 3 to 5";
    EXPECT_EQ(GuildCliGetRankCount(3), 0u);
    EXPECT_EQ(GuildCliGetRankCount(5), 1u);
    // A commit with nothing staged changes nothing and says so.
    GuildTestSend(GuildTestRec(301).S(u"Bo", 20));
    EXPECT_EQ(Take(), (Notes{{0xD8, {bo->updateTime, 2}, u"Bo", {}}}));
    EXPECT_EQ(std::u16string(bo->displayName), u"Bolt");
}

// Ranks past the six counters are kept but counted nowhere, on the way in,
// through an update and out again; each is logged.
TEST_F(GuildCli, RanksPastTheCountersAreKeptButCountedNowhere) {
    AddMember(u"Odd", 9);
    EXPECT_TRUE(Logged(u"rank 9"));
    EXPECT_EQ(GuildCliGetMember(1)->rank, 9u);
    GuildTestSend(GuildTestRec(304, {4}));
    GuildTestSend(GuildTestRec(301).S(u"Odd", 20));
    EXPECT_EQ(GuildCliGetRankCount(4), 1u);
    GuildTestSend(GuildTestRec(304, {200}));
    GuildTestSend(GuildTestRec(301).S(u"Odd", 20));
    EXPECT_TRUE(Logged(u"rank 200"));
    GuildTestSend(GuildTestRec(299).S(u"Odd", 20));
    for (uint32_t rank = 0; rank < GUILD_RANKS; ++rank)
        EXPECT_EQ(GuildCliGetRankCount(rank), 0u) << rank;
    EXPECT_EQ(GuildCliGetMemberCount(0), 0u);
}

// Lists outside data fills stop at their most, with a log line.
TEST_F(GuildCli, ListsHoldAtMostTheirLimit) {
    for (uint32_t i = 0; i < 5000; ++i)
        AddMember(u"m" + std::u16string(1, char16_t(0x100 + i)), 3);
    uint32_t cursor = 0, members = 0;
    while (GuildCliMemberEnum(&cursor))
        ++members;
    EXPECT_EQ(members, GUILD_LIST_MAX);
    EXPECT_EQ(GuildCliGetMemberCount(0), GUILD_LIST_MAX);
    EXPECT_TRUE(Logged(u"4096 members are kept at most"));
    for (uint32_t i = 0; i < 5000; ++i)
        GuildTestSend(GuildTestRec(290).U(i).S(u"event", 64));
    EXPECT_NE(GuildCliGetEvent(GUILD_LIST_MAX - 1), nullptr);
    EXPECT_EQ(GuildCliGetEvent(GUILD_LIST_MAX), nullptr);
    for (uint32_t i = 0; i < 5000; ++i)
        Invite(uint8_t(i), i % 3);
    EXPECT_EQ(GuildCliGetInviteCount(0) + GuildCliGetInviteCount(1) + GuildCliGetInviteCount(2), GUILD_LIST_MAX);
    for (uint32_t i = 0; i < 5000; ++i)
        GuildTestSend(GuildTestRec(285, {i, 0, 0, 0}));
    GuildTestSend(GuildTestRec(286, {1, 2}));
    EXPECT_NE(GuildCliGetTerritory(GUILD_LIST_MAX - 1), nullptr);
    EXPECT_EQ(GuildCliGetTerritory(GUILD_LIST_MAX), nullptr);
}

// ---------------------------------------------------------------- invitations, events

// Invitations take the most recently freed id; a removal needs the key and
// the kind; joining a guild drops the kind-2 ones without a word; a kind
// past the three is dropped with a log line.
TEST_F(GuildCli, InvitationsAreKeptByIdAndRemovedByKeyAndKind) {
    Invite(0x90, 0);
    Invite(0x91, 2);
    Invite(0x92, 2);
    Invite(0x93, 3);
    EXPECT_TRUE(Logged(u"kind 3"));
    Notes notes = Take();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1], (GuildNote{0xD3, {2, 2, 0x91}, u"Other", u"OTH"}));
    const GuildInvite* in = GuildCliGetInvite(1);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::u16string(in->inviter), u"Cy");
    EXPECT_EQ(in->value1, 1u);
    EXPECT_EQ(in->value2, 2u);
    EXPECT_EQ(GuildCliGetInviteKey(3)[0], 0x92u);
    EXPECT_EQ(GuildCliGetInviteKey(4), nullptr);

    GuildTestSend(GuildTestRec(295).Key(0x91).U(0));
    EXPECT_EQ(Take(), Notes{}) << "the key, but another kind";
    GuildTestSend(GuildTestRec(295).Key(0x91).U(2));
    EXPECT_EQ(Take(), (Notes{{0xD4, {2}, {}, {}}}));
    Invite(0x94, 1);
    EXPECT_EQ(GuildCliGetInvite(2)->key[0], 0x94u) << "the freed id again";

    Store({5, 0x50, u"Own", u"OWN"});
    GuildTestJoin(5, 3);
    notes = Take();
    for (const GuildNote& n : notes)
        EXPECT_NE(n.msg, 0xD4u);
    EXPECT_EQ(GuildCliGetInviteCount(2), 0u);
    EXPECT_EQ(GuildCliGetInvite(3), nullptr);
    std::vector<uint32_t> ids;
    uint32_t cursor = 0;
    while (const GuildInvite* i = GuildCliInviteEnum(&cursor))
        ids.push_back(i->id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
    // A tag that fills its room keeps its five characters and its end.
    GuildTestSend(GuildTestRec(294).Key(0xA0).S(u"Five", 32).S(u"ABCDEF", 6).S(std::u16string(30, u'c'), 20)
                      .U(1).U(2).U(1));
    ASSERT_NE(GuildCliGetInvite(3), nullptr);
    EXPECT_EQ(std::u16string(GuildCliGetInvite(3)->tag), u"ABCDE");
    EXPECT_EQ(std::u16string(GuildCliGetInvite(3)->inviter), std::u16string(19, u'c'));
}

// The event log: each event's id is the log's length before it.
TEST_F(GuildCli, EventsAreLoggedInArrivalOrder) {
    GuildTestSend(GuildTestRec(290).U(11).S(u"first", 64));
    GuildTestSend(GuildTestRec(290).U(12).S(std::u16string(70, u'x'), 64));
    EXPECT_EQ(Take(), (Notes{{0xD1, {0, 11}, u"first", {}}, {0xD1, {1, 12}, std::u16string(63, u'x'), {}}}));
    EXPECT_EQ(GuildCliGetEvent(1)->value, 12u);
    EXPECT_EQ(GuildCliGetEvent(2), nullptr);
}

// ---------------------------------------------------------------- alliance

// A leading member (kind 3) goes first and takes the lead from the own
// entry, which is announced as removed; when it goes, the own entry is
// announced again. Enumeration shows the own entry only while no member is
// there.
TEST_F(GuildCli, ALeadingMemberGoesFirstAndItsRemovalReannouncesTheOwnEntry) {
    Store({5, 0x50, u"Own", u"OWN"});
    Store({6, 0x60, u"Lead", u"LED"});
    Store({7, 0x70, u"Side", u"SID"});
    GuildTestJoin(5, 5);
    EXPECT_TRUE(GuildCliIsAllianceLeader());
    Take();
    GuildTestSend(GuildTestRec(281).U(7).Key(0x70).U(2).U(0));
    GuildTestSend(GuildTestRec(281).U(6).Key(0x60).U(3).U(0));
    EXPECT_EQ(Take(), (Notes{{0xC6, {7, 2, 0x70}, {}, {}}, {0xC7, {5}, {}, {}}, {0xC6, {6, 3, 0x60}, {}, {}}}));
    EXPECT_EQ(Alliance(), (std::vector<std::vector<uint32_t>>{{6, 3, 0x60}, {7, 2, 0x70}}));
    EXPECT_EQ(GuildCliGetAllianceLeader(), 6u);
    EXPECT_FALSE(GuildCliIsAllianceLeader());
    EXPECT_EQ(GuildCliGetAllianceMemberKey(7)[0], 0x70u);
    EXPECT_EQ(GuildCliGetAllianceMemberKind(0), 3u) << "the own entry";
    EXPECT_EQ(GuildCliGetAllianceMemberKind(9), 0u);

    GuildTestSend(GuildTestRec(282).Key(0x60));
    EXPECT_EQ(Take(), (Notes{{0xC7, {6}, {}, {}}, {0xC6, {5, 3, 0x50}, {}, {}}}));
    EXPECT_EQ(Alliance(), (std::vector<std::vector<uint32_t>>{{7, 2, 0x70}}));
    EXPECT_EQ(GuildCliGetAllianceLeader(), 5u);
    // The own key: every member goes with one message, the own entry stays.
    GuildTestSend(GuildTestRec(281).U(6).Key(0x60).U(1).U(0));
    Take();
    GuildTestSend(GuildTestRec(282).Key(0x50));
    EXPECT_EQ(Take(), (Notes{{0xC8, {}, {}, {}}, {0xC6, {5, 3, 0x50}, {}, {}}}));
    EXPECT_EQ(Alliance(), (std::vector<std::vector<uint32_t>>{{5, 3, 0x50}}));
}

// The faction of the alliance: the first member's, summed over the members
// of kind 2 and above that share it.
TEST_F(GuildCli, TheAllianceFactionSumsTheMembersThatShareIt) {
    Store({5, 0x50, u"Own", u"OWN", 20, {}, 7, 1, 100});
    GuildTestJoin(5, 5);
    uint32_t faction = 0, amount = 0;
    GuildCliGetAllianceFaction(&faction, &amount);
    EXPECT_EQ(std::vector<uint32_t>({faction, amount}), std::vector<uint32_t>({1, 100})) << "the own guild alone";
    const struct {
        uint32_t guild, kind, faction, amount;
    } members[] = {{6, 3, 1, 1000}, {7, 2, 1, 200}, {8, 1, 1, 30}, {9, 0, 1, 4}, {10, 2, 0, 5000}};
    for (const auto& m : members) {
        Store({m.guild, uint8_t(m.guild << 4), u"G", u"G", 20, {}, 7, m.faction, m.amount});
        GuildTestSend(GuildTestRec(281).U(m.guild).Key(uint8_t(m.guild << 4)).U(m.kind).U(0));
    }
    GuildCliGetAllianceFaction(&faction, &amount);
    EXPECT_EQ(std::vector<uint32_t>({faction, amount}), std::vector<uint32_t>({1, 1200}));
    GuildCliReset();  // the records go: no faction to read
    GuildCliGetAllianceFaction(&faction, &amount);
    EXPECT_EQ(std::vector<uint32_t>({faction, amount}), std::vector<uint32_t>({GUILD_FACTION_NONE, 0}));
}

// ---------------------------------------------------------------- territories

// Entries collect until a completion sorts them by key; the next entry
// starts a new list. Tags keep their five characters; a side other than 0
// and 1 is counted nowhere.
TEST_F(GuildCli, TerritoriesAreSortedAtTheirCompletionAndReplacedAfterIt) {
    const auto entry = [](uint32_t key, uint32_t side, const char16_t* tag) {
        GuildTestRec rec(285);
        rec.U(key).U(1).U(side).U(77).S(u"Holder", 32).S(tag, 6);
        for (uint32_t w = 0; w < 7; ++w)
            rec.U(w);
        GuildTestSend(rec);
    };
    entry(30, 0, u"ABCDEF");
    entry(10, 1, u"TEN");
    entry(20, 2, u"TWO");
    EXPECT_TRUE(Logged(u"side 2"));
    EXPECT_EQ(Take(), Notes{});
    GuildTestSend(GuildTestRec(286, {9000, 4}));
    EXPECT_EQ(Take(), (Notes{{0xCB, {}, {}, {}}}));
    EXPECT_EQ(GuildCliGetTerritoryValue(), 4u);
    for (uint32_t key : {10u, 20u, 30u})
        ASSERT_NE(GuildCliGetTerritory(key), nullptr) << key;
    EXPECT_EQ(std::u16string(GuildCliGetTerritory(30)->tag), u"ABCDE");
    EXPECT_EQ(GuildCliGetTerritory(10)->side, 1u);
    EXPECT_EQ(GuildCliGetTerritory(30)->emblem.bytes[4 * 6], 6u);
    EXPECT_EQ(GuildCliGetTerritory(15), nullptr);
    entry(40, 0, u"NEW");
    EXPECT_EQ(GuildCliGetTerritory(10), nullptr) << "the old list went";
    EXPECT_NE(GuildCliGetTerritory(40), nullptr);
}
