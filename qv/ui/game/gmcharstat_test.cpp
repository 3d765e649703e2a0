// The character stat: its name by statistic, its tip's text and when the
// tip is composed again, and the control that follows the character
// client's reports.
#include "qv/ui/game/gmcharstat.h"

#include <memory>
#include <vector>

#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charmsggen.h"
#include "qv/char/chartablestest.h"
#include "qv/char/chartitle.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlstat.h"

namespace {

using GmCharStat = CharTablesFixture;

// Repeats the layout of GmCharStatTipParam, which the header only declares. The fields must match
// it in type and order, because the factory casts the base pointer to that type.
struct GmCharStatTipRecord {
    UiTipFactoryParam base;
    uint32_t stat;
};

// Sends the counts in through the client's own message handler, so frames that registered for
// statistic reports hear of the change. The other statistics are all zero.
void GmCharStatTestSetStats(uint32_t points, uint32_t max) {
    uint32_t values[GM_CHAR_STATS] = {};
    values[13] = points;
    values[14] = max;
    CharCliOnMsg234(values);
}

TEST_F(GmCharStat, NamesByStatistic) {
    EXPECT_EQ(GmCharStatGetNameTextId(9), 768u);
    EXPECT_EQ(GmCharStatGetNameTextId(13), 772u);
    EXPECT_FALSE(Logged("GmCharStat has no name"));
    // Statistic 4 has no case of its own, so it takes the default branch, which logs and answers
    // text 3.
    EXPECT_EQ(GmCharStatGetNameTextId(4), 3u);
    EXPECT_TRUE(Logged("GmCharStat has no name for stat 4."));
}

TEST_F(GmCharStat, TheTipOfTheSecondCountFollowsBothCounts) {
    // 30 of 100 leaves 70, the first number expected in the tip of statistic 13.
    GmCharStatTestSetStats(30, 100);
    const struct {
        uint32_t stat;
        std::u16string text;
    } cases[] = {
        {9, TextBuildCodedId(769)},
        {13, TextBuildCoded(773, {{TEXT_PARAM_NUM1, 70}, {TEXT_PARAM_NUM1 + 1, 100}})},
        {2, TextBuildCodedId(3)},
    };
    for (const auto& c : cases) {
        GmCharStatTipRecord record{{GmCharStatTipCreate}, c.stat};
        // The factory returns a new object, and the test owns it.
        std::unique_ptr<UiTipContent> tip(GmCharStatTipCreate(&record.base));
        EXPECT_EQ(std::u16string(tip->Compose()), c.text) << c.stat;
        CArray<uint32_t> ids;
        tip->ListMsgIds(&ids);
        ASSERT_EQ(ids.Count(), 1u);
        EXPECT_EQ(ids[0], UI_MSG_CHAR_STAT);
        // Which reports renew it: stats 13 and 14 for the tip of 13 only.
        for (uint32_t reported : {9u, 13u, 14u, 0u}) {
            FrameMsgHdr hdr{1, UI_MSG_CHAR_STAT, nullptr, 0, 0, 0};
            const bool renewed = tip->Handle(&hdr, reinterpret_cast<void*>(uintptr_t(reported)), nullptr) != 0;
            EXPECT_EQ(renewed, c.stat == 13 && (reported == 13 || reported == 14)) << c.stat << " " << reported;
        }
        // The word 13 would renew this tip under the right message id, so the 0 shows that the id
        // is checked as well.
        FrameMsgHdr other{1, UI_MSG_CHAR_STAT + 1, nullptr, 0, 0, 0};
        EXPECT_EQ(tip->Handle(&other, reinterpret_cast<void*>(uintptr_t(13)), nullptr), 0);
    }
    // Compose reads the counts at each call, so the new tip now shows 100 - 45 = 55.
    GmCharStatTestSetStats(45, 100);
    GmCharStatTipRecord record{{GmCharStatTipCreate}, 13};
    std::unique_ptr<UiTipContent> tip(GmCharStatTipCreate(&record.base));
    EXPECT_EQ(std::u16string(tip->Compose()),
              std::u16string(TextBuildCoded(773, {{TEXT_PARAM_NUM1, 55}, {TEXT_PARAM_NUM1 + 1, 100}})));
}

// Kept at file scope because the recorder is a plain function with no object to store into.
std::vector<int32_t> g_gmCharStatValues;

int GmCharStatValueRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_CTL_STAT_MSG_SET_VALUE)
        g_gmCharStatValues.push_back(int32_t(reinterpret_cast<intptr_t>(msg)));
    // The message still goes on after it is recorded.
    return FrameDefProc(hdr, msg, out);
}

// The stat frame holds the stat control and a tip; the control shows the
// statistic's value and takes each new report of that statistic only.
TEST_F(GmCharStat, TheStatLineFollowsItsStatistic) {
    GmCharStatTestSetStats(30, 100);
    const uint32_t frame = FrameCreate(m_parent, 0, 5, GmCharStatProc, reinterpret_cast<void*>(uintptr_t(13)));
    ASSERT_NE(frame, 0u);
    const uint32_t control = FrameGetChild(frame, 0);
    ASSERT_NE(control, 0u);
    EXPECT_TRUE(FrameHasTooltip(frame));
    // The recorder is attached only after creation, so the initial value 30 is not in the list.
    g_gmCharStatValues.clear();
    FrameSubclass(control, GmCharStatValueRecorder, 0);
    GmCharStatTestSetStats(31, 100);  // stat 13 reported
    // The points stay at 31 and only the maximum moves. The frame's parameter is 13, so a report
    // of 14 sends no value and the list keeps its single 31.
    GmCharStatTestSetStats(31, 120);  // stat 14 only
    EXPECT_EQ(g_gmCharStatValues, std::vector<int32_t>{31});
    FrameDestroy(frame);
}

}  // namespace
