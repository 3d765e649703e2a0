// The root frame on the recording graphics driver: its children, the title
// buttons by display mode, the network graphs, the play-time notice, the
// address warning, the chat-line bridge and the per-frame tick.
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/calllog.h"
#include "base/rtl/time.h"
#include "base/services/url.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/gr/grtest.h"
#include "engine/sound/sndtest.h"
#include "qv/agentview/av.h"
#include "qv/comm/commcli.h"
#include "qv/comm/commtest.h"
#include "qv/pref/pref.h"
#include "qv/ui/uidistrict.h"
#include "qv/char/charmsggen.h"
#include "qv/chat/chat.h"
#include "qv/chat/chattest.h"
#include "qv/ui/uigame.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"
#include "qv/download/dltest.h"
#include "testing/testing.h"

namespace {

std::vector<std::string> g_launched;

const DistrictCountsNet s_quietNet = {
    [] { return 0; }, [] {}, [](uint32_t, uint32_t, uint32_t) {},
    [](DistrictCountsHandler, bool) {}};

class UiRoot : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_launched.clear();
        m_oldLaunch = UrlSetLaunchProc([](const char* const* argv) {
            g_launched.push_back(argv[1] ? argv[1] : "");
            return true;
        });
        DistrictCountsSetNet(&s_quietNet);
        // The pregame under the root asks for its sound files.
        DownloadSetFileCli(DlmTestConnectedFileCli());
        UiContextCreate();
        CallLogClear();
        m_root = FrameCreate(0, 0, 0, UiRootProc, nullptr, u"Root");
        ASSERT_TRUE(m_root);
    }
    void TearDown() override {
        if (m_root)
            FrameDestroy(m_root);
        FrameTickReleaseIds();
        DlgMsgReleaseImageList();
        UiContextDestroy();
        DistrictCountsSetNet(nullptr);
        UrlSetLaunchProc(m_oldLaunch);
        UiFixture::TearDown();
        DownloadShutdown();  // outside any context
        DownloadSetFileCli(nullptr);
    }
    // Calls the root's procedure as the frame system would.
    int Send(uint32_t msgId, void* msg) {
        FrameMsgHdr hdr{};
        hdr.frameId = m_root;
        hdr.msgId = msgId;
        return UiRootProc(&hdr, msg, nullptr);
    }
    void Key(uint32_t key, uint32_t modifiers) {
        FrameMsgKey msg{key, 0, modifiers};
        Send(FRAME_MSG_KEY_DOWN, &msg);
    }
    bool Shown(uint32_t child) { return FrameIsShown(FrameGetChild(m_root, child)); }
    // The calls the least forms logged, by name.
    // The channels of the chat log's lines, oldest first.
    static std::vector<uint32_t> LoggedChannels() {
        std::vector<uint32_t> channels;
        uint32_t position = 0, channel = 0;
        while (ChatLogEnum(&position, &channel, nullptr))
            channels.push_back(channel);
        return channels;
    }
    static std::vector<std::string> Calls() {
        std::vector<std::string> names;
        for (unsigned i = 0; i < CallLogCount(); ++i)
            names.push_back(CallLogGet(i)->name);
        return names;
    }

    UiTestPrefs m_prefs;
    UiTestInstall m_install;  // the login dialog reads the installation's territory
    uint32_t m_root = 0;
    UrlLaunchProc m_oldLaunch = nullptr;
};

TEST_F(UiRoot, CreatesItsChildren) {
    for (uint32_t child : {UI_ROOT_CHILD_GAME, UI_ROOT_CHILD_BTN_EXIT, UI_ROOT_CHILD_BTN_RESTORE,
                           UI_ROOT_CHILD_BTN_MIN})
        EXPECT_TRUE(FrameGetChild(m_root, child)) << child;
    EXPECT_EQ(UiRootGetFrame(), m_root);
}

// Title buttons: hidden in a bordered window, shown borderless and in full
// screen; the preferences follow the mode and its size.
TEST_F(UiRoot, TitleButtonsFollowTheDisplayMode) {
    const struct {
        const char* name;
        uint32_t mode, borderless;
        bool shown;
    } cases[] = {
        {"bordered window", GR_MODE_WINDOWED, 0, false},
        {"borderless window", GR_MODE_WINDOWED, 1, true},
        {"full screen", GR_MODE_FULLSCREEN, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GrDeviceSetModeMetric(nullptr, c.mode, GR_METRIC_BORDERLESS, c.borderless);
        GrDeviceSetModeMetric(nullptr, c.mode, GR_METRIC_WIDTH, 1000 + c.mode);
        GrDeviceSetModeMetric(nullptr, c.mode, GR_METRIC_HEIGHT, 700 + c.mode);
        GrDeviceSetMode(nullptr, c.mode);
        UiRootOnModeChanged(m_root);
        for (uint32_t child :
             {UI_ROOT_CHILD_BTN_EXIT, UI_ROOT_CHILD_BTN_RESTORE, UI_ROOT_CHILD_BTN_MIN})
            EXPECT_EQ(Shown(child), c.shown) << child;
        EXPECT_EQ(PrefGetFlag(PREF_FLAG_WINDOWED), c.mode == GR_MODE_WINDOWED ? 1u : 0u);
        EXPECT_EQ(PrefGetValue(PREF_VALUE_SCREEN_BORDERLESS), c.borderless);
        const bool full = c.mode == GR_MODE_FULLSCREEN;
        EXPECT_EQ(PrefGetValue(full ? PREF_VALUE_SCREEN_SIZE_X : PREF_VALUE_WINDOW_SIZE_X),
                  1000 + c.mode);
        EXPECT_EQ(PrefGetValue(full ? PREF_VALUE_SCREEN_SIZE_Y : PREF_VALUE_WINDOW_SIZE_Y),
                  700 + c.mode);
    }
}

// The graph key (41 with state 4) toggles the graphs; they are made once
// and kept while hidden. Other states leave it.
TEST_F(UiRoot, NetworkGraphsAreMadeOnce) {
    Key(UI_ROOT_KEY_NET_GRAPH, 2);
    EXPECT_FALSE(UiRootNetGraphShown());
    Key(UI_ROOT_KEY_NET_GRAPH, 4);
    EXPECT_TRUE(UiRootNetGraphShown());
    EXPECT_EQ(GrDeviceGetDebugMode(nullptr), 1u);
    EXPECT_EQ(UiRootNetGraphCount(), 1u);  // no game master, account type 0
    Key(UI_ROOT_KEY_NET_GRAPH, 4);
    EXPECT_FALSE(UiRootNetGraphShown());
    EXPECT_EQ(GrDeviceGetDebugMode(nullptr), 0u);
    EXPECT_EQ(UiRootNetGraphCount(), 1u);
    Key(UI_ROOT_KEY_NET_GRAPH, 4);
    EXPECT_EQ(UiRootNetGraphCount(), 1u);
}

// Ctrl+Shift with the hide key hides the interface and the agents' overlays,
// and shows them again; other states leave them.
TEST_F(UiRoot, TheHideKeyTogglesTheInterface) {
    Key(UI_ROOT_KEY_HIDE_UI, 2);
    EXPECT_TRUE(FrameIsInterfaceShown());
    Key(UI_ROOT_KEY_HIDE_UI, 6);
    EXPECT_FALSE(FrameIsInterfaceShown());
    EXPECT_TRUE(AvAgentsHidden());
    Key(UI_ROOT_KEY_HIDE_UI, 6);
    EXPECT_TRUE(FrameIsInterfaceShown());
    EXPECT_FALSE(AvAgentsHidden());
}

// The play-time line: checked every five minutes, posted at most once an
// hour, with the long text after 120 minutes of play.
TEST_F(UiRoot, PlayTimeLineAtMostHourly) {
    UiContext* context = UiContextGet();
    const uint32_t now = TimeGetMinutes();
    const struct {
        const char* name;
        uint32_t sinceStart, sinceNotice;
        uint32_t text;  // 0: none
    } cases[] = {
        {"59 minutes", 59, 59, 0},
        {"an hour", 60, 60, UI_TEXT_PLAY_TIME},
        {"two hours, noticed 30 minutes ago", 120, 30, 0},
        {"two hours", 120, 60, UI_TEXT_PLAY_TIME},
        {"121 minutes", 121, 61, UI_TEXT_PLAY_TIME_LONG},
    };
    CommTestListen(m_root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context->playStartMinutes = now - c.sinceStart;
        context->lastNoticeMinutes = now - c.sinceNotice;
        CommTestLines().clear();
        FrameMsgTimer timer{1, 300};
        Send(FRAME_MSG_TIMER, &timer);
        if (!c.text) {
            EXPECT_TRUE(CommTestLines().empty());
            EXPECT_EQ(context->lastNoticeMinutes, now - c.sinceNotice);
            continue;
        }
        ASSERT_EQ(CommTestLines().size(), 1u);
        EXPECT_EQ(CommTestLines()[0].channel, UI_CHAT_CHANNEL_NOTICE);
        EXPECT_EQ(CodedTextId(CommTestLines()[0].text.c_str()), c.text);
        EXPECT_TRUE(TimeGetMinutes() - context->lastNoticeMinutes <= 1);
    }
}

// Addresses: with a warning flag clear the address opens at once; with it
// set the warning dialog asks first. Wiki addresses have their own flag.
TEST_F(UiRoot, AddressesOpenAtOnceOrAfterTheWarning) {
    PrefSetFlag(PREF_FLAG_WARN_ON_URL_LAUNCH_WIKI, 0);
    PrefSetFlag(PREF_FLAG_WARN_ON_URL_LAUNCH_GENERIC, 1);
    UiOpenUrl("https://wiki.example.test/Main_Page");
    ASSERT_EQ(g_launched.size(), 1u);
    EXPECT_EQ(g_launched[0], "https://wiki.example.test/Main_Page");
    EXPECT_FALSE(FrameGetChild(m_root, UI_ROOT_CHILD_URL_WARNING));

    UiOpenUrl("https://www.example.test/news");
    EXPECT_EQ(g_launched.size(), 1u);
    const uint32_t dialog = FrameGetChild(m_root, UI_ROOT_CHILD_URL_WARNING);
    ASSERT_TRUE(dialog);
    // OK with the box checked: the address opens and the warning goes.
    uintptr_t checked = 1;
    FrameSendMsg(dialog, 74, reinterpret_cast<void*>(checked), nullptr);
    FrameMsgNotify ok{dialog, UI_ROOT_CHILD_URL_WARNING, 10, nullptr, nullptr};
    Send(FRAME_MSG_CHILD_NOTIFY, &ok);
    ASSERT_EQ(g_launched.size(), 2u);
    EXPECT_EQ(g_launched[1], "https://www.example.test/news");
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_WARN_ON_URL_LAUNCH_GENERIC), 0u);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_WARN_ON_URL_LAUNCH_WIKI), 0u);
}

// Chat lines reach the chat log with their channel; the UI-ready message
// registers the tick, which serves the download, the texts, the send queue
// and the sound.
TEST_F(UiRoot, ChatLinesAndTheTick) {
    CommCliSendChat(u"from the last game", 0);
    UiMsgChatStart start{1, 0};
    Send(UI_MSG_CHAT_START, &start);
    EXPECT_EQ(CommCliTestSlot(0), nullptr) << "the chat start empties the ring";
    EXPECT_EQ(CommCliTestWriteIndex(), 1u);
    CommCliReset();
    UiMsgChatCoded line{5, TextBuildCodedId(1145)};
    FrameBroadcastMsg(UI_MSG_CHAT_CODED, &line, nullptr);
    UiMsgChatPair pair{3, TextBuildCodedId(11), TextBuildCodedId(12)};
    FrameBroadcastMsg(UI_MSG_CHAT_PAIR, &pair, nullptr);
    EXPECT_EQ(LoggedChannels(), (std::vector<uint32_t>{5, 3}));

    const unsigned updates = SndGetState().updates;
    CallLogClear();
    Send(UI_MSG_UI_READY, nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"MissionCliOnUiReady"}));
    FrameMsgUpdate update{0.016f, 0.016f, nullptr};
    Send(FRAME_MSG_UPDATE, &update);
    EXPECT_EQ(SndGetState().updates, updates + 1);
}

// Whispers are held when the game view takes over (the agents are
// reported ready), also when the server re-initialises the agents in
// play, and delivered when the map is left; the character client's chat
// lines reach the log.
TEST_F(UiRoot, WhispersWaitForTheRootAndTheCharacterClientsLinesAreLogged) {
    UiMsgChatStart start{1, 0};
    Send(UI_MSG_CHAT_START, &start);
    FrameBroadcastMsg(UI_MSG_AGENT_INIT_REPORTING, nullptr, nullptr);
    FrameBroadcastMsg(UI_MSG_AGENT_INIT_REPORTING, nullptr, nullptr);
    const std::vector<uint8_t> whisper = ChatTestWhisper(u"Ann", u"hello");
    ChatOnEvent(nullptr, whisper.data());
    EXPECT_TRUE(LoggedChannels().empty()) << "held";
    Send(UI_MSG_UI_READY, nullptr);
    EXPECT_EQ(LoggedChannels(), (std::vector<uint32_t>{CHAT_CHANNEL_WHISPER}));
    // A player's line (126), a speech line without its short text (127)
    // and a named sender's (128).
    const std::u16string text = TextBuildCodedId(1145);
    CharCliOnMsg93(text.c_str());
    CharCliOnMsg94(0, 3);
    CharCliOnMsg93(text.c_str());
    CharCliOnMsg95(4, u"", 5);
    CharCliOnMsg93(text.c_str());
    CharCliOnMsg96(u"Ann", u"", 6);
    EXPECT_EQ(LoggedChannels(), (std::vector<uint32_t>{CHAT_CHANNEL_WHISPER, 3, 5, 6}));
    CharCliResetRecords();
}

}  // namespace
