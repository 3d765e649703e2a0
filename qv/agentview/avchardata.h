// What the server reports of each character, kept with or without a view.
//
// The character client reports per agent a guild, professions, a level, a
// team colour, a pose, energy and health (fractions of a maximum in points,
// with regeneration rates and a cap) and a status word, whether or not the
// agent has a character view. CCharData keeps the newest report per agent
// id from the first one until the agent views end (AvCharShutdown), so the
// windows can read it before a view exists; a character view shows a copy
// that its effect queue brings up to date in step with the animations.
//
// Stats are fractions: the shown fraction is min(cap, value). Changes go
// through one clamp: old + delta, at most 1.0, and at least 0 when old was
// above 0 (at least old otherwise, so a value already below 0 stays).
//
// The records grow with the highest agent id reported; the agent-view API
// bounds the ids before they reach here. Game thread only.
#pragma once

#include <cstdint>

enum : unsigned {
    AV_CHAR_STAT_ENERGY = 0,
    AV_CHAR_STAT_HEALTH = 1,
    AV_CHAR_STATS = 2,
};

enum : uint32_t {
    CHAR_STATUS_DEAD = 0x10,
    // The status bits the interface is told of (UI_MSG_CHAR_STATUS).
    AV_CHAR_STATUS_UI_MASK = 0x80008892,
    // A health write with this flag changes nothing.
    AV_CHAR_HEALTH_NO_CHANGE = 0x2,
};

// Game UI messages of the records.
enum : uint32_t {
    UI_MSG_CHAR_STATUS = 0x10000009,  // AvMsgCharStatus
    UI_MSG_CHAR_LEVEL = 0x10000014,   // AvMsgCharLevel
};
struct AvMsgCharStatus {
    uint32_t agent;
    uint32_t status;   // the new word & AV_CHAR_STATUS_UI_MASK
    uint32_t changed;  // the bits of the mask that changed (form A: the whole mask)
};
struct AvMsgCharLevel {
    uint32_t agent;
    uint32_t level;
};

// Old + delta clamped as above; *applied (when given) is the change made.
float AvCharStatClamp(float old, float delta, float* applied);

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

// What the windows read of a stat.
struct AvCharStatInfo {
    float fraction;  // min(cap, value), within 0..1; 0 when dead
    uint32_t maximum;
    float rate;  // 0 when dead
    float cap;   // at least 0
    uint32_t status;
};

// The agent's record, made with the initial values on first use.
CCharData* AvCharDataGet(uint32_t agent);
// The length of the record table (the highest agent id reported plus one).
unsigned AvCharDataGetTableCount();
// Reads that make nothing: 255, 0, 0 and false without a record.
uint8_t AvCharDataLevel(uint32_t agent);
uint8_t AvCharDataProfession(uint32_t agent, unsigned which);  // 0 primary, 1 secondary
uint32_t AvCharDataStatus(uint32_t agent);
bool AvCharDataHasLevel(uint32_t agent);
// Fills out (fraction 1 and the rest 0 without a record); returns the status.
uint32_t AvCharDataGetStat(uint32_t agent, unsigned stat, AvCharStatInfo* out);
void AvCharStatRead(const CAvCharStat& stat, uint32_t status, AvCharStatInfo* out);
// Back to the initial values; the unused and pose bytes stay.
void AvCharDataReset(uint32_t agent);
// Every record but agent 0's runs its rates for the elapsed time.
void AvCharDataAdvance(float seconds);

// ---- writes of the reports (what is written when there is no view)
void AvCharDataSetGuild(uint32_t agent, uint16_t guild);
void AvCharDataSetProfessions(uint32_t agent, uint8_t primary, uint8_t secondary);
// Stores the level and tells the interface (UI_MSG_CHAR_LEVEL).
void AvCharDataSetLevel(uint32_t agent, uint8_t level);
void AvCharDataSetTeamColour(uint32_t agent, uint8_t index);
void AvCharDataSetPose(uint32_t agent, uint8_t pose);
void AvCharDataSetStatValue(uint32_t agent, unsigned stat, float value);
// value = clamp(min(cap, value), amount); returns the change made.
float AvCharDataAddStat(uint32_t agent, unsigned stat, float amount);
// The same on health, unless flags has AV_CHAR_HEALTH_NO_CHANGE (then 0
// and nothing is written).
float AvCharDataAddHealth(uint32_t agent, float amount, uint32_t flags);
void AvCharDataAddEnergy(uint32_t agent, float amount);
void AvCharDataSetCap(uint32_t agent, unsigned stat, float cap, float capRate);
void AvCharDataSetRate(uint32_t agent, unsigned stat, float rate);
void AvCharDataSetMaximum(uint32_t agent, unsigned stat, uint32_t maximum);
// Form A: a dead word stops both stats (value and rate 0); form B only
// when the dead bit is new. With notify the interface is told: form A
// always, form B when a bit of the mask changed.
void AvCharDataSetStatusA(uint32_t agent, uint32_t status, bool notify);
void AvCharDataSetStatusB(uint32_t agent, uint32_t status, bool notify);

// Frees every record (the views' module end).
void AvCharDataShutdown();
