// Buffs as the server reports them: both sides kept in buff id order and
// heard by the effects windows, what the states cannot take logged and left
// alone, timed buffs on the test's clock, the bound on an agent's buffs and
// the states' removal with the agent.
#include <cmath>
#include <string>
#include <vector>

#include "base/rtl/calllog.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "qv/char/charbuff.h"
#include "qv/char/charmsggen.h"
#include "qv/char/chartablestest.h"

namespace {

using BuffWords = std::vector<uint32_t>;

// Each buff message as its id and words: a record's fields in order (a
// target buff's duration as its bits), 86's three words, 87's payload word.
CharHeard g_buffHeard;

int BuffNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId < 0x10000000)
        return FrameDefProc(hdr, msg, out);
    BuffWords words;
    switch (hdr->msgId) {
    case UI_MSG_CHAR_BUFF_SOURCE_ADDED: {
        const auto* m = static_cast<const CharUiBuffSource*>(msg);
        words = {m->agent, m->buff->skill, m->buff->value, m->buff->buffId, m->buff->targetAgent};
        break;
    }
    case UI_MSG_CHAR_BUFF_TARGET_ADDED: {
        const auto* m = static_cast<const CharUiBuffTarget*>(msg);
        words = {m->agent,  m->buff->skill, m->buff->value, m->buff->buffId, m->buff->sourceAgent,
                 CallLogBits(m->buff->duration), m->buff->startTime};
        break;
    }
    case UI_MSG_CHAR_BUFF_TARGET_EXTENDED: {
        const auto* m = static_cast<const CharUiBuffExtend*>(msg);
        words = {m->buffId, m->value, CallLogBits(m->duration)};
        break;
    }
    case UI_MSG_CHAR_BUFF_TARGET_REMOVED:
        words = {uint32_t(reinterpret_cast<uintptr_t>(msg))};
        break;
    default: {
        const auto* w = static_cast<const uint32_t*>(msg);
        words = {w[0], w[1]};
    }
    }
    g_buffHeard.push_back({hdr->msgId, words});
    return FrameDefProc(hdr, msg, out);
}

class CharCliBuffs : public CharTablesFixture {
protected:
    void SetUp() override {
        CharTablesFixture::SetUp();
        g_buffHeard.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 9, BuffNoteProc, nullptr);
        for (uint32_t id : {UI_MSG_CHAR_BUFF_SOURCE_ADDED, UI_MSG_CHAR_BUFF_SOURCE_REMOVED,
                            UI_MSG_CHAR_BUFF_TARGET_ADDED, UI_MSG_CHAR_BUFF_TARGET_EXTENDED,
                            UI_MSG_CHAR_BUFF_TARGET_REMOVED})
            FrameRegisterMsg(listener, id);
        PropSet(PROP_SLOT_TIME, &m_clock);
        TimeUseContextClock();
    }
    void TearDown() override {
        TimeUseRealClock();
        PropSet(PROP_SLOT_TIME, nullptr);
        CharTablesFixture::TearDown();
    }
    static CharHeard BuffHeard() {
        CharHeard heard;
        heard.swap(g_buffHeard);
        return heard;
    }
    // An agent's buffs as the enumerations give them: source buffs as
    // {skill, value, id, target}, target buffs as {skill, value, id,
    // source, duration bits, start}.
    static std::vector<BuffWords> Sources(uint32_t agent) {
        std::vector<BuffWords> out;
        uint32_t cursor = 0;
        while (const CharCliBuffSource* b = CharCliBuffSourceEnum(agent, &cursor))
            out.push_back({b->skill, b->value, b->buffId, b->targetAgent});
        return out;
    }
    static std::vector<BuffWords> Targets(uint32_t agent) {
        std::vector<BuffWords> out;
        uint32_t cursor = 0;
        while (const CharCliBuffTarget* b = CharCliBuffTargetEnum(agent, &cursor))
            out.push_back({b->skill, b->value, b->buffId, b->sourceAgent, CallLogBits(b->duration), b->startTime});
        return out;
    }

    TimeContext m_clock{TIME_EPOCH_FILETIME, 1000};
};

const uint32_t BUFF_30S = CallLogBits(30.0f);

TEST_F(CharCliBuffs, BothSidesAreKeptInBuffIdOrderAndHeard) {
    m_clock.ms = 1000;
    CharCliOnMsg63(5, 3, 10, 7, 20);  // agent 3 keeps buff 20 up on agent 5
    CharCliOnMsg63(6, 3, 11, 8, 10);
    CharCliOnMsg65(5, 3, 10, 7, 20);  // agent 5 carries it: the same id on the other side
    CharCliOnMsg66(3, 12, 9, 20, 30.0f);
    EXPECT_EQ(BuffHeard(), (CharHeard{{UI_MSG_CHAR_BUFF_SOURCE_ADDED, {3, 10, 7, 20, 5}},
                                      {UI_MSG_CHAR_BUFF_SOURCE_ADDED, {3, 11, 8, 10, 6}},
                                      {UI_MSG_CHAR_BUFF_TARGET_ADDED, {5, 10, 7, 20, 3, 0, 0}},
                                      {UI_MSG_CHAR_BUFF_TARGET_ADDED, {3, 12, 9, 20, 0, BUFF_30S, 1000}}}));
    EXPECT_EQ(Sources(3), (std::vector<BuffWords>{{11, 8, 10, 6}, {10, 7, 20, 5}}));
    EXPECT_EQ(Targets(3), (std::vector<BuffWords>{{12, 9, 20, 0, BUFF_30S, 1000}}));
    EXPECT_EQ(Targets(5), (std::vector<BuffWords>{{10, 7, 20, 3, 0, 0}}));
    EXPECT_TRUE(Sources(5).empty());
    EXPECT_TRUE(Sources(4).empty()) << "an agent without a buff state";
    // Removing every buff leaves an empty state that enumerates as empty.
    CharCliOnMsg64(3, 10);
    CharCliOnMsg64(3, 20);
    CharCliOnMsg68(3, 20);
    EXPECT_EQ(BuffHeard(), (CharHeard{{UI_MSG_CHAR_BUFF_SOURCE_REMOVED, {3, 10}},
                                      {UI_MSG_CHAR_BUFF_SOURCE_REMOVED, {3, 20}},
                                      {UI_MSG_CHAR_BUFF_TARGET_REMOVED, {20}}}));
    EXPECT_TRUE(Sources(3).empty());
    EXPECT_TRUE(Targets(3).empty());
    ASSERT_NE(CharCliCtx()->buffs.FindSorted(3), nullptr) << "the state stays";
    // The state still takes buffs; its agent's removal takes it, silently.
    CharCliOnMsg65(3, 9, 1, 1, 4);
    BuffHeard();
    CharCliOnMsg249(3);
    CharCliOnMsg249(4);
    EXPECT_TRUE(BuffHeard().empty());
    EXPECT_EQ(CharCliCtx()->buffs.FindSorted(3), nullptr);
    EXPECT_TRUE(Targets(3).empty());
    EXPECT_EQ(Targets(5).size(), 1u);
    // The reset lets the others go (the leak check sees their arrays).
    CharCliReset();
    EXPECT_TRUE(Targets(5).empty());
}

// Extending a timed buff restarts its clock with the new duration and
// tells the new value, which the record does not keep.
TEST_F(CharCliBuffs, ExtendingATimedBuffRestartsItsClock) {
    m_clock.ms = 1000;
    CharCliOnMsg66(3, 12, 9, 20, 30.0f);
    m_clock.ms = 25000;
    CharCliOnMsg67(3, 44, 20, 12.5f);
    EXPECT_EQ(BuffHeard(), (CharHeard{{UI_MSG_CHAR_BUFF_TARGET_ADDED, {3, 12, 9, 20, 0, BUFF_30S, 1000}},
                                      {UI_MSG_CHAR_BUFF_TARGET_EXTENDED, {20, 44, CallLogBits(12.5f)}}}));
    EXPECT_EQ(Targets(3), (std::vector<BuffWords>{{12, 9, 20, 0, CallLogBits(12.5f), 25000}}));
    // An untimed buff without a source agent has a clock to start too.
    CharCliOnMsg65(3, 0, 13, 1, 21);
    m_clock.ms = 26000;
    CharCliOnMsg67(3, 1, 21, 4.0f);
    EXPECT_EQ(Targets(3)[1], (BuffWords{13, 1, 21, 0, CallLogBits(4.0f), 26000}));
}

// Each refusal logs its own line and leaves the buffs as they were, heard
// by no window.
TEST_F(CharCliBuffs, WhatTheStatesCannotTakeIsLoggedAndChangesNothing) {
    m_clock.ms = 1000;
    CharCliOnMsg63(5, 3, 10, 7, 20);
    CharCliOnMsg65(3, 6, 10, 7, 30);  // kept up by agent 6
    CharCliOnMsg66(3, 12, 9, 31, 30.0f);
    BuffHeard();
    const std::vector<BuffWords> sources = Sources(3), targets = Targets(3);
    struct Case {
        const char* log;
        void (*send)();
    } cases[] = {
        {"BuffSourceAdd (agent 3, skill 99): BuffId exists on agent already", [] { CharCliOnMsg63(8, 3, 99, 1, 20); }},
        {"BuffTargetAdd (agent 3, skill 99, buffId 30): BuffId exists on agent already",
         [] { CharCliOnMsg65(3, 7, 99, 1, 30); }},
        {"BuffTargetAdd (agent 3, skill 98, buffId 31): BuffId exists on agent already",
         [] { CharCliOnMsg66(3, 98, 1, 31, 5.0f); }},
        {"BuffSourceRemove (agent 4, buffId 20): No BuffState exists for agent", [] { CharCliOnMsg64(4, 20); }},
        {"BuffSourceRemove (agent 3, buffId 21): BuffId is not on agent", [] { CharCliOnMsg64(3, 21); }},
        {"BuffTargetRemove (agent 4, buffId 30): No BuffState exists for agent", [] { CharCliOnMsg68(4, 30); }},
        {"BuffTargetRemove (agent 3, buffId 20): BuffId is not on agent", [] { CharCliOnMsg68(3, 20); }},
        {"BuffTargetExtendTimed (agent 4, buffId 31): No BuffState exists for agent",
         [] { CharCliOnMsg67(4, 1, 31, 5.0f); }},
        {"BuffTargetExtendTimed (agent 3, buffId 20): BuffId not found for agent",
         [] { CharCliOnMsg67(3, 1, 20, 5.0f); }},
        // Untimed and kept up by another agent: there is no timer to extend.
        {"BuffTargetExtendTimed (agent 3, buffId 30): Buff is kept up by agent 6",
         [] { CharCliOnMsg67(3, 1, 30, 5.0f); }},
        {"message 66: duration not finite or negative", [] { CharCliOnMsg66(3, 12, 9, 40, -1.0f); }},
        {"message 66: duration not finite or negative", [] { CharCliOnMsg66(3, 12, 9, 40, std::nanf("")); }},
        {"message 67: duration not finite or negative", [] { CharCliOnMsg67(3, 1, 31, HUGE_VALF); }},
        {"message 67: duration not finite or negative", [] { CharCliOnMsg67(3, 1, 31, -HUGE_VALF); }},
        {"message 63: agent id beyond the agent limit", [] { CharCliOnMsg63(3, 0x10000, 1, 1, 1); }},
        {"message 65: agent id beyond the agent limit", [] { CharCliOnMsg65(0xFFFFFFFF, 0, 1, 1, 1); }},
        {"message 68: agent id beyond the agent limit", [] { CharCliOnMsg68(0x10000, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        TestLogRead(m_log);
        c.send();
        const auto lines = TestLogRead(m_log);
        EXPECT_EQ(lines.size(), 1u) << "one line a refusal";
        EXPECT_TRUE(TestLogHas(lines, 2, TestWide(c.log).c_str()));
        EXPECT_TRUE(BuffHeard().empty());
        EXPECT_EQ(Sources(3), sources);
        EXPECT_EQ(Targets(3), targets);
    }
    EXPECT_EQ(CharCliCtx()->buffs.FindSorted(4), nullptr) << "a refusal makes no state";
}

// An agent keeps at most CHAR_BUFFS_MAX buffs a side; more are logged and
// dropped, and the other side still has its room.
TEST_F(CharCliBuffs, AnAgentKeepsABoundedNumberOfBuffsASide) {
    for (uint32_t id = 1; id <= CHAR_BUFFS_MAX; ++id)
        CharCliOnMsg63(5, 3, 1, 0, id * 2);
    BuffHeard();
    TestLogRead(m_log);
    CharCliOnMsg63(5, 3, 1, 0, 1);
    EXPECT_TRUE(Logged("message 63: more buffs on the agent than it keeps"));
    EXPECT_TRUE(BuffHeard().empty());
    const std::vector<BuffWords> sources = Sources(3);
    ASSERT_EQ(sources.size(), CHAR_BUFFS_MAX);
    EXPECT_EQ(sources.front()[2], 2u);
    EXPECT_EQ(sources.back()[2], CHAR_BUFFS_MAX * 2);
    // A removal makes room again.
    CharCliOnMsg64(3, 2);
    CharCliOnMsg63(5, 3, 1, 0, 1);
    EXPECT_EQ(Sources(3).front()[2], 1u);
    for (uint32_t id = 1; id <= CHAR_BUFFS_MAX; ++id)
        CharCliOnMsg65(3, 0, 1, 0, id);
    TestLogRead(m_log);
    CharCliOnMsg66(3, 1, 0, CHAR_BUFFS_MAX + 1, 1.0f);
    EXPECT_TRUE(Logged("message 66: more buffs on the agent than it keeps"));
    EXPECT_EQ(Targets(3).size(), CHAR_BUFFS_MAX);
}

}  // namespace
