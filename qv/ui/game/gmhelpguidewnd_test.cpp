// The help guide window: the search box, the groups the page lists only
// while they hold a page, what each group links to as the player's state
// changes, the map links' texts, and the open groups a new window keeps.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/log.h"
#include "base/services/url.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charpet.h"
#include "qv/char/charquest.h"
#include "qv/const/constmission.h"
#include "qv/const/constmissiontest.h"
#include "qv/guild/guildcli.h"
#include "qv/guild/guildtest.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlurltest.h"
#include "qv/ui/game/gmhelpguide.h"
#include "qv/ui/game/gmhud.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"

namespace {

std::vector<std::string> g_helpOpened;

int HelpOpenedProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_OPEN_URL)
        g_helpOpened.emplace_back(static_cast<const char*>(msg));
    return FrameDefProc(hdr, msg, out);
}

constexpr uint32_t HELP_AGENT = 40;

class GmHelpGuideWindow : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        UrlSetLanguage(0);
        UiCtlUrlTestSetAddress(nullptr);
        GmHelpGuideContextCreate();
        GuildCliClear();
        MissionCliCtx().playerId = 0;
        MissionCliSetMapKind(2);
        MissionCliTestSetMission(MISSIONS);
        g_helpOpened.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 99, HelpOpenedProc, nullptr);
        FrameRegisterMsg(listener, UI_MSG_OPEN_URL);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        UiCtlUrlTestSetAddress(nullptr);
        ConstMissionTestReset();
        MissionCliTestSetMission(MISSIONS);
        MissionCliSetMapKind(2);
        CharCliResetRecords();
        MissionCliCtx().playerId = 0;
        GuildCliClear();
        GmHelpGuideContextDestroy();
        UiFixture::TearDown();
    }

    uint32_t MakePage() { return FrameCreate(m_parent, 0, 1, GmHelpGuidePageProc, nullptr); }
    static uint32_t List(uint32_t page, uint32_t code) { return FrameGetChild(page, code); }
    static uint32_t Group(uint32_t page, uint32_t type) {
        const uint32_t list = List(page, type == HELP_ENTRY_GROUP_TOPICS ? GM_HELP_GUIDE_PAGE_TOPICS
                                                                         : GM_HELP_GUIDE_PAGE_GROUPS);
        return CtlFrameListGetItemFrameId(list, type);
    }
    static bool Listed(uint32_t page, uint32_t type) { return FrameIsShown(Group(page, type)); }
    static uint32_t HasPages(uint32_t group) {
        uint32_t pages = 99;
        FrameSendMsg(group, GM_HELP_GUIDE_GROUP_MSG_HAS_PAGES, nullptr, &pages);
        return pages;
    }
    // What the group's shown links open, in their order.
    static std::vector<std::string> Opens(uint32_t page, uint32_t type) {
        const uint32_t entries = FrameGetChild(Group(page, type), GM_HELP_GUIDE_GROUP_ENTRIES);
        std::vector<std::string> opened;
        uint32_t link = 0, code = 0;
        CtlFrameListGetRelatedShownItem(entries, CTL_FRAMELIST_REL_FIRST, 0, &link, &code);
        while (link) {
            g_helpOpened.clear();
            FrameSendMsg(FrameGetChild(link, 0), CTLTEXTBTN_MSG_CLICK, nullptr, nullptr);
            opened.push_back(g_helpOpened.size() == 1 ? g_helpOpened[0] : "?");
            CtlFrameListGetRelatedShownItem(entries, CTL_FRAMELIST_REL_AFTER, code, &link, &code);
        }
        return opened;
    }
    // The address of a page of the encyclopaedia.
    static std::string Page(const char* name) {
        char address[512];
        UrlBuild(URL_ID_WIKI_SEARCH, name, sizeof address, address);
        return address;
    }
    static std::string Skill(uint32_t skill) { return Page(("Game_link:Skill_" + std::to_string(skill)).c_str()); }
    static void Language() {
        uint32_t language[2] = {0, 0};  // the language and its sub-language
        FrameBroadcastInternal(FRAME_MSG_LANGUAGE, language, nullptr);
    }
    // The agent becomes the controlled character, with that bar.
    static void Control(std::vector<uint32_t> bar) {
        MissionCliCtx().playerId = 1;
        CharCliPlayerRecordAt(1).agent = HELP_AGENT;
        std::vector<uint32_t> copies(bar.size());
        CharCliOnMsg219(HELP_AGENT, uint32_t(bar.size()), bar.data(), copies.data(), 1);
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    LogQueueNode* m_log = nullptr;
};

// A group is listed while one of its links has a page: from its first map
// on, off when the configuration takes the pages' addresses away (the
// links tell their group), on again when they come back.
TEST_F(GmHelpGuideWindow, AGroupIsListedOnlyWhileItHasAPage) {
    ConstMissionClientData mission{};
    ConstMissionTestSetRecord(8, &mission);  // type 0: a mission
    const uint32_t page = MakePage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(Listed(page, HELP_ENTRY_GROUP_TOPICS));
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_TOPICS).size(), 5u);
    for (uint32_t type : {HELP_ENTRY_GROUP_RECENT_MAPS, HELP_ENTRY_GROUP_RECENT_SKILLS, HELP_ENTRY_GROUP_GUILD}) {
        EXPECT_FALSE(Listed(page, type)) << type;
        EXPECT_EQ(HasPages(Group(page, type)), 0u) << type;
    }

    GmHelpGuideShowMission(7, 0);
    EXPECT_TRUE(Listed(page, HELP_ENTRY_GROUP_RECENT_MAPS));
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_RECENT_MAPS), std::vector<std::string>{Page("Game_link:Outpost_7")});

    UiCtlUrlTestSetAddress("");
    Language();
    EXPECT_FALSE(Listed(page, HELP_ENTRY_GROUP_RECENT_MAPS));
    EXPECT_EQ(HasPages(Group(page, HELP_ENTRY_GROUP_RECENT_MAPS)), 0u);
    // A refill while nothing has a page lists nothing either.
    GmHelpGuideShowMission(8, 1);
    EXPECT_FALSE(Listed(page, HELP_ENTRY_GROUP_RECENT_MAPS));

    UiCtlUrlTestSetAddress(nullptr);
    Language();
    EXPECT_TRUE(Listed(page, HELP_ENTRY_GROUP_RECENT_MAPS));
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_RECENT_MAPS),
              (std::vector<std::string>{Page("Game_link:Mission_8"), Page("Game_link:Outpost_7")}));

    // Emptied lists unlist their groups at the next refill.
    GmHelpGuideContextReset();
    GmHelpGuideShowSkill(5);
    GmHelpGuideContextReset();
    FrameBroadcastMsg(UI_MSG_HELP_GUIDE_RECENT_MAPS, nullptr, nullptr);
    FrameBroadcastMsg(UI_MSG_HELP_GUIDE_RECENT_SKILLS, nullptr, nullptr);
    EXPECT_FALSE(Listed(page, HELP_ENTRY_GROUP_RECENT_MAPS));
    EXPECT_FALSE(Listed(page, HELP_ENTRY_GROUP_RECENT_SKILLS));
}

// The controlled character's professions and bar make group 4; its recent
// skills less those on the bar, at most ten, group 3; another agent's bar
// changes neither.
TEST_F(GmHelpGuideWindow, SkillsOnTheBarListUnderTheCharacterOnly) {
    Control({10, 20});
    CharCliOnMsg184(HELP_AGENT, 3, 0, 0);
    GmHelpGuideShowSkill(30);
    GmHelpGuideShowSkill(10);
    const uint32_t page = MakePage();
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_CHARACTER),
              (std::vector<std::string>{Page("Game_link:Skills_for_profession_3"), Skill(10), Skill(20)}));
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_RECENT_SKILLS), std::vector<std::string>{Skill(30)});

    // The bar changes: 30 joins it and leaves the recent skills; 10 is back.
    uint32_t bar[] = {30, 20}, copies[2] = {};
    CharCliOnMsg219(HELP_AGENT, 2, bar, copies, 1);
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_CHARACTER),
              (std::vector<std::string>{Page("Game_link:Skills_for_profession_3"), Skill(30), Skill(20)}));
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_RECENT_SKILLS), std::vector<std::string>{Skill(10)});
    CharCliOnMsg184(HELP_AGENT, 3, 5, 0);
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_CHARACTER).size(), 4u);

    // At most ten recent skills, the newest first.
    for (uint32_t skill = 100; skill < 112; ++skill)
        GmHelpGuideShowSkill(skill);
    const std::vector<std::string> recent = Opens(page, HELP_ENTRY_GROUP_RECENT_SKILLS);
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), Skill(111));
    EXPECT_EQ(recent.back(), Skill(102));

    // Without a controlled character, another agent's bar or professions
    // and a bar message without its agent refill nothing (a refill now
    // would list none).
    MissionCliCtx().playerId = 0;
    CharCliOnMsg219(HELP_AGENT + 1, 2, bar, copies, 1);
    CharCliOnMsg184(HELP_AGENT + 1, 1, 2, 0);
    FrameBroadcastMsg(UI_MSG_CHAR_SKILLBAR, nullptr, nullptr);
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_CHARACTER).size(), 4u);
}

// Guild names come from the own guild and alliance and from invitations:
// each once, an empty one left out.
TEST_F(GmHelpGuideWindow, AGuildNameInBothSourcesIsListedOnce) {
    const uint32_t page = MakePage();
    GuildTestSend(GuildTestFull({5, 0x10, u"Ember 10", u"EMB"}));
    GuildTestJoin(5, 3);
    GuildTestSend(GuildTestRec(294).Key(0x40).S(u"Ember 10", 32).S(u"EMB", 6).S(u"Cy", 20).U(1).U(2).U(0));
    GuildTestSend(GuildTestRec(294).Key(0x50).S(u"", 32).S(u"", 6).S(u"Cy", 20).U(3).U(4).U(0));
    GuildTestSend(GuildTestRec(294).Key(0x60).S(u"Ember 9", 32).S(u"EM", 6).S(u"Cy", 20).U(5).U(6).U(0));
    EXPECT_TRUE(Listed(page, HELP_ENTRY_GROUP_GUILD));
    std::vector<std::string> opened = Opens(page, HELP_ENTRY_GROUP_GUILD);
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{Page("Guild:Ember_10"), Page("Guild:Ember_9")}));
    EXPECT_FALSE(Logged(u"Web link: an empty guild name, ignored"));
    GuildCliClear();
    EXPECT_FALSE(Listed(page, HELP_ENTRY_GROUP_GUILD));
}

// The quests, then the current map while the character client's list has
// an entry; before the first map its kind has no text.
TEST_F(GmHelpGuideWindow, QuestsAndTheCurrentMap) {
    uint32_t index = 0;
    EXPECT_NE(CharCliGetListEntry(&index), CHAR_LIST_END);
    EXPECT_EQ(CharCliGetListEntry(&index), CHAR_LIST_END);
    MissionCliTestSetMission(12);
    const uint32_t page = MakePage();
    EXPECT_EQ(Opens(page, HELP_ENTRY_GROUP_QUESTS).size(), 1u);
    EXPECT_TRUE(Logged(u"HelpGuide: map kind 2 of mission 12 has no kind text"));
    MissionCliSetMapKind(0);
    const GamePositionRecord pos{0, 0, 0, 0};
    const std::u16string name = TextBuildCodedId(600);
    CharCliOnMsg73(31, &pos, 0, 0, name.c_str(), u"", name.c_str(), 0);
    std::vector<std::string> opened = Opens(page, HELP_ENTRY_GROUP_QUESTS);
    std::sort(opened.begin(), opened.end());
    std::vector<std::string> expected{Page("Game_link:Quest_31"), Page("Game_link:Outpost_12")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
}

// The kind text of a map by its kind and the mission's type; a type
// without one is logged and reads text 3.
TEST_F(GmHelpGuideWindow, MapTextsNameTheKindOfMap) {
    struct Case {
        uint32_t mapKind, type, kindText;
    };
    const Case cases[] = {
        {1, 0, 70143},  {1, 1, 70150},  {1, 12, 70150}, {1, 2, 70145},  {1, 3, 70146},  {1, 5, 70148},
        {1, 9, 70148},  {1, 11, 70153}, {1, 16, 70140}, {1, 18, 71286}, {1, 20, 3},     {0, 0, 70144},
        {0, 1, 70151},  {0, 12, 70151}, {0, 4, 70147},  {0, 5, 70149},  {0, 9, 70149},  {0, 10, 70152},
        {0, 11, 70154}, {0, 13, 70155}, {0, 15, 70142}, {0, 16, 70141}, {0, 19, 77604}, {1, 4, 3},
        {0, 2, 3},      {1, 21, 3},     {0, 20, 3},
    };
    for (const Case& c : cases) {
        ConstMissionClientData record{};
        record.type = c.type;
        record.nameTextId = 500;
        ConstMissionTestSetRecord(20, &record);
        TestLogRead(m_log);
        CArray<char16_t> got, name, kind, expected;
        GmHelpGuideMapText(&got, 20, c.mapKind);
        TextBuildCodedBufId(&name, 500);
        TextBuildCodedBufId(&kind, c.kindText);
        TextBuildCodedBuf(&expected, 70139, {{TEXT_PARAM_CODED1, name.Ptr()}, {TEXT_PARAM_CODED1 + 1, kind.Ptr()}});
        EXPECT_EQ(std::u16string(got.Ptr()), std::u16string(expected.Ptr())) << c.mapKind << " " << c.type;
        const std::u16string line = u"CHelpEntryGroupFrame::CreateEntryForWikiMission() ERROR: There's no type "
                                    u"string for missionId 20 and missionMap (" +
                                    std::u16string(c.mapKind ? u"1" : u"0") + u")";
        EXPECT_EQ(Logged(line.c_str()), c.kindText == 3 && !(c.mapKind == 1 && c.type == 20)) << c.mapKind << " " << c.type;
    }
}

// The button searches for the text (Enter in the box presses it); an empty
// text opens the encyclopaedia's front page.
TEST_F(GmHelpGuideWindow, SearchOpensTheEncyclopaedia) {
    const uint32_t dialog = MakeChild(GmHelpGuideProc, 0, {400, 300});
    const uint32_t button = FrameGetChild(dialog, GM_HELP_GUIDE_CHILD_SEARCH);
    const uint32_t edit = FrameGetChild(dialog, GM_HELP_GUIDE_CHILD_TEXT);
    ASSERT_TRUE(button && edit);
    EXPECT_TRUE(CtlViewGetPage(FrameGetChild(dialog, GM_HELP_GUIDE_CHILD_VIEW)));
    char address[256];
    UrlBuildDefault(URL_ID_WIKI_SEARCH, sizeof address, address);
    FrameSendMsg(button, CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(g_helpOpened, std::vector<std::string>{address});

    g_helpOpened.clear();
    const char16_t* text = u"fire & ice/2";
    FrameSendMsg(edit, CTLEDIT_MSG_SET_TEXT, const_cast<char16_t*>(text), nullptr);
    FrameNotifyParent(edit, CTL_EDIT_NOTIFY_ENTER, nullptr, nullptr);
    UrlBuildSearch(text, sizeof address, address);
    EXPECT_EQ(g_helpOpened, std::vector<std::string>{address});
    EXPECT_NE(std::string(address).find("fire+%26+ice%2F2"), std::string::npos) << address;

    // The button stands at the right of the bottom edge, at least 100 wide;
    // the box ends 3 before it.
    const FrameRectF b = FrameGetFrameRect(button), e = FrameGetFrameRect(edit), d = FrameGetClientRect(dialog);
    EXPECT_GE(b.x1 - b.x0, 100.0f);
    EXPECT_FLOAT_EQ(b.x1, d.x1);
    EXPECT_FLOAT_EQ(b.y0, d.y0);
    EXPECT_FLOAT_EQ(e.x1 + 3, b.x0);
    EXPECT_FLOAT_EQ(e.y0 + e.y1, b.y0 + b.y1);
    EXPECT_GE(FrameGetFrameRect(FrameGetChild(dialog, GM_HELP_GUIDE_CHILD_VIEW)).y0, b.y1);
}

// A header closed in one window stays closed in the next; the others stay
// open.
TEST_F(GmHelpGuideWindow, OpenAndClosedGroupsOutliveTheWindow) {
    uint32_t page = MakePage();
    const uint32_t header = FrameGetChild(Group(page, HELP_ENTRY_GROUP_CHARACTER), GM_HELP_GUIDE_GROUP_HEADER);
    ASSERT_TRUE(header);
    EXPECT_EQ(FrameGetChild(Group(page, HELP_ENTRY_GROUP_TOPICS), GM_HELP_GUIDE_GROUP_HEADER), 0u);
    FrameSendMsg(header, UI_CTL_GROUP_MSG_SET_OPEN, reinterpret_cast<void*>(uintptr_t(0)), nullptr);
    EXPECT_FALSE(FrameIsShown(FrameGetChild(Group(page, HELP_ENTRY_GROUP_CHARACTER), GM_HELP_GUIDE_GROUP_ENTRIES)));
    FrameDestroy(page);

    page = MakePage();
    for (uint32_t type = 0; type < HELP_ENTRY_GROUP_TYPES; ++type) {
        const uint32_t group = Group(page, type);
        EXPECT_EQ(FrameIsShown(FrameGetChild(group, GM_HELP_GUIDE_GROUP_ENTRIES)), type != HELP_ENTRY_GROUP_CHARACTER)
            << type;
        if (const uint32_t head = FrameGetChild(group, GM_HELP_GUIDE_GROUP_HEADER)) {
            uint32_t open = 99;
            FrameSendMsg(head, UI_CTL_GROUP_MSG_GET_OPEN, nullptr, &open);
            EXPECT_EQ(open, type != HELP_ENTRY_GROUP_CHARACTER) << type;
        }
    }
    FrameSendMsg(FrameGetChild(Group(page, HELP_ENTRY_GROUP_CHARACTER), GM_HELP_GUIDE_GROUP_HEADER),
                 UI_CTL_GROUP_MSG_SET_OPEN, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    EXPECT_TRUE(FrameIsShown(FrameGetChild(Group(page, HELP_ENTRY_GROUP_CHARACTER), GM_HELP_GUIDE_GROUP_ENTRIES)));
}

}  // namespace
