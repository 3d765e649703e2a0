// The sound system as the rest of the game calls it. Game thread only.
//
// One output device is current (snddevice.h): the null device from program
// start, the device chosen by SndInitialize while the engine runs, the null
// device again after SndShutdown or a device loss. With the null device
// every play returns a handle that has no sound.
//
// Sounds have a type 0..4 (the low bits of the play flags; 3 is music),
// each with its own volume and a level that ramps (SndSetTypeScale). A
// quality preset 0..4 sets the engine's intervals, listener thresholds and
// voices. Volumes are integers in hundredths of a decibel, -10000 (silence)
// to 0 (full), converted from a linear 0..1 by SndVolumeToDevice.
//
// The engine keeps integer values by 32-bit key (SndSetParam) for scripts
// and music, and named callbacks that scripts call (SndCallCallback).
#pragma once

#include <cstdint>

struct SndDevice;
struct SndInfo;

// Device choices of SndSetDevicePref.
enum : unsigned {
    SND_DEVICE_DEFAULT = 0,  // automatic
    SND_DEVICE_ALT = 1,      // the audio kit
    SND_DEVICE_DSOUND = 2,
    SND_DEVICE_MUTE = 3,
    SND_DEVICE_NONE = 4,
};
inline constexpr unsigned SND_NUM_TYPES = 5;
inline constexpr unsigned SND_TYPES = SND_NUM_TYPES;
inline constexpr unsigned SND_NUM_PRESETS = 5;
inline constexpr float SND_MIN_VOLUME = 0.0f;
inline constexpr float SND_MAX_VOLUME = 1.0f;
inline constexpr int32_t SND_VOLUME_SILENT = -10000;

// Value keys the engine reads itself (name ids).
inline constexpr uint32_t SND_PARAM_DEV = 0x30001F5E;
inline constexpr uint32_t SND_PARAM_WINMM = 0x30311CD0;
inline constexpr uint32_t SND_PARAM_ASIO = 0x30027BEA;
inline constexpr uint32_t SND_PARAM_FASTBUF = 0x636FFF0F;
// The music module's keys: mode, id and parameter.
inline constexpr uint32_t SND_PARAM_MUSIC_MODE = 0x4DD95B92;
inline constexpr uint32_t SND_PARAM_MUSIC_ID = 0x9735747C;
inline constexpr uint32_t SND_PARAM_MUSIC_PARAM = 0x9F0460BA;

// ---- Life and device -------------------------------------------------------

void SndSetWindow(void* window);
void* SndGetWindow();
// Read by SndInitialize; values above 4 keep the current device.
void SndSetDevicePref(unsigned pref);
// Starts the engine; seed 0 draws one. A device that fails to start logs
// "Sound failed to init" and leaves the null device current.
void SndInitialize(uint32_t seed);
// Restarts on a freshly chosen device (the option setters use it).
void SndReinitialize();
void SndShutdown();
// Once per frame.
void SndUpdate();
SndDevice* SndGetDevice();
int SndIsNullDevice();
// 0 hardware voices for every sound, 1 for 3-D sounds only, 2 software only.
int SndGetHardwareClass();

// ---- Playing sounds --------------------------------------------------------

// A playing sound's handle. A play with SND_FLAG_NO_HANDLE (0x40) gives 0;
// any other gives a handle, which on the null device has no sound. Plays
// are numbered and a handle is its play's number.
using HSound = uint32_t;
// flags & 0xF0001F80 must be 0.
HSound SndPlay(const char16_t* fileName, uint32_t flags);
// flags & 0xF0000380 must be 0; distance 0 takes the default distance.
HSound SndPlay3d(const char16_t* fileName, uint32_t flags, const float position[3],
                 float distance);
// The common play routine; info's envelopes stay the caller's.
HSound SndPlayInfo(const char16_t* fileName, SndInfo* info);
void SndStop(HSound sound, uint32_t fadeMs);
// Stops every sound, stream and music track, fading over fadeMs.
void SndStopAll(uint32_t fadeMs);
// Whether the handle still has a live sound.
int SndIsPlaying(HSound sound);
// The sound's own volume, 0..1.
void SndSetVolume(HSound sound, float volume);
// Moves a movable 3-D sound; 0 when the handle has no live sound.
int SndSetPosition(HSound sound, const float position[3]);
// The sound forgets the handle and plays on by itself.
void SndDetach(HSound sound);
// Sets a value of the sound's script.
void SndSetScriptVar(HSound sound, uint32_t variable, float value);
// Drops the handle: a looping or script sound stops, a one-shot plays on
// to its end. The handle names nothing afterwards.
void SndHandleClose(HSound sound);
// The current output level of a sound played with the amplitude flag (0
// silent, 1 full scale; it may pass 1); 0 when there is none.
float SndGetAmplitude(HSound sound);

// ---- Volumes, presets and options -------------------------------------------

// Clamped to 0..1.
void SndSetTypeVolume(unsigned type, float volume);
float SndGetTypeVolume(unsigned type);
// Ramps the type's level to scale (0..1) over rampMs.
void SndSetTypeScale(unsigned type, float scale, uint32_t rampMs);
// The type's level plus its volume, hundredths of a decibel.
int32_t SndGetTypeLevel(unsigned type);
// Clamped to 0..1; the master scale of every type.
void SndSetMasterVolume(float volume);
// Clamped to 0..4.
void SndSetPreset(int preset);
unsigned SndGetPreset();
// Changing either restarts a running engine.
void SndSetHardwareMode(int mode);
int SndGetHardwareMode();
void SndSetForceStereo(int on);
int SndGetForceStereo();
void SndSetEnvironmentEnabled(int on);
int SndGetEnvironmentEnabled();
void SndSetAppActive(int active);
void SndSetPlayInBackground(int on);
int SndGetPlayInBackground();
void SndResetSettings();
// 0 stereo, 1 quadraphonic, 2 surround, 3 5.1, 4 7.1.
int SndGetSpeakerMode();
int SndHasEax();
int SndHasEnough3dChannels();
// 0 voices in use, 1 streams playing, 2 script sounds scheduled, 3 bytes in
// the sound cache, 4 decodes pending; any other index 0.
uint32_t SndGetStat(unsigned index);
// volume 0..1; below 0.01 gives -10000.
int32_t SndVolumeToDevice(float volume);

// ---- 3-D and listener --------------------------------------------------------

// rolloff 0..10.
void SndSet3dParams(float rolloff, float minFactor, float maxFactor, float defaultDistance);
// Taken only when the listener moved or turned beyond the preset's
// thresholds.
void SndSetListener(const float position[3], const float facing[3]);

// ---- Keyed values, music and callbacks --------------------------------------

// Stores the value under the key; nonzero.
int32_t SndSetParam(uint32_t key, int32_t value);
// 0 when the key holds nothing.
int32_t SndGetParam(uint32_t key);
void SndSetMusicState(uint32_t mode, uint32_t id);
void SndSetMusicParam(int32_t value);
uint32_t SndGetMusicMode();
// A function scripts call with its value by its id; a second callback of
// an id takes the place of the first.
using SndCallback = void (*)(uintptr_t value);
void SndAddCallback(SndCallback function, uint32_t id, uintptr_t value);
void SndRemoveCallback(uint32_t id);
void SndCallCallback(uint32_t id);
// The optional music library: 0 while there is none.
int SndGetMusicLibraryState();
// The category and environment profiles, by file path (an archive pseudo
// path for the game's own).
void SndLoadCategoryProfile(const char16_t* path);
int SndLoadEnvironmentProfile(const char16_t* path);
// The map whose music plays next.
void SndSetMapId(uint32_t mapId);
