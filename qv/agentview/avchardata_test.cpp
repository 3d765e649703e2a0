// The characters' reported state without views: the stat rules (rescaled
// maxima, the clamp, death), the reads of agents never reported, and the
// status forms' messages.
#include "qv/agentview/avchardata.h"

#include <gtest/gtest.h>

#include <vector>

#include "qv/agentview/avtest.h"

namespace {

// Shared by the tests of this file, so SetUp has to empty it.
std::vector<AvMsgCharStatus> g_statusHeard;

// Copies the message, because the status setters build it in a local that is gone once they
// return. Every message still goes on to FrameDefProc.
int AvCdRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_CHAR_STATUS)
        g_statusHeard.push_back(*static_cast<AvMsgCharStatus*>(msg));
    return FrameDefProc(hdr, msg, out);
}

class AvCharData : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        uint32_t frame = FrameCreate(0, 0, 0, AvCdRecorder, nullptr);
        FrameRegisterMsg(frame, UI_MSG_CHAR_STATUS);
        g_statusHeard.clear();
    }
    void TearDown() override {
        // The records are static and outlive the fixture; without this the next test would find
        // agents already reported.
        AvCharDataShutdown();
        AvViews::TearDown();
    }
};

TEST_F(AvCharData, MaximaRescaleSoTheMissingPointsStay) {
    struct Case {
        uint32_t from, to;
        float value, expect;
    };
    const Case cases[] = {
        {100, 150, 0.5f, 100.0f / 150},  // 50 missing stay missing
        {150, 100, 100.0f / 150, 0.5f},
        {100, 150, 1.0f, 1.0f},  // a full stat stays full
        {0, 150, 0.3f, 0.3f},    // an unknown maximum only becomes known
    };
    for (const Case& c : cases) {
        CAvCharStat stat;
        stat.maximum = c.from;
        stat.value = c.value;
        stat.rate = 0.3f;
        // The first case is (50 + 50) / 150, the second (100 - 50) / 100.
        stat.SetMaximum(c.to);
        EXPECT_FLOAT_EQ(stat.value, c.expect) << c.from << " to " << c.to;
        EXPECT_EQ(stat.maximum, c.to);
        // 0.3 becomes 0.2 when 100 grows to 150 and 0.45 when 150 shrinks to 100; from an unknown
        // maximum it stays.
        EXPECT_FLOAT_EQ(stat.rate, c.from ? 0.3f * c.from / c.to : 0.3f);
    }
    CAvCharStat stat;
    stat.maximum = 100;
    stat.value = 0.2f;
    stat.SetMaximum(0);
    EXPECT_EQ(stat.value, 1.0f);
    EXPECT_EQ(stat.maximum, 0u);
}

TEST_F(AvCharData, RatesStopAtTheClampAndDeathReadsZero) {
    CAvCharStat falling;
    falling.value = 0.2f;
    falling.rate = -1;
    // 0.2 - 1 would be -0.8; the old value was above 0, so the floor is 0.
    falling.Advance(1);
    EXPECT_EQ(falling.value, 0);
    CAvCharStat below;
    below.value = -0.1f;
    below.rate = -1;
    // The floor is the old value itself when that is not above 0, so falling further has no
    // effect.
    below.Advance(1);
    EXPECT_FLOAT_EQ(below.value, -0.1f);
    CAvCharStat rising;
    rising.value = 0.9f;
    rising.cap = 0.5f;
    EXPECT_FLOAT_EQ(rising.Add(0.2f), 0.2f);  // from the shown 0.5
    EXPECT_FLOAT_EQ(rising.value, 0.7f);

    // Never reported: full, maximum 0, and no record made by reading.
    AvCharStatInfo info;
    AvCharDataGetStat(9, AV_CHAR_STAT_ENERGY, &info);
    EXPECT_EQ(info.fraction, 1.0f);
    EXPECT_EQ(info.maximum, 0u);
    EXPECT_EQ(AvCharDataLevel(9), 255);
    EXPECT_FALSE(AvCharDataHasLevel(9));

    // Sets the points alone, so the order of this and the value write does not matter.
    AvCharDataSetMaximum(9, AV_CHAR_STAT_HEALTH, 480);
    AvCharDataSetStatValue(9, AV_CHAR_STAT_HEALTH, 0.6f);
    AvCharDataSetRate(9, AV_CHAR_STAT_HEALTH, 0.1f);
    // 0.6 plus one second at 0.1 gives 0.7, below the cap of 1.0.
    AvCharDataAdvance(1);
    AvCharDataGetStat(9, AV_CHAR_STAT_HEALTH, &info);
    EXPECT_FLOAT_EQ(info.fraction, 0.7f);
    EXPECT_EQ(info.maximum, 480u);
    // The next line relies on the value still being 0.7 after this refused change.
    EXPECT_EQ(AvCharDataAddHealth(9, -0.5f, AV_CHAR_HEALTH_NO_CHANGE), 0);
    // Only 0.7 was left to take, so that is reported instead of the 0.9 asked for.
    EXPECT_FLOAT_EQ(AvCharDataAddHealth(9, -0.9f, 0), -0.7f);

    AvCharDataSetStatValue(9, AV_CHAR_STAT_HEALTH, 0.6f);
    // Written straight into the record so that no setter stops the stat: 0.6 and the rate 0.1 are
    // still stored, and the zeros below can only come from the read.
    AvCharDataGet(9)->status = CHAR_STATUS_DEAD;
    AvCharDataGetStat(9, AV_CHAR_STAT_HEALTH, &info);
    EXPECT_EQ(info.fraction, 0);
    EXPECT_EQ(info.rate, 0);

    // Agent 0's record never advances.
    AvCharDataSetStatValue(0, AV_CHAR_STAT_ENERGY, 0.5f);
    AvCharDataSetRate(0, AV_CHAR_STAT_ENERGY, 0.1f);
    AvCharDataAdvance(1);
    EXPECT_EQ(AvCharDataGet(0)->stats[0].value, 0.5f);
}

TEST_F(AvCharData, StatusFormsStopTheDeadAndTellWhatChanged) {
    AvCharDataSetStatValue(4, AV_CHAR_STAT_ENERGY, 0.8f);
    // The agent's word starts at 0, so 0x2 is the changed bit of the first message.
    AvCharDataSetStatusB(4, 0x2, true);
    AvCharDataSetStatusB(4, 0x2 | 0x1, true);  // 0x1 lies outside the mask: silent
    // 0x1 goes as the dead bit comes, but only the dead bit lies in the mask and is reported.
    AvCharDataSetStatusB(4, 0x2 | CHAR_STATUS_DEAD, true);
    EXPECT_EQ(AvCharDataGet(4)->stats[0].value, 0);
    AvCharDataSetStatValue(4, AV_CHAR_STAT_ENERGY, 0.8f);
    AvCharDataSetStatusB(4, 0x2 | CHAR_STATUS_DEAD, true);  // not newly dead: kept
    EXPECT_EQ(AvCharDataGet(4)->stats[0].value, 0.8f);
    AvCharDataSetStatusA(4, CHAR_STATUS_DEAD, false);  // form A: every dead word stops
    EXPECT_EQ(AvCharDataGet(4)->stats[0].value, 0);
    AvCharDataSetStatusA(4, 0x80000000, true);
    // Heard are the first form B write, the one with the new dead bit and the last form A write.
    // The others were silent: nothing in the mask changed, or notify was false.
    ASSERT_EQ(g_statusHeard.size(), 3u);
    EXPECT_EQ(g_statusHeard[0].status, 0x2u);
    EXPECT_EQ(g_statusHeard[0].changed, 0x2u);
    EXPECT_EQ(g_statusHeard[1].changed, uint32_t(CHAR_STATUS_DEAD));
    EXPECT_EQ(g_statusHeard[2].status, 0x80000000u);
    EXPECT_EQ(g_statusHeard[2].changed, AV_CHAR_STATUS_UI_MASK);

    // A reset keeps the pose byte.
    AvCharDataSetPose(4, 3);
    // Also broadcasts a level message, which the recorder does not store.
    AvCharDataSetLevel(4, 20);
    AvCharDataReset(4);
    EXPECT_EQ(AvCharDataGet(4)->pose, 3);
    EXPECT_EQ(AvCharDataLevel(4), 255);
    EXPECT_EQ(AvCharDataStatus(4), 0u);
}

}  // namespace

