// The game UI frame: the load screen created by its UI message and ended
// when the agents are ready, the download mode of each screen applied on
// the second tick, the state query, travel results, disconnects and the
// first destination of a character.
#include "qv/ui/uigame.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/crc.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "base/rtl/prop.h"
#include "engine/event/event.h"
#include "engine/frame/frameinputtest.h"
#include "engine/frame/framepriv.h"
#include "qv/ui/game/gmcontext.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"
#include "net/filecli/filecli.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/composite/composite.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemclitest.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actedit.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlview.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/loading/loading.h"
#include "qv/ui/char/uicharsel.h"
#include "qv/ui/pregame/pregame.h"
#include "engine/map/map.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

class UiGame : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        // The data archive, where the reconnect record is kept.
        ASSERT_TRUE(m_archive.Open());
        m_previous = PropContextGet();
        // The interactive context: the screens make textures.
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        g_dlmModes.clear();
        g_dlmProgress = FileCliProgress{};
        DownloadSetFileCli(DlmTestConnectedFileCli());
        DownloadEnable(true);
        m_log = LogQueueOpen(0);
        MissionCliTestReset();
        GmContextCreate();  // the interface's context, as the UI's start makes it
    }
    void TearDown() override {
        GmContextDestroy();
        MissionCliTestReset();
        GcTestReset();
        LogQueueClose(m_log);
        FrmFixture::TearDown();
        PropContextSet(m_previous);  // the manager stops outside any context
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
        PropContextDestroy(m_context);
        m_archive.Close();
    }
    static void Tick() {
        uint32_t ms = 16, handled = 0;
        EventHdr hdr{0, EVENT_TICK, sizeof ms, &handled, nullptr};
        FrameSysOnTick(&hdr, &ms);
    }
    static void BeginLoadScreen(uint32_t mapId) {
        UiLoadScreenBegin begin{mapId, 0, 0};
        FrameBroadcastMsg(UI_MSG_LOAD_SCREEN_BEGIN, &begin, nullptr);
    }

    // A reconnect record for the character, written minutesAgo, built here
    // field by field from the record's layout.
    static void SaveReconnect(uint8_t characterFill, uint32_t minutesAgo = 0) {
        uint8_t bytes[MISSION_RECONNECT_BYTES];
        CByteWriter w(bytes, sizeof bytes);
        w.U8(1);
        w.U32(ProgramGetBuild());
        w.U32(7);   // server key
        w.U32(12);  // mission
        w.U32(1);   // type flag
        w.U16(2), w.U16(0x0B05), w.U32(0x0100007F);
        for (int i = 0; i < 16; ++i)
            w.U8(0);
        w.U32(99), w.U32(0);  // token, extra
        for (int i = 0; i < 16; ++i)
            w.U8(characterFill);
        w.U32(TimeGetMinutes() - minutesAgo);
        w.U32(CrcCompute(0, bytes, sizeof bytes - 4));
        uint32_t error = 0;
        HFile file = FileOpenInArchive(nullptr, MISSION_RECONNECT_FILE, 0, FILE_OPEN_WRITE, &error);
        ASSERT_TRUE(file);
        FileWriteData(file, bytes, sizeof bytes);
        HandleClose(file);
    }
    static void PlayAs(uint8_t characterFill) {
        uint8_t id[16];
        std::memset(id, characterFill, sizeof id);
        MissionCliSetCharacterId(id);
    }
    static void TravelResult(int32_t result, uint32_t extra = 0) {
        MissionTravelResult message{result, {}, extra};
        FrameBroadcastMsg(UI_MSG_MISSION_TRAVEL_RESULT, &message, nullptr);
    }
    static void Disconnect(uint32_t reason) {
        FrameBroadcastMsg(UI_MSG_MISSION_DISCONNECT, &reason, nullptr);
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
    UiTestArchive m_archive;
    UiTestPrefs m_prefs;  // the login screen reads its switch's preference
    UiTestInstall m_install;  // the login dialog reads the installation's territory
};

constexpr uint32_t FC_PLAIN = 1;
constexpr uint32_t FC_THROTTLED = FILECLI_MODE_THROTTLE | 2;

}  // namespace

TEST_F(UiGame, TheLoadScreenComesWithItsMessageAndFadesWhenTheAgentsAreReady) {
    uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    // The pregame mode one frame after the screen was chosen.
    Tick();
    EXPECT_TRUE(g_dlmModes.empty());
    Tick();
    EXPECT_EQ(g_dlmModes, (std::vector<uint32_t>{FC_THROTTLED}));
    Tick();
    EXPECT_EQ(g_dlmModes.size(), 1u);

    BeginLoadScreen(7);
    uint32_t screen = FrameGetChild(game, UI_GAME_CHILD_LOAD_SCREEN);
    ASSERT_NE(screen, 0u);
    EXPECT_TRUE(ITrackIsLoadingScreenActive());
    EXPECT_TRUE(FrameHasClass(screen, LoadingFrameProc));
    Tick();
    Tick();
    EXPECT_EQ(g_dlmModes, (std::vector<uint32_t>{FC_THROTTLED, FC_PLAIN}));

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

    EXPECT_TRUE(FrameGetChild(game, UI_GAME_CHILD_VIEW));

    // A second report while the view is there: logged, nothing else.
    TestLogRead(m_log);
    FrameBroadcastMsg(UI_MSG_AGENT_INIT_REPORTING, nullptr, nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"reported ready twice"));

    // A report with no load screen to end (the server's order is not ours
    // to trust): logged, and the view comes all the same.
    FrameDestroy(FrameGetChild(game, UI_GAME_CHILD_VIEW));
    FrameBroadcastMsg(UI_MSG_AGENT_INIT_REPORTING, nullptr, nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"while there was no load screen"));
    EXPECT_TRUE(FrameGetChild(game, UI_GAME_CHILD_VIEW));
    FrameDestroy(game);
}

// The state query follows the screen shown: the login form, character
// creation after the login (the account has no character), the load screen
// over both.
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
    // An account without characters goes on from the select screen to
    // creation at once.
    EXPECT_EQ(state(), UI_STATE_PREGAME_CHAR_CREATE_PREPARE);
    // The login form fades out disabled; its fade destroys it.
    EXPECT_FALSE(FrameIsEnabled(FrameGetChild(pregame, UI_PREGAME_CHILD_LOGIN)));
    BeginLoadScreen(7);
    EXPECT_EQ(state(), UI_STATE_LOAD_SCREEN);
    EXPECT_FALSE(FrameIsValid(pregame));
    FrameDestroy(game);
    EXPECT_EQ(state(), int(UI_STATE_NONE));
}

// The download mode waits for the second tick, and a map load on the way
// applies its own mode at once and cancels the waiting one.
TEST_F(UiGame, AMapLoadCancelsTheWaitingDownloadMode) {
    const uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    Tick();
    TestTempDir dir;
    const std::string path = dir.File("test.map");
    TestWriteFile(path, TestRunReference("tools/dataset/mapgen.py",
                                         R"({"op": "write", "chunks": [{"base": 0, "header": true}, )"
                                         R"({"base": 12, "params": {"rect": [-3072, 0, 3072, 6144], "flags": 33554433}}]})"));
    const std::u16string name = TestWide(path);
    uint32_t loaded = 0;
    UiMsgMapLoad load{name.c_str(), 3, 0, 1.0f, 2.0f, 0.5f, 1, &loaded};
    FrameBroadcastMsg(UI_MSG_MAP_LOAD, &load, nullptr);
    EXPECT_EQ(loaded, 1u);
    EXPECT_TRUE(MapIsLoaded());
    EXPECT_EQ(MapGetId(), 3u);
    MapRect rect;
    MapGetRect(&rect);
    EXPECT_EQ(rect.y1, 6144.0f);
    // The warm-up: one update and one main pass from the spawn camera.
    EXPECT_EQ(MapTestFrameCount(), 1u);
    const size_t modes = g_dlmModes.size();
    Tick();
    Tick();
    EXPECT_EQ(g_dlmModes.size(), modes);  // the pregame mode never came

    // The game view draws the map each frame.
    const uint32_t view = FrameCreate(0, 0x80, 0, GmViewProc, nullptr);
    const uint32_t before = MapTestFrameCount();
    FrameMsgRender render{0.25f};
    FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    FrameRender(0.25f);
    EXPECT_EQ(MapTestFrameCount(), before + 1);
    FrameDestroy(view);

    // A map that does not load gives the default map, so the world has
    // ground to stand on.
    TestLogRead(m_log);
    uint32_t result = 7;
    UiMsgMapLoad missing{u"maps/none.map", 4, 1, 0, 0, 0, 0, &result};
    FrameBroadcastMsg(UI_MSG_MAP_LOAD, &missing, nullptr);
    EXPECT_EQ(result, 1u);
    MapGetRect(&rect);
    EXPECT_EQ(rect.x0, -3072.0f);
    EXPECT_EQ(rect.y1, 3072.0f);
    bool logged = false;
    for (const auto& line : TestLogRead(m_log))
        logged |= line.second.find(u"Creating default map") != std::u16string::npos;
    EXPECT_TRUE(logged);

    // A start the server puts past the map (here past what the terrain's
    // cells can hold) starts the view at the map's edge, and is logged.
    for (const float far : {1e9f, -1e30f}) {
        UiMsgMapLoad outside{u"maps/none.map", 5, 1, far, -far, 0, 0, &result};
        FrameBroadcastMsg(UI_MSG_MAP_LOAD, &outside, nullptr);
        EXPECT_EQ(result, 1u);
        logged = false;
        for (const auto& line : TestLogRead(m_log))
            logged |= line.second.find(u"of map 5 lies outside the map") != std::u16string::npos;
        EXPECT_TRUE(logged) << far;
    }
    FrameDestroy(game);
    EXPECT_FALSE(MapIsLoaded());  // leaving the world unloads it
    MapTestReset();
}

int g_stateWhileDestroyed = -1;
int ProbeStateOnDestroy(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DESTROY) {
        int state = -1;
        FrameBroadcastMsg(UI_MSG_GET_STATE, &state, nullptr);
        g_stateWhileDestroyed = state;
    }
    return FrameDefProc(hdr, msg, out);
}

// A state query while the creation screen goes skips it.
TEST_F(UiGame, TheStateQuerySkipsAChildBeingDestroyed) {
    const uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    const uint32_t create = FrameCreate(game, 0x80, UI_GAME_CHILD_CHAR_CREATE, FrameDefProc, nullptr);
    int state = -1;
    FrameBroadcastMsg(UI_MSG_GET_STATE, &state, nullptr);
    EXPECT_EQ(state, UI_STATE_CHAR_CREATE);
    FrameSubclass(create, ProbeStateOnDestroy, 0);
    FrameDestroy(create);
    EXPECT_EQ(g_stateWhileDestroyed, UI_STATE_PREGAME_LOGIN);
    FrameDestroy(game);
}

// The concise description offer comes with a login while flag 37 is set;
// an answer clears it, so the next login offers nothing. The account edit
// window hides the login screen, and its Cancel shows it again.
TEST_F(UiGame, TheOfferOnceAndTheAccountEditsWayOut) {
    const uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    const uint32_t pregame = FrameGetChild(game, UI_GAME_CHILD_PREGAME);
    const uint32_t login = FrameGetChild(pregame, UI_PREGAME_CHILD_LOGIN);
    ASSERT_TRUE(login);
    UiGameShowAccountEdit(game, 0);
    const uint32_t edit = FrameGetChild(game, UI_GAME_CHILD_ACCOUNT_EDIT);
    ASSERT_TRUE(edit);
    EXPECT_FALSE(FrameIsShown(login));
    FrameNotifyParent(FrameGetChild(edit, ACT_EDIT_CHILD_CANCEL), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
    EXPECT_TRUE(FrameIsShown(login));

    // The account's stored preferences as the login server gives them.
    auto storeAccountPrefs = [] {
        GcState().prefsBytes = PrefDataBuild(PREF_LOCATION_ACCT, GcState().prefs, GC_ACCOUNT_PREFS_BYTES);
        GcState().prefsError = 0;
    };
    PrefSetFlag(ACT_OFFER_PREF_FLAG_OFFER, 1);
    storeAccountPrefs();
    GcLoginRecord reply{};
    FrameNotifyParent(pregame, UI_PREGAME_NOTIFY_LOGIN_DONE, &reply, nullptr);
    const uint32_t offer = FrameGetChild(game, UI_GAME_CHILD_OFFER);
    ASSERT_TRUE(offer);
    FrameNotifyParent(FrameGetChild(offer, ACT_OFFER_CHILD_FULL), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
    EXPECT_FALSE(FrameIsValid(offer));
    EXPECT_EQ(PrefGetFlag(ACT_OFFER_PREF_FLAG_OFFER), 0u);
    storeAccountPrefs();  // the change uploaded
    FrameNotifyParent(pregame, UI_PREGAME_NOTIFY_LOGIN_DONE, &reply, nullptr);
    EXPECT_FALSE(FrameGetChild(game, UI_GAME_CHILD_OFFER));
    FrameDestroy(game);
}

// Travel results: what each leaves on the screen and whether the saved
// reconnect record survives.
TEST_F(UiGame, TravelResultsByCodeAndReconnectRecord) {
    struct Case {
        int32_t result;
        bool matchingRecord;
        uint32_t child;     // the dialog or screen that shows, 0 none
        bool recordKept;
    };
    const Case cases[] = {
        {0, true, 0, true},
        {5, true, UI_GAME_CHILD_RECONNECT, true},
        {187, true, UI_GAME_CHILD_RECONNECT, true},
        {5, false, UI_GAME_CHILD_TRAVEL_ERROR, false},
        {187, false, UI_GAME_CHILD_TRAVEL_ERROR, false},
        {106, true, UI_GAME_CHILD_ACCOUNT_DIALOG, false},
        {116, false, UI_GAME_CHILD_ACCOUNT_DIALOG, false},
        {33, true, UI_GAME_CHILD_TRAVEL_ERROR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
        SaveReconnect(0xC1);
        PlayAs(c.matchingRecord ? 0xC1 : 0xC2);
        FrameCreate(game, 0, UI_GAME_CHILD_TRAVELLING, FrameDefProc, nullptr);
        TravelResult(c.result, 1);
        EXPECT_FALSE(FrameGetChild(game, UI_GAME_CHILD_TRAVELLING));
        if (c.child) {
            EXPECT_TRUE(FrameGetChild(game, c.child));
        }
        if (c.result == 106 || c.result == 116) {
            EXPECT_TRUE(FrameGetChild(game, UI_GAME_CHILD_ACCOUNT_EDIT));
        }
        EXPECT_EQ(FileExists(nullptr, MISSION_RECONNECT_FILE, 0), c.recordKept);
        FrameDestroy(game);
        MissionCliTestReset();
        SaveReconnect(0xC1);
    }
}

// Disconnect reasons: 0 and 1 quietly back to the pregame, 7 with the
// character's reconnect record the reconnect dialog, others an error.
TEST_F(UiGame, DisconnectReasons) {
    struct Case {
        uint32_t reason;
        bool record;
        bool reconnectDialog;
        bool errorDialog;
    };
    const Case cases[] = {
        {0, true, false, false}, {1, true, false, false},  {7, true, true, false},
        {7, false, false, true}, {20, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
        FrameCreate(game, 0x80, UI_GAME_CHILD_VIEW, GmViewProc, nullptr);
        const uint32_t pregame = FrameGetChild(game, UI_GAME_CHILD_PREGAME);
        PlayAs(0xC1);
        if (c.record)
            SaveReconnect(0xC1);
        Disconnect(c.reason);
        EXPECT_FALSE(FrameGetChild(game, UI_GAME_CHILD_VIEW));
        EXPECT_EQ(bool(FrameGetChild(game, UI_GAME_CHILD_RECONNECT)), c.reconnectDialog);
        EXPECT_EQ(bool(FrameGetChild(game, UI_GAME_CHILD_DISCONNECT_ERROR)), c.errorDialog);
        // Back to the pregame, a new one, unless the reconnect dialog asks.
        EXPECT_EQ(FrameIsValid(pregame), c.reconnectDialog);
        EXPECT_TRUE(FrameGetChild(game, UI_GAME_CHILD_PREGAME));
        FrameDestroy(game);
        MissionCliTestReset();
    }
}

// A server's text (mission message 417; the party channel's 473 comes the
// same way) opens the server message box with that text.
TEST_F(UiGame, AServerTextOpensTheMessageBoxWithIt) {
    const std::u16string coded = TextBuildCodedId(4321);
    const uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    uint8_t record[4 + 2 * 122] = {};
    CByteWriter w(record, sizeof record);
    w.U32(417);
    for (char16_t c : coded)
        w.U16(c);
    MissionCliOnMsg417(record, nullptr);
    const uint32_t box = FrameGetChild(game, UI_GAME_CHILD_SERVER_MESSAGE);
    ASSERT_TRUE(box);
    CArray<char16_t> text;
    CtlTextMlGetCodedText(CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT)), &text);
    EXPECT_EQ(text.Count() ? std::u16string(text.Ptr()) : std::u16string(), coded);
}

// A reconnect record older than ten minutes, or damaged, is none.
TEST_F(UiGame, ReconnectRecordValidity) {
    uint8_t id[16];
    std::memset(id, 0xC1, sizeof id);
    SaveReconnect(0xC1, 10);
    EXPECT_TRUE(MissionCliHasReconnect(id));
    SocketAddr address;
    MissionCliGetReconnectAddress(&address);
    EXPECT_EQ(address.port, 0x0B05);
    SaveReconnect(0xC1, 11);
    EXPECT_FALSE(MissionCliHasReconnect(id));
    SaveReconnect(0xC2);
    EXPECT_FALSE(MissionCliHasReconnect(id));
    // One byte changed: the CRC no longer matches.
    SaveReconnect(0xC1);
    uint32_t error = 0;
    HFile file = FileOpenInArchive(nullptr, MISSION_RECONNECT_FILE, 0, FILE_OPEN_READ, &error);
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    FileUnlock(file, data);
    HandleClose(file);
    copy[9] ^= 1;
    file = FileOpenInArchive(nullptr, MISSION_RECONNECT_FILE, 0, FILE_OPEN_WRITE, &error);
    FileWriteData(file, copy.data(), uint32_t(copy.size()));
    HandleClose(file);
    EXPECT_FALSE(MissionCliHasReconnect(id));
    MissionCliGetReconnectAddress(&address);
    EXPECT_EQ(address.port, 0);
}

// The first destination of a character: the map given, a guild hall, the
// command line's map, else map 0; maps out of range become map 0. In a
// map the travel goes to the game server as the party's message.
TEST_F(UiGame, FirstDestinations) {
    const uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    MissionCliTestSetConnected(true);
    const uint8_t none[16] = {};
    uint8_t hall[16] = {};
    hall[3] = 9;
    struct Case {
        uint32_t map;
        const uint8_t* hall;
        uint32_t kind, wantMap;
    };
    const Case cases[] = {
        {12, none, UI_TRAVEL_MAP, 12},
        {877, none, UI_TRAVEL_MAP, 0},
        {900, none, UI_TRAVEL_MAP, 0},
        {877, hall, UI_TRAVEL_GUILD_HALL, 877},
    };
    for (const Case& c : cases) {
        UiGameEnterWorld(game, c.map, c.hall, 0, nullptr, 0);
        const UiTravelRecord* travel = UiGameGetTravel();
        EXPECT_EQ(travel->kind, c.kind) << c.map;
        EXPECT_EQ(travel->mapId, c.wantMap) << c.map;
        EXPECT_EQ(travel->language, -1);
        EXPECT_EQ(travel->territory, -3);
    }
    // No connecting dialog: the game server takes the travel.
    EXPECT_FALSE(FrameGetChild(game, UI_GAME_CHILD_TRAVELLING));
    FrameDestroy(game);
}

// The summary upload reads the composites the servers described: a
// profession above 10 or a composite the cache does not know is logged and
// not uploaded.
TEST_F(UiGame, ASummaryWithUnknownValuesIsNotUploaded) {
    const uint32_t game = FrameCreate(0, 0x80, 2, UiGameProc, nullptr);
    struct Case {
        uint32_t profession, id;
        const char16_t* logged;
    };
    const Case cases[] = {
        {11u << 20, 5, u"Character summary profession invalid"},  // appearance slot 3
        {3u << 20, 60000, u"Character summary item invalid"},
    };
    for (const Case& c : cases) {
        // The controlled player wears the item (a composite item) in slot 4.
        HCompositePlayer player = CompositeCreatePlayer(0, 0, c.profession, {0, 0, 0}, nullptr, nullptr);
        ItemCliTestItem item{};
        item.data.fileId = c.id;
        item.data.flags = ITEM_FLAG_COMPOSITE;
        ItemCliTestPutItem(1, item);
        CompositeSetSlot(player, 4, 1, 0);
        CompositeSetControlledPlayer(player);
        HandleClose(player);
        TestLogRead(m_log);
        uint32_t entered[3] = {12, 0, 1};
        FrameBroadcastMsg(UI_MSG_MAP_ENTERED, entered, nullptr);
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, c.logged)) << c.profession;
        CompositeSetControlledPlayer(nullptr);
        ItemCliResetRecords();
    }
    FrameDestroy(game);
}

// The error texts' saved address (code 7's second line) is the mission
// client's reconnect record: the texts read alike with the record as with
// a source that gives its address, and without it as with one that gives
// none.
TEST_F(UiGame, ErrorTextsReadTheSavedReconnectRecordsAddress) {
    UiErrorRecord record{};
    record.code = 7;
    auto text = [&] {
        int32_t code = 0;
        return std::u16string(UiErrorGetText(UI_ERROR_KIND_TRAVEL, &record, &code));
    };
    SaveReconnect(0xC1);
    const std::u16string fromRecord = text();
    UiErrorSetReconnectAddressProc([](SocketAddr* out) {
        *out = SocketAddr{};
        out->family = 2, out->port = 0x0B05, out->address = 0x0100007F;
    });
    EXPECT_EQ(text(), fromRecord);
    UiErrorSetReconnectAddressProc([](SocketAddr* out) { *out = SocketAddr{}; });
    const std::u16string none = text();
    EXPECT_NE(none, fromRecord);
    UiErrorSetReconnectAddressProc(nullptr);
    MissionCliDeleteReconnect();
    EXPECT_EQ(text(), none);
}

// Travel that starts on the character screens lets go of the buttons held
// on them: their releases reach no one. Elsewhere the holder keeps them.
class UiGameTravelMouse : public InFixture {};

TEST_F(UiGameTravelMouse, TravelFromTheCharacterScreensLetsGoOfHeldButtons) {
    for (const bool onPregame : {false, true}) {
        SCOPED_TRACE(onPregame ? "from the character screens" : "from another screen");
        const uint32_t game = Win("G", 0, 0, 0, 800, 600);
        Win("P", game, 0, 0, 200, 200, 0, onPregame ? UI_GAME_CHILD_PREGAME : UI_GAME_CHILD_PREGAME + 1);
        Move(10, 10);
        Down(0, 10, 10, 1);
        Take();
        UiTravelRecord nowhere{};
        nowhere.kind = UI_TRAVEL_NONE;
        UiTravelStart(game, &nowhere, 0);
        Up(0, 10, 10, 0);
        const std::vector<std::string> log = Take();
        EXPECT_EQ(std::count(log.begin(), log.end(), "P:44/b0,v1,(10,10)"), onPregame ? 0 : 1)
            << ::testing::PrintToString(log);
        FrameDestroy(game);
        Take();
    }
}
