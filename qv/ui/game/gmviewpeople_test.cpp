// The game view's notices about people and places: friends' and guild
// members' presence, guild invitations in the chat and at map start, the
// whisper another window asks for, the district, and the map-name label
// that waits for the guild's word.
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsggen.h"
#include "qv/comm/commcli.h"
#include "qv/friend/friend.h"
#include "qv/guild/guildcli.h"
#include "qv/guild/guildctx.h"
#include "qv/guild/guildtest.h"
#include "qv/ui/controls/uictldistrict.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmlabel.h"
#include "qv/ui/game/gmperson.h"
#include "qv/ui/game/gmpersonint.h"
#include "qv/ui/game/gmsklistctx.h"
#include "qv/ui/game/gmsklistctxint.h"

namespace gmviewpeopletest {

struct Line {
    uint32_t channel;
    std::u16string text;
};
std::vector<Line> g_lines;
UiDistrict g_district;
unsigned g_districtSets;

int ListenProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_COMM_CHAT_LINE) {
        const auto* line = static_cast<const CommChatLine*>(msg);
        g_lines.push_back({line->channel, line->text});
    }
    return FrameDefProc(hdr, msg, out);
}

int DistrictProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_CTL_DISTRICT_MSG_SET) {
        g_district = *static_cast<const UiDistrict*>(msg);
        ++g_districtSets;
    }
    return FrameDefProc(hdr, msg, out);
}

struct Notice {
    uint32_t type;
    std::u16string character, friendName, member;
    bool operator==(const Notice&) const = default;
};

class UiGamePeople : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        GuildCliClear();
        FriendClear();
        g_lines.clear();
        m_listener = FrameCreate(0, 0, 0, ListenProc, nullptr);
        FrameRegisterMsg(m_listener, UI_MSG_COMM_CHAT_LINE);
        MakeView(MISSION_MAP_OUTPOST);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        FrameDestroy(m_listener);
        GmHudFixture::TearDown();
        GuildCliClear();
        FriendClear();
    }
    static std::vector<Notice> TakeNotices() {
        std::vector<Notice> out;
        for (GmPersonNotice* n : g_personContext->notices)
            out.push_back({n->type, n->characterName.Ptr(), n->friendName.Ptr(), n->guildMemberName.Ptr()});
        GmPersonClear();
        return out;
    }
    static std::vector<Line> TakeLines(uint32_t channel) {
        std::vector<Line> out;
        for (const Line& line : g_lines)
            if (line.channel == channel)
                out.push_back(line);
        g_lines.clear();
        return out;
    }
    unsigned Severity2() {
        unsigned count = 0;
        int severity;
        while (LogQueueRead(m_log, &severity))
            count += severity == 2;
        return count;
    }
    // An invitation (294) of that key and kind from "Cy" of guild "Other".
    static void Invite(uint8_t key, uint32_t kind) {
        GuildTestSend(GuildTestRec(294).Key(key).S(u"Other", 32).S(u"OTH", 6).S(u"Cy", 20).U(1).U(2).U(kind));
    }
    // A member (298) of that name, character and presence.
    static void AddMember(const std::u16string& name, const std::u16string& character, uint32_t status) {
        GuildTestSend(GuildTestRec(298).S(name, 20).S(character, 20).S(u"", 20).S(u"", 64).U(0).U(30).U(7000)
                          .U(status).U(3));
    }
    // A staged presence (303) committed (301): the change the view hears.
    static void SetPresence(const std::u16string& name, uint32_t status) {
        GuildTestSend(GuildTestRec(303, {5, status}));
        GuildTestSend(GuildTestRec(301).S(name, 20));
    }
    unsigned Labels() const {
        uint32_t ids[16];
        return GmLabelGetLive(ids, 16);
    }

    uint32_t m_listener = 0;
    LogQueueNode* m_log = nullptr;
};

// A friend who comes on from offline, or goes offline from any other
// state, is noticed by both names; other changes and other categories are
// not. A change without its record is logged.
TEST_F(UiGamePeople, FriendsComingAndGoingAreNoticed) {
    struct Case {
        uint32_t category, before, now;
        int type;  // -1 none
    };
    const Case cases[] = {
        {FRIEND_CATEGORY_FRIEND, 0, 1, GM_PERSON_ONLINE},  {FRIEND_CATEGORY_FRIEND, 3, 0, GM_PERSON_OFFLINE},
        {FRIEND_CATEGORY_FRIEND, 4, 0, GM_PERSON_OFFLINE}, {FRIEND_CATEGORY_FRIEND, 0, 4, -1},
        {FRIEND_CATEGORY_FRIEND, 1, 2, -1},                {FRIEND_CATEGORY_FRIEND, 0, 0, -1},
        {FRIEND_CATEGORY_IGNORE, 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.category << " " << c.before << " -> " << c.now);
        FriendRecord record{};
        record.category = c.category;
        record.status = c.now;
        StrCopy(record.friendName, u"Pal", FRIEND_NAME_CHARS);
        StrCopy(record.characterName, u"Pal Char", FRIEND_NAME_CHARS);
        FriendUiChange change{&record, c.category, c.before};
        FrameBroadcastMsg(UI_MSG_FRIEND_CHANGED, &change, nullptr);
        const std::vector<Notice> notices = TakeNotices();
        if (c.type < 0) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        EXPECT_EQ(notices, (std::vector<Notice>{{uint32_t(c.type), u"Pal Char", u"Pal", u""}}));
    }
    EXPECT_EQ(Severity2(), 0u);
    FriendUiChange empty{nullptr, 1, 0};
    FrameBroadcastMsg(UI_MSG_FRIEND_CHANGED, &empty, nullptr);
    EXPECT_EQ(Severity2(), 1u);
    EXPECT_TRUE(TakeNotices().empty());
}

// Guild members' presence changes through the guild client are noticed by
// member and character name; the own character's are not.
TEST_F(UiGamePeople, GuildMembersComingAndGoingAreNoticed) {
    StrCopy(GuildCliCtx().playerName, u"Ada Vell", GUILD_PLAYER_NAME_ROOM);
    AddMember(u"bo", u"Bo Char", 0);
    AddMember(u"ada", u"Ada Vell", 0);
    SetPresence(u"bo", 2);
    EXPECT_EQ(TakeNotices(), (std::vector<Notice>{{GM_PERSON_ONLINE, u"Bo Char", u"", u"bo"}}));
    SetPresence(u"bo", 1);
    EXPECT_TRUE(TakeNotices().empty()) << "from one online state to another";
    SetPresence(u"bo", 0);
    EXPECT_EQ(TakeNotices(), (std::vector<Notice>{{GM_PERSON_OFFLINE, u"Bo Char", u"", u"bo"}}));
    SetPresence(u"ada", 1);
    EXPECT_TRUE(TakeNotices().empty()) << "the own character";
    EXPECT_EQ(Severity2(), 0u);
    FrameBroadcastMsg(UI_MSG_GUILD_MEMBER_UPDATED, nullptr, nullptr);
    EXPECT_EQ(Severity2(), 1u);
}

// Each kind of guild invitation is told on channel 10 with the inviter's
// name (and the guild's for kinds 1 and 2); a kind past them and a missing
// record are logged.
TEST_F(UiGamePeople, GuildInvitationsAreToldInTheChat) {
    struct Case {
        uint32_t kind, text;
        bool guild;
    };
    for (const Case c : {Case{0, 32919, false}, Case{1, 1844, true}, Case{2, 32920, true}}) {
        SCOPED_TRACE(c.kind);
        Invite(uint8_t(0x90 + c.kind), c.kind);
        const std::vector<Line> lines = TakeLines(10);
        ASSERT_EQ(lines.size(), 1u);
        const char16_t* expected = c.guild
                                       ? TextBuildCoded(c.text, {{TEXT_PARAM_STR1, u"Cy"}, {TEXT_PARAM_STR1 + 1, u"Other"}})
                                       : TextBuildCoded(c.text, {{TEXT_PARAM_STR1, u"Cy"}});
        EXPECT_EQ(lines[0].text, expected);
    }
    EXPECT_EQ(Severity2(), 0u);
    GuildInvite odd{};
    odd.kind = 3;
    FrameBroadcastMsg(UI_MSG_GUILD_INVITE_ADDED, &odd, nullptr);
    FrameBroadcastMsg(UI_MSG_GUILD_INVITE_ADDED, nullptr, nullptr);
    EXPECT_EQ(Severity2(), 2u);
    EXPECT_TRUE(TakeLines(10).empty());
}

// On an outpost the invitations waiting are counted in the chat at map
// start, kind 2 first, then 0 and 1, and a kind without any is not told;
// a mission map tells none.
TEST_F(UiGamePeople, WaitingInvitationsAreCountedAtOutpostStart) {
    Invite(0x90, 0);
    Invite(0x91, 0);
    Invite(0x92, 2);
    g_lines.clear();
    MakeView(MISSION_MAP_OUTPOST);
    const std::vector<Line> lines = TakeLines(10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, TextBuildCoded(32923, {{TEXT_PARAM_NUM1, 1}}));
    EXPECT_EQ(lines[1].text, TextBuildCoded(32921, {{TEXT_PARAM_NUM1, 2}}));
    MakeView(MISSION_MAP_GAME);
    EXPECT_TRUE(TakeLines(10).empty());
}

// A whisper goes to the chat window, the district to its chooser, and the
// guild's word lets the waiting map-name label show, unless the view was
// entered with the HUD hidden.
TEST_F(UiGamePeople, WhisperDistrictAndTheWaitingLabel) {
    const char16_t* name = u"Cy";
    FrameBroadcastMsg(0x10000090, &name, nullptr);
    uintptr_t param = 0;
    ASSERT_NE(Child(12), 0u);
    ASSERT_TRUE(GmWindowLastMsg(Child(12), 75, &param));
    EXPECT_EQ(param, reinterpret_cast<uintptr_t>(&name));

    if (const uint32_t old = Child(76))
        FrameDestroy(old);
    FrameCreate(m_view, 0, 76, DistrictProc, nullptr);
    g_districtSets = 0;
    FrameBroadcastMsg(UI_MSG_MISSION_DISTRICT, reinterpret_cast<void*>(uintptr_t(3)), nullptr);
    ASSERT_EQ(g_districtSets, 1u);
    EXPECT_EQ(g_district.mission, TEST_MISSION);
    EXPECT_EQ(g_district.instance, 3);
    EXPECT_EQ(g_district.language, MissionCliGetDistrictLanguage());

    GmViewData& view = *GmViewGetData();
    for (uint32_t child = Child(0); child; child = Child(0))
        FrameDestroy(child);
    view.flags |= GMVIEW_FLAG_LABEL_WAITS | GMVIEW_FLAG_ENTERED_HIDDEN;
    FrameBroadcastMsg(UI_MSG_GUILD_JOINED, nullptr, nullptr);
    EXPECT_EQ(view.flags & GMVIEW_FLAG_LABEL_WAITS, 0u);
    EXPECT_EQ(Labels(), 0u) << "the cinematic's end shows it";
    view.flags = (view.flags & ~GMVIEW_FLAG_ENTERED_HIDDEN) | GMVIEW_FLAG_LABEL_WAITS;
    FrameBroadcastMsg(UI_MSG_GUILD_CLEARED, nullptr, nullptr);
    EXPECT_EQ(view.flags & GMVIEW_FLAG_LABEL_WAITS, 0u);
    EXPECT_EQ(Labels(), 1u);
    FrameBroadcastMsg(UI_MSG_GUILD_JOINED, nullptr, nullptr);
    EXPECT_EQ(Labels(), 1u) << "it waits once";
}

// Agent 10 is the controlled character's, the skill lists' user 0.
unsigned SkillListUser(uint32_t agent) {
    return agent == 10 ? 0 : SkillListContext::SKILL_LIST_USERS;
}

// An agent's attribute changes reach the skill lists through the view: a
// rank gained opens its group, a rank gone closes it; without a view
// nothing follows.
TEST_F(UiGamePeople, AttributeChangesReachTheSkillListsThroughTheView) {
    SkillListContextTestSetUserProc(SkillListUser);
    CharCliResetRecords();
    CharCliOnMsg56(10, 0, 0);
    CharCliOnMsg60(10, 7, 3, 3);
    EXPECT_EQ(SkillListContextGetGroupState(10, 1, 0, 7), 1u);
    CharCliOnMsg60(10, 7, 0, 2);
    EXPECT_EQ(SkillListContextGetGroupState(10, 1, 0, 7), 0u);
    FrameDestroy(m_view);
    m_view = 0;
    CharCliOnMsg60(10, 7, 3, 3);
    EXPECT_EQ(SkillListContextGetGroupState(10, 1, 0, 7), 0u);
    SkillListContextTestSetUserProc(nullptr);
    CharCliResetRecords();
}

}  // namespace gmviewpeopletest
