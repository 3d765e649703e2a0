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
        EXPECT_EQ(std::count(images.begin(), images.end(), images.back()), 1) << skin;
    }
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

}  // namespace
