// The model system. So far only the expansion hook that the download
// manager calls for every received model file.
#pragma once

#include <cstdint>

// Expands the stored form of a model file (a chunk container of type 2 or
// 5) into its runtime streams. With state non-null it may stop early and
// keep its progress in *state (null again once finished). 1 on success.
// The model loader is not built yet: nothing is written, and the loader of
// later will expand a file again when its expanded streams are missing.
int ModelBloatFile(uint32_t fileId, uint32_t bytes, const void* data, void** state);

// The model system's switches as the client's start and the screenshots
// set them. The models themselves are not built yet: these keep the
// settings (counters nest) so the callers can be checked.
// Keep cached model data after the last instance goes.
void ModelSetKeepCache(int keep);
// Nesting counters: each 1 adds one, each 0 takes one back.
void ModelDisableImpostors(int on);
void ModelForceHighDetail(int on);
// The impostor cache lives between start and stop.
void ModelImpostorCacheStart();
void ModelImpostorCacheStop();
// Loads the effects file (an archive file id) with an optional path.
void ModelEffectsLoad(uint32_t fileId, const char16_t* path);
// Releases every cached model (the client's exit).
void ModelShutdown();

struct ModelSettings {
    int keepCache;
    int impostorsDisabled;  // nesting count
    int highDetail;         // nesting count
    bool impostorCache;
    uint32_t effectsFile;
    unsigned shutdowns;
};
const ModelSettings& ModelGetSettings();
void ModelTestReset();
