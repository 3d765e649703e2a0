// The doll over a figure of the data set's parts: it draws the figure of
// the word it was sent, after a depth clear, seen from in front of its
// head; nothing while hidden, fully faded or without a word; and its idle
// starts at the phase it was given.
#include "qv/ui/game/gmdoll.h"

#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "qv/composite/composite.h"
#include "qv/ui/char/uicharpreviewtest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

class UiGmDoll : public UiFixture {
protected:
    void SetUp() override {
        // The archive becomes the default outside the interface's context.
        ModelTestReset();
        ASSERT_TRUE(m_files.Open());
        UiFixture::SetUp();
        m_log = LogQueueOpen(0);
        RandomSeed(PREVIEW_SEED_W, PREVIEW_SEED_Z);
        ModelSetPlainRender(1);
        m_doll = FrameCreate(m_parent, 0, 1, GmDollProc, nullptr);
        FrameSetPosition(m_doll, {10, 10}, {68, 68});
        Redraw();
    }
    void TearDown() override {
        GrDeviceFlush(m_device);
        FrameDestroy(m_doll);
        ModelSetPlainRender(0);
        CompositeSetControlledPlayer(nullptr);
        EXPECT_EQ(CompositeGetCount(), 0u);
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelTestReset();
        LogQueueClose(m_log);
        UiFixture::TearDown();
        m_files.Close();  // outside the interface's context, as it was opened
    }
    void Show(uint32_t word) {
        FrameSendMsg(m_doll, GM_DOLL_MSG_APPEARANCE, reinterpret_cast<void*>(uintptr_t(word)), nullptr);
        CompositePollPending();
    }
    // The doll's draw as the frame system's render sends it: what the
    // device received.
    std::vector<std::string> Draw(float seconds = 0.1f) {
        GrDeviceFlush(m_device);
        const size_t before = GrTestTrace(m_device).size();
        FrameMsgCache msg{seconds, 0, 0, 1, 1};
        FrameSendInternal(FrameFromId(m_doll), FRAME_MSG_CACHE, &msg, nullptr);
        GrDeviceFlush(m_device);
        const auto& trace = GrTestTrace(m_device);
        std::vector<std::string> drawn(trace.begin() + long(before), trace.end());
        std::erase_if(drawn, [](const std::string& line) { return line.rfind("draw", 0) && line.rfind("clear", 0); });
        return drawn;
    }
    static bool Draws(const std::vector<std::string>& trace) {
        return trace.size() >= 2 && trace[0] == "clear:2" && trace[1].rfind("draw", 0) == 0;
    }

    UiCharPreviewFiles m_files;
    LogQueueNode* m_log = nullptr;
    uint32_t m_doll = 0;
};

TEST_F(UiGmDoll, DrawsTheFigureOfItsWordOnlyWhileItCanBeSeen) {
    EXPECT_TRUE(Draw().empty()) << "no word, no figure";
    Show(PreviewWord());
    EXPECT_EQ(GmDollGetAppearance(m_doll), PreviewWord());
    // The frame system's render draws it: its figure moves on.
    FrameRender(0.25f);
    GrDeviceFlush(m_device);
    EXPECT_GT(GmDollGetIdleTime(m_doll), 0.0f);
    EXPECT_TRUE(Draws(Draw()));
    FrameSetOpacity(m_doll, 0);
    EXPECT_TRUE(Draw().empty());
    FrameSetOpacity(m_doll, 0.5f);
    EXPECT_TRUE(Draws(Draw()));
    FrameShow(m_doll, 0);
    EXPECT_TRUE(Draw().empty());
    FrameShow(m_doll, 1);
    EXPECT_TRUE(Draws(Draw()));
    Show(0);
    EXPECT_EQ(GmDollGetAppearance(m_doll), 0u);
    EXPECT_TRUE(Draw().empty());
    EXPECT_EQ(CompositeGetCount(), 0u) << "word 0 lets the figure go";
}

TEST_F(UiGmDoll, KeepsItsViewSettingsAndStartsTheIdleAtThePhaseGiven) {
    const uint32_t camera[2] = {5, 1}, view[3] = {0, 0, 5};
    FrameSendMsg(m_doll, GM_DOLL_MSG_CAMERA, const_cast<uint32_t*>(camera), nullptr);
    FrameSendMsg(m_doll, GM_DOLL_MSG_VIEW, const_cast<uint32_t*>(view), nullptr);
    FrameSendMsg(m_doll, GM_DOLL_MSG_PART_MASK, reinterpret_cast<void*>(intptr_t(-16)), nullptr);
    float phase = 1.5f;
    FrameSendMsg(m_doll, GM_DOLL_MSG_PHASE, &phase, nullptr);
    const GmDollSettings s = GmDollGetSettings(m_doll);
    EXPECT_EQ(s.camera, 5u);
    EXPECT_EQ(s.immediate, 1u);
    EXPECT_EQ(s.view[2], 5u);
    EXPECT_EQ(s.partMask, -16);
    EXPECT_FLOAT_EQ(s.phase, 1.5f);

    // Two dolls of one word, one started 1.5 s in: after the same frames the
    // one lies 1.5 s ahead in its idle.
    Show(PreviewWord());
    const uint32_t other = FrameCreate(m_parent, 0, 2, GmDollProc, nullptr);
    FrameSetPosition(other, {100, 10}, {68, 68});
    Redraw();
    FrameSendMsg(other, GM_DOLL_MSG_APPEARANCE, reinterpret_cast<void*>(uintptr_t(PreviewWord())), nullptr);
    CompositePollPending();
    FrameMsgCache msg{0.1f, 0, 0, 1, 1};
    FrameSendInternal(FrameFromId(m_doll), FRAME_MSG_CACHE, &msg, nullptr);
    FrameSendInternal(FrameFromId(other), FRAME_MSG_CACHE, &msg, nullptr);
    // A later phase does not move a figure already going.
    phase = 0.25f;
    FrameSendMsg(m_doll, GM_DOLL_MSG_PHASE, &phase, nullptr);
    FrameSendInternal(FrameFromId(m_doll), FRAME_MSG_CACHE, &msg, nullptr);
    FrameSendInternal(FrameFromId(other), FRAME_MSG_CACHE, &msg, nullptr);
    EXPECT_NEAR(GmDollGetIdleTime(m_doll) - GmDollGetIdleTime(other), 1.5f, 1e-4f);
    GrDeviceFlush(m_device);
    FrameDestroy(other);
}

}  // namespace
