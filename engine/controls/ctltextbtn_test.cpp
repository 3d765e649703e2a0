#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctlinput.h"
#include "engine/frame/frametest.h"

namespace {

class CtlTextBtn : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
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
    EXPECT_EQ(m_clicks, 1);
    Key(press, FRAME_MSG_KEY_DOWN, 65);  // other keys do nothing
    EXPECT_EQ(m_clicks, 1);
}

TEST_F(CtlTextBtn, PlainTextLengthsAndBuffers) {
    uint32_t b = Make(0);
    uint32_t length = 7;
    FrameSendMsg(b, CTLTEXTBTN_MSG_GET_LENGTH, &length, nullptr);
    EXPECT_EQ(length, 0u);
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

}  // namespace
