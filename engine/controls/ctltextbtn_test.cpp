/*
 * Exercises the text button by feeding it mouse and key messages and counting the clicks its
 * parent hears of. The fixture hooks the parent's child notifications and counts only the clicked
 * ones, and Mouse and Key send single messages straight to the button without hit testing. Further
 * tests cover text lengths and buffer limits, the tint kept on glyph models, and the cursor shown
 * over the button, which does go through real mouse moves.
 */
#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctlinput.h"
#include "engine/frame/frameinputtest.h"

namespace {

class CtlTextBtn : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {400, 400});
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            if (notify->notifyId == CTLTEXTBTN_NOTIFY_CLICKED)
                ++m_clicks;
            return 0;
        };
    }
    uint32_t Make(uint32_t styles) {
        uint32_t id = FrameCreate(m_parent, styles, 0, CtlTextBtnProc, nullptr);
        FrameSetPosition(id, {0, 0}, {100, 20});
        return id;
    }
    // The button number stays 0, the one the control reacts to. Moves report that button as held,
    // because the control updates its pressed state from a move only then; inside tells it whether
    // the mouse is over it.
    void Mouse(uint32_t id, uint32_t msgId, bool inside) {
        FrameMsgMouse mouse{};
        mouse.buttonState = msgId == FRAME_MSG_MOUSE_MOVE ? 1 : 0;
        mouse.value = inside;
        FrameSendInternal(FrameFromId(id), msgId, &mouse, nullptr);
    }
    void Key(uint32_t id, uint32_t msgId, uint32_t code) {
        FrameMsgKey key{code, 0, 0};
        FrameSendInternal(FrameFromId(id), msgId, &key, nullptr);
    }

    uint32_t m_parent = 0;
    int m_clicks = 0;
};

TEST_F(CtlTextBtn, PressMoveReleaseAndKeys) {
    const uint32_t DOWN = FRAME_MSG_MOUSE_DOWN, MOVE = FRAME_MSG_MOUSE_MOVE,
                   UP = FRAME_MSG_MOUSE_UP;
    // Each case is a sequence of mouse steps and the clicks expected from it: leaving and
    // releasing outside gives 0, leaving and coming back gives 1, and fire-on-press gives 1 for
    // the whole press and not a second on release.
    struct Case {
        uint32_t styles;
        std::vector<std::pair<uint32_t, bool>> steps;
        int clicks;
    } cases[] = {
        {0, {{DOWN, true}, {MOVE, false}, {UP, false}}, 0},
        {0, {{DOWN, true}, {MOVE, false}, {MOVE, true}, {UP, true}}, 1},
        {CTLTEXTBTN_STYLE_FIRE_ON_PRESS, {{DOWN, true}, {UP, true}}, 1},
    };
    for (const Case& t : cases) {
        uint32_t b = Make(t.styles);
        // The count is shared by all buttons of the fixture, so it starts again for each case.
        m_clicks = 0;
        for (auto [msgId, inside] : t.steps)
            Mouse(b, msgId, inside);
        EXPECT_EQ(m_clicks, t.clicks) << t.styles << " " << t.steps.size();
        FrameDestroy(b);
    }
    // Enter fires on its release, or at once with fire-on-press.
    uint32_t b = Make(0);
    m_clicks = 0;
    Key(b, FRAME_MSG_KEY_DOWN, CTL_KEY_ENTER);
    EXPECT_EQ(m_clicks, 0);
    Key(b, FRAME_MSG_KEY_UP, CTL_KEY_ENTER);
    EXPECT_EQ(m_clicks, 1);
    uint32_t press = Make(CTLTEXTBTN_STYLE_FIRE_ON_PRESS);
    m_clicks = 0;
    Key(press, FRAME_MSG_KEY_DOWN, CTL_KEY_SPACE);
    Key(press, FRAME_MSG_KEY_UP, CTL_KEY_SPACE);
    // The click came with the key down; the release adds none.
    EXPECT_EQ(m_clicks, 1);
    Key(press, FRAME_MSG_KEY_DOWN, 65);  // other keys do nothing
    EXPECT_EQ(m_clicks, 1);
}

TEST_F(CtlTextBtn, PlainTextLengthsAndBuffers) {
    uint32_t b = Make(0);
    // Starts at 7 so that reading 0 proves the message wrote the value.
    uint32_t length = 7;
    FrameSendMsg(b, CTLTEXTBTN_MSG_GET_LENGTH, &length, nullptr);
    EXPECT_EQ(length, 0u);
    // The length is only a limit: 99 for a text of three characters stores 3, and 2 below cuts it
    // to "ab".
    CtlTextBtnSetText(b, u"abc", 99);
    FrameSendMsg(b, CTLTEXTBTN_MSG_GET_LENGTH, &length, nullptr);
    EXPECT_EQ(length, 3u);
    CtlTextBtnSetText(b, u"abc", 2);
    char16_t buffer[8];
    CtlTextBtnGetText(b, buffer, 8);
    EXPECT_EQ(std::u16string(buffer), u"ab");
    CtlTextBtnGetText(b, buffer, 2);  // bounded and terminated
    EXPECT_EQ(std::u16string(buffer), u"a");
    uint32_t red = 0xffff0000, got = 0;
    CtlSendValue75(b, reinterpret_cast<uintptr_t>(&red));
    FrameSendMsg(b, CTLTEXTBTN_MSG_GET_COLOR, &got, nullptr);
    EXPECT_EQ(got, red);
    FrameRender(0);
    const HGrModel* models;
    ASSERT_EQ(FrameContentGetModels(b, 6, &models), 1u);
    EXPECT_EQ(GrTestModelText(models[0]), u"ab");
}

// With the tint style the glyph models keep the tint, and a new tint
// reaches them at once.
TEST_F(CtlTextBtn, TintRecoloursTheKeptModels) {
    uint32_t b = Make(CTLTEXTBTN_STYLE_TINT);
    uint32_t tint = 0xff00ff00;
    FrameSendMsg(b, CTLTEXTBTN_MSG_SET_TINT, &tint, nullptr);
    CtlTextBtnSetText(b, u"Menu", 99);
    FrameInvalidate(b);
    FrameRender(0);
    const HGrModel* models;
    ASSERT_EQ(FrameContentGetModels(b, 6, &models), 1u);
    // Keeping the handle lets the second check run without a render, which shows that the new tint
    // reached the model already on display.
    HGrModel drawn = models[0];
    EXPECT_EQ(GrTestModelColor(drawn), tint);
    tint = 0x80ff0000;
    FrameSendMsg(b, CTLTEXTBTN_MSG_SET_TINT, &tint, nullptr);
    EXPECT_EQ(GrTestModelColor(drawn), tint);
    // Without the style nothing is kept, so nothing is tinted.
    uint32_t plain = Make(0);
    CtlTextBtnSetText(plain, u"Link", 99);
    FrameSendMsg(plain, CTLTEXTBTN_MSG_SET_TINT, &tint, nullptr);
    FrameInvalidate(plain);
    FrameRender(0);
    ASSERT_EQ(FrameContentGetModels(plain, 6, &models), 1u);
    // White is the colour of a model that was never tinted.
    EXPECT_EQ(GrTestModelColor(models[0]), 0xffffffffu);
}

// A text button shows the frame system's cursor 1 while the mouse is over it.
TEST_F(CtlTextBtn, ShowsTheLinkCursor) {
    // Slot 1 is the one the button asks for when it is created, so this texture marks its cursor.
    FrameSetSystemCursor(1, u"link.tga", {4, 0});
    uint32_t window = Win("W", 0, 500, 0, 200, 200);
    uint32_t b = FrameCreate(window, 0, 0, CtlTextBtnProc, nullptr);
    FrameSetPosition(b, {10, 10}, {100, 20});
    FrameLayoutPass();
    // The button covers x 510 to 610 and y 10 to 30. The point (600, 150) lies in the window but
    // above that range, and (520, 15) lies on the button.
    Move(600, 150);
    FrameCursorUpdate();
    EXPECT_NE(GrTestGetCursor(m_device).texture, u"link.tga");
    Move(520, 15);
    FrameCursorUpdate();
    EXPECT_EQ(GrTestGetCursor(m_device).texture, u"link.tga");
    // The hot spot given with the texture has to arrive along with it.
    EXPECT_EQ(GrTestGetCursor(m_device).hotX, 4u);
}

}  // namespace
