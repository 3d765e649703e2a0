// What happens to characters, in step with what caused it: effects bound to
// another character's action wait for its release and play after what the
// victim queued before them; the record is written at once and the view's
// copy when the effect plays; badges replace each other; point effects of
// the world show at once unless an action holds them; a view that goes
// takes its effects along and leaves others' bound effects free.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "base/rtl/log.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avtest.h"
#include "qv/agentview/avtrigger.h"
#include "qv/const/constskill.h"
#include "testing/testing.h"

namespace {

using IAgentView::ActionChar;
using IAgentView::EffectChar;

// One message as the frame received it, with the health shown at that moment, so a test can tell
// which effect had already played when the message went out.
struct EffHeard {
    uint32_t msgId;
    uint32_t word;         // the badge, level or status carried
    float victimHealth;    // the health agent 8 showed when it was sent
};
// A plain global because the frame procedure has no access to the fixture; SetUp and TearDown both
// clear it so one test's messages do not reach the next.
std::vector<EffHeard> g_effHeard;

// The message id decides which struct the payload is cast to, so a new case must pair the two
// correctly. Other messages are recorded too, with word 0, and everything still goes on to
// FrameDefProc.
int AvEffRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    EffHeard heard{hdr->msgId, 0, -1};
    switch (hdr->msgId) {
    case UI_MSG_CHAR_BADGE: heard.word = static_cast<AvMsgCharBadge*>(msg)->badge; break;
    case UI_MSG_CHAR_LEVEL: heard.word = static_cast<AvMsgCharLevel*>(msg)->level; break;
    case UI_MSG_CHAR_STATUS: heard.word = static_cast<AvMsgCharStatus*>(msg)->status; break;
    case UI_MSG_CHAR_IMPULSE: heard.word = static_cast<AvMsgCharImpulse*>(msg)->agent; break;
    default: break;
    }
    // Looks up the victim by the id the fixture gives it. While agent 8 has no view the health
    // stays -1, which cannot be mistaken for a shown fraction.
    if (CAvChar* victim = AvCharFind(8))
        heard.victimHealth = victim->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value;
    g_effHeard.push_back(heard);
    return FrameDefProc(hdr, msg, out);
}

// Gives each test two characters, 7 as attacker and 8 as victim, and a log to read. The pool
// counts in TearDown make every test a leak check as well.
class AvEff : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        AvCharInit();
        const uint32_t frame = FrameCreate(0, 0, 0, AvEffRecorder, nullptr);
        for (uint32_t id : {uint32_t(UI_MSG_CHAR_BADGE), uint32_t(UI_MSG_CHAR_LEVEL), uint32_t(UI_MSG_CHAR_STATUS),
                            uint32_t(UI_MSG_CHAR_IMPULSE)})
            FrameRegisterMsg(frame, id);
        // Drops whatever the frame received while it was being created and registered, since some
        // tests look at the first entry or at an empty list.
        g_effHeard.clear();
        m_attacker = AddChar(7);
        m_victim = AddChar(8);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        AvViews::TearDown();
        // Counted only after the base teardown, so a test may end with actions or effects still
        // queued as long as the teardown gives them back.
        EXPECT_EQ(AvActionCharInUse(), 0u);
        EXPECT_EQ(AvEffectCharInUse(), 0u);
        g_effHeard.clear();
    }
    // The agent must exist before its view is made, and the view is then handed to the manager.
    // The fidget trigger is cancelled so that moving time forward fires only what the test itself
    // has set.
    CAvChar* AddChar(uint32_t id) {
        MakeAgent(id, 100.0f * float(id), 100);
        auto* view = new CAvChar(id, AV_TYPE_CHAR, 0, 1, 0);
        ManagerAddAgent(view);
        view->CancelTriggers(AV_CHAR_TRIGGER_FIDGET);
        return view;
    }
    // Serves both the victim's queue and an action's list of bound effects; a bound effect is on
    // both at once and is counted in each.
    static unsigned Count(const CList<EffectChar>& list) {
        unsigned n = 0;
        for (auto* e = list.Head(); e; e = list.Next(e))
            ++n;
        return n;
    }
    // Takes the data rather than the view, so the same helper reads the record and the shown copy.
    static float Health(const CCharData& data) { return data.stats[AV_CHAR_STAT_HEALTH].value; }
    // Keeps the order of sending, so comparing with a vector checks the number of messages, their
    // values and their order together.
    std::vector<uint32_t> Heard(uint32_t msgId) const {
        std::vector<uint32_t> words;
        for (const EffHeard& h : g_effHeard)
            if (h.msgId == msgId)
                words.push_back(h.word);
        return words;
    }
    // Counts the level 2 lines that contain "refused"; the comparison adds 0 or 1 for each line.
    unsigned Refusals() {
        unsigned n = 0;
        for (const auto& line : TestLogRead(m_log))
            n += line.first == 2 && line.second.find(u"refused") != std::u16string::npos;
        return n;
    }
    CAvChar* m_attacker = nullptr;
    CAvChar* m_victim = nullptr;
    LogQueueNode* m_log = nullptr;
};

// The hit's damage waits for the swing's impact; the heal and the level the
// victim had queued before it show first, on the release.
TEST_F(AvEff, DamageAfterAnotherCharactersAttackShowsAtItsImpact) {
    // Starting at half leaves room for the heal: 0.5 + 0.2 = 0.7, then 0.7 - 0.3 = 0.4, so each
    // stage shows a different number.
    AvCharSetStatValue(8, AV_CHAR_STAT_HEALTH, 0.5f);
    AvCharQueueHealthChange(8, 0, 0.2f, 0, AV_EFFECT_HEALTH_HEAL);
    AvCharQueueLevel(8, 5);
    // From here on, what the victim queues binds to this swing of agent 7. The heal and the level
    // came earlier and stay unbound, hence three effects queued but one bound.
    AvCharQueueAwaitImpact(7, 8, 0);
    AvCharQueueHealthChange(8, 7, -0.3f, 0, 0);
    ASSERT_EQ(Count(m_victim->m_effectQueue), 3u);
    const ActionChar* swing = m_attacker->m_actionQueue.Tail();
    ASSERT_EQ(Count(swing->effects), 1u) << "the damage binds to the swing";
    EXPECT_FLOAT_EQ(Health(*m_victim->m_data), 0.4f) << "the record has it at once";
    EXPECT_EQ(m_victim->m_data->level, 5);

    // The 8 is the trigger's code and not the victim's id; PlayTimedPose passes its trigger code
    // in the same place.
    m_attacker->AddTrigger(0.3f, 8, 0, 0);  // the impact
    m_attacker->PlayActions();
    // Only 0.1 of the 0.3 seconds has passed, so even the unbound heal and level are still
    // waiting.
    AvTriggerUpdate(0.1f);
    EXPECT_FLOAT_EQ(Health(m_victim->m_dataVisible), 0.5f) << "nothing shows before the impact";
    AvCharStatInfo info;
    AvCharGetHealth(8, &info);
    EXPECT_FLOAT_EQ(info.fraction, 0.5f) << "the windows read what shows";

    // The total is now 0.35 seconds, past the trigger at 0.3, and the release plays all three
    // effects in queue order.
    AvTriggerUpdate(0.25f);
    EXPECT_FLOAT_EQ(Health(m_victim->m_dataVisible), 0.4f);
    EXPECT_EQ(m_victim->m_dataVisible.level, 5);
    ASSERT_EQ(Heard(UI_MSG_CHAR_LEVEL), std::vector<uint32_t>{5});
    // The level was queued between the heal and the damage, so its message must find 0.7 showing;
    // 0.4 would mean that the damage had played first.
    EXPECT_FLOAT_EQ(g_effHeard[0].victimHealth, 0.7f) << "the heal showed before the damage";
    EXPECT_EQ(Count(m_victim->m_effectQueue), 0u);
    EXPECT_FALSE(m_attacker->IsBlocked());
}

// Once the queue is empty the stats shown follow the record each frame;
// an effect still waiting holds them.
TEST_F(AvEff, AnEmptyQueueShowsTheRecordsValuesEachFrame) {
    // Writing straight to the record queues no effect, so only Update can bring these values to
    // the view.
    CCharData* record = AvCharDataGet(8);
    record->stats[AV_CHAR_STAT_ENERGY].value = 0.3f;
    record->stats[AV_CHAR_STAT_HEALTH].value = 0.9f;
    // With the cap at 0.6 below the value of 0.9, the shown health must come out as 0.6.
    record->stats[AV_CHAR_STAT_HEALTH].cap = 0.6f;
    m_victim->Update(0.01f);
    EXPECT_FLOAT_EQ(m_victim->m_dataVisible.stats[AV_CHAR_STAT_ENERGY].value, 0.3f);
    EXPECT_FLOAT_EQ(Health(m_victim->m_dataVisible), 0.6f) << "the shown fraction: min(cap, value)";

    // Binding the energy effect to a swing that has not come keeps the queue from being empty,
    // which is what stops the copying.
    AvCharQueueAwaitImpact(7, 8, 0);
    AvCharQueueEnergyAdd(8, -0.1f);
    // Health has no effect of its own here, yet it must stay at 0.6: one waiting effect holds back
    // all the stats, not just the one it changes.
    record->stats[AV_CHAR_STAT_HEALTH].value = 0.1f;
    m_victim->Update(0.01f);
    EXPECT_FLOAT_EQ(m_victim->m_dataVisible.stats[AV_CHAR_STAT_ENERGY].value, 0.3f) << "held by the waiting effect";
    EXPECT_FLOAT_EQ(Health(m_victim->m_dataVisible), 0.6f);
    // The flush releases the swing and plays the energy effect: 0.3 - 0.1 = 0.2. Health follows
    // the record to 0.1 without another Update.
    m_attacker->FlushActions();
    EXPECT_FLOAT_EQ(m_victim->m_dataVisible.stats[AV_CHAR_STAT_ENERGY].value, 0.2f);
    EXPECT_FLOAT_EQ(Health(m_victim->m_dataVisible), 0.1f);
}

TEST_F(AvEff, ABadgeReplacesTheQueuedOneAndZeroClearsAtOnce) {
    AvCharQueueBadge(8, 3);
    // Takes the place of badge 3 in the queue, so 3 is never shown and never sent to the frame.
    AvCharQueueBadge(8, 4);
    EXPECT_EQ(Count(m_victim->m_effectQueue), 1u);
    m_victim->PlayUnboundEffects();
    EXPECT_EQ(m_victim->m_badge, 4);
    EXPECT_EQ(Heard(UI_MSG_CHAR_BADGE), std::vector<uint32_t>{4});

    AvCharQueueBadge(8, 6);
    // Zero does not wait in the queue: it removes the pending 6, clears the badge and sends its
    // message within the call.
    AvCharQueueBadge(8, 0);
    EXPECT_EQ(m_victim->m_badge, 0) << "cleared on the call";
    EXPECT_EQ(Count(m_victim->m_effectQueue), 0u) << "and the waiting badge is gone";
    // The 4 is from the first half and the 0 from the clearing; a 6 between them would mean that
    // the replaced badge had still played.
    EXPECT_EQ(Heard(UI_MSG_CHAR_BADGE), (std::vector<uint32_t>{4, 0}));
    EXPECT_EQ(AvCharGetBadge(8), 0);
}

TEST_F(AvEff, APointEffectShowsAtOnceUnlessAnActionHoldsIt) {
    // Point effects queue on the world's own view, so the checks look there and not at the
    // attacker or the victim.
    CAvChar* world = AvCharGetWorldView();
    AvCharQueuePointEffect(500, 600, 0, 0, 10, 300, 2);
    EXPECT_EQ(Count(world->m_effectQueue), 0u) << "played on the same call";

    // The launch is given the same 500, 600 and 10 as the point effect below, which now has to
    // wait for it.
    m_attacker->QueueLaunch(500, 600, 0, 1.0f, 10, 3);
    AvCharQueuePointEffect(500, 600, 0, 0, 10, 300, 2);
    ASSERT_EQ(Count(world->m_effectQueue), 1u) << "waits for the launch";
    const EffectChar* point = world->m_effectQueue.Head();
    // The duration of 300 is cut to 255 in the low byte and the last argument, 2, sits in the byte
    // above: 255 + 512 = 767.
    EXPECT_EQ(point->p[4], 255u | 2u << 8) << "the duration is a byte at most 255";
    m_attacker->FlushActions();
    EXPECT_EQ(Count(world->m_effectQueue), 0u) << "shown when the launch leaves";


    // An id this large must be refused with one log line. The count of exactly 1 also shows that
    // the earlier calls with id 10 logged no refusal.
    AvCharQueuePointEffect(500, 600, 0, 0, 0xFFFFFFF0u, 1, 0);
    EXPECT_EQ(Refusals(), 1u);
}

// The last damage before an effect shows no flinch when a timed pose or a
// dead status B comes before that effect.
TEST_F(AvEff, ADeathOrPoseBeforeAnEffectKeepsTheDamageFromFlinching) {
    // Each row is a queue in order, ending with the effect given to MarkNoFlinch. The first two
    // rows show that a dead status B counts on either side of the damage, so the search back must
    // not end at the damage.
    const struct {
        const char* name;
        std::vector<uint32_t> types;  // 2 damage; 18 with the dead bit when `dead`; X is the last
        bool dead;
        bool flagged;
    } cases[] = {
        {"dead status after the damage", {2, 18, 3}, true, true},
        {"dead status before the damage", {18, 2, 3}, true, true},
        {"living status", {2, 18, 3}, false, false},
        {"timed pose", {2, 19, 3}, false, true},
        {"status A is not counted", {2, 17, 3}, true, false},
        {"no damage", {18, 3}, true, false},
    };
    for (const auto& c : cases) {
        EffectChar* damage = nullptr;
        EffectChar* last = nullptr;
        for (uint32_t type : c.types) {
            // QueueEffect puts a bare effect on the queue, so the test fills in the one word that
            // matters here.
            last = m_victim->QueueEffect(type);
            // Both status types get the same word, so the row for status A proves that the type
            // decides and not the dead bit alone.
            if (type == AV_EFFECT_STATUS_A || type == AV_EFFECT_STATUS_B)
                last->p[0] = c.dead ? CHAR_STATUS_DEAD : 0;
            if (type == AV_EFFECT_HEALTH)
                damage = last;
        }
        m_victim->MarkNoFlinch(last);
        // The last row has no damage to check; it only needs MarkNoFlinch to cope with finding
        // none.
        if (damage) {
            EXPECT_EQ((damage->p[4] & AV_EFFECT_HEALTH_NO_FLINCH) != 0, c.flagged) << c.name;
        }
        // Empties the queue without playing it, so the next row's search cannot reach this row's
        // damage or status.
        m_victim->DropEffects();
    }
}

// A bound effect plays what its view queued before it, even effects bound
// to another action that has not come yet.
TEST_F(AvEff, ABoundEffectPlaysWhatWasQueuedBeforeIt) {
    // A third character is needed so that the victim can have effects bound to two different
    // actions at once.
    CAvChar* third = AddChar(9);
    AvCharQueueAwaitImpact(7, 8, 0);
    AvCharQueueHealthChange(8, 7, -0.25f, 0, 0);
    AvCharQueueAwaitImpact(9, 8, 0);
    AvCharQueueBadge(8, 2);
    ActionChar* first = m_attacker->m_actionQueue.Head();
    ActionChar* second = third->m_actionQueue.Head();
    ASSERT_EQ(Count(first->effects), 1u);
    ASSERT_EQ(Count(second->effects), 1u);
    // Only the later action is released. Its badge may not overtake the damage queued before it,
    // so that damage plays too, 1 - 0.25 = 0.75, although agent 7's swing has not landed.
    third->ReleaseAction(second);
    EXPECT_EQ(m_victim->m_badge, 2);
    EXPECT_FLOAT_EQ(Health(m_victim->m_dataVisible), 0.75f) << "the earlier damage came first";
    // Playing an effect early must also take it off its own action's list, or the first swing
    // would still hold an effect that has already played.
    EXPECT_TRUE(first->effects.IsEmpty());
}

// A view that goes plays what it holds first: the victim's damage bound to
// its swing shows at once, and nothing is left in the pools.
TEST_F(AvEff, AnAttackerThatGoesReleasesTheVictimsDamage) {
    AvCharQueueAwaitImpact(7, 8, 0);
    AvCharQueueHealthChange(8, 7, -0.5f, 0, 0);
    // The second pair binds the other way round, so removing agent 7 has to release the victim's
    // damage and also take the attacker's own damage off the victim's swing.
    AvCharQueueAwaitImpact(8, 7, 0);
    AvCharQueueHealthChange(7, 8, -0.5f, 0, 0);
    ManagerRemoveAgent(m_attacker);
    // The view is gone after the removal, so the pointer is cleared to keep anything later from
    // using it.
    m_attacker = nullptr;
    EXPECT_FLOAT_EQ(Health(m_victim->m_dataVisible), 0.5f);
    EXPECT_EQ(AvEffectCharInUse(), 0u);
    EXPECT_EQ(Count(m_victim->m_effectQueue), 0u);
    // The victim's swing is still queued although its target has left, and flushing it must work
    // with nothing bound to it.
    m_victim->FlushActions();
}

// Reset plays every queued effect, bound ones too, before the flush.
TEST_F(AvEff, ResetPlaysEveryEffectInOrder) {
    AvCharQueueAwaitImpact(7, 8, 0);
    AvCharQueueLevel(8, 9);
    AvCharQueueStatusB(8, 0x2, false);
    // No impact has come and the attacker has not been flushed, so the level and the status can
    // show only because Reset plays bound effects itself.
    m_victim->Reset();
    EXPECT_EQ(m_victim->m_dataVisible.level, 9);
    EXPECT_EQ(m_victim->m_dataVisible.status, 0x2u);
    EXPECT_EQ(Heard(UI_MSG_CHAR_LEVEL), std::vector<uint32_t>{9});
    EXPECT_EQ(Heard(UI_MSG_CHAR_STATUS), std::vector<uint32_t>{0x2});
    // The swing itself stays queued on the attacker; only the effects bound to it are gone.
    EXPECT_TRUE(m_attacker->m_actionQueue.Head()->effects.IsEmpty());
    m_attacker->FlushActions();
}

TEST_F(AvEff, ServerIdsPastTheTablesAreRefused) {
    // The table size is the first id out of range and the size less one is the last in range, so
    // the two aura calls test both sides of the limit.
    AvCharQueueAura(8, CONST_AURAS, true);
    AvCharQueueEffectGhost(8, 7, CONST_EFFECTS);
    AvCharQueueAura(8, CONST_AURAS - 1, true);
    AvCharQueueEffectGhost(8, 7, 10);
    EXPECT_EQ(Count(m_victim->m_effectQueue), 2u);
    EXPECT_EQ(Refusals(), 2u);
    m_victim->PlayUnboundEffects();
}

// What each queuing operation writes to the record at once, and what the
// view shows only once the effect plays.
TEST_F(AvEff, EachOperationWritesTheRecordNowAndTheViewOnPlay) {
    using Check = std::function<void(const CCharData& data, const char* name, const char* when)>;
    // For operations that change nothing in CCharData, such as the badge and the allegiance, which
    // are fields of the view itself.
    const Check none = [](const CCharData&, const char*, const char*) {};
    // Builds a check for one field of one stat. The inner lambda copies its captures because it
    // runs long after this call has returned.
    auto stat = [](unsigned s, float CAvCharStat::*field, float expected) -> Check {
        return [=](const CCharData& d, const char* name, const char* when) {
            EXPECT_FLOAT_EQ(d.stats[s].*field, expected) << name << " " << when;
        };
    };
    // Stat 0 is energy and stat 1 is health in these rows. The cap row checks different fields at
    // the two stages: the record's rate of 0.1 after queuing, and the shown cap of 0.8 after
    // playing.
    const struct {
        const char* name;
        std::function<void()> queue;
        Check record;   // after queuing
        Check visible;  // after playing (the value snaps to the record's then)
        // The id of the last message sent while playing, or 0 when the frame must hear nothing at
        // all.
        uint32_t heard;
    } cases[] = {
        {"aura", [] { AvCharQueueAura(8, 1, true); }, none, none, 0},
        {"impulse", [] { AvCharQueueImpulse(8, 0); }, none, none, UI_MSG_CHAR_IMPULSE},
        {"health", [] { AvCharQueueHealthChange(8, 7, -0.25f, 0, 0); }, stat(1, &CAvCharStat::value, 0.75f),
         stat(1, &CAvCharStat::value, 0.75f), 0},
        {"health, no change", [] { AvCharQueueHealthChange(8, 7, -0.25f, 0, AV_EFFECT_HEALTH_NO_CHANGE); },
         stat(1, &CAvCharStat::value, 1.0f), stat(1, &CAvCharStat::value, 1.0f), 0},
        {"badge", [] { AvCharQueueBadge(8, 5); }, none, none, UI_MSG_CHAR_BADGE},
        {"gain text", [] { AvCharQueueStatGainText(8, 12); }, none, none, 0},
        {"gain text colour", [] { AvCharQueueStatGainTextColour(8, 9, 12); }, none, none, 0},
        {"level", [] { AvCharQueueLevel(8, 20); },
         [](const CCharData& d, const char* n, const char* w) { EXPECT_EQ(d.level, 20) << n << w; },
         [](const CCharData& d, const char* n, const char* w) { EXPECT_EQ(d.level, 20) << n << w; },
         UI_MSG_CHAR_LEVEL},
        {"attack result", [] { AvCharQueueAttackResult(8, 7, 2); }, none, none, 0},
        {"allegiance", [] { AvCharQueueAllegiance(8, 3); }, none, none, 0},
        {"effect ghost", [] { AvCharQueueEffectGhost(8, 7, 10); }, none, none, 0},
        {"stat change", [] { AvCharQueueStatChange(8, 7, 0, -0.5f, 0, 0); }, stat(0, &CAvCharStat::value, 0.5f),
         stat(0, &CAvCharStat::value, 0.5f), 0},
        {"cap", [] { AvCharQueueStatCap(8, 1, 0.8f, 0.1f); }, stat(1, &CAvCharStat::capRate, 0.1f),
         stat(1, &CAvCharStat::cap, 0.8f), 0},
        {"floating number", [] { AvCharQueueFloatingNumber(8, 0, -40); }, none, none, 0},
        {"maximum", [] { AvCharQueueStatMaximum(8, 0, 200); },
         [](const CCharData& d, const char* n, const char* w) { EXPECT_EQ(d.stats[0].maximum, 200u) << n << w; },
         [](const CCharData& d, const char* n, const char* w) { EXPECT_EQ(d.stats[0].maximum, 200u) << n << w; },
         0},
        {"rate", [] { AvCharQueueStatRate(8, 1, -0.5f); }, stat(1, &CAvCharStat::rate, -0.5f),
         stat(1, &CAvCharStat::rate, -0.5f), 0},
        {"energy", [] { AvCharQueueEnergyAdd(8, -0.25f); }, stat(0, &CAvCharStat::value, 0.75f),
         stat(0, &CAvCharStat::value, 0.75f), 0},
        {"status A", [] { AvCharQueueStatusA(8, 0x2, true); },
         [](const CCharData& d, const char* n, const char* w) { EXPECT_EQ(d.status, 0x2u) << n << w; },
         [](const CCharData& d, const char* n, const char* w) { EXPECT_EQ(d.status, 0x2u) << n << w; },
         UI_MSG_CHAR_STATUS},
        {"status B", [] { AvCharQueueStatusB(8, 0x800, true); },
         [](const CCharData& d, const char* n, const char* w) { EXPECT_EQ(d.status, 0x800u) << n << w; },
         [](const CCharData& d, const char* n, const char* w) { EXPECT_EQ(d.status, 0x800u) << n << w; },
         UI_MSG_CHAR_STATUS},
        {"timed pose", [] { AvCharQueueTimedPose(8, 0.4f); }, none, none, 0},
    };
    for (const auto& c : cases) {
        // Starts each row from a fresh record, so changes do not add up: every health row counts
        // down from 1.0.
        AvCharDataReset(8);
        m_victim->m_dataVisible.stats[0].maximum = m_victim->m_data->stats[0].maximum = 100;
        // Makes the view equal to the record, so any difference seen later comes from the row's
        // own operation.
        m_victim->m_dataVisible = *m_victim->m_data;
        const CCharData before = m_victim->m_dataVisible;
        g_effHeard.clear();
        c.queue();
        ASSERT_EQ(Count(m_victim->m_effectQueue), 1u) << c.name;
        c.record(*m_victim->m_data, c.name, "record");
        // Compares the whole struct with the snapshot, so any field that changes before the effect
        // plays is caught, not just the one the row is about.
        EXPECT_EQ(std::memcmp(&before, &m_victim->m_dataVisible, sizeof before), 0) << c.name << ": shown early";
        EXPECT_TRUE(g_effHeard.empty()) << c.name << ": told early";
        m_victim->PlayUnboundEffects();
        EXPECT_EQ(Count(m_victim->m_effectQueue), 0u) << c.name;
        c.visible(m_victim->m_dataVisible, c.name, "shown");
        EXPECT_EQ(g_effHeard.empty() ? 0u : g_effHeard.back().msgId, c.heard) << c.name;
    }
    // Resetting the record does not touch these two view fields, so the values from the allegiance
    // and badge rows are still there after the loop.
    EXPECT_EQ(m_victim->m_allegiance, 3);
    EXPECT_EQ(m_victim->m_badge, 5);
}

// Status A shows the dead bit on the view at once, before its effect plays.
TEST_F(AvEff, ADeadStatusAMarksTheViewDeadAtOnce) {
    AvCharQueueAwaitImpact(7, 8, 0);
    AvCharQueueStatusA(8, CHAR_STATUS_DEAD, true);
    // The view counts as dead while its shown status is still 0, so IsDead cannot depend on that
    // status alone.
    EXPECT_TRUE(m_victim->IsDead());
    EXPECT_EQ(m_victim->m_dataVisible.status, 0u) << "the status shown waits";
    // The dead status also takes the record's health to 0 at once; the shown health follows only
    // after the flush.
    EXPECT_FLOAT_EQ(Health(*m_victim->m_data), 0.0f);
    m_attacker->FlushActions();
    EXPECT_EQ(m_victim->m_dataVisible.status, CHAR_STATUS_DEAD);
    EXPECT_FLOAT_EQ(Health(m_victim->m_dataVisible), 0.0f);
}

}  // namespace
