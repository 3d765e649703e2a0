// The graphics page: the resolution table from the adapter's modes, the
// display applied with its count-down and revert (watched through what the
// device was sent), the device refusing a change and then everything, the
// quality presets, multisampling and the interface scale.
#include "qv/ui/dialog/dlgoptgr.h"

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/services/postproc/postproc.h"
#include "qv/agentview/av.h"
#include "qv/const/consttxtemb.h"
#include "qv/pref/pref.h"
#include "qv/ui/dialog/dlgoptgradv.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace dlgoptgrtest {

// What the device was asked to show at a settings command.
struct Shown {
    uint32_t mode, width, height, rate, multisample;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{mode " << s.mode << ", " << s.width << " x " << s.height << " @" << s.rate << ", ms "
              << s.multisample << "}";
}

std::vector<std::string> g_alerts;
unsigned g_quits;

class DlgOptGr : public UiFixture {
protected:
    static constexpr uint32_t CAPS_POST_PROCESS = 0x84000, CAPS_ALL_MULTISAMPLE = 0x3C00;
    static constexpr uint32_t MEMORY_64_MIB = 64u << 20;

    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        m_fakeId = GrTestDeviceId(m_device);
        m_shadow = AvGetShadowPref(AV_PREF_SHADOW_QUALITY);
        g_alerts.clear();
        g_quits = 0;
        const DlgOptGrEnv env{[](const char* text, unsigned url) { g_alerts.push_back(std::to_string(url) + ":" + text); },
                              [] { ++g_quits; }};
        DlgOptGrSetEnv(&env);
        GrFakeSetModes({{640, 480, 32, 60},
                        {1280, 1024, 32, 60},
                        {1024, 768, 32, 75},
                        {1024, 768, 32, 60},
                        {800, 600, 16, 60}});
        // Every settings command is traced; the device takes what m_refuses
        // does not refuse.
        GrFakeSetHook([this](uint32_t device, const DdiCmdHdr* cmd) {
            if (cmd->type != DDI_CMD_SETTINGS || device != m_fakeId)
                return;
            const DdiCallbacks* table = GrFakeCallbacks(device);
            Shown s{};
            if (!table->deviceGetMode(device, &s.mode))
                return;  // no mode yet
            table->deviceGetModeMetric(device, GR_METRIC_WIDTH, &s.width);
            table->deviceGetModeMetric(device, GR_METRIC_HEIGHT, &s.height);
            table->deviceGetModeMetric(device, GR_METRIC_REFRESH_RATE, &s.rate);
            table->deviceGetModeMetric(device, GR_METRIC_MULTISAMPLE, &s.multisample);
            m_sent.push_back(s);
            GrFakeSetDeviceAnswer(device, m_refuses && m_refuses(s) ? DDI_NOT_SUPPORTED : DDI_OK);
        });
        Caps(CAPS_ALL_MULTISAMPLE);
        Windowed(0);
    }
    void TearDown() override {
        if (m_page)
            FrameDestroy(m_page);
        GrFakeSetHook(nullptr);
        GrFakeSetDeviceAnswer(m_fakeId, DDI_OK);
        DlgOptGrSetEnv(nullptr);
        FrameSetUiScale(0);
        PostProcReset();
        AvSetShadowPref(AV_PREF_SHADOW_QUALITY, m_shadow);
        MapTestReset();
        m_prefs.reset();
        UiFixture::TearDown();
    }
    // The back end reports its capabilities in both modes.
    void Caps(uint32_t caps, uint32_t memory = MEMORY_64_MIB) {
        GrDeviceValidate(nullptr);
        const DdiCallbacks* table = GrFakeCallbacks(m_fakeId);
        for (uint32_t mode : {GR_MODE_WINDOWED, GR_MODE_FULLSCREEN}) {
            table->deviceSetModeMetric(m_fakeId, mode, GR_METRIC_CAPS, caps, 0);
            table->deviceSetModeMetric(m_fakeId, mode, GR_METRIC_VIDEO_MEMORY, memory, 0);
        }
    }
    static void Windowed(uint32_t style, uint32_t width = 1024, uint32_t height = 768) {
        GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_BORDERLESS, style);
        GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_WIDTH, width);
        GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, height);
        GrDeviceSetMode(nullptr, GR_MODE_WINDOWED);
        ASSERT_TRUE(GrDeviceValidate(nullptr));
    }
    static void FullScreen(uint32_t width, uint32_t height, uint32_t rate, uint32_t multisample = 0) {
        GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, width);
        GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT, height);
        GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, rate);
        GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_MULTISAMPLE, multisample);
        GrDeviceSetMode(nullptr, GR_MODE_FULLSCREEN);
        ASSERT_TRUE(GrDeviceValidate(nullptr));
    }
    void Open() {
        if (m_page)
            FrameDestroy(m_page);
        m_page = FrameCreate(m_parent, 0, 1, DlgOptGrProc, nullptr);
        FrameSetPosition(m_page, {0, 0}, {700, 900});
        FrameLayoutPass();
        Take();
        m_sent.clear();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_page, code); }
    uint32_t Count(uint32_t list) const { return CtlGetValueByParam74(Child(list)); }
    uint32_t Selected(uint32_t list) const { return CtlGetValueByParam76(Child(list)); }
    uint32_t SelectedValue(uint32_t list) const {
        return CtlDropListGetItemValue(Child(list), Selected(list));
    }
    // The player picks the entry with this value.
    void Pick(uint32_t list, uint32_t value) {
        const uint32_t id = Child(list);
        for (uint32_t i = 0; i < CtlGetValueByParam74(id); ++i) {
            if (CtlDropListGetItemValue(id, i) != value)
                continue;
            CtlSendValue81(id, i);
            FrameNotifyParent(id, CTL_DROPLIST_NOTIFY_CHANGED, reinterpret_cast<void*>(uintptr_t(i)), nullptr);
            return;
        }
        ADD_FAILURE() << "no entry " << value << " in list " << list;
    }
    // The resolution entry of a full-screen size.
    uint32_t SizeEntry(uint32_t width, uint32_t height) const {
        DlgOptGrResolutions table;
        DlgOptGrEnumResolutions(&table);
        for (uint32_t i = 0; i < table.entries.size(); ++i)
            if (table.entries[i].width == width && table.entries[i].height == height)
                return i;
        ADD_FAILURE() << "no size " << width << " x " << height;
        return 0;
    }
    intptr_t Slider() const {
        intptr_t value = -1;
        FrameSendMsg(Child(DLG_OPT_GR_CHILD_QUALITY), CTL_SLIDER_MSG_GET_VALUE, nullptr, &value);
        return value;
    }
    void Drag(intptr_t preset) {
        const uint32_t slider = Child(DLG_OPT_GR_CHILD_QUALITY);
        FrameSendMsg(slider, CTL_SLIDER_MSG_SET_VALUE, reinterpret_cast<void*>(preset), nullptr);
        FrameNotifyParent(slider, CTL_SLIDER_NOTIFY_CHANGED, reinterpret_cast<void*>(preset), nullptr);
    }
    // UI time in frames of 1/64 s (a timer armed during a frame counts
    // that frame's time, so coarse steps would run the count-down fast).
    void RunSeconds(unsigned seconds) {
        FrameTimerUpdate(0.0f);
        for (unsigned i = 0; i < 64 * seconds; ++i)
            FrameTimerUpdate(1.0f / 64);
    }
    void Click(uint32_t box, uint32_t button) {
        const uint32_t id = FrameGetChild(box, button);
        ASSERT_TRUE(id) << "button " << button;
        CtlBtnClick(id);
    }
    uint32_t Kept(uint32_t list) const { return FrameGetUserData(Child(list)); }
    static uint32_t Metric(uint32_t mode, unsigned metric) { return GrDeviceGetModeMetric(nullptr, mode, metric); }

    std::unique_ptr<UiTestPrefs> m_prefs;
    uint32_t m_fakeId = 0;
    uint32_t m_page = 0;
    int m_shadow = 0;
    std::vector<Shown> m_sent;
    std::function<bool(const Shown&)> m_refuses;
};

}  // namespace dlgoptgrtest

using dlgoptgrtest::DlgOptGr;
using dlgoptgrtest::Shown;
using dlgoptgrtest::g_alerts;
using dlgoptgrtest::g_quits;

// The table from the adapter's list: small and shallow modes dropped, a
// size's rates together, distinct and sorted, the sizes by width then
// height; without a mode of 800 x 600 in 24 bits only the window styles;
// a flood of modes read only up to the bound.
TEST_F(DlgOptGr, TheResolutionTableGroupsSortsAndBoundsTheAdaptersModes) {
    struct Case {
        const char* name;
        std::vector<GrFakeMode> modes;
        std::vector<std::vector<uint32_t>> sizes;  // {width, height, rates...} after the styles
    } cases[] = {
        {"mixed",
         {{1280, 1024, 32, 60},
          {640, 480, 32, 60},
          {1024, 768, 32, 85},
          {800, 600, 16, 60},
          {1280, 720, 32, 60},
          {1024, 768, 24, 60},
          {0, 0, 32, 60},
          {1024, 768, 32, 60},
          {800, 600, 32, 72},
          {1024, 768, 32, 85}},
         {{800, 600, 72}, {1024, 768, 60, 85}, {1280, 720, 60}, {1280, 1024, 60}}},
        {"none fit", {{640, 480, 32, 60}, {1024, 768, 16, 60}, {799, 600, 32, 60}, {800, 599, 32, 60}}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrFakeSetModes(c.modes);
        DlgOptGrResolutions table;
        DlgOptGrEnumResolutions(&table);
        ASSERT_EQ(table.entries.size(), DLG_OPT_GR_WINDOW_STYLES + c.sizes.size());
        for (uint32_t style = 0; style < DLG_OPT_GR_WINDOW_STYLES; ++style) {
            const DlgOptGrResolution& e = table.entries[style];
            EXPECT_EQ(e.mode, GR_MODE_WINDOWED);
            EXPECT_EQ(e.style, style);
            ASSERT_EQ(e.rateCount, 1u);
            EXPECT_EQ(table.rates.at(e.firstRate), 0u);
        }
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const DlgOptGrResolution& e = table.entries[DLG_OPT_GR_WINDOW_STYLES + i];
            EXPECT_EQ(e.mode, GR_MODE_FULLSCREEN);
            const std::vector<uint32_t> got{e.width, e.height};
            std::vector<uint32_t> rates(table.rates.begin() + e.firstRate,
                                        table.rates.begin() + e.firstRate + e.rateCount);
            std::vector<uint32_t> all = got;
            all.insert(all.end(), rates.begin(), rates.end());
            EXPECT_EQ(all, c.sizes[i]) << "entry " << DLG_OPT_GR_WINDOW_STYLES + i;
        }
    }

    std::vector<GrFakeMode> flood;
    for (uint32_t i = 0; i < 1000; ++i)
        flood.push_back({800 + i, 600, 32, 60 + i % 3});
    GrFakeSetModes(flood);
    DlgOptGrResolutions table;
    DlgOptGrEnumResolutions(&table);
    EXPECT_EQ(table.entries.size(), DLG_OPT_GR_WINDOW_STYLES + DLG_OPT_GR_MODES_MAX);
    EXPECT_EQ(table.rates.size(), 1 + DLG_OPT_GR_MODES_MAX);

    // The page lists the table; the refresh list is for full screen only.
    GrFakeSetModes({{640, 480, 32, 60}});
    Open();
    EXPECT_EQ(Count(DLG_OPT_GR_CHILD_RESOLUTION), DLG_OPT_GR_WINDOW_STYLES);
    EXPECT_EQ(Count(DLG_OPT_GR_CHILD_REFRESH), 1u);
    EXPECT_FALSE(FrameIsEnabled(Child(DLG_OPT_GR_CHILD_REFRESH)));
}

// The page shows the device as it is: its window style or full-screen
// size and rate, and the level of multisampling among those offered.
TEST_F(DlgOptGr, ThePageShowsTheCurrentDisplay) {
    Windowed(2);
    Open();
    EXPECT_EQ(Selected(DLG_OPT_GR_CHILD_RESOLUTION), 2u);
    EXPECT_EQ(Kept(DLG_OPT_GR_CHILD_RESOLUTION), 2u);

    FullScreen(1024, 768, 75, 3);
    Open();
    EXPECT_EQ(Selected(DLG_OPT_GR_CHILD_RESOLUTION), SizeEntry(1024, 768));
    EXPECT_EQ(SelectedValue(DLG_OPT_GR_CHILD_REFRESH), 75u);
    EXPECT_EQ(Kept(DLG_OPT_GR_CHILD_REFRESH), 1u);
    EXPECT_TRUE(FrameIsEnabled(Child(DLG_OPT_GR_CHILD_REFRESH)));
    EXPECT_EQ(SelectedValue(DLG_OPT_GR_CHILD_MULTISAMPLE), 3u);

    // A size the adapter no longer lists, and a rate it does not have:
    // the first entries.
    FullScreen(1600, 1200, 60);
    Open();
    EXPECT_EQ(Selected(DLG_OPT_GR_CHILD_RESOLUTION), 0u);
    FullScreen(1024, 768, 100);
    Open();
    EXPECT_EQ(Selected(DLG_OPT_GR_CHILD_REFRESH), 0u);
}

// Multisampling offers the levels the capabilities allow, in order; a
// device level that is not offered shows the first entry.
TEST_F(DlgOptGr, MultisamplingOffersTheCapableLevels) {
    struct Case {
        uint32_t caps;
        std::vector<uint32_t> levels;
        uint32_t deviceLevel, shown;
    } cases[] = {
        {0, {0}, 2, 0},
        {0x400 | 0x1000, {0, 1, 3}, 3, 3},
        {0x400 | 0x1000, {0, 1, 3}, 2, 0},
        {CAPS_ALL_MULTISAMPLE, {0, 1, 2, 3, 4}, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        Caps(c.caps);
        GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_MULTISAMPLE, c.deviceLevel);
        Open();
        std::vector<uint32_t> levels;
        for (uint32_t i = 0; i < Count(DLG_OPT_GR_CHILD_MULTISAMPLE); ++i)
            levels.push_back(CtlDropListGetItemValue(Child(DLG_OPT_GR_CHILD_MULTISAMPLE), i));
        EXPECT_EQ(levels, c.levels);
        EXPECT_EQ(SelectedValue(DLG_OPT_GR_CHILD_MULTISAMPLE), c.shown);
    }
}

// A choice of multisampling reaches both modes unless full screen refuses
// it, and its preference; the window style its metric and preference;
// neither asks to be kept.
TEST_F(DlgOptGr, WindowStyleAndMultisamplingApplyWithoutACountDown) {
    for (uint32_t refused : {0u, 1u}) {
        SCOPED_TRACE(refused);
        GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_MULTISAMPLE, 0);
        GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_MULTISAMPLE, 0);
        GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_DIALOG_MODE, refused);
        Open();
        Pick(DLG_OPT_GR_CHILD_MULTISAMPLE, 2);
        EXPECT_EQ(Metric(GR_MODE_WINDOWED, GR_METRIC_MULTISAMPLE), 2u);
        EXPECT_EQ(Metric(GR_MODE_FULLSCREEN, GR_METRIC_MULTISAMPLE), refused ? 0u : 2u);
        EXPECT_EQ(PrefGetEnum(PREF_ENUM_MULTI_SAMPLE), 2);
        EXPECT_FALSE(Child(DLG_OPT_GR_CHILD_COUNTDOWN));
        ASSERT_FALSE(m_sent.empty());
        EXPECT_EQ(m_sent.back().multisample, 2u);
    }

    Pick(DLG_OPT_GR_CHILD_RESOLUTION, 1);
    EXPECT_EQ(Metric(GR_MODE_WINDOWED, GR_METRIC_BORDERLESS), 1u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SCREEN_BORDERLESS), 1u);
    EXPECT_FALSE(Child(DLG_OPT_GR_CHILD_COUNTDOWN));
    EXPECT_EQ(Kept(DLG_OPT_GR_CHILD_RESOLUTION), 1u);
}

// A full-screen change waits for its answer; running out puts back the
// kept size and rate with multisampling off, and a second change while it
// waits goes back to the state before both.
TEST_F(DlgOptGr, AFullScreenChangeLeftUnansweredIsUndone) {
    FullScreen(1280, 1024, 60, 2);
    Open();
    Pick(DLG_OPT_GR_CHILD_RESOLUTION, SizeEntry(1024, 768));
    ASSERT_TRUE(Child(DLG_OPT_GR_CHILD_COUNTDOWN));
    EXPECT_EQ(m_sent.back(), (Shown{GR_MODE_FULLSCREEN, 1024, 768, 60, 2}));
    Pick(DLG_OPT_GR_CHILD_REFRESH, 75);
    const uint32_t box = Child(DLG_OPT_GR_CHILD_COUNTDOWN);
    ASSERT_TRUE(box);
    EXPECT_TRUE(FrameGetChild(box, DLG_MSG_CHILD_BTN_YES));
    EXPECT_TRUE(FrameGetChild(box, DLG_MSG_CHILD_BTN_NO));
    EXPECT_EQ(m_sent.back(), (Shown{GR_MODE_FULLSCREEN, 1024, 768, 75, 2}));
    EXPECT_EQ(PrefGetValue(PREF_VALUE_REFRESH), 75u);

    RunSeconds(DLG_OPT_GR_COUNTDOWN_SECONDS - 1);
    EXPECT_TRUE(FrameIsValid(box));
    EXPECT_EQ(m_sent.back().width, 1024u);
    RunSeconds(1);
    EXPECT_FALSE(FrameIsValid(box));
    EXPECT_EQ(m_sent.back(), (Shown{GR_MODE_FULLSCREEN, 1280, 1024, 60, 0}));
    EXPECT_EQ(Selected(DLG_OPT_GR_CHILD_RESOLUTION), SizeEntry(1280, 1024));
    EXPECT_EQ(SelectedValue(DLG_OPT_GR_CHILD_REFRESH), 60u);
    EXPECT_EQ(SelectedValue(DLG_OPT_GR_CHILD_MULTISAMPLE), 0u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_REFRESH), 60u);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_MULTI_SAMPLE), 0);
    EXPECT_TRUE(g_alerts.empty());

    // From a window: running out brings the window back.
    Windowed(0);
    Open();
    Pick(DLG_OPT_GR_CHILD_RESOLUTION, SizeEntry(1280, 1024));
    EXPECT_EQ(m_sent.back().mode, GR_MODE_FULLSCREEN);
    RunSeconds(DLG_OPT_GR_COUNTDOWN_SECONDS);
    EXPECT_EQ(m_sent.back().mode, GR_MODE_WINDOWED);
    EXPECT_EQ(Selected(DLG_OPT_GR_CHILD_RESOLUTION), 0u);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_WINDOWED), 1u);
}

// Keeping stores the new selections: a later change declined comes back
// to them, not to the state the page opened with.
TEST_F(DlgOptGr, KeepingMakesTheNewDisplayTheOneToComeBackTo) {
    Windowed(0);
    Open();
    const uint32_t size = SizeEntry(1024, 768);
    Pick(DLG_OPT_GR_CHILD_RESOLUTION, size);
    Pick(DLG_OPT_GR_CHILD_REFRESH, 75);
    Click(Child(DLG_OPT_GR_CHILD_COUNTDOWN), DLG_MSG_CHILD_BTN_YES);
    EXPECT_FALSE(Child(DLG_OPT_GR_CHILD_COUNTDOWN));
    EXPECT_EQ(Kept(DLG_OPT_GR_CHILD_RESOLUTION), size);
    EXPECT_EQ(Kept(DLG_OPT_GR_CHILD_REFRESH), 1u);
    RunSeconds(DLG_OPT_GR_COUNTDOWN_SECONDS);
    EXPECT_EQ(m_sent.back(), (Shown{GR_MODE_FULLSCREEN, 1024, 768, 75, 0}));

    Pick(DLG_OPT_GR_CHILD_RESOLUTION, SizeEntry(1280, 1024));
    EXPECT_EQ(m_sent.back(), (Shown{GR_MODE_FULLSCREEN, 1280, 1024, 60, 0}));
    Click(Child(DLG_OPT_GR_CHILD_COUNTDOWN), DLG_MSG_CHILD_BTN_NO);
    EXPECT_FALSE(Child(DLG_OPT_GR_CHILD_COUNTDOWN));
    EXPECT_EQ(m_sent.back(), (Shown{GR_MODE_FULLSCREEN, 1024, 768, 75, 0}));
    EXPECT_EQ(SelectedValue(DLG_OPT_GR_CHILD_REFRESH), 75u);
}

// A change the device refuses is undone at once under an error box; when
// the device then refuses the undoing too, the program's alert says so
// and the program ends.
TEST_F(DlgOptGr, ARefusedChangeIsUndoneAndARefusedUndoEndsTheProgram) {
    Open();
    m_refuses = [](const Shown& s) { return s.mode == GR_MODE_FULLSCREEN && s.width == 1280; };
    Pick(DLG_OPT_GR_CHILD_RESOLUTION, SizeEntry(1280, 1024));
    const uint32_t box = Child(DLG_OPT_GR_CHILD_ERROR);
    ASSERT_TRUE(box);
    EXPECT_FALSE(Child(DLG_OPT_GR_CHILD_COUNTDOWN));
    // (A device that refused keeps its settings to send and tries again at
    // each read.)
    ASSERT_FALSE(m_sent.empty());
    EXPECT_EQ(m_sent.front(), (Shown{GR_MODE_FULLSCREEN, 1280, 1024, 60, 0}));
    EXPECT_EQ(m_sent.back().mode, GR_MODE_WINDOWED);
    EXPECT_TRUE(GrDeviceValidate(nullptr));
    EXPECT_EQ(Selected(DLG_OPT_GR_CHILD_RESOLUTION), 0u);
    EXPECT_TRUE(FrameGetChild(box, DLG_MSG_CHILD_BTN_OK));
    CArray<char16_t> text;
    CtlTextMlGetCodedText(CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT)), &text);
    EXPECT_EQ(CodedTextId(text.Ptr()), 1356u);
    EXPECT_TRUE(g_alerts.empty());
    EXPECT_EQ(g_quits, 0u);

    m_refuses = [](const Shown&) { return true; };
    Pick(DLG_OPT_GR_CHILD_RESOLUTION, SizeEntry(1024, 768));
    EXPECT_EQ(g_alerts, std::vector<std::string>{"1:" + std::string(ConstTextEmbGet(60))});
    EXPECT_EQ(g_quits, 1u);
}

// Each preset sets its qualities on the map, the shadows, both modes of
// the device and the preferences, and the advanced panel follows; opened
// again, the page finds the same preset in the settings.
TEST_F(DlgOptGr, QualityPresetsSetTheirTableAndReadBack) {
    struct Want {
        uint32_t terrain, reflections, shader, filtering;
        int shadow;
        uint32_t textureLod, postProcess, playerResolution;
    } want[DLG_OPT_GR_QUALITY_PRESETS] = {
        {1, 0, 1, 0, 1, 1, 0, 0},
        {2, 1, 2, 0, 2, 0, 0, 0},
        {3, 2, 3, 0, 3, 0, 1, 0},
        {3, 3, 3, 1, 4, 0, 1, 1},
    };
    Caps(CAPS_POST_PROCESS, MEMORY_64_MIB);
    for (intptr_t preset : {3, 0, 2, 1}) {
        SCOPED_TRACE(preset);
        const Want& w = want[preset];
        Open();
        Drag(preset);
        EXPECT_EQ(MapGetPref(MAP_PREF_TEX_QUALITY), w.terrain);
        EXPECT_EQ(PrefGetEnum(PREF_ENUM_TERRAIN_QUALITY), int32_t(w.terrain));
        EXPECT_EQ(MapGetPref(MAP_PREF_REFLECTIONS), w.reflections);
        EXPECT_EQ(PrefGetEnum(PREF_ENUM_REFLECTIONS), int32_t(w.reflections));
        EXPECT_EQ(AvGetShadowPref(AV_PREF_SHADOW_QUALITY), w.shadow);
        EXPECT_EQ(PrefGetEnum(PREF_ENUM_SHADOW_QUALITY), w.shadow);
        EXPECT_EQ(PrefGetEnum(PREF_ENUM_SHADER_QUALITY), int32_t(w.shader));
        EXPECT_EQ(PrefGetValue(PREF_VALUE_TEX_FILTER_MODE), w.filtering);
        EXPECT_EQ(PrefGetValue(PREF_VALUE_TEXTURE_LOD), w.textureLod);
        for (uint32_t mode : {GR_MODE_WINDOWED, GR_MODE_FULLSCREEN}) {
            EXPECT_EQ(Metric(mode, GR_METRIC_SHADER_QUALITY), w.shader);
            EXPECT_EQ(Metric(mode, GR_METRIC_TEXTURE_FILTER), w.filtering);
            EXPECT_EQ(Metric(mode, GR_METRIC_TEXTURE_LOD), w.textureLod);
        }
        EXPECT_EQ(PostProcIsEnabled(), int(w.postProcess));
        EXPECT_EQ(PrefGetFlag(PREF_FLAG_POST_PROCESS), w.postProcess);
        EXPECT_EQ(PrefGetFlag(PREF_FLAG_PLAYER_RESOLUTION), w.playerResolution);
        const uint32_t terrainList = FrameGetChild(Child(DLG_OPT_GR_CHILD_ADVANCED), DLG_OPT_GR_ADV_CHILD_TERRAIN);
        EXPECT_EQ(CtlDropListGetItemValue(terrainList, CtlGetValueByParam76(terrainList)), w.terrain);
        Open();
        EXPECT_EQ(Slider(), preset);
    }
}

// The slider reads the settings: terrain quality 1-3 gives 0-2 (a stored
// 0 or 4 counts as the nearest), post-processing raises it to 2, the top
// reflections with the top shadows make 3.
TEST_F(DlgOptGr, TheSliderReadsTheSettingsClampingTheTerrain) {
    struct Case {
        uint32_t terrain, reflections;
        int shadow;
        bool postProcess;
        intptr_t shown;
    } cases[] = {
        {0, 0, 0, false, 0}, {1, 0, 0, false, 0}, {2, 3, 3, false, 1}, {3, 0, 0, false, 2},
        {4, 0, 0, false, 2}, {1, 0, 0, true, 2},  {1, 3, 4, false, 3}, {4, 3, 4, true, 3},
    };
    Caps(CAPS_POST_PROCESS, MEMORY_64_MIB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terrain * 100 + c.reflections * 10 + c.shadow);
        MapSetPref(MAP_PREF_TEX_QUALITY, c.terrain);
        MapSetPref(MAP_PREF_REFLECTIONS, c.reflections);
        AvSetShadowPref(AV_PREF_SHADOW_QUALITY, c.shadow);
        if (c.postProcess)
            PostProcCheckSupport();
        else
            PostProcReset();
        Open();
        EXPECT_EQ(Slider(), c.shown);
    }

    // A change in the advanced panel moves the slider at once.
    PostProcReset();
    MapSetPref(MAP_PREF_TEX_QUALITY, 3);
    MapSetPref(MAP_PREF_REFLECTIONS, 0);
    AvSetShadowPref(AV_PREF_SHADOW_QUALITY, 0);
    Open();
    ASSERT_EQ(Slider(), 2);
    const uint32_t terrain = FrameGetChild(Child(DLG_OPT_GR_CHILD_ADVANCED), DLG_OPT_GR_ADV_CHILD_TERRAIN);
    for (uint32_t i = 0; i < CtlGetValueByParam74(terrain); ++i) {
        if (CtlDropListGetItemValue(terrain, i) != 1)
            continue;
        CtlSendValue81(terrain, i);
        FrameNotifyParent(terrain, CTL_DROPLIST_NOTIFY_CHANGED, reinterpret_cast<void*>(uintptr_t(i)), nullptr);
    }
    EXPECT_EQ(MapGetPref(MAP_PREF_TEX_QUALITY), 1u);
    EXPECT_EQ(Slider(), 0);
}

// The interface scale is the player's only above 800 x 600; a choice sets
// the frames' scale and its preference.
TEST_F(DlgOptGr, TheScaleListIsEnabledOnlyAbove800x600) {
    Windowed(0, 800, 600);
    Open();
    EXPECT_FALSE(FrameIsEnabled(Child(DLG_OPT_GR_CHILD_SCALE)));
    EXPECT_EQ(Selected(DLG_OPT_GR_CHILD_SCALE), 0u);

    Windowed(0, 1024, 600);
    FrameBroadcastInternal(FRAME_MSG_SCREEN_SIZE, nullptr, nullptr);
    EXPECT_FALSE(FrameIsEnabled(Child(DLG_OPT_GR_CHILD_SCALE)));

    Windowed(0, 1024, 768);
    FrameBroadcastInternal(FRAME_MSG_SCREEN_SIZE, nullptr, nullptr);
    ASSERT_TRUE(FrameIsEnabled(Child(DLG_OPT_GR_CHILD_SCALE)));
    EXPECT_EQ(int32_t(SelectedValue(DLG_OPT_GR_CHILD_SCALE)), FrameGetUiScaleLevel());

    Pick(DLG_OPT_GR_CHILD_SCALE, 1);
    EXPECT_EQ(FrameGetUiScaleLevel(), 1);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_UI_SCALE), 1);
    Pick(DLG_OPT_GR_CHILD_SCALE, uint32_t(-1));
    EXPECT_EQ(FrameGetUiScaleLevel(), -1);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_UI_SCALE), -1);
    Open();
    EXPECT_EQ(int32_t(SelectedValue(DLG_OPT_GR_CHILD_SCALE)), -1);
}

// When the device is ready again (broadcast 62 with state 3) the list
// shows the device's level, disabled in full screen while the device
// refuses multisampling there; other states change nothing.
TEST_F(DlgOptGr, TheDeviceReadyAgainDecidesTheMultisamplingList) {
    Open();
    ASSERT_TRUE(FrameIsEnabled(Child(DLG_OPT_GR_CHILD_MULTISAMPLE)));
    FullScreen(1024, 768, 60, 1);
    GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_DIALOG_MODE, 1);
    FrameMsgImeLanguage other{0, 2};
    FrameBroadcastInternal(FRAME_MSG_IME_STATE, &other, nullptr);
    EXPECT_TRUE(FrameIsEnabled(Child(DLG_OPT_GR_CHILD_MULTISAMPLE)));
    FrameMsgImeLanguage ready{0, 3};
    FrameBroadcastInternal(FRAME_MSG_IME_STATE, &ready, nullptr);
    EXPECT_FALSE(FrameIsEnabled(Child(DLG_OPT_GR_CHILD_MULTISAMPLE)));
    EXPECT_EQ(SelectedValue(DLG_OPT_GR_CHILD_MULTISAMPLE), 1u);

    GrDeviceSetModeMetric(nullptr, GR_MODE_FULLSCREEN, GR_METRIC_DIALOG_MODE, 0);
    FrameBroadcastInternal(FRAME_MSG_IME_STATE, &ready, nullptr);
    EXPECT_TRUE(FrameIsEnabled(Child(DLG_OPT_GR_CHILD_MULTISAMPLE)));
}

// The layout: the lists in a 300-wide left column beside the refresh and
// multisampling lists, the slider, then the advanced panel, 3 apart.
TEST_F(DlgOptGr, TheLayoutPairsTheListsAndEndsWithThePanel) {
    Open();
    const FrameRectF page = FrameGetFrameRect(m_page);
    const FrameRectF resolution = FrameGetFrameRect(Child(DLG_OPT_GR_CHILD_RESOLUTION));
    const FrameRectF refresh = FrameGetFrameRect(Child(DLG_OPT_GR_CHILD_REFRESH));
    const FrameRectF scale = FrameGetFrameRect(Child(DLG_OPT_GR_CHILD_SCALE));
    const FrameRectF multisample = FrameGetFrameRect(Child(DLG_OPT_GR_CHILD_MULTISAMPLE));
    EXPECT_FLOAT_EQ(resolution.x0, page.x0);
    EXPECT_FLOAT_EQ(resolution.x1 - resolution.x0, 300);
    EXPECT_FLOAT_EQ(refresh.x0, resolution.x1 + 3);
    EXPECT_FLOAT_EQ(multisample.x0, scale.x1 + 3);
    EXPECT_FLOAT_EQ(refresh.x1, page.x1);
    const uint32_t order[] = {DLG_OPT_GR_CHILD_HEADER,        DLG_OPT_GR_CHILD_RESOLUTION_LABEL,
                              DLG_OPT_GR_CHILD_RESOLUTION,    DLG_OPT_GR_CHILD_SCALE_LABEL,
                              DLG_OPT_GR_CHILD_SCALE,         DLG_OPT_GR_CHILD_QUALITY_LABEL,
                              DLG_OPT_GR_CHILD_QUALITY_LOW,   DLG_OPT_GR_CHILD_QUALITY,
                              DLG_OPT_GR_CHILD_ADVANCED};
    for (size_t i = 1; i < std::size(order); ++i)  // (y grows upward)
        EXPECT_GE(FrameGetFrameRect(Child(order[i - 1])).y0, FrameGetFrameRect(Child(order[i])).y1 + 3)
            << order[i];
    const FrameRectF high = FrameGetFrameRect(Child(DLG_OPT_GR_CHILD_QUALITY_HIGH));
    EXPECT_FLOAT_EQ(high.x1, page.x1);
    EXPECT_FLOAT_EQ(high.y1, FrameGetFrameRect(Child(DLG_OPT_GR_CHILD_QUALITY_LOW)).y1);
}
