#include "engine/map/sound/mapsound.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sound/sndtest.h"

#include "base/rtl/file.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace mapsoundtest {

// The dependency list "wind", "water", "lap", "a", "b", "c", "d", "e".
constexpr char16_t kNameList[] = u"wind\0water\0lap\0a\0b\0c\0d\0e\0";
const std::u16string kTextNames(kNameList, std::size(kNameList));  // the list's own end as its second zero

// The sounds the regions play: the same eight as files of the test
// archive, ids 0x9001 on.
std::u16string Name(unsigned i) {
    char16_t path[4];
    FileMakeArchivePathId(0x9001 + i, path);
    return path;
}
std::u16string PlayNames() {
    std::u16string list;
    for (unsigned i = 0; i < 8; ++i)
        list += Name(i) + u'\0';
    return list + u'\0';
}
const std::u16string kNames = PlayNames();
constexpr int NONE = 0xFFFF;

struct Region {
    int blend, dominant;
    double x, y;
    long inner, outer, middle;
};

std::string Payload(int blendDefault, int dominantDefault, const std::vector<Region>& regions,
                    const std::string& extra = "") {
    std::string json = R"({"op": "sound", "defaults": [)" + std::to_string(blendDefault) + ", " +
                       std::to_string(dominantDefault) + R"(], "regions": [)";
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        // Python's JSON reads Infinity.
        auto number = [](double v) {
            char text[40];
            std::snprintf(text, sizeof text, "%.9g", v);
            return std::isinf(v) ? std::string("Infinity") : std::string(text);
        };
        json += (i ? ", [" : "[") + std::to_string(r.blend) + ", " + std::to_string(r.dominant) + ", " +
                number(r.x) + ", " + number(r.y) + ", " + std::to_string(r.inner) + ", " +
                std::to_string(r.outer) + ", " + std::to_string(r.middle) + "]";
    }
    return TestRunReference("tools/dataset/mapgen.py", json + "]" + extra + "}");
}

CMapSound* Load(const std::string& payload, const char16_t* names = kNames.c_str()) {
    return MapSoundLoad(unsigned(payload.size()), payload.data(), names);
}

// What the null device holds of the sound a set entry plays.
const SndNullSound& Played(HSound sound) {
    const SndNullSound* s = SndTestGetSound(sound);
    EXPECT_TRUE(s);
    static const SndNullSound none{};
    return s ? *s : none;
}

const MapSoundEntry* Entry(const MapSoundSet& set, int key) {
    for (const MapSoundEntry& entry : set.entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

class MapSound : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_archive.Open());
        SndTestReset();
        for (unsigned i = 0; i < 8; ++i)
            SndTestPutSound(Name(i).c_str());
    }
    void TearDown() override {
        for (CMapSound* sound : m_sounds)
            MapSoundDestroy(sound);
        for (const char16_t* name : {u"wind", u"water", u"lap", u"a", u"b", u"c", u"d", u"e"})
            EXPECT_EQ(MapSoundNameReferences(name), 0u) << "a name outlived its objects";
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(MapSoundNameReferences(Name(i).c_str()), 0u) << "a name outlived its objects";
        SndTestReset();
    }
    CMapSound* Keep(CMapSound* sound) {
        if (sound)
            m_sounds.push_back(sound);
        return sound;
    }
    std::vector<CMapSound*> m_sounds;
    TestArchive m_archive;
};

TEST_F(MapSound, TheChunkKeepsRegionsThatPassTheRadiusRule) {
    const double inf = INFINITY;
    CMapSound* sound = Keep(Load(Payload(0, 2, {
        {3, NONE, 10, 20, 100, 300, 200},    // kept
        {4, 5, 0, 0, 0, 300, 200},           // inner 0
        {4, 5, 0, 0, 250, 300, 200},         // inner above middle
        {4, 5, 0, 0, 100, 300, 400},         // middle above outer
        {NONE, 6, 5, 5, 100, 100, 100},      // all equal: kept
        {4, 5, inf, 0, 100, 300, 200},       // a centre that is no place
    }), kTextNames.c_str()));
    ASSERT_TRUE(sound);
    EXPECT_EQ(std::u16string(sound->blendDefault), u"wind");
    EXPECT_EQ(std::u16string(sound->dominantDefault), u"lap");
    ASSERT_EQ(sound->regions.Count(), 2u);
    const MapSoundRegion& first = sound->regions[0];
    EXPECT_EQ(std::u16string(first.blendName), u"a");
    EXPECT_FALSE(first.dominantName);
    EXPECT_EQ(first.x, 10.0f);
    EXPECT_EQ(first.y, 20.0f);
    EXPECT_EQ(first.inner2, 10000.0f);
    EXPECT_EQ(first.middle2, 40000.0f);
    EXPECT_EQ(first.outer2, 90000.0f);
    EXPECT_FALSE(sound->regions[1].blendName);
    EXPECT_EQ(std::u16string(sound->regions[1].dominantName), u"d");

    // Names are shared by every object, without regard to case.
    const std::u16string upper(u"WIND\0x\0\0", 8);
    CMapSound* other = Keep(Load(Payload(0, NONE, {}), upper.c_str()));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->blendDefault, sound->blendDefault);
    EXPECT_EQ(MapSoundNameReferences(u"Wind"), 2u);
    MapSoundDestroy(other);
    m_sounds.pop_back();
    EXPECT_EQ(MapSoundNameReferences(u"wind"), 1u);
}

TEST_F(MapSound, BadPayloadsFailTheLoad) {
    const std::vector<Region> one{{3, NONE, 0, 0, 100, 300, 200}};
    const std::string good = Payload(0, NONE, one);
    struct Case {
        const char* what;
        std::string payload;
    } cases[] = {
        {"version 1", Payload(0, NONE, one, R"(, "version": 1)")},
        {"another signature", Payload(0, NONE, one, R"(, "signature": 1)")},
        {"no end tag", Payload(0, NONE, one, R"(, "end": false)")},
        {"a default past the names", Payload(8, NONE, one)},
        {"a region's name past the names", Payload(0, NONE, {{3, 8, 0, 0, 100, 300, 200}})},
        {"a region cut short", good.substr(0, good.size() - 10)},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Keep(Load(c.payload)));
    }
    // Without a list every index but "none" names nothing.
    EXPECT_FALSE(Keep(Load(good, nullptr)));
    EXPECT_TRUE(Keep(Load(Payload(NONE, NONE, {{NONE, NONE, 0, 0, 100, 300, 200}}), nullptr)));
}

// Blend weights by distance, the default topping them up to 1, volumes
// weight / max(sum, 1).
TEST_F(MapSound, BlendVolumesFollowTheDistanceAndTheDefaultTopsThemUp) {
    // a at the origin; b with the same radii further right.
    CMapSound* sound = Keep(Load(Payload(0, NONE, {{3, NONE, 0, 0, 100, 200, 150},
                                                   {4, NONE, 1000, 0, 100, 200, 150}})));
    ASSERT_TRUE(sound);
    struct Case {
        const char* what;
        float x;
        float a, wind;  // volumes; < 0: not in the set
    } cases[] = {
        {"at the inner radius", 100, 1.0f, -1},
        {"inside", 50, 1.0f, -1},
        {"halfway in area", std::sqrt(25000.0f), 0.5f, 0.5f},
        {"at the outer radius: weight 0, still there", 200, 0.0f, 1.0f},
        {"out of range", 201, -1, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapSoundUpdate(sound, {c.x, 0});
        const MapSoundEntry* a = Entry(sound->blend, 0);
        const MapSoundEntry* wind = Entry(sound->blend, -1);
        ASSERT_EQ(a != nullptr, c.a >= 0);
        ASSERT_EQ(wind != nullptr, c.wind >= 0);
        if (a) {
            EXPECT_NEAR(Played(a->sound).volume, c.a, 1e-5f);
            EXPECT_EQ(Played(a->sound).flags, MAP_SOUND_BLEND_FLAGS);
        }
        if (wind) {
            EXPECT_NEAR(Played(wind->sound).volume, c.wind, 1e-5f);
        }
        EXPECT_FALSE(Entry(sound->blend, 1));
    }
    // Leaving range stopped a's sound with the long fade.
    EXPECT_EQ(SndGetState().plays, 2u);  // a once, the wind once
    EXPECT_FALSE(Played(1).live);
    EXPECT_EQ(Played(1).stopFadeMs, MAP_SOUND_STOP_FADE_MS);
}

TEST_F(MapSound, OverlappingRegionsShareTheVolumeWithoutTheDefault) {
    // Radii 100 and 200: weight (40000 - d^2) / 30000; 0.8 at d^2 = 16000
    // and 0.6 at d^2 = 22000, from the listener at the origin.
    CMapSound* sound = Keep(Load(Payload(0, NONE, {{3, NONE, std::sqrt(16000.0), 0, 100, 200, 150},
                                                   {4, NONE, 0, std::sqrt(22000.0), 100, 200, 150}})));
    ASSERT_TRUE(sound);
    MapSoundUpdate(sound, {0, 0});
    ASSERT_EQ(sound->blend.entries.Count(), 2u);
    EXPECT_FALSE(Entry(sound->blend, -1));
    EXPECT_NEAR(Played(Entry(sound->blend, 0)->sound).volume, 0.8f / 1.4f, 1e-5f);
    EXPECT_NEAR(Played(Entry(sound->blend, 1)->sound).volume, 0.6f / 1.4f, 1e-5f);
}

TEST_F(MapSound, AtMostFourBlendSoundsPlay) {
    std::vector<Region> five;
    for (int i = 0; i < 5; ++i)
        five.push_back({3 + i, NONE, 10.0 * (i + 1) + 100, 0, 100, 400, 200});  // weights fall with i
    CMapSound* sound = Keep(Load(Payload(NONE, NONE, five)));
    ASSERT_TRUE(sound);
    for (int round = 0; round < 2; ++round) {
        MapSoundUpdate(sound, {0, 0});
        EXPECT_EQ(sound->blend.entries.Count(), MAP_SOUND_SET_PLAYING);
        EXPECT_FALSE(Entry(sound->blend, 4)) << "the weakest is dropped";
    }
    EXPECT_EQ(SndGetState().plays, 4u);  // the fifth never started; no one restarted
    for (HSound h = 1; h <= 4; ++h)
        EXPECT_TRUE(Played(h).live);
}

// The dominant region's own sound inside its middle radius; between middle
// and outer its default fades in; outside every region the default alone.
TEST_F(MapSound, TheDominantDefaultFadesBetweenMiddleAndOuter) {
    CMapSound* sound = Keep(Load(Payload(NONE, 2, {{NONE, 1, 0, 0, 100, 400, 200}})));
    ASSERT_TRUE(sound);
    struct Case {
        float x;
        int key;  // the one entry the set keeps
        float volume;
    } cases[] = {
        {50, 0, 1.0f},
        {100, 0, 1.0f},
        {150, 0, (40000.0f - 22500.0f) / 30000.0f},
        {200, 0, 0.0f},
        {300, -1, (90000.0f - 40000.0f) / 120000.0f},
        {400, -1, 1.0f},
        {500, -1, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        MapSoundUpdate(sound, {c.x, 0});
        ASSERT_EQ(sound->dominant.entries.Count(), 1u);
        const MapSoundEntry& entry = sound->dominant.entries[0];
        EXPECT_EQ(entry.key, c.key);
        EXPECT_EQ(Played(entry.sound).flags, MAP_SOUND_DOMINANT_FLAGS);
        EXPECT_NEAR(Played(entry.sound).volume, c.volume, 1e-5f);
        EXPECT_EQ(std::u16string(Played(entry.sound).name), Name(c.key < 0 ? 2 : 1));
    }
    EXPECT_EQ(SndGetState().plays, 2u);  // the region's sound, then the default once
}

// Lowest class first (inside inner, inside middle, beyond), then the
// nearest, the later of equally near ones.
TEST_F(MapSound, TheDominantRegionIsTheMostRelevantOne) {
    struct Case {
        const char* what;
        std::vector<Region> regions;
        int chosen;
    } cases[] = {
        {"inner beats a nearer middle", {{NONE, 3, 300, 0, 100, 1000, 990}, {NONE, 4, 50, 0, 10, 500, 400}}, 1},
        {"middle beats a nearer outer", {{NONE, 3, 50, 0, 10, 500, 20}, {NONE, 4, 300, 0, 10, 1000, 900}}, 1},
        {"the nearer of one class", {{NONE, 3, 60, 0, 100, 1000, 500}, {NONE, 4, 70, 0, 100, 1000, 500}}, 0},
        {"the later of equal ones", {{NONE, 3, 60, 0, 100, 1000, 500}, {NONE, 4, -60, 0, 100, 1000, 500}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMapSound* sound = Keep(Load(Payload(NONE, NONE, c.regions)));
        ASSERT_TRUE(sound);
        MapSoundUpdate(sound, {0, 0});
        ASSERT_EQ(sound->dominant.entries.Count(), 1u);
        EXPECT_EQ(sound->dominant.entries[0].key, c.chosen);
    }
}

TEST_F(MapSound, APauseEmptiesTheDominantSetAndTheNextUpdateRestartsIt) {
    CMapSound* sound = Keep(Load(Payload(0, NONE, {{NONE, 1, 0, 0, 100, 400, 200}})));
    ASSERT_TRUE(sound);
    MapSoundUpdate(sound, {0, 0});
    const HSound wind = Entry(sound->blend, -1)->sound, water = Entry(sound->dominant, 0)->sound;
    MapSoundSetEnabled(sound, false, true);
    EXPECT_EQ(sound->dominant.entries.Count(), 0u);
    EXPECT_FALSE(Played(water).live);
    EXPECT_EQ(Played(water).stopFadeMs, MAP_SOUND_DISABLE_FADE_MS);
    MapSoundUpdate(sound, {0, 0});
    EXPECT_EQ(sound->dominant.entries.Count(), 0u);
    EXPECT_TRUE(Played(wind).live);  // the blend set plays on
    MapSoundSetEnabled(sound, true, true);
    EXPECT_EQ(sound->dominant.entries.Count(), 0u);
    MapSoundUpdate(sound, {0, 0});
    ASSERT_TRUE(Entry(sound->dominant, 0));
    const HSound again = Entry(sound->dominant, 0)->sound;
    EXPECT_NE(again, water);
    EXPECT_TRUE(Played(again).live);
    EXPECT_EQ(Entry(sound->blend, -1)->sound, wind);
}

// A sound that cannot start stays silent for good but keeps its share.
TEST_F(MapSound, AFailedSoundIsNeverRetriedAndStillCounts) {
    // a reaches far; b only near (300, 0).
    CMapSound* sound = Keep(Load(Payload(NONE, NONE, {{3, NONE, 0, 0, 1000, 2000, 1500},
                                                      {4, NONE, 300, 0, 100, 150, 120}})));
    ASSERT_TRUE(sound);
    SndTestSetPlayFails(true);
    MapSoundUpdate(sound, {0, 0});
    SndTestSetPlayFails(false);
    ASSERT_EQ(sound->blend.entries.Count(), 1u);
    EXPECT_TRUE(sound->blend.entries[0].failed);
    // Both at weight 1: b starts, a is not tried again and halves b.
    MapSoundUpdate(sound, {250, 0});
    MapSoundUpdate(sound, {250, 0});
    EXPECT_EQ(SndGetState().plays, 2u);
    EXPECT_EQ(Entry(sound->blend, 0)->sound, 0u);
    ASSERT_TRUE(Entry(sound->blend, 1)->sound);
    EXPECT_NEAR(Played(Entry(sound->blend, 1)->sound).volume, 0.5f, 1e-5f);
}

TEST_F(MapSound, DestroyStopsWhatPlays) {
    CMapSound* sound = Load(Payload(0, 2, {{3, 1, 0, 0, 100, 200, 150}}));
    ASSERT_TRUE(sound);
    MapSoundUpdate(sound, {0, 0});
    EXPECT_EQ(SndGetState().plays, 2u);
    MapSoundDestroy(sound);
    for (HSound h = 1; h <= 2; ++h)
        EXPECT_FALSE(Played(h).live);
}

}  // namespace mapsoundtest
