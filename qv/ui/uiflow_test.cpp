// The way into the world and back, end to end on loopback: the game UI
// frame signs in at once with the login record's account through the local
// portal and login servers, shows the account's characters, plays one (the
// login server names the game server, the client connects to it), follows
// the game server's redirect (as the local world's server gives it), keeps
// the reconnect record the server asks for, and when the server closes with reason 7 offers the reconnect
// dialog, whose Yes connects to the same server again.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlview.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/services/postproc/postproc.h"
#include "engine/frame/framepriv.h"
#include "engine/frame/frametest.h"
#include "engine/startup.h"
#include "engine/text/text.h"
#include "net/filecli/filecli.h"
#include "net/startup.h"
#include "platform/module/module.h"
#include "platform/portal/portalscript.h"
#include "platform/winsys/winsys.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/main/loginrec.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/gcgame.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actcreate.h"
#include "qv/ui/account/actfrlogin.h"
#include "qv/ui/account/actdialogs.h"
#include "qv/ui/account/acteula.h"
#include "qv/ui/account/actmatrix.h"
#include "qv/ui/account/uilogin.h"
#include "qv/ui/char/uicharsel.h"
#include "qv/ui/dialog/dlgkey.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/uicommand.h"
#include "qv/ui/uicreation.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uigame.h"
#include "qv/ui/uireconnect.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"
#include "platform/registry/registry.h"
#include "base/os/win32/install/install.h"
#include "testing/testing.h"
#include "tools/dataset/worldaccounts.h"
#include "tools/gameserver/gameserver.h"
#include "tools/gameserver/gsworld.h"
#include "tools/loginserver/loginserver.h"
#include "tools/portalpeer/portalpeer.h"

namespace {

PropContext* g_clientProp;
unsigned g_gamePort;

// The client's interactive event context (its property context has the
// windows' texts) starts the login-server client, as the program's does.
void OnStart(const EventHdr*, const void*) {
    g_clientProp = PropContextGet();
    // The client's events reach the frames as the frame system's start
    // makes them do in the program's own context.
    EventRegisterHandler(EVENT_MESSAGE, FrameSysOnPosted, 0);
    GcInit(g_gamePort);
}

struct AsClient {
    AsClient() { PropContextSet(g_clientProp); }
    ~AsClient() { PropContextSet(nullptr); }
};

std::vector<uint8_t> Fill(uint8_t first) {
    std::vector<uint8_t> bytes(16);
    for (unsigned i = 0; i < 16; ++i)
        bytes[i] = uint8_t(first + i);
    return bytes;
}

// The demo account as the portal peer knows it, with one character, having
// accepted the given version of the terms of use.
WorldAccount DemoAccount(uint32_t acceptedTerms) {
    WorldAccount world;
    world.email = u"player@example.test";
    world.password = u"demo";
    world.portalUserId = Fill(0xA0);
    world.token = Fill(0x10);
    world.accountId = std::vector<uint8_t>(16, 0xA7);
    world.termsVersion = acceptedTerms;
    world.characters = {{u"Demo Hero", std::vector<uint8_t>(16, 0xC3), {}}};
    return world;
}

// A server address record of 127.0.0.1 (the port is the client's own).
std::vector<uint8_t> LoopbackRecord() {
    std::vector<uint8_t> record(24);
    record[0] = 2;
    record[4] = 127;
    record[7] = 1;
    return record;
}

class UiFlow : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        // The sign-in stores the account's territory in the user's settings
        // (of an installed program: this one is not).
        win::RegSetStoreFolder((m_settings.Path() + "/reg").c_str());
        static const char* const s_installTexts[INSTALL_STRINGS] = {"Quorvane"};
        static const uint8_t s_installGuid[16] = {};
        InstallReset();
        InstallInit(s_installTexts, s_installGuid);
        EngineStartup();
        NetStartup();
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        ParamReset();
        GcTestReset();
        portal::PortalScriptReset();
        win::ModuleReset();
        MissionCliTestReset();
        ASSERT_TRUE(m_archive.Open());
        m_log = LogQueueOpen(0);
        g_dlmProgress = FileCliProgress{};
        DownloadSetFileCli(DlmTestConnectedFileCli());

        const WorldAccount world = Account();
        ASSERT_TRUE(m_portal.Start({PortalAccountFromWorld(world)}));
        m_login.AddAccount(LsAccountFromWorld(world));
        m_login.SetGameAddress(LoopbackRecord());
        ASSERT_TRUE(m_login.Start("127.0.0.1", 0));
        m_game.AddAccount(GsAccountFromWorld(world));
        m_game.SetRedirect(12, LoopbackRecord());
        ASSERT_TRUE(m_game.Start("127.0.0.1", 0));
        g_gamePort = m_game.Port();
        const std::u16string portal = u"127.0.0.1:" + TestWide(std::to_string(m_portal.Port()));
        ParamSetString(PARAM_STRING_PORTAL, portal.c_str());
        const std::u16string login = u"127.0.0.1:" + TestWide(std::to_string(m_login.Port()));
        GcSetLoginServerAddress(login.c_str());

        // The login record of a start with the account on the command line.
        StoreLoginRecord();
        // The record's account and character came from the command line,
        // where the login dialog finds them.
        ParamSetString(PARAM_STRING_EMAIL, world.email.c_str());
        ParamSetString(PARAM_STRING_CHARACTER, u"Demo Hero");

        m_context = EventContextCreate(OnStart, 0, nullptr, nullptr);
        ASSERT_NE(m_context, nullptr);
        Pump();
        ASSERT_NE(g_clientProp, nullptr);
        Client([] { DownloadEnable(true); });
    }
    void TearDown() override {
        if (m_context) {
            Client([this] {
                if (m_gameFrame && FrameIsValid(m_gameFrame))
                    FrameDestroy(m_gameFrame);
                GcShutdown();
                EventQuit();
            });
            for (int i = 0; i < 100 && EventContextCount(); ++i)
                EventSchedulerIdle(TimeGetRealMs(), 1);
            g_clientProp = nullptr;
        }
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
        m_game.Stop();
        m_login.Stop();
        m_portal.Stop();
        // No step of the flow wrote the password anywhere.
        for (const auto& line : TestLogRead(m_log))
            EXPECT_EQ(line.second.find(u"demo\""), std::u16string::npos);
        LogQueueClose(m_log);
        MissionCliTestReset();
        GcTestReset();
        portal::PortalScriptReset();
        win::ModuleReset();
        m_archive.Close();
        ClientLoginRecord none{};
        UiTestSetLoginRecord(&none);
        EventSchedulerReset();
        EventSchedulerUseWorkers(true);
        ParamReset();
        InstallReset();
        win::RegSetStoreFolder(nullptr);
        // The screens' fades leave the post-processing effects where they
        // stood; the next test that draws a scene would make the
        // brightening quad for them and find it left over.
        PostProcReset();
        FrmFixture::TearDown();
    }

    // The account, its password and the security character, as the login
    // record of a start with them on the command line holds them.
    void StoreLoginRecord() {
        const WorldAccount world = Account();
        ClientLoginRecord record{};
        const std::u16string character = u"Demo Hero";
        std::copy(world.email.begin(), world.email.end(), record.email);
        std::copy(world.password.begin(), world.password.end(), record.password);
        std::copy(character.begin(), character.end(), record.securityCharacterName);
        UiTestSetLoginRecord(&record);
    }
    // Territory 0's current terms version: the account has none to agree to.
    virtual uint32_t AcceptedTerms() const { return 17; }
    virtual WorldAccount Account() const { return DemoAccount(AcceptedTerms()); }

    void Pump() {
        win::MSG msg;
        while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE))
            win::DispatchMessageW(&msg);
        EventSchedulerIdle(TimeGetRealMs(), 1);
        if (g_clientProp)
            Client([] { GcSetQueueFlushMs(0); });
    }
    bool Await(const std::function<bool()>& done) {
        return TestAwait([&] {
            Pump();
            bool result = false;
            Client([&] { result = done(); });
            return result;
        });
    }
    void Client(const std::function<void()>& f) {
        AsClient as;
        f();
    }
    int State() {
        int state = -1;
        FrameBroadcastMsg(UI_MSG_GET_STATE, &state, nullptr);
        return state;
    }
    uint32_t Accepted() { return m_game.Stats().accepted; }
    // What the game loop does each frame before drawing: the layout pass,
    // then the render message.
    static void NextFrame() {
        FrameLayoutPass();
        FrameMsgRender render{0.016f};
        FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    }
    // A key goes down, types its character (if any) and comes up, through
    // the frame system's key dispatch.
    static void Press(uint32_t key, char16_t typed = 0) {
        uint32_t handled = 0;
        const EventDataKey down{key, 0, 0};
        EventHdr keyHdr{0, EVENT_KEY_DOWN, sizeof down, &handled, nullptr};
        FrameKeyOnKeyDown(&keyHdr, &down);
        if (typed) {
            const EventDataChar ch{typed, 0, 0, 0};
            EventHdr charHdr{0, EVENT_CHAR, sizeof ch, &handled, nullptr};
            FrameKeyOnChar(&charHdr, &ch);
        }
        keyHdr.id = EVENT_KEY_UP;
        FrameKeyOnKeyUp(&keyHdr, &down);
    }
    static void TypeLetters(const std::u16string& letters) {
        for (char16_t c : letters)
            Press(OS_KEY_A + (c - u'a'), c);
    }
    static std::u16string EditText(uint32_t form, uint32_t childCode) {
        char16_t text[64] = {};
        CtlEditGetText(FrameGetChild(form, childCode), 64, text);
        return text;
    }
    // Signs in at once and returns the character select screen.
    uint32_t SignIn() {
        Client([this] { m_gameFrame = FrameCreate(0, 0x80, 2, UiGameProc, nullptr, u"Game"); });
        if (!Await([this] { return State() == UI_STATE_PREGAME_CHAR_SELECT; }))
            return 0;
        uint32_t charSelect = 0;
        Client([&] {
            const uint32_t pregame = FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME);
            charSelect = FrameGetChild(pregame, UI_PREGAME_CHILD_CHAR_SELECT);
        });
        return charSelect;
    }

    UiTestPrefs m_prefs;
    UiTestArchive m_archive;
    TestTempDir m_settings;
    LogQueueNode* m_log = nullptr;
    CPortalPeer m_portal;
    CLsServer m_login;
    CGsServer m_game;
    EventContext* m_context = nullptr;
    uint32_t m_gameFrame = 0;
};

}  // namespace

TEST_F(UiFlow, SignInPlayRedirectLoseTheServerAndReconnect) {
    // Automatic sign-in: the login form goes and the characters come.
    const uint32_t charSelect = SignIn();
    ASSERT_TRUE(charSelect);
    // The UI's copy of the password went to the login once and is gone.
    EXPECT_EQ(UiGetLoginRecord()->password[0], 0);
    EXPECT_EQ(UiCharSelectCount(charSelect), 1u);

    // Play: the login server names the game server, which takes the
    // character's connection; the travel's connecting dialog goes with the
    // result.
    Client([&] { FrameSendMsg(charSelect, UI_CHAR_SELECT_MSG_PLAY_NAME, const_cast<char16_t*>(u"Demo Hero"), nullptr); });
    ASSERT_TRUE(Await([this] { return Accepted() >= 1; }));
    const std::vector<GsRecord> records = m_game.Records();
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].characterId, std::vector<uint8_t>(16, 0xC3));
    EXPECT_EQ(records[0].b, 1u);  // the mission the login server gave (our server: the map + 1)
    Client([this] {
        EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_TRAVELLING));
        EXPECT_EQ(State(), UI_STATE_LOAD_SCREEN);
    });

    // The game server (as the local world runs it) sends the client on to
    // mission 12 of its own; the first connection's end is part of the
    // travel, not a loss. There the server asks for the reconnect record.
    ASSERT_TRUE(Await([this] { return Accepted() == 2 && MissionCliIsConnected(); }));
    EXPECT_EQ(m_game.Records()[1].b, 12u);
    Client([this] {
        EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_RECONNECT));
        EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_DISCONNECT_ERROR));
    });
    ASSERT_TRUE(Await([] { return FileExists(nullptr, MISSION_RECONNECT_FILE, 0); }));

    // In a map a travel is the party's message to the game server (the
    // language goes as its low byte), and no connecting dialog shows.
    Client([this] {
        uint32_t district[4] = {30, 2, 0x105, 3};  // map, territory, language, district
        FrameBroadcastMsg(UI_MSG_TRAVEL_DISTRICT, district, nullptr);
        EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_TRAVELLING));
    });
    std::vector<MprMessage> received;
    ASSERT_TRUE(Await([&] {
        for (MprMessage& m : m_game.TakeReceived())
            received.push_back(m);
        for (const MprMessage& m : received)
            if (m.id == 184)
                return true;
        return false;
    }));
    for (const MprMessage& m : received) {
        if (m.id != 184)
            continue;
        ASSERT_EQ(m.values.size(), 5u);
        EXPECT_EQ(m.values[0].word, 30u);
        EXPECT_EQ(m.values[1].word, 2u);
        EXPECT_EQ(m.values[2].word, 3u);
        EXPECT_EQ(m.values[3].word, 5u);
        EXPECT_EQ(m.values[4].word, 1u);  // the party's
    }

    // The server closes with reason 7.
    m_game.SendReason(7);
    ASSERT_TRUE(Await([] { return GcGameGetDisconnectReason() == 7; }));
    m_game.DropAll();
    uint32_t dialog = 0;
    ASSERT_TRUE(Await([&] {
        dialog = FrameGetChild(m_gameFrame, UI_GAME_CHILD_RECONNECT);
        return dialog != 0;
    }));
    Client([this] {
        EXPECT_FALSE(MissionCliIsConnected());
        EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_DISCONNECT_ERROR));
        EXPECT_TRUE(MissionCliHasReconnect(MissionCliGetCharacterId()));
    });

    // Yes: the same server again, from the saved record.
    Client([&] { FrameNotifyParent(dialog, DLG_RECONNECT_NOTIFY_YES, nullptr, nullptr); });
    ASSERT_TRUE(Await([this] { return Accepted() == 3 && MissionCliIsConnected(); }));
    EXPECT_EQ(m_game.Records()[2].a, m_game.Records()[1].a);  // the server key of the redirect
    EXPECT_EQ(m_game.Records()[2].b, 12u);
    Client([this] { EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_RECONNECT)); });
}

// A character-creation connection: the login server's map for it is
// entered without the load screen, and the creation server's readiness
// brings the creation frame in place of the connecting dialog.
// Without a password to sign in with, the login dialog waits with the
// account's e-mail filled in, and the player types the password at once; a refused
// one shows the error over the form, whose boxes take nothing until it is
// closed; then the password box takes the next try, wherever the player
// was before.
TEST_F(UiFlow, APlayerTypesThePasswordAndTriesAgainAfterARefusal) {
    ClientLoginRecord record{};
    const std::u16string email = u"player@example.test";
    std::copy(email.begin(), email.end(), record.email);
    UiTestSetLoginRecord(&record);
    Client([this] { m_gameFrame = FrameCreate(0, 0x80, 2, UiGameProc, nullptr, u"Game"); });
    ASSERT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_LOGIN; }));
    uint32_t form = 0, row = 0;
    Client([&] {
        const uint32_t screen = FrameGetChild(FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME), UI_PREGAME_CHILD_LOGIN);
        form = FrameGetChild(screen, ActFrLoginDialogCode(DLG_LOGIN));
        row = ActCtlLoginGetRow(FrameGetChild(form, ACT_DLG_LOGIN_CHILD_LOGIN));
        NextFrame();
        TypeLetters(u"wrong");
        EXPECT_EQ(EditText(row, ACT_LOGIN_CHILD_ACCOUNT), email);
        EXPECT_EQ(EditText(row, ACT_LOGIN_CHILD_PASSWORD), u"wrong");
        Press(OS_KEY_TAB);  // on to the security name, and Enter from there
        Press(OS_KEY_ENTER);
    });
    ASSERT_TRUE(Await([&] { return FrameGetChild(form, ACT_DLG_LOGIN_CHILD_ERROR) != 0; }));
    Client([&] {
        // The portal's refusal tells the player the account name or
        // password is wrong (error 11, the portal's status after it), not
        // that the network failed.
        const uint32_t box = FrameGetChild(FrameGetChild(form, ACT_DLG_LOGIN_CHILD_ERROR), UI_DIALOG_CHILD_MESSAGE);
        CArray<char16_t> shown;
        CtlTextMlGetCodedText(CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT)), &shown);
        const std::u16string message =
            TextAppendCoded(TextBuildCodedId(1265), 8, {{TEXT_PARAM_STR1, u"\n\n[11:0:0:0]"}});
        const std::u16string expected =
            TextBuildCoded(1240, {{TEXT_PARAM_CODED1, message.c_str()}, {TEXT_PARAM_STR1 + 1, u"011"}});
        EXPECT_EQ(shown.Count() ? std::u16string(shown.Ptr()) : std::u16string(), expected);
        NextFrame();
        EXPECT_FALSE(FrameIsEnabledInTree(FrameGetChild(row, ACT_LOGIN_CHILD_PASSWORD)));
        EXPECT_FALSE(FrameIsEnabledInTree(FrameGetChild(form, ACT_DLG_LOGIN_CHILD_BTN_LOGIN)));
        TypeLetters(u"x");
        EXPECT_EQ(EditText(row, ACT_LOGIN_CHILD_ACCOUNT), email);
        EXPECT_EQ(EditText(row, ACT_LOGIN_CHILD_PASSWORD), u"");
        Press(OS_KEY_ENTER);  // the error's OK
        EXPECT_FALSE(FrameGetChild(form, ACT_DLG_LOGIN_CHILD_ERROR));
        NextFrame();
        TypeLetters(u"demo");
        EXPECT_EQ(EditText(row, ACT_LOGIN_CHILD_ACCOUNT), email);
        EXPECT_EQ(EditText(row, ACT_LOGIN_CHILD_PASSWORD), u"demo");
        Press(OS_KEY_ENTER);
    });
    EXPECT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_CHAR_SELECT; }));
}

// An account that accepted older terms of use is shown the agreement before
// its characters; accepting it tells the login server the version (one byte,
// login message 38) and the login goes on.
class UiFlowTerms : public UiFlow {
protected:
    uint32_t AcceptedTerms() const override { return 16; }
};

TEST_F(UiFlowTerms, TheAgreementComesBeforeTheCharactersAndItsVersionReachesTheServer) {
    Client([this] { m_gameFrame = FrameCreate(0, 0x80, 2, UiGameProc, nullptr, u"Game"); });
    uint32_t screen = 0, eula = 0;
    ASSERT_TRUE(Await([&] {
        screen = FrameGetChild(FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME), UI_PREGAME_CHILD_LOGIN);
        eula = screen ? FrameGetChild(screen, ActFrLoginDialogCode(DLG_EULA)) : 0;
        return eula != 0;
    }));
    Client([&] {
        EXPECT_EQ(State(), UI_STATE_PREGAME_LOGIN);
        EXPECT_FALSE(FrameIsShown(FrameGetChild(screen, ActFrLoginDialogCode(DLG_LOGIN))));
        FrameNotifyParent(eula, 6, reinterpret_cast<void*>(uintptr_t(17)), nullptr);  // accepted
    });
    EXPECT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_CHAR_SELECT; }));
    std::vector<MprMessage> received;
    ASSERT_TRUE(Await([&] {
        for (MprMessage& m : m_login.TakeReceived())
            received.push_back(m);
        for (const MprMessage& m : received)
            if (m.id == 38)
                return true;
        return false;
    }));
    for (const MprMessage& m : received) {
        if (m.id == 38) {
            ASSERT_EQ(m.values.size(), 1u);
            EXPECT_EQ(m.values[0].word, 17u);
        }
    }
}

// An account that never accepted the terms and holds a matrix card: the
// terms show (the archive's agreement, so Accept is offered), Accept sends their
// version, the prompt shows the card and its keypad, and the card's digits
// of the challenged cells log in; other digits show the refusal, whose
// closing logs out.
class UiFlowGuarded : public UiFlow {
protected:
    WorldAccount Account() const override {
        WorldAccount world = DemoAccount(0);
        for (uint32_t n = 0; n < WORLD_MATRIX_CELLS; ++n)
            world.matrixCard.push_back(uint8_t((n * 37 + 11) % 10));
        world.challenge = {3, 41, 79};  // 2, 8 and 4
        return world;
    }
    uint32_t Screen() const {
        return FrameGetChild(FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME), UI_PREGAME_CHILD_LOGIN);
    }
    uint32_t Dialog(ActFrLoginDialog dialog) const {
        const uint32_t screen = Screen();
        return screen ? FrameGetChild(screen, ActFrLoginDialogCode(dialog)) : 0;
    }
    // Through the terms to the prompt, whose digits are then typed.
    void ToThePrompt(const std::u16string& digits) {
        HFile file = FileOpenInArchive(m_archive.Handle(), 0x7E800, 0, FILE_OPEN_WRITE, nullptr);
        ASSERT_NE(file, nullptr);
        const char16_t terms[] = u"\uFEFFTerms of the meadow.\nBe kind.\n";
        FileWriteData(file, terms, sizeof terms - 2);
        HandleClose(file);
        Client([this] { m_gameFrame = FrameCreate(0, 0x80, 2, UiGameProc, nullptr, u"Game"); });
        ASSERT_TRUE(Await([this] { return Dialog(DLG_EULA) != 0; }));
        Client([this] {
            NextFrame();
            const uint32_t eula = Dialog(DLG_EULA);
            // The archive's terms were read: Accept is offered.
            EXPECT_TRUE(FrameIsEnabled(FrameGetChild(eula, ACT_EULA_CHILD_ACCEPT)));
            CtlBtnClick(FrameGetChild(eula, ACT_EULA_CHILD_ACCEPT));
        });
        ASSERT_TRUE(Await([this] { return Dialog(DLG_MATRIX_CARD) != 0; }));
        Client([&] {
            NextFrame();
            const uint32_t prompt = Dialog(DLG_MATRIX_CARD);
            const uint32_t keypad = FrameGetChild(prompt, ACT_MATRIX_CHILD_KEYPAD);
            for (char16_t d : digits)
                CtlBtnClick(FrameGetChild(keypad, uint32_t(d - u'0')));
            CtlBtnClick(FrameGetChild(prompt, ACT_MATRIX_CHILD_SUBMIT));
        });
    }
};

TEST_F(UiFlowGuarded, TheTermsThenTheCardsDigitsLogIn) {
    ToThePrompt(u"284");
    EXPECT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_CHAR_SELECT; }));
    EXPECT_EQ(m_login.Account(0).termsVersion, 17u);
}

TEST_F(UiFlowGuarded, WrongDigitsAreRefusedAndLogOut) {
    ToThePrompt(u"111");
    ASSERT_TRUE(Await([this] { return FrameGetChild(Screen(), ACT_FR_LOGIN_CHILD_MATRIX_ERROR) != 0; }));
    Client([this] {
        const uint32_t error = FrameGetChild(Screen(), ACT_FR_LOGIN_CHILD_MATRIX_ERROR);
        FrameNotifyParent(FrameGetChild(error, UI_DIALOG_CHILD_MESSAGE), DLG_MSG_NOTIFY_OK, nullptr, nullptr);
        EXPECT_FALSE(Dialog(DLG_MATRIX_CARD));
        EXPECT_TRUE(FrameIsShown(Dialog(DLG_LOGIN)));
    });
    EXPECT_TRUE(Await([this] { return m_login.Logouts() > 0; }));
}

namespace {

// The login screen's dialogs, for the flows through them.
class UiFlowDialogs : public UiFlow {
protected:
    uint32_t Screen() const {
        return FrameGetChild(FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME), UI_PREGAME_CHILD_LOGIN);
    }
    uint32_t Dialog(ActFrLoginDialog dialog) const {
        const uint32_t screen = Screen();
        return screen ? FrameGetChild(screen, ActFrLoginDialogCode(dialog)) : 0;
    }
    void Start() {
        Client([this] { m_gameFrame = FrameCreate(0, 0x80, 2, UiGameProc, nullptr, u"Game"); });
    }
    // The text id a message dialog shows.
    uint32_t MessageId(uint32_t dialog) {
        const uint32_t box = FrameGetChild(dialog, UI_DIALOG_CHILD_MESSAGE);
        CArray<char16_t> shown;
        CtlTextMlGetCodedText(CtlViewGetPage(FrameGetChild(box, DLG_MSG_CHILD_TEXT)), &shown);
        uint32_t value = 0;
        for (const char16_t* coded = shown.Count() ? shown.Ptr() : u""; *coded; ++coded) {
            value = value * WORD_VALUE_RADIX + ((*coded & 0x7FFF) - WORD_VALUE_BASE);
            if (!(*coded & WORD_BIT_MORE))
                return value;
        }
        return 0;
    }
};

// An account whose portal sign-in asks for a second factor.
class UiFlowSecondFactor : public UiFlowDialogs {
protected:
    WorldAccount Account() const override {
        WorldAccount world = DemoAccount(AcceptedTerms());
        world.secondFactor = u"24680";
        return world;
    }
    void SendCode(const char16_t* code) {
        Start();
        ASSERT_TRUE(Await([this] { return Dialog(DLG_SECOND_FACTOR) != 0; }));
        Client([&] {
            const uint32_t dialog = Dialog(DLG_SECOND_FACTOR);
            EXPECT_FALSE(FrameIsShown(Dialog(DLG_LOGIN)));
            CtlEditSetText(FrameGetChild(dialog, ACT_FACTOR_CHILD_CODE), code);
            CtlBtnClick(FrameGetChild(dialog, ACT_FACTOR_CHILD_SEND));
        });
    }
};

// An account whose validation mail came back.
class UiFlowReturnedMail : public UiFlowDialogs {
protected:
    WorldAccount Account() const override {
        WorldAccount world = DemoAccount(AcceptedTerms());
        world.mailStatus = 3;
        return world;
    }
};

// The same with the local world's accounts file, which the login server
// changes and the portal reads at each sign-in.
class UiFlowChangeEmail : public UiFlowReturnedMail {
protected:
    void SetUp() override {
        UiFlowReturnedMail::SetUp();
        m_file = m_settings.Path() + "/accounts.txt";
        TestWriteFile(m_file, WorldAccountsFormat({Account()}, 0, ""));
        m_login.SetAccountsFile(m_file);
        m_portal.SetAccountsFile(m_file);
    }
    std::string m_file;
};

}  // namespace

// The address changes: the validation error opens the change, whose new
// address and password go to the login server; the screen logs out and
// confirms the change, and the new address signs in.
TEST_F(UiFlowChangeEmail, ChangeTheAddressThenSignInWithIt) {
    Start();
    ASSERT_TRUE(Await([this] { return Dialog(DLG_VALIDATION_ERROR) != 0; }));
    Client([this] {
        FrameNotifyParent(FrameGetChild(Dialog(DLG_VALIDATION_ERROR), ACT_VALIDATION_CHILD_CHANGE),
                          CTLTEXTML_NOTIFY_LINK_CLICKED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
        const uint32_t change = Dialog(DLG_RENAME);
        ASSERT_TRUE(change);
        // Typed: each box tells the dialog of its change.
        for (const auto& [code, text] : {std::pair{ACT_CHANGE_EMAIL_CHILD_EMAIL1, u"moved@example.test"},
                                         std::pair{ACT_CHANGE_EMAIL_CHILD_EMAIL2, u"moved@example.test"},
                                         std::pair{ACT_CHANGE_EMAIL_CHILD_PASSWORD, u"demo"}}) {
            const uint32_t box = FrameGetChild(change, uint32_t(code));
            CtlEditSetText(box, text);
            FrameNotifyParent(box, CTL_EDIT_NOTIFY_CHANGED, nullptr, nullptr);
        }
        CtlBtnClick(FrameGetChild(change, ACT_CHANGE_EMAIL_CHILD_SUBMIT));
        EXPECT_TRUE(FrameGetChild(change, ACT_CHANGE_EMAIL_CHILD_WAIT));
    });
    // The confirmation (child 8 of the screen), the login dialog back.
    ASSERT_TRUE(Await([this] { return FrameGetChild(Screen(), 8) != 0; }));
    Client([this] {
        EXPECT_FALSE(Dialog(DLG_RENAME));
        EXPECT_EQ(MessageId(FrameGetChild(Screen(), 8)), ACT_FR_LOGIN_TEXT_EMAIL_CHANGED);
        EXPECT_TRUE(FrameIsShown(Dialog(DLG_LOGIN)));
    });
    ASSERT_TRUE(Await([this] { return m_login.Logouts() > 0; }));
    std::vector<WorldAccount> world;
    std::string error;
    ASSERT_TRUE(WorldAccountsRead(m_file, &world, &error)) << error;
    ASSERT_EQ(world.size(), 1u);
    EXPECT_EQ(world[0].email, u"moved@example.test");

    Client([this] {
        const uint32_t login = Dialog(DLG_LOGIN);
        const uint32_t row = ActCtlLoginGetRow(FrameGetChild(login, ACT_DLG_LOGIN_CHILD_LOGIN));
        CtlEditSetText(FrameGetChild(row, ACT_LOGIN_CHILD_ACCOUNT), u"moved@example.test");
        ActFrLoginSubmit(Screen(), u"demo");
    });
    // Signed in again (the address still waits for its validation).
    ASSERT_TRUE(Await([this] { return Dialog(DLG_VALIDATION_ERROR) != 0; }));
    Client([this] {
        FrameNotifyParent(FrameGetChild(Dialog(DLG_VALIDATION_ERROR), ACT_VALIDATION_CHILD_CONTINUE),
                          CTLTEXTML_NOTIFY_LINK_CLICKED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    });
    EXPECT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_CHAR_SELECT; }));
}

// The portal asks for the second factor: the code typed (five of the box's
// eight characters) signs in; the portal never logged it.
TEST_F(UiFlowSecondFactor, TheCodeSignsIn) {
    SendCode(u"24680");
    EXPECT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_CHAR_SELECT; }));
    for (const auto& line : TestLogRead(m_log))
        EXPECT_EQ(line.second.find(u"24680"), std::u16string::npos);
}

// A wrong code is refused: the dialog goes and the login dialog shows the
// portal's refusal.
TEST_F(UiFlowSecondFactor, AWrongCodeIsRefused) {
    SendCode(u"13579");
    ASSERT_TRUE(Await([this] {
        const uint32_t login = Dialog(DLG_LOGIN);
        return !Dialog(DLG_SECOND_FACTOR) && login && FrameGetChild(login, ACT_DLG_LOGIN_CHILD_ERROR) != 0;
    }));
    Client([this] { EXPECT_NE(State(), UI_STATE_PREGAME_CHAR_SELECT); });
}

// The validation mail came back: the dialog offers to send it again, the
// login server sends it, the screen says so, and its OK goes on to the
// characters.
TEST_F(UiFlowReturnedMail, TheMailIsSentAgainAndTheLoginGoesOn) {
    Start();
    ASSERT_TRUE(Await([this] { return Dialog(DLG_VALIDATION_ERROR) != 0; }));
    Client([this] {
        EXPECT_FALSE(FrameIsShown(Dialog(DLG_LOGIN)));
        FrameNotifyParent(FrameGetChild(Dialog(DLG_VALIDATION_ERROR), ACT_VALIDATION_CHILD_RESEND),
                          CTLTEXTML_NOTIFY_LINK_CLICKED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    });
    ASSERT_TRUE(Await([this] { return FrameGetChild(Screen(), ACT_FR_LOGIN_CHILD_MAIL_SENT) != 0; }));
    Client([this] {
        EXPECT_FALSE(Dialog(DLG_VALIDATION_ERROR));
        const uint32_t sent = FrameGetChild(Screen(), ACT_FR_LOGIN_CHILD_MAIL_SENT);
        EXPECT_EQ(MessageId(sent), ACT_FR_LOGIN_TEXT_MAIL_SENT);
        FrameNotifyParent(FrameGetChild(sent, UI_DIALOG_CHILD_MESSAGE), DLG_MSG_NOTIFY_OK, nullptr, nullptr);
    });
    EXPECT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_CHAR_SELECT; }));
    bool resent = false;
    for (const MprMessage& m : m_login.TakeReceived())
        resent = resent || m.id == 23;
    EXPECT_TRUE(resent);
}

TEST_F(UiFlow, TheCreationConnectionSkipsTheLoadScreen) {
    const uint32_t charSelect = SignIn();
    ASSERT_TRUE(charSelect);
    Client([this, charSelect] {
        const uint32_t pregame = FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME);
        // The player's Create on the characters (slot 0), then the kind.
        FrameNotifyParent(charSelect, UI_CHAR_SELECT_NOTIFY_CREATE, nullptr, nullptr);
        FrameNotifyParent(pregame, 14, reinterpret_cast<void*>(uintptr_t(1)), nullptr);  // player-versus-player
        EXPECT_TRUE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_CONNECTING));
        EXPECT_EQ(UiGameGetFlags(), uint32_t(UI_GAME_FLAG_CREATION | UI_GAME_FLAG_PVP));
    });
    ASSERT_TRUE(Await([this] { return Accepted() >= 1 && MissionCliIsConnected(); }));
    Client([this] {
        EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_LOAD_SCREEN));
        EXPECT_TRUE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME));
        EXPECT_TRUE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_CONNECTING));
        FrameBroadcastMsg(UI_MSG_CREATION_READY, nullptr, nullptr);
        EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_CONNECTING));
        EXPECT_TRUE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_CHAR_CREATE));
        EXPECT_EQ(State(), UI_STATE_CHAR_CREATE);
    });
}

// The login server's result 20 to an enter request: a request for a
// mission other than 0 is tried again as a return to the home map; one for
// map 0 is reported as the travel error it is.
TEST_F(UiFlow, ResultTwentyRetriesOnlyAMissionRequest) {
    ASSERT_TRUE(SignIn());
    m_login.Hold(41);
    auto redirects = [this](std::vector<MprMessage>* seen) {
        for (MprMessage& m : m_login.TakeReceived())
            if (m.id == 41)
                seen->push_back(m);
        return seen->size();
    };
    auto answer20 = [this] {
        Client([] {
            GcEventRedirect reply{};
            reply.error = 20;
            EventPost(EventContextGetActive(), 0, GC_EVENT_MISSION_REDIRECT, &reply, sizeof reply);
        });
    };
    std::vector<MprMessage> seen;
    Client([] { MissionCliRedirect(5, 12, -3, 0, -1); });
    ASSERT_TRUE(Await([&] { return redirects(&seen) == 1; }));
    answer20();
    ASSERT_TRUE(Await([&] { return redirects(&seen) == 2; }));
    ASSERT_GE(seen[1].values.size(), 3u);
    EXPECT_EQ(seen[1].values[1].word, 1u);  // game type 1
    EXPECT_EQ(seen[1].values[2].word, 0u);  // map 0
    Client([this] { EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_TRAVEL_ERROR)); });

    // That retry is itself a request for map 0: its 20 is an error.
    answer20();
    ASSERT_TRUE(Await([this] { return FrameGetChild(m_gameFrame, UI_GAME_CHILD_TRAVEL_ERROR) != 0; }));
    EXPECT_EQ(redirects(&seen), 2u);
}

// A loss for any reason other than 7 forgets the reconnect record and says
// why, back at the characters.
TEST_F(UiFlow, ALossForAnotherReasonForgetsTheRecordAndSaysWhy) {
    const uint32_t charSelect = SignIn();
    ASSERT_TRUE(charSelect);
    Client([&] { FrameSendMsg(charSelect, UI_CHAR_SELECT_MSG_PLAY_NAME, const_cast<char16_t*>(u"Demo Hero"), nullptr); });
    ASSERT_TRUE(Await([this] { return Accepted() == 2 && MissionCliIsConnected(); }));
    ASSERT_TRUE(Await([] { return FileExists(nullptr, MISSION_RECONNECT_FILE, 0); }));
    m_game.SendReason(20);
    ASSERT_TRUE(Await([] { return GcGameGetDisconnectReason() == 20; }));
    m_game.DropAll();
    ASSERT_TRUE(Await([this] { return FrameGetChild(m_gameFrame, UI_GAME_CHILD_DISCONNECT_ERROR) != 0; }));
    Client([this] {
        EXPECT_FALSE(FileExists(nullptr, MISSION_RECONNECT_FILE, 0));
        EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_RECONNECT));
        EXPECT_TRUE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME));
        EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_LOAD_SCREEN));
    });
}

namespace {

// The Name page holds the name a player typed.
int FreshNameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CHAR_CREATE_NAME_MSG_GET && out) {
        StrCopy(static_cast<char16_t*>(out), u"Fresh Hero", uint32_t(reinterpret_cast<uintptr_t>(msg)));
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

// Both servers keep the accounts in one file, as the local world's do.
class UiFlowCreate : public UiFlow {
protected:
    void SetUp() override {
        UiFlow::SetUp();
        m_file = m_settings.Path() + "/accounts.txt";
        TestWriteFile(m_file, WorldAccountsFormat({DemoAccount(AcceptedTerms())}, 0, ""));
        m_login.SetAccountsFile(m_file);
        m_game.SetAccountsFile(m_file);
        GsWorldScript world;
        std::string error;
        ASSERT_TRUE(GsWorldParse("mission 12\n[keyed]\nrun creation\n[on 145]\nrun create\n[on 184]\nrun travel\n",
                                 m_game.RoutineNames(), &world, &error))
            << error;
        m_game.SetWorld(world);
    }
    // Opens the wizard over the creation connection, at its Name step, as
    // a player does: the select screen's Create, then the kind page's Next.
    uint32_t OpenWizard(uint32_t charSelect) {
        Client([&] {
            FrameNotifyParent(FrameGetChild(charSelect, UI_CHAR_SELECT_CHILD_CREATE), CTLBTN_NOTIFY_CLICKED, nullptr,
                              nullptr);
            const uint32_t pregame = FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME);
            const uint32_t kinds = FrameGetChild(pregame, UI_PREGAME_CHILD_CREATION);
            ASSERT_TRUE(kinds);
            FrameNotifyParent(FrameGetChild(kinds, UI_CREATION_CHILD_NEXT), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
        });
        // The server's creation messages make the client ready: the wizard.
        uint32_t wizard = 0;
        if (!Await([&] { return (wizard = FrameGetChild(m_gameFrame, UI_GAME_CHILD_CHAR_CREATE)) != 0; }))
            return 0;
        Client([&] {
            FrameMsgMouse mouse{};
            const uint32_t bar = FrameGetChild(wizard, CHAR_CREATE_CHILD_STATE);
            FrameNotifyInternal(FrameFromId(FrameGetChild(bar, CREATE_STATE_NAME)), FRAME_NOTIFY_MOUSE_DOWN, &mouse,
                                nullptr);
            FrameSubclass(FrameGetChild(wizard, CHAR_CREATE_CHILD_NAME), FreshNameProc, 0);
        });
        return wizard;
    }
    std::string m_file;
};

}  // namespace

// A new character: the game server adds it to the accounts file and answers
// with its id and summary, the login server finds it when the client
// chooses it, and the client plays it on into the world.
TEST_F(UiFlowCreate, ANewCharacterGoesIntoTheAccountsFileAndIsChosen) {
    const uint32_t charSelect = SignIn();
    ASSERT_TRUE(charSelect);
    const uint32_t wizard = OpenWizard(charSelect);
    ASSERT_TRUE(wizard);
    Client([&] { FrameNotifyParent(FrameGetChild(wizard, CHAR_CREATE_CHILD_CREATE), FRAME_NOTIFY_EX, nullptr, nullptr); });
    // The game server's answer, the login server's choice of the new name
    // and the play result end the creation.
    ASSERT_TRUE(Await([] { return !(UiGameGetFlags() & UI_GAME_FLAG_CREATION); }));
    Client([&] { EXPECT_FALSE(FrameGetChild(wizard, CHAR_CREATE_CHILD_LOGIN_ERROR)); });

    std::vector<WorldAccount> world;
    std::string error;
    ASSERT_TRUE(WorldAccountsRead(m_file, &world, &error)) << error;
    ASSERT_EQ(world.size(), 1u);
    ASSERT_EQ(world[0].characters.size(), 2u);
    const WorldCharacter& made = world[0].characters[1];
    EXPECT_EQ(made.name, u"Fresh Hero");
    ASSERT_GE(made.summary.size(), 4u);
    EXPECT_EQ(made.summary[0], 6u);   // the summary's version
    EXPECT_EQ(made.summary[2], 12u);  // its map
    EXPECT_EQ(made.id.size(), 16u);

    // The creation server sends the new character on (its travel request,
    // 184), and the world's server takes the new character's connection.
    ASSERT_TRUE(Await([&] {
        const std::vector<GsRecord> records = m_game.Records();
        return records.size() >= 2 && records.back().characterId == made.id;
    }));
    // It goes to the map its summary names (12), not to the default map,
    // and stays connected there.
    ASSERT_TRUE(Await([&] {
        const std::vector<GsRecord> records = m_game.Records();
        return records.back().characterId == made.id && records.back().b == 12 && MissionCliIsConnected();
    }));
    for (const GsRecord& r : m_game.Records())
        EXPECT_NE(r.b, 0u) << "a connection asked for the default map";
    EXPECT_EQ(m_game.Stats().refused, 0u);

    // Logged out, the player signs in again with the password (the client
    // kept no copy of it) and finds the new character in the list. The
    // close of the game connection the logout ends arrives meanwhile and
    // leaves the sign-in alone.
    Client([this] {
        UiGameLogout(m_gameFrame);
        NextFrame();
        TypeLetters(u"demo");
        Press(OS_KEY_ENTER);
    });
    uint32_t again = 0;
    ASSERT_TRUE(Await([&] {
        const uint32_t pregame = FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME);
        again = State() == UI_STATE_PREGAME_CHAR_SELECT ? FrameGetChild(pregame, UI_PREGAME_CHILD_CHAR_SELECT) : 0;
        return again && UiCharSelectCount(again) == 2;
    }));
    Client([this] { EXPECT_FALSE(FrameGetChild(m_gameFrame, UI_GAME_CHILD_DISCONNECT_ERROR)); });
}

namespace {

class UiFlowTwo : public UiFlow {
protected:
    WorldAccount Account() const override {
        WorldAccount world = DemoAccount(AcceptedTerms());
        world.characters.push_back({u"Other Hero", std::vector<uint8_t>(16, 0xC5), {}});
        return world;
    }
};

}  // namespace

// The select screen deletes one character through the login server, whose
// answer reaches the screen, and then plays the other into the game server.
TEST_F(UiFlowTwo, DeleteOneCharacterThenPlayTheOther) {
    const uint32_t charSelect = SignIn();
    ASSERT_TRUE(charSelect);
    ASSERT_TRUE(Await([&] { return UiCharSelectCount(charSelect) == 2; }));
    Client([&] {
        FrameSendMsg(charSelect, UI_CHAR_SELECT_MSG_SET_NAME, const_cast<char16_t*>(u"Other Hero"), nullptr);
        FrameNotifyParent(FrameGetChild(charSelect, UI_CHAR_SELECT_CHILD_DELETE), CTLBTN_NOTIFY_CLICKED, nullptr,
                          nullptr);
        const uint32_t dialog = FrameGetChild(charSelect, UI_CHAR_SELECT_CHILD_DELETE_DIALOG);
        ASSERT_TRUE(dialog);
        FrameNotifyParent(dialog, 6, const_cast<char16_t*>(u"Other Hero"), nullptr);
        FrameDestroy(dialog);
        EXPECT_TRUE(FrameGetChild(charSelect, UI_CHAR_SELECT_CHILD_DELETE_WAIT));
    });
    ASSERT_TRUE(Await([&] {
        return !FrameGetChild(charSelect, UI_CHAR_SELECT_CHILD_DELETE_WAIT) && UiCharSelectCount(charSelect) == 1;
    }));
    Client([&] { EXPECT_FALSE(FrameGetChild(charSelect, UI_CHAR_SELECT_CHILD_ERROR)); });

    Client([&] { FrameSendMsg(charSelect, UI_CHAR_SELECT_MSG_PLAY_NAME, const_cast<char16_t*>(u"Demo Hero"), nullptr); });
    ASSERT_TRUE(Await([this] { return Accepted() >= 1; }));
    EXPECT_EQ(m_game.Records()[0].characterId, std::vector<uint8_t>(16, 0xC3));
}

// A key bound on the key bindings page goes with the account: stored in its
// preferences on the login server, and after signing out and in again the
// frame system routes the key to its command once more, so F9 opens the
// options dialog through the root's command registration.
TEST_F(UiFlow, AKeyBoundOnTheKeyPageComesBackWithTheNextSignIn) {
    constexpr uint32_t KEY_F9 = OS_KEY_F1 + 8;
    ASSERT_TRUE(SignIn());
    Client([] {
        const uint32_t page = FrameCreate(0, 0, 0, DlgKeyProc, nullptr, u"Keys");
        FrameSendMsg(CtlViewGetPage(FrameGetChild(page, DLG_KEY_CHILD_COMMANDS)), 88,
                     reinterpret_cast<void*>(uintptr_t(UI_COMMAND_OPTIONS)), nullptr);
        FrameMsgKey key{KEY_F9, 0, 0};
        FrameSendInternal(FrameFromId(FrameGetChild(page, DLG_KEY_CHILD_CAPTURE)), FRAME_MSG_KEY_DOWN, &key, nullptr);
        const uint32_t assign = FrameGetChild(page, DLG_KEY_CHILD_ASSIGN);
        ASSERT_TRUE(FrameIsEnabled(assign));
        FrameNotifyParent(assign, CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
        FrameDestroy(page);
        EXPECT_EQ(PrefGetKeys()[KEY_F9], uint32_t(UI_COMMAND_OPTIONS));
        PrefDataSave(PREF_LOCATION_ACCT);  // the account's flush, which a timer makes in the game
    });
    ASSERT_TRUE(Await([] { return GcGetAccountPrefsStatus() == 0; }));

    // Out, with nothing of the account kept in memory, and in again.
    Client([this] {
        UiGameLogout(m_gameFrame);
        PrefResetServer();
        uint32_t table[OS_KEYS];
        FrameGetKeyRemapTable(OS_KEYS, table);
        EXPECT_NE(table[KEY_F9], uint32_t(UI_COMMAND_OPTIONS));
    });
    ASSERT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_LOGIN; }));
    Client([&] {
        NextFrame();
        TypeLetters(u"demo");
        Press(OS_KEY_ENTER);
    });
    ASSERT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_CHAR_SELECT; }));
    Client([] {
        EXPECT_EQ(PrefGetKeys()[KEY_F9], uint32_t(UI_COMMAND_OPTIONS));
        const uint32_t root = FrameCreate(0, 0, 0, FrameDefProc, nullptr, u"Root");
        FrameSubclass(root, UiRootCommandProc, 0);
        FrameRegisterKey(root, UI_COMMAND_OPTIONS, 4);
        Press(KEY_F9);
        EXPECT_TRUE(FrameGetChild(root, UI_ROOT_CHILD_OPTIONS));
        Press(KEY_F9);
        EXPECT_FALSE(FrameGetChild(root, UI_ROOT_CHILD_OPTIONS));
        FrameDestroy(root);
    });
}

namespace {

// No account on the command line: the login dialog waits, and the player
// opens the account creation from the login screen. The local world's
// accounts file holds the demo account.
class UiFlowNewAccount : public UiFlowDialogs {
protected:
    void SetUp() override {
        UiFlowDialogs::SetUp();
        m_file = m_settings.Path() + "/accounts.txt";
        TestWriteFile(m_file, WorldAccountsFormat({Account()}, 0, ""));
        m_login.SetAccountsFile(m_file);
        m_portal.SetAccountsFile(m_file);
        ClientLoginRecord none{};
        UiTestSetLoginRecord(&none);
        ParamSetString(PARAM_STRING_EMAIL, u"");
        ParamSetString(PARAM_STRING_CHARACTER, u"");
    }
    static void Type(uint32_t page, uint32_t code, const char16_t* text) {
        const uint32_t box = FrameGetChild(page, code);
        CtlEditSetText(box, text);
        FrameNotifyParent(box, CTL_EDIT_NOTIFY_CHANGED, nullptr, nullptr);
    }
    // Walks the wizard to Create with the address and the account given.
    void Create(const char16_t* email, const char16_t* password) {
        Client([&] {
            uint32_t territory = 0;
            UiGameShowAccountCreate(m_gameFrame, 0, &territory);
            const uint32_t wizard = FrameGetChild(m_gameFrame, UI_GAME_CHILD_ACCOUNT_CREATE);
            ASSERT_TRUE(wizard);
            CtlBtnClick(FrameGetChild(FrameGetChild(wizard, ACT_CREATE_CHILD_LOGIN), ACT_CREATE_LOGIN_CHILD_CREATE));
            CtlBtnClick(FrameGetChild(wizard, ACT_CREATE_CHILD_NEXT));
            const uint32_t address = FrameGetChild(wizard, ACT_CREATE_CHILD_ADDRESS);
            ASSERT_TRUE(address);
            Type(address, ACT_CR_ADDRESS_CHILD_FIRST, u"Ada");
            Type(address, ACT_CR_ADDRESS_CHILD_LAST, u"Lark");
            Type(address, ACT_CR_ADDRESS_CHILD_ADDRESS1, u"1 Mill Lane");
            Type(address, ACT_CR_ADDRESS_CHILD_CITY, u"Fenwick");
            Type(address, ACT_CR_ADDRESS_CHILD_POSTAL, u"FW1");
            const uint32_t list = FrameGetChild(address, ACT_CR_ADDRESS_CHILD_COUNTRY);
            for (uint32_t i = 0; i < CtlGetValueByParam74(list); ++i) {
                if (CtlDropListGetItemValue(list, i) == ActCrCountryValue(u"CA")) {
                    CtlSendValue81(list, i);
                    FrameNotifyParent(list, CTL_DROPLIST_NOTIFY_CHANGED, nullptr, nullptr);
                }
            }
            CtlBtnClick(FrameGetChild(wizard, ACT_CREATE_CHILD_NEXT));
            const uint32_t mail = FrameGetChild(wizard, ACT_CREATE_CHILD_EMAIL);
            ASSERT_TRUE(mail);
            Type(mail, ACT_CR_EMAIL_CHILD_EMAIL, email);
            Type(mail, ACT_CR_EMAIL_CHILD_VERIFY, email);
            Type(mail, ACT_CR_EMAIL_CHILD_PASSWORD, password);
            Type(mail, ACT_CR_EMAIL_CHILD_PASSWORD_VERIFY, password);
            ASSERT_TRUE(FrameIsEnabled(FrameGetChild(wizard, ACT_CREATE_CHILD_CREATE)));
            CtlBtnClick(FrameGetChild(wizard, ACT_CREATE_CHILD_CREATE));
            EXPECT_TRUE(FrameGetChild(wizard, ACT_CREATE_CHILD_WAIT));
        });
    }
    uint32_t WizardChild(uint32_t code) const {
        return FrameGetChild(FrameGetChild(m_gameFrame, UI_GAME_CHILD_ACCOUNT_CREATE), code);
    }
    std::string m_file;
    std::vector<MprMessage> m_received;
};

}  // namespace

// A new account: the request carries its address and credential hash, not
// the password; the login server adds it to the accounts file with the hash
// alone and takes the address; the wizard confirms, closes and logs out,
// and the new account signs in through the portal with its password.
TEST_F(UiFlowNewAccount, ANewAccountIsCreatedClosedAndSignsIn) {
    Start();
    ASSERT_TRUE(Await([this] { return State() == UI_STATE_PREGAME_LOGIN; }));
    m_login.TakeReceived();
    Create(u"New.Player@example.test", u"secret-77");
    ASSERT_TRUE(Await([this] { return WizardChild(ACT_CREATE_CHILD_CONFIRM) != 0; }));
    ASSERT_TRUE(Await([this] {
        for (const MprMessage& m : m_received)
            if (m.id == 40)
                return true;
        for (MprMessage& m : m_login.TakeReceived())
            m_received.push_back(std::move(m));
        return false;
    }));
    const std::vector<uint8_t> hash = LsCredentialHash(u"new.player@example.test", u"secret-77");
    bool sent = false;
    for (const MprMessage& m : m_received) {
        if (m.id == 4) {
            sent = true;
            EXPECT_EQ(m.values[2].bytes, hash);
            EXPECT_EQ(m.values[3].text, u"new.player@example.test");
            for (const MprValue& v : m.values)
                EXPECT_EQ(v.text.find(u"secret-77"), std::u16string::npos);
        }
        if (m.id == 40) {
            EXPECT_EQ(m.values[1].text, u"Ada");
            EXPECT_EQ(m.values[3].text, u"1 Mill Lane");
        }
    }
    EXPECT_TRUE(sent);
    ASSERT_EQ(m_login.AccountCount(), 2u);
    EXPECT_EQ(m_login.Account(1).texts.size(), 7u);

    std::vector<WorldAccount> world;
    std::string error;
    ASSERT_TRUE(WorldAccountsRead(m_file, &world, &error)) << error;
    ASSERT_EQ(world.size(), 2u);
    EXPECT_EQ(world[1].email, u"new.player@example.test");
    EXPECT_TRUE(world[1].password.empty());
    EXPECT_EQ(world[1].passwordHash, hash);
    EXPECT_EQ(TestReadFile(m_file).find("secret-77"), std::string::npos);

    const uint32_t logouts = m_login.Logouts();
    Client([this] {
        FrameNotifyParent(WizardChild(ACT_CREATE_CHILD_CONFIRM), UI_DIALOG_NOTIFY_OK, nullptr, nullptr);
    });
    ASSERT_TRUE(Await([&] { return m_login.Logouts() > logouts; }));
    Client([this] { EXPECT_TRUE(FrameIsShown(FrameGetChild(m_gameFrame, UI_GAME_CHILD_PREGAME))); });

    // The same address again is refused with the login server's code; the
    // player goes back and cancels.
    Create(u"NEW.player@example.test", u"another-77");
    ASSERT_TRUE(Await([this] { return WizardChild(ACT_CREATE_CHILD_ERROR) != 0; }));
    Client([this] {
        EXPECT_FALSE(WizardChild(ACT_CREATE_CHILD_CONFIRM));
        FrameNotifyParent(WizardChild(ACT_CREATE_CHILD_ERROR), UI_DIALOG_NOTIFY_OK, nullptr, nullptr);
        CtlBtnClick(WizardChild(ACT_CREATE_CHILD_PREV));
        CtlBtnClick(WizardChild(ACT_CREATE_CHILD_PREV));
        CtlBtnClick(WizardChild(ACT_CREATE_CHILD_CANCEL));
    });
    EXPECT_EQ(m_login.AccountCount(), 2u);

    // The new account signs in with its password (its terms wait next).
    ASSERT_TRUE(Await([this] { return Dialog(DLG_LOGIN) != 0 && FrameIsShown(Screen()); }));
    Client([this] {
        const uint32_t row = ActCtlLoginGetRow(FrameGetChild(Dialog(DLG_LOGIN), ACT_DLG_LOGIN_CHILD_LOGIN));
        CtlEditSetText(FrameGetChild(row, ACT_LOGIN_CHILD_ACCOUNT), u"new.player@example.test");
        ActFrLoginSubmit(Screen(), u"secret-77");
    });
    EXPECT_TRUE(Await([this] { return Dialog(DLG_EULA) != 0 || State() == UI_STATE_PREGAME_CHAR_SELECT; }));
    for (const auto& line : TestLogRead(m_log))
        EXPECT_EQ(line.second.find(u"secret-77"), std::u16string::npos);
}
