#include "engine/model/model.h"

#include "base/os/win32/exe/errdump/errassert.h"

int ModelBloatFile(uint32_t fileId, uint32_t bytes, const void* data, void** state) {
    (void)fileId, (void)bytes, (void)data;
    if (state)
        *state = nullptr;
    return 1;
}

namespace {

ModelSettings s_settings;

}  // namespace

void ModelSetKeepCache(int keep) {
    s_settings.keepCache = keep;
}
void ModelDisableImpostors(int on) {
    s_settings.impostorsDisabled += on ? 1 : -1;
    ASSERT_TEXT(s_settings.impostorsDisabled >= 0, "s_impostorsDisabled >= 0");
}
void ModelForceHighDetail(int on) {
    s_settings.highDetail += on ? 1 : -1;
    ASSERT_TEXT(s_settings.highDetail >= 0, "s_highDetail >= 0");
}
void ModelImpostorCacheStart() {
    s_settings.impostorCache = true;
}
void ModelImpostorCacheStop() {
    s_settings.impostorCache = false;
}
void ModelEffectsLoad(uint32_t fileId, const char16_t*) {
    s_settings.effectsFile = fileId;
}
void ModelShutdown() {
    ++s_settings.shutdowns;
}
const ModelSettings& ModelGetSettings() {
    return s_settings;
}
void ModelTestReset() {
    s_settings = ModelSettings{};
}
