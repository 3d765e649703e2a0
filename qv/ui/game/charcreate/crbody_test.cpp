// The body scale page over a creation record of the test's own and a
// stand-in for the pregame scene that reports the figure's span: the value
// the slider and the record trade, the slider fading with the figure, and
// how far the figure must move before the slider follows.
#include "qv/ui/game/charcreate/crbody.h"

#include <cmath>
#include <memory>
#include <vector>

#include "engine/controls/ctlslider.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdltest.h"
#include "engine/sound/sndtest.h"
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
        // Somewhere else first; the page takes the right half of the
        // screen itself.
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

// Under the wizard's own forms, with the span the pregame scene gives for a
// figure in the middle of a 1280 x 800 screen (its head top about a third
// of the way up from the middle): the page still holds the right half of
// the screen and its label, slider and marker stand where it put them,
// inside it, rather than where a form would hold them.
TEST_F(UiCrBodyScale, UnderTheWizardsFormsTheChildrenStandBesideTheFigure) {
    FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    FrameDestroy(m_page);
    m_page = FrameCreate(m_parent, 0, 1, CrBodyScaleProc, m_context.get(), u"BodyScale");
    FrameApplyForm(m_parent, u"CharCreate-StateBody");
    Redraw();
    const float a = 0.3078f, b = 0.4381f;
    Frames(a, b);
    FrameSize root{0, 0};
    FrameGetMetrics(0, nullptr, &root, nullptr, nullptr);
    struct Placed {
        FramePoint at{0, 0};
        FrameSize size{0, 0};
    };
    auto placed = [](uint32_t frame) {
        Placed p;
        FrameGetMetrics(frame, &p.at, &p.size, nullptr, nullptr);
        return p;
    };
    const Placed page = placed(m_page);
    EXPECT_FLOAT_EQ(page.at.x, root.w / 2);
    EXPECT_FLOAT_EQ(page.size.w, root.w / 2);
    EXPECT_FLOAT_EQ(page.size.h, root.h);
    const float pa = (a + 1) / 2 * root.h, pb = (b + 1) / 2 * root.h, h = root.w / 2;
    const struct {
        uint32_t child;
        FramePoint at;
        FrameSize size;  // 0: its own
    } cases[] = {
        {CR_BODY_CHILD_SLIDER, {0, pa - 48}, {h, pb - pa + 32}},
        {CR_BODY_CHILD_MARKER, {h - 32, pa - 32}, {32, pb - pa}},
        {CR_BODY_CHILD_LABEL, {h - 144, pa + 82}, {0, 0}},
    };
    for (const auto& c : cases) {
        const Placed p = placed(FrameGetChild(m_page, c.child));
        EXPECT_NEAR(p.at.x, c.at.x, 0.01f) << c.child;
        EXPECT_NEAR(p.at.y, c.at.y, 0.01f) << c.child;
        if (c.size.w) {
            EXPECT_NEAR(p.size.w, c.size.w, 0.01f) << c.child;
            EXPECT_NEAR(p.size.h, c.size.h, 0.01f) << c.child;
        }
        EXPECT_GE(p.at.x, 0) << c.child;
        EXPECT_LE(p.at.x + p.size.w, page.size.w + 0.01f) << c.child;
        EXPECT_GE(p.at.y, 0) << c.child;
        EXPECT_LE(p.at.y + p.size.h, page.size.h) << c.child;
    }
    EXPECT_FLOAT_EQ(FrameGetOpacity(Slider()), 1.0f);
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

// The slider's look: it asks for a 16-wide track and a 32-high thumb as
// wide as half the screen; the thumb is the track art in three quads (a
// 16-pixel cap, a stretched middle and the art's 87-pixel right end) whose
// texture wobbles sideways with the time the page was drawn; the gradient
// band runs 16 wide up the marker's column; a move of the slider plays the
// page's sound.
TEST_F(UiCrBodyScale, TheSliderLooksLikeAWobblingTrackBesideTheGradient) {
    // The art, in an archive of the process's (opened and closed outside
    // the interface's context).
    struct Art {
        Art(PropContext* process, PropContext* ui) : process(process), ui(ui) {
            PropContextSet(process);
            open = archive.Open();
            PropContextSet(ui);
        }
        ~Art() {
            PropContextSet(process);
            archive.Close();
            PropContextSet(ui);
        }
        TestArchive archive;
        PropContext *process, *ui;
        bool open = false;
    } art(m_previous, UiFixture::m_context);
    ASSERT_TRUE(art.open);
    MdlTestPutArchive(CR_BODY_TRACK_FILE_ID, MdlTestSolidTga(128, 32, 0xFF808080), 0);
    MdlTestPutArchive(CR_BODY_GRADIENT_FILE_ID, MdlTestSolidTga(256, 256, 0xFF408040), 0);
    FrameSize root{0, 0};
    FrameGetMetrics(0, nullptr, &root, nullptr, nullptr);

    CtlSliderMetrics metrics{};
    FrameSendMsg(Slider(), CTL_SLIDER_MSG_METRICS, nullptr, &metrics);
    EXPECT_FLOAT_EQ(metrics.trackThickness, 16);
    EXPECT_FLOAT_EQ(metrics.thumbHeight, 32);
    EXPECT_FLOAT_EQ(metrics.thumbWidth, root.w / 2);

    Frames(-0.5f, 0.5f);
    HGrModel track = nullptr;
    for (unsigned layer = 0; layer < 8 && !track; ++layer) {
        const HGrModel* models = nullptr;
        const unsigned count = FrameContentGetModels(Slider(), layer, &models);
        for (unsigned i = 0; i < count; ++i)
            if (GrTestModelIndices(models[i]).size() == 18)
                track = models[i];
    }
    ASSERT_TRUE(track) << "the thumb draws the track art";
    const std::vector<float> v = GrTestModelVertices(track);
    ASSERT_EQ(v.size(), 8u * 5);
    const float width = v[35] - v[0];
    EXPECT_FLOAT_EQ(width, root.w / 2);
    const float xs[4] = {0, 16, width - 87, width}, us[4] = {0, 16.0f / 128, 1 - 87.0f / 128, 1};
    for (unsigned column = 0; column < 4; ++column)
        for (unsigned row = 0; row < 2; ++row) {
            const float* vertex = &v[(column * 2 + row) * 5];
            EXPECT_FLOAT_EQ(vertex[0] - v[0], xs[column]) << column;
            EXPECT_FLOAT_EQ(vertex[3], us[column]) << column;
        }

    // Twelve frames of a tenth of a second so far, one more now.
    Frame(0.1f);
    const std::vector<GrMatrix> moved = GrTestModelTextureTransforms(track);
    ASSERT_FALSE(moved.empty());
    EXPECT_NEAR(moved[0].m[0][3], std::sin(1.3f * 5.737337f) * 0.011021f, 1e-5f);

    // The band: 16 wide, in the middle of the marker's 32-wide column.
    bool band = false;
    for (unsigned layer = 0; layer < 8; ++layer) {
        const HGrModel* models = nullptr;
        const unsigned count = FrameContentGetModels(m_page, layer, &models);
        for (unsigned i = 0; i < count; ++i) {
            const std::vector<float> b = GrTestModelVertices(models[i]);
            if (b.empty())
                continue;
            float x0 = b[0], x1 = b[0];
            for (size_t at = 0; at + 2 < b.size(); at += b.size() / 4) {
                x0 = std::fmin(x0, b[at]);
                x1 = std::fmax(x1, b[at]);
            }
            band |= x1 - x0 == 16;
        }
    }
    EXPECT_TRUE(band) << "the gradient band is drawn";

    SndTestReset();
    FrameNotifyInternal(FrameFromId(Slider()), CTL_SLIDER_NOTIFY_CHANGED, reinterpret_cast<void*>(intptr_t(3)),
                        nullptr);
    EXPECT_EQ(SndGetState().plays, 1u);
}

}  // namespace
