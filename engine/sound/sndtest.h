// The sound engine's read-backs, clock and fault switches for tests (the
// tests link them, the program does not).
#pragma once

#include <string>
#include <vector>

#include "engine/sound/snddevice.h"
#include "engine/sound/sndpriv.h"

// What the engine holds, as tests read it.
struct SndState {
    bool initialized;  // a device other than the null device is current
    int appActive;
    void* window;
    unsigned preset;
    unsigned devicePref;
    uint32_t categoryProfile, environmentProfile;  // archive file ids
    unsigned updates;  // SndUpdate calls since the reset
    unsigned plays;    // play calls since the reset, failed ones included
    uint32_t lastPlayFlags;
    float listener[3], listenerFacing[3];
    char16_t lastPlay[8];  // the start of the last file name played
};
const SndState& SndGetState();
// Null for a handle the engine never gave out.
const SndNullSound* SndTestGetSound(HSound sound);
// Every sound played since the reset, handle or not, in play order.
const std::vector<SndNullSound>& SndTestGetSounds();
// The next plays fail (return 0) while fail is set.
void SndTestSetPlayFails(bool fail);
// The sound ends on its own, as a finished one-shot does.
void SndTestKill(HSound sound);
// The level the sound plays at from now on.
void SndTestSetAmplitude(HSound sound, float amplitude);
// The value set under a key; false when the key holds none.
bool SndTestGetParam(uint32_t key, uint32_t* value);
// The engine at program start, then started on the mute device with the
// test clock at 0.
void SndTestReset();
// The engine at program start with the test clock, not started.
void SndTestResetStopped();
// The test clock.
void SndTestSetTime(uint32_t ms);
void SndTestAdvance(uint32_t ms);
// Headroom and voice limit as the engine holds them.
float SndTestGetHeadroom();
uint32_t SndTestGetVoiceLimit();

// A device that records its calls by name ("Initialize", "UpdateListener")
// and answers the queries as set; its buffers are the mute device's.
struct SndRecDevice {
    SndDevice device;
    std::vector<std::string> calls;
    int initResult = 1;
    int lost = 0;
    int channels2d = 0, channels3d = 0, eax = 0, speakerMode = 0;
};
// The recording device, fresh.
SndRecDevice* SndTestRecDevice();
// Puts device in the audio-kit or DirectSound slot (null: the null device
// again).
void SndTestSetKitDevice(SndDevice* device);
void SndTestSetDsoundDevice(SndDevice* device);
