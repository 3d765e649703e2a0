// The sound device interface: what the engine asks of an output.
//
// The engine never talks to an audio library. It talks to one current
// device, a SndDevice: a record whose first member is a table of 33
// operations, every one taking the device first. Each device is a single
// static object and keeps its state in its own module. The engine reaches
// the current one through SndGetDevice (snd.h); the decode thread calls
// CreateSound, LockRegion, UnlockSound, GetPlayPosition, EndLoop, SetVolume,
// AddRefSound, ReleaseSound and IsDeviceLost from its own thread, so a
// device must take those from two threads at once.
//
// Buffers (SndBuffer) are opaque to the engine and reference counted:
// CreateSound and DuplicateSound hand out one reference, AddRefSound adds
// one, ReleaseSound drops one and the last drop destroys the buffer. A
// buffer plays one voice at a time. It loops when its flags hold any of
// SND_FLAG_LOOPING, SND_FLAG_TIMED or SND_FLAG_STREAMING.
//
// Calling order a device can rely on: SetForceStereo, then Initialize, then
// SetListenerParams and UpdateListener; buffers are created, played and
// released in any order; in each update the engine's own work comes first,
// then UpdateListener (only at its 3-D update moments), then Update, then
// IsDeviceLost; Shutdown comes after every buffer was released.
//
// Volumes are integers in hundredths of a decibel, -10000 (silence) to 0
// (full); a device wanting a linear gain takes 10^(v/2000).
#pragma once

#include <cstdint>

struct SndBufferRec;
using SndBuffer = SndBufferRec*;

// The wave format of a buffer, 18 bytes on disk (little-endian, in this
// order). Every buffer the engine makes holds 16-bit PCM.
struct SndWaveFormat {
    uint16_t formatTag;       // 1: PCM
    uint16_t channels;        // 1 or 2
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;   // 16
    uint16_t extraSize;       // 0
};
inline constexpr unsigned SND_WAVE_FORMAT_BYTES = 18;
// Field by field, little-endian; a short read gives false and a zero format.
bool SndWaveFormatRead(const uint8_t* data, unsigned bytes, SndWaveFormat* out);
void SndWaveFormatWrite(const SndWaveFormat& format, uint8_t out[SND_WAVE_FORMAT_BYTES]);

// Play flags.
enum : uint32_t {
    SND_FLAG_TYPE_MASK = 0x0000000F,     // sound type 0..4
    SND_FLAG_LOOPING = 0x00000010,
    SND_FLAG_SINGLE = 0x00000020,        // skipped while the file already sounds
    SND_FLAG_NO_HANDLE = 0x00000040,
    SND_FLAG_VOLUME = 0x00000080,        // the envelope volume word is the caller's
    SND_FLAG_PAN = 0x00000100,
    SND_FLAG_PITCH = 0x00000200,
    SND_FLAG_3D = 0x00000400,
    SND_FLAG_MOVABLE = 0x00000800,
    SND_FLAG_DISTANCE = 0x00001000,
    SND_FLAG_RAISED = 0x00002000,        // raised priority
    SND_FLAG_TIMED = 0x00004000,         // plays for the duration word; the buffer loops
    SND_FLAG_KEEP_PLAYING = 0x00008000,  // music not stopped by a newer track
    SND_FLAG_AMPLITUDE = 0x00010000,
    SND_FLAG_CATEGORY = 0x00040000,
    SND_FLAG_ENV_VOLUME = 0x00080000,
    SND_FLAG_ENV_PITCH = 0x00100000,
    SND_FLAG_ENV_PAN = 0x00200000,
    SND_FLAG_MUSIC_FILE = 0x10000000,
    SND_FLAG_COUNTED = 0x20000000,
    SND_FLAG_STREAMING = 0x40000000,
    SND_FLAG_NO_HANDLE_INTERNAL = 0x80000000,
};
inline constexpr uint32_t SND_FLAGS_BUFFER_LOOPS = SND_FLAG_LOOPING | SND_FLAG_TIMED |
                                                   SND_FLAG_STREAMING;
inline bool SndFlagsLoop(uint32_t flags) {
    return (flags & SND_FLAGS_BUFFER_LOOPS) != 0;
}

// A key of an envelope: an integer volume offset or a float pitch or pan
// (the envelope's kind says which), at a time in ms from the start.
struct SndEnvelopeKey {
    union {
        int32_t i;
        float f;
    } value;
    uint32_t time;
};
// Keys live in a block of their own (growth 32): a SndInfo holds pointers
// and is copied as a record, never as words.
struct SndEnvelope {
    SndEnvelopeKey* keys;
    uint32_t capacity, count, growth;
    uint32_t current;  // key index reached
    uint32_t elapsed;  // ms advanced
};

// The play record. Devices read flags, finalVolume, pan, pitch, distance
// and position.
struct SndInfo {
    uint32_t flags;
    int32_t envelopeVolume;  // from the volume envelope, or the caller's with SND_FLAG_VOLUME
    int32_t volume;          // the sound's own
    int32_t finalVolume;     // what the device is given, -10000..0
    float pan;               // -1 left .. 1 right, with SND_FLAG_PAN
    float pitch;             // frequency scale, with SND_FLAG_PITCH
    float distance;          // 3-D reference distance, 0 the default, with SND_FLAG_DISTANCE
    uint32_t duration;       // ms, with SND_FLAG_TIMED
    float position[3];       // with SND_FLAG_3D
    uint32_t category;       // with SND_FLAG_CATEGORY
    SndEnvelope volumeEnvelope, pitchEnvelope, panEnvelope;
};
// Frees the key blocks of the three envelopes (the record stays usable,
// empty).
void SndInfoFreeEnvelopes(SndInfo* info);

struct SndEnvironment;       // the room's reverberation
struct SndSoundEnvironment;  // one buffer's occlusion and obstruction

struct SndDevice;
struct SndDeviceOps {
    void (*AddRefSound)(SndDevice*, SndBuffer);
    SndBuffer (*CreateSound)(SndDevice*, uint32_t flags, const SndWaveFormat* format,
                             uint32_t bytes, const void* data);
    void (*Shutdown)(SndDevice*);
    SndBuffer (*DuplicateSound)(SndDevice*, SndBuffer);
    int (*IsDeviceLost)(SndDevice*);
    int (*GetHardwareSoundCount)(SndDevice*);
    const char* (*GetDeviceName)(SndDevice*);
    int (*GetEaxLevel)(SndDevice*);
    int (*Get2dChannels)(SndDevice*);
    int (*Get3dChannels)(SndDevice*);
    int (*GetPlayPosition)(SndDevice*, SndBuffer, uint32_t* position);
    int (*GetSpeakerMode)(SndDevice*);
    const char* (*GetVendorName)(SndDevice*);
    int (*Initialize)(SndDevice*);
    int (*LockRegion)(SndDevice*, SndBuffer, uint32_t offset, uint32_t bytes, void** ptr1,
                      uint32_t* bytes1, void** ptr2, uint32_t* bytes2);
    void (*PlaySound)(SndDevice*, const SndInfo* info, const SndWaveFormat* format, SndBuffer);
    int (*IsSoundPlaying)(SndDevice*, SndBuffer);
    void (*ReleaseSound)(SndDevice*, SndBuffer);
    void (*SetEaxLevel)(SndDevice*, int level);
    void (*SetMaxHardwareSounds)(SndDevice*, int count);
    void (*SetForceStereo)(SndDevice*, int on);
    void (*SetListenerParams)(SndDevice*, float rolloff, float minFactor, float maxFactor,
                              float defaultDistance);
    void (*ClearDeviceLost)(SndDevice*);
    void (*EndLoop)(SndDevice*, SndBuffer);
    void (*Update)(SndDevice*);
    void (*SetFrequency)(SndDevice*, SndBuffer, uint32_t rate);
    // Up is (0, 0, -1).
    void (*UpdateListener)(SndDevice*, const float position[3], const float facing[3]);
    void (*SetEnvironment)(SndDevice*, const SndEnvironment*);
    void (*SetPan)(SndDevice*, SndBuffer, float pan);
    void (*SetSoundPosition)(SndDevice*, SndBuffer, const float position[3]);
    void (*SetSoundEnvironment)(SndDevice*, SndBuffer, const SndSoundEnvironment*);
    void (*SetVolume)(SndDevice*, SndBuffer, int volume);
    void (*UnlockSound)(SndDevice*, SndBuffer, void* ptr1, uint32_t bytes1, void* ptr2,
                        uint32_t bytes2);
};
inline constexpr unsigned SND_DEVICE_OPS = sizeof(SndDeviceOps) / sizeof(void (*)());

struct SndDevice {
    const SndDeviceOps* ops;
};

// The two silent devices. The null device plays nothing and never
// initialises; the mute device runs the whole engine with buffers that
// only count their playing time.
extern SndDevice g_sndDeviceNull;
extern SndDevice g_sndDeviceMute;
// The DirectSound 8 device (engine/sound/ds/dsdev.h has its settings).
SndDevice* SndGetDsDevice();
