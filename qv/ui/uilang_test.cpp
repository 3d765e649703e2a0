// Language selection: which languages each use allows in each state, what
// applying one changes, the temporary override of the language key, and
// the text cache's string files.
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/calllog.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/consttext.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionmsggen.h"
#include "qv/pref/pref.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// The state the rules read.
struct LangWorld {
    unsigned uiState = 10;  // before login: no window claims a state
    uint32_t territory = 0;
    int32_t homeRegion = 0;
    bool gameMaster = false;
    int userLanguage = 0;
};
LangWorld g_world;

// What reached the frames: language broadcasts {language, override flag}
// and preference changes {id, value}.
std::vector<std::string> g_seen;

int Listener(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_LANGUAGE) {
        auto* record = static_cast<const uint32_t*>(msg);
        g_seen.push_back("language:" + std::to_string(record[0]) + "/" + std::to_string(record[1]));
    } else if (hdr->msgId == PREF_MSG_VALUE) {
        auto* value = static_cast<const UiMsgPrefValue*>(msg);
        g_seen.push_back("pref:" + std::to_string(value->id) + "=" + std::to_string(value->value));
    }
    return FrameDefProc(hdr, msg, out);
}

class UiLanguage : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        g_world = LangWorld{};
        g_seen.clear();
        const UiLangEnv env = {
            [] { return g_world.uiState; }, [] { return g_world.territory; },
            [] { return g_world.homeRegion; }, [] { return g_world.gameMaster; },
            [] { return g_world.userLanguage; }};
        UiLangSetEnv(&env);
        UiLangTestReset();
        const uint32_t listener = FrameCreate(0, 0, 0, Listener, nullptr);
        FrameRegisterMsg(listener, FRAME_MSG_LANGUAGE);
        FrameRegisterMsg(listener, PREF_MSG_VALUE);
        CallLogClear();
    }
    void TearDown() override {
        UiLangSetEnv(nullptr);
        UiLangTestReset();
        UiFixture::TearDown();
    }

    UiTestPrefs m_prefs;
};

// The rules, case by case: {state, territory, home region, game master} x
// {language, use} -> allowed and reason.
TEST_F(UiLanguage, CheckFollowsUseStateTerritoryAndHomeRegion) {
    struct Case {
        const char* name;
        unsigned state;
        uint32_t territory;
        int32_t home;
        bool gm;
        unsigned language, use;
        bool allowed;
        unsigned reason;
    };
    const Case cases[] = {
        {"7 for the interface, before login", 10, 0, 0, false, 7, 0, false, UI_LANG_REFUSED_USE},
        {"7 for the interface, game master", 3, 0, 5, true, 7, 0, false, UI_LANG_REFUSED_USE},
        {"7 for the interface, home 5", 3, 0, 5, false, 7, 0, false, UI_LANG_REFUSED_USE},
        {"6 for the audio", 10, 0, 0, false, 6, 1, false, UI_LANG_REFUSED_USE},
        {"12 names no language", 10, 0, 0, false, 12, 0, true, 0},
        {"before login, territory 5: German", 10, 5, 0, false, 3, 0, false, UI_LANG_REFUSED},
        {"before login, territory 5: 7 audio", 1, 5, 0, false, 7, 1, true, 0},
        {"before login, territory 6: English audio", 1, 6, 0, false, 0, 1, true, 0},
        {"before login, territory 2: German", 10, 2, 0, false, 3, 0, true, 0},
        {"after login, home 5: English audio", 3, 0, 5, false, 0, 1, true, 0},
        {"after login, home 5: German audio", 3, 0, 5, false, 3, 1, false, UI_LANG_REFUSED_REGION},
        {"after login, home 6: German interface", 3, 0, 6, false, 3, 0, false,
         UI_LANG_REFUSED_REGION},
        {"after login, home 5: game master", 3, 0, 5, true, 3, 1, true, 0},
        {"after login, home 2: 7 audio", 3, 0, 2, false, 7, 1, false, UI_LANG_REFUSED_CHS},
        {"after login, home 2: French", 3, 0, 2, false, 2, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_world.uiState = c.state;
        g_world.territory = c.territory;
        g_world.homeRegion = c.home;
        g_world.gameMaster = c.gm;
        unsigned reason = 99;
        EXPECT_EQ(UiLanguageCheck(c.language, c.use, &reason), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(reason, c.reason);
        }
    }
}

// Mission 13's manifest marked current in the mission client's cache, as
// the server's value equal to the cache's marks it; and whether it still is.
void MarkMissionCurrent() {
    uint8_t record[144] = {};
    const uint32_t words[] = {420, 1, 13, 0};
    std::memcpy(record, words, sizeof words);
    MissionCliOnMsg420(record, nullptr);
}
bool MissionCurrent() {
    bool current = false;
    MissionCliManifestCacheValue(13, &current);
    return current;
}

// Applying the interface language stores it, tells the text service, the
// mission client (whose manifest cache starts its mask again) and the
// frames; the same language again does nothing.
TEST_F(UiLanguage, ApplyChangesEverythingOnceAndTheSameLanguageNothing) {
    MissionCliTestReset();
    MarkMissionCurrent();
    UiLanguageApply(3, 0);
    EXPECT_EQ(UiLanguageGet(0), 3u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_LANGUAGE), 3u);
    EXPECT_EQ(TextGetLanguage(), 3u);
    const std::vector<std::string> first = {"pref:10=3", "language:3/0"};
    EXPECT_EQ(g_seen, first);
    EXPECT_FALSE(MissionCurrent());

    g_seen.clear();
    MarkMissionCurrent();
    UiLanguageApply(3, 0);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_TRUE(MissionCurrent());

    UiLanguageApply(7, 1);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_LANGUAGE_AUDIO), 7u);
    EXPECT_EQ(TextGetLanguage(), 3u);
    EXPECT_EQ(g_seen, std::vector<std::string>{"pref:11=7"});
    EXPECT_FALSE(MissionCurrent());
    MissionCliTestReset();
    EXPECT_ASSERT(UiLanguageApply(18, 0), "language < LANGUAGES");
}

// The language key: with German the default, English and German swap as an
// override; neither the saved language nor the preferences move, and the
// key's release restores the saved language.
TEST_F(UiLanguage, ToggleSwapsEnglishAndTheDefaultAndLeavesPreferencesAlone) {
    g_world.userLanguage = 3;
    EXPECT_EQ(UiLanguagePickDefault(), 3u);
    UiLanguageApply(0, 0);
    g_seen.clear();

    UiLanguageToggleDefault();
    EXPECT_EQ(UiLanguageGetEffective(0), 3u);
    EXPECT_EQ(UiLanguageGet(0), 0u);
    EXPECT_EQ(TextGetLanguage(), 3u);
    UiLanguageToggleDefault();
    EXPECT_EQ(UiLanguageGetEffective(0), 0u);
    EXPECT_EQ(TextGetLanguage(), 0u);
    const std::vector<std::string> swaps = {"language:3/1", "language:0/1"};
    EXPECT_EQ(g_seen, swaps);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_LANGUAGE), 0u);

    // Held: German shows; released: the saved English comes back.
    UiLanguageApply(3, 0);
    UiLanguageToggleDefault();
    EXPECT_EQ(UiLanguageGetEffective(0), 0u);
    g_seen.clear();
    UiLanguageRestore();
    EXPECT_EQ(UiLanguageGetEffective(0), 3u);
    EXPECT_EQ(TextGetLanguage(), 3u);
    EXPECT_EQ(g_seen, std::vector<std::string>{"language:3/1"});
    EXPECT_EQ(PrefGetValue(PREF_VALUE_LANGUAGE), 3u);
}

// A target the rules refuse is no override.
TEST_F(UiLanguage, ARefusedTargetLeavesTheLanguage) {
    UiLanguageApply(0, 0);
    g_world.territory = 5;  // before login only Chinese simplified
    UiLanguageToggleOverride(3, 0, 0);
    EXPECT_EQ(UiLanguageGetEffective(0), 0u);
    EXPECT_ASSERT(UiLanguageToggleOverride(18, 0, 0), "ValidateLanguage(primaryLanguage)");
}

// The default: the user's language when allowed, else the first of 0-10;
// the audio language follows when it has audio, else the fallback.
TEST_F(UiLanguage, ApplyDefaultPicksInterfaceAndMatchingAudio) {
    const struct {
        const char* name;
        int user;
        unsigned interface, audio;
    } cases[] = {
        {"German user", 3, 3, 3},
        {"Japanese user: no Japanese audio", 8, 8, 0},
        {"simplified Chinese user: not an interface language", 7, 0, 0},
        {"Polish user", 9, 9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UiLangTestReset();
        g_world.userLanguage = c.user;
        UiLanguageApplyDefault();
        EXPECT_EQ(UiLanguageGet(0), c.interface);
        EXPECT_EQ(UiLanguageGet(1), c.audio);
        EXPECT_EQ(PrefGetValue(PREF_VALUE_LANGUAGE_AUDIO), c.audio);
    }
}

}  // namespace
