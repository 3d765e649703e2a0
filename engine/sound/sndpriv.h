// The null sound device's records: what it was told, and each sound it
// handed out. Shared by the device and its test read-backs.
#pragma once

#include <utility>
#include <vector>

#include "engine/sound/snd.h"

// What the null device holds.
struct SndState {
    bool initialized;
    int appActive;
    void* window;
    float masterVolume;
    float typeVolume[SND_TYPES];
    unsigned preset;
    int forceQuad, hardwareMode, environment, playInBackground;
    unsigned devicePref;
    unsigned paramCount;  // SndSetParam calls
    uint32_t lastParamKey, lastParamValue;
    uint32_t categoryProfile, environmentProfile;
    unsigned updates;
    unsigned plays;
    uint32_t lastPlayFlags;
    unsigned stopAlls;  // SndStopAll calls
    uint32_t lastStopFadeMs;
    uint32_t mapId;
    uint32_t musicMode, musicId;
    float listener[3], listenerFacing[3];
    char16_t lastPlay[8];  // the start of the last file name played
};
// What the null device holds of one sound.
struct SndNullSound {
    char16_t name[64];  // the start of the file name
    uint32_t flags;
    float position[3];
    float value, volume;
    bool live;
    unsigned positions;  // SndSetPosition calls while live
    float amplitude;     // what SndGetAmplitude answers while live
    bool detached;
    uint32_t stopFadeMs;
    unsigned varCount;
    uint32_t varIds[8];
    float varValues[8];
};

struct SndNullCallback {
    SndCallback function;
    uint32_t id;
    uintptr_t value;
};

struct SndNullDevice {
    SndState state;
    std::vector<SndNullCallback> callbacks;
    std::vector<std::pair<uint32_t, uint32_t>> params;  // by key, as last set
    std::vector<SndNullSound> sounds;  // handle n is entry n - 1
    bool playFails = false;
};
extern SndNullDevice g_sndNull;

// The record of a handle; null for one the device never gave out.
SndNullSound* SndFind(HSound sound);
