// The null sound device's read-backs and fault switches (sndtest.h).
#include "engine/sound/sndtest.h"

const SndState& SndGetState() {
    return g_sndNull.state;
}
void SndTestReset() {
    g_sndNull = SndNullDevice{};
}
const SndNullSound* SndTestGetSound(HSound sound) {
    return SndFind(sound);
}
void SndTestSetPlayFails(bool fail) {
    g_sndNull.playFails = fail;
}
void SndTestKill(HSound sound) {
    if (SndNullSound* s = SndFind(sound))
        s->live = false;
}
void SndTestSetAmplitude(HSound sound, float amplitude) {
    if (SndNullSound* s = SndFind(sound))
        s->amplitude = amplitude;
}
bool SndTestGetParam(uint32_t key, uint32_t* value) {
    for (const auto& param : g_sndNull.params)
        if (param.first == key) {
            *value = param.second;
            return true;
        }
    return false;
}
