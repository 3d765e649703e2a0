/*
 * Runs frames on a test device whose clock moves by hand and checks what the performance counters
 * and graphs report afterwards. Counts go in through the driver callbacks, a frame end closes them
 * into a record, and GrPerfGetCounter reads them back by period. The last test follows a graph
 * from creation through its queued command to its release, reading its id from the command bytes
 * because the callbacks know graphs by id and not by handle.
 */
#include <vector>

#include "engine/gr/grcoretest.h"

namespace {

class GrPerf : public GrCore {
protected:
    // The clock moves before the frame ends, so ms counts as the length of the frame this call
    // closes.
    void Frame(double ms) {
        Advance(ms);
        GrDeviceEndFrame(m_device);
    }
};

TEST_F(GrPerf, GrCountersReadOverEachPeriod) {
    // Before the first frame end there is nothing to count or average.
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_WINDOW), 0u);
    // With no finished frame the average must answer 0 instead of dividing by zero.
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_CALLS, GR_PERIOD_AVERAGE), 0u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_CALLS, GR_PERIOD_LAST_FRAME), 0u);

    const DdiCallbacks* ddi = GrDdiGetCallbacks();
    ddi->perfCounterAdd(GR_COUNTER_DRAW_CALLS, 3);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_CALLS, GR_PERIOD_CURRENT), 3u);
    Frame(16);
    ddi->perfCounterAdd(GR_COUNTER_DRAW_CALLS, 4);
    Frame(16);
    // This 5 belongs to a frame that has not ended, so it shows under CURRENT alone; WINDOW and
    // TOTAL stay at 3 + 4 = 7.
    ddi->perfCounterAdd(GR_COUNTER_DRAW_CALLS, 5);
    // v = 7 over n = 2 frames: (7 + 1) / 2.
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_CALLS, GR_PERIOD_AVERAGE), 4u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_CALLS, GR_PERIOD_CURRENT), 5u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_CALLS, GR_PERIOD_LAST_FRAME), 4u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_CALLS, GR_PERIOD_WINDOW), 7u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_CALLS, GR_PERIOD_TOTAL), 7u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_TOTAL), 2u);

    // Frames are counted by the frame end itself (2 above without any add), so the driver callback
    // refuses this counter.
    EXPECT_ASSERT(ddi->perfCounterAdd(GR_COUNTER_FRAMES, 1),
                  "(counter == GR_COUNTER_DRAW_CALLS) || (counter == GR_COUNTER_MATERIALS) || "
                  "(counter == GR_COUNTER_MATERIAL_PASSES) || "
                  "(counter == GR_COUNTER_VERTICES_HARDWARE_TRANSFORM) || "
                  "(counter == GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM) || "
                  "(counter == GR_COUNTER_VIDMEM_RESOURCES) || "
                  "(counter == GR_COUNTER_VIDMEM_TOTAL)");
    // The first values out of range: counters run from 0 to 17, periods from 0 to 4.
    EXPECT_ASSERT(GrPerfGetCounter(GR_COUNTERS, 0), "counter < GR_COUNTERS");
    EXPECT_ASSERT(GrPerfGetCounter(0, GR_PERIODS), "period < GR_PERIODS");
}

// The window spans the last second or a little more: steady 16-ms frames
// give 62 or 63 frames in it, and the spare records are reused.
TEST_F(GrPerf, GrTheFrameRateIsTheFramesOfTheLastSecond) {
    for (int i = 0; i < 300; ++i) {
        Frame(16);
        // By now at least 72 frames of 16 ms, 1152 ms, have passed, so the window is full; 1000 /
        // 16 = 62.5 explains the two accepted rates.
        if (i > 70) {
            uint32_t rate = GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_WINDOW);
            ASSERT_TRUE(rate == 62 || rate == 63) << rate << " after frame " << i;
        }
    }
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_AVERAGE), 1u);
    Frame(2000);  // one long frame: the window holds just it
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_WINDOW), 1u);
}

TEST_F(GrPerf, GrGraphsDescribeThemselvesAndSendTheirValues) {
    const char16_t* names[2] = {u"a", u"b"};
    const uint32_t colors[2] = {0xFF0000FF, 0xFF00FF00};
    const float range[2] = {0, 50};
    // One more than a graph may have: the toggle state is a 32-bit word with one bit for each
    // toggle.
    const char16_t* toggles[33];
    for (const char16_t*& toggle : toggles)
        toggle = u"t";
    EXPECT_ASSERT(GrPerfGraphCreate(u"g", 2, names, colors, range, 33, toggles),
                  "toggleCount <= 32");
    EXPECT_ASSERT(GrPerfGraphCreate(u"g", 0, names, colors, range, 0, nullptr), "seriesCount");
    HGrPerfGraph graph = GrPerfGraphCreate(u"Load", 2, names, colors, range, 1, toggles);

    // The id of the graph, from the command its values go in.
    const uint32_t values[2] = {GrBits(1.5f), GrBits(2.5f)};
    GrPerfGraphSetValues(graph, values);
    GrTestFlush(m_device);
    std::vector<GrFakeCommand> sent = Sent(DDI_CMD_PERF_GRAPH);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), 20u);
    uint32_t id;
    // The id takes bytes 8 to 11 and an 8-byte pointer the rest. At offset 12 the pointer is not
    // aligned, hence memcpy.
    std::memcpy(&id, &sent[0].bytes[8], 4);
    const uint32_t* sentValues;
    std::memcpy(&sentValues, &sent[0].bytes[12], sizeof sentValues);
    // The command carries the address of the values, so they are read while the graph is still
    // open.
    EXPECT_EQ(sentValues[1], values[1]);

    const DdiCallbacks* ddi = GrDdiGetCallbacks();
    const char16_t* title = nullptr;
    uint32_t series = 0, toggleCount = 0, toggleState = 0;
    const char16_t* const* seriesNames = nullptr;
    const char16_t* const* toggleNames = nullptr;
    const uint32_t* seriesColors = nullptr;
    float outRange[2] = {};
    ddi->perfGraphGetInfo(id, &title, &series, &seriesNames, &seriesColors, outRange,
                          &toggleCount, &toggleNames, &toggleState);
    EXPECT_EQ(std::u16string(title), u"Load");
    ASSERT_EQ(series, 2u);
    EXPECT_EQ(std::u16string(seriesNames[1]), u"b");
    EXPECT_EQ(seriesColors[0], 0xFF0000FFu);
    EXPECT_EQ(outRange[1], 50.0f);
    EXPECT_EQ(toggleCount, 1u);
    EXPECT_EQ(toggleState, 0xFFFFFFFFu);
    // Replaces the whole word: bit 2 of the 5 is kept although the graph has one toggle.
    ddi->perfGraphSetToggle(id, 5);
    ddi->perfGraphGetInfo(id, &title, &series, &seriesNames, &seriesColors, outRange,
                          &toggleCount, &toggleNames, &toggleState);
    EXPECT_EQ(toggleState, 5u);

    // A graph the back end mirrors is dropped from its mirror when it dies.
    ddi->idMark(m_id, DDI_PERF_GRAPH, id);
    HandleClose(graph);
    GrTestFlush(m_device);
    EXPECT_EQ(Sent(DDI_CMD_RELEASE_ID).at(0).bytes, GrWords({16, 28, DDI_PERF_GRAPH, id}));
    // Values other than 0, so the zeros below prove that the call writes its outputs for a dead
    // id.
    series = toggleCount = 7;
    ddi->perfGraphGetInfo(id, &title, &series, &seriesNames, &seriesColors, outRange,
                          &toggleCount, &toggleNames, &toggleState);
    EXPECT_EQ(series, 0u);
    EXPECT_EQ(toggleCount, 0u);

    // Without a device, new values go nowhere.
    HGrPerfGraph lonely = GrPerfGraphCreate(u"Idle", 1, names, colors, range, 0, nullptr);
    HandleClose(m_device);
    m_device = nullptr;
    // Drops whatever closing the device recorded, so the record shows the effect of the next call
    // alone.
    GrFakeClearRecord();
    GrPerfGraphSetValues(lonely, values);
    EXPECT_TRUE(GrFakeRecord().empty());
    HandleClose(lonely);
}

}  // namespace
