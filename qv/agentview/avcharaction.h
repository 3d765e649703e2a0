// What characters do, in order: the action and effect records of the
// character views, their pools, and the global play order.
//
// Every deed the character client reports becomes an ActionChar in its
// view's action queue (CAvChar::QueueAction and the Queue* operations);
// what happens to a character becomes an EffectChar that may be bound to
// the action it belongs to and shows when that action is released. An
// action that waits for a moment of an animation (a swing's impact, a
// projectile's arrival) is parked under a trigger of its view and released
// when the trigger fires.
//
// All records of all views sit, in the order they were queued, in one play
// order; a callback record there runs once everything queued before it has
// left. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/list.h"

namespace IAgentView {
struct EffectChar;

struct ActionChar {
    uint32_t code = 0;
    uint32_t agent = 0;  // 0: the world view's records and callbacks
    float queuedAt = 0;  // agent-view clock, seconds
    CListLink queueLink;     // the view's action queue or its sideline queue
    CListLink sequenceLink;  // the global play order
    CListLink triggerLink;   // the actions attached to a trigger
    CList<EffectChar> effects;  // bound effects, by their effectLink
    uint32_t p[6] = {};
};

struct EffectChar {
    uint32_t type = 0;
    uint32_t agent = 0;
    ActionChar* action = nullptr;  // the action it waits for; null: next frame
    CListLink queueLink;
    CListLink effectLink;
    uint32_t p[6] = {};
};
}  // namespace IAgentView

// Action codes.
enum : uint32_t {
    AV_ACTION_AWAIT_IMPACT = 0,
    AV_ACTION_AWAIT_SECOND_STRIKE = 1,
    AV_ACTION_ATTACK_STOP = 2,
    AV_ACTION_ATTACK = 3,
    AV_ACTION_EMOTE = 5,
    AV_ACTION_PROFESSION_EMOTE = 6,
    AV_ACTION_SEQUENCE_GHOST_A = 7,
    AV_ACTION_SEQUENCE_GHOST_B = 8,
    AV_ACTION_EQUIP = 9,
    AV_ACTION_LAUNCH = 11,
    AV_ACTION_AWAIT_KEY = 12,
    AV_ACTION_PICK_UP = 13,
    AV_ACTION_COMPOSITE_REFRESH = 15,
    AV_ACTION_CALLBACK = 16,
    AV_ACTION_AWAIT_SKILL_IMPACT = 17,
    AV_ACTION_AWAIT_SKILL_SECOND_STRIKE = 18,
    AV_ACTION_SKILL_STOP = 19,
    AV_ACTION_SKILL = 21,
    AV_ACTION_AWAIT_RELEASE = 22,
    AV_ACTION_CAST_STOP = 23,
    AV_ACTION_CAST_TIME = 24,
    AV_ACTION_CAST = 25,
    AV_ACTION_UNEQUIP = 27,
    AV_ACTION_CODES = 30,
};
// Effect types.
enum : uint32_t {
    AV_EFFECT_AURA = 0,
    AV_EFFECT_IMPULSE = 1,
    AV_EFFECT_HEALTH = 2,
    AV_EFFECT_BADGE = 3,
    AV_EFFECT_GAIN_TEXT = 4,
    AV_EFFECT_GAIN_TEXT_COLOUR = 5,
    AV_EFFECT_LEVEL = 6,
    AV_EFFECT_ATTACK_RESULT = 7,
    AV_EFFECT_ALLEGIANCE = 8,
    AV_EFFECT_GHOST = 9,
    AV_EFFECT_POINT = 10,
    AV_EFFECT_STAT_CHANGE = 11,
    AV_EFFECT_STAT_CAP = 12,
    AV_EFFECT_FLOATING_NUMBER = 13,
    AV_EFFECT_STAT_MAXIMUM = 14,
    AV_EFFECT_STAT_RATE = 15,
    AV_EFFECT_ENERGY_ADD = 16,
    AV_EFFECT_STATUS_A = 17,
    AV_EFFECT_STATUS_B = 18,
    AV_EFFECT_TIMED_POSE = 19,
    AV_EFFECT_TYPES = 20,
};
// Flags of a health change (effect p4) the queues read or add.
enum : uint32_t {
    AV_EFFECT_HEALTH_HEAL = 0x1,
    AV_EFFECT_HEALTH_NO_CHANGE = 0x2,
    AV_EFFECT_HEALTH_NO_FLINCH = 0x10000,  // no hit animation: the character dies or poses
    AV_EFFECT_HEALTH_REACTED = 0x20000,    // the attacker's hit reaction ran at the impact
};

// The action code table's bits.
enum : uint8_t {
    AV_ACTION_BIT_PARK_END = 0x1,     // parks under the impact (with 0x4) or end trigger
    AV_ACTION_BIT_PARK_SECOND = 0x2,  // parks under the second-strike trigger
    AV_ACTION_BIT_IMPACT = 0x4,
    AV_ACTION_BIT_STRIKE = 0x8,
};
extern const uint8_t g_avActionBits[AV_ACTION_CODES];
// The trigger type a parking code waits under; AV_CHAR_TRIGGER_TYPES when
// the code does not park.
uint32_t AvActionParkType(uint32_t code);

// The typed pools. Alloc gives a cleared record with unlinked lists; Free
// unlinks it from every list (an action's bound effects become unbound)
// and returns it.
IAgentView::ActionChar* AvActionCharAlloc();
void AvActionCharFree(IAgentView::ActionChar* action);
IAgentView::EffectChar* AvEffectCharAlloc();
void AvEffectCharFree(IAgentView::EffectChar* effect);
// At agent-view shutdown; every record must be back.
void AvCharPoolsDestroy();
unsigned AvActionCharInUse();
unsigned AvEffectCharInUse();

// The global play order.
using AvCharCallback = void (*)(void* context);
// Runs now when the play order is empty; else once every record queued
// before has left it.
void AvCharPlayOrderCallback(AvCharCallback function, void* context);
// Runs the callbacks at the head of the play order.
void AvCharRunDueCallbacks();
// The play order is not empty, its oldest record waited more than 5 s, and
// the clock is past 30 s.
bool AvCharSequenceCongested();
unsigned AvCharSequenceCount();
void AvCharSequenceAppend(IAgentView::ActionChar* action);

// The world view's awaited keys: queued (the next effects bind to no
// agent), and removed newest first when the key arrives, its bound effects
// played first. False when no record awaits the key.
void AvCharQueueWorldKey(uint32_t key, uint32_t value);
bool AvCharCancelWorldKey(uint32_t key);

// Which action the next effects bind to.
void AvCharSetLastAction(uint32_t code, uint32_t agent);
uint32_t AvCharLastActionCode();
uint32_t AvCharLastActionAgent();
// The next attack or skill strikes twice.
void AvCharSetNextAttackFlagged(bool on);

inline constexpr float AV_CHAR_SEQUENCE_CONGESTED_AGE = 5.0f;
inline constexpr float AV_CHAR_SEQUENCE_CONGESTED_CLOCK = 30.0f;
inline constexpr float AV_CHAR_QUEUE_BLOCK_LIMIT = 6.0f;
inline constexpr float AV_CHAR_QUEUE_LATE = 2.0f;
inline constexpr float AV_CHAR_QUEUE_CATCH_UP = 0.05f;
inline constexpr unsigned AV_CHAR_PLAY_LOOP_LIMIT = 500;
inline constexpr unsigned AV_CHAR_FLUSH_LOOP_LIMIT = 100;
