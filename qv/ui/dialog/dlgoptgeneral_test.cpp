// The general options page: each switch, list and slider writes its
// preference at once and the page built again shows it; the language lists
// wait for the languages' own names and keep the old choice when the rules
// refuse a language.
#include "qv/ui/dialog/dlgoptgeneral.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlslider.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/text/textlang.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/pref/prefpriv.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

struct GeneralLangWorld {
    unsigned uiState = 3;  // logged in
    int32_t homeRegion = 2;
};
GeneralLangWorld g_generalWorld;
std::vector<unsigned> g_filterBroadcasts;

class DlgOptGeneral : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_generalWorld = GeneralLangWorld{};
        g_filterBroadcasts.clear();
        const UiLangEnv env = {[] { return g_generalWorld.uiState; }, [] { return uint32_t(0); },
                               [] { return g_generalWorld.homeRegion; }, [] { return false; },
                               [] { return 0; }};
        UiLangSetEnv(&env);
        UiLangTestReset();
        GcTestSetHomeRegion(2);
        FrameRegisterMsg(m_parent, UI_MSG_CHAT_FILTER_CHANGED);
        g_frmHooks[{m_parent, UI_MSG_CHAT_FILTER_CHANGED}] = [](const FrameMsgHdr*, void* msg, void*) {
            g_filterBroadcasts.push_back(*static_cast<const unsigned*>(msg));
            return 0;
        };
    }
    void TearDown() override {
        UiLangSetEnv(nullptr);
        UiLangTestReset();
        GcTestReset();
        UiFixture::TearDown();
    }
    uint32_t Open(uintptr_t param = 0) {
        const uint32_t page = FrameCreate(m_parent, 0, 1, DlgOptGeneralProc, reinterpret_cast<void*>(param));
        FrameSetPosition(page, {0, 0}, {600, 900});
        FrameLayoutPass();
        return page;
    }
    static uint32_t Child(uint32_t page, uint32_t code) { return FrameGetChild(page, code); }
    static bool Checked(uint32_t box) {
        uintptr_t checked = 0;
        FrameSendMsg(box, CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
        return checked != 0;
    }
    static uint32_t Selection(uint32_t list) {
        uint32_t index = 99;
        FrameSendMsg(list, CTL_DROPLIST_MSG_SELECTION, &index, nullptr);
        return index;
    }
    static uint32_t Count(uint32_t list) {
        uint32_t count = 0;
        FrameSendMsg(list, CTL_DROPLIST_MSG_COUNT, &count, nullptr);
        return count;
    }
    static uint32_t SelectedValue(uint32_t list) {
        uint32_t value = 99;
        CtlDropListValue query{Selection(list), &value};
        FrameSendMsg(list, CTL_DROPLIST_MSG_ITEM_VALUE, &query, nullptr);
        return value;
    }
    static uint32_t IndexOf(uint32_t list, uint32_t value) {
        for (uint32_t i = 0; i < Count(list); ++i) {
            uint32_t v = 0;
            CtlDropListValue query{i, &v};
            FrameSendMsg(list, CTL_DROPLIST_MSG_ITEM_VALUE, &query, nullptr);
            if (v == value)
                return i;
        }
        return 99;
    }
    // The player picks an entry.
    static void Pick(uint32_t list, uint32_t index) {
        FrameSendMsg(list, CTL_DROPLIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(index)), nullptr);
        FrameNotifyParent(list, CTL_DROPLIST_NOTIFY_CHANGED, reinterpret_cast<void*>(uintptr_t(index)), nullptr);
    }
    // A language's own name arrives.
    static void NameArrives(uint32_t page, unsigned language, const char16_t* name = u"Name") {
        FrameMsgDecodedText decoded{language, name};
        FrameSendInternal(FrameFromId(page), FRAME_MSG_DECODED_TEXT, &decoded, nullptr);
    }
    static void AllNamesArrive(uint32_t page) {
        for (unsigned l = 0; l < 11; ++l)
            NameArrives(page, l);
    }

    UiTestPrefs m_prefs;
};

}  // namespace

// Each box writes its flag (inverted boxes the other way round) and the
// page built again shows the new state.
TEST_F(DlgOptGeneral, EachBoxWritesItsFlagAndTheNextPageShowsIt) {
    GcTestSetHomeRegion(1);  // with the ratings box
    const DlgOptGeneralBox* boxes = DlgOptGeneralGetBoxes();
    for (unsigned i = 0; i < DLG_OPT_GENERAL_BOXES; ++i) {
        const DlgOptGeneralBox& b = boxes[i];
        SCOPED_TRACE(testing::Message() << "box " << b.code << " flag " << b.flag);
        uint32_t page = Open();
        uint32_t box = Child(page, b.code);
        ASSERT_TRUE(box);
        const uint32_t before = PrefGetFlag(b.flag);
        EXPECT_EQ(Checked(box), (before != 0) != b.inverted);
        FrameSendMsg(box, CTLBTN_MSG_CLICK, nullptr, nullptr);
        EXPECT_EQ(PrefGetFlag(b.flag), before ? 0u : 1u);
        const bool shown = Checked(box);
        FrameDestroy(page);
        page = Open();
        EXPECT_EQ(Checked(Child(page, b.code)), shown);
        EXPECT_EQ(shown, (PrefGetFlag(b.flag) != 0) != b.inverted);
        FrameDestroy(page);
    }
}

// The sliders store on release only, with the preference's own range, and
// the camera takes the field of view and the rotation speed at once.
TEST_F(DlgOptGeneral, SlidersStoreOnReleaseOnlyWithinTheirPreferencesRanges) {
    struct Case {
        uint32_t code;
        unsigned value;
    } cases[] = {{DLG_OPT_GENERAL_CHILD_FLOATER, PREF_VALUE_FLOATER_SCALE},
                 {DLG_OPT_GENERAL_CHILD_FOV, PREF_VALUE_CAMERA_FOV},
                 {DLG_OPT_GENERAL_CHILD_ROTATE, PREF_VALUE_CAMERA_ROTATION_SPEED}};
    const uint32_t page = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const PrefValueInfo& info = PrefValueGetInfo(c.value);
        const uint32_t slider = Child(page, c.code);
        ASSERT_TRUE(slider);
        intptr_t shown = -1;
        FrameSendMsg(slider, CTL_SLIDER_MSG_GET_VALUE, nullptr, &shown);
        EXPECT_EQ(uint32_t(shown), PrefGetValue(c.value));
        // The slider's ends are the preference's: it holds each end and
        // nothing past it, and what it reports there is stored as it is.
        for (bool top : {false, true}) {
            const uint32_t before = PrefGetValue(c.value);
            intptr_t end = top ? intptr_t(info.upper) : intptr_t(info.lower);
            const intptr_t past = top ? end + 1 : end - 1;
            intptr_t held = -1;
            FrameSendMsg(slider, CTL_SLIDER_MSG_SET_VALUE, reinterpret_cast<void*>(past), nullptr);
            FrameSendMsg(slider, CTL_SLIDER_MSG_GET_VALUE, nullptr, &held);
            EXPECT_NE(held, past);
            FrameSendMsg(slider, CTL_SLIDER_MSG_SET_VALUE, reinterpret_cast<void*>(end), nullptr);
            FrameSendMsg(slider, CTL_SLIDER_MSG_GET_VALUE, nullptr, &held);
            EXPECT_EQ(held, end);
            FrameNotifyParent(slider, CTL_SLIDER_NOTIFY_CHANGED, reinterpret_cast<void*>(end), nullptr);
            EXPECT_EQ(PrefGetValue(c.value), before);  // dragging stores nothing
            FrameNotifyParent(slider, CTL_SLIDER_NOTIFY_RELEASE, reinterpret_cast<void*>(end), nullptr);
            EXPECT_EQ(PrefGetValue(c.value), uint32_t(end));
        }
    }
    EXPECT_EQ(GmCamGetFov(), float(PrefGetValue(PREF_VALUE_CAMERA_FOV)) * 3.1415927f / 180);
    EXPECT_EQ(GmCamGetRotateSpeed(), float(PrefGetValue(PREF_VALUE_CAMERA_ROTATION_SPEED)) / 100);
}

// The clock and the chat filter: stored at once (the filter also
// broadcast); home regions 5 and 6 and a page made with a word hold the
// filter disabled, home region 1 has the ratings box.
TEST_F(DlgOptGeneral, ClockFilterAndTheHomeRegion) {
    uint32_t page = Open();
    EXPECT_FALSE(Child(page, DLG_OPT_GENERAL_CHILD_KOREAN_RATINGS));
    const uint32_t clock = Child(page, DLG_OPT_GENERAL_CHILD_CLOCK);
    EXPECT_EQ(Count(clock), 3u);
    Pick(clock, 2);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_CLOCK_MODE), 2u);
    const uint32_t filter = Child(page, DLG_OPT_GENERAL_CHILD_FILTER);
    EXPECT_TRUE(FrameIsEnabled(filter));
    Pick(filter, 1);
    EXPECT_EQ(PrefGetChatFilterLevel(), 1u);
    EXPECT_EQ(g_filterBroadcasts, std::vector<unsigned>{1});
    FrameDestroy(page);
    page = Open();
    EXPECT_EQ(Selection(Child(page, DLG_OPT_GENERAL_CHILD_CLOCK)), 2u);
    EXPECT_EQ(Selection(Child(page, DLG_OPT_GENERAL_CHILD_FILTER)), 1u);
    FrameDestroy(page);

    struct Case {
        int32_t region;
        uintptr_t param;
        bool enabled, ratings;
        uint32_t shown;
    } cases[] = {{5, 0, false, false, 2}, {6, 0, false, false, 2}, {1, 0, true, true, 1}, {2, 1, false, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        GcTestSetHomeRegion(c.region);
        page = Open(c.param);
        EXPECT_EQ(FrameIsEnabled(Child(page, DLG_OPT_GENERAL_CHILD_FILTER)) != 0, c.enabled);
        EXPECT_EQ(Selection(Child(page, DLG_OPT_GENERAL_CHILD_FILTER)), c.shown);
        EXPECT_EQ(Child(page, DLG_OPT_GENERAL_CHILD_KOREAN_RATINGS) != 0, c.ratings);
        FrameDestroy(page);
    }
}

// The language lists wait for all eleven names, in whatever order they
// come; a name shorter than two characters does not count.
TEST_F(DlgOptGeneral, LanguageListsWaitForAllElevenNames) {
    for (bool reversed : {false, true}) {
        const uint32_t page = Open();
        const uint32_t ui = Child(page, DLG_OPT_GENERAL_CHILD_LANGUAGES);
        const uint32_t audio = Child(page, DLG_OPT_GENERAL_CHILD_AUDIO);
        std::vector<unsigned> order = {3, 0, 10, 7, 1, 9, 2, 8, 4, 6, 5};
        if (reversed)
            std::reverse(order.begin(), order.end());
        NameArrives(page, order.back(), u"x");  // too short
        for (size_t i = 0; i + 1 < order.size(); ++i) {
            NameArrives(page, order[i]);
            EXPECT_FALSE(FrameIsEnabled(ui));
            EXPECT_FALSE(FrameIsEnabled(audio));
        }
        NameArrives(page, order.back());
        EXPECT_TRUE(FrameIsEnabled(ui));
        EXPECT_TRUE(FrameIsEnabled(audio));
        FrameDestroy(page);
    }
}

// The voice's first entry follows the interface language; chosen again
// while it does, nothing changes.
TEST_F(DlgOptGeneral, VoiceFollowingTheInterface) {
    PrefSetFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT, 0);
    UiLanguageSet(2, 0, nullptr);
    UiLanguageSet(3, 1, nullptr);
    const uint32_t page = Open();
    AllNamesArrive(page);
    const uint32_t audio = Child(page, DLG_OPT_GENERAL_CHILD_AUDIO);
    EXPECT_EQ(SelectedValue(audio), 3u);
    Pick(audio, 0);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT), 1u);
    EXPECT_EQ(UiLanguageGet(1), 2u);
    // Chosen again: nothing (the voice set aside meanwhile stays).
    UiLanguageSet(4, 1, nullptr);
    Pick(audio, 0);
    EXPECT_EQ(UiLanguageGet(1), 4u);
    // The interface language changes the voice with it while it follows.
    const uint32_t ui = Child(page, DLG_OPT_GENERAL_CHILD_LANGUAGES);
    Pick(ui, IndexOf(ui, 5));
    EXPECT_EQ(UiLanguageGet(0), 5u);
    EXPECT_EQ(UiLanguageGet(1), 5u);
    FrameDestroy(page);
}

// A language the rules refuse after the lists were filled: the old choice
// stays selected and a dialog says why.
TEST_F(DlgOptGeneral, ARefusedLanguageKeepsTheOldChoiceAndSaysWhy) {
    PrefSetFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT, 0);
    UiLanguageSet(0, 0, nullptr);
    UiLanguageSet(0, 1, nullptr);
    uint32_t page = Open();
    AllNamesArrive(page);
    // The interface: German under home region 5 (only Chinese allowed).
    const uint32_t ui = Child(page, DLG_OPT_GENERAL_CHILD_LANGUAGES);
    const uint32_t german = IndexOf(ui, 3);
    ASSERT_NE(german, 99u);
    g_generalWorld.homeRegion = 5;
    Pick(ui, german);
    EXPECT_EQ(UiLanguageGet(0), 0u);
    EXPECT_EQ(SelectedValue(ui), 0u);
    uint32_t dialog = FrameGetChild(0, 20);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(FrameHasClass(dialog, UiDialogProc));
    FrameDestroy(dialog);
    FrameDestroy(page);
}
