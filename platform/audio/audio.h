// The software mixer the sound devices play through on Linux.
//
// Concepts, in the audio kit's terms: a system (the mixer and its output),
// sounds (16-bit PCM held in memory, 2-D or world-relative 3-D, looping or
// one-shot, writable through a two-part lock) and channels (one sound
// playing: volume, pan, frequency, 3-D position and distances, a loop
// count, a byte position). Listener 0 hears the 3-D channels: its right is
// up x forward, so facing (0, 1, 0) with up (0, 0, -1) puts +x on the
// right, as the engine's listener has it.
//
// Mixing: 44.1 kHz stereo into a float bus; each channel is resampled by
// linear interpolation at its frequency, panned at constant power (2-D
// by its pan, 3-D by the source's side of the listener), attenuated in 3-D
// by inverse distance between its minimum and maximum distance (scaled by
// the rolloff), and the bus is saturated to 16 bits.
//
// Output goes to a sink. Until AudSystemStartOutput the clock is virtual:
// AudSystemMix renders frames on demand, into the caller's buffer and into
// the WAV file named at initialisation (null: the output is discarded).
// AudSystemStartOutput makes it real time: SDL's audio device when it
// opens one (SDL picks PipeWire, PulseAudio or ALSA; SDL_AUDIODRIVER forces
// one; SDL starts for audio only), whose callback thread mixes; else a
// thread of ours, "QvMixer", paced by the clock, writes the file sink or
// discards the output, with one log line saying so. A WAV file's sizes are
// rewritten every second of output and at release, so a killed program
// leaves a readable file, and writing stops with a log line before the
// 4 GiB RIFF limit.
//
// Bounds: channels by the initialisation (at most AUD_MAX_CHANNELS), a
// sound's bytes by AUD_MAX_SOUND_BYTES.
//
// Locking: one lock per system guards every call and the mix, so sounds
// may be locked, written and released on one thread while another mixes.
// Faults for tests (audiotest.h) make the next create, the initialisation
// or a lock fail.
#pragma once

#include <cstdint>

struct AudSystem;
struct AudSound;
// A channel: an index with a generation; a stopped channel's handle
// reaches nothing.
using AudChannel = uint32_t;
inline constexpr AudChannel AUD_NO_CHANNEL = 0;

inline constexpr unsigned AUD_RATE = 44100;
inline constexpr unsigned AUD_MAX_CHANNELS = 1024;
inline constexpr uint32_t AUD_MAX_SOUND_BYTES = 64u << 20;

enum : uint32_t {
    AUD_SOUND_3D = 0x1,
    AUD_SOUND_LOOP = 0x2,
};

// The WAV file the user asked the output to be written to (QV_SOUND_FILE),
// or null. Only the environment of the user who started the program names
// it: a privileged (set-user-id) start reads none.
const char* AudOutputFileFromEnvironment();

// The program's services the mixer uses, as the sound devices set them:
// its log (null: lines are dropped) and its thread starter with the wait
// for a thread's end (null: a standard thread of the mixer's own, named
// "QvMixer"). Set before a system starts its output.
struct AudHooks {
    void (*log)(int severity, const char* text);
    void* (*startThread)(uint32_t (*proc)(void*), void* arg, const char16_t* name);
    void (*joinThread)(void* thread);
};
void AudSetHooks(const AudHooks* hooks);

AudSystem* AudSystemCreate();
void AudSystemRelease(AudSystem* system);

// Output drivers: 0 is the default output, "Primary Sound Driver"; then
// SDL's playback devices by name (SDL's audio starts to list them).
inline constexpr unsigned AUD_DRIVER_NAME_CHARS = 128;
int AudSystemGetNumDrivers(AudSystem* system);
// False for an index beyond the drivers.
bool AudSystemGetDriverName(AudSystem* system, int driver, char* name, unsigned chars);
// Speaker modes in the kit's numbers.
enum : int {
    AUD_SPEAKER_STEREO = 2,
    AUD_SPEAKER_QUAD = 3,
    AUD_SPEAKER_SURROUND = 4,
    AUD_SPEAKER_5POINT1 = 5,
    AUD_SPEAKER_7POINT1 = 6,
};
struct AudDriverCaps {
    uint32_t flags;  // 0: mixed here, no emulation, no reverberation
    int minRate, maxRate;
    int speakerMode;
};
bool AudSystemGetDriverCaps(AudSystem* system, int driver, AudDriverCaps* caps);
// Settings made before AudSystemInit; each is kept as given (the mixer
// always renders 44.1 kHz stereo in blocks of its own).
bool AudSystemSetSoftwareChannels(AudSystem* system, int channels);
void AudSystemSetSpeakerMode(AudSystem* system, int mode);
void AudSystemSetDspBufferSize(AudSystem* system, unsigned blockSamples, unsigned blocks);
void AudSystemSetOutputType(AudSystem* system, int type);
struct AudSettings {
    int softwareChannels, speakerMode, outputType;
    unsigned blockSamples, blocks;
};
void AudSystemGetSettings(AudSystem* system, AudSettings* out);
// Voices mixed by hardware: none, the mixer is software (tests may set
// other counts, audiopriv.h).
bool AudSystemGetHardwareChannels(AudSystem* system, int* channels2d, int* channels3d,
                                  int* total);
// The output device went away (or a test took it).
bool AudSystemIsOutputLost(AudSystem* system);
// outputPath: a WAV file the output is written to, or null.
bool AudSystemInit(AudSystem* system, unsigned channels, const char* outputPath);
void AudSystemSet3dSettings(AudSystem* system, float dopplerScale, float distanceFactor,
                            float rolloffScale);
void AudSystemSetListener(AudSystem* system, const float position[3], const float velocity[3],
                          const float forward[3], const float up[3]);
void AudSystemUpdate(AudSystem* system);
// Renders frames of stereo output (into out, 2 x frames samples, when
// given) and advances every channel by them.
void AudSystemMix(AudSystem* system, int16_t* out, unsigned frames);

enum AudSink : int {
    AUD_SINK_VIRTUAL,  // AudSystemMix on demand
    AUD_SINK_SDL,      // SDL's device; its callback thread mixes
    AUD_SINK_THREAD,   // the "QvMixer" thread: the file or nothing
};
// After AudSystemInit; a second call changes nothing.
AudSink AudSystemStartOutput(AudSystem* system);
AudSink AudSystemGetSink(AudSystem* system);
// Frames mixed since the initialisation.
uint64_t AudSystemGetMixedFrames(AudSystem* system);

// data null: silence. Null on failure (bad format, size beyond bounds).
AudSound* AudSoundCreate(AudSystem* system, uint32_t mode, unsigned channels, unsigned rate,
                         uint32_t bytes, const void* data);
// A region of the sound's bytes, wrapping past its end into a second part;
// what is written there reaches the sound at the unlock.
bool AudSoundLock(AudSound* sound, uint32_t offset, uint32_t bytes, void** ptr1, void** ptr2,
                  uint32_t* bytes1, uint32_t* bytes2);
void AudSoundUnlock(AudSound* sound);
// Stops the channels that play it.
void AudSoundRelease(AudSound* sound);

// A free channel playing the sound from its start, paused when asked;
// AUD_NO_CHANNEL when none is free.
AudChannel AudPlaySound(AudSystem* system, AudSound* sound, bool paused);
// Linear gain 0..1.
void AudChannelSetVolume(AudSystem* system, AudChannel channel, float volume);
void AudChannelSetPan(AudSystem* system, AudChannel channel, float pan);
void AudChannelSetFrequency(AudSystem* system, AudChannel channel, float hz);
void AudChannelSet3dAttributes(AudSystem* system, AudChannel channel, const float position[3]);
void AudChannelSet3dMinMaxDistance(AudSystem* system, AudChannel channel, float minDistance,
                                   float maxDistance);
// -1 endless, 0 to the end, n: n passes more.
void AudChannelSetLoopCount(AudSystem* system, AudChannel channel, int count);
bool AudChannelGetPosition(AudSystem* system, AudChannel channel, uint32_t* bytes);
bool AudChannelIsPlaying(AudSystem* system, AudChannel channel);
void AudChannelSetPaused(AudSystem* system, AudChannel channel, bool paused);
void AudChannelStop(AudSystem* system, AudChannel channel);
