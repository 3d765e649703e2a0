// The loading screen on a started frame system: its children, the graphics
// metric it holds while it lives, download tracking, the server address
// and the region pictures.
#include "qv/ui/loading/loading.h"

#include <arpa/inet.h>

#include "base/os/win32/exe/time.h"
#include "base/rtl/prop.h"
#include "net/filecli/filecli.h"
#include "engine/controls/ctl.h"
#include "engine/frame/framepriv.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"
#include "testing/testing.h"

namespace {

class DlmLoading : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        DownloadEnable(false);  // no file client: requests are dropped
        MissionCliSetServerAddress(nullptr);
        GrDeviceSetModeMetric(m_device, 0, 3, 30);
        GrDeviceSetModeMetric(m_device, 2, 3, 45);
    }
    void TearDown() override {
        MissionCliSetServerAddress(nullptr);
        FrmFixture::TearDown();
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
        DownloadEnable(true);
    }
    uint32_t Open(uint32_t mission = 1) {
        LoadingRequest request{mission, 0, 0};
        return FrameCreate(0, 0x80, 0, LoadingFrameProc, &request);
    }
    void Tick(uint32_t frame) { FrameSendInternal(FrameFromId(frame), FRAME_MSG_TICK, nullptr, nullptr); }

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
    EXPECT_EQ(UiCtlProgressGetSkin(FrameGetChild(frame, LOADING_CHILD_PROGRESS)), 1u);
    EXPECT_FALSE(FrameIsShown(FrameGetChild(frame, LOADING_CHILD_SERVER)));
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, 0, 3), 60u);
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, 2, 3), 60u);
    EXPECT_TRUE(ITrackIsLoadingScreenActive());

    FrameDestroy(frame);
    // Both modes get back what mode 2 had.
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, 0, 3), 45u);
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, 2, 3), 45u);
    EXPECT_FALSE(ITrackIsLoadingScreenActive());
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
FileCliProgress g_progress;
uint32_t g_now;
const DownloadFileCli s_fileCli = {
    [](HArchive, const char16_t*) {},
    [] {},
    [](const uint32_t*, unsigned, uint32_t) { return 1u; },
    [](uint32_t) {},
    [](uint32_t) { return unsigned(FILECLI_STATE_CONNECTED); },
    [](FileCliProgress* p) {
        *p = g_progress;
        return unsigned(FILECLI_STATE_CONNECTED);
    },
    [](uint32_t) {},
    [] { return false; },
    nullptr,
    nullptr,
};
}  // namespace

TEST_F(DlmLoading, ProgressIsShownAtMostEvery100MsAndOnlyWhenItChanged) {
    DownloadEnable(true);
    DownloadSetFileCli(&s_fileCli);
    g_now = 50000;
    ExeTimeSetTickProc([] { return g_now; });
    g_progress = FileCliProgress{0, 100000, 0, 0, 0, 3, 0, 1};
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
    for (const Step& step : steps) {
        SCOPED_TRACE(step.advanceMs);
        g_now += step.advanceMs;
        g_progress.bytesReceived = step.received;
        g_progress.totalReceived = step.received;
        Tick(frame);
        EXPECT_EQ(UiCtlProgressGetValueCount(bar), step.updates);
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
