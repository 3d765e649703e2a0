// Agent sounds: short 3-D sounds for what agents do. Footsteps by ground
// surface, profession and foot and the sounds a model declares come from
// the model's keyed sound list (one file at random when several are
// listed); equipment rattle, impacts and a few fixed sounds are archive
// files. Every call takes the point to play at and whether the controlled
// character is involved (loud). Game thread only.
//
// AvInit starts the module (AvSoundInit) and AvDestroyAll ends it.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/sound/snd.h"

using HModel = HHandle;

// Play flags: a one-shot, a sound whose handle is kept for script values,
// and what the controlled character's sounds add.
inline constexpr uint32_t AV_SOUND_FLAGS_ONE_SHOT = 0x41;
inline constexpr uint32_t AV_SOUND_FLAGS_SCRIPTED = 0x01;
inline constexpr uint32_t AV_SOUND_FLAG_LOUD = 0x2000;

inline constexpr unsigned AV_SOUND_CLASSES = 15;
inline constexpr unsigned AV_SOUND_EVENTS = 8;
inline constexpr unsigned SOUND_EFFECTS = 1;
// Model events the callers name.
enum : unsigned {
    AV_SOUND_EVENT_PROJECTILE_IMPACT = 0,
    AV_SOUND_EVENT_PAIN_FIRST = 2,
    AV_SOUND_EVENT_PAIN_LAST = 4,
    AV_SOUND_EVENT_SWING = 5,
};
// Equipment sound flags that choose a rattle, in the order they are tried.
inline constexpr uint32_t AV_SOUND_EQUIPMENT_FLAGS[4] = {0x20, 0x2, 0x200, 0x40};

void AvSoundInit();
void AvSoundDestroy();

// A file of the model's sounds under the key (one at random of several);
// null when the model lists none. Only archive files are played: a name
// that is a local path is logged once and skipped.
const char16_t* AvSoundPickModelFile(HModel model, uint32_t key);
// The model key of a footstep; 0 past the table (surface 13 and above).
uint32_t AvSoundFootstepKey(unsigned surface, unsigned profession, unsigned foot);

void AvSoundPlayFootstep(HModel model, unsigned foot, unsigned profession, unsigned surface,
                         const CVector3& position, bool loud);
void AvSoundPlayEquipment(unsigned group, uint32_t equipmentFlags, const CVector3& position, bool loud);
// An impact of an attacker of a sound class on a target whose equipment
// bits are targetBits (one of them chosen at random). Many impacts in a
// short time may add the class's crowd sound.
void AvSoundPlayImpact(HModel attacker, unsigned soundClass, uint32_t targetBits, const CVector3& position,
                       float value, bool strong, bool killed, bool loud);
unsigned AvSoundClassOfType(uint32_t damageType);
// The sound of a model event (AV_SOUND_EVENT_*); 0 when the model has none.
HSound AvSoundPlayModelEvent(HModel model, unsigned event, const CVector3& position, bool loud);
// A projectile's approach: heard near its end, timed by its travel.
void AvSoundPlayApproach(float travelSeconds, const CVector3& from, const CVector3& to, bool loud);
void AvSoundPlayDamageTone(float value1, uint32_t flags, float value2, const CVector3& position, bool loud);
void AvSoundPlayEffect(unsigned effect, const CVector3& position, bool loud);
HSound AvSoundPlayFile(uint32_t fileId, const CVector3& position, bool loud);
