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
// The sound settings preset (0..4) last set.
unsigned SndGetPreset();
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
// The music mode last set.
uint32_t SndGetMusicMode();
// A function the sound update calls, with its value, until it is removed
// by its id; a second callback of an id takes the place of the first.
using SndCallback = void (*)(uintptr_t value);
void SndAddCallback(SndCallback function, uint32_t id, uintptr_t value);
void SndRemoveCallback(uint32_t id);
// Where the listener stands and which way it faces.
void SndSetListener(const float position[3], const float facing[3]);
