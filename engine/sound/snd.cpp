#include "engine/sound/snd.h"

#include <iterator>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

SndState s_state;
std::vector<SndTestSound> s_sounds;  // handle n is entry n - 1
bool s_playFails = false;

SndTestSound* SndFind(HSound sound) {
    return sound && sound <= s_sounds.size() ? &s_sounds[sound - 1] : nullptr;
}

HSound SndStart(const char16_t* fileName, uint32_t flags, const float* position, float value) {
    ASSERT(fileName);
    ++s_state.plays;
    s_state.lastPlayFlags = flags;
    unsigned i = 0;
    for (; i + 1 < std::size(s_state.lastPlay) && fileName[i]; ++i)
        s_state.lastPlay[i] = fileName[i];
    s_state.lastPlay[i] = 0;
    if (s_playFails)
        return 0;
    SndTestSound sound{};
    for (i = 0; i + 1 < std::size(sound.name) && fileName[i]; ++i)
        sound.name[i] = fileName[i];
    sound.flags = flags;
    for (unsigned k = 0; position && k < 3; ++k)
        sound.position[k] = position[k];
    sound.value = value;
    sound.volume = 1.0f;
    sound.live = true;
    s_sounds.push_back(sound);
    return HSound(s_sounds.size());
}

}  // namespace

void SndSetAppActive(int active) {
    s_state.appActive = active;
}
void SndSetWindow(void* window) {
    s_state.window = window;
}
void SndSetMasterVolume(float volume) {
    s_state.masterVolume = volume;
}
void SndSetTypeVolume(unsigned type, float volume) {
    ASSERT(type < SND_TYPES);
    s_state.typeVolume[type] = volume;
}
void SndSetPreset(unsigned preset) {
    s_state.preset = preset;
}
void SndSetForceQuad(int on) {
    s_state.forceQuad = on;
}
void SndSetHardwareMode(int on) {
    s_state.hardwareMode = on;
}
void SndSetEnvironmentEnabled(int on) {
    s_state.environment = on;
}
void SndSetPlayInBackground(int on) {
    s_state.playInBackground = on;
}
void SndSetDevicePref(unsigned pref) {
    ASSERT(pref <= SND_DEVICE_NONE);
    s_state.devicePref = pref;
}
void SndSetParam(uint32_t key, uint32_t value) {
    ++s_state.paramCount;
    s_state.lastParamKey = key;
    s_state.lastParamValue = value;
}
void SndLoadCategoryProfile(uint32_t fileId) {
    s_state.categoryProfile = fileId;
}
void SndLoadEnvironmentProfile(uint32_t fileId) {
    s_state.environmentProfile = fileId;
}
void SndInitialize(uint32_t) {
    s_state.initialized = true;
}
void SndShutdown() {
    s_state.initialized = false;
}
void SndUpdate() {
    ++s_state.updates;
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
    SndTestSound* s = SndFind(sound);
    if (!s || !s->live)
        return 0;
    for (unsigned k = 0; k < 3; ++k)
        s->position[k] = position[k];
    ++s->positions;
    return 1;
}
void SndSetScriptVar(HSound sound, uint32_t variable, float value) {
    SndTestSound* s = SndFind(sound);
    if (s && s->live && s->varCount < std::size(s->varIds)) {
        s->varIds[s->varCount] = variable;
        s->varValues[s->varCount++] = value;
    }
}
void SndSetVolume(HSound sound, float volume) {
    if (SndTestSound* s = SndFind(sound); s && s->live)
        s->volume = volume;
}
void SndStop(HSound sound, uint32_t fadeMs) {
    if (SndTestSound* s = SndFind(sound); s && s->live) {
        s->live = false;
        s->stopFadeMs = fadeMs;
    }
}

bool SndIsPlaying(HSound sound) {
    const SndTestSound* s = SndFind(sound);
    return s && s->live;
}
float SndGetAmplitude(HSound sound) {
    const SndTestSound* s = SndFind(sound);
    return s && s->live ? s->amplitude : 0;
}
void SndDetach(HSound sound) {
    if (SndTestSound* s = SndFind(sound))
        s->detached = true;
}

void SndStopAll(uint32_t fadeMs) {
    ++s_state.stopAlls;
    s_state.lastStopFadeMs = fadeMs;
}
void SndSetListener(const float position[3], const float facing[3]) {
    for (unsigned i = 0; i < 3; ++i) {
        s_state.listener[i] = position[i];
        s_state.listenerFacing[i] = facing[i];
    }
}
void SndSetMapId(uint32_t mapId) {
    s_state.mapId = mapId;
}
void SndSetMusicState(uint32_t mode, uint32_t id) {
    s_state.musicMode = mode;
    s_state.musicId = id;
}

const SndState& SndGetState() {
    return s_state;
}
void SndTestReset() {
    s_state = SndState{};
    s_sounds.clear();
    s_playFails = false;
}
const SndTestSound* SndTestGetSound(HSound sound) {
    return SndFind(sound);
}
void SndTestSetPlayFails(bool fail) {
    s_playFails = fail;
}
void SndTestKill(HSound sound) {
    if (SndTestSound* s = SndFind(sound))
        s->live = false;
}
void SndTestSetAmplitude(HSound sound, float amplitude) {
    if (SndTestSound* s = SndFind(sound))
        s->amplitude = amplitude;
}
