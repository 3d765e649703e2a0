#include "engine/model/model.h"

int ModelBloatFile(uint32_t fileId, uint32_t bytes, const void* data, void** state) {
    (void)fileId, (void)bytes, (void)data;
    if (state)
        *state = nullptr;
    return 1;
}
