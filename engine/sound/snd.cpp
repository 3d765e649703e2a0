#include "engine/sound/snd.h"

#include <iterator>

#include "engine/sound/sndpriv.h"

#include "base/os/win32/exe/errdump/errassert.h"

SndNullDevice g_sndNull;

SndNullSound* SndFind(HSound sound) {
    std::vector<SndNullSound>& sounds = g_sndNull.sounds;
    return sound && sound <= sounds.size() ? &sounds[sound - 1] : nullptr;
}

namespace {

HSound SndStart(const char16_t* fileName, uint32_t flags, const float* position, float value) {
    ASSERT(fileName);
    ++g_sndNull.state.plays;
    g_sndNull.state.lastPlayFlags = flags;
    unsigned i = 0;
    for (; i + 1 < std::size(g_sndNull.state.lastPlay) && fileName[i]; ++i)
        g_sndNull.state.lastPlay[i] = fileName[i];
    g_sndNull.state.lastPlay[i] = 0;
    if (g_sndNull.playFails)
        return 0;
    SndNullSound sound{};
    for (i = 0; i + 1 < std::size(sound.name) && fileName[i]; ++i)
        sound.name[i] = fileName[i];
    sound.flags = flags;
    for (unsigned k = 0; position && k < 3; ++k)
        sound.position[k] = position[k];
    sound.value = value;
    sound.volume = 1.0f;
    sound.live = true;
    g_sndNull.sounds.push_back(sound);
    return HSound(g_sndNull.sounds.size());
}

}  // namespace

void SndSetAppActive(int active) {
    g_sndNull.state.appActive = active;
}
void SndSetWindow(void* window) {
    g_sndNull.state.window = window;
}
void SndSetMasterVolume(float volume) {
    g_sndNull.state.masterVolume = volume;
}
void SndSetTypeVolume(unsigned type, float volume) {
    ASSERT(type < SND_TYPES);
    g_sndNull.state.typeVolume[type] = volume;
}
void SndSetPreset(unsigned preset) {
    g_sndNull.state.preset = preset;
}
unsigned SndGetPreset() {
    return g_sndNull.state.preset;
}
void SndSetForceQuad(int on) {
    g_sndNull.state.forceQuad = on;
}
void SndSetHardwareMode(int on) {
    g_sndNull.state.hardwareMode = on;
}
void SndSetEnvironmentEnabled(int on) {
    g_sndNull.state.environment = on;
}
void SndSetPlayInBackground(int on) {
    g_sndNull.state.playInBackground = on;
}
void SndSetDevicePref(unsigned pref) {
    ASSERT(pref <= SND_DEVICE_NONE);
    g_sndNull.state.devicePref = pref;
}
void SndSetParam(uint32_t key, uint32_t value) {
    ++g_sndNull.state.paramCount;
    g_sndNull.state.lastParamKey = key;
    g_sndNull.state.lastParamValue = value;
    for (auto& param : g_sndNull.params)
        if (param.first == key) {
            param.second = value;
            return;
        }
    g_sndNull.params.push_back({key, value});
}
void SndLoadCategoryProfile(uint32_t fileId) {
    g_sndNull.state.categoryProfile = fileId;
}
void SndLoadEnvironmentProfile(uint32_t fileId) {
    g_sndNull.state.environmentProfile = fileId;
}
void SndInitialize(uint32_t) {
    g_sndNull.state.initialized = true;
}
void SndShutdown() {
    g_sndNull.state.initialized = false;
}
void SndUpdate() {
    ++g_sndNull.state.updates;
    // A callback may remove itself or another: walk a copy.
    const std::vector<SndNullCallback> callbacks = g_sndNull.callbacks;
    for (const SndNullCallback& c : callbacks)
        c.function(c.value);
}
void SndAddCallback(SndCallback function, uint32_t id, uintptr_t value) {
    ASSERT(function);
    SndRemoveCallback(id);
    g_sndNull.callbacks.push_back({function, id, value});
}
void SndRemoveCallback(uint32_t id) {
    std::erase_if(g_sndNull.callbacks, [id](const SndNullCallback& c) { return c.id == id; });
}
HSound SndPlay(const char16_t* fileName, uint32_t flags) {
    ASSERT(!(flags & 0xF0001F80));
    return SndStart(fileName, flags, nullptr, 0);
}
HSound SndPlay3d(const char16_t* fileName, uint32_t flags, const float position[3], float value) {
    ASSERT(position);
    return SndStart(fileName, flags, position, value);
}
int SndSetPosition(HSound sound, const float position[3]) {
    SndNullSound* s = SndFind(sound);
    if (!s || !s->live)
        return 0;
    for (unsigned k = 0; k < 3; ++k)
        s->position[k] = position[k];
    ++s->positions;
    return 1;
}
void SndSetScriptVar(HSound sound, uint32_t variable, float value) {
    SndNullSound* s = SndFind(sound);
    if (s && s->live && s->varCount < std::size(s->varIds)) {
        s->varIds[s->varCount] = variable;
        s->varValues[s->varCount++] = value;
    }
}
void SndSetVolume(HSound sound, float volume) {
    if (SndNullSound* s = SndFind(sound); s && s->live)
        s->volume = volume;
}
void SndStop(HSound sound, uint32_t fadeMs) {
    if (SndNullSound* s = SndFind(sound); s && s->live) {
        s->live = false;
        s->stopFadeMs = fadeMs;
    }
}

bool SndIsPlaying(HSound sound) {
    const SndNullSound* s = SndFind(sound);
    return s && s->live;
}
float SndGetAmplitude(HSound sound) {
    const SndNullSound* s = SndFind(sound);
    return s && s->live ? s->amplitude : 0;
}
void SndDetach(HSound sound) {
    if (SndNullSound* s = SndFind(sound))
        s->detached = true;
}

void SndStopAll(uint32_t fadeMs) {
    ++g_sndNull.state.stopAlls;
    g_sndNull.state.lastStopFadeMs = fadeMs;
}
void SndSetListener(const float position[3], const float facing[3]) {
    for (unsigned i = 0; i < 3; ++i) {
        g_sndNull.state.listener[i] = position[i];
        g_sndNull.state.listenerFacing[i] = facing[i];
    }
}
void SndSetMapId(uint32_t mapId) {
    g_sndNull.state.mapId = mapId;
}
void SndSetMusicState(uint32_t mode, uint32_t id) {
    g_sndNull.state.musicMode = mode;
    g_sndNull.state.musicId = id;
}
uint32_t SndGetMusicMode() {
    return g_sndNull.state.musicMode;
}
