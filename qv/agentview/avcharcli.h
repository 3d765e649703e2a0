// What the character client hands to the character views of its agents.
//
// The character views are not built yet, so these keep the names and
// arguments of the calls and record each one in the call log (the client's
// tests read them there); the views take them over when they exist.
#pragma once

#include <cstdint>

// The profession bytes of the agent's character data and its view, and UI
// message 0x1000001d {agent, primary, secondary} (asserts "agent" for 0).
void AvCharSetProfessions(uint32_t agent, uint32_t primary, uint32_t secondary);
// The agent's character data back to its defaults (the agent left).
void AvCharDataResetApi(uint32_t agent);
// The view re-dressed as an NPC class, and back to its own class.
void AvCharStartTransform(uint32_t agent, uint32_t classId);
void AvCharEndTransform(uint32_t agent);
// The view rebuilds its appearance from the character records.
void AvCharRefresh(uint32_t agent);

// What the agent value updates of the character client hand to the view
// (integer updates, float updates, the cap pool and the status), under
// the names of the view operations that take them.
void AvCharRebuildModel(uint32_t agent);
void AvCharQueueAwaitImpact(uint32_t agent);
void AvCharQueueAwaitSecondStrike(uint32_t agent);
void AvCharQueueAttackStop(uint32_t agent);
void AvCharQueueAttack(uint32_t agent, uint32_t source, uint32_t value);
void AvCharQueueAura(uint32_t agent, uint32_t aura, uint32_t on);
void AvCharQueueImpulse(uint32_t agent);
void AvCharShowMarker(uint32_t agent, uint32_t entry);
void AvCharHideMarker(uint32_t agent);
void AvCharQueueCompositeRefresh(uint32_t agent);
void AvCharFlagNextAttack(uint32_t agent);
void AvCharQueueEffectGhost(uint32_t agent, uint32_t from, uint32_t value);
void AvCharQueueEmote(uint32_t agent, uint32_t value, uint32_t part23, uint32_t part24);
void AvCharQueueProfessionEmote(uint32_t agent, uint32_t value, uint32_t part);
void AvCharQueueSequenceGhostA(uint32_t agent, uint32_t value, uint32_t part);
void AvCharQueueSequenceGhostB(uint32_t agent, uint32_t value, uint32_t part);
void AvCharSetGlow(uint32_t agent, uint32_t index);
void AvCharSetAffiliation(uint32_t agent, uint32_t value);
void AvCharWriteAffiliation(uint32_t agent, uint32_t value);
void AvCharSetStatValue(uint32_t agent, uint32_t stat, float fraction);
void AvCharQueueStatRate(uint32_t agent, uint32_t stat, float rate);
void AvCharQueueTimedPose(uint32_t agent, float seconds);
void AvCharSetLevelNow(uint32_t agent, uint32_t level);
void AvCharQueueLevel(uint32_t agent, uint32_t level);
void AvCharQueueAttackResult(uint32_t agent, uint32_t source, uint32_t value);
void AvCharQueuePickUp(uint32_t agent, uint32_t value);
void AvCharQueueStatMaximum(uint32_t agent, uint32_t stat, uint32_t range);
void AvCharIgnoreUpdate(uint32_t agent);
void AvCharQueueAwaitSkillImpact(uint32_t agent);
void AvCharQueueAwaitSkillSecondStrike(uint32_t agent);
void AvCharQueueSkillStop(uint32_t agent);
void AvCharQueueSkill(uint32_t agent, uint32_t source, uint32_t value);
void AvCharQueueFloatingNumber(uint32_t agent, uint32_t value);
void AvCharQueueAwaitRelease(uint32_t agent);
void AvCharQueueCastStop(uint32_t agent);
void AvCharQueueCast(uint32_t agent, uint32_t source, uint32_t value);
void AvCharSetTeamColor(uint32_t agent, uint32_t value);
void AvCharSetPose(uint32_t agent, uint32_t value);
void AvCharQueueHealthChange(uint32_t agent, uint32_t source, float value, uint32_t pending, uint32_t kind);
void AvCharQueueStatChange(uint32_t agent, uint32_t source, uint32_t stat, float value, uint32_t pending, uint32_t variant);
void AvCharQueueCastTime(uint32_t agent, float seconds);
void AvCharQueueEnergyAdd(uint32_t agent, float value);
void AvCharQueueStatCap(uint32_t agent, uint32_t stat, float value, float rate);
void AvCharQueueStatusA(uint32_t agent, uint32_t status);
void AvCharQueueStatusB(uint32_t agent, uint32_t status);

// Equipment visuals, and the messages the character client forwards to the
// views unchanged (the gadget forms for gadget agents).
void AvCharQueueEquip(uint32_t agent, uint32_t viewSlot, uint32_t item);
void AvCharQueueUnequip(uint32_t agent, uint32_t viewSlot);
void AvCharSetAttackSpeed(uint32_t agent, float base, float modifier);
void AvCharSetNearNameMask(uint32_t agent, uint32_t visible);
void AvCharQueueBadge(uint32_t agent, uint32_t a, uint32_t b);
void AvCharQueuePointEffect(float x, float y, uint32_t plane, uint32_t agent, uint32_t a, uint32_t b, uint32_t c);
void AvCharQueueLaunch(uint32_t agent, float x, float y, uint32_t plane, float value, uint32_t a, uint32_t b, uint32_t c);
void AvGadgetQueueLaunch(uint32_t agent, float x, float y, uint32_t plane, float value, uint32_t a, uint32_t b, uint32_t c);
void AvCharQueueAwaitKey(uint32_t agent, uint32_t a, uint32_t b);
void AvGadgetQueueKey(uint32_t agent, uint32_t a, uint32_t b);
void AvMannequinRemoveApi(uint32_t index);
// index, the seven words, the five u16 and the five u8 (each widened).
void AvMannequinCreateApi(uint32_t index, uint32_t a, uint32_t b, const uint32_t* words,
                          const uint32_t* halves, const uint32_t* bytes);
void AvMannequinPlaceApi(uint32_t index, const float* three, const float* two);
// The voice file's archive path; mode 4 plays it in 3-D at the character.
void AvCharPlayVoice(uint32_t agent, const char16_t* path, uint32_t mode);

// The character views of the character objects: made for NPC and player
// characters, removed with them, a default record queued for a player on
// another team, and the allegiance after a team change.
void AvCreateChar(uint32_t agent, uint32_t classId);
void AvCreatePlayerChar(uint32_t agent, uint32_t classId, uint32_t player);
void AvRemoveChar(uint32_t agent);
void AvCharQueueReset(uint32_t agent);
void AvCharQueueAllegiance(uint32_t agent, uint32_t allegiance);
