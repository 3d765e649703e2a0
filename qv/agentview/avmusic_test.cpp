// Combat music: the census of levels near the camera against the party's,
// the switch into and out of combat by alert, fight timer and intensity,
// the music states by index, the sound module's callback and the cues.
#include "qv/agentview/avmusic.h"

#include <gtest/gtest.h>

#include "engine/sound/sndtest.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avpriv.h"
#include "qv/agentview/avtest.h"
#include "qv/agentview/avtrigger.h"
#include "qv/mission/missioncli.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t PARAM_GLOW = 0xCCBDD8BD, PARAM_HIGH = 0x44F40CE5, PARAM_COMBAT = 0x8F249BB0;
constexpr uint32_t AV_MUSIC_TEST_CALLBACK_ID = 0x4F262824;
constexpr uint8_t ALLEGIANCE_ALLY = 1, ALLEGIANCE_FOE = 3;

class AvMusicTest : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        SndTestReset();
        MissionCliSetMapKind(1);
        AvMapInit();
        AvSetCamera({0, 0, 0}, {1, 0, 0});
        AvMusicInit();
    }
    void TearDown() override {
        AvMusicDestroy();
        SndTestReset();
        AvMapDestroy();
        AvViews::TearDown();
    }
    static CAvChar* Char(uint32_t id, float x, uint8_t allegiance, uint8_t level, uint32_t flags = 0) {
        MakeAgent(id, x, 0);
        auto* view = new CAvChar(id, AV_TYPE_CHAR, 0, allegiance, 0);
        ManagerAddAgent(view);
        view->m_dataVisible.level = level;
        view->m_charFlags |= flags;
        view->m_position = {x, 0, 0};
        return view;
    }
    static uint32_t Param(uint32_t key) {
        uint32_t value = 0xDEAD;
        SndTestGetParam(key, &value);
        return value;
    }
    // Seconds of frames of 0.25 s.
    static void Run(float seconds) {
        for (float t = 0; t < seconds; t += 0.25f)
            AvMusicUpdate(0.25f);
    }
};

// The census each second: others within 2400 weigh their level (a third
// beyond 1200, four times when glowing) against the party's levels (at
// least 1).
TEST_F(AvMusicTest, TheCensusWeighsNearbyLevelsAgainstTheParty) {
    const struct {
        float x;
        uint32_t flags;
        float intensity;
        bool glow;
    } cases[] = {
        {1800, 0, 6, false},                     // 20 / 3
        {1800, AV_CHAR_FLAG_GLOW, 26, true},     // 80 / 3
        {1000, 0, 20, false},
        {2500, AV_CHAR_FLAG_GLOW, 0, false},     // out of reach
    };
    uint32_t id = 10;
    for (const auto& c : cases) {
        CAvChar* foe = Char(++id, c.x, ALLEGIANCE_FOE, 20, c.flags);
        AvMusicUpdate(1.0f);  // a census
        const AvMusicTestState s = AvMusicTestGet();
        EXPECT_FLOAT_EQ(s.intensity, c.intensity) << c.x << " " << c.flags;
        EXPECT_EQ(s.glow, c.glow) << "the census frame";
        AvMusicUpdate(0.25f);
        EXPECT_FALSE(AvMusicTestGet().glow) << "only the census frame knows of a glow";
        ManagerRemoveAgent(foe);
    }
    // The party: members' levels (1 in all counts as 1); others on the
    // party's side do not count.
    Char(30, 100, ALLEGIANCE_ALLY, 1, AV_CHAR_FLAG_PARTY);
    Char(31, 100, ALLEGIANCE_ALLY, 40);
    Char(32, 1000, ALLEGIANCE_FOE, 20);
    AvMusicUpdate(1.0f);  // a census
    EXPECT_FLOAT_EQ(AvMusicTestGet().intensity, 20) << "a party of level 1 weighs 1";
    Char(33, 100, ALLEGIANCE_ALLY, 9, AV_CHAR_FLAG_PARTY);
    AvMusicUpdate(1.0f);  // a census
    EXPECT_FLOAT_EQ(AvMusicTestGet().intensity, 2);
}

TEST_F(AvMusicTest, CombatMusicFollowsTheFightAndEndsOffAGameMap) {
    Char(10, 100, ALLEGIANCE_ALLY, 5, AV_CHAR_FLAG_PARTY);
    Char(11, 500, ALLEGIANCE_FOE, 20);
    Run(1.0f);
    EXPECT_FALSE(AvMusicTestGet().combat) << "no fight reported yet";
    ManagerAlertAdd();
    Run(1.0f);
    EXPECT_FALSE(AvMusicTestGet().combat) << "the fight timer starts at 30";
    AvMusicOnDamage();
    AvMusicUpdate(0.25f);
    EXPECT_TRUE(AvMusicTestGet().combat);
    EXPECT_EQ(SndGetMusicMode(), 2u);
    EXPECT_EQ(Param(PARAM_COMBAT), 1u);
    EXPECT_EQ(Param(PARAM_GLOW), 0u);

    // Off a game map the intensity is 0: five seconds after the last fight
    // the combat ends, though the alert holds.
    MissionCliSetMapKind(0);
    AvMapInit();
    Run(4.0f);
    EXPECT_TRUE(AvMusicTestGet().combat);
    Run(1.5f);
    EXPECT_FALSE(AvMusicTestGet().combat);
    EXPECT_EQ(SndGetMusicMode(), 0u);
    EXPECT_EQ(Param(PARAM_COMBAT), 0u);
    EXPECT_EQ(Param(PARAM_HIGH), 0u);
    ManagerAlertRelease();
}

// The sound module's call (a music script's) ends combat music whose
// intensity has fallen.
TEST_F(AvMusicTest, TheSoundCallbackEndsFadedCombat) {
    Char(10, 100, ALLEGIANCE_ALLY, 10, AV_CHAR_FLAG_PARTY);
    CAvChar* foe = Char(11, 500, ALLEGIANCE_FOE, 10);
    ManagerAlertAdd();
    AvMusicOnDamage();
    Run(1.0f);
    ASSERT_TRUE(AvMusicTestGet().combat);
    SndCallCallback(AV_MUSIC_TEST_CALLBACK_ID);
    EXPECT_TRUE(AvMusicTestGet().combat) << "intensity 1";
    foe->m_dataVisible.level = 1;
    Run(1.0f);
    SndCallCallback(AV_MUSIC_TEST_CALLBACK_ID);
    EXPECT_FALSE(AvMusicTestGet().combat) << "intensity 0.1";
    EXPECT_EQ(SndGetMusicMode(), 0u);
    AvMusicDestroy();
    SndSetMusicState(2, 0);
    SndCallCallback(AV_MUSIC_TEST_CALLBACK_ID);  // removed: calls nothing
    ManagerAlertRelease();
}

TEST_F(AvMusicTest, StatesByIndexAndCuesByMode) {
    AvMusicSetState(3);
    EXPECT_EQ(SndGetMusicMode(), 4u);
    AvMusicSetState(22);
    EXPECT_EQ(SndGetMusicMode(), 0u);
    SndSetMusicState(9, 9);
    AvMusicSetState(23);
    EXPECT_EQ(SndGetMusicMode(), 9u) << "past the table: nothing";

    SndSetMusicState(1, 0);
    AvMusicNoteCue(5, {100, 0, 0}, 0x363540B9);
    AvMusicNoteCue(5, {100, 0, 0}, 0x303BDCAA);  // replaces its earlier cue
    AvMusicNoteCue(6, {1900, 0, 0}, 0x363540B9);  // too far
    AvMusicNoteCue(7, {100, 0, 0}, 0x12345678);   // not a cue
    EXPECT_EQ(AvMusicTestGet().cues, 1u);
    for (uint32_t agent = 20; agent < 26; ++agent)
        AvMusicNoteCue(agent, {0, 0, 0}, 0x31939CBB);
    EXPECT_EQ(AvMusicTestGet().cues, 5u) << "four a category";
    AvMusicForgetAgent(5);
    EXPECT_EQ(AvMusicTestGet().cues, 4u);
    AvTriggerUpdate(12.5f);
    AvMusicUpdate(0.25f);
    EXPECT_EQ(AvMusicTestGet().cues, 0u) << "12 s";
    AvMusicNoteCue(5, {0, 0, 0}, 0x363540B9);
    SndSetMusicState(0, 0);
    AvMusicUpdate(0.25f);
    EXPECT_EQ(AvMusicTestGet().cues, 0u) << "another mode empties them";
}

}  // namespace
