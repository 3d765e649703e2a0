#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <dirent.h>

#include "engine/event/evttest.h"
#include "engine/frame/frameinputtest.h"
#include "engine/gr/img/imgtest.h"

namespace {

using Log = std::vector<std::string>;

void Call(void (*handler)(const EventHdr*, const void*), uint32_t id, const void* data,
          uint32_t bytes, void* param = nullptr) {
    uint32_t handled = 0;
    EventHdr hdr{0, id, bytes, &handled, param};
    handler(&hdr, data);
}

void Tick(uint32_t ms) {
    Call(FrameSysOnTick, EVENT_TICK, &ms, sizeof ms);
}

uint32_t g_frameResult[2];
void Render() {
    uint32_t ms = 0;
    Call(FrameSysOnRender, EVENT_FRAME, &ms, sizeof ms, g_frameResult);
}

void Size(uint32_t w, uint32_t h) {
    uint32_t size[2] = {w, h};
    Call(FrameSysOnClientSize, EVENT_CLIENT_SIZE, size, sizeof size);
}

class FrmSys : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        r = Win("R", 0, 10, 10, 100, 100);
        for (uint32_t id : {FRAME_MSG_UPDATE, FRAME_MSG_TICK, FRAME_MSG_RENDER,
                            FRAME_MSG_RENDER_DONE, FRAME_MSG_EVENT_66, FRAME_MSG_IME_STATE})
            FrameRegisterMsg(r, id);
        Take();
    }
    uint32_t r = 0;
};

TEST_F(FrmSys, FrmTickSmoothingConvergesAndAddsUpToTheRealTime) {
    std::vector<float> elapsed;
    g_frmHooks[{r, FRAME_MSG_TICK}] = [&](const FrameMsgHdr*, void* msg, void*) {
        elapsed.push_back(static_cast<FrameMsgTick*>(msg)->elapsed);
        return 0;
    };
    Tick(100);
    Tick(100);
    ASSERT_EQ(elapsed.size(), 2u);
    // average 0.03 + 0.07 / 8, then the carry's eighth on top of the next.
    EXPECT_FLOAT_EQ(elapsed[0], 0.03875f);
    EXPECT_FLOAT_EQ(elapsed[1], 0.0540625f);
    for (int i = 0; i < 60; ++i)
        Tick(100);
    EXPECT_NEAR(elapsed.back(), 0.1f, 0.002f);
    double sum = 0;
    for (float e : elapsed)
        sum += e;
    EXPECT_NEAR(sum, 6.2, 0.01);  // less what the carry still owes
    Tick(300);  // a long tick passes through with the whole carry
    sum += elapsed.back();
    EXPECT_NEAR(sum, 6.5, 1e-4);
    EXPECT_GT(elapsed.back(), 0.3f);
    uint32_t bad = 0;
    Call(FrameSysOnTick, EVENT_TICK, &bad, 2);  // wrong size: logged, ignored
    EXPECT_EQ(elapsed.size(), 63u);
}

// The whole render in one log: frame messages and device calls ("gr:").
Log g_seq;
size_t g_traceSeen;
HGrDevice g_seqDevice;
void FlushTrace() {
    const std::vector<std::string>& trace = GrTestTrace(g_seqDevice);
    for (; g_traceSeen < trace.size(); ++g_traceSeen)
        g_seq.push_back("gr:" + trace[g_traceSeen]);
}
int SeqProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case FRAME_MSG_UPDATE:
        case FRAME_MSG_TIMER:
        case FRAME_MSG_LAYOUT_DONE:
        case FRAME_MSG_RENDER:
        case FRAME_MSG_DRAW_BACKGROUND:
        case FRAME_MSG_RENDER_DONE:
            FlushTrace();
            g_seq.push_back(std::to_string(hdr->msgId));
            break;
        default:
            break;
    }
    return FrameBaseProc(hdr, msg, out);
}

TEST_F(FrmSys, FrmTheRenderRunsItsStepsInOrder) {
    g_seq.clear();
    g_seqDevice = m_device;
    uint32_t s = FrameCreate(0, 0, 0, SeqProc, nullptr);
    FrameSetPosition(s, {0, 0}, {50, 50});
    for (uint32_t id : {FRAME_MSG_UPDATE, FRAME_MSG_RENDER, FRAME_MSG_RENDER_DONE})
        FrameRegisterMsg(s, id);
    FrameSetTimer(s, 1, 0);
    Render();  // no tick yet: nothing at all
    Tick(20);
    Render();  // no window size yet: update and timers only
    EXPECT_EQ(g_seq, (Log{"60", "55"}));
    Size(800, 600);
    g_traceSeen = GrTestTrace(m_device).size();
    g_seq.clear();
    Render();
    FlushTrace();
    // The draws wait in the queue: they go with the frame's end.
    EXPECT_EQ(g_seq, (Log{"60", "48", "gr:settings", "67", "8", "68", "gr:cursor", "gr:clear:2",
                          "gr:draw:1", "gr:draw:1", "gr:end"}));
    g_seq.clear();
    Render();  // nothing pending: no layout, cursor or depth clear
    FlushTrace();
    // The viewport set back after the last frame is a setting sent when
    // drawing starts.
    EXPECT_EQ(g_seq, (Log{"60", "67", "gr:settings", "68", "gr:draw:1", "gr:draw:1", "gr:end"}));
}

TEST_F(FrmSys, FrmAWindowWithoutASizeDrawsNothingAndGathersTheTime) {
    std::vector<float> renders;
    g_frmHooks[{r, FRAME_MSG_RENDER}] = [&](const FrameMsgHdr*, void* msg, void*) {
        renders.push_back(static_cast<FrameMsgRender*>(msg)->renderElapsed);
        return 0;
    };
    Tick(300);
    Size(640, 480);
    Render();
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_FLOAT_EQ(renders[0], 0.3f);
    Size(0, 480);
    for (int i = 0; i < 5; ++i)
        Render();  // 1.5 s gathered, nothing drawn
    unsigned ended = GrTestFramesEnded(m_device);
    EXPECT_EQ(renders.size(), 1u);
    // Taller than wide is a usable window; the gathered time is cut to 1 s.
    Size(300, 800);
    Render();
    ASSERT_EQ(renders.size(), 2u);
    EXPECT_FLOAT_EQ(renders[1], 1.0f);
    EXPECT_EQ(GrTestFramesEnded(m_device), ended + 1);
    Render();
    ASSERT_EQ(renders.size(), 3u);
    EXPECT_FLOAT_EQ(renders[2], 0.3f);
    // Time gathered while a window has no size is forgotten when a sized
    // window loses its size again before it rendered.
    Size(0, 0);
    Render();
    Render();
    Size(640, 480);
    Size(0, 0);
    Render();
    Size(640, 480);
    Render();
    EXPECT_FLOAT_EQ(renders.back(), 0.3f);
    uint32_t bad[2] = {1, 1};
    Call(FrameSysOnClientSize, EVENT_CLIENT_SIZE, bad, 4);  // wrong size: ignored
}

TEST_F(FrmSys, FrmPostedEventsTextInputAndCursorEventsReachTheFrames) {
    FrameMsgPosted posted{};
    g_frmHooks[{r, FRAME_MSG_EVENT_66}] = [&](const FrameMsgHdr*, void* msg, void*) {
        posted = *static_cast<FrameMsgPosted*>(msg);
        return 0;
    };
    struct {
        EventDataMessage head;
        char data[4];
    } message = {{9, 3, 4}, {'a', 'b', 'c', 'd'}};
    Call(FrameSysOnPosted, EVENT_MESSAGE, &message, sizeof message);
    EXPECT_EQ(posted.code, 9u);
    EXPECT_EQ(posted.source, 3u);
    ASSERT_EQ(posted.bytes, 4u);
    EXPECT_EQ(std::memcmp(posted.data, "abcd", 4), 0);
    message.head.bytes = 100;  // claims more than the event holds
    posted = {};
    Call(FrameSysOnPosted, EVENT_MESSAGE, &message, sizeof message);
    EXPECT_EQ(posted.code, 0u);
    // Language 3 with x 0 turns on the device's dialog mode once.
    FrameSetKeyFocus(r);
    Take();
    uint32_t status[3] = {0, 1, 3};
    Call(FrameSysOnImeStatus, EVENT_IME_STATUS, status, sizeof status);
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, 0, GR_METRIC_DIALOG_MODE), 1u);
    EXPECT_EQ(Take(), (Log{"R:25/1,3", "R:62/0,3"}));
    uint32_t hide = 0;
    unsigned sets = GrTestGetCursor(m_device).sets;
    Call(FrameSysOnCursorShow, EVENT_MOUSE_LOOK, &hide, sizeof hide);
    EXPECT_EQ(GrTestGetCursor(m_device).sets, sets + 1);
    hide = 1;
    Call(FrameSysOnCursorShow, EVENT_MOUSE_LOOK, &hide, sizeof hide);
}

// A whole session through an event context: input records drive a small
// interface, and its playback with a "Capture" folder writes each rendered
// frame as a numbered 640 x 480 picture, read back here by Pillow.
struct SessionState {
    HGrDevice device = nullptr;
    uint32_t window = 0, button = 0;
    unsigned timers = 0;
    unsigned renders = 0;
};
SessionState g_session;

int SessionProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case FRAME_MSG_DRAW_BACKGROUND: {
            auto* rebuild = static_cast<FrameMsgRebuild*>(msg);
            if (rebuild->layers & 1) {
                FrameContentRect rect{hdr->frameId, {0, 0, rebuild->width, rebuild->height},
                                      FrameGetUserData(hdr->frameId), 0, 0, nullptr};
                FrameContentAddRect(&rect);
            }
            break;
        }
        case FRAME_MSG_MOUSE_UP:
            if (hdr->frameId == g_session.button && static_cast<FrameMsgMouse*>(msg)->value) {
                FrameSetUserData(hdr->frameId, 0xFF0000FF);
                FrameInvalidate(hdr->frameId);
            }
            break;
        case FRAME_MSG_TIMER:
            ++g_session.timers;
            FrameSetTimer(hdr->frameId, 1, 0.05f);
            break;
        case FRAME_MSG_RENDER_DONE:
            ++g_session.renders;
            break;
        default:
            break;
    }
    return FrameBaseProc(hdr, msg, out);
}

void SessionStart(const EventHdr*, const void*) {
    FrameInitialize(g_session.device);
    g_session.window = FrameCreate(0, 0, 0, SessionProc, nullptr);
    FrameSetUserData(g_session.window, 0xFFFF0000);
    FrameSetPosition(g_session.window, {0, 0}, {396, 297});
    g_session.button = FrameCreate(g_session.window, 0, 0, SessionProc, nullptr);
    FrameSetUserData(g_session.button, 0xFF00FF00);
    FrameSetPosition(g_session.button, {50, 50}, {100, 50});
    FrameRegisterMsg(g_session.window, FRAME_MSG_RENDER_DONE);
    FrameSetTimer(g_session.window, 1, 0.05f);
}

class FrmSession : public EvtFixture {
protected:
    void SetUp() override {
        EvtFixture::SetUp();
        ImgStartup();
        g_session = {};
        GrFakeInstall();
        g_session.device = GrDeviceCreate();
    }
    void TearDown() override {
        FrameTestReset();
        HandleClose(g_session.device);
        GrFakeUninstall();
        EvtFixture::TearDown();
    }
    void RunOut() {
        for (int i = 0; i < 400 && EventContextCount(); ++i) {
            Advance(16);
            EventSchedulerIdle(Now(), 1);
        }
        ASSERT_EQ(EventContextCount(), 0u);
        EventSchedulerReset();
    }
    void Push(EventContext* context, uint32_t id, const void* data, uint32_t bytes) {
        EventQueuePush(&context->queue, id, bytes, data);
        Advance(16);
        EventSchedulerIdle(Now(), 1);
    }
    static EventDataMouse At(uint32_t button, float uiX, float uiY, uint32_t buttons) {
        return {button, 0, uiX / 792, uiY / 594, buttons, 0};  // a 640 x 480 window
    }
    TestTempDir m_dir;
};

TEST_F(FrmSession, FrmAScriptedSessionPlaysBackIntoNumberedCaptures) {
    // The clock wraps during the session: timers keep firing.
    g_evtTick = 0xFFFFFF00u;
    std::string file = m_dir.File("session.rec");
    std::u16string name(file.begin(), file.end());
    EventContext* context = EventContextCreate(SessionStart, 0, nullptr, name.c_str());
    EventSchedulerIdle(Now(), 1);
    uint32_t size[2] = {640, 480};
    Push(context, EVENT_CLIENT_SIZE, size, sizeof size);
    EventDataMouse move = At(5, 100, 75, 0), down = At(0, 100, 75, 1), up = At(0, 100, 75, 0);
    Push(context, EVENT_MOUSE_MOVE, &move, sizeof move);
    Push(context, EVENT_BUTTON_DOWN, &down, sizeof down);
    Push(context, EVENT_BUTTON_UP, &up, sizeof up);
    for (int i = 0; i < 20; ++i) {
        Advance(16);
        EventSchedulerIdle(Now(), 1);
    }
    EXPECT_LT(g_evtTick.load(), 0x1000u);  // wrapped
    EXPECT_GT(g_session.timers, 3u);
    EXPECT_EQ(FrameGetUserData(g_session.button), 0xFF0000FFu);  // the click reached it
    unsigned recordedRenders = g_session.renders;
    EXPECT_GT(recordedRenders, 20u);
    EventQuit();
    RunOut();
    FrameTestReset();

    // Playback with a capture folder in the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    ASSERT_EQ(mkdir("Capture", 0700), 0);
    g_session.renders = g_session.timers = 0;
    EventContext* playback = EventContextCreatePlayback(SessionStart, name.c_str());
    ASSERT_NE(playback, nullptr);
    RunOut();
    EXPECT_EQ(g_session.renders, recordedRenders);
    FrameTestReset();
    ASSERT_EQ(chdir(cwd), 0);

    unsigned files = 0;
    if (DIR* dir = opendir(m_dir.File("Capture").c_str())) {
        while (dirent* entry = readdir(dir))
            files += std::string(entry->d_name).size() == 12;
        closedir(dir);
    }
    EXPECT_EQ(files, recordedRenders);
    char last[32];
    std::snprintf(last, sizeof last, "%08u.bmp", recordedRenders - 1);
    // Window (red) at the bottom-left quarter, the clicked button (blue)
    // inside it, black elsewhere; row 0 is the top.
    std::string out = TestRun(std::string(TestPython()) + " " + TestSourceRoot() +
                              "/engine/frame/testdata/capture_check.py " +
                              m_dir.File("Capture/" + std::string(last)) +
                              " 200,300 80,420 500,100 319,241 320,241");
    EXPECT_EQ(out, "BMP 640 480 RGB\n200,300=ff0000\n80,420=0000ff\n500,100=000000\n"
                   "319,241=ff0000\n320,241=000000\n");
    std::string first = TestRun(std::string(TestPython()) + " " + TestSourceRoot() +
                                "/engine/frame/testdata/capture_check.py " +
                                m_dir.File("Capture/00000000.bmp") + " 80,420");
    EXPECT_EQ(first, "BMP 640 480 RGB\n80,420=00ff00\n");  // before the click
}

}  // namespace
