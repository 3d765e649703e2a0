// The reconnect dialog's countdown, buttons and layout, and its timer.
#include "qv/ui/uireconnect.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/frame/frametest.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uitest.h"
#include "qv/ui/uitimer.h"

namespace {

// Builds the expected coded text from two-digit strings, so 1 and 15 become "01" and "15". Each
// value must lie in 0 to 99, since the tens digit is a single character.
std::u16string TimerText(int minutes, int seconds) {
    char16_t m[8], s[4];
    m[0] = char16_t(u'0' + minutes / 10), m[1] = char16_t(u'0' + minutes % 10), m[2] = 0;
    s[0] = char16_t(u'0' + seconds / 10), s[1] = char16_t(u'0' + seconds % 10), s[2] = 0;
    return TextBuildCoded(UI_TIMER_TEXT_ID, {TextParam(TEXT_PARAM_STR1, m), TextParam(TEXT_PARAM_STR1 + 1, s)});
}

// A class laid on top that counts the ticks the dialog is registered for.
unsigned g_ticks;
// Passes each message on, so the dialog beneath still receives the ticks counted here.
int TickCountProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_TICK)
        ++g_ticks;
    return FrameDefProc(hdr, msg, out);
}

// Opens the dialog under the fixture's parent and reads its state back through the child codes.
class UiReconnect : public UiFixture {
protected:
    uint32_t Open(bool countdown) {
        DlgReconnectParam param{countdown ? 1 : 0, TextBuildCodedId(1145)};
        uint32_t id = FrameCreate(m_parent, 0, 5, DlgReconnectProc, &param, u"DlgReconnect");
        FrameSetPosition(id, {100, 100}, {420, 180});
        Redraw();
        // Laid on after creation, so the counter sees the ticks that reach the dialog from here
        // on. The count is reset as well, because it is a global shared by all tests.
        FrameSubclass(id, TickCountProc, 0);
        g_ticks = 0;
        return id;
    }
    static std::u16string Timer(uint32_t id) {
        // The countdown removes its timer child when it ends, so a missing child is a normal state
        // and gets a text of its own.
        uint32_t timer = FrameGetChild(id, DLG_RECONNECT_CHILD_TIMER);
        if (!timer)
            return u"(none)";
        CArray<char16_t> stored;
        FrameSendMsg(timer, CTLTEXT_MSG_GET_STORED, nullptr, &stored);
        return std::u16string(stored.Ptr());
    }
    static bool YesEnabled(uint32_t id) {
        return FrameIsEnabled(FrameGetChild(id, DLG_RECONNECT_CHILD_YES));
    }
    static bool SawTick() { return g_ticks != 0; }
};

}  // namespace

TEST_F(UiReconnect, TheTimerPrintsMinutesAndSecondsWithoutTheSign) {
    struct Case {
        float seconds;
        int whole;
        int minutes, secs;
    };
    // Whole seconds round down, not towards zero: -2.5 gives -3 and 59.9 gives 59. The text drops
    // the sign, so -75 and 75 both print as 1 minute 15.
    const Case cases[] = {{-75, -75, 1, 15}, {75, 75, 1, 15}, {-3, -3, 0, 3}, {-2.5f, -3, 0, 3},
                          {0, 0, 0, 0}, {59.9f, 59, 0, 59}, {3599, 3599, 59, 59}};
    for (const Case& c : cases) {
        CUiTimer timer;
        timer.m_seconds = c.seconds;
        EXPECT_EQ(timer.GetSeconds(), c.whole) << c.seconds;
        EXPECT_EQ(std::u16string(timer.Format()), TimerText(c.minutes, c.secs)) << c.seconds;
    }
    CUiTimer timer;
    timer.SetSeconds(-3);
    // Starts as true so that the first call has to write false itself for the check to pass.
    bool changed = true;
    timer.Advance(0.5f, &changed);
    EXPECT_FALSE(changed);  // -2.5 is still -3 whole seconds
    // Now at -2.0, so the whole seconds go from -3 to -2 and the change is reported.
    timer.Advance(0.5f, &changed);
    EXPECT_TRUE(changed);
}

TEST_F(UiReconnect, TheCountdownHoldsYesForThreeSeconds) {
    uint32_t id = Open(true);
    EXPECT_FALSE(YesEnabled(id));
    EXPECT_EQ(Timer(id), TimerText(0, 3));
    // The timer goes from -3 to -2 here, then to -1.5, which still shows 2 seconds, then to -1,
    // and with the last full second to 0, where Yes is enabled.
    Tick(1.0f);
    EXPECT_EQ(Timer(id), TimerText(0, 2));
    Tick(0.5f);
    EXPECT_EQ(Timer(id), TimerText(0, 2));
    Tick(0.5f);
    EXPECT_EQ(Timer(id), TimerText(0, 1));
    EXPECT_FALSE(YesEnabled(id));
    Tick(1.0f);
    EXPECT_EQ(Timer(id), u"(none)");
    EXPECT_TRUE(YesEnabled(id));
    // The ticks of the countdown itself were counted too, so the count is cleared before checking
    // that no more arrive.
    g_ticks = 0;
    Tick(1.0f);
    EXPECT_FALSE(SawTick());  // unregistered once done
    FrameDestroy(id);

    // One long tick ends the countdown at once.
    id = Open(true);
    // Takes the timer from -3 to 1, past zero without ever landing on it; the end test must
    // therefore accept positive values.
    Tick(4.0f);
    EXPECT_TRUE(SawTick());
    EXPECT_EQ(Timer(id), u"(none)");
    EXPECT_TRUE(YesEnabled(id));
    FrameDestroy(id);
}

TEST_F(UiReconnect, WithoutACountdownYesIsReadyAndNoTickIsTaken) {
    uint32_t id = Open(false);
    EXPECT_TRUE(YesEnabled(id));
    EXPECT_EQ(Timer(id), u"(none)");
    // The tick is sent all the same; the dialog should not get it, as it registers for ticks just
    // when counting down.
    Tick(1.0f);
    EXPECT_FALSE(SawTick());
    FrameDestroy(id);
}

TEST_F(UiReconnect, YesAndNoReachTheParentAndTheChildrenAreTheGamesControls) {
    uint32_t id = Open(false);
    EXPECT_TRUE(FrameHasClass(id, UiCtlDlgProc));
    // The children can be found by name as well as by code, and both ways must lead to the same
    // frame.
    EXPECT_EQ(FrameGetChildByName(id, u"BtnYes"), FrameGetChild(id, DLG_RECONNECT_CHILD_YES));
    EXPECT_EQ(FrameGetChildByName(id, u"BtnNo"), FrameGetChild(id, DLG_RECONNECT_CHILD_NO));
    EXPECT_TRUE(FrameHasClass(FrameGetChild(id, DLG_RECONNECT_CHILD_YES), UiCtlBtnProc));
    EXPECT_TRUE(FrameHasClass(FrameGetChildByName(id, u"TxtMessage"), UiCtlViewProc));
    // The icon control reports the index of the image it was given, which is 1.
    EXPECT_EQ(CtlQueryValue71(FrameGetChildByName(id, u"ImgIcon")), 1u);
    EXPECT_TRUE(FrameTestStyles(id, FRAME_STYLE_MODAL));
    // The parent does not end the dialog on these clicks, so it outlives Yes and can still report
    // No.
    CtlBtnClick(FrameGetChild(id, DLG_RECONNECT_CHILD_YES));
    CtlBtnClick(FrameGetChild(id, DLG_RECONNECT_CHILD_NO));
    EXPECT_EQ(TakeIds(), (std::vector<uint32_t>{DLG_RECONNECT_NOTIFY_YES, DLG_RECONNECT_NOTIFY_NO}));
    // A parent that ends the dialog from the notification.
    m_answer = [](const FrameMsgNotify& n) { FrameDestroy(n.childId); };
    // The frame is destroyed while its own procedure is still handling the click, so the procedure
    // has to return without using it again.
    CtlBtnClick(FrameGetChild(id, DLG_RECONNECT_CHILD_NO));
    EXPECT_FALSE(FrameIsValid(id));
}

TEST_F(UiReconnect, TheLayoutPutsTheIconBesideTheMessageAndTheButtonsBottomRight) {
    // Opened with the countdown so that the timer takes part in the layout too.
    uint32_t id = Open(true);
    auto rect = [&](uint32_t code) { return FrameGetFrameRect(FrameGetChild(id, code)); };
    const FrameRectF client = FrameGetClientRect(id);
    const FrameRectF icon = rect(DLG_RECONNECT_CHILD_ICON), message = rect(DLG_RECONNECT_CHILD_MESSAGE);
    const FrameRectF yes = rect(DLG_RECONNECT_CHILD_YES), no = rect(DLG_RECONNECT_CHILD_NO);
    EXPECT_EQ(icon.x1 - icon.x0, 64);
    EXPECT_EQ(icon.y1 - icon.y0, 64);
    EXPECT_EQ(icon.x0, client.x0);
    // The y axis points up: y1 is the upper edge, so the icon sits at the top, and the buttons
    // below are checked against the client's y0.
    EXPECT_EQ(icon.y1, client.y1);
    EXPECT_GT(message.x0, icon.x1);
    EXPECT_EQ(no.x1, client.x1);
    EXPECT_LT(yes.x1, no.x0);
    EXPECT_EQ(yes.y0, client.y0);
    EXPECT_GE(message.y0, yes.y1);
    // The dialog must measure larger than the icon alone in both directions, since the message and
    // the button row add to it.
    FrameSize measured = FrameCalcSize(id, FrameSize{1000, 1000});
    EXPECT_GT(measured.w, 64);
    EXPECT_GT(measured.h, 64);
    FrameDestroy(id);

    // The create value is required.
    uintptr_t word = 0;
    // The procedure is called directly with a made-up header. The assert on the create value comes
    // before Build, so the frame id is not used to create anything.
    FrameMsgHdr hdr{1, FRAME_MSG_CREATE, &word, 0, 0, 0};
    FrameMsgCreate create{nullptr};
    EXPECT_ASSERT(DlgReconnectProc(&hdr, &create, nullptr), "msg.createParam");
}

// As the game frame opens it: a pop-up without a placement of its own,
// centred by its modal style and sized by the data set's form, whose
// design size it takes as its default; every child stays on its panel.
TEST_F(UiReconnect, OpenedWithoutAPlacementItTakesItsFormsSizeAndHoldsItsChildren) {
    // The forms must be loaded before the dialog is created, because it applies its form while
    // being built.
    FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    DlgReconnectParam param{1, TextBuildCodedId(47342)};
    const uint32_t id = FrameCreate(m_parent, FRAME_STYLE_POPUP, 9, DlgReconnectProc, &param, u"DlgReconnect");
    Redraw();
    const FrameRectF panel = FrameGetFrameRect(id), client = FrameGetClientRect(id);
    // No position or size is set here, so these extents come from the form and not from the test.
    EXPECT_GE(panel.x1 - panel.x0, 420);
    EXPECT_GE(panel.y1 - panel.y0, 180);
    EXPECT_TRUE(FrameTestCentredOnScreen(id, 1));
    EXPECT_TRUE(FrameTestChildrenInside(id, {DLG_RECONNECT_CHILD_ICON, DLG_RECONNECT_CHILD_MESSAGE,
                                             DLG_RECONNECT_CHILD_TIMER, DLG_RECONNECT_CHILD_YES,
                                             DLG_RECONNECT_CHILD_NO}));
    // Yes left of No, both along the bottom right.
    const FrameRectF yes = FrameGetFrameRect(FrameGetChild(id, DLG_RECONNECT_CHILD_YES));
    const FrameRectF no = FrameGetFrameRect(FrameGetChild(id, DLG_RECONNECT_CHILD_NO));
    EXPECT_LT(yes.x1, no.x0);
    // The form keeps No 16 in from the right edge, whereas the dialog's own layout puts it flush
    // against it.
    EXPECT_EQ(no.x1, client.x1 - 16);
    FrameDestroy(id);
}

// The data set's form, when loaded, places the children by design: the
// buttons keep their distance to the bottom-right corner.
TEST_F(UiReconnect, TheDataSetsFormPlacesTheChildren) {
    FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    uint32_t id = Open(true);
    // Larger than the 420 x 180 that Open sets, so the checks below show that the distances to the
    // edges hold after a resize.
    FrameSetPosition(id, {100, 100}, {520, 240});
    Redraw();
    const FrameRectF client = FrameGetClientRect(id);
    const FrameRectF no = FrameGetFrameRect(FrameGetChild(id, DLG_RECONNECT_CHILD_NO));
    const FrameRectF icon = FrameGetFrameRect(FrameGetChild(id, DLG_RECONNECT_CHILD_ICON));
    // No is measured from the bottom-right corner, 16 across and 12 up, and the icon from the
    // top-left one, 16 both ways. The streamed values give the actual rectangles on failure.
    EXPECT_EQ(no.x1, client.x1 - 16) << no.x0 << "," << no.y0 << " " << client.x0 << "," << client.y0;
    EXPECT_EQ(no.y0, client.y0 + 12);
    EXPECT_EQ(icon.x0, client.x0 + 16) << icon.x0 << "," << icon.y1 << " " << client.x1 << "," << client.y1;
    EXPECT_EQ(icon.y1, client.y1 - 16);
    FrameDestroy(id);
}
