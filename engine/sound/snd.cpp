// The sound system's main module: the engine's global state and the free
// functions the game calls.
//
// State (one instance, game thread): the current device and the choice
// that picks it; the option words (hardware mode, force stereo,
// environment, play in background, application active); the hardware
// class and voice limit derived from the device; the quality preset and
// its live row; the five types' volumes (s_volume) and ramped levels; the
// listener; the engine clock (now, the capped elapsed time, and when the
// last update, 3-D update and type-level step ran); the keyed values; the
// callbacks; the scripts' random generator.
//
// The clock: SndUpdate takes now from g_sndClock once per frame and caps a
// frame's elapsed time at 200 ms, so a stall does not throw ramps, buffers
// and headroom forward.
//
// 3-D update moments: positions, the listener and voices are handed to the
// device only at these. The flag asking for one is set by SndSet3dParams,
// by SndInitialize, and by the update itself when the preset's 3-D
// interval has passed (the software interval on a device of hardware
// class 2, where a preset below 2 also drops a request made early); the
// moment comes at the first update that has both the request and a
// listener set since the last one.
//
// Volumes: every level is in hundredths of a decibel. A sound's final
// level is its type's ramped level + the type's volume + its own and its
// envelope's volume, within -10000..0 (SndComputeFinalVolume).
//
// Keyed values: the game's own SndSetParam always stores. Scripts come
// from downloaded files, so the keys they may create are bounded (4096):
// past that a new key is logged once and ignored.
//
// Plays: every play takes the next play number; one with a handle gets a
// handle record under it (sndobject.h). On a running device the sound
// cache makes the sound object on the file's entry (sndcache.h).
#include "engine/sound/snd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/sound/kit/sndkit.h"
#include "engine/sound/sndcache.h"
#include "engine/sound/sndcategory.h"
#include "engine/sound/snddecode.h"
#include "engine/sound/snddevice.h"
#include "engine/sound/sndenv.h"
#include "engine/sound/sndmusic.h"
#include "engine/sound/sndmusiclib.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndpriv.h"
#include "engine/sound/sndscript.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "base/rtl/time.h"

namespace {

constexpr SndSettings kPresets[SND_NUM_PRESETS] = {
    {6, 80, 200, 100, 4, 1296.0f, 0.970296f},
    {8, 60, 150, 50, 6, 900.0f, 0.974370f},
    {10, 40, 100, 0, 8, 576.0f, 0.978148f},
    {12, 30, 50, 0, 10, 324.0f, 0.981627f},
    {14, 20, 25, 0, 12, 144.0f, 0.984808f},
};
constexpr uint32_t kPresetVoices[SND_NUM_PRESETS] = {28, 36, 44, 60, 92};

constexpr uint32_t SND_MAX_ELAPSED_MS = 200;
constexpr int SND_HARDWARE_2D_CHANNELS = 28;
constexpr int SND_ENOUGH_3D_CHANNELS = 15;

SndEngine& s = g_snd;

uint32_t ClockNow() {
    return g_sndClock();
}

}  // namespace

// The step of a type level's ramp at now.
void SndStepLevel(SndTypeLevel* t, uint32_t now) {
    if (int32_t(now - t->rampEnd) <= 0 && int32_t(t->rampStart - t->rampEnd) < 0) {
        const uint32_t span = std::max(t->rampEnd - t->rampStart, 1u);
        const float f = float(now - t->rampStart) / float(span);
        const float scale = std::clamp(t->startScale + f * (t->targetScale - t->startScale),
                                       0.0f, 1.0f);
        t->level = SndVolumeToDevice(std::clamp(t->masterScale * scale, 0.0f, 1.0f));
    } else {
        t->level = SndVolumeToDevice(std::clamp(t->targetScale * t->masterScale, 0.0f, 1.0f));
        t->active = 0;
    }
}

namespace {

void ComputeHardwareClass() {
    if (!s.hardwareMode) {
        s.hardwareClass = 2;
        SndSetEnvironmentEnabled(0);
    } else {
        s.hardwareClass = s.device->ops->Get2dChannels(s.device) >= SND_HARDWARE_2D_CHANNELS
                              ? 0
                              : 1;
    }
}

void ComputeVoiceLimit() {
    switch (s.hardwareClass) {
        case 0:
            s.voiceLimit = std::min<uint32_t>(
                uint32_t(std::max(s.device->ops->Get3dChannels(s.device), 0)),
                kPresetVoices[s.preset]);
            break;
        case 1:
            s.voiceLimit = kPresetVoices[0];
            break;
        default:
            s.voiceLimit = kPresetVoices[s.preset];
            break;
    }
}

// The start shared by SndInitialize and SndReinitialize once the device is
// chosen; false when it failed and the engine was shut down.
bool StartDevice(const char* failure, const char* threadFailure) {
    s.device->ops->SetForceStereo(s.device, s.forceStereo);
    if (!s.device->ops->Initialize(s.device)) {
        LogMsg(2, "%s", failure);
        SndShutdown();
        return false;
    }
    if (!SndDecodeThreadStart()) {
        LogMsg(2, "%s", threadFailure);
        SndShutdown();
        return false;
    }
    return true;
}

void ListenerAtOrigin() {
    SndSet3dParams(1.0f, 0.3f, 100.0f, 1080.0f);
    const float origin[3] = {0, 0, 0}, ahead[3] = {0, 1, 0};
    SndSetListener(origin, ahead);
    s.update3d = 1;
}

void StoreParam(uint32_t key, int32_t value) {
    s.values[key] = value;
}

// The play routine behind SndPlay, SndPlay3d and SndPlayInfo.
HSound PlayCommon(const char16_t* fileName, SndInfo* info) {
    ASSERT_TEXT(fileName, "filename");
    const HSound id = SndHandleTakeId();
    CSoundHandle* handle = nullptr;
    if (info->flags & SND_FLAG_NO_HANDLE) {
        ASSERT_TEXT((info->flags & SND_FLAG_LOOPING) == 0, "(info.flags & SND_FLAG_LOOPING) == 0");
        info->flags |= SND_FLAG_NO_HANDLE_INTERNAL;
    } else {
        handle = SndHandleCreate(id);
    }
    const HSound result = handle ? id : 0;
    if (s.device == &g_sndDeviceNull)
        return result;
    if (info->distance == 0)
        info->flags &= ~SND_FLAG_DISTANCE;
    if ((info->flags & SND_FLAG_PAN) && (info->flags & SND_FLAG_3D))
        info->flags &= ~SND_FLAG_3D;
    SndCachePlay(fileName, handle, info->flags, info);
    return result;
}

}  // namespace

SndEngine g_snd;
uint32_t (*g_sndClock)() = TimeGetMs;
SndDevice* g_sndDeviceKit = &g_sndKitDevice;
SndDevice* g_sndDeviceDsound = SndGetDsDevice();

uint32_t SndGetNowMs() {
    return s.now;
}
uint32_t SndGetElapsedMs() {
    return s.elapsed;
}

void SndResetModule() {
    SndSoundResetModule();
    SndMusicDestroyAll();
    g_sndMusic = SndMusicState{};
    SndDecodeThreadStop();
    SndCacheDestroyAll();
    SndCategoryResetModule();
    SndEnvironmentResetModule();
    s = SndEngine{};
}

// ---- Life and device ---------------------------------------------------------

void SndSetWindow(void* window) {
    s.window = window;
}
void* SndGetWindow() {
    return s.window;
}
void SndSetDevicePref(unsigned pref) {
    s.devicePref = pref;
}

void SndInitialize(uint32_t seed) {
    // A start on a running engine keeps one decode thread.
    SndDecodeThreadStop();
    s.now = ClockNow();
    SndSetParam(SND_PARAM_DEV, 0);
    s.random.Init(seed ? seed : RandomUnsigned());
    SndCacheSetBudget();
    for (unsigned type = 0; type < SND_NUM_TYPES; ++type)
        SndSetTypeScale(type, 1.0f, 0);

    switch (s.devicePref) {
        case SND_DEVICE_DEFAULT:
            s.device = s.hardwareClass != 2 ? g_sndDeviceDsound : g_sndDeviceKit;
            break;
        case SND_DEVICE_ALT:
            s.device = g_sndDeviceKit;
            break;
        case SND_DEVICE_DSOUND:
            s.device = g_sndDeviceDsound;
            break;
        case SND_DEVICE_MUTE:
            s.device = &g_sndDeviceMute;
            break;
        case SND_DEVICE_NONE:
            s.device = &g_sndDeviceNull;
            return;
        default:
            break;  // the current device stays
    }
    if (!StartDevice("Sound failed to init", "Sound decode thread failed to init"))
        return;
    ComputeHardwareClass();
    ComputeVoiceLimit();
    ListenerAtOrigin();
    // Asked in this order (an argument list would leave it to the compiler).
    SndDevice* d = s.device;
    const char* name = d->ops->GetDeviceName(d);
    const char* vendor = d->ops->GetVendorName(d);
    const unsigned channels2d = unsigned(d->ops->Get2dChannels(d));
    const unsigned channels3d = unsigned(d->ops->Get3dChannels(d));
    const unsigned eax = unsigned(d->ops->GetEaxLevel(d));
    OsSetSoundDeviceInfo(name, vendor, channels2d, channels3d, eax);
    SndSetParam(SND_PARAM_MUSIC_MODE, 0);
    SndSetParam(SND_PARAM_MUSIC_ID, 0);
    SndSetParam(SND_PARAM_MUSIC_PARAM, 0);
}

void SndReinitialize() {
    SndSoundTeardown();
    SndMusicDestroyAll();
    s.device->ops->ClearDeviceLost(s.device);
    SndDecodeThreadStop();
    SndCacheDestroyUnscripted();
    s.device->ops->Shutdown(s.device);
    s.device = s.devicePref == SND_DEVICE_DSOUND || s.hardwareClass != 2 ? g_sndDeviceDsound
                                                                         : g_sndDeviceKit;
    if (!StartDevice("Sound failed to re-initialize",
                     "Sound decode thread failed to re-initialize"))
        return;
    ComputeVoiceLimit();
    ListenerAtOrigin();
}

void SndShutdown() {
    s.callbacks.clear();
    s.values.clear();
    s.scriptKeysLogged = false;
    SndSoundDestroyAll();
    SndMusicDestroyAll();
    s.device->ops->ClearDeviceLost(s.device);
    SndDecodeThreadStop();
    SndCacheDestroyAll();
    ASSERT_TEXT(SndSoundCheckListEmpty(), "!s_checkSnd.Head()");
    s.device->ops->Shutdown(s.device);
    SndEnvironmentFree();
    SndCategoryDestroyAll();
    s.device = &g_sndDeviceNull;
    s.updated = false;
}

void SndUpdate() {
    s.now = ClockNow();
    if (!s.updated) {
        s.updated = true;
        s.lastUpdate = s.lastStep = s.now;
    }
    s.elapsed = std::min(s.now - s.lastUpdate, SND_MAX_ELAPSED_MS);
    SndDecodeCollect();
    SndSoundEndFinished();
    SndCacheFeedPending();
    SndSoundRunSchedule();

    const uint32_t since3d = s.now - s.last3dUpdate;
    if (s.hardwareClass == 2) {
        if (since3d >= s.live.interval3dSoftMs)
            s.update3d = 1;
        else if (s.preset < 2)
            s.update3d = 0;
    } else if (since3d >= s.live.interval3dHardMs) {
        s.update3d = 1;
    }
    SndDevice* d = s.device;
    const bool kit = d == g_sndDeviceKit && d != &g_sndDeviceNull;
    if (kit || (s.update3d && s.listenerSet)) {
        d->ops->UpdateListener(d, s.listener, s.facing);
        SndEnvironmentBlend();
        SndSoundAllocateVoices();
        s.update3d = s.listenerSet = 0;
        s.last3dUpdate = s.now;
    }
    SndSoundStepEnvelopes();
    SndEnvironmentStep();
    SndSoundRefreshOcclusion();
    SndMusicTick();

    if (s.now - s.lastStep >= s.live.stepMs) {
        for (unsigned type = 0; type < SND_NUM_TYPES; ++type) {
            if (!s.levels[type].active)
                continue;
            SndStepLevel(&s.levels[type], s.now);
            SndSoundReapplyType(type);
            SndMusicReapplyType(type);
        }
        s.lastStep = s.now;
    }
    SndCacheTrim();

    const float used = s.voiceLimit ? std::clamp(float(SndGetStat(0)) / float(s.voiceLimit),
                                                 0.0f, 1.0f)
                                    : 1.0f;
    const float target = 1.0f - used;
    const float seconds = float(s.elapsed) / 1000.0f;
    if (target > s.headroom + 0.1f)
        s.headroom += std::min(target - s.headroom, 0.03f) * seconds;
    else if (target < s.headroom - 0.1f)
        s.headroom -= std::min(s.headroom - target, 0.5f) * seconds;
    s.headroom = std::clamp(s.headroom, 0.0f, 1.0f);
    SndCategoryUpdateQuotas();

    d->ops->Update(d);
    if (d->ops->IsDeviceLost(d)) {
        LogMsg(2, "A serious sound error occurred, turning off sound.");
        SndShutdown();
    }
    s.lastUpdate = s.now;
}

SndDevice* SndGetDevice() {
    return s.device;
}
int SndIsNullDevice() {
    return s.device == &g_sndDeviceNull;
}
int SndGetHardwareClass() {
    return s.hardwareClass;
}

// ---- Playing sounds ----------------------------------------------------------

HSound SndPlayInfo(const char16_t* fileName, SndInfo* info) {
    ASSERT(info);
    return PlayCommon(fileName, info);
}

HSound SndPlay(const char16_t* fileName, uint32_t flags) {
    ASSERT_TEXT(!(flags & 0xF0001F80), "! (flags & NOT_ALLOWED)");
    SndInfo info{};
    SndInfoFreeEnvelopes(&info);
    info.flags = flags;
    const HSound sound = PlayCommon(fileName, &info);
    SndInfoFreeEnvelopes(&info);
    return sound;
}

HSound SndPlay3d(const char16_t* fileName, uint32_t flags, const float position[3],
                 float distance) {
    ASSERT_TEXT(!(flags & 0xF0000380), "! (flags & NOT_ALLOWED)");
    ASSERT(position);
    SndInfo info{};
    SndInfoFreeEnvelopes(&info);
    info.flags = flags | SND_FLAG_3D | SND_FLAG_DISTANCE;
    std::memcpy(info.position, position, sizeof info.position);
    info.distance = distance;
    const HSound sound = PlayCommon(fileName, &info);
    SndInfoFreeEnvelopes(&info);
    return sound;
}

void SndStop(HSound sound, uint32_t fadeMs) {
    CSoundImp* s = SndHandleSound(sound);
    if (!s)
        return;
    s->StopScript(fadeMs);
    if (fadeMs && s->GetBuffer())
        SndDecodeFadeOut(s->GetBuffer(), fadeMs, s->GetFinalVolume());
    s->Destroy();
}

void SndStopAll(uint32_t fadeMs) {
    SndMusicStopFade(fadeMs);
    if (fadeMs && !SndIsNullDevice())
        SndSoundFadeAll(fadeMs);
    SndSoundDestroyAll();
}

int SndIsPlaying(HSound sound) {
    return SndHandleSound(sound) != nullptr;
}

void SndSetVolume(HSound sound, float volume) {
    ASSERT(volume >= SND_MIN_VOLUME && volume <= SND_MAX_VOLUME);
    if (CSoundImp* s = SndHandleSound(sound))
        s->SetVolume(volume);
}

int SndSetPosition(HSound sound, const float position[3]) {
    CSoundImp* s = SndHandleSound(sound);
    if (!s)
        return 0;
    s->SetPosition(position);
    return 1;
}

void SndDetach(HSound sound) {
    if (CSoundImp* s = SndHandleSound(sound))
        s->Detach();
}

void SndSetScriptVar(HSound sound, uint32_t variable, float value) {
    CSoundImp* s = SndHandleSound(sound);
    if (s && s->GetScriptContext())
        s->GetScriptContext()->SetValue(variable, value);
}

float SndGetAmplitude(HSound sound) {
    const CSoundImp* s = SndHandleSound(sound);
    return s ? s->GetAmplitude() : 0.0f;
}

// ---- Volumes, presets and options --------------------------------------------

int32_t SndVolumeToDevice(float volume) {
    ASSERT(volume >= 0.0f);
    ASSERT(volume <= 1.0f);
    if (volume < 0.01f)
        return SND_VOLUME_SILENT;
    const int32_t result = int32_t(2000.0 * std::log10(double(volume)));
    ASSERT(result <= 0);
    return result;
}

void SndSetTypeVolume(unsigned type, float volume) {
    ASSERT_TEXT(type < SND_NUM_TYPES, "(unsigned)type < arrsize(s_volume)");
    // A NaN from a corrupt setting is silence, not an assertion.
    volume = volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f;
    const int32_t level = SndVolumeToDevice(volume);
    if (level == s.volume[type])
        return;
    s.volume[type] = level;
    SndSoundReapplyType(type);
    SndMusicReapplyType(type);
}

float SndGetTypeVolume(unsigned type) {
    ASSERT_TEXT(type < SND_NUM_TYPES, "(unsigned)type < arrsize(s_volume)");
    return std::clamp(std::pow(10.0f, float(s.volume[type]) / 2000.0f), 0.0f, 1.0f);
}

void SndSetTypeScale(unsigned type, float scale, uint32_t rampMs) {
    ASSERT_TEXT(type < SND_NUM_TYPES, "type < SND_NUM_TYPES");
    ASSERT_TEXT(scale >= 0.0f && scale <= 1.0f, "scale >= 0.0f && scale <= 1.0f");
    SndTypeLevel& t = s.levels[type];
    const uint32_t now = s.now;
    t.rampStart = now;
    t.rampEnd = now + rampMs;
    t.startScale = std::pow(10.0f, float(t.level) / 2000.0f);
    t.targetScale = scale;
    t.active = 1;
}

int32_t SndGetTypeLevel(unsigned type) {
    ASSERT_TEXT(type < SND_NUM_TYPES, "type < SND_NUM_TYPES");
    return s.levels[type].level + s.volume[type];
}

void SndSetMasterVolume(float volume) {
    volume = volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f;
    for (SndTypeLevel& t : s.levels) {
        t.masterScale = volume;
        t.active = 1;
    }
}

void SndSetPreset(int preset) {
    if (preset == int(s.preset))
        return;
    s.preset = unsigned(std::clamp(preset, 0, int(SND_NUM_PRESETS) - 1));
    s.live = kPresets[s.preset];
    ComputeVoiceLimit();
}

unsigned SndGetPreset() {
    return s.preset;
}

void SndSetHardwareMode(int mode) {
    const bool changed = mode != s.hardwareMode;
    s.hardwareMode = mode;
    ComputeHardwareClass();
    if (changed && !SndIsNullDevice())
        SndReinitialize();
}
int SndGetHardwareMode() {
    return s.hardwareMode;
}

void SndSetForceStereo(int on) {
    const bool changed = on != s.forceStereo;
    s.forceStereo = on;
    if (changed && !SndIsNullDevice())
        SndReinitialize();
}
int SndGetForceStereo() {
    return s.forceStereo;
}

void SndSetEnvironmentEnabled(int on) {
    s.environment = on;
    if (!on)
        SndEnvironmentReset();
}
int SndGetEnvironmentEnabled() {
    return s.environment;
}

void SndSetAppActive(int active) {
    s.appActive = active;
    SndSoundReapplyType(SND_NUM_TYPES);
    SndMusicReapplyType(SND_NUM_TYPES);
}

void SndSetPlayInBackground(int on) {
    s.playInBackground = on;
}
int SndGetPlayInBackground() {
    return s.playInBackground;
}

void SndResetSettings() {
    s.playInBackground = 0;
    SndSetHardwareMode(0);
    SndSetEnvironmentEnabled(0);
    SndSetPreset(2);
    SndSetForceStereo(0);
    for (unsigned type = 0; type < SND_NUM_TYPES; ++type)
        SndSetTypeVolume(type, 0.8f);
}

int SndGetSpeakerMode() {
    return s.device->ops->GetSpeakerMode(s.device);
}
int SndHasEax() {
    return s.device->ops->GetEaxLevel(s.device) != 0;
}
int SndHasEnough3dChannels() {
    return s.device->ops->Get3dChannels(s.device) > SND_ENOUGH_3D_CHANNELS;
}

uint32_t SndGetStat(unsigned index) {
    switch (index) {
        case 0:
            return SndSoundCountQueued() - SndSoundCountStreams();
        case 1:
            return SndSoundCountStreams();
        case 2:
            return SndSoundCountScheduled();
        case 3:
            return SndCacheGetBytes();
        case 4:
            return SndDecodeGetPending();
        default:
            return 0;
    }
}

int32_t SndComputeFinalVolume(const SndInfo& info, const CSndCategory* category) {
    if (!s.appActive && !s.playInBackground)
        return SND_VOLUME_SILENT;
    const unsigned type = info.flags & SND_FLAG_TYPE_MASK;
    ASSERT_TEXT(type < SND_NUM_TYPES, "type < SND_NUM_TYPES");
    // 64 bits: five levels of -10000 each cannot wrap.
    int64_t v = int64_t(s.levels[type].level) + s.volume[type] + info.volume +
                info.envelopeVolume;
    if (category && (info.flags & SND_FLAG_CATEGORY))
        v += category->GetVolume();
    return int32_t(std::clamp<int64_t>(v, SND_VOLUME_SILENT, 0));
}

// ---- 3-D and listener -----------------------------------------------------------

void SndSet3dParams(float rolloff, float minFactor, float maxFactor, float defaultDistance) {
    ASSERT(rolloff >= 0);
    ASSERT(rolloff <= 10);
    s.maxDistanceSq = maxFactor * maxFactor;
    s.maxDefaultDistanceSq = (maxFactor * defaultDistance) * (maxFactor * defaultDistance);
    s.update3d = 1;
    s.device->ops->SetListenerParams(s.device, rolloff, minFactor, maxFactor, defaultDistance);
}

void SndSetListener(const float position[3], const float facing[3]) {
    s.listenerSet = 1;
    float moved = 0, dot = 0;
    for (unsigned i = 0; i < 3; ++i) {
        const float d = position[i] - s.listener[i];
        moved += d * d;
        dot += facing[i] * s.facing[i];
    }
    if (moved > s.live.moveThreshold || std::fabs(dot) < s.live.turnThreshold) {
        std::memcpy(s.listener, position, sizeof s.listener);
        std::memcpy(s.facing, facing, sizeof s.facing);
    }
}

// ---- Keyed values, music and callbacks -------------------------------------------

int32_t SndSetParam(uint32_t key, int32_t value) {
    StoreParam(key, value);
    if (key == SND_PARAM_MUSIC_MODE || key == SND_PARAM_MUSIC_ID || key == SND_PARAM_MUSIC_PARAM)
        SndMusicMirrorParam(key, value);
    return 1;
}

int32_t SndSetParamFromScript(uint32_t key, int32_t value) {
    if (s.values.size() >= SND_SCRIPT_PARAM_KEYS && !s.values.count(key)) {
        if (!s.scriptKeysLogged) {
            s.scriptKeysLogged = true;
            LogMsg(2, "SndSetParam: a script's new key %#x refused, %u keys held", key,
                   unsigned(s.values.size()));
        }
        return 0;
    }
    return SndSetParam(key, value);
}

unsigned SndGetParamCount() {
    return unsigned(s.values.size());
}

int32_t SndGetParam(uint32_t key) {
    const auto it = s.values.find(key);
    return it == s.values.end() ? 0 : it->second;
}

void SndSetMusicState(uint32_t mode, uint32_t id) {
    SndSetParam(SND_PARAM_MUSIC_MODE, int32_t(mode));
    SndSetParam(SND_PARAM_MUSIC_ID, int32_t(id));
}

void SndSetMusicParam(int32_t value) {
    s.musicParam = uint32_t(value);
    SndSetParam(SND_PARAM_MUSIC_PARAM, value);
}

uint32_t SndGetMusicMode() {
    return uint32_t(SndGetParam(SND_PARAM_MUSIC_MODE));
}

void SndAddCallback(SndCallback function, uint32_t id, uintptr_t value) {
    ASSERT_TEXT(function, "fn");
    s.callbacks[id] = SndCallbackRec{function, value};
}

void SndRemoveCallback(uint32_t id) {
    s.callbacks.erase(id);
}

void SndCallCallback(uint32_t id) {
    const auto it = s.callbacks.find(id);
    if (it != s.callbacks.end()) {
        // The function may remove its own record: call from a copy.
        const SndCallbackRec c = it->second;
        c.function(c.value);
    }
}

int SndGetMusicLibraryState() {
    return MusicDllGetState();
}

uint32_t SndGetCategoryProfileId() {
    return s.categoryProfile;
}
uint32_t SndGetEnvironmentProfileId() {
    return s.environmentProfile;
}

void SndSetMapId(uint32_t mapId) {
    s.mapId = mapId;
}
