// The sound system as the client's start, UI and root see it. The mixer
// and its devices are not built yet: this is the null device, which keeps
// what it was told (device choice, parameters, volumes, profiles, window,
// the active state) so the callers' order and values can be read back, and
// plays nothing. Game thread only.
#pragma once

#include <cstdint>

// Device choices of SndSetDevicePref.
enum : unsigned {
    SND_DEVICE_DEFAULT = 0,
    SND_DEVICE_ALT = 1,
    SND_DEVICE_DSOUND = 2,
    SND_DEVICE_MUTE = 3,
    SND_DEVICE_NONE = 4,
};
inline constexpr unsigned SND_TYPES = 5;

void SndSetAppActive(int active);
void SndSetWindow(void* window);
void SndSetMasterVolume(float volume);
void SndSetTypeVolume(unsigned type, float volume);
void SndSetPreset(unsigned preset);
void SndSetForceQuad(int on);
void SndSetHardwareMode(int on);
void SndSetEnvironmentEnabled(int on);
void SndSetPlayInBackground(int on);
void SndSetDevicePref(unsigned pref);
void SndSetParam(uint32_t key, uint32_t value);
void SndLoadCategoryProfile(uint32_t fileId);
void SndLoadEnvironmentProfile(uint32_t fileId);
void SndInitialize(uint32_t flags);
void SndShutdown();
void SndUpdate();
// A handle of the sound started (0: none; the null device plays nothing).
uint32_t SndPlay(const char16_t* fileName, uint32_t flags);

// Stops every sound, fading over fadeMs; the map's id and the music state
// (mode 1 outpost music, 0 otherwise) choose what plays next.
void SndStopAll(uint32_t fadeMs);
void SndSetMapId(uint32_t mapId);
void SndSetMusicState(uint32_t mode, uint32_t id);
// Where the listener stands and which way it faces.
void SndSetListener(const float position[3], const float facing[3]);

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
const SndState& SndGetState();
// Back to a fresh null device (tests).
void SndTestReset();
