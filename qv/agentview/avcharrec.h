// The record of what the server reports of a character (avchardata.h
// keeps one per agent): apart, so that the character view can hold a copy
// without the records' module.
#pragma once

#include <cstdint>

enum : unsigned {
    AV_CHAR_STAT_ENERGY = 0,
    AV_CHAR_STAT_HEALTH = 1,
    AV_CHAR_STATS = 2,
};

struct CAvCharStat {
    float capRate = 0;  // change of the cap per second
    float rate = 0;     // change of the value per second
    float cap = 1.0f;   // the shown fraction's upper bound
    float value = 1.0f;
    uint32_t maximum = 0;  // points; 0 unknown

    void Advance(float seconds);
    // value = clamp(min(cap, value) + delta); returns the change made.
    float Add(float delta);
    // Points 0 forgets the stat (full, no rates). Otherwise a known maximum
    // rescales value, cap and rates so the missing points stay the same (a
    // growing maximum adds at most what fills the stat).
    void SetMaximum(uint32_t points);
};

struct CCharData {
    uint16_t guild = 0;
    uint8_t primary = 0;  // profession; 0: the class record's
    uint8_t secondary = 0;
    uint8_t level = 255;  // 255: not reported
    uint8_t teamColour = 0;
    uint8_t unused = 0;
    uint8_t pose = 0;
    CAvCharStat stats[AV_CHAR_STATS];
    uint32_t status = 0;
};

