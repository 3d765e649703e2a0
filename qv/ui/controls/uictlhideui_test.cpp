// The hide-interface switch as one timeline on the test clock: the wait,
// the count-down in its text, the interface and cursor hidden, input, a
// second switch and the end of the first.
#include "qv/ui/controls/uictlhideui.h"

#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/frame/framecursortest.h"
#include "engine/frame/framepriv.h"
#include "qv/ui/uitest.h"
#include "qv/ui/uitimer.h"

namespace {

int g_listening;
std::vector<std::u16string> g_texts;  // the button's texts, in order

void Listen(void (*)(const EventHdr*, const void*), bool on) {
    g_listening += on ? 1 : -1;
}

int TextRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTLBTN_MSG_SET_CODED)
        g_texts.emplace_back(static_cast<const char16_t*>(msg));
    return FrameDefProc(hdr, msg, out);
}

std::u16string Idle() {
    return TextBuildCodedId(UI_CTL_HIDE_UI_TEXT);
}
std::u16string Counting(int seconds) {
    CUiTimer timer;
    timer.SetSeconds(-seconds);
    CArray<char16_t> text;
    TextBuildCodedBufId(&text, UI_CTL_HIDE_UI_TEXT);
    TextAppendCodedBuf(&text, 8, {{TEXT_PARAM_STR1, u" "}});
    TextAppendCodedStrBuf(&text, timer.Format());
    return text.Ptr();
}

class UiCtlHideUi : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_listening = 0;
        g_texts.clear();
        UiCtlHideUiSetListen(Listen);
    }
    void TearDown() override {
        UiFixture::TearDown();
        EXPECT_EQ(g_listening, 0);
        UiCtlHideUiSetListen(nullptr);
    }
    static uint32_t Make(uint32_t code) {
        const uint32_t id = FrameCreate(0, 0, code, UiCtlHideUiProc, nullptr);
        FrameSubclass(id, TextRecorder, 0);
        return id;
    }
    static bool Hidden() { return !FrameIsInterfaceShown() && !FrameTestIsCursorShown(); }
    static bool Shown() { return FrameIsInterfaceShown() && FrameTestIsCursorShown(); }
    // One second without input, then ten ticks of a second: the texts of
    // the count-down, and the interface hidden at the end.
    void CountDown() {
        g_texts.clear();
        FrameTimerUpdate(UI_CTL_HIDE_UI_DELAY);
        for (int i = 0; i < UI_CTL_HIDE_UI_COUNTDOWN; ++i) {
            EXPECT_TRUE(Shown()) << i;
            Tick(1.0f);
        }
        std::vector<std::u16string> expected;
        for (int s = UI_CTL_HIDE_UI_COUNTDOWN; s >= 1; --s)
            expected.push_back(Counting(s));
        expected.push_back(Idle());
        EXPECT_EQ(g_texts, expected);
        EXPECT_TRUE(Hidden());
    }
};

}  // namespace

TEST_F(UiCtlHideUi, CheckedItHidesAfterElevenQuietSecondsAndInputBringsAllBack) {
    const uint32_t id = Make(1);
    FrameSendMsg(id, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    EXPECT_EQ(g_listening, 1);
    FrameTimerUpdate(0.9f);
    Tick(5.0f);  // no count-down yet
    EXPECT_TRUE(g_texts.empty());
    FrameTimerUpdate(0.1f);
    ASSERT_EQ(g_texts.size(), 1u);
    EXPECT_EQ(g_texts[0], Counting(10));
    // Input while counting: back to idle, the wait starts again.
    UiCtlHideUiOnInput(nullptr, nullptr);
    Tick(30.0f);
    EXPECT_TRUE(Shown());
    CountDown();

    // A mouse move shows both at once; eleven seconds later they hide again.
    UiCtlHideUiOnInput(nullptr, nullptr);
    EXPECT_TRUE(Shown());
    CountDown();
    UiCtlHideUiOnInput(nullptr, nullptr);

    // Unchecked: no more waiting, nothing heard.
    FrameSendMsg(id, CTLBTN_MSG_SET_CHECKED, nullptr, nullptr);
    EXPECT_EQ(g_listening, 0);
    FrameTimerUpdate(2.0f);
    Tick(20.0f);
    EXPECT_TRUE(Shown());
    FrameDestroy(id);
}

TEST_F(UiCtlHideUi, ASecondSwitchEndsTheFirstAndAnEndedSwitchGivesBackWhatItHid) {
    const uint32_t first = Make(1);
    FrameSendMsg(first, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    CountDown();
    const uint32_t second = Make(2);
    EXPECT_FALSE(FrameIsValid(first));
    EXPECT_TRUE(Shown());
    EXPECT_EQ(g_listening, 0);

    FrameSendMsg(second, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    CountDown();
    FrameDestroy(second);
    EXPECT_TRUE(Shown());
}

TEST_F(UiCtlHideUi, TheHoverFadeBrightensWhileThePointerIsInside) {
    const uint32_t id = MakeChild(CtlBtnProc, 0, {100, 30});
    const uint32_t inner = FrameCreate(id, 0, 1, FrameBaseProc, nullptr);
    FrameSubclass(id, UiCtlHoverFadeProc, 0);
    EXPECT_FLOAT_EQ(FrameGetOpacity(id), 0.7f);
    FrameMsgHover hover{inner, m_parent};
    FrameBroadcastInternal(FRAME_MSG_HOVER, &hover, nullptr);
    FrameRender(0.1f);
    EXPECT_GT(FrameGetOpacity(id), 0.7f);
    FrameRender(0.2f);
    EXPECT_FLOAT_EQ(FrameGetOpacity(id), 1.0f);
    // From the frame to a frame inside it: no change.
    hover = {id, inner};
    FrameBroadcastInternal(FRAME_MSG_HOVER, &hover, nullptr);
    FrameRender(0.3f);
    EXPECT_FLOAT_EQ(FrameGetOpacity(id), 1.0f);
    hover = {m_parent, id};
    FrameBroadcastInternal(FRAME_MSG_HOVER, &hover, nullptr);
    FrameRender(0.3f);
    EXPECT_FLOAT_EQ(FrameGetOpacity(id), 0.7f);
}
