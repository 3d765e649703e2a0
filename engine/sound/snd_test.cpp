#include "engine/sound/sndtest.h"

#include <string>

#include "testing/testing.h"

namespace {

class SndNull : public ::testing::Test {
protected:
    void SetUp() override { SndTestReset(); }
    void TearDown() override { SndTestReset(); }
};

}  // namespace

// Plays hand out distinct live handles; a failed play gives 0; a dead
// sound refuses moves, variables and volumes, and 0 is no sound.
TEST_F(SndNull, SndNullHandlesLiveAndDead) {
    const float at[3] = {1, 2, 3}, moved[3] = {4, 5, 6};
    const HSound a = SndPlay(u"click.wav", 0x41);
    const HSound b = SndPlay3d(u"hum.wav", 0x811, at, 0.5f);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(SndTestGetSound(b)->position[2], 3.0f);
    EXPECT_EQ(SndTestGetSound(b)->value, 0.5f);

    EXPECT_EQ(SndSetPosition(b, moved), 1);
    SndSetScriptVar(b, 7, 0.25f);
    SndSetVolume(b, 0.5f);
    const SndNullSound* s = SndTestGetSound(b);
    EXPECT_EQ(s->position[0], 4.0f);
    EXPECT_EQ(s->varCount, 1u);
    EXPECT_EQ(s->varIds[0], 7u);
    EXPECT_EQ(s->varValues[0], 0.25f);
    EXPECT_EQ(s->volume, 0.5f);

    EXPECT_TRUE(SndIsPlaying(b));
    SndTestSetAmplitude(b, 1.7f);
    EXPECT_EQ(SndGetAmplitude(b), 1.7f);
    SndTestKill(b);
    EXPECT_FALSE(SndIsPlaying(b));
    EXPECT_EQ(SndGetAmplitude(b), 0.0f);
    EXPECT_FALSE(SndIsPlaying(0));
    EXPECT_EQ(SndSetPosition(b, at), 0);
    SndSetScriptVar(b, 8, 1.0f);
    EXPECT_EQ(SndTestGetSound(b)->varCount, 1u);
    EXPECT_EQ(SndTestGetSound(b)->position[0], 4.0f);

    SndStop(a, 250);
    EXPECT_FALSE(SndTestGetSound(a)->live);
    EXPECT_EQ(SndTestGetSound(a)->stopFadeMs, 250u);
    EXPECT_EQ(SndSetPosition(0, at), 0);
    EXPECT_EQ(SndTestGetSound(0), nullptr);

    SndTestSetPlayFails(true);
    EXPECT_EQ(SndPlay3d(u"hum.wav", 0x811, at, 1.0f), 0u);
    EXPECT_EQ(SndPlay(u"click.wav", 0x41), 0u);
    EXPECT_EQ(SndGetState().plays, 4u);
}

// Parameters are kept by key; callbacks run in the update until removed by
// their id, and one may remove itself while the update runs.
TEST_F(SndNull, SndNullParamsAndCallbacks) {
    SndSetParam(0x10, 1);
    SndSetParam(0x20, 2);
    SndSetParam(0x10, 3);
    uint32_t value = 0;
    ASSERT_TRUE(SndTestGetParam(0x10, &value));
    EXPECT_EQ(value, 3u);
    EXPECT_FALSE(SndTestGetParam(0x30, &value));

    static unsigned s_calls[2];
    s_calls[0] = s_calls[1] = 0;
    SndAddCallback([](uintptr_t v) { ++s_calls[v]; }, 7, 0);
    SndAddCallback([](uintptr_t v) {
        ++s_calls[v];
        SndRemoveCallback(8);
    }, 8, 1);
    SndUpdate();
    SndUpdate();
    EXPECT_EQ(s_calls[0], 2u);
    EXPECT_EQ(s_calls[1], 1u);
    SndRemoveCallback(7);
    SndUpdate();
    EXPECT_EQ(s_calls[0], 2u);

    SndSetPreset(3);
    SndSetMusicState(2, 0);
    EXPECT_EQ(SndGetPreset(), 3u);
    EXPECT_EQ(SndGetMusicMode(), 2u);
}
