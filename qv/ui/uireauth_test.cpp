// The log-in-again panel: its text and button, the login dialog it opens
// and the button it gives back when the dialog is cancelled.
#include "qv/ui/uireauth.h"

#include "engine/controls/ctl.h"
#include "engine/frame/framepriv.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uitest.h"

namespace {

class UiReauth : public UiFixture {
protected:
    UiTestPrefs m_prefs;  // the login dialog reads the security name
};

}  // namespace

TEST_F(UiReauth, TheButtonOpensTheLoginDialogAndACancelGivesItBack) {
    const uint32_t panel = FrameCreate(m_parent, 128, 4, UiReauthProc, nullptr);
        Redraw();
    const uint32_t button = FrameGetChild(panel, UI_REAUTH_CHILD_BUTTON);
    const uint32_t text = FrameGetChild(panel, UI_REAUTH_CHILD_TEXT);
    ASSERT_TRUE(button && text);
    EXPECT_TRUE(FrameHasClass(button, UiCtlBtnProc));
    EXPECT_EQ(FrameTestStyles(button, 0x324000), 0x324000u);
    EXPECT_EQ(FrameTestStyles(text, 0x24000), 0x24000u);
    CArray<char16_t> coded;
    FrameSendMsg(text, CTLTEXT_MSG_GET_STORED, nullptr, &coded);
    EXPECT_EQ(CodedTextId(coded.Ptr()), uint32_t(UI_REAUTH_TEXT));

    // It fills its parent (style 128): the text over the middle of the
    // upper half, the button centred below it.
    const FrameRectF p = FrameGetClientRect(panel), t = FrameGetFrameRect(text), b = FrameGetFrameRect(button);
    const float w = p.x1 - p.x0, h = p.y1 - p.y0;
    EXPECT_EQ(w, 800);
    EXPECT_FLOAT_EQ(t.x0 - p.x0, 0.125f * w);
    EXPECT_FLOAT_EQ(t.x1 - t.x0, 0.75f * w);
    EXPECT_FLOAT_EQ(t.y0 - p.y0, 0.45f * h);
    EXPECT_FLOAT_EQ(t.y1 - t.y0, 0.5f * h);
    EXPECT_FLOAT_EQ((b.x0 + b.x1) / 2 - p.x0, 0.5f * w);
    EXPECT_FLOAT_EQ(b.y0 - p.y0, 0.25f * h);
    EXPECT_GT(b.x1 - b.x0, 0);

    CtlSendMsg70(button);
    EXPECT_FALSE(FrameIsEnabled(button));
    const uint32_t host = FrameGetChild(panel, UI_REAUTH_CHILD_LOGIN);
    ASSERT_TRUE(host);
    EXPECT_TRUE(FrameHasClass(host, UiLoginDialogProc));
    EXPECT_EQ(FrameTestStyles(host, 0xFFF), 128u);

    // The login page is cancelled: the host reports it and goes.
    const uint32_t page = FrameGetChild(host, UI_DIALOG_CHILD_MESSAGE);
    ASSERT_TRUE(page);
    FrameNotifyParent(page, 7, nullptr, nullptr);
    EXPECT_FALSE(FrameIsValid(host));
    EXPECT_TRUE(FrameIsEnabled(button));
    FrameDestroy(panel);
}
