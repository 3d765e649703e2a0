// The DirectSound 8 output device (dsdev.h).
//
// Initialize loads "dsound.dll", makes the default playback device, the
// primary buffer (3-D when it can, with the listener), sets the mixing
// format at the priority level and counts the hardware voices. Sounds are
// secondary buffers: streams in hardware when the hardware class allows
// it, cached masters in software, copied into hardware or duplicated in
// software for each play.
//
// Faults: the driver's exceptions during Initialize end the start (the
// objects it made are dropped, not released: they may be what failed);
// at the listener's commit the first one is forgiven and the second marks
// the device lost. DSERR_NODRIVER marks it lost wherever it comes; the
// engine then turns sound off.
#include "engine/sound/ds/dsdev.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine/sound/snd.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "platform/dsound/dsound.h"
#include "platform/module/module.h"

namespace dsdev {

using win::DWORD;
using win::HRESULT;
using win::IDirectSound3DBuffer;
using win::IDirectSound3DListener;
using win::IDirectSoundBuffer;
using win::IDirectSoundBuffer8;
using win::IKsPropertySet;

// The 3-D algorithm the device asks for hardware streams and for the two
// highest quality presets: all zero but the twelfth byte.
constexpr win::GUID kHardwareAlgorithm = {0, 0, 0, {0, 0, 0, 0xC0, 0, 0, 0, 0}};

// The single-precision metres per unit of the world.
constexpr float kDistanceFactor = 0.025400052f;

struct Module {
    win::HMODULE library = nullptr;
    win::IDirectSound8* dsound = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSound3DListener* listener = nullptr;
    IDirectSoundBuffer8* eaxBuffer = nullptr;
    IKsPropertySet* eaxProps = nullptr;
    int eaxDetected = 0;
    int eaxInUse = 0;
    DWORD descriptorBytes = win::DSBUFFERDESC_BYTES;
    std::atomic<int> lost{0};
    std::atomic<int> hardwareSounds{0};  // changed by the game and decode threads
    int channels2d = 0, channels3d = 0;
    int speakerMode = 0;
    int forceStereo = 0;
    int deviceCount = 0;
    char deviceName[48] = "Unknown Device";
    char vendorName[48] = "Unknown Vendor";
    unsigned listenerFaults = 0;  // never reset
};
Module s_ds;

SndDsDevice* Settings(SndDevice* d) {
    return SndDsDeviceOf(d);
}

IDirectSoundBuffer8* Dsb(SndBuffer b) {
    return reinterpret_cast<IDirectSoundBuffer8*>(b);
}
SndBuffer Handle(IDirectSoundBuffer8* b) {
    return reinterpret_cast<SndBuffer>(b);
}

void CheckNoDriver(HRESULT hr) {
    if (hr == win::DSERR_NODRIVER)
        s_ds.lost = 1;
}

win::WAVEFORMATEX WaveFormat(const SndWaveFormat& f) {
    return win::WAVEFORMATEX{f.formatTag,  f.channels,      f.samplesPerSec, f.avgBytesPerSec,
                             f.blockAlign, f.bitsPerSample, f.extraSize};
}

// CreateSoundBuffer; a refused 36-byte descriptor is tried once more at 20
// bytes, and when that goes every later descriptor is 20 bytes long.
HRESULT CreateBuffer(win::DSBUFFERDESC* desc, IDirectSoundBuffer** out) {
    HRESULT hr = s_ds.dsound->CreateSoundBuffer(desc, out, nullptr);
    if (hr >= 0)
        return hr;
    desc->dwSize = win::DSBUFFERDESC1_BYTES;
    hr = s_ds.dsound->CreateSoundBuffer(desc, out, nullptr);
    if (hr >= 0)
        s_ds.descriptorBytes = win::DSBUFFERDESC1_BYTES;
    return hr;
}

// As IDirectSoundBuffer8, the first interface released.
HRESULT CreateBuffer8(win::DSBUFFERDESC* desc, IDirectSoundBuffer8** out) {
    *out = nullptr;
    IDirectSoundBuffer* first = nullptr;
    HRESULT hr = s_ds.dsound->CreateSoundBuffer(desc, &first, nullptr);
    if (hr < 0)
        return hr;
    hr = first->QueryInterface(win::IID_IDirectSoundBuffer8, reinterpret_cast<void**>(out));
    first->Release();
    return hr;
}

const win::WAVEFORMATEX kProbeFormat{win::WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};

// How many hardware buffers of each asked kind can be made (at most 256).
int CountHardwareBuffers(bool check3D, bool check2D) {
    ASSERT_TEXT(check3D || check2D, "check3D || check2D");
    constexpr unsigned kMax = 256;
    constexpr DWORD kCommon = win::DSBCAPS_GETCURRENTPOSITION2 | win::DSBCAPS_CTRLVOLUME |
                              win::DSBCAPS_CTRLFREQUENCY | win::DSBCAPS_LOCHARDWARE;
    win::DSBUFFERDESC desc3d{s_ds.descriptorBytes, kCommon | win::DSBCAPS_CTRL3D, 16, 0,
                             &kProbeFormat, {}};
    win::DSBUFFERDESC desc2d = desc3d;
    desc2d.dwFlags = kCommon | win::DSBCAPS_CTRLPAN;
    IDirectSoundBuffer8* made[2 * kMax];
    unsigned count = 0, count3d = 0, count2d = 0;
    bool more3d = check3D, more2d = check2D;
    while (more3d || more2d) {
        if (more3d) {
            IDirectSoundBuffer8* b = nullptr;
            if (CreateBuffer8(&desc3d, &b) >= 0 && b) {
                made[count++] = b;
                more3d = ++count3d < kMax;
            } else {
                more3d = false;
            }
        }
        if (more2d) {
            IDirectSoundBuffer8* b = nullptr;
            if (CreateBuffer8(&desc2d, &b) >= 0 && b) {
                made[count++] = b;
                more2d = ++count2d < kMax;
            } else {
                more2d = false;
            }
        }
    }
    for (unsigned i = 0; i < count; ++i)
        made[i]->Release();
    return int(count);
}

HRESULT CreateEaxBuffer() {
    win::DSBUFFERDESC desc{win::DSBUFFERDESC_BYTES,
                           win::DSBCAPS_LOCHARDWARE | win::DSBCAPS_CTRL3D,
                           16,
                           0,
                           &kProbeFormat,
                           {}};
    HRESULT hr = CreateBuffer8(&desc, &s_ds.eaxBuffer);
    if (hr < 0 || !s_ds.eaxBuffer) {
        s_ds.eaxBuffer = nullptr;
        return hr;
    }
    hr = s_ds.eaxBuffer->QueryInterface(win::IID_IKsPropertySet,
                                        reinterpret_cast<void**>(&s_ds.eaxProps));
    if (hr < 0 || !s_ds.eaxProps) {
        s_ds.eaxBuffer->Release();
        s_ds.eaxBuffer = nullptr;
        s_ds.eaxProps = nullptr;
    }
    return hr;
}

// Levels come from the property sets the card supports; the stand-in's
// support none, so the level stays 0.
void DetectEax() {
    s_ds.eaxDetected = 0;
}

// ---- Operations ---------------------------------------------------------------

void AddRefSound(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->AddRef();
}

SndBuffer CreateSound(SndDevice*, uint32_t flags, const SndWaveFormat* format, uint32_t bytes,
                      const void* data) {
    ASSERT(format);
    const win::WAVEFORMATEX wfx = WaveFormat(*format);
    win::DSBUFFERDESC desc{s_ds.descriptorBytes,
                           win::DSBCAPS_CTRLVOLUME | win::DSBCAPS_GLOBALFOCUS,
                           bytes,
                           0,
                           &wfx,
                           {}};
    bool hardware = false;
    if (flags & SND_FLAG_STREAMING) {
        desc.dwFlags |= win::DSBCAPS_GETCURRENTPOSITION2;
        if (SndGetHardwareClass() == 0) {
            desc.dwFlags |= win::DSBCAPS_LOCHARDWARE;
            desc.guid3DAlgorithm = kHardwareAlgorithm;
            hardware = true;
        } else {
            desc.dwFlags |= win::DSBCAPS_LOCSOFTWARE;
        }
    } else {
        desc.dwFlags |= win::DSBCAPS_LOCSOFTWARE;
    }
    if (flags & SND_FLAG_PITCH)
        desc.dwFlags |= win::DSBCAPS_CTRLFREQUENCY;
    if ((flags & SND_FLAG_3D) && s_ds.listener) {
        desc.dwFlags |= win::DSBCAPS_CTRL3D | win::DSBCAPS_MUTE3DATMAXDISTANCE;
        if (!hardware)
            desc.guid3DAlgorithm =
                SndGetPreset() <= 2 ? win::DS3DALG_NO_VIRTUALIZATION : kHardwareAlgorithm;
    } else if (flags & SND_FLAG_PAN) {
        desc.dwFlags |= win::DSBCAPS_CTRLPAN;
    }

    IDirectSoundBuffer8* dsb = nullptr;
    HRESULT hr = CreateBuffer8(&desc, &dsb);
    if (hr < 0 || !dsb) {
        CheckNoDriver(hr);
        LogMsg(2, "DsDevice::CreateSound() failed %#x", unsigned(hr));
        return nullptr;
    }
    if (data) {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        hr = dsb->Lock(0, bytes, &p1, &n1, &p2, &n2, 0);
        if (hr < 0) {
            LogMsg(2, "DsDev::CreateSound() lock failed %#x", unsigned(hr));
            dsb->Release();
            return nullptr;
        }
        std::memcpy(p1, data, n1);
        hr = dsb->Unlock(p1, n1, p2, n2);
        if (hr < 0)
            LogMsg(0, "DsDev::CreateSound() unlock failed %#x", unsigned(hr));
    }
    if (hardware)
        s_ds.hardwareSounds.fetch_add(1);
    return Handle(dsb);
}

void Shutdown(SndDevice*) {
    if (s_ds.eaxBuffer) {
        s_ds.eaxBuffer->Release();
        s_ds.eaxBuffer = nullptr;
    }
    if (s_ds.eaxProps) {
        s_ds.eaxProps->Release();
        s_ds.eaxProps = nullptr;
    }
    if (s_ds.listener) {
        s_ds.listener->Release();
        s_ds.listener = nullptr;
    }
    if (s_ds.primary) {
        s_ds.primary->Release();
        s_ds.primary = nullptr;
    }
    if (s_ds.dsound) {
        s_ds.dsound->Release();
        s_ds.dsound = nullptr;
    }
    if (s_ds.library) {
        win::FreeLibrary(s_ds.library);
        s_ds.library = nullptr;
    }
}

// A hardware copy of a buffer: the same data in a new hardware buffer, or
// null when any step fails (each logged, nothing kept).
IDirectSoundBuffer8* HardwareCopy(IDirectSoundBuffer8* source, const win::DSBCAPS& caps) {
    win::WAVEFORMATEX wfx{};
    source->GetFormat(&wfx, 18, nullptr);
    win::DSBUFFERDESC desc{s_ds.descriptorBytes,
                           (caps.dwFlags & ~win::DSBCAPS_LOCSOFTWARE) | win::DSBCAPS_LOCHARDWARE,
                           caps.dwBufferBytes,
                           0,
                           &wfx,
                           {}};
    IDirectSoundBuffer8* copy = nullptr;
    if (CreateBuffer8(&desc, &copy) < 0 || !copy) {
        if (copy)
            copy->Release();
        return nullptr;
    }
    void *to1 = nullptr, *to2 = nullptr, *from1 = nullptr, *from2 = nullptr;
    DWORD toN1 = 0, toN2 = 0, fromN1 = 0, fromN2 = 0;
    HRESULT hr = copy->Lock(0, caps.dwBufferBytes, &to1, &toN1, &to2, &toN2, 0);
    if (hr < 0) {
        LogMsg(0, "DsDev::DsLock() failed %#x", unsigned(hr));
        copy->Release();
        return nullptr;
    }
    hr = source->Lock(0, caps.dwBufferBytes, &from1, &fromN1, &from2, &fromN2, 0);
    if (hr < 0) {
        LogMsg(0, "DsDev::DsLock() failed %#x", unsigned(hr));
        copy->Release();
        return nullptr;
    }
    std::memcpy(to1, from1, std::min(toN1, fromN1));
    hr = copy->Unlock(to1, toN1, to2, toN2);
    if (hr < 0)
        LogMsg(0, "DsUnlock failed %#x", unsigned(hr));
    hr = source->Unlock(from1, fromN1, from2, fromN2);
    if (hr < 0)
        LogMsg(0, "DsUnlock failed %#x", unsigned(hr));
    return copy;
}

SndBuffer DuplicateSound(SndDevice* d, SndBuffer b) {
    ASSERT_TEXT(b, "old_dsb");
    IDirectSoundBuffer8* source = Dsb(b);
    win::DSBCAPS caps{sizeof(win::DSBCAPS), 0, 0, 0, 0};
    source->GetCaps(&caps);
    const int hardwareClass = SndGetHardwareClass();
    const bool tryHardware =
        hardwareClass != 2 && !(hardwareClass == 1 && !(caps.dwFlags & win::DSBCAPS_CTRL3D)) &&
        s_ds.hardwareSounds.load() < Settings(d)->maxHardwareSounds;
    if (tryHardware) {
        if (IDirectSoundBuffer8* copy = HardwareCopy(source, caps)) {
            s_ds.hardwareSounds.fetch_add(1);
            return Handle(copy);
        }
    }
    if (hardwareClass == 0)
        return nullptr;
    IDirectSoundBuffer* dup = nullptr;
    HRESULT hr = s_ds.dsound->DuplicateSoundBuffer(source, &dup);
    if (hr < 0 || !dup) {
        CheckNoDriver(hr);
        return nullptr;
    }
    IDirectSoundBuffer8* dup8 = nullptr;
    hr = dup->QueryInterface(win::IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&dup8));
    dup->Release();
    if (hr < 0 || !dup8) {
        CheckNoDriver(hr);
        return nullptr;
    }
    return Handle(dup8);
}

int IsDeviceLost(SndDevice*) {
    return s_ds.lost.load();
}
int GetHardwareSoundCount(SndDevice*) {
    return s_ds.hardwareSounds.load();
}
const char* GetDeviceName(SndDevice*) {
    return s_ds.deviceName;
}
int GetEaxLevel(SndDevice*) {
    return s_ds.eaxDetected;
}
int Get2dChannels(SndDevice*) {
    return s_ds.channels2d;
}
int Get3dChannels(SndDevice*) {
    return s_ds.channels3d;
}

int GetPlayPosition(SndDevice*, SndBuffer b, uint32_t* position) {
    ASSERT_TEXT(b, "dsb");
    DWORD play = 0;
    const HRESULT hr = Dsb(b)->GetCurrentPosition(&play, nullptr);
    if (position)
        *position = play;
    return hr >= 0;
}

int GetSpeakerMode(SndDevice*) {
    return s_ds.speakerMode;
}
const char* GetVendorName(SndDevice*) {
    return s_ds.vendorName;
}

int SpeakerModeOf(DWORD config) {
    switch (config & 0xFF) {
        case win::DSSPEAKER_QUAD:
            return 1;
        case win::DSSPEAKER_SURROUND:
            return 2;
        case win::DSSPEAKER_5POINT1:
            return 3;
        case win::DSSPEAKER_7POINT1:
            return 4;
        default:
            return 0;
    }
}

// Steps 3 to 11 of the start; 0 leaves what was made for Shutdown.
int InitializeSteps(SndDevice* d, win::HWND window) {
    s_ds.library = win::LoadLibraryA("dsound.dll");
    if (!s_ds.library)
        return 0;
    auto create = reinterpret_cast<win::DirectSoundCreate8Proc>(
        win::GetProcAddress(s_ds.library, "DirectSoundCreate8"));
    if (!create || create(nullptr, &s_ds.dsound, nullptr) < 0 || !s_ds.dsound)
        return 0;
    s_ds.descriptorBytes = win::DSBUFFERDESC_BYTES;

    DWORD config = 0;
    s_ds.dsound->GetSpeakerConfig(&config);
    s_ds.speakerMode = SpeakerModeOf(config);
    if (s_ds.forceStereo)
        s_ds.dsound->SetSpeakerConfig(win::DSSPEAKER_STEREO);

    bool priority = s_ds.dsound->SetCooperativeLevel(window, win::DSSCL_PRIORITY) >= 0;
    if (!priority)
        s_ds.dsound->SetCooperativeLevel(window, win::DSSCL_NORMAL);

    win::DSBUFFERDESC desc{s_ds.descriptorBytes,
                           win::DSBCAPS_PRIMARYBUFFER | win::DSBCAPS_CTRL3D,
                           0,
                           0,
                           nullptr,
                           {}};
    if (CreateBuffer(&desc, &s_ds.primary) < 0 || !s_ds.primary) {
        s_ds.primary = nullptr;
        desc = win::DSBUFFERDESC{s_ds.descriptorBytes, win::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr,
                                 {}};
        if (CreateBuffer(&desc, &s_ds.primary) < 0 || !s_ds.primary) {
            s_ds.primary = nullptr;
            return 0;
        }
    } else if (s_ds.primary->QueryInterface(win::IID_IDirectSound3DListener,
                                            reinterpret_cast<void**>(&s_ds.listener)) < 0) {
        s_ds.listener = nullptr;
    }
    if (s_ds.listener) {
        s_ds.listener->SetDistanceFactor(kDistanceFactor, win::DS3D_DEFERRED);
        s_ds.listener->SetRolloffFactor(Settings(d)->rolloff, win::DS3D_DEFERRED);
    }
    if (priority) {
        const win::WAVEFORMATEX mix{win::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        s_ds.primary->SetFormat(&mix);
    }
    s_ds.primary->Play(0, 0, win::DSBPLAY_LOOPING);

    s_ds.channels3d = CountHardwareBuffers(true, false);
    s_ds.channels2d = CountHardwareBuffers(false, true);
    CreateEaxBuffer();
    DetectEax();
    s_ds.eaxInUse = std::min({s_ds.eaxDetected, Settings(d)->maxEaxLevel, 3});
    return 1;
}

int Initialize(SndDevice* d) {
    try {
        s_ds.hardwareSounds = 0;
        s_ds.deviceCount = 0;
        win::HWND window = static_cast<win::HWND>(SndGetWindow());
        if (!window)
            return 0;
        return InitializeSteps(d, window);
    } catch (const win::DsFault&) {
        LogMsg(2, "DirectSound initialization exception caught");
        // What failed may be any of them: dropped, not released.
        s_ds.dsound = nullptr;
        s_ds.library = nullptr;
        s_ds.primary = nullptr;
        s_ds.listener = nullptr;
        s_ds.eaxBuffer = nullptr;
        s_ds.eaxProps = nullptr;
        return 0;
    }
}

int LockRegion(SndDevice*, SndBuffer b, uint32_t offset, uint32_t bytes, void** ptr1,
               uint32_t* bytes1, void** ptr2, uint32_t* bytes2) {
    ASSERT_TEXT(b, "dsb");
    IDirectSoundBuffer8* dsb = Dsb(b);
    HRESULT hr = dsb->Lock(offset, bytes, ptr1, bytes1, ptr2, bytes2, 0);
    if (hr == win::DSERR_BUFFERLOST) {
        dsb->Restore();
        hr = dsb->Lock(offset, bytes, ptr1, bytes1, ptr2, bytes2, 0);
    }
    return hr >= 0;
}

void SetVolume(SndDevice*, SndBuffer b, int volume);

void PlaySound(SndDevice* d, const SndInfo* info, const SndWaveFormat* format, SndBuffer b) {
    ASSERT(info && format);
    SetVolume(d, b, info->finalVolume);
    ASSERT_TEXT(b, "dsb");
    IDirectSoundBuffer8* dsb = Dsb(b);
    if (info->flags & SND_FLAG_PAN)
        dsb->SetPan(win::LONG(info->pan * 20000.0f * 0.5f));
    if (info->flags & SND_FLAG_PITCH)
        dsb->SetFrequency(DWORD(float(format->samplesPerSec) * info->pitch));
    if (!s_ds.lost && (info->flags & SND_FLAG_3D) && s_ds.listener) {
        IDirectSound3DBuffer* b3d = nullptr;
        if (dsb->QueryInterface(win::IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)) >=
                0 &&
            b3d) {
            const SndDsDevice* st = Settings(d);
            const float dist =
                (info->flags & SND_FLAG_DISTANCE) ? info->distance : st->defaultDistance;
            b3d->SetMinDistance(dist * st->minDistanceFactor, win::DS3D_DEFERRED);
            b3d->SetMaxDistance(dist * st->maxDistanceFactor, win::DS3D_DEFERRED);
            b3d->SetPosition(info->position[0], info->position[1], info->position[2],
                             win::DS3D_DEFERRED);
            b3d->Release();
        }
    }
    const HRESULT hr = dsb->Play(0, 0, SndFlagsLoop(info->flags) ? win::DSBPLAY_LOOPING : 0);
    CheckNoDriver(hr);
}

int IsSoundPlaying(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "dsb");
    DWORD status = 0;
    const HRESULT hr = Dsb(b)->GetStatus(&status);
    if (hr == win::DSERR_NODRIVER) {
        s_ds.lost = 1;
        return 0;
    }
    return hr >= 0 && (status & win::DSBSTATUS_PLAYING);
}

void ReleaseSound(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "dsb");
    IDirectSoundBuffer8* dsb = Dsb(b);
    win::DSBCAPS caps{sizeof(win::DSBCAPS), 0, 0, 0, 0};
    dsb->GetCaps(&caps);
    if (dsb->Release() == 0 && (caps.dwFlags & win::DSBCAPS_LOCHARDWARE))
        s_ds.hardwareSounds.fetch_sub(1);
}

void SetEaxLevel(SndDevice* d, int level) {
    Settings(d)->maxEaxLevel = level;
}
void SetMaxHardwareSounds(SndDevice* d, int count) {
    Settings(d)->maxHardwareSounds = count;
}
void SetForceStereo(SndDevice*, int on) {
    s_ds.forceStereo = on;
}

void SetListenerParams(SndDevice* d, float rolloff, float minFactor, float maxFactor,
                       float defaultDistance) {
    SndDsDevice* st = Settings(d);
    st->rolloff = rolloff;
    st->minDistanceFactor = minFactor;
    st->maxDistanceFactor = maxFactor;
    st->defaultDistance = defaultDistance;
    if (s_ds.listener)
        s_ds.listener->SetRolloffFactor(rolloff, win::DS3D_IMMEDIATE);
}

void ClearDeviceLost(SndDevice*) {
    s_ds.lost = 0;
}

void EndLoop(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->Play(0, 0, 0);
}

void Update(SndDevice*) {}

void SetFrequency(SndDevice*, SndBuffer b, uint32_t rate) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->SetFrequency(rate);
}

void UpdateListener(SndDevice*, const float position[3], const float facing[3]) {
    if (!s_ds.listener)
        return;
    s_ds.listener->SetPosition(position[0], position[1], position[2], win::DS3D_DEFERRED);
    s_ds.listener->SetOrientation(facing[0], facing[1], facing[2], 0, 0, -1, win::DS3D_DEFERRED);
    try {
        s_ds.listener->CommitDeferredSettings();
    } catch (const win::DsFault&) {
        if (++s_ds.listenerFaults >= 2) {
            s_ds.lost = 1;
            LogMsg(2, "DsDevice::UpdateListener(): Unhandled exception in "
                      "CommitDeferredSettings().");
        }
    }
}

void SetEnvironment(SndDevice*, const SndEnvironment*) {}

void SetPan(SndDevice*, SndBuffer b, float pan) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->SetPan(win::LONG(pan * 10000.0f));
}

void SetSoundPosition(SndDevice*, SndBuffer b, const float position[3]) {
    ASSERT_TEXT(b, "dsb");
    if (!s_ds.listener)
        return;
    IDirectSound3DBuffer* b3d = nullptr;
    if (Dsb(b)->QueryInterface(win::IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)) < 0 ||
        !b3d)
        return;
    b3d->SetPosition(position[0], position[1], position[2], win::DS3D_DEFERRED);
    b3d->Release();
}

void SetSoundEnvironment(SndDevice*, SndBuffer, const SndSoundEnvironment*) {}

void SetVolume(SndDevice*, SndBuffer b, int volume) {
    ASSERT_TEXT(volume <= win::DSBVOLUME_MAX, "volume <= DSBVOLUME_MAX");
    if (volume < win::DSBVOLUME_MIN)
        volume = win::DSBVOLUME_MIN;
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->SetVolume(volume);
}

void UnlockSound(SndDevice*, SndBuffer b, void* ptr1, uint32_t bytes1, void* ptr2,
                 uint32_t bytes2) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->Unlock(ptr1, bytes1, ptr2, bytes2);
}

constexpr SndDeviceOps kOps = {
    AddRefSound,   CreateSound,       Shutdown,         DuplicateSound,
    IsDeviceLost,  GetHardwareSoundCount, GetDeviceName, GetEaxLevel,
    Get2dChannels, Get3dChannels,     GetPlayPosition,  GetSpeakerMode,
    GetVendorName, Initialize,        LockRegion,       PlaySound,
    IsSoundPlaying, ReleaseSound,     SetEaxLevel,      SetMaxHardwareSounds,
    SetForceStereo, SetListenerParams, ClearDeviceLost, EndLoop,
    Update,        SetFrequency,      UpdateListener,   SetEnvironment,
    SetPan,        SetSoundPosition,  SetSoundEnvironment, SetVolume,
    UnlockSound,
};

SndDsDevice s_device{{&kOps}};

}  // namespace dsdev

SndDevice* SndGetDsDevice() {
    return &dsdev::s_device.device;
}

void SndDsResetModule() {
    dsdev::Module& m = dsdev::s_ds;
    m.~Module();
    new (&m) dsdev::Module;
    dsdev::s_device = SndDsDevice{{&dsdev::kOps}};
}

SndDsState SndDsGetState() {
    const dsdev::Module& m = dsdev::s_ds;
    return SndDsState{m.library != nullptr, m.dsound != nullptr, m.primary != nullptr,
                      m.listener != nullptr, m.eaxBuffer != nullptr, m.descriptorBytes,
                      m.eaxInUse,           m.forceStereo,        m.listenerFaults};
}
