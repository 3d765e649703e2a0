// The UI's start against the recording graphics driver: the display-mode
// choice and its fallbacks, the chip warnings, the frame-rate cap, and the
// small services (UI state, web addresses, region texts, placement).
#include <string>
#include <vector>

#include "base/rtl/calllog.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/gr/grtest.h"
#include "net/gamelib/gmregion.h"
#include "qv/const/constmission.h"
#include "qv/const/constmissiontest.h"
#include "qv/const/constskill.h"
#include "qv/main/loginrec.h"
#include "qv/net/cli/lscli.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/pref/prefpriv.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcontext.h"
#include "base/services/url.h"
#include "qv/ui/uidistrict.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// What the alerts asked, and the answer the user gives.
std::vector<std::string> g_alerts;
int g_answer = 1;

void RecordShow(const char* message, unsigned urlId) {
    g_alerts.push_back("show:" + std::to_string(urlId) + ":" + message);
}
int RecordAsk(const char* message, const char*, unsigned urlId) {
    g_alerts.push_back("ask:" + std::to_string(urlId) + ":" + message);
    return g_answer;
}

// Settings the driver takes: the modes it accepts, by the current mode's
// {mode, width, height, colour bits}; empty accepts everything.
struct Accepted {
    uint32_t mode, width, height, bits;
};
std::vector<Accepted> g_accepted;

class UiStartDevice : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ParamReset();
        g_alerts.clear();
        g_answer = 1;
        g_accepted.clear();
        const UiStartEnv env = {RecordShow, RecordAsk};
        UiStartSetEnv(&env);
        GrFakeSetModes({{1024, 768, 24, 60}, {1024, 768, 24, 75}, {1280, 1024, 24, 60},
                        {800, 600, 16, 60}});
        GrFakeSetHook([](uint32_t deviceIndex, const DdiCmdHdr* cmd) {
            if (cmd->type != DDI_CMD_SETTINGS || g_accepted.empty())
                return;
            const DdiCallbacks* cb = GrFakeCallbacks(deviceIndex);
            uint32_t mode = 0, w = 0, h = 0, bits = 0;
            cb->deviceGetMode(deviceIndex, &mode);
            cb->deviceGetModeMetric(deviceIndex, GR_METRIC_WIDTH, &w);
            cb->deviceGetModeMetric(deviceIndex, GR_METRIC_HEIGHT, &h);
            cb->deviceGetModeMetric(deviceIndex, GR_METRIC_COLOR_BITS, &bits);
            bool ok = false;
            for (const Accepted& a : g_accepted)
                ok = ok || (a.mode == mode && (!a.width || (a.width == w && a.height == h &&
                                                            a.bits == bits)));
            GrFakeSetAnswer(DDI_CMD_SETTINGS, ok ? 0 : 1);
        });
    }
    void TearDown() override {
        GrFakeSetHook(nullptr);
        GrFakeSetAnswer(DDI_CMD_SETTINGS, 0);
        if (m_made)
            HandleClose(m_made);
        UiStartSetEnv(nullptr);
        ParamReset();
        UiFixture::TearDown();
    }
    uint32_t Metric(unsigned mode, unsigned metric) {
        return GrDeviceGetModeMetric(m_made, mode, metric);
    }

    UiTestPrefs m_prefs;
    HGrDevice m_made = nullptr;
};

// The full-screen size: the stored one when the adapter offers it at 24
// bits (with the stored refresh rate when offered too), else 800 x 600 at
// the adapter's rate; a safe start always takes 800 x 600.
TEST_F(UiStartDevice, TheFullScreenSizeIsOfferedOrEightHundredBySixHundred) {
    const struct {
        const char* name;
        uint32_t x, y, refresh;
        int safe;
        uint32_t width, height, rate;
    } cases[] = {
        {"offered with its rate", 1024, 768, 75, 0, 1024, 768, 75},
        {"offered, rate not offered", 1024, 768, 85, 0, 1024, 768, 0},
        {"a size not offered", 1100, 700, 60, 0, 800, 600, 0},
        {"offered only at 16 bits", 800, 600, 60, 0, 800, 600, 0},
        {"safe start", 1280, 1024, 60, 1, 800, 600, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrefSetValue(PREF_VALUE_SCREEN_SIZE_X, c.x);
        PrefSetValue(PREF_VALUE_SCREEN_SIZE_Y, c.y);
        PrefSetValue(PREF_VALUE_REFRESH, c.refresh);
        ASSERT_EQ(UiCreateDevice(&m_made, c.safe), 1);
        EXPECT_EQ(Metric(GR_MODE_FULLSCREEN, GR_METRIC_WIDTH), c.width);
        EXPECT_EQ(Metric(GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT), c.height);
        EXPECT_EQ(Metric(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE), c.rate);
        EXPECT_EQ(Metric(GR_MODE_FULLSCREEN, GR_METRIC_COLOR_BITS), 24u);
        HandleClose(m_made);
        m_made = nullptr;
    }
}

// Windowed by default (the preference), full screen when asked; a window
// that cannot open falls back to full screen, then through the plain
// modes; when nothing opens the device still comes back.
TEST_F(UiStartDevice, ModeChoiceAndFallbacks) {
    const struct {
        const char* name;
        bool windowedPref;
        std::vector<Accepted> accepted;
        int result;
        uint32_t mode, width, height, bits;
    } cases[] = {
        {"windowed", true, {}, 1, GR_MODE_WINDOWED, 0, 0, 0},
        {"full screen", false, {}, 1, GR_MODE_FULLSCREEN, 800, 600, 24},
        {"window refused: 1024 x 768 x 16", true, {{GR_MODE_FULLSCREEN, 1024, 768, 16}}, 1,
         GR_MODE_FULLSCREEN, 1024, 768, 16},
        {"only the last fallback", true, {{GR_MODE_FULLSCREEN, 640, 480, 16}}, 1,
         GR_MODE_FULLSCREEN, 640, 480, 16},
        {"nothing opens", true, {{GR_MODE_HIDDEN, 0, 0, 0}}, 0, GR_MODE_FULLSCREEN, 640, 480, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrefSetFlag(PREF_FLAG_WINDOWED, c.windowedPref);
        PrefSetValue(PREF_VALUE_SCREEN_SIZE_X, 640);  // not offered
        g_accepted = c.accepted;
        EXPECT_EQ(UiCreateDevice(&m_made, 0), c.result);
        ASSERT_TRUE(m_made);
        g_accepted.clear();
        GrFakeSetAnswer(DDI_CMD_SETTINGS, 0);
        EXPECT_EQ(GrDeviceGetMode(m_made), c.mode);
        if (c.width) {
            EXPECT_EQ(Metric(GR_MODE_FULLSCREEN, GR_METRIC_WIDTH), c.width);
            EXPECT_EQ(Metric(GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT), c.height);
            EXPECT_EQ(Metric(GR_MODE_FULLSCREEN, GR_METRIC_COLOR_BITS), c.bits);
        }
        if (c.accepted.size() && c.mode == GR_MODE_FULLSCREEN && c.windowedPref) {
            EXPECT_EQ(Metric(GR_MODE_FULLSCREEN, GR_METRIC_MULTISAMPLE), 0u);
        }
        HandleClose(m_made);
        m_made = nullptr;
    }
}

// The windowed-fullscreen preference becomes borderless 2 once, and the
// device takes the title.
TEST_F(UiStartDevice, WindowedFullscreenBecomesBorderless) {
    PrefSetFlag(PREF_FLAG_WINDOWED_FULLSCREEN, 1);
    ASSERT_EQ(UiCreateDevice(&m_made, 0), 1);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SCREEN_BORDERLESS), 2u);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_WINDOWED_FULLSCREEN), 0u);
    EXPECT_EQ(Metric(GR_MODE_WINDOWED, GR_METRIC_BORDERLESS), 2u);
}

// Chips: the always-warn list warns at every start; the warn-on-change list
// and unknown vendors warn once per new chip (remembered in LastDevice);
// a declined warning ends the start.
TEST_F(UiStartDevice, ChipWarnings) {
    ASSERT_EQ(UiCreateDevice(&m_made, 0), 1);
    auto setChip = [&](uint32_t vendor, uint32_t chip) {
        GrDeviceSetModeMetric(m_made, GR_MODE_WINDOWED, GR_METRIC_VENDOR_ID, vendor);
        GrDeviceSetModeMetric(m_made, GR_MODE_WINDOWED, GR_METRIC_DEVICE_ID, chip);
    };
    const struct {
        const char* name;
        uint32_t vendor, chip;
        unsigned warnings;  // over two starts
    } cases[] = {
        {"always: NVIDIA 0x2c", 0x10de, 0x2c, 2},
        {"always: S3 0x8d04", 0x5333, 0x8d04, 2},
        {"on change: Intel 0x7125", 0x8086, 0x7125, 1},
        {"on change: NVIDIA 0x155", 0x10de, 0x155, 1},
        {"unknown vendor", 0x1234, 0x42, 1},
        {"known and fine", 0x10de, 0x400, 0},
        {"ATI outside the list", 0x1002, 0x4c58, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrefSetValue(PREF_VALUE_LAST_DEVICE, 0);
        g_alerts.clear();
        setChip(c.vendor, c.chip);
        EXPECT_EQ(UiCheckChip(m_made), 1);
        EXPECT_EQ(UiCheckChip(m_made), 1);
        EXPECT_EQ(g_alerts.size(), c.warnings);
        if (c.warnings) {
            EXPECT_EQ(g_alerts[0].rfind("ask:2:", 0), 0u) << g_alerts[0];
        }
        if (c.chip != 0x2c && c.chip != 0x8d04) {
            EXPECT_EQ(PrefGetValue(PREF_VALUE_LAST_DEVICE), c.chip);
        }
    }
    // Declined: the start ends.
    g_answer = 0;
    setChip(0x10de, 0x20);
    EXPECT_EQ(UiCheckChip(m_made), 0);
}

// The frame-rate cap: a requested cap, the fps option, the FpsLimit
// preference, the clamp to 15..400, and no limit with vertical sync at or
// above the refresh rate.
TEST_F(UiStartDevice, FrameRateCap) {
    struct Case {
        const char* name;
        const char16_t* cmdLine;
        int fpsLimit;
        bool vsync;
        uint32_t cap;
        uint32_t rate;
    };
    const Case cases[] = {
        {"no limit asked", u"", 0, false, 0, 400},
        {"fps 10", u"-fps 10", 0, false, 0, 15},
        {"fps 100, cap 60", u"-fps 100", 0, false, 60, 60},
        {"FpsLimit 1, cap 0", u"", 1, false, 0, 30},
        {"FpsLimit 1, cap 10", u"", 1, false, 10, 15},
        {"FpsLimit 2", u"", 2, false, 0, 60},
        {"FpsLimit 3: the refresh rate", u"", 3, false, 0, 60},
        {"vsync, cap above refresh: the refresh paces, no limit", u"", 0, true, 0, 0},
        {"vsync, fps at the refresh: no limit", u"-fps 60", 0, true, 0, 0},
        {"vsync, cap below refresh", u"", 0, true, 30, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParamReset();
        ParamParseText(c.cmdLine);
        PrefSetEnum(PREF_ENUM_FPS_LIMIT, c.fpsLimit);
        GrDeviceSetModeMetric(nullptr, GrDeviceGetMode(nullptr) < GR_MODES
                                           ? GrDeviceGetMode(nullptr)
                                           : GR_MODE_WINDOWED,
                              GR_METRIC_VSYNC, c.vsync);
        if (GrDeviceGetMode(nullptr) >= GR_MODES)
            GrDeviceSetMode(nullptr, GR_MODE_WINDOWED);
        UiSetFrameRateLimit(c.cap);
        EXPECT_EQ(EventGetFrameRate(), c.rate);
    }
}

// The district counts of the context listen to nothing here.
const DistrictCountsNet s_startQuietNet = {
    [] { return 0; }, [] {}, [](uint32_t, uint32_t, uint32_t) {},
    [](DistrictCountsHandler, bool) {}};

class UiServices : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        DistrictCountsSetNet(&s_startQuietNet);
        UrlSetLanguage(0);
    }
    void TearDown() override {
        UiContextDestroy();
        DistrictCountsSetNet(nullptr);
        UiFixture::TearDown();
    }
};

// The UI state answers 10 when no frame claims one; web addresses go out
// as UI message 0x1000017b, which the root frame handles.
TEST_F(UiServices, StateAndAddressBroadcasts) {
    EXPECT_EQ(UiGetState(), UI_STATE_NONE);
    std::vector<std::string> seen;
    const uint32_t listener = FrameCreate(0, 0, 0, [](const FrameMsgHdr* hdr, void* msg, void* out) {
        if (hdr->msgId == UI_MSG_GET_STATE)
            *static_cast<int*>(msg) = 1;
        return FrameDefProc(hdr, msg, out);
    }, nullptr);
    FrameRegisterMsg(listener, UI_MSG_GET_STATE);
    EXPECT_EQ(UiGetState(), 1u);

    static std::vector<std::string>* s_seen;
    s_seen = &seen;
    const uint32_t urls = FrameCreate(0, 0, 0, [](const FrameMsgHdr* hdr, void* msg, void* out) {
        if (hdr->msgId == UI_MSG_OPEN_URL)
            s_seen->push_back(static_cast<const char*>(msg));
        return FrameDefProc(hdr, msg, out);
    }, nullptr);
    FrameRegisterMsg(urls, UI_MSG_OPEN_URL);
    UiOpenUrl("https://wiki.example.test/Main");
    UiOpenUrlW(u"https://www.example.test/");
    UiOpenUrlId(4);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "https://wiki.example.test/Main");
    EXPECT_EQ(seen[1], "https://www.example.test/");
    EXPECT_FALSE(seen[2].empty());
    EXPECT_ASSERT(UiOpenUrlId(0), "urlId != URL_ID_NONE");
    EXPECT_ASSERT(UiOpenUrlId(52), "urlId < URL_IDS");
    EXPECT_TRUE(UiIsWikiUrl("https://wiki.example.test/"));
    EXPECT_FALSE(UiIsWikiUrl("https://www.example.test/wiki"));
}

TEST_F(UiServices, RegionTextsAndPlacement) {
    const std::pair<int32_t, uint32_t> regions[] = {{0, 2576}, {1, 2580}, {2, 2578}, {3, 2581},
                                                    {4, 2579}, {5, 2577}, {6, 2577}, {-2, 2575},
                                                    {7, 100298}, {-1, 100298}};
    for (auto [region, text] : regions)
        EXPECT_EQ(UiGetRegionTextId(region), text) << region;
    const float parent[2] = {1000, 800};
    const float size[2] = {100, 100};
    const float nearLeftBottom[2] = {10, 10}, farRightTop[2] = {880, 690}, centre[2] = {450, 350};
    EXPECT_EQ(UiPlacementAnchor(nearLeftBottom, size, parent, 0), 2u + 4u);
    EXPECT_EQ(UiPlacementAnchor(farRightTop, size, parent, 0), 8u + 16u);
    EXPECT_EQ(UiPlacementAnchor(centre, size, parent, 0), 0u);
    EXPECT_EQ(UiPlacementAnchor(centre, size, parent, 1), 2u + 4u);
}

// The mapped values take the game interface's pairs: the skill list's
// sort method stores client 3 as 7, the filter has three values, the party
// sort two.
TEST_F(UiServices, MappedPreferencesTakeTheGameUiPairs) {
    UiTestPrefs prefs;
    PrefSetValue(PREF_VALUE_SKILL_LIST_SORT_METHOD, 3);
    EXPECT_EQ(PrefGetStoredValue(PREF_VALUE_SKILL_LIST_SORT_METHOD), 7u);
    PrefSetValue(PREF_VALUE_SKILL_LIST_SORT_METHOD, 0);
    EXPECT_EQ(PrefGetStoredValue(PREF_VALUE_SKILL_LIST_SORT_METHOD), 0u);
    EXPECT_ASSERT(PrefSetValue(PREF_VALUE_SKILL_LIST_FILTER_RARITY, 3),
                  "mappingPtr != mappingTerm");
    PrefSetValue(PREF_VALUE_AUTO_TOURN_PARTY_SORT, 0);
    EXPECT_EQ(PrefGetStoredValue(PREF_VALUE_AUTO_TOURN_PARTY_SORT), 1u);
    EXPECT_ASSERT(PrefSetValue(PREF_VALUE_AUTO_TOURN_PARTY_SORT, 2), "mappingPtr != mappingTerm");
    const PrefMapPair* table = nullptr;
    unsigned count = 9;
    UiGetValueMapping(PREF_VALUE_CLOCK_MODE, &table, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(table, nullptr);
}

// The context's play-time clock restarts for each new account, and only
// then.
TEST_F(UiServices, ContextClockRestartsPerAccount) {
    UiContextCreate();
    EXPECT_ASSERT(UiContextCreate(), "!s_context");
    UiContext* context = UiContextGet();
    context->playStartMinutes = 5;
    context->lastNoticeMinutes = 6;
    // The game interface's context is reset with a new account only.
    GmContextGet()->battleGuideKind = 3;
    const uint32_t key[4] = {1, 2, 3, 4};
    UiContextSetAccount(key);
    EXPECT_NE(context->playStartMinutes, 5u);
    EXPECT_EQ(GmContextGet()->battleGuideKind, 11u);
    context->playStartMinutes = 5;
    GmContextGet()->battleGuideKind = 3;
    UiContextSetAccount(key);
    EXPECT_EQ(context->playStartMinutes, 5u);
    EXPECT_EQ(GmContextGet()->battleGuideKind, 3u);
    UiContextDestroy();
    EXPECT_ASSERT(GmContextGet(), "s_context");
    EXPECT_FALSE(UiContextExists());
}

// The district offered for a mission: the last visited territory and
// language while they hold, the account's region and the district's
// language (never one the territory lacks) otherwise.
TEST_F(UiServices, PreferredDistrict) {
    UiTestPrefs prefs;
    struct Case {
        const char* name;
        uint32_t territory, language;  // the stored preferences
        int32_t region;                // the account's current region
        int32_t wantTerritory;
        uint32_t wantLanguage;
    };
    // The mission client offers no district language yet (it answers 18,
    // no language of a district), so a refused language becomes the first
    // one the territory allows.
    const Case cases[] = {
        {"kept: territory 2 has language 3", 2, 3, 0, 2, 3},
        {"territory 2 has no language 7", 2, 7, 0, 2, 0},
        {"other territories have language 0 only", 1, 3, 0, 1, 0},
        {"language 11 and above refused", 2, 11, 0, 2, 0},
        {"no territory stored: the region", 7, 0, 2, 2, 0},
        {"international stored: the region", 0xFFFFFFFE, 4, 2, 2, 4},
    };
    const int32_t region = GcGetRegion();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrefSetValue(PREF_VALUE_DISTRICT_LAST_VISITED_TERRITORY, c.territory);
        PrefSetValue(PREF_VALUE_DISTRICT_LAST_VISITED_LANGUAGE, c.language);
        GcSetRegion(c.region);
        int32_t territory = -1;
        uint32_t language = 99;
        UiGetPreferredDistrict(0, &territory, &language);
        EXPECT_EQ(territory, c.wantTerritory);
        EXPECT_EQ(language, c.wantLanguage);
    }
    // Missions of type 19 go international where the home region allows
    // (the table has none: the test puts one in it); other missions and
    // homes outside every group keep the stored district.
    const int32_t home = GcGetHomeRegion();
    constexpr uint32_t kMission19 = 5;
    ConstMissionClientData record = *ConstMissionGetClientData(kMission19);
    const struct {
        const char* name;
        uint32_t type;
        int32_t home;
        int32_t wantTerritory;
        uint32_t wantLanguage;
    } missionCases[] = {
        {"type 19, home region 2", 19, 2, -2, 0},
        {"type 19, home region 5 (in no group)", 19, 5, 2, 3},
        {"type 1, home region 2", 1, 2, 2, 3},
    };
    for (const auto& c : missionCases) {
        SCOPED_TRACE(c.name);
        record.type = c.type;
        ConstMissionTestSetRecord(kMission19, &record);
        GcTestSetHomeRegion(c.home);
        PrefSetValue(PREF_VALUE_DISTRICT_LAST_VISITED_TERRITORY, 2);
        PrefSetValue(PREF_VALUE_DISTRICT_LAST_VISITED_LANGUAGE, 3);
        int32_t territory = -1;
        uint32_t language = 99;
        UiGetPreferredDistrict(kMission19, &territory, &language);
        EXPECT_EQ(territory, c.wantTerritory);
        EXPECT_EQ(language, c.wantLanguage);
    }
    ConstMissionTestReset();
    GcTestSetHomeRegion(home);
    GcSetRegion(region);
    uint32_t territoryOut = 0;
    int32_t t = 0;
    EXPECT_ASSERT(UiGetPreferredDistrict(MISSIONS, &t, &territoryOut), "MISSIONS != mission");
    EXPECT_ASSERT(UiGetPreferredDistrict(0, nullptr, &territoryOut), "preferredTerritory");
}

// A skill's icon is its row's file, or the row's alternate file when the
// account's home region (5 or 6) uses the alternate content and the row
// has one. A skill past the table has no file, and says so in the log.
TEST(UiSkillIconFile, TheAlternateFileFollowsTheHomeRegion) {
    ConstSkill table[3] = {};
    table[1].image = 500, table[1].imageAlt = 501;
    table[2].image = 600;  // no alternate
    ConstSkillTestSetTable(table);
    struct Restore {
        int32_t home = GcGetHomeRegion();
        ~Restore() {
            GcTestSetHomeRegion(home);
            ConstSkillTestSetTable({});
        }
    } restore;
    const struct Case {
        int32_t region;
        uint32_t want1, want2;
    } cases[] = {{0, 500, 600}, {4, 500, 600}, {5, 501, 600}, {6, 501, 600}, {7, 500, 600}, {-2, 500, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        GcTestSetHomeRegion(c.region);
        EXPECT_EQ(UiGetSkillIconFile(1), c.want1);
        EXPECT_EQ(UiGetSkillIconFile(2), c.want2);
    }
    LogQueueNode* log = LogQueueOpen(0);
    for (uint32_t skill : {3u, CONST_SKILLS, 0xFFFFFFFFu})
        EXPECT_EQ(UiGetSkillIconFile(skill), 0u);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"Icon: skill 4294967295 past the skill table; no icon file"));
    LogQueueClose(log);
    ConstSkillTestSetTable({});
    // The compiled table is back.
    EXPECT_EQ(UiGetSkillIconFile(CONST_SKILLS - 1), ConstSkillGet(CONST_SKILLS - 1)->image);
}

}  // namespace
