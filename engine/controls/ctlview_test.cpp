#include "engine/controls/ctlview.h"

#include "engine/controls/ctl.h"
#include "engine/controls/ctlnotifytest.h"
#include "engine/controls/ctlscroll.h"

namespace {

// A skin laid over a view: gives the view a skin for its bars.
int BarSkinProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
int ViewSkinProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTL_VIEW_MSG_BAR_PROC) {
        *static_cast<FrameProc*>(out) = BarSkinProc;
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

class CtlView : public CtlNotifyFixture {
protected:
    // A 200 x 200 view whose page (a logging frame) measures `page`.
    uint32_t View(uint32_t styles, FrameSize page) {
        CtlViewPageSpec spec{0, FrmBaseProc, nullptr};
        uint32_t view = FrameCreate(m_parent, styles, 0, CtlViewProc, &spec);
        g_frmNames[view] = "view";
        m_page = CtlViewGetPage(view);
        g_frmNames[m_page] = "page";
        g_frmMeasure[m_page] = page;
        g_frmHooks[{m_page, FRAME_MSG_MEASURE}] = [this](const FrameMsgHdr*, void* msg, void*) {
            m_measuredWidth = static_cast<FrameMsgMeasure*>(msg)->availWidth;
            return 0;
        };
        FrameSetPosition(view, {0, 0}, {200, 200});
        FrameLayoutPass();
        return view;
    }
    // The page's size changes as a page tells it: the view lays out again.
    void Resize(uint32_t view, FrameSize page) {
        (void)view;
        g_frmMeasure[m_page] = page;
        FrameInvalidateSize(m_page);
        FrameLayoutPass();
    }
    CtlViewScrollData DataV(uint32_t view) {
        CtlViewScrollData data;
        CtlViewGetScrollDataV(view, &data);
        return data;
    }
    CtlViewScrollData DataH(uint32_t view) {
        CtlViewScrollData data;
        CtlViewGetScrollDataH(view, &data);
        return data;
    }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i)
            Tick(0.05f);
        FrameLayoutPass();
    }
    FrameRectF PageRect() { return FrameGetFrameRect(m_page); }

    uint32_t m_page = 0;
    float m_measuredWidth = 0;
};

TEST_F(CtlView, BarsAppearOnlyWhileThePageDoesNotFit) {
    struct Case {
        uint32_t styles;
        FrameSize page;
        bool barV, barH;
    } cases[] = {
        {CTL_VIEW_STYLE_SCROLL_ON_RIGHT, {100, 200}, false, false},
        {CTL_VIEW_STYLE_SCROLL_ON_RIGHT, {100, 200.1f}, false, false},
        {CTL_VIEW_STYLE_SCROLL_ON_RIGHT, {100, 200.2f}, true, false},
        {CTL_VIEW_STYLE_SCROLL_ON_RIGHT, {300, 500}, true, false},  // no horizontal scrolling
        {CTL_VIEW_STYLE_SCROLL_ON_BOTTOM, {300, 100}, false, true},
        {CTL_VIEW_STYLE_SCROLL_ON_TOP | CTL_VIEW_STYLE_SCROLL_ON_LEFT, {300, 500}, true, true},
        {CTL_VIEW_STYLE_SCROLL_ON_RIGHT | CTL_VIEW_STYLE_ALWAYS_SCROLL, {50, 50}, true, false},
    };
    for (const Case& t : cases) {
        uint32_t view = View(t.styles, t.page);
        bool v = FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_V) != 0;
        bool h = FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_H) != 0;
        EXPECT_EQ(v, t.barV) << t.styles << " " << t.page.h;
        EXPECT_EQ(h, t.barH) << t.styles << " " << t.page.w;
        EXPECT_EQ((FrameGetMouseFlags(view) & FRAME_MOUSE_WHEEL) != 0, v || h);
        FrameDestroy(view);
    }
    // A bar that appears narrows the page's room: 200 less the bar (12)
    // and its gap (4); the bar spans the visible height of the page.
    uint32_t view = View(CTL_VIEW_STYLE_SCROLL_ON_RIGHT, {100, 500});
    EXPECT_FLOAT_EQ(m_measuredWidth, 184);
    FrameRectF bar = FrameGetFrameRect(FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_V));
    EXPECT_EQ((std::vector<float>{bar.x0, bar.x1, bar.y0, bar.y1}),
              (std::vector<float>{188, 200, 0, 200}));
    CtlViewScrollData data = DataV(view);
    EXPECT_EQ((std::vector<uint32_t>{data.page, data.min, data.max, data.pos}),
              (std::vector<uint32_t>{200, 0, 500, 0}));
    EXPECT_EQ(DataH(view).max, 0u);  // no horizontal bar: all 0
    // The page shrinks to fit: the bar goes.
    Resize(view, {100, 150});
    EXPECT_EQ(FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_V), 0u);
    // Hidden bars still take their room but leave the wheel alone.
    CtlViewSetLayoutWord(view, 0);
    Resize(view, {100, 400});
    uint32_t hidden = FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_V);
    ASSERT_NE(hidden, 0u);
    EXPECT_TRUE(FrameGetState(hidden) & FRAME_STATE_HIDDEN);
    EXPECT_FALSE(FrameGetMouseFlags(view) & FRAME_MOUSE_WHEEL);
}

TEST_F(CtlView, APageThatFitsSitsAtTheTopOrWhereAligned) {
    struct Case {
        uint32_t styles;
        float x0, y0;
    } cases[] = {
        {CTL_VIEW_STYLE_SCROLL_ON_RIGHT, 0, 150},
        {CTL_VIEW_STYLE_SCROLL_ON_RIGHT | CTL_VIEW_STYLE_ALIGN_BOTTOM, 0, 0},
        {CTL_VIEW_STYLE_SCROLL_ON_RIGHT | CTL_VIEW_STYLE_ALIGN_RIGHT, 100, 150},
    };
    for (const Case& t : cases) {
        uint32_t view = View(t.styles, {100, 50});
        FrameRectF r = PageRect();
        EXPECT_EQ((std::vector<float>{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}),
                  (std::vector<float>{t.x0, t.y0, 100, 50}))
            << t.styles;
        FrameDestroy(view);
    }
}

TEST_F(CtlView, WheelAndBarStepsScrollSmoothly) {
    uint32_t view = View(CTL_VIEW_STYLE_SCROLL_ON_RIGHT, {100, 1000});
    uint32_t bar = FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_V);
    float top = PageRect().y1;
    EXPECT_FLOAT_EQ(top, 200);  // the page's top at the view's top
    CtlViewSetScrollPosV(view, 100);
    FrameLayoutPass();
    EXPECT_FLOAT_EQ(PageRect().y1, 300);  // moved up by the position

    FrameMsgMouse wheel{};
    wheel.button = 120;  // up: back by a step
    FrameSendInternal(FrameFromId(view), FRAME_MSG_MOUSE_WHEEL, &wheel, nullptr);
    Ticks(6);
    EXPECT_EQ(DataV(view).pos, 68u);
    EXPECT_FLOAT_EQ(PageRect().y1, 268);
    wheel.button = uint32_t(-120);
    FrameSendInternal(FrameFromId(view), FRAME_MSG_MOUSE_WHEEL, &wheel, nullptr);
    Ticks(6);
    EXPECT_EQ(DataV(view).pos, 100u);

    struct Case {
        uint32_t notify;
        uint32_t pos;
    } steps[] = {
        {CTL_SCROLL_NOTIFY_PAGE_FORWARD, 268},  // the page less a step: 168
        {CTL_SCROLL_NOTIFY_PAGE_BACK, 100},
        {CTL_SCROLL_NOTIFY_STEP_FORWARD, 132},
        {CTL_SCROLL_NOTIFY_STEP_BACK, 100},
    };
    for (const Case& t : steps) {
        FrameNotifyParent(bar, t.notify, nullptr, nullptr);
        Ticks(6);
        EXPECT_EQ(DataV(view).pos, t.pos) << t.notify;
    }
    CtlViewSetWheelStep(view, 10);
    FrameNotifyParent(bar, CTL_SCROLL_NOTIFY_STEP_FORWARD, nullptr, nullptr);
    Ticks(6);
    EXPECT_EQ(DataV(view).pos, 110u);

    // Without a bar the wheel does nothing.
    Resize(view, {100, 100});
    EXPECT_EQ(FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_V), 0u);
    FrameSendInternal(FrameFromId(view), FRAME_MSG_MOUSE_WHEEL, &wheel, nullptr);
    Ticks(6);
    EXPECT_FLOAT_EQ(PageRect().y1, 200);
}

TEST_F(CtlView, ScrollingARectangleIntoView) {
    uint32_t view = View(CTL_VIEW_STYLE_SCROLL_ON_RIGHT, {100, 500});
    // Page coordinates grow upward: at position 0 the view shows 300..500.
    struct Case {
        FrameRectF rect;
        uint32_t pos;
    } cases[] = {
        {{0, 350, 10, 400}, 0},    // visible: nothing moves
        {{0, 50, 10, 100}, 250},   // below: scrolled to its end
        {{0, 480, 10, 490}, 10},   // above: scrolled to its start
        {{0, 0, 10, 5}, 300},      // the page's bottom at the view's bottom
    };
    for (const Case& t : cases) {
        CtlViewScrollRectIntoView(view, &t.rect);
        EXPECT_EQ(DataV(view).pos, t.pos) << t.rect.y0;
    }
    FrameRectF bad{0, 10, 10, 5};
    EXPECT_ASSERT(CtlViewScrollRectIntoView(view, &bad), "MathRectIsValid(data)");
}

TEST_F(CtlView, ThePageAnswersForTheView) {
    uint32_t view = View(CTL_VIEW_STYLE_SCROLL_ON_RIGHT, {100, 500});
    Take();
    // Control messages go on to the page.
    g_frmLog.clear();
    CtlSendValue77(view, 5);
    EXPECT_EQ(g_frmLog, std::vector<std::string>{"page.base:77"});
    // The page's notifications reach the view's parent as the view's.
    int out = 0;
    FrameNotifyParent(m_page, 9, reinterpret_cast<void*>(uintptr_t(44)), &out);
    EXPECT_EQ(Take(), (std::vector<CtlNote>{{view, 9, 44}}));
    // A new page size is told with the bars before and after.
    std::vector<CtlViewResizeInfo> infos;
    m_answer = [&](const FrameMsgNotify& n) {
        if (n.notifyId == CTL_VIEW_NOTIFY_RESIZED)
            infos.push_back(*static_cast<const CtlViewResizeInfo*>(n.data));
    };
    Resize(view, {100, 800});
    Resize(view, {100, 800});  // unchanged: no notification
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_FLOAT_EQ(infos[0].oldPage.h, 500);
    EXPECT_FLOAT_EQ(infos[0].newPage.h, 800);
    EXPECT_EQ(infos[0].oldV.max, 500u);
    EXPECT_EQ(infos[0].newV.max, 800u);
    // A header sits above the page and narrows its room.
    g_frmMeasure[m_page] = {100, 100};
    CtlViewCreateHeader(view, 0, FrmBaseProc, nullptr);
    uint32_t header = CtlViewGetHeader(view);
    ASSERT_NE(header, 0u);
    g_frmMeasure[header] = {50, 30};
    FrameLayoutPass();
    FrameRectF h = FrameGetFrameRect(header);
    EXPECT_EQ((std::vector<float>{h.x0, h.y0, h.x1, h.y1}), (std::vector<float>{0, 170, 200, 200}));
    EXPECT_FLOAT_EQ(PageRect().y1, 170);
    CtlViewShowHeader(view, 0);
    FrameLayoutPass();
    EXPECT_FLOAT_EQ(PageRect().y1, 200);
    // A new page replaces the old one.
    CtlViewPageSpec spec{0, FrmTopProc, nullptr};
    CtlViewSetPage(view, &spec);
    EXPECT_FALSE(FrameIsValid(m_page));
    EXPECT_TRUE(FrameHasClass(CtlViewGetPage(view), FrmTopProc));
}

TEST_F(CtlView, BarsWearTheSkinTheViewAsksFor) {
    CtlViewPageSpec spec{0, FrmBaseProc, nullptr};
    uint32_t view = FrameCreate(m_parent, CTL_VIEW_STYLE_SCROLL_ON_BOTTOM, 0, CtlViewProc, &spec);
    FrameSubclass(view, ViewSkinProc, 0);
    g_frmMeasure[CtlViewGetPage(view)] = {900, 100};
    FrameSetPosition(view, {0, 0}, {200, 200});
    FrameLayoutPass();
    uint32_t bar = FrameGetChild(view, CTL_VIEW_CHILD_SCROLL_H);
    ASSERT_NE(bar, 0u);
    EXPECT_TRUE(FrameHasClass(bar, BarSkinProc));
    EXPECT_TRUE(FrameTestStyles(bar, CTL_SCROLL_STYLE_HORIZONTAL));
    // Along the bottom, and the horizontal position moves the page left.
    FrameRectF r = FrameGetFrameRect(bar);
    EXPECT_EQ((std::vector<float>{r.x0, r.y0, r.x1, r.y1}), (std::vector<float>{0, 0, 200, 12}));
    CtlViewSetScrollPosH(view, 50);
    FrameLayoutPass();
    EXPECT_FLOAT_EQ(FrameGetFrameRect(CtlViewGetPage(view)).x0, -50);
    CtlViewScrollData data;
    CtlViewGetScrollDataH(view, &data);
    EXPECT_EQ((std::vector<uint32_t>{data.page, data.max, data.pos}),
              (std::vector<uint32_t>{200, 900, 50}));
}

}  // namespace
