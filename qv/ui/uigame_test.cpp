// The game UI frame's load screen: created by its UI message, ended when
// the agents are ready, and the download mode of each screen applied on
// the second tick.
#include "qv/ui/uigame.h"

#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/event/event.h"
#include "engine/frame/framepriv.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"
#include "net/filecli/filecli.h"
#include "qv/download/download.h"
#include "qv/ui/loading/loading.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/uistart.h"
#include "testing/testing.h"

namespace {

std::vector<uint32_t> g_modes;
const DownloadFileCli s_fileCli = {
    [](HArchive, const char16_t*) {},
    [] {},
    [](const uint32_t*, unsigned, uint32_t) { return 1u; },
    [](uint32_t) {},
    [](uint32_t) { return unsigned(FILECLI_STATE_CONNECTED); },
    [](FileCliProgress* p) {
        *p = FileCliProgress{};
        return unsigned(FILECLI_STATE_CONNECTED);
    },
    [](uint32_t mode) { g_modes.push_back(mode); },
    [] { return false; },
    nullptr,
    nullptr,
};

class UiGame : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_previous = PropContextGet();
        // The interactive context: the screens make textures.
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        g_modes.clear();
        DownloadSetFileCli(&s_fileCli);
        DownloadEnable(true);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        FrmFixture::TearDown();
        PropContextSet(m_previous);  // the manager stops outside any context
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
        PropContextDestroy(m_context);
    }
    static void Tick() {
        uint32_t ms = 16, handled = 0;
        EventHdr hdr{0, EVENT_TICK, sizeof ms, &handled, nullptr};
        FrameSysOnTick(&hdr, &ms);
    }
    static void BeginLoadScreen(uint32_t mapId) {
        UiLoadScreenBegin begin{0, mapId, 0};
        FrameBroadcastMsg(UI_MSG_LOAD_SCREEN_BEGIN, &begin, nullptr);
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
};

constexpr uint32_t FC_PLAIN = 1;
constexpr uint32_t FC_THROTTLED = FILECLI_MODE_THROTTLE | 2;

}  // namespace

TEST_F(UiGame, TheLoadScreenComesWithItsMessageAndFadesWhenTheAgentsAreReady) {
    uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    // The pregame mode one frame after the screen was chosen.
    Tick();
    EXPECT_TRUE(g_modes.empty());
    Tick();
    EXPECT_EQ(g_modes, (std::vector<uint32_t>{FC_THROTTLED}));
    Tick();
    EXPECT_EQ(g_modes.size(), 1u);

    BeginLoadScreen(7);
    uint32_t screen = FrameGetChild(game, UI_GAME_CHILD_LOAD_SCREEN);
    ASSERT_NE(screen, 0u);
    EXPECT_TRUE(ITrackIsLoadingScreenActive());
    EXPECT_TRUE(FrameHasClass(screen, LoadingFrameProc));
    Tick();
    Tick();
    EXPECT_EQ(g_modes, (std::vector<uint32_t>{FC_THROTTLED, FC_PLAIN}));

    // A new map while the screen shows: the old screen makes way.
    BeginLoadScreen(8);
    uint32_t second = FrameGetChild(game, UI_GAME_CHILD_LOAD_SCREEN);
    ASSERT_NE(second, 0u);
    EXPECT_FALSE(FrameIsValid(screen));

    FrameBroadcastMsg(UI_MSG_AGENT_INIT_REPORTING, nullptr, nullptr);
    for (int i = 0; i < 6; ++i)
        FrameRender(0.25f);
    EXPECT_TRUE(FrameIsValid(second));  // faded out
    FrameRender(0.25f);
    EXPECT_FALSE(FrameIsValid(second));
    EXPECT_FALSE(ITrackIsLoadingScreenActive());

    // The report again, with no screen to end: logged, nothing else.
    TestLogRead(m_log);
    FrameBroadcastMsg(UI_MSG_AGENT_INIT_REPORTING, nullptr, nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"while there was no load screen"));
    FrameDestroy(game);
}

// The state query follows the screen shown: the login form, the character
// select screen after the login, the load screen over both.
TEST_F(UiGame, TheStateQueryFollowsTheScreens) {
    uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    auto state = [] {
        int value = int(UI_STATE_NONE);
        FrameBroadcastMsg(UI_MSG_GET_STATE, &value, nullptr);
        return value;
    };
    const uint32_t pregame = FrameGetChild(game, UI_GAME_CHILD_PREGAME);
    ASSERT_TRUE(pregame);
    EXPECT_EQ(state(), UI_STATE_PREGAME_LOGIN);
    FrameSendMsg(pregame, UI_PREGAME_MSG_LOGIN_DONE, nullptr, nullptr);
    EXPECT_EQ(state(), UI_STATE_PREGAME_CHAR_SELECT);
    EXPECT_FALSE(FrameGetChild(pregame, UI_PREGAME_CHILD_LOGIN));
    BeginLoadScreen(7);
    EXPECT_EQ(state(), UI_STATE_LOAD_SCREEN);
    EXPECT_FALSE(FrameIsValid(pregame));
    FrameDestroy(game);
    EXPECT_EQ(state(), int(UI_STATE_NONE));
}
