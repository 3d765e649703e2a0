// The sound engine's read-backs, clock and recording device (sndtest.h).
#include "engine/sound/sndtest.h"

#include <cstring>
#include <new>

namespace {

uint32_t s_testNow;
SndState s_testState;
SndRecDevice s_rec;

uint32_t SndTestClock() {
    return s_testNow;
}

SndRecDevice* Rec(SndDevice* d) {
    return reinterpret_cast<SndRecDevice*>(d);
}
SndDevice* Mute() {
    return &g_sndDeviceMute;
}
void Note(SndDevice* d, const char* name) {
    Rec(d)->calls.emplace_back(name);
}

const SndDeviceOps s_recOps = {
    [](SndDevice* d, SndBuffer b) { Note(d, "AddRefSound"), Mute()->ops->AddRefSound(Mute(), b); },
    [](SndDevice* d, uint32_t flags, const SndWaveFormat* f, uint32_t bytes, const void* data) {
        Note(d, "CreateSound");
        return Mute()->ops->CreateSound(Mute(), flags, f, bytes, data);
    },
    [](SndDevice* d) { Note(d, "Shutdown"), Mute()->ops->Shutdown(Mute()); },
    [](SndDevice* d, SndBuffer b) {
        Note(d, "DuplicateSound");
        return Mute()->ops->DuplicateSound(Mute(), b);
    },
    [](SndDevice* d) { return Note(d, "IsDeviceLost"), Rec(d)->lost; },
    [](SndDevice* d) { return Note(d, "GetHardwareSoundCount"), 0; },
    [](SndDevice* d) { return Note(d, "GetDeviceName"), "Recording Device"; },
    [](SndDevice* d) { return Note(d, "GetEaxLevel"), Rec(d)->eax; },
    [](SndDevice* d) { return Note(d, "Get2dChannels"), Rec(d)->channels2d; },
    [](SndDevice* d) { return Note(d, "Get3dChannels"), Rec(d)->channels3d; },
    [](SndDevice* d, SndBuffer b, uint32_t* p) {
        Note(d, "GetPlayPosition");
        return Mute()->ops->GetPlayPosition(Mute(), b, p);
    },
    [](SndDevice* d) { return Note(d, "GetSpeakerMode"), Rec(d)->speakerMode; },
    [](SndDevice* d) { return Note(d, "GetVendorName"), "Tests"; },
    [](SndDevice* d) { return Note(d, "Initialize"), Rec(d)->initResult; },
    [](SndDevice* d, SndBuffer b, uint32_t o, uint32_t n, void** p1, uint32_t* n1, void** p2,
       uint32_t* n2) {
        Note(d, "LockRegion");
        return Mute()->ops->LockRegion(Mute(), b, o, n, p1, n1, p2, n2);
    },
    [](SndDevice* d, const SndInfo* i, const SndWaveFormat* f, SndBuffer b) {
        Note(d, "PlaySound"), Mute()->ops->PlaySound(Mute(), i, f, b);
    },
    [](SndDevice* d, SndBuffer b) {
        return Note(d, "IsSoundPlaying"), Mute()->ops->IsSoundPlaying(Mute(), b);
    },
    [](SndDevice* d, SndBuffer b) { Note(d, "ReleaseSound"), Mute()->ops->ReleaseSound(Mute(), b); },
    [](SndDevice* d, int) { Note(d, "SetEaxLevel"); },
    [](SndDevice* d, int) { Note(d, "SetMaxHardwareSounds"); },
    [](SndDevice* d, int) { Note(d, "SetForceStereo"); },
    [](SndDevice* d, float, float, float, float) { Note(d, "SetListenerParams"); },
    [](SndDevice* d) { Note(d, "ClearDeviceLost"), Rec(d)->lost = 0; },
    [](SndDevice* d, SndBuffer b) { Note(d, "EndLoop"), Mute()->ops->EndLoop(Mute(), b); },
    [](SndDevice* d) { Note(d, "Update"); },
    [](SndDevice* d, SndBuffer, uint32_t) { Note(d, "SetFrequency"); },
    [](SndDevice* d, const float* p, const float* f) {
        Note(d, "UpdateListener"), Mute()->ops->UpdateListener(Mute(), p, f);
    },
    [](SndDevice* d, const SndEnvironment*) { Note(d, "SetEnvironment"); },
    [](SndDevice* d, SndBuffer, float) { Note(d, "SetPan"); },
    [](SndDevice* d, SndBuffer, const float*) { Note(d, "SetSoundPosition"); },
    [](SndDevice* d, SndBuffer, const SndSoundEnvironment*) { Note(d, "SetSoundEnvironment"); },
    [](SndDevice* d, SndBuffer, int) { Note(d, "SetVolume"); },
    [](SndDevice* d, SndBuffer b, void* p1, uint32_t n1, void* p2, uint32_t n2) {
        Note(d, "UnlockSound"), Mute()->ops->UnlockSound(Mute(), b, p1, n1, p2, n2);
    },
};

void ResetEngine() {
    if (!SndIsNullDevice())
        SndShutdown();
    SndResetModule();
    g_sndDeviceKit = &g_sndDeviceNull;
    g_sndDeviceDsound = &g_sndDeviceNull;
    s_testNow = 0;
    g_sndClock = SndTestClock;
}

}  // namespace

const SndState& SndGetState() {
    SndState& st = s_testState;
    st = SndState{};
    st.initialized = !SndIsNullDevice();
    st.window = SndGetWindow();
    st.preset = SndGetPreset();
    st.categoryProfile = SndGetCategoryProfileId();
    st.environmentProfile = SndGetEnvironmentProfileId();
    st.appActive = g_snd.appActive;
    st.devicePref = g_snd.devicePref;
    std::memcpy(st.listener, g_snd.listener, sizeof st.listener);
    std::memcpy(st.listenerFacing, g_snd.facing, sizeof st.listenerFacing);
    const SndSounds& all = g_sndSounds;
    st.updates = all.updates;
    st.plays = all.plays;
    st.lastPlayFlags = all.lastPlayFlags;
    std::memcpy(st.lastPlay, all.lastPlay, sizeof st.lastPlay);
    return st;
}

void SndTestResetStopped() {
    ResetEngine();
}

void SndTestReset() {
    ResetEngine();
    SndSetDevicePref(SND_DEVICE_MUTE);
    SndInitialize(1);
}

void SndTestSetTime(uint32_t ms) {
    s_testNow = ms;
}
void SndTestAdvance(uint32_t ms) {
    s_testNow += ms;
}

float SndTestGetHeadroom() {
    return g_snd.headroom;
}
uint32_t SndTestGetVoiceLimit() {
    return g_snd.voiceLimit;
}

const SndNullSound* SndTestGetSound(HSound sound) {
    return sound && sound <= g_sndSounds.sounds.size() ? &g_sndSounds.sounds[sound - 1] : nullptr;
}
const std::vector<SndNullSound>& SndTestGetSounds() {
    return g_sndSounds.sounds;
}
void SndTestSetPlayFails(bool fail) {
    g_sndSounds.playFails = fail;
}
void SndTestKill(HSound sound) {
    if (SndNullSound* s = SndFind(sound); s && s->live) {
        s->live = false;
        --g_sndSounds.live;
    }
}
void SndTestSetAmplitude(HSound sound, float amplitude) {
    if (SndNullSound* s = SndFind(sound))
        s->amplitude = amplitude;
}
bool SndTestGetParam(uint32_t key, uint32_t* value) {
    const auto it = g_snd.values.find(key);
    if (it == g_snd.values.end())
        return false;
    *value = uint32_t(it->second);
    return true;
}

SndRecDevice* SndTestRecDevice() {
    s_rec.~SndRecDevice();
    new (&s_rec) SndRecDevice;
    s_rec.device.ops = &s_recOps;
    return &s_rec;
}
void SndTestSetKitDevice(SndDevice* device) {
    g_sndDeviceKit = device ? device : &g_sndDeviceNull;
}
void SndTestSetDsoundDevice(SndDevice* device) {
    g_sndDeviceDsound = device ? device : &g_sndDeviceNull;
}
