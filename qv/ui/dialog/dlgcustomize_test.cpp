// The interface customisation page over a stand-in for the in-game view
// that answers the page's query with three windows, the second without a
// box: handles and boxes, the two buttons, and the handles' end.
#include "qv/ui/dialog/dlgcustomize.h"

#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/frame/frametest.h"
#include "qv/pref/pref.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t VIEW_CODES[3] = {1, 2, 3};
constexpr uint32_t VIEW_FLAGS[3] = {0, DLG_CUSTOMIZE_FLAG_NO_BOX, 0};
constexpr unsigned VIEW_PREFS[3] = {12, 13, 14};
constexpr uint32_t FIRST_HANDLE = 100;

class DlgCustomize : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_view = FrameCreate(m_parent, 0, 20, FrmBaseProc, nullptr);
        FrameSetPosition(m_view, {0, 0}, {800, 600});
        for (unsigned i = 0; i < 3; ++i) {
            const uint32_t window = FrameCreate(m_view, 0, VIEW_CODES[i], FrmBaseProc, nullptr);
            FrameSetPosition(window, {50.0f + 200 * i, 300}, {150, 100});
        }
        FrameRegisterMsg(m_view, UI_MSG_CUSTOMIZE_QUERY);
        g_frmHooks[{m_view, UI_MSG_CUSTOMIZE_QUERY}] = [this](const FrameMsgHdr*, void* msg, void*) {
            *static_cast<UiMsgCustomizeQuery*>(msg) = {m_view, 3, VIEW_CODES, VIEW_FLAGS, VIEW_PREFS, FIRST_HANDLE};
            return 0;
        };
        FrameLayoutPass();
    }
    uint32_t Open() {
        const uint32_t page = FrameCreate(m_parent, 0, 9, DlgCustomizeProc, nullptr);
        FrameSetPosition(page, {0, 0}, {600, 400});
        FrameLayoutPass();
        return page;
    }
    uint32_t Handle(unsigned n) const { return FrameGetChild(m_view, FIRST_HANDLE + n); }
    static uint32_t List(uint32_t page) { return CtlViewGetPage(FrameGetChild(page, DLG_CUSTOMIZE_CHILD_LIST)); }
    static bool Enabled(uint32_t page, uint32_t code) { return FrameIsEnabled(FrameGetChild(page, code)); }
    static void Click(uint32_t page, uint32_t code) {
        FrameSendMsg(FrameGetChild(page, code), CTLBTN_MSG_CLICK, nullptr, nullptr);
    }
    static bool Checked(uint32_t box) {
        uintptr_t checked = 0;
        FrameSendMsg(box, CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
        return checked != 0;
    }
    static PrefWindow Stored(unsigned pref) {
        PrefWindow record{};
        PrefGetWindow(pref, &record);
        return record;
    }

    UiTestPrefs m_prefs;
    uint32_t m_view = 0;
};

}  // namespace

// Three handles in the view, boxes only for the windows without the flag;
// both buttons start disabled with every window at its default.
TEST_F(DlgCustomize, AHandlePerWindowAndABoxPerWindowWithoutTheFlag) {
    const uint32_t page = Open();
    for (unsigned n = 0; n < 3; ++n) {
        ASSERT_TRUE(Handle(n)) << n;
        EXPECT_TRUE(FrameHasClass(Handle(n), UiCtlPlaceProc));
    }
    EXPECT_FALSE(Handle(3));
    const uint32_t list = List(page);
    ASSERT_TRUE(list);
    EXPECT_TRUE(FrameGetChild(list, 12));
    EXPECT_FALSE(FrameGetChild(list, 13));
    EXPECT_TRUE(FrameGetChild(list, 14));
    EXPECT_EQ(Checked(FrameGetChild(list, 12)), PrefIsWindowVisible(12));
    EXPECT_FALSE(Enabled(page, DLG_CUSTOMIZE_CHILD_RESET));
    EXPECT_FALSE(Enabled(page, DLG_CUSTOMIZE_CHILD_UNDO));
}

// A move enables both buttons; undo puts the opening record back and
// disables itself; reset all stores every default and disables itself.
TEST_F(DlgCustomize, MoveUndoAndResetAll) {
    PrefWindow moved14 = Stored(14);
    moved14.flags |= 0x4;
    moved14.coords[0] = 33;
    PrefSetWindow(14, &moved14);  // not at its default when the page opens
    const uint32_t page = Open();
    EXPECT_TRUE(Enabled(page, DLG_CUSTOMIZE_CHILD_RESET));
    const PrefWindow opened12 = Stored(12);
    FrameMsgKey right{30, 0, 0};
    FrameSendInternal(FrameFromId(Handle(0)), FRAME_MSG_KEY_DOWN, &right, nullptr);
    EXPECT_FALSE(PrefWindowEqual(Stored(12), opened12));
    EXPECT_TRUE(Enabled(page, DLG_CUSTOMIZE_CHILD_UNDO));

    Click(page, DLG_CUSTOMIZE_CHILD_UNDO);
    EXPECT_TRUE(PrefWindowEqual(Stored(12), opened12));
    EXPECT_TRUE(PrefWindowEqual(Stored(14), moved14));
    EXPECT_FALSE(Enabled(page, DLG_CUSTOMIZE_CHILD_UNDO));

    Click(page, DLG_CUSTOMIZE_CHILD_RESET);
    for (unsigned pref : VIEW_PREFS)
        EXPECT_TRUE(PrefIsWindowDefault(pref)) << pref;
    EXPECT_FALSE(Enabled(page, DLG_CUSTOMIZE_CHILD_RESET));
    EXPECT_TRUE(Enabled(page, DLG_CUSTOMIZE_CHILD_UNDO)) << "the reset is a change undo takes back";
}

// A box sets its window's visibility and follows a change made elsewhere.
TEST_F(DlgCustomize, ABoxShowsOrHidesItsWindow) {
    const uint32_t page = Open();
    const uint32_t box = FrameGetChild(List(page), 14);
    const bool visible = PrefIsWindowVisible(14);
    FrameSendMsg(box, CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(PrefIsWindowVisible(14), !visible);
    PrefSetWindowVisible(14, visible);
    EXPECT_EQ(Checked(box), visible);
}

// Leaving the page's tab hides the handles; closing the page ends them.
TEST_F(DlgCustomize, TheModeHidesTheHandlesAndClosingEndsThem) {
    const uint32_t page = Open();
    uint32_t on = 1, off = 0;
    FrameBroadcastMsg(UI_MSG_CUSTOMIZE_MODE, &on, nullptr);
    EXPECT_TRUE(FrameIsShown(Handle(0)));
    FrameBroadcastMsg(UI_MSG_CUSTOMIZE_MODE, &off, nullptr);
    EXPECT_FALSE(FrameIsShown(Handle(0)));
    FrameDestroy(page);
    for (unsigned n = 0; n < 3; ++n)
        EXPECT_FALSE(Handle(n)) << n;
    EXPECT_TRUE(FrameGetChild(m_view, VIEW_CODES[0]));
}

// Without the view's answer: the buttons over an empty list.
TEST_F(DlgCustomize, WithoutTheViewTheButtonsStandOverAnEmptyList) {
    FrameUnregisterMsg(m_view, UI_MSG_CUSTOMIZE_QUERY);
    const uint32_t page = Open();
    EXPECT_FALSE(Handle(0));
    EXPECT_FALSE(FrameGetRelative(List(page), FRAME_REL_FIRST_CHILD, 0));
    EXPECT_TRUE(FrameGetChild(page, DLG_CUSTOMIZE_CHILD_RESET));
    EXPECT_FALSE(Enabled(page, DLG_CUSTOMIZE_CHILD_RESET));
}
