// Emotes: the profession emote table, the clamps of the sequence-ghost
// amounts, and which emotes play, restart or are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avtrigger.h"
#include "qv/agentview/avtest.h"
#include "base/rtl/log.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "testing/testing.h"

// Professions 0, 11 and 0xffffffff are outside the table and must give 0x3730e023, the plain
// sequence of profession 1, even when the variant is asked for.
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

    // The pairs sit on the steps of each table. In the first, 5 still gives entry 0 and 6 gives 1,
    // 11 gives 2 and 12 gives 3, and the largest amount stops at entry 4. In the second, 12 is the
    // last entry, so 13 gives 12 as well.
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

// Puts one character, agent 7, in the manager with fresh character records. The fixture finds its
// view there and does not delete it.
class AvCharEmote : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        CharCliResetRecords();
        MakeAgent(7, 100, 100);
        AvCreateChar(7, 0x20000001);
        m_view = AvCharFind(7);
        ASSERT_NE(m_view, nullptr);
        // A fidget that fires during a test could change the animation or sequence the test
        // compares, so its trigger is cancelled.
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
    // The sequence id is written straight into the view, so the emote queued next with the same id
    // counts as already playing.
    m_view->m_seqId = 0x1234;
    // With the flag cleared first, finding it set later can only mean that the queued emote
    // restarted the sequence.
    m_view->m_charFlags &= ~AV_CHAR_FLAG_RESTART_SEQUENCE;
    // 0x18 is 0x10 with 0x8 added. The second half of the test queues the same id with 0x10 alone
    // and expects a restart, so 0x8 makes the difference.
    m_view->QueueEmote(0x1234, 0, 0x18);
    m_view->PlayActions();
    EXPECT_FALSE(m_view->m_charFlags & AV_CHAR_FLAG_RESTART_SEQUENCE);
    EXPECT_EQ(m_view->m_seqId, 0x1234u) << "dropped";

    m_view->QueueEmote(0x1234, 0, 0x10);
    m_view->PlayActions();
    EXPECT_TRUE(m_view->m_charFlags & AV_CHAR_FLAG_RESTART_SEQUENCE) << "0x10 alone restarts";

    m_view->PlayAnimationByNumber(AV_CHAR_ANIM_DYING);
    m_view->m_charFlags &= ~AV_CHAR_FLAG_RESTART_SEQUENCE;
    // Guards the rest of the test: if dying did not rank above 0x20, an ignored emote would prove
    // nothing.
    ASSERT_GT(AvCharAnimPriority(m_view->m_animation), 0x20u);
    const unsigned before = m_view->m_animation;
    m_view->QueueEmote(0x1234, 0, 0x10);
    m_view->PlayActions();
    EXPECT_EQ(m_view->m_animation, before);
    EXPECT_FALSE(m_view->m_charFlags & AV_CHAR_FLAG_RESTART_SEQUENCE);
}

namespace {

// A character on a model with animations 2, 56 (0.8 s) and 58 (0.6 s).
class AvCharPose : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        AvCharInit();
        struct Seq {
            uint32_t id;
            unsigned ticks;
        };
        // The end times are in ticks of 1/100000 s: 80000 is the 0.8 s of animation 56 and 60000
        // the 0.6 s of 58. The ids come from the animation table, so the views find these
        // sequences by their usual lookup.
        std::vector<Seq> seqs = {{AvCharAnimSequenceId(g_charAnimTable[AV_CHAR_ANIM_IDLE].baseA, 0), 100000},
                                 {AvCharAnimSequenceId(g_charAnimTable[56].baseA, 0), 80000},
                                 {AvCharAnimSequenceId(g_charAnimTable[58].baseA, 0), 60000}};
        // Table order says nothing about id order, so the entries are sorted to list the sequences
        // by ascending id.
        std::sort(seqs.begin(), seqs.end(), [](const Seq& a, const Seq& b) { return a.id < b.id; });
        std::string json;
        for (const Seq& s : seqs)
            json += (json.empty() ? "" : ", ") + std::string("{\"id\": ") + std::to_string(s.id) +
                    ", \"end\": " + std::to_string(s.ticks) + "}";
        m_name = MdlTestPutArchive(0x5401, MdlTestGenerate(R"({"skeleton": {"sequences": [)" + json + "]}}"));
        MakeAgent(7, 100, 100);
        m_view = new CAvChar(7, AV_TYPE_CHAR, 0, 1, 0);
        ManagerAddAgent(m_view);
        m_view->CancelTriggers(AV_CHAR_TRIGGER_FIDGET);
        HModel model = ModelCreate(m_name.c_str(), {100, 100, 0}, 0, nullptr);
        m_view->SetModel(model);
        // Closes only the test's own handle; the view goes on using the model, as the next line
        // shows.
        HandleClose(model);
        // Must follow SetModel, because the animation data is looked up from the view's model, and
        // must precede the idle animation, which needs that data.
        m_view->SetAnimData(AvCharAnimGet(m_view->GetModel(), false));
        m_view->PlayAnimationByNumber(AV_CHAR_ANIM_IDLE);
    }
    void TearDown() override {
        if (m_view)  // SetUp may have stopped before making it
            ManagerRemoveAgent(m_view);
        AvViews::TearDown();
        // The archive stays open until the view and the base fixture are gone.
        m_archive.Close();
    }
    MdlTestArchive m_archive;
    std::u16string m_name;
    CAvChar* m_view = nullptr;
};

}  // namespace

// A pose of 1 s whose animations last 0.8 s and 0.6 s: both are scaled by
// 1 / 1.4, so 56 plays for 4/7 s and 58 for 3/7 s from 4/7 s on.
TEST_F(AvCharPose, ATimedPoseFitsItsAnimationsIntoItsSeconds) {
    m_view->QueueTimedPose(1.0f);
    m_view->PlayUnboundEffects();
    EXPECT_EQ(m_view->m_animation, 56u);
    // Duration over scale is the time the animation really takes: 0.8 s at 1.4 times the speed is
    // 4/7 s, about 0.571 s.
    EXPECT_NEAR(m_view->m_seqDuration / m_view->m_animScale, 4.0f / 7, 1e-5f);
    // The updates take elapsed time, not a clock value. The first ends at about 0.561 s, just
    // before the change, and the second at about 0.581 s, just after it.
    AvTriggerUpdate(4.0f / 7 - 0.01f);
    EXPECT_EQ(m_view->m_animation, 56u);
    AvTriggerUpdate(0.02f);
    EXPECT_EQ(m_view->m_animation, 58u);
    EXPECT_NEAR(m_view->m_seqDuration / m_view->m_animScale, 3.0f / 7, 1e-5f);
}

// A dancer whose ghost cannot be made (its file is not at hand) is logged,
// and the dance plays without it.
TEST_F(AvCharEmote, ADancerThatCannotBeMadeIsLoggedAndTheDanceGoesOn) {
    CharCliPlayerRecordAt(60).summary.profession = 7;
    MakeAgent(60, 200, 100);
    auto* dancer = new CAvChar(60, AV_TYPE_CHAR, CHAR_CLASS_PLAYER_BASE | 60, 1, 0);
    ManagerAddAgent(dancer);
    dancer->m_dataVisible.primary = 7;
    // Opened before the emote plays, so that the queue catches the line it logs.
    LogQueueNode* log = LogQueueOpen(0);
    dancer->QueueEmote(0x43394f1d, 0, 0x2);
    dancer->PlayActions();
    unsigned lines = 0;
    // Counts only level 2 lines that mention the dancer, so other log output does not disturb the
    // check for exactly one.
    for (const auto& line : TestLogRead(log))
        lines += line.first == 2 && line.second.find(u"dancer") != std::u16string::npos;
    LogQueueClose(log);
    EXPECT_EQ(lines, 1u);
    EXPECT_FALSE(dancer->m_charFlags & AV_CHAR_FLAG_DANCER);
    EXPECT_EQ(dancer->m_actionQueue.Head(), nullptr) << "the emote played";
}
