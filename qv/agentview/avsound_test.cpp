// Agent sounds on the null sound device's record: footsteps by surface and
// profession from the model's list, equipment rattle by preset, impacts
// through the rate window, the bit choice, the table and the model keys,
// and the fixed sounds with their script values.
#include "qv/agentview/avsound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/sound/sndtest.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avtest.h"
#include "qv/agentview/avtrigger.h"
#include "testing/testing.h"

namespace {

// A JSON string of the archive pseudo path of a file id.
std::string JsonPseudoPath(uint32_t fileId) {
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    char out[32];
    std::snprintf(out, sizeof out, "\"\\u%04x\\u%04x\"", unsigned(path[0]), unsigned(path[1]));
    return out;
}

std::string Le32Hex(uint32_t v) {
    char out[9];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return out;
}

class AvSoundTest : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        SndTestReset();
        // The files whose sounds take script values: they must sound.
        for (const uint32_t id : {79085u, 175272u, 107746u, 601u, 602u, 78986u, 78970u, 301114u, 276806u}) {
            char16_t path[4];
            FileMakeArchivePathId(id, path);
            SndTestPutSound(path, 1, 2000);
        }
        AvTriggerResetClock();
        AvSoundInit();
    }
    void TearDown() override {
        AvSoundDestroy();
        for (HModel model : m_open)
            HandleClose(model);
        SndTestReset();
        m_archive.Close();
        AvViews::TearDown();
    }
    // A model listing sounds under keys: each name is an archive file id,
    // or a plain name when the id is 0.
    HModel Model(uint32_t fileId, const std::vector<std::pair<uint32_t, uint32_t>>& keyFiles,
                 const char* plainName = "step.wav") {
        std::vector<std::pair<uint32_t, uint32_t>> sorted = keyFiles;
        std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::string paths, records;
        for (size_t i = 0; i < sorted.size(); ++i) {
            paths += (i ? ", " : "") + (sorted[i].second ? JsonPseudoPath(sorted[i].second)
                                                         : std::string("\"") + plainName + "\"");
            records += (i ? ", \"" : "\"") + Le32Hex(uint32_t(i)) + Le32Hex(0) + Le32Hex(sorted[i].first) + "\"";
        }
        const std::string desc = R"({"skeleton": {"sequences": [{"id": 1, "end": 1000}], "sounds": {"records": [)" +
                                 records + R"(]}}, "soundPaths": [)" + paths + "]}";
        HModel model = ModelCreate(MdlTestPutArchive(fileId, MdlTestGenerate(desc)).c_str(), {0, 0, 0}, 0, nullptr);
        m_open.push_back(model);
        return model;
    }
    // The archive file ids played, in order, from the first sound on.
    static std::vector<uint32_t> Played(unsigned from = 1) {
        std::vector<uint32_t> ids;
        for (HSound h = from; const SndNullSound* s = SndTestGetSound(h); ++h)
            ids.push_back(ExtractArchiveFileId(s->name, nullptr));
        return ids;
    }
    static unsigned Plays() { return SndGetState().plays; }
    static const SndNullSound* Last() { return SndTestGetSound(HSound(SndGetState().plays)); }

    MdlTestArchive m_archive;
    std::vector<HModel> m_open;
};

constexpr uint32_t STEP_S1_P1_F0 = 0xD5197425, STEP_S1_P1_F1 = 0xD51974AF, STEP_S1_P2_F0 = 0xD5197636,
                   STEP_S1_P2_F1 = 0xD51976C0;

TEST_F(AvSoundTest, FootstepsPickTheKeyOfSurfaceProfessionAndFoot) {
    HModel model = Model(0x7001, {{STEP_S1_P1_F0, 501}, {STEP_S1_P1_F1, 502}, {STEP_S1_P2_F0, 503}, {STEP_S1_P2_F1, 504}});
    const struct {
        unsigned surface, profession, foot;
        uint32_t file;  // 0: silent
    } cases[] = {
        {1, 1, 0, 501}, {1, 1, 1, 502}, {1, 2, 1, 504},
        {1, 0, 0, 503},   // profession 0 walks as 2
        {13, 1, 0, 0},    // past the table
        {2, 1, 0, 0},     // a surface whose keys the model does not list
    };
    for (const auto& c : cases) {
        const unsigned before = Plays();
        AvSoundPlayFootstep(model, c.foot, c.profession, c.surface, {1, 2, 3}, true);
        if (!c.file) {
            EXPECT_EQ(Plays(), before) << c.surface << " " << c.profession << " " << c.foot;
            continue;
        }
        ASSERT_EQ(Plays(), before + 1) << c.surface << " " << c.profession << " " << c.foot;
        EXPECT_EQ(ExtractArchiveFileId(Last()->name, nullptr), c.file);
        EXPECT_EQ(Last()->flags, AV_SOUND_FLAGS_ONE_SHOT | AV_SOUND_FLAG_LOUD);
        EXPECT_EQ(Last()->position[2], 3.0f);
    }
    // Surface 12 walks on surface 2's keys; 13 on none.
    for (unsigned p = 1; p <= 10; ++p)
        for (unsigned f = 0; f < 2; ++f) {
            EXPECT_EQ(AvSoundFootstepKey(12, p, f), AvSoundFootstepKey(2, p, f));
            EXPECT_EQ(AvSoundFootstepKey(13, p, f), 0u);
        }
    EXPECT_ASSERT(AvSoundPlayFootstep(model, 0, 1, 0, {0, 0, 0}, false), "tileType");
}

// A name that is not an archive file is never played: a downloaded model
// must not make the client open a path of this machine.
TEST_F(AvSoundTest, AModelSoundThatIsNotAnArchiveFileIsSkippedAndLoggedOnce) {
    HModel model = Model(0x7002, {{STEP_S1_P1_F0, 0}}, "/etc/passwd");
    LogQueueNode* log = LogQueueOpen(0);
    AvSoundPlayFootstep(model, 0, 1, 1, {0, 0, 0}, false);
    AvSoundPlayFootstep(model, 0, 1, 1, {0, 0, 0}, false);
    EXPECT_EQ(Plays(), 0u);
    unsigned lines = 0;
    for (const auto& line : TestLogRead(log))
        lines += line.second.find(u"not an archive file") != std::u16string::npos;
    EXPECT_EQ(lines, 1u);
    LogQueueClose(log);
}

TEST_F(AvSoundTest, EquipmentRattlesByItsFirstFlagAndThePreset) {
    const struct {
        unsigned preset, group;
        uint32_t flags;
        bool loud;
        uint32_t file;  // 0: silent
    } cases[] = {
        {2, 1, 0x22, false, 230128},  // 0x20 before 0x2
        {2, 0, 0x22, false, 230139},
        {2, 1, 0x240, false, 230095},  // 0x200 before 0x40
        {2, 0, 0x40, true, 230073},
        {2, 0, 0x1, true, 0},         // none of the four
        {1, 0, 0x2, false, 0},        // others' rattle needs preset 2
        {1, 0, 0x2, true, 230040},
        {0, 0, 0x2, true, 0},
    };
    for (const auto& c : cases) {
        SndSetPreset(c.preset);
        const unsigned before = Plays();
        AvSoundPlayEquipment(c.group, c.flags, {0, 0, 0}, c.loud);
        ASSERT_EQ(Plays(), before + (c.file ? 1 : 0)) << c.preset << " " << c.flags;
        if (c.file)
            EXPECT_EQ(ExtractArchiveFileId(Last()->name, nullptr), c.file) << c.preset << " " << c.flags;
    }
}

// Sixteen impacts within the window make the crowd eligible, one in six by
// the random draws; twelve quiet seconds empty the window.
TEST_F(AvSoundTest, ManyImpactsBringTheCrowdAndQuietEmptiesTheWindow) {
    RandomSeed(0x1234, 0x5678);
    CRandom twin;
    twin.Seed(0x1234, 0x5678);
    constexpr uint32_t CROWD = 78953;  // class 3
    unsigned expected = 0;
    for (unsigned i = 1; i <= 40; ++i) {
        AvTriggerUpdate(0.1f);  // 4 s in all
        const unsigned before = Plays();
        AvSoundPlayImpact(nullptr, 3, 0x4, {0, 0, 0}, 0, false, false, false);
        const bool crowd = i >= 16 && twin.Unsigned() % 6 == 0;
        expected += crowd;
        ASSERT_EQ(Plays(), before + (crowd ? 2 : 1)) << "impact " << i;
        if (crowd)
            EXPECT_EQ(ExtractArchiveFileId(SndTestGetSound(before + 1)->name, nullptr), CROWD);
        EXPECT_EQ(ExtractArchiveFileId(Last()->name, nullptr), 78981u) << "class 3, bit 4";
    }
    EXPECT_GE(expected, 2u) << "the seed should let the crowd in a few times";
    AvTriggerUpdate(12.0f);
    const unsigned before = Plays();
    for (unsigned i = 0; i < 15; ++i)
        AvSoundPlayImpact(nullptr, 3, 0x4, {0, 0, 0}, 0, false, false, false);
    EXPECT_EQ(Plays(), before + 15) << "an emptied window lets no crowd in";
}

// Old slots leave the window as it slides: impacts spread over more than
// six seconds never add up to the crowd.
TEST_F(AvSoundTest, TheWindowCountsOnlyItsLastSixSeconds) {
    for (unsigned i = 0; i < 60; ++i) {
        AvTriggerUpdate(0.5f);  // 2 a slot: never above 8 in the window
        AvSoundPlayImpact(nullptr, 3, 0x4, {0, 0, 0}, 0, false, false, false);
    }
    EXPECT_EQ(Plays(), 60u);
}

TEST_F(AvSoundTest, ImpactsChooseOneSetBitEvenly) {
    RandomSeed(0x9, 0x77);
    std::map<uint32_t, unsigned> files;
    for (unsigned i = 0; i < 600; ++i)
        AvSoundPlayImpact(nullptr, 1, 0x0A, {0, 0, 0}, 0, false, false, false);  // class 1: no crowd
    for (uint32_t id : Played())
        ++files[id];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NEAR(files[87269], 300, 60) << "bit 2";
    EXPECT_NEAR(files[79828], 300, 60) << "bit 8";
    EXPECT_ASSERT(AvSoundPlayImpact(nullptr, 1, 0, {0, 0, 0}, 0, false, false, false), "targets");
}

// Classes 1-7 read the table, 8-14 their default file; class 0 asks the
// attacker's model by the bit's two keys, then the fallback key, then
// class 3's table. The sound is scripted, detached, strong and killed as
// asked; a class past the table is logged and silent.
TEST_F(AvSoundTest, ImpactFilesComeFromTheTableTheDefaultsOrTheAttackersModel) {
    HModel second = Model(0x7003, {{0x314AC299, 601}});   // bit 1's second key
    HModel fallback = Model(0x7004, {{0x371374D6, 602}});
    HModel none = Model(0x7005, {{0x1, 603}});
    const struct {
        HModel model;
        unsigned soundClass;
        uint32_t bit;
        uint32_t file;
    } cases[] = {
        {nullptr, 7, 0x200, 79085}, {nullptr, 4, 0x10, 175272}, {nullptr, 9, 0x1, 107746},
        {second, 0, 0x1, 601},      {fallback, 0, 0x8, 602},    {none, 0, 0x8, 78986},
        {nullptr, 0, 0x2, 78970},
    };
    for (const auto& c : cases) {
        AvSoundPlayImpact(c.model, c.soundClass, c.bit, {5, 6, 7}, 2000, true, true, true);
        const SndNullSound* s = Last();
        EXPECT_EQ(ExtractArchiveFileId(s->name, nullptr), c.file) << c.soundClass << " " << c.bit;
        EXPECT_EQ(s->flags, AV_SOUND_FLAGS_SCRIPTED | AV_SOUND_FLAG_LOUD);
        EXPECT_EQ(s->value, 2000.0f);
        EXPECT_TRUE(s->detached);
        ASSERT_EQ(s->varCount, 2u);
        EXPECT_EQ(s->varIds[0], 0xD2064289u);
        EXPECT_EQ(s->varIds[1], 0xD204D98Eu);
    }
    AvSoundPlayImpact(nullptr, 5, 0x1, {0, 0, 0}, 0, false, false, false);
    EXPECT_EQ(Last()->varCount, 0u) << "neither strong nor killed";

    LogQueueNode* log = LogQueueOpen(0);
    const unsigned before = Plays();
    AvSoundPlayImpact(nullptr, 15, 0x1, {0, 0, 0}, 0, false, false, false);
    EXPECT_EQ(Plays(), before);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"sound class 15"));
    LogQueueClose(log);
}

TEST_F(AvSoundTest, DamageTypesMapToSoundClasses) {
    const uint32_t classes[14] = {3, 3, 3, 9, 12, 13, 8, 10, 14, 3, 3, 11, 3, 10};
    for (uint32_t type = 0; type < 14; ++type)
        EXPECT_EQ(AvSoundClassOfType(type), classes[type]) << type;
    EXPECT_EQ(AvSoundClassOfType(999), 3u);
}

TEST_F(AvSoundTest, FixedSoundsCarryTheirScriptValues) {
    AvSoundPlayApproach(0.25f, {0, 0, 0}, {100, 200, -300}, false);
    const SndNullSound* s = Last();
    EXPECT_EQ(ExtractArchiveFileId(s->name, nullptr), 301114u);
    EXPECT_FLOAT_EQ(s->position[0], 90);
    EXPECT_FLOAT_EQ(s->position[2], -270);
    EXPECT_EQ(s->flags, AV_SOUND_FLAGS_SCRIPTED);
    ASSERT_EQ(s->varCount, 1u);
    EXPECT_EQ(s->varIds[0], 0xF604410Cu);
    EXPECT_EQ(s->varValues[0], 100.0f) << "never below 100";
    EXPECT_TRUE(s->detached);
    AvSoundPlayApproach(0.72f, {0, 0, 0}, {1, 0, 0}, true);
    EXPECT_EQ(Last()->varValues[0], 500.0f) << "milliseconds past 0.22 s";

    AvSoundPlayDamageTone(3.5f, 0x90, 7.25f, {0, 0, 0}, false);
    s = Last();
    EXPECT_EQ(ExtractArchiveFileId(s->name, nullptr), 276806u);
    ASSERT_EQ(s->varCount, 3u);
    EXPECT_EQ(s->varValues[0], 3.5f);
    EXPECT_EQ(s->varValues[1], 7.25f);
    EXPECT_EQ(s->varIds[2], 0x590BC668u);
    EXPECT_EQ(s->varValues[2], 7.0f) << "the flags' highest bit";

    AvSoundPlayEffect(0, {0, 0, 0}, true);
    EXPECT_EQ(ExtractArchiveFileId(Last()->name, nullptr), 230194u);
    EXPECT_EQ(Last()->flags, AV_SOUND_FLAGS_ONE_SHOT | AV_SOUND_FLAG_LOUD);
    EXPECT_ASSERT(AvSoundPlayEffect(1, {0, 0, 0}, true), "effect < SOUND_EFFECTS");
    // One-shots (0x41) play without a handle.
    EXPECT_EQ(AvSoundPlayFile(91607, {0, 0, 0}, false), 0u);
    EXPECT_EQ(ExtractArchiveFileId(Last()->name, nullptr), 91607u);

    HModel model = Model(0x7006, {{0x3282286F, 701}});  // event 5: the swing
    EXPECT_EQ(AvSoundPlayModelEvent(model, AV_SOUND_EVENT_SWING, {0, 0, 0}, false), 0u);
    EXPECT_EQ(ExtractArchiveFileId(Last()->name, nullptr), 701u);
    const unsigned plays = Plays();
    EXPECT_EQ(AvSoundPlayModelEvent(model, 2, {0, 0, 0}, false), 0u);
    EXPECT_EQ(AvSoundPlayModelEvent(nullptr, 2, {0, 0, 0}, false), 0u);
    EXPECT_EQ(Plays(), plays) << "nothing to play";
}

}  // namespace

namespace {

// A footstep trigger of a character: the ground's surface (the ground
// without a map, water when wading), its profession, the foot; loud for the
// controlled character.
TEST_F(AvSoundTest, AFootstepTriggerPlaysTheSurfacesStep) {
    HModel model = Model(0x7010, {{STEP_S1_P1_F0, 801}, {STEP_S1_P1_F1, 802}});
    MakeAgent(5, 100, 100);
    auto* view = new CAvChar(5, AV_TYPE_CHAR, 0, 1, 0);
    ManagerAddAgent(view);
    view->CancelTriggers(AV_CHAR_TRIGGER_FIDGET);
    view->SetModel(model);
    view->m_dataVisible.primary = 1;
    view->m_charFlags |= AV_CHAR_FLAG_CONTROLLED;
    view->AddTrigger(0.1f, AV_CHAR_TRIGGER_FOOTSTEP, 1, 0);
    AvTriggerUpdate(0.2f);
    ASSERT_EQ(Played(), (std::vector<uint32_t>{802}));
    EXPECT_EQ(Last()->flags, AV_SOUND_FLAGS_ONE_SHOT | AV_SOUND_FLAG_LOUD);
    EXPECT_FLOAT_EQ(Last()->position[0], view->GetPosition().x);

    view->m_charFlags |= AV_CHAR_FLAG_IN_WATER;  // surface 32: steps of its own
    view->AddTrigger(0.1f, AV_CHAR_TRIGGER_FOOTSTEP, 0, 0);
    AvTriggerUpdate(0.2f);
    EXPECT_EQ(Plays(), 1u);
    ManagerRemoveAgent(view);
}

TEST(AvSoundFlags, EquipmentFlagWordsMapToSoundFlags) {
    const struct {
        uint32_t word, flags;
    } cases[] = {
        {0, 0x8}, {1u << 0, 0x1}, {1u << 3, 0x40}, {1u << 4, 0x20}, {1u << 7, 0x80}, {1u << 8, 0x100},
        {1u << 10, 0x4}, {1u << 11, 0x2}, {1u << 13, 0x10}, {1u << 14, 0x200}, {1u << 14 | 1u << 4, 0x220},
        {1u << 1, 0x8},  // a bit that maps to nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(AvCharSoundFlagsRemap(c.word), c.flags) << c.word;
}

}  // namespace
