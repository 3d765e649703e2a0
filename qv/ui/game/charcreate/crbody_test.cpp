// The body scale page over a creation record of the test's own and a
// stand-in for the pregame scene that reports the figure's span: the value
// the slider and the record trade, the slider fading with the figure, and
// how far the figure must move before the slider follows.
#include "qv/ui/game/charcreate/crbody.h"

#include <memory>

#include "engine/controls/ctlslider.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/crcontexttest.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

float g_bodySpan[2];

// The pregame scene: the figure's span, as the test sets it.
int BodySceneProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_PREGAME_MSG_CREATION_SPAN) {
        auto* span = static_cast<float*>(out);
        span[0] = g_bodySpan[0];
        span[1] = g_bodySpan[1];
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

class UiCrBodyScale : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        CrTestRecordRequests(true);
        g_bodySpan[0] = g_bodySpan[1] = 0;
        m_scene = FrameCreate(m_parent, 0, 40, BodySceneProc, nullptr);
        m_context = std::make_unique<CrContext>(m_scene);
        m_page = FrameCreate(m_parent, 0, 1, CrBodyScaleProc, m_context.get(), u"BodyScale");
        // Where the wizard's form would put it; the page takes the right
        // half of the screen instead.
        FrameSetPosition(m_page, {600, 100}, {180, 120});
        Redraw();
    }
    void TearDown() override {
        FrameDestroy(m_page);
        FrameDestroy(m_scene);
        m_context.reset();
        CrTestRecordRequests(false);
        m_prefs.reset();
        UiFixture::TearDown();
    }
    uint32_t Slider() { return FrameGetChild(m_page, CR_BODY_CHILD_SLIDER); }
    // One frame: the render broadcast, then the frame system's drawing
    // (which moves the fades).
    void Frame(float seconds) {
        FrameMsgRender render{seconds};
        FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
        FrameLayoutPass();
        FrameRender(seconds);
    }
    void Frames(float a, float b, unsigned count = 12) {
        g_bodySpan[0] = a, g_bodySpan[1] = b;
        for (unsigned i = 0; i < count; ++i)
            Frame(0.1f);
    }
    FramePoint SliderAt() {
        FramePoint at{0, 0};
        FrameGetMetrics(Slider(), &at, nullptr, nullptr, nullptr);
        return at;
    }

    std::unique_ptr<UiTestPrefs> m_prefs;
    uint32_t m_scene = 0;
    std::unique_ptr<CrContext> m_context;
    uint32_t m_page = 0;
};

TEST(UiCrBodyScaleField, TheFourBitsReadBackSigned) {
    const struct {
        uint32_t field;
        int32_t value;
    } cases[] = {{0, 0}, {7, 7}, {8, -8}, {15, -1}, {9, -7}, {0x18, -8}};
    for (const auto& c : cases)
        EXPECT_EQ(CrBodyScaleFromField(c.field), c.value) << c.field;
}

// The slider at its lowest stores -8 in the record's 4 bits, which read
// 8; the slider is set back from the record as -8, not 8 (which is past
// its range and would show the top).
TEST_F(UiCrBodyScale, TheLowestValueGoesThroughTheFourBitFieldAndBack) {
    FrameNotifyInternal(FrameFromId(Slider()), CTL_SLIDER_NOTIFY_RELEASE, reinterpret_cast<void*>(intptr_t(-8)),
                        nullptr);
    EXPECT_EQ(CrContextGetAppearance(m_context.get(), CR_BODY_KIND), 8u);
    EXPECT_EQ(CtlSliderGetValue(Slider()), -8);
    // A change from elsewhere (the record's own broadcast) reaches the
    // slider too.
    CtlSliderSetValue(Slider(), 0);
    CrContextSetAppearance(m_context.get(), CR_BODY_KIND, 5);
    EXPECT_EQ(CtlSliderGetValue(Slider()), 5);
    CrContextSetAppearance(m_context.get(), CR_BODY_KIND, uint32_t(-3));
    EXPECT_EQ(CtlSliderGetValue(Slider()), -3);
    EXPECT_EQ(CrContextGetAppearance(m_context.get(), CR_BODY_KIND), 13u);
}

// Without a figure on screen the slider fades out and stays where it was;
// when the figure comes back it fades in beside it, spanning its height.
TEST_F(UiCrBodyScale, TheSliderFadesOutWithoutAFigureAndBackBesideIt) {
    Frames(-0.5f, 0.5f);
    EXPECT_FLOAT_EQ(FrameGetOpacity(Slider()), 1.0f);
    const FramePoint placed = SliderAt();
    FrameSize size{0, 0}, root{0, 0};
    FrameGetMetrics(Slider(), nullptr, &size, nullptr, nullptr);
    FrameGetMetrics(0, nullptr, &root, nullptr, nullptr);
    const float pa = root.h / 4, pb = root.h * 3 / 4;  // -0.5 and 0.5 over the page's full height
    EXPECT_FLOAT_EQ(placed.y, pa - 48);
    EXPECT_FLOAT_EQ(size.h, pb - pa + 32);
    EXPECT_FLOAT_EQ(size.w, root.w / 2);
    FramePoint page{0, 0};
    FrameSize pageSize{0, 0};
    FrameGetMetrics(m_page, &page, &pageSize, nullptr, nullptr);
    EXPECT_EQ(page.x, root.w / 2);
    EXPECT_EQ(pageSize.h, root.h);

    const struct {
        float a, b;
    } gone[] = {{0, 0}, {-0.5f, 1.2f}, {-1.3f, 0.5f}};
    for (const auto& g : gone) {
        Frames(g.a, g.b);
        EXPECT_FLOAT_EQ(FrameGetOpacity(Slider()), 0.0f) << g.a << "," << g.b;
        EXPECT_FLOAT_EQ(SliderAt().y, placed.y) << "nothing moves";
        Frames(-0.25f, 0.75f);
        EXPECT_FLOAT_EQ(FrameGetOpacity(Slider()), 1.0f) << g.a << "," << g.b;
        EXPECT_FLOAT_EQ(SliderAt().y, root.h * 3 / 8 - 48);
        Frames(-0.5f, 0.5f, 1);
    }
}

// A figure whose top moves by a twentieth leaves the slider where it is;
// by three twentieths it moves it, and the next small move is measured
// from there.
TEST_F(UiCrBodyScale, OnlyAMoveOfMoreThanATenthMovesTheSlider) {
    Frames(-0.5f, 0.5f);
    const float placed = SliderAt().y;
    Frames(-0.5f, 0.525f, 2);
    EXPECT_FLOAT_EQ(SliderAt().y, placed);
    Frames(-0.4f, 0.575f, 2);
    const float moved = SliderAt().y;
    EXPECT_NE(moved, placed);
    Frames(-0.5f, 0.6f, 2);  // 4 % above the stored top
    EXPECT_FLOAT_EQ(SliderAt().y, moved);
    EXPECT_TRUE(CrBodySpanMoves(0.5f, 0.5f, 0.1f)) << "a nearly invisible slider is placed";
}

}  // namespace
