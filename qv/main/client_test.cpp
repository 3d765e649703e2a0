// The client's start in-process: the steps of the start-up in their order
// (recorded in place of the real ones), the login record, the start event
// in a real event context with its server and UI steps recorded, the exit
// hook, the sound choice and the activity hooks.
#include <string>
#include <vector>

#include "base/os/win32/install/install.h"
#include "base/rtl/str.h"
#include "engine/agent/agenttest.h"
#include "engine/event/evttest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "engine/sound/sndtest.h"
#include "net/filecli/filecli.h"
#include "qv/composite/composite.h"
#include "qv/main/client.h"
#include "qv/main/loginrec.h"
#include "qv/main/startup.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "platform/registry/registry.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

std::vector<std::string> g_steps;
int g_installCheck = 1;
int g_downloadStartup = 1;
ClientLoginRecord g_record;

std::string Narrow(const char16_t* text) {
    char out[1024];
    StrToUtf8(out, text, sizeof out);
    return out;
}

const StartupEnv s_recordingStartup = {
    [](char16_t* dataFolder) {
        dataFolder[0] = u'/';
        dataFolder[1] = 0;
        g_steps.push_back("installInit");
    },
    [](const char16_t*) { g_steps.push_back("diagnostics"); },
    [](unsigned) {
        g_steps.push_back("installCheck");
        return g_installCheck;
    },
    [](const char16_t* address) { g_steps.push_back("authsrv:" + Narrow(address)); },
    [](bool on) { g_steps.push_back(on ? "downloadEnable:1" : "downloadEnable:0"); },
    [] {
        g_steps.push_back("downloadStartup");
        return g_downloadStartup;
    },
    [] { g_steps.push_back("prefLoad"); },
    [](const ClientLoginRecord* record) {
        g_record = *record;
        g_steps.push_back("context");
    },
    [] { g_steps.push_back("quit"); },
};

class MainStartup : public ::testing::Test {
protected:
    void SetUp() override {
        g_steps.clear();
        g_installCheck = 1;
        g_downloadStartup = 1;
        ParamReset();
        StartupSetEnv(&s_recordingStartup);
    }
    void TearDown() override {
        StartupSetEnv(nullptr);
        ParamReset();
    }
    UiTestPrefs m_prefs;
};

// The order of the start's steps for each way it can go: "exit" installs
// nothing, the login-server address is set before the download starts, and
// every failed step ends in the quit.
TEST_F(MainStartup, StepsRunInTheirOrder) {
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        const char16_t* cmdLine;
        int installCheck, downloadStartup;
        V steps;
    } cases[] = {
        {"exit", u"-exit -authsrv 127.0.0.5", 1, 1, V{"quit"}},
        {"a normal start", u"", 1, 1,
         V{"installInit", "installCheck", "downloadEnable:1", "downloadStartup", "prefLoad",
           "context"}},
        {"authsrv", u"-authsrv 127.0.0.5:6112", 1, 1,
         V{"installInit", "installCheck", "authsrv:127.0.0.5:6112", "downloadEnable:1",
           "downloadStartup", "prefLoad", "context"}},
        {"diag", u"-diag", 1, 1, V{"installInit", "diagnostics", "quit"}},
        {"the install check ends it", u"-authsrv 127.0.0.5", 0, 1,
         V{"installInit", "installCheck", "quit"}},
        {"the download start fails", u"", 1, 0,
         V{"installInit", "installCheck", "downloadEnable:1", "downloadStartup", "quit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_steps.clear();
        ParamReset();
        ParamParseText(c.cmdLine);
        g_installCheck = c.installCheck;
        g_downloadStartup = c.downloadStartup;
        StartupRun();
        EXPECT_EQ(g_steps, c.steps);
    }
}

// The login record takes the command line before the preferences, and the
// command line's password is wiped once the record holds it.
TEST_F(MainStartup, TheLoginRecordTakesTheCommandLineAndWipesThePassword) {
    PrefSetString(PREF_STRING_EMAIL, u"stored@example.test");
    PrefSetValue(PREF_VALUE_VOL_MUSIC, 42);
    ParamParseText(u"-password s3cret-pw -character Aldo");
    StartupRun();
    ASSERT_EQ(g_steps.back(), "context");
    EXPECT_EQ(Narrow(g_record.email), "stored@example.test");
    EXPECT_EQ(Narrow(g_record.password), "s3cret-pw");
    EXPECT_EQ(Narrow(g_record.securityCharacterName), "Aldo");
    EXPECT_EQ(g_record.volMusic, 42u);
    EXPECT_EQ(g_record.safeStart, 0u);
    const char16_t* left = ParamGetString(PARAM_STRING_PASSWORD);
    EXPECT_TRUE(!left || !left[0]);

    ParamReset();
    ParamParseText(u"-email given@example.test");
    ClientLoginRecord record;
    ClientFillLoginRecord(&record);
    EXPECT_EQ(Narrow(record.email), "given@example.test");
    ClientWipeLoginRecord(&record);
    EXPECT_EQ(record.password[0], 0);
}

// The sound options: the first match wins; "sndfastbuf" alone sets its
// value only and leaves the device choice automatic. The audio kit's slot
// holds a recording device; DirectSound's fails to start, so "dsound"
// ends on the null device.
TEST_F(MainStartup, SoundOptionsChooseTheDevice) {
    enum { KIT, MUTE, NONE };
    const struct {
        const char16_t* cmdLine;
        unsigned pref;
        int device;
        uint32_t key;  // set to 1, or 0 none
    } cases[] = {
        {u"", SND_DEVICE_DEFAULT, KIT, 0},
        {u"-nosound -mute", SND_DEVICE_NONE, NONE, 0},
        {u"-mute -dsound", SND_DEVICE_MUTE, MUTE, 0},
        {u"-dsound", SND_DEVICE_DSOUND, NONE, 0},
        {u"-sndasio", SND_DEVICE_ALT, KIT, CLIENT_SND_PARAM_ASIO},
        {u"-sndwinmm -sndfastbuf", SND_DEVICE_ALT, KIT, CLIENT_SND_PARAM_WINMM},
        {u"-sndfastbuf", SND_DEVICE_DEFAULT, KIT, CLIENT_SND_PARAM_FASTBUF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.cmdLine));
        ParamReset();
        ParamParseText(c.cmdLine);
        SndTestResetStopped();
        SndRecDevice* kit = SndTestRecDevice();
        SndTestSetKitDevice(&kit->device);
        ClientChooseSound();
        const SndState& s = SndGetState();
        EXPECT_EQ(s.devicePref, c.pref);
        SndDevice* const devices[] = {&kit->device, &g_sndDeviceMute, &g_sndDeviceNull};
        EXPECT_EQ(SndGetDevice(), devices[c.device]);
        for (uint32_t key : {CLIENT_SND_PARAM_ASIO, CLIENT_SND_PARAM_WINMM,
                             CLIENT_SND_PARAM_FASTBUF}) {
            uint32_t value = 0;
            EXPECT_EQ(SndTestGetParam(key, &value) && value == 1, key == c.key) << key;
        }
        EXPECT_EQ(s.categoryProfile, CLIENT_SOUND_CATEGORY_FILE_ID);
        EXPECT_EQ(s.environmentProfile, CLIENT_SOUND_ENVIRONMENT_FILE_ID);
        SndTestReset();
    }
}

// The start event in an event context of its own: the services in their
// order, the UI given the record, and the exit hook taking them down.
struct StartWorld {
    int updater = 1, gc = 1, ui = 1;
    std::string password;
    bool agentMade = false;  // the root step put an agent in the world
    bool agentLeft = false;  // it was still there after the exit hook's agent step
};
StartWorld g_world;

const ClientStartEnv s_recordingClient = {
    [] {
        g_steps.push_back("updater");
        return g_world.updater;
    },
    [](unsigned port) {
        g_steps.push_back("gcInit:" + std::to_string(port));
        return g_world.gc;
    },
    [](const ClientLoginRecord* record) {
        g_steps.push_back("uiStart");
        g_world.password = Narrow(record->password);
        if (!g_world.ui)
            EventPostQuit();
        return g_world.ui;
    },
    [] {
        g_steps.push_back("root");
        AgentRegisterDef(1, &AgtNotifyLog::Factory);
        AgentSetWorldBounds(0, 0, 1000, 1000);
        CAgent::Create(WORLD_SYNC, AgtParams(7, 500, 500));
        CAgent::Create(WORLD_ASYNC, AgtParams(7, 500, 500))->MoveTo({600, 500, 0, 0}, 0, -1);
        g_world.agentMade = AgentExists(7);
    },
    [] {
        g_steps.push_back("gcShutdown");
        g_world.agentLeft = AgentFind(WORLD_SYNC, 7) || AgentFind(WORLD_ASYNC, 7);
    },
};

class MainClientStart : public EvtFixture {
protected:
    void SetUp() override {
        EvtFixture::SetUp();
        // The install territory goes to the registry: one of the test's own.
        win::RegSetStoreFolder((m_dir.Path() + "/reg").c_str());
        InstallReset();
        ClientInstallInit();
        ParamReset();
        g_steps.clear();
        g_world = StartWorld{};
        ClientSetStartEnv(&s_recordingClient);
        ClientTestReset();
        // The login-server client is given the file client's port: the
        // default, not the one an earlier test's file client connected to.
        FileCliTestReset();
        SndTestReset();
        ModelTestReset();
        CompositeTestReset();
    }
    void TearDown() override {
        ClientSetStartEnv(nullptr);
        ParamReset();
        EvtFixture::TearDown();
        InstallReset();
        win::RegSetStoreFolder(nullptr);
    }
    // Runs the start event, then the exit; the steps in between.
    void Run() {
        EventSchedulerReset();
        ExeShutdownReset();
        ClientLoginRecord record{};
        StrCopy(record.password, u"pw-123", CLIENT_PASSWORD_CHARS);
        EventContext* context = EventContextCreate(ClientStartEvent, sizeof record, &record,
                                                   nullptr);
        ASSERT_TRUE(context);
        for (int i = 0; i < 10; ++i)
            EventSchedulerIdle(Now(), 1);
        m_started = g_steps;
        EventQuit();
        for (int i = 0; i < 100 && EventContextCount(); ++i)
            EventSchedulerIdle(Now(), 1);
    }
    TestTempDir m_dir;
    UiTestPrefs m_prefs;
    std::vector<std::string> m_started;
};

TEST_F(MainClientStart, ServicesStartInOrderAndTheExitTakesThemDown) {
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        int updater, gc, ui;
        V started;
        bool sound;
    } cases[] = {
        {"all start", 1, 1, 1, V{"updater", "gcInit:6112", "uiStart", "root"}, true},
        // A failed step ends the context at once: the exit hook has run.
        {"the updater ends it", 0, 1, 1, V{"updater", "gcShutdown"}, false},
        {"the login-server client fails", 1, 0, 1, V{"updater", "gcInit:6112", "gcShutdown"},
         false},
        {"the UI fails", 1, 1, 0, V{"updater", "gcInit:6112", "uiStart", "gcShutdown"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_steps.clear();
        g_world = StartWorld{c.updater, c.gc, c.ui, ""};
        SndTestReset();
        CompositeTestReset();
        Run();
        EXPECT_EQ(m_started, c.started);
        EXPECT_EQ(SndGetState().categoryProfile, c.sound ? CLIENT_SOUND_CATEGORY_FILE_ID : 0u);
        EXPECT_EQ(ModelGetKeepFiles(), 1);
        if (c.ui) {
            EXPECT_EQ(g_world.password, c.gc && c.updater ? "pw-123" : "");
        }
        // The exit hook ran: the login-server client stopped, the agents
        // and composites went, the sound stopped.
        EXPECT_EQ(g_steps.back(), "gcShutdown");
        EXPECT_EQ(g_world.agentMade, c.ui && c.gc && c.updater);
        EXPECT_FALSE(g_world.agentLeft);
        EXPECT_EQ(CompositeGetResetCount(), 1u);
        EXPECT_FALSE(SndGetState().initialized);
        EXPECT_EQ(EventContextCount(), 0u);
    }
}

// Activity: focus gained lifts the cap, focus lost brings back 60 frames a
// second, and both tell the sound.
TEST_F(MainClientStart, FocusChangesTheFrameRateAndTheSound) {
    ClientActivateHook(nullptr, nullptr);
    EXPECT_TRUE(ClientIsActive());
    EXPECT_EQ(SndGetState().appActive, 1);
    EXPECT_EQ(EventGetFrameRate(), 400u);
    ClientFrameRateHook(nullptr, nullptr);
    EXPECT_EQ(EventGetFrameRate(), 400u);
    ClientDeactivateHook(nullptr, nullptr);
    EXPECT_FALSE(ClientIsActive());
    EXPECT_EQ(SndGetState().appActive, 0);
    EXPECT_EQ(EventGetFrameRate(), 60u);
    ClientSetActive(1);
    EXPECT_EQ(EventGetFrameRate(), 400u);
    ClientSetActive(1);
    EXPECT_EQ(EventGetFrameRate(), 400u);
}

}  // namespace
