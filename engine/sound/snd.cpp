#include "engine/sound/snd.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

SndState s_state;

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
uint32_t SndPlay(const char16_t* fileName, uint32_t flags) {
    ASSERT(fileName);
    ++s_state.plays;
    s_state.lastPlayFlags = flags;
    unsigned i = 0;
    for (; i + 1 < std::size(s_state.lastPlay) && fileName[i]; ++i)
        s_state.lastPlay[i] = fileName[i];
    s_state.lastPlay[i] = 0;
    return 0;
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
}
