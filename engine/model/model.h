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
