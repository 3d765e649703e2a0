// The group header (its button, its name and what the parent hears) and
// the separator (insets, thickness and art by style).
#include <vector>

#include "base/rtl/array.h"
#include "engine/controls/ctl.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uitest.h"

namespace {

// Gathers what the header and separator tests share: a header ready to click, a click made of
// mouse events, and readers for the open state and for the notes the parent received.
class UiCtlGroup : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // The header's layout comes from the loaded forms, and the first test checks it, so they
        // must be in place before a header is created.
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    }
    uint32_t MakeHeader(uint32_t styles) {
        const uint32_t header = FrameCreate(m_parent, styles, 3, UiCtlGroupHeaderProc, &m_params);
        FrameSetPosition(header, {0, 0}, {200, 20});
        CtlTextBtnSetText(FrameGetChild(header, UI_CTL_GROUP_CHILD_NAME), u"Weapons", 7);
        Redraw();
        // Drops the notes that creation and naming may have raised, so a test's first
        // OpenedNotes() starts from nothing.
        Take();
        return header;
    }
    static uint32_t IsOpen(uint32_t header) {
        // Starts at a value that is neither 0 nor 1, so a header that leaves the result unwritten
        // fails either comparison.
        uint32_t open = 7;
        FrameSendMsg(header, UI_CTL_GROUP_MSG_GET_OPEN, nullptr, &open);
        return open;
    }
    // A press of a mouse button on the middle of a frame, as the event loop
    // hands it over, and its release.
    static void Click(uint32_t frameId, uint32_t button) {
        const FrameRectF r = FrameGetFrameRect(frameId);
        const FrameSize screen = FrameGetScreenSize();
        // Mouse events carry positions as fractions of the screen: a frame from x 0 to 200 on a
        // screen 1024 wide gives 100 / 1024, about 0.098.
        const float x = (r.x0 + r.x1) / 2 / screen.w, y = (r.y0 + r.y1) / 2 / screen.h;
        uint32_t handled = 0;
        EventDataMouse move{5, 0, x, y, 0, 0};
        EventHdr hdr{0, 0, sizeof move, &handled, nullptr};
        FrameMouseOnMove(&hdr, &move);
        // The press carries a mask with the button's bit set, 1 for button 0 and 2 for button 1;
        // the release carries 0 because nothing is held any more.
        EventDataMouse down{button, 0, x, y, 1u << button, 0};
        FrameMouseOnButtonDown(&hdr, &down);
        EventDataMouse up{button, 0, x, y, 0, 0};
        FrameMouseOnButtonUp(&hdr, &up);
    }
    // Take() hands over the notes gathered since the last call, so each list covers only the step
    // just made. Notes with other ids are dropped here and can't be read afterwards.
    std::vector<uintptr_t> OpenedNotes() {
        std::vector<uintptr_t> data;
        for (const CtlNote& n : Take())
            if (n.id == UI_CTL_GROUP_NOTIFY_OPENED)
                data.push_back(n.data);
        return data;
    }

    UiCtlGroupHeaderParams m_params{};
};

TEST_F(UiCtlGroup, TheButtonTheNameAndTheOwnerOpenAndCloseTheGroup) {
    const uint32_t header = MakeHeader(0);
    const uint32_t check = FrameGetChild(header, UI_CTL_GROUP_CHILD_OPEN);
    const uint32_t name = FrameGetChild(header, UI_CTL_GROUP_CHILD_NAME);
    ASSERT_TRUE(check && name);
    EXPECT_EQ(FrameGetFrameRect(check).x0 - FrameGetClientRect(header).x0, 2.0f)
        << "the form puts the button at the left";
    EXPECT_GT(FrameGetFrameRect(name).x0, FrameGetFrameRect(check).x1) << "and the name beside it";
    EXPECT_EQ(IsOpen(header), 0u);
    Click(check, 0);
    EXPECT_EQ(IsOpen(header), 1u);
    EXPECT_EQ(OpenedNotes(), (std::vector<uintptr_t>{1}));
    Click(name, 0);
    EXPECT_EQ(IsOpen(header), 0u);
    EXPECT_EQ(OpenedNotes(), (std::vector<uintptr_t>{0}));
    Click(name, 1);
    EXPECT_EQ(IsOpen(header), 0u) << "only button 0 toggles";
    EXPECT_TRUE(OpenedNotes().empty());
    // The state travels in the message pointer itself. The header is closed here, so the first 1
    // opens it, the second changes nothing and 0 closes it: three messages, two notes.
    for (uintptr_t state : {1, 1, 0}) {
        FrameSendMsg(header, UI_CTL_GROUP_MSG_SET_OPEN, reinterpret_cast<void*>(state), nullptr);
        EXPECT_EQ(IsOpen(header), state);
    }
    EXPECT_EQ(OpenedNotes(), (std::vector<uintptr_t>{1, 0})) << "the owner's changes are heard, not repeats";
    // The name, as decoded, and a new one.
    CArray<char16_t> decoded;
    FrameSendMsg(header, UI_CTL_GROUP_MSG_GET_NAME, nullptr, &decoded);
    ASSERT_GT(decoded.Count(), 0u);
    EXPECT_EQ(std::u16string(decoded.Ptr()), u"Weapons");
    // The two getters write through the result pointer and the setter reads the message pointer. A
    // null one has to raise the assertion that names it.
    EXPECT_ASSERT(FrameSendMsg(header, UI_CTL_GROUP_MSG_GET_OPEN, nullptr, nullptr), "isOpen");
    EXPECT_ASSERT(FrameSendMsg(header, UI_CTL_GROUP_MSG_GET_NAME, nullptr, nullptr), "decodedName");
    EXPECT_ASSERT(FrameSendMsg(header, UI_CTL_GROUP_MSG_SET_NAME, nullptr, nullptr), "codedName");
    FrameDestroy(header);
}

TEST_F(UiCtlGroup, AFixedHeaderShowsNoButtonAndIgnoresClicks) {
    const uint32_t header = MakeHeader(UI_CTL_GROUP_STYLE_FIXED);
    const uint32_t name = FrameGetChild(header, UI_CTL_GROUP_CHILD_NAME);
    EXPECT_FALSE(FrameIsShown(FrameGetChild(header, UI_CTL_GROUP_CHILD_OPEN)));
    // The click goes to the name, since the button is hidden; without the fixed style the same
    // click would toggle the group.
    Click(name, 0);
    EXPECT_EQ(IsOpen(header), 0u);
    EXPECT_TRUE(OpenedNotes().empty());
    FrameDestroy(header);
}

// Insets and thickness by style and UI scale.
TEST_F(UiCtlGroup, SeparatorInsetsAndThicknessFollowStyleAndScale) {
    const struct {
        uint32_t styles;
        FrameRectF insets;  // at scale 1
        FrameSize size;     // measured at scale 1
    } cases[] = {
        {0, {0, 3, 0, 4}, {0, 1}},
        {UI_CTL_SEPARATOR_STYLE_VERTICAL, {3, 0, 3, 0}, {1, 0}},
        {UI_CTL_SEPARATOR_STYLE_BAR, {0, 0, 0, 0}, {0, 12}},
        {UI_CTL_SEPARATOR_STYLE_BAR | UI_CTL_SEPARATOR_STYLE_VERTICAL, {0, 0, 0, 0}, {12, 0}},
    };
    // The interface's scale levels change how many UI pixels a screen
    // pixel is.
    const int level = FrameGetUiScaleLevel();
    FrameSetWindowSize(1600, 1200);
    // The expected values are multiplied by the current scale, so they would also hold if both
    // rounds ran at the same one. Checking this list at the end proves the scale did change.
    std::vector<float> scales;
    for (int scaleLevel : {0, -5}) {  // UI scale 1 and 2
        FrameSetUiScale(scaleLevel);
        scales.push_back(FrameGetUiScale());
        for (const auto& c : cases) {
            const uint32_t id = FrameCreate(m_parent, c.styles, 1, UiCtlSeparatorProc, nullptr);
            const FrameRectF insets = FrameGetClientInsets(id);
            // At scale 2 the plain rule's insets {0, 3, 0, 4} become {0, 6, 0, 8} and its measured
            // height of 1 becomes 2.
            EXPECT_EQ(insets.x0, c.insets.x0 * FrameGetUiScale()) << c.styles;
            EXPECT_EQ(insets.y0, c.insets.y0 * FrameGetUiScale()) << c.styles;
            EXPECT_EQ(insets.x1, c.insets.x1 * FrameGetUiScale()) << c.styles;
            EXPECT_EQ(insets.y1, c.insets.y1 * FrameGetUiScale()) << c.styles;
            FrameSize size{};
            FrameMsgMeasure measure{100, 100, &size};
            FrameSendInternal(FrameFromId(id), FRAME_MSG_MEASURE, &measure, nullptr);
            EXPECT_EQ(size.w, c.size.w * FrameGetUiScale()) << c.styles;
            EXPECT_EQ(size.h, c.size.h * FrameGetUiScale()) << c.styles;
            FrameDestroy(id);
        }
    }
    // Scale and window size outlive the separators, so both are put back. The checks above are all
    // EXPECT_, which don't leave the test, so a failure still gets here.
    FrameSetUiScale(level);
    FrameSetWindowSize(1024, 768);
    EXPECT_EQ(scales, (std::vector<float>{1, 2}));
}

TEST_F(UiCtlGroup, SeparatorsLayTheirArtByStyle) {
    const uint32_t rule = FrameCreate(m_parent, 0, 1, UiCtlSeparatorProc, nullptr);
    FrameSetPosition(rule, {0, 0}, {100, 8});
    const uint32_t second = FrameCreate(m_parent, UI_CTL_SEPARATOR_STYLE_SECOND, 2, UiCtlSeparatorProc, nullptr);
    FrameSetPosition(second, {0, 20}, {100, 8});
    const uint32_t bar = FrameCreate(m_parent, UI_CTL_SEPARATOR_STYLE_BAR, 3, UiCtlSeparatorProc, nullptr);
    FrameSetPosition(bar, {0, 40}, {100, 12});
    const uint32_t vertical = FrameCreate(m_parent, UI_CTL_SEPARATOR_STYLE_VERTICAL, 4, UiCtlSeparatorProc, nullptr);
    // The two insets take 3 each times the scale, so the added 6 is what stays as client width: 12
    // - 6 at scale 1, 18 - 12 at scale 2.
    FrameSetPosition(vertical, {200, 0}, {6 + 6 * FrameGetUiScale(), 200});
    Redraw();
    auto only = [](uint32_t id) {
        const std::vector<HGrModel> models = UiTestLayerModels(id, 0);
        EXPECT_EQ(models.size(), 1u) << id;
        return models.empty() ? HGrModel(nullptr) : models[0];
    };
    auto art = [](HGrModel m) { return GrTestModelMaterial(m).textures.at(0); };
    EXPECT_EQ(art(only(rule)), UiTestArtName(143760));
    EXPECT_EQ(art(only(second)), UiTestArtName(329728));
    EXPECT_EQ(art(only(bar)), UiTestArtName(294789));
    // The bar has no insets, so its client is 100 wide and its art should span x -7 to 108.
    const UiTestExtent barExtent = UiTestModelBounds(only(bar));
    const FrameRectF barClient = FrameGetClientRect(bar);
    EXPECT_EQ(barExtent.x0, -7.0f) << "7 beyond the left edge";
    EXPECT_EQ(barExtent.x1, barClient.x1 - barClient.x0 + 8) << "8 beyond the right edge";
    // The vertical rule runs down the frame's height: its texture's u (the
    // rule's length) goes with y, its v (across the rule) against x.
    const HGrModel v = only(vertical);
    const FrameRectF client = FrameGetClientRect(vertical);
    const UiTestExtent extent = UiTestModelBounds(v);
    EXPECT_EQ(extent, (UiTestExtent{0, 0, client.x1 - client.x0, client.y1 - client.y0}));
    EXPECT_EQ(art(v), UiTestArtName(143760));
    const std::vector<float> q = GrTestModelVertices(v);
    // Four corners of five floats each: x, y, one value not looked at here, u and v.
    ASSERT_EQ(q.size(), 20u);
    for (size_t i = 0; i < q.size(); i += 5) {
        EXPECT_EQ(q[i + 3], q[i + 1] / (client.y1 - client.y0)) << "u along the height";
        // Corners at x 0 get v 0.25 and those on the far side get 0, so a quarter of the texture's
        // v range lies across the rule.
        EXPECT_EQ(q[i + 4], q[i] == 0 ? 0.25f : 0.0f) << "v across, from the far edge";
    }
    const uint32_t verticalBar = FrameCreate(m_parent, UI_CTL_SEPARATOR_STYLE_BAR | UI_CTL_SEPARATOR_STYLE_VERTICAL, 5,
                                             UiCtlSeparatorProc, nullptr);
    FrameSetPosition(verticalBar, {300, 0}, {12, 200});
    Redraw();
    const UiTestExtent vb = UiTestModelBounds(only(verticalBar));
    const FrameRectF vbClient = FrameGetClientRect(verticalBar);
    EXPECT_EQ(vb.y0, -7.0f) << "7 before its start";
    EXPECT_EQ(vb.y1, vbClient.y1 - vbClient.y0 + 8) << "8 beyond its end";
    FrameDestroy(verticalBar);
    FrameDestroy(rule);
    FrameDestroy(second);
    FrameDestroy(bar);
    FrameDestroy(vertical);
}

}  // namespace
