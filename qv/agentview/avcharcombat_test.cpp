// Fights as the character views show them, over a model whose attack
// sequences hit at known times: the attack timed to the attack speed
// (waiting, sped up or slowed down, the second strike), the cast by its
// time, the impact's flinch on the victim (none when the burst holds its
// death), the damage numbers only the own character's hits show, a
// projectile's arrival releasing what awaited its key, the combat stance
// with the alert count, and the server's values that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/model/modeltest.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avcharghost.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avtest.h"
#include "qv/agentview/avtrigger.h"
#include "qv/const/constcharfilestest.h"
#include "qv/const/constskill.h"
#include "testing/testing.h"

namespace {

using IAgentView::CTrigger;

// One recorded blend call. The start argument is not kept, since RecordBlend already checks that
// it is 0.
struct Blend {
    unsigned index;
    float blendTime, rampIn, rampOut, ratio;
};
// Shared by both characters, as the hook is global: an entry does not say whose model blended. It
// is emptied in SetUp, and by a test that counts blends in several passes.
std::vector<Blend> g_blends;
void IgnorePlayIndex(HModel, unsigned, uint32_t) {}
void IgnorePlayId(HModel, uint32_t, uint32_t) {}
void RecordBlend(HModel, unsigned index, float start, float blendTime, float rampIn, float rampOut, float ratio) {
    EXPECT_EQ(start, 0.0f);
    g_blends.push_back({index, blendTime, rampIn, rampOut, ratio});
}
// Plain plays are swallowed, so that only blends leave a trace in g_blends. SetUp hands over the
// address of this table, so it must outlive every test; TearDown puts nullptr back.
const ModelTestSequenceCalls kBlendCalls = {&IgnorePlayIndex, &IgnorePlayId, nullptr, &RecordBlend};

// Only the payload that belongs to msgId is filled in; the other one stays zeroed.
struct CombatHeard {
    uint32_t msgId;
    AvMsgCharSkillTiming timing;
    AvMsgCharHealthLoss loss;
};
std::vector<CombatHeard> g_combatHeard;
// The type behind msg depends on the message id, so the cast is made only under the matching id.
// The payload is copied by value, which lets the tests read it after the message has been handled.
// Everything goes on to FrameDefProc, whatever was recorded.
int AvCombatRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    CombatHeard heard{hdr->msgId, {}, {}};
    if (hdr->msgId == UI_MSG_CHAR_SKILL_TIMING)
        heard.timing = *static_cast<AvMsgCharSkillTiming*>(msg);
    if (hdr->msgId == UI_MSG_CHAR_HEALTH_LOSS)
        heard.loss = *static_cast<AvMsgCharHealthLoss*>(msg);
    // An entry is added for any message that reaches the frame, also one that is neither of the
    // two. Tests that expect an exact size therefore clear the list just before the step they
    // measure.
    g_combatHeard.push_back(heard);
    return FrameDefProc(hdr, msg, out);
}

// The model's sequences, each 1 s: the animation, the time of its key 1.
struct SeqDesc {
    unsigned animation;
    // In seconds from the start of the sequence; ModelJson turns it into the file's ticks.
    float hitAt;  // < 0: no key 1
};
// With a hit wanted at 0.5 s, the keys at 0.2, 0.5 and 0.8 s give one attack that is early, one on
// time and one late. The order of the rows is free, as ModelJson sorts them.
const SeqDesc kSequences[] = {
    {AV_CHAR_ANIM_IDLE, -1}, {AV_CHAR_ANIM_READY, -1}, {35, -1},  {41, 0.2f},
    {42, 0.5f},              {43, 0.8f},               {53, -1},  {50, -1},
};

// Two characters with the same model stand 60 apart: agent 7 attacks and agent 8 is the victim.
// Time moves only as the tests call AvTriggerUpdate or Update, so each step can be placed just
// before or just after a trigger.
class AvCombat : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        AvCharInit();
        ModelTestSetSequenceCalls(&kBlendCalls);
        g_blends.clear();
        g_combatHeard.clear();
        // This frame exists only to listen: it has to register for each message id it wants to
        // record.
        const uint32_t frame = FrameCreate(0, 0, 0, AvCombatRecorder, nullptr);
        FrameRegisterMsg(frame, UI_MSG_CHAR_SKILL_TIMING);
        FrameRegisterMsg(frame, UI_MSG_CHAR_HEALTH_LOSS);
        // The model must be in the archive before the first AddChar, which creates its model from
        // m_name.
        m_name = MdlTestPutArchive(0x5301, MdlTestGenerate(ModelJson()));
        m_attacker = AddChar(7, 100);
        m_victim = AddChar(8, 160);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        // The pointers are null when a test has already reset the manager, or when SetUp stopped
        // before making the views.
        for (CAvChar* view : {m_attacker, m_victim})
            if (view)
                ManagerRemoveAgent(view);
        ModelTestSetSequenceCalls(nullptr);
        AvViews::TearDown();
        m_archive.Close();
        // With both views gone, no action or effect may still be in use and no party member may
        // still count towards the alert. A test that changes the party bits by hand has to leave
        // the stance and the count in agreement, or it fails here.
        EXPECT_EQ(AvActionCharInUse(), 0u);
        EXPECT_EQ(AvEffectCharInUse(), 0u);
        EXPECT_FALSE(ManagerAlertActive());
    }

    // The sequences sorted by id, as model files keep them, with their
    // key-1 events.
    std::string ModelJson() {
        struct Seq {
            uint32_t id;
            float hitAt;
        };
        std::vector<Seq> seqs;
        // The ids come from the animation table that the views use too, so that resolving an
        // animation number finds the sequence made for it.
        for (const SeqDesc& d : kSequences)
            seqs.push_back({AvCharAnimSequenceId(g_charAnimTable[d.animation].baseA, 0), d.hitAt});
        std::sort(seqs.begin(), seqs.end(), [](const Seq& a, const Seq& b) { return a.id < b.id; });
        std::string sequences, times;
        unsigned events = 0;
        for (const Seq& s : seqs) {
            // A second is 100000 ticks, so each sequence lasts 1 s.
            sequences += (sequences.empty() ? "" : ", ") + std::string("{\"id\": ") + std::to_string(s.id) +
                         ", \"end\": 100000";
            // The events of a sequence are the half-open range from first to endEvent in the times
            // list. The counter moves in step with that list, in sorted order, so the ranges stay
            // right wherever a row of kSequences ends up. A hit at 0.2 s is written as [20000, 1];
            // a sequence without key 1 gets no range at all.
            if (s.hitAt >= 0) {
                sequences += ", \"first\": " + std::to_string(events) + ", \"endEvent\": " + std::to_string(events + 1);
                times += (times.empty() ? "" : ", ") + std::string("[") + std::to_string(int(s.hitAt * 100000)) + ", 1]";
                ++events;
            }
            sequences += "}";
        }
        return R"({"skeleton": {"sequences": [)" + sequences + R"(], "times": [)" + times + "]}}";
    }
    // Makes the agent first and then the view under the same id. The model has to be set before
    // the animation data is fetched, since that is looked up by the view's model, and the data
    // before the first animation is played.
    CAvChar* AddChar(uint32_t id, float x) {
        MakeAgent(id, x, 100);
        auto* view = new CAvChar(id, AV_TYPE_CHAR, 0, 1, 0);
        ManagerAddAgent(view);
        // A fidget firing while a test moves the clock would change the animation the test
        // expects.
        view->CancelTriggers(AV_CHAR_TRIGGER_FIDGET);
        HModel model = ModelCreate(m_name.c_str(), {x, 100, 0}, 0, nullptr);
        view->SetModel(model);
        // Closes only the handle held here; the view goes on using the model, as the next line
        // shows.
        HandleClose(model);
        view->SetAnimData(AvCharAnimGet(view->GetModel(), false));
        view->PlayAnimationByNumber(AV_CHAR_ANIM_IDLE);
        view->m_state |= AV_STATE_DRAWN;
        // Health is kept as a fraction of this maximum, so a change of -0.25 is 120 points and one
        // of -0.5 is 240.
        view->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].maximum = 480;
        return view;
    }
    // Looks the animation up through the attacker's data. Both views are made from the same model,
    // so the index also holds for the victim's blends.
    int SeqIndexOf(unsigned animation) {
        uint32_t id;
        int index;
        return m_attacker->GetAnimData()->ResolveSlot(0, animation, &id, &index) ? index : -1;
    }
    // Seconds from now until the view's first pending trigger of the type,
    // -1 when none.
    static float Pending(const CAvChar* view, uint32_t type) {
        // Triggers that have fired can still be in the list and are passed over. The result is the
        // time left, not a clock reading, and -1 is also what the case tables use for "none", so
        // one comparison covers both.
        for (CTrigger* t = view->m_triggerList.Head(); t; t = view->m_triggerList.Next(t))
            if (t->type == type && !t->fired)
                return float(t->Time() - AvTriggerGetClock());
        return -1;
    }
    // Counts the lines of level 2 that contain the text anywhere, so a short text also matches
    // longer messages.
    unsigned LogLines(const char16_t* text) {
        unsigned n = 0;
        for (const auto& line : TestLogRead(m_log))
            n += line.first == 2 && line.second.find(text) != std::u16string::npos;
        return n;
    }
    // Counts in g_avHeard, which is separate from the g_combatHeard list of this file.
    unsigned Heard(uint32_t msgId) const {
        unsigned n = 0;
        for (const AvHeard& h : g_avHeard)
            n += h.msgId == msgId;
        return n;
    }
    // A skill that uses the cast animations of its time.
    static uint32_t PlainSkill() {
        // The first row that passes is taken. CONST_SKILLS as the result means that none did, and
        // the caller has to check for it.
        for (const ConstSkill& s : ConstSkillGetTable())
            if (!(s.flags & 0x100) && s.type != 14 && s.type != 27 && s.effects[5] >= CONST_EFFECTS &&
                !s.words[0] && !s.words[1])
                return s.id;
        return CONST_SKILLS;
    }

    MdlTestArchive m_archive;
    std::u16string m_name;
    CAvChar* m_attacker = nullptr;
    CAvChar* m_victim = nullptr;
    LogQueueNode* m_log = nullptr;
};

// At interval 1 and modifier 1 the hit is due at 0.5 s, where the end trigger sits, with the
// impact 0.05 s before it. Three animations with different key times then have to meet that one
// moment.
TEST_F(AvCombat, AttacksAreTimedSoThatTheirHitsLandWhenTheIntervalAsks) {
    struct Case {
        const char* what;
        uint32_t value;   // p2: animation 43
        bool second;
        unsigned now;     // the animation playing at once
        float swing;      // the delayed swing (trigger 4), -1 none
        float end;        // the end trigger
        // Counted from the start of the attack: 0.5 for the end plus 0.375 for the pause gives
        // 0.875.
        float strike;     // the second strike (trigger 7), -1 none
        // 0 leaves the speed unchecked, as the swing is not yet playing in that case. For the late
        // one, 0.8 / 0.5 gives 1.6, and 1 s at that speed lasts 0.625 s.
        float scale;      // the animation's speed when it plays at once
    };
    const Case cases[] = {
        // Key 1 at 0.2 s, hit wanted at 0.5 s: the stance waits 0.3 s.
        {"early", 0, false, 35, 0.3f, 0.5f, -1, 0},
        // Key 1 at 0.5 s of a second strike (interval 1.25, F 0.4): on
        // time; it strikes again 0.3 x 1.25 after the end.
        {"second", 0, true, 42, -1, 0.5f, 0.875f, 1.0f},
        // Key 1 at 0.8 s: played faster, 0.625 s long.
        {"late", 5, false, 43, -1, 0.5f, -1, 1.6f},
    };
    AvCharSetAttackSpeed(7, 1.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the attack is queued, and in every case, so that the second strike's flag
        // does not carry over to the next one.
        AvCharSetNextAttackFlagged(c.second);
        m_attacker->QueueAttack(8, c.value);
        m_attacker->PlayActions();
        EXPECT_EQ(m_attacker->m_animation, c.now);
        EXPECT_NEAR(Pending(m_attacker, AV_CHAR_TRIGGER_SWING), c.swing, 1e-4);
        EXPECT_NEAR(Pending(m_attacker, AV_CHAR_TRIGGER_END), c.end, 1e-4);
        EXPECT_NEAR(Pending(m_attacker, AV_CHAR_TRIGGER_IMPACT), c.end - 0.05f, 1e-4);
        EXPECT_NEAR(Pending(m_attacker, AV_CHAR_TRIGGER_SECOND_STRIKE), c.strike, 1e-4);
        if (c.scale > 0) {
            EXPECT_NEAR(m_attacker->m_animScale, c.scale, 1e-4);
        }
        EXPECT_TRUE(m_victim->InCombatStance()) << "the target enters the stance";
        // Moves the clock by exactly the wait, 0.3 s, which fires the swing trigger and replaces
        // the stance animation.
        if (c.swing > 0) {
            AvTriggerUpdate(c.swing);
            EXPECT_EQ(m_attacker->m_animation, 41u) << "the swing starts when the wait ends";
            EXPECT_EQ(m_attacker->m_seqIndex, SeqIndexOf(41));
        }
        // Pending reports the first trigger of a type, so one left over from this case would be
        // read as the next case's.
        m_attacker->FlushActions();
    }
}

TEST_F(AvCombat, AttackSpeedsNotAboveZeroAreIgnoredAndAnAttackWithoutOneIsDropped) {
    // No speed has been set for agent 7 yet. The attack must then leave the idle animation alone
    // and set no end trigger, since there is no interval to time it by.
    m_attacker->QueueAttack(8, 0);
    m_attacker->PlayActions();
    EXPECT_EQ(m_attacker->m_animation, unsigned(AV_CHAR_ANIM_IDLE));
    EXPECT_EQ(m_attacker->CountTriggers(AV_CHAR_TRIGGER_END), 0u);
    EXPECT_EQ(LogLines(u"attack before any attack speed"), 1u);
    // Each pair has one bad value next to a good one, so interval and modifier are each tried with
    // zero and with a negative number.
    const float refused[][2] = {{0, 1}, {1, 0}, {-2, 1}, {1, -0.5f}};
    for (const auto& r : refused)
        AvCharSetAttackSpeed(7, r[0], r[1]);
    EXPECT_EQ(m_attacker->m_attackInterval, 0.0f);
    // One line for each of the four refused pairs. The line counted above also contains these
    // words and is not part of this count.
    EXPECT_EQ(LogLines(u"attack speed"), 4u);
    AvCharSetAttackSpeed(7, 1.5f, 0.5f);
    EXPECT_EQ(m_attacker->m_attackInterval, 1.5f);
    EXPECT_EQ(m_attacker->m_attackModifier, 0.5f);
}

// The target and the time choose the animations together: no target or the caster itself starts
// 36, another character 37, and the length then decides which animation ends the cast. Against
// agent 8, 1 s ends in 51 and 2 s in 49.
TEST_F(AvCombat, CastsPlayByTheirTime) {
    const uint32_t skill = PlainSkill();
    ASSERT_LT(skill, CONST_SKILLS);
    struct Case {
        float seconds;
        uint32_t target;
        unsigned now;   // the animation playing at once; 2: none started
        unsigned cast;  // the cast animation trigger 5 starts, 0: none
    };
    const Case cases[] = {
        {0.05f, 8, AV_CHAR_ANIM_IDLE, 0},  // too short to show
        {0.5f, 0, 36, 52},
        {1.0f, 7, 36, 50},                 // itself
        {1.0f, 8, 37, 51},
        {2.0f, 8, 37, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        g_combatHeard.clear();
        // The case before leaves its cast animation playing, while a cast too short to show is
        // recognised by idle staying on.
        m_attacker->PlayAnimationByNumber(AV_CHAR_ANIM_IDLE);
        // The time is queued ahead of the cast that uses it up. Afterwards the override reads
        // infinite, which stands for none.
        m_attacker->QueueCastTime(c.seconds);
        m_attacker->QueueCast(c.target, skill);
        m_attacker->PlayActions();
        EXPECT_EQ(m_attacker->m_animation, c.now);
        EXPECT_NEAR(Pending(m_attacker, AV_CHAR_TRIGGER_END), c.seconds, 1e-4);
        ASSERT_EQ(g_combatHeard.size(), 1u);
        EXPECT_EQ(g_combatHeard[0].timing.skill, skill);
        // A span and not a clock reading: by the third case the clock has already moved on by 0.5
        // s, and the value is still the cast's own 1 s.
        EXPECT_FLOAT_EQ(g_combatHeard[0].timing.endTime, c.seconds);
        EXPECT_FLOAT_EQ(g_combatHeard[0].timing.duration, c.seconds);
        EXPECT_TRUE(std::isinf(AvCharGetCastTimeOverride())) << "the override serves once";
        if (c.cast) {
            EXPECT_NEAR(Pending(m_attacker, AV_CHAR_TRIGGER_CAST), c.seconds, 1e-4);
            // The two steps add up to the cast's time, for example 0.49 + 0.01 for 0.5 s, and so
            // bring the cast trigger due.
            AvTriggerUpdate(c.seconds - 0.01f);
            AvTriggerUpdate(0.01f);
            EXPECT_EQ(m_attacker->m_animation, c.cast);
        } else {
            EXPECT_EQ(m_attacker->CountTriggers(AV_CHAR_TRIGGER_CAST), 0u);
        }
        m_attacker->FlushActions();
    }
}

TEST_F(AvCombat, TheImpactMakesTheVictimFlinchOnceUnlessItsDeathCameInTheBurst) {
    AvCharSetAttackSpeed(7, 1.0f, 1.0f);
    // The impact is due at 0.45 s and the end at 0.5 s. The updates below reach 0.44, 0.46, 0.51
    // and 0.67 s: before the impact, after it, after the end, and after the flash.
    for (bool dies : {false, true}) {
        SCOPED_TRACE(dies);
        g_blends.clear();
        m_attacker->QueueAttack(8, 0);
        // Queued behind the attack, this makes the damage wait. The victim's change names agent 7
        // as its cause, which is how it is tied to the attacker's blow.
        m_attacker->QueueAwaitImpact();
        m_victim->QueueHealthChange(7, -0.25f, 0, 0);
        // The death is queued before the attacker's actions play, so it is already known when the
        // impact looks for something to flinch.
        if (dies)
            m_victim->QueueStatusB(CHAR_STATUS_DEAD);
        m_attacker->PlayActions();
        AvTriggerUpdate(0.44f);
        EXPECT_TRUE(g_blends.empty()) << "not before the impact";
        EXPECT_EQ(m_victim->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value, 1.0f);
        AvTriggerUpdate(0.02f);
        if (dies) {
            EXPECT_TRUE(g_blends.empty());
        } else {
            ASSERT_EQ(g_blends.size(), 1u);
            EXPECT_EQ(g_blends[0].index, unsigned(SeqIndexOf(53)));
            EXPECT_FLOAT_EQ(g_blends[0].blendTime, 0.25f);
            EXPECT_FLOAT_EQ(g_blends[0].rampIn, 0.05f);
            EXPECT_FLOAT_EQ(g_blends[0].rampOut, 0.2f);
            EXPECT_FLOAT_EQ(g_blends[0].ratio, 0.5f);
        }
        // The end releases the damage: it shows now, and the reaction is
        // not run a second time.
        AvTriggerUpdate(0.05f);
        // The damage was bound to the attack until now; once the end has released it, this call
        // can apply what is left in the victim's queue.
        m_victim->PlayUnboundEffects();
        EXPECT_EQ(g_blends.size(), dies ? 0u : 1u);
        if (!dies) {
            EXPECT_FLOAT_EQ(m_victim->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value, 0.75f);
        }
        EXPECT_EQ((m_victim->m_charFlags & AV_CHAR_FLAG_HIT_FLASH) != 0, !dies) << "death puts the flash out";
        EXPECT_TRUE(m_attacker->InCombatStance());
        AvTriggerUpdate(0.16f);
        EXPECT_FALSE(m_victim->m_charFlags & AV_CHAR_FLAG_HIT_FLASH) << "the flash lasts 0.15 s";
        // The second pass needs a living victim at full health and empty queues. Status and health
        // are put back both in the shown data and in the agent's own data, so that the two agree
        // again.
        m_attacker->FlushActions();
        m_victim->FlushActions();
        m_victim->m_dataVisible.status = m_victim->m_data->status = 0;
        m_victim->m_charFlags &= ~uint32_t(AV_CHAR_FLAG_DEAD);
        m_victim->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value = 1.0f;
        m_victim->m_data->stats[AV_CHAR_STAT_HEALTH].value = 1.0f;
    }
}

TEST_F(AvCombat, OnlyTheOwnCharactersHitsOnAFoeShowNumbers) {
    // Differs from the attacker's allegiance, which makes the victim a foe; further down it is put
    // back to 1.
    m_victim->m_allegiance = 3;
    struct Case {
        const char* what;
        bool ownAttacker;
        float amount;
        unsigned numbers;
        // The health runs on from case to case and is not reset: 1.0, 0.75, 0.5 and back up to
        // 0.75. The order of the cases therefore matters.
        float shown;  // the health shown after
    };
    const Case cases[] = {
        {"another's hit", false, -0.25f, 0, 0.75f},
        {"the own hit", true, -0.25f, 1, 0.5f},
        {"a damage that heals", true, 0.25f, 0, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_avHeard.clear();
        // Assigns the whole set of flags, so the own bit is gone again when a case does not ask
        // for it.
        m_attacker->m_charFlags = c.ownAttacker ? uint32_t(AV_CHAR_FLAG_OWN) : 0u;
        m_victim->QueueHealthChange(7, c.amount, 0, 0);
        m_victim->PlayUnboundEffects();
        EXPECT_EQ(Heard(UI_MSG_AGENT_FLOAT_NUMBER), c.numbers);
        if (c.numbers) {
            EXPECT_EQ(g_avHeard.back().number.value, -120) << "a quarter of 480";
            EXPECT_EQ(g_avHeard.back().number.a, 7u);
        }
        EXPECT_FLOAT_EQ(m_victim->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value, c.shown);
        m_victim->FlushActions();
    }
    // Only the damage with a positive amount is logged; a hit by another character goes without a
    // number silently.
    EXPECT_EQ(LogLines(u"shows no number"), 1u);
    // The own character hears what it lost.
    g_combatHeard.clear();
    m_victim->m_allegiance = 1;
    m_victim->m_charFlags |= AV_CHAR_FLAG_OWN;
    // The cause is agent 9, which is neither of the two characters here: the message depends on
    // who lost the health. Half of 480 is 240, reported as a positive number.
    m_victim->QueueHealthChange(9, -0.5f, 0, 0);
    m_victim->PlayUnboundEffects();
    ASSERT_EQ(g_combatHeard.size(), 1u);
    EXPECT_EQ(g_combatHeard[0].loss.points, 240);
    m_victim->FlushActions();
}

TEST_F(AvCombat, AProjectilesArrivalReleasesWhatAwaitedItsKey) {
    // Takes the lowest valid effect id from 1 up, so the test does not depend on a particular one.
    uint32_t effect = 1;
    while (!ConstEffectIsValid(effect))
        ++effect;
    // Aimed at the place where the victim stands, with 0.5 s of flight. The 77 is the key that the
    // next action waits for.
    m_attacker->QueueLaunch(160, 100, 0, 0.5f, effect, 77);
    m_attacker->QueueAwaitKey(77, 3);
    m_victim->QueueHealthChange(7, -0.25f, 0, 0);
    m_attacker->PlayActions();
    EXPECT_TRUE(m_attacker->IsBlocked());
    // An update of zero fires what is already due without moving the clock, so the flight's 0.5 s
    // start from here.
    AvTriggerUpdate(0);  // the release: the projectile leaves
    EXPECT_NEAR(Pending(m_attacker, AV_CHAR_TRIGGER_ARRIVAL), 0.5f, 1e-4);
    // The release has unblocked the queue, so the await can now be taken off it and hang on the
    // arrival instead.
    m_attacker->PlayActions();
    EXPECT_EQ(m_attacker->m_actionQueue.Head(), nullptr) << "the key waits under the arrival";
    AvTriggerUpdate(0.49f);
    // At 0.49 s the change is still bound to the key, so even asking for the unbound effects must
    // not apply it.
    m_victim->PlayUnboundEffects();
    EXPECT_EQ(m_victim->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value, 1.0f);
    EXPECT_TRUE(g_blends.empty());
    // At 0.51 s the projectile has arrived, and the arrival itself applies the damage: no further
    // call for the victim is made here.
    AvTriggerUpdate(0.02f);
    EXPECT_FLOAT_EQ(m_victim->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value, 0.75f);
    EXPECT_EQ(g_blends.size(), 1u) << "the arrival's hit reaction";
    EXPECT_EQ(AvCharSequenceCount(), 0u);
    m_attacker->FlushActions();
}

TEST_F(AvCombat, TheStanceLastsFourSecondsAndPartyMembersCountTowardsTheAlert) {
    // Has to be set before the stance is entered, as that is when the character is counted for the
    // alert.
    m_attacker->m_charFlags |= AV_CHAR_FLAG_PARTY;
    m_attacker->EnterCombat();
    EXPECT_EQ(m_attacker->m_animation, unsigned(AV_CHAR_ANIM_READY));
    EXPECT_TRUE(ManagerAlertActive());
    AvTriggerUpdate(3);
    // Entering again at 3 s moves the end from 4 s to 7 s. The stance thus still holds at 6 s and
    // is over at 7.1 s.
    m_attacker->EnterCombat();
    EXPECT_EQ(m_attacker->CountTriggers(AV_CHAR_TRIGGER_COMBAT_END), 1u) << "re-armed, not doubled";
    AvTriggerUpdate(3);
    EXPECT_TRUE(m_attacker->InCombatStance());
    // The victim enters at 6 s and keeps its stance past 7.1 s. It is not in the party, so the
    // alert ends with the attacker's stance all the same.
    m_victim->EnterCombat();
    EXPECT_FALSE(m_victim->m_charFlags & AV_CHAR_FLAG_PARTY);
    AvTriggerUpdate(1.1f);
    EXPECT_FALSE(m_attacker->InCombatStance());
    EXPECT_FALSE(ManagerAlertActive());
    EXPECT_EQ(m_attacker->m_animation, unsigned(AV_CHAR_ANIM_IDLE));

    // The bit follows the party while in the stance, and the count with it.
    m_victim->m_playerId = 12;  // off game maps every player is one
    m_victim->ComputePartyMember();
    EXPECT_TRUE(m_victim->m_charFlags & AV_CHAR_FLAG_PARTY);
    EXPECT_TRUE(ManagerAlertActive());
    m_victim->LeaveCombat(true);
    EXPECT_EQ(m_victim->CountTriggers(AV_CHAR_TRIGGER_COMBAT_END), 0u);
    EXPECT_FALSE(ManagerAlertActive());
    // Writing the flags directly does not touch the alert count. That is right only because both
    // characters have left the stance by now.
    m_victim->m_charFlags &= ~uint32_t(AV_CHAR_FLAG_PARTY);
    m_attacker->m_charFlags &= ~uint32_t(AV_CHAR_FLAG_PARTY);
}

// Footstep ghosts: only the controlled character's, only on the grounds
// that have one (the default map's terrain is surface 4; off it the
// surface is 0, and wading makes it the water's 32).
TEST_F(AvCombat, TheControlledCharactersStepsLeaveTheirGroundsGhost) {
    LoadMap();
    // Names the model that SetUp put in the archive, for one ground only; the others have no
    // ghost.
    const uint32_t files[4] = {0x5301, 0, 0, 0};
    ConstCharTestSetFootstepGhosts(files);
    const struct {
        bool controlled, wading;
        float x;
        unsigned ghosts;
        const char* what;
    } cases[] = {
        {true, false, 100, 1, "on the grass"},
        {false, false, 100, 0, "another character's step"},
        {true, true, 100, 0, "wading"},
        {true, false, 9000, 0, "off the terrain"},
    };
    for (const auto& c : cases) {
        m_attacker->SetControlled(c.controlled);
        m_attacker->m_charFlags &= ~uint32_t(AV_CHAR_FLAG_IN_WATER);
        if (c.wading)
            m_attacker->m_charFlags |= AV_CHAR_FLAG_IN_WATER;
        m_attacker->m_position.x = c.x;
        // A ghost may be live or parked, so both are counted, and the difference leaves out those
        // of the earlier cases.
        const unsigned before = AvGhostCountLive() + AvCharGhostsParked();
        m_attacker->OnFootstep(1);
        EXPECT_EQ(AvGhostCountLive() + AvCharGhostsParked() - before, c.ghosts) << c.what;
    }
    m_attacker->SetControlled(false);
    m_attacker->m_charFlags &= ~uint32_t(AV_CHAR_FLAG_IN_WATER);
    ConstCharTestSetFootstepGhosts(nullptr);
    AvGhostShutdown();
    ManagerTestReset();
    // The manager's reset has taken the views away, so TearDown must not remove them again.
    m_attacker = m_victim = nullptr;
    UnloadMap();
}

// The controlled character wading: its ripple follows it on the water
// and ends when it leaves; others make none.
TEST_F(AvCombat, TheControlledCharacterKeepsARippleWhileItWades) {
    LoadMap();
    const float water = MapGetWaterLevel();
    ASSERT_TRUE(std::isfinite(water));
    // The first table is left empty and the second names the test's model for the water types.
    const uint32_t files[AV_CHAR_SPLASH_TABLES][AV_CHAR_WATER_TYPES] = {{}, {0x5301, 0x5301, 0x5301, 0x5301}};
    ConstCharTestSetSplashFiles(files);
    m_attacker->SetControlled(true);
    // Both characters get the same place and the same update, so control is the only difference
    // between them.
    for (CAvChar* view : {m_attacker, m_victim}) {
        // Heights grow downwards here: a z above the water level's value is in the water, and one
        // below it is out.
        view->m_position.z = water + 10;
        view->Update(0.01f);
    }
    AvGhost* ripple = AvGhostFindWaterEffect(7);
    ASSERT_NE(ripple, nullptr);
    EXPECT_EQ(ripple->followAgent, 7u);
    EXPECT_EQ(AvGhostFindWaterEffect(8), nullptr) << "only the controlled character splashes";
    EXPECT_EQ(AvGhostCountLive(), 1u);
    m_attacker->m_position.z = water - 10;
    m_attacker->Update(0.01f);
    EXPECT_EQ(AvGhostFindWaterEffect(7), nullptr) << "out of the water the ripple ends";
    // The ripple can no longer be found by its agent, but the live count is checked only after the
    // triggers and the ghosts have had their update.
    AvTriggerUpdate(0.01f);
    CArray<HGrModel> list;
    AvGhostUpdate(0.01f, &list);
    list.Free();
    EXPECT_EQ(AvGhostCountLive(), 0u);
    m_attacker->SetControlled(false);
    ConstCharTestSetSplashFiles(nullptr);
    AvGhostShutdown();
    ManagerTestReset();
    // As in the test before, the views went with the manager's reset, and TearDown has to find
    // null here.
    m_attacker = m_victim = nullptr;
    UnloadMap();
}

}  // namespace
