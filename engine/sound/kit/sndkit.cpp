// The sound device over the software mixer.
//
// The mixer mixes in software and drives the output itself; this device
// turns the engine's operations into mixer calls. A buffer is a reference
// to a shared holder of one mixer sound, plus the channel the buffer last
// played on; duplicates of a buffer share the holder, so the sound's data
// exists once and goes with the last buffer that uses it. Buffers made
// without data play a zero-filled source of 1,411,200 bytes (8 seconds of
// 44.1 kHz mono), larger than any stream the engine makes.
//
// Initialize scans the drivers (the primary driver's capabilities, then
// the first other driver with the same ones gives the EAX level), sets 128
// software channels, the speaker mode (stereo when forced), the mixing
// blocks by the driver, "fastbuf" and the preset, the output type for
// "winmm" and "asio", starts the mixer with 128 virtual channels and writes
// the device report once per process. 3-D distances are the record's
// distance (or the default) times the minimum and maximum factors that
// SetListenerParams keeps.
//
// Locking: every mixer call is made under s_kitLock, since the decode
// thread creates, locks, positions and releases buffers while the game
// thread plays; reference counts change atomically. Lock order: s_kitLock,
// then the mixer's own lock, then the log.
#include "engine/sound/kit/sndkit.h"
#include "engine/sound/kit/sndkitpriv.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/sound/snd.h"
#include "engine/sound/snddevice.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/thread.h"
#include "base/rtl/log.h"
#include "platform/audio/audio.h"

namespace sndkit {

constexpr uint32_t KIT_SILENT_BYTES = 1411200;
constexpr int KIT_CHANNELS = 128;
constexpr int KIT_EAX_CAP = 3;
constexpr unsigned KIT_BLOCK_SAMPLES = 1024;
constexpr int KIT_OUTPUT_WINMM = 7;
constexpr int KIT_OUTPUT_ASIO = 10;
constexpr uint32_t KIT_DRIVER_EMULATED = 0x2;

struct KitHolder {
    std::atomic<int> refs;
    AudSound* sound;
};
struct KitBuffer {
    std::atomic<int> refs;
    KitHolder* holder;
    AudChannel channel;  // written under s_kitLock
};

struct KitState {
    AudSystem* system = nullptr;
    int eaxDetected = 0;
    int eaxLevel = 0;
    int eaxCap = KIT_EAX_CAP;
    int channels2d = 0, channels3d = 0;
    int speakerCode = 0;
    int forceStereo = 0;
    float rolloff = 1.0f, minFactor = 0.15f, maxFactor = 15.0f, defaultDistance = 600.0f;
    bool reportWritten = false;
    bool virtualOutput = false;
};

CCritSection s_kitLock;
KitState s_kit;
std::atomic<int> s_lost{0};  // never set here; the decode thread asks too
const uint8_t s_silent[KIT_SILENT_BYTES] = {};

KitBuffer* Buf(SndBuffer b) {
    return reinterpret_cast<KitBuffer*>(b);
}
SndBuffer Handle(KitBuffer* b) {
    return reinterpret_cast<SndBuffer>(b);
}
AudSound* SoundOf(SndBuffer b) {
    ASSERT_TEXT(b && Buf(b)->holder->sound, "kitsound && kitsound->GetSound()");
    return Buf(b)->holder->sound;
}
// The buffer's channel, read under s_kitLock; the mixer ignores a channel
// that ended or was never played.
AudChannel ChannelOf(SndBuffer b) {
    ASSERT_TEXT(b, "kitsound");
    return Buf(b)->channel;
}

void KitLog(int severity, const char* text) {
    LogMsg(severity, "%s", text);
}
void* KitStartThread(uint32_t (*proc)(void*), void* arg, const char16_t* name) {
    return ThreadCreate(proc, arg, name);
}
void KitJoinThread(void* thread) {
    OsWaitAndClose(static_cast<OsThread*>(thread));
}

int SpeakerCode(int mode) {
    switch (mode) {
        case AUD_SPEAKER_SURROUND:
            return 2;
        case AUD_SPEAKER_5POINT1:
            return 3;
        case AUD_SPEAKER_7POINT1:
            return 4;
        default:
            return 0;
    }
}

int EaxFromFlags(uint32_t flags) {
    return flags & 0x400 ? 4 : flags & 0x200 ? 3 : flags & 0x100 ? 2 : 0;
}

bool SameCaps(const AudDriverCaps& a, const AudDriverCaps& b) {
    return a.flags == b.flags && a.minRate == b.minRate && a.maxRate == b.maxRate &&
           a.speakerMode == b.speakerMode;
}

// The mixing blocks by the driver, the options and the preset.
unsigned MixingBlocks(uint32_t driverFlags) {
    if (driverFlags & KIT_DRIVER_EMULATED)
        return 10;
    if (SndGetParam(SND_PARAM_FASTBUF))
        return 4;
    static const unsigned kByPreset[SND_NUM_PRESETS] = {8, 8, 6, 4, 4};
    return kByPreset[std::min(SndGetPreset(), SND_NUM_PRESETS - 1)];
}

// Steps 2 to 8 of the start, on a created system; false on a failure.
bool Start(AudSystem* sys) {
    const int drivers = AudSystemGetNumDrivers(sys);
    AudDriverCaps reference = {0, 0, 0, AUD_SPEAKER_STEREO};
    for (int i = 0; i < drivers; ++i) {
        char name[AUD_DRIVER_NAME_CHARS] = {};
        AudSystemGetDriverName(sys, i, name, sizeof name);
        AudDriverCaps caps = {};
        if (std::strcmp(name, "Primary Sound Driver") == 0) {
            if (AudSystemGetDriverCaps(sys, i, &caps))
                reference = caps;
            continue;
        }
        if (AudSystemGetDriverCaps(sys, i, &caps) && SameCaps(caps, reference)) {
            s_kit.eaxDetected = EaxFromFlags(caps.flags);
            s_kit.eaxLevel = std::min(s_kit.eaxDetected, s_kit.eaxCap);
            break;
        }
    }

    AudDriverCaps caps = {};
    if (!AudSystemSetSoftwareChannels(sys, KIT_CHANNELS) || !AudSystemGetDriverCaps(sys, 0, &caps))
        return false;
    s_kit.speakerCode = SpeakerCode(caps.speakerMode);
    AudSystemSetSpeakerMode(sys, s_kit.forceStereo ? AUD_SPEAKER_STEREO : caps.speakerMode);

    unsigned blocks = MixingBlocks(caps.flags);
    if (SndGetParam(SND_PARAM_WINMM)) {
        AudSystemSetOutputType(sys, KIT_OUTPUT_WINMM);
        blocks = 10;
    } else if (SndGetParam(SND_PARAM_ASIO)) {
        AudSystemSetOutputType(sys, KIT_OUTPUT_ASIO);
    }
    AudSystemSetDspBufferSize(sys, KIT_BLOCK_SAMPLES, blocks);

    if (!AudSystemInit(sys, KIT_CHANNELS, AudOutputFileFromEnvironment()))
        return false;
    int total = 0;
    if (!AudSystemGetHardwareChannels(sys, &s_kit.channels2d, &s_kit.channels3d, &total))
        return false;

    if (!s_kit.reportWritten) {
        s_kit.reportWritten = true;
        static const char* const kEax[] = {"None", "EAX 1", "EAX 2", "EAX 3", "EAX 4", "EAX 5"};
        char text[256];
        std::snprintf(text, sizeof text,
                      "3D channels  = %i\r\n2D channels  = %i\r\nEAX support  = %s\r\n"
                      "Device count = %i\r\n",
                      s_kit.channels3d, s_kit.channels2d, kEax[std::clamp(s_kit.eaxDetected, 0, 5)],
                      drivers);
        ErrReportSection("DirectSound Device Info", text);
    }
    return true;
}

// ---- Operations ----------------------------------------------------------------

void AddRefSound(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "kitsound");
    Buf(b)->refs.fetch_add(1);
}

SndBuffer CreateSound(SndDevice*, uint32_t flags, const SndWaveFormat* format, uint32_t bytes,
                      const void* data) {
    if (!data) {
        ASSERT_TEXT(sizeof s_silent >= bytes, "arrsize(buffer) >= bytes");
        data = s_silent;
    }
    uint32_t mode = 0;
    if (flags & SND_FLAG_3D)
        mode |= AUD_SOUND_3D;
    if (SndFlagsLoop(flags))
        mode |= AUD_SOUND_LOOP;
    AudSound* sound;
    {
        CLockGuard guard(s_kitLock);
        if (!s_kit.system)
            return nullptr;
        sound = AudSoundCreate(s_kit.system, mode, format->channels, format->samplesPerSec, bytes,
                               data);
    }
    if (!sound)
        return nullptr;
    auto* holder = new KitHolder{1, sound};
    return Handle(new KitBuffer{1, holder, AUD_NO_CHANNEL});
}

void Shutdown(SndDevice*) {
    AudSystem* sys;
    {
        CLockGuard guard(s_kitLock);
        sys = s_kit.system;
        s_kit.system = nullptr;
    }
    // Outside the lock: the output's thread is joined, and it logs.
    AudSystemRelease(sys);
}

SndBuffer DuplicateSound(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "kitsound");
    KitHolder* holder = Buf(b)->holder;
    holder->refs.fetch_add(1);
    return Handle(new KitBuffer{1, holder, AUD_NO_CHANNEL});
}

int IsDeviceLost(SndDevice*) {
    return s_lost.load();
}
int GetHardwareSoundCount(SndDevice*) {
    return 0;
}
const char* GetDeviceName(SndDevice*) {
    return "Unknown Device";
}
const char* GetVendorName(SndDevice*) {
    return "Unknown Vendor";
}
int GetEaxLevel(SndDevice*) {
    return s_kit.eaxLevel;
}
int Get2dChannels(SndDevice*) {
    return s_kit.channels2d;
}
int Get3dChannels(SndDevice*) {
    return s_kit.channels3d;
}

int GetPlayPosition(SndDevice*, SndBuffer b, uint32_t* position) {
    CLockGuard guard(s_kitLock);
    const AudChannel channel = ChannelOf(b);
    if (!channel || !s_kit.system)
        return 0;
    return AudChannelGetPosition(s_kit.system, channel, position) ? 1 : 0;
}

int GetSpeakerMode(SndDevice*) {
    return s_kit.speakerCode;
}

int Initialize(SndDevice*) {
    CLockGuard guard(s_kitLock);
    if (SndGetWindow() && !s_kit.system) {
        static const AudHooks kHooks = {KitLog, KitStartThread, KitJoinThread};
        AudSetHooks(&kHooks);
        if (AudSystem* sys = AudSystemCreate()) {
            if (Start(sys)) {
                s_kit.system = sys;
                if (!s_kit.virtualOutput)
                    AudSystemStartOutput(sys);
                return 1;
            }
            AudSystemRelease(sys);
        }
    }
    LogMsg(2, "Unable to initialize the sound library.");
    return 0;
}

int LockRegion(SndDevice*, SndBuffer b, uint32_t offset, uint32_t bytes, void** ptr1,
               uint32_t* bytes1, void** ptr2, uint32_t* bytes2) {
    AudSound* sound = SoundOf(b);
    CLockGuard guard(s_kitLock);
    return AudSoundLock(sound, offset, bytes, ptr1, ptr2, bytes1, bytes2) ? 1 : 0;
}

void SetVolume(SndDevice*, SndBuffer b, int volume) {
    const int v = std::clamp(volume, SND_VOLUME_SILENT, 0);
    const float gain = std::pow(10.0f, float(v) / 2000.0f);
    CLockGuard guard(s_kitLock);
    const AudChannel channel = ChannelOf(b);
    if (channel && s_kit.system)
        AudChannelSetVolume(s_kit.system, channel, gain);
}

void PlaySound(SndDevice* d, const SndInfo* info, const SndWaveFormat* format, SndBuffer b) {
    AudSound* sound = SoundOf(b);
    {
        CLockGuard guard(s_kitLock);
        if (!s_kit.system)
            return;
        const AudChannel channel = AudPlaySound(s_kit.system, sound, true);
        if (!channel)
            return;
        Buf(b)->channel = channel;
    }
    SetVolume(d, b, info->finalVolume);

    CLockGuard guard(s_kitLock);
    AudSystem* sys = s_kit.system;
    const AudChannel channel = Buf(b)->channel;
    if (!sys)
        return;
    const uint32_t flags = info->flags;
    if (flags & (SND_FLAG_LOOPING | SND_FLAG_STREAMING))
        AudChannelSetLoopCount(sys, channel, -1);
    if (flags & SND_FLAG_PAN)
        AudChannelSetPan(sys, channel, info->pan);
    if (flags & SND_FLAG_PITCH)
        AudChannelSetFrequency(sys, channel, float(format->samplesPerSec) * info->pitch);
    if ((flags & SND_FLAG_3D) && !s_lost.load()) {
        const float distance = flags & SND_FLAG_DISTANCE ? info->distance : s_kit.defaultDistance;
        AudChannelSet3dMinMaxDistance(sys, channel, distance * s_kit.minFactor,
                                      distance * s_kit.maxFactor);
        AudChannelSet3dAttributes(sys, channel, info->position);
    }
    AudChannelSetPaused(sys, channel, false);
}

int IsSoundPlaying(SndDevice*, SndBuffer b) {
    SoundOf(b);
    CLockGuard guard(s_kitLock);
    const AudChannel channel = Buf(b)->channel;
    return channel && s_kit.system && AudChannelIsPlaying(s_kit.system, channel) ? 1 : 0;
}

// The last reference of a buffer stops its channel; the last buffer of a
// holder releases the sound. Both counts drop atomically, so two threads
// releasing duplicates at once leave exactly one of them the last.
void ReleaseSound(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "kitsound");
    KitBuffer* buffer = Buf(b);
    if (buffer->refs.fetch_sub(1) != 1)
        return;
    KitHolder* holder = buffer->holder;
    {
        CLockGuard guard(s_kitLock);
        if (buffer->channel && s_kit.system)
            AudChannelStop(s_kit.system, buffer->channel);
        if (holder->refs.fetch_sub(1) == 1) {
            AudSoundRelease(holder->sound);
            delete holder;
        }
    }
    delete buffer;
}

void SetEaxLevel(SndDevice*, int level) {
    s_kit.eaxCap = level;
}
void SetMaxHardwareSounds(SndDevice*, int) {}
void SetForceStereo(SndDevice*, int on) {
    s_kit.forceStereo = on;
}

void SetListenerParams(SndDevice*, float rolloff, float minFactor, float maxFactor,
                       float defaultDistance) {
    CLockGuard guard(s_kitLock);
    ASSERT_TEXT(s_kit.system, "s_system");
    s_kit.rolloff = rolloff;
    s_kit.minFactor = minFactor;
    s_kit.maxFactor = maxFactor;
    s_kit.defaultDistance = defaultDistance;
    AudSystemSet3dSettings(s_kit.system, 1.0f, 1.0f / 39.37f, rolloff);
}

void ClearDeviceLost(SndDevice*) {
    s_lost.store(0);
}

void EndLoop(SndDevice*, SndBuffer b) {
    CLockGuard guard(s_kitLock);
    const AudChannel channel = ChannelOf(b);
    if (channel && s_kit.system)
        AudChannelSetLoopCount(s_kit.system, channel, 0);
}

void Update(SndDevice*) {
    CLockGuard guard(s_kitLock);
    ASSERT_TEXT(s_kit.system, "s_system");
    AudSystemUpdate(s_kit.system);
}

void SetFrequency(SndDevice*, SndBuffer b, uint32_t rate) {
    CLockGuard guard(s_kitLock);
    const AudChannel channel = ChannelOf(b);
    if (channel && s_kit.system)
        AudChannelSetFrequency(s_kit.system, channel, float(rate));
}

void UpdateListener(SndDevice*, const float position[3], const float facing[3]) {
    static const float kStill[3] = {0, 0, 0}, kUp[3] = {0, 0, -1};
    CLockGuard guard(s_kitLock);
    ASSERT_TEXT(s_kit.system, "s_system");
    AudSystemSetListener(s_kit.system, position, kStill, facing, kUp);
}

void SetEnvironment(SndDevice*, const SndEnvironment*) {}

void SetPan(SndDevice*, SndBuffer b, float pan) {
    CLockGuard guard(s_kitLock);
    const AudChannel channel = ChannelOf(b);
    if (channel && s_kit.system)
        AudChannelSetPan(s_kit.system, channel, pan);
}

void SetSoundPosition(SndDevice*, SndBuffer b, const float position[3]) {
    CLockGuard guard(s_kitLock);
    ASSERT_TEXT(s_kit.system, "s_system");
    const AudChannel channel = ChannelOf(b);
    if (channel)
        AudChannelSet3dAttributes(s_kit.system, channel, position);
}

void SetSoundEnvironment(SndDevice*, SndBuffer, const SndSoundEnvironment*) {}

void UnlockSound(SndDevice*, SndBuffer b, void*, uint32_t, void*, uint32_t) {
    AudSound* sound = SoundOf(b);
    CLockGuard guard(s_kitLock);
    AudSoundUnlock(sound);
}

const SndDeviceOps s_kitOps = {
    AddRefSound,   CreateSound,     Shutdown,        DuplicateSound,     IsDeviceLost,
    GetHardwareSoundCount,          GetDeviceName,   GetEaxLevel,        Get2dChannels,
    Get3dChannels, GetPlayPosition, GetSpeakerMode,  GetVendorName,      Initialize,
    LockRegion,    PlaySound,       IsSoundPlaying,  ReleaseSound,       SetEaxLevel,
    SetMaxHardwareSounds,           SetForceStereo,  SetListenerParams,  ClearDeviceLost,
    EndLoop,       Update,          SetFrequency,    UpdateListener,     SetEnvironment,
    SetPan,        SetSoundPosition, SetSoundEnvironment, SetVolume,     UnlockSound,
};

}  // namespace sndkit

SndDevice g_sndKitDevice = {&sndkit::s_kitOps};

void SndKitResetModule() {
    using namespace sndkit;
    Shutdown(&g_sndKitDevice);
    const bool virtualOutput = s_kit.virtualOutput;
    s_kit = KitState{};
    s_lost.store(0);
    s_kit.virtualOutput = virtualOutput;
}
void SndKitSetVirtualOutput(bool on) {
    sndkit::s_kit.virtualOutput = on;
}
AudSystem* SndKitGetSystem() {
    CLockGuard guard(sndkit::s_kitLock);
    return sndkit::s_kit.system;
}
SndKitListener SndKitGetListener() {
    using namespace sndkit;
    CLockGuard guard(s_kitLock);
    return {s_kit.rolloff, s_kit.minFactor, s_kit.maxFactor, s_kit.defaultDistance};
}
int SndKitGetDetectedEax() {
    return sndkit::s_kit.eaxDetected;
}
