// The null sound device's read-backs and fault switches (test support: the
// tests link it, the program does not).
#pragma once

#include "engine/sound/sndpriv.h"

const SndState& SndGetState();
// Null for a handle the device never gave out.
const SndNullSound* SndTestGetSound(HSound sound);
// The next plays fail (return 0) while fail is set.
void SndTestSetPlayFails(bool fail);
// The sound ends on its own, as a finished one-shot does.
void SndTestKill(HSound sound);
// The level the sound plays at from now on.
void SndTestSetAmplitude(HSound sound, float amplitude);
// The value last set under a parameter key; false when none was.
bool SndTestGetParam(uint32_t key, uint32_t* value);
// Back to a fresh null device.
void SndTestReset();
