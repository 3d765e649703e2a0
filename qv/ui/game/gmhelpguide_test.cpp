// The help guide's recent maps and skills: most recent first, each listed
// once, the oldest falling off a full list, one broadcast per change, and
// what the servers' records could name that the lists cannot hold.
#include "qv/ui/game/gmhelpguide.h"

#include <utility>
#include <vector>

#include "base/rtl/log.h"
#include "qv/ui/uitest.h"

namespace {

std::vector<uint32_t> g_helpGuideHeard;

int HelpGuideListenerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_HELP_GUIDE_RECENT_MAPS || hdr->msgId == UI_MSG_HELP_GUIDE_RECENT_SKILLS)
        g_helpGuideHeard.push_back(hdr->msgId);
    return FrameDefProc(hdr, msg, out);
}

class GmHelpGuide : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GmHelpGuideContextCreate();
        const uint32_t listener = MakeChild(HelpGuideListenerProc, 0, {10, 10});
        FrameRegisterMsg(listener, UI_MSG_HELP_GUIDE_RECENT_MAPS);
        FrameRegisterMsg(listener, UI_MSG_HELP_GUIDE_RECENT_SKILLS);
        g_helpGuideHeard.clear();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        GmHelpGuideContextDestroy();
        UiFixture::TearDown();
    }
    static std::vector<uint32_t> Skills() {
        std::vector<uint32_t> skills;
        for (unsigned i = 0; i < GmHelpGuideGetSkillCount(); ++i)
            skills.push_back(GmHelpGuideGetSkill(i));
        return skills;
    }
    static std::vector<std::pair<uint32_t, uint32_t>> Maps() {
        std::vector<std::pair<uint32_t, uint32_t>> maps;
        for (unsigned i = 0; i < GmHelpGuideGetMapCount(); ++i)
            maps.emplace_back(GmHelpGuideGetMap(i).mission, GmHelpGuideGetMap(i).mapKind);
        return maps;
    }
    static std::vector<uint32_t> TakeHeard() { return std::exchange(g_helpGuideHeard, {}); }

    LogQueueNode* m_log = nullptr;
};

using Heard = std::vector<uint32_t>;

TEST_F(GmHelpGuide, RecentSkillsKeepTheNewestEighteen) {
    GmHelpGuideShowSkill(7);
    GmHelpGuideShowSkill(7);
    EXPECT_EQ(TakeHeard(), Heard{UI_MSG_HELP_GUIDE_RECENT_SKILLS});
    GmHelpGuideShowSkill(8);
    GmHelpGuideShowSkill(9);
    GmHelpGuideShowSkill(7);  // an older one moves to the head
    EXPECT_EQ(Skills(), (std::vector<uint32_t>{7, 9, 8}));
    EXPECT_EQ(TakeHeard().size(), 3u);
    for (uint32_t skill = 100; skill < 115; ++skill)
        GmHelpGuideShowSkill(skill);
    EXPECT_EQ(GmHelpGuideGetSkillCount(), 18u);
    GmHelpGuideShowSkill(200);  // the nineteenth: 8, the oldest, goes
    const std::vector<uint32_t> skills = Skills();
    ASSERT_EQ(skills.size(), 18u);
    EXPECT_EQ(skills.front(), 200u);
    EXPECT_EQ(skills.back(), 9u);
    GmHelpGuideShowSkill(9);  // the oldest moves up without loss
    EXPECT_EQ(Skills().front(), 9u);
    EXPECT_EQ(Skills().back(), 7u);
    EXPECT_EQ(GmHelpGuideGetSkillCount(), 18u);
    GmHelpGuideContextReset();
    EXPECT_TRUE(Skills().empty());
}

TEST_F(GmHelpGuide, RecentMapsAreMissionAndKindPairs) {
    GmHelpGuideShowMission(10, 0);
    GmHelpGuideShowMission(10, 1);  // the same mission as a game map is another entry
    GmHelpGuideShowMission(10, 1);
    EXPECT_EQ(TakeHeard(), (Heard{UI_MSG_HELP_GUIDE_RECENT_MAPS, UI_MSG_HELP_GUIDE_RECENT_MAPS}));
    for (uint32_t mission = 20; mission < 24; ++mission)
        GmHelpGuideShowMission(mission, 0);  // the sixth pushes (10, 0) out
    EXPECT_EQ(Maps(), (std::vector<std::pair<uint32_t, uint32_t>>{{23, 0}, {22, 0}, {21, 0}, {20, 0}, {10, 1}}));
    GmHelpGuideShowMission(10, 1);
    EXPECT_EQ(Maps().front(), (std::pair<uint32_t, uint32_t>{10, 1}));
    EXPECT_EQ(GmHelpGuideGetMapCount(), 5u);
}

// Ids the lists cannot name are logged and leave the lists alone.
TEST_F(GmHelpGuide, IdsBeyondTheTablesAreIgnored) {
    GmHelpGuideShowSkill(5);
    GmHelpGuideShowMission(5, 0);
    TakeHeard();
    TestLogRead(m_log);
    GmHelpGuideShowSkill(3422);
    GmHelpGuideShowSkill(0xFFFFFFFF);
    GmHelpGuideShowMission(877, 0);
    GmHelpGuideShowMission(5, 2);  // before the first map
    EXPECT_TRUE(TakeHeard().empty());
    EXPECT_EQ(Skills(), std::vector<uint32_t>{5});
    EXPECT_EQ(GmHelpGuideGetMapCount(), 1u);
    const auto lines = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"HelpGuide: skill 3422 ignored"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"HelpGuide: map 877 of kind 0 ignored"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"HelpGuide: map 5 of kind 2 ignored"));
}

}  // namespace
