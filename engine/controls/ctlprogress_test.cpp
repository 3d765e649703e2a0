/*
 * Runs progress bars under a logging skin and checks their values, notifications, drawing records
 * and geometry. Bar creates a bar and lays SkinProc over it; SkinProc writes what passes to the
 * global g_skin and hands the message on, so the bar still acts by itself. Time moves only through
 * Tick and drawing happens through Redraw, which makes the results exact. The log is shared by all
 * bars of a test, so the helpers empty it before what they measure.
 */
#include "engine/controls/ctlprogress.h"

#include <string>

#include "engine/controls/ctl.h"
#include "engine/controls/ctlnotifytest.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmatrix.h"
#include "engine/gr/grtransform.h"
#include "engine/text/text.h"

namespace {

// A skin laid over a bar: records what the bar asks to be drawn and the
// decoded texts it gets, and passes everything on.
struct SkinLog {
    std::vector<FrameRectF> fills;
    std::vector<std::u16string> texts;  // of the draw records, "-" for none
    std::vector<std::u16string> drawnTexts;
    int decoded = 0;
};
// Global because SkinProc is a plain function; with several bars alive, their entries land in the
// same log.
SkinLog g_skin;

int SkinProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case CTL_PROGRESS_MSG_DRAW: {
        auto* record = static_cast<const CtlProgressDrawRecord*>(msg);
        g_skin.texts.push_back(record->text ? record->text : u"-");
        break;
    }
    case CTL_PROGRESS_MSG_DRAW_TEXT:
        g_skin.drawnTexts.push_back(static_cast<const FrameMsgTextArgs*>(msg)->text);
        break;
    case FRAME_MSG_DRAW_CONTENT: {
        auto* draw = static_cast<const FrameMsgDraw*>(msg);
        // Other elements of the content are not fills and would spoil the count in Draw.
        if (draw->element == 1)
            g_skin.fills.push_back(draw->rect);
        break;
    }
    case FRAME_MSG_DECODED_TEXT:
        g_skin.decoded++;
        break;
    }
    // Passing on is essential: the bar's default drawing is what sends the later draw and text
    // messages that are logged here.
    return FrameDefProc(hdr, msg, out);
}

class CtlProgress : public CtlNotifyFixture {
protected:
    void TearDown() override {
        g_skin = {};
        CtlNotifyFixture::TearDown();
    }
    uint32_t Bar(uint32_t styles = 0, FrameSize size = {200, 20}) {
        uint32_t id = MakeChild(CtlProgressProc, styles, size);
        FrameSubclass(id, SkinProc, 0);
        // Cleared after the skin is on, so that messages sent while the bar was set up do not
        // count.
        g_skin = {};
        return id;
    }
    // Neither setter clamps, so a pair such as 150 of 100 is kept as given.
    void Set(uint32_t id, uint32_t curr, uint32_t max) {
        CtlSendValue74(id, max);
        CtlSendValue72(id, curr);
    }
    // Draws the bar afresh and returns the fill and the record's text.
    std::pair<FrameRectF, std::u16string> Draw(uint32_t id) {
        g_skin = {};
        FrameInvalidate(id);
        Redraw();
        // One redraw must give exactly one record and one fill. The emptiness check below keeps a
        // failure here from reading back() of an empty vector.
        EXPECT_EQ(g_skin.fills.size(), 1u);
        EXPECT_EQ(g_skin.texts.size(), 1u);
        if (g_skin.fills.empty() || g_skin.texts.empty())
            return {};
        return {g_skin.fills.back(), g_skin.texts.back()};
    }
    uintptr_t Curr(uint32_t id) { return CtlQueryValue70(id); }
};

TEST_F(CtlProgress, RunsToAnEndAndTellsItOnce) {
    uint32_t bar = Bar();
    EXPECT_EQ(Curr(bar), 0u);
    EXPECT_EQ(CtlQueryValue71(bar), 100u);
    CtlSendArgs73(bar, 10);
    // 19 ticks of 0.5 s at 10 per second give 95, short of the end; the next tick reaches 100 and
    // stops the bar.
    for (int i = 0; i < 19; ++i)
        Tick(0.5f);
    EXPECT_EQ(Curr(bar), 95u);
    EXPECT_TRUE(Take().empty());
    Tick(0.5f);
    EXPECT_EQ(Curr(bar), 100u);
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{bar, CTL_PROGRESS_NOTIFY_END, 0}}));
    // Reaching the end set the rate to 0, so later ticks neither move the bar nor notify again.
    Tick(0.5f);
    Tick(0.5f);
    EXPECT_TRUE(Take().empty());

    // Ticks shorter than an increment add up: 4 x 0.03 s at 10 per second.
    Set(bar, 0, 100);
    // The rate has to be sent again because the end cleared it; as it differs from 0, the
    // accumulated time restarts too.
    CtlSendArgs73(bar, 10);
    // Three ticks make 0.9 of an increment and leave curr alone; the fourth makes 1.2 and moves it
    // by 1.
    for (int i = 0; i < 3; ++i)
        Tick(0.03f);
    EXPECT_EQ(Curr(bar), 0u);
    Tick(0.03f);
    EXPECT_EQ(Curr(bar), 1u);

    // Counting down stops at 0; a rate of 0 stands still.
    Set(bar, 5, 100);
    // 5 - 4 = 1 after the first second; the second step is larger than what is left and ends at 0
    // instead of wrapping.
    CtlSendArgs73(bar, -4);
    Tick(1);
    EXPECT_EQ(Curr(bar), 1u);
    Tick(1);
    EXPECT_EQ(Curr(bar), 0u);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{CTL_PROGRESS_NOTIFY_END});
    CtlSendArgs73(bar, 0);
    Set(bar, 5, 100);
    Tick(10);
    EXPECT_EQ(Curr(bar), 5u);

    // Told more than its maximum, it stops on the next tick without moving.
    Set(bar, 150, 100);
    CtlSendArgs73(bar, 10);
    Tick(1);
    EXPECT_EQ(Curr(bar), 150u);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{CTL_PROGRESS_NOTIFY_END});
    EXPECT_ASSERT(FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_RATE, nullptr, nullptr),
                  "incrementsPerSecond");
    EXPECT_ASSERT(FrameSendMsg(bar, CTL_PROGRESS_MSG_GET_CURR, nullptr, nullptr), "curr");
}

TEST_F(CtlProgress, FillAndAutomaticTexts) {
    // Bars are 200 wide, so 50 of 200 fills 50 and 3 of 7 fills 200 x 3 / 7. A percent is applied
    // after the maximum: 40 percent of 200 sets curr to 80. With both text styles set the percent
    // form is expected.
    struct Case {
        uint32_t styles;
        uint32_t curr, max, percent;  // percent: message 75 when not 0
        float fillWidth;
        const char16_t* text;
    } cases[] = {
        {0, 50, 100, 0, 100, u"-"},
        {CTL_PROGRESS_STYLE_TEXT_PERCENT, 50, 200, 0, 50, u"25%"},
        {CTL_PROGRESS_STYLE_TEXT_PERCENT, 0, 0, 0, 0, u"0%"},  // nothing to do: empty
        {CTL_PROGRESS_STYLE_TEXT_PERCENT, 7, 0, 0, 0, u"0%"},
        {CTL_PROGRESS_STYLE_TEXT_PERCENT, 0, 200, 40, 80, u"40%"},
        {CTL_PROGRESS_STYLE_TEXT_COUNT, 3, 7, 0, 200.0f * 3 / 7, u"3 / 7"},
        {CTL_PROGRESS_AUTO_TEXT_STYLE_MASK, 1, 4, 0, 50, u"25%"},
        {0, 150, 100, 0, 200, u"-"},  // more than the maximum: full
        {CTL_PROGRESS_STYLE_TEXT_PERCENT, 0, 4000000000u, 50, 100, u"50%"},  // no wrap
    };
    for (const Case& t : cases) {
        uint32_t bar = Bar(t.styles);
        Set(bar, t.curr, t.max);
        if (t.percent)
            CtlSendValue75(bar, t.percent);
        auto [fill, text] = Draw(bar);
        EXPECT_FLOAT_EQ(fill.x0, 0);
        // A tolerance is needed because the width comes from a float fraction such as 3 / 7.
        EXPECT_NEAR(fill.x1, t.fillWidth, 0.001) << t.curr << "/" << t.max;
        EXPECT_FLOAT_EQ(fill.y1, 20);
        EXPECT_EQ(text, t.text) << t.curr << "/" << t.max;
        FrameDestroy(bar);
    }
}

TEST_F(CtlProgress, AVerticalBarFillsUpwardWithoutText) {
    uint32_t bar = Bar(CTL_PROGRESS_STYLE_TEXT_PERCENT, {20, 100});
    Set(bar, 25, 100);
    auto [fill, text] = Draw(bar);
    EXPECT_EQ((std::vector<float>{fill.x0, fill.y0, fill.x1, fill.y1}),
              (std::vector<float>{0, 0, 20, 25}));
    // The record still carries the text of a vertical bar; it is the default drawing that leaves
    // it out, so no text message follows.
    EXPECT_EQ(text, u"25%");
    EXPECT_TRUE(g_skin.drawnTexts.empty());
    // A horizontal bar draws its text when it is tall enough for it.
    uint32_t flat = Bar(CTL_PROGRESS_STYLE_TEXT_PERCENT, {200, 40});
    Draw(flat);
    EXPECT_EQ(g_skin.drawnTexts, std::vector<std::u16string>{u"0%"});
    // 0.8 of the font height is under the 0.85 that the drawing asks for, so the text is dropped
    // although the bar is horizontal.
    uint32_t thin = Bar(CTL_PROGRESS_STYLE_TEXT_PERCENT, {200, FrameGetFontHeight(bar) * 0.8f});
    Draw(thin);
    EXPECT_TRUE(g_skin.drawnTexts.empty());

    FrameRectF r{1, 2, 5, 30};
    EXPECT_TRUE(CtlProgressRectIsVertical(&r));
    CtlProgressRectRotate(&r);
    EXPECT_EQ((std::vector<float>{r.x0, r.y0, r.x1, r.y1}), (std::vector<float>{2, -5, 30, -1}));
    // After the turn r is 28 wide and 4 high, no longer vertical, so turning it again asserts.
    EXPECT_ASSERT(CtlProgressRectRotate(&r), "CtlProgressRectIsVertical(*rect)");
    // Here x0 is greater than x1, which makes the rectangle invalid.
    FrameRectF bad{5, 0, 1, 10};
    EXPECT_ASSERT(CtlProgressRectIsVertical(&bad), "MathRectIsValid(rect)");
}

// Models built on the turned rectangle are turned back into the bar: the
// turned corners land on the bar's own, and the world stays as it was.
TEST_F(CtlProgress, ModelsOfATurnedBarAreTurnedBack) {
    const FrameRectF bar{1, 2, 5, 30};
    FrameRectF turned = bar;
    CtlProgressRectRotate(&turned);
    // The fill models of two bars.
    HGrModel models[2] = {};
    // The models come from real draws: each bar is drawn once and the one model on its content
    // layer 4 is borrowed. The bars are not destroyed in this test, so the handles stay usable.
    for (HGrModel& model : models) {
        const uint32_t id = Bar();
        Set(id, 50, 100);
        Draw(id);
        const HGrModel* fill = nullptr;
        ASSERT_EQ(FrameContentGetModels(id, 4, &fill), 1u);
        model = fill[0];
    }
    // Starting from identity, the matrices read below contain the stored turn and nothing else.
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    CtlProgressDrawModels(2, models);
    const GrMatrix& world = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
    // This element would be -1 if the turn had stayed in the world transform.
    EXPECT_EQ(world.m[0][1], 0.0f) << "the world is left as it was";
    for (HGrModel model : models) {
        GrTransformPush(GR_TRANSFORM_WORLD);
        GrModelApplyTransform(model, 0);
        const GrMatrix& m = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
        // Applies the first two rows of the matrix, with translation, to a point at z = 0.
        auto place = [&](float x, float y) {
            return std::vector<float>{m.m[0][0] * x + m.m[0][1] * y + m.m[0][3],
                                      m.m[1][0] * x + m.m[1][1] * y + m.m[1][3]};
        };
        // The turned rectangle is (2, -5, 30, -1): (2, -5) lands on (5, 2) and (30, -1) on (1,
        // 30), two opposite corners of the bar.
        EXPECT_EQ(place(turned.x0, turned.y0), (std::vector<float>{bar.x1, bar.y0}));
        EXPECT_EQ(place(turned.x1, turned.y1), (std::vector<float>{bar.x0, bar.y1}));
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
    }
}

TEST_F(CtlProgress, ACodedTextIsDecodedOnceAndCleared) {
    uint32_t bar = Bar();
    const char16_t* coded = u"Loading";
    FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CODED, const_cast<char16_t*>(coded), nullptr);
    TextUpdate(0);
    // The same text a second time must not start another decoding, so the count stays at 1 after
    // both updates.
    FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CODED, const_cast<char16_t*>(coded), nullptr);
    TextUpdate(0);
    EXPECT_EQ(g_skin.decoded, 1);
    EXPECT_EQ(Draw(bar).second, u"Loading");
    g_skin.decoded = 0;
    // The bar keeps its coded text and registered for language messages when created, which is why
    // it can decode again without being given the text anew.
    FrameSetLanguage(2, 3);  // decoded again in the new language
    TextUpdate(0);
    EXPECT_EQ(g_skin.decoded, 1);
    FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CODED, nullptr, nullptr);
    // Null clears the decoded text as well, so the next record carries none.
    EXPECT_EQ(Draw(bar).second, u"-");
    // A bar with an automatic text takes no coded one.
    uint32_t percent = Bar(CTL_PROGRESS_STYLE_TEXT_PERCENT);
    EXPECT_ASSERT(FrameSendMsg(percent, CTL_PROGRESS_MSG_SET_CODED, const_cast<char16_t*>(coded),
                               nullptr),
                  "!(style & CTL_PROGRESS_AUTO_TEXT_STYLE_MASK)");
}

}  // namespace
