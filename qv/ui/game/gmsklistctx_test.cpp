// The skill lists' context: group states by user, their defaults and the
// broadcasts that keep open lists in step.
#include "qv/ui/game/gmsklistctx.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/controls/ctlnotifytest.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsggen.h"
#include "qv/const/constchar.h"
#include "qv/ui/game/gmsklistctxint.h"

namespace {

// Agent 10 is the controlled character, 20 the hero of index 3, 30 nobody.
unsigned SkillListTestUser(uint32_t agent) {
    return agent == 10 ? 0 : agent == 20 ? 4 : SkillListContext::SKILL_LIST_USERS;
}

std::vector<GmSkillListGroupStateMsg> g_heard;

int SkillListListenerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == GM_MSG_SKILL_LIST_GROUP_STATE)
        g_heard.push_back(*static_cast<const GmSkillListGroupStateMsg*>(msg));
    return FrameDefProc(hdr, msg, out);
}

class GmSkillListContext : public CtlNotifyFixture {
protected:
    void SetUp() override {
        CtlNotifyFixture::SetUp();
        SkillListContextStartup();
        SkillListContextClear();  // whatever earlier tests' views left
        SkillListContextTestSetUserProc(SkillListTestUser);
        m_listener = MakeChild(SkillListListenerProc, 0, {10, 10});
        FrameRegisterMsg(m_listener, GM_MSG_SKILL_LIST_GROUP_STATE);
        g_heard.clear();
    }
    void TearDown() override {
        SkillListContextClear();
        SkillListContextTestSetUserProc(nullptr);
        CtlNotifyFixture::TearDown();
    }
    uint32_t m_listener = 0;
};

TEST_F(GmSkillListContext, GroupsStartFromTheirDefaultsAndFollowToggles) {
    struct Case {
        uint32_t agent, prefType, sortMethod, key, state;
    } cases[] = {
        {10, 1, 0, 50, 0},  // an attribute group of a list sorted by attribute
        {10, 1, 0, 51, 1},  // past the attributes
        {10, 1, 2, 5, 1},   // another sort method
        {10, 2, 0, 5, 1},   // another pref type
        {0, 1, 0, 5, 1},    // no agent
        {30, 5, 0, 5, 1},   // pref type 5: always expanded, even for nobody
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkillListContextGetGroupState(c.agent, c.prefType, c.sortMethod, c.key), c.state)
            << c.agent << " " << c.prefType << " " << c.sortMethod << " " << c.key;

    // Toggling twice comes back and is heard twice; the hero's own state
    // is apart from the player's.
    SkillListContextToggleGroupState(20, 1, 0, 7);
    EXPECT_EQ(SkillListContextGetGroupState(20, 1, 0, 7), 1u);
    EXPECT_EQ(SkillListContextGetGroupState(10, 1, 0, 7), 0u);
    SkillListContextToggleGroupState(20, 1, 0, 7);
    EXPECT_EQ(SkillListContextGetGroupState(20, 1, 0, 7), 0u);
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].agent, 20u);
    EXPECT_EQ(g_heard[0].groupKey, 7u);
    EXPECT_EQ(g_heard[0].state, 1u);
    EXPECT_EQ(g_heard[1].state, 0u);

    EXPECT_ASSERT(SkillListContextGetGroupState(30, 1, 0, 7), "userIndex < SKILL_LIST_USERS");
    EXPECT_ASSERT(SkillListContextToggleGroupState(10, 5, 0, 7), "prefType < GM_CTL_SKILL_LIST_PREF_TYPES");
    EXPECT_ASSERT(SkillListContextGetGroupState(10, 1, 8, 7), "sortMethod < SKILL_LIST_SORT_METHODS");
}

TEST_F(GmSkillListContext, SettingStoresOnlyChangesAndClearForgetsThem) {
    // The default state stores nothing and says nothing.
    SkillListContextSetGroupState(10, 1, 0, 3, 0);
    EXPECT_EQ(SkillListContextGetRecordCount(), 0u);
    EXPECT_TRUE(g_heard.empty());
    // Expanding once is heard once; again, nothing.
    SkillListContextSetGroupState(10, 1, 0, 3, 1);
    SkillListContextSetGroupState(10, 1, 0, 3, 1);
    EXPECT_EQ(g_heard.size(), 1u);
    // Back to the default: the record stays and the change is heard.
    SkillListContextSetGroupState(10, 1, 0, 3, 0);
    EXPECT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(SkillListContextGetRecordCount(), 1u);
    SkillListContextClear();
    EXPECT_EQ(SkillListContextGetRecordCount(), 0u);
    EXPECT_EQ(SkillListContextGetGroupState(10, 1, 0, 3), 0u);
}

}  // namespace

namespace {

// A list sorted by attribute opens an attribute's group when the character
// gains a rank in it and closes it when the rank is gone, once each; the
// refresh reads every attribute; clearing forgets the ranks, so the next
// refresh opens the groups again. Agents without a user or without
// attributes, and attributes past them, are passed over.
TEST_F(GmSkillListContext, AttributeGroupsFollowTheRanks) {
    CharCliResetRecords();
    CharCliOnMsg56(10, 0, 0);
    CharCliOnMsg60(10, 7, 3, 3);
    SkillListContextUpdateAgent(10, 7);
    SkillListContextUpdateAgent(10, 7);
    EXPECT_EQ(SkillListContextGetGroupState(10, 1, 0, 7), 1u);
    CharCliOnMsg60(10, 7, 0, 2);  // a bonus is no rank
    SkillListContextUpdateAgent(10, 7);
    EXPECT_EQ(SkillListContextGetGroupState(10, 1, 0, 7), 0u);
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].state, 1u);
    EXPECT_EQ(g_heard[1].state, 0u);

    CharCliOnMsg56(30, 0, 0);
    CharCliOnMsg60(30, 7, 3, 3);
    SkillListContextUpdateAgent(30, 7);  // nobody's
    SkillListContextUpdateAgent(20, 7);  // a hero without attributes
    SkillListContextUpdateAgent(10, CHAR_ATTRIBS);
    EXPECT_EQ(g_heard.size(), 2u);

    const uint32_t ids[3] = {0, 9, 50}, bases[3] = {1, 2, 0}, values[3] = {1, 2, 4};
    CharCliOnMsg59(10, 3, ids, bases, values);
    g_heard.clear();
    SkillListContextRefreshUser(10);
    std::vector<uint32_t> opened;
    for (const GmSkillListGroupStateMsg& m : g_heard)
        opened.push_back(m.state ? m.groupKey : 100 + m.groupKey);
    EXPECT_EQ(opened, (std::vector<uint32_t>{9, 0})) << "from the last attribute down";
    SkillListContextClear();
    g_heard.clear();
    SkillListContextRefreshUser(10);
    EXPECT_EQ(g_heard.size(), 2u);
    EXPECT_ASSERT(SkillListContextRefreshUser(30), "userIndex < SKILL_LIST_USERS");
    CharCliResetRecords();
}

}  // namespace

namespace {

// Without a stand-in, the users are the character client's: the controlled
// character is user 0, an activated hero its hero id + 1, anyone else (hero
// 38 too, past the users) none.
TEST_F(GmSkillListContext, ActivatedHeroesAreUsersByTheirHeroIds) {
    SkillListContextTestSetUserProc(nullptr);
    const uint32_t zero[5] = {};
    for (uint32_t hero : {5u, 38u})
        CharCliOnMsg115(hero, 1, 1, 2, 0, 0, 0, 0, 0, zero, zero, nullptr);
    CharCliOnMsg114(5, 20, 0, 0);
    CharCliOnMsg114(38, 21, 0, 0);
    EXPECT_EQ(SkillListContextGetUser(20), 6u);
    EXPECT_EQ(SkillListContextGetUser(21), SkillListContext::SKILL_LIST_USERS);
    EXPECT_EQ(SkillListContextGetUser(30), SkillListContext::SKILL_LIST_USERS);
    CharCliOnMsg117(20);
    EXPECT_EQ(SkillListContextGetUser(20), SkillListContext::SKILL_LIST_USERS);
    CharCliResetRecords();
}

}  // namespace
