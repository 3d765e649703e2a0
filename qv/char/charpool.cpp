/*
 * Keeps a stat pool as a value, a rate and the time the value was true, and works out the present
 * value only when asked. Reading through CharPoolValueAt changes nothing; a change of range or
 * rate first brings the pool up to date, so time already passed counts at the old rate and bound.
 * The value setters simply overwrite value and time. The timer half picks the earliest of several
 * due times and sets or unlinks one agent timer.
 */
#include "qv/char/charpool.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/agent/agentint.h"

namespace {

// The clock may wrap: from 0xFFFFFF00 to 0x00000100 the difference is 0x200, so 0.512 s pass.
float CharPoolElapsed(const CharPool* pool, uint32_t t) {
    const int32_t ms = int32_t(t - pool->time);
    return ms > 0 ? float(ms) * 0.001f : 0.0f;
}

// The bounds: never above the range; never below 0 when the old value was
// above 0, and never below the old value when it was not.
float CharPoolBound(float value, float range, float old) {
    if (value > range)
        return range;
    const float lower = old > 0 ? 0.0f : old;
    if (value < lower)
        return old > 0 ? 0.0f : old;
    return value;
}

}  // namespace

void CharPoolInit(CharPool* pool) {
    *pool = {1.0f, 1.0f, 0.0f, 0};
}

// A value of 10 at -4 per second reads 0 after 3 s, while one of -5 at -1 stays -5.
float CharPoolValueAt(const CharPool* pool, uint32_t t) {
    const float value = pool->value + pool->rate * CharPoolElapsed(pool, t);
    return CharPoolBound(value, pool->range, pool->value);
}

void CharPoolAdvance(CharPool* pool, uint32_t t) {
    pool->value = CharPoolValueAt(pool, t);
    pool->time = t;
}

void CharPoolSetFromBase(CharPool* pool, uint32_t t, float base, float delta, bool floor) {
    pool->time = t;
    float value = base + delta;
    if (value > pool->range)
        value = pool->range;
    pool->value = floor ? CharPoolBound(value, pool->range, base) : value;
}

void CharPoolSetFraction(CharPool* pool, uint32_t t, float fraction) {
    ASSERT_TEXT(fraction <= 1.0f, "fraction <= 1.0f");
    pool->value = fraction * pool->range;
    pool->time = t;
}

void CharPoolSetValue(CharPool* pool, uint32_t t, float value) {
    pool->value = value < pool->range ? value : pool->range;
    pool->time = t;
}

bool CharPoolSetRange(CharPool* pool, uint32_t t, float range, bool adjust) {
    ASSERT_TEXT(range > 0, "range > 0");
    if (range == pool->range)
        return false;
    // Must come before the new range is stored, or the regeneration already due would be capped by
    // it.
    CharPoolAdvance(pool, t);
    const float d = range - pool->range;
    pool->range = range;
    if (adjust) {
        pool->value += d;
        if (d > 0 && pool->value > range)
            pool->value = range;
    }
    return true;
}

bool CharPoolSetRate(CharPool* pool, uint32_t t, float rate) {
    if (rate == pool->rate)
        return false;
    CharPoolAdvance(pool, t);
    pool->rate = rate;
    return true;
}

bool CharPoolEarliest(uint32_t mask, unsigned count, const uint32_t* times, uint32_t* earliest) {
    bool found = false;
    for (unsigned i = 0; i < count && i < 32; ++i) {
        if (!(mask >> i & 1))
            continue;
        if (!found || int32_t(times[i] - *earliest) < 0)
            *earliest = times[i];
        found = true;
    }
    return found;
}

void CharPoolScheduleTimer(CAgentTimer* timer, uint32_t mask, unsigned count, const uint32_t* times) {
    uint32_t due = 0;
    if (CharPoolEarliest(mask, count, times, &due))
        AgentTimerSet(timer, due);
    else
        timer->m_link.Unlink();
}
