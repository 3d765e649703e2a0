/*
 * Records what characters do and plays it back in order, holding an action until the animation
 * moment it belongs to. QueueAction puts a record in its view's queue and in one play order shared
 * by the views. PumpActions paces PlayActions, which carries a record out or parks it under a
 * trigger; OnActionTrigger later plays the parked record's bound effects and frees it. Callbacks
 * in the play order wait for what was queued ahead of them, so code that takes a record out of
 * that order must then call AvCharRunDueCallbacks, as RemoveAction does.
 */
#include "qv/agentview/avcharaction.h"

#include <cmath>
#include <cstring>

#include "base/rtl/blockpool.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/model/model.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avcharghost.h"
#include "qv/agentview/avseq.h"
#include "qv/agentview/avsound.h"
#include "qv/agentview/avstreak.h"
#include "qv/agentview/avtrigger.h"
#include "qv/composite/composite.h"
#include "qv/const/constskill.h"

using IAgentView::ActionChar;
using IAgentView::CTrigger;
using IAgentView::EffectChar;

// Indexed by action code, with the AV_ACTION_BIT_* flags as values. The position matters:
// PlayActions learns from it, through AvActionParkType, whether a record waits for a trigger or
// goes to the switch.
const uint8_t g_avActionBits[AV_ACTION_CODES] = {5, 2, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                                 0, 0, 5, 2, 0, 0, 8, 1, 0, 0, 8, 0, 0, 0, 0};

namespace avcharaction {

// Shared by the views rather than kept in one, so "last action" and "next attack" mean the last
// and next across the characters.
struct ActionState {
    CTypedPool<ActionChar> actions;
    CTypedPool<EffectChar> effects;
    // Counted by the Alloc and Free functions beside the pools, so that AvCharPoolsDestroy can
    // assert that nothing is still out.
    unsigned actionsInUse = 0;
    unsigned effectsInUse = 0;
    // Runs through sequenceLink, which leaves queueLink free: a record can stand here and in its
    // view's queue at once.
    CListDecl<ActionChar, &ActionChar::sequenceLink> order;
    uint32_t lastCode = 0;
    uint32_t lastAgent = 0;
    bool nextAttackFlagged = false;
};

// Built on the first call, so it does not depend on the initialization order of other statics.
ActionState& State() {
    static ActionState s_actionState;
    return s_actionState;
}

// The UI messages of skills: released (0x10000024) and stopped (0x10000026).
enum : uint32_t {
    UI_MSG_CHAR_SKILL_RELEASED = 0x10000024,
    UI_MSG_CHAR_SKILL_STOPPED = 0x10000026,
};
struct SkillMsg {
    uint32_t agent;
    uint32_t skill;
};

// PlayActions compares these with m_animation when an attack or skill stops, to tell whether the
// character is still in the pose that the stop should end.
enum : unsigned {
    ANIM_PICK_UP = 33,
    ANIM_ATTACK_FIRST = 41,
    ANIM_ATTACK_LAST = 44,
    ANIM_ATTACK_STANCE = 35,
    ANIM_SKILL = 45,
};
inline constexpr uint16_t PICK_UP_PRIORITY = 0x50;
inline constexpr uint32_t TRIGGER_ANIMATION = 4;
inline constexpr uint32_t TRIGGER_ANIMATION_B = 5;
inline constexpr uint32_t TRIGGER_END = 6;
inline constexpr uint32_t TRIGGER_SECOND = 7;
inline constexpr uint32_t TRIGGER_IMPACT = 8;
inline constexpr uint32_t TRIGGER_HIT_FLASH = 13;
inline constexpr uint32_t TRIGGER_ARRIVAL = 14;
inline constexpr uint32_t TRIGGER_PICK_UP = AV_CHAR_TRIGGER_PICK_UP;
inline constexpr unsigned MODEL_EFFECT_HIT_FLASH = 8;

// Copies the raw bytes of both pointers into the record's parameters: with 8-byte pointers the
// function fills p[0] and p[1], the context p[2] and p[3]. memcpy is needed because p is only
// aligned for 32-bit values. RunCallback must read the same places.
void PackCallback(ActionChar* action, AvCharCallback function, void* context) {
    static_assert(sizeof function + sizeof context <= sizeof action->p);
    std::memcpy(&action->p[0], &function, sizeof function);
    std::memcpy(&action->p[2], &context, sizeof context);
}

// Leaves the record allocated; the caller unlinks and frees it.
void RunCallback(ActionChar* action) {
    AvCharCallback function;
    void* context;
    std::memcpy(&function, &action->p[0], sizeof function);
    std::memcpy(&context, &action->p[2], sizeof context);
    function(context);
}

// Narrowed to float to fit queuedAt. Near 100000 s a float still resolves about 0.008 s, finer
// than the 0.05 s limit of the catch-up loop.
float Clock() {
    return float(AvTriggerGetClock());
}

// Keeps the bit pattern, not the rounded number: 1.0f is stored as 0x3F800000. What is stored this
// way in p[] has to be read back with BitsFloat.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
float BitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The message lives on this stack frame, so its address is good only during the broadcast. Callers
// send before they clear m_skillId, or the message would carry skill 0.
void SendSkill(uint32_t message, uint32_t agent, uint32_t skill) {
    SkillMsg msg{agent, skill};
    FrameBroadcastMsg(message, &msg, nullptr);
}

}  // namespace avcharaction

using avcharaction::State;

// Bits of 5 (0x1 and 0x4) give the impact trigger, type 8; 1 gives the end trigger, type 6; 2
// gives the second strike, type 7. AV_ACTION_BIT_STRIKE has no say here. A code outside the table
// counts as one that does not park.
uint32_t AvActionParkType(uint32_t code) {
    if (code >= AV_ACTION_CODES)
        return AV_CHAR_TRIGGER_TYPES;
    const uint8_t bits = g_avActionBits[code];
    if (bits & AV_ACTION_BIT_PARK_END)
        return (bits & AV_ACTION_BIT_IMPACT) ? avcharaction::TRIGGER_IMPACT : avcharaction::TRIGGER_END;
    if (bits & AV_ACTION_BIT_PARK_SECOND)
        return avcharaction::TRIGGER_SECOND;
    return AV_CHAR_TRIGGER_TYPES;
}

// ---------------------------------------------------------------- pools

ActionChar* AvActionCharAlloc() {
    ActionChar* action = State().actions.New();
    // The list has to be told which link of EffectChar it runs through, since an effect carries
    // both queueLink and effectLink.
    action->effects.Init(ListLinkOffsetOf<EffectChar, &EffectChar::effectLink>());
    ++State().actionsInUse;
    return action;
}

// Frees the record without playing or freeing its effects. It may uncover a callback at the head
// of the play order but does not run it; RemoveAction and DropActions do that afterwards.
void AvActionCharFree(ActionChar* action) {
    if (!action)
        return;
    // Clears the back pointers while the list can still be walked. After UnlinkAll the effects
    // could not be reached from here and would keep pointing at a freed action.
    for (EffectChar* effect = action->effects.Head(); effect; effect = action->effects.Next(effect))
        effect->action = nullptr;
    action->effects.UnlinkAll();
    action->queueLink.Unlink();
    action->sequenceLink.Unlink();
    action->triggerLink.Unlink();
    State().actions.Delete(action);
    --State().actionsInUse;
}

EffectChar* AvEffectCharAlloc() {
    ++State().effectsInUse;
    return State().effects.New();
}

void AvEffectCharFree(EffectChar* effect) {
    if (!effect)
        return;
    effect->queueLink.Unlink();
    effect->effectLink.Unlink();
    State().effects.Delete(effect);
    --State().effectsInUse;
}

void AvCharPoolsDestroy() {
    avcharaction::ActionState& s = State();
    // Checked before the pools go, because a record still in use would be left pointing into
    // destroyed storage.
    ASSERT(!s.actionsInUse && !s.effectsInUse);
    s.order.UnlinkAll();
    s.actions.Destroy();
    s.effects.Destroy();
    s.actionsInUse = s.effectsInUse = 0;
    s.lastCode = s.lastAgent = 0;
    s.nextAttackFlagged = false;
}

unsigned AvActionCharInUse() {
    return State().actionsInUse;
}
unsigned AvEffectCharInUse() {
    return State().effectsInUse;
}

// ---------------------------------------------------------------- play order

void AvCharRunDueCallbacks() {
    avcharaction::ActionState& s = State();
    while (ActionChar* head = s.order.Head()) {
        if (head->code != AV_ACTION_CALLBACK)
            return;
        // Out of the list first: the callback may queue more.
        s.order.Unlink(head);
        avcharaction::RunCallback(head);
        AvActionCharFree(head);
    }
}

// The record joins the play order but no view's queue, so it leaves through AvCharRunDueCallbacks
// rather than PlayActions. The context must stay valid until then, which may be well after this
// call returns.
void AvCharPlayOrderCallback(AvCharCallback function, void* context) {
    ASSERT(function);
    if (State().order.IsEmpty()) {
        function(context);
        return;
    }
    ActionChar* action = AvActionCharAlloc();
    action->code = AV_ACTION_CALLBACK;
    action->queuedAt = avcharaction::Clock();
    avcharaction::PackCallback(action, function, context);
    State().order.InsertTail(action);
}

// Looks at the head alone, as the oldest record. At clock 40 a head queued at 34 has waited 6 s
// and counts as congested; at clock 20 the answer is false whatever its age.
bool AvCharSequenceCongested() {
    const ActionChar* head = State().order.Head();
    const double clock = AvTriggerGetClock();
    return head && clock > AV_CHAR_SEQUENCE_CONGESTED_CLOCK &&
           clock - double(head->queuedAt) > AV_CHAR_SEQUENCE_CONGESTED_AGE;
}

unsigned AvCharSequenceCount() {
    unsigned count = 0;
    for (ActionChar* a = State().order.Head(); a; a = State().order.Next(a))
        ++count;
    return count;
}

// Gives no time stamp, so the caller has to set queuedAt itself; AvCharSequenceCongested reads it
// once the record is at the head.
void AvCharSequenceAppend(ActionChar* action) {
    State().order.InsertTail(action);
}

void AvCharSetLastAction(uint32_t code, uint32_t agent) {
    State().lastCode = code;
    State().lastAgent = agent;
}
uint32_t AvCharLastActionCode() {
    return State().lastCode;
}
uint32_t AvCharLastActionAgent() {
    return State().lastAgent;
}
void AvCharSetNextAttackFlagged(bool on) {
    State().nextAttackFlagged = on;
}

// ---------------------------------------------------------------- queuing

ActionChar* CAvChar::QueueAction(uint32_t code) {
    ActionChar* action = AvActionCharAlloc();
    action->code = code;
    action->agent = m_agent;
    action->queuedAt = avcharaction::Clock();
    m_actionQueue.InsertTail(action);
    State().order.InsertTail(action);
    return action;
}

// Becomes the last action, so effects reported next can bind to this wait and show when it is
// released. The other await operations and QueueLaunch do the same; the stops and starts leave the
// last action alone.
void CAvChar::QueueAwaitImpact() {
    QueueAction(AV_ACTION_AWAIT_IMPACT);
    AvCharSetLastAction(AV_ACTION_AWAIT_IMPACT, m_agent);
}
void CAvChar::QueueAwaitSecondStrike() {
    QueueAction(AV_ACTION_AWAIT_SECOND_STRIKE);
    AvCharSetLastAction(AV_ACTION_AWAIT_SECOND_STRIKE, m_agent);
}
void CAvChar::QueueAttackStop() {
    QueueAction(AV_ACTION_ATTACK_STOP);
}
void CAvChar::QueueAttack(uint32_t target, uint32_t value) {
    ActionChar* action = QueueAction(AV_ACTION_ATTACK);
    action->p[0] = target;
    action->p[2] = value;
    // Takes the shared flag and clears it, so one flag marks one attack or skill, whichever is
    // queued first and by whichever view.
    action->p[3] = State().nextAttackFlagged;
    State().nextAttackFlagged = false;
}
// The stored order differs from the parameter order: style goes to p[1] and variant to p[2].
void CAvChar::QueueEmote(uint32_t sequenceId, uint32_t variant, uint32_t style) {
    ActionChar* action = QueueAction(AV_ACTION_EMOTE);
    action->p[0] = sequenceId;
    action->p[1] = style;
    action->p[2] = variant;
}
void CAvChar::QueueProfessionEmote(uint32_t value, uint32_t ghost) {
    ActionChar* action = QueueAction(AV_ACTION_PROFESSION_EMOTE);
    action->p[1] = value;
    action->p[2] = ghost;
}
void CAvChar::QueueSequenceGhostA(uint32_t sequenceId, uint32_t amount) {
    ActionChar* action = QueueAction(AV_ACTION_SEQUENCE_GHOST_A);
    action->p[0] = sequenceId;
    action->p[1] = amount;
}
void CAvChar::QueueSequenceGhostB(uint32_t sequenceId, uint32_t amount) {
    ActionChar* action = QueueAction(AV_ACTION_SEQUENCE_GHOST_B);
    action->p[0] = sequenceId;
    action->p[1] = amount;
}
void CAvChar::QueueEquip(uint32_t slot, uint32_t item) {
    ActionChar* action = QueueAction(AV_ACTION_EQUIP);
    action->p[0] = slot;
    action->p[1] = item;
}
void CAvChar::QueueLaunch(float x, float y, uint32_t plane, float seconds, uint32_t effect, uint32_t key) {
    // Refused before anything is queued, so the last action stays what it was.
    if (!ConstEffectIsValid(effect)) {
        LogMsg(2, "(AgentId=%u) launch of effect %u refused", m_agent, effect);
        return;
    }
    ActionChar* action = QueueAction(AV_ACTION_LAUNCH);
    action->p[0] = key;
    // Seconds and position are kept as float bits; key, effect and plane are plain integers.
    action->p[1] = avcharaction::FloatBits(seconds);
    action->p[2] = effect;
    action->p[3] = avcharaction::FloatBits(x);
    action->p[4] = avcharaction::FloatBits(y);
    action->p[5] = plane;
    AvCharSetLastAction(AV_ACTION_LAUNCH, m_agent);
}
void CAvChar::QueueAwaitKey(uint32_t key, uint32_t value) {
    ActionChar* action = QueueAction(AV_ACTION_AWAIT_KEY);
    action->p[0] = key;
    action->p[1] = value;
    AvCharSetLastAction(AV_ACTION_AWAIT_KEY, m_agent);
}
void CAvChar::QueuePickUp(uint32_t value) {
    QueueAction(AV_ACTION_PICK_UP)->p[0] = value;
}
void CAvChar::QueueCompositeRefresh() {
    QueueAction(AV_ACTION_COMPOSITE_REFRESH);
}
void CAvChar::QueueAwaitSkillImpact() {
    QueueAction(AV_ACTION_AWAIT_SKILL_IMPACT);
    AvCharSetLastAction(AV_ACTION_AWAIT_SKILL_IMPACT, m_agent);
}
void CAvChar::QueueAwaitSkillSecondStrike() {
    QueueAction(AV_ACTION_AWAIT_SKILL_SECOND_STRIKE);
    AvCharSetLastAction(AV_ACTION_AWAIT_SKILL_SECOND_STRIKE, m_agent);
}
void CAvChar::QueueSkillStop() {
    QueueAction(AV_ACTION_SKILL_STOP);
}
void CAvChar::QueueSkill(uint32_t target, uint32_t skill) {
    // A refused skill returns before the next-attack flag is read, so the flag stays set for the
    // next attack or skill that is accepted.
    if (!ConstSkillIsValid(skill)) {
        LogMsg(2, "(AgentId=%u) skill %u refused", m_agent, skill);
        return;
    }
    ActionChar* action = QueueAction(AV_ACTION_SKILL);
    action->p[0] = target;
    action->p[2] = skill;
    action->p[3] = State().nextAttackFlagged;
    State().nextAttackFlagged = false;
}
void CAvChar::QueueAwaitRelease() {
    QueueAction(AV_ACTION_AWAIT_RELEASE);
    AvCharSetLastAction(AV_ACTION_AWAIT_RELEASE, m_agent);
}
void CAvChar::QueueCastStop() {
    QueueAction(AV_ACTION_CAST_STOP);
}
void CAvChar::QueueCastTime(float seconds) {
    QueueAction(AV_ACTION_CAST_TIME)->p[0] = avcharaction::FloatBits(seconds);
}
// Unlike QueueSkill, leaves the next-attack flag untouched.
void CAvChar::QueueCast(uint32_t target, uint32_t skill) {
    if (!ConstSkillIsValid(skill)) {
        LogMsg(2, "(AgentId=%u) cast of skill %u refused", m_agent, skill);
        return;
    }
    ActionChar* action = QueueAction(AV_ACTION_CAST);
    action->p[0] = target;
    action->p[2] = skill;
}
void CAvChar::QueueUnequip(uint32_t slot) {
    QueueAction(AV_ACTION_UNEQUIP)->p[0] = slot;
}

// ---------------------------------------------------------------- the queue

void CAvChar::RemoveAction(ActionChar* action) {
    AvActionCharFree(action);
    AvCharRunDueCallbacks();
}

// Moves the record to the sideline queue, which uses the same queueLink. With leaveOrder false it
// keeps its place in the play order, and callbacks queued after it wait until it is released; with
// true they no longer wait for it.
void CAvChar::ParkAction(ActionChar* action, bool leaveOrder) {
    ASSERT(action->queueLink.IsLinked());
    m_actionSidelineQueue.InsertTail(action);  // leaves the action queue
    if (leaveOrder) {
        ASSERT(action->sequenceLink.IsLinked());
        action->sequenceLink.Unlink();
        AvCharRunDueCallbacks();
    }
}

// Effects must play before the removal, because freeing the action unbinds them.
void CAvChar::ReleaseAction(ActionChar* action) {
    PlayBoundEffects(action);
    RemoveAction(action);
}

// Bound effects are not played, only unbound. Callbacks run once, after both queues are empty, so
// they do not find the view half cleared.
void CAvChar::DropActions() {
    while (ActionChar* action = m_actionQueue.Head())
        AvActionCharFree(action);
    while (ActionChar* action = m_actionSidelineQueue.Head())
        AvActionCharFree(action);
    AvCharRunDueCallbacks();
}

namespace avcharaction {

// The first pending trigger of the type, or a new one firing now.
CTrigger* PendingOrNew(CAvChar* view, uint32_t type, uintptr_t value, bool matchValue) {
    for (CTrigger* t = view->m_triggerList.Head(); t; t = view->m_triggerList.Next(t))
        if (t->type == type && !t->fired && (!matchValue || t->value == value))
            return t;
    return view->AddTrigger(0, type, value, 0);
}

// The record stays in the play order while parked. The blocked flag then holds later actions of
// this view until OnActionTrigger handles the end or second-strike trigger, or PumpActions gives
// up waiting.
void ParkUnder(CAvChar* view, ActionChar* action, uint32_t type) {
    CTrigger* trigger = PendingOrNew(view, type, 0, false);
    trigger->actions.InsertTail(action);
    view->EnterCombat();
    view->ParkAction(action, false);
    view->m_animFlags |= AV_CHAR_ANIM_FLAG_BLOCKED;
}

bool AnimationIn(unsigned animation, unsigned first, unsigned last) {
    return animation >= first && animation <= last;
}

}  // namespace avcharaction

// Does not test for a block before its first record; PumpActions and FlushActions decide that.
// Each case has to take its record off the action queue, by parking or removing it, or the loop
// would meet the same head again.
void CAvChar::PlayActions() {
    using namespace avcharaction;
    unsigned loop = 0;
    while (ActionChar* action = m_actionQueue.Head()) {
        // A server burst may hold more than a frame should play: the rest
        // plays next frame.
        if (++loop > AV_CHAR_PLAY_LOOP_LIMIT) {
            LogMsg(2, "(AgentId=%u) ActionChar queue: %u played, the rest waits", m_agent, loop - 1);
            return;
        }
        // Parking codes bypass the switch: AV_ACTION_LAUNCH has no case there, and its work is
        // done when the end trigger fires.
        const uint32_t park = AvActionParkType(action->code);
        if (park < AV_CHAR_TRIGGER_TYPES) {
            ParkUnder(this, action, park);
        } else {
            switch (action->code) {
            case AV_ACTION_ATTACK_STOP:
            case AV_ACTION_SKILL_STOP: {
                RemoveLink(AV_CHAR_LINK_TRAIL, 0);
                // Infinity takes back an override set by an earlier AV_ACTION_CAST_TIME, so it
                // does not outlast the stopped action.
                AvCharSetCastTimeOverride(INFINITY);
                if (m_animFlags & g_charTriggerTypes[4].bits)
                    CancelTrigger(4);
                for (uint32_t type : {2u, 18u, 8u, 6u, 7u})
                    CancelTrigger(type);
                // Returns to idle only from the action's own pose. An attack stop does so from
                // animation 35 or 41 to 44, a skill stop from 45; during 33, say, the running
                // animation is left to finish.
                const bool idle = action->code == AV_ACTION_ATTACK_STOP
                                      ? m_animation == ANIM_ATTACK_STANCE ||
                                            AnimationIn(m_animation, ANIM_ATTACK_FIRST, ANIM_ATTACK_LAST)
                                      : m_animation == ANIM_SKILL;
                if (idle)
                    PlayAnimationByNumber(ChooseIdleOrMove());
                if (action->code == AV_ACTION_SKILL_STOP) {
                    AvCharGhostOnView(this, AvCharFiles().stopGhost, 0);
                    SendSkill(UI_MSG_CHAR_SKILL_STOPPED, m_agent, m_skillId);
                }
                // Cleared after the message above, which still needs the skill.
                m_skillId = m_streakClass = 0;
                RemoveAction(action);
                break;
            }
            case AV_ACTION_CAST_STOP:
                AvCharSetCastTimeOverride(INFINITY);
                if (m_animFlags & g_charTriggerTypes[5].bits)
                    CancelTrigger(5);
                CancelTrigger(TRIGGER_END);
                if (m_animFlags & AV_CHAR_ANIM_FLAG_CASTING)
                    PlayAnimationByNumber(ChooseIdleOrMove());
                AvCharGhostOnView(this, AvCharFiles().stopGhost, 0);
                AvSoundPlayEffect(0, GetPosition(), (m_charFlags & AV_CHAR_FLAG_CONTROLLED) != 0);
                SendSkill(UI_MSG_CHAR_SKILL_STOPPED, m_agent, m_skillId);
                m_skillId = m_streakClass = 0;
                RemoveAction(action);
                break;
            case AV_ACTION_CAST_TIME:
                AvCharSetCastTimeOverride(BitsFloat(action->p[0]));
                RemoveAction(action);
                break;
            case AV_ACTION_AWAIT_KEY: {
                // Matches the key as well as the type, so records awaiting the same key share one
                // pending arrival. Unlike ParkUnder this neither blocks the view nor keeps the
                // record in the play order: a projectile in flight holds up nothing else.
                CTrigger* trigger = PendingOrNew(this, TRIGGER_ARRIVAL, action->p[0], true);
                trigger->actions.InsertTail(action);
                ParkAction(action, true);
                break;
            }
            case AV_ACTION_PICK_UP: {
                // An animation number outside the table gets priority 0, which lets the pick-up
                // animation play.
                const uint16_t priority =
                    m_animation < CHAR_ANIMATIONS ? g_charAnimTable[m_animation].priority : 0;
                if (priority < PICK_UP_PRIORITY)
                    PlayAnimationByNumber(ANIM_PICK_UP);
                float time = m_model && m_seqIndex >= 0 ? AvSeqKeyTime(m_model, m_seqIndex, 1) : 0;
                // Written as a negated comparison so that a NaN key time becomes 0 as well as a
                // negative one.
                if (!(time > 0))
                    time = 0;
                // Key time is scaled to playing time: 0.6 s at a scale of 2 fires after 0.3 s.
                // Without a model or sequence the trigger is due at once.
                AddTrigger(time / m_animScale, TRIGGER_PICK_UP, 0, 0);
                RemoveAction(action);
                break;
            }
            case AV_ACTION_COMPOSITE_REFRESH:
                if (m_composite)
                    CompositeRefreshAgent(m_composite, m_agent);
                RemoveAction(action);
                break;
            case AV_ACTION_CALLBACK:
                RunCallback(action);
                RemoveAction(action);
                break;
            case AV_ACTION_ATTACK:
                PlayAttack(action);
                break;
            case AV_ACTION_SKILL:
                PlaySkill(action);
                break;
            case AV_ACTION_CAST:
                PlayCast(action);
                break;
            case AV_ACTION_EMOTE:
                PlayEmote(action);
                break;
            case AV_ACTION_PROFESSION_EMOTE:
                PlayProfessionEmote(action);
                break;
            case AV_ACTION_SEQUENCE_GHOST_A:
            case AV_ACTION_SEQUENCE_GHOST_B:
                PlaySequenceGhost(action);
                break;
            case AV_ACTION_EQUIP:
                Equip(action->p[0], action->p[1]);
                RemoveAction(action);
                break;
            case AV_ACTION_UNEQUIP:
                Unequip(action->p[0]);
                RemoveAction(action);
                break;
            default:
                // Out of the queue first, so that a caught failure leaves
                // the queue able to go on.
                RemoveAction(action);
                ASSERT_TEXT(false, "No valid case for switch variable 'action->code'");
                break;
            }
        }
        // Blocked: actions of the same moment park with the blocker.
        while (IsBlocked()) {
            ActionChar* next = m_actionQueue.Head();
            if (!next)
                return;
            const uint32_t nextPark = AvActionParkType(next->code);
            if (nextPark >= AV_CHAR_TRIGGER_TYPES)
                return;
            ParkUnder(this, next, nextPark);
        }
    }
}

namespace avcharaction {

// Fires a trigger of the view now. The world view is in no view table, so
// it is told itself.
void FireOwn(CAvChar* view, CTrigger* trigger) {
    if (!view->m_agent) {
        trigger->fired = true;
        view->OnTrigger(trigger);
    }
    AvTriggerFire(trigger);
}

// Every trigger pending when this begins, in list order: fired (flushing:
// only the types that fire at a flush; the others are cancelled).
void FireTriggers(CAvChar* view, bool flushing) {
    unsigned count = 0;
    for (CTrigger* t = view->m_triggerList.Head(); t; t = view->m_triggerList.Next(t))
        ++count;
    // The tail and the count are fixed up front because handlers may add triggers. Those wait for
    // the next pass, and the count ends this one even if the old tail disappears on the way.
    CTrigger* last = view->m_triggerList.Tail();
    for (unsigned i = 0; i < count; ++i) {
        CTrigger* trigger = view->m_triggerList.Head();
        if (!trigger)
            return;
        // Compared before firing, since the trigger may be gone afterwards.
        const bool isLast = trigger == last;
        if (!flushing || g_charTriggerTypes[trigger->type].flush) {
            FireOwn(view, trigger);
        } else {
            // The type is saved before the cancel and the trigger unlinked first, so CountTriggers
            // sees just the others. The type's flag bits drop when none remain.
            const uint32_t type = trigger->type;
            trigger->ownerLink.Unlink();
            AvTriggerCancel(trigger);
            if (!view->CountTriggers(type))
                view->m_animFlags &= ~uint32_t(g_charTriggerTypes[type].bits);
        }
        if (isLast)
            return;
    }
}

}  // namespace avcharaction

// With the head queued at 100, a blocked view waits until clock 106 and is then forced open. An
// unblocked one plays normally before 102; from 102 on it catches up until the head is less than
// 0.05 s old.
void CAvChar::PumpActions() {
    if (m_charFlags & AV_CHAR_FLAG_DEATH_PENDING) {
        RunDeath();
        return;
    }
    ActionChar* head = m_actionQueue.Head();
    if (!head)
        return;
    const double clock = AvTriggerGetClock();
    if (IsBlocked()) {
        if (clock - double(head->queuedAt) <= AV_CHAR_QUEUE_BLOCK_LIMIT)
            return;
        LogMsg(2, "ActionChar queue congestion");
        // The head is now more than 6 s old, past the 2 s limit below, so a forced view goes
        // straight to catching up.
        m_animFlags &= ~uint32_t(AV_CHAR_ANIM_FLAG_BLOCKED);
    }
    if (clock - double(head->queuedAt) < AV_CHAR_QUEUE_LATE) {
        PlayActions();
        return;
    }
    // Behind: the view's moments come early until the queue is current.
    // Every pass takes the head off the queue, so this ends.
    while ((head = m_actionQueue.Head()) && clock - double(head->queuedAt) >= AV_CHAR_QUEUE_CATCH_UP) {
        // Firing comes first so that parked actions are released before newer ones play.
        // PlayActions may block again; the next pass then fires that trigger early too.
        avcharaction::FireTriggers(this, false);
        PlayActions();
    }
}

// Brings the view to rest at once: afterwards no action is queued or parked, no trigger is
// pending, and the trigger and blocked flags are clear. Flushing cancels triggers whose type is
// not marked for a flush instead of firing them.
void CAvChar::FlushActions() {
    if (!IsBlocked())
        PlayActions();
    unsigned loop = 0;
    // Both lists are checked because each can refill the other: firing a trigger can release or
    // queue actions, and playing actions can add triggers.
    while (m_triggerList.Head() || m_actionQueue.Head()) {
        // A server burst may hold more than the limit: what is left goes
        // without playing.
        if (++loop > AV_CHAR_FLUSH_LOOP_LIMIT) {
            LogMsg(2, "(AgentId=%u) ActionChar flush: records left after %u passes dropped", m_agent, loop - 1);
            while (ActionChar* action = m_actionQueue.Head())
                RemoveAction(action);
            break;
        }
        avcharaction::FireTriggers(this, true);
        PlayActions();
    }
    // The loop's normal exit leaves no triggers, so this pass matters after the limit was reached.
    // Records still parked after it are removed without playing their effects.
    avcharaction::FireTriggers(this, true);
    while (ActionChar* action = m_actionSidelineQueue.Head())
        RemoveAction(action);
    while (CTrigger* trigger = m_triggerList.Head()) {
        trigger->ownerLink.Unlink();
        AvTriggerCancel(trigger);
    }
    for (const CharTriggerType& type : g_charTriggerTypes)
        m_animFlags &= ~uint32_t(type.bits);
    m_animFlags &= ~uint32_t(AV_CHAR_ANIM_FLAG_BLOCKED);
    ASSERT_TEXT(!m_actionQueue.Head(), "!m_actionQueue.Head()");
    ASSERT_TEXT(!m_actionSidelineQueue.Head(), "!m_actionSidelineQueue.Head()");
    ASSERT_TEXT(!m_triggerList.Head(), "!m_triggerList.Head()");
}

// The swing's trail of a class from the main-hand model (the character's
// own without one) until the pending end of the attack, while drawn.
void CAvChar::StreakUntilEnd(uint32_t streakClass) {
    if (!streakClass || !(m_state & AV_STATE_DRAWN) || !m_model)
        return;
    if (streakClass >= CONST_STREAK_CLASSES) {
        LogMsg(2, "(AgentId=%u) streak class %u refused", m_agent, streakClass);
        return;
    }
    for (IAgentView::CTrigger* t = m_triggerList.Head(); t; t = m_triggerList.Next(t)) {
        if (t->type != avcharaction::TRIGGER_END || t->fired)
            continue;
        HModel main = m_composite ? CompositeGetSlotModel(m_composite, 0) : nullptr;
        // The streak lasts as long as the attack has left: an end at 12.5 with the clock at 12.1
        // gives 0.4 s. An end already overdue gives 0 rather than a negative time.
        const float left = float(t->Time() - AvTriggerGetClock());
        AvStreakCreate(streakClass, main ? main : m_model, left > 0 ? left : 0, AV_STREAK_FLAG_NO_HANDLE);
        HandleCloseSafe(main);
        return;
    }
}

// The queue's trigger types; OnTrigger hands them here.
bool CAvChar::OnActionTrigger(const CTrigger* trigger) {
    using namespace avcharaction;
    CTrigger* own = const_cast<CTrigger*>(trigger);
    switch (trigger->type) {
    case TRIGGER_END: {
        m_animFlags &= ~uint32_t(AV_CHAR_ANIM_FLAG_BLOCKED);
        // Noted before the loop empties the list. An end trigger that carried no actions leaves
        // the current skill alone.
        const bool any = !own->actions.IsEmpty();
        while (ActionChar* action = own->actions.Head()) {
            switch (action->code) {
            case AV_ACTION_AWAIT_IMPACT:
                RemoveLink(AV_CHAR_LINK_TRAIL, 0);
                break;
            case AV_ACTION_LAUNCH:
                Launch(action);
                break;
            case AV_ACTION_AWAIT_SKILL_IMPACT:
            case AV_ACTION_AWAIT_RELEASE:
                SendSkill(UI_MSG_CHAR_SKILL_RELEASED, m_agent, m_skillId);
                break;
            default:
                ASSERT_TEXT(action->code != AV_ACTION_AWAIT_SECOND_STRIKE &&
                                action->code != AV_ACTION_AWAIT_SKILL_SECOND_STRIKE,
                            "0");
                break;
            }
            ReleaseAction(action);
        }
        // With a second strike still pending, the skill is kept for it and cleared by that trigger
        // instead.
        if (any && !CountTriggers(TRIGGER_SECOND))
            m_skillId = m_streakClass = 0;
        return true;
    }
    case TRIGGER_SECOND: {
        // A value of 0 means no hit reaction for this strike.
        if (trigger->value)
            HitReaction(uint32_t(trigger->value), AV_EFFECT_HEALTH_NO_FLINCH, 0);
        m_animFlags &= ~uint32_t(AV_CHAR_ANIM_FLAG_BLOCKED);
        const bool any = !own->actions.IsEmpty();
        while (ActionChar* action = own->actions.Head())
            ReleaseAction(action);
        if (any)
            m_skillId = m_streakClass = 0;
        return true;
    }
    case TRIGGER_IMPACT: {
        OnImpact(own);
        if (own->actions.IsEmpty())
            return true;
        // The impact does not release its actions but hands them to the end trigger, so their
        // effects show when the swing ends. InsertTail moves the record over by its triggerLink,
        // which is what empties this list.
        CTrigger* end = PendingOrNew(this, TRIGGER_END, 0, false);
        while (ActionChar* action = own->actions.Head())
            end->actions.InsertTail(action);
        return true;
    }
    case TRIGGER_ANIMATION:
    case TRIGGER_ANIMATION_B: {
        // Value b packs the animation, the model the stored sequence
        // belongs to and (type 4) the streak class; value a is the
        // sequence id.
        const uintptr_t b = reinterpret_cast<uintptr_t>(trigger->owner);
        const bool first = trigger->type == TRIGGER_ANIMATION;
        const unsigned animation = unsigned(first ? (b >> 24) & 0xff : (b >> 16) & 0xff);
        const bool transformModel = b & (first ? 1u << 23 : 1u << 24);
        if (animation >= CHAR_ANIMATIONS) {
            LogMsg(2, "(AgentId=%u) trigger %u: animation %u refused", m_agent, trigger->type, animation);
            return true;
        }
        // The stored index fits only the model it was chosen for. If the character has changed to
        // or from its transform model since, the sequence is picked afresh by animation number.
        if (transformModel == (m_animDataOverride != nullptr)) {
            const uint32_t seqId = uint32_t(trigger->value);
            PlayAnimation(animation, seqId, seqId ? int(b & 0xffff) : -1, INFINITY);
        } else {
            PlayAnimationByNumber(animation);
        }
        if (first)
            StreakUntilEnd((b >> 16) & 0x7f);
        return true;
    }
    case TRIGGER_HIT_FLASH:
        // Cleared even without a model, so the flag cannot stay set after the model has gone.
        m_charFlags &= ~uint32_t(AV_CHAR_FLAG_HIT_FLASH);
        if (m_model)
            ModelEffectRemove(m_model, MODEL_EFFECT_HIT_FLASH);
        return true;
    case TRIGGER_ARRIVAL:
        while (ActionChar* action = own->actions.Head())
            ReleaseAction(action);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- world keys

void AvCharQueueWorldKey(uint32_t key, uint32_t value) {
    CAvChar* world = AvCharGetWorldView();
    if (!world)
        return;
    world->QueueAwaitKey(key, value);
    AvCharSetLastAction(AV_ACTION_AWAIT_KEY, 0);
}

// Searches back from the tail and releases one record per call: with keys 7, 9, 7 queued,
// cancelling 7 takes the last. Returning right after the release matters, because the record is
// freed and its links can no longer be followed.
bool AvCharCancelWorldKey(uint32_t key) {
    CAvChar* world = AvCharGetWorldView();
    if (!world)
        return false;
    for (ActionChar* a = world->m_actionQueue.Tail(); a; a = world->m_actionQueue.Prev(a))
        if (a->code == AV_ACTION_AWAIT_KEY && a->p[0] == key) {
            world->ReleaseAction(a);
            return true;
        }
    return false;
}
