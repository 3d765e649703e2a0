// The login form as the pregame screen makes it, typed into as a player
// does: each key goes down, types its character and comes up through the
// frame system's key dispatch, which hands it to the frame with the key
// focus; frames pass as the game loop runs them (layout, then render).
#include "qv/ui/account/uilogin.h"

#include <string>

#include "base/os/win32/exe/input.h"
#include "engine/controls/ctledit.h"
#include "engine/event/event.h"
#include "engine/frame/framepriv.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

class UiLogin : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    }
    // Filling its parent, as the pregame screen makes it, with or without
    // the account's name; then one frame passes.
    uint32_t Open(const char16_t* account, uint32_t styles = 0) {
        const uint32_t form = FrameCreate(m_parent, FRAME_STYLE_FILL_PARENT | styles, 0, UiLoginFormProc,
                                          const_cast<char16_t*>(account), u"LoginForm");
        NextFrame();
        return form;
    }
    static void NextFrame() {
        FrameLayoutPass();
        FrameMsgRender render{0.016f};
        FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    }
    static void Dispatch(void (*handler)(const EventHdr*, const void*), uint32_t id, const void* data,
                         uint32_t bytes) {
        uint32_t handled = 0;
        EventHdr hdr{0, id, bytes, &handled, nullptr};
        handler(&hdr, data);
    }
    static void Press(uint32_t key, char16_t typed = 0) {
        const EventDataKey down{key, 0, 0};
        Dispatch(FrameKeyOnKeyDown, EVENT_KEY_DOWN, &down, sizeof down);
        if (typed) {
            const EventDataChar ch{typed, 0, 0, 0};
            Dispatch(FrameKeyOnChar, EVENT_CHAR, &ch, sizeof ch);
        }
        Dispatch(FrameKeyOnKeyUp, EVENT_KEY_UP, &down, sizeof down);
    }
    // Lower-case letters, each on its own key.
    static void Type(const std::u16string& letters) {
        for (char16_t c : letters)
            Press(OS_KEY_A + (c - u'a'), c);
    }
    static std::u16string Text(uint32_t form, uint32_t childCode) {
        char16_t text[64] = {};
        CtlEditGetText(FrameGetChild(form, childCode), 64, text);
        return text;
    }
};

}  // namespace

// The player types at once, without clicking a box first: into the e-mail
// box while no account is named, else into the password box; a form made
// hidden (as after a log-out) takes the focus when it is shown.
TEST_F(UiLogin, TypingGoesToTheBoxToFillWithoutAClick) {
    struct Case {
        const char16_t* account;
        bool hidden;
        std::u16string email, password;
    } cases[] = {
        {nullptr, false, u"abc", u""},
        {u"player@example.test", false, u"player@example.test", u"abc"},
        {nullptr, true, u"abc", u""},
    };
    for (const Case& c : cases) {
        const uint32_t form = Open(c.account, c.hidden ? FRAME_STYLE_HIDDEN : 0);
        if (c.hidden) {
            Type(u"xy");  // a hidden form takes no keys
            FrameShow(form, 1);
            NextFrame();
        }
        Type(u"abc");
        EXPECT_EQ(Text(form, UI_LOGIN_CHILD_EMAIL), c.email) << c.hidden;
        EXPECT_EQ(Text(form, UI_LOGIN_CHILD_PASSWORD), c.password) << c.hidden;
        FrameDestroy(form);
    }
}

// Tab goes from the e-mail box to the password box and back; the box it
// comes to has its text selected, so what is typed next replaces it.
TEST_F(UiLogin, TabGoesRoundTheTwoBoxes) {
    const uint32_t form = Open(nullptr);
    Type(u"ab");
    Press(OS_KEY_TAB);
    Type(u"cd");
    Press(OS_KEY_TAB);
    Type(u"e");
    EXPECT_EQ(Text(form, UI_LOGIN_CHILD_EMAIL), u"e");
    EXPECT_EQ(Text(form, UI_LOGIN_CHILD_PASSWORD), u"cd");
    EXPECT_EQ(FrameGetKeyFocus(), FrameGetChild(form, UI_LOGIN_CHILD_EMAIL));
    FrameDestroy(form);
}
