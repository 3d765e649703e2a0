// The character view's animation over a model with the demo character's
// 'u' sequences: locomotion by direction and speed, the fall back to the
// idle, the speed of a timed sequence, what ending each animation leads
// to, the sequence handed to the model with its triggers, fidgets, and the
// control bit the manager gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/model/modeltest.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avtest.h"
#include "qv/agentview/avtrigger.h"
#include "qv/char/charcli.h"
#include "testing/testing.h"

namespace {

struct PlayedIndex {
    unsigned index;
    uint32_t flags;
    bool operator==(const PlayedIndex&) const = default;
};
std::vector<PlayedIndex> g_played;
void RecordPlayIndex(HModel, unsigned index, uint32_t flags) {
    g_played.push_back({index, flags});
}
void RecordPlayId(HModel, uint32_t, uint32_t) {}
const ModelTestSequenceCalls kRecordCalls = {&RecordPlayIndex, &RecordPlayId, nullptr, nullptr};

// Sequence indices of the model below: attack (41), flinch (53), idle (2)
// and walk (17), each 1 s; the walk has footstep keys 2 and 6.
enum : int { SEQ_ATTACK, SEQ_FLINCH, SEQ_IDLE, SEQ_WALK };

class AvCharPlay : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        AvCharInit();
        ModelTestSetSequenceCalls(&kRecordCalls);
        g_played.clear();
        const std::u16string name = MdlTestPutArchive(0x5201, MdlTestGenerate(R"({"skeleton": {
            "sequences": [{"id": 2150730602, "end": 100000}, {"id": 2156023638, "end": 100000},
                          {"id": 2307259448, "end": 100000},
                          {"id": 3259067528, "end": 100000, "first": 0, "endEvent": 2}],
            "times": [[25000, 2], [75000, 6]]}})"));
        m_model = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
        MakeAgent(7, 100, 100);
        m_view = new CAvChar(7, AV_TYPE_CHAR, 0, 1, 0);
        ManagerAddAgent(m_view);
        // The view stands on its composite's model; the tests' model takes
        // its place, and the idle starts again on it.
        m_view->SetModel(m_model);
        m_view->SetAnimData(AvCharAnimGet(m_model, false));
        m_view->PlayAnimationByNumber(m_view->ChooseIdle());
    }
    void TearDown() override {
        if (m_view)
            ManagerRemoveAgent(m_view);
        HandleClose(m_model);
        ModelTestSetSequenceCalls(nullptr);
        m_archive.Close();
        AvViews::TearDown();
    }
    MdlTestArchive m_archive;
    HModel m_model = nullptr;
    CAvChar* m_view = nullptr;
};

TEST_F(AvCharPlay, LocomotionByDirectionSpeedAndRow) {
    struct Case {
        float degrees, speed;
        uint32_t playerId, charFlags, status;
        unsigned expect;
    };
    const Case cases[] = {
        {22, 200, 0, 0, 0, 24},    // within 22.5 degrees: ahead (run row)
        {23, 200, 0, 0, 0, 27},    // one side (index 7)
        {-23, 200, 0, 0, 0, 28},   // the other (index 1)
        {90, 200, 0, 0, 0, 25},    // index 6
        {-120, 200, 0, 0, 0, 20},  // index 3
        {180, 200, 0, 0, 0, 18},   // behind
        {0, 149, 0, 0, 0, 17},     // below 150: walking
        {0, 200, 0, AV_CHAR_FLAG_COMBAT, 0, 21},
        {0, 300, 4, 0, 0, 24},     // a player below 315 runs as anyone
        {0, 316, 4, 0, 0, 30},
        {0, 100, 0, 0, AV_CHAR_STATUS_LOCOMOTION_ROW, 29},
    };
    for (const Case& c : cases) {
        const float a = c.degrees * 3.14159265f / 180;
        m_view->m_velocity = {std::cos(a) * c.speed, std::sin(a) * c.speed, 0};
        m_view->m_playerId = c.playerId;
        m_view->m_charFlags = c.charFlags;
        m_view->m_dataVisible.status = c.status;
        EXPECT_EQ(m_view->ChooseLocomotion(), c.expect) << c.degrees << " " << c.speed;
    }
    m_view->m_velocity = {0, 0, 0};
    m_view->m_state |= AV_STATE_TURN_LEFT;
    EXPECT_EQ(m_view->ChooseLocomotion(), unsigned(AV_CHAR_ANIM_TURN_LEFT));
    m_view->m_state = (m_view->m_state & ~AV_STATE_TURN_LEFT) | AV_STATE_TURN_RIGHT;
    EXPECT_EQ(m_view->ChooseLocomotion(), unsigned(AV_CHAR_ANIM_TURN_RIGHT));
    m_view->m_state &= ~AV_STATE_TURN_RIGHT;
    EXPECT_EQ(m_view->ChooseLocomotion(), CHAR_ANIMATION_NONE);
}

TEST_F(AvCharPlay, StandingFallsBackToTheIdleOnlyFromLocomotion) {
    m_view->m_velocity = {100, 0, 0};
    m_view->UpdateLocomotion();
    EXPECT_EQ(m_view->m_animation, 17u);
    EXPECT_EQ(m_view->m_seqIndex, SEQ_WALK);
    EXPECT_TRUE(m_view->m_animFlags & AV_CHAR_ANIM_FLAG_LOCOMOTION);
    m_view->m_velocity = {0, 0, 0};
    m_view->UpdateLocomotion();
    EXPECT_EQ(m_view->m_animation, unsigned(AV_CHAR_ANIM_IDLE));
    EXPECT_FALSE(m_view->m_animFlags & AV_CHAR_ANIM_FLAG_LOCOMOTION);

    m_view->PlayAnimationByNumber(53);  // a flinch outranks walking
    m_view->m_velocity = {100, 0, 0};
    m_view->UpdateLocomotion();
    EXPECT_EQ(m_view->m_animation, 53u);
    m_view->m_velocity = {0, 0, 0};
    m_view->UpdateLocomotion();
    EXPECT_EQ(m_view->m_animation, 53u) << "standing ends only a locomotion animation";
}

TEST_F(AvCharPlay, TimedSequencesAndTheScaleLimit) {
    m_view->PlayAnimationTimed(41, 0.5f);
    EXPECT_EQ(m_view->m_seqIndex, SEQ_ATTACK);
    EXPECT_FLOAT_EQ(m_view->m_seqDuration, 1.0f);
    EXPECT_FLOAT_EQ(m_view->m_animScale, 2.0f);
    // The line carries the character's name (text 3 names an agent the
    // character client does not know; 1864 puts a name before a line).
    AvTestTexts texts("3\tSomeone\n1864\t%str1%: %str2%\n");
    LogQueueNode* log = LogQueueOpen(0);
    m_view->PlayAnimationTimed(41, 1.0f / 60);
    EXPECT_FLOAT_EQ(m_view->m_animScale, 1.0f);
    EXPECT_TRUE(AvTestTexts::Pump(log, 2, u"Someone: Animation scale limit exceeded: scale 60"));
    LogQueueClose(log);
    m_view->PlayAnimationByNumber(12);  // a caller-named row: index 0 with id none
    EXPECT_EQ(m_view->m_seqId, CHAR_SEQ_NONE);
    EXPECT_EQ(m_view->m_seqIndex, 0);
    EXPECT_ASSERT(m_view->PlayAnimation(CHAR_ANIMATIONS, 0, 0, INFINITY), "animation < CHAR_ANIMATIONS");
}

TEST_F(AvCharPlay, WhatEndingAnAnimationLeadsTo) {
    struct Case {
        unsigned current, ended, expect;
    };
    const Case cases[] = {
        {0, 0, 0},    {2, 2, 2},     {5, 5, 1},     {7, 7, 3},    {12, 12, 2}, {59, 59, 2},
        {38, 35, 38},  // 35..40: the current animation again
        {41, 41, 3},  // an attack's end: the combat stance's idle (3 or 7)
        {55, 55, 2},  {8, 8, 2},     {57, 57, 57},
        {56, 56, 56},  // 56 itself is above priority 0x200
        {62, 62, 62}, {21, 21, 21},
    };
    for (const Case& c : cases) {
        m_view->m_velocity = {0, 0, 0};
        m_view->PlayAnimationByNumber(c.current);
        m_view->OnAnimationEnd(c.ended);
        if (c.expect == AV_CHAR_ANIM_READY) {
            EXPECT_TRUE(m_view->m_animation == 3 || m_view->m_animation == 7) << m_view->m_animation;
        } else {
            EXPECT_EQ(m_view->m_animation, c.expect) << c.ended;
        }
        m_view->LeaveCombat(true);
    }
    // A locomotion animation's end restarts its sequence in place.
    m_view->PlayAnimationByNumber(17);
    m_view->CommitSequence();
    m_view->OnAnimationEnd(17);
    EXPECT_EQ(m_view->m_animation, 17u);
    EXPECT_TRUE(m_view->m_charFlags & AV_CHAR_FLAG_NEW_SEQUENCE);
}

TEST_F(AvCharPlay, CommittedSequencesReachTheModelWithTheirTriggers) {
    m_view->m_charFlags |= AV_CHAR_FLAG_OWN;  // footsteps off game maps
    m_view->PlayAnimationByNumber(17);
    m_view->CommitSequence();
    EXPECT_EQ(g_played, (std::vector<PlayedIndex>{{SEQ_WALK, 2}})) << "2 added before the first draw";
    EXPECT_EQ(m_view->CountTriggers(AV_CHAR_TRIGGER_FOOTSTEP), 2u);
    EXPECT_EQ(m_view->CountTriggers(AV_CHAR_TRIGGER_ANIMATION_END), 1u);
    EXPECT_EQ(m_view->m_animFlags & 0xC4, 0xC4u) << "loops, end and footstep pending";
    EXPECT_FALSE(m_view->m_charFlags & (AV_CHAR_FLAG_NEW_SEQUENCE | AV_CHAR_FLAG_RESTART_SEQUENCE));

    // Started again at the same looping index: not restarted on the model,
    // the old triggers give way to new ones.
    m_view->StartSequence(m_view->m_seqId, SEQ_WALK, INFINITY);
    m_view->CommitSequence();
    EXPECT_EQ(g_played.size(), 1u);
    EXPECT_EQ(m_view->CountTriggers(AV_CHAR_TRIGGER_FOOTSTEP), 2u);
    EXPECT_EQ(m_view->CountTriggers(AV_CHAR_TRIGGER_ANIMATION_END), 1u);

    // The end trigger fires after the length over the speed.
    m_view->m_state |= AV_STATE_DRAWN;
    m_view->PlayAnimationTimed(41, 0.5f);
    m_view->CommitSequence();
    EXPECT_EQ(g_played.back(), (PlayedIndex{SEQ_ATTACK, 4}));
    EXPECT_FALSE(m_view->m_animFlags & AV_CHAR_ANIM_FLAG_LOOPS);
    EXPECT_EQ(m_view->CountTriggers(AV_CHAR_TRIGGER_FOOTSTEP), 0u) << "the attack has no footstep keys";
    AvTriggerUpdate(0.45f);
    EXPECT_EQ(m_view->m_animation, 41u);
    AvTriggerUpdate(0.1f);
    EXPECT_TRUE(m_view->InCombatStance()) << "41 ended: the stance";
    EXPECT_TRUE(m_view->m_animation == 3 || m_view->m_animation == 7) << "and its idle, or a move";
}

TEST_F(AvCharPlay, TriggerBitsAndFidgets) {
    m_view->AddTrigger(5, AV_CHAR_TRIGGER_ANIMATION_END, 0, 0);
    m_view->AddTrigger(6, AV_CHAR_TRIGGER_ANIMATION_END, 0, 0);
    m_view->CancelTrigger(AV_CHAR_TRIGGER_ANIMATION_END);
    EXPECT_TRUE(m_view->m_animFlags & 0x40) << "one is left";
    m_view->CancelTriggers(AV_CHAR_TRIGGER_ANIMATION_END);
    EXPECT_FALSE(m_view->m_animFlags & 0x40);
    EXPECT_EQ(AvTriggerQueued(), 1u) << "only the fidget scheduled at creation";

    m_view->ScheduleFidget();
    m_view->ScheduleFidget();
    EXPECT_EQ(m_view->CountTriggers(AV_CHAR_TRIGGER_FIDGET), 1u) << "the earlier fidget is cancelled";
    m_view->PlayAnimationByNumber(AV_CHAR_ANIM_IDLE);
    AvTriggerUpdate(15.1f);  // an NPC without idle variants: within 5..15 s
    EXPECT_EQ(m_view->m_animation, unsigned(AV_CHAR_ANIM_FIDGET)) << "no model sequence, still the number";
    EXPECT_EQ(m_view->CountTriggers(AV_CHAR_TRIGGER_FIDGET), 1u) << "the next one is due";

    AvCinematicBegin();
    m_view->ScheduleFidget();
    EXPECT_EQ(m_view->CountTriggers(AV_CHAR_TRIGGER_FIDGET), 0u);
    AvCinematicEnd();
}

TEST_F(AvCharPlay, CinematicSequencesThroughTheForwards) {
    EXPECT_EQ(AvCharPlaySequence(7, 0x8985fc38, true), SEQ_IDLE);
    EXPECT_EQ(m_view->m_animation, unsigned(AV_CHAR_ANIM_SCRIPT_LOOP));
    EXPECT_EQ(AvCharPlaySequence(7, 0x1234, false), -1) << "the model lacks it";
    EXPECT_EQ(m_view->m_animation, unsigned(AV_CHAR_ANIM_SCRIPT_LOOP));
    AvCharStopSequence(7);
    EXPECT_EQ(m_view->m_animation, unsigned(AV_CHAR_ANIM_IDLE));
    m_view->PlayAnimationByNumber(AV_CHAR_ANIM_DEAD);  // priority 0x500
    EXPECT_EQ(AvCharPlaySequence(7, 0x8985fc38, false), -1);
    EXPECT_EQ(m_view->m_animation, unsigned(AV_CHAR_ANIM_DEAD));
}

TEST_F(AvCharPlay, FadeFocusAndTheFramesAdvance) {
    m_view->SetFade(0.5f, 0);  // at once
    EXPECT_EQ(m_view->GetOpacityLimit(), 127);
    EXPECT_TRUE(m_view->GetState() & AV_STATE_KEEP_ALPHA);
    m_view->SetFade(1.0f, 1000);
    m_view->Update(0.5f);
    EXPECT_EQ(m_view->GetOpacityLimit(), 191);
    m_view->Update(1.0f);  // clamped at the target
    EXPECT_EQ(m_view->GetOpacityLimit(), 255);
    EXPECT_FALSE(m_view->GetState() & AV_STATE_KEEP_ALPHA);

    ManagerSetControlledAgent(7);
    ManagerSetFocusPoint({0, 0, 0});
    m_view->Update(0.1f);
    EXPECT_EQ(ManagerGetFocusPoint().x, m_view->GetPosition().x) << "the controlled view is the focus";

    CArray<HGrModel> list;
    EXPECT_FALSE(m_view->Render(true, 0.1f, &list));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(m_view->GetState() & AV_STATE_DRAWN);
    m_view->PlayAnimationByNumber(AV_CHAR_ANIM_IDLE);
    m_view->m_animScale = -1;  // a bad speed: logged, the frame does not advance
    // A colour effect asked for before the first draw waits for it: the
    // first draw refreshes the colours (no team colours here, no glow: the
    // effect goes).
    m_view->m_charFlags |= AV_CHAR_FLAG_EFFECT_10;
    LogQueueNode* log = LogQueueOpen(0);
    EXPECT_TRUE(m_view->Render(false, 0.1f, &list));
    auto lines = TestLogRead(log);
    LogQueueClose(log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"scale=-1 elapsed=0.1"));
    EXPECT_TRUE(m_view->GetState() & AV_STATE_DRAWN);
    EXPECT_FALSE(m_view->m_charFlags & AV_CHAR_FLAG_EFFECT_10) << "the colours are refreshed on the first draw";
    EXPECT_EQ(g_played, (std::vector<PlayedIndex>{{SEQ_IDLE, 2}})) << "committed before the advance";
}

TEST_F(AvCharPlay, TheControlledCharacterCarriesTheControlBit) {
    MakeAgent(8, 200, 100);
    auto* other = new CAvChar(8, AV_TYPE_CHAR, 0, 1, 0);
    ManagerAddAgent(other);
    ManagerSetControlledAgent(7);
    EXPECT_TRUE(m_view->m_charFlags & AV_CHAR_FLAG_CONTROLLED);
    ManagerSetControlledAgent(8);
    EXPECT_FALSE(m_view->m_charFlags & AV_CHAR_FLAG_CONTROLLED);
    EXPECT_TRUE(other->m_charFlags & AV_CHAR_FLAG_CONTROLLED);
    ManagerSetControlledAgent(0);
    EXPECT_FALSE(other->m_charFlags & AV_CHAR_FLAG_CONTROLLED);
    ManagerRemoveAgent(other);
}

// The views hold their animation data until the manager's teardown removes
// them; the cache is emptied after that, not before (where every view's
// reference would fail its check).
TEST_F(AvCharPlay, TheMapsEndReleasesTheAnimationDataAfterTheViews) {
    EXPECT_EQ(AvCharAnimGetCachedCount(), 2u) << "the tests' model and the composite's";
    AvDestroyAll();
    m_view = nullptr;
    EXPECT_EQ(ManagerGetTableCount(), 0u);
    EXPECT_EQ(AvCharAnimGetCachedCount(), 0u);
}

}  // namespace
