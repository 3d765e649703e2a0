// What the sound engine's modules share: the engine clock, the device
// slots and the final volume.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "engine/sound/snd.h"
#include "engine/sound/snddevice.h"

#include "base/rtl/random.h"

struct SndInfo;

// One row of the preset table.
struct SndSettings {
    uint32_t decodeLimit;      // files decoded at once before one-shots are dropped
    uint32_t stepMs;           // envelope and type-level steps
    uint32_t interval3dSoftMs; // between 3-D updates on hardware class 2
    uint32_t interval3dHardMs; // between 3-D updates otherwise
    uint32_t decodeChunks;     // chunks a whole-file decode decodes per run
    float moveThreshold;       // squared distance the listener must move
    float turnThreshold;       // cosine of the angle it must turn
};

// A type's level: the master scale times a ramped scale, in hundredths of
// a decibel.
struct SndTypeLevel {
    float masterScale;
    float startScale, targetScale;
    uint32_t rampStart, rampEnd;  // ms
    int32_t level;
    int active;  // the next step recomputes the level
};

struct SndCallbackRec {
    SndCallback function;
    uintptr_t value;
};

struct SndEngine {
    SndDevice* device = &g_sndDeviceNull;  // current
    void* window = nullptr;
    unsigned devicePref = 0;
    int hardwareMode = 0;
    int forceStereo = 0;
    int environment = 0;
    int playInBackground = 0;
    int appActive = 1;
    int hardwareClass = 2;  // 0, 1, 2 (snd.h)
    unsigned preset = 2;
    SndSettings live = {10, 40, 100, 0, 8, 576.0f, 0.978148f};  // the preset's row
    uint32_t voiceLimit = 32;  // voices the engine aims to use
    float headroom = 1.0f;     // smoothed share of free voices, 0..1
    int32_t volume[SND_NUM_TYPES] = {-193, -193, -193, -193, -193};
    SndTypeLevel levels[SND_NUM_TYPES] = {
        {1, 1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0}};
    float listener[3] = {0, 0, 0};
    float facing[3] = {0, 1, 0};
    int update3d = 0, listenerSet = 0;  // a 3-D update is asked; the listener was set
    float maxDistanceSq = 0, maxDefaultDistanceSq = 0;
    uint32_t now = 0, elapsed = 0;
    uint32_t lastUpdate = 0, last3dUpdate = 0, lastStep = 0;
    bool updated = false;  // SndUpdate has run since the engine started
    std::unordered_map<uint32_t, int32_t> values;             // keyed values
    std::unordered_map<uint32_t, SndCallbackRec> callbacks;  // by id
    bool scriptKeysLogged = false;  // a script's key was refused since the start
    CRandomMinStd random{1};        // the scripts' draws
    uint32_t musicParam = 0;
    uint32_t mapId = 0;
    uint32_t categoryProfile = 0, environmentProfile = 0;
    // The environment level (0..1 as a ramp), hundredths of a decibel.
    SndTypeLevel environmentLevel = {1, 1, 1, 0, 0, 0, 0};
};

// The engine's state (snd.cpp).
extern SndEngine g_snd;

// The engine clock: ms now and of the current update (capped at 200).
uint32_t SndGetNowMs();
uint32_t SndGetElapsedMs();
// Where the engine reads the millisecond clock (TimeGetMs).
extern uint32_t (*g_sndClock)();

// The devices a preference chooses among. The audio kit's slot holds the
// device over the mixer (kit/sndkit.h); DirectSound's holds the null
// device until that device exists: its Initialize fails and the engine
// stays silent.
extern SndDevice* g_sndDeviceKit;
extern SndDevice* g_sndDeviceDsound;

// The level a sound is given: its type's level and volume, its own and its
// envelope's volume and its category's volume (when it names one), within
// -10000..0; -10000 while the program is in the background and plays
// nothing there.
class CSndCategory;
int32_t SndComputeFinalVolume(const SndInfo& info, const CSndCategory* category);

// Keyed values set by a downloaded script: a new key only while the table
// holds fewer than SND_SCRIPT_PARAM_KEYS (then logged once and ignored);
// keys that exist always take the value. Nonzero when stored.
inline constexpr unsigned SND_SCRIPT_PARAM_KEYS = 4096;
int32_t SndSetParamFromScript(uint32_t key, int32_t value);
unsigned SndGetParamCount();

// Steps a level's ramp to now (the level is recomputed; the ramp ends at
// its end time).
void SndStepLevel(SndTypeLevel* t, uint32_t now);

// The program-start state of the engine (the null device current, no
// values, no callbacks, no sounds, no categories); for a fresh start in
// tests.
void SndResetModule();
void SndCategoryResetModule();
// The profiles the category and environment modules were given (the
// archive file id of the path; 0 none).
uint32_t SndGetCategoryProfileId();
uint32_t SndGetEnvironmentProfileId();
