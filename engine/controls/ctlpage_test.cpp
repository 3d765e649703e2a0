/*
 * Drives page controls through the frame system and checks which page shows, what the parent hears
 * and where tabs and pages land. The fixture makes a parent, Control lays ControlSkin over a page
 * control, and Add puts pages into it. ControlSkin answers the metrics message and so pushes
 * TabSkin on the tabs, which measure themselves from g_tabWidth; layouts thus follow from numbers
 * the tests choose. The names the helpers give to frames matter, since Selects finds its entries
 * in g_frmLog by them.
 */
#include "engine/controls/ctlpage.h"

#include <map>
#include <string>
#include <vector>

#include "engine/frame/frametest.h"

namespace {

// Tabs measure as wide as the test says for their page, without the
// button's own insets.
std::map<int32_t, float> g_tabWidth;
int TabSkin(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_CLIENT_INSETS) {
        *static_cast<FrameRectF*>(out) = {0, 0, 0, 0};
        return 0;
    }
    if (hdr->msgId == FRAME_MSG_MEASURE) {
        // Inverting the child code gives the page code back: the tab of page 2 has code -3, and
        // ~(-3) is 2. A page with no entry in g_tabWidth measures 0 wide.
        auto code = ~int32_t(FrameGetCode(hdr->frameId));
        *static_cast<FrameMsgMeasure*>(msg)->size = {g_tabWidth[code], 20};
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}
// Both page skins pass everything on; they exist as two functions so that FrameHasClass can tell
// which of them a page carries.
int LonePageSkin(const FrameMsgHdr* hdr, void* msg, void* out) { return FrameDefProc(hdr, msg, out); }
int PageSkin(const FrameMsgHdr* hdr, void* msg, void* out) { return FrameDefProc(hdr, msg, out); }

// The control's skin: no tab gap, a page gap of 5, and another page look
// while the tab row is hidden.
int ControlSkin(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTL_PAGE_MSG_METRICS) {
        // The flag travels in the message pointer itself, so it is converted and not dereferenced.
        bool hidden = reinterpret_cast<uintptr_t>(msg);
        *static_cast<CtlPageMetrics*>(out) = {hidden ? LonePageSkin : PageSkin, TabSkin, 0, 0, 5,
                                              20, 0};
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

class CtlPage : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmBaseProc, nullptr);
        g_frmNames[m_parent] = "P";
        g_tabWidth.clear();
    }
    uint32_t Control(uint32_t styles = 0, float width = 150, float height = 100) {
        uint32_t id = FrameCreate(m_parent, styles, 1, CtlPageProc, nullptr);
        // The skin must be on before the first Add, because the control asks for its metrics when
        // it makes a tab.
        FrameSubclass(id, ControlSkin, 0);
        FrameSetPosition(id, {0, 0}, {width, height});
        g_frmNames[id] = "C";
        return id;
    }
    uint32_t Add(uint32_t control, int32_t code, float tabWidth = 30) {
        // Stored before the page is added, so that the width is there whenever the new tab is
        // measured.
        g_tabWidth[code] = tabWidth;
        uint32_t page = CtlPageAdd(control, nullptr, 0, code, FrmBaseProc, nullptr);
        g_frmNames[page] = "p" + std::to_string(code);
        return page;
    }
    uint32_t Tab(uint32_t control, int32_t code) { return FrameGetChild(control, uint32_t(~code)); }
    // Gives the child's rectangle relative to the control's lower left corner, so expectations do
    // not depend on where the control stands.
    FrameRectF Local(uint32_t control, uint32_t child) {
        FrameRectF c = FrameGetFrameRect(control), r = FrameGetFrameRect(child);
        return {r.x0 - c.x0, r.y0 - c.y0, r.x1 - c.x0, r.y1 - c.y0};
    }
    // Tab presses the parent heard of (pages' own notifications aside).
    unsigned Selects() {
        unsigned count = 0;
        // The entry is matched whole: parent P, notification 6 (CTL_PAGE_NOTIFY_SELECT), sender C.
        // Renaming either frame would make the count 0.
        for (const std::string& entry : g_frmLog)
            count += entry == "P.base:46/n6<C";
        return count;
    }
    uint32_t m_parent = 0;
};

TEST_F(CtlPage, TheFirstPageIsCurrentAndPressingAnotherTabSelectsIt) {
    uint32_t control = Control();
    uint32_t p0 = Add(control, 0);
    uint32_t p1 = Add(control, 1);
    uint32_t p2 = Add(control, 2);
    EXPECT_EQ(CtlQueryValue73(control), 0u);
    EXPECT_TRUE(FrameIsShown(p0));
    EXPECT_FALSE(FrameIsShown(p1));
    EXPECT_FALSE(FrameIsShown(p2));
    EXPECT_EQ(CtlQueryValue72(Tab(control, 0)), 1u);  // checked
    EXPECT_EQ(Selects(), 0u);  // selected without notification

    // Page codes are never negative, so -1 shows that no selection has been heard yet.
    intptr_t selected = -1;
    g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [&](const FrameMsgHdr*, void* msg, void*) {
        auto* notify = static_cast<FrameMsgNotify*>(msg);
        if (notify->notifyId == CTL_PAGE_NOTIFY_SELECT)
            selected = reinterpret_cast<intptr_t>(notify->data);
        return 0;
    };
    // Pressing the tab that is already checked must not report a selection.
    CtlBtnClick(Tab(control, 0));  // the current page's tab
    EXPECT_EQ(Selects(), 0u);
    CtlBtnClick(Tab(control, 2));
    EXPECT_EQ(Selects(), 1u);
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(CtlQueryValue73(control), 2u);
    EXPECT_FALSE(FrameIsShown(p0));
    EXPECT_TRUE(FrameIsShown(p2));
    EXPECT_EQ(CtlQueryValue72(Tab(control, 0)), 0u);
    EXPECT_EQ(CtlQueryValue72(Tab(control, 2)), 1u);

    CtlSendValue77(control, 1);  // by message: no notification
    EXPECT_EQ(Selects(), 1u);
    EXPECT_TRUE(FrameIsShown(p1));
}

TEST_F(CtlPage, QueriesAndTabStates) {
    uint32_t control = Control();
    uint32_t p3 = Add(control, 3);
    Add(control, 4);
    EXPECT_EQ(CtlQueryIndexed74(control, 3), p3);
    EXPECT_EQ(CtlQueryIndexed74(control, 9), 0u);  // no such page
    // ~4 is -5; going through intptr_t extends the sign, so the code stays negative at pointer
    // width.
    EXPECT_EQ(CtlQueryIndexed75(control, uintptr_t(intptr_t(~4))), 4u);
    EXPECT_EQ(CtlQueryIndexed76(control, 4), 1u);
    CtlSendValue71(control, 4);
    CtlSendValue71(control, 9);  // nothing
    EXPECT_EQ(CtlQueryIndexed76(control, 4), 0u);
    CtlBtnClick(Tab(control, 4));  // a disabled tab does not press
    EXPECT_EQ(CtlQueryValue73(control), 3u);
    CtlSendValue72(control, 4);
    EXPECT_EQ(CtlQueryIndexed76(control, 4), 1u);
    // -2 is a tab code (that of page 1) where a page code is due; the next line makes the opposite
    // mistake.
    EXPECT_ASSERT(CtlQueryIndexed74(control, uintptr_t(intptr_t(-2))), "!IsBtnCode(pageCode)");
    EXPECT_ASSERT(CtlQueryIndexed75(control, 4), "IsBtnCode(btnCode)");

    // A page's notification reaches the parent with the page's code.
    CtlPageNotify seen{};
    g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [&](const FrameMsgHdr*, void* msg, void*) {
        auto* notify = static_cast<FrameMsgNotify*>(msg);
        if (notify->notifyId == CTL_PAGE_NOTIFY_PAGE)
            seen = *static_cast<CtlPageNotify*>(notify->data);
        return 0;
    };
    int data = 0;
    // The page's own id 9 and data pointer arrive wrapped in a CtlPageNotify under
    // CTL_PAGE_NOTIFY_PAGE.
    FrameNotifyParent(p3, 9, &data, nullptr);
    EXPECT_EQ(seen.pageCode, 3);
    EXPECT_EQ(seen.notifyId, 9u);
    EXPECT_EQ(seen.data, &data);
}

TEST_F(CtlPage, WideTabsShrinkToAShareOrWrapIntoRows) {
    struct Case {
        uint32_t styles;
        float widths[3];  // tabs measured 100, 60 and 40
        float x[3], top[3];
        float pageHeight;
    };
    // The control is 150 wide and 100 high, with y growing upward. Shrinking: 200 does not fit, so
    // each share is 150 / 3 = 50, and the tab of 40 keeps its width; the page gets 100 - 20 - 5 =
    // 75. Wrapping: 100 + 60 exceeds 150, so the second tab opens a row whose top is at 80, and
    // the page gets 100 - 40 - 5 = 55.
    const Case cases[] = {
        {0, {50, 50, 40}, {0, 50, 100}, {100, 100, 100}, 75},
        {CTL_PAGE_STYLE_WRAP_TABS, {100, 60, 40}, {0, 0, 60}, {100, 80, 80}, 55},
    };
    for (const Case& c : cases) {
        uint32_t control = Control(c.styles);
        uint32_t page = Add(control, 0, 100);
        Add(control, 1, 60);
        Add(control, 2, 40);
        FrameLayoutPass();
        for (int i = 0; i < 3; ++i) {
            FrameRectF tab = Local(control, Tab(control, i));
            EXPECT_EQ(tab.x1 - tab.x0, c.widths[i]) << c.styles << " tab " << i;
            EXPECT_EQ(tab.x0, c.x[i]) << c.styles << " tab " << i;
            EXPECT_EQ(tab.y1, c.top[i]) << c.styles << " tab " << i;
        }
        FrameRectF rect = Local(control, page);
        EXPECT_EQ(rect.y1 - rect.y0, c.pageHeight) << c.styles;
        EXPECT_EQ(rect.x1 - rect.x0, 150) << c.styles;
        FrameDestroy(control);
    }
}

TEST_F(CtlPage, MeasureTakesTheLargestOrCurrentPageAndAddsTabRows) {
    struct Case { uint32_t styles; float w, h; };
    // The pages measure 80 x 30 (current) and 120 x 50. Without a fit style the larger of each
    // counts: 120 wide and 50 + 20 = 70 high. Fitting the height gives 30 + 20 = 50, fitting the
    // width gives 80, and two wrapped rows give 50 + 40 = 90. With two pages the hide style has no
    // effect.
    const Case cases[] = {
        {0, 120, 70},
        {CTL_PAGE_STYLE_FIT_PAGE_HEIGHT, 120, 50},
        {CTL_PAGE_STYLE_FIT_PAGE_WIDTH, 80, 70},
        {CTL_PAGE_STYLE_WRAP_TABS, 120, 90},  // one wrapped row in the last layout
        {CTL_PAGE_STYLE_HIDE_SINGLE_TAB, 120, 70},
    };
    for (const Case& c : cases) {
        uint32_t control = Control(c.styles);
        g_frmMeasure[Add(control, 0, 100)] = {80, 30};
        g_frmMeasure[Add(control, 1, 60)] = {120, 50};
        // The measured height counts the rows of the last layout, so a layout has to run first:
        // tabs of 100 and 60 do not share a row of 150.
        FrameLayoutPass();
        FrameSize size = FrameCalcSize(control, {0, 0});
        EXPECT_EQ(size.w, c.w) << c.styles;
        EXPECT_EQ(size.h, c.h) << c.styles;
        FrameDestroy(control);
    }
}

TEST_F(CtlPage, ALonePageFillsTheControlUntilASecondComes) {
    uint32_t control = Control(CTL_PAGE_STYLE_HIDE_SINGLE_TAB);
    uint32_t p0 = Add(control, 0);
    FrameLayoutPass();
    // The tab exists but is hidden, and the page takes the whole height of 100.
    EXPECT_FALSE(FrameIsShown(Tab(control, 0)));
    FrameRectF rect = Local(control, p0);
    EXPECT_EQ(rect.y1 - rect.y0, 100);
    EXPECT_TRUE(FrameHasClass(p0, LonePageSkin));

    // The second page brings the tab row back, which changes the metrics flag and with it the page
    // skin; the first page shrinks to 100 - 20 - 5 = 75.
    Add(control, 1);
    FrameLayoutPass();
    EXPECT_TRUE(FrameIsShown(Tab(control, 0)));
    EXPECT_TRUE(FrameIsShown(Tab(control, 1)));
    EXPECT_TRUE(FrameHasClass(p0, PageSkin));  // the first page is skinned again
    EXPECT_FALSE(FrameHasClass(p0, LonePageSkin));
    rect = Local(control, p0);
    EXPECT_EQ(rect.y1 - rect.y0, 75);
}

}  // namespace
