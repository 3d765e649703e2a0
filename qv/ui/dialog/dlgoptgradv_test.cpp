// The advanced graphics panel: each setting reaches the device, map, agent
// views and its preference at once; the device settings that only follow a
// change stay untouched otherwise; auto-detect applies the detected
// qualities in one step; the gamma slider shows again what the player set.
#include "qv/ui/dialog/dlgoptgradv.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlslider.h"
#include "engine/frame/frame.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/services/postproc/postproc.h"
#include "qv/agentview/av.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/dialog/dlgoptpages.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t CAPS_POST_PROCESS = 0x84000, MEMORY_64_MIB = 64u << 20;

class DlgOptGrAdv : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        GrDeviceSetMode(nullptr, GR_MODE_WINDOWED);
        m_fakeId = GrTestDeviceId(m_device);
        m_shadow = AvGetShadowPref(AV_PREF_SHADOW_QUALITY);
    }
    void TearDown() override {
        if (m_panel)
            FrameDestroy(m_panel);
        PostProcReset();
        AvSetShadowPref(AV_PREF_SHADOW_QUALITY, m_shadow);
        MapTestReset();
        ParamReset();
        m_prefs.reset();
        UiFixture::TearDown();
    }
    // The back end reports the device's figures.
    void Report(uint32_t caps, uint32_t memory, uint32_t m20 = 1, uint32_t m21 = 1) {
        GrDeviceValidate(nullptr);
        const DdiCallbacks* table = GrFakeCallbacks(m_fakeId);
        table->deviceSetModeMetric(m_fakeId, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps, 0);
        table->deviceSetModeMetric(m_fakeId, GR_MODE_WINDOWED, GR_METRIC_VIDEO_MEMORY, memory, 0);
        table->deviceSetModeMetric(m_fakeId, GR_MODE_WINDOWED, GR_METRIC_GPU_CLASS_A, m20, 0);
        table->deviceSetModeMetric(m_fakeId, GR_MODE_WINDOWED, GR_METRIC_GPU_CLASS_B, m21, 0);
    }
    void Open() {
        if (m_panel)
            FrameDestroy(m_panel);
        m_panel = FrameCreate(m_parent, 0, 0, DlgOptGrAdvProc, nullptr);
        FrameSetPosition(m_panel, {0, 0}, {500, 600});
        FrameLayoutPass();
        Take();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_panel, code); }
    uint32_t Shown(uint32_t list) const {
        uint32_t index = UINT32_MAX, value = UINT32_MAX;
        FrameSendMsg(Child(list), CTL_DROPLIST_MSG_SELECTION, &index, nullptr);
        CtlDropListValue query{index, &value};
        FrameSendMsg(Child(list), CTL_DROPLIST_MSG_ITEM_VALUE, &query, nullptr);
        return value;
    }
    bool Checked(uint32_t box) const {
        uintptr_t checked = 0;
        FrameSendMsg(Child(box), CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
        return checked != 0;
    }
    intptr_t GammaPosition() const {
        intptr_t position = -1;
        FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_GAMMA), CTL_SLIDER_MSG_GET_VALUE, nullptr, &position);
        return position;
    }
    // The player picks the entry with this value.
    void Pick(uint32_t list, uint32_t value) {
        const uint32_t id = Child(list);
        uint32_t count = 0;
        FrameSendMsg(id, CTL_DROPLIST_MSG_COUNT, &count, nullptr);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v = 0;
            CtlDropListValue query{i, &v};
            FrameSendMsg(id, CTL_DROPLIST_MSG_ITEM_VALUE, &query, nullptr);
            if (v != value)
                continue;
            FrameSendMsg(id, CTL_DROPLIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(i)), nullptr);
            FrameNotifyParent(id, CTL_DROPLIST_NOTIFY_CHANGED, reinterpret_cast<void*>(uintptr_t(i)), nullptr);
            return;
        }
        ADD_FAILURE() << "no entry " << value << " in list " << list;
    }
    void Drag(intptr_t position) {
        const uint32_t slider = Child(DLG_OPT_GR_ADV_CHILD_GAMMA);
        FrameSendMsg(slider, CTL_SLIDER_MSG_SET_VALUE, reinterpret_cast<void*>(position), nullptr);
        FrameNotifyParent(slider, CTL_SLIDER_NOTIFY_CHANGED, reinterpret_cast<void*>(position), nullptr);
    }
    // What the device holds to send; cleared by sending it.
    uint32_t Dirty() const { return GrTestDirtyMask(m_device); }
    void Flush() {
        GrDeviceValidate(nullptr);
        ASSERT_EQ(Dirty(), 0u);
    }
    unsigned Applied() {
        unsigned applied = 0;
        for (const CtlNote& note : Take())
            applied += note.childId == m_panel && note.id == DLG_OPT_GR_ADV_NOTIFY_APPLIED;
        return applied;
    }
    static uint32_t BothModes(unsigned metric) {
        const uint32_t windowed = GrDeviceGetModeMetric(nullptr, GR_MODE_WINDOWED, metric);
        EXPECT_EQ(GrDeviceGetModeMetric(nullptr, GR_MODE_FULLSCREEN, metric), windowed) << "metric " << metric;
        return windowed;
    }

    std::unique_ptr<UiTestPrefs> m_prefs;
    uint32_t m_fakeId = 0;
    uint32_t m_panel = 0;
    int m_shadow = 0;
};

}  // namespace

// Every position reads back as itself through the gamma it stores; gamma
// 1.0 is stored as the preference's 0, and the top of the range is the
// largest gamma the preference keeps.
TEST(DlgOptGrAdvGamma, EveryPositionReadsBackThroughItsStoredGamma) {
    for (uint32_t s = 0; s < DLG_OPT_GR_ADV_GAMMA_POSITIONS; ++s) {
        const uint32_t g = DlgOptGrAdvGammaFromPosition(s);
        ASSERT_EQ(DlgOptGrAdvPositionFromGamma(g), s) << "gamma " << g;
        ASSERT_LE(g, 229376u);
        if (s > 0 && g > 1)  // the smallest that shows s
            ASSERT_LT(DlgOptGrAdvPositionFromGamma(g - 1), s) << "gamma " << g;
    }
    EXPECT_EQ(DlgOptGrAdvGammaFromPosition(166), 0u);
    EXPECT_EQ(DlgOptGrAdvGammaFromPosition(1000), 229376u);
    EXPECT_EQ(DlgOptGrAdvGammaFromPosition(0), 32768u);  // gamma 0.5
    EXPECT_EQ(DlgOptGrAdvPositionFromGamma(0), 166u);
    EXPECT_EQ(DlgOptGrAdvPositionFromGamma(1), 0u);  // below the range: its bottom
}

TEST_F(DlgOptGrAdv, ThePanelShowsTheLiveSettings) {
    MapSetPref(MAP_PREF_TEX_QUALITY, 2);
    MapSetPref(MAP_PREF_REFLECTIONS, 1);
    AvSetShadowPref(AV_PREF_SHADOW_QUALITY, 4);
    GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_SHADER_QUALITY, 2);
    GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_TEXTURE_LOD, 1);
    GrDeviceSetModeMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_VSYNC, 1);
    PrefSetEnum(PREF_ENUM_FPS_LIMIT, 2);
    PrefSetFlag(PREF_FLAG_NO_LOD, 1);
    PrefSetValue(PREF_VALUE_FULLSCREEN_GAMMA, DlgOptGrAdvGammaFromPosition(700));
    Open();
    EXPECT_EQ(Shown(DLG_OPT_GR_ADV_CHILD_TERRAIN), 2u);
    EXPECT_EQ(Shown(DLG_OPT_GR_ADV_CHILD_REFLECTIONS), 1u);
    EXPECT_EQ(Shown(DLG_OPT_GR_ADV_CHILD_SHADOW), 4u);
    EXPECT_EQ(Shown(DLG_OPT_GR_ADV_CHILD_SHADER), 2u);
    EXPECT_EQ(Shown(DLG_OPT_GR_ADV_CHILD_TEXTURE), 1u);
    EXPECT_EQ(Shown(DLG_OPT_GR_ADV_CHILD_FPS), 2u);
    EXPECT_TRUE(Checked(DLG_OPT_GR_ADV_CHILD_VSYNC));
    EXPECT_TRUE(Checked(DLG_OPT_GR_ADV_CHILD_NO_LOD));
    EXPECT_FALSE(Checked(DLG_OPT_GR_ADV_CHILD_FILTERING));
    EXPECT_FALSE(Checked(DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION));
    EXPECT_EQ(GammaPosition(), 700);
    EXPECT_TRUE(FrameIsEnabled(Child(DLG_OPT_GR_ADV_CHILD_FPS)));
    EXPECT_TRUE(Child(DLG_OPT_GR_ADV_CHILD_INTERFACE));  // the test device is Direct3D 9's interface

    // The page's preset changed things behind the panel: message 70 shows them.
    MapSetPref(MAP_PREF_TEX_QUALITY, 3);
    FrameSendMsg(m_panel, DLG_OPT_GR_ADV_MSG_REFRESH, nullptr, nullptr);
    EXPECT_EQ(Shown(DLG_OPT_GR_ADV_CHILD_TERRAIN), 3u);
}

// A list applies everything, but the device settings that follow only
// their own change (shader, texture detail, vertical sync, gamma) stay
// unsent.
TEST_F(DlgOptGrAdv, ListsApplyAtOnceAndTouchTheDeviceOnlyForTheirOwnChange) {
    Open();
    Flush();
    Pick(DLG_OPT_GR_ADV_CHILD_TERRAIN, 1);
    EXPECT_EQ(MapGetPref(MAP_PREF_TEX_QUALITY), 1u);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_TERRAIN_QUALITY), 1);
    EXPECT_EQ(Dirty() & (DDI_DIRTY_SHADER_QUALITY | DDI_DIRTY_TEXTURE_LOD | DDI_DIRTY_REFRESH | DDI_DIRTY_GAMMA), 0u);
    EXPECT_EQ(Applied(), 1u);

    Pick(DLG_OPT_GR_ADV_CHILD_REFLECTIONS, 0);
    EXPECT_EQ(MapGetPref(MAP_PREF_REFLECTIONS), 0u);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_REFLECTIONS), 0);
    Pick(DLG_OPT_GR_ADV_CHILD_SHADOW, 0);
    EXPECT_EQ(AvGetShadowPref(AV_PREF_SHADOW_QUALITY), 0);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_SHADOW_QUALITY), 0);
    Pick(DLG_OPT_GR_ADV_CHILD_FPS, 1);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_FPS_LIMIT), 1);
    EXPECT_EQ(Applied(), 3u);

    Flush();
    Pick(DLG_OPT_GR_ADV_CHILD_SHADER, 1);
    EXPECT_NE(Dirty() & DDI_DIRTY_SHADER_QUALITY, 0u);  // (reading a metric sends the settings)
    EXPECT_EQ(BothModes(GR_METRIC_SHADER_QUALITY), 1u);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_SHADER_QUALITY), 1);
    Flush();
    Pick(DLG_OPT_GR_ADV_CHILD_TEXTURE, 2);
    EXPECT_EQ(Dirty() & DDI_DIRTY_SHADER_QUALITY, 0u);  // the shader bit went with its apply
    EXPECT_EQ(BothModes(GR_METRIC_TEXTURE_LOD), 2u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_TEXTURE_LOD), 2u);

    // The switches: vertical sync reaches the device, the others their
    // flags and the map.
    Flush();
    FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_VSYNC), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(BothModes(GR_METRIC_VSYNC), uint32_t(Checked(DLG_OPT_GR_ADV_CHILD_VSYNC)));
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_VERTICAL_SYNC), uint32_t(Checked(DLG_OPT_GR_ADV_CHILD_VSYNC)));
    FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_FILTERING), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(BothModes(GR_METRIC_TEXTURE_FILTER), 1u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_TEX_FILTER_MODE), 1u);
    FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_PLAYER_RESOLUTION), 1u);
    FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_NO_LOD), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_NO_LOD), 1u);
    EXPECT_EQ(Applied(), 6u);  // shader, texture and the four switches
}

// The slider stores the gamma that shows its position again, on the device
// and in the preference; the panel opened again shows the same position.
TEST_F(DlgOptGrAdv, GammaFollowsTheSliderAndReadsBack) {
    for (intptr_t position : {0, 166, 437, 1000}) {
        SCOPED_TRACE(position);
        Open();
        Flush();
        Drag(position);
        const uint32_t gamma = DlgOptGrAdvGammaFromPosition(uint32_t(position));
        EXPECT_NE(Dirty() & DDI_DIRTY_GAMMA, 0u);
        EXPECT_EQ(PrefGetValue(PREF_VALUE_FULLSCREEN_GAMMA), gamma);
        EXPECT_EQ(BothModes(GR_METRIC_GAMMA), gamma);
        Open();
        EXPECT_EQ(GammaPosition(), position);
    }
}

// Auto-detect takes the device's recommended qualities and applies them in
// one step, with vertical sync on, gamma 1.0 and the other switches off.
TEST_F(DlgOptGrAdv, AutoDetectAppliesTheDetectedQualitiesInOneStep) {
    struct Device {
        uint32_t caps, memory, m20, m21;
    } devices[] = {
        {0x100, 16u << 20, 1, 0},                        // little memory, no post-processing
        {0x808100 | CAPS_POST_PROCESS, 128u << 20, 2, 2},  // everything
    };
    for (const Device& d : devices) {
        SCOPED_TRACE(d.memory >> 20);
        Report(d.caps, d.memory, d.m20, d.m21);
        PrefGraphicsDefaults want{};
        PrefDetectGraphicsFrom(d.caps, d.memory, d.m20, d.m21, &want);
        Open();
        PrefSetValue(PREF_VALUE_FULLSCREEN_GAMMA, 100000);
        PrefSetFlag(PREF_FLAG_PLAYER_RESOLUTION, 1);
        PrefSetFlag(PREF_FLAG_VERTICAL_SYNC, 0);
        FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_AUTO_DETECT), CTLBTN_MSG_CLICK, nullptr, nullptr);
        EXPECT_EQ(Applied(), 1u);
        EXPECT_EQ(PrefGetEnum(PREF_ENUM_SHADOW_QUALITY), int32_t(want.shadowQuality));
        EXPECT_EQ(AvGetShadowPref(AV_PREF_SHADOW_QUALITY), int(want.shadowQuality));
        EXPECT_EQ(PrefGetEnum(PREF_ENUM_TERRAIN_QUALITY), int32_t(want.terrainQuality));
        EXPECT_EQ(MapGetPref(MAP_PREF_TEX_QUALITY), want.terrainQuality);
        EXPECT_EQ(PrefGetEnum(PREF_ENUM_REFLECTIONS), int32_t(want.reflections));
        EXPECT_EQ(MapGetPref(MAP_PREF_REFLECTIONS), want.reflections);
        EXPECT_EQ(PrefGetValue(PREF_VALUE_TEXTURE_LOD), want.textureLod);
        EXPECT_EQ(BothModes(GR_METRIC_TEXTURE_LOD), want.textureLod);
        EXPECT_EQ(PrefGetValue(PREF_VALUE_TEX_FILTER_MODE), want.textureFiltering);
        EXPECT_EQ(PrefGetFlag(PREF_FLAG_VERTICAL_SYNC), 1u);
        EXPECT_EQ(BothModes(GR_METRIC_VSYNC), 1u);
        EXPECT_EQ(PrefGetValue(PREF_VALUE_FULLSCREEN_GAMMA), 0u);
        EXPECT_EQ(BothModes(GR_METRIC_GAMMA), 0u);
        EXPECT_EQ(GammaPosition(), 166);
        EXPECT_EQ(PrefGetFlag(PREF_FLAG_PLAYER_RESOLUTION), 0u);
        EXPECT_EQ(PrefGetFlag(PREF_FLAG_NO_LOD), 0u);
        EXPECT_EQ(PostProcIsEnabled(), int(want.postProcess));
        if (want.postProcess)
            EXPECT_EQ(PrefGetFlag(PREF_FLAG_POST_PROCESS), 1u);
        PostProcReset();
    }
}

// Without the device's support the post-processing switch shows off and
// applying leaves post-processing and its flag alone.
TEST_F(DlgOptGrAdv, PostProcessingFollowsTheSwitchOnlyWhereSupported) {
    Report(0x100, MEMORY_64_MIB);
    PrefSetFlag(PREF_FLAG_POST_PROCESS, 1);
    PostProcCheckSupport();  // checked, though the device cannot
    Open();
    EXPECT_FALSE(Checked(DLG_OPT_GR_ADV_CHILD_POST_PROCESS));
    FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_POST_PROCESS), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(Applied(), 1u);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_POST_PROCESS), 1u);
    EXPECT_EQ(PostProcIsEnabled(), 1);
    PostProcReset();

    Report(CAPS_POST_PROCESS, MEMORY_64_MIB);
    Open();
    EXPECT_FALSE(Checked(DLG_OPT_GR_ADV_CHILD_POST_PROCESS));
    FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_POST_PROCESS), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(PostProcIsEnabled(), 1);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_POST_PROCESS), 1u);
    Open();
    EXPECT_TRUE(Checked(DLG_OPT_GR_ADV_CHILD_POST_PROCESS));
    FrameSendMsg(Child(DLG_OPT_GR_ADV_CHILD_POST_PROCESS), CTLBTN_MSG_CLICK, nullptr, nullptr);
    EXPECT_EQ(PostProcIsEnabled(), 0);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_POST_PROCESS), 0u);
}

// A frame-rate cap given on the command line leaves the list disabled.
TEST_F(DlgOptGrAdv, TheCommandLineCapDisablesTheFrameRateList) {
    ParamParseText(u"-fps 30");
    ASSERT_EQ(ParamGetValue(PARAM_VALUE_FPS), 30u);
    Open();
    EXPECT_FALSE(FrameIsEnabled(Child(DLG_OPT_GR_ADV_CHILD_FPS)));
}

// Another graphics interface has no interface note.
TEST_F(DlgOptGrAdv, OnlyTheDirect3D9InterfaceHasTheNote) {
    GrDdiSetEntry(GR_INTERFACE_STUB, GrDdiGetEntry(GR_INTERFACE_DX9));
    HGrDevice other = GrDeviceCreate(GR_INTERFACE_STUB);
    ASSERT_TRUE(other);
    GrDeviceSetDefault(other);
    Open();
    EXPECT_FALSE(Child(DLG_OPT_GR_ADV_CHILD_INTERFACE));
    FrameDestroy(m_panel);
    m_panel = 0;
    GrDeviceSetDefault(m_device);
    HandleClose(other);
    GrDdiSetEntry(GR_INTERFACE_STUB, nullptr);
}

// The graphics page holds the panel as its child 0, which fills it.
TEST_F(DlgOptGrAdv, TheGraphicsPageHoldsThePanel) {
    const uint32_t page = FrameCreate(m_parent, 0, 1, DlgOptGrProc, nullptr);
    FrameSetPosition(page, {0, 0}, {500, 600});
    FrameLayoutPass();
    const uint32_t panel = FrameGetChild(page, 0);
    ASSERT_TRUE(panel);
    const FrameRectF rect = FrameGetFrameRect(panel);
    EXPECT_FLOAT_EQ(rect.x1 - rect.x0, 500);
    EXPECT_TRUE(FrameGetChild(panel, DLG_OPT_GR_ADV_CHILD_AUTO_DETECT));
    FrameDestroy(page);
}

// The column: inside margins of 5, the lists after the labels' column (the
// widest label and 25 more), then the switches in their order, the button
// and the note.
TEST_F(DlgOptGrAdv, TheLayoutStacksRowsThenSwitches) {
    Open();
    float widest = 0;
    for (uint32_t label = DLG_OPT_GR_ADV_CHILD_TERRAIN_LABEL; label <= DLG_OPT_GR_ADV_CHILD_GAMMA_LABEL; ++label)
        widest = std::max(widest, FrameCalcSize(Child(label), {0, 0}).w);
    const FrameRectF terrain = FrameGetFrameRect(Child(DLG_OPT_GR_ADV_CHILD_TERRAIN));
    const FrameRectF label = FrameGetFrameRect(Child(DLG_OPT_GR_ADV_CHILD_TERRAIN_LABEL));
    const FrameRectF panel = FrameGetFrameRect(m_panel);
    EXPECT_FLOAT_EQ(label.x0 - panel.x0, 5);
    EXPECT_FLOAT_EQ(terrain.x0 - label.x0, std::min(widest + 25, 300.0f));
    EXPECT_FLOAT_EQ(panel.x1 - terrain.x1, 5);
    const uint32_t order[] = {DLG_OPT_GR_ADV_CHILD_GAMMA,        DLG_OPT_GR_ADV_CHILD_VSYNC,
                              DLG_OPT_GR_ADV_CHILD_POST_PROCESS, DLG_OPT_GR_ADV_CHILD_FILTERING,
                              DLG_OPT_GR_ADV_CHILD_NO_LOD,       DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION,
                              DLG_OPT_GR_ADV_CHILD_AUTO_DETECT,  DLG_OPT_GR_ADV_CHILD_INTERFACE};
    for (size_t i = 1; i < std::size(order); ++i)  // (y grows upward)
        EXPECT_GE(FrameGetFrameRect(Child(order[i - 1])).y0, FrameGetFrameRect(Child(order[i])).y1 + 3)
            << order[i];
}
