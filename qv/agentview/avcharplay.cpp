// The character view's animation: choosing, starting and committing
// sequences, locomotion, idles, fidgets and poses, and the character's
// triggers.
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/random.h"
#include "engine/frame/frame.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avmusic.h"
#include "qv/agentview/avfootprint.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avshadow.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avseq.h"
#include "qv/char/charcli.h"
#include "qv/mission/missioncli.h"

namespace avcharplay {

// The sequence keys of the two feet's footsteps.
constexpr uint32_t FOOTSTEP_KEY[2] = {2, 6};


// A number outside the table, such as the initial `CHAR_ANIMATION_NONE` of a choice, ranks 0, so
// it never reads past `g_charAnimTable` and any locomotion may replace it.
unsigned Priority(unsigned animation) {
    return animation < CHAR_ANIMATIONS ? g_charAnimTable[animation].priority : 0;
}

}  // namespace avcharplay

unsigned AvCharAnimPriority(unsigned animation) {
    return avcharplay::Priority(animation);
}

namespace avcharplay {

uint32_t ClassFlags(const CAvChar* view) {
    return CharCliCharClassGetData(view->m_classId).flags;
}

// A random number in 0..1.
float Random01() {
    return RandomFloat();
}

}  // namespace avcharplay

// Indexed by trigger type. A type's bits stand in `m_animFlags` while a trigger of that type is
// pending: `AddTrigger` sets them and `ClearTriggerBits` takes them away. Types with bits 0 leave
// no mark there, so only `CountTriggers` can tell whether one is pending.
const CharTriggerType g_charTriggerTypes[AV_CHAR_TRIGGER_TYPES] = {
    {1, 0, 0},      {22, 0, 1},  {19, 0, 1}, {22, 0x40, 1}, {22, 0x100, 1}, {22, 0x200, 1},
    {1, 0, 1},      {21, 0, 1},  {22, 0, 1}, {22, 0, 0},    {22, 0x80, 0},  {22, 0, 0},
    {22, 0, 0},     {22, 0, 1},  {1, 0, 1},  {1, 0, 1},     {22, 0, 1},     {18, 0, 0},
    {22, 0, 1},     {22, 0, 1},  {22, 0, 0}, {22, 0, 1},
};

void AvCharModelDeformerWeight(HModel model, uint32_t seqId, float weight) {
    if (model)
        ModelSetSequenceDeformerWeight(model, seqId, weight);
}

void AvCharModelBlend(HModel model, unsigned index, float start, float blendTime, float rampIn, float rampOut,
                      float ratio) {
    if (model)
        ModelBlendSequence(model, index, start, blendTime, rampIn, rampOut, ratio);
}

// The view takes over the reference the caller got from `AvCharAnimGet` and gives back the one it
// held; null just drops the old one.
void CAvChar::SetAnimData(CAvCharAnim* anim) {
    if (m_animData)
        AvCharAnimRelease(m_animData);
    m_animData = anim;
}

// ---------------------------------------------------------------- starting

void CAvChar::PlayAnimation(unsigned animation, uint32_t seqId, int seqIndex, float duration) {
    ASSERT_TEXT(animation < CHAR_ANIMATIONS, "animation < CHAR_ANIMATIONS");
    const CharAnimRow& row = g_charAnimTable[animation];
    // The ready flag goes with every new animation unless the new row's keep mask holds it.
    uint32_t clear = (row.keep & AV_CHAR_ANIM_FLAG_READY) ? 0u : uint32_t(AV_CHAR_ANIM_FLAG_READY);
    // The outgoing row is read here, so `m_animation` may change only further down. Its `set` bits
    // end with it, while `set2` bits stay until something else clears them.
    if (m_animation < CHAR_ANIMATIONS)
        clear |= g_charAnimTable[m_animation].set;
    // The old flags are kept so that the cue follows a change of the instrument bit only: going
    // from one instrument animation to another notes no second cue.
    const uint32_t before = m_animFlags;
    m_animFlags = (m_animFlags & ~clear) | row.set | row.set2;
    // A player character's animation with music of its own is a cue.
    if (m_playerId && ((before ^ m_animFlags) & AV_CHAR_ANIM_FLAG_INSTRUMENT)) {
        if (m_animFlags & AV_CHAR_ANIM_FLAG_INSTRUMENT)
            AvMusicNoteCue(m_agent, GetPosition(), seqId);
        else
            AvMusicForgetAgent(m_agent);
    }
    m_animation = animation;
    StartSequence(seqId, seqIndex, duration);
}

void CAvChar::PlayAnimationByNumber(unsigned animation) {
    PlayAnimationTimed(animation, INFINITY);
}

// An infinite duration means the sequence's own speed. Without animation data the number is still
// played, with no sequence id and index 0, so flags, priority and the end trigger keep working.
void CAvChar::PlayAnimationTimed(unsigned animation, float duration) {
    uint32_t seqId = CHAR_SEQ_NONE;
    int seqIndex = 0;
    if (CAvCharAnim* anim = GetAnimData())
        anim->ResolveSlot(m_weaponClass, animation, &seqId, &seqIndex);
    PlayAnimation(animation, seqId, seqIndex, duration);
}

// Only records what to play; `CommitSequence` hands it to the model. When several sequences are
// started before a commit, the last one wins.
void CAvChar::StartSequence(uint32_t seqId, int seqIndex, float duration) {
    m_charFlags |= AV_CHAR_FLAG_NEW_SEQUENCE;
    // A sequence that already loops at this index runs on without a jump; any other start has to
    // begin again on the model.
    if (seqIndex != m_seqIndex || !(m_animFlags & AV_CHAR_ANIM_FLAG_LOOPS))
        m_charFlags |= AV_CHAR_FLAG_RESTART_SEQUENCE;
    float speed = 1;
    if (seqIndex == -1 || !m_model) {
        // With nothing to measure, the animation counts as one second long, so its end trigger
        // still comes and leads on to the next one.
        m_seqDuration = 1;
    } else {
        m_seqDuration = AvSeqDuration(m_model, seqIndex);
        // A 1 s sequence asked to last 0.5 s gets speed 2.
        if (!std::isinf(duration))
            speed = m_seqDuration / duration;
    }
    m_animScale = speed;
    // A speed over the limit is not clamped to it but dropped to normal: 1 s squeezed into 1/60 s
    // would be 60 and plays at 1.
    if (m_animScale > AV_CHAR_ANIM_SCALE_LIMIT) {
        LogWithName(2, u"Animation scale limit exceeded: scale %g", double(m_animScale));
        m_animScale = 1;
    }
    m_seqIndex = seqIndex;
    m_seqId = seqId;
}

// Passes the recorded start on and replaces the triggers of the sequence before it. The two flags
// are separate: a continued loop has only the new-sequence flag, so it gets fresh triggers while
// the model is left alone.
void CAvChar::CommitSequence() {
    if (!(m_charFlags & (AV_CHAR_FLAG_RESTART_SEQUENCE | AV_CHAR_FLAG_NEW_SEQUENCE)))
        return;
    const uint32_t flags = m_animation < CHAR_ANIMATIONS ? g_charAnimTable[m_animation].seqFlags : 0;
    if ((m_charFlags & AV_CHAR_FLAG_RESTART_SEQUENCE) && m_seqIndex != -1 && m_model) {
        // A model not drawn yet starts the sequence with 2 added.
        uint32_t f = flags + ((m_state & AV_STATE_DRAWN) ? 0 : 2);
        ModelPlaySequenceIndex(m_model, unsigned(m_seqIndex), f);
    }
    if (m_charFlags & AV_CHAR_FLAG_NEW_SEQUENCE) {
        // The bit has opposite senses in the two words: set in the row's `seqFlags` it means the
        // sequence plays once, set in `m_animFlags` it means it loops. `StartSequence` relies on
        // the latter.
        if (flags & AV_CHAR_ANIM_FLAG_LOOPS)
            m_animFlags &= ~AV_CHAR_ANIM_FLAG_LOOPS;
        else
            m_animFlags |= AV_CHAR_ANIM_FLAG_LOOPS;
        // End and footstep triggers left from the previous sequence would otherwise act on the new
        // one. The bit test saves walking the list when none is pending.
        if (m_animFlags & g_charTriggerTypes[AV_CHAR_TRIGGER_ANIMATION_END].bits)
            CancelTriggers(AV_CHAR_TRIGGER_ANIMATION_END);
        if (m_animFlags & g_charTriggerTypes[AV_CHAR_TRIGGER_FOOTSTEP].bits)
            CancelTriggers(AV_CHAR_TRIGGER_FOOTSTEP);
        const bool gameMap = AvMapIsGameMap() == 1;
        // On game maps the party's characters make footsteps, elsewhere only the own character.
        const bool footsteps = gameMap ? (m_charFlags & AV_CHAR_FLAG_PARTY) : (m_charFlags & AV_CHAR_FLAG_OWN);
        if (footsteps && m_model && m_seqIndex != -1) {
            for (uintptr_t foot = 0; foot < 2; ++foot) {
                // The time is infinite when the sequence lacks the foot's key; such a foot gets no
                // trigger.
                float time = AvSeqKeyTime(m_model, m_seqIndex, avcharplay::FOOTSTEP_KEY[foot]);
                if (!std::isinf(time))
                    AddTrigger(time, AV_CHAR_TRIGGER_FOOTSTEP, foot, 0);
            }
        }
        // Real time to the end: 1 s at speed 2 fires after 0.5 s. Loops get this trigger too,
        // which is why `OnAnimationEnd` renews them. The number travels with the trigger as its
        // value.
        AddTrigger(m_seqDuration / m_animScale, AV_CHAR_TRIGGER_ANIMATION_END, m_animation, 0);
    }
    m_charFlags &= ~(AV_CHAR_FLAG_RESTART_SEQUENCE | AV_CHAR_FLAG_NEW_SEQUENCE);
}

// ---------------------------------------------------------------- choosing

unsigned CAvChar::ChooseLocomotion() const {
    const float vx = m_velocity.x, vy = m_velocity.y;
    const float speedSq = vx * vx + vy * vy;
    // Only an exact zero counts as standing, which also keeps the division below from dividing by
    // zero.
    if (speedSq == 0) {
        if (m_state & AV_STATE_TURN_LEFT)
            return AV_CHAR_ANIM_TURN_LEFT;
        if (m_state & AV_STATE_TURN_RIGHT)
            return AV_CHAR_ANIM_TURN_RIGHT;
        return CHAR_ANIMATION_NONE;
    }
    const float length = std::sqrt(speedSq);
    const float dx = vx / length, dy = vy / length;
    // `h` is the cosine of the angle between movement and facing, and `side` the sign of their
    // cross product. Facing along x and moving at +23 degrees, `h` is about 0.92 and `side` is
    // true, giving direction 7; at -120 degrees `h` is -0.5 and `side` false, giving 3.
    const float h = dx * m_facing.x + dy * m_facing.y;
    const bool side = dy * m_facing.x - dx * m_facing.y >= 0;
    unsigned direction;
    if (h > AV_CHAR_LOCO_COS_AHEAD)
        direction = 0;
    else if (h < -AV_CHAR_LOCO_COS_AHEAD)
        direction = 4;
    else if (h > AV_CHAR_LOCO_COS_SIDE)
        direction = side ? 7 : 1;
    else if (h > -AV_CHAR_LOCO_COS_SIDE)
        direction = side ? 6 : 2;
    else
        direction = side ? 5 : 3;
    unsigned row;
    // The order decides: the status row beats any speed, and a fast player gets the player row
    // even in the combat stance. A player at 300 is below that threshold and shares the ordinary
    // run rows. Speeds are compared squared.
    if (m_dataVisible.status & AV_CHAR_STATUS_LOCOMOTION_ROW)
        row = CHAR_LOCO_STATUS;
    else if (m_playerId && speedSq >= AV_CHAR_LOCO_PLAYER_RUN_SQ)
        row = CHAR_LOCO_RUN_PLAYER;
    else if (speedSq >= AV_CHAR_LOCO_RUN_SQ)
        row = InCombatStance() ? CHAR_LOCO_RUN_COMBAT : CHAR_LOCO_RUN;
    else
        row = CHAR_LOCO_WALK;
    return g_charLocomotion[row][direction];
}

// Draws random numbers, so two calls in the same state may differ. The checks run from strongest
// to weakest: death, the two status bits, combat, then the plain idle.
unsigned CAvChar::ChooseIdle() const {
    if (IsDead())
        return AV_CHAR_ANIM_DEAD;
    if (m_dataVisible.status & AV_CHAR_STATUS_IDLE_0)
        return 0;
    if (m_dataVisible.status & AV_CHAR_STATUS_IDLE_1)
        return 1;
    // A class with combat idles takes this branch one time in four outside the stance. Inside it,
    // values 0..4 of 0..7 choose the fidget, so five in eight.
    if (InCombatStance() ||
        ((avcharplay::ClassFlags(this) & AV_CHAR_CLASS_COMBAT_IDLES) && (RandomUnsigned() & 3) == 3))
        return (RandomUnsigned() & 7) < 5 ? AV_CHAR_ANIM_READY_FIDGET : AV_CHAR_ANIM_READY;
    return AV_CHAR_ANIM_IDLE;
}

unsigned CAvChar::ChooseIdleOrMove() const {
    // Checked before the velocity, so a dead character that still has one does not walk.
    if (IsDead())
        return AV_CHAR_ANIM_DEAD;
    unsigned move = ChooseLocomotion();
    return move != CHAR_ANIMATION_NONE ? move : ChooseIdle();
}

void CAvChar::UpdateLocomotion() {
    unsigned move = ChooseLocomotion();
    AvGhost* ripple = (m_charFlags & AV_CHAR_FLAG_IN_WATER) ? AvGhostFindWaterEffect(m_agent) : nullptr;
    if (move != CHAR_ANIMATION_NONE) {
        // The running animation is not started over, and an equal priority is enough, so walking
        // can turn into running. A flinch ranks higher and is left to finish.
        if (move != m_animation && avcharplay::Priority(move) >= avcharplay::Priority(m_animation)) {
            PlayAnimationByNumber(move);
            if (ripple)
                AvGhostPlaySequence(ripple, AV_CHAR_WATER_SEQ_MOVING);
        }
        // The own character's walk marks the world map's trail.
        if ((m_charFlags & AV_CHAR_FLAG_OWN) && !ManagerIsObserving())
            AvFootprintMarkTrail(m_position.x, m_position.y);
        return;
    }
    // Standing still ends only a locomotion animation; anything else runs on, and its own end
    // chooses what follows.
    if (m_animFlags & AV_CHAR_ANIM_FLAG_LOCOMOTION) {
        if (m_playerId)
            ScheduleFidget();
        PlayAnimationByNumber(ChooseIdle());
    }
    if (ripple)
        AvGhostPlaySequence(ripple, AV_CHAR_WATER_SEQ_STANDING);
}

// `animation` is the number stored when the sequence was committed. Where `next` stays
// `CHAR_ANIMATION_NONE`, nothing new starts and the view remains in its current animation.
void CAvChar::OnAnimationEnd(unsigned animation) {
    unsigned next = CHAR_ANIMATION_NONE;
    switch (animation) {
        case 0:
        case 1:
        case 2:
            next = animation;
            break;
        // The stance may have ended meanwhile, in which case the ordinary idle choice applies.
        case 3:
            next = InCombatStance() ? ((RandomUnsigned() & 7) < 5 ? AV_CHAR_ANIM_READY_FIDGET : AV_CHAR_ANIM_READY)
                                    : ChooseIdle();
            break;
        // Each of these returns to the number four below it: 5 leads to 1, 7 to 3.
        case 4:
        case 5:
        case 6:
        case 7:
            next = animation - 4;
            break;
        case 12:
        case 58:
        case 59:
            next = ChooseIdle();
            break;
        // Repeats the recorded sequence itself. Going by number would resolve the slot again and
        // could lose a sequence that the caller had picked.
        case 13:
        case 60:
            PlayAnimation(animation, m_seqId, m_seqIndex, INFINITY);
            return;
        // Only the sequence is renewed, so animation and flags stay. As a loop at the same index
        // it is not restarted on the model; the next commit just queues new footsteps and a new
        // end.
        case 17: case 18: case 19: case 20:
        case 24: case 25: case 26: case 27: case 28: case 29: case 30:
            StartSequence(m_seqId, m_seqIndex, INFINITY);
            return;
        // Repeats the current animation, which may differ from the ended one: 35 ending while 38
        // is current plays 38.
        case 35: case 36: case 37: case 38: case 39: case 40:
            next = m_animation;
            break;
        // The stance has to be entered first, since `ChooseIdleOrMove` picks the idle by it.
        case 41: case 42: case 43: case 44: case 45: case 46:
        case 47: case 48: case 49: case 50: case 51: case 52:
            EnterCombat();
            next = ChooseIdleOrMove();
            break;
        case 8: case 9: case 10: case 11: case 14: case 15: case 16:
        case 33: case 34: case 55:
            next = ChooseIdleOrMove();
            break;
        // Goes on to 57 only if nothing above 0x200 is current and the data has a sequence for it.
        // The outputs serve just this test; `PlayAnimationByNumber` resolves the slot again.
        case 56: {
            uint32_t seqId;
            int seqIndex;
            CAvCharAnim* anim = GetAnimData();
            if (avcharplay::Priority(m_animation) <= 0x200 && anim && anim->ResolveSlot(m_weaponClass, 57, &seqId, &seqIndex))
                next = 57;
            break;
        }
        case 57:
            next = 57;
            break;
        case AV_CHAR_ANIM_DYING:
            // What was queued while dying does not play.
            while (IAgentView::ActionChar* action = m_actionQueue.Head())
                RemoveAction(action);
            if (m_charFlags & AV_CHAR_FLAG_CONTROLLED)
                FrameBroadcastMsg(UI_MSG_CHAR_DIED, &m_agent, nullptr);
            if (m_shadow)
                AvShadowFadeOut(m_shadow, AV_CHAR_DEATH_SHADOW_FADE);
            break;
        default:
            break;
    }
    if (next < CHAR_ANIMATIONS)
        PlayAnimationByNumber(next);
}

void CAvChar::ScheduleFidget() {
    // Cancelling first keeps fidgets from piling up, and during a cinematic leaves none newly
    // scheduled.
    CancelTrigger(AV_CHAR_TRIGGER_FIDGET);
    if (AvIsCinematic())
        return;
    // The delay is 5..20 s for players, 60..400 s for classes with idle variants and 5..15 s for
    // others.
    const float r = avcharplay::Random01();
    float delay;
    if (m_playerId)
        delay = r * 15 + 5;
    else if (avcharplay::ClassFlags(this) & AV_CHAR_CLASS_IDLE_VARIANTS)
        delay = r * 340 + 60;
    else
        delay = r * 10 + 5;
    AddTrigger(delay, AV_CHAR_TRIGGER_FIDGET, 0, 0);
}

void CAvChar::OnFidget() {
    if (AvIsCinematic())
        return;
    // Only the three standing idles give way to a fidget. In any other animation this turn is
    // skipped and the next one scheduled.
    switch (m_animation) {
        case 1:
            PlayAnimationByNumber(5);
            break;
        case 0:
            PlayAnimationByNumber(4);
            break;
        case AV_CHAR_ANIM_IDLE: {
            CAvCharAnim* anim = GetAnimData();
            uint32_t variant = CHAR_SEQ_NONE;
            if (anim && (avcharplay::ClassFlags(this) & AV_CHAR_CLASS_IDLE_VARIANTS))
                variant = anim->RandomIdleVariant();
            if (variant == CHAR_SEQ_NONE) {
                PlayAnimationByNumber(AV_CHAR_ANIM_FIDGET);
                break;
            }
            const CAvCharAnim::Group* group = anim->FindGroup(variant);
            ASSERT(group);
            // Sequences of one id lie next to each other: with `first` 10 and `count` 3 the pick
            // is 10, 11 or 12.
            int seqIndex = int(group->first + RandomUnsigned() % group->count);
            ASSERT_TEXT(seqIndex != -1, "seqIndex != SEQ_INDEX_UNDEFINED");
            // Set directly rather than through `PlayAnimation`, which would resolve or change
            // flags by row; the idle's flags therefore stay as they are.
            m_animation = AV_CHAR_ANIM_IDLE_VARIANT;
            StartSequence(variant, seqIndex, INFINITY);
            break;
        }
        default:
            break;
    }
    ScheduleFidget();
}

// Plays the model's own sequence for the visible pose. Pose 0, one out of range, or one the model
// lacks falls back to the slot of the weapon class.
void CAvChar::StartPose() {
    m_charFlags |= AV_CHAR_FLAG_POSE_HELD;
    const uint8_t pose = m_dataVisible.pose;
    if (pose >= 1 && pose < CHAR_POSES && m_model) {
        unsigned count = 0, first = 0;
        ModelGetSequenceRange(m_model, g_charPoseSequences[pose], &count, &first);
        if (count) {
            PlayAnimation(AV_CHAR_ANIM_POSE, g_charPoseSequences[pose], int(first), INFINITY);
            return;
        }
    }
    PlayAnimationByNumber(AV_CHAR_ANIM_POSE);
}

void CAvChar::OnPoseStatus(bool on) {
    // When the status goes off, a pose that `StartPose` has already begun is not started a second
    // time.
    if (on)
        PlayAnimationByNumber(AV_CHAR_ANIM_POSE_ON);
    else if (!(m_charFlags & AV_CHAR_FLAG_POSE_HELD))
        PlayAnimationByNumber(AV_CHAR_ANIM_POSE);
}

// ---------------------------------------------------------------- cinematics

int CAvChar::PlayScriptSequence(uint32_t seqId, bool loop, unsigned variant) {
    // Anything ranked above 0x300 is not interrupted: a dead character, at 0x500, returns -1 and
    // stays as it is.
    if (avcharplay::Priority(m_animation) > 0x300 || !m_model)
        return -1;
    int index = AvSeqPick(m_model, seqId, variant);
    if (index < 0)
        return -1;
    PlayAnimation(loop ? AV_CHAR_ANIM_SCRIPT_LOOP : AV_CHAR_ANIM_SCRIPT_ONCE, seqId, index, INFINITY);
    return index;
}

void CAvChar::StopScriptSequence() {
    // Acts on the looping form only, so a late stop does not cut off whatever has replaced it.
    if (m_animation == AV_CHAR_ANIM_SCRIPT_LOOP)
        PlayAnimationByNumber(ChooseIdleOrMove());
}

// Goes straight to the model: `m_animation`, the flags and the end trigger still describe the
// view's own animation.
void CAvChar::PlayModelSequence(uint32_t seqId, bool once) {
    if (m_model)
        ModelPlaySequence(m_model, seqId, once ? 4 : 12);
}

void CAvChar::StopModelSequence(uint32_t seqId) {
    if (m_model)
        ModelRemoveSequenceDeformers(m_model, seqId);
}

void CAvChar::SetModelSequenceIndex(int index, float time) {
    (void)time;  // the model's start time comes with its sequence slots
    if (m_model && index >= 0)
        ModelPlaySequenceIndex(m_model, unsigned(index), 0);
}

// ---------------------------------------------------------------- triggers

IAgentView::CTrigger* CAvChar::AddTrigger(float delay, uint32_t type, uintptr_t a, uintptr_t b) {
    ASSERT(type < AV_CHAR_TRIGGER_TYPES);
    // `a` comes back as the trigger's `value` and `b` as its `owner`, an integer carried in a
    // pointer; `OnTrigger` casts them back.
    IAgentView::CTrigger* trigger =
        AvTriggerCreateForAgent(type, delay, a, reinterpret_cast<void*>(b), m_agent);
    m_animFlags |= g_charTriggerTypes[type].bits;
    m_triggerList.InsertTail(trigger);
    return trigger;
}

// Triggers already marked fired do not count, even while they are still in the list.
unsigned CAvChar::CountTriggers(uint32_t type) const {
    unsigned count = 0;
    for (IAgentView::CTrigger* t = m_triggerList.Head(); t; t = m_triggerList.Next(t))
        count += t->type == type && !t->fired;
    return count;
}

// The bits go only with the last pending trigger of the type. With two end triggers and one
// cancelled, they stay set.
void CAvChar::ClearTriggerBits(uint32_t type) {
    if (!CountTriggers(type))
        m_animFlags &= ~uint32_t(g_charTriggerTypes[type].bits);
}

// A trigger with actions parked under it is left alone: cancelling it would
// strand them in the sideline queue; they are released when it fires.
static bool AvCharTriggerCancellable(const IAgentView::CTrigger* t, uint32_t type) {
    return t->type == type && !t->fired && t->actions.IsEmpty();
}

// Cancels at most one, the first that qualifies. The loop must stop there, because `t` may not be
// used once cancelled.
void CAvChar::CancelTrigger(uint32_t type) {
    for (IAgentView::CTrigger* t = m_triggerList.Head(); t; t = m_triggerList.Next(t))
        if (AvCharTriggerCancellable(t, type)) {
            t->ownerLink.Unlink();
            AvTriggerCancel(t);
            break;
        }
    ClearTriggerBits(type);
}

void CAvChar::CancelTriggers(uint32_t type) {
    IAgentView::CTrigger* next = nullptr;
    for (IAgentView::CTrigger* t = m_triggerList.Head(); t; t = next) {
        // The successor is fetched before `t` is unlinked, since the walk could not continue from
        // it afterwards.
        next = m_triggerList.Next(t);
        if (AvCharTriggerCancellable(t, type)) {
            t->ownerLink.Unlink();
            AvTriggerCancel(t);
        }
    }
    ClearTriggerBits(type);
}

void CAvChar::OnTrigger(const IAgentView::CTrigger* trigger) {
    // Done before the handlers, because they may queue the same type again, as `OnFidget` does,
    // and that trigger's bits must survive.
    ClearTriggerBits(trigger->type);
    // The action queue gets the trigger first; one it claims does not reach the cases below.
    if (OnActionTrigger(trigger))
        return;
    switch (trigger->type) {
        case AV_CHAR_TRIGGER_ANIMATION_END:
            OnAnimationEnd(unsigned(trigger->value));
            break;
        case AV_CHAR_TRIGGER_FIDGET:
            OnFidget();
            break;
        case AV_CHAR_TRIGGER_COMBAT_END:
            LeaveCombat(false);
            break;
        case AV_CHAR_TRIGGER_POSE_END:
            OnPoseEnd(trigger->value);
            break;
        case AV_CHAR_TRIGGER_LINK_GONE:
            OnLinkGone(uint32_t(trigger->value), uint32_t(reinterpret_cast<uintptr_t>(trigger->owner)));
            break;
        case AV_CHAR_TRIGGER_FOOTSTEP:
            OnFootstep(unsigned(trigger->value));
            break;
        case AV_CHAR_TRIGGER_SWING_SOUND:
            PlaySwingSound();
            break;
        case AV_CHAR_TRIGGER_ATTACK_TRAIL:
            AttachModel(AV_CHAR_LINK_TRAIL, 0, AvCharFiles().trail, 1, AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
            break;
        case AV_CHAR_TRIGGER_PICK_UP:
            AvItemPickedUp(m_agent);
            break;
        default:
            break;
    }
}
