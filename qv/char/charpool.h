// A character's stat pools: value, range, regeneration rate and the agent
// timer time (ms) of the last update. Pools are advanced lazily, when read
// or changed, so regeneration costs nothing per frame.
//
// Elapsed time is the signed 32-bit difference of the timer clock and the
// pool's time, so the clock may wrap; a negative difference (the clock was
// set back) counts as none, and a pool never jumps.
#pragma once

#include <cstdint>

class CAgentTimer;

struct CharPool {
    float value;
    float range;  // above 0
    float rate;   // change per second
    uint32_t time;
};

void CharPoolInit(CharPool* pool);
void CharPoolAdvance(CharPool* pool, uint32_t t);
float CharPoolValueAt(const CharPool* pool, uint32_t t);
// value := base + delta, at most the range; with floor set the lower bound
// applies with base as the old value.
void CharPoolSetFromBase(CharPool* pool, uint32_t t, float base, float delta, bool floor);
void CharPoolSetFraction(CharPool* pool, uint32_t t, float fraction);  // fraction <= 1, asserted
void CharPoolSetValue(CharPool* pool, uint32_t t, float value);
// false when the range is the pool's already (nothing changes, not even
// the time); adjust moves the value by the range's change.
bool CharPoolSetRange(CharPool* pool, uint32_t t, float range, bool adjust);  // range > 0, asserted
bool CharPoolSetRate(CharPool* pool, uint32_t t, float rate);

// The earliest of the times whose bit is set in mask (bit i: times[i],
// i < count), earliest by signed 32-bit difference; false when none is.
bool CharPoolEarliest(uint32_t mask, unsigned count, const uint32_t* times, uint32_t* earliest);
// Sets the character object's agent timer to that earliest time; mask 0
// takes the object's pending timer out of its queue.
void CharPoolScheduleTimer(CAgentTimer* timer, uint32_t mask, unsigned count, const uint32_t* times);
