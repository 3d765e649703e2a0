// The account edit window by account type (its choice pages, the links its
// buttons set, the web page and the notice pages, the way out) and the
// concise skill description offer (its answers and their preferences, its
// example texts, its size).
#include "qv/ui/account/actedit.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/services/url.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constskill.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/pref/pref.h"
#include "engine/frame/frametest.h"
#include "qv/ui/account/acttest.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace actedittest {

std::vector<std::string> g_editUrls;

int EditUrlListener(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_OPEN_URL)
        g_editUrls.push_back(static_cast<const char*>(msg));
    return FrameDefProc(hdr, msg, out);
}

class UiAcctEdit : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
        GcTestReset();
        g_editUrls.clear();
        m_listener = FrameCreate(m_parent, 0, 99, EditUrlListener, nullptr);
        FrameRegisterMsg(m_listener, UI_MSG_OPEN_URL);
    }
    void TearDown() override {
        GcTestReset();
        UiFixture::TearDown();
    }
    void Open(uint32_t accountType, uint32_t styles = 0) {
        GcState().accountType = accountType;
        m_window = MakeChild(ActEditProc, styles, {1024, 768});
        Take();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_window, code); }
    bool Shown(uint32_t code) const { return Child(code) && FrameIsShown(Child(code)); }
    bool Enabled(uint32_t code) const { return Child(code) && FrameIsEnabled(Child(code)); }
    void Click(uint32_t code) {
        ASSERT_TRUE(Child(code)) << code;
        FrameNotifyParent(Child(code), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
    }
    uint32_t Title() const { return CodedTextId(ActStored(Child(ACT_EDIT_CHILD_TITLE)).c_str()); }
    static std::string Url17() {
        char address[256];
        UrlBuildDefault(ACT_EDIT_URL_ID, sizeof address, address);
        return address;
    }

    uint32_t m_listener = 0;
    uint32_t m_window = 0;
};

}  // namespace actedittest

using namespace actedittest;

// The account type (or the reset mode) picks the page: its title and
// buttons. A type the window does not know is the default one; Next waits
// for a choice; Cancel is there in every case.
TEST_F(UiAcctEdit, TheAccountTypePicksThePage) {
    struct Case {
        uint32_t type, styles, state, title;
        bool accountName, choices, reset;
    } cases[] = {
        {3, 0, ACT_EDIT_STATE_DEFAULT, 149, true, true, false},
        {4, 0, ACT_EDIT_STATE_TYPE_4, 150, false, true, false},
        {13, 0, ACT_EDIT_STATE_TYPE_4, 150, false, true, false},
        {8, 0, ACT_EDIT_STATE_TYPE_8, 153, false, true, false},
        {9, 0, ACT_EDIT_STATE_TYPE_9, 151, false, true, false},
        {0xFFFFFFFF, 0, ACT_EDIT_STATE_DEFAULT, 149, true, true, false},
        {3, 0x4000, ACT_EDIT_STATE_DEFAULT, 149, true, true, false},  // the game frame's style
        {8, ACT_EDIT_STYLE_RESET, ACT_EDIT_STATE_RESET, 339, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " styles " << c.styles);
        Open(c.type, c.styles);
        EXPECT_EQ(Title(), c.title);
        EXPECT_EQ(ActEditTitleText(c.state), c.title);
        EXPECT_EQ(Shown(ACT_EDIT_CHILD_ACCOUNT_NAME), c.accountName);
        EXPECT_EQ(Shown(ACT_EDIT_CHILD_PASSWORD), c.choices);
        EXPECT_EQ(Shown(ACT_EDIT_CHILD_ADDRESS), c.choices);
        EXPECT_EQ(Shown(ACT_EDIT_CHILD_EXPLAIN), c.choices);
        EXPECT_EQ(Shown(ACT_EDIT_CHILD_NEXT), c.choices);
        EXPECT_FALSE(Enabled(ACT_EDIT_CHILD_NEXT));
        EXPECT_EQ(Shown(ACT_EDIT_CHILD_RESET), c.reset);
        EXPECT_EQ(Shown(ACT_EDIT_CHILD_WEB_RESET), c.reset);
        EXPECT_FALSE(Enabled(ACT_EDIT_CHILD_RESET));
        EXPECT_TRUE(Shown(ACT_EDIT_CHILD_CANCEL));
        FrameDestroy(m_window);
    }
}

// The choices by type: those made on the web open URL 17 and stay; the
// default type's password and e-mail move to their notice pages, whose
// Change stays disabled; the web pages' notifications change nothing.
TEST_F(UiAcctEdit, ChoicesLeadToTheWebOrTheNoticePages) {
    struct Case {
        uint32_t type, button;
        uint32_t state;  // 0: the web page opens
    } cases[] = {
        {3, ACT_EDIT_CHILD_ADDRESS, 0},
        {3, ACT_EDIT_CHILD_PASSWORD, ACT_EDIT_STATE_PASSWORD},
        {3, ACT_EDIT_CHILD_ACCOUNT_NAME, ACT_EDIT_STATE_EMAIL},
        {8, ACT_EDIT_CHILD_PASSWORD, ACT_EDIT_STATE_PASSWORD},
        {8, ACT_EDIT_CHILD_ADDRESS, 0},
        {9, ACT_EDIT_CHILD_PASSWORD, 0},
        {4, ACT_EDIT_CHILD_ADDRESS, 0},
        {13, ACT_EDIT_CHILD_PASSWORD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " button " << c.button);
        Open(c.type);
        const uint32_t title = Title();
        Click(c.button);
        EXPECT_TRUE(Enabled(ACT_EDIT_CHILD_NEXT));
        Click(ACT_EDIT_CHILD_NEXT);
        if (!c.state) {
            EXPECT_EQ(g_editUrls, std::vector<std::string>{Url17()});
            EXPECT_EQ(Title(), title);
        } else {
            EXPECT_TRUE(g_editUrls.empty());
            EXPECT_EQ(Title(), ActEditTitleText(c.state));
            const uint32_t page = c.state == ACT_EDIT_STATE_PASSWORD ? ACT_EDIT_CHILD_WEB_PASSWORD
                                                                      : ACT_EDIT_CHILD_WEB_EMAIL;
            EXPECT_TRUE(Shown(page));
            EXPECT_FALSE(Shown(ACT_EDIT_CHILD_NEXT));
            EXPECT_TRUE(Shown(ACT_EDIT_CHILD_CHANGE));
            EXPECT_FALSE(Enabled(ACT_EDIT_CHILD_CHANGE));
            EXPECT_EQ(CodedTextId(ActStored(FrameGetChild(Child(page), ACT_EDIT_WEB_CHILD_TITLE)).c_str()), 97913u);
            FrameNotifyParent(Child(page), ACT_EDIT_WEB_NOTIFY_DONE, nullptr, nullptr);
            EXPECT_EQ(Title(), ActEditTitleText(c.state));
        }
        g_editUrls.clear();
        EXPECT_TRUE(Take().empty());
        FrameDestroy(m_window);
    }
}

// Cancel leaves every state: the window tells its parent 6 and fades out,
// destroying itself at the end.
TEST_F(UiAcctEdit, CancelLeavesEveryState) {
    for (uint32_t type : {3u, 8u}) {
        for (bool notice : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (notice ? " notice" : " choice"));
            Open(type);
            if (notice) {
                Click(ACT_EDIT_CHILD_PASSWORD);
                Click(ACT_EDIT_CHILD_NEXT);
            }
            Click(ACT_EDIT_CHILD_CANCEL);
            EXPECT_EQ(TakeIds(), std::vector<uint32_t>{6});
            Click(ACT_EDIT_CHILD_CANCEL);
            EXPECT_TRUE(TakeIds().empty());  // once
            for (int i = 0; i < 5 && FrameIsValid(m_window); ++i)
                FrameRender(0.1f);
            EXPECT_FALSE(FrameIsValid(m_window));
        }
    }
    Open(3, ACT_EDIT_STYLE_RESET);
    Click(ACT_EDIT_CHILD_CANCEL);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{6});
}

// ---- the concise description offer ------------------------------------------------------

namespace actedittest {

class UiAcctOffer : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        PrefSetFlag(ACT_OFFER_PREF_FLAG_OFFER, 1);
        PrefSetFlag(ACT_OFFER_PREF_FLAG_CONCISE, 0);
    }
    uint32_t Open() {
        m_dialog = MakeChild(ActDlgConciseOfferProc, 0, {500, 400});
        Take();
        return m_dialog;
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_dialog, code); }

    UiTestPrefs m_prefs;
    uint32_t m_dialog = 0;
};

}  // namespace actedittest

// Either answer clears the offer's preference, stores the choice and
// closes, telling the parent 6 (concise) or 7 (full).
TEST_F(UiAcctOffer, EitherAnswerStoresItAndCloses) {
    struct Case {
        uint32_t button, concise, notify;
    } cases[] = {{ACT_OFFER_CHILD_CONCISE, 1, 6}, {ACT_OFFER_CHILD_FULL, 0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        PrefSetFlag(ACT_OFFER_PREF_FLAG_OFFER, 1);
        PrefSetFlag(ACT_OFFER_PREF_FLAG_CONCISE, 1 - c.concise);
        Open();
        EXPECT_TRUE(FrameHasClass(m_dialog, UiCtlDlgProc));
        FrameNotifyParent(Child(c.button), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
        EXPECT_EQ(PrefGetFlag(ACT_OFFER_PREF_FLAG_CONCISE), c.concise);
        EXPECT_EQ(PrefGetFlag(ACT_OFFER_PREF_FLAG_OFFER), 0u);
        EXPECT_EQ(TakeIds(), std::vector<uint32_t>{c.notify});
        EXPECT_FALSE(FrameIsValid(m_dialog));
    }
    // A parent that destroys the dialog on the answer: nothing more happens.
    Open();
    m_answer = [this](const FrameMsgNotify&) { FrameDestroy(m_dialog); };
    FrameNotifyParent(Child(ACT_OFFER_CHILD_FULL), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
    EXPECT_FALSE(FrameIsValid(m_dialog));
}

// Both examples name the same skill: the example skill's name, then its
// concise or full description.
TEST_F(UiAcctOffer, BothExamplesNameTheSameSkill) {
    Open();
    const std::u16string concise = ActMarkupCoded(Child(ACT_OFFER_CHILD_CONCISE_TEXT));
    const std::u16string full = ActMarkupCoded(Child(ACT_OFFER_CHILD_FULL_TEXT));
    EXPECT_EQ(CodedTextId(concise.c_str()), uint32_t(ACT_OFFER_TEXT_CONCISE));
    EXPECT_EQ(CodedTextId(full.c_str()), uint32_t(ACT_OFFER_TEXT_FULL));
    const std::u16string name = TextBuildCodedId(ConstSkillGet(ACT_OFFER_SKILL)->nameTextId);
    EXPECT_NE(concise.find(name), std::u16string::npos);
    EXPECT_NE(full.find(name), std::u16string::npos);
    EXPECT_NE(concise, full);
}

// The dialog is as wide as its widest child with the texts measured at
// the wider button's width (at least 400), and as high as its children and
// six font heights; its children lie in their order from the top.
TEST_F(UiAcctOffer, MeasureAndLayout) {
    Open();
    const FrameSize size = FrameCalcSize(m_dialog, {0, 0});
    const float font = FrameGetFontHeight(m_dialog);
    float height = 6 * font, width = 0;
    for (uint32_t code = 0; code < 5; ++code) {
        const bool button = code <= ACT_OFFER_CHILD_FULL;
        const FrameSize child = FrameCalcSize(Child(code), {button ? 0.0f : ACT_OFFER_MIN_WIDTH, 0});
        height += child.h;
        width = std::max(width, child.w);
    }
    // The dialog's frame adds its insets round the content.
    const FrameRectF insets = FrameGetClientInsets(m_dialog);
    EXPECT_FLOAT_EQ(size.h, height + insets.y0 + insets.y1);
    EXPECT_FLOAT_EQ(size.w, width + insets.x0 + insets.x1);
    // From the top: the question, the full example, its button, the concise
    // example, its button.
    const uint32_t order[] = {ACT_OFFER_CHILD_TEXT, ACT_OFFER_CHILD_FULL_TEXT, ACT_OFFER_CHILD_FULL,
                              ACT_OFFER_CHILD_CONCISE_TEXT, ACT_OFFER_CHILD_CONCISE};
    for (size_t k = 1; k < std::size(order); ++k)
        EXPECT_LT(FrameGetFrameRect(Child(order[k])).y1, FrameGetFrameRect(Child(order[k - 1])).y0 + 0.5f) << k;
}

// Given no place, as the game UI frame creates it, the offer stands centred
// on the screen at its measured size.
TEST_F(UiAcctOffer, WithoutAPlaceItStandsCentred) {
    const uint32_t dialog = FrameCreate(m_parent, 0, 7, ActDlgConciseOfferProc, nullptr);
    FrameLayoutPass();
    const FrameRectF rect = FrameGetFrameRect(dialog);
    const FrameSize size = FrameCalcSize(dialog, {0, 0});
    EXPECT_FLOAT_EQ(rect.x1 - rect.x0, size.w);
    EXPECT_FLOAT_EQ(rect.y1 - rect.y0, size.h);
    EXPECT_TRUE(FrameTestCentredOnScreen(dialog, 0.5f));
    FrameDestroy(dialog);
}
