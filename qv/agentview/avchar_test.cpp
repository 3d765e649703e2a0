// Character views made and removed for the character client, and the
// forwards of its calls: what each does without a view (nothing, a default,
// the data record, a failed check for the program's own callers, a log line
// for the server's), and the refusal of ids, stat numbers and floats that
// the records cannot hold.
#include "qv/agentview/avchar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "base/rtl/calllog.h"
#include "base/rtl/log.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avtest.h"
#include "qv/char/charcli.h"
#include "testing/testing.h"

namespace {

struct AvCharHeardMsg {
    uint32_t msgId;
    uint32_t agent;
    uint32_t a, b;
};
std::vector<AvCharHeardMsg> g_avCharHeard;

int AvCharRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    AvCharHeardMsg heard{hdr->msgId, 0, 0, 0};
    if (hdr->msgId == UI_MSG_CHAR_PROFESSIONS) {
        auto* m = static_cast<AvMsgCharProfessions*>(msg);
        heard = {hdr->msgId, m->agent, m->primary, m->secondary};
    } else if (hdr->msgId == UI_MSG_CHAR_LEVEL) {
        auto* m = static_cast<AvMsgCharLevel*>(msg);
        heard = {hdr->msgId, m->agent, m->level, 0};
    } else if (hdr->msgId == UI_MSG_CHAR_VIEW_CREATED || hdr->msgId == UI_MSG_CHAR_VIEW_REMOVED) {
        heard.agent = *static_cast<uint32_t*>(msg);
    } else {
        return FrameDefProc(hdr, msg, out);
    }
    g_avCharHeard.push_back(heard);
    return FrameDefProc(hdr, msg, out);
}

class AvChar : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        CharCliResetRecords();
        uint32_t frame = FrameCreate(0, 0, 0, AvCharRecorder, nullptr);
        const uint32_t ids[] = {UI_MSG_CHAR_VIEW_CREATED, UI_MSG_CHAR_VIEW_REMOVED, UI_MSG_CHAR_PROFESSIONS,
                                UI_MSG_CHAR_LEVEL};
        for (uint32_t id : ids)
            FrameRegisterMsg(frame, id);
        g_avCharHeard.clear();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        CharCliResetRecords();
        AvViews::TearDown();
    }
    // The views' composites stand on the demo character's model, which the
    // tests' archive lacks, and read their class, which the tests never
    // announce: those lines are the model system's, the character
    // client's and the composites' (no catalogue here), not the forwards'.
    std::vector<std::pair<int, std::u16string>> ApiLines() {
        auto lines = TestLogRead(m_log);
        std::erase_if(lines, [](const auto& line) {
            return line.second.starts_with(u"Model: file") || line.second.starts_with(u"Char: class") ||
                   line.second.starts_with(u"Composite:") ||
                   line.second.starts_with(u"Failed to find any composite assets");
        });
        return lines;
    }
    size_t LogLines() { return ApiLines().size(); }
    LogQueueNode* m_log = nullptr;
};

TEST_F(AvChar, ViewsAreMadeReplacedAndRemovedAndTheInterfaceHearsOfEach) {
    MakeAgent(4, 100, 100);
    AvCreatePlayerChar(4, 0x30000009, 9);
    ASSERT_NE(AvCharFind(4), nullptr);
    EXPECT_EQ(AvGetType(4), AV_TYPE_CHAR);
    EXPECT_EQ(AvCharGetPlayerId(4), 9u);
    EXPECT_TRUE(AvCharIsPlayer(4));
    EXPECT_EQ(AvCharGetAllegiance(4), CharCliAgentGetAllegiance(4));
    EXPECT_TRUE(AvCharExists(4));
    EXPECT_EQ(LogLines(), 0u);

    // A second view for the agent replaces the first, logged with its type.
    AvCreateChar(4, 0x20000001);
    auto lines = ApiLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(TestLogHas(lines, 2, u"type 219 replaced"));
    EXPECT_EQ(AvCharGetPlayerId(4), 0u);
    EXPECT_FALSE(AvCharIsPlayer(4));

    AvRemoveChar(4);
    EXPECT_EQ(AvCharFind(4), nullptr);
    AvRemoveChar(4);  // no view: the interface is told all the same
    std::vector<std::pair<uint32_t, uint32_t>> heard;
    for (const AvCharHeardMsg& m : g_avCharHeard)
        heard.push_back({m.msgId, m.agent});
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {UI_MSG_CHAR_VIEW_CREATED, 4}, {UI_MSG_CHAR_VIEW_CREATED, 4},
        {UI_MSG_CHAR_VIEW_REMOVED, 4}, {UI_MSG_CHAR_VIEW_REMOVED, 4}};
    EXPECT_EQ(heard, expected);
}

// Every kind of row of the forward table, called for an agent without a view.
TEST_F(AvChar, ForwardsWithoutAViewDoWhatTheTableSays) {
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* assertText;  // the program's own callers' check
        size_t logLines;         // the server's calls: logged and dropped
    };
    const Case cases[] = {
        {"skip", [] { AvCharQueueAttack(5, 6, 1); }, nullptr, 0},
        {"skip with a result", [] { EXPECT_EQ(AvCharPlaySequence(5, 0x33e46f23, true), -1); }, nullptr, 0},
        {"allegiance", [] { EXPECT_EQ(AvCharGetAllegiance(5), AV_CHAR_ALLEGIANCE_NONE); }, nullptr, 0},
        {"preview",
         [] {
             HHandle composite = HHandle(1), model = HHandle(1);
             EXPECT_EQ(AvCharMakePreview(5, &composite, &model), 0u);
             EXPECT_EQ(composite, nullptr);
             EXPECT_EQ(model, nullptr);
         },
         nullptr, 0},
        {"badge", [] { AvCharGetBadge(5); }, "agent", 0},
        {"marker colour", [] { AvGetMarkerColor(5); }, "agent", 0},
        {"team colour", [] { AvCharGetTeamColor(5); }, "agent", 0},
        {"equip from the server", [] { AvCharQueueEquip(5, 0, 77); }, nullptr, 1},
        {"unequip from the server", [] { AvCharQueueUnequip(5, 0); }, nullptr, 1},
        {"attack speed from the server", [] { AvCharSetAttackSpeed(5, 1.5f, 1.0f); }, nullptr, 1},
        {"transform from the server", [] { AvCharStartTransform(5, 2); }, nullptr, 1},
        {"a stat change for agent 0", [] { AvCharQueueStatChange(0, 6, AV_CHAR_STAT_HEALTH, -0.5f, 0, 0); }, nullptr, 1},
        {"professions for agent 0", [] { AvCharSetProfessions(0, 1, 2); }, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.assertText)
            EXPECT_ASSERT(c.call(), c.assertText);
        else
            c.call();
        EXPECT_EQ(LogLines(), c.logLines);
    }
    // None of them made a record or a view.
    EXPECT_EQ(AvCharDataGetTableCount(), 0u);
    EXPECT_EQ(ManagerGetTableCount(), 0u);
    EXPECT_TRUE(g_avCharHeard.empty());
}

TEST_F(AvChar, ForwardsWithoutAViewKeepTheRecord) {
    AvCharStatInfo info;
    AvCharGetEnergy(5, &info);  // never reported
    EXPECT_EQ(info.fraction, 1.0f);
    EXPECT_EQ(info.maximum, 0u);
    EXPECT_FALSE(AvCharExists(5));
    EXPECT_EQ(AvCharDataGetTableCount(), 0u);

    AvCharQueueLevel(5, 20);
    AvCharSetProfessions(5, 3, 4);
    AvCharQueueStatMaximum(5, AV_CHAR_STAT_HEALTH, 480);
    AvCharSetStatValue(5, AV_CHAR_STAT_HEALTH, 0.5f);
    AvCharQueueStatusA(5, 0x80000000, true);
    EXPECT_TRUE(AvCharExists(5));
    EXPECT_EQ(AvCharGetLevel(5), 20);
    uint8_t primary = 0, secondary = 0;
    AvCharGetAppearanceBytes(5, &primary, &secondary);
    EXPECT_EQ(primary, 3);
    EXPECT_EQ(secondary, 4);
    EXPECT_EQ(AvCharGetFlags(5), 0x80000000u);
    AvCharGetHealth(5, &info);
    EXPECT_EQ(info.fraction, 0.5f);
    EXPECT_EQ(info.maximum, 480u);
    EXPECT_ASSERT(AvCharGetHealth(5, nullptr), "stat");

    ASSERT_EQ(g_avCharHeard.size(), 2u);
    EXPECT_EQ(g_avCharHeard[0].msgId, UI_MSG_CHAR_LEVEL);
    EXPECT_EQ(g_avCharHeard[0].a, 20u);
    EXPECT_EQ(g_avCharHeard[1].msgId, UI_MSG_CHAR_PROFESSIONS);
    EXPECT_EQ(g_avCharHeard[1].agent, 5u);
    EXPECT_EQ(g_avCharHeard[1].a, 3u);
    EXPECT_EQ(g_avCharHeard[1].b, 4u);
    EXPECT_EQ(LogLines(), 0u);
}

// What the server sends is bounded before a table grows or a value lands.
TEST_F(AvChar, HostileIdsStatsAndFloatsAreRefused) {
    AvCharSetStatValue(5, AV_CHAR_STAT_HEALTH, 0.25f);
    const std::function<void()> calls[] = {
        [] { AvCharQueueStatMaximum(AGENT_ID_LIMIT, AV_CHAR_STAT_HEALTH, 100); },
        [] { AvCharSetProfessions(0xFFFFFFF0, 1, 2); },
        [] { AvCreateChar(AGENT_ID_LIMIT, 0x20000001); },
        [] { AvCharSetStatValue(5, AV_CHAR_STAT_HEALTH, NAN); },
        [] { AvCharQueueStatRate(5, AV_CHAR_STAT_HEALTH, INFINITY); },
        [] { AvCharQueueStatCap(5, AV_CHAR_STAT_HEALTH, 1.0f, -INFINITY); },
        [] { AvCharQueueHealthChange(5, 6, NAN, 0, 0); },
        [] { AvCharQueueStatChange(5, 6, AV_CHAR_STATS, 0.5f, 0, 0); },
        [] { AvCharSetStatValue(5, 0xFFFFFFFF, 0.5f); },
    };
    for (const auto& call : calls) {
        call();
        EXPECT_EQ(LogLines(), 1u);
    }
    EXPECT_EQ(AvCharDataGetTableCount(), 6u);
    EXPECT_EQ(ManagerGetTableCount(), 0u);
    AvCharStatInfo info;
    AvCharGetHealth(5, &info);
    EXPECT_EQ(info.fraction, 0.25f);
    EXPECT_EQ(info.rate, 0.0f);
    EXPECT_TRUE(g_avCharHeard.empty());
}

// An item view replaces whatever view the agent had; a gadget view never
// does, and the gadget client's calls without a view are logged.
TEST_F(AvChar, ItemsReplaceViewsAndGadgetsDoNot) {
    MakeAgent(4, 100, 100);
    AvCreateChar(4, 0x20000001);
    AvCreateItem(4, 31);
    auto lines = ApiLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Agentview type 219 replaced by item"));
    EXPECT_EQ(AvGetType(4), uint32_t(AV_TYPE_ITEM));
    EXPECT_EQ(AvItemGetItemId(4), 31u);

    AvCreateGadget(4, 12);  // the agent has a view already
    EXPECT_EQ(LogLines(), 1u);
    EXPECT_EQ(AvGetType(4), uint32_t(AV_TYPE_ITEM));
    AvGadgetSetColor(4, 0xFF);  // no gadget view: logged and dropped
    EXPECT_EQ(LogLines(), 1u);
    EXPECT_ASSERT(AvGadgetGetKind(4), "ptr");  // the map windows' own call

    AvItemRemoveApi(4);
    EXPECT_EQ(AvGetType(4), 0u);
    AvCreateGadget(4, 12);
    EXPECT_EQ(AvGetType(4), uint32_t(AV_TYPE_GADGET));
    AvRemoveGadget(4);
    EXPECT_EQ(ManagerGetTableCount(), 0u);
    EXPECT_EQ(LogLines(), 0u);
}

// Calls the character view has no operation for yet are recorded, after
// the same checks as the others.
TEST_F(AvChar, CallsWithoutAnOperationAreRecorded) {
    CallLogClear();
    AvCharSetScale(4, NAN, 1.0f);
    EXPECT_EQ(LogLines(), 1u);
    EXPECT_EQ(CallLogCount(), 0u);
    AvCharSetScale(4, 1.5f, 2.0f);
    AvCharSetClassOverride(4, 0x20000003);
    ASSERT_EQ(CallLogCount(), 2u);
    EXPECT_STREQ(CallLogGet(0)->name, "AvCharSetScale");
    const uint8_t expected[] = {CALLLOG_ARG_WORD, 4, 0, 0, 0, CALLLOG_ARG_WORD, 0, 0, 0xc0, 0x3f,
                                CALLLOG_ARG_WORD, 0, 0, 0, 0x40};
    ASSERT_EQ(CallLogGet(0)->bytes, sizeof expected);
    EXPECT_EQ(memcmp(CallLogGet(0)->data, expected, sizeof expected), 0);
    EXPECT_STREQ(CallLogGet(1)->name, "AvCharSetClassOverride");
    CallLogClear();
}

}  // namespace
