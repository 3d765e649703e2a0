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
// A playing sound; 0 when a sound cannot be started. The null device
// hands out a live handle for every play and keeps what each is told.
using HSound = uint32_t;
HSound SndPlay(const char16_t* fileName, uint32_t flags);
// A 3-D sound at position (model sounds pass 0x801 for events, 0x811 at
// build).
HSound SndPlay3d(const char16_t* fileName, uint32_t flags, const float position[3], float value);
// 0 when the handle no longer has a live sound.
int SndSetPosition(HSound sound, const float position[3]);
void SndSetScriptVar(HSound sound, uint32_t variable, float value);
void SndSetVolume(HSound sound, float volume);
void SndStop(HSound sound, uint32_t fadeMs);
// Whether the handle still has a live sound.
bool SndIsPlaying(HSound sound);
// The current output level of a playing sound (0 silent, 1 full scale; it
// may pass 1); 0 when the handle has no live sound.
float SndGetAmplitude(HSound sound);
// The sound plays on to its end without the caller's handle, which the
// caller gives up.
void SndDetach(HSound sound);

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
// What the null device holds of one sound (tests): null for a handle it
// never gave out.
struct SndTestSound {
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
const SndTestSound* SndTestGetSound(HSound sound);
// The next plays fail (return 0) while fail is set.
void SndTestSetPlayFails(bool fail);
// The sound ends on its own, as a finished one-shot does.
void SndTestKill(HSound sound);
// The level the sound plays at from now on.
void SndTestSetAmplitude(HSound sound, float amplitude);
// Back to a fresh null device (tests).
void SndTestReset();
