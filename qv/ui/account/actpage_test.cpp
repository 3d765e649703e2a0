// The paged account windows' refresh over a small table of three states,
// as the creation wizard and the edit window will drive it, and the page
// art's looks.
#include "qv/ui/account/actpage.h"

#include <string>

#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uiinterfacestate.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t STATE_0 = 0x1, STATE_1 = 0x2, STATE_2 = 0x4, EVERY = 0xFFFFFFFF;
enum : uint32_t { TOP_BAR, PAGE_A, PAGE_B, BTN_BACK, NEVER, ROWS };

const ActEditRow s_rows[ROWS] = {
    {ACT_PAGE_TOP_BAR_TEXT, CtlTextProc, EVERY, 1, 0, 0},
    {u"PageA", CtlEditProc, STATE_0, 0, ACT_PAGE_FLAG_FOCUS, 1},
    {u"PageB", CtlEditProc, STATE_1 | STATE_2, 2, ACT_PAGE_FLAG_FOCUS | ACT_PAGE_FLAG_ENABLE_BY_FORWARD, 0},
    {u"BtnBack", CtlBtnProc, EVERY, -1, ACT_PAGE_FLAG_SHOW_BY_BACK, 0},
    {u"Never", CtlTextProc, 0, 0, 0, 0},
};
const uint32_t s_titles[3] = {501, 502, 503};
const char16_t* const s_forms[3] = {u"ActDlgLogin", u"ActDlgLogin", u"ActDlgLogin"};
const ActPageTable<ActEditRow> s_table{s_rows, ROWS, s_titles, s_forms};

class ActPage : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
        m_window = FrameCreate(m_parent, FRAME_STYLE_FILL_PARENT, 0, FrameDefProc, nullptr);
    }
    uint32_t Page(uint32_t code) const { return FrameGetChild(m_window, code); }
    std::u16string Title() const {
        CArray<char16_t> stored;
        FrameSendMsg(Page(TOP_BAR), CTLTEXT_MSG_GET_STORED, nullptr, &stored);
        return stored.Count() ? std::u16string(stored.Ptr()) : std::u16string();
    }
    std::u16string Typed(uint32_t code) const {
        char16_t text[32] = {};
        CtlEditGetText(Page(code), 32, text);
        return text;
    }
    void Refresh() {
        ActPageRefresh(m_window, m_state, s_table);
        FrameLayoutPass();
    }

    UiInterfaceState m_state;
    uint32_t m_window = 0;
};

}  // namespace

// Pages come when a state first shows them and stay (hidden) after, so what
// was typed is there on the way back; the focus, the forward link's
// enabling and the back link's showing follow the state; the title is the
// state's.
TEST_F(ActPage, RefreshCreatesLazilyKeepsTextAndFollowsTheLinks) {
    m_state.Init(3, 0);
    Refresh();
    const uint32_t a = Page(PAGE_A);
    ASSERT_TRUE(a);
    EXPECT_TRUE(FrameHasClass(a, UiArtPanelProc));  // a border row
    EXPECT_FALSE(Page(PAGE_B));
    EXPECT_FALSE(Page(NEVER));
    EXPECT_EQ(FrameGetKeyFocus(), a);
    EXPECT_FALSE(FrameIsShown(Page(BTN_BACK)));  // no way back from the first state
    EXPECT_EQ(Title(), TextBuildCodedId(501));
    CtlEditSetText(a, u"typed");

    m_state.SetStateForward(0, 1);
    m_state.GoForward();
    Refresh();
    const uint32_t b = Page(PAGE_B);
    ASSERT_TRUE(b);
    EXPECT_EQ(Page(PAGE_A), a);
    EXPECT_FALSE(FrameIsShown(a));
    EXPECT_FALSE(FrameIsEnabled(b));  // state 1 leads nowhere yet
    EXPECT_TRUE(FrameIsShown(Page(BTN_BACK)));
    EXPECT_EQ(Title(), TextBuildCodedId(502));

    m_state.SetForward(2);
    Refresh();
    EXPECT_TRUE(FrameIsEnabled(b));
    EXPECT_EQ(FrameGetKeyFocus(), b);

    m_state.GoBack();
    Refresh();
    EXPECT_EQ(Page(PAGE_A), a);
    EXPECT_TRUE(FrameIsShown(a));
    EXPECT_EQ(Typed(PAGE_A), u"typed");
    EXPECT_FALSE(FrameIsShown(b));
    EXPECT_FALSE(FrameIsShown(Page(BTN_BACK)));
    EXPECT_EQ(Title(), TextBuildCodedId(501));

    // The wizard's seven-word rows read alike.
    const ActCreateRow created[] = {{u"Next", CtlBtnProc, STATE_0, 0, 0, 1, 0}};
    const ActPageTable<ActCreateRow> wizard{created, 1, s_titles, s_forms};
    const uint32_t other = FrameCreate(m_parent, FRAME_STYLE_FILL_PARENT, 1, FrameDefProc, nullptr);
    ActPageRefresh(other, m_state, wizard);
    ASSERT_TRUE(FrameGetChild(other, 0));
    EXPECT_TRUE(FrameIsEnabled(FrameGetChild(other, 0)));  // state 0 leads to 1

    UiInterfaceState none;
    EXPECT_ASSERT(ActPageRefresh(m_window, none, s_table), "m_state.ValidateState(state)");
}

// The page art's picture and colour adjustment by its style bits, and its
// quad in content layer 1.
TEST_F(ActPage, PageArtByStyle) {
    struct Case {
        uint32_t style, file;
        float a, b;
    } cases[] = {
        {0, 191398, 0, 1},    {4, 191398, -3, 1},    {8, 191398, -1.6f, 0.46f}, {12, 191398, -3, 1},
        {1, 191400, 0, 1},    {5, 191400, -3, 1},    {9, 191400, -2.5f, 1},
    };
    for (const Case& c : cases) {
        const ActPageArtAdjust art = ActPageArtFor(c.style);
        EXPECT_EQ(art.fileId, c.file) << c.style;
        EXPECT_FLOAT_EQ(art.a, c.a) << c.style;
        EXPECT_FLOAT_EQ(art.b, c.b) << c.style;
    }
    const uint32_t page = FrameCreate(m_window, 0, 0, FrameDefProc, nullptr);
    FrameSubclass(page, ActPageBorderProc, 9);
    FrameSetPosition(page, {0, 400}, {400, 300});
    FrameLayoutPass();
    FrameRender(0);
    const HGrModel* models = nullptr;
    EXPECT_EQ(FrameContentGetModels(page, 1, &models), 1u);
}
