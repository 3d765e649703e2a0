#include "qv/agentview/avcharcli.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/calllog.h"

namespace {

void AvCharCliRecord(const char* name, std::initializer_list<uint32_t> words) {
    if (!CallLogIsOn())
        return;
    CallLogBegin(name, 0);
    CallLogWords(words);
}

}  // namespace

void AvCharSetProfessions(uint32_t agent, uint32_t primary, uint32_t secondary) {
    ASSERT(agent);
    AvCharCliRecord("AvCharSetProfessions", {agent, primary, secondary});
}

void AvCharDataResetApi(uint32_t agent) {
    AvCharCliRecord("AvCharDataResetApi", {agent});
}

void AvCharStartTransform(uint32_t agent, uint32_t classId) {
    AvCharCliRecord("AvCharStartTransform", {agent, classId});
}

void AvCharEndTransform(uint32_t agent) {
    AvCharCliRecord("AvCharEndTransform", {agent});
}

void AvCharRefresh(uint32_t agent) {
    AvCharCliRecord("AvCharRefresh", {agent});
}

void AvCharRebuildModel(uint32_t agent) {
    AvCharCliRecord("AvCharRebuildModel", {agent});
}

void AvCharQueueAwaitImpact(uint32_t agent) {
    AvCharCliRecord("AvCharQueueAwaitImpact", {agent});
}

void AvCharQueueAwaitSecondStrike(uint32_t agent) {
    AvCharCliRecord("AvCharQueueAwaitSecondStrike", {agent});
}

void AvCharQueueAttackStop(uint32_t agent) {
    AvCharCliRecord("AvCharQueueAttackStop", {agent});
}

void AvCharQueueAttack(uint32_t agent, uint32_t source, uint32_t value) {
    AvCharCliRecord("AvCharQueueAttack", {agent, source, value});
}

void AvCharQueueAura(uint32_t agent, uint32_t aura, uint32_t on) {
    AvCharCliRecord("AvCharQueueAura", {agent, aura, on});
}

void AvCharQueueImpulse(uint32_t agent) {
    AvCharCliRecord("AvCharQueueImpulse", {agent});
}

void AvCharShowMarker(uint32_t agent, uint32_t entry) {
    AvCharCliRecord("AvCharShowMarker", {agent, entry});
}

void AvCharHideMarker(uint32_t agent) {
    AvCharCliRecord("AvCharHideMarker", {agent});
}

void AvCharQueueCompositeRefresh(uint32_t agent) {
    AvCharCliRecord("AvCharQueueCompositeRefresh", {agent});
}

void AvCharFlagNextAttack(uint32_t agent) {
    AvCharCliRecord("AvCharFlagNextAttack", {agent});
}

void AvCharQueueEffectGhost(uint32_t agent, uint32_t from, uint32_t value) {
    AvCharCliRecord("AvCharQueueEffectGhost", {agent, from, value});
}

void AvCharQueueEmote(uint32_t agent, uint32_t value, uint32_t part23, uint32_t part24) {
    AvCharCliRecord("AvCharQueueEmote", {agent, value, part23, part24});
}

void AvCharQueueProfessionEmote(uint32_t agent, uint32_t value, uint32_t part) {
    AvCharCliRecord("AvCharQueueProfessionEmote", {agent, value, part});
}

void AvCharQueueSequenceGhostA(uint32_t agent, uint32_t value, uint32_t part) {
    AvCharCliRecord("AvCharQueueSequenceGhostA", {agent, value, part});
}

void AvCharQueueSequenceGhostB(uint32_t agent, uint32_t value, uint32_t part) {
    AvCharCliRecord("AvCharQueueSequenceGhostB", {agent, value, part});
}

void AvCharSetGlow(uint32_t agent, uint32_t index) {
    AvCharCliRecord("AvCharSetGlow", {agent, index});
}

void AvCharSetAffiliation(uint32_t agent, uint32_t value) {
    AvCharCliRecord("AvCharSetAffiliation", {agent, value});
}

void AvCharWriteAffiliation(uint32_t agent, uint32_t value) {
    AvCharCliRecord("AvCharWriteAffiliation", {agent, value});
}

void AvCharSetStatValue(uint32_t agent, uint32_t stat, float fraction) {
    AvCharCliRecord("AvCharSetStatValue", {agent, stat, CallLogBits(fraction)});
}

void AvCharQueueStatRate(uint32_t agent, uint32_t stat, float rate) {
    AvCharCliRecord("AvCharQueueStatRate", {agent, stat, CallLogBits(rate)});
}

void AvCharQueueTimedPose(uint32_t agent, float seconds) {
    AvCharCliRecord("AvCharQueueTimedPose", {agent, CallLogBits(seconds)});
}

void AvCharSetLevelNow(uint32_t agent, uint32_t level) {
    AvCharCliRecord("AvCharSetLevelNow", {agent, level});
}

void AvCharQueueLevel(uint32_t agent, uint32_t level) {
    AvCharCliRecord("AvCharQueueLevel", {agent, level});
}

void AvCharQueueAttackResult(uint32_t agent, uint32_t source, uint32_t value) {
    AvCharCliRecord("AvCharQueueAttackResult", {agent, source, value});
}

void AvCharQueuePickUp(uint32_t agent, uint32_t value) {
    AvCharCliRecord("AvCharQueuePickUp", {agent, value});
}

void AvCharQueueStatMaximum(uint32_t agent, uint32_t stat, uint32_t range) {
    AvCharCliRecord("AvCharQueueStatMaximum", {agent, stat, range});
}

void AvCharIgnoreUpdate(uint32_t agent) {
    AvCharCliRecord("AvCharIgnoreUpdate", {agent});
}

void AvCharQueueAwaitSkillImpact(uint32_t agent) {
    AvCharCliRecord("AvCharQueueAwaitSkillImpact", {agent});
}

void AvCharQueueAwaitSkillSecondStrike(uint32_t agent) {
    AvCharCliRecord("AvCharQueueAwaitSkillSecondStrike", {agent});
}

void AvCharQueueSkillStop(uint32_t agent) {
    AvCharCliRecord("AvCharQueueSkillStop", {agent});
}

void AvCharQueueSkill(uint32_t agent, uint32_t source, uint32_t value) {
    AvCharCliRecord("AvCharQueueSkill", {agent, source, value});
}

void AvCharQueueFloatingNumber(uint32_t agent, uint32_t value) {
    AvCharCliRecord("AvCharQueueFloatingNumber", {agent, value});
}

void AvCharQueueAwaitRelease(uint32_t agent) {
    AvCharCliRecord("AvCharQueueAwaitRelease", {agent});
}

void AvCharQueueCastStop(uint32_t agent) {
    AvCharCliRecord("AvCharQueueCastStop", {agent});
}

void AvCharQueueCast(uint32_t agent, uint32_t source, uint32_t value) {
    AvCharCliRecord("AvCharQueueCast", {agent, source, value});
}

void AvCharSetTeamColor(uint32_t agent, uint32_t value) {
    AvCharCliRecord("AvCharSetTeamColor", {agent, value});
}

void AvCharSetPose(uint32_t agent, uint32_t value) {
    AvCharCliRecord("AvCharSetPose", {agent, value});
}

void AvCharQueueHealthChange(uint32_t agent, uint32_t source, float value, uint32_t pending, uint32_t kind) {
    AvCharCliRecord("AvCharQueueHealthChange", {agent, source, CallLogBits(value), pending, kind});
}

void AvCharQueueStatChange(uint32_t agent, uint32_t source, uint32_t stat, float value, uint32_t pending, uint32_t variant) {
    AvCharCliRecord("AvCharQueueStatChange", {agent, source, stat, CallLogBits(value), pending, variant});
}

void AvCharQueueCastTime(uint32_t agent, float seconds) {
    AvCharCliRecord("AvCharQueueCastTime", {agent, CallLogBits(seconds)});
}

void AvCharQueueEnergyAdd(uint32_t agent, float value) {
    AvCharCliRecord("AvCharQueueEnergyAdd", {agent, CallLogBits(value)});
}

void AvCharQueueStatCap(uint32_t agent, uint32_t stat, float value, float rate) {
    AvCharCliRecord("AvCharQueueStatCap", {agent, stat, CallLogBits(value), CallLogBits(rate)});
}

void AvCharQueueStatusA(uint32_t agent, uint32_t status) {
    AvCharCliRecord("AvCharQueueStatusA", {agent, status});
}

void AvCharQueueStatusB(uint32_t agent, uint32_t status) {
    AvCharCliRecord("AvCharQueueStatusB", {agent, status});
}

void AvCharQueueEquip(uint32_t agent, uint32_t viewSlot, uint32_t item) {
    AvCharCliRecord("AvCharQueueEquip", {agent, viewSlot, item});
}

void AvCharQueueUnequip(uint32_t agent, uint32_t viewSlot) {
    AvCharCliRecord("AvCharQueueUnequip", {agent, viewSlot});
}

void AvCharSetAttackSpeed(uint32_t agent, float base, float modifier) {
    AvCharCliRecord("AvCharSetAttackSpeed", {agent, CallLogBits(base), CallLogBits(modifier)});
}

void AvCharSetNearNameMask(uint32_t agent, uint32_t visible) {
    AvCharCliRecord("AvCharSetNearNameMask", {agent, visible});
}

void AvCharQueueBadge(uint32_t agent, uint32_t a, uint32_t b) {
    AvCharCliRecord("AvCharQueueBadge", {agent, a, b});
}

void AvCharQueuePointEffect(float x, float y, uint32_t plane, uint32_t agent, uint32_t a, uint32_t b, uint32_t c) {
    AvCharCliRecord("AvCharQueuePointEffect", {CallLogBits(x), CallLogBits(y), plane, agent, a, b, c});
}

void AvCharQueueLaunch(uint32_t agent, float x, float y, uint32_t plane, float value, uint32_t a, uint32_t b, uint32_t c) {
    AvCharCliRecord("AvCharQueueLaunch", {agent, CallLogBits(x), CallLogBits(y), plane, CallLogBits(value), a, b, c});
}

void AvGadgetQueueLaunch(uint32_t agent, float x, float y, uint32_t plane, float value, uint32_t a, uint32_t b, uint32_t c) {
    AvCharCliRecord("AvGadgetQueueLaunch", {agent, CallLogBits(x), CallLogBits(y), plane, CallLogBits(value), a, b, c});
}

void AvCharQueueAwaitKey(uint32_t agent, uint32_t a, uint32_t b) {
    AvCharCliRecord("AvCharQueueAwaitKey", {agent, a, b});
}

void AvGadgetQueueKey(uint32_t agent, uint32_t a, uint32_t b) {
    AvCharCliRecord("AvGadgetQueueKey", {agent, a, b});
}

void AvMannequinRemoveApi(uint32_t index) {
    AvCharCliRecord("AvMannequinRemoveApi", {index});
}

void AvMannequinCreateApi(uint32_t index, uint32_t a, uint32_t b, const uint32_t* words,
                          const uint32_t* halves, const uint32_t* bytes) {
    if (!CallLogIsOn())
        return;
    CallLogBegin("AvMannequinCreateApi", 0);
    CallLogWords({index, a, b});
    for (const uint32_t* run : {words, halves, bytes})
        CallLogWords({run[0], run[1], run[2], run[3], run[4]});
}

void AvMannequinPlaceApi(uint32_t index, const float* three, const float* two) {
    AvCharCliRecord("AvMannequinPlaceApi", {index, CallLogBits(three[0]), CallLogBits(three[1]),
                                            CallLogBits(three[2]), CallLogBits(two[0]), CallLogBits(two[1])});
}

void AvCharPlayVoice(uint32_t agent, const char16_t* path, uint32_t mode) {
    if (!CallLogIsOn())
        return;
    CallLogBegin("AvCharPlayVoice", 0);
    CallLogWords({agent});
    CallLogText(path);
    CallLogWords({mode});
}

void AvCreateChar(uint32_t agent, uint32_t classId) {
    AvCharCliRecord("AvCreateChar", {agent, classId});
}

void AvCreatePlayerChar(uint32_t agent, uint32_t classId, uint32_t player) {
    AvCharCliRecord("AvCreatePlayerChar", {agent, classId, player});
}

void AvRemoveChar(uint32_t agent) {
    AvCharCliRecord("AvRemoveChar", {agent});
}

void AvCharQueueReset(uint32_t agent) {
    AvCharCliRecord("AvCharQueueReset", {agent});
}

void AvCharQueueAllegiance(uint32_t agent, uint32_t allegiance) {
    AvCharCliRecord("AvCharQueueAllegiance", {agent, allegiance});
}
