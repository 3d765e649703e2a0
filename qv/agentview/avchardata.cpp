/*
 * Keeps one record per agent id in a table that grows on demand, apart from the character views.
 * Writes go through AvCharDataGet, which makes the record, while reads go through Find, which
 * makes nothing and lets the caller supply defaults. Stat changes over time or by an amount share
 * AvCharStatClamp, and AvCharStatRead turns the stored numbers into what is shown. Level and
 * status writes can also broadcast a message, after the record is updated. Everything lives in one
 * static state until AvCharDataShutdown, which invalidates the record pointers handed out before.
 */
#include "qv/agentview/avchardata.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/blockpool.h"
#include "engine/frame/frame.h"

namespace avchardata {

struct CharDataState {
    CArray<CCharData*> records;  // by agent id; null: never reported
    CTypedPool<CCharData> pool;
};

CharDataState& State() {
    static CharDataState s_charData;
    return s_charData;
}

// Null covers both an id past the end of the table and a slot whose agent was never reported, so
// readers need only one test.
CCharData* Find(uint32_t agent) {
    CArray<CCharData*>& records = State().records;
    return agent < records.Count() ? records[agent] : nullptr;
}

// Goes through AvCharDataGet, so even a write of one stat makes the agent's record.
CAvCharStat& Stat(uint32_t agent, unsigned stat) {
    ASSERT_TEXT(stat < AV_CHAR_STATS, "stat < AV_CHAR_STATS");
    return AvCharDataGet(agent)->stats[stat];
}

// Written field by field, so a field added to CCharData must be added here too unless it should
// survive a reset as pose does.
void Init(CCharData* data) {
    data->guild = 0;
    data->primary = data->secondary = 0;
    data->level = 255;
    data->teamColour = 0;
    for (CAvCharStat& stat : data->stats)
        stat = CAvCharStat();
    data->status = 0;
}

// Leaves cap, capRate and maximum alone: a cap with a rate keeps moving after death, and the
// points stay known.
void Stop(CCharData* data) {
    for (CAvCharStat& stat : data->stats)
        stat.value = stat.rate = 0;
}

}  // namespace avchardata

// Examples: 0.9 + 0.3 gives 1.0 with 0.1 applied; 0.2 - 1 gives 0 with -0.2 applied; -0.1 - 1
// stays at -0.1 with nothing applied.
float AvCharStatClamp(float old, float delta, float* applied) {
    float result = old + delta;
    result = result > 1.0f ? 1.0f : result;
    const float floor = old > 0 ? 0 : old;
    result = result < floor ? floor : result;
    if (applied)
        *applied = result - old;
    return result;
}

void CAvCharStat::Advance(float seconds) {
    // A zero rate skips the clamp, so a value written above 1 is not pulled down merely by time
    // passing.
    if (rate != 0)
        value = AvCharStatClamp(value, rate * seconds, nullptr);
    if (capRate != 0)
        cap = AvCharStatClamp(cap, capRate * seconds, nullptr);
}

float CAvCharStat::Add(float delta) {
    // Starts from the shown fraction, so whatever value held above the cap is lost, even when
    // delta is 0. The sum may exceed the cap again; readers take the minimum.
    float shown = cap < value ? cap : value, applied;
    value = AvCharStatClamp(shown, delta, &applied);
    return applied;
}

void CAvCharStat::SetMaximum(uint32_t points) {
    if (!points) {
        capRate = rate = 0;
        cap = value = 1.0f;
        maximum = 0;
        return;
    }
    // With the old maximum unknown there are no points to convert, so the fractions and rates stay
    // as they are.
    if (maximum) {
        const float oldMax = float(maximum), newMax = float(points);
        // Moves the fraction by the change in points: 0.8 of 100 growing to 150 is (80 + 50) /
        // 150, still 20 short of full. Shrinking is not floored: 0.2 of 150 becomes (30 - 50) /
        // 100 = -0.2, which AvCharStatRead shows as 0.
        auto rescale = [&](float fraction) {
            float gain = newMax - oldMax;
            if (points > maximum) {
                // The room is smaller than the gain only for a fraction above 1, which then ends
                // at exactly 1.
                float room = newMax - oldMax * fraction;
                gain = gain < room ? gain : room;
            }
            return (oldMax * fraction + gain) / newMax;
        };
        value = rescale(value);
        cap = rescale(cap);
        // Keeps the points per second: 0.3 of 100 and 0.2 of 150 are both 30.
        rate = rate * oldMax / newMax;
        capRate = capRate * oldMax / newMax;
    }
    // Stored last because rescale compares points with the old maximum.
    maximum = points;
}

CCharData* AvCharDataGet(uint32_t agent) {
    avchardata::CharDataState& s = avchardata::State();
    if (agent >= s.records.Count()) {
        unsigned old = s.records.Count();
        s.records.SetCount(agent + 1);
        // New slots must be null, since Find and the test below take null as never reported. Agent
        // 9 on an empty table adds ten slots and one record.
        for (unsigned i = old; i <= agent; ++i)
            s.records[i] = nullptr;
    }
    // Taken after the table has grown, because growing can move the slots.
    CCharData*& data = s.records[agent];
    if (!data)
        data = s.pool.New();
    return data;
}

// Counts the empty slots and agent 0 too, so a loop up to it must expect agents without a record.
unsigned AvCharDataGetTableCount() {
    return avchardata::State().records.Count();
}

uint8_t AvCharDataLevel(uint32_t agent) {
    const CCharData* data = avchardata::Find(agent);
    return data ? data->level : 255;
}

uint8_t AvCharDataProfession(uint32_t agent, unsigned which) {
    const CCharData* data = avchardata::Find(agent);
    if (!data)
        return 0;
    return which ? data->secondary : data->primary;
}

uint32_t AvCharDataStatus(uint32_t agent) {
    const CCharData* data = avchardata::Find(agent);
    return data ? data->status : 0;
}

// A record made by some other write still has level 255 and counts as having none.
bool AvCharDataHasLevel(uint32_t agent) {
    const CCharData* data = avchardata::Find(agent);
    return data && data->level != 255;
}

void AvCharStatRead(const CAvCharStat& stat, uint32_t status, AvCharStatInfo* out) {
    float fraction = stat.cap < stat.value ? stat.cap : stat.value;
    fraction = fraction < 0 ? 0 : fraction > 1.0f ? 1.0f : fraction;
    *out = {fraction, stat.maximum, stat.rate, stat.cap < 0 ? 0 : stat.cap, status};
    // Tests the status word instead of relying on the stored zeros, so a value or rate written
    // after death still reads as 0.
    if (status & CHAR_STATUS_DEAD)
        out->fraction = out->rate = 0;
}

uint32_t AvCharDataGetStat(uint32_t agent, unsigned stat, AvCharStatInfo* out) {
    ASSERT_TEXT(stat < AV_CHAR_STATS, "stat < AV_CHAR_STATS");
    const CCharData* data = avchardata::Find(agent);
    if (!data) {
        *out = {1.0f, 0, 0, 0, 0};
        return 0;
    }
    AvCharStatRead(data->stats[stat], data->status, out);
    return data->status;
}

void AvCharDataReset(uint32_t agent) {
    avchardata::Init(AvCharDataGet(agent));
}

void AvCharDataAdvance(float seconds) {
    CArray<CCharData*>& records = avchardata::State().records;
    for (unsigned agent = 1; agent < records.Count(); ++agent)
        if (CCharData* data = records[agent])
            for (CAvCharStat& stat : data->stats)
                stat.Advance(seconds);
}

void AvCharDataSetGuild(uint32_t agent, uint16_t guild) {
    AvCharDataGet(agent)->guild = guild;
}

void AvCharDataSetProfessions(uint32_t agent, uint8_t primary, uint8_t secondary) {
    CCharData* data = AvCharDataGet(agent);
    data->primary = primary;
    data->secondary = secondary;
}

void AvCharDataSetLevel(uint32_t agent, uint8_t level) {
    AvCharDataGet(agent)->level = level;
    AvMsgCharLevel msg = {agent, level};
    FrameBroadcastMsg(UI_MSG_CHAR_LEVEL, &msg, nullptr);
}

void AvCharDataSetTeamColour(uint32_t agent, uint8_t index) {
    // The selection refreshes the agent's marks here once targeting is built.
    AvCharDataGet(agent)->teamColour = index;
}

void AvCharDataSetPose(uint32_t agent, uint8_t pose) {
    AvCharDataGet(agent)->pose = pose;
}

// Stored as given, without the clamp or a look at the cap.
void AvCharDataSetStatValue(uint32_t agent, unsigned stat, float value) {
    avchardata::Stat(agent, stat).value = value;
}

float AvCharDataAddStat(uint32_t agent, unsigned stat, float amount) {
    return avchardata::Stat(agent, stat).Add(amount);
}

float AvCharDataAddHealth(uint32_t agent, float amount, uint32_t flags) {
    // Returns before a record is made.
    if (flags & AV_CHAR_HEALTH_NO_CHANGE)
        return 0;
    return AvCharDataAddStat(agent, AV_CHAR_STAT_HEALTH, amount);
}

void AvCharDataAddEnergy(uint32_t agent, float amount) {
    AvCharDataAddStat(agent, AV_CHAR_STAT_ENERGY, amount);
}

void AvCharDataSetCap(uint32_t agent, unsigned stat, float cap, float capRate) {
    CAvCharStat& s = avchardata::Stat(agent, stat);
    s.cap = cap;
    s.capRate = capRate;
}

void AvCharDataSetRate(uint32_t agent, unsigned stat, float rate) {
    avchardata::Stat(agent, stat).rate = rate;
}

// Writes only the points; unlike CAvCharStat::SetMaximum it does not rescale the fractions and
// rates.
void AvCharDataSetMaximum(uint32_t agent, unsigned stat, uint32_t maximum) {
    avchardata::Stat(agent, stat).maximum = maximum;
}

void AvCharDataSetStatusA(uint32_t agent, uint32_t status, bool notify) {
    CCharData* data = AvCharDataGet(agent);
    if (status & CHAR_STATUS_DEAD)
        avchardata::Stop(data);
    data->status = status;
    if (notify) {
        AvMsgCharStatus msg = {agent, status & AV_CHAR_STATUS_UI_MASK, AV_CHAR_STATUS_UI_MASK};
        FrameBroadcastMsg(UI_MSG_CHAR_STATUS, &msg, nullptr);
    }
}

void AvCharDataSetStatusB(uint32_t agent, uint32_t status, bool notify) {
    CCharData* data = AvCharDataGet(agent);
    // Read before the store below, as both the newly dead test and the changed bits compare
    // against it.
    const uint32_t old = data->status;
    if ((status & CHAR_STATUS_DEAD) && !(old & CHAR_STATUS_DEAD))
        avchardata::Stop(data);
    data->status = status;
    // Going from 0x2 to 0x3 flips only 0x1, which is outside the mask, so changed is 0 and no
    // message goes out.
    const uint32_t changed = (status ^ old) & AV_CHAR_STATUS_UI_MASK;
    if (notify && changed) {
        AvMsgCharStatus msg = {agent, status & AV_CHAR_STATUS_UI_MASK, changed};
        FrameBroadcastMsg(UI_MSG_CHAR_STATUS, &msg, nullptr);
    }
}

void AvCharDataShutdown() {
    avchardata::CharDataState& s = avchardata::State();
    for (CCharData* data : s.records)
        s.pool.Delete(data);
    s.records.Free();
    s.pool.Destroy();
}
