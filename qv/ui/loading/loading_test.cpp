// The loading screen on a started frame system: its children, the graphics
// metric it holds while it lives, download tracking, the server address,
// progress on the frame system's ticks, the fade, the banner and the
// background (a snapshot of the map or the region's picture).
#include "qv/ui/loading/loading.h"

#include <arpa/inet.h>

#include <cmath>
#include <vector>

#include "base/os/win32/exe/time.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlprogress.h"
#include "engine/event/event.h"
#include "engine/frame/framepriv.h"
#include "engine/frame/frametest.h"
#include "engine/map/map.h"
#include "engine/text/text.h"
#include "net/filecli/filecli.h"
#include "qv/agentview/av.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictlprogress.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uiart.h"
#include "testing/testing.h"

namespace {

class DlmLoading : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_previous = PropContextGet();
        // The interactive context: the screen makes textures.
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        DownloadEnable(false);  // no file client: requests are dropped
        MissionCliSetServerAddress(nullptr);
        GrDeviceSetModeMetric(m_device, 0, 3, 30);
        GrDeviceSetModeMetric(m_device, 2, 3, 45);
    }
    void TearDown() override {
        MissionCliSetServerAddress(nullptr);
        MapTestReset();
        FrmFixture::TearDown();
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
        DownloadEnable(true);
    }
    uint32_t Open(uint32_t mission = 1, uint32_t snapshot = 0) {
        LoadingRequest request{mission, snapshot, 0};
        return FrameCreate(0, 0x80, 0, LoadingFrameProc, &request);
    }
    // One tick of the frame system, as the event loop gives it.
    static void Tick(uint32_t frame) {
        (void)frame;
        uint32_t ms = 16, handled = 0;
        EventHdr hdr{0, EVENT_TICK, sizeof ms, &handled, nullptr};
        FrameSysOnTick(&hdr, &ms);
    }
    // A render as the frame system's tick makes it: the device's frame ends
    // with it, so what comes next runs between sub-frames.
    void Render(float elapsed) {
        FrameRender(elapsed);
        GrDeviceEndFrame(m_device);
    }
    static int32_t TextStyle(uint32_t frame) { return FrameFromId(frame)->text.style; }
    // The model of a frame's content layer after a render.
    static HGrModel LayerModel(uint32_t frame, unsigned layer) {
        const HGrModel* models = nullptr;
        return FrameContentGetModels(frame, layer, &models) == 1 ? models[0] : nullptr;
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
};

}  // namespace

TEST_F(DlmLoading, ChildrenMetricAndTrackingLiveAsLongAsTheScreen) {
    uint32_t frame = Open();
    ASSERT_NE(frame, 0u);
    for (uint32_t code : {LOADING_CHILD_BAND, LOADING_CHILD_SERVER, LOADING_CHILD_PROGRESS,
                          LOADING_CHILD_MISSION, LOADING_CHILD_PHASE, LOADING_CHILD_FILES,
                          LOADING_CHILD_BACKGROUND, LOADING_CHILD_BANNER})
        EXPECT_NE(FrameGetChild(frame, code), 0u) << code;
    EXPECT_EQ(FrameGetChildByName(frame, u"ServerIp"), FrameGetChild(frame, LOADING_CHILD_SERVER));
    EXPECT_EQ(FrameGetChildByName(frame, u"Mission"), FrameGetChild(frame, LOADING_CHILD_MISSION));
    // The bar in the action look's second skin, with its border.
    Render(0);
    const uint32_t bar = FrameGetChild(frame, LOADING_CHILD_PROGRESS);
    ASSERT_TRUE(LayerModel(bar, 4));
    EXPECT_EQ(GrTestModelMaterial(LayerModel(bar, 4)).textures, std::vector<std::u16string>{UiTestArtName(205420)});
    ASSERT_TRUE(LayerModel(bar, 8));
    EXPECT_EQ(GrTestModelMaterial(LayerModel(bar, 8)).textures, std::vector<std::u16string>{UiTestArtName(205424)});
    EXPECT_FALSE(FrameIsShown(FrameGetChild(frame, LOADING_CHILD_SERVER)));
    EXPECT_EQ(FrameGetMouseFlags(frame), 0u);
    EXPECT_EQ(FrameGetMouseFlags(FrameGetChild(frame, LOADING_CHILD_BANNER)), 0u);
    EXPECT_EQ(TextStyle(FrameGetChild(frame, LOADING_CHILD_SERVER)), 2);
    EXPECT_EQ(TextStyle(FrameGetChild(frame, LOADING_CHILD_MISSION)), 8);
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, 0, 3), 60u);
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, 2, 3), 60u);
    EXPECT_TRUE(ITrackIsLoadingScreenActive());

    FrameDestroy(frame);
    // Both modes get back what mode 2 had.
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, 0, 3), 45u);
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, 2, 3), 45u);
    EXPECT_FALSE(ITrackIsLoadingScreenActive());
}

// The forms file that the data set serves places the named children: the
// mission's name centred near the top, the address in the bottom-left corner.
TEST_F(DlmLoading, TheDataSetsFormPlacesTheMissionNameAndTheAddress) {
    FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    uint32_t frame = Open();
    ASSERT_NE(frame, 0u);
    FrameLayoutPass();
    FrameRectF screen = FrameGetFrameRect(frame);
    float w = screen.x1 - screen.x0, h = screen.y1 - screen.y0;
    ASSERT_GT(w, 600.0f);
    FrameRectF mission = FrameGetFrameRect(FrameGetChild(frame, LOADING_CHILD_MISSION));
    EXPECT_EQ(mission.x1 - mission.x0, 600.0f);
    EXPECT_EQ(mission.y1 - mission.y0, 40.0f);
    EXPECT_NEAR((mission.x0 + mission.x1) / 2, screen.x0 + w / 2, 1.0f);
    EXPECT_EQ(mission.y1, screen.y0 + h - 48);  // frame y grows upwards
    FrameRectF server = FrameGetFrameRect(FrameGetChild(frame, LOADING_CHILD_SERVER));
    EXPECT_EQ(server.x0, screen.x0 + 16);
    EXPECT_EQ(server.y0, screen.y0 + 16);
    EXPECT_EQ(server.x1 - server.x0, 300.0f);
    FrameDestroy(frame);
}

TEST_F(DlmLoading, TheServerAddressShowsOnceItIsKnown) {
    uint32_t frame = Open();
    uint32_t server = FrameGetChild(frame, LOADING_CHILD_SERVER);
    Tick(frame);
    EXPECT_FALSE(FrameIsShown(server));
    SocketAddr addr{};
    SocketAddrParse(&addr, u"127.0.0.9", 6112);
    MissionCliSetServerAddress(&addr);
    Tick(frame);
    EXPECT_TRUE(FrameIsShown(server));
    FrameDestroy(frame);
}

namespace {
uint32_t g_now;
unsigned g_dlmBarValues;  // values the bar was sent

// Laid over the bar: counts the values it is sent.
int DlmCountBarValues(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTL_PROGRESS_MSG_SET_PERCENT)
        g_dlmBarValues++;
    return FrameDefProc(hdr, msg, out);
}
}  // namespace

TEST_F(DlmLoading, ProgressIsShownAtMostEvery100MsAndOnlyWhenItChanged) {
    DownloadEnable(true);
    DownloadSetFileCli(DlmTestConnectedFileCli());
    g_now = 50000;
    ExeTimeSetTickProc([] { return g_now; });
    g_dlmProgress = FileCliProgress{0, 100000, 0, 0, 0, 3, 0, 1};
    uint32_t frame = Open();
    uint32_t bar = FrameGetChild(frame, LOADING_CHILD_PROGRESS);
    struct Step {
        uint32_t advanceMs;
        uint32_t received;  // bytes so far: a change the screen would show
        uint32_t updates;   // values the bar got by then
    };
    const Step steps[] = {
        {0, 1000, 1},     // the first status shows at once
        {50, 30000, 1},   // changed, but too soon
        {50, 30000, 2},   // 100 ms after the last update: shown now
        {10, 60000, 2},   // changed, 10 ms after the last update
        {90, 60000, 3},   // 100 ms after it
    };
    g_dlmBarValues = 0;
    FrameSubclass(bar, DlmCountBarValues, 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.advanceMs);
        g_now += step.advanceMs;
        g_dlmProgress.bytesReceived = step.received;
        g_dlmProgress.totalReceived = step.received;
        Tick(frame);
        EXPECT_EQ(g_dlmBarValues, step.updates);
    }
    FrameDestroy(frame);
    ExeTimeSetTickProc(nullptr);
    PropContextSet(m_previous);  // the manager stops outside any context
    DownloadShutdown();
    PropContextSet(m_context);
    DownloadSetFileCli(nullptr);
}

TEST(DlmLoadingRegions, EveryRegionHasItsPictureAndOthersTheDefault) {
    struct Case {
        uint32_t region, fileId;
    };
    const Case cases[] = {{0, 134761}, {1, 134767}, {8, 164522}, {12, 205497}, {17, 283969},
                          {21, 293929}, {26, 369352}, {27, 134761}, {0xFFFFFFFF, 134761}};
    for (const Case& c : cases)
        EXPECT_EQ(LoadingRegionPicture(c.region), c.fileId) << c.region;
}

TEST_F(DlmLoading, MessageSeventyFadesTheScreenOutAndDestroysIt) {
    struct Case {
        float secondEndAfter;  // seconds into the fade; negative: none
    };
    // A second end during the fade goes on from where the first one got
    // to at the same speed: the screen still goes 1.5 s after the first.
    for (const Case& c : {Case{-1}, Case{0.5f}}) {
        SCOPED_TRACE(c.secondEndAfter);
        uint32_t frame = Open();
        FrameSendMsg(frame, LOADING_MSG_END, nullptr, nullptr);
        float t = 0;
        for (; t < LOADING_FADE_SECONDS - 0.01f; t += 0.25f) {
            if (c.secondEndAfter >= 0 && std::fabs(t - c.secondEndAfter) < 0.01f)
                FrameSendMsg(frame, LOADING_MSG_END, nullptr, nullptr);
            Render(0.25f);
            EXPECT_TRUE(FrameIsValid(frame)) << t;
            EXPECT_NEAR(FrameGetOpacity(frame), 1.0f - (t + 0.25f) / LOADING_FADE_SECONDS, 1e-4) << t;
        }
        EXPECT_TRUE(ITrackIsLoadingScreenActive());
        Render(0.25f);  // faded out: gone at the next render
        EXPECT_FALSE(FrameIsValid(frame));
        EXPECT_FALSE(ITrackIsLoadingScreenActive());
        EXPECT_EQ(GrDeviceGetModeMetric(m_device, 2, 3), 45u);
    }
}

TEST_F(DlmLoading, ABannerOfTheFrameSizeIsItsOnlyModel) {
    uint32_t frame = Open();
    uint32_t banner = FrameGetChild(frame, LOADING_CHILD_BANNER);
    // Caps of 384 down to a width of 768; narrower banners have caps of
    // half the width that show the part of the cap art that fits.
    for (unsigned windowWidth : {1600u, 1024u, 600u}) {
        SCOPED_TRACE(windowWidth);
        FrameSetWindowSize(windowWidth, 900);
        FrameLayoutPass();
        FrameInvalidate(banner);
        Render(0);
        const FrameRectF client = FrameGetClientRect(banner);
        const float w = client.x1 - client.x0, h = client.y1 - client.y0;
        const float cap = w >= 768 ? 384 : w / 2;
        const float span = w >= 768 ? 0.75f : 0.75f * (w / 2) / 384;
        HGrModel model = LayerModel(banner, 0);
        ASSERT_NE(model, nullptr);
        std::vector<float> v = GrTestModelVertices(model);
        ASSERT_EQ(v.size(), 8u * 5u);
        const float xs[4] = {0, cap, w - cap, w};
        const float us[4] = {1.0f / 1024, span, span, 0};
        for (unsigned column = 0; column < 4; ++column) {
            for (unsigned row = 0; row < 2; ++row) {
                const float* p = &v[(column * 2 + row) * 5];
                EXPECT_NEAR(p[0], xs[column], 0.5f) << column;
                EXPECT_NEAR(p[1], row ? h - UI_ART_BANNER_HEIGHT : h, 0.5f) << column;
                EXPECT_FLOAT_EQ(p[3], us[column]) << column;
                EXPECT_FLOAT_EQ(p[4], row ? 255.0f / 256 : 1.0f / 256) << column;
            }
        }
        EXPECT_EQ(GrTestModelIndices(model),
                  (std::vector<uint16_t>{0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3, 4, 6, 7, 4, 7, 5}));
        GrTestMaterial material = GrTestModelMaterial(model);
        ASSERT_EQ(material.textures.size(), 1u);
        char16_t path[4];
        FileMakeArchivePath(UI_ART_BANNER_FILE_ID, 0, path);
        EXPECT_EQ(material.textures[0], std::u16string(path));
    }
    FrameDestroy(frame);
    FrameSetWindowSize(1024, 768);
}

TEST_F(DlmLoading, TheBackgroundIsASnapshotOfTheMapWhenTheDeviceCanReadItsFrame) {
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));  // the default map and its mission camera
    const unsigned mode = 0;
    GrDeviceSetMode(m_device, mode);
    GrDeviceSetModeMetric(m_device, mode, GR_METRIC_WIDTH, 1280);
    GrDeviceSetModeMetric(m_device, mode, GR_METRIC_HEIGHT, 1024);
    struct Case {
        uint32_t mission, snapshot, caps;
        bool taken;
    };
    const Case cases[] = {
        {1, 1, 0x80000, true},
        {855, 1, 0x80000, false},  // this mission never gets one
        {1, 0, 0x80000, false},
        {1, 1, 0, false},           // the device cannot read its frame back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mission << " " << c.snapshot << " " << c.caps);
        GrDeviceSetModeMetric(m_device, mode, GR_METRIC_CAPS, c.caps);
        // A snapshot updates the map from its camera and again from the
        // map's own.
        const uint32_t updates = MapTestFrameCount();
        uint32_t frame = Open(c.mission, c.snapshot);
        uint32_t background = FrameGetChild(frame, LOADING_CHILD_BACKGROUND);
        EXPECT_EQ(MapTestFrameCount() - updates, c.taken ? 2u : 0u);
        EXPECT_FALSE(AvAgentsHidden());
        FrameSize size = FrameCalcSize(background, {0, 0});
        FrameLayoutPass();
        Render(0);
        HGrModel model = LayerModel(background, 5);  // the image control's layer
        ASSERT_NE(model, nullptr);
        GrTestMaterial material = GrTestModelMaterial(model);
        ASSERT_EQ(material.textures.size(), 1u);
        if (c.taken) {
            // 1280 x 1024 in a texture of 2048 limited to 1024 by 1024.
            EXPECT_EQ(size.w, 1280.0f);
            EXPECT_EQ(size.h, 1024.0f);
            EXPECT_EQ(material.textures[0][0], u'#');
            EXPECT_EQ(material.sizes, (std::vector<unsigned>{1024, 1024}));
        } else {
            EXPECT_EQ(size.w, 1024.0f);
            EXPECT_EQ(size.h, 768.0f);
            char16_t path[4];
            FileMakeArchivePath(LoadingRegionPicture(0), 0, path);
            EXPECT_EQ(material.textures[0], std::u16string(path));
        }
        FrameDestroy(frame);
    }
}

// The mission id comes from the game server: one that names no mission is
// logged and shows no name over region 0's picture.
TEST_F(DlmLoading, AMissionIdThatNamesNoMissionShowsNoName) {
    auto stored = [](uint32_t frame) {
        CArray<char16_t> text;
        CtlSendOut70(FrameGetChild(frame, LOADING_CHILD_MISSION), &text);
        return std::u16string(text.Count() ? text.Ptr() : u"");
    };
    uint32_t named = Open(1);
    EXPECT_EQ(stored(named), std::u16string(TextBuildCodedId(3008)));
    FrameDestroy(named);
    for (uint32_t mission : {877u, 70000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mission);
        LogQueueNode* log = LogQueueOpen(0);
        uint32_t frame = Open(mission);
        ASSERT_NE(frame, 0u);
        EXPECT_EQ(stored(frame), u"");
        auto lines = TestLogRead(log);
        LogQueueClose(log);
        EXPECT_TRUE(TestLogHas(lines, 2, u"does not exist"));
        uint32_t background = FrameGetChild(frame, LOADING_CHILD_BACKGROUND);
        FrameLayoutPass();
        Render(0);
        HGrModel model = LayerModel(background, 5);
        ASSERT_NE(model, nullptr);
        GrTestMaterial material = GrTestModelMaterial(model);
        ASSERT_EQ(material.textures.size(), 1u);
        char16_t path[4];
        FileMakeArchivePath(LoadingRegionPicture(0), 0, path);
        EXPECT_EQ(material.textures[0], std::u16string(path));
        FrameDestroy(frame);
    }
}
