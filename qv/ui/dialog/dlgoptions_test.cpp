// The options dialog as the UI root makes it: its tabs by where it opens,
// the page it remembers, the customisation mode it announces, and the
// place it keeps.
#include "qv/ui/dialog/dlgoptions.h"

#include <string>
#include <vector>

#include "base/rtl/prop.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlpage.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/dialog/dlgoptpages.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t IN_GAME = 0x20, CUSTOMIZE = 0x2020, PREGAME = 0x1020;

class DlgOptions : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
        // The root the dialog stands in.
        m_root = FrameCreate(m_parent, 0, 9, FrameDefProc, nullptr);
        FrameSetPosition(m_root, {0, 0}, {1024, 768});
        // The general page lists languages: by rules of a logged-in account
        // of region 2, not the machine's.
        const UiLangEnv env = {[] { return 3u; }, [] { return uint32_t(0); }, [] { return int32_t(2); },
                               [] { return false; }, [] { return 0; }};
        UiLangSetEnv(&env);
        FrameRegisterMsg(m_parent, UI_MSG_CUSTOMIZE_MODE);
        g_frmHooks[{m_parent, UI_MSG_CUSTOMIZE_MODE}] = [this](const FrameMsgHdr*, void* msg, void*) {
            m_modes.push_back(*static_cast<const uint32_t*>(msg));
            return 0;
        };
    }
    void TearDown() override {
        UiLangSetEnv(nullptr);
        UiFixture::TearDown();
    }
    uint32_t Open(uint32_t styles) {
        const uint32_t dialog = FrameCreate(m_root, styles, 3, DlgOptionsProc, nullptr, u"Options");
        FrameSubclass(dialog, UiCtlDlgProc, 89);
        FrameApplyForm(m_root, u"UiOptions");
        FrameLayoutPass();
        return dialog;
    }
    static uint32_t Tabs(uint32_t dialog) { return FrameGetChild(dialog, DLG_OPTIONS_CHILD_PAGES); }
    static uintptr_t Current(uint32_t dialog) {
        uintptr_t page = 99;
        FrameSendMsg(Tabs(dialog), CTL_PAGE_MSG_GET_CURRENT, nullptr, &page);
        return page;
    }
    static uint32_t Page(uint32_t dialog, uintptr_t code) {
        uintptr_t page = 0;
        FrameSendMsg(Tabs(dialog), CTL_PAGE_MSG_GET_PAGE, reinterpret_cast<void*>(code), &page);
        return uint32_t(page);
    }
    static std::vector<bool> Enabled(uint32_t dialog) {
        std::vector<bool> enabled;
        for (uintptr_t page = 0; page < DLG_OPTIONS_PAGES; ++page) {
            uintptr_t on = 0;
            FrameSendMsg(Tabs(dialog), CTL_PAGE_MSG_TAB_ENABLED, reinterpret_cast<void*>(page), &on);
            enabled.push_back(on != 0);
        }
        return enabled;
    }
    // The player picks a tab.
    static void Pick(uint32_t dialog, uintptr_t page) {
        FrameSendMsg(Tabs(dialog), CTL_PAGE_MSG_SELECT, reinterpret_cast<void*>(page), nullptr);
        FrameNotifyParent(Tabs(dialog), CTL_PAGE_NOTIFY_SELECT, reinterpret_cast<void*>(page), nullptr);
    }
    // The page shown last, as a dialog in the game remembers it.
    void Remember(uintptr_t page) {
        const uint32_t dialog = Open(IN_GAME);
        Pick(dialog, page);
        FrameDestroy(dialog);
        m_modes.clear();
    }
    static FramePoint Position(uint32_t dialog) {
        FramePoint position{};
        FrameSize size{}, parent{};
        uint32_t anchors = 0;
        FrameGetMetrics(dialog, &position, &size, &parent, &anchors);
        return position;
    }

    UiTestPrefs m_prefs;
    uint32_t m_root = 0;
    std::vector<uint32_t> m_modes;
};

const std::vector<bool> ALL = {true, true, true, true, true};
const std::vector<bool> THREE = {true, true, true, false, false};

}  // namespace

// The tabs by where the dialog opens and the page remembered: the first
// page shown, and the customisation mode announced for it.
TEST_F(DlgOptions, TheTabsAndTheFirstPageByStyleAndTheRememberedPage) {
    struct Case {
        uint32_t styles;
        uintptr_t remembered;
        std::vector<bool> enabled;
        uintptr_t shown;
        std::vector<uint32_t> modes;
    } cases[] = {
        {IN_GAME, 0, ALL, 0, {0}},      {IN_GAME, 2, ALL, 2, {0}},      {IN_GAME, 3, ALL, 3, {0}},
        {IN_GAME, 4, ALL, 4, {1}},      {CUSTOMIZE, 1, ALL, 4, {1}},    {PREGAME, 1, THREE, 1, {0}},
        {PREGAME, 3, THREE, 0, {}},     {PREGAME, 4, THREE, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.styles << std::dec << " remembering " << c.remembered);
        Remember(c.remembered);
        const uint32_t dialog = Open(c.styles);
        EXPECT_EQ(Enabled(dialog), c.enabled);
        // A disabled tab's own page is not built.
        EXPECT_EQ(FrameHasClass(Page(dialog, DLG_OPTIONS_PAGE_KEYS), DlgKeyProc), c.enabled[3]);
        EXPECT_EQ(FrameHasClass(Page(dialog, DLG_OPTIONS_PAGE_CUSTOMIZE), DlgCustomizeProc), c.enabled[4]);
        EXPECT_EQ(Current(dialog), c.shown);
        EXPECT_EQ(m_modes, c.modes);
        FrameDestroy(dialog);
        m_modes.clear();
    }
}

// Picking a tab is remembered for the next opening and announces the mode;
// a dialog opened at the customisation page changes nothing remembered.
TEST_F(DlgOptions, PickingATabIsRememberedUnlessOpenedAtCustomisation) {
    Remember(2);
    uint32_t dialog = Open(CUSTOMIZE);
    Pick(dialog, 1);
    EXPECT_EQ(m_modes, (std::vector<uint32_t>{1, 0}));
    FrameDestroy(dialog);
    dialog = Open(IN_GAME);
    EXPECT_EQ(Current(dialog), 2u);
    Pick(dialog, 4);
    EXPECT_EQ(m_modes.back(), 1u);
    // Closing on page 4 announces nothing: the page ends the mode itself.
    m_modes.clear();
    FrameDestroy(dialog);
    EXPECT_TRUE(m_modes.empty());
    dialog = Open(IN_GAME);
    EXPECT_EQ(Current(dialog), 4u);
    // The build line: the build number and the program's short name.
    CArray<char16_t> stored;
    FrameSendMsg(FrameGetChild(dialog, DLG_OPTIONS_CHILD_BUILD), CTLTEXT_MSG_GET_STORED, nullptr, &stored);
    ASSERT_TRUE(stored.Count());
    EXPECT_EQ(std::u16string(stored.Ptr()),
              std::u16string(TextBuildCoded(DLG_OPTIONS_TEXT_BUILD,
                                            {{TEXT_PARAM_NUM1, ProgramGetBuild()}, {TEXT_PARAM_STR1, ProgramGetAbbrev()}})));
}

// A move the player ends is kept (in the game's preference or the one of
// the screens outside it) as distances from the parent's left and top, and
// the next dialog opens there, the same distance from the top of a taller
// screen; a place never kept leaves the form's.
TEST_F(DlgOptions, ThePlaceIsKeptAndRestoredFromTheTop) {
    uint32_t dialog = Open(IN_GAME);
    const FramePoint form = Position(dialog);
    EXPECT_EQ(form.x, 192);  // the form's, centred
    // Moved to 100 from the left and 98 from the top (150 from the bottom).
    const FramePlacement moved{FRAME_ANCHOR_LEFT | FRAME_ANCHOR_BOTTOM, 100, 150, 740, 670};
    FrameSetPlacement(dialog, &moved);
    FrameLayoutPass();
    FrameSendInternal(FrameFromId(dialog), FRAME_MSG_MOVE_END, nullptr, nullptr);
    PrefWindow record{};
    PrefGetWindow(DLG_OPTIONS_PREF_GAME, &record);
    EXPECT_EQ(record.flags, 12u);
    EXPECT_EQ(record.coords[0], 100);
    EXPECT_EQ(record.coords[1], 768 - 150 - 520);
    EXPECT_EQ(record.coords[2], 740);
    EXPECT_EQ(record.coords[3], 768 - 150);
    FrameDestroy(dialog);

    dialog = Open(IN_GAME);
    EXPECT_EQ(Position(dialog).x, 100);
    EXPECT_EQ(Position(dialog).y, 150);
    FrameDestroy(dialog);

    // Outside the game the other preference, never kept yet: the form's place.
    dialog = Open(PREGAME);
    PrefWindow pregame{};
    PrefGetWindow(DLG_OPTIONS_PREF_PREGAME, &pregame);
    EXPECT_EQ(pregame.flags, 2u);
    EXPECT_EQ(Position(dialog).x, form.x);
    FrameDestroy(dialog);

    // A larger game window, the root filling the screen: still 98 from
    // the top.
    FrameSetWindowSize(1280, 1024);
    const FrameSize screen = FrameGetScreenSize();
    ASSERT_GT(screen.h, 768);
    FrameSetPosition(m_root, {0, 0}, screen);
    dialog = Open(IN_GAME);
    EXPECT_EQ(Position(dialog).x, 100);
    EXPECT_EQ(Position(dialog).y, screen.h - 98 - 520);
    // Moved there again after the change, it keeps the same record.
    FrameSendInternal(FrameFromId(dialog), FRAME_MSG_MOVE_END, nullptr, nullptr);
    PrefWindow again{};
    PrefGetWindow(DLG_OPTIONS_PREF_GAME, &again);
    EXPECT_EQ(std::vector<float>(again.coords, again.coords + 4),
              std::vector<float>(record.coords, record.coords + 4));
    FrameDestroy(dialog);

}
