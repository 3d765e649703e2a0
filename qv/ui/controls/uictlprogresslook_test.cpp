// The progress looks on a started frame system: the action bar's layers
// (fill by skin, the previous skin fading out, text, border, flashes),
// their alphas over time and with the frame's opacity, and the insets and
// heights of all four looks.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/controls/ctlprogress.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "qv/ui/controls/uictlprogress.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uitest.h"

namespace {

class UiCtlProgressLook : public UiFixture {
protected:
    uint32_t ActionBar(uint32_t skin, uint32_t curr, FrameSize size = {300, 20}, uint32_t styles = 0) {
        const uint32_t bar = MakeChild(UiCtlProgressActionProc, styles, size);
        FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_MAX, reinterpret_cast<void*>(uintptr_t(100)), nullptr);
        FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CURR, reinterpret_cast<void*>(uintptr_t(curr)), nullptr);
        Send(bar, UI_CTL_PROGRESS_MSG_ACTION_SKIN, skin);
        Redraw();
        return bar;
    }
    static void Send(uint32_t bar, uint32_t msgId, uintptr_t value) {
        FrameSendMsg(bar, msgId, reinterpret_cast<void*>(value), nullptr);
    }
    // The alphas of a layer's models (empty: nothing there).
    static std::vector<unsigned> Alphas(uint32_t bar, unsigned layer) {
        std::vector<unsigned> alphas;
        for (HGrModel model : UiTestLayerModels(bar, layer))
            alphas.push_back(GrTestModelAlpha(model));
        return alphas;
    }
    // The art a layer's first model shows.
    static std::u16string Art(uint32_t bar, unsigned layer) {
        const std::vector<HGrModel> models = UiTestLayerModels(bar, layer);
        if (models.empty())
            return u"(none)";
        const GrTestMaterial material = GrTestModelMaterial(models[0]);
        return material.textures.empty() ? u"(no texture)" : material.textures[0];
    }
    // The image a layer's fill shows: its page of the look's image list
    // (each image of these lists is a page of its own).
    static std::u16string Fill(uint32_t bar, unsigned layer = 4) {
        return Art(bar, layer);
    }
};

TEST_F(UiCtlProgressLook, TheActionBarDrawsItsSkinTextAndBorderInTheirLayers) {
    const uint32_t bar = ActionBar(1, 50, {300, 20}, CTL_PROGRESS_STYLE_TEXT_PERCENT);
    // One model of the skins' shared image list spanning the client
    // rectangle (the bar less its insets of 4 and 2), in render group 6.
    const std::vector<HGrModel> fill = UiTestLayerModels(bar, 4);
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_EQ(UiTestModelBounds(fill[0]), (UiTestExtent{0, 0, 292, 16}));
    EXPECT_EQ(Art(bar, 8), UiTestArtName(205424));
    EXPECT_EQ(UiTestModelBounds(UiTestLayerModels(bar, 8)[0]), (UiTestExtent{-3, -3, 296, 18}));
    EXPECT_FALSE(UiTestLayerModels(bar, 6).empty()) << "the text";
    EXPECT_TRUE(UiTestLayerModels(bar, 5).empty()) << "no fade from no skin";
    EXPECT_TRUE(UiTestLayerModels(bar, 9).empty()) << "no flash";
    // Each skin its own image, the same for every bar.
    const uint32_t other = ActionBar(1, 10);
    EXPECT_EQ(Fill(other), Fill(bar));
    std::vector<std::u16string> images;
    for (uint32_t skin : {0, 1, 2, 3}) {
        Send(other, UI_CTL_PROGRESS_MSG_ACTION_SKIN, skin);
        Redraw();
        images.push_back(Fill(other));
    }
    EXPECT_EQ(images, (std::vector<std::u16string>{UiTestArtName(205419), UiTestArtName(205420),
                                                   UiTestArtName(205421), UiTestArtName(205422)}));
    // 4 a solid fill of two colours.
    Send(bar, UI_CTL_PROGRESS_MSG_ACTION_SKIN, 4);
    Redraw();
    const std::vector<HGrModel> solid = UiTestLayerModels(bar, 4);
    ASSERT_EQ(solid.size(), 2u);
    EXPECT_EQ(UiTestModelBounds(solid[0]), (UiTestExtent{0, 0, 146, 16}));
    EXPECT_EQ(UiTestModelBounds(solid[1]), (UiTestExtent{146, 0, 292, 16}));
    EXPECT_ASSERT(Send(bar, UI_CTL_PROGRESS_MSG_ACTION_SKIN, 5), "skin <= UI_CTL_PROGRESS_ACTION_SKINS");

    // Insets and height: a text line and 2.
    EXPECT_EQ(FrameCalcSize(bar, {120, 0}).h, FrameGetFontHeight(bar) + 2 + 4);
}

TEST_F(UiCtlProgressLook, SkinsCrossFadeAndFlashesRiseAndFall) {
    const uint32_t bar = ActionBar(1, 50);
    Send(bar, UI_CTL_PROGRESS_MSG_ACTION_SKIN, 2);
    Redraw();
    // The previous skin fades out over 0.3 s on a smoothstep.
    struct Step {
        float tick;
        std::vector<unsigned> previous;
    } fade[] = {{0, {255}}, {0.15f, {128}}, {0.15f, {}}};
    for (const Step& s : fade) {
        Tick(s.tick);
        Redraw();
        EXPECT_EQ(Alphas(bar, 5), s.previous) << s.tick;
    }
    // To or from the solid fill: at once.
    Send(bar, UI_CTL_PROGRESS_MSG_ACTION_SKIN, 4);
    Redraw();
    EXPECT_TRUE(Alphas(bar, 5).empty());
    Send(bar, UI_CTL_PROGRESS_MSG_ACTION_SKIN, 0);
    Redraw();
    EXPECT_TRUE(Alphas(bar, 5).empty());

    // Flash 0 rises over 0.2 s and falls over 1 s; a second one, even of
    // the other kind, starts again from 0.
    Send(bar, UI_CTL_PROGRESS_MSG_ACTION_FLASH_0, 0);
    Redraw();
    EXPECT_EQ(Art(bar, 9), UiTestArtName(205423));
    EXPECT_EQ(Alphas(bar, 9), std::vector<unsigned>{0});
    Tick(0.1f);
    EXPECT_EQ(Alphas(bar, 9), std::vector<unsigned>{128});
    Tick(0.1f);
    EXPECT_EQ(Alphas(bar, 9), std::vector<unsigned>{255});
    Send(bar, UI_CTL_PROGRESS_MSG_ACTION_FLASH_1, 0);
    Redraw();
    EXPECT_EQ(Art(bar, 9), UiTestArtName(205425));
    EXPECT_EQ(Alphas(bar, 9), std::vector<unsigned>{0}) << "restarted";
    Tick(0.7f);
    EXPECT_EQ(Alphas(bar, 9), std::vector<unsigned>{128});
    Tick(0.5f);
    Redraw();
    EXPECT_TRUE(Alphas(bar, 9).empty()) << "ended";

    // The frame's opacity scales every model the bar put into a layer.
    FrameSetOpacity(bar, 0.5f);
    EXPECT_EQ(Alphas(bar, 4), std::vector<unsigned>{128});
    EXPECT_EQ(Alphas(bar, 8), std::vector<unsigned>{128});
}

TEST_F(UiCtlProgressLook, AVerticalActionBarIsBuiltTurnedAndShowsNoText) {
    const uint32_t bar = ActionBar(0, 100, {20, 300}, CTL_PROGRESS_STYLE_TEXT_PERCENT);
    // The client rectangle 12 x 296 turned: {0, -12, 296, 0}; the fill
    // runs along its length, its image cut at the far end.
    const std::vector<HGrModel> fill = UiTestLayerModels(bar, 4);
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_EQ(UiTestModelBounds(fill[0]), (UiTestExtent{0, -12, 296, 0}));
    EXPECT_TRUE(UiTestLayerModels(bar, 6).empty());
    EXPECT_EQ(UiTestLayerModels(bar, 8).size(), 1u) << "the border";
}

// Built turned, the models are turned back into the bar where the frame
// shows them, and stay there when the bar moves; a horizontal bar's too.
TEST_F(UiCtlProgressLook, BarsDrawInPlaceAndMoveWithTheirFrame) {
    struct Case {
        FrameSize size;
        uint32_t curr;
    } cases[] = {{{20, 300}, 100}, {{20, 300}, 30}, {{300, 20}, 30}};
    for (const Case& c : cases) {
        const uint32_t bar = ActionBar(0, c.curr, c.size);
        const bool vertical = c.size.h > c.size.w;
        SCOPED_TRACE(testing::Message() << c.size.w << "x" << c.size.h << " " << c.curr);
        for (FramePoint at : {FramePoint{0, 0}, FramePoint{37, 53}}) {
            FrameMove(bar, at);
            Redraw();
            const FrameRectF client = FrameGetClientRect(bar);
            const std::vector<HGrModel> fill = UiTestLayerModels(bar, 4);
            ASSERT_EQ(fill.size(), 1u);
            // What the fill was built on: along x, on the turned rectangle
            // (y from -width to 0) when vertical.
            const UiTestExtent built = UiTestModelBounds(fill[0]);
            const UiTestExtent placed = UiTestModelPlacedBounds(fill[0]);
            if (vertical) {
                EXPECT_EQ(placed, (UiTestExtent{client.x0 - built.y1, client.y0 + built.x0, client.x0 - built.y0,
                                                client.y0 + built.x1}));
                EXPECT_EQ(placed.x0, client.x0);
                EXPECT_EQ(placed.x1, client.x1);
                EXPECT_EQ(placed.y0, client.y0) << "fills from the bottom";
                if (c.curr == 100)
                    EXPECT_EQ(placed.y1, client.y1);
            } else {
                EXPECT_EQ(placed, (UiTestExtent{client.x0 + built.x0, client.y0 + built.y0, client.x0 + built.x1,
                                                client.y0 + built.y1}));
            }
            // The border stands around the bar on every side.
            const UiTestExtent border = UiTestModelPlacedBounds(UiTestLayerModels(bar, 8).at(0));
            EXPECT_LT(border.x0, client.x0);
            EXPECT_LT(border.y0, client.y0);
            EXPECT_GT(border.x1, client.x1);
            EXPECT_GT(border.y1, client.y1);
        }
        FrameDestroy(bar);
    }
}

TEST_F(UiCtlProgressLook, EachLookHasItsInsetsAndHeight) {
    struct Case {
        FrameProc proc;
        uint32_t styles;
        FrameRectF insets;
        float height;  // without the insets; 0: a text line and 2
    } cases[] = {
        {UiCtlProgressActionProc, 0, {4, 2, 4, 2}, 0},
        {UiCtlProgressColorProc, 0, {2, 2, 2, 2}, 0},
        {UiCtlProgressStatProc, 0, {2, 2, 2, 2}, 0},
        {UiCtlProgressStatProc, 0x10000, {0, 0, 0, 0}, 0},
        {UiCtlProgressSmoothProc, 0, {0, 0, 0, 0}, 3 * FrameGetUiScale()},
    };
    for (const Case& c : cases) {
        const uint32_t bar = MakeChild(c.proc, c.styles, {200, 40});
        SCOPED_TRACE(testing::Message() << bar);
        const FrameRectF frame = FrameGetFrameRect(bar), client = FrameGetClientRect(bar);
        EXPECT_EQ(client.x0 - frame.x0, c.insets.x0);
        EXPECT_EQ(client.y0 - frame.y0, c.insets.y0);
        EXPECT_EQ(frame.x1 - client.x1, c.insets.x1);
        EXPECT_EQ(frame.y1 - client.y1, c.insets.y1);
        const float height = c.height ? c.height : FrameGetFontHeight(bar) + 2;
        EXPECT_EQ(FrameCalcSize(bar, {120, 0}).h, height + c.insets.y0 + c.insets.y1);
        FrameDestroy(bar);
    }
}

class UiCtlProgressStatLook : public UiCtlProgressLook {
protected:
    uint32_t StatBar(uint32_t styles = 0, FrameSize size = {200, 24}) {
        const uint32_t bar = MakeChild(UiCtlProgressStatProc, styles, size);
        FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_MAX, reinterpret_cast<void*>(uintptr_t(100)), nullptr);
        FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CURR, reinterpret_cast<void*>(uintptr_t(50)), nullptr);
        Redraw();
        return bar;
    }
    // The fill after a skin and colour id, once any fade has ended: its
    // image, or "solid" for the two-colour fill.
    std::u16string FillOf(uint32_t bar, uint32_t skin, uint32_t colorId) {
        Send(bar, UI_CTL_PROGRESS_MSG_STAT_SKIN, skin);
        Send(bar, UI_CTL_PROGRESS_MSG_STAT_COLOR_ID, colorId);
        Tick(1);
        Redraw();
        return UiTestLayerModels(bar, 4).size() == 2 ? u"solid" : Fill(bar);
    }
    // The left edges of the models of layer 8 that are `width` wide (the
    // arrows, laid on whole pixels).
    static std::vector<float> ArrowEdges(uint32_t bar, float width) {
        std::vector<float> edges;
        for (HGrModel model : UiTestLayerModels(bar, 8)) {
            const UiTestExtent e = UiTestModelBounds(model);
            if (std::abs(e.x1 - e.x0 - width) <= 1)
                edges.push_back(e.x0);
        }
        return edges;
    }
};

TEST_F(UiCtlProgressStatLook, SkinAndTeamColourPickTheFill) {
    const uint32_t bar = StatBar();
    // Without a team colour: skins 0-8 each their own image, 9 solid.
    std::vector<std::u16string> seen;
    for (uint32_t skin = 0; skin <= 8; ++skin) {
        seen.push_back(FillOf(bar, skin, 8));
        EXPECT_NE(seen.back(), u"solid") << skin;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.back()), 1) << skin;
    }
    EXPECT_EQ(seen[7], UiTestArtName(205434)) << "skin 7 takes the fill after the marker's";
    EXPECT_EQ(seen[8], UiTestArtName(205436));
    EXPECT_EQ(FillOf(bar, 9, 8), u"solid");
    // The marker's image is none of the skins'.
    Send(bar, UI_CTL_PROGRESS_MSG_STAT_MARKER, 30);
    Redraw();
    const std::u16string marker = Fill(bar, 5);
    EXPECT_EQ(marker, UiTestArtName(205433));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), marker), 0);
    EXPECT_EQ(UiTestModelBounds(UiTestLayerModels(bar, 5)[0]).x1, 196.0f);
    // At or past the maximum no marker: whatever a server sends.
    for (uint32_t value : {100u, 0xFFFFFFFEu}) {
        Send(bar, UI_CTL_PROGRESS_MSG_STAT_MARKER, value);
        Redraw();
        EXPECT_TRUE(UiTestLayerModels(bar, 5).empty()) << value;
    }
    // Team colours 0-7 on skin 5: eight fills of their own; on any other
    // skin the solid fill.
    for (uint32_t color = 0; color < 8; ++color) {
        seen.push_back(FillOf(bar, 5, color));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.back()), 1) << color;
        EXPECT_EQ(FillOf(bar, 0, color), u"solid") << color;
    }
    EXPECT_ASSERT(Send(bar, UI_CTL_PROGRESS_MSG_STAT_SKIN, 10), "skin <= UI_CTL_PROGRESS_STAT_SKINS");
    EXPECT_ASSERT(Send(bar, UI_CTL_PROGRESS_MSG_STAT_COLOR_ID, 9), "colorId <= COLOR_IDS");
}

TEST_F(UiCtlProgressStatLook, OnlyTexturedFillsFadeAndAPlainBarIsFaint) {
    const uint32_t bar = StatBar();
    FillOf(bar, 0, 8);
    Send(bar, UI_CTL_PROGRESS_MSG_STAT_SKIN, 1);
    Redraw();
    struct Step {
        float tick;
        std::vector<unsigned> previous;
    } steps[] = {{0, {255}}, {0.1f, {128}}, {0.1f, {}}};
    for (const Step& s : steps) {
        Tick(s.tick);
        Redraw();
        EXPECT_EQ(Alphas(bar, 5), s.previous) << s.tick;
    }
    // To and from the solid fill at once.
    for (uint32_t skin : {9, 2}) {
        Send(bar, UI_CTL_PROGRESS_MSG_STAT_SKIN, skin);
        Redraw();
        EXPECT_TRUE(Alphas(bar, 5).empty()) << skin;
    }
    // A plain bar: no fade, every model at alpha 60; a flash of both bits.
    const uint32_t plain = StatBar(UI_CTL_PROGRESS_STAT_STYLE_PLAIN);
    FillOf(plain, 0, 8);
    Send(plain, UI_CTL_PROGRESS_MSG_STAT_SKIN, 1);
    Send(plain, UI_CTL_PROGRESS_MSG_STAT_FLASH_0, 1);
    Send(plain, UI_CTL_PROGRESS_MSG_STAT_FLASH_1, 7);
    Redraw();
    EXPECT_TRUE(Alphas(plain, 5).empty());
    EXPECT_EQ(Alphas(plain, 4), std::vector<unsigned>{60});
    EXPECT_EQ(Alphas(plain, 6), std::vector<unsigned>{60});
    EXPECT_EQ(Art(plain, 9), UiTestArtName(205441));
    Send(plain, UI_CTL_PROGRESS_MSG_STAT_FLASH_0, 0);
    Redraw();
    EXPECT_EQ(Art(plain, 9), UiTestArtName(205440));
    EXPECT_EQ(Art(plain, 6), UiTestArtName(205438));
    EXPECT_EQ(UiTestModelBounds(UiTestLayerModels(plain, 6)[0]), (UiTestExtent{-2, -2, 198, 22}));
    // The wide border reaches 7 past the ends of a bar without insets.
    const uint32_t wide = StatBar(UI_CTL_PROGRESS_STAT_STYLE_WIDE_BORDER);
    EXPECT_EQ(Art(wide, 6), UiTestArtName(205437));
    EXPECT_EQ(UiTestModelBounds(UiTestLayerModels(wide, 6)[0]), (UiTestExtent{-7, -2, 207, 26}));
}

TEST_F(UiCtlProgressStatLook, ArrowsStopAtTheEdgeAndKeepClearOfTheWidestText) {
    const uint32_t bar = StatBar(CTL_PROGRESS_STYLE_TEXT_COUNT, {300, 24});
    const float h = FrameGetFontHeight(bar), w = h * 10 / 16;
    FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CURR, reinterpret_cast<void*>(uintptr_t(100)), nullptr);
    Send(bar, UI_CTL_PROGRESS_MSG_STAT_ARROWS, 2);
    Redraw();
    const std::vector<float> wideText = ArrowEdges(bar, w);
    ASSERT_EQ(wideText.size(), 2u);
    EXPECT_GT(wideText[0], 148.0f + w) << "beside the text, right of the centre";
    EXPECT_NEAR(wideText[1] - wideText[0], w, 1);
    // "5 / 100" is narrower than "100 / 100": the arrows stay.
    FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CURR, reinterpret_cast<void*>(uintptr_t(5)), nullptr);
    Redraw();
    EXPECT_EQ(ArrowEdges(bar, w), wideText);
    // Falling arrows to the left; far more than fit stop inside the bar.
    Send(bar, UI_CTL_PROGRESS_MSG_STAT_ARROWS, uint32_t(-3));
    Redraw();
    const std::vector<float> left = ArrowEdges(bar, w);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_LT(left[0] + w, 148.0f);
    for (int32_t n : {1000, -1000, INT32_MIN}) {
        Send(bar, UI_CTL_PROGRESS_MSG_STAT_ARROWS, uint32_t(n));
        Redraw();
        for (float x : ArrowEdges(bar, w)) {
            EXPECT_GE(x, 0.0f) << n;
            EXPECT_LE(x + w, 296.0f) << n;
        }
    }
    Send(bar, UI_CTL_PROGRESS_MSG_STAT_ARROWS, 0);
    Redraw();
    EXPECT_TRUE(ArrowEdges(bar, w).empty());
}

// The arrow images are shared by the colour and stat looks: the last of
// the two to end frees them, in either order. (No bar of either look is
// made here, so the frame system leaves their classes alone.)
TEST_F(UiCtlProgressLook, TheArrowImagesOutliveEitherLookThatEndsFirst) {
    uintptr_t slot = 0;
    auto send = [&](FrameProc proc, uint32_t msgId) {
        FrameMsgHdr hdr{0, msgId, &slot, 0, 0, 0};
        proc(&hdr, nullptr, nullptr);
    };
    auto live = [] {
        const GrTestCounts c = GrTestObjectCounts();
        return c.textures + c.materials;
    };
    const unsigned base = live();
    // What each look holds alone, its own fills and the arrows.
    send(UiCtlProgressColorProc, FRAME_MSG_CLASS_REGISTER);
    const unsigned colorAlone = live() - base;
    send(UiCtlProgressColorProc, FRAME_MSG_CLASS_UNREGISTER);
    send(UiCtlProgressStatProc, FRAME_MSG_CLASS_REGISTER);
    const unsigned statAlone = live() - base;
    send(UiCtlProgressStatProc, FRAME_MSG_CLASS_UNREGISTER);
    EXPECT_EQ(live(), base);
    struct Order {
        FrameProc first, last;
        unsigned lastAlone;
    } orders[] = {{UiCtlProgressColorProc, UiCtlProgressStatProc, statAlone},
                  {UiCtlProgressStatProc, UiCtlProgressColorProc, colorAlone}};
    for (const Order& o : orders) {
        send(o.first, FRAME_MSG_CLASS_REGISTER);
        send(o.last, FRAME_MSG_CLASS_REGISTER);
        send(o.first, FRAME_MSG_CLASS_UNREGISTER);
        EXPECT_EQ(live() - base, o.lastAlone) << "the arrows stay with the other look";
        send(o.last, FRAME_MSG_CLASS_UNREGISTER);
        EXPECT_EQ(live(), base);
    }
    EXPECT_ASSERT(send(UiCtlProgressColorProc, FRAME_MSG_CLASS_UNREGISTER), "sm_referenceCount");
}

TEST_F(UiCtlProgressLook, AColourBarTintsItsFillAndBorderAndFadesBetweenColours) {
    const uint32_t bar = MakeChild(UiCtlProgressColorProc, 0, {200, 24});
    FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CURR, reinterpret_cast<void*>(uintptr_t(50)), nullptr);
    Redraw();
    auto color = [&](unsigned layer) {
        const std::vector<HGrModel> models = UiTestLayerModels(bar, layer);
        return models.empty() ? 0u : GrTestModelColor(models[0]);
    };
    EXPECT_EQ(color(4), 0xFFFFFFFFu);
    EXPECT_EQ(Art(bar, 8), UiTestArtName(198583));
    EXPECT_EQ(UiTestModelBounds(UiTestLayerModels(bar, 8)[0]), (UiTestExtent{-3, -3, 199, 23}));
    EXPECT_EQ(UiTestLayerModels(bar, 5).size(), 1u) << "the marker fill";
    const uint32_t fill = 0xFF0000FF, border = 0x80FF0000;
    FrameSendMsg(bar, UI_CTL_PROGRESS_MSG_COLOR_FILL, const_cast<uint32_t*>(&fill), nullptr);
    FrameSendMsg(bar, UI_CTL_PROGRESS_MSG_COLOR_BORDER, const_cast<uint32_t*>(&border), nullptr);
    struct Step {
        float tick;
        uint32_t fill, border;
    } steps[] = {{0.25f, 0xFF7F7FFF, 0xBFFF7F7F}, {0.25f, fill, border}};
    for (const Step& s : steps) {
        Tick(s.tick);
        EXPECT_EQ(color(4), s.fill);
        EXPECT_EQ(color(8), s.border);
    }
    // A new fill keeps its colour.
    FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CURR, reinterpret_cast<void*>(uintptr_t(70)), nullptr);
    Redraw();
    EXPECT_EQ(color(4), fill);
    // Once the fades have ended a tick changes nothing.
    Tick(1);
    Redraw();
    Tick(0.1f);
    EXPECT_EQ(FrameFromId(bar)->content.invalidLayers, 0u);
    // Arrows on a change only.
    Send(bar, UI_CTL_PROGRESS_MSG_COLOR_ARROWS, 2);
    EXPECT_EQ(FrameFromId(bar)->content.invalidLayers, 0x40u);
    Redraw();
    EXPECT_EQ(UiTestLayerModels(bar, 6).size(), 2u);
    Send(bar, UI_CTL_PROGRESS_MSG_COLOR_ARROWS, 2);
    EXPECT_EQ(FrameFromId(bar)->content.invalidLayers, 0u);
    EXPECT_ASSERT(Send(bar, UI_CTL_PROGRESS_MSG_COLOR_FILL, 0), "fillColor");
    EXPECT_ASSERT(Send(bar, UI_CTL_PROGRESS_MSG_COLOR_BORDER, 0), "borderColor");
}

TEST_F(UiCtlProgressLook, AThinBarFillsWholePixelsAndPulses) {
    const uint32_t bar = MakeChild(UiCtlProgressSmoothProc, 0, {101, 7});
    const float k = FrameGetUiScale();
    auto width = [&](unsigned layer) {
        const std::vector<HGrModel> models = UiTestLayerModels(bar, layer);
        if (models.empty())
            return -1.0f;
        const UiTestExtent e = UiTestModelBounds(models[0]);
        return e.x1 - e.x0;
    };
    struct Case {
        uint32_t curr, max;
        float pixels;  // the foreground's width in scaled pixels
    } cases[] = {{50, 100, std::round((std::round(101 / k) * k - 2 * k) * 0.5f / k)},
                 {250, 100, std::round(101 / k) - 2},
                 {0, 100, 0.001f},
                 {5, 0, 0.001f}};
    for (const Case& c : cases) {
        FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_MAX, reinterpret_cast<void*>(uintptr_t(c.max)), nullptr);
        FrameSendMsg(bar, CTL_PROGRESS_MSG_SET_CURR, reinterpret_cast<void*>(uintptr_t(c.curr)), nullptr);
        Redraw();
        EXPECT_NEAR(width(1), c.pixels * k, 1e-3f) << c.curr << " / " << c.max;
        EXPECT_EQ(width(0), std::round(101 / k) * k);
    }
    auto color = [&](unsigned layer) { return GrTestModelColor(UiTestLayerModels(bar, layer)[0]); };
    const uint32_t teal = 0xFF008080;
    FrameSendMsg(bar, UI_CTL_PROGRESS_MSG_SMOOTH_COLOR, const_cast<uint32_t*>(&teal), nullptr);
    EXPECT_EQ(color(1), teal);
    EXPECT_EQ(color(0), 0xFF000000u);
    Send(bar, UI_CTL_PROGRESS_MSG_SMOOTH_PULSE, 0);
    EXPECT_EQ(color(1), 0xFFFFFFFFu) << "a pulse lights it white";
    Tick(0.25f);
    const uint32_t settling = color(1);
    EXPECT_GT(settling & 0xFF0000, 0u);
    EXPECT_LT(settling & 0xFF0000, 0xFF0000u);
    for (int i = 0; i < 60; ++i)
        Tick(0.05f);
    EXPECT_EQ(color(1), teal) << "settled back";
    FrameSetOpacity(bar, 0.5f);
    EXPECT_EQ(color(0), 0x40000000u);
    EXPECT_EQ(color(1) >> 24, 0x40u);
}

}  // namespace
