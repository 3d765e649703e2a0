/*
 * Exercises the preferences through their public functions, with the outside world replaced by a
 * recording environment. Captureless callbacks write clock, timers, messages and uploads into a
 * World reached through g_world, and a test moves World::now by hand and calls RunTimers to let
 * flushes happen. The environment has to be installed before PrefLoad, and PrefLoad has to run
 * before the getters and setters. Many blob tests follow one path: change preferences, build the
 * blob, reset the server preferences, load the blob and compare. Blobs of older versions are
 * written out byte by byte, so they pin down the stored layouts independently of the current
 * writer.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "qv/const/constkey.h"
#include "qv/pref/pref.h"
#include "testing/scratchfolder.h"
#include "testing/testing.h"

namespace {

// What the preferences did to the world, recorded by the fake environment.
struct World {
    // Milliseconds on a clock that stands still until a test moves it, so the flush tests can
    // check the exact millisecond a write becomes due.
    uint32_t now = 1000;
    bool playback = false;
    // True makes PrefLoad start from the local defaults instead of a profile. Tests that want a
    // profile read back have to clear it before loading.
    bool resetLocal = true;
    int userLanguage = 3;
    uint32_t caps = 0x8100, memory = 64u << 20;
    // One entry per location: adding a timer for a location that already has one replaces its due
    // time.
    std::map<unsigned, uint32_t> timers;  // location -> due time
    std::vector<std::pair<uint32_t, uint32_t>> msgs;  // {message, id}
    std::vector<uint8_t> accountUpload, characterSent;
    unsigned uploads = 0;
    // Owns the characters PrefEnv::localPath points to. After assigning it, call Install again,
    // because the assignment can move the buffer and leave the installed pointer stale.
    std::u16string localPath;
    std::vector<uint32_t> remap;  // the last key table handed on
};
// The environment's entries are plain function pointers, so the lambdas cannot capture anything
// and find their World here. It has to be set while the fake environment is installed.
World* g_world;

PrefEnv FakeEnv() {
    PrefEnv env = PrefGetEnv();
    env.broadcast = [](uint32_t msgId, void* msg) {
        // Each of the four message structs begins with its uint32_t id, so the first word can be
        // read without knowing which message it is.
        g_world->msgs.push_back({msgId, *static_cast<uint32_t*>(msg)});
    };
    env.timeGetMs = [] { return g_world->now; };
    env.isPlayback = [] { return int(g_world->playback); };
    env.timerAdd = [](float seconds, unsigned loc) {
        // Seconds become milliseconds rounded to nearest: 3.0 s at time 1000 is due at 4000. The
        // sum may wrap; RunTimers compares in a way that allows for it.
        g_world->timers[loc] = g_world->now + uint32_t(seconds * 1000.0f + 0.5f);
    };
    env.timerRemove = [](unsigned loc) { g_world->timers.erase(loc); };
    env.uploadAccount = [](unsigned bytes, const void* data) {
        auto* p = static_cast<const uint8_t*>(data);
        g_world->accountUpload.assign(p, p + bytes);
        ++g_world->uploads;
    };
    env.sendCharacter = [](unsigned bytes, const void* data) {
        auto* p = static_cast<const uint8_t*>(data);
        g_world->characterSent.assign(p, p + bytes);
    };
    env.setKeyRemapTable = [](unsigned count, const uint32_t* keys) {
        g_world->remap.assign(keys, keys + count);
    };
    env.homeRegion = [] { return 0u; };
    env.userLanguage = [] { return g_world->userLanguage; };
    env.resetLocal = [] { return g_world->resetLocal; };
    env.adapterInfo = [](uint32_t* caps, uint32_t* memory) {
        *caps = g_world->caps;
        *memory = g_world->memory;
    };
    env.localPath = g_world->localPath.c_str();
    return env;
}

class PrefFixture : public ::testing::Test {
protected:
    // The order matters: FakeEnv reads g_world and the path's buffer, so both are set before
    // Install. PrefLoad is left to the test, which lets it change the adapter figures or the
    // profile path first.
    void SetUp() override {
        g_world = &m_world;
        m_world.localPath = m_scratch.File("prefs.ini");
        PrefTestReset();
        Install();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        // The default environment goes back in before g_world becomes null, since the fake
        // callbacks dereference that pointer.
        PrefSetEnv(nullptr);
        PrefTestReset();
        g_world = nullptr;
    }
    // Rebuilds the whole table from m_world. The table is a member so that the pointer handed to
    // PrefSetEnv stays valid until TearDown.
    void Install() {
        m_env = FakeEnv();
        PrefSetEnv(&m_env);
    }
    void Load() {
        PrefLoad();
        // Drops whatever loading broadcast, so message counts in a test start from its own first
        // change.
        m_world.msgs.clear();
    }
    // Runs every flush timer due by now, as the event context would.
    void RunTimers() {
        for (auto it = m_world.timers.begin(); it != m_world.timers.end();) {
            // The signed difference keeps the comparison right across a wrap of the clock: with
            // now 0x10 and a due time of 0xfffffff0 the difference is 0x20, which counts as due.
            if (int32_t(m_world.now - it->second) >= 0) {
                unsigned loc = it->first;
                // The timer is one-shot, so its entry goes before its procedure runs. Were it
                // erased afterwards, a timer the procedure sets for the same location would be
                // lost; insertions into a map leave the iterator valid.
                it = m_world.timers.erase(it);
                PrefFlushTimer(loc);
            } else {
                ++it;
            }
        }
    }
    // Encodes the current state of a location without flushing it. Comparing two such blobs is the
    // tests' short way of comparing everything that location stores.
    std::vector<uint8_t> Blob(unsigned location) {
        uint8_t buf[4096];
        unsigned n = PrefDataBuild(location, buf, sizeof buf);
        return std::vector<uint8_t>(buf, buf + n);
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    World m_world;
    CScratchFolder m_scratch{"qv-pref"};
    PrefEnv m_env{};
    LogQueueNode* m_log = nullptr;
};

using PrefApi = PrefFixture;

TEST_F(PrefApi, DefaultsFollowTheTables) {
    Load();
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_UI_SCALE), 0);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_SHADER_QUALITY), 3);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SCREEN_SIZE_X), 1024u);
    EXPECT_EQ(PrefGetValue(7), 50u);
    EXPECT_EQ(PrefGetValue(3), 18u);
    EXPECT_EQ(PrefGetValue(4), 7u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_VOL_MASTER), 100u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_LANGUAGE), 3u);
    EXPECT_EQ(PrefGetFlag(18), 1u);
    EXPECT_EQ(PrefGetFlag(11), 1u);
    EXPECT_EQ(PrefGetFlag(49), 0u);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_WINDOWED), 1u);
    EXPECT_TRUE(PrefIsWindowVisible(0));
    EXPECT_FALSE(PrefIsWindowVisible(51));
    EXPECT_EQ(std::memcmp(PrefGetKeys(), ConstKeyGetDefaults(), KEYS * 4), 0);
    // A mapped value's default is its first pair: client 1, stored 0.
    EXPECT_EQ(PrefGetValue(PREF_VALUE_AUTO_TOURN_PARTY_SORT), 1u);
    EXPECT_EQ(PrefGetStoredValue(PREF_VALUE_AUTO_TOURN_PARTY_SORT), 0u);
    for (unsigned id = 0; id < PREF_WINDOWS; ++id)
        EXPECT_TRUE(PrefIsWindowDefault(id)) << id;
}

TEST_F(PrefApi, GettersAndSettersAssertOnBadUse) {
    // Has to come before Load: this is the state in which the getter must assert. The second
    // argument is matched against the text of the failed condition, so renaming a parameter or
    // variable in such a condition means changing it here too.
    EXPECT_ASSERT(PrefGetFlag(0), "s_initialized");
    Load();
    EXPECT_ASSERT(PrefGetFlag(PREF_FLAGS), "pref < PREF_FLAGS");
    EXPECT_ASSERT(PrefGetValue(PREF_VALUES), "pref < PREF_VALUES");
    EXPECT_ASSERT(PrefGetString(PREF_STRINGS), "pref < PREF_STRINGS");
    PrefWindow w;
    EXPECT_ASSERT(PrefGetWindow(PREF_WINDOWS, &w), "pref < PREF_WINDOWS");
    EXPECT_ASSERT(PrefSetString(0, nullptr), "string");
    EXPECT_ASSERT(PrefSetKeys(3, PrefGetKeys()), "count == KEYS");
}

// Values set by a client: clamps and mappings, with the stored value in the
// broadcast.
TEST_F(PrefApi, SetValueClampsAndBroadcasts) {
    struct Case {
        unsigned id;
        uint32_t in, out;
        bool logged;
    } cases[] = {
        {PREF_VALUE_VOL_MUSIC, 150, 0, true},    // out of range gives the lower bound
        {PREF_VALUE_VOL_MUSIC, 100, 100, false},
        {PREF_VALUE_SCREEN_SIZE_X, 600, 640, false},
        {PREF_VALUE_SCREEN_SIZE_X, 4000, 4000, false},
        {PREF_VALUE_LANGUAGE, 7, 0, true},
        {PREF_VALUE_LANGUAGE, 12, 3, true},       // the user language
        {PREF_VALUE_LANGUAGE, 17, 17, false},
        {PREF_VALUE_LANGUAGE_AUDIO, 6, 3, true},
        {PREF_VALUE_LANGUAGE_AUDIO, 7, 7, false},
        {PREF_VALUE_VOL_MASTER, 500, 500, false},  // no bounds
        {PREF_VALUE_CAMERA_FOV, 40, 50, false},    // unchecked: clamped silently
        {PREF_VALUE_CLOCK_MODE, 3, 0, true},
    };
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id * 1000 + c.in);
        m_world.msgs.clear();
        // The result is dropped on purpose. Reading takes out the entries of earlier cases;
        // otherwise the line logged for volume 150 would still be found when volume 100, which
        // must log nothing, is checked.
        TestLogRead(m_log);
        PrefSetValue(c.id, c.in);
        EXPECT_EQ(PrefGetValue(c.id), c.out);
        ASSERT_EQ(m_world.msgs.size(), 1u);
        EXPECT_EQ(m_world.msgs[0].first, PREF_MSG_VALUE);
        EXPECT_EQ(m_world.msgs[0].second, c.id);
        EXPECT_EQ(Logged(u"Pref: Client value out of range"), c.logged);
    }
    // An audio language outside the rule with a user language outside it too.
    m_world.userLanguage = 9;
    // Language 6 is not accepted for audio, and neither is the user language 9 that would replace
    // it, so the result is 0. In the table above the same 6 gave 3, because the user language was
    // then 3.
    PrefSetValue(PREF_VALUE_LANGUAGE_AUDIO, 6);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_LANGUAGE_AUDIO), 0u);
}

TEST_F(PrefApi, MappedValuesKeepTheirStoredForm) {
    Load();
    // Defaults: each value's first pair.
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SKILL_LIST_VIEW_MODE), 2u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SKILL_LIST_FILTER_RARITY), 2u);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SKILL_LIST_SORT_METHOD), 0u);
    // The two forms are swapped for this preference: client 0 is stored as 1, client 1 as 0. A
    // setter that stored the client form unchanged would fail here.
    PrefSetValue(PREF_VALUE_AUTO_TOURN_PARTY_SORT, 0);
    EXPECT_EQ(PrefGetStoredValue(PREF_VALUE_AUTO_TOURN_PARTY_SORT), 1u);
    PrefSetValue(PREF_VALUE_SKILL_LIST_SORT_METHOD, 4);
    EXPECT_EQ(PrefGetStoredValue(PREF_VALUE_SKILL_LIST_SORT_METHOD), 3u);
    // A mapped value without a pair has no stored form, so it asserts instead of being clamped.
    // The old value has to survive, which the next line checks.
    EXPECT_ASSERT(PrefSetValue(PREF_VALUE_SKILL_LIST_VIEW_MODE, 9), "mappingPtr != mappingTerm");
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SKILL_LIST_VIEW_MODE), 2u);  // unchanged
}

TEST_F(PrefApi, EnumFlagStringAndWindowSetters) {
    Load();
    // A table value that is not found selects index 0, and that is not the default: index 0 holds
    // -1, while the default setting reads as 0. An index out of range in the profile is treated
    // differently and gives the default, see RoundTripAndEditedFiles.
    PrefSetEnum(PREF_ENUM_UI_SCALE, 5);  // unknown: index 0
    EXPECT_EQ(PrefGetEnumIndex(PREF_ENUM_UI_SCALE), 0u);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_UI_SCALE), -1);
    ASSERT_EQ(m_world.msgs.size(), 1u);
    EXPECT_EQ(m_world.msgs[0].first, PREF_MSG_ENUM);

    m_world.msgs.clear();
    PrefSetFlag(18, 2);  // 1 -> 2: the same truth value, nothing happens
    EXPECT_EQ(PrefGetFlag(18), 1u);
    EXPECT_TRUE(m_world.msgs.empty());
    PrefSetFlag(18, 0);
    EXPECT_EQ(m_world.msgs.size(), 1u);

    m_world.msgs.clear();
    PrefSetString(PREF_STRING_EMAIL, u"a@b.example");
    // The two strings compare differently. The address ignores case, so the first spelling stays;
    // the slot order respects case, so "AB" replaces "ab".
    PrefSetString(PREF_STRING_EMAIL, u"A@B.EXAMPLE");  // case-insensitive: unchanged
    EXPECT_EQ(std::u16string(PrefGetString(PREF_STRING_EMAIL)), u"a@b.example");
    PrefSetString(PREF_STRING_SLOT_ORDER, u"ab");
    PrefSetString(PREF_STRING_SLOT_ORDER, u"AB");
    EXPECT_EQ(std::u16string(PrefGetString(PREF_STRING_SLOT_ORDER)), u"AB");
    EXPECT_TRUE(m_world.msgs.empty());

    // 255 characters are kept as 254: the record's count byte holds the
    // characters and the terminator.
    std::u16string longText(300, u'x');
    PrefSetString(PREF_STRING_SLOT_ORDER, longText.c_str());
    EXPECT_EQ(std::u16string(PrefGetString(PREF_STRING_SLOT_ORDER)).size(), 254u);

    PrefWindow w = {0x4 | 1, {10, 20, 110, 220}};
    PrefSetWindow(5, &w);
    EXPECT_FALSE(PrefIsWindowDefault(5));
    PrefSetWindowVisible(5, false);
    EXPECT_FALSE(PrefIsWindowVisible(5));
    PrefResetWindow(5);
    EXPECT_TRUE(PrefIsWindowDefault(5));
    // One message each for setting, hiding and resetting the window. The string changes since the
    // last clear add nothing, as strings are not broadcast.
    EXPECT_EQ(m_world.msgs.size(), 3u);

    // The level goes up, down and up again, so that anything left over from the previous level
    // would show in what is read back.
    PrefSetChatFilterLevel(2);
    EXPECT_EQ(PrefGetChatFilterLevel(), 2u);
    PrefSetChatFilterLevel(0);
    EXPECT_EQ(PrefGetChatFilterLevel(), 0u);
    PrefSetChatFilterLevel(1);
    EXPECT_EQ(PrefGetChatFilterLevel(), 1u);
}

TEST_F(PrefApi, PlacementConvertsBothWays) {
    Load();
    // Four different edges make the reordering visible: edges 0 and 2 keep their places, while 1
    // and 3 trade theirs, giving coordinates 1, 4, 3, 2. The anchors carry no visible bit; it
    // comes from window 0 itself, which is visible by default.
    PrefPlacement p = {0x2 | 0x8 | 0x10, {1, 2, 3, 4}};
    PrefWindow w;
    PrefWindowFromPlacement(0, &p, &w);
    EXPECT_EQ(w.flags, 1u | 0x4 | 0x10 | 0x8);  // visible bit kept
    EXPECT_EQ(w.coords[0], 1);
    EXPECT_EQ(w.coords[3], 2);
    EXPECT_EQ(w.coords[2], 3);
    EXPECT_EQ(w.coords[1], 4);
    PrefPlacement back;
    PrefWindowToPlacement(&w, &back);
    EXPECT_EQ(back.anchors, p.anchors);
    EXPECT_EQ(std::memcmp(back.edges, p.edges, sizeof p.edges), 0);
}

TEST_F(PrefApi, GraphicsDetection) {
    // Neighbouring rows differ in few inputs, to show which one tips a result. With caps 0x808100
    // and 64 MiB, lowering m20 from 1 to 0 turns post-processing off and changes nothing else.
    // Texture LOD follows memory: 2 at 8 MiB, 1 at 16, 0 from 32 up.
    struct Case {
        uint32_t caps, mib, m20, m21;
        PrefGraphicsDefaults out;  // reflections, terrain, shadow, post, lod, filtering
    } cases[] = {
        {0, 8, 1, 1, {0, 1, 1, 0, 2, 0}},
        {0x100, 16, 1, 0, {0, 2, 1, 0, 1, 0}},
        {0x100, 32, 0, 0, {1, 1, 1, 0, 0, 0}},
        {0x8100, 33, 1, 1, {2, 3, 2, 0, 0, 0}},
        {0x808100, 64, 1, 2, {3, 3, 2, 1, 0, 0}},
        {0x808100, 64, 0, 2, {3, 3, 2, 0, 0, 0}},
        {0x808100, 16, 2, 0, {0, 2, 1, 0, 1, 1}},  // filtering needs no memory
        {0x8100, 64, 2, 2, {3, 3, 2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mib);
        PrefGraphicsDefaults out;
        PrefDetectGraphicsFrom(c.caps, c.mib << 20, c.m20, c.m21, &out);
        EXPECT_EQ(out.reflections, c.out.reflections);
        EXPECT_EQ(out.terrainQuality, c.out.terrainQuality);
        EXPECT_EQ(out.shadowQuality, c.out.shadowQuality);
        EXPECT_EQ(out.postProcess, c.out.postProcess);
        EXPECT_EQ(out.textureLod, c.out.textureLod);
        EXPECT_EQ(out.textureFiltering, c.out.textureFiltering);
    }
    // Rounded to the nearest MiB: 8.5 MiB counts as 9.
    PrefGraphicsDefaults out;
    // 0x80000 is half a MiB, the smallest excess that rounds up. 9 MiB gives LOD 1, where exactly
    // 8 gave 2 in the table.
    PrefDetectGraphicsFrom(0, (8u << 20) + 0x80000, 1, 1, &out);
    EXPECT_EQ(out.textureLod, 1u);
    // The local defaults take the adapter's figures.
    m_world.caps = 0x100;
    // Both figures have to be in place before Load, because the local defaults are worked out
    // while loading.
    m_world.memory = 8u << 20;
    Load();
    EXPECT_EQ(PrefGetValue(PREF_VALUE_TEXTURE_LOD), 2u);
    EXPECT_EQ(PrefGetEnumIndex(PREF_ENUM_TERRAIN_QUALITY), 1u);
}

// ---- flush timing

using PrefFlushTiming = PrefFixture;

TEST_F(PrefFlushTiming, BurstsAreWrittenAfterTheirFirstChange) {
    struct Step {
        uint32_t at;  // ms after the start
        char kind;    // 'v' ordinary account change, 'w' account window change
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint32_t writtenAt;
    } cases[] = {
        {"two ordinary changes 2 s apart", {{0, 'v'}, {2000, 'v'}}, 3000},
        {"window then ordinary", {{0, 'w'}, {1000, 'v'}}, 3000},
        {"window alone", {{0, 'w'}}, 30000},
        {"ordinary then window", {{0, 'v'}, {2500, 'w'}}, 3000},
        {"ordinary, window, ordinary", {{0, 'v'}, {1000, 'w'}, {2000, 'v'}}, 3000},
        {"windows 20 s apart", {{0, 'w'}, {20000, 'w'}}, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh module and a fresh World. The new World has an empty
        // path, so the path is set again before Install takes its pointer. g_world stays valid
        // because m_world is assigned to, not replaced by another object.
        PrefTestReset();
        m_world = World{};
        m_world.localPath = m_scratch.File("prefs.ini");
        Install();
        Load();
        const uint32_t start = m_world.now;
        unsigned toggle = 0;
        for (const Step& s : c.steps) {
            m_world.now = start + s.at;
            // The clock moves first and due timers run before the change is made, as they would in
            // the client. A flush that came too early would be counted in uploads and fail the
            // check for 0 below.
            RunTimers();
            if (s.kind == 'v') {
                // The running count makes each step a real change: clock mode starts at 0 and
                // takes 1, then 2, or 1 and then 0 when a window step lies between. The window
                // branch varies its first coordinate for the same reason.
                PrefSetValue(PREF_VALUE_CLOCK_MODE, ++toggle % 3);
            } else {
                PrefWindow w = {0x4, {float(++toggle), 0, 50, 50}};
                PrefSetWindow(3, &w);
            }
        }
        ASSERT_EQ(m_world.timers.count(PREF_LOCATION_ACCT), 1u);
        // Checked one millisecond before the due time and again exactly at it, so a delay wrong in
        // either direction fails.
        m_world.now = start + c.writtenAt - 1;
        RunTimers();
        EXPECT_EQ(m_world.uploads, 0u);
        m_world.now = start + c.writtenAt;
        RunTimers();
        EXPECT_EQ(m_world.uploads, 1u);
        EXPECT_TRUE(m_world.timers.empty());
    }
}

TEST_F(PrefFlushTiming, PlaybackWritesNothing) {
    Load();
    m_world.playback = true;
    // The volume is kept on this computer and the clock mode with the account, so both kinds of
    // location are covered. The explicit PrefFlush afterwards shows that playback blocks the write
    // itself and not just the timer.
    PrefSetValue(PREF_VALUE_VOL_MUSIC, 10);
    PrefSetValue(PREF_VALUE_CLOCK_MODE, 1);
    EXPECT_TRUE(m_world.timers.empty());
    PrefFlush();
    EXPECT_FALSE(std::filesystem::exists(m_scratch.HostFile("prefs.ini")));
}

TEST_F(PrefFlushTiming, FailedLocalWriteKeepsTheDirtyBit) {
    Load();
    m_world.localPath = m_scratch.File("missing/prefs.ini");  // no such folder
    Install();
    PrefSetValue(PREF_VALUE_VOL_MUSIC, 10);
    m_world.now += 3000;
    RunTimers();
    EXPECT_TRUE(Logged(u"Failed to write preferences file to archive."));
    // The next change (or exit) writes again, now to a folder that exists.
    m_world.localPath = m_scratch.File("prefs.ini");
    Install();
    // No preference has changed since the failed write and its timer is used up, so only a dirty
    // mark that survived the failure can make this flush write the file.
    PrefFlush();
    EXPECT_TRUE(TestAwait([&] { return std::filesystem::exists(m_scratch.HostFile("prefs.ini")); }));
}

// ---- the local profile

using PrefLocal = PrefFixture;

TEST_F(PrefLocal, RoundTripAndEditedFiles) {
    Load();
    PrefSetValue(PREF_VALUE_VOL_MUSIC, 33);
    PrefSetEnum(PREF_ENUM_UI_SCALE, 2);
    PrefSetFlag(PREF_FLAG_WINDOWED, 0);
    PrefSetString(PREF_STRING_EMAIL, u"me@here.example");
    // Changed but not expected back: after the reload it reads 0, its default, because the profile
    // holds local preferences alone.
    PrefSetValue(PREF_VALUE_CLOCK_MODE, 2);  // account: not in the profile
    ASSERT_TRUE(PrefSaveLocal());

    PrefTestReset();
    m_world.resetLocal = false;
    Install();
    // The written file is waited for. Each attempt resets the module first, because a second
    // PrefLoad on loaded preferences would not show that the file is read afresh; the attempts end
    // once the saved 33 appears.
    ASSERT_TRUE(TestAwait([&] {
        PrefTestReset();
        PrefLoad();
        return PrefGetValue(PREF_VALUE_VOL_MUSIC) == 33;
    }));
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_UI_SCALE), 2);
    EXPECT_EQ(PrefGetFlag(PREF_FLAG_WINDOWED), 0u);
    EXPECT_EQ(std::u16string(PrefGetString(PREF_STRING_EMAIL)), u"me@here.example");
    EXPECT_EQ(PrefGetValue(PREF_VALUE_CLOCK_MODE), 0u);

    // A file the user edited: out-of-range numbers are bounded.
    FILE* f = std::fopen(m_scratch.HostFile("edited.ini").c_str(), "wb");
    ASSERT_TRUE(f);
    // One good entry stands among the bad ones, to show that bounding one key does not disturb the
    // others. VolMusic and ScreenSizeX end as they do through the setter: 150 becomes 0 and 600
    // becomes 640.
    std::fputs("[Prefs]\nVolMusic=150\nUiScale=9\nShaderQuality=1\nScreenSizeX=600\n", f);
    std::fclose(f);
    m_world.localPath = m_scratch.File("edited.ini");
    Install();
    PrefTestReset();
    PrefLoad();
    EXPECT_EQ(PrefGetValue(PREF_VALUE_VOL_MUSIC), 0u);
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_UI_SCALE), 0);  // the default index
    EXPECT_EQ(PrefGetEnum(PREF_ENUM_SHADER_QUALITY), 1);
    EXPECT_EQ(PrefGetValue(PREF_VALUE_SCREEN_SIZE_X), 640u);
}

// ---- server blobs

using PrefBlob = PrefFixture;

TEST_F(PrefBlob, WidthCodes) {
    // A field is 4, 8, 16 or 32 bits for codes 0 to 3, and its top bit has to stay clear below the
    // widest. So 7 fits 4 bits but 8 already takes 8 bits, 128 takes 16, and 65535 takes 32.
    const uint32_t values[][2] = {{0, 0},   {7, 0},     {8, 1},     {127, 1},  {128, 2},
                                  {32767, 2}, {65535, 3}, {70000, 3}, {~0u, 3}};
    for (const auto& v : values)
        EXPECT_EQ(PrefValueWidthCode(v[0]), v[1]) << v[0];
}

// Changes a little of everything of the account and the character.
void ChangeServerPrefs() {
    PrefSetFlag(0, 1);
    PrefSetFlag(18, 0);
    PrefSetFlag(12, 0);  // character
    // PrefSetKeys takes the whole table, so the current one is copied and edited. Command 297 does
    // not fit in a byte, which forces the 'K' section with its 16-bit entries instead of the 8-bit
    // 'k'.
    uint32_t keys[KEYS];
    std::memcpy(keys, PrefGetKeys(), sizeof keys);
    keys[3] = 297;  // key 3 does command 297
    keys[21] = 21;  // Space keeps its own meaning
    PrefSetKeys(KEYS, keys);
    PrefSetString(PREF_STRING_SLOT_ORDER, std::u16string(255, u'q').c_str());
    PrefSetValue(PREF_VALUE_AUTO_TOURN_PARTY_SORT, 0);
    PrefSetValue(PREF_VALUE_CLOCK_MODE, 2);
    // 70000 needs the widest field, width code 3; the 200 below takes code 2 and the small values
    // above take code 0, so one blob mixes several widths.
    PrefSetValue(29, 70000);  // Vote
    PrefSetValue(3, 200);
    PrefWindow a = {0x4 | 0x8 | 1, {10, -20, 60, 100}};  // short pairs
    PrefWindow b = {0x10 | 0x20, {1500, 900, 400, 300}};   // long pairs
    PrefWindow c = {0, {-5, 7, 30, 40}};                   // neither anchor
    PrefSetWindow(4, &a);
    PrefSetWindow(60, &b);
    PrefSetWindow(61, &c);
    PrefWindow d = {0x8 | 1, {0, 5, 0, 9}};
    PrefSetWindow(93, &d);  // character
}

TEST_F(PrefBlob, RoundTripPerSection) {
    Load();
    ChangeServerPrefs();
    std::vector<uint8_t> account = Blob(PREF_LOCATION_ACCT);
    std::vector<uint8_t> character = Blob(PREF_LOCATION_CHAR);
    EXPECT_EQ(ByteLoadLe16(account.data()), 8u);
    EXPECT_EQ(ByteLoadLe16(character.data()), 5u);
    EXPECT_LE(account.size(), size_t(PREF_ACCOUNT_MAX_BYTES));
    EXPECT_LE(character.size(), size_t(PREF_CHARACTER_MAX_BYTES));

    // Puts the defaults back so that what is read below can only have come from the blobs. Flag 0
    // reading 0 confirms the reset before the load.
    PrefResetServer();
    EXPECT_EQ(PrefGetFlag(0), 0u);
    ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, unsigned(account.size()), account.data()));
    PrefLoadCharacter(unsigned(character.size()), character.data());
    // Building again from the loaded state has to give the same bytes, which also covers
    // preferences not checked one by one below.
    EXPECT_EQ(Blob(PREF_LOCATION_ACCT), account);
    EXPECT_EQ(Blob(PREF_LOCATION_CHAR), character);
    EXPECT_EQ(PrefGetFlag(0), 1u);
    EXPECT_EQ(PrefGetFlag(12), 0u);
    EXPECT_EQ(PrefGetKeys()[3], 297u);
    EXPECT_EQ(PrefGetKeys()[21], 21u);
    EXPECT_EQ(std::u16string(PrefGetString(PREF_STRING_SLOT_ORDER)), std::u16string(254, u'q'));
    EXPECT_EQ(PrefGetValue(PREF_VALUE_AUTO_TOURN_PARTY_SORT), 0u);
    EXPECT_EQ(PrefGetValue(29), 70000u);
    EXPECT_EQ(PrefGetValue(3), 200u);
    PrefWindow w;
    PrefGetWindow(4, &w);
    EXPECT_EQ(w.flags, 0x4u | 0x8 | 1);
    EXPECT_EQ(w.coords[0], 10);
    EXPECT_EQ(w.coords[1], -20);
    EXPECT_EQ(w.coords[2], 60);
    EXPECT_EQ(w.coords[3], 100);
    PrefGetWindow(60, &w);
    EXPECT_EQ(w.coords[0], 1500);
    EXPECT_EQ(w.coords[2], 400);
    PrefGetWindow(61, &w);
    EXPECT_EQ(w.coords[0], -5);
    EXPECT_EQ(w.coords[2], 30);
    PrefGetWindow(93, &w);
    EXPECT_EQ(w.flags, 0x8u | 1);
    EXPECT_EQ(w.coords[3], 9);
    // Loading marks nothing dirty: what came from a server is not sent back.
    m_world.uploads = 0;
    // 30 s covers the longer of the two flush delays. The setters at the start had armed timers as
    // well, so a count of 0 also means that none of those changes is still waiting to be uploaded.
    m_world.now += 30000;
    RunTimers();
    EXPECT_EQ(m_world.uploads, 0u);
}

TEST_F(PrefBlob, WindowsWithBit2AreLeftToTheirDefaults) {
    Load();
    // Bit 0x2 does not survive the blob. Flags 0x7 come back as the window's default, whereas
    // 0x12, which has 0x10 instead of 0x4, comes back as 0x10 with the window still changed.
    PrefWindow w = {0x3 | 0x4, {1, 2, 3, 4}};
    PrefSetWindow(10, &w);
    std::vector<uint8_t> blob = Blob(PREF_LOCATION_ACCT);
    PrefResetServer();
    ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, unsigned(blob.size()), blob.data()));
    EXPECT_TRUE(PrefIsWindowDefault(10));
    w = {0x2 | 0x10, {1, 2, 3, 4}};
    PrefSetWindow(10, &w);
    blob = Blob(PREF_LOCATION_ACCT);
    PrefResetServer();
    ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, unsigned(blob.size()), blob.data()));
    PrefGetWindow(10, &w);
    EXPECT_EQ(w.flags, 0x10u);
}

// The skill list's sort method travels in its stored form: client 3 as 7,
// 4 as 3, and back.
TEST_F(PrefBlob, SortMethodTravelsInItsStoredForm) {
    Load();
    const uint32_t cases[][2] = {{3, 7}, {4, 3}, {7, 6}, {2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        // Trace for client 3: it is stored as 7. A loader that took the 7 for the client form
        // would read back 7 and then store 6, failing both checks after the load. The pair 2 and 2
        // covers a value whose forms agree.
        PrefSetValue(PREF_VALUE_SKILL_LIST_SORT_METHOD, c[0]);
        EXPECT_EQ(PrefGetStoredValue(PREF_VALUE_SKILL_LIST_SORT_METHOD), c[1]);
        const std::vector<uint8_t> blob = Blob(PREF_LOCATION_ACCT);
        PrefResetServer();
        EXPECT_EQ(PrefGetValue(PREF_VALUE_SKILL_LIST_SORT_METHOD), 0u);
        ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, unsigned(blob.size()), blob.data()));
        EXPECT_EQ(PrefGetValue(PREF_VALUE_SKILL_LIST_SORT_METHOD), c[0]);
        EXPECT_EQ(Blob(PREF_LOCATION_ACCT), blob);
    }
}

TEST_F(PrefBlob, IgnoredAndRefusedBlobs) {
    Load();
    // A single byte cannot hold the 16-bit version. The next array is complete but names version
    // 9, newer than the 8 this code writes.
    const uint8_t one[] = {8};
    const uint8_t newer[] = {9, 0};
    EXPECT_FALSE(PrefDataLoad(PREF_LOCATION_ACCT, 0, nullptr));
    EXPECT_FALSE(PrefDataLoad(PREF_LOCATION_ACCT, 1, one));
    EXPECT_FALSE(PrefDataLoad(PREF_LOCATION_ACCT, 2, newer));
    const uint8_t version0[] = {0, 0, 'f'};
    EXPECT_FALSE(PrefDataLoad(PREF_LOCATION_ACCT, 3, version0));
    // A flag whose key belongs to the other location is ignored: key 36 is
    // a character flag's.
    uint8_t blob[] = {8, 0, 'f', 11, 0, 5, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0};
    // The section is 11 bytes: a byte count of 5, five presence bytes and five value bytes. Key 36
    // is byte 4, bit 4, hence 0x10 in the last presence byte. Its value bit is 0, so if the entry
    // were applied flag 11 would drop from its default 1.
    ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, sizeof blob, blob));
    EXPECT_EQ(PrefGetFlag(11), 1u);
    uint8_t charBlob[] = {5, 0, 'f', 11, 0, 5, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0};
    ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_CHAR, sizeof charBlob, charBlob));
    EXPECT_EQ(PrefGetFlag(11), 0u);
    // A section longer than the blob: refused, nothing applied.
    uint8_t past[] = {5, 0, 'f', 11, 0, 5, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x10, 'x', 40, 0, 1};
    // The 'f' section in front is sound and would turn flag 11 on. The flag staying 0 shows that
    // section lengths are checked before anything is applied.
    EXPECT_FALSE(PrefDataLoad(PREF_LOCATION_CHAR, sizeof past, past));
    EXPECT_EQ(PrefGetFlag(11), 0u);
    EXPECT_TRUE(Logged(u"Pref: refused a damaged preference record"));
    // An unknown section is skipped by its length.
    uint8_t unknown[] = {5, 0, 'x', 1, 0, 7, 'f', 11, 0, 5, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x10};
    EXPECT_TRUE(PrefDataLoad(PREF_LOCATION_CHAR, sizeof unknown, unknown));
    EXPECT_EQ(PrefGetFlag(11), 1u);
    // A key entry beyond the table ends reading; entries before it stay.
    uint8_t keys[] = {8, 0, 'K', 10, 0, 2, 0, 4, 0, 199, 0, 200, 0, 5, 0,
                      'f', 9, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(PrefDataLoad(PREF_LOCATION_ACCT, sizeof keys, keys));
    EXPECT_EQ(PrefGetKeys()[4], 199u);
}

// Entry k of the key table is what key k stands for: itself, no default
// (116) or a command. A table stored when entries named a key per action
// binds keys to other keys; it gives way to the defaults.
TEST_F(PrefBlob, KeyTablesOfTheOlderMeaningAreReset) {
    Load();
    uint32_t keys[KEYS];
    std::memcpy(keys, PrefGetKeys(), sizeof keys);
    // A marker the stored tables below do not mention, or bind otherwise. Finding the default in
    // entry 5 afterwards proves that the whole table was replaced, not just the entries in the
    // blob.
    keys[5] = 240;
    PrefSetKeys(KEYS, keys);
    // Key 3 standing for key 69, key 21 for 128 (now its default).
    const uint8_t older[] = {8, 0, 'K', 10, 0, 2, 0, 3, 0, 69, 0, 21, 0, 128, 0};
    EXPECT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, sizeof older, older));
    EXPECT_EQ(std::memcmp(PrefGetKeys(), ConstKeyGetDefaults(), KEYS * 4), 0);
    EXPECT_TRUE(Logged(u"Pref: key bindings stored in an older meaning; the defaults replace them"));
    // The defaults also have to reach the input side through setKeyRemapTable, or the keys would
    // go on acting by the old table. The load still counts as successful, since the record itself
    // is sound.
    EXPECT_EQ(m_world.remap, std::vector<uint32_t>(ConstKeyGetDefaults(), ConstKeyGetDefaults() + KEYS));
    // The same in the 8-bit form, and a code past the commands.
    const uint8_t small[] = {8, 0, 'k', 3, 0, 1, 5, 44};
    PrefSetKeys(KEYS, keys);
    EXPECT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, sizeof small, small));
    EXPECT_EQ(PrefGetKeys()[5], ConstKeyGetDefaults()[5]);
    // 42 + 1 * 256 is 298, one more than the 297 that ChangeServerPrefs stores and gets back.
    const uint8_t past[] = {8, 0, 'K', 6, 0, 1, 0, 6, 0, 42, 1};  // key 6 -> 298
    PrefSetKeys(KEYS, keys);
    EXPECT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, sizeof past, past));
    EXPECT_EQ(PrefGetKeys()[5], ConstKeyGetDefaults()[5]);
}

// Every cut of a blob is either refused with nothing applied or ends on a
// section boundary, where what it holds is applied.
TEST_F(PrefBlob, TruncationAtEveryByte) {
    Load();
    ChangeServerPrefs();
    for (unsigned loc : {PREF_LOCATION_ACCT, PREF_LOCATION_CHAR}) {
        const std::vector<uint8_t> full = Blob(loc);
        // Section boundaries of the full blob.
        std::vector<size_t> bounds = {2};
        // Walks the sections by their headers: one tag byte and a 16-bit little-endian length,
        // then the contents. Offset 2, right after the version, counts as a boundary too, so a
        // blob holding just its version loads successfully.
        for (size_t at = 2; at < full.size();) {
            at += 3 + ByteLoadLe16(&full[at + 1]);
            bounds.push_back(at);
        }
        ASSERT_EQ(bounds.back(), full.size());
        for (size_t cut = 0; cut < full.size(); ++cut) {
            SCOPED_TRACE(loc * 10000 + cut);
            // Each cut starts from the defaults, so nothing applied by an earlier cut can hide or
            // imitate a change by this one.
            PrefResetServer();
            const std::vector<uint8_t> before = Blob(loc);
            bool boundary = std::find(bounds.begin(), bounds.end(), cut) != bounds.end();
            EXPECT_EQ(PrefDataLoad(loc, unsigned(cut), full.data()), boundary);
            if (!boundary) {
                EXPECT_EQ(Blob(loc), before);
            }
        }
    }
}

// Old records, built by hand, are upgraded and read.
TEST_F(PrefBlob, AccountUpgrades) {
    Load();
    // Flag keys 3 to 5 are flags 23, 47 and 22 (key 6 is a character flag's).
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        // A key5 of 0 means that the record has no key section, and entry 5 must then keep what it
        // had before the load.
        uint32_t flag23, flag47, flag22, key5;
    } cases[] = {
        {"version 1", {1, 0, 'f', 0x08, 0x00, 'k', 1, 5, 142}, 1, 0, 0, 142},
        {"version 1, other bits", {1, 0, 'f', 0x30, 0x00}, 0, 1, 1, 0},
        {"version 2", {2, 0, 'f', 0x78, 0x00, 0x10, 0x00, 'k', 1, 5, 143}, 0, 1, 0, 143},
        {"version 3", {3, 0, 'f', 2, 0x78, 0x00, 0x20, 0x00}, 0, 0, 1, 0},
    };
    // Version 1 has 16 value bits: 0x08 is bit 3, flag 23, and 0x30 is bits 4 and 5, flags 47 and
    // 22. Version 2 puts 16 presence bits in front: 0x78 names keys 3 to 6 and 0x10 sets key 4
    // alone. Version 3 adds a byte count before both masks. In 'k', the 1 counts the pairs and 5,
    // 142 is one of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrefResetServer();
        uint32_t before5 = PrefGetKeys()[5];
        ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, unsigned(c.blob.size()), c.blob.data()));
        EXPECT_EQ(PrefGetFlag(23), c.flag23);
        EXPECT_EQ(PrefGetFlag(47), c.flag47);
        EXPECT_EQ(PrefGetFlag(22), c.flag22);
        EXPECT_EQ(PrefGetKeys()[5], c.key5 ? c.key5 : before5);
    }
    // Version 3 windows gain lengths; windows 44 to 72 lose their visible bit.
    // Window 3 has key 44, window 44 key 23; both short pairs.
    // presence: byte 2 bit 7 = key 23, byte 5 bit 4 = key 44
    std::vector<uint8_t> v3 = {3, 0, 'w', 8, 0, 0, 0x80, 0, 0, 0x10, 0, 0, 0x61, 5, 10, 6, 20, 0x61, 7, 30, 8, 40};
    PrefResetServer();
    // Windows follow the presence bits in key order, not id order: key 23 comes first, so 5, 10,
    // 6, 20 belong to window 44 and 7, 30, 8, 40 to window 3. The first and third bytes of each
    // group become coordinates 0 and 1.
    ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, unsigned(v3.size()), v3.data()));
    PrefWindow w;
    PrefGetWindow(44, &w);
    EXPECT_EQ(w.flags, 0u);  // visible bit cleared
    EXPECT_EQ(w.coords[0], 5);
    EXPECT_EQ(w.coords[1], 6);
    PrefGetWindow(3, &w);
    EXPECT_EQ(w.flags, 1u);
    EXPECT_EQ(w.coords[0], 7);

    // Later versions name windows whose layout changed since.
    PrefWindow moved = {0x4, {1, 2, 3, 4}};
    // All five windows leave their defaults before the blob is built, so one found at its default
    // after loading was put back by the upgrade.
    for (unsigned id : {18u, 56u, 7u, 73u, 55u})
        PrefSetWindow(id, &moved);
    std::vector<uint8_t> current = Blob(PREF_LOCATION_ACCT);
    struct Restore {
        unsigned version;
        std::vector<unsigned> restored;
    } restores[] = {{4, {18, 56}}, {5, {7}}, {6, {73}}, {7, {55}}, {8, {}}};
    for (const Restore& r : restores) {
        SCOPED_TRACE(r.version);
        std::vector<uint8_t> old = current;
        // From version 4 on the account layout is read as the current one, so patching the low
        // version byte is enough to make an older record. Each version restores just its own
        // windows: loading version 4 resets 18 and 56, while 7, 73 and 55 keep their stored
        // placement.
        old[0] = uint8_t(r.version);
        PrefResetServer();
        ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_ACCT, unsigned(old.size()), old.data()));
        for (unsigned id : {18u, 56u, 7u, 73u, 55u}) {
            bool restored = std::find(r.restored.begin(), r.restored.end(), id) != r.restored.end();
            EXPECT_EQ(PrefIsWindowDefault(id), restored) << id;
        }
    }
}

TEST_F(PrefBlob, CharacterUpgrades) {
    Load();
    // Flag keys 3, 4, 5 are none of the character's; keys 6, 7 are flags 48,
    // 49; key 10 is flag 13. Old bits 0..2 become keys 3..5.
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        bool ok;
    } cases[] = {
        {"version 2", {2, 0, 0x07, 1, 2, 3, 4}, true},
        {"version 2 with an odd pair", {2, 0, 0x07, 1}, false},
        {"version 3", {3, 0, 'f', 0x38, 0x00, 'k', 1, 1, 2}, true},
        {"version 4", {4, 0, 'f', 0xc0, 0x04, 0x40, 0x00, 'k', 0, 'w', 1, 94, 0x61, 1, 2, 3, 4},
         true},
        {"version 4 unknown tag", {4, 0, 'z'}, false},
        {"version 1", {1, 0, 'f', 0, 0}, false},
    };
    // Version 2 has no tags: a byte of flag bits, then key pairs to the end, so 0x07 followed by a
    // lone 1 leaves a pair incomplete. Version 1 is refused here although the account accepts its
    // own version 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrefResetServer();
        EXPECT_EQ(PrefDataLoad(PREF_LOCATION_CHAR, unsigned(c.blob.size()), c.blob.data()), c.ok);
    }
    // Version 4: keys 6, 7 and 10 present, key 6 set -> flag 48 on, 49 and 13 off.
    PrefResetServer();
    const uint8_t v4[] = {4, 0, 'f', 0xc0, 0x04, 0x40, 0x00};
    // The presence mask is 0x04c0, bits 6, 7 and 10, and the value mask 0x0040 sets bit 6 alone.
    // Keys 7 and 10 are present with value 0, which stores an off and is not the same as being
    // absent.
    ASSERT_TRUE(PrefDataLoad(PREF_LOCATION_CHAR, sizeof v4, v4));
    EXPECT_EQ(PrefGetFlag(48), 1u);
    EXPECT_EQ(PrefGetFlag(49), 0u);
    EXPECT_EQ(PrefGetFlag(13), 0u);
}

// Old records cut inside a section or holding an unknown one are refused,
// with nothing applied.
TEST_F(PrefBlob, DamagedOldRecordsAreRefused) {
    Load();
    // The preferences are moved off their defaults first, so a refusal that reset them would show
    // as well as one that applied half a record. There is no reset between cases, because every
    // one of them has to leave both locations untouched.
    ChangeServerPrefs();
    struct Case {
        unsigned location;
        std::vector<uint8_t> blob;
    } cases[] = {
        {PREF_LOCATION_ACCT, {1, 0, 'f', 0x08}},
        {PREF_LOCATION_ACCT, {1, 0, 'k', 2, 5, 142}},
        {PREF_LOCATION_ACCT, {1, 0, 'k'}},
        {PREF_LOCATION_ACCT, {1, 0, 'z'}},
        {PREF_LOCATION_ACCT, {2, 0, 'f', 0x78, 0x00, 0x10}},
        {PREF_LOCATION_ACCT, {2, 0, 'k', 1, 5}},
        {PREF_LOCATION_ACCT, {2, 0, 'f', 0x78, 0x00, 0x10, 0x00, 'w'}},
        {PREF_LOCATION_ACCT, {3, 0, 'f', 2, 0x78}},
        {PREF_LOCATION_ACCT, {3, 0, 'w', 8, 0, 0, 0x80}},
        {PREF_LOCATION_ACCT, {3, 0, 'q'}},
        {PREF_LOCATION_CHAR, {3, 0, 'f', 0x38}},
        {PREF_LOCATION_CHAR, {3, 0, 'k', 2, 1}},
        {PREF_LOCATION_CHAR, {3, 0, 's'}},
        {PREF_LOCATION_CHAR, {4, 0, 'f', 0xc0, 0x04}},
        {PREF_LOCATION_CHAR, {4, 0, 'w', 1, 94, 0x01, 1}},
    };
    const std::vector<uint8_t> account = Blob(PREF_LOCATION_ACCT);
    const std::vector<uint8_t> character = Blob(PREF_LOCATION_CHAR);
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_FALSE(PrefDataLoad(c.location, unsigned(c.blob.size()), c.blob.data()));
        EXPECT_EQ(Blob(PREF_LOCATION_ACCT), account);
        EXPECT_EQ(Blob(PREF_LOCATION_CHAR), character);
    }
}

TEST_F(PrefBlob, FlushSendsTheBlobs) {
    Load();
    // Flag 12 belongs to the character and flag 0 to the account, so two timers fall due in the
    // same RunTimers call and each has to send its own blob.
    PrefSetFlag(12, 0);
    PrefSetFlag(0, 1);
    m_world.now += 3000;
    RunTimers();
    ASSERT_FALSE(m_world.accountUpload.empty());
    ASSERT_FALSE(m_world.characterSent.empty());
    EXPECT_EQ(m_world.accountUpload, Blob(PREF_LOCATION_ACCT));
    EXPECT_EQ(m_world.characterSent, Blob(PREF_LOCATION_CHAR));
}

}  // namespace
