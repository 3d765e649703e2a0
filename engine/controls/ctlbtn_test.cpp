#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctlinput.h"
#include "engine/frame/frameinputtest.h"
#include "engine/text/text.h"

namespace {

class CtlBtn : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {400, 400});
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            if (notify->notifyId >= FRAME_NOTIFY_EX)
                m_notes += FrmName(notify->childId) + std::to_string(notify->notifyId) + " ";
            return 0;
        };
    }
    uint32_t Make(const std::string& name, uint32_t styles, const char16_t* coded = nullptr) {
        uint32_t id = FrameCreate(m_parent, styles, 0, CtlBtnProc, const_cast<char16_t*>(coded));
        g_frmNames[id] = name;
        FrameSetPosition(id, {0, 0}, {100, 20});
        return id;
    }
    void Mouse(uint32_t id, uint32_t msgId, bool inside, uint32_t button = 0) {
        FrameMsgMouse mouse{};
        mouse.button = button;
        mouse.buttonState = msgId == FRAME_MSG_MOUSE_MOVE ? 1 : 0;
        mouse.value = inside;
        FrameSendInternal(FrameFromId(id), msgId, &mouse, nullptr);
    }
    std::string Take() {
        std::string out = m_notes;
        m_notes.clear();
        return out;
    }
    static bool Checked(uint32_t id) { return CtlQueryValue72(id) != 0; }
    static bool Pushed(uint32_t id) { return CtlQueryValue73(id) != 0; }

    uint32_t m_parent = 0;
    std::string m_notes;  // "<child><notification> " per notification
};

TEST_F(CtlBtn, PressMoveReleaseSequences) {
    uint32_t b = Make("b", 0);
    struct Step {
        uint32_t msgId;
        bool inside;
        bool pushed;
    };
    const uint32_t DOWN = FRAME_MSG_MOUSE_DOWN, MOVE = FRAME_MSG_MOUSE_MOVE,
                   UP = FRAME_MSG_MOUSE_UP;
    struct Case {
        uint32_t styles;
        std::vector<Step> steps;
        const char* notes;
    } cases[] = {
        {0, {{DOWN, true, true}, {MOVE, false, false}, {MOVE, true, true}, {UP, true, false}},
         "b6 "},
        {0, {{DOWN, true, true}, {MOVE, false, false}, {UP, false, false}}, ""},
        {CTLBTN_STYLE_FIRE_ON_PRESS, {{DOWN, true, true}, {UP, true, false}}, "b6 "},
    };
    for (const Case& t : cases) {
        FrameDestroy(b);
        b = Make("b", t.styles);
        Take();
        for (const Step& step : t.steps) {
            Mouse(b, step.msgId, step.inside);
            EXPECT_EQ(Pushed(b), step.pushed) << t.styles << " msg " << step.msgId;
        }
        EXPECT_EQ(Take(), t.notes) << t.styles;
    }
    // The right button, and a disabled button, do nothing.
    Mouse(b, DOWN, true, 1);
    EXPECT_FALSE(Pushed(b));
    FrameEnable(b, 0);
    Mouse(b, DOWN, true);
    CtlSendMsg70(b);
    EXPECT_FALSE(Pushed(b));
    EXPECT_EQ(Take(), "");
}

TEST_F(CtlBtn, CheckBoxesAndRadioGroups) {
    uint32_t box = Make("x", CTLBTN_STYLE_CHECKBOX);
    CtlSendMsg70(box);
    EXPECT_TRUE(Checked(box));
    EXPECT_EQ(Take(), "x7 x6 ");
    CtlSendMsg70(box);
    EXPECT_FALSE(Checked(box));
    EXPECT_EQ(Take(), "x8 x6 ");
    CtlSendValue71(box, 1);  // by message: no notification
    EXPECT_TRUE(Checked(box));
    EXPECT_EQ(Take(), "");

    uint32_t plain = Make("p", 0);  // not a button's group member: ends the walk
    (void)plain;
    uint32_t r1 = Make("r1", CTLBTN_STYLE_RADIO | CTLBTN_STYLE_GROUP);
    uint32_t r2 = Make("r2", CTLBTN_STYLE_RADIO);
    uint32_t r3 = Make("r3", CTLBTN_STYLE_RADIO);
    uint32_t r4 = Make("r4", CTLBTN_STYLE_RADIO | CTLBTN_STYLE_GROUP);
    CtlSendValue71(r1, 1);
    CtlSendValue71(r2, 1);
    CtlSendValue71(r4, 1);
    Take();
    CtlSendMsg70(r3);
    EXPECT_EQ(Take(), "r37 r36 ");
    EXPECT_FALSE(Checked(r1));
    EXPECT_FALSE(Checked(r2));
    EXPECT_TRUE(Checked(r3));
    EXPECT_TRUE(Checked(r4));  // the next group is untouched
    CtlSendMsg70(r3);          // already checked: clicked, nothing changed
    EXPECT_EQ(Take(), "r36 ");
    CtlSendMsg70(r1);  // the group's first button unchecks the rest of it
    EXPECT_FALSE(Checked(r3));
    EXPECT_TRUE(Checked(r4));
    EXPECT_TRUE(Checked(box));  // a check box is not a radio button
}

TEST_F(CtlBtn, HotKeysSizesAndBlinking) {
    struct Case {
        const char16_t* text;
        uint32_t key;
    } cases[] = {{u"_Options", 'O'}, {u"Save _1", '1'}, {u"a_$b", 0}, {u"e_x_it", 'X'},
                 {u"end_", 0}};
    uint32_t b = Make("b", 0);
    for (const Case& t : cases) {
        CtlBtnSetText(b, t.text);
        EXPECT_EQ(CtlBtnGetHotKey(b), t.key);
    }
    uint32_t coded = Make("c", 0, u"_Go");
    EXPECT_EQ(CtlBtnGetHotKey(coded), 0u);  // not before the text is resolved
    TextUpdate(0);
    EXPECT_EQ(CtlBtnGetHotKey(coded), uint32_t('G'));

    uint32_t wide = Make("w", CTLBTN_STYLE_WIDTH_4_5);
    float h = FrameGetFontHeight(wide);
    const float insets = 8;  // 4 on every side
    FrameSize size = FrameCalcSize(wide, {400, 400});
    EXPECT_FLOAT_EQ(size.h, h + insets);
    EXPECT_FLOAT_EQ(size.w, 4.5f * h + insets);
    uint32_t square = Make("s", 0);
    EXPECT_FLOAT_EQ(FrameCalcSize(square, {400, 400}).w, h + insets);

    CtlBtnSetText(b, u"Blink");
    auto drawn = [&] {
        FrameRender(0);
        const HGrModel* models;
        return FrameContentGetModels(b, 6, &models);
    };
    EXPECT_EQ(drawn(), 1u);
}

// Blinking runs on the frame timer: on hides the text at once, each period
// flips it, and off shows it and stops the timer.
TEST_F(CtlBtn, BlinkingFollowsTheTimerClock) {
    uint32_t b = Make("b", 0);
    CtlBtnSetText(b, u"Blink");
    auto drawn = [&] {
        FrameRender(0);
        const HGrModel* models;
        return FrameContentGetModels(b, 6, &models);
    };
    EXPECT_EQ(drawn(), 1u);
    float period = 0.5f;
    CtlSendValue77(b, reinterpret_cast<uintptr_t>(&period));
    EXPECT_EQ(drawn(), 0u);
    FrameTimerUpdate(0.4f);
    EXPECT_EQ(drawn(), 0u);
    FrameTimerUpdate(0.1f);
    EXPECT_EQ(drawn(), 1u);
    // The timer restarted inside the walk has counted that walk's 0.1 s.
    float slower = 2;  // used from the next expiry on
    CtlSendValue77(b, reinterpret_cast<uintptr_t>(&slower));
    EXPECT_EQ(drawn(), 1u);
    FrameTimerUpdate(0.4f);
    EXPECT_EQ(drawn(), 0u);
    FrameTimerUpdate(1.5f);
    EXPECT_EQ(drawn(), 0u);
    FrameTimerUpdate(0.1f);
    EXPECT_EQ(drawn(), 1u);
    CtlSendValue77(b, 0);  // off: flips once more, and no timer is left
    EXPECT_EQ(drawn(), 0u);
    FrameTimerUpdate(10);
    EXPECT_EQ(drawn(), 0u);
    CtlSendValue77(b, reinterpret_cast<uintptr_t>(&period));
    EXPECT_EQ(drawn(), 1u);
}

// The hot key and the style keys reach the button through the frame
// system's key registrations, as a user's key press would.
TEST_F(CtlBtn, HotKeysAndStyleKeysClickTheButton) {
    auto press = [&](uint32_t key, uint32_t mods = 0) {
        KeyDown(key, 0, mods);
        KeyUp(key, mods);
        return Take();
    };
    uint32_t b = Make("b", 0);
    CtlBtnSetText(b, u"_Options");
    EXPECT_EQ(press('O'), "b6 ");
    EXPECT_EQ(press('O', EVENT_MOD_ALT), "b6 ");
    EXPECT_EQ(press('O', EVENT_MOD_CTRL), "");
    CtlBtnSetText(b, u"Save _1");  // the old key goes with the old text
    EXPECT_EQ(press('O'), "");
    EXPECT_EQ(press('1'), "b6 ");
    CtlBtnSetText(b, u"a_$b");
    EXPECT_EQ(press('1'), "");

    // A coded text's key counts once resolved, and again after a language
    // change has resolved it anew.
    uint32_t c = Make("c", 0, u"_Go");
    EXPECT_EQ(press('G'), "");
    TextUpdate(0);
    EXPECT_EQ(press('G'), "c6 ");
    FrameSetLanguage(2, 3);
    EXPECT_EQ(press('G'), "");
    TextUpdate(0);
    EXPECT_EQ(press('G'), "c6 ");
    FrameEnable(c, 0);
    EXPECT_EQ(press('G'), "");

    struct Case {
        uint32_t styles;
        uint32_t key;
        bool clicks;
    } cases[] = {
        {CTLBTN_STYLE_ENTER, CTL_KEY_ENTER, true},
        {CTLBTN_STYLE_ENTER, CTL_KEY_KEYPAD_ENTER, true},
        {CTLBTN_STYLE_ENTER, CTL_KEY_SPACE, true},
        {CTLBTN_STYLE_ENTER_PLAIN, CTL_KEY_ENTER, true},
        {CTLBTN_STYLE_ENTER_PLAIN, CTL_KEY_SPACE, true},
        {CTLBTN_STYLE_ESCAPE, CTL_KEY_ESCAPE, true},
        {CTLBTN_STYLE_ESCAPE, CTL_KEY_ENTER, false},
        {0, CTL_KEY_ENTER, false},
    };
    for (const Case& t : cases) {
        uint32_t k = Make("k", t.styles);
        EXPECT_EQ(press(t.key), t.clicks ? "k6 " : "") << t.styles << " key " << t.key;
        FrameDestroy(k);
    }
    // Registered keys outrank the focus: Enter clicks the dialog's default
    // button while another control holds the focus.
    uint32_t focus = Make("f", CTL_STYLE_TABSTOP);
    uint32_t ok = Make("ok", CTLBTN_STYLE_ENTER);
    FrameSetKeyFocus(focus);
    EXPECT_EQ(press(CTL_KEY_ENTER), "ok6 ");
    (void)ok;
}

}  // namespace
