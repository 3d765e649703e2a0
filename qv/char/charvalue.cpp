// Agent value updates: the integer and float updates the game server sends
// for characters, the cap pool and the status. Each lands in the agent's
// pool record (and the few values the character records keep), then,
// unless the client shows no character visuals, in the agent's view.
#include <cmath>

#include "base/rtl/calllog.h"
#include "base/rtl/log.h"
#include "engine/agent/agentint.h"
#include "engine/frame/frame.h"
#include "qv/agentview/avcharcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charhero.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobj.h"

namespace {

// Applies server updates in a fixed order: refuse bad input, write the pool record, tell the
// character if there is one, then pass the update to the view. The type number selects the work at
// each stage, and many types matter to only one of them. Some updates only prepare a later one:
// pendingParts collects the words of an emote, and pendingSource goes with the next health or stat
// change that reads it, so the order of arrival matters. Pool writes within one update share a
// single clock reading.
constexpr float CHAR_TURN_RATE = 2.0943952f;  // 120 degrees a second

// Indexes into pendingParts; integer type 23 fills index 0 and type 27 index 4.
enum : uint32_t {
    PART_23,
    PART_24,
    PART_25,
    PART_26,
    PART_27,
};

// The refusal carries the raw bits, which still tell one NaN or infinity from another.
bool CharValueFinite(uint32_t msgId, float value) {
    if (std::isfinite(value))
        return true;
    CharCliRefuse(msgId, "value not finite; bits", CallLogBits(value));
    return false;
}

// A rate is a fraction of the pool's range a second. Faster than the whole
// range in a millisecond means nothing to a pool, and times a range of up
// to 2^32 and a pool left for weeks it would leave the floats.
constexpr float CHAR_MAX_RATE_FRACTION = 1000.0f;

bool CharValueRate(uint32_t msgId, float rate) {
    // Negative rates pass by their size, so a pool may drain as fast as it fills. A NaN fails the
    // comparison and is refused.
    if (std::fabs(rate) <= CHAR_MAX_RATE_FRACTION)
        return true;
    CharCliRefuse(msgId, "rate beyond the whole pool a millisecond; bits", CallLogBits(rate));
    return false;
}

bool CharValueFraction(uint32_t msgId, float fraction) {
    // Both ends are allowed; a NaN fails the first comparison.
    if (fraction >= 0.0f && fraction <= 1.0f)
        return true;
    CharCliRefuse(msgId, "fraction outside 0..1; bits", CallLogBits(fraction));
    return false;
}

void CharClearParts(CharCliContext* context) {
    for (uint32_t& part : context->pendingParts)
        part = 0;
}

// Shows an integer update in the view. The meaning of source and value depends on the type: source
// is often another agent, but for types 14 and 15 it is an equipment index.
void CharIntegerView(CharCliContext* c, uint32_t type, uint32_t agent, uint32_t source, uint32_t value) {
    uint32_t* parts = c->pendingParts;
    switch (type) {
    case 0:
        CharCliCharRecordAt(agent).summary = value;
        AvCharRebuildModel(agent);
        break;
    case 1: AvCharQueueAwaitImpact(agent, source, value); break;
    case 2: AvCharQueueAwaitSecondStrike(agent, source, value); break;
    case 3: AvCharQueueAttackStop(agent, value); break;
    // The view gets 0 here, not the update's value.
    case 4: AvCharQueueAttack(agent, source, 0); break;
    case 6: AvCharQueueAura(agent, value, 1); break;
    case 7: AvCharQueueAura(agent, value, 0); break;
    case 9: AvCharQueueImpulse(agent, value); break;
    case 11: AvCharShowMarker(agent, value); break;
    case 12: AvCharHideMarker(agent, value); break;
    case 13: AvCharQueueCompositeRefresh(agent); break;
    case 14:
        // Written without a bounds check; CharCliOnMsg160 has already refused any index of
        // CHAR_EQUIP_VISIBLE or more.
        CharCliCharRecordAt(agent).equipItem[source] = value;
        AvCharRebuildModel(agent);
        break;
    case 15:
        CharCliCharRecordAt(agent).equipColor[source] = value;
        AvCharRebuildModel(agent);
        break;
    case 19: AvCharFlagNextAttack(agent); break;
    case 20: AvCharQueueEffectGhost(agent, source, value); break;
    case 21: AvCharQueueEffectGhost(agent, agent, value); break;
    // An emote's words are {sequence, style bits, variant}: part 23 holds the
    // style bits, part 24 the variant.
    case 22:
        // Parts that came earlier choose the form, with 26 before 27 before 25. A part of 0 counts
        // as not sent, and with none of the three it is a plain emote.
        if (parts[PART_26])
            AvCharQueueSequenceGhostA(agent, value, parts[PART_26]);
        else if (parts[PART_27])
            AvCharQueueSequenceGhostB(agent, value, parts[PART_27]);
        else if (parts[PART_25])
            AvCharQueueProfessionEmote(agent, value, parts[PART_25]);
        else
            AvCharQueueEmote(agent, value, parts[PART_24], parts[PART_23]);
        // Clears all five parts, used or not, so that the next emote doesn't inherit them.
        CharClearParts(c);
        break;
    case 23: case 24: case 25: case 26: case 27:
        parts[type - 23] = value;
        break;
    case 28:
        // Always the plain form, with 0x10 added to the style bits: 0x3 becomes 0x13. Parts 25 to
        // 27 are ignored but still cleared.
        AvCharQueueEmote(agent, value, parts[PART_24], parts[PART_23] | 0x10);
        CharClearParts(c);
        break;
    case 29: AvCharSetGlow(agent, value); break;
    case 30: AvCharSetAffiliation(agent, value); break;
    case 31: AvCharWriteAffiliation(agent, value); break;
    case 32:
        // Mirrors what CharCliOnMsg160 did to pool1: full, and no longer changing.
        AvCharQueueStatRate(agent, 1, 0.0f);
        AvCharSetStatValue(agent, 1, 1.0f);
        break;
    case 35: AvCharQueueTimedPose(agent, 0.4f); break;
    case 36:
        // Types 36 and 37 store the same override. 36 shows the level at once, while 37 also tells
        // the hero code and queues the change.
        CharCliCharRecordAt(agent).levelOverride = value;
        AvCharSetLevelNow(agent, value);
        break;
    case 37:
        CharCliCharRecordAt(agent).levelOverride = value;
        CharHeroOnLevel(agent, value);
        AvCharQueueLevel(agent, value);
        break;
    case 38: AvCharQueueAttackResult(agent, source, value); break;
    case 39: AvCharQueuePickUp(agent, value); break;
    case 41: AvCharQueueStatMaximum(agent, 0, value); break;
    case 42: AvCharQueueStatMaximum(agent, 1, value); break;
    case 45: case 57: AvCharIgnoreUpdate(agent, value); break;
    case 46: AvCharQueueAwaitSkillImpact(agent, source, value); break;
    case 47: AvCharQueueAwaitSkillSecondStrike(agent, source, value); break;
    case 48: {
        uint32_t payload[2] = {agent, value};
        FrameBroadcastMsg(UI_MSG_CHAR_VALUE_48, payload, nullptr);
        break;
    }
    case 49: AvCharQueueSkillStop(agent, value); break;
    case 50: AvCharQueueSkill(agent, source, value); break;
    // The word is read as signed, so 0xFFFFFFFF shows as -1.
    case 54: AvCharQueueFloatingNumber(agent, 0, static_cast<int32_t>(value)); break;
    case 58: AvCharQueueAwaitRelease(agent, value); break;
    case 59: AvCharQueueCastStop(agent, value); break;
    case 60: AvCharQueueCast(agent, source, value); break;
    case 65: AvCharSetTeamColor(agent, value); break;
    case 66: AvCharSetPose(agent, value); break;
    default: break;
    }
}

}  // namespace

// Types 4, 50 and 60 turn the character toward its source; the server's
// texts turn the controlled character toward their speaker.
void CharTurnToSource(uint32_t agent, uint32_t source) {
    const CCharCliChar* character = CharCliCharFind(agent);
    if (!character || (character->m_flags & CHAR_FLAG_NPC_1000) || !AgentExists(agent) ||
        !AgentExists(source))
        return;
    AgentPoint from, to;
    AgentGetPoint(&from, agent);
    AgentGetPoint(&to, source);
    const float dx = to.x - from.x, dy = to.y - from.y;
    // Two agents on the same point give no direction; atan2(0, 0) would turn the character to
    // angle 0.
    if (dx == 0 && dy == 0)
        return;
    AgentRotateTo(agent, std::atan2(dy, dx), CHAR_TURN_RATE, 0);
}


void CharCliOnMsg160(uint32_t type, uint32_t agent, uint32_t source, uint32_t value) {
    if (!CharCliCheckAgent(160, agent))
        return;
    // Here source indexes the equipment arrays that CharIntegerView writes, so it must be checked
    // before anything is stored.
    if ((type == 14 || type == 15) && source >= CHAR_EQUIP_VISIBLE) {
        CharCliRefuse(160, "item source index of 5 or more", source);
        return;
    }
    if ((type == 41 || type == 42) && !value) {
        CharCliRefuse(160, "pool range of 0; type", type);
        return;
    }
    CharCliContext* c = CharCliCtx();
    CharCliPoolRecord& pools = CharCliPoolRecordAt(c, agent);
    // Handed to CharPoolSetRange as its last argument. It is false for the dead, whose pools
    // CharSetStatus has emptied.
    const bool adjust = !(pools.status & CHAR_STATUS_DEAD);
    // Only these three types write a pool and need the clock.
    const uint32_t t = (type == 32 || type == 41 || type == 42) ? AgentTimerGetTime() : 0;
    switch (type) {
    case 32:
        CharPoolSetFraction(&pools.pool1, t, 1.0f);
        CharPoolSetRate(&pools.pool1, t, 0.0f);
        break;
    case 41:
        CharPoolSetRange(&pools.pool0, t, float(value), adjust);
        // The cap takes pool0's range so that the two values stay in the same units; types 52 and
        // 62 compare them directly.
        CharPoolSetRange(&pools.cap, t, float(value), adjust);
        break;
    case 42:
        CharPoolSetRange(&pools.pool1, t, float(value), adjust);
        break;
    default:
        break;
    }
    if (CCharCliChar* character = CharCliCharFind(agent))
        CharCliCharOnValue(character, type, source, value);
    // A source of 0 means there is nobody to turn to.
    if ((type == 4 || type == 50 || type == 60) && source)
        CharTurnToSource(agent, source);
    // Kept for a later float update: types 16 to 18, 55 and 56 pass it to the view and then reset
    // it.
    if (type == 10)
        c->pendingSource = value;
    if (type == 64)
        c->type64Agent = agent;
    // The records are up to date by now; only the view is skipped.
    if ((c->clientFlags & CHAR_CLIENT_FLAG_SYNTH) || type > 66)
        return;
    CharIntegerView(c, type, agent, source, value);
}

// Float updates carry fractions of a pool's range, which are multiplied by the stored range before
// they reach the pool. The view gets x itself.
void CharCliOnMsg163(uint32_t type, uint32_t agent, uint32_t source, float x) {
    if (!CharCliCheckAgent(163, agent) || !CharValueFinite(163, x))
        return;
    if ((type == 33 || type == 34) && !CharValueFraction(163, x))
        return;
    if ((type == 43 || type == 44) && !CharValueRate(163, x))
        return;
    CharCliContext* c = CharCliCtx();
    CharCliPoolRecord& pools = CharCliPoolRecordAt(c, agent);
    // Must name every type the switch below handles, or that type would write its pool at time 0.
    const bool pooled = type == 16 || type == 55 || type == 33 || type == 34 || type == 43 ||
                        type == 44 || type == 52 || type == 62;
    const uint32_t t = pooled ? AgentTimerGetTime() : 0;
    switch (type) {
    case 16:
    case 55:
        // The base is the pool's value at t, not the one last stored. With x = -0.25 and a range
        // of 480 the change is -120.
        CharPoolSetFromBase(&pools.pool1, t, CharPoolValueAt(&pools.pool1, t), x * pools.pool1.range, true);
        break;
    case 33: CharPoolSetFraction(&pools.pool0, t, x); break;
    case 34: CharPoolSetFraction(&pools.pool1, t, x); break;
    // Turns the fraction into units a second: 0.02 of a range of 40 is 0.8.
    case 43: CharPoolSetRate(&pools.pool0, t, x * pools.pool0.range); break;
    case 44: CharPoolSetRate(&pools.pool1, t, x * pools.pool1.range); break;
    case 52:
    case 62: {
        const float now = CharPoolValueAt(&pools.pool0, t), cap = CharPoolValueAt(&pools.cap, t);
        // The change starts from the lower of value and cap. With 38 in the pool, a cap of 30, a
        // range of 40 and x = 0.1, the base is 30 and the change 4.
        CharPoolSetFromBase(&pools.pool0, t, now < cap ? now : cap, x * pools.pool0.range, true);
        break;
    }
    default:
        break;
    }
    if (c->clientFlags & CHAR_CLIENT_FLAG_SYNTH)
        return;
    switch (type) {
    case 16: case 17: case 18:
        // Types 16, 17 and 18 become kinds 0, 1 and 2. Only 16 also moved the pool above; the
        // other two are just shown.
        AvCharQueueHealthChange(agent, source, x, c->pendingSource, type - 16);
        // Used once, so a later change without its own type 10 isn't credited to this source.
        c->pendingSource = 0;
        break;
    case 33: case 34: AvCharSetStatValue(agent, type - 33, x); break;
    case 43: case 44: AvCharQueueStatRate(agent, type - 43, x); break;
    // Stat 0 is pool0 and stat 1 pool1. Of each pair only the first type, 52 or 55, changes the
    // pool.
    case 52: case 53: AvCharQueueStatChange(agent, source, 0, x, 0, type - 52); break;
    case 55: case 56:
        AvCharQueueStatChange(agent, source, 1, x, c->pendingSource, type - 55);
        c->pendingSource = 0;
        break;
    case 61: AvCharQueueCastTime(agent, x); break;
    case 62: AvCharQueueEnergyAdd(agent, x); break;
    case 63: AvCharQueueTimedPose(agent, x); break;
    default: break;
    }
}

// Sets the cap's value and rate. Both are fractions of the range that type 41 gave it, so 0.5 on a
// range of 40 puts the cap at 20.
void CharCliOnMsg158(uint32_t agent, float valueFraction, float rateFraction) {
    if (!CharCliCheckAgent(158, agent) || !CharValueFinite(158, valueFraction) ||
        !CharValueFinite(158, rateFraction) || !CharValueFraction(158, valueFraction) ||
        !CharValueRate(158, rateFraction))
        return;
    CharCliPoolRecord& pools = CharCliPoolRecordAt(agent);
    const uint32_t t = AgentTimerGetTime();
    CharPoolSetValue(&pools.cap, t, valueFraction * pools.cap.range);
    CharPoolSetRate(&pools.cap, t, rateFraction * pools.cap.range);
    AvCharQueueStatCap(agent, 0, valueFraction, rateFraction);
}

namespace {

void CharSetStatus(uint32_t msgId, uint32_t agent, uint32_t status) {
    if (!CharCliCheckAgent(msgId, agent))
        return;
    CharCliPoolRecord& pools = CharCliPoolRecordAt(agent);
    // CharCliOnMsg160 reads this status later to decide how a new range is applied.
    pools.status = status;
    if (status & CHAR_STATUS_DEAD) {
        const uint32_t t = AgentTimerGetTime();
        // The rates go to 0 along with the values, or a pool would start to refill while dead. A
        // later status without the dead bit restores neither; that takes new pool updates.
        for (CharPool* pool : {&pools.pool0, &pools.cap, &pools.pool1}) {
            CharPoolSetFraction(pool, t, 0.0f);
            CharPoolSetRate(pool, t, 0.0f);
        }
    }
    if (CCharCliChar* character = CharCliCharFind(agent))
        CharCliCharSetStatusFlags(character, status);
    // The two messages differ only in which view queue they reach.
    if (msgId == 241)
        AvCharQueueStatusA(agent, status, true);
    else
        AvCharQueueStatusB(agent, status, true);
}

}  // namespace

void CharCliOnMsg241(uint32_t agent, uint32_t status) {
    CharSetStatus(241, agent, status);
}

void CharCliOnMsg242(uint32_t agent, uint32_t status) {
    CharSetStatus(242, agent, status);
}
