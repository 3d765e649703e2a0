// Emotes: the profession emote table, the clamps of the sequence-ghost
// amounts, and which emotes play, restart or are dropped.
#include <gtest/gtest.h>

#include "qv/agentview/avchar.h"
#include "qv/agentview/avtest.h"
#include "qv/char/charcli.h"
#include "testing/testing.h"

TEST(AvCharEmoteTables, ProfessionEmotesAndGhostAmountsStayInTheTables) {
    const struct {
        uint32_t profession;
        bool variant;
        uint32_t seqId;
    } emotes[] = {
        {1, true, 0x3730e013},  {1, false, 0x3730e023}, {3, true, 0x4ef90442},  {3, false, 0x51a96ba6},
        {5, true, 0x4fa342d5},  {7, false, 0x352ab742}, {9, false, 0xd18c4b3a}, {10, true, 0xd559e6f2},
        {0, true, 0x3730e023},  {11, true, 0x3730e023}, {0xffffffff, false, 0x3730e023},
    };
    for (const auto& e : emotes)
        EXPECT_EQ(AvCharEmoteProfessionSequence(e.profession, e.variant), e.seqId) << e.profession << " " << e.variant;

    const struct {
        bool second;
        uint32_t amount;
        unsigned entry;
    } ghosts[] = {
        {false, 0, 0}, {false, 5, 0}, {false, 6, 1}, {false, 11, 2}, {false, 12, 3}, {false, 15, 4},
        {false, 0xffffffff, 4}, {true, 1, 1}, {true, 12, 12}, {true, 13, 12}, {true, 0xffffffff, 12},
    };
    for (const auto& g : ghosts)
        EXPECT_EQ(AvCharSequenceGhostEntry(g.second, g.amount), g.entry) << g.second << " " << g.amount;
}

namespace {

class AvCharEmote : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        CharCliResetRecords();
        MakeAgent(7, 100, 100);
        AvCreateChar(7, 0x20000001);
        m_view = AvCharFind(7);
        ASSERT_NE(m_view, nullptr);
        m_view->CancelTriggers(AV_CHAR_TRIGGER_FIDGET);
    }
    void TearDown() override {
        AvTestReset();
        CharCliResetRecords();
        AvViews::TearDown();
    }
    CAvChar* m_view = nullptr;
};

}  // namespace

// A looping emote already playing is not started again when the server
// asks to keep it; above the emote priority nothing plays.
TEST_F(AvCharEmote, AKeptEmoteThatPlaysIsDroppedAndBusyCharactersIgnoreEmotes) {
    m_view->m_seqId = 0x1234;
    m_view->m_charFlags &= ~AV_CHAR_FLAG_RESTART_SEQUENCE;
    m_view->QueueEmote(0x1234, 0, 0x18);
    m_view->PlayActions();
    EXPECT_FALSE(m_view->m_charFlags & AV_CHAR_FLAG_RESTART_SEQUENCE);
    EXPECT_EQ(m_view->m_seqId, 0x1234u) << "dropped";

    m_view->QueueEmote(0x1234, 0, 0x10);
    m_view->PlayActions();
    EXPECT_TRUE(m_view->m_charFlags & AV_CHAR_FLAG_RESTART_SEQUENCE) << "0x10 alone restarts";

    m_view->PlayAnimationByNumber(AV_CHAR_ANIM_DYING);
    m_view->m_charFlags &= ~AV_CHAR_FLAG_RESTART_SEQUENCE;
    ASSERT_GT(AvCharAnimPriority(m_view->m_animation), 0x20u);
    const unsigned before = m_view->m_animation;
    m_view->QueueEmote(0x1234, 0, 0x10);
    m_view->PlayActions();
    EXPECT_EQ(m_view->m_animation, before);
    EXPECT_FALSE(m_view->m_charFlags & AV_CHAR_FLAG_RESTART_SEQUENCE);
}
